#include "platform/ui/menu.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QImage>

#include <algorithm>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/ui/afxwin.h"
#include "platform/ui/dc.h"
#include "platform/ui/nonclient.h"
#include "platform/win32/message.h"
#include "platform/win32/window.h"

namespace {

struct Item {
    UINT flags = 0; // without MF_BYPOSITION
    UINT_PTR id = 0;
    HMENU sub = nullptr;
    QString text;
    ULONG_PTR data = 0;
};

struct Menu {
    std::vector<Item> items;
};

// Menus belong to the user-interface thread, as their windows do. Handles stay small (they pass
// through UINT item ids of owner-drawn pop-up items) and are never reused.
std::unordered_map<HMENU, std::unique_ptr<Menu>>& Menus()
{
    static std::unordered_map<HMENU, std::unique_ptr<Menu>> menus;
    return menus;
}
std::uintptr_t g_nextMenu = 0x00010000;
std::map<HWND, HMENU> g_systemMenus;
std::map<std::pair<HWND, QString>, HANDLE> g_props;

Menu* Find(HMENU menu)
{
    auto it = Menus().find(menu);
    return it == Menus().end() ? nullptr : it->second.get();
}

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
    if (flags & MF_BYPOSITION) {
        *holder = m;
        return item < m->items.size() ? static_cast<int>(item) : -1;
    }
    for (size_t i = 0; i < m->items.size(); ++i) {
        const Item& it = m->items[i];
        if (!it.sub && !(it.flags & MF_SEPARATOR) && it.id == item) {
            *holder = m;
            return static_cast<int>(i);
        }
    }
    for (const Item& it : m->items)
        if (it.sub) {
            const int found = Locate(it.sub, item, flags, holder);
            if (found >= 0)
                return found;
        }
    return -1;
}

Item* Lookup(HMENU menu, UINT item, UINT flags)
{
    Menu* holder = nullptr;
    const int i = Locate(menu, item, flags, &holder);
    return i < 0 ? nullptr : &holder->items[static_cast<size_t>(i)];
}

Item MakeItem(UINT flags, UINT_PTR id, LPCWSTR newItem)
{
    Item it;
    it.flags = flags & ~MF_BYPOSITION;
    if (flags & MF_POPUP) {
        it.sub = reinterpret_cast<HMENU>(id);
        it.id = id;
    } else if (!(flags & MF_SEPARATOR)) {
        it.id = id;
    }
    if (flags & MF_OWNERDRAW)
        it.data = reinterpret_cast<ULONG_PTR>(newItem);
    else if (!(flags & (MF_SEPARATOR | MF_BITMAP)) && newItem)
        it.text = QString::fromUtf16(newItem);
    return it;
}

// ---------------------------------------------------------------------------------------------
// The menu loop.

struct Level {
    HMENU menu = nullptr;
    HWND wnd = nullptr;
    int sel = -1;
    std::vector<RECT> rects; // client coordinates, one per item
};

struct Loop {
    HWND owner = nullptr;
    HMENU root = nullptr;
    UINT flags = 0;
    bool system = false;
    std::vector<Level> levels;
    bool done = false;
    bool chosen = false;
    UINT_PTR command = 0;
    QEventLoop* qt = nullptr;
};

thread_local Loop* t_loop = nullptr;
thread_local vt::MessageFilter t_outerFilter = nullptr;

// The standard frame of a pop-up menu window (border plus modal frame) on each side.
constexpr int kMenuFrame = 3;

LRESULT MenuWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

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

UINT ItemId(const Item& it)
{
    return static_cast<UINT>(it.sub ? reinterpret_cast<std::uintptr_t>(it.sub) : it.id);
}

