#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>

#include "halvik/replay/keltamediaitem.h"
#include "ipdevice/mediaitems.h"
#include "platform/com/ptr.h"
#include "replay_support.h"

namespace {

using Kelta::KeltaMediaItem;
using Kelta::MediaItem;
using replaytest::MakeFrame;

struct CountingOwner : Kelta::MediaItemOwner {
    int items = 0;
    int framesBack = 0;
    bool destroyed = false;
    void mediaItemCreated() noexcept override { ++items; }
    void mediaItemReleased() noexcept override { destroyed = --items == 0; }
    void returnFrame(qenmm::rtp::FramePtr frame) noexcept override
    {
        ++framesBack;
        frame.reset();
    }
};

// A wrapper around `item`, released with the holder.
struct Wrapper {
    KeltaMediaItem* p;
    explicit Wrapper(MediaItem* item) : p(KeltaMediaItem::Create()) { p->attach(item); }
    ~Wrapper() { p->unknown()->Release(); }
    Wrapper(const Wrapper&) = delete;
    Wrapper& operator=(const Wrapper&) = delete;
    KeltaMediaItem* operator->() const { return p; }
    operator KeltaMediaItem*() const { return p; }
};

// The bytes a reader gets by walking the chain from GetDataBufferPtr, as the SDK does.
std::uint64_t WalkedBytes(KeltaMediaItem* w)
{
    BYTE* p = nullptr;
    EXPECT_EQ(w->GetDataBufferPtr(&p), S_OK);
    std::uint64_t total = 0;
    for (auto* b = reinterpret_cast<TNX::MediaItemMemoryBlock*>(p); b; b = b->next)
        total += static_cast<std::uint64_t>(b->used);
    return total;
}

class MediaItemTest : public ::testing::Test {
protected:
    replaytest::Traces traces;
    replaytest::CaptureLog capture{&traces};
};

struct SizeCase {
    std::uint32_t codingWord;
    std::uint64_t frameBytes;
    LONG reported;
    bool clipped;
};

class DataSizeTest : public MediaItemTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(DataSizeTest, SizeIsClippedAndTheChainHoldsExactlyThatMany)
{
    const SizeCase c = GetParam();
    MediaItem* item = MediaItem::create(nullptr);
    item->frame = MakeFrame(c.codingWord, qenmm::rtp::kKindIntra, c.frameBytes);
    Wrapper w(item);
    LONG size = -1;
    ASSERT_EQ(w->GetDataBufferSize(&size), S_OK);
    EXPECT_EQ(size, c.reported);
    EXPECT_EQ(traces.has("exceeds max size"), c.clipped);
    // A reader that walks the chain must not get more than it was told.
    EXPECT_EQ(WalkedBytes(w), static_cast<std::uint64_t>(c.reported));
    // The bytes it gets are the frame's first ones.
    BYTE* p = nullptr;
    w->GetDataBufferPtr(&p);
    auto* block = reinterpret_cast<TNX::MediaItemMemoryBlock*>(p);
    EXPECT_EQ(block->data[0], 0);
    EXPECT_EQ(block->data[17], 17);
}

INSTANTIATE_TEST_SUITE_P(Codings, DataSizeTest,
                         ::testing::Values(SizeCase{0x20000, 10000, 8192, true}, SizeCase{0x80000, 8192, 8192, false},
                                           SizeCase{2, 2u << 20, 0x100000, true}, SizeCase{2, 5000, 5000, false},
                                           SizeCase{0x10000, 300, 300, false}));

TEST_F(MediaItemTest, SmallFramesAreHandedOutAsTheirOwnBlocks)
{
    MediaItem* item = MediaItem::create(nullptr);
    item->frame = MakeFrame(2, qenmm::rtp::kKindIntra, 9000);
    const void* first = item->frame->data.first;
    Wrapper w(item);
    BYTE* p = nullptr;
    w->GetDataBufferPtr(&p);
    EXPECT_EQ(static_cast<const void*>(p), first);
}

TEST_F(MediaItemTest, GapItemWithoutFrame)
{
    MediaItem* item = MediaItem::create(nullptr);
    item->eventFlags = MediaItem::kGapStart;
    item->keyOverride = true;
    Wrapper w(item);
    LONG size = -1, coding = 0;
    BYTE* p = reinterpret_cast<BYTE*>(1);
    TNX::AuthenticityStateEnum auth{};
    VARIANT_BOOL key = VARIANT_FALSE;
    ULONG flags = 0;
    DATE when = -1;
    EXPECT_EQ(w->GetDataBufferSize(&size), S_OK);
    EXPECT_EQ(w->GetDataBufferPtr(&p), S_OK);
    w->GetCoding(&coding);
    w->GetAuthenticityFlag(&auth);
    w->GetKeyItemFlag(&key);
    w->GetEventFlags(&flags);
    w->GetTimestamp(&when);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(coding, 0xFFFF);
    EXPECT_EQ(static_cast<int>(auth), 0);
    EXPECT_EQ(key, VARIANT_TRUE);
    EXPECT_EQ(flags, 0x1000100u);
    EXPECT_EQ(when, 0.0);
}

TEST(MediaItemCoding, CodingWordsAndKeyItems)
{
    const std::pair<std::uint32_t, std::uint32_t> table[] = {
        {1, 0},       {2, 5},       {4, 1},       {8, 0x100},    {16, 6},
        {0x10000, 3}, {0x20000, 3}, {0x80000, 8}, {0x800000, 7}, {32, 0xFFFF},
    };
    for (auto [word, coding] : table) {
        MediaItem* item = MediaItem::create(nullptr);
        item->frame = MakeFrame(word, qenmm::rtp::kKindPredicted, 10);
        EXPECT_EQ(item->coding(), coding) << word;
        EXPECT_FALSE(item->isKeyItem());
        item->frame->kind = qenmm::rtp::kKindAudio;
        EXPECT_TRUE(item->isKeyItem());
        item->keyOverride = false;
        EXPECT_FALSE(item->isKeyItem());
        item->release();
    }
}

TEST_F(MediaItemTest, TimestampAndTimeOverride)
{
    MediaItem* item = MediaItem::create(nullptr);
    item->time = 86400.5; // 2000-01-02 00:00:00.5
    Wrapper w(item);
    DATE d = 0;
    w->GetTimestamp(&d);
    EXPECT_DOUBLE_EQ(d, 36527.0 + 0.5 / 86400.0);
    w->setTimeOverride(10.0);
    w->GetTimestamp(&d);
    EXPECT_DOUBLE_EQ(d, 36526.0 + 10.0 / 86400.0);
    EXPECT_DOUBLE_EQ(Kelta::DateToSeconds(d), 10.0);
}

TEST_F(MediaItemTest, MetadataAndTransparentBuffers)
{
    MediaItem* item = MediaItem::create(nullptr);
    item->frame = MakeFrame(2, qenmm::rtp::kKindIntra, 10);
    item->metadataFrames.push_back(MakeFrame(0x1000000, qenmm::rtp::kKindMetadata, 5000, 1));
    item->metadataFrames.push_back(MakeFrame(0x1000000, qenmm::rtp::kKindMetadata, 3, 9));
    Kelta::AdditionalData second;
    second.id = 7;
    second.alarmEventTime = 1500;
    second.data = std::make_shared<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{0xAA, 0xBB});
    Kelta::AdditionalData first = second;
    first.id = 3;
    first.data = std::make_shared<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{0x01});
    item->additionalData[7] = second;
    item->additionalData[3] = first;
    Wrapper w(item);

    LONG metaSize = 0;
    BYTE* meta = nullptr;
    w->GetMetaDataBufferSize(&metaSize);
    w->GetMetaDataBufferPtr(&meta);
    ASSERT_EQ(metaSize, 5003);
    ASSERT_NE(meta, nullptr);
    EXPECT_EQ(meta[0], 1);
    EXPECT_EQ(meta[4999], static_cast<BYTE>(4999 + 1));
    EXPECT_EQ(meta[5000], 9);
    EXPECT_EQ(meta[5002], 11);

    LONG size = 0;
    BYTE* t = nullptr;
    w->GetTransparentBufferSize(&size);
    w->GetTransparentBufferPtr(&t);
    ASSERT_EQ(size, (1 + 12) + (2 + 12));
    double date = 0;
    std::int32_t length = 0;
    std::memcpy(&date, t, 8);
    std::memcpy(&length, t + 8, 4);
    EXPECT_DOUBLE_EQ(date, Kelta::SecondsToDate(1.5));
    EXPECT_EQ(length, 1); // id 3 first
    EXPECT_EQ(t[12], 0x01);
    std::memcpy(&length, t + 21, 4);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(t[25], 0xAA);
}

