// One-shot and periodic callbacks on a timer thread, in the shape of the multimedia timers,
// and the C++ service behind them.
//
// All callbacks of a service run on its one timer thread, one at a time. Cancelling waits for
// a callback of that timer in progress, so once it returns the callback neither runs nor will
// run, and what it uses may be freed; called from a callback on the timer thread (the
// timer's own or another's) it only stops further runs and returns at once.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/base/types.h"

using MMRESULT = UINT;
using LPTIMECALLBACK = void (*)(UINT timerId, UINT message, DWORD_PTR user, DWORD_PTR reserved1, DWORD_PTR reserved2);

constexpr UINT TIME_ONESHOT = 0x0000;
constexpr UINT TIME_PERIODIC = 0x0001;
constexpr UINT TIME_CALLBACK_FUNCTION = 0x0000;
constexpr UINT TIME_CALLBACK_EVENT_SET = 0x0010;
constexpr UINT TIME_CALLBACK_EVENT_PULSE = 0x0020;
constexpr UINT TIME_KILL_SYNCHRONOUS = 0x0100;

constexpr MMRESULT TIMERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;

// delay in 1..1000000 ms; the resolution is accepted and not needed. With
// TIME_CALLBACK_EVENT_SET the callback argument is an event HANDLE that each expiry sets.
// Killing always waits as TIME_KILL_SYNCHRONOUS asks. Returns the timer id, 0 for bad
// arguments (a missing callback, a pulsed event).
MMRESULT timeSetEvent(UINT delay, UINT resolution, LPTIMECALLBACK callback, DWORD_PTR user, UINT flags);
// MMSYSERR_INVALPARAM for an id that is neither scheduled nor running.
MMRESULT timeKillEvent(UINT timerId);

namespace vt {

class TimerService {
public:
    // Gets the timer's id.
    using Callback = std::function<void(UINT id)>;

    TimerService();
    // Cancels every timer (waiting for a callback in progress) and ends the timer thread.
    ~TimerService();
    TimerService(const TimerService&) = delete;
    TimerService& operator=(const TimerService&) = delete;

    // period zero: once. Returns a non-zero id, or 0 for an empty callback.
    UINT schedule(std::chrono::milliseconds delay, std::chrono::milliseconds period, Callback callback);
    // True when the timer was scheduled or running.
    bool cancel(UINT id);

    // The process's service, used by timeSetEvent.
    static TimerService& Default();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace vt
