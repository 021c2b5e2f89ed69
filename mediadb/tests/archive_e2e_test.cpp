// A generated export of four tracks that start and end at different times, with events, text
// records and gaps, opened through the SDK's device connector and the archive plug-in: its
// media database knows the tracks and the file's range, the queued searches find what the
// generator wrote, the authenticity check tells an untouched set from a changed one, and
// cancelling tells every requester once.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "archive/qzt_archive.h"
#include "archive/qzt_writer.h"
#include "mediadb/devicemediadb.h"
#include "platform/com/activation.h"
#include "qztgen.h"
#include "recorders.h"
#include "tarnix/classes.h"
#include "tarnix/connector.h"
#include "tarnix/device.h"
#include "testsupport/archives.h"
#include "testsupport/pluginarchives.h"
#include "testsupport/plugins.h"
#include "testsupport/pump.h"

using namespace mediadb;
using mdbtest::Finished;

namespace {

constexpr std::int64_t kStart = 756'864'000'000'000; // the generator's first GOV, 100 ns since 2000
constexpr int kSeconds = vt::testing::kFourSeconds; // one GOV a second
constexpr DATE kSecond = 1.0 / 86400.0;

DATE At(double seconds)
{
    return 36526.0 + static_cast<double>(kStart) / 864'000'000'000.0 + seconds * kSecond;
}

// Where each track's recordings begin and end, in seconds: the generator leaves out the GOVs of
// a track's own gaps, the last GOV ends with its last frame (4/5 s in).
struct Expected {
    double first, last;
};
const Expected kTracks[] = {{0, 59.8}, {10, 59.8}, {0, 49.8}, {5, 39.8}};

class OpenedArchive : public vt::testing::PluginArchiveSuite<> {
protected:
    static void SetUpTestSuite()
    {
        PluginArchiveSuite::SetUpTestSuite();
        qztgen::Options o = vt::testing::FourTracks(Archives().Options(QStringLiteral("four.qzt")));
        o.textEvery = 10;
        o.eventSpans = {{0x10, 2, 3, 0}, {0x10, 44, 2, 3}}; // motion
        Archives().Generate(o);
        s_registered = vt::testing::RegisterServer(QStringLiteral(QUENDAR_LIBRARY));
    }
    static QString Path(const char* name) { return Archives().Path(QString::fromUtf8(name)); }

    void SetUp() override
    {
        ASSERT_TRUE(Archives().Made());
        ASSERT_EQ(s_registered, S_OK);
        ASSERT_EQ(CoCreateInstance(TNX::CLSID_DeviceConnector, nullptr, CLSCTX_ALL, vt::uuidof<TNX::IDeviceConnector>(),
                                   reinterpret_cast<void**>(&connector.p)),
                  S_OK);
    }
    void TearDown() override
    {
        db.reset();
        if (proxy)
            proxy->Disconnect();
        proxy.Release();
        connector.Release();
        vt::testing::PumpPending();
    }

    // Opens the set as the media-file manager does: connect, make the file's database, queue
    // its track search and then its recorded-range search; true once the range is published.
    bool Open(const QString& path)
    {
        CComBSTR url(QStringLiteral("file://") + path), progId(u"Yra.TavikAFile.DeviceProxy");
        if (connector->Connect(url, progId, &proxy.p) != S_OK || !proxy)
            return false;
        db.reset(dynamic_cast<CTNXDeviceMediaDB*>(CreateFileMediaDatabase(path, proxy)));
        if (!db || db->GetFamilyKind() != 7)
            return false;
        // The searches run on this thread: nothing has been reported before the observer attaches.
        db->AttachObserver(&observer);
        return vt::testing::PumpUntil([&] { return !observer.ranges.empty(); }, 60);
    }
    CameraList Cams(std::initializer_list<ULONG> tracks) const
    {
        CameraList out;
        for (ULONG t : tracks)
            out.emplace_back(db->GetUrl(), t, CameraId::typeTrack, 0);
        return out;
    }
    bool WaitForEnd(const mdbtest::Callback& c)
    {
        return vt::testing::PumpUntil([&] { return !c.finished.empty(); }, 60);
    }
    int Authenticate()
    {
        observer.authentication.clear();
        DATE first = 0, last = 0;
        db->GetRecordingRange(first, last);
        db->StartAuthentication(first, last, 0);
        EXPECT_TRUE(vt::testing::PumpUntil(
            [&] { return !observer.authentication.empty() && observer.authentication.back().first == 100; }, 120));
        return db->GetAuthenticationStatus();
    }

