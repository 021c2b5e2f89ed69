// The playback engine against ffmpeg on the same content, as ratios of one run:
//   decode: decoding and presenting every picture of a 1080p file as fast as possible
//           / ffmpeg -i file -f null - (and / the same with one decoding thread)
//   seek:   a seek request until its picture is presented (median) / ffmpeg -ss T -i file
//           -frames:v 1 -f null -
//   memory: peak resident memory growth while four 1080p tracks play at normal speed
//           / ffmpeg's peak resident memory decoding the same four streams; then the pictures
//           presented and dropped as late by the four tracks at other rates
//   load:   four 1080p25 tracks at 1x for 10 s, pictures presented and dropped as late, on the
//           machine as it is and while the bench keeps half of its cores busy with spinning
//           threads (a machine shared with other programs); every picture is the aim in both
// The files are made by ffmpeg at start (testsrc2, libx264, GOVs of 25 with B-frames).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "bench/support/ratio.h"
#include "mp4/database.h"
#include "mp4/mp4file.h"
#include "platform/com/activation.h"
#include "platform/com/ptr.h"
#include "playback/consumer.h"
#include "playback/engine.h"
#include "tarnix/classes.h"
#include "tarnix/media.h"
#include "tarnix/playback.h"
#include "tarnix/search.h"
#include "tarnix/time64.h"

namespace {

namespace fs = std::filesystem;

fs::path g_dir;
std::string g_one, g_four;
constexpr int kFrames = 250; // 10 s at 25 per second
std::vector<double> g_seekMicros;

using bench::Run;

void Prepare()
{
    g_dir = bench::MakeTempDir(fs::temp_directory_path(), "vantrel-bench-playback");
    g_one = (g_dir / "one.mp4").string();
    g_four = (g_dir / "four.mp4").string();
    if (!Run("ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -t 10 -c:v libx264 -preset veryfast -g 25 "
             "-bf 2 -pix_fmt yuv420p " +
             g_one) ||
        !Run("ffmpeg -v error -y -i " + g_one + " -map 0:v -map 0:v -map 0:v -map 0:v -c copy " + g_four)) {
        std::fprintf(stderr, "ffmpeg with libx264 is needed\n");
        bench::RemoveDir(g_dir);
        std::exit(1);
    }
}

// One controller playing every track of a file into headless consumers.
struct Playing {
    std::shared_ptr<TNX::Mp4::File> file = std::make_shared<TNX::Mp4::File>();
    CComPtr<TNX::IMediaDatabase> db;
    CComPtr<TNX::IPlaybackController> controller;
    CComPtr<TNX::IPlaybackEngine> engine;
    std::vector<CComPtr<TNX::IMediaSession>> sessions;
    std::vector<CComPtr<TNX::IDataStream>> streams;
    std::vector<std::unique_ptr<TNX::HeadlessConsumer>> consumers;

