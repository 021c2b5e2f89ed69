// A forensic search over a day of VCA metadata: the engine hands every packet of the day, in
// order and with its time, to the line-crossing plug-in, which decodes the objects and raises
// an alarm at every crossing; against cat of the same bytes.
// VCA_BENCH_HOURS sets the recording's length (24), VCA_BENCH_OBJECTS its objects (3).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/support/ratio.h"
#include "metadata.h"
#include "quendar/records/payload.h"
#include "vca/config.h"
#include "vca/forensic.h"
#include "vca/zlm.h"

namespace {

constexpr std::uint32_t kAlgorithm = 0x00A10001;
constexpr std::int64_t kStart = 756'864'000'000'000; // 100 ns since 2000
bench::fs::path g_dir, g_file;
std::uint64_t g_bytes = 0;
long g_frames = 0;

// Every frame: its length (u16 BE), the second and millisecond of its time, its RTP packet.
void Prepare()
{
    g_dir = bench::MakeTempDir(bench::fs::temp_directory_path(), "bench-forensic");
    g_file = g_dir / "metadata.rtp";
    const long hours = bench::EnvNumber("VCA_BENCH_HOURS", 24);
    qztgen::MetadataOptions o;
    o.objects = static_cast<int>(bench::EnvNumber("VCA_BENCH_OBJECTS", 3));
    o.fps = 10;
    o.gop = 10;
    o.width = 704;
    o.height = 576;
    qztgen::MetadataTrack track(o, 1);
    std::ofstream out(g_file, std::ios::binary);
    g_frames = hours * 3600 * o.fps;
    std::vector<std::uint8_t> packet;
    for (long f = 0; f < g_frames; ++f) {
        const std::int64_t time = kStart + f * 1'000'000;
        Quendar::ByteVector payload;
        if (track.Frame(f, time, f % o.gop == 0, &payload))
            std::abort();
        Quendar::ZlmPayload z;
        if (FAILED(Quendar::ParseZlmPayload(payload.data(), static_cast<std::uint32_t>(payload.size()), &z)))
            std::abort();
        packet.assign(12, 0);
        vca::WriteRtpHeader(packet.data(), true, static_cast<std::uint16_t>(f + 1), z.rtpTimeStamp);
        for (const Quendar::ZlmRecord& r : z.records)
            packet.insert(packet.end(), r.data - 4, r.data + r.length);
        std::uint8_t head[8];
        head[0] = static_cast<std::uint8_t>(packet.size() >> 8);
        head[1] = static_cast<std::uint8_t>(packet.size());
        vca::StoreBe32(head + 2, static_cast<std::uint32_t>(time / 10'000'000));
        const auto ms = static_cast<std::uint16_t>((time / 10'000) % 1000);
        head[6] = static_cast<std::uint8_t>(ms >> 8);
        head[7] = static_cast<std::uint8_t>(ms);
        out.write(reinterpret_cast<const char*>(head), 8);
        out.write(reinterpret_cast<const char*>(packet.data()), static_cast<std::streamsize>(packet.size()));
        g_bytes += 8 + packet.size();
    }
}

// The day's packets from the file, as the archive's replay source delivers them.
class FileSource : public vca::KERT_ReplayClient {
public:
    ~FileSource() override
    {
        m_running.store(false);
        if (m_thread.joinable())
            m_thread.join();
    }
    void start(std::int32_t, std::int32_t, std::int32_t, std::int32_t, vca::KERT_PacketCallback callback,
               void* user) override
    {
        m_running.store(true);
        m_thread = std::thread([this, callback, user] {
            std::ifstream in(g_file, std::ios::binary);
            std::vector<std::uint8_t> bytes(g_bytes);
            in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(g_bytes));
            for (std::size_t at = 0; at + 8 <= bytes.size() && m_running.load();) {
                const std::uint32_t n = static_cast<std::uint32_t>(bytes[at] << 8 | bytes[at + 1]);
                const std::uint32_t seconds = vca::LoadBe32(bytes.data() + at + 2);
                const std::uint32_t ms = static_cast<std::uint32_t>(bytes[at + 6] << 8 | bytes[at + 7]);
                const std::uint8_t* packet = bytes.data() + at + 8;
                if (m_sync)
                    m_sync(m_syncUser, seconds, ms, vca::LoadBe32(packet + 4));
                callback(user, packet, static_cast<std::int32_t>(n));
                at += 8 + n;
            }
            if (m_running.load())
                callback(user, nullptr, -1);
        });
    }
    void stop() override { m_running.store(false); }
    void registerSyncInfoCallback(vca::KERT_SyncInfoCallback callback, void* user) override
    {
        m_sync = callback;
        m_syncUser = user;
    }

private:
    std::atomic<bool> m_running{false};
    std::thread m_thread;
    vca::KERT_SyncInfoCallback m_sync = nullptr;
    void* m_syncUser = nullptr;
};

struct Progress {
    std::mutex lock;
    std::condition_variable changed;
    bool ended = false;
    long alarms = 0;
    std::int32_t last = 0;
    static void Callback(void* user, std::uint32_t, std::uint32_t, std::int32_t progress, std::int32_t alarm)
    {
        auto* p = static_cast<Progress*>(user);
        std::lock_guard l(p->lock);
        if (alarm == 1 && p->last != 1)
            ++p->alarms;
        p->last = alarm;
        if (progress == -1) {
            p->ended = true;
            p->changed.notify_all();
        }
    }
};

std::vector<std::uint8_t> LineConfiguration()
{
    std::vector<std::uint8_t> bytes(256);
    vca::C_VCAConfigEncoder e(vca::C_ZLMBitStream(bytes.data(), 256));
    vca::VcaLine line;
    line.id = 1;
    line.x[0] = line.x[1] = 352;
    line.y[1] = 576;
    if (!(e.BeginWrite(kAlgorithm) && e.WriteRecord20(line) && e.EndWrite()))
        std::abort();
    bytes.resize(e.GetOutput().UsedBytes());
    return bytes;
}

void BM_ForensicDay(benchmark::State& state)
{
    const std::vector<std::uint8_t> configuration = LineConfiguration();
    const std::int32_t from = static_cast<std::int32_t>(kStart / 10'000'000);
    long alarms = 0;
    for (auto _ : state) {
        Progress p;
        vca::KERT_SearchHandle* h = vca::KERT_startSearch(
            std::make_unique<FileSource>(), configuration.data(), static_cast<std::uint32_t>(configuration.size()),
            from, from + static_cast<std::int32_t>(g_frames / 10) + 1, 0, &p, &Progress::Callback);
        if (!h) {
            state.SkipWithError("no line-crossing plug-in in the stage tree");
            return;
        }
        std::unique_lock l(p.lock);
        p.changed.wait(l, [&] { return p.ended; });
        alarms = p.alarms;
        l.unlock();
        vca::KERT_stopSearch(h);
        while (vca::KERT_teardownsPending())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    state.counters["alarms"] = static_cast<double>(alarms);
    state.SetBytesProcessed(static_cast<std::int64_t>(g_bytes * state.iterations()));
}

void BM_CatDay(benchmark::State& state)
{
    bench::TimeCommand(state, "cat " + g_file.string() + " > /dev/null", "cat failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(g_bytes * state.iterations()));
}

BENCHMARK(BM_ForensicDay)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_CatDay)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const bench::fs::path plugins = bench::fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "stage" /
                                    "bin" / "Zolvo.Tarnix5.Core" / "vca_plugins";
    vca::KERT_setPluginPath(plugins.c_str());
    Prepare();
    std::printf("metadata: %llu bytes, %ld frames\n", static_cast<unsigned long long>(g_bytes), g_frames);
    bench::Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    collector.PrintRatio("BM_ForensicDay", "BM_CatDay", 14, 9, 3);
    bench::RemoveDir(g_dir);
    benchmark::Shutdown();
    return 0;
}
