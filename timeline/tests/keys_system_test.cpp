// The timeline's keys as a user meets them in the program on a real X server (Xvfb): the
// timeline shown by the browser bar's button, a click on the track's row, then keys typed through
// xdotool: PageUp zooms in (the recorded span grows wider), Home puts the playback marker at the
// recording's first moment, Space pauses (the marker stands still) and plays on, and End puts the
// marker at the recording's last moment. Skips when Xvfb, openbox, xdotool or ffmpeg is missing
// or the server does not start.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QThread>

#include <cstdlib>
#include <functional>
#include <vector>

#include "qztgen.h"
#include "testsupport/generatedarchives.h"
#include "testsupport/plugins.h"
#include "testsupport/xsession.h"
#include "ui/toolkit/frameskin.h"

namespace {

using vt::testing::XSession;

// The browser bar's timeline button in the frame's client area; the main window's place there;
// the timeline's height at the main window's bottom, the top of its rows and their height; the
// information column's width; the playback marker's and a recorded span's colours.
constexpr QPoint kTimelineButton(545, 19);
constexpr int kTimelineHeight = 164, kRowsTop = 55, kRowHeight = 21, kLabels = 84;
constexpr QRgb kMarker = 0xFF008CFF, kRecorded = 0xFF8B9DB3;

bool Near(QRgb a, QRgb b, int tolerance)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

class TimelineKeysSystem : public vt::testing::ArchiveSuite<> {
protected:
    static void SetUpTestSuite()
    {
        ArchiveSuite::SetUpTestSuite();
        const QString clip = Archives().Path(QStringLiteral("moving.mp4"));
        s_error = vt::testing::MakeMovingMarkedClip(clip, 352, 288, 40);
        if (!s_error.isEmpty())
            return;
        qztgen::Options o = Archives().Options(QStringLiteral("moving.qzt"));
        o.input = clip.toStdString();
        o.baseFlags = 0x1;
        if (!Archives().Generate(o))
            s_error = QStringLiteral("qztgen failed");
        // The program reads the registry of the tests' state folder, which it inherits.
        else if (FAILED(vt::testing::RegisterServer(QStringLiteral(QUENDAR_LIBRARY))))
            s_error = QStringLiteral("Quendar cannot be registered");
        else if (FAILED(vt::testing::RegisterServer(QStringLiteral(BRANWEL_LIBRARY))))
            s_error = QStringLiteral("Branwel cannot be registered");
    }
    void SetUp() override
    {
        ASSERT_TRUE(s_error.isEmpty()) << s_error.toStdString();
        if (const QString why = session.Start(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
    }

    // The program's largest visible window, once the marked picture plays in it.
    QString WaitForPlayingFrame(QProcess& viewer)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 60000 && viewer.state() != QProcess::NotRunning) {
            if (vt::testing::FindMarked(session.Grab()).width() >= 100) {
                QString best;
                int area = 0;
                for (const QString& id : session
                                             .Xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                   QStringLiteral("--pid"), QString::number(viewer.processId())})
                                             .split(u'\n', Qt::SkipEmptyParts)) {
                    const QSize s = session.WindowGeometry(id).size();
                    if (s.width() * s.height() > area) {
                        area = s.width() * s.height();
                        best = id;
                    }
                }
                return best;
            }
            QThread::msleep(200);
        }
        return {};
    }
    // The frame's client area on the screen: the window less the skin's border and caption.
    QRect ClientArea(const QString& frame)
    {
        const QRect window = session.WindowGeometry(frame);
        const int b = kivframe::BorderWidth(), caption = kivframe::CaptionHeight();
        return window.adjusted(b, b + caption, -b, -b);
    }
    // A click at a point of the screen; the pointer then leaves the window, so that no tooltip
    // or hover picture stays on the screen.
    void ClickAt(QPoint s)
    {
        session.Xdo({QStringLiteral("mousemove"), QString::number(s.x()), QString::number(s.y()),
                     QStringLiteral("click"), QStringLiteral("1"), QStringLiteral("mousemove"),
                     QString::number(XSession::kWidth - 1), QString::number(XSession::kHeight - 1)});
    }
    void Key(const QString& key) { session.Xdo({QStringLiteral("key"), key}); }
    // Screenshots until the condition holds for one; the last one taken.
    QImage GrabUntil(const std::function<bool(const QImage&)>& ok, int ms = 10000)
    {
        QElapsedTimer t;
        t.start();
        QImage screen;
        do {
            screen = session.Grab();
            if (ok(screen))
                break;
            QThread::msleep(200);
        } while (t.elapsed() < ms);
        return screen;
    }
    // The columns of the row's line where the pixel is near the colour.
    std::vector<int> Columns(const QImage& screen, QRgb colour) const
    {
        std::vector<int> columns;
        for (int x = m_left; x < m_right; ++x)
            if (Near(screen.pixel(x, m_row), colour, 8))
                columns.push_back(x);
        return columns;
    }

    static QString s_error;
    XSession session;
    int m_row = 0, m_left = 0, m_right = 0;
};

