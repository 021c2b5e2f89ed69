/*
 * Exercises a queue that keeps work for one particular thread. Put files a callable under a thread
 * id and returns a token, or 0 when that thread is not open; Take with the token gives the
 * callable back on the owning thread, which then runs it itself. Most tests share one queue and
 * follow a callable's life through a reference count, so they can tell dropped work from work that
 * is merely unrun.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "platform/thread/ownerthread.h"
#include "platform/thread/thread.h"

namespace {

// A queue for the test's process, as every user keeps one.
vt::OwnerThreadQueue& Queue()
{
    // Never deleted, so no destructor runs at process exit ahead of code that still uses the
    // queue.
    static auto* const queue = new vt::OwnerThreadQueue;
    return *queue;
}

// Work that counts its runs and holds a reference while it exists.
struct Tracked {
    std::shared_ptr<int> held = std::make_shared<int>(0);
    std::function<void()> Work() const
    {
        // The closure copies the pointer, so the count is 2 or more while any copy of the work
        // exists and Released() turns true when the last one goes.
        return [ref = held] { ++*ref; };
    }
    int Runs() const { return *held; }
    bool Released() const { return held.use_count() == 1; }
};

TEST(OwnerThreadQueue, WorkRunsOnlyOnItsOwnerThreadAndOnce)
{
    Queue().Open();
    const DWORD self = GetCurrentThreadId();
    Tracked t;
    const std::uint64_t token = Queue().Put(self, t.Work());
    ASSERT_NE(token, 0u);
    EXPECT_EQ(Queue().Pending(self), 1u);

    // Starts as true so that the check fails unless the other thread really ran and was refused.
    bool takenElsewhere = true;
    std::thread([&] { takenElsewhere = static_cast<bool>(Queue().Take(token)); }).join();
    EXPECT_FALSE(takenElsewhere);

    std::function<void()> work = Queue().Take(token);
    ASSERT_TRUE(work);
    work();
    // Running the work does not destroy it; without this the local copy would still hold its
    // reference and Released() would be false.
    work = nullptr;
    EXPECT_EQ(t.Runs(), 1);
    EXPECT_TRUE(t.Released());
    EXPECT_FALSE(Queue().Take(token));
    EXPECT_EQ(Queue().Pending(self), 0u);
}

TEST(OwnerThreadQueue, AThreadThatNeverOpenedIsRefusedAndTheWorkDropped)
{
    DWORD other = 0;
    std::thread([&] { other = GetCurrentThreadId(); }).join();
    Tracked t;
    EXPECT_EQ(Queue().Put(other, t.Work()), 0u);
    EXPECT_FALSE(Queue().IsOpen(other));
    EXPECT_EQ(t.Runs(), 0);
    EXPECT_TRUE(t.Released());
}

TEST(OwnerThreadQueue, WorkLeftForAThreadThatEndsIsDroppedUnrunAndLaterWorkRefused)
{
    Tracked t;
    DWORD owner = 0;
    std::uint64_t token = 0;
    std::thread([&] {
        Queue().Open();
        owner = GetCurrentThreadId();
        // Posted, but the thread ends without retrieving its messages.
        token = Queue().Put(owner, t.Work());
    }).join();
    ASSERT_NE(token, 0u);
    EXPECT_EQ(Queue().Pending(owner), 0u);
    EXPECT_EQ(t.Runs(), 0);
    EXPECT_TRUE(t.Released());
    EXPECT_FALSE(Queue().IsOpen(owner));
    Tracked later;
    EXPECT_EQ(Queue().Put(owner, later.Work()), 0u);
    EXPECT_TRUE(later.Released());
}

TEST(OwnerThreadQueue, CancelledWorkIsDroppedUnrun)
{
    Queue().Open();
    Tracked t;
    const std::uint64_t token = Queue().Put(GetCurrentThreadId(), t.Work());
    ASSERT_NE(token, 0u);
    Queue().Cancel(token);
    // Checked before the Take below, so it is Cancel itself that must destroy the callable.
    EXPECT_TRUE(t.Released());
    EXPECT_FALSE(Queue().Take(token));
    EXPECT_EQ(t.Runs(), 0);
}

TEST(OwnerThreadQueue, QueuesAreSeparate)
{
    // A thread that takes one kind of hand-off is not open for another.
    static auto* const other = new vt::OwnerThreadQueue;
    Queue().Open();
    Tracked t;
    EXPECT_EQ(other->Put(GetCurrentThreadId(), t.Work()), 0u);
    EXPECT_TRUE(t.Released());
}

} // namespace
