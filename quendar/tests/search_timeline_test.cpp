// The timeline search: its grid of rows (track and event kind) by columns of seconds.
#include "quendar/tests/search_fixture.h"

#include <limits>
#include <vector>

#include "quendar/search/timelinesearch.h"

using namespace searchtest;

namespace {

std::int64_t T(double seconds)
{
    return At(0, seconds);
}

class TimelineSearchTest : public SearchTest {
protected:
    // Runs a timeline search of 10:00:00 to 10:01:40 in steps of `granularity` seconds.
    CComPtr<TNX::ISearchSession> Search(const std::vector<Track>& tracks, const std::vector<LONG>& kinds,
                                        LONG granularity = 10, LONG type = TNX::steTimeline)
    {
        Open(WriteSet(dir, QStringLiteral("t%1.qzt").arg(++m_sets), tracks));
        CComPtr<TNX::ISearchSession> s = Session(type);
        SetFilters(s, T(0), T(100));
        EXPECT_EQ(s->put_TimelineGranularity(granularity), S_OK);
        for (LONG k : kinds)
            EXPECT_EQ(s->AddEventFilter(k), S_OK);
        Run(s);
        return s;
    }
    std::vector<CComPtr<TNX::ITimeline>> Deliveries(TNX::ISearchSession* s)
    {
        std::vector<CComPtr<TNX::ITimeline>> timelines;
        for (const Fired& f : EventsOf(s))
            if (f.id == TNX::_ISearchSessionEvents::Dispid::TimelineAvailable) {
                LONG type = -1;
                s->get_Type(&type);
                EXPECT_EQ(f.args.at(0).lVal, type);
                timelines.emplace_back(CComQIPtr<TNX::ITimeline>(f.args.at(1).pdispVal));
            }
        return timelines;
    }
    // The set columns of a row of the last delivery.
    std::vector<LONG> Row(TNX::ISearchSession* s, LONG row)
    {
        const auto timelines = Deliveries(s);
        EXPECT_FALSE(timelines.empty());
        std::vector<LONG> set;
        if (timelines.empty())
            return set;
        LONG cols = 0;
        timelines.back()->get_ColCount(&cols);
        for (LONG c = 1; c <= cols; ++c) {
            VARIANT_BOOL v = VARIANT_FALSE;
            timelines.back()->GetCell(row, c, &v);
            if (v == VARIANT_TRUE)
                set.push_back(c);
        }
        return set;
    }

private:
    int m_sets = 0;
};

Gov G(double seconds, std::uint32_t flags, double length = 0.96, std::uint8_t segment = 0)
{
    return {T(seconds), flags, static_cast<std::int64_t>(length * kSecond), segment};
}

TEST_F(TimelineSearchTest, AGovMarksTheColumnsOfItsSpan)
{
    CComPtr<TNX::ISearchSession> s =
        Search({{1, QStringLiteral("c"), {G(0, 0), G(35, 0x1), G(52, 0x1, 9.5), G(99, 0)}}}, {6});
    const auto timelines = Deliveries(s);
    ASSERT_EQ(timelines.size(), 1u);
    LONG value = 0;
    timelines[0]->get_ColCount(&value);
    EXPECT_EQ(value, 10);
    timelines[0]->get_RowCount(&value);
    EXPECT_EQ(value, 1);
    timelines[0]->get_Granularity(&value);
    EXPECT_EQ(value, 10);
    // 10:00:35 is in column 4; a GOV from 10:00:52 to 10:01:01.5 covers columns 6 and 7.
    EXPECT_EQ(Row(s, 1), (std::vector<LONG>{4, 6, 7}));
    EXPECT_EQ(StateOf(s), Quendar::kSessionComplete);
    EXPECT_EQ(Progress(s), (std::vector<LONG>{99, 100}));
}

TEST_F(TimelineSearchTest, VideoLossReachesFifteenSecondsUntilThePictureReturns)
{
    // Rows: video loss, then video recorded.
    CComPtr<TNX::ISearchSession> s =
        Search({{1, QStringLiteral("c"), {G(10, 0x40, 10), G(25, 0x1), G(60, 0)}}}, {8, 6});
    // The loss from 10:00:10 to 10:00:20 would reach column 4 (10:00:35); the picture at
    // 10:00:25 clears columns 3 and 4 before it marks its own.
    EXPECT_EQ(Row(s, 1), (std::vector<LONG>{2}));
    EXPECT_EQ(Row(s, 2), (std::vector<LONG>{3}));
}

TEST_F(TimelineSearchTest, GovsOfTheSkippedSegmentMarkNothing)
{
    CComPtr<TNX::ISearchSession> s =
        Search({{1, QStringLiteral("c"), {G(0, 0), G(15, 0x1, 0.96, 0x3F), G(45, 0x1), G(90, 0)}}}, {6});
    EXPECT_EQ(Row(s, 1), (std::vector<LONG>{5}));
}

// Over a set whose index carries heads the walk takes the records in runs, each within a column;
// the grid is the one a walk of every record finds (the held reader answers no head moves), for
// runs of GOVs whose ends cross columns, whose stamps run back, of a skipped segment and of a
// video loss, in columns of several widths.
TEST_F(TimelineSearchTest, RunsWithinAColumnMarkWhatEveryRecordMarks)
{
    std::vector<Gov> govs;
    for (int i = 0; i < 30; ++i) // every fourth GOV spans 2.5 s: the next one ends before it
        govs.push_back(G(i, 0x1, i % 4 == 3 ? 2.5 : 0.96));
    for (int i = 30; i < 40; ++i)
        govs.push_back(G(i, 0x1, 0.96, i == 33 || i == 34 ? 0x3F : 0));
    for (int i = 40; i < 46; ++i)
        govs.push_back(G(i, 0x40, 0.96));
    // Three in a column of two seconds, the second reaching the next column alone.
    for (const Gov& g : {G(46, 0x1, 0.4), G(46.5, 0x1, 2.8), G(47, 0x1, 0.4)})
        govs.push_back(g);
    for (int i = 0; i < 20; ++i) // 1.5 s apart, two kinds
        govs.push_back(G(50 + 1.5 * i, 0x5, 1.2));
    govs.push_back({T(81), 0x1, kSecond, 0, true});
    govs.push_back(G(85, 0x1, 9));
    for (int i = 86; i < 100; ++i)
        govs.push_back(G(i, 0x4, 0.96));
    const std::vector<Track> tracks{{1, QStringLiteral("c"), govs}};
    const std::vector<LONG> kinds{6, 1, 8};
    const auto rows = [&](LONG granularity) {
        CComPtr<TNX::ISearchSession> s = Search(tracks, kinds, granularity);
        std::vector<std::vector<LONG>> found;
        for (LONG r = 1; r <= 3; ++r)
            found.push_back(Row(s, r));
        return found;
    };
    for (const LONG granularity : {1, 2, 3, 7, 10, 60}) {
        SCOPED_TRACE(granularity);
        const auto inRuns = rows(granularity);
        std::vector<std::vector<LONG>> byRecord;
        {
            HeldReaderClass wholeSamples;
            byRecord = rows(granularity);
        }
        EXPECT_EQ(inRuns, byRecord);
        EXPECT_FALSE(inRuns[0].empty());
        if (granularity == 1) {
            EXPECT_FALSE(inRuns[2].empty()); // wider columns: the picture after the loss clears it
        }
    }
}

TEST_F(TimelineSearchTest, RowsAreTracksByKindsInOrder)
{
    CComPtr<TNX::ISearchSession> s =
        Search({{1, QStringLiteral("a"), {G(0, 0x10), G(50, 0x1)}}, {2, QStringLiteral("b"), {G(0, 0x1), G(50, 0x10)}}},
               {6, 4}, 50, TNX::steContinuousTimeline);
    const auto timelines = Deliveries(s);
    ASSERT_FALSE(timelines.empty());
    const std::pair<LONG, LONG> rows[] = {{1, 6}, {1, 4}, {2, 6}, {2, 4}};
    for (LONG r = 1; r <= 4; ++r) {
        CComPtr<TNX::ITimelineRowInfo> info;
        ASSERT_EQ(timelines.back()->get_TimelineInfo(r, &info.p), S_OK);
        ASSERT_TRUE(info);
        LONG track = 0, kind = 0;
        info->get_TrackID(&track);
        info->get_EventType(&kind);
        EXPECT_EQ(std::make_pair(track, kind), rows[r - 1]) << r;
    }
    EXPECT_EQ(Row(s, 1), (std::vector<LONG>{2}));
    EXPECT_EQ(Row(s, 2), (std::vector<LONG>{1}));
    EXPECT_EQ(Row(s, 3), (std::vector<LONG>{1}));
    EXPECT_EQ(Row(s, 4), (std::vector<LONG>{2}));
    EXPECT_EQ(Progress(s), (std::vector<LONG>{50, 100}));
    EXPECT_EQ(StateOf(s), Quendar::kSessionComplete);
}

// A filling grid is delivered as time passes, not by a count of records: with no time between
// deliveries it goes out again and again while it fills, with all the time in the world only
// once, when it is done. Each delivery is the same grid as it stands.
TEST_F(TimelineSearchTest, AFillingGridIsDeliveredAsTimePasses)
{
    const struct {
        std::chrono::steady_clock::duration interval;
        bool partial;
    } cases[] = {{std::chrono::steady_clock::duration::zero(), true}, {std::chrono::hours(1), false}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.partial);
        Open(WriteSet(dir, QStringLiteral("p%1.qzt").arg(++n), {{1, QStringLiteral("c"), Seconds(kTen, 50, 0x1)}}));
        CComPtr<TNX::ISearchSession> s = Session(TNX::steTimeline);
        static_cast<Quendar::CTimelineSearchSession*>(static_cast<Quendar::CSearchSession*>(s.p))
            ->SetPartialDeliveryInterval(c.interval);
        SetFilters(s, T(0), T(100));
        ASSERT_EQ(s->put_TimelineGranularity(1), S_OK);
        ASSERT_EQ(s->AddEventFilter(6), S_OK);
        Run(s);
        const auto timelines = Deliveries(s);
        ASSERT_FALSE(timelines.empty());
        EXPECT_EQ(timelines.size() > 1, c.partial) << timelines.size();
        for (const auto& t : timelines)
            EXPECT_TRUE(vt::IsSameObject(t, timelines.back()));
        EXPECT_EQ(Row(s, 1).size(), 50u);
        EXPECT_EQ(StateOf(s), Quendar::kSessionComplete);
    }
}

