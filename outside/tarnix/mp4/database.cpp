#include "mp4/database.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <set>

#include "core/ownerthread.h"
#include "core/ticks.h"
#include "core/time64.h"
#include "mp4/module.h"
#include "mp4/replay.h"
#include "platform/base/bstr.h"
#include "platform/com/activation.h"
#include "platform/com/comobject.h"
#include "platform/com/connpoint.h"
#include "platform/com/dispatch.h"
#include "platform/com/ptr.h"
#include "platform/thread/thread.h"
#include "tarnix/classes.h"
#include "tarnix/playback.h"
#include "tarnix/results.h"
#include "tarnix/search.h"
#include "tarnix/time64.h"

namespace TNX::Mp4 {
namespace {

using Core::DateFromTicks;
using Core::NewTime64;

// ---- Track ----------------------------------------------------------------------------------

class CTrack : public CComObjectRootEx<CComMultiThreadModel>, public Counted, public vt::DispatchImpl<CTrack, ITrack> {
public:
    using ComInterfaces = vt::InterfaceMap<ITrack, vt::Via<IDispatch, ITrack>>;
    static const vt::DispatchTable<CTrack> kDispatchTable;

    void Init(std::shared_ptr<const File> file, const Track& track)
    {
        m_file = std::move(file);
        m_track = &track;
    }
    HRESULT get_TrackID(LONG* p) override { return p ? (*p = m_track->id, S_OK) : E_INVALIDARG; }
    HRESULT get_MediaType(LONG index, MediaTypeEnum* p) override
    {
        if (!p)
            return E_INVALIDARG;
        std::vector<MediaTypeEnum> media{mteVideo};
        if (m_track->audio.stream >= 0)
            media.push_back(mteAudio);
        if (index < 0 || static_cast<std::size_t>(index) >= media.size())
            return E_INVALIDARG;
        *p = media[static_cast<std::size_t>(index)];
        return S_OK;
    }
    HRESULT get_Name(BSTR* p) override { return p ? (*p = vt::ToBstr(m_track->name), S_OK) : E_INVALIDARG; }
    HRESULT GetMediaSession(IPlaybackController* controller, IMediaSession** pp) override
    {
        return CreateMediaSession(m_file, m_track->id, controller, pp);
    }
    HRESULT get_SourceURL(BSTR* p) override
    {
        return p ? (*p = vt::ToBstr(m_file->Path() + QStringLiteral("?track=%1").arg(m_track->id)), S_OK)
                 : E_INVALIDARG;
    }
    HRESULT get_SourceID(LONG* p) override { return p ? (*p = m_track->id, S_OK) : E_INVALIDARG; }
    HRESULT get_StartTime(ITime64** pp) override
    {
        return pp ? NewTime64(DateFromTicks(m_track->video.start), pp) : E_INVALIDARG;
    }
    HRESULT get_EndTime(ITime64** pp) override
    {
        return pp ? NewTime64(DateFromTicks(m_track->video.end + m_track->video.frame), pp) : E_INVALIDARG;
    }

private:
    std::shared_ptr<const File> m_file;
    const Track* m_track = nullptr;
};

using T = ITrack;
const vt::DispMember<CTrack> kTrackMembers[] = {
    {T::Dispid::TrackID, u"TrackID", DISPATCH_PROPERTYGET, vt::DispFn<&T::get_TrackID>},
    {T::Dispid::Name, u"Name", DISPATCH_PROPERTYGET, vt::DispFn<&T::get_Name>},
    {T::Dispid::GetMediaSession, u"GetMediaSession", DISPATCH_METHOD, vt::DispFn<&T::GetMediaSession>},
    {T::Dispid::SourceURL, u"SourceURL", DISPATCH_PROPERTYGET, vt::DispFn<&T::get_SourceURL>},
    {T::Dispid::SourceID, u"SourceID", DISPATCH_PROPERTYGET, vt::DispFn<&T::get_SourceID>},
    {T::Dispid::StartTime, u"StartTime", DISPATCH_PROPERTYGET, vt::DispFn<&T::get_StartTime>},
    {T::Dispid::EndTime, u"EndTime", DISPATCH_PROPERTYGET, vt::DispFn<&T::get_EndTime>},
};
const vt::DispatchTable<CTrack> CTrack::kDispatchTable{kTrackMembers, {}, u"Yra.Hesk.Track"};

// ---- Search session -------------------------------------------------------------------------

// Track and timeline searches. The file's index is in memory, so a search is computed at once;
// its results are posted to the owner thread and fired there after Start has returned.
class CSearchSession : public CComObjectRootEx<CComMultiThreadModel>,
                       public Counted,
                       public vt::DispatchImpl<CSearchSession, ISearchSession>,
                       public vt::ConnectionPointContainerImpl {
public:
    using ComInterfaces =
        vt::InterfaceMap<ISearchSession, vt::Via<IDispatch, ISearchSession>, IConnectionPointContainer>;
    static const vt::DispatchTable<CSearchSession> kDispatchTable;

    CSearchSession() : m_events(static_cast<ISearchSession*>(this), vt::uuidof<_ISearchSessionEvents>())
    {
        AddConnectionPoint(m_events);
    }
    void FinalRelease() { m_events.UnadviseAll(); }

    HRESULT Init(std::shared_ptr<const File> file, SearchTypeEnum type)
    {
        EnsureOwnerThread();
        m_owner = GetCurrentThreadId();
        m_file = std::move(file);
        m_type = type;
        HRESULT hr = NewTime64(-36522.0, &m_start.p);
        if (SUCCEEDED(hr))
            hr = NewTime64(73051.0, &m_end.p);
        return hr;
    }

    HRESULT get_Type(LONG* p) override { return p ? (*p = m_type, S_OK) : E_INVALIDARG; }
    HRESULT put_StringFilter(BSTR) override { return S_FALSE; }
    HRESULT get_StringFilter(BSTR*) override { return S_FALSE; }
    HRESULT put_TimelineGranularity(LONG seconds) override
    {
        if (!IsTimeline())
            return S_FALSE;
        if (seconds < 1)
            return E_INVALIDARG;
        m_granularity = seconds;
        return S_OK;
    }
    HRESULT get_TimelineGranularity(LONG* p) override
    {
        if (!IsTimeline())
            return S_FALSE;
        return p ? (*p = m_granularity, S_OK) : E_INVALIDARG;
    }
    HRESULT put_StartTimeFilter(ITime64* t) override { return Keep(m_start, t); }
    HRESULT get_StartTimeFilter(ITime64** pp) override { return Give(m_start, pp); }
    HRESULT put_EndTimeFilter(ITime64* t) override { return Keep(m_end, t); }
    HRESULT get_EndTimeFilter(ITime64** pp) override { return Give(m_end, pp); }
    HRESULT AddEventFilter(LONG eventType) override
    {
        if (!IsTimeline())
            return S_FALSE;
        // An .mp4 records video only: that is the one kind of row it can fill.
        if (eventType != eteVideoRecorded)
            return E_NOTIMPL;
        ObjectLock lock(this);
        m_eventFilter.insert(eventType);
        return S_OK;
    }
    HRESULT AddIdentifierFilter(LONG trackId) override
    {
        ObjectLock lock(this);
        m_ids.insert(trackId);
        return S_OK;
    }
    HRESULT put_FirstAndLastOnly(VARIANT_BOOL) override { return S_FALSE; }
    HRESULT get_FirstAndLastOnly(VARIANT_BOOL*) override { return S_FALSE; }
    HRESULT ClearEventFilter() override
    {
        ObjectLock lock(this);
        m_eventFilter.clear();
        return S_OK;
    }
    HRESULT ClearIdentifierFilter() override
    {
        ObjectLock lock(this);
        m_ids.clear();
        return S_OK;
    }
    HRESULT Start(LONG) override
    {
        if (m_running.exchange(true))
            return E_FAIL;
        m_complete = false;
        CComPtr<ISearchSession> self(static_cast<ISearchSession*>(this));
        const bool posted = PostToOwnerThread(m_owner, [self] { static_cast<CSearchSession*>(self.p)->Run(); });
        if (!posted)
            m_running = false;
        return posted ? S_OK : E_FAIL;
    }
    HRESULT Stop() override
    {
        m_stopped = true;
        return S_OK;
    }
    HRESULT get_IsComplete(VARIANT_BOOL* p) override
    {
        return p ? (*p = m_complete ? VARIANT_TRUE : VARIANT_FALSE, S_OK) : E_INVALIDARG;
    }
    HRESULT put_VcaConfigDataFilter(IVcaConfigData*) override { return CO_E_NOT_SUPPORTED; }
    HRESULT get_VcaConfigDataFilter(IVcaConfigData**) override { return CO_E_NOT_SUPPORTED; }

private:
    bool IsTimeline() const { return m_type == steTimeline || m_type == steContinuousTimeline; }
    HRESULT Keep(CComPtr<ITime64>& slot, ITime64* t)
    {
        if (!t)
            return E_INVALIDARG;
        ObjectLock lock(this);
        slot = t;
        return S_OK;
    }
    HRESULT Give(CComPtr<ITime64>& slot, ITime64** pp)
    {
        if (!pp)
            return E_INVALIDARG;
        ObjectLock lock(this);
        *pp = slot;
        if (*pp)
            (*pp)->AddRef();
        return S_OK;
    }
    bool Wanted(int id)
    {
        ObjectLock lock(this);
        return m_ids.empty() || m_ids.count(id) > 0;
    }
    IDispatch* Self() { return static_cast<IDispatch*>(static_cast<ISearchSession*>(this)); }

    void Run()
    {
        DATE from = 0, to = 0;
        m_start->get_UTC(&from);
        m_end->get_UTC(&to);
        if (!m_stopped && IsTimeline())
            RunTimeline(from, to);
        else if (!m_stopped)
            RunTracks(from, to);
        m_complete = !m_stopped;
        m_running = false;
        vt::FireDispatchEvent(m_events, _ISearchSessionEvents::Dispid::Progress,
                              {CComVariant(LONG{100}), CComVariant(Self())});
    }

    void RunTracks(DATE from, DATE to)
    {
        for (const Track& t : m_file->Tracks()) {
            if (m_stopped)
                return;
            if (!Wanted(t.id))
                continue;
            // Only tracks recorded in the span.
            if (DateFromTicks(t.video.end) < from || DateFromTicks(t.video.start) > to)
                continue;
            CComObject<CTrack>* track = nullptr;
            if (FAILED(CComObject<CTrack>::CreateInstance(&track)))
                continue;
            CComPtr<ITrack> keep(static_cast<ITrack*>(track));
            track->Init(m_file, t);
            vt::FireDispatchEvent(m_events, _ISearchSessionEvents::Dispid::TrackAvailable,
                                  {CComVariant(static_cast<LONG>(m_type)), CComVariant(static_cast<IDispatch*>(keep.p)),
                                   CComVariant(Self())});
        }
    }

    void RunTimeline(DATE from, DATE to)
    {
        if (!(to > from))
            return;
        const double columns = std::ceil((to - from) * 86400.0 / m_granularity);
        if (columns < 1 || columns > 4'000'000)
            return;
        std::vector<const Track*> rows;
        for (const Track& t : m_file->Tracks())
            if (Wanted(t.id))
                rows.push_back(&t);
        CComPtr<ITimeline> timeline;
        if (FAILED(CoCreateInstance(CLSID_Timeline, nullptr, CLSCTX_ALL, vt::uuidof<ITimeline>(),
                                    reinterpret_cast<void**>(&timeline.p))) ||
            !timeline)
            return;
        CComPtr<ITimelineFill> fill;
        if (FAILED(timeline->QueryInterface(&fill)))
            return;
        fill->SetSearchType(m_type);
        fill->SetGranularity(m_granularity);
        fill->SetRowCount(static_cast<LONG>(rows.size()));
        fill->SetColCount(static_cast<LONG>(columns));
        fill->SetStartTime(m_start);
        fill->SetEndTime(m_end);
        for (std::size_t r = 0; r < rows.size(); ++r) {
            CComPtr<ITimelineRowInfoFill> row;
            if (SUCCEEDED(CoCreateInstance(CLSID_TimelineRowInfo, nullptr, CLSCTX_ALL,
                                           vt::uuidof<ITimelineRowInfoFill>(), reinterpret_cast<void**>(&row.p))) &&
                row) {
                row->SetTrackID(rows[r]->id);
                row->SetEventType(eteVideoRecorded);
                fill->SetRowInfo(static_cast<LONG>(r + 1), row);
            }
            // A cell is set when any of its span was recorded: the file records without gaps.
            const double first = (DateFromTicks(rows[r]->video.start) - from) * 86400.0 / m_granularity;
            const double last =
                (DateFromTicks(rows[r]->video.end + rows[r]->video.frame) - from) * 86400.0 / m_granularity;
            // (DATE arithmetic is off by far less than a microsecond; a second's cell is not.)
            const LONG c0 = static_cast<LONG>(std::max(0.0, std::floor(first + 1e-6)));
            const LONG c1 = static_cast<LONG>(std::min(columns, std::ceil(last - 1e-6)));
            for (LONG c = c0; c < c1; ++c)
                fill->SetCell(static_cast<LONG>(r + 1), c + 1, 1);
        }
        vt::FireDispatchEvent(m_events, _ISearchSessionEvents::Dispid::TimelineAvailable,
                              {CComVariant(static_cast<LONG>(m_type)), CComVariant(static_cast<IDispatch*>(timeline.p)),
                               CComVariant(Self())});
    }

    vt::ConnectionPoint<IDispatch> m_events;
    std::shared_ptr<const File> m_file;
    SearchTypeEnum m_type = steTrack;
    DWORD m_owner = 0;
    CComPtr<ITime64> m_start, m_end;
    LONG m_granularity = 60;
    std::set<LONG> m_ids;
    std::set<LONG> m_eventFilter;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_complete{false};
};

using Q = ISearchSession;
const vt::DispMember<CSearchSession> kSearchMembers[] = {
    {Q::Dispid::Type, u"Type", DISPATCH_PROPERTYGET, vt::DispFn<&Q::get_Type>},
    {Q::Dispid::TimelineGranularity, u"TimelineGranularity", DISPATCH_PROPERTYPUT,
     vt::DispFn<&Q::put_TimelineGranularity>},
    {Q::Dispid::StartTimeFilter, u"StartTimeFilter", DISPATCH_PROPERTYPUTREF, vt::DispFn<&Q::put_StartTimeFilter>},
    {Q::Dispid::EndTimeFilter, u"EndTimeFilter", DISPATCH_PROPERTYPUTREF, vt::DispFn<&Q::put_EndTimeFilter>},
    {Q::Dispid::AddIdentifierFilter, u"AddIdentifierFilter", DISPATCH_METHOD, vt::DispFn<&Q::AddIdentifierFilter>},
    {Q::Dispid::Start, u"Start", DISPATCH_METHOD, vt::DispFn<&Q::Start>},
    {Q::Dispid::Stop, u"Stop", DISPATCH_METHOD, vt::DispFn<&Q::Stop>},
    {Q::Dispid::IsComplete, u"IsComplete", DISPATCH_PROPERTYGET, vt::DispFn<&Q::get_IsComplete>},
};
const vt::DispatchTable<CSearchSession> CSearchSession::kDispatchTable{kSearchMembers, {}, u"Yra.Hesk.SearchSession"};

// ---- Media database -------------------------------------------------------------------------

class CMediaDatabase : public CComObjectRootEx<CComMultiThreadModel>,
                       public Counted,
                       public vt::DispatchImpl<CMediaDatabase, IMediaDatabase> {
public:
    using ComInterfaces = vt::InterfaceMap<IMediaDatabase, vt::Via<IDispatch, IMediaDatabase>>;
    static const vt::DispatchTable<CMediaDatabase> kDispatchTable;

    std::shared_ptr<const File> m_file;

    HRESULT CreateSearchSession(SearchTypeEnum type, ISearchSession** pp) override
    {
        if (!pp)
            return E_INVALIDARG;
        *pp = nullptr;
        switch (type) {
        case steTimeline:
        case steContinuousTimeline:
        case steTrack:
        case steTrackWithRecording:
            break;
        default:
            return E_NOTIMPL;
        }
        CComObject<CSearchSession>* s = nullptr;
        HRESULT hr = CComObject<CSearchSession>::CreateInstance(&s);
        if (FAILED(hr))
            return hr;
        CComPtr<ISearchSession> keep(static_cast<ISearchSession*>(s));
        hr = s->Init(m_file, type);
        if (FAILED(hr))
            return hr;
        *pp = keep.Detach();
        return S_OK;
    }
    HRESULT GetMediaSession(LONG trackId, IPlaybackController* controller, IMediaSession** pp) override
    {
        if (!pp)
            return E_INVALIDARG;
        *pp = nullptr;
        if (!controller)
            return E_UNEXPECTED;
        return CreateMediaSession(m_file, trackId, controller, pp);
    }
    HRESULT EraseTrack(LONG, ITime64*, ITime64*, LONG, LONG*) override { return E_UNEXPECTED; }
    HRESULT ProtectTrack(LONG, ITime64*, ITime64*, LONG, LONG*) override { return E_UNEXPECTED; }
    HRESULT UnprotectTrack(LONG, ITime64*, ITime64*, LONG, LONG*) override { return E_UNEXPECTED; }
    HRESULT get_Capabilities(LONG* p) override { return p ? (*p = 0, S_OK) : E_INVALIDARG; }
    // An .mp4 carries no digests to check.
    HRESULT PerformAuthentication(ITime64*, ITime64*, LONG*) override { return hrAuthenticationNotSupported; }
    HRESULT CancelOperation(LONG) override { return S_OK; }
};

using M = IMediaDatabase;
const vt::DispMember<CMediaDatabase> kDatabaseMembers[] = {
    {M::Dispid::GetMediaSession, u"GetMediaSession", DISPATCH_METHOD, vt::DispFn<&M::GetMediaSession>},
    {M::Dispid::Capabilities, u"Capabilities", DISPATCH_PROPERTYGET, vt::DispFn<&M::get_Capabilities>},
};
const vt::DispatchTable<CMediaDatabase> CMediaDatabase::kDispatchTable{kDatabaseMembers, {}, u"Yra.Hesk.MediaDatabase"};

} // namespace

HRESULT CreateMediaDatabase(std::shared_ptr<const File> file, IMediaDatabase** pp)
{
    if (!pp)
        return E_POINTER;
    *pp = nullptr;
    CComObject<CMediaDatabase>* db = nullptr;
    HRESULT hr = CComObject<CMediaDatabase>::CreateInstance(&db);
    if (FAILED(hr))
        return hr;
    db->m_file = std::move(file);
    return db->QueryInterface(pp);
}

} // namespace TNX::Mp4
