// Where other window kinds meet this layer: the creation hook, the default factory, class
// data, re-parenting, the thread's message filter and a queue its thread pumps itself.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include "platform/win32/tests/helpers.h"

namespace {

using vttest::Recorder;

// Exercises window creation, parentage and message delivery at the points where hooks, factories
// and the Qt loop can step in. The first three tests work on a fresh thread and record what
// happened in g_cbt, a counter or the window tree. The SelfPumped tests instead create a
// QCoreApplication on the test's own thread and post messages before entering its loop, then look
// at what reached the recording window and what is still queued. Filter and self-pumped mode are
// set on the thread, so TearDown resets both.
std::vector<int> g_cbt;
LRESULT RefusingCbt(int code, WPARAM wParam, LPARAM lParam)
{
    // Logged before the decision, so a refused creation counts as well.
    g_cbt.push_back(code);
    if (code == HCBT_CREATEWND) {
        // For HCBT_CREATEWND, wParam is the new window's handle and lParam points to the creation
        // data. A non-zero result refuses the window.
        const auto* cbt = reinterpret_cast<const CBT_CREATEWND*>(lParam);
        // The handle is known before WM_NCCREATE; a name of "no" is refused.
        if (cbt->lpcs->lpszName && std::u16string(cbt->lpcs->lpszName) == u"no")
            return 1;
        EXPECT_TRUE(IsWindow(reinterpret_cast<HWND>(wParam)));
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST(Meeting, TheCreationHookSeesNewWindowsFirstAndMayRefuseThem)
{
    vttest::OnFreshThread([] {
        g_cbt.clear();
        HHOOK hook = SetWindowsHookEx(WH_CBT, &RefusingCbt, nullptr, GetCurrentThreadId());
        ASSERT_NE(hook, nullptr);
        Recorder r;
        HWND refused =
            CreateWindowEx(0, vttest::RecorderClass(), u"no", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, &r);
        EXPECT_EQ(refused, nullptr);
        EXPECT_TRUE(r.seen().empty()); // not even WM_NCCREATE
        HWND h = CreateWindowEx(0, vttest::RecorderClass(), u"yes", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, &r);
        ASSERT_NE(h, nullptr);
        DestroyWindow(h);
        // Comes after DestroyWindow so that the hook still sees HCBT_DESTROYWND. The expected log
        // is one creation refused, one allowed and one destruction.
        UnhookWindowsHookEx(hook);
        EXPECT_EQ(g_cbt, (std::vector<int>{HCBT_CREATEWND, HCBT_CREATEWND, HCBT_DESTROYWND}));
    });
}

TEST(Meeting, TheDefaultFactoryMakesOrdinaryWindowsButNotMessageOnlyOnes)
{
    vttest::OnFreshThread([] {
        // A type local to this test, so finding a window object as Kind proves that the factory
        // below made it.
        struct Kind : vt::WindowBase {};
        int made = 0;
        vt::WindowFactory previous = vt::SetDefaultWindowFactory([&](const CREATESTRUCT&) {
            ++made;
            return std::make_shared<Kind>();
        });
        Recorder r;
        HWND ordinary = CreateWindowEx(0, vttest::RecorderClass(), u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, &r);
        HWND messageOnly = vttest::RecordingWindow(r);
        // The factory captures `made` by reference, so it must be replaced before this scope ends.
        // Doing it before the checks also keeps it away from later windows.
        vt::SetDefaultWindowFactory(previous);
        EXPECT_TRUE(vt::FindWindowObjectAs<Kind>(ordinary));
        EXPECT_FALSE(vt::FindWindowObjectAs<Kind>(messageOnly));
        EXPECT_EQ(made, 1);
        // RecorderClass sets no style when it registers the class, hence 0.
        EXPECT_EQ(GetClassLongPtr(ordinary, GCL_STYLE), 0u);
        DestroyWindow(ordinary);
        DestroyWindow(messageOnly);
    });
}

TEST(Meeting, ReParentingRefusesCyclesAndListsChildrenInOrder)
{
    vttest::OnFreshThread([] {
        Recorder r;
        HWND a = vttest::RecordingWindow(r);
        HWND b = vttest::RecordingWindow(r, a, WS_CHILD);
        HWND c = vttest::RecordingWindow(r, b, WS_CHILD);
        SetLastError(0);
        // The tree is a > b > c, so putting a under c would close a loop. The refusal returns null
        // and leaves the tree as it was.
        EXPECT_EQ(vt::SetWindowParent(a, c), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        // Success returns the former parent, b. The moved window is listed after the children
        // already there, giving b, c.
        EXPECT_EQ(vt::SetWindowParent(c, a), b);
        EXPECT_EQ(vt::ChildWindows(a), (std::vector<HWND>{b, c}));
        DestroyWindow(a);
        EXPECT_FALSE(IsWindow(c)); // went with its new parent
    });
}

bool g_consume = true;
// Returning true swallows the message. g_consume turns that off after the first hit, so a second
// message with the same number gets through.
bool ConsumeFirst(MSG* msg)
{
    if (msg->message == WM_APP + 1 && g_consume) {
        g_consume = false;
        return true;
    }
    return false;
}

class SelfPumped : public ::testing::Test {
protected:
    void SetUp() override
    {
        app_ = std::make_unique<QCoreApplication>(argc_, argv_);
        vt::EnsureMessageQueue();
    }
    // Filter and mode are reset while the application still exists, and the application goes last.
    void TearDown() override
    {
        vt::SetThreadMessageFilter(nullptr);
        vt::SetQueueSelfPumped(false);
        app_.reset();
    }
    // QCoreApplication keeps referring to argc and argv, so they are members declared before app_
    // and outlive it.
    int argc_ = 1;
    char name_[8] = "test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QCoreApplication> app_;
};

TEST_F(SelfPumped, TheQtLoopPassesPostedMessagesThroughTheFilter)
{
    Recorder r;
    HWND h = vttest::RecordingWindow(r);
    g_consume = true;
    vt::SetThreadMessageFilter(&ConsumeFirst);
    // The two posts differ only in wParam. Seeing just the 2 shows that the filter took the first
    // message and let the second through.
    PostMessage(h, WM_APP + 1, 1, 0); // consumed
    PostMessage(h, WM_APP + 1, 2, 0);
    // Queued behind both posts, so they are handled before the loop ends. Its code 0 becomes
    // exec()'s result, while 99 would mean the guard timer fired.
    PostQuitMessage(0);
    QObject guard; // a guard that outlived this case would end a later case's loop
    QTimer::singleShot(10000, &guard, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    const auto seen = r.between(WM_APP + 1, WM_APP + 1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].wParam, 2u);
    DestroyWindow(h);
}

TEST_F(SelfPumped, AtItsLevelTheThreadTakesItsMessagesAndDeeperLoopsAreServed)
{
    Recorder r;
    HWND h = vttest::RecordingWindow(r);
    vt::SetQueueSelfPumped(true); // at this (outermost) level
    PostMessage(h, WM_APP + 2, 0, 0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(r.between(WM_APP + 2, WM_APP + 2).empty()); // waits for the thread
    MSG msg;
    // Takes the message off the queue without dispatching it, so the recorder never sees it and
    // the queue is empty for the next part.
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_APP + 2u);

    // A nested Qt loop is served: its WM_QUIT ends it and stays posted for the thread.
    PostMessage(h, WM_APP + 3, 0, 0);
    // The code 4 must come back from exec(), which tells this quit from a plain 0 and from the
    // guard's 99.
    PostQuitMessage(4);
    QObject guard; // a guard that outlived this case would end a later case's loop
    QTimer::singleShot(10000, &guard, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(QCoreApplication::exec(), 4);
    EXPECT_EQ(r.between(WM_APP + 3, WM_APP + 3).size(), 1u);
    // The first message found is the quit, so the nested loop took WM_APP + 3 but left WM_QUIT
    // behind.
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    DestroyWindow(h);
}

} // namespace
