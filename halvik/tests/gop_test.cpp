/*
 * Tests the steps that turn a queue of received items into groups of pictures for playback:
 * deciding that a group is complete, reordering, taking it out, repairing its times and judging it
 * against a seek. The fixture fills a MediaQueue by hand, and taken items move from the queue to
 * got. Both are released at the end, and the count of live items must then be back where it
 * started. History carries the last times from one Repair to the next.
 */
#include <gtest/gtest.h>

#include "halvik/replay/datastream.h"
#include "halvik/replay/gop.h"
#include "replay_support.h"

namespace {

using Kelta::MediaItem;
using Kelta::MediaQueue;
namespace gop = Kelta::gop;
using replaytest::VideoItem;

struct Lines {
    std::vector<std::string> lines;
    // The returned function keeps a pointer to this object, which must therefore outlive it and
    // stay where it is.
    gop::Trace trace()
    {
        return [this](const std::string& l) { lines.push_back(l); };
    }
    bool has(const std::string& part) const
    {
        for (const auto& l : lines)
            if (l.find(part) != std::string::npos)
                return true;
        return false;
    }
};

class GopTest : public ::testing::Test {
protected:
    MediaQueue queue;
    Lines log;
    gop::History history;
    std::vector<MediaItem*> got;
    std::uint64_t live = MediaItem::liveCount();

