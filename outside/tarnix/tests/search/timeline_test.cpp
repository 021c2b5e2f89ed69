// The SDK's timeline grid and row objects as a search fills them and a viewer reads them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/com/activation.h"
#include "platform/com/atlbase.h"
#include "platform/com/ptr.h"
#include "platform/com/safearray.h"
#include "search/timeline.h"
#include "tarnix/classes.h"
#include "tarnix/search.h"
#include "tarnix/time64.h"

namespace {

template <class I> CComPtr<I> Make(REFCLSID clsid)
{
    CComPtr<I> object;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, vt::uuidof<I>(), reinterpret_cast<void**>(&object.p)), S_OK);
    return object;
}

// Gives a new grid of the asked size through its writing interface. The sizes go in before
// anything else because cells, raw data and row infos are all checked against them.
CComPtr<TNX::ITimelineFill> Grid(LONG rows, LONG cols)
{
    CComPtr<TNX::ITimelineFill> fill;
    EXPECT_EQ(TNX::CreateTimeline(&fill.p), S_OK);
    EXPECT_EQ(fill->SetRowCount(rows), S_OK);
    EXPECT_EQ(fill->SetColCount(cols), S_OK);
    return fill;
}

// The reading interface of the same object, so whatever is written through fill shows up here at
// once.
CComPtr<TNX::ITimeline> View(TNX::ITimelineFill* fill)
{
    CComPtr<TNX::ITimeline> timeline;
    EXPECT_EQ(fill->QueryInterface(&timeline), S_OK);
    return timeline;
}

// The value starts as set, so a GetCell that succeeded without writing its result would fail the
// tests that expect a clear cell. Only VARIANT_TRUE itself counts as set; a plain 1 would read as
// clear.
bool Cell(TNX::ITimeline* t, LONG row, LONG col)
{
    VARIANT_BOOL v = VARIANT_TRUE;
    EXPECT_EQ(t->GetCell(row, col, &v), S_OK);
    return v == VARIANT_TRUE;
}

TEST(Timeline, IsCreatedByClassId)
{
    auto byClass = Make<TNX::ITimeline>(TNX::CLSID_Timeline);
    ASSERT_TRUE(byClass);
    CComQIPtr<TNX::ITimelineFill> fill(byClass.p);
    EXPECT_TRUE(fill);
    auto row = Make<TNX::ITimelineRowInfo>(TNX::CLSID_TimelineRowInfo);
    ASSERT_TRUE(row);
    CComQIPtr<TNX::ITimelineRowInfoFill> rowFill(row.p);
    EXPECT_TRUE(rowFill);
}

TEST(Timeline, CellsOutsideTheGridAreIgnoredAndReadAsClear)
{
    auto fill = Grid(2, 3);
    auto timeline = View(fill);
    // Rows and columns count from 1, so (2, 3) is the last cell of this grid.
    EXPECT_EQ(fill->SetCell(2, 3, 1), S_OK);
    EXPECT_EQ(fill->SetCell(1, 1, 7), S_OK); // any non-zero value sets
    // Column C + 1 is what a search addresses at the very end of its window.
    for (auto [row, col] : {std::pair{1, 4}, {3, 1}, {0, 1}, {1, 0}, {-1, -1}})
        EXPECT_EQ(fill->SetCell(row, col, 1), S_FALSE) << row << "," << col;
    EXPECT_TRUE(Cell(timeline, 2, 3));
    EXPECT_TRUE(Cell(timeline, 1, 1));
    EXPECT_FALSE(Cell(timeline, 1, 4));
    EXPECT_FALSE(Cell(timeline, 3, 1));

    SAFEARRAY* raw = nullptr;
    ASSERT_EQ(timeline->GetRawData(&raw), S_OK);
    // Attach takes ownership of the array that GetRawData returned, so it is destroyed with cells.
    CComSafeArray<BYTE> cells;
    ASSERT_EQ(cells.Attach(raw), S_OK);
    ASSERT_EQ(cells.GetCount(), 6u);
    // The byte index is (row - 1) * columns + (col - 1): cell (1, 1) lands at 0 and cell (2, 3) at
    // 1 * 3 + 2 = 5. The 7 written above comes back as 1.
    const BYTE expected[] = {1, 0, 0, 0, 0, 1}; // row by row
    for (LONG i = 0; i < 6; ++i)
        EXPECT_EQ(cells.GetAt(i), expected[i]) << i;

    EXPECT_EQ(fill->SetCell(1, 1, 0), S_OK);
    EXPECT_FALSE(Cell(timeline, 1, 1));
}

TEST(Timeline, RawDataMustMatchTheGrid)
{
    auto fill = Grid(1, 4);
    auto timeline = View(fill);
    // One row of four columns needs exactly four bytes; three are refused.
    CComSafeArray<BYTE> wrong(3);
    EXPECT_EQ(fill->SetRawData(wrong), E_INVALIDARG);
    CComSafeArray<BYTE> right(4);
    // The array counts from 0 and the grid from 1, so index 2 is column 3 of row 1.
    right.SetAt(2, 1);
    EXPECT_EQ(fill->SetRawData(right), S_OK);
    EXPECT_TRUE(Cell(timeline, 1, 3));
    EXPECT_FALSE(Cell(timeline, 1, 2));
}

