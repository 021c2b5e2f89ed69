// Menus in Win32's shape on the window layer: menu handles with their items (text, flags, command
// id or pop-up, item data), the window's system menu, and TrackPopupMenu's modal menu loop.
//
// A pop-up is shown in a top-level window of its own of class "#32768" (WS_POPUP with a border),
// made on the calling thread like any other window, so thread hooks see its creation and its
// messages and may subclass it. The layer sizes the window from the items' sizes and the frame
// that WM_NCCALCSIZE leaves, and paints it through messages: WM_NCPAINT for the frame,
// WM_ERASEBKGND for the background, WM_DRAWITEM to the owner for every MF_OWNERDRAW item (the
// owner decides each of their pixels), its own plain drawing for the others. Sizes of owner-drawn
// items come from WM_MEASUREITEM to the owner, once per item and show.
//
// The loop: WM_ENTERMENULOOP, WM_INITMENUPOPUP (before each pop-up appears), the windows take the
// mouse (capture) and the keyboard (focus); Up/Down move the selection over items that are not
// separators, Right opens a sub-menu, Left and Escape close the innermost pop-up, Enter or a click
// chooses, a click outside every pop-up cancels. A typed character chooses the plain item whose
// text has it after '&'; otherwise the owner is asked with WM_MENUCHAR (MNC_EXECUTE, MNC_SELECT,
// MNC_CLOSE, MNC_IGNORE). Grayed and disabled items can be selected but not chosen. At the end
// WM_UNINITMENUPOPUP for each pop-up, WM_EXITMENULOOP, and the choice: returned with
// TPM_RETURNCMD, else posted to the owner as WM_COMMAND (WM_SYSCOMMAND for the system menu).
#pragma once

#include <QString>
#include <QStringView>

#include "platform/base/types.h"
#include "platform/thread/handle.h"
#include "platform/ui/msgmap.h"
#include "platform/ui/winuser.h"
#include "platform/win32/wintypes.h"

// Item flags.
constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_ENABLED = 0x0000;
constexpr UINT MF_UNCHECKED = 0x0000;
constexpr UINT MF_BYCOMMAND = 0x0000;
constexpr UINT MF_GRAYED = 0x0001;
constexpr UINT MF_DISABLED = 0x0002;
constexpr UINT MF_BITMAP = 0x0004;
constexpr UINT MF_CHECKED = 0x0008;
constexpr UINT MF_POPUP = 0x0010;
constexpr UINT MF_MENUBARBREAK = 0x0020;
constexpr UINT MF_MENUBREAK = 0x0040;
constexpr UINT MF_HILITE = 0x0080;
constexpr UINT MF_OWNERDRAW = 0x0100;
constexpr UINT MF_USECHECKBITMAPS = 0x0200;
constexpr UINT MF_BYPOSITION = 0x0400;
constexpr UINT MF_SEPARATOR = 0x0800;
constexpr UINT MF_DEFAULT = 0x1000;
constexpr UINT MF_SYSMENU = 0x2000;

// WM_SYSCOMMAND: the menu bar from the keyboard (lParam the typed character, 0 for F10).
constexpr WPARAM SC_KEYMENU = 0xF100;

// TrackPopupMenu.
constexpr UINT TPM_LEFTALIGN = 0x0000;
constexpr UINT TPM_TOPALIGN = 0x0000;
constexpr UINT TPM_LEFTBUTTON = 0x0000;
constexpr UINT TPM_RIGHTBUTTON = 0x0002;
constexpr UINT TPM_CENTERALIGN = 0x0004;
constexpr UINT TPM_RIGHTALIGN = 0x0008;
constexpr UINT TPM_VCENTERALIGN = 0x0010;
constexpr UINT TPM_BOTTOMALIGN = 0x0020;
constexpr UINT TPM_NONOTIFY = 0x0080;
constexpr UINT TPM_RETURNCMD = 0x0100;

// WM_MENUCHAR answers (high word).
constexpr LRESULT MNC_IGNORE = 0;
constexpr LRESULT MNC_CLOSE = 1;
constexpr LRESULT MNC_EXECUTE = 2;
constexpr LRESULT MNC_SELECT = 3;

// The pop-up menu window's class.
inline constexpr const char16_t* kPopupMenuClass = u"#32768";

// Menus.
HMENU CreateMenu();
HMENU CreatePopupMenu();
// Destroys the menu and, recursively, the pop-ups its items open.
BOOL DestroyMenu(HMENU menu);
BOOL IsMenu(HMENU menu);
// newItem: the text (MF_STRING), the item data (MF_OWNERDRAW), a bitmap handle (MF_BITMAP);
// id: the command, or the pop-up's HMENU with MF_POPUP.
BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR newItem);
BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR id, LPCWSTR newItem);
BOOL ModifyMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR id, LPCWSTR newItem);
// Removes the item; DeleteMenu also destroys the pop-up it opens.
BOOL RemoveMenu(HMENU menu, UINT position, UINT flags);
BOOL DeleteMenu(HMENU menu, UINT position, UINT flags);
int GetMenuItemCount(HMENU menu);
// The command id; -1 for an item that opens a pop-up or is missing.
UINT GetMenuItemID(HMENU menu, int position);
HMENU GetSubMenu(HMENU menu, int position);
// The item's flags; for a pop-up item the count of its items in the high byte. -1 when missing.
UINT GetMenuState(HMENU menu, UINT item, UINT flags);
// The text of a string item ("" for others); the length copied, as Win32.
int GetMenuStringW(HMENU menu, UINT item, LPWSTR buffer, int size, UINT flags);
UINT CheckMenuItem(HMENU menu, UINT item, UINT check);
BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable);
// The window's own copy of the system menu (Restore, Move, Size, Minimize, Maximize, a separator,
// Close), made on first use; revert destroys the copy and answers null.
HMENU GetSystemMenu(HWND hwnd, BOOL revert);

