/*
 * Checks the threading helpers: starting, stopping and timing out a CRL_Thread, nested scoped
 * locks, reference counting and GUID texts. The two worker classes differ in whether Run heeds the
 * stop request, which gives Stop one case that succeeds and one that times out. Their atomics tell
 * the test when Run has really begun.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "common/threading.h"
#include "platform/thread/thread.h"
#include "platform/win32/message.h"
#include "testsupport/pump.h"

namespace {

class CCooperative : public CRL_Thread {
public:
    // Stopping belongs in the most derived destructor: Run uses loops, which would be gone by the
    // time a base destructor ran.
    ~CCooperative() override { Stop(); }
    std::atomic<int> loops{0};

protected:
    void Run() override
    {
        while (!IsStopRequested()) {
            loops.fetch_add(1);
            Sleep(1);
        }
    }
};

// Ignores the stop request until released.
class CStubborn : public CRL_Thread {
public:
    ~CStubborn() override
    {
        // Must come before Stop, since Run looks only at this flag and Stop would otherwise wait
        // in vain.
        release = true;
        Stop();
    }
    std::atomic<bool> release{false};
    std::atomic<bool> started{false};

protected:
    void Run() override
    {
        started = true;
        while (!release)
            Sleep(1);
    }
};

TEST(ThreadTest, StopEndsACooperativeWorker)
{
    CCooperative worker;
    // Stop returns false when there is no thread to end, as it does for a time-out further down.
    EXPECT_FALSE(worker.Stop()) << "nothing started";
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(vt::testing::PumpUntil([&] { return worker.loops.load() > 0; }));
    EXPECT_TRUE(worker.IsRunning());
    EXPECT_TRUE(worker.Stop());
    EXPECT_FALSE(worker.HasThread());
    EXPECT_FALSE(worker.IsRunning());
    // The request is cleared by the stop; if it stayed set, the loop of the next run would end at
    // once.
    EXPECT_FALSE(worker.IsStopRequested());
    // It can run again after a stop.
    const int before = worker.loops.load();
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(vt::testing::PumpUntil([&] { return worker.loops.load() > before; }));
}

TEST(ThreadTest, AWorkerThatMissesItsTimeOutIsReportedAndLeftRunning)
{
    CStubborn worker;
    // A short time-out, so Stop soon gives up on a worker that does not listen.
    ASSERT_TRUE(worker.Start(20));
    ASSERT_TRUE(vt::testing::PumpUntil([&] { return worker.started.load(); }));
    EXPECT_FALSE(worker.Stop());
    EXPECT_TRUE(worker.HasThread());
    EXPECT_TRUE(worker.IsRunning());
    // The request stays set after the failed stop, and the thread is still owned, so Stop can be
    // called again.
    EXPECT_TRUE(worker.IsStopRequested());
    worker.release = true;
    // A later stop waits again and ends it.
    ASSERT_TRUE(vt::testing::PumpUntil([&] { return !worker.IsRunning(); }));
    EXPECT_TRUE(worker.Stop());
    EXPECT_FALSE(worker.HasThread());
}

TEST(LockTest, ScopedLockLeavesOnUnlockAndOnlyOnce)
{
    CRL_CriticalSection cs;
    std::atomic<bool> entered{false};
    {
        CScopedLock outer(cs);
        CScopedLock inner(cs); // re-entrant
        inner.Unlock();
        // The second call must do nothing. If it left the section again, it would use up the level
        // held by outer.
        inner.Unlock();
        outer.Unlock();
        // Another thread has to try, because this one could enter again even while it still held a
        // level.
        std::thread other([&] {
            cs.Enter();
            entered = true;
            cs.Leave();
        });
        other.join(); // would block for ever if a level were still held
    }
    EXPECT_TRUE(entered.load());
}

TEST(RefCountTest, TheLastReleaseDeletes)
{
    // A new object starts with one reference, so the counts run 1, 2, 1, 0 and the object deletes
    // itself at 0.
    struct Counted : CRL_RefCounted {
        explicit Counted(bool* d) : destroyed(d) {}
        ~Counted() override { *destroyed = true; }
        bool* destroyed;
    };
    bool destroyed = false;
    auto* p = new Counted(&destroyed);
    EXPECT_EQ(p->AddRef(), 2);
    EXPECT_EQ(p->Release(), 1);
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(p->Release(), 0);
    EXPECT_TRUE(destroyed);
}

TEST(GuidStringTest, UpperCaseBracedAndUnique)
{
    const std::regex shape("\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string text = CreateGuidString().toStdString();
        ASSERT_TRUE(std::regex_match(text, shape)) << text;
        // A repeated text would not be added, leaving the set smaller than the number of rounds.
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

} // namespace
