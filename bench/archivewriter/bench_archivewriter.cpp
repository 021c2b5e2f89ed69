// The archive writer's export against cp of the same bytes, as ratios of one run:
//   export / cp:       every track of a set of about 1 GiB over its whole span, copied through
//                      the device proxy's archive writer (the copy's reader, the SDK's file
//                      writer, the files synced before the end is reported) / cp of the set's files
//   export / cp+sync:  the same / cp followed by a data sync of the copies, as the writer syncs
//   cancel:            from Cancel in the middle of an export until the writer no longer records
// and the CPU each side spends per copy (all our threads; cp's and sync's own), to tell the CPU
// from the waits for the disk.
// Both sides run warm: the set has just been written and the page cache cannot be dropped here.
// Each side copies VANTREL_BENCH_EXPORT_ROUNDS (default 5) times, the rounds of all three in a
// random order: the disk is shared with other programs, and rounds run in one block per side
// would weigh their load on one side only. Each figure is the mean of its rounds.
// The set is made by the generator at start, in a temporary folder: two tracks of 1280x720 at
// 40 Mbit/s for VANTREL_BENCH_EXPORT_SECONDS (default 96) seconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <QString>

#include "bench/support/archivedb.h"
#include "bench/support/qztfiles.h"
#include "bench/support/ratio.h"
#include "platform/com/activation.h"
#include "platform/com/atlbase.h"
#include "platform/com/ptr.h"
#include "quendar/proxy.h"
#include "qztgen.h"
#include "tarnix/archive.h"
#include "tarnix/direct.h"

