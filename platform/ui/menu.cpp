/*
 * Implements Win32-style menus on Qt: a table of menus keyed by handle, the modal loop that tracks
 * pop-ups and menu bars, and a parser that builds menus from text resources. TrackPopupMenu and
 * RunBar put a Loop on the stack and hand it to RunLoop, which publishes it in t_loop, installs
 * MenuFilter and pumps messages until Finish marks the loop done. While it runs, each open pop-up
 * is a Level with its own window; mouse, key and character handlers change the selection, open or
 * close levels, or finish with a command. Nearly every step sends the owner a message, and the
 * owner may answer by changing menus or ending the loop, so several functions look their state up
 * again afterwards. Bars are laid out by LayoutBar before PaintBar can draw them, and window
 * properties are kept here as well.
 */
#include "platform/ui/menu.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/base/diagnostics.h"
#include "platform/ui/afxwin.h"
#include "platform/ui/dc.h"
#include "platform/ui/gdiobject.h"
#include "platform/ui/nonclient.h"
#include "platform/ui/qtwindow.h"
#include "platform/ui/resource.h"
#include "platform/win32/message.h"
#include "platform/win32/window.h"

namespace {

// One entry of a menu: a command, a separator, or a pop-up when sub is set. MakeItem decides which
// fields are filled.
struct Item {
    UINT flags = 0; // without MF_BYPOSITION
    // For a pop-up entry this holds the sub-menu's handle value, not a command, so searches by
    // command must skip such entries.
    UINT_PTR id = 0;
    HMENU sub = nullptr;
    QString text;
    // The owner's own value for an MF_OWNERDRAW item, handed back as itemData when the item is
    // measured or drawn.
    ULONG_PTR data = 0;
};

// An item's position is its index here. Inserting or erasing moves the items, so an Item pointer
// must not be kept across such a change.
struct Menu {
    std::vector<Item> items;
};

// Menus belong to the user-interface thread, as their windows do. Handles stay small (they pass
// through UINT item ids of owner-drawn pop-up items) and are never reused.
std::unordered_map<HMENU, std::unique_ptr<Menu>>& Menus()
{
    // Built on first use, so a menu created while other static objects are still being set up
    // finds its table ready.
    static std::unordered_map<HMENU, std::unique_ptr<Menu>> menus;
    return menus;
}
// The first handle lies above 0xFFFF, so a sub-menu's handle used as an item id cannot equal a
// 16-bit command.
std::uintptr_t g_nextMenu = 0x00010000;
// Filled by GetSystemMenu on first request. DestroyMenu removes the entry together with the menu,
// so the map does not keep a dead handle.
std::map<HWND, HMENU> g_systemMenus;
// The key holds the name in lower case, which makes property names compare without regard to case.
std::map<std::pair<HWND, QString>, HANDLE> g_props;

// Null for a null, unknown or destroyed handle. The Menu itself stays at its address when the
// table grows, because the table holds pointers, but it dies with DestroyMenu; code that has sent
// a message to the owner must call this again.
Menu* Find(HMENU menu)
{
    auto it = Menus().find(menu);
    return it == Menus().end() ? nullptr : it->second.get();
}

// Steps the counter and never takes a number back, so a stale handle fails in Find instead of
// meeting a newer menu.
HMENU NewMenu()
{
    const auto h = reinterpret_cast<HMENU>(g_nextMenu);
    g_nextMenu += 4;
    Menus()[h] = std::make_unique<Menu>();
    return h;
}

// The index of the item by position or by command (searching sub-menus depth first); the menu
// that holds it goes into *holder.
int Locate(HMENU menu, UINT item, UINT flags, Menu** holder)
{
    Menu* m = Find(menu);
    if (!m)
        return -1;
    // By position only this menu is looked at, without descending. Position 3 in a menu of three
    // items gives -1, though *holder is already set by then.
    if (flags & MF_BYPOSITION) {
        *holder = m;
        return item < m->items.size() ? static_cast<int>(item) : -1;
    }
    // This menu's own commands are tried before any sub-menu, so a command found here wins over
    // the same number nested in an earlier pop-up. Pop-up entries and separators cannot be found
    // by command.
    for (size_t i = 0; i < m->items.size(); ++i) {
        const Item& it = m->items[i];
        if (!it.sub && !(it.flags & MF_SEPARATOR) && it.id == item) {
            *holder = m;
            return static_cast<int>(i);
        }
    }
    // The first sub-menu that knows the command ends the search; the recursive call has then set
    // *holder to the menu that really contains the item. With no match *holder stays as the caller
    // left it.
    for (const Item& it : m->items)
        if (it.sub) {
            const int found = Locate(it.sub, item, flags, holder);
            if (found >= 0)
                return found;
        }
    return -1;
}

// Turns Locate's answer into a pointer into the holder's vector, null when nothing matches. It is
// good only until that menu's items are inserted, removed or destroyed.
Item* Lookup(HMENU menu, UINT item, UINT flags)
{
    Menu* holder = nullptr;
    const int i = Locate(menu, item, flags, &holder);
    return i < 0 ? nullptr : &holder->items[static_cast<size_t>(i)];
}

// Reads id and newItem as Win32 does: the flags decide whether id is a command or a sub-menu
// handle, and whether newItem is text or an opaque value.
Item MakeItem(UINT flags, UINT_PTR id, LPCWSTR newItem)
{
    Item it;
    // MF_BYPOSITION tells how the caller addressed an item and says nothing about the item itself,
    // so it must not end up in the stored state.
    it.flags = flags & ~MF_BYPOSITION;
    if (flags & MF_POPUP) {
        it.sub = reinterpret_cast<HMENU>(id);
        it.id = id;
    } else if (!(flags & MF_SEPARATOR)) {
        it.id = id;
    }
    // For owner-draw the pointer is stored as a number and not read as text. A separator or bitmap
    // item gets no text, and a null text leaves the string empty.
    if (flags & MF_OWNERDRAW)
        it.data = reinterpret_cast<ULONG_PTR>(newItem);
    else if (!(flags & (MF_SEPARATOR | MF_BITMAP)) && newItem)
        it.text = QString::fromUtf16(newItem);
    return it;
}

// ---------------------------------------------------------------------------------------------
// The menu loop.

struct Level {
    // The levels refer to the menu by handle, so a menu destroyed while it is shown is noticed by
    // Find.
    HMENU menu = nullptr;
    HWND wnd = nullptr;
    // The index of the highlighted item, -1 for none.
    int sel = -1;
    std::vector<RECT> rects; // client coordinates, one per item
};

// The state of one running menu loop. It lives on the stack of TrackPopupMenu or RunBar, and
// t_loop points to it for as long as RunLoop runs.
struct Loop {
    HWND owner = nullptr;
    HMENU root = nullptr;
    UINT flags = 0;
    bool system = false;
    bool bar = false; // the owner's menu bar runs the loop: root is the bar
    int barSel = -1; // the bar's selected item
    // The open pop-ups, outermost first; the last one has the keyboard and the capture. Adding a
    // level may move the others, so references into this vector do not survive OpenLevel.
    std::vector<Level> levels;
    // Set by Finish and watched by RunLoop. The levels are still open at that moment and are
    // closed after the pump returns.
    bool done = false;
    bool chosen = false;
    // Meaningful only when chosen is true.
    UINT_PTR command = 0;
    // Set only while the loop runs in a QEventLoop because there is no application object; Finish
    // ends that event loop through it.
    QEventLoop* qt = nullptr;
};

// Non-null while this thread tracks a menu, which is also what refuses a second loop inside the
// first. TrackMenuBarByKey sets it briefly to a probe.
thread_local Loop* t_loop = nullptr;
// The filter that was installed before the loop. MenuFilter passes on to it what the menu does not
// want, and RunLoop puts it back.
thread_local vt::MessageFilter t_outerFilter = nullptr;

// The standard frame of a pop-up menu window (border plus modal frame) on each side.
constexpr int kMenuFrame = 3;

LRESULT MenuWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// The static initialiser registers the class on the first call and is not run again, so callers
// can simply ask for the name each time a pop-up opens.
LPCWSTR MenuClass()
{
    static const bool registered = [] {
        WNDCLASS wc{};
        wc.style = 0;
        wc.lpfnWndProc = MenuWndProc;
        wc.lpszClassName = kPopupMenuClass;
        return ::RegisterClass(&wc) != 0;
    }();
    (void)registered;
    return kPopupMenuClass;
}

bool IsSeparator(const Item& it)
{
    return (it.flags & MF_SEPARATOR) != 0;
}

UINT ItemState(const Item& it, bool selected)
{
    UINT state = 0;
    if (selected)
        state |= ODS_SELECTED;
    if (it.flags & MF_GRAYED)
        state |= ODS_GRAYED;
    if (it.flags & MF_DISABLED)
        state |= ODS_DISABLED;
    if (it.flags & MF_CHECKED)
        state |= ODS_CHECKED;
    if (it.flags & MF_DEFAULT)
        state |= ODS_DEFAULT;
    return state;
}

// The id that owner-draw and selection messages carry: the command, or for a pop-up entry its
// sub-menu's handle cut to a UINT.
UINT ItemId(const Item& it)
{
    return static_cast<UINT>(it.sub ? reinterpret_cast<std::uintptr_t>(it.sub) : it.id);
}

// The size DrawPlain needs for an item, in pixels.
SIZE MeasurePlain(const Item& it)
{
    // Zero width keeps a separator from widening the pop-up; OpenLevel later stretches it to the
    // widest item.
    if (IsSeparator(it))
        return {0, 8};
    HDC dc = ::GetDC(nullptr);
    SIZE s{};
    QString shown = it.text;
    // The '&' marks a mnemonic and takes no room of its own, so it must not be measured.
    shown.remove(QLatin1Char('&'));
    // The tab parts the label from its shortcut. Four blanks in its place reserve a gap, since
    // DrawPlain sets the two parts at opposite edges.
    shown.replace(QLatin1Char('\t'), QStringLiteral("    "));
    ::GetTextExtentPoint32W(dc, reinterpret_cast<LPCWSTR>(shown.utf16()), static_cast<int>(shown.size()), &s);
    TEXTMETRICW tm{};
    ::GetTextMetricsW(dc, &tm);
    ::ReleaseDC(nullptr, dc);
    // Of the 48 extra pixels DrawPlain uses 24 on the left for the check mark and 8 on the right.
    // A text 100 wide in a font 13 high gives 148 by 18, as 13 + 4 stays under the minimum of 18.
    return {s.cx + 48, std::max<LONG>(18, tm.tmHeight + 4)};
}

void DrawPlain(HDC dc, const Item& it, const RECT& r, bool selected)
{
    CDC* cdc = CDC::FromHandle(dc);
    const COLORREF back = selected ? ::GetSysColor(COLOR_HIGHLIGHT) : ::GetSysColor(COLOR_MENU);
    cdc->FillSolidRect(&r, back);
    if (IsSeparator(it)) {
        // Two one-pixel lines, dark above light, look like a groove. In a separator from 0 to 8, y
        // is 4 and the lines fill rows 3 and 4.
        const int y = (r.top + r.bottom) / 2;
        cdc->FillSolidRect(r.left + 1, y - 1, r.right - r.left - 2, 1, ::GetSysColor(COLOR_BTNSHADOW));
        cdc->FillSolidRect(r.left + 1, y, r.right - r.left - 2, 1, ::GetSysColor(COLOR_BTNHIGHLIGHT));
        return;
    }
    cdc->SetBkMode(TRANSPARENT);
    const bool grey = (it.flags & (MF_GRAYED | MF_DISABLED)) != 0;
    cdc->SetTextColor(grey ? ::GetSysColor(COLOR_GRAYTEXT)
                           : (selected ? ::GetSysColor(COLOR_HIGHLIGHTTEXT) : ::GetSysColor(COLOR_MENUTEXT)));
    // The text rectangle leaves out the check mark's column on the left. It must match the
    // allowance made in MeasurePlain, or long texts are cut.
    RECT t = r;
    t.left += 24;
    t.right -= 8;
    // What follows the tab is the shortcut; it is drawn in the same rectangle but from the right
    // edge. Without a tab the whole text is the label.
    const qsizetype tab = it.text.indexOf(QLatin1Char('\t'));
    cdc->DrawText(tab < 0 ? it.text : it.text.left(tab), &t, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    if (tab >= 0)
        cdc->DrawText(it.text.mid(tab + 1), &t, DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
    if (it.flags & MF_CHECKED) {
        // A box 16 wide inside the 24-pixel column that the text leaves free.
        RECT c{r.left + 4, r.top, r.left + 20, r.bottom};
        cdc->DrawText(QStringLiteral("\u2713"), &c, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
}

// ---------------------------------------------------------------------------------------------
// Menu bars: a band of the owner's non-client area, laid out from the items' sizes.

struct Bar {
    // The bar refers to the menu but does not own it: SetMenu drops a bar without destroying its
    // menu.
    HMENU menu = nullptr;
    std::vector<RECT> rects; // window coordinates, one per item
    int hot = -1; // under the mouse outside a menu loop
};
// Map nodes keep their address, so a Bar pointer stays good when another window gets a bar.
// Entries of destroyed windows remain until the next SetMenu sweeps them out.
std::map<HWND, Bar> g_bars;

Bar* BarOf(HWND hwnd)
{
    auto it = g_bars.find(hwnd);
    return it == g_bars.end() ? nullptr : &it->second;
}

// The plain look of an item without owner-draw.
constexpr int kBarItemPadding = 8;
// The least height of a bar; LayoutBar raises it when an owner-drawn item asks for more.
constexpr int kBarHeight = 19;

// Asks the owner for an owner-drawn item's size and measures the text of any other. The sizes feed
// LayoutBar.
SIZE MeasureBarItem(HWND owner, const Item& it)
{
    if (it.flags & MF_OWNERDRAW) {
        MEASUREITEMSTRUCT mis;
        mis.CtlType = ODT_MENU;
        mis.itemID = static_cast<UINT>(it.sub ? reinterpret_cast<std::uintptr_t>(it.sub) : it.id);
        mis.itemData = it.data;
        ::SendMessage(owner, WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&mis));
        return {static_cast<LONG>(mis.itemWidth), static_cast<LONG>(mis.itemHeight)};
    }
    HDC dc = ::GetDC(nullptr);
    QString shown = it.text;
    shown.remove(QLatin1Char('&'));
    SIZE s{};
    ::GetTextExtentPoint32W(dc, reinterpret_cast<LPCWSTR>(shown.utf16()), static_cast<int>(shown.size()), &s);
    ::ReleaseDC(nullptr, dc);
    // Padding on both sides: a text 30 pixels wide gives an item of 46 by 19.
    return {s.cx + 2 * kBarItemPadding, kBarHeight};
}

// Measures the items (one row from the band's left) and sizes the band.
void LayoutBar(HWND hwnd, Bar& bar)
{
    bar.rects.clear();
    Menu* m = Find(bar.menu);
    // A bar whose menu was destroyed collapses to no height, and with rects already cleared no
    // item can be hit.
    if (!m) {
        vt::ui::SetMenuBarBand(hwnd, 0);
        return;
    }
    // The items are measured first because the tallest one sets the band's height, and the band's
    // rectangle can be read only after that height has been set.
    std::vector<SIZE> sizes;
    int height = kBarHeight;
    for (const Item& it : m->items) {
        sizes.push_back(MeasureBarItem(hwnd, it));
        height = std::max<int>(height, sizes.back().cy);
    }
    vt::ui::SetMenuBarBand(hwnd, height);
    const RECT band = vt::ui::MenuBarBand(hwnd);
    // Items stand side by side without gaps: with the band starting at 3 and widths 46 and 60,
    // they span 3 to 49 and 49 to 109. All of them get the full height of the band.
    int x = band.left;
    for (const SIZE& size : sizes) {
        bar.rects.push_back(RECT{x, band.top, x + size.cx, band.top + height});
        x += size.cx;
    }
}

// Draws the whole bar into an off-screen picture and hands it over in EndMenuBarPaint. It relies
// on the rectangles of the last LayoutBar, so a change of items calls for RefreshMenuBar rather
// than this alone.
void PaintBar(HWND hwnd)
{
    Bar* bar = BarOf(hwnd);
    Menu* m = bar ? Find(bar->menu) : nullptr;
    if (!m)
        return;
    HDC dc = vt::ui::BeginMenuBarPaint(hwnd);
    CDC* cdc = CDC::FromHandle(dc);
    const RECT band = vt::ui::MenuBarBand(hwnd);
    cdc->FillSolidRect(&band, ::GetSysColor(COLOR_MENUBAR));
    // A loop on another window's menu does not count. Inside its own loop the bar shows barSel;
    // outside one it shows the hot item.
    const bool looping = t_loop && t_loop->bar && t_loop->owner == hwnd;
    // Both lengths are checked because items may have been added or removed since the rectangles
    // were computed.
    for (size_t i = 0; i < m->items.size() && i < bar->rects.size(); ++i) {
        const Item& it = m->items[i];
        const bool selected = looping && static_cast<int>(i) == t_loop->barSel;
        UINT state = ItemState(it, selected);
        if (!looping && static_cast<int>(i) == bar->hot)
            state |= ODS_HOTLIGHT;
        if (it.flags & MF_OWNERDRAW) {
            DRAWITEMSTRUCT dis;
            dis.CtlType = ODT_MENU;
            dis.itemID = ItemId(it);
            dis.itemAction = ODA_DRAWENTIRE;
            dis.itemState = state;
            // For menus the hwndItem field carries the menu's handle, as Win32 defines for
            // ODT_MENU.
            dis.hwndItem = reinterpret_cast<HWND>(bar->menu);
            dis.hDC = dc;
            dis.rcItem = bar->rects[i];
            dis.itemData = it.data;
            ::SendMessage(hwnd, WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&dis));
            continue;
        }
        const RECT& r = bar->rects[i];
        // The plain look makes no difference between selected and hot, while an owner that draws
        // the item itself gets the two states apart.
        const bool lit = (state & (ODS_SELECTED | ODS_HOTLIGHT)) != 0;
        cdc->FillSolidRect(&r, ::GetSysColor(lit ? COLOR_HIGHLIGHT : COLOR_MENUBAR));
        cdc->SetBkMode(TRANSPARENT);
        const bool grey = (it.flags & (MF_GRAYED | MF_DISABLED)) != 0;
        cdc->SetTextColor(::GetSysColor(grey ? COLOR_GRAYTEXT : (lit ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT)));
        RECT t = r;
        cdc->DrawText(it.text, &t, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
    vt::ui::EndMenuBarPaint(hwnd, dc);
}

// The bar's item under a screen point; -1 for none.
int BarItemAt(HWND hwnd, POINT screen)
{
    Bar* bar = BarOf(hwnd);
    RECT wr{};
    if (!bar || !::GetWindowRect(hwnd, &wr))
        return -1;
    // The item rectangles are in window coordinates: for a window at (100, 50), the screen point
    // (150, 60) is tested as (50, 10).
    const POINT p{screen.x - wr.left, screen.y - wr.top};
    for (size_t i = 0; i < bar->rects.size(); ++i) {
        const RECT& r = bar->rects[i];
        // Right and bottom lie outside the rectangle, so a point on the border of two neighbours
        // belongs to the right-hand one only.
        if (p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom)
            return static_cast<int>(i);
    }
    return -1;
}

// Finds the open pop-up that a window belongs to, null outside a loop or for another window.
// Handlers also use it to tell whether a menu window is still part of the loop. The pointer is
// good until a level opens or closes.
Level* LevelOf(HWND wnd)
{
    if (!t_loop)
        return nullptr;
    for (Level& l : t_loop->levels)
        if (l.wnd == wnd)
            return &l;
    return nullptr;
}

// Draws a pop-up's items, sending owner-drawn ones to the owner of the loop and not to the pop-up
// window.
void PaintLevel(HWND hwnd)
{
    PAINTSTRUCT ps{};
    // BeginPaint and EndPaint run even when the window has no level any more, so that the paint
    // request is still answered.
    HDC dc = ::BeginPaint(hwnd, &ps);
    Level* level = LevelOf(hwnd);
    Menu* m = level ? Find(level->menu) : nullptr;
    if (m) {
        for (size_t i = 0; i < m->items.size() && i < level->rects.size(); ++i) {
            const Item& it = m->items[i];
            const bool selected = static_cast<int>(i) == level->sel;
            if (it.flags & MF_OWNERDRAW) {
                DRAWITEMSTRUCT dis;
                dis.CtlType = ODT_MENU;
                dis.itemID = ItemId(it);
                dis.itemAction = ODA_DRAWENTIRE;
                dis.itemState = ItemState(it, selected);
                dis.hwndItem = reinterpret_cast<HWND>(level->menu);
                dis.hDC = dc;
                dis.rcItem = level->rects[i];
                dis.itemData = it.data;
                ::SendMessage(t_loop->owner, WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&dis));
            } else {
                DrawPlain(dc, it, level->rects[i], selected);
            }
        }
    }
    ::EndPaint(hwnd, &ps);
}

// Moves the highlight of a pop-up, repaints just the old and the new item, and tells the owner.
void Select(Level& level, int index)
{
    // Mouse moves arrive in numbers over the same item; without this check each would repaint it
    // and send WM_MENUSELECT again.
    if (level.sel == index)
        return;
    auto invalidate = [&](int i) {
        // Index -1 means no item, so clearing a selection or making the first one touches a single
        // rectangle.
        if (i >= 0 && static_cast<size_t>(i) < level.rects.size())
            ::InvalidateRect(level.wnd, &level.rects[static_cast<size_t>(i)], FALSE);
    };
    invalidate(level.sel);
    level.sel = index;
    invalidate(index);
    Menu* m = Find(level.menu);
    if (m && index >= 0 && static_cast<size_t>(index) < m->items.size()) {
        // WM_MENUSELECT names a pop-up entry by its position and a command by its id, in the low
        // word; the flags fill the high word.
        const Item& it = m->items[static_cast<size_t>(index)];
        ::SendMessage(t_loop->owner, WM_MENUSELECT,
                      MAKEWPARAM(static_cast<WORD>(it.sub ? index : ItemId(it)),
                                 static_cast<WORD>(it.flags | (t_loop->system ? MF_SYSMENU : 0))),
                      reinterpret_cast<LPARAM>(level.menu));
    }
}

// Gives focus and mouse capture to the deepest pop-up. The capture is what lets OnMouse see clicks
// outside the menu and close it. Called after a level opens or closes, since the deepest window is
// then another one.
void Focus()
{
    if (!t_loop)
        return;
    // Without a pop-up the bar's owner holds the keys and the mouse for the loop.
    const HWND top = !t_loop->levels.empty() ? t_loop->levels.back().wnd : (t_loop->bar ? t_loop->owner : nullptr);
    if (top) {
        ::SetFocus(top);
        ::SetCapture(top);
    }
}

void SendPos(HWND wnd, UINT message, WINDOWPOS* wp)
{
    ::SendMessage(wnd, message, 0, reinterpret_cast<LPARAM>(wp));
}

// Shows the pop-up at the screen point (aligned by the flags) as the next level.
bool OpenLevel(HMENU menu, int x, int y, UINT align, int parentPosition)
{
    // The caller must have a loop running. False means that no pop-up was shown, and RunLoop then
    // ends at once if this was the first.
    Loop& loop = *t_loop;
    Menu* m = Find(menu);
    if (!m)
        return false;
    ::SendMessage(loop.owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu),
                  MAKELPARAM(static_cast<WORD>(std::max(parentPosition, 0)), loop.system ? 1 : 0));
    // The owner may fill the menu while handling WM_INITMENUPOPUP, but also end the loop or
    // destroy the menu. Hence the three checks, and the items are read only after this point.
    if (t_loop != &loop || loop.done || !(m = Find(menu)))
        return false;

    Level level;
    level.menu = menu;
    int width = 0;
    int height = 0;
    std::vector<SIZE> sizes;
    for (const Item& it : m->items) {
        SIZE s{};
        if (it.flags & MF_OWNERDRAW) {
            MEASUREITEMSTRUCT mis;
            mis.CtlType = ODT_MENU;
            mis.itemID = ItemId(it);
            mis.itemData = it.data;
            ::SendMessage(loop.owner, WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&mis));
            s = {static_cast<LONG>(mis.itemWidth), static_cast<LONG>(mis.itemHeight)};
        } else {
            s = MeasurePlain(it);
        }
        sizes.push_back(s);
        width = std::max<int>(width, s.cx);
    }
    // The second pass is needed because each rectangle takes the width of the widest item. Sizes
    // 148x18, 0x8 and 120x18 give tops at 0, 18 and 26, a width of 148 and a total height of 44.
    for (const SIZE& s : sizes) {
        level.rects.push_back(RECT{0, height, width, height + s.cy});
        height += s.cy;
    }

    // Created tiny and hidden, since its final size depends on the frame margins asked for below.
    const HWND wnd = ::CreateWindowEx(WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE | WS_EX_TOPMOST, MenuClass(), u"",
                                      WS_POPUP | WS_BORDER, x, y, 1, 1, loop.owner, nullptr, nullptr, nullptr);
    if (!wnd)
        return false;
    level.wnd = wnd;
    // The level is listed before any message goes to the new window, so that MenuOfWindow and the
    // window's own handlers can find its menu from the start.
    loop.levels.push_back(level);

    ::SendMessage(wnd, MN_SIZEWINDOW, 0, 0);
    // A sample rectangle measures the frame: WM_NCCALCSIZE shrinks it, and what is missing on each
    // side is that margin. With the standard frame it comes back as 3, 3, 97, 97, which makes
    // margins of 3.
    RECT frame{0, 0, 100, 100};
    ::SendMessage(wnd, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&frame));
    vt::ui::SetNonClientMargins(wnd, RECT{frame.left, frame.top, 100 - frame.right, 100 - frame.bottom});

    WINDOWPOS wp;
    wp.hwnd = wnd;
    // Room for the items plus the frame on both sides. The client area fits the item rectangles
    // only if kMenuFrame equals the margin that WM_NCCALCSIZE takes off.
    wp.cx = width + 2 * kMenuFrame;
    wp.cy = height + 2 * kMenuFrame;
    // The point is the pop-up's left edge, middle or right edge. For x 500 and a width of 154 the
    // left edge lands at 500, 423 or 346.
    wp.x = (align & TPM_RIGHTALIGN) ? x - wp.cx : (align & TPM_CENTERALIGN) ? x - wp.cx / 2 : x;
    wp.y = (align & TPM_BOTTOMALIGN) ? y - wp.cy : (align & TPM_VCENTERALIGN) ? y - wp.cy / 2 : y;
    // Kept on the monitor of the point.
    MONITORINFO mi;
    if (::GetMonitorInfo(::MonitorFromPoint(POINT{x, y}, MONITOR_DEFAULTTONEAREST), &mi)) {
        // Pushed back from the right edge first and then from the left, so a pop-up wider than the
        // monitor keeps its left side visible. On a monitor from 0 to 1920 a 154-wide menu asked
        // for at 1850 moves to 1766.
        wp.x = std::max<int>(mi.rcMonitor.left, std::min<int>(wp.x, mi.rcMonitor.right - wp.cx));
        wp.y = std::max<int>(mi.rcMonitor.top, std::min<int>(wp.y, mi.rcMonitor.bottom - wp.cy));
    }
    wp.flags = SWP_NOACTIVATE | SWP_NOZORDER;
    // The receiver may change the position and size in wp, and the changed values are the ones
    // passed to SetWindowPos.
    SendPos(wnd, WM_WINDOWPOSCHANGING, &wp);
    // A handler of that message may also have destroyed the window.
    if (!::IsWindow(wnd))
        return false;
    ::SetWindowPos(wnd, nullptr, wp.x, wp.y, wp.cx, wp.cy, SWP_NOACTIVATE | SWP_NOZORDER);
    SendPos(wnd, WM_WINDOWPOSCHANGED, &wp);
    ::ShowWindow(wnd, SW_SHOWNA);
    ::SendMessage(wnd, WM_NCPAINT, 1, 0);
    ::InvalidateRect(wnd, nullptr, TRUE);
    ::UpdateWindow(wnd);
    // Last, when the window is shown: from here on keys and mouse go to the new level.
    Focus();
    return true;
}

// Closes the deepest pop-up and tells the owner; does nothing when none is open.
void CloseLevel()
{
    Loop& loop = *t_loop;
    if (loop.levels.empty())
        return;
    // Copied and taken off the list before the window is destroyed, so messages sent during
    // destruction no longer find a level for it.
    const Level level = loop.levels.back();
    loop.levels.pop_back();
    if (::IsWindow(level.wnd)) {
        ::ShowWindow(level.wnd, SW_HIDE);
        ::DestroyWindow(level.wnd);
    }
    ::SendMessage(loop.owner, WM_UNINITMENUPOPUP, reinterpret_cast<WPARAM>(level.menu),
                  MAKELPARAM(0, loop.system ? MF_SYSMENU : 0));
    // Returns keys and mouse to the parent pop-up, or to the bar's owner when no pop-up is left.
    Focus();
}

// Ends the loop with a result. It only marks the end and wakes the pump; windows are closed and
// the command delivered by RunLoop and its callers, so handlers may still use the loop's state
// until they return.
void Finish(bool chosen, UINT_PTR command)
{
    Loop& loop = *t_loop;
    // The first result stands: an EndMenu after a choice cannot undo it.
    if (loop.done)
        return;
    loop.done = true;
    loop.chosen = chosen;
    loop.command = command;
    if (loop.qt)
        loop.qt->exit(0);
    ::PostMessage(loop.owner, WM_NULL, 0, 0); // wakes the pump
}

// Used when a pop-up opens by key, so that the next Return has an item to act on. Grayed items
// count; only separators are passed over.
void SelectFirst(Level& level)
{
    Menu* m = Find(level.menu);
    for (size_t i = 0; m && i < m->items.size(); ++i)
        if (!IsSeparator(m->items[i])) {
            Select(level, static_cast<int>(i));
            return;
        }
}

// The selected item of the level opens a sub-menu.
bool SelectionOpensSubMenu(const Level& level)
{
    Menu* m = Find(level.menu);
    return m && level.sel >= 0 && static_cast<size_t>(level.sel) < m->items.size() &&
           m->items[static_cast<size_t>(level.sel)].sub != nullptr;
}

// Opens the sub-menu of the selected item of the level beside it, or chooses the item.
void Activate(size_t levelIndex, bool byKey)
{
    Loop& loop = *t_loop;
    // This reference points into the vector of levels and is not to be used once OpenLevel has
    // added one.
    Level& level = loop.levels[levelIndex];
    Menu* m = Find(level.menu);
    if (!m || level.sel < 0 || static_cast<size_t>(level.sel) >= m->items.size())
        return;
    // A copy, because OpenLevel sends messages during which the owner may rebuild the menu's
    // items.
    const Item it = m->items[static_cast<size_t>(level.sel)];
    // A press on such an item leaves the menu open and the selection where it is.
    if (IsSeparator(it) || (it.flags & (MF_GRAYED | MF_DISABLED)))
        return;
    if (it.sub) {
        if (levelIndex + 1 < loop.levels.size())
            return; // already open
        RECT wr{};
        ::GetWindowRect(level.wnd, &wr);
        // The item's top on the screen, while the left edge comes from the parent window. Taking
        // off kMenuFrame lines the first sub-item up with its parent: an item at y 200 opens a
        // window at 197, whose frame of 3 puts its first item at 200.
        POINT p{level.rects[static_cast<size_t>(level.sel)].right, level.rects[static_cast<size_t>(level.sel)].top};
        ::ClientToScreen(level.wnd, &p);
        // Read beforehand, since level may no longer be valid inside or after the call.
        const int pos = level.sel;
        if (OpenLevel(it.sub, wr.right, p.y - kMenuFrame, TPM_LEFTALIGN, pos) && byKey)
            SelectFirst(loop.levels.back());
        return;
    }
    Finish(true, it.id);
}

// Moves the selection up or down with wrap-around, passing over separators.
void Step(Level& level, int direction)
{
    Menu* m = Find(level.menu);
    if (!m || m->items.empty())
        return;
    const int n = static_cast<int>(m->items.size());
    int i = level.sel;
    // At most one full round, so a menu made of separators alone ends the search instead of
    // looping on.
    for (int tries = 0; tries < n; ++tries) {
        // With five items, going down from 4 gives (4 + 1 + 5) % 5 = 0 and going up from 0 gives
        // 4; adding n keeps the remainder from turning negative. Without a selection, down starts
        // at the first item and up at the last.
        i = i < 0 ? (direction > 0 ? 0 : n - 1) : (i + direction + n) % n;
        if (!IsSeparator(m->items[static_cast<size_t>(i)])) {
            Select(level, i);
            return;
        }
    }
}

void CloseAll()
{
    // t_loop is tested again in each round because closing a level sends messages to the owner.
    while (t_loop && !t_loop->levels.empty())
        CloseLevel();
}

// The bar's counterpart of Select: moves the bar's highlight and tells the owner.
void SelectBar(int index)
{
    Loop& loop = *t_loop;
    if (loop.barSel == index)
        return;
    // Set before painting, because PaintBar reads the selection from the loop.
    loop.barSel = index;
    PaintBar(loop.owner);
    Menu* m = Find(loop.root);
    if (m && index >= 0 && static_cast<size_t>(index) < m->items.size()) {
        const Item& it = m->items[static_cast<size_t>(index)];
        ::SendMessage(loop.owner, WM_MENUSELECT,
                      MAKEWPARAM(static_cast<WORD>(it.sub ? index : ItemId(it)), static_cast<WORD>(it.flags)),
                      reinterpret_cast<LPARAM>(loop.root));
    }
}

// Opens the pop-up of the bar's selected item below it, or chooses the item when it opens none.
void OpenBarItem(bool byKey)
{
    Loop& loop = *t_loop;
    Bar* bar = BarOf(loop.owner);
    Menu* m = Find(loop.root);
    if (!bar || !m || loop.barSel < 0 || static_cast<size_t>(loop.barSel) >= m->items.size() ||
        static_cast<size_t>(loop.barSel) >= bar->rects.size())
        return;
    // Copied for the same reason as in Activate: opening the pop-up lets the owner change the
    // bar's menu.
    const Item it = m->items[static_cast<size_t>(loop.barSel)];
    if (it.flags & (MF_GRAYED | MF_DISABLED))
        return;
    if (!it.sub) {
        Finish(true, it.id);
        return;
    }
    RECT wr{};
    ::GetWindowRect(loop.owner, &wr);
    // Window coordinates again, so the window's origin is added to reach the screen. An item from
    // 49 to 109 with its bottom at 42, in a window at (100, 50), opens its pop-up at (149, 92).
    const RECT& r = bar->rects[static_cast<size_t>(loop.barSel)];
    if (OpenLevel(it.sub, wr.left + r.left, wr.top + r.bottom, TPM_LEFTALIGN, loop.barSel) && byKey)
        SelectFirst(loop.levels.back());
}

// The neighbour of the bar's selection; an open pop-up moves along with it.
void MoveBar(int direction)
{
    Loop& loop = *t_loop;
    Menu* m = Find(loop.root);
    if (!m || m->items.empty())
        return;
    const int n = static_cast<int>(m->items.size());
    // Remembered before CloseAll empties the list; a bar that was only selected stays closed when
    // the selection moves.
    const bool open = !loop.levels.empty();
    CloseAll();
    // Wraps at both ends: with four items, right from 3 gives (3 + 1 + 4) % 4 = 0. Without a
    // selection either direction starts at the first item.
    SelectBar(loop.barSel < 0 ? 0 : (loop.barSel + direction + n) % n);
    if (open)
        OpenBarItem(true);
}

// Another bar item under the mouse takes over from the open one.
void SwitchBar(int index)
{
    // The old pop-up goes first, so the owner hears of its end before the new one begins. Opened
    // without a selected item, as the mouse will choose one.
    CloseAll();
    SelectBar(index);
    OpenBarItem(false);
}

// The item a typed character names: a plain item with the character after '&', else the owner's
// WM_MENUCHAR answer (code in *code, MNC_EXECUTE for a plain match). -1 for none.
int MnemonicItem(HMENU menu, UINT ch, WORD menuFlags, LRESULT* code)
{
    *code = MNC_IGNORE;
    Menu* m = Find(menu);
    if (!m)
        return -1;
    // Matching is on the marked letter in lower case: typing F or f looks for "&f", which finds
    // "&File" but not "Profile".
    const QString pattern = QStringLiteral("&") + QString(QChar(static_cast<char16_t>(ch))).toLower();
    for (size_t i = 0; i < m->items.size(); ++i) {
        const Item& it = m->items[i];
        // The first match wins when two items share a letter. Owner-drawn items carry no text
        // here, so the owner has to be asked about them.
        if (!(it.flags & MF_OWNERDRAW) && it.text.toLower().contains(pattern)) {
            *code = MNC_EXECUTE;
            return static_cast<int>(i);
        }
    }
    const LRESULT r = ::SendMessage(t_loop ? t_loop->owner : nullptr, WM_MENUCHAR,
                                    MAKEWPARAM(static_cast<WORD>(ch), menuFlags), reinterpret_cast<LPARAM>(menu));
    *code = static_cast<LRESULT>(HIWORD(static_cast<DWORD>(r)));
    // The answer packs an action into the high word and an item position into the low one:
    // position 2 with MNC_EXECUTE selects and runs the third item.
    const int pos = LOWORD(static_cast<DWORD>(r));
    // The action stays in *code although no item is returned, so the caller can still tell
    // MNC_CLOSE from MNC_IGNORE.
    if (*code != MNC_EXECUTE && *code != MNC_SELECT)
        return -1;
    // Looked up again because the owner may have changed or destroyed the menu while answering; a
    // position past the end counts as no item.
    m = Find(menu);
    return m && pos < static_cast<int>(m->items.size()) ? pos : -1;
}

// Keys while the bar is selected but no pop-up is open. Left and right move along the bar; down,
// up and Return open or choose the selected item.
void OnBarKey(UINT key)
{
    switch (key) {
    case VK_LEFT:
        MoveBar(-1);
        break;
    case VK_RIGHT:
        MoveBar(1);
        break;
    case VK_DOWN:
    case VK_UP:
    case VK_RETURN:
        OpenBarItem(true);
        break;
    case VK_ESCAPE:
    case VK_MENU:
    case VK_F10:
        Finish(false, 0);
        break;
    default:
        break;
    }
}

void OnBarChar(UINT ch)
{
    Loop& loop = *t_loop;
    LRESULT code = MNC_IGNORE;
    const int pos = MnemonicItem(loop.root, ch, 0, &code);
    // The owner was possibly asked in between and may have ended the loop, in which case nothing
    // here may be touched any more.
    if (t_loop != &loop || loop.done)
        return;
    if (pos >= 0) {
        SelectBar(pos);
        // With MNC_SELECT the item is only highlighted and waits for a key.
        if (code == MNC_EXECUTE)
            OpenBarItem(true);
    } else if (code == MNC_CLOSE) {
        Finish(false, 0);
    } else {
        ::MessageBeep(0);
    }
}

// The mouse while the bar holds the loop without a pop-up.
void OnBarMouse(UINT message, POINT screen)
{
    Loop& loop = *t_loop;
    const int item = BarItemAt(loop.owner, screen);
    switch (message) {
    case WM_MOUSEMOVE:
        // Moving off the items keeps the last one selected, so the keyboard still has a place to
        // start from.
        if (item >= 0)
            SelectBar(item);
        break;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
        if (item >= 0)
            SwitchBar(item);
        else
            Finish(false, 0);
        break;
    default:
        break;
    }
}

// The level and item under a screen point; false outside every pop-up.
bool HitTest(POINT screen, size_t* levelIndex, int* item)
{
    // Deepest level first, because a sub-menu may overlap its parent and lies above it. The
    // decrement inside the condition lets the unsigned index stop after 0.
    for (size_t li = t_loop->levels.size(); li-- > 0;) {
        const Level& l = t_loop->levels[li];
        RECT wr{};
        ::GetWindowRect(l.wnd, &wr);
        // The window's rectangle includes the frame: a point on the frame is inside the menu but
        // gives item -1, so a click there does not close it.
        if (screen.x < wr.left || screen.x >= wr.right || screen.y < wr.top || screen.y >= wr.bottom)
            continue;
        POINT p = screen;
        ::ScreenToClient(l.wnd, &p);
        *levelIndex = li;
        *item = -1;
        for (size_t i = 0; i < l.rects.size(); ++i) {
            const RECT& r = l.rects[i];
            if (p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom)
                *item = static_cast<int>(i);
        }
        return true;
    }
    return false;
}

void OnMouse(HWND hwnd, UINT message, LPARAM lParam)
{
    // The message goes to the window holding the capture, whatever lies under the mouse. The
    // signed client position is therefore turned into a screen point and tested against all the
    // levels.
    POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    ::ClientToScreen(hwnd, &p);
    size_t li = 0;
    int item = -1;
    const bool inside = HitTest(p, &li, &item);
    Loop& loop = *t_loop;
    const bool rightChooses = (loop.flags & TPM_RIGHTBUTTON) != 0;
    switch (message) {
    case WM_MOUSEMOVE:
        // With a bar's pop-up open, sliding along the bar opens the neighbour without a click.
        if (!inside && loop.bar)
            if (const int j = BarItemAt(loop.owner, p); j >= 0 && j != loop.barSel) {
                SwitchBar(j);
                return;
            }
        if (!inside || item < 0)
            return;
        // Hovering selects; over an item with a sub-menu it opens that (never chooses).
        while (loop.levels.size() > li + 1 && loop.levels[li].sel != item)
            CloseLevel();
        Select(loop.levels[li], item);
        // Activate is called only for an entry with a sub-menu, since for a command it would
        // finish the loop.
        if (Menu* m = Find(loop.levels[li].menu); m && m->items[static_cast<size_t>(item)].sub)
            Activate(li, false);
        return;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
        if (!inside && loop.bar)
            if (const int j = BarItemAt(loop.owner, p); j >= 0) {
                // A press on the open item closes the menu, on another one opens that.
                if (j == loop.barSel)
                    Finish(false, 0);
                else
                    SwitchBar(j);
                return;
            }
        // A press outside cancels the menu. A press inside does nothing yet; the release is what
        // chooses.
        if (!inside)
            Finish(false, 0);
        return;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
        // The right button chooses only when the caller of TrackPopupMenu asked for it with
        // TPM_RIGHTBUTTON.
        if (message == WM_RBUTTONUP && !rightChooses)
            return;
        // A release outside is ignored, so letting go of the button that opened the menu does not
        // close it again.
        if (inside && item >= 0) {
            Select(loop.levels[li], item);
            Activate(li, false);
        }
        return;
    default:
        return;
    }
}

// Sends a key to the bar when no pop-up is open, otherwise to the deepest pop-up.
void OnKey(UINT key)
{
    Loop& loop = *t_loop;
    if (loop.levels.empty()) {
        OnBarKey(key);
        return;
    }
    Level& level = loop.levels.back();
    switch (key) {
    case VK_DOWN:
        Step(level, 1);
        break;
    case VK_UP:
        Step(level, -1);
        break;
    case VK_RIGHT:
        // Right opens a sub-menu, never chooses; on a bar's pop-up it moves to the next one.
        if (SelectionOpensSubMenu(level))
            Activate(loop.levels.size() - 1, true);
        else if (loop.bar)
            MoveBar(1);
        break;
    case VK_LEFT:
        // Left closes a sub-menu but not the outermost pop-up, which on a bar moves to the
        // neighbour instead.
        if (loop.levels.size() > 1)
            CloseLevel();
        else if (loop.bar)
            MoveBar(-1);
        break;
    case VK_ESCAPE:
        // On a bar the first Escape goes back to the bar's selection.
        if (loop.levels.size() > 1 || loop.bar)
            CloseLevel();
        else
            Finish(false, 0);
        break;
    case VK_RETURN:
        Activate(loop.levels.size() - 1, true);
        break;
    default:
        break;
    }
}

void OnChar(UINT ch)
{
    // Control characters such as those of Return, Escape and Tab are no mnemonics; without this
    // test they would end in a beep.
    if (ch < 0x20)
        return;
    Loop& loop = *t_loop;
    if (loop.levels.empty()) {
        OnBarChar(ch);
        return;
    }
    const size_t li = loop.levels.size() - 1;
    LRESULT code = MNC_IGNORE;
    const int pos =
        MnemonicItem(loop.levels[li].menu, ch, static_cast<WORD>(MF_POPUP | (loop.system ? MF_SYSMENU : 0)), &code);
    // Asking the owner may have ended the loop or closed the level, so the index is checked before
    // it is used again.
    if (t_loop != &loop || loop.done || loop.levels.size() <= li)
        return;
    if (pos >= 0) {
        Select(loop.levels[li], pos);
        if (code == MNC_EXECUTE)
            Activate(li, true);
    } else if (code == MNC_CLOSE) {
        Finish(false, 0);
    } else {
        ::MessageBeep(0);
    }
}

// The window procedure of the pop-ups. It turns input into calls of OnMouse, OnKey and OnChar, and
// draws the frame and the items.
LRESULT MenuWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_NCCALCSIZE: {
        auto* r = reinterpret_cast<RECT*>(lParam);
        if (r) {
            const auto style = static_cast<DWORD>(::GetWindowLongPtr(hwnd, GWL_STYLE));
            const auto ex = static_cast<DWORD>(::GetWindowLongPtr(hwnd, GWL_EXSTYLE));
            // One pixel for the border and two for the modal frame. For the styles OpenLevel uses
            // this makes 3, which must stay equal to kMenuFrame.
            const int b = ((style & WS_BORDER) ? 1 : 0) + ((ex & WS_EX_DLGMODALFRAME) ? 2 : 0);
            r->left += b;
            r->top += b;
            r->right -= b;
            r->bottom -= b;
        }
        return 0;
    }
    case WM_NCPAINT: {
        RECT wr{};
        ::GetWindowRect(hwnd, &wr);
        HDC dc = vt::ui::BeginNonClientPaint(hwnd);
        CDC* cdc = CDC::FromHandle(dc);
        const int w = wr.right - wr.left;
        const int h = wr.bottom - wr.top;
        cdc->FillSolidRect(0, 0, w, h, ::GetSysColor(COLOR_MENU));
        cdc->Draw3dRect(0, 0, w, h, ::GetSysColor(COLOR_BTNSHADOW), ::GetSysColor(COLOR_BTNSHADOW));
        vt::ui::EndNonClientPaint(hwnd, dc);
        return 0;
    }
    case WM_ERASEBKGND: {
        RECT r{};
        ::GetClientRect(hwnd, &r);
        CDC::FromHandle(reinterpret_cast<HDC>(wParam))->FillSolidRect(&r, ::GetSysColor(COLOR_MENU));
        // Tells the caller that the background is done.
        return 1;
    }
    case WM_PAINT:
        PaintLevel(hwnd);
        return 0;
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
        // A message that reaches a window whose level is already closed is dropped; OnMouse relies
        // on a running loop.
        if (LevelOf(hwnd))
            OnMouse(hwnd, message, lParam);
        return 0;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        if (LevelOf(hwnd))
            OnKey(static_cast<UINT>(wParam));
        return 0;
    case WM_CHAR:
        if (LevelOf(hwnd))
            OnChar(static_cast<UINT>(wParam));
        return 0;
    // Losing the capture does not end the menu, because Focus itself moves the capture from window
    // to window as levels open and close.
    case WM_CAPTURECHANGED:
        return 0;
    default:
        return ::DefWindowProc(hwnd, message, wParam, lParam);
    }
}

