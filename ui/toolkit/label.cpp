/*
 * Paints the label's text itself: WM_PAINT reaches PaintInto through a buffered context, which
 * fills the background and then adds the frame, the caption line and the text. The setters and the
 * property exchange store a value and call Redraw, so a change shows at the next paint. Both ways
 * of getting a window end by making it transparent for the mouse. Measuring is a separate path
 * with its own memory context and draws nothing.
 */
#include "ui/toolkit/label.h"

#include <QStringList>
#include <QWidget>

#include "platform/ui/nonclient.h"
#include "ui/toolkit/ambient.h"
#include "ui/toolkit/drawing.h"
#include "ui/toolkit/propexchange.h"

namespace {
constexpr UINT WM_UPDATEUISTATE = 0x0128;
} // namespace

CKivLabel::CKivLabel() : CComponent(this), CKivControl(this)
{
    m_ambientBackColor = 0x523E38;
    m_ambientForeColor = 0xFFFFFF;
    SetColors({0x362925, 0x362925, 0x362925, 0xA59E9B});
}

CKivLabel::~CKivLabel() = default;

bool CKivLabel::Create(UINT id, const RECT& rect, CWnd* parent)
{
    RegisterKivControlClasses();
    if (!CWnd::Create(u"Static", u"", WS_CHILD | WS_VISIBLE, rect, parent, id))
        return false;
    BecomeMouseTransparent();
    return true;
}

bool CKivLabel::SubclassDlgItem(UINT id, CWnd* parent)
{
    if (!SubclassDlgItemOfClass(id, parent, u"Static"))
        return false;
    // Needs m_hWnd, so it can only follow a successful attach.
    BecomeMouseTransparent();
    Redraw();
    return true;
}

void CKivLabel::BecomeMouseTransparent()
{
    // Qt finds the window under the cursor itself; the hit-test answer alone would not stop it.
    if (QWidget* w = vt::ui::WidgetOf(m_hWnd))
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void CKivLabel::Redraw()
{
    // The window is invalidated only at depth 0, but the base class hears of the change in every
    // case.
    if (CKivControl::IsWindow() && RedrawDepth() == 0)
        InvalidateRect(nullptr, TRUE);
    CKivControl::Redraw();
}

int CKivLabel::SetNumDigits(int digits)
{
    // The member keeps the number as asked, while the caller gets back whatever the base class
    // reports as stored.
    m_nSignificantDigits = digits;
    const int stored = CKivControl::SetNumDigits(digits);
    Redraw();
    return stored;
}

void CKivLabel::SetHorAlignment(int alignment)
{
    m_horAlignment = alignment;
    Redraw();
}

void CKivLabel::SetVerAlignment(int alignment)
{
    m_verAlignment = alignment;
    Redraw();
}

void CKivLabel::DoPropExchange(CPropExchange* px)
{
    CKivControl::DoPropExchange(px);
    const auto key = [](const char* name) { return QString::fromLatin1(name); };
    // Any non-zero value is brought to exactly TRUE, so the members hold only TRUE or FALSE after
    // an exchange.
    const auto flag = [&](const char* name, BOOL& member) {
        member = PX_BoolOf(px, key(name), member != FALSE) ? TRUE : FALSE;
        Redraw();
    };
    const auto number = [&](const char* name, int& member) {
        member = PX_LongOf(px, key(name), member);
        Redraw();
    };
    flag("UseDigitSeparator", m_bUseDigitSeparator);
    flag("UseLine", m_bUseLine);
    flag("UseSunkenFrame", m_bUseSunkenFrame);
    flag("UseLocale", m_bUseLocale);
    number("LineIndent", m_nLineIndent);
    number("LineSpacing", m_nLineSpacing);
    SetHorAlignment(PX_LongOf(px, key("HorAlignment"), m_horAlignment));
    SetVerAlignment(PX_LongOf(px, key("VerAlignment"), m_verAlignment));
    number("TruncateStyle", m_nTruncateStyle);
    SetNumDigits(PX_LongOf(px, key("SignificantDigits"), m_nSignificantDigits));
}

LRESULT CKivLabel::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT filtered = 0;
    FilterMessage(message, wParam, lParam, &filtered);
    switch (message) {
    case WM_NCHITTEST:
        // Sends the hit on to the window below in the same thread.
        return HTTRANSPARENT;
    case WM_UPDATEUISTATE:
        return 0;
    default:
        return CWnd::WindowProc(message, wParam, lParam);
    }
}

BOOL CKivLabel::OnEraseBkgnd(CDC*)
{
    // Claims the erase as done, because PaintInto fills the whole client area. A separate erase
    // would only add flicker.
    return TRUE;
}

