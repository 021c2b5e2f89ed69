/*
 * Implements critical sections on a recursive pthread mutex, and events as handles to waitable
 * objects. Initialising a section writes a marker that deleting it clears; the other section calls
 * test the marker first and abort the process on a mismatch. OwningThread and RecursionCount are
 * kept beside the mutex so that a leave can tell whether its caller is the owner. The event calls
 * turn a handle back into its object and report failure through the last-error value.
 */
#include "platform/thread/sync.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/base/diagnostics.h"
#include "platform/base/hresult.h"
#include "platform/thread/thread.h"

namespace {

constexpr DWORD kInitialised = 0x43534543; // "CESC"

[[noreturn]] void Misuse(const char* what)
{
    vt::Diagnostic("CriticalSection",
                   QStringLiteral("%1 on a critical section that is not initialised").arg(QString::fromUtf8(what)));
    std::abort();
}

void RequireInitialised(LPCRITICAL_SECTION cs, const char* what)
{
    if (!cs || cs->initialised != kInitialised)
        Misuse(what);
}

class EventObject final : public vt::WaitableObject {
public:
    // The base takes an auto-reset flag, hence the negation: a manual-reset event passes false and
    // stays signalled after a wait.
    EventObject(bool manualReset, bool initialState) : WaitableObject(!manualReset, initialState) {}
};

} // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION cs)
{
    if (!cs)
        Misuse("InitializeCriticalSection");
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // A default mutex would not let its owner lock it again.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&cs->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    cs->OwningThread = 0;
    cs->RecursionCount = 0;
    // Marked only once the mutex exists, since the marker is what lets the other calls touch it.
    cs->initialised = kInitialised;
}

void EnterCriticalSection(LPCRITICAL_SECTION cs)
{
    RequireInitialised(cs, "EnterCriticalSection");
    const int rc = pthread_mutex_lock(&cs->mutex);
    if (rc != 0) {
        vt::Diagnostic("CriticalSection", QStringLiteral("EnterCriticalSection failed (%1)").arg(rc));
        std::abort();
    }
    // Written only while the mutex is held. Relaxed order is enough because readers only compare
    // the value with their own id; the mutex itself orders the protected data.
    __atomic_store_n(&cs->OwningThread, GetCurrentThreadId(), __ATOMIC_RELAXED);
    ++cs->RecursionCount;
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs)
{
    RequireInitialised(cs, "TryEnterCriticalSection");
    if (pthread_mutex_trylock(&cs->mutex) != 0)
        return FALSE;
    __atomic_store_n(&cs->OwningThread, GetCurrentThreadId(), __ATOMIC_RELAXED);
    ++cs->RecursionCount;
    return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION cs)
{
    RequireInitialised(cs, "LeaveCriticalSection");
    // Only the owner's own store can make this equal, so a non-owner never touches the lock.
    if (__atomic_load_n(&cs->OwningThread, __ATOMIC_RELAXED) != GetCurrentThreadId())
        return;
    // After two entries the first leave takes the count to 1 and keeps the owner, the second takes
    // it to 0 and clears it. Clearing must come before the unlock, or it could wipe out the id
    // stored by the next owner.
    if (--cs->RecursionCount == 0)
        __atomic_store_n(&cs->OwningThread, 0, __ATOMIC_RELAXED);
    pthread_mutex_unlock(&cs->mutex);
}

void DeleteCriticalSection(LPCRITICAL_SECTION cs)
{
    RequireInitialised(cs, "DeleteCriticalSection");
    cs->initialised = 0;
    pthread_mutex_destroy(&cs->mutex);
}

HANDLE CreateEvent(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name)
{
    if (name) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    HANDLE h = vt::RegisterHandle(std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE));
    if (h)
        SetLastError(ERROR_SUCCESS);
    return h;
}

BOOL SetEvent(HANDLE event)
{
    auto e = vt::ReferenceHandleAs<EventObject>(event);
    if (!e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    e->set();
    return TRUE;
}

BOOL ResetEvent(HANDLE event)
{
    auto e = vt::ReferenceHandleAs<EventObject>(event);
    if (!e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    e->reset();
    return TRUE;
}
