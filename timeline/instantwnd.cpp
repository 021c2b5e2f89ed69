/*
 * Runs a small timeline window that starts the player a short time behind the present and then
 * follows it. The outer window owns the player and cache connections, while an inner data window
 * stacks a ruler above the marks and lays a hairline and a selection over both. Setting cameras
 * rebuilds the cache's lines, moves the playback time back from now if asked, and then has the
 * cache updated for the resulting view. Player mode changes, a timer and recording range events
 * keep the view current, and keys steer the player directly. Observers are attached in OnCreate
 * and the constructors, and released in OnDestroy and the destructor.
 */
#include "timeline/instantwnd.h"

#include <algorithm>

#include <QDateTime>

#include "common/trace.h"
#include "platform/ui/winuser.h"
#include "player/playmode.h"

namespace timeline {
namespace {

// The recorder families that need a minute behind now.
bool IsSlowRecorder(int type)
{
    return type >= 1538 && type <= 1541;
}
// This is a floor, not an extra delay: with a single such camera shown, a configured time of 10
// seconds becomes 60, while 90 stays 90.
constexpr int kSlowRecorderBackOff = 60;
constexpr UINT kDataWndId = 1123, kRulerId = 1124, kMarksId = 1125, kScrollBarId = 1130;
// 1970-01-01 as a DATE.
constexpr DATE kUnixEpoch = 25569.0;

} // namespace

// The data window

CTNXInstantPlayTimelineDataWnd::CTNXInstantPlayTimelineDataWnd(CTNXTimelineCache* cache)
    : m_marks(cache, &m_scale), m_ruler(cache, &m_scale), m_hairline(cache), m_selection(cache)
{
    m_marks.SetInstantPlaybackMenu(1);
    m_ruler.SetContextMenuProvider(&m_marks);
}

CTNXInstantPlayTimelineDataWnd::~CTNXInstantPlayTimelineDataWnd() = default;

BOOL CTNXInstantPlayTimelineDataWnd::Create(const RECT& rect, CWnd* parent, UINT id)
{
    return CWnd::Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, rect, parent, id);
}

// Returning -1 makes the creation of the window fail, so a data window never exists without its
// ruler and marks.
int CTNXInstantPlayTimelineDataWnd::OnCreate(LPCREATESTRUCT cs)
{
    if (CWnd::OnCreate(cs) == -1)
        return -1;
    const int w = cs->cx, h = cs->cy;
    // The lower edge of the marks is kept at or below the ruler's, so a window created with height
    // 0 gives an empty rectangle instead of an inverted one.
    if (!m_ruler.CWnd::Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, w, kRulerHeight), this, kRulerId) ||
        !m_marks.Create(QString(), CRect(0, kRulerHeight, w, std::max(kRulerHeight, h)), this, kMarksId)) {
        VT_TRACE_TIMELINE(TRACE_ERROR, u"CTNXInstantPlayTimelineDataWnd::OnCreate",
                          u"failed to create timeline child window");
        return -1;
    }
    m_hairline.m_bButtonsEnabled = false;
    // The hairline has no height until OnSize knows the real client area.
    m_hairline.SetHeight(0);
    m_marks.SetHairline(&m_hairline);
    m_ruler.SetHairline(&m_hairline);
    m_ruler.SetSelection(&m_selection);
    m_marks.SetWheelEnabled(false);
    m_ruler.SetWheelEnabled(false);
    return 0;
}

void CTNXInstantPlayTimelineDataWnd::OnDestroy()
{
    // The children drop their pointers to the hairline and selection before the base class handles
    // the destruction.
    m_marks.SetHairline(nullptr);
    m_ruler.SetHairline(nullptr);
    m_ruler.SetSelection(nullptr);
    CWnd::OnDestroy();
}

void CTNXInstantPlayTimelineDataWnd::OnSize(UINT type, int cx, int cy)
{
    RECT c{};
    GetClientRect(&c);
    const int w = c.right - c.left, h = c.bottom - c.top;
    // The marks get what the ruler leaves, clamped to 0 when the window is lower than the ruler.
    m_marks.MoveWindow(c.left, c.top + kRulerHeight, w, std::max(0, h - kRulerHeight), TRUE);
    m_ruler.MoveWindow(c.left, c.top, w, kRulerHeight, TRUE);
    // Both overlays take the full height, because they cross the ruler as well as the marks.
    m_hairline.SetHeight(h);
    m_selection.SetHeight(h);
    CWnd::OnSize(type, cx, cy);
}

