#include "callbacks.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <typeinfo>

#include "log.h"
#include "platform/thread/thread.h"
#include "platform/win32/message.h"
#include "qenlib/tasks.h"

namespace Kelta {

namespace {

std::atomic<unsigned long> g_argumentsCounter{0};

unsigned long ThreadNumber(std::thread::id thread)
{
    return static_cast<unsigned long>(std::hash<std::thread::id>{}(thread)&0xFFFFFFFFu);
}

unsigned long Address(const void* p)
{
    return static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(p) & 0xFFFFFFFFu);
}

} // namespace

SmartArgumentsBase::SmartArgumentsBase(void* sender) : m_sender(sender), m_id(++g_argumentsCounter)
{
}

// Everything the asynchronous handlers share. Locks, taken in this order: life (start and end
// of the fallback thread), registry (live handlers and their running callbacks), confirmation
// (threads known and seen pumping), pending (deliveries to threads not yet seen pumping),
// mailbox (each thread's queue). No callback and no trace runs under any of them.
struct CallbackMachinery {
    struct Message {
        AsyncCallbackHandlerBase* handler;
        std::uint64_t serial;
        SmartArgumentsBase* arguments; // null: the probe
    };
    struct Pending {
        AsyncCallbackHandlerBase* handler;
        std::uint64_t serial;
        SmartArgumentsBase* arguments;
        std::thread::id thread;
    };
    struct ThreadState {
        bool confirmed = false;
        std::uint64_t probeTick = 0;
        // The thread's message queue, where a hooked thread's message loop is told of its mail.
        DWORD queueThread = 0;
        HHOOK hook = nullptr;
    };
    struct Live {
        std::uint64_t serial;
        std::vector<std::thread::id> running; // threads inside one of its callbacks
    };

    std::mutex life;
    std::size_t instances = 0;
    std::thread fallback;

    std::mutex registry;
    std::condition_variable callbackDone;
    std::map<const AsyncCallbackHandlerBase*, Live> live;
    std::uint64_t serials = 0;

    std::mutex confirmation;
    std::map<std::thread::id, ThreadState> threads;

    std::mutex pendingLock;
    std::deque<Pending> pending;

    std::mutex mailboxLock;
    std::condition_variable mailboxReady;
    std::map<std::thread::id, std::deque<Message>> mailboxes;

    std::mutex fallbackLock;
    qenlib::Condition fallbackWake;
    bool stop = false;

    std::mutex delayLock;
    double maxDelay = 0;
    double lastDelayReport = 0;

    static CallbackMachinery& get()
    {
        static CallbackMachinery machinery;
        return machinery;
    }

    ~CallbackMachinery()
    {
        // Handlers left at process end: the fallback thread must not outlive the code it runs,
        // and what still waits for a receiver goes with the queues.
        stopFallback();
        clear();
    }

    void startFallback()
    {
        {
            std::lock_guard<std::mutex> lock(fallbackLock);
            stop = false;
        }
        fallback = std::thread([this] { runFallback(); });
    }

    void stopFallback()
    {
        {
            std::lock_guard<std::mutex> lock(fallbackLock);
            stop = true;
            fallbackWake.notifyAll();
        }
        if (!fallback.joinable())
            return;
        if (fallback.get_id() == std::this_thread::get_id())
            fallback.detach(); // the last handler went from a callback on it: its loop ends next
        else
            fallback.join();
    }

    // Drops every mailbox, probe and pending delivery (the end of the last handler).
    void clear()
    {
        std::vector<SmartArgumentsBase*> dropped;
        std::vector<HHOOK> hooks;
        {
            std::lock_guard<std::mutex> c(confirmation);
            for (const auto& [thread, state] : threads)
                if (state.hook)
                    hooks.push_back(state.hook);
            threads.clear();
            std::lock_guard<std::mutex> p(pendingLock);
            for (const Pending& e : pending)
                dropped.push_back(e.arguments);
            pending.clear();
            std::lock_guard<std::mutex> m(mailboxLock);
            for (auto& [thread, queue] : mailboxes)
                for (const Message& msg : queue)
                    if (msg.arguments)
                        dropped.push_back(msg.arguments);
            mailboxes.clear();
        }
        for (SmartArgumentsBase* a : dropped)
            a->release();
        for (HHOOK h : hooks)
            UnhookWindowsHookEx(h);
    }

