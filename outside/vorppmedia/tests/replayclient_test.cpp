// The replay client against GStreamer's RTSP server, and its parsing of the server's texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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

// Seeks while the server plays: every new position keeps the recording's clock. The recording
// has a key frame each second, pictures every 40 ms and audio blocks of 128 ms, and the server
// restarts at the key frame before the position asked for.
TEST_P(ReplayClientServer, SeeksWhilePlayingKeepTheRecordingsClock)
{
    ReplayClient client(server.address(kStart).c_str(), 1, false);
    client.registerCallback(&recorder);
    ASSERT_TRUE(client.connect(15, GetParam(), 0));
    ASSERT_TRUE(recorder.waitFor([&] { return !recorder.results.empty(); }));
    ASSERT_EQ(recorder.results[0].first, kConnected);
    for (int at : {2, 6, 1, 4, 8, 3}) {
        recorder.take();
        client.seekAndPlay(std::uint32_t(kStart + at), 100, false);
        ASSERT_TRUE(recorder.waitFor(
            [&] {
                return std::count_if(recorder.packets.begin(), recorder.packets.end(),
                                     [](const Packet& p) { return p.flags & kStartOfStream; }) > 0 &&
                       recorder.packets.size() > 80;
            },
            20s))
            << at;
        const auto packets = recorder.take();
        const auto first =
            std::find_if(packets.begin(), packets.end(), [](const Packet& p) { return p.flags & kStartOfStream; });
        long long firstVideo = -1;
        int audio = 0;
        for (auto p = first; p != packets.end(); ++p) {
            const long long ms = std::llround((p->time - kStart) * 1000);
            if (PayloadType(*p) == 35) {
                if (firstVideo < 0)
                    firstVideo = ms;
                EXPECT_EQ(ms % 40, 0) << at << ": a picture at " << ms << " ms";
            } else if (PayloadType(*p) == 0 && audio++ > 0) {
                // The server cuts the audio block that straddles the position at the position.
                EXPECT_EQ(ms % 128, 0) << at << ": audio at " << ms << " ms";
            }
        }
        EXPECT_GT(audio, 1) << at;
        EXPECT_EQ(firstVideo, at * 1000LL) << at;
    }
    client.registerCallback(nullptr);
    client.disconnect();
}

TEST_P(ReplayClientServer, AnUnknownTrackIsReportedAsSuch)
{
    ReplayClient client(server.address().c_str(), 7, false);
    client.registerCallback(&recorder);
    ASSERT_TRUE(client.connect(15, GetParam(), 0));
    ASSERT_TRUE(recorder.waitFor([&] { return !recorder.results.empty(); }));
    EXPECT_EQ(recorder.results[0].first, kInvalidTrack);
    client.registerCallback(nullptr);
}

TEST_P(ReplayClientServer, AServerGoneMidStreamIsAConnectionError)
{
    ReplayClient client(server.address(kStart).c_str(), 1, false);
    client.registerCallback(&recorder);
    ASSERT_TRUE(client.connect(15, GetParam(), 0));
    client.seekAndPlay(std::uint32_t(kStart), 100, false);
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.packets.size() > 20; }));
    server.kill();
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.results.size() > 1; }, 15s));
    EXPECT_EQ(recorder.results[1].first, kConnectionError);
    client.registerCallback(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Transports, ReplayClientServer, ::testing::Values(kMethodTcp, kMethodUdp));

struct UrlCase {
    const char* text;
    const char* host;
    const char* port;
    const char* path;
    const char* user;
    const char* password;
    double start;
};
class Urls : public ::testing::TestWithParam<UrlCase> {};

TEST_P(Urls, AreTakenApart)
{
    const auto url = rtsp::ParseUrl(GetParam().text);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->host, GetParam().host);
    EXPECT_EQ(url->port, GetParam().port);
    EXPECT_EQ(url->path, GetParam().path);
    EXPECT_EQ(url->user, GetParam().user);
    EXPECT_EQ(url->password, GetParam().password);
    EXPECT_EQ(url->startTime, GetParam().start);
    EXPECT_EQ(url->text().find('@'), std::string::npos) << "no user information in what is logged";
}

INSTANTIATE_TEST_SUITE_P(Forms, Urls,
                         ::testing::Values(UrlCase{"rtsp://cam:8554/replay", "cam", "8554", "/replay", "", "", 0},
                                           UrlCase{"rtsp://u:p%40ss@10.0.0.1/rec#start=12345", "10.0.0.1", "554",
                                                   "/rec", "u", "p@ss", 12345},
                                           UrlCase{"10.0.0.2:9000", "10.0.0.2", "9000", "/replay", "", "", 0},
                                           UrlCase{"rtsp://[::1]:8554/r", "::1", "8554", "/r", "", "", 0}));