// Messages for the menu windows skip the application's pre-translation: the loop owns the keys.
bool MenuFilter(MSG* msg)
{
    // False lets the message go on to the menu window's own procedure. Without this the outer
    // filter could take keys such as Return or the arrows first.
    if (t_loop && LevelOf(msg->hwnd))
        return false;
    // A bar without an open pop-up takes the thread's keys and the mouse it captured.
    if (t_loop && t_loop->bar && t_loop->levels.empty()) {
        switch (msg->message) {
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
            switch (msg->wParam) {
            case VK_LEFT:
            case VK_RIGHT:
            case VK_UP:
            case VK_DOWN:
            case VK_RETURN:
            case VK_ESCAPE:
            case VK_MENU:
            case VK_F10:
                OnKey(static_cast<UINT>(msg->wParam));
                return true;
            default:
                // Nobody gets the key, but the character it types comes as a mnemonic.
                msg->message = WM_NULL;
                return false;
            }
        case WM_CHAR:
        case WM_SYSCHAR:
            OnChar(static_cast<UINT>(msg->wParam));
            return true;
        // The releases belong to keys the menu has taken, so the focused window does not see them
        // on their own.
        case WM_KEYUP:
        case WM_SYSKEYUP:
            return true;
        case WM_MOUSEMOVE:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
            // Uses the message's screen position, since the client position would depend on which
            // window received it.
            OnBarMouse(msg->message, msg->pt);
            return true;
        default:
            break;
        }
    }
    // What the menu does not use, for instance messages of other windows, gets the filtering it
    // would have had without a loop.
    return t_outerFilter ? t_outerFilter(msg) : false;
}

