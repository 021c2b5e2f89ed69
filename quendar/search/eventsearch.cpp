/*
 * Searches a reader's tracks for event flags and reports each hit as a result with a start and an
 * end. Search goes through the track ids; SearchTrack narrows the time window, finds the first
 * record head and picks a walk. WalkSpans makes one result per unbroken stretch of a kind,
 * WalkFirstAndLast one per kind from its first to its last occurrence. Both keep their state in a
 * list of entries made anew for each track: Open starts an entry's result, PostOpen posts it and
 * empties the entry, and OnDelivered turns a posted result into an event.
 */
#include "quendar/search/eventsearch.h"

#include <algorithm>

#include "quendar/runtime/logger.h"
#include "quendar/runtime/time64.h"
#include "quendar/search/searchtools.h"
#include "records/timevalues.h"

namespace Quendar {

// Null for a type that is not in kEventKinds; callers must allow for that, as the walks do by
// skipping entries without a kind.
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
    // These types are refused before they reach the kept filter, so the filter is left as it was.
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

// An empty filter stands for every kind in the table. Sorting and removing duplicates leaves one
// entry per type, so a filter of 5, 1, 5 gives entries for 1 and 5, and SearchTrack's final loop
// posts in that order. A type without a known kind still gets an entry, but no walk opens it.
std::vector<CEventSearchSession::Entry> CEventSearchSession::MakeEntries()
{
    std::vector<LONG> types = EventFilter();
    if (types.empty())
        for (const EventKind& kind : kEventKinds)
            types.push_back(kind.type);
    std::sort(types.begin(), types.end());
    types.erase(std::unique(types.begin(), types.end()), types.end());
    std::vector<Entry> entries;
    for (const LONG type : types) {
        const EventKind* kind = EventKindOf(type);
        entries.push_back(
            Entry{type, kind, kind ? QString::fromUtf16(kind->text) : QString(), {}, nullptr, 0, {}, false});
    }
    return entries;
}

// Starts a result whose start and end are both `time`, so it is already complete if no later
// record extends it. The entry changes only after every step has succeeded; a failure leaves it
// closed.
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
    if (FAILED(hr = result->Fill(static_cast<LONG>(track), entry.type, start, end, entry.text, 0)))
        return hr;
    // `result` is a plain pointer to the object that `open` holds, so the two must be set and
    // cleared together.
    entry.open = held;
    entry.result = result;
    entry.firstTime = time;
    entry.end.reset();
    entry.lastFound = false;
    return S_OK;
}

