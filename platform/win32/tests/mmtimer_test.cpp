// One-shot and periodic timer-thread callbacks and their cancellation.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/base/hresult.h"
#include "platform/thread/handle.h"
#include "platform/thread/sync.h"
#include "platform/win32/mmtimer.h"

namespace {

// Drives real timers on the timer thread and observes them through a Probe, whose address travels
// as the user argument. The shared callback signals that it was entered, waits until released,
// counts the run, optionally kills its own timer and finally signals that the target count was
// reached. Tests block on those events rather than sleeping. To show that something did not run
// again, they wait for a later timer on the same thread. The last two tests use a TimerService of
// their own, with lambdas as callbacks.
constexpr DWORD kLongWait = 10000;

// The callback writes these fields on the timer thread while the test reads them, hence the
// atomics. The events are manual-reset and stay signalled once set. `release` starts signalled, so
// callbacks run straight through unless a test resets it.
struct Probe {
    std::atomic<int> runs{0};
    std::atomic<int> target{1}; // runs after which `reached` is set
    // 0xFFFF is neither TIMERR_NOERROR nor MMSYSERR_INVALPARAM, so a kill that never happened
    // cannot pass for a result.
    std::atomic<MMRESULT> selfKill{0xFFFF};
    std::atomic<bool> killSelf{false};
    HANDLE reached = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE entered = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEvent(nullptr, TRUE, TRUE, nullptr);
    std::atomic<bool> finished{false};
    ~Probe()
    {
        CloseHandle(reached);
        CloseHandle(entered);
        CloseHandle(release);
    }
};

void CALLBACK_ProbeRun(UINT id, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR)
{
    auto* p = reinterpret_cast<Probe*>(user);
    // Cleared on entry because a periodic timer runs this again with the same Probe.
    p->finished = false;
    SetEvent(p->entered);
    WaitForSingleObject(p->release, kLongWait);
    const int n = ++p->runs;
    // Runs on the timer thread inside the timer's own callback, so a kill that waited for the
    // callback to end would wait for itself.
    if (p->killSelf)
        p->selfKill = timeKillEvent(id);
    p->finished = true;
    // Comes last, so a test woken by `reached` finds the count and the self-kill result already
    // stored. It compares for equality, so only the run that hits the target signals.
    if (n == p->target)
        SetEvent(p->reached);
}

// Waits for a one-shot timer scheduled after everything else: the timer thread runs callbacks
// in due order, so once it ran, nothing due earlier is still pending.
void WaitForALaterTimer(UINT ms)
{
    Probe later;
    ASSERT_NE(timeSetEvent(ms, 1000, &CALLBACK_ProbeRun, reinterpret_cast<DWORD_PTR>(&later), TIME_ONESHOT), 0u);
    ASSERT_EQ(WaitForSingleObject(later.reached, kLongWait), WAIT_OBJECT_0);
}

TEST(MultimediaTimer, OneShotRunsOnce)
{
    Probe p;
    const UINT id = timeSetEvent(5, 1000, &CALLBACK_ProbeRun, reinterpret_cast<DWORD_PTR>(&p), TIME_ONESHOT);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(WaitForSingleObject(p.reached, kLongWait), WAIT_OBJECT_0);
    // 100 ms is far beyond the 5 ms delay, so a wrongly repeated run would have been counted by
    // then.
    WaitForALaterTimer(100);
    EXPECT_EQ(p.runs.load(), 1);
    EXPECT_EQ(timeKillEvent(id), MMSYSERR_INVALPARAM); // it is over
}

TEST(MultimediaTimer, PeriodicRunsUntilKilled)
{
    Probe p;
    // `reached` is set at the third run, but the timer goes on until the kill, so the count may
    // already be above 3.
    p.target = 3;
    const UINT id = timeSetEvent(5, 0, &CALLBACK_ProbeRun, reinterpret_cast<DWORD_PTR>(&p), TIME_PERIODIC);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(WaitForSingleObject(p.reached, kLongWait), WAIT_OBJECT_0);
    EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);
    // Stable when read here: the kill has waited for a run in progress and no further run starts.
    const int afterKill = p.runs.load();
    EXPECT_GE(afterKill, 3);
    // At a 5 ms period about twenty more runs would fall due in this time if the timer were still
    // alive.
    WaitForALaterTimer(100);
    EXPECT_EQ(p.runs.load(), afterKill);
}

TEST(MultimediaTimer, ACallbackKillingItsOwnTimerReturnsAtOnce)
{
    // A one-shot timer counts as running while its callback executes, so killing it from inside
    // succeeds just as for a periodic one.
    for (UINT kind : {TIME_ONESHOT, TIME_PERIODIC}) {
        Probe p;
        p.killSelf = true;
        const UINT id =
            timeSetEvent(5, 1000, &CALLBACK_ProbeRun, reinterpret_cast<DWORD_PTR>(&p), kind | TIME_KILL_SYNCHRONOUS);
        ASSERT_NE(id, 0u);
        ASSERT_EQ(WaitForSingleObject(p.reached, kLongWait), WAIT_OBJECT_0) << kind; // no deadlock
        EXPECT_EQ(p.selfKill.load(), TIMERR_NOERROR) << kind;
        WaitForALaterTimer(100);
        EXPECT_EQ(p.runs.load(), 1) << kind;
    }
}

