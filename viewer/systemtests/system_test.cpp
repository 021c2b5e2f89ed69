// The program on a real X server (Xvfb), driven from outside the process as a user would: started
// with a generated export, its picture is found on a screenshot and compared with ffmpeg's
// decode of the same stream; F10 through xdotool takes the frame to full screen and back. They
// skip when Xvfb, openbox, xdotool or ffmpeg is missing or the server does not start.
//
// Dropping a file from outside is not tested: xdotool moves the pointer but is no drag source,
// and an XDND drop needs a source program that offers the file.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include "qztgen.h"
#include "testsupport/plugins.h"
#include "testsupport/xsession.h"

namespace {

using vt::testing::XSession;

// The mean difference per channel that the tile's scaled picture may have from ffmpeg's decode
// scaled to the same size: both scale with their own filters, and the screen is 24-bit.
constexpr double kTolerance = 12.0;

class ViewerSystem : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new QTemporaryDir;
        const QString clip = s_dir->filePath(QStringLiteral("clip.mp4"));
        s_error = vt::testing::MakeMarkedClip(clip, s_dir->filePath(QStringLiteral("still.png")), 352, 288, 20);
        if (!s_error.isEmpty())
            return;
        qztgen::Options o;
        o.input = clip.toStdString();
        o.output = s_dir->filePath(QStringLiteral("case1.qzt")).toStdString();
        o.baseFlags = 0x1;
        if (qztgen::Generate(o) != 0)
            s_error = QStringLiteral("qztgen failed");
        // The program reads the registry of the tests' state folder, which it inherits.
        else if (FAILED(vt::testing::RegisterServer(QStringLiteral(QUENDAR_LIBRARY))))
            s_error = QStringLiteral("Quendar cannot be registered");
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(s_error.isEmpty()) << s_error.toStdString();
        if (const QString why = session.Start(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
    }

    QProcess& StartViewer()
    {
        return session.Launch(QStringLiteral(VANTREL_PROGRAM), {s_dir->filePath(QStringLiteral("case1.qzt"))});
    }
    // Screenshots until the marked picture shows (at least min pixels wide); its rectangle.
    QRect WaitForPicture(QProcess& viewer, int minWidth = 100, int ms = 60000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms && viewer.state() != QProcess::NotRunning) {
            const QRect found = vt::testing::FindMarked(session.Grab());
            if (found.width() >= minWidth)
                return found;
            QThread::msleep(200);
        }
        return {};
    }
    // ffmpeg's first picture of the clip, scaled to the size.
    static QImage Decoded(QSize size)
    {
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-i"),
                      s_dir->filePath(QStringLiteral("clip.mp4")), QStringLiteral("-frames:v"), QStringLiteral("1"),
                      QStringLiteral("-vf"), QStringLiteral("scale=%1:%2").arg(size.width()).arg(size.height()),
                      QStringLiteral("-f"), QStringLiteral("image2pipe"), QStringLiteral("-vcodec"),
                      QStringLiteral("png"), QStringLiteral("-")});
        ffmpeg.waitForFinished(60000);
        return QImage::fromData(ffmpeg.readAllStandardOutput(), "PNG");
    }
    // The program's largest visible window.
    QString MainWindow(QProcess& viewer)
    {
        const QStringList ids = session
                                    .Xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                          QStringLiteral("--pid"), QString::number(viewer.processId())})
                                    .split(u'\n', Qt::SkipEmptyParts);
        QString best;
        int area = 0;
        for (const QString& id : ids) {
            const QSize s = WindowSize(id);
            if (s.width() * s.height() > area) {
                area = s.width() * s.height();
                best = id;
            }
        }
        return best;
    }
    QSize WindowSize(const QString& id)
    {
        QSize size;
        for (const QString& line :
             session.Xdo({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id}).split(u'\n')) {
            if (line.startsWith(u"WIDTH="))
                size.setWidth(line.mid(6).toInt());
            else if (line.startsWith(u"HEIGHT="))
                size.setHeight(line.mid(7).toInt());
        }
        return size;
    }
    // The program's frame once it is on the screen; empty when it never is.
    QString WaitForFrame(QProcess& viewer)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 30000 && viewer.state() != QProcess::NotRunning) {
            if (const QString frame = MainWindow(viewer); !frame.isEmpty())
                return frame;
            QThread::msleep(200);
        }
        return {};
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

    static QTemporaryDir* s_dir;
    static QString s_error;
    XSession session;
};

QTemporaryDir* ViewerSystem::s_dir = nullptr;
QString ViewerSystem::s_error;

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

TEST_F(ViewerSystem, F10TakesTheFrameToFullScreen)
{
    QProcess& viewer = StartViewer();
    const QString frame = WaitForFrame(viewer);
    ASSERT_FALSE(frame.isEmpty()) << "no window; the program said: " << viewer.readAll().toStdString();
    ASSERT_LT(WindowSize(frame).width(), XSession::kWidth);
    PressF10(frame);
    EXPECT_TRUE(WaitForSize(frame, [](QSize s) { return s == QSize(XSession::kWidth, XSession::kHeight); }))
        << WindowSize(frame).width() << "x" << WindowSize(frame).height();
}

TEST_F(ViewerSystem, ASecondF10LeavesFullScreen)
{
    QProcess& viewer = StartViewer();
    const QString frame = WaitForFrame(viewer);
    ASSERT_FALSE(frame.isEmpty());
    const QSize normal = WindowSize(frame);
    PressF10(frame);
    ASSERT_TRUE(WaitForSize(frame, [](QSize s) { return s == QSize(XSession::kWidth, XSession::kHeight); }));
    PressF10(frame);
    EXPECT_TRUE(WaitForSize(frame, [&](QSize s) { return s == normal; }))
        << WindowSize(frame).width() << "x" << WindowSize(frame).height();
}

} // namespace
