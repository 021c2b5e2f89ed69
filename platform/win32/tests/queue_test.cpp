// Posting, retrieval and dispatch on threads that pump their own queue.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/win32/tests/helpers.h"

namespace {

using vttest::kLongWait;
using vttest::Recorder;
using vttest::Seen;

// Exercises the per-thread message queue through the Win32 calls: posting from the same or another
// thread, filtered retrieval, WM_QUIT, window destruction, the length limit and thread end. Tests
// that read their own queue hand their body to OnFreshThread, so messages left by another test
// don't get in the way. Where two threads take part, events and joins order them: the owner
// signals only once its window and thread id are set, and what it recorded is compared after it
// was joined.
constexpr UINT kThreadMsg = WM_APP + 1;
constexpr UINT kWindowMsg = WM_APP + 2;
constexpr UINT kDone = WM_APP + 3;

// Every message the owner retrieves, as its WH_GETMESSAGE hook sees it.
std::mutex g_hookMutex;
// Global because a hook procedure is a plain function pointer with no context argument. Access
// goes through g_hookMutex, and the test that uses the list empties it first.
std::vector<Seen> g_hookSeen;
LRESULT RecordingGetMessageHook(int code, WPARAM wParam, LPARAM lParam)
{
    const MSG* msg = reinterpret_cast<const MSG*>(lParam);
    // For WH_GETMESSAGE, wParam tells whether the message is being removed. Without this check a
    // message that is peeked and then taken would be recorded twice.
    if (code == HC_ACTION && (wParam & PM_REMOVE)) {
        std::lock_guard<std::mutex> lock(g_hookMutex);
        // The thread id is that of the thread running the hook, which lets the test prove that
        // retrieval happened on the owner.
        g_hookSeen.push_back({msg->message, msg->wParam, msg->lParam, GetCurrentThreadId()});
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// Even numbers are posted to the thread and odd ones to its window. Both kinds must come out of
// one queue in the order 0, 1, 2 and so on, not grouped by kind.
TEST(Queue, WorkerPostsArriveOnTheOwnerThreadInPostingOrder)
{
    {
        std::lock_guard<std::mutex> lock(g_hookMutex);
        g_hookSeen.clear();
    }
    Recorder recorder;
    DWORD owner = 0;
    HWND window = nullptr;
    HANDLE ready = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    constexpr int kCount = 300;

    std::thread ownerThread([&] {
        owner = GetCurrentThreadId();
        // Installed before the window exists and before ready is signalled, so no message from the
        // worker can be retrieved unseen.
        HHOOK hook = SetWindowsHookEx(WH_GETMESSAGE, &RecordingGetMessageHook, nullptr, owner);
        window = vttest::RecordingWindow(recorder);
        SetEvent(ready);
        MSG msg;
        while (GetMessage(&msg, nullptr, 0, 0) > 0) {
            // PostQuitMessage does not leave the loop by itself. The next GetMessage finds the
            // quit request, returns 0 and ends it, with 7 left in msg.wParam.
            if (msg.message == kDone)
                PostQuitMessage(7);
            DispatchMessage(&msg);
        }
        EXPECT_EQ(msg.wParam, 7u); // WM_QUIT carries the exit code
        // Done here because a window can be destroyed only by the thread that created it.
        DestroyWindow(window);
        UnhookWindowsHookEx(hook);
    });
    // The worker reads owner and window, so it must not start before the owner has written both.
    ASSERT_EQ(WaitForSingleObject(ready, kLongWait), WAIT_OBJECT_0);

    std::thread worker([&] {
        for (int i = 0; i < kCount; ++i) {
            if (i % 2)
                EXPECT_TRUE(PostMessage(window, kWindowMsg, i, -i));
            else
                EXPECT_TRUE(PostThreadMessage(owner, kThreadMsg, i, -i));
        }
        // Posted last by the same thread, so the owner leaves its loop only after retrieving all
        // the numbered messages.
        EXPECT_TRUE(PostThreadMessage(owner, kDone, 0, 0));
    });
    worker.join();
    ownerThread.join();
    CloseHandle(ready);

    std::vector<Seen> expectedHook, expectedWindow;
    for (int i = 0; i < kCount; ++i) {
        // For i = 4 this is {kThreadMsg, 4, -4, owner}, expected by the hook alone. For i = 5 it
        // is {kWindowMsg, 5, -5, owner}, expected by both the hook and the window.
        const Seen s{i % 2 ? kWindowMsg : kThreadMsg, static_cast<WPARAM>(i), -i, owner};
        expectedHook.push_back(s);
        if (i % 2)
            expectedWindow.push_back(s);
    }
    expectedHook.push_back({kDone, 0, 0, owner});
    // GetMessage removes WM_QUIT as well, so the hook sees it after kDone, with the exit code in
    // wParam.
    expectedHook.push_back({WM_QUIT, 7, 0, owner});
    {
        std::lock_guard<std::mutex> lock(g_hookMutex);
        EXPECT_EQ(g_hookSeen, expectedHook);
    }
    // Thread messages were not dispatched to the window.
    EXPECT_EQ(recorder.between(WM_APP, WM_APP + 0x100), expectedWindow);
}

TEST(Queue, PostingNeedsAQueue)
{
    DWORD neverHadOne = 0;
    // This thread makes no queue call before it ends, so its id never had a queue behind it. The
    // join also makes neverHadOne readable here.
    std::thread([&] { neverHadOne = GetCurrentThreadId(); }).join();
    // Cleared so that an error code left by an earlier call cannot satisfy the check below.
    SetLastError(0);
    EXPECT_FALSE(PostThreadMessage(neverHadOne, kThreadMsg, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
    EXPECT_FALSE(vt::HasMessageQueue(neverHadOne));

    DWORD ended = 0;
    std::thread([&] {
        // Gives the thread a queue without posting or reading anything. After the join the same id
        // is refused again, which shows that the queue goes away with its thread.
        vt::EnsureMessageQueue();
        ended = GetCurrentThreadId();
        EXPECT_TRUE(vt::HasMessageQueue(ended));
    }).join();
    SetLastError(0);
    EXPECT_FALSE(PostThreadMessage(ended, kThreadMsg, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
}

TEST(Queue, FiltersPickTheFirstMatchingMessage)
{
    vttest::OnFreshThread([] {
        Recorder recorder;
        HWND window = vttest::RecordingWindow(recorder);
        // As a filter, an HWND of -1 accepts only messages with a null window. With the range 150
        // to 400 it passes over 100 by number and 200 by window, and picks 300.
        const HWND threadOnly = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1));
        struct Case {
            const char* what;
            HWND hwnd;
            // Both bounds are inclusive, and 0, 0 means no range at all.
            UINT min, max;
            UINT expected; // 0: nothing
        };
        const Case cases[] = {
            {"everything", nullptr, 0, 0, 100}, {"a range", nullptr, 200, 300, 200},
            {"the window", window, 0, 0, 200},  {"thread messages in a range", threadOnly, 150, 400, 300},
            {"no match", nullptr, 400, 500, 0}, {"the window in a range it has nothing in", window, 250, 400, 0},
        };
        for (const Case& c : cases) {
            // Posted anew for each case, since the loop at the end of the case empties the queue.
            ASSERT_TRUE(PostThreadMessage(GetCurrentThreadId(), 100, 1, 0));
            ASSERT_TRUE(PostMessage(window, 200, 2, 0));
            ASSERT_TRUE(PostMessage(nullptr, 300, 3, 0)); // a null window posts to this thread
            MSG msg;
            // Peeking without removal leaves the message for the removing call.
            const BOOL peeked = PeekMessage(&msg, c.hwnd, c.min, c.max, PM_NOREMOVE);
            EXPECT_EQ(peeked != FALSE, c.expected != 0) << c.what;
            if (c.expected) {
                EXPECT_EQ(msg.message, c.expected) << c.what;
                ASSERT_TRUE(PeekMessage(&msg, c.hwnd, c.min, c.max, PM_REMOVE)) << c.what;
                EXPECT_EQ(msg.message, c.expected) << c.what;
                // Only 200 was addressed to the window; 100 and 300 carry a null hwnd.
                EXPECT_EQ(msg.hwnd, c.expected == 200 ? window : nullptr) << c.what;
            }
            int left = 0;
            // Counts what the case left behind and gives the next one an empty queue. One of three
            // messages was taken on a match, leaving 2; without a match all 3 remain.
            while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
                ++left;
            EXPECT_EQ(left, c.expected ? 2 : 3) << c.what;
        }
        DestroyWindow(window);
    });
}

TEST(Queue, QuitComesAfterPostedMessagesAndEndsGetMessage)
{
    vttest::OnFreshThread([] {
        // Called before the post below, yet retrieved after it: the quit request is held back
        // until no posted message matches the filter.
        PostQuitMessage(3);
        ASSERT_TRUE(PostThreadMessage(GetCurrentThreadId(), kThreadMsg, 0, 0));
        MSG msg;
        // WM_QUIT matches any filter.
        ASSERT_TRUE(PeekMessage(&msg, nullptr, kDone, kDone, PM_NOREMOVE));
        // The pending kThreadMsg lies outside the filter, so nothing posted matches and WM_QUIT
        // shows through. PM_NOREMOVE keeps the request for the GetMessage calls below.
        EXPECT_EQ(msg.message, WM_QUIT);
        EXPECT_EQ(GetMessage(&msg, nullptr, 0, 0), 1);
        EXPECT_EQ(msg.message, kThreadMsg);
        EXPECT_EQ(GetMessage(&msg, nullptr, 0, 0), 0);
        EXPECT_EQ(msg.message, WM_QUIT);
        EXPECT_EQ(msg.wParam, 3u);
        EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)); // taken once
    });
}

TEST(Queue, MessagesForADestroyedWindowAreDropped)
{
    vttest::OnFreshThread([] {
        Recorder recorder;
        HWND window = vttest::RecordingWindow(recorder);
        ASSERT_TRUE(PostMessage(window, kWindowMsg, 1, 0));
        ASSERT_TRUE(PostMessage(window, kWindowMsg, 2, 0));
        // Addressed to the thread, so it outlives the window. It gives GetMessage something to
        // return instead of blocking, and its coming first proves that the two earlier messages
        // are gone.
        ASSERT_TRUE(PostThreadMessage(GetCurrentThreadId(), kDone, 0, 0));
        ASSERT_TRUE(DestroyWindow(window));
        SetLastError(0);
        EXPECT_FALSE(PostMessage(window, kWindowMsg, 3, 0));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
        MSG msg;
        ASSERT_EQ(GetMessage(&msg, nullptr, 0, 0), 1);
        EXPECT_EQ(msg.message, kDone);
        EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
        // Dropped means not delivered during destruction either: the window procedure saw neither
        // message.
        EXPECT_TRUE(recorder.between(kWindowMsg, kWindowMsg).empty());
    });
}

TEST(Queue, ABoundKeepsAQueueThatNobodyReadsFromGrowingForever)
{
    vttest::PumpThread owner;
    HANDLE busy = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    // Keep the owner busy so that it reads nothing meanwhile.
    std::thread blocker([&] {
        // Called from a second thread, so that this one stays free to post while the owner sits in
        // the wait.
        owner.run([&] {
            SetEvent(busy);
            WaitForSingleObject(release, kLongWait);
        });
    });
    ASSERT_EQ(WaitForSingleObject(busy, kLongWait), WAIT_OBJECT_0);
    int accepted = 0;
    SetLastError(0);
    // The cap of 20000 ends the loop should no limit exist. With the limit, 10000 posts succeed
    // and the next one fails with the quota error.
    while (accepted < 20000 && PostThreadMessage(owner.id(), kThreadMsg, 0, 0))
        ++accepted;
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
    EXPECT_EQ(accepted, 10000);
    SetEvent(release);
    // Joined before the handles are closed, because the owner may still be waiting on release.
    blocker.join();
    CloseHandle(release);
    CloseHandle(busy);
}

TEST(Queue, BadArgumentsAreRefused)
{
    vttest::OnFreshThread([] {
        MSG msg;
        SetLastError(0);
        // GetMessage reports errors as -1, which is nonzero. Pumping loops therefore compare with
        // > 0 instead of testing for true.
        EXPECT_EQ(GetMessage(nullptr, nullptr, 0, 0), -1);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        const HWND forged = reinterpret_cast<HWND>(std::uintptr_t{0x5550});
        SetLastError(0);
        EXPECT_EQ(GetMessage(&msg, forged, 0, 0), -1);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
        EXPECT_FALSE(PeekMessage(&msg, forged, 0, 0, PM_REMOVE));
        EXPECT_EQ(DispatchMessage(nullptr), 0);
    });
}

TEST(Queue, ThreadEndDestroysItsWindows)
{
    // CreateThread takes a plain function and one pointer, so all that the thread needs travels in
    // this struct. It must stay alive until the wait below has seen the thread end.
    struct Args {
        Recorder recorder;
        HWND window = nullptr;
    } args;
    Recorder& recorder = args.recorder;
    const HWND& window = args.window;
    // The raw handle is needed after the thread has ended, to wait on it and to ask for its id.
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            auto* a = static_cast<Args*>(p);
            // The thread returns right after this, without destroying the window or pumping
            // messages.
            a->window = vttest::RecordingWindow(a->recorder);
            return 0;
        },
        &args, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, kLongWait), WAIT_OBJECT_0);
    ASSERT_NE(window, nullptr);
    // The wait has returned, so the thread's windows must be gone by the time its handle is
    // signalled.
    EXPECT_FALSE(IsWindow(window));
    const std::vector<UINT> expected{WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY};
    EXPECT_EQ(recorder.messages(), expected);
    // The id can still be read from the open handle. The teardown messages must have run on the
    // creating thread too, not on the one that waited.
    const DWORD creator = GetThreadId(thread);
    for (const Seen& s : recorder.seen())
        EXPECT_EQ(s.thread, creator);
    CloseHandle(thread);
}

} // namespace
