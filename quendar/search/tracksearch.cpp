/*
 * Finds the recorded tracks of a media file that pass a session's identifier, name and time
 * filters, and hands each one out as a COM object. Search lists the track ids, puts them through
 * TestTrack and posts a CTrack for each that passes; OnDelivered turns that post into the
 * TrackAvailable event. Initialize gives a CTrack its reader and description, while media types,
 * start and end are read at first request and then kept. The name, URL, session and time reads
 * copy the shared pointer under the object lock and call through the copy after releasing it.
 */
#include "quendar/search/tracksearch.h"

#include <algorithm>

#include "platform/base/bstr.h"
#include "quendar/runtime/logger.h"
#include "quendar/runtime/time64.h"
#include "quendar/search/searchtools.h"
#include "records/timevalues.h"
#include "tarnix/playback.h"

namespace Quendar {

// ---- CTrack

HRESULT CTrack::Initialize(LONG trackId, CMediaFileReaderInternal* wrapper, TNX::IMediaDatabase* database)
{
    ObjectLock lock(this);
    m_trackId = trackId;
    m_wrapper = RefPtr<CMediaFileReaderInternal>(wrapper);
    m_database = database;
    // The old pointers must go first: GetReader and GetTrack below write straight into the raw
    // members, and a reference still held there would leak.
    m_reader.Release();
    m_info.Release();
    if (!wrapper)
        return E_POINTER;
    HRESULT hr = wrapper->GetReader(&m_reader.p);
    if (FAILED(hr))
        return hr;
    hr = m_reader->GetTrack(static_cast<ULONG>(trackId), &m_info.p);
    // Only the description is dropped here. The reader stays, so ReadStart and ReadEnd can still
    // work for a track without a description.
    if (FAILED(hr))
        m_info.Release();
    return hr;
}

// Lets go of the description before the reader it came from, and of the wrapper last.
void CTrack::FinalRelease()
{
    m_info.Release();
    m_reader.Release();
    m_database.Release();
    m_wrapper = {};
}

HRESULT CTrack::get_TrackID(LONG* pValue)
{
    if (!pValue)
        return E_INVALIDARG;
    *pValue = m_trackId;
    return S_OK;
}

HRESULT CTrack::get_SourceID(LONG* pValue)
{
    return get_TrackID(pValue);
}

// Builds the list of media types at the first call and then answers from it. A track with video
// and audio gives mteVideo at index 0, mteAudio at index 1 and E_INVALIDARG at index 2. The lock
// is held through the reader calls, so two callers cannot fill the list at once.
HRESULT CTrack::GetMediaTypeValue(LONG index, LONG* pValue)
{
    if (!pValue)
        return E_INVALIDARG;
    ObjectLock lock(this);
    if (m_mediaTypes.empty()) {
        if (!m_info)
            return E_POINTER;
        std::vector<LONG> types;
        VARIANT_BOOL has = VARIANT_FALSE;
        HRESULT hr = m_info->get_HasVideo(&has);
        if (has == VARIANT_TRUE)
            types.push_back(TNX::mteVideo);
        if (FAILED(hr))
            return hr;
        has = VARIANT_FALSE;
        hr = m_info->get_HasAudio(&has);
        if (has == VARIANT_TRUE)
            types.push_back(TNX::mteAudio);
        if (FAILED(hr))
            return hr;
        // With neither kind present the list still gets one entry, so index 0 is valid and an
        // empty list can only mean "not read yet".
        if (types.empty())
            types.push_back(TNX::mteNone);
        // Stored only after both questions succeeded; a failure above leaves the member empty and
        // the next call asks again.
        m_mediaTypes = std::move(types);
    }
    if (index < 0 || static_cast<std::size_t>(index) >= m_mediaTypes.size())
        return E_INVALIDARG;
    *pValue = m_mediaTypes[static_cast<std::size_t>(index)];
    return S_OK;
}

HRESULT CTrack::get_MediaType(LONG index, TNX::MediaTypeEnum* pValue)
{
    if (!pValue)
        return E_INVALIDARG;
    LONG value = 0;
    const HRESULT hr = GetMediaTypeValue(index, &value);
    if (SUCCEEDED(hr))
        *pValue = static_cast<TNX::MediaTypeEnum>(value);
    return hr;
}

HRESULT CTrack::get_Name(BSTR* pValue)
{
    if (!pValue)
        return E_INVALIDARG;
    CComPtr<TNX::IMediaFileTrack> info;
    {
        ObjectLock lock(this);
        info = m_info;
    }
    if (!info)
        return E_POINTER;
    return info->get_Name(pValue);
}

HRESULT CTrack::get_SourceURL(BSTR* pValue)
{
    if (!pValue)
        return E_INVALIDARG;
    CComPtr<TNX::IMediaFileTrack> info;
    {
        ObjectLock lock(this);
        info = m_info;
    }
    if (!info)
        return E_POINTER;
    BSTR url = nullptr;
    const HRESULT hr = info->get_SourceURL(&url);
    // A null text becomes an allocated empty one, and S_OK then replaces the reader's own code.
    // E_OUTOFMEMORY is left for a failed allocation.
    if (!url) {
        *pValue = SysAllocString(u"");
        return *pValue ? S_OK : E_OUTOFMEMORY;
    }
    *pValue = url;
    return hr;
}

HRESULT CTrack::GetMediaSession(TNX::IPlaybackController* pController, TNX::IMediaSession** ppSession)
{
    if (!pController || !ppSession)
        return E_INVALIDARG;
    CComPtr<TNX::IMediaDatabase> database;
    {
        ObjectLock lock(this);
        database = m_database;
    }
    if (!database)
        return E_UNEXPECTED;
    return database->GetMediaSession(m_trackId, pController, ppSession);
}

// Gives the first sample's time as a DATE, from m_start once it is known. The value 0.0 means "not
// read yet", so a failed read stores nothing and is tried again at the next call.
HRESULT CTrack::ReadStart(DATE* out)
{
    CComPtr<TNX::IMediaFileReader> reader;
    {
        ObjectLock lock(this);
        if (m_start != 0.0) {
            *out = m_start;
            return S_OK;
        }
        reader = m_reader;
    }
    if (!reader)
        return E_POINTER;
    LONGLONG first = 0;
    const HRESULT hr = reader->GetFirstTime(static_cast<ULONG>(m_trackId), &first);
    if (FAILED(hr))
        return hr;
    *out = UnitsToDate(first);
    // The lock was free during the reader call, so two threads may both get here; each stores the
    // time it read for the same track.
    ObjectLock lock(this);
    m_start = *out;
    return S_OK;
}

// Works like ReadStart, with 0.0 in m_end as "not read yet", but needs one more step: the index
// gives only the time of the last record, and the frames inside that record run on past it.
HRESULT CTrack::ReadEnd(DATE* out)
{
    CComPtr<TNX::IMediaFileReader> reader;
    {
        ObjectLock lock(this);
        if (m_end != 0.0) {
            *out = m_end;
            return S_OK;
        }
        reader = m_reader;
    }
    if (!reader)
        return E_POINTER;
    const ULONG id = static_cast<ULONG>(m_trackId);
    LONGLONG last = 0;
    HRESULT hr = reader->GetLastTime(id, &last);
    if (FAILED(hr))
        return hr;
    // A last record that cannot be read (a data file cut short, a damaged block) ends the track
    // at that record's time in the index: the end is then known to within a GOV, where a failure
    // left the viewer without an end (it showed the recording ending in 1899).
    DATE end = UnitsToDate(last);
    CComPtr<TNX::IMediaFileSample> sample;
    GovHeaderMoves moves(reader);
    SamplePayload payload;
    RefPtr<CGovHeader> gov = MakeRef<CGovHeader>();
    // The order matters, as each step feeds the next: fetch the last sample, read its payload,
    // parse the header, then let GovEndDate move `end` on. A failure in the first three keeps the
    // index time; a header that parses but gives no end date fails the call, and nothing is
    // cached.
    if (SUCCEEDED(moves.At(id, last, &sample.p)) && SUCCEEDED(payload.Read(sample)) &&
        SUCCEEDED(gov->Read(payload.Data(), payload.Size(), nullptr)) && !GovEndDate(*gov, &end))
        return E_FAIL;
    *out = end;
    ObjectLock lock(this);
    m_end = end;
    return S_OK;
}

HRESULT CTrack::get_StartTime(TNX::ITime64** ppTime)
{
    if (!ppTime)
        return E_INVALIDARG;
    *ppTime = nullptr;
    DATE start = 0;
    const HRESULT hr = ReadStart(&start);
    return FAILED(hr) ? hr : DateToTime64(start, ppTime);
}

HRESULT CTrack::get_EndTime(TNX::ITime64** ppTime)
{
    if (!ppTime)
        return E_INVALIDARG;
    *ppTime = nullptr;
    DATE end = 0;
    const HRESULT hr = ReadEnd(&end);
    return FAILED(hr) ? hr : DateToTime64(end, ppTime);
}

namespace {
using I = TNX::ITrack;

// Handles MediaType by hand because the property takes an index. The argument is converted to
// VT_I4 first, so a late-bound caller may pass another type that converts. The result is written
// only on success and only if the caller supplied a place for it.
HRESULT DispMediaType(CTrack& self, vt::DispInvocation& call)
{
    if (const HRESULT hr = call.Bind(1); FAILED(hr))
        return call.Reject(hr);
    CComVariant index;
    if (const HRESULT hr = call.ArgAs(0, VT_I4, index); FAILED(hr))
        return call.Reject(hr);
    LONG value = 0;
    const HRESULT hr = self.GetMediaTypeValue(index.lVal, &value);
    if (SUCCEEDED(hr) && call.Result()) {
        call.Result()->vt = VT_I4;
        call.Result()->lVal = value;
    }
    return hr;
}

const vt::DispMember<CTrack> kTrackMembers[] = {
    {I::Dispid::TrackID, u"TrackID", DISPATCH_PROPERTYGET, vt::DispFn<&I::get_TrackID>},
    {I::Dispid::MediaType, u"MediaType", DISPATCH_PROPERTYGET, &DispMediaType},
    {I::Dispid::Name, u"Name", DISPATCH_PROPERTYGET, vt::DispFn<&I::get_Name>},
    {I::Dispid::GetMediaSession, u"GetMediaSession", DISPATCH_METHOD, vt::DispFn<&I::GetMediaSession>},
    {I::Dispid::SourceURL, u"SourceURL", DISPATCH_PROPERTYGET, vt::DispFn<&I::get_SourceURL>},
    {I::Dispid::SourceID, u"SourceID", DISPATCH_PROPERTYGET, vt::DispFn<&I::get_SourceID>},
    {I::Dispid::StartTime, u"StartTime", DISPATCH_PROPERTYGET, vt::DispFn<&I::get_StartTime>},
    {I::Dispid::EndTime, u"EndTime", DISPATCH_PROPERTYGET, vt::DispFn<&I::get_EndTime>},
};
const vt::DispName kTrackNames[] = {
    {u"pValue", 0}, {u"Index", 0}, {u"pPlaybackController", 0}, {u"ppMediaSession", 0}, {u"ppTime", 0},
};
} // namespace

const vt::DispatchTable<CTrack> CTrack::kDispatchTable{kTrackMembers, kTrackNames, u"Quendar.CTrack"};

// ---- CTrackSearchSession

namespace {
// The entries are positional and must follow the field order of CSearchSession::Texts; LogStart
// reads the first one back as startPlace.
const CSearchSession::Texts kTrackTexts{
    "CTrackSearchSession::Start",      "CTrackSearchSession::Stop",
    "CTrackSearchSession::OnProgress", "CTrackSearchSession::SearchTimeoutHandler",
    u"Track search progress %d",       u"Timeout exceeded for TRACK search, stopping search",
    u"Track search already started!",  true,
};
} // namespace

// The database is stored only to be passed on to each CTrack, which needs it for GetMediaSession.
HRESULT CTrackSearchSession::Initialize(CMediaFileReaderInternal* wrapper, TNX::IMediaDatabase* database, LONG type)
{
    {
        ObjectLock lock(this);
        m_database = database;
    }
    return InitializeCommon(wrapper, type);
}

void CTrackSearchSession::FinalRelease()
{
    CSearchSession::FinalRelease();
    m_database.Release();
}

const CSearchSession::Texts& CTrackSearchSession::ClassTexts() const
{
    return kTrackTexts;
}

void CTrackSearchSession::LogStart(const QString& from, const QString& to, LONG timeoutMs)
{
    Trace(kTrackTexts.startPlace, 2, u"Starting TRACK search from %s to %s with timeout of %d ms", from, to, timeoutMs);
}

// Takes a copy by length, so embedded null characters survive. The copy is made before the lock is
// taken, and a failed allocation leaves the old filter in force. An empty text is accepted and
// lets every name pass.
HRESULT CTrackSearchSession::put_StringFilter(BSTR value)
{
    if (!value)
        return E_INVALIDARG;
    CComBSTR copy;
    copy.Attach(SysAllocStringLen(value, SysStringLen(value)));
    if (!copy)
        return E_OUTOFMEMORY;
    ObjectLock lock(this);
    m_stringFilter = std::move(copy);
    return S_OK;
}

HRESULT CTrackSearchSession::get_StringFilter(BSTR* pValue)
{
    if (!pValue)
        return E_INVALIDARG;
    ObjectLock lock(this);
    return m_stringFilter.CopyTo(pValue);
}

// A failed search counts as complete too, so a caller polling this property does not wait for
// ever.
HRESULT CTrackSearchSession::get_IsComplete(VARIANT_BOOL* pValue)
{
    if (!pValue)
        return E_INVALIDARG;
    const LONG state = State();
    *pValue = state == kSessionComplete || state == kSessionFailed ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

bool CTrackSearchSession::NameMatches(const QString& name, const QString& filter)
{
    // Whole texts, Unicode lower case: no length limit, and letters beyond A to Z fold too.
    return filter.isEmpty() || name.toLower().contains(filter.toLower());
}

HRESULT CTrackSearchSession::TestTrack(TNX::IMediaFileReader* reader, ULONG trackId, bool* passes)
{
    *passes = false;
    // The tests run from cheap to costly: the identifier needs no file access, the name needs the
    // track description, and the times need two index reads. A track that is turned down gives
    // S_OK with `passes` false.
    if (!TrackWanted(IdentifierFilter(), trackId))
        return S_OK;

    QString filter;
    {
        ObjectLock lock(this);
        filter = vt::FromBstr(m_stringFilter);
    }
    // Without a filter the description is not fetched at all, so a track with an unreadable name
    // can still pass.
    if (!filter.isEmpty()) {
        CComPtr<TNX::IMediaFileTrack> track;
        HRESULT hr = reader->GetTrack(trackId, &track.p);
        if (FAILED(hr))
            return hr;
        CComBSTR name;
        if (FAILED(hr = track->get_Name(&name)))
            return hr;
        if (!NameMatches(vt::FromBstr(name), filter))
            return S_OK;
    }

    DATE from = 0, to = 0;
    HRESULT hr = ReadFilters(&from, &to);
    if (FAILED(hr))
        return hr;
    // An earlier or unset start is raised to kDate2000 before it is turned into units.
    from = std::max(from, kDate2000);
    LONGLONG first = 0, last = 0;
    // The track passes when its span overlaps the filter's, both ends included. A track from 10:00
    // to 12:00 passes a filter from 12:00 to 13:00, but not one from 12:01 to 13:00.
    if (FAILED(hr = reader->GetFirstTime(trackId, &first)) || FAILED(hr = reader->GetLastTime(trackId, &last)))
        return hr;
    *passes = first <= FilterUnits(to) && FilterUnits(from) <= last;
    return S_OK;
}

HRESULT CTrackSearchSession::Search()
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
    CComPtr<TNX::IMediaDatabase> database;
    {
        ObjectLock lock(this);
        database = m_database;
    }
    for (const ULONG id : ids) {
        // A stop is noticed between tracks only; results already posted stand, and the search
        // still returns S_OK.
        if (StopRequested())
            break;
        bool passes = false;
        if (FAILED(TestTrack(reader, id, &passes)) || !passes)
            continue; // a track whose name or times cannot be read is passed over
        CComObject<CTrack>* track = nullptr;
        if (FAILED(hr = CComObject<CTrack>::CreateInstance(&track)))
            return hr;
        // CreateInstance gives an object with a reference count of zero. This pointer takes the
        // first reference, so the object must be held before anything else uses it.
        CComPtr<TNX::ITrack> held(track);
        // The result is not tested: a track whose description cannot be opened is still posted and
        // can give its id.
        track->Initialize(static_cast<LONG>(id), wrapper.get(), database);
        Trace("CTrackSearchSession::CreateAndRaiseTrack", 2, u"Found track id %d, in file %s", static_cast<LONG>(id),
              wrapper->FileName());
        PostResult(HookMessage::SearchSessionTrackAvailable, held.p);
    }
    return S_OK;
}

void CTrackSearchSession::OnDelivered(HookMessage message, IUnknown* result)
{
    if (message != HookMessage::SearchSessionTrackAvailable)
        return;
    // The cast relies on Search, which posts an ITrack pointer with this message.
    auto* track = static_cast<TNX::ITrack*>(result);
    DATE from = 0, to = 0;
    ReadSpanDates(track, &from, &to);
    LONG id = 0;
    track->get_TrackID(&id);
    Trace("CTrackSearchSession::OnTrackAvailable", 2, u"Track available with id %d, start %s, end %s", id,
          DateText(from), DateText(to));
    FireEvent(TNX::_ISearchSessionEvents::Dispid::TrackAvailable, TNX::steTrack, track);
}

} // namespace Quendar