// Decides whether a tracked menu reports its choice as WM_SYSCOMMAND instead of WM_COMMAND.
bool IsSystemMenuOf(HWND hwnd, HMENU menu)
{
    auto it = g_systemMenus.find(hwnd);
    return it != g_systemMenus.end() && it->second == menu;
}

} // namespace

// Bars and pop-ups are the same kind of object here; whether a menu becomes one or the other
// depends on SetMenu or TrackPopupMenu.
HMENU CreateMenu()
{
    return NewMenu();
}

HMENU CreatePopupMenu()
{
    return NewMenu();
}

// Destroys the menu with all its sub-menus. A sub-menu that must live on has to be taken out with
// RemoveMenu beforehand.
BOOL DestroyMenu(HMENU menu)
{
    auto it = Menus().find(menu);
    if (it == Menus().end())
        return FALSE;
    // Taken out of the table before the sub-menus are visited, so a menu that contains itself is
    // not found a second time and the recursion ends.
    std::unique_ptr<Menu> gone = std::move(it->second);
    Menus().erase(it);
    for (const Item& item : gone->items)
        if (item.sub)
            DestroyMenu(item.sub);
    for (auto s = g_systemMenus.begin(); s != g_systemMenus.end();)
        s = s->second == menu ? g_systemMenus.erase(s) : std::next(s);
    return TRUE;
}

