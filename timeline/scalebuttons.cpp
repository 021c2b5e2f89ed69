/*
 * Turns button presses and wheel notches into moves and zooms of the shared cache's view, and
 * follows the zoom level and line changes that the cache reports back to it as an observer. A move
 * runs on one of two timers: StartMove records the centre and the clock reading it begins with,
 * and OnTimer works out each new centre from those two. Zooming is anchored at the playback time.
 * OnCreate builds the child controls before it attaches to the cache; OnDestroy stops the timers
 * and detaches.
 */
#include "timeline/scalebuttons.h"

#include <cmath>

#include "common/trace.h"
#include "platform/time/systime.h"
#include "platform/ui/winuser.h"
#include "timeline/marksstrings.h"
#include "timeline/panes.h"
#include "ui/toolkit/fontcache.h"
#include "ui/toolkit/language.h"

namespace timeline {
namespace {

constexpr int kMoveWidth = 32, kButtonHeight = 24, kZoomWidth = 24, kLabelWidth = 120;

// The four pictures have consecutive ids: up, rollover, down, disabled; the selected state borrows
// the down picture. With 1413 as first the button takes 1413 to 1416, so the blocks handed out in
// OnCreate lie four apart.
void SetPictures(CKivBitmapButton& button, UINT first)
{
    button.SetPictureUp(first);
    button.SetPictureRollover(first + 1);
    button.SetPictureDown(first + 2);
    button.SetPictureSelected(first + 2);
    button.SetPictureDisabled(first + 3);
    button.SetPictureDisabledAndSelected(first + 3);
    button.SetUseDrawFrame(FALSE);
}

} // namespace

QString ZoomLevelName(int level)
{
    // Indexed by zoom level, so level 2 gives the 15 minutes name. The table needs an entry for
    // each level up to kWholeRecording, because the check below lets those through.
    static constexpr UINT kNames[] = {
        IDS_SCALE_3_MINUTES, IDS_SCALE_5_MINUTES, IDS_SCALE_15_MINUTES, IDS_SCALE_30_MINUTES, IDS_SCALE_1_HOUR,
        IDS_SCALE_2_HOURS,   IDS_SCALE_3_HOURS,   IDS_SCALE_6_HOURS,    IDS_SCALE_12_HOURS,   IDS_SCALE_1_DAY,
        IDS_SCALE_2_DAYS,    IDS_SCALE_1_WEEK,    IDS_SCALE_2_WEEKS,    IDS_SCALE_1_MONTH,    IDS_SCALE_ALL};
    return level >= 0 && level <= kWholeRecording ? LoadKivString(kNames[level]) : QString();
}

void CTNXTimelineScaleWnd::COnMovePushed::Notify(void*, bool pushed)
{
    // A release does nothing: the move's timer watches the button.
    if (!pushed)
        return;
    // SetMoveStep is public, so another caller may have left a different step behind; a push sets
    // the button's own again.
    m_owner->SetMoveStep(kButtonStep);
    m_owner->StartMove(m_timer);
}

CTNXTimelineScaleWnd::CTNXTimelineScaleWnd(CTNXTimelineCache* cache)
    : m_cache(cache), m_clock([] { return ::GetTickCount(); })
{
}

CTNXTimelineScaleWnd::~CTNXTimelineScaleWnd()
{
    // Covers an object that dies without OnDestroy having run, so that the cache is not left with
    // a pointer to it.
    if (m_cache)
        m_cache->DetachObserver(this);
}

BOOL CTNXTimelineScaleWnd::Create(const QString& name, const RECT& rect, CWnd* parent, UINT id)
{
    return CWnd::Create(nullptr, WindowName(name), WS_CHILD | WS_VISIBLE, rect, parent, id);
}

int CTNXTimelineScaleWnd::OnCreate(LPCREATESTRUCT cs)
{
    if (CWnd::OnCreate(cs) == -1) {
        VT_TRACE_TIMELINE(TRACE_ERROR, u"CTNXTimelineScaleWnd::OnCreate", u"Failed to create main controls window");
        return -1;
    }
    // The children start with empty rectangles and get their places from Layout further down, once
    // all five exist.
    const CRect none(0, 0, 0, 0);
    if (!m_moveLeft.Create(kMoveLeftId, none, this) || !m_moveRight.Create(kMoveRightId, none, this) ||
        !m_zoomLabel.Create(kZoomLabelId, none, this) || !m_zoomIn.Create(kZoomInId, none, this) ||
        !m_zoomOut.Create(kZoomOutId, none, this))
        return -1;
    SetPictures(m_moveLeft, 1413);
    SetPictures(m_moveRight, 1409);
    SetPictures(m_zoomIn, 1401);
    SetPictures(m_zoomOut, 1405);
    m_moveLeft.SetButtonStyle(2);
    m_moveRight.SetButtonStyle(2);
    m_zoomIn.SetButtonStyle(0);
    m_zoomOut.SetButtonStyle(0);
    m_moveLeft.SetToolTip(LoadKivString(IDS_SCALE_MOVE_LEFT));
    m_moveRight.SetToolTip(LoadKivString(IDS_SCALE_MOVE_RIGHT));
    m_zoomIn.SetToolTip(LoadKivString(IDS_SCALE_ZOOM_IN));
    m_zoomOut.SetToolTip(LoadKivString(IDS_SCALE_ZOOM_OUT));
    m_moveLeft.m_pOnPush = &m_onMoveLeft;
    m_moveRight.m_pOnPush = &m_onMoveRight;
    m_zoomIn.m_pOnClick = &m_onZoomIn;
    m_zoomOut.m_pOnClick = &m_onZoomOut;
    m_zoomLabel.m_bUseSunkenFrame = TRUE;
    m_zoomLabel.SetHorAlignment(1);
    m_zoomLabel.SetVerAlignment(1);
    LOGFONTW lf;
    FillArialFont(lf, -12, 500);
    lf.lfQuality = CLEARTYPE_QUALITY;
    lf.lfPitchAndFamily = FF_SWISS;
    m_zoomLabel.SetLogFont(lf);
    m_zoomLabel.SetText(LoadKivString(IDS_SCALE_15_MINUTES));
    m_moveLeft.SetWindowText(WindowName(QStringLiteral("Timeline.btnMoveLeft")));
    m_moveRight.SetWindowText(WindowName(QStringLiteral("Timeline.btnMoveRight")));
    m_zoomIn.SetWindowText(WindowName(QStringLiteral("Timeline.btnScaleIncrease")));
    m_zoomOut.SetWindowText(WindowName(QStringLiteral("Timeline.btnScaleDecrease")));
    Layout(cs->cx, cs->cy);
    // Attached after the children exist, so that a notification finds controls to update.
    if (m_cache)
        m_cache->AttachObserver(this);
    EnableControls();
    return 0;
}

void CTNXTimelineScaleWnd::OnDestroy()
{
    KillTimer(kMoveBackTimer);
    KillTimer(kMoveForwardTimer);
    m_moveDirection = 0;
    if (m_cache)
        m_cache->DetachObserver(this);
    CWnd::OnDestroy();
}

void CTNXTimelineScaleWnd::OnSize(UINT type, int cx, int cy)
{
    CWnd::OnSize(type, cx, cy);
    RECT c{};
    GetClientRect(&c);
    Layout(c.right - c.left, c.bottom - c.top);
}

// The move buttons keep to the edges; the label and its zoom buttons stay centred.
void CTNXTimelineScaleWnd::Layout(int w, int h)
{
    if (!m_moveLeft.GetSafeHwnd())
        return;
    // In a strip 400 wide and 30 high, top is 3 and the label covers x 140 to 259. Zoom-in starts
    // at 260; zoom-out covers 117 to 140 and so shares one pixel column with the label.
    const int top = (h - kButtonHeight) / 2;
    const int labelLeft = (w - kLabelWidth) / 2;
    m_moveLeft.MoveWindow(0, top, kMoveWidth, kButtonHeight, TRUE);
    m_moveRight.MoveWindow(w - kMoveWidth, top, kMoveWidth, kButtonHeight, TRUE);
    m_zoomLabel.MoveWindow(labelLeft, top, kLabelWidth, kButtonHeight, TRUE);
    m_zoomIn.MoveWindow(labelLeft + kLabelWidth, top, kZoomWidth, kButtonHeight, TRUE);
    m_zoomOut.MoveWindow(labelLeft - (kZoomWidth - 1), top, kZoomWidth, kButtonHeight, TRUE);
}

void CTNXTimelineScaleWnd::OnPaint()
{
    CPaintDC dc(this);
    RECT c{};
    GetClientRect(&c);
    dc.FillSolidRect(&c, kTimelineBackground);
}

void CTNXTimelineScaleWnd::EnableControls()
{
    if (!m_moveLeft.GetSafeHwnd())
        return;
    // SetHasData only stores its flag; a change shows once this method runs again, called directly
    // or through OnNumberOfLinesChanged.
    const bool enable = m_hasData && m_cache && !m_cache->empty();
    for (CKivBitmapButton* button : {&m_moveLeft, &m_moveRight, &m_zoomIn, &m_zoomOut})
        button->EnableWindow(enable);
    m_zoomLabel.EnableWindow(enable);
}

void CTNXTimelineScaleWnd::OnZoomLevelChanged(int level)
{
    // A level above the whole recording keeps the name already shown, while a negative one passes
    // and empties the label.
    if (level <= kWholeRecording && m_zoomLabel.GetSafeHwnd())
        m_zoomLabel.SetText(ZoomLevelName(level));
}

void CTNXTimelineScaleWnd::StartMove(UINT_PTR timer)
{
    if (!m_cache || (timer != kMoveBackTimer && timer != kMoveForwardTimer))
        return;
    // The running timer is stopped first; two timers at once would pull the centre in opposite
    // directions.
    if (m_moveDirection != 0)
        KillTimer(m_moveDirection < 0 ? kMoveBackTimer : kMoveForwardTimer);
    m_moveDirection = timer == kMoveBackTimer ? -1 : 1;
    m_moveStartCentre = m_cache->GetCenterViewRange();
    m_moveStartTick = m_clock();
    SetTimer(timer, kMoveTickMs);
}

void CTNXTimelineScaleWnd::OnTimer(UINT_PTR id)
{
    if ((id != kMoveBackTimer && id != kMoveForwardTimer) || !m_cache) {
        CWnd::OnTimer(id);
        return;
    }
    // The unsigned difference stays right when the tick count wraps: a start of 0xFFFFFFF0 and a
    // reading of 0x10 give 32.
    const DWORD elapsed = m_clock() - m_moveStartTick;
    const double span = m_cache->GetEndViewRange() - m_cache->GetBeginViewRange();
    const double perSecond = m_moveStep * span / 100;
    // The move eases in over its first second, then runs at its full speed.
    double moved;
    if (elapsed < 1000) {
        // n is 0 at 0 ms, 808 at 500 ms and 1000 at 1000 ms, so this branch meets the linear one
        // below without a jump.
        const double n = std::floor(1000.5 - 60 * std::pow(53.0 / 3, (1000.0 - elapsed) / 1000) + 60);
        moved = perSecond * n / 1000;
    } else {
        moved = perSecond * elapsed / 1000;
    }
    const bool forward = id == kMoveForwardTimer;
    // Counted from the starting centre rather than the current one, so late or dropped timer ticks
    // lose no distance.
    m_cache->SetCenterViewRange(m_moveStartCentre + (forward ? moved : -moved), true);
    m_cache->Update();
    const bool held = (forward ? m_moveRight : m_moveLeft).IsPressed();
    // Even a short click moves for a full second, about 90 percent of the view with the button
    // step; a held button goes on until its release.
    if (elapsed >= 1000 && !held) {
        KillTimer(id);
        m_moveDirection = 0;
    }
}

void CTNXTimelineScaleWnd::OnZoomIn()
{
    if (m_cache)
        m_cache->IncreaseZoom(m_cache->GetPlaybackTime());
}

void CTNXTimelineScaleWnd::ZoomOut()
{
    if (m_cache && m_cache->GetZoomLevel() != kWholeRecording)
        m_cache->SetZoomLevelViewRange(m_cache->GetZoomLevel() + 1, m_cache->GetPlaybackTime());
}

namespace {

// Moves the view so that the time is in it, at the view's left edge (or its right edge when
// atRight), when the time lies outside it: the playback marker stays in sight.
void BringIntoView(CTNXTimelineCache& cache, DATE time, bool atRight)
{
    if (time >= cache.GetBeginViewRange() && time <= cache.GetEndViewRange())
        return;
    // With a span of 1 and a time of 10 the centre becomes 10.5, which shows 10 to 11, or 9.5 with
    // atRight, which shows 9 to 10.
    const DATE span = cache.GetTimeSpanViewRange();
    cache.SetCenterViewRange(atRight ? time - span / 2 : time + span / 2, true);
}

} // namespace

void CTNXTimelineScaleWnd::GoToBegin()
{
    if (!m_cache)
        return;
    // A selected range takes precedence over the recordings: playback goes to its edge and the
    // view is left as it is.
    if (m_cache->IsRangeSelected()) {
        m_cache->SetPlaybackTime(m_cache->GetBeginSelectionRange());
        return;
    }
    // Without a manager there are no recordings to go to.
    if (!m_cache->GetManager())
        return;
    DATE first = 0, last = 0;
    m_cache->GetRecordingRange(first, last);
    BringIntoView(*m_cache, first, false);
    m_cache->SetPlaybackTime(first);
}

void CTNXTimelineScaleWnd::GoToEnd()
{
    if (!m_cache)
        return;
    if (m_cache->IsRangeSelected()) {
        m_cache->SetPlaybackTime(m_cache->GetEndSelectionRange());
        return;
    }
    if (!m_cache->GetManager())
        return;
    DATE first = 0, last = 0;
    m_cache->GetRecordingRange(first, last);
    BringIntoView(*m_cache, last, true);
    m_cache->SetPlaybackTime(last);
}

BOOL CTNXTimelineScaleWnd::OnMouseWheel(UINT flags, short delta, CPoint point)
{
    if (!m_cache || m_cache->empty())
        return 0;
    // Wheel messages carry screen coordinates, so the point is converted before it is compared
    // with the client area.
    POINT p = point;
    ::ScreenToClient(m_hWnd, &p);
    RECT c{};
    GetClientRect(&c);
    if (CRect(c).PtInRect(p)) {
        // Whole notches only: a delta of -240 gives two steps out, and one of 60 gives none. At
        // most one of the two loops runs.
        const int notches = delta / 120;
        for (int i = 0; i < -notches; ++i) {
            m_cache->SetCenterViewRange(m_cache->GetPlaybackTime(), false);
            ZoomOut();
        }
        for (int i = 0; i < notches; ++i) {
            m_cache->SetCenterViewRange(m_cache->GetPlaybackTime(), false);
            OnZoomIn();
        }
    }
    return CWnd::OnMouseWheel(flags, delta, point);
}

void CTNXTimelineScaleWnd::OnLButtonUp(UINT, CPoint)
{
    FocusTimeline(m_hWnd, 2);
}

} // namespace timeline
