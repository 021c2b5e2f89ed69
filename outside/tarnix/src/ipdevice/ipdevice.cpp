/*
 * Connects to a recorder over RTSP, asks it once for its recorded tracks, and serves these to COM
 * callers through a media database, track searches and playback sessions. Connect reduces the URL
 * to a device address, fills a Recorder with the track list and hands it to the database; tracks,
 * searches and sessions share that one object by shared_ptr, so it can outlive the proxy's own
 * hold on it. Later searches and lookups read the stored list and do not ask the recorder again. A
 * lost replay travels the other way: Recorder::ReportLost calls the handler the proxy set, which
 * changes the state and posts the event to the thread that connected.
 */
#include "ipdevice/ipdevice.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <set>

#include "core/ownerthread.h"
#include "core/ticks.h"
#include "core/time64.h"
#include "ipdevice/recordeddatabase.h"
#include "ipdevice/recordedproxy.h"
#include "platform/base/bstr.h"
#include "platform/com/activation.h"
#include "platform/com/comobject.h"
#include "platform/com/connpoint.h"
#include "platform/com/dispatch.h"
#include "platform/com/ptr.h"
#include "platform/thread/thread.h"
#include "tarnix/classes.h"
#include "tarnix/device.h"
#include "tarnix/getinterface.h"
#include "tarnix/io.h"
#include "tarnix/mediadb.h"
#include "tarnix/plugin.h"
#include "tarnix/results.h"
#include "tarnix/search.h"
#include "vorppmedia/searchsession.h"

