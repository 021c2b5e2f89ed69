// The program `vantrel` on Xvfb, measured from outside in one run:
//   first picture: from starting `vantrel FILE.qzt` until its picture is on the screen (found on
//                  screenshots taken one after another), against `ffmpeg -i FILE.mp4 -frames:v 1
//                  -f null -` for the same stream; the median of a few runs each
//   playing:       the program's CPU time (user + system, from /proc) while it plays the 1080p25
//                  export at 1x for 10 s, against ffmpeg decoding the stream in real time (-re)
//                  and scaling it to the size the tile shows; the program's peak resident memory
// The export is made at start: a still 1080p picture framed in magenta (so that the screenshots
// find it) encoded by ffmpeg with libx264, wrapped into a .qzt by qztgen.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>

#include "bench/support/ratio.h"
#include "qztgen.h"
#include "testsupport/xsession.h"

namespace {

constexpr int kRuns = 3;
constexpr int kSeconds = 10;

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// User + system CPU seconds of a running process.
double ProcessCpu(qint64 pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            utime = std::stod(field);
        if (i == 15)
            stime = std::stod(field);
    }
    return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Seconds until the marked picture shows at least minWidth wide; its rectangle to shown; a
// negative time when it never does.
double TimeToPicture(vt::testing::XSession& session, QProcess& viewer, QElapsedTimer& since, QRect* shown, int* grabs)
{
    while (since.elapsed() < 60000 && viewer.state() != QProcess::NotRunning) {
        const QImage screen = session.Grab();
        const qint64 at = since.elapsed();
        ++*grabs;
        const QRect found = vt::testing::FindMarked(screen);
        if (found.width() >= 100) {
            *shown = found;
            return at / 1000.0;
        }
    }
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir dir(QDir::temp().filePath(QStringLiteral("vantrel-bench-viewer-XXXXXX")));
    const QString clip = dir.filePath(QStringLiteral("view.mp4"));
    const QString archive = dir.filePath(QStringLiteral("view.qzt"));
    if (const QString e =
            vt::testing::MakeMarkedClip(clip, dir.filePath(QStringLiteral("still.png")), 1920, 1080, kSeconds + 20, 24);
        !e.isEmpty()) {
        std::fprintf(stderr, "ffmpeg with libx264 is needed: %s\n", qPrintable(e));
        return 1;
    }
    qztgen::Options o;
    o.input = clip.toStdString();
    o.output = archive.toStdString();
    o.baseFlags = 0x1;
    if (qztgen::Generate(o) != 0)
        return 1;

    std::vector<double> ours, grabTimes;
    double cpu = 0;
    long peakKb = 0;
    QRect tile;
    for (int run = 0; run < kRuns; ++run) {
        vt::testing::XSession session;
        if (const QString why = session.Start(); !why.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(why));
            return 1;
        }
        QElapsedTimer since;
        since.start();
        QProcess& viewer = session.Launch(QStringLiteral(VANTREL_PROGRAM), {archive});
        int grabs = 0;
        const double seconds = TimeToPicture(session, viewer, since, &tile, &grabs);
        if (seconds < 0) {
            std::fprintf(stderr, "the program showed no picture: %s\n", viewer.readAll().constData());
            return 1;
        }
        ours.push_back(seconds);
        grabTimes.push_back(since.elapsed() / 1000.0 / std::max(grabs, 1));
        if (run == 0) {
            const double before = ProcessCpu(viewer.processId());
            QThread::msleep(kSeconds * 1000);
            cpu = ProcessCpu(viewer.processId()) - before;
            peakKb = bench::StatusKb("VmHWM:", "/proc/" + std::to_string(viewer.processId()) + "/status");
        }
    }

    std::vector<double> theirs;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer t;
        t.start();
        if (!bench::Run("ffmpeg -v error -i " + clip.toStdString() + " -frames:v 1 -f null -"))
            return 1;
        theirs.push_back(t.elapsed() / 1000.0);
    }
    const auto ffmpeg = bench::UsageOf(
        {"ffmpeg", "-v", "error", "-re", "-i", clip.toStdString(), "-t", std::to_string(kSeconds), "-vf",
         "scale=" + std::to_string(tile.width()) + ":" + std::to_string(tile.height()), "-f", "null", "-"});

    std::printf("first picture (median of %d): vantrel %.3f s (screenshots every %.3f s), ffmpeg %.3f s; "
                "ratio %.2f\n",
                kRuns, Median(ours), Median(grabTimes), Median(theirs), Median(ours) / Median(theirs));
    std::printf("playing 1920x1080 at 25/s for %d s in a %dx%d tile: vantrel cpu %.2f s", kSeconds, tile.width(),
                tile.height(), cpu);
    if (ffmpeg && ffmpeg->cpuSeconds > 0)
        std::printf(", ffmpeg -re decoding and scaling %.2f s; ratio %.2f\n", ffmpeg->cpuSeconds,
                    cpu / ffmpeg->cpuSeconds);
    else
        std::printf("\n");
    std::printf("memory: vantrel peak resident %.1f MB", peakKb / 1024.0);
    if (ffmpeg)
        std::printf(", ffmpeg %.1f MB\n", ffmpeg->peakKb / 1024.0);
    else
        std::printf("\n");
    return 0;
}
