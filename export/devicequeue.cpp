/*
 * Runs a process-wide queue under one mutex that holds a list of waiting export jobs for each
 * recording device, and a worker thread that starts them. The worker polls TakeNext, posts a start
 * message to the job's gate and waits until the handler has called StartQueuedCamera and opened
 * the gate. TakeNext leaves the entry's state alone, so the entry must be marked kRunning to block
 * its device; while it stays kQueued, a later pass can pick it again. Gates are reference counted:
 * the queue, the worker and its give-up list each hold their own reference.
 */
#include "export/devicequeue.h"

#include <atomic>
#include <list>
#include <map>
#include <thread>

#include "export/jobwriter.h"
#include "export/mediafilewriter.h"
#include "platform/win32/message.h"

namespace {

struct Entry {
    ExportStartGate* gate; // the queue's reference
    int key;
    int state;
};

struct Queue {
    std::mutex lock;
    // Entries of a device stand in order of arrival, which is the order TakeNext tries them in.
    std::map<QString, std::list<Entry>> devices;
};

// Never destroyed: jobs may end after ordinary statics are gone.
Queue& TheQueue()
{
    static Queue* queue = new Queue();
    return *queue;
}

} // namespace

// ---- ExportStartGate ---------------------------------------------------------------------

BEGIN_THREAD_HOOK_MAP(ExportStartGate, CThreadHook)
ON_THREAD_HOOK_MESSAGE(ExportStartGate::StartMessage(), OnStartExport)
END_THREAD_HOOK_MAP()

ExportStartGate::ExportStartGate(CTNXMediaFileWriter* writer) : m_writer(writer)
{
}

UINT ExportStartGate::StartMessage()
{
    // Windows returns the same message number for the same string, so poster and hook map agree on
    // it.
    static const UINT message = RegisterWindowMessage(reinterpret_cast<LPCWSTR>(u"WM_START_EXPORT"));
    return message;
}

// Must run before a start is posted: the gate stays open after a handled start, and WaitOpen would
// otherwise return at once.
void ExportStartGate::Reset()
{
    std::lock_guard guard(m_lock);
    m_open = false;
}

void ExportStartGate::Open()
{
    {
        std::lock_guard guard(m_lock);
        m_open = true;
    }
    m_changed.notify_all();
}

bool ExportStartGate::WaitOpen(std::chrono::milliseconds time)
{
    std::unique_lock guard(m_lock);
    // The predicate is tested before sleeping, so an Open that came before this call is not
    // missed, and a spurious wakeup does not count as opening.
    return m_changed.wait_for(guard, time, [this] { return m_open; });
}

void ExportStartGate::OnStartExport(WPARAM, LPARAM key, LRESULT*)
{
    if (CTNXMediaFileWriter* writer = m_writer) {
        // The job may go while its camera starts.
        writer->AddRef();
        writer->StartQueuedCamera(static_cast<int>(key), this);
        writer->Release();
    }
    // Opens even when the job has gone, so the worker need not wait out its time limit for a start
    // nobody can perform.
    Open();
}

// ---- DeviceExportQueue -------------------------------------------------------------------

namespace DeviceExportQueue {

bool Enqueue(const QString& device, ExportStartGate* gate, int key)
{
    Queue& q = TheQueue();
    std::lock_guard guard(q.lock);
    // Searches every device, not just the one given, because a gate may hold one entry in the
    // whole queue; Mark, Remove and StateOf rely on that when they look up by gate alone.
    for (const auto& [name, entries] : q.devices)
        for (const Entry& e : entries)
            if (e.gate == gate)
                return false;
    gate->AddRef();
    q.devices[device].push_back(Entry{gate, key, kQueued});
    return true;
}

void Mark(const ExportStartGate* gate, int state)
{
    Queue& q = TheQueue();
    std::lock_guard guard(q.lock);
    for (auto& [name, entries] : q.devices)
        for (Entry& e : entries)
            if (e.gate == gate)
                e.state = state;
}

void Remove(const ExportStartGate* gate)
{
    // The queue's reference is dropped after the lock is released, since that Release may destroy
    // the gate and its destructor should not run under the queue's mutex.
    ExportStartGate* removed = nullptr;
    {
        Queue& q = TheQueue();
        std::lock_guard guard(q.lock);
        for (auto& [name, entries] : q.devices) {
            for (auto it = entries.begin(); it != entries.end(); ++it) {
                if (it->gate == gate) {
                    removed = it->gate;
                    entries.erase(it);
                    break;
                }
            }
            if (removed)
                break;
        }
    }
    if (removed)
        removed->Release();
}

std::optional<int> StateOf(const ExportStartGate* gate)
{
    Queue& q = TheQueue();
    std::lock_guard guard(q.lock);
    for (const auto& [name, entries] : q.devices)
        for (const Entry& e : entries)
            if (e.gate == gate)
                return e.state;
    return std::nullopt;
}

std::optional<Next> TakeNext(const std::function<bool(const ExportStartGate*)>& skip)
{
    Queue& q = TheQueue();
    // The skip callback runs under this lock, which is not recursive, so it must not call back
    // into the queue.
    std::lock_guard guard(q.lock);
    for (auto& [name, entries] : q.devices) {
        bool busy = false;
        // With device A holding a running and a waiting entry and device B a waiting one, A is
        // passed over and B's entry is returned. If A's first entry were ended instead of running,
        // A's waiting entry would be returned.
        for (const Entry& e : entries)
            busy = busy || e.state == kRunning;
        if (busy)
            continue;
        // Only a waiting entry starts: one that ended and is not yet removed never does.
        for (Entry& e : entries) {
            if (e.state == kQueued && !(skip && skip(e.gate))) {
                e.gate->AddRef();
                return Next{e.gate, e.key};
            }
        }
    }
    return std::nullopt;
}

} // namespace DeviceExportQueue

