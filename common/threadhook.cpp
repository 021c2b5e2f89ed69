#include "common/threadhook.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <unordered_map>

#include "common/invariant.h"
#include "common/trace.h"
#include "platform/text/format.h"
#include "platform/thread/ownerthread.h"
#include "platform/thread/sync.h"
#include "platform/thread/thread.h"
#include "platform/win32/message.h"

// One per thread that owns thread hooks. Its reference count changes only under the hook-list
// lock, so a lookup never revives a hook that is being deleted.
class CHook {
public:
    // The thread's hook with one more reference; created for the calling thread when create is
    // set and it has none. Null otherwise.
    static CHook* GetThreadHookObject(DWORD threadId, bool create);
    void Release();

    BOOL PostHookMessage(CThreadHook* sender, const MSG& msg);
    BOOL PostHookWork(CThreadHook* sender, std::function<void()> work);
    UINT_PTR StartTimer(CThreadHook* target);
    BOOL KillTimer(UINT_PTR timerId);
    void KillTimersOf(const CThreadHook* target);
    LRESULT OnHookProc(int code, WPARAM wParam, MSG* msg);
    void OnTimer(UINT_PTR timerId);
    DWORD ThreadId() const { return m_threadId; }

private:
    CHook();
    ~CHook();

    struct TimerRecord {
        UINT_PTR id;
        WPARAM eventId;
        CThreadHook* target;
        std::uint64_t serial;
    };

    LONG m_refs = 1;
    UINT m_hookMessage = 0;
    DWORD m_threadId = 0;
    HHOOK m_hHook = nullptr;
    std::mutex m_lock; // timers
    std::map<UINT_PTR, TimerRecord> m_timers;
};

namespace {

// Process-wide state, built once and never destroyed: hooks may be destroyed at exit after
// ordinary statics are gone.
struct State {
    vt::CriticalSection hookListLock;
    std::map<DWORD, CHook*> hooks;
    vt::CriticalSection liveLock;
    std::unordered_map<const CThreadHook*, std::uint64_t> live;
    std::uint64_t nextSerial = 0;
    // The posted messages: a record for its token until the owner thread takes it, dropped with
    // its reference when that thread ends without retrieving it.
    vt::OwnerThreadQueue handOffs;
};

State& TheState()
{
    alignas(State) static unsigned char storage[sizeof(State)];
    static std::once_flag once;
    std::call_once(once, [] { new (storage) State(); });
    return *std::launder(reinterpret_cast<State*>(storage));
}

LRESULT ThreadHookProc(int code, WPARAM wParam, LPARAM lParam)
{
    CHook* hook = CHook::GetThreadHookObject(GetCurrentThreadId(), false);
    if (!hook)
        return CallNextHookEx(nullptr, code, wParam, lParam);
    const LRESULT result = hook->OnHookProc(code, wParam, reinterpret_cast<MSG*>(lParam));
    hook->Release();
    return result;
}

void HookTimerProc(HWND, UINT, UINT_PTR timerId, DWORD)
{
    CHook* hook = CHook::GetThreadHookObject(GetCurrentThreadId(), false);
    if (!hook)
        return;
    hook->OnTimer(timerId);
    hook->Release();
}

bool DispatchMap(CThreadHook* self, const MSG& msg, const THREAD_HOOK_MAP* map, LRESULT* result)
{
    if (!map)
        return false;
    if (map->pfnGetBaseMap)
        DispatchMap(self, msg, map->pfnGetBaseMap(), result);
    bool called = false;
    for (const THREAD_HOOK_MAP_ENTRY* e = map->lpEntries; e && e->message != 0; ++e) {
        if (e->message == msg.message && e->handler) {
            e->handler(self, msg.wParam, msg.lParam, result);
            *result = 1;
            called = true;
        }
    }
    return called;
}

} // namespace

// Reference handling on targets that may have been deleted directly: both run under the live
// lock and act only on the object that carries the expected serial.
struct LiveTargets {
    static bool IsLive(const CThreadHook* target, std::uint64_t serial)
    {
        State& s = TheState();
        std::lock_guard guard(s.liveLock);
        const auto it = s.live.find(target);
        return it != s.live.end() && it->second == serial;
    }
    // Adds a reference when the target is live.
    static bool Reference(CThreadHook* target, std::uint64_t serial)
    {
        State& s = TheState();
        std::lock_guard guard(s.liveLock);
        const auto it = s.live.find(target);
        if (it == s.live.end() || it->second != serial)
            return false;
        target->AddRef();
        return true;
    }
    // Drops a reference taken by Reference, unless the target is gone. The last reference is
    // released outside the lock, since the destructor may wait on threads that post.
    static void Unreference(CThreadHook* target, std::uint64_t serial)
    {
        bool last = false;
        {
            State& s = TheState();
            std::lock_guard guard(s.liveLock);
            const auto it = s.live.find(target);
            if (it == s.live.end() || it->second != serial)
                return;
            last = !target->ReleaseUnlessLast();
        }
        if (last)
            target->Release();
    }
};

