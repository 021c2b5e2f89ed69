// Four 1080p25 tracks playing at 1x for 10 s in four 960x540 video controls on the offscreen
// platform, against ffmpeg decoding the same four streams in real time (-re) and scaling each
// to 960x540, in one run:
//   on time:  pictures the controls put on display per track, of the 250 the tracks hold, and
//             the pictures the engine dropped as late
//   cpu:      this process's CPU time (user + system) while playing / ffmpeg's
//   memory:   this process's peak resident memory (and its growth while playing) / ffmpeg's peak
// The file is made by ffmpeg at start (testsrc2, libx264, GOVs of 25 with B-frames, four copies
// of one video stream).
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>

#include <QApplication>

#include "bench/support/ratio.h"
#include "mp4/database.h"
#include "mp4/mp4file.h"
#include "platform/com/activation.h"
#include "platform/com/ptr.h"
#include "platform/thread/thread.h"
#include "platform/ui/atlhost.h"
#include "platform/win32/message.h"
#include "playback/engine.h"
#include "tarnix/cameo.h"
#include "tarnix/classes.h"
#include "tarnix/playback.h"
#include "tarnix/time64.h"

namespace {

namespace fs = std::filesystem;
constexpr int kSeconds = 10;
// The most distinct pictures one track can show: 10 s at 25 a second is 250. The 25 has to match
// rate=25 in the ffmpeg command below, while the length there already comes from kSeconds.
constexpr int kPictures = kSeconds * 25;

// Adds user and system time: 2 s + 1 s and 300000 us + 400000 us give 3.7 s. The figure counts
// from the start of the process, so a stretch of work is the difference of two readings.
double CpuSeconds(const rusage& u)
{
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The frame has no behaviour of its own, so each message gets the default handling.
LRESULT FrameProc(HWND h, UINT m, WPARAM w, LPARAM l)
{
    return DefWindowProc(h, m, w, l);
}

// Handles what is waiting, first Qt's events and then the thread's message queue, and returns
// without blocking. The controls live on this thread, so their window messages move only while it
// keeps calling this.
void Pump()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    MSG msg{};
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessage(&msg);
}

// Gives 0 when the control has no display time, which the play loop takes as no picture yet.
DATE Shown(TNX::ICameo* cameo)
{
    CComPtr<TNX::ICameoDisplayTime> t;
    DATE d = 0;
    if (SUCCEEDED(cameo->get_CurrentDisplayTime(&t.p)) && t)
        t->get_GmtTime(&d);
    return d;
}

} // namespace

