/*
 * Builds the track records and recorded range of these recorders from two searches. Track results
 * file records without times; recorded-video events, which the database requests with itself as
 * the callback, then widen them, and the completed end of that search publishes the range. An
 * event can widen a record only once its track is filed, so the track search has to deliver first.
 * The data-size estimate runs in a session of its own beside the queue, so cancelling and
 * destruction end it separately from the base's searches.
 */
#include "mediadb/tavikbdb.h"

#include <algorithm>

#include "common/trace.h"
#include "mediadb/programtexts.h"
#include "mediadb/results.h"
#include "platform/com/comerror.h"
#include "platform/text/format.h"
#include "tarnix/enums.h"
#include "ui/toolkit/language.h"

namespace TavikB {

CMediaDatabase::CMediaDatabase(IDevice* device, TNX::IDeviceProxy* proxy) : CMediaDatabase(device, proxy, kFamilyKind)
{
}

// Lets the derived family pass its own kind while sharing everything else.
CMediaDatabase::CMediaDatabase(IDevice* device, TNX::IDeviceProxy* proxy, int familyKind)
    : CTNXDeviceMediaDB(device, proxy, familyKind)
{
}

CMediaDatabase::~CMediaDatabase()
{
    // The base's destructor cancels its own searches only.
    EndDataSizeSession();
}

// Looks for an event search with the interval flag, since that is the form the range search takes
// here. The track sets must be equal; a queued search over more tracks does not count.
bool CMediaDatabase::IsTrackWithRecordingSearchQueued(const mediadb::TrackSet& tracks)
{
    const auto& queue = GetQueuedCommands();
    return std::any_of(queue.begin(), queue.end(), [&](const auto& c) {
        return c->m_type == mediadb::kTypeEvent && c->m_interval && c->m_tracks == tracks;
    });
}

// The caller's callback, times and cameras are not used. The database passes itself as receiver,
// so the results come back to OnSearchEventResultAvailable and the end to OnSearchFinished below.
void CMediaDatabase::QueueTrackWithRecordingSearch(mediadb::ISDKSearchSessionCallback*, DATE, DATE, LONG,
                                                   const mediadb::CameraList&, const mediadb::EventTypeSet&)
{
    // These recorders find their recordings by the first and last recorded-video event of
    // every track, over all cameras.
    QueueEventSearch(this, mediadb::kAllRecordingsStart, mediadb::kAllRecordingsEnd, 0, {}, {TNX::eteVideoRecorded},
                     true);
}

// Returns false without telling the callback when the estimate is not supported. If the session
// cannot be built, a live callback hears an uncompleted end as well as the caller getting false.
bool CMediaDatabase::QueueDataSizeSearch(mediadb::ISDKSearchSessionCallback* callback, DATE start, DATE end,
                                         const mediadb::CameraList& cameras)
{
    if (!CanSearchDataSize())
        return false;
    // One estimate exists at a time. The old session goes before the new one is built, so a failed
    // construction leaves none behind.
    m_dataSizeSession.reset();
    try {
        m_dataSizeSession = std::make_unique<CDataSizeSearchSession>(this, GetSdkDeviceProxy(),
                                                                     TracksOfCameras(cameras), callback, start, end);
    } catch (const _com_error& e) {
        TraceHResult(u"TavikB::CMediaDatabase::QueueDataSizeSearch", e.Error());
        if (mediadb::IsLiveSearchCallback(callback))
            callback->OnSearchFinished(this, mediadb::kKindDataSize, false);
        return false;
    }
    return m_dataSizeSession->Start();
}

// Does nothing without a session, so cancelling and the destructor can both call it in any order.
void CMediaDatabase::EndDataSizeSession()
{
    if (!m_dataSizeSession)
        return;
    m_dataSizeSession->Stop();
    m_dataSizeSession.reset();
}

void CMediaDatabase::CancelAllSearches()
{
    EndDataSizeSession();
    CTNXDeviceMediaDB::CancelAllSearches();
}

void CMediaDatabase::CancelSearches(int kind)
{
    // The estimate runs beside the queue: cancelling data-size searches ends it too.
    if (kind == mediadb::kKindDataSize)
        EndDataSizeSession();
    CTNXDeviceMediaDB::CancelSearches(kind);
}

void CMediaDatabase::OnSearchTrackResultAvailable(mediadb::ISDKSearchResultTrack* result)
{
    CTraceScope scope(u"TavikB::CMediaDatabase::OnSearchTrackResultAvailable");
    const ULONG track = result->GetTrackNumber();
    // A track already filed keeps its record, and with it the times that events have widened;
    // filing it again would start it from zero.
    if (FindTrack(track))
        return;
    // The mapping is virtual: SDK camera 3 becomes 4 for family B and stays 3 for family C. The
    // track's display name uses this mapped number, not the track number.
    const int camera = MapCameraNumber(result->GetCameraNumber());
    const QString name = vt::FormatW(LoadKivString(IDS_TRACK_NUMBER), camera);
    // The times come from the recorded-video events of the recorded-range search.
    mediadb::CTrackSearchRecord record(result->GetSourceUrl(), camera, track, name, 0, 0, result->GetQueryNumber(),
                                       QString(), QString());
    if (!ResolveTrackKey(record))
        return;
    FileTrack(record);
    WidenPending(record.first, record.last);
    NotifyTrackChanged(track);
}

void CMediaDatabase::OnSearchEventResultAvailable(mediadb::ISDKMediaDatabase* source,
                                                  mediadb::ISDKSearchResultEvent* result)
{
    // Only this database's own events touch its records, and events for a track not yet filed
    // change none.
    if (source == this) {
        if (mediadb::CTrackSearchRecord* record = FindTrack(result->GetTrackNumber())) {
            bool changed = false;
            const DATE start = result->GetStartTime();
            const DATE end = result->GetEndTime();
            // Zero means the time is not known yet. For a new record an event from 10 to 20 sets
            // both ends; a later one from 5 to 12 moves first to 5 and leaves last at 20. An event
            // inside the known span changes nothing and sends no notification.
            if (record->first == 0 || record->first > start) {
                changed = changed || record->first != start;
                record->first = start;
            }
            if (record->last == 0 || record->last < end) {
                changed = changed || record->last != end;
                record->last = end;
            }
            if (changed)
                NotifyTrackChanged(record->track);
        }
    }
    CTNXDeviceMediaDB::OnSearchEventResultAvailable(source, result);
}

void CMediaDatabase::OnSearchFinished(mediadb::ISDKMediaDatabase* source, int kind, bool completed)
{
    switch (kind) {
    case mediadb::kKindEvent:
        // The recorded-range search: published as the base publishes its own range search, when
        // it ran to its end.
        if (completed)
            PublishRange();
        break;
    case mediadb::kKindTrack:
        CTNXDeviceMediaDB::OnSearchFinished(source, kind, completed);
        break;
    default:
        break;
    }
}

} // namespace TavikB