BOOL IsMenu(HMENU menu)
{
    return Find(menu) != nullptr;
}

BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR newItem)
{
    Menu* m = Find(menu);
    if (!m)
        return FALSE;
    m->items.push_back(MakeItem(flags, id, newItem));
    return TRUE;
}

BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR id, LPCWSTR newItem)
{
    Menu* holder = Find(menu);
    if (!holder)
        return FALSE;
    // By position, a place at or past the end appends: with three items, position 7 or 0xFFFFFFFF
    // gives index 3.
    int index = static_cast<int>(holder->items.size());
    if (!(flags & MF_BYPOSITION) || position < holder->items.size()) {
        // By command the new item goes in front of the one found, in whichever sub-menu holds it;
        // holder is redirected there. An unknown command fails.
        index = Locate(menu, position, flags, &holder);
        if (index < 0)
            return FALSE;
    }
    holder->items.insert(holder->items.begin() + index, MakeItem(flags, id, newItem));
    return TRUE;
}

BOOL ModifyMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR id, LPCWSTR newItem)
{
    Item* it = Lookup(menu, position, flags);
    if (!it)
        return FALSE;
    *it = MakeItem(flags, id, newItem);
    return TRUE;
}

namespace {
// Shared by RemoveMenu, which leaves a sub-menu alive for the caller, and DeleteMenu, which
// destroys it.
BOOL Remove(HMENU menu, UINT position, UINT flags, bool destroy)
{
    Menu* holder = nullptr;
    const int i = Locate(menu, position, flags, &holder);
    if (i < 0)
        return FALSE;
    // Read before the erase, after which the item is gone.
    const HMENU sub = holder->items[static_cast<size_t>(i)].sub;
    holder->items.erase(holder->items.begin() + i);
    if (destroy && sub)
        DestroyMenu(sub);
    return TRUE;
}
} // namespace