void CEventSearchSession::PostOpen(Entry& entry)
{
    // Results found after the stop flag was set are dropped.
    if (entry.open && !StopRequested()) {
        // The end is written once here rather than at each record. Without a later record `end` is
        // empty and the result keeps the end that Open gave it.
        if (entry.end)
            entry.result->SetEnd(*entry.end);
        PostResult(HookMessage::SearchSessionResultAvailable, entry.open.p);
    }
    entry.open.Release();
    entry.result = nullptr;
    entry.end.reset();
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
    std::size_t handled = 0;
    for (const ULONG id : ids) {
        if (TrackWanted(IdentifierFilter(), id))
            if (FAILED(hr = SearchTrack(reader, id)))
                return hr;
        // Tracks that the filter leaves out count as handled too, so the progress reaches the
        // total.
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
    // The window is the overlap of the track's range and the filter: a track of 100 to 500 with a
    // filter of 50 to 300 gives 100 to 300. With a filter of 600 to 700 the start, 600, lies past
    // the end, 500, and nothing is searched.
    const Window w{track, std::max<std::int64_t>(first, FilterUnits(from)),
                   std::min<std::int64_t>(last, FilterUnits(to))};
    if (w.start > w.end)
        return S_OK;

    GovHeaderMoves moves(reader);
    RecordHead head;
    if (FAILED(hr = HeadAtOrAfter(moves, track, w.start, &head)))
        return hr;
    if (!head.isGov)
        return E_FAIL;
    if (GovSpanEndUnits(head) < w.start)
        return S_OK;

    std::vector<Entry> entries = MakeEntries();
    // WalkSpans posts results while it walks, so a failure drops only those still open; the ones
    // already posted stand.
    hr = FirstAndLast() ? WalkFirstAndLast(moves, w, head, entries) : WalkSpans(moves, w, head, entries);
    // After a failure the open results are dropped; otherwise they are delivered in type order.
    for (Entry& entry : entries) {
        if (FAILED(hr))
            entry.open.Release();
        else
            PostOpen(entry);
    }
    return hr;
}

// A kind's result opens at the first record with its flag, grows with each further one and is
// posted at the first record without it. With masks 1 and 2 and flags 1, 1, 3, 2 at times 10, 20,
// 30, 40, the first kind opens at 10, the second at 30; the record at 40 posts the first as 10 to
// 30, and the second is left open as 30 to 40 for SearchTrack to post.
HRESULT CEventSearchSession::WalkSpans(GovHeaderMoves& moves, const Window& w, RecordHead head,
                                       std::vector<Entry>& entries)
{
    // Most records carry the very kinds of the records before them: those only move the ends of
    // the open results on, kept once here (`run`) and handed to the results when the kinds change.
    std::uint32_t watched = 0, open = 0; // the entries' masks, and those of the open ones
    for (const Entry& entry : entries)
        if (entry.kind) {
            watched |= entry.kind->mask;
            if (entry.open)
                open |= entry.kind->mask;
        }
    bool inRun = false;
    std::int64_t run = 0; // the last record of the run that all open results matched
    const auto endRun = [&] {
        if (inRun)
            for (Entry& entry : entries)
                if (entry.open)
                    entry.end = run;
        inRun = false;
    };
    HRESULT hr = S_OK;
    // The records come in runs of equal flags: after the first of a run, (flags & watched) ==
    // open holds for the others, so they only carry the run on to the last one's time.
    RecordRun records{head, head, 1};
    while (w.start <= records.first.time && records.first.time <= w.end) {
        head = records.first;
        if (!head.isGov)
            return E_FAIL;
        const std::uint32_t flags = head.flags;
        // Records with this flag are passed over: they neither open, extend nor close a result.
        if (!(flags & Format::kGovFlagText)) {
            if ((flags & watched) == open) {
                if (open) {
                    run = head.time;
                    inRun = true;
                }
            } else {
                // The pending run time must reach the open entries before the set of them changes;
                // otherwise an entry opened below would later be given an end that belongs to
                // earlier records.
                endRun();
                for (Entry& entry : entries) {
                    if (!entry.kind)
                        continue;
                    if (flags & entry.kind->mask) {
                        if (!entry.open) {
                            if (FAILED(hr = Open(entry, w.track, head.time)))
                                return hr;
                            open |= entry.kind->mask;
                        } else {
                            entry.end = head.time;
                        }
                    } else if (entry.open) {
                        PostOpen(entry);
                        open &= ~entry.kind->mask;
                    }
                }
            }
            // With a run of four records from 100 to 160, the code above handled the one at 100,
            // and only the 160 matters for the end.
            if (records.count > 1 && open) {
                run = records.last.time;
                inRun = true;
            }
        }
        if (FAILED(moves.NextRun(w.track, {w.end, 0, 0}, &records)))
            break; // the end of the track ends its walk
        if (StopRequested())
            break;
    }
    // Results still open are posted by SearchTrack, which reads only `end`, so the pending run
    // time has to be written first.
    endRun();
    return S_OK;
}

// Walks forward to open each kind at its first occurrence, then backward to set its end from the
// last one, and stops each walk as soon as every kind is settled. The records in the middle need
// not be read when the kinds turn up near both ends of the window.
HRESULT CEventSearchSession::WalkFirstAndLast(GovHeaderMoves& moves, const Window& w, RecordHead head,
                                              std::vector<Entry>& entries)
{
    // Entries without a kind count as done, since no record could ever match them and they would
    // keep both walks from ending early.
    const auto searched = [&](auto done) {
        return std::all_of(entries.begin(), entries.end(), [&](const Entry& e) { return !e.kind || done(e); });
    };
    HRESULT hr = S_OK;
    // Forward from the window's start to the first occurrence of every kind.
    while (w.start <= head.time && head.time <= w.end) {
        if (!head.isGov)
            return E_FAIL;
        const std::uint32_t flags = head.flags;
        if (!(flags & Format::kGovFlagText))
            for (Entry& entry : entries)
                if (entry.kind && !entry.open && (flags & entry.kind->mask))
                    if (FAILED(hr = Open(entry, w.track, head.time)))
                        return hr;
        if (searched([](const Entry& e) { return e.open != nullptr; }))
            break;
        if (FAILED(moves.NextHead(w.track, &head)))
            break;
        if (StopRequested())
            return S_OK;
    }
    // One past the window's end means that nothing was found. Otherwise this is the earliest first
    // occurrence, beyond which the backward walk has nothing left to find.
    std::int64_t earliest = w.end + 1;
    for (const Entry& entry : entries)
        if (entry.open)
            earliest = std::min(earliest, entry.firstTime);
    if (earliest > w.end || StopRequested())
        return S_OK;

    // Back from the window's end to the last occurrence of every kind found. The walk meets the
    // first occurrences at the latest, so each result ends at or after its start.
    if (FAILED(moves.HeadAt(w.track, w.end, &head))) {
        LONGLONG last = 0;
        // If no head can be had here either, the results stay open without an `end`, and
        // SearchTrack posts them ending where they start.
        if (FAILED(moves.LastTime(w.track, &last)) || FAILED(moves.HeadAt(w.track, last, &head)))
            return S_OK;
    }
    while (head.time >= w.start && head.time >= earliest) {
        if (!head.isGov)
            return E_FAIL;
        const std::uint32_t flags = head.flags;
        if (!(flags & Format::kGovFlagText)) {
            for (Entry& entry : entries) {
                if (!entry.open || entry.lastFound || !(flags & entry.kind->mask))
                    continue;
                DATE end = 0;
                // The end is the record's own end where GovEndDate can give one, else its start
                // time; WalkSpans uses the record's time.
                entry.end = GovEndDate(head, &end) ? CBase2000Time::FromDate(end).Raw() : head.time;
                entry.lastFound = true;
            }
        }
        // A kind the forward walk did not find has no end to look for, so it counts as done.
        if (searched([](const Entry& e) { return !e.open || e.lastFound; }))
            break;
        if (FAILED(moves.PreviousHead(w.track, &head)))
            break;
        if (StopRequested())
            break;
    }
    return S_OK;
}

void CEventSearchSession::OnDelivered(HookMessage message, IUnknown* result)
{
    if (message != HookMessage::SearchSessionResultAvailable)
        return;
    // The cast relies on PostOpen, which posts this message with an ISearchResult pointer.
    auto* hit = static_cast<TNX::ISearchResult*>(result);
    // The values read here serve only the log line, so their return codes are not checked and the
    // event is fired either way.
    if (TraceWanted(2)) {
        DATE from = 0, to = 0;
        ReadSpanDates(hit, &from, &to);
        LONG track = 0, type = 0;
        hit->get_TrackID(&track);
        hit->get_EventType(&type);
        Trace("CEventSearchSession::OnResultAvailable", 2, u"Event result found for track %d type %d, from %s to %s",
              track, type, DateText(from), DateText(to));
    }
    FireEvent(TNX::_ISearchSessionEvents::Dispid::ResultAvailable, TNX::steEvent, hit);
}

} // namespace Quendar
