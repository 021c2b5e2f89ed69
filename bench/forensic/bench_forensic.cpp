// A forensic search over a day of VCA metadata: the engine hands every packet of the day, in
// order and with its time, to the line-crossing plug-in, which decodes the objects and raises
// an alarm at every crossing; against cat of the same bytes.
// VCA_BENCH_HOURS sets the recording's length (24), VCA_BENCH_OBJECTS its objects (3).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/support/ratio.h"
#include "bench/support/vcaday.h"
#include "vca/config.h"
#include "vca/forensic.h"
#include "vca/zlm.h"

namespace {

// Passed to BeginWrite in LineConfiguration, so the configuration handed to the search is written
// for this algorithm.
constexpr std::uint32_t kAlgorithm = 0x00A10001;
constexpr std::int64_t kStart = bench::kVcaDayStart;
// bytes counts the 8-byte head of every frame as well as its packet, so it equals the file's size.
// FileSource relies on that as its read limit, and both throughput figures use it.
struct Recording {
    bench::fs::path file;
    std::uint64_t bytes = 0;
    long frames = 0;
};
bench::fs::path g_dir;
// Filled once by Prepare and only read afterwards. g_week is g_weekDays times the day's length, so
// it is a week only at the default setting.
Recording g_day, g_week;
long g_weekDays = 7;

// Every frame: its length (u16 BE), the second and millisecond of its time, its RTP packet. The
// day is the first VCA_BENCH_HOURS of a recording VCA_BENCH_GROWTH_DAYS times as long.
void Prepare()
{
    g_dir = bench::MakeTempDir(bench::fs::temp_directory_path(), "bench-forensic");
    g_day.file = g_dir / "metadata.rtp";
    g_week.file = g_dir / "metadata-days.rtp";
    const long hours = bench::EnvNumber("VCA_BENCH_HOURS", 24);
    g_weekDays = std::max(1L, bench::EnvNumber("VCA_BENCH_GROWTH_DAYS", 7));
    // Times count 100 ns units, 10,000,000 to the second; 24 hours are 864,000,000,000 of them.
    // The end is exclusive: a packet at exactly dayEnd goes to the long recording alone.
    const std::int64_t dayEnd = kStart + std::int64_t{hours} * 3600 * 10'000'000;
    // Both streams are closed when Prepare returns, which flushes them before a benchmark opens
    // the files.
    std::ofstream day(g_day.file, std::ios::binary), week(g_week.file, std::ios::binary);
    bench::ForEachVcaPacket(hours * g_weekDays, static_cast<int>(bench::EnvNumber("VCA_BENCH_OBJECTS", 3)),
                            [&](std::int64_t time, const std::vector<std::uint8_t>& packet) {
                                std::uint8_t head[8];
                                // The length has two bytes, so a packet may have at most 65535.
                                // One of 300 bytes is stored as 1, 44.
                                head[0] = static_cast<std::uint8_t>(packet.size() >> 8);
                                head[1] = static_cast<std::uint8_t>(packet.size());
                                vca::StoreBe32(head + 2, static_cast<std::uint32_t>(time / 10'000'000));
                                // 10,000 units make a millisecond. A time of 12,345,678 units is
                                // second 1, and 1234 % 1000 leaves millisecond 234.
                                const auto ms = static_cast<std::uint16_t>((time / 10'000) % 1000);
                                head[6] = static_cast<std::uint8_t>(ms >> 8);
                                head[7] = static_cast<std::uint8_t>(ms);
                                // One pass of the generator feeds both files, so the hours they
                                // share hold the same packets.
                                for (Recording* r : {&g_day, &g_week}) {
                                    if (r == &g_day && time >= dayEnd)
                                        continue;
                                    std::ofstream& out = r == &g_day ? day : week;
                                    out.write(reinterpret_cast<const char*>(head), 8);
                                    out.write(reinterpret_cast<const char*>(packet.data()),
                                              static_cast<std::streamsize>(packet.size()));
                                    r->bytes += 8 + packet.size();
                                    ++r->frames;
                                }
                            });
}

// The day's packets from the file, as the archive's replay source delivers them.
class FileSource : public vca::KERT_ReplayClient {
public:
    FileSource(bench::fs::path file, std::uint64_t bytes) : m_file(std::move(file)), m_bytes(bytes) {}
    // The reader thread uses this object's members, so it is told to stop and joined before they
    // are destroyed. This must not run on the reader thread itself, which cannot join itself.
    // Without a start there is nothing to join.
    ~FileSource() override
    {
        m_running.store(false);
        if (m_thread.joinable())
            m_thread.join();
    }
    // The four numbers are ignored: the whole file is delivered whatever range is asked for.
    // Register the sync callback first, since the thread reads m_sync without a lock, and start an
    // object only once, because assigning over a joinable std::thread terminates the program.
    void start(std::int32_t, std::int32_t, std::int32_t, std::int32_t, vca::KERT_PacketCallback callback,
               void* user) override
    {
        m_running.store(true);
        m_thread = std::thread([this, callback, user] {
            // Streamed through one buffer as a replay delivers it, not read whole first.
            std::ifstream in(m_file, std::ios::binary);
            // Must be larger than the largest frame, 8 + 65535 bytes. Otherwise a frame could fill
            // the buffer without ever being complete, the next read would ask for 0 bytes and the
            // loop would end early.
            constexpr std::size_t kChunk = std::size_t{1} << 20;
            const std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[kChunk]);
            std::size_t held = 0; // bytes of the buffer not yet handed on
            std::uint64_t left = m_bytes;
            while (m_running.load()) {
                const auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(kChunk - held, left));
                in.read(reinterpret_cast<char*>(bytes.get() + held), want);
                const auto got = static_cast<std::size_t>(in.gcount());
                held += got;
                left -= got;
                std::size_t at = 0;
                while (at + 8 <= held && m_running.load()) {
                    const std::uint32_t n = static_cast<std::uint32_t>(bytes[at] << 8 | bytes[at + 1]);
                    // The frame is not complete yet. With 1000 bytes held, at = 900 and n = 200,
                    // it would end at 1108, so its first 100 bytes move to the front and the next
                    // read continues behind them.
                    if (at + 8 + n > held)
                        break;
                    const std::uint32_t seconds = vca::LoadBe32(bytes.get() + at + 2);
                    const std::uint32_t ms = static_cast<std::uint32_t>(bytes[at + 6] << 8 | bytes[at + 7]);
                    const std::uint8_t* packet = bytes.get() + at + 8;
                    // The sync call comes before its packet and pairs the recorded second and
                    // millisecond with the RTP timestamp, bytes 4 to 7 of the RTP header.
                    if (m_sync)
                        m_sync(m_syncUser, seconds, ms, vca::LoadBe32(packet + 4));
                    // The pointer leads into the read buffer and holds only during the call, as
                    // the memmove and the next read overwrite it.
                    callback(user, packet, static_cast<std::int32_t>(n));
                    at += 8 + n;
                }
                std::memmove(bytes.get(), bytes.get() + at, held - at);
                held -= at;
                // Checked after the frames are handed on, so the last chunk is still delivered.
                // Once left is 0 the read asks for nothing and ends here.
                if (got == 0)
                    break;
            }
            // A null packet of length -1 marks the end of the data. It is left out when the reader
            // was stopped.
            if (m_running.load())
                callback(user, nullptr, -1);
        });
    }
    // Returns at once without joining, so a callback may still be running afterwards; only the
    // destructor waits for the thread.
    void stop() override { m_running.store(false); }
    void registerSyncInfoCallback(vca::KERT_SyncInfoCallback callback, void* user) override
    {
        m_sync = callback;
        m_syncUser = user;
    }

private:
    const bench::fs::path m_file;
    const std::uint64_t m_bytes;
    std::atomic<bool> m_running{false};
    std::thread m_thread;
    vca::KERT_SyncInfoCallback m_sync = nullptr;
    void* m_syncUser = nullptr;
};

// lock guards the fields that Callback writes and Search reads.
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
        // Only a change to 1 counts, so the alarm values 0, 1, 1, 0, 1 are two alarms.
        if (alarm == 1 && p->last != 1)
            ++p->alarms;
        p->last = alarm;
        if (progress == -1) {
            p->ended = true;
            // Notified with the lock held, so Search cannot return from its wait before this call
            // is done with the condition variable.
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
    // The encoder was given 256 bytes of room; cutting to the used length makes size() the true
    // length for the search.
    bytes.resize(e.GetOutput().UsedBytes());
    return bytes;
}

void Search(benchmark::State& state, const Recording& recording)
{
    const std::vector<std::uint8_t> configuration = LineConfiguration();
    const std::int32_t from = static_cast<std::int32_t>(kStart / 10'000'000);
    long alarms = 0;
    for (auto _ : state) {
        Progress p;
        // The end of the range assumes ten frames a second: 864,000 frames give 86,400 seconds,
        // and the one added covers a fraction lost in the division.
        vca::KERT_SearchHandle* h = vca::KERT_startSearch(
            std::make_unique<FileSource>(recording.file, recording.bytes), configuration.data(),
            static_cast<std::uint32_t>(configuration.size()), from,
            from + static_cast<std::int32_t>(recording.frames / 10) + 1, 0, &p, &Progress::Callback);
        if (!h) {
            state.SkipWithError("no line-crossing plug-in in the stage tree");
            return;
        }
        std::unique_lock l(p.lock);
        // The predicate also covers a search that ended before the wait began.
        p.changed.wait(l, [&] { return p.ended; });
        alarms = p.alarms;
        // Released before stopping, so that a late callback can still take the lock.
        l.unlock();
        vca::KERT_stopSearch(h);
        // p lives on this stack and must outlast the search, so the teardown is waited for. That
        // also puts its cost inside the measured time.
        while (vca::KERT_teardownsPending())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    state.counters["alarms"] = static_cast<double>(alarms);
    state.SetBytesProcessed(static_cast<std::int64_t>(recording.bytes * state.iterations()));
}

void Cat(benchmark::State& state, const Recording& recording)
{
    bench::TimeCommand(state, "cat " + recording.file.string() + " > /dev/null", "cat failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(recording.bytes * state.iterations()));
}

void BM_ForensicDay(benchmark::State& state)
{
    Search(state, g_day);
}
void BM_CatDay(benchmark::State& state)
{
    Cat(state, g_day);
}
void BM_ForensicDays(benchmark::State& state)
{
    Search(state, g_week);
}
void BM_CatDays(benchmark::State& state)
{
    Cat(state, g_week);
}

BENCHMARK(BM_ForensicDay)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_CatDay)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ForensicDays)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CatDays)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Goes up two levels from the executable: /b/forensic/bench looks in /b/stage/bin.
    const bench::fs::path plugins = bench::fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "stage" /
                                    "bin" / "Zolvo.Tarnix5.Core" / "vca_plugins";
    vca::KERT_setPluginPath(plugins.c_str());
    Prepare();
    std::printf("metadata: %llu bytes, %ld frames; over %ld times the length: %llu bytes\n",
                static_cast<unsigned long long>(g_day.bytes), g_day.frames, g_weekDays,
                static_cast<unsigned long long>(g_week.bytes));
    bench::Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    if (const auto r = collector.Ratio("BM_ForensicDay", "BM_CatDay"))
        std::printf("ratio BM_ForensicDay  / BM_CatDay  = %.3f (goal <= 10)\n", *r);
    if (const auto r = collector.Ratio("BM_ForensicDays", "BM_CatDays"))
        std::printf("ratio BM_ForensicDays / BM_CatDays = %.3f (goal <= 10)\n", *r);
    // Dividing by the number of days makes linear growth 1.0: seven days that take 6.3 times as
    // long as one print 0.900.
    if (const auto r = collector.Ratio("BM_ForensicDays", "BM_ForensicDay"))
        std::printf("growth forensic search %ld days / 1 day, per day = %.3f (goal <= 1.0: linear or better)\n",
                    g_weekDays, *r / static_cast<double>(g_weekDays));
    bench::RemoveDir(g_dir);
    benchmark::Shutdown();
    return 0;
}
