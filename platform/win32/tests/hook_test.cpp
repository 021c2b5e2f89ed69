// WH_GETMESSAGE hook chains.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/win32/tests/helpers.h"

namespace {

using vttest::kLongWait;

// Checks the order, early end, removal and refusal of thread message hooks by letting small hook
// procedures write to a shared log. A test posts kPing to its own thread and retrieves it, which
// runs the installed chain, then compares the log with the expected strings. Tests that leave
// hooks installed run inside OnFreshThread, so those hooks go when the thread ends. g_log and
// g_toUnhook are process-wide and outlive such a thread, which is why a test that reads the log
// empties it first.
constexpr UINT kPing = WM_APP + 20;

std::mutex g_mutex;
std::vector<std::string> g_log;
HHOOK g_toUnhook = nullptr;

void Log(std::string s)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_log.push_back(std::move(s));
}
// Hands out the log and leaves it empty under one lock, so it serves both to read a result and to
// drop entries left by an earlier test.
std::vector<std::string> TakeLog()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return std::exchange(g_log, {});
}

enum class Then { PassOn, Stop, UnhookThenPassOn, Rewrite };

// Each combination of arguments is a distinct function, so one template yields several hook
// procedures told apart by their letter. The behaviour is a template argument because a HOOKPROC
// is a plain function pointer and can carry no state.
template <char Name, Then What = Then::PassOn> LRESULT Hook(int code, WPARAM wParam, LPARAM lParam)
{
    auto* msg = reinterpret_cast<MSG*>(lParam);
    // Other messages go unlogged. The "?" marks a peek that leaves the message queued: for a ping
    // with wParam 5, hook A logs "A?5" under PM_NOREMOVE and "A5" under PM_REMOVE.
    if (msg->message == kPing)
        Log(std::string(1, Name) + (wParam & PM_REMOVE ? "" : "?") + std::to_string(msg->wParam));
    // Returning without CallNextHookEx is what keeps older hooks from seeing the message.
    if constexpr (What == Then::Stop)
        return 0;
    if constexpr (What == Then::UnhookThenPassOn)
        UnhookWindowsHookEx(g_toUnhook);
    if constexpr (What == Then::Rewrite)
        if (msg->message == kPing)
            msg->lParam = 99;
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// The hooks run inside GetMessage, so the log is complete when this returns. The post has to come
// first, as GetMessage blocks on an empty queue.
void PingAndRetrieve(WPARAM n)
{
    ASSERT_TRUE(PostThreadMessage(GetCurrentThreadId(), kPing, n, 0));
    MSG msg;
    ASSERT_EQ(GetMessage(&msg, nullptr, 0, 0), 1);
}

HHOOK Install(HOOKPROC proc)
{
    return SetWindowsHookEx(WH_GETMESSAGE, proc, nullptr, GetCurrentThreadId());
}

TEST(Hooks, TheNewestHookSeesAThreadMessageFirstAndUnhookedOnesSeeNothing)
{
    // `unhook` names the hooks removed before the ping. `expected` lists the newest hook first: B
    // is installed after A, so with both in place the log reads "B1", "A1".
    struct Case {
        const char* what;
        std::vector<char> unhook;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"both", {}, {"B1", "A1"}},
        {"older one removed", {'A'}, {"B1"}},
        {"newer one removed", {'B'}, {"A1"}},
        {"both removed", {'A', 'B'}, {}},
    };
    for (const Case& c : cases) {
        vttest::OnFreshThread([&] {
            TakeLog();
            HHOOK a = Install(&Hook<'A'>);
            HHOOK b = Install(&Hook<'B'>);
            ASSERT_TRUE(a && b);
            for (char name : c.unhook)
                EXPECT_TRUE(UnhookWindowsHookEx(name == 'A' ? a : b));
            PingAndRetrieve(1);
            EXPECT_EQ(TakeLog(), c.expected) << c.what;
        });
    }
}

TEST(Hooks, AHookThatDoesNotPassOnEndsTheChain)
{
    vttest::OnFreshThread([] {
        TakeLog();
        Install(&Hook<'A'>);
        // The chain runs C, B, A; B returns without passing on, so A logs nothing.
        Install(&Hook<'B', Then::Stop>);
        Install(&Hook<'C'>);
        PingAndRetrieve(1);
        EXPECT_EQ(TakeLog(), (std::vector<std::string>{"C1", "B1"}));
    });
}

TEST(Hooks, AHookRemovedWhileTheChainRunsIsSkipped)
{
    vttest::OnFreshThread([] {
        TakeLog();
        HHOOK a = Install(&Hook<'A'>);
        // Has to be set before the ping, because C reads it while the chain is running. C then
        // removes B, the hook next in line, and its CallNextHookEx must go on to A.
        g_toUnhook = Install(&Hook<'B'>);
        Install(&Hook<'C', Then::UnhookThenPassOn>);
        PingAndRetrieve(1);
        EXPECT_EQ(TakeLog(), (std::vector<std::string>{"C1", "A1"}));
        SetLastError(0);
        EXPECT_FALSE(UnhookWindowsHookEx(g_toUnhook)); // already gone
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HOOK_HANDLE);
        EXPECT_TRUE(UnhookWindowsHookEx(a));
    });
}

