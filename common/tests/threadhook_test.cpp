/*
 * Drives CThreadHook through the real queue of the test thread. Posts come from workers or from
 * the test thread itself, PumpUntil retrieves them, and the hook maps pick the handlers, which
 * record what they saw for the test to check. To show that something did not happen, a test posts
 * to a second, live target afterwards and waits for that one: the queue keeps its order, so by
 * then the earlier post has been dealt with. The handler classes with a base share the g_calls
 * log, which has to be cleared before each round.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "common/threadhook.h"
#include "platform/thread/thread.h"
#include "platform/win32/message.h"
#include "testsupport/pump.h"

namespace {

using vt::testing::PumpUntil;

// Registered names get their ids at run time, so these are constants of the process and not of the
// compiler. Different names give different ids.
const UINT WM_TEST_WORK = RegisterWindowMessage(u"VantrelTest.Work");
const UINT WM_TEST_OTHER = RegisterWindowMessage(u"VantrelTest.Other");
const UINT WM_TEST_THROW = RegisterWindowMessage(u"VantrelTest.Throw");

// Records the thread and arguments of the last call for the tests to read. The object may be gone
// when a test wants to know whether it was destroyed, so the destructor reports through a flag
// owned by the test.
class CTarget : public CThreadHook {
    DECLARE_THREAD_HOOK_MAP()
public:
    explicit CTarget(bool* destroyed = nullptr) : m_destroyed(destroyed) {}
    ~CTarget() override
    {
        if (m_destroyed)
            *m_destroyed = true;
    }

    // Atomic because some tests compare it with counts that worker threads are changing; the plain
    // fields beside it are written by the handlers on the owner thread.
    std::atomic<int> received{0};
    DWORD lastThread = 0;
    WPARAM lastW = 0;
    LPARAM lastL = 0;
    std::vector<WPARAM> timerEvents;

private:
    void OnWork(WPARAM w, LPARAM l, LRESULT*)
    {
        lastThread = GetCurrentThreadId();
        lastW = w;
        lastL = l;
        // Counted last, so a test that waits for the count finds the other fields already filled
        // in.
        received.fetch_add(1);
    }
    void OnThrow(WPARAM, LPARAM, LRESULT*) { throw std::runtime_error("handler failed"); }
    void OnTimer(WPARAM w, LPARAM l, LRESULT*)
    {
        // A tick carries the event in w and nothing in l.
        EXPECT_EQ(l, 0);
        lastThread = GetCurrentThreadId();
        timerEvents.push_back(w);
    }
    bool* m_destroyed;
};

BEGIN_THREAD_HOOK_MAP(CTarget, CThreadHook)
ON_THREAD_HOOK_MESSAGE(WM_TEST_WORK, OnWork)
ON_THREAD_HOOK_MESSAGE(WM_TEST_THROW, OnThrow)
ON_THREAD_HOOK_MESSAGE(WM_TIMER, OnTimer)
END_THREAD_HOOK_MAP()

std::vector<std::string> g_calls;

// Logs the value behind r on entry, which shows what the dispatcher hands to the first handler in
// the chain.
class CBaseHandler : public CThreadHook {
    DECLARE_THREAD_HOOK_MAP()
    void OnWork(WPARAM, LPARAM, LRESULT* r) { g_calls.push_back("base:" + std::to_string(*r)); }
};
BEGIN_THREAD_HOOK_MAP(CBaseHandler, CThreadHook)
ON_THREAD_HOOK_MESSAGE(WM_TEST_WORK, OnWork)
END_THREAD_HOOK_MAP()

// A second base in front, so the handler's object pointer needs adjusting.
struct Padding {
    virtual ~Padding() = default;
    long pad[4] = {1, 2, 3, 4};
};

// CBaseHandler is not the first base here, so a pointer to it differs from a pointer to the whole
// object. The dispatcher starts from the hook part and still has to call the derived members with
// the right object.
class CDerivedHandler : public Padding, public CBaseHandler {
    DECLARE_THREAD_HOOK_MAP()
public:
    int marker = 42;

private:
    void OnFirst(WPARAM, LPARAM, LRESULT* r)
    {
        // Reading marker through a wrongly adjusted pointer would not give 42. The value behind r
        // is 1 here after the base handler saw 0, although no handler writes it.
        g_calls.push_back("first:" + std::to_string(*r) + ":" + std::to_string(marker));
    }
    void OnSecond(WPARAM, LPARAM, LRESULT*) { g_calls.push_back("second"); }
    void OnOther(WPARAM, LPARAM, LRESULT*) { g_calls.push_back("other"); }
};
// WM_TEST_WORK is listed twice, with another message in between, to show that the search goes on
// after a match.
BEGIN_THREAD_HOOK_MAP(CDerivedHandler, CBaseHandler)
ON_THREAD_HOOK_MESSAGE(WM_TEST_WORK, OnFirst)
ON_THREAD_HOOK_MESSAGE(WM_TEST_OTHER, OnOther)
ON_THREAD_HOOK_MESSAGE(WM_TEST_WORK, OnSecond)
END_THREAD_HOOK_MAP()

void PostFromWorker(CThreadHook* target, UINT message, WPARAM w, LPARAM l, BOOL* result = nullptr)
{
    std::thread worker([&] {
        const BOOL posted = target->PostHookMessage(message, w, l);
        if (result)
            *result = posted;
    });
    // The lambda refers to this function's parameters, so the thread must end before they go away.
    // The join also makes the posted result visible to the caller.
    worker.join();
}

TEST(ThreadHookTest, WorkPostedByAWorkerRunsOnTheOwnerThread)
{
    CTarget target;
    BOOL posted = FALSE;
    PostFromWorker(&target, WM_TEST_WORK, 5, -6, &posted);
    ASSERT_TRUE(posted);
    ASSERT_TRUE(PumpUntil([&] { return target.received.load() == 1; }));
    EXPECT_EQ(target.lastThread, GetCurrentThreadId());
    EXPECT_EQ(target.lastW, 5u);
    EXPECT_EQ(target.lastL, -6);
    EXPECT_EQ(target.OwnerThreadId(), GetCurrentThreadId());
}

// Work items and messages share one order. The message between the two items raises received from
// 0 to 1, so the items log "work 0" and "work 1"; any other order would change those numbers.
TEST(ThreadHookTest, WorkPostedByAWorkerRunsOnTheOwnerThreadInOrderWithMessages)
{
    CTarget target;
    std::vector<std::string> order;
    DWORD ranOn = 0;
    std::thread worker([&] {
        EXPECT_TRUE(target.PostHookWork([&] { order.push_back("work " + std::to_string(target.received.load())); }));
        EXPECT_TRUE(target.PostHookMessage(WM_TEST_WORK, 0, 0));
        EXPECT_TRUE(target.PostHookWork([&] {
            order.push_back("work " + std::to_string(target.received.load()));
            ranOn = GetCurrentThreadId();
        }));
    });
    worker.join();
    ASSERT_TRUE(PumpUntil([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<std::string>{"work 0", "work 1"}));
    EXPECT_EQ(ranOn, GetCurrentThreadId());
}

TEST(ThreadHookTest, WorkForATargetDeletedBeforeDeliveryIsDroppedUnrun)
{
    CTarget keeper;
    auto* doomed = new CTarget();
    bool ran = false;
    std::thread worker([&] { EXPECT_TRUE(doomed->PostHookWork([&] { ran = true; })); });
    worker.join();
    // The worker has been joined, so the item is certainly queued before its target goes away.
    delete doomed;
    ASSERT_TRUE(keeper.PostHookMessage(WM_TEST_WORK, 0, 0));
    ASSERT_TRUE(PumpUntil([&] { return keeper.received.load() == 1; }));
    EXPECT_FALSE(ran);
}

TEST(ThreadHookTest, ATargetDeletedBeforeDeliveryIsNeitherCalledNorReleased)
{
    CTarget keeper; // keeps the thread's hook alive, and tells when the queue got this far
    auto* doomed = new CTarget();
    PostFromWorker(doomed, WM_TEST_WORK, 1, 1);
    delete doomed; // directly, while the message holds a reference
    ASSERT_TRUE(keeper.PostHookMessage(WM_TEST_WORK, 0, 0));
    ASSERT_TRUE(PumpUntil([&] { return keeper.received.load() == 1; }));
    // Posted messages arrive in order, so the dropped one has been seen; ASan would report a
    // call or a release on the freed object.
    EXPECT_EQ(keeper.received.load(), 1);
}

TEST(ThreadHookTest, ANewObjectAtTheSameAddressGetsNoStaleMessage)
{
    CTarget keeper;
    // Raw storage lets the test put two objects at one address on purpose, which the heap would
    // not promise.
    alignas(CTarget) unsigned char storage[sizeof(CTarget)];
    auto* first = new (storage) CTarget();
    PostFromWorker(first, WM_TEST_WORK, 1, 0);
    EXPECT_TRUE(first->IsRegistered());
    // Destroyed by hand, because the storage is on the stack and must not be passed to delete. The
    // message for this object is still queued.
    first->~CTarget();
    auto* second = new (storage) CTarget();
    ASSERT_EQ(static_cast<void*>(second), static_cast<void*>(first));
    ASSERT_TRUE(keeper.PostHookMessage(WM_TEST_WORK, 0, 0));
    ASSERT_TRUE(PumpUntil([&] { return keeper.received.load() == 1; }));
    EXPECT_EQ(second->received.load(), 0);

    // The new object can still be reached, so the zero above means the stale message was dropped
    // and not that delivery had stopped working.
    PostFromWorker(second, WM_TEST_WORK, 2, 0);
    ASSERT_TRUE(PumpUntil([&] { return second->received.load() == 1; }));
    EXPECT_EQ(second->lastW, 2u);
    second->~CTarget();
}

TEST(ThreadHookTest, BaseHandlersRunFirstAndEveryMatchingEntryRuns)
{
    g_calls.clear();
    CDerivedHandler target;
    PostFromWorker(&target, WM_TEST_WORK, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return g_calls.size() >= 3; }));
    // The base's entries come first, then the derived ones in the order of the map.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"base:0", "first:1:42", "second"}));

    g_calls.clear();
    MSG msg;
    msg.message = WM_TEST_OTHER;
    // Called directly, so the log is complete on return without pumping. The result tells whether
    // an entry matched.
    EXPECT_TRUE(target.DispatchHookMessage(msg));
    EXPECT_EQ(g_calls, (std::vector<std::string>{"other"}));
    msg.message = WM_TEST_WORK;
    // Only the base's table: its own entry runs, none of the derived class.
    g_calls.clear();
    EXPECT_TRUE(target.DispatchHookMessage(msg, CBaseHandler::GetThisHookMap()));
    EXPECT_EQ(g_calls, (std::vector<std::string>{"base:0"}));
    // Neither map in this class's chain has an entry for this message, hence FALSE.
    msg.message = WM_TEST_THROW;
    EXPECT_FALSE(target.DispatchHookMessage(msg));
}

TEST(ThreadHookTest, AMessageWithoutHandlerStillReleasesItsReference)
{
    bool destroyed = false;
    auto* target = new CTarget(&destroyed);
    ASSERT_TRUE(target->PostHookMessage(WM_TEST_OTHER, 0, 0));
    // One reference from creation and one from the post make two, so this release leaves one.
    // Retrieving the message gives that one back and deletes the target, even though its map has
    // no entry for it.
    EXPECT_EQ(target->Release(), 1); // the message keeps it alive
    EXPECT_FALSE(destroyed);
    CTarget keeper;
    ASSERT_TRUE(keeper.PostHookMessage(WM_TEST_WORK, 0, 0));
    ASSERT_TRUE(PumpUntil([&] { return keeper.received.load() == 1; }));
    EXPECT_TRUE(destroyed);
}

// The exception has to end inside the dispatch. If it left DispatchMessage or PeekMessage, it
// would unwind through PumpUntil and the second message would never be counted.
TEST(ThreadHookTest, AThrowingHandlerDoesNotStopLaterMessages)
{
    CTarget target;
    ASSERT_TRUE(target.PostHookMessage(WM_TEST_THROW, 0, 0));
    ASSERT_TRUE(target.PostHookMessage(WM_TEST_WORK, 9, 0));
    ASSERT_TRUE(PumpUntil([&] { return target.received.load() == 1; }));
    EXPECT_EQ(target.lastW, 9u);
}

TEST(ThreadHookTest, ManyWorkersPostingConcurrentlyAreAllDelivered)
{
    CTarget target;
    constexpr int kWorkers = 4;
    constexpr int kEach = 500;
    std::vector<std::thread> workers;
    // A refused post counts towards the total as well, so the wait below can end and the check on
    // refused then reports the failure.
    std::atomic<int> refused{0};
    for (int w = 0; w < kWorkers; ++w)
        workers.emplace_back([&] {
            for (int i = 0; i < kEach; ++i)
                if (!target.PostHookMessage(WM_TEST_WORK, 0, 0))
                    refused.fetch_add(1);
        });
    // The owner keeps pumping while they post, and makes and drops other hooks meanwhile.
    ASSERT_TRUE(PumpUntil([&] {
        // Built and destroyed at every check, so hooks come and go on the owner thread while the
        // workers are posting to another one.
        CTarget transient;
        return target.received.load() + refused.load() == kWorkers * kEach;
    }));
    for (std::thread& t : workers)
        t.join();
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(target.received.load(), kWorkers * kEach);
}

TEST(ThreadHookTest, ThreadTimerTicksOnTheOwnerThread)
{
    CTarget target;
    EXPECT_FALSE(target.KillTimer(0));
    // Starts at 1 so that the 0 expected below can only come from SetTimer.
    UINT_PTR fromWorker = 1;
    std::thread([&] { fromWorker = target.SetTimer(); }).join();
    EXPECT_EQ(fromWorker, 0u) << "thread timers belong to the owner thread";

    const UINT_PTR id = target.SetTimer();
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(PumpUntil([&] { return !target.timerEvents.empty(); }, std::chrono::seconds(30)));
    // The handler gets the fixed event value, not the id that SetTimer returned.
    EXPECT_EQ(target.timerEvents.front(), THREAD_HOOK_TIMER_EVENT);
    EXPECT_EQ(target.lastThread, GetCurrentThreadId());
    EXPECT_TRUE(target.KillTimer(id));
    // The id is spent after the first kill, so a second one reports failure.
    EXPECT_FALSE(target.KillTimer(id));
}

TEST(ThreadHookTest, PostingFailsOnceTheOwnerThreadIsGone)
{
    CTarget* orphan = nullptr;
    std::thread owner([&] { orphan = new CTarget(); });
    owner.join();
    // Its thread and queue are gone: nothing can deliver the message, and no reference leaks.
    EXPECT_FALSE(orphan->PostHookMessage(WM_TEST_WORK, 0, 0));
    // The object was created with one reference, so 0 shows that the failed post kept none.
    EXPECT_EQ(orphan->Release(), 0);
}

TEST(ThreadHookTest, RecordsStillQueuedWhenTheOwnerThreadEndsAreReleased)
{
    bool destroyed = false;
    std::thread owner([&] {
        auto* target = new CTarget(&destroyed);
        ASSERT_TRUE(target->PostHookMessage(WM_TEST_WORK, 0, 0));
        target->Release(); // the queued record holds the last reference
        EXPECT_FALSE(destroyed);
    }); // ends without retrieving its messages
    // The thread has fully ended after the join, including the clean-up that gives back the queued
    // references.
    owner.join();
    EXPECT_TRUE(destroyed);
}

} // namespace
