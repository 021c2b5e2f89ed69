/*
 * Draws the time ruler above a timeline and turns mouse input on it into panning, zooming, moving
 * the playback time and resizing the selection. The cache holds the shared state: the handlers
 * change view, playback time and selection there, and its observer calls bring the ruler to
 * recompute its pixel scale and repaint. The scale information derives tick intervals and label
 * format from the zoom level. The playback marker renders into its own off-screen picture, which
 * needs a height first and is then copied with a transparent colour. A button press fixes the drag
 * mode, moves and a scroll timer act on it, and the release ends it.
 */
#include "timeline/ruler.h"
#include "timeline/selection.h"

#include <cmath>
#include <cstdint>

#include "common/timeutils.h"
#include "common/trace.h"
#include "platform/ui/winuser.h"
#include "timeline/panes.h"
#include "ui/toolkit/fontcache.h"

namespace timeline {
namespace {

// Times are counted in days, as in DATE, so 1 is a day and 3 * kHour is 0.125.
constexpr double kSec = 1.0 / 86400.0;
constexpr double kMin = 60 * kSec;
constexpr double kHour = 60 * kMin;

// Both intervals are in days; format is one of the kLabel values that Format switches on.
struct ScaleRow {
    double small, label;
    int format;
};
// The index is the zoom level, and a higher level shows coarser ticks. Each label interval is a
// whole multiple of its small one, so labels fall on small ticks; 36 s over 6 s gives every sixth.
// Recalculate also picks rows by number, so inserting or moving a row changes the whole-recording
// scale too.
constexpr ScaleRow kScale[kWholeRecording] = {
    {6 * kSec, 36 * kSec, kLabelTime},
    {10 * kSec, kMin, kLabelTime},
    {30 * kSec, 2 * kMin, kLabelTime},
    {kMin, 4 * kMin, kLabelTime},
    {2 * kMin, 10 * kMin, kLabelTime},
    {4 * kMin, 20 * kMin, kLabelTime},
    {6 * kMin, 30 * kMin, kLabelTime},
    {12 * kMin, kHour, kLabelDateTime},
    {30 * kMin, 3 * kHour, kLabelDateTime},
    {kHour, 6 * kHour, kLabelDateTime},
    {2 * kHour, 12 * kHour, kLabelDateTime},
    {3 * kHour, 1, kLabelDate},
    {6 * kHour, 2, kLabelDate},
    {1, 7, kLabelDate},
};

} // namespace

// A result of 0 means that nothing can be mapped: no cache, no width, or a view without a positive
// span. Callers test for it before they divide. A view of one day over 1000 pixels gives 0.001.
double DaysPerPixel(const CTNXTimelineCache* cache, int width)
{
    if (!cache || width <= 0)
        return 0;
    const double dpp = (cache->GetEndViewRange() - cache->GetBeginViewRange()) / width;
    return dpp > 0 ? dpp : 0;
}

int XOfTime(DATE time, DATE begin, double daysPerPixel)
{
    if (!(daysPerPixel > 0))
        return 0;
    // The clamp keeps times far outside the view within the range of int, as converting a larger
    // double would be undefined. The cast cuts toward zero, so a time half a pixel before the view
    // gives 0, not -1.
    return static_cast<int>(std::clamp((time - begin) / daysPerPixel, -1.0e6, 1.0e6));
}

// Draws into a bitmap the size of the client area and copies it over in one step, so the
// background fill never shows on screen before the ticks and labels.
void PaintBuffered(CPaintDC& paint, const RECT& client, const std::function<void(CDC&)>& draw)
{
    const int w = client.right - client.left, h = client.bottom - client.top;
    if (w <= 0 || h <= 0)
        return;
    CDC memory;
    memory.CreateCompatibleDC(&paint);
    CBitmap bitmap;
    // The bitmap is made compatible with the paint DC, because a new memory DC holds a monochrome
    // bitmap and would give a monochrome one.
    bitmap.CreateCompatibleBitmap(&paint, w, h);
    CBitmap* old = memory.SelectObject(&bitmap);
    draw(memory);
    paint.BitBlt(0, 0, w, h, &memory, 0, 0, SRCCOPY);
    // The old bitmap goes back in before the destructors run: GDI does not delete a bitmap that is
    // still selected into a DC.
    memory.SelectObject(old);
}

// Scale information

CTNXTimelineScaleInfo::~CTNXTimelineScaleInfo()
{
    // Detaches from the cache, which would otherwise keep a pointer to a destroyed observer.
    SetCache(nullptr);
}

// Moves the observer registration from the old cache to the new one. With null the last intervals
// and format stay as they were.
void CTNXTimelineScaleInfo::SetCache(CTNXTimelineCache* cache)
{
    if (cache == m_cache)
        return;
    if (m_cache)
        m_cache->DetachObserver(this);
    m_cache = cache;
    if (m_cache) {
        m_cache->AttachObserver(this);
        Recalculate();
    }
}

// At the fixed zoom levels the intervals come from the table alone; only the whole-recording scale
// depends on the recording range, so only it is worked out again.
void CTNXTimelineScaleInfo::OnPlaybackTimeChanged()
{
    if (m_cache && m_cache->GetZoomLevel() == kWholeRecording)
        Recalculate();
}

// Fixed levels copy their table row. For the whole recording a starting row is chosen by length
// and then refined until more than four label intervals fit.
void CTNXTimelineScaleInfo::Recalculate()
{
    // Without a cache level 1 is used, which ends in the table branch, so the code below it can
    // rely on m_cache.
    const int level = m_cache ? m_cache->GetZoomLevel() : 1;
    if (level < 0 || level > kWholeRecording)
        return;
    if (level < kWholeRecording) {
        m_smallTick = kScale[level].small;
        m_labelTick = kScale[level].label;
        m_format = kScale[level].format;
        return;
    }
    DATE begin = 0, end = 0;
    m_cache->GetRecordingRange(begin, end);
    const long long seconds = std::llround((end - begin) * 86400.0);
    // Length in units of 1000 seconds, rounded down: 86 is just under a day, 604 about a week and
    // 2678 about 31 days.
    const long long n = seconds / 1000;
    auto take = [this](int row, int format) {
        m_smallTick = kScale[row].small;
        m_labelTick = kScale[row].label;
        m_format = format;
    };
    if (n == 0)
        take(13, kLabelTime);
    else if (n < 4)
        take(4, kLabelTime);
    else if (n < 86)
        take(9, kLabelDateTime);
    else if (n < 604)
        take(11, kLabelDate);
    else if (n < 2678)
        take(13, kLabelDate);
    else {
        // Recordings beyond the table's reach get a sixth of their length as label interval, so
        // the loop below leaves them alone.
        m_labelTick = (end - begin) / 6;
        m_smallTick = m_labelTick / 10;
        m_format = kLabelDate;
    }
    // Halving both intervals keeps their ratio. Eight hours start with labels every 6 h, which fit
    // 1.3 times; two halvings give 1.5 h, which fits 5.3 times, with small ticks every 15 minutes.
    // The length test stops a recording of no length from halving the intervals down to zero.
    while (m_labelTick > 0 && (end - begin) / m_labelTick <= 4 && end - begin >= CTimeUtils::kHalfSecond) {
        m_labelTick /= 2;
        m_smallTick /= 2;
    }
}

// Rounds the start of the view down to a multiple of the interval, so ticks keep their times while
// the view moves. The result may lie left of the view: a start of 10.6 with interval 0.25 gives
// 10.5. A view starting at or before zero gives 0.
DATE CTNXTimelineScaleInfo::FirstTick(double interval) const
{
    if (!m_cache || !(interval > 0))
        return 0.0;
    const double steps = m_cache->GetBeginViewRange() / interval;
    return steps > 0 ? static_cast<double>(static_cast<std::uint64_t>(steps)) * interval : 0.0;
}

QString CTNXTimelineScaleInfo::Format(const COleDateTime& time) const
{
    switch (m_format) {
    case kLabelDate:
        return CTimeUtils::FormatDatePart(time);
    case kLabelDateTime:
        return CTimeUtils::FormatDatePart(time) + u' ' + CTimeUtils::FormatTimePart(time, false);
    default:
        return CTimeUtils::FormatTimePart(time, true);
    }
}

QString CTNXTimelineScaleInfo::FormatLabel(DATE time) const
{
    return Format(CTimeUtils::Gmt2DisplayTime(COleDateTime(time)));
}

// Measures a fixed sample time in the current format, so the width does not change from label to
// label. The DC must already hold the label font. The 5 extra pixels keep neighbouring labels
// apart.
RECT CTNXTimelineScaleInfo::GetLabelExtent(CDC* dc) const
{
    RECT rc{0, 0, 0, 0};
    if (!dc)
        return rc;
    dc->DrawText(Format(COleDateTime(2000, 12, 28, 23, 58, 58)), &rc, DT_CALCRECT | DT_SINGLELINE);
    rc.right += 5;
    return rc;
}

// Playback marker

CTNXTimelineHairline::CTNXTimelineHairline(CTNXTimelineCache* cache) : m_cache(cache)
{
}

// The picture is taken out of the DC first, since a selected bitmap cannot be deleted.
CTNXTimelineHairline::~CTNXTimelineHairline()
{
    if (m_dc.GetSafeHdc() && m_oldBitmap)
        m_dc.SelectObject(m_oldBitmap);
}

// Replaces the picture, even for an unchanged height, so Render must run before it is copied
// again. A height of 0 leaves no picture, and Render then does nothing.
void CTNXTimelineHairline::SetHeight(int cy)
{
    if (m_dc.GetSafeHdc() && m_oldBitmap)
        m_dc.SelectObject(m_oldBitmap);
    m_oldBitmap = nullptr;
    m_picture.DeleteObject();
    m_height = std::max(0, cy);
    if (m_height == 0)
        return;
    CDC screen;
    // The screen DC is only borrowed: it is detached again before ReleaseDC, or the CDC destructor
    // would delete it.
    screen.Attach(::GetDC(nullptr));
    if (!m_dc.GetSafeHdc())
        m_dc.CreateCompatibleDC(&screen);
    m_picture.CreateCompatibleBitmap(&screen, kWidth, m_height);
    ::ReleaseDC(nullptr, screen.Detach());
    m_oldBitmap = m_dc.SelectObject(&m_picture);
}

// The button pictures are drawn here: a 25 x 20 button, its symbol (two triangles) in its own half.
void CTNXTimelineHairline::DrawButton(bool left, bool hot)
{
    const int top = m_height - kButtonHeight;
    const COLORREF face = hot ? RGB(255, 255, 255) : kHairlineColour;
    CBrush brush(face);
    CPen pen(PS_SOLID, 1, face);
    CBrush* oldBrush = m_dc.SelectObject(&brush);
    CPen* oldPen = m_dc.SelectObject(&pen);
    const int mid = top + kButtonHeight / 2;
    for (int i = 0; i < 2; ++i) {
        // With a width of 25 the left tips lie at 1 and 6 and the right ones at 23 and 18. The
        // bases end at 11 and 13, which leaves the middle column to the line.
        const int tip = left ? 1 + i * 5 : kWidth - 2 - i * 5;
        const int base = left ? tip + 5 : tip - 5;
        const POINT tri[3] = {{tip, mid}, {base, mid - 4}, {base, mid + 4}};
        m_dc.Polygon(tri, 3);
    }
    m_dc.SelectObject(oldPen);
    m_dc.SelectObject(oldBrush);
}

// Repaints the whole picture, so buttons or hot colours of an earlier call do not linger.
void CTNXTimelineHairline::Render(bool withButtons)
{
    if (m_height <= 0)
        return;
    const int b = kWidth / 2;
    const RECT all{0, 0, kWidth, m_height};
    m_dc.FillRect(&all, &m_keyBrush);
    CPen* oldPen = m_dc.SelectObject(&m_pen);
    CBrush* oldBrush = m_dc.SelectObject(&m_brush);
    const POINT head[3] = {{b - 5, 17}, {b + 5, 17}, {b, 25}};
    m_dc.Polygon(head, 3);
    const bool buttons = withButtons && m_bButtonsEnabled;
    // The line ends 17 pixels above the bottom where buttons are drawn, 4 above it where they are
    // enabled but not asked for, and at the bottom where they are disabled.
    const int bottom = buttons ? m_height - 17 : m_bButtonsEnabled ? m_height - 4 : m_height;
    m_dc.MoveTo(b, 25);
    m_dc.LineTo(b, bottom);
    m_dc.SelectObject(&m_shadowPen);
    m_dc.MoveTo(b + 1, 25);
    m_dc.LineTo(b + 1, bottom);
    m_dc.SelectObject(oldBrush);
    // The old pen was saved before the first selection, so this one call releases the shadow pen,
    // which had already replaced the line's pen.
    m_dc.SelectObject(oldPen);
    if (buttons) {
        DrawButton(true, m_leftHot);
        DrawButton(false, m_rightHot);
    }
}

// Takes picture coordinates; left and top edges count, right and bottom do not. With a width of 25
// the head covers x 7 to 16 and y 17 to 24. The buttons answer whenever they are enabled, whether
// or not the last Render drew them.
int CTNXTimelineHairline::HitTest(int x, int y) const
{
    const int W = kWidth, H = m_height, b = W / 2;
    auto in = [x, y](int l, int t, int r, int btm) { return x >= l && x < r && y >= t && y < btm; };
    if (in(b - 5, 17, b + 5, 25))
        return kHitHead;
    if (m_bButtonsEnabled) {
        if (in(0, H - kButtonHeight, W / 2, H))
            return kHitLeft;
        if (in(W / 2, H - kButtonHeight, W, H))
            return kHitRight;
    }
    const int lineBottom = m_bButtonsEnabled ? H - kButtonHeight : H;
    // The line reacts over 4 pixels although 2 are drawn, which makes it easier to grab.
    return in(b - 2, 25, b + 2, lineBottom) ? kHitLine : kHitNone;
}

// Returns true only on a change, so that a caller can limit repainting to that case. The picture
// itself changes with the next Render.
bool CTNXTimelineHairline::SetLeftHot(bool hot)
{
    if (m_leftHot == hot)
        return false;
    m_leftHot = hot;
    return true;
}

bool CTNXTimelineHairline::SetRightHot(bool hot)
{
    if (m_rightHot == hot)
        return false;
    m_rightHot = hot;
    return true;
}

// Ruler

CTNXTimelineRulerWnd::CTNXTimelineRulerWnd(CTNXTimelineCache* cache, CTNXTimelineScaleInfo* scale)
    : m_cache(cache), m_scale(scale)
{
    LOGFONTW lf;
    FillArialFont(lf, -11, FW_MEDIUM);
    m_font = GetCachedFont(lf);
}

// OnDestroy has usually detached already, so DetachObserver must accept an observer that is no
// longer attached.
CTNXTimelineRulerWnd::~CTNXTimelineRulerWnd()
{
    if (m_cache)
        m_cache->DetachObserver(this);
}

BOOL CTNXTimelineRulerWnd::Create(const RECT& rect, CWnd* parent, UINT id)
{
    return CWnd::Create(nullptr, u"TimelineRuler", WS_CHILD | WS_VISIBLE, rect, parent, id);
}

int CTNXTimelineRulerWnd::OnCreate(LPCREATESTRUCT cs)
{
    if (CWnd::OnCreate(cs) == -1) {
        VT_TRACE_TIMELINE(TRACE_ERROR, u"CTNXTimelineRulerWnd::OnCreate", u"Failed to create main controls window");
        return -1;
    }
    // Intervals and view must come from the same cache, or the ticks would be spaced for another
    // zoom level.
    if (m_scale && m_scale->GetCache() != m_cache)
        m_scale->SetCache(m_cache);
    UpdateGeometry();
    if (m_cache)
        m_cache->AttachObserver(this);
    return 0;
}

void CTNXTimelineRulerWnd::OnDestroy()
{
    m_tooltip.Hide();
    if (m_cache)
        m_cache->DetachObserver(this);
    CWnd::OnDestroy();
}

void CTNXTimelineRulerWnd::OnSize(UINT type, int cx, int cy)
{
    CWnd::OnSize(type, cx, cy);
    UpdateGeometry();
}

// XOf and TimeOf rely on the pixel scale stored here, so this must run after each change of the
// window's width or the view's span.
void CTNXTimelineRulerWnd::UpdateGeometry()
{
    if (!m_hWnd)
        return;
    ::GetClientRect(m_hWnd, &m_client);
    m_daysPerPixel = DaysPerPixel(m_cache, m_client.right - m_client.left);
}

void CTNXTimelineRulerWnd::Repaint()
{
    if (m_hWnd)
        Invalidate(FALSE);
}

// The geometry comes first, as the next paint uses the new scale.
void CTNXTimelineRulerWnd::OnViewRangeChanged()
{
    UpdateGeometry();
    Repaint();
}

void CTNXTimelineRulerWnd::OnPlaybackTimeChanged()
{
    if (m_cache && m_cache->GetZoomLevel() == kWholeRecording)
        UpdateGeometry();
    Repaint();
}

int CTNXTimelineRulerWnd::XOf(DATE time) const
{
    return m_cache ? XOfTime(time, m_cache->GetBeginViewRange(), m_daysPerPixel) : 0;
}

// The inverse of XOf without its clamp: x may lie outside the window, which the drag code uses to
// measure how far the pointer has gone past an edge.
DATE CTNXTimelineRulerWnd::TimeOf(int x) const
{
    return m_cache ? x * m_daysPerPixel + m_cache->GetBeginViewRange() : 0;
}

// Gives the smallest whole multiple of the label interval that is at least one label wide. A label
// of 60 pixels at 10 s per pixel needs 600 s; with an interval of 240 s that makes 3 intervals,
// 720 s. The result 0 means no labels.
double CTNXTimelineRulerWnd::LabelStep(double labelInterval, int labelWidth, double daysPerPixel)
{
    const double need = labelWidth * daysPerPixel;
    if (!(need > 0) || !(labelInterval > 0))
        return 0;
    return std::max(1.0, std::ceil(need / labelInterval)) * labelInterval;
}

void CTNXTimelineRulerWnd::OnPaint()
{
    CPaintDC paint(this);
    PaintBuffered(paint, m_client, [this](CDC& dc) { Draw(dc); });
}

void CTNXTimelineRulerWnd::Draw(CDC& dc)
{
    dc.FillSolidRect(&m_client, kRulerBackground);
    if (!m_cache || m_cache->empty() || !m_scale || !(m_daysPerPixel > 0))
        return;
    const DATE viewEnd = m_cache->GetEndViewRange();
    CPen* oldPen = dc.SelectObject(&m_tickPen);
    if (const double interval = m_scale->GetSmallTickInterval(); interval > 0) {
        int previous = INT_MIN;
        for (DATE t = m_scale->GetFirstSmallTick(); t < viewEnd; t += interval) {
            const int x = XOf(t);
            // Ticks that fall on the same pixel as the one before are drawn once. The first tick
            // may lie left of the view and is skipped here.
            if (x != previous && m_client.left < x && x < m_client.right - 1) {
                dc.MoveTo(x, 1);
                dc.LineTo(x, 6);
            }
            previous = x;
        }
    }
    dc.SelectObject(&m_labelPen);
    // The font must be selected before GetLabelExtent, which measures with whatever the DC holds.
    HGDIOBJ oldFont = dc.SelectObject(m_font);
    dc.SetTextColor(kRulerTicks);
    dc.SetBkMode(TRANSPARENT);
    const RECT extent = m_scale->GetLabelExtent(&dc);
    const int width = extent.right - extent.left;
    if (const double step = LabelStep(m_scale->GetLabelTickInterval(), width, m_daysPerPixel); step > 0) {
        for (DATE t = m_scale->GetFirstLabelTick(); t < viewEnd; t += step) {
            const int x = XOf(t);
            if (m_client.left < x && x < m_client.right - 1) {
                dc.MoveTo(x, 1);
                dc.LineTo(x, 13);
            }
            // A label cut at an edge would show another time ("0:15:00" of "10:15:00"): only
            // labels whose text lies wholly inside are drawn, also those whose tick lies outside.
            const QString label = m_scale->FormatLabel(t);
            RECT text{0, 0, 0, 0};
            dc.DrawText(label, &text, DT_CALCRECT | DT_SINGLELINE);
            if (x + 3 < m_client.left || x + 3 + (text.right - text.left) > m_client.right - 1)
                continue;
            RECT rc{x + 3, m_client.top + 5, std::min(x + 3 + width, static_cast<int>(m_client.right) - 1),
                    m_client.bottom};
            dc.DrawText(label, &rc, DT_SINGLELINE);
        }
    }
    dc.SelectObject(oldFont);
    dc.SelectObject(oldPen);
    if (m_hasData && m_selection && m_cache->IsRangeSelected() && m_selection->GetHeight() > 0) {
        // The knobs: the top of the handle pictures, centred on the two ends.
        const auto knob = [&](CBitmap* picture, DATE at) {
            CDC mem;
            mem.CreateCompatibleDC(&dc);
            CBitmap* old = mem.SelectObject(picture);
            const int x = XOf(at) - CTNXTimelineSelection::kHandleMiddle;
            // The source height is capped at the picture's own height, so the copy does not read
            // below it.
            dc.TransparentBlt(x, 0, CTNXTimelineSelection::kHandleWidth, kRulerHeight, &mem, 0, 0,
                              CTNXTimelineSelection::kHandleWidth, std::min(kRulerHeight, m_selection->GetHeight()),
                              kTransparentKey);
            mem.SelectObject(old);
        };
        knob(m_selection->GetBeginHandle(), m_cache->GetBeginSelectionRange());
        knob(m_selection->GetEndHandle(), m_cache->GetEndSelectionRange());
    }
    // Drawn last, so the marker lies over the knobs. Only the top kRulerHeight pixels of its
    // picture are shown here.
    if (m_hasData && m_hairline && m_hairline->GetHeight() > 0) {
        m_hairline->Render(true);
        const int x = XOf(m_cache->GetPlaybackTime()) - CTNXTimelineHairline::kWidth / 2;
        dc.TransparentBlt(x, 0, CTNXTimelineHairline::kWidth, kRulerHeight, m_hairline->GetPictureDC(), 0, 0,
                          CTNXTimelineHairline::kWidth, std::min(kRulerHeight, m_hairline->GetHeight()),
                          kTransparentKey);
    }
}

// One notch is 120, and a smaller remainder is dropped: -240 zooms out two levels, 60 does
// nothing. The level is tested before each step, so zooming out stops at the whole recording. The
// cache must not be null.
void WheelZoom(CTNXTimelineCache* cache, short delta, DATE anchor)
{
    const int notches = delta / 120;
    for (int i = 0; i < -notches; ++i)
        if (cache->GetZoomLevel() != kWholeRecording)
            cache->SetZoomLevelViewRange(cache->GetZoomLevel() + 1, anchor);
    for (int i = 0; i < notches; ++i)
        cache->IncreaseZoom(anchor);
}

int CTNXTimelineRulerWnd::HairlineHit(CPoint p) const
{
    if (!m_hairline || !m_cache)
        return 0;
    // Shifts the point into picture coordinates, where the middle column stands for the playback
    // time. With the marker at x 200 and a width of 25, a click at 203 becomes 15, which is on the
    // head if y fits.
    return m_hairline->HitTest(CTNXTimelineHairline::kWidth / 2 + p.x - XOf(m_cache->GetPlaybackTime()), p.y);
}

// 1 the begin knob, 2 the end knob; the selection's other parts are not in this band.
int CTNXTimelineRulerWnd::SelectionHit(CPoint p) const
{
    if (!m_selection || !m_cache || !m_cache->IsRangeSelected())
        return 0;
    // The end knob lies at the selection's full width, which follows this view.
    const int begin = XOf(m_cache->GetBeginSelectionRange()), end = XOf(m_cache->GetEndSelectionRange());
    m_selection->SetLabelWidths(m_selection->GetVisibleWidth(), end - begin);
    const int hit = m_selection->HitTest(p.x - begin, p.y);
    return hit == CTNXTimelineSelection::kHitBeginKnob || hit == CTNXTimelineSelection::kHitEndKnob ? hit : 0;
}

// A begin dragged past the end turns into an end drag, and the other way round.
void CTNXTimelineRulerWnd::DragSelection(DATE t)
{
    const DATE begin = m_cache->GetBeginSelectionRange(), end = m_cache->GetEndSelectionRange();
    if (m_dragMode == kDragSelBegin) {
        // Keeps the range in order. With a selection from 10 to 12, dragging the begin to 13
        // stores 12 to 13 and switches to the end, so the next move changes the 13. Reaching the
        // end exactly switches too.
        if (end - t <= 0) {
            m_dragMode = kDragSelEnd;
            m_cache->SetSelectionRange(end, t);
        } else {
            m_cache->SetSelectionRange(t, end);
        }
    } else if (m_dragMode == kDragSelEnd) {
        if (begin - t >= 0) {
            m_dragMode = kDragSelBegin;
            m_cache->SetSelectionRange(t, begin);
        } else {
            m_cache->SetSelectionRange(begin, t);
        }
    }
}

void CTNXTimelineRulerWnd::OnLButtonDown(UINT, CPoint point)
{
    if (!Active())
        return;
    const int selectionHit = SelectionHit(point);
    // The marker's head wins over a knob lying under it, as it is also drawn on top. A press that
    // hits neither pans the view.
    if (HairlineHit(point) == CTNXTimelineHairline::kHitHead)
        m_dragMode = kDragPlayback;
    else if (selectionHit == CTNXTimelineSelection::kHitBeginKnob)
        m_dragMode = kDragSelBegin;
    else if (selectionHit == CTNXTimelineSelection::kHitEndKnob)
        m_dragMode = kDragSelEnd;
    else
        m_dragMode = kDragPan;
    // With the capture, moves outside the window still arrive, which scrolling past an edge
    // depends on.
    SetCapture();
    m_press = point;
    m_centreAtPress = m_cache->GetCenterViewRange();
    // Stays off during the drag; OnLButtonUp switches it on again and calls Update.
    m_cache->SetUpdateState(false);
}

void CTNXTimelineRulerWnd::OnMouseMove(UINT flags, CPoint point)
{
    if (!Active())
        return;
    // m_hover is where the tooltip was last shown, so small movements around it leave the tooltip
    // open.
    if (std::abs(point.x - m_hover.x) > 5)
        m_tooltip.Hide();
    // The platform has no hover message: a window timer restarted by every move stands for it.
    SetTimer(kHoverTimer, kHoverMs);
    // A leave request is used up once the pointer has left, so each move asks again.
    TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, m_hWnd, 0};
    ::TrackMouseEvent(&track);
    if (!(flags & MK_LBUTTON) || m_dragMode == kDragNone)
        return;
    DATE t = TimeOf(point.x);
    if (m_dragMode == kDragPlayback || m_dragMode == kDragSelBegin || m_dragMode == kDragSelEnd) {
        if (point.x >= m_client.left && point.x <= m_client.right) {
            if (m_scrollTimer)
                KillTimer(std::exchange(m_scrollTimer, 0));
        } else if (!m_scrollTimer) {
            const bool right = point.x > m_client.right;
            const DATE edge = TimeOf(right ? m_client.right : m_client.left);
            // The first move past an edge scrolls by the overshoot at once: 30 pixels too far move
            // the view by 30 pixels' worth of time. After that the timer does the scrolling, also
            // while the pointer rests.
            m_cache->SetCenterViewRange(m_cache->GetCenterViewRange() + (t - edge), true);
            m_scrollTimer = SetTimer(kScrollTimer, 100);
            // Taken again because the view has just moved; the dragged item lands on the edge and
            // not beyond it.
            t = TimeOf(right ? m_client.right : 0);
        }
    }
    if (m_dragMode == kDragPan) {
        // Repeated on each move because OnMouseLeave switches updating on, which can happen in the
        // middle of a pan.
        m_cache->SetUpdateState(false);
        // Always counted from the press, not from the last move, so rounding does not add up.
        // Dragging from x 300 to 250 moves the centre 50 pixels later.
        m_cache->SetCenterViewRange((m_press.x - point.x) * m_daysPerPixel + m_centreAtPress, true);
    } else if (m_dragMode == kDragPlayback) {
        m_cache->SetPlaybackTime(t);
    } else {
        DragSelection(t);
    }
}

