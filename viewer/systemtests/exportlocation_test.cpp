// The export dialog's Location box as a user meets it on a real X server (Xvfb): the program is
// started in one folder, a range of the timeline is exported, and the folder is chosen in the
// box's folder tree, a sibling of the start folder. The export's files arrive there and nothing
// arrives in the start folder. Skips when Xvfb, openbox, xdotool or ffmpeg is missing or the
// server does not start.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <functional>

#include "testsupport/viewersession.h"

namespace {

using vt::testing::ColumnsOf;
using vt::testing::Near;

// Places in the main frame's client area: the browser bar's timeline button and the play
// control's Pause sector; the timeline's height below the player and its first row.
constexpr QPoint kTimelineButton(545, 19);
constexpr int kTimelineHeight = 164, kRowsTop = 55, kRowHeight = 21;
constexpr QRgb kRecorded = 0xFF8B9DB3;
// A list's selected row.
constexpr QRgb kSelectedRow = 0xFF56637D;
// The export dialog's name field below the top of its client area.
constexpr int kNameFieldY = 84;

class ExportLocation : public vt::testing::ViewerSuite {
protected:
    static constexpr int kSeconds = 20, kFps = 10;

    static void SetUpTestSuite()
    {
        ViewerSuite::SetUpTestSuite();
        qztgen::Options o;
        o.output = Archives().Path(QStringLiteral("one.qzt")).toStdString();
        o.tracks = 1;
        o.duration = kSeconds;
        o.width = 160;
        o.height = 120;
        o.fps = kFps;
        o.gop = kFps;
        o.baseFlags = 0x1;
        if (qztgen::Generate(o) != 0)
            s_error = QStringLiteral("qztgen failed");
        else
            s_error = Register(QStringLiteral(QUENDAR_LIBRARY), QStringLiteral("Quendar"));
    }

    void Keep(const QImage& screen, const QString& name)
    {
        ViewerSuite::Keep(screen, QStringLiteral("location-") + name);
    }
    void Xdo(const QStringList& arguments) { session.Xdo(arguments); }
    void Move(QPoint p) { Xdo({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())}); }
    void Click(QPoint p, int button = 1)
    {
        Move(p);
        Xdo({QStringLiteral("click"), QString::number(button)});
        QThread::msleep(300);
    }
    void DoubleClick(QPoint p)
    {
        Move(p);
        Xdo({QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("--delay"),
             QStringLiteral("80"), QStringLiteral("1")});
        QThread::msleep(500);
    }
    // The program's visible window of that name, once there; empty when none shows in time.
    QString WaitForWindow(QProcess& viewer, const QString& name, int ms = 30000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms && viewer.state() != QProcess::NotRunning) {
            const QString id =
                session
                    .Xdo({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
                          QStringLiteral("--pid"), QString::number(viewer.processId()), QStringLiteral("--name"), name})
                    .section(u'\n', 0, 0);
            if (!id.isEmpty())
                return id;
            QThread::msleep(200);
        }
        return {};
    }
    // Shows the timeline, drags a range over the middle of the recording and opens the export
    // dialog from the selection's menu; the dialog's window, or empty.
    QString OpenExportDialog(QProcess& viewer)
    {
        const QString frame = WaitForWindow(viewer, QStringLiteral("^Vantrel$"));
        if (frame.isEmpty())
            return {};
        const QRect client = ClientOf(frame);
        const QRect main(client.topLeft() + QPoint(177, 38), client.bottomRight() - QPoint(0, 41));
        const int top = main.bottom() + 1 - kTimelineHeight;
        const int row = top + kRowsTop + kRowHeight / 2;
        Click(client.topLeft() + kTimelineButton);
        QImage screen = GrabUntil(
            [&](const QImage& s) { return ColumnsOf(s, row, main.left() + 80, main.right(), kRecorded).size() > 3; },
            60000);
        // Paused, and zoomed in twice with the scale strip's "+" so that the recording is wide.
        Click(client.topLeft() + QPoint(102, client.height() - 279));
        const int dataLeft = main.left() + 84;
        const QPoint plus((dataLeft + main.right()) / 2 + 72, top + 15);
        Click(plus);
        Click(plus);
        std::vector<int> recorded;
        screen = GrabUntil([&](const QImage& s) {
            recorded = ColumnsOf(s, row, dataLeft, main.right(), kRecorded);
            return recorded.size() > 60;
        });
        Keep(screen, QStringLiteral("1-timeline"));
        if (recorded.size() <= 60)
            return {};
        const int xa = recorded.front(), xb = recorded.back();
        const QPoint from(xa + (xb - xa) * 3 / 10, row), to(xa + (xb - xa) * 7 / 10, row);
        Move(from);
        Xdo({QStringLiteral("mousedown"), QStringLiteral("1")});
        for (int i = 1; i <= 8; ++i) {
            Move(from + (to - from) * i / 8);
            QThread::msleep(50);
        }
        Xdo({QStringLiteral("mouseup"), QStringLiteral("1")});
        QThread::msleep(800);
        Click((from + to) / 2, 3);
        QThread::msleep(500);
        // "Export" is the menu's third command.
        Xdo({QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Down"),
             QStringLiteral("Return")});
        // The dialog's window, once it has its size (the menu's window may carry the same name).
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 20000) {
            const QString ids =
                session.Xdo({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
                             QStringLiteral("--pid"), QString::number(viewer.processId()), QStringLiteral("--name"),
                             QStringLiteral("^Export$")});
            for (const QString& id : ids.split(u'\n', Qt::SkipEmptyParts)) {
                const QSize size = session.WindowGeometry(id).size();
                if (id != frame && size.width() > 300 && size.height() > 200 && size.width() < client.width() / 2) {
                    QThread::msleep(1000);
                    return id;
                }
            }
            QThread::msleep(200);
        }
        return {};
    }

    // Selects what the field holds by a triple click and types over it.
    void TypeName(QPoint field, const QString& name)
    {
        Move(field);
        Xdo({QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("3"), QStringLiteral("--delay"),
             QStringLiteral("80"), QStringLiteral("1")});
        QThread::msleep(400);
        Xdo({QStringLiteral("key"), QStringLiteral("ctrl+a")});
        Xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("60"), name});
        QThread::msleep(500);
    }
    // Export: the button left of Cancel at the dialog's bottom right.
    void Export(const QRect& box)
    {
        const int buttons = box.bottom() + 1 - 8 - 25;
        Click(QPoint(box.right() + 1 - 8 - 2 * 80 + 40, buttons + 12));
    }
    // The archives written into the folder once none is still being written.
    static QStringList WaitForExport(const QString& folder)
    {
        QStringList files;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 60000) {
            files = QDir(folder).entryList({QStringLiteral("*.qzt")}, QDir::Files);
            if (!files.isEmpty() && QDir(folder).entryList({QStringLiteral("*.lck")}, QDir::Files).isEmpty())
                break;
            QThread::msleep(300);
        }
        return files;
    }
};

