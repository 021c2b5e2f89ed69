// The lines of a timeline: their labels, which marks a query returns and removes, and a line
// rebuilt from another keeping its marks and shown flags.
#include <gtest/gtest.h>

#include "testsupport/timeline/fakes.h"
#include "timeline/cachecamera.h"

using namespace timeline;
using namespace timeline::testing;

namespace {

using Span = std::pair<DATE, DATE>;

std::vector<Span> Spans(const MarkSet& marks)
{
    std::vector<Span> out;
    for (const ISDKTimeInterval* m : marks)
        out.emplace_back(m->GetStart(), m->GetEnd());
    std::sort(out.begin(), out.end());
    return out;
}

class Line : public ::testing::Test {
protected:
    void SetUp() override
    {
        db.tracks[5] = {track5, QString(), QStringLiteral("tcp://admin:secret@10.0.0.9:3000")};
        db.tracks[0x30001] = {CameraId(db.url, 0x30001, CameraId::typeTrack, 0), QString(),
                              QStringLiteral("tcp://10.0.0.9")};
        db.tracks[7] = {CameraId(db.url, 7, CameraId::typeTrack, 0), QStringLiteral("Gate"), QString()};
        system.databases = {&db};
    }
    FakeDatabase db;
    FakeSystem system;
    CameraId track5{db.url, 5, CameraId::typeTrack, 0};
};

TEST_F(Line, LabelsComeFromTheTrackNameOrItsDeviceWithoutCredentials)
{
    EXPECT_EQ(CTNXTimelineCacheCamera(CameraId(db.url, 7, CameraId::typeTrack, 0), &system).GetLabel(), u"Gate");
    EXPECT_EQ(CTNXTimelineCacheCamera(track5, &system).GetLabel(), u"tcp://10.0.0.9:3000/0005");
    EXPECT_EQ(CTNXTimelineCacheCamera(CameraId(db.url, 0x30001, CameraId::typeTrack, 0), &system).GetLabel(),
              u"tcp://10.0.0.9/0003");
    system.cameraNames[QStringLiteral("dev3")] = QStringLiteral("Hall");
    EXPECT_EQ(CTNXTimelineCacheCamera(CameraId(u"dev", 3, CameraId::typeVideo, 0), &system).GetLabel(), u"Hall");
    EXPECT_EQ(CTNXTimelineCacheCamera(CameraId(u"dev", 4, CameraId::typeVideo, 0), &system).GetLabel(), u"");
}

TEST_F(Line, IntervalsIntersectWhenTheyTouch)
{
    using mediadb::CTNXTimeInterval;
    EXPECT_TRUE(CTNXTimeInterval(1, 2).Overlaps(CTNXTimeInterval(2, 3)));
    EXPECT_FALSE(CTNXTimeInterval(1, 2).Overlaps(CTNXTimeInterval(3, 4)));
    EXPECT_TRUE(CTNXTimeInterval(1, 4).Overlaps(CTNXTimeInterval(2, 3)));
    EXPECT_TRUE(CTNXTimeInterval(2, 3).Overlaps(CTNXTimeInterval(1, 4)));
}

TEST_F(Line, QueriesAndRemovalPickTheMarksTheyShould)
{
    CTNXTimelineCacheCameraMarks marks(track5, 4, &system);
    for (Span s : {Span{4, 5}, Span{6, 7}, Span{5.5, 5.6}, Span{4, 7}, Span{3, 4.9}})
        marks.Marks().insert(new mediadb::CTimelineMarkData(s.first, s.second, 0, QString()));
    MarkSet found;
    marks.GetMarks(mediadb::CTNXTimeInterval(5, 6), found);
    EXPECT_EQ(Spans(found), (std::vector<Span>{{4, 5}, {4, 7}, {5.5, 5.6}, {6, 7}}));
    EXPECT_TRUE(marks.HasMarkAt(4.9));
    EXPECT_FALSE(marks.HasMarkAt(3.0 - 1e-9));

    CTNXTimelineCacheCameraMarks within(track5, 4, &system);
    for (Span s : {Span{5, 6}, Span{5.2, 5.3}, Span{4.9, 5.5}})
        within.Marks().insert(new mediadb::CTimelineMarkData(s.first, s.second, 0, QString()));
    within.RemoveMarksWithin(mediadb::CTNXTimeInterval(5, 6));
    EXPECT_EQ(Spans(within.Marks()), (std::vector<Span>{{4.9, 5.5}}));
}

TEST_F(Line, ARebuiltLineKeepsEveryKindsMarksAndShownFlags)
{
    CTNXTimelineCacheCamera line(track5, &system);
    EXPECT_TRUE(line.IsShown(6));
    EXPECT_FALSE(line.IsShown(30));
    line.SetShown(30, true);
    line.SetShown(4, false);
    line.GetKindMarks(6)->Marks().insert(new mediadb::CTimelineMarkData(1, 2, 0, QString()));
    line.GetKindMarks(30)->Marks().insert(new mediadb::CTimelineMarkData(3, 4, 30, QStringLiteral("note")));

    CTNXTimelineCacheCamera copy(line);
    EXPECT_EQ(copy.GetLabel(), line.GetLabel());
    EXPECT_TRUE(copy.IsShown(30));
    EXPECT_FALSE(copy.IsShown(4));
    EXPECT_EQ(Spans(copy.GetKindMarks(6)->Marks()), (std::vector<Span>{{1, 2}}));
    ASSERT_EQ(copy.GetKindMarks(30)->Marks().size(), 1u);
    EXPECT_EQ((*copy.GetKindMarks(30)->Marks().begin())->GetText(), u"note");
    EXPECT_TRUE(copy.GetKindMarks(4)->Marks().empty());
    // Copies, not the same marks.
    EXPECT_NE(*copy.GetKindMarks(6)->Marks().begin(), *line.GetKindMarks(6)->Marks().begin());
}

TEST_F(Line, ResultRowsReplaceOnlyTheRowsOfItsOwnTracks)
{
    db.tracks[8] = {CameraId(u"other", 1, CameraId::typeVideo, 0), QString(), QString()};
    CTNXTimelineCacheCamera line(track5, &system);
    line.GetKindMarks(4)->Marks().insert(new mediadb::CTimelineMarkData(1, 2, 0, QString()));
    line.GetKindMarks(6)->Marks().insert(new mediadb::CTimelineMarkData(1, 2, 0, QString()));

    line.ClearResultRows({{4, 8}});
    EXPECT_EQ(line.GetKindMarks(4)->Marks().size(), 1u);

    const FakeTimelineResult result(&db, 0, 10, {{6, 5, {{3, 4}, {6, 7}}}, {4, 8, {{9, 10}}}});
    ResultRows rows;
    result.GetData(rows);
    line.ClearResultRows(rows);
    line.AddTimelineResult(&result);
    EXPECT_EQ(Spans(line.GetKindMarks(6)->Marks()), (std::vector<Span>{{3, 4}, {6, 7}}));
    EXPECT_EQ(Spans(line.GetKindMarks(4)->Marks()), (std::vector<Span>{{1, 2}}));
}

TEST_F(Line, WithoutADatabaseResultsAddNothing)
{
    CTNXTimelineCacheCamera line(CameraId(u"nowhere", 1, CameraId::typeSource, 0), &system);
    EXPECT_EQ(line.GetLabel(), u"");
    const FakeTimelineResult result(&db, 0, 10, {{6, 1, {{3, 4}}}});
    line.AddTimelineResult(&result);
    EXPECT_TRUE(line.GetKindMarks(6)->Marks().empty());
}

} // namespace