void CKivLabel::OnPaint()
{
    CBufferedPaint painting(this, GetColor(-1));
    if (!painting.Empty())
        PaintInto(painting.Dc(), painting.Client());
}

void CKivLabel::PaintInto(CDC& dc, const CRect& client)
{
    // Colour indexes as used here: -1 background, -2 text, 0 frame, 1 and 2 the two rows of the
    // caption line.
    dc.FillSolidRect(&client, GetColor(-1));
    dc.SetBkMode(TRANSPARENT);
    // Without a drawing font the context keeps its own, and the null here also skips the restore
    // at the end.
    const HGDIOBJ oldFont = GetDrawingFont() ? dc.SelectObject(GetDrawingFont()) : nullptr;
    const QString& text = GetDisplayText();
    CRect rect = client;
    if (m_bUseSunkenFrame) {
        CBrush frame(GetColor(0));
        dc.FrameRect(&client, &frame);
        // Keeps the line and the text clear of the one-pixel frame.
        rect.DeflateRect(2, 2);
    }
    // Left alignment only, since DrawCaptionLine counts its gap from the left edge.
    if (m_bUseLine && m_horAlignment == 0) {
        DrawCaptionLine(dc, rect, text);
        rect.left += m_nLineIndent + m_nLineSpacing;
    }
    dc.SetTextColor(GetColor(-2));
    KivTextLayout layout;
    layout.horizontal = m_horAlignment;
    layout.vertical = m_verAlignment;
    layout.shorten = GetElideText() ? TRUE : FALSE;
    layout.mark = m_nTruncateStyle == 1 ? TRUE : FALSE;
    layout.enabled = IsEnabled() ? TRUE : FALSE;
    layout.rect = rect;
    DrawTextInRect(text, &dc, layout);
    if (oldFont)
        dc.SelectObject(oldFont);
}

// Draws two one-pixel rows, each broken where the text stands. With rect.left 0, rect.right 200,
// indent 10, spacing 4 and a text 60 wide and 16 high at the top, y is 8 and the gap runs from 10
// to 10 + 8 + 60 = 78. The pieces 0 to 10 and 78 to 200 are drawn at y 8 and again at y 9 in the
// next colour.
void CKivLabel::DrawCaptionLine(CDC& dc, const RECT& rect, const QString& text)
{
    const CSize size = dc.GetTextExtent(text);
    int y = rect.top + size.cy / 2;
    if (m_verAlignment == 1)
        y = (rect.top + rect.bottom) / 2;
    else if (m_verAlignment == 2)
        y = rect.bottom - size.cy / 2;
    const int gapStart = rect.left + m_nLineIndent;
    const int gapEnd = gapStart + 2 * m_nLineSpacing + size.cx;
    for (int i = 0; i < 2; ++i) {
        CPen pen(PS_SOLID, 1, GetColor(1 + i));
        CPen* old = dc.SelectObject(&pen);
        dc.MoveTo(rect.left, y + i);
        dc.LineTo(gapStart, y + i);
        dc.MoveTo(gapEnd, y + i);
        dc.LineTo(rect.right, y + i);
        // The old pen must be back before this pass destroys its own, as GDI does not delete a
        // selected pen.
        dc.SelectObject(old);
    }
}

SIZE CKivLabel::GetTextSize(const QString& text, int maxWidth)
{
    // Starts from the margin: lines of 50 x 16 and 80 x 16 give 82 x 34, or 84 x 36 with the
    // sunken frame.
    SIZE result{2, 2};
    if (!CKivControl::IsWindow())
        return result;
    CClientDC windowDc(this);
    CDC dc;
    if (!dc.CreateCompatibleDC(&windowDc))
        return result;
    const HFONT font = GetDrawingFont() ? GetDrawingFont() : GetDefaultFont()->m_hFont;
    const HGDIOBJ oldFont = dc.SelectObject(font);
    QStringList lines = text.split(QLatin1Char('\n'));
    if (maxWidth >= 1) {
        // The frame's 2 pixels come off the wrapping width here and are added to the size at the
        // end.
        const int width = m_bUseSunkenFrame ? maxWidth - 2 : maxWidth;
        QStringList wrapped;
        for (const QString& line : lines)
            WrapText(line, &dc, width, wrapped);
        lines = wrapped;
    }
    // The block keeps a 2-pixel margin beyond its widest line and its lines' heights.
    LONG widest = 0;
    for (const QString& line : lines) {
        const CSize s = dc.GetTextExtent(line);
        widest = std::max<LONG>(widest, s.cx);
        result.cy += s.cy;
    }
    result.cx += widest;
    if (m_bUseSunkenFrame) {
        result.cx += 2;
        result.cy += 2;
    }
    dc.SelectObject(oldFont);
    return result;
}