TEST_F(TimelineSearchTest, WithoutKindsTheGridHasNoRowsAndStillCompletes)
{
    CComPtr<TNX::ISearchSession> s = Search({{1, QStringLiteral("c"), Seconds(kTen, 5, 0x1)}}, {});
    const auto timelines = Deliveries(s);
    ASSERT_EQ(timelines.size(), 1u);
    LONG rows = -1;
    timelines[0]->get_RowCount(&rows);
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(StateOf(s), Quendar::kSessionComplete);
}

TEST_F(TimelineSearchTest, RefusesAGranularityBelowOneAndASpanTooLargeToDraw)
{
    Open(WriteSet(dir, QStringLiteral("g.qzt"), {{1, QStringLiteral("c"), Seconds(kTen, 5, 0x1)}}));
    CComPtr<TNX::ISearchSession> s = Session(TNX::steTimeline);
    EXPECT_EQ(s->put_TimelineGranularity(0), E_INVALIDARG);
    LONG g = 0;
    ASSERT_EQ(s->get_TimelineGranularity(&g), S_OK);
    EXPECT_EQ(g, 1);
    // The default filters span three centuries: nothing is delivered and the search fails.
    s->AddEventFilter(6);
    Run(s);
    EXPECT_EQ(StateOf(s), Quendar::kSessionFailed);
    EXPECT_TRUE(Deliveries(s).empty());
    EXPECT_TRUE(Contains(Logged(), QStringLiteral("is too large")));
}