int main(int argc, char** argv)
{
    // Has to come before the QApplication, which picks its platform plugin while it is
    // constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    vt::EnsureMessageQueue();
    const fs::path dir = bench::MakeTempDir(fs::temp_directory_path(), "vantrel-bench-cameo");
    const std::string one = (dir / "one.mp4").string();
    const std::string four = (dir / "four.mp4").string();
    // The video is encoded once; the second command, run only if the first succeeded, copies that
    // stream four times without encoding again.
    if (!bench::Run("ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -t " + std::to_string(kSeconds) +
                    " -c:v libx264 -preset veryfast -g 25 -bf 2 -pix_fmt yuv420p " + one) ||
        !bench::Run("ffmpeg -v error -y -i " + one + " -map 0:v -map 0:v -map 0:v -map 0:v -c copy " + four)) {
        std::fprintf(stderr, "ffmpeg with libx264 is needed\n");
        bench::RemoveDir(dir);
        return 1;
    }

    // These outlive the block below, whose end releases the file, the engine and the controls
    // before ffmpeg is measured.
    double ourCpu = 0, ourPeakMb = 0, ourGrowthMb = 0;
    std::vector<std::size_t> shown;
    std::uint64_t presented = 0, dropped = 0;
    bool keyOnly = false;
    {
        auto file = std::make_shared<TNX::Mp4::File>();
        QString error;
        if (!file->Open(QString::fromStdString(four), &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        CComPtr<TNX::IMediaDatabase> db;
        TNX::Mp4::CreateMediaDatabase(file, &db.p);
        CComPtr<TNX::IPlaybackController> controller;
        CoCreateInstance(TNX::CLSID_PlaybackController, nullptr, CLSCTX_ALL, vt::uuidof<TNX::IPlaybackController>(),
                         reinterpret_cast<void**>(&controller.p));
        CComPtr<TNX::IPlaybackEngine> engine;
        controller->QueryInterface(&engine.p);

        WNDCLASSEX wc;
        wc.lpfnWndProc = FrameProc;
        wc.lpszClassName = u"bench_cameo.Frame";
        RegisterClassEx(&wc);
        AtlAxWinInit();
        HWND frame = CreateWindowEx(0, u"bench_cameo.Frame", u"four", WS_POPUP | WS_VISIBLE, 0, 0, 1920, 1080, nullptr,
                                    nullptr, nullptr, nullptr);
        std::vector<CComPtr<TNX::IMediaSession>> sessions;
        std::vector<CComPtr<TNX::ICameo>> cameos;
        int n = 0;
        for (const auto& t : file->Tracks()) {
            CComPtr<TNX::IMediaSession> s;
            // Each session is made with the same controller, so one Seek and one Play drive the
            // four tracks together.
            db->GetMediaSession(t.id, controller, &s.p);
            CComPtr<TNX::IDataStream> v;
            s->GetVideoStream(&v.p);
            // The hosts tile the 1920x1080 frame two by two: n = 3 lands at x = 960, y = 540.
            HWND host =
                CreateWindowEx(0, kAtlAxWinClass, u"{066E244E-A861-4A06-BF74-A5CC277522CE}", WS_CHILD | WS_VISIBLE,
                               (n % 2) * 960, (n / 2) * 540, 960, 540, frame, nullptr, nullptr, nullptr);
            CComPtr<IUnknown> unk;
            CComPtr<TNX::ICameo> cameo;
            if (FAILED(AtlAxGetControl(host, &unk.p)) || FAILED(unk->QueryInterface(&cameo.p)) ||
                FAILED(cameo->SetVideoStream(v))) {
                std::fprintf(stderr, "no video control\n");
                return 1;
            }
            sessions.push_back(s);
            cameos.push_back(cameo);
            ++n;
        }
        CComPtr<TNX::ITime64> time;
        CoCreateInstance(TNX::CLSID_Time64, nullptr, CLSCTX_ALL, vt::uuidof<TNX::ITime64>(),
                         reinterpret_cast<void**>(&time.p));
        time->put_UTC(TNX::Playback::DateFromTicks(file->Start()));
        controller->Seek(time);
        // Letting the engine go idle after the seek, and then pumping, keeps the start-up work out
        // of the baselines taken next.
        engine->WaitIdle(20000);
        for (int i = 0; i < 50; ++i)
            Pump();
        const long base = bench::StatusKb("VmRSS:");
        // A picture lasts 40 ms and the loop looks about every 2 ms, so it meets the same display
        // time many times. A set keeps each time once, and its size is the number of distinct
        // pictures seen.
        std::vector<std::set<DATE>> times(cameos.size());
        std::uint64_t presentedBefore = 0, droppedBefore = 0;
        engine->GetStatistics(&presentedBefore, &droppedBefore, nullptr);
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        controller->Play(100);
        // The extra 300 ms leave the last pictures time to reach the display.
        const auto end =
            std::chrono::steady_clock::now() + std::chrono::seconds(kSeconds) + std::chrono::milliseconds(300);
        while (std::chrono::steady_clock::now() < end) {
            Pump();
            for (std::size_t i = 0; i < cameos.size(); ++i)
                if (const DATE d = Shown(cameos[i]); d > 0)
                    times[i].insert(d);
            // Without the sleep the loop would spin, and its CPU time would count as ours, since
            // RUSAGE_SELF covers the whole process.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        getrusage(RUSAGE_SELF, &after);
        ourCpu = CpuSeconds(after) - CpuSeconds(before);
        // VmHWM is the peak since the process started, setup included, while the growth compares
        // the current resident size with the one just before Play.
        ourPeakMb = bench::StatusKb("VmHWM:") / 1024.0;
        ourGrowthMb = (bench::StatusKb("VmRSS:") - base) / 1024.0;
        engine->GetStatistics(&presented, &dropped, &keyOnly);
        // The counters run on from before Play, so pictures presented by the seek are taken off
        // here.
        presented -= presentedBefore;
        dropped -= droppedBefore;
        for (const auto& t : times)
            shown.push_back(t.size());
        // Playback stops first, then the controls let go of their streams and the sessions leave
        // the controller, and only then does the frame go, with its child windows. The last pumps
        // deliver what is still queued while the objects exist.
        controller->Play(0);
        for (auto& c : cameos)
            c->SetVideoStream(nullptr);
        CComPtr<TNX::IMediaSessions> list;
        controller->get_MediaSessions(&list.p);
        for (auto& s : sessions)
            list->Remove(s);
        DestroyWindow(frame);
        for (int i = 0; i < 20; ++i)
            Pump();
    }

    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-re", "-i", four};
    // Each pass adds one output to the same ffmpeg process: i = 2 maps 0:v:2, scales it and
    // discards the result.
    for (int i = 0; i < 4; ++i)
        args.insert(args.end(), {"-map", "0:v:" + std::to_string(i), "-vf", "scale=960:540", "-f", "null", "-"});
    // An empty result leaves ffmpeg's figures at 0; the checks on ran and theirCpu below then
    // print our figures alone and avoid dividing by zero.
    const auto theirs = bench::UsageOf(args);
    const bool ran = theirs.has_value();
    const double theirCpu = ran ? theirs->cpuSeconds : 0;
    const long theirPeakKb = ran ? theirs->peakKb : 0;

    std::printf("four 960x540 controls, 1080p25 at 1x for %d s:\n", kSeconds);
    for (std::size_t i = 0; i < shown.size(); ++i)
        std::printf("  track %zu: %zu of %d pictures on display\n", i + 1, shown[i], kPictures);
    std::printf("  engine: %llu presented, %llu dropped as late%s\n", static_cast<unsigned long long>(presented),
                static_cast<unsigned long long>(dropped),
                keyOnly ? ", key frames only at the end (decoding fell behind)" : "");
    std::printf("memory: peak resident %.1f MB (growth while playing %.1f MB)", ourPeakMb, ourGrowthMb);
    // Our peak is in MB and ffmpeg's in KB, so ours is scaled back: 200 MB against 409600 KB gives
    // 0.5.
    if (ran)
        std::printf("; ffmpeg peak %.1f MB; ratio %.4f\n", theirPeakKb / 1024.0, ourPeakMb * 1024.0 / theirPeakKb);
    else
        std::printf("\n");
    if (ran && theirCpu > 0)
        std::printf("cpu: ours %.2f s, ffmpeg -re decode+scale %.2f s; ratio %.4f\n", ourCpu, theirCpu,
                    ourCpu / theirCpu);
    else
        std::printf("cpu: ours %.2f s; ffmpeg failed, no ratio\n", ourCpu);
    bench::RemoveDir(dir);
    return 0;
}
