/*
 * Finds the text units in the recorded tracks that contain the string filter and hands each one
 * out as a search result. Search reads the time span, the track list and a copy of the filter,
 * then runs SearchTrack on each wanted track in turn. SearchTrack walks the records from the start
 * of the span and tests each text unit with the matcher that Initialize picked. A match goes to
 * Deliver, which builds and posts the result, and OnDelivered later turns the posted message into
 * the ResultAvailable event. Filter and matcher are set under the object lock.
 */
#include "quendar/search/textsearch.h"

#include "platform/base/bstr.h"
#include "quendar/runtime/logger.h"
#include "quendar/runtime/time64.h"
#include "quendar/search/searchresult.h"
#include "quendar/search/searchtools.h"
#include "records/payload.h"
#include "records/timevalues.h"

namespace Quendar {
namespace {

const CSearchSession::Texts kTextTexts{
    "CTextSearchSession::Start",
    "CTextSearchSession::Stop",
    "CTextSearchSession::OnProgress",
    "CTextSearchSession::SearchTimeoutHandler",
    u"Text search progress %d",
    u"Timeout exceeded for EVENT search, stopping search",
    nullptr,
    false,
};

} // namespace

int CWideCharComp::Compare(const QString& text, const std::optional<QString>& filter) const
{
    if (!filter || filter->isEmpty())
        return 0;
    return text.contains(*filter, Qt::CaseSensitive) ? 0 : 1;
}

int CWideCharCompI::Compare(const QString& text, const std::optional<QString>& filter) const
{
    if (!filter || filter->isEmpty())
        return 0;
    // Both sides are folded, so a plain case-sensitive search is enough: filter "Gate" in text
    // "GATE 4" becomes "gate" in "gate 4" and gives 0.
    return text.toCaseFolded().contains(filter->toCaseFolded(), Qt::CaseSensitive) ? 0 : 1;
}

HRESULT CTextSearchSession::Initialize(CMediaFileReaderInternal* wrapper, LONG type)
{
    {
        ObjectLock lock(this);
        // Any type other than 10001 gets the exact matcher. The pointer refers to a member of this
        // same object, so it needs no release.
        m_matcher = type == kTextSearchCaseInsensitive ? static_cast<const CWideCharComp*>(&m_folded) : &m_exact;
    }
    return InitializeCommon(wrapper, type);
}

HRESULT CTextSearchSession::put_StringFilter(BSTR value)
{
    ObjectLock lock(this);
    // The length comes from the BSTR itself, so zero characters inside the text are kept. Null
    // removes the filter, which then reads back as null.
    if (value)
        m_filter = QString::fromUtf16(value, static_cast<qsizetype>(SysStringLen(value)));
    else
        m_filter.reset();
    return S_OK;
}

HRESULT CTextSearchSession::get_StringFilter(BSTR* pValue)
{
    if (!pValue)
        return E_INVALIDARG;
    ObjectLock lock(this);
    *pValue = m_filter ? vt::ToBstr(*m_filter) : nullptr;
    return S_OK;
}

HRESULT CTextSearchSession::AddEventFilter(LONG eventType)
{
    return eventType == kTextEventType ? S_OK : E_NOTIMPL;
}

HRESULT CTextSearchSession::ClearEventFilter()
{
    // AddEventFilter stores nothing, so there is nothing to clear.
    return S_OK;
}
HRESULT CTextSearchSession::put_FirstAndLastOnly(VARIANT_BOOL value)
{
    return PutFirstAndLast(value);
}
HRESULT CTextSearchSession::get_FirstAndLastOnly(VARIANT_BOOL* pValue)
{
    return GetFirstAndLast(pValue);
}

const CSearchSession::Texts& CTextSearchSession::ClassTexts() const
{
    return kTextTexts;
}

void CTextSearchSession::LogStart(const QString&, const QString&, LONG timeoutMs)
{
    Trace(kTextTexts.startPlace, 2, u"Starting EVENT search with timeout of %d ms", timeoutMs);
}

HRESULT CTextSearchSession::Search()
{
    RefPtr<CMediaFileReaderInternal> wrapper = Wrapper();
    if (!wrapper)
        return E_UNEXPECTED;
    DATE from = 0, to = 0;
    HRESULT hr = ReadFilters(&from, &to);
    if (FAILED(hr))
        return hr;
    CComPtr<TNX::IMediaFileReader> reader;
    if (FAILED(hr = wrapper->GetReader(&reader.p)))
        return hr;
    std::vector<ULONG> tracks;
    if (FAILED(hr = ReadTrackIds(reader, &tracks)))
        return hr;
    // The filter is copied once under the lock, so a later put_StringFilter does not change a
    // search already under way.
    std::optional<QString> filter;
    {
        ObjectLock lock(this);
        filter = m_filter;
    }
    const std::vector<LONG> wanted = IdentifierFilter();
    // The first track that fails ends the loop, and its error is the result of the search.
    for (std::size_t i = 0; i < tracks.size() && SUCCEEDED(hr); ++i) {
        const ULONG id = tracks[i];
        if (TrackWanted(wanted, id))
            hr = SearchTrack(reader, id, FilterUnits(from), FilterUnits(to), filter);
        // Tracks that were passed over count as done too, so progress still reaches the full
        // number of tracks.
        ReportTracksDone(i + 1, tracks.size());
        if (StopRequested())
            break;
    }
    return hr;
}

HRESULT CTextSearchSession::SearchTrack(TNX::IMediaFileReader* reader, ULONG track, std::int64_t filterStart,
                                        std::int64_t filterEnd, const std::optional<QString>& filter)
{
    LONGLONG first = 0, last = 0;
    HRESULT hr = reader->GetFirstTime(track, &first);
    if (FAILED(hr) || FAILED(hr = reader->GetLastTime(track, &last)))
        return hr;
    std::int64_t start;
    // With a filter of 100 to 200, a track beginning at 50 is searched from 100 and one beginning
    // at 150 from 150; one beginning at 200 is left out without an error.
    if (first <= filterStart)
        start = filterStart;
    else if (first < filterEnd)
        start = first;
    else
        return S_OK;
    const std::int64_t end = filterEnd;

    GovHeaderMoves moves(reader);
    CComPtr<TNX::IMediaFileSample> sample;
    if (FAILED(hr = SampleAtOrAfter(moves, track, start, true, sample)))
        return hr;
    SamplePayload payload;
    const RefPtr<CGovHeader> gov = MakeRef<CGovHeader>();
    // A first record that cannot be read or parsed skips this test, and the loop below goes by its
    // sample time alone.
    if (SUCCEEDED(payload.Read(sample)) && SUCCEEDED(gov->Read(payload.Data(), payload.Size(), nullptr)) &&
        GovSpanEndUnits(*gov) < start)
        return S_OK;
    std::int64_t time = 0;
    if (FAILED(hr = ReadSampleTime(sample, &time)))
        return hr;

    CComPtr<TNX::IMediaFileSample> whole;
    // Both ends of the range are included. The test is on the record's time, not on the times of
    // the units inside it.
    while (time >= start && time <= end && !StopRequested()) {
        std::uint64_t consumed = 0;
        // The header says whether the record holds text; only such a record is read whole.
        if (SUCCEEDED(payload.Read(sample)) && SUCCEEDED(gov->Read(payload.Data(), payload.Size(), nullptr)) &&
            gov->IsTextGov() && SUCCEEDED(moves.Whole(track, sample, whole)) && SUCCEEDED(payload.Read(whole)) &&
            SUCCEEDED(gov->Read(payload.Data(), payload.Size(), &consumed))) {
            std::int64_t lastText = 0;
            // consumed is the length of the header just parsed, so the walk begins at the first
            // unit behind it.
            UnitWalker walker(payload.Data() + consumed, payload.Size() - consumed);
            UnitView unit;
            while (walker.Next(&unit) == S_OK) {
                if (!unit.IsText())
                    continue;
                const std::int64_t unitTime = StampUnits(unit.stamp);
                // Within a record, a unit stamped earlier than the last one taken is skipped: of
                // 100, 90, 100 the middle one is dropped, while equal times pass.
                if (unitTime < lastText)
                    continue;
                lastText = unitTime;
                // Bounded by the bytes of the payload and by the joining limit.
                const QString text = TextOfPayload(unit.payload, unit.payloadLength, kJoinLimitTextSearch);
                if (m_matcher->Compare(text, filter) == 0 && !Deliver(track, UnitsToDate(unitTime), time, text))
                    break;
            }
        }
        // Failing to move on counts as the end of the track, whereas an unreadable sample time is
        // returned as an error.
        CComPtr<TNX::IMediaFileSample> next;
        if (FAILED(moves.Next(track, &next.p)) || !next)
            return S_OK;
        sample = next;
        if (FAILED(hr = ReadSampleTime(sample, &time)))
            return hr;
    }
    return S_OK;
}

bool CTextSearchSession::Deliver(ULONG track, DATE unitTime, std::int64_t sampleTime, const QString& text)
{
    CComObject<CSearchResult>* result = nullptr;
    if (FAILED(CSearchResult::Create(&result)))
        return false;
    CComPtr<TNX::ISearchResult> hold(result);
    CComPtr<TNX::ITime64> time;
    if (FAILED(DateToTime64(unitTime, &time.p)) || !time)
        return false;
    // One time object as both start and end: the end set from the sample moves the start too.
    if (FAILED(result->Fill(static_cast<LONG>(track), kTextEventType, time, time, text, 0)) ||
        FAILED(result->SetEnd(sampleTime)))
        return false;
    // After a stop request the match is not posted, yet the answer stays true because the result
    // itself could be made.
    if (!StopRequested())
        PostResult(HookMessage::SearchSessionResultAvailable, hold.p);
    return true;
}

void CTextSearchSession::OnDelivered(HookMessage message, IUnknown* result)
{
    if (message != HookMessage::SearchSessionResultAvailable || !result)
        return;
    // The cast fits because Deliver posts this message with an ISearchResult pointer.
    FireEvent(TNX::_ISearchSessionEvents::Dispid::ResultAvailable, m_type, static_cast<TNX::ISearchResult*>(result));
}

} // namespace Quendar
