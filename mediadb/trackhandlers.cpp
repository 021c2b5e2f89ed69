// How the transcoder and recording-server databases make their track records: a transcoder's
// records are filed under each stream's own address and bring the devices behind them into the
// system; a recording server's carry the recording's times and the camera of the same name.
#include <map>

#include "common/trace.h"
#include "mediadb/familydb.h"
#include "mediadb/results.h"
#include "model/device.h"
#include "sdkaccess/systemdevice.h"

using namespace mediadb;

namespace {
Transcoder::IDiscoveryHost* g_discoveryHost = nullptr;

QString ProfileKeyOf(const IDevice& device)
{
    const auto* record = dynamic_cast<const CSystemDevice*>(&device);
    return record ? record->GetProfileKey() : device.GetLegacyKey();
}
} // namespace

// ---- transcoders ----

void Transcoder::SetDiscoveryHost(IDiscoveryHost* host)
{
    g_discoveryHost = host;
}

Transcoder::IDiscoveryHost* Transcoder::GetDiscoveryHost()
{
    return g_discoveryHost;
}

QString Transcoder::HostOf(const CUri& url)
{
    QString host = url.m_strAuthority.section(u'/', 0, 0);
    if (host.startsWith(u'[')) {
        // An IPv6 literal: the port follows the bracket.
        const qsizetype close = host.indexOf(u']');
        host = close > 0 ? host.left(close + 1) : host;
    } else if (const qsizetype colon = host.indexOf(u':'); colon >= 0) {
        host.truncate(colon);
    }
    return host.toLower();
}

bool Transcoder::MayBorrowCredentials(const CUri& trackUrl, const CUri& transcoderUrl)
{
    if (trackUrl.m_strScheme.toLower() == u"quarm")
        return false;
    const QString host = HostOf(trackUrl);
    return !host.isEmpty() && host == HostOf(transcoderUrl);
}

bool Transcoder::CMediaDatabase::ResolveTrackKey(CTrackSearchRecord& record)
{
    record.key = record.sourceUrl.GetBaseUrl();
    return !record.key.isEmpty();
}

void Transcoder::CMediaDatabase::OnSearchFinished(mediadb::ISDKMediaDatabase* source, int kind, bool completed)
{
    IDevice* device = GetModelDevice();
    IDiscoveryHost* host = GetDiscoveryHost();
    // The tracks of a transcoder of another site are not this site's business.
    if (device && host && device->HasSite() && !host->IsCurrentSite(device->GetSite()))
        return;
    if (kind == kKindTrack && device && host)
        DiscoverTrackDevices(*host);
    Hesk::CMediaDatabase::OnSearchFinished(source, kind, completed);
}

void Transcoder::CMediaDatabase::DiscoverTrackDevices(IDiscoveryHost& host)
{
    CTraceScope scope(u"Transcoder::CMediaDatabase::OnSearchFinished");
    IDevice& transcoder = *GetModelDevice();
    const CUri& own = transcoder.GetAddressRecord();
    // The table may change under the calls below (a device that connects at once can search):
    // walk a copy.
    const TrackTable tracks = GetTrackTable();
    for (const auto& [key, records] : tracks) {
        IDevice* added = nullptr;
        bool connect = false;
        std::vector<CTrackSearchRecord> collection;
        for (const auto& [track, record] : records) {
            CUri url = record.sourceUrl;
            const bool quarm = url.m_strScheme.toLower() == u"quarm";
            // The transcoder's credentials go to its own host only; a stream on another host is
            // added without them and not connected, for the user to decide.
            const bool borrow = MayBorrowCredentials(url, own);
            if (!quarm) {
                url.m_strUser = borrow ? own.m_strUser : QString();
                url.m_strPassword = borrow ? own.m_strPassword : QString();
            }
            if (!host.FindDevice(url.GetBaseUrl())) {
                IDevice* made = host.AddChildDevice(url, record.name, &transcoder);
                if (!made)
                    continue;
                if (transcoder.HasSite())
                    host.AddDeviceToSite(transcoder.GetSite(), made);
                made->SetGroupPath(transcoder.GetGroupPath());
                added = made;
                connect = quarm || borrow;
                collection.push_back(record);
            } else if (added) {
                collection.push_back(record);
            }
        }
        if (!added)
            continue;
        host.AdoptDiscoveredDevice(added, collection);
        host.AddDevice(added, connect);
        if (host.GetRetargetFlag())
            host.ReplaceCameraDevice(ProfileKeyOf(*added), added->GetPath());
    }
}

// ---- recording servers ----

void Fenwo::CMediaDatabase::OnSearchTrackResultAvailable(ISDKSearchResultTrack* result)
{
    CTraceScope scope(u"Fenwo::CMediaDatabase::OnSearchTrackResultAvailable");
    const ULONG track = result->GetTrackNumber();
    const DATE start = result->GetStartTime();
    const DATE end = result->GetEndTime();
    if (CTrackSearchRecord* record = FindTrack(track)) {
        const DATE oldFirst = record->first;
        const DATE oldLast = record->last;
        record->first = start;
        record->last = end;
        WidenPending(record->first, record->last);
        if (record->first != oldFirst || record->last != oldLast)
            NotifyTrackChanged(track);
        return;
    }
    const CUri& url = result->GetSourceUrl();
    const QString& name = result->GetName();
    int camera = static_cast<int>(result->GetCameraNumber());
    int extra = static_cast<int>(result->GetQueryNumber());
    QString key;
    IMediaDbDirectory* directory = GetDirectory();
    // The device is registered under the host and port of the track's address.
    if (IMediaDbDevice* device =
            directory ? directory->FindDeviceByAuthority(url.m_strAuthority.section(u'/', 0, 0)) : nullptr) {
        key = device->GetPath();
        if (extra == 0)
            extra = device->GetVideoInputKind(camera);
        for (int i = 1; i <= device->GetVideoInputCount(); ++i)
            if (device->GetVideoInputName(i) == name) {
                camera = i;
                break;
            }
    }
    FileTrack(CTrackSearchRecord(url, camera, track, name, start, end, extra, key, QString()));
    WidenPending(start, end);
    NotifyTrackChanged(track);
}
