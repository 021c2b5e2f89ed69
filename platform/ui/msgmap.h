// Message maps: the static table of handlers a window class declares, in MFC's shape.
//
//   class CPlayerWnd : public CWnd {
//       DECLARE_MESSAGE_MAP()
//       void OnContextMenu(CWnd* wnd, CPoint point);
//       void OnZoom(UINT id);
//       LRESULT OnFrameReady(WPARAM, LPARAM);
//   };
//   BEGIN_MESSAGE_MAP(CPlayerWnd, CWnd)
//       ON_WM_CONTEXTMENU()
//       ON_COMMAND_RANGE(ID_ZOOM_FIRST, ID_ZOOM_LAST, OnZoom)
//       ON_REGISTERED_MESSAGE(WM_FRAME_READY, OnFrameReady)
//   END_MESSAGE_MAP()
//
// A message is looked up in the class's own table first, then in its base classes' tables; the
// first matching entry handles it, and a message that no entry handles gets the window's
// default processing. CWnd's own table routes the messages it has virtual handlers for (OnPaint,
// OnSize, ...) to them, so a class may also simply override those. A class without a map of its
// own uses its base class's.
//
// WM_COMMAND entries match a command id (or an id range) and a notification code: menus and
// accelerators have code 0 (CN_COMMAND), as does a button's BN_CLICKED, so ON_COMMAND catches
// both. WM_NOTIFY entries match the NMHDR's idFrom and code.
#pragma once

#include <cstdint>

#include "platform/base/types.h"
#include "platform/ui/atltypes.h"
#include "platform/ui/winuser.h"
#include "platform/win32/wintypes.h"

class CWnd;

// The header of every WM_NOTIFY parameter block.
struct NMHDR {
    HWND hwndFrom = nullptr;
    UINT_PTR idFrom = 0;
    UINT code = 0;
};
using LPNMHDR = NMHDR*;

// Control notifications that maps name.
constexpr UINT CN_COMMAND = 0;
constexpr UINT BN_CLICKED = 0;
constexpr UINT BN_DOUBLECLICKED = 5;
constexpr UINT EN_CHANGE = 0x0300;
constexpr UINT CBN_SELCHANGE = 1;
constexpr UINT LBN_SELCHANGE = 1;
constexpr UINT NM_CLICK = static_cast<UINT>(-2);
constexpr UINT NM_DBLCLK = static_cast<UINT>(-3);
constexpr UINT NM_RCLICK = static_cast<UINT>(-5);
constexpr UINT NM_CUSTOMDRAW = static_cast<UINT>(-12);

// Owner-drawn controls.
constexpr UINT ODT_MENU = 1;
constexpr UINT ODT_LISTBOX = 2;
constexpr UINT ODT_COMBOBOX = 3;
constexpr UINT ODT_BUTTON = 4;
constexpr UINT ODA_DRAWENTIRE = 0x1;
constexpr UINT ODA_SELECT = 0x2;
constexpr UINT ODA_FOCUS = 0x4;
constexpr UINT ODS_SELECTED = 0x1;
constexpr UINT ODS_GRAYED = 0x2;
constexpr UINT ODS_DISABLED = 0x4;
constexpr UINT ODS_CHECKED = 0x8;
constexpr UINT ODS_FOCUS = 0x10;
constexpr UINT ODS_DEFAULT = 0x20;
constexpr UINT ODS_HOTLIGHT = 0x40;
constexpr UINT ODS_INACTIVE = 0x80;
struct DRAWITEMSTRUCT {
    UINT CtlType = 0;
    UINT CtlID = 0;
    UINT itemID = 0;
    UINT itemAction = 0;
    UINT itemState = 0;
    HWND hwndItem = nullptr;
    HDC hDC = nullptr;
    RECT rcItem{};
    ULONG_PTR itemData = 0;
};
using LPDRAWITEMSTRUCT = DRAWITEMSTRUCT*;
struct MEASUREITEMSTRUCT {
    UINT CtlType = 0;
    UINT CtlID = 0;
    UINT itemID = 0;
    UINT itemWidth = 0;
    UINT itemHeight = 0;
    ULONG_PTR itemData = 0;
};
using LPMEASUREITEMSTRUCT = MEASUREITEMSTRUCT*;

// Files dropped on a window: the handle of the drop's file list.
struct HDROP__;
using HDROP = HDROP__*;
constexpr UINT WM_DROPFILES = 0x0233;

