// Reading large registry hives through the store against python3 reading the same files as
// text lines.
//
// Writes two hives into a temporary machine registry folder: HKEY_LOCAL_MACHINE with one key
// of VANTREL_BENCH_REGISTRY_VALUES values (default 500000), and HKEY_CLASSES_ROOT with
// VANTREL_BENCH_REGISTRY_KEYS keys (default 1000000) below one parent. Each iteration makes
// the store read the file again (its modification time changes), then enumerates every value
// or subkey by index and saves one change. The outside tool splits every line of the same
// file at its first '=' into a dictionary. Prints ours / python3 for both.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "bench/support/ratio.h"
#include "platform/system/registry.h"

namespace {

namespace fs = std::filesystem;

// These globals are filled in main before any benchmark runs. The hives are written from them, and
// the store benchmarks compare what they enumerate with the same counts.
fs::path g_dir;
long g_values = 0, g_keys = 0;

bool WriteFile(const fs::path& path, const std::string& text)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose runs first, so the file is closed after a short write too, and a failure to flush the
    // last buffered bytes counts as a failed write.
    return std::fclose(f) == 0 && ok;
}

// Builds each hive as one string and writes it in one go. The names come in scattered order,
// because i * 7919 % count steps through the range: with 500000 values, i = 1 gives Value7919 and
// i = 64 gives 506816 % 500000, Value6816. As 7919 is prime, each name occurs once unless the
// count is a multiple of 7919. i = 0 yields Value0, which BM_StoreValues later overwrites.
bool WriteHives()
{
    std::string values = "VantrelRegistry 1\nGeneration 1\n\n[HKEY_LOCAL_MACHINE]\n\n[HKEY_LOCAL_MACHINE\\Big]\n";
    for (long i = 0; i < g_values; ++i)
        values += "\"Value" + std::to_string(i * 7919 % g_values) + "\"=dword:" + std::to_string(i % 100000) + "\n";
    std::string keys = "VantrelRegistry 1\nGeneration 1\n\n[HKEY_CLASSES_ROOT]\n\n[HKEY_CLASSES_ROOT\\Many]\n\n";
    for (long i = 0; i < g_keys; ++i)
        keys += "[HKEY_CLASSES_ROOT\\Many\\Key" + std::to_string(i * 7919 % g_keys) + "]\n@=\"x\"\n\n";
    return WriteFile(g_dir / "HKEY_LOCAL_MACHINE.reg", values) && WriteFile(g_dir / "HKEY_CLASSES_ROOT.reg", keys);
}

// A new modification time: the store reads the file again at its next call.
void Touch(const fs::path& file, long iteration)
{
    // The access time is left alone. The modification time moves in whole seconds, so iteration 3
    // sets 1000000003 and differs from iteration 2 even where timestamps are coarse.
    const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000L + iteration, 0}};
    ::utimensat(AT_FDCWD, file.c_str(), times, 0);
}

void BM_StoreValues(benchmark::State& state)
{
    long iteration = 0;
    for (auto _ : state) {
        Touch(g_dir / "HKEY_LOCAL_MACHINE.reg", ++iteration);
        HKEY key = nullptr;
        if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Big", 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
            state.SkipWithError("cannot open the key of many values");
            return;
        }
        long seen = 0;
        char16_t name[64];
        for (DWORD i = 0;; ++i) {
            // The two lengths go in as capacities and come back as the sizes used, so they must be
            // reset for each value; otherwise a short name would shrink the room for the next one.
            DWORD chars = 64, type = 0, data = 0, bytes = sizeof data;
            if (RegEnumValue(key, i, reinterpret_cast<LPWSTR>(name), &chars, nullptr, &type,
                             reinterpret_cast<BYTE*>(&data), &bytes) != ERROR_SUCCESS)
                break;
            ++seen;
        }
        const DWORD one = 1;
        // Value0 is already in the hive, so this replaces data and adds no entry. The next
        // iteration therefore still counts g_values values.
        const bool saved = RegSetValueEx(key, u"Value0", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one),
                                         sizeof one) == ERROR_SUCCESS;
        RegCloseKey(key);
        // The enumeration stops at the first result that is not success, be it the end or an
        // error, so only the count tells a full pass from one cut short.
        if (seen != g_values || !saved) {
            state.SkipWithError("the values did not read back");
            return;
        }
    }
}

