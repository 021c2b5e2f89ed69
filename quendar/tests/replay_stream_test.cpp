// Replay streams over small archives: positions before, inside and after a track, both
// directions, gaps inside the recording, key-only delivery, media information and ZLM metadata.
#include "quendar/tests/replay_fixture.h"

#include <limits>

#include "records/payload.h"

namespace replaytest {
namespace {

using Quendar::kStreamMediaInformation;
using Quendar::kStreamVideo;
using Quendar::kStreamZlm;

constexpr DATE kInf = std::numeric_limits<double>::infinity();
constexpr double kFrameDays = 0.04 / 86400.0;

// Three GOVs of five frames, one second apart: 0-160 ms, 1000-1160 ms, 2000-2160 ms.
std::vector<GovSpec> ThreeGovs()
{
    return {VideoGov(0, kStart), VideoGov(1, kStart + 1000 * kMs), VideoGov(2, kStart + 2000 * kMs)};
}

std::vector<std::pair<int, int>> Frames(const std::vector<Seen>& items)
{
    std::vector<std::pair<int, int>> out;
    for (const Seen& s : items)
        if (!IsGap(s))
            out.push_back(FrameId(s));
    return out;
}

std::vector<std::pair<int, int>> Expected(std::initializer_list<int> govs, int frames = 5)
{
    std::vector<std::pair<int, int>> out;
    for (int g : govs)
        for (int k = 0; k < frames; ++k)
            out.push_back({g, k});
    return out;
}

TEST_F(ReplayTest, ForwardFromBeforeTheTrackGivesTheOpeningGapThenEveryFrameThenTheClosingGap)
{
    Open({{1, true, false, ThreeGovs()}});
    auto s = Stream(1, kStreamVideo);
    const auto items = PlayAll(s, Date(kStart - 5000 * kMs), 100);
    ASSERT_GE(items.size(), 4u);
    EXPECT_TRUE(IsGapBegin(items[0]));
    EXPECT_EQ(items[0].time, -kInf);
    EXPECT_TRUE(IsGapEnd(items[1]));
    EXPECT_TRUE(Near(items[1].time, Date(kStart)));
    EXPECT_EQ(Frames(items), Expected({0, 1, 2}));
    const Seen& last = items[items.size() - 2];
    EXPECT_TRUE(IsGapBegin(last));
    EXPECT_TRUE(Near(last.time, Date(kStart + 2160 * kMs) + kFrameDays));
    EXPECT_TRUE(IsGapEnd(items.back()));
    EXPECT_EQ(items.back().time, kInf);
    // Flags: the first unit of a GOV is the key item.
    for (const Seen& i : items) {
        if (!IsGap(i)) {
            EXPECT_EQ(i.flags, FrameId(i).second == 0 ? 1u : 2u);
        }
    }
}

TEST_F(ReplayTest, ForwardFromInsideAGovStartsWithThatGov)
{
    Open({{1, true, false, ThreeGovs()}});
    auto s = Stream(1, kStreamVideo);
    const auto items = PlayAll(s, Date(kStart + 1080 * kMs), 100);
    EXPECT_EQ(Frames(items), Expected({1, 2}));
    EXPECT_FALSE(IsGap(items.front()));
}

TEST_F(ReplayTest, ForwardAfterTheEndGivesOnlyTheClosingGapThenEmptyBatches)
{
    Open({{1, true, false, ThreeGovs()}});
    auto s = Stream(1, kStreamVideo);
    const auto items = PlayAll(s, Date(kStart + 60'000 * kMs), 100);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_TRUE(IsGapBegin(items[0]));
    EXPECT_TRUE(Near(items[0].time, Date(kStart + 2160 * kMs) + kFrameDays));
    EXPECT_TRUE(IsGapEnd(items[1]));
    EXPECT_EQ(items[1].time, kInf);
}

TEST_F(ReplayTest, ReverseFromTheEndGivesGovsInReverseOrderAndEndsWithAGapToTheFirstUnit)
{
    Open({{1, true, false, ThreeGovs()}});
    auto s = Stream(1, kStreamVideo);
    const auto items = PlayAll(s, Date(kStart + 60'000 * kMs), -100);
    ASSERT_GE(items.size(), 4u);
    // Beyond the end in reverse: the gap after the end (end item first), then the last GOV.
    EXPECT_TRUE(IsGapEnd(items[0]));
    EXPECT_EQ(items[0].time, kInf);
    EXPECT_TRUE(IsGapBegin(items[1]));
    EXPECT_EQ(Frames(items), Expected({2, 1, 0}));
    EXPECT_TRUE(IsGapEnd(items[items.size() - 2]));
    EXPECT_TRUE(Near(items[items.size() - 2].time, Date(kStart)));
    EXPECT_TRUE(IsGapBegin(items.back()));
    EXPECT_EQ(items.back().time, -kInf);
}

TEST_F(ReplayTest, ReverseBeforeTheStartEndsAtOnce)
{
    Open({{1, true, false, ThreeGovs()}});
    auto s = Stream(1, kStreamVideo);
    const auto items = PlayAll(s, Date(kStart - 1000 * kMs), -100);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_TRUE(IsGapEnd(items[0]));
    EXPECT_TRUE(Near(items[0].time, Date(kStart)));
    EXPECT_TRUE(IsGapBegin(items[1]));
    EXPECT_EQ(items[1].time, -kInf);
}

TEST_F(ReplayTest, AnInterruptionLongerThanTheLimitGivesAGapPairInBothDirections)
{
    // GOV 1 starts 1.2 s + one tick after the last frame of GOV 0; GOV 2 exactly 1.2 s after
    // GOV 1's last frame: only the first interruption is a gap.
    const std::int64_t g1 = kStart + 160 * kMs + 12'000'000 + 112; // 112 units: one 90 kHz tick
    const std::int64_t g2 = g1 + 160 * kMs + 12'000'000;
    Open({{1, true, false, {VideoGov(0, kStart), VideoGov(1, g1), VideoGov(2, g2)}}});
    auto s = Stream(1, kStreamVideo);
    auto forward = PlayAll(s, Date(kStart), 100);
    std::vector<Seen> gaps;
    for (std::size_t i = 0; i + 1 < forward.size(); ++i)
        if (IsGapBegin(forward[i]) && !std::isinf(forward[i].time) && !std::isinf(forward[i + 1].time))
            gaps = {forward[i], forward[i + 1]};
    ASSERT_EQ(gaps.size(), 2u);
    EXPECT_TRUE(IsGapEnd(gaps[1]));
    EXPECT_TRUE(Near(gaps[0].time, Date(kStart + 160 * kMs) + kFrameDays));
    EXPECT_TRUE(Near(gaps[1].time, Date(g1)));
    int inner = 0;
    for (const Seen& i : forward)
        inner += IsGap(i) && !std::isinf(i.time) && i.time > Date(kStart) && i.time < Date(g2 + 160 * kMs);
    EXPECT_EQ(inner, 2);

    auto reverse = PlayAll(s, Date(g2 + 100 * kMs), -100);
    std::vector<Seen> back;
    for (std::size_t i = 0; i + 1 < reverse.size(); ++i)
        if (IsGapEnd(reverse[i]) && !std::isinf(reverse[i].time) && !std::isinf(reverse[i + 1].time))
            back = {reverse[i], reverse[i + 1]};
    ASSERT_EQ(back.size(), 2u);
    EXPECT_TRUE(Near(back[0].time, Date(g1)));
    EXPECT_TRUE(IsGapBegin(back[1]));
    EXPECT_TRUE(Near(back[1].time, Date(kStart + 160 * kMs) + kFrameDays));
}

TEST_F(ReplayTest, ScratchingDeliversTheKeyItemOfEachGovOnly)
{
    GovSpec big = VideoGov(0, kStart, 25);
    Open({{1, true, false, {big, VideoGov(1, kStart + 1000 * kMs, 25)}}});
    auto s = Stream(1, kStreamVideo);
    const auto items = PlayAll(s, Date(kStart), 100, TNX::pmeScratching);
    EXPECT_EQ(Frames(items), (std::vector<std::pair<int, int>>{{0, 0}, {1, 0}}));
}

TEST_F(ReplayTest, MediaInformationRepeatsAreDeliveredOnce)
{
    // Three units of one time carry equal information; the alarm GOV's two units differ by
    // their unique ids.
    GovSpec same = VideoGov(0, kStart, 3);
    for (UnitSpec& u : same.units)
        u.time = kStart;
    GovSpec alarm = VideoGov(1, kStart + 1000 * kMs, 2);
    alarm.flags = 0x4;
    Open({{1, true, false, {same, alarm}}});
    auto s = Stream(1, kStreamMediaInformation);
    const auto items = PlayAll(s, Date(kStart), 100);
    std::vector<TNX::Items::MediaItemInfoValues> infos;
    for (const Seen& i : items)
        if (i.coding == Quendar::Coding::kMediaItem) {
            TNX::Items::MediaItemInfoValues v;
            ASSERT_EQ(TNX::Items::LoadMediaItemInfo(i.payload.data(), static_cast<ULONG>(i.payload.size()), &v), S_OK);
            infos.push_back(v);
            EXPECT_EQ(i.flags, 0u);
        }
    ASSERT_EQ(infos.size(), 3u);
    EXPECT_EQ(infos[0].eventFlags, 1u);
    EXPECT_EQ(infos[0].authenticity, TNX::aseUnknown);
    EXPECT_EQ(infos[1].eventFlags, 0x2u);
    EXPECT_EQ(infos[1].authenticity, TNX::aseSucceeded);
    EXPECT_NE(infos[1].uniqueId, infos[2].uniqueId);
    EXPECT_EQ(infos[0].macAddress, QStringLiteral("00:1b:7a:51:00:01"));
    EXPECT_EQ(infos[0].uniqueId, Quendar::UniqueIdOf(StampOf(kStart)));
}

TEST_F(ReplayTest, ZlmUnitsBecomeRtpPackets)
{
    ByteVector zlm;
    ASSERT_EQ(Quendar::ZlmPayloadOf(0x01020304, {{3, ByteVector(1000, 0xAA)}, {4, ByteVector(600, 0xBB)}}, &zlm), S_OK);
    GovSpec g = VideoGov(0, kStart, 1);
    g.units.push_back({5, kStart + 10 * kMs, zlm});
    Open({{1, true, false, {g}}});
    auto s = Stream(1, kStreamZlm);
    const auto items = PlayAll(s, Date(kStart), 100);
    ASSERT_EQ(items.size(), 3u); // the item and the closing gap
    const ByteVector& p = items[0].payload;
    EXPECT_EQ(items[0].coding, Quendar::Coding::kZlm);
    EXPECT_EQ(items[0].flags, 1u);
    // Two packets, each with its length before it.
    ASSERT_EQ(p.size(), 4 + 12 + 1004 + 4 + 12 + 604u);
    EXPECT_EQ(p[0] | p[1] << 8, 12 + 1004);
    EXPECT_EQ(p[4], 0x80);
    EXPECT_EQ(p[5], 0x80 | 98);
    EXPECT_EQ((p[8] << 24) | (p[9] << 16) | (p[10] << 8) | p[11], 0x01020304);
    const std::size_t second = 4 + 12 + 1004;
    EXPECT_EQ((p[second + 6] << 8) | p[second + 7], 1); // sequence numbers count on
}

// The SDK's engine moves a stream to a time and then reads it without telling it the time again:
// past the ten seconds a stream parses ahead of that time, a sample that gives no item (a text
// record) answers "nothing ready yet" (S_FALSE), never
// an empty batch of S_OK, which reads as the end; every frame still comes, then the closing gap.
TEST_F(ReplayTest, ReadWithoutTheTimeMovingGivesNoEmptyBatchBeforeTheEnd)
{
    // Sixteen GOVs of five frames a second apart, a text record before every second one: read five
    // items at a time, each GOV fills a batch, and the first sample read with nothing queued after
    // the ten seconds is a text record (forward at 12 s, backward the one at 4 s after its GOV).
    std::vector<GovSpec> govs;
    for (int g = 0; g < 16; ++g) {
        if (g % 2 == 0)
            govs.push_back(TextGov(kStart + g * 1000 * kMs, QStringLiteral("receipt %1").arg(g), 1));
        govs.push_back(VideoGov(g, kStart + g * 1000 * kMs));
    }
    Open({{1, true, false, govs}});
    const struct {
        const char* name;
        LONG type;
        LONG rate;
        DATE at;
        std::size_t items; // what comes before the closing gap
    } cases[] = {
        {"video forward", kStreamVideo, 100, Date(kStart), 80},
        {"video reverse", kStreamVideo, -100, Date(kStart + 15'160 * kMs), 80},
        {"media information", kStreamMediaInformation, 100, Date(kStart), 80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = Stream(1, c.type);
        s->put_PlaybackRate(c.rate);
        s->put_PlaybackMode(TNX::pmeComplete);
        s->put_PlaybackTime(c.at);
        controller->displayTime = c.at;
        ASSERT_EQ(s->MoveTo(3), S_OK);
        std::vector<Seen> all;
        bool closed = false;
        for (int call = 0; call < 200 && !closed; ++call) {
            CComPtr<TNX::IOpenStreamItems> batch;
            LONG flags = -1;
            ULONGLONG tid = 0;
            const HRESULT hr = s->Next(5, &batch.p, &flags, &tid);
            const auto got = Read(batch);
            if (got.empty()) {
                ASSERT_EQ(hr, S_FALSE) << "an empty batch before the closing gap, after " << all.size() << " items";
                continue;
            }
            ASSERT_EQ(hr, S_OK);
            EXPECT_EQ(tid, 3u);
            all.insert(all.end(), got.begin(), got.end());
            closed = std::isinf(all.back().time) && (all.back().time > 0) == (c.rate > 0);
        }
        ASSERT_TRUE(closed) << all.size() << " items";
        const std::size_t media = std::count_if(all.begin(), all.end(), [](const Seen& i) { return !IsGap(i); });
        EXPECT_EQ(media, c.items);
        if (c.type == kStreamVideo) {
            // Each GOV whole and once, in the playing direction.
            std::vector<std::pair<int, int>> expected;
            for (int n = 0; n < 16; ++n)
                for (int k = 0; k < 5; ++k)
                    expected.push_back({c.rate > 0 ? n : 15 - n, k});
            EXPECT_EQ(Frames(all), expected);
        }
    }
}

TEST_F(ReplayTest, TrackIdsBeyondEightBitsAreReadAsThemselves)
{
    Open({{1, true, false, {VideoGov(7, kStart)}}, {257, true, false, {VideoGov(9, kStart)}}});
    auto s = Stream(257, kStreamVideo);
    const auto items = PlayAll(s, Date(kStart), 100);
    EXPECT_EQ(Frames(items), Expected({9}));
}

TEST_F(ReplayTest, InitializeRefusesMissingParts)
{
    Open({{1, true, false, ThreeGovs()}});
    CComObject<Quendar::COpenReplayStream>* p = nullptr;
    ASSERT_EQ(CComObject<Quendar::COpenReplayStream>::CreateInstance(&p), S_OK);
    CComPtr<TNX::IOpenReplayStream> keep(p);
    EXPECT_EQ(p->Initialize(1, kStreamVideo, nullptr, wrapper.get(), controller), E_INVALIDARG);
    EXPECT_EQ(p->Initialize(1, Quendar::kStreamAudio, nullptr, nullptr, controller), E_INVALIDARG);
    EXPECT_EQ(p->Initialize(1, Quendar::kStreamAudio, nullptr, wrapper.get(), nullptr), E_INVALIDARG);
    EXPECT_EQ(p->Initialize(1, Quendar::kStreamAudio, nullptr, wrapper.get(), controller), S_OK);
}

TEST_F(ReplayTest, FixedMembers)
{
    Open({{1, true, false, ThreeGovs()}});
    auto s = Stream(1, kStreamVideo);
    DATE a = 1, b = 2;
    EXPECT_EQ(s->Invalidate(&a, &b), S_FALSE);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    GUID type{};
    EXPECT_EQ(s->get_LogicalType(&type), S_OK);
    EXPECT_EQ(type, Quendar::Coding::kLogicalVideo);
    CComPtr<TNX::IPlaybackController> c;
    EXPECT_EQ(s->get_PlaybackController(&c.p), S_OK);
    EXPECT_TRUE(vt::IsSameObject(c, static_cast<TNX::IPlaybackController*>(controller.p)));
    c.Release();
    EXPECT_EQ(s->StopStreaming(), S_OK);
    EXPECT_EQ(s->get_PlaybackController(&c.p), E_POINTER);
    // A stopped stream answers Next with empty batches.
    CComPtr<TNX::IOpenStreamItems> batch;
    LONG flags = 0;
    ULONGLONG tid = 0;
    EXPECT_EQ(s->Next(4, &batch.p, &flags, &tid), S_OK);
    EXPECT_TRUE(Read(batch).empty());
}

} // namespace
} // namespace replaytest
