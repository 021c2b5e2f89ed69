// The replay pipeline against GStreamer's RTSP server: the frames it queues decode to the
// recording's pictures (ffmpeg's framemd5 of the source against that of the queued frames), the
// audio bytes are the recording's, and a server that goes away mid-stream is reported.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "halvik/replay/datastream.h"
#include "qenlib/md5.h"
#include "testsupport/rtspserver.h"

using namespace std::chrono_literals;
using Kelta::DataStream;

namespace {

constexpr double kStart = 850000000; // recording time of the track's start, seconds since 2000

// Returns what the command writes to its standard output, byte for byte, so binary audio survives.
// A failed popen gives an empty string and the exit status is dropped: callers have to check the
// size of what they get.
std::string Capture(const std::string& command)
{
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
            out.append(buffer, n);
        ::pclose(p);
    }
    return out;
}

// The MD5 column of ffmpeg's framemd5 of the decoded video of `input`.
std::vector<std::string> DecodedFrameMd5s(const std::string& input)
{
    std::vector<std::string> md5s;
    std::istringstream lines(Capture("ffmpeg -nostdin -v error -i '" + input + "' -map 0:v -f framemd5 - 2>/dev/null"));
    for (std::string line; std::getline(lines, line);) {
        // Lines starting with '#' are framemd5's header. The others are comma-separated with the
        // hash last, so the text two characters after the last comma is the MD5.
        if (line.empty() || line[0] == '#')
            continue;
        md5s.push_back(line.substr(line.rfind(',') + 2));
    }
    return md5s;
}

// Keeps the connection states in the order they are reported. The lock is needed because a state
// can arrive on a thread of the pipeline while the test polls has().
struct StateLog : Kelta::SynchronousCallbackHandler<Kelta::ConnectResultEnum> {
    std::mutex lock;
    std::vector<int> states;
    void onCallback(void*, const Kelta::ConnectResultEnum* v) override
    {
        std::lock_guard g(lock);
        states.push_back(*v);
    }
    bool has(int s)
    {
        std::lock_guard g(lock);
        return std::find(states.begin(), states.end(), s) != states.end();
    }
};

class PipelineAgainstServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const auto why = testsupport::RtspServerMissing(); !why.empty())
            GTEST_SKIP() << why;
        recording = testsupport::SharedRecording();
        ASSERT_FALSE(recording.empty());
        ASSERT_NE(server.start(recording), 0);
        stream = DataStream::obtain(server.address(kStart), false, 1, 0xFFFF, Kelta::spTcp, nullptr);
        // Registered before connect, so that the log also covers the states reported while
        // connecting.
        stream->addConnectionStateReceiver(&states);
        stream->connect();
        ASSERT_EQ(stream->connectionState(), Kelta::creInitialized);
    }
    void TearDown() override
    {
        // The stream is null when SetUp skipped or failed before obtain, and when a test has
        // already released it.
        if (stream) {
            stream->removeConnectionStateReceiver(&states);
            stream->releaseByUser();
        }
        EXPECT_EQ(DataStream::alive(), 0u);
    }
    // Seeks as the cursor does: the queues wait for the start of stream the seek brings.
    void seekTo(double seconds)
    {
        // The lock is held from setting the flag to sending the seek, so no packet can be queued
        // in between. Packets still under way from before the seek are dropped while the flag is
        // set.
        std::lock_guard g(stream->m_lock);
        stream->m_waitingForStartOfStream = true;
        stream->clearQueues();
        // The conversion cuts off the fraction: a seek to kStart + 4.5 asks the client for second
        // 850000004.
        stream->m_client->seekAndPlay(std::uint32_t(seconds), DataStream::kFastSpeed, false);
    }
    bool waitForVideoItems(std::size_t n, std::chrono::seconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            {
                // The lock is let go before the sleep, otherwise the receiving side could not add
                // the items being waited for. Gap starts count as items here too.
                std::lock_guard g(stream->m_lock);
                if (stream->m_queues[Kelta::kVideo].items.size() >= n)
                    return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    std::filesystem::path recording;
    testsupport::RtspTestServer server;
    DataStream* stream = nullptr;
    StateLog states;
};

TEST_F(PipelineAgainstServer, QueuedFramesDecodeToTheRecordingsPicturesAndAudioBytes)
{
    EXPECT_EQ(stream->trackStartTime(), std::uint32_t(kStart));
    EXPECT_EQ(stream->trackEndTime(), std::uint32_t(kStart + 10));
    seekTo(kStart);
    // 250 frames, then the gap start of the recording's end.
    ASSERT_TRUE(waitForVideoItems(251, 40s));
    const std::string sourceAudio =
        Capture("ffmpeg -nostdin -v error -i '" + recording.string() + "' -map 0:a -c copy -f mulaw - 2>/dev/null");
    // Ten seconds at 8000 bytes a second. The check also catches a failed ffmpeg run, which would
    // leave the string empty or short.
    ASSERT_EQ(sourceAudio.size(), 80000u);
    // The audio of the last frames may still be on its way on a loaded machine.
    const auto queuedAudio = [&] {
        // Joins the payloads of the queued audio items in queue order, leaving out gap starts. The
        // lock is taken per call, so successive calls can return different bytes while packets
        // still arrive.
        std::string bytes;
        std::lock_guard g(stream->m_lock);
        for (auto* item : stream->m_queues[Kelta::kAudio].items)
            if (!item->isGapStart()) {
                const auto chain = qenlib::ChainBytes(item->frame->data);
                bytes.append(chain.begin(), chain.end());
            }
        return bytes;
    };
    for (const auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
        const std::string now = queuedAudio();
        // The size comparison has to come first: with more queued bytes than source bytes the
        // subtraction would wrap around and substr would throw. The loop ends early once more than
        // 8000 queued bytes match the source's tail; if the 5 s run out, the checks at the end of
        // the test decide.
        if (now.size() <= sourceAudio.size() && now == sourceAudio.substr(sourceAudio.size() - now.size()) &&
            now.size() > 8000)
            break;
        std::this_thread::sleep_for(50ms);
    }

    const auto folder = recording.parent_path();
    const auto h264 = folder / "queued.h264";
    std::string audio;
    double lastTime = 0;
    {
        std::lock_guard g(stream->m_lock);
        std::ofstream out(h264, std::ios::binary);
        const auto& video = stream->m_queues[Kelta::kVideo].items;
        std::string times;
        // Text for the failure message: each item's offset from the start, cut to six characters,
        // with a k for key items, such as "0.0000k 0.0400 ".
        for (auto* item : video)
            times += std::to_string(item->time - kStart).substr(0, 6) + (item->isKeyItem() ? "k " : " ");
        ASSERT_EQ(video.size(), 251u) << times;
        EXPECT_TRUE(video.front()->isKeyItem());
        EXPECT_NEAR(video.front()->time, kStart, 0.001);
        EXPECT_TRUE(video.back()->isGapStart());
        EXPECT_TRUE(video.back()->recordingEnd);
        for (auto* item : video) {
            // The gap start is no picture, so it stays out of the file that ffmpeg decodes.
            if (item->isGapStart())
                continue;
            EXPECT_GT(item->time, lastTime - 1e-9);
            lastTime = item->time;
            const auto bytes = qenlib::ChainBytes(item->frame->data);
            out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
    }
    audio = queuedAudio();
    // Picture 250 is 249 steps after the first: 249 * 0.04 = 9.96 s.
    EXPECT_NEAR(lastTime, kStart + 249 * 0.04, 0.002);
    const auto expected = DecodedFrameMd5s(recording.string());
    // Without this count two failed ffmpeg runs would give two empty lists, and the comparison
    // below would pass. Comparing decoded pictures rather than bytes leaves the H.264 packaging
    // free to differ.
    ASSERT_EQ(expected.size(), 250u);
    EXPECT_EQ(DecodedFrameMd5s(h264.string()), expected);

    // The audio queue holds its last 1000 packets: the recording's last bytes.
    ASSERT_GT(audio.size(), 8000u);
    // Guards the offset in the next line, which would wrap around if the queue held more than the
    // source.
    ASSERT_LE(audio.size(), sourceAudio.size());
    EXPECT_TRUE(audio == sourceAudio.substr(sourceAudio.size() - audio.size()));
}

TEST_F(PipelineAgainstServer, ASeekStartsAtTheKeyFrameBeforeTheSeekTime)
{
    seekTo(kStart + 4.5);
    ASSERT_TRUE(waitForVideoItems(50, 20s));
    std::lock_guard g(stream->m_lock);
    // The queue was emptied by the seek and holds far fewer items than its bound, so its front is
    // the first picture the server sent for the seek.
    const auto* first = stream->m_queues[Kelta::kVideo].items.front();
    EXPECT_TRUE(first->isKeyItem());
    EXPECT_NEAR(first->time, kStart + 4.0, 0.001);
}

TEST_F(PipelineAgainstServer, AServerGoneMidStreamIsAConnectionFailureAndTheReleaseDoesNotHang)
{
    seekTo(kStart);
    ASSERT_TRUE(waitForVideoItems(10, 20s));
    server.kill();
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!states.has(Kelta::creConnectionFailure) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(states.has(Kelta::creConnectionFailure));
    {
        std::lock_guard g(stream->m_lock);
        // The failure must also set the cancel flag, because cursor calls waiting for items check
        // it to know that nothing more will come.
        EXPECT_TRUE(stream->m_cancel) << "pending cursor calls end";
    }
    const auto before = std::chrono::steady_clock::now();
    stream->removeConnectionStateReceiver(&states);
    stream->releaseByUser();
    // Keeps TearDown from removing the receiver and releasing the stream a second time.
    stream = nullptr;
    EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
}

} // namespace
