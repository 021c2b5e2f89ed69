/*
 * Turns two values into filled strips of one bar by way of a scale in range units per pixel. That
 * scale comes from the range, the client width and the bar space, so the setters refresh it before
 * they ask for a repaint. Painting only reads the stored scales and works out the bar's rectangle
 * afresh each time. Both bars share one pixel length, which places the ticks. Values count from
 * zero; the minimum is added only to the numbers shown as text.
 */
#include "ui/toolkit/progressbar.h"

#include <cmath>

#include "ui/toolkit/ambient.h"
#include "ui/toolkit/drawing.h"
#include "ui/toolkit/propexchange.h"

CKivProgressBar::CKivProgressBar() : CKivControl(this)
{
    // Bar interior, frame and scale, bar 0, bar 1.
    SetColors({0x6C5349, 0x362925, 0xB9A092, 0xB9A092});
    m_ambientBackColor = 0x523E38;
    m_ambientForeColor = 0xFFFFFF;
}

CKivProgressBar::~CKivProgressBar()
{
    // The window has to go here, while this class's overrides still answer its messages; in the
    // base destructors they no longer would.
    if (m_hWnd)
        DestroyWindow();
}

bool CKivProgressBar::Create(UINT id, const RECT& rect, CWnd* parent)
{
    if (!CreateEx(0, AfxRegisterWndClass(0), u"KivProgressBar", WS_CHILD | WS_VISIBLE, rect, parent, id))
        return false;
    // The scale needs a client width, so it can only be worked out once the window exists.
    UpdateScales();
    return true;
}

bool CKivProgressBar::SubclassDlgItem(UINT id, CWnd* parent)
{
    return ReplaceDlgItem(id, parent, u"msctls_progress32");
}

void CKivProgressBar::DoPropExchange(CPropExchange* px)
{
    CKivControl::DoPropExchange(px);
    const auto key = [](const char* name) { return QString::fromLatin1(name); };
    SetDisplayProgressValue(PX_LongOf(px, key("DisplayProgressValue"), m_displayProgressValue));
    // Stored directly rather than through the setter, hence the explicit rescale and redraw after
    // it.
    m_barWidth = PX_LongOf(px, key("BarWidth"), m_barWidth);
    UpdateScales();
    Redraw();
    SetOrientation(PX_LongOf(px, key("Orientation"), m_orientation));
    m_barSpace = PX_LongOf(px, key("BarSpace"), m_barSpace);
    UpdateScales();
    Redraw();
    SetDisplayMaxMinValues(PX_LongOf(px, key("DisplayMaxMinValues"), m_displayMaxMinValues));
}

LRESULT CKivProgressBar::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT filtered = 0;
    FilterMessage(message, wParam, lParam, &filtered);
    return CWnd::WindowProc(message, wParam, lParam);
}

// The bar width is the bar's thickness from top to bottom. With the defaults and a client 430 wide
// the bar spans x 15 to 415 and y 5 to 25.
RECT CKivProgressBar::BarRect() const
{
    CRect c;
    if (m_hWnd)
        GetClientRect(&c);
    return RECT{c.left + m_barSpace, c.top + 5, c.right - m_barSpace, c.top + 5 + m_barWidth};
}

// A range of 200 over 400 pixels gives a scale of 0.5 and a shared length of 400. Without a
// window, or with a length of 0, the previous scale stays in use. An empty range leaves the shared
// length as it was, so an unused second bar does not disturb the ticks of the first.
int CKivProgressBar::UpdateScale(int bar)
{
    if (bar < 0 || bar > 1)
        return 0;
    const int span = m_upper[bar] - m_lower[bar];
    if (m_hWnd) {
        CRect c;
        GetClientRect(&c);
        const int length = m_orientation == 1 ? c.right - 2 * m_barSpace - c.left : 0;
        if (length != 0)
            m_scale[bar] = static_cast<float>(span) / static_cast<float>(length);
    }
    // An empty (or reversed) range has no values per pixel; one stands in so nothing divides by 0.
    if (m_scale[bar] > 0)
        m_barLength = static_cast<float>(span) / m_scale[bar];
    else
        m_scale[bar] = 1;
    return span;
}

void CKivProgressBar::UpdateScales()
{
    UpdateScale(0);
    UpdateScale(1);
}

void CKivProgressBar::SetDisplayMaxMinValues(int mode)
{
    if (mode >= 0 && mode <= 2)
        m_displayMaxMinValues = mode;
    UpdateScales();
    Redraw();
}

void CKivProgressBar::SetDisplayProgressValue(int mode)
{
    if (mode >= 0 && mode <= 2)
        m_displayProgressValue = mode;
    UpdateScales();
    Redraw();
}