namespace TNX::Kelta {

void Recorder::ReportLost()
{
    // Under the lock: a proxy that clears its handler waits for a report in progress.
    std::lock_guard lock(m_lock);
    // The handler runs with m_lock held and the mutex is not recursive, so it must not call back
    // into ReportLost or SetLostHandler of the same recorder.
    if (m_lost)
        m_lost();
}

// Null clears the handler. Once this returns, no report is still running in the previous handler
// and none can enter it, which is what lets the handler capture a plain pointer to its owner.
void Recorder::SetLostHandler(std::function<void()> handler)
{
    std::lock_guard lock(m_lock);
    m_lost = std::move(handler);
}

QString TrackURL(const Recorder& recorder, const RecordedTrack& track)
{
    return recorder.shownAddress + QStringLiteral("/%1").arg(track.id);
}

QString DeviceAddressOf(const QString& url)
{
    QString text = url.trimmed();
    if (const qsizetype ipw = text.indexOf(QStringLiteral(":ipw=")); ipw >= 0)
        text.truncate(ipw);
    // Refuses the whole text rather than cleaning it: after the trim, a blank or control character
    // left inside means this is no usable address. Characters above 0x7F pass.
    for (const QChar c : text)
        if (c.unicode() <= 0x20 || c.unicode() == 0x7F)
            return {};
    // From here on the text is only checked; what is returned is the trimmed and cut text itself,
    // with its scheme, user information and path as given.
    QString rest = text;
    if (rest.startsWith(QStringLiteral("rtsp://"), Qt::CaseInsensitive))
        rest = rest.mid(7);
    else if (rest.contains(QStringLiteral("://")))
        return {}; // another scheme
    QString authority = rest.left(rest.indexOf(u'/') >= 0 ? rest.indexOf(u'/') : rest.size());
    // The fragment may follow the host directly, without a path: "cam#start=5" has the authority
    // "cam".
    authority = authority.left(authority.indexOf(u'#') >= 0 ? authority.indexOf(u'#') : authority.size());
    // The last '@' ends the user information, so a password may contain one: "u:p@q@cam:554" gives
    // the host part "cam:554". A text without '@' gives index -1 and so is taken whole.
    const QString host = authority.mid(authority.lastIndexOf(u'@') + 1);
    if (host.isEmpty() || host.startsWith(u':'))
        return {};
    return text;
}

namespace {

using Core::DateFromTicks;
using Core::NewTime64;

DATE DateOfSeconds(std::uint32_t seconds)
{
    // A DATE counts days, so 129600 seconds come out as 1.5 days after the base. The division is
    // done in double and keeps the part of a day.
    return Core::kDate2000 + seconds / 86400.0;
}

// Reports of one track's range search.
class RangeWait final : public vorpplus::media::SearchSessionCallback {
public:
    void onTrackReceived(const vorpplus::media::TrackRecord& record) override
    {
        // Nobody is woken here: a record alone does not end the wait, only the end of the search
        // does. If several records come, the last one stands.
        std::lock_guard lock(m_lock);
        m_record = record;
        m_found = true;
    }
    void onProgress(int percent, std::uint32_t) override
    {
        // Only 100 percent marks the end of the search; lower values carry nothing the waiter
        // needs.
        if (percent != 100)
            return;
        std::lock_guard lock(m_lock);
        m_ended = true;
        m_changed.notify_all();
    }
    // The track's range when the search ended in time with it.
    bool Wait(std::chrono::steady_clock::time_point deadline, vorpplus::media::TrackRecord* out)
    {
        std::unique_lock lock(m_lock);
        // The predicate covers both a search that ended before the wait began and a spurious
        // wake-up. On a timeout m_ended stays false, and so does the result, though *out is still
        // written.
        m_changed.wait_until(lock, deadline, [&] { return m_ended; });
        *out = m_record;
        return m_ended && m_found;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    vorpplus::media::TrackRecord m_record;
    bool m_found = false, m_ended = false;
};

} // namespace

// Stops at the first identifier without an answer, so identifiers 1, 2 and 4 give only 1 and 2.
// Tracks found before the time ran out are still returned; an empty result means that not even
// track 1 answered.
std::vector<RecordedTrack> FindTracks(const QString& address, int timeoutMs)
{
    constexpr ULONG kMostTracks = 64;
    // One deadline for all the tracks together, not one for each. A timeout of zero or less
    // becomes 1 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 1));
    const QByteArray utf8 = address.toUtf8();
    std::vector<RecordedTrack> out;
    for (ULONG id = 1; id <= kMostTracks && std::chrono::steady_clock::now() < deadline; ++id) {
        // Declared outside the session's block, so that the callback object outlives the session
        // registered with it, also when start fails and the loop is left early.
        RangeWait wait;
        vorpplus::media::TrackRecord record;
        bool found;
        {
            vorpplus::media::SearchSession session(utf8.constData(), 2, 0);
            session.registerCallback(&wait);
            session.addIdentifierFilter(id);
            if (!session.start(1, false))
                break;
            found = wait.Wait(deadline, &record);
            session.stop();
            // Taken back before the session ends, as wait is a local of this pass and the next
            // identifier gets a new one.
            session.registerCallback(nullptr);
        }
        if (!found)
            break;
        // The end starts out equal to the start and is replaced only by a usable end time: an end
        // before the start is ignored like an open one, so end >= start holds for each track.
        RecordedTrack track{id, DateOfSeconds(record.startTime), DateOfSeconds(record.startTime)};
        // An open-ended recording is known up to its start only.
        if (record.endTime != 0xFFFFFFFF && record.endTime >= record.startTime)
            track.end = DateOfSeconds(record.endTime);
        out.push_back(track);
    }
    return out;
}

namespace {

// ---- Track ----------------------------------------------------------------------------------

class CTrack : public RecordedTrackObject<CTrack> {
public:
    static const vt::DispatchTable<CTrack> kDispatchTable;

    // Keeps a share of the recorder and a copy of the track, so the object goes on working after
    // the proxy has disconnected.
    void Init(std::shared_ptr<Recorder> recorder, const RecordedTrack& track)
    {
        m_recorder = std::move(recorder);
        m_track = track;
    }
    LONG Id() const { return static_cast<LONG>(m_track.id); }
    DATE Start() const { return m_track.start; }
    DATE End() const { return m_track.end; }

    HRESULT get_MediaType(LONG index, MediaTypeEnum* p) override
    {
        if (!p)
            return E_INVALIDARG;
        // A track has one medium, the video at index 0; any other index is refused, which tells a
        // caller counting upwards where to stop.
        if (index != 0)
            return E_INVALIDARG;
        *p = mteVideo;
        return S_OK;
    }
    HRESULT get_Name(BSTR* p) override
    {
        return p ? (*p = vt::ToBstr(QStringLiteral("Track %1").arg(m_track.id)), S_OK) : E_INVALIDARG;
    }
    HRESULT GetMediaSession(IPlaybackController* controller, IMediaSession** pp) override
    {
        return CreateRecordedSession(m_recorder, m_track, controller, pp);
    }
    HRESULT get_SourceURL(BSTR* p) override
    {
        return p ? (*p = vt::ToBstr(TrackURL(*m_recorder, m_track)), S_OK) : E_INVALIDARG;
    }

private:
    std::shared_ptr<Recorder> m_recorder;
    RecordedTrack m_track;
};

const vt::DispatchTable<CTrack> CTrack::kDispatchTable{{kTrackMembers, kPlainTrackMembers}, {}, u"Yra.Kelta.Track"};

// ---- Track search ---------------------------------------------------------------------------

// The tracks found at connection, filtered by identifier and time; reported on the thread that
// made the session after Start returned.
class CTrackSearch : public RecordedSearchSession<CTrackSearch> {
public:
    static const vt::DispatchTable<CTrackSearch> kDispatchTable;

