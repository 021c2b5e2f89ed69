#include "quendar/search/timelinesearch.h"

#include <algorithm>
#include <limits>

#include "quendar/runtime/logger.h"
#include "quendar/search/eventsearch.h"
#include "quendar/search/searchtools.h"
#include "records/timevalues.h"
#include "tarnix/classes.h"

namespace Quendar {

namespace {
const CSearchSession::Texts kTimelineTexts{
    "CTimelineSearchSession::Start",
    "CTimelineSearchSession::Stop",
    "CTimelineSearchSession::OnProgress",
    "CTimelineSearchSession::SearchTimeoutHandler",
    u"Timeline search progress %d",
    u"Timeout exceeded for TIMELINE search, stopping search",
    nullptr,
    true,
};
constexpr char kPerform[] = "CTimelineSearchSession::PerformTimelineSearch";
constexpr std::uint8_t kSkippedSegment = 0x3F; // "?"
constexpr std::uint32_t kVideoLoss = 0x40;
constexpr std::int64_t kVideoLossTailSeconds = 15;
} // namespace

// ---- Columns

std::int64_t TimelineColumns::ColumnOf(std::int64_t time) const
{
    return ColumnOf(time, 0);
}

std::int64_t TimelineColumns::ColumnOf(std::int64_t time, std::int64_t extraSeconds) const
{
    // Whole seconds truncated towards zero, then signed division, as the grid's columns are
    // defined; 64-bit, so no span overflows.
    const std::int64_t seconds = (time - origin) / kUnitsPerSecond;
    return (granularity + seconds + extraSeconds) / granularity;
}

std::int64_t TimelineColumns::CountTo(std::int64_t end) const
{
    const std::int64_t seconds = end > origin ? (end - origin) / kUnitsPerSecond : 0;
    return (granularity + seconds - 1) / granularity;
}

std::int64_t TimelineColumnCursor::Divide(std::int64_t time)
{
    m_column = m_columns.ColumnOf(time);
    // From the origin on, column c holds [origin + (c-1)g, origin + cg). Before it the seconds
    // truncate towards zero, and those times are left to the division.
    std::int64_t span = 0, from = 0, to = 0;
    if (time >= m_columns.origin && !__builtin_mul_overflow(m_columns.granularity, kUnitsPerSecond, &span) &&
        !__builtin_mul_overflow(m_column - 1, span, &from) && !__builtin_add_overflow(from, m_columns.origin, &from) &&
        !__builtin_add_overflow(from, span, &to)) {
        m_from = from;
        m_to = to;
    } else {
        m_from = m_to = 0;
    }
    // A stamp's time is floor(ticks x 1000 / 9) - k1601To2000, so the ticks of [from, to) are
    // [ceil(9 (from + k) / 1000), ceil(9 (to + k) / 1000)); left empty where that overflows.
    m_ticksFrom = m_ticksTo = 0;
    std::int64_t a = 0, b = 0;
    if (m_from < m_to && !__builtin_add_overflow(m_from, k1601To2000, &a) && a >= 0 &&
        !__builtin_mul_overflow(a, 9, &a) && !__builtin_add_overflow(m_to, k1601To2000, &b) &&
        !__builtin_mul_overflow(b, 9, &b) && !__builtin_add_overflow(b, 999, &b)) {
        m_ticksFrom = static_cast<std::uint64_t>(a / 1000 + (a % 1000 != 0));
        m_ticksTo = static_cast<std::uint64_t>(b / 1000);
    }
    return m_column;
}

// ---- Session

HRESULT CTimelineSearchSession::Initialize(CMediaFileReaderInternal* wrapper, LONG type)
{
    if (!wrapper)
        return E_FAIL;
    CComPtr<TNX::IMediaFileReader> reader;
    if (FAILED(wrapper->GetReader(&reader.p)) || !reader) {
        ObjectLock lock(this);
        m_type = type;
        return E_FAIL;
    }
    {
        ObjectLock lock(this);
        m_reader = reader;
    }
    return InitializeCommon(wrapper, type);
}

void CTimelineSearchSession::FinalRelease()
{
    CSearchSession::FinalRelease();
    m_reader.Release();
}

const CSearchSession::Texts& CTimelineSearchSession::ClassTexts() const
{
    return kTimelineTexts;
}

void CTimelineSearchSession::LogStart(const QString& from, const QString& to, LONG timeoutMs)
{
    LONG granularity = 1;
    {
        ObjectLock lock(this);
        granularity = m_granularity;
    }
    Trace(kTimelineTexts.startPlace, 2, u"Starting TIMELINE search from %s to %s, granularity %d, timeout of %d ms",
          from, to, granularity, timeoutMs);
}

void CTimelineSearchSession::OnWorkerStart()
{
    Log("CTimelineSearchSession::SearchThread", u"Thread", 2, u"BEGIN THREAD: Search thread");
}

HRESULT CTimelineSearchSession::put_TimelineGranularity(LONG seconds)
{
    if (seconds <= 0)
        return E_INVALIDARG;
    ObjectLock lock(this);
    m_granularity = seconds;
    return S_OK;
}

HRESULT CTimelineSearchSession::get_TimelineGranularity(LONG* pSeconds)
{
    if (!pSeconds)
        return E_INVALIDARG;
    ObjectLock lock(this);
    *pSeconds = m_granularity;
    return S_OK;
}

HRESULT CTimelineSearchSession::AddEventFilter(LONG eventType)
{
    if (!EventKindOf(eventType))
        return E_NOTIMPL;
    return KeepEventType(eventType);
}

HRESULT CTimelineSearchSession::ClearEventFilter()
{
    return ClearEventTypes();
}

HRESULT CTimelineSearchSession::Search()
{
    Trace(kPerform, 3, u"Begin");
    const HRESULT hr = PerformTimelineSearch();
    Trace(kPerform, 3, u"End");
    return hr;
}

HRESULT CTimelineSearchSession::PerformTimelineSearch()
{
    CComPtr<TNX::IMediaFileReader> reader;
    LONG type = 0, granularity = 1;
    {
        ObjectLock lock(this);
        reader = m_reader;
        type = m_type;
        granularity = m_granularity;
    }
    std::vector<ULONG> tracks;
    bool listed = false;
    if (reader && SUCCEEDED(ReadTrackIds(reader, &tracks))) {
        listed = true;
        const std::vector<LONG> wanted = IdentifierFilter();
        std::erase_if(tracks, [&](ULONG id) { return !TrackWanted(wanted, id); });
    } else {
        tracks.clear();
    }

    CComPtr<TNX::ITimeline> timeline;
    CComPtr<TNX::ITimelineFill> fill;
    HRESULT hr = CreateStarted(TNX::CLSID_Timeline, &timeline.p);
    if (SUCCEEDED(hr))
        hr = timeline->QueryInterface(&fill.p);
    if (FAILED(hr))
        return hr;

    CComPtr<TNX::ITime64> startFilter, endFilter;
    DATE from = 0, to = 0;
    if (FAILED(hr = get_StartTimeFilter(&startFilter.p)) || FAILED(hr = get_EndTimeFilter(&endFilter.p)) ||
        FAILED(hr = ReadFilters(&from, &to)))
        return hr;
    Grid grid{timeline, fill, {FilterUnits(from), granularity}, 0, FilterUnits(from), FilterUnits(to), EventFilter()};
    grid.count = grid.columns.CountTo(grid.filterEnd);
    const std::uint64_t rows = static_cast<std::uint64_t>(tracks.size()) * grid.kinds.size();
    if (grid.count > std::numeric_limits<LONG>::max() ||
        static_cast<std::uint64_t>(grid.count) * std::max<std::uint64_t>(rows, 1) > kMaxTimelineSearchCells) {
        // The default filters (1800 to 2100) are such a span: nothing sensible can be drawn.
        Log(kPerform, u"Error", 1, u"Timeline from %s to %s in steps of %d s is too large", DateText(from),
            DateText(to), granularity);
        return E_INVALIDARG;
    }

    bool headerSet = false, rowsSet = true;
    if (listed) {
        fill->SetRowCount(static_cast<LONG>(rows));
        fill->SetColCount(static_cast<LONG>(grid.count));
        fill->SetGranularity(granularity);
        fill->SetStartTime(startFilter);
        fill->SetEndTime(endFilter);
        headerSet = SUCCEEDED(fill->SetSearchType(type));
    }
    if (headerSet) {
        LONG row = 1;
        for (const ULONG track : tracks) {
            for (const LONG kind : grid.kinds) {
                CComPtr<TNX::ITimelineRowInfoFill> info;
                if (FAILED(hr = CreateStarted(TNX::CLSID_TimelineRowInfo, &info.p)))
                    return hr;
                info->SetTrackID(static_cast<LONG>(track));
                info->SetEventType(kind);
                rowsSet = SUCCEEDED(fill->SetRowInfo(row++, info));
            }
        }
        if (rowsSet) {
            for (std::size_t i = 0; i < tracks.size(); ++i) {
                FillTrack(grid, tracks[i], static_cast<LONG>(1 + i * grid.kinds.size()));
                ReportTracksDone(i + 1, tracks.size());
                if (StopRequested())
                    return S_OK; // no final delivery
            }
        }
    }
    if (StopRequested())
        return S_OK;
    Deliver(timeline, true);
    // The plain timeline counts as complete once delivered; the continuous one by its steps.
    if (type == TNX::steTimeline)
        return S_OK;
    return listed && headerSet && rowsSet ? S_OK : E_FAIL;
}

namespace {

// One track's rows as the search has set them, written into the grid only where they differ
// from what was written before. Each cell written takes the grid's lock, and over a day a GOV a
// second sets each cell of a minute's column sixty times over.
class TrackCells {
public:
    TrackCells(TNX::ITimelineFill* fill, LONG firstRow, LONG rows, std::int64_t count)
        : m_fill(fill), m_firstRow(firstRow), m_count(count),
          m_wanted(static_cast<std::size_t>(rows) * static_cast<std::size_t>(std::max<std::int64_t>(count, 0)), 0),
          m_written(m_wanted.size(), kNeverWritten), m_dirtyFrom(1), m_dirtyTo(count)
    {
    }
    TrackCells(const TrackCells&) = delete;
    TrackCells& operator=(const TrackCells&) = delete;

