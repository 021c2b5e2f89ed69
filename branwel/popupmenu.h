// The dark look of the control's pop-up menus: every item of a menu and of its submenus becomes
// owner-drawn, measured and painted here in the control's colours. Items added after attaching
// are converted when their pop-up opens (Remark, on WM_INITMENUPOPUP).
#pragma once

#include <QString>

#include <memory>
#include <set>
#include <vector>

#include "platform/ui/menu.h"
#include "platform/ui/msgmap.h"

namespace branwel {

class OwnerDrawnMenu {
public:
    static constexpr int kMargin = 16, kItemHeight = 15;
    // The colours: the menu's background and the check strip's, each a blend of the bar colours.
    static COLORREF Blend(COLORREF a, COLORREF b);
    static COLORREF Darken(COLORREF c);
    static COLORREF Background();
    static COLORREF Strip();

    OwnerDrawnMenu() = default;
    ~OwnerDrawnMenu();
    OwnerDrawnMenu(const OwnerDrawnMenu&) = delete;
    OwnerDrawnMenu& operator=(const OwnerDrawnMenu&) = delete;

    // False for a handle that is no menu.
    bool Attach(HMENU menu);
    void Remark(HMENU menu);
    // Gives every item its text and flags back.
    void Restore();
    // The check strip at the left of a submenu's items.
    void SetCheckColumn(HMENU menu, bool on);
    bool Measure(MEASUREITEMSTRUCT& mis) const;
    bool Draw(const DRAWITEMSTRUCT& dis) const;

private:
    struct ItemRecord {
        HMENU menu;
        UINT_PTR id; // the command, or the submenu
        UINT flags; // as they were, MF_POPUP for a submenu
        QString text;
    };
    void Convert(HMENU menu);
    const ItemRecord* RecordOf(ULONG_PTR data) const;

    HMENU menu_ = nullptr;
    std::vector<std::unique_ptr<ItemRecord>> items_;
    std::set<HMENU> checkColumn_;
};

} // namespace branwel
