#include "core/ownerthread.h"

#include <cstdint>
#include <map>
#include <set>
#include <mutex>
#include <utility>

#include "platform/thread/thread.h"
#include "platform/win32/message.h"

namespace TNX {
namespace {

struct Pending {
    DWORD thread = 0;
    std::function<void()> work;
};

// Never destroyed: threads may post or end after static destruction began.
struct Queue {
    std::mutex mutex;
    std::uint64_t next = 1;
    std::map<std::uint64_t, Pending> pending;
    std::set<DWORD> hooked; // threads that run posted work
};
Queue& TheQueue()
{
    static Queue* const queue = new Queue;
    return *queue;
}

UINT CallMessage()
{
    static const UINT id = RegisterWindowMessage(u"TarnixOwnerThreadCall");
    return id;
}

// Drops the work still queued for a thread when it ends, so the references it holds go too.
struct ThreadState {
    HHOOK hook = nullptr;
    ~ThreadState()
    {
        if (!hook)
            return;
        const DWORD self = GetCurrentThreadId();
        std::map<std::uint64_t, Pending> dropped;
        {
            Queue& q = TheQueue();
            std::lock_guard lock(q.mutex);
            q.hooked.erase(self);
            for (auto it = q.pending.begin(); it != q.pending.end();) {
                if (it->second.thread == self) {
                    dropped.insert(q.pending.extract(it++));
                } else {
                    ++it;
                }
            }
        }
        // `dropped` releases the work's references outside the lock.
    }
};
thread_local ThreadState t_state;

LRESULT HookProc(int code, WPARAM removal, LPARAM lParam)
{
    MSG* msg = reinterpret_cast<MSG*>(lParam);
    if (code == HC_ACTION && removal == PM_REMOVE && msg && msg->message == CallMessage() && !msg->hwnd) {
        const auto token = static_cast<std::uint64_t>(msg->wParam);
        msg->message = WM_NULL; // taken: no later hook or loop sees it
        std::function<void()> work;
        {
            Queue& q = TheQueue();
            std::lock_guard lock(q.mutex);
            if (auto it = q.pending.find(token); it != q.pending.end()) {
                work = std::move(it->second.work);
                q.pending.erase(it);
            }
        }
        if (work)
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
    Queue& q = TheQueue();
    std::lock_guard lock(q.mutex);
    q.hooked.insert(GetCurrentThreadId());
    return true;
}

bool PostToOwnerThread(DWORD threadId, std::function<void()> work)
{
    if (!work || threadId == 0)
        return false;
    Queue& q = TheQueue();
    std::uint64_t token = 0;
    {
        std::lock_guard lock(q.mutex);
        if (!q.hooked.contains(threadId))
            return false;
        token = q.next++;
        q.pending.emplace(token, Pending{threadId, std::move(work)});
    }
    if (PostThreadMessage(threadId, CallMessage(), static_cast<WPARAM>(token), 0))
        return true;
    std::function<void()> dropped;
    {
        std::lock_guard lock(q.mutex);
        if (auto it = q.pending.find(token); it != q.pending.end()) {
            dropped = std::move(it->second.work);
            q.pending.erase(it);
        }
    }
    return false;
}

} // namespace TNX
