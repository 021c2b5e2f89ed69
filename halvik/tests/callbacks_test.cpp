/*
 * Tests how Kelta callbacks travel from CallbackSet::notify to a handler. Synchronous handlers run
 * inside notify on the caller's thread; asynchronous ones are hooked to a thread and get their
 * values from its mailbox when it calls PumpCallbacks or runs a message loop, or else from a
 * fallback thread. The tests hold threads at chosen points with promises, then check the thread,
 * order and time of each delivery and when shared values are released. The CallbackTest fixture
 * collects log traces and checks after each test that no handler and no fallback thread is left.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "kelta/callbacks.h"
#include "kelta/log.h"
#include "platform/thread/thread.h"
#include "platform/win32/message.h"
#include "qenlib/tasks.h"

using namespace std::chrono_literals;

namespace {

// Writes each message as "class|method|text", the form the tests search for. Lock and list belong
// to the fixture, so the lines outlive the sink, and the lock is needed because several threads
// log.
struct Traces : Kelta::ILogSink {
    std::mutex* lock;
    std::vector<std::string>* lines;
    Traces(std::mutex* l, std::vector<std::string>* o) : lock(l), lines(o) {}
    void LogMessage(const std::string& c, const std::string& m, const std::string&, int,
                    const std::string& msg) override
    {
        std::lock_guard<std::mutex> g(*lock);
        lines->push_back(c + "|" + m + "|" + msg);
    }
};

// The time is in seconds from qenlib::secondsNow, so it can be compared with a time the test took
// before hooking.
struct Received {
    int value;
    std::thread::id thread;
    double at;
};

// Records every callback with its thread; `inside` runs in the callback.
template <class T> struct Recorder : Kelta::AsyncCallbackHandler<T> {
    std::mutex lock;
    std::condition_variable cv;
    std::vector<Received> got;
    std::function<void(const T&)> inside;

    // Unhooks while the members still exist: a callback on another thread uses the lock, the list
    // and `inside`.
    ~Recorder() override { this->unhook(); }
    void onCallback(void*, const T* value) override
    {
        // Runs before the lock is taken and before the value is recorded. So a callback blocked in
        // here does not block snapshot, and once waitFor(n) succeeds, n calls of `inside` have
        // returned.
        if (inside)
            inside(*value);
        std::lock_guard<std::mutex> g(lock);
        got.push_back({Number(*value), std::this_thread::get_id(), qenlib::secondsNow()});
        cv.notify_all();
    }
    bool waitFor(std::size_t n, std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> g(lock);
        // True for n or more values; false when the limit passes first.
        return cv.wait_for(g, limit, [&] { return got.size() >= n; });
    }
    std::vector<Received> snapshot()
    {
        std::lock_guard<std::mutex> g(lock);
        return got;
    }
    // Gives values of different types one comparable number; a type that is neither int nor
    // shared_ptr<int> is recorded as 0, and only its arrival counts.
    static int Number(const T& v)
    {
        if constexpr (std::is_same_v<T, int>)
            return v;
        else if constexpr (std::is_same_v<T, std::shared_ptr<int>>)
            return *v;
        else
            return 0;
    }
};

// A thread that runs a callback loop until stopped.
class Pumping {
public:
    Pumping()
        : m_thread([this] {
              while (!m_stop)
                  Kelta::PumpCallbacks(20);
          })
    {
    }
    ~Pumping()
    {
        // The loop looks at the flag between two calls of PumpCallbacks, so it has to be set
        // before the join, which would otherwise never return.
        m_stop = true;
        m_thread.join();
    }
    std::thread::id id() const { return m_thread.get_id(); }

private:
    // Declared before m_thread, because members are built in this order and the thread reads the
    // flag as soon as it starts.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class CallbackTest : public ::testing::Test {
protected:
    std::mutex traceLock;
    std::vector<std::string> traces;
    void SetUp() override
    {
        Kelta::ModuleLog::release();
        Kelta::ModuleLog::setSinkFactory([this] { return std::make_unique<Traces>(&traceLock, &traces); });
    }
    void TearDown() override
    {
        // Runs after the locals of the test body are gone, so a handler still counted here was
        // leaked. The sinks point into this fixture and the factory captures it, so both are
        // dropped before it is destroyed.
        Kelta::ModuleLog::release();
        Kelta::ModuleLog::setSinkFactory(nullptr);
        EXPECT_EQ(Kelta::AsyncCallbackHandlerBase::instances(), 0u);
        EXPECT_FALSE(Kelta::AsyncCallbackHandlerBase::fallbackRunning());
    }
    bool traced(const std::string& part)
    {
        std::lock_guard<std::mutex> g(traceLock);
        for (const auto& t : traces)
            if (t.find(part) != std::string::npos)
                return true;
        return false;
    }
};

} // namespace

TEST_F(CallbackTest, NotificationsBeforeTheFirstPumpArriveInOrderOnTheHookedThread)
{
    Kelta::CallbackSet<int> set;
    Recorder<int> handler;
    std::promise<void> go;
    std::shared_future<void> started = go.get_future().share();
    std::atomic<bool> stop{false};
    std::thread receiver([&] {
        // Keeps the receiver alive but not pumping until the first three values are posted.
        started.wait();
        while (!stop)
            Kelta::PumpCallbacks(20);
    });
    // Read before the join: a joined std::thread returns the empty id.
    const auto receiverId = receiver.get_id();
    handler.hook(receiverId);
    set.add(&handler);
    // Posted while the receiver has not pumped yet: they wait for it, not for the fallback.
    for (int v : {1, 2, 3})
        set.notify(nullptr, v);
    go.set_value();
    // Both 3 s limits lie below the 5 s after which the fallback thread would step in, so a late
    // delivery cannot pass as one by the receiver.
    ASSERT_TRUE(handler.waitFor(3, 3s));
    set.notify(nullptr, 4);
    ASSERT_TRUE(handler.waitFor(4, 3s));
    stop = true;
    receiver.join();
    const auto got = handler.snapshot();
    ASSERT_EQ(got.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(got[i].value, i + 1);
        EXPECT_EQ(got[i].thread, receiverId);
    }
    EXPECT_TRUE(traced("noclass|HookProcedure|Windows message queue is definitely running for thread"));
    EXPECT_TRUE(traced("noclass|HookProcedure|Window message processing time reaches new upper limit"));
    set.remove(&handler);
}

// A thread that binds a handler and runs its message loop gets the notifications there, in
// order, without pumping the callbacks itself, and long before the fallback thread would.
TEST_F(CallbackTest, TheMessageLoopOfTheHookingThreadDeliversItsCallbacks)
{
    Recorder<int> handler;
    std::promise<DWORD> started;
    std::thread owner([&] {
        handler.hook(std::this_thread::get_id());
        // Set only after the hook, so the notifications below cannot be posted before the handler
        // is bound to this thread.
        started.set_value(GetCurrentThreadId());
        MSG msg;
        // GetMessage returns 0 for WM_QUIT and -1 on failure; both end the loop.
        while (GetMessage(&msg, nullptr, 0, 0) > 0)
            DispatchMessage(&msg);
    });
    const DWORD ownerId = started.get_future().get();
    const std::thread::id ownerThread = owner.get_id();
    Kelta::CallbackSet<int> set;
    set.add(&handler);
    for (int i = 1; i <= 3; ++i)
        set.notify(nullptr, i);
    // Kept and asserted only after the join: leaving the test with a joinable std::thread would
    // terminate the process. The 4 s again stay below the fallback's 5 s.
    const bool arrived = handler.waitFor(3, 4s);
    set.remove(&handler);
    PostThreadMessage(ownerId, WM_QUIT, 0, 0);
    owner.join();
    ASSERT_TRUE(arrived);
    const auto got = handler.snapshot();
    ASSERT_EQ(got.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(got[i].value, i + 1);
        EXPECT_EQ(got[i].thread, ownerThread) << "on the thread that hooked the handler";
    }
}

// No waiting is needed: the callback has returned before notify does, so after the join the plain
// fields of `direct` can be read without a lock.
TEST_F(CallbackTest, ASynchronousHandlerIsCalledOnTheNotifyingThread)
{
    struct Direct : Kelta::SynchronousCallbackHandler<int> {
        int value = 0;
        void* sender = nullptr;
        std::thread::id thread;
        void onCallback(void* s, const int* v) override
        {
            sender = s;
            value = *v;
            thread = std::this_thread::get_id();
        }
    } direct;
    Kelta::CallbackSet<int> set;
    set.add(&direct);
    int me = 0;
    std::thread notifier([&] { set.notify(&me, 7); });
    const auto id = notifier.get_id();
    notifier.join();
    EXPECT_EQ(direct.value, 7);
    EXPECT_EQ(direct.sender, &me);
    EXPECT_EQ(direct.thread, id);
}

// A thread that never pumps gets its notification from the fallback thread once 5 s have passed
// since it was hooked; when the last handler goes, the fallback thread has finished: the value
// it released last is gone by then.
TEST_F(CallbackTest, AThreadThatNeverPumpsIsServedByTheFallbackThreadWhichEndsWithTheLastHandler)
{
    // The 300 ms make a missing wait visible: if the handler's end did not wait for the fallback
    // thread, `gone` would still be false when it is checked.
    struct SlowToRelease {
        std::atomic<bool>* gone;
        ~SlowToRelease()
        {
            std::this_thread::sleep_for(300ms);
            gone->store(true);
        }
    };
    std::atomic<bool> gone{false};
    auto handler = std::make_unique<Recorder<std::shared_ptr<SlowToRelease>>>();
    std::promise<void> quit;
    std::thread silent([f = quit.get_future()]() mutable { f.wait(); });
    // Taken before the hook, so the measured delay can only be longer than the real one; the check
    // below allows 0.05 s less, 4.95 s.
    const double hooked = qenlib::secondsNow();
    handler->hook(silent.get_id());
    {
        Kelta::CallbackSet<std::shared_ptr<SlowToRelease>> set;
        set.add(handler.get());
        // The test keeps no reference of its own, so the last release is left to the delivering
        // side.
        set.notify(nullptr, std::shared_ptr<SlowToRelease>(new SlowToRelease{&gone}));
        // Leaving the set does not take back what is already posted: the value still has to arrive
        // below. Only unhooking discards it.
        set.remove(handler.get());
    }
    ASSERT_TRUE(handler->waitFor(1, 10s));
    const auto got = handler->snapshot();
    EXPECT_GE(got[0].at - hooked, 5.0 - 0.05);
    EXPECT_NE(got[0].thread, silent.get_id());
    EXPECT_NE(got[0].thread, std::this_thread::get_id());
    handler.reset();
    EXPECT_TRUE(gone) << "the fallback thread was still at work after the last handler went";
    quit.set_value();
    silent.join();
}

TEST_F(CallbackTest, AHandlerUnhookedBeforeItsMessageGetsNothingAndTheValueIsReleased)
{
    Pumping receiver;
    auto value = std::make_shared<int>(5);
    std::weak_ptr<int> watch = value;
    Kelta::CallbackSet<std::shared_ptr<int>> set;
    auto gate = std::make_unique<Recorder<int>>(); // keeps the machinery up
    std::promise<void> held, release;
    auto releaseFuture = release.get_future().share();
    {
        // Confirmed first, so that the next notification waits in the mailbox.
        Recorder<std::shared_ptr<int>> handler;
        // Holds the receiver inside a callback, so that it cannot empty its mailbox while the
        // second handler is hooked, notified and unhooked.
        gate->inside = [&](const int&) {
            held.set_value();
            releaseFuture.wait();
        };
        gate->hook(receiver.id());
        Kelta::CallbackSet<int> blockSet;
        blockSet.add(gate.get());
        blockSet.notify(nullptr, 1);
        held.get_future().wait(); // the receiver is inside the gate's callback now
        handler.hook(receiver.id());
        set.add(&handler);
        set.notify(nullptr, value);
        set.remove(&handler);
        // From here on the posted notification holds the only reference, so `watch` shows exactly
        // when it is freed.
        value.reset();
        handler.unhook();
        EXPECT_TRUE(watch.expired()); // taken out of the receiver's mailbox at once
        // Comes after the check, so the receiver was still blocked and unhook itself must have
        // freed the value. Once the gate's callback has been recorded, the handler's list must
        // still be empty.
        release.set_value();
        ASSERT_TRUE(gate->waitFor(1, 3s));
        EXPECT_TRUE(handler.snapshot().empty());
        blockSet.remove(gate.get());
        gate->inside = nullptr;
    }
    EXPECT_TRUE(watch.expired());
    gate.reset();
}

// The receiving thread is gone while the machinery stays up (another handler lives): what was
// posted to it is freed when its handler goes, not kept to the end of the process.
TEST_F(CallbackTest, ADeliveryToAThreadThatIsGoneIsFreedWithItsHandler)
{
    auto gate = std::make_unique<Recorder<int>>(); // keeps the machinery up
    std::weak_ptr<int> watch;
    {
        auto handler = std::make_unique<Recorder<std::shared_ptr<int>>>();
        {
            Pumping receiver;
            handler->hook(receiver.id()); // the probe confirms the thread while it pumps
            // Waits up to 200 x 10 ms = 2 s for the trace. A thread not yet seen pumping would be
            // left to the fallback thread, and the value would not stay in the mailbox this test
            // is about.
            for (int i = 0; i < 200 && !traced("definitely running"); ++i)
                std::this_thread::sleep_for(10ms);
            ASSERT_TRUE(traced("definitely running"));
        }
        Kelta::CallbackSet<std::shared_ptr<int>> set;
        set.add(handler.get());
        auto value = std::make_shared<int>(7);
        watch = value;
        set.notify(nullptr, value);
        value.reset();
        EXPECT_FALSE(watch.expired()); // in the mailbox of a thread that will never pump it
        set.remove(handler.get());
        // The gate still lives, so this is not the last handler and the value must be freed by
        // this handler's own end, not by the machinery shutting down.
        handler.reset();
    }
    EXPECT_TRUE(watch.expired());
    gate.reset();
}

// A callback may make other threads hook and unhook handlers and wait for them: nothing of the
// machinery is locked while it runs.
TEST_F(CallbackTest, ACallbackCanWaitForAnotherThreadThatHooksAndUnhooks)
{
    Pumping receiver;
    Recorder<int> handler;
    std::atomic<bool> finished{false};
    // If a lock were held during the callback, the other thread would stick in hook or unhook, the
    // 5 s would pass and `finished` would stay false.
    handler.inside = [&](const int&) {
        auto other = std::async(std::launch::async, [] {
            Recorder<int> fresh;
            fresh.hook(std::this_thread::get_id());
            fresh.unhook();
        });
        finished = other.wait_for(5s) == std::future_status::ready;
    };
    handler.hook(receiver.id());
    Kelta::CallbackSet<int> set;
    set.add(&handler);
    set.notify(nullptr, 1);
    // The limit is longer than the 5 s wait inside the callback. The value is recorded after
    // `inside` returns, so `finished` is set by then.
    ASSERT_TRUE(handler.waitFor(1, 15s));
    EXPECT_TRUE(finished);
    set.remove(&handler);
}

// A receiver that has stopped pumping never holds up the notifier: what does not fit its
// mailbox is dropped with a trace and released.
TEST_F(CallbackTest, AFullMailboxDropsInsteadOfBlockingTheNotifier)
{
    Pumping receiver;
    Recorder<std::shared_ptr<int>> handler;
    std::promise<void> held, release;
    auto releaseFuture = release.get_future().share();
    bool first = true;
    handler.inside = [&](const std::shared_ptr<int>&) {
        // A promise can be set only once, so just the first callback stops the receiver; the later
        // ones pass straight through.
        if (!first)
            return;
        first = false;
        held.set_value();
        releaseFuture.wait();
    };
    handler.hook(receiver.id());
    Kelta::CallbackSet<std::shared_ptr<int>> set;
    set.add(&handler);
    set.notify(nullptr, std::make_shared<int>(0));
    held.get_future().wait();
    auto last = std::make_shared<int>(-1);
    std::weak_ptr<int> watch = last;
    auto notifier = std::async(std::launch::async, [&] {
        // Value 0 is already in the callback and takes no place, so the values 1 to kMaxQueued
        // fill the mailbox exactly and `last`, -1, is the one that does not fit.
        for (std::size_t i = 0; i < Kelta::AsyncCallbackHandlerBase::kMaxQueued; ++i)
            set.notify(nullptr, std::make_shared<int>(static_cast<int>(i + 1)));
        set.notify(nullptr, last);
    });
    const bool returned = notifier.wait_for(20s) == std::future_status::ready;
    // Before the assertion, so that a failing test can end too: the destructors of `notifier` and
    // `receiver` wait for their threads.
    release.set_value();
    ASSERT_TRUE(returned) << "the notifier waited for a receiver that does not pump";
    // Drops the test's own reference; if `watch` has expired then, the refused notification kept
    // none.
    last.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(traced("|operator ()|Finally failed after 1 trials to post windows message containing smart arguments "
                       "(async callback handler 0x"));
    // The value 0 and the kMaxQueued queued ones arrive, each equal to its index; the dropped -1
    // must not be among them.
    ASSERT_TRUE(handler.waitFor(Kelta::AsyncCallbackHandlerBase::kMaxQueued + 1, 30s));
    const auto got = handler.snapshot();
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i].value, static_cast<int>(i));
    set.remove(&handler);
}

TEST_F(CallbackTest, RemovingAReceiverWaitsForItsCallbackOnAnotherThread)
{
    struct Slow : Kelta::SynchronousCallbackHandler<int> {
        std::atomic<bool>* removing;
        std::atomic<bool> entered{false}, finished{false};
        explicit Slow(std::atomic<bool>* r) : removing(r) {}
        void onCallback(void*, const int*) override
        {
            entered = true;
            // Keeps the callback running until the remover is about to call remove; the 100 ms
            // after it give a remove that does not wait time to return with `finished` still
            // false.
            while (!*removing)
                std::this_thread::sleep_for(1ms);
            std::this_thread::sleep_for(100ms);
            finished = true;
        }
    };
    std::atomic<bool> removing{false};
    Slow slow(&removing);
    Kelta::CallbackSet<int> set;
    set.add(&slow);
    std::thread notifier([&] { set.notify(nullptr, 1); });
    while (!slow.entered)
        std::this_thread::sleep_for(1ms);
    // Has to come before remove: the callback waits for this flag and remove waits for the
    // callback.
    removing = true;
    set.remove(&slow);
    EXPECT_TRUE(slow.finished);
    notifier.join();
}

TEST_F(CallbackTest, AReceiverMayRemoveItselfAndOthersFromItsCallback)
{
    struct Remover : Kelta::SynchronousCallbackHandler<int> {
        Kelta::CallbackSet<int>* set = nullptr;
        Kelta::CallbackHandler<int>* other = nullptr;
        int calls = 0;
        void onCallback(void*, const int*) override
        {
            ++calls;
            // Here remove is called by the very thread that runs the callback, so it must not wait
            // for that callback to end as it does for one on another thread.
            set->remove(this);
            set->remove(other);
        }
    };
    struct Plain : Kelta::SynchronousCallbackHandler<int> {
        int calls = 0;
        void onCallback(void*, const int*) override { ++calls; }
    };
    Kelta::CallbackSet<int> set;
    Remover remover;
    Plain later;
    remover.set = &set;
    remover.other = &later;
    // The order matters: `remover` is called first and takes `later` out while the first notify is
    // still going through the set, so `later` is not called even then. The second notify finds the
    // set empty.
    set.add(&remover);
    set.add(&later);
    set.notify(nullptr, 1);
    set.notify(nullptr, 2);
    EXPECT_EQ(remover.calls, 1);
    EXPECT_EQ(later.calls, 0);
    EXPECT_EQ(set.size(), 0u);
}
