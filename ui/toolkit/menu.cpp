/*
 * Makes menus owner-drawn by giving each item a CKivMenuItemData whose pointer the system menu
 * carries as item data. RouteKivMenuMessage is the way in for a window's menu messages; the
 * handlers find the CKivMenu behind a handle and pass drawing and measuring to the current theme.
 * The code relies on m_items[i] describing the item at position i, and SyncItems restores that
 * from the live menu. A change goes into the item's data first and is then written back to the
 * system menu. Attach builds the tree of pop-up objects, and DeleteItems takes it down again.
 */
#include "ui/toolkit/menu.h"

#include <algorithm>

#include "platform/ui/resource.h"
#include "ui/toolkit/language.h"
#include "ui/toolkit/menuhook.h"
#include "ui/toolkit/menutheme.h"
#include "ui/toolkit/toolkitstrings.h"

namespace {

struct SystemText {
    UINT command;
    UINT stringId;
};
constexpr SystemText kSystemTexts[] = {
    {SC_RESTORE, IDS_SYSMENU_RESTORE},   {SC_MOVE, IDS_SYSMENU_MOVE},         {SC_SIZE, IDS_SYSMENU_SIZE},
    {SC_MINIMIZE, IDS_SYSMENU_MINIMIZE}, {SC_MAXIMIZE, IDS_SYSMENU_MAXIMIZE}, {SC_CLOSE, IDS_SYSMENU_CLOSE},
};

// Null for a handle with no permanent object and for one held by a plain CMenu, so callers must
// test the result.
CKivMenu* KivMenuOf(HMENU menu)
{
    return dynamic_cast<CKivMenu*>(CMenu::FromHandlePermanent(menu));
}

LPCWSTR Wide(const QString& text)
{
    // Points into the string's own buffer, so it is valid only while that string lives unchanged.
    return reinterpret_cast<LPCWSTR>(text.utf16());
}

// Depth first through the pop-ups that are CKivMenu objects: the menu holding an item with the
// command whose item data is data (any data when null).
CKivMenu* FindHolder(CKivMenu* menu, UINT command, ULONG_PTR data)
{
    if (!menu)
        return nullptr;
    // Comparing the data pointer as well tells apart two items that share a command in different
    // menus.
    for (const CKivMenuItemData* item : menu->Items())
        if (item->m_nID == command && (!data || reinterpret_cast<ULONG_PTR>(item) == data))
            return menu;
    const int count = ::GetMenuItemCount(menu->m_hMenu);
    for (int i = 0; i < count; ++i)
        if (HMENU sub = ::GetSubMenu(menu->m_hMenu, i))
            if (CKivMenu* found = FindHolder(KivMenuOf(sub), command, data))
                return found;
    return nullptr;
}

} // namespace

CKivMenu::CKivMenu(HMENU parent) : m_hParentMenu(parent)
{
}

CKivMenu::~CKivMenu()
{
    // Also destroys the system menu while the object is still a complete CKivMenu.
    DeleteItems();
}

void CKivMenu::DrawItem(LPDRAWITEMSTRUCT dis)
{
    // Without a theme nothing is drawn.
    if (CKivMenuTheme* theme = CurrentMenuTheme())
        theme->m_draw(this, dis, IsMenuBar());
}

void CKivMenu::MeasureItem(LPMEASUREITEMSTRUCT mis)
{
    CKivMenuTheme* theme = CurrentMenuTheme();
    if (!theme)
        return;
    // An item that opens a pop-up is measured by the pop-up's object: its parent decides.
    const bool opensPopup = ::IsMenu(reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(mis->itemID))) != FALSE;
    CKivMenu* parent = m_hParentMenu ? KivMenuOf(m_hParentMenu) : nullptr;
    const bool menuBarItem = opensPopup && parent && parent->IsMenuBar();
    theme->m_measure(this, mis, menuBarItem);
}

BOOL CKivMenu::LoadMenu(UINT resourceId)
{
    return LoadMenu(MAKEINTRESOURCEW(static_cast<WORD>(resourceId)));
}