BOOL RemoveMenu(HMENU menu, UINT position, UINT flags)
{
    return Remove(menu, position, flags, false);
}

BOOL DeleteMenu(HMENU menu, UINT position, UINT flags)
{
    return Remove(menu, position, flags, true);
}

// -1 for a bad handle, which keeps it apart from 0 for an empty menu.
int GetMenuItemCount(HMENU menu)
{
    Menu* m = Find(menu);
    return m ? static_cast<int>(m->items.size()) : -1;
}

UINT GetMenuItemID(HMENU menu, int position)
{
    Menu* m = Find(menu);
    if (!m || position < 0 || static_cast<size_t>(position) >= m->items.size())
        return static_cast<UINT>(-1);
    const Item& it = m->items[static_cast<size_t>(position)];
    // A pop-up entry has no command, so it gives -1 like a bad position.
    if (it.sub)
        return static_cast<UINT>(-1);
    return static_cast<UINT>(it.id);
}

HMENU GetSubMenu(HMENU menu, int position)
{
    Menu* m = Find(menu);
    if (!m || position < 0 || static_cast<size_t>(position) >= m->items.size())
        return nullptr;
    return m->items[static_cast<size_t>(position)].sub;
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags)
{
    const Item* it = Lookup(menu, item, flags);
    if (!it)
        return static_cast<UINT>(-1);
    UINT state = it->flags & ~MF_BYPOSITION;
    // For a pop-up the second byte carries the number of its items and the low byte the flags:
    // three items and no other flag give 0x310. A sub-menu that no longer exists counts as empty.
    if (it->sub)
        state = (state & 0xFF) | MF_POPUP | (static_cast<UINT>(std::max(0, GetMenuItemCount(it->sub))) << 8);
    return state;
}