    explicit Playing(const std::string& path)
    {
        QString error;
        if (!file->Open(QString::fromStdString(path), &error))
            std::abort();
        TNX::Mp4::CreateMediaDatabase(file, &db.p);
        CoCreateInstance(TNX::CLSID_PlaybackController, nullptr, CLSCTX_ALL, vt::uuidof<TNX::IPlaybackController>(),
                         reinterpret_cast<void**>(&controller.p));
        controller->QueryInterface(&engine.p);
        for (const auto& t : file->Tracks()) {
            CComPtr<TNX::IMediaSession> s;
            db->GetMediaSession(t.id, controller, &s.p);
            CComPtr<TNX::IDataStream> v;
            s->GetVideoStream(&v.p);
            consumers.push_back(std::make_unique<TNX::HeadlessConsumer>(false));
            engine->AttachConsumer(v, consumers.back().get());
            sessions.push_back(s);
            streams.push_back(v);
        }
    }
    ~Playing()
    {
        for (auto& v : streams)
            engine->DetachConsumer(v);
        CComPtr<TNX::IMediaSessions> list;
        controller->get_MediaSessions(&list.p);
        for (auto& s : sessions)
            list->Remove(s);
    }
    DATE Start() const { return TNX::Playback::DateFromTicks(file->Start()); }
    void Seek(DATE t)
    {
        CComPtr<TNX::ITime64> time;
        CoCreateInstance(TNX::CLSID_Time64, nullptr, CLSCTX_ALL, vt::uuidof<TNX::ITime64>(),
                         reinterpret_cast<void**>(&time.p));
        time->put_UTC(t);
        controller->Seek(time);
    }
};

void BM_EngineDecodeAll(benchmark::State& state)
{
    for (auto _ : state) {
        Playing p(g_one);
        p.engine->SetUnpaced(true);
        p.Seek(p.Start());
        p.controller->Play(100);
        if (!p.consumers[0]->WaitForFrames(kFrames, 120000))
            state.SkipWithError("not every picture was shown");
    }
}

void BM_FfmpegDecodeAll(benchmark::State& state)
{
    bench::TimeCommand(state, "ffmpeg -v error -i " + g_one + " -f null -", "ffmpeg failed");
}

void BM_FfmpegDecodeAllOneThread(benchmark::State& state)
{
    bench::TimeCommand(state, "ffmpeg -v error -threads 1 -i " + g_one + " -f null -", "ffmpeg failed");
}

void BM_EngineSeek(benchmark::State& state)
{
    Playing p(g_one);
    p.Seek(p.Start());
    p.engine->WaitIdle(20000);
    // Every seek to another picture (a seek to the picture on display shows nothing new).
    std::vector<int> pictures(kFrames);
    for (int i = 0; i < kFrames; ++i)
        pictures[static_cast<std::size_t>(i)] = i;
    std::shuffle(pictures.begin(), pictures.end(), std::mt19937(7));
    std::size_t next = 0;
    for (auto _ : state) {
        const std::size_t before = p.consumers[0]->FrameCount();
        const auto t0 = std::chrono::steady_clock::now();
        p.Seek(p.Start() + (pictures[next++ % pictures.size()] * 0.04 + 0.01) / 86400.0);
        if (!p.consumers[0]->WaitForFrames(before + 1, 20000)) {
            state.SkipWithError("a seek showed no picture");
            g_seekMicros.clear();
            return;
        }
        g_seekMicros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        p.engine->WaitIdle(20000);
    }
}

void BM_FfmpegSeek(benchmark::State& state)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> at(0.0, 9.9);
    for (auto _ : state)
        if (!Run("ffmpeg -v error -ss " + std::to_string(at(random)) + " -i " + g_one + " -frames:v 1 -f null -")) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
}

BENCHMARK(BM_EngineDecodeAll)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FfmpegDecodeAll)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FfmpegDecodeAllOneThread)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EngineSeek)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_FfmpegSeek)->Unit(benchmark::kMillisecond)->Iterations(10);

void MemoryOfFourTracks()
{
    const long base = bench::StatusKb("VmRSS:");
    { // the peak from here on
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
    }
    long peak = 0;
    {
        Playing p(g_four);
        p.Seek(p.Start());
        p.engine->WaitIdle(20000);
        p.controller->Play(100);
        std::this_thread::sleep_for(std::chrono::seconds(4));
        peak = bench::StatusKb("VmHWM:");
        std::uint64_t presented = 0, dropped = 0;
        p.engine->GetStatistics(&presented, &dropped, nullptr);
        std::printf("four 1080p tracks at 1x for 4 s: %llu pictures presented, %llu dropped as late\n",
                    static_cast<unsigned long long>(presented), static_cast<unsigned long long>(dropped));
        // The same four tracks at other rates, each from a seek made while playing: how many
        // pictures came on time and how many were dropped as late.
        for (const LONG rate : {-100, 400, -400, 1600, -1600, 50, -50}) {
            std::uint64_t presentedBefore = 0, droppedBefore = 0;
            p.engine->GetStatistics(&presentedBefore, &droppedBefore, nullptr);
            p.Seek(p.Start() + (rate < 0 ? 9.5 : 0.5) / 86400.0);
            p.controller->Play(rate);
            std::this_thread::sleep_for(std::chrono::seconds(2));
            bool keyOnly = false;
            p.engine->GetStatistics(&presented, &dropped, &keyOnly);
            std::printf("four tracks at %+.2fx for 2 s: %llu presented, %llu dropped%s\n", rate / 100.0,
                        static_cast<unsigned long long>(presented - presentedBefore),
                        static_cast<unsigned long long>(dropped - droppedBefore), keyOnly ? " (key frames only)" : "");
        }
    }
    // ffmpeg's own peak on this decode alone (not that of any earlier child, such as the encode).
    const auto theirs = bench::PeakKbOf({"ffmpeg", "-v", "error", "-i", g_four, "-map", "0:v:0", "-map", "0:v:1",
                                         "-map", "0:v:2", "-map", "0:v:3", "-f", "null", "-"});
    const long ours = peak - base;
    if (!theirs || *theirs <= 0) {
        std::printf("memory: peak growth %ld kB; ffmpeg failed, no ratio\n", ours);
        return;
    }
    std::printf("memory: peak growth %ld kB; ffmpeg peak %ld kB; ratio %.4f\n", ours, *theirs,
                static_cast<double>(ours) / static_cast<double>(*theirs));
}

