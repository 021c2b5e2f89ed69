// The library's lock and its guard: the platform's pair (platform/thread/sync.h) under the
// library's names.
#pragma once

#include "platform/thread/sync.h"

namespace Quendar {

// A re-entrant critical section.
class CRL_CriticalSection : public vt::CriticalSection {
public:
    void Enter() { lock(); }
    void Leave() { unlock(); }
};

// Built locked; leaves the section when it goes out of scope, or earlier with Unlock.
class CScopedLock : public vt::CriticalSectionLock {
public:
    explicit CScopedLock(CRL_CriticalSection& section) : vt::CriticalSectionLock(section) {}

    void Unlock() { unlock(); }
    bool IsLocked() const { return held(); }
};

} // namespace Quendar
