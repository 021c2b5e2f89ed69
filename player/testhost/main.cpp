// A small host of player windows for system tests: each top-level shows one player of four
// tiles whose tiles keep only their camera (no video). It prints, on stdout:
//   "tile P T LEFT TOP" for every tile's screen position once the windows show,
//   "enter P taken|refused" when a drag enters player P, "assigned P T DEVICE NUMBER" when a
//   tile of player P gets a camera, "ready" when it waits for input.
//   player_testhost [--title TEXT] [--at X,Y] [--players N]
// Player P's tile 1 shows the recorded track 1 of "/exports/host<pid>-<P>.qzt".
#include <QApplication>
#include <QDragEnterEvent>
#include <QStringList>
#include <QWidget>

#include <cstdio>
#include <memory>
#include <vector>

#include "../tests/fakecameo.h"
#include "platform/thread/thread.h"
#include "platform/ui/winuser.h"
#include "player/playerwnd.h"
#include "view/tnxview.h"

namespace {

struct Tile final : playerfakes::Tile {
    using playerfakes::Tile::Tile;
    void AttachObserver(ISDKCameoEvents* o) override { observer = o; }
    void DetachObserver(ISDKCameoEvents*) override { observer = nullptr; }
    int SetCamera(const CameraId& c) override
    {
        const CameraId old = camera;
        camera = c;
        if (observer && !(old == c))
            observer->OnCameoAssignmentChanged(number, &camera, &old);
        return 0;
    }
    bool IsDragHandle(POINT p) override { return p.x >= 4 && p.x < 27 && p.y >= 1 && p.y < 16; }

    ISDKCameoEvents* observer = nullptr;
};

// Every camera may be shown and played back.
struct Environment final : IPlayerEnvironment {
    bool HasCurrentUser() override { return true; }
    bool MayShowLive(const CameraId&) override { return true; }
    bool MayPlayBack(const CameraId&) override { return true; }
    bool MayRecord() override { return false; }
    bool IsCameraKnown(const CameraId&) override { return true; }
    bool GetRecordingRange(int, DATE&, DATE&) override { return false; }
    bool HasFlaggedTavikEDevice() override { return false; }
    int GetVcaMode() override { return -1; }
    void SetVcaMode(int) override {}
};

struct Printer final : ISDKPlayerEvents {
    int number = 0;
    void CameoAssignmentChanged(ISDKPlayer*, int tile, const CameraId* now, const CameraId*) override
    {
        if (now && now->IsValid())
            std::printf("assigned %d %d %s %u\n", number, tile, now->DeviceText().toUtf8().constData(),
                        static_cast<unsigned>(now->GetNumber()));
        std::fflush(stdout);
    }
};

// Tells whether the player took a drag that enters it: the player's own filter handles the
// event first, then its answer is printed.
class EnterReporter final : public QObject {
public:
    EnterReporter(QWidget* widget, int number) : m_widget(widget), m_number(number) {}
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::DragEnter)
            return false;
        m_widget->removeEventFilter(this);
        QCoreApplication::sendEvent(m_widget, event);
        m_widget->installEventFilter(this);
        std::printf("enter %d %s\n", m_number, event->isAccepted() ? "taken" : "refused");
        std::fflush(stdout);
        return true;
    }

private:
    QWidget* m_widget;
    int m_number;
};

struct Host {
    CWnd frame;
    std::unique_ptr<CTNXPlayerWnd> player;
    Printer printer;
    std::unique_ptr<EnterReporter> reporter;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    vt::EnsureMessageQueue();
    QString title = QStringLiteral("PlayerTestHost");
    int x = 40, y = 40, count = 1;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--title" && i + 1 < args.size()) {
            title = args[++i];
        } else if (args[i] == "--at" && i + 1 < args.size()) {
            const QStringList xy = args[++i].split(u',');
            x = xy.value(0).toInt();
            y = xy.value(1).toInt();
        } else if (args[i] == "--players" && i + 1 < args.size()) {
            count = args[++i].toInt();
        } else {
            std::fprintf(stderr, "usage: player_testhost [--title TEXT] [--at X,Y] [--players N]\n");
            return 2;
        }
    }
    Environment environment;
    const CameoColourScheme colours{0x362925, 0xFFFFFF, 0x523E38, 0xFF8C00, 0x523E38};
    std::vector<std::unique_ptr<Host>> hosts;
    for (int p = 1; p <= count; ++p) {
        auto host = std::make_unique<Host>();
        const QString name = QStringLiteral("%1-%2").arg(title).arg(p);
        // Side by side: without a window manager nothing places them.
        if (!host->frame.CreateEx(0, nullptr, reinterpret_cast<LPCWSTR>(name.utf16()), WS_POPUP | WS_VISIBLE,
                                  x + (p - 1) * 420, y, 400, 300, nullptr, nullptr)) {
            std::fprintf(stderr, "player_testhost: no window\n");
            return 1;
        }
        host->player = std::make_unique<CTNXPlayerWnd>(
            colours, 1, 4, &environment,
            [](CWnd*, UINT n, CTNXPlaybackController*, const CameoColourScheme&) { return std::make_unique<Tile>(n); });
        host->printer.number = p;
        host->player->AttachObserver(&host->printer);
        if (!host->player->Create(CRect(0, 0, 400, 300), &host->frame, 100)) {
            std::fprintf(stderr, "player_testhost: no player\n");
            return 1;
        }
        CTNXView view(2);
        view.SetCamera(1,
                       CameraId(QStringLiteral("/exports/host%1-%2.qzt").arg(QCoreApplication::applicationPid()).arg(p),
                                1, CameraId::typeTrack, 0));
        host->player->SetView(&view, false);
        if (QWidget* widget = vt::ui::WidgetOf(host->player->GetSafeHwnd())) {
            host->reporter = std::make_unique<EnterReporter>(widget, p);
            widget->installEventFilter(host->reporter.get());
        }
        for (int t = 1; t <= 4; ++t) {
            CRect r = host->player->GetCameoRect(t);
            host->player->ClientToScreen(&r);
            std::printf("tile %d %d %d %d\n", p, t, static_cast<int>(r.left), static_cast<int>(r.top));
        }
        hosts.push_back(std::move(host));
    }
    std::printf("ready\n");
    std::fflush(stdout);
    const int rc = app.exec();
    for (auto& host : hosts) {
        host->player->DestroyWindow();
        host->frame.DestroyWindow();
    }
    return rc;
}
