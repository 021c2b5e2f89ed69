/*
 * Runs timed tasks one after another on a single thread, built on the ticketed condition and the
 * thread class defined first. Tasks wait in a queue sorted by due time and then by insertion; the
 * manager's thread picks the first one due, requeues it at once when it has a period, publishes it
 * as the current task and calls its function with no lock held. One mutex guards the queue and
 * another the current task, and neither is taken while the other is held.
 */
#include "tasks.h"

#include <pthread.h>

#include <cstring>

#include "log.h"

namespace qenlib {

// ---- Condition

bool Condition::wait(std::unique_lock<std::mutex>& lock, std::uint32_t timeoutMs)
{
    // A waiter is woken once m_granted has passed its ticket. With tickets 5 and 6 waiting and
    // m_granted at 5, notifyOne() raises it to 6: 5 returns and 6 sleeps on, whichever thread the
    // system wakes first.
    const std::uint64_t ticket = m_next++;
    auto woken = [&] { return ticket < m_granted; };
    if (timeoutMs == 0) {
        m_cv.wait(lock, woken);
        return true;
    }
    if (m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), woken))
        return true;
    // Left on record so that notifyOne() does not spend its wake-up on a waiter that has gone.
    m_gone.insert(ticket);
    return false;
}

void Condition::notifyAll()
{
    // With nobody waiting nothing is kept for later, so callers test their own state under the
    // lock before they wait.
    if (m_granted == m_next)
        return;
    m_granted = m_next;
    m_gone.clear();
    m_cv.notify_all();
}

void Condition::notifyOne()
{
    // Tickets of waiters that timed out are passed over, so the wake-up reaches a live one.
    while (m_granted < m_next && m_gone.erase(m_granted))
        ++m_granted;
    if (m_granted == m_next)
        return;
    ++m_granted;
    // The standard condition cannot pick the thread that holds a given ticket, so all wake and the
    // others go back to sleep.
    m_cv.notify_all();
}

// ---- ReadWriteLock

void ReadWriteLock::readLock()
{
    std::unique_lock<std::mutex> lock(m_lock);
    while (m_writer)
        m_writerDone.wait(lock);
    ++m_readers;
}

void ReadWriteLock::readUnlock()
{
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_readers)
        --m_readers;
    m_readersDone.notifyOne();
}

void ReadWriteLock::writeLock()
{
    std::unique_lock<std::mutex> lock(m_lock);
    while (m_writer)
        m_writerDone.wait(lock);
    // Claimed before the readers have left, so new readers queue up behind the writer. A thread
    // that holds a read lock must therefore not ask for another: it would wait for the writer, and
    // the writer for it.
    m_writer = true;
    while (m_readers)
        m_readersDone.wait(lock);
}

void ReadWriteLock::writeUnlock()
{
    std::unique_lock<std::mutex> lock(m_lock);
    m_writer = false;
    m_writerDone.notifyAll();
}

void ReadWriteLockGuard::lock_()
{
    if (m_held)
        return;
    if (m_mode == Read)
        m_lock.readLock();
    else if (m_mode == Write)
        m_lock.writeLock();
    else
        return;
    m_held = true;
}

ReadWriteLockGuard::~ReadWriteLockGuard()
{
    if (!m_held)
        return;
    if (m_mode == Read)
        m_lock.readUnlock();
    else
        m_lock.writeUnlock();
}

// ---- Thread

Thread::~Thread()
{
    // Waits for a start() still under way, which uses these members. A derived class must end and
    // join run() in its own destructor, because its members are gone by the time this one runs.
    std::unique_lock<std::mutex> lock(m_lock);
    while (m_starting)
        m_started.wait(lock);
    const bool self = m_id == std::this_thread::get_id();
    lock.unlock();
    if (m_thread.joinable()) {
        if (self)
            m_thread.detach();
        else
            m_thread.join();
    }
}