// ---- The worker --------------------------------------------------------------------------

namespace {

class ExportWorker final : public IExportWorker {
public:
    // Serves both as the pause between passes and as the slice in which StartOne waits, so a stop
    // request or a changed entry is noticed within about 50 ms.
    static constexpr std::chrono::milliseconds kPoll{50};
    // A start the job's thread has not handled by then is given up for a while, so that a job
    // whose thread is gone or stuck holds up no other device.
    static constexpr std::chrono::milliseconds kStartBound{2000};
    static constexpr std::chrono::milliseconds kRetryAfter{5000};

    ExportWorker() : m_thread([this] { Run(); }) {}

    ~ExportWorker() override
    {
        {
            std::lock_guard guard(m_lock);
            m_running = false;
        }
        m_wake.notify_all();
        // After the join nothing else touches m_givenUp, so its references can be released without
        // a lock.
        m_thread.join();
        for (const auto& [key, given] : m_givenUp)
            given.gate->Release();
    }

private:
    struct GivenUp {
        ExportStartGate* gate; // the taker's reference
        std::chrono::steady_clock::time_point since;
    };

    bool Running()
    {
        std::lock_guard guard(m_lock);
        return m_running;
    }

    void Run()
    {
        std::unique_lock guard(m_lock);
        while (m_running) {
            // Pass calls Running, which takes m_lock itself; holding it here would deadlock, and
            // it would also keep the destructor from clearing m_running.
            guard.unlock();
            Pass();
            guard.lock();
            m_wake.wait_for(guard, kPoll, [this] { return !m_running; });
        }
    }

    void Pass()
    {
        const auto now = std::chrono::steady_clock::now();
        for (auto it = m_givenUp.begin(); it != m_givenUp.end();) {
            // A given-up gate becomes eligible again after five seconds, and is let go earlier if
            // its job has left the queue.
            if (now - it->second.since >= kRetryAfter || !DeviceExportQueue::StateOf(it->first)) {
                it->second.gate->Release();
                it = m_givenUp.erase(it);
            } else {
                ++it;
            }
        }
        while (Running()) {
            // The reference that comes with the result is either released after StartOne succeeds
            // or moved into m_givenUp. The filter keeps given-up gates from being returned, so the
            // emplace below finds no existing key and the loop goes on to other jobs.
            std::optional<DeviceExportQueue::Next> next =
                DeviceExportQueue::TakeNext([this](const ExportStartGate* g) { return m_givenUp.contains(g); });
            if (!next)
                return;
            ExportStartGate* gate = next->gate;
            if (StartOne(gate, next->key)) {
                gate->Release();
                return;
            }
            // Kept with the taker's reference until it is tried again.
            m_givenUp.emplace(gate, GivenUp{gate, std::chrono::steady_clock::now()});
        }
    }

    // Posts the start and waits until the job's thread handled it, the job left the queue or
    // the worker is asked to end; false when the start went nowhere in time.
    bool StartOne(ExportStartGate* gate, int key)
    {
        gate->Reset();
        if (!gate->PostHookMessage(ExportStartGate::StartMessage(), 0, static_cast<LPARAM>(key)))
            return false;
        const auto limit = std::chrono::steady_clock::now() + kStartBound;
        while (!gate->WaitOpen(kPoll)) {
            if (!Running())
                return true;
            const std::optional<int> state = DeviceExportQueue::StateOf(gate);
            // An entry marked running or ended shows that the start arrived, even if the handler
            // is still busy and has not opened the gate.
            if (!state || *state != DeviceExportQueue::kQueued)
                return true;
            if (std::chrono::steady_clock::now() >= limit)
                return false;
        }
        return true;
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_running = true;
    std::map<const ExportStartGate*, GivenUp> m_givenUp; // worker thread only
    // Declared last so that the mutex, the flag and the map are constructed before Run starts
    // using them.
    std::thread m_thread;
};

} // namespace

std::unique_ptr<IExportWorker> StartExportWorker()
{
    return std::make_unique<ExportWorker>();
}