    HRESULT Init(std::shared_ptr<Recorder> recorder, SearchTypeEnum type)
    {
        Begin(type);
        m_recorder = std::move(recorder);
        return S_OK;
    }
    // A stopped search runs again.
    void Starting() { m_stopped = false; }

    // A stop is noticed between two tracks, so a report under way is completed first. Finish is
    // called after a stop as well as after the last track.
    void Run()
    {
        for (const RecordedTrack& t : m_recorder->tracks) {
            if (m_stopped)
                break;
            if (Wanted(t))
                Report<CTrack>(m_recorder, t);
        }
        Finish();
    }

private:
    // The track is wanted and was recorded inside the time filters.
    bool Wanted(const RecordedTrack& t)
    {
        // Held for the filter check only; it is released on return, so Report runs without it.
        ObjectLock lock(this);
        DATE from = 0, to = 0;
        // A track is dropped only when it lies wholly outside the filters. With a track from 10.0
        // to 12.0, a lower bound of 11.0 keeps it and one of 12.5 drops it; touching a bound
        // counts as inside. A missing filter, or one whose time cannot be read, sets no bound.
        if ((m_from && SUCCEEDED(m_from->get_UTC(&from)) && t.end < from) ||
            (m_to && SUCCEEDED(m_to->get_UTC(&to)) && t.start > to))
            return false;
        return Listed(static_cast<LONG>(t.id));
    }

    std::shared_ptr<Recorder> m_recorder;
};

const vt::DispatchTable<CTrackSearch> CTrackSearch::kDispatchTable{
    {kSearchMembers, kTrackSearchMembers}, {}, u"Yra.Kelta.SearchSession"};

// ---- Media database -------------------------------------------------------------------------

class CRecorderDatabase : public RecordedMediaDatabase<CRecorderDatabase, CTrackSearch, std::shared_ptr<Recorder>> {
public:
    static const vt::DispatchTable<CRecorderDatabase> kDispatchTable;

