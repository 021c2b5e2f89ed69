/*
 * Drives FenwoPlaybackCursor through seeks, steps in both directions and failures, over a scripted
 * CursorConnection instead of a recorder. Recording answers each call with a group of items or a
 * gap notification and keeps a position, so a test can foresee what the next step delivers. The
 * fixture releases the previous items before each move and compares the count of live items at the
 * end, which makes a leaked reference fail the test. Log lines show which internal path the cursor
 * took when the items alone cannot.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "halvik/replay/fenwocursor.h"
#include "replay_support.h"

namespace {

using Kelta::FenwoPlaybackCursor;
using Kelta::MediaItem;

// A recording of one-second groups of five items; a missing start is a gap.
struct Recording final : Kelta::CursorConnection {
    // Each start covers one second, so these make two stretches, 10 to 13 and 20 to 22, with a gap
    // between them.
    std::vector<double> starts{10, 11, 12, 20, 21};
    // Index of the group delivered last: -1 stands before the first group and starts.size() behind
    // the last. In a gap it is the group before the gap.
    int position = -1;
    int calls = 0;
    bool failing = false;
    bool final = false;
    double jitter = 0; // added to the times of the next group delivered again
    int prepared = 0;

    // Both flags false means a gap inside the recording; start marks the time before it and end
    // the time after it.
    MediaItem* notification(double time, bool start, bool end)
    {
        MediaItem* n = MediaItem::create(nullptr);
        n->eventFlags = MediaItem::kGapStart;
        n->keyOverride = true;
        n->recordingStart = start;
        n->recordingEnd = end;
        n->time = time;
        return n;
    }
    // Sequence numbers depend only on the group and the index, so a group delivered again carries
    // the same numbers even when jitter has shifted its times.
    void group(int g, std::vector<MediaItem*>& out)
    {
        for (int i = 0; i < 5; ++i) {
            MediaItem* item = replaytest::VideoItem(nullptr, starts[g] + i * 0.2 + jitter, i == 0);
            item->frame->firstSequence = static_cast<std::uint16_t>(g * 10 + i);
            out.push_back(item);
        }
    }
    bool prepareSeek(int, std::uint32_t) override
    {
        ++prepared;
        return true;
    }
    // The checks run in order: before the recording, inside a group, in a gap, and what remains is
    // past the end. Seeking 15.0 matches no group, but lies between 12 + 1 and 20, so position
    // becomes 2 and a notification at 13.0 comes back. A following moveForward then delivers group
    // 3, at 20.0.
    bool moveTo(std::uint32_t, double s, std::vector<MediaItem*>& video) override
    {
        ++calls;
        if (failing)
            return false;
        if (s < starts.front()) {
            position = -1;
            video.push_back(notification(starts.front(), true, false));
            return true;
        }
        for (int g = 0; g < int(starts.size()); ++g)
            if (s >= starts[g] && s < starts[g] + 1) {
                position = g;
                group(g, video);
                return true;
            }
        for (int g = 0; g + 1 < int(starts.size()); ++g)
            if (s >= starts[g] + 1 && s < starts[g + 1]) {
                position = g;
                video.push_back(notification(starts[g] + 1, false, false));
                return true;
            }
        // Placed behind the last group, so that moveReverse steps back onto it.
        position = int(starts.size());
        video.push_back(notification(starts.back() + 1, false, true));
        return true;
    }
    // Steps before it delivers: from -1 it gives the first group. At the end the position is
    // clamped, so repeated calls keep returning the end notification instead of indexing past
    // starts.
    bool moveForward(std::uint32_t, std::vector<MediaItem*>& video, std::vector<MediaItem*>&) override
    {
        ++calls;
        if (failing)
            return false;
        if (++position >= int(starts.size())) {
            position = int(starts.size());
            video.push_back(notification(starts.back() + 1, false, true));
            return true;
        }
        group(position, video);
        return true;
    }
    // The mirror image of moveForward, clamped at -1.
    bool moveReverse(std::uint32_t, std::vector<MediaItem*>& video) override
    {
        ++calls;
        if (failing)
            return false;
        if (--position < 0) {
            position = -1;
            video.push_back(notification(starts.front(), true, false));
            return true;
        }
        group(position, video);
        return true;
    }
    void audioItems(double, std::vector<MediaItem*>&) override {}
    double trackStartTime() override { return starts.front(); }
    double trackEndTime() override { return starts.back() + 1; }
    bool failureIsFinal() override { return final; }
};

class FenwoCursorTest : public ::testing::Test {
protected:
    replaytest::Traces traces;
    replaytest::CaptureLog capture{&traces};
    // The cursor owns this object through the unique_ptr below; the raw pointer lets tests change
    // the script and is valid until the cursor is reset. It must be declared before cursor, whose
    // initialiser uses it.
    Recording* recording = new Recording;
    std::unique_ptr<FenwoPlaybackCursor> cursor =
        std::make_unique<FenwoPlaybackCursor>(std::unique_ptr<Kelta::CursorConnection>(recording));
    std::vector<MediaItem*> items;
    std::uint64_t live = MediaItem::liveCount();

    // The items and the cursor go before the count is compared, since references held by either
    // would still be counted.
    void TearDown() override
    {
        Kelta::ReleaseItems(items);
        cursor.reset();
        EXPECT_EQ(MediaItem::liveCount(), live);
    }
    // Reports an empty result as a failure and returns -1, so that front() is not called on an
    // empty vector.
    double first()
    {
        EXPECT_FALSE(items.empty());
        return items.empty() ? -1 : items.front()->time;
    }
    bool moveTo(double s)
    {
        Kelta::ReleaseItems(items);
        return cursor->MoveTo(0, s, 3000, false, false, items);
    }
    bool next()
    {
        Kelta::ReleaseItems(items);
        return cursor->MoveNext(0, 3000, false, items);
    }
    bool previous()
    {
        Kelta::ReleaseItems(items);
        return cursor->MovePrevious(0, 3000, false, items);
    }
};

// The time-out is the budget within limits: 1000 is raised to 3000, or to 30000 for an export, and
// 600000 is cut to 60000.
TEST(FenwoRetryBudget, FollowsTheTimeOutAndTheExportMode)
{
    EXPECT_EQ(FenwoPlaybackCursor::RetryBudgetMs(30000, false), 30000u);
    EXPECT_EQ(FenwoPlaybackCursor::RetryBudgetMs(1000, false), 3000u);
    EXPECT_EQ(FenwoPlaybackCursor::RetryBudgetMs(1000, true), 30000u);
    EXPECT_EQ(FenwoPlaybackCursor::RetryBudgetMs(600000, false), 60000u);
}

TEST_F(FenwoCursorTest, SeekInsideAGroupAndOnward)
{
    // 11.5 lies in the second group, which comes whole from its key item at 11.0.
    ASSERT_TRUE(moveTo(11.5));
    EXPECT_DOUBLE_EQ(first(), 11.0);
    EXPECT_EQ(items.size(), 5u);
    ASSERT_TRUE(next());
    EXPECT_DOUBLE_EQ(first(), 12.0);
}

TEST_F(FenwoCursorTest, SeekIntoAGapForwardGivesTheFirstGroupAfterIt)
{
    // The connection answers with a notification at 13.0; the caller must get the group at 20.0
    // instead of that notification.
    ASSERT_TRUE(moveTo(15.0));
    EXPECT_DOUBLE_EQ(first(), 20.0);
    EXPECT_TRUE(traces.has("ended in a gap"));
}

TEST_F(FenwoCursorTest, SeekBeforeTheRecordingGivesItsFirstGroup)
{
    ASSERT_TRUE(moveTo(1.0));
    EXPECT_DOUBLE_EQ(first(), 10.0);
}

TEST_F(FenwoCursorTest, PastTheEndTheLastGroupComesAgainAndTheNextMoveSeeks)
{
    // 21.5 is in the last group, so the step after it meets the end notification. The cursor then
    // hands out the group at 21.0 once more.
    ASSERT_TRUE(moveTo(21.5));
    ASSERT_TRUE(next());
    EXPECT_DOUBLE_EQ(first(), 21.0);
    EXPECT_TRUE(traces.has("ended after recording end"));
    ASSERT_TRUE(next());
    EXPECT_TRUE(traces.has("Converting a MoveNext into a MoveTo"));
}

TEST_F(FenwoCursorTest, ADirectionChangeSeeksAndNeverRepeatsTheLastGroup)
{
    ASSERT_TRUE(moveTo(11.5));
    ASSERT_TRUE(next()); // 12
    // The last group delivered was 12, so going back must give 11, and going forward again must
    // give 12.
    ASSERT_TRUE(previous());
    EXPECT_TRUE(traces.has("Reverting playback direction from forward to reverse"));
    EXPECT_DOUBLE_EQ(first(), 11.0);
    ASSERT_TRUE(next());
    EXPECT_TRUE(traces.has("Reverting playback direction from reverse to forward"));
    EXPECT_DOUBLE_EQ(first(), 12.0);
}

TEST_F(FenwoCursorTest, AGroupDeliveredAgainKeepsItsEarlierTimesOrWarns)
{
    // The first delivery establishes the group's times. With 10 ms of jitter the items arrive at
    // 11.01 and are set back to 11.0; with 300 ms the new time 11.3 stays and a warning is logged.
    ASSERT_TRUE(moveTo(11.5));
    // The same packets 10 ms later: the earlier times stand.
    recording->jitter = 0.01;
    ASSERT_TRUE(moveTo(11.5));
    EXPECT_DOUBLE_EQ(first(), 11.0);
    recording->jitter = 0.3;
    ASSERT_TRUE(moveTo(11.5));
    EXPECT_DOUBLE_EQ(first(), 11.3);
    EXPECT_TRUE(traces.has("Warning: Timestamp"));
}

TEST_F(FenwoCursorTest, ATrackWithoutRecordingGivesNothingAndMovesRepeatTheSeek)
{
    // A connection whose seek finds only a "no recording" notification.
    struct Empty final : Kelta::CursorConnection {
        bool prepareSeek(int, std::uint32_t) override { return true; }
        bool moveTo(std::uint32_t, double, std::vector<MediaItem*>& v) override
        {
            MediaItem* n = MediaItem::create(nullptr);
            n->eventFlags = MediaItem::kGapStart;
            // Start and end together say that the track has no recording at all.
            n->recordingStart = n->recordingEnd = true;
            v.push_back(n);
            ++seeks;
            return true;
        }
        bool moveForward(std::uint32_t, std::vector<MediaItem*>&, std::vector<MediaItem*>&) override { return false; }
        bool moveReverse(std::uint32_t, std::vector<MediaItem*>&) override { return false; }
        void audioItems(double, std::vector<MediaItem*>&) override {}
        double trackStartTime() override { return 0; }
        double trackEndTime() override { return 0; }
        bool failureIsFinal() override { return false; }
        int seeks = 0;
    };
    auto* empty = new Empty;
    FenwoPlaybackCursor c{std::unique_ptr<Kelta::CursorConnection>(empty)};
    std::vector<MediaItem*> got;
    ASSERT_TRUE(c.MoveTo(0, 5.0, 3000, false, false, got));
    EXPECT_TRUE(got.empty());
    // The connection's moveForward returns false, so this call can succeed only by seeking again,
    // which the count of 2 confirms.
    ASSERT_TRUE(c.MoveNext(0, 3000, false, got));
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(empty->seeks, 2);
}

TEST_F(FenwoCursorTest, AudioBeforeAnAudioSeekGivesNothing)
{
    ASSERT_TRUE(moveTo(11.5));
    std::vector<MediaItem*> audio;
    // The seek above was for index 0. Index 1 has had none, and the call must still succeed, with
    // an empty list.
    ASSERT_TRUE(cursor->MoveNext(1, 3000, false, audio));
    EXPECT_TRUE(audio.empty());
}

TEST_F(FenwoCursorTest, RetriesPauseBetweenAttempts)
{
    recording->failing = true;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(next());
    const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The time-out of 3000 ms is also the retry budget; 100 ms are left as tolerance.
    EXPECT_GE(ms, 2900);
    // Without a pause the attempts would run in the thousands.
    EXPECT_LE(recording->calls, 3000 / int(FenwoPlaybackCursor::kRetryPauseMs) + 2);
    EXPECT_GE(recording->calls, 10);
    EXPECT_TRUE(traces.has("Warning: Failed to execute MoveNext (trial 1), trying again"));
    EXPECT_TRUE(traces.has("Error: Finally failed to execute MoveNext after"));
}

TEST_F(FenwoCursorTest, AFailureThatCannotChangeEndsTheCallAtOnce)
{
    recording->failing = true;
    recording->final = true;
    const auto start = std::chrono::steady_clock::now();
    // The budget would allow 30 s of retries, but failureIsFinal must stop the cursor after a
    // single attempt.
    EXPECT_FALSE(cursor->MoveTo(0, 11.5, 30000, false, false, items));
    const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(ms, 500);
    EXPECT_EQ(recording->calls, 1);
    EXPECT_TRUE(traces.has("Error: Finally failed to execute MoveTo after 1 trials"));
}

} // namespace