    void TearDown() override
    {
        Kelta::ReleaseItems(got);
        for (MediaItem* item : queue.items)
            item->release();
        EXPECT_EQ(MediaItem::liveCount(), live);
    }
    // Groups of `perGop` items, one every 40 ms, key items every `perGop`.
    void push(double start, int count, int perGop = 5)
    {
        for (int i = 0; i < count; ++i)
            add(VideoItem(nullptr, start + i * 0.04, i % perGop == 0));
    }
    // The byte total has to grow together with the list, because the tests compare the two after a
    // take.
    void add(MediaItem* item)
    {
        queue.items.push_back(item);
        queue.bytes += item->dataSize();
    }
    std::vector<MediaItem*> take(int direction, double* nextKey)
    {
        return gop::Take(queue, direction, nullptr, nextKey, log.trace());
    }
};

TEST_F(GopTest, ForwardGroupEndsAtTheNextKeyItem)
{
    // Key items fall at 10.0, 10.2 and 10.4. The first group is the five items before 10.2, which
    // leaves seven items of 100 bytes.
    push(10.0, 12);
    bool reorder = true;
    ASSERT_TRUE(gop::Ready(queue, 1, &reorder));
    EXPECT_FALSE(reorder);
    double nextKey = 0;
    got = take(1, &nextKey);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_DOUBLE_EQ(got.front()->time, 10.0);
    EXPECT_DOUBLE_EQ(nextKey, 10.2);
    EXPECT_EQ(queue.items.size(), 7u);
    EXPECT_EQ(queue.bytes, 7u * 100);
}

TEST_F(GopTest, OneKeyItemIsNotEnough)
{
    // Without a second key item the end of the group is not known yet.
    push(10.0, 4);
    bool reorder = false;
    EXPECT_FALSE(gop::Ready(queue, 1, &reorder));
}

TEST_F(GopTest, LongGroupIsCutAndItsRestDiscardedNextTime)
{
    // A single key item leads 300 items. The first take stops at 256, and the 44 left over have no
    // key item in front, so the second take throws them away and begins at 20.0.
    push(0.0, 300, 300);
    add(VideoItem(nullptr, 20.0, true));
    add(VideoItem(nullptr, 20.04, false));
    double nextKey = 0;
    got = take(1, &nextKey);
    EXPECT_EQ(got.size(), 256u);
    EXPECT_TRUE(log.has("Maximum supported GOP length of 256 reached"));
    Kelta::ReleaseItems(got);
    got = take(1, &nextKey);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_DOUBLE_EQ(got[0]->time, 20.0);
    EXPECT_TRUE(log.has("Discarding a leading P frame"));
}

TEST_F(GopTest, RepairsSpacingInsideAndBetweenGroups)
{
    for (int i = 0; i < 3; ++i)
        got.push_back(VideoItem(nullptr, 5.0, i == 0));
    // Three equal times are spread 10 ms apart, to 5.00, 5.01 and 5.02. The last of them stays in
    // history for the next group.
    ASSERT_TRUE(gop::Repair(got, false, 1, history, log.trace()));
    EXPECT_DOUBLE_EQ(got[1]->time, 5.01);
    EXPECT_DOUBLE_EQ(got[2]->time, 5.02);
    Kelta::ReleaseItems(got);

    // A group starting on the previous group's last time moves 10 ms forward.
    got.push_back(VideoItem(nullptr, 5.02, true));
    got.push_back(VideoItem(nullptr, 5.06, false));
    // The whole group shifts by the same 10 ms, so its inner spacing of 40 ms survives.
    ASSERT_TRUE(gop::Repair(got, true, 1, history, log.trace()));
    EXPECT_NEAR(got[0]->time, 5.03, 1e-9);
    EXPECT_NEAR(got[1]->time, 5.07, 1e-9);
    Kelta::ReleaseItems(got);

    // One that starts 3 s earlier is dropped.
    got.push_back(VideoItem(nullptr, 2.0, true));
    // 2.0 lies about three seconds before the last time, 5.07. Repair empties the list itself, and
    // the live count in TearDown would show items it failed to release.
    EXPECT_FALSE(gop::Repair(got, true, 1, history, log.trace()));
    EXPECT_TRUE(got.empty());
    EXPECT_TRUE(log.has("discarding whole GOP"));
}

struct JudgeCase {
    double seek;
    bool lenient;
    gop::Verdict verdict;
};

class JudgeTest : public GopTest, public ::testing::WithParamInterface<JudgeCase> {};

TEST_P(JudgeTest, ForwardSeekAcceptance)
{
    const JudgeCase c = GetParam();
    got.push_back(VideoItem(nullptr, 100.0, true));
    got.push_back(VideoItem(nullptr, 100.04, false));
    // The group starts at 100.0 and the next key item is at 101.0. A seek to either of these times
    // or between them is accepted, and so is one 10 ms early. One 30 ms early fails unless
    // lenient, and 101.5 lies past the next key item, so the group is discarded.
    EXPECT_EQ(gop::Judge(got, 101.0, c.seek, 1, c.lenient, history, log.trace()), c.verdict);
}

INSTANTIATE_TEST_SUITE_P(
    Seeks, JudgeTest,
    ::testing::Values(JudgeCase{100.5, false, gop::Verdict::Accept}, JudgeCase{101.0, false, gop::Verdict::Accept},
                      JudgeCase{99.99, false, gop::Verdict::Accept}, JudgeCase{99.97, false, gop::Verdict::Fail},
                      JudgeCase{99.97, true, gop::Verdict::Accept}, JudgeCase{101.5, false, gop::Verdict::Discard}));

TEST_F(GopTest, ReverseDeliveryOutOfOrderIsReordered)
{
    // The server sends a later group after an earlier one.
    push(10.0, 5);
    // In reverse the later group should have come first; Ready reports this through its flag and
    // leaves the sorting to Reorder. The group at 0.0 stays queued and is released in TearDown.
    push(20.0, 5);
    push(0.0, 5);
    bool reorder = false;
    ASSERT_TRUE(gop::Ready(queue, -1, &reorder));
    EXPECT_TRUE(reorder);
    gop::Reorder(queue);
    double nextKey = 0;
    got = take(-1, &nextKey);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_DOUBLE_EQ(got.front()->time, 20.0);
    Kelta::ReleaseItems(got);
    got = take(-1, &nextKey);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_DOUBLE_EQ(got.front()->time, 10.0);
}

TEST_F(GopTest, ReverseGapGetsAMadeUpEndItem)
{
    MediaItem* gap = MediaItem::create(nullptr);
    gap->eventFlags = MediaItem::kGapStart;
    gap->keyOverride = true;
    gap->time = 50.0;
    gap->timezoneOffset = 3600;
    add(gap);
    push(40.0, 5);
    push(30.0, 5);
    bool reorder = false;
    ASSERT_TRUE(gop::Ready(queue, -1, &reorder));
    double nextKey = 0;
    got = take(-1, &nextKey);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[0]->isGapStart());
    EXPECT_TRUE(got[0]->isKeyItem());
    EXPECT_EQ(got[0]->timezoneOffset, 3600);
    // The made-up item sits 10 ms after the last picture before the gap, which is at 40.0 + 4 *
    // 0.04 = 40.16. It comes ahead of the original gap item and takes over its time zone offset.
    EXPECT_NEAR(got[0]->time, 40.16 + 0.01, 1e-9);
    EXPECT_EQ(got[1], gap);
}

TEST_F(GopTest, AudioUpToTheGroupsEndWithoutGapStarts)
{
    for (int i = 0; i < 5; ++i) {
        MediaItem* a = VideoItem(nullptr, 1.0 + i * 0.5, true);
        if (i == 1)
            a->eventFlags = MediaItem::kGapStart;
        add(a);
    }
    // The items are at 1.0, 1.5, 2.0, 2.5 and 3.0. The limit is inclusive, so 2.0 is taken; the
    // gap start at 1.5 leaves the queue without being returned.
    got = gop::TakeAudio(queue, 2.0);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_DOUBLE_EQ(got[1]->time, 2.0);
    EXPECT_EQ(queue.items.size(), 2u);
}

} // namespace