SIZE MeasurePlain(const Item& it)
{
    if (IsSeparator(it))
        return {0, 8};
    HDC dc = ::GetDC(nullptr);
    SIZE s{};
    QString shown = it.text;
    shown.remove(QLatin1Char('&'));
    shown.replace(QLatin1Char('\t'), QStringLiteral("    "));
    ::GetTextExtentPoint32W(dc, reinterpret_cast<LPCWSTR>(shown.utf16()), static_cast<int>(shown.size()), &s);
    TEXTMETRICW tm{};
    ::GetTextMetricsW(dc, &tm);
    ::ReleaseDC(nullptr, dc);
    return {s.cx + 48, std::max<LONG>(18, tm.tmHeight + 4)};
}

void DrawPlain(HDC dc, const Item& it, const RECT& r, bool selected)
{
    CDC* cdc = CDC::FromHandle(dc);
    const COLORREF back = selected ? ::GetSysColor(COLOR_HIGHLIGHT) : ::GetSysColor(COLOR_MENU);
    cdc->FillSolidRect(&r, back);
    if (IsSeparator(it)) {
        const int y = (r.top + r.bottom) / 2;
        cdc->FillSolidRect(r.left + 1, y - 1, r.right - r.left - 2, 1, ::GetSysColor(COLOR_BTNSHADOW));
        cdc->FillSolidRect(r.left + 1, y, r.right - r.left - 2, 1, ::GetSysColor(COLOR_BTNHIGHLIGHT));
        return;
    }
    cdc->SetBkMode(TRANSPARENT);
    const bool grey = (it.flags & (MF_GRAYED | MF_DISABLED)) != 0;
    cdc->SetTextColor(grey ? ::GetSysColor(COLOR_GRAYTEXT)
                           : (selected ? ::GetSysColor(COLOR_HIGHLIGHTTEXT) : ::GetSysColor(COLOR_MENUTEXT)));
    RECT t = r;
    t.left += 24;
    t.right -= 8;
    const qsizetype tab = it.text.indexOf(QLatin1Char('\t'));
    cdc->DrawText(tab < 0 ? it.text : it.text.left(tab), &t, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    if (tab >= 0)
        cdc->DrawText(it.text.mid(tab + 1), &t, DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
    if (it.flags & MF_CHECKED) {
        RECT c{r.left + 4, r.top, r.left + 20, r.bottom};
        cdc->DrawText(QStringLiteral("\u2713"), &c, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
}

Level* LevelOf(HWND wnd)
{
    if (!t_loop)
        return nullptr;
    for (Level& l : t_loop->levels)
        if (l.wnd == wnd)
            return &l;
    return nullptr;
}

void PaintLevel(HWND hwnd)
{
    PAINTSTRUCT ps{};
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

void Select(Level& level, int index)
{
    if (level.sel == index)
        return;
    auto invalidate = [&](int i) {
        if (i >= 0 && static_cast<size_t>(i) < level.rects.size())
            ::InvalidateRect(level.wnd, &level.rects[static_cast<size_t>(i)], FALSE);
    };
    invalidate(level.sel);
    level.sel = index;
    invalidate(index);
    Menu* m = Find(level.menu);
    if (m && index >= 0 && static_cast<size_t>(index) < m->items.size()) {
        const Item& it = m->items[static_cast<size_t>(index)];
        ::SendMessage(t_loop->owner, WM_MENUSELECT,
                      MAKEWPARAM(static_cast<WORD>(it.sub ? index : ItemId(it)),
                                 static_cast<WORD>(it.flags | (t_loop->system ? MF_SYSMENU : 0))),
                      reinterpret_cast<LPARAM>(level.menu));
    }
}

void Focus()
{
    if (t_loop && !t_loop->levels.empty()) {
        const HWND top = t_loop->levels.back().wnd;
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
    Loop& loop = *t_loop;
    Menu* m = Find(menu);
    if (!m)
        return false;
    ::SendMessage(loop.owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu),
                  MAKELPARAM(static_cast<WORD>(std::max(parentPosition, 0)), loop.system ? 1 : 0));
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
    for (const SIZE& s : sizes) {
        level.rects.push_back(RECT{0, height, width, height + s.cy});
        height += s.cy;
    }

    const HWND wnd = ::CreateWindowEx(WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE | WS_EX_TOPMOST, MenuClass(), u"",
                                      WS_POPUP | WS_BORDER, x, y, 1, 1, loop.owner, nullptr, nullptr, nullptr);
    if (!wnd)
        return false;
    level.wnd = wnd;
    loop.levels.push_back(level);

    ::SendMessage(wnd, MN_SIZEWINDOW, 0, 0);
    RECT frame{0, 0, 100, 100};
    ::SendMessage(wnd, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&frame));
    vt::ui::SetNonClientMargins(wnd, RECT{frame.left, frame.top, 100 - frame.right, 100 - frame.bottom});

    WINDOWPOS wp;
    wp.hwnd = wnd;
    wp.cx = width + 2 * kMenuFrame;
    wp.cy = height + 2 * kMenuFrame;
    wp.x = (align & TPM_RIGHTALIGN) ? x - wp.cx : (align & TPM_CENTERALIGN) ? x - wp.cx / 2 : x;
    wp.y = (align & TPM_BOTTOMALIGN) ? y - wp.cy : (align & TPM_VCENTERALIGN) ? y - wp.cy / 2 : y;
    // Kept on the monitor of the point.
    MONITORINFO mi;
    if (::GetMonitorInfo(::MonitorFromPoint(POINT{x, y}, MONITOR_DEFAULTTONEAREST), &mi)) {
        wp.x = std::max<int>(mi.rcMonitor.left, std::min<int>(wp.x, mi.rcMonitor.right - wp.cx));
        wp.y = std::max<int>(mi.rcMonitor.top, std::min<int>(wp.y, mi.rcMonitor.bottom - wp.cy));
    }
    wp.flags = SWP_NOACTIVATE | SWP_NOZORDER;
    SendPos(wnd, WM_WINDOWPOSCHANGING, &wp);
    if (!::IsWindow(wnd))
        return false;
    ::SetWindowPos(wnd, nullptr, wp.x, wp.y, wp.cx, wp.cy, SWP_NOACTIVATE | SWP_NOZORDER);
    SendPos(wnd, WM_WINDOWPOSCHANGED, &wp);
    ::ShowWindow(wnd, SW_SHOWNA);
    ::SendMessage(wnd, WM_NCPAINT, 1, 0);
    ::InvalidateRect(wnd, nullptr, TRUE);
    ::UpdateWindow(wnd);
    Focus();
    return true;
}

void CloseLevel()
{
    Loop& loop = *t_loop;
    if (loop.levels.empty())
        return;
    const Level level = loop.levels.back();
    loop.levels.pop_back();
    if (::IsWindow(level.wnd)) {
        ::ShowWindow(level.wnd, SW_HIDE);
        ::DestroyWindow(level.wnd);
    }
    ::SendMessage(loop.owner, WM_UNINITMENUPOPUP, reinterpret_cast<WPARAM>(level.menu),
                  MAKELPARAM(0, loop.system ? MF_SYSMENU : 0));
    Focus();
}

void Finish(bool chosen, UINT_PTR command)
{
    Loop& loop = *t_loop;
    if (loop.done)
        return;
    loop.done = true;
    loop.chosen = chosen;
    loop.command = command;
    if (loop.qt)
        loop.qt->exit(0);
    ::PostMessage(loop.owner, WM_NULL, 0, 0); // wakes the pump
}

// Opens the sub-menu of the selected item of the level beside it, or chooses the item.
void Activate(size_t levelIndex, bool byKey)
{
    Loop& loop = *t_loop;
    Level& level = loop.levels[levelIndex];
    Menu* m = Find(level.menu);
    if (!m || level.sel < 0 || static_cast<size_t>(level.sel) >= m->items.size())
        return;
    const Item it = m->items[static_cast<size_t>(level.sel)];
    if (IsSeparator(it) || (it.flags & (MF_GRAYED | MF_DISABLED)))
        return;
    if (it.sub) {
        if (levelIndex + 1 < loop.levels.size())
            return; // already open
        RECT wr{};
        ::GetWindowRect(level.wnd, &wr);
        POINT p{level.rects[static_cast<size_t>(level.sel)].right, level.rects[static_cast<size_t>(level.sel)].top};
        ::ClientToScreen(level.wnd, &p);
        const int pos = level.sel;
        if (OpenLevel(it.sub, wr.right, p.y - kMenuFrame, TPM_LEFTALIGN, pos) && byKey) {
            Level& child = loop.levels.back();
            Menu* cm = Find(child.menu);
            for (size_t i = 0; cm && i < cm->items.size(); ++i)
                if (!IsSeparator(cm->items[i])) {
                    Select(child, static_cast<int>(i));
                    break;
                }
        }
        return;
    }
    Finish(true, it.id);
}

void Step(Level& level, int direction)
{
    Menu* m = Find(level.menu);
    if (!m || m->items.empty())
        return;
    const int n = static_cast<int>(m->items.size());
    int i = level.sel;
    for (int tries = 0; tries < n; ++tries) {
        i = i < 0 ? (direction > 0 ? 0 : n - 1) : (i + direction + n) % n;
        if (!IsSeparator(m->items[static_cast<size_t>(i)])) {
            Select(level, i);
            return;
        }
    }
}

// The level and item under a screen point; false outside every pop-up.
bool HitTest(POINT screen, size_t* levelIndex, int* item)
{
    for (size_t li = t_loop->levels.size(); li-- > 0;) {
        const Level& l = t_loop->levels[li];
        RECT wr{};
        ::GetWindowRect(l.wnd, &wr);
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
    POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    ::ClientToScreen(hwnd, &p);
    size_t li = 0;
    int item = -1;
    const bool inside = HitTest(p, &li, &item);
    Loop& loop = *t_loop;
    const bool rightChooses = (loop.flags & TPM_RIGHTBUTTON) != 0;
    switch (message) {
    case WM_MOUSEMOVE:
        if (!inside || item < 0)
            return;
        // Hovering selects; over an item with a sub-menu it opens that (never chooses).
        while (loop.levels.size() > li + 1 && loop.levels[li].sel != item)
            CloseLevel();
        Select(loop.levels[li], item);
        if (Menu* m = Find(loop.levels[li].menu); m && m->items[static_cast<size_t>(item)].sub)
            Activate(li, false);
        return;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
        if (!inside)
            Finish(false, 0);
        return;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
        if (message == WM_RBUTTONUP && !rightChooses)
            return;
        if (inside && item >= 0) {
            Select(loop.levels[li], item);
            Activate(li, false);
        }
        return;
    default:
        return;
    }
}

void OnKey(UINT key)
{
    Loop& loop = *t_loop;
    Level& level = loop.levels.back();
    switch (key) {
    case VK_DOWN:
        Step(level, 1);
        break;
    case VK_UP:
        Step(level, -1);
        break;
    case VK_RIGHT:
        Activate(loop.levels.size() - 1, true);
        break;
    case VK_LEFT:
        if (loop.levels.size() > 1)
            CloseLevel();
        break;
    case VK_ESCAPE:
        if (loop.levels.size() > 1)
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
    if (ch < 0x20)
        return;
    Loop& loop = *t_loop;
    const size_t li = loop.levels.size() - 1;
    Level& level = loop.levels[li];
    Menu* m = Find(level.menu);
    if (!m)
        return;
    const QString pattern = QStringLiteral("&") + QString(QChar(static_cast<char16_t>(ch))).toLower();
    for (size_t i = 0; i < m->items.size(); ++i) {
        const Item& it = m->items[i];
        if (!(it.flags & MF_OWNERDRAW) && it.text.toLower().contains(pattern)) {
            Select(level, static_cast<int>(i));
            Activate(li, true);
            return;
        }
    }
    const LRESULT r =
        ::SendMessage(loop.owner, WM_MENUCHAR,
                      MAKEWPARAM(static_cast<WORD>(ch), static_cast<WORD>(MF_POPUP | (loop.system ? MF_SYSMENU : 0))),
                      reinterpret_cast<LPARAM>(level.menu));
    if (t_loop != &loop || loop.done || loop.levels.size() <= li)
        return;
    const auto code = static_cast<LRESULT>(HIWORD(static_cast<DWORD>(r)));
    const int pos = LOWORD(static_cast<DWORD>(r));
    switch (code) {
    case MNC_EXECUTE:
    case MNC_SELECT:
        if (pos < static_cast<int>(m->items.size())) {
            Select(loop.levels[li], pos);
            if (code == MNC_EXECUTE)
                Activate(li, true);
        }
        break;
    case MNC_CLOSE:
        Finish(false, 0);
        break;
    default:
        ::MessageBeep(0);
        break;
    }
}

LRESULT MenuWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_NCCALCSIZE: {
        auto* r = reinterpret_cast<RECT*>(lParam);
        if (r) {
            const auto style = static_cast<DWORD>(::GetWindowLongPtr(hwnd, GWL_STYLE));
            const auto ex = static_cast<DWORD>(::GetWindowLongPtr(hwnd, GWL_EXSTYLE));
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
    case WM_CAPTURECHANGED:
        return 0;
    default:
        return ::DefWindowProc(hwnd, message, wParam, lParam);
    }
}

// Messages for the menu windows skip the application's pre-translation: the loop owns the keys.
bool MenuFilter(MSG* msg)
{
    if (t_loop && LevelOf(msg->hwnd))
        return false;
    return t_outerFilter ? t_outerFilter(msg) : false;
}

bool IsSystemMenuOf(HWND hwnd, HMENU menu)
{
    auto it = g_systemMenus.find(hwnd);
    return it != g_systemMenus.end() && it->second == menu;
}

} // namespace

HMENU CreateMenu()
{
    return NewMenu();
}

HMENU CreatePopupMenu()
{
    return NewMenu();
}

BOOL DestroyMenu(HMENU menu)
{
    auto it = Menus().find(menu);
    if (it == Menus().end())
        return FALSE;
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
    int index = static_cast<int>(holder->items.size());
    if (!(flags & MF_BYPOSITION) || position < holder->items.size()) {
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
BOOL Remove(HMENU menu, UINT position, UINT flags, bool destroy)
{
    Menu* holder = nullptr;
    const int i = Locate(menu, position, flags, &holder);
    if (i < 0)
        return FALSE;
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
    if (it->sub)
        state = (state & 0xFF) | MF_POPUP | (static_cast<UINT>(std::max(0, GetMenuItemCount(it->sub))) << 8);
    return state;
}

int GetMenuStringW(HMENU menu, UINT item, LPWSTR buffer, int size, UINT flags)
{
    const QString text = vt::ui::GetMenuItemText(menu, item, flags);
    if (!buffer || size <= 0)
        return static_cast<int>(text.size());
    const int n = std::min<int>(static_cast<int>(text.size()), size - 1);
    std::copy_n(reinterpret_cast<const WCHAR*>(text.utf16()), n, buffer);
    buffer[n] = 0;
    return n;
}

UINT CheckMenuItem(HMENU menu, UINT item, UINT check)
{
    Item* it = Lookup(menu, item, check);
    if (!it)
        return static_cast<UINT>(-1);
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
    it->flags = (it->flags & ~(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
    return static_cast<BOOL>(before);
}

HMENU GetSystemMenu(HWND hwnd, BOOL revert)
{
    if (!::IsWindow(hwnd))
        return nullptr;
    for (auto it = g_systemMenus.begin(); it != g_systemMenus.end();)
        it = ::IsWindow(it->first) ? std::next(it) : (DestroyMenu(it->second), g_systemMenus.begin());
    auto it = g_systemMenus.find(hwnd);
    if (revert) {
        if (it != g_systemMenus.end())
            DestroyMenu(it->second);
        return nullptr;
    }
    if (it != g_systemMenus.end())
        return it->second;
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

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND hwnd, LPCRECT)
{
    if (!IsMenu(menu) || !::IsWindow(hwnd) || t_loop)
        return FALSE;
    Loop loop;
    loop.owner = hwnd;
    loop.root = menu;
    loop.flags = flags;
    loop.system = IsSystemMenuOf(hwnd, menu);
    const HWND oldFocus = ::GetFocus();
    t_loop = &loop;
    t_outerFilter = vt::SetThreadMessageFilter(MenuFilter);
    ::SendMessage(hwnd, WM_ENTERMENULOOP, TRUE, 0);
    ::SendMessage(hwnd, WM_INITMENU, reinterpret_cast<WPARAM>(menu), 0);
    if (!loop.done && OpenLevel(menu, x, y, flags, 0)) {
        if (AfxGetApp()) {
            while (!loop.done) {
                if (!AfxPumpMessage()) {
                    AfxPostQuitMessage(static_cast<int>(AfxGetApp()->m_msgCur.wParam));
                    break;
                }
            }
        } else if (!loop.done) {
            QEventLoop qt;
            loop.qt = &qt;
            qt.exec();
            loop.qt = nullptr;
        }
    }
    while (!loop.levels.empty())
        CloseLevel();
    ::ReleaseCapture();
    vt::SetThreadMessageFilter(t_outerFilter);
    t_outerFilter = nullptr;
    t_loop = nullptr;
    if (::IsWindow(hwnd))
        ::SendMessage(hwnd, WM_EXITMENULOOP, TRUE, 0);
    if (oldFocus && ::IsWindow(oldFocus))
        ::SetFocus(oldFocus);
    if (!loop.chosen)
        return FALSE;
    if (flags & TPM_RETURNCMD)
        return static_cast<BOOL>(loop.command);
    if (::IsWindow(hwnd)) {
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
    for (auto it = g_props.begin(); it != g_props.end();)
        it = ::IsWindow(it->first.first) ? std::next(it) : g_props.erase(it);
    g_props[{hwnd, QString::fromUtf16(name).toLower()}] = data;
    return TRUE;
}

HANDLE GetPropW(HWND hwnd, LPCWSTR name)
{
    if (!name)
        return nullptr;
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
    HDC dc = ::CreateCompatibleDC(nullptr);
    HBITMAP picture =
        ::CreateBitmap(std::max<int>(1, wr.right - wr.left), std::max<int>(1, wr.bottom - wr.top), 1, 32, nullptr);
    ::SelectObject(dc, picture);
    return dc;
}

void EndNonClientPaint(HWND hwnd, HDC dc)
{
    auto picture = static_cast<HBITMAP>(::GetCurrentObject(dc, OBJ_BITMAP));
    BITMAP bm{};
    ::GetObject(picture, sizeof(bm), &bm);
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
    auto enable = [&](UINT command, bool on) { ::EnableMenuItem(menu, command, on ? MF_ENABLED : MF_GRAYED); };
    enable(SC_RESTORE, zoomed || iconic);
    enable(SC_MOVE, !zoomed);
    enable(SC_SIZE, !zoomed && !iconic && (style & WS_THICKFRAME));
    enable(SC_MINIMIZE, !iconic && (style & WS_MINIMIZEBOX));
    enable(SC_MAXIMIZE, !zoomed && (style & WS_MAXIMIZEBOX));
    const BOOL command =
        ::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_LEFTALIGN | TPM_TOPALIGN, screen.x, screen.y, 0, hwnd, nullptr);
    if (command && ::IsWindow(hwnd))
        ::SendMessage(hwnd, WM_SYSCOMMAND, static_cast<WPARAM>(command),
                      MAKELPARAM(static_cast<WORD>(screen.x), static_cast<WORD>(screen.y)));
}

} // namespace vt::ui