void Thread::start(const std::string& name)
{
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_running)
        return;
    // Assigning to a std::thread that is still joinable ends the process, so a finished run is
    // joined first, with the lock released because entry() needs it to end.
    if (m_thread.joinable()) {
        lock.unlock();
        m_thread.join();
        lock.lock();
    }
    m_finished = false;
    m_starting = true;
    try {
        m_thread = std::thread(&Thread::entry, this, name);
        // The new thread cannot set m_running before this wait releases the lock. m_finished
        // catches a short run() that has ended before this thread wakes.
        while (!m_running && !m_finished)
            m_state.wait(lock);
    } catch (const std::system_error& e) {
        qenlib::log(3, "qenlib::Thread", "Thread not started: %s.", e.what());
    }
    m_starting = false;
    m_started.notifyAll();
}

void Thread::entry(std::string name)
{
    // Linux keeps 15 characters of a thread's name.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_id = std::this_thread::get_id();
        m_running = true;
        m_state.notifyAll();
    }
    run();
    bool deleteSelf = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_finished = true;
        m_running = false;
        deleteSelf = m_deleteOnExit;
        m_state.notifyAll();
    }
    if (deleteSelf)
        delete this;
}

bool Thread::join()
{
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_id == std::this_thread::get_id())
        return true;
    while (m_running)
        m_state.wait(lock);
    return true;
}

bool Thread::isCurrentThread() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_id == std::this_thread::get_id();
}

bool Thread::running() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_running;
}

// ---- TaskManager

namespace {
std::mutex g_instanceLock;
std::atomic<bool> g_managerGone{false};

struct ManagerHolder {
    std::unique_ptr<TaskManager> manager;
    ~ManagerHolder()
    {
        // Set first, so that a task still running while the manager is torn down gets null from
        // instance().
        g_managerGone = true;
        manager.reset();
    }
};
ManagerHolder& Holder()
{
    static ManagerHolder holder;
    return holder;
}
} // namespace

TaskManager* TaskManager::instance()
{
    std::lock_guard<std::mutex> lock(g_instanceLock);
    if (g_managerGone)
        return nullptr;
    auto& holder = Holder();
    if (!holder.manager)
        holder.manager = std::make_unique<TaskManager>();
    return holder.manager.get();
}

TaskManager::TaskManager() : m_start(std::chrono::steady_clock::now())
{
    start("TaskManager Thread");
}

TaskManager::~TaskManager()
{
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        // Set under the queue lock, so next() cannot miss it between its test and its wait.
        m_stop = true;
        m_wake.notifyAll();
    }
    join();
    std::lock_guard<std::mutex> lock(m_queueLock);
    for (auto& [key, task] : m_queue)
        task->queued = false;
    m_queue.clear();
}

std::uint64_t TaskManager::elapsedMs() const
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start).count());
}

void TaskManager::schedule(const std::shared_ptr<Task>& task)
{
    if (!task)
        return;
    std::lock_guard<std::mutex> lock(m_queueLock);
    if (task->queued)
        for (auto it = m_queue.begin(); it != m_queue.end(); ++it)
            if (it->second == task) {
                m_queue.erase(it);
                break;
            }
    // A period of 0 is due now; 10000 at 2500 ms gives 12500. A period with deleteAfterRun makes a
    // single delayed run.
    task->due = elapsedMs() + task->period;
    task->order = m_counter++;
    task->queued = true;
    m_queue.emplace(std::make_pair(task->due, task->order), task);
    m_wake.notifyAll();
}

std::shared_ptr<Task> TaskManager::next()
{
    std::unique_lock<std::mutex> lock(m_queueLock);
    for (;;) {
        if (m_stop)
            return nullptr;
        if (m_queue.empty()) {
            m_wake.wait(lock);
            continue;
        }
        auto it = m_queue.begin();
        std::shared_ptr<Task> task = it->second;
        const std::uint64_t now = elapsedMs();
        if (task->due > now) {
            // Ends early when schedule() or cancel() changes the queue, and the loop looks at the
            // new head. The difference is at least 1, so it never becomes the 0 that waits without
            // limit.
            m_wake.wait(lock, static_cast<std::uint32_t>(std::min<std::uint64_t>(task->due - now, 0xFFFFFFFFu)));
            continue;
        }
        m_queue.erase(it);
        task->queued = false;
        // The old due time is the base, so late picks cause no drift. With period 1000 and due
        // 5000, a pick at 5400 gives 6000, and one at 8300 gives 8000, which is due at once.
        if (task->period) {
            // A task picked more than a period late is due again at once, not a burst of
            // catch-up runs.
            if (now > task->due + task->period)
                task->due += (now - task->due) / task->period * task->period;
            else
                task->due += task->period;
            task->order = m_counter++;
            task->queued = true;
            m_queue.emplace(std::make_pair(task->due, task->order), task);
        }
        return task;
    }
}

