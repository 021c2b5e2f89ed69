// The program on a real X server (Xvfb), driven from outside the process as a user would: started
// with a generated export, its picture is found on a screenshot and compared with ffmpeg's
// decode of the same stream; F10 through xdotool takes the frame to full screen and back; mouse
// clicks at the controls' places switch the browser bar's layouts, open the text view beside the
// player (whose tile is laid out again and wholly framed) and pause and resume playback;
// settings that cannot be written and a machine without sound leave it working; the browser
// bar's timeline button shows the track's timeline below the player, following playback, and an
// export made from a range dragged out on it (the selection's menu, the export dialog) gives a
// file ffprobe reads, with the source's packets of the range, named in the export log. They skip when
// Xvfb, openbox, xdotool or ffmpeg is missing or the server does not start.
//
// Dropping a file from outside is not tested: xdotool moves the pointer but is no drag source,
// and an XDND drop needs a source program that offers the file.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>

#include "qztgen.h"
#include "testsupport/viewersession.h"
#include "ui/toolkit/frameskin.h"

namespace {

using vt::testing::ColumnsOf;
using vt::testing::Near;

using vt::testing::XSession;

// The mean difference per channel that the tile's scaled picture may have from ffmpeg's decode
// scaled to the same size: both scale with their own filters, and the screen is 24-bit.
constexpr double kTolerance = 12.0;

class ViewerSystem : public vt::testing::ViewerSuite {
protected:
    static void SetUpTestSuite()
    {
        ViewerSuite::SetUpTestSuite();
        const QString clip = Archives().Path(QStringLiteral("clip.mp4"));
        s_error = vt::testing::MakeMarkedClip(clip, Archives().Path(QStringLiteral("still.png")), 352, 288, 20);
        if (!s_error.isEmpty())
            return;
        const QString moving = Archives().Path(QStringLiteral("moving.mp4"));
        s_error = vt::testing::MakeMovingMarkedClip(moving, 352, 288, 60);
        if (!s_error.isEmpty())
            return;
        if (!GenerateFromClip(clip, QStringLiteral("case1.qzt")) ||
            !GenerateFromClip(moving, QStringLiteral("moving.qzt"))) {
            s_error = QStringLiteral("qztgen failed");
            return;
        }
        s_error = Register(QStringLiteral(QUENDAR_LIBRARY), QStringLiteral("Quendar"));
        // The export list's tree control, whose menu leads to a track's check and properties.
        if (s_error.isEmpty())
            s_error = Register(QStringLiteral(BRANWEL_LIBRARY), QStringLiteral("Branwel"));
    }

    QProcess& StartViewer(const QString& name = QStringLiteral("case1.qzt"))
    {
        return session.Launch(QStringLiteral(VANTREL_PROGRAM), {Archives().Path(name)});
    }
    // The first picture of the still clip, as ffmpeg decodes it, scaled to the size.
    static QImage Decoded(QSize size)
    {
        return vt::testing::DecodedPicture(Archives().Path(QStringLiteral("clip.mp4")), 0, size);
    }
    QRect WindowGeometry(const QString& id) { return session.WindowGeometry(id); }
    QSize WindowSize(const QString& id) { return WindowGeometry(id).size(); }
    // The program's frame once it is on the screen; empty when it never is.
    QString WaitForFrame(QProcess& viewer)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 30000 && viewer.state() != QProcess::NotRunning) {
            if (const QString frame = LargestWindow(viewer); !frame.isEmpty())
                return frame;
            QThread::msleep(200);
        }
        return {};
    }
    // The main frame once the program plays its export: a key pressed while a slow start is
    // still building the windows could reach none of them.
    QString WaitForReadyFrame(QProcess& viewer)
    {
        const QString frame = WaitForFrame(viewer);
        return frame.isEmpty() || WaitForPicture(viewer).isEmpty() ? QString() : frame;
    }
    void PressF10(const QString& window)
    {
        session.Xdo({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
        session.Xdo({QStringLiteral("key"), QStringLiteral("F10")});
    }
    bool WaitForSize(const QString& id, const std::function<bool(QSize)>& ok, int ms = 10000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            if (ok(WindowSize(id)))
                return true;
            QThread::msleep(100);
        }
        return false;
    }
};

// Places in the frame's client area (the frame not maximised): the browser bar's layout buttons,
// the main window, the play-control panel's Play disc and Pause sector, and the time it shows.
constexpr QPoint kView1x1(189, 19), kView2x2(221, 19);
QRect MainWindowArea(const QRect& client)
{
    return QRect(QPoint(177, 38), QPoint(client.width() - 1, client.height() - 41));
}
QPoint PlayButton(const QRect& client)
{
    return QPoint(102, client.height() - 241);
}
QPoint PauseButton(const QRect& client)
{
    return QPoint(102, client.height() - 279);
}
QRect ShownTime(const QRect& client)
{
    return QRect(2, client.height() - 114, 169, 24);
}

// The active tile's frame, in the shell's channel colour.
constexpr QRgb kActiveFrame = 0xFF008CFF;

TEST_F(ViewerSystem, TheExportPlaysInTheActiveTileAsFfmpegDecodesIt)
{
    QProcess& viewer = StartViewer();
    const QRect shown = WaitForPicture(viewer);
    ASSERT_FALSE(shown.isEmpty()) << "no picture; the program said: " << viewer.readAll().toStdString();
    // The picture keeps the clip's shape in its tile.
    EXPECT_NEAR(double(shown.width()) / shown.height(), 352.0 / 288.0, 0.05);
    const QImage screen = session.Grab();
    const QRect again = vt::testing::FindMarked(screen);
    ASSERT_EQ(again, shown) << "the picture stays where it is while the still clip plays";
    const double difference = vt::testing::MeanDifference(screen.copy(shown), Decoded(shown.size()));
    EXPECT_LE(difference, kTolerance);
}

// A desktop session that goes (its X server ends) takes the program with it, never by an abort:
// the windows it had open go after the controls' message routing is gone, and must leave the
// widgets that the controls own to them.
TEST_F(ViewerSystem, TheProgramEndsWithoutAFaultWhenItsDisplayGoes)
{
    QProcess& viewer = StartViewer();
    ASSERT_FALSE(WaitForPicture(viewer).isEmpty())
        << "no picture; the program said: " << viewer.readAll().toStdString();
    session.StopServer();
    ASSERT_TRUE(viewer.waitForFinished(20000)) << "the program outlived its display";
    const QString said = QString::fromUtf8(viewer.readAll());
    // Qt ends it with 1 once it finds the connection broken; a write to the gone server can end
    // it before that, by SIGPIPE, as any X client.
    if (viewer.exitStatus() == QProcess::NormalExit) {
        EXPECT_EQ(viewer.exitCode(), 1) << said.toStdString();
    } else {
        EXPECT_EQ(viewer.exitCode(), SIGPIPE) << "the signal that ended it; " << said.toStdString();
    }
    // A sanitized build reports the fault and exits with 1 as well.
    EXPECT_FALSE(said.contains(QStringLiteral("Sanitizer"))) << said.toStdString();
}

TEST_F(ViewerSystem, F10TakesTheFrameToFullScreen)
{
    QProcess& viewer = StartViewer();
    const QString frame = WaitForReadyFrame(viewer);
    ASSERT_FALSE(frame.isEmpty()) << "no window; the program said: " << viewer.readAll().toStdString();
    ASSERT_LT(WindowSize(frame).width(), XSession::kWidth);
    PressF10(frame);
    EXPECT_TRUE(WaitForSize(frame, [](QSize s) { return s == QSize(XSession::kWidth, XSession::kHeight); }))
        << WindowSize(frame).width() << "x" << WindowSize(frame).height();
}

TEST_F(ViewerSystem, ASecondF10LeavesFullScreen)
{
    QProcess& viewer = StartViewer();
    const QString frame = WaitForReadyFrame(viewer);
    ASSERT_FALSE(frame.isEmpty());
    const QSize normal = WindowSize(frame);
    PressF10(frame);
    ASSERT_TRUE(WaitForSize(frame, [](QSize s) { return s == QSize(XSession::kWidth, XSession::kHeight); }));
    PressF10(frame);
    EXPECT_TRUE(WaitForSize(frame, [&](QSize s) { return s == normal; }))
        << WindowSize(frame).width() << "x" << WindowSize(frame).height();
}

