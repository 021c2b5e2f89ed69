/*
 * Carries out the reference counting and the worker thread's life cycle. A non-null m_hThread
 * means that a thread is still owned; m_bStop carries the request to the worker and m_bRunning
 * reports back whether Run is active.
 */
#include "common/threading.h"

#include "common/trace.h"
#include "platform/base/guid.h"
#include "platform/thread/thread.h"

LONG CRL_RefCounted::Release()
{
    const LONG n = InterlockedDecrement(&m_cRef);
    if (n == 0)
        delete this;
    // The local n is returned because the object, and m_cRef with it, may already be deleted.
    return n;
}

bool CRL_RefCounted::ReleaseUnlessLast()
{
    LONG n = __atomic_load_n(&m_cRef, __ATOMIC_ACQUIRE);
    // The exchange succeeds only if the count is still n, so two holders cannot both drop from 2.
    // One takes it to 1 and gets true; the other rereads 1 and gets false, still holding its
    // reference.
    while (n > 1) {
        if (InterlockedCompareExchange(&m_cRef, n - 1, n) == n)
            return true;
        n = __atomic_load_n(&m_cRef, __ATOMIC_ACQUIRE);
    }
    return false;
}

CRL_Thread::~CRL_Thread()
{
    if (!m_hThread)
        return;
    if (!Stop()) {
        // The worker ignored its time-out. Waiting is the only safe end: its code still runs.
        WaitForSingleObject(m_hThread, INFINITE);
        CloseHandle(m_hThread);
    }
}

BOOL CRL_Thread::Start(DWORD stopTimeoutMs)
{
    if (m_hThread)
        return TRUE;
    // Set before the thread exists, so Run cannot see a stale stop request.
    m_bStop.store(false, std::memory_order_release);
    m_dwStopTimeout = stopTimeoutMs;
    m_hThread = CreateThread(nullptr, 0, &CRL_Thread::ThreadProc, this, 0, &m_dwThreadId);
    return m_hThread != nullptr;
}

DWORD CRL_Thread::ThreadProc(LPVOID parameter)
{
    auto* self = static_cast<CRL_Thread*>(parameter);
    self->m_bRunning.store(true, std::memory_order_release);
    self->Run();
    self->m_bRunning.store(false, std::memory_order_release);
    return 0;
}

BOOL CRL_Thread::Stop()
{
    if (!m_hThread)
        return FALSE;
    m_bStop.store(true, std::memory_order_release);
    if (WaitForSingleObject(m_hThread, m_dwStopTimeout) != WAIT_OBJECT_0) {
        VT_TRACE(TRACE_ERROR, u"CRL_Thread::Stop", u"thread %u did not stop within %u ms; still waiting for it",
                 m_dwThreadId, m_dwStopTimeout);
        return FALSE;
    }
    const BOOL closed = CloseHandle(m_hThread);
    m_hThread = nullptr;
    m_dwThreadId = 0;
    m_bStop.store(false, std::memory_order_release);
    m_bRunning.store(false, std::memory_order_release);
    return closed;
}

void CRL_Thread::SetThreadName(const char* name)
{
    if (name)
        vt::SetCurrentThreadName(name);
}

QString CreateGuidString()
{
    return vt::FormatGuidQ(vt::NewGuid());
}
