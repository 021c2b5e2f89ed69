// What every benchmark program here shares: timing an outside tool, keeping each benchmark's
// seconds per iteration, and printing ours / theirs as a ratio.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

namespace fs = std::filesystem;

// Runs a shell command with its output discarded; true when it exits with 0.
inline bool Run(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Times an outside tool: one run of `command` per iteration. A failing tool ends the benchmark
// with `error`, so no ratio is printed against a tool that did nothing.
inline void TimeCommand(benchmark::State& state, const std::string& command, const char* error)
{
    for (auto _ : state)
        if (!Run(command)) {
            state.SkipWithError(error);
            return;
        }
}

// An integer setting from the environment; unset or empty gives `fallback`.
inline long EnvNumber(const char* name, long fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

// A fresh folder `prefix`-XXXXXX below `parent`; aborts when none can be made, as nothing can be
// measured without it.
inline fs::path MakeTempDir(const fs::path& parent, const std::string& prefix)
{
    std::error_code ec;
    fs::create_directories(parent, ec);
    std::string templ = (parent / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(templ.data()))
        std::abort();
    return templ;
}

inline void RemoveDir(const fs::path& dir)
{
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// A kB figure of this process's status ("VmRSS:" resident now, "VmHWM:" its peak), or of
// another's status file.
inline long StatusKb(const std::string& key, const std::string& file = "/proc/self/status")
{
    std::ifstream status(file);
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + key.size());
    return 0;
}

// What one run of a program cost: its own CPU time (user + system) and peak resident memory.
struct ChildUsage {
    double cpuSeconds = 0;
    long peakKb = 0;
};

// Runs a program (found on PATH, output discarded) and gives what it cost; none when it could
// not run or failed, so no ratio is made against it.
inline std::optional<ChildUsage> UsageOf(std::vector<std::string> args)
{
    if (args.empty())
        return std::nullopt;
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return std::nullopt;
    // The child's ru_maxrss counts this process's memory too: it ran in our address space until
    // it exec'd, and the kernel keeps that space's high-water mark. So the peak is the child's
    // own high-water mark, read while it runs.
    const std::string statusFile = "/proc/" + std::to_string(pid) + "/status";
    long peakKb = 0;
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
        if (done == pid)
            break;
        if (done < 0)
            return std::nullopt;
        peakKb = std::max(peakKb, StatusKb("VmHWM:", statusFile));
        ::usleep(10'000);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return ChildUsage{seconds(usage.ru_utime) + seconds(usage.ru_stime), peakKb};
}

// The peak resident memory in kB of one run of a program, as UsageOf.
inline std::optional<long> PeakKbOf(std::vector<std::string> args)
{
    const auto usage = UsageOf(std::move(args));
    return usage ? std::optional<long>(usage->peakKb) : std::nullopt;
}

// Keeps each benchmark's mean real time per iteration, by function name, for the ratios; of a
// benchmark run in repetitions, the median repetition's, so one disturbed repetition does not
// make the figure. Failed runs are left out: a ratio against a run that stopped early means
// nothing.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (!run.error_occurred && run.iterations > 0 && run.run_type == Run::RT_Iteration) {
                auto& each = m_repetitions[run.run_name.function_name];
                each.push_back(run.real_accumulated_time / static_cast<double>(run.iterations));
                std::sort(each.begin(), each.end());
                const std::size_t n = each.size();
                seconds[run.run_name.function_name] = n % 2 ? each[n / 2] : (each[n / 2 - 1] + each[n / 2]) / 2;
            }
        ConsoleReporter::ReportRuns(runs);
    }

    std::optional<double> Seconds(const std::string& name) const
    {
        const auto it = seconds.find(name);
        return it == seconds.end() ? std::nullopt : std::optional<double>(it->second);
    }

    // ours / theirs, when both ran and theirs took any time.
    std::optional<double> Ratio(const std::string& ours, const std::string& theirs) const
    {
        const auto a = Seconds(ours), b = Seconds(theirs);
        if (!a || !b || *b <= 0)
            return std::nullopt;
        return *a / *b;
    }

    // Median and worst of our timings in microseconds (sorted here), with `theirs`' time per
    // iteration in microseconds to compare them with.
    struct Spread {
        double median = 0, worst = 0, theirs = 0;
    };
    std::optional<Spread> SpreadAgainst(std::vector<double>& micros, const std::string& theirs) const
    {
        const auto b = Seconds(theirs);
        if (micros.empty() || !b || *b <= 0)
            return std::nullopt;
        std::sort(micros.begin(), micros.end());
        return Spread{micros[micros.size() / 2], micros.back(), *b * 1e6};
    }

    // "ratio <ours> / <theirs> = <value>", names padded to the given widths so a program's lines align.
    void PrintRatio(const char* ours, const char* theirs, int oursWidth, int theirsWidth, int precision) const
    {
        if (const auto r = Ratio(ours, theirs))
            std::printf("ratio %-*s / %-*s = %.*f\n", oursWidth, ours, theirsWidth, theirs, precision, *r);
    }

    std::map<std::string, double> seconds;

private:
    std::map<std::string, std::vector<double>> m_repetitions;
};

} // namespace bench