// ---- CHook ---------------------------------------------------------------------------------

CHook* CHook::GetThreadHookObject(DWORD threadId, bool create)
{
    State& s = TheState();
    std::lock_guard guard(s.hookListLock);
    const auto it = s.hooks.find(threadId);
    if (it != s.hooks.end()) {
        ++it->second->m_refs;
        return it->second;
    }
    if (!create || threadId != GetCurrentThreadId())
        return nullptr;
    return new CHook(); // enters itself into the list under the (re-entrant) lock
}

CHook::CHook() : m_threadId(GetCurrentThreadId())
{
    const QString name = vt::FormatW(u"THREAD:%8.8X::HOOK:%8.8X", m_threadId,
                                     static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(this)));
    m_hookMessage = RegisterWindowMessage(reinterpret_cast<LPCWSTR>(name.utf16()));
    m_hHook = SetWindowsHookEx(WH_GETMESSAGE, &ThreadHookProc, nullptr, m_threadId);
    State& s = TheState();
    if (m_hHook)
        s.handOffs.Open();
    {
        std::lock_guard guard(s.hookListLock);
        s.hooks[m_threadId] = this;
    }
    VT_TRACE(TRACE_INFO, u"CHook::CHook", u"%s, hookMessage=%d", name, m_hookMessage);
    if (!m_hHook)
        VT_TRACE(TRACE_ERROR, u"CHook::CHook", u"the message hook of thread %u could not be installed", m_threadId);
}

CHook::~CHook()
{
    if (m_hHook)
        UnhookWindowsHookEx(m_hHook);
    // Every target of what is left is gone (each live object holds this hook); timers are
    // thread-bound and can only be killed here on the owner thread.
    if (GetCurrentThreadId() == m_threadId) {
        for (const auto& [id, record] : m_timers)
            ::KillTimer(nullptr, id);
    }
    VT_TRACE(TRACE_INFO, u"CHook::~CHook", u"THREAD:%8.8X::HOOK:%8.8X", m_threadId,
             static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(this)));
}

void CHook::Release()
{
    State& s = TheState();
    {
        std::lock_guard guard(s.hookListLock);
        if (--m_refs > 0)
            return;
        const auto it = s.hooks.find(m_threadId);
        if (it != s.hooks.end() && it->second == this)
            s.hooks.erase(it);
    }
    delete this;
}

BOOL CHook::PostHookMessage(CThreadHook* sender, const MSG& msg)
{
    return PostHookWork(sender, [sender, msg] {
        if (msg.message != 0)
            sender->DispatchHookMessage(msg);
    });
}

BOOL CHook::PostHookWork(CThreadHook* sender, std::function<void()> work)
{
    const std::uint64_t serial = sender->m_serial;
    if (!m_hHook || !LiveTargets::Reference(sender, serial))
        return FALSE;
    // The reference goes with the record, after its handlers ran or when it is dropped unrun.
    std::shared_ptr<CThreadHook> held(sender, [serial](CThreadHook* t) { LiveTargets::Unreference(t, serial); });
    vt::OwnerThreadQueue& handOffs = TheState().handOffs;
    const std::uint64_t token = handOffs.Put(m_threadId, [held, serial, work = std::move(work)] {
        if (!LiveTargets::IsLive(held.get(), serial))
            return;
        try {
            work();
        } catch (...) {
            VT_TRACE(TRACE_ERROR, u"CHook::OnHookProc", u"Exception in OnHookMessage");
        }
    });
    if (token == 0)
        return FALSE;
    // The token, not a pointer, travels in the queue: a message whose record is gone matches nothing.
    if (PostThreadMessage(m_threadId, m_hookMessage, reinterpret_cast<WPARAM>(sender), static_cast<LPARAM>(token)))
        return TRUE;
    handOffs.Cancel(token);
    return FALSE;
}

LRESULT CHook::OnHookProc(int code, WPARAM wParam, MSG* msg)
{
    if (code == HC_ACTION && (wParam & PM_REMOVE) && msg && m_hookMessage != 0 && msg->message == m_hookMessage) {
        if (std::function<void()> work = TheState().handOffs.Take(static_cast<std::uint64_t>(msg->lParam))) {
            work();
            work = nullptr; // the posting reference goes here, on the owner thread
        }
        msg->lParam = 0;
        msg->wParam = 0;
    }
    return CallNextHookEx(m_hHook, code, wParam, reinterpret_cast<LPARAM>(msg));
}