int GetMenuStringW(HMENU menu, UINT item, LPWSTR buffer, int size, UINT flags)
{
    const QString text = vt::ui::GetMenuItemText(menu, item, flags);
    // Without a buffer the answer is the length, not counting the terminating null.
    if (!buffer || size <= 0)
        return static_cast<int>(text.size());
    // One place is kept for the null: "Close" into a buffer of 4 stores "Clo" and returns 3.
    const int n = std::min<int>(static_cast<int>(text.size()), size - 1);
    std::copy_n(reinterpret_cast<const WCHAR*>(text.utf16()), n, buffer);
    buffer[n] = 0;
    return n;
}

UINT CheckMenuItem(HMENU menu, UINT item, UINT check)
{
    // The check argument does two jobs: its MF_BYPOSITION bit tells how to find the item, its
    // MF_CHECKED bit is the new state.
    Item* it = Lookup(menu, item, check);
    if (!it)
        return static_cast<UINT>(-1);
    // The earlier state is the return value, so a caller can restore it; -1 is left for an item
    // that does not exist.
    const UINT before = it->flags & MF_CHECKED;
    it->flags = (it->flags & ~MF_CHECKED) | (check & MF_CHECKED);
    return before;
}

BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable)
{
    Item* it = Lookup(menu, item, enable);
    if (!it)
        return -1;
    const UINT before = it->flags & (MF_GRAYED | MF_DISABLED);
    // Both bits are cleared first, so MF_ENABLED, which is zero, enables the item, and a change
    // from disabled to grayed leaves no old bit behind.
    it->flags = (it->flags & ~(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
    return static_cast<BOOL>(before);
}

HMENU GetSystemMenu(HWND hwnd, BOOL revert)
{
    if (!::IsWindow(hwnd))
        return nullptr;
    // Clears out the menus of windows that are gone. DestroyMenu erases the entry itself, which
    // invalidates the iterator, so the scan starts over after each one.
    for (auto it = g_systemMenus.begin(); it != g_systemMenus.end();)
        it = ::IsWindow(it->first) ? std::next(it) : (DestroyMenu(it->second), g_systemMenus.begin());
    auto it = g_systemMenus.find(hwnd);
    // Reverting throws the window's copy away, with any changes made to it; the next call builds a
    // fresh one.
    if (revert) {
        if (it != g_systemMenus.end())
            DestroyMenu(it->second);
        return nullptr;
    }
    if (it != g_systemMenus.end())
        return it->second;
    // The SC_ numbers serve as item ids, and so become the WM_SYSCOMMAND value when an item is
    // chosen.
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, SC_RESTORE, u"&Restore");
    AppendMenuW(menu, MF_STRING, SC_MOVE, u"&Move");
    AppendMenuW(menu, MF_STRING, SC_SIZE, u"&Size");
    AppendMenuW(menu, MF_STRING, SC_MINIMIZE, u"Mi&nimize");
    AppendMenuW(menu, MF_STRING, SC_MAXIMIZE, u"Ma&ximize");
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, SC_CLOSE, u"&Close\tAlt+F4");
    g_systemMenus[hwnd] = menu;
    return menu;
}

namespace {
// Runs the loop until it ends; start shows where it begins (false: nothing to run).
void RunLoop(Loop& loop, const std::function<bool()>& start)
{
    const HWND hwnd = loop.owner;
    // The pop-ups take the focus, so the window that had it is noted and given it back at the end.
    const HWND oldFocus = ::GetFocus();
    t_loop = &loop;
    // The loop and its filter are in place before the owner hears of it, so an EndMenu or a query
    // from its handlers already works.
    t_outerFilter = vt::SetThreadMessageFilter(MenuFilter);
    ::SendMessage(hwnd, WM_ENTERMENULOOP, loop.bar ? FALSE : TRUE, 0);
    ::SendMessage(hwnd, WM_INITMENU, reinterpret_cast<WPARAM>(loop.root), 0);
    // The owner may have ended the loop while handling WM_INITMENU; then nothing is shown.
    if (!loop.done && start()) {
        if (AfxGetApp()) {
            while (!loop.done) {
                if (!AfxPumpMessage()) {
                    // The pump met the quit message. It is posted again so that the application's
                    // own loop sees it too, and the menu closes.
                    AfxPostQuitMessage(static_cast<int>(AfxGetApp()->m_msgCur.wParam));
                    break;
                }
            }
        } else if (!loop.done) {
            // Without an application object there is no pump to call, so Qt's event loop delivers
            // the messages until Finish makes it exit.
            QEventLoop qt;
            loop.qt = &qt;
            qt.exec();
            loop.qt = nullptr;
        }
    }
    // Has to come before t_loop is cleared, since closing a level sends messages on behalf of the
    // loop.
    CloseAll();
    ::ReleaseCapture();
    vt::SetThreadMessageFilter(t_outerFilter);
    t_outerFilter = nullptr;
    t_loop = nullptr;
    // The owner may have been destroyed by one of its own handlers during the loop.
    if (::IsWindow(hwnd)) {
        // Painted after t_loop is cleared, so that the item no longer appears selected.
        if (loop.bar)
            PaintBar(hwnd);
        ::SendMessage(hwnd, WM_EXITMENULOOP, loop.bar ? FALSE : TRUE, 0);
    }
    if (oldFocus && ::IsWindow(oldFocus))
        ::SetFocus(oldFocus);
}

// The bar's loop from an item: opened (its pop-up shows) or only selected.
void RunBar(HWND hwnd, int item, bool open, bool byKey)
{
    Bar* bar = BarOf(hwnd);
    // Also covers a point beside the items, which arrives as -1, and a menu that is already being
    // tracked on this thread.
    if (!bar || !IsMenu(bar->menu) || t_loop || item < 0 || item >= GetMenuItemCount(bar->menu))
        return;
    // The hover highlight gives way to the loop's selection and would otherwise come back when the
    // loop ends.
    bar->hot = -1;
    Loop loop;
    loop.owner = hwnd;
    loop.root = bar->menu;
    loop.bar = true;
    RunLoop(loop, [&] {
        SelectBar(item);
        // With no pop-up open yet this gives the owner the keys and the mouse; OpenBarItem passes
        // them on to the pop-up.
        Focus();
        if (open)
            OpenBarItem(byKey);
        return true;
    });
    // Posted, not sent, so the command is handled after the menu loop has been taken down
    // completely.
    if (loop.chosen && ::IsWindow(hwnd))
        ::PostMessage(hwnd, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(loop.command), 0), 0);
}
} // namespace

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND hwnd, LPCRECT)
{
    // A menu cannot be tracked while another one is: handlers called from within a loop get FALSE.
    if (!IsMenu(menu) || !::IsWindow(hwnd) || t_loop)
        return FALSE;
    Loop loop;
    loop.owner = hwnd;
    loop.root = menu;
    loop.flags = flags;
    loop.system = IsSystemMenuOf(hwnd, menu);
    RunLoop(loop, [&] { return OpenLevel(menu, x, y, flags, 0); });
    if (!loop.chosen)
        return FALSE;
    // The caller wants the command itself, so nothing is posted. A result of 0 means that nothing
    // was chosen.
    if (flags & TPM_RETURNCMD)
        return static_cast<BOOL>(loop.command);
    if (::IsWindow(hwnd)) {
        // A system menu's command goes out as WM_SYSCOMMAND with the mouse position, which is the
        // form a window expects for it.
        if (loop.system) {
            POINT p{};
            ::GetCursorPos(&p);
            ::PostMessage(hwnd, WM_SYSCOMMAND, loop.command,
                          MAKELPARAM(static_cast<WORD>(p.x), static_cast<WORD>(p.y)));
        } else {
            ::PostMessage(hwnd, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(loop.command), 0), 0);
        }
    }
    return TRUE;
}

// Cancels the running loop. The pop-ups are still there on return and close once the pump gets
// control again.
BOOL EndMenu()
{
    if (!t_loop)
        return FALSE;
    Finish(false, 0);
    return TRUE;
}

BOOL SetPropW(HWND hwnd, LPCWSTR name, HANDLE data)
{
    if (!::IsWindow(hwnd) || !name)
        return FALSE;
    // Properties of destroyed windows are swept out here, at each new entry, as nothing else in
    // this code removes them.
    for (auto it = g_props.begin(); it != g_props.end();)
        it = ::IsWindow(it->first.first) ? std::next(it) : g_props.erase(it);
    g_props[{hwnd, QString::fromUtf16(name).toLower()}] = data;
    return TRUE;
}

HANDLE GetPropW(HWND hwnd, LPCWSTR name)
{
    if (!name)
        return nullptr;
    // An unknown name gives null, which cannot be told from a property stored as null.
    auto it = g_props.find({hwnd, QString::fromUtf16(name).toLower()});
    return it == g_props.end() ? nullptr : it->second;
}

HANDLE RemovePropW(HWND hwnd, LPCWSTR name)
{
    if (!name)
        return nullptr;
    auto it = g_props.find({hwnd, QString::fromUtf16(name).toLower()});
    if (it == g_props.end())
        return nullptr;
    HANDLE data = it->second;
    g_props.erase(it);
    return data;
}

