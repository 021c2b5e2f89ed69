/*
 * Draws and runs a window's frame in place of the system's: border, caption, icon, title, suffix
 * and buttons. Messages reach a hooked window through HookWndProc, which hands them to the newest
 * hook; a hook answers them or passes them along the chain to the window's old procedure. Hit
 * tests set the hot button and mouse presses the pressed one, and both are read when the frame is
 * painted into an off-screen picture given to the window layer. The client margins come from the
 * hook's own answer to WM_NCCALCSIZE, so a change of frame style must go through RefreshFrame
 * before the painted frame and the margins agree again.
 */
#include "ui/toolkit/frameskin.h"

#include <QPainter>
#include <QWidget>

#include <unordered_map>

#include "common/appfolders.h"
#include "platform/ui/nonclient.h"
#include "platform/ui/resource.h"
#include "platform/win32/window.h"
#include "ui/toolkit/bitmaputil.h"
#include "ui/toolkit/drawing.h"

namespace {

// The first hook of each hooked window.
std::unordered_map<HWND, CSubclassWnd*>& HookMap()
{
    static std::unordered_map<HWND, CSubclassWnd*> map;
    return map;
}

// The message each hook chain is handling, for Default.
struct Current {
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};
thread_local Current t_current;

// A rectangle with left and right both -1 stands for a part that is not there. LayoutButtons and
// OnNcPaint reset their rectangles to this, and hit tests and painting skip them.
bool Shown(const RECT& r)
{
    return r.left != -1 || r.right != -1;
}

// The system's window logo, the icon of windows that have none.
constexpr UINT kWindowLogo = 32517; // IDI_WINLOGO

// Right and bottom are exclusive, so of two buttons sharing an edge only one claims the pixel on
// it.
bool Contains(const RECT& r, int x, int y)
{
    return Shown(r) && x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

bool HasSmallIcon(HWND h)
{
    return ::SendMessage(h, WM_GETICON, ICON_SMALL, 0) != 0;
}

} // namespace

namespace kivframe {
// Read once and kept, so that layout, painting and hit tests work with one value for the life of
// the process; a later change of the system metric is not picked up.
int BorderWidth()
{
    static const int width = GetSystemMetrics(SM_CXFRAME);
    return width;
}
int CaptionHeight()
{
    static const int height = GetSystemMetrics(SM_CYSMCAPTION);
    return height;
}
} // namespace kivframe

CSubclassWnd::~CSubclassWnd()
{
    if (m_pWndHooked)
        HookWindow(nullptr);
}

// With a window, puts this hook at the head of the window's chain; with null, takes it out again.
// Only the first hook swaps the window's procedure, and later ones copy the saved original from
// the old head, so whichever hook ends up last can still call it. FALSE when this hook already has
// a window, the window has no handle, or there is nothing to unhook.
BOOL CSubclassWnd::HookWindow(CWnd* wnd)
{
    auto& map = HookMap();
    if (wnd) {
        if (m_pWndHooked || !wnd->m_hWnd)
            return FALSE;
        const HWND h = wnd->m_hWnd;
        if (auto it = map.find(h); it != map.end()) {
            m_pNext = it->second;
            m_pOldWndProc = it->second->m_pOldWndProc;
        } else {
            m_pNext = nullptr;
            m_pOldWndProc =
                reinterpret_cast<WNDPROC>(SetWindowLongPtr(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&HookWndProc)));
        }
        map[h] = this;
        m_pWndHooked = wnd;
        return TRUE;
    }
    if (!m_pWndHooked)
        return FALSE;
    const HWND h = m_pWndHooked->m_hWnd;
    auto it = map.find(h);
    if (it != map.end()) {
        // Leaving the chain has three cases: a head with a successor hands over its place, the
        // only hook gives the window its old procedure back if the window still exists, and a hook
        // further down is bypassed by its predecessor.
        if (it->second == this) {
            if (m_pNext)
                it->second = m_pNext;
            else {
                map.erase(it);
                if (::IsWindow(h))
                    SetWindowLongPtr(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pOldWndProc));
            }
        } else {
            for (CSubclassWnd* p = it->second; p; p = p->m_pNext)
                if (p->m_pNext == this) {
                    p->m_pNext = m_pNext;
                    break;
                }
        }
    }
    m_pWndHooked = nullptr;
    m_pNext = nullptr;
    return TRUE;
}

// The base version forwards only: to the next older hook, or from the end of the chain to the
// window's original procedure.
LRESULT CSubclassWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (m_pNext)
        return m_pNext->WindowProc(message, wParam, lParam);
    return CallWindowProc(m_pOldWndProc, m_pWndHooked ? m_pWndHooked->m_hWnd : nullptr, message, wParam, lParam);
}

