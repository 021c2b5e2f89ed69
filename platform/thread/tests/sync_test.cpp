/*
 * Checks the critical sections, their scoped lock and the interlocked operations, both on one
 * thread and under contention. Ownership cannot be seen from the owning thread, which may always
 * enter again, so the section tests probe from a second thread after each step. The contention
 * tests rely on totals and distinct values that a lost update would change.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/base/hresult.h"
#include "platform/thread/sync.h"

namespace {

// TryEnter from a thread that owns nothing; leaves again when it got in.
bool OtherThreadGetsIn(LPCRITICAL_SECTION cs)
{
    bool entered = false;
    // Joined before the result is read, so the plain bool needs no further synchronisation.
    std::thread([&] {
        entered = TryEnterCriticalSection(cs) != FALSE;
        if (entered)
            LeaveCriticalSection(cs);
    }).join();
    return entered;
}

// Three entries need three leaves: the probe is refused with 2 and then 1 entries left, and gets
// in at 0.
TEST(CriticalSection, OwnerReentersAndOthersWaitUntilEveryEntryIsLeft)
{
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    ASSERT_TRUE(TryEnterCriticalSection(&cs)); // re-entry by the owner
    EnterCriticalSection(&cs);
    EXPECT_FALSE(OtherThreadGetsIn(&cs));
    LeaveCriticalSection(&cs);
    EXPECT_FALSE(OtherThreadGetsIn(&cs));
    LeaveCriticalSection(&cs);
    EXPECT_FALSE(OtherThreadGetsIn(&cs));
    LeaveCriticalSection(&cs);
    EXPECT_TRUE(OtherThreadGetsIn(&cs));
    DeleteCriticalSection(&cs);
}

TEST(CriticalSection, LeaveByAThreadThatDoesNotOwnItIsIgnored)
{
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    // Were this leave to count, it would take the owner's single entry to 0 and the probe below
    // would get in.
    std::thread([&] { LeaveCriticalSection(&cs); }).join();
    EXPECT_FALSE(OtherThreadGetsIn(&cs));
    LeaveCriticalSection(&cs);
    EXPECT_TRUE(OtherThreadGetsIn(&cs));
    DeleteCriticalSection(&cs);
}

TEST(CriticalSection, ExcludesOtherThreads)
{
    vt::CriticalSection section;
    long counter = 0; // deliberately plain: only the section protects it
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                std::lock_guard<vt::CriticalSection> lock(section);
                // Re-enters on each pass, so the count goes 1, 2, 1, 0. A first leave that already
                // freed the section would expose the counter to the other threads.
                std::lock_guard<vt::CriticalSection> again(section);
                counter = counter + 1;
            }
        });
    for (auto& t : threads)
        t.join();
    // 4 threads times 20000 passes; an update lost to a race would leave less.
    EXPECT_EQ(counter, 80000);
}

// The outer entry makes the count 1, the scoped lock 2, and the early unlock 1 again. A second
// leave from the destructor would reach 0 and let the probing thread in.
TEST(CriticalSectionLock, EarlyUnlockLeavesOnlyItsOwnEntry)
{
    vt::CriticalSection section;
    section.lock(); // an outer entry by the same thread
    {
        vt::CriticalSectionLock lock(section);
        EXPECT_TRUE(lock.held());
        lock.unlock();
        EXPECT_FALSE(lock.held());
    } // must not leave a second time
    EXPECT_FALSE(OtherThreadGetsIn(section.native()));
    section.unlock();
    EXPECT_TRUE(OtherThreadGetsIn(section.native()));
}

TEST(Interlocked, IncrementAndDecrementReturnEveryValueOnce)
{
    LONG volatile value = 0;
    constexpr int kThreads = 4;
    constexpr int kEach = 10000;
    // Sized before the threads start, and each thread appends only to its own inner vector, so no
    // lock is needed here.
    std::vector<std::vector<LONG>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                seen[t].push_back(InterlockedIncrement(&value));
        });
    for (auto& t : threads)
        t.join();
    std::set<LONG> all;
    for (const auto& s : seen)
        all.insert(s.begin(), s.end());
    // The set drops duplicates, so 40000 distinct values between 1 and 40000 mean that each was
    // returned exactly once. The size is asserted first because begin() and rbegin() must not be
    // dereferenced on an empty set.
    ASSERT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
    EXPECT_EQ(*all.begin(), 1);
    EXPECT_EQ(*all.rbegin(), kThreads * kEach);
    // Decrement returns the new value: 40000 becomes 39999.
    EXPECT_EQ(InterlockedDecrement(&value), kThreads * kEach - 1);
}

TEST(Interlocked, CompareExchangeStoresOnlyOnMatchAndReturnsThePrevious)
{
    struct Case {
        LONG initial, exchange, comparand, returned, after;
    };
    const Case cases[] = {
        {5, 9, 5, 5, 9}, // match: stored
        {5, 9, 4, 5, 5}, // no match: untouched
        {-1, 0, -1, -1, 0},
    };
    for (const Case& c : cases) {
        LONG volatile v = c.initial;
        EXPECT_EQ(InterlockedCompareExchange(&v, c.exchange, c.comparand), c.returned)
            << c.initial << "," << c.comparand;
        EXPECT_EQ(v, c.after);
    }
    // The exchange returns 7 and leaves 3; the add returns 3 and leaves 3 + 4 = 7.
    LONG volatile v = 7;
    EXPECT_EQ(InterlockedExchange(&v, 3), 7);
    EXPECT_EQ(InterlockedExchangeAdd(&v, 4), 3);
    EXPECT_EQ(v, 7);
}

} // namespace
