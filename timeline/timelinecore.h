// What both timeline windows keep and answer alike: the player they follow, their cache, the
// media databases they observe, their observers and the operations of ISDKTimeline that do
// the same in both. UI thread only.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "mediadb/manager.h"
#include "sdkaccess/playerevents.h"
#include "timeline/cache.h"
#include "timeline/selection.h"
#include "timeline/timelineenv.h"

namespace timeline {

struct ISDKTimelineEvents {
    virtual ~ISDKTimelineEvents() = default;
    virtual void OnIntervalChanged(const DATE* /*begin*/, const DATE* /*end*/) {}
    virtual void OnZoomChanged(int /*level*/) {}
    virtual void OnSelectionEvent(int /*value*/) {}
};

// A recording range with both ends and at least half a second between them.
bool HasRecordingRange(DATE first, DATE last);

// The media databases a timeline observes, per shown camera that has one.
using CameraDatabases = std::map<CameraId, mediadb::ISDKMediaDatabase*>;

class CTimelineWindowCore : public mediadb::ISDKMediaDatabaseEvents,
                            public ITNXTimelineCacheEvents,
                            public mediadb::IMediaDatabaseManagerEvents,
                            public ISDKPlayerEvents {
public:
    void AttachObserver(ISDKTimelineEvents* observer) { m_observers.insert(observer); }
    void DetachObserver(ISDKTimelineEvents* observer) { m_observers.erase(observer); }
    void UpdateViewRange() { m_cache.UpdateViewRange(m_cache.GetPlaybackTime()); }
    void SetZoomValue(int level) { m_cache.SetZoomLevelViewRange(level, m_cache.GetPlaybackTime()); }
    void CenterInterval();
    void SetInterval(DATE begin, DATE end) { m_cache.SetSelectionRange(begin, end); }
    bool GetInterval(DATE* begin, DATE* end) const;
    void SetPlaybackMarkerPosition(DATE time);
    DATE GetPlaybackMarkerPosition() const { return m_cache.GetPlaybackTime(); }
    bool GetViewRange(DATE* begin, DATE* end) const;
    void UpdateCache() { m_cache.UpdateCache(); }
    void AttachCacheObserver(ITNXTimelineCacheEvents* observer) { m_cache.AttachObserver(observer); }
    void DetachCacheObserver(ITNXTimelineCacheEvents* observer) { m_cache.DetachObserver(observer); }
    // Whether Export has something to offer: a manager, the user's export right (the media
    // databases here have no export capability of their own), a selected range and a shown
    // camera with recordings.
    bool IsExportAvailable();
    // The selection's export dialog over the selected range; true when an export was started.
    // Nothing is opened while IsExportAvailable is false.
    bool Export();
    // The operations on the selected range (each checks the user's right itself).
    void CheckAuthenticity() { Selection().CheckAuthenticity(); }
    void DeleteInterval() { Selection().DeleteInterval(); }
    void DeleteUntil() { Selection().DeleteUntil(); }
    void Protect() { Selection().Protect(); }
    void Unprotect() { Selection().Unprotect(); }
    void Restrict() { Selection().Restrict(); }
    void Unrestrict() { Selection().Unrestrict(); }

    CTNXTimelineCache& GetCache() { return m_cache; }
    bool IsPositioned() const { return m_positioned; }
    const CameraDatabases& GetDatabases() const { return m_databases; }

    void OnZoomLevelChanged(int level) override;
    // A database that goes away is no longer observed.
    void OnDatabasesChanged(::ISDKMediaDatabase* database) override;

protected:
    // player may be null; not owned. system null: the program's.
    CTimelineWindowCore(ISDKPlayer* player, ITimelineSystem* system, int zoomLevel);
    // A player seen only through the timeline's seam (tests).
    CTimelineWindowCore(ITimelinePlayer* player, ITimelineSystem* system, int zoomLevel);
    ~CTimelineWindowCore() override;
    CTimelineWindowCore(const CTimelineWindowCore&) = delete;
    CTimelineWindowCore& operator=(const CTimelineWindowCore&) = delete;

    virtual CTNXTimelineSelection& Selection() = 0;
    // The media-database manager of the cache's selector; null when there is none.
    mediadb::ISDKMediaDatabase* Manager() const;
    // The window's database events of the manager, from its creation to its destruction.
    void ObserveManagerDatabase();
    void StopObservingManagerDatabase();
    void DetachDatabases();
    // The cache takes the cameras; a track's line is active; a camera input's or other source's
    // line is active when the database that records it (then observed) has recordings of it.
    // True when any camera has recordings.
    bool ShowCameraLines(const std::vector<CameraId>& cameras);
    // The recording range of a database changed: the lines of its cameras that now have
    // recordings become active and the cache searches. True when any line became active.
    bool ActivateRecordedLines(::ISDKMediaDatabase* database);
    // The database records one of the lines' cameras.
    bool IsObservedDatabase(::ISDKMediaDatabase* database) const;
    // The user system the window's back-off asks: the one set, else the program's.
    ITimelineUserSystem* Users() const { return m_users ? m_users : GetSystemTimelineUserSystem(); }

    std::unique_ptr<ITimelinePlayer> m_ownPlayer;
    ITimelinePlayer* m_player;
    ITimelineSystem* m_system;
    ITimelineUserSystem* m_users = nullptr;
    CTNXTimelineCache m_cache;
    std::set<ISDKTimelineEvents*> m_observers;
    CameraDatabases m_databases;
    bool m_positioned = false;
    ISDKPlayer* m_sdkPlayer = nullptr;

private:
    void ObserveManager();

    mediadb::IMediaDatabaseManager* m_managerObserved = nullptr;
    mediadb::ISDKMediaDatabase* m_managerDatabaseObserved = nullptr;
};

} // namespace timeline
