// The media databases of family B and C recorders: track records named after the mapped camera
// and dropped without a key, their times widened by recorded-video events, the recorded-range
// search that replaces the track-with-recording search, and which search ends they publish.
#include <gtest/gtest.h>

#include <memory>

#include "mediadb/tavikbdb.h"
#include "model/device.h"
#include "recorders.h"
#include "testsupport/mediadb/sdkfakes.h"

using namespace mediadb;

namespace {

// DATE values count days, so an hour is the fraction 1/24 and kDay + 2 * kHour is two in the
// morning of that day.
constexpr DATE kHour = 1.0 / 24;
constexpr DATE kDay = 40000.0;
const QString kAddress = QStringLiteral("10.7.0.1");

// One fixture serves both families, with the database class as its parameter. Track and Event hand
// results straight to the database's handlers, so these tests need no running search.
template <class Database> class Recorder : public ::testing::Test {
protected:
    Recorder() : device(nullptr, CUri(QStringLiteral("tavik://") + kAddress), QString(), QString(), QString(), 0x602)
    {
        recorder.path = QStringLiteral("recorder-path");
        recorder.address = kAddress;
        // The directory knows this one recorder. A track URL with its address resolves to
        // recorder.path, which becomes the key of the track's record.
        directory.devices[recorder.path] = &recorder;
        // Attach takes the raw pointer over without adding a reference, unlike assignment to a
        // CComPtr.
        sdk.Attach(new mdbfakes::Database);
        proxy.Attach(new mdbfakes::Proxy(sdk));
        db = std::make_unique<Database>(&device, proxy);
        db->AttachObserver(&observer);
    }

    // The default host is the registered recorder's address; another host makes the device lookup
    // fail. The query track=5 is where the extra number 5 expected below comes from.
    void Track(LONG id, LONG camera, const QString& host = kAddress)
    {
        CComPtr<mdbfakes::Track> track;
        // The result carries a name and an hour of recording on purpose, so that a test can see
        // neither of them reach the track's record.
        track.Attach(new mdbfakes::Track(id, camera, QStringLiteral("sdk name"), kDay, kDay + kHour,
                                         QStringLiteral("tavik://") + host + QStringLiteral("?track=5")));
        CTNXSearchResultTrack result(track, true);
        db->OnSearchTrackResultAvailable(&result);
    }
    // The source goes into the result and to the handler, while db is the receiver in either case.
    // Passing another database as source therefore plays an event that is not db's own.
    void Event(mediadb::ISDKMediaDatabase* source, LONG type, LONG track, DATE start, DATE end)
    {
        CComPtr<mdbfakes::Result> r;
        r.Attach(new mdbfakes::Result(type, track, start, end));
        CTNXSearchResultEvent result(source, r);
        db->OnSearchEventResultAvailable(source, &result);
    }

    mdbtest::Directory directory;
    mdbtest::Device recorder;
    CModelDevice device;
    CComPtr<mdbfakes::Database> sdk;
    CComPtr<mdbfakes::Proxy> proxy;
    std::unique_ptr<Database> db;
    mdbtest::Observer observer;
};

using FamilyB = Recorder<TavikB::CMediaDatabase>;
using FamilyC = Recorder<TavikC::CMediaDatabase>;

TEST_F(FamilyB, NamesATrackAfterItsCameraCountedFromOneAndStartsItWithoutTimes)
{
    EXPECT_EQ(db->GetFamilyKind(), 2);
    Track(3, 0);
    EXPECT_EQ(observer.trackRanges, std::vector<int>{3});
    // Camera 0 is mapped to 1, and the name is built from the mapped number; "sdk name" is not
    // used.
    EXPECT_EQ(db->GetTrackName(3), QStringLiteral("Track 1"));
    EXPECT_EQ(db->GetTrackCameraNumber(3), 1);
    // 0 stands for an unknown time: the hour from kDay that the result carried is left out, which
    // is also why no range is pending below.
    EXPECT_EQ(db->GetTrackStart(3), 0);
    EXPECT_EQ(db->GetTrackEnd(3), 0);
    EXPECT_EQ(db->GetTrackExtraNumber(3), 5) << "the result's query number";
    QString path;
    db->GetTrackDevicePath(path, 3);
    EXPECT_EQ(path, recorder.path);
    EXPECT_FALSE(db->HasPendingRange());

    Track(3, 7); // known already: ignored
    EXPECT_EQ(observer.trackRanges, std::vector<int>{3});
    // Had the second result replaced the record, the camera would now be 8, from 7 + 1.
    EXPECT_EQ(db->GetTrackCameraNumber(3), 1);
}

TEST_F(FamilyC, NamesATrackAfterTheRecordersOwnCameraNumber)
{
    EXPECT_EQ(db->GetFamilyKind(), 11);
    Track(3, 0);
    // This family leaves the camera number unmapped, so camera 0 stays 0 in the name too.
    EXPECT_EQ(db->GetTrackName(3), QStringLiteral("Track 0"));
    EXPECT_EQ(db->GetTrackCameraNumber(3), 0);
}

TEST_F(FamilyB, DropsATrackWhoseDeviceIsUnknown)
{
    // No device in the directory has this address, so there is no path to file the track under.
    // The result is dropped without telling the observer.
    Track(4, 1, QStringLiteral("10.7.0.99"));
    EXPECT_EQ(db->GetTrackCount(), 0);
    EXPECT_TRUE(observer.trackRanges.empty());
}

TEST_F(FamilyB, RecordedVideoEventsWidenTheirTracksAndThePendingRange)
{
    Track(1, 0);
    Track(2, 1);
    observer.trackRanges.clear();
    struct Step {
        LONG track;
        DATE start, end;
        bool notified;
    };
    // The steps build on each other: track 1 spans hours 2 to 3, then 1 to 3, then 1 to 5, and the
    // fourth step lies inside that span.
    const Step steps[] = {
        {1, kDay + 2 * kHour, kDay + 3 * kHour, true}, // from no times
        {1, kDay + 1 * kHour, kDay + 2 * kHour, true}, // earlier start
        {1, kDay + 4 * kHour, kDay + 5 * kHour, true}, // later end
        {1, kDay + 2 * kHour, kDay + 4 * kHour, false}, // inside: nothing changes
        {9, kDay, kDay + 9 * kHour, false}, // no such track
    };
    for (const Step& s : steps) {
        const std::size_t before = observer.trackRanges.size();
        // Type 6 is the event type that the recorded-range search asks for in the family C test
        // below.
        Event(db.get(), 6, s.track, s.start, s.end);
        EXPECT_EQ(observer.trackRanges.size() > before, s.notified) << s.track << " " << s.start;
    }
    // The span is a plain union: the hour from 3 to 4, which no event had covered when the end
    // moved to 5, counts as part of it.
    EXPECT_DOUBLE_EQ(db->GetTrackStart(1), kDay + kHour);
    EXPECT_DOUBLE_EQ(db->GetTrackEnd(1), kDay + 5 * kHour);
    EXPECT_EQ(db->GetTrackStart(2), 0);

    // Another database's event leaves the tracks alone; its recording still widens the range.
    TavikB::CMediaDatabase second(&device, proxy);
    // This span exceeds every step above at both ends, so the range published below can only come
    // from this event.
    Event(&second, 6, 2, kDay - kHour, kDay + 10 * kHour);
    EXPECT_EQ(db->GetTrackStart(2), 0);

    db->OnSearchFinished(db.get(), kKindEvent, false);
    EXPECT_TRUE(observer.ranges.empty()) << "a search that did not end publishes nothing";
    db->OnSearchFinished(db.get(), kKindTimeline, true);
    db->OnSearchFinished(db.get(), kKindTrackWithRecording, true);
    EXPECT_TRUE(observer.ranges.empty()) << "other kinds are not this family's range search";
    // The calls before this one must leave the pending range in place, because only this one
    // publishes it.
    db->OnSearchFinished(db.get(), kKindEvent, true);
    ASSERT_EQ(observer.ranges.size(), 1u);
    EXPECT_DOUBLE_EQ(observer.ranges[0].first, kDay - kHour);
    EXPECT_DOUBLE_EQ(observer.ranges[0].second, kDay + 10 * kHour);
    DATE first = 0, last = 0;
    db->GetRecordingRange(first, last);
    EXPECT_DOUBLE_EQ(first, kDay - kHour);
}

TEST_F(FamilyB, AFinishedTrackSearchMakesTheTracksKnown)
{
    Track(1, 0);
    // Unlike the range search, what counts here is the kind kKindTrack together with the completed
    // flag.
    db->OnSearchFinished(db.get(), kKindTrack, true);
    EXPECT_EQ(observer.tracksKnown, 1);
    EXPECT_TRUE(db->AreTracksKnown());
}

TEST_F(FamilyC, TheRecordedRangeComesFromAFirstAndLastEventSearchOverAllCameras)
{
    // The factory queues the track search (running at once) and the range search behind it.
    std::unique_ptr<::ISDKMediaDatabase> made(CreateTavikCMediaDatabase(&device, proxy));
    // The factory returns the interface, while the queue queries belong to the class. The pointer
    // only borrows; made keeps the ownership.
    auto* family = dynamic_cast<TavikC::CMediaDatabase*>(made.get());
    ASSERT_NE(family, nullptr);
    ASSERT_EQ(sdk->sessions.size(), 1u);
    EXPECT_EQ(sdk->Last()->type, kTypeTrack);
    EXPECT_EQ(family->GetQueuedSearchCount(), 1);
    // An empty track list asks about all cameras, which the waiting range search covers. A list
    // naming track 1 does not match it.
    EXPECT_TRUE(family->IsTrackWithRecordingSearchQueued({}));
    EXPECT_FALSE(family->IsTrackWithRecordingSearchQueued({1}));
    family->QueueRecordedRangeSearch();
    EXPECT_EQ(family->GetQueuedSearchCount(), 1) << "queued once";

    // Whatever a caller asks for, the substitute is the same search.
    mdbtest::Callback caller;
    // The times, camera and track given here are dropped in favour of the substitute's own. The
    // search still gets its own place in the queue, because it has its own callback.
    family->QueueTrackWithRecordingSearch(&caller, kDay, kDay + 1, 3,
                                          {CameraId(QStringLiteral("x"), 1, CameraId::typeVideo, 0)}, {1});
    EXPECT_EQ(family->GetQueuedSearchCount(), 2);

    // The running session has to end before the tick, which then starts the next search in the
    // queue.
    sdk->Last()->Progress(100);
    family->ProcessSearchQueueTick();
    mdbfakes::Session* range = sdk->Last();
    ASSERT_EQ(range->type, kTypeEvent);
    EXPECT_EQ(range->eventTypes, std::vector<LONG>{6});
    EXPECT_TRUE(range->firstAndLast);
    // No tracks in the request means that every camera is searched.
    EXPECT_TRUE(range->tracks.empty());
    EXPECT_DOUBLE_EQ(range->start, kAllRecordingsStart);
    EXPECT_DOUBLE_EQ(range->end, kAllRecordingsEnd);
    EXPECT_TRUE(family->IsTrackWithRecordingSearchQueued({})) << "the caller's, still waiting";
    range->Progress(100);
    family->ProcessSearchQueueTick();
    // The caller asked for tracks with recordings, yet the session that starts is an event search
    // as well.
    EXPECT_EQ(sdk->Last()->type, kTypeEvent);
    EXPECT_FALSE(family->IsTrackWithRecordingSearchQueued({}));
}

TEST(FamilyFactories, GiveNoDatabaseWhenTheProxyHasNone)
{
    CComPtr<mdbfakes::Proxy> failing;
    // This proxy has an error code in place of a database. The factories must answer that with
    // null, not with an object lacking its SDK database.
    failing.Attach(new mdbfakes::Proxy(nullptr, E_FAIL));
    EXPECT_EQ(CreateTavikBMediaDatabase(nullptr, failing), nullptr);
    EXPECT_EQ(CreateTavikCMediaDatabase(nullptr, failing), nullptr);
}

} // namespace
