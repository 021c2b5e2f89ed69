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
#include "timeline/timelinecore.h"
#include "ui/qthosted/scrollbar.h"

namespace timeline {

// The command message the timeline answers: wParam the command, lParam its argument; times are
// whole seconds since 1970, in 64 bits.
inline constexpr UINT kTimelineCommandMessage = 0xE0;
// A command of the selection, its id in lParam.
inline constexpr UINT kSelectionCommandMessage = 0x500;
inline constexpr UINT_PTR kPlayTimer = 2015;
inline constexpr UINT kPlayTimerMs = 300;

class CTNXTimelineWnd : public CWnd,
                        public CObjectTracker,
                        public ISDKTimeline,
                        public CTimelineWindowCore,
                        public ITNXTimelineSelectionEvents {
public:
    // player may be null; not owned. system null: the program's.
    explicit CTNXTimelineWnd(ISDKPlayer* player, ITimelineSystem* system = nullptr);
    // A player seen only through the timeline's seam (tests).
    CTNXTimelineWnd(ITimelinePlayer* player, ITimelineSystem* system);
    ~CTNXTimelineWnd() override;

    BOOL Create(const QString& name, DWORD style, const RECT& rect, CWnd* parent, UINT id);
    void Destroy() override;

    // What outside code asks of the timeline.
    void SetCameras(std::vector<CameraId> cameras, bool position);
    void ClearCameras();
    void CenterPlaybackMarkerPosition();
    void SetViewRange(DATE begin, DATE end);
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

    CTNXTimelineDataWnd& GetDataWnd() { return m_data; }
    CTNXTimelineInfoWnd& GetInfoWnd() { return m_info; }
    CTNXTimelineSplitterWnd& GetSplitter() { return m_splitter; }
    CKivScrollBar& GetScrollBar() { return m_scrollBar; }
    int GetScrollMaximum() const { return m_scrollMax; }

    // Pane rectangles in client coordinates.
    RECT GetLeftPaneRect();
    RECT GetSplitterPaneRect();
    RECT GetRightPaneRect();

    // The selection's event, passed on to the observers.
    void OnSelectionEvent(int value) override;
    // Cache events.
    void OnSelectionRangeChanged() override;
    void OnNumberOfLinesChanged() override { SetWindowPositions(); }
    // Database events.
    void OnRecordingRangeChanged(::ISDKMediaDatabase* database, DATE first, DATE last) override;
    void OnOperationFinished(::ISDKMediaDatabase* database, int operation, int result) override;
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
    BOOL OnMouseWheel(UINT flags, short delta, CPoint point) override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

private:
    CTNXTimelineSelection& Selection() override { return m_data.GetSelection(); }
    void Move(UINT_PTR timer, int percent)
    {
        m_data.GetScaleWnd().SetMoveStep(percent);
        m_data.GetScaleWnd().StartMove(timer);
    }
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
    int LeftPaneWidth();
    void FitColumnToLabels();

    struct COnScrollValue final : INotifyLongEvent {
        explicit COnScrollValue(CTNXTimelineWnd* owner) : m_owner(owner) {}
        void Notify(void*, LONG) override { m_owner->OnScrollValue(); }
        CTNXTimelineWnd* m_owner;
    };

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
    // The labels' width the column was last given.
    int m_columnWidth = 0;
    DATE m_savedPlaybackTime = 0;
};

// What both timeline windows do alike.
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
