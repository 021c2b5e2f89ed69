// Work handed from any thread to the thread that created an object.
//
// A CThreadHook belongs to the thread that constructs it. PostHookMessage, from any thread,
// queues a message that the owner thread handles inside its message retrieval (GetMessage or
// PeekMessage with PM_REMOVE, or its Qt event loop): the object's handler table is walked,
// base classes first, and every entry for the message runs. A target is recognised by its
// identity, not by its address alone: a message that arrives after its target was destroyed is
// dropped unseen, even when a new object now lives at that address. A message in flight holds a
// reference on its target.
//
//   class CWatcher : public CThreadHook {
//       DECLARE_THREAD_HOOK_MAP()
//       void OnFound(WPARAM, LPARAM, LRESULT*);
//   };
//   BEGIN_THREAD_HOOK_MAP(CWatcher, CThreadHook)
//       ON_THREAD_HOOK_MESSAGE(WM_FOUND, OnFound)
//   END_THREAD_HOOK_MAP()
#pragma once

#include <cstdint>
#include <functional>

#include "common/threading.h"
#include "platform/base/types.h"
#include "platform/win32/wintypes.h"

class CThreadHook;
class CHook;

using THREAD_HOOK_HANDLER = void (*)(CThreadHook* self, WPARAM wParam, LPARAM lParam, LRESULT* result);

struct THREAD_HOOK_MAP_ENTRY {
    UINT message; // a registered message or WM_TIMER; 0 ends the table
    DWORD reserved;
    THREAD_HOOK_HANDLER handler; // calls the member with the object pointer adjusted to its class
};

struct THREAD_HOOK_MAP {
    const THREAD_HOOK_MAP* (*pfnGetBaseMap)(); // null for CThreadHook itself
    const THREAD_HOOK_MAP_ENTRY* lpEntries;
};

// Ticks of a timer started with CThreadHook::SetTimer reach the table as WM_TIMER with this
// wParam and lParam 0.
constexpr WPARAM THREAD_HOOK_TIMER_EVENT = 4007;
constexpr UINT THREAD_HOOK_TIMER_INTERVAL = 2500;

class CThreadHook : public CRL_RefCounted {
public:
    CThreadHook();
    ~CThreadHook() override;

    virtual const THREAD_HOOK_MAP* GetHookMap() const;
    static const THREAD_HOOK_MAP* GetThisHookMap();

    // From any thread. FALSE when the object has no hook, is not live, or the message cannot
    // be queued.
    BOOL PostHookMessage(UINT message, WPARAM wParam, LPARAM lParam);
    // From any thread: work run on the owner thread, in order with the messages, while the object
    // is live. FALSE as for PostHookMessage; the work is then dropped unrun.
    BOOL PostHookWork(std::function<void()> work);
    // On the owner thread only: a repeating 2500 ms thread timer. Returns its id, 0 on failure.
    UINT_PTR SetTimer();
    // 0 for id 0 or a timer this object's thread does not know.
    BOOL KillTimer(UINT_PTR timerId);
    bool IsRegistered() const;
    // Runs the handlers of map (the object's own when null), base classes first. True when an
    // entry of map's own table ran.
    bool DispatchHookMessage(const MSG& msg, const THREAD_HOOK_MAP* map = nullptr);

    DWORD OwnerThreadId() const;

private:
    friend class CHook;
    friend struct LiveTargets;
    CHook* m_pHook = nullptr;
    std::uint64_t m_serial = 0;
};

#define DECLARE_THREAD_HOOK_MAP()                   \
public:                                             \
    static const THREAD_HOOK_MAP* GetThisHookMap(); \
    const THREAD_HOOK_MAP* GetHookMap() const override;

#define BEGIN_THREAD_HOOK_MAP(theClass, baseClass)      \
    const THREAD_HOOK_MAP* theClass::GetHookMap() const \
    {                                                   \
        return GetThisHookMap();                        \
    }                                                   \
    const THREAD_HOOK_MAP* theClass::GetThisHookMap()   \
    {                                                   \
        using ThisHookClass = theClass;                 \
        using BaseHookClass = baseClass;                \
        static const THREAD_HOOK_MAP_ENTRY entries[] = {

#define ON_THREAD_HOOK_MESSAGE(message, memberFn) \
    {(message), 0,                                \
     [](CThreadHook* self, WPARAM w, LPARAM l, LRESULT* r) { static_cast<ThisHookClass*>(self)->memberFn(w, l, r); }},

#define END_THREAD_HOOK_MAP()                                                  \
    {                                                                          \
        0, 0, nullptr                                                          \
    }                                                                          \
    }                                                                          \
    ;                                                                          \
    static const THREAD_HOOK_MAP map{&BaseHookClass::GetThisHookMap, entries}; \
    return &map;                                                               \
    }