void TaskManager::checkSlow(const std::shared_ptr<Task>& task)
{
    const std::uint64_t took = elapsedMs() - m_currentSince;
    if (took > kSlowTaskMs)
        qenlib::log(2, "Task", "%s needed %u ms.", task->name.c_str(), static_cast<unsigned>(took));
}

void TaskManager::run()
{
    for (;;) {
        std::shared_ptr<Task> task = next();
        if (!task)
            return;
        std::function<void()> function;
        {
            std::lock_guard<std::mutex> lock(m_currentLock);
            m_current = task;
            m_currentSince = elapsedMs();
            // The copy keeps the running function alive when the task cancels itself, which
            // replaces task->function.
            function = task->function;
            m_currentDone.notifyAll();
        }
        try {
            if (function)
                function();
        } catch (...) {
            // A task's failure is its own; the manager goes on with the next.
        }
        bool remove = false;
        {
            std::lock_guard<std::mutex> lock(m_currentLock);
            if (m_current == task) {
                checkSlow(task);
                m_current.reset();
                remove = task->deleteAfterRun;
            }
            m_currentDone.notifyAll();
        }
        if (remove)
            cancel(task);
    }
}

void TaskManager::cancel(const std::shared_ptr<Task>& task)
{
    if (!task)
        return;
    {
        // next() takes out and requeues under one hold of this lock, so it cannot put a periodic
        // task back after this block.
        std::lock_guard<std::mutex> lock(m_queueLock);
        for (auto it = m_queue.begin(); it != m_queue.end(); ++it)
            if (it->second == task) {
                m_queue.erase(it);
                break;
            }
        task->queued = false;
        task->due = 0;
        task->period = 0;
        m_wake.notifyAll();
    }
    std::unique_lock<std::mutex> lock(m_currentLock);
    if (m_current == task) {
        // Waiting for itself would never end, so the task is marked as finished while its function
        // still runs.
        if (isCurrentThread()) {
            checkSlow(task);
            m_current.reset();
        } else {
            // The caller must not hold a lock that the task's function needs.
            while (m_current == task)
                m_currentDone.wait(lock);
        }
    }
    // Done under m_currentLock, so when run() has taken the task from the queue but not yet
    // published it, it copies this empty function and does nothing.
    task->function = [] {};
}

// ---- memory statistics

namespace {
// Never destroyed: the module's unload code cancels the task after the file's own statics may
// have gone.
struct StatsState {
    std::mutex lock;
    std::shared_ptr<Task> task;
};
StatsState& Stats()
{
    static StatsState* const state = new StatsState;
    return *state;
}
} // namespace

void scheduleMemoryStats()
{
    TaskManager* manager = TaskManager::instance();
    if (!manager)
        return;
    StatsState& stats = Stats();
    std::lock_guard<std::mutex> lock(stats.lock);
    // One task serves repeated calls; schedule() then moves its due time instead of queueing a
    // second.
    if (!stats.task) {
        stats.task = std::make_shared<Task>();
        stats.task->name = "Log memory stats";
        // No allocation path of the library feeds these statistics; they read 0.
        stats.task->function = [] {
            qenlib::log(1, "qenlib::MemoryWrapper", "curr: %d bytes, #%d max: %d bytes, #%d", 0, 0, 0, 0);
        };
    }
    stats.task->period = 10000;
    manager->schedule(stats.task);
}

void cancelMemoryStats()
{
    std::shared_ptr<Task> task;
    {
        StatsState& stats = Stats();
        std::lock_guard<std::mutex> lock(stats.lock);
        // Taken out under the lock but cancelled after it, because cancel() may wait for a running
        // task.
        task = std::move(stats.task);
    }
    if (TaskManager* manager = task ? TaskManager::instance() : nullptr)
        manager->cancel(task);
}

// ---- clocks

double secondsNow()
{
    static const auto first = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - first).count();
}

std::uint64_t tickCount64()
{
    // The monotonic clock does not wrap, so there are no wrap-arounds to count.
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

} // namespace qenlib
