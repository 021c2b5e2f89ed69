// A generated export of four tracks with gaps, opened through the SDK's device connector and the
// archive plug-in: the timeline's cache searches its cached range at the zoom's granularity and
// its lines hold, as recorded spans, exactly the spans the generator wrote for each track.
#include <gtest/gtest.h>

#include "connector/plugins.h"
#include "fourtracks.h"
#include "testsupport/plugins.h"
#include "testsupport/pump.h"
#include "timeline/cache.h"

using namespace timeline;
using namespace timeline::testing;

namespace {

struct Progress : ITNXTimelineCacheEvents {
    int completed = 0;
    int last = -1;
    void OnSearchCompleted() override { ++completed; }
    void OnProgressChanged(int percent) override { last = percent; }
};

class TimelineOverArchive : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new QTemporaryDir;
        s_generated = GenerateFourTracks(*s_dir);
        s_registered = vt::testing::RegisterServer(QStringLiteral(QUENDAR_LIBRARY));
    }
    static void TearDownTestSuite()
    {
        TNX::ShutdownPluginCores();
        delete s_dir;
        s_dir = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_generated);
        ASSERT_EQ(s_registered, S_OK);
        ASSERT_NO_FATAL_FAILURE(archive.Open(*s_dir));
        db = archive.db.get();
        system.db = db;
    }
    void TearDown() override
    {
        cache.reset();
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

    static QTemporaryDir* s_dir;
    static bool s_generated;
    static HRESULT s_registered;
    OpenedExport archive;
    mediadb::CTNXDeviceMediaDB* db = nullptr;
    ExportSystem system;
    Progress progress;
    std::unique_ptr<CTNXTimelineCache> cache;
};
QTemporaryDir* TimelineOverArchive::s_dir = nullptr;
bool TimelineOverArchive::s_generated = false;
HRESULT TimelineOverArchive::s_registered = E_FAIL;

class AtZoom : public TimelineOverArchive, public ::testing::WithParamInterface<int> {};

TEST_P(AtZoom, CachedSpansAreWhatTheGeneratorWrote)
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
INSTANTIATE_TEST_SUITE_P(Levels, AtZoom, ::testing::Values(0, 2, 3));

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

} // namespace
