#include "quendar/runtime/threadhook.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "platform/text/format.h"
#include "platform/thread/ownerthread.h"
#include "platform/thread/thread.h"
#include "platform/win32/message.h"
#include "quendar/runtime/lock.h"
#include "quendar/runtime/logger.h"
#include "records/refcounted.h"

namespace Quendar {

namespace {
// The process-wide list of live CHooks and its lock. Never destroyed: hooks may be released
// by threads that outlive static destruction.
struct HookList {
    CRL_CriticalSection lock;
    std::vector<CHook*> hooks;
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

// The records handed to owner threads. Kept like the hook list: records of a thread that ends
// unpumped are dropped from it then, releasing their targets.
vt::OwnerThreadQueue& HandOffs()
{
    static vt::OwnerThreadQueue* const queue = [] {
        auto* made = new vt::OwnerThreadQueue;
#if defined(__SANITIZE_ADDRESS__)
        __lsan_ignore_object(made);
#endif
        return made;
    }();
    return *queue;
}

std::uint32_t Low32(const void* p)
{
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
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

CHook::CHook() : m_ownerThread(GetCurrentThreadId())
{
    // One name per owner thread and copy of this library, not per CHook: a thread whose
    // objects come and go would otherwise register a new message every time and fill the
    // process's table of registered names.
    m_name = vt::FormatW(u"THREAD:%8.8X::HOOK:%8.8X", m_ownerThread, Low32(&Hooks()));
    m_hookMessage = RegisterWindowMessage(reinterpret_cast<LPCWSTR>(m_name.utf16()));
    if (m_hookMessage != 0)
        m_hook = SetWindowsHookEx(WH_GETMESSAGE, ThreadHookProc, nullptr, m_ownerThread);
    if (m_hook)
        HandOffs().Open();
    if (m_hook)
        Trace("CHook::CHook", vt::LogLevel::Info, u"%s, hookMessage=%d", m_name, m_hookMessage);
    else
        Log("CHook::CHook", u"Error", vt::LogLevel::Error, u"Cannot hook thread %d for %s", m_ownerThread, m_name);
}

CHook::~CHook()
{
    if (m_hook) {
        UnhookWindowsHookEx(m_hook);
        Trace("CHook::~CHook", vt::LogLevel::Info, u"THREAD:%8.8X::HOOK:%8.8X", m_ownerThread, Low32(this));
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
    // The posting reference travels with the record: it goes after the handlers ran, or when the
    // record is dropped unrun (posting failed, or the owner thread ended without retrieving it).
    const RefPtr<CThreadHook> held(target);
    const std::uint64_t token = HandOffs().Put(m_ownerThread, [held, record] {
        if (record.message == 0)
            return;
        try {
            held->DispatchHookMessage(record);
        } catch (...) {
            Log("CHook::OnHookProc", u"Error", vt::LogLevel::Error, u"Exception in OnHookMessage");
        }
    });
    if (token == 0)
        return FALSE;
    if (PostThreadMessage(m_ownerThread, m_hookMessage, reinterpret_cast<WPARAM>(target), static_cast<LPARAM>(token)))
        return TRUE;
    HandOffs().Cancel(token);
    return FALSE;
}

LRESULT CHook::OnHookProc(int code, WPARAM removal, MSG* msg)
{
    if (code == HC_ACTION && (removal & PM_REMOVE) && msg && msg->message == m_hookMessage) {
        if (std::function<void()> work = HandOffs().Take(static_cast<std::uint64_t>(msg->lParam))) {
            work();
            work = nullptr; // the posting reference goes here, on the owner thread
        }
        msg->wParam = 0;
        msg->lParam = 0;
    }
    return CallNextHookEx(m_hook, code, removal, reinterpret_cast<LPARAM>(msg));
}

// ---- CThreadHook

CThreadHook::CThreadHook(DWORD threadId)
{
    if (threadId != 0)
        m_hook = CHook::GetThreadHookObject(threadId);
    Trace("CThreadHook::CThreadHook", vt::LogLevel::Method, u"this=%8.8X", Low32(this));
}

CThreadHook::~CThreadHook()
{
    if (m_hook)
        m_hook->Release();
    Trace("CThreadHook::~CThreadHook", vt::LogLevel::Method, u"this=%8.8X", Low32(this));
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