    // The message that tells a thread's message loop that its mailbox holds something.
    static UINT wakeMessage()
    {
        static const UINT id = RegisterWindowMessage(u"Kelta::AsyncCallbackHandler::Mail");
        return id;
    }

    // Seen by the hooked thread as it takes its messages: the mail is handled there.
    static LRESULT wakeHook(int code, WPARAM wParam, LPARAM lParam)
    {
        auto* msg = reinterpret_cast<MSG*>(lParam);
        if (code != HC_ACTION || !(wParam & PM_REMOVE) || !msg || msg->hwnd || msg->message != wakeMessage())
            return CallNextHookEx(nullptr, code, wParam, lParam);
        msg->message = WM_NULL; // handled here, nothing else is to see it
        PumpCallbacks(0);
        return 0;
    }

    static void wake(DWORD queueThread)
    {
        if (queueThread)
            PostThreadMessage(queueThread, wakeMessage(), 0, 0); // a thread gone meanwhile: no one to tell
    }

    // Takes out the deliveries waiting for `handler` (one that unhooked: none of them can be
    // handled any more, and a receiving thread that is gone or never pumps would keep them).
    // Caller holds the registry lock.
    std::vector<SmartArgumentsBase*> takeDeliveriesOf(const AsyncCallbackHandlerBase* handler)
    {
        std::vector<SmartArgumentsBase*> taken;
        std::lock_guard<std::mutex> p(pendingLock);
        std::erase_if(pending, [&](const Pending& e) {
            if (e.handler != handler)
                return false;
            taken.push_back(e.arguments);
            return true;
        });
        std::lock_guard<std::mutex> box(mailboxLock);
        for (auto& [thread, queue] : mailboxes)
            std::erase_if(queue, [&](const Message& msg) {
                if (msg.handler != handler || !msg.arguments)
                    return false;
                taken.push_back(msg.arguments);
                return true;
            });
        return taken;
    }

    // Calls the handler when its registration is still the one the delivery was made for, then
    // releases the arguments. Returns whether the handler was called.
    bool dispatch(AsyncCallbackHandlerBase* handler, std::uint64_t serial, SmartArgumentsBase* arguments, bool measure)
    {
        const auto self = std::this_thread::get_id();
        bool called = false;
        {
            std::unique_lock<std::mutex> lock(registry);
            auto it = live.find(handler);
            if (it != live.end() && it->second.serial == serial) {
                it->second.running.push_back(self);
                called = true;
            }
        }
        if (called) {
            if (measure)
                traceDelay(qenlib::secondsNow() - arguments->postingTime());
            handler->dispatch(arguments);
            std::lock_guard<std::mutex> lock(registry);
            // The callback may have unhooked its handler, or hooked it anew.
            auto it = live.find(handler);
            if (it != live.end()) {
                auto& running = it->second.running;
                auto at = std::find(running.begin(), running.end(), self);
                if (at != running.end())
                    running.erase(at);
            }
            callbackDone.notify_all();
        }
        arguments->release();
        return called;
    }

    void traceDelay(double seconds)
    {
        const int ms = static_cast<int>(seconds * 1000.0);
        const double now = qenlib::secondsNow();
        bool newMax = false, report = false;
        int max = 0;
        {
            std::lock_guard<std::mutex> lock(delayLock);
            if (seconds > maxDelay) {
                maxDelay = seconds;
                newMax = true;
            } else if (now - lastDelayReport > 10.0) {
                lastDelayReport = now;
                report = true;
            }
            max = static_cast<int>(maxDelay * 1000.0);
        }
        if (newMax)
            ModuleLog::log({"noclass", "HookProcedure"}, Kelta_Device, 1,
                           "Window message processing time reaches new upper limit %dms", ms);
        else if (report)
            ModuleLog::log({"noclass", "HookProcedure"}, Kelta_Device, 1,
                           "Window message processing time is currently %dms (max: %dms)", ms, max);
    }

