/*
 * Measures and paints owner-drawn menu items and the frames of pop-up windows in several looks,
 * and keeps the registry of themes that offers them. A theme pairs a measuring and a drawing
 * routine with window methods that MenuWindowProc calls in menuhook.cpp. Item routines read the
 * CKivMenuItemData passed in itemData, and the menu's picture size and open pop-up count. Bar
 * items also leave their rectangle in the menu, which the XP frame later uses to join a pop-up to
 * its item. CreateMenuThemes must run before a current theme exists, and DeleteMenuThemes ends the
 * life of all registered ones.
 */
#include "ui/toolkit/menutheme.h"

#include <algorithm>
#include <vector>

#include "platform/base/hresult.h"
#include "platform/ui/nonclient.h"
#include "ui/toolkit/drawframe.h"
#include "ui/toolkit/fontcache.h"
#include "ui/toolkit/menu.h"
#include "ui/toolkit/menuhook.h"

namespace kivmenu {

// Multiplies in 64 bits and rounds halves away from zero by adding half the divisor with the sign
// of the product: 5*1/2 gives 3 and -5*1/2 gives -3. A zero divisor yields -1.
int MulDiv(int a, int b, int c)
{
    if (c == 0)
        return -1;
    const long long p = static_cast<long long>(a) * b;
    const long long half = (c < 0 ? -c : c) / 2;
    return static_cast<int>((p >= 0) == (c > 0) ? (p + (c > 0 ? half : -half)) / c : (p - (c > 0 ? half : -half)) / c);
}

namespace {
BYTE Clamp8(int v)
{
    return static_cast<BYTE>(std::clamp(v, 0, 255));
}
} // namespace

// Takes 70 percent of each channel, with 55 added to blue first, so the result leans to blue:
// white becomes 179, 179, 217.
COLORREF Darken(COLORREF c)
{
    return RGB(Clamp8(MulDiv(GetRValue(c), 7, 10)), Clamp8(MulDiv(GetGValue(c), 7, 10)),
               Clamp8(MulDiv(GetBValue(c) + 55, 7, 10)));
}

COLORREF Blend86(COLORREF a, COLORREF b)
{
    // The two shares are rounded separately and then added; for 255 and 255 that is 219 + 36,
    // which is 255 again.
    auto mix = [](int x, int y) { return Clamp8(MulDiv(x, 86, 100) + MulDiv(y, 14, 100)); };
    return RGB(mix(GetRValue(a), GetRValue(b)), mix(GetGValue(a), GetGValue(b)), mix(GetBValue(a), GetBValue(b)));
}

// Here n is a fraction of 255, so 255 keeps the colour and 0 gives black; a channel of 200 with n
// = 252 becomes 198.
COLORREF Scale(COLORREF c, int n)
{
    return RGB(Clamp8(MulDiv(GetRValue(c), n, 255)), Clamp8(MulDiv(GetGValue(c), n, 255)),
               Clamp8(MulDiv(GetBValue(c), n, 255)));
}

wchar_t SystemCommandGlyph(UINT_PTR command)
{
    // The low four bits of a system command are reserved for the system's own use, so 0xF063 must
    // still match SC_CLOSE, 0xF060.
    switch (command & 0xFFF0) {
    case SC_CLOSE:
        return 0x72;
    case SC_MINIMIZE:
        return 0x30;
    case SC_MAXIMIZE:
        return 0x31;
    case SC_RESTORE:
        return 0x32;
    default:
        return 0;
    }
}

// The negative height asks for characters of 11 pixels, not a cell of 11. The font belongs to the
// cache: callers select it and put the old one back, but do not delete it.
HFONT MenuFont(LONG weight)
{
    LOGFONTW lf{};
    FillArialFont(lf, -11, weight);
    return GetCachedFont(lf);
}

// The symbol font's glyphs are drawn in our own lines: the platform has no such font.
void DrawMarlettGlyph(CDC* dc, const RECT& rect, wchar_t glyph, bool bold)
{
    CRect cell(rect);
    cell.DeflateRect(2, 2);
    if (cell.IsRectEmpty())
        return;
    // The glyph takes the context's text colour, so callers set that first.
    const COLORREF colour = dc->GetTextColor();
    const int w = cell.Width();
    const int h = cell.Height();
    // A 24 by 23 picture column shrinks to a 20 by 19 cell, giving a square of 19 * 3 / 4 = 14
    // pixels that starts 3 pixels in and 2 down within the cell.
    const int s = std::max(2, std::min(w, h) * 3 / 4); // the glyph's square, centred
    const int x0 = cell.left + (w - s) / 2;
    const int y0 = cell.top + (h - s) / 2;
    const int thick = bold ? 2 : 1;
    CPen pen(PS_SOLID, 1, colour);
    CPen* old = dc->SelectObject(&pen);
    // LineTo leaves out the end pixel, so end points are given one step beyond the glyph. Bold
    // repeats the line one pixel lower.
    auto line = [&](int ax, int ay, int bx, int by) {
        for (int t = 0; t < thick; ++t) {
            dc->MoveTo(ax, ay + t);
            dc->LineTo(bx, by + t);
        }
    };
    switch (glyph) {
    case 0x62: { // check mark
        const int midX = x0 + s / 3;
        const int bottom = y0 + s - 1;
        // Two strokes below each other, or three when bold: down to the low point a third of the
        // way across, then up to the top right.
        for (int t = 0; t < 2 + thick - 1; ++t) {
            dc->MoveTo(x0, bottom - s / 3 + t - 1);
            dc->LineTo(midX, bottom + t - 1);
            dc->LineTo(x0 + s, y0 + t - 1);
        }
        break;
    }
    case 0x69: // bullet
    case 0x68: // larger bullet
    case 0x6E: { // disc, the whole glyph square
        // With a square of 14 the diameters are 7, 10 and 14; the minimum sizes keep tiny glyphs
        // visible.
        const int d = glyph == 0x69 ? std::max(2, s / 2) : glyph == 0x68 ? std::max(3, s * 3 / 4) : std::max(4, s);
        const int bx = x0 + (s - d) / 2;
        const int by = y0 + (s - d) / 2;
        CBrush brush(colour);
        CBrush* oldBrush = dc->SelectObject(&brush);
        dc->Ellipse(bx, by, bx + d, by + d);
        dc->SelectObject(oldBrush);
        break;
    }
    case 0x72: // close
        line(x0, y0, x0 + s, y0 + s);
        line(x0 + s - 1, y0, x0 - 1, y0 + s);
        break;
    case 0x30: // minimise
        dc->FillSolidRect(x0, y0 + s - 2, s, 2, colour);
        break;
    case 0x31: { // maximise
        CBrush frame(colour);
        RECT box{x0, y0, x0 + s, y0 + s};
        dc->FrameRect(&box, &frame);
        // Doubles the top edge of the frame to suggest a title bar.
        dc->FillSolidRect(x0, y0 + 1, s, 1, colour);
        break;
    }
    case 0x32: { // restore
        CBrush frame(colour);
        // For a square of 14 each window is 9 pixels wide, so the two overlap in the middle. Only
        // outlines are drawn, and the rear one shows through the front one.
        const int d = s * 2 / 3;
        RECT back{x0 + s - d, y0, x0 + s, y0 + d};
        RECT front{x0, y0 + s - d, x0 + d, y0 + s};
        dc->FrameRect(&back, &frame);
        dc->FrameRect(&front, &frame);
        break;
    }
    default:
        break;
    }
    // The pen must leave the context before it is destroyed on return; unknown glyph codes also
    // come through here, having drawn nothing.
    dc->SelectObject(old);
}

} // namespace kivmenu

