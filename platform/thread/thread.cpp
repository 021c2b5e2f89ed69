/*
 * Provides Win32-style thread calls and the vt::Thread class on top of std::thread. Both ways of
 * starting a thread allocate its id beforehand, wrap it in a ThreadObject and run the body through
 * RunThread, which catches exceptions and keeps the exit code. The object is signalled only while
 * the thread's thread-locals are being destroyed, and that signal is what waiters see.
 * CreateThread detaches its thread and leaves the handle to stand for it; vt::Thread keeps the
 * std::thread and joins it.
 */
#include "platform/thread/thread.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <stop_token>
#include <system_error>
#include <thread>

#include "platform/base/diagnostics.h"
#include "platform/base/hresult.h"

namespace {

std::atomic<DWORD> g_nextThreadId{0x1000};
thread_local DWORD t_threadId = 0;

// Zero means no id, both here and to callers, so it is skipped when the counter wraps: after
// 0xFFFFFFFF the next fetch gives 0, the loop runs again and returns 1. Relaxed order is enough,
// as the atomic add alone keeps two callers from fetching the same count.
DWORD AllocateThreadId()
{
    DWORD id = 0;
    while (id == 0)
        id = g_nextThreadId.fetch_add(1, std::memory_order_relaxed);
    return id;
}

class ThreadObject final : public vt::WaitableObject {
public:
    // Not auto-reset: once the thread has ended, every wait on it succeeds.
    explicit ThreadObject(DWORD id) : WaitableObject(false, false), id_(id) {}

    DWORD id() const { return id_; }

    void finish(DWORD code)
    {
        {
            // The code is stored before the object is signalled, so a waiter that wakes up reads
            // the final value.
            auto lock = LockWaitState();
            exitCode_ = code;
        }
        set();
    }