// The tree's row whose left end shows the selection's colour.
QRect SelectedRow(const QImage& screen, const QRect& tree, QRgb selection)
{
    int first = -1, last = -1;
    for (int y = tree.top() + 1; y < tree.bottom(); ++y)
        if (Near(screen.pixel(tree.left() + 3, y), selection, 6)) {
            if (first < 0)
                first = y;
            last = y;
        } else if (first >= 0) {
            break;
        }
    return first < 0 ? QRect() : QRect(tree.left(), first, tree.width(), last - first + 1);
}

TEST_F(ExportLocation, AFolderChosenInTheLocationTreeTakesTheExport)
{
    QTemporaryDir place;
    ASSERT_TRUE(place.isValid());
    // Siblings: the tree lists "target" right above "zstart", the folder the program starts in.
    const QDir root(place.path());
    ASSERT_TRUE(root.mkpath(QStringLiteral("zstart")) && root.mkpath(QStringLiteral("target")));
    const QString start = root.filePath(QStringLiteral("zstart")), target = root.filePath(QStringLiteral("target"));
    QProcess& viewer = session.Launch(QStringLiteral(VANTREL_PROGRAM), {Archives().Path(QStringLiteral("one.qzt"))},
                                      QProcessEnvironment(), start);
    const QString dialog = OpenExportDialog(viewer);
    ASSERT_FALSE(dialog.isEmpty()) << "no export dialog; the program said: " << viewer.readAll().toStdString();
    const QRect box = ClientOf(dialog);
    const QImage before = session.Grab();
    Keep(before, QStringLiteral("2-dialog"));

    // The Location box's body, to the right of its label: the folder tree opens under it, on the
    // folder the dialog starts in.
    Click(QPoint(box.center().x(), box.top() + 4 + 12));
    const QString treeWindow = WaitForWindow(viewer, QStringLiteral("Archive_ctlLocation_CKivTreeView"), 10000);
    ASSERT_FALSE(treeWindow.isEmpty()) << "the location's folder tree is not on the screen";
    QThread::msleep(800);
    const QRect tree = session.WindowGeometry(treeWindow);
    const QImage opened = session.Grab();
    Keep(opened, QStringLiteral("3-tree"));
    ASSERT_FALSE(WaitForWindow(viewer, QStringLiteral("Archive_ctlLocation_CKivTreeView"), 1000).isEmpty())
        << "the tree stays open";
    // The current folder's row is the one in the selection's colour.
    const QRect current = SelectedRow(opened, tree, kSelectedRow);
    ASSERT_FALSE(current.isEmpty()) << "no selected row in the tree";

    // "target", the row above, double-clicked: chosen, and the tree closes.
    DoubleClick(QPoint(tree.left() + tree.width() / 2, current.top() - current.height() / 2));
    QThread::msleep(500);
    EXPECT_TRUE(WaitForWindow(viewer, QStringLiteral("Archive_ctlLocation_CKivTreeView"), 1000).isEmpty())
        << "a double-click closes the tree";
    Keep(session.Grab(), QStringLiteral("4-chosen"));

    // The name field, under the box where the tree was: the click and the keys reach it, not the
    // hidden tree (a typed letter would pick a folder of that initial there).
    TypeName(QPoint(box.center().x(), box.top() + kNameFieldY), QStringLiteral("zoo"));
    Keep(session.Grab(), QStringLiteral("5-named"));
    EXPECT_TRUE(WaitForWindow(viewer, QStringLiteral("Archive_ctlLocation_CKivTreeView"), 1000).isEmpty())
        << "the tree stays closed";

    Export(box);
    const QStringList files = WaitForExport(target);
    Keep(session.Grab(), QStringLiteral("6-done"));
    EXPECT_EQ(files, QStringList{QStringLiteral("zoo_%T1.qzt")})
        << "in the chosen folder: " << QDir(target).entryList(QDir::Files).join(u' ').toStdString()
        << "; the program said: " << viewer.readAll().toStdString();
    EXPECT_TRUE(QDir(start).entryList({QStringLiteral("*.qzt")}, QDir::Files).isEmpty())
        << "nothing in the start folder: " << QDir(start).entryList(QDir::Files).join(u' ').toStdString();
}

} // namespace