TEST_F(TimelineSearchTest, ASessionWithoutAReaderStaysNew)
{
    Open(WriteSet(dir, QStringLiteral("n.qzt"), {{1, QStringLiteral("c"), Seconds(kTen, 5, 0x1)}}));
    ASSERT_EQ(wrapper->Close(), S_OK);
    CComPtr<TNX::ISearchSession> s = Session(TNX::steTimeline);
    EXPECT_EQ(StateOf(s), Quendar::kSessionNew);
    EXPECT_EQ(s->Start(0), E_UNEXPECTED);
}

TEST(TimelineColumns, FollowTheGridDefinition)
{
    const Quendar::TimelineColumns c{T(0), 10};
    const std::pair<double, std::int64_t> cases[] = {{0, 1},    {9.999, 1}, {10, 2}, {35, 4},
                                                     {100, 11}, {-5, 0},    {-15, 0}};
    for (const auto& [seconds, column] : cases)
        EXPECT_EQ(c.ColumnOf(T(seconds)), column) << seconds;
    EXPECT_EQ(c.ColumnOf(T(20), 15), 4);
    EXPECT_EQ(c.CountTo(T(100)), 10);
    EXPECT_EQ(c.CountTo(T(101)), 11);
    EXPECT_EQ(c.CountTo(T(0)), 0);
    EXPECT_EQ(c.CountTo(T(-1)), 0);
}