    DWORD exitCode() const
    {
        auto lock = LockWaitState();
        // Goes by the signal and not by the stored code, so the thread counts as active until its
        // teardown is over, even if the routine has already returned.
        return isSignalledLocked() ? exitCode_ : STILL_ACTIVE;
    }

private:
    const DWORD id_;
    DWORD exitCode_ = STILL_ACTIVE;
};

// Signals the thread's handle from the thread's last thread-local destructor: it is the first
// thread-local the thread constructs, so everything other libraries keep per thread (message
// queues, windows) is already torn down when waiters wake up.
struct ExitSignal {
    // Keeps the object alive up to the signal, even if the handle was closed while the thread was
    // running.
    std::shared_ptr<ThreadObject> object;
    DWORD code = 0;
    ~ExitSignal()
    {
        if (object)
            object->finish(code);
    }
};
thread_local ExitSignal t_exitSignal;

template <class Body> void RunThread(const std::shared_ptr<ThreadObject>& object, const std::string& name, Body& body)
{
    // Must stay the first statement. The first use constructs the thread-local, and destruction
    // runs in reverse order, so whatever the body constructs afterwards is gone before the signal.
    t_exitSignal.object = object;
    // Takes over the id the creator was given, so that GetCurrentThreadId() on this thread does
    // not allocate another.
    t_threadId = object->id();
    if (!name.empty())
        vt::SetCurrentThreadName(name);
    DWORD code = 0;
    // An exception leaving a std::thread function would end the process, so it is turned into an
    // exit code here.
    try {
        code = body();
    } catch (const std::exception& e) {
        vt::Diagnostic(
            "Thread::Run",
            QStringLiteral("thread %1 ended by an exception: %2").arg(object->id()).arg(QString::fromUtf8(e.what())));
        code = VT_EXIT_CODE_UNHANDLED_EXCEPTION;
    } catch (...) {
        vt::Diagnostic("Thread::Run", QStringLiteral("thread %1 ended by an exception").arg(object->id()));
        code = VT_EXIT_CODE_UNHANDLED_EXCEPTION;
    }
    // Only stored: the destructor of t_exitSignal passes it to finish() when the thread exits.
    t_exitSignal.code = code;
}

} // namespace

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE routine, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId)
{
    if (!routine) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Any other flag bit is refused rather than ignored, so a caller does not get a thread that
    // behaves differently from what it asked for.
    if ((creationFlags & ~STACK_SIZE_PARAM_IS_A_RESERVATION) != 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    auto object = std::make_shared<ThreadObject>(AllocateThreadId());
    // Registered before the thread starts, so a failure here leaves no thread running without a
    // handle.
    HANDLE h = vt::RegisterHandle(object);
    if (!h)
        return nullptr;
    try {
        // The lambda shares ownership of the object, so closing the handle does not affect the
        // running thread. Nothing joins a detached thread; its end is seen through the handle.
        std::thread([object, routine, parameter] {
            auto body = [&] { return routine(parameter); };
            RunThread(object, {}, body);
        }).detach();
    } catch (const std::system_error&) {
        CloseHandle(h);
        // Set after CloseHandle, so that call cannot replace the error the caller sees.
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // The routine may already be running, or have returned, by the time the id is stored.
    if (threadId)
        *threadId = object->id();
    return h;
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode)
{
    auto object = vt::ReferenceHandleAs<ThreadObject>(thread);
    if (!object || !exitCode) {
        // When both arguments are bad, the handle decides the error.
        SetLastError(object ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *exitCode = object->exitCode();
    return TRUE;
}

DWORD GetThreadId(HANDLE thread)
{
    auto object = vt::ReferenceHandleAs<ThreadObject>(thread);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return object->id();
}

DWORD GetCurrentThreadId()
{
    // Threads not started through RunThread, such as the main thread, get their id on the first
    // call and keep it.
    if (t_threadId == 0)
        t_threadId = AllocateThreadId();
    return t_threadId;
}

void Sleep(DWORD milliseconds)
{
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    // Without this branch INFINITE would be an ordinary number of milliseconds and the sleep would
    // end one day.
    if (milliseconds == INFINITE) {
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(24));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

namespace vt {

void SetCurrentThreadName(std::string_view name)
{
    // Linux keeps 16 bytes including the terminator and rejects a longer name outright, so it is
    // cut here. The loop below looks at the first byte left out: while that is a continuation
    // byte, the cut lies inside a character and moves back.
    constexpr std::size_t kMax = 15;
    std::size_t len = std::min(name.size(), kMax);
    // Do not cut a UTF-8 sequence in half.
    if (len < name.size())
        while (len > 0 && (static_cast<unsigned char>(name[len]) & 0xC0) == 0x80)
            --len;
    // Zero-filled because copy() writes no terminator.
    char buffer[kMax + 1] = {};
    name.copy(buffer, len);
    pthread_setname_np(pthread_self(), buffer);
}

// The running thread has its own copies of the object and the stop token and never refers to this
// struct, so a Thread can be moved while its body runs.
struct Thread::State {
    std::thread thread;
    std::stop_source stop;
    std::shared_ptr<ThreadObject> object;
};

Thread::Thread() noexcept = default;

Thread::Thread(Body body, std::string name)
{
    // The result is not passed on; joinable() is false afterwards if no thread was started.
    start(std::move(body), std::move(name));
}

// Blocks until the body returns, however long it takes to notice the stop request.
Thread::~Thread()
{
    requestStop();
    join();
}

Thread::Thread(Thread&&) noexcept = default;

Thread& Thread::operator=(Thread&& other) noexcept
{
    if (this != &other) {
        // The old run has to be over before its state is replaced, because destroying a
        // std::thread that is still joinable ends the process.
        requestStop();
        join();
        state_ = std::move(other.state_);
    }
    return *this;
}

bool Thread::start(Body body, std::string name)
{
    if (!body)
        return false;
    if (state_ && state_->thread.joinable()) {
        // A run that has ended but was not joined does not stand in the way: it is joined and
        // replaced. One that has not signalled yet makes the call fail.
        if (!state_->object->isSignalled())
            return false;
        join();
    }
    // Built aside and moved into state_ only on success, so a failed start leaves the previous
    // state in place.
    auto state = std::make_unique<State>();
    state->object = std::make_shared<ThreadObject>(AllocateThreadId());
    try {
        state->thread = std::thread(
            [object = state->object, token = state->stop.get_token(), body = std::move(body), name = std::move(name)] {
                auto run = [&]() -> DWORD {
                    body(token);
                    return 0;
                };
                RunThread(object, name, run);
            });
    } catch (const std::system_error&) {
        return false;
    }
    state_ = std::move(state);
    return true;
}

void Thread::requestStop()
{
    if (state_)
        state_->stop.request_stop();
}

bool Thread::stopRequested() const
{
    return state_ && state_->stop.stop_requested();
}

// True when nothing was ever started. The wait leaves the signal in place and does not join, so it
// can be repeated.
bool Thread::waitFor(DWORD milliseconds)
{
    if (!state_)
        return true;
    std::shared_ptr<WaitableObject> object = state_->object;
    return WaitForObjects(&object, 1, false, milliseconds) == WAIT_OBJECT_0;
}

void Thread::join()
{
    if (!state_ || !state_->thread.joinable())
        return;
    // A thread cannot join itself. This happens when the body destroys or joins its own Thread; it
    // is detached instead and runs on to its end.
    if (state_->thread.get_id() == std::this_thread::get_id())
        state_->thread.detach();
    else
        state_->thread.join();
}

bool Thread::joinable() const
{
    return state_ && state_->thread.joinable();
}

DWORD Thread::id() const
{
    // Still the last run's id after join(), which keeps the state.
    return state_ ? state_->object->id() : 0;
}

} // namespace vt
