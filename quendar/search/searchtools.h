// What the searches and the authenticity check share: reading the reader's track list and a
// sample's time and record, the filter times, and the time stamps of a GOV header.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/base/hresult.h"
#include "platform/com/atlbase.h"
#include "platform/com/ptr.h"
#include "records/govrecord.h"
#include "records/refcounted.h"
#include "records/timevalues.h"
#include "tarnix/archive.h"
#include "tarnix/time64.h"

namespace Quendar {

// 1601-01-01 to 2000-01-01 in 100 ns units.
inline constexpr std::int64_t k1601To2000 = 125'911'584'000'000'000;
inline constexpr std::int64_t kUnitsPerSecond = 10'000'000;

// The reader's track ids in its order.
HRESULT ReadTrackIds(TNX::IMediaFileReader* reader, std::vector<ULONG>* out);

// A sample's time and its record (the payload array, owned).
HRESULT ReadSampleTime(TNX::IMediaFileSample* sample, std::int64_t* out);
class SamplePayload {
public:
    // Takes the sample's payload (holding the sample instead where it lends its bytes); E_FAIL for
    // an array that is not one-dimensional bytes.
    HRESULT Read(TNX::IMediaFileSample* sample);
    const std::uint8_t* Data() const { return m_data; }
    std::uint64_t Size() const { return m_size; }

private:
    CComPtr<TNX::IMediaFileSample> m_lender;
    CComSafeArray<BYTE> m_array;
    const std::uint8_t* m_data = nullptr;
    std::uint64_t m_size = 0;
};

// What the event and timeline searches decide a record by: its time and the fields of its GOV
// header (isGov 0 when it has none). The move's result is not part of it.
using RecordHead = TNX::MediaFileRecordHead;
using RecordRun = TNX::MediaFileRecordRun;
RecordHead RecordHeadOf(std::int64_t time, const CGovHeader& gov);

// The moves of the searches that look at GOV headers. The sample moves go through the reader's
// head reads where it has them (IMediaFileHeadReader; a sample's payload is then the GOV header
// and no unit), else through its whole-sample moves. The head moves give a record's head without
// a sample object: many at once through IMediaFileRecordHeads where the reader has it, else one
// sample move each. Either way a move gives the record GetSampleAt, Next or Previous would give,
// and fails where theirs fails. Whole gives the record the position is on with its units.
class GovHeaderMoves {
public:
    explicit GovHeaderMoves(TNX::IMediaFileReader* reader);
    HRESULT At(ULONG track, std::int64_t time, TNX::IMediaFileSample** out);
    HRESULT Next(ULONG track, TNX::IMediaFileSample** out);
    HRESULT Previous(ULONG track, TNX::IMediaFileSample** out);
    HRESULT LastTime(ULONG track, LONGLONG* out) { return m_reader->GetLastTime(track, out); }
    // `sample` is the one the last move gave.
    HRESULT Whole(ULONG track, TNX::IMediaFileSample* sample, CComPtr<TNX::IMediaFileSample>& out);

    // Batches run the reader's position ahead of the walk, so a head walk turns round or is
    // followed by sample moves only after a HeadAt (E_UNEXPECTED otherwise).
    HRESULT HeadAt(ULONG track, std::int64_t time, RecordHead* out);
    HRESULT NextHead(ULONG track, RecordHead* out)
    {
        return Buffered(track, 1, out) ? out->result : StepHead(track, 1, out);
    }
    HRESULT PreviousHead(ULONG track, RecordHead* out)
    {
        return Buffered(track, -1, out) ? out->result : StepHead(track, -1, out);
    }
    // Forward, the next run of records with the same flags, isGov and segment and stamps that do
    // not run backwards, none past `until` but the first of a run that ends the walk, and with a
    // period above 0 none across origin + k x period; many at once through IMediaFileRecordRuns
    // where the reader has it for the set, else a run of one record per head move. Expanded, the
    // runs are the head moves NextHead gives; the result is the run's first move's.
    struct RunCuts {
        std::int64_t until = 0;
        std::int64_t origin = 0;
        std::int64_t period = 0;
        bool operator==(const RunCuts&) const = default;
    };
    HRESULT NextRun(ULONG track, const RunCuts& cuts, RecordRun* out);

private:
    // The next head fetched ahead for that walk, in the caller's loop (once a record).
    bool Buffered(ULONG track, int step, RecordHead* out)
    {
        if (m_next == m_filled || track != m_track || step != m_step)
            return false;
        *out = m_buffer[m_next++];
        return true;
    }
    HRESULT StepHead(ULONG track, int step, RecordHead* out);
    // The head of a sample a move gave.
    HRESULT HeadOfSample(HRESULT moved, TNX::IMediaFileSample* sample, RecordHead* out);

