// What the queue and window halves of this library share; not for use outside platform/win32.
#pragma once

#include <memory>
#include <vector>

#include <QString>

#include "platform/base/types.h"
#include "platform/win32/window.h"
#include "platform/win32/wintypes.h"

namespace vt::detail {

// Milliseconds of the monotonic clock, as GetTickCount counts them (wraps after 49.7 days).
DWORD TickCount();

// One case-insensitive atom table for registered messages and class names, 0xC000 up;
// 0 when it is full.
ATOM AddAtom(const QString& name);

// The calling thread's queue, made on first use; false only while the thread is ending.
bool EnsureCurrentQueue();
// With the window's owner thread calling: WH_CALLWNDPROC hooks, the procedure, then
// WH_CALLWNDPROCRET hooks.
LRESULT DeliverSent(const std::shared_ptr<WindowBase>& window, UINT message, WPARAM wParam, LPARAM lParam,
                    bool fromCurrentThread);
// Drops the calling thread's timers of a window.
void KillWindowTimers(HWND hwnd);

std::shared_ptr<WindowBase> LookupWindow(HWND hwnd);
// Destroys every window the thread still owns (its queue is going away).
void DestroyWindowsOfThread(DWORD threadId);

} // namespace vt::detail
