#include "quendar/search/eventsearch.h"

#include <algorithm>

#include "quendar/records/timevalues.h"
#include "quendar/runtime/logger.h"
#include "quendar/runtime/time64.h"
#include "quendar/search/searchtools.h"

namespace Quendar {

const EventKind* EventKindOf(LONG type)
{
    for (const EventKind& kind : kEventKinds)
        if (kind.type == type)
            return &kind;
    return nullptr;
}

namespace {
const CSearchSession::Texts kEventTexts{
    "CEventSearchSession::Start",
    "CEventSearchSession::Stop",
    "CEventSearchSession::OnProgress",
    "CEventSearchSession::SearchTimeoutHandler",
    u"Event search progress %d",
    u"Timeout exceeded for EVENT search, stopping search",
    nullptr,
    false,
};
} // namespace

HRESULT CEventSearchSession::Initialize(CMediaFileReaderInternal* wrapper)
{
    return InitializeCommon(wrapper, TNX::steEvent);
}

const CSearchSession::Texts& CEventSearchSession::ClassTexts() const
{
    return kEventTexts;
}

void CEventSearchSession::LogStart(const QString& from, const QString& to, LONG timeoutMs)
{
    Trace(kEventTexts.startPlace, 2, u"Starting EVENT search from %s to %s with timeout of %d ms", from, to, timeoutMs);
}

HRESULT CEventSearchSession::AddEventFilter(LONG eventType)
{
    if (eventType == 2 || eventType == 3 || eventType == 9 || eventType == 10)
        return E_NOTIMPL;
    return KeepEventType(eventType);
}

HRESULT CEventSearchSession::ClearEventFilter()
{
    return ClearEventTypes();
}
HRESULT CEventSearchSession::put_FirstAndLastOnly(VARIANT_BOOL value)
{
    return PutFirstAndLast(value);
}
HRESULT CEventSearchSession::get_FirstAndLastOnly(VARIANT_BOOL* pValue)
{
    return GetFirstAndLast(pValue);
}

std::vector<CEventSearchSession::Entry> CEventSearchSession::MakeEntries()
{
    std::vector<LONG> types = EventFilter();
    if (types.empty())
        for (const EventKind& kind : kEventKinds)
            types.push_back(kind.type);
    std::sort(types.begin(), types.end());
    types.erase(std::unique(types.begin(), types.end()), types.end());
    std::vector<Entry> entries;
    for (const LONG type : types)
        entries.push_back(Entry{type, EventKindOf(type), {}, nullptr, 0, false});
    return entries;
}

HRESULT CEventSearchSession::Open(Entry& entry, ULONG track, std::int64_t time)
{
    CComObject<CSearchResult>* result = nullptr;
    HRESULT hr = CSearchResult::Create(&result);
    if (FAILED(hr))
        return hr;
    CComPtr<TNX::ISearchResult> held(result);
    CComPtr<TNX::ITime64> start, end;
    const DATE at = UnitsToDate(time);
    if (FAILED(hr = DateToTime64(at, &start.p)) || FAILED(hr = DateToTime64(at, &end.p)))
        return hr;
    if (FAILED(hr = result->Fill(static_cast<LONG>(track), entry.type, start, end, QString::fromUtf16(entry.kind->text),
                                 0)))
        return hr;
    entry.open = held;
    entry.result = result;
    entry.firstTime = time;
    entry.lastFound = false;
    return S_OK;
}

void CEventSearchSession::PostOpen(Entry& entry)
{
    // Results found after the stop flag was set are dropped.
    if (entry.open && !StopRequested())
        PostResult(HookMessage::SearchSessionResultAvailable, entry.open.p);
    entry.open.Release();
    entry.result = nullptr;
}

HRESULT CEventSearchSession::Search()
{
    const RefPtr<CMediaFileReaderInternal> wrapper = Wrapper();
    if (!wrapper)
        return E_UNEXPECTED;
    CComPtr<TNX::IMediaFileReader> reader;
    HRESULT hr = wrapper->GetReader(&reader.p);
    if (FAILED(hr))
        return hr;
    std::vector<ULONG> ids;
    if (FAILED(hr = ReadTrackIds(reader, &ids)))
        return hr;
    m_gov = MakeRef<CGovHeader>();
    std::size_t handled = 0;
    for (const ULONG id : ids) {
        if (TrackWanted(IdentifierFilter(), id))
            if (FAILED(hr = SearchTrack(reader, id)))
                return hr;
        ReportTracksDone(++handled, ids.size());
        if (StopRequested())
            break;
    }
    return S_OK;
}

HRESULT CEventSearchSession::SearchTrack(TNX::IMediaFileReader* reader, ULONG track)
{
    // A track whose range cannot be read (one without samples) has nothing in any window; it
    // does not fail the search of the other tracks.
    LONGLONG first = 0, last = 0;
    if (FAILED(reader->GetFirstTime(track, &first)) || FAILED(reader->GetLastTime(track, &last)))
        return S_OK;
    DATE from = 0, to = 0;
    HRESULT hr = ReadFilters(&from, &to);
    if (FAILED(hr))
        return hr;
    from = std::max(from, kDate2000);
    const Window w{track, std::max<std::int64_t>(first, FilterUnits(from)),
                   std::min<std::int64_t>(last, FilterUnits(to))};
    if (w.start > w.end)
        return S_OK;

    GovHeaderMoves moves(reader);
    CComPtr<TNX::IMediaFileSample> sample;
    if (FAILED(hr = SampleAtOrAfter(moves, track, w.start, false, sample)))
        return hr;
    SamplePayload payload;
    if (FAILED(hr = payload.Read(sample)) || FAILED(hr = m_gov->Read(payload.Data(), payload.Size(), nullptr)))
        return hr;
    if (GovSpanEndUnits(*m_gov) < w.start)
        return S_OK;
    std::int64_t t = 0;
    if (FAILED(hr = ReadSampleTime(sample, &t)))
        return hr;

    std::vector<Entry> entries = MakeEntries();
    hr = FirstAndLast() ? WalkFirstAndLast(moves, w, sample, t, entries) : WalkSpans(moves, w, sample, t, entries);
    // After a failure the open results are dropped; otherwise they are delivered in type order.
    for (Entry& entry : entries) {
        if (FAILED(hr))
            entry.open.Release();
        else
            PostOpen(entry);
    }
    return hr;
}

HRESULT CEventSearchSession::WalkSpans(GovHeaderMoves& moves, const Window& w, CComPtr<TNX::IMediaFileSample> sample,
                                       std::int64_t t, std::vector<Entry>& entries)
{
    SamplePayload payload;
    HRESULT hr = S_OK;
    while (w.start <= t && t <= w.end) {
        if (FAILED(hr = payload.Read(sample)) || FAILED(hr = m_gov->Read(payload.Data(), payload.Size(), nullptr)))
            return hr;
        const std::uint32_t flags = m_gov->Flags();
        if (!m_gov->IsTextGov()) {
            for (Entry& entry : entries) {
                if (!entry.kind)
                    continue;
                if (flags & entry.kind->mask) {
                    if (!entry.open) {
                        if (FAILED(hr = Open(entry, w.track, t)))
                            return hr;
                    } else {
                        entry.result->SetEnd(t);
                    }
                } else if (entry.open) {
                    PostOpen(entry);
                }
            }
        }
        CComPtr<TNX::IMediaFileSample> next;
        if (FAILED(moves.Next(w.track, &next.p)) || !next)
            break; // the end of the track ends its walk
        sample = next;
        if (FAILED(hr = ReadSampleTime(sample, &t)))
            return hr;
        if (StopRequested())
            break;
    }
    return S_OK;
}

HRESULT CEventSearchSession::WalkFirstAndLast(GovHeaderMoves& moves, const Window& w,
                                              CComPtr<TNX::IMediaFileSample> sample, std::int64_t t,
                                              std::vector<Entry>& entries)
{
    const auto searched = [&](auto done) {
        return std::all_of(entries.begin(), entries.end(), [&](const Entry& e) { return !e.kind || done(e); });
    };
    SamplePayload payload;
    HRESULT hr = S_OK;
    // Forward from the window's start to the first occurrence of every kind.
    while (w.start <= t && t <= w.end) {
        if (FAILED(hr = payload.Read(sample)) || FAILED(hr = m_gov->Read(payload.Data(), payload.Size(), nullptr)))
            return hr;
        const std::uint32_t flags = m_gov->Flags();
        if (!m_gov->IsTextGov())
            for (Entry& entry : entries)
                if (entry.kind && !entry.open && (flags & entry.kind->mask))
                    if (FAILED(hr = Open(entry, w.track, t)))
                        return hr;
        if (searched([](const Entry& e) { return e.open != nullptr; }))
            break;
        CComPtr<TNX::IMediaFileSample> next;
        if (FAILED(moves.Next(w.track, &next.p)) || !next)
            break;
        sample = next;
        if (FAILED(hr = ReadSampleTime(sample, &t)))
            return hr;
        if (StopRequested())
            return S_OK;
    }
    std::int64_t earliest = w.end + 1;
    for (const Entry& entry : entries)
        if (entry.open)
            earliest = std::min(earliest, entry.firstTime);
    if (earliest > w.end || StopRequested())
        return S_OK;

    // Back from the window's end to the last occurrence of every kind found. The walk meets the
    // first occurrences at the latest, so each result ends at or after its start.
    sample.Release();
    if (FAILED(moves.At(w.track, w.end, &sample.p)) || !sample) {
        LONGLONG last = 0;
        sample.Release();
        if (FAILED(moves.LastTime(w.track, &last)) || FAILED(moves.At(w.track, last, &sample.p)) || !sample)
            return S_OK;
    }
    if (FAILED(hr = ReadSampleTime(sample, &t)))
        return hr;
    while (t >= w.start && t >= earliest) {
        if (FAILED(hr = payload.Read(sample)) || FAILED(hr = m_gov->Read(payload.Data(), payload.Size(), nullptr)))
            return hr;
        const std::uint32_t flags = m_gov->Flags();
        if (!m_gov->IsTextGov()) {
            for (Entry& entry : entries) {
                if (!entry.open || entry.lastFound || !(flags & entry.kind->mask))
                    continue;
                DATE end = 0;
                entry.result->SetEnd(GovEndDate(*m_gov, &end) ? CBase2000Time::FromDate(end).Raw() : t);
                entry.lastFound = true;
            }
        }
        if (searched([](const Entry& e) { return !e.open || e.lastFound; }))
            break;
        CComPtr<TNX::IMediaFileSample> previous;
        if (FAILED(moves.Previous(w.track, &previous.p)) || !previous)
            break;
        sample = previous;
        if (FAILED(hr = ReadSampleTime(sample, &t)))
            return hr;
        if (StopRequested())
            break;
    }
    return S_OK;
}

void CEventSearchSession::OnDelivered(HookMessage message, IUnknown* result)
{
    if (message != HookMessage::SearchSessionResultAvailable)
        return;
    auto* hit = static_cast<TNX::ISearchResult*>(result);
    DATE from = 0, to = 0;
    ReadSpanDates(hit, &from, &to);
    LONG track = 0, type = 0;
    hit->get_TrackID(&track);
    hit->get_EventType(&type);
    Trace("CEventSearchSession::OnResultAvailable", 2, u"Event result found for track %d type %d, from %s to %s", track,
          type, DateText(from), DateText(to));
    FireEvent(TNX::_ISearchSessionEvents::Dispid::ResultAvailable, TNX::steEvent, hit);
}

} // namespace Quendar
