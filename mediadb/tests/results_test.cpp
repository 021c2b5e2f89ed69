// Results as consumers read them: the query number of a track's URL, the marks a timeline row
// turns into, what an event counts as, and the track of a text hit.
#include <gtest/gtest.h>

#include "mediadb/devicemediadb.h"
#include "mediadb/results.h"
#include "recorders.h"
#include "testsupport/mediadb/sdkfakes.h"

using namespace mediadb;

namespace {

struct QueryCase {
    const char* url;
    LONG number;
};

class QueryNumber : public ::testing::TestWithParam<QueryCase> {};

// In "?track=12&c=3" the name and its equals sign take six characters, and "12" is what remains
// before the ampersand. "?ab=12" has only five characters after the question mark up to its end,
// so nothing is left and the number is 0.
TEST_P(QueryNumber, IsReadSixCharactersAfterTheQuestionMarkUpToTheFirstAmpersand)
{
    EXPECT_EQ(QueryNumberOfUrl(QString::fromLatin1(GetParam().url)), GetParam().number) << GetParam().url;
}

// In "?a=1&b=22" the first ampersand comes before the number could start, which gives 0 and not
// 22. "aspect" is one letter longer than "track", so the offset that reaches 12 in "track=12"
// would reach the equals sign in "aspect=16"; the rows still expect 16. A blank before a sign is
// accepted, a letter before the digits gives 0.
INSTANTIATE_TEST_SUITE_P(Urls, QueryNumber,
                         ::testing::Values(QueryCase{"qzt://host?track=12&c=3", 12}, QueryCase{"qzt://host?ab=12", 0},
                                           QueryCase{"qzt://host?a=1&b=22", 0}, QueryCase{"qzt://host", 0},
                                           QueryCase{"qzt://host?track= -7", -7}, QueryCase{"qzt://host?track=x1", 0},
                                           QueryCase{"vorpp4://10.1.2.3/1?aspect=16", 16},
                                           QueryCase{"vorpp4://10.1.2.3/1?aspect=12&x=3", 12},
                                           QueryCase{"qzt://host?aspect=", 0}));

// A mark is a pair of first cell and cell after the last: {1, 3} covers cells 1 and 2.
struct CellsCase {
    std::vector<int> cells;
    std::vector<std::pair<int, int>> marks; // in cells from the start
};

class TimelineMarks : public ::testing::TestWithParam<CellsCase> {};

// A mark ends where the first cell without recording starts: nothing is shown over a gap.
TEST_P(TimelineMarks, CoverExactlyTheSetCells)
{
    const DATE start = 40000.0;
    const LONG granularity = 60;
    CComPtr<mdbfakes::Timeline> sdk;
    // A grid of one row, for event type 6 and track 1, the same pair that AddMarks is asked for
    // below.
    sdk.Attach(new mdbfakes::Timeline(start, granularity, {{6, 1, GetParam().cells}}));
    CTNXSearchResultTimeline result(nullptr, sdk);
    MarkContainer marks;
    result.AddMarks(6, 1, marks);
    std::vector<std::pair<DATE, DATE>> got;
    // AddMarks hands over ownership of the intervals, so they are deleted here after reading.
    for (ISDKTimeInterval* m : marks) {
        got.emplace_back(m->GetStart(), m->GetEnd());
        delete m;
    }
    // The container's order is not part of the expectation; the expected marks are listed by start
    // time.
    std::sort(got.begin(), got.end());
    std::vector<std::pair<DATE, DATE>> expected;
    // A DATE counts days, so a cell of 60 seconds is 60 / 86400 of a day. The mark {1, 3} thus
    // runs from 60 to 180 seconds after the start.
    const DATE cell = granularity / 86400.0;
    for (auto [a, b] : GetParam().marks)
        expected.emplace_back(start + a * cell, start + b * cell);
    // Has to stop the test on a mismatch, because the loop indexes both vectors with one counter.
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        // Both sides are sums of fractions of a day and may differ in their last bits, hence the
        // comparison with tolerance.
        EXPECT_DOUBLE_EQ(got[i].first, expected[i].first) << i;
        EXPECT_DOUBLE_EQ(got[i].second, expected[i].second) << i;
    }
}

