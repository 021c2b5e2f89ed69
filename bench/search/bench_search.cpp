// The media database's searches and authenticity check against outside tools on the same files,
// as ratios of one run:
//   authenticity:  the check of a large archive (the reader's check of the whole set, then every
//                  unit and GOV digest of every record) / md5sum over the set's files
//   event search:  an event search over a day of recording / cat of the day's files
//   timeline:      a timeline search of the day in minute columns / cat of the day's files
//   at a camera's bit rate: the same two searches over a set of several 1080p tracks at
//                  megabits a second / cat of that set's files
//
// The sets are made by the generator at start, in a temporary folder below the build tree:
// VANTREL_BENCH_SEARCH_MIB (default 512) MiB of CIF video for the check, a day of one GOV a
// second for the searches at VANTREL_BENCH_SEARCH_DAY_KBPS (default 16) kbit/s, and
// VANTREL_BENCH_SEARCH_TRACKS (default 4) tracks at VANTREL_BENCH_SEARCH_RATE_KBPS (default 4000)
// kbit/s each for VANTREL_BENCH_SEARCH_RATE_SECONDS (default 3600; a day is 86400), and the day's
// kind of set over VANTREL_BENCH_SEARCH_GROWTH_DAYS (default 7) days for how the searches grow:
// growth = (time over the days / the days) / time over one day, 1 or below is linear or better.
// Each search's figure is the median of VANTREL_BENCH_SEARCH_REPETITIONS (default 7) repetitions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/archivedb.h"
#include "bench/support/qztfiles.h"
#include "bench/support/ratio.h"
#include "platform/com/ptr.h"
#include "quendar/runtime/time64.h"
#include "quendar/search/mediadatabase.h"
#include "quendar/search/searchsession.h"
#include "quendar/search/searchtools.h"
#include "qztgen.h"
#include "tarnix/results.h"
#include "tarnix/search.h"

