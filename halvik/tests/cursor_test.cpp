// The pipeline's cursor operations and the compatibility cursor over a scripted replay client:
// a seek served by the packets that follow it, a refused direction change, and a cancel that
// ends a pending call at once.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "halvik/replay/fenwocursor.h"
#include "replay_support.h"
#include "scripted_connection.h"

using namespace std::chrono_literals;
using Kelta::DataStream;
using Kelta::MediaItem;
using namespace scripted;

namespace {

// The tests play the server's part themselves: packets go straight into the stream through
// Deliver. A cursor call that has to wait for packets therefore runs on a second thread.
class PipelineCursor : public ::testing::Test {
protected:
    void SetUp() override
    {
        Kelta::FenwoPlaybackCursor::Install();
        DataStream::setConnectionFactory(
            [this](const std::string&, std::uint32_t) { return std::make_unique<ScriptedConnection>(&script); });
        stream = DataStream::obtain("rtsp://127.0.0.1:1/replay", false, 1, 0xFFFF, Kelta::spTcp, nullptr);
        stream->connect();
    }
    void TearDown() override
    {
        // The items go first, because a media item keeps its pipeline alive and alive() must be 0
        // below.
        Kelta::ReleaseItems(items);
        stream->releaseByUser();
        DataStream::setConnectionFactory(nullptr);
        EXPECT_EQ(DataStream::alive(), 0u);
    }
    void packet(const Bytes& b, double time, std::uint32_t flags = 0) { Deliver(stream, b, time, flags); }
    // `count` pictures 40 ms apart from `start`, a key picture every `gop`.
    void pictures(double start, int count, int gop, bool startOfStream)
    {
        for (int i = 0; i < count; ++i) {
            const double t = start + i * 0.04;
            // The RTP timestamp is the same time on a 90 kHz clock, and seq runs on from call to
            // call, so the packets form one unbroken stream.
            packet(Rtp(35, seq++, std::uint32_t(t * 90000), true, i % gop == 0 ? kIdr : kSlice), t,
                   startOfStream && i == 0 ? std::uint32_t(vorpplus::media::kStartOfStream) : 0u);
        }
    }
    bool seekSent()
    {
        for (const auto& c : script.taken())
            if (c.rfind("seekAndPlay", 0) == 0)
                return true;
        return false;
    }
    void waitForSeek()
    {
        // Gives up after 5 s without failing; the checks on the pending call then show that
        // something went wrong.
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (!seekSent() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(5ms);
    }

    Script script;
    DataStream* stream = nullptr;
    std::vector<MediaItem*> items;
    std::uint16_t seq = 1;
};

TEST_F(PipelineCursor, ASeekReturnsTheGroupThatHoldsTheSeekTime)
{
    auto pending = std::async(
        std::launch::async, [&] { return stream->compatibilityCursor()->MoveTo(0, 101.5, 5000, false, false, items); });
    // Pictures delivered before the seek would not belong to the stream the call waits for, so
    // they are held back until the client has received it.
    waitForSeek();
    pictures(100.0, 100, 25, true); // groups at 100, 101, 102, 103
    ASSERT_TRUE(pending.get());
    ASSERT_EQ(items.size(), 25u);
    // A group lasts 25 * 0.04 s = 1 s, so 101.5 lies in the one whose key picture is number 25, at
    // 100 + 25 * 0.04 = 101.0.
    EXPECT_NEAR(items.front()->time, 101.0, 1e-6);
    EXPECT_TRUE(items.front()->isKeyItem());
}

TEST_F(PipelineCursor, AForwardMoveAgainstTheReverseFlagsIsRefused)
{
    stream->setFlags(Kelta::kVideo, 5); // reverse
    pictures(100.0, 30, 25, false);
    std::size_t before = 0;
    {
        std::lock_guard g(stream->m_lock);
        before = stream->m_queues[Kelta::kVideo].items.size();
    }
    MediaItem** got = nullptr;
    std::uint32_t count = 0;
    EXPECT_FALSE(stream->move(1, 1000, &got, &count));
    EXPECT_EQ(count, 0u);
    std::lock_guard g(stream->m_lock);
    // An unchanged length shows that the refused move took nothing out of the queue.
    EXPECT_EQ(stream->m_queues[Kelta::kVideo].items.size(), before);
}

TEST_F(PipelineCursor, ACancelEndsAPendingCallAtOnceInsteadOfRetrying)
{
    const auto start = std::chrono::steady_clock::now();
    auto pending = std::async(std::launch::async, [&] {
        return stream->compatibilityCursor()->MoveTo(0, 101.5, 30000, false, false, items);
    });
    waitForSeek();
    std::this_thread::sleep_for(100ms);
    stream->cancel(); // no packet ever comes: the call waits for the start of stream
    // The call's own limit is 30 s, so an end within 2 s comes from the cancel and not from that
    // timeout.
    ASSERT_EQ(pending.wait_for(2s), std::future_status::ready);
    EXPECT_FALSE(pending.get());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_TRUE(items.empty());
}

} // namespace
