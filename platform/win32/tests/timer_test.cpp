// Window and thread timers delivered through a self-pumped queue.
#include <gtest/gtest.h>

#include <thread>

#include "platform/win32/tests/helpers.h"

namespace {

using vttest::Recorder;

// Checks timers tied to a window or to a thread through the WM_TIMER messages that the thread
// takes from its own queue. The timer procedures append to this shared list, which shows what a
// dispatched tick really called; tests that compare it empty it first. That a timer stays silent
// cannot be waited for directly, so such tests start a slower sentinel timer, pump with PumpUntil
// until it ticks, and inspect everything retrieved on the way.
std::vector<UINT_PTR> g_ticks; // timer procedures run on the pumping thread only

void CountingProc(HWND, UINT message, UINT_PTR id, DWORD)
{
    if (message == WM_TIMER)
        g_ticks.push_back(id);
}

void NeverCalled(HWND, UINT, UINT_PTR id, DWORD)
{
    // The large offset keeps a wrong call apart from a CountingProc entry: id 5 would show up as
    // 1000005.
    g_ticks.push_back(1000000 + id);
}

// Pumps until the timer `until` ticks once; returns every WM_TIMER retrieved on the way.
std::vector<MSG> PumpUntil(UINT_PTR until)
{
    std::vector<MSG> timers;
    MSG msg;
    // Blocks while nothing is due, so the timer being waited for must already be running.
    while (GetMessage(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == WM_TIMER)
            timers.push_back(msg);
        // Dispatched before the check below, so the last tick has reached its procedure when the
        // function returns.
        DispatchMessage(&msg);
        if (msg.message == WM_TIMER && msg.wParam == until)
            break;
    }
    return timers;
}

TEST(ThreadTimer, TicksReachItsProcedureUntilKilled)
{
    vttest::OnFreshThread([] {
        g_ticks.clear();
        // Without a window the id argument names no existing timer here, so the system picks one.
        // Only the returned id can be used later.
        const UINT_PTR id = SetTimer(nullptr, 0, 10, &CountingProc);
        ASSERT_NE(id, 0u);
        MSG msg;
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(GetMessage(&msg, nullptr, 0, 0), 1);
            EXPECT_EQ(msg.message, WM_TIMER);
            EXPECT_EQ(msg.hwnd, nullptr);
            EXPECT_EQ(msg.wParam, id);
            // A thread timer's message carries its procedure in lParam, and DispatchMessage is
            // what calls it. Retrieval alone adds nothing to g_ticks.
            EXPECT_EQ(msg.lParam, reinterpret_cast<LPARAM>(&CountingProc));
            DispatchMessage(&msg);
        }
        EXPECT_EQ(g_ticks, (std::vector<UINT_PTR>(3, id)));
        ASSERT_TRUE(KillTimer(nullptr, id));
        // A later timer comes; the killed one, ten times faster, never again.
        const UINT_PTR sentinel = SetTimer(nullptr, 0, 150, &CountingProc);
        ASSERT_NE(sentinel, id);
        // The 150 ms wait leaves room for about fifteen ticks of the 10 ms timer, so one that
        // survived KillTimer would show up here.
        for (const MSG& m : PumpUntil(sentinel))
            EXPECT_EQ(m.wParam, sentinel);
        KillTimer(nullptr, sentinel);
        SetLastError(0);
        // The first KillTimer already removed the id, so a second one has nothing to remove.
        EXPECT_FALSE(KillTimer(nullptr, id));
    });
}

TEST(ThreadTimer, SettingAnExistingIdRestartsThatTimer)
{
    vttest::OnFreshThread([] {
        // Long enough that an early tick can come only from the 10 ms setting that replaces it.
        const UINT_PTR id = SetTimer(nullptr, 0, 5000, &CountingProc);
        ASSERT_NE(id, 0u);
        EXPECT_EQ(SetTimer(nullptr, id, 10, &CountingProc), id);
        MSG msg;
        ASSERT_EQ(GetMessage(&msg, nullptr, 0, 0), 1); // comes at the new interval, not after 5 s
        EXPECT_EQ(msg.wParam, id);
        EXPECT_TRUE(KillTimer(nullptr, id));
        // An id that names no timer gives a fresh one.
        const UINT_PTR other = SetTimer(nullptr, id, 5000, &CountingProc);
        EXPECT_NE(other, 0u);
        // The killed id is not brought back: the caller must take the new one from the return
        // value.
        EXPECT_NE(other, id);
        KillTimer(nullptr, other);
    });
}

