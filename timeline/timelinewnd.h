// The main timeline: one child window showing a row per camera of a player with its recorded
// spans and marks over a zoomable time axis, the player's playback position as the playback
// marker, and the keys and commands that drive the player. It owns the cache and its panes (the
// information column, the splitter, the data window with the ruler and the rows) and a vertical
// scroll bar for the rows. UI thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "mediadb/manager.h"
#include "player/sdkplayer.h"
#include "sdkaccess/facade.h"
#include "sdkaccess/playerevents.h"
#include "timeline/panes.h"
#include "ui/qthosted/scrollbar.h"

namespace timeline {

struct ISDKTimelineEvents {
    virtual ~ISDKTimelineEvents() = default;
    virtual void OnIntervalChanged(const DATE* /*begin*/, const DATE* /*end*/) {}
    virtual void OnZoomChanged(int /*level*/) {}
    virtual void OnSelectionEvent(int /*value*/) {}
};

// The command message the timeline answers: wParam the command, lParam its argument; times are
// whole seconds since 1970, in 64 bits.
inline constexpr UINT kTimelineCommandMessage = 0xE0;
// A command of the selection, its id in lParam.
inline constexpr UINT kSelectionCommandMessage = 0x500;
inline constexpr UINT_PTR kPlayTimer = 2015;
inline constexpr UINT kPlayTimerMs = 300;

// The media databases a timeline observes, per shown camera that has one.
using CameraDatabases = std::map<CameraId, mediadb::ISDKMediaDatabase*>;

class CTNXTimelineWnd : public CWnd,
                        public CObjectTracker,
                        public ISDKTimeline,
                        public mediadb::ISDKMediaDatabaseEvents,
                        public ITNXTimelineSelectionEvents,
                        public ITNXTimelineCacheEvents,
                        public mediadb::IMediaDatabaseManagerEvents,
                        public ISDKPlayerEvents {
public:
    // player may be null; not owned. system null: the program's.
    explicit CTNXTimelineWnd(ISDKPlayer* player, ITimelineSystem* system = nullptr);
    // A player seen only through the timeline's seam (tests).
    CTNXTimelineWnd(ITimelinePlayer* player, ITimelineSystem* system);
    ~CTNXTimelineWnd() override;

    BOOL Create(const QString& name, DWORD style, const RECT& rect, CWnd* parent, UINT id);
    void Destroy() override;

    // What outside code asks of the timeline.
    void AttachObserver(ISDKTimelineEvents* observer) { m_observers.insert(observer); }
    void DetachObserver(ISDKTimelineEvents* observer) { m_observers.erase(observer); }
    void SetCameras(std::vector<CameraId> cameras, bool position);
    void ClearCameras();
    void UpdateViewRange() { m_cache.UpdateViewRange(m_cache.GetPlaybackTime()); }
    void SetZoomValue(int level) { m_cache.SetZoomLevelViewRange(level, m_cache.GetPlaybackTime()); }
    void CenterInterval();
    void SetInterval(DATE begin, DATE end) { m_cache.SetSelectionRange(begin, end); }
    bool GetInterval(DATE* begin, DATE* end) const;
    void CenterPlaybackMarkerPosition();
    void SetPlaybackMarkerPosition(DATE time);
    DATE GetPlaybackMarkerPosition() const { return m_cache.GetPlaybackTime(); }
    bool GetViewRange(DATE* begin, DATE* end) const;
    void SetViewRange(DATE begin, DATE end);
    void UpdateCache() { m_cache.UpdateCache(); }
    void RemoveMarks(int kind, const CameraId& camera, DATE begin, DATE end);
    void ClearKind(int kind);
    void SetKindShown(int kind, bool shown);
    void AddSearchResultMark(int kind, const mediadb::ISDKSearchResult* result);
    void ZoomIn() { m_cache.IncreaseZoom(m_cache.GetPlaybackTime()); }
    void ZoomOut() { m_data.GetScaleWnd().ZoomOut(); }
    // The view slides by 9 % (fast: 90 %) of its span over one eased second.
    void MoveLeft() { Move(CTNXTimelineScaleWnd::kMoveBackTimer, 9); }
    void MoveRight() { Move(CTNXTimelineScaleWnd::kMoveForwardTimer, 9); }
    void MoveLeftFast() { Move(CTNXTimelineScaleWnd::kMoveBackTimer, 90); }
    void MoveRightFast() { Move(CTNXTimelineScaleWnd::kMoveForwardTimer, 90); }
    void GoToBegin() { m_data.GetScaleWnd().GoToBegin(); }
    void GoToEnd() { m_data.GetScaleWnd().GoToEnd(); }
    void MovePlaybackMarkerToCenter() { m_data.GetMarksWnd().MovePlaybackMarkerToCenter(); }
    // Null: the program's.
    void SetUserSystem(ITimelineUserSystem* users)
    {
        m_users = users;
        m_data.GetMarksWnd().SetUserSystem(users);
        m_data.GetSelection().SetUserSystem(users);
        m_info.SetUserSystem(users);
    }
    void AttachCacheObserver(ITNXTimelineCacheEvents* observer) { m_cache.AttachObserver(observer); }
    void DetachCacheObserver(ITNXTimelineCacheEvents* observer) { m_cache.DetachObserver(observer); }
    // The operations on the selected range (each checks the user's right itself).
    void CheckAuthenticity() { m_data.GetSelection().CheckAuthenticity(); }
    void DeleteInterval() { m_data.GetSelection().DeleteInterval(); }
    void DeleteUntil() { m_data.GetSelection().DeleteUntil(); }
    void Protect() { m_data.GetSelection().Protect(); }
    void Unprotect() { m_data.GetSelection().Unprotect(); }
    void Restrict() { m_data.GetSelection().Restrict(); }
    void Unrestrict() { m_data.GetSelection().Unrestrict(); }

    CTNXTimelineCache& GetCache() { return m_cache; }
    CTNXTimelineDataWnd& GetDataWnd() { return m_data; }
    CTNXTimelineInfoWnd& GetInfoWnd() { return m_info; }
    CTNXTimelineSplitterWnd& GetSplitter() { return m_splitter; }
    CKivScrollBar& GetScrollBar() { return m_scrollBar; }
    int GetScrollMaximum() const { return m_scrollMax; }
    bool IsPositioned() const { return m_positioned; }
    const CameraDatabases& GetDatabases() const { return m_databases; }

    // Pane rectangles in client coordinates.
    RECT GetLeftPaneRect();
    RECT GetSplitterPaneRect();
    RECT GetRightPaneRect();

    // The selection's event, passed on to the observers.
    void OnSelectionEvent(int value) override;
    // Cache events.
    void OnSelectionRangeChanged() override;
    void OnZoomLevelChanged(int level) override;
    void OnNumberOfLinesChanged() override { SetWindowPositions(); }
    // Database events.
    void OnRecordingRangeChanged(::ISDKMediaDatabase* database, DATE first, DATE last) override;
    void OnOperationFinished(::ISDKMediaDatabase* database, int operation, int result) override;
    void OnDatabasesChanged(::ISDKMediaDatabase* database) override;
    // Player events.
    void PlaybackTimeSet(ISDKPlayer*, double) override { m_cache.Update(); }
    void TrickPlayModeChange(ISDKPlayer* player, int mode) override;
    void CameoAssignmentChanged(ISDKPlayer* player, int tile, const CameraId* now, const CameraId* old) override;

protected:
    int OnCreate(LPCREATESTRUCT cs) override;
    void OnDestroy() override;
    void OnSize(UINT type, int cx, int cy) override;
    void OnPaint() override;
    void OnShowWindow(BOOL show, UINT status) override;
    void OnTimer(UINT_PTR id) override;
    void OnSetFocus(CWnd*) override {}
    void OnLButtonUp(UINT, CPoint) override {}
    void OnKeyDown(UINT key, UINT repeat, UINT flags) override;
    void OnKeyUp(UINT key, UINT repeat, UINT flags) override;
    void OnChar(UINT ch, UINT repeat, UINT flags) override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

private:
    void Construct();
    void Move(UINT_PTR timer, int percent)
    {
        m_data.GetScaleWnd().SetMoveStep(percent);
        m_data.GetScaleWnd().StartMove(timer);
    }
    mediadb::ISDKMediaDatabase* Manager() const;
    void EndPositioning(bool force);
    int BackOffSeconds();
    void SetHasData(bool on);
    void SetWindowPositions();
    void PositionScrollbar();
    void SetRowOffset(int offset);
    void ScrollTo(int offset);
    void OnScrollValue();
    void OnScrollPrevLine() { ScrollTo(m_scrollBar.value() - m_scrollBar.singleStep()); }
    void OnScrollNextLine() { ScrollTo(m_scrollBar.value() + m_scrollBar.singleStep()); }
    void OnScrollPrevPage() { ScrollTo(m_scrollBar.value() - m_scrollBar.pageStep()); }
    void OnScrollNextPage() { ScrollTo(m_scrollBar.value() + m_scrollBar.pageStep()); }
    int ScrollBarWidth() const;

    struct COnScrollValue final : INotifyLongEvent {
        explicit COnScrollValue(CTNXTimelineWnd* owner) : m_owner(owner) {}
        void Notify(void*, LONG) override { m_owner->OnScrollValue(); }
        CTNXTimelineWnd* m_owner;
    };

    std::set<ISDKTimelineEvents*> m_observers;
    std::unique_ptr<ITimelinePlayer> m_ownPlayer;
    ITimelinePlayer* m_player;
    ITimelineSystem* m_system;
    ITimelineUserSystem* m_users = nullptr;
    CTNXTimelineCache m_cache;
    COnScrollValue m_onScrollPositionChanged{this};
    CNotifyCall<CTNXTimelineWnd, &CTNXTimelineWnd::OnScrollValue> m_onScrollReleased{this};
    CNotifyCall<CTNXTimelineWnd, &CTNXTimelineWnd::OnScrollPrevPage> m_onScrollPrevPage{this};
    CNotifyCall<CTNXTimelineWnd, &CTNXTimelineWnd::OnScrollPrevLine> m_onScrollPrevLine{this};
    CNotifyCall<CTNXTimelineWnd, &CTNXTimelineWnd::OnScrollNextLine> m_onScrollNextLine{this};
    CNotifyCall<CTNXTimelineWnd, &CTNXTimelineWnd::OnScrollNextPage> m_onScrollNextPage{this};
    CTNXTimelineDataWnd m_data;
    CTNXTimelineInfoWnd m_info;
    CKivScrollBar m_scrollBar;
    int m_scrollMax = 0;
    CTNXTimelineSplitterWnd m_splitter;
    CameraDatabases m_databases;
    mediadb::IMediaDatabaseManager* m_managerObserved = nullptr;
    mediadb::ISDKMediaDatabase* m_managerDatabaseObserved = nullptr;
    bool m_positioned = false;
    ISDKPlayer* m_sdkPlayer = nullptr;
    DATE m_savedPlaybackTime = 0;
};

// What both timeline windows do alike.
// A recording range with both ends and at least half a second between them.
bool HasRecordingRange(DATE first, DATE last);
// The cache takes the cameras; a track's line is active; a camera input's or other source's
// line is active when the database that records it (observed by observer and entered in
// databases) has recordings of it. True when any camera has recordings.
bool ShowCameraLines(CTNXTimelineCache& cache, ITimelineSystem* system, const std::vector<CameraId>& cameras,
                     mediadb::ISDKMediaDatabaseEvents* observer, CameraDatabases& databases);
void DetachDatabases(CameraDatabases& databases, mediadb::ISDKMediaDatabaseEvents* observer);
// A database that goes away is no longer observed.
void DropDatabase(CameraDatabases& databases, ::ISDKMediaDatabase* database,
                  mediadb::ISDKMediaDatabaseEvents* observer);
// The recording range of a database changed: the lines of its cameras that now have recordings
// become active and the cache searches. True when any line became active.
bool ActivateRecordedLines(CTNXTimelineCache& cache, const CameraDatabases& databases, ::ISDKMediaDatabase* database);
// While the player moves through time the cache follows it on the play timer.
void FollowPlayMode(CWnd& wnd, CTNXTimelineCache& cache, int mode);
// The command message's commands; command 2 hands its argument to runSelectionCommand.
LRESULT AnswerTimelineCommand(CTNXTimelineCache& cache, CTNXTimelineSelection& selection, WPARAM command,
                              LPARAM argument, const std::function<void(LPARAM)>& runSelectionCommand);

// What the facade's CreateTimeline makes: the main timeline for kind 0 ("TNXTimelineWnd") and
// the instant-playback timeline for kind 1 ("Instant Playback Timeline", a tab stop) as a
// visible child at the placement; null for other kinds or when the window cannot be made.
// system null: the program's.
ISDKTimeline* CreateTimelineWindow(const WindowPlacement& where, int kind, ISDKPlayer* player,
                                   ITimelineSystem* system = nullptr);

} // namespace timeline