// Runs the menu loop for the pop-up at the screen point, owned by hwnd. With TPM_RETURNCMD the
// chosen command (0 for none); otherwise TRUE when something was chosen, the command posted.
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND hwnd, LPCRECT rect);
// Ends the thread's menu loop as a cancel.
BOOL EndMenu();

// Menu bars. A window's bar is a band of its non-client area below the frame's top margin, one
// row of items from its left (sizes of owner-drawn items from WM_MEASUREITEM, painted with
// WM_DRAWITEM in window coordinates, the menu as hwndItem). A press on an item opens its pop-up
// below it and runs the menu loop; the mouse over the bar lights the item under it (ODS_HOTLIGHT).
// Keys: F10 selects the first item, Alt+letter opens the item with that mnemonic (WM_MENUCHAR
// for owner-drawn ones); then Left/Right go along the bar (an open pop-up follows), Down or
// Enter open, Escape goes back one step. The choice is posted as WM_COMMAND.
BOOL SetMenu(HWND hwnd, HMENU menu);
HMENU GetMenu(HWND hwnd);
// Measures and paints the bar again after its items changed.
BOOL DrawMenuBar(HWND hwnd);
// A bar item's rectangle on the screen.
BOOL GetMenuItemRect(HWND hwnd, HMENU menu, UINT item, LPRECT rect);

// A menu resource: the file menus/<id>.menu (or menus/<name>.menu, a name of letters, digits,
// '_' and '-') in the program's resource folders (resource.h), in the form of a resource script:
//   POPUP "&File"
//   BEGIN
//       MENUITEM "&Open...\tCtrl+O", 101
//       MENUITEM SEPARATOR
//       MENUITEM "E&xit", 102, GRAYED
//   END
// Options after an item: GRAYED, INACTIVE, CHECKED, MENUBARBREAK, MENUBREAK, HELP; texts take
// \t and "" for a tab and a quote; "//" and ";" start comments; { } stand for BEGIN and END.
// Null with ERROR_RESOURCE_NAME_NOT_FOUND when there is none, ERROR_RESOURCE_DATA_NOT_FOUND
// (and a diagnostic naming the line) when it cannot be read. Language modules hold no menus.
HMENU LoadMenuW(HINSTANCE module, LPCWSTR name);
inline HMENU LoadMenu(HINSTANCE module, LPCWSTR name)
{
    return LoadMenuW(module, name);
}

// Window properties: a handle kept under a name per window (case-insensitive), until removed or
// the window goes.
BOOL SetPropW(HWND hwnd, LPCWSTR name, HANDLE data);
HANDLE GetPropW(HWND hwnd, LPCWSTR name);
HANDLE RemovePropW(HWND hwnd, LPCWSTR name);

namespace vt::ui {

// The item data given with MF_OWNERDRAW; 0 for others or a missing item.
ULONG_PTR GetMenuItemData(HMENU menu, UINT item, UINT flags);
QString GetMenuItemText(HMENU menu, UINT item, UINT flags);
// The pop-up that a menu window shows (null for other windows).
HMENU MenuOfWindow(HWND menuWindow);
// The window that owns the thread's running menu loop, null when none runs.
HWND TrackingWindow();
// The menu the running loop was started with (the outermost pop-up), null when none.
HMENU TrackingMenu();

// A context of the whole window (window coordinates) to paint the non-client area into; the
// picture becomes the window's frame when it is ended.
HDC BeginNonClientPaint(HWND hwnd);
void EndNonClientPaint(HWND hwnd, HDC dc);

// Opens the window's system menu below its top-left corner (the caption's icon) and sends the
// chosen command as WM_SYSCOMMAND.
void ShowSystemMenu(HWND hwnd, POINT screen);

// A menu bar from the text of a menu resource (LoadMenuW); null with *error naming the line.
HMENU ParseMenuResource(QStringView text, QString* error);
// Inside the layer: the bar laid out and painted again, or only painted; the mouse over the bar
// (screen point) or away from it; the loop started by a press or by a key (0 for F10).
void RefreshMenuBar(HWND hwnd);
void RedrawMenuBar(HWND hwnd);
void MenuBarHover(HWND hwnd, POINT screen);
void MenuBarMouseAway(HWND hwnd);
void TrackMenuBarAt(HWND hwnd, POINT screen);
void TrackMenuBarByKey(HWND hwnd, UINT ch);
// A context of the whole window (window coordinates) holding the bar's picture; ending it
// shows what was drawn in the bar's band. WindowFromDC gives the window.
HDC BeginMenuBarPaint(HWND hwnd);
void EndMenuBarPaint(HWND hwnd, HDC dc);

} // namespace vt::ui