// Maximised, minimised with its own caption button and restored by the window manager (no
// system command reaches the program), the frame shows its minimise button as before: the
// minimise glyph, not the restore glyph, and not lit as under the pointer.
TEST_F(ViewerSystem, AFrameRestoredByTheWindowManagerShowsItsMinimiseButtonAsBefore)
{
    QProcess& viewer = StartViewer();
    const QString frame = WaitForReadyFrame(viewer);
    ASSERT_FALSE(frame.isEmpty()) << "no window; the program said: " << viewer.readAll().toStdString();
    const int b = kivframe::BorderWidth();
    // A caption button on the screen: 0 maximise, 1 minimise, left of the 42-pixel close button.
    auto button = [&](int index, bool zoomed) {
        const QRect window = WindowGeometry(frame);
        const int right = window.width() - b - 58 - 25 * index;
        return QRect(window.left() + right - 25, window.top() + (zoomed ? b : 0), 25, 16);
    };
    auto clickAndLeave = [&](const QRect& r) {
        session.Xdo({QStringLiteral("mousemove"), QString::number(r.center().x()), QString::number(r.center().y()),
                     QStringLiteral("click"), QStringLiteral("1"), QStringLiteral("mousemove"),
                     QString::number(XSession::kWidth / 2), QString::number(XSession::kHeight - 1)});
    };
    clickAndLeave(button(0, false));
    ASSERT_TRUE(WaitForSize(frame, [](QSize s) { return s.width() == XSession::kWidth; }));
    const QRect minimise = button(1, true);
    // Nothing drawn there: a single colour (the frame is off the screen).
    auto blank = [&](const QImage& screen) {
        const QImage r = screen.copy(minimise);
        for (int y = 0; y < r.height(); ++y)
            for (int x = 0; x < r.width(); ++x)
                if (r.pixel(x, y) != r.pixel(0, 0))
                    return false;
        return true;
    };
    // The button as the maximised frame shows it, once two screenshots agree.
    QImage before;
    GrabUntil([&](const QImage& screen) {
        const QImage shown = screen.copy(minimise);
        const bool settled = !screen.isNull() && !blank(screen) && shown == before;
        before = shown;
        return settled;
    });
    ASSERT_FALSE(before.isNull());
    // Under the pointer the button lights up, so the picture kept is not a lit one.
    session.Xdo(
        {QStringLiteral("mousemove"), QString::number(minimise.center().x()), QString::number(minimise.center().y())});
    EXPECT_FALSE(GrabUntil([&](const QImage& s) { return s.copy(minimise) != before; }, 5000).copy(minimise) == before);
    clickAndLeave(minimise);
    const QImage gone = GrabUntil([&](const QImage& s) { return !s.isNull() && blank(s); }, 5000);
    ASSERT_TRUE(!gone.isNull() && blank(gone)) << "the frame is not minimised";
    session.Xdo({QStringLiteral("windowactivate"), frame});
    const QImage after = GrabUntil([&](const QImage& s) { return s.copy(minimise) == before; }, 10000);
    EXPECT_EQ(WindowSize(frame).width(), XSession::kWidth) << "restored maximised";
    EXPECT_TRUE(after.copy(minimise) == before) << "the minimise button differs from before the minimise";
}

TEST_F(ViewerSystem, TheBrowserBarsLayoutButtonsGiveFourTilesAndOneAgain)
{
    QProcess& viewer = StartViewer();
    const QRect picture = WaitForPicture(viewer);
    ASSERT_FALSE(picture.isEmpty()) << "no picture; the program said: " << viewer.readAll().toStdString();
    const QRect client = ClientOf(LargestWindow(viewer));
    const QRect main = MainWindowArea(client).translated(client.topLeft());
    const auto activeFrame = [&](const QImage& screen) {
        return vt::testing::FindMarked(screen.copy(main), kActiveFrame, 30).translated(main.topLeft());
    };
    const QRect one = activeFrame(session.Grab());
    ASSERT_GT(one.width(), main.width() * 9 / 10) << "one tile over the main window";

    ClickAt(client, kView2x2);
    QRect first;
    const QImage four = GrabUntil([&](const QImage& screen) {
        first = activeFrame(screen);
        return !first.isEmpty() && first.width() < one.width() * 3 / 5;
    });
    ASSERT_FALSE(first.isEmpty());
    // The active tile is the top left quarter; the other three tiles sit beside and below it and,
    // showing nothing yet, look alike.
    EXPECT_NEAR(first.width(), one.width() / 2.0, one.width() / 20.0);
    EXPECT_NEAR(first.height(), one.height() / 2.0, one.height() / 20.0);
    EXPECT_LE((first.topLeft() - one.topLeft()).manhattanLength(), 4);
    const QRect inner = first.adjusted(6, 6, -6, -6);
    const QImage right = four.copy(inner.translated(first.width(), 0));
    const QImage below = four.copy(inner.translated(0, first.height()));
    const QImage diagonal = four.copy(inner.translated(first.width(), first.height()));
    EXPECT_LE(vt::testing::MeanDifference(right, below), 3.0);
    EXPECT_LE(vt::testing::MeanDifference(below, diagonal), 3.0);
    EXPECT_TRUE(vt::testing::FindMarked(four.copy(main)).width() < picture.width() / 2)
        << "the single tile's picture is no longer shown at its size";

    // The one-tile button gives one tile over the main window again.
    ClickAt(client, kView1x1);
    const QImage again = GrabUntil([&](const QImage& screen) { return activeFrame(screen).width() > one.width() - 4; });
    EXPECT_GT(activeFrame(again).width(), one.width() - 4);
    EXPECT_GT(activeFrame(again).height(), one.height() - 4);
}

// A layout the user comes back to shows what it showed: the opened export plays on in its tile,
// and the four tiles keep the track that went into them.
TEST_F(ViewerSystem, OneTileFourTilesAndOneAgainKeepThePlayingTrack)
{
    QProcess& viewer = StartViewer(QStringLiteral("moving.qzt"));
    const QRect picture = WaitForPicture(viewer);
    ASSERT_FALSE(picture.isEmpty()) << "no picture; the program said: " << viewer.readAll().toStdString();
    const QRect client = ClientOf(LargestWindow(viewer));
    const QRect time = ShownTime(client).translated(client.topLeft());
    const auto pictureOf = [&](const QImage& screen) { return vt::testing::FindMarked(screen); };

    ClickAt(client, kView2x2);
    QRect quarter;
    GrabUntil([&](const QImage& screen) {
        quarter = pictureOf(screen);
        return quarter.width() > picture.width() / 3 && quarter.width() < picture.width() * 3 / 5;
    });
    EXPECT_GT(quarter.width(), picture.width() / 3) << "the track goes on in the first of four tiles";
    EXPECT_LT(quarter.width(), picture.width() * 3 / 5);

    ClickAt(client, kView1x1);
    QRect again;
    GrabUntil([&](const QImage& screen) {
        again = pictureOf(screen);
        return again.width() >= picture.width() - 4;
    });
    EXPECT_GE(again.width(), picture.width() - 4) << "the one tile shows its track again";

    // It still plays: the time and the picture move.
    const QImage before = session.Grab();
    QThread::msleep(1500);
    const QImage after = session.Grab();
    EXPECT_TRUE(before.copy(time) != after.copy(time)) << "the time goes on";
    EXPECT_GT(vt::testing::MeanDifference(before.copy(again), after.copy(again)), 1.0) << "the picture moves";

    ClickAt(client, kView2x2);
    GrabUntil([&](const QImage& screen) {
        quarter = pictureOf(screen);
        return quarter.width() > picture.width() / 3 && quarter.width() < picture.width() * 3 / 5;
    });
    EXPECT_GT(quarter.width(), picture.width() / 3) << "the four tiles come back with their track";
}

// Without a program for web pages the desktop's opener fails, and the help button says so in a
// box, as the README promises, instead of leaving its error on the terminal.
TEST_F(ViewerSystem, HelpWithoutAProgramForWebPagesSaysTheViewerIsNotFound)
{
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    const QString opener = bin.filePath(QStringLiteral("xdg-open"));
    {
        QFile f(opener);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\necho 'xdg-open: no method available for opening' \"$1\" >&2\nexit 3\n");
    }
    QFile::setPermissions(opener, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment environment = session.Environment();
    environment.insert(QStringLiteral("PATH"), bin.path() + QStringLiteral(":/usr/bin:/bin"));
    QProcess& viewer =
        session.Launch(QStringLiteral(VANTREL_PROGRAM), {Archives().Path(QStringLiteral("case1.qzt"))}, environment);
    const QString frame = WaitForReadyFrame(viewer);
    ASSERT_FALSE(frame.isEmpty()) << "no window; the program said: " << viewer.readAll().toStdString();
    const QRect client = ClientOf(frame);
    ClickAt(client, QPoint(client.width() - 20, 19));
    // The box: the program's visible window captioned "Error".
    const auto box = [&] {
        return session
            .Xdo({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
                  QStringLiteral("--pid"), QString::number(viewer.processId()), QStringLiteral("--name"),
                  QStringLiteral("^Error$")})
            .section(u'\n', 0, 0);
    };
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 20000 && box().isEmpty())
        QThread::msleep(200);
    const QString shown = box();
    ASSERT_FALSE(shown.isEmpty()) << "no box; the program said: " << viewer.readAll().toStdString();
    EXPECT_LT(WindowSize(shown).width(), client.width() / 2);
    // Its OK button closes it; the program goes on.
    const QRect place = WindowGeometry(shown);
    session.Xdo({QStringLiteral("key"), QStringLiteral("--window"), shown, QStringLiteral("Return")});
    t.restart();
    while (t.elapsed() < 10000 && !box().isEmpty())
        QThread::msleep(200);
    EXPECT_TRUE(box().isEmpty()) << "the box closes, at " << place.x() << "," << place.y();
    EXPECT_NE(viewer.state(), QProcess::NotRunning);
}

