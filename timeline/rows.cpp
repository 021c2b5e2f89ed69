/*
 * Draws one row per line of the cache, with its marks, playback markers and the time selection,
 * and turns mouse, wheel, joystick and timer input into new playback times, selections and view
 * ranges. State lives in the cache: the handlers change it there, and painting reads it back
 * through XOf, whose inverse is TimeOf. Both depend on m_daysPerPixel, which has to be refreshed
 * whenever the width or the view range changes. A press picks a drag mode, moves and timers feed
 * DragTo or AutoScroll, and the release ends the drag.
 */
#include "timeline/rows.h"

#include <algorithm>
#include <cmath>

#include "common/trace.h"
#include "platform/ui/winuser.h"
#include "timeline/panes.h"

namespace timeline {
namespace {

constexpr int kInnerMargin = 1;
// Shapes that DrawRow and DrawMark choose the drawing by. DrawMark singles out the lower half and
// the audio strip; every other shape that reaches it is drawn as a full bar.
constexpr int kFullBar = 1, kLowerHalf = 2, kAudioStrip = 3, kSearchResult = 4, kHatchFalling = 5, kHatchRising = 6;
constexpr int kClickSlack = 5;

// Later kinds lie on top; recorded video lies under every other kind.
constexpr int kDrawOrder[] = {6, 8, 23, 4, 1, 22, 21, 20, 9, 24, 10, 30, 32, 31, 7};

// Raises each channel by a fifth, cut to a whole number and capped at 255: 157 becomes 188 and 223
// becomes 255. Black stays black, so a selection does not show on a black mark.
COLORREF Brightened(COLORREF c)
{
    const auto up = [](int v) { return std::min(255, static_cast<int>(v * 1.2)); };
    return RGB(up(GetRValue(c)), up(GetGValue(c)), up(GetBValue(c)));
}

// With a null instance LoadCursor returns a shared system cursor, which must not be destroyed, so
// nothing is released here.
void SetCursorShape(LPCWSTR cursor)
{
    ::SetCursor(::LoadCursor(nullptr, cursor));
}

// The value is the type of the single mark, not the kind it was fetched under; marks of kinds 30,
// 31 and 32 all take their colour from here.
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

// Each kind in kDrawOrder needs a case here. Kind 6 is the one whose two colours differ, which
// gives it a visible outline. For search results just the shape counts, since DrawRow takes their
// colour from SearchResultColour.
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
    case 9:
        return {RGB(0, 0, 0), RGB(0, 0, 0), kHatchRising};
    case 10:
        return {RGB(223, 0, 36), RGB(223, 0, 36), kHatchRising};
    case 20:
        return {RGB(223, 0, 36), RGB(223, 0, 36), kLowerHalf};
    case 21:
        return {RGB(255, 219, 2), RGB(255, 219, 2), kLowerHalf};
    case 22:
        return {RGB(255, 128, 0), RGB(255, 128, 0), kLowerHalf};
    case 23:
        return {RGB(255, 128, 0), RGB(255, 128, 0), kFullBar};
    case 24:
        return {RGB(255, 0, 0), RGB(255, 0, 0), kHatchFalling};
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

// Detaches for an object whose window was not destroyed first. After a normal OnDestroy this is a
// second detach of the same observer. The cache pointer is kept until here, so the cache has to
// outlive this object.
CTNXTimelineMarksWnd::~CTNXTimelineMarksWnd()
{
    if (m_cache)
        m_cache->DetachObserver(this);
}

BOOL CTNXTimelineMarksWnd::Create(const QString& name, const RECT& rect, CWnd* parent, UINT id)
{
    return CWnd::Create(nullptr, WindowName(name), WS_CHILD | WS_VISIBLE, rect, parent, id);
}

// Returning -1 makes the window creation fail. The geometry is computed before attaching, so the
// first notification from the cache finds a valid scale.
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

// Cuts what could still call into the window: the cache's notifications and the hover, auto-scroll
// and joystick timers. With the hairline pointer cleared, HairlineHit reports no hit from here on.
void CTNXTimelineMarksWnd::OnDestroy()
{
    if (m_cache)
        m_cache->DetachObserver(this);
    m_hairline = nullptr;
    KillTimer(kHoverTimer);
    StopAutoScroll();
    // The exchange clears the stored id as it hands it to KillTimer, so a nonzero id means a
    // running timer.
    if (m_joystickTimer)
        KillTimer(std::exchange(m_joystickTimer, 0));
    m_tooltip.Hide();
    CWnd::OnDestroy();
}

void CTNXTimelineMarksWnd::OnSize(UINT type, int cx, int cy)
{
    CWnd::OnSize(type, cx, cy);
    UpdateGeometry();
}

// Refreshes the cached client rectangle and the time width of a pixel. XOf and TimeOf work with
// these stored values, so a change of size or view range has to pass through here before the next
// paint or hit test.
void CTNXTimelineMarksWnd::UpdateGeometry()
{
    if (!m_hWnd)
        return;
    ::GetClientRect(m_hWnd, &m_client);
    m_daysPerPixel = DaysPerPixel(m_cache, m_client.right - m_client.left);
}

// No background erase is requested: Draw fills the whole client area itself, and erasing first
// would make it flicker.
void CTNXTimelineMarksWnd::Repaint()
{
    if (m_hWnd)
        Invalidate(FALSE);
}

// The scale comes first, since the repaint places everything with it.
void CTNXTimelineMarksWnd::OnViewRangeChanged()
{
    UpdateGeometry();
    Repaint();
}

// Without data the rows are still drawn, but the highlight, the playback marker and the selection
// are left out, and button presses are ignored.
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

// Without a positive scale each pixel would map to the begin of the view, so the playback time is
// then left as it is.
void CTNXTimelineMarksWnd::MovePlaybackMarkerToCenter()
{
    if (m_cache && m_daysPerPixel > 0)
        m_cache->SetPlaybackTime(TimeOf((m_client.right - m_client.left) / 2));
}

// Gives a position relative to the begin of the view, not held inside the window; drawing code
// clips the result itself.
int CTNXTimelineMarksWnd::XOf(DATE time) const
{
    return m_cache ? XOfTime(time, m_cache->GetBeginViewRange(), m_daysPerPixel) : 0;
}

// At a scale of 1/1440 day per pixel, x = 60 lies one hour after the begin of the view. Positions
// outside the window give times outside the view, which OnMouseMove uses to find how far the
// pointer has overrun an edge.
DATE CTNXTimelineMarksWnd::TimeOf(int x) const
{
    return m_cache ? x * m_daysPerPixel + m_cache->GetBeginViewRange() : 0;
}

void CTNXTimelineMarksWnd::OnPaint()
{
    CPaintDC paint(this);
    PaintBuffered(paint, m_client, [this](CDC& dc) { Draw(dc); });
}

// Paints the part of the rectangle that lies in the selection in a brighter shade: for a rectangle
// from 10 to 50 and a selection from 30 to 100 it fills 30 to 50. It covers what is there, so call
// it after drawing the rectangle and before whatever has to lie on top.
void CTNXTimelineMarksWnd::Highlight(CDC& dc, const RECT& rect, COLORREF colour)
{
    if (!m_hasData || !m_cache || !(m_cache->IsRangeSelected() || m_dragMode == kDragNewSelection))
        return;
    const int left = std::max(static_cast<int>(rect.left), XOf(m_cache->GetBeginSelectionRange()));
    const int right = std::min(static_cast<int>(rect.right), XOf(m_cache->GetEndSelectionRange()));
    if (right > left && rect.bottom > rect.top)
        dc.FillSolidRect(left, rect.top, right - left, rect.bottom - rect.top, Brightened(colour));
}

namespace {

// A picture keyed on kTransparentKey, its bottom part as high as the window, at x.
void DrawKeyedFromBottom(CDC& dc, CBitmap* picture, int x, int height)
{
    BITMAP bm{};
    if (!picture || !picture->GetBitmap(&bm) || height <= 0)
        return;
    CDC source;
    source.CreateCompatibleDC(&dc);
    CBitmap* old = source.SelectObject(picture);
    // A picture 100 high in a window 40 high gives its rows 60 to 99; a lower picture is copied
    // whole.
    const int h = std::min(height, static_cast<int>(bm.bmHeight));
    dc.TransparentBlt(x, 0, bm.bmWidth, h, &source, 0, bm.bmHeight - h, bm.bmWidth, h, kTransparentKey);
    // The picture has to leave the temporary device context before that goes, because a bitmap can
    // be selected into just one context at a time.
    source.SelectObject(old);
}

} // namespace

// Paints from back to front: the background, the rows with their marks, the border, the markers of
// single lines, the common playback marker and last the selection. Moving a step changes what
// covers what.
void CTNXTimelineMarksWnd::Draw(CDC& dc)
{
    const int rowsEnd = m_client.bottom - m_bottomMargin;
    dc.FillSolidRect(m_client.left, rowsEnd, m_client.right - m_client.left, m_bottomMargin, kTimelineBackground);
    dc.FillSolidRect(m_client.left, m_client.top, m_client.right - m_client.left, rowsEnd - m_client.top,
                     kRowsBackground);
    // A window without width or a view without span has no time axis: nothing more to draw.
    if (!m_cache || !(m_daysPerPixel > 0))
        return;
    // Inset by one pixel so that the border stays free of the highlight.
    Highlight(dc, RECT{m_client.left + 1, m_client.top + 1, m_client.right - 1, rowsEnd - 1}, kRowsBackground);
    for (const auto& [line, camera] : *m_cache) {
        const int top = m_client.top + kRowHeight * static_cast<int>(line) - m_offset;
        DrawRow(dc, line, top, rowsEnd);
    }
    // The border follows the rows because their bars and marks can reach the window's edges.
    // LineTo leaves out its end point, so each corner is drawn by the line that starts there.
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
    // This call returns the border pen, which is not kept: the pen to put back at the end is still
    // the one saved in oldPen.
    dc.SelectObject(&linePen);
    CBrush* oldBrush = dc.SelectObject(&lineBrush);
    // A second pass, after all rows are finished: each triangle starts one pixel above its own
    // row, where a row drawn later could cover it.
    for (const auto& [line, camera] : *m_cache) {
        const DATE t = m_cache->GetLinePlaybackTime(line);
        // A line whose playback time is zero or less gets no marker; the negated test drops a NaN
        // as well.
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
    if (m_cache->empty() || !m_hasData)
        return;
    if (m_hairline && m_hairline->GetHeight() > 0) {
        m_hairline->Render(m_dragMode != kDragNewSelection);
        const int h = m_client.bottom - m_client.top;
        const int x = XOf(m_cache->GetPlaybackTime()) + m_client.left - CTNXTimelineHairline::kWidth / 2;
        // Shows the bottom part of the picture when it is higher than the window: with a height of
        // 500 in a window of 300, it starts at source row 200. HairlineHit must use the same
        // shift.
        const int from = std::max(0, m_hairline->GetHeight() - h);
        dc.TransparentBlt(x, 0, CTNXTimelineHairline::kWidth, std::min(h, m_hairline->GetHeight()),
                          m_hairline->GetPictureDC(), 0, from, CTNXTimelineHairline::kWidth,
                          std::min(h, m_hairline->GetHeight()), kTransparentKey);
    }
    DrawSelection(dc);
}

// Relies on Draw having checked the cache and the data flag. The handles come in two looks, one
// for a selection still being drawn, and are rebuilt when the look changes rather than at each
// paint.
void CTNXTimelineMarksWnd::DrawSelection(CDC& dc)
{
    if (!m_selection || m_selection->GetHeight() <= 0)
        return;
    const DATE begin = m_cache->GetBeginSelectionRange(), end = m_cache->GetEndSelectionRange();
    const int c = XOf(begin), d = XOf(end);
    const bool selecting = m_dragMode == kDragNewSelection;
    if (d <= m_client.left || c >= m_client.right || (!m_cache->IsRangeSelected() && !selecting))
        return;
    if (!m_selection->IsBeginHandleBuilt() || m_selection->IsBeginHandleSelecting() != selecting)
        m_selection->BuildBeginHandle(selecting);
    if (!m_selection->IsEndHandleBuilt() || m_selection->IsEndHandleSelecting() != selecting)
        m_selection->BuildEndHandle(selecting);
    // The label starts at the visible part of the selection, so that it stays readable when the
    // begin is scrolled out.
    const int e = std::max(static_cast<int>(m_client.left), c);
    CBitmap* label = nullptr;
    if (m_cache->IsRangeSelected()) {
        m_selection->SetDuration(COleDateTime(begin), COleDateTime(end));
        // Passes the visible width and the full one. For a selection from -50 to 200 in a window
        // 800 wide these are 199 and 250.
        m_selection->SetLabelWidths(std::min(d, static_cast<int>(m_client.right)) - e - 1, d - c);
        label = m_selection->GetLabelBitmap();
    } else {
        // A selection drawn out of a single point has no label yet.
        m_selection->SetDuration(COleDateTime(), COleDateTime());
        m_selection->SetLabelWidths(0, 0);
    }
    const int h = m_client.bottom - m_client.top;
    const int w = CTNXTimelineSelection::kHandleWidth;
    // Each handle is centred on its edge and tested by itself, so it still shows when its edge
    // lies just outside the window but half its width reaches in.
    if (c + w / 2 > m_client.left && c - w / 2 < m_client.right)
        DrawKeyedFromBottom(dc, m_selection->GetBeginHandle(), c - w / 2, h);
    if (d + w / 2 > m_client.left && d - w / 2 < m_client.right)
        DrawKeyedFromBottom(dc, m_selection->GetEndHandle(), d - w / 2, h);
    BITMAP bm{};
    if (label && label->GetBitmap(&bm)) {
        CDC source;
        source.CreateCompatibleDC(&dc);
        CBitmap* old = source.SelectObject(label);
        dc.TransparentBlt(e + 1, h - bm.bmHeight, bm.bmWidth, bm.bmHeight, &source, 0, 0, bm.bmWidth, bm.bmHeight,
                          kTransparentKey);
        source.SelectObject(old);
    }
}

// Builds a row from the bottom up: a thin middle line, the bar of the searched range, the ticks
// and then the marks. It needs a cache, which Draw has checked. rowsEnd keeps most of this out of
// the band below the rows.
void CTNXTimelineMarksWnd::DrawRow(CDC& dc, unsigned int line, int top, int rowsEnd)
{
    if (top >= rowsEnd)
        return;
    const int bottom = std::min(top + kRowBar, rowsEnd);
    if (top + 9 < rowsEnd) {
        const RECT rowLine{m_client.left + kInnerMargin, top + 9, m_client.right - kInnerMargin, top + 10};
        dc.FillSolidRect(&rowLine, kTimelineBackground);
        Highlight(dc, rowLine, kTimelineBackground);
    }
    // The bar covers the part of the result range that is in view; if the two do not overlap, just
    // the middle line shows.
    const DATE b = std::max(m_cache->GetBeginResultRange(), m_cache->GetBeginViewRange());
    const DATE e = std::min(m_cache->GetEndResultRange(), m_cache->GetEndViewRange());
    if (e > b) {
        CPen pen(PS_SOLID, 1, kRowsBorder);
        CBrush brush(kTimelineBackground);
        CPen* oldPen = dc.SelectObject(&pen);
        CBrush* oldBrush = dc.SelectObject(&brush);
        const RECT bar{std::max(XOf(b), static_cast<int>(m_client.left)), top,
                       std::min(XOf(e), static_cast<int>(m_client.right)), bottom};
        dc.Rectangle(&bar);
        Highlight(dc, bar, kTimelineBackground);
        dc.SelectObject(oldBrush);
        dc.SelectObject(oldPen);
    }
    // The check for a positive step also guards the loop below, which would not end with a step of
    // 0.
    if (const double step = m_scale ? m_scale->GetSmallTickInterval() : 0; step > 0) {
        CPen pen(PS_SOLID, 1, kRowsTicks);
        CPen* oldPen = dc.SelectObject(&pen);
        const DATE resultBegin = m_cache->GetBeginResultRange(), resultEnd = m_cache->GetEndResultRange();
        for (DATE t = m_scale->GetFirstSmallTick(); t < resultEnd && t < m_cache->GetEndViewRange(); t += step) {
            const int x = XOf(t);
            // Ticks on the begin of the results or on the window's edges are left out, as the
            // bar's outline and the border are there.
            if (t > resultBegin && m_client.left < x && x < m_client.right) {
                dc.MoveTo(x, top + 1);
                dc.LineTo(x, std::min(top + 17, rowsEnd));
            }
        }
        dc.SelectObject(oldPen);
    }
    // A line without a camera keeps its bar and ticks but has no marks.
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
            // A search result is a point in time: its end is ignored, and a diamond stands at its
            // start. The fifth point repeats the first, as Polyline does not close the figure by
            // itself.
            if (colours.shape == kSearchResult) {
                CPen pen(PS_SOLID, 2, SearchResultColour(mark->GetType()));
                CPen* oldPen = dc.SelectObject(&pen);
                const int x = XOf(mark->GetStart());
                const POINT diamond[5] = {
                    {x, top + 6}, {x + 3, top + 9}, {x, top + 12}, {x - 3, top + 9}, {x, top + 6}};
                dc.Polyline(diamond, 5);
                dc.SelectObject(oldPen);
            } else if (colours.shape == kHatchFalling || colours.shape == kHatchRising) {
                DrawHatched(dc, colours, mark->GetStart(), mark->GetEnd(), top);
            } else {
                DrawMark(dc, colours, mark->GetStart(), mark->GetEnd(), top, rowsEnd);
            }
        }
    }
}

// Draws a mark as a bar cut to the window and to the end of the rows, then repeats it in brighter
// colours where the selection covers it.
void CTNXTimelineMarksWnd::DrawMark(CDC& dc, const MarkColours& colours, DATE begin, DATE end, int top, int rowsEnd)
{
    int left = std::max(XOf(begin), static_cast<int>(m_client.left));
    int right = std::min(XOf(end), static_cast<int>(m_client.right));
    // A mark shorter than a pixel would vanish, so one with both ends at 120 is drawn from 120 to
    // 121. One wholly outside the window has its ends crossed by the clipping and is dropped by
    // the next test.
    if (left == right)
        right = left + 1;
    if (left > right)
        return;
    // Offsets from the row's top: 1 to 17 for a full bar, 9 to 17 for the lower half, and 17 to 19
    // for the audio strip, which lies below the bars and so stays visible with them.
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
    const RECT mark{left, top + y0, right, std::min(top + y1, rowsEnd)};
    dc.Rectangle(&mark);
    // The first call brightens the whole mark in the outline's colour, the second its inside in
    // the filling's. In the other order the outline's colour would cover the inside.
    Highlight(dc, mark, colours.pen);
    Highlight(dc, RECT{mark.left + 1, mark.top + 1, mark.right - 1, mark.bottom - 1}, colours.brush);
    dc.SelectObject(oldBrush);
    dc.SelectObject(oldPen);
}

// The hatch of an 8-pixel pattern fixed to the window, one-pixel lines, the marks below showing
// between them; neither cut at the rows' end nor highlighted.
void CTNXTimelineMarksWnd::DrawHatched(CDC& dc, const MarkColours& colours, DATE begin, DATE end, int top)
{
    const int left = std::max(XOf(begin), static_cast<int>(m_client.left));
    const int right = std::min(XOf(end), static_cast<int>(m_client.right));
    const int y0 = top, y1 = top + 19;
    if (right <= left)
        return;
    const bool rising = colours.shape == kHatchRising;
    for (int y = y0; y < y1; ++y) {
        // Falling lines hold x - y fixed, rising ones x + y, both modulo 8.
        const int phase = rising ? ((-y) % 8 + 8) % 8 : ((y % 8) + 8) % 8;
        // Finds the first x from left on with the wanted phase: for a falling line with y = 3 and
        // left = 10 the phase is 3, and x becomes 11. Adding 8 before the second modulo is needed
        // because % keeps the sign of a negative left side.
        int x = left + ((phase - left) % 8 + 8) % 8;
        for (; x < right; x += 8)
            dc.SetPixel(x, y, colours.brush);
    }
}

// Turns a window point into a point of the hairline's picture, whose middle column stands on the
// playback time and whose bottom lies at the window's bottom. With a picture 500 high in a window
// of 300, y = 10 becomes row 210, the row Draw shows there. Returns 0 for no hit.
int CTNXTimelineMarksWnd::HairlineHit(CPoint point) const
{
    if (!m_hasData || !m_hairline || m_hairline->GetHeight() <= 0)
        return 0;
    return m_hairline->HitTest(CTNXTimelineHairline::kWidth / 2 + point.x - XOf(m_cache->GetPlaybackTime()) -
                                   m_client.left,
                               m_client.top + m_hairline->GetHeight() + point.y - m_client.bottom);
}

// As HairlineHit, but x counts from the begin of the selection. Without a selected range nothing
// can be hit.
int CTNXTimelineMarksWnd::SelectionHit(CPoint point) const
{
    if (!m_hasData || !m_selection || !m_cache->IsRangeSelected() || m_selection->GetHeight() <= 0)
        return 0;
    return m_selection->HitTest(point.x - XOf(m_cache->GetBeginSelectionRange()),
                                m_client.top + m_selection->GetHeight() + point.y - m_client.bottom);
}

// Records the time under the pointer and picks the drag mode from the part that was hit. The press
// time is stored even when no part was hit, because DragTo and OnLButtonUp measure from it to tell
// a click from a drag.
void CTNXTimelineMarksWnd::OnLButtonDown(UINT, CPoint point)
{
    if (!m_hasData || !m_cache)
        return;
    ::SetFocus(m_hWnd);
    if (m_cache->empty())
        return;
    m_pressTime = TimeOf(point.x);
    if (!m_hairline)
        return;
    const int h = HairlineHit(point), s = SelectionHit(point);
    const DATE p = m_cache->GetPlaybackTime();
    const bool onMarker = h == CTNXTimelineHairline::kHitLeft || h == CTNXTimelineHairline::kHitRight ||
                          h == CTNXTimelineHairline::kHitLine;
    const bool onSelection = s == CTNXTimelineSelection::kHitBeginLine || s == CTNXTimelineSelection::kHitEndLine ||
                             s == CTNXTimelineSelection::kHitLabel;
    // Otherwise the release decides: a click sets the playback time, a drag selects.
    if (!onMarker && !onSelection)
        return;
    // Where parts overlap, this order decides: the selection's label, the playback marker's
    // handles, its line, then the selection's begin and end.
    if (s == CTNXTimelineSelection::kHitLabel) {
        m_dragMode = kDragSelectionMove;
    } else if (h == CTNXTimelineHairline::kHitLeft || h == CTNXTimelineHairline::kHitRight) {
        m_cache->SetSelectionRange(p, p);
        m_dragMode = kDragNewSelection;
    } else if (h == CTNXTimelineHairline::kHitLine) {
        m_dragMode = kDragPlayback;
    } else if (s == CTNXTimelineSelection::kHitBeginLine) {
        m_dragMode = kDragSelectionBegin;
    } else {
        m_dragMode = kDragSelectionEnd;
    }
    // Keeps the distance between the grabbed point and the playback time, so that a new selection
    // starts exactly at the marker and not where the handle was pressed.
    m_pressOffset = m_pressTime - p;
    Repaint();
    // Capture keeps the moves coming when the pointer leaves the window, which the scrolling at
    // the edges needs.
    SetCapture();
}

void CTNXTimelineMarksWnd::OnMouseMove(UINT flags, CPoint point)
{
    if (!Active())
        return;
    // A leave request holds for one WM_MOUSELEAVE, so it is renewed with each move.
    TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, m_hWnd, 0};
    ::TrackMouseEvent(&track);
    // Setting a timer under the same id restarts it, so it fires once the pointer has rested for
    // the whole interval.
    SetTimer(kHoverTimer, kHoverMs);
    if (std::abs(point.x - m_hover.x) > 5)
        m_tooltip.Hide();
    const int h = HairlineHit(point), s = SelectionHit(point);
    if (h == CTNXTimelineHairline::kHitLine || s == CTNXTimelineSelection::kHitBeginLine ||
        s == CTNXTimelineSelection::kHitEndLine)
        SetCursorShape(IDC_SIZEWE);
    else if (h == CTNXTimelineHairline::kHitLeft || h == CTNXTimelineHairline::kHitRight ||
             s == CTNXTimelineSelection::kHitLabel)
        SetCursorShape(IDC_HAND);
    else if (!(flags & MK_LBUTTON) && m_dragMode == kDragNone)
        SetCursorShape(IDC_ARROW);
    if (flags & MK_LBUTTON) {
        DATE t = TimeOf(point.x);
        if (m_dragMode != kDragNone) {
            if (point.x < m_client.left) {
                if (!m_autoScrollTimer) {
                    // The first overrun scrolls the view by the distance past the edge; the timer
                    // goes on from there. The time is then read again at the edge, since the view
                    // has moved. Moving a whole selection keeps the pointer's own time, because
                    // that drag works with differences.
                    m_cache->SetCenterViewRange(m_cache->GetCenterViewRange() - (TimeOf(m_client.left) - t), true);
                    if (m_dragMode != kDragSelectionMove)
                        t = TimeOf(0);
                    m_autoScrollTimer = SetTimer(kAutoScrollTimer, 100);
                }
            } else if (point.x > m_client.right) {
                if (!m_autoScrollTimer) {
                    m_cache->SetCenterViewRange(m_cache->GetCenterViewRange() + (t - TimeOf(m_client.right)), true);
                    if (m_dragMode != kDragSelectionMove)
                        t = TimeOf(m_client.right);
                    m_autoScrollTimer = SetTimer(kAutoScrollTimer, 100);
                }
            } else {
                StopAutoScroll();
            }
        }
        // Called without a drag mode too: DragTo then turns a press on free space into a
        // selection.
        DragTo(t, point);
        if (m_selection && (s == CTNXTimelineSelection::kHitBeginLine || s == CTNXTimelineSelection::kHitEndLine))
            Repaint();
    }
    if (m_selection && m_selection->SetLabelHover(s == CTNXTimelineSelection::kHitLabel))
        Repaint();
    const DATE p = m_cache->GetPlaybackTime();
    // While the playback time lies inside the selection the hot state of the marker's handles is
    // left unchanged.
    if (m_hairline && (m_cache->GetBeginSelectionRange() > p || p > m_cache->GetEndSelectionRange())) {
        if (m_hairline->SetLeftHot(h == CTNXTimelineHairline::kHitLeft))
            Repaint();
        if (m_hairline->SetRightHot(h == CTNXTimelineHairline::kHitRight))
            Repaint();
    }
}

