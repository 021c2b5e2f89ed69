// The device queue and its worker: of the jobs waiting for one recording device one runs at a
// time, other devices start at once, only waiting entries start, and neither a start that was
// never delivered nor the worker's end hangs.
#include <gtest/gtest.h>

#include <thread>

#include "export/devicequeue.h"
#include "export/jobwriter.h"
#include "testsupport/files.h"
#include "testsupport/guidriver.h"
#include "testsupport/pump.h"

#include "recorderfakes.h"

using namespace rectest;
using namespace Qt::StringLiterals;
using vt::testing::PumpFor;
using vt::testing::PumpUntil;
using vt::testing::Q;

namespace {

// The worker member starts when the fixture is constructed, so it already runs while SetUp fills
// env. The jobs list holds one reference per job until TearDown, and a test that wants the queue
// to itself resets worker first.
class Queue : public ::testing::Test {
protected:
    void SetUp() override
    {
        guitest::EnsureApplication();
        root = vt::testing::FreshFolder();
        env.kinds[u"rec-a"_s] = 3; // recorders that write their own archives
        env.kinds[u"rec-b"_s] = 3;
        env.kinds[u"nvr"_s] = 5;
    }
    void TearDown() override
    {
        // Detach before Release, since log is destroyed with the fixture and a job must not report
        // to it later. A test may already have reset the worker; resetting an empty pointer does
        // nothing.
        for (IJobWriter* w : jobs) {
            w->DetachObserver(&log);
            w->Release();
        }
        worker.reset();
        PumpFor(std::chrono::milliseconds(20));
    }
    IJobWriter* Export(const std::vector<CameraPair>& cameras)
    {
        IJobWriter* w = CreateMediaFileWriter();
        w->SetExportCameras(cameras);
        // The size is read before push_back, so the first job writes to job0 and the second to
        // job1.
        w->SetPath(Q(root) + u"/job"_s + QString::number(jobs.size()));
        w->SetTimes(46000.0, 46000.1);
        w->SetFormat(EXPORT_FORMAT_NATIVE);
        w->AttachObserver(&log);
        jobs.push_back(w);
        return w;
    }
    // A null writer counts as not started, so a lambda can poll for one without a check of its
    // own.
    static bool Started(const FakeTrackWriter* t) { return t && t->starts > 0; }

