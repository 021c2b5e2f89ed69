/*
 * Presents the databases behind the cameras in the player's current view as one media database.
 * Each shown camera is a member entry with its database, or null while none is resolved; searches
 * are split into one camera group per database and queued with the manager as callback. Results go
 * on to the requester with the manager as source, and a request ends once the last pending
 * database has ended. Capabilities, recording ranges and authentication are merged in the same
 * spirit. Member entries are copied or changed under m_lock, and the databases are called after it
 * is released, because they may call back.
 */
#include "mediadb/manager.h"

#include <algorithm>
#include <set>

#include "mediadb/results.h"
#include "model/device.h"
#include "sdkaccess/sdkdevice.h"
#include "sdkaccess/systemdevice.h"
#include "view/sdkview.h"

namespace mediadb {

namespace {
// Starting value for a minimum search over dates. A DATE counts days from the end of 1899, so a
// million lies beyond the year 4600 and is later than a real recording.
constexpr DATE kNoFirst = 1000000.0;

// A DATE is a floating-point number of days, so times that mean the same moment may differ
// slightly; differences under half a second count as equal.
bool NearDate(DATE a, DATE b)
{
    return std::abs(a - b) < kHalfSecond;
}

// 2 (failed) over 1 (not supported) over 0.
int Worse(int a, int b)
{
    // A status other than these two ranks 0, and a tie keeps a. So Worse(kAuthNotSupported,
    // kAuthFailed) gives kAuthFailed, while an unranked b does not replace an earlier a.
    const auto rank = [](int s) { return s == kAuthFailed ? 2 : (s == kAuthNotSupported ? 1 : 0); };
    return rank(a) >= rank(b) ? a : b;
}

// A connected device as the databases see devices.
class CConnectedDeviceView final : public IMediaDbDevice {
public:
    // Keeps a reference to the proxy and looks the system record up once, so a view must not
    // outlive the proxy it was made from.
    explicit CConnectedDeviceView(ISDKDeviceProxy& device) : m_device(device), m_record(Record(device)) {}
    const QString& GetPath() const override { return m_device.GetPath(); }
    QString GetAddress() const override
    {
        const IDevice* model = m_device.GetDevice();
        if (!model)
            return {};
        const CUri& url = model->GetAddressRecord();
        QString host = url.m_strAuthority;
        // The port is cut off only if the authority really ends with it: "cam1:8080" with port
        // "8080" loses five characters, the colon included, and gives "cam1".
        if (!url.m_strPort.isEmpty() && host.endsWith(u':' + url.m_strPort))
            host.chop(url.m_strPort.size() + 1);
        return host;
    }
    int GetType() const override { return m_device.GetType(); }
    bool IsLegacyFirmware() const override { return m_record && m_record->IsLegacyFirmware(); }
    int GetVideoInputKind(int camera) const override
    {
        const IDevice* model = m_device.GetDevice();
        return model ? model->GetInputType(camera) : 12;
    }
    bool IsVideoInputConnected(int camera) const override
    {
        // Without a system record nothing is known about the inputs, and they count as connected.
        return !m_record || m_record->IsVideoInputConnected(camera);
    }
    QString GetVideoInputName(int camera) const override
    {
        return m_record ? m_record->GetItemName(kKindVideoInput, camera) : QString();
    }
    int GetVideoInputCount() const override { return m_device.GetVideoInputCount(); }
    bool IsTavikA() const override { return devicefamily::IsTavikA(m_device.GetType()); }
    int GetConnectionState() const override { return m_device.GetConnectionState(); }
    ISDKMediaDatabase* GetMediaDatabase() const override
    {
        // The proxy's database comes through another interface; the cast gives null if it is not
        // one of this namespace's databases.
        return dynamic_cast<ISDKMediaDatabase*>(m_device.GetMediaDatabase());
    }
    QString GetParentPath() const override
    {
        const IDevice* model = m_device.GetDevice();
        if (!model)
            return {};
        // The parent object's key comes first; the managing device key stands in when the model
        // has no parent object.
        const IDevice* parent = model->GetParent();
        return parent ? parent->GetKey() : model->GetManagingDeviceKey();
    }

private:
    static const CSystemDevice* Record(ISDKDeviceProxy& device)
    {
        // Null when the device has no model or its model is not a CSystemDevice; the methods above
        // that use the record check for this.
        return dynamic_cast<const CSystemDevice*>(device.GetDevice());
    }
    ISDKDeviceProxy& m_device;
    const CSystemDevice* m_record;
};

// A connected device hands the database of a device reached through it to its own under a
// track key.
[[maybe_unused]] const bool g_trackRegistry = [] {
    // The lambda runs for its side effect during static initialisation; the bool merely gives it
    // an object to initialise.
    TrackDatabaseRegistry registry;
    registry.set = [](::ISDKMediaDatabase* parent, std::uint32_t key, ::ISDKMediaDatabase* database) {
        auto* target = dynamic_cast<ISDKMediaDatabase*>(parent);
        auto* own = dynamic_cast<ISDKMediaDatabase*>(database);
        // Both sides must be databases of this namespace, otherwise nothing is registered.
        if (target && own)
            target->SetTrackDatabase(key, own);
    };
    registry.remove = [](::ISDKMediaDatabase* parent, std::uint32_t key) {
        if (auto* target = dynamic_cast<ISDKMediaDatabase*>(parent))
            target->RemoveTrackDatabase(key);
    };
    SetTrackDatabaseRegistry(std::move(registry));
    return true;
}();
} // namespace

CMediaDatabaseManager::CMediaDatabaseManager(int kind, IManagedPlayer* player, IMediaFileManager* files)
    : m_kind(kind), m_player(player), m_files(files)
{
    if (m_files)
        m_files->AttachObserver(this);
    m_devices = FindDeviceManager();
    if (m_devices)
        m_devices->AttachObserver(this);
    if (m_player) {
        m_player->AttachObserver(this);
        // Membership comes first, since the range search reaches just the databases already
        // entered in m_members.
        RebuildMembership();
        QueueRecordedRangeSearch();
    }
}

CMediaDatabaseManager::~CMediaDatabaseManager()
{
    // Stopped before anything is detached, so that no update starts while the manager is being
    // taken apart.
    m_updateTimer.Stop();
    if (m_files)
        m_files->DetachObserver(this);
    // The device manager may have ended before (the facade ends it after the managers).
    if (m_devices && m_devices == FindDeviceManager())
        m_devices->DetachObserver(this);
    if (m_player)
        m_player->DetachObserver(this);
    // The members outlive the manager: nothing of theirs may call it afterwards.
    for (ISDKMediaDatabase* db : GetMemberDatabases()) {
        db->DetachObserver(this);
        db->CancelAllSearches();
    }
}

// Several cameras can share a database; it is listed once, in order of first appearance, and
// unresolved entries are skipped. It takes no lock itself, because RebuildMembership calls it
// while holding m_lock.
std::vector<ISDKMediaDatabase*> CMediaDatabaseManager::GetMemberDatabases() const
{
    std::vector<ISDKMediaDatabase*> out;
    for (const Entry& e : m_members)
        if (e.database && std::find(out.begin(), out.end(), e.database) == out.end())
            out.push_back(e.database);
    return out;
}

// Gives null for camera types other than video, track and source, and also while there is no
// directory. Callers treat null as "not yet resolved" and may ask again later.
ISDKMediaDatabase* CMediaDatabaseManager::Resolve(const CameraId& camera)
{
    const LONG type = camera.GetType();
    if (type != CameraId::typeVideo && type != CameraId::typeTrack && type != CameraId::typeSource)
        return nullptr;
    IMediaDbDirectory* directory = GetDirectory();
    return directory ? directory->ResolveCameraDatabase(camera) : nullptr;
}

// The directory and the databases call their own owners, who may call this manager: none of
// them is called while m_lock is held.
void CMediaDatabaseManager::RebuildMembership()
{
    if (!m_player)
        return;
    CameraList shown;
    if (ISDKView* view = m_player->GetCurrentView()) {
        // Tiles are numbered from 1. A tile without a device, or a video camera with number 0,
        // shows nothing and gets no entry.
        for (int tile = 1; tile <= view->GetCameoCount(); ++tile) {
            const CameraId camera = view->GetCamera(tile);
            if (camera.DeviceText().isEmpty() ||
                (camera.GetType() == CameraId::typeVideo && camera.GetPhysicalCameraNumber() == 0))
                continue;
            shown.push_back(camera);
        }
    }
    // Compared as sets, so order and repetition do not count: swapping cameras A and B between two
    // tiles changes nothing, and the entries keep their databases and ranges.
    std::set<CameraId> shownSet(shown.begin(), shown.end()), memberSet;
    std::vector<ISDKMediaDatabase*> left;
    {
        std::lock_guard lock(m_lock);
        for (const Entry& e : m_members)
            memberSet.insert(e.camera);
        if (shownSet == memberSet)
            return;
        m_membershipChanged = true;
        // Must be taken before the clear, as it is read from m_members. These databases are
        // detached and, unless shown again, cancelled once the lock is released.
        left = GetMemberDatabases();
        m_members.clear();
    }
    for (ISDKMediaDatabase* db : left)
        db->DetachObserver(this);
    std::vector<Entry> members;
    for (const CameraId& camera : shown) {
        ISDKMediaDatabase* db = Resolve(camera);
        if (db) {
            db->AttachObserver(this);
            // A database that is still shown leaves this list, so the searches running on it
            // survive the change of view.
            std::erase(left, db);
        }
        // A camera without a database is entered too. Otherwise the set comparison above would
        // differ at each call, and ResolveMissing would have no entry to fill in later.
        members.push_back(Entry{camera, db, 0, 0});
    }
    {
        std::lock_guard lock(m_lock);
        m_members = std::move(members);
    }
    for (ISDKMediaDatabase* db : left)
        db->CancelAllSearches();
}

// Tries again to find databases for entries that have none and whose camera passes the given test.
// It works in three steps, collecting under the lock, resolving without it and storing under it
// again, because Resolve calls the directory.
template <class Wanted> void CMediaDatabaseManager::ResolveMissing(Wanted&& wanted)
{
    std::vector<CameraId> missing;
    {
        std::lock_guard lock(m_lock);
        for (const Entry& e : m_members)
            if (!e.database && wanted(e.camera))
                missing.push_back(e.camera);
    }
    std::vector<std::pair<CameraId, ISDKMediaDatabase*>> found;
    for (const CameraId& camera : missing)
        if (ISDKMediaDatabase* db = Resolve(camera))
            found.emplace_back(camera, db);
    if (found.empty())
        return;
    std::vector<ISDKMediaDatabase*> attach;
    {
        std::lock_guard lock(m_lock);
        // The members may have changed while the lock was free, so each entry is checked again for
        // the same camera and a database still missing.
        for (Entry& e : m_members)
            for (const auto& [camera, db] : found)
                if (!e.database && e.camera == camera) {
                    e.database = db;
                    attach.push_back(db);
                }
    }
    for (ISDKMediaDatabase* db : attach)
        db->AttachObserver(this);
}

// Sorts the cameras by database after bringing membership up to date. Cameras that are not shown
// or have no database drop out: for A and B on one database and C not shown, the result is a
// single group holding A and B.
CMediaDatabaseManager::Groups CMediaDatabaseManager::GroupCameras(const CameraList& cameras)
{
    RebuildMembership();
    ResolveMissing(
        [&](const CameraId& camera) { return std::find(cameras.begin(), cameras.end(), camera) != cameras.end(); });
    std::lock_guard lock(m_lock);
    Groups groups;
    for (const CameraId& camera : cameras)
        for (Entry& e : m_members) {
            if (e.camera != camera)
                continue;
            if (e.database) {
                CameraList& group = groups[e.database];
                // A camera may be on two tiles or be named twice in the request; the check keeps
                // it once in its group. QueueDataSizeSearch relies on this, as it counts the
                // cameras of a group.
                if (std::find(group.begin(), group.end(), camera) == group.end())
                    group.push_back(camera);
            }
        }
    return groups;
}

// Takes the membership as it stands, without rebuilding it or looking for missing databases.
CMediaDatabaseManager::Groups CMediaDatabaseManager::AllMembers()
{
    std::lock_guard lock(m_lock);
    Groups groups;
    for (const Entry& e : m_members)
        if (e.database)
            groups[e.database].push_back(e.camera);
    return groups;
}

void CMediaDatabaseManager::AttachObserver(::ISDKMediaDatabaseEvents* observer)
{
    if (observer &&
        std::find(m_databaseObservers.begin(), m_databaseObservers.end(), observer) == m_databaseObservers.end())
        m_databaseObservers.push_back(observer);
}

void CMediaDatabaseManager::DetachObserver(::ISDKMediaDatabaseEvents* observer)
{
    std::erase(m_databaseObservers, observer);
}

template <class Call> void CMediaDatabaseManager::ForEachDatabaseObserver(Call&& call)
{
    // Walks a copy and checks each observer against the live list before calling it, because a
    // callback may detach observers, itself included. Those that do not implement this namespace's
    // event interface are skipped.
    const std::vector<::ISDKMediaDatabaseEvents*> observers = m_databaseObservers;
    for (::ISDKMediaDatabaseEvents* o : observers)
        if (std::find(m_databaseObservers.begin(), m_databaseObservers.end(), o) != m_databaseObservers.end())
            if (auto* e = dynamic_cast<ISDKMediaDatabaseEvents*>(o))
                call(e);
}

void CMediaDatabaseManager::AttachManagerObserver(IMediaDatabaseManagerEvents* observer)
{
    if (observer)
        m_managerObservers.insert(observer);
}

void CMediaDatabaseManager::DetachManagerObserver(IMediaDatabaseManagerEvents* observer)
{
    m_managerObservers.erase(observer);
}

// Drops the database from its entries before telling the observers, so a callback that asks the
// manager no longer meets it. The entries themselves stay, and ResolveMissing can give them a
// database again.
void CMediaDatabaseManager::FireDatabasesChanged(::ISDKMediaDatabase* database)
{
    {
        std::lock_guard lock(m_lock);
        for (Entry& e : m_members)
            if (e.database && static_cast<::ISDKMediaDatabase*>(e.database) == database)
                e.database = nullptr;
    }
    if (database)
        database->DetachObserver(this);
    const std::unordered_set<IMediaDatabaseManagerEvents*> observers = m_managerObservers;
    for (IMediaDatabaseManagerEvents* o : observers)
        if (m_managerObservers.count(o))
            o->OnDatabasesChanged(database);
}

void CMediaDatabaseManager::StartUpdates()
{
    m_updateTimer.Start(kUpdateMs, &m_onUpdate);
}

void CMediaDatabaseManager::StopUpdates()
{
    m_updateTimer.Stop();
}

void CMediaDatabaseManager::OnCameoAssignmentChanged()
{
    // Rebuilding first lets the search reach the databases of the newly shown cameras.
    RebuildMembership();
    QueueRecordedRangeSearch();
}

// Returns a copy, so that callers can go through it and call databases without holding m_lock.
std::vector<CMediaDatabaseManager::Entry> CMediaDatabaseManager::Members()
{
    std::lock_guard lock(m_lock);
    return m_members;
}

void CMediaDatabaseManager::QueueRecordedRangeSearch()
{
    for (const Entry& e : Members())
        if (e.database)
            e.database->QueueRecordedRangeSearch();
}

void CMediaDatabaseManager::QueueDefaultTrackSearch()
{
    // Accepts each camera, giving unresolved members another chance before the search is queued.
    ResolveMissing([](const CameraId&) { return true; });
    for (const Entry& e : Members())
        if (e.database)
            e.database->QueueDefaultTrackSearch();
}

// Merges the ranges of the databases concerned; an empty camera list means the current members.
// Ranges of 100 to 110 and 105 to 120 give 100 to 120, and both values are 0 if there is no
// recording.
void CMediaDatabaseManager::GetCamerasRecordingRange(const CameraList& cameras, DATE& first, DATE& last)
{
    first = kNoFirst;
    last = 0;
    bool any = false;
    const Groups groups = cameras.empty() ? AllMembers() : GroupCameras(cameras);
    for (const auto& [db, group] : groups) {
        DATE f = 0, l = 0;
        db->GetCamerasRecordingRange(group, f, l);
        // A zero end or a span under half a second counts as no recording. Merging it would drag
        // the common start down to 0.
        if (f == 0 || l == 0 || NearDate(f, l))
            continue;
        if (!any) {
            first = f;
            last = l;
            any = true;
        } else {
            first = std::min(first, f);
            last = std::max(last, l);
        }
    }
    // If no database contributed, first still holds the starting value; this turns it into the 0,
    // 0 that means an empty range.
    if (NearDate(first, kNoFirst) || NearDate(last, 0))
        first = last = 0;
}

// Remembers the range in the first entry of the reporting database, then tells the observers the
// merged range with the manager as source, not the member's own values.
void CMediaDatabaseManager::OnRecordingRangeChanged(::ISDKMediaDatabase* database, DATE first, DATE last)
{
    DATE mergedFirst = 0, mergedLast = 0;
    {
        std::lock_guard lock(m_lock);
        m_membershipChanged = false;
        for (Entry& e : m_members)
            if (e.database && static_cast<::ISDKMediaDatabase*>(e.database) == database) {
                e.first = first;
                e.last = last;
                break;
            }
    }
    // Called after the lock is released, as are the observers, because both may lead back into the
    // manager.
    GetRecordingRange(mergedFirst, mergedLast);
    ForEachDatabaseObserver(
        [&](ISDKMediaDatabaseEvents* o) { o->OnRecordingRangeChanged(this, mergedFirst, mergedLast); });
}

template <class Call> bool CMediaDatabaseManager::ForEachGroup(const CameraList& cameras, Call&& call)
{
    bool all = true;
    for (const auto& [db, group] : GroupCameras(cameras))
        all = call(db, group) && all;
    return all;
}

namespace {
void Begin(std::map<ISDKMediaDatabase*, CameraList>& pending, const std::map<ISDKMediaDatabase*, CameraList>& groups)
{
    pending = groups;
}
} // namespace

void CMediaDatabaseManager::QueueEventSearch(ISDKSearchSessionCallback* callback, DATE start, DATE end, LONG spare,
                                             const CameraList& cameras, const EventTypeSet& types, bool interval)
{
    const Groups groups = GroupCameras(cameras);
    // The full pending set is in place before the first database is asked. A database may report
    // its end from inside its queue call, and a set filled step by step could look empty too
    // early.
    Begin(m_event.pending, groups);
    m_event.requester = callback;
    m_event.completed = true;
    // Nobody will answer, so the requester is told of a complete end at once instead of waiting.
    if (groups.empty())
        return ForwardEnd(m_event, nullptr, kKindEvent, true);
    for (const auto& [db, group] : groups)
        db->QueueEventSearch(this, start, end, spare, group, types, interval);
}

void CMediaDatabaseManager::QueueTrackWithRecordingSearch(ISDKSearchSessionCallback* callback, DATE start, DATE end,
                                                          LONG spare, const CameraList& cameras,
                                                          const EventTypeSet& types)
{
    const Groups groups = GroupCameras(cameras);
    Begin(m_event.pending, groups);
    // Shares its state with the event search: whichever of the two is queued later replaces the
    // other's requester and pending databases.
    m_event.requester = callback;
    m_event.completed = true;
    if (groups.empty())
        return ForwardEnd(m_event, nullptr, kKindTrackWithRecording, true);
    for (const auto& [db, group] : groups)
        db->QueueTrackWithRecordingSearch(this, start, end, spare, group, types);
}

void CMediaDatabaseManager::QueueTimelineSearch(ISDKSearchSessionCallback* callback, DATE start, DATE end,
                                                const CameraList& cameras, const EventTypeSet& types, LONG granularity)
{
    const Groups groups = GroupCameras(cameras);
    Begin(m_timeline.pending, groups);
    m_timeline.requester = callback;
    m_timeline.completed = true;
    if (groups.empty())
        return ForwardEnd(m_timeline, nullptr, kKindTimeline, true);
    for (const auto& [db, group] : groups)
        db->QueueTimelineSearch(this, start, end, group, types, granularity);
}

void CMediaDatabaseManager::StartContinuousTimelineSearch(ISDKSearchSessionCallback* callback, DATE start, DATE end,
                                                          const CameraList& cameras, const EventTypeSet& types,
                                                          LONG granularity)
{
    // Stops the members' continuous search before the new request takes over the state that it
    // shares with the ordinary timeline search.
    CancelSearches(kKindContinuousTimeline);
    const Groups groups = GroupCameras(cameras);
    Begin(m_timeline.pending, groups);
    m_timeline.requester = callback;
    m_timeline.completed = true;
    for (const auto& [db, group] : groups)
        db->StartContinuousTimelineSearch(this, start, end, group, types, granularity);
}

bool CMediaDatabaseManager::QueueTextSearch(ISDKSearchSessionCallback* callback, DATE start, DATE end,
                                            const CameraList& cameras, const QString& text, bool caseSensitive)
{
    const Groups groups = GroupCameras(cameras);
    Begin(m_text.pending, groups);
    m_text.requester = callback;
    m_text.completed = true;
    if (groups.empty()) {
        ForwardEnd(m_text, nullptr, kKindText, true);
        return true;
    }
    for (const auto& [db, group] : groups)
        db->QueueTextSearch(this, start, end, group, text, caseSensitive);
    return true;
}

bool CMediaDatabaseManager::QueueDataSizeSearch(ISDKSearchSessionCallback* callback, DATE start, DATE end,
                                                const CameraList& cameras)
{
    // An unfinished request gives way to the new one. Clearing the map keeps databases that take
    // no part in the new request from holding it up or adding to its total.
    if (!m_dataSizePending.empty()) {
        CancelSearches(kKindDataSize);
        m_dataSizePending.clear();
    }
    m_dataSizeRequester = callback;
    m_dataSizeTotal = 0;
    m_dataSizeCompleted = true;
    Groups groups = GroupCameras(cameras);
    // Databases that cannot estimate sizes are left out, so the total covers the others; erase
    // returns the next position, which keeps the iteration valid.
    for (auto it = groups.begin(); it != groups.end();)
        it = it->first->CanSearchDataSize() ? std::next(it) : groups.erase(it);
    // The number is how many cameras the database still has to answer for; each result lowers it
    // by the tracks it covers.
    for (const auto& [db, group] : groups)
        m_dataSizePending[db] = static_cast<int>(group.size());
    if (groups.empty()) {
        // Nobody can answer: the requester hears an empty total now rather than never.
        EndDataSize(0, true, true);
        return true;
    }
    bool all = true;
    // As in ForEachGroup, the call comes before the &&, so a refusal does not keep the remaining
    // databases from being asked.
    for (const auto& [db, group] : groups)
        all = db->QueueDataSizeSearch(this, start, end, group) && all;
    return all;
}

void CMediaDatabaseManager::EndDataSize(LONG resultCode, bool withResult, bool completed)
{
    // The state is moved to locals and reset before the requester is called, so that it can queue
    // its next data size search from inside the callback without having it wiped here.
    ISDKSearchSessionCallback* requester = m_dataSizeRequester;
    const LONG total = m_dataSizeTotal;
    m_dataSizeRequester = nullptr;
    m_dataSizeTotal = 0;
    m_dataSizeCompleted = true;
    if (!IsLiveSearchCallback(requester))
        return;
    if (withResult) {
        // Lives on the stack, so the requester may use the result just during the call.
        CTNXSearchResultDataSize merged(resultCode, TrackSet{}, total, 0, 0);
        requester->OnSearchDataSizeResultAvailable(this, &merged);
    }
    requester->OnSearchFinished(this, kKindDataSize, completed);
}

void CMediaDatabaseManager::CancelAllSearches()
{
    for (ISDKMediaDatabase* db : GetMemberDatabases())
        db->CancelAllSearches();
}

void CMediaDatabaseManager::CancelSearches(int kind)
{
    for (ISDKMediaDatabase* db : GetMemberDatabases())
        db->CancelSearches(kind);
}

TNX::IMediaSession* CMediaDatabaseManager::GetMediaSession(const CameraId& camera, TNX::IPlaybackController* controller)
{
    // The first entry for the camera decides; if it has no database the answer is null, the same
    // as for a camera that is not a member.
    for (const Entry& e : Members())
        if (e.camera == camera)
            return e.database ? e.database->GetMediaSession(camera, controller) : nullptr;
    return nullptr;
}

void CMediaDatabaseManager::OnSearchEventResultAvailable(ISDKMediaDatabase*, ISDKSearchResultEvent* result)
{
    // The requester may have gone away since it queued the search, so it is checked before the
    // call. It sees the manager as the source instead of the member.
    if (IsLiveSearchCallback(m_event.requester))
        m_event.requester->OnSearchEventResultAvailable(this, result);
}

void CMediaDatabaseManager::OnSearchTextResultAvailable(ISDKMediaDatabase*, ISDKSearchResultText* result)
{
    if (IsLiveSearchCallback(m_text.requester))
        m_text.requester->OnSearchTextResultAvailable(this, result);
}

void CMediaDatabaseManager::OnSearchTimelineResultAvailable(ISDKMediaDatabase* source, ISDKSearchResultTimeline* result)
{
    // Results count only while their source is still pending, so a database that has ended or is
    // not part of the current request cannot add to the timeline.
    if (m_timeline.pending.count(source) && IsLiveSearchCallback(m_timeline.requester))
        m_timeline.requester->OnSearchTimelineResultAvailable(this, result);
}

void CMediaDatabaseManager::OnSearchDataSizeResultAvailable(ISDKMediaDatabase* source, ISDKSearchResultDataSize* result)
{
    const auto it = m_dataSizePending.find(source);
    if (it == m_dataSizePending.end())
        return;
    // For a group of three cameras, a result for two tracks leaves 1 and a further one for a
    // single track leaves 0, which completes the database. A result with more tracks than expected
    // goes below 0 and completes it too.
    it->second -= static_cast<int>(result->GetTrackNumbers().size());
    m_dataSizeTotal += result->GetDataSize();
    if (it->second <= 0)
        m_dataSizePending.erase(it);
    // The last answer ends the request and sends the total; the result code passed on is that of
    // this last result.
    if (m_dataSizePending.empty() && m_dataSizeRequester)
        EndDataSize(result->GetResultCode(), true, m_dataSizeCompleted);
}

// Takes one database off a request and tells the requester when none is left; a null source just
// checks for that. If one of two databases ends incomplete, the other's complete end still gives
// the requester false.
void CMediaDatabaseManager::ForwardEnd(Request& request, ISDKMediaDatabase* source, int kind, bool completed)
{
    if (source)
        request.pending.erase(source);
    request.completed = request.completed && completed;
    if (!request.pending.empty() || !request.requester)
        return;
    ISDKSearchSessionCallback* requester = request.requester;
    const bool all = request.completed;
    // Cleared before the callback, so a search that the requester queues from inside it is not
    // overwritten. A late end finds no requester and goes no further.
    request.requester = nullptr;
    request.completed = true;
    if (IsLiveSearchCallback(requester))
        requester->OnSearchFinished(this, kind, all);
}

void CMediaDatabaseManager::OnSearchFinished(ISDKMediaDatabase* source, int kind, bool completed)
{
    switch (kind) {
    case kKindTimeline:
        ForwardEnd(m_timeline, source, kind, completed);
        break;
    case kKindEvent:
    case kKindTrackWithRecording:
        ForwardEnd(m_event, source, kind, completed);
        break;
    case kKindText:
        ForwardEnd(m_text, source, kind, completed);
        break;
    // A database whose results already completed it is no longer in the map, so its end that
    // follows changes nothing and the requester is not told twice.
    case kKindDataSize:
        // The last member's end ends the request: no merged result, only the end. The end is
        // complete only when every member's part was.
        if (m_dataSizePending.erase(source)) {
            m_dataSizeCompleted = m_dataSizeCompleted && completed;
            if (m_dataSizePending.empty() && m_dataSizeRequester)
                EndDataSize(0, false, m_dataSizeCompleted);
        }
        break;
    // Ends of other kinds are not passed on to a requester.
    default:
        break;
    }
}

void CMediaDatabaseManager::StartAuthentication(DATE first, DATE last, ULONG)
{
    m_authStatus = kAuthOk;
    m_authPending.clear();
    m_authProgress.clear();
    // Asks the current members that can check; the others do not count toward progress or the
    // outcome.
    for (const auto& [db, group] : AllMembers())
        if (db->CanAuthenticate()) {
            m_authPending[db] = group;
            m_authProgress[db] = 0;
        }
    if (m_authPending.empty()) {
        // No member can check: say so instead of leaving the requester waiting.
        EndAuthentication(kAuthNotSupported);
        return;
    }
    // A copy, because a database may report from inside StartAuthentication, and
    // OnAuthenticationProgress then erases from m_authPending while this loop is running.
    const auto pending = m_authPending;
    for (const auto& [db, group] : pending) {
        ULONG mask = 0;
        // Databases of family kind 3 get a bit for each camera, the others 0. Cameras 1 and 5 give
        // 2 + 32 = 34; numbers wrap at 32, so camera 33 uses the same bit as camera 1.
        if (db->GetFamilyKind() == 3)
            for (const CameraId& camera : group)
                mask |= 1u << (camera.GetPhysicalCameraNumber() % 32);
        db->StartAuthentication(first, last, mask);
    }
}

void CMediaDatabaseManager::EndAuthentication(int status)
{
    m_authStatus = status;
    ForEachDatabaseObserver([&](ISDKMediaDatabaseEvents* o) { o->OnAuthenticationProgress(this, 100, status); });
}

void CMediaDatabaseManager::CancelAuthentication()
{
    const auto pending = m_authPending;
    // Emptied before the databases are cancelled, so a report arriving during cancellation finds
    // nothing to erase and cannot trigger the final status.
    m_authPending.clear();
    for (const auto& [db, group] : pending)
        db->CancelAuthentication();
}

void CMediaDatabaseManager::OnAuthenticationProgress(::ISDKMediaDatabase* database, int percent, int status)
{
    // The report names its source through the base interface, while the maps are keyed by this
    // namespace's interface, hence the search for the matching member.
    ISDKMediaDatabase* member = nullptr;
    for (ISDKMediaDatabase* db : GetMemberDatabases())
        if (static_cast<::ISDKMediaDatabase*>(db) == database)
            member = db;
    if (member && m_authProgress.count(member))
        m_authProgress[member] = percent;
    int average = 0;
    // Each share is divided before it is added and loses its fraction: three members at 100 add up
    // to 99. The closing 100 comes from EndAuthentication.
    for (const auto& [db, p] : m_authProgress)
        average += p / static_cast<int>(m_authProgress.size());
    // Observers get the status gathered before this report; what this member brings is merged
    // below and reaches them with a later report or the end.
    const int stored = m_authStatus;
    ForEachDatabaseObserver([&](ISDKMediaDatabaseEvents* o) { o->OnAuthenticationProgress(this, average, stored); });
    if (percent >= 100 || status != 0) {
        // One member's failure is the whole check's failure.
        m_authStatus = Worse(m_authStatus, status);
        // A member leaves the pending map at 100 percent or at a nonzero status. Erasing succeeds
        // once per member, so a repeated final report does not end the check again.
        if (member && m_authPending.erase(member) && m_authPending.empty())
            EndAuthentication(m_authStatus);
    }
}

bool CMediaDatabaseManager::Delete(DATE first, DATE last, const CameraList& cameras, std::vector<QString>& failed)
{
    return ForEachGroup(cameras,
                        [&](ISDKMediaDatabase* db, const CameraList& g) { return db->Delete(first, last, g, failed); });
}

bool CMediaDatabaseManager::Protect(DATE first, DATE last, const CameraList& cameras)
{
    return ForEachGroup(cameras,
                        [&](ISDKMediaDatabase* db, const CameraList& g) { return db->Protect(first, last, g); });
}

bool CMediaDatabaseManager::Unprotect(DATE first, DATE last, const CameraList& cameras)
{
    return ForEachGroup(cameras,
                        [&](ISDKMediaDatabase* db, const CameraList& g) { return db->Unprotect(first, last, g); });
}

bool CMediaDatabaseManager::Restrict(DATE first, DATE last, const CameraList& cameras)
{
    return ForEachGroup(cameras,
                        [&](ISDKMediaDatabase* db, const CameraList& g) { return db->Restrict(first, last, g); });
}

bool CMediaDatabaseManager::Unrestrict(DATE first, DATE last, const CameraList& cameras)
{
    return ForEachGroup(cameras,
                        [&](ISDKMediaDatabase* db, const CameraList& g) { return db->Unrestrict(first, last, g); });
}

bool CMediaDatabaseManager::RestrictAndProtect(DATE first, DATE last, const CameraList& cameras)
{
    return ForEachGroup(
        cameras, [&](ISDKMediaDatabase* db, const CameraList& g) { return db->RestrictAndProtect(first, last, g); });
}

bool CMediaDatabaseManager::UnrestrictAndUnprotect(DATE first, DATE last, const CameraList& cameras)
{
    return ForEachGroup(cameras, [&](ISDKMediaDatabase* db, const CameraList& g) {
        return db->UnrestrictAndUnprotect(first, last, g);
    });
}

// With any set, one member answering true is enough; without it, one answering false settles the
// matter. Members answering true and false thus give true in the first case and false in the
// second. Without members the answer is false either way.
bool CMediaDatabaseManager::Combine(bool (ISDKMediaDatabase::*query)(), bool any)
{
    const std::vector<ISDKMediaDatabase*> members = GetMemberDatabases();
    if (members.empty())
        return false;
    for (ISDKMediaDatabase* db : members)
        if ((db->*query)() == any)
            return any;
    return !any;
}

bool CMediaDatabaseManager::GetFamilyFlag1()
{
    return Combine(&ISDKMediaDatabase::GetFamilyFlag1, true);
}
bool CMediaDatabaseManager::GetFamilyFlag2()
{
    return Combine(&ISDKMediaDatabase::GetFamilyFlag2, true);
}
// Like the capabilities below, this needs the agreement of each member database, while for the two
// family flags above one is enough.
bool CMediaDatabaseManager::CanProtect()
{
    return Combine(&ISDKMediaDatabase::CanProtect, false);
}
bool CMediaDatabaseManager::CanUnprotect()
{
    return Combine(&ISDKMediaDatabase::CanUnprotect, false);
}
bool CMediaDatabaseManager::CanAuthenticate()
{
    return Combine(&ISDKMediaDatabase::CanAuthenticate, false);
}
bool CMediaDatabaseManager::CanErase()
{
    return Combine(&ISDKMediaDatabase::CanErase, false);
}
bool CMediaDatabaseManager::CanRemoteDelete()
{
    return Combine(&ISDKMediaDatabase::CanRemoteDelete, false);
}
bool CMediaDatabaseManager::CanSearchDataSize()
{
    // Stricter than QueueDataSizeSearch, which leaves out the members that cannot answer and still
    // asks the rest.
    return Combine(&ISDKMediaDatabase::CanSearchDataSize, false);
}
bool CMediaDatabaseManager::CanRestrict()
{
    return Combine(&ISDKMediaDatabase::CanRestrict, false);
}
bool CMediaDatabaseManager::CanUnrestrict()
{
    return Combine(&ISDKMediaDatabase::CanUnrestrict, false);
}

void CMediaDatabaseManager::OnMediaFileClosed(const QString& path)
{
    std::lock_guard lock(m_lock);
    // Removes the entries outright instead of clearing their database. If the file is still on a
    // tile, the next RebuildMembership sees a difference and enters it again.
    std::erase_if(m_members, [&](const Entry& e) { return e.camera.DeviceText() == path; });
}

void CMediaDatabaseManager::OnDeviceConnectionChanged(IMediaDbDevice* device)
{
    if (!device)
        return;
    // A camera belongs to the device if it names the device's path itself, or if the device it
    // names has this one as its parent. The second case covers devices reached through another;
    // just one level is followed.
    const auto belongs = [&](const CameraId& camera) {
        if (camera.DeviceText() == device->GetPath())
            return true;
        IMediaDbDirectory* directory = GetDirectory();
        IMediaDbDevice* model = directory ? directory->FindDevice(camera.DeviceText()) : nullptr;
        if (!model || model->GetParentPath().isEmpty())
            return false;
        // Views of one device are made afresh for each report: the path names the device.
        const IMediaDbDevice* parent = directory->FindConnectedDevice(model->GetParentPath());
        return parent == device || (parent && parent->GetPath() == device->GetPath());
    };
    // In state 7 the members keep their databases and just the recorded ranges are asked for
    // again, provided a member belongs to the device. Any other state takes the databases away
    // below.
    if (device->GetConnectionState() == 7) {
        const std::vector<Entry> members = Members();
        if (std::any_of(members.begin(), members.end(), [&](const Entry& e) { return belongs(e.camera); }))
            QueueRecordedRangeSearch();
        return;
    }
    ISDKMediaDatabase* gone = device->GetMediaDatabase();
    // The affected cameras are gathered without the lock, because the test calls the directory,
    // and their entries are cleared under it afterwards.
    std::vector<CameraId> lost;
    for (const Entry& e : Members())
        if (e.database && (belongs(e.camera) || e.database == gone))
            lost.push_back(e.camera);
    {
        std::lock_guard lock(m_lock);
        for (Entry& e : m_members)
            if (std::find(lost.begin(), lost.end(), e.camera) != lost.end())
                e.database = nullptr;
    }
    // With the same cameras on view this returns early, and the cleared entries stay without a
    // database until ResolveMissing finds one.
    RebuildMembership();
}

void CMediaDatabaseManager::OnDeviceConnectionChanged(ISDKDeviceProxy* device)
{
    if (!device)
        return;
    // Exists just for this call; the other overload compares devices by path as well as by
    // pointer, so a fresh view each time does no harm.
    CConnectedDeviceView view(*device);
    OnDeviceConnectionChanged(&view);
}

} // namespace mediadb
