// The library's lock and its guard.
#pragma once

#include "platform/thread/sync.h"

namespace Quendar {

// A re-entrant critical section.
class CRL_CriticalSection {
public:
    CRL_CriticalSection() { InitializeCriticalSection(&m_cs); }
    ~CRL_CriticalSection() { DeleteCriticalSection(&m_cs); }
    CRL_CriticalSection(const CRL_CriticalSection&) = delete;
    CRL_CriticalSection& operator=(const CRL_CriticalSection&) = delete;

    void Enter() { EnterCriticalSection(&m_cs); }
    void Leave() { LeaveCriticalSection(&m_cs); }

private:
    CRITICAL_SECTION m_cs;
};

// Built locked; leaves the section when it goes out of scope, or earlier with Unlock.
class CScopedLock {
public:
    explicit CScopedLock(CRL_CriticalSection& section) : m_section(&section) { m_section->Enter(); }
    ~CScopedLock() { Unlock(); }
    CScopedLock(const CScopedLock&) = delete;
    CScopedLock& operator=(const CScopedLock&) = delete;

    void Unlock()
    {
        if (m_locked) {
            m_locked = false;
            m_section->Leave();
        }
    }
    bool IsLocked() const { return m_locked; }

private:
    CRL_CriticalSection* m_section;
    bool m_locked = true;
};

} // namespace Quendar
