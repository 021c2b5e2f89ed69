// The generated export of four tracks with gaps (fourtracks.h), opened through the SDK's device connector and the
// archive plug-in: the timeline's cache searches its cached range at the zoom's granularity and
// its lines hold, as recorded spans, exactly the spans the generator wrote for each track.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <QTemporaryDir>

#include "fourtracks.h"
#include "mediadb/devicemediadb.h"
#include "platform/com/activation.h"
#include "qztgen.h"
#include "tarnix/classes.h"
#include "tarnix/connector.h"
#include "tarnix/device.h"
#include "testsupport/pluginarchives.h"
#include "testsupport/plugins.h"
#include "testsupport/pump.h"
#include "timeline/cache.h"

using namespace timeline;

namespace {

using namespace timeline::testing;

// The opened file is the manager and the database of every one of its tracks.
using FileSystem = ExportSystem;

class TimelineOverArchive : public OverFourTracks {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Archives().Made());
        ASSERT_EQ(s_registered, S_OK);
        Open(Archives().Path(QStringLiteral("four.qzt")));
    }
    // Opens a generated set through the device connector and waits for its tracks and range.
    void Open(const QString& path)
    {
        ASSERT_NO_FATAL_FAILURE(archive.Open(path));
        db = archive.db.get();
        system.db = db;
    }
    void TearDown() override
    {
        cache.reset();
        db = nullptr;
        archive.Close();
        vt::testing::PumpPending();
    }

    // Shows the four tracks at a zoom level around the middle of the recording and waits for
    // the search to have delivered everything.
    void Fill(int level)
    {
        cache = std::make_unique<CTNXTimelineCache>(nullptr, level, &system);
        cache->AttachObserver(&progress);
        std::vector<CameraId> tracks;
        for (ULONG t = 1; t <= 4; ++t)
            tracks.emplace_back(db->GetUrl(), t, CameraId::typeTrack, 0);
        cache->SetCameras(tracks);
        cache->SetCenterViewRange(At(30), true);
        cache->UpdateCache();
        ASSERT_TRUE(cache->IsSearchRequested());
        ASSERT_TRUE(vt::testing::PumpUntil([&] { return progress.last >= 100 && progress.completed > 0; }, 60));
        vt::testing::PumpPending();
        cache->DetachObserver(&progress);
    }
    std::vector<Span> Recorded(unsigned line) const
    {
        std::vector<Span> out;
        for (const mediadb::ISDKTimeInterval* m : cache->GetLine(line)->GetKindMarks(kVideoRecorded)->Marks())
            out.emplace_back((m->GetStart() - At(0)) / kSecond, (m->GetEnd() - At(0)) / kSecond);
        std::sort(out.begin(), out.end());
        return out;
    }

    playertest::OpenedArchive archive;
    mediadb::CTNXDeviceMediaDB* db = nullptr;
    FileSystem system;
    CacheProgress progress;
    std::unique_ptr<CTNXTimelineCache> cache;
};

class CacheAtZoom : public TimelineOverArchive, public ::testing::WithParamInterface<int> {};

TEST_P(CacheAtZoom, CachedSpansAreWhatTheGeneratorWrote)
{
    Fill(GetParam());
    ASSERT_EQ(cache->size(), 4u);
    const double cell = cache->GetGranularityInSeconds(GetParam());
    for (unsigned line = 0; line < 4; ++line) {
        const std::vector<Span> got = Recorded(line);
        const std::vector<Span>& want = kRecorded[line];
        ASSERT_EQ(got.size(), want.size()) << "track " << line + 1;
        for (size_t i = 0; i < want.size(); ++i) {
            // A span is whole cells of the search's grid from the cached range's begin.
            EXPECT_NEAR(got[i].first, want[i].first, cell) << "track " << line + 1 << " span " << i;
            EXPECT_NEAR(got[i].second, want[i].second, cell) << "track " << line + 1 << " span " << i;
        }
    }
    EXPECT_EQ(cache->GetBeginResultRange(), cache->GetBeginCacheRange());
}

