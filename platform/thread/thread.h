// Threads: Win32-shaped creation and exit codes, thread ids, naming, and a joinable C++ thread
// with a stop request and a bounded wait.
//
// Nothing here kills a thread. Code that would terminate a thread after a time-out asks it to
// stop (a flag or an event it waits on) and waits a bounded time instead; a thread that still
// runs after that is left to finish on its own.
#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/base/types.h"
#include "platform/thread/handle.h"

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);

constexpr DWORD STILL_ACTIVE = 259;
constexpr DWORD STACK_SIZE_PARAM_IS_A_RESERVATION = 0x00010000;
// Exit code of a thread whose body let an exception escape (the exception is reported on stderr).
constexpr DWORD VT_EXIT_CODE_UNHANDLED_EXCEPTION = 0xE06D7363;

// Returns a handle that becomes signalled once the thread has ended completely (its routine
// returned and its thread-local state was torn down); close it with CloseHandle, which does
// not affect the thread. The stack size is the platform's. Flags other than
// STACK_SIZE_PARAM_IS_A_RESERVATION (suspended start in particular) give null with
// ERROR_NOT_SUPPORTED; a null routine gives ERROR_INVALID_PARAMETER.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE routine,
                    LPVOID parameter, DWORD creationFlags, LPDWORD threadId);
// STILL_ACTIVE while the thread runs, then the routine's result.
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
// 0 with ERROR_INVALID_HANDLE for a handle that is not a thread's.
DWORD GetThreadId(HANDLE thread);
// Process-unique and never reused, non-zero; assigned on a thread's first call.
DWORD GetCurrentThreadId();
// Sleep(0) yields.
void Sleep(DWORD milliseconds);

namespace vt {

// Names the calling thread for debuggers and system tools (cut to the 15 bytes Linux keeps).
void SetCurrentThreadName(std::string_view name);

// A thread that is always joined: the destructor requests a stop and joins. The body gets a
// stop token and must return soon after a stop is requested.
class Thread {
public:
    using Body = std::function<void(std::stop_token)>;

    Thread() noexcept;
    Thread(Body body, std::string name);
    ~Thread();
    Thread(Thread&&) noexcept;
    Thread& operator=(Thread&&) noexcept;

    // Starts the body (after joining a previous run that has ended). False while a previous
    // run is still going or when the system cannot make a thread.
    bool start(Body body, std::string name = {});
    void requestStop();
    bool stopRequested() const;
    // Waits up to the time (INFINITE allowed) for the body to end; true when it has, or when
    // nothing was started.
    bool waitFor(DWORD milliseconds);
    // Waits for the end without a time limit. From the thread itself it detaches instead.
    void join();
    // Whether a run was started and not yet joined.
    bool joinable() const;
    // 0 when nothing was started.
    DWORD id() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace vt
