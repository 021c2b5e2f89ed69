/*
 * Finds the VCA configuration recorded for a camera at a given playback time. A request enters at
 * RequestConfigData and goes to the camera's information, whose GetConfigAt answers from results
 * it already holds or posts a start message to itself. StartSearch handles that message, and the
 * database reports back through the search callbacks, which pass the results to the cache and on
 * to the requesters. Cameras on the same database share the table in Turns(), so a search has to
 * take its turn before it starts and leave it when it ends or is cancelled.
 */
#include "sdkvca/vcaconfigcache.h"

#include <algorithm>
#include <deque>
#include <map>

#include "common/trace.h"
#include "mediadb/results.h"
#include "model/device.h"
#include "platform/com/comerror.h"
#include "platform/win32/message.h"
#include "sdkaccess/facade.h"
#include "sdkaccess/sdkdevice.h"
#include "sdkaccess/systemdevice.h"

namespace vca {

namespace {

constexpr double kMinutesPerDay = 1440.0;

VcaServices DefaultServices()
{
    VcaServices s;
    s.cameraDevice = [](const CameraId& camera) -> ISDKDeviceProxy* {
        ISDKFacade* facade = FindFacade();
        return facade ? facade->GetCameraDevice(camera) : nullptr;
    };
    s.cameraDatabase = [](const CameraId& camera) -> ::ISDKMediaDatabase* {
        ISDKFacade* facade = FindFacade();
        return facade ? facade->GetCameraMediaDatabase(camera) : nullptr;
    };
    s.deviceManager = [] { return FindDeviceManager(); };
    s.databaseManager = []() -> mediadb::IMediaDatabaseManager* {
        ISDKFacade* facade = FindFacade();
        return facade ? dynamic_cast<mediadb::IMediaDatabaseManager*>(facade->GetMediaDatabaseManager(1)) : nullptr;
    };
    s.mediaFileManager = [] { return GetMediaFileManager(); };
    s.userSetup = [] { return GetUserSetup(); };
    return s;
}

// Two interfaces share the name ISDKMediaDatabase, one global and one in mediadb. The cast turns
// the first into the second, which has the search methods, and gives null for null input or for a
// database that does not implement it.
mediadb::ISDKMediaDatabase* AsSearchable(::ISDKMediaDatabase* database)
{
    return dynamic_cast<mediadb::ISDKMediaDatabase*>(database);
}

double Clamp(double value, double low, double high)
{
    return value < low ? low : (value > high ? high : value);
}

// A database runs one configuration search at a time, and cancelling it cancels whoever started
// it: per database, the camera information whose search runs and those waiting for their turn.
struct DatabaseTurns {
    vca::CVcaConfigCameraInfo* running = nullptr;
    std::deque<vca::CVcaConfigCameraInfo*> waiting;
};
std::map<mediadb::ISDKMediaDatabase*, DatabaseTurns>& Turns()
{
    static std::map<mediadb::ISDKMediaDatabase*, DatabaseTurns> turns;
    return turns;
}

} // namespace

VcaServices& GetVcaServices()
{
    static VcaServices services = DefaultServices();
    return services;
}

void ResetVcaServices()
{
    GetVcaServices() = DefaultServices();
}

UINT StartSearchMessage()
{
    static const UINT message = RegisterWindowMessage(u"WM_START_SEARCH");
    return message;
}

// ---- CVcaConfigCameraInfo

BEGIN_THREAD_HOOK_MAP(CVcaConfigCameraInfo, CThreadHook)
ON_THREAD_HOOK_MESSAGE(StartSearchMessage(), StartSearch)
END_THREAD_HOOK_MAP()

CVcaConfigCameraInfo::CVcaConfigCameraInfo(const CameraId& camera) : m_camera(camera)
{
    VcaServices& services = GetVcaServices();
    // A track camera takes its database directly and does not observe it, so m_bDatabaseObserved
    // stays false and nothing is detached later. Other cameras reach theirs through a device,
    // whose connection they watch in order to fetch the database later if it is not there yet.
    if (m_camera.GetType() == CameraId::typeTrack) {
        if (services.cameraDatabase)
            m_pDatabase = AsSearchable(services.cameraDatabase(m_camera));
    } else {
        if (IDeviceManager* devices = services.deviceManager ? services.deviceManager() : nullptr) {
            devices->AttachObserver(this);
            m_bDeviceObserved = true;
        }
        ObtainMediaDatabase();
    }
    if ((m_pManager = services.databaseManager ? services.databaseManager() : nullptr))
        m_pManager->AttachManagerObserver(this);
}

CVcaConfigCameraInfo::~CVcaConfigCameraInfo()
{
    if (m_pManager)
        m_pManager->DetachManagerObserver(this);
    if (m_pDatabase) {
        // Whatever the camera's type: a search left running would report to a freed object.
        CancelRunningSearch(m_pDatabase);
        if (m_bDatabaseObserved)
            m_pDatabase->DetachObserver(this);
    }
    // Also done without a database, when CancelRunningSearch was not called: a pointer left in
    // Turns() would be used by another camera's LeaveTurns after this object is gone.
    LeaveTurns();
    if (m_bDeviceObserved)
        if (IDeviceManager* devices = GetVcaServices().deviceManager ? GetVcaServices().deviceManager() : nullptr)
            devices->DetachObserver(this);
}

template <class F> void CVcaConfigCameraInfo::ForEachObserver(F&& call)
{
    // Works on a copy, because an observer may attach or detach during its call and upset an
    // iteration over the set itself. The second look into m_observers skips one that was detached
    // meanwhile and may already be destroyed.
    const std::vector<IVcaConfigCameraInfoEvents*> copy(m_observers.begin(), m_observers.end());
    for (IVcaConfigCameraInfoEvents* o : copy)
        if (m_observers.contains(o))
            call(o);
}

TNX::IVcaConfigData* CVcaConfigCameraInfo::GetFirstFound() const
{
    return m_found.empty() ? nullptr : m_found.front().data.p;
}

TNX::IVcaConfigData* CVcaConfigCameraInfo::GetConfigAt(double time, bool& pending, bool obtain)
{
    // A searched window answers by itself, even when it holds nothing: null with pending false
    // means that the search was completed and found no configuration for this time.
    for (const auto& [start, end] : m_covered)
        if (start <= time && time <= end) {
            pending = false;
            for (const Found& f : m_found)
                if (f.start <= time && time <= f.end)
                    return f.data;
            return nullptr;
        }
    if (!m_pDatabase) {
        if (obtain)
            ObtainMediaDatabase();
        if (!m_pDatabase)
            return nullptr;
    }
    pending = true;
    CancelRunningSearch(m_pDatabase);
    m_requestedTime = time;
    m_windowStart = time;
    m_bResultReceived = false;
    m_windowMinutes = 10;
    DATE first = 0, last = 0;
    m_pDatabase->GetRecordingRange(first, last);
    if (first == 0 || last == 0) {
        // pending stays true although no search is posted. The request waits until
        // OnRecordingRangeChanged sees m_bNoRecordings and starts the search then.
        m_bNoRecordings = true;
        return nullptr;
    }
    PostStartSearch();
    return nullptr;
}

void CVcaConfigCameraInfo::ObtainMediaDatabase()
{
    if (m_pDatabase)
        return;
    VcaServices& services = GetVcaServices();
    ISDKDeviceProxy* device = services.cameraDevice ? services.cameraDevice(m_camera) : nullptr;
    mediadb::ISDKMediaDatabase* database = device ? AsSearchable(device->GetMediaDatabase()) : nullptr;
    if (!database)
        return;
    m_pDatabase = database;
    m_pDatabase->AttachObserver(this);
    m_bDatabaseObserved = true;
    DATE first = 0, last = 0;
    m_pDatabase->GetRecordingRange(first, last);
    if (first != 0 && last != 0)
        PostStartSearch();
    else
        m_bNoRecordings = true;
}

void CVcaConfigCameraInfo::PostStartSearch()
{
    if (m_bStartPosted || !IsRegistered())
        return;
    m_bStartPosted = PostHookMessage(StartSearchMessage(), 0, 0) != FALSE;
}

void CVcaConfigCameraInfo::CancelRunningSearch(mediadb::ISDKMediaDatabase* database)
{
    // Another camera's search on the same database is not this one's to cancel.
    const auto it = Turns().find(database);
    if (it != Turns().end() && it->second.running == this) {
        m_bCancelling = true;
        database->CancelSearches(mediadb::kKindVcaConfig);
        m_bCancelling = false;
    }
    // With the count at 0, OnSearchFinished also ignores an end that the database reports after
    // CancelSearches has returned, when m_bCancelling no longer covers it.
    m_outstanding = 0;
    LeaveTurns();
}

bool CVcaConfigCameraInfo::TakeTurn(mediadb::ISDKMediaDatabase* database)
{
    DatabaseTurns& turns = Turns()[database];
    if (turns.running && turns.running != this) {
        if (std::find(turns.waiting.begin(), turns.waiting.end(), this) == turns.waiting.end())
            turns.waiting.push_back(this);
        return false;
    }
    turns.running = this;
    return true;
}

void CVcaConfigCameraInfo::LeaveTurns()
{
    // Goes through all databases, because this camera may have changed its database since it
    // joined a queue. An entry with neither a running nor a waiting camera is removed, so no
    // pointer to an unused database stays behind as a key.
    for (auto it = Turns().begin(); it != Turns().end();) {
        DatabaseTurns& turns = it->second;
        std::erase(turns.waiting, this);
        if (turns.running == this) {
            turns.running = nullptr;
            // The next in line starts from its own message, not inside this call.
            if (!turns.waiting.empty()) {
                CVcaConfigCameraInfo* next = turns.waiting.front();
                // Taken off the queue before its message is posted. It becomes the running one
                // when its StartSearch calls TakeTurn; if another camera gets there first, it
                // queues again at the back.
                turns.waiting.pop_front();
                next->PostStartSearch();
            }
        }
        it = !turns.running && turns.waiting.empty() ? Turns().erase(it) : std::next(it);
    }
}

void CVcaConfigCameraInfo::LeaveDatabase()
{
    if (m_bDatabaseObserved)
        m_pDatabase->DetachObserver(this);
    m_bDatabaseObserved = false;
    m_pDatabase = nullptr;
}

void CVcaConfigCameraInfo::StartSearch(WPARAM, LPARAM, LRESULT*)
{
    m_bStartPosted = false;
    if (m_requestedTime == 0 || !m_pDatabase)
        return;
    mediadb::ISDKMediaDatabase* database = m_pDatabase;
    if (!TakeTurn(database))
        return;
    const mediadb::CameraList cameras{m_camera};
    ++m_outstanding;
    m_bNoRecordings = false;
    DATE first = 0, last = 0;
    database->GetRecordingRange(first, last);
    // Half of the window lies on each side of the requested time, then it is cut at the ends of
    // the recordings. With recordings from 100.0 to 100.01 and a request for 100.005, a 40-minute
    // window of about 99.991 to 100.019 becomes 100.0 to 100.01, the whole range, and is the last
    // of its cycle. A window wholly outside the recordings is not cut.
    const int half = m_windowMinutes / 2;
    m_windowStart = m_requestedTime - half / kMinutesPerDay;
    m_windowEnd = m_requestedTime + half / kMinutesPerDay;
    if (m_windowStart < first && first < m_windowEnd)
        m_windowStart = first;
    if (m_windowStart < last && last < m_windowEnd)
        m_windowEnd = last;
    m_bWholeRange = m_windowMinutes >= kMaxWindowMinutes || (m_windowStart == first && m_windowEnd == last);

    // No error of the database leaves this handler: the message loop has no one to tell.
    bool supported = false;
    bool failed = false;
    try {
        database->StartType9Search(this, m_windowStart, m_windowEnd, cameras);
        supported = true;
    } catch (const _com_error& e) {
        // These two codes are taken to mean that the database does not offer this search. That is
        // an answer for the observers, not a failure, and the configuration search still follows.
        if (e.Error() != E_NOTIMPL && e.Error() != E_INVALIDARG) {
            TraceHResult(u"vca::CVcaConfigCameraInfo::StartSearch HRESULT(StartType9Search)", e.Error());
            failed = true;
        }
    } catch (...) {
        TraceHResult(u"vca::CVcaConfigCameraInfo::StartSearch HRESULT(StartType9Search)", E_UNEXPECTED);
        failed = true;
    }
    ForEachObserver([&](IVcaConfigCameraInfoEvents* o) { o->OnAlarmSearchSupport(m_camera, supported); });
    // An observer called above can make this object drop or change its database, which the
    // comparison with the local copy notices. If that has already cancelled the cycle,
    // m_outstanding is 0 and AbandonCycle tells no one.
    if (failed || m_pDatabase != database) {
        AbandonCycle();
        return;
    }
    try {
        database->StartVcaConfigSearch(this, m_windowStart, m_windowEnd, cameras);
    } catch (const _com_error& e) {
        if (e.Error() == E_NOTIMPL) {
            OnSearchFinished(database, mediadb::kKindVcaConfig, false);
            return;
        }
        TraceHResult(u"vca::CVcaConfigCameraInfo::StartSearch HRESULT(StartVcaConfigSearch)", e.Error());
        AbandonCycle();
    } catch (...) {
        TraceHResult(u"vca::CVcaConfigCameraInfo::StartSearch HRESULT(StartVcaConfigSearch)", E_UNEXPECTED);
        AbandonCycle();
    }
}

void CVcaConfigCameraInfo::AbandonCycle()
{
    // With this flag set, OnSearchFinished does not widen the window; with false for completed it
    // does not enter it in m_covered either, so a later request for the same time searches again.
    m_bWholeRange = true;
    OnSearchFinished(m_pDatabase, mediadb::kKindVcaConfig, false);
}

void CVcaConfigCameraInfo::OnSearchVcaConfigResultAvailable(mediadb::ISDKMediaDatabase*,
                                                            mediadb::ISDKSearchResultVcaConfig* result)
{
    if (!result)
        return;
    m_bResultReceived = true;
    // The range is cut to the searched window: for a window of 100.0 to 100.01, a configuration
    // recorded from 99.5 to 100.004 is kept as 100.0 to 100.004.
    const double start = Clamp(result->GetStartTime(), m_windowStart, m_windowEnd);
    const double end = Clamp(result->GetEndTime(), m_windowStart, m_windowEnd);
    CComPtr<TNX::IVcaConfigData> data(result->GetVcaConfigData());
    m_found.push_back({start, end, data});
    ForEachObserver([&](IVcaConfigCameraInfoEvents* o) { o->OnConfigDataFound(m_camera, start, end, data); });
}

void CVcaConfigCameraInfo::OnSearchFinished(mediadb::ISDKMediaDatabase*, int kind, bool completed)
{
    if (kind != mediadb::kKindVcaConfig || m_bCancelling || m_outstanding <= 0)
        return;
    if (--m_outstanding > 0)
        return;
    LeaveTurns();
    if (!m_bResultReceived && !m_bWholeRange) {
        // The width grows from 10 to 40, 160, 640, 2560, 10240 and 40960 minutes; the last is the
        // first to reach kMaxWindowMinutes, and StartSearch then sets m_bWholeRange. The turn was
        // given up just before, so a waiting camera can search between two rounds.
        m_windowMinutes *= 4;
        PostStartSearch();
        return;
    }
    if (completed)
        m_covered.insert({m_windowStart, m_windowEnd});
    ForEachObserver([&](IVcaConfigCameraInfoEvents* o) { o->OnConfigSearchFinished(m_camera); });
}

int CVcaConfigCameraInfo::GetOwnerDeviceType()
{
    return m_pDatabase ? m_pDatabase->GetOwnerDeviceType() : 0;
}

// Finds the device whose connection decides about the database: the parent record or the managing
// device if the camera's device has one, otherwise the device itself. If that superior device is
// named but not found, the result is null and OnDeviceConnectionChanged ignores the event.
ISDKDeviceProxy* CVcaConfigCameraInfo::ConnectionDevice()
{
    VcaServices& services = GetVcaServices();
    ISDKDeviceProxy* device = services.cameraDevice ? services.cameraDevice(m_camera) : nullptr;
    IDevice* model = device ? device->GetDevice() : nullptr;
    if (!model)
        return device;
    QString parent;
    if (auto* record = dynamic_cast<CSystemDevice*>(model); record && record->HasParent())
        parent = record->GetParent()->GetPath();
    else if (model->HasManagingDevice())
        parent = model->GetManagingDeviceKey();
    if (parent.isEmpty())
        return device;
    IDeviceManager* devices = services.deviceManager ? services.deviceManager() : nullptr;
    return devices ? devices->FindDevice(parent) : nullptr;
}

void CVcaConfigCameraInfo::OnDeviceConnectionChanged(ISDKDeviceProxy* device)
{
    if (!device || device != ConnectionDevice())
        return;
    if (device->GetConnectionState() == 7) {
        ObtainMediaDatabase();
        return;
    }
    if (mediadb::ISDKMediaDatabase* database = AsSearchable(device->GetMediaDatabase())) {
        CancelRunningSearch(database);
        if (database == m_pDatabase)
            LeaveDatabase();
        else
            database->DetachObserver(this);
        m_pDatabase = nullptr;
    }
}

// Serves requests that came while there were no recordings. Once StartSearch has cleared
// m_bNoRecordings, further changes of the range start nothing here.
void CVcaConfigCameraInfo::OnRecordingRangeChanged(::ISDKMediaDatabase* database, DATE, DATE)
{
    if (!m_pDatabase || AsSearchable(database) != m_pDatabase || !m_bNoRecordings)
        return;
    CancelRunningSearch(m_pDatabase);
    m_bResultReceived = false;
    m_windowMinutes = 10;
    PostStartSearch();
}

// The database is given up, but m_found and m_covered stay, so times already searched are still
// answered. A later request with obtain set fetches a database again.
void CVcaConfigCameraInfo::OnDatabasesChanged(::ISDKMediaDatabase* database)
{
    if (!m_pDatabase || AsSearchable(database) != m_pDatabase)
        return;
    CancelRunningSearch(m_pDatabase);
    LeaveDatabase();
}

// ---- CVcaConfigDataCache

CVcaConfigDataCache::CVcaConfigDataCache()
{
    VcaServices& services = GetVcaServices();
    if ((m_pFiles = services.mediaFileManager ? services.mediaFileManager() : nullptr))
        m_pFiles->AttachObserver(this);
    if ((m_pUsers = services.userSetup ? services.userSetup() : nullptr))
        m_pUsers->AttachObserver(this);
}

CVcaConfigDataCache::~CVcaConfigDataCache()
{
    if (m_pFiles)
        m_pFiles->DetachObserver(this);
    if (m_pUsers)
        m_pUsers->DetachObserver(this);
    Clear();
}

void CVcaConfigDataCache::AddCamera(const CameraId& camera)
{
    const LONG type = camera.GetType();
    if (type != CameraId::typeVideo && type != CameraId::typeTrack && type != CameraId::typeSource)
        return;
    if (m_cameras.contains(camera))
        return;
    auto info = std::make_unique<CVcaConfigCameraInfo>(camera);
    info->AttachObserver(this);
    m_cameras.emplace(camera, std::move(info));
}

CVcaConfigCameraInfo* CVcaConfigDataCache::FindCamera(const CameraId& camera) const
{
    const auto it = m_cameras.find(camera);
    return it == m_cameras.end() ? nullptr : it->second.get();
}

void CVcaConfigDataCache::RequestConfigData(IVcaConfigDataCacheEvents* requester, const CameraId& camera, bool obtain,
                                            double time)
{
    CVcaConfigCameraInfo* info = FindCamera(camera);
    if (!info || !requester)
        return;
    // A new request supersedes the requester's own earlier ones and those for the same camera,
    // whose search starts over for the new time; the tiles of other cameras keep waiting.
    const auto superseded = [&](const Request& r) { return r.requester == requester || r.camera == camera; };
    // Superseded requests are taken out of the list before their requesters are called, because a
    // requester may ask again during the call and so change m_requests. They get the done call
    // without data; the matching alarm requests are dropped without a call.
    std::vector<Request> earlier;
    std::erase_if(m_requests, [&](const Request& r) {
        if (!superseded(r))
            return false;
        earlier.push_back(r);
        return true;
    });
    std::erase_if(m_alarmRequests, superseded);
    for (const Request& r : earlier)
        r.requester->OnConfigDataRequestDone();
    bool pending = false;
    // A configuration already found is delivered at once, a pending request enters both lists, and
    // a searched window without a result or a missing database gives null. The alarm list is
    // separate because StartSearch answers it before the configuration search has ended.
    if (TNX::IVcaConfigData* data = info->GetConfigAt(time, pending, obtain)) {
        requester->OnConfigDataChanged(data);
        requester->OnConfigDataRequestDone();
    } else if (pending) {
        m_requests.push_back({requester, camera, time, false});
        m_alarmRequests.push_back({requester, camera, time, false});
    } else {
        requester->OnConfigDataChanged(nullptr);
        requester->OnConfigDataRequestDone();
    }
}

void CVcaConfigDataCache::ForgetRequester(IVcaConfigDataCacheEvents* requester)
{
    std::erase_if(m_requests, [&](const Request& r) { return r.requester == requester; });
    std::erase_if(m_alarmRequests, [&](const Request& r) { return r.requester == requester; });
}

void CVcaConfigDataCache::Clear()
{
    for (auto& [camera, info] : m_cameras)
        info->DetachObserver(this);
    m_cameras.clear();
}

void CVcaConfigDataCache::OnConfigDataFound(const CameraId& camera, double start, double end, TNX::IVcaConfigData* data)
{
    // Runs by index, since the requester's call may change m_requests and invalidate iterators.
    // For the same reason delivered is set before the call: r may no longer be valid after it. The
    // request stays listed until the search ends, so it can receive more than one configuration.
    for (std::size_t i = 0; i < m_requests.size(); ++i) {
        Request& r = m_requests[i];
        if (r.camera == camera && start <= r.time && r.time <= end) {
            r.delivered = true;
            r.requester->OnConfigDataChanged(data);
        }
    }
}

void CVcaConfigDataCache::OnConfigSearchFinished(const CameraId& camera)
{
    std::vector<Request> finished;
    std::erase_if(m_requests, [&](const Request& r) {
        if (r.camera != camera)
            return false;
        finished.push_back(r);
        return true;
    });
    for (const Request& r : finished) {
        // A request whose time no result covered gets the first configuration ever found for this
        // camera, which need not be the nearest in time. If there is none, the requester is told
        // just that the request is done.
        if (!r.delivered)
            if (CVcaConfigCameraInfo* info = FindCamera(camera); info && info->HasFound())
                r.requester->OnConfigDataChanged(info->GetFirstFound());
        r.requester->OnConfigDataRequestDone();
    }
}

void CVcaConfigDataCache::OnAlarmSearchSupport(const CameraId& camera, bool supported)
{
    std::vector<Request> told;
    // Removed with the first answer, so the wider rounds of the same cycle do not tell the
    // requester again.
    std::erase_if(m_alarmRequests, [&](const Request& r) {
        if (r.camera != camera)
            return false;
        told.push_back(r);
        return true;
    });
    for (const Request& r : told)
        r.requester->SetAlarmSearchSupported(supported);
}

void CVcaConfigDataCache::OnMediaFileClosed(const QString& path)
{
    for (auto it = m_cameras.begin(); it != m_cameras.end();) {
        if (it->first.DeviceText() == path) {
            it->second->DetachObserver(this);
            it = m_cameras.erase(it);
        } else {
            ++it;
        }
    }
}

void CVcaConfigDataCache::OnUserLoggedOff(IUserProfile*)
{
    // The profile is not looked at: any logoff drops the cameras and what was found for them.
    // AddCamera has to be called again before the next request, since RequestConfigData ignores
    // unknown cameras.
    Clear();
}

} // namespace vca
