// The replay client against GStreamer's RTSP server, and its parsing of the server's texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "testsupport/rtspserver.h"
#include "vorppmedia/replayclient.h"
#include "vorppmedia/rtsp.h"
#include "vorppmedia/searchsession.h"

using namespace vorpplus::media;
using namespace std::chrono_literals;

namespace {

struct Packet {
    std::vector<std::uint8_t> bytes;
    double time = 0;
    std::uint32_t flags = 0;
    std::uint32_t seconds = 0;
};

class Recorder : public ReplayClientCallback {
public:
    void onRtpPacketReceived(const RtpPacketRecord& r) override
    {
        std::lock_guard<std::mutex> lock(m);
        Packet p;
        if (r.packet)
            p.bytes.assign(r.packet, r.packet + r.length);
        p.time = r.seconds + r.milliseconds / 1000.0;
        p.seconds = r.seconds;
        p.flags = r.flags;
        packets.push_back(std::move(p));
        cv.notify_all();
    }
    void onConnectResult(int kind, const ConnectResultRecord& r) override
    {
        std::lock_guard<std::mutex> lock(m);
        results.push_back({kind, r});
        cv.notify_all();
    }
    template <class P> bool waitFor(P predicate, std::chrono::milliseconds limit = 10s)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, limit, [&] { return predicate(); });
    }
    std::vector<Packet> take()
    {
        std::lock_guard<std::mutex> lock(m);
        return std::exchange(packets, {});
    }

    std::mutex m;
    std::condition_variable cv;
    std::vector<Packet> packets;
    std::vector<std::pair<int, ConnectResultRecord>> results;
};

int PayloadType(const Packet& p)
{
    return p.bytes.size() > 1 ? p.bytes[1] & 0x7F : -1;
}

constexpr double kStart = 850000000; // 2026-12-08, seconds since 2000

class ReplayClientServer : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        if (const auto why = testsupport::RtspServerMissing(); !why.empty())
            GTEST_SKIP() << why;
        recording = testsupport::SharedRecording();
        ASSERT_FALSE(recording.empty());
        ASSERT_NE(server.start(recording), 0);
    }

    std::filesystem::path recording;
    testsupport::RtspTestServer server;
    Recorder recorder;
};

TEST_P(ReplayClientServer, ConnectsAndDeliversBothMediaWithRecordingTimes)
{
    ReplayClient client(server.address(kStart).c_str(), 1, false);
    client.registerCallback(&recorder);
    ASSERT_TRUE(client.connect(15, GetParam(), 0));
    ASSERT_TRUE(recorder.waitFor([&] { return !recorder.results.empty(); }));
    ASSERT_EQ(recorder.results[0].first, kConnected);
    EXPECT_EQ(recorder.results[0].second.connectMethod, GetParam());
    EXPECT_EQ(client.getTrackStartTime(), std::uint32_t(kStart));
    EXPECT_EQ(client.getTrackEndTime(), std::uint32_t(kStart + 10));

    client.seekAndPlay(std::uint32_t(kStart + 2), 100, false);
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.packets.size() > 300; }, 20s));
    client.registerCallback(nullptr);
    const auto packets = recorder.take();
    EXPECT_EQ(packets.front().flags, kStartOfStream);
    const auto video = std::count_if(packets.begin(), packets.end(), [](auto& p) { return PayloadType(p) == 35; });
    const auto audio = std::count_if(packets.begin(), packets.end(), [](auto& p) { return PayloadType(p) == 0; });
    EXPECT_GT(video, 0);
    EXPECT_GT(audio, 0);
    for (const auto& p : packets) {
        EXPECT_GE(p.time, kStart + 2 - 1.0); // from the key frame before the seek time
        EXPECT_LT(p.time, kStart + 10.5);
    }
    EXPECT_NEAR(packets.front().time, kStart + 2, 1.0);
    client.disconnect();
}

INSTANTIATE_TEST_SUITE_P(Transports, ReplayClientServer, ::testing::Values(kMethodTcp, kMethodUdp));

} // namespace