// Threads that keep `count` cores busy until the object ends.
class Spinners {
public:
    explicit Spinners(unsigned count)
    {
        for (unsigned i = 0; i < count; ++i)
            m_threads.emplace_back([this] {
                volatile std::uint64_t x = 0;
                while (!m_stop.load(std::memory_order_relaxed))
                    x = x + 1;
            });
    }
    ~Spinners()
    {
        m_stop.store(true);
        for (auto& t : m_threads)
            t.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

// Four tracks from their first picture at 1x to their end: every picture of every track is
// presented when the engine keeps up.
void FourTracksToTheEnd(const char* what)
{
    Playing p(g_four);
    p.Seek(p.Start());
    p.engine->WaitIdle(20000);
    p.controller->Play(100);
    // Key-only at any moment shows in the count: it presents a picture a second a track.
    // Looked at every 100 ms, so that the drops can be placed in time.
    std::uint64_t presented = 0, dropped = 0, firstSecond = 0;
    std::string when;
    bool keyOnlySeen = false;
    const auto start = std::chrono::steady_clock::now();
    for (int tick = 1; tick <= 10 + kFrames * 40 / 100; ++tick) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(100 * tick));
        std::uint64_t now = 0;
        bool keyOnly = false;
        p.engine->GetStatistics(nullptr, &now, &keyOnly);
        keyOnlySeen = keyOnlySeen || keyOnly;
        if (now != dropped) {
            char at[32];
            std::snprintf(at, sizeof at, " %.1fs:%llu", tick / 10.0, static_cast<unsigned long long>(now - dropped));
            when += at;
        }
        dropped = now;
        if (tick == 10)
            firstSecond = now;
    }
    p.engine->GetStatistics(&presented, &dropped, nullptr);
    std::printf("four 1080p25 tracks at 1x for 10 s, %s: %llu of %d pictures presented, %llu dropped as late (%llu in "
                "the first second; aim: all presented, none dropped)%s\n",
                what, static_cast<unsigned long long>(presented), 4 * kFrames, static_cast<unsigned long long>(dropped),
                static_cast<unsigned long long>(firstSecond), keyOnlySeen ? "; key frames only for a while" : "");
    if (!when.empty())
        std::printf("  drops after play began (time: count):%s\n", when.c_str());
}

void UnderOutsideLoad()
{
    FourTracksToTheEnd("unloaded");
    const unsigned busy = std::max(1u, std::thread::hardware_concurrency() / 2);
    Spinners load(busy);
    char what[64];
    std::snprintf(what, sizeof what, "%u of %u cores spinning", busy, std::thread::hardware_concurrency());
    FourTracksToTheEnd(what);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    Prepare();
    bench::Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    collector.PrintRatio("BM_EngineDecodeAll", "BM_FfmpegDecodeAll", 22, 28, 4);
    collector.PrintRatio("BM_EngineDecodeAll", "BM_FfmpegDecodeAllOneThread", 22, 28, 4);
    if (const auto s = collector.SpreadAgainst(g_seekMicros, "BM_FfmpegSeek"))
        std::printf(
            "seek to picture: median %.0f us, worst %.0f us; ratio median / ffmpeg = %.4f, worst / ffmpeg = %.4f\n",
            s->median, s->worst, s->median / s->theirs, s->worst / s->theirs);
    MemoryOfFourTracks();
    UnderOutsideLoad();
    bench::RemoveDir(g_dir);
    benchmark::Shutdown();
    return 0;
}
