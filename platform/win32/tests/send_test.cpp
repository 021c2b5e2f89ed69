// SendMessage within a thread, across threads, and around the hooks that watch it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/win32/tests/helpers.h"

namespace {

using vttest::kLongWait;
using vttest::Recorder;
using vttest::Seen;

// Checks that SendMessage runs the window procedure on the thread that owns the window and hands
// its result back to the caller. Each test scripts its window through Recorder::answer, while the
// Recorder keeps what arrived and on which thread. PumpThread supplies an owner that handles
// messages from others; one test uses an owner that never pumps instead. The hook test has its
// hooks and window procedure write to one locked log, so that their order shows in a single list.
constexpr UINT kAsk = WM_APP + 10;
constexpr UINT kAskBack = WM_APP + 11;

TEST(SendMessage, FromAnotherThreadRunsOnTheOwnerAndReturnsItsResult)
{
    vttest::PumpThread owner;
    Recorder recorder;
    // The reply mixes both parameters, so a lost or swapped one shows: 4 and 2 give 4 * 10 + 2 =
    // 42, 7 and 0 give 70. Other messages must reach DefWindowProc, or creation would be refused.
    recorder.answer = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        return m == kAsk ? static_cast<LRESULT>(w) * 10 + l : DefWindowProc(h, m, w, l);
    };
    HWND window = nullptr;
    // Created inside run so that the pump thread, not the test thread, owns the window.
    owner.run([&] { window = vttest::RecordingWindow(recorder); });

    EXPECT_EQ(SendMessage(window, kAsk, 4, 2), 42);
    EXPECT_EQ(SendMessage(window, kAsk, 7, 0), 70);
    const std::vector<Seen> expected{{kAsk, 4, 2, owner.id()}, {kAsk, 7, 0, owner.id()}};
    EXPECT_EQ(recorder.between(kAsk, kAsk), expected);
    owner.run([&] { DestroyWindow(window); });
}

// The owner, while handling a message sent to it, sends one back to the first sender, which is
// still waiting in its own SendMessage.
TEST(SendMessage, TwoThreadsSendingToEachOtherDoNotDeadlock)
{
    vttest::PumpThread owner;
    Recorder mine;
    Recorder theirs;
    // This thread owns myWindow but has no message loop. It can answer kAskBack only from inside
    // its own blocked SendMessage.
    std::thread sender([&] {
        HWND myWindow = vttest::RecordingWindow(mine);
        mine.answer = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
            return m == kAskBack ? static_cast<LRESULT>(w) + 1 : DefWindowProc(h, m, w, l);
        };
        theirs.answer = [myWindow](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
            // Runs on the owner while the sender waits: 20 goes back as kAskBack, returns as 21,
            // and is doubled to the 42 expected below.
            return m == kAsk ? SendMessage(myWindow, kAskBack, w, 0) * 2 : DefWindowProc(h, m, w, l);
        };
        HWND theirWindow = nullptr;
        owner.run([&] { theirWindow = vttest::RecordingWindow(theirs); });
        EXPECT_EQ(SendMessage(theirWindow, kAsk, 20, 0), 42);
        // The nested message must have been handled on the sender's thread, which is the current
        // one here.
        EXPECT_EQ(mine.between(kAskBack, kAskBack), (std::vector<Seen>{{kAskBack, 20, 0, GetCurrentThreadId()}}));
        owner.run([&] { DestroyWindow(theirWindow); });
        DestroyWindow(myWindow);
    });
    sender.join();
    EXPECT_EQ(theirs.between(kAsk, kAsk).size(), 1u);
    EXPECT_EQ(theirs.between(kAsk, kAsk).at(0).thread, owner.id());
}

TEST(SendMessage, ToAWindowThatIsGoneGivesZero)
{
    vttest::OnFreshThread([] {
        Recorder recorder;
        HWND window = vttest::RecordingWindow(recorder);
        DestroyWindow(window);
        SetLastError(0);
        // Zero is also a legal reply from a window procedure, so only the error code tells that
        // the window was missing.
        EXPECT_EQ(SendMessage(window, kAsk, 1, 1), 0);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    });
}