void BM_StoreKeys(benchmark::State& state)
{
    long iteration = 0;
    for (auto _ : state) {
        Touch(g_dir / "HKEY_CLASSES_ROOT.reg", ++iteration);
        HKEY key = nullptr;
        if (RegOpenKeyEx(HKEY_CLASSES_ROOT, u"Many", 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
            state.SkipWithError("cannot open the key of many subkeys");
            return;
        }
        long seen = 0;
        char16_t name[64];
        for (DWORD i = 0;; ++i) {
            DWORD chars = 64;
            if (RegEnumKeyEx(key, i, reinterpret_cast<LPWSTR>(name), &chars, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS)
                break;
            ++seen;
        }
        // This sets a value on the parent key itself, not a subkey, so the number of subkeys stays
        // at g_keys from one iteration to the next. The 4 bytes are the letter and its terminating
        // null, two bytes each.
        const bool saved =
            RegSetValueEx(key, u"Marked", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"y"), 4) == ERROR_SUCCESS;
        RegCloseKey(key);
        if (seen != g_keys || !saved) {
            state.SkipWithError("the subkeys did not read back");
            return;
        }
    }
}

// Builds the command for one file. The single \n escapes become real line breaks in the script,
// while the doubled ones reach Python as escapes. A line such as "Value5"=dword:5 is stored as
// "Value5" with dword:5; a line without '=' becomes a key with an empty value, so blank lines
// share one entry.
std::string PythonLines(const fs::path& file)
{
    return "python3 -c 'import sys\nd = {}\nfor line in open(sys.argv[1], encoding=\"utf-8\"):\n"
           "    k, _, v = line.rstrip(\"\\n\").partition(\"=\")\n    d[k] = v\nprint(len(d))' " +
           file.string();
}

void BM_PythonValues(benchmark::State& state)
{
    bench::TimeCommand(state, PythonLines(g_dir / "HKEY_LOCAL_MACHINE.reg"), "python3 failed");
}

void BM_PythonKeys(benchmark::State& state)
{
    bench::TimeCommand(state, PythonLines(g_dir / "HKEY_CLASSES_ROOT.reg"), "python3 failed");
}

} // namespace

// Wall time is used on both sides because python3 works in a child process, whose processor time
// is not that of this one.
BENCHMARK(BM_StoreValues)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PythonValues)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_StoreKeys)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PythonKeys)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    g_values = bench::EnvNumber("VANTREL_BENCH_REGISTRY_VALUES", 500000);
    g_keys = bench::EnvNumber("VANTREL_BENCH_REGISTRY_KEYS", 1000000);
    g_dir = bench::MakeTempDir(fs::temp_directory_path(), "vantrel-bench-registry");
    // A count of zero or less is refused before anything is written. The folder exists by then, so
    // this path has to remove it as well.
    if (g_values <= 0 || g_keys <= 0 || !WriteHives()) {
        std::fprintf(stderr, "bench_registry: cannot write the hives\n");
        bench::RemoveDir(g_dir);
        return 1;
    }
    std::printf("%ld values in one key, %ld keys below one key, in %s\n", g_values, g_keys, g_dir.c_str());
    // Has to come before the benchmarks run, so that the registry calls in them find the hives
    // just written.
    vt::SetRegistryFolders(g_dir, g_dir);
    bench::Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    // The collector already holds the timings, so the folder can go before the ratios are worked
    // out, and the early return below leaves nothing behind.
    bench::RemoveDir(g_dir);
    const auto values = collector.Ratio("BM_StoreValues", "BM_PythonValues");
    const auto keys = collector.Ratio("BM_StoreKeys", "BM_PythonKeys");
    // Both pairs are needed: a filter that selects only the value benchmarks also ends here with
    // status 1.
    if (!values || !keys) {
        std::fprintf(stderr, "bench_registry: no ratio (a benchmark failed or was filtered out)\n");
        return 1;
    }
    std::printf("ratio ours/python3, %ld values: %.3f\n", g_values, *values);
    std::printf("ratio ours/python3, %ld keys: %.3f\n", g_keys, *keys);
    benchmark::Shutdown();
    return 0;
}
