// The media-database layer's cost over the SDK, as ratios of one run:
//   layer / direct:  a timeline search of a day of four tracks (minute columns, recorded and
//                    motion rows) queued through the layer's database, with its results wrapped
//                    and handed to a requester / the same search made on the SDK's media
//                    database: session, filters, start, wait for its end
//   each / cat:      both against cat of the day's files
// The set is made by the generator at start below the build tree: four tracks of one GOV a second
// for VANTREL_BENCH_MEDIADB_SECONDS (default 86400) at VANTREL_BENCH_MEDIADB_KBPS (default 16)
// kbit/s a track, each track with gaps of its own and motion every ten minutes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/support/archivedb.h"
#include "bench/support/dayset.h"
#include "bench/support/qztfiles.h"
#include "bench/support/ratio.h"
#include "mediadb/devicemediadb.h"
#include "platform/com/ptr.h"
#include "quendar/runtime/time64.h"
#include "quendar/search/searchtools.h"
#include "qztgen.h"
#include "sdkaccess/dispatchsink.h"
#include "tarnix/search.h"

namespace {

namespace fs = std::filesystem;

fs::path g_dir;
std::string g_set, g_files;
std::int64_t g_start = 0;
long g_seconds = 0;
constexpr int kTracks = 4;
constexpr LONG kColumnSeconds = 60;

void Prepare()
{
    g_dir = bench::MakeTempDir(VANTREL_BENCH_DATA, "vantrel-bench-mediadb");
    g_seconds = bench::EnvNumber("VANTREL_BENCH_MEDIADB_SECONDS", 86400);
    const qztgen::Options day =
        bench::FourTrackDay(g_set = (g_dir / "day.qzt").string(), g_seconds,
                            static_cast<int>(bench::EnvNumber("VANTREL_BENCH_MEDIADB_KBPS", 16)));
    g_start = day.start;
    if (qztgen::Generate(day) != 0)
        std::abort();
    g_files = bench::QztFiles(g_set);
    std::printf("day set: %d tracks, %ld s, files:%s\n", kTracks, g_seconds, g_files.c_str());
}

using Database = bench::ArchiveDatabase;
using bench::PumpUntil;

DATE DateAt(std::int64_t units)
{
    return Quendar::UnitsToDate(units);
}

// Waits for the SDK session's own end and counts its timelines.
struct DirectSink : IDispatchEventHandler {
    bool done = false;
    int timelines = 0;
    HRESULT OnDispatchEvent(DISPID id, const std::vector<CComVariant>& args) override
    {
        if (id == TNX::_ISearchSessionEvents::Dispid::Progress && DispatchArgLong(args, 0) >= 100)
            done = true;
        if (id == TNX::_ISearchSessionEvents::Dispid::TimelineAvailable)
            ++timelines;
        return S_OK;
    }
};

void BM_TimelineDirect(benchmark::State& state)
{
    Database d(g_set);
    for (auto _ : state) {
        DirectSink handler;
        CDispatchSink sink(&handler, vt::uuidof<TNX::_ISearchSessionEvents>());
        CComPtr<TNX::ISearchSession> s;
        if (d.db->CreateSearchSession(TNX::steTimeline, &s.p) != S_OK) {
            state.SkipWithError("no session");
            return;
        }
        sink.Advise(s);
        s->ClearEventFilter();
        for (LONG type : {6, 4})
            s->AddEventFilter(type);
        s->ClearIdentifierFilter();
        for (LONG t = 1; t <= kTracks; ++t)
            s->AddIdentifierFilter(t);
        CComPtr<TNX::ITime64> from, to;
        Quendar::DateToTime64(DateAt(g_start), &from.p);
        Quendar::DateToTime64(DateAt(g_start + g_seconds * Quendar::kUnitsPerSecond), &to.p);
        s->put_StartTimeFilter(from);
        s->put_EndTimeFilter(to);
        s->put_TimelineGranularity(kColumnSeconds);
        s->Start(0x7FFFFFFE);
        PumpUntil([&] { return handler.done; });
        sink.Unadvise();
        if (handler.timelines == 0)
            state.SkipWithError("no timeline");
    }
}

struct Requester : mediadb::ISDKSearchSessionCallback {
    bool done = false;
    bool completed = false;
    int timelines = 0;
    void OnSearchTimelineResultAvailable(mediadb::ISDKMediaDatabase*, mediadb::ISDKSearchResultTimeline*) override
    {
        ++timelines;
    }
    void OnSearchFinished(mediadb::ISDKMediaDatabase*, int, bool c) override
    {
        done = true;
        completed = c;
    }
};

void BM_TimelineThroughLayer(benchmark::State& state)
{
    Database d(g_set);
    mediadb::CTNXDeviceMediaDB layer(static_cast<IUnknown*>(d.db.p));
    mediadb::CameraList cameras;
    for (ULONG t = 1; t <= kTracks; ++t)
        cameras.emplace_back(QStringLiteral("day"), t, CameraId::typeTrack, 0);
    // The layer's track table, as its own track search fills it.
    layer.QueueTrackSearch(&layer, mediadb::kAllRecordingsStart, mediadb::kAllRecordingsEnd);
    PumpUntil([&] { return layer.AreTracksKnown(); });
    for (auto _ : state) {
        Requester requester;
        layer.QueueTimelineSearch(&requester, DateAt(g_start), DateAt(g_start + g_seconds * Quendar::kUnitsPerSecond),
                                  cameras, {6, 4}, kColumnSeconds);
        PumpUntil([&] { return requester.done; });
        if (!requester.completed || requester.timelines == 0)
            state.SkipWithError("the search failed");
    }
}

void BM_CatDay(benchmark::State& state)
{
    bench::TimeCommand(state, "cat" + g_files, "cat failed");
}

BENCHMARK(BM_CatDay)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_TimelineDirect)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_TimelineThroughLayer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    Prepare();
    bench::Run("cat" + g_files);
    bench::Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    collector.PrintRatio("BM_TimelineThroughLayer", "BM_TimelineDirect", 24, 18, 3);
    collector.PrintRatio("BM_TimelineDirect", "BM_CatDay", 24, 18, 3);
    collector.PrintRatio("BM_TimelineThroughLayer", "BM_CatDay", 24, 18, 3);
    bench::RemoveDir(g_dir);
    benchmark::Shutdown();
    return 0;
}