// The cursor keeps the span of the last column it divided for: in whatever order times or record
// stamps come, it answers as the division does, one unit or tick either side of a column's edges,
// before the origin and where a column's span would overflow.
TEST(TimelineColumns, TheCursorAnswersAsTheDivisionInAnyOrder)
{
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    // The last but one has edges between two stamp ticks.
    const Quendar::TimelineColumns grids[] = {{T(0), 10}, {T(0), 1}, {T(7.5), 60}, {T(3) + 7, 5}, {0, 2'000'000'000}};
    for (const Quendar::TimelineColumns& c : grids) {
        SCOPED_TRACE(c.granularity);
        std::vector<std::int64_t> times;
        for (std::int64_t k = -3; k <= 40; ++k)
            for (const std::int64_t d : {-1, 0, 1})
                times.push_back(c.origin + k * 5 * Quendar::kUnitsPerSecond + d);
        const std::size_t forward = times.size();
        times.insert(times.end(), times.rbegin(), times.rend());
        for (std::size_t i = 0; i < forward; i += 7)
            times.push_back(times[(i * 31) % forward]);
        if (c.origin == 0)
            times.insert(times.end(), {kMax - 1, kMax, kMax - Quendar::kUnitsPerSecond, 0, kMax});
        Quendar::TimelineColumnCursor cursor(c);
        for (const std::int64_t t : times) {
            EXPECT_EQ(cursor.ColumnOf(t), c.ColumnOf(t)) << t;
            // Stamps of the ticks about t (a zone in the high bits), asked of the same cursor.
            if (t > kMax / 9 - Quendar::k1601To2000)
                continue;
            const std::int64_t ticks = (t + Quendar::k1601To2000) * 9 / 1000;
            for (const std::int64_t d : {0, 1, -1}) {
                const std::uint64_t stamp = static_cast<std::uint64_t>(ticks + d) | (std::uint64_t{5} << 57);
                EXPECT_EQ(cursor.ColumnOfStamp(stamp), c.ColumnOf(Quendar::StampUnits(stamp))) << t << " " << d;
            }
        }
    }
}

} // namespace