// Passes on the message being handled with its original arguments. The qualified call goes
// straight to the base version; an unqualified one would land in the derived handler again and
// recurse.
LRESULT CSubclassWnd::Default()
{
    return CSubclassWnd::WindowProc(t_current.message, t_current.wParam, t_current.lParam);
}

LRESULT CSubclassWnd::HookWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Handling one message often sends another to the same or another hooked window. The outer
    // message is put back on every way out, so a Default call made after the nested one still
    // forwards the right message.
    const Current saved = t_current;
    t_current = Current{message, wParam, lParam};
    struct Restore {
        Current saved;
        ~Restore() { t_current = saved; }
    } restore{saved};
    auto& map = HookMap();
    const auto it = map.find(hwnd);
    if (it == map.end())
        return 0;
    CSubclassWnd* first = it->second;
    if (message == WM_NCDESTROY) {
        // Every hook lets go before the window's own procedure sees its end.
        CSubclassWnd* last = first;
        while (last->m_pNext)
            last = last->m_pNext;
        // Fetched before the links are cut, since the chain cannot be walked afterwards. The
        // hooks' WindowProc does not get WM_NCDESTROY; with m_pWndHooked cleared, their
        // destructors have nothing left to unhook.
        const WNDPROC previous = last->m_pOldWndProc;
        for (CSubclassWnd* p = first; p;) {
            CSubclassWnd* next = p->m_pNext;
            p->m_pWndHooked = nullptr;
            p->m_pNext = nullptr;
            p = next;
        }
        map.erase(hwnd);
        SetWindowLongPtr(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
        return CallWindowProc(previous, hwnd, message, wParam, lParam);
    }
    return first->WindowProc(message, wParam, lParam);
}

// ---------------------------------------------------------------------------------------------

CKivStyleWindowHook::CKivStyleWindowHook() = default;

CKivStyleWindowHook::~CKivStyleWindowHook()
{
    if (m_hCaptionBitmap)
        ::DeleteObject(m_hCaptionBitmap);
}

bool CKivStyleWindowHook::IsFrameWindow() const
{
    return dynamic_cast<CFrameWnd*>(m_pWndHooked) != nullptr;
}

// Notes the caption bits that the hook will draw from, then hooks. A top-level Qt widget is also
// made frameless, so that the window system does not put a second frame around the drawn one;
// child widgets keep their flags.
void CKivStyleWindowHook::Attach(CWnd* wnd)
{
    m_dwCaptionStyle = wnd->GetStyle() & WS_CAPTION;
    HookWindow(wnd);
    if (QWidget* w = vt::ui::WidgetOf(wnd->m_hWnd); w && w->isWindow())
        w->setWindowFlag(Qt::FramelessWindowHint, true);
}

// Finds the margins by sending a 1000 x 1000 trial rectangle through WM_NCCALCSIZE. With a border
// of 4 and a caption of 20 it comes back as 4, 24, 996, 996, which gives margins of 4 left, 24
// top, 4 right and 4 bottom.
void CKivStyleWindowHook::RefreshFrame()
{
    if (!m_pWndHooked)
        return;
    const HWND h = m_pWndHooked->m_hWnd;
    RECT r{0, 0, 1000, 1000};
    ::SendMessage(h, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&r));
    vt::ui::SetNonClientMargins(h, RECT{r.left, r.top, 1000 - r.right, 1000 - r.bottom});
    Repaint();
}

// Splits the style in two: the WS_CAPTION bits live in m_dwCaptionStyle and are stripped from the
// real window style, and all other bits go to the window. A bit in both remove and add ends up
// set. A window that still has real caption bits loses them on the first call, even with both
// arguments 0, because its style then differs from the stripped one.
void CKivStyleWindowHook::ModifyFrameStyle(DWORD remove, DWORD add)
{
    if (!m_pWndHooked)
        return;
    const DWORD caption = (add | (m_dwCaptionStyle & ~remove)) & WS_CAPTION;
    const DWORD style = m_pWndHooked->GetStyle();
    const DWORD real = ((style & ~WS_CAPTION) & ~remove) | (add & ~WS_CAPTION);
    if (caption == m_dwCaptionStyle && real == style)
        return;
    m_dwCaptionStyle = caption;
    SetWindowLongPtr(m_pWndHooked->m_hWnd, GWL_STYLE, static_cast<LONG_PTR>(real));
    RefreshFrame();
}

// The old bitmap goes before the new one is loaded, so after a failed load the handle is null and
// the caption is painted without a picture.
BOOL CKivStyleWindowHook::LoadCaptionBitmap()
{
    if (m_hCaptionBitmap)
        ::DeleteObject(m_hCaptionBitmap);
    m_hCaptionBitmap = ::LoadBitmapW(AfxGetResourceHandle(), MAKEINTRESOURCEW(3900));
    Repaint();
    return m_hCaptionBitmap != nullptr;
}

