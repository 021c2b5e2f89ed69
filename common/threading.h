// The in-house threading runtime: a re-entrant lock with its scope guard, intrusive reference
// counts, a worker thread with a cooperative stop, new GUID texts and thread naming.
#pragma once

#include <atomic>

#include <QString>

#include "platform/base/types.h"
#include "platform/thread/handle.h"
#include "platform/thread/sync.h"

// The platform's re-entrant lock and its guard (platform/thread/sync.h) under the runtime's names.
class CRL_CriticalSection : public vt::CriticalSection {
public:
    CRL_CriticalSection() = default;
    virtual ~CRL_CriticalSection() = default;

    void Enter() { lock(); }
    void Leave() { unlock(); }
};

class CScopedLock : public vt::CriticalSectionLock {
public:
    explicit CScopedLock(CRL_CriticalSection* cs) : vt::CriticalSectionLock(*cs) {}
    explicit CScopedLock(CRL_CriticalSection& cs) : vt::CriticalSectionLock(cs) {}
    virtual ~CScopedLock() = default;

    void Unlock() { unlock(); }
};

// Starts with one reference, held by whoever creates the object.
class CRL_RefCounted {
public:
    CRL_RefCounted() = default;
    CRL_RefCounted(const CRL_RefCounted&) = delete;
    CRL_RefCounted& operator=(const CRL_RefCounted&) = delete;

    LONG AddRef() { return InterlockedIncrement(&m_cRef); }
    // Deletes the object when the count reaches zero; returns the new count.
    virtual LONG Release();

protected:
    virtual ~CRL_RefCounted() = default;
    // Drops one reference unless it is the last; true when dropped. Lets a holder give up its
    // reference under a lock without running a destructor there.
    bool ReleaseUnlessLast();

private:
    volatile LONG m_cRef = 1;
};

// A worker thread. Run polls IsStopRequested and returns soon after Stop asks it to.
//
// Stop never kills the thread: when Run has not returned within the stop time-out, Stop
// reports it and returns FALSE, the thread keeps running with its stop flag set and a later
// Stop waits again. A derived class must Stop in its own destructor (Run uses its members);
// the base destructor then only waits, without a limit, for a thread still running.
class CRL_Thread {
public:
    CRL_Thread() = default;
    virtual ~CRL_Thread();
    CRL_Thread(const CRL_Thread&) = delete;
    CRL_Thread& operator=(const CRL_Thread&) = delete;

    // Starts the thread unless it has one already (TRUE then too); FALSE when it cannot be made.
    BOOL Start(DWORD stopTimeoutMs = INFINITE);
    // FALSE without a thread, or when the thread missed the time-out (it is then still there).
    BOOL Stop();

    bool IsStopRequested() const { return m_bStop.load(std::memory_order_acquire); }
    bool IsRunning() const { return m_bRunning.load(std::memory_order_acquire); }
    bool HasThread() const { return m_hThread != nullptr; }
    DWORD ThreadId() const { return m_dwThreadId; }

    // Names the calling thread for debuggers and system tools.
    static void SetThreadName(const char* name);

protected:
    virtual void Run() = 0;

private:
    static DWORD ThreadProc(LPVOID parameter);

    HANDLE m_hThread = nullptr;
    DWORD m_dwThreadId = 0;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bRunning{false};
    DWORD m_dwStopTimeout = INFINITE;
};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" of a new random GUID, upper case.
QString CreateGuidString();