TEST(Urls, OtherSchemesAndBadPortsAreRefused)
{
    EXPECT_FALSE(rtsp::ParseUrl("http://cam/replay"));
    EXPECT_FALSE(rtsp::ParseUrl("rtsp://cam:80a/replay"));
    EXPECT_FALSE(rtsp::ParseUrl("rtsp://cam/replay#start=-4"));
}

TEST(Sdp, MediaRangeAndControlsAreRead)
{
    const auto sdp = rtsp::ParseSdp("v=0\r\na=control:*\r\na=range:npt=0-10.5\r\nm=video 0 RTP/AVP 96\r\n"
                                    "a=rtpmap:96 H264/90000\r\na=control:stream=0\r\nm=audio 0 RTP/AVP 0\r\n"
                                    "a=control:stream=1\r\n");
    EXPECT_DOUBLE_EQ(sdp.rangeStart, 0);
    EXPECT_DOUBLE_EQ(sdp.rangeEnd, 10.5);
    ASSERT_EQ(sdp.media.size(), 2u);
    EXPECT_EQ(sdp.media[0].encoding, "H264");
    EXPECT_EQ(rtsp::RecorderPayloadType(sdp.media[0].encoding, 96), 35);
    EXPECT_EQ(sdp.media[1].encoding, "PCMU");
    EXPECT_EQ(sdp.media[1].clockRate, 8000u);
    EXPECT_EQ(rtsp::ResolveControl("rtsp://h/replay/1/", sdp.media[1].control), "rtsp://h/replay/1/stream=1");
}

TEST(Sdp, GarbageIsNoMediumAndNoRange)
{
    const struct {
        const char* name;
        const char* lines;
        bool usable;
        bool malformed;
    } cases[] = {
        {"sound", "a=range:npt=1.5-10\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n", true, false},
        {"open range", "a=range:npt=now-\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n", true, false},
        {"clock 0", "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/0\r\n", false, false},
        {"clock beyond 31 bits", "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/4294967296\r\n", false, false},
        {"payload type 999999999", "m=video 0 RTP/AVP 999999999\r\na=rtpmap:999999999 H264/90000\r\n", false, false},
        {"payload type 128", "m=video 0 RTP/AVP 128\r\na=rtpmap:128 H264/90000\r\n", false, false},
        {"dynamic without rtpmap", "m=video 0 RTP/AVP 96\r\n", false, false},
        {"nan to inf", "a=range:npt=nan-inf\r\nm=audio 0 RTP/AVP 0\r\n", true, true},
        {"negative start", "a=range:npt=-5-10\r\nm=audio 0 RTP/AVP 0\r\n", true, true},
        {"end before start", "a=range:npt=10-5\r\nm=audio 0 RTP/AVP 0\r\n", true, true},
        {"words", "a=range:npt=soon-later\r\nm=audio 0 RTP/AVP 0\r\n", true, true},
    };
    for (const auto& c : cases) {
        const auto sdp = rtsp::ParseSdp(std::string("v=0\r\n") + c.lines);
        ASSERT_EQ(sdp.media.size(), 1u) << c.name;
        EXPECT_EQ(sdp.media[0].usable(), c.usable) << c.name;
        EXPECT_EQ(sdp.malformed, c.malformed) << c.name;
        EXPECT_TRUE(std::isfinite(sdp.rangeStart) && std::isfinite(sdp.rangeEnd)) << c.name;
    }
}

TEST(Messages, AreTakenOffTheFrontWhenComplete)
{
    std::string buffer = "RTSP/1.0 200 OK\r\nCSeq: 4\r\nContent-Length: 3\r\n\r\nab";
    bool error = false;
    EXPECT_FALSE(rtsp::TakeMessage(buffer, &error));
    buffer += "cRTSP/1.0 404";
    const auto m = rtsp::TakeMessage(buffer, &error);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->status, 200);
    EXPECT_EQ(m->cseq(), 4);
    EXPECT_EQ(m->body, "abc");
    EXPECT_EQ(buffer, "RTSP/1.0 404");
    std::string huge = "RTSP/1.0 200 OK\r\nContent-Length: 99999999\r\n\r\n";
    EXPECT_FALSE(rtsp::TakeMessage(huge, &error));
    EXPECT_TRUE(error);
}

TEST(Digest, IsTheRfc2617Response)
{
    // RFC 2617's own example (without qop).
    EXPECT_EQ(rtsp::DigestResponse("Mufasa", "testrealm@host.com", "Circle Of Life", "GET", "/dir/index.html",
                                   "dcd98b7102dd2f0e8b11d0f600bfb0c093"),
              "670fd8c2df070c60b045671b8b24ff02");
}

} // namespace
