// The main thread running a QCoreApplication event loop owns the queue: posted messages, sent
// messages and timers arrive through Qt's loop without GetMessage.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <thread>

#include "platform/win32/tests/helpers.h"

namespace {

using vttest::Recorder;
using vttest::Seen;

// Shows that a running Qt loop hooks and dispatches messages, answers sends and fires timers for
// the thread that owns the queue. Each test sets up its window, hook or timer, enters exec() and
// relies on a WM_QUIT to leave it with result 0. Posts and sends come from a worker thread, and
// the recorded thread ids prove where they were handled. The first three numbers are adjacent so
// that the hook and the recorder can select them as one range; kAsk lies outside it.
constexpr UINT kThreadMsg = WM_APP + 40;
constexpr UINT kWindowMsg = WM_APP + 41;
constexpr UINT kLast = WM_APP + 42;
constexpr UINT kAsk = WM_APP + 43;

std::vector<Seen> g_hookSeen; // main thread only

// Counts a message only when it is being removed, so a peek cannot record it twice. Seeing kLast
// posts the quit, which ends exec() once the earlier messages are through.
LRESULT MainThreadHook(int code, WPARAM wParam, LPARAM lParam)
{
    const MSG* msg = reinterpret_cast<const MSG*>(lParam);
    if (code == HC_ACTION && (wParam & PM_REMOVE) && msg->message >= kThreadMsg && msg->message <= kLast) {
        g_hookSeen.push_back({msg->message, msg->wParam, msg->lParam, GetCurrentThreadId()});
        if (msg->message == kLast)
            PostQuitMessage(0);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

class QtLoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        app_ = std::make_unique<QCoreApplication>(argc_, argv_);
        vt::EnsureMessageQueue(); // attaches the main thread's queue to the new loop
        // Only reached when delivery is broken; the tests then fail on exec()'s result.
        QTimer::singleShot(30000, app_.get(), [] { QCoreApplication::exit(99); });
    }
    void TearDown() override { app_.reset(); }

    // Must outlive app_, since QCoreApplication keeps using argc and argv after construction.
    int argc_ = 1;
    char name_[8] = "test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QCoreApplication> app_;
};

TEST_F(QtLoop, WorkerPostsAreHookedAndDispatchedOnTheLoopThreadInOrder)
{
    g_hookSeen.clear();
    // Taken here because the worker needs the loop thread's id, not its own.
    const DWORD mainId = GetCurrentThreadId();
    HHOOK hook = SetWindowsHookEx(WH_GETMESSAGE, &MainThreadHook, nullptr, mainId);
    ASSERT_NE(hook, nullptr);
    Recorder recorder;
    HWND window = vttest::RecordingWindow(recorder);
    constexpr int kCount = 300;
    std::thread worker([&] {
        for (int i = 0; i < kCount; ++i) {
            // Numbers divisible by 3 go to the window, the rest to the thread: 100 and 200 of the
            // 300. Mixing them checks that both kinds keep one common order.
            if (i % 3 == 0)
                EXPECT_TRUE(PostMessage(window, kWindowMsg, i, 0));
            else
                EXPECT_TRUE(PostThreadMessage(mainId, kThreadMsg, i, 0));
        }
        EXPECT_TRUE(PostThreadMessage(mainId, kLast, 0, 0));
    });
    EXPECT_EQ(QCoreApplication::exec(), 0); // ended by the WM_QUIT the hook posted
    worker.join();

    std::vector<Seen> expectedHook, expectedWindow;
    for (int i = 0; i < kCount; ++i) {
        // The hook sees both kinds, 301 entries with kLast. The window records just its own 100,
        // as thread messages have no window to go to.
        const Seen s{i % 3 == 0 ? kWindowMsg : kThreadMsg, static_cast<WPARAM>(i), 0, mainId};
        expectedHook.push_back(s);
        if (i % 3 == 0)
            expectedWindow.push_back(s);
    }
    expectedHook.push_back({kLast, 0, 0, mainId});
    EXPECT_EQ(g_hookSeen, expectedHook);
    EXPECT_EQ(recorder.between(kThreadMsg, kLast), expectedWindow);
    DestroyWindow(window);
    UnhookWindowsHookEx(hook);
}

int g_timerTicks = 0;
void QuitAfterThreeTicks(HWND, UINT, UINT_PTR id, DWORD)
{
    // Killing the timer at the third tick keeps the count at exactly 3, even if the loop runs on a
    // little before it handles the quit.
    if (++g_timerTicks == 3) {
        KillTimer(nullptr, id);
        PostQuitMessage(0);
    }
}

TEST_F(QtLoop, ThreadTimersTickInTheLoop)
{
    g_timerTicks = 0;
    const UINT_PTR id = SetTimer(nullptr, 0, 10, &QuitAfterThreeTicks);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_EQ(g_timerTicks, 3);
    SetLastError(0);
    EXPECT_FALSE(KillTimer(nullptr, id)); // killed by its own procedure
}

TEST_F(QtLoop, SentMessagesFromWorkersAreAnsweredByTheLoopThread)
{
    Recorder recorder;
    recorder.answer = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        return m == kAsk ? static_cast<LRESULT>(w) * 2 : DefWindowProc(h, m, w, l);
    };
    HWND window = vttest::RecordingWindow(recorder);
    LRESULT answer = 0;
    const DWORD mainId = GetCurrentThreadId();
    std::thread worker([&] {
        // Blocks the worker until the loop thread has run the window procedure, so exec() has to
        // be running before the join. 21 comes back doubled as 42.
        answer = SendMessage(window, kAsk, 21, 0);
        EXPECT_TRUE(PostMessage(window, WM_CLOSE, 0, 0)); // DefWindowProc destroys it
        // Posted after WM_CLOSE so that the window is destroyed first. Its wParam 0 is the exit
        // code exec() returns.
        EXPECT_TRUE(PostThreadMessage(mainId, WM_QUIT, 0, 0));
    });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    worker.join();
    EXPECT_EQ(answer, 42);
    const auto asked = recorder.between(kAsk, kAsk);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].thread, mainId);
    EXPECT_FALSE(IsWindow(window)); // the close was handled before the quit
}

} // namespace