TEST_F(MediaItemTest, BuffersAreBuiltOnceWhenThreadsAskTogether)
{
    for (int round = 0; round < 20; ++round) {
        MediaItem* item = MediaItem::create(nullptr);
        for (int i = 0; i < 8; ++i)
            item->metadataFrames.push_back(MakeFrame(0x1000000, qenmm::rtp::kKindMetadata, 20000));
        Kelta::AdditionalData entry;
        entry.data = std::make_shared<std::vector<std::uint8_t>>(100000, 0x5A);
        item->additionalData[1] = entry;
        Wrapper w(item);
        std::atomic<int> ready{0};
        std::mutex lock;
        std::set<BYTE*> meta, transparent;
        std::vector<std::thread> threads;
        for (int i = 0; i < 6; ++i)
            threads.emplace_back([&] {
                ++ready;
                while (ready < 6) {}
                BYTE *m = nullptr, *t = nullptr;
                w->GetMetaDataBufferPtr(&m);
                w->GetTransparentBufferPtr(&t);
                std::lock_guard g(lock);
                meta.insert(m);
                transparent.insert(t);
            });
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(meta.size(), 1u);
        EXPECT_EQ(transparent.size(), 1u);
    }
}

TEST_F(MediaItemTest, ReleaseGivesFramesBackAndTheLastItemLetsTheOwnerGo)
{
    CountingOwner owner;
    const auto before = MediaItem::liveCount();
    MediaItem* a = MediaItem::create(&owner);
    MediaItem* b = MediaItem::create(&owner);
    a->frame = MakeFrame(2, 1, 10);
    a->metadataFrames.push_back(MakeFrame(0x1000000, qenmm::rtp::kKindMetadata, 10));
    EXPECT_EQ(owner.items, 2);
    EXPECT_EQ(MediaItem::liveCount(), before + 2);
    EXPECT_NE(a->instanceId(), b->instanceId());
    a->addRef();
    a->release();
    EXPECT_EQ(owner.framesBack, 0);
    a->release();
    EXPECT_EQ(owner.framesBack, 2);
    EXPECT_FALSE(owner.destroyed);
    b->release();
    EXPECT_TRUE(owner.destroyed);
    EXPECT_EQ(MediaItem::liveCount(), before);
    EXPECT_TRUE(traces.has("Memory block usage:"));
}

