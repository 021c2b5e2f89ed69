// Critical sections, events and interlocked operations.
#pragma once

#include <pthread.h>

#include "platform/base/types.h"
#include "platform/thread/handle.h"

// A re-entrant lock: the owning thread may enter again and must leave as often as it entered.
// Lives where the caller puts it (it is not movable once initialised), like its Win32 model.
struct CRITICAL_SECTION {
    pthread_mutex_t mutex;
    DWORD initialised = 0;
    DWORD OwningThread = 0; // atomically accessed; 0 when free
    LONG RecursionCount = 0; // owner only
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

void InitializeCriticalSection(LPCRITICAL_SECTION cs);
// Using a section that was never initialised (or already deleted) is a programming error and
// stops the process with a message, rather than corrupting memory as it would elsewhere.
void EnterCriticalSection(LPCRITICAL_SECTION cs);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs);
// A leave by a thread that does not own the section is ignored.
void LeaveCriticalSection(LPCRITICAL_SECTION cs);
void DeleteCriticalSection(LPCRITICAL_SECTION cs);

// Unnamed events only: a name gives null with ERROR_NOT_SUPPORTED.
HANDLE CreateEvent(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
// FALSE with ERROR_INVALID_HANDLE for a bad handle or one that is not an event.
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// Full-barrier atomic operations on 32-bit values; each returns what its Win32 namesake does.
inline LONG InterlockedIncrement(LONG volatile* target)
{
    return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(LONG volatile* target)
{
    return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST);
}
// The previous value.
inline LONG InterlockedExchange(LONG volatile* target, LONG value)
{
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchangeAdd(LONG volatile* target, LONG value)
{
    return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}
// Stores exchange when *target equals comparand; returns the previous value either way.
inline LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand)
{
    __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}

namespace vt {

// A CRITICAL_SECTION owned by an object; satisfies Lockable, so std::lock_guard,
// std::unique_lock and std::scoped_lock work with it.
class CriticalSection {
public:
    CriticalSection() { InitializeCriticalSection(&cs_); }
    ~CriticalSection() { DeleteCriticalSection(&cs_); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void lock() { EnterCriticalSection(&cs_); }
    bool try_lock() { return TryEnterCriticalSection(&cs_) != FALSE; }
    void unlock() { LeaveCriticalSection(&cs_); }
    LPCRITICAL_SECTION native() { return &cs_; }

private:
    CRITICAL_SECTION cs_;
};

// Enters on construction, leaves on destruction unless left early with unlock().
class CriticalSectionLock {
public:
    explicit CriticalSectionLock(LPCRITICAL_SECTION cs) : cs_(cs) { EnterCriticalSection(cs_); }
    explicit CriticalSectionLock(CriticalSection& cs) : CriticalSectionLock(cs.native()) {}
    ~CriticalSectionLock() { unlock(); }
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

    void unlock()
    {
        if (held_) {
            held_ = false;
            LeaveCriticalSection(cs_);
        }
    }
    bool held() const { return held_; }

private:
    LPCRITICAL_SECTION cs_;
    bool held_ = true;
};

} // namespace vt
