// The program `vantrel` on Xvfb, measured in one run:
//   first picture: from starting `vantrel FILE.qzt` until its picture is on the screen (found on
//                  the screen as ffmpeg's x11grab films it, 25 pictures a second), against
//                  `ffmpeg -i FILE.mp4 -frames:v 1 -f null -` for the same stream; the median of
//                  a few runs each
//   four tracks:   the program's CPU time (user + system) while four 1080p25 tracks play at 1x
//                  for 10 s in the tiles of the 2x2 view, against ffmpeg decoding the same four
//                  streams in real time (-re) and scaling them to the size each tile shows them;
//                  the pictures presented and dropped as late; the program's peak resident memory
// The export is made at start: ffmpeg's moving test picture in 1080p framed in magenta (so that
// the screen shows where it is), encoded by ffmpeg with libx264, taken into a .qzt by qztgen.
//
// The four-track run is the program's own start-up and main frame in a child process of this
// bench (`bench_viewer --four FILE.qzt` on the X server): from outside, nothing but the export
// list puts a track into a tile, so the child puts the export's four tracks into the 2x2 view
// through the player as the export list does.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include "bench/support/ratio.h"
#include "platform/com/ptr.h"
#include "playback/consumer.h"
#include "player/playerwnd.h"
#include "player/playmode.h"
#include "qztgen.h"
#include "tarnix/playback.h"
#include "testsupport/xsession.h"
#include "view/tnxview.h"
#include "viewer/appmain.h"
#include "viewer/frmmain.h"

namespace {

constexpr int kRuns = 3;
constexpr int kSeconds = 10;
constexpr int kTracks = 4;
constexpr int kWidth = 1920, kHeight = 1080;

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double CpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The screen filmed by ffmpeg at 25 pictures a second, at half size: each picture is read as it
// comes, so the time it is found at is the time it was on the screen within 40 ms.
class ScreenFilm {
public:
    static constexpr int kW = vt::testing::XSession::kWidth / 2, kH = vt::testing::XSession::kHeight / 2;