    // The receiving thread's side of one message: the first message seen confirms the thread
    // and brings the deliveries that waited for it, oldest first.
    void handle(const Message& msg)
    {
        const auto self = std::this_thread::get_id();
        std::deque<Pending> waited;
        bool confirmed = false;
        std::uint64_t since = 0;
        {
            std::lock_guard<std::mutex> c(confirmation);
            auto it = threads.find(self);
            if (it != threads.end() && !it->second.confirmed) {
                it->second.confirmed = true;
                confirmed = true;
                since = qenlib::tickCount64() - it->second.probeTick;
                std::lock_guard<std::mutex> p(pendingLock);
                for (auto e = pending.begin(); e != pending.end();) {
                    if (e->thread == self) {
                        waited.push_back(*e);
                        e = pending.erase(e);
                    } else {
                        ++e;
                    }
                }
            }
        }
        if (confirmed)
            ModuleLog::log({"noclass", "HookProcedure"}, Kelta_Device, 1,
                           "Windows message queue is definitely running for thread %lu (confirmed after %dms)",
                           ThreadNumber(self), static_cast<int>(since));
        for (const Pending& e : waited)
            dispatch(e.handler, e.serial, e.arguments, false);
        if (msg.arguments)
            dispatch(msg.handler, msg.serial, msg.arguments, true);
    }

    void runFallback()
    {
        std::unique_lock<std::mutex> lock(fallbackLock);
        while (!stop) {
            fallbackWake.wait(lock, 500);
            if (stop)
                break;
            lock.unlock();
            for (;;) {
                Pending due{};
                {
                    std::lock_guard<std::mutex> c(confirmation);
                    std::lock_guard<std::mutex> p(pendingLock);
                    const std::uint64_t now = qenlib::tickCount64();
                    auto e = pending.begin();
                    for (; e != pending.end(); ++e) {
                        auto t = threads.find(e->thread);
                        if (t == threads.end() ||
                            now - t->second.probeTick >= AsyncCallbackHandlerBase::kFallbackDelayMs)
                            break;
                    }
                    if (e == pending.end())
                        break;
                    due = *e;
                    pending.erase(e);
                }
                dispatch(due.handler, due.serial, due.arguments, false);
            }
            lock.lock();
        }
    }

    void traceDropped(const AsyncCallbackHandlerBase* handler, std::thread::id thread, SmartArgumentsBase* arguments)
    {
        char what[256];
        std::snprintf(what, sizeof what,
                      "async callback handler 0x%08lX hooked on thread 0x%08lX with hook handle 0x%08lX working on "
                      "smart arguments with ID %lu and reference count %ld, originally posted to %ld recipient(s)",
                      Address(handler), ThreadNumber(thread), Address(&mailboxes), arguments->id(),
                      arguments->references(), arguments->recipients());
        ModuleLog::log({TypeNameOf(typeid(*handler)), "operator ()"}, Kelta_Device, 1,
                       "Finally failed after %d trials to post windows message containing smart arguments (%s)", 1,
                       what);
    }
};

AsyncCallbackHandlerBase::AsyncCallbackHandlerBase()
{
    CallbackMachinery& m = CallbackMachinery::get();
    std::lock_guard<std::mutex> lock(m.life);
    if (m.instances++ == 0)
        m.startFallback();
}

AsyncCallbackHandlerBase::~AsyncCallbackHandlerBase()
{
    unhook();
    CallbackMachinery& m = CallbackMachinery::get();
    std::lock_guard<std::mutex> lock(m.life);
    if (--m.instances == 0) {
        m.stopFallback();
        m.clear();
    }
}

void AsyncCallbackHandlerBase::hook(std::thread::id thread)
{
    CallbackMachinery& m = CallbackMachinery::get();
    std::uint64_t serial = 0;
    {
        std::lock_guard<std::mutex> lock(m.registry);
        m_thread = thread;
        // Hooked again: deliveries already made still reach it, on the thread they were made for.
        if (m_serial == 0) {
            m_serial = ++m.serials;
            m.live[this] = {m_serial, {}};
        }
        serial = m_serial;
    }
    DWORD queueThread = 0;
    {
        std::lock_guard<std::mutex> c(m.confirmation);
        const bool self = thread == std::this_thread::get_id();
        auto known = m.threads.find(thread);
        // A thread's id can come again after it ended; its queue's id does not.
        if (known != m.threads.end() && (!self || known->second.queueThread == GetCurrentThreadId()))
            return;
        CallbackMachinery::ThreadState state{false, qenlib::tickCount64()};
        // The calling thread's message loop handles its mail as it takes its messages.
        if (self) {
            state.hook = SetWindowsHookEx(WH_GETMESSAGE, &CallbackMachinery::wakeHook, nullptr, GetCurrentThreadId());
            if (state.hook)
                queueThread = state.queueThread = GetCurrentThreadId();
        }
        m.threads[thread] = state;
        std::lock_guard<std::mutex> box(m.mailboxLock);
        m.mailboxes[thread].push_back({this, serial, nullptr});
        m.mailboxReady.notify_all();
    }
    CallbackMachinery::wake(queueThread);
}

