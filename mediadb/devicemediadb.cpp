/*
 * Keeps what a recorder's or file's media database holds for each track, and runs searches and
 * retention jobs against it. Searches wait in m_queue and ProcessSearchQueue starts them one at a
 * time in m_running; continuous, VCA configuration and type 9 searches have slots of their own.
 * The database is also the callback of its own track searches: results fill m_tracks and a pending
 * range, which observers hear of once a search completes. Authentication, deletion, protection and
 * restriction yield transaction ids, whose progress events are averaged per operation. Ended queue
 * sessions wait in m_retired until they are no longer busy.
 */
#include "mediadb/devicemediadb.h"

#include <algorithm>

#include <QThread>

#include "common/trace.h"
#include "mediadb/familydb.h"
#include "mediadb/programtexts.h"
#include "mediadb/results.h"
#include "model/device.h"
#include "platform/com/activation.h"
#include "platform/com/comerror.h"
#include "platform/text/format.h"
#include "sdkaccess/mediafilemanager.h"
#include "sdkaccess/systemdevice.h"
#include "tarnix/classes.h"
#include "tarnix/device.h"
#include "tarnix/enums.h"
#include "tarnix/mediadb.h"
#include "tarnix/playback.h"
#include "tarnix/results.h"
#include "tarnix/time64.h"
#include "ui/toolkit/language.h"

