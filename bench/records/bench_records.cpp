// Verifying the digests of a large set of GOV records against md5sum over the same bytes.
//
// Writes VANTREL_BENCH_RECORDS_MIB MiB (default 256) of genuine records to a temporary file,
// then times, on the warm file, (a) reading it and checking every unit and GOV digest of
// every record and (b) `md5sum` over the file, and prints the ratio ours/md5sum. Both read
// the same bytes from the page cache and hash all of them once.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <vector>

#include "bench/support/ratio.h"
#include "records/bytes.h"
#include "records/govrecord.h"
#include "records/writer.h"

extern char** environ;

using namespace Quendar;

namespace {
std::string g_path;
std::uint64_t g_bytes = 0;
std::uint64_t g_records = 0;

ByteVector Noise(std::size_t n, std::uint32_t seed)
{
    ByteVector v(n);
    std::uint64_t x = 0x9E3779B97F4A7C15ull ^ seed;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(v.data() + i, &x, 8);
    }
    for (; i < n; ++i)
        v[i] = static_cast<std::uint8_t>(x >> (8 * (i % 8)));
    return v;
}

// One second of 8 Mbit/s video: a key frame and 24 smaller frames, with an audio block per
// frame, in one GOV record.
ByteVector MakeRecord(std::uint32_t index)
{
    GovFields fields;
    fields.mac = {0, 1, 2, 3, 4, 5};
    fields.owner = QStringLiteral("bench");
    fields.name = QStringLiteral("camera");
    fields.flags = 0x1;
    fields.pictureSize = 6;
    GovRecordWriter writer(fields);
    const std::uint64_t base = 1'133'204'256'000'000ull + index * 90000ull;
    for (std::uint32_t f = 0; f < 25; ++f) {
        const std::size_t size = f == 0 ? 200'000 : 33'000 + 97 * f;
        writer.AddUnit({1, base + f * 3600, VideoPayloadWithMarker(Noise(size, index * 100 + f)), 0, 0, {}});
        writer.AddUnit({9, base + f * 3600, PrefixedAudioPayload(Noise(320, index * 100 + f + 50), f * 320), 0, 0, {}});
    }
    ByteVector record;
    writer.Build(&record);
    return record;
}

bool WriteAll(int fd, const std::uint8_t* p, std::size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool ReadAll(int fd, std::uint8_t* p, std::size_t n)
{
    while (n > 0) {
        const ssize_t r = ::read(fd, p, n);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// The file: records one after the other, each carrying its length in its GOV header.
bool WriteRecords(std::uint64_t mib)
{
    char name[] = "/tmp/vantrel-bench-records-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0)
        return false;
    g_path = name;
    const std::uint64_t target = mib << 20;
    // A few distinct records, repeated: making noise is not what is measured.
    std::vector<ByteVector> records;
    for (std::uint32_t i = 0; i < 8; ++i)
        records.push_back(MakeRecord(i));
    bool ok = true;
    while (ok && g_bytes < target) {
        const ByteVector& r = records[g_records % records.size()];
        ok = WriteAll(fd, r.data(), r.size());
        g_bytes += r.size();
        ++g_records;
    }
    ::close(fd);
    return ok;
}

void BM_VerifyRecords(benchmark::State& state)
{
    std::vector<std::uint8_t> buffer;
    CRecordDigest ctx;
    for (auto _ : state) {
        const int fd = ::open(g_path.c_str(), O_RDONLY);
        if (fd < 0) {
            state.SkipWithError("cannot open the record file");
            return;
        }
        std::uint64_t genuine = 0;
        std::uint8_t header[Format::kGovHeaderLength];
        while (ReadAll(fd, header, sizeof header)) {
            const std::uint32_t total = Bytes::LoadLe32(header + Format::kGovOffTotalLength);
            if (total < sizeof header)
                break;
            buffer.resize(total);
            std::memcpy(buffer.data(), header, sizeof header);
            if (!ReadAll(fd, buffer.data() + sizeof header, total - sizeof header))
                break;
            const RecordCheck check = CheckGovRecord(ctx, buffer.data(), buffer.size());
            genuine += check.genuine ? 1 : 0;
        }
        ::close(fd);
        if (genuine != g_records) {
            state.SkipWithError("a record did not verify");
            return;
        }
        benchmark::DoNotOptimize(genuine);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_bytes));
}

bool RunMd5sum()
{
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    char arg0[] = "md5sum";
    std::vector<char> path(g_path.begin(), g_path.end());
    path.push_back('\0');
    char* argv[] = {arg0, path.data(), nullptr};
    const int rc = posix_spawnp(&pid, "md5sum", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_Md5sum(benchmark::State& state)
{
    for (auto _ : state) {
        if (!RunMd5sum()) {
            state.SkipWithError("md5sum failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_bytes));
}

} // namespace

BENCHMARK(BM_VerifyRecords)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_Md5sum)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const long mib = bench::EnvNumber("VANTREL_BENCH_RECORDS_MIB", 256);
    if (mib <= 0 || !WriteRecords(static_cast<std::uint64_t>(mib))) {
        std::fprintf(stderr, "bench_records: cannot write the record file\n");
        if (!g_path.empty())
            ::unlink(g_path.c_str());
        return 1;
    }
    std::printf("%llu records, %.1f MiB in %s\n", static_cast<unsigned long long>(g_records),
                static_cast<double>(g_bytes) / (1 << 20), g_path.c_str());
    RunMd5sum(); // warm the page cache for both
    bench::Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    ::unlink(g_path.c_str());
    const auto ratio = collector.Ratio("BM_VerifyRecords", "BM_Md5sum");
    if (!ratio) {
        std::fprintf(stderr, "bench_records: no ratio (a benchmark failed or was filtered out)\n");
        return 1;
    }
    std::printf("ratio ours/md5sum: %.3f\n", *ratio);
    benchmark::Shutdown();
    return 0;
}
