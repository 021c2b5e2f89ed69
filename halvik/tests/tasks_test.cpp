/*
 * Checks the threading and memory helpers of qenlib: a condition, a read-write lock, a thread
 * class, a task manager and a block pool. The threading tests run real threads. The condition
 * tests fix the order with a flag set under the lock, while the lock and task tests rely on sleeps
 * that give the other thread time to get to its place. The pool tests follow the counts of
 * existing and available blocks through append, release and drain.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "qenlib/memory.h"
#include "qenlib/tasks.h"

using namespace std::chrono_literals;

TEST(HalvikCondition, NotifiedWaitersWakeAndLaterWaitersCannotStealTheWakeUp)
{
    std::mutex m;
    qenlib::Condition c;
    std::atomic<int> woken{0};
    std::atomic<bool> waiting{false};
    std::thread first([&] {
        std::unique_lock<std::mutex> lock(m);
        waiting = true; // the lock is given up only inside the wait
        if (c.wait(lock, 5000))
            ++woken;
    });
    while (!waiting)
        std::this_thread::yield();
    {
        // The main thread gets m only once the other thread has given it up inside wait, so the
        // notification finds a waiter.
        std::unique_lock<std::mutex> lock(m);
        c.notifyOne();
        // a waiter that comes after the notification must not take it
        EXPECT_FALSE(c.wait(lock, 50));
    }
    // Had the later wait taken the notification, it would have returned true and this thread would
    // have timed out after 5 s, leaving woken at 0.
    first.join();
    EXPECT_EQ(woken, 1);
}

TEST(HalvikCondition, TimedOutWaiterIsPassedOverByNotifyOne)
{
    std::mutex m;
    qenlib::Condition c;
    {
        std::unique_lock<std::mutex> lock(m);
        // Leaves behind a waiter that has given up. If it still counted, notifyOne below would be
        // spent on it and the thread would run into its 5 s limit.
        EXPECT_FALSE(c.wait(lock, 10));
    }
    std::atomic<bool> woke{false}, waiting{false};
    std::thread t([&] {
        std::unique_lock<std::mutex> lock(m);
        waiting = true; // the lock is given up only inside the wait
        woke = c.wait(lock, 5000);
    });
    while (!waiting)
        std::this_thread::yield();
    {
        std::unique_lock<std::mutex> lock(m);
        c.notifyOne();
    }
    t.join();
    EXPECT_TRUE(woke);
}

TEST(HalvikReadWriteLock, WriterWaitsForReadersAndNewReadersWaitForTheWriter)
{
    qenlib::ReadWriteLock rw;
    std::atomic<int> step{0};
    // Held by the main thread until readUnlock below, which keeps the writer out and step at 0.
    rw.readLock();
    std::thread writer([&] {
        qenlib::ReadWriteLockGuard g(rw, qenlib::ReadWriteLockGuard::Write);
        step = 1;
        std::this_thread::sleep_for(50ms);
        step = 2;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(step, 0); // the reader still holds it
    // Starts while the first reader holds the lock and the writer waits. Let in at once it would
    // see 0, and in the middle of the write 1; seeing 2 means that it got in after the writer.
    std::thread reader([&] {
        qenlib::ReadWriteLockGuard g(rw, qenlib::ReadWriteLockGuard::Read);
        EXPECT_EQ(step, 2); // came after the waiting writer
    });
    std::this_thread::sleep_for(50ms);
    rw.readUnlock();
    writer.join();
    reader.join();
}

namespace {
// run() calls join() on its own thread, where waiting for the end could never finish. join has to
// notice this and return true.
struct Worker : qenlib::Thread {
    std::atomic<bool> joinedSelf{false};
    void run() override { joinedSelf = join(); }
};
} // namespace

TEST(HalvikThread, StartWaitsUntilRunningAndJoinFromItselfReturns)
{
    Worker w;
    w.start("worker");
    EXPECT_TRUE(w.join());
    EXPECT_TRUE(w.joinedSelf);
    EXPECT_FALSE(w.running());
}

TEST(HalvikTaskManager, PeriodicTaskPickedLateIsDueAgainAtOnce)
{
    qenlib::TaskManager manager;
    std::vector<std::uint64_t> runs;
    std::mutex m;
    auto blocker = std::make_shared<qenlib::Task>();
    blocker->name = "block";
    blocker->period = 1;
    // Makes the blocker run once in spite of its period of 1, so the thread is held a single time.
    blocker->deleteAfterRun = true;
    blocker->function = [] { std::this_thread::sleep_for(350ms); };
    auto periodic = std::make_shared<qenlib::Task>();
    periodic->name = "tick";
    periodic->period = 100;
    periodic->function = [&] {
        std::lock_guard<std::mutex> lock(m);
        runs.push_back(manager.elapsedMs());
    };
    manager.schedule(blocker); // holds the manager's thread for 350 ms
    manager.schedule(periodic); // due at ~100 ms, picked at ~350
    std::this_thread::sleep_for(520ms);
    // Cancel comes before the lock: it waits for a running task, and that task needs m to finish,
    // so the other order could deadlock. It also ends the use of runs and m, which are destroyed
    // before manager.
    manager.cancel(periodic);
    std::lock_guard<std::mutex> lock(m);
    ASSERT_GE(runs.size(), 2u);
    // late by more than a period: the next run follows at once (due 300), not at pick + 100
    EXPECT_LT(runs[1] - runs[0], 60u);
    // The runs fall near 350, 350, 400 and 500 ms, four by the end at about 520. Making up each
    // missed run would give five, with those due at 100, 200 and 300 all near 350.
    EXPECT_LE(runs.size(), 4u); // no burst of catch-up runs
}

TEST(HalvikTaskManager, CancelWaitsForARunningTaskAndExceptionsAreSwallowed)
{
    qenlib::TaskManager manager;
    std::atomic<int> done{0};
    auto throwing = std::make_shared<qenlib::Task>();
    throwing->period = 0;
    // Counts first and throws afterwards. slow still runs after it, so the exception did not end
    // the manager's thread, and a total of 2 means that a period of 0 gave one run.
    throwing->function = [&] {
        ++done;
        throw std::runtime_error("x");
    };
    auto slow = std::make_shared<qenlib::Task>();
    slow->function = [&] {
        std::this_thread::sleep_for(100ms);
        ++done;
    };
    manager.schedule(throwing);
    manager.schedule(slow);
    std::this_thread::sleep_for(30ms);
    manager.cancel(slow); // running now: returns when it finished
    // At 30 ms slow is still asleep, so a cancel that returned at once would leave done at 1.
    EXPECT_EQ(done, 2);
}

TEST(HalvikMemoryBlockPool, ChainsAppendReleaseAndTrim)
{
    qenlib::MemoryBlockPool pool;
    qenlib::MemoryBlockChain chain;
    std::vector<std::uint8_t> bytes(9000);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7);
    ASSERT_TRUE(pool.append(chain, bytes.data(), 3000));
    ASSERT_TRUE(pool.append(chain, bytes.data() + 3000, 6000));
    EXPECT_EQ(chain.length, 9000u);
    EXPECT_EQ(qenlib::ChainBytes(chain), bytes);
    EXPECT_EQ(pool.existing(), 3u);
    // a single append beyond 2 MiB, and one past the chain's bound, leave the chain as it was
    std::vector<std::uint8_t> big(qenlib::MemoryBlockPool::kMaxAppend + 1);
    EXPECT_FALSE(pool.append(chain, big.data(), static_cast<std::uint32_t>(big.size())));
    EXPECT_FALSE(pool.append(chain, bytes.data(), 1001, 10000));
    // The bound is inclusive: 9000 + 1001 passes 10000 by one and was refused, 9000 + 1000 meets
    // it and is accepted.
    EXPECT_TRUE(pool.append(chain, bytes.data(), 1000, 10000));
    EXPECT_EQ(chain.length, 10000u);
    pool.releaseChain(chain);
    EXPECT_EQ(chain.first, nullptr);
    EXPECT_EQ(pool.available(), 3u);
    qenlib::MemoryBlock* b = pool.getBlock();
    EXPECT_EQ(pool.available(), 2u);
    EXPECT_EQ(b->used, 0u);
    // The block was in use before and comes back cleared; in the chain's first block this byte was
    // 5 * 7 = 35.
    EXPECT_EQ(b->data[5], 0);
    // A chain of one block, with b as both first and last, gives the block back, so drain finds
    // all three among the kept ones.
    qenlib::MemoryBlockChain one{b, b, 0};
    pool.releaseChain(one);
    pool.drain();
    EXPECT_EQ(pool.available(), 0u);
    EXPECT_EQ(pool.existing(), 0u);
}

TEST(HalvikMemoryBlockPool, ReleasingBeyondTheKeptCountFreesTheSurplus)
{
    qenlib::MemoryBlockPool pool;
    qenlib::MemoryBlockChain chain;
    std::vector<std::uint8_t> bytes(qenlib::MemoryBlock::kSize * 10005);
    // One append is limited to kMaxAppend, so the bytes go in by pieces of 2,000,000 with the
    // remainder last. Exactly 10005 blocks afterwards means that no block was left partly filled
    // between two pieces.
    for (std::size_t at = 0; at < bytes.size(); at += 2000000)
        ASSERT_TRUE(pool.append(chain, bytes.data() + at,
                                static_cast<std::uint32_t>(std::min<std::size_t>(2000000, bytes.size() - at))));
    EXPECT_EQ(pool.existing(), 10005u);
    pool.releaseChain(chain);
    EXPECT_EQ(pool.available(), qenlib::MemoryBlockPool::kMaxKept);
    EXPECT_EQ(pool.existing(), qenlib::MemoryBlockPool::kMaxKept);
}