TEST(MultimediaTimer, KillingFromAnotherThreadWaitsForTheRunningCallback)
{
    Probe p;
    // Reset before the timer is scheduled; otherwise the first run could pass the wait before the
    // test got to block it.
    ResetEvent(p.release);
    const UINT id = timeSetEvent(5, 1000, &CALLBACK_ProbeRun, reinterpret_cast<DWORD_PTR>(&p), TIME_PERIODIC);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(WaitForSingleObject(p.entered, kLongWait), WAIT_OBJECT_0); // the callback is blocked inside
    HANDLE killed = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> finishedWhenKillReturned{false};
    std::atomic<MMRESULT> result{0xFFFF};
    std::thread killer([&] {
        result = timeKillEvent(id);
        // Read right after the kill returns and before anything else is signalled, so it records
        // whether the callback was over at that moment.
        finishedWhenKillReturned = p.finished.load();
        SetEvent(killed);
    });
    EXPECT_EQ(WaitForSingleObject(killed, 50), WAIT_TIMEOUT); // still waiting for the callback
    SetEvent(p.release);
    killer.join();
    EXPECT_EQ(result.load(), TIMERR_NOERROR);
    EXPECT_TRUE(finishedWhenKillReturned.load());
    // The timer is periodic, yet the kill arrived during the first run, so no second one followed.
    EXPECT_EQ(p.runs.load(), 1);
    CloseHandle(killed);
}

TEST(MultimediaTimer, AnEventCanBeTheCallback)
{
    // Auto-reset: a successful wait clears the event, so the second wait below needs a second
    // expiry.
    HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    const UINT id =
        timeSetEvent(5, 1000, reinterpret_cast<LPTIMECALLBACK>(event), 0, TIME_PERIODIC | TIME_CALLBACK_EVENT_SET);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(WaitForSingleObject(event, kLongWait), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, kLongWait), WAIT_OBJECT_0); // again: periodic
    // Killed before the handle is closed, so that no expiry can set a closed event.
    EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);
    CloseHandle(event);
}

TEST(MultimediaTimer, BadRequestsAreRefused)
{
    Probe p;
    const auto user = reinterpret_cast<DWORD_PTR>(&p);
    // 0 and 1000001 lie just outside the accepted 1 to 1000000 ms.
    EXPECT_EQ(timeSetEvent(0, 0, &CALLBACK_ProbeRun, user, TIME_ONESHOT), 0u);
    EXPECT_EQ(timeSetEvent(1000001, 0, &CALLBACK_ProbeRun, user, TIME_ONESHOT), 0u);
    EXPECT_EQ(timeSetEvent(10, 0, nullptr, user, TIME_ONESHOT), 0u);
    EXPECT_EQ(timeSetEvent(10, 0, &CALLBACK_ProbeRun, user, TIME_CALLBACK_EVENT_PULSE), 0u);
    EXPECT_EQ(timeKillEvent(0), MMSYSERR_INVALPARAM);
    EXPECT_EQ(timeKillEvent(0xFFFFFF), MMSYSERR_INVALPARAM);
}

TEST(TimerService, DestroyingTheServiceCancelsWhatIsPending)
{
    // `runs` and `first` are captured by reference and therefore declared outside the inner block,
    // so that they outlive the service.
    std::atomic<int> runs{0};
    HANDLE first = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    {
        vt::TimerService service;
        EXPECT_EQ(service.schedule(std::chrono::milliseconds(0), std::chrono::milliseconds(0), {}), 0u);
        ASSERT_NE(service.schedule(std::chrono::milliseconds(1), std::chrono::milliseconds(0),
                                   [&](UINT) {
                                       ++runs;
                                       SetEvent(first);
                                   }),
                  0u);
        // Still pending when the block ends. The destructor must drop it rather than wait the
        // hour, and the count stays at 1.
        ASSERT_NE(service.schedule(std::chrono::hours(1), std::chrono::milliseconds(0), [&](UINT) { ++runs; }), 0u);
        ASSERT_EQ(WaitForSingleObject(first, kLongWait), WAIT_OBJECT_0);
    }
    EXPECT_EQ(runs.load(), 1);
    CloseHandle(first);
}

TEST(TimerService, CallbacksGetTheirIdAndRunInDueOrder)
{
    vt::TimerService service;
    std::mutex m;
    std::vector<std::pair<int, UINT>> seen;
    HANDLE done = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    std::vector<UINT> ids;
    // Scheduled out of order, with delays of 60, 20 and 40 ms. ids follows the order of
    // scheduling, so the runs are expected as 1 with ids[1], 2 with ids[2] and 3 with ids[0].
    for (int i : {3, 1, 2}) {
        ids.push_back(
            service.schedule(std::chrono::milliseconds(20 * i), std::chrono::milliseconds(0), [&, i](UINT id) {
                std::lock_guard<std::mutex> lock(m);
                seen.emplace_back(i, id);
                if (seen.size() == 3)
                    SetEvent(done);
            }));
    }
    ASSERT_EQ(WaitForSingleObject(done, kLongWait), WAIT_OBJECT_0);
    const std::vector<std::pair<int, UINT>> expected{{1, ids[1]}, {2, ids[2]}, {3, ids[0]}};
    EXPECT_EQ(seen, expected);
    CloseHandle(done);
}

} // namespace