void CTNXInstantPlayTimelineDataWnd::SetHasData(bool on)
{
    m_marks.SetHasData(on);
    m_ruler.SetHasData(on);
    // The state may be set before the windows exist; then there is nothing to redraw yet.
    if (m_marks.GetSafeHwnd())
        m_marks.Invalidate(FALSE);
    if (m_ruler.GetSafeHwnd())
        m_ruler.Invalidate(FALSE);
}

// The window

CTNXInstantPlayTimelineWnd::CTNXInstantPlayTimelineWnd(ISDKPlayer* player, ITimelineSystem* system)
    : CTimelineWindowCore(player, system, kZoomLevel), m_data(&m_cache)
{
    Attach();
}

CTNXInstantPlayTimelineWnd::CTNXInstantPlayTimelineWnd(ITimelinePlayer* player, ITimelineSystem* system)
    : CTimelineWindowCore(player, system, kZoomLevel), m_data(&m_cache)
{
    Attach();
}

// The player reports its mode changes to this window until the destructor detaches it, so the
// player has to outlive the window object.
void CTNXInstantPlayTimelineWnd::Attach()
{
    if (m_sdkPlayer)
        m_sdkPlayer->AttachObserver(this);
}

CTNXInstantPlayTimelineWnd::~CTNXInstantPlayTimelineWnd()
{
    if (m_sdkPlayer)
        m_sdkPlayer->DetachObserver(this);
}

void CTNXInstantPlayTimelineWnd::SetUserSystem(ITimelineUserSystem* users)
{
    m_users = users;
    m_data.GetMarksWnd().SetUserSystem(users);
    m_data.GetSelection().SetUserSystem(users);
}

BOOL CTNXInstantPlayTimelineWnd::Create(const QString& name, DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    return CWnd::Create(nullptr, WindowName(name), style, rect, parent, id);
}

// The object must have been allocated with new, and the caller must not use it afterwards. The
// window goes first, so that OnDestroy still runs on a complete object.
void CTNXInstantPlayTimelineWnd::Destroy()
{
    if (m_hWnd)
        DestroyWindow();
    delete this;
}

int CTNXInstantPlayTimelineWnd::OnCreate(LPCREATESTRUCT cs)
{
    if (CWnd::OnCreate(cs) == -1) {
        VT_TRACE_TIMELINE(TRACE_ERROR, u"CTNXInstantPlayTimelineWnd::OnCreate",
                          u"Failed to create main controls window");
        return -1;
    }
    CRect client;
    GetClientRect(&client);
    // The one-pixel margin leaves a frame around the data window, which OnPaint fills with the
    // background colour.
    client.DeflateRect(1, 1);
    if (!m_data.Create(client, this, kDataWndId)) {
        VT_TRACE_TIMELINE(TRACE_ERROR, u"CTNXInstantPlayTimelineWnd::OnCreate",
                          u"failed to create timeline marks window");
        return -1;
    }
    GetClientRect(&client);
    const int width = ::GetSystemMetrics(SM_CXVSCROLL);
    if (!m_scrollBar.Create(kScrollBarId, CRect(client.right - width, client.top, client.right, client.bottom), this)) {
        VT_TRACE_TIMELINE(TRACE_ERROR, u"CTNXInstantPlayTimelineWnd::OnCreate",
                          u"Failed to create vertical timeline scrollbar");
        return -1;
    }
    m_scrollBar.SetOrientation(0);
    m_scrollBar.ShowWindow(SW_HIDE);
    // Observing starts only after all children exist, so no event reaches a half-built window.
    m_cache.AttachObserver(this);
    ObserveManagerDatabase();
    return 0;
}

void CTNXInstantPlayTimelineWnd::OnDestroy()
{
    m_cache.DetachObserver(this);
    StopObservingManagerDatabase();
    KillTimer(kReservedTimer);
    KillTimer(kPlayTimer);
    CWnd::OnDestroy();
}

