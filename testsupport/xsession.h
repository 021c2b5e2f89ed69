// A real X server (Xvfb) for tests and benchmarks that drive a program from outside: its own
// display with a window manager (openbox), input through xdotool, screenshots through ffmpeg's x11grab, and a test clip
// whose picture is framed in magenta so that it can be found on the screen.
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <cstdlib>

#include "testsupport/xserver.h"

namespace vt::testing {

class XSession {
public:
    static constexpr int kWidth = 1280;
    static constexpr int kHeight = 800;

    ~XSession()
    {
        for (QProcess* p : m_programs)
            XServer::Stop(*p);
        qDeleteAll(m_programs);
        XServer::Stop(m_manager);
    }

    // An empty text when the server runs; otherwise why not (a missing tool or a failed start).
    QString Start()
    {
        if (QString why = m_server.Start(kWidth, kHeight, {QStringLiteral("ffmpeg"), QStringLiteral("openbox")});
            !why.isEmpty())
            return why;
        // A window manager, as on a desktop: maximising and full screen are its work.
        m_manager.setProcessEnvironment(Environment());
        m_manager.start(QStringLiteral("openbox"), {});
        if (!m_manager.waitForStarted(5000))
            return QStringLiteral("openbox does not start");
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 10000 &&
               Xdo({QStringLiteral("search"), QStringLiteral("--class"), QStringLiteral("openbox")}).isEmpty() &&
               m_manager.state() == QProcess::Running)
            QThread::msleep(100);
        return {};
    }

    QProcessEnvironment Environment() const { return m_server.Environment(); }

    // A program on the display, ended with the session; its environment is the session's
    // unless one (made from Environment()) is given, its working folder the given one or ours.
    QProcess& Launch(const QString& program, const QStringList& arguments,
                     const QProcessEnvironment& environment = QProcessEnvironment(),
                     const QString& workingDirectory = QString())
    {
        auto* p = new QProcess;
        p->setProcessEnvironment(environment.isEmpty() ? Environment() : environment);
        if (!workingDirectory.isEmpty())
            p->setWorkingDirectory(workingDirectory);
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->start(program, arguments);
        m_programs.push_back(p);
        return *p;
    }

    // xdotool with the arguments; its output, trimmed.
    QString Xdo(const QStringList& arguments, int ms = 10000) const { return m_server.Xdo(arguments, ms).trimmed(); }

    // Where the window lies on the screen, as xdotool tells it.
    QRect WindowGeometry(const QString& id) const
    {
        QRect g;
        for (const QString& line :
             Xdo({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id}).split(u'\n')) {
            const int value = line.section(u'=', 1).toInt();
            if (line.startsWith(u"X="))
                g.moveLeft(value);
            else if (line.startsWith(u"Y="))
                g.moveTop(value);
            else if (line.startsWith(u"WIDTH="))
                g.setWidth(value);
            else if (line.startsWith(u"HEIGHT="))
                g.setHeight(value);
        }
        return g;
    }

    // The screen as it is now; a null image when it cannot be read.
    QImage Grab() const
    {
        QProcess ffmpeg;
        ffmpeg.setProcessEnvironment(Environment());
        ffmpeg.start(
            QStringLiteral("ffmpeg"),
            {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("x11grab"),
             QStringLiteral("-video_size"), QStringLiteral("%1x%2").arg(kWidth).arg(kHeight), QStringLiteral("-i"),
             Display(), QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-f"),
             QStringLiteral("image2pipe"), QStringLiteral("-vcodec"), QStringLiteral("png"), QStringLiteral("-")});
        if (!ffmpeg.waitForFinished(20000) || ffmpeg.exitCode() != 0)
            return {};
        return QImage::fromData(ffmpeg.readAllStandardOutput(), "PNG").convertToFormat(QImage::Format_RGB32);
    }

    const QString& Display() const { return m_server.Display(); }

