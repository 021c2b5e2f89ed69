/*
 * Keeps a locked table from handle numbers to shared objects, and lets threads wait until one or
 * several objects are signalled. A wait by handle first turns the handles into shared references,
 * then WaitForObjects works under a second, process-wide wait lock. There it tests the objects,
 * puts a Waiter on each one's list and sleeps until a notification or the deadline. The waiting
 * thread takes the objects itself; set() only marks and notifies.
 */
#include "platform/thread/handle.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <optional>
#include <unordered_map>

#include "platform/base/hresult.h"

namespace vt {
namespace detail {
struct Waiter {
    std::condition_variable cv;
};
} // namespace detail

namespace {

// Never destroyed: handles may be closed from static destructors of other libraries.
struct HandleTable {
    std::mutex mutex;
    std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
    // Multiples of 4 as Win32 hands out; a 64-bit counter never wraps into reuse.
    std::uintptr_t next = 0x1000;
};

HandleTable& Table()
{
    static auto* table = new HandleTable;
    return *table;
}

std::mutex& WaitMutex()
{
    static auto* mutex = new std::mutex;
    return *mutex;
}

constexpr std::size_t kMaxHandles = std::size_t{1} << 24;

std::uintptr_t Key(HANDLE h)
{
    return reinterpret_cast<std::uintptr_t>(h);
}

} // namespace

KernelObject::~KernelObject() = default;

WaitableObject::WaitableObject(bool autoReset, bool initiallySignalled)
    : autoReset_(autoReset), signalled_(initiallySignalled)
{
}

WaitableObject::~WaitableObject() = default;

void WaitableObject::set()
{
    auto lock = LockWaitState();
    signalled_ = true;
    notifyWaitersLocked();
}

void WaitableObject::reset()
{
    auto lock = LockWaitState();
    signalled_ = false;
}

bool WaitableObject::isSignalled() const
{
    auto lock = LockWaitState();
    return isSignalledLocked();
}

bool WaitableObject::isSignalledLocked() const
{
    return signalled_;
}

// An auto-reset object is cleared by the wait it satisfies, so one set() releases one waiter;
// otherwise it stays signalled until reset().
void WaitableObject::acquireLocked()
{
    if (autoReset_)
        signalled_ = false;
}

// Call with the wait lock held, since that lock guards waiters_. A Waiter has one sleeping thread,
// so notify_one is enough. The whole list is woken, and threads that find the signal already taken
// go back to sleep or time out.
void WaitableObject::notifyWaitersLocked()
{
    for (detail::Waiter* w : waiters_)
        w->cv.notify_one();
}

std::unique_lock<std::mutex> WaitableObject::LockWaitState()
{
    return std::unique_lock<std::mutex>(WaitMutex());
}

HANDLE RegisterHandle(std::shared_ptr<KernelObject> object)
{
    if (!object) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HandleTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    // The limit of 16,777,216 counts open handles, not numbers ever given out, so closing one
    // makes room again.
    if (t.objects.size() >= kMaxHandles) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    const std::uintptr_t key = t.next;
    t.next += 4;
    t.objects.emplace(key, std::move(object));
    return reinterpret_cast<HANDLE>(key);
}

std::shared_ptr<KernelObject> ReferenceHandle(HANDLE h)
{
    if (!h || h == INVALID_HANDLE_VALUE)
        return nullptr;
    HandleTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.objects.find(Key(h));
    return it == t.objects.end() ? nullptr : it->second;
}

std::size_t OpenHandleCount()
{
    HandleTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.objects.size();
}

DWORD WaitForObjects(const std::shared_ptr<WaitableObject>* objects, std::size_t count, bool waitAll,
                     DWORD milliseconds)
{
    if (!objects || count == 0 || count > MAXIMUM_WAIT_OBJECTS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (!objects[i]) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        // With the same object in two places, one signal would count for both, so wait-all refuses
        // it. Wait-any allows it and reports the lower index.
        if (waitAll) {
            for (std::size_t j = 0; j < i; ++j) {
                if (objects[j] == objects[i]) {
                    SetLastError(ERROR_INVALID_PARAMETER);
                    return WAIT_FAILED;
                }
            }
        }
    }

    using Clock = std::chrono::steady_clock;
    // A fixed end time, so that wake-ups which do not satisfy the wait do not lengthen it. It
    // stays empty for INFINITE.
    std::optional<Clock::time_point> deadline;
    if (milliseconds != INFINITE)
        deadline = Clock::now() + std::chrono::milliseconds(milliseconds);

    // Held from the first test until the condition variable releases it in the wait, so a set()
    // cannot slip in between unseen.
    std::unique_lock<std::mutex> lock(WaitMutex());
    // The index satisfied, having taken the objects; -1 when the wait goes on.
    auto trySatisfy = [&]() -> long {
        // Tests everything before taking anything: with one auto-reset object signalled and a
        // second one not, the first must keep its signal for other waiters.
        if (waitAll) {
            for (std::size_t i = 0; i < count; ++i)
                if (!objects[i]->isSignalledLocked())
                    return -1;
            for (std::size_t i = 0; i < count; ++i)
                objects[i]->acquireLocked();
            return 0;
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (objects[i]->isSignalledLocked()) {
                objects[i]->acquireLocked();
                return static_cast<long>(i);
            }
        }
        return -1;
    };

    long satisfied = trySatisfy();
    if (satisfied >= 0)
        return WAIT_OBJECT_0 + static_cast<DWORD>(satisfied);
    if (milliseconds == 0)
        return WAIT_TIMEOUT;

    detail::Waiter waiter;
    for (std::size_t i = 0; i < count; ++i)
        objects[i]->waiters_.push_back(&waiter);
    for (;;) {
        bool timedOut = false;
        if (deadline)
            timedOut = waiter.cv.wait_until(lock, *deadline) == std::cv_status::timeout;
        else
            waiter.cv.wait(lock);
        // Tested once more even after a timeout, so a signal that came in just at the deadline
        // still counts.
        satisfied = trySatisfy();
        if (satisfied >= 0 || timedOut)
            break;
    }
    // waiter is a local, so its address must leave the lists before the lock is released, or a
    // later set() would notify a dead object. An object given twice to wait-any was pushed twice,
    // and each pass removes one entry.
    for (std::size_t i = 0; i < count; ++i) {
        auto& list = objects[i]->waiters_;
        auto it = std::find(list.begin(), list.end(), &waiter);
        if (it != list.end())
            list.erase(it);
    }
    return satisfied >= 0 ? WAIT_OBJECT_0 + static_cast<DWORD>(satisfied) : WAIT_TIMEOUT;
}

} // namespace vt

BOOL CloseHandle(HANDLE h)
{
    std::shared_ptr<vt::KernelObject> dropped;
    if (h && h != INVALID_HANDLE_VALUE) {
        vt::HandleTable& t = vt::Table();
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.objects.find(vt::Key(h));
        if (it != t.objects.end()) {
            dropped = std::move(it->second);
            t.objects.erase(it);
        }
    }
    if (!dropped) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The object's destructor (a file closing, say) runs here, outside the table lock.
    dropped.reset();
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds)
{
    return WaitForMultipleObjects(1, &h, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds)
{
    if (!handles || count == 0 || count > MAXIMUM_WAIT_OBJECTS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // These references keep the objects alive through the wait, even if another thread closes the
    // handles meanwhile.
    std::shared_ptr<vt::WaitableObject> objects[MAXIMUM_WAIT_OBJECTS];
    for (DWORD i = 0; i < count; ++i) {
        objects[i] = vt::ReferenceHandleAs<vt::WaitableObject>(handles[i]);
        if (!objects[i]) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
    }
    return vt::WaitForObjects(objects, count, waitAll != FALSE, milliseconds);
}
