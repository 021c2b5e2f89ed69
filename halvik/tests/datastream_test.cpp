// The replay pipeline against a scripted replay client: registry and life, reception into the
// queues, queue bounds, replay speed, timing reference, connection results.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "halvik/replay/datastream.h"
#include "replay_support.h"
#include "scripted_connection.h"

using namespace std::chrono_literals;
using Kelta::DataStream;
using vorpplus::media::RtpPacketRecord;

namespace {

using namespace scripted;

// A counted stand-in of the SDK's media session.
struct Session final : IUnknown {
    // The creator's own reference; the object deletes itself when the count reaches 0. The flag
    // behind `deleted` belongs to the test and has to outlive the session.
    std::atomic<unsigned long> refs{1};
    bool* deleted;
    explicit Session(bool* d) : deleted(d) {}
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override
    {
        // The count is copied because the member is gone after the delete, while the return value
        // is still needed.
        const auto n = --refs;
        if (n == 0) {
            *deleted = true;
            delete this;
        }
        return n;
    }
};

class Pipeline : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Has to be in place before obtain and connect. The connections write into this fixture's
        // script, so TearDown releases the stream first and then takes the factory away.
        DataStream::setConnectionFactory(
            [this](const std::string&, std::uint32_t) { return std::make_unique<ScriptedConnection>(&script); });
    }
    void TearDown() override
    {
        // Tests that release the stream themselves set it to null, so that its user is not given
        // back twice.
        if (stream)
            stream->releaseByUser();
        DataStream::setConnectionFactory(nullptr);
        EXPECT_EQ(DataStream::alive(), 0u);
    }
    DataStream* open(IUnknown* session = reinterpret_cast<IUnknown*>(0), std::uint32_t track = 1)
    {
        stream = DataStream::obtain("rtsp://127.0.0.1:1/replay", false, track, 0xFFFF, Kelta::spTcp, session);
        stream->connect();
        return stream;
    }
    void packet(const Bytes& b, double time, std::uint32_t flags = 0) { Deliver(stream, b, time, flags); }
    void flags(std::uint32_t f, std::uint32_t seconds = 500)
    {
        // A record with flags and a whole second but no payload, handed directly to the receiving
        // method.
        RtpPacketRecord r;
        r.seconds = seconds;
        r.flags = f;
        stream->onRtpPacketReceived(r);
    }
    // One video frame per call, key or not, 40 ms apart.
    void frame(bool key, double time)
    {
        // The RTP clock follows the given time at 90 kHz, so 40 ms are 3600 ticks, and both ways
        // of timing a frame agree.
        const std::uint32_t ts = std::uint32_t(time * 90000);
        packet(Rtp(35, m_seq++, ts, true, key ? kIdr : kSlice), time);
    }
    std::size_t queued(int medium)
    {
        std::lock_guard g(stream->m_lock);
        return stream->m_queues[medium].items.size();
    }
    std::vector<std::string> plays()
    {
        // The match is on the beginning of the call's text, so "seekAndPlay" is not counted as a
        // play.
        std::vector<std::string> out;
        for (auto& c : script.taken())
            if (c.rfind("play", 0) == 0)
                out.push_back(c);
        return out;
    }

    Script script;
    DataStream* stream = nullptr;
    std::uint16_t m_seq = 1;
};

TEST_F(Pipeline, ConnectsWithTheMethodOfItsProtocolAndReportsInitialized)
{
    replaytest::Traces traces;
    replaytest::CaptureLog capture(&traces);
    open();
    const auto calls = script.taken();
    ASSERT_GE(calls.size(), 2u);
    // The callback is registered before the connect, so that a result reported during the connect
    // already has a receiver.
    EXPECT_EQ(calls[0], "registerCallback");
    EXPECT_EQ(calls[1], "connect 15 2 0");
    EXPECT_EQ(stream->connectionState(), Kelta::creInitialized);
    EXPECT_TRUE(traces.has("Replay client connection was established successfully (connect method 2"));
}

struct Failure {
    // The answer the scripted client gives to the connect; `text` is what the trace must then
    // contain.
    int kind;
    const char* text;
};
class ConnectFailures : public Pipeline, public ::testing::WithParamInterface<Failure> {};