// Applies the pointer's time to the cache according to the drag mode. OnMouseMove calls it for
// drags and OnTimer for the joystick.
void CTNXTimelineMarksWnd::DragTo(DATE t, CPoint point)
{
    const DATE begin = m_cache->GetBeginSelectionRange(), end = m_cache->GetEndSelectionRange();
    switch (m_dragMode) {
    case kDragNone:
        if (std::abs(XOf(m_pressTime) - point.x) > kClickSlack)
            m_cache->SetSelectionRange(m_pressTime, t);
        break;
    case kDragPlayback:
        m_cache->SetPlaybackTime(t);
        break;
    case kDragNewSelection: {
        // b works out as the playback time at the press. With the marker at 12:00, its handle
        // pressed at 12:02 and the pointer now at 12:12, the selection runs from 12:00 to 12:10.
        // The sorting lets the drag go either way.
        const DATE a = t - m_pressOffset, b = m_pressTime - m_pressOffset;
        m_cache->SetSelectionRange(std::min(a, b), std::max(a, b));
        break;
    }
    case kDragSelectionBegin:
        // Dragging the begin past the end swaps the roles: with 10:00 to 11:00 selected and the
        // pointer at 11:20, the selection becomes 11:00 to 11:20 and the drag goes on with the
        // end.
        if (t >= end) {
            m_dragMode = kDragSelectionEnd;
            m_cache->SetSelectionRange(end, t);
        } else {
            m_cache->SetSelectionRange(t, end);
        }
        break;
    case kDragSelectionEnd:
        if (t <= begin) {
            m_dragMode = kDragSelectionBegin;
            m_cache->SetSelectionRange(t, begin);
        } else {
            m_cache->SetSelectionRange(begin, t);
        }
        break;
    case kDragSelectionMove: {
        // The moved selection keeps its length and stays inside the recordings.
        DATE first = 0, last = 0;
        m_cache->GetRecordingRange(first, last);
        DATE d = t - m_pressTime;
        // With recordings up to 18:00, a selection from 16:00 to 17:00 dragged by two hours moves
        // by one. The end is checked last, so it decides if the selection is longer than the
        // recordings.
        if (first > begin + d)
            d = first - begin;
        if (end + d > last)
            d = last - end;
        m_cache->SetSelectionRange(begin + d, end + d);
        // The next move then counts from here. After a limited step the press time lags behind the
        // pointer, which has to come back to the grabbed spot before the selection turns round.
        m_pressTime += d;
        break;
    }
    default:
        break;
    }
}