void CKivProgressBar::SetOrientation(int orientation)
{
    if (orientation == 1)
        m_orientation = 1;
    UpdateScales();
    Redraw();
}

void CKivProgressBar::SetBarWidth(int v)
{
    m_barWidth = v;
    UpdateScales();
    Redraw();
}

void CKivProgressBar::SetBarSpace(int v)
{
    m_barSpace = v;
    UpdateScales();
    Redraw();
}

void CKivProgressBar::Redraw()
{
    if (m_inRedraw || !m_hWnd)
        return;
    m_inRedraw = true;
    Invalidate(TRUE);
    m_inRedraw = false;
    CKivControl::Redraw();
}

void CKivProgressBar::OnSize(UINT type, int cx, int cy)
{
    CWnd::OnSize(type, cx, cy);
    Redraw();
}

// Painting fills the whole client area itself, so a separate erase would only add flicker.
BOOL CKivProgressBar::OnEraseBkgnd(CDC*)
{
    return TRUE;
}

void CKivProgressBar::OnPaint()
{
    CBufferedPaint painting(this, GetColor(-1));
    if (!painting.Empty())
        PaintInto(painting.Dc(), painting.Client());
}

void CKivProgressBar::PaintInto(CDC& mem, const CRect& client)
{
    mem.FillSolidRect(&client, GetColor(-1));
    const CRect bar = BarRect();
    mem.SetBkMode(TRANSPARENT);
    mem.SetTextColor(GetColor(-2));

    QString low;
    QString high;
    if (m_displayMaxMinValues == 1) {
        low = QStringLiteral("0%");
        high = QStringLiteral("100%");
    } else if (m_displayMaxMinValues == 2) {
        low = QString::number(m_minimum[0]);
        high = QString::number(m_minimum[0] + m_upper[0]);
    }
    // Each label is centred on its end of the bar, 7 pixels down to clear the ticks. In mode 2 a
    // minimum of 10 and an upper of 200 read 10 and 210.
    if (!low.isEmpty()) {
        mem.TextOut(bar.left - mem.GetTextExtent(low).cx / 2, bar.bottom + 7, low);
        mem.TextOut(bar.right - mem.GetTextExtent(high).cx / 2, bar.bottom + 7, high);
    }

    CBrush frame(GetColor(1));
    mem.FrameRect(&bar, &frame);
    CRect inside = bar;
    inside.DeflateRect(1, 1);
    mem.FillSolidRect(&inside, GetColor(0));
    for (int i = 0; i < 2; ++i) {
        if (!(m_scale[i] > 0))
            continue; // set directly to nothing: no width can be computed
        // Rounds to whole pixels: value 50 at scale 0.5 is 100 pixels. The cap below keeps the
        // conversion to int in range, and the second bar is painted over the first.
        const double width = std::trunc(m_value[i] / static_cast<double>(m_scale[i]) + 0.5);
        if (width > 0)
            mem.FillSolidRect(bar.left, bar.top + 1, static_cast<int>(std::min(width, 1e6)), bar.Height() - 2,
                              GetColor(2 + i));
    }

    // The ticks must follow the fills, which start on the frame's left column; the first tick
    // draws that column again.
    CPen pen(PS_SOLID, 1, GetColor(1));
    CPen* oldPen = mem.SelectObject(&pen);
    auto tick = [&](int x) {
        mem.MoveTo(x, bar.top);
        mem.LineTo(x, bar.bottom + 5);
    };
    tick(bar.left);
    // The inner ticks stand at fifths of the length: 80, 160, 240 and 320 for 400 pixels.
    for (int k = 1; k <= 4; ++k)
        tick(bar.left + static_cast<int>(m_barLength / 5 * k));
    // The right edge is exclusive, so the last tick sits one pixel inside it, on the frame.
    tick(bar.right - 1);
    mem.SelectObject(oldPen);

    // The percentage is cut, not rounded: 2 of 3 shows 66%. An upper below 1 shows 0%, which
    // avoids a division by zero.
    QString text;
    if (m_displayProgressValue == 1)
        text =
            QString::number(m_upper[0] < 1 ? 0 : static_cast<int>(static_cast<double>(m_value[0]) / m_upper[0] * 100)) +
            QLatin1Char('%');
    else if (m_displayProgressValue == 2)
        text = QString::number(m_value[0] + m_minimum[0]);
    if (!text.isEmpty()) {
        const CSize s = mem.GetTextExtent(text);
        mem.TextOut(bar.left + 16, bar.top + (bar.Height() - s.cy) / 2, text);
    }
}
