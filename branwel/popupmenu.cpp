/*
 * Turns a menu's items into owner-drawn ones, measures and paints them, and later puts the plain
 * items back. Attach undoes an earlier attachment, then Convert saves each item it changes in a
 * record and gives the item that record's address as its data. Measure and Draw receive the
 * address and look it up through RecordOf, so an item with other data is left to the caller.
 * Restore finds items by the same address, so the records in items_ must stay alive and in place
 * while a menu carries them.
 */
#include "branwel/popupmenu.h"

#include <QStringList>

#include <algorithm>
#include <map>

#include "platform/ui/dc.h"
#include "platform/ui/gdi.h"

namespace branwel {

namespace {
constexpr COLORREF kBaseDark = 0x6C5349, kBaseDarker = 0x523E38, kFrame = 0x362925, kHighlight = 0x7D6356;
constexpr COLORREF kGreyText = 0xA59E9B, kWhite = 0xFFFFFF;
constexpr UINT kKeptFlags = MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_SEPARATOR | MF_DEFAULT;

int Round(int a, int b, int c)
{
    // MulDiv: rounded half away from zero.
    const long long p = static_cast<long long>(a) * b;
    return static_cast<int>((p + c / 2) / c);
}

// The menu font: Arial, 11 pixels, in the weight asked for, one per weight for the process.
HFONT MenuFont(int weight)
{
    // The map keeps each font for the life of the process, so callers select a font and never
    // delete it.
    static std::map<int, HFONT> fonts;
    auto it = fonts.find(weight);
    if (it != fonts.end())
        return it->second;
    LOGFONTW lf{};
    lf.lfHeight = -11;
    lf.lfWeight = weight;
    lf.lfCharSet = 1;
    const char16_t face[] = u"Arial";
    std::copy(std::begin(face), std::end(face), lf.lfFaceName);
    return fonts[weight] = ::CreateFontIndirectW(&lf);
}

void Fill(CDC& dc, const RECT& r, COLORREF c)
{
    dc.FillSolidRect(&r, c);
}

// LineTo leaves out its end point, and a RECT's right and bottom lie just outside it, so the
// corners are at right - 1 and bottom - 1 and the four lines close at the start.
void Frame(CDC& dc, const RECT& r, COLORREF c)
{
    CPen pen(PS_SOLID, 1, c);
    CPen* old = dc.SelectObject(&pen);
    dc.MoveTo(r.left, r.top);
    dc.LineTo(r.right - 1, r.top);
    dc.LineTo(r.right - 1, r.bottom - 1);
    dc.LineTo(r.left, r.bottom - 1);
    dc.LineTo(r.left, r.top);
    dc.SelectObject(old);
}
} // namespace

// Mixes 86 parts of a with 14 of b in each byte. The shares add up to 100, so a channel stays
// within 255 and cannot carry into the next. For Background the lowest byte is 63 (from 73) plus 8
// (from 56), which is 71; the whole colour is 0x685047.
COLORREF OwnerDrawnMenu::Blend(COLORREF a, COLORREF b)
{
    const auto ch = [&](int shift) {
        return static_cast<COLORREF>(Round((a >> shift) & 0xFF, 86, 100) + Round((b >> shift) & 0xFF, 14, 100))
               << shift;
    };
    return ch(0) | ch(8) | ch(16);
}

COLORREF OwnerDrawnMenu::Darken(COLORREF c)
{
    // Blue gets 55 before the cut to seven tenths, which tints the result and still fits a byte:
    // (255 + 55) * 0.7 is 217. kHighlight, (86, 99, 125), becomes (60, 69, 126).
    return RGB(static_cast<BYTE>(Round(GetRValue(c), 7, 10)), static_cast<BYTE>(Round(GetGValue(c), 7, 10)),
               static_cast<BYTE>(Round(GetBValue(c) + 55, 7, 10)));
}

COLORREF OwnerDrawnMenu::Background()
{
    return Blend(kBaseDark, kBaseDarker);
}

COLORREF OwnerDrawnMenu::Strip()
{
    return Blend(kBaseDarker, kBaseDark);
}

OwnerDrawnMenu::~OwnerDrawnMenu()
{
    Restore();
}

bool OwnerDrawnMenu::Attach(HMENU menu)
{
    if (!::IsMenu(menu))
        return false;
    // A handle that is no menu has returned by now and leaves the earlier attachment as it was.
    // Restore also empties checkColumn_, so SetCheckColumn has to come after Attach.
    Restore();
    menu_ = menu;
    Convert(menu);
    return true;
}

void OwnerDrawnMenu::Remark(HMENU menu)
{
    if (menu_ && ::IsMenu(menu))
        Convert(menu);
}

void OwnerDrawnMenu::Convert(HMENU menu)
{
    for (int i = ::GetMenuItemCount(menu); i-- > 0;) {
        const UINT position = static_cast<UINT>(i);
        const UINT state = ::GetMenuState(menu, position, MF_BYPOSITION);
        HMENU sub = ::GetSubMenu(menu, i);
        if (sub)
            Convert(sub);
        // Skipping owner-drawn items lets Remark run over a converted menu again without wrapping
        // an item twice. The submenu is visited before this test, because it may have new items of
        // its own.
        if (state & MF_OWNERDRAW)
            continue;
        auto record = std::make_unique<ItemRecord>();
        record->menu = menu;
        record->id = sub ? reinterpret_cast<UINT_PTR>(sub) : ::GetMenuItemID(menu, i);
        record->flags = (state & kKeptFlags) | (sub ? MF_POPUP : 0);
        record->text = vt::ui::GetMenuItemText(menu, position, MF_BYPOSITION);
        ::ModifyMenuW(menu, position, MF_BYPOSITION | MF_OWNERDRAW | record->flags, record->id,
                      reinterpret_cast<LPCWSTR>(record.get()));
        // The move hands over ownership but not the heap address, so the pointer given to the menu
        // stays good, also when the vector grows.
        items_.push_back(std::move(record));
    }
}

void OwnerDrawnMenu::Restore()
{
    for (const auto& record : items_) {
        if (!::IsMenu(record->menu))
            continue;
        // Items are searched by record address and not by a remembered position, since others may
        // have been added or removed meanwhile.
        for (int i = 0; i < ::GetMenuItemCount(record->menu); ++i) {
            const UINT position = static_cast<UINT>(i);
            if (vt::ui::GetMenuItemData(record->menu, position, MF_BYPOSITION) !=
                reinterpret_cast<ULONG_PTR>(record.get()))
                continue;
            // The state the item has now (checks and grays made since) stays.
            const UINT state = ::GetMenuState(record->menu, position, MF_BYPOSITION) & kKeptFlags;
            ::ModifyMenuW(record->menu, position, MF_BYPOSITION | state | (record->flags & MF_POPUP), record->id,
                          (state & MF_SEPARATOR) ? nullptr : reinterpret_cast<LPCWSTR>(record->text.utf16()));
        }
    }
    items_.clear();
    checkColumn_.clear();
    menu_ = nullptr;
}

void OwnerDrawnMenu::SetCheckColumn(HMENU menu, bool on)
{
    if (on)
        checkColumn_.insert(menu);
    else
        checkColumn_.erase(menu);
}

const OwnerDrawnMenu::ItemRecord* OwnerDrawnMenu::RecordOf(ULONG_PTR data) const
{
    for (const auto& record : items_)
        if (reinterpret_cast<ULONG_PTR>(record.get()) == data)
            return record.get();
    return nullptr;
}

bool OwnerDrawnMenu::Measure(MEASUREITEMSTRUCT& mis) const
{
    const ItemRecord* record = mis.CtlType == ODT_MENU ? RecordOf(mis.itemData) : nullptr;
    if (!record)
        return false;
    if (record->flags & MF_SEPARATOR) {
        mis.itemHeight = 3;
        return true;
    }
    HDC screen = ::GetDC(nullptr);
    HGDIOBJ old = ::SelectObject(screen, MenuFont((record->flags & MF_DEFAULT) ? 188 : 144));
    SIZE size{};
    ::GetTextExtentPoint32W(screen, reinterpret_cast<LPCWSTR>(record->text.utf16()),
                            static_cast<int>(record->text.size()), &size);
    ::SelectObject(screen, old);
    ::ReleaseDC(nullptr, screen);
    // A text 60 pixels wide gives 60 + 32 + 2 = 94, or 109 with a tab, to keep its two parts
    // apart.
    mis.itemWidth = static_cast<UINT>(size.cx + 2 * kMargin + 2 + (record->text.contains(u'\t') ? 15 : 0));
    mis.itemHeight = static_cast<UINT>(std::max(kItemHeight + 8, 19));
    return true;
}

bool OwnerDrawnMenu::Draw(const DRAWITEMSTRUCT& dis) const
{
    const ItemRecord* record = dis.CtlType == ODT_MENU ? RecordOf(dis.itemData) : nullptr;
    if (!record)
        return false;
    CDC& dc = *CDC::FromHandle(dis.hDC);
    RECT r = dis.rcItem;
    r.left += 1;
    r.right -= 1;
    const RECT strip{r.left, r.top, r.left + kMargin + 9, r.bottom};
    RECT area = r;
    if (checkColumn_.count(record->menu)) {
        Fill(dc, strip, Strip());
        area.left = strip.right;
    }
    Fill(dc, area, Background());
    const UINT state = dis.itemState;
    const bool dim = state & (ODS_GRAYED | ODS_INACTIVE);
    // An inactive item is both dim and selected: it has grey text and no highlight bar, but its
    // check box takes the highlight's shade. A grayed item never counts as selected.
    const bool selected = (state & (ODS_SELECTED | ODS_HOTLIGHT | ODS_INACTIVE)) && !(state & ODS_GRAYED);
    if (record->flags & MF_SEPARATOR) {
        const LONG y = (area.top + area.bottom) / 2;
        const RECT line{area.left + 4, y, area.right - 4, y + 1};
        Fill(dc, line, kWhite);
        return true;
    }
    if (selected && !(state & ODS_INACTIVE)) {
        Fill(dc, area, kHighlight);
        Frame(dc, area, kFrame);
    }
    dc.SetBkMode(TRANSPARENT);
    dc.SetTextColor(dim ? kGreyText : kWhite);
    CFont* oldFont = dc.SelectObject(CFont::FromHandle(MenuFont((state & ODS_DEFAULT) ? 244 : 144)));
    RECT text{area.left + 4, area.top + 4, area.right - 4, area.bottom - 4};
    // split gives at least one part even for an empty text, so front() is valid. Both parts share
    // one rectangle, the first at its left and the last at its right.
    const QStringList parts = record->text.split(u'\t');
    dc.DrawText(parts.front(), &text, DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_NOPREFIX);
    if (parts.size() > 1)
        dc.DrawText(parts.back(), &text, DT_SINGLELINE | DT_VCENTER | DT_RIGHT | DT_NOPREFIX);
    dc.SelectObject(oldFont);
    if (state & ODS_CHECKED) {
        // The check box in the strip with a tick in it.
        RECT box{strip.left + 1, strip.top + 1, strip.right - 1, strip.bottom - 1};
        Fill(dc, box, Darken(selected ? kHighlight : Background()));
        Frame(dc, box, kFrame);
        const COLORREF glyph = dim ? kGreyText : kWhite;
        CPen pen(PS_SOLID, 2, glyph);
        CPen* old = dc.SelectObject(&pen);
        // For an item at (0, 0) that is 23 high, the box runs from (2, 1) to (25, 22), the centre
        // is (13, 11) and the tick goes through (8, 11), (11, 14) and (18, 7).
        const int cx = (box.left + box.right) / 2, cy = (box.top + box.bottom) / 2;
        dc.MoveTo(cx - 5, cy);
        dc.LineTo(cx - 2, cy + 3);
        dc.LineTo(cx + 5, cy - 4);
        dc.SelectObject(old);
    }
    return true;
}

} // namespace branwel