TEST_P(ConnectFailures, SetTheFailureStateAndTraceTheirText)
{
    replaytest::Traces traces;
    replaytest::CaptureLog capture(&traces);
    // Set before open(), since the connect made there is what reads the answer.
    script.answer = GetParam().kind;
    open();
    EXPECT_EQ(stream->connectionState(), Kelta::creConnectionFailure);
    EXPECT_TRUE(traces.has(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(Kinds, ConnectFailures,
                         ::testing::Values(Failure{0, "A vorpplus connection error occured (opcode 0x0, error code 0)"},
                                           Failure{2, "A timeout occured while waiting for rtp packets"},
                                           Failure{3, "The track id that was specified is not valid for this url"},
                                           Failure{4, "The media file could not be opened"}));

TEST_F(Pipeline, AFailureAfterTheConnectEndsPendingCursorWaitsAndNotifiesReceivers)
{
    open();
    struct Receiver : Kelta::SynchronousCallbackHandler<Kelta::ConnectResultEnum> {
        std::vector<int> states;
        void onCallback(void*, const Kelta::ConnectResultEnum* v) override { states.push_back(*v); }
    } receiver;
    stream->addConnectionStateReceiver(&receiver);
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        // Waits the way a cursor call does: the condition is m_cancel, checked under the lock, so
        // a failure that arrives before the wait starts is not missed. A cancel that did not
        // signal m_itemArrived would leave the thread asleep for up to 10 s.
        std::unique_lock lock(stream->m_lock);
        while (!stream->m_cancel)
            stream->m_itemArrived[Kelta::kVideo].wait(lock, 10000);
        woke = true;
    });
    // Gives the waiter time to be really asleep; the result would be right without it, but the
    // wake-up would not be exercised.
    std::this_thread::sleep_for(50ms);
    vorpplus::media::ConnectResultRecord r;
    r.opcode = 9;
    r.errorCode = 104;
    stream->onConnectResult(vorpplus::media::kConnectionError, r);
    waiter.join();
    EXPECT_TRUE(woke);
    // The receiver was added after the connect, so the earlier creInitialized is not in its list.
    // It is read without a lock after onConnectResult has returned and the waiter has been joined.
    EXPECT_EQ(receiver.states, std::vector<int>{Kelta::creConnectionFailure});
    stream->removeConnectionStateReceiver(&receiver);
}

TEST_F(Pipeline, TheSameSessionSharesOnePipelineAndAnItemKeepsItPastItsUsers)
{
    bool deleted = false;
    auto* session = new Session(&deleted);
    open(session);
    // The same session and track find the registered pipeline. This obtain adds a user, and each
    // of the two users has to be given back by its own releaseByUser.
    DataStream* second = DataStream::obtain("rtsp://127.0.0.1:1/replay", false, 1, 0xFFFF, Kelta::spTcp, session);
    EXPECT_EQ(second, stream);
    EXPECT_EQ(stream->users(), 2);
    frame(true, 100.0);
    Kelta::MediaItem* item;
    {
        std::lock_guard g(stream->m_lock);
        item = stream->m_queues[Kelta::kVideo].items.front();
        // The extra reference is taken under the lock, while the queue still holds the item;
        // afterwards the item survives the emptying of the queue.
        item->addRef();
    }
    second->releaseByUser();
    stream->releaseByUser();
    stream = nullptr;
    // The last user takes the pipeline out of the registry at once, so a new obtain cannot find
    // it, although the object itself lives on until the item is released.
    EXPECT_EQ(DataStream::registered(), 0u);
    EXPECT_EQ(DataStream::alive(), 1u) << "a media item still holds the pipeline";
    item->release();
    EXPECT_EQ(DataStream::alive(), 0u);
    // With the pipeline gone the test's reference is the last one, so this call deletes the
    // session.
    session->Release();
    EXPECT_TRUE(deleted);
}

TEST_F(Pipeline, ARegisteredPipelineHoldsItsSessionAndAnotherTrackGetsItsOwn)
{
    bool deleted = false;
    auto* session = new Session(&deleted);
    open(session, 1);
    // The SDK lets go of the session: the pipeline's reference keeps the address taken, so no
    // new session can come to share the old recording.
    session->Release();
    EXPECT_FALSE(deleted);
    // The session is the same but the track is 2, so sharing depends on both. Each pipeline holds
    // its own reference to the session, which is why it is deleted after the second release and
    // not before.
    DataStream* other = DataStream::obtain("rtsp://127.0.0.1:1/replay", false, 2, 0xFFFF, Kelta::spTcp, session);
    EXPECT_NE(other, stream);
    EXPECT_EQ(DataStream::registered(), 2u);
    other->releaseByUser();
    stream->releaseByUser();
    stream = nullptr;
    EXPECT_TRUE(deleted);
}

TEST_F(Pipeline, AReleaseWaitsForAnUnansweredDisconnectOnlyBoundedly)
{
    std::promise<void> gate;
    // The scripted disconnect stays unanswered until the gate's promise is set, which keeps the
    // client busy during the whole release.
    script.disconnectGate = gate.get_future().share();
    open();
    auto released = std::async(std::launch::async, [this] { stream->releaseByUser(); });
    // The release may use up its receiver wait; the 3000 ms on top allow for a slow machine.
    ASSERT_EQ(released.wait_for(std::chrono::milliseconds(DataStream::kReceiverWaitMs + 3000)),
              std::future_status::ready);
    stream = nullptr;
    EXPECT_EQ(DataStream::alive(), 1u) << "the client may still call back: the pipeline stays";
    gate.set_value();
    // Once the disconnect is answered the pipeline is destroyed on another thread, so its end is
    // polled for up to 100 * 20 ms = 2 s.
    for (int i = 0; i < 100 && DataStream::alive(); ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(DataStream::alive(), 0u);
}

TEST_F(Pipeline, VideoAndAudioPacketsBecomeItemsWithTheirTimes)
{
    open();
    frame(true, 100.0);
    frame(false, 100.04);
    // Payload type 0 goes to the audio queue. The 160 payload bytes must come back as 160, without
    // the RTP header.
    packet(Rtp(0, 500, 800000, false, Bytes(160, 0x7F)), 100.02);
    std::lock_guard g(stream->m_lock);
    auto& video = stream->m_queues[Kelta::kVideo];
    auto& audio = stream->m_queues[Kelta::kAudio];
    ASSERT_EQ(video.items.size(), 2u);
    ASSERT_EQ(audio.items.size(), 1u);
    EXPECT_TRUE(video.items[0]->isKeyItem());
    EXPECT_FALSE(video.items[1]->isKeyItem());
    EXPECT_DOUBLE_EQ(video.items[0]->time, 100.0);
    EXPECT_DOUBLE_EQ(video.items[1]->time, 100.04);
    EXPECT_EQ(audio.items[0]->dataSize(), 160u);
    // The byte count drives the queue limits and the speed control, so it has to equal the sum
    // over the queued items.
    EXPECT_EQ(video.bytes, video.items[0]->dataSize() + video.items[1]->dataSize());
    EXPECT_EQ(stream->coding(Kelta::kVideo), 5);
    EXPECT_EQ(stream->coding(Kelta::kAudio), 3);
}

struct PayloadCase {
    // The RTP payload type put into the packet. A type that selects no video coding leaves 0xFFFF,
    // as 33 and 77 do in the table.
    int pt;
    int videoCoding;
};
class PayloadTypes : public Pipeline, public ::testing::WithParamInterface<PayloadCase> {};

TEST_P(PayloadTypes, SelectTheVideoCoding)
{
    open();
    // The payload is no real picture in these formats; the coding is expected to follow from the
    // payload type alone.
    packet(Rtp(GetParam().pt, 1, 0, true, Bytes(20, 0x47)), 100.0);
    EXPECT_EQ(stream->coding(Kelta::kVideo), GetParam().videoCoding);
}

INSTANTIATE_TEST_SUITE_P(Table, PayloadTypes,
                         ::testing::Values(PayloadCase{34, 0}, PayloadCase{110, 0}, PayloadCase{26, 6},
                                           PayloadCase{32, 1}, PayloadCase{35, 5},
                                           PayloadCase{33, 0xFFFF} /* demultiplexed: unchanged */,
                                           PayloadCase{77, 0xFFFF}));

TEST_F(Pipeline, StartOfStreamEmptiesTheQueuesAndEndsTheWaitForIt)
{
    open();
    frame(true, 100.0);
    frame(false, 100.04);
    {
        std::lock_guard g(stream->m_lock);
        // Stands for a seek that has been sent but not answered. The two old frames stay queued
        // until the new stream starts.
        stream->m_waitingForStartOfStream = true;
    }
    frame(true, 101.0); // before the start of stream: dropped
    EXPECT_EQ(queued(Kelta::kVideo), 2u);
    // This packet does three things: it ends the wait, empties the queues and is then queued
    // itself, so one item remains and not none.
    packet(Rtp(35, m_seq++, 90000 * 200, true, kIdr), 200.0, vorpplus::media::kStartOfStream);
    std::lock_guard g(stream->m_lock);
    ASSERT_EQ(stream->m_queues[Kelta::kVideo].items.size(), 1u);
    EXPECT_DOUBLE_EQ(stream->m_queues[Kelta::kVideo].items[0]->time, 200.0);
    EXPECT_FALSE(stream->m_waitingForStartOfStream);
    // No MoveTo asked for this start of stream, and that is noted for both media although the flag
    // came with a video packet.
    EXPECT_TRUE(stream->m_startOfStreamWithoutMoveTo[Kelta::kVideo]);
    EXPECT_TRUE(stream->m_startOfStreamWithoutMoveTo[Kelta::kAudio]);
}

TEST_F(Pipeline, ItemsWithoutTimeGetItFromTheirClockOnceTheReferenceReturnsAcrossAWrap)
{
    open();
    const std::uint32_t base = 0xFFFFFFFFu - 45000; // half a second before the 32-bit wrap
    // Time 0 means that the packet has no recording time. Its item is queued all the same, with a
    // time of 0 or less as the mark that it is still to be filled in.
    packet(Rtp(35, m_seq++, base, true, kIdr), 0); // no time: reference invalid
    packet(Rtp(35, m_seq++, base + 90000, true, kSlice), 0); // one second later, across the wrap
    {
        std::lock_guard g(stream->m_lock);
        EXPECT_FALSE(stream->m_timingValid);
        EXPECT_LE(stream->m_queues[Kelta::kVideo].items[0]->time, 0);
    }
    // The first packet with a time restores the reference and dates the older items backwards. The
    // clocks are base, 44999 and 134999 after the wrap; counted modulo 2^32 the first lies 180000
    // ticks back, so 300 - 180000 / 90000 = 298, and the second 90000 ticks, so 299.
    packet(Rtp(35, m_seq++, base + 180000, true, kSlice), 300.0);
    std::lock_guard g(stream->m_lock);
    EXPECT_TRUE(stream->m_timingValid);
    const auto& items = stream->m_queues[Kelta::kVideo].items;
    ASSERT_EQ(items.size(), 3u);
    // Frame clocks have millisecond steps (the depacketisers' frame times).
    EXPECT_NEAR(items[0]->time, 298.0, 0.002);
    EXPECT_NEAR(items[1]->time, 299.0, 0.002);
    EXPECT_DOUBLE_EQ(items[2]->time, 300.0);
}

TEST_F(Pipeline, TheThousandAndFirstItemDropsTheOldestGop)
{
    open();
    double t = 100;
    for (int i = 0; i < 1000; ++i, t += 0.04)
        frame(i % 10 == 0, t);
    // Exactly 1000 items still fit; the drop comes with the next one.
    EXPECT_EQ(queued(Kelta::kVideo), 1000u);
    frame(false, t);
    std::lock_guard g(stream->m_lock);
    const auto& items = stream->m_queues[Kelta::kVideo].items;
    // The queue is cut up to its second key item, so ten items go: 1001 - 10 = 991. The new front
    // is item 10, at 100 + 10 * 0.04 = 100.4.
    EXPECT_EQ(items.size(), 991u);
    EXPECT_TRUE(items.front()->isKeyItem());
    EXPECT_NEAR(items.front()->time, 100.4, 1e-6);
}

TEST_F(Pipeline, WithoutAnotherKeyItemAnOverflowEmptiesTheQueue)
{
    open();
    double t = 100;
    frame(true, t);
    // With the key frame these are 1001 items. Dropping the oldest group means dropping up to the
    // next key item, and as there is none everything goes, the newest frame included: what
    // remained could not be decoded without its key frame.
    for (int i = 1; i <= 1000; ++i)
        frame(false, t += 0.04);
    EXPECT_EQ(queued(Kelta::kVideo), 0u);
}

struct SpeedCase {
    int queued; // video items, one key item in ten
    int before; // hardware speed before
    const char* expected; // play call made, or "" for none
};
class SpeedControl : public Pipeline, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(SpeedControl, FollowsTheQueueLength)
{
    open();
    {
        std::lock_guard g(stream->m_lock);
        // Items without time: the span rule stays out of it.
        for (int i = 0; i < GetParam().queued; ++i) {
            // The reference from create passes to the queue, which gives it back when the pipeline
            // ends; a leaked item would keep alive() above 0 in TearDown. The lock stays held from
            // filling the queue through speedControl.
            auto* item = Kelta::MediaItem::create(stream);
            item->keyOverride = i % 10 == 0;
            stream->m_queues[Kelta::kVideo].items.push_back(item);
        }
        stream->setHardwareSpeed(GetParam().before);
        // Takes out the calls recorded so far, so that plays() below sees what speedControl itself
        // sends.
        script.taken();
        stream->speedControl();
    }
    const auto calls = plays();
    if (*GetParam().expected)
        EXPECT_EQ(calls, std::vector<std::string>{GetParam().expected});
    else
        EXPECT_TRUE(calls.empty());
}

// A short queue asks for 3200, a longer one for 100, and a very long one for 0. In between, as
// with 150 items at 3200 or 350 at 100, the speed is left alone, which keeps it from flipping back
// and forth. A speed already right is not sent again, except the pause: 450 items at 0 still send
// "play 0".
INSTANTIATE_TEST_SUITE_P(Bands, SpeedControl,
                         ::testing::Values(SpeedCase{50, 100, "play 3200"}, SpeedCase{50, 3200, ""},
                                           SpeedCase{150, 3200, ""}, SpeedCase{250, 3200, "play 100"},
                                           SpeedCase{250, 100, ""}, SpeedCase{350, 100, ""},
                                           SpeedCase{450, 100, "play 0"}, SpeedCase{450, 0, "play 0"}));

struct SpanCase {
    int queued; // video items, one key item in ten, evenly spread over the span
    double span; // seconds from the oldest to the newest item
    const char* expected; // play call made from fast speed, or "" for none
};
class SpeedBySpan : public Pipeline, public ::testing::WithParamInterface<SpanCase> {};

// Forward, the span of the queued items turns fast into normal and normal into pause, one after
// the other: few items over a long span pause the replay.
TEST_P(SpeedBySpan, ShortQueuesOverLongSpansSlowDownOrPause)
{
    const SpanCase& c = GetParam();
    open();
    {
        std::lock_guard g(stream->m_lock);
        for (int i = 0; i < c.queued; ++i) {
            auto* item = Kelta::MediaItem::create(stream);
            item->keyOverride = i % 10 == 0;
            // Spreads the times evenly with both ends included: 50 items over 10 s run from 1000
            // to 1010.
            item->time = 1000 + c.span * i / (c.queued - 1);
            stream->m_queues[Kelta::kVideo].items.push_back(item);
        }
        stream->setHardwareSpeed(3200);
        script.taken();
        stream->speedControl();
    }
    const auto calls = plays();
    if (*c.expected)
        EXPECT_EQ(calls, std::vector<std::string>{c.expected});
    else
        EXPECT_TRUE(calls.empty());
}

// Fifty items stay fast over 10 s, go to normal over 25 s and pause over 40 s, with one play call
// for the final speed. With 250 items the length alone already gives normal, and 40 s turn that
// into a pause. With 150 items the speed stays as it was even over 40 s.
INSTANTIATE_TEST_SUITE_P(Spans, SpeedBySpan,
                         ::testing::Values(SpanCase{50, 10, ""}, SpanCase{50, 25, "play 100"},
                                           SpanCase{50, 40, "play 0"}, SpanCase{250, 10, "play 100"},
                                           SpanCase{250, 40, "play 0"}, SpanCase{150, 40, ""}));

TEST_F(Pipeline, AboveAQuarterOfTheByteLimitTheReplayPauses)
{
    open();
    std::lock_guard g(stream->m_lock);
    stream->setHardwareSpeed(3200);
    script.taken();
    // The count is set by hand with no items queued, one byte above the threshold, so neither the
    // length nor the span can be the cause of the pause.
    stream->m_queues[Kelta::kVideo].bytes = DataStream::kVideoLimit / 4 + 1;
    stream->speedControl();
    // Put back before the lock is let go, so that the count fits the empty queue again.
    stream->m_queues[Kelta::kVideo].bytes = 0;
    EXPECT_EQ(plays(), std::vector<std::string>{"play 0"});
}

TEST_F(Pipeline, GapStartsAndRecordingFlagsBecomeGapItemsOfBothMedia)
{
    open();
    frame(true, 100.0);
    flags(vorpplus::media::kGapStart, 150);
    flags(vorpplus::media::kRecordingEnd, 150);
    std::lock_guard g(stream->m_lock);
    // The flag packets name no medium, so both queues must end in a gap item, including the audio
    // queue, which had received nothing before.
    for (int m = 0; m < 2; ++m) {
        const auto& items = stream->m_queues[m].items;
        ASSERT_FALSE(items.empty());
        EXPECT_TRUE(items.back()->isGapStart());
        EXPECT_TRUE(items.back()->isKeyItem());
        // A gap item is dated 10 ms after the whole second of its packet: 150 gives 150.01. It
        // counts as a key item as well.
        EXPECT_NEAR(items.back()->time, 150.01, 1e-9);
        EXPECT_TRUE(items.back()->recordingEnd);
        EXPECT_FALSE(items.back()->recordingStart);
    }
}

TEST_F(Pipeline, MetadataHeadersAreCheckedBeforeTheirContributingSourcesAreDropped)
{
    open();
    // 15 contributing sources announced in a 20-byte packet: the list runs past its end.
    Bytes bad = Rtp(98, 7, 1000, true, Bytes(8, 0xAB));
    // The low four bits of the first byte are the number of sources. Fifteen of them need 12 + 15
    // * 4 = 72 bytes, more than the packet has, so it must be dropped before the list is skipped.
    bad[0] = 0x8F;
    packet(bad, 100.0);
    {
        std::lock_guard g(stream->m_lock);
        EXPECT_TRUE(stream->m_metadataFrames.empty());
    }
    // A sound one with two sources and an extension reaches the list without either.
    Bytes good{0x92, std::uint8_t(0x80 | 98), 0, 8, 0, 0, 0x03, 0xE8, 1, 2, 3, 4};
    // The first byte 0x92 announces an extension and two sources. The packet is 12 + 8 + 8 + 2 =
    // 30 bytes long; without sources and extension 14 remain.
    good.insert(good.end(), {0, 0, 0, 1, 0, 0, 0, 2}); // sources
    good.insert(good.end(), {0xBE, 0xDE, 0, 1, 9, 9, 9, 9}); // extension of one word
    good.insert(good.end(), {0xCA, 0xFE});
    packet(good, 100.0);
    std::lock_guard g(stream->m_lock);
    ASSERT_EQ(stream->m_metadataFrames.size(), 1u);
    const auto bytes = qenlib::ChainBytes(stream->m_metadataFrames.front()->data);
    // One record: its length, then the packet with a bare 12-byte header.
    ASSERT_EQ(bytes.size(), 4u + 14u);
    // The first byte after the four length bytes has lost its extension bit and source count, 0x92
    // becoming 0x80, so the header describes the shortened packet. The payload then starts at 4 +
    // 12 = 16.
    EXPECT_EQ(bytes[4], 0x80);
    EXPECT_EQ(bytes[16], 0xCA);
    EXPECT_EQ(bytes[17], 0xFE);
}

} // namespace
