// The instant-playback timeline: a compact timeline for playing back the last moments of
// recording. It shows its player's cameras over a five-minute view with the ruler and the rows
// only (no information column, splitter, scale strip, visible scroll bar or range selection),
// and, given cameras to reposition on, puts the player a configured number of seconds before
// now and plays. It follows the player like the main timeline. UI thread only.
#pragma once

#include <memory>
#include <set>
#include <vector>

#include "mediadb/manager.h"
#include "player/sdkplayer.h"
#include "sdkaccess/facade.h"
#include "sdkaccess/playerevents.h"
#include "timeline/rows.h"
#include "timeline/ruler.h"
#include "timeline/selection.h"
#include "timeline/timelinecore.h"
#include "timeline/timelinewnd.h"
#include "ui/qthosted/scrollbar.h"

namespace timeline {

// The ruler over the rows; the playback marker has no buttons and the wheel does not zoom.
class CTNXInstantPlayTimelineDataWnd : public CWnd, public CObjectTracker {
public:
    explicit CTNXInstantPlayTimelineDataWnd(CTNXTimelineCache* cache);
    ~CTNXInstantPlayTimelineDataWnd() override;

    BOOL Create(const RECT& rect, CWnd* parent, UINT id);

    CTNXTimelineMarksWnd& GetMarksWnd() { return m_marks; }
    CTNXTimelineRulerWnd& GetRuler() { return m_ruler; }
    CTNXTimelineHairline& GetHairline() { return m_hairline; }
    CTNXTimelineSelection& GetSelection() { return m_selection; }
    bool GetHasData() const { return m_marks.GetHasData(); }
    void SetHasData(bool on);

protected:
    int OnCreate(LPCREATESTRUCT cs) override;
    void OnDestroy() override;
    void OnSize(UINT type, int cx, int cy) override;

private:
    CTNXTimelineMarksWnd m_marks;
    CTNXTimelineRulerWnd m_ruler;
    CTNXTimelineScaleInfo m_scale;
    CTNXTimelineHairline m_hairline;
    CTNXTimelineSelection m_selection;
};

class CTNXInstantPlayTimelineWnd : public CWnd, public CObjectTracker, public ISDKTimeline, public CTimelineWindowCore {
public:
    static constexpr int kZoomLevel = 1;
    // Seconds before now that playback starts without a current user.
    static constexpr int kDefaultBackOff = 30;
    // Ended with the window as the play timer is, whoever started it; nothing here does.
    static constexpr UINT_PTR kReservedTimer = 2017;

    // player may be null; not owned. system null: the program's.
    explicit CTNXInstantPlayTimelineWnd(ISDKPlayer* player, ITimelineSystem* system = nullptr);
    // A player seen only through the timeline's seam (tests).
    CTNXInstantPlayTimelineWnd(ITimelinePlayer* player, ITimelineSystem* system);
    ~CTNXInstantPlayTimelineWnd() override;

    BOOL Create(const QString& name, DWORD style, const RECT& rect, CWnd* parent, UINT id);
    void Destroy() override;

    // What outside code asks of the timeline.
    // reposition: playback starts the back-off before now once the cameras are shown.
    void SetCameras(const std::vector<CameraId>& cameras, bool reposition);
    void ClearCameras();
    void CenterPlaybackMarkerPosition();
    void SetViewRange(DATE begin, DATE end);
    void RemoveMarks(int kind, const CameraId& camera, DATE begin, DATE end)
    {
        m_cache.RemoveMarks(kind, camera, begin, end);
    }
    void ClearKind(int kind) { m_cache.ClearKind(kind); }
    void SetKindShown(int kind, bool shown) { m_cache.SetKindShown(kind, shown); }
    void AddSearchResultMark(int kind, const mediadb::ISDKSearchResult* result)
    {
        m_cache.AddSearchResultMark(kind, result);
    }
    // The view is moved only by the player and the pointer.
    void MoveLeft() {}
    void MoveRight() {}
    void MoveLeftFast() {}
    void MoveRightFast() {}
    void GoToBegin() {}
    void GoToEnd() {}
    void ZoomIn() {}
    void ZoomOut() {}
    void MovePlaybackMarkerToCenter() {}
    // Null: the program's.
    void SetUserSystem(ITimelineUserSystem* users);

    CTNXInstantPlayTimelineDataWnd& GetDataWnd() { return m_data; }
    CKivScrollBar& GetScrollBar() { return m_scrollBar; }
    // Seconds before now that instant playback starts: the profile's instant-playback time, at
    // least a minute for the recorder families that need it (the last line decides); 30 without
    // a current user.
    int BackOffSeconds();
    // The player goes the back-off before now and plays forward at speed 1.
    void StartInstantPlayback();

    // Cache events: no range stays selected.
    void OnSelectionRangeChanged() override;
    void OnNumberOfLinesChanged() override { SetWindowPositions(); }
    // Database events.
    void OnRecordingRangeChanged(::ISDKMediaDatabase* database, DATE first, DATE last) override;
    // Player events.
    void TrickPlayModeChange(ISDKPlayer* player, int mode) override;

protected:
    int OnCreate(LPCREATESTRUCT cs) override;
    void OnDestroy() override;
    void OnSize(UINT type, int cx, int cy) override;
    void OnPaint() override;
    void OnShowWindow(BOOL show, UINT status) override;
    void OnTimer(UINT_PTR id) override;
    UINT OnGetDlgCode() override { return DLGC_WANTARROWS; }
    void OnKeyDown(UINT key, UINT repeat, UINT flags) override;
    void OnKeyUp(UINT key, UINT repeat, UINT flags) override;
    void OnChar(UINT ch, UINT repeat, UINT flags) override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

private:
    // The selection's operations do nothing here: no range is ever selected.
    CTNXTimelineSelection& Selection() override { return m_data.GetSelection(); }
    void Attach();
    void SetWindowPositions();
    void SetHasData(bool on);

    CTNXInstantPlayTimelineDataWnd m_data;
    CKivScrollBar m_scrollBar;
};

} // namespace timeline
