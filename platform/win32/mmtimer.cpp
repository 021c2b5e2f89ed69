/*
 * Runs timed callbacks, once or periodically, one after another on a single worker thread that
 * starts with the first accepted timer, so a slow callback delays the others. Scheduling and
 * cancelling edit an id table and a due-time order under one mutex; the worker sleeps until the
 * earliest due time, takes that id and calls its callback with the mutex released. The multimedia
 * timer functions at the end check their arguments and pass them to one process-wide service.
 */
#include "platform/win32/mmtimer.h"

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include "platform/base/diagnostics.h"
#include "platform/thread/handle.h"
#include "platform/thread/sync.h"
#include "platform/thread/thread.h"

namespace vt {

namespace {
using Clock = std::chrono::steady_clock;
// In milliseconds, so 1000 seconds; timeSetEvent checks it, schedule itself sets no upper limit.
constexpr UINT kMaxDelay = 1000000;
} // namespace

struct TimerService::Impl {
    struct Entry {
        Clock::time_point due;
        Clock::duration period; // zero: once
        Callback callback;
        // This entry's node in order. Whenever the mutex is free, each entry has exactly one node
        // there; multimap iterators survive changes to other nodes, so cancel can erase it
        // directly.
        std::multimap<Clock::time_point, UINT>::iterator slot;
    };

    std::mutex mutex;
    std::condition_variable wake; // the timer thread: schedule changed
    std::condition_variable finished; // cancellers: a callback returned
    std::map<UINT, Entry> entries;
    std::multimap<Clock::time_point, UINT> order;
    UINT nextId = 1;
    // The id whose callback is executing, 0 for none; this works because 0 is never given out as
    // an id.
    UINT running = 0;
    bool stopping = false;
    std::thread worker;
    std::thread::id workerId;

    UINT allocateIdLocked()
    {
        // Skips 0 after wraparound. The running id is tested separately because a one-shot has
        // already left entries while its callback runs, and reusing its id would make cancel
        // confuse the two timers.
        while (nextId == 0 || entries.count(nextId) || nextId == running)
            ++nextId;
        return nextId++;
    }