UINT_PTR CHook::StartTimer(CThreadHook* target)
{
    if (GetCurrentThreadId() != m_threadId)
        return 0;
    const UINT_PTR id = ::SetTimer(nullptr, 0, THREAD_HOOK_TIMER_INTERVAL, &HookTimerProc);
    if (id == 0)
        return 0;
    std::lock_guard guard(m_lock);
    m_timers[id] = TimerRecord{id, THREAD_HOOK_TIMER_EVENT, target, target->m_serial};
    return id;
}

BOOL CHook::KillTimer(UINT_PTR timerId)
{
    if (timerId == 0)
        return FALSE;
    {
        std::lock_guard guard(m_lock);
        if (m_timers.erase(timerId) == 0)
            return FALSE;
    }
    return ::KillTimer(nullptr, timerId);
}

void CHook::KillTimersOf(const CThreadHook* target)
{
    if (GetCurrentThreadId() != m_threadId)
        return;
    std::lock_guard guard(m_lock);
    for (auto it = m_timers.begin(); it != m_timers.end();) {
        if (it->second.target == target) {
            ::KillTimer(nullptr, it->first);
            it = m_timers.erase(it);
        } else {
            ++it;
        }
    }
}

void CHook::OnTimer(UINT_PTR timerId)
{
    std::optional<TimerRecord> record;
    {
        std::lock_guard guard(m_lock);
        const auto it = m_timers.find(timerId);
        if (it != m_timers.end())
            record = it->second;
    }
    if (!record)
        return;
    if (!LiveTargets::Reference(record->target, record->serial)) {
        KillTimer(timerId); // its target is gone
        return;
    }
    MSG msg;
    msg.message = WM_TIMER;
    msg.wParam = record->eventId;
    msg.lParam = 0;
    try {
        record->target->DispatchHookMessage(msg);
    } catch (...) {
        VT_TRACE(TRACE_ERROR, u"CHook::OnTimer", u"Exception in OnHookMessage");
    }
    LiveTargets::Unreference(record->target, record->serial);
}

// ---- CThreadHook ---------------------------------------------------------------------------

CThreadHook::CThreadHook()
{
    m_pHook = CHook::GetThreadHookObject(GetCurrentThreadId(), true);
    State& s = TheState();
    {
        std::lock_guard guard(s.liveLock);
        m_serial = ++s.nextSerial;
        s.live[this] = m_serial;
    }
    VT_TRACE(TRACE_DETAIL, u"CThreadHook::CThreadHook", u"this=%8.8X", static_cast<const void*>(this));
}

CThreadHook::~CThreadHook()
{
    {
        State& s = TheState();
        std::lock_guard guard(s.liveLock);
        s.live.erase(this);
    }
    if (CHook* hook = m_pHook) {
        m_pHook = nullptr;
        hook->KillTimersOf(this);
        hook->Release();
    }
    VT_TRACE(TRACE_DETAIL, u"CThreadHook::~CThreadHook", u"this=%8.8X", static_cast<const void*>(this));
}

const THREAD_HOOK_MAP* CThreadHook::GetHookMap() const
{
    return GetThisHookMap();
}

const THREAD_HOOK_MAP* CThreadHook::GetThisHookMap()
{
    static const THREAD_HOOK_MAP_ENTRY entries[] = {{0, 0, nullptr}};
    static const THREAD_HOOK_MAP map{nullptr, entries};
    return &map;
}

BOOL CThreadHook::PostHookMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!m_pHook)
        return FALSE;
    MSG msg;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    return m_pHook->PostHookMessage(this, msg);
}

BOOL CThreadHook::PostHookWork(std::function<void()> work)
{
    VT_ASSERT(work);
    if (!m_pHook)
        return FALSE;
    return m_pHook->PostHookWork(this, std::move(work));
}

UINT_PTR CThreadHook::SetTimer()
{
    return m_pHook ? m_pHook->StartTimer(this) : 0;
}

BOOL CThreadHook::KillTimer(UINT_PTR timerId)
{
    return m_pHook ? m_pHook->KillTimer(timerId) : FALSE;
}

bool CThreadHook::IsRegistered() const
{
    return LiveTargets::IsLive(this, m_serial);
}

bool CThreadHook::DispatchHookMessage(const MSG& msg, const THREAD_HOOK_MAP* map)
{
    LRESULT result = 0;
    return DispatchMap(this, msg, map ? map : GetHookMap(), &result);
}

DWORD CThreadHook::OwnerThreadId() const
{
    return m_pHook ? m_pHook->ThreadId() : 0;
}
