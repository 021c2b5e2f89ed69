// The program on a real X server (Xvfb), driven with xdotool: an export of three seconds plays to
// its last picture and stops there, and played in reverse it stops on its first picture; after
// either, the step buttons of the play control take the mouse again. The pictures on the screen
// are compared with ffmpeg's decode of those frames. Skips when Xvfb, openbox, xdotool or ffmpeg
// is missing or the server does not start.
#include <gtest/gtest.h>

#include <functional>

#include "testsupport/viewersession.h"

namespace {

constexpr int kSeconds = 3;
constexpr int kFrames = 25 * kSeconds;
// The mean difference per channel that the tile's scaled picture may have from ffmpeg's decode
// scaled to the same size: both scale with their own filters, and the screen is 24-bit.
constexpr double kTolerance = 12.0;

// Places in the frame's client area (the frame not maximised) of the play control's buttons:
// the Play disc, the Play reverse sector left of it, and the two step buttons below.
QPoint PlayReverse(const QRect& client)
{
    return QPoint(58, client.height() - 241);
}
QPoint StepReverse(const QRect& client)
{
    return QPoint(108, client.height() - 172);
}
QPoint StepForward(const QRect& client)
{
    return QPoint(147, client.height() - 172);
}

class PlayEnds : public vt::testing::ViewerSuite {
protected:
    static void SetUpTestSuite()
    {
        ViewerSuite::SetUpTestSuite();
        const QString clip = Archives().Path(QStringLiteral("short.mp4"));
        s_error = vt::testing::MakeMovingMarkedClip(clip, 352, 288, kSeconds);
        if (!s_error.isEmpty())
            return;
        if (!GenerateFromClip(clip, QStringLiteral("short.qzt")))
            s_error = QStringLiteral("qztgen failed");
        else
            s_error = Register(QStringLiteral(QUENDAR_LIBRARY), QStringLiteral("Quendar"));
    }

    static QImage Decoded(int n, QSize size)
    {
        return vt::testing::DecodedPicture(Archives().Path(QStringLiteral("short.mp4")), n, size);
    }
    // The frame's client area on the screen.
    QRect ClientArea(QProcess& viewer) { return ClientOf(LargestWindow(viewer)); }
    // The picture on the screen once the condition holds for it; the last one grabbed.
    QImage PictureUntil(const QRect& at, const std::function<bool(const QImage&)>& ok, int ms = 60000)
    {
        return GrabUntil([&](const QImage& screen) { return ok(screen.copy(at)); }, ms).copy(at);
    }
    // The picture once it stands (two screenshots alike) and looks like the frame.
    QImage StandingAt(const QRect& at, int frame)
    {
        const QImage expected = Decoded(frame, at.size());
        QImage before;
        return PictureUntil(at, [&](const QImage& p) {
            const bool standing = p == before;
            before = p;
            return standing && vt::testing::MeanDifference(p, expected) <= kTolerance;
        });
    }
    bool Looks(const QImage& picture, int frame, const QRect& at)
    {
        return vt::testing::MeanDifference(picture, Decoded(frame, at.size())) <= kTolerance;
    }
    // Holds a step button until the picture is no longer the given one, then lets it go; false
    // when the picture stays (the button takes no press).
    bool StepAway(const QRect& client, QPoint button, const QRect& at, const QImage& from)
    {
        const QPoint s = client.topLeft() + button;
        session.Xdo({QStringLiteral("mousemove"), QString::number(s.x()), QString::number(s.y()),
                     QStringLiteral("mousedown"), QStringLiteral("1")});
        const QImage now = PictureUntil(
            at, [&](const QImage& p) { return p != from; }, 20000);
        session.Xdo({QStringLiteral("mouseup"), QStringLiteral("1")});
        MoveAway();
        return now != from;
    }
};

TEST_F(PlayEnds, PlayStopsOnTheLastAndTheFirstPictureAndTheStepsTakeTheMouseAgain)
{
    QProcess& viewer = session.Launch(QStringLiteral(VANTREL_PROGRAM), {Archives().Path(QStringLiteral("short.qzt"))});
    const QRect at = WaitForPicture(viewer);
    ASSERT_FALSE(at.isEmpty()) << "no picture; the program said: " << viewer.readAll().toStdString();
    const QRect client = ClientArea(viewer);

    // Opened, the export plays forward to its last picture and stops there.
    const QImage last = StandingAt(at, kFrames - 1);
    ASSERT_TRUE(Looks(last, kFrames - 1, at)) << "the last picture is not shown";
    EXPECT_TRUE(StepAway(client, StepReverse(client), at, last)) << "Step reverse takes no press at the end";

    ClickAt(client, PlayReverse(client));
    const QImage first = StandingAt(at, 0);
    ASSERT_TRUE(Looks(first, 0, at)) << "the first picture is not shown";
    EXPECT_TRUE(StepAway(client, StepForward(client), at, first)) << "Step forward takes no press at the start";
}

} // namespace