using namespace kivmenu;

// ---------------------------------------------------------------------------------------------
// Measuring and painting in the XP look.

namespace {

const CKivMenuItemData* DataOf(ULONG_PTR data)
{
    return reinterpret_cast<const CKivMenuItemData*>(data);
}

bool IsSystemCommand(UINT_PTR id)
{
    const UINT_PTR c = id & 0xFFF0;
    return (c >= 0xF000 && c <= 0xF140) || c == 0xF150;
}

// The width of the text plus, in a pop-up, room for two pictures and 2 pixels, and 15 more when
// there is an accelerator. With 16-pixel pictures, a text of 60 pixels containing a tab gives 60 +
// 34 + 15 = 109.
int MeasureWidth(const CKivMenu* menu, const CKivMenuItemData* data, BOOL menuBarItem)
{
    HDC screen = ::GetDC(nullptr);
    HGDIOBJ old = ::SelectObject(screen, MenuFont((data->m_nFlags & MF_MENUBARBREAK) ? FW_BOLD : FW_NORMAL));
    const CSize extent = CDC::FromHandle(screen)->GetTextExtent(data->m_strText);
    ::SelectObject(screen, old);
    ::ReleaseDC(nullptr, screen);
    int width = extent.cx;
    if (!menuBarItem)
        width += 2 * menu->m_nPictureWidth + 2;
    if (data->m_strText.contains(QLatin1Char('\t')))
        width += 15;
    return width;
}

// The looks measure alike but for the room around the picture.
void MeasureMenuItem(CKivMenu* menu, LPMEASUREITEMSTRUCT mis, BOOL menuBarItem, int pictureRoom)
{
    const CKivMenuItemData* data = DataOf(mis->itemData);
    if (!data)
        return;
    if (data->m_nFlags & MF_SEPARATOR) {
        // Only the height is set for a separator; the width stays as it came in.
        mis->itemHeight = 3;
        return;
    }
    int width = MeasureWidth(menu, data, menuBarItem);
    // With the default picture height of 15, the XP look's room of 8 gives 23, while the classic
    // look's 4 gives 19, which is also the minimum.
    int height = std::max(19, menu->m_nPictureHeight + pictureRoom);
    // A system command is made at least as wide as the next item after it with a non-zero id, and
    // is held to a height of 19 whatever the picture size. An item not found in the menu keeps its
    // own width.
    if (IsSystemCommand(data->m_nID)) {
        const auto& items = menu->Items();
        auto self = std::find(items.begin(), items.end(), data);
        if (self != items.end())
            for (auto it = self + 1; it != items.end(); ++it)
                if ((*it)->m_nID != 0) {
                    width = std::max(width, MeasureWidth(menu, *it, menuBarItem));
                    break;
                }
        height = 19;
    }
    mis->itemWidth = static_cast<UINT>(width);
    mis->itemHeight = static_cast<UINT>(height);
}

// The label before the first tab, the accelerator after the last: centred in the box on a menu
// bar, else left and right in it.
void DrawItemText(CDC* dc, const CKivMenuItemData* data, const RECT& box, bool menuBarItem, bool bold, COLORREF colour)
{
    if (data->m_strText.isEmpty())
        return;
    // Searching from both ends means that a text with two tabs loses its middle part: "A", "B" and
    // "C" separated by tabs show as A and C. Without a tab the whole text is the label.
    const qsizetype firstTab = data->m_strText.indexOf(QLatin1Char('\t'));
    const qsizetype lastTab = data->m_strText.lastIndexOf(QLatin1Char('\t'));
    const QString label = firstTab < 0 ? data->m_strText : data->m_strText.left(firstTab);
    const QString accel = lastTab < 0 ? QString() : data->m_strText.mid(lastTab + 1);
    HGDIOBJ oldFont = ::SelectObject(dc->m_hDC, MenuFont(bold ? FW_MEDIUM : FW_NORMAL));
    dc->SetBkMode(TRANSPARENT);
    dc->SetTextColor(colour);
    RECT r = box;
    if (menuBarItem) {
        dc->DrawText(label, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    } else {
        dc->DrawText(label, &r, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
        if (!accel.isEmpty())
            dc->DrawText(accel, &r, DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
    }
    ::SelectObject(dc->m_hDC, oldFont);
}

} // namespace

void MeasureMenuItemXP(CKivMenu* menu, LPMEASUREITEMSTRUCT mis, BOOL menuBarItem)
{
    MeasureMenuItem(menu, mis, menuBarItem, 8);
}

void MeasureMenuItemClassic(CKivMenu* menu, LPMEASUREITEMSTRUCT mis, BOOL menuBarItem)
{
    MeasureMenuItem(menu, mis, menuBarItem, 4);
}

void DrawMenuItemXP(CKivMenu* menu, LPDRAWITEMSTRUCT dis, BOOL menuBarItem)
{
    const CKivMenuItemData* data = DataOf(dis->itemData);
    if (!data)
        return;
    CDC* dc = CDC::FromHandle(dis->hDC);
    UINT state = dis->itemState;
    const bool inactive = (state & ODS_INACTIVE) != 0;

    // 1. Colours.
    COLORREF back = kItemBack;
    COLORREF selection = kHighlight;
    if (menuBarItem) {
        back = kMenuBar;
        // A bar item can be selected while no pop-up is open, for instance during keyboard
        // navigation. It is then shown as hot, not as opened.
        if ((state & ODS_SELECTED) && menu->m_nOpenPopups == 0)
            state = (state & ~ODS_SELECTED) | ODS_HOTLIGHT;
        selection = (state & ODS_HOTLIGHT) ? kHighlight : kPictureColumn;
    }
    const bool hot = (state & ODS_HOTLIGHT) != 0;

    // 2. Rectangles.
    const CRect r(dis->rcItem);
    CRect s = r;
    CRect t = r;
    CRect c;
    const bool column = !menuBarItem && menu->m_bPictureColumn;
    if (menuBarItem) {
        // Leaves two columns and two rows free at the right and bottom, where the opened item's
        // shadow stays visible.
        s.right -= 2;
        s.bottom -= 2;
    } else if (column) {
        c = CRect(r.left, r.top, r.left + menu->m_nPictureWidth + 8, r.bottom);
        dc->FillSolidRect(&c, kPictureColumn);
        // Background and selection start to the right of the picture column, so highlighting an
        // item does not cover it.
        s.left = t.left = c.right;
    }
    // 3.
    dc->FillSolidRect(&t, back);
    if (!menuBarItem) {
        // The inset comes after the fill, so the background reaches the edges while the text and
        // separator line stay 4 pixels away from them.
        t.left += 4;
        t.right -= 4;
    }
    // 4.
    const bool selected = (state & (ODS_SELECTED | ODS_HOTLIGHT | ODS_INACTIVE)) != 0;
    COLORREF outline = kOutline;
    // 5. The opened menu-bar item and its shadow.
    if (menuBarItem && selected && !inactive) {
        // Stored at painting time, because this is when the item's place is known; the pop-up's
        // frame uses it for the join.
        menu->RememberMenuBarItemRect(dis->hDC, r);
        if (!hot) {
            outline = kOpenedOutline;
            // Paints the shadow column by column from the right edge. Step 7 then fills over the
            // columns for k = 2 and 3, except in the bottom two rows, so mainly the outer two
            // remain.
            for (int k = 0; k < 4; ++k) {
                const int x = r.right - 1 - k;
                int n = 252 - 3 * k;
                for (int y = r.top; y < r.bottom; ++y) {
                    const int row = y - r.top;
                    COLORREF colour = kMenuBar;
                    // The first four rows stay plain, the next four darken stepwise, and the rest
                    // keep the value the steps lead to. For k = 0 that is 252, 249, 246, 243, then
                    // 240; for k = 1 it is 249, 243, 237, 231, then 225.
                    if (row >= 4 && row < 8) {
                        colour = Scale(kMenuBar, n);
                        n -= 3 + 3 * k;
                    } else if (row >= 8) {
                        colour = Scale(kMenuBar, 240 - 15 * k);
                    }
                    dc->SetPixel(x, y, colour);
                }
            }
        }
    }
    // 6. Separator.
    if (data->m_nFlags & MF_SEPARATOR) {
        // A separator 3 pixels high at top 100 gets its line at 101, the middle row. Returning
        // here keeps separators free of selection, text and glyphs.
        dc->FillSolidRect(t.left, (t.top + t.bottom) / 2, t.Width(), 1, kText);
        return;
    }
    // 7. Selection.
    if (selected && !inactive) {
        dc->FillSolidRect(&s, selection);
        CBrush frame(outline);
        dc->FrameRect(&s, &frame);
    }
    // 8. Text.
    const bool grayed = (state & ODS_GRAYED) != 0;
    // In an inactive window the whole menu bar is greyed, even items that are enabled.
    const bool greyText = grayed || (menuBarItem && inactive);
    DrawItemText(dc, data, menuBarItem ? s : t, menuBarItem, (state & ODS_DEFAULT) != 0, greyText ? kGreyText : kText);
    // 9. The picture column: check marks and system-command glyphs.
    if (!column)
        return;
    const bool bold = (state & ODS_DEFAULT) != 0;
    dc->SetBkMode(TRANSPARENT);
    // A check mark takes precedence: a checked system command does not get its command glyph as
    // well.
    if (state & ODS_CHECKED) {
        CRect cell = c;
        cell.DeflateRect(1, 1);
        dc->FillSolidRect(&cell, Darken(selected ? kHighlight : back));
        CBrush frame(kOutline);
        dc->FrameRect(&cell, &frame);
        cell.DeflateRect(1, 1);
        dc->SetTextColor((grayed || inactive) ? kGreyText : kText);
        DrawMarlettGlyph(dc, cell, (data->m_nFlags & MF_USECHECKBITMAPS) ? 0x69 : 0x62, bold);
        return;
    }
    if (const wchar_t glyph = SystemCommandGlyph(data->m_nID)) {
        dc->SetTextColor((grayed || inactive) ? kGreyText : kText);
        DrawMarlettGlyph(dc, c, glyph, bold);
        // The glyph is drawn a second time in the same colour, one pixel up and left, which makes
        // it heavier on a selected item.
        if (selected) {
            CRect shifted = c;
            shifted.OffsetRect(-1, -1);
            DrawMarlettGlyph(dc, shifted, glyph, bold);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The classic look: light items with the system's 3D edges, and the flat menu bar.

void DrawMenuItemClassic(CKivMenu* menu, LPDRAWITEMSTRUCT dis, BOOL menuBarItem)
{
    const CKivMenuItemData* data = DataOf(dis->itemData);
    if (!data)
        return;
    CDC* dc = CDC::FromHandle(dis->hDC);
    const UINT state = dis->itemState;
    const bool grayed = (state & ODS_GRAYED) != 0;
    const bool bold = (state & ODS_DEFAULT) != 0;
    const COLORREF light = ::GetSysColor(COLOR_BTNHIGHLIGHT);
    const COLORREF shadow = ::GetSysColor(COLOR_BTNSHADOW);
    const CRect r(dis->rcItem);
    dc->FillSolidRect(&r, kClassicBack);
    // Grayed text is embossed: a light copy one pixel down and right under the shadow's.
    auto text = [&](const CRect& box) {
        if (grayed) {
            CRect below = box;
            below.OffsetRect(1, 1);
            DrawItemText(dc, data, below, menuBarItem, bold, light);
            DrawItemText(dc, data, box, menuBarItem, bold, shadow);
        } else {
            DrawItemText(dc, data, box, menuBarItem, bold, ::GetSysColor(COLOR_MENUTEXT));
        }
    };
    if (menuBarItem) {
        // Raised while hot, sunken while its pop-up is open.
        const bool open = (state & ODS_SELECTED) && menu->m_nOpenPopups > 0;
        // A selected item without an open pop-up counts as hot, as in the XP look, so it is raised
        // until the pop-up opens.
        const bool hot = !open && (state & (ODS_SELECTED | ODS_HOTLIGHT));
        if (state & (ODS_SELECTED | ODS_HOTLIGHT))
            menu->RememberMenuBarItemRect(dis->hDC, r);
        // Light above and shadow below looks raised; swapping the two looks sunken.
        if (open || hot)
            dc->Draw3dRect(&r, open ? shadow : light, open ? light : shadow);
        text(r);
        return;
    }
    const CRect c(r.left, r.top, r.left + menu->m_nPictureWidth + 8, r.bottom);
    CRect t(c.right, r.top, r.right, r.bottom);
    if (data->m_nFlags & MF_SEPARATOR) {
        // The etched line is two pixels thick, so the rectangle spans one pixel on either side of
        // the middle.
        CRect line(t.left, (t.top + t.bottom) / 2 - 1, t.right, (t.top + t.bottom) / 2 + 1);
        dc->DrawEdge(&line, EDGE_ETCHED, BF_TOP);
        return;
    }
    // The edge is drawn before the text box is narrowed, so it runs around the full area beside
    // the picture column.
    if (state & ODS_SELECTED)
        dc->Draw3dRect(&t, light, shadow);
    t.DeflateRect(4, 0);
    text(t);
    dc->SetBkMode(TRANSPARENT);
    if (state & ODS_CHECKED) {
        CRect cell = c;
        cell.DeflateRect(1, 1);
        dc->Draw3dRect(&cell, shadow, light);
        cell.DeflateRect(1, 1);
        dc->SetTextColor(grayed ? shadow : ::GetSysColor(COLOR_MENUTEXT));
        DrawMarlettGlyph(dc, cell, (data->m_nFlags & MF_USECHECKBITMAPS) ? 0x69 : 0x62, bold);
        return;
    }
    if (const wchar_t glyph = SystemCommandGlyph(data->m_nID)) {
        dc->SetTextColor(grayed ? kOutline : RGB(0, 0, 0));
        DrawMarlettGlyph(dc, c, glyph, bold);
    }
}

void DrawMenuItemFlat(CKivMenu* menu, LPDRAWITEMSTRUCT dis, BOOL menuBarItem)
{
    // The flat look differs only on the menu bar; in pop-ups it is the classic look.
    if (!menuBarItem) {
        DrawMenuItemClassic(menu, dis, menuBarItem);
        return;
    }
    const CKivMenuItemData* data = DataOf(dis->itemData);
    if (!data)
        return;
    CDC* dc = CDC::FromHandle(dis->hDC);
    const bool lit = (dis->itemState & (ODS_SELECTED | ODS_HOTLIGHT)) != 0;
    const CRect r(dis->rcItem);
    if (lit)
        menu->RememberMenuBarItemRect(dis->hDC, r);
    dc->FillSolidRect(&r, lit ? kClassicBack : kMenuBar);
    DrawItemText(dc, data, r, true, (dis->itemState & ODS_DEFAULT) != 0, lit ? RGB(0, 0, 0) : kOutline);
}

// ---------------------------------------------------------------------------------------------
// Themes.

CKivMenuTheme::CKivMenuTheme(int id, MenuMeasureRoutine measure, MenuDrawRoutine draw)
    : m_nId(id), m_measure(measure), m_draw(draw)
{
}

CKivMenuTheme::~CKivMenuTheme() = default;

BOOL CKivMenuTheme::PrepareWindow(HWND hwnd)
{
    CKivMenuHook* hook = GetMenuHook();
    // Needs the record that SubclassMenuWindow files beforehand. The new styles are derived from
    // the recorded ones, not from the window's present ones, so repeating the call gives the same
    // result.
    CKivMenuHook::CMenuHookData* record = hook ? hook->Record(hwnd) : nullptr;
    if (!record)
        return FALSE;
    record->flags |= CKivMenuHook::kStylesChanged;
    ::SetWindowLongPtr(hwnd, GWL_STYLE, record->style & ~static_cast<LONG>(WS_BORDER));
    ::SetWindowLongPtr(hwnd, GWL_EXSTYLE, record->exStyle & ~static_cast<LONG>(WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE));
    return TRUE;
}

BOOL CKivMenuTheme::RestoreWindow(HWND hwnd)
{
    CKivMenuHook* hook = GetMenuHook();
    CKivMenuHook::CMenuHookData* record = hook ? hook->Record(hwnd) : nullptr;
    if (!record)
        return FALSE;
    // A menu that is not a CKivMenu object fails the cast and is skipped, while the styles below
    // are still restored.
    if (auto* menu = dynamic_cast<CKivMenu*>(CMenu::FromHandlePermanent(record->menu)))
        menu->UnpreparePopup(::GetParent(hwnd));
    if (record->flags & CKivMenuHook::kStylesChanged) {
        LONG style = record->style;
        // Writing back the recorded style alone could clear the visible bit of a window that was
        // on show when subclassed.
        if (record->flags & CKivMenuHook::kVisible)
            style |= static_cast<LONG>(WS_VISIBLE);
        ::SetLastError(0);
        // Zero is also the return value when the previous style was zero; only the last error,
        // cleared just before, tells a failure apart.
        if (!::SetWindowLongPtr(hwnd, GWL_STYLE, style) && ::GetLastError())
            ShowLastErrorBox();
        ::SetLastError(0);
        if (!::SetWindowLongPtr(hwnd, GWL_EXSTYLE, record->exStyle) && ::GetLastError())
            ShowLastErrorBox();
    }
    return TRUE;
}

namespace {
void PaintBand(HDC dc, const RECT& rect)
{
    CKivDrawFrame frame(2);
    frame.Create(0, &rect, 0, FALSE, 0, FALSE);
    frame.Draw(CDC::FromHandle(dc));
}
} // namespace

BOOL CKivMenuTheme::PaintNonClient(HWND hwnd, HDC dc)
{
    RECT wr{};
    ::GetWindowRect(hwnd, &wr);
    // The window rectangle is in screen coordinates; only its size is used, because the device
    // context starts at the window's top left corner.
    const CRect r(0, 0, wr.right - wr.left, wr.bottom - wr.top);
    CDC::FromHandle(dc)->FillSolidRect(&r, kClassicBack);
    PaintBand(dc, r);
    return TRUE;
}

BOOL CKivMenuTheme::EraseBackground(HWND hwnd, HDC dc)
{
    RECT r{};
    ::GetClientRect(hwnd, &r);
    // Leaves the last client column unpainted; the WM_PRINT handling in MenuWindowProc copies one
    // column less to match.
    r.right -= 1;
    CDC::FromHandle(dc)->FillSolidRect(&r, kMenuBar);
    return TRUE;
}

BOOL CKivMenuTheme::AdjustNonClientRect(HWND, RECT* rect)
{
    rect->left += m_nBorderLeft;
    rect->top += m_nBorderTop;
    rect->right -= m_nBorderRight;
    rect->bottom -= m_nBorderBottom;
    // FALSE lets the saved procedure go on calculating from the narrowed rectangle; TRUE would end
    // the message there.
    return FALSE;
}

BOOL CKivMenuTheme::AdjustWindowPos(HWND, WINDOWPOS* pos)
{
    // Changes the proposal in place before the window moves: 150 by 200 at y 40 becomes 148 by 198
    // at y 39.
    pos->y -= 1;
    pos->cx -= 2;
    pos->cy -= 2;
    return TRUE;
}

CKivMenuThemeXP::CKivMenuThemeXP() : CKivMenuTheme(2, MeasureMenuItemXP, DrawMenuItemXP)
{
}

BOOL CKivMenuThemeXP::PaintNonClient(HWND hwnd, HDC dc)
{
    RECT wr{};
    ::GetWindowRect(hwnd, &wr);
    const CRect r(0, 0, wr.right - wr.left, wr.bottom - wr.top);
    CDC::FromHandle(dc)->FillSolidRect(&r, kItemBack);
    CRect band = r;
    // Stretching the band by a row at both ends puts the frame's outermost rows outside the
    // window.
    band.top -= 1;
    band.bottom += 1;
    PaintBand(dc, band);
    // The join toward the menu-bar item the pop-up drops from.
    CKivMenuHook* hook = GetMenuHook();
    CKivMenuHook::CMenuHookData* record = hook ? hook->Record(hwnd) : nullptr;
    auto* menu = record ? dynamic_cast<CKivMenu*>(CMenu::FromHandlePermanent(record->menu)) : nullptr;
    auto* parent = menu && menu->m_hParentMenu
                       ? dynamic_cast<CKivMenu*>(CMenu::FromHandlePermanent(menu->m_hParentMenu))
                       : nullptr;
    if (parent) {
        // A parent implies a menu and a record, so the record is not null here. The pop-up's
        // rectangle is rebuilt at its recorded position and intersected with the remembered bar
        // item.
        CRect placed(record->x, record->y, record->x + r.Width(), record->y + r.Height());
        CRect join;
        if (join.IntersectRect(placed, parent->m_rcMenuBarItem)) {
            // Moves the overlap back to the window's own origin: with the pop-up at 100,50, an
            // overlap starting at 100,50 is painted from 0,0.
            join.OffsetRect(-record->x, -record->y);
            CDC::FromHandle(dc)->FillSolidRect(&join, kMenuBar);
        }
    }
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// The registry.

namespace {
std::vector<CKivMenuTheme*>* g_themes = nullptr;
CKivMenuTheme* g_current = nullptr;
} // namespace

// On TRUE the registry owns the theme and DeleteMenuThemes deletes it; on FALSE nothing is taken
// over. Duplicates are recognised by pointer, not by id.
BOOL RegisterMenuTheme(CKivMenuTheme* theme)
{
    if (!theme)
        return FALSE;
    if (!g_themes)
        g_themes = new std::vector<CKivMenuTheme*>;
    if (std::find(g_themes->begin(), g_themes->end(), theme) != g_themes->end())
        return FALSE;
    g_themes->push_back(theme);
    return TRUE;
}

CKivMenuTheme* FindMenuTheme(int id)
{
    if (!g_themes)
        return nullptr;
    // If two themes share an id, the one registered first is found.
    for (CKivMenuTheme* t : *g_themes)
        if (t->m_nId == id)
            return t;
    return nullptr;
}

// Null before CreateMenuThemes and after DeleteMenuThemes, so callers test it before use.
CKivMenuTheme* CurrentMenuTheme()
{
    return g_current;
}

void SetCurrentMenuTheme(CKivMenuTheme* theme)
{
    // Takes no ownership, so the theme has to outlive its time as the current one.
    g_current = theme;
}

void CreateMenuThemes()
{
    // InstallMenuHook calls this each time, even when the thread is already hooked; finding theme
    // 2 shows that the set exists and leaves the current choice alone.
    if (FindMenuTheme(2))
        return;
    RegisterMenuTheme(new CKivMenuTheme(0, MeasureMenuItemClassic, DrawMenuItemClassic));
    RegisterMenuTheme(new CKivMenuTheme(4, MeasureMenuItemClassic, DrawMenuItemFlat));
    auto* xp = new CKivMenuThemeXP;
    RegisterMenuTheme(xp);
    SetCurrentMenuTheme(xp);
}

void DeleteMenuThemes()
{
    if (!g_themes)
        return;
    while (!g_themes->empty()) {
        delete g_themes->back();
        g_themes->pop_back();
    }
    delete g_themes;
    g_themes = nullptr;
    // Cleared along with the list, as the current theme was one of those deleted; a later
    // CreateMenuThemes can then build a fresh set.
    g_current = nullptr;
}