    CComPtr<TNX::IMediaFileReader> m_reader;
    CComPtr<TNX::IMediaFileHeadReader> m_heads;
    CComPtr<TNX::IMediaFileRecordHeads> m_batches;
    RefPtr<CGovHeader> m_gov;
    std::vector<RecordHead> m_buffer; // fetched ahead, [m_next, m_filled); only grown
    std::size_t m_next = 0;
    std::size_t m_filled = 0;
    ULONG m_track = 0;
    int m_step = 0;
    ULONG m_batch = 0;
    CComPtr<TNX::IMediaFileRecordRuns> m_runs; // null where the reader or the set has none
    std::vector<RecordRun> m_runBuffer; // fetched ahead, [m_runNext, m_runFilled)
    std::size_t m_runNext = 0;
    std::size_t m_runFilled = 0;
    ULONG m_runTrack = 0;
    RunCuts m_runCuts;
};

// The first head of `track` at or after `start`, the reader positioned on it: the one HeadAt
// gives, else the next one, else (there is none) HeadAt's again.
HRESULT HeadAtOrAfter(GovHeaderMoves& moves, ULONG track, std::int64_t start, RecordHead* out);

// The first sample of `track` at or after `start`, the reader positioned on it: the one
// At gives, else the next one, else (there is none) At's again. With `nullFails` a missing
// sample gives E_FAIL; without, a null sample may be handed on.
HRESULT SampleAtOrAfter(GovHeaderMoves& moves, ULONG track, std::int64_t start, bool nullFails,
                        CComPtr<TNX::IMediaFileSample>& sample);

// A filter time in the 100 ns base. Filter DATEs are taken to the nearest millisecond: a DATE
// of today carries about half a microsecond of rounding, and a filter made from a calendar time
// or from a time this library handed out must land exactly on it.
std::int64_t FilterUnits(DATE date);

// A record's time stamp in the 100 ns base, exactly. Inline, as GovEndUnits of a head: the
// timeline search takes every record's end.
inline std::int64_t StampUnits(std::uint64_t stamp)
{
    return static_cast<std::int64_t>(StampToFileTime(stamp)) - k1601To2000;
}
// The GOV's last-frame stamp in the 100 ns base, exactly.
inline std::int64_t GovEndUnits(const RecordHead& gov)
{
    return StampUnits(gov.lastFrameStamp);
}
std::int64_t GovEndUnits(const CGovHeader& gov);
// The same as DATE (through the calendar, to the millisecond); false when it has none.
bool GovEndDate(const RecordHead& gov, DATE* out);
bool GovEndDate(const CGovHeader& gov, DATE* out);
// The end of the GOV's span: its last frame plus one frame interval, in the 100 ns base.
std::int64_t GovSpanEndUnits(const RecordHead& gov);
std::int64_t GovSpanEndUnits(const CGovHeader& gov);

// The DATE of a time in the 100 ns base.
DATE UnitsToDate(std::int64_t units);
// A record's time stamp as DATE.
DATE StampDate(std::uint64_t stamp);

// The UTC dates of a result's StartTime and EndTime (a track, a hit, a timeline), for the log;
// a time that cannot be read stays 0.
template <class Spanned> void ReadSpanDates(Spanned* object, DATE* from, DATE* to)
{
    CComPtr<TNX::ITime64> start, end;
    *from = *to = 0;
    if (SUCCEEDED(object->get_StartTime(&start.p)) && start)
        start->get_UTC(from);
    if (SUCCEEDED(object->get_EndTime(&end.p)) && end)
        end->get_UTC(to);
}

} // namespace Quendar
