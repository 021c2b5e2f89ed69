// The timeline's keys as a user meets them in the program on a real X server (Xvfb): the
// timeline shown by the browser bar's button, a click on the track's row, then keys typed through
// xdotool: PageUp zooms in (the recorded span grows wider), Home puts the playback marker at the
// recording's first moment, Space pauses (the marker stands still) and plays on, and End puts the
// marker at the recording's last moment. Skips when Xvfb, openbox, xdotool or ffmpeg is missing
// or the server does not start.
#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QThread>

#include <cstdlib>
#include <functional>
#include <vector>

#include "testsupport/viewersession.h"

namespace {

// The browser bar's timeline button in the frame's client area; the main window's place there;
// the timeline's height at the main window's bottom, the top of its rows and their height; the
// information column's width; the playback marker's and a recorded span's colours.
constexpr QPoint kTimelineButton(545, 19);
constexpr int kTimelineHeight = 164, kRowsTop = 55, kRowHeight = 21, kLabels = 84;
constexpr QRgb kMarker = 0xFF008CFF, kRecorded = 0xFF8B9DB3;

class TimelineKeysSystem : public vt::testing::ViewerSuite {
protected:
    static void SetUpTestSuite()
    {
        ViewerSuite::SetUpTestSuite();
        const QString clip = Archives().Path(QStringLiteral("moving.mp4"));
        s_error = vt::testing::MakeMovingMarkedClip(clip, 352, 288, 40);
        if (!s_error.isEmpty())
            return;
        if (!GenerateFromClip(clip, QStringLiteral("moving.qzt"))) {
            s_error = QStringLiteral("qztgen failed");
            return;
        }
        s_error = Register(QStringLiteral(QUENDAR_LIBRARY), QStringLiteral("Quendar"));
        if (s_error.isEmpty())
            s_error = Register(QStringLiteral(BRANWEL_LIBRARY), QStringLiteral("Branwel"));
    }

    // The program's largest visible window, once the marked picture plays in it.
    QString WaitForPlayingFrame(QProcess& viewer)
    {
        return WaitForPicture(viewer).isEmpty() ? QString() : LargestWindow(viewer);
    }
    void Key(const QString& key) { session.Xdo({QStringLiteral("key"), key}); }
    // Ten seconds at most for each: the keys act at once.
    QImage GrabUntil(const std::function<bool(const QImage&)>& ok, int ms = 10000)
    {
        return ViewerSuite::GrabUntil(ok, ms);
    }
    // The columns of the row's line where the pixel is near the colour.
    std::vector<int> Columns(const QImage& screen, QRgb colour) const
    {
        return vt::testing::ColumnsOf(screen, m_row, m_left, m_right, colour);
    }

    int m_row = 0, m_left = 0, m_right = 0;
};

TEST_F(TimelineKeysSystem, AfterAClickOnTheRowPageUpHomeSpaceAndEndDriveTheTimeline)
{
    QProcess& viewer = session.Launch(QStringLiteral(VANTREL_PROGRAM), {Archives().Path("moving.qzt")});
    const QString frame = WaitForPlayingFrame(viewer);
    ASSERT_FALSE(frame.isEmpty()) << "no picture; the program said: " << viewer.readAll().toStdString();
    const QRect client = ClientOf(frame);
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