// The second row ends on a set cell, so its mark must be closed at the end of the row, at 3, with
// no empty cell to end it. The third has a single cell at each end and yields three marks; a row
// without set cells yields none.
INSTANTIATE_TEST_SUITE_P(Rows, TimelineMarks,
                         ::testing::Values(CellsCase{{0, 1, 1, 0, 0}, {{1, 3}}}, CellsCase{{0, 1, 1}, {{1, 3}}},
                                           CellsCase{{1, 0, 1, 1, 0, 1}, {{0, 1}, {2, 4}, {5, 6}}},
                                           CellsCase{{0, 0, 0}, {}}, CellsCase{{1, 1, 1, 1}, {{0, 4}}}));

// Read cell by cell or from the grid copied at once, the marks are the same.
TEST(TimelineResult, AMotionRowCountsOnlyWhereTheTrackRecorded)
{
    for (bool raw : {false, true}) {
        SCOPED_TRACE(raw ? "grid at once" : "cell by cell");
        CComPtr<mdbfakes::Timeline> sdk;
        // Cells last one second. Track 2 has motion (type 4) in all four, but its recording row
        // (type 6) is set only in cells 1 and 2, so one mark from second 1 to second 3 is left.
        // Track 3 has a motion row and no recording row.
        sdk.Attach(
            new mdbfakes::Timeline(40000.0, 1, {{4, 2, {1, 1, 1, 1}}, {6, 2, {0, 1, 1, 0}}, {4, 3, {1, 0, 0, 1}}}));
        sdk->raw = raw;
        CTNXSearchResultTimeline result(nullptr, sdk);
        EXPECT_TRUE(result.HasRow(4, 3));
        EXPECT_FALSE(result.HasRow(6, 3));
        MarkContainer marks;
        result.AddMarks(4, 2, marks);
        // An assertion, since the next line dereferences the first element.
        ASSERT_EQ(marks.size(), 1u);
        ISDKTimeInterval* m = *marks.begin();
        EXPECT_DOUBLE_EQ(m->GetStart(), 40000.0 + 1 / 86400.0);
        EXPECT_DOUBLE_EQ(m->GetEnd(), 40000.0 + 3 / 86400.0);
        delete m;
        // The last row of the grid, with no recording row of its track: every set cell counts.
        MarkContainer last;
        // Cells 0 and 3 are set with a gap between them, which makes two marks, starting at
        // seconds 0 and 3.
        result.AddMarks(4, 3, last);
        std::vector<DATE> starts;
        for (ISDKTimeInterval* mark : last) {
            starts.push_back(mark->GetStart());
            delete mark;
        }
        std::sort(starts.begin(), starts.end());
        ASSERT_EQ(starts.size(), 2u);
        EXPECT_DOUBLE_EQ(starts[0], 40000.0);
        EXPECT_DOUBLE_EQ(starts[1], 40000.0 + 3 / 86400.0);
    }
}

// Bounds are closed on both sides: 10 to 20 and 20 to 30 share just the point 20 and overlap,
// while 21 to 30 is apart. An interval whose start lies after its end contains nothing, not even a
// value between the two.
TEST(Intervals, ContainBothBoundsAndTouchingOnesOverlap)
{
    const CTNXTimeInterval a(10, 20), b(20, 30), c(21, 30), reversed(20, 10);
    EXPECT_TRUE(a.Contains(10));
    EXPECT_TRUE(a.Contains(20));
    EXPECT_FALSE(a.Contains(20.0001));
    EXPECT_TRUE(a.Overlaps(b));
    EXPECT_TRUE(b.Overlaps(a));
    EXPECT_FALSE(a.Overlaps(c));
    EXPECT_FALSE(reversed.Contains(15));
}

