/*
 * Tests threads made through CreateThread and through the vt::Thread class, along with thread ids
 * and names. Events hold a thread at a known point, so that its state can be checked before it is
 * let go, and waits on the thread's handle show when it has ended. The vt::Thread tests use bodies
 * that heed a stop request as well as one that ignores it, to cover stopping, bounded waiting,
 * restarting and destruction.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/hresult.h"
#include "platform/thread/handle.h"
#include "platform/thread/sync.h"
#include "platform/thread/thread.h"

namespace {

// Bounds the waits that should succeed, so a missing signal fails a check instead of blocking for
// good.
constexpr DWORD kLongWait = 10000;

// Shared between a test and its thread. The destructor closes the event, so the test must see the
// thread end before the gate goes out of scope.
struct Gate {
    HANDLE go = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    DWORD seenId = 0;
    DWORD code = 0;
    ~Gate() { CloseHandle(go); }
};

DWORD GatedRoutine(LPVOID p)
{
    auto* gate = static_cast<Gate*>(p);
    // Stored before the wait; the test reads it only after the thread's handle is signalled.
    gate->seenId = GetCurrentThreadId();
    WaitForSingleObject(gate->go, kLongWait);
    return gate->code;
}

TEST(CreateThread, ExitCodeIsStillActiveUntilTheRoutineReturns)
{
    Gate gate;
    gate.code = 42;
    DWORD id = 0;
    HANDLE h = CreateThread(nullptr, 0, &GatedRoutine, &gate, 0, &id);
    ASSERT_NE(h, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(GetThreadId(h), id);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(h, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    // The routine is still held at the gate, so even a real wait must time out.
    EXPECT_EQ(WaitForSingleObject(h, 20), WAIT_TIMEOUT);

    SetEvent(gate.go);
    ASSERT_EQ(WaitForSingleObject(h, kLongWait), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeThread(h, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(gate.seenId, id); // the id given to the creator is the thread's own
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0); // stays signalled
    CloseHandle(h);
}

struct TeardownProbe {
    std::atomic<bool>* done = nullptr;
    // Runs at thread exit for a thread_local probe, and does nothing if the thread never set the
    // pointer.
    ~TeardownProbe()
    {
        if (done)
            done->store(true);
    }
};

TEST(CreateThread, HandleIsSignalledAfterTheThreadsLocalStateIsGone)
{
    static std::atomic<bool> tornDown{false};
    // Reset here because a static keeps its value when the test is repeated in one process.
    tornDown = false;
    HANDLE h = CreateThread(
        nullptr, 0,
        [](LPVOID) -> DWORD {
            // Constructed after the thread's own exit signal, and thread-locals are destroyed in
            // reverse order. So the probe sets the flag first and the handle is signalled
            // afterwards, which is what the check after the wait depends on.
            thread_local TeardownProbe probe;
            probe.done = &tornDown;
            return 0;
        },
        nullptr, 0, nullptr);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(WaitForSingleObject(h, kLongWait), WAIT_OBJECT_0);
    EXPECT_TRUE(tornDown.load());
    CloseHandle(h);
}

TEST(CreateThread, AnEscapingExceptionEndsOnlyThatThread)
{
    // An exception that left the thread's start function would call std::terminate and take the
    // whole test process down.
    HANDLE h = CreateThread(
        nullptr, 0, [](LPVOID) -> DWORD { throw std::runtime_error("boom"); }, nullptr, 0, nullptr);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(WaitForSingleObject(h, kLongWait), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(h, &code));
    EXPECT_EQ(code, VT_EXIT_CODE_UNHANDLED_EXCEPTION);
    CloseHandle(h);
}

TEST(CreateThread, RefusesWhatItCannotDo)
{
    struct Case {
        const char* what;
        LPTHREAD_START_ROUTINE routine;
        DWORD flags;
        DWORD error;
    };
    const Case cases[] = {
        {"no routine", nullptr, 0, ERROR_INVALID_PARAMETER},
        {"suspended start", &GatedRoutine, 0x4, ERROR_NOT_SUPPORTED},
    };
    for (const Case& c : cases) {
        // Cleared so that an error left by an earlier call cannot satisfy the check.
        SetLastError(0);
        EXPECT_EQ(CreateThread(nullptr, 0, c.routine, nullptr, c.flags, nullptr), nullptr) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    // A live handle of another kind: the thread calls must refuse it just as they refuse a bad
    // one.
    HANDLE e = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    DWORD code = 0;
    EXPECT_FALSE(GetExitCodeThread(e, &code));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(GetThreadId(e), 0u);
    CloseHandle(e);
}

TEST(GetCurrentThreadId, IsStableWithinAThreadAndDistinctAcrossThreads)
{
    const DWORD mine = GetCurrentThreadId();
    EXPECT_NE(mine, 0u);
    EXPECT_EQ(GetCurrentThreadId(), mine);
    std::mutex m;
    std::set<DWORD> ids{mine};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            const DWORD id = GetCurrentThreadId();
            // Only the shared set needs the lock; the id is fetched before it, so the threads may
            // allocate theirs at the same time.
            std::lock_guard<std::mutex> lock(m);
            ids.insert(id);
        });
    for (auto& t : threads)
        t.join();
    // Eight threads and the test's own make nine; two equal ids would collapse into one entry.
    EXPECT_EQ(ids.size(), 9u);
    EXPECT_EQ(ids.count(0), 0u);
}

TEST(ThreadName, IsCutToWhatLinuxKeepsWithoutSplittingCharacters)
{
    struct Case {
        std::string given, kept;
    };
    // The second name has 23 bytes and keeps 15. The third has 14 letters and a three-byte
    // character, 17 bytes in all; a cut at 15 would fall inside that character, so only the 14
    // letters stay.
    const Case cases[] = {
        {"HttpLoader-19", "HttpLoader-19"},
        {"a-very-long-thread-name", "a-very-long-thr"},
        {"abcdefghijklmn\xE2\x82\xAC", "abcdefghijklmn"}, // the euro sign would not fit whole
    };
    for (const Case& c : cases) {
        std::string read;
        // A thread per case, so the test runner's own thread keeps its name.
        std::thread([&] {
            vt::SetCurrentThreadName(c.given);
            char buffer[32] = {};
            pthread_getname_np(pthread_self(), buffer, sizeof buffer);
            read = buffer;
        }).join();
        EXPECT_EQ(read, c.kept);
    }
}

TEST(Thread, StopRequestEndsACooperativeBody)
{
    std::atomic<bool> sawStop{false};
    vt::Thread t(
        [&](std::stop_token stop) {
            std::mutex m;
            std::condition_variable_any cv;
            std::unique_lock<std::mutex> lock(m);
            // The predicate is never true, so only the stop request can end this wait.
            cv.wait(lock, stop, [] { return false; });
            sawStop = stop.stop_requested();
        },
        "cooperative");
    ASSERT_TRUE(t.joinable());
    EXPECT_NE(t.id(), 0u);
    EXPECT_FALSE(t.stopRequested());
    t.requestStop();
    EXPECT_TRUE(t.stopRequested());
    // Waiting does not join: the thread stays joinable until join() below.
    EXPECT_TRUE(t.waitFor(kLongWait));
    t.join();
    EXPECT_FALSE(t.joinable());
    EXPECT_TRUE(sawStop);
}

TEST(Thread, BoundedWaitReportsABodyThatDoesNotEnd)
{
    HANDLE release = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    vt::Thread t;
    ASSERT_TRUE(t.start([&](std::stop_token) { WaitForSingleObject(release, kLongWait); }));
    t.requestStop();
    EXPECT_FALSE(t.waitFor(30)); // the body ignores the request while blocked
    // Refused because the first run has not signalled its end; the blocked run is left as it is.
    EXPECT_FALSE(t.start([](std::stop_token) {})); // still running
    SetEvent(release);
    EXPECT_TRUE(t.waitFor(kLongWait));

    // An ended run can be followed by a new one.
    std::atomic<int> runs{0};
    // start() joins the ended run itself, so no join() is needed in between. The new run also gets
    // its own stop state, free of the earlier request.
    ASSERT_TRUE(t.start([&](std::stop_token) { ++runs; }));
    EXPECT_TRUE(t.waitFor(kLongWait));
    EXPECT_EQ(runs.load(), 1);
    CloseHandle(release);
}

TEST(Thread, DestructorStopsAndJoins)
{
    std::atomic<bool> ended{false};
    {
        // The closing brace does the work under test: the destructor requests the stop, without
        // which the join would never return, and then joins, without which the flag could be read
        // too early.
        vt::Thread t(
            [&](std::stop_token stop) {
                std::mutex m;
                std::condition_variable_any cv;
                std::unique_lock<std::mutex> lock(m);
                cv.wait(lock, stop, [] { return false; });
                ended = true;
            },
            {});
    }
    EXPECT_TRUE(ended.load());
}

} // namespace
