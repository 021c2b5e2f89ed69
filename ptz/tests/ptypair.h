// A pair of connected pseudo-terminals made by socat, and a reader on one end: what the host
// writes to one end arrives at the other byte for byte, as on a null-modem cable.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace ptztest {

// Runs `argv` with its output in `log`; -1 when it cannot start.
inline pid_t Spawn(const std::vector<std::string>& argv, const std::filesystem::path& log)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The exit status of `pid`, waiting at most `limit`; -1 when it did not end in time.
inline int WaitExit(pid_t pid, std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class PtyPair {
public:
    explicit PtyPair(const std::filesystem::path& folder)
        : hostEnd((folder / "host").string()), cameraEnd((folder / "camera").string())
    {
        pid_ = Spawn({"socat", "-d", "-d", "pty,raw,echo=0,link=" + hostEnd, "pty,raw,echo=0,link=" + cameraEnd},
                     folder / "socat.log");
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (pid_ > 0 && !(std::filesystem::exists(hostEnd) && std::filesystem::exists(cameraEnd)) &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        reader_ = ::open(cameraEnd.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }
    ~PtyPair()
    {
        if (reader_ >= 0)
            ::close(reader_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool Ready() const { return pid_ > 0 && reader_ >= 0; }

    // What arrives at the camera's end: `count` bytes, and whatever else arrives within a short
    // while after them, so that extra bytes are seen too.
    std::vector<std::uint8_t> Receive(std::size_t count)
    {
        std::vector<std::uint8_t> got;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool settling = false;
        for (;;) {
            if (!settling && got.size() >= count) {
                settling = true;
                until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return got;
            pollfd p{reader_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            std::uint8_t buffer[256];
            const ssize_t n = ::read(reader_, buffer, sizeof buffer);
            if (n > 0)
                got.insert(got.end(), buffer, buffer + n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                return got;
        }
    }

    const std::string hostEnd;
    const std::string cameraEnd;

private:
    pid_t pid_ = -1;
    int reader_ = -1;
};

} // namespace ptztest