namespace TavikC {

// The kFamilyKind named here is this class's own 11, which hides the base's 2.
CMediaDatabase::CMediaDatabase(IDevice* device, TNX::IDeviceProxy* proxy)
    : TavikB::CMediaDatabase(device, proxy, kFamilyKind)
{
}

} // namespace TavikC

namespace mediadb {

namespace {
// Construction is passed on as a callable, so a _com_error from the database's constructor arises
// while MakeQueuedDatabase runs it, with the factory's name at hand in place.
template <class Database>::ISDKMediaDatabase* Create(LPCWSTR place, IDevice* device, TNX::IDeviceProxy* proxy)
{
    return MakeQueuedDatabase(place, [&] { return std::make_unique<Database>(device, proxy); });
}
} // namespace

::ISDKMediaDatabase* CreateTavikBMediaDatabase(IDevice* device, TNX::IDeviceProxy* proxy)
{
    return Create<TavikB::CMediaDatabase>(u"CreateTavikBMediaDatabase", device, proxy);
}

::ISDKMediaDatabase* CreateTavikCMediaDatabase(IDevice* device, TNX::IDeviceProxy* proxy)
{
    return Create<TavikC::CMediaDatabase>(u"CreateTavikCMediaDatabase", device, proxy);
}

} // namespace mediadb
