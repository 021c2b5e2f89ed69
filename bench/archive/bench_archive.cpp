// The .qzt reader against outside tools on the same content, as ratios of one run:
//   open:  opening a set with a day of recording (index only) / ffprobe opening the same MP4
//   read:  reading every sample of a set / cat of its files
//   seek:  positioning by time, median and worst / ffmpeg seeking the MP4 to one frame (median)
// The sets and the MP4 are made by the generator at start, in a temporary folder.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "archive/qzt_archive.h"
#include "bench/support/qztfiles.h"
#include "bench/support/ratio.h"
#include "qztgen.h"

namespace {

namespace fs = std::filesystem;

fs::path g_dir;
std::string g_day, g_dayMp4, g_read;

void Prepare()
{
    g_dir = bench::MakeTempDir(fs::temp_directory_path(), "vantrel-bench-archive");
    g_day = (g_dir / "day.qzt").string();
    g_dayMp4 = (g_dir / "day.mp4").string();
    g_read = (g_dir / "read.qzt").string();
    qztgen::Options day; // one GOV a second for 24 hours
    day.output = g_day;
    day.mp4 = g_dayMp4;
    day.duration = 86400;
    day.width = 64;
    day.height = 48;
    day.fps = 1;
    day.gop = 1;
    day.distinctGops = 16;
    qztgen::Options read; // five minutes of CIF at 25 frames a second
    read.output = g_read;
    read.duration = 300;
    read.bitrateKbps = 2000;
    read.distinctGops = 20;
    read.maxFileKb = 32 * 1024;
    if (qztgen::Generate(day) != 0 || qztgen::Generate(read) != 0)
        std::abort();
}

void BM_QztOpenDay(benchmark::State& state)
{
    for (auto _ : state) {
        TNX::Qzt::Reader r; // nothing else holds the set, so every open reads its index afresh
        if (r.Open(QString::fromStdString(g_day)) != S_OK)
            state.SkipWithError("open failed");
        std::int64_t first = 0, last = 0;
        r.FirstTime(1, &first);
        r.LastTime(1, &last);
        benchmark::DoNotOptimize(last - first);
    }
}

void BM_FfprobeOpenDay(benchmark::State& state)
{
    bench::TimeCommand(state, "ffprobe -v error -show_format " + g_dayMp4, "ffprobe failed");
}

void BM_QztReadAll(benchmark::State& state)
{
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        TNX::Qzt::Reader r;
        r.Open(QString::fromStdString(g_read));
        TNX::Qzt::Sample s;
        while (r.NextSample(1, &s) == S_OK)
            bytes += s.payload.size();
    }
    benchmark::DoNotOptimize(bytes);
}

void BM_CatReadAll(benchmark::State& state)
{
    bench::TimeCommand(state, "cat" + bench::QztFiles(g_read), "cat failed");
}

std::vector<double> g_seekMicros;

void BM_QztSeek(benchmark::State& state)
{
    TNX::Qzt::Reader r;
    r.Open(QString::fromStdString(g_day));
    std::int64_t first = 0, last = 0;
    r.FirstTime(1, &first);
    r.LastTime(1, &last);
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<std::int64_t> pick(first, last);
    TNX::Qzt::Sample s;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        r.SampleAt(1, pick(rng), &s);
        g_seekMicros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
}

void BM_FfmpegSeek(benchmark::State& state)
{
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<int> pick(0, 86399);
    for (auto _ : state)
        if (!bench::Run("ffmpeg -v error -ss " + std::to_string(pick(rng)) + " -i " + g_dayMp4 +
                        " -frames:v 1 -f null -")) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
}

BENCHMARK(BM_QztOpenDay)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfprobeOpenDay)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_QztReadAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CatReadAll)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_QztSeek)->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_FfmpegSeek)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    Prepare();
    bench::Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    collector.PrintRatio("BM_QztOpenDay", "BM_FfprobeOpenDay", 18, 18, 4);
    collector.PrintRatio("BM_QztReadAll", "BM_CatReadAll", 18, 18, 4);
    if (const auto s = collector.SpreadAgainst(g_seekMicros, "BM_FfmpegSeek"))
        std::printf("seek median %.1f us, worst %.1f us; ratio median / ffmpeg = %.5f, worst / ffmpeg = %.5f\n",
                    s->median, s->worst, s->median / s->theirs, s->worst / s->theirs);
    bench::RemoveDir(g_dir);
    benchmark::Shutdown();
    return 0;
}