namespace {

namespace fs = std::filesystem;

fs::path g_dir;
std::string g_set, g_files;
std::uint64_t g_bytes = 0;
struct Cpu {
    double seconds = 0;
    std::int64_t copies = 0;
};
std::map<std::string, Cpu> g_cpu; // by benchmark, over its rounds

double CpuSeconds(int who)
{
    rusage u{};
    ::getrusage(who, &u);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

void Prepare()
{
    g_dir = bench::MakeTempDir(fs::temp_directory_path(), "vantrel-bench-export");
    g_set = (g_dir / "source.qzt").string();
    qztgen::Options o;
    o.output = g_set;
    o.tracks = 2;
    o.duration = static_cast<double>(bench::EnvNumber("VANTREL_BENCH_EXPORT_SECONDS", 96));
    o.width = 1280;
    o.height = 720;
    o.bitrateKbps = 40000;
    o.distinctGops = 4;
    if (qztgen::Generate(o) != 0)
        std::abort();
    g_files = bench::QztFiles(g_set);
    TNX::Qzt::Reader r;
    r.Open(QString::fromStdString(g_set));
    std::vector<QString> files;
    r.Files(&files);
    for (const QString& f : files)
        g_bytes += fs::file_size(f.toStdString());
    std::printf("source set: %.1f MiB in%s\n", static_cast<double>(g_bytes) / (1 << 20), g_files.c_str());
}

void RemoveOutput()
{
    const fs::path out = g_dir / "out";
    bench::RemoveDir(out);
    fs::create_directories(out);
}

// The proxy's archive writer set up to copy both tracks into out/export.qzt.
struct Export {
    CComPtr<TNX::IDeviceProxy> proxy;
    CComQIPtr<TavikADirect::IDeviceDirectControl> direct;

    bool Connect()
    {
        CComPtr<TNX::IOpenDeviceConnect> connect;
        vt::CreateComInstance<Quendar::CReaderDeviceProxy>(nullptr, vt::uuidof<TNX::IOpenDeviceConnect>(),
                                                           reinterpret_cast<void**>(&connect.p));
        TNX::ConnectResultEnum result{};
        CComBSTR url(QStringLiteral("file://") + QString::fromStdString(g_set));
        if (!connect || connect->Connect(url, 0, &result, &proxy.p) != S_OK)
            return false;
        direct = proxy;
        return direct != nullptr;
    }
    ~Export()
    {
        if (proxy)
            proxy->Disconnect();
    }
    CComPtr<TavikADirect::IArchiveWriter> Start()
    {
        CComPtr<TavikADirect::IArchiveWriter> writer;
        direct->GetArchiveWriter(&writer.p);
        writer->AddTrack(1);
        writer->AddTrack(2);
        CComBSTR name(QString::fromStdString((g_dir / "out" / "export.qzt").string()));
        writer->put_Filename(name);
        if (writer->StartRecording() != S_OK)
            return nullptr;
        return writer;
    }
    static TavikADirect::ArchiveWriterStatusEnum WaitWhileRecording(TavikADirect::IArchiveWriter* writer)
    {
        TavikADirect::ArchiveWriterStatusEnum status = TavikADirect::awsRecording;
        bench::PumpUntil([&] {
            writer->get_Status(&status);
            return status != TavikADirect::awsRecording;
        });
        return status;
    }
};

void BM_NativeExport(benchmark::State& state)
{
    RemoveOutput();
    Export e;
    if (!e.Connect()) {
        state.SkipWithError("connect failed");
        return;
    }
    double cpu = 0;
    for (auto _ : state) {
        const double before = CpuSeconds(RUSAGE_SELF);
        CComPtr<TavikADirect::IArchiveWriter> writer = e.Start();
        if (!writer) {
            state.SkipWithError("start failed");
            break;
        }
        if (Export::WaitWhileRecording(writer) != TavikADirect::awsCompleted) {
            state.SkipWithError("export did not complete");
            break;
        }
        state.PauseTiming();
        cpu += CpuSeconds(RUSAGE_SELF) - before;
        writer.Release();
        bench::PumpUntil([] { return true; }); // the last progress, for a writer that is gone
        RemoveOutput();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(g_bytes * state.iterations()));
    g_cpu["BM_NativeExport"].seconds += cpu;
    g_cpu["BM_NativeExport"].copies += state.iterations();
}

// An export cancelled a moment after it started: how long until it stopped recording, each of a
// few (the writer syncs what it wrote before it reports the end, so a disk busy with other
// programs' writes shows here).
void CancelLatency()
{
    RemoveOutput();
    Export e;
    if (!e.Connect())
        return;
    std::vector<double> times;
    for (int run = 0; run < 3; ++run) {
        CComPtr<TavikADirect::IArchiveWriter> writer = e.Start();
        if (!writer)
            return;
        const auto started = std::chrono::steady_clock::now();
        bench::PumpUntil([&] { return std::chrono::steady_clock::now() - started > std::chrono::milliseconds(300); });
        const auto asked = std::chrono::steady_clock::now();
        writer->Cancel();
        const TavikADirect::ArchiveWriterStatusEnum status = Export::WaitWhileRecording(writer);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count();
        if (status != TavikADirect::awsCancelled) {
            std::printf("cancel: the export ended with status %d, not cancelled\n", static_cast<int>(status));
            return;
        }
        times.push_back(ms);
        writer.Release();
        bench::PumpUntil([] { return true; });
        RemoveOutput();
    }
    std::sort(times.begin(), times.end());
    std::printf("cancel: stopped recording %.1f ms after Cancel (best), %.1f ms (worst) of %zu (aim <= 100)\n",
                times.front(), times.back(), times.size());
}

void TimeCopy(benchmark::State& state, const char* name, const std::string& command)
{
    RemoveOutput();
    const double before = CpuSeconds(RUSAGE_CHILDREN);
    for (auto _ : state) {
        if (!bench::Run(command)) {
            state.SkipWithError("cp failed");
            break;
        }
        state.PauseTiming();
        RemoveOutput();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(g_bytes * state.iterations()));
    g_cpu[name].seconds += CpuSeconds(RUSAGE_CHILDREN) - before;
    g_cpu[name].copies += state.iterations();
}

void BM_Cp(benchmark::State& state)
{
    TimeCopy(state, "BM_Cp", "cp" + g_files + " '" + (g_dir / "out").string() + "/'");
}

void BM_CpSync(benchmark::State& state)
{
    const std::string out = (g_dir / "out").string();
    TimeCopy(state, "BM_CpSync", "cp" + g_files + " '" + out + "/' && sync -d '" + out + "'/*");
}

void Rounds(benchmark::internal::Benchmark* b)
{
    b->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(static_cast<int>(bench::EnvNumber("VANTREL_BENCH_EXPORT_ROUNDS", 5)))
        ->UseRealTime();
}
BENCHMARK(BM_NativeExport)->Apply(Rounds);
BENCHMARK(BM_Cp)->Apply(Rounds);
BENCHMARK(BM_CpSync)->Apply(Rounds);

// Each benchmark's mean over its rounds (the shared collector keeps one round's).
class RoundsCollector : public bench::Collector {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (!run.error_occurred && run.iterations > 0 && run.run_type == Run::RT_Iteration) {
                auto& [sum, count] = m_rounds[run.run_name.function_name];
                sum += run.real_accumulated_time / static_cast<double>(run.iterations);
                seconds[run.run_name.function_name] = sum / ++count;
            }
        ConsoleReporter::ReportRuns(runs);
    }

private:
    std::map<std::string, std::pair<double, int>> m_rounds;
};

} // namespace

int main(int argc, char** argv)
{
    // The rounds interleaved unless the command line says otherwise (its flags come after).
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    Prepare();
    RoundsCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    collector.PrintRatio("BM_NativeExport", "BM_Cp", 15, 9, 3);
    collector.PrintRatio("BM_NativeExport", "BM_CpSync", 15, 9, 3);
    if (const auto r = collector.Ratio("BM_Cp", "BM_NativeExport"))
        std::printf("export speed = %.2f x cp's\n", *r);
    if (const auto r = collector.Ratio("BM_CpSync", "BM_NativeExport"))
        std::printf("export speed = %.2f x cp+sync's (aim >= 0.80)\n", *r);
    for (const auto& [name, cpu] : g_cpu)
        if (const auto wall = collector.Seconds(name); wall && cpu.copies > 0)
            std::printf("%-16s CPU %.3f s per copy of %.3f s\n", name.c_str(),
                        cpu.seconds / static_cast<double>(cpu.copies), *wall);
    CancelLatency();
    bench::RemoveDir(g_dir);
    benchmark::Shutdown();
    return 0;
}
