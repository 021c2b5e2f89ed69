// Decodes a day of VCA metadata (as the replay hands it on: RTP packets of ZLM units) through
// the layer decoder and the accessors of every unit, against cat of the same bytes.
// VCA_BENCH_HOURS sets the recording's length (24), VCA_BENCH_OBJECTS its objects (3); the same
// recording over VCA_BENCH_GROWTH_DAYS (7) times that length shows how the decoding grows
// (per length over them / over one, 1 or below is linear or better).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "bench/support/ratio.h"
#include "bench/support/vcaday.h"
#include "vca/config.h"
#include "vca/layerdecoder.h"
#include "vca/object.h"

namespace {

// One generated metadata file. `bytes` is counted while writing, length prefixes included, and
// Decode later checks what it read against it.
struct Recording {
    bench::fs::path file;
    std::uint64_t bytes = 0;
};
bench::fs::path g_dir;
Recording g_day, g_week;
// Prepare sets this to 1 or more, so g_week holds at least all of g_day and main can divide by it.
long g_weekDays = 7;

// The metadata of `hours` of 10 fps recording, every frame one packet after its length (u16 BE);
// the day is the first `hours` of the longer recording.
void Prepare()
{
    g_dir = bench::MakeTempDir(bench::fs::temp_directory_path(), "bench-vca");
    g_day.file = g_dir / "metadata.rtp";
    g_week.file = g_dir / "metadata-days.rtp";
    const long hours = bench::EnvNumber("VCA_BENCH_HOURS", 24);
    g_weekDays = std::max(1L, bench::EnvNumber("VCA_BENCH_GROWTH_DAYS", 7));
    std::ofstream day(g_day.file, std::ios::binary), week(g_week.file, std::ios::binary);
    // Times are in 100 ns steps, 10'000'000 a second: 24 hours end 864'000'000'000 after the
    // start, which is 864'000 frames at 10 fps.
    const std::int64_t dayEnd = bench::kVcaDayStart + std::int64_t{hours} * 3600 * 10'000'000;
    bench::ForEachVcaPacket(hours * g_weekDays, static_cast<int>(bench::EnvNumber("VCA_BENCH_OBJECTS", 3)),
                            [&](std::int64_t time, const std::vector<std::uint8_t>& packet) {
                                const std::uint8_t length[2] = {static_cast<std::uint8_t>(packet.size() >> 8),
                                                                static_cast<std::uint8_t>(packet.size())};
                                for (Recording* r : {&g_day, &g_week}) {
                                    // The end is exclusive: the frame at exactly `dayEnd` goes to
                                    // the longer file alone.
                                    if (r == &g_day && time >= dayEnd)
                                        continue;
                                    std::ofstream& out = r == &g_day ? day : week;
                                    out.write(reinterpret_cast<const char*>(length), 2);
                                    out.write(reinterpret_cast<const char*>(packet.data()),
                                              static_cast<std::streamsize>(packet.size()));
                                    r->bytes += 2 + packet.size();
                                }
                            });
}

// Each iteration reads the whole file in chunks, splits it into packets by their length prefixes
// and takes every unit of each packet through the decoder. The unit, object and point totals run
// on over all iterations and are averaged at the end.
void Decode(benchmark::State& state, const Recording& recording)
{
    const std::uint64_t size = recording.bytes;
    std::uint64_t units = 0, objects = 0, points = 0;
    std::vector<std::uint8_t> buffer(6144);
    static vca::C_ZLMMotionMap map;
    static vca::C_ZLMShape shape;
    // Read as cat reads, through one buffer used again (a recording's metadata is handed on as
    // it is read, never held whole); a packet cut by the buffer's end moves to its front.
    constexpr std::size_t kChunk = std::size_t{1} << 20;
    // What is left over from one chunk is less than one whole packet with its prefix, at most 2 +
    // 65535 bytes, so a full chunk always fits behind it.
    const std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[kChunk + 2 + 65535]);
    for (auto _ : state) {
        std::ifstream in(recording.file, std::ios::binary);
        // A new decoder and a file opened anew let each iteration start from the beginning, while
        // the 6144-byte buffer is allocated once, outside the timed loop.
        vca::C_ZLMLayerDecoder_RTP d(vca::C_ZLMBitStream(buffer.data(), 6144));
        vca::C_ZLMTrajectory trajectory;
        std::uint64_t read = 0;
        std::size_t held = 0;
        while (read < size) {
            in.read(reinterpret_cast<char*>(bytes.get() + held), static_cast<std::streamsize>(kChunk));
            // The last read is usually short, so gcount gives the real number of bytes; zero ends
            // the loop and leaves the check below to report it.
            const std::size_t got = static_cast<std::size_t>(in.gcount());
            if (got == 0)
                break;
            read += got;
            held += got;
            std::size_t at = 0;
            for (; at + 2 <= held;) {
                // Big-endian length: bytes 0x01 0x2C give 300, so the packet takes 302 bytes with
                // its prefix.
                const std::uint32_t n = static_cast<std::uint32_t>(bytes[at] << 8 | bytes[at + 1]);
                if (at + 2 + n > held)
                    break;
                d.ReadPacketData(bytes.get() + at + 2, n);
                at += 2 + n;
                // All units of a packet are taken before EndOfPacket is called and the next packet
                // is handed in.
                for (; d.HasUnit(); d.NextUnit()) {
                    ++units;
                    switch (d.GetTag()) {
                    case vca::ZLM_ObjectTag: {
                        vca::C_ZLMObjectDecoder o;
                        // Counts properties that yield a shape, so an object without one adds
                        // nothing to `objects`.
                        for (bool more = o.ReadObject(d.GetPayload()); more; more = o.NextProperty())
                            if (o.GetShape(&shape))
                                ++objects;
                        break;
                    }
                    case vca::ZLM_MotionMapTag:
                        d.GetMotionMap(&map);
                        break;
                    case vca::ZLM_TrajectoryTag:
                        if (d.GetTrajectory(&trajectory))
                            points += trajectory.points.size();
                        break;
                    case vca::ZLM_VCAConfigTag: {
                        vca::C_VCAConfigDecoder c;
                        // The body is empty because stepping through the records is itself the
                        // work being timed.
                        for (bool more = c.BeginRead(d.GetPayload()); more; more = c.NextRecord()) {}
                        break;
                    }
                    default:
                        break;
                    }
                }
                d.EndOfPacket();
            }
            // The ranges can overlap, hence memmove. With held 1'048'576 and at 1'048'400, 176
            // bytes move to the front and the next read continues at offset 176.
            std::memmove(bytes.get(), bytes.get() + at, held - at);
            held -= at;
        }
        // A complete pass has read exactly the bytes Prepare counted and ends on a packet
        // boundary. Otherwise the run is marked as failed, and the collector keeps no time for it.
        if (read != size || held != 0) {
            state.SkipWithError("the metadata file is short");
            return;
        }
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["units"] = static_cast<double>(units) / iterations;
    state.counters["objects"] = static_cast<double>(objects) / iterations;
    state.counters["points"] = static_cast<double>(points) / iterations;
    state.SetBytesProcessed(static_cast<std::int64_t>(size * state.iterations()));
}

void Cat(benchmark::State& state, const Recording& recording)
{
    bench::TimeCommand(state, "cat " + recording.file.string() + " > /dev/null", "cat failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(recording.bytes * state.iterations()));
}

void BM_DecodeDay(benchmark::State& state)
{
    Decode(state, g_day);
}
void BM_CatDay(benchmark::State& state)
{
    Cat(state, g_day);
}
void BM_DecodeDays(benchmark::State& state)
{
    Decode(state, g_week);
}
void BM_CatDays(benchmark::State& state)
{
    Cat(state, g_week);
}

// The iteration counts are fixed, so the long recording is decoded just once. The ratios use real
// time whatever the console shows, which matters for cat, as it runs in a child process.
BENCHMARK(BM_DecodeDay)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CatDay)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_DecodeDays)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CatDays)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Must come before the benchmarks run, as they read the files and byte counts it leaves in the
    // globals.
    Prepare();
    std::printf("metadata: %llu bytes; over %ld times the length: %llu bytes\n",
                static_cast<unsigned long long>(g_day.bytes), g_weekDays,
                static_cast<unsigned long long>(g_week.bytes));
    bench::Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    // The names must match the registered functions; if a filter leaves either one out, there is
    // no ratio and the line is not printed.
    if (const auto r = collector.Ratio("BM_DecodeDay", "BM_CatDay"))
        std::printf("ratio BM_DecodeDay  / BM_CatDay  = %.3f (goal <= 20)\n", *r);
    if (const auto r = collector.Ratio("BM_DecodeDays", "BM_CatDays"))
        std::printf("ratio BM_DecodeDays / BM_CatDays = %.3f (goal <= 20)\n", *r);
    // If one length takes 2 s and seven take 12.6 s, the ratio is 6.3 and the printed growth 6.3 /
    // 7 = 0.9.
    if (const auto r = collector.Ratio("BM_DecodeDays", "BM_DecodeDay"))
        std::printf("growth decode %ld days / 1 day, per day = %.3f (goal <= 1.0: linear or better)\n", g_weekDays,
                    *r / static_cast<double>(g_weekDays));
    bench::RemoveDir(g_dir);
    benchmark::Shutdown();
    return 0;
}