// Runs the entry's handler with the message's parameters cracked; FALSE leaves the message to
// later entries and then to default processing.
using AFX_MSG_THUNK = BOOL (*)(CWnd* self, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

struct AFX_MSGMAP_ENTRY {
    UINT nMessage; // the window message (WM_COMMAND, WM_NOTIFY for those); 0 with pRegistered
    UINT nCode; // WM_COMMAND and WM_NOTIFY: the notification code
    UINT nID; // WM_COMMAND and WM_NOTIFY: the first control or command id
    UINT nLastID; // ... and the last
    const UINT* pRegistered; // a registered message: the variable that holds its id
    AFX_MSG_THUNK pfn; // null ends the table
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)(); // null for CWnd's
    const AFX_MSGMAP_ENTRY* lpEntries;
};

#define DECLARE_MESSAGE_MAP()                         \
public:                                               \
    static const AFX_MSGMAP* GetThisMessageMap();     \
    const AFX_MSGMAP* GetMessageMap() const override; \
                                                      \
protected:

#define BEGIN_MESSAGE_MAP(theClass, baseClass)        \
    const AFX_MSGMAP* theClass::GetMessageMap() const \
    {                                                 \
        return GetThisMessageMap();                   \
    }                                                 \
    const AFX_MSGMAP* theClass::GetThisMessageMap()   \
    {                                                 \
        using ThisClass = theClass;                   \
        using TheBaseClass = baseClass;               \
        static const AFX_MSGMAP_ENTRY entries[] = {

#define END_MESSAGE_MAP()                                                   \
    {                                                                       \
        0, 0, 0, 0, nullptr, nullptr                                        \
    }                                                                       \
    }                                                                       \
    ;                                                                       \
    static const AFX_MSGMAP map{&TheBaseClass::GetThisMessageMap, entries}; \
    return &map;                                                            \
    }

// The thunk of an entry: `body` sees self (ThisClass*), message, w, l and r (the result).
#define VT_MSG_THUNK(body)                                                                                            \
    [](CWnd* wnd_, UINT, [[maybe_unused]] WPARAM w, [[maybe_unused]] LPARAM l, [[maybe_unused]] LRESULT* r) -> BOOL { \
        [[maybe_unused]] ThisClass* self = static_cast<ThisClass*>(wnd_);                                             \
        body;                                                                                                         \
        return TRUE;                                                                                                  \
    }
#define VT_MSG_ENTRY(message, body) {(message), 0, 0, 0, nullptr, VT_MSG_THUNK(body)},

// Any message, by id: LRESULT memberFxn(WPARAM, LPARAM).
#define ON_MESSAGE(message, memberFxn) VT_MSG_ENTRY(message, *r = self->memberFxn(w, l))
// A registered message, by the UINT variable that holds its id: LRESULT memberFxn(WPARAM, LPARAM).
#define ON_REGISTERED_MESSAGE(idVariable, memberFxn) \
    {0, 0, 0, 0, &(idVariable), VT_MSG_THUNK(*r = self->memberFxn(w, l))},

// Commands: void memberFxn(); ranges pass the id: void memberFxn(UINT id).
#define ON_COMMAND(id, memberFxn) {WM_COMMAND, CN_COMMAND, (id), (id), nullptr, VT_MSG_THUNK(self->memberFxn())},
#define ON_COMMAND_RANGE(id, idLast, memberFxn) \
    {WM_COMMAND, CN_COMMAND, (id), (idLast), nullptr, VT_MSG_THUNK(self->memberFxn(LOWORD(w)))},
// A control's WM_COMMAND notification: void memberFxn(); ranges: void memberFxn(UINT id).
#define ON_CONTROL(code, id, memberFxn) {WM_COMMAND, (code), (id), (id), nullptr, VT_MSG_THUNK(self->memberFxn())},
#define ON_CONTROL_RANGE(code, id, idLast, memberFxn) \
    {WM_COMMAND, (code), (id), (idLast), nullptr, VT_MSG_THUNK(self->memberFxn(LOWORD(w)))},
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
#define ON_EN_CHANGE(id, memberFxn) ON_CONTROL(EN_CHANGE, id, memberFxn)
#define ON_CBN_SELCHANGE(id, memberFxn) ON_CONTROL(CBN_SELCHANGE, id, memberFxn)
// WM_NOTIFY: void memberFxn(NMHDR*, LRESULT*); ranges: void memberFxn(UINT id, NMHDR*, LRESULT*).
#define ON_NOTIFY(code, id, memberFxn) \
    {WM_NOTIFY, (code), (id), (id), nullptr, VT_MSG_THUNK(self->memberFxn(reinterpret_cast<NMHDR*>(l), r))},
