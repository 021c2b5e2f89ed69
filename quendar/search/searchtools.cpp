/*
 * Reads from a media reader what the searches decide by (track ids, sample times and payloads, GOV
 * heads, runs of records) and converts filter dates and stamps to 100 ns units counted from
 * 2000-01-01. GovHeaderMoves asks the reader which optional interfaces it has and falls back to
 * plain sample moves where one is absent. HeadAt starts a walk and drops whatever was fetched
 * ahead; later head and run moves empty their buffers before asking the reader again. Since a
 * batch leaves the reader ahead of the caller, turning round with heads still buffered gives
 * E_UNEXPECTED.
 */
#include "quendar/search/searchtools.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/com/safearray.h"
#include "platform/time/oledate.h"
#include "records/format.h"
#include "records/timevalues.h"
#include "tarnix/samplebytes.h"

namespace Quendar {

HRESULT ReadTrackIds(TNX::IMediaFileReader* reader, std::vector<ULONG>* out)
{
    if (!reader || !out)
        return E_POINTER;
    out->clear();
    SAFEARRAY* psa = nullptr;
    HRESULT hr = reader->GetTrackIds(&psa);
    if (FAILED(hr))
        return hr;
    CComSafeArray<ULONG> ids;
    // An array that Attach refuses still belongs to this function and is destroyed here;
    // SafeArrayDestroy accepts null.
    if (!psa || FAILED(ids.Attach(psa))) {
        SafeArrayDestroy(psa);
        return E_FAIL;
    }
    // The upper bound is inclusive, and an empty array has it one below the lower bound, so the
    // loop then adds nothing.
    for (LONG i = ids.GetLowerBound(); i <= ids.GetUpperBound(); ++i)
        out->push_back(ids.GetAt(i));
    return S_OK;
}

HRESULT ReadSampleTime(TNX::IMediaFileSample* sample, std::int64_t* out)
{
    if (!sample)
        return E_POINTER;
    LONGLONG t = 0;
    const HRESULT hr = sample->get_Time(&t);
    if (SUCCEEDED(hr))
        *out = t;
    return hr;
}

HRESULT SamplePayload::Read(TNX::IMediaFileSample* sample)
{
    // Dropping the old payload first means that a failed Read leaves Data null and Size 0, never
    // the previous record's bytes.
    m_array.Destroy();
    m_lender.Release();
    m_data = nullptr;
    m_size = 0;
    if (!sample)
        return E_POINTER;
    // A record of a megabyte copied on the one reading thread costs more than its digest on one
    // of many.
    CComPtr<TNX::IMediaFileSampleBytes> bytes;
    const BYTE* data = nullptr;
    ULONG size = 0;
    if (SUCCEEDED(
            sample->QueryInterface(vt::uuidof<TNX::IMediaFileSampleBytes>(), reinterpret_cast<void**>(&bytes.p))) &&
        bytes && SUCCEEDED(bytes->GetBytes(&data, &size))) {
        // The bytes are borrowed, so the sample is held for as long as m_data points into it.
        m_lender = sample;
        m_data = data;
        m_size = size;
        return S_OK;
    }
    SAFEARRAY* psa = nullptr;
    const HRESULT hr = sample->get_Payload(&psa);
    if (FAILED(hr))
        return hr;
    if (!psa || FAILED(m_array.Attach(psa))) {
        SafeArrayDestroy(psa);
        return E_FAIL;
    }
    m_data = static_cast<const std::uint8_t*>(m_array.m_psa->pvData);
    m_size = m_array.GetCount();
    return S_OK;
}

RecordHead RecordHeadOf(std::int64_t time, const CGovHeader& gov)
{
    return {
        time, gov.LastFrameStamp(), S_OK, gov.Flags(), 1, gov.SegmentByte(), gov.FrameRateCode(), gov.VideoStandard()};
}

GovHeaderMoves::GovHeaderMoves(TNX::IMediaFileReader* reader) : m_reader(reader)
{
    if (!reader)
        return;
    // A failed query leaves its pointer null, and the moves choose their path by testing these
    // pointers.
    reader->QueryInterface(&m_heads.p);
    reader->QueryInterface(&m_batches.p);
    reader->QueryInterface(&m_runs.p);
}

HRESULT GovHeaderMoves::HeadOfSample(HRESULT moved, TNX::IMediaFileSample* sample, RecordHead* out)
{
    if (FAILED(moved))
        return moved;
    std::int64_t time = 0;
    if (const HRESULT hr = ReadSampleTime(sample, &time); FAILED(hr))
        return hr;
    if (!m_gov)
        m_gov = MakeRef<CGovHeader>();
    SamplePayload payload;
    // A payload that cannot be read as a GOV header is no error: the head keeps its time and has
    // isGov 0. Only a failed move or an unreadable time fails.
    if (SUCCEEDED(payload.Read(sample)) && SUCCEEDED(m_gov->Read(payload.Data(), payload.Size(), nullptr)))
        *out = RecordHeadOf(time, *m_gov);
    else
        *out = {time, 0, S_OK, 0, 0, 0, 0, 0};
    return S_OK;
}

HRESULT GovHeaderMoves::HeadAt(ULONG track, std::int64_t time, RecordHead* out)
{
    // Both buffers belong to the old position. With m_batch back at 0, the next walk starts again
    // with a small batch.
    m_next = m_filled = 0;
    m_runNext = m_runFilled = 0;
    m_step = 0;
    m_batch = 0;
    if (m_batches)
        return m_batches->GetRecordHeadAt(track, time, out);
    CComPtr<TNX::IMediaFileSample> sample;
    const HRESULT hr = At(track, time, &sample.p);
    return HeadOfSample(hr, sample, out);
}

HRESULT GovHeaderMoves::StepHead(ULONG track, int step, RecordHead* out)
{
    if (!m_batches) {
        CComPtr<TNX::IMediaFileSample> sample;
        const HRESULT hr = step > 0 ? Next(track, &sample.p) : Previous(track, &sample.p);
        return HeadOfSample(hr, sample, out);
    }
    // Unread heads of another track or direction, or unread runs, mean the reader is already past
    // the caller's record, so a step from there would skip records.
    if ((m_next < m_filled && (track != m_track || step != m_step)) || m_runNext < m_runFilled)
        return E_UNEXPECTED;
    // From 0, m_batch goes 16, 32, 64 and so on up to 1024, one doubling per refill.
    if (m_next == m_filled) {
        // Small first batches for the walks that stop early, larger ones for the long walks.
        m_batch = std::clamp<ULONG>(m_batch * 2, 16, 1024);
        if (m_buffer.size() < m_batch)
            m_buffer.resize(m_batch);
        ULONG count = 0;
        const HRESULT hr = m_batches->GetRecordHeads(track, step, m_batch, m_buffer.data(), &count);
        // A failed fetch leaves the buffer empty, and a count above the request is cut so that
        // m_next cannot run past the heads.
        m_filled = SUCCEEDED(hr) ? std::min<std::size_t>(count, m_batch) : 0;
        m_next = 0;
        m_track = track;
        m_step = step;
        if (FAILED(hr))
            return hr;
        if (m_filled == 0)
            return E_FAIL;
    }
    *out = m_buffer[m_next++];
    return out->result;
}

HRESULT GovHeaderMoves::NextRun(ULONG track, const RunCuts& cuts, RecordRun* out)
{
    // Heads fetched ahead come first: the reader's position is past them.
    RecordHead head{};
    if (Buffered(track, 1, &head)) {
        *out = {head, head, 1};
        return head.result;
    }
    if (m_runNext == m_runFilled && m_runs && m_next == m_filled) {
        constexpr ULONG kRuns = 64;
        m_runBuffer.resize(kRuns);
        ULONG count = 0;
        const HRESULT hr =
            m_runs->GetRecordRuns(track, cuts.until, cuts.origin, cuts.period, kRuns, m_runBuffer.data(), &count);
        // Releasing m_runs makes this and every later call fall through to the single head move
        // below.
        if (hr == E_NOTIMPL) {
            m_runs.Release(); // the set's index carries no heads: one head move a run
        } else {
            if (FAILED(hr))
                return hr;
            if (count == 0)
                return E_FAIL;
            m_runNext = 0;
            m_runFilled = std::min<std::size_t>(count, kRuns);
            m_runTrack = track;
            m_runCuts = cuts;
        }
    }
    if (m_runNext < m_runFilled) {
        // Buffered runs were divided for one track and one set of cuts; under others their borders
        // would be wrong.
        if (track != m_runTrack || !(cuts == m_runCuts))
            return E_UNEXPECTED;
        *out = m_runBuffer[m_runNext++];
        return out->first.result;
    }
    const HRESULT hr = NextHead(track, &head);
    *out = {head, head, 1};
    return hr;
}

HRESULT HeadAtOrAfter(GovHeaderMoves& moves, ULONG track, std::int64_t start, RecordHead* out)
{
    HRESULT hr = moves.HeadAt(track, start, out);
    if (FAILED(hr) || out->time >= start)
        return hr;
    RecordHead next;
    // Any failure of the step counts as no later record.
    if (SUCCEEDED(moves.NextHead(track, &next))) {
        *out = next;
        return S_OK;
    }
    // Moving again puts the reader back on the record and clears what the failed step left.
    return moves.HeadAt(track, start, out);
}

HRESULT GovHeaderMoves::At(ULONG track, std::int64_t time, TNX::IMediaFileSample** out)
{
    return m_heads ? m_heads->GetSampleHeadAt(track, time, Format::kGovHeaderLength, out)
                   : m_reader->GetSampleAt(track, time, out);
}

HRESULT GovHeaderMoves::Next(ULONG track, TNX::IMediaFileSample** out)
{
    return m_heads ? m_heads->GetNextSampleHead(track, Format::kGovHeaderLength, out)
                   : m_reader->GetNextSample(track, out);
}

HRESULT GovHeaderMoves::Previous(ULONG track, TNX::IMediaFileSample** out)
{
    return m_heads ? m_heads->GetPreviousSampleHead(track, Format::kGovHeaderLength, out)
                   : m_reader->GetPreviousSample(track, out);
}

HRESULT GovHeaderMoves::Whole(ULONG track, TNX::IMediaFileSample* sample, CComPtr<TNX::IMediaFileSample>& out)
{
    out.Release();
    // A head read's sample carries only the header, so the full record is fetched from the current
    // position; call this before the next move.
    if (m_heads)
        return m_heads->GetCurrentSample(track, &out.p);
    out = sample;
    return sample ? S_OK : E_POINTER;
}

HRESULT SampleAtOrAfter(GovHeaderMoves& moves, ULONG track, std::int64_t start, bool nullFails,
                        CComPtr<TNX::IMediaFileSample>& sample)
{
    sample.Release();
    HRESULT hr = moves.At(track, start, &sample.p);
    if (FAILED(hr))
        return hr;
    if (nullFails && !sample)
        return E_FAIL;
    std::int64_t t = 0;
    if (FAILED(hr = ReadSampleTime(sample, &t)))
        return hr;
    if (t >= start)
        return S_OK;
    CComPtr<TNX::IMediaFileSample> next;
    if (SUCCEEDED(moves.Next(track, &next.p)) && next) {
        sample = next;
        return S_OK;
    }
    // The pointer must be empty before its address is passed again, or the held reference would
    // leak.
    sample.Release();
    if (FAILED(hr = moves.At(track, start, &sample.p)))
        return hr;
    return nullFails && !sample ? E_FAIL : S_OK;
}

std::int64_t FilterUnits(DATE date)
{
    if (std::isnan(date))
        return 0;
    // In a negative DATE the fraction still counts forward from midnight (-1.25 is 06:00 on the
    // day -1), so it is made linear before subtracting. Infinities skip this and end at the limits
    // below.
    const double linear = std::isinf(date) ? date : vt::DateToLinear(date);
    const double ms = std::nearbyint((linear - kDate2000) * 86'400'000.0);
    constexpr double limit = 922'337'203'685'477.0; // milliseconds that fit 64 bits as 100 ns
    // Clamping comes before the cast, as converting an out-of-range double is undefined and the
    // product with 10,000 could overflow. Noon on 2000-01-01 gives 43,200,000 ms, hence
    // 432,000,000,000 units.
    if (ms >= limit)
        return std::numeric_limits<std::int64_t>::max();
    if (ms <= -limit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(ms) * 10'000;
}

std::int64_t GovEndUnits(const CGovHeader& gov)
{
    return StampUnits(gov.LastFrameStamp());
}

bool GovEndDate(const RecordHead& gov, DATE* out)
{
    return StampToDate(gov.lastFrameStamp, out);
}

bool GovEndDate(const CGovHeader& gov, DATE* out)
{
    return GovEndDate(RecordHeadOf(0, gov), out);
}

std::int64_t GovSpanEndUnits(const RecordHead& gov)
{
    const std::uint32_t fps = CGovHeader::FramesPerSecondOf(gov.frameRateCode, gov.videoStandard);
    // An unknown rate (0) adds nothing, which also avoids dividing by zero. At 25 frames a second
    // the interval is 400,000 units; at 30 it is cut to 333,333.
    return GovEndUnits(gov) + (fps == 0 ? 0 : kUnitsPerSecond / fps);
}

std::int64_t GovSpanEndUnits(const CGovHeader& gov)
{
    // The time passed is 0 because the span uses only the stamp, rate and standard.
    return GovSpanEndUnits(RecordHeadOf(0, gov));
}

DATE UnitsToDate(std::int64_t units)
{
    return CBase2000Time(units).ToDate();
}

DATE StampDate(std::uint64_t stamp)
{
    return UnitsToDate(StampUnits(stamp));
}

} // namespace Quendar
