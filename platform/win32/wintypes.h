// Window-system types and constants with their standard Win32 values: handles, MSG, window
// procedures, hooks, class records and message numbers. One place for them, so that the
// toolkit and the system's code never declare them twice.
#pragma once

#include <cstdint>

#include "platform/base/types.h"

// Left incomplete on purpose of type checking: a pointer to it cannot be dereferenced, and the
// compiler rejects an HMENU where an HWND is expected. The value is a table key, not an address.
struct HWND__;
using HWND = HWND__*;
// Declared the same way in platform/system/module.h; the repeated alias is the same type.
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;
struct HHOOK__;
using HHOOK = HHOOK__*;
struct HMENU__;
using HMENU = HMENU__*;
// Cursors share this type, so the compiler does not tell an HCURSOR from an HICON.
struct HICON__;
using HICON = HICON__*;
using HCURSOR = HICON;
// Drawing-object handles all convert to HGDIOBJ (the others are declared in platform/ui/gdi.h).
struct HGDIOBJ__ {};
using HGDIOBJ = HGDIOBJ__*;
// Derives from HGDIOBJ__ so that an HBRUSH converts to HGDIOBJ without a cast. That conversion
// needs the full definition, so a forward declaration would not do.
struct HBRUSH__ : HGDIOBJ__ {};
using HBRUSH = HBRUSH__*;
using ATOM = WORD;

// A message-only window's parent.
inline HWND const HWND_MESSAGE = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-3));

struct POINT {
    LONG x = 0;
    LONG y = 0;
};
using LPPOINT = POINT*;

struct MSG {
    // Null for a message posted to the thread rather than to a window.
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    DWORD time = 0;
    POINT pt;
};
using LPMSG = MSG*;

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT message, UINT_PTR idEvent, DWORD tickCount);
using HOOKPROC = LRESULT (*)(int code, WPARAM wParam, LPARAM lParam);

// What WH_CALLWNDPROC and WH_CALLWNDPROCRET hooks receive in lParam.
struct CWPSTRUCT {
    // The fields run in the reverse order of a window procedure's parameters, which matters when
    // the struct is filled by position.
    LPARAM lParam;
    WPARAM wParam;
    UINT message;
    HWND hwnd;
};
struct CWPRETSTRUCT {
    // What the window procedure returned; this hook runs after it, so the result is known.
    LRESULT lResult;
    LPARAM lParam;
    WPARAM wParam;
    UINT message;
    HWND hwnd;
};

// lParam of WM_NCCREATE and WM_CREATE.
struct CREATESTRUCT {
    // The last argument of CreateWindowEx, passed through untouched; the usual way to hand a
    // procedure or factory its own data.
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    // The parent as the caller gave it, so it can be HWND_MESSAGE, unlike the parent stored in the
    // window.
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    // Signed, so a style with WS_POPUP is negative here; test single bits rather than compare
    // sizes.
    LONG style;
    LPCWSTR lpszName;
    // May be an atom instead of a string, so check for a value below 0x10000 before reading
    // characters.
    LPCWSTR lpszClass;
    DWORD dwExStyle;
};
using LPCREATESTRUCT = CREATESTRUCT*;

struct CBT_CREATEWND {
    // Points at a local of CreateWindowEx, so a hook must not keep it after it returns.
    LPCREATESTRUCT lpcs;
    HWND hwndInsertAfter;
};

struct WNDCLASS {
    UINT style = 0;
    WNDPROC lpfnWndProc = nullptr;
    // Accepted, but RegisterWindowClass does not store this or cbWndExtra.
    int cbClsExtra = 0;
    int cbWndExtra = 0;
    HINSTANCE hInstance = nullptr;
    HICON hIcon = nullptr;
    HCURSOR hCursor = nullptr;
    HBRUSH hbrBackground = nullptr;
    LPCWSTR lpszMenuName = nullptr;
    LPCWSTR lpszClassName = nullptr;
};
struct WNDCLASSEX {
    // Filled in by default; RegisterClassEx refuses a struct whose value differs, so code that
    // zeroes the struct has to set it again.
    UINT cbSize = sizeof(WNDCLASSEX);
    UINT style = 0;
    WNDPROC lpfnWndProc = nullptr;
    int cbClsExtra = 0;
    int cbWndExtra = 0;
    HINSTANCE hInstance = nullptr;
    HICON hIcon = nullptr;
    HCURSOR hCursor = nullptr;
    HBRUSH hbrBackground = nullptr;
    LPCWSTR lpszMenuName = nullptr;
    LPCWSTR lpszClassName = nullptr;
    HICON hIconSm = nullptr;
};

// A class atom in place of a class name.
inline LPCWSTR MAKEINTATOM(WORD atom)
{
    // Widened without sign, so atom 0xC001 becomes the pointer value 0xC001 and stays below the
    // 0x10000 limit that marks an atom.
    return reinterpret_cast<LPCWSTR>(static_cast<std::uintptr_t>(atom));
}

// Message retrieval.
constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;
constexpr UINT PM_NOYIELD = 0x0002;

// Hooks (thread hooks only).
constexpr int WH_GETMESSAGE = 3;
// Sees a sent message before the window procedure does; WH_CALLWNDPROCRET sees it afterwards, with
// the result.
constexpr int WH_CALLWNDPROC = 4;
constexpr int WH_CBT = 5;
constexpr int WH_CALLWNDPROCRET = 12;
constexpr int HC_ACTION = 0;
// WH_CBT codes: a window is made (wParam the new window, lParam a CBT_CREATEWND*; a non-zero
// answer refuses it) or destroyed (wParam the window).
constexpr int HCBT_CREATEWND = 3;
// DestroyWindow ignores the answer to this code, so a hook can watch a destruction but not refuse
// it.
constexpr int HCBT_DESTROYWND = 4;