    // A recorder reached by RTSP tells its tracks' ranges and nothing else.
    static bool Searches(SearchTypeEnum type) { return type == steTrack || type == steTrackWithRecording; }
    // Looks the identifier up in the list found at connection; one that is not there gives
    // E_INVALIDARG without asking the recorder.
    HRESULT Session(LONG trackId, IPlaybackController* controller, IMediaSession** pp)
    {
        for (const RecordedTrack& t : m_source->tracks)
            if (static_cast<LONG>(t.id) == trackId)
                return CreateRecordedSession(m_source, t, controller, pp);
        return E_INVALIDARG;
    }
    HRESULT EraseTrack(LONG, ITime64*, ITime64*, LONG, LONG*) override { return E_NOTIMPL; }
    HRESULT ProtectTrack(LONG, ITime64*, ITime64*, LONG, LONG*) override { return E_NOTIMPL; }
    HRESULT UnprotectTrack(LONG, ITime64*, ITime64*, LONG, LONG*) override { return E_NOTIMPL; }
};

const vt::DispatchTable<CRecorderDatabase> CRecorderDatabase::kDispatchTable{
    kDatabaseMembers, {}, u"Yra.Kelta.MediaDatabase"};

// ---- Device proxy ---------------------------------------------------------------------------

class CRecorderInfo : public vt::DispatchImpl<CRecorderInfo, IDeviceInfo>,
                      public CComObjectRootEx<CComMultiThreadModel> {
public:
    using ComInterfaces = vt::InterfaceMap<IDeviceInfo, vt::Via<IDispatch, IDeviceInfo>>;
    static const vt::DispatchTable<CRecorderInfo> kDispatchTable;
    QString m_url;

    HRESULT get_Name(BSTR* p) override { return Text(m_url, p); }
    HRESULT get_IPAddress(BSTR* p) override { return Text({}, p); }
    HRESULT get_MacAddress(BSTR* p) override { return Text({}, p); }
    HRESULT get_URL(BSTR* p) override { return Text(m_url, p); }
    HRESULT get_ProgID(BSTR* p) override { return Text(QString::fromUtf16(PROGID_KeltaDeviceProxy.data()), p); }
    HRESULT get_Type(LONG* p) override { return p ? (*p = 0, S_OK) : E_POINTER; }
    HRESULT get_SubType(LONG* p) override { return p ? (*p = 0, S_OK) : E_POINTER; }
    HRESULT get_Description(BSTR* p) override { return Text(QStringLiteral("RTSP recorder"), p); }
    HRESULT get_Audio(VARIANT_BOOL* p) override { return p ? (*p = VARIANT_FALSE, S_OK) : E_POINTER; }

private:
    // An empty value is given as a null BSTR with S_OK, which COM callers read as an empty string.
    // The IP and MAC address getters answer this way.
    static HRESULT Text(const QString& value, BSTR* p)
    {
        if (!p)
            return E_POINTER;
        *p = value.isEmpty() ? nullptr : vt::ToBstr(value);
        return S_OK;
    }
};

using I = IDeviceInfo;
// Calls by name or dispatch identifier find these three properties; the other getters are there
// for callers of the interface itself.
const vt::DispMember<CRecorderInfo> kInfoMembers[] = {
    {I::Dispid::Name, u"Name", DISPATCH_PROPERTYGET, vt::DispFn<&I::get_Name>},
    {I::Dispid::URL, u"URL", DISPATCH_PROPERTYGET, vt::DispFn<&I::get_URL>},
    {I::Dispid::ProgID, u"ProgID", DISPATCH_PROPERTYGET, vt::DispFn<&I::get_ProgID>},
};
const vt::DispatchTable<CRecorderInfo> CRecorderInfo::kDispatchTable{kInfoMembers, {}, u"Yra.Kelta.DeviceInfo"};

// Without user information: what logs and the device information may show.
QString WithoutUser(const QString& address)
{
    const qsizetype at = address.lastIndexOf(u'@');
    if (at < 0)
        return address;
    const qsizetype scheme = address.indexOf(QStringLiteral("://"));
    const qsizetype from = scheme >= 0 && scheme < at ? scheme + 3 : 0;
    return address.left(from) + address.mid(at + 1);
}

class CRecorderProxy : public RecordedDeviceProxy<CRecorderProxy> {
public:
    static const vt::DispatchTable<CRecorderProxy> kDispatchTable;

    void FinalRelease()
    {
        // The lost handler holds a plain pointer to this object, so it has to be cleared before
        // the members go.
        Forget();
        m_events.UnadviseAll();
    }

    // Blocks the caller while the tracks are asked for. The outcome is given through pResult and
    // the return value only; no state event is fired for it.
    HRESULT Connect(BSTR url, LONG timeout, ConnectResultEnum* pResult, IDeviceProxy** ppProxy) override
    {
        if (!ppProxy)
            return E_POINTER;
        *ppProxy = nullptr;
        // Sets the optional result and passes the return code through; the successful end uses it
        // too.
        auto fail = [&](ConnectResultEnum result, HRESULT hr) {
            if (pResult)
                *pResult = result;
            return hr;
        };
        // A connected proxy must be disconnected first. A lost or terminated one may connect
        // again.
        if (m_state.load() == creInitialized)
            return fail(creConnectionFailure, E_FAIL);
        EnsureOwnerThread();
        // Kept so that a loss noticed on a reading thread can be reported on this one.
        m_owner = GetCurrentThreadId();
        const QString address = DeviceAddressOf(vt::FromBstr(url));
        if (address.isEmpty())
            return fail(creConnectionFailure, E_INVALIDARG);
        auto recorder = std::make_shared<Recorder>();
        recorder->address = address;
        recorder->shownAddress = WithoutUser(address);
        // The list is complete before the recorder is shared with other objects, which is why they
        // read it without a lock. The default limit is 30 seconds.
        recorder->tracks = FindTracks(address, timeout > 0 ? timeout : 30000);
        // The track list is the only answer asked of the recorder, so an empty one counts as a
        // failed connection.
        if (recorder->tracks.empty())
            return fail(creConnectionFailure, E_FAIL);
        CComObject<CRecorderDatabase>* db = nullptr;
        HRESULT hr = CComObject<CRecorderDatabase>::CreateInstance(&db);
        if (FAILED(hr))
            return fail(creConnectionFailure, hr);
        CComPtr<IMediaDatabase> keep(static_cast<IMediaDatabase*>(db));
        db->m_source = recorder;
        // The handler holds no reference: the proxy clears it before it goes.
        recorder->SetLostHandler([this] { Lost(); });
        {
            ObjectLock lock(this);
            m_recorder = recorder;
            m_database = keep;
        }
        // Set once the recorder and database are in place, since Lost acts only in this state.
        m_state.store(creInitialized);
        *ppProxy = static_cast<IDeviceProxy*>(this);
        (*ppProxy)->AddRef();
        return fail(creInitialized, S_OK);
    }