// The cursor rests on each of the browser bar's buttons in turn, from the layouts through the
// volume slider and the timeline button to help, and then leaves the frame: no tooltip stays.
TEST_F(ViewerSystem, NoTooltipOfTheBrowserBarStaysOnceTheCursorHasGone)
{
    QProcess& viewer = StartViewer();
    const QString frame = WaitForReadyFrame(viewer);
    ASSERT_FALSE(frame.isEmpty()) << "no window; the program said: " << viewer.readAll().toStdString();
    const QRect client = ClientOf(frame);
    // The tooltips' windows: the program's visible ones but the frame, a tooltip's height.
    const auto tooltips = [&] {
        QStringList found;
        for (const QString& id : session
                                     .Xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                           QStringLiteral("--pid"), QString::number(viewer.processId())})
                                     .split(u'\n', Qt::SkipEmptyParts))
            if (id != frame && WindowSize(id).height() < 30)
                found << id;
        return found;
    };
    // The timeline button sits at 545.
    const int stops[] = {189, 221, 268, 320, 357, 389, 421, 453, 497, 545, client.width() - 20};
    for (const int x : stops) {
        const QPoint s = client.topLeft() + QPoint(x, 19);
        session.Xdo({QStringLiteral("mousemove"), QString::number(s.x()), QString::number(s.y())});
        QThread::msleep(1600);
    }
    EXPECT_LE(tooltips().size(), 1) << "one tooltip at a time";
    session.Xdo(
        {QStringLiteral("mousemove"), QString::number(XSession::kWidth - 1), QString::number(XSession::kHeight - 1)});
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 3000 && !tooltips().isEmpty())
        QThread::msleep(200);
    EXPECT_TRUE(tooltips().isEmpty()) << tooltips().join(u' ').toStdString();
    // Nor is one drawn: nothing of a tooltip's colour below the bar.
    const QImage screen = session.Grab();
    const QRect below = QRect(client.left(), client.top() + 34, client.width(), 40);
    int tooltipPixels = 0;
    for (int y = below.top(); y <= below.bottom(); ++y)
        for (int x = below.left(); x <= below.right(); ++x)
            tooltipPixels += (screen.pixel(x, y) & 0xFFFFFF) == 0xDEE7FE;
    EXPECT_EQ(tooltipPixels, 0);
}

TEST_F(ViewerSystem, PauseAndPlayOfThePlayControlStopAndResumeTimeAndPicture)
{
    QProcess& viewer = StartViewer(QStringLiteral("moving.qzt"));
    const QRect picture = WaitForPicture(viewer);
    ASSERT_FALSE(picture.isEmpty()) << "no picture; the program said: " << viewer.readAll().toStdString();
    const QRect client = ClientOf(LargestWindow(viewer));
    const QRect time = ShownTime(client).translated(client.topLeft());
    // Two screenshots 1.5 s apart: whether the shown time and the picture changed between them.
    const auto changes = [&](bool* timeChanged, bool* pictureChanged) {
        const QImage before = session.Grab();
        QThread::msleep(1500);
        const QImage after = session.Grab();
        *timeChanged = before.copy(time) != after.copy(time);
        *pictureChanged = vt::testing::MeanDifference(before.copy(picture), after.copy(picture)) > 1.0;
    };
    bool timeChanged = false, pictureChanged = false;
    changes(&timeChanged, &pictureChanged);
    ASSERT_TRUE(timeChanged && pictureChanged) << "the export plays from the start";

    ClickAt(client, PauseButton(client));
    QThread::msleep(1000);
    changes(&timeChanged, &pictureChanged);
    EXPECT_FALSE(timeChanged) << "paused, the time stands";
    EXPECT_FALSE(pictureChanged) << "paused, the picture stands";

    ClickAt(client, PlayButton(client));
    QThread::msleep(1000);
    changes(&timeChanged, &pictureChanged);
    EXPECT_TRUE(timeChanged) << "playing again, the time goes on";
    EXPECT_TRUE(pictureChanged) << "playing again, the picture moves";
}

// Bad surroundings: the program plays the export and closes cleanly with its status 0.
class ViewerSurroundings : public ViewerSystem {
protected:
    // Alt+F4 to the frame; the program's exit code, or -1 when it crashed or did not end.
    int Close(QProcess& viewer)
    {
        const QString frame = LargestWindow(viewer);
        session.Xdo({QStringLiteral("windowfocus"), QStringLiteral("--sync"), frame});
        session.Xdo({QStringLiteral("key"), QStringLiteral("alt+F4")});
        if (!viewer.waitForFinished(20000) || viewer.exitStatus() != QProcess::NormalExit)
            return -1;
        return viewer.exitCode();
    }
    // Closes each box with Return, as a user reads and dismisses it: a box is modal over the
    // frame, so keys and a close of the frame reach it first.
    void Dismiss(const QStringList& boxes)
    {
        for (const QString& box : boxes) {
            session.Xdo({QStringLiteral("windowactivate"), QStringLiteral("--sync"), box});
            session.Xdo({QStringLiteral("key"), QStringLiteral("Return")});
        }
        QThread::msleep(500);
    }
    // The program's boxes: its visible windows narrower than its frame, once there is one.
    QStringList WaitForBoxes(const QString& frame, int ms = 30000)
    {
        QElapsedTimer t;
        t.start();
        QStringList boxes;
        while (boxes.isEmpty() && t.elapsed() < ms) {
            boxes = session
                        .Xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                              QStringLiteral("^Vantrel$")})
                        .split(u'\n', Qt::SkipEmptyParts);
            boxes.removeAll(frame);
            boxes.removeIf([&](const QString& id) { return WindowSize(id).width() >= WindowSize(frame).width(); });
            QThread::msleep(200);
        }
        return boxes;
    }
};

