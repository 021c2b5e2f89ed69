// The timeline's costs, as ratios of one run:
//   fill / cat:      a cache of four cameras at the whole-recording zoom over a day-long archive
//                    (its view the whole day, its cached range one and a half days either side)
//                    asks the archive's database for its timeline and applies the results to its
//                    lines until the search has ended / cat of the day's files
//   redraw / empty:  one redraw of a timeline window (ruler, rows, information column) showing
//                    the four tracks at the widest zoom with their marks / the same redraw of a
//                    timeline window without lines
// The set is made by the generator at start below the build tree: four tracks of one GOV a second
// for VANTREL_BENCH_TIMELINE_SECONDS (default 86400) at VANTREL_BENCH_TIMELINE_KBPS (default 16)
// kbit/s a track, each track with gaps of its own and motion every ten minutes. The window is
// VANTREL_BENCH_TIMELINE_WIDTH (default 1600) pixels wide.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include <QApplication>

#include "bench/support/archivedb.h"
#include "bench/support/dayset.h"
#include "bench/support/qztfiles.h"
#include "bench/support/ratio.h"
#include "mediadb/devicemediadb.h"
#include "platform/win32/message.h"
#include "timeline/cache.h"
#include "timeline/timelinewnd.h"

namespace {

namespace fs = std::filesystem;

fs::path g_dir;
std::string g_set, g_files;
long g_seconds = 0;
int g_width = 0;
constexpr int kTracks = 4;

void Prepare()
{
    g_dir = bench::MakeTempDir(VANTREL_BENCH_DATA, "vantrel-bench-timeline");
    g_seconds = bench::EnvNumber("VANTREL_BENCH_TIMELINE_SECONDS", 86400);
    g_width = static_cast<int>(bench::EnvNumber("VANTREL_BENCH_TIMELINE_WIDTH", 1600));
    const qztgen::Options day =
        bench::FourTrackDay(g_set = (g_dir / "day.qzt").string(), g_seconds,
                            static_cast<int>(bench::EnvNumber("VANTREL_BENCH_TIMELINE_KBPS", 16)));
    if (qztgen::Generate(day) != 0)
        std::abort();
    g_files = bench::QztFiles(g_set);
    std::printf("day set: %d tracks, %ld s, files:%s\n", kTracks, g_seconds, g_files.c_str());
}

// The archive's database is the manager and the database of every camera.
struct OneDatabase : timeline::ITimelineSystem {
    mediadb::ISDKMediaDatabase* db = nullptr;
    mediadb::ISDKMediaDatabase* GetManager(int) override { return db; }
    mediadb::ISDKMediaDatabase* GetCameraDatabase(const CameraId&) override { return db; }
    QString GetCameraName(const CameraId&) override { return {}; }
};

// The day's archive opened as a database of the layer, its tracks and recording range known.
struct Day {
    Day() : archive(g_set), layer(static_cast<IUnknown*>(archive.db.p))
    {
        // A wrapped database runs no queue timer: a command queued behind a running search would
        // wait for the next request, so each search is queued once the one before it has ended.
        layer.QueueTrackSearch(&layer, mediadb::kAllRecordingsStart, mediadb::kAllRecordingsEnd);
        bench::PumpUntil([&] { return layer.AreTracksKnown(); });
        layer.QueueRecordedRangeSearch();
        bench::PumpUntil([&] { return !layer.IsRecordingRangeEmpty(); });
        system.db = &layer;
        for (ULONG t = 1; t <= kTracks; ++t)
            cameras.emplace_back(QStringLiteral("day"), t, CameraId::typeTrack, 0);
    }
    bench::ArchiveDatabase archive;
    mediadb::CTNXDeviceMediaDB layer;
    OneDatabase system;
    std::vector<CameraId> cameras;
};
std::unique_ptr<Day> g_day;

// The search has ended: its last progress step, then the completion that follows it (every
// result applied before reports a completion too).
struct Ended : timeline::ITNXTimelineCacheEvents {
    bool last = false;
    bool ended = false;
    void OnProgressChanged(int percent) override { last = percent >= 100; }
    void OnSearchCompleted() override { ended = last; }
};

bool Recorded(const timeline::CTNXTimelineCache& cache);

// Shows the day's four tracks at the whole-recording zoom and waits for the search's end.
// False unless every track the archive holds (a short set may lack one) gave its line recorded
// spans then.
bool Fill(timeline::CTNXTimelineCache& cache)
{
    Ended ended;
    cache.AttachObserver(&ended);
    cache.SetCameras(g_day->cameras);
    cache.UpdateCache();
    bench::PumpUntil([&] { return ended.ended; });
    cache.DetachObserver(&ended);
    return Recorded(cache);
}

bool Recorded(const timeline::CTNXTimelineCache& cache)
{
    mediadb::TrackSet recorded;
    g_day->layer.GetAllTracks(recorded);
    std::size_t filled = 0;
    for (unsigned line = 0; line < kTracks; ++line)
        filled += cache.GetLine(line)->GetKindMarks(timeline::kVideoRecorded)->Marks().empty() ? 0 : 1;
    return !recorded.empty() && filled == recorded.size();
}

void BM_FillCache(benchmark::State& state)
{
    for (auto _ : state) {
        timeline::CTNXTimelineCache cache(nullptr, timeline::kWholeRecording, &g_day->system);
        if (!Fill(cache))
            state.SkipWithError("a track without recorded spans");
    }
}

void BM_CatDay(benchmark::State& state)
{
    bench::TimeCommand(state, "cat" + g_files, "cat failed");
}

// A player that stands still in the middle of the day.
struct StillPlayer : timeline::ITimelinePlayer {
    DATE time = 0;
    DATE GetPlaybackTime() override { return time; }
    void SetPlaybackTime(DATE t) override { time = t; }
    int GetPlaybackMode() override { return 1; }
    int GetPlayerKind() override { return 1; }
};

// A shown timeline window at the widest zoom, with the day's four tracks or without lines; each
// iteration redraws it and its child windows at once.
struct Shown {
    explicit Shown(bool lines)
    {
        DATE first = 0, last = 0;
        g_day->layer.GetRecordingRange(first, last);
        player.time = (first + last) / 2;
        host.CreateEx(0, nullptr, u"bench_timeline", WS_POPUP, 0, 0, g_width, kHeight, nullptr, nullptr);
        wnd = new timeline::CTNXTimelineWnd(&player, &g_day->system);
        wnd->Create(QStringLiteral("TNXTimelineWnd"), WS_CHILD | WS_VISIBLE, CRect(0, 0, g_width, kHeight), &host, 7);
        host.ShowWindow(SW_SHOW);
        Ended ended;
        wnd->AttachCacheObserver(&ended);
        if (lines)
            wnd->SetCameras(g_day->cameras, false);
        wnd->SetZoomValue(timeline::kWholeRecording);
        if (lines)
            bench::PumpUntil([&] { return ended.ended; });
        wnd->DetachCacheObserver(&ended);
        QApplication::processEvents();
    }
    ~Shown()
    {
        wnd->Destroy();
        host.DestroyWindow();
    }
    // Every track the archive holds drawn from cached spans.
    bool Filled() { return Recorded(wnd->GetCache()); }
    void Redraw() { host.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN); }

    static constexpr int kHeight = 160;
    StillPlayer player;
    CWnd host;
    timeline::CTNXTimelineWnd* wnd = nullptr;
};

void BM_RedrawWidest(benchmark::State& state)
{
    Shown shown(true);
    if (!shown.Filled()) {
        state.SkipWithError("a track without recorded spans");
        return;
    }
    for (auto _ : state)
        shown.Redraw();
}

void BM_RedrawEmpty(benchmark::State& state)
{
    Shown shown(false);
    for (auto _ : state)
        shown.Redraw();
}

BENCHMARK(BM_CatDay)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_FillCache)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_RedrawEmpty)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_RedrawWidest)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    vt::EnsureMessageQueue();
    benchmark::Initialize(&argc, argv);
    Prepare();
    bench::Run("cat" + g_files);
    g_day = std::make_unique<Day>();
    bench::Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    collector.PrintRatio("BM_FillCache", "BM_CatDay", 15, 14, 3);
    collector.PrintRatio("BM_RedrawWidest", "BM_RedrawEmpty", 15, 14, 3);
    g_day.reset();
    bench::RemoveDir(g_dir);
    benchmark::Shutdown();
    return 0;
}
