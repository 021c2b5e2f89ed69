// The program on a real X server (Xvfb), driven with xdotool: an export of three seconds plays to
// its last picture and stops there, and played in reverse it stops on its first picture; after
// either, the step buttons of the play control take the mouse again. The pictures on the screen
// are compared with ffmpeg's decode of those frames. Skips when Xvfb, openbox, xdotool or ffmpeg
// is missing or the server does not start.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <functional>

#include "qztgen.h"
#include "testsupport/generatedarchives.h"
#include "testsupport/plugins.h"
#include "testsupport/xsession.h"
#include "ui/toolkit/frameskin.h"

namespace {

using vt::testing::XSession;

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

class PlayEnds : public vt::testing::ArchiveSuite<> {
protected:
    static void SetUpTestSuite()
    {
        ArchiveSuite::SetUpTestSuite();
        const QString clip = Archives().Path(QStringLiteral("short.mp4"));
        s_error = vt::testing::MakeMovingMarkedClip(clip, 352, 288, kSeconds);
        if (!s_error.isEmpty())
            return;
        qztgen::Options o = Archives().Options(QStringLiteral("short.qzt"));
        o.input = clip.toStdString();
        o.baseFlags = 0x1;
        if (!Archives().Generate(o))
            s_error = QStringLiteral("qztgen failed");
        // The program reads the registry of the tests' state folder, which it inherits.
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

    // ffmpeg's picture n of the clip, scaled to the size.
    static QImage Decoded(int n, QSize size)
    {
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-i"),
                      Archives().Path(QStringLiteral("short.mp4")), QStringLiteral("-vf"),
                      QStringLiteral("select=eq(n\\,%1),scale=%2:%3").arg(n).arg(size.width()).arg(size.height()),
                      QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-f"),
                      QStringLiteral("image2pipe"), QStringLiteral("-vcodec"), QStringLiteral("png"),
                      QStringLiteral("-")});
        ffmpeg.waitForFinished(60000);
        return QImage::fromData(ffmpeg.readAllStandardOutput(), "PNG");
    }
    QRect WindowGeometry(const QString& id) { return session.WindowGeometry(id); }
    // The frame's client area on the screen: the program's largest window less the skin's border
    // and caption.
    QRect ClientArea(QProcess& viewer)
    {
        QRect best;
        for (const QString& id : session
                                     .Xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                           QStringLiteral("--pid"), QString::number(viewer.processId())})
                                     .split(u'\n', Qt::SkipEmptyParts)) {
            const QRect g = WindowGeometry(id);
            if (g.width() * g.height() > best.width() * best.height())
                best = g;
        }
        const int b = kivframe::BorderWidth(), caption = kivframe::CaptionHeight();
        return best.adjusted(b, b + caption, -b, -b);
    }
    // Screenshots until the marked picture shows (at least 100 pixels wide); its rectangle.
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
    // The picture on the screen once the condition holds for it; the last one grabbed.
    QImage PictureUntil(const QRect& at, const std::function<bool(const QImage&)>& ok, int ms = 60000)
    {
        QElapsedTimer t;
        t.start();
        QImage picture;
        do {
            picture = session.Grab().copy(at);
            if (ok(picture))
                break;
            QThread::msleep(200);
        } while (t.elapsed() < ms);
        return picture;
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
    void MoveAway()
    {
        session.Xdo({QStringLiteral("mousemove"), QString::number(XSession::kWidth - 1),
                     QString::number(XSession::kHeight - 1)});
    }
    void Click(const QRect& client, QPoint p)
    {
        const QPoint s = client.topLeft() + p;
        session.Xdo({QStringLiteral("mousemove"), QString::number(s.x()), QString::number(s.y()),
                     QStringLiteral("click"), QStringLiteral("1")});
        MoveAway();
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

    static QString s_error;
    XSession session;
};

QString PlayEnds::s_error;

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

    Click(client, PlayReverse(client));
    const QImage first = StandingAt(at, 0);
    ASSERT_TRUE(Looks(first, 0, at)) << "the first picture is not shown";
    EXPECT_TRUE(StepAway(client, StepForward(client), at, first)) << "Step forward takes no press at the start";
}

} // namespace