namespace vt::ui {

ULONG_PTR GetMenuItemData(HMENU menu, UINT item, UINT flags)
{
    const Item* it = Lookup(menu, item, flags);
    return it ? it->data : 0;
}

QString GetMenuItemText(HMENU menu, UINT item, UINT flags)
{
    const Item* it = Lookup(menu, item, flags);
    return it ? it->text : QString();
}

// Answers only while the pop-up is open, since the link from window to menu is kept in the running
// loop.
HMENU MenuOfWindow(HWND menuWindow)
{
    Level* l = LevelOf(menuWindow);
    return l ? l->menu : nullptr;
}

HWND TrackingWindow()
{
    return t_loop ? t_loop->owner : nullptr;
}

HMENU TrackingMenu()
{
    return t_loop ? t_loop->root : nullptr;
}

HDC BeginNonClientPaint(HWND hwnd)
{
    RECT wr{};
    ::GetWindowRect(hwnd, &wr);
    // The caller draws into a bitmap of the whole window, in window coordinates. The context and
    // its bitmap are released by EndNonClientPaint, so the two calls must be paired.
    HDC dc = ::CreateCompatibleDC(nullptr);
    HBITMAP picture =
        ::CreateBitmap(std::max<int>(1, wr.right - wr.left), std::max<int>(1, wr.bottom - wr.top), 1, 32, nullptr);
    ::SelectObject(dc, picture);
    return dc;
}

void EndNonClientPaint(HWND hwnd, HDC dc)
{
    // The bitmap is taken back from the context, which is why the caller must leave it selected.
    auto picture = static_cast<HBITMAP>(::GetCurrentObject(dc, OBJ_BITMAP));
    BITMAP bm{};
    ::GetObject(picture, sizeof(bm), &bm);
    // A row of this format has 4 bytes per pixel, just as GetBitmapBits delivers them, so the rows
    // can be copied in one go.
    QImage image(bm.bmWidth, bm.bmHeight, QImage::Format_RGB32);
    ::GetBitmapBits(picture, static_cast<LONG>(image.sizeInBytes()), image.bits());
    ::DeleteDC(dc);
    ::DeleteObject(picture);
    SetNonClientImage(hwnd, image);
}

void ShowSystemMenu(HWND hwnd, POINT screen)
{
    HMENU menu = ::GetSystemMenu(hwnd, FALSE);
    if (!menu)
        return;
    // What the window's state allows, as the system's menu tells it.
    const auto style = static_cast<DWORD>(::GetWindowLongPtr(hwnd, GWL_STYLE));
    const bool zoomed = IsZoomed(hwnd) != FALSE;
    const bool iconic = IsIconic(hwnd) != FALSE;
    // Sets an item both ways on each call, as the menu is kept between calls and still has the
    // state of the last time.
    auto enable = [&](UINT command, bool on) { ::EnableMenuItem(menu, command, on ? MF_ENABLED : MF_GRAYED); };
    // Restore applies to a maximised or minimised window, and Size only to one in neither state
    // that has a sizing frame.
    enable(SC_RESTORE, zoomed || iconic);
    enable(SC_MOVE, !zoomed);
    enable(SC_SIZE, !zoomed && !iconic && (style & WS_THICKFRAME));
    enable(SC_MINIMIZE, !iconic && (style & WS_MINIMIZEBOX));
    enable(SC_MAXIMIZE, !zoomed && (style & WS_MAXIMIZEBOX));
    // With TPM_RETURNCMD the choice comes back here and is sent below, with the point where the
    // menu was opened.
    const BOOL command =
        ::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_LEFTALIGN | TPM_TOPALIGN, screen.x, screen.y, 0, hwnd, nullptr);
    if (command && ::IsWindow(hwnd))
        ::SendMessage(hwnd, WM_SYSCOMMAND, static_cast<WPARAM>(command),
                      MAKELPARAM(static_cast<WORD>(screen.x), static_cast<WORD>(screen.y)));
}

} // namespace vt::ui

// ---------------------------------------------------------------------------------------------
// Menu bars.

BOOL SetMenu(HWND hwnd, HMENU menu)
{
    // A child window cannot have a bar, and a non-null handle must name an existing menu; null
    // removes the bar.
    if (!::IsWindow(hwnd) || (menu && !IsMenu(menu)) || (::GetWindowLongPtr(hwnd, GWL_STYLE) & WS_CHILD))
        return FALSE;
    for (auto it = g_bars.begin(); it != g_bars.end();)
        it = ::IsWindow(it->first) ? std::next(it) : g_bars.erase(it);
    if (!menu) {
        g_bars.erase(hwnd);
        // Gives the band's space back to the window.
        vt::ui::SetMenuBarBand(hwnd, 0);
        return TRUE;
    }
    g_bars[hwnd].menu = menu;
    g_bars[hwnd].hot = -1;
    // Measures and paints at once, so the item rectangles are ready for the first mouse move.
    vt::ui::RefreshMenuBar(hwnd);
    return TRUE;
}

HMENU GetMenu(HWND hwnd)
{
    Bar* bar = BarOf(hwnd);
    // The entry can outlive its window until the next sweep, so the window is checked too.
    return bar && ::IsWindow(hwnd) ? bar->menu : nullptr;
}

// Adding, changing or removing items does not touch a bar on the screen; this call measures it
// again and repaints it.
BOOL DrawMenuBar(HWND hwnd)
{
    if (!BarOf(hwnd))
        return FALSE;
    vt::ui::RefreshMenuBar(hwnd);
    return TRUE;
}