void CTNXTimelineRulerWnd::OnMouseHover(CPoint point)
{
    m_hover = point;
    const COleDateTime display = CTimeUtils::Gmt2DisplayTime(COleDateTime(TimeOf(point.x)));
    m_tooltip.SetText(CTimeUtils::ConvertToLocalSettingsFormattedDateTime(display));
    m_tooltip.Show(point, true);
}

void CTNXTimelineRulerWnd::OnTimer(UINT_PTR id)
{
    if (id == kHoverTimer) {
        // Stopping it first makes the timer fire once per rest of the pointer. The message carries
        // no position, so the cursor is read here, and it may have left the ruler by now.
        KillTimer(kHoverTimer);
        POINT cursor{};
        ::GetCursorPos(&cursor);
        ::ScreenToClient(m_hWnd, &cursor);
        if (Active() && cursor.x >= m_client.left && cursor.x < m_client.right && cursor.y >= m_client.top &&
            cursor.y < m_client.bottom)
            OnMouseHover(cursor);
        return;
    }
    // Panning is left out: it follows the pointer itself and needs no scrolling at the edges.
    const bool dragging = m_dragMode == kDragPlayback || m_dragMode == kDragSelBegin || m_dragMode == kDragSelEnd;
    if (id != kScrollTimer || !dragging || !m_cache) {
        CWnd::OnTimer(id);
        return;
    }
    POINT cursor{};
    ::GetCursorPos(&cursor);
    RECT window{};
    ::GetWindowRect(m_hWnd, &window);
    POINT inClient = cursor;
    ::ScreenToClient(m_hWnd, &inClient);
    DATE first = 0, last = 0;
    m_cache->GetRecordingRange(first, last);
    // The dragged end of the selection, or the playback time, follows the scrolled view.
    const auto shift = [this](DATE d) {
        const DATE begin = m_cache->GetBeginSelectionRange(), end = m_cache->GetEndSelectionRange();
        if (m_dragMode == kDragPlayback)
            m_cache->SetPlaybackTime(m_cache->GetPlaybackTime() + d);
        else if (m_cache->IsRangeSelected() && m_dragMode == kDragSelBegin)
            m_cache->SetSelectionRange(begin + d, end);
        else if (m_cache->IsRangeSelected() && m_dragMode == kDragSelEnd)
            m_cache->SetSelectionRange(begin, end + d);
    };
    if (cursor.x < window.left) {
        // The distance past the edge sets the speed: with the pointer 20 pixels outside, each tick
        // moves the dragged item and the view by 20 pixels' worth of time. The view stops once it
        // reaches the start of the recording.
        const DATE d = TimeOf(0) - TimeOf(inClient.x);
        shift(-d);
        if (m_cache->GetBeginViewRange() > first)
            m_cache->SetCenterViewRange(m_cache->GetCenterViewRange() - d, true);
    } else if (cursor.x > window.right) {
        const DATE d = TimeOf(inClient.x) - TimeOf(m_client.right);
        shift(d);
        if (last > m_cache->GetEndViewRange())
            m_cache->SetCenterViewRange(m_cache->GetCenterViewRange() + d, true);
    }
}