TEST(SendMessage, AnOwnerThatEndsWithoutHandlingReleasesTheSender)
{
    Recorder recorder;
    HWND window = nullptr;
    HANDLE created = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE end = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    std::thread ownerThread([&] {
        window = vttest::RecordingWindow(recorder);
        SetEvent(created);
        WaitForSingleObject(end, kLongWait); // never pumps
    });
    ASSERT_EQ(WaitForSingleObject(created, kLongWait), WAIT_OBJECT_0);
    // Starts at -1 so that the final 0 can come only from SendMessage having returned.
    std::atomic<LRESULT> result{-1};
    std::thread sender([&] { result = SendMessage(window, kAsk, 1, 1); });
    // Whether the owner ends before or after the message reaches its queue, the sender must
    // come back with 0 and the message must stay unhandled.
    SetEvent(end);
    ownerThread.join();
    // This join finishes only if SendMessage was released by the end of the owner.
    sender.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_TRUE(recorder.between(kAsk, kAsk).empty()); // never handled
    CloseHandle(created);
    CloseHandle(end);
}

// Hooks around sent messages: what they see and whether the message came from this thread.
std::mutex g_mutex;
std::vector<std::string> g_log;
void Log(std::string s)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Entries come from the owner's hooks and its window procedure, while the test thread empties
    // the list, hence the lock.
    g_log.push_back(std::move(s));
}
std::vector<std::string> TakeLog()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Swaps in an empty list under the lock, so reading also clears. The hook test uses this for
    // its reset as well.
    return std::exchange(g_log, {});
}

LRESULT BeforeHook(int code, WPARAM fromThisThread, LPARAM lParam)
{
    const auto* c = reinterpret_cast<const CWPSTRUCT*>(lParam);
    // Creation and destruction messages pass through the hooks too; only kAsk is logged, to keep
    // the expected list short.
    if (c->message == kAsk)
        Log("before " + std::to_string(c->wParam) + (fromThisThread ? " same" : " other"));
    return CallNextHookEx(nullptr, code, fromThisThread, lParam);
}

LRESULT AfterHook(int code, WPARAM fromThisThread, LPARAM lParam)
{
    // This hook runs after the window procedure, so its structure also carries the result, as in
    // "after 1 = 101".
    const auto* c = reinterpret_cast<const CWPRETSTRUCT*>(lParam);
    if (c->message == kAsk)
        Log("after " + std::to_string(c->wParam) + " = " + std::to_string(c->lResult));
    return CallNextHookEx(nullptr, code, fromThisThread, lParam);
}

TEST(SendMessage, CallWndProcHooksSeeSentMessagesAroundTheProcedure)
{
    // Drops whatever an earlier run left in the log.
    TakeLog();
    vttest::PumpThread owner;
    Recorder recorder;
    recorder.answer = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m != kAsk)
            return DefWindowProc(h, m, w, l);
        Log("proc " + std::to_string(w));
        return static_cast<LRESULT>(w) + 100;
    };
    HWND window = nullptr;
    HHOOK before = nullptr, after = nullptr;
    owner.run([&] {
        // Both hooks are tied to the owner thread, since that is where the window procedure runs,
        // whoever sends.
        before = SetWindowsHookEx(WH_CALLWNDPROC, &BeforeHook, nullptr, GetCurrentThreadId());
        after = SetWindowsHookEx(WH_CALLWNDPROCRET, &AfterHook, nullptr, GetCurrentThreadId());
        window = vttest::RecordingWindow(recorder);
        // Sent by the owner to its own window, so the hook reports "same". The send further down
        // comes from the test thread and gives "other".
        EXPECT_EQ(SendMessage(window, kAsk, 1, 0), 101);
    });
    EXPECT_EQ(SendMessage(window, kAsk, 2, 0), 102);
    ASSERT_TRUE(PostMessage(window, kAsk, 3, 0)); // posted: no send hooks
    // The log must end with "proc 3", so the posted message has to be dispatched before this work
    // destroys the window.
    owner.run([&] {
        DestroyWindow(window);
        UnhookWindowsHookEx(before);
        UnhookWindowsHookEx(after);
    });
    const std::vector<std::string> expected{
        "before 1 same", "proc 1", "after 1 = 101", "before 2 other", "proc 2", "after 2 = 102", "proc 3",
    };
    EXPECT_EQ(TakeLog(), expected);
}

} // namespace