CSize CKivStyleWindowHook::WindowSize() const
{
    CRect r;
    m_pWndHooked->GetWindowRect(&r);
    return r.Size();
}

// In window coordinates, between the side borders. Without a caption or system menu the height is
// 0, so no point falls into it. WS_CAPTION is two bits, one of them WS_BORDER, hence the
// comparison with the whole mask: a plain test would take a merely bordered window for a captioned
// one.
RECT CKivStyleWindowHook::CaptionRect() const
{
    const int b = kivframe::BorderWidth();
    const CSize size = WindowSize();
    const bool caption = (m_dwCaptionStyle & WS_CAPTION) == WS_CAPTION || (m_pWndHooked->GetStyle() & WS_SYSMENU);
    return RECT{b, b, size.cx - b, b + (caption ? kivframe::CaptionHeight() : 0)};
}

// Places the buttons from right to left, each starting where the previous one ended; a missing
// button leaves no gap. In a window 400 wide with a border of 4, caption.right is 396, so close
// spans 338 to 380, maximise 313 to 338, minimise 288 to 313 and help 263 to 288. Painting and hit
// testing both call this first, so they agree on the places.
void CKivStyleWindowHook::LayoutButtons()
{
    m_rcClose = m_rcMaximize = m_rcMinimize = m_rcHelp = RECT{-1, -1, -1, -1};
    if (!m_pWndHooked || (m_dwCaptionStyle & WS_CAPTION) != WS_CAPTION)
        return;
    const RECT caption = CaptionRect();
    const DWORD style = m_pWndHooked->GetStyle();
    // Normally the buttons start at the window's very top edge, over the border; in a maximised
    // window they move down by the border's width.
    const int top = IsZoomed(m_pWndHooked->m_hWnd) ? kivframe::BorderWidth() : 0;
    int right = caption.right - 16;
    if ((style & WS_SYSMENU) && m_bCloseShown) {
        m_rcClose = RECT{caption.right - 58, top, caption.right - 16, top + 16};
        right = m_rcClose.left;
    }
    if (style & WS_MAXIMIZEBOX) {
        m_rcMaximize = RECT{right - 25, top, right, top + 16};
        right = m_rcMaximize.left;
    }
    if (style & WS_MINIMIZEBOX) {
        m_rcMinimize = RECT{right - 25, top, right, top + 16};
        right = m_rcMinimize.left;
    }
    if (m_pWndHooked->GetExStyle() & WS_EX_CONTEXTHELP)
        m_rcHelp = RECT{right - 25, top, right, top + 16};
}