    FakeEnvironment env;
    JobLog log;
    std::filesystem::path root;
    std::vector<IJobWriter*> jobs;
    std::unique_ptr<IExportWorker> worker = StartExportWorker();
};

TEST_F(Queue, ASecondJobForTheSameRecorderWaitsUntilTheFirstHasEnded)
{
    Export({Pair(Live(u"rec-a"_s))})->Start();
    Export({Pair(Live(u"rec-a"_s, 2))})->Start();
    ASSERT_EQ(env.writers.size(), 2u);
    FakeTrackWriter* first = env.writers[0];
    FakeTrackWriter* second = env.writers[1];
    ASSERT_TRUE(PumpUntil([&] { return Started(first); }));
    // Pumping, not sleeping, so that a start wrongly posted for the second job would be delivered
    // and counted within these 300 ms.
    PumpFor(std::chrono::milliseconds(300));
    EXPECT_EQ(second->starts, 0);
    first->Stopped(6);
    EXPECT_TRUE(PumpUntil([&] { return Started(second); }));
    EXPECT_EQ(first->starts, 1) << "an ended entry never starts again";
}

TEST_F(Queue, JobsOfOtherRecordersStartAtOnce)
{
    Export({Pair(Live(u"rec-a"_s))})->Start();
    Export({Pair(Live(u"rec-b"_s))})->Start();
    ASSERT_EQ(env.writers.size(), 2u);
    FakeTrackWriter* a = env.writers[0];
    FakeTrackWriter* b = env.writers[1];
    EXPECT_TRUE(PumpUntil([&] { return Started(a) && Started(b); }));
}

TEST_F(Queue, AJobOnTwoRecordersHoldsOneEntryAndStartsItsSecondCameraAtOnce)
{
    Export({Pair(Live(u"rec-a"_s)), Pair(Live(u"rec-b"_s))})->Start();
    ASSERT_EQ(env.writers.size(), 2u);
    // Nothing was pumped since Start, so this start happened inside the call itself, without the
    // worker.
    EXPECT_EQ(env.writers[1]->starts, 1) << "the job already holds an entry";
    EXPECT_EQ(env.writers[0]->starts, 0) << "the first camera waits for the worker";
    FakeTrackWriter* a = env.writers[0];
    EXPECT_TRUE(PumpUntil([&] { return Started(a); }));
}

TEST_F(Queue, TwoCamerasOfOneRecorderAreWrittenOneAfterTheOther)
{
    IJobWriter* w = Export({Pair(Live(u"rec-a"_s, 1)), Pair(Live(u"rec-a"_s, 2))});
    w->Start();
    ASSERT_EQ(env.writers.size(), 1u) << "the second camera waits for the first";
    FakeTrackWriter* first = env.writers[0];
    ASSERT_TRUE(PumpUntil([&] { return Started(first); }));
    first->Stopped(6);
    // The second writer is made and started inside Stopped, with no pumping in between: the job
    // goes on to its next camera by itself.
    ASSERT_EQ(env.writers.size(), 2u);
    EXPECT_EQ(env.writers[1]->starts, 1);
    // The first camera's end adds no 3; that status appears only once the second has ended as
    // well.
    EXPECT_EQ(log.statuses, (std::vector<int>{1, 1}));
    env.writers[1]->Stopped(6);
    EXPECT_EQ(log.statuses, (std::vector<int>{1, 1, 3}));
}

TEST_F(Queue, OnlyAWaitingEntryIsTakenAndARunningOneKeepsItsDeviceBusy)
{
    worker.reset(); // the test takes the entries itself
    auto* running = new ExportStartGate(nullptr);
    auto* waiting = new ExportStartGate(nullptr);
    ASSERT_TRUE(DeviceExportQueue::Enqueue(u"rec-q"_s, running, 1));
    ASSERT_TRUE(DeviceExportQueue::Enqueue(u"rec-q"_s, waiting, 1));
    EXPECT_FALSE(DeviceExportQueue::Enqueue(u"rec-q"_s, waiting, 2)) << "one entry per job";
    DeviceExportQueue::Mark(running, DeviceExportQueue::kRunning);
    // One entry waits, but the same device has a running one, so there is nothing to take.
    EXPECT_FALSE(DeviceExportQueue::TakeNext());
    DeviceExportQueue::Mark(running, DeviceExportQueue::kEnded);
    std::optional<DeviceExportQueue::Next> next = DeviceExportQueue::TakeNext();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->gate, waiting) << "the ended entry, not yet removed, is passed over";
    // The gate from TakeNext comes with a reference of its own, separate from those given back at
    // the end of the test.
    next->gate->Release();
    DeviceExportQueue::Remove(running);
    DeviceExportQueue::Remove(waiting);
    EXPECT_FALSE(DeviceExportQueue::StateOf(waiting));
    running->Release();
    waiting->Release();
}

TEST_F(Queue, AStartThatCannotBeDeliveredHoldsUpNoOtherDevice)
{
    // A job whose thread is gone: its start request cannot be posted anywhere.
    IJobWriter* orphan = nullptr;
    // join returns only when the thread has ended, so the job is already orphaned before the other
    // recorder's job is queued.
    std::thread([&] {
        orphan = CreateMediaFileWriter();
        orphan->SetExportCameras({Pair(Live(u"rec-a"_s))});
        orphan->SetPath(Q(root) + u"/orphan"_s);
        orphan->Start();
    }).join();
    ASSERT_TRUE(orphan);
    Export({Pair(Live(u"rec-b"_s))})->Start();
    FakeTrackWriter* b = env.WriterOf(u"rec-b"_s);
    EXPECT_TRUE(PumpUntil([&] { return Started(b); }));
    EXPECT_EQ(env.WriterOf(u"rec-a"_s)->starts, 0);
    orphan->Release();
}

TEST_F(Queue, TheWorkerEndsWhileTheStartItWaitsForIsStillUnhandled)
{
    Export({Pair(Live(u"rec-a"_s))})->Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the request is posted, not pumped
    // The worker has to come back from its wait here although this thread has handled no event
    // since the request was posted.
    worker.reset();
    EXPECT_EQ(env.writers[0]->starts, 0);
}

} // namespace
