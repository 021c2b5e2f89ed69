/*
 * Tests waiting on one or several handles, using events, threads and a waitable kind defined here.
 * What a wait did to an object is read back with a second wait of zero timeout: a signal that was
 * taken gives a timeout, one left alone gives success. Where threads are involved, extra events
 * put the steps in order, so the results do not depend on scheduling. The handle tests cover bad
 * handles, bad arguments and the count of open handles.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/base/hresult.h"
#include "platform/thread/handle.h"
#include "platform/thread/sync.h"
#include "platform/thread/thread.h"

namespace {

constexpr DWORD kLongWait = 10000; // only ever reached when something is broken

// Takes plain bools and reports a failed creation at once, so the tests can use the handle without
// checking it.
HANDLE Event(bool manual, bool initial = false)
{
    HANDLE h = CreateEvent(nullptr, manual ? TRUE : FALSE, initial ? TRUE : FALSE, nullptr);
    EXPECT_NE(h, nullptr);
    return h;
}

TEST(Event, AutoResetIsTakenByOneWaitManualResetStays)
{
    HANDLE autoEvent = Event(false, true);
    // This wait uses up the signal, so the next one finds the event reset.
    EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_TIMEOUT);

    HANDLE manual = Event(true);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(SetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    ASSERT_TRUE(ResetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 20), WAIT_TIMEOUT);
    CloseHandle(autoEvent);
    CloseHandle(manual);
}

// Three threads wait for the event or a stop event; one SetEvent releases one of them through
// the event when it is auto-reset, all of them when it is manual-reset.
TEST(Event, OneSetReleasesOneAutoResetWaiterOrEveryManualResetWaiter)
{
    struct Case {
        bool manual;
        int releasedByEvent;
    };
    for (const Case c : {Case{false, 1}, Case{true, 3}}) {
        HANDLE event = Event(c.manual);
        HANDLE stop = Event(true);
        // Tells the test that some waiter came through the event. Without that step the stop event
        // could be set first and release waiters before the event had been taken.
        HANDLE released = Event(false);
        // Starts as WAIT_FAILED, which neither count below accepts, so a waiter that stored
        // nothing shows up. Each thread writes only its own slot.
        std::vector<DWORD> results(3, WAIT_FAILED);
        std::vector<std::thread> waiters;
        for (int i = 0; i < 3; ++i)
            waiters.emplace_back([&, i] {
                // The event comes first on purpose: when both are signalled the lower index wins.
                // A manual-reset waiter that starts late, after the stop is set, therefore still
                // reports the event, giving 3 and 0; with auto-reset the split is 1 and 2.
                const HANDLE both[] = {event, stop};
                results[i] = WaitForMultipleObjects(2, both, FALSE, kLongWait);
                if (results[i] == WAIT_OBJECT_0)
                    SetEvent(released);
            });
        ASSERT_TRUE(SetEvent(event));
        ASSERT_EQ(WaitForSingleObject(released, kLongWait), WAIT_OBJECT_0);
        ASSERT_TRUE(SetEvent(stop));
        for (auto& t : waiters)
            t.join();
        EXPECT_EQ(std::count(results.begin(), results.end(), WAIT_OBJECT_0), c.releasedByEvent)
            << "manual=" << c.manual;
        EXPECT_EQ(std::count(results.begin(), results.end(), WAIT_OBJECT_0 + 1), 3 - c.releasedByEvent);
        for (HANDLE h : {event, stop, released})
            CloseHandle(h);
    }
}

TEST(WaitForMultipleObjects, AnyGivesTheLowestSignalledIndexAndTakesOnlyThatOne)
{
    struct Case {
        std::vector<bool> signalled;
        DWORD expected;
    };
    const Case cases[] = {
        {{false, true, true}, WAIT_OBJECT_0 + 1},
        {{true, false, true}, WAIT_OBJECT_0},
        {{false, false, true}, WAIT_OBJECT_0 + 2},
        {{false, false, false}, WAIT_TIMEOUT},
    };
    for (const Case& c : cases) {
        std::vector<HANDLE> events;
        for (bool s : c.signalled)
            events.push_back(Event(false, s));
        // A zero timeout only polls, so a set with nothing signalled returns at once.
        EXPECT_EQ(WaitForMultipleObjects(3, events.data(), FALSE, 0), c.expected);
        for (std::size_t i = 0; i < events.size(); ++i) {
            // For {false, true, true} the wait returns index 1 and takes that event. Index 2 must
            // still be signalled, and index 0 never was, so the second waits give timeout,
            // timeout, success.
            const bool stillSignalled = c.signalled[i] && WAIT_OBJECT_0 + i != c.expected;
            EXPECT_EQ(WaitForSingleObject(events[i], 0), stillSignalled ? WAIT_OBJECT_0 : WAIT_TIMEOUT) << i;
        }
        for (HANDLE h : events)
            CloseHandle(h);
    }
}

TEST(WaitForMultipleObjects, AllLeavesAPartlySignalledSetUntouched)
{
    HANDLE a = Event(false, true);
    HANDLE b = Event(false);
    const HANDLE both[] = {a, b};
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 30), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0); // a was not taken by the failed wait
    // The check above took the signal, so it has to be set again for the complete set.
    SetEvent(a);
    SetEvent(b);
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT); // both taken together
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);
    CloseHandle(a);
    CloseHandle(b);
}

// Passes whether the wait starts before, between or after the two sets, because both events keep
// their signal until a wait takes it. If it starts early, the first set alone must not release it.
TEST(WaitForMultipleObjects, AllWakesWhenTheLastObjectIsSignalledByAnotherThread)
{
    HANDLE a = Event(false);
    HANDLE b = Event(true);
    std::thread setter([&] {
        SetEvent(a);
        SetEvent(b);
    });
    const HANDLE both[] = {a, b};
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, kLongWait), WAIT_OBJECT_0);
    setter.join();
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0); // manual-reset stays signalled
    CloseHandle(a);
    CloseHandle(b);
}

TEST(Handles, BadHandlesFailCleanly)
{
    HANDLE closed = Event(true, true);
    ASSERT_TRUE(CloseHandle(closed));
    // Created after the close above. If the closed value were handed out again, the closed case
    // below would name this live thread and its checks would fail.
    HANDLE thread = CreateThread(
        nullptr, 0, [](LPVOID) -> DWORD { return 0; }, nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    struct Case {
        const char* what;
        HANDLE h;
    };
    const Case cases[] = {
        {"null", nullptr},
        {"invalid value", INVALID_HANDLE_VALUE},
        {"closed", closed},
        {"forged", reinterpret_cast<HANDLE>(std::uintptr_t{0x7fff1234})},
    };
    for (const Case& c : cases) {
        // Cleared so that the error checked below has to come from this case's own calls.
        SetLastError(0);
        EXPECT_EQ(WaitForSingleObject(c.h, 0), WAIT_FAILED) << c.what;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << c.what;
        EXPECT_FALSE(SetEvent(c.h)) << c.what;
        EXPECT_FALSE(CloseHandle(c.h)) << c.what;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << c.what;
    }
    // A live handle of the wrong kind.
    SetLastError(0);
    // The handle resolves, but not to an event, so it must be refused like a bad one.
    EXPECT_FALSE(SetEvent(thread));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForSingleObject(thread, kLongWait), WAIT_OBJECT_0);
    CloseHandle(thread);
}

TEST(Handles, BadWaitArgumentsAreRefused)
{
    HANDLE e = Event(true);
    // Holds one more handle than a wait accepts. Every entry is a live event, so the count is the
    // only ground for refusal.
    std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, e);
    const HANDLE twice[] = {e, e};
    struct Case {
        const char* what;
        DWORD count;
        const HANDLE* handles;
        BOOL all;
    };
    // Each row has a single fault: the empty wait still passes a valid array, and the null array
    // still passes a count of 1.
    const Case cases[] = {
        {"no handles", 0, many.data(), FALSE},
        {"too many", MAXIMUM_WAIT_OBJECTS + 1, many.data(), FALSE},
        {"null array", 1, nullptr, FALSE},
        {"the same handle twice with wait-all", 2, twice, TRUE},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.all, 0), WAIT_FAILED) << c.what;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << c.what;
    }
    SetEvent(e);
    // With both entries signalled the lower index, 0, is reported.
    EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0); // allowed for wait-any
    CloseHandle(e);
}

TEST(Handles, NamedEventsAreRefusedAndClosingReleasesTheHandle)
{
    // Compared as a difference, so handles that are already open in the process do not matter.
    const std::size_t before = vt::OpenHandleCount();
    SetLastError(0);
    EXPECT_EQ(CreateEvent(nullptr, TRUE, FALSE, u"Global\\Name"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    HANDLE e = Event(true);
    // One more, not two: the refused named event must not have registered a handle.
    EXPECT_EQ(vt::OpenHandleCount(), before + 1);
    CloseHandle(e);
    EXPECT_EQ(vt::OpenHandleCount(), before);
}

// A kind of waitable object added from outside: a counting semaphore.
class Counter final : public vt::WaitableObject {
public:
    // Starts unsignalled. From then on the count decides, through the two overrides below.
    Counter() : WaitableObject(false, false) {}
    void release(int n)
    {
        // The count changes and the waiters are notified under the same lock, so a waiter cannot
        // look at the old count and then miss the wake-up.
        auto lock = LockWaitState();
        count_ += n;
        notifyWaitersLocked();
    }
    int count() const
    {
        auto lock = LockWaitState();
        return count_;
    }

protected:
    // Runs with the wait-state lock already held, so unlike count() it does not take the lock. The
    // same goes for acquireLocked().
    bool isSignalledLocked() const override { return count_ > 0; }
    // Each successful wait takes one unit. The count cannot go below zero as long as this follows
    // a true isSignalledLocked() under the same lock.
    void acquireLocked() override { --count_; }

private:
    int count_ = 0;
};

TEST(Handles, RegisteredKindsTakePartInWaits)
{
    auto counter = std::make_shared<Counter>();
    HANDLE h = vt::RegisterHandle(counter);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(vt::ReferenceHandleAs<Counter>(h), counter);
    HANDLE e = Event(true, true);
    EXPECT_EQ(vt::ReferenceHandleAs<Counter>(e), nullptr);

    const HANDLE both[] = {e, h};
    // The event is signalled but the count is 0, so waiting for both must time out.
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_TIMEOUT);
    std::thread releaser([&] { counter->release(2); });
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, kLongWait), WAIT_OBJECT_0);
    releaser.join();
    // Two were released and the wait for both took one. The next wait takes the last, and the one
    // after that times out.
    EXPECT_EQ(counter->count(), 1);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
    CloseHandle(e);
    ASSERT_TRUE(CloseHandle(h));
    // The local pointer still keeps the object alive, so this shows that the handle itself no
    // longer resolves.
    EXPECT_EQ(vt::ReferenceHandle(h), nullptr);
}

} // namespace
