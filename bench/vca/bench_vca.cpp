// Decodes a day of VCA metadata (as the replay hands it on: RTP packets of ZLM units) through
// the layer decoder and the accessors of every unit, against cat of the same bytes.
// VCA_BENCH_HOURS sets the recording's length (24), VCA_BENCH_OBJECTS its objects (3).
#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

#include "bench/support/ratio.h"
#include "bench/support/vcaday.h"
#include "vca/config.h"
#include "vca/layerdecoder.h"
#include "vca/object.h"

namespace {

bench::fs::path g_dir, g_file;
std::uint64_t g_bytes = 0;

// The metadata of `hours` of 10 fps recording, every frame one packet after its length (u16 BE).
void Prepare()
{
    g_dir = bench::MakeTempDir(bench::fs::temp_directory_path(), "bench-vca");
    g_file = g_dir / "metadata.rtp";
    std::ofstream out(g_file, std::ios::binary);
    bench::ForEachVcaPacket(
        bench::EnvNumber("VCA_BENCH_HOURS", 24), static_cast<int>(bench::EnvNumber("VCA_BENCH_OBJECTS", 3)),
        [&](std::int64_t, const std::vector<std::uint8_t>& packet) {
            const std::uint8_t length[2] = {static_cast<std::uint8_t>(packet.size() >> 8),
                                            static_cast<std::uint8_t>(packet.size())};
            out.write(reinterpret_cast<const char*>(length), 2);
            out.write(reinterpret_cast<const char*>(packet.data()), static_cast<std::streamsize>(packet.size()));
            g_bytes += 2 + packet.size();
        });
}

void BM_DecodeDay(benchmark::State& state)
{
    std::uint64_t units = 0, objects = 0, points = 0;
    std::vector<std::uint8_t> buffer(6144);
    static vca::C_ZLMMotionMap map;
    static vca::C_ZLMShape shape;
    for (auto _ : state) {
        std::ifstream in(g_file, std::ios::binary);
        // Not cleared first: cat does not clear its buffer either.
        const std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[g_bytes]);
        in.read(reinterpret_cast<char*>(bytes.get()), static_cast<std::streamsize>(g_bytes));
        if (static_cast<std::uint64_t>(in.gcount()) != g_bytes) {
            state.SkipWithError("the metadata file is short");
            return;
        }
        vca::C_ZLMLayerDecoder_RTP d(vca::C_ZLMBitStream(buffer.data(), 6144));
        vca::C_ZLMTrajectory trajectory;
        for (std::size_t at = 0; at + 2 <= g_bytes;) {
            const std::uint32_t n = static_cast<std::uint32_t>(bytes[at] << 8 | bytes[at + 1]);
            d.ReadPacketData(bytes.get() + at + 2, n);
            at += 2 + n;
            for (; d.HasUnit(); d.NextUnit()) {
                ++units;
                switch (d.GetTag()) {
                case vca::ZLM_ObjectTag: {
                    vca::C_ZLMObjectDecoder o;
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
                    for (bool more = c.BeginRead(d.GetPayload()); more; more = c.NextRecord()) {}
                    break;
                }
                default:
                    break;
                }
            }
            d.EndOfPacket();
        }
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["units"] = static_cast<double>(units) / iterations;
    state.counters["objects"] = static_cast<double>(objects) / iterations;
    state.counters["points"] = static_cast<double>(points) / iterations;
    state.SetBytesProcessed(static_cast<std::int64_t>(g_bytes * state.iterations()));
}

void BM_CatDay(benchmark::State& state)
{
    bench::TimeCommand(state, "cat " + g_file.string() + " > /dev/null", "cat failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(g_bytes * state.iterations()));
}

BENCHMARK(BM_DecodeDay)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CatDay)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    Prepare();
    std::printf("metadata: %llu bytes\n", static_cast<unsigned long long>(g_bytes));
    bench::Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    collector.PrintRatio("BM_DecodeDay", "BM_CatDay", 12, 9, 3);
    bench::RemoveDir(g_dir);
    benchmark::Shutdown();
    return 0;
}
