#include "timeline/rows.h"

#include <algorithm>
#include <cmath>

#include "common/trace.h"

namespace timeline {
namespace {

constexpr int kInnerMargin = 1;
constexpr int kFullBar = 1, kLowerHalf = 2, kAudioStrip = 3, kSearchResult = 4;

// Recorded video lies under every other kind.
constexpr int kDrawOrder[] = {6, 7, 1, 4, 8, 20, 21, 22, 23, 30, 31, 32};

COLORREF SearchResultColour(int value)
{
    switch (value) {
    case 1:
    case 20:
        return RGB(96, 128, 164);
    case 5:
        return RGB(120, 80, 67);
    case 8:
        return RGB(217, 73, 62);
    case 22:
    case 23:
        return RGB(32, 133, 0);
    default:
        return RGB(49, 59, 107);
    }
}

} // namespace

MarkColours ColoursOfKind(int kind)
{
    switch (kind) {
    case 1:
        return {RGB(223, 0, 36), RGB(223, 0, 36), kFullBar};
    case 4:
        return {RGB(255, 219, 2), RGB(255, 219, 2), kFullBar};
    case 6:
        return {RGB(139, 157, 179), RGB(80, 107, 137), kFullBar};
    case 7:
        return {RGB(0, 255, 18), RGB(0, 255, 18), kAudioStrip};
    case 8:
        return {RGB(0, 0, 0), RGB(0, 0, 0), kFullBar};
    case 20:
        return {RGB(223, 0, 36), RGB(223, 0, 36), kLowerHalf};
    case 21:
        return {RGB(255, 219, 2), RGB(255, 219, 2), kLowerHalf};
    case 22:
        return {RGB(255, 128, 0), RGB(255, 128, 0), kLowerHalf};
    case 23:
        return {RGB(255, 128, 0), RGB(255, 128, 0), kFullBar};
    case 30:
    case 31:
    case 32:
        return {RGB(49, 59, 107), RGB(49, 59, 107), kSearchResult};
    default:
        return {0, 0, 0};
    }
}

CTNXTimelineMarksWnd::CTNXTimelineMarksWnd(CTNXTimelineCache* cache, CTNXTimelineScaleInfo* scale)
    : m_cache(cache), m_scale(scale)
{
}

CTNXTimelineMarksWnd::~CTNXTimelineMarksWnd()
{
    if (m_cache)
        m_cache->DetachObserver(this);
}

BOOL CTNXTimelineMarksWnd::Create(const QString& name, const RECT& rect, CWnd* parent, UINT id)
{
    return CWnd::Create(nullptr, WindowName(name), WS_CHILD | WS_VISIBLE, rect, parent, id);
}

int CTNXTimelineMarksWnd::OnCreate(LPCREATESTRUCT cs)
{
    if (CWnd::OnCreate(cs) == -1) {
        VT_TRACE_TIMELINE(TRACE_ERROR, u"CTNXTimelineMarksWnd::OnCreate", u"Failed to create main controls window");
        return -1;
    }
    UpdateGeometry();
    if (m_cache)
        m_cache->AttachObserver(this);
    return 0;
}

void CTNXTimelineMarksWnd::OnDestroy()
{
    if (m_cache)
        m_cache->DetachObserver(this);
    m_hairline = nullptr;
    CWnd::OnDestroy();
}

void CTNXTimelineMarksWnd::OnSize(UINT type, int cx, int cy)
{
    CWnd::OnSize(type, cx, cy);
    UpdateGeometry();
}

void CTNXTimelineMarksWnd::UpdateGeometry()
{
    if (!m_hWnd)
        return;
    ::GetClientRect(m_hWnd, &m_client);
    m_daysPerPixel = DaysPerPixel(m_cache, m_client.right - m_client.left);
}

void CTNXTimelineMarksWnd::Repaint()
{
    if (m_hWnd)
        Invalidate(FALSE);
}

void CTNXTimelineMarksWnd::OnViewRangeChanged()
{
    UpdateGeometry();
    Repaint();
}

void CTNXTimelineMarksWnd::SetHasData(bool on)
{
    m_hasData = on;
    Repaint();
}

void CTNXTimelineMarksWnd::SetFirstPixelOffset(int offset)
{
    m_offset = std::max(0, offset);
    Repaint();
}

void CTNXTimelineMarksWnd::MovePlaybackMarkerToCenter()
{
    if (m_cache && m_daysPerPixel > 0)
        m_cache->SetPlaybackTime(TimeOf((m_client.right - m_client.left) / 2));
}

int CTNXTimelineMarksWnd::XOf(DATE time) const
{
    return m_cache ? XOfTime(time, m_cache->GetBeginViewRange(), m_daysPerPixel) : 0;
}

DATE CTNXTimelineMarksWnd::TimeOf(int x) const
{
    return m_cache ? x * m_daysPerPixel + m_cache->GetBeginViewRange() : 0;
}

void CTNXTimelineMarksWnd::OnPaint()
{
    CPaintDC paint(this);
    PaintBuffered(paint, m_client, [this](CDC& dc) { Draw(dc); });
}

void CTNXTimelineMarksWnd::Draw(CDC& dc)
{
    const int rowsEnd = m_client.bottom - m_bottomMargin;
    dc.FillSolidRect(m_client.left, rowsEnd, m_client.right - m_client.left, m_bottomMargin, kTimelineBackground);
    dc.FillSolidRect(m_client.left, m_client.top, m_client.right - m_client.left, rowsEnd - m_client.top,
                     kRowsBackground);
    // A window without width or a view without span has no time axis: nothing more to draw.
    if (!m_cache || !(m_daysPerPixel > 0))
        return;
    for (const auto& [line, camera] : *m_cache) {
        const int top = m_client.top + kRowHeight * static_cast<int>(line) - m_offset;
        DrawRow(dc, line, top, rowsEnd);
    }
    CPen border(PS_SOLID, 1, kRowsBorder);
    CPen* oldPen = dc.SelectObject(&border);
    const int b = rowsEnd - 1;
    dc.MoveTo(m_client.left, m_client.top);
    dc.LineTo(m_client.left, b);
    dc.LineTo(m_client.right - 1, b);
    dc.LineTo(m_client.right - 1, m_client.top);
    dc.LineTo(m_client.left, m_client.top);
    CPen linePen(PS_SOLID, 1, kLinePlayback);
    CBrush lineBrush(kLinePlayback);
    dc.SelectObject(&linePen);
    CBrush* oldBrush = dc.SelectObject(&lineBrush);
    for (const auto& [line, camera] : *m_cache) {
        const DATE t = m_cache->GetLinePlaybackTime(line);
        if (!(t > 0))
            continue;
        const int top = m_client.top + kRowHeight * static_cast<int>(line) - m_offset;
        const int x = XOf(t) + m_client.left;
        const POINT tri[3] = {{x - 5, top - 1}, {x + 5, top - 1}, {x, top + 7}};
        dc.Polygon(tri, 3);
        dc.MoveTo(x, top + 7);
        dc.LineTo(x, top + kRowBar);
    }
    dc.SelectObject(oldBrush);
    dc.SelectObject(oldPen);
    if (m_hasData && m_hairline && m_hairline->GetHeight() > 0) {
        m_hairline->Render(true);
        const int h = m_client.bottom - m_client.top;
        const int x = XOf(m_cache->GetPlaybackTime()) + m_client.left - CTNXTimelineHairline::kWidth / 2;
        const int from = std::max(0, m_hairline->GetHeight() - h);
        dc.TransparentBlt(x, 0, CTNXTimelineHairline::kWidth, std::min(h, m_hairline->GetHeight()),
                          m_hairline->GetPictureDC(), 0, from, CTNXTimelineHairline::kWidth,
                          std::min(h, m_hairline->GetHeight()), kTransparentKey);
    }
}

void CTNXTimelineMarksWnd::DrawRow(CDC& dc, unsigned int line, int top, int rowsEnd)
{
    if (top >= rowsEnd)
        return;
    const int bottom = std::min(top + kRowBar, rowsEnd);
    if (top + 9 < rowsEnd)
        dc.FillSolidRect(m_client.left + kInnerMargin, top + 9, m_client.right - m_client.left - 2 * kInnerMargin, 1,
                         kTimelineBackground);
    const DATE b = std::max(m_cache->GetBeginResultRange(), m_cache->GetBeginViewRange());
    const DATE e = std::min(m_cache->GetEndResultRange(), m_cache->GetEndViewRange());
    if (e > b) {
        CPen pen(PS_SOLID, 1, kRowsBorder);
        CBrush brush(kTimelineBackground);
        CPen* oldPen = dc.SelectObject(&pen);
        CBrush* oldBrush = dc.SelectObject(&brush);
        dc.Rectangle(std::max(XOf(b), static_cast<int>(m_client.left)), top,
                     std::min(XOf(e), static_cast<int>(m_client.right)), bottom);
        dc.SelectObject(oldBrush);
        dc.SelectObject(oldPen);
    }
    if (const double step = m_scale ? m_scale->GetSmallTickInterval() : 0; step > 0) {
        CPen pen(PS_SOLID, 1, kRowsTicks);
        CPen* oldPen = dc.SelectObject(&pen);
        const DATE resultBegin = m_cache->GetBeginResultRange(), resultEnd = m_cache->GetEndResultRange();
        for (DATE t = m_scale->GetFirstSmallTick(); t < resultEnd && t < m_cache->GetEndViewRange(); t += step) {
            const int x = XOf(t);
            if (t > resultBegin && m_client.left < x && x < m_client.right) {
                dc.MoveTo(x, top + 1);
                dc.LineTo(x, std::min(top + 17, rowsEnd));
            }
        }
        dc.SelectObject(oldPen);
    }
    const CTNXTimelineCacheCamera* camera = m_cache->GetLine(line);
    if (!camera)
        return;
    const mediadb::CTNXTimeInterval view(m_cache->GetBeginViewRange(), m_cache->GetEndViewRange());
    for (int kind : kDrawOrder) {
        if (!camera->IsShown(kind))
            continue;
        MarkSet marks;
        m_cache->GetMarks(line, kind, view, marks);
        const MarkColours colours = ColoursOfKind(kind);
        for (const mediadb::ISDKTimeInterval* mark : marks) {
            if (colours.shape == kSearchResult) {
                CPen pen(PS_SOLID, 2, SearchResultColour(mark->GetType()));
                CPen* oldPen = dc.SelectObject(&pen);
                const int x = XOf(mark->GetStart());
                const POINT diamond[5] = {
                    {x, top + 6}, {x + 3, top + 9}, {x, top + 12}, {x - 3, top + 9}, {x, top + 6}};
                dc.Polyline(diamond, 5);
                dc.SelectObject(oldPen);
            } else {
                DrawMark(dc, colours, mark->GetStart(), mark->GetEnd(), top, rowsEnd);
            }
        }
    }
}

void CTNXTimelineMarksWnd::DrawMark(CDC& dc, const MarkColours& colours, DATE begin, DATE end, int top, int rowsEnd)
{
    int left = std::max(XOf(begin), static_cast<int>(m_client.left));
    int right = std::min(XOf(end), static_cast<int>(m_client.right));
    if (left == right)
        right = left + 1;
    if (left > right)
        return;
    int y0 = 1, y1 = 17;
    if (colours.shape == kLowerHalf)
        y0 = 9;
    else if (colours.shape == kAudioStrip)
        y0 = 17, y1 = 19;
    if (top + y0 >= rowsEnd)
        return;
    CPen pen(PS_SOLID, 1, colours.pen);
    CBrush brush(colours.brush);
    CPen* oldPen = dc.SelectObject(&pen);
    CBrush* oldBrush = dc.SelectObject(&brush);
    dc.Rectangle(left, top + y0, right, std::min(top + y1, rowsEnd));
    dc.SelectObject(oldBrush);
    dc.SelectObject(oldPen);
}

} // namespace timeline