void CTNXTimelineRulerWnd::OnLButtonUp(UINT, CPoint)
{
    if (!m_cache || m_cache->empty())
        return;
    if (m_scrollTimer)
        KillTimer(std::exchange(m_scrollTimer, 0));
    // Both ends on one pixel: no selection is left.
    if ((m_dragMode == kDragSelBegin || m_dragMode == kDragSelEnd) &&
        XOf(m_cache->GetEndSelectionRange()) == XOf(m_cache->GetBeginSelectionRange()))
        m_cache->SetSelectionRange(0.0, 0.0);
    m_dragMode = kDragNone;
    // Switched on before Update, so that the refresh runs with updating enabled again.
    m_cache->SetUpdateState(true);
    m_cache->Update();
    if (m_cache->GetZoomLevel() != kWholeRecording) {
        const DATE span = m_cache->GetTimeSpanViewRange();
        // Asks for new cache content when less than one view span is cached on either side. With a
        // view of one hour and a cache ending at 12:00, a view ending after 11:00 triggers it.
        if (m_cache->GetEndViewRange() > m_cache->GetEndCacheRange() - span ||
            m_cache->GetBeginViewRange() < m_cache->GetBeginCacheRange() + span)
            m_cache->UpdateCache();
    }
    ::ReleaseCapture();
    FocusTimeline(m_hWnd, 2);
}