    HRESULT Disconnect() override
    {
        Forget();
        // The exchange lets only the call that changes the state fire the event; a repeated
        // Disconnect succeeds silently.
        if (m_state.exchange(creConnectionTerminated) != creConnectionTerminated)
            FireState(creConnectionTerminated);
        return S_OK;
    }
    HRESULT get_Info(IDeviceInfo** pp) override
    {
        if (!pp)
            return E_POINTER;
        *pp = nullptr;
        CComObject<CRecorderInfo>* info = nullptr;
        HRESULT hr = CComObject<CRecorderInfo>::CreateInstance(&info);
        if (FAILED(hr))
            return hr;
        {
            ObjectLock lock(this);
            // Only the address without user information is shown; without a connection the URL is
            // empty.
            info->m_url = m_recorder ? m_recorder->shownAddress : QString();
        }
        return info->QueryInterface(pp);
    }

private:
    void Forget()
    {
        // Taken out under the object lock but cleared after it is released, because SetLostHandler
        // may wait for a report in progress. Sessions may still hold the recorder; their later
        // reports then go nowhere.
        std::shared_ptr<Recorder> recorder;
        {
            ObjectLock lock(this);
            recorder.swap(m_recorder);
            m_database.Release();
        }
        if (recorder)
            recorder->SetLostHandler(nullptr);
    }
    // A replay of the recorder lost its connection: the device counts as lost until it is
    // connected again. Told on the thread that connected.
    void Lost()
    {
        // Several replays may report the same loss, and a report may come after Disconnect. Only
        // the change from connected to lost passes, so one event is fired for each connection. The
        // recorder and the database are kept.
        ConnectResultEnum expected = creInitialized;
        if (!m_state.compare_exchange_strong(expected, creConnectionLost))
            return;
        CComPtr<IDeviceProxy> self(static_cast<IDeviceProxy*>(this));
        PostToOwnerThread(m_owner, [self] { static_cast<CRecorderProxy*>(self.p)->FireState(creConnectionLost); });
    }
    void FireState(ConnectResultEnum state)
    {
        vt::FireDispatchEvent(m_events, _IDeviceProxyEvents::Dispid::ConnectionStateChanged,
                              {CComVariant(static_cast<IDispatch*>(static_cast<IDeviceProxy*>(this))),
                               CComVariant(static_cast<LONG>(state))});
    }

    // Guarded by the object lock; null until a connection succeeds and again after Forget.
    std::shared_ptr<Recorder> m_recorder;
    DWORD m_owner = 0; // the thread that connected, where the events are fired
};

const vt::DispatchTable<CRecorderProxy> CRecorderProxy::kDispatchTable{kProxyMembers, {}, u"Yra.Kelta.DeviceProxy"};

// Registers the class while static objects are initialised, under its class identifier and under
// its ProgID with and without the version number.
const vt::ClassRegistration g_recorderProxy(CLSID_KeltaDeviceProxy,
                                            [](REFIID riid, void** ppv) {
                                                return vt::CreateComInstance<CRecorderProxy>(nullptr, riid, ppv);
                                            },
                                            {QStringLiteral("Yra.Kelta.DeviceProxy.1"),
                                             QStringLiteral("Yra.Kelta.DeviceProxy")});

} // namespace

} // namespace TNX::Kelta