TEST_F(ViewerSurroundings, SettingsFoldersThatCannotBeMadeLeaveThePlayerWorkingAndUntouched)
{
    // Running as root, no folder is read-only to us: regular files where the settings folders
    // go cannot have anything made below them, for anyone. The machine registry (with the
    // archive plug-in the suite registered) stays usable.
    QTemporaryDir state;
    const QString tests = qEnvironmentVariable("VANTREL_STATE_DIR");
    ASSERT_FALSE(tests.isEmpty());
    ASSERT_EQ(
        vt::testing::RunTool(QStringLiteral("cp"), {QStringLiteral("-a"), tests + QStringLiteral("/machine-registry"),
                                                    state.filePath(QStringLiteral("machine-registry"))}),
        QString());
    const QStringList settings{QStringLiteral("config"), QStringLiteral("data"), QStringLiteral("cache"),
                               QStringLiteral("logs"), QStringLiteral("shell")};
    for (const QString& name : settings) {
        QFile f(state.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("kept\n");
    }
    QProcessEnvironment env = session.Environment();
    env.insert(QStringLiteral("VANTREL_STATE_DIR"), state.path());
    QProcess& viewer =
        session.Launch(QStringLiteral(VANTREL_PROGRAM), {Archives().Path(QStringLiteral("case1.qzt"))}, env);
    EXPECT_FALSE(WaitForPicture(viewer).isEmpty()) << viewer.readAll().toStdString();
    // Settings that cannot be saved are told, once.
    const QStringList boxes = WaitForBoxes(LargestWindow(viewer));
    EXPECT_EQ(boxes.size(), 1);
    Dismiss(boxes);
    EXPECT_EQ(Close(viewer), 0) << viewer.readAll().toStdString();
    for (const QString& name : settings) {
        QFile f(state.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        EXPECT_EQ(f.readAll(), QByteArray("kept\n")) << name.toStdString();
    }
}

// A settings file of binary junk: the program says so in one box, keeps the junk aside, starts
// from its defaults in a file of its own, and plays on.
TEST_F(ViewerSurroundings, ASettingsFileOfJunkIsToldKeptAsideAndReplaced)
{
    QTemporaryDir state;
    const QString tests = qEnvironmentVariable("VANTREL_STATE_DIR");
    ASSERT_EQ(
        vt::testing::RunTool(QStringLiteral("cp"), {QStringLiteral("-a"), tests + QStringLiteral("/machine-registry"),
                                                    state.filePath(QStringLiteral("machine-registry"))}),
        QString());
    const QString folder = state.filePath(QStringLiteral("shell/AppData/Zolvo/Orvane"));
    ASSERT_TRUE(QDir().mkpath(folder));
    QByteArray junk("\x7f"
                    "ELF\x02\x01\x01");
    for (int i = 0; i < 4096; ++i)
        junk += char((i * 7919 + 13) % 251);
    {
        QFile f(folder + QStringLiteral("/session.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(junk);
    }
    QProcessEnvironment env = session.Environment();
    env.insert(QStringLiteral("VANTREL_STATE_DIR"), state.path());
    QProcess& viewer =
        session.Launch(QStringLiteral(VANTREL_PROGRAM), {Archives().Path(QStringLiteral("case1.qzt"))}, env);
    const QString frame = WaitForFrame(viewer);
    ASSERT_FALSE(frame.isEmpty()) << viewer.readAll().toStdString();
    const QStringList boxes = WaitForBoxes(frame);
    EXPECT_EQ(boxes.size(), 1) << "one box tells it";
    QFile aside(folder + QStringLiteral("/session.unreadable"));
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), junk);
    QFile fresh(folder + QStringLiteral("/session.ini"));
    ASSERT_TRUE(fresh.open(QIODevice::ReadOnly));
    EXPECT_FALSE(fresh.readAll().contains(junk.left(64)));
    EXPECT_FALSE(WaitForPicture(viewer).isEmpty()) << viewer.readAll().toStdString();
    Dismiss(boxes);
    EXPECT_EQ(Close(viewer), 0) << viewer.readAll().toStdString();
}

TEST_F(ViewerSurroundings, ANewStateFolderFindsThePlugInsTheBuildRegistered)
{
    // Nothing registered by the suite: what the program finds comes from its stage tree, whose
    // registry it only reads.
    const QString stageHive = QFileInfo(QStringLiteral(VANTREL_PROGRAM))
                                  .dir()
                                  .filePath(QStringLiteral("../etc/registry/HKEY_CLASSES_ROOT.reg"));
    const auto contents = [&] {
        QFile f(stageHive);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray before = contents();
    ASSERT_FALSE(before.isEmpty());
    for (const QString& name : {QStringLiteral("clip.mp4"), QStringLiteral("case1.qzt")}) {
        SCOPED_TRACE(name.toStdString());
        QTemporaryDir state;
        QProcessEnvironment env = session.Environment();
        env.insert(QStringLiteral("VANTREL_STATE_DIR"), state.path());
        QProcess& viewer = session.Launch(QStringLiteral(VANTREL_PROGRAM), {Archives().Path(name)}, env);
        EXPECT_FALSE(WaitForPicture(viewer).isEmpty()) << viewer.readAll().toStdString();
        EXPECT_EQ(Close(viewer), 0) << viewer.readAll().toStdString();
    }
    EXPECT_EQ(contents(), before);
}

TEST_F(ViewerSurroundings, WithoutASoundDeviceThePictureStillPlaysAndTheVolumeControlsAreDisabled)
{
    // Qt's sound output on Linux is PulseAudio's: a server that is not there leaves no device.
    QProcessEnvironment env = session.Environment();
    env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:/nonexistent/pulse/native"));
    QProcess& viewer =
        session.Launch(QStringLiteral(VANTREL_PROGRAM), {Archives().Path(QStringLiteral("moving.qzt"))}, env);
    const QRect picture = WaitForPicture(viewer);
    ASSERT_FALSE(picture.isEmpty()) << viewer.readAll().toStdString();
    const QRect client = ClientOf(LargestWindow(viewer));
    const QRect volume = QRect(437, 0, 88, 38).translated(client.topLeft());
    const QImage before = session.Grab();
    // The mute button and the slider's loud end do nothing.
    ClickAt(client, QPoint(453, 19));
    ClickAt(client, QPoint(515, 10));
    QThread::msleep(500);
    const QImage after = session.Grab();
    EXPECT_EQ(before.copy(volume), after.copy(volume)) << "the volume controls are disabled";
    EXPECT_GT(vt::testing::MeanDifference(before.copy(picture), after.copy(picture)), 1.0) << "the picture plays on";
    EXPECT_EQ(Close(viewer), 0) << viewer.readAll().toStdString();
}

} // namespace

namespace {

// The browser bar's text button; the player's background (its fifth colour, 0x523E38).
constexpr QPoint kTextViewButton(389, 19);
constexpr QRgb kPlayerBackground = 0xFF383E52;

// The points along one side of the frame (from, step by step; the two corner pixels at each end
// are the pen's) where none of the three pixels across the side (inward) has the frame's colour.
int GapsAlong(const QImage& screen, QPoint from, QPoint step, QPoint inward, int count)
{
    int gaps = 0;
    for (int i = 2; i < count - 2; ++i) {
        const QPoint p = from + step * i;
        bool found = false;
        for (int d = 0; d < 3 && !found; ++d)
            found = Near(screen.pixel(p + inward * d), kActiveFrame, 30);
        gaps += found ? 0 : 1;
    }
    return gaps;
}

// The program on an archive of text records, its text view open and paused, and that view's Save
// dialog asked for.
struct TextSave {
    QProcess* viewer = nullptr;
    QRect client;
};

class TextViewSave : public ViewerSystem {
protected:
    void Open(const QString& name, int seconds, TextSave& s)
    {
        qztgen::Options o = Archives().Options(name);
        o.duration = seconds;
        o.baseFlags = 0x1;
        o.textEvery = 2;
        ASSERT_TRUE(Archives().Generate(o));
        s.viewer = &StartViewer(name);
        const QString frame = WaitForFrame(*s.viewer);
        ASSERT_FALSE(frame.isEmpty()) << "no window; the program said: " << s.viewer->readAll().toStdString();
        QThread::msleep(3000);
        s.client = ClientOf(frame);
        ClickAt(s.client, kTextViewButton);
        QThread::msleep(3000); // lines come in while it plays
        // The text view's Pause and Save buttons, below its list at the right.
        ClickAt(s.client, QPoint(s.client.width() - 261, s.client.height() - 57));
        QThread::msleep(500);
        ClickAt(s.client, QPoint(s.client.width() - 225, s.client.height() - 57));
        // The dialog counts once it stays shown: a look can meet it between its showing at its
        // template size and again fitted to its buttons.
        QElapsedTimer t;
        t.start();
        bool shown = false;
        while (t.elapsed() < 40000 && !shown) {
            QThread::msleep(300);
            if (Dialog(s).isEmpty())
                continue;
            QThread::msleep(300);
            shown = !Dialog(s).isEmpty();
        }
        ASSERT_TRUE(shown) << "no Save dialog";
    }
    // The Save dialog's window while it shows, else empty.
    QString Dialog(const TextSave& s)
    {
        return session
            .Xdo({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
                  QStringLiteral("--pid"), QString::number(s.viewer->processId()), QStringLiteral("--name"),
                  QStringLiteral("Save text")})
            .section(u'\n', 0, 0);
    }
};

// The text view's Save dialog takes the keyboard as it opens: a name typed at once, then Return,
// saves the frozen lines under that name.
TEST_F(TextViewSave, TheTextViewsSaveDialogTakesTheFirstTypedName)
{
    TextSave s;
    ASSERT_NO_FATAL_FAILURE(Open(QStringLiteral("text.qzt"), 30, s));
    const auto dialog = [&] { return Dialog(s); };
    QElapsedTimer t;
    // What a user types as soon as the dialog shows, in front of the frame.
    t.start();
    while (t.elapsed() < 10000 && session.Xdo({QStringLiteral("getactivewindow")}) != dialog())
        QThread::msleep(100);
    QThread::msleep(300);
    session.Xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("60"), QStringLiteral("notes")});
    session.Xdo({QStringLiteral("key"), QStringLiteral("Return")});
    const QString state = session.Environment().value(QStringLiteral("VANTREL_STATE_DIR"));
    ASSERT_FALSE(state.isEmpty());
    QString saved;
    t.restart();
    while (t.elapsed() < 20000 && saved.isEmpty()) {
        QDirIterator it(state, {QStringLiteral("notes.txt")}, QDir::Files, QDirIterator::Subdirectories);
        if (it.hasNext())
            saved = it.next();
        else
            QThread::msleep(200);
    }
    ASSERT_FALSE(saved.isEmpty()) << "nothing saved as notes.txt under " << state.toStdString();
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const QString text =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2);
    EXPECT_TRUE(text.contains(QStringLiteral("receipt"))) << text.toStdString();
    t.restart();
    while (t.elapsed() < 10000 && !dialog().isEmpty())
        QThread::msleep(100);
    EXPECT_TRUE(dialog().isEmpty()) << "the dialog closed";
}