TEST(Timeline, HeaderRowsAndTimesReadBack)
{
    auto fill = Grid(2, 10);
    auto timeline = View(fill);
    EXPECT_EQ(fill->SetSearchType(1), S_OK);
    EXPECT_EQ(fill->SetGranularity(10), S_OK);
    auto row = Make<TNX::ITimelineRowInfoFill>(TNX::CLSID_TimelineRowInfo);
    EXPECT_EQ(row->SetTrackID(3), S_OK);
    EXPECT_EQ(row->SetEventType(23), S_OK);
    // Row infos count from 1 like the cells: 2 is the last row here and 3 is already outside.
    EXPECT_EQ(fill->SetRowInfo(2, row), S_OK);
    EXPECT_EQ(fill->SetRowInfo(3, row), E_INVALIDARG);
    auto start = Make<TNX::ITime64>(TNX::CLSID_Time64);
    start->put_UTC(45292.5);
    EXPECT_EQ(fill->SetStartTime(start), S_OK);
    start->put_UTC(1.0); // the grid keeps the value it was given

    LONG value = 0;
    ASSERT_EQ(timeline->get_SearchType(&value), S_OK);
    EXPECT_EQ(value, 1);
    ASSERT_EQ(timeline->get_Granularity(&value), S_OK);
    EXPECT_EQ(value, 10);
    ASSERT_EQ(timeline->get_RowCount(&value), S_OK);
    EXPECT_EQ(value, 2);
    ASSERT_EQ(timeline->get_ColCount(&value), S_OK);
    EXPECT_EQ(value, 10);
    // A row that was never given an info answers S_OK with a null pointer, so a reader has to test
    // the pointer as well as the result. As info stays null, it can be passed again below without
    // a release.
    CComPtr<TNX::ITimelineRowInfo> info;
    ASSERT_EQ(timeline->get_TimelineInfo(1, &info.p), S_OK);
    EXPECT_FALSE(info);
    ASSERT_EQ(timeline->get_TimelineInfo(2, &info.p), S_OK);
    ASSERT_TRUE(info);
    ASSERT_EQ(info->get_TrackID(&value), S_OK);
    EXPECT_EQ(value, 3);
    ASSERT_EQ(info->get_EventType(&value), S_OK);
    EXPECT_EQ(value, 23);
    CComPtr<TNX::ITime64> got;
    ASSERT_EQ(timeline->get_StartTime(&got.p), S_OK);
    DATE utc = 0;
    ASSERT_TRUE(got);
    got->get_UTC(&utc);
    EXPECT_EQ(utc, 45292.5);
    // A time that was never set is reported the same way: success and a null pointer.
    CComPtr<TNX::ITime64> none;
    ASSERT_EQ(timeline->get_EndTime(&none.p), S_OK);
    EXPECT_FALSE(none);
}

TEST(Timeline, RefusesAGridTooLargeToHold)
{
    auto fill = Grid(4, 100);
    auto timeline = View(fill);
    // The smallest column count that cannot fit with four rows: 4 * (max / 4 + 1) is above the
    // maximum even after the division rounds down. With a maximum of 1000 it would be 251 columns,
    // or 1004 cells.
    const LONG cols = static_cast<LONG>(TNX::kMaxTimelineCells / 4 + 1);
    EXPECT_EQ(fill->SetColCount(cols), E_OUTOFMEMORY);
    EXPECT_EQ(fill->SetRowCount(-1), E_INVALIDARG);
    // Refused sizes must leave the grid as it was, so the column count is still the 100 given at
    // the start.
    LONG value = 0;
    timeline->get_ColCount(&value);
    EXPECT_EQ(value, 100);
}

// A viewer may read the grid while the search still writes it.
TEST(Timeline, ReadsWhileAnotherThreadFills)
{
    auto fill = Grid(8, 4096);
    auto timeline = View(fill);
    std::atomic<bool> done{false};
    std::atomic<bool> reading{false};
    std::thread writer([&] {
        // Writing starts once the reader has begun, however the threads are scheduled.
        while (!reading)
            std::this_thread::yield();
        for (LONG c = 1; c <= 4096; ++c)
            for (LONG r = 1; r <= 8; ++r)
                fill->SetCell(r, c, 1);
        done = true;
    });
    while (!done) {
        SAFEARRAY* raw = nullptr;
        ASSERT_EQ(timeline->GetRawData(&raw), S_OK);
        SafeArrayDestroy(raw);
        // Set only after a first complete read. The writer waits for it, so done cannot become
        // true before the loop has read the grid at least once.
        reading = true;
    }
    writer.join();
    // The last cell the writer sets. It is read after the join, so no write can still be under
    // way.
    EXPECT_TRUE(Cell(timeline, 8, 4096));
}

} // namespace