#define ON_NOTIFY_RANGE(code, id, idLast, memberFxn) \
    {WM_NOTIFY,                                      \
     (code),                                         \
     (id),                                           \
     (idLast),                                       \
     nullptr,                                        \
     VT_MSG_THUNK(                                   \
         self->memberFxn(static_cast<UINT>(reinterpret_cast<NMHDR*>(l)->idFrom), reinterpret_cast<NMHDR*>(l), r))},

// Window messages with their parameters cracked, calling the handlers MFC names.
#define VT_PT(l) CPoint(GET_X_LPARAM(l), GET_Y_LPARAM(l))
#define VT_WND(h) CWnd::FromHandle(reinterpret_cast<HWND>(h))
#define VT_KEY_ARGS static_cast<UINT>(w), LOWORD(static_cast<std::uintptr_t>(l)), HIWORD(static_cast<std::uintptr_t>(l))
#define ON_WM_CREATE() VT_MSG_ENTRY(WM_CREATE, *r = self->OnCreate(reinterpret_cast<LPCREATESTRUCT>(l)))
#define ON_WM_DESTROY() VT_MSG_ENTRY(WM_DESTROY, self->OnDestroy())
#define ON_WM_NCDESTROY() VT_MSG_ENTRY(WM_NCDESTROY, self->OnNcDestroy())
#define ON_WM_PAINT() VT_MSG_ENTRY(WM_PAINT, self->OnPaint())
#define ON_WM_ERASEBKGND() \
    VT_MSG_ENTRY(WM_ERASEBKGND, *r = self->OnEraseBkgnd(CDC::FromHandle(reinterpret_cast<HDC>(w))))
#define ON_WM_SIZE()                                                                                 \
    VT_MSG_ENTRY(WM_SIZE, self->OnSize(static_cast<UINT>(w), LOWORD(static_cast<std::uintptr_t>(l)), \
                                       HIWORD(static_cast<std::uintptr_t>(l))))
#define ON_WM_MOVE() VT_MSG_ENTRY(WM_MOVE, self->OnMove(GET_X_LPARAM(l), GET_Y_LPARAM(l)))
// A tick of a timer with a procedure of its own (lParam) is not the window's.
#define ON_WM_TIMER()                                                                   \
    {                                                                                   \
        WM_TIMER, 0, 0, 0, nullptr, VT_MSG_THUNK(if (l) return FALSE; self->OnTimer(w)) \
    }                                                                                   \
    ,
#define ON_WM_CLOSE() VT_MSG_ENTRY(WM_CLOSE, self->OnClose())
#define ON_WM_SHOWWINDOW() VT_MSG_ENTRY(WM_SHOWWINDOW, self->OnShowWindow(static_cast<BOOL>(w), static_cast<UINT>(l)))
#define ON_WM_SETFOCUS() VT_MSG_ENTRY(WM_SETFOCUS, self->OnSetFocus(VT_WND(w)))
#define ON_WM_KILLFOCUS() VT_MSG_ENTRY(WM_KILLFOCUS, self->OnKillFocus(VT_WND(w)))
#define ON_WM_ACTIVATE() VT_MSG_ENTRY(WM_ACTIVATE, self->OnActivate(LOWORD(w), VT_WND(l), HIWORD(w) != 0))
#define ON_WM_ENABLE() VT_MSG_ENTRY(WM_ENABLE, self->OnEnable(static_cast<BOOL>(w)))
#define ON_WM_MOUSEMOVE() VT_MSG_ENTRY(WM_MOUSEMOVE, self->OnMouseMove(static_cast<UINT>(w), VT_PT(l)))
#define ON_WM_LBUTTONDOWN() VT_MSG_ENTRY(WM_LBUTTONDOWN, self->OnLButtonDown(static_cast<UINT>(w), VT_PT(l)))
#define ON_WM_LBUTTONUP() VT_MSG_ENTRY(WM_LBUTTONUP, self->OnLButtonUp(static_cast<UINT>(w), VT_PT(l)))
#define ON_WM_LBUTTONDBLCLK() VT_MSG_ENTRY(WM_LBUTTONDBLCLK, self->OnLButtonDblClk(static_cast<UINT>(w), VT_PT(l)))
#define ON_WM_RBUTTONDOWN() VT_MSG_ENTRY(WM_RBUTTONDOWN, self->OnRButtonDown(static_cast<UINT>(w), VT_PT(l)))
#define ON_WM_RBUTTONUP() VT_MSG_ENTRY(WM_RBUTTONUP, self->OnRButtonUp(static_cast<UINT>(w), VT_PT(l)))
#define ON_WM_RBUTTONDBLCLK() VT_MSG_ENTRY(WM_RBUTTONDBLCLK, self->OnRButtonDblClk(static_cast<UINT>(w), VT_PT(l)))
#define ON_WM_MBUTTONDOWN() VT_MSG_ENTRY(WM_MBUTTONDOWN, self->OnMButtonDown(static_cast<UINT>(w), VT_PT(l)))
#define ON_WM_MBUTTONUP() VT_MSG_ENTRY(WM_MBUTTONUP, self->OnMButtonUp(static_cast<UINT>(w), VT_PT(l)))
// The wheel's point is in screen coordinates.
#define ON_WM_MOUSEWHEEL() \
    VT_MSG_ENTRY(WM_MOUSEWHEEL, *r = self->OnMouseWheel(LOWORD(w), GET_WHEEL_DELTA_WPARAM(w), VT_PT(l)))
