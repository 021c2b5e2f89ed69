// Owner-drawn menus in the toolkit's look: every item of a managed menu becomes an owner-drawn
// item carrying a CKivMenuItemData (text and flags), kept in step with the real menu; the current
// menu theme (menutheme.h) measures and paints the items, and typed mnemonics find their items,
// which the system cannot do for owner-drawn ones.
#pragma once

#include <QString>

#include <functional>
#include <vector>

#include "platform/ui/afxwin.h"
#include "platform/ui/menu.h"

class CKivMenuItemData {
public:
    CKivMenuItemData(const QString& text, UINT flags, UINT_PTR id) : m_strText(text), m_nFlags(flags), m_nID(id) {}
    QString m_strText; // a tab separates the label from the accelerator
    UINT m_nFlags = 0; // as last given to the menu, always with MF_OWNERDRAW
    UINT_PTR m_nID = 0; // the command, the pop-up's handle, 0 for separators
    BOOL m_bMatched = FALSE;
    int m_nImage = -1; // no item receives a picture in this system
};

class CKivMenu : public CMenu {
public:
    explicit CKivMenu(HMENU parent = nullptr);
    ~CKivMenu() override;

    virtual void DrawItem(LPDRAWITEMSTRUCT dis);
    virtual void MeasureItem(LPMEASUREITEMSTRUCT mis);
    // The menu resource (platform/ui/menu.h: LoadMenuW) attached as a menu bar; false when it
    // cannot be loaded.
    virtual BOOL LoadMenu(UINT resourceId);
    virtual BOOL LoadMenu(LPCWSTR resourceName);
    // false for a handle that is no menu; else attached as a menu bar, with objects for its
    // pop-ups (attached recursively, as pop-ups), and its items made owner-drawn.
    virtual BOOL Attach(HMENU menu);
    virtual void DeleteItems();
    // Fills the window's client area with the menu background; true.
    virtual BOOL EraseBackground(HWND hwnd, HDC dc);
    virtual void PreparePopup();
    virtual void UnpreparePopup(HWND owner);

    BOOL AppendMenu(const QString& text, UINT flags, UINT_PTR id);
    // The caller files the returned item data.
    CKivMenuItemData* ModifyItem(UINT position, UINT flags, UINT_PTR id, const QString& text, HBITMAP bitmap = nullptr);
    CKivMenu* FindItem(UINT_PTR command, int* position);
    BOOL SetItemTextId(UINT stringId, UINT_PTR command);
    BOOL SetItemId(UINT_PTR oldCommand, UINT_PTR newCommand);
    BOOL GetItemText(int index, QString& text) const;
    void SyncItems();

    // Routing of the owner window's menu messages.
    static BOOL OnMeasureItem(CWnd* wnd, LPMEASUREITEMSTRUCT mis);
    static void OnInitMenuPopup(CWnd* wnd, CMenu* popup);
    static LRESULT OnMenuChar(UINT ch, CKivMenu* menu);
    // WM_DRAWITEM of a menu item: the CKivMenu of the item's menu paints it; false for others.
    static BOOL OnDrawItem(LPDRAWITEMSTRUCT dis);
    static BOOL RedrawMenuBarItem(CWnd* wnd, HMENU menu, int position);
    // Menu bars only: the item's rectangle in the window coordinates of the context's window,
    // kept on the screen.
    void RememberMenuBarItemRect(HDC dc, const RECT& item);
    // Repaints the remembered item, 10 pixels wider and taller, in its opened or closed look.
    void InvalidateMenuBarItem(HWND owner);

    // An item of a menu bar: the menu has no parent and is not a pop-up.
    bool IsMenuBar() const { return !m_hParentMenu && !m_bPopup; }
    const std::vector<CKivMenuItemData*>& Items() const { return m_items; }

    int m_nPictureWidth = 16;
    int m_nPictureHeight = 15;
    int m_nCheckSelectedImage = -1;
    int m_nCheckImage = -1;
    HMENU m_hParentMenu = nullptr;
    BOOL m_bPopup = TRUE;
    BOOL m_bPictureColumn = TRUE;
    RECT m_rcMenuBarItem{};
    int m_nOpenPopups = 0;

private:
    CKivMenuItemData* TakeUnmatched(UINT_PTR id);
    // Finds the command's item, lets change alter its data and re-applies it; false when the
    // item is missing or change refuses.
    BOOL ChangeItem(UINT_PTR command, const std::function<bool(CKivMenuItemData*)>& change);
    void Reapply(UINT position, CKivMenuItemData* data);
    void MoveSystemIds(bool forward);

    std::vector<CKivMenuItemData*> m_items;
    std::vector<HMENU> m_subMenus;
};

// Routes the menu messages of an owner window (WM_MEASUREITEM, WM_DRAWITEM, WM_INITMENUPOPUP,
// WM_MENUCHAR) through CKivMenu for menus that are CKivMenu objects; true when handled, with the
// message's result.
BOOL RouteKivMenuMessage(CWnd* wnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
