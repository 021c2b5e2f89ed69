// Windows: the class registry, window creation and destruction, window data, and the base
// class through which other layers add their own kinds of window.
//
// Every window belongs to the thread that created it; its procedure runs only there. The
// windows made here are message-only (no screen presence): CreateWindowEx gives a plain
// vt::WindowBase unless the class was registered with a factory.
//
// Adding a kind of window (the Qt-backed windows of the toolkit do this):
//   1. Derive from vt::WindowBase and override what differs: defaultProc (what DefWindowProc
//      does for it), readLong/writeLong (window data beyond the base indexes, or reacting to a
//      style change; call the base for the rest), destroyed (release the Qt side).
//   2. Register the class with vt::RegisterWindowClass(wc, factory), or make the factory the
//      default one for classes registered without (vt::SetDefaultWindowFactory). CreateWindowEx then calls
//      the factory with the CREATESTRUCT (whose lpCreateParams may carry what the factory
//      needs), fills in the base's data, gives the object its HWND and sends WM_NCCREATE and
//      WM_CREATE through the class's procedure as for any window.
//   3. Find the object of a handle with vt::FindWindowObjectAs<Kind>(hwnd).
// Messages, timers, hooks and destruction then work for it as for every other window.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/types.h"
#include "platform/win32/wintypes.h"

// FALSE/0 with ERROR_CLASS_ALREADY_EXISTS for a name (compared without regard to case) that is
// registered already, ERROR_INVALID_PARAMETER for a missing name or procedure (or a wrong
// cbSize). Class names are process-wide; the module handle is kept, not used to separate them.
// Extra class and window bytes are not provided (GetWindowLongPtr with a positive index fails).
ATOM RegisterClass(const WNDCLASS* wc);
ATOM RegisterClassEx(const WNDCLASSEX* wc);
// FALSE with ERROR_CLASS_DOES_NOT_EXIST, or ERROR_CLASS_HAS_WINDOWS while windows of it exist.
BOOL UnregisterClass(LPCWSTR className, HINSTANCE instance);

// className is a name or MAKEINTATOM(atom). The parent is null, HWND_MESSAGE or a live window
// (whose destruction destroys this one too). For WS_CHILD windows menu is the control id.
// The thread's WH_CBT hooks see the new handle (HCBT_CREATEWND) before WM_NCCREATE and may
// refuse it. Null with ERROR_CANNOT_FIND_WND_CLASS, ERROR_INVALID_WINDOW_HANDLE (parent), or the
// error the procedure left when WM_NCCREATE returned FALSE or WM_CREATE returned -1.
HWND CreateWindowEx(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                    int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
inline HWND CreateWindow(LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width, int height,
                         HWND parent, HMENU menu, HINSTANCE instance, LPVOID param)
{
    return CreateWindowEx(0, className, windowName, style, x, y, width, height, parent, menu, instance, param);
}
// Only on the owner thread (else FALSE with ERROR_ACCESS_DENIED). Calls the WH_CBT hooks
// (HCBT_DESTROYWND), kills the window's timers, sends WM_DESTROY, destroys its child windows, sends WM_NCDESTROY;
// afterwards the handle is invalid and messages still queued for it are dropped.
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Calls a procedure saved from GWLP_WNDPROC; 0 for a null one.
LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// GWLP_WNDPROC, GWLP_USERDATA, GWLP_ID, GWL_STYLE and GWL_EXSTYLE read and write;
// GWLP_HINSTANCE and GWLP_HWNDPARENT read. Set returns the previous value. 0 with
// ERROR_INVALID_WINDOW_HANDLE or ERROR_INVALID_INDEX on failure (the last error is left alone
// on success, so clear it first to tell a stored 0 from a failure).
LONG_PTR GetWindowLongPtr(HWND hwnd, int index);
LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value);
// The 32-bit forms, for the indexes whose values fit (GWL_ID, GWL_STYLE, GWL_EXSTYLE).
LONG GetWindowLong(HWND hwnd, int index);
LONG SetWindowLong(HWND hwnd, int index, LONG value);
// The owner thread's id (0 for a bad window); the process id through processId when not null.
DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId);
// Class data of the window's class: GCL_STYLE, GCLP_HBRBACKGROUND, GCLP_HCURSOR. 0 with
// ERROR_INVALID_WINDOW_HANDLE or ERROR_INVALID_INDEX.
constexpr int GCLP_HBRBACKGROUND = -10;
constexpr int GCLP_HCURSOR = -12;
constexpr int GCL_STYLE = -26;
ULONG_PTR GetClassLongPtr(HWND hwnd, int index);
// Copies the class name as registered (cut to size - 1 characters, zero-terminated); returns
// the characters copied, 0 on failure.
int GetClassName(HWND hwnd, LPWSTR buffer, int size);