// The text view's Save dialog opens over the text view's list; a click on the list beside it
// (the frame is disabled while the dialog runs) must not bring the frame in front of the dialog
// and hide it.
TEST_F(TextViewSave, TheTextViewsSaveDialogStaysInFrontOfTheFrameClickedBesideIt)
{
    TextSave s;
    ASSERT_NO_FATAL_FAILURE(Open(QStringLiteral("front.qzt"), 120, s));
    const QString dialog = Dialog(s);
    const QRect& client = s.client;
    QThread::msleep(1500);
    const QRect at = session.WindowGeometry(dialog);
    ASSERT_TRUE(at.isValid());
    const QImage shown = session.Grab().copy(at);
    // Low in the list, well below the dialog.
    const QPoint beside(client.width() - 150, client.height() - 120);
    ASSERT_FALSE(at.contains(client.topLeft() + beside));
    ClickAt(client, beside);
    QThread::msleep(1500);
    const QImage after = session.Grab().copy(at);
    // The name box may show the focus differently after the click (a few units); the frame's
    // panels in place of the dialog differ by far more.
    EXPECT_LE(vt::testing::MeanDifference(after, shown), 15.0) << "the frame came in front of its Save dialog";
    session.Xdo({QStringLiteral("windowactivate"), QStringLiteral("--sync"), dialog});
    session.Xdo({QStringLiteral("key"), QStringLiteral("Escape")});
}

TEST_F(ViewerSystem, BesideTheTextViewTheActiveTileIsLaidOutAgainAndFramedOnAllFourSides)
{
    QProcess& viewer = StartViewer();
    const QRect picture = WaitForPicture(viewer);
    ASSERT_FALSE(picture.isEmpty()) << "no picture; the program said: " << viewer.readAll().toStdString();
    const QRect client = ClientOf(LargestWindow(viewer));
    const QRect main = MainWindowArea(client).translated(client.topLeft());
    const auto activeFrame = [&](const QImage& screen) {
        return vt::testing::FindMarked(screen.copy(main), kActiveFrame, 30).translated(main.topLeft());
    };
    const QRect one = activeFrame(session.Grab());
    ASSERT_GT(one.width(), main.width() * 9 / 10) << "one tile over the main window";

    // The player keeps the left two thirds; its one tile is the widest 4:3 box there.
    ClickAt(client, kTextViewButton);
    const int playerWidth = (2 * main.width() - 8) / 3;
    QRect frame;
    const QImage screen = GrabUntil([&](const QImage& grabbed) {
        frame = activeFrame(grabbed);
        return std::abs(frame.width() - playerWidth) <= 4;
    });
    ASSERT_NEAR(frame.width(), playerWidth, 4) << "the tile is laid out in the narrower player";
    EXPECT_NEAR(frame.height(), frame.width() * 3.0 / 4.0, 6);
    // The whole frame: its colour on every point along each side.
    const QRect f = frame;
    EXPECT_EQ(GapsAlong(screen, f.topLeft(), QPoint(1, 0), QPoint(0, 1), f.width()), 0) << "top";
    EXPECT_EQ(GapsAlong(screen, f.bottomLeft(), QPoint(1, 0), QPoint(0, -1), f.width()), 0) << "bottom";
    EXPECT_EQ(GapsAlong(screen, f.topLeft(), QPoint(0, 1), QPoint(1, 0), f.height()), 0) << "left";
    EXPECT_EQ(GapsAlong(screen, f.topRight(), QPoint(0, 1), QPoint(-1, 0), f.height()), 0) << "right";
    // Above and below the tile the player shows its background, not what the tile left there.
    for (const int y : {(main.top() + f.top()) / 2, (f.bottom() + main.bottom()) / 2}) {
        const QRgb shown = screen.pixel(f.center().x(), y);
        EXPECT_TRUE(Near(shown, kPlayerBackground, 6)) << "at y " << y << ": " << std::hex << shown;
    }
}

} // namespace

namespace {

// The browser bar's timeline button; the timeline's height below the player, the top of its rows
// in it, its playback marker's colour and a recorded span's.
constexpr QPoint kTimelineButton(545, 19);
constexpr int kTimelineHeight = 164, kRowsTop = 55, kRowHeight = 21;
constexpr QRgb kMarker = 0xFF008CFF, kRecorded = 0xFF8B9DB3;

TEST_F(ViewerSystem, TheTimelineButtonShowsTheTracksTimelineBelowThePlayerFollowingPlayback)
{
    QProcess& viewer = StartViewer(QStringLiteral("moving.qzt"));
    const QRect picture = WaitForPicture(viewer);
    ASSERT_FALSE(picture.isEmpty()) << "no picture; the program said: " << viewer.readAll().toStdString();
    const QRect client = ClientOf(LargestWindow(viewer));
    const QRect main = MainWindowArea(client).translated(client.topLeft());
    const int top = main.bottom() + 1 - kTimelineHeight;
    const int row = top + kRowsTop + kRowHeight / 2;

    ClickAt(client, kTimelineButton);
    // The track's row shows its recording, crossed by the playback marker.
    std::vector<int> marker;
    const QImage shown = GrabUntil([&](const QImage& screen) {
        marker = ColumnsOf(screen, row, main.left() + 80, main.right(), kMarker);
        return !marker.empty() && !ColumnsOf(screen, row, main.left() + 80, main.right(), kRecorded).empty();
    });
    ASSERT_FALSE(marker.empty()) << "no playback marker across the track's row";
    EXPECT_GT(ColumnsOf(shown, row, main.left() + 80, main.right(), kRecorded).size(), 20u) << "the recorded span";
    // The player, laid out again above the timeline, shows the whole picture there.
    const QRect above = vt::testing::FindMarked(shown.copy(main)).translated(main.topLeft());
    ASSERT_FALSE(above.isEmpty());
    EXPECT_LT(above.bottom(), top) << "the picture stays above the timeline";
    if (const QString keep = qEnvironmentVariable("VANTREL_SCREENSHOT"); !keep.isEmpty())
        shown.save(keep);

    // Playing on, the marker moves to the right.
    QThread::msleep(4000);
    const QImage later = session.Grab();
    if (const QString keep = qEnvironmentVariable("VANTREL_SCREENSHOT"); !keep.isEmpty())
        later.save(keep + QStringLiteral(".later.png"));
    const std::vector<int> moved = ColumnsOf(later, row, main.left() + 80, main.right(), kMarker);
    ASSERT_FALSE(moved.empty());
    EXPECT_GT(moved.front(), marker.front()) << "the marker follows the playback time";

    // A second click hides it: the player has the whole main window again.
    ClickAt(client, kTimelineButton);
    const QImage hidden = GrabUntil([&](const QImage& screen) {
        return ColumnsOf(screen, row, main.left() + 80, main.right(), kRecorded).empty();
    });
    EXPECT_TRUE(ColumnsOf(hidden, row, main.left() + 80, main.right(), kRecorded).empty());
}

} // namespace

namespace {

// The export as a user makes it: a four-track archive, the timeline shown, a range dragged out
// on it, "Export" from the selection's menu, three of the four cameras and MPEG-4 picked in the
// export dialog, and the export run; ffprobe then reads every file, the first track's packets of
// the range are the source's, and the export log names every file written.
class ViewerExport : public ViewerSystem {
protected:
    static constexpr int kTracks = 4, kSeconds = 20, kFps = 10;

    static QString Four()
    {
        static const QString path = [] {
            const QString four = Archives().Path(QStringLiteral("four.qzt"));
            qztgen::Options o;
            o.output = four.toStdString();
            o.mp4 = Archives().Path(QStringLiteral("four-source.mp4")).toStdString();
            o.tracks = kTracks;
            o.duration = kSeconds;
            o.width = 160;
            o.height = 120;
            o.fps = kFps;
            o.gop = kFps;
            o.baseFlags = 0x1;
            return qztgen::Generate(o) == 0 ? four : QString();
        }();
        return path;
    }
    void Drag(const QRect& client, QPoint from, QPoint to)
    {
        const QPoint a = client.topLeft() + from, b = client.topLeft() + to;
        session.Xdo({QStringLiteral("mousemove"), QString::number(a.x()), QString::number(a.y()),
                     QStringLiteral("mousedown"), QStringLiteral("1")});
        for (int i = 1; i <= 8; ++i) {
            const QPoint p = a + (b - a) * i / 8;
            session.Xdo({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())});
            QThread::msleep(50);
        }
        session.Xdo({QStringLiteral("mouseup"), QStringLiteral("1")});
    }
};

