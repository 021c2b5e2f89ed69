// The model behind a timeline window: one line per shown camera, the visible time window with
// its zoom level, the selection, the playback time of the player the timeline follows, and the
// cached range whose marks timeline searches on the player's media-database manager fill.
// Observers hear of every change and read the new state back. UI thread only: the windows call
// it from their handlers and timers, the databases and playback controllers deliver on it.
#pragma once

#include <map>
#include <set>
#include <vector>

#include "mediadb/searchcallback.h"
#include "player/playbackcontroller.h"
#include "timeline/cachecamera.h"

namespace timeline {

// Every operation has an empty default; the observers read the state back from the cache.
struct ITNXTimelineCacheEvents {
    virtual ~ITNXTimelineCacheEvents() = default;
    virtual void OnSelectionRangeChanged() {}
    virtual void OnViewRangeChanged() {}
    virtual void OnZoomLevelChanged(int /*level*/) {}
    virtual void OnPlaybackTimeChanged() {}
    virtual void OnNumberOfLinesChanged() {}
    virtual void OnMarkDataChanged() {}
    virtual void OnProgressChanged(int /*percent*/) {}
    // A timeline search was requested.
    virtual void OnSearchStarted() {}
    // A timeline search result was applied, or the timeline search ended.
    virtual void OnSearchCompleted() {}
};

inline constexpr int kZoomLevels = 15; // 0 (3 minutes) to 14 (the whole recording)
inline constexpr int kWholeRecording = 14;
inline constexpr int kTimelineSearchKind = mediadb::kKindContinuousTimeline;
inline constexpr DATE kSecond = 1.0 / 86400.0;

using CacheLines = std::map<unsigned int, CTNXTimelineCacheCamera*>;

class CTNXTimelineCache : public CObjectTracker,
                          public mediadb::ISDKSearchSessionCallback,
                          public mediadb::ISDKMediaDatabaseEvents,
                          public IPlaybackEvents,
                          public CacheLines {
public:
    // player may be null; neither it nor system is owned. system null takes the program's.
    CTNXTimelineCache(ITimelinePlayer* player, int zoomLevel, ITimelineSystem* system = nullptr);
    ~CTNXTimelineCache() override;

    void AttachObserver(ITNXTimelineCacheEvents* observer) { m_observers.insert(observer); }
    void DetachObserver(ITNXTimelineCacheEvents* observer) { m_observers.erase(observer); }

    // Lines. Cameras of types 1, 3 and 4 get lines numbered from 0 in the given order; a camera
    // already shown keeps its marks and shown flags.
    void SetCameras(const std::vector<CameraId>& cameras);
    void ClearCameras(bool notify);
    CTNXTimelineCacheCamera* GetLine(unsigned int line) const;
    QString GetLineLabel(unsigned int line) const;
    CameraId GetCamID(unsigned int line) const;
    CacheLines::const_iterator FindLine(const CameraId& camera) const;

    // Time ranges and zoom (DATE values, spans in days).
    DATE GetBeginViewRange() const { return m_viewBegin; }
    DATE GetEndViewRange() const { return m_viewEnd; }
    DATE GetCenterViewRange() const { return m_viewCenter; }
    DATE GetTimeSpanViewRange() const { return SpanOfLevel(m_zoomLevel); }
    int GetZoomLevel() const { return m_zoomLevel; }
    int GetGranularityInSeconds(int level) const;
    DATE SpanOfLevel(int level) const;
    void SetBeginViewRange(DATE begin);
    void SetEndViewRange(DATE end);
    void SetCenterViewRange(DATE centre, bool force);
    void UpdateViewRange(DATE anchor);
    void EnsurePlaybackWithinViewRange();
    void SetZoomLevelViewRange(int level, DATE anchor);
    bool IncreaseZoom(DATE anchor);

    DATE GetBeginSelectionRange() const { return m_selBegin; }
    DATE GetEndSelectionRange() const { return m_selEnd; }
    bool IsRangeSelected() const { return m_selBegin != m_selEnd; }
    void SetSelectionRange(DATE a, DATE b);

    DATE GetPlaybackTime() const { return m_playbackTime; }
    void SetPlaybackTime(DATE time);
    // Until the player's time is first taken or set, the playback time is the clock's at
    // construction, not a time the player ever had.
    bool HasPlayerTime() const { return m_hasPlayerTime; }

    DATE GetBeginCacheRange() const { return m_cacheBegin; }
    DATE GetEndCacheRange() const { return m_cacheEnd; }
    DATE GetBeginResultRange() const { return m_resultBegin; }
    DATE GetEndResultRange() const { return m_resultEnd; }
    bool IsSearchRequested() const { return m_searchRequested; }
    int GetManagerSelector() const { return m_selector; }

    // Update cycle.
    void SetUpdateState(bool enabled) { m_updateEnabled = enabled; }
    bool GetUpdateState() const { return m_updateEnabled; }
    void Update();
    void UpdateCache();
    void UpdateCacheRange();

    // Searches and marks.
    void RequestTimelineSearch();
    void GetMarks(unsigned int line, int kind, const ISDKTimeInterval& interval, MarkSet& out) const;
    bool IsKindEmpty(int kind) const;
    bool IsKindInSelection(int kind) const;
    void ClearCache();
    void ClearCache(DATE begin, DATE end);
    void SetLineActive(const CameraId& camera, bool active);
    bool IsLineActive(const CameraId& camera) const;
    // The playback time a playback controller last reported for a line; 0 when none.
    DATE GetLinePlaybackTime(unsigned int line) const;

    // The client's own kinds (30, 31, 32).
    void AddSearchResultMark(int kind, const mediadb::ISDKSearchResult* result);
    void RemoveMarks(int kind, const CameraId& camera, DATE begin, DATE end);
    void RemoveOwnMarks(const CameraId& camera, DATE begin, DATE end);
    void ClearKind(int kind);
    void ApplyOwnMarks(const CameraId& camera);
    void SetKindShown(int kind, bool shown);
    bool IsKindShown(int kind) const;
    // The remembered shown state of an own kind goes off (new lines do not show it).
    void ForgetKindShown(int kind);
    const std::set<CTNXTimelineCacheCameraMarks*>& GetOwnMarks() const { return m_ownMarks; }

    // The recording range of the manager; (0, 0) without one.
    void GetRecordingRange(DATE& first, DATE& last) const;
    mediadb::ISDKMediaDatabase* GetManager() const;

    // The search's callbacks and the manager's and playback controllers' events.
    void OnSearchProgress(LONG percent, double elapsedSeconds) override;
    void OnSearchTimelineResultAvailable(mediadb::ISDKMediaDatabase* source,
                                         mediadb::ISDKSearchResultTimeline* result) override;
    void OnSearchFinished(mediadb::ISDKMediaDatabase* source, int kind, bool completed) override;
    void OnRecordingRangeChanged(::ISDKMediaDatabase* database, DATE first, DATE last) override;
    void OnPlaybackTime(const CameraId& camera, DATE time) override;

    void FireSelectionRangeChanged();
    void FireViewRangeChanged();
    void FireZoomLevelChanged(int level);
    void FirePlaybackTimeChanged();
    void FireNumberOfLinesChanged();
    void FireMarkDataChanged();
    void FireProgressChanged(int percent);
    void FireSearchStarted();
    void FireSearchCompleted();

private:
    template <class Call> void Fire(Call&& call);
    // The requested search is over: marks changed, search completed, once per request.
    void EndSearch();
    bool& RememberedShown(int kind);

    int m_zoomLevel;
    DATE m_playbackTime;
    bool m_hasPlayerTime = false;
    DATE m_viewCenter;
    DATE m_viewBegin = 0;
    DATE m_viewEnd = 0;
    DATE m_selBegin;
    DATE m_selEnd;
    DATE m_cacheBegin = 0;
    DATE m_cacheEnd = 0;
    DATE m_resultBegin = 0;
    DATE m_resultEnd = 0;
    std::set<ITNXTimelineCacheEvents*> m_observers;
    std::map<unsigned int, bool> m_active;
    std::map<unsigned int, DATE> m_linePlayback;
    ITimelinePlayer* m_player;
    ITimelineSystem* m_system;
    int m_granularity = 2678;
    bool m_updateEnabled = true;
    bool m_searchRequested = false;
    bool m_searchEnded = false;
    int m_selector = 1;
    bool m_shown30 = false, m_shown32 = false, m_shown31 = false;
    std::set<CTNXTimelineCacheCameraMarks*> m_ownMarks;
    mediadb::ISDKMediaDatabase* m_observed = nullptr;
};

} // namespace timeline