BOOL CTNXTimelineRulerWnd::OnMouseWheel(UINT flags, short delta, CPoint point)
{
    if (!m_hasData || !m_wheelEnabled)
        return CWnd::OnMouseWheel(flags, delta, point);
    // Wheel messages carry screen coordinates, so the point is converted to find the time under
    // the pointer. The base class gets the unconverted point, also after a zoom.
    POINT p = point;
    ::ScreenToClient(m_hWnd, &p);
    const bool inside = p.x >= m_client.left && p.x < m_client.right && p.y >= m_client.top && p.y < m_client.bottom;
    if (m_cache && !m_cache->empty() && inside)
        WheelZoom(m_cache, delta, TimeOf(p.x));
    return CWnd::OnMouseWheel(flags, delta, point);
}

void CTNXTimelineRulerWnd::OnMouseLeave()
{
    // Without this a pending hover timer would still fire after the pointer has left.
    KillTimer(kHoverTimer);
    if (m_cache && !m_cache->empty()) {
        m_cache->SetUpdateState(true);
        m_tooltip.Hide();
    }
    CWnd::OnMouseLeave();
}

void CTNXTimelineRulerWnd::OnRButtonUp(UINT, CPoint point)
{
    // The point is in this window's client coordinates, so the ruler is passed along as its
    // source.
    if (m_menuProvider)
        m_menuProvider->ShowContextMenu(point, this);
}

} // namespace timeline
