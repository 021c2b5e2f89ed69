/*
 * Runs a small popup text window through delayed showing, placing, painting and removal. Show
 * stores the anchor and the delays and starts the timer; when that fires, OnShowStep arms the next
 * stage and ShowNow creates and fits the window, which OnPaint then draws through LayOut. Hide may
 * come from a caller, the timer, the leave poll or a late paint, and leaves the destruction to a
 * further short timer step. The stages share m_timer, and m_bActive tells a wanted window from one
 * waiting to be destroyed.
 */
#include "ui/toolkit/tooltip.h"

#include "ui/toolkit/fontcache.h"

namespace {

constexpr int kDefaultShowDelay = 250;
constexpr int kDefaultHideDelay = 5000;
constexpr int kHideAsyncDelay = 5;
constexpr int kLeavePollInterval = 100;

QString TrimmedRight(const QString& text)
{
    qsizetype n = text.size();
    while (n > 0 && text.at(n - 1).isSpace())
        --n;
    return text.left(n);
}

} // namespace

CTooltip::CTooltip(CWnd* owner) : m_pOwner(owner), m_hFont(DefaultToolkitFont())
{
}

CTooltip::~CTooltip()
{
    // Stopped first, so that no tick reaches the handler members while the object goes away.
    m_timer.Stop();
    if (m_hWnd)
        DestroyWindow();
}

void CTooltip::SetText(const QString& text)
{
    m_strText = TrimmedRight(text);
    // Without a window there is nothing to measure yet, as ShowNow measures when the show starts.
    // With one, the repaint runs LayOut, which also gives the window its new size.
    if (m_hWnd) {
        m_textSize = MeasureText();
        Invalidate();
    }
}

void CTooltip::Show(POINT anchor, bool autoHide, int showDelay, int hideDelay)
{
    if (m_strText.isEmpty() || m_bActive)
        return;
    if (showDelay == -1)
        showDelay = kDefaultShowDelay;
    if (hideDelay == -1)
        hideDelay = kDefaultHideDelay;
    // OnShowStep starts the hide timer only for a delay above 0, so -1 keeps the tooltip up.
    if (!autoHide)
        hideDelay = -1;
    m_nHideDelay = hideDelay;
    m_ptAnchor = anchor;
    m_bAtCursor = false;
    m_pAnchorWnd = m_pOwner;
    m_bActive = true;
    m_timer.Start(showDelay, &m_onShow);
}

void CTooltip::ShowAtCursor(CWnd* window, bool autoHide, int showDelay, int hideDelay)
{
    if (m_strText.isEmpty())
        return;
    Show(CPoint(0, 0), autoHide, showDelay, hideDelay);
    // Set after Show, which resets both fields to the case of a fixed point in the owner.
    m_bAtCursor = true;
    m_pAnchorWnd = window ? window : m_pOwner;
}

void CTooltip::Hide()
{
    m_timer.Stop();
    m_bActive = false;
    // The window is not destroyed here because Hide can run inside OnPaint, while the window is
    // still being painted.
    if (m_hWnd)
        m_timer.Start(kHideAsyncDelay, &m_onHideAsync);
}

void CTooltip::OnShowStep()
{
    // The delay is used before ShowNow below sets it back to -1.
    if (m_nHideDelay > 0)
        m_timer.Start(m_nHideDelay, &m_onHide);
    else if (m_bAtCursor)
        m_timer.Start(kLeavePollInterval, &m_onLeavePoll);
    else
        m_timer.Stop();
    ShowNow();
}

void CTooltip::OnLeavePoll()
{
    // The owner hides a tooltip at the cursor when the cursor leaves its window; a leave that is
    // never told (a disabled window, a jump past its edge) would keep it on the screen for good.
    const HWND anchor = m_pAnchorWnd ? m_pAnchorWnd->GetSafeHwnd() : nullptr;
    POINT pt{};
    ::GetCursorPos(&pt);
    CRect area;
    if (!anchor || !::IsWindowVisible(anchor) || !::GetWindowRect(anchor, &area) || !area.PtInRect(pt))
        Hide();
}

void CTooltip::OnHideAsync()
{
    m_timer.Stop();
    if (m_hWnd)
        DestroyWindow();
}