namespace mediadb {

namespace {
// Borrowed and possibly null: the code here checks it at each use and then treats every device as
// not found.
IMediaDbDirectory* g_directory = nullptr;

// The pause between the two calls RetainPair makes for one track.
constexpr int kCombinedPauseMs = 64;

// A DATE counts days, so half a second is about 0.0000058. Times that went through floating-point
// conversion are compared this way rather than for equality.
bool Near(DATE a, DATE b)
{
    return std::abs(a - b) < kHalfSecond;
}

// Wraps a time in the SDK's own time object. The result is null when the object cannot be created,
// so callers test it before passing it on.
CComPtr<TNX::ITime64> MakeTime(LPCWSTR place, DATE value)
{
    CComPtr<TNX::ITime64> time;
    CoCreateInstance(TNX::CLSID_Time64, nullptr, CLSCTX_ALL, vt::uuidof<TNX::ITime64>(),
                     reinterpret_cast<void**>(&time.p));
    if (!time) {
        TraceHResult(place, E_POINTER);
        return {};
    }
    if (FAILED(time->put_UTC(value)))
        TraceHResult(place, E_FAIL);
    return time;
}
} // namespace

// A model device as a database's owner, where the directory knows no device of its path.
class CModelDeviceOwner final : public IMediaDbDevice {
public:
    // The device is held by reference and must outlive this view. m_record stays null for a device
    // that is not a CSystemDevice; the answers that need it then fall back to false or an empty
    // text.
    explicit CModelDeviceOwner(IDevice& device) : m_device(device), m_record(dynamic_cast<CSystemDevice*>(&device)) {}
    const QString& GetPath() const override { return m_device.GetPath(); }
    QString GetAddress() const override { return m_device.GetAddressRecord().m_strAuthority; }
    int GetType() const override { return m_device.GetTypeCode(); }
    bool IsLegacyFirmware() const override { return m_record && m_record->IsLegacyFirmware(); }
    int GetVideoInputKind(int camera) const override { return m_device.GetInputType(camera); }
    bool IsVideoInputConnected(int camera) const override
    {
        // A camera with no entry counts as not connected. The lookup uses find, so asking about an
        // unknown input adds nothing to the map.
        const auto& connected = m_device.Links().connected;
        const auto it = connected.find(camera);
        return it != connected.end() && it->second;
    }
    QString GetVideoInputName(int camera) const override
    {
        return m_record ? m_record->GetItemName(kKindVideoInput, camera) : QString();
    }
    int GetVideoInputCount() const override { return m_device.GetItemCount(kKindVideoInput); }
    bool IsTavikA() const override { return devicefamily::IsTavikA(m_device.GetTypeCode()); }
    int GetConnectionState() const override { return -2; }
    ISDKMediaDatabase* GetMediaDatabase() const override { return nullptr; }
    QString GetParentPath() const override
    {
        return m_record && m_record->GetParent() ? m_record->GetParent()->GetPath() : QString();
    }

private:
    IDevice& m_device;
    const CSystemDevice* m_record;
};

void SetDirectory(IMediaDbDirectory* directory)
{
    g_directory = directory;
}

IMediaDbDirectory* GetDirectory()
{
    return g_directory;
}

// Throws _com_error when the proxy refuses its database. A null proxy is accepted and leaves a
// database object without an SDK database behind it.
CTNXDeviceMediaDB::CTNXDeviceMediaDB(IMediaDbDevice* owner, TNX::IDeviceProxy* proxy, int familyKind)
    : m_sink(this, vt::uuidof<TNX::_IMediaDatabaseEvents>()), m_pIDeviceProxy(proxy), m_owner(owner),
      m_familyKind(familyKind)
{
    OpenDeviceDatabase(proxy);
}

CTNXDeviceMediaDB::CTNXDeviceMediaDB(IDevice* device, TNX::IDeviceProxy* proxy, int familyKind)
    : m_sink(this, vt::uuidof<TNX::_IMediaDatabaseEvents>()), m_pIDeviceProxy(proxy), m_pModelDevice(device),
      m_familyKind(familyKind)
{
    if (device) {
        IMediaDbDirectory* directory = GetDirectory();
        m_owner = directory ? directory->FindDevice(device->GetPath()) : nullptr;
        if (!m_owner) {
            m_ownerView = std::make_unique<CModelDeviceOwner>(*device);
            m_owner = m_ownerView.get();
        }
    }
    OpenDeviceDatabase(proxy);
}

// For a database named by a URL: tracks are identified by their number alone (typeTrack), not by
// device and camera. Unlike OpenDeviceDatabase, a failing get_MediaDatabase does not throw here.
CTNXDeviceMediaDB::CTNXDeviceMediaDB(const QString& url, TNX::IDeviceProxy* proxy, int familyKind)
    : m_sink(this, vt::uuidof<TNX::_IMediaDatabaseEvents>()), m_pIDeviceProxy(proxy), m_url(url),
      m_trackIdentityType(CameraId::typeTrack), m_familyKind(familyKind)
{
    if (proxy)
        VT_SDK_CALL(u"CTNXDeviceMediaDB::CTNXDeviceMediaDB", m_pIDeviceProxy->get_MediaDatabase(&m_pIMediaDatabase.p));
    if (m_pIMediaDatabase)
        BindDatabase();
    // Only the queue timer runs, and it runs even without an SDK database. The search timer is
    // left to the device databases that OpenDeviceDatabase sets up.
    m_queueTimer.Start(kQueueTimerMs, &m_onQueueTimer);
}

// Wraps a database that already exists. No timer is started, so a queued command moves on only
// through calls to ProcessSearchQueue.
CTNXDeviceMediaDB::CTNXDeviceMediaDB(IUnknown* database) : m_sink(this, vt::uuidof<TNX::_IMediaDatabaseEvents>())
{
    if (!database)
        throw _com_error(E_POINTER);
    database->QueryInterface(&m_pIMediaDatabase.p);
    if (m_pIMediaDatabase)
        BindDatabase();
}

void CTNXDeviceMediaDB::OpenDeviceDatabase(TNX::IDeviceProxy* proxy)
{
    if (proxy) {
        const HRESULT hr =
            VT_SDK_CALL(u"CTNXDeviceMediaDB::CTNXDeviceMediaDB", proxy->get_MediaDatabase(&m_pIMediaDatabase.p));
        if (FAILED(hr))
            throw _com_error(hr);
    }
    // The timers start last, once the events are connected and the capabilities are known. Without
    // a database neither of them runs.
    if (m_pIMediaDatabase) {
        BindDatabase();
        m_queueTimer.Start(kQueueTimerMs, &m_onQueueTimer);
        m_searchTimer.Start(kSearchTimerMs, &m_onSearchTimer);
    }
}

// Connects the event sink, then turns the capability bits into flags. With c = 14 (8 + 4 + 2)
// authentication, protecting and unprotecting are possible, but restricting (128) and
// unrestricting (256) are not. c starts at 0, so a call that leaves it untouched gives no
// capability.
void CTNXDeviceMediaDB::BindDatabase()
{
    VT_SDK_CALL(u"CTNXDeviceMediaDB::CTNXDeviceMediaDB", m_sink.Advise(m_pIMediaDatabase));
    LONG c = 0;
    VT_SDK_CALL(u"CTNXDeviceMediaDB::CTNXDeviceMediaDB", m_pIMediaDatabase->get_Capabilities(&c));
    m_canAuthenticate = (c & 8) != 0;
    m_canProtect = (c & 2) != 0;
    m_canRestrict = (c & 128) != 0;
    m_canUnprotect = (c & 4) != 0;
    m_canUnrestrict = (c & 256) != 0;
    // Bit 1 is read differently by family: kind 3 takes it as remote deletion, kinds 5, 6 and 11
    // as erasing. For other kinds, such as the 7 used for files, neither flag is set here.
    if (m_familyKind == 3)
        m_canRemoteDelete = (c & 1) != 0;
    if (m_familyKind == 5 || m_familyKind == 6 || m_familyKind == 11)
        m_canErase = (c & 1) != 0;
    // The restriction interface is optional: E_NOINTERFACE leaves m_restriction null, and
    // CallRetention then answers E_POINTER. Any other failure ends the construction with an
    // exception.
    const HRESULT hr = m_pIMediaDatabase->QueryInterface(&m_restriction.p);
    if (FAILED(hr) && hr != E_NOINTERFACE)
        throw _com_error(hr);
}

// The order matters. Running transactions are cancelled while the SDK database is still there,
// then observers, timers and the event sink are cut off, and only then are the searches cancelled.
// CancelAllSearches can call back into OnSearchFinished of this very object, which by then has no
// observer left to tell.
CTNXDeviceMediaDB::~CTNXDeviceMediaDB()
{
    if (m_pIMediaDatabase) {
        for (const auto& entry : m_transactions) {
            // Not a structured binding: the call's check captures it, which clang refuses.
            const auto id = entry.first;
            // Only a transaction below 100 percent with no error status is still running; the
            // others need no cancelling.
            if (entry.second.progress != 100 && entry.second.status == 0)
                VT_SDK_CALL(u"CTNXDeviceMediaDB::~CTNXDeviceMediaDB", m_pIMediaDatabase->CancelOperation(id));
        }
    }
    m_transactions.clear();
    m_operations.clear();
    // Observers are not told that the database goes away, nor of what its cancelled searches end.
    m_observers.clear();
    m_queueTimer.Stop();
    m_searchTimer.Stop();
    m_sink.Unadvise();
    CancelAllSearches();
    m_running.reset();
    m_retired.clear();
    m_continuous.reset();
    m_vcaConfig.reset();
    m_type9.reset();
}

template <class Call> void CTNXDeviceMediaDB::ForEachObserver(Call&& call)
{
    // An observer may detach itself or another one from its call.
    const std::vector<::ISDKMediaDatabaseEvents*> observers = m_observers;
    // The loop runs over a copy but checks the live list before each call. An observer detached by
    // an earlier one is skipped, and one attached during the round is first called at the next.
    for (::ISDKMediaDatabaseEvents* o : observers)
        if (std::find(m_observers.begin(), m_observers.end(), o) != m_observers.end())
            call(o);
}

namespace {
// Wraps a call so that it reaches only observers that also implement this namespace's wider event
// interface. Observers with just the global one are passed over silently.
template <class Call> auto Extended(Call&& call)
{
    return [call](::ISDKMediaDatabaseEvents* o) {
        if (auto* e = dynamic_cast<ISDKMediaDatabaseEvents*>(o))
            call(e);
    };
}
} // namespace

void CTNXDeviceMediaDB::AttachObserver(::ISDKMediaDatabaseEvents* observer)
{
    // Null and an observer already attached are ignored, so attaching twice still means one call
    // per event and one detach.
    if (observer && std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end())
        m_observers.push_back(observer);
}

void CTNXDeviceMediaDB::DetachObserver(::ISDKMediaDatabaseEvents* observer)
{
    std::erase(m_observers, observer);
}

QString CTNXDeviceMediaDB::GetFileSetName() const
{
    return MediaFileSetName(m_url);
}

// Looks a track up by number alone, across all device keys. If two devices file the same number,
// the first key in the map's order wins.
const CTrackSearchRecord* CTNXDeviceMediaDB::Find(ULONG track) const
{
    for (const auto& [key, records] : m_tracks) {
        const auto it = records.find(track);
        if (it != records.end())
            return &it->second;
    }
    return nullptr;
}

CTrackSearchRecord* CTNXDeviceMediaDB::Find(ULONG track)
{
    // Shares the const search. Removing const is allowed here, because the object itself is not
    // const in this overload.
    return const_cast<CTrackSearchRecord*>(std::as_const(*this).Find(track));
}

// Counts records, not numbers: track 5 filed under two device keys counts twice here but appears
// once in GetTrackNumbers.
int CTNXDeviceMediaDB::GetTrackCount() const
{
    std::size_t n = 0;
    for (const auto& [key, records] : m_tracks)
        n += records.size();
    return static_cast<int>(n);
}

std::vector<int> CTNXDeviceMediaDB::GetTrackNumbers() const
{
    // The set removes numbers that occur under several keys and puts the result in ascending
    // order.
    std::set<ULONG> numbers;
    for (const auto& [key, records] : m_tracks)
        for (const auto& [n, r] : records)
            numbers.insert(n);
    std::vector<int> out;
    for (ULONG n : numbers)
        out.push_back(static_cast<int>(n));
    return out;
}

QString CTNXDeviceMediaDB::GetTrackName(int track) const
{
    const CTrackSearchRecord* r = Find(static_cast<ULONG>(track));
    return r ? r->name : QString();
}

// An unknown track gives 0, the same value as a known track without a recording. Callers that need
// to tell them apart have to look at the track numbers.
double CTNXDeviceMediaDB::GetTrackStart(int track) const
{
    const CTrackSearchRecord* r = Find(static_cast<ULONG>(track));
    return r ? r->first : 0;
}

double CTNXDeviceMediaDB::GetTrackEnd(int track) const
{
    const CTrackSearchRecord* r = Find(static_cast<ULONG>(track));
    return r ? r->last : 0;
}

bool CTNXDeviceMediaDB::IsTrackWithoutRecording(int track) const
{
    const CTrackSearchRecord* r = Find(static_cast<ULONG>(track));
    // Equal ends mean no recording, which covers the 0 and 0 of an empty track. An unknown track
    // also counts as having none.
    return !r || r->first == r->last;
}

// A track lacks a recording only when both its ends are 0. With no tracks at all the answer is
// true, so this does not show that anything was recorded.
bool CTNXDeviceMediaDB::AllTracksHaveRecording() const
{
    for (const auto& [key, records] : m_tracks)
        for (const auto& [n, r] : records)
            if (r.first == 0 && r.last == 0)
                return false;
    return true;
}

bool CTNXDeviceMediaDB::AnyTrackHasRecording()
{
    for (const auto& [key, records] : m_tracks)
        for (const auto& [n, r] : records)
            if (r.first != 0)
                return true;
    return false;
}

// Goes from the strictest match to the loosest: the base URL, then host with port, then the host
// alone. For the authority "recorder:8000" the last step asks for "recorder". Null when the
// directory is missing or none of the three matches.
IMediaDbDevice* CTNXDeviceMediaDB::DeviceOfUrl(const CUri& url) const
{
    IMediaDbDirectory* directory = GetDirectory();
    if (!directory)
        return nullptr;
    if (IMediaDbDevice* d = directory->FindDevice(url.GetBaseUrl()))
        return d;
    if (IMediaDbDevice* d = directory->FindDeviceByAuthority(url.m_strAuthority))
        return d;
    const qsizetype colon = url.m_strAuthority.lastIndexOf(u':');
    return directory->FindDeviceByHost(colon < 0 ? url.m_strAuthority : url.m_strAuthority.left(colon));
}

// Chooses the key under which a track is filed: the database's own URL when there is no owner,
// otherwise the path of the device its source URL leads to. The result is false when the key is
// still empty afterwards.
bool CTNXDeviceMediaDB::ResolveTrackKey(CTrackSearchRecord& record)
{
    if (!m_owner) {
        record.key = m_url;
    } else if (IMediaDbDevice* device = DeviceOfUrl(record.sourceUrl)) {
        record.key = device->GetPath();
        // Only an extra of 0 is replaced by the input kind of the device; a number that came with
        // the search result is kept.
        if (record.extra == 0)
            record.extra = device->GetVideoInputKind(record.camera);
    }
    return !record.key.isEmpty();
}

// Decides whether a track belongs to a camera. Video and source ids must first name a device in
// the directory whose address equals the authority of the track's source URL; then a video id
// compares the camera number, a source id the track number. A track id needs no device.
bool CTNXDeviceMediaDB::MatchesCamera(const CTrackSearchRecord& record, const CameraId& camera) const
{
    switch (camera.GetType()) {
    case CameraId::typeVideo:
    case CameraId::typeSource: {
        IMediaDbDirectory* directory = GetDirectory();
        IMediaDbDevice* device = directory ? directory->FindDevice(camera.DeviceText()) : nullptr;
        if (!device || device->GetAddress() != record.sourceUrl.m_strAuthority)
            return false;
        return camera.GetType() == CameraId::typeVideo ? record.camera == static_cast<int>(camera.GetTrackNumber())
                                                       : record.track == camera.GetTrackNumber();
    }
    case CameraId::typeTrack:
        return record.track == camera.GetTrackNumber();
    default:
        return false;
    }
}

// Translates cameras into track numbers for the searches and retention calls. One camera may give
// several tracks, a track matched twice is entered once, and an empty camera list gives an empty
// set.
TrackSet CTNXDeviceMediaDB::TracksOfCameras(const CameraList& cameras)
{
    TrackSet out;
    for (const CameraId& camera : cameras)
        for (const auto& [key, records] : m_tracks)
            for (const auto& [n, r] : records)
                if (MatchesCamera(r, camera))
                    out.insert(n);
    return out;
}

void CTNXDeviceMediaDB::GetCamerasRecordingRange(const CameraList& cameras, DATE& first, DATE& last)
{
    // No cameras means the whole database: the range last published is given, not the pending one
    // that a search may still be widening.
    if (cameras.empty()) {
        first = m_first;
        last = m_last;
        return;
    }
    first = last = 0;
    const TrackSet tracks = TracksOfCameras(cameras);
    // The start values lie outside real dates, so any recording replaces them. Tracks from 45000.0
    // to 45002.5 and from 45001.0 to 45004.0 give 45000.0 to 45004.0.
    DATE lowest = 1000000.0, highest = 0;
    for (const auto& [key, records] : m_tracks)
        for (const auto& [n, r] : records)
            if (tracks.count(n) && r.first != 0 && r.last != 0 && r.first != r.last) {
                lowest = std::min(lowest, r.first);
                highest = std::max(highest, r.last);
            }
    // A lowest value still at 1000000 or a highest still at 0 means that no track qualified. A
    // span shorter than half a second is treated the same way, and both results stay 0.
    if (Near(highest, lowest) || Near(lowest, 1000000.0) || Near(highest, 0))
        return;
    first = lowest;
    last = highest;
}

// Adds to the set without clearing it, so calls for several cameras can collect in one. Video ids
// are compared with the stored key directly and not through the directory as in MatchesCamera;
// track and source ids compare the number alone.
void CTNXDeviceMediaDB::GetTracksOfCamera(TrackSet& out, const CameraId& camera)
{
    for (const auto& [key, records] : m_tracks)
        for (const auto& [n, r] : records) {
            if (camera.GetType() == CameraId::typeVideo) {
                if (key == camera.DeviceText() && r.camera == static_cast<int>(camera.GetTrackNumber()))
                    out.insert(n);
            } else if (camera.GetType() == CameraId::typeTrack || camera.GetType() == CameraId::typeSource) {
                if (n == camera.GetTrackNumber())
                    out.insert(n);
            }
        }
}

void CTNXDeviceMediaDB::GetAllTracks(TrackSet& out)
{
    for (const auto& [key, records] : m_tracks)
        for (const auto& [n, r] : records)
            out.insert(n);
}

void CTNXDeviceMediaDB::GetTrackCameraId(CameraId& out, ULONG track)
{
    // With track identity the id is built from the URL and the number without a lookup, so a track
    // not filed yet also gets one. Otherwise an unknown track gives a default CameraId.
    if (m_trackIdentityType == CameraId::typeTrack) {
        out = CameraId(m_url, track, CameraId::typeTrack, 0);
        return;
    }
    const CTrackSearchRecord* r = Find(track);
    out = r ? CameraId(r->key, static_cast<ULONG>(r->camera), m_trackIdentityType, 0) : CameraId();
}

int CTNXDeviceMediaDB::GetTrackCameraNumber(ULONG track)
{
    const CTrackSearchRecord* r = Find(track);
    return r ? r->camera : 0;
}

void CTNXDeviceMediaDB::GetTrackLabel(QString& out, ULONG track)
{
    const CTrackSearchRecord* r = Find(track);
    out = r ? r->label : QString();
}

void CTNXDeviceMediaDB::GetTrackName(QString& out, ULONG track)
{
    const CTrackSearchRecord* r = Find(track);
    out = r ? r->name : QString();
}

void CTNXDeviceMediaDB::GetTrackSourceUrl(QString& out, ULONG track)
{
    const CTrackSearchRecord* r = Find(track);
    out = r ? r->sourceUrl.ToString() : QString();
}

int CTNXDeviceMediaDB::GetTrackExtraNumber(ULONG track)
{
    const CTrackSearchRecord* r = Find(track);
    // An unknown track gives 12 and not 0, because 0 in a record means that no number is set yet
    // (see ResolveTrackKey).
    return r ? r->extra : 12;
}

void CTNXDeviceMediaDB::GetTrackDevicePath(QString& out, ULONG track)
{
    out.clear();
    const CTrackSearchRecord* r = Find(track);
    if (!r)
        return;
    // With no URL set, the key already is the device path. With one, the key may be that URL, so
    // the device is looked up through the track's source URL, and the path stays empty if none is
    // found.
    if (m_url.isEmpty()) {
        out = r->key;
    } else if (IMediaDbDevice* device = DeviceOfUrl(r->sourceUrl)) {
        out = device->GetPath();
    }
}

void CTNXDeviceMediaDB::ClearTrackRange(ULONG track)
{
    // The whole number: a backup track (bit 16) is another track than its original.
    if (CTrackSearchRecord* r = Find(track))
        r->first = r->last = 0;
}

void CTNXDeviceMediaDB::SetTrackDatabase(ULONG track, ISDKMediaDatabase* database)
{
    // The old entry goes first because emplace would keep it. ProcessSearchQueue uses this table
    // to send VCA searches for older firmware to a track's own database.
    m_trackDatabases.erase(track);
    m_trackDatabases.emplace(track, database);
}

// Null when there is no SDK database, no matching track, or the SDK call fails. The session is
// handed on just as the SDK gave it, so by COM's rules its reference is the caller's to release.
TNX::IMediaSession* CTNXDeviceMediaDB::GetMediaSession(const CameraId& camera, TNX::IPlaybackController* controller)
{
    if (!m_pIMediaDatabase)
        return nullptr;
    const TrackSet tracks = TracksOfCameras({camera});
    if (tracks.empty())
        return nullptr;
    TNX::IMediaSession* session = nullptr;
    // A video id may match several tracks, and the first one in the set is opened. Other ids name
    // their track themselves.
    if (camera.GetType() == CameraId::typeVideo) {
        if (FAILED(VT_SDK_CALL(
                u"CTNXDeviceMediaDB::GetMediaSession",
                m_pIMediaDatabase->GetMediaSession(static_cast<LONG>(*tracks.begin()), controller, &session))))
            return nullptr;
    } else if (tracks.count(camera.GetTrackNumber())) {
        if (FAILED(VT_SDK_CALL(
                u"CTNXDeviceMediaDB::GetMediaSession",
                m_pIMediaDatabase->GetMediaSession(static_cast<LONG>(camera.GetTrackNumber()), controller, &session))))
            return nullptr;
    }
    return session;
}

// ---- own track searches ----

void CTNXDeviceMediaDB::WidenPending(DATE first, DATE last)
{
    // The range covers every track: the earliest start and the latest end.
    if (first != 0)
        m_pendingFirst = m_pendingFirst == 0 ? first : std::min(m_pendingFirst, first);
    // A 0 means unknown and is skipped. As a start it would otherwise win every comparison and
    // pull the range back to day 0.
    if (last != 0)
        m_pendingLast = m_pendingLast == 0 ? last : std::max(m_pendingLast, last);
}

void CTNXDeviceMediaDB::SetPendingRange(DATE first, DATE last)
{
    m_pendingFirst = first;
    m_pendingLast = last;
}

void CTNXDeviceMediaDB::FileTrack(const CTrackSearchRecord& record)
{
    // Replaces a record already filed under the same key and number, unlike the emplace in
    // OnSearchTrackResultAvailable, which adds only.
    m_tracks[record.key].insert_or_assign(record.track, record);
}

void CTNXDeviceMediaDB::NotifyTrackChanged(ULONG track)
{
    ForEachObserver([&](::ISDKMediaDatabaseEvents* o) { o->OnTrackRangeChanged(this, static_cast<int>(track)); });
}

// Updates a known track or files a new one. Every result with a recording also widens the pending
// range, which stays unpublished until the search finishes.
void CTNXDeviceMediaDB::OnSearchTrackResultAvailable(ISDKSearchResultTrack* result)
{
    CTraceScope scope(u"CTNXDeviceMediaDB::OnSearchTrackResultAvailable");
    const ULONG track = result->GetTrackNumber();
    const bool recorded = result->HasRecording();
    const DATE first = recorded ? result->GetStartTime() : 0;
    const DATE last = recorded ? result->GetEndTime() : 0;
    if (CTrackSearchRecord* r = Find(track)) {
        // A known track keeps its old range when a result brings no recording; ClearTrackRange is
        // the way to empty it.
        if (!recorded)
            return;
        WidenPending(first, last);
        bool changed = false;
        if (r->first != first) {
            r->first = first;
            changed = true;
        }
        if (r->last != last) {
            r->last = last;
            changed = true;
        }
        // Repeated searches mostly find the same times, so observers hear of a track only when one
        // of its ends has moved.
        if (changed)
            ForEachObserver(
                [&](::ISDKMediaDatabaseEvents* o) { o->OnTrackRangeChanged(this, static_cast<int>(track)); });
        return;
    }
    CTrackSearchRecord r;
    r.sourceUrl = result->GetSourceUrl();
    r.camera = MapCameraNumber(result->GetCameraNumber());
    r.track = track;
    r.name = result->GetName();
    r.first = first;
    r.last = last;
    r.extra = result->GetQueryNumber();
    // The key has to be settled before the record is filed, since it selects the map the track
    // goes into.
    ResolveTrackKey(r);
    m_tracks[r.key].emplace(track, r);
    WidenPending(first, last);
    ForEachObserver([&](::ISDKMediaDatabaseEvents* o) { o->OnTrackRangeChanged(this, static_cast<int>(track)); });
}

void CTNXDeviceMediaDB::OnSearchEventResultAvailable(ISDKMediaDatabase*, ISDKSearchResultEvent* result)
{
    // Only events that are recordings count towards the recorded range; others leave it alone.
    if (result->IsRecording())
        WidenPending(result->GetStartTime(), result->GetEndTime());
}

void CTNXDeviceMediaDB::OnSearchFinished(ISDKMediaDatabase*, int kind, bool completed)
{
    // A search that did not run to its end publishes nothing it may have half found; a track
    // search that is over, however it ended, leaves the tracks known (possibly as none).
    if (kind == kKindTrackWithRecording) {
        // Publishing only after a completed search keeps observers from seeing a range that
        // shrinks and grows again while results are coming in.
        if (completed)
            PublishRange();
    } else if (kind == kKindTrack) {
        if (completed)
            PublishRange();
        if (m_trackIdentityType == CameraId::typeVideo)
            LabelTracks();
        const bool before = m_tracksKnown;
        m_tracksKnown = true;
        // Observers are told that the tracks are known once, at the first track search that ends.
        // Later searches announce their changes track by track.
        if (!before)
            ForEachObserver([&](::ISDKMediaDatabaseEvents* o) { o->OnTracksKnown(this); });
    }
}

void CTNXDeviceMediaDB::PublishRange()
{
    // An unchanged range is not announced again, so the repeated searches stay quiet while nothing
    // new is recorded.
    if (m_pendingFirst == m_first && m_pendingLast == m_last)
        return;
    m_first = m_pendingFirst;
    m_last = m_pendingLast;
    // Copies, so that every observer hears the same range even if one of them sets off a new one
    // from its call.
    const DATE first = m_first, last = m_last;
    ForEachObserver(Extended([=, this](ISDKMediaDatabaseEvents* e) { e->OnRecordingRangeChanged(this, first, last); }));
}

void CTNXDeviceMediaDB::LabelTracks()
{
    IMediaDbDirectory* directory = GetDirectory();
    if (!directory)
        return;
    for (auto& [key, records] : m_tracks) {
        IMediaDbDevice* device = directory->FindDevice(key);
        if (!device)
            continue;
        // Numbering starts again for each device, and backup tracks take no number: tracks 1,
        // 65537 and 2, met in that order, are labelled as track 1, backup and track 2.
        int counter = 1;
        for (auto& [n, r] : records) {
            r.label =
                IsBackupTrack(n) ? LoadKivString(IDS_BACKUP) : vt::FormatW(LoadKivString(IDS_TRACK_NUMBER), counter++);
            CameraId camera;
            GetTrackCameraId(camera, n);
            const int input = static_cast<int>(camera.GetPhysicalCameraNumber());
            // The name is rebuilt from the device's input name and the label. An input that is not
            // connected keeps the name the search result gave.
            if (device->IsVideoInputConnected(input))
                r.name = device->GetVideoInputName(input) + QStringLiteral(" - ") + r.label;
        }
    }
}

// ---- the search queue ----

bool CTNXDeviceMediaDB::IsTrackWithRecordingSearchQueued(const TrackSet& tracks)
{
    // Looks at waiting commands only, not at the running one, and the track set has to be exactly
    // the same.
    return std::any_of(m_queue.begin(), m_queue.end(),
                       [&](const auto& c) { return c->m_type == kTypeTrackWithRecording && c->m_tracks == tracks; });
}

void CTNXDeviceMediaDB::Queue(std::unique_ptr<CTNXSearchCommand> command)
{
    ProcessSearchQueue(std::move(command));
}

// The single step of the queue: adds a command if one is given, clears away ended sessions and
// starts the next command when nothing runs. Called with null it just moves the queue on. False
// means that the command taken from the front in this step got no session, which need not be the
// one passed in.
bool CTNXDeviceMediaDB::ProcessSearchQueue(std::unique_ptr<CTNXSearchCommand> command)
{
    // Callbacks called under this lock may queue or cancel again on the same thread, so the lock
    // has to be one that its holder can take again.
    std::lock_guard lock(m_queueLock);
    bool ok = true;
    if (command)
        m_queue.push_back(std::move(command));
    // A stopped session is over even when its requester, gone already, heard no end.
    if (m_running && (m_running->IsSearchComplete() || m_running->IsStopped()))
        m_retired.push_back(std::move(m_running));
    if (!m_running && !m_queue.empty()) {
        std::unique_ptr<CTNXSearchCommand> front = std::move(m_queue.front());
        m_queue.pop_front();
        TNX::IMediaDatabase* db = m_pIMediaDatabase;
        // For older firmware, a VCA search goes to the database registered for its first track,
        // when there is one. The track list is then dropped, and the command's range and callback
        // stay as they were.
        if (front->m_type == kTypeVca && m_owner && m_owner->IsLegacyFirmware() && !m_trackDatabases.empty() &&
            !front->m_tracks.empty()) {
            const auto it = m_trackDatabases.find(*front->m_tracks.begin());
            if (it != m_trackDatabases.end() && it->second) {
                db = it->second->GetSdkMediaDatabase();
                front->m_tracks.clear();
            }
        }
        // Only the database's own range search starts from an empty range. Searches for other
        // requesters must not reset it, as their results go to their own callbacks.
        if (front->m_callback == this && front->m_type == kTypeTrackWithRecording) {
            // The range this search publishes is the one it finds.
            m_pendingFirst = m_pendingLast = 0;
        }
        try {
            // The constructor may throw. m_running then stays empty, the command is used up, and
            // the branch below reports its end; the next step can go on with the following
            // command.
            m_running = std::make_unique<CTNXSearchSession>(this, db, *front);
        } catch (const _com_error&) {
            ok = false;
        }
        if (m_running) {
            m_running->StartSearch();
        } else if (IsLiveSearchCallback(front->m_callback)) {
            // The requester waits for an end: tell it this search never ran.
            if (const std::optional<int> kind = SearchKindOfType(front->m_type))
                front->m_callback->OnSearchFinished(this, *kind, false);
        }
    }
    // These slots are not part of the queue, so their ended sessions are collected here at each
    // step. The continuous search is left out and lives until it is replaced or cancelled.
    if (m_vcaConfig && m_vcaConfig->IsSearchComplete())
        m_retired.push_back(std::move(m_vcaConfig));
    if (m_type9 && m_type9->IsSearchComplete())
        m_retired.push_back(std::move(m_type9));
    // A request made from inside a session's own event lands here while that session is on the
    // stack: it goes at a later step.
    std::erase_if(m_retired, [](const std::unique_ptr<CTNXSearchSession>& s) { return !s->IsBusy(); });
    return ok;
}

void CTNXDeviceMediaDB::QueueEventSearch(ISDKSearchSessionCallback* callback, DATE start, DATE end, LONG spare,
                                         const CameraList& cameras, const EventTypeSet& types, bool interval)
{
    Queue(std::make_unique<CTNXSearchCommand>(kTypeEvent, callback, start, end, spare, TracksOfCameras(cameras), types,
                                              0, interval));
}

void CTNXDeviceMediaDB::QueueTrackSearch(ISDKSearchSessionCallback* callback, DATE start, DATE end)
{
    Queue(
        std::make_unique<CTNXSearchCommand>(kTypeTrack, callback, start, end, 0, TrackSet{}, EventTypeSet{}, 0, false));
}

void CTNXDeviceMediaDB::QueueTrackWithRecordingSearch(ISDKSearchSessionCallback* callback, DATE start, DATE end,
                                                      LONG spare, const CameraList& cameras, const EventTypeSet& types)
{
    Queue(std::make_unique<CTNXSearchCommand>(kTypeTrackWithRecording, callback, start, end, spare,
                                              TracksOfCameras(cameras), types, 0, false));
}

void CTNXDeviceMediaDB::QueueTimelineSearch(ISDKSearchSessionCallback* callback, DATE start, DATE end,
                                            const CameraList& cameras, const EventTypeSet& types, LONG granularity)
{
    Queue(std::make_unique<CTNXSearchCommand>(kTypeTimeline, callback, start, end, 0, TracksOfCameras(cameras), types,
                                              granularity, false));
}

bool CTNXDeviceMediaDB::QueueTextSearch(ISDKSearchSessionCallback* callback, DATE start, DATE end,
                                        const CameraList& cameras, const QString& text, bool caseSensitive)
{
    // Both kinds of text search use one command class, and the type alone carries the case
    // sensitivity. CancelSearches therefore has to match both types for kKindText.
    return ProcessSearchQueue(std::make_unique<CTNXTextSearchCommand>(
        caseSensitive ? kTypeTextCaseSensitive : kTypeText, callback, start, end, TracksOfCameras(cameras), text));
}

bool CTNXDeviceMediaDB::QueueDataSizeSearch(ISDKSearchSessionCallback* callback, DATE start, DATE end,
                                            const CameraList& cameras)
{
    return ProcessSearchQueue(std::make_unique<CTNXSearchCommand>(kTypeDataSize, callback, start, end, 0,
                                                                  TracksOfCameras(cameras), EventTypeSet{}, 0, false));
}

bool CTNXDeviceMediaDB::QueueVcaSearch(ISDKSearchSessionCallback* callback, DATE start, DATE end,
                                       const CameraList& cameras)
{
    return ProcessSearchQueue(std::make_unique<CTNXSearchCommand>(kTypeVca, callback, start, end, 0,
                                                                  TracksOfCameras(cameras), EventTypeSet{}, 0, false));
}

void CTNXDeviceMediaDB::StartContinuousTimelineSearch(ISDKSearchSessionCallback* callback, DATE start, DATE end,
                                                      const CameraList& cameras, const EventTypeSet& types,
                                                      LONG granularity)
{
    const CTNXSearchCommand command(kTypeContinuousTimeline, callback, start, end, 0, TracksOfCameras(cameras), types,
                                    granularity, false);
    if (m_continuous) {
        m_continuous->StopSearch();
        m_continuous.reset();
    }
    m_continuous = std::make_unique<CTNXSearchSession>(this, m_pIMediaDatabase, command);
    m_continuous->StartSearch();
}

// Stops the session but does not delete it, since the call may come from inside that session's own
// event. ProcessSearchQueue frees it once it is no longer busy. The slot is empty afterwards and
// can be filled at once.
void CTNXDeviceMediaDB::RetireSlot(std::unique_ptr<CTNXSearchSession>& slot)
{
    if (!slot)
        return;
    slot->StopSearch();
    m_retired.push_back(std::move(slot));
}

// Builds and starts a session outside the queue, so it runs beside m_running and waits for
// nothing. The constructor's _com_error is passed on to the caller.
std::unique_ptr<CTNXSearchSession> CTNXDeviceMediaDB::StartOwnSlot(const CTNXSearchCommand& command)
{
    auto session = std::make_unique<CTNXSearchSession>(this, m_pIMediaDatabase, command);
    session->StartSearch();
    return session;
}

void CTNXDeviceMediaDB::StartVcaConfigSearch(ISDKSearchSessionCallback* callback, DATE start, DATE end,
                                             const CameraList& cameras)
{
    const TrackSet tracks = TracksOfCameras(cameras);
    // With no tracks there is nothing to ask, and the search counts as completed. The callback
    // hears that before this call returns, so it must be ready before asking.
    if (tracks.empty()) {
        if (callback)
            callback->OnSearchFinished(this, kKindVcaConfig, true);
        return;
    }
    RetireSlot(m_vcaConfig);
    m_vcaConfig = StartOwnSlot(CTNXSearchCommand(kTypeVcaConfig, callback, start, end, 0, tracks, {}, 0, false));
}

void CTNXDeviceMediaDB::StartType9Search(ISDKSearchSessionCallback* callback, DATE start, DATE end,
                                         const CameraList& cameras)
{
    const TrackSet tracks = TracksOfCameras(cameras);
    if (tracks.empty()) {
        if (callback)
            callback->OnSearchFinished(this, kKindVcaConfig, true);
        return;
    }
    RetireSlot(m_type9);
    m_type9 = StartOwnSlot(CTNXSearchCommand(kType9, callback, start, end, 0, tracks, {}, 0, false));
}

// Reports waiting commands as not completed and deletes each one after its report. A given kind is
// used for all of them; without one, each command's type decides, and a type without a kind is
// dropped silently.
void CTNXDeviceMediaDB::NotifyCancelled(std::vector<std::unique_ptr<CTNXSearchCommand>>& commands,
                                        std::optional<int> kind)
{
    for (std::unique_ptr<CTNXSearchCommand>& c : commands) {
        const std::optional<int> reported = kind ? kind : SearchKindOfType(c->m_type);
        // A requester that went away while its command waited is not called.
        if (reported && IsLiveSearchCallback(c->m_callback))
            c->m_callback->OnSearchFinished(this, *reported, false);
        c.reset();
    }
}

void CTNXDeviceMediaDB::CancelAllSearches()
{
    std::lock_guard lock(m_queueLock);
    // The queue is emptied before anyone hears of it: a requester that queues again from its
    // callback lands in the new queue and keeps its command.
    std::vector<std::unique_ptr<CTNXSearchCommand>> cancelled;
    for (auto& c : m_queue)
        cancelled.push_back(std::move(c));
    m_queue.clear();
    NotifyCancelled(cancelled, std::nullopt);
    // The stopped session stays in m_running. The next ProcessSearchQueue sees IsStopped, retires
    // it and only then starts another command.
    if (m_running)
        m_running->StopSearch();
    RetireSlot(m_continuous);
    RetireSlot(m_vcaConfig);
    RetireSlot(m_type9);
}

// Cancels by the kind a requester knows, which may cover several command types. The VCA
// configuration and continuous searches never wait in the queue, so for them the slot is retired
// and the method ends there.
void CTNXDeviceMediaDB::CancelSearches(int kind)
{
    std::lock_guard lock(m_queueLock);
    std::vector<LONG> types;
    switch (kind) {
    case kKindTimeline:
        types = {kTypeTimeline};
        break;
    case kKindEvent:
        types = {kTypeEvent};
        break;
    case kKindTrack:
        types = {kTypeTrack};
        break;
    case kKindDataSize:
        types = {kTypeDataSize};
        break;
    case kKindText:
        types = {kTypeTextCaseSensitive, kTypeText};
        break;
    case kKindVca:
        types = {kTypeVca};
        break;
    case kKindTrackWithRecording:
        types = {kTypeTrackWithRecording};
        break;
    case kKindVcaConfig:
        RetireSlot(m_vcaConfig);
        return;
    // Every kind not named above stops the continuous timeline search. The type 9 slot is not
    // reached from here; CancelAllSearches and a new StartType9Search retire it.
    default:
        RetireSlot(m_continuous);
        return;
    }
    const auto matches = [&](LONG type) { return std::find(types.begin(), types.end(), type) != types.end(); };
    std::vector<std::unique_ptr<CTNXSearchCommand>> cancelled;
    // erase returns the next element, so the iterator moves on by itself only when nothing was
    // removed. The commands are moved out first and reported after the loop, when a callback can
    // change the queue without upsetting the iteration.
    for (auto it = m_queue.begin(); it != m_queue.end();) {
        if (matches((*it)->m_type)) {
            cancelled.push_back(std::move(*it));
            it = m_queue.erase(it);
        } else {
            ++it;
        }
    }
    NotifyCancelled(cancelled, kind);
    if (m_running && matches(m_running->GetSearchType()))
        m_running->StopSearch();
}

void CTNXDeviceMediaDB::QueueDefaultTrackSearch()
{
    // One waiting track search is enough, since it always covers the full range of all recordings.
    // Without an SDK database none is queued.
    if (!m_pIMediaDatabase ||
        std::any_of(m_queue.begin(), m_queue.end(), [](const auto& c) { return c->m_type == kTypeTrack; }))
        return;
    QueueTrackSearch(this, kAllRecordingsStart, kAllRecordingsEnd);
}

void CTNXDeviceMediaDB::QueueRecordedRangeSearch()
{
    if (!m_pIMediaDatabase || IsTrackWithRecordingSearchQueued({}))
        return;
    // A database with track identity that has already found a range is not searched again; its
    // observers get the published range once more instead.
    if (m_trackIdentityType == CameraId::typeTrack && (m_pendingFirst != 0 || m_pendingLast != 0)) {
        const DATE first = m_first, last = m_last;
        ForEachObserver(
            Extended([=, this](ISDKMediaDatabaseEvents* e) { e->OnRecordingRangeChanged(this, first, last); }));
        return;
    }
    QueueTrackWithRecordingSearch(this, kAllRecordingsStart, kAllRecordingsEnd, 0, {}, {});
}

// Asks again for the recorded range of all known tracks and for the tracks themselves, so that new
// recordings and new tracks are noticed.
void CTNXDeviceMediaDB::RunPeriodicSearches()
{
    TrackSet tracks;
    CameraList cameras;
    for (const auto& [key, records] : m_tracks)
        for (const auto& [n, r] : records) {
            tracks.insert(n);
            // Source ids carry the track number, so each track is asked for by itself, even where
            // several tracks belong to one camera.
            const CameraId camera(key, n, CameraId::typeSource, 0);
            if (std::find(cameras.begin(), cameras.end(), camera) == cameras.end())
                cameras.push_back(camera);
        }
    // While the same request still waits, no second one is added. Without this test a slow
    // recorder would let the queue grow with every round.
    if (!IsTrackWithRecordingSearchQueued(tracks))
        QueueTrackWithRecordingSearch(this, kAllRecordingsStart, kAllRecordingsEnd, 0, cameras, {});
    QueueDefaultTrackSearch();
}

// ---- the authenticity check and the retention operations ----

HRESULT CTNXDeviceMediaDB::OnDispatchEvent(DISPID id, const std::vector<CComVariant>& args)
{
    if (id == TNX::_IMediaDatabaseEvents::Dispid::Progress) {
        // The event carries the transaction id, the percentage and the status, in that order.
        OnProgress(DispatchArgLong(args, 0), DispatchArgLong(args, 1), DispatchArgLong(args, 2));
        return S_OK;
    }
    return id == TNX::_IMediaDatabaseEvents::Dispid::Info ? S_OK : DISP_E_MEMBERNOTFOUND;
}

// Files a transaction under its operation with progress and status at 0. The list per operation is
// what OnProgress averages over, so each accepted SDK call has to be entered here.
void CTNXDeviceMediaDB::EnterTransaction(LONG id, int operation, ULONG track)
{
    m_operations[operation].push_back(id);
    m_transactions[id] = Transaction{id, operation, track, 0, 0};
}

void CTNXDeviceMediaDB::StartAuthentication(DATE first, DATE last, ULONG)
{
    CTraceScope scope(u"CTNXDeviceMediaDB::StartAuthentication");
    if (!CanAuthenticate())
        return;
    // The old result is cleared first. m_authRunning stays false until the SDK has given an id, so
    // progress of an earlier check is not taken for this one.
    m_authStatus = kAuthOk;
    m_authRunning = false;
    CComPtr<TNX::ITime64> start =
        MakeTime(u"CTNXDeviceMediaDB::StartAuthentication HRESULT(pStartTime->put_UTC(dtStart))", first);
    CComPtr<TNX::ITime64> end =
        MakeTime(u"CTNXDeviceMediaDB::StartAuthentication HRESULT(pEndTime->put_UTC(dtEnd))", last);
    // Starts as a failure, so a missing database or time object takes the same path as a refused
    // call.
    HRESULT hr = E_POINTER;
    LONG transaction = 0;
    if (m_pIMediaDatabase && start && end)
        hr = VT_SDK_CALL(u"CTNXDeviceMediaDB::StartAuthentication",
                         m_pIMediaDatabase->PerformAuthentication(start, end, &transaction));
    if (FAILED(hr)) {
        // A check that never started is not a passed one.
        m_authStatus = (hr == TNX::hrAuthenticationNotSupported || hr == E_NOTIMPL) ? kAuthNotSupported : kAuthFailed;
        const int status = m_authStatus;
        // Reported as 100 percent with the failure status, so an observer waiting for the check to
        // finish does not wait for good.
        ForEachObserver(
            Extended([=, this](ISDKMediaDatabaseEvents* e) { e->OnAuthenticationProgress(this, 100, status); }));
        return;
    }
    m_authTransaction = transaction;
    m_authRunning = true;
    EnterTransaction(transaction, kOpAuthenticate, 0);
}

// Follows a check that is already under way and whose transaction id the caller holds. No SDK call
// is made; the later progress events are handled as after StartAuthentication.
void CTNXDeviceMediaDB::BeginAuthentication(LONG transaction)
{
    m_authStatus = kAuthOk;
    m_authTransaction = transaction;
    m_authRunning = true;
    EnterTransaction(transaction, kOpAuthenticate, 0);
}

void CTNXDeviceMediaDB::CancelAuthentication()
{
    if (m_pIMediaDatabase && CanAuthenticate())
        CancelOperation(kOpAuthenticate);
}

// Handles one progress event twice over: first for the authenticity check, if the id is its own,
// then for the operation the transaction belongs to. An operation may span many tracks, so
// observers get one average over all its transactions.
void CTNXDeviceMediaDB::OnProgress(LONG transaction, LONG percent, LONG status)
{
    CTraceScope scope(u"CTNXDeviceMediaDB::OnProgress");
    if (m_authRunning && transaction == m_authTransaction) {
        // A failure stays until the next check starts.
        if (m_authStatus == kAuthOk && status != 0)
            m_authStatus = status == TNX::hrAuthenticationNotSupported ? kAuthNotSupported : kAuthFailed;
        if (percent >= 100)
            m_authRunning = false;
        const int authStatus = m_authStatus;
        ForEachObserver(Extended(
            [=, this](ISDKMediaDatabaseEvents* e) { e->OnAuthenticationProgress(this, percent, authStatus); }));
    }
    Transaction& record = m_transactions[transaction];
    if (record.id == 0)
        record.id = transaction;
    record.progress = percent;
    record.status = status;
    const int operation = record.operation;
    std::vector<LONG>& list = m_operations[operation];
    // A transaction that was not entered before is added to the list here, so that it counts in
    // the average.
    if (std::find(list.begin(), list.end(), transaction) == list.end())
        list.push_back(transaction);
    LONG sum = 0;
    int failures = 0;
    for (LONG t : list) {
        const Transaction& r = m_transactions[t];
        // A failed transaction counts as done, or the operation would never reach 100. One at 50,
        // one at 100 and one failed give (50 + 100 + 100) / 3 = 83.
        if (r.status != 0) {
            sum += 100;
            ++failures;
        } else {
            sum += r.progress;
        }
    }
    // The division rounds down: 100 and 99 give 99, so with percentages up to 100 the average
    // reaches 100 only when every transaction is done or has failed.
    const LONG average = list.empty() ? 0 : sum / static_cast<LONG>(list.size());
    ForEachObserver(
        Extended([=, this](ISDKMediaDatabaseEvents* e) { e->OnOperationProgress(this, operation, average); }));
    if (average == 100) {
        // 0 means that all succeeded, 1 that some failed, 2 that all failed. CancelOperation
        // reports 3.
        const int result = failures == 0 ? 0 : (failures == static_cast<int>(list.size()) ? 2 : 1);
        ForEachObserver(
            Extended([=, this](ISDKMediaDatabaseEvents* e) { e->OnOperationFinished(this, operation, result); }));
        // The finished transactions are removed, so that the next operation of this kind starts
        // its average afresh.
        for (LONG t : list)
            m_transactions.erase(t);
        list.clear();
    }
}

// Cancels the transactions still running and forgets the whole operation. Observers hear the end
// with result 3 even when nothing was running.
void CTNXDeviceMediaDB::CancelOperation(int operation)
{
    std::vector<LONG>& list = m_operations[operation];
    for (LONG t : list) {
        const Transaction& r = m_transactions[t];
        if (r.progress != 100 && r.status == 0 && m_pIMediaDatabase)
            VT_SDK_CALL(u"CTNXDeviceMediaDB::CancelOperation", m_pIMediaDatabase->CancelOperation(t));
    }
    // Progress events that still arrive for the cancelled check are then no longer reported as
    // authentication progress.
    if (operation == kOpAuthenticate)
        m_authRunning = false;
    ForEachObserver(Extended([=, this](ISDKMediaDatabaseEvents* e) { e->OnOperationFinished(this, operation, 3); }));
    for (LONG t : list)
        m_transactions.erase(t);
    list.clear();
}

// Maps a call to its SDK method. Restrict and Unrestrict live on the separate restriction
// interface, so they can be missing while the others work. A missing interface gives E_POINTER,
// which Retain counts as a failed track.
HRESULT CTNXDeviceMediaDB::CallRetention(RetentionCall call, ULONG track, TNX::ITime64* start, TNX::ITime64* end,
                                         LONG* id)
{
    const LONG t = static_cast<LONG>(track);
    switch (call) {
    case RetentionCall::Erase:
        return m_pIMediaDatabase ? m_pIMediaDatabase->EraseTrack(t, start, end, 0, id) : E_POINTER;
    case RetentionCall::Protect:
        return m_pIMediaDatabase ? m_pIMediaDatabase->ProtectTrack(t, start, end, 0, id) : E_POINTER;
    case RetentionCall::Unprotect:
        return m_pIMediaDatabase ? m_pIMediaDatabase->UnprotectTrack(t, start, end, 0, id) : E_POINTER;
    case RetentionCall::Restrict:
        return m_restriction ? m_restriction->Restrict(t, start, end, 0, id) : E_POINTER;
    case RetentionCall::Unrestrict:
        return m_restriction ? m_restriction->Unrestrict(t, start, end, 0, id) : E_POINTER;
    }
    return E_UNEXPECTED;
}

// Makes one SDK call per track and files each accepted one as a transaction. A refused track does
// not stop the rest. True means that all calls were accepted, not that the work is done;
// OnProgress reports that later. An empty track set gives false.
bool CTNXDeviceMediaDB::Retain(LPCWSTR place, RetentionCall call, int operation, DATE first, DATE last,
                               const TrackSet& tracks, std::vector<QString>* failed)
{
    CComPtr<TNX::ITime64> start = MakeTime(place, first);
    CComPtr<TNX::ITime64> end = MakeTime(place, last);
    bool result = !tracks.empty() && start && end;
    for (ULONG track : tracks) {
        LONG id = 0;
        // Without both time objects no call is made, and every track fails with E_POINTER.
        const HRESULT hr = start && end ? CallRetention(call, track, start, end, &id) : E_POINTER;
        if (!SdkSucceeded(place, hr)) {
            result = false;
            if (failed)
                failed->push_back(GetTrackName(static_cast<int>(track)));
        } else {
            EnterTransaction(id, operation, track);
        }
    }
    return result;
}

bool CTNXDeviceMediaDB::Delete(DATE first, DATE last, const CameraList& cameras, std::vector<QString>& failed)
{
    const TrackSet tracks = TracksOfCameras(cameras);
    LONG c = 0;
    // Without an SDK database or its erase capability nothing can be erased: every track fails.
    if (!m_pIMediaDatabase || FAILED(m_pIMediaDatabase->get_Capabilities(&c)) || (c & 1) == 0) {
        for (ULONG track : tracks)
            failed.push_back(GetTrackName(static_cast<int>(track)));
        return false;
    }
    return Retain(u"CTNXDeviceMediaDB::Delete", RetentionCall::Erase, kOpDelete, first, last, tracks, &failed);
}

bool CTNXDeviceMediaDB::Protect(DATE first, DATE last, const CameraList& cameras)
{
    return Retain(u"CTNXDeviceMediaDB::Protect", RetentionCall::Protect, kOpProtect, first, last,
                  TracksOfCameras(cameras), nullptr);
}

bool CTNXDeviceMediaDB::Unprotect(DATE first, DATE last, const CameraList& cameras)
{
    return Retain(u"CTNXDeviceMediaDB::Unprotect", RetentionCall::Unprotect, kOpUnprotect, first, last,
                  TracksOfCameras(cameras), nullptr);
}

bool CTNXDeviceMediaDB::Restrict(DATE first, DATE last, const CameraList& cameras)
{
    return Retain(u"CTNXDeviceMediaDB::Restrict", RetentionCall::Restrict, kOpRestrict, first, last,
                  TracksOfCameras(cameras), nullptr);
}

bool CTNXDeviceMediaDB::Unrestrict(DATE first, DATE last, const CameraList& cameras)
{
    return Retain(u"CTNXDeviceMediaDB::Unrestrict", RetentionCall::Unrestrict, kOpUnrestrict, first, last,
                  TracksOfCameras(cameras), nullptr);
}

// Makes two retention calls for each track in turn, with the pause between them. The calling
// thread sleeps through it, so 10 tracks take at least 640 ms.
bool CTNXDeviceMediaDB::RetainPair(LPCWSTR place, RetentionCall firstCall, int firstOp, RetentionCall secondCall,
                                   int secondOp, DATE first, DATE last, const CameraList& cameras)
{
    const TrackSet tracks = TracksOfCameras(cameras);
    bool result = !tracks.empty();
    for (ULONG track : tracks) {
        // Retain stands on the left of the &&, so the call is made even after an earlier one has
        // failed; the other way round, the first failure would skip all later tracks.
        result = Retain(place, firstCall, firstOp, first, last, {track}, nullptr) && result;
        QThread::msleep(kCombinedPauseMs);
        result = Retain(place, secondCall, secondOp, first, last, {track}, nullptr) && result;
    }
    return result;
}

bool CTNXDeviceMediaDB::RestrictAndProtect(DATE first, DATE last, const CameraList& cameras)
{
    // Restricting comes before protecting, and UnrestrictAndUnprotect keeps the same order. Each
    // half is its own operation, so observers hear two separate ends.
    return RetainPair(u"CTNXDeviceMediaDB::RestrictAndProtect", RetentionCall::Restrict, kOpRestrict,
                      RetentionCall::Protect, kOpProtect, first, last, cameras);
}

bool CTNXDeviceMediaDB::UnrestrictAndUnprotect(DATE first, DATE last, const CameraList& cameras)
{
    return RetainPair(u"CTNXDeviceMediaDB::UnrestrictAndUnprotect", RetentionCall::Unrestrict, kOpUnrestrict,
                      RetentionCall::Unprotect, kOpUnprotect, first, last, cameras);
}

IUnknown* CTNXDeviceMediaDB::GetVideoDeviceProxy()
{
    if (!m_pIDeviceProxy)
        return nullptr;
    // The reference is added for the caller, who has to release it. Null when there is no proxy.
    m_pIDeviceProxy.p->AddRef();
    return m_pIDeviceProxy.p;
}

::ISDKMediaDatabase* CreateFileMediaDatabase(const QString& path, TNX::IDeviceProxy* proxy)
{
    // The extension alone decides, in any letter case; other files are opened by
    // CreateHeskFileMediaDatabase.
    if (!path.endsWith(QStringLiteral(".qzt"), Qt::CaseInsensitive))
        return CreateHeskFileMediaDatabase(path, proxy);
    const int family = 7;
    try {
        auto db = std::make_unique<CTNXDeviceMediaDB>(path, proxy, family);
        // Both searches are queued at once, so the tracks and the recorded range get filled
        // without a request from the caller. Range results come after the track search, as the
        // queue keeps its order.
        db->QueueDefaultTrackSearch();
        db->QueueRecordedRangeSearch();
        return db.release();
    } catch (const _com_error& e) {
        TraceHResult(u"CreateFileMediaDatabase", e.Error());
        return nullptr;
    }
}

// Builds a database through the given function and queues its first searches. A function that
// returns null or throws _com_error gives null; otherwise the caller owns the returned object.
ISDKMediaDatabase* MakeQueuedDatabase(LPCWSTR place, const std::function<std::unique_ptr<CTNXDeviceMediaDB>()>& make)
{
    try {
        std::unique_ptr<CTNXDeviceMediaDB> db = make();
        if (!db)
            return nullptr;
        db->QueueDefaultTrackSearch();
        db->QueueRecordedRangeSearch();
        return db.release();
    } catch (const _com_error& e) {
        TraceHResult(place, e.Error());
        return nullptr;
    }
}

} // namespace mediadb