namespace {

namespace fs = std::filesystem;

fs::path g_dir;
std::string g_large, g_day, g_rate, g_week;
std::string g_largeFiles, g_dayFiles, g_rateFiles, g_weekFiles;
std::int64_t g_dayStart = 0;
long g_weekDays = 7;
std::int64_t g_rateStart = 0;
long g_rateSeconds = 0;

std::uint64_t BytesOf(const std::string& prefix)
{
    std::uint64_t bytes = 0;
    for (const auto& e : fs::directory_iterator(g_dir))
        if (e.path().filename().string().rfind(prefix, 0) == 0)
            bytes += e.file_size();
    return bytes;
}

void Prepare()
{
    g_dir = bench::MakeTempDir(VANTREL_BENCH_DATA, "vantrel-bench-search");
    const long mib = bench::EnvNumber("VANTREL_BENCH_SEARCH_MIB", 512);
    const long dayKbps = bench::EnvNumber("VANTREL_BENCH_SEARCH_DAY_KBPS", 16);

    qztgen::Options large; // CIF at 8 Mbit/s, one GOV a second
    large.output = g_large = (g_dir / "large.qzt").string();
    large.bitrateKbps = 8000;
    large.duration = static_cast<double>(mib) * 8.0 * 1.048576 / 8.0;
    large.distinctGops = 20;
    large.textEvery = 30;
    large.maxFileKb = 1024 * 1024;

    qztgen::Options day; // a day of one GOV a second, with events
    day.output = g_day = (g_dir / "day.qzt").string();
    day.duration = 86400;
    day.fps = 5;
    day.gop = 5;
    day.bitrateKbps = static_cast<int>(dayKbps);
    day.distinctGops = 16;
    day.baseFlags = 0x1;
    day.eventFlags = 0x10;
    day.eventEvery = 600;
    day.gaps = {{3600, 600}, {43200, 1800}};
    g_dayStart = day.start;

    qztgen::Options week = day; // the same kind of recording over several days
    g_weekDays = std::max(1L, bench::EnvNumber("VANTREL_BENCH_SEARCH_GROWTH_DAYS", 7));
    week.output = g_week = (g_dir / "week.qzt").string();
    week.duration = 86400.0 * static_cast<double>(g_weekDays);

    qztgen::Options rate; // 1080p tracks at a camera's rate, one GOV a second, with events
    rate.output = g_rate = (g_dir / "rate.qzt").string();
    rate.tracks = static_cast<int>(bench::EnvNumber("VANTREL_BENCH_SEARCH_TRACKS", 4));
    rate.duration = static_cast<double>(g_rateSeconds = bench::EnvNumber("VANTREL_BENCH_SEARCH_RATE_SECONDS", 3600));
    rate.width = 1920;
    rate.height = 1080;
    rate.bitrateKbps = static_cast<int>(bench::EnvNumber("VANTREL_BENCH_SEARCH_RATE_KBPS", 4000));
    rate.distinctGops = 8;
    rate.baseFlags = 0x1;
    rate.eventFlags = 0x10;
    rate.eventEvery = 600;
    g_rateStart = rate.start;

    if (qztgen::Generate(large) != 0 || qztgen::Generate(day) != 0 || qztgen::Generate(rate) != 0 ||
        qztgen::Generate(week) != 0)
        std::abort();
    g_weekFiles = bench::QztFiles(g_week);
    g_largeFiles = bench::QztFiles(g_large);
    g_dayFiles = bench::QztFiles(g_day);
    g_rateFiles = bench::QztFiles(g_rate);
    const double rateBytes = static_cast<double>(BytesOf("rate"));
    std::printf("check set: %.1f MiB; day set files:%s\n", static_cast<double>(BytesOf("large")) / (1 << 20),
                g_dayFiles.c_str());
    std::printf("rate set: %d tracks, %ld s, %.1f MiB, %.0f kbit/s a track as written\n", rate.tracks, g_rateSeconds,
                rateBytes / (1 << 20), rateBytes * 8 / 1000 / static_cast<double>(g_rateSeconds) / rate.tracks);
}

using Database = bench::ArchiveDatabase;
using bench::PumpUntil;

void BM_Authenticity(benchmark::State& state)
{
    Database d(g_large);
    for (auto _ : state) {
        LONG id = 0;
        if (d.db->PerformAuthentication(nullptr, nullptr, &id) != S_OK) {
            state.SkipWithError("the check did not start");
            return;
        }
        PumpUntil([&] { return !d.object->IsRunning(); });
    }
    // Its verdict, checked outside the timing: the set is genuine.
    const Quendar::RecordWalk walk = Quendar::CMediaDatabase::WalkRecords(d.object->Reader(), {}, {}, {});
    if (walk.result != S_OK || !walk.genuine)
        state.SkipWithError("the set did not verify");
}

void BM_Md5sumLarge(benchmark::State& state)
{
    bench::TimeCommand(state, "md5sum" + g_largeFiles, "md5sum failed");
}

void BM_CatDay(benchmark::State& state)
{
    bench::TimeCommand(state, "cat" + g_dayFiles, "cat failed");
}

void BM_CatWeek(benchmark::State& state)
{
    bench::TimeCommand(state, "cat" + g_weekFiles, "cat failed");
}

void BM_CatRate(benchmark::State& state)
{
    bench::TimeCommand(state, "cat" + g_rateFiles, "cat failed");
}

// Runs one search of `seconds` from `start` to its end.
void Search(Database& d, TNX::SearchTypeEnum type, benchmark::State& state, std::int64_t start, long seconds)
{
    CComPtr<TNX::ISearchSession> s;
    d.db->CreateSearchSession(type, &s.p);
    CComPtr<TNX::ITime64> from, to;
    Quendar::DateToTime64(Quendar::UnitsToDate(start), &from.p);
    Quendar::DateToTime64(Quendar::UnitsToDate(start + seconds * Quendar::kUnitsPerSecond), &to.p);
    s->put_StartTimeFilter(from);
    s->put_EndTimeFilter(to);
    s->put_TimelineGranularity(60);
    for (LONG kind : {6, 4, 8})
        s->AddEventFilter(kind);
    auto* session = static_cast<Quendar::CSearchSession*>(s.p);
    for (auto _ : state) {
        s->Start(0);
        PumpUntil([&] { return session->State() != Quendar::kSessionRunning; });
        if (session->State() != Quendar::kSessionComplete)
            state.SkipWithError("the search failed");
    }
}

void BM_EventSearchDay(benchmark::State& state)
{
    Database d(g_day);
    Search(d, TNX::steEvent, state, g_dayStart, 86400);
}

void BM_TimelineSearchDay(benchmark::State& state)
{
    Database d(g_day);
    Search(d, TNX::steTimeline, state, g_dayStart, 86400);
}

void BM_EventSearchWeek(benchmark::State& state)
{
    Database d(g_week);
    Search(d, TNX::steEvent, state, g_dayStart, 86400 * g_weekDays);
}

void BM_TimelineSearchWeek(benchmark::State& state)
{
    Database d(g_week);
    Search(d, TNX::steTimeline, state, g_dayStart, 86400 * g_weekDays);
}

void BM_EventSearchRate(benchmark::State& state)
{
    Database d(g_rate);
    Search(d, TNX::steEvent, state, g_rateStart, g_rateSeconds);
}

void BM_TimelineSearchRate(benchmark::State& state)
{
    Database d(g_rate);
    Search(d, TNX::steTimeline, state, g_rateStart, g_rateSeconds);
}

// A day's search takes under a millisecond: three runs of it measure the machine's moment more
// than the search. So each search runs for a fifth of a second at least, in repetitions that
// are interleaved at random with the other benchmarks' (main), and the median repetition counts.
void Searches(benchmark::internal::Benchmark* b)
{
    b->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(0.2)
        ->Repetitions(static_cast<int>(bench::EnvNumber("VANTREL_BENCH_SEARCH_REPETITIONS", 7)));
}

// Cold runs are not what is compared: each set is read once before.
BENCHMARK(BM_Md5sumLarge)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Authenticity)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CatDay)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_EventSearchDay)->Apply(Searches);
BENCHMARK(BM_TimelineSearchDay)->Apply(Searches);
BENCHMARK(BM_CatWeek)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_EventSearchWeek)->Apply(Searches);
BENCHMARK(BM_TimelineSearchWeek)->Apply(Searches);
BENCHMARK(BM_CatRate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_EventSearchRate)->Apply(Searches);
BENCHMARK(BM_TimelineSearchRate)->Apply(Searches);

} // namespace

