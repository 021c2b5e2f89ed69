/*
 * Runs one search on the SDK's media database and relays it to the requester's callback. The
 * constructor turns the command into an SDK session with filters and subscribes the sink before
 * StartSearch can raise events. Those events arrive in OnDispatchEvent, which wraps results and
 * hands them to the callback through Guarded, while progress goes to OnProgress, which also
 * announces the end. A failed start and a stop feed the same OnProgress, so the requester hears
 * these ends in the same form. m_stopped, m_progress and m_callback together decide what may still
 * be delivered.
 */
#include "mediadb/searchsession.h"

#include <QElapsedTimer>

#include "common/trace.h"
#include "mediadb/results.h"
#include "platform/com/activation.h"
#include "platform/com/comerror.h"
#include "sdkaccess/facade.h"
#include "sdkaccess/vcaapi.h"
#include "tarnix/classes.h"
#include "tarnix/mediadb.h"
#include "tarnix/search.h"
#include "tarnix/time64.h"
#include "tarnix/vca.h"

namespace mediadb {

namespace {
constexpr LONG kStartTimeout = 0x7FFFFFFE;

// Counts instead of setting a flag because calls nest: a callback that stops the session from
// inside an SDK event takes the depth from 1 to 2 and back to 1, and IsBusy stays true until the
// event returns. It holds a reference to the session's counter, so the session must outlive the
// scope.
struct BusyScope {
    explicit BusyScope(int& depth) : m_depth(depth) { ++m_depth; }
    ~BusyScope() { --m_depth; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;
    int& m_depth;
};

// Milliseconds since the first call, cut to 32 bits. The value has no meaning by itself; use
// differences between two calls.
quint32 TickCount()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return static_cast<quint32>(clock.elapsed());
}

// Null when the time object cannot be created; the constructor then leaves that time filter unset
// and goes on.
CComPtr<TNX::ITime64> MakeTime(DATE value)
{
    CComPtr<TNX::ITime64> time;
    if (FAILED(VT_SDK_CALL(u"CTNXSearchSession::CTNXSearchSession",
                           CoCreateInstance(TNX::CLSID_Time64, nullptr, CLSCTX_ALL, vt::uuidof<TNX::ITime64>(),
                                            reinterpret_cast<void**>(&time.p)))))
        return {};
    VT_SDK_CALL(u"CTNXSearchSession::CTNXSearchSession", time->put_UTC(value));
    return time;
}
} // namespace

// A null database, or a null session from a successful call, leaves m_pISearchSession empty, which
// StartSearch later reports as a failed start. A refused creation throws. Failures of the filter
// calls below do not end construction.
CTNXSearchSession::CTNXSearchSession(ISDKMediaDatabase* source, TNX::IMediaDatabase* database,
                                     const CTNXSearchCommand& command)
    : m_sink(this, vt::uuidof<TNX::_ISearchSessionEvents>()), m_callback(command.m_callback), m_type(command.m_type),
      m_source(source)
{
    if (!database)
        return;
    const HRESULT hr = VT_SDK_CALL(
        u"CTNXSearchSession::CTNXSearchSession",
        database->CreateSearchSession(static_cast<TNX::SearchTypeEnum>(command.m_type), &m_pISearchSession.p));
    if (FAILED(hr))
        throw _com_error(hr);
    if (!m_pISearchSession)
        return;
    TNX::ISearchSession* s = m_pISearchSession;
    VT_SDK_CALL(u"CTNXSearchSession::CTNXSearchSession", m_sink.Advise(s));
    if (command.m_type != kTypeTrack) {
        VT_SDK_CALL(u"CTNXSearchSession::CTNXSearchSession", s->ClearEventFilter());
        for (LONG type : command.m_eventTypes) {
            // E_NOTIMPL is left out of the result check, so an SDK session without this filter
            // does not report a failure for each event type.
            const HRESULT added = s->AddEventFilter(type);
            if (added != E_NOTIMPL)
                SdkSucceeded(u"CTNXSearchSession::CTNXSearchSession HRESULT(s->AddEventFilter(type))", added);
        }
    }
    VT_SDK_CALL(u"CTNXSearchSession::CTNXSearchSession", s->ClearIdentifierFilter());
    for (ULONG track : command.m_tracks)
        VT_SDK_CALL(u"CTNXSearchSession::CTNXSearchSession", s->AddIdentifierFilter(static_cast<LONG>(track)));
    if (CComPtr<TNX::ITime64> start = MakeTime(command.m_start))
        VT_SDK_CALL(u"CTNXSearchSession::CTNXSearchSession", s->put_StartTimeFilter(start));
    if (CComPtr<TNX::ITime64> end = MakeTime(command.m_end))
        VT_SDK_CALL(u"CTNXSearchSession::CTNXSearchSession", s->put_EndTimeFilter(end));
    switch (command.m_type) {
    case kTypeTimeline:
    case kTypeContinuousTimeline:
        VT_SDK_CALL(u"CTNXSearchSession::CTNXSearchSession",
                    s->put_TimelineGranularity(command.GetGranularityInSeconds()));
        break;
    case kTypeEvent: {
        VT_SDK_CALL(u"CTNXSearchSession::CTNXSearchSession",
                    s->put_FirstAndLastOnly(command.m_interval ? VARIANT_TRUE : VARIANT_FALSE));
        CComPtr<TNX::ISearchSession2> second;
        // Ordering belongs to a newer interface; a session that does not offer it is searched
        // without this setting.
        if (s->QueryInterface(&second.p) == S_OK && second)
            VT_SDK_CALL(u"CTNXSearchSession::CTNXSearchSession", second->put_EventOrdering(TNX::eoeUnordered));
        break;
    }
    case kTypeVca: {
        // The active tile's configuration: the search finds what its rules find.
        CComPtr<IUnknown> data;
        ISDKFacade* facade = GetFacade();
        // Attach takes over the reference that GetVcaConfigData returns. Without a facade, manager
        // or data, or when the data lacks the interface, the filter stays null and is set as null;
        // any other query failure throws.
        if (IVcaManager* vca = facade ? facade->GetVcaManager() : nullptr)
            data.Attach(vca->GetVcaConfigData());
        CComPtr<TNX::IVcaConfigData> filter;
        if (data) {
            const HRESULT queried = data->QueryInterface(&filter.p);
            if (FAILED(queried) && queried != E_NOINTERFACE)
                throw _com_error(queried);
        }
        VT_SDK_CALL(u"CTNXSearchSession::CTNXSearchSession", s->put_VcaConfigDataFilter(filter));
        break;
    }
    case kTypeTextCaseSensitive:
    case kTypeText:
        // The text lives in the derived command, so a plain CTNXSearchCommand carrying a text type
        // gets no string filter.
        if (auto* text = dynamic_cast<const CTNXTextSearchCommand*>(&command)) {
            CComBSTR filter(text->m_csSearchText);
            VT_SDK_CALL(u"CTNXSearchSession::CTNXSearchSession", s->put_StringFilter(filter));
        }
        break;
    default:
        break;
    }
}

// Stopping first lets a live callback still hear the end. After an earlier StopSearch the session
// pointer is already null, so the end is not told again.
CTNXSearchSession::~CTNXSearchSession()
{
    if (m_pISearchSession)
        StopSearch();
    m_sink.Unadvise();
}

void CTNXSearchSession::StartSearch()
{
    const BusyScope busy(m_busy);
    m_startTick = TickCount();
    // Stands for the missing session, so that it takes the same path as a refused start: the
    // callback hears the end before StartSearch returns.
    HRESULT hr = E_POINTER;
    if (m_pISearchSession)
        hr = VT_SDK_CALL(u"CTNXSearchSession::StartSearch", m_pISearchSession->Start(kStartTimeout));
    if (FAILED(hr))
        OnProgress(100, false);
}

// Works once: the first call releases the SDK session, and later calls return at the top. A search
// stopped at 40 percent tells its live callback progress 100 and then, where the type has a
// finish, OnSearchFinished with completed false. One already at 100 tells nothing more.
void CTNXSearchSession::StopSearch()
{
    if (!m_pISearchSession)
        return;
    const BusyScope busy(m_busy);
    // The sink is disconnected before Stop, so the end is told below by this method and not by
    // events that stopping might raise.
    m_sink.Unadvise();
    VT_SDK_CALL(u"CTNXSearchSession::StopSearch", m_pISearchSession->Stop());
    m_pISearchSession.Release();
    // The end a stop reports is never a completed search.
    m_stopped = true;
    if (m_progress < 100 && IsLiveSearchCallback(m_callback))
        OnProgress(100, false);
    // Guarded drops whatever would still be sent after this.
    m_callback = nullptr;
}

double CTNXSearchSession::GetElapsedSeconds() const
{
    // The unsigned difference stays right when the 32-bit tick wraps: from 4294967000 to 1704 it
    // is 2000 ms, giving 2. The division is integral, so 2999 ms also gives 2.
    return static_cast<double>((m_progressTick - m_startTick) / 1000u);
}

// Looks at m_callback anew on each call, because the callback may have stopped the session during
// the previous one. Exceptions end here, so they neither reach the SDK's event call nor keep
// OnProgress from its remaining steps.
template <class Call> void CTNXSearchSession::Guarded(Call&& call)
{
    if (!m_callback)
        return;
    try {
        call(m_callback);
    } catch (...) {
        VT_TRACE(TRACE_INFO, u"CTNXSearchSession", u"Callback window does not exist any more");
    }
}

void CTNXSearchSession::OnProgress(LONG progress, bool completed)
{
    // Stored before the callback runs: IsSearchComplete is already true when 100 is heard, and a
    // StopSearch made from inside that call does not report the end a second time.
    m_progress = progress;
    m_progressTick = TickCount();
    const double elapsed = GetElapsedSeconds();
    Guarded([&](ISDKSearchSessionCallback* c) { c->OnSearchProgress(progress, elapsed); });
    // A continuous timeline search gets progress but no OnSearchFinished, even at 100. A type
    // without a search kind likewise ends with progress alone.
    if (m_type != kTypeContinuousTimeline && progress >= 100) {
        if (const std::optional<int> kind = SearchKindOfType(m_type))
            Guarded([&](ISDKSearchSessionCallback* c) { c->OnSearchFinished(m_source, *kind, completed); });
    }
    VT_TRACE(TRACE_DETAIL, u"CTNXSearchSession::OnProgress", u"type %d elapsed %f", m_type, elapsed);
}

HRESULT CTNXSearchSession::OnDispatchEvent(DISPID id, const std::vector<CComVariant>& args)
{
    using Events = TNX::_ISearchSessionEvents::Dispid;
    const BusyScope busy(m_busy);
    // Progress is handled ahead of the stopped check, and after a stop it counts as not completed.
    // Other events after a stop are swallowed with S_OK.
    if (id == Events::Progress) {
        OnProgress(DispatchArgLong(args, 0), !m_stopped);
        return S_OK;
    }
    if (m_stopped)
        return S_OK;
    const LONG type = DispatchArgLong(args, 0);
    switch (id) {
    case Events::ResultAvailable: {
        CComPtr<TNX::ISearchResult> result = DispatchArgObject<TNX::ISearchResult>(args, 1);
        // The type sent with the event, not the session's m_type, chooses the wrapper: the two
        // text types become text results, everything else that passes this check an event result.
        if (type == kType9 || !result)
            return S_OK;
        if (type == kTypeTextCaseSensitive || type == kTypeText) {
            LONG track = 0;
            VT_SDK_CALL(u"CTNXSearchSession::OnResultAvailable", result->get_TrackID(&track));
            CComPtr<TNX::ITime64> start;
            VT_SDK_CALL(u"CTNXSearchSession::OnResultAvailable", result->get_StartTime(&start.p));
            // The wrappers here and below are locals, destroyed when the callback returns, so a
            // receiver must copy what it wants to keep.
            CTNXSearchResultText text(m_source, static_cast<ULONG>(track), TimeOf(start));
            Guarded([&](ISDKSearchSessionCallback* c) { c->OnSearchTextResultAvailable(m_source, &text); });
        } else {
            CTNXSearchResultEvent event(m_source, result);
            Guarded([&](ISDKSearchSessionCallback* c) { c->OnSearchEventResultAvailable(m_source, &event); });
        }
        return S_OK;
    }
    case Events::TimelineAvailable:
        if (CComPtr<TNX::ITimeline> timeline = DispatchArgObject<TNX::ITimeline>(args, 1)) {
            CTNXSearchResultTimeline result(m_source, timeline);
            Guarded([&](ISDKSearchSessionCallback* c) { c->OnSearchTimelineResultAvailable(m_source, &result); });
        }
        return S_OK;
    case Events::TrackAvailable:
        if (CComPtr<TNX::ITrack> track = DispatchArgObject<TNX::ITrack>(args, 1)) {
            // The flag tells the result whether this session was a track-with-recording search,
            // which the event itself does not say.
            CTNXSearchResultTrack result(track, m_type == kTypeTrackWithRecording);
            Guarded([&](ISDKSearchSessionCallback* c) { c->OnSearchTrackResultAvailable(&result); });
        }
        return S_OK;
    case Events::VcaConfigResultAvailable:
        if (auto sdk = DispatchArgObject<TNX::IVcaConfigSearchResult>(args, 1)) {
            CTNXSearchResultVcaConfig result(sdk);
            Guarded([&](ISDKSearchSessionCallback* c) { c->OnSearchVcaConfigResultAvailable(m_source, &result); });
        }
        return S_OK;
    case Events::DataSizeResultAvailable:
        if (auto sdk = DispatchArgObject<TNX::IDataSizeResult>(args, 1)) {
            CTNXSearchResultDataSize result(sdk);
            Guarded([&](ISDKSearchSessionCallback* c) { c->OnSearchDataSizeResultAvailable(m_source, &result); });
        }
        return S_OK;
    default:
        return DISP_E_MEMBERNOTFOUND;
    }
}

} // namespace mediadb
