// The search queue of a media database over a scripted SDK database: one session at a time,
// ends that every requester hears once, and cancelling by kind and all at once.
#include <gtest/gtest.h>

#include <memory>

#include "mediadb/devicemediadb.h"
#include "recorders.h"
#include "testsupport/mediadb/sdkfakes.h"
#include "testsupport/pump.h"

using namespace mediadb;
using mdbtest::Finished;

namespace {

// The track number is what counts in these tests: a request for Cam(2) is expected to reach the
// SDK session as track 2.
CameraId Cam(ULONG track)
{
    return CameraId(QStringLiteral("file"), track, CameraId::typeTrack, 0);
}

class Queue : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Attach takes over the reference the new object starts with; a plain assignment would add
        // a second one and leak the object.
        sdk.Attach(new mdbfakes::Database);
        // The wrapping form has no queue timer: only requests advance the queue.
        db = std::make_unique<CTNXDeviceMediaDB>(static_cast<TNX::IMediaDatabase*>(sdk));
        // Makes tracks 1 and 2 known to the database. A camera with another track, such as Cam(9),
        // has nothing to be searched.
        for (LONG t : {1, 2}) {
            CComPtr<mdbfakes::Track> track;
            track.Attach(new mdbfakes::Track(t, t, QStringLiteral("t%1").arg(t), 0, 0));
            CTNXSearchResultTrack result(track, false);
            db->OnSearchTrackResultAvailable(&result);
        }
    }
    // Queues one request of the kind's search type.
    void Request(int kind, mdbtest::Callback& c)
    {
        const CameraList cams{Cam(1)};
        switch (kind) {
        case kKindTimeline:
            return db->QueueTimelineSearch(&c, 0, 1, cams, {}, 60);
        case kKindEvent:
            return db->QueueEventSearch(&c, 0, 1, 0, cams, {}, false);
        case kKindTrack:
            return db->QueueTrackSearch(&c, 0, 1);
        case kKindDataSize:
            db->QueueDataSizeSearch(&c, 0, 1, cams);
            return;
        case kKindText:
            db->QueueTextSearch(&c, 0, 1, cams, QStringLiteral("x"), false);
            return;
        case kKindVca:
            db->QueueVcaSearch(&c, 0, 1, cams);
            return;
        case kKindTrackWithRecording:
            return db->QueueTrackWithRecordingSearch(&c, 0, 1, 0, cams, {});
        default:
            // Kinds that run in a slot of their own are started by other calls and have no case
            // here.
            FAIL() << kind;
        }
    }
    CComPtr<mdbfakes::Database> sdk;
    std::unique_ptr<CTNXDeviceMediaDB> db;
    // Declared after db and so destroyed before it: a search still running or waiting at the end
    // of a test outlives its callback, and the database must cope with that.
    mdbtest::Callback first, second;
};

TEST_F(Queue, RunsOneSessionAtATimeInRequestOrder)
{
    // With nothing running, the first request starts inside this call. The second has to wait, and
    // the count of 1 below covers waiting requests only, not the running one.
    db->QueueTimelineSearch(&first, 0, 1, {Cam(2)}, {6}, 60);
    db->QueueEventSearch(&second, 0, 1, 0, {Cam(1)}, {4}, true);
    ASSERT_EQ(sdk->sessions.size(), 1u);
    EXPECT_EQ(db->GetQueuedSearchCount(), 1);
    EXPECT_EQ(sdk->Last()->tracks, std::vector<LONG>{2});
    sdk->Last()->Progress(100);
    EXPECT_EQ(sdk->sessions.size(), 1u); // nothing starts before the next queue step
    // The step a timer would take: it clears away the ended session and starts the next waiting
    // request.
    db->ProcessSearchQueue(nullptr);
    ASSERT_EQ(sdk->sessions.size(), 2u);
    EXPECT_EQ(sdk->Last()->type, kTypeEvent);
    EXPECT_EQ(sdk->Last()->tracks, std::vector<LONG>{1});
    EXPECT_EQ(db->GetQueuedSearchCount(), 0);
}

TEST_F(Queue, ARequestWhoseSessionCannotBeMadeIsToldItEndedUncompleted)
{
    sdk->createResult = E_NOTIMPL;
    // The failure is reported twice over: by the return value and by an end with completed false,
    // which the callback hears before this call returns. A requester must be ready for that.
    EXPECT_FALSE(db->QueueVcaSearch(&first, 0, 1, {Cam(1)}));
    EXPECT_EQ(first.finished, (std::vector<Finished>{{db.get(), kKindVca, false}}));
    EXPECT_EQ(db->GetQueuedSearchCount(), 0);
}