void CTNXInstantPlayTimelineWnd::OnSize(UINT type, int cx, int cy)
{
    CWnd::OnSize(type, cx, cy);
    SetWindowPositions();
}

void CTNXInstantPlayTimelineWnd::SetWindowPositions()
{
    // A size message can arrive before the data window has been created.
    if (!m_hWnd || !m_data.GetSafeHwnd())
        return;
    CRect client;
    GetClientRect(&client);
    client.DeflateRect(1, 1);
    // A client area of 200 by 100 gives a data window of 198 by 98 at (1, 1).
    m_data.MoveWindow(&client, TRUE);
}

void CTNXInstantPlayTimelineWnd::OnPaint()
{
    CPaintDC dc(this);
    RECT c{};
    GetClientRect(&c);
    dc.FillSolidRect(&c, kTimelineBackground);
}

// Cameras and instant playback

void CTNXInstantPlayTimelineWnd::ClearCameras()
{
    DetachDatabases();
    m_cache.ClearCameras(true);
}

// The old lines are removed without notice, since new ones follow at once. An empty list counts as
// positioned, so a later recording range event does not start playback for it.
void CTNXInstantPlayTimelineWnd::SetCameras(const std::vector<CameraId>& cameras, bool reposition)
{
    DetachDatabases();
    if (!m_cache.empty())
        m_cache.ClearCameras(false);
    m_positioned = !(reposition && !cameras.empty());
    if (cameras.empty()) {
        if (m_data.GetHasData())
            SetHasData(false);
        return;
    }
    const bool any = ShowCameraLines(cameras);
    // Positioning comes before the cache update, so that the update works with the new view range.
    if (!m_positioned)
        StartInstantPlayback();
    if (any)
        m_cache.UpdateCache();
    if (any != m_data.GetHasData())
        SetHasData(any);
}

void CTNXInstantPlayTimelineWnd::SetHasData(bool on)
{
    m_data.SetHasData(on);
}

int CTNXInstantPlayTimelineWnd::BackOffSeconds()
{
    ITimelineUserSystem* users = Users();
    int instant = 0;
    // Without a user system or a stored time, the default applies whatever the cameras are.
    if (!users || !users->GetInstantPlaybackTime(instant)) {
        VT_TRACE_TIMELINE(TRACE_ERROR, u"GetUserProfile", u"user profile requested while no user set");
        return kDefaultBackOff;
    }
    int backOff = kDefaultBackOff;
    for (const auto& [line, camera] : m_cache) {
        const SelectionDevice device = users->FindDevice(m_cache.GetCamID(line));
        backOff = device.exists && IsSlowRecorder(device.type) && instant < kSlowRecorderBackOff ? kSlowRecorderBackOff
                                                                                                 : instant;
    }
    return backOff;
}

void CTNXInstantPlayTimelineWnd::StartInstantPlayback()
{
    const int backOff = BackOffSeconds();
    // The clock counts UTC seconds since 1970, and a DATE counts days: 86400 seconds give 25569 +
    // 1 = 25570. The back-off is turned into days by kSecond.
    const DATE now = kUnixEpoch + static_cast<double>(QDateTime::currentSecsSinceEpoch()) / 86400.0;
    m_positioned = false;
    m_cache.SetPlaybackTime(now - backOff * kSecond);
    CenterPlaybackMarkerPosition();
    if (m_player) {
        // The player is set going only after the playback time and the view are in place.
        m_player->SetPlayMode(PlayModeForward);
        m_player->SetPlaybackSpeed(1);
    }
    m_positioned = true;
}

// Operations

void CTNXInstantPlayTimelineWnd::CenterPlaybackMarkerPosition()
{
    // The update runs first, so the view is centred on the playback time it leaves behind.
    m_cache.Update();
    m_cache.SetCenterViewRange(m_cache.GetPlaybackTime(), true);
}

void CTNXInstantPlayTimelineWnd::SetViewRange(DATE begin, DATE end)
{
    m_cache.SetEndViewRange(end);
    m_cache.SetBeginViewRange(begin);
}

// Events

void CTNXInstantPlayTimelineWnd::OnSelectionRangeChanged()
{
    // This window keeps no selection. Resetting it may raise the same event again, but begin and
    // end are then equal and the test ends the chain.
    if (m_cache.IsRangeSelected())
        m_cache.SetSelectionRange(0.0, 0.0);
}

