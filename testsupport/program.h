// Runs an outside program (ffmpeg, ffprobe, python3, ldd) to its end for a test and gives its
// exit code and output. Made with posix_spawn, not QProcess: QProcess's child runs on the calling
// thread's ThreadSanitizer state before its exec and leaves that thread unwatched, so every later
// lock of the test would read as a race; a posix_spawn child runs no instrumented code.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vt::testing {

// A program's name and arguments as posix_spawn takes them.
struct CommandLine {
    CommandLine(const QString& program, const QStringList& arguments)
    {
        texts.push_back(program.toStdString());
        for (const QString& a : arguments)
            texts.push_back(a.toStdString());
        for (std::string& t : texts)
            argv.push_back(t.data());
        argv.push_back(nullptr);
    }
    std::vector<std::string> texts;
    std::vector<char*> argv;
};

struct ProgramRun {
    int exitCode = -1; // -1: it did not start, ended by a signal or outlived the time-out
    QByteArray output; // its standard output (and error, when merged)
};

// `program` is looked for on PATH when it has no slash. Standard error goes with the output when
// `mergeErrors`, else to the test's own.
inline ProgramRun RunProgram(const QString& program, const QStringList& arguments, bool mergeErrors = false,
                             std::chrono::milliseconds timeout = std::chrono::seconds(120))
{
    ProgramRun run;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return run;
    CommandLine line(program, arguments);
    char** argv = line.argv.data();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (mergeErrors)
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        return run;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool timedOut = false;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) < 0)
            continue;
        char buffer[65536];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n > 0)
            run.output.append(buffer, n);
        else if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
            break;
    }
    ::close(out[0]);
    if (timedOut)
        ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (!timedOut && WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    return run;
}

// Starts a program beside the test, its output the test's own, with `environment` ("NAME=value")
// added to the test's; its process id, or -1.
inline pid_t StartProgram(const QString& program, const QStringList& arguments, const QStringList& environment)
{
    CommandLine line(program, arguments);
    char** argv = line.argv.data();
    std::vector<std::string> settings;
    for (const QString& e : environment)
        settings.push_back(e.toStdString());
    std::vector<char*> envp;
    for (std::string& e : settings)
        envp.push_back(e.data());
    for (char** e = environ; *e; ++e)
        envp.push_back(*e);
    envp.push_back(nullptr);
    pid_t pid = -1;
    return ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv, envp.data()) == 0 ? pid : -1;
}

// True once the started program has ended (and is reaped).
inline bool ProgramEnded(pid_t pid)
{
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

} // namespace vt::testing