TEST(WindowTimer, TicksReachTheWindowProcedureAtMostOnePendingAtATime)
{
    vttest::OnFreshThread([] {
        Recorder recorder;
        HWND window = vttest::RecordingWindow(recorder);
        // A window timer keeps the id that its caller chose, unlike a thread timer.
        EXPECT_EQ(SetTimer(window, 201, 300, nullptr), 201u);
        // Three intervals of 300 ms run out during this second, yet only one WM_TIMER may be
        // waiting afterwards.
        Sleep(1000); // several intervals pass without pumping
        MSG msg;
        ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(msg.message, WM_TIMER);
        EXPECT_EQ(msg.hwnd, window);
        EXPECT_EQ(msg.wParam, 201u);
        // No procedure was given, so lParam is 0 and DispatchMessage hands the tick to the window
        // procedure.
        EXPECT_EQ(msg.lParam, 0);
        EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)); // coalesced into the one
        // Waits for the next interval. The tick peeked above was never dispatched, so this one is
        // the only tick the recorder counts.
        ASSERT_EQ(GetMessage(&msg, nullptr, 0, 0), 1);
        DispatchMessage(&msg);
        const auto ticks = recorder.between(WM_TIMER, WM_TIMER);
        ASSERT_EQ(ticks.size(), 1u);
        EXPECT_EQ(ticks[0].wParam, 201u);
        EXPECT_TRUE(KillTimer(window, 201));
        DestroyWindow(window);
    });
}

TEST(WindowTimer, DestroyingTheWindowEndsItsTimers)
{
    vttest::OnFreshThread([] {
        Recorder recorder;
        HWND window = vttest::RecordingWindow(recorder);
        ASSERT_NE(SetTimer(window, 1, 10, nullptr), 0u);
        ASSERT_TRUE(DestroyWindow(window));
        const UINT_PTR sentinel = SetTimer(nullptr, 0, 150, &CountingProc);
        // The sentinel belongs to no window. A tick left over from the destroyed window's 10 ms
        // timer would carry that window's handle.
        for (const MSG& m : PumpUntil(sentinel))
            EXPECT_EQ(m.hwnd, nullptr);
        KillTimer(nullptr, sentinel);
        SetLastError(0);
        EXPECT_FALSE(KillTimer(window, 1));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    });
}

TEST(Timer, AForgedTimerMessageCallsNothing)
{
    vttest::OnFreshThread([] {
        g_ticks.clear();
        // PostThreadMessage fails for a thread without a queue, and nothing above has created one.
        vt::EnsureMessageQueue();
        // No timer with that id and procedure exists: dispatching must not call lParam.
        ASSERT_TRUE(PostThreadMessage(GetCurrentThreadId(), WM_TIMER, 5, reinterpret_cast<LPARAM>(&NeverCalled)));
        // A real timer whose id is then used with another procedure is not a match either.
        const UINT_PTR id = SetTimer(nullptr, 0, 5000, &CountingProc);
        // The id is real but the procedure is not the one it was set with, so dispatching must
        // call neither procedure.
        ASSERT_TRUE(PostThreadMessage(GetCurrentThreadId(), WM_TIMER, id, reinterpret_cast<LPARAM>(&NeverCalled)));
        // Here id and procedure both match a live timer, so CountingProc runs although the message
        // was posted by hand. The real tick is 5 s away, which leaves exactly one entry in
        // g_ticks.
        ASSERT_TRUE(PostThreadMessage(GetCurrentThreadId(), WM_TIMER, id, reinterpret_cast<LPARAM>(&CountingProc)));
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessage(&msg);
        EXPECT_EQ(g_ticks, (std::vector<UINT_PTR>{id}));
        KillTimer(nullptr, id);
    });
}

TEST(Timer, AnotherThreadsWindowCannotBeTimed)
{
    Recorder recorder;
    HWND window = nullptr;
    vttest::PumpThread owner;
    owner.run([&] { window = vttest::RecordingWindow(recorder); });
    SetLastError(0);
    // The test thread does not own the window. The same call after destruction reports an invalid
    // handle instead, so the error tells a foreign window from a missing one.
    EXPECT_EQ(SetTimer(window, 1, 10, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    owner.run([&] { DestroyWindow(window); });
    SetLastError(0);
    EXPECT_EQ(SetTimer(window, 1, 10, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

} // namespace