    // Columns [from, to] of row `row` (0 is the track's first), as far as the grid has them.
    void Set(LONG row, std::int64_t from, std::int64_t to, std::uint8_t value)
    {
        from = std::max<std::int64_t>(from, 1);
        to = std::min(to, m_count);
        if (from > to)
            return;
        std::uint8_t* cells = m_wanted.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(m_count);
        std::fill(cells + (from - 1), cells + to, value);
        m_dirtyFrom = std::min(m_dirtyFrom, from);
        m_dirtyTo = std::max(m_dirtyTo, to);
    }

    void Flush()
    {
        if (m_dirtyFrom > m_dirtyTo)
            return;
        const std::size_t rows = m_count > 0 ? m_wanted.size() / static_cast<std::size_t>(m_count) : 0;
        for (std::size_t r = 0; r < rows; ++r) {
            const std::size_t base = r * static_cast<std::size_t>(m_count);
            for (std::int64_t c = m_dirtyFrom; c <= m_dirtyTo; ++c) {
                const std::size_t at = base + static_cast<std::size_t>(c - 1);
                if (m_wanted[at] == m_written[at])
                    continue;
                m_fill->SetCell(m_firstRow + static_cast<LONG>(r), static_cast<LONG>(c), m_wanted[at]);
                m_written[at] = m_wanted[at];
            }
        }
        m_dirtyFrom = m_count + 1;
        m_dirtyTo = 0;
    }

private:
    static constexpr std::uint8_t kNeverWritten = 2;
    TNX::ITimelineFill* m_fill;
    LONG m_firstRow;
    std::int64_t m_count;
    std::vector<std::uint8_t> m_wanted;
    std::vector<std::uint8_t> m_written;
    std::int64_t m_dirtyFrom; // columns not yet written, [from, to]
    std::int64_t m_dirtyTo;
};

} // namespace

void CTimelineSearchSession::FillTrack(const Grid& grid, ULONG track, LONG firstRow)
{
    const LONG rows = static_cast<LONG>(grid.kinds.size());
    const auto clamp = [&](std::int64_t column) { return std::clamp<std::int64_t>(column, 1, grid.count + 1); };
    // Every cell of the track starts cleared; what is set reaches the grid at each delivery and
    // when the track is done, however its walk ends.
    TrackCells cells(grid.fill, firstRow, rows, grid.count);
    struct FlushAtEnd {
        TrackCells& cells;
        ~FlushAtEnd() { cells.Flush(); }
    } flushAtEnd{cells};

    CComPtr<TNX::IMediaFileReader> reader;
    {
        ObjectLock lock(this);
        reader = m_reader;
    }
    LONGLONG first = 0, last = 0;
    if (!reader || FAILED(reader->GetFirstTime(track, &first)) || FAILED(reader->GetLastTime(track, &last)))
        return;
    if (grid.filterStart >= last || grid.filterEnd <= first || grid.filterStart >= grid.filterEnd)
        return;
    const std::int64_t w0 = std::max<std::int64_t>(first, grid.filterStart);
    const std::int64_t w1 = std::min<std::int64_t>(last, grid.filterEnd);
    const std::int64_t lastColumn = grid.columns.ColumnOf(w1);

    GovHeaderMoves moves(reader);
    RecordHead start;
    if (FAILED(moves.HeadAt(track, w0, &start)))
        return;
    if (start.time < w0 && FAILED(moves.NextHead(track, &start)))
        return;

    std::vector<std::uint32_t> masks;
    for (const LONG kind : grid.kinds)
        masks.push_back(EventKindOf(kind)->mask);
    TimelineColumnCursor starts(grid.columns), ends(grid.columns);
    std::uint32_t watched = 0;
    for (const std::uint32_t mask : masks)
        watched |= mask;
    // A record that sets the very cells of the record before it changes nothing (a minute's
    // column holds sixty GOVs of a second): it is passed over.
    struct Cells {
        std::int64_t c0, c1;
        std::uint32_t flags;
        bool operator==(const Cells&) const = default;
    };
    Cells lastSet{0, 0, 0};
    bool lastValid = false;
    std::int64_t pendingLoss = 0; // 0: none
    // A filling grid is delivered by time, not by records: a day of a GOV a second would post
    // thousands of copies of the same grid.
    auto lastDelivery = std::chrono::steady_clock::now();
    auto lastRead = lastDelivery;
    int counted = 0, stride = kRecordsPerClockRead;
    bool moved = true;
    const auto take = [&](const RecordHead& head) {
        if (head.isGov && head.segment != kSkippedSegment) {
            const std::uint32_t flags = head.flags;
            const std::int64_t c0 = clamp(starts.ColumnOf(head.time));
            std::int64_t c1 = clamp(ends.ColumnOfStamp(head.lastFrameStamp));
            const Cells set{c0, c1, flags & watched};
            if (flags & kVideoLoss) {
                // A video loss marks 15 seconds past its GOV, and the next picture clears that.
                c1 = std::min(clamp(grid.columns.ColumnOf(GovEndUnits(head), kVideoLossTailSeconds)), lastColumn);
                pendingLoss = c1;
                lastValid = false;
            } else if (pendingLoss) {
                for (LONG r = 0; r < rows; ++r)
                    cells.Set(r, c0, pendingLoss, 0);
                pendingLoss = 0;
                lastValid = false;
            }
            if (!lastValid || !(lastSet == set)) {
                for (LONG j = 0; j < rows && !StopRequested(); ++j)
                    if (flags & masks[static_cast<std::size_t>(j)])
                        cells.Set(j, c0, c1, 1);
                lastSet = set;
                lastValid = !(flags & kVideoLoss);
            }
        }
    };
    // The records come in runs within a column, of equal flags and segment and with stamps that
    // do not run backwards: each record of a run sets the cells from the column's own to its end's,
    // which the last record's end reaches furthest, and the first alone may clear a video loss's
    // tail. So the first and the last set what all of them set.
    const GovHeaderMoves::RunCuts cuts{w1, grid.columns.origin, grid.columns.granularity * kUnitsPerSecond};
    RecordRun run{start, start, 1};
    while (moved && w0 <= run.first.time && run.first.time <= w1 && !StopRequested()) {
        take(run.first);
        if (run.count > 1)
            take(run.last);
        moved = SUCCEEDED(moves.NextRun(track, cuts, &run));
        if (++counted == stride) {
            counted = 0;
            const auto now = std::chrono::steady_clock::now();
            // Read often enough to deliver within a sixteenth of the interval, and no more.
            if (now - lastRead < m_partialEvery / 16 && stride < kMaxRecordsPerClockRead)
                stride *= 2;
            lastRead = now;
            if (moved && now - lastDelivery >= m_partialEvery) {
                cells.Flush();
                Deliver(grid.timeline, false);
                lastDelivery = now;
            }
        }
    }
}

void CTimelineSearchSession::Deliver(TNX::ITimeline* timeline, bool last)
{
    // The grid fills in place, so a filling grid that finds enough deliveries still waiting on
    // the owner thread is left to them. Unbounded, a long search posts faster than the owner
    // thread takes them, and once the thread's queue is full the end of the search is lost with
    // the rest. The last delivery always goes.
    if (!last && m_deliveriesWaiting.load() >= kMaxWaitingDeliveries)
        return;
    ++m_deliveriesWaiting;
    if (!PostResult(HookMessage::SearchSessionTimelineAvailable, timeline))
        --m_deliveriesWaiting;
}

void CTimelineSearchSession::OnDelivered(HookMessage message, IUnknown* result)
{
    if (message != HookMessage::SearchSessionTimelineAvailable)
        return;
    --m_deliveriesWaiting;
    auto* timeline = static_cast<TNX::ITimeline*>(result);
    LONG type = 0;
    {
        ObjectLock lock(this);
        type = m_type;
    }
    if (TraceWanted(2)) {
        DATE from = 0, to = 0;
        ReadSpanDates(timeline, &from, &to);
        LONG columns = 0, rows = 0, granularity = 0;
        timeline->get_ColCount(&columns);
        timeline->get_RowCount(&rows);
        timeline->get_Granularity(&granularity);
        Trace("CTimelineSearchSession::OnTimelineAvailable", 2,
              u"Timeline search timeline found from %s to %s, columns %d, rows %d, granularity %d", DateText(from),
              DateText(to), columns, rows, granularity);
    }
    FireEvent(TNX::_ISearchSessionEvents::Dispid::TimelineAvailable, type, timeline);
}

} // namespace Quendar