    bool Start(const vt::testing::XSession& session)
    {
        m_ffmpeg.setProcessEnvironment(session.Environment());
        m_ffmpeg.start(QStringLiteral("ffmpeg"),
                       {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-f"),
                        QStringLiteral("x11grab"), QStringLiteral("-framerate"), QStringLiteral("25"),
                        QStringLiteral("-video_size"),
                        QStringLiteral("%1x%2").arg(vt::testing::XSession::kWidth).arg(vt::testing::XSession::kHeight),
                        QStringLiteral("-i"), session.Display(), QStringLiteral("-vf"),
                        QStringLiteral("scale=%1:%2").arg(kW).arg(kH), QStringLiteral("-pix_fmt"),
                        QStringLiteral("bgra"), QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-")});
        return m_ffmpeg.waitForStarted(10000) && !Next(20000).isNull();
    }
    ~ScreenFilm()
    {
        m_ffmpeg.kill();
        m_ffmpeg.waitForFinished(3000);
    }
    // The next picture; a null image when none comes within the time.
    QImage Next(int ms)
    {
        const qint64 bytes = qint64{kW} * kH * 4;
        QElapsedTimer t;
        t.start();
        while (m_ffmpeg.bytesAvailable() < bytes && t.elapsed() < ms)
            m_ffmpeg.waitForReadyRead(std::max<qint64>(1, ms - t.elapsed()));
        if (m_ffmpeg.bytesAvailable() < bytes)
            return {};
        const QByteArray raw = m_ffmpeg.read(bytes);
        return QImage(reinterpret_cast<const uchar*>(raw.constData()), kW, kH, QImage::Format_RGB32).copy();
    }

private:
    QProcess m_ffmpeg;
};

// Seconds from the program's start until the marked picture shows at least a quarter of the
// screen's width; a negative time when it never does.
double TimeToPicture(vt::testing::XSession& session, const QString& archive)
{
    ScreenFilm film;
    if (!film.Start(session))
        return -1;
    QElapsedTimer since;
    since.start();
    QProcess& viewer = session.Launch(QStringLiteral(VANTREL_PROGRAM), {archive});
    while (since.elapsed() < 60000 && viewer.state() != QProcess::NotRunning) {
        const QImage screen = film.Next(5000);
        const qint64 at = since.elapsed();
        if (vt::testing::FindMarked(screen, vt::testing::kMarkColour, 60, 50).width() >= ScreenFilm::kW / 4)
            return at / 1000.0;
    }
    std::fprintf(stderr, "the program showed no picture: %s\n", viewer.readAll().constData());
    return -1;
}

// What the child reports of its ten seconds.
struct FourTracks {
    double cpu = 0;
    long presented = 0, dropped = 0, peakKb = 0;
    int width = 0, height = 0; // of the picture in a tile
    bool ok = false;
};

// The child: the program's start-up on the export, then its four tracks in the 2x2 view at 1x;
// one line of figures on its output.
int PlayFour(const QString& archive)
{
    CAppMain::Options options;
    options.programFolder = QFileInfo(QStringLiteral(VANTREL_PROGRAM)).absolutePath() + u'/';
    options.arguments = {archive};
    options.showFailures = false;
    CAppMain app(std::move(options));
    if (!app.InitInstance())
        return app.ExitInstance();
    CFrmMain* frame = app.GetMainFrame();
    CTNXPlayerWnd* player = frame ? frame->GetMainWindow().GetPlayer() : nullptr;
    if (!player)
        return 1;

    // Polled as the program runs its own message loop.
    enum { kWaiting, kWarming, kMeasuring } state = kWaiting;
    QElapsedTimer clock;
    clock.start();
    double cpu0 = 0;
    std::uint64_t presented0 = 0, dropped0 = 0;
    int status = 1;
    const auto statistics = [&](std::uint64_t* presented, std::uint64_t* dropped) {
        CComPtr<TNX::IPlaybackEngine> engine;
        TNX::IPlaybackController* controller = player->GetPlaybackController();
        bool keyOnly = false;
        *presented = *dropped = 0;
        if (controller && SUCCEEDED(controller->QueryInterface(&engine.p)))
            engine->GetStatistics(presented, dropped, &keyOnly);
    };
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (state == kWaiting) {
            const CameraId first = player->GetCamID(1);
            if (!first.IsValid()) {
                if (clock.elapsed() > 60000)
                    frame->PostMessage(WM_CLOSE);
                return;
            }
            CTNXView view(2);
            for (int t = 1; t <= kTracks; ++t)
                view.SetCamera(static_cast<UINT>(t),
                               CameraId(first.DeviceText(), static_cast<ULONG>(t), CameraId::typeTrack, 0));
            view.SetActiveCameo(1);
            player->SetView(&view, true);
            player->SetPlaybackSpeed(1);
            player->SetPlayMode(PlayModeForward);
            state = kWarming;
            clock.restart();
        } else if (state == kWarming && clock.elapsed() >= 2000) {
            cpu0 = CpuSeconds();
            statistics(&presented0, &dropped0);
            state = kMeasuring;
            clock.restart();
        } else if (state == kMeasuring && clock.elapsed() >= kSeconds * 1000) {
            const double cpu = CpuSeconds() - cpu0;
            std::uint64_t presented = 0, dropped = 0;
            statistics(&presented, &dropped);
            const CRect tile = player->GetCameoRect(1);
            // The control keeps the picture's shape inside the tile.
            const double scale = std::min(double(tile.Width()) / kWidth, double(tile.Height()) / kHeight);
            std::printf("four: %.3f %llu %llu %ld %d %d\n", cpu,
                        static_cast<unsigned long long>(presented - presented0),
                        static_cast<unsigned long long>(dropped - dropped0), bench::StatusKb("VmHWM:"),
                        static_cast<int>(kWidth * scale) & ~1, static_cast<int>(kHeight * scale) & ~1);
            std::fflush(stdout);
            status = 0;
            poll.stop();
            frame->PostMessage(WM_CLOSE);
        }
    });
    poll.start(50);
    const int result = app.Run();
    return status != 0 ? status : result;
}

FourTracks RunFour(const QString& archive)
{
    FourTracks out;
    vt::testing::XSession session;
    if (const QString why = session.Start(); !why.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(why));
        return out;
    }
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    QProcess& child = session.Launch(self, {QStringLiteral("--four"), archive});
    child.waitForFinished(180000);
    const QString text = QString::fromUtf8(child.readAll());
    for (const QString& line : text.split(u'\n')) {
        if (!line.startsWith(u"four: "))
            continue;
        const QStringList f = line.mid(6).split(u' ');
        if (f.size() != 6)
            break;
        out.cpu = f[0].toDouble();
        out.presented = f[1].toLong();
        out.dropped = f[2].toLong();
        out.peakKb = f[3].toLong();
        out.width = f[4].toInt();
        out.height = f[5].toInt();
        out.ok = true;
    }
    if (!out.ok)
        std::fprintf(stderr, "the four-track run gave no figures: %s\n", qPrintable(text));
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    // The application object makes the Qt application, as in the program.
    if (argc == 3 && std::string(argv[1]) == "--four")
        return PlayFour(QString::fromLocal8Bit(argv[2]));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir(QDir::temp().filePath(QStringLiteral("vantrel-bench-viewer-XXXXXX")));
    const QString clip = dir.filePath(QStringLiteral("view.mp4"));
    const QString archive = dir.filePath(QStringLiteral("view.qzt"));
    if (const QString e = vt::testing::MakeMovingMarkedClip(clip, kWidth, kHeight, kSeconds + 20, 24); !e.isEmpty()) {
        std::fprintf(stderr, "ffmpeg with libx264 is needed: %s\n", qPrintable(e));
        return 1;
    }
    qztgen::Options o;
    o.input = clip.toStdString();
    o.output = archive.toStdString();
    o.tracks = kTracks;
    o.baseFlags = 0x1;
    if (qztgen::Generate(o) != 0)
        return 1;