// Ends the press: without a drag mode, a release less than 5 pixels from the press is a click and
// sets the playback time.
void CTNXTimelineMarksWnd::OnLButtonUp(UINT, CPoint point)
{
    if (!Active()) {
        // The capture is given back even if the view went inactive during the drag; otherwise the
        // mouse would stay bound to this window.
        if (::GetCapture() == m_hWnd)
            ::ReleaseCapture();
        return;
    }
    if (m_dragMode == kDragNone) {
        if (std::abs(XOf(m_pressTime) - point.x) < kClickSlack)
            m_cache->SetPlaybackTime(TimeOf(point.x));
        m_pressOffset = 0;
    } else if ((m_dragMode == kDragSelectionBegin || m_dragMode == kDragSelectionEnd) &&
               XOf(m_cache->GetBeginSelectionRange()) == XOf(m_cache->GetEndSelectionRange())) {
        // A selection squeezed to one pixel is removed.
        m_cache->SetSelectionRange(0, 0);
    }
    StopAutoScroll();
    m_dragMode = kDragNone;
    ::ReleaseCapture();
    Repaint();
    // The press had put the focus on this window; it now goes to the window two levels up.
    FocusTimeline(m_hWnd, 2);
}

// May be called with no timer running. The cleared id lets OnMouseMove start a new scroll at the
// next overrun.
void CTNXTimelineMarksWnd::StopAutoScroll()
{
    if (m_autoScrollTimer)
        KillTimer(std::exchange(m_autoScrollTimer, 0));
}