BOOL CKivMenu::LoadMenu(LPCWSTR resourceName)
{
    HMENU menu = ::LoadMenuW(AfxGetResourceHandle(), resourceName);
    if (!menu)
        return FALSE;
    // No object took the handle over, so it has to be destroyed here.
    if (!Attach(menu)) {
        ::DestroyMenu(menu);
        return FALSE;
    }
    return TRUE;
}

BOOL CKivMenu::Attach(HMENU menu)
{
    if (!::IsMenu(menu) || !CMenu::Attach(menu))
        return FALSE;
    m_bPopup = FALSE;
    const int count = ::GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        HMENU sub = ::GetSubMenu(menu, i);
        // A pop-up that already has an object is left alone and stays out of m_subMenus, so
        // DeleteItems will not delete it.
        if (!sub || CMenu::FromHandlePermanent(sub))
            continue;
        auto* child = new CKivMenu(menu);
        m_subMenus.push_back(sub);
        child->Attach(sub);
        // Has to follow Attach, which sets the flag to FALSE.
        child->m_bPopup = TRUE;
    }
    // Comes after the loop so that the new child objects can be found and linked to this menu.
    SyncItems();
    return TRUE;
}

void CKivMenu::DeleteItems()
{
    for (auto it = m_subMenus.rbegin(); it != m_subMenus.rend(); ++it) {
        // Looked up afresh by handle: a child whose object is already gone gives null and is
        // skipped.
        CKivMenu* sub = KivMenuOf(*it);
        if (sub) {
            sub->DeleteItems();
            sub->Detach();
            delete sub;
        }
    }
    m_subMenus.clear();
    for (CKivMenuItemData* item : m_items)
        delete item;
    m_items.clear();
    if (m_hMenu) {
        // Detached first, so that the handle map keeps no entry for a destroyed menu.
        const HMENU h = Detach();
        ::DestroyMenu(h);
    }
}

BOOL CKivMenu::EraseBackground(HWND hwnd, HDC dc)
{
    RECT r{};
    ::GetClientRect(hwnd, &r);
    CDC::FromHandle(dc)->FillSolidRect(&r, kivmenu::kMenuBar);
    return TRUE;
}

// Moves three system commands up by one, or back down: SC_CLOSE goes from 0xF060 to 0xF061. The
// usual 0xFFF0 mask on WM_SYSCOMMAND still yields the same command.
void CKivMenu::MoveSystemIds(bool forward)
{
    static constexpr UINT kMoved[] = {SC_RESTORE, SC_CLOSE, SC_MINIMIZE};
    for (UINT id : kMoved)
        SetItemId(forward ? id : id + 1, forward ? id + 1 : id);
}

void CKivMenu::PreparePopup()
{
    m_bPopup = TRUE;
    // Brings the items in line with the live menu before they are searched by command.
    SyncItems();
    // A pop-up without one of these commands is unaffected, as the search simply finds nothing.
    for (const SystemText& t : kSystemTexts)
        SetItemTextId(t.stringId, t.command);
    // Must come after the texts, which are found by the unmoved commands. UnpreparePopup has to
    // move them back for the same reason, or the next opening would miss them.
    if (RunsOnWindowsXP())
        MoveSystemIds(true);
}

void CKivMenu::UnpreparePopup(HWND owner)
{
    if (RunsOnWindowsXP())
        MoveSystemIds(false);
    CKivMenu* parent = m_hParentMenu ? KivMenuOf(m_hParentMenu) : nullptr;
    if (!parent || !parent->IsMenuBar())
        return;
    // Set to 0 rather than counted down, so that the next pop-up to open repaints the bar item
    // again.
    parent->m_nOpenPopups = 0;
    if (::IsWindow(owner))
        parent->InvalidateMenuBarItem(owner);
}