TEST_F(MediaItemTest, WrappingKeepsOrderAndZeroItemsGiveNoCollection)
{
    std::vector<MediaItem*> none;
    TNX::IOpenMediaItems* empty = reinterpret_cast<TNX::IOpenMediaItems*>(1);
    EXPECT_EQ(Kelta::WrapMediaItems(none, &empty), S_OK);
    EXPECT_EQ(empty, nullptr);

    // Our SDK stand-in serves the collection class.
    CComPtr<TNX::IOpenMediaItems> probe;
    ASSERT_EQ(TNX::Kelta::CreateOpenMediaItems(&probe), S_OK);

    const auto before = MediaItem::liveCount();
    std::vector<MediaItem*> items;
    for (int i = 0; i < 3; ++i)
        items.push_back(replaytest::VideoItem(nullptr, 10.0 + i, i == 0));
    CComPtr<TNX::IOpenMediaItems> collection;
    ASSERT_EQ(Kelta::WrapMediaItems(items, &collection), S_OK);
    EXPECT_TRUE(items.empty());
    LONG count = 0;
    collection->get_Count(&count);
    ASSERT_EQ(count, 3);
    for (LONG i = 0; i < 3; ++i) {
        CComPtr<TNX::IOpenMediaItem> item;
        ASSERT_EQ(collection->get_Item(i, &item), S_OK);
        DATE d = 0;
        item->GetTimestamp(&d);
        EXPECT_NEAR(Kelta::DateToSeconds(d), 10.0 + i, 1e-6);
        CComPtr<TNX::IOpenMediaItem3> three;
        EXPECT_EQ(item->QueryInterface(&three), S_OK);
    }
    collection.Release();
    EXPECT_EQ(MediaItem::liveCount(), before);
}

} // namespace