void CTNXTimelineMarksWnd::OnTimer(UINT_PTR id)
{
    if (id == kHoverTimer) {
        // Window timers repeat, so this one is stopped to give a single hover per rest of the
        // pointer.
        KillTimer(kHoverTimer);
        POINT cursor{};
        ::GetCursorPos(&cursor);
        ::ScreenToClient(m_hWnd, &cursor);
        if (Active() && CRect(m_client).PtInRect(cursor))
            OnMouseHover(cursor);
        return;
    }
    if (id == kAutoScrollTimer && m_cache) {
        AutoScroll();
        return;
    }
    if (id == kJoystickTimer && m_cache) {
        // Each tick moves the playback time by two pixels per unit of speed, so a speed of 3 gives
        // 6 pixels and a negative one goes back. The step follows the zoom. DragTo sets the
        // playback time because SetJoystickSpeed chose that drag mode.
        const DATE t = m_cache->GetPlaybackTime() + m_joystickSpeed * 2 * m_daysPerPixel;
        DragTo(t, CPoint(XOf(t), 0));
        return;
    }
    CWnd::OnTimer(id);
}

// Runs every 100 ms while a drag is past an edge, and works in screen coordinates because the
// pointer can be outside the window. The step equals the overrun, so pulling further out scrolls
// faster: 20 pixels at one minute each give 20 minutes a tick.
void CTNXTimelineMarksWnd::AutoScroll()
{
    POINT cursor{};
    ::GetCursorPos(&cursor);
    RECT window{};
    ::GetWindowRect(m_hWnd, &window);
    DATE first = 0, last = 0;
    m_cache->GetRecordingRange(first, last);
    const DATE begin = m_cache->GetBeginSelectionRange(), end = m_cache->GetEndSelectionRange();
    const bool moving = m_dragMode == kDragSelectionMove;
    // When a whole selection is moved, its own edges count instead of the pointer, so scrolling
    // starts when the selection sticks out of the window.
    const int a = moving ? XOf(begin) + window.left : cursor.x;
    const int b = moving ? XOf(end) + window.left : cursor.x;
    const bool selected = m_cache->IsRangeSelected();
    if (a < window.left) {
        DATE d = (window.left - a) * m_daysPerPixel;
        // Computed before the step is limited below, so the view moves by the full overrun even
        // when the selection can move just part of it.
        const DATE centre = m_cache->GetCenterViewRange() - d;
        if (selected && m_dragMode == kDragSelectionBegin)
            m_cache->SetSelectionRange(begin - d, end);
        else if (selected && m_dragMode == kDragSelectionEnd)
            m_cache->SetSelectionRange(begin, end - d);
        else if (selected && moving) {
            if (first > begin - d)
                d = begin - first;
            m_cache->SetSelectionRange(begin - d, end - d);
            // The press time follows the selection, so the next DragTo does not apply this step a
            // second time.
            m_pressTime -= d;
        }
        if (m_dragMode == kDragPlayback)
            m_cache->SetPlaybackTime(m_cache->GetPlaybackTime() - d);
        // The view stops once it shows the begin of the recordings; the selection and playback
        // changes above do not depend on this test.
        if (m_cache->GetBeginViewRange() > first)
            m_cache->SetCenterViewRange(centre, true);
    } else if (b > window.right) {
        DATE d = (b - window.right) * m_daysPerPixel;
        const DATE centre = m_cache->GetCenterViewRange() + d;
        if (selected && m_dragMode == kDragSelectionEnd)
            m_cache->SetSelectionRange(begin, end + d);
        else if (selected && m_dragMode == kDragSelectionBegin)
            m_cache->SetSelectionRange(begin + d, end);
        else if (selected && moving) {
            if (last < end + d)
                d = last - end;
            m_cache->SetSelectionRange(begin + d, end + d);
            m_pressTime += d;
        }
        if (m_dragMode == kDragPlayback)
            m_cache->SetPlaybackTime(m_cache->GetPlaybackTime() + d);
        if (m_cache->GetEndViewRange() < last)
            m_cache->SetCenterViewRange(centre, true);
    }
}