#define ON_WM_MOUSELEAVE() VT_MSG_ENTRY(WM_MOUSELEAVE, self->OnMouseLeave())
#define ON_WM_KEYDOWN() VT_MSG_ENTRY(WM_KEYDOWN, self->OnKeyDown(VT_KEY_ARGS))
#define ON_WM_KEYUP() VT_MSG_ENTRY(WM_KEYUP, self->OnKeyUp(VT_KEY_ARGS))
#define ON_WM_CHAR() VT_MSG_ENTRY(WM_CHAR, self->OnChar(VT_KEY_ARGS))
#define ON_WM_SYSKEYDOWN() VT_MSG_ENTRY(WM_SYSKEYDOWN, self->OnSysKeyDown(VT_KEY_ARGS))
#define ON_WM_CAPTURECHANGED() VT_MSG_ENTRY(WM_CAPTURECHANGED, self->OnCaptureChanged(VT_WND(l)))
#define ON_WM_SYSCOMMAND() VT_MSG_ENTRY(WM_SYSCOMMAND, self->OnSysCommand(static_cast<UINT>(w), l))
#define ON_WM_GETDLGCODE() VT_MSG_ENTRY(WM_GETDLGCODE, *r = self->OnGetDlgCode())
// void OnContextMenu(CWnd* wnd, CPoint screenPoint); (-1, -1) when it comes from the keyboard.
#define ON_WM_CONTEXTMENU() VT_MSG_ENTRY(WM_CONTEXTMENU, self->OnContextMenu(VT_WND(w), VT_PT(l)))
// BOOL OnSetCursor(CWnd* wnd, UINT hitTest, UINT message); TRUE when it set the cursor.
#define ON_WM_SETCURSOR()                                                                                \
    VT_MSG_ENTRY(WM_SETCURSOR, *r = self->OnSetCursor(VT_WND(w), LOWORD(static_cast<std::uintptr_t>(l)), \
                                                      HIWORD(static_cast<std::uintptr_t>(l))))
// void OnHScroll(UINT code, UINT position, CWnd* scrollBar); the bar is null for the window's own.
#define ON_WM_HSCROLL() VT_MSG_ENTRY(WM_HSCROLL, self->OnHScroll(LOWORD(w), HIWORD(w), VT_WND(l)))
#define ON_WM_VSCROLL() VT_MSG_ENTRY(WM_VSCROLL, self->OnVScroll(LOWORD(w), HIWORD(w), VT_WND(l)))
// void OnDrawItem(int id, LPDRAWITEMSTRUCT); void OnMeasureItem(int id, LPMEASUREITEMSTRUCT).
#define ON_WM_DRAWITEM() \
    VT_MSG_ENTRY(WM_DRAWITEM, self->OnDrawItem(static_cast<int>(w), reinterpret_cast<LPDRAWITEMSTRUCT>(l)); *r = TRUE)
#define ON_WM_MEASUREITEM()                                                                                          \
    VT_MSG_ENTRY(WM_MEASUREITEM, self->OnMeasureItem(static_cast<int>(w), reinterpret_cast<LPMEASUREITEMSTRUCT>(l)); \
                 *r = TRUE)
// void OnDropFiles(HDROP drop).
#define ON_WM_DROPFILES() VT_MSG_ENTRY(WM_DROPFILES, self->OnDropFiles(reinterpret_cast<HDROP>(w)))
