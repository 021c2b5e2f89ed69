/*
 * Links a timeline to the databases that record its cameras and answers for its ranges. A window
 * hands its cameras to ShowCameraLines, which marks lines active and notes in m_databases which
 * database serves which camera. Later events look a database up in that map, to switch on lines
 * that have gained recordings or to drop a database that goes away. The cache holds the playback
 * time, the view and the selection, so the range operations mostly read or set it. The databases
 * are detached through stored pointers, before the cache is destroyed.
 */
#include "timeline/timelinecore.h"

#include <cmath>

#include "common/timeutils.h"

namespace timeline {

// Callers preset both ends to 0.0, so a query that leaves them untouched counts as no recording.
// The distance is absolute, so swapped ends pass too.
bool HasRecordingRange(DATE first, DATE last)
{
    return first != 0.0 && last != 0.0 && std::abs(last - first) >= CTimeUtils::kHalfSecond;
}

// Members are initialised in their declaration order: the adapter, the raw pointer to it, the
// system, then the cache built from them. Declaring m_cache earlier would hand it pointers that
// are not yet set.
CTimelineWindowCore::CTimelineWindowCore(ISDKPlayer* player, ITimelineSystem* system, int zoomLevel)
    : m_ownPlayer(AdaptPlayer(player)), m_player(m_ownPlayer.get()),
      m_system(system ? system : GetSystemTimelineEnvironment()), m_cache(m_player, zoomLevel, m_system),
      m_sdkPlayer(player)
{
    ObserveManager();
}

CTimelineWindowCore::CTimelineWindowCore(ITimelinePlayer* player, ITimelineSystem* system, int zoomLevel)
    : m_player(player), m_system(system ? system : GetSystemTimelineEnvironment()),
      m_cache(m_player, zoomLevel, m_system), m_sdkPlayer(player ? player->GetSdkPlayer() : nullptr)
{
    ObserveManager();
}

void CTimelineWindowCore::ObserveManager()
{
    // The pointer is kept so that the destructor detaches from this very object, even if the
    // cache's selector leads to another manager by then.
    m_managerObserved = dynamic_cast<mediadb::IMediaDatabaseManager*>(Manager());
    if (m_managerObserved)
        m_managerObserved->AttachManagerObserver(this);
}

CTimelineWindowCore::~CTimelineWindowCore()
{
    if (m_managerObserved)
        m_managerObserved->DetachManagerObserver(this);
    DetachDatabases();
    StopObservingManagerDatabase();
    m_cache.DetachObserver(this);
}

bool CTimelineWindowCore::IsExportAvailable()
{
    if (!Manager() || !m_cache.IsRangeSelected() || !Selection().IsCommandAllowed(kCmdExport))
        return false;
    for (const auto& [line, camera] : m_cache) {
        if (m_cache.IsLineActive(m_cache.GetCamID(line)))
            return true;
    }
    return false;
}

bool CTimelineWindowCore::Export()
{
    return IsExportAvailable() && Selection().Export();
}

mediadb::ISDKMediaDatabase* CTimelineWindowCore::Manager() const
{
    return m_system ? m_system->GetManager(m_cache.GetManagerSelector()) : nullptr;
}

void CTimelineWindowCore::ObserveManagerDatabase()
{
    m_managerDatabaseObserved = Manager();
    if (m_managerDatabaseObserved)
        m_managerDatabaseObserved->AttachObserver(this);
}

void CTimelineWindowCore::StopObservingManagerDatabase()
{
    // The member is cleared before the detach, so a second call, from the destructor after the
    // window's own, does nothing.
    if (m_managerDatabaseObserved)
        std::exchange(m_managerDatabaseObserved, nullptr)->DetachObserver(this);
}

void CTimelineWindowCore::DetachDatabases()
{
    for (auto& [camera, database] : m_databases)
        database->DetachObserver(this);
    m_databases.clear();
}

// The old databases must be detached first and the cameras distinct: each camera attaches once,
// and its one map entry later stands for one detach.
bool CTimelineWindowCore::ShowCameraLines(const std::vector<CameraId>& cameras)
{
    m_cache.SetCameras(cameras);
    bool any = false;
    for (const CameraId& camera : cameras) {
        const int type = camera.GetType();
        if (type == CameraId::typeTrack) {
            // A track counts as recorded without a query, and no database is observed for it.
            any = true;
            m_cache.SetLineActive(camera, true);
            continue;
        }
        if (type != CameraId::typeVideo && type != CameraId::typeSource)
            continue;
        // The database that records the camera stands for its connected recorder.
        mediadb::ISDKMediaDatabase* database = m_system ? m_system->GetCameraDatabase(camera) : nullptr;
        if (!database) {
            m_cache.SetLineActive(camera, false);
            continue;
        }
        database->AttachObserver(this);
        m_databases[camera] = database;
        DATE first = 0.0, last = 0.0;
        database->GetCamerasRecordingRange({camera}, first, last);
        const bool has = HasRecordingRange(first, last);
        any = any || has;
        m_cache.SetLineActive(camera, has);
    }
    return any;
}

// Every camera the database records is looked at, not only the first.
bool CTimelineWindowCore::ActivateRecordedLines(::ISDKMediaDatabase* database)
{
    bool any = false;
    for (const auto& [camera, db] : m_databases) {
        if (db != database)
            continue;
        DATE b = 0.0, e = 0.0;
        db->GetCamerasRecordingRange({camera}, b, e);
        // Lines already active are skipped, so a repeated event for them starts no new search.
        if (HasRecordingRange(b, e) && !m_cache.IsLineActive(camera)) {
            m_cache.SetLineActive(camera, true);
            any = true;
        }
    }
    if (any)
        m_cache.UpdateCache();
    return any;
}

bool CTimelineWindowCore::IsObservedDatabase(::ISDKMediaDatabase* database) const
{
    for (const auto& [camera, db] : m_databases)
        if (db == database)
            return true;
    return false;
}

void CTimelineWindowCore::OnDatabasesChanged(::ISDKMediaDatabase* database)
{
    for (auto it = m_databases.begin(); it != m_databases.end();) {
        // The loop goes on after a match, because one database can serve several cameras and was
        // attached for each.
        if (static_cast<::ISDKMediaDatabase*>(it->second) == database) {
            it->second->DetachObserver(this);
            it = m_databases.erase(it);
        } else {
            ++it;
        }
    }
}

void CTimelineWindowCore::CenterInterval()
{
    m_cache.SetCenterViewRange((m_cache.GetBeginSelectionRange() + m_cache.GetEndSelectionRange()) * 0.5, true);
    m_cache.Update();
}

bool CTimelineWindowCore::GetInterval(DATE* begin, DATE* end) const
{
    *begin = m_cache.GetBeginSelectionRange();
    *end = m_cache.GetEndSelectionRange();
    // Both outputs are written even when the answer is false, so neither pointer may be null.
    return *begin != *end;
}

void CTimelineWindowCore::SetPlaybackMarkerPosition(DATE time)
{
    m_cache.SetPlaybackTime(time);
    m_cache.SetCenterViewRange(time, false);
}

bool CTimelineWindowCore::GetViewRange(DATE* begin, DATE* end) const
{
    *begin = m_cache.GetBeginViewRange();
    *end = m_cache.GetEndViewRange();
    return *begin > 0 && *end > 0 && *end > *begin;
}

void CTimelineWindowCore::OnZoomLevelChanged(int level)
{
    // The loop walks a copy, so an observer may attach or detach during its call without
    // invalidating the iteration.
    const std::set<ISDKTimelineEvents*> observers = m_observers;
    for (ISDKTimelineEvents* o : observers)
        o->OnZoomChanged(level);
}

} // namespace timeline