// 70000 does not fit into 16 bits; cut down to them it would read 4464.
TEST(TextResult, KeepsTheWholeTrackNumber)
{
    CTNXSearchResultText text(nullptr, 70000, 40000.5);
    EXPECT_EQ(text.GetTrackNumber(), 70000u);
    MarkContainer marks;
    text.AddMarks(marks);
    ASSERT_EQ(marks.size(), 1u);
    // Compared exactly: 40000.5 has an exact binary form and no arithmetic is expected on the way.
    EXPECT_EQ((*marks.begin())->GetStart(), 40000.5);
    delete *marks.begin();
}

// One event as it goes in (type, text, and whether the recorder is a TavikA) and the three flags
// expected of it.
struct FlagCase {
    LONG type;
    const char* text;
    bool tavikA;
    bool alarm;
    bool motion;
    bool contact;
};

class EventFlags : public ::testing::TestWithParam<FlagCase> {};

// A camera of a recorder that labels its alarms is an alarm only when its text says so; every
// other device's contact and motion events are alarms.
TEST_P(EventFlags, FollowTheTypeAndTheRecordersLabel)
{
    // Declared before the source and so destroyed after it: look-ups by the source find a
    // directory for its whole life.
    mdbtest::Directory directory;
    mdbtest::Device recorder;
    recorder.path = QStringLiteral("tavik://10.0.0.5");
    recorder.tavikA = GetParam().tavikA;
    directory.devices[recorder.path] = &recorder;

    // A recorder's database that knows track 2 as the recorder's camera 2.
    CTNXDeviceMediaDB source(&recorder, nullptr, 3);
    CComPtr<mdbfakes::Track> track;
    track.Attach(new mdbfakes::Track(2, 2, QStringLiteral("cam"), 0, 0, recorder.path));
    CTNXSearchResultTrack trackResult(track, false);
    // The event carries only a track number. Reporting the track first lets the source turn track
    // 2 into a camera of the recorder, which the camera id checks below rely on.
    source.OnSearchTrackResultAvailable(&trackResult);
    CComPtr<mdbfakes::Result> sdk;
    sdk.Attach(new mdbfakes::Result(GetParam().type, 2, 40000.0, 40000.1, QString::fromLatin1(GetParam().text)));
    CTNXSearchResultEvent event(&source, sdk);
    EXPECT_EQ(event.GetCameraId().DeviceText(), recorder.path);
    // The id names the recorder's camera, not the track in the database, although the event was
    // found by its track.
    EXPECT_EQ(event.GetCameraId().GetType(), CameraId::typeSource);
    EXPECT_EQ(event.IsAlarm(), GetParam().alarm);
    EXPECT_EQ(event.IsMotion(), GetParam().motion);
    EXPECT_EQ(event.IsContact(), GetParam().contact);
}

// The label decides for type 4 on a TavikA: "Alarm" is an alarm, "Motion" is not, and without that
// flag the same "Motion" is one. Type 8 is an alarm there even with an empty text. Type 20 counts
// as a contact but not as an alarm, whatever its text says.
INSTANTIATE_TEST_SUITE_P(
    Types, EventFlags,
    ::testing::Values(FlagCase{4, "Alarm", true, true, true, false}, FlagCase{4, "Motion", true, false, true, false},
                      FlagCase{4, "Motion", false, true, true, false}, FlagCase{1, "door", false, true, false, true},
                      FlagCase{20, "Alarm", false, false, false, true}, FlagCase{8, "", true, true, false, false},
                      FlagCase{6, "", false, false, false, false}));

// The line feed becomes a blank, so "a\nb" keeps its length and its words stay apart. The end time
// 0 stands for an event without end; taken as a real time, it would lie before the start.
TEST(EventResult, TextLoosesItsLineFeedsAndAnEventWithoutEndMakesNoMark)
{
    CComPtr<mdbfakes::Result> sdk;
    sdk.Attach(new mdbfakes::Result(5, 1, 40000.0, 0, QStringLiteral("a\nb")));
    CTNXSearchResultEvent event(nullptr, sdk);
    EXPECT_EQ(event.GetEventText(), QStringLiteral("a b"));
    EXPECT_TRUE(event.IsSystem());
    MarkContainer marks;
    event.AddMarks(marks);
    EXPECT_TRUE(marks.empty());
}

} // namespace
