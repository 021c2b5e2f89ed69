/*
 * Turns a recording range into a slider counted in whole seconds and keeps slider, player and
 * tooltip on one time scale. A database reports its range, which sets the base time and the
 * slider's maximum; player time events then move the thumb, and slider messages travel back
 * through Seek as base time plus seconds. Mouse moves over the panel drive a single timer, whose
 * tick turns the last cursor position into a time by the slider's channel geometry. The file
 * observer is attached from constructor to destructor, the player observer from OnCreate to
 * OnDestroy.
 */
#include "viewer/panels/pnltimeline.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "common/cameraid.h"
#include "common/timeutils.h"
#include "player/playerwnd.h"
#include "sdkaccess/facade.h"
#include "ui/toolkit/drawing.h"
#include "view/sdkview.h"

namespace {

constexpr COLORREF kPanelBack = 0x523E38;
constexpr COLORREF kPanelFrame = 0x362925;
constexpr COLORREF kLabelText = 0xFFFFFF;
constexpr COLORREF kChannel = 0xFF8C00;
constexpr UINT kThumb = 3700;
constexpr UINT kThumbDisabled = 3701;
constexpr double kSecondsPerDay = 86400.0;

// Seconds as a slider position: truncated towards zero, and kept inside the int range first so
// that times far from the base (0 before any recording is known) cannot overflow the cast. A
// time a microsecond short of a whole second is that second: differences of DATE values (days)
// carry that much rounding, and 40 s after the start must not show as 39.
int ToPosition(double seconds)
{
    // std::clamp passes a NaN through unchanged, and casting that to int is undefined.
    if (!std::isfinite(seconds))
        return 0;
    // The nudge points away from zero on both sides, so -39.9999999 becomes -40 just as 39.9999999
    // becomes 40.
    seconds += seconds < 0 ? -1e-6 : 1e-6;
    return static_cast<int>(std::clamp(seconds, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

} // namespace

BEGIN_MESSAGE_MAP(CPnlTimeline, CWnd)
ON_MESSAGE(WM_KIVSLIDER_CHANGING, OnSliderChanging)
ON_MESSAGE(WM_KIVSLIDER_CHANGED, OnSliderChanged)
END_MESSAGE_MAP()

void CPnlTimeline::COnTimer::Notify(void*)
{
    m_pPanel->ShowTimeTooltip();
}

CPnlTimeline::CPnlTimeline()
{
    // Listening starts before the panel has a window. The flag records a successful attach, so the
    // destructor detaches under the same condition.
    if (IMediaFileManager* files = GetMediaFileManager()) {
        files->AttachObserver(this);
        m_bObservingFiles = true;
    }
}

CPnlTimeline::~CPnlTimeline()
{
    m_timer.Stop();
    if (m_bObservingFiles)
        if (IMediaFileManager* files = GetMediaFileManager())
            files->DetachObserver(this);
    // The window must go while the object is still a CPnlTimeline: OnDestroy is virtual, and only
    // this class's override detaches from the player.
    if (m_hWnd)
        DestroyWindow();
}

// Leaves the frame drawn by OnPaint uncovered: a client area of 200 by 30 gives a slider from (4,
// 1) to (196, 29).
RECT CPnlTimeline::SliderRect() const
{
    CRect client;
    GetClientRect(&client);
    client.DeflateRect(4, 1);
    return client;
}

int CPnlTimeline::OnCreate(LPCREATESTRUCT cs)
{
    if (CWnd::OnCreate(cs) == -1)
        return -1;
    if (ISDKFacade* facade = GetFacade()) {
        m_pPlayer = facade->GetPlayer(1);
        if (m_pPlayer)
            m_pPlayer->AttachObserver(this);
    }
    if (!m_slider.Create(kSliderId, SliderRect(), this))
        return -1;
    // ShowTimeTooltip reads this margin back from the slider, so the time it shows and the drawn
    // channel stay in agreement.
    m_slider.SetChannelLeftBottomPos(kChannelMargin);
    m_slider.SetOrientation(1);
    m_slider.SetPos(0);
    m_slider.SetPictureThumbEnabled(kThumb);
    m_slider.SetPictureThumbSelected(kThumb);
    m_slider.SetPictureThumbDisabled(kThumbDisabled);
    m_slider.SetFillToThumb(TRUE);
    m_slider.SetClickMode(2);
    m_slider.SetUseAmbientForeColor(false);
    m_slider.SetForeColor(kLabelText);
    m_slider.SetUseAmbientBackColor(false);
    m_slider.SetBackColor(kPanelBack);
    m_slider.SetLineSize(1);
    m_slider.SetPageSize(10);
    m_slider.SetChannelColor(kChannel);
    return 0;
}

void CPnlTimeline::OnSize(UINT type, int cx, int cy)
{
    CWnd::OnSize(type, cx, cy);
    // A size message can arrive during window creation, before OnCreate has made the slider.
    if (m_slider.GetSafeHwnd()) {
        const RECT rect = SliderRect();
        m_slider.MoveWindow(&rect);
    }
}

void CPnlTimeline::OnDestroy()
{
    m_timer.Stop();
    m_tooltip.Hide();
    if (m_pPlayer)
        m_pPlayer->DetachObserver(this);
    // With the pointer cleared, a late Seek or UpdateEnabled takes its no-player path instead of
    // using a player no longer observed.
    m_pPlayer = nullptr;
    CWnd::OnDestroy();
}

BOOL CPnlTimeline::OnEraseBkgnd(CDC*)
{
    return TRUE;
}

void CPnlTimeline::OnPaint()
{
    CPaintDC dc(this);
    CRect client;
    GetClientRect(&client);
    dc.FillSolidRect(&client, kPanelBack);
    dc.Draw3dRect(&client, kPanelFrame, kPanelFrame);
}

// ---- following the player and the recordings -----------------------------------------------

void CPnlTimeline::PlaybackTimeChanged(ISDKPlayer*, double time)
{
    // Half a day after the base time gives position 43200. The player argument is not used, which
    // lets OnTrackAdded call this with null.
    m_slider.SetPos(ToPosition((time - m_baseTime) * kSecondsPerDay));
}

void CPnlTimeline::DisplayModeChange(ISDKPlayer* player, int)
{
    if (player && player == m_pPlayer)
        UpdateEnabled();
}

void CPnlTimeline::CameoAssignmentChanged(ISDKPlayer* player, int, const CameraId*, const CameraId*)
{
    if (player && player == m_pPlayer)
        UpdateEnabled();
}

// One tile with a video or track camera is enough to enable the slider; tiles count from 1.
// Without a player or a current view it is disabled.
void CPnlTimeline::UpdateEnabled()
{
    bool playable = false;
    if (ISDKView* view = m_pPlayer ? m_pPlayer->GetCurrentView() : nullptr) {
        for (int tile = 1; tile <= view->GetCameoCount() && !playable; ++tile) {
            const ULONG type = view->GetCamera(tile).GetType();
            playable = type == CameraId::typeVideo || type == CameraId::typeTrack;
        }
    }
    if (m_slider.GetSafeHwnd())
        m_slider.EnableWindow(playable);
}

void CPnlTimeline::OnMediaFileOpened(::ISDKMediaDatabase* database, int)
{
    OnTrackAdded(database);
}

void CPnlTimeline::OnTrackRangeChanged(::ISDKMediaDatabase* database, int)
{
    OnTrackAdded(database);
}

void CPnlTimeline::OnTrackAdded(::ISDKMediaDatabase* database)
{
    if (!database)
        return;
    database->AttachObserver(static_cast<mediadb::ISDKMediaDatabaseEvents*>(this));
    // A range the database published before the panel listened is not lost.
    if (auto* recorded = dynamic_cast<mediadb::ISDKMediaDatabase*>(database);
        recorded && !recorded->IsRecordingRangeEmpty()) {
        DATE first = 0, last = 0;
        recorded->GetRecordingRange(first, last);
        OnRecordingRangeChanged(database, first, last);
    }
    // Time 0 lies far before a real base time: with a base of 45000 days the distance is
    // -3,888,000,000 seconds, which ToPosition limits to INT_MIN.
    PlaybackTimeChanged(nullptr, 0);
}

void CPnlTimeline::OnMediaFileClosed(const QString& path)
{
    IMediaFileManager* files = GetMediaFileManager();
    if (::ISDKMediaDatabase* database = files ? files->GetMediaDatabase(path) : nullptr)
        database->DetachObserver(static_cast<mediadb::ISDKMediaDatabaseEvents*>(this));
}

void CPnlTimeline::OnRecordingRangeChanged(::ISDKMediaDatabase*, DATE first, DATE last)
{
    // A last time before the first counts as length 0; a range of one day gives positions 0 to
    // 86400. The base time is that of the latest report, whichever database sent it.
    const double seconds = std::max(0.0, (last - first) * kSecondsPerDay);
    if (first == m_baseTime && static_cast<double>(m_slider.GetRangeMax()) == seconds)
        return;
    m_baseTime = first;
    m_slider.SetRange(0, ToPosition(seconds));
}

// ---- seeking -------------------------------------------------------------------------------

void CPnlTimeline::Seek(LPARAM position)
{
    // Position 3600 means base time plus 3600 / 86400, a twenty-fourth of a day. A player that is
    // null or of another class cannot be sought, so the thumb goes back to 0.
    if (auto* player = dynamic_cast<CTNXPlayerWnd*>(m_pPlayer))
        player->SetPlaybackTime(m_baseTime + static_cast<double>(static_cast<LONG>(position)) / kSecondsPerDay);
    else
        m_slider.SetPos(0);
}

LRESULT CPnlTimeline::OnSliderChanging(WPARAM, LPARAM lParam)
{
    Seek(lParam);
    return 1;
}

LRESULT CPnlTimeline::OnSliderChanged(WPARAM, LPARAM lParam)
{
    Seek(lParam);
    // OnLButtonDown gave up the capture and handed the press to the slider. Feeding in the present
    // cursor position either takes the capture again or ends the hover.
    CPoint cursor;
    ::GetCursorPos(&cursor);
    ScreenToClient(&cursor);
    OnMouseMove(0, cursor);
    return 1;
}

// ---- the time tooltip ----------------------------------------------------------------------

void CPnlTimeline::OnMouseMove(UINT flags, CPoint point)
{
    CRect window;
    GetWindowRect(&window);
    ScreenToClient(&window);
    if (window.PtInRect(point)) {
        // The capture brings the panel the moves over its slider child and those outside the
        // window; without the latter the leave branch below would not be reached.
        if (::GetCapture() != m_hWnd)
            SetCapture();
        if (!m_bMouseInside) {
            m_bMouseInside = true;
            // The first move inside waits the longer enter delay. After that, a changed position
            // hides the tooltip and starts the shorter rest delay; a repeated position leaves both
            // alone.
            OnMouseEnter();
        } else if (point.x != m_lastX || point.y != m_lastY) {
            m_timer.Stop();
            m_tooltip.Hide();
            m_timer.Start(kRestDelay, &m_onTimer);
        }
        m_lastX = point.x;
        m_lastY = point.y;
    } else {
        m_bMouseInside = false;
        if (::GetCapture() == m_hWnd)
            ReleaseCapture();
        OnMouseLeave();
    }
    CWnd::OnMouseMove(flags, point);
}

void CPnlTimeline::OnMouseEnter()
{
    m_timer.Start(kEnterDelay, &m_onTimer);
}

void CPnlTimeline::OnMouseLeave()
{
    HideTooltip();
}

void CPnlTimeline::HideTooltip()
{
    m_timer.Stop();
    m_tooltip.Hide();
}

void CPnlTimeline::OnLButtonDown(UINT flags, CPoint point)
{
    CWnd::OnLButtonDown(flags, point);
    // Must come before the press is passed on, so that the slider can take the capture for its
    // drag.
    if (::GetCapture() == m_hWnd)
        ReleaseCapture();
    HideTooltip();
    // Held capture brings presses from elsewhere too: those are not the slider's.
    CRect client;
    GetClientRect(&client);
    if (!client.PtInRect(point)) {
        m_bMouseInside = false;
        return;
    }
    // The slider takes the press where it lies under the cursor, so a press on the thumb drags
    // it and a press on the channel seeks to the time shown there.
    if (m_slider.GetSafeHwnd()) {
        CPoint at = point;
        MapWindowPoints(&m_slider, &at, 1);
        m_slider.SendMessage(WM_LBUTTONDOWN, flags, MAKELPARAM(at.x, at.y));
    }
}

void CPnlTimeline::ShowTimeTooltip()
{
    // The tick serves once per rest of the mouse; the next move starts the timer again.
    m_timer.Stop();
    if (!m_slider.GetSafeHwnd())
        return;
    CRect slider;
    m_slider.GetClientRect(&slider);
    const int width = slider.Width();
    const int margin = m_slider.GetChannelLeftBottomPos();
    CPoint at(m_lastX, m_lastY);
    MapWindowPoints(&m_slider, &at, 1);
    // The time under the cursor is the one a press there seeks to; off the channel there is none.
    const int d = at.x - margin;
    // With width 212 and margin 6 the channel is 200 pixels; a cursor at 56 gives d = 50, and over
    // a range of 3600 seconds that is 900 seconds after the base time.
    const int channel = width - 2 * margin;
    if (d < 0 || d > channel || channel <= 0)
        return;
    // The product needs 64 bits: 30 days are 2,592,000 seconds, and times 1000 pixels that exceeds
    // an int.
    const long long span = static_cast<long long>(m_slider.GetRangeMax()) - m_slider.GetRangeMin();
    const float seconds = static_cast<float>(span * d) / static_cast<float>(channel);
    const COleDateTime time(m_baseTime + static_cast<double>(seconds) / kSecondsPerDay);
    m_tooltip.SetText(CTimeUtils::Gmt2Local(time).Format(0, LANG_USER_DEFAULT));
    m_tooltip.Show(CPoint(m_lastX, m_lastY), false, 0);
}