// The bounding box of the pixels inside the area that differ between the two screens.
QRect Changed(const QImage& before, const QImage& after, const QRect& area)
{
    int left = area.right() + 1, top = area.bottom() + 1, right = -1, bottom = -1;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (!Near(before.pixel(x, y), after.pixel(x, y), 24)) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// The packets of a file's first video stream as ffmpeg copies them: their sizes and checksums.
QStringList Packets(const QString& file)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-i"), file,
                  QStringLiteral("-map"), QStringLiteral("0:v:0"), QStringLiteral("-c"), QStringLiteral("copy"),
                  QStringLiteral("-f"), QStringLiteral("framemd5"), QStringLiteral("-")});
    ffmpeg.waitForFinished(60000);
    QStringList out;
    for (const QString& line : QString::fromUtf8(ffmpeg.readAllStandardOutput()).split(u'\n')) {
        if (line.startsWith(u'#') || line.trimmed().isEmpty())
            continue;
        // stream, dts, pts, duration, size, hash; the time base is the last header's.
        const QStringList f = line.split(u',');
        if (f.size() < 6)
            continue;
        out << f[4].trimmed() + u' ' + f[5].trimmed();
    }
    return out;
}

TEST_F(ViewerExport, ASelectionOfTheTimelineExportsThePickedCamerasInMpeg4)
{
    ASSERT_FALSE(Four().isEmpty()) << "qztgen failed";
    // The export list's tree control, through which the user puts every track into the tiles.
    ASSERT_EQ(vt::testing::RegisterServer(QStringLiteral(BRANWEL_LIBRARY)), S_OK);
    QTemporaryDir out;
    QProcess& viewer = session.Launch(QStringLiteral(VANTREL_PROGRAM), {Four()}, QProcessEnvironment(), out.path());
    const QString frame = WaitForFrame(viewer);
    ASSERT_FALSE(frame.isEmpty()) << viewer.readAll().toStdString();
    const QRect client = ClientOf(frame);
    const QRect main = MainWindowArea(client).translated(client.topLeft());
    const int top = main.bottom() + 1 - kTimelineHeight;
    const int row = top + kRowsTop + kRowHeight / 2;

    // Four tiles, and every track of the export in them: a double-click on the export's node in
    // the export list.
    ClickAt(client, kView2x2);
    QThread::msleep(2500);
    const QPoint file = client.topLeft() + QPoint(60, 48);
    session.Xdo({QStringLiteral("mousemove"), QString::number(file.x()), QString::number(file.y()),
                 QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("--delay"),
                 QStringLiteral("80"), QStringLiteral("1")});
    QThread::msleep(2000);
    Keep(session.Grab(), QStringLiteral("0-tiles"));
    ClickAt(client, kTimelineButton);
    // The recording shows once the four tracks' searches have ended, which on a loaded machine
    // takes longer than the usual wait.
    QImage screen = GrabUntil(
        [&](const QImage& s) { return ColumnsOf(s, row, main.left() + 80, main.right(), kRecorded).size() > 5; },
        60000);
    ASSERT_GT(ColumnsOf(screen, row, main.left() + 80, main.right(), kRecorded).size(), 5u)
        << "the track's recording on the timeline";
    // Paused, zoomed in twice with the scale strip's "+" (72 pixels right of the middle of the
    // data pane, which begins 84 pixels into the timeline), to three minutes.
    // The clip may have played far on a loaded machine: "Go to earliest" brings the marker back
    // to the start, so the zoomed view holds the recording.
    ClickAt(client, PauseButton(client));
    ClickAt(client, QPoint(30, client.height() - 172));
    QThread::msleep(1000);
    const int dataLeft = main.left() + 84;
    const QPoint plus((dataLeft + main.right()) / 2 + 72 - client.left(), top + 15 - client.top());
    ClickAt(client, plus);
    ClickAt(client, plus);
    QThread::msleep(1500);
    std::vector<int> recorded;
    screen = GrabUntil([&](const QImage& s) {
        recorded = ColumnsOf(s, row, dataLeft, main.right(), kRecorded);
        return recorded.size() > 60;
    });
    Keep(screen, QStringLiteral("2-zoomed"));
    ASSERT_GT(recorded.size(), 60u) << "zoomed in, the recording is wide";

    // A range over the middle of the recording, dragged out on the row.
    const int xa = recorded.front(), xb = recorded.back();
    const QPoint from(xa + (xb - xa) * 3 / 10 - client.left(), row - client.top());
    const QPoint to(xa + (xb - xa) * 7 / 10 - client.left(), row - client.top());
    Drag(client, from, to);
    QThread::msleep(800);
    const QImage selected = session.Grab();
    Keep(selected, QStringLiteral("3-selected"));
    // The selection's menu, from a right click inside it; "Export" is its third command.
    const QPoint inside = client.topLeft() + (from + to) / 2;
    session.Xdo({QStringLiteral("mousemove"), QString::number(inside.x()), QString::number(inside.y()),
                 QStringLiteral("click"), QStringLiteral("3")});
    QThread::msleep(800);
    Keep(session.Grab(), QStringLiteral("4-menu"));
    session.Xdo({QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Down"),
                 QStringLiteral("Return")});
    // The dialog is drawn over the main window: where the screen changed there.
    QRect dialog;
    screen = GrabUntil([&](const QImage& s) {
        dialog = Changed(selected, s, QRect(main.left(), main.top(), main.width(), top - main.top()));
        return dialog.width() > 300 && dialog.height() > 200;
    });
    Keep(screen, QStringLiteral("5-dialog"));
    ASSERT_TRUE(dialog.width() > 300 && dialog.height() > 200) << "no export dialog";

    // The dialog's rows are laid out from its buttons up: the buttons' top b, the format row's
    // buttons at b - 52, the camera's box at b - 82; the boxes start 8 pixels right of the
    // labels' column, found on the camera row.
    const int border = kivframe::BorderWidth(), caption = kivframe::CaptionHeight();
    const QRect box = dialog.adjusted(border, border + caption, -border, -border);
    const int buttons = box.bottom() + 1 - 8 - 25;
    // Four cameras: the last one's box, on a row without a label, is unticked.
    const int cameraY = buttons - 82, formatY = buttons - 52;
    const QRgb back = screen.pixel(box.left() + 1, cameraY);
    // The 8-pixel gap after the label: the first run of 6 background pixels past the label.
    int x = box.left() + 5, run = 0;
    for (; x < box.right() && run < 6; ++x)
        run = Near(screen.pixel(x, cameraY), back, 6) ? run + 1 : 0;
    while (x < box.right() && Near(screen.pixel(x, cameraY), back, 6))
        ++x;
    const int x0 = x;
    ASSERT_LT(x0, box.center().x()) << "the camera's box; the dialog's client " << box.x() << "," << box.y() << " "
                                    << box.width() << "x" << box.height() << ", boxes at " << x0;
    const QImage cameraBox = screen.copy(x0, cameraY - 8, 16, 16);
    // MPEG-4, then Export.
    const auto click = [&](QPoint p) {
        session.Xdo({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y()),
                     QStringLiteral("click"), QStringLiteral("1")});
        QThread::msleep(300);
    };
    click(QPoint(x0 + 8, cameraY));
    EXPECT_NE(session.Grab().copy(x0, cameraY - 8, 16, 16), cameraBox) << "the last camera is unticked";
    click(QPoint(x0 + 133 + 20, formatY));
    Keep(session.Grab(), QStringLiteral("6-mpeg4"));
    click(QPoint(box.right() + 1 - 8 - 2 * 80 + 40, buttons + 12));

    // The job runs to its end: its files are there, no lock file is left, and the log has it.
    const QDir folder(out.path());
    const QString log = qEnvironmentVariable("VANTREL_STATE_DIR");
    QStringList files;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 120000) {
        files = folder.entryList({QStringLiteral("*.mp4")}, QDir::Files, QDir::Name);
        if (files.size() >= kTracks - 1 && folder.entryList({QStringLiteral("*.lck")}, QDir::Files).isEmpty() &&
            folder.entryList({QStringLiteral("*.m3u")}, QDir::Files).size() >= kTracks - 1)
            break;
        QThread::msleep(300);
    }
    Keep(session.Grab(), QStringLiteral("7-done"));
    // One file and its playlist for each of the three cameras picked.
    ASSERT_EQ(files.size(), kTracks - 1) << folder.entryList(QDir::Files).join(u' ').toStdString();
    EXPECT_EQ(folder.entryList({QStringLiteral("*.m3u")}, QDir::Files).size(), kTracks - 1);
    EXPECT_TRUE(folder.entryList({QStringLiteral("*.lck")}, QDir::Files).isEmpty());
    // ffprobe reads each: one video stream.
    for (const QString& name : files) {
        QProcess probe;
        probe.start(QStringLiteral("ffprobe"),
                    {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                     QStringLiteral("stream=codec_type"), QStringLiteral("-of"), QStringLiteral("csv=p=0"),
                     folder.filePath(name)});
        ASSERT_TRUE(probe.waitForFinished(60000));
        EXPECT_EQ(probe.exitCode(), 0) << name.toStdString();
        EXPECT_EQ(QString::fromUtf8(probe.readAllStandardOutput()).trimmed(), QStringLiteral("video"))
            << name.toStdString();
    }
    // The first track's file: the generator's source is that track's stream, and the tracks'
    // pictures differ, so it is the one file whose first packet is one of the source's (the
    // names number the files by the dialog's rows, not by track).
    const QStringList source = Packets(Archives().Path(QStringLiteral("four-source.mp4")));
    QStringList firsts, copied;
    for (const QString& name : files) {
        const QStringList packets = Packets(folder.filePath(name));
        if (!packets.isEmpty() && source.contains(packets.front())) {
            firsts << name;
            copied = packets;
        }
    }
    ASSERT_EQ(firsts.size(), 1) << files.join(u' ').toStdString();
    // Its pictures are the source's packets, one after another, over the range. The dialog's
    // default name holds the range's ends: "YYYYMMDDThhmmss-YYYYMMDDThhmmss".
    const QRegularExpressionMatch range =
        QRegularExpression(QStringLiteral("^\\d{8}T(\\d\\d)(\\d\\d)(\\d\\d)-\\d{8}T(\\d\\d)(\\d\\d)(\\d\\d)_"))
            .match(firsts.front());
    ASSERT_TRUE(range.hasMatch()) << firsts.front().toStdString();
    const auto seconds = [&](int first) {
        return range.captured(first).toInt() * 3600 + range.captured(first + 1).toInt() * 60 +
               range.captured(first + 2).toInt();
    };
    const int first = seconds(1), last = seconds(4);
    ASSERT_GT(last - first, 3) << "a range of several seconds was dragged out";
    ASSERT_GE(copied.size(), (last - first) * kFps) << "the range's pictures";
    const qsizetype at = source.indexOf(copied.front());
    ASSERT_GE(at, 0) << "the first picture is one of the source's";
    EXPECT_EQ(source.mid(at, copied.size()), copied) << "the packets follow the source's";
    // The name gives the ends rounded to the second: the range's first picture lies at most
    // half a second after the first named one, its last at most half a second before the last.
    EXPECT_LE(at, first * kFps + kFps / 2) << "from the range's first picture on";
    EXPECT_GE(at + copied.size() - 1, last * kFps - kFps / 2) << "to its last picture";
    // The export log names the file written.
    QString logged;
    const auto allLogged = [&] {
        for (const QString& name : files)
            if (!logged.contains(QStringLiteral("Filename: ") + folder.filePath(name)))
                return false;
        return true;
    };
    t.restart();
    while (t.elapsed() < 20000 && !allLogged()) {
        QDirIterator it(log, {QStringLiteral("ExportLog.txt")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            if (f.open(QIODevice::ReadOnly)) {
                const QByteArray bytes = f.readAll();
                logged = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
            }
        }
        QThread::msleep(300);
    }
    EXPECT_TRUE(allLogged()) << "the export log names every file written: " << logged.toStdString();
}

} // namespace