// Timers.
constexpr UINT USER_TIMER_MINIMUM = 0x0000000A;
// In milliseconds, about 24.8 days; the minimum above is 10 ms.
constexpr UINT USER_TIMER_MAXIMUM = 0x7FFFFFFF;

// Window data indexes.
constexpr int GWLP_WNDPROC = -4;
constexpr int GWLP_HINSTANCE = -6;
constexpr int GWLP_HWNDPARENT = -8;
constexpr int GWLP_ID = -12;
// Same value as GWLP_ID, so a switch can have a case for just one of them.
constexpr int GWL_ID = -12;
constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;
constexpr int GWLP_USERDATA = -21;

// Class styles.
constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;
constexpr UINT CS_DBLCLKS = 0x0008;

// Window styles.
constexpr DWORD WS_OVERLAPPED = 0x00000000;
// The top bit, which makes the style negative once it is held in a LONG.
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_MINIMIZE = 0x20000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
constexpr DWORD WS_MAXIMIZE = 0x01000000;
// Two bits, one of them WS_BORDER. A window with just a border gives a non-zero style &
// WS_CAPTION, so compare the result with WS_CAPTION itself.
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_VSCROLL = 0x00200000;
constexpr DWORD WS_HSCROLL = 0x00100000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_THICKFRAME = 0x00040000;
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD WS_EX_TOPMOST = 0x00000008;
constexpr DWORD WS_EX_TRANSPARENT = 0x00000020;
constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
constexpr DWORD WS_EX_LAYERED = 0x00080000;

// Window messages.
constexpr UINT WM_NULL = 0x0000;
// An answer of -1 makes CreateWindowEx destroy the window and return null; 0 lets it go on.
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_SETREDRAW = 0x000B;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_PAINT = 0x000F;
// A request rather than a fact: a procedure that handles it without calling DefWindowProc keeps
// the window open.
constexpr UINT WM_CLOSE = 0x0010;
// Ends a message loop, as GetMessage returns 0 for it; it is not meant for a window procedure.
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_SETCURSOR = 0x0020;
constexpr UINT WM_MOUSEACTIVATE = 0x0021;
constexpr UINT WM_GETMINMAXINFO = 0x0024;
constexpr UINT WM_DRAWITEM = 0x002B;
constexpr UINT WM_MEASUREITEM = 0x002C;
constexpr UINT WM_SETFONT = 0x0030;
constexpr UINT WM_GETFONT = 0x0031;
constexpr UINT WM_WINDOWPOSCHANGING = 0x0046;
constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
constexpr UINT WM_NOTIFY = 0x004E;
constexpr UINT WM_HELP = 0x0053;
constexpr UINT WM_DISPLAYCHANGE = 0x007E;
constexpr UINT WM_GETICON = 0x007F;
constexpr UINT WM_SETICON = 0x0080;
constexpr UINT WM_NCCREATE = 0x0081;
// The last message of a destruction, sent after the children are gone; also sent when WM_NCCREATE
// is refused, so data set up there can be released here.
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_NCCALCSIZE = 0x0083;
constexpr UINT WM_NCHITTEST = 0x0084;
constexpr UINT WM_NCPAINT = 0x0085;
constexpr UINT WM_NCACTIVATE = 0x0086;
constexpr UINT WM_GETDLGCODE = 0x0087;
constexpr UINT WM_NCMOUSEMOVE = 0x00A0;
constexpr UINT WM_NCLBUTTONDOWN = 0x00A1;
constexpr UINT WM_NCLBUTTONUP = 0x00A2;
constexpr UINT WM_NCLBUTTONDBLCLK = 0x00A3;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_HSCROLL = 0x0114;
constexpr UINT WM_VSCROLL = 0x0115;
constexpr UINT WM_INITMENUPOPUP = 0x0117;
constexpr UINT WM_MENUCHAR = 0x0120;
constexpr UINT WM_UNINITMENUPOPUP = 0x0125;
constexpr UINT WM_CTLCOLOREDIT = 0x0133;
constexpr UINT WM_CTLCOLORLISTBOX = 0x0134;
constexpr UINT WM_CTLCOLORBTN = 0x0135;
constexpr UINT WM_CTLCOLORDLG = 0x0136;
constexpr UINT WM_CTLCOLORSCROLLBAR = 0x0137;
constexpr UINT WM_CTLCOLORSTATIC = 0x0138;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;
constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
// Its position is in screen coordinates, while the other mouse messages of this group use client
// coordinates.
constexpr UINT WM_MOUSEWHEEL = 0x020A;
constexpr UINT WM_ENTERMENULOOP = 0x0211;
constexpr UINT WM_EXITMENULOOP = 0x0212;
constexpr UINT WM_SIZING = 0x0214;
constexpr UINT WM_CAPTURECHANGED = 0x0215;
constexpr UINT WM_MOVING = 0x0216;
constexpr UINT WM_MOUSEHOVER = 0x02A1;
constexpr UINT WM_NCMOUSELEAVE = 0x02A2;
constexpr UINT WM_MOUSELEAVE = 0x02A3;
constexpr UINT WM_PRINT = 0x0317;
constexpr UINT WM_PRINTCLIENT = 0x0318;
// From here to 0x7FFF the numbers belong to the window class, so their meaning depends on the
// receiver; WM_APP starts the application's own range.
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

// Error codes of the window system (GetLastError).