// The tree closed without choosing: by Escape (the dialog stays), and by a click beside it. The
// name typed afterwards is the export's, in the folder the dialog started in.
TEST_F(ExportLocation, TheTreeClosedByEscapeOrAClickBesideItLeavesTheNameFieldTheKeys)
{
    QTemporaryDir place;
    ASSERT_TRUE(place.isValid());
    const QDir root(place.path());
    ASSERT_TRUE(root.mkpath(QStringLiteral("zstart")) && root.mkpath(QStringLiteral("yonder")));
    const QString start = root.filePath(QStringLiteral("zstart"));
    QProcess& viewer = session.Launch(QStringLiteral(VANTREL_PROGRAM), {Archives().Path(QStringLiteral("one.qzt"))},
                                      QProcessEnvironment(), start);
    const QString dialog = OpenExportDialog(viewer);
    ASSERT_FALSE(dialog.isEmpty()) << "no export dialog; the program said: " << viewer.readAll().toStdString();
    const QRect box = ClientOf(dialog);
    const QPoint location(box.center().x(), box.top() + 4 + 12);
    const QString treeName = QStringLiteral("Archive_ctlLocation_CKivTreeView");

    Click(location);
    ASSERT_FALSE(WaitForWindow(viewer, treeName, 10000).isEmpty()) << "the tree does not open";
    QThread::msleep(800);
    const QRect tree = session.WindowGeometry(WaitForWindow(viewer, treeName, 1000));
    // A click on the start folder's row in the tree, then Escape: closed, and the dialog is
    // still there.
    const QRect current = SelectedRow(session.Grab(), tree, kSelectedRow);
    ASSERT_FALSE(current.isEmpty()) << "no selected row in the tree";
    Click(current.center());
    Xdo({QStringLiteral("key"), QStringLiteral("Escape")});
    QThread::msleep(500);
    EXPECT_TRUE(WaitForWindow(viewer, treeName, 1000).isEmpty()) << "Escape closes the tree";
    EXPECT_FALSE(WaitForWindow(viewer, QStringLiteral("^Export$"), 1000).isEmpty()) << "and not the dialog";
    Keep(session.Grab(), QStringLiteral("b1-escape"));

    // Opened again, and a click beside it, on the estimated size's label at the dialog's bottom.
    Click(location);
    ASSERT_FALSE(WaitForWindow(viewer, treeName, 10000).isEmpty()) << "the tree does not open again";
    Click(QPoint(box.left() + 30, tree.bottom() + 60));
    EXPECT_TRUE(WaitForWindow(viewer, treeName, 1000).isEmpty()) << "a click beside the tree closes it";
    Keep(session.Grab(), QStringLiteral("b2-beside"));

    TypeName(QPoint(box.center().x(), box.top() + kNameFieldY), QStringLiteral("yak"));
    Keep(session.Grab(), QStringLiteral("b3-named"));
    EXPECT_TRUE(WaitForWindow(viewer, treeName, 1000).isEmpty()) << "the tree stays closed";
    Export(box);
    const QStringList files = WaitForExport(start);
    Keep(session.Grab(), QStringLiteral("b4-done"));
    EXPECT_EQ(files, QStringList{QStringLiteral("yak_%T1.qzt")})
        << "in the start folder: " << QDir(start).entryList(QDir::Files).join(u' ').toStdString()
        << "; the program said: " << viewer.readAll().toStdString();
}
