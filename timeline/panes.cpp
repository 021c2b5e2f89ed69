#include "timeline/panes.h"

#include <algorithm>
#include <string_view>

#include "common/trace.h"
#include "platform/ui/winuser.h"
#include "ui/toolkit/fontcache.h"

namespace timeline {

void FocusHost(HWND child)
{
    HWND host = child ? ::GetParent(::GetParent(child)) : nullptr;
    if (host && ::GetFocus() != host)
        ::SetFocus(host);
}

// Data window

CTNXTimelineDataWnd::CTNXTimelineDataWnd(CTNXTimelineCache* cache)
    : m_marks(cache, &m_scale), m_ruler(cache, &m_scale), m_hairline(cache), m_selection(cache)
{
}

CTNXTimelineDataWnd::~CTNXTimelineDataWnd() = default;

BOOL CTNXTimelineDataWnd::Create(const QString& name, const RECT& rect, CWnd* parent, UINT id)
{
    return CWnd::Create(nullptr, WindowName(name), WS_CHILD | WS_VISIBLE, rect, parent, id);
}

int CTNXTimelineDataWnd::OnCreate(LPCREATESTRUCT cs)
{
    if (CWnd::OnCreate(cs) == -1) {
        VT_TRACE_TIMELINE(TRACE_ERROR, u"CTNXTimelineDataWnd::OnCreate", u"Failed to create main controls window");
        return -1;
    }
    const QString name = GetWindowText();
    const int w = cs->cx, h = cs->cy;
    if (!m_ruler.CWnd::Create(nullptr, WindowName(name + QStringLiteral(".TNXTimelineRulerWnd")), WS_CHILD | WS_VISIBLE,
                              CRect(0, kScaleStripHeight, w, kRowsTop), this, 1026) ||
        !m_marks.Create(name + QStringLiteral(".TNXTimelineMarksWnd"), CRect(0, kRowsTop, w, std::max(kRowsTop, h)),
                        this, 1024)) {
        VT_TRACE_TIMELINE(TRACE_ERROR, u"CTNXTimelineDataWnd::OnCreate", u"failed to create timeline child window");
        return -1;
    }
    m_hairline.SetHeight(0);
    m_selection.SetHeight(0);
    m_ruler.SetHairline(&m_hairline);
    m_ruler.SetSelection(&m_selection);
    m_marks.SetHairline(&m_hairline);
    m_marks.SetBottomMargin(kBottomBand);
    return 0;
}

void CTNXTimelineDataWnd::OnDestroy()
{
    m_ruler.SetHairline(nullptr);
    m_ruler.SetSelection(nullptr);
    m_marks.SetHairline(nullptr);
    CWnd::OnDestroy();
}

void CTNXTimelineDataWnd::OnSize(UINT type, int cx, int cy)
{
    RECT c{};
    GetClientRect(&c);
    const int w = c.right - c.left, h = c.bottom - c.top;
    m_marks.MoveWindow(c.left, c.top + kRowsTop, w, std::max(0, h - kRowsTop), TRUE);
    m_ruler.MoveWindow(c.left, c.top + kScaleStripHeight, w, kRulerHeight, TRUE);
    m_hairline.SetHeight(h - kScaleStripHeight);
    m_selection.SetHeight(h - kScaleStripHeight);
    CWnd::OnSize(type, cx, cy);
}

void CTNXTimelineDataWnd::OnPaint()
{
    CPaintDC dc(this);
    RECT c{};
    GetClientRect(&c);
    dc.FillSolidRect(c.left, c.top, c.right - c.left, kScaleStripHeight, kTimelineBackground);
}

void CTNXTimelineDataWnd::SetHasData(bool on)
{
    m_ruler.SetHasData(on);
    m_marks.SetHasData(on);
    if (m_ruler.GetSafeHwnd())
        m_ruler.Invalidate(FALSE);
}

// Information column

CTNXTimelineInfoWnd::CTNXTimelineInfoWnd(CTNXTimelineCache* cache) : m_cache(cache)
{
    LOGFONTW lf;
    FillArialFont(lf, -12, FW_MEDIUM);
    lf.lfQuality = CLEARTYPE_QUALITY;
    m_rowFont = GetCachedFont(lf);
    LOGFONTW marlett{};
    marlett.lfHeight = -11;
    marlett.lfWeight = FW_NORMAL;
    marlett.lfQuality = DEFAULT_QUALITY;
    const std::u16string_view face = u"Marlett";
    std::copy(face.begin(), face.end(), marlett.lfFaceName);
    m_indicatorFont = GetCachedFont(marlett);
    for (int code : {105, 105, 104, 110, 104, 105, 105, 104, 110})
        m_indicator += QChar(code);
}

CTNXTimelineInfoWnd::~CTNXTimelineInfoWnd()
{
    if (m_cache)
        m_cache->DetachObserver(this);
}

BOOL CTNXTimelineInfoWnd::Create(const QString& name, const RECT& rect, CWnd* parent, UINT id)
{
    return CWnd::Create(nullptr, WindowName(name), WS_CHILD | WS_VISIBLE, rect, parent, id);
}

int CTNXTimelineInfoWnd::OnCreate(LPCREATESTRUCT cs)
{
    if (CWnd::OnCreate(cs) == -1) {
        VT_TRACE_TIMELINE(TRACE_ERROR, u"CTNXTimelineInfoWnd::OnCreate", u"Failed to create main controls window");
        return -1;
    }
    GetClientRect(&m_client);
    if (m_cache)
        m_cache->AttachObserver(this);
    return 0;
}

void CTNXTimelineInfoWnd::OnDestroy()
{
    KillTimer(kBusyTimer);
    if (m_cache)
        m_cache->DetachObserver(this);
    CWnd::OnDestroy();
}

void CTNXTimelineInfoWnd::OnSize(UINT type, int cx, int cy)
{
    CWnd::OnSize(type, cx, cy);
    GetClientRect(&m_client);
}

int CTNXTimelineInfoWnd::GetPreferredWidth()
{
    if (!m_hWnd)
        return 0;
    CClientDC dc(this);
    HGDIOBJ old = dc.SelectObject(m_rowFont);
    int widest = 0;
    if (m_cache)
        for (const auto& [line, camera] : *m_cache) {
            RECT rc{0, 0, 0, 0};
            dc.DrawText(m_cache->GetLineLabel(line), &rc, DT_CALCRECT | DT_SINGLELINE);
            widest = std::max(widest, static_cast<int>(rc.right - rc.left));
        }
    dc.SelectObject(old);
    return widest + 27;
}

void CTNXTimelineInfoWnd::SetFirstPixelOffset(int offset)
{
    m_offset = std::max(0, offset);
    Repaint();
}

void CTNXTimelineInfoWnd::Repaint()
{
    if (m_hWnd)
        Invalidate(FALSE);
}

void CTNXTimelineInfoWnd::OnSearchStarted()
{
    if (m_busy)
        return;
    m_busy = true;
    if (m_hWnd)
        SetTimer(kBusyTimer, kBusyMs);
    Repaint();
}

void CTNXTimelineInfoWnd::OnSearchCompleted()
{
    m_busy = false;
    if (m_hWnd)
        KillTimer(kBusyTimer);
    Repaint();
}

void CTNXTimelineInfoWnd::OnTimer(UINT_PTR id)
{
    if (id != kBusyTimer) {
        CWnd::OnTimer(id);
        return;
    }
    if (--m_animation < 0)
        m_animation = 4;
    Repaint();
}

void CTNXTimelineInfoWnd::OnLButtonUp(UINT, CPoint)
{
    FocusHost(m_hWnd);
}

void CTNXTimelineInfoWnd::OnPaint()
{
    CPaintDC paint(this);
    PaintBuffered(paint, m_client, [this](CDC& dc) { Draw(dc); });
}

void CTNXTimelineInfoWnd::Draw(CDC& dc)
{
    const RECT& c = m_client;
    dc.FillSolidRect(c.left, kRowsTop, c.right - c.left, c.bottom - kRowsTop, kTimelineBackground);
    HGDIOBJ oldFont = dc.SelectObject(m_rowFont);
    dc.SetBkMode(OPAQUE);
    dc.SetBkColor(kTimelineBackground);
    const int b = c.bottom - m_bottomMargin;
    if (m_cache)
        for (const auto& [line, camera] : *m_cache) {
            const int y = static_cast<int>(line) * kRowHeight - m_offset;
            if (y + kRowsTop >= b)
                continue;
            RECT row{c.left + 4, y + kRowsTop, c.right, std::min(y + kRowsTop + kRowHeight, b - 1)};
            if (y + kRowsTop + kRowHeight < b)
                row.bottom = y + kRowsTop + kRowHeight;
            dc.SetTextColor(m_cache->IsLineActive(m_cache->GetCamID(line)) ? RGB(255, 255, 255) : kInactiveLabel);
            dc.DrawText(m_cache->GetLineLabel(line), &row, DT_SINGLELINE);
        }
    dc.FillSolidRect(c.left, c.top, c.right - c.left, kRowsTop - c.top, kTimelineBackground);
    if (m_busy) {
        dc.SelectObject(m_indicatorFont);
        dc.SetTextColor(RGB(255, 255, 255));
        RECT rc{c.left + 4, 0, c.right, 25};
        dc.DrawText(GetIndicator(), &rc, DT_SINGLELINE | DT_VCENTER);
    }
    dc.SelectObject(oldFont);
}

// Splitter

BOOL CTNXTimelineSplitterWnd::Create(const RECT& rect, CWnd* parent, UINT id)
{
    return CWnd::Create(nullptr, u"", WS_CHILD | WS_VISIBLE, rect, parent, id);
}

RECT CTNXTimelineSplitterWnd::ParentRect() const
{
    RECT rc{};
    if (CWnd* parent = GetParent())
        parent->GetClientRect(&rc);
    return rc;
}

int CTNXTimelineSplitterWnd::OnCreate(LPCREATESTRUCT cs)
{
    if (CWnd::OnCreate(cs) == -1)
        return -1;
    GetWindowRect(&m_kept);
    if (CWnd* parent = GetParent())
        parent->ScreenToClient(&m_kept);
    BringWindowToTop();
    const RECT p = ParentRect();
    m_minX = p.left + kMinimumLeft;
    m_maxX = (p.right - p.left) / 2;
    return 0;
}

void CTNXTimelineSplitterWnd::SetPanes(CWnd* left, CWnd* right)
{
    m_left = left;
    m_right = right;
    if (!m_left || !m_right || !GetParent())
        return;
    RECT l{}, r{};
    m_left->GetWindowRect(&l);
    GetParent()->ScreenToClient(&l);
    const int frame = ::GetSystemMetrics(SM_CYFRAME) / 2;
    m_kept = {l.right - frame, l.top, l.right + frame, l.bottom};
    // The kept rectangle is at least as wide as the bar the panes leave between them.
    if (m_kept.right - m_kept.left < kWidth)
        m_kept.right = m_kept.left + kWidth;
    MoveWindow(&m_kept, TRUE);
    Relayout();
    m_minX = l.left + kMinimumLeft;
    m_right->GetWindowRect(&r);
    m_maxX = (r.right - r.left) / 2;
}

void CTNXTimelineSplitterWnd::Relayout()
{
    if (!m_left || !m_right || !GetParent())
        return;
    RECT s{}, l{}, r{};
    GetWindowRect(&s);
    GetParent()->ScreenToClient(&s);
    m_left->GetWindowRect(&l);
    GetParent()->ScreenToClient(&l);
    m_right->GetWindowRect(&r);
    GetParent()->ScreenToClient(&r);
    const int border = ::GetSystemMetrics(SM_CYBORDER);
    l.right = s.left + border;
    r.left = s.right - border;
    m_left->MoveWindow(&l, TRUE);
    m_right->MoveWindow(&r, TRUE);
    BringWindowToTop();
    Invalidate(FALSE);
}

int CTNXTimelineSplitterWnd::Clamp(int parentX) const
{
    return std::clamp(parentX, m_minX, std::max(m_minX, m_maxX));
}

void CTNXTimelineSplitterWnd::OnPaint()
{
    CPaintDC dc(this);
    RECT c{};
    GetClientRect(&c);
    dc.FillSolidRect(&c, kTimelineBackground);
}

void CTNXTimelineSplitterWnd::OnLButtonDown(UINT, CPoint point)
{
    const RECT p = ParentRect();
    m_minX = p.left + kMinimumLeft;
    m_maxX = (p.right - p.left) / 2;
    m_pressOffset = point.x;
    SetCapture();
    m_dragging = true;
}

// The bar itself follows the pointer while the drag runs; the panes follow on release.
void CTNXTimelineSplitterWnd::OnMouseMove(UINT flags, CPoint point)
{
    if (!m_dragging || !(flags & MK_LBUTTON) || !GetParent())
        return;
    POINT at = point;
    ClientToScreen(&at);
    GetParent()->ScreenToClient(&at);
    RECT s{};
    GetWindowRect(&s);
    GetParent()->ScreenToClient(&s);
    const int left = Clamp(at.x - m_pressOffset);
    MoveWindow(left, s.top, s.right - s.left, s.bottom - s.top, TRUE);
}

void CTNXTimelineSplitterWnd::OnLButtonUp(UINT, CPoint point)
{
    if (m_dragging && GetParent()) {
        POINT at = point;
        ClientToScreen(&at);
        GetParent()->ScreenToClient(&at);
        RECT s{};
        GetWindowRect(&s);
        GetParent()->ScreenToClient(&s);
        const int width = s.right - s.left;
        const int left = Clamp(at.x - m_pressOffset);
        m_kept = {left, s.top, left + width, s.bottom};
        MoveWindow(&m_kept, TRUE);
        ::ReleaseCapture();
        m_dragging = false;
        Relayout();
        GetParent()->SendMessage(kMovedMessage, 0, 0);
    }
    FocusHost(m_hWnd);
}

} // namespace timeline