BOOL CKivMenu::AppendMenu(const QString& text, UINT flags, UINT_PTR id)
{
    if (!m_hMenu)
        return FALSE;
    // Id 0 always makes a separator; of the caller's flags only MF_BYPOSITION survives.
    if (id == 0)
        flags = (flags & MF_BYPOSITION) | MF_SEPARATOR | MF_OWNERDRAW;
    else
        flags |= MF_OWNERDRAW;
    // For a pop-up the id is the sub-menu's handle. Its object learns its parent here but does not
    // enter m_subMenus, so FindItem does not search it and DeleteItems does not delete it.
    if (flags & MF_POPUP)
        if (CKivMenu* sub = KivMenuOf(reinterpret_cast<HMENU>(id)))
            sub->m_hParentMenu = m_hMenu;
    auto* data = new CKivMenuItemData(text, flags, id);
    // For an owner-drawn item the text argument carries the data pointer. On failure the menu has
    // not taken it, so it is freed at once.
    if (!::AppendMenuW(m_hMenu, flags, id, reinterpret_cast<LPCWSTR>(data))) {
        delete data;
        return FALSE;
    }
    m_items.push_back(data);
    return TRUE;
}

// Replaces the item at a position and returns new data that the caller must put into m_items,
// since nothing here keeps it. The last argument of the system call depends on the flags: the data
// pointer for owner-drawn items, which wins over a bitmap, then the bitmap, then the text, and
// null for a separator.
CKivMenuItemData* CKivMenu::ModifyItem(UINT position, UINT flags, UINT_PTR id, const QString& text, HBITMAP bitmap)
{
    auto* data = new CKivMenuItemData(text, flags, id);
    LPCWSTR item = nullptr;
    if (flags & MF_OWNERDRAW)
        item = reinterpret_cast<LPCWSTR>(data);
    else if (flags & MF_BITMAP)
        item = reinterpret_cast<LPCWSTR>(bitmap);
    else if (!(flags & MF_SEPARATOR))
        item = Wide(data->m_strText);
    ::ModifyMenuW(m_hMenu, position, flags | MF_BYPOSITION, id, item);
    return data;
}

// The system menu holds its own copy of flags and id, so a change to the data alone would not
// reach it.
void CKivMenu::Reapply(UINT position, CKivMenuItemData* data)
{
    ::ModifyMenuW(m_hMenu, position, data->m_nFlags | MF_BYPOSITION | MF_OWNERDRAW, data->m_nID,
                  reinterpret_cast<LPCWSTR>(data));
}

// Marking an entry as taken lets each serve one item only. This matters for separators, which all
// have id 0: the second separator gets the second such entry, not the first again.
CKivMenuItemData* CKivMenu::TakeUnmatched(UINT_PTR id)
{
    for (CKivMenuItemData* item : m_items)
        if (!item->m_bMatched && item->m_nID == id) {
            item->m_bMatched = TRUE;
            return item;
        }
    return nullptr;
}

