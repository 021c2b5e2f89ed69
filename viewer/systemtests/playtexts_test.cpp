// The program on a real X server (Xvfb), driven with xdotool: an export taken from a clip with
// B-frames, with a text record before every GOV, plays past the texts to its last picture, and
// played in reverse from there back to its first. The replay streams parse ten seconds ahead of
// the time playback started from; past it a text record used to end the track, and the picture
// stood still while the play control still showed the rate. The pictures on the screen are
// compared with ffmpeg's decode of those frames. Skips when Xvfb, openbox, xdotool or ffmpeg is
// missing or the server does not start.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include "testsupport/viewersession.h"

namespace {

// GOVs of eight pictures at 25 a second: the engine reads eight items at a time, so a text
// record is read with nothing queued at every GOV, the first past ten seconds at 10.56 s.
constexpr int kSeconds = 13;
constexpr int kFrames = 25 * kSeconds;
constexpr double kTolerance = 12.0; // as the other system tests: both sides scale on their own

class PlayTexts : public vt::testing::ViewerSuite {
protected:
    static void SetUpTestSuite()
    {
        ViewerSuite::SetUpTestSuite();
        const QString clip = Archives().Path(QStringLiteral("texts.mp4"));
        s_error = vt::testing::RunTool(QStringLiteral("ffmpeg"), {QStringLiteral("-loglevel"),
                                                                  QStringLiteral("error"),
                                                                  QStringLiteral("-y"),
                                                                  QStringLiteral("-f"),
                                                                  QStringLiteral("lavfi"),
                                                                  QStringLiteral("-i"),
                                                                  vt::testing::MarkedPattern(352, 288, 8),
                                                                  QStringLiteral("-t"),
                                                                  QString::number(kSeconds),
                                                                  QStringLiteral("-c:v"),
                                                                  QStringLiteral("libx264"),
                                                                  QStringLiteral("-preset"),
                                                                  QStringLiteral("veryfast"),
                                                                  QStringLiteral("-bf"),
                                                                  QStringLiteral("2"),
                                                                  QStringLiteral("-g"),
                                                                  QStringLiteral("8"),
                                                                  QStringLiteral("-keyint_min"),
                                                                  QStringLiteral("8"),
                                                                  QStringLiteral("-sc_threshold"),
                                                                  QStringLiteral("0"),
                                                                  QStringLiteral("-pix_fmt"),
                                                                  QStringLiteral("yuv420p"),
                                                                  clip});
        if (!s_error.isEmpty())
            return;
        if (!GenerateFromClip(clip, QStringLiteral("texts.qzt"), [](qztgen::Options& o) { o.textEvery = 1; }))
            s_error = QStringLiteral("qztgen failed");
        else
            s_error = Register(QStringLiteral(QUENDAR_LIBRARY), QStringLiteral("Quendar"));
    }
    static QImage Decoded(int n, QSize size)
    {
        return vt::testing::DecodedPicture(Archives().Path(QStringLiteral("texts.mp4")), n, size);
    }
    QRect ClientArea(QProcess& viewer) { return ClientOf(LargestWindow(viewer)); }
    // Waits (up to the clip's length and a margin) until the picture stands on the frame; true
    // when it does. The picture standing anywhere else first is the fault looked for.
    bool StandsOn(const QRect& at, int frame, int* stoodElsewhere)
    {
        const QImage expected = Decoded(frame, at.size());
        QElapsedTimer t;
        t.start();
        QImage before;
        int still = 0;
        while (t.elapsed() < (kSeconds + 30) * 1000) {
            const QImage now = session.Grab().copy(at);
            still = now == before ? still + 1 : 0;
            before = now;
            if (still >= 1 && vt::testing::MeanDifference(now, expected) <= kTolerance)
                return true;
            // Four seconds without a change, on another picture: playback stands still.
            if (still >= 20) {
                *stoodElsewhere = static_cast<int>(t.elapsed() / 1000);
                return false;
            }
            QThread::msleep(200);
        }
        return false;
    }
};

TEST_F(PlayTexts, PlaysPastTheTextsToTheLastPictureAndBackToTheFirst)
{
    QProcess& viewer = session.Launch(QStringLiteral(VANTREL_PROGRAM), {Archives().Path(QStringLiteral("texts.qzt"))});
    const QRect at = WaitForPicture(viewer);
    ASSERT_FALSE(at.isEmpty()) << "no picture; the program said: " << viewer.readAll().toStdString();
    const QRect client = ClientArea(viewer);

    int stood = -1;
    EXPECT_TRUE(StandsOn(at, kFrames - 1, &stood))
        << "the picture stood still after " << stood << " s, short of the end";
    // The Play reverse sector, left of the Play disc (the frame not maximised).
    ClickAt(client, QPoint(58, client.height() - 241));
    stood = -1;
    EXPECT_TRUE(StandsOn(at, 0, &stood)) << "in reverse the picture stood still after " << stood
                                         << " s, short of the start";
}

} // namespace