void AsyncCallbackHandlerBase::unhook()
{
    CallbackMachinery& m = CallbackMachinery::get();
    const auto self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(m.registry);
    auto it = m.live.find(this);
    if (it == m.live.end())
        return;
    m_serial = 0;
    m.callbackDone.wait(lock, [&] {
        for (const auto& t : it->second.running)
            if (t != self)
                return false;
        return true;
    });
    m.live.erase(it);
    const auto dropped = m.takeDeliveriesOf(this);
    lock.unlock();
    for (SmartArgumentsBase* a : dropped)
        a->release();
}

std::thread::id AsyncCallbackHandlerBase::thread() const
{
    std::lock_guard<std::mutex> lock(CallbackMachinery::get().registry);
    return m_thread;
}

bool AsyncCallbackHandlerBase::registered() const
{
    std::lock_guard<std::mutex> lock(CallbackMachinery::get().registry);
    return m_serial != 0;
}

std::size_t AsyncCallbackHandlerBase::instances()
{
    CallbackMachinery& m = CallbackMachinery::get();
    std::lock_guard<std::mutex> lock(m.life);
    return m.instances;
}

bool AsyncCallbackHandlerBase::fallbackRunning()
{
    CallbackMachinery& m = CallbackMachinery::get();
    std::lock_guard<std::mutex> lock(m.life);
    return m.fallback.joinable();
}

void AsyncCallbackHandlerBase::post(SmartArgumentsBase* arguments)
{
    CallbackMachinery& m = CallbackMachinery::get();
    arguments->addRef();
    arguments->setPostingTime(qenlib::secondsNow());
    // Queued under the registry lock, so that an unhook running meanwhile takes it out again.
    std::unique_lock<std::mutex> lock(m.registry);
    const std::thread::id thread = m_thread;
    const std::uint64_t serial = m_serial;
    bool dropped = serial == 0;
    if (!dropped) {
        std::unique_lock<std::mutex> c(m.confirmation);
        auto t = m.threads.find(thread);
        if (t == m.threads.end() || !t->second.confirmed) {
            {
                std::lock_guard<std::mutex> p(m.pendingLock);
                if (m.pending.size() < kMaxQueued)
                    m.pending.push_back({this, serial, arguments, thread});
                else
                    dropped = true;
            }
            c.unlock();
            if (!dropped) {
                lock.unlock();
                std::lock_guard<std::mutex> f(m.fallbackLock);
                m.fallbackWake.notifyAll();
                return;
            }
        } else {
            const DWORD queueThread = t->second.queueThread;
            c.unlock();
            std::unique_lock<std::mutex> box(m.mailboxLock);
            auto& queue = m.mailboxes[thread];
            if (queue.size() < kMaxQueued) {
                const bool first = queue.empty();
                queue.push_back({this, serial, arguments});
                m.mailboxReady.notify_all();
                box.unlock();
                lock.unlock();
                if (first)
                    CallbackMachinery::wake(queueThread);
                return;
            }
            dropped = true;
        }
    }
    lock.unlock();
    m.traceDropped(this, thread, arguments);
    arguments->release();
}

std::size_t PumpCallbacks(std::uint32_t timeoutMs)
{
    CallbackMachinery& m = CallbackMachinery::get();
    const auto self = std::this_thread::get_id();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t handled = 0;
    for (;;) {
        CallbackMachinery::Message msg{};
        {
            std::unique_lock<std::mutex> box(m.mailboxLock);
            auto ready = [&] {
                auto it = m.mailboxes.find(self);
                return it != m.mailboxes.end() && !it->second.empty();
            };
            if (handled == 0 && timeoutMs)
                m.mailboxReady.wait_until(box, deadline, ready);
            if (!ready())
                return handled;
            auto& queue = m.mailboxes[self];
            msg = queue.front();
            queue.pop_front();
        }
        m.handle(msg);
        ++handled;
    }
}

} // namespace Kelta
