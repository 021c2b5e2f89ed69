// Kernel-object handles and waiting.
//
// One process-wide table maps HANDLE values to objects. Values are never reused, so a closed,
// stale or forged handle fails cleanly with ERROR_INVALID_HANDLE instead of reaching freed
// memory or, worse, a newer object. Closing a handle drops the table's reference; the object
// itself lives on while a waiter or an operation in progress still holds it.
//
// Other areas add their own kinds (files, processes, change notifications):
//   - derive from vt::KernelObject (not waitable) or vt::WaitableObject (waitable),
//   - hand the object to vt::RegisterHandle and return the HANDLE,
//   - find it again with vt::ReferenceHandleAs<Kind>(h) (null for a wrong kind or a bad handle).
// CloseHandle works for every kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/base/types.h"

struct HANDLE__;
using HANDLE = HANDLE__*;
using PHANDLE = HANDLE*;
using LPHANDLE = HANDLE*;

inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

// Accepted for the shape of the calls; handles are never inherited (no child process shares them).
struct SECURITY_ATTRIBUTES {
    DWORD nLength = 0;
    LPVOID lpSecurityDescriptor = nullptr;
    BOOL bInheritHandle = FALSE;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_ABANDONED_0 = 0x80;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// FALSE with ERROR_INVALID_HANDLE for null, INVALID_HANDLE_VALUE, closed or unknown handles.
BOOL CloseHandle(HANDLE h);
// WAIT_OBJECT_0, WAIT_TIMEOUT, or WAIT_FAILED with the last error set (ERROR_INVALID_HANDLE
// for a bad or non-waitable handle).
DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds);
// Wait-any gives WAIT_OBJECT_0 + the lowest index signalled and takes only that object.
// Wait-all returns once every object is signalled at the same moment and takes all of them
// together; a partly signalled set is left untouched. WAIT_FAILED with ERROR_INVALID_PARAMETER
// for a count of 0 or above MAXIMUM_WAIT_OBJECTS, a null array or (wait-all) a handle given twice.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

namespace vt {

// Anything a HANDLE can name. Destroyed when the last reference goes (handle closed, no
// operation in progress).
class KernelObject {
public:
    KernelObject() = default;
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;
    virtual ~KernelObject();
};

namespace detail {
struct Waiter;
}

// Base of every waitable kind. All signal states and all waits go through one process-wide
// wait lock, which is what makes wait-all atomic across objects of different kinds.
//
// The plain state (set/reset) covers events, thread and process ends and change notifications.
// A kind with richer state (a count, an owner) overrides isSignalledLocked/acquireLocked, changes
// its state under LockWaitState() and then calls notifyWaitersLocked().
class WaitableObject : public KernelObject {
public:
    ~WaitableObject() override;

    void set();
    void reset();
    bool isSignalled() const;

protected:
    // autoReset: a wait this object satisfies clears it again (only that waiter is released).
    WaitableObject(bool autoReset, bool initiallySignalled);

    // Both run with the wait lock held.
    virtual bool isSignalledLocked() const;
    virtual void acquireLocked();

    void notifyWaitersLocked();
    static std::unique_lock<std::mutex> LockWaitState();

private:
    friend DWORD WaitForObjects(const std::shared_ptr<WaitableObject>* objects, std::size_t count, bool waitAll,
                                DWORD milliseconds);
    const bool autoReset_;
    bool signalled_;
    std::vector<detail::Waiter*> waiters_;
};

// The handle for an object; null (ERROR_NOT_ENOUGH_MEMORY) only when the table is full.
HANDLE RegisterHandle(std::shared_ptr<KernelObject> object);
// The object behind a handle, or null for a bad or closed handle.
std::shared_ptr<KernelObject> ReferenceHandle(HANDLE h);
template <class Kind> std::shared_ptr<Kind> ReferenceHandleAs(HANDLE h)
{
    return std::dynamic_pointer_cast<Kind>(ReferenceHandle(h));
}

// The waiting behind WaitForSingleObject/WaitForMultipleObjects, for code that holds objects
// rather than handles. The objects must not be null; at most MAXIMUM_WAIT_OBJECTS of them.
DWORD WaitForObjects(const std::shared_ptr<WaitableObject>* objects, std::size_t count, bool waitAll,
                     DWORD milliseconds);

// Number of open handles; lets tests see handle leaks.
std::size_t OpenHandleCount();

} // namespace vt
