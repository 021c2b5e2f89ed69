// Handing work from worker threads to the thread that created an object.
//
// An object deriving from CThreadHook is bound to its owner thread. A worker posts a record
// (a registered message id and two pointer-sized parameters) to it; the owner thread's
// WH_GETMESSAGE hook takes the record off the queue and runs the handlers of the object's
// class for that message, on the owner thread, between its other messages. The owner thread
// must retrieve messages (a Qt event loop or GetMessage/PeekMessage); records still queued when
// it ends are dropped with their references. The records travel through the platform's
// owner-thread queue (platform/thread/ownerthread.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include <QString>

#include "platform/base/types.h"
#include "platform/win32/wintypes.h"
#include "quendar/runtime/messages.h"

namespace Quendar {

// What a worker hands over. The parameters are pointer-sized so that pointers travel in them.
struct HookRecord {
    UINT message = 0;
    WPARAM first = 0;
    LPARAM second = 0;
};

class CThreadHook;

// A handler: a member function of a class deriving from CThreadHook, taking the two
// parameters and a result word.
using HookHandler = void (CThreadHook::*)(WPARAM first, LPARAM second, LRESULT* result);
template <class T> HookHandler HookHandlerOf(void (T::*handler)(WPARAM, LPARAM, LRESULT*))
{
    return static_cast<HookHandler>(handler);
}

struct HookMapEntry {
    HookMessage message; // HookMessage::None ends the table
    HookHandler handler;
};

// The handler table of a class: its own entries and the table of its base class, if any.
struct HookMap {
    const HookMap* (*base)();
    const HookMapEntry* entries;
};

// One per thread that owns hooked objects: the thread's registered hook message and its
// WH_GETMESSAGE hook. Shared by every CThreadHook of the thread; lives while one holds it.
class CHook {
public:
    // The live CHook of `threadId` with one more reference. When there is none: a new one
    // when `threadId` is the calling thread and `create` is set (null when its hook cannot be
    // installed), else null.
    static CHook* GetThreadHookObject(DWORD threadId, bool create = true);
    // How many CHooks are alive for a thread (0 or 1).
    static std::size_t LiveCount(DWORD threadId);

    ULONG AddRef();
    ULONG Release();

    // Posts a copy of the record to the owner thread with one more reference to the target,
    // held until the record has run or is dropped.
    // FALSE when posting fails (the copy and the reference are then dropped).
    BOOL PostHookMessage(CThreadHook* target, const HookRecord& record);

    UINT HookMessageId() const { return m_hookMessage; }
    DWORD OwnerThread() const { return m_ownerThread; }
    HHOOK HookHandle() const { return m_hook; }
    const QString& MessageName() const { return m_name; }

    // The WH_GETMESSAGE work for one retrieved message.
    LRESULT OnHookProc(int code, WPARAM removal, MSG* msg);
    // The owner thread ends: its hooks take no more records and release the queued ones.
    static void DropPendingOf(DWORD threadId);

private:
    CHook();
    ~CHook();
    CHook(const CHook&) = delete;
    CHook& operator=(const CHook&) = delete;

    struct Pending {
        CThreadHook* target;
        HookRecord record;
    };

    ULONG m_refs = 1;
    bool m_ownerGone = false; // under the hook list's lock, as the table
    std::map<std::uint64_t, Pending> m_pending; // posted, not yet retrieved, by token
    UINT m_hookMessage = 0;
    DWORD m_ownerThread = 0;
    HHOOK m_hook = nullptr;
    QString m_name;
};

class CThreadHook {
public:
    // Binds the object to the thread `threadId` (the creating thread; 0 for none).
    explicit CThreadHook(DWORD threadId);
    virtual ~CThreadHook();
    CThreadHook(const CThreadHook&) = delete;
    CThreadHook& operator=(const CThreadHook&) = delete;

    virtual const HookMap* GetHookMap() const = 0;
    // Supplied by the COM object that derives from this class.
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

    // 0 when the object has no owner thread; else the posting result (non-zero on success).
    BOOL PostHookMessage(UINT message, WPARAM first, LPARAM second);
    BOOL PostHookMessage(HookMessage message, WPARAM first, LPARAM second)
    {
        return PostHookMessage(HookMessageId(message), first, second);
    }

    // Runs the handlers for the record: those of the base tables first, then this class's.
    // 1 when an entry of the object's own table ran, else 0.
    LRESULT DispatchHookMessage(const HookRecord& record);

    CHook* Hook() const { return m_hook; }

private:
    LRESULT DispatchTable(const HookMap* map, const HookRecord& record);

    CHook* m_hook = nullptr;
};

} // namespace Quendar