// 3 and 15 minutes at one-second cells, 30 minutes at two.
INSTANTIATE_TEST_SUITE_P(Levels, CacheAtZoom, ::testing::Values(0, 2, 3));

TEST_F(TimelineOverArchive, ARecordingRangeChangeStartsTheFirstSearch)
{
    cache = std::make_unique<CTNXTimelineCache>(nullptr, 0, &system);
    cache->SetCameras({CameraId(db->GetUrl(), 2, CameraId::typeTrack, 0)});
    cache->SetCenterViewRange(At(30), true);
    cache->UpdateCacheRange();
    EXPECT_FALSE(cache->IsSearchRequested());
    cache->OnRecordingRangeChanged(db, At(0), At(60));
    EXPECT_TRUE(cache->IsSearchRequested());
    ASSERT_TRUE(vt::testing::PumpUntil([&] { return Recorded(0).size() == 2; }, 60));
    EXPECT_NEAR(Recorded(0)[0].first, 10, 1);
}

// A search long enough to deliver its filling grid more often than the user-interface thread's
// queue holds messages (a GOV every frame: tens of thousands of heads), while that thread is busy
// elsewhere: the search still ends, and the cache's lines hold the whole grid.
class LongSearch : public TimelineOverArchive {
protected:
    static void SetUpTestSuite()
    {
        TimelineOverArchive::SetUpTestSuite();
        qztgen::Options o = Archives().Options(QStringLiteral("long.qzt"));
        o.tracks = 4;
        o.duration = kLongSeconds;
        o.width = 32;
        o.height = 32;
        o.fps = 25;
        o.gop = 1;
        o.distinctGops = 4;
        o.baseFlags = 0x1;
        o.gaps = {{kLongSeconds / 2, 60, 0}};
        s_long = Archives().Generate(o);
    }
    void SetUp() override
    {
        ASSERT_TRUE(s_long);
        ASSERT_EQ(s_registered, S_OK);
        Open(Archives().Path(QStringLiteral("long.qzt")));
    }
    static constexpr int kLongSeconds = 2400;
    static bool s_long;
};
bool LongSearch::s_long = false;

TEST_F(LongSearch, EndsAlthoughTheThreadTookNoneOfItsDeliveriesWhileItRan)
{
    cache = std::make_unique<CTNXTimelineCache>(nullptr, kWholeRecording, &system);
    struct Ended : ITNXTimelineCacheEvents {
        bool last = false, ended = false;
        void OnProgressChanged(int percent) override { last = percent >= 100; }
        void OnSearchCompleted() override { ended = last; }
    } ended;
    cache->AttachObserver(&ended);
    std::vector<CameraId> tracks;
    for (ULONG t = 1; t <= 4; ++t)
        tracks.emplace_back(db->GetUrl(), t, CameraId::typeTrack, 0);
    cache->SetCameras(tracks);
    cache->UpdateCache();
    ASSERT_TRUE(cache->IsSearchRequested());
    // The thread is busy: the search's worker runs to its end meanwhile.
    std::this_thread::sleep_for(std::chrono::seconds(8));
    EXPECT_TRUE(vt::testing::PumpUntil([&] { return ended.ended; }, 60));
    cache->DetachObserver(&ended);
    // Every track recorded until the common gap in the middle and after it.
    for (unsigned line = 0; line < 4; ++line) {
        std::vector<Span> got = Recorded(line);
        ASSERT_EQ(got.size(), 2u) << "track " << line + 1;
        const double cell = cache->GetGranularityInSeconds(kWholeRecording);
        EXPECT_NEAR(got[0].first, 0, cell);
        EXPECT_NEAR(got[0].second, kLongSeconds / 2, cell);
        EXPECT_NEAR(got[1].first, kLongSeconds / 2 + 60, cell);
        EXPECT_NEAR(got[1].second, kLongSeconds, cell);
    }
}

} // namespace