    CComPtr<TNX::IDeviceConnector> connector;
    CComPtr<TNX::IDeviceProxy> proxy;
    std::unique_ptr<CTNXDeviceMediaDB> db;
    mdbtest::Observer observer;
};

TEST_F(OpenedArchive, KnowsItsTracksAndARangeOverAllOfThem)
{
    ASSERT_TRUE(Open(Path("four.qzt")));
    EXPECT_TRUE(db->AreTracksKnown());
    EXPECT_EQ(observer.tracksKnown, 1);
    TrackSet tracks;
    db->GetAllTracks(tracks);
    ASSERT_EQ(tracks, (TrackSet{1, 2, 3, 4}));
    for (ULONG t = 1; t <= 4; ++t) {
        EXPECT_NEAR(db->GetTrackStart(static_cast<int>(t)), At(kTracks[t - 1].first), 0.002 * kSecond) << t;
        EXPECT_NEAR(db->GetTrackEnd(static_cast<int>(t)), At(kTracks[t - 1].last), 0.002 * kSecond) << t;
        DATE first = 0, last = 0;
        db->GetCamerasRecordingRange(Cams({t}), first, last);
        EXPECT_NEAR(first, At(kTracks[t - 1].first), 0.002 * kSecond) << t;
    }
    ASSERT_EQ(observer.ranges.size(), 1u);
    EXPECT_NEAR(observer.ranges[0].first, At(0), 0.002 * kSecond);
    EXPECT_NEAR(observer.ranges[0].second, At(59.8), 0.002 * kSecond);
    EXPECT_TRUE(db->AllTracksHaveRecording());
    EXPECT_TRUE(db->CanAuthenticate());
}

TEST_F(OpenedArchive, QueuedSearchesFindWhatTheGeneratorWrote)
{
    ASSERT_TRUE(Open(Path("four.qzt")));
    mdbtest::Callback tracks, events, timeline, text;
    timeline.timelineType = 6;
    timeline.timelineTrack = 2;
    db->QueueTrackSearch(&tracks, At(0), At(kSeconds));
    db->QueueEventSearch(&events, At(0), At(kSeconds), 0, Cams({1, 2, 3, 4}), {4}, false);
    db->QueueTimelineSearch(&timeline, At(0), At(kSeconds), Cams({2}), {6}, 1);
    db->QueueTextSearch(&text, At(0), At(kSeconds), Cams({4}), QStringLiteral("till 4: receipt"), false);
    EXPECT_EQ(db->GetQueuedSearchCount(), 3); // one runs, the others wait their turn
    for (auto* c : {&tracks, &events, &timeline, &text})
        ASSERT_TRUE(WaitForEnd(*c));

    EXPECT_EQ(tracks.tracks, (std::vector<ULONG>{1, 2, 3, 4}));
    EXPECT_EQ(tracks.finished, (std::vector<Finished>{{db.get(), kKindTrack, true}}));

    // Motion on GOVs 2 to 4 of every track that records then, and 44 to 45 of the third.
    std::vector<std::pair<LONG, ULONG>> motion = events.events;
    std::sort(motion.begin(), motion.end());
    EXPECT_EQ(motion, (std::vector<std::pair<LONG, ULONG>>{{4, 1}, {4, 3}, {4, 3}}));
    EXPECT_EQ(events.finished, (std::vector<Finished>{{db.get(), kKindEvent, true}}));

    // Track 2 records from 10 s, the common gap cuts 20 to 25 s out.
    ASSERT_FALSE(timeline.timelines.empty());
    const auto& marks = timeline.timelines.back();
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_NEAR(marks[0].first, At(10), 0.002 * kSecond);
    EXPECT_NEAR(marks[0].second, At(20), 0.002 * kSecond);
    EXPECT_NEAR(marks[1].first, At(25), 0.002 * kSecond);
    EXPECT_NEAR(marks[1].second, At(60), 0.002 * kSecond);
    EXPECT_EQ(timeline.finished, (std::vector<Finished>{{db.get(), kKindTimeline, true}}));

    // Track 4's text records outside its gaps and the common one: before GOVs 10 and 30.
    ASSERT_EQ(text.texts.size(), 2u);
    EXPECT_EQ(text.texts[0].first, 4u);
    EXPECT_NEAR(text.texts[0].second, At(10), 0.002 * kSecond);
    EXPECT_NEAR(text.texts[1].second, At(30), 0.002 * kSecond);
    EXPECT_EQ(text.finished, (std::vector<Finished>{{db.get(), kKindText, true}}));
}

TEST_F(OpenedArchive, CancellingTellsEveryRequesterOnce)
{
    ASSERT_TRUE(Open(Path("four.qzt")));
    mdbtest::Callback running, waiting, alsoWaiting;
    db->QueueTimelineSearch(&running, At(0), At(kSeconds), Cams({1, 2, 3, 4}), {6, 4}, 1);
    db->QueueEventSearch(&waiting, At(0), At(kSeconds), 0, Cams({1}), {4}, false);
    db->QueueTextSearch(&alsoWaiting, At(0), At(kSeconds), Cams({1}), QStringLiteral("receipt"), false);
    db->CancelAllSearches();
    vt::testing::PumpFor(std::chrono::milliseconds(1500));
    EXPECT_EQ(waiting.finished, (std::vector<Finished>{{db.get(), kKindEvent, false}}));
    EXPECT_EQ(alsoWaiting.finished, (std::vector<Finished>{{db.get(), kKindText, false}}));
    ASSERT_EQ(running.finished.size(), 1u);
    EXPECT_EQ(running.finished[0].kind, kKindTimeline);
    EXPECT_EQ(db->GetQueuedSearchCount(), 0);
}

// Copies the set through its reader and writer with one byte in the middle of track 2's
// largest record changed: the container is consistent, only the records' digests can tell.
QString Forge(const QString& from, const QString& to)
{
    std::size_t largest = 0;
    EXPECT_TRUE(vt::testing::LargestSample(from, 2, &largest));
    EXPECT_TRUE(vt::testing::ChangedCopy(from, to, 2, largest));
    return to;
}

TEST_F(OpenedArchive, TheCheckTellsAnUntouchedSetFromAChangedOne)
{
    ASSERT_TRUE(Open(Path("four.qzt")));
    EXPECT_EQ(Authenticate(), kAuthOk);
    db.reset();
    proxy->Disconnect();
    proxy.Release();
    observer = {};
    ASSERT_TRUE(Open(Forge(Path("four.qzt"), Path("changed.qzt"))));
    EXPECT_EQ(Authenticate(), kAuthFailed);
    // Later events do not turn the verdict back.
    EXPECT_EQ(observer.authentication.back(), (std::pair<int, int>{100, kAuthFailed}));
}

} // namespace