// Rebuilds m_items in the order of the live menu, reusing data by id. With Open and Save stored
// and Save and New in the menu, Save keeps its data, New gets fresh data, Open's is deleted, and
// the list becomes Save, New.
void CKivMenu::SyncItems()
{
    if (!m_hMenu)
        return;
    for (CKivMenuItemData* item : m_items)
        item->m_bMatched = FALSE;
    std::vector<CKivMenuItemData*> synced;
    const int count = ::GetMenuItemCount(m_hMenu);
    for (int i = 0; i < count; ++i) {
        const auto pos = static_cast<UINT>(i);
        const UINT state = ::GetMenuState(m_hMenu, pos, MF_BYPOSITION);
        const QString text = vt::ui::GetMenuItemText(m_hMenu, pos, MF_BYPOSITION);
        CKivMenuItemData* data = nullptr;
        // Pop-ups must be tested before separators. Their state carries the number of entries in
        // its second byte, so a pop-up with 8 entries reads as 0x800, the value of MF_SEPARATOR.
        // The 0xFF mask below drops that count for the same reason.
        if (HMENU sub = ::GetSubMenu(m_hMenu, i)) {
            const auto handle = reinterpret_cast<UINT_PTR>(sub);
            data = TakeUnmatched(handle);
            if (!data) {
                data =
                    ModifyItem(pos, ((state & 0xFF) & ~(MF_SEPARATOR | 0x200)) | MF_OWNERDRAW | MF_POPUP, handle, text);
                data->m_bMatched = TRUE;
            } else if (!text.isEmpty()) {
                data->m_strText = text;
            }
            if (CKivMenu* child = KivMenuOf(sub))
                child->m_hParentMenu = m_hMenu;
        } else if (state & MF_SEPARATOR) {
            data = TakeUnmatched(0);
            if (data) {
                Reapply(pos, data);
            } else {
                data = ModifyItem(pos, state | MF_SEPARATOR | MF_OWNERDRAW, 0, QString());
                data->m_bMatched = TRUE;
            }
        } else {
            const UINT id = ::GetMenuItemID(m_hMenu, i);
            data = TakeUnmatched(id);
            if (data) {
                // Takes over checks and greying that were set directly on the system menu.
                data->m_nFlags = state | MF_OWNERDRAW;
                // An item that is already owner-drawn may report no text; the stored one is then
                // kept.
                if (!text.isEmpty())
                    data->m_strText = text;
                Reapply(pos, data);
            } else {
                data = ModifyItem(pos, state | MF_OWNERDRAW, id, text);
                data->m_bMatched = TRUE;
            }
        }
        synced.push_back(data);
    }
    // What is still unmatched belongs to items the menu no longer has.
    for (CKivMenuItemData* item : m_items)
        if (!item->m_bMatched)
            delete item;
    m_items = std::move(synced);
}

// Searches this menu's items first and then the pop-ups in m_subMenus, depth first. The position
// counts within the returned menu, not within this one.
CKivMenu* CKivMenu::FindItem(UINT_PTR command, int* position)
{
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i]->m_nID == command && !(m_items[i]->m_nFlags & MF_POPUP)) {
            if (position)
                *position = static_cast<int>(i);
            return this;
        }
    for (HMENU sub : m_subMenus)
        if (CKivMenu* child = KivMenuOf(sub))
            if (CKivMenu* found = child->FindItem(command, position))
                return found;
    if (position)
        *position = -1;
    return nullptr;
}

BOOL CKivMenu::ChangeItem(UINT_PTR command, const std::function<bool(CKivMenuItemData*)>& change)
{
    int pos = -1;
    CKivMenu* holder = FindItem(command, &pos);
    if (!holder)
        return FALSE;
    CKivMenuItemData* data = holder->m_items[static_cast<size_t>(pos)];
    // A refusal leaves the system menu untouched and gives the caller the same FALSE as an unknown
    // command.
    if (!change(data))
        return FALSE;
    holder->Reapply(static_cast<UINT>(pos), data);
    return TRUE;
}

BOOL CKivMenu::SetItemTextId(UINT stringId, UINT_PTR command)
{
    return ChangeItem(command, [&](CKivMenuItemData* data) {
        const QString text = LoadKivString(stringId);
        // A missing string must not blank the item, so its present text stays.
        if (text.isEmpty())
            return false;
        data->m_strText = text;
        return true;
    });
}

BOOL CKivMenu::SetItemId(UINT_PTR oldCommand, UINT_PTR newCommand)
{
    return ChangeItem(oldCommand, [&](CKivMenuItemData* data) {
        // From here on the item is found only under the new command.
        data->m_nID = newCommand;
        return true;
    });
}

BOOL CKivMenu::GetItemText(int index, QString& text) const
{
    if (index < 0 || static_cast<size_t>(index) >= m_items.size())
        return FALSE;
    text = m_items[static_cast<size_t>(index)]->m_strText;
    return TRUE;
}