    std::vector<double> ours;
    for (int run = 0; run < kRuns; ++run) {
        vt::testing::XSession session;
        if (const QString why = session.Start(); !why.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(why));
            return 1;
        }
        const double seconds = TimeToPicture(session, archive);
        if (seconds < 0)
            return 1;
        ours.push_back(seconds);
    }
    std::vector<double> theirs;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer t;
        t.start();
        if (!bench::Run("ffmpeg -v error -i " + clip.toStdString() + " -frames:v 1 -f null -"))
            return 1;
        theirs.push_back(t.elapsed() / 1000.0);
    }
    std::printf("first picture (median of %d): vantrel %.3f s, ffmpeg %.3f s; ratio %.2f (aim <= 2)\n", kRuns,
                Median(ours), Median(theirs), Median(ours) / Median(theirs));
    std::fflush(stdout);

    const FourTracks four = RunFour(archive);
    if (!four.ok)
        return 1;
    // ffmpeg decodes the four streams at their own pace and scales each to the tile's picture.
    std::vector<std::string> args{"ffmpeg", "-v", "error"};
    std::string graph;
    for (int t = 0; t < kTracks; ++t) {
        for (const char* a : {"-re", "-t"})
            args.emplace_back(a);
        args.push_back(std::to_string(kSeconds));
        args.emplace_back("-i");
        args.push_back(clip.toStdString());
        graph += (t ? ";" : "") + std::string("[") + std::to_string(t) + ":v]scale=" + std::to_string(four.width) +
                 ":" + std::to_string(four.height) + "[o" + std::to_string(t) + "]";
    }
    args.emplace_back("-filter_complex");
    args.push_back(graph);
    for (int t = 0; t < kTracks; ++t)
        for (const std::string& a : {std::string("-map"), "[o" + std::to_string(t) + "]", std::string("-f"),
                                     std::string("null"), std::string("-")})
            args.push_back(a);
    const auto ffmpeg = bench::UsageOf(args);

    std::printf("four 1920x1080 tracks at 25/s for %d s in %dx%d pictures: vantrel cpu %.2f s", kSeconds, four.width,
                four.height, four.cpu);
    if (ffmpeg && ffmpeg->cpuSeconds > 0)
        std::printf(", ffmpeg -re decoding and scaling %.2f s; ratio %.2f (aim <= 1.0)\n", ffmpeg->cpuSeconds,
                    four.cpu / ffmpeg->cpuSeconds);
    else
        std::printf(" (ffmpeg failed)\n");
    std::printf("pictures: %ld presented, %ld dropped as late (of %d due)\n", four.presented, four.dropped,
                kTracks * kSeconds * 25);
    std::printf("memory: vantrel peak resident %.1f MB (aim <= 400)", four.peakKb / 1024.0);
    if (ffmpeg)
        std::printf(", ffmpeg %.1f MB\n", ffmpeg->peakKb / 1024.0);
    else
        std::printf("\n");
    return 0;
}
