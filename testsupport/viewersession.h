// A suite of system tests that start the program on a real X server (Xvfb): its archives are
// generated once and the plug-ins registered for the suite, each case gets a session of its own
// (skipped when no server starts), and the cases share the ways of finding the program on the
// screen: its windows and their client areas inside the skin, the marked picture and colours on
// a screenshot, screenshots until a condition holds, clicks that leave no hover behind, and
// ffmpeg's decode of a clip's picture to compare with. A test that uses it links
// qztgen_core and vantrel_toolkit and registers its plug-ins by their library macros.
#pragma once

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

namespace vt::testing {

// ffmpeg's picture n of the clip, scaled to the size; a null image when ffmpeg gives none.
inline QImage DecodedPicture(const QString& clip, int n, QSize size)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-i"), clip,
                  QStringLiteral("-vf"),
                  QStringLiteral("select=eq(n\\,%1),scale=%2:%3").arg(n).arg(size.width()).arg(size.height()),
                  QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-f"), QStringLiteral("image2pipe"),
                  QStringLiteral("-vcodec"), QStringLiteral("png"), QStringLiteral("-")});
    ffmpeg.waitForFinished(60000);
    return QImage::fromData(ffmpeg.readAllStandardOutput(), "PNG");
}

// Each channel of the two colours within the tolerance.
inline bool Near(QRgb a, QRgb b, int tolerance)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// The columns from left up to right of the screen's line y where the pixel is within 8 of the
// colour in each channel.
inline std::vector<int> ColumnsOf(const QImage& screen, int y, int left, int right, QRgb colour)
{
    std::vector<int> columns;
    for (int x = left; x < right; ++x)
        if (Near(screen.pixel(x, y), colour, 8))
            columns.push_back(x);
    return columns;
}

class ViewerSuite : public ArchiveSuite<> {
public:
    // Every suite of a program shares the error text: each starts it afresh.
    static void SetUpTestSuite()
    {
        ArchiveSuite::SetUpTestSuite();
        s_error.clear();
    }
    static void TearDownTestSuite() { ArchiveSuite::TearDownTestSuite(); }

protected:
    void SetUp() override
    {
        ASSERT_TRUE(s_error.isEmpty()) << s_error.toStdString();
        if (const QString why = session.Start(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
    }

    // An archive of recorded video made from the clip, named so in the suite's folder; `more`
    // sets the generator's other options.
    static bool GenerateFromClip(const QString& clip, const QString& name,
                                 const std::function<void(qztgen::Options&)>& more = {})
    {
        qztgen::Options o = Archives().Options(name);
        o.input = clip.toStdString();
        o.baseFlags = 0x1;
        if (more)
            more(o);
        return Archives().Generate(o);
    }
    // Registers the plug-in library in the registry of the tests' state folder, which the
    // program inherits; an empty text, or why not.
    static QString Register(const QString& library, const QString& name)
    {
        return FAILED(RegisterServer(library)) ? name + QStringLiteral(" cannot be registered") : QString();
    }

    // Screenshots until the condition holds for one; the last one taken.
    QImage GrabUntil(const std::function<bool(const QImage&)>& ok, int ms = 20000)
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
    // Screenshots until the marked picture shows (at least minWidth pixels wide) while the
    // program runs; its rectangle, or an empty one.
    QRect WaitForPicture(const QProcess& viewer, int minWidth = 100, int ms = 60000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms && viewer.state() != QProcess::NotRunning) {
            const QRect found = FindMarked(session.Grab());
            if (found.width() >= minWidth)
                return found;
            QThread::msleep(200);
        }
        return {};
    }
    // The program's largest visible window; empty when it shows none.
    QString LargestWindow(const QProcess& viewer)
    {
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
    // A skinned window's client area on the screen: the window less the skin's border and caption.
    QRect ClientOf(const QString& window)
    {
        const int b = kivframe::BorderWidth(), caption = kivframe::CaptionHeight();
        return session.WindowGeometry(window).adjusted(b, b + caption, -b, -b);
    }
    // The pointer to the screen's far corner, where it is over no window of the program.
    void MoveAway()
    {
        session.Xdo({QStringLiteral("mousemove"), QString::number(XSession::kWidth - 1),
                     QString::number(XSession::kHeight - 1)});
    }
    // A click at a point of the screen; the pointer then leaves the window, so that no tooltip
    // or hover picture stays on the screen.
    void ClickAt(QPoint s)
    {
        session.Xdo({QStringLiteral("mousemove"), QString::number(s.x()), QString::number(s.y()),
                     QStringLiteral("click"), QStringLiteral("1"), QStringLiteral("mousemove"),
                     QString::number(XSession::kWidth - 1), QString::number(XSession::kHeight - 1)});
    }
    // The same at a point of a client area.
    void ClickAt(const QRect& client, QPoint p) { ClickAt(client.topLeft() + p); }

    // The screenshot, for a person to look at, as name.png in the folder VANTREL_SCREENSHOT_DIR
    // names; nothing when it names none.
    static void Keep(const QImage& screen, const QString& name)
    {
        if (const QString folder = qEnvironmentVariable("VANTREL_SCREENSHOT_DIR"); !folder.isEmpty())
            screen.save(folder + u'/' + name + QStringLiteral(".png"));
    }

    inline static QString s_error;
    XSession session;
};

} // namespace vt::testing
