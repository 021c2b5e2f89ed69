// The timeline search (types 0 and 1): for the filter span cut into columns of a number of
// seconds, a grid with one row per track and requested event kind, a cell being set when a GOV
// record of the track marked that kind in that column. The grid is the SDK's timeline object;
// it is delivered while it fills and once more when it is done.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/com/ptr.h"
#include "quendar/search/searchsession.h"
#include "quendar/search/searchtools.h"
#include "records/govrecord.h"
#include "tarnix/archive.h"
#include "tarnix/search.h"

namespace Quendar {

// The most cells a timeline search fills; a span and granularity needing more fail the search.
inline constexpr std::uint64_t kMaxTimelineSearchCells = std::uint64_t{64} << 20;

// Column arithmetic of a grid starting at `origin` (100 ns base) with `granularity` seconds per
// column: the origin falls in column 1, column k covers [origin + (k-1)g, origin + kg).
struct TimelineColumns {
    std::int64_t origin = 0;
    std::int64_t granularity = 1;

    // The column of `time` (0 or below for times before the origin).
    std::int64_t ColumnOf(std::int64_t time) const;
    // The column of `time` plus `extraSeconds`.
    std::int64_t ColumnOf(std::int64_t time, std::int64_t extraSeconds) const;
    // How many columns the span [origin, end) needs (its seconds divided by g, rounded up).
    std::int64_t CountTo(std::int64_t end) const;
};

// The columns of times that mostly fall in the column of the time before, as ColumnOf gives
// them: the span of the last column is kept, so a walk in time order divides once a column and
// not twice a record.
class TimelineColumnCursor {
public:
    explicit TimelineColumnCursor(const TimelineColumns& columns) : m_columns(columns) {}
    std::int64_t ColumnOf(std::int64_t time) { return time >= m_from && time < m_to ? m_column : Divide(time); }
    // ColumnOf(StampUnits(stamp)) of a record's stamp: within the last column it is answered in
    // the stamp's own ticks, so a walk converts a stamp once a column and not once a record.
    std::int64_t ColumnOfStamp(std::uint64_t stamp)
    {
        const std::uint64_t ticks = StampTicks(stamp);
        return ticks >= m_ticksFrom && ticks < m_ticksTo ? m_column : Divide(StampUnits(stamp));
    }

private:
    std::int64_t Divide(std::int64_t time);

    TimelineColumns m_columns;
    std::int64_t m_from = 0; // [from, to): the times of m_column; empty at first
    std::int64_t m_to = 0;
    std::uint64_t m_ticksFrom = 0; // the same span in stamp ticks (90 kHz since 1601)
    std::uint64_t m_ticksTo = 0;
    std::int64_t m_column = 0;
};

class CTimelineSearchSession : public CSearchSession {
public:
    // type: 0 (steTimeline) or 1 (steContinuousTimeline). E_FAIL when no reader of its own can
    // be opened; the session then stays in state 0.
    HRESULT Initialize(CMediaFileReaderInternal* wrapper, LONG type);
    void FinalRelease();

    // At least 1.
    HRESULT put_TimelineGranularity(LONG seconds) override;
    HRESULT get_TimelineGranularity(LONG* pSeconds) override;
    // Only the kinds a GOV flag marks (1, 4, 6, 7, 8, 20 to 23); others give E_NOTIMPL.
    HRESULT AddEventFilter(LONG eventType) override;
    HRESULT ClearEventFilter() override;

    // How long a filling grid goes without being delivered while the search runs (50 ms);
    // before a search starts.
    void SetPartialDeliveryInterval(std::chrono::steady_clock::duration interval) { m_partialEvery = interval; }

protected:
    const Texts& ClassTexts() const override;
    void LogStart(const QString& from, const QString& to, LONG timeoutMs) override;
    HRESULT Search() override;
    void OnDelivered(HookMessage message, IUnknown* result) override;
    void OnWorkerStart() override;

private:
    struct Grid {
        TNX::ITimeline* timeline;
        TNX::ITimelineFill* fill;
        TimelineColumns columns;
        std::int64_t count; // C
        std::int64_t filterStart; // 100 ns base
        std::int64_t filterEnd;
        std::vector<LONG> kinds; // the event filter, in its order
    };
    HRESULT PerformTimelineSearch();
    void FillTrack(const Grid& grid, ULONG track, LONG firstRow);
    void Deliver(TNX::ITimeline* timeline, bool last);

    static constexpr int kMaxWaitingDeliveries = 16;
    // The clock is read once this many records at first, and less often while that reads it
    // far more often than deliveries need: reading it for each cost more than the record.
    static constexpr int kRecordsPerClockRead = 16;
    static constexpr int kMaxRecordsPerClockRead = 4096;
    std::chrono::steady_clock::duration m_partialEvery = std::chrono::milliseconds(50);
    LONG m_granularity = 1;
    CComPtr<TNX::IMediaFileReader> m_reader;
    // Posted to the owner thread and not yet taken there.
    std::atomic<int> m_deliveriesWaiting{0};
};

} // namespace Quendar