namespace {

// The caption glyphs, drawn in our own lines: close, minimise, maximise, restore, help.
void DrawGlyph(CDC* dc, const RECT& r, LRESULT which, bool zoomed, bool iconic, int shift, COLORREF colour)
{
    CPen pen(PS_SOLID, 1, colour);
    CPen* old = dc->SelectObject(&pen);
    const int cx = (r.left + r.right) / 2 + shift;
    const int cy = (r.top + r.bottom) / 2 + shift;
    auto line = [&](int x0, int y0, int x1, int y1) {
        dc->MoveTo(x0, y0);
        dc->LineTo(x1, y1);
    };
    if (which == HTCLOSE) {
        // GDI lines leave out their end point, so both diagonals cover cx - 4 to cx + 3 although
        // their coordinates look lopsided. The second pass, one pixel to the right, makes the
        // strokes two pixels wide.
        for (int d = 0; d < 2; ++d) {
            line(cx - 4 + d, cy - 4, cx + 4 + d, cy + 4);
            line(cx + 3 + d, cy - 4, cx - 5 + d, cy + 4);
        }
    } else if (which == HTMINBUTTON && !iconic) {
        line(cx - 4, cy + 3, cx + 4, cy + 3);
        line(cx - 4, cy + 2, cx + 4, cy + 2);
    } else if ((which == HTMAXBUTTON && zoomed) || (which == HTMINBUTTON && iconic)) {
        CBrush frame(colour);
        RECT back{cx - 2, cy - 5, cx + 5, cy + 1};
        RECT front{cx - 5, cy - 2, cx + 2, cy + 4};
        dc->FrameRect(&back, &frame);
        // The front box is filled before its outline is drawn, which hides the part of the back
        // box behind it.
        dc->FillSolidRect(front.left, front.top, front.right - front.left, front.bottom - front.top, kivframe::kFace);
        dc->FrameRect(&front, &frame);
    } else if (which == HTMAXBUTTON) {
        CBrush frame(colour);
        RECT box{cx - 5, cy - 4, cx + 5, cy + 4};
        dc->FrameRect(&box, &frame);
        line(cx - 5, cy - 3, cx + 5, cy - 3);
    } else if (which == HTHELP) {
        dc->SetBkMode(TRANSPARENT);
        dc->SetTextColor(colour);
        RECT t{r.left + shift, r.top + shift, r.right + shift, r.bottom + shift};
        dc->DrawText(QStringLiteral("?"), &t, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
    // The old pen has to be back in the context before the local pen is destroyed at the end of
    // the function.
    dc->SelectObject(old);
}

} // namespace

void CKivStyleWindowHook::DrawCaptionButtons(CDC* dc)
{
    LayoutButtons();
    const HWND h = m_pWndHooked->m_hWnd;
    const COLORREF glyph = m_pWndHooked->IsWindowEnabled() ? kivframe::kText : kivframe::kTextDisabled;
    struct Button {
        LRESULT hit;
        RECT rect;
    };
    const Button buttons[] = {
        {HTCLOSE, m_rcClose}, {HTMAXBUTTON, m_rcMaximize}, {HTMINBUTTON, m_rcMinimize}, {HTHELP, m_rcHelp}};
    for (const Button& b : buttons) {
        if (!Shown(b.rect))
            continue;
        // The pressed look needs the cursor to be on the button that was pressed: dragging off it
        // changes m_hot and lifts the look, while m_pressed remembers the button in case the
        // cursor returns.
        const bool pressed = m_pressed == b.hit && m_hot == b.hit;
        const bool hot = !pressed && m_hot == b.hit;
        COLORREF face = kivframe::kFace;
        if (b.hit == HTCLOSE && (pressed || hot))
            face = pressed ? kivframe::kClosePressed : kivframe::kCloseHot;
        else if (pressed || hot)
            face = pressed ? kivframe::kButtonPressed : kivframe::kButtonHot;
        dc->FillSolidRect(&b.rect, face);
        dc->Draw3dRect(&b.rect, kivframe::kButtonEdge, kivframe::kButtonEdge);
        DrawGlyph(dc, b.rect, b.hit, IsZoomed(h), IsIconic(h), pressed ? 2 : 1, glyph);
    }
}

void CKivStyleWindowHook::DrawCaptionText(RECT* textRect, CDC* dc)
{
    RECT r = *textRect;
    // Keeps room for the suffix and a gap of 2: in a rectangle from 10 to 200 with a suffix 60
    // wide, the caption ends at 138. The lower bound at r.left keeps the width from turning
    // negative.
    if (!m_strSuffix.isEmpty())
        r.right = std::max(r.left, r.right - (2 + dc->GetTextExtent(m_strSuffix).cx));
    dc->FillSolidRect(&r, kivframe::kFace);
    dc->SetBkMode(TRANSPARENT);
    dc->SetTextColor(m_pWndHooked->IsWindowEnabled() ? kivframe::kText : kivframe::kTextDisabled);
    dc->DrawText(m_strCaption, &r, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_WORD_ELLIPSIS | DT_NOPREFIX);
}

void CKivStyleWindowHook::DrawCaptionSuffix(RECT* textRect, CDC* dc)
{
    RECT r = *textRect;
    r.left = std::min(r.right, r.left + dc->GetTextExtent(m_strCaption).cx);
    if (m_hCaptionBitmap) {
        const SIZE s = GetBitmapSize(m_hCaptionBitmap);
        const int top = (r.top + r.bottom) / 2 - s.cy / 2;
        // The picture is cut at the right edge, but r.left moves on by its full width. When it did
        // not fit, r.left is then past r.right and the check below leaves the suffix out.
        const int width = std::min<int>(s.cx, r.right - r.left);
        if (width > 0) {
            const COLORREF key = RGB(0xFF, 0x00, 0xFF);
            DrawBitmapEx(*dc, r.left, top, width, s.cy, m_hCaptionBitmap, 0, 0, &key, nullptr, nullptr, nullptr);
        }
        r.left += s.cx;
    }
    if (m_strSuffix.isEmpty() || r.left >= r.right)
        return;
    dc->SetBkMode(TRANSPARENT);
    dc->SetTextColor(kivframe::kText);
    dc->DrawText(m_strSuffix, &r, DT_RIGHT | DT_VCENTER | DT_SINGLELINE | DT_WORD_ELLIPSIS | DT_NOPREFIX);
}

// The window's own small icon comes first; a dialog without one shows none. Other windows are
// given the logo through WM_SETICON, so the next paint finds it by WM_GETICON and does not load it
// again.
HICON CKivStyleWindowHook::CaptionIcon()
{
    const HWND h = m_pWndHooked->m_hWnd;
    if (auto icon = reinterpret_cast<HICON>(::SendMessage(h, WM_GETICON, ICON_SMALL, 0)))
        return icon;
    if (dynamic_cast<CDialog*>(m_pWndHooked))
        return nullptr;
    HICON small = LoadAppIcon(kWindowLogo, GetSystemMetrics(SM_CXSMICON));
    HICON big = LoadAppIcon(kWindowLogo, GetSystemMetrics(SM_CXICON));
    ::SendMessage(h, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
    ::SendMessage(h, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
    return small;
}

void CKivStyleWindowHook::DrawCaptionIcon(CDC* dc, HICON icon, const RECT& caption)
{
    const int w = GetSystemMetrics(SM_CXSMICON);
    const int ih = GetSystemMetrics(SM_CYSMICON);
    const QImage picture = vt::IconImage(icon);
    if (picture.isNull() || w <= 0 || ih <= 0)
        return;
    // The icon over the caption's colour, so that its transparent parts show the caption.
    QImage shown(w, ih, QImage::Format_RGB32);
    shown.fill(QColor(GetRValue(kivframe::kFace), GetGValue(kivframe::kFace), GetBValue(kivframe::kFace)));
    {
        // The painter lives in its own block so that it has finished with the image before the
        // pixels are read for the bitmap.
        QPainter painter(&shown);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(0, 0, w, ih), picture);
    }
    CBitmap bitmap;
    bitmap.CreateBitmap(w, ih, 1, 32, shown.constBits());
    CDC source;
    source.CreateCompatibleDC(dc);
    CBitmap* old = source.SelectObject(&bitmap);
    const int x = caption.left + 2;
    const int y = caption.top + (caption.bottom - caption.top - ih) / 2;
    dc->BitBlt(x, y, w, ih, &source, 0, 0, SRCCOPY);
    source.SelectObject(old);
    // Records where the icon was drawn, and OnNcPaint moves the title accordingly. After the early
    // return above it stays hidden and the title takes the room.
    m_rcIcon = RECT{x, y, x + w, y + ih};
}

void CKivStyleWindowHook::OnNcPaint()
{
    if (!m_pWndHooked || m_bPainting)
        return;
    // Guards against re-entry: CaptionIcon may send WM_SETICON in the middle of painting, whose
    // handler calls Repaint and so comes back here. Every way out has to clear the flag, or the
    // frame would never be painted again.
    m_bPainting = true;
    const HWND h = m_pWndHooked->m_hWnd;
    const CSize size = WindowSize();
    if (size.cx <= 0 || size.cy <= 0) {
        m_bPainting = false;
        return;
    }
    // The frame is drawn into a picture of the whole window, which the window layer shows
    // around the client area.
    CDC dc;
    dc.CreateCompatibleDC(nullptr);
    CBitmap picture;
    picture.CreateBitmap(size.cx, size.cy, 1, 32, nullptr);
    CBitmap* oldBitmap = dc.SelectObject(&picture);
    LOGFONTW lf{};
    // A positive height asks for the cell height, so a whole line of text matches the caption's
    // height.
    lf.lfHeight = kivframe::CaptionHeight();
    lf.lfWeight = FW_MEDIUM;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfQuality = CLEARTYPE_QUALITY;
    lf.lfPitchAndFamily = FF_SWISS;
    const std::u16string face = u"Arial";
    // Copies no terminator; the zero-initialised record already has one behind the name.
    std::copy(face.begin(), face.end(), lf.lfFaceName);
    CFont font;
    font.CreateFontIndirect(&lf);
    CFont* oldFont = dc.SelectObject(&font);

    const int b = kivframe::BorderWidth();
    CRect r(0, 0, size.cx, size.cy);
    const DWORD style = m_pWndHooked->GetStyle();
    // The same test as in WM_NCCALCSIZE: the border is painted exactly when room was made for it.
    if ((style | m_dwCaptionStyle) & WS_BORDER) {
        dc.FillSolidRect(&r, kivframe::kFace);
        dc.FillSolidRect(0, 0, size.cx, 1, kivframe::kOuterTop);
        dc.FillSolidRect(0, 0, 1, size.cy, kivframe::kOuterLeft);
        dc.FillSolidRect(0, size.cy - 1, size.cx, 1, kivframe::kOuterBottom);
        dc.FillSolidRect(size.cx - 1, 0, 1, size.cy, kivframe::kOuterRight);
        r.DeflateRect(b, b);
    }
    const RECT margins = vt::ui::GetNonClientMargins(h);
    const CRect client(margins.left, margins.top, size.cx - margins.right, size.cy - margins.bottom);
    // The ring between the border and the client area.
    dc.FillSolidRect(r.left, r.top, r.Width(), client.top - r.top, kivframe::kFace);
    dc.FillSolidRect(r.left, client.bottom, r.Width(), r.bottom - client.bottom, kivframe::kFace);
    dc.FillSolidRect(r.left, client.top, client.left - r.left, client.Height(), kivframe::kFace);
    dc.FillSolidRect(client.right, client.top, r.right - client.right, client.Height(), kivframe::kFace);
    if ((m_dwCaptionStyle & WS_CAPTION) == WS_CAPTION) {
        RECT caption = CaptionRect();
        dc.FillSolidRect(&caption, kivframe::kFace);
        m_rcIcon = RECT{-1, -1, -1, -1};
        if (style & WS_SYSMENU)
            if (HICON icon = CaptionIcon())
                DrawCaptionIcon(&dc, icon, caption);
        // Has to come before the title is placed, as it lays out the button rectangles that limit
        // the title below.
        DrawCaptionButtons(&dc);
        RECT text = caption;
        text.left += 2;
        if (Shown(m_rcIcon))
            text.left += m_rcIcon.right;
        LONG leftmost = text.right;
        // The title ends 6 pixels before the leftmost visible button, or before the caption's
        // right edge when there is none. With help starting at 263 it ends at 257.
        for (const RECT& button : {m_rcClose, m_rcMaximize, m_rcMinimize, m_rcHelp})
            if (Shown(button))
                leftmost = std::min(leftmost, button.left);
        text.right = leftmost - 6;
        if (text.right > text.left) {
            DrawCaptionText(&text, &dc);
            DrawCaptionSuffix(&text, &dc);
        }
    }
    dc.SelectObject(oldFont);
    dc.SelectObject(oldBitmap);
    // Format_RGB32 has 4 bytes per pixel and so no padding between rows, which lets the bitmap's
    // 32-bit rows be copied in one piece.
    QImage image(size.cx, size.cy, QImage::Format_RGB32);
    picture.GetBitmapBits(static_cast<LONG>(image.sizeInBytes()), image.bits());
    vt::ui::SetNonClientImage(h, image);
    m_bPainting = false;
}

void CKivStyleWindowHook::Repaint()
{
    if (m_pWndHooked && ::IsWindow(m_pWndHooked->m_hWnd))
        OnNcPaint();
}

BOOL CKivStyleWindowHook::OnNcActivate(BOOL active)
{
    // Only the state is kept: there is no system caption to paint.
    m_bActive = active != FALSE;
    return TRUE;
}

void CKivStyleWindowHook::OnSetText(const QString& text)
{
    m_strCaption = text;
    Repaint();
}

// Size counts the terminator, as WM_GETTEXT does: with size 5, "Window" is copied as "Wind" and 4
// is returned. The text comes from the caption kept here, not from the window.
int CKivStyleWindowHook::OnGetText(LPWSTR buffer, int size)
{
    if (!buffer || size <= 0)
        return 0;
    const int n = std::min<int>(static_cast<int>(m_strCaption.size()), size - 1);
    std::copy_n(reinterpret_cast<const char16_t*>(m_strCaption.utf16()), n, buffer);
    buffer[n] = 0;
    return n;
}

void CKivStyleWindowHook::SetSuffix(const QString& text)
{
    m_strSuffix = text;
    Repaint();
}

// Copies what fits with a terminator, but returns the larger of size and the suffix's length, not
// the number copied. For a suffix of 4 characters, size 3 copies 2 and returns 4, while size 10
// copies 4 and returns 10.
int CKivStyleWindowHook::GetSuffixBuffer(LPWSTR buffer, int size) const
{
    const int length = static_cast<int>(m_strSuffix.size());
    if (buffer && size > 0) {
        const int n = std::min(length, size - 1);
        std::copy_n(reinterpret_cast<const char16_t*>(m_strSuffix.utf16()), n, buffer);
        buffer[n] = 0;
    }
    return std::max(size, length);
}

LRESULT CKivStyleWindowHook::DefaultProc()
{
    return Default();
}

// Takes screen coordinates and tests in order of precedence: buttons, icon, caption, then the
// sizing edges. The buttons and the icon overlap the caption or the border, so testing those first
// would hide them. A point that matches nothing is left to the default procedure.
LRESULT CKivStyleWindowHook::OnNcHitTest(int x, int y)
{
    CRect window;
    m_pWndHooked->GetWindowRect(&window);
    const int px = x - window.left;
    const int py = y - window.top;
    LayoutButtons();
    const DWORD style = m_pWndHooked->GetStyle();
    const int b = kivframe::BorderWidth();
    LRESULT hit = 0;
    const RECT caption = CaptionRect();
    const int icon = GetSystemMetrics(SM_CXSMICON);
    if (Contains(m_rcClose, px, py))
        hit = HTCLOSE;
    else if (Contains(m_rcMaximize, px, py))
        hit = (style & WS_MAXIMIZEBOX) ? HTMAXBUTTON : 0;
    else if (Contains(m_rcMinimize, px, py))
        hit = (style & WS_MINIMIZEBOX) ? HTMINBUTTON : 0;
    else if (Contains(m_rcHelp, px, py))
        hit = HTHELP;
    else if ((style & WS_SYSMENU) && (HasSmallIcon(m_pWndHooked->m_hWnd) || !dynamic_cast<CDialog*>(m_pWndHooked)) &&
             px >= b && px < b + icon && py >= b && py < b + icon)
        hit = HTSYSMENU;
    else if (Contains(caption, px, py))
        hit = HTCAPTION;
    else if (style & WS_THICKFRAME) {
        // How far a corner reaches along each edge. With a border of 4 and a caption of 20 it is
        // 28, so on the top edge x = 20 sizes the corner and x = 40 only the top.
        const int zone = b + kivframe::CaptionHeight() + b;
        const int w = window.Width();
        const int h = window.Height();
        const bool left = px < b;
        const bool right = px >= w - b;
        const bool top = py < b;
        const bool bottom = py >= h - b;
        if ((top && px < zone) || (left && py < zone))
            hit = HTTOPLEFT;
        else if ((top && px >= w - zone) || (right && py < zone))
            hit = HTTOPRIGHT;
        else if ((bottom && px < zone) || (left && py >= h - zone))
            hit = HTBOTTOMLEFT;
        else if ((bottom && px >= w - zone) || (right && py >= h - zone))
            hit = HTBOTTOMRIGHT;
        else if (left)
            hit = HTLEFT;
        else if (top)
            hit = HTTOP;
        else if (right)
            hit = HTRIGHT;
        else if (bottom)
            hit = HTBOTTOM;
    }
    auto isButton = [](LRESULT h) { return h == HTCLOSE || h == HTMAXBUTTON || h == HTMINBUTTON || h == HTHELP; };
    if (hit != m_hot) {
        const LRESULT old = m_hot;
        m_hot = hit;
        // Moving between parts that are not buttons changes nothing visible, so it costs no
        // repaint. Over a button, leave tracking is requested, because WM_NCMOUSELEAVE is what
        // clears the hot look when the mouse goes straight out of the window.
        if (isButton(old) || isButton(hit))
            Repaint();
        if (isButton(hit)) {
            TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE | TME_NONCLIENT, m_pWndHooked->m_hWnd, 0};
            ::TrackMouseEvent(&track);
        }
    }
    return hit != 0 ? hit : DefaultProc();
}

// A press on a button takes the capture, so that the release arrives here even outside the window.
// The command itself waits for OnNcLButtonUp. Other presses, such as those that move or size the
// window, go to the default procedure.
void CKivStyleWindowHook::OnNcLButtonDown(LRESULT hit, int, int)
{
    if (hit == HTCLOSE || hit == HTMAXBUTTON || hit == HTMINBUTTON || hit == HTHELP) {
        m_pWndHooked->SetCapture();
        m_pressed = m_hot = hit;
        Repaint();
        return;
    }
    DefaultProc();
}

// While a button is held the move is swallowed; the hit test before it has already updated the hot
// state.
void CKivStyleWindowHook::OnNcMouseMove(LRESULT, int, int)
{
    if (m_pressed)
        return;
    DefaultProc();
}

// Runs the command only when the mouse is released over the button that was pressed; released
// elsewhere, the press is dropped.
void CKivStyleWindowHook::OnNcLButtonUp(LRESULT hit, int, int)
{
    if (::GetCapture() == m_pWndHooked->m_hWnd)
        ::ReleaseCapture();
    if (!m_pressed) {
        DefaultProc();
        return;
    }
    const LRESULT pressed = m_pressed;
    // Cleared before a command is sent, so that repaints caused by the command no longer show the
    // button as pressed.
    m_pressed = 0;
    const HWND h = m_pWndHooked->m_hWnd;
    if (hit == pressed) {
        switch (pressed) {
        case HTMINBUTTON:
            ::SendMessage(h, WM_SYSCOMMAND, IsIconic(h) ? SC_RESTORE : SC_MINIMIZE, 0);
            break;
        case HTMAXBUTTON:
            ::SendMessage(h, WM_SYSCOMMAND, IsZoomed(h) ? SC_RESTORE : SC_MAXIMIZE, 0);
            break;
        case HTCLOSE:
            ::SendMessage(h, WM_SYSCOMMAND, SC_CLOSE, 0);
            // Closing may destroy the window and this hook with it, so no member is touched
            // afterwards. The other commands go on to the IsWindow check below.
            return;
        case HTHELP:
            Repaint();
            ::SendMessage(h, WM_HELP, 0, 0);
            break;
        default:
            break;
        }
    }
    if (::IsWindow(h))
        Repaint();
}

namespace {
// The cast to a signed 16-bit value matters: left of or above the primary monitor coordinates are
// negative, and 0xFFF6 has to be read as -10, not 65526.
int XOf(LPARAM l)
{
    return static_cast<SHORT>(LOWORD(static_cast<DWORD>(l)));
}
int YOf(LPARAM l)
{
    return static_cast<SHORT>(HIWORD(static_cast<DWORD>(l)));
}
} // namespace

LRESULT CKivStyleWindowHook::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_NCCALCSIZE: {
        // With wParam TRUE the parameter points to an NCCALCSIZE_PARAMS, which begins with the
        // proposed window rectangle, so this cast serves both forms of the message. The rectangle
        // is shrunk in place to the client area.
        auto* r = reinterpret_cast<RECT*>(lParam);
        if (!r)
            return 0;
        const int b = kivframe::BorderWidth();
        if ((m_pWndHooked->GetStyle() | m_dwCaptionStyle) & WS_BORDER) {
            r->left += b;
            r->top += b;
            r->right -= b;
            r->bottom -= b;
        }
        if ((m_dwCaptionStyle & WS_CAPTION) == WS_CAPTION)
            r->top += kivframe::CaptionHeight();
        return 0;
    }
    case WM_NCPAINT:
        if (wParam != 0)
            OnNcPaint();
        return 0;
    case WM_NCACTIVATE:
        return OnNcActivate(static_cast<BOOL>(wParam));
    case WM_SETTEXT: {
        // The window gets its text first, then the caption is noted and repainted; a null pointer
        // empties it.
        const LRESULT r = Default();
        OnSetText(lParam ? QString::fromUtf16(reinterpret_cast<LPCWSTR>(lParam)) : QString());
        return r;
    }
    case WM_GETTEXT:
        return OnGetText(reinterpret_cast<LPWSTR>(lParam), static_cast<int>(wParam));
    case WM_SETICON: {
        // The window keeps its icons here, where the caption reads them.
        const int which = wParam == ICON_BIG ? 1 : 0;
        const LRESULT previous = reinterpret_cast<LRESULT>(m_hIcons[which]);
        m_hIcons[which] = reinterpret_cast<HICON>(lParam);
        Default();
        if (which == 0)
            Repaint();
        return previous;
    }
    case WM_GETICON: {
        // An icon known further down the chain takes precedence over the one kept here.
        if (const LRESULT r = Default())
            return r;
        return reinterpret_cast<LRESULT>(m_hIcons[wParam == ICON_BIG ? 1 : 0]);
    }
    case WM_GETTEXTLENGTH:
        return m_strCaption.size();
    case WM_SYSCOLORCHANGE:
    case WM_WININICHANGE:
        Default();
        return 0;
    case WM_NCHITTEST:
        return OnNcHitTest(XOf(lParam), YOf(lParam));
    case WM_NCMOUSEMOVE:
        OnNcMouseMove(static_cast<LRESULT>(wParam), XOf(lParam), YOf(lParam));
        return 0;
    case WM_NCLBUTTONDOWN:
        OnNcLButtonDown(static_cast<LRESULT>(wParam), XOf(lParam), YOf(lParam));
        return 0;
    case WM_NCLBUTTONUP:
        OnNcLButtonUp(static_cast<LRESULT>(wParam), XOf(lParam), YOf(lParam));
        return 0;
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
        // Under capture the mouse reports client messages even over the frame. They are turned
        // into screen coordinates and hit-tested, which also updates the hot button, and then take
        // the same path as the frame's own mouse messages.
        if (m_pressed && ::GetCapture() == m_pWndHooked->m_hWnd) {
            POINT p{XOf(lParam), YOf(lParam)};
            m_pWndHooked->ClientToScreen(&p);
            const LRESULT hit = OnNcHitTest(p.x, p.y);
            if (message == WM_MOUSEMOVE)
                OnNcMouseMove(hit, p.x, p.y);
            else
                OnNcLButtonUp(hit, p.x, p.y);
            return 0;
        }
        return Default();
    case WM_NCMOUSELEAVE:
        m_hot = 0;
        Repaint();
        return 0;
    case WM_SIZE: {
        // Painted after the default handling, because the frame picture is as large as the whole
        // window and has to be redrawn for the new size.
        const LRESULT r = Default();
        Repaint();
        return r;
    }
    default:
        return Default();
    }
}
