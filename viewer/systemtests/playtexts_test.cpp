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

#include <functional>

#include "qztgen.h"
#include "testsupport/generatedarchives.h"
#include "testsupport/plugins.h"
#include "testsupport/xsession.h"
#include "ui/toolkit/frameskin.h"

namespace {

using vt::testing::XSession;

// GOVs of eight pictures at 25 a second: the engine reads eight items at a time, so a text
// record is read with nothing queued at every GOV, the first past ten seconds at 10.56 s.
constexpr int kSeconds = 13;
constexpr int kFrames = 25 * kSeconds;
constexpr double kTolerance = 12.0; // as the other system tests: both sides scale on their own

class PlayTexts : public vt::testing::ArchiveSuite<> {
protected:
    static void SetUpTestSuite()
    {
        ArchiveSuite::SetUpTestSuite();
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
        qztgen::Options o = Archives().Options(QStringLiteral("texts.qzt"));
        o.input = clip.toStdString();
        o.baseFlags = 0x1;
        o.textEvery = 1;
        if (!Archives().Generate(o))
            s_error = QStringLiteral("qztgen failed");
        else if (FAILED(vt::testing::RegisterServer(QStringLiteral(QUENDAR_LIBRARY))))
            s_error = QStringLiteral("Quendar cannot be registered");
    }
    static void TearDownTestSuite() { ArchiveSuite::TearDownTestSuite(); }
    void SetUp() override
    {
        ASSERT_TRUE(s_error.isEmpty()) << s_error.toStdString();
        if (const QString why = session.Start(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
    }

    static QImage Decoded(int n, QSize size)
    {
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-i"),
                      Archives().Path(QStringLiteral("texts.mp4")), QStringLiteral("-vf"),
                      QStringLiteral("select=eq(n\\,%1),scale=%2:%3").arg(n).arg(size.width()).arg(size.height()),
                      QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-f"),
                      QStringLiteral("image2pipe"), QStringLiteral("-vcodec"), QStringLiteral("png"),
                      QStringLiteral("-")});
        ffmpeg.waitForFinished(60000);
        return QImage::fromData(ffmpeg.readAllStandardOutput(), "PNG");
    }
    QRect ClientArea(QProcess& viewer)
    {
        QRect best;
        for (const QString& id : session
                                     .Xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                           QStringLiteral("--pid"), QString::number(viewer.processId())})
                                     .split(u'\n', Qt::SkipEmptyParts)) {
            const QRect g = session.WindowGeometry(id);
            if (g.width() * g.height() > best.width() * best.height())
                best = g;
        }
        const int b = kivframe::BorderWidth(), caption = kivframe::CaptionHeight();
        return best.adjusted(b, b + caption, -b, -b);
    }
    QRect WaitForPicture(QProcess& viewer)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 60000 && viewer.state() != QProcess::NotRunning) {
            const QRect found = vt::testing::FindMarked(session.Grab());
            if (found.width() >= 100)
                return found;
            QThread::msleep(200);
        }
        return {};
    }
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
    void Click(const QRect& client, QPoint p)
    {
        const QPoint s = client.topLeft() + p;
        session.Xdo({QStringLiteral("mousemove"), QString::number(s.x()), QString::number(s.y()),
                     QStringLiteral("click"), QStringLiteral("1")});
        session.Xdo({QStringLiteral("mousemove"), QString::number(XSession::kWidth - 1),
                     QString::number(XSession::kHeight - 1)});
    }

    static QString s_error;
    XSession session;
};

QString PlayTexts::s_error;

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
    Click(client, QPoint(58, client.height() - 241));
    stood = -1;
    EXPECT_TRUE(StandsOn(at, 0, &stood)) << "in reverse the picture stood still after " << stood
                                         << " s, short of the start";
}

} // namespace