// ---- A file named relative to the folder the program is started in ----
namespace {

// As a user types it in a shell in the export's folder: the file's name only. The picture plays
// and the play control answers: Pause stops the shown time.
TEST_F(ViewerSystem, ARelativeNameGivenInTheFilesFolderPlays)
{
    QProcess& viewer = session.Launch(QStringLiteral("/bin/sh"),
                                      {QStringLiteral("-c"), QStringLiteral("cd \"$1\" && exec \"$2\" moving.qzt"),
                                       QStringLiteral("sh"), Archives().Folder(), QStringLiteral(VANTREL_PROGRAM)});
    const QRect picture = WaitForPicture(viewer);
    ASSERT_FALSE(picture.isEmpty()) << "no picture; the program said: " << viewer.readAll().toStdString();
    const QRect client = ClientOf(LargestWindow(viewer));
    const QRect time = ShownTime(client).translated(client.topLeft());
    const auto timeChanges = [&] {
        const QImage before = session.Grab();
        QThread::msleep(1500);
        return before.copy(time) != session.Grab().copy(time);
    };
    ASSERT_TRUE(timeChanges()) << "it plays from the start";
    ClickAt(client, PauseButton(client));
    QThread::msleep(1000);
    EXPECT_FALSE(timeChanges()) << "the play control pauses it";
}

// Disks written by other systems hold names that are no UTF-8. Such a name beside the export,
// the export itself named so, and one more such file made while it plays: it opens by its real
// bytes and plays on.
TEST_F(ViewerSystem, AnExportNamedInBytesThatAreNoTextPlaysBesideOthersSoNamed)
{
    namespace fs = std::filesystem;
    const fs::path source = Archives().Folder().toStdString();
    const fs::path folder = source / "d\xe9p\xf4t";
    ASSERT_TRUE(fs::create_directory(folder));
    int copied = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(source)) {
        const std::string name = entry.path().filename().native();
        if (name.rfind("moving.", 0) == 0 && !name.ends_with(".mp4")) {
            fs::copy_file(entry.path(), folder / ("caf\xe9" + name.substr(6)));
            ++copied;
        }
    }
    ASSERT_GE(copied, 2) << "the catalogue and its data files";
    std::ofstream(folder / "caf\xe9.txt") << "notes";
    QProcess& viewer = session.Launch(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("cd \"$1\" && exec \"$2\" \"$(printf 'd\\351p\\364t/caf\\351.qzt')\""),
         QStringLiteral("sh"), Archives().Folder(), QStringLiteral(VANTREL_PROGRAM)});
    const QRect picture = WaitForPicture(viewer);
    ASSERT_FALSE(picture.isEmpty()) << "no picture; the program said: " << viewer.readAll().toStdString();
    std::ofstream(folder / "new\xff\xfe.qzt") << "not an archive";
    std::ofstream(folder / "new\xe9.txt") << "notes";
    const QRect client = ClientOf(LargestWindow(viewer));
    const QRect time = ShownTime(client).translated(client.topLeft());
    const QImage before = session.Grab();
    ASSERT_FALSE(viewer.waitForFinished(2500)) << "it ended; it said: " << viewer.readAll().toStdString();
    EXPECT_NE(before.copy(time), session.Grab().copy(time)) << "it plays on";
    const QString said = QString::fromUtf8(viewer.readAll());
    EXPECT_FALSE(said.contains(QStringLiteral("filesystem_error"))) << said.toStdString();
}

} // namespace

