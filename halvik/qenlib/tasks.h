// Threads and their synchronisation: a condition that never lets a later waiter take a wake-up
// meant for an earlier one, a writer-preferring read-write lock, a thread with a start
// handshake, and the process-wide manager of timed and periodic tasks.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace qenlib {

class Condition {
public:
    // The caller holds `lock`; timeoutMs 0 waits without limit. False on time-out; a waiter
    // notified exactly when its time ran out still takes the wake-up and returns true.
    bool wait(std::unique_lock<std::mutex>& lock, std::uint32_t timeoutMs = 0);
    // The caller holds the lock that the waiters use.
    void notifyAll();
    void notifyOne();

private:
    std::condition_variable m_cv;
    std::uint64_t m_next = 0; // ticket of the next waiter
    std::uint64_t m_granted = 0; // tickets below this are woken
    std::set<std::uint64_t> m_gone; // tickets that timed out and wait no more
};

class ReadWriteLock {
public:
    void readLock();
    void readUnlock();
    void writeLock();
    void writeUnlock();

private:
    std::mutex m_lock;
    Condition m_writerDone, m_readersDone;
    unsigned m_readers = 0;
    bool m_writer = false;
};

class ReadWriteLockGuard {
public:
    enum Mode { Read = 0, Write = 1 };
    ReadWriteLockGuard(ReadWriteLock& lock, int mode, bool lockNow = true) : m_lock(lock), m_mode(mode)
    {
        if (lockNow)
            lock_();
    }
    ~ReadWriteLockGuard();
    void lock_();
    ReadWriteLockGuard(const ReadWriteLockGuard&) = delete;
    ReadWriteLockGuard& operator=(const ReadWriteLockGuard&) = delete;

private:
    ReadWriteLock& m_lock;
    int m_mode;
    bool m_held = false;
};

class Thread {
public:
    virtual ~Thread();
    // Starts `run` on a new thread named `name` and returns once it runs; a thread that cannot
    // be made is logged.
    void start(const std::string& name);
    // Waits until `run` returned; from the thread itself it returns at once.
    bool join();
    bool running() const;
    bool isCurrentThread() const;

protected:
    virtual void run() = 0;
    bool m_deleteOnExit = false;

private:
    void entry(std::string name);

    mutable std::mutex m_lock;
    Condition m_state, m_started;
    std::thread m_thread;
    std::thread::id m_id;
    bool m_starting = false, m_running = false, m_finished = false;
};

struct Task {
    std::function<void()> function;
    std::string name = "unnamed";
    std::uint64_t due = 0; // ms since the manager's start
    std::uint64_t period = 0; // 0: once
    bool deleteAfterRun = false;

    // The manager's bookkeeping.
    bool queued = false;
    std::uint64_t order = 0;
};

class TaskManager : public Thread {
public:
    static constexpr std::uint64_t kSlowTaskMs = 3000;

    // The process-wide manager, made on first use (null once it is gone at process end).
    static TaskManager* instance();
    TaskManager();
    ~TaskManager() override;

    // Queues the task (taking it out first when queued) due one period from now.
    void schedule(const std::shared_ptr<Task>& task);
    // Removes the task; waits when it runs on the manager's thread and the caller is another.
    void cancel(const std::shared_ptr<Task>& task);
    std::uint64_t elapsedMs() const;

protected:
    void run() override;

private:
    std::shared_ptr<Task> next();
    void checkSlow(const std::shared_ptr<Task>& task);

    std::mutex m_queueLock;
    Condition m_wake;
    std::multimap<std::pair<std::uint64_t, std::uint64_t>, std::shared_ptr<Task>> m_queue;
    std::uint64_t m_counter = 0;
    std::mutex m_currentLock;
    Condition m_currentDone;
    std::shared_ptr<Task> m_current;
    std::uint64_t m_currentSince = 0;
    std::chrono::steady_clock::time_point m_start;
    bool m_stop = false;
};

// Schedules the "Log memory stats" task (period 10 s) unless the manager is gone.
void scheduleMemoryStats();
void cancelMemoryStats();

// High-resolution seconds since the first call, and a 64-bit millisecond tick count.
double secondsNow();
std::uint64_t tickCount64();

} // namespace qenlib