namespace vt {

class WindowBase;
using WindowFactory = std::function<std::shared_ptr<WindowBase>(const CREATESTRUCT&)>;

class WindowBase {
public:
    WindowBase();
    virtual ~WindowBase();
    WindowBase(const WindowBase&) = delete;
    WindowBase& operator=(const WindowBase&) = delete;

    // Valid from creation on; null before.
    HWND handle() const { return handle_; }
    DWORD ownerThreadId() const { return ownerThread_; }
    const std::u16string& className() const { return className_; }
    HINSTANCE instance() const { return instance_; }
    HWND parent() const { return parent_.load(); }
    WNDPROC windowProc() const { return proc_.load(); }
    DWORD style() const { return static_cast<DWORD>(style_.load()); }
    DWORD exStyle() const { return static_cast<DWORD>(exStyle_.load()); }

    // What DefWindowProc does for this window (on the owner thread). The base answers
    // WM_NCCREATE with TRUE, destroys the window on WM_CLOSE and returns 0 for the rest.
    virtual LRESULT defaultProc(UINT message, WPARAM wParam, LPARAM lParam);
    // Window data, from any thread. The base keeps the indexes listed at GetWindowLongPtr;
    // false for an index it does not know.
    virtual bool readLong(int index, LONG_PTR* value) const;
    virtual bool writeLong(int index, LONG_PTR value, LONG_PTR* previous);
    // When the window has its handle, before the WH_CBT hooks and WM_NCCREATE see it.
    virtual void attached();
    // After WM_CREATE succeeded, before CreateWindowEx returns (on the owner thread).
    virtual void created();
    // After WM_NCDESTROY, on the owner thread, when the handle no longer resolves.
    virtual void destroyed();

private:
    friend struct WindowAccess;
    HWND handle_ = nullptr;
    DWORD ownerThread_ = 0;
    std::u16string className_;
    HINSTANCE instance_ = nullptr;
    std::atomic<HWND> parent_{nullptr};
    std::atomic<WNDPROC> proc_{nullptr};
    std::atomic<LONG_PTR> userData_{0};
    std::atomic<LONG_PTR> id_{0};
    std::atomic<LONG_PTR> style_{0};
    std::atomic<LONG_PTR> exStyle_{0};
    bool destroying_ = false; // owner thread only
};

// RegisterClassEx with a factory for the class's window objects (null factory: plain windows).
ATOM RegisterWindowClass(const WNDCLASSEX& wc, WindowFactory factory);
// The factory for windows of classes without one, except message-only windows (parent
// HWND_MESSAGE); a null answer gives a plain window. The window layer on Qt sets it so that
// every ordinary window is Qt-backed. Returns the previous one.
WindowFactory SetDefaultWindowFactory(WindowFactory factory);
std::shared_ptr<WindowBase> FindWindowObject(HWND hwnd);
// The windows whose parent (or owner) is hwnd, in creation order.
std::vector<HWND> ChildWindows(HWND parent);
// Of those the child windows (WS_CHILD), not the owned ones.
std::vector<HWND> ChildControls(HWND parent);
// The child windows below parent at any depth, each followed by its own, siblings in creation
// order.
std::vector<HWND> DescendantWindows(HWND parent);
// Makes parent (null: none) the window's parent; the previous one, or null with
// ERROR_INVALID_WINDOW_HANDLE for a bad window or parent, ERROR_INVALID_PARAMETER for a parent
// that is the window or one of its descendants.
HWND SetWindowParent(HWND hwnd, HWND parent);
template <class Kind> std::shared_ptr<Kind> FindWindowObjectAs(HWND hwnd)
{
    return std::dynamic_pointer_cast<Kind>(FindWindowObject(hwnd));
}

} // namespace vt
