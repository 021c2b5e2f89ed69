/*
 * Runs the full timeline window: a label column, a splitter, the marks pane and a vertical scroll
 * bar, all working on one cache. SetCameras fills the cache and can move playback close to the
 * recordings' end; if there are no recordings yet, a later OnRecordingRangeChanged tries again.
 * Changes of the play mode start or stop a timer that refreshes the cache. Keys and command
 * messages end in calls on the player, the cache or the selection. OnCreate attaches the window's
 * observers once the children exist, and OnDestroy detaches them.
 */
#include "timeline/timelinewnd.h"

#include <algorithm>
#include <cmath>

#include <QClipboard>
#include <QGuiApplication>

#include "common/timeutils.h"
#include "common/trace.h"
#include "platform/ui/winuser.h"
#include "player/playmode.h"
#include "timeline/instantwnd.h"
#include "ui/toolkit/msgbox.h"

namespace timeline {
namespace {

constexpr int kLeftPaneMinimum = 80;
// Rows are not scrolled under the scale strip, the ruler and the bottom band.
constexpr int kRowsChrome = kRowsTop + kBottomBand;
// Also the answer when no user system gives an instant-playback time or when no line is shown.
constexpr int kBackOffSeconds = 5;
// The recorders of these families need a minute behind their recording end.
constexpr int kSlowRecorderBackOff = 60;
// 1970-01-01 as a DATE.
constexpr DATE kUnixEpoch = 25569.0;

// Whole seconds since 1970 in 64 bits; 0 for times not after 1970.
LRESULT SecondsOf(DATE time)
{
    // Written as a negated comparison so that a NaN also gives 0.
    if (!(time > kUnixEpoch))
        return 0;
    // A second is not an exact fraction of a day in binary, so the product can fall just short of
    // a whole number; rounding keeps the right second. For example, 25570.5 is 1.5 days after the
    // epoch and gives 129600.
    return static_cast<LRESULT>(std::llround((time - kUnixEpoch) * 86400.0));
}

DATE DateOf(LPARAM seconds)
{
    return kUnixEpoch + static_cast<double>(seconds) / 86400.0;
}

void CopyLabels(const CTNXTimelineCache& cache)
{
    QString text;
    for (const auto& [line, camera] : cache)
        text += cache.GetLineLabel(line) + u'\n';
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

// Each item with an id: its text, "{0}" when greyed or "{1}", and ", id".
void CopySelectionMenu(CTNXTimelineSelection& selection)
{
    // The menu is built anew so that the greyed states read below fit the present selection.
    selection.BuildContextMenu();
    const HMENU menu = selection.GetMenu().m_hMenu;
    QString text;
    for (int i = 0, n = ::GetMenuItemCount(menu); i < n; ++i) {
        const UINT id = ::GetMenuItemID(menu, i);
        // A separator reports id 0 and an item that opens a submenu reports -1; neither is a
        // command.
        if (id == 0 || id == static_cast<UINT>(-1))
            continue;
        QString label;
        selection.GetMenu().GetItemText(i, label);
        const bool greyed = (::GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION) & MF_GRAYED) != 0;
        text += label + (greyed ? QStringLiteral("{0}") : QStringLiteral("{1}")) + QStringLiteral(", %1\n").arg(id);
    }
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

} // namespace

// Every mode but none and the two pauses keeps the timer running, the step modes included. After
// the timer stops no further tick arrives, so one last Update is made here.
void FollowPlayMode(CWnd& wnd, CTNXTimelineCache& cache, int mode)
{
    if (mode == PlayModeNone || mode == PlayModePause || mode == PlayModePauseOld) {
        wnd.KillTimer(kPlayTimer);
        cache.Update();
    } else {
        wnd.SetTimer(kPlayTimer, kPlayTimerMs);
    }
}

// The panes keep the address of the base's cache. A base is built before the members and destroyed
// after them, so the cache outlives both panes.
CTNXTimelineWnd::CTNXTimelineWnd(ISDKPlayer* player, ITimelineSystem* system)
    : CTimelineWindowCore(player, system, 2), m_data(&m_cache), m_info(&m_cache)
{
}

CTNXTimelineWnd::CTNXTimelineWnd(ITimelinePlayer* player, ITimelineSystem* system)
    : CTimelineWindowCore(player, system, 2), m_data(&m_cache), m_info(&m_cache)
{
}

CTNXTimelineWnd::~CTNXTimelineWnd() = default;

BOOL CTNXTimelineWnd::Create(const QString& name, DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    return CWnd::Create(nullptr, WindowName(name), style, rect, parent, id);
}

// The object must come from new and must not be touched after this call. The window is destroyed
// first, while the panes and the cache that OnDestroy uses are still alive.
void CTNXTimelineWnd::Destroy()
{
    if (m_hWnd)
        DestroyWindow();
    delete this;
}

int CTNXTimelineWnd::OnCreate(LPCREATESTRUCT cs)
{
    // Returning -1 from here makes the system destroy the window and Create fail;
    // CreateTimelineWindow then deletes the object.
    if (CWnd::OnCreate(cs) == -1) {
        VT_TRACE_TIMELINE(TRACE_ERROR, u"CTNXTimelineWnd::OnCreate", u"Failed to create main controls window");
        return -1;
    }
    const QString name = GetWindowText();
    if (!m_info.Create(name + QStringLiteral(".TNXTimelineInfoWnd"), GetLeftPaneRect(), this, 1021)) {
        VT_TRACE_TIMELINE(TRACE_ERROR, u"CTNXTimelineWnd::OnCreate", u"failed to create timeline info window");
        return -1;
    }
    m_info.SetBottomMargin(kBottomBand);
    if (!m_splitter.Create(GetSplitterPaneRect(), this, 1023) ||
        !m_data.Create(name + QStringLiteral(".TNXTimelineDataWnd"), GetRightPaneRect(), this, 1023)) {
        VT_TRACE_TIMELINE(TRACE_ERROR, u"CTNXTimelineWnd::OnCreate", u"failed to create timeline marks window");
        return -1;
    }
    RECT client{};
    GetClientRect(&client);
    const int width = ScrollBarWidth();
    // In a very low window the bottom edge would land above kRowsTop; the maximum gives a bar of
    // height zero instead of an inverted rectangle.
    const RECT bar{client.right - width, kRowsTop, client.right, std::max<LONG>(kRowsTop, client.bottom - kBottomBand)};
    if (!m_scrollBar.Create(1030, bar, this)) {
        VT_TRACE_TIMELINE(TRACE_ERROR, u"CTNXTimelineWnd::OnCreate", u"Failed to create vertical timeline scrollbar");
        return -1;
    }
    m_scrollBar.SetOrientation(0);
    m_scrollBar.m_pOnValueChanged = &m_onScrollPositionChanged;
    m_scrollBar.m_pOnSliderReleased = &m_onScrollReleased;
    m_scrollBar.m_pOnPrevPage = &m_onScrollPrevPage;
    m_scrollBar.m_pOnNextPage = &m_onScrollNextPage;
    m_scrollBar.m_pOnPrevLine = &m_onScrollPrevLine;
    m_scrollBar.m_pOnNextLine = &m_onScrollNextLine;
    // Kept as the width that FitColumnToLabels later compares with.
    m_columnWidth = LeftPaneWidth();
    m_splitter.SetPanes(&m_info, &m_data);
    // The observers are attached only now, when all the children exist, because their events reach
    // straight into the panes and the scroll bar.
    if (m_sdkPlayer)
        m_sdkPlayer->AttachObserver(this);
    m_cache.AttachObserver(this);
    m_data.GetSelection().AttachObserver(this);
    ObserveManagerDatabase();
    SetWindowPositions();
    return 0;
}

void CTNXTimelineWnd::OnDestroy()
{
    if (m_sdkPlayer)
        m_sdkPlayer->DetachObserver(this);
    // With the pointer cleared, TrickPlayModeChange ignores any event that still arrives and
    // cannot start the timer again.
    m_sdkPlayer = nullptr;
    m_cache.DetachObserver(this);
    m_data.GetSelection().DetachObserver(this);
    StopObservingManagerDatabase();
    KillTimer(kPlayTimer);
    CWnd::OnDestroy();
}

int CTNXTimelineWnd::ScrollBarWidth() const
{
    return ::GetSystemMetrics(SM_CXVSCROLL);
}

// Panes

// The labels' width, at least the minimum and, as far as the labels allow, at most the half of
// the window that the splitter can be dragged to.
int CTNXTimelineWnd::LeftPaneWidth()
{
    RECT c{};
    GetClientRect(&c);
    // The upper bound never drops below the minimum, since std::clamp needs its bounds in order. A
    // window 400 wide allows 200, so labels wanting 250 get 200 and labels wanting 50 get 80; a
    // window 100 wide always gives 80.
    const int most = std::max(kLeftPaneMinimum, static_cast<int>(c.right - c.left) / 2);
    return std::clamp(m_info.GetPreferredWidth(), kLeftPaneMinimum, most);
}

RECT CTNXTimelineWnd::GetLeftPaneRect()
{
    RECT c{};
    GetClientRect(&c);
    const RECT& s = m_splitter.GetKeptRect();
    // A kept rectangle without area means that the splitter has no place yet, so the labels decide
    // the edge.
    const bool none = s.right <= s.left || s.bottom <= s.top;
    return {c.left, c.top, none ? c.left + LeftPaneWidth() : c.left + s.left, c.bottom};
}

RECT CTNXTimelineWnd::GetSplitterPaneRect()
{
    const RECT& s = m_splitter.GetKeptRect();
    if (s.right > s.left && s.bottom > s.top)
        return s;
    RECT c{};
    GetClientRect(&c);
    const int left = c.left + LeftPaneWidth();
    return {left, c.top, left + CTNXTimelineSplitterWnd::kWidth, c.bottom};
}

RECT CTNXTimelineWnd::GetRightPaneRect()
{
    RECT c{};
    GetClientRect(&c);
    const RECT& s = m_splitter.GetKeptRect();
    const bool none = s.right <= s.left || s.bottom <= s.top;
    // OnCreate asks for this rectangle before the scroll bar exists, hence the handle test. A
    // hidden bar takes no room from the marks pane.
    const bool bar = m_scrollBar.GetSafeHwnd() && m_scrollBar.IsWindowVisible();
    return {none ? c.left + LeftPaneWidth() + CTNXTimelineSplitterWnd::kWidth : c.left + s.right, c.top,
            c.right - (bar ? ScrollBarWidth() : 0), c.bottom};
}

// Until the user drags the splitter the column follows its labels: a longer name that comes
// with new lines is shown whole. The splitter is placed at the column's new edge as it was at
// creation.
void CTNXTimelineWnd::FitColumnToLabels()
{
    if (m_splitter.IsPlacedByUser() || !m_splitter.GetSafeHwnd())
        return;
    const int width = LeftPaneWidth();
    // The splitter's overlap leaves the column a little narrower than it was given: a label
    // that needs that little is given it too.
    RECT shown{};
    m_info.GetClientRect(&shown);
    const int needed = std::min(width, m_info.GetPreferredWidth());
    // An unchanged width alone is not enough to stop. If the labels want 150 and the column shows
    // 148, it is placed again; if they want 50, a column given 80 and showing 78 stays as it is.
    if (width == m_columnWidth && shown.right - shown.left >= needed)
        return;
    m_columnWidth = width;
    RECT c{};
    GetClientRect(&c);
    // The splitter centres on the column's edge, and the panes then take their edges from it.
    m_info.MoveWindow(c.left, c.top, width + ::GetSystemMetrics(SM_CYFRAME) / 2, c.bottom - c.top, TRUE);
    m_splitter.SetPanes(&m_info, &m_data);
}

void CTNXTimelineWnd::OnSize(UINT type, int cx, int cy)
{
    CWnd::OnSize(type, cx, cy);
    SetWindowPositions();
}

void CTNXTimelineWnd::OnPaint()
{
    CPaintDC dc(this);
    RECT c{};
    GetClientRect(&c);
    dc.FillSolidRect(&c, kTimelineBackground);
}

void CTNXTimelineWnd::SetWindowPositions()
{
    // A size message can arrive before OnCreate has made the children.
    if (!m_hWnd || !m_data.GetSafeHwnd() || !m_scrollBar.GetSafeHwnd())
        return;
    // The order matters: the column's width settles the splitter, and the scroll bar's visibility
    // settles the right edge of the marks pane. The rectangles are read only after both.
    FitColumnToLabels();
    PositionScrollbar();
    const RECT left = GetLeftPaneRect();
    m_info.MoveWindow(&left, TRUE);
    const RECT splitter = GetSplitterPaneRect();
    m_splitter.MoveWindow(&splitter, TRUE);
    const RECT right = GetRightPaneRect();
    m_data.MoveWindow(&right, TRUE);
    if (m_info.IsWindowVisible())
        m_info.Invalidate(FALSE);
    if (m_scrollBar.IsWindowVisible()) {
        RECT c{}, data{};
        GetClientRect(&c);
        m_data.GetClientRect(&data);
        const int width = ScrollBarWidth();
        // The marks pane starts at the top of this window, so the bottom of its client area can
        // serve as a position in this window.
        m_scrollBar.Move(c.right - width, kRowsTop, c.right, std::max<LONG>(kRowsTop, data.bottom - kBottomBand));
    }
}

// Both panes take the same offset, or the labels would no longer stand beside their rows.
void CTNXTimelineWnd::SetRowOffset(int offset)
{
    m_data.GetMarksWnd().SetFirstPixelOffset(offset);
    m_info.SetFirstPixelOffset(offset);
}

void CTNXTimelineWnd::PositionScrollbar()
{
    RECT c{};
    GetClientRect(&c);
    const int visible = (c.bottom - c.top) - kRowsChrome;
    const int total = static_cast<int>(m_cache.size()) * kRowHeight;
    // The maximum is the part of the rows that does not fit. Were a row 20 pixels high, ten rows
    // with 150 visible pixels would give 50; with 300 visible pixels it is 0 and the bar is
    // hidden.
    m_scrollMax = std::max(0, total - visible);
    if (m_scrollMax > 0 && visible > 0) {
        // After lines are removed or the window grows, the old position can lie past the new end,
        // so bar and rows are pulled back together.
        if (m_scrollBar.value() > m_scrollMax) {
            m_scrollBar.SetPos(m_scrollMax);
            SetRowOffset(m_scrollMax);
        }
        m_scrollBar.setRange(0, m_scrollMax);
        m_scrollBar.setSingleStep(kRowHeight);
        m_scrollBar.setPageStep(visible);
        m_scrollBar.ShowWindow(SW_SHOW);
    } else {
        // All rows fit now. An offset left over would hide the first rows with no bar to bring
        // them back.
        m_scrollBar.SetPos(0);
        SetRowOffset(0);
        m_scrollBar.ShowWindow(SW_HIDE);
    }
}

void CTNXTimelineWnd::OnScrollValue()
{
    SetRowOffset(m_scrollBar.value());
}

void CTNXTimelineWnd::ScrollTo(int offset)
{
    // Callers may ask for a place beyond either end. The limit is the one PositionScrollbar last
    // worked out and is never negative.
    offset = std::clamp(offset, 0, m_scrollMax);
    m_scrollBar.SetPos(offset);
    SetRowOffset(offset);
}

// Cameras and positioning

void CTNXTimelineWnd::ClearCameras()
{
    DetachDatabases();
    m_cache.ClearCameras(true);
}

void CTNXTimelineWnd::SetCameras(std::vector<CameraId> cameras, bool position)
{
    // When no positioning is asked for, the window counts as positioned, so later range events
    // leave the playback time alone.
    m_positioned = !position;
    // Read before the cache is filled: the first cameras of an empty timeline force playback to
    // start near the end, while later ones respect where the user is.
    const bool hadNone = m_cache.empty();
    std::vector<CameraId> distinct;
    // The first occurrence keeps its place, so A, B, A becomes A, B. Repeats would break the one
    // attach per map entry in ShowCameraLines.
    for (const CameraId& camera : cameras)
        if (std::find(distinct.begin(), distinct.end(), camera) == distinct.end())
            distinct.push_back(camera);
    DetachDatabases();
    const bool any = ShowCameraLines(distinct);
    // This has to follow ShowCameraLines, since BackOffSeconds goes through the lines now in the
    // cache.
    if (position)
        EndPositioning(hadNone);
    // Without recordings the selection is emptied, as a range kept from the former cameras would
    // have nothing behind it.
    if (any)
        m_cache.UpdateCache();
    else
        m_cache.SetSelectionRange(0.0, 0.0);
    SetHasData(any);
}

void CTNXTimelineWnd::SetHasData(bool on)
{
    m_data.SetHasData(on);
}

// Moves playback to shortly before the end of the manager's recordings. Without a manager nothing
// changes, not even m_positioned.
void CTNXTimelineWnd::EndPositioning(bool force)
{
    mediadb::ISDKMediaDatabase* manager = Manager();
    if (!manager)
        return;
    DATE first = 0.0, last = 0.0;
    manager->GetRecordingRange(first, last);
    if (last == 0.0 || std::abs(last - first) < CTimeUtils::kHalfSecond) {
        // Leaving the flag false lets OnRecordingRangeChanged try again once the manager reports a
        // range.
        m_positioned = false;
        return;
    }
    m_positioned = true;
    const DATE target = last - BackOffSeconds() * kSecond;
    const DATE now = m_cache.GetPlaybackTime();
    // With an end at 12:00:00 and a back-off of 5 seconds the target is 11:59:55. A playback time
    // of 11:59:58 is moved back to it, while 11:30:00 stays if it is not before the first
    // recording and force is false.
    if (now > target || now < first || force) {
        m_cache.SetPlaybackTime(target);
        CenterPlaybackMarkerPosition();
    }
    // Unless forced, only a paused player is started; one that is already running keeps its
    // direction and speed.
    if (m_player && (m_player->GetPlaybackMode() == PlayModePause || force)) {
        m_player->SetPlayMode(PlayModeForward);
        m_player->SetPlaybackSpeed(1);
    }
}

// How far behind the recording end playback starts: the user's instant-playback time, at least a
// minute for the recorder families that need it; the last line decides.
int CTNXTimelineWnd::BackOffSeconds()
{
    ITimelineUserSystem* users = Users();
    int instant = 0;
    if (!users || !users->GetInstantPlaybackTime(instant))
        return kBackOffSeconds;
    int backOff = kBackOffSeconds;
    for (const auto& [line, camera] : m_cache) {
        const SelectionDevice device = users->FindDevice(m_cache.GetCamID(line));
        const bool slow = device.exists && (device.type == 0x602 || device.type == 0x603);
        // An instant time of 10 gives 60 when the line's device is slow and 10 when it is not; an
        // instant time of 90 stays 90 either way.
        backOff = slow && instant < kSlowRecorderBackOff ? kSlowRecorderBackOff : instant;
    }
    return backOff;
}

// Operations

void CTNXTimelineWnd::CenterPlaybackMarkerPosition()
{
    m_cache.SetCenterViewRange(m_cache.GetPlaybackTime(), true);
    m_cache.Update();
}

void CTNXTimelineWnd::SetViewRange(DATE begin, DATE end)
{
    // Refuses an empty, reversed or NaN range before either end is set, so the old view stays
    // whole.
    if (!(end > begin))
        return;
    m_cache.SetBeginViewRange(begin);
    m_cache.SetEndViewRange(end);
}

void CTNXTimelineWnd::RemoveMarks(int kind, const CameraId& camera, DATE begin, DATE end)
{
    m_cache.RemoveMarks(kind, camera, begin, end);
    // Marks can be changed before the window is created; then there is nothing to redraw. The
    // child panes do the drawing, so they have to be included.
    if (m_hWnd)
        RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
}

void CTNXTimelineWnd::ClearKind(int kind)
{
    m_cache.ClearKind(kind);
    if (m_hWnd)
        RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
}

void CTNXTimelineWnd::AddSearchResultMark(int kind, const mediadb::ISDKSearchResult* result)
{
    m_cache.AddSearchResultMark(kind, result);
    if (m_hWnd)
        RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
}

void CTNXTimelineWnd::SetKindShown(int kind, bool shown)
{
    m_cache.SetKindShown(kind, shown);
    // Hiding a kind leaves the others as they are. Showing 31, for example, turns 30 and 32 off.
    if (!shown || !IsOwnKind(kind))
        return;
    // The three search-result kinds are shown one at a time.
    for (int other : {30, 31, 32}) {
        if (other == kind)
            continue;
        for (auto& [line, camera] : m_cache)
            camera->SetShown(other, false);
        m_cache.ForgetKindShown(other);
    }
}

// Events

void CTNXTimelineWnd::OnSelectionRangeChanged()
{
    // Observers receive pointers to these locals, which are valid only during the call.
    const DATE begin = m_cache.GetBeginSelectionRange(), end = m_cache.GetEndSelectionRange();
    const std::set<ISDKTimelineEvents*> observers = m_observers;
    for (ISDKTimelineEvents* o : observers)
        o->OnIntervalChanged(&begin, &end);
}

void CTNXTimelineWnd::OnRecordingRangeChanged(::ISDKMediaDatabase* database, DATE first, DATE last)
{
    if (ActivateRecordedLines(database))
        SetHasData(true);
    // At this zoom level the view spans the whole recording, so it has to grow with the range.
    if (HasRecordingRange(first, last) && m_cache.GetZoomLevel() == kWholeRecording)
        m_cache.UpdateViewRange(m_cache.GetPlaybackTime());
    // EndPositioning reads the manager's range, so only an event from the manager's own database
    // is worth another try. It is not forced, so a valid playback time is kept.
    if (!m_positioned && database && database == static_cast<::ISDKMediaDatabase*>(Manager()))
        EndPositioning(false);
}

void CTNXTimelineWnd::OnOperationFinished(::ISDKMediaDatabase*, int operation, int result)
{
    // A finished operation may have changed what the marks show, so the cache searches again. The
    // marks pane is invalidated only if it has a window.
    if (result == 0) {
        m_cache.UpdateCache();
        if (m_data.GetMarksWnd().GetSafeHwnd())
            m_data.GetMarksWnd().Invalidate(FALSE);
        return;
    }
    UINT text = 0;
    switch (operation) {
    case mediadb::kOpDelete:
        text = 1956; // "Deleting recording failed."
        break;
    case mediadb::kOpProtect:
        text = 1963; // "Protecting recording failed."
        break;
    case mediadb::kOpUnprotect:
        text = 1994; // "Unprotecting recording failed."
        break;
    // Other operations fail without a message.
    default:
        return;
    }
    KivMessageBoxFormat(text, IDS_KIV_ERROR, MB_OK | MB_ICONHAND, {});
}

void CTNXTimelineWnd::TrickPlayModeChange(ISDKPlayer* player, int mode)
{
    if (player && player == m_sdkPlayer)
        FollowPlayMode(*this, m_cache, mode);
}

// Reacts only to a track with a device. The window then counts as positioned, so that range events
// do not pull playback away from the track; a track without a usable range takes that back.
void CTNXTimelineWnd::CameoAssignmentChanged(ISDKPlayer*, int, const CameraId* now, const CameraId*)
{
    if (!now || now->GetType() != CameraId::typeTrack || now->DeviceText().isEmpty())
        return;
    m_positioned = true;
    mediadb::ISDKMediaDatabase* database = m_system ? m_system->GetCameraDatabase(*now) : nullptr;
    if (!database)
        return;
    DATE first = 0.0, last = 0.0;
    database->GetRecordingRange(first, last);
    if (!HasRecordingRange(first, last)) {
        m_positioned = false;
        return;
    }
    if (!m_player)
        return;
    // Playback starts at the end from which the present direction runs through the track: the
    // first time for forward or pause, the last for reverse. Other modes keep their time.
    const int mode = m_player->GetPlaybackMode();
    if (mode == PlayModeForward || mode == PlayModePause)
        m_player->SetPlaybackTime(first);
    else if (mode == PlayModeReverse)
        m_player->SetPlaybackTime(last);
}

void CTNXTimelineWnd::OnTimer(UINT_PTR id)
{
    if (id == kPlayTimer)
        m_cache.Update();
    else
        CWnd::OnTimer(id);
}

void CTNXTimelineWnd::OnShowWindow(BOOL show, UINT status)
{
    CWnd::OnShowWindow(show, status);
    if (show) {
        // Updates are switched on before the refreshes below. A saved time is restored last, and
        // only for player kind 1; 0.0 means that none has been saved.
        m_cache.SetUpdateState(true);
        m_cache.UpdateViewRange(m_cache.GetPlaybackTime());
        m_cache.UpdateCache();
        if (m_player && m_player->GetPlayerKind() == 1 && m_savedPlaybackTime != 0.0)
            m_cache.SetPlaybackTime(m_savedPlaybackTime);
    } else {
        m_cache.SetUpdateState(false);
        // A host that hides the window as soon as it is made would otherwise save the clock's
        // time, and the first show would send the player there (past the recording's end).
        if (m_player && m_player->GetPlayerKind() == 1 && m_cache.HasPlayerTime())
            m_savedPlaybackTime = m_cache.GetPlaybackTime();
    }
}

// Keys

void CTNXTimelineWnd::OnKeyDown(UINT key, UINT repeat, UINT flags)
{
    // The keys drive the followed player; the zoom and go-to keys too belong to it.
    if (!m_player) {
        CWnd::OnKeyDown(key, repeat, flags);
        return;
    }
    switch (key) {
    case VK_PRIOR:
        ZoomIn();
        return;
    case VK_NEXT:
        ZoomOut();
        return;
    case VK_HOME:
        // The playback time goes to the selection's begin, without one to the recordings' first.
        if (m_cache.IsRangeSelected())
            m_cache.SetCenterViewRange(m_cache.GetBeginSelectionRange(), true);
        GoToBegin();
        return;
    case VK_END:
        if (m_cache.IsRangeSelected())
            m_cache.SetCenterViewRange(m_cache.GetEndSelectionRange(), true);
        GoToEnd();
        return;
    case VK_LEFT:
        m_player->StepBackward();
        return;
    case VK_RIGHT:
        m_player->StepForward();
        return;
    default:
        CWnd::OnKeyDown(key, repeat, flags);
    }
}

void CTNXTimelineWnd::OnKeyUp(UINT key, UINT repeat, UINT flags)
{
    // Releasing an arrow key ends the stepping that OnKeyDown began. The mode is tested so that a
    // player which has meanwhile changed to another mode is not paused. The key still goes on to
    // the base class.
    if (m_player && key == VK_LEFT && m_player->GetPlaybackMode() == PlayModeStepBackward)
        m_player->SetPlayMode(PlayModePause);
    else if (m_player && key == VK_RIGHT && m_player->GetPlaybackMode() == PlayModeStepForward)
        m_player->SetPlayMode(PlayModePause);
    CWnd::OnKeyUp(key, repeat, flags);
}

void CTNXTimelineWnd::OnChar(UINT ch, UINT repeat, UINT flags)
{
    if (m_player) {
        if (ch == u' ') {
            const bool shift = QGuiApplication::keyboardModifiers() & Qt::ShiftModifier;
            // Space pauses from every mode but pause itself; Shift therefore matters only when
            // playback is started again.
            if (m_player->GetPlaybackMode() != PlayModePause)
                m_player->SetPlayMode(PlayModePause);
            else if (shift)
                m_player->PlayReverse();
            else
                m_player->PlayForward();
        } else if (ch == u'+') {
            // A false answer means that the speed cannot change further, which the beep tells the
            // user.
            if (!m_player->ShuttleForward())
                ::MessageBeep(0xFFFFFFFF);
        } else if (ch == u'-') {
            if (!m_player->ShuttleBackward())
                ::MessageBeep(0xFFFFFFFF);
        } else {
            ::MessageBeep(0xFFFFFFFF);
        }
    }
    CWnd::OnChar(ch, repeat, flags);
}

// The wheel goes to the focus window, which a click on a pane makes this one: the pane under the
// pointer gets it, as it would with the focus of its own.
BOOL CTNXTimelineWnd::OnMouseWheel(UINT flags, short delta, CPoint point)
{
    // The message is passed on only to a child of this window. Sending it to this window itself
    // would call this handler again without end. The casts to WORD keep the sign in 16 bits: a
    // delta of -120 travels as 0xFF88 and is read back as -120.
    const HWND under = ::WindowFromPoint(point);
    if (under && under != m_hWnd && ::IsChild(m_hWnd, under))
        return static_cast<BOOL>(::SendMessage(under, WM_MOUSEWHEEL,
                                               MAKEWPARAM(static_cast<WORD>(flags), static_cast<WORD>(delta)),
                                               MAKELPARAM(static_cast<WORD>(point.x), static_cast<WORD>(point.y))));
    return CWnd::OnMouseWheel(flags, delta, point);
}

// Command messages

BOOL CTNXTimelineWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    // The number is registered once and then kept. A failed registration gives 0, which equals
    // WM_NULL, so it must not be compared with messages.
    static const UINT joystick = ::RegisterWindowMessage(u"WM_JOYSTICKROTATION");
    if (joystick != 0 && message == joystick) {
        // The speed is signed and sits in the low word: 0xFFFB means -5.
        m_data.GetMarksWnd().SetJoystickSpeed(static_cast<SHORT>(LOWORD(static_cast<std::uintptr_t>(lParam))));
        *result = 0;
        return TRUE;
    }
    // A selection command is posted rather than run here, so the sender gets its answer before the
    // command starts, which may open a dialog.
    if (message == kTimelineCommandMessage) {
        *result = AnswerTimelineCommand(m_cache, m_data.GetSelection(), wParam, lParam,
                                        [this](LPARAM command) { PostMessage(kSelectionCommandMessage, 2, command); });
        return TRUE;
    }
    // The selection is tested when the message arrives, because it can have changed while the
    // message was queued.
    if (message == kSelectionCommandMessage) {
        // Posted by the window itself (command 2 of the command message); there is no channel
        // from other processes, and the selection checks the user's rights for each command.
        if (m_cache.IsRangeSelected())
            m_data.GetSelection().OnCommand(static_cast<UINT>(lParam));
        *result = 0;
        return TRUE;
    }
    return CWnd::OnWndMsg(message, wParam, lParam, result);
}

void CTNXTimelineWnd::OnSelectionEvent(int value)
{
    const auto observers = m_observers;
    for (ISDKTimelineEvents* observer : observers)
        observer->OnSelectionEvent(value);
}

// An unknown command answers -1. The commands that set a time answer 0 when the cache took exactly
// that time, otherwise the seconds of the time it holds instead.
LRESULT AnswerTimelineCommand(CTNXTimelineCache& cache, CTNXTimelineSelection& selection, WPARAM command,
                              LPARAM argument, const std::function<void(LPARAM)>& runSelectionCommand)
{
    switch (command) {
    case 0:
        CopyLabels(cache);
        return 0;
    case 1:
        if (cache.IsRangeSelected())
            CopySelectionMenu(selection);
        return 0;
    case 2:
        runSelectionCommand(argument);
        return 0;
    case 3: {
        const DATE t = DateOf(argument);
        cache.SetPlaybackTime(t);
        // An argument of 43200 asks for 25569.5. If the cache settles on 25570.0 instead, the
        // answer is 86400.
        return cache.GetPlaybackTime() == t ? 0 : SecondsOf(cache.GetPlaybackTime());
    }
    case 4: {
        const DATE t = DateOf(argument);
        const DATE playback = cache.GetPlaybackTime();
        DATE bound = 0;
        // The selection runs between the playback time and t, whichever comes first. The bound
        // read back is the one on t's side: the begin when t lies before playback, otherwise the
        // end.
        if (playback > t) {
            cache.SetSelectionRange(t, playback);
            bound = cache.GetBeginSelectionRange();
        } else {
            cache.SetSelectionRange(playback, t);
            bound = cache.GetEndSelectionRange();
        }
        // The playback time is set back to what it was before the selection changed, so the
        // command leaves it in place.
        cache.SetPlaybackTime(playback);
        return bound == t ? 0 : SecondsOf(bound);
    }
    // The queries from here on answer 0 for a time that is not set, since SecondsOf gives 0 for
    // 0.0.
    case 5:
        return SecondsOf(cache.GetPlaybackTime());
    case 6:
        return SecondsOf(cache.GetBeginSelectionRange());
    case 7:
        return SecondsOf(cache.GetEndSelectionRange());
    case 8:
        return SecondsOf(cache.GetBeginViewRange());
    case 9:
        return SecondsOf(cache.GetEndViewRange());
    default:
        return -1;
    }
}

// The facade's maker

ISDKTimeline* CreateTimelineWindow(const WindowPlacement& where, int kind, ISDKPlayer* player, ITimelineSystem* system)
{
    // A generic lambda, because the two window classes share this way of being created but each
    // has its own Create.
    const auto make = [&](auto* wnd, const QString& name, DWORD style) -> ISDKTimeline* {
        if (wnd->Create(name, WS_CHILD | WS_VISIBLE | style, where.rect, CWnd::FromHandle(where.parent),
                        where.controlId))
            return wnd;
        // A failed Create leaves the object without an owner, so it is deleted here and the caller
        // gets null.
        delete wnd;
        return nullptr;
    };
    switch (kind) {
    case 0:
        return make(new CTNXTimelineWnd(player, system), QStringLiteral("TNXTimelineWnd"), 0);
    case 1:
        return make(new CTNXInstantPlayTimelineWnd(player, system), QStringLiteral("Instant Playback Timeline"),
                    WS_TABSTOP);
    // An unknown kind makes no window, and the caller has to expect null.
    default:
        return nullptr;
    }
}

} // namespace timeline
