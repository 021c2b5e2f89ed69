// The timeline cache's fill, as a ratio of one run:
//   fill / cat:  a cache of four cameras at the whole-recording zoom over a day-long archive
//                (its view the whole day, its cached range one and a half days either side)
//                asks the archive's database for its timeline and applies the results to its
//                lines, until every line holds its recorded spans / cat of the day's files
// The set is made by the generator at start below the build tree: four tracks of one GOV a second
// for VANTREL_BENCH_TIMELINE_SECONDS (default 86400) at VANTREL_BENCH_TIMELINE_KBPS (default 16)
// kbit/s a track, each track with gaps of its own and motion every ten minutes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/support/archivedb.h"
#include "bench/support/dayset.h"
#include "bench/support/qztfiles.h"
#include "bench/support/ratio.h"
#include "mediadb/devicemediadb.h"
#include "timeline/cache.h"

namespace {

namespace fs = std::filesystem;

fs::path g_dir;
std::string g_set, g_files;
long g_seconds = 0;
constexpr int kTracks = 4;

void Prepare()
{
    g_dir = bench::MakeTempDir(VANTREL_BENCH_DATA, "vantrel-bench-timeline");
    g_seconds = bench::EnvNumber("VANTREL_BENCH_TIMELINE_SECONDS", 86400);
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

struct Filled : timeline::ITNXTimelineCacheEvents {
    int progress = -1;
    int completed = 0;
    void OnProgressChanged(int percent) override { progress = percent; }
    void OnSearchCompleted() override { ++completed; }
};

void BM_FillCache(benchmark::State& state)
{
    bench::ArchiveDatabase d(g_set);
    mediadb::CTNXDeviceMediaDB layer(static_cast<IUnknown*>(d.db.p));
    layer.QueueTrackSearch(&layer, mediadb::kAllRecordingsStart, mediadb::kAllRecordingsEnd);
    layer.QueueRecordedRangeSearch();
    bench::PumpUntil([&] { return layer.AreTracksKnown() && !layer.IsRecordingRangeEmpty(); });
    OneDatabase system;
    system.db = &layer;
    std::vector<CameraId> cameras;
    for (ULONG t = 1; t <= kTracks; ++t)
        cameras.emplace_back(QStringLiteral("day"), t, CameraId::typeTrack, 0);
    for (auto _ : state) {
        timeline::CTNXTimelineCache cache(nullptr, timeline::kWholeRecording, &system);
        Filled filled;
        cache.AttachObserver(&filled);
        cache.SetCameras(cameras);
        cache.UpdateCache();
        bench::PumpUntil([&] { return filled.progress >= 100 && filled.completed > 0; });
        cache.DetachObserver(&filled);
        for (unsigned line = 0; line < kTracks; ++line)
            if (cache.GetLine(line)->GetKindMarks(timeline::kVideoRecorded)->Marks().empty())
                state.SkipWithError("a line without recorded spans");
    }
}

void BM_CatDay(benchmark::State& state)
{
    bench::TimeCommand(state, "cat" + g_files, "cat failed");
}

BENCHMARK(BM_CatDay)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_FillCache)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    Prepare();
    bench::Run("cat" + g_files);
    bench::Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    collector.PrintRatio("BM_FillCache", "BM_CatDay", 12, 9, 3);
    bench::RemoveDir(g_dir);
    benchmark::Shutdown();
    return 0;
}
