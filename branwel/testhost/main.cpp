// A small host of the tree control for tests: a frame window with the control created by class
// id in a control host window, filled from a fixture file, its events printed on stdout, one
// line each ("event <dispid> <text of the node passed first>"). With --dump it prints the tree
// as the host reads it through the nodes and exits.
//
//   branwel_testhost [--fixture FILE] [--dump] [--title TEXT] [--at X,Y]
//
// Fixture lines: depth, node type (a number of NodeTypeEnum), name, host id, index, separated by
// tabs; a line of depth d goes under the last line of depth d - 1.
#include <QApplication>
#include <QFile>
#include <QStringList>
#include <QTextStream>

#include <cstdio>
#include <vector>

#include "../tests/eventsink.h"
#include "branwel/branwel.h"
#include "platform/com/atlbase.h"
#include "platform/com/comobject.h"
#include "platform/thread/thread.h"
#include "platform/ui/atlhost.h"
#include "platform/ui/winuser.h"

using namespace branwel;

namespace {

LRESULT FrameProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_SIZE) {
        if (HWND child = GetWindow(hwnd, GW_CHILD))
            MoveWindow(child, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
    }
    if (message == WM_CLOSE)
        QApplication::quit();
    return DefWindowProc(hwnd, message, wParam, lParam);
}

void Dump(ITreeNode* node, int depth, QTextStream& out)
{
    CComPtr<ITreeNode> at(node);
    while (at) {
        CComBSTR text;
        at->get_Text(&text);
        out << QString(depth, u'\t') << text.ToQString() << '\n';
        CComPtr<ITreeNode> child;
        at->get_Child(&child.p);
        if (child)
            Dump(child, depth + 1, out);
        CComPtr<ITreeNode> next;
        at->get_Next(&next.p);
        at = next;
    }
}

bool Fill(IBranwelCtrl* ctrl, const QString& file, CComPtr<ITreeNode>& first)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    std::vector<CComPtr<ITreeNode>> last;
    while (!f.atEnd()) {
        const QStringList fields = QString::fromUtf8(f.readLine()).trimmed().split(u'\t');
        if (fields.size() < 5)
            continue;
        const int depth = fields[0].toInt();
        if (depth < 0 || static_cast<size_t>(depth) > last.size())
            return false;
        CComBSTR name(fields[2]), host(fields[3]);
        TreeNodeData d;
        d.bstrIDString = name;
        d.bstrHostID = host;
        d.nNodeType = fields[1].toInt();
        d.nIndex = fields[4].toInt();
        CComPtr<ITreeNode> node;
        ctrl->AddNode(depth > 0 ? last[static_cast<size_t>(depth) - 1].p : nullptr, &d, &node.p);
        if (!node)
            return false;
        last.resize(static_cast<size_t>(depth));
        last.push_back(node);
        if (depth == 0 && !first)
            first = node;
    }
    return true;
}

} // namespace

int Run(QApplication& app, HWND& frame)
{
    QString fixture, title = QStringLiteral("BranwelTestHost");
    bool dump = false;
    int x = 40, y = 40;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--fixture" && i + 1 < args.size())
            fixture = args[++i];
        else if (args[i] == "--title" && i + 1 < args.size())
            title = args[++i];
        else if (args[i] == "--at" && i + 1 < args.size()) {
            const QStringList xy = args[++i].split(u',');
            x = xy.value(0).toInt();
            y = xy.value(1).toInt();
        } else if (args[i] == "--dump")
            dump = true;
        else {
            std::fprintf(stderr, "usage: branwel_testhost [--fixture FILE] [--dump] [--title TEXT] [--at X,Y]\n");
            return 2;
        }
    }
    WNDCLASSEX wc{};
    wc.lpfnWndProc = FrameProc;
    wc.lpszClassName = u"branwel_testhost.Frame";
    RegisterClassEx(&wc);
    AtlAxWinInit();
    frame = CreateWindowEx(0, wc.lpszClassName, reinterpret_cast<LPCWSTR>(title.utf16()), WS_POPUP | WS_VISIBLE, x, y,
                           320, 400, nullptr, nullptr, nullptr, nullptr);
    RECT rc{};
    GetClientRect(frame, &rc);
    HWND host = CreateWindowEx(0, kAtlAxWinClass, u"Branwel.BranwelCtrl", WS_CHILD | WS_VISIBLE, 0, 0, rc.right,
                               rc.bottom, frame, nullptr, nullptr, nullptr);
    CComPtr<IUnknown> unknown;
    CComPtr<IBranwelCtrl> ctrl;
    if (FAILED(AtlAxGetControl(host, &unknown.p)) || FAILED(unknown->QueryInterface(&ctrl.p))) {
        std::fprintf(stderr, "branwel_testhost: the tree control cannot be created\n");
        return 1;
    }
    CComObject<testing::Sink>* printer = nullptr;
    CComObject<testing::Sink>::CreateInstance(&printer);
    CComPtr<IDispatch> sink(printer);
    printer->onEvent = [](const testing::Fired& f) {
        std::printf("event %d %s\n", static_cast<int>(f.dispid), f.firstArgText.toUtf8().constData());
        std::fflush(stdout);
    };
    DWORD cookie = 0;
    AtlAdvise(ctrl, sink, DIID__IBranwelCtrlEvents, &cookie);
    ctrl->Initialize();
    ctrl->put_Sorted(VARIANT_FALSE);
    CComPtr<ITreeNode> first;
    if (!fixture.isEmpty() && !Fill(ctrl, fixture, first)) {
        std::fprintf(stderr, "branwel_testhost: the fixture %s cannot be read\n", fixture.toUtf8().constData());
        return 1;
    }
    if (dump) {
        QString text;
        QTextStream out(&text);
        Dump(first, 0, out);
        out.flush();
        std::fputs(text.toUtf8().constData(), stdout);
        AtlUnadvise(ctrl, DIID__IBranwelCtrlEvents, cookie);
        return 0;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    const int rc2 = app.exec();
    AtlUnadvise(ctrl, DIID__IBranwelCtrlEvents, cookie);
    return rc2;
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    vt::EnsureMessageQueue();
    HWND frame = nullptr;
    const int rc = Run(app, frame);
    // The windows go while the application still exists.
    if (frame)
        DestroyWindow(frame);
    return rc;
}