BOOL CKivMenu::OnMeasureItem(CWnd* wnd, LPMEASUREITEMSTRUCT mis)
{
    if (!mis || mis->CtlType != ODT_MENU)
        return FALSE;
    const auto asMenu = reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(mis->itemID));
    // An item that opens a pop-up has the sub-menu's handle as its id, which leads straight to the
    // object.
    if (::IsMenu(asMenu)) {
        if (CKivMenu* menu = KivMenuOf(asMenu)) {
            menu->MeasureItem(mis);
            return TRUE;
        }
        return FALSE;
    }
    const HWND hwnd = wnd ? wnd->m_hWnd : nullptr;
    // WM_MEASUREITEM names no menu, so the holder is searched for: first in the menu being tracked
    // for this window, then in its menu bar, then in its system menu.
    HMENU roots[3] = {hwnd && vt::ui::TrackingWindow() == hwnd ? vt::ui::TrackingMenu() : nullptr,
                      hwnd ? ::GetMenu(hwnd) : nullptr, hwnd ? ::GetSystemMenu(hwnd, FALSE) : nullptr};
    for (HMENU root : roots)
        if (CKivMenu* holder = FindHolder(KivMenuOf(root), mis->itemID, mis->itemData)) {
            holder->MeasureItem(mis);
            return TRUE;
        }
    return FALSE;
}

void CKivMenu::OnInitMenuPopup(CWnd* wnd, CMenu* popup)
{
    if (!popup)
        return;
    // The hook learns of the pop-up even when it is a plain CMenu.
    if (CKivMenuHook* hook = GetMenuHook())
        hook->m_hCurrentPopup = popup->m_hMenu;
    auto* menu = dynamic_cast<CKivMenu*>(popup);
    if (!menu)
        return;
    menu->PreparePopup();
    CKivMenu* parent = menu->m_hParentMenu ? KivMenuOf(menu->m_hParentMenu) : nullptr;
    if (!parent || !parent->IsMenuBar() || !wnd)
        return;
    // Only the step from 0 to 1 repaints; the count stays up until UnpreparePopup clears it.
    if (parent->m_nOpenPopups++ == 0)
        parent->InvalidateMenuBarItem(wnd->m_hWnd);
}

LRESULT CKivMenu::OnMenuChar(UINT ch, CKivMenu* menu)
{
    if (!menu || !menu->m_hMenu)
        return 0;
    // The mnemonic is matched without regard to case: S becomes "&s", which is found in "&Save".
    // The first item that matches wins.
    const QString pattern = QStringLiteral("&") + QString(QChar(static_cast<char16_t>(ch))).toLower();
    // A different count shows that the list is stale, and an index from it would run the wrong
    // item. The max turns a failed count of -1 into 0 before the unsigned cast.
    if (static_cast<size_t>(std::max(0, ::GetMenuItemCount(menu->m_hMenu))) != menu->m_items.size())
        menu->SyncItems();
    // The low word is the position and the high word the action: item 3 with MNC_EXECUTE gives
    // 0x00020003.
    for (size_t i = 0; i < menu->m_items.size(); ++i)
        if (menu->m_items[i]->m_strText.toLower().contains(pattern))
            return static_cast<LRESULT>(MAKELONG(static_cast<WORD>(i), static_cast<WORD>(MNC_EXECUTE)));
    return MNC_IGNORE;
}

BOOL CKivMenu::OnDrawItem(LPDRAWITEMSTRUCT dis)
{
    if (!dis || dis->CtlType != ODT_MENU)
        return FALSE;
    // For menu items hwndItem holds the menu's handle, not a window's.
    CKivMenu* menu = KivMenuOf(reinterpret_cast<HMENU>(dis->hwndItem));
    if (!menu)
        return FALSE;
    menu->DrawItem(dis);
    return TRUE;
}

