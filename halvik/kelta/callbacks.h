// Notifications from the media library's threads to their receivers. A callback set hands one
// notification's shared arguments to every receiver; a synchronous handler calls its receiver at
// once, an asynchronous one carries the notification to the thread it was hooked on, which
// receives it when it pumps its callbacks (PumpCallbacks). A handler hooked on the calling
// thread puts a WH_GETMESSAGE hook on that thread's message queue, so that its message loop (the
// Qt loop of the user-interface thread, or GetMessage) pumps them as mail arrives. A thread that
// never pumps gets its notifications from the fallback thread about 5 s after it was hooked.
//
// Callbacks never run under a lock of this machinery: a receiver may hook, unhook and destroy
// handlers, and wait for threads that do, from inside its callback. Unhooking a handler waits
// for its callbacks running on other threads, so a receiver calls unhook() first in its
// destructor, before its own members go.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Kelta {

// The counted part of a notification's arguments, shared by every delivery.
class SmartArgumentsBase {
public:
    SmartArgumentsBase(const SmartArgumentsBase&) = delete;
    SmartArgumentsBase& operator=(const SmartArgumentsBase&) = delete;

    void addRef() { m_references.fetch_add(1, std::memory_order_relaxed); }
    // The last release frees the arguments and their copy of the value.
    void release()
    {
        if (m_references.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }

    void* sender() const { return m_sender; }
    unsigned long id() const { return m_id; }
    long references() const { return m_references.load(std::memory_order_relaxed); }
    long recipients() const { return m_recipients; }
    void setRecipients(long n) { m_recipients = n; }
    double postingTime() const { return m_postingTime.load(std::memory_order_relaxed); }
    void setPostingTime(double t) { m_postingTime.store(t, std::memory_order_relaxed); }

protected:
    explicit SmartArgumentsBase(void* sender);
    virtual ~SmartArgumentsBase() = default;

private:
    void* m_sender;
    unsigned long m_id;
    std::atomic<long> m_references{1};
    long m_recipients = 0;
    std::atomic<double> m_postingTime{0};
};

template <class T> class SmartArguments final : public SmartArgumentsBase {
public:
    // Reference count 1, held by the caller.
    static SmartArguments* make(void* sender, const T& value) { return new SmartArguments(sender, value); }
    const T& value() const { return m_value; }

private:
    SmartArguments(void* sender, const T& value) : SmartArgumentsBase(sender), m_value(value) {}
    T m_value;
};

template <class T> class CallbackHandler {
public:
    virtual ~CallbackHandler() = default;
    virtual void deliver(SmartArguments<T>* arguments) = 0;
    virtual void onCallback(void* sender, const T* value) = 0;
};

template <class T> class SynchronousCallbackHandler : public CallbackHandler<T> {
public:
    void deliver(SmartArguments<T>* arguments) override { this->onCallback(arguments->sender(), &arguments->value()); }
};

// The process-wide machinery of the asynchronous handlers: per-thread mailboxes, the pending
// deliveries of threads not yet seen pumping, and the fallback thread (started with the first
// handler, stopped and joined with the last).
class AsyncCallbackHandlerBase {
public:
    // Deliveries waiting in one thread's mailbox, or in the pending list, at most; a delivery
    // beyond is dropped with a trace instead of making the notifier wait.
    static constexpr std::size_t kMaxQueued = 10000;
    static constexpr std::uint64_t kFallbackDelayMs = 5000;

    AsyncCallbackHandlerBase(const AsyncCallbackHandlerBase&) = delete;
    AsyncCallbackHandlerBase& operator=(const AsyncCallbackHandlerBase&) = delete;

    // Makes `thread` the receiver thread. A thread not yet known is sent a probe; until it is
    // seen pumping, deliveries to it wait in the pending list.
    void hook(std::thread::id thread);
    // No callback starts after this returns; one running on another thread is waited for.
    void unhook();
    std::thread::id thread() const;
    bool registered() const;

    // Handlers alive (tests; the fallback thread runs while there is one).
    static std::size_t instances();
    static bool fallbackRunning();

protected:
    AsyncCallbackHandlerBase();
    virtual ~AsyncCallbackHandlerBase();

    // Takes a reference for the delivery; never blocks on the receiver.
    void post(SmartArgumentsBase* arguments);
    // Calls the receiver with the typed value.
    virtual void dispatch(SmartArgumentsBase* arguments) = 0;

private:
    friend struct CallbackMachinery;
    std::thread::id m_thread;
    std::uint64_t m_serial = 0; // of the current registration, 0 while not registered
};

template <class T> class AsyncCallbackHandler : public CallbackHandler<T>, public AsyncCallbackHandlerBase {
public:
    void deliver(SmartArguments<T>* arguments) override { post(arguments); }

protected:
    ~AsyncCallbackHandler() override { unhook(); }

private:
    void dispatch(SmartArgumentsBase* arguments) override
    {
        auto* typed = static_cast<SmartArguments<T>*>(arguments);
        this->onCallback(typed->sender(), &typed->value());
    }
};

// Handles the asynchronous deliveries to the calling thread, in the order they were posted,
// waiting up to `timeoutMs` for the first; returns how many messages it handled.
std::size_t PumpCallbacks(std::uint32_t timeoutMs = 0);

// The receivers of one kind of notification. A receiver removed is called no more once
// remove() returns; a delivery to it running on another thread is waited for, one on the
// calling thread (a receiver removing itself from its callback) is not.
template <class T> class CallbackSet {
public:
    void add(CallbackHandler<T>* receiver)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (auto* r : m_receivers)
            if (r == receiver)
                return;
        m_receivers.push_back(receiver);
    }

    void remove(CallbackHandler<T>* receiver)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        std::erase(m_receivers, receiver);
        const auto self = std::this_thread::get_id();
        m_done.wait(lock, [&] {
            for (const Call* c : m_calls)
                if (c->receiver == receiver && c->thread != self)
                    return false;
            return true;
        });
    }

    std::size_t size() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_receivers.size();
    }

    void notify(void* sender, const T& value)
    {
        auto* arguments = SmartArguments<T>::make(sender, value);
        Call call{std::this_thread::get_id(), nullptr};
        std::unique_lock<std::mutex> lock(m_lock);
        const std::vector<CallbackHandler<T>*> receivers = m_receivers;
        arguments->setRecipients(static_cast<long>(receivers.size()));
        m_calls.push_back(&call);
        for (auto* receiver : receivers) {
            // One removed by an earlier receiver's callback is skipped.
            if (std::find(m_receivers.begin(), m_receivers.end(), receiver) == m_receivers.end())
                continue;
            call.receiver = receiver;
            lock.unlock();
            receiver->deliver(arguments);
            lock.lock();
            call.receiver = nullptr;
            m_done.notify_all();
        }
        std::erase(m_calls, &call);
        lock.unlock();
        arguments->release();
    }

private:
    struct Call {
        std::thread::id thread;
        CallbackHandler<T>* receiver;
    };
    mutable std::mutex m_lock;
    std::condition_variable m_done;
    std::vector<CallbackHandler<T>*> m_receivers;
    std::vector<Call*> m_calls;
};

} // namespace Kelta