TEST(Hooks, PeekingShowsTheRemovalFlagAndHooksMayRewriteTheMessage)
{
    vttest::OnFreshThread([] {
        TakeLog();
        Install(&Hook<'A', Then::Rewrite>);
        // Posted with lParam 1, so the 99 read back below can come only from the hook.
        ASSERT_TRUE(PostThreadMessage(GetCurrentThreadId(), kPing, 5, 1));
        MSG msg;
        ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE));
        ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(msg.lParam, 99);
        EXPECT_EQ(TakeLog(), (std::vector<std::string>{"A?5", "A5"}));
        EXPECT_EQ(CallNextHookEx(nullptr, HC_ACTION, 0, 0), 0); // outside a hook: nothing to call
    });
}

TEST(Hooks, AHookForAnotherThreadRunsOnThatThread)
{
    TakeLog();
    vttest::PumpThread owner;
    // Static because the hook is a lambda without captures, which it must be to convert to a
    // HOOKPROC.
    static std::atomic<DWORD> ranOn{0};
    // Static storage outlives the test, so a repeated run would otherwise start with the old
    // thread id.
    ranOn = 0;
    HHOOK hook = SetWindowsHookEx(
        WH_GETMESSAGE,
        [](int code, WPARAM wParam, LPARAM lParam) -> LRESULT {
            if (reinterpret_cast<MSG*>(lParam)->message == kPing)
                ranOn = GetCurrentThreadId();
            return CallNextHookEx(nullptr, code, wParam, lParam);
        },
        nullptr, owner.id());
    ASSERT_NE(hook, nullptr);
    ASSERT_TRUE(PostThreadMessage(owner.id(), kPing, 0, 0));
    // Messages are taken in order, so once this empty job has run, the ping has already gone
    // through the hook. The job's own message passes the hook too but is not kPing and leaves
    // ranOn alone.
    owner.run([] {}); // queued behind the ping
    EXPECT_EQ(ranOn.load(), owner.id());
    EXPECT_TRUE(UnhookWindowsHookEx(hook));
}

TEST(Hooks, BadRequestsAreRefused)
{
    DWORD noQueue = 0;
    // This thread only reports its id and has ended by the join; the last row of the table uses
    // that id.
    std::thread([&] { noQueue = GetCurrentThreadId(); }).join();
    vttest::OnFreshThread([&] {
        const DWORD me = GetCurrentThreadId();
        struct Case {
            const char* what;
            int id;
            HOOKPROC proc;
            HINSTANCE module;
            DWORD thread;
            DWORD error;
        };
        // Non-null is all that matters here: it separates the two global rows, which expect
        // different errors.
        const HINSTANCE someModule = reinterpret_cast<HINSTANCE>(std::uintptr_t{0x1000});
        const Case cases[] = {
            {"unknown kind", 99, &Hook<'A'>, nullptr, me, ERROR_INVALID_HOOK_FILTER},
            {"keyboard hooks are not offered", 2, &Hook<'A'>, nullptr, me, ERROR_INVALID_HOOK_FILTER},
            {"no procedure", WH_GETMESSAGE, nullptr, nullptr, me, ERROR_INVALID_FILTER_PROC},
            {"global without module", WH_GETMESSAGE, &Hook<'A'>, nullptr, 0, ERROR_HOOK_NEEDS_HMOD},
            {"global with module", WH_GETMESSAGE, &Hook<'A'>, someModule, 0, ERROR_NOT_SUPPORTED},
            {"thread without queue", WH_GETMESSAGE, &Hook<'A'>, nullptr, noQueue, ERROR_INVALID_PARAMETER},
        };
        for (const Case& c : cases) {
            // Clears the previous row's error. The first two rows expect the same code, so a call
            // that set none would otherwise pass unnoticed.
            SetLastError(0);
            EXPECT_EQ(SetWindowsHookEx(c.id, c.proc, c.module, c.thread), nullptr) << c.what;
            EXPECT_EQ(GetLastError(), c.error) << c.what;
        }
        SetLastError(0);
        EXPECT_FALSE(UnhookWindowsHookEx(reinterpret_cast<HHOOK>(std::uintptr_t{0x42})));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HOOK_HANDLE);
    });
}

TEST(Hooks, EndingTheThreadRemovesItsHooks)
{
    HHOOK hook = nullptr;
    // The helper joins the thread, so its end is complete before the handle is tried below.
    vttest::OnFreshThread([&] { hook = Install(&Hook<'A'>); });
    ASSERT_NE(hook, nullptr);
    SetLastError(0);
    EXPECT_FALSE(UnhookWindowsHookEx(hook));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HOOK_HANDLE);
}

} // namespace