BOOL CKivMenu::RedrawMenuBarItem(CWnd* wnd, HMENU menu, int position)
{
    if (position < 0 || !wnd || !::IsMenu(menu))
        return FALSE;
    const UINT state = ::GetMenuState(menu, static_cast<UINT>(position), MF_BYPOSITION);
    CKivMenu* kiv = KivMenuOf(menu);
    // The rectangle must have been stored by RememberMenuBarItemRect; until then there is no place
    // to draw.
    if (!(state & MF_OWNERDRAW) || !kiv || CRect(kiv->m_rcMenuBarItem).IsRectEmpty())
        return FALSE;
    // The bar is the layer's part of the window frame: its context holds the bar's picture.
    const HDC dc = vt::ui::BeginMenuBarPaint(wnd->m_hWnd);
    HGDIOBJ oldFont = ::SelectObject(dc, kivmenu::MenuFont(FW_NORMAL));
    RECT wr{};
    ::GetWindowRect(wnd->m_hWnd, &wr);
    DRAWITEMSTRUCT dis;
    dis.CtlType = ODT_MENU;
    dis.itemID = ::GetMenuItemID(menu, position);
    dis.hwndItem = reinterpret_cast<HWND>(menu);
    dis.hDC = dc;
    dis.rcItem = kiv->m_rcMenuBarItem;
    {
        CRect item(dis.rcItem);
        // The stored rectangle is in screen coordinates, while this context starts at the window's
        // corner: an item at 130 in a window at 100 is drawn at 30.
        item.OffsetRect(-wr.left, -wr.top);
        dis.rcItem = item;
    }
    dis.itemData = vt::ui::GetMenuItemData(menu, static_cast<UINT>(position), MF_BYPOSITION);
    dis.itemAction = ODA_DRAWENTIRE;
    // Goes through the window, so the item takes the same path as one the system asks to have
    // drawn.
    wnd->SendMessage(WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&dis));
    ::SelectObject(dc, oldFont);
    vt::ui::EndMenuBarPaint(wnd->m_hWnd, dc);
    return TRUE;
}

// Keeps one rectangle per menu, so the latest item replaces the one before. It is moved to screen
// coordinates when the context belongs to a window, and stored as given when it does not.
void CKivMenu::RememberMenuBarItemRect(HDC dc, const RECT& item)
{
    if (!IsMenuBar())
        return;
    CRect r(item);
    RECT wr{};
    if (const HWND owner = ::WindowFromDC(dc); owner && ::GetWindowRect(owner, &wr))
        r.OffsetRect(wr.left, wr.top);
    m_rcMenuBarItem = r;
}

void CKivMenu::InvalidateMenuBarItem(HWND owner)
{
    CRect r(m_rcMenuBarItem);
    if (r.IsRectEmpty())
        return;
    // Widens the area by 10 to the right and below. An item from 130,50 to 180,70 in a window at
    // 100,40 gives 30,10 to 90,40.
    r.right += 10;
    r.bottom += 10;
    RECT wr{};
    ::GetWindowRect(owner, &wr);
    r.OffsetRect(-wr.left, -wr.top);
    ::RedrawWindow(owner, &r, nullptr, RDW_FRAME | RDW_INVALIDATE);
}

// Returns TRUE only when the message is fully answered; result is written in that case alone, so
// the caller must not read it after FALSE.
BOOL RouteKivMenuMessage(CWnd* wnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    switch (message) {
    case WM_MEASUREITEM:
        if (CKivMenu::OnMeasureItem(wnd, reinterpret_cast<LPMEASUREITEMSTRUCT>(lParam))) {
            *result = TRUE;
            return TRUE;
        }
        return FALSE;
    case WM_DRAWITEM:
        if (CKivMenu::OnDrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lParam))) {
            *result = TRUE;
            return TRUE;
        }
        return FALSE;
    case WM_INITMENUPOPUP:
        // A pop-up without a permanent object arrives as null, and the handler returns at once.
        CKivMenu::OnInitMenuPopup(wnd, CMenu::FromHandlePermanent(reinterpret_cast<HMENU>(wParam)));
        return FALSE; // the window's own handling follows
    case WM_MENUCHAR:
        if (CKivMenu* menu = KivMenuOf(reinterpret_cast<HMENU>(lParam))) {
            *result = CKivMenu::OnMenuChar(LOWORD(static_cast<DWORD>(wParam)), menu);
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}
