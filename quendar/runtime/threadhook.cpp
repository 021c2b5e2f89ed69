#include "quendar/runtime/threadhook.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <map>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "platform/text/format.h"
#include "platform/thread/thread.h"
#include "platform/win32/message.h"
#include "quendar/runtime/lock.h"
#include "quendar/runtime/logger.h"

namespace Quendar {

namespace {
// The process-wide list of live CHooks and its lock. Never destroyed: hooks may be released
// by threads that outlive static destruction.
struct HookList {
    CRL_CriticalSection lock;
    std::vector<CHook*> hooks;
    std::uint64_t nextToken = 0;
};
HookList& Hooks()
{
    static HookList* const list = [] {
        auto* made = new HookList;
#if defined(__SANITIZE_ADDRESS__)
        // Kept on purpose; once the library is unloaded nothing points at it any more.
        __lsan_ignore_object(made);
#endif
        return made;
    }();
    return *list;
}

std::uint32_t Low32(const void* p)
{
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}

// Records still queued when their owner thread ends are never retrieved: at the end of every
// thread that made a CHook, its hooks refuse further posts and drop what they hold, and the
// references to the targets go with them. Made before the thread's message queue, so it ends
// after it.
struct OwnerThreadEnd {
    bool armed = false;
    ~OwnerThreadEnd()
    {
        if (armed)
            CHook::DropPendingOf(GetCurrentThreadId());
    }
};
thread_local OwnerThreadEnd t_ownerEnd;

LRESULT ThreadHookProc(int code, WPARAM wParam, LPARAM lParam)
{
    CHook* hook = CHook::GetThreadHookObject(GetCurrentThreadId(), false);
    if (!hook)
        return CallNextHookEx(nullptr, code, wParam, lParam);
    const LRESULT result = hook->OnHookProc(code, wParam, reinterpret_cast<MSG*>(lParam));
    hook->Release();
    return result;
}
} // namespace

// ---- CHook

CHook* CHook::GetThreadHookObject(DWORD threadId, bool create)
{
    HookList& list = Hooks();
    CScopedLock lock(list.lock);
    for (CHook* hook : list.hooks) {
        if (hook->m_ownerThread == threadId && hook->m_refs > 0) {
            ++hook->m_refs;
            return hook;
        }
    }
    if (!create || threadId != GetCurrentThreadId())
        return nullptr;
    CHook* hook = new (std::nothrow) CHook;
    if (hook && !hook->m_hook) {
        delete hook;
        hook = nullptr;
    }
    if (hook)
        list.hooks.push_back(hook);
    return hook;
}

std::size_t CHook::LiveCount(DWORD threadId)
{
    HookList& list = Hooks();
    CScopedLock lock(list.lock);
    return static_cast<std::size_t>(std::count_if(list.hooks.begin(), list.hooks.end(),
                                                  [&](const CHook* h) { return h->m_ownerThread == threadId; }));
}

void CHook::DropPendingOf(DWORD threadId)
{
    std::vector<CThreadHook*> targets;
    {
        HookList& list = Hooks();
        CScopedLock lock(list.lock);
        for (CHook* hook : list.hooks) {
            if (hook->m_ownerThread != threadId)
                continue;
            hook->m_ownerGone = true;
            for (auto& [token, pending] : hook->m_pending)
                targets.push_back(pending.target);
            hook->m_pending.clear();
        }
    }
    // Releasing may destroy targets and with them hooks: outside the lock.
    for (CThreadHook* target : targets)
        target->Release();
}

CHook::CHook() : m_ownerThread(GetCurrentThreadId())
{
    t_ownerEnd.armed = true;
    // One name per owner thread and copy of this library, not per CHook: a thread whose
    // objects come and go would otherwise register a new message every time and fill the
    // process's table of registered names.
    m_name = vt::FormatW(u"THREAD:%8.8X::HOOK:%8.8X", m_ownerThread, Low32(&Hooks()));
    m_hookMessage = RegisterWindowMessage(reinterpret_cast<LPCWSTR>(m_name.utf16()));
    if (m_hookMessage != 0)
        m_hook = SetWindowsHookEx(WH_GETMESSAGE, ThreadHookProc, nullptr, m_ownerThread);
    if (m_hook)
        Trace("CHook::CHook", 2, u"%s, hookMessage=%d", m_name, m_hookMessage);
    else
        Log("CHook::CHook", u"Error", 1, u"Cannot hook thread %d for %s", m_ownerThread, m_name);
}

CHook::~CHook()
{
    if (m_hook) {
        UnhookWindowsHookEx(m_hook);
        Trace("CHook::~CHook", 2, u"THREAD:%8.8X::HOOK:%8.8X", m_ownerThread, Low32(this));
    }
}

ULONG CHook::AddRef()
{
    CScopedLock lock(Hooks().lock);
    return ++m_refs;
}

ULONG CHook::Release()
{
    HookList& list = Hooks();
    ULONG left = 0;
    {
        CScopedLock lock(list.lock);
        left = --m_refs;
        if (left == 0)
            list.hooks.erase(std::remove(list.hooks.begin(), list.hooks.end(), this), list.hooks.end());
    }
    // Out of the list, nobody can find it any more: unhook outside the lock.
    if (left == 0)
        delete this;
    return left;
}

BOOL CHook::PostHookMessage(CThreadHook* target, const HookRecord& record)
{
    if (!target)
        return FALSE;
    HookList& list = Hooks();
    target->AddRef();
    std::uint64_t token = 0;
    {
        CScopedLock lock(list.lock);
        if (!m_ownerGone) {
            token = ++list.nextToken;
            m_pending.emplace(token, Pending{target, record});
        }
    }
    // Only a token travels in the queue: whoever takes the record from the table owns it, so a
    // message retrieved after its thread dropped the record does nothing.
    const BOOL posted = token && PostThreadMessage(m_ownerThread, m_hookMessage, 0, static_cast<LPARAM>(token));
    if (!posted) {
        bool taken = !token;
        if (token) {
            CScopedLock lock(list.lock);
            taken = m_pending.erase(token) != 0;
        }
        if (taken)
            target->Release();
    }
    return posted;
}

LRESULT CHook::OnHookProc(int code, WPARAM removal, MSG* msg)
{
    if (code == HC_ACTION && (removal & PM_REMOVE) && msg && msg->message == m_hookMessage) {
        std::optional<Pending> pending;
        {
            CScopedLock lock(Hooks().lock);
            if (const auto it = m_pending.find(static_cast<std::uint64_t>(msg->lParam)); it != m_pending.end()) {
                pending = it->second;
                m_pending.erase(it);
            }
        }
        msg->wParam = 0;
        msg->lParam = 0;
        if (pending) {
            if (pending->record.message != 0) {
                try {
                    pending->target->DispatchHookMessage(pending->record);
                } catch (...) {
                    Log("CHook::OnHookProc", u"Error", 1, u"Exception in OnHookMessage");
                }
            }
            // The posting reference goes whether or not a handler matched: keeping it would
            // keep the object alive for ever.
            pending->target->Release();
        }
    }
    return CallNextHookEx(m_hook, code, removal, reinterpret_cast<LPARAM>(msg));
}

// ---- CThreadHook

CThreadHook::CThreadHook(DWORD threadId)
{
    if (threadId != 0)
        m_hook = CHook::GetThreadHookObject(threadId);
    Trace("CThreadHook::CThreadHook", 3, u"this=%8.8X", Low32(this));
}

CThreadHook::~CThreadHook()
{
    if (m_hook)
        m_hook->Release();
    Trace("CThreadHook::~CThreadHook", 3, u"this=%8.8X", Low32(this));
}

BOOL CThreadHook::PostHookMessage(UINT message, WPARAM first, LPARAM second)
{
    if (!m_hook)
        return FALSE;
    return m_hook->PostHookMessage(this, HookRecord{message, first, second});
}

LRESULT CThreadHook::DispatchHookMessage(const HookRecord& record)
{
    const HookMap* map = nullptr;
    try {
        map = GetHookMap();
    } catch (...) {
        map = nullptr;
    }
    return DispatchTable(map, record);
}

LRESULT CThreadHook::DispatchTable(const HookMap* map, const HookRecord& record)
{
    if (!map)
        return 0;
    if (map->base)
        DispatchTable(map->base(), record);
    LRESULT result = 0;
    for (const HookMapEntry* entry = map->entries; entry && entry->message != HookMessage::None; ++entry) {
        if (HookMessageId(entry->message) == record.message && entry->handler) {
            (this->*(entry->handler))(record.first, record.second, &result);
            result = 1;
        }
    }
    return result;
}

} // namespace Quendar