    // Ends the display under the programs on it, as when a desktop session goes.
    void StopServer() { m_server.Stop(); }

private:
    // Declared first, ended last: the programs and the window manager go before their display.
    XServer m_server;
    QProcess m_manager;
    std::vector<QProcess*> m_programs;
};

// The frame colour of the marked test clip.
inline constexpr QRgb kMarkColour = 0xFFFF00FF;

// Runs a tool to its end; an empty text when it exited with 0, else its error output.
inline QString RunTool(const QString& program, const QStringList& arguments, int ms = 300000)
{
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(ms) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QString::fromUtf8(p.readAllStandardError()) + QStringLiteral(" (%1 failed)").arg(program);
    return {};
}

// The generator's moving test picture inside a magenta frame of `frame` pixels, as an ffmpeg
// lavfi source.
inline QString MarkedPattern(int width, int height, int frame)
{
    return QStringLiteral("testsrc2=size=%1x%2:rate=25,pad=%3:%4:%5:%5:color=0xFF00FF")
        .arg(width - 2 * frame)
        .arg(height - 2 * frame)
        .arg(width)
        .arg(height)
        .arg(frame);
}

// An H.264 clip of the moving marked picture at 25 pictures a second, a key picture each second.
inline QString MakeMovingMarkedClip(const QString& mp4, int width, int height, int seconds, int frame = 8)
{
    return RunTool(QStringLiteral("ffmpeg"),
                   {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                    QStringLiteral("lavfi"), QStringLiteral("-i"), MarkedPattern(width, height, frame),
                    QStringLiteral("-t"), QString::number(seconds), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                    QStringLiteral("-preset"), QStringLiteral("veryfast"), QStringLiteral("-pix_fmt"),
                    QStringLiteral("yuv420p"), QStringLiteral("-g"), QStringLiteral("25"), mp4});
}

// An H.264 clip of one still picture (ffmpeg's test pattern inside a magenta frame of `frame`
// pixels) repeated at 25 pictures a second; the picture itself goes to `still` as PNG.
inline QString MakeMarkedClip(const QString& mp4, const QString& still, int width, int height, int seconds,
                              int frame = 8)
{
    const QString pattern = MarkedPattern(width, height, frame);
    if (QString e = RunTool(QStringLiteral("ffmpeg"),
                            {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
                             QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), pattern,
                             QStringLiteral("-frames:v"), QStringLiteral("1"), still});
        !e.isEmpty())
        return e;
    return RunTool(QStringLiteral("ffmpeg"),
                   {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-loop"),
                    QStringLiteral("1"), QStringLiteral("-framerate"), QStringLiteral("25"), QStringLiteral("-i"),
                    still, QStringLiteral("-t"), QString::number(seconds), QStringLiteral("-c:v"),
                    QStringLiteral("libx264"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                    QStringLiteral("-g"), QStringLiteral("25"), mp4});
}

// The bounding box of the pixels within tolerance of the marker colour, when at least minimum
// of them are found; an empty rectangle otherwise.
inline QRect FindMarked(const QImage& image, QRgb marker = kMarkColour, int tolerance = 60, int minimum = 200)
{
    int left = image.width(), top = image.height(), right = -1, bottom = -1, count = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = row[x];
            if (std::abs(qRed(p) - qRed(marker)) + std::abs(qGreen(p) - qGreen(marker)) +
                    std::abs(qBlue(p) - qBlue(marker)) >
                tolerance)
                continue;
            ++count;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    return count >= minimum ? QRect(QPoint(left, top), QPoint(right, bottom)) : QRect();
}

// The mean absolute difference per colour channel (0 to 255) of two pictures of one size.
inline double MeanDifference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.isNull())
        return 255;
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int j = 0; j < x.height(); ++j) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(j));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(j));
        for (int i = 0; i < x.width(); ++i)
            sum += std::abs(qRed(p[i]) - qRed(q[i])) + std::abs(qGreen(p[i]) - qGreen(q[i])) +
                   std::abs(qBlue(p[i]) - qBlue(q[i]));
    }
    return sum / (3.0 * x.width() * x.height());
}

} // namespace vt::testing
