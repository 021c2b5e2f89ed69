// Per-thread message queues: registered messages, posting and sending, retrieval and dispatch,
// thread hooks, and window and thread timers.
//
// Every thread has at most one queue. It is made when the thread first retrieves messages,
// installs a hook, creates a window, starts a timer, sends a message or calls
// vt::EnsureMessageQueue, and it goes away (with the thread's windows, hooks and timers) when the
// thread ends. Posting to a thread without a queue fails with ERROR_INVALID_THREAD_ID.
//
// Two ways to run a queue:
//   - A thread without a Qt event loop pumps it itself with GetMessage/PeekMessage and
//     DispatchMessage; GetMessage sleeps until something arrives or a timer is due.
//   - On a thread with a Qt event dispatcher (the UI thread once its QCoreApplication exists, or a
//     QThread), the queue attaches to the dispatcher at the thread's next message call (call
//     vt::EnsureMessageQueue() once after creating the application). From then on the Qt loop
//     delivers everything without polling: incoming sent messages, posted messages (each seen by
//     the thread's WH_GETMESSAGE hooks with PM_REMOVE, then dispatched to its window; a thread
//     message without a window is seen by the hooks only) and WM_TIMER. WM_QUIT ends the loop
//     (QCoreApplication::exit on the main thread, QThread::exit elsewhere). GetMessage and
//     PeekMessage still work there too; both take from the same queue.
//
// Retrieval order: incoming sent messages are handled first (never returned), then posted
// messages in posting order, then WM_QUIT from PostQuitMessage, then due timers. A message
// posted to a window that has been destroyed since is dropped, never dispatched.
#pragma once

#include "platform/base/types.h"
#include "platform/win32/wintypes.h"

// One id per name for the whole process, compared without regard to case, from 0xC000 up.
// 0 with ERROR_INVALID_PARAMETER for a null or empty name.
UINT RegisterWindowMessage(LPCWSTR name);

// FALSE with ERROR_INVALID_THREAD_ID when the thread has no queue, ERROR_NOT_ENOUGH_QUOTA when
// it holds 10000 unretrieved posted messages.
BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
// To the window's owner thread; a null window posts to the calling thread. FALSE with
// ERROR_INVALID_WINDOW_HANDLE for a window that does not exist (any more).
BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// On the owner thread the procedure is called at once. From another thread the call waits
// until the owner has handled the message, handling messages sent to the caller meanwhile (so
// two threads sending to each other do not deadlock). WH_CALLWNDPROC hooks of the owner thread
// see the message before the procedure, WH_CALLWNDPROCRET hooks after it. 0 for a window that
// does not exist or is destroyed before its owner gets to the message.
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// hwnd null: any message of the thread; (HWND)-1: thread messages only; a window: that
// window's. min = max = 0: every message number, else min..max; WM_QUIT always matches.
// Returns 0 for WM_QUIT, -1 (with the last error) for a bad window filter or a null msg.
BOOL GetMessage(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax);
// As GetMessage without waiting; PM_REMOVE takes the message. FALSE when nothing matched.
BOOL PeekMessage(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);
// No keyboard translation happens here; returns FALSE.
BOOL TranslateMessage(const MSG* msg);
// Calls the window's procedure on its owner thread and returns its result. A WM_TIMER whose
// lParam is a TIMERPROC calls that procedure instead, but only when it is the procedure of a
// live timer of this thread (a posted WM_TIMER with a forged lParam calls nothing). A thread
// message without a window is not dispatched (0).
LRESULT DispatchMessage(const MSG* msg);
// The calling thread's next retrieval after its posted messages gives WM_QUIT with the code.
void PostQuitMessage(int exitCode);

// Thread hooks: WH_GETMESSAGE (every message GetMessage/PeekMessage return; wParam is the
// removal flag, lParam the MSG*, which the hook may change), WH_CALLWNDPROC and
// WH_CALLWNDPROCRET (around sent messages), WH_CBT (window creation and destruction). The newest hook of a thread is
// called first and passes on with CallNextHookEx; hooks run on the hooked thread. threadId must be the calling thread
// or a thread with a queue (else ERROR_INVALID_PARAMETER); 0 (a global hook) is refused (ERROR_HOOK_NEEDS_HMOD). The
// module handle is not used.
HHOOK SetWindowsHookEx(int idHook, HOOKPROC proc, HINSTANCE module, DWORD threadId);
// Calls the hook after the one running on this thread, skipping hooks removed meanwhile;
// 0 at the end of the chain or outside a hook.
LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam);
BOOL UnhookWindowsHookEx(HHOOK hook);

// A window timer (the window must belong to the calling thread) or, with a null window, a
// thread timer of the calling thread. Ticks arrive as WM_TIMER through the queue, at most one
// pending per timer however many intervals pass. The interval is clamped to
// USER_TIMER_MINIMUM..USER_TIMER_MAXIMUM. Setting an existing timer again restarts it. A
// window timer returns its id (1 for id 0); a thread timer returns a new id, or the given one
// when it names an existing thread timer of this thread; WM_TIMER then has no window, wParam
// the id and lParam the procedure. 0 on failure.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR idEvent, UINT elapse, TIMERPROC proc);
BOOL KillTimer(HWND hwnd, UINT_PTR idEvent);

namespace vt {

// Gives the calling thread its queue now (and attaches it to the thread's Qt event loop when
// there is one).
void EnsureMessageQueue();
bool HasMessageQueue(DWORD threadId);

// Pre-translation of the calling thread: the Qt loop passes every posted message it retrieves
// (and the window layer every input message made from a Qt event) to the filter after the
// WH_GETMESSAGE hooks and before dispatch; a filter answering true consumes the message.
// Returns the previous filter. Null removes it.
using MessageFilter = bool (*)(MSG* msg);
MessageFilter SetThreadMessageFilter(MessageFilter filter);
MessageFilter ThreadMessageFilter();

// For messages that do not come out of the queue but are delivered as if they did (input the
// window layer makes from Qt events): runs the calling thread's WH_GETMESSAGE hooks on msg with
// PM_REMOVE, then its message filter; true when the filter consumed the message.
bool PreprocessMessage(MSG* msg);

// While set, the calling thread's Qt loop no longer takes messages from its queue at the Qt
// loop level given (-1: the level of the call) and below: a posted message, a sent one or a due timer only wakes Qt's
// event processing, and the thread retrieves them itself with GetMessage/PeekMessage (an application object running its
// own message loop between Qt's processing steps). Qt loops nested deeper (a Qt modal dialog) are served as before; a
// WM_QUIT that ends one stays posted for the thread's own loop. Returns the previous setting.
bool SetQueueSelfPumped(bool selfPumped, int loopLevel = -1);

} // namespace vt