void CTNXInstantPlayTimelineWnd::OnRecordingRangeChanged(::ISDKMediaDatabase* database, DATE first, DATE last)
{
    // A database that records one of the cameras only brings its lines to life.
    if (IsObservedDatabase(database)) {
        if (ActivateRecordedLines(database))
            SetHasData(true);
        return;
    }
    // At the whole-recording level the visible span depends on the recording range, so a new range
    // calls for a new view.
    if (HasRecordingRange(first, last) && m_cache.GetZoomLevel() == kWholeRecording)
        m_cache.UpdateViewRange(m_cache.GetPlaybackTime());
    // Starts only while positioning is still pending and only for the manager's own database.
    // StartInstantPlayback sets the flag, so later range changes do not throw the player back
    // again.
    if (!m_positioned && database && database == static_cast<::ISDKMediaDatabase*>(Manager()))
        StartInstantPlayback();
}

void CTNXInstantPlayTimelineWnd::TrickPlayModeChange(ISDKPlayer* player, int mode)
{
    // The null test matters because m_sdkPlayer may itself be null and would then match a null
    // player.
    if (player && player == m_sdkPlayer)
        FollowPlayMode(*this, m_cache, mode);
}

void CTNXInstantPlayTimelineWnd::OnTimer(UINT_PTR id)
{
    if (id == kPlayTimer)
        m_cache.Update();
    else
        CWnd::OnTimer(id);
}

void CTNXInstantPlayTimelineWnd::OnShowWindow(BOOL show, UINT status)
{
    CWnd::OnShowWindow(show, status);
    // A hidden window suspends cache updates. On showing, the view range is brought up to the
    // playback time before the cache is updated for it.
    m_cache.SetUpdateState(show);
    if (show) {
        m_cache.UpdateViewRange(m_cache.GetPlaybackTime());
        m_cache.UpdateCache();
    }
}

// Keys: the arrows step unless the player plays forward; space pauses or plays forward.

void CTNXInstantPlayTimelineWnd::OnKeyDown(UINT key, UINT repeat, UINT flags)
{
    if (m_player && (key == VK_LEFT || key == VK_RIGHT)) {
        // With a player the arrows are consumed even during forward play, when they do nothing; a
        // held key repeats the step request.
        if (m_player->GetPlaybackMode() != PlayModeForward)
            m_player->SetPlayMode(key == VK_LEFT ? PlayModeStepBackward : PlayModeStepForward);
        return;
    }
    CWnd::OnKeyDown(key, repeat, flags);
}

void CTNXInstantPlayTimelineWnd::OnKeyUp(UINT key, UINT repeat, UINT flags)
{
    // Releasing an arrow pauses only if its own stepping mode is still active, so a mode chosen in
    // the meantime is left alone.
    if (m_player && key == VK_LEFT && m_player->GetPlaybackMode() == PlayModeStepBackward)
        m_player->SetPlayMode(PlayModePause);
    else if (m_player && key == VK_RIGHT && m_player->GetPlaybackMode() == PlayModeStepForward)
        m_player->SetPlayMode(PlayModePause);
    CWnd::OnKeyUp(key, repeat, flags);
}

void CTNXInstantPlayTimelineWnd::OnChar(UINT ch, UINT repeat, UINT flags)
{
    if (m_player && ch == u' ')
        m_player->SetPlayMode(m_player->GetPlaybackMode() == PlayModePause ? PlayModeForward : PlayModePause);
    CWnd::OnChar(ch, repeat, flags);
}

BOOL CTNXInstantPlayTimelineWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    // Timeline commands are answered before the base class sees them, and TRUE ends the dispatch.
    // A command reaches the selection only while a range is selected.
    if (message == kTimelineCommandMessage) {
        // The selection checks the user's right for each command itself.
        *result = AnswerTimelineCommand(m_cache, m_data.GetSelection(), wParam, lParam, [this](LPARAM command) {
            if (m_cache.IsRangeSelected())
                m_data.GetSelection().OnCommand(static_cast<UINT>(command));
        });
        return TRUE;
    }
    return CWnd::OnWndMsg(message, wParam, lParam, result);
}

} // namespace timeline