namespace {

// Closing the frame while a modal box or dialog runs: the run ends first, the program then closes
// with status 0 and no crash. The dialogs are reached from outside, as a user reaches them.
enum class Opener {
    kMissingFileMessage, // a file that is not there: the message box naming it
    kStartOpenDialog, // no file: the open dialog of the start
    kOpenButton, // the browser bar's open button while a file plays
    kSnapshotButton, // the browser bar's snapshot button while a file plays
    kAuthenticityVerdict, // the export list's "Authenticate" on the track: the verdict box
    kTrackProperties, // the export list's "Properties" on the track
};
enum class CloseRoad {
    kWindowManager, // the frame focused and closed by the window manager's Alt+F4
    kCloseBox, // a click on the close box of the frame's caption
};
struct ModalCloseCase {
    const char* name;
    Opener opener;
    CloseRoad road;
};

// Places in the frame's client area: the export list's expand box of the first file and its
// first track (once expanded); the track's menu items from where the menu was opened.
constexpr QPoint kOpenButton(268, 19), kSnapshotButton(357, 19), kFirstFileExpand(9, 47), kFirstTrack(68, 67);
constexpr QPoint kAuthenticateItem(35, 12), kPropertiesItem(32, 38);

// The snapshot button holds the mouse while the cursor is over it; the dialog it opens takes the
// first click all the same: one click on the type box opens its list, and the type chosen there
// is the saved file's.
TEST_F(ViewerSystem, TheSnapshotDialogsTypeBoxOpensOnTheFirstClick)
{
    QProcess& viewer = StartViewer();
    const QString frame = WaitForReadyFrame(viewer);
    ASSERT_FALSE(frame.isEmpty()) << "no window; the program said: " << viewer.readAll().toStdString();
    const QRect client = ClientOf(frame);
    const QPoint button = client.topLeft() + kSnapshotButton;
    session.Xdo({QStringLiteral("mousemove"), QString::number(button.x()), QString::number(button.y())});
    QThread::msleep(600);
    session.Xdo({QStringLiteral("click"), QStringLiteral("1")});
    const auto visible = [&] {
        return session
            .Xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                  QString::number(viewer.processId())})
            .split(u'\n', Qt::SkipEmptyParts);
    };
    QString dialog;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 20000 && dialog.isEmpty()) {
        dialog = session
                     .Xdo({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
                           QStringLiteral("--pid"), QString::number(viewer.processId()), QStringLiteral("--name"),
                           QStringLiteral("^Screenshot$")})
                     .section(u'\n', 0, 0);
        QThread::msleep(100);
    }
    ASSERT_FALSE(dialog.isEmpty()) << "no Screenshot dialog";
    QThread::msleep(1000);
    const QRect place = WindowGeometry(dialog);
    const QStringList before = visible();
    // The type box, right of the name; one click.
    const QPoint box = place.topLeft() + QPoint(315, 422);
    session.Xdo({QStringLiteral("mousemove"), QString::number(box.x()), QString::number(box.y()),
                 QStringLiteral("click"), QStringLiteral("1")});
    QString list;
    t.restart();
    while (t.elapsed() < 5000 && list.isEmpty()) {
        for (const QString& id : visible())
            if (!before.contains(id))
                list = id;
        QThread::msleep(100);
    }
    ASSERT_FALSE(list.isEmpty()) << "the first click opened no list";
    // Its third type, then Save.
    const QRect items = WindowGeometry(list);
    const QPoint third = items.topLeft() + QPoint(items.width() / 3, items.height() * 5 / 6);
    session.Xdo({QStringLiteral("mousemove"), QString::number(third.x()), QString::number(third.y()),
                 QStringLiteral("click"), QStringLiteral("1")});
    QThread::msleep(500);
    const QPoint save = place.topLeft() + QPoint(239, 454);
    session.Xdo({QStringLiteral("mousemove"), QString::number(save.x()), QString::number(save.y()),
                 QStringLiteral("click"), QStringLiteral("1")});
    const QString state = session.Environment().value(QStringLiteral("VANTREL_STATE_DIR"));
    QString saved;
    t.restart();
    while (t.elapsed() < 20000 && saved.isEmpty()) {
        QDirIterator it(state, {QStringLiteral("*Camera 1.*")}, QDir::Files, QDirIterator::Subdirectories);
        if (it.hasNext())
            saved = it.next();
        else
            QThread::msleep(200);
    }
    ASSERT_FALSE(saved.isEmpty()) << "no snapshot saved under " << state.toStdString();
    EXPECT_TRUE(saved.endsWith(QStringLiteral(".png"))) << saved.toStdString();
}

class ViewerClosesUnderAModalRun : public ViewerSystem, public ::testing::WithParamInterface<ModalCloseCase> {
protected:
    // The program's visible windows but the frame (and small ones: a menu, a tooltip) once there
    // is one at most maxWidth wide.
    QStringList WaitForBoxes(QProcess& viewer, const QString& frame, int maxWidth, int ms = 60000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms && viewer.state() != QProcess::NotRunning) {
            QStringList boxes = session
                                    .Xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                          QStringLiteral("--pid"), QString::number(viewer.processId())})
                                    .split(u'\n', Qt::SkipEmptyParts);
            boxes.removeAll(frame);
            boxes.removeIf([&](const QString& id) {
                const int width = WindowSize(id).width();
                return width < 120 || width > maxWidth;
            });
            if (!boxes.isEmpty())
                return boxes;
            QThread::msleep(200);
        }
        return {};
    }
    // The track's menu in the export list, and the item at the offset from where it opened.
    void ChooseTrackMenuItem(const QRect& client, QPoint item)
    {
        ClickAt(client, kFirstFileExpand);
        QThread::msleep(1000);
        const QPoint track = client.topLeft() + kFirstTrack;
        session.Xdo({QStringLiteral("mousemove"), QString::number(track.x()), QString::number(track.y()),
                     QStringLiteral("click"), QStringLiteral("3")});
        QThread::msleep(1000);
        ClickAt(client, kFirstTrack + item);
        QThread::msleep(500);
    }
};

TEST_P(ViewerClosesUnderAModalRun, EndsTheRunAndExitsWithStatusZero)
{
    const ModalCloseCase& c = GetParam();
    QStringList arguments;
    if (c.opener == Opener::kMissingFileMessage)
        arguments << Archives().Path(QStringLiteral("missing.qzt"));
    else if (c.opener != Opener::kStartOpenDialog)
        arguments << Archives().Path(QStringLiteral("case1.qzt"));
    QProcess& viewer = session.Launch(QStringLiteral(VANTREL_PROGRAM), arguments);
    const bool plays = c.opener != Opener::kMissingFileMessage && c.opener != Opener::kStartOpenDialog;
    const QString frame = plays ? WaitForReadyFrame(viewer) : WaitForFrame(viewer);
    ASSERT_FALSE(frame.isEmpty()) << viewer.readAll().toStdString();
    const QRect client = ClientOf(frame);
    int maxWidth = XSession::kWidth;
    switch (c.opener) {
    case Opener::kOpenButton:
        ClickAt(client, kOpenButton);
        break;
    case Opener::kSnapshotButton:
        ClickAt(client, kSnapshotButton);
        break;
    case Opener::kAuthenticityVerdict:
        ChooseTrackMenuItem(client, kAuthenticateItem);
        maxWidth = 300; // the verdict, not the wider progress dialog before it
        break;
    case Opener::kTrackProperties:
        ChooseTrackMenuItem(client, kPropertiesItem);
        break;
    default:
        break;
    }
    const QStringList boxes = WaitForBoxes(viewer, frame, maxWidth);
    ASSERT_FALSE(boxes.isEmpty()) << "the box or dialog shows; the program said: " << viewer.readAll().toStdString();
    // Let the box take its input before the close comes.
    QThread::msleep(500);

    if (c.road == CloseRoad::kWindowManager) {
        session.Xdo({QStringLiteral("windowfocus"), QStringLiteral("--sync"), frame});
        session.Xdo({QStringLiteral("key"), QStringLiteral("alt+F4")});
    } else {
        const QRect window = WindowGeometry(frame);
        const QPoint closeBox(window.right() - kivframe::BorderWidth() - 36, window.top() + 8);
        session.Xdo({QStringLiteral("mousemove"), QString::number(closeBox.x()), QString::number(closeBox.y()),
                     QStringLiteral("click"), QStringLiteral("1")});
    }
    const bool finished = viewer.waitForFinished(30000);
    const QString said = QString::fromUtf8(viewer.readAll());
    ASSERT_TRUE(finished) << "the program ends; it said: " << said.toStdString();
    EXPECT_EQ(viewer.exitStatus(), QProcess::NormalExit) << said.toStdString();
    EXPECT_EQ(viewer.exitCode(), 0) << said.toStdString();
    EXPECT_FALSE(said.contains(QStringLiteral("ERROR: AddressSanitizer"))) << said.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, ViewerClosesUnderAModalRun,
    ::testing::Values(
        ModalCloseCase{"MessageBoxByTheWindowManager", Opener::kMissingFileMessage, CloseRoad::kWindowManager},
        ModalCloseCase{"MessageBoxByTheCloseBox", Opener::kMissingFileMessage, CloseRoad::kCloseBox},
        ModalCloseCase{"StartOpenDialogByTheWindowManager", Opener::kStartOpenDialog, CloseRoad::kWindowManager},
        ModalCloseCase{"StartOpenDialogByTheCloseBox", Opener::kStartOpenDialog, CloseRoad::kCloseBox},
        ModalCloseCase{"OpenDialogByTheWindowManager", Opener::kOpenButton, CloseRoad::kWindowManager},
        ModalCloseCase{"OpenDialogByTheCloseBox", Opener::kOpenButton, CloseRoad::kCloseBox},
        ModalCloseCase{"SnapshotDialogByTheWindowManager", Opener::kSnapshotButton, CloseRoad::kWindowManager},
        ModalCloseCase{"SnapshotDialogByTheCloseBox", Opener::kSnapshotButton, CloseRoad::kCloseBox},
        ModalCloseCase{"AuthenticityVerdictByTheWindowManager", Opener::kAuthenticityVerdict,
                       CloseRoad::kWindowManager},
        ModalCloseCase{"AuthenticityVerdictByTheCloseBox", Opener::kAuthenticityVerdict, CloseRoad::kCloseBox},
        ModalCloseCase{"TrackPropertiesByTheWindowManager", Opener::kTrackProperties, CloseRoad::kWindowManager},
        ModalCloseCase{"TrackPropertiesByTheCloseBox", Opener::kTrackProperties, CloseRoad::kCloseBox}),
    [](const ::testing::TestParamInfo<ModalCloseCase>& param) { return std::string(param.param.name); });

} // namespace