// Starts, changes or stops the movement that the joystick timer carries out in OnTimer. A new
// nonzero speed during a run just replaces the value the next tick reads; 0 stops the timer and
// ends the playback drag mode.
void CTNXTimelineMarksWnd::SetJoystickSpeed(int speed)
{
    if (speed == m_joystickSpeed)
        return;
    if (speed != 0) {
        m_joystickSpeed = speed;
        if (!m_joystickTimer && m_hWnd) {
            m_dragMode = kDragPlayback;
            m_joystickTimer = SetTimer(kJoystickTimer, 100);
        }
        return;
    }
    if (m_joystickTimer)
        KillTimer(std::exchange(m_joystickTimer, 0));
    m_dragMode = kDragNone;
    m_joystickSpeed = 0;
}

BOOL CTNXTimelineMarksWnd::OnMouseWheel(UINT flags, short delta, CPoint point)
{
    if (!m_wheelEnabled || !m_hasData)
        return CWnd::OnMouseWheel(flags, delta, point);
    if (!m_cache || m_cache->empty())
        return 0;
    // Wheel messages carry screen coordinates, so the point is converted before it is tested and
    // turned into the time handed to WheelZoom.
    POINT p = point;
    ::ScreenToClient(m_hWnd, &p);
    if (CRect(m_client).PtInRect(p))
        WheelZoom(m_cache, delta, TimeOf(p.x));
    return CWnd::OnMouseWheel(flags, delta, point);
}

void CTNXTimelineMarksWnd::OnMouseLeave()
{
    // Without this the hover could still fire after the pointer has left.
    KillTimer(kHoverTimer);
    if (m_selection && m_selection->SetLabelHover(false))
        Repaint();
    if (m_hairline) {
        bool changed = m_hairline->SetLeftHot(false);
        // The call stands left of the || so that it runs even when the left handle has already
        // changed.
        changed = m_hairline->SetRightHot(false) || changed;
        if (changed)
            Repaint();
    }
    if (m_cache && !m_cache->empty()) {
        SetCursorShape(IDC_ARROW);
        m_tooltip.Hide();
    }
    CWnd::OnMouseLeave();
}

void CTNXTimelineMarksWnd::OnRButtonUp(UINT, CPoint point)
{
    ShowContextMenu(point, this);
}

} // namespace timeline
