#include "quendar/search/searchtools.h"

#include <cmath>
#include <limits>

#include "platform/com/safearray.h"
#include "platform/time/oledate.h"
#include "quendar/records/format.h"
#include "quendar/records/timevalues.h"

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
    if (!psa || FAILED(ids.Attach(psa))) {
        SafeArrayDestroy(psa);
        return E_FAIL;
    }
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
    m_array.Destroy();
    m_data = nullptr;
    m_size = 0;
    if (!sample)
        return E_POINTER;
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

GovHeaderMoves::GovHeaderMoves(TNX::IMediaFileReader* reader) : m_reader(reader)
{
    if (reader)
        reader->QueryInterface(vt::uuidof<TNX::IMediaFileHeadReader>(), reinterpret_cast<void**>(&m_heads.p));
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
    sample.Release();
    if (FAILED(hr = moves.At(track, start, &sample.p)))
        return hr;
    return nullFails && !sample ? E_FAIL : S_OK;
}

std::int64_t FilterUnits(DATE date)
{
    if (std::isnan(date))
        return 0;
    const double linear = std::isinf(date) ? date : vt::DateToLinear(date);
    const double ms = std::nearbyint((linear - kDate2000) * 86'400'000.0);
    constexpr double limit = 922'337'203'685'477.0; // milliseconds that fit 64 bits as 100 ns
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

bool GovEndDate(const CGovHeader& gov, DATE* out)
{
    return StampToDate(gov.LastFrameStamp(), out);
}

std::int64_t GovSpanEndUnits(const CGovHeader& gov)
{
    const std::uint32_t fps = gov.FramesPerSecond();
    return GovEndUnits(gov) + (fps == 0 ? 0 : kUnitsPerSecond / fps);
}

DATE UnitsToDate(std::int64_t units)
{
    return CBase2000Time(units).ToDate();
}

std::int64_t StampUnits(std::uint64_t stamp)
{
    return static_cast<std::int64_t>(StampToFileTime(stamp)) - k1601To2000;
}

DATE StampDate(std::uint64_t stamp)
{
    return UnitsToDate(StampUnits(stamp));
}

} // namespace Quendar