BOOL GetMenuItemRect(HWND hwnd, HMENU menu, UINT item, LPRECT rect)
{
    Bar* bar = BarOf(hwnd);
    RECT wr{};
    // Works for the items of a bar, by position. The handle of an open pop-up or of another menu
    // gives FALSE.
    if (!rect || !bar || bar->menu != menu || item >= bar->rects.size() || !::GetWindowRect(hwnd, &wr))
        return FALSE;
    const RECT& r = bar->rects[item];
    *rect = RECT{r.left + wr.left, r.top + wr.top, r.right + wr.left, r.bottom + wr.top};
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Menu resources.

namespace {

// One piece of the resource text. Which of text and number counts depends on the kind; line is
// where the token begins, for error messages.
struct MenuToken {
    enum Kind { Word, Text, Number, Comma, End } kind = End;
    QString text;
    long long number = 0;
    int line = 0;
};

// Splits a menu resource into tokens, one per call of Next, and counts lines as it goes.
class MenuLexer {
public:
    // Keeps a view and no copy, so the source text must outlive the lexer.
    explicit MenuLexer(QStringView source) : src_(source) {}

    // False with *error set for a character that starts no token or an unterminated text.
    bool Next(MenuToken* t, QString* error)
    {
        SkipBlanks();
        t->line = line_;
        t->text.clear();
        if (pos_ >= src_.size()) {
            t->kind = MenuToken::End;
            return true;
        }
        const QChar c = src_[pos_];
        if (c == QLatin1Char(',')) {
            ++pos_;
            t->kind = MenuToken::Comma;
            return true;
        }
        if (c == QLatin1Char('"'))
            return ReadText(t, error);
        if (c.isDigit())
            return ReadNumber(t, error);
        // A brace is a word of its own, one character long, so that "{" and "}" can stand for
        // BEGIN and END even without blanks around them.
        if (c.isLetter() || c == QLatin1Char('{') || c == QLatin1Char('}') || c == QLatin1Char('_')) {
            qsizetype end = pos_ + 1;
            if (c.isLetter() || c == QLatin1Char('_'))
                while (end < src_.size() && (src_[end].isLetterOrNumber() || src_[end] == QLatin1Char('_')))
                    ++end;
            t->kind = MenuToken::Word;
            // Upper case makes keywords match however they are written.
            t->text = src_.mid(pos_, end - pos_).toString().toUpper();
            pos_ = end;
            return true;
        }
        *error = QStringLiteral("line %1: unexpected '%2'").arg(line_).arg(c);
        return false;
    }

private:
    // Skips white space and comments, which run from ";" or "//" to the end of the line.
    void SkipBlanks()
    {
        while (pos_ < src_.size()) {
            const QChar c = src_[pos_];
            if (c == QLatin1Char('\n')) {
                ++line_;
                ++pos_;
            } else if (c.isSpace()) {
                ++pos_;
            } else if (c == QLatin1Char(';') || src_.mid(pos_).startsWith(QLatin1String("//"))) {
                // Stops in front of the line end, so the branch above still counts the line.
                while (pos_ < src_.size() && src_[pos_] != QLatin1Char('\n'))
                    ++pos_;
            } else {
                return;
            }
        }
    }

    bool ReadText(MenuToken* t, QString* error)
    {
        ++pos_;
        while (pos_ < src_.size()) {
            const QChar c = src_[pos_++];
            // A text must close on its own line. This way a forgotten quote is reported where it
            // happened and does not swallow the rest of the file.
            if (c == QLatin1Char('\n'))
                break;
            if (c == QLatin1Char('"')) {
                if (pos_ < src_.size() && src_[pos_] == QLatin1Char('"')) { // "" is one quote
                    t->text += c;
                    ++pos_;
                    continue;
                }
                t->kind = MenuToken::Text;
                return true;
            }
            if (c == QLatin1Char('\\') && pos_ < src_.size()) {
                const QChar e = src_[pos_++];
                // "\t" becomes a tab, which parts a label from its shortcut, and "\a" becomes
                // U+0008. Any other character after a backslash stands for itself, so "\\" gives
                // one backslash.
                t->text += e == QLatin1Char('t') ? QChar(u'\t') : (e == QLatin1Char('a') ? QChar(u'\b') : e);
                continue;
            }
            t->text += c;
        }
        *error = QStringLiteral("line %1: the text does not end").arg(t->line);
        return false;
    }

    bool ReadNumber(MenuToken* t, QString* error)
    {
        qsizetype end = pos_;
        // Letters are taken along, so "12ab" is reported whole as a bad number and not read as 12
        // followed by a word.
        while (end < src_.size() && src_[end].isLetterOrNumber())
            ++end;
        bool ok = false;
        const QString digits = src_.mid(pos_, end - pos_).toString();
        // "0x10" is read as 16; a leading zero means nothing, so "010" is 10. A value too large
        // for long long fails like any other bad number.
        t->number = digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? digits.mid(2).toLongLong(&ok, 16)
                                                                                : digits.toLongLong(&ok, 10);
        pos_ = end;
        if (!ok) {
            *error = QStringLiteral("line %1: '%2' is no number").arg(t->line).arg(digits);
            return false;
        }
        t->kind = MenuToken::Number;
        return true;
    }

    QStringView src_;
    qsizetype pos_ = 0;
    int line_ = 1;
};

// Deep enough for any menu a person reads; hostile resources stop here.
constexpr int kMaxMenuDepth = 8;

// Builds the menu by recursive descent with one token of look-ahead: tok_ is the next token not
// yet used, and each method leaves it on the first token it did not consume.
class MenuParser {
public:
    explicit MenuParser(QStringView source) : lex_(source) {}

    HMENU Parse(bool popup, QString* error)
    {
        error_ = error;
        // Fetches the first token, which Items expects to find in tok_.
        if (!Advance())
            return nullptr;
        HMENU menu = popup ? CreatePopupMenu() : CreateMenu();
        bool ok = Items(menu, 0, true);
        // Items stops at an END without judging it; at the top level nothing is open that it could
        // close.
        if (ok && tok_.kind != MenuToken::End)
            ok = Fail(QStringLiteral("'END' without 'BEGIN'"));
        if (!ok) {
            // Also frees the sub-menus already attached, so a text that fails halfway leaves no
            // menus behind.
            DestroyMenu(menu);
            return nullptr;
        }
        return menu;
    }

private:
    bool Advance() { return lex_.Next(&tok_, error_); }
    // Returns false in each case, so that callers can report and leave in one statement.
    bool Fail(const QString& what)
    {
        *error_ = QStringLiteral("line %1: %2").arg(tok_.line).arg(what);
        return false;
    }
    bool IsWord(const char* w) const { return tok_.kind == MenuToken::Word && tok_.text == QLatin1String(w); }

    // Options after an item: GRAYED, INACTIVE, CHECKED, MENUBARBREAK, MENUBREAK, HELP, each
    // optionally after a comma.
    bool Options(UINT* flags)
    {
        // HELP is accepted and has no effect.
        static const std::pair<const char*, UINT> kOptions[] = {
            {"GRAYED", MF_GRAYED},       {"INACTIVE", MF_DISABLED},
            {"CHECKED", MF_CHECKED},     {"MENUBARBREAK", MF_MENUBARBREAK},
            {"MENUBREAK", MF_MENUBREAK}, {"HELP", 0},
        };
        for (;;) {
            // The comma is optional, so "GRAYED, CHECKED" and "GRAYED CHECKED" mean the same.
            if (tok_.kind == MenuToken::Comma && !Advance())
                return false;
            if (tok_.kind != MenuToken::Word)
                return true;
            const auto known = std::find_if(std::begin(kOptions), std::end(kOptions),
                                            [&](const auto& o) { return tok_.text == QLatin1String(o.first); });
            if (known == std::end(kOptions))
                return true; // the next item's keyword
            *flags |= known->second;
            if (!Advance())
                return false;
        }
    }

    // Items until END (nested) or the end of the text (top level).
    bool Items(HMENU menu, int depth, bool top)
    {
        for (;;) {
            // The end of the text is right at the top level and an error inside a pop-up that is
            // still open.
            if (tok_.kind == MenuToken::End)
                return top || Fail(QStringLiteral("'END' is missing"));
            if (IsWord("END") || IsWord("}"))
                return true; // the caller decides whether it closes a pop-up
            if (IsWord("MENUITEM")) {
                if (!Advance())
                    return false;
                if (IsWord("SEPARATOR")) {
                    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
                    if (!Advance())
                        return false;
                    continue;
                }
                if (tok_.kind != MenuToken::Text)
                    return Fail(QStringLiteral("an item's text is missing"));
                // Kept aside, because Advance overwrites the token.
                const QString text = tok_.text;
                if (!Advance() || (tok_.kind == MenuToken::Comma && !Advance()))
                    return false;
                // A command has to fit the 16-bit word of WM_COMMAND, and 0 would look like no
                // choice to callers that use TPM_RETURNCMD.
                if (tok_.kind != MenuToken::Number || tok_.number < 1 || tok_.number > 0xFFFF)
                    return Fail(QStringLiteral("an item's command is no number from 1 to 65535"));
                const auto id = static_cast<UINT_PTR>(tok_.number);
                UINT flags = MF_STRING;
                if (!Advance() || !Options(&flags))
                    return false;
                AppendMenuW(menu, flags, id, reinterpret_cast<LPCWSTR>(text.utf16()));
                continue;
            }
            if (IsWord("POPUP")) {
                // The top level has depth 0, so pop-ups may reach depth 7 and an eighth one inside
                // another fails. The limit also bounds the recursion.
                if (depth + 1 >= kMaxMenuDepth)
                    return Fail(QStringLiteral("pop-ups nest too deep"));
                if (!Advance())
                    return false;
                if (tok_.kind != MenuToken::Text)
                    return Fail(QStringLiteral("a pop-up's text is missing"));
                const QString text = tok_.text;
                UINT flags = MF_POPUP;
                if (!Advance() || !Options(&flags))
                    return false;
                if (!IsWord("BEGIN") && !IsWord("{"))
                    return Fail(QStringLiteral("'BEGIN' is missing"));
                // Not attached to its parent until its items have been read; up to then a failure
                // must destroy it here, as the clean-up in Parse would not reach it.
                HMENU sub = CreatePopupMenu();
                if (!Advance() || !Items(sub, depth + 1, false)) {
                    DestroyMenu(sub);
                    return false;
                }
                // From here on the sub-menu belongs to the parent and goes with it.
                AppendMenuW(menu, flags, reinterpret_cast<UINT_PTR>(sub), reinterpret_cast<LPCWSTR>(text.utf16()));
                if (!Advance()) // past END
                    return false;
                continue;
            }
            return Fail(QStringLiteral("'%1' starts no item")
                            .arg(tok_.kind == MenuToken::Word ? tok_.text : QStringLiteral("?")));
        }
    }

    MenuLexer lex_;
    MenuToken tok_;
    QString* error_ = nullptr;
};

} // namespace

HMENU LoadMenuW(HINSTANCE, LPCWSTR name)
{
    QString file;
    if (IS_INTRESOURCE(name)) {
        // A numeric name picks a file by its decimal number: 101 reads menus/101.menu.
        file = QString::number(static_cast<UINT>(reinterpret_cast<std::uintptr_t>(name)));
    } else {
        // A name picks a file among the resources: nothing that could leave the folder.
        file = name ? QString::fromUtf16(name) : QString();
        const bool plain = !file.isEmpty() && std::all_of(file.begin(), file.end(), [](QChar c) {
            return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('-');
        });
        if (!plain) {
            ::SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
            return nullptr;
        }
    }
    QByteArray bytes;
    QString path;
    if (!vt::ReadResourceFile(QStringLiteral("menus/%1.menu").arg(file), &bytes, &path)) {
        ::SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    QString error;
    HMENU menu = vt::ui::ParseMenuResource(QString::fromUtf8(bytes), &error);
    if (!menu) {
        // The caller learns only that the data is bad; the reason, with file and line, goes to the
        // diagnostics.
        vt::Diagnostic("Resources::Menus", QStringLiteral("menu %1: %2").arg(path, error));
        ::SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    }
    return menu;
}

namespace vt::ui {

HMENU ParseMenuResource(QStringView text, QString* error)
{
    QString ignored;
    // The parser writes its message without checking the pointer, so a caller that passes none
    // gets a local string instead.
    return MenuParser(text).Parse(false, error ? error : &ignored);
}

// Layout before painting, since PaintBar uses the rectangles that LayoutBar computes.
void RefreshMenuBar(HWND hwnd)
{
    Bar* bar = BarOf(hwnd);
    if (!bar)
        return;
    LayoutBar(hwnd, *bar);
    PaintBar(hwnd);
}

// Repaints without measuring: enough when only the look of items has changed, not their number or
// size.
void RedrawMenuBar(HWND hwnd)
{
    PaintBar(hwnd);
}

void MenuBarHover(HWND hwnd, POINT screen)
{
    Bar* bar = BarOf(hwnd);
    // During a loop the highlight follows the loop's selection, so hovering is left alone.
    if (!bar || t_loop)
        return;
    const int item = BarItemAt(hwnd, screen);
    // Repaints only when the mouse enters another item or leaves them all.
    if (item == bar->hot)
        return;
    bar->hot = item;
    PaintBar(hwnd);
}

void MenuBarMouseAway(HWND hwnd)
{
    Bar* bar = BarOf(hwnd);
    if (bar && bar->hot >= 0) {
        bar->hot = -1;
        PaintBar(hwnd);
    }
}

void TrackMenuBarAt(HWND hwnd, POINT screen)
{
    // A point beside all items becomes -1, which RunBar turns down.
    RunBar(hwnd, BarItemAt(hwnd, screen), true, false);
}

void TrackMenuBarByKey(HWND hwnd, UINT ch)
{
    // The key may have arrived at a child window, while the bar belongs to the top-level one.
    const HWND top = ::GetAncestor(hwnd, GA_ROOT);
    Bar* bar = BarOf(top);
    if (!bar || t_loop)
        return;
    // Without a letter the bar is just activated: its first item is selected and nothing opens.
    if (ch == 0) {
        RunBar(top, 0, false, true);
        return;
    }
    // The letter names the item to open; asking the owner needs the loop's owner.
    Loop probe;
    probe.owner = top;
    // The probe lets MnemonicItem find the owner to ask. While it is set, a handler of WM_MENUCHAR
    // cannot start a menu loop of its own.
    t_loop = &probe;
    LRESULT code = MNC_IGNORE;
    const int item = MnemonicItem(bar->menu, ch, 0, &code);
    // Must be cleared before RunBar, which refuses to run while t_loop is set.
    t_loop = nullptr;
    if (item < 0) {
        ::MessageBeep(0);
        return;
    }
    // A plain mnemonic or MNC_EXECUTE opens the item; MNC_SELECT from the owner only selects it.
    RunBar(top, item, code == MNC_EXECUTE, true);
}

HDC BeginMenuBarPaint(HWND hwnd)
{
    RECT wr{};
    ::GetWindowRect(hwnd, &wr);
    // As large as the whole window, though only the band is kept, so that the item rectangles can
    // be used for drawing as they are.
    QImage picture = NewImage(std::max<int>(1, wr.right - wr.left), std::max<int>(1, wr.bottom - wr.top));
    // Starts from the bar's last picture, so whatever is not drawn over keeps its former look.
    if (auto w = FindQtWindow(hwnd); w && !w->menuBarImage.isNull()) {
        QPainter p(&picture);
        p.drawImage(w->menuBarRect().topLeft(), w->menuBarImage);
    }
    HDC dc = ::CreateCompatibleDC(nullptr);
    ::SelectObject(dc, CreateBitmapFromImage(picture));
    if (auto obj = FindDc(dc))
        obj->hwnd = hwnd; // WindowFromDC names the bar's window
    return dc;
}

void EndMenuBarPaint(HWND hwnd, HDC dc)
{
    auto picture = static_cast<HBITMAP>(::GetCurrentObject(dc, OBJ_BITMAP));
    // Null if the context no longer holds a usable bitmap; the old bar picture then stays.
    const QImage* pixels = BitmapPixels(picture);
    const QRect band = FromRect(MenuBarBand(hwnd));
    // Cut out as a separate copy before the bitmap is deleted, since the pixels belong to the
    // bitmap. An empty band yields no picture.
    const QImage bar = pixels && !band.isEmpty() ? pixels->copy(band) : QImage();
    ::DeleteDC(dc);
    ::DeleteObject(picture);
    if (!bar.isNull())
        SetMenuBarImage(hwnd, bar);
}

} // namespace vt::ui