int main(int argc, char** argv)
{
    // Interleaving is the default here; a flag given on the command line still wins.
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    Prepare();
    bench::Run("cat" + g_largeFiles);
    bench::Run("cat" + g_dayFiles);
    bench::Run("cat" + g_rateFiles);
    bench::Run("cat" + g_weekFiles);
    bench::Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    const auto withGoal = [&](const char* ours, const char* theirs, int precision, const char* goal) {
        if (const auto r = collector.Ratio(ours, theirs))
            std::printf("ratio %-22s / %-16s = %.*f (goal %s)\n", ours, theirs, precision, *r, goal);
    };
    withGoal("BM_Authenticity", "BM_Md5sumLarge", 3, "<= 0.30");
    withGoal("BM_EventSearchDay", "BM_CatDay", 3, "<= 0.02");
    withGoal("BM_TimelineSearchDay", "BM_CatDay", 3, "<= 0.02");
    withGoal("BM_EventSearchWeek", "BM_CatWeek", 3, "<= 0.02");
    withGoal("BM_TimelineSearchWeek", "BM_CatWeek", 3, "<= 0.02");
    collector.PrintRatio("BM_EventSearchRate", "BM_CatRate", 22, 16, 4);
    collector.PrintRatio("BM_TimelineSearchRate", "BM_CatRate", 22, 16, 4);
    // How a search grows from one day to several: per day over the days / over one day.
    for (const char* kind : {"Event", "Timeline"}) {
        const std::string day = std::string("BM_") + kind + "SearchDay",
                          week = std::string("BM_") + kind + "SearchWeek";
        if (const auto r = collector.Ratio(week, day))
            std::printf("growth %-14s %ld days / 1 day, per day = %.3f (goal <= 1.0: linear or better)\n",
                        (std::string(kind) + " search").c_str(), g_weekDays, *r / static_cast<double>(g_weekDays));
    }
    bench::RemoveDir(g_dir);
    benchmark::Shutdown();
    return 0;
}