class SameKind : public Queue, public ::testing::WithParamInterface<int> {};

// A cancelled request and a finished one of the same search report the same kind.
TEST_P(SameKind, ForFinishedAndCancelledSearches)
{
    const int kind = GetParam();
    Request(kind, first); // runs
    Request(kind, second); // waits
    // The first search completes, but its session is not cleared away, since no queue step
    // follows. Cancelling right after must not give it a second end, which the size checks below
    // show.
    sdk->Last()->Progress(100);
    db->CancelAllSearches();
    ASSERT_EQ(first.finished.size(), 1u);
    ASSERT_EQ(second.finished.size(), 1u);
    EXPECT_EQ(first.finished[0], (Finished{db.get(), kind, true}));
    EXPECT_EQ(second.finished[0], (Finished{db.get(), kind, false}));
}

// These are the kinds Request can queue.
INSTANTIATE_TEST_SUITE_P(Kinds, SameKind,
                         ::testing::Values(kKindTimeline, kKindEvent, kKindTrack, kKindDataSize, kKindText, kKindVca,
                                           kKindTrackWithRecording));

TEST_F(Queue, CancellingAKindTellsItsRequestersAndLeavesTheOthers)
{
    Request(kKindEvent, first); // running
    Request(kKindTrackWithRecording, second);
    Request(kKindText, second);
    // Starts although the event search is running, because it has a slot of its own. It is not in
    // the queued count either: after the next cancel only the text search is left waiting, hence
    // 1.
    db->StartContinuousTimelineSearch(&first, 0, 1, {Cam(1)}, {}, 60);
    // Kept now, while it is the newest session, so that later checks look at this one.
    mdbfakes::Session* continuous = sdk->Last();
    db->CancelSearches(kKindTrackWithRecording);
    EXPECT_EQ(second.finished, (std::vector<Finished>{{db.get(), kKindTrackWithRecording, false}}));
    EXPECT_EQ(db->GetQueuedSearchCount(), 1);
    // Still connected to its events, so cancelling another kind has not touched it.
    EXPECT_TRUE(continuous->Advised());
    db->CancelSearches(kKindText);
    EXPECT_EQ(second.finished.back(), (Finished{db.get(), kKindText, false}));
    EXPECT_EQ(db->GetQueuedSearchCount(), 0);
    // The running event search is stopped and heard as not completed.
    EXPECT_TRUE(first.finished.empty());
    db->CancelSearches(kKindEvent);
    EXPECT_EQ(first.finished, (std::vector<Finished>{{db.get(), kKindEvent, false}}));
    db->CancelSearches(kKindContinuousTimeline);
    // Cancelling its own kind disconnects it.
    EXPECT_FALSE(continuous->Advised());
}

TEST_F(Queue, ARequesterThatQueuesAgainWhenCancelledKeepsItsNewRequest)
{
    Request(kKindEvent, first);
    Request(kKindTimeline, second);
    int requeued = 0;
    // Only the first end queues again. The counter goes up with every end, so a final 1 also shows
    // that the new request was not swept away by the cancel that was still under way.
    second.onFinished = [&](int) {
        if (requeued++ == 0)
            Request(kKindTimeline, second);
    };
    db->CancelAllSearches();
    EXPECT_EQ(requeued, 1);
    EXPECT_EQ(second.finished.size(), 1u);
    EXPECT_EQ(db->GetQueuedSearchCount(), 1);
    db->ProcessSearchQueue(nullptr); // the stopped running session goes, the new one starts
    EXPECT_EQ(sdk->Last()->type, kTypeTimeline);
}

