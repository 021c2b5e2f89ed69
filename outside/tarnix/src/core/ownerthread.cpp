#include "core/ownerthread.h"

#include <cstdint>
#include <utility>

#include "platform/thread/ownerthread.h"
#include "platform/thread/thread.h"
#include "platform/win32/message.h"

namespace TNX {
namespace {

// Never destroyed: threads may post or end after static destruction began.
vt::OwnerThreadQueue& TheQueue()
{
    static vt::OwnerThreadQueue* const queue = new vt::OwnerThreadQueue;
    return *queue;
}

UINT CallMessage()
{
    static const UINT id = RegisterWindowMessage(u"TarnixOwnerThreadCall");
    return id;
}

// The thread's message hook; it goes with the thread's queue, and the hand-off queue drops the
// work still queued for the thread when the thread ends.
struct ThreadState {
    HHOOK hook = nullptr;
};
thread_local ThreadState t_state;

LRESULT HookProc(int code, WPARAM removal, LPARAM lParam)
{
    MSG* msg = reinterpret_cast<MSG*>(lParam);
    if (code == HC_ACTION && removal == PM_REMOVE && msg && msg->message == CallMessage() && !msg->hwnd) {
        const auto token = static_cast<std::uint64_t>(msg->wParam);
        msg->message = WM_NULL; // taken: no later hook or loop sees it
        if (std::function<void()> work = TheQueue().Take(token))
            work();
    }
    return CallNextHookEx(t_state.hook, code, removal, lParam);
}

} // namespace

bool EnsureOwnerThread()
{
    if (t_state.hook)
        return true;
    vt::EnsureMessageQueue();
    t_state.hook = SetWindowsHookEx(WH_GETMESSAGE, &HookProc, nullptr, GetCurrentThreadId());
    if (!t_state.hook)
        return false;
    TheQueue().Open();
    return true;
}

bool PostToOwnerThread(DWORD threadId, std::function<void()> work)
{
    if (!work || threadId == 0)
        return false;
    const std::uint64_t token = TheQueue().Put(threadId, std::move(work));
    if (token == 0)
        return false;
    if (PostThreadMessage(threadId, CallMessage(), static_cast<WPARAM>(token), 0))
        return true;
    TheQueue().Cancel(token);
    return false;
}

} // namespace TNX