CSize CTooltip::MeasureText()
{
    // The screen's device context allows measuring before the window exists.
    CClientDC dc(nullptr);
    HGDIOBJ old = ::SelectObject(dc, m_hFont);
    CRect rc(0, 0, 0, 0);
    // Tabs are measured as they are drawn, so that the box holds the whole text.
    dc.DrawText(m_strText, &rc, DT_CALCRECT | DT_EXPANDTABS);
    ::SelectObject(dc, old);
    return rc.Size();
}

void CTooltip::ShowNow()
{
    if (m_strText.isEmpty())
        return;
    m_textSize = MeasureText();
    m_nHideDelay = -1;
    if (!m_pAnchorWnd)
        m_pAnchorWnd = m_pOwner;
    if (!m_hWnd)
        CreateEx(WS_EX_TOOLWINDOW, u"tooltips_class32", nullptr, WS_POPUP | WS_CLIPSIBLINGS, 0, 0, 0, 0,
                 m_pOwner ? m_pOwner->m_hWnd : nullptr, nullptr);
    CPoint pt;
    if (m_bAtCursor) {
        ::GetCursorPos(&pt);
    } else {
        pt = m_ptAnchor;
        m_pAnchorWnd->ClientToScreen(&pt);
    }
    // Kept on the work area of the monitor of the point: left of the right edge, or above the
    // point when it would run past the bottom.
    const CSize text = m_textSize;
    MONITORINFO mi;
    ::GetMonitorInfo(::MonitorFromPoint(pt, MONITOR_DEFAULTTOPRIMARY), &mi);
    int x = pt.x, y = pt.y;
    // With a right edge of 1920, x = 1900 and a text 100 wide, 2007 is too far, so x becomes 1813.
    if (mi.rcWork.right < x + text.cx + 7)
        x = mi.rcWork.right - text.cx - 7;
    // LayOut puts the box 21 below y. With a bottom of 1040, y = 1030 and a text 13 high, y
    // becomes 990 and the box ends at 1026, just above the point.
    if (mi.rcWork.bottom < y + text.cy + 23)
        y = pt.y - text.cy - 27;
    CPoint client(x, y);
    m_pAnchorWnd->ScreenToClient(&client);
    // Kept in client coordinates, so a later LayOut follows an anchor window that has moved.
    m_ptPosition = client;
    m_bActive = true;
    LayOut(nullptr);
}

void CTooltip::LayOut(CDC* dc)
{
    if (!m_hWnd)
        return;
    const CSize text = m_textSize;
    // The box in the anchor window's client coordinates.
    CRect box(m_ptPosition.x, m_ptPosition.y + 21, m_ptPosition.x + text.cx + 7, m_ptPosition.y + text.cy + 23);
    if (dc) {
        dc->SetBkMode(TRANSPARENT);
        CBrush fill(kBackground);
        CBrush* oldBrush = dc->SelectObject(&fill);
        CGdiObject* oldPen = dc->SelectStockObject(BLACK_PEN);
        dc->Rectangle(0, 0, box.Width(), box.Height());
        if (oldPen)
            dc->SelectObject(oldPen);
        // The local brush must be out of the device context before it is destroyed.
        dc->SelectObject(oldBrush);
        HGDIOBJ oldFont = dc->SelectObject(static_cast<HGDIOBJ>(m_hFont));
        dc->SetTextColor(RGB(0, 0, 0));
        CRect rc(3, 0, 3 + text.cx, text.cy);
        dc->DrawText(m_strText, &rc, DT_WORDBREAK | DT_EXPANDTABS);
        dc->SelectObject(oldFont);
    }
    CWnd* through = m_pAnchorWnd ? m_pAnchorWnd : m_pOwner;
    through->ClientToScreen(&box);
    SetWindowPos(reinterpret_cast<const CWnd*>(HWND_TOPMOST), box.left + 1, box.top + 1, box.Width(), box.Height(),
                 SWP_SHOWWINDOW | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
}

BEGIN_MESSAGE_MAP(CTooltip, CWnd)
ON_WM_PAINT()
END_MESSAGE_MAP()

void CTooltip::OnPaint()
{
    if (!m_bActive) {
        CPaintDC dc(this); // validates
        Hide();
        return;
    }
    CPaintDC dc(this);
    LayOut(&dc);
}