// The request made from inside the end of a search lands while that session is still in its
// own event: the queue step must not delete it under its feet.
TEST_F(Queue, ARequesterThatQueuesAgainWhenItsSearchEndsKeepsItsNewRequest)
{
    Request(kKindEvent, first);
    int requeued = 0;
    // Runs inside the Progress call below: the session's end calls the callback, the callback this
    // hook, and the hook queues a search, all before Progress returns.
    first.onFinished = [&](int) {
        if (requeued++ == 0)
            Request(kKindTimeline, first);
    };
    sdk->Last()->Progress(100);
    EXPECT_EQ(requeued, 1);
    EXPECT_EQ(first.finished, (std::vector<Finished>{{db.get(), kKindEvent, true}}));
    // The ended session no longer runs, so the new request starts at once.
    ASSERT_EQ(sdk->sessions.size(), 2u);
    EXPECT_EQ(sdk->Last()->type, kTypeTimeline);
    // The new search reports its own end. The counter is past 0 by now, so the hook does not queue
    // a third one.
    sdk->Last()->Progress(100);
    EXPECT_EQ(first.finished.back(), (Finished{db.get(), kKindTimeline, true}));
    db->ProcessSearchQueue(nullptr);
    EXPECT_EQ(db->GetQueuedSearchCount(), 0);
}

TEST_F(Queue, CancelledRequestsOfAGoneRequesterAreNotCalled)
{
    Request(kKindEvent, first);
    // On the heap so that it can be destroyed while its request is still waiting.
    auto gone = std::make_unique<mdbtest::Callback>();
    Request(kKindTimeline, *gone);
    gone.reset();
    db->CancelAllSearches(); // would reach freed memory if it called
    EXPECT_EQ(db->GetQueuedSearchCount(), 0);
    // The running search's callback is alive and still hears its end.
    EXPECT_EQ(first.finished.size(), 1u);
}

TEST_F(Queue, OwnSlotSearchesReplaceTheirPreviousSession)
{
    // Track 9 is unknown, so there is nothing to search: the callback hears a completed end at
    // once and no SDK session is made.
    db->StartVcaConfigSearch(&first, 0, 1, {Cam(9)});
    EXPECT_EQ(first.finished, (std::vector<Finished>{{db.get(), kKindVcaConfig, true}}));
    EXPECT_TRUE(sdk->sessions.empty());
    db->StartVcaConfigSearch(&first, 0, 1, {Cam(1)});
    mdbfakes::Session* old = sdk->Last();
    // Replacing stops the old session once, and its requester hears an uncompleted end even though
    // the new search belongs to someone else.
    db->StartVcaConfigSearch(&second, 0, 1, {Cam(2)});
    EXPECT_EQ(old->stops, 1);
    EXPECT_EQ(first.finished.back(), (Finished{db.get(), kKindVcaConfig, false}));
    EXPECT_EQ(sdk->Last()->type, kTypeVcaConfig);
}

TEST_F(Queue, TheDefaultTrackSearchIsQueuedOnceWhileItWaits)
{
    // Occupies the running place, so the requests below stay in the queue where duplicates can be
    // seen.
    Request(kKindEvent, first);
    db->QueueDefaultTrackSearch();
    db->QueueDefaultTrackSearch();
    EXPECT_EQ(db->GetQueuedSearchCount(), 1);
    // The waiting default track search does not count as a search for tracks with recording.
    EXPECT_TRUE(db->IsTrackWithRecordingSearchQueued({}) == false);
    db->QueueRecordedRangeSearch();
    // Asking again adds nothing: one default track search and one recorded range search make 2.
    // The range search is the one that counts as a search for tracks with recording.
    db->QueueRecordedRangeSearch();
    EXPECT_EQ(db->GetQueuedSearchCount(), 2);
    EXPECT_TRUE(db->IsTrackWithRecordingSearchQueued({}));
}

TEST(QueueTimer, StartsTheWaitingRequestAfterTheRunningOneCompletes)
{
    CComPtr<mdbfakes::Database> sdk;
    sdk.Attach(new mdbfakes::Database);
    CComPtr<mdbfakes::Proxy> proxy;
    proxy.Attach(new mdbfakes::Proxy(sdk));
    // Built from a path and a proxy, this database advances its queue by a timer, unlike the one
    // in the fixture.
    CTNXDeviceMediaDB db(QStringLiteral("/x/a.qzt"), proxy, 7);
    mdbtest::Callback c;
    db.QueueTrackSearch(&c, 0, 1);
    db.QueueTrackSearch(&c, 0, 1);
    sdk->Last()->Progress(100);
    // The timer needs a running message loop, so the test pumps one until the second session
    // appears. Nothing here calls the queue step itself.
    EXPECT_TRUE(vt::testing::PumpUntil([&] { return sdk->sessions.size() == 2; }));
}

} // namespace