QString TimelineKeysSystem::s_error;

TEST_F(TimelineKeysSystem, AfterAClickOnTheRowPageUpHomeSpaceAndEndDriveTheTimeline)
{
    QProcess& viewer = session.Launch(QStringLiteral(VANTREL_PROGRAM), {Archives().Path("moving.qzt")});
    const QString frame = WaitForPlayingFrame(viewer);
    ASSERT_FALSE(frame.isEmpty()) << "no picture; the program said: " << viewer.readAll().toStdString();
    const QRect client = ClientArea(frame);
    // The main window: right of the left column, below the browser bar, above the slider panel.
    const QRect main =
        QRect(QPoint(177, 38), QPoint(client.width() - 1, client.height() - 41)).translated(client.topLeft());
    const int top = main.bottom() + 1 - kTimelineHeight;
    m_row = top + kRowsTop + kRowHeight / 2;
    m_left = main.left() + kLabels;
    m_right = main.right();

    ClickAt(client.topLeft() + kTimelineButton);
    const QImage shown = GrabUntil([&](const QImage& screen) {
        return !Columns(screen, kMarker).empty() && Columns(screen, kRecorded).size() > 10;
    });
    const std::vector<int> recorded = Columns(shown, kRecorded);
    ASSERT_GT(recorded.size(), 10u) << "the track's recording on its row";

    // The click on the row, inside the recording, sets the playback time there and leaves the
    // keys to the timeline.
    ClickAt(QPoint((recorded.front() + recorded.back()) / 2, m_row));
    QThread::msleep(500);
    Key(QStringLiteral("Prior"));
    Key(QStringLiteral("Prior"));
    const QImage zoomed =
        GrabUntil([&](const QImage& screen) { return Columns(screen, kRecorded).size() > 3 * recorded.size(); });
    const std::vector<int> wider = Columns(zoomed, kRecorded);
    ASSERT_GT(wider.size(), 3 * recorded.size()) << "PageUp twice zooms in: the 40 s span grows wider";

    Key(QStringLiteral("Home"));
    std::vector<int> marker, span;
    GrabUntil([&](const QImage& screen) {
        marker = Columns(screen, kMarker);
        span = Columns(screen, kRecorded);
        return !marker.empty() && !span.empty() && std::abs(marker.front() - span.front()) <= 3;
    });
    ASSERT_FALSE(marker.empty());
    ASSERT_FALSE(span.empty());
    EXPECT_LE(std::abs(marker.front() - span.front()), 3) << "Home: the marker at the recording's first moment";

    // Playing on, the marker moves; Space pauses it where it is.
    Key(QStringLiteral("space"));
    QThread::msleep(1000);
    const std::vector<int> paused = Columns(session.Grab(), kMarker);
    QThread::msleep(2500);
    const std::vector<int> later = Columns(session.Grab(), kMarker);
    ASSERT_FALSE(paused.empty());
    ASSERT_FALSE(later.empty());
    EXPECT_EQ(later.front(), paused.front()) << "Space: the player pauses";
    Key(QStringLiteral("space"));
    const QImage moving = GrabUntil([&](const QImage& screen) {
        const std::vector<int> now = Columns(screen, kMarker);
        return !now.empty() && now.front() > paused.front() + 3;
    });
    const std::vector<int> resumed = Columns(moving, kMarker);
    ASSERT_FALSE(resumed.empty());
    EXPECT_GT(resumed.front(), paused.front() + 3) << "Space again: it plays on";

    Key(QStringLiteral("End"));
    GrabUntil([&](const QImage& screen) {
        marker = Columns(screen, kMarker);
        span = Columns(screen, kRecorded);
        return !marker.empty() && !span.empty() && std::abs(marker.front() - span.back()) <= 3;
    });
    ASSERT_FALSE(marker.empty());
    ASSERT_FALSE(span.empty());
    EXPECT_LE(std::abs(marker.front() - span.back()), 3) << "End: the marker at the recording's last moment";
}

} // namespace