    void run()
    {
        SetCurrentThreadName("vt-timer");
        std::unique_lock<std::mutex> lock(mutex);
        while (!stopping) {
            if (order.empty()) {
                wake.wait(lock);
                continue;
            }
            const auto first = order.begin();
            const auto now = Clock::now();
            if (first->first > now) {
                const Clock::time_point due = first->first; // the entry may be cancelled meanwhile
                wake.wait_until(lock, due);
                continue;
            }
            const UINT id = first->second;
            order.erase(first);
            auto it = entries.find(id);
            Callback callback;
            if (it->second.period == Clock::duration::zero()) {
                callback = std::move(it->second.callback);
                entries.erase(it);
            } else {
                // Ticks missed while callbacks ran late are dropped, not fired in a burst.
                Entry& e = it->second;
                // Adding to the old due time keeps the rhythm free of drift. With a period of 10,
                // a tick due at 100 and taken at 103 is next due at 110; taken at 135, 110 has
                // passed, so it is 145.
                e.due += e.period;
                if (e.due <= now)
                    e.due = now + e.period;
                e.slot = order.emplace(e.due, id);
                // A copy, because the callback runs unlocked and cancel may remove the entry
                // meanwhile.
                callback = e.callback;
            }
            running = id;
            lock.unlock();
            try {
                callback(id);
            } catch (const std::exception& ex) {
                vt::Diagnostic("MultimediaTimer",
                               QStringLiteral("timer %1 callback threw: %2").arg(id).arg(QString::fromUtf8(ex.what())));
            } catch (...) {
                vt::Diagnostic("MultimediaTimer", QStringLiteral("timer %1 callback threw").arg(id));
            }
            callback = nullptr; // released before cancellers are let go
            lock.lock();
            running = 0;
            finished.notify_all();
        }
    }
};

TimerService::TimerService() : impl_(std::make_unique<Impl>())
{
}

TimerService::~TimerService()
{
    std::unique_lock<std::mutex> lock(impl_->mutex);
    impl_->stopping = true;
    impl_->entries.clear();
    impl_->order.clear();
    impl_->wake.notify_all();
    // The worker needs the mutex to see stopping, so joining with it held would deadlock. A
    // callback already running finishes first; pending ones are dropped.
    lock.unlock();
    if (impl_->worker.joinable()) {
        if (impl_->worker.get_id() == std::this_thread::get_id())
            impl_->worker.detach();
        else
            impl_->worker.join();
    }
}

// Returns 0 for an empty callback, a negative time, a stopping service or a thread that cannot
// start. A zero period means once.
UINT TimerService::schedule(std::chrono::milliseconds delay, std::chrono::milliseconds period, Callback callback)
{
    if (!callback || delay.count() < 0 || period.count() < 0)
        return 0;
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (impl_->stopping)
        return 0;
    if (!impl_->worker.joinable()) {
        try {
            impl_->worker = std::thread([impl = impl_.get()] { impl->run(); });
        } catch (const std::system_error&) {
            return 0;
        }
        impl_->workerId = impl_->worker.get_id();
    }
    const UINT id = impl_->allocateIdLocked();
    const auto due = Clock::now() + delay;
    Impl::Entry entry{due, period, std::move(callback), {}};
    entry.slot = impl_->order.emplace(due, id);
    impl_->entries.emplace(id, std::move(entry));
    // The new timer may be due before the one the worker is sleeping for, so it must look again.
    impl_->wake.notify_all();
    return id;
}

// On another thread, returns only after a running callback of this id has ended, so the caller
// must not hold a lock that callback needs.
bool TimerService::cancel(UINT id)
{
    if (id == 0)
        return false;
    Callback dropped; // destroyed after the lock is given up
    std::unique_lock<std::mutex> lock(impl_->mutex);
    bool known = false;
    auto it = impl_->entries.find(id);
    if (it != impl_->entries.end()) {
        // No wake is needed: the worker at worst wakes at the old time, finds nothing due and
        // sleeps again.
        impl_->order.erase(it->second.slot);
        dropped = std::move(it->second.callback);
        impl_->entries.erase(it);
        known = true;
    }
    // For a one-shot in progress this is the only trace left, and it still counts as known.
    if (impl_->running == id) {
        known = true;
        // From a callback on the timer thread waiting would never end.
        if (std::this_thread::get_id() != impl_->workerId)
            impl_->finished.wait(lock, [&] { return impl_->running != id; });
    }
    return known;
}

TimerService& TimerService::Default()
{
    static TimerService service;
    return service;
}

} // namespace vt

MMRESULT timeSetEvent(UINT delay, UINT, LPTIMECALLBACK callback, DWORD_PTR user, UINT flags)
{
    if (delay == 0 || delay > vt::kMaxDelay || !callback)
        return 0;
    // Any other flag is refused. TIME_KILL_SYNCHRONOUS changes nothing, since cancel waits in
    // either case.
    if (flags & ~(TIME_PERIODIC | TIME_CALLBACK_EVENT_SET | TIME_KILL_SYNCHRONOUS))
        return 0;
    const bool periodic = (flags & TIME_PERIODIC) != 0;
    const std::chrono::milliseconds interval(delay);
    vt::TimerService::Callback run;
    if (flags & TIME_CALLBACK_EVENT_SET) {
        // With this flag the callback argument carries an event handle; only its value is kept, so
        // the event must stay open while the timer can fire.
        HANDLE event = reinterpret_cast<HANDLE>(callback);
        run = [event](UINT) { SetEvent(event); };
    } else {
        run = [callback, user](UINT id) { callback(id, 0, user, 0, 0); };
    }
    return vt::TimerService::Default().schedule(interval, periodic ? interval : std::chrono::milliseconds(0),
                                                std::move(run));
}

// A one-shot that has already finished is unknown by then and gives MMSYSERR_INVALPARAM, as id 0
// does.
MMRESULT timeKillEvent(UINT timerId)
{
    return vt::TimerService::Default().cancel(timerId) ? TIMERR_NOERROR : MMSYSERR_INVALPARAM;
}
