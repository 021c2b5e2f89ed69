/*
 * Compares the depacketisers' output with ffmpeg's own packets, one codec per clip. Each clip is
 * encoded to a file and muxed to RTP, and the packets go through Feed. The muxer also returns the
 * frames it was given, which serve as the reference. Audio is compared as one joined byte string,
 * because its frames follow the packets, and video picture by picture. H.263 and H.264 pictures
 * need their added bytes taken off first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "depack.h"
#include "halvik/rtpmux/rtpmux.h"
#include "testsupport/files.h"

using namespace halviktest;

namespace {

// One encoding and the way it is sent. The payload type and rtpflags go to the muxer, while coding
// selects the depacketiser. The clock rate is handed to Feed for audio clips only, and sampleBytes
// turns audio bytes into samples.
struct Clip {
    const char* name;
    std::string encode; // ffmpeg arguments
    const char* extension;
    int payloadType;
    const char* rtpflags;
    std::uint32_t coding;
    bool video;
    unsigned clockRate;
    unsigned sampleBytes = 1;
};

// Ends in a space because codec arguments are appended to it. It must stay above kClips, whose
// initialisers read it when the program starts.
const std::string kPicture = "-f lavfi -i testsrc=size=352x288:rate=25 -t 2 -pix_fmt yuv420p ";

const Clip kClips[] = {
    {"H264Mode1", kPicture + "-c:v libx264 -g 25 -bf 0 -x264-params keyint=25", "h264", 35, "", 4, true, 90000},
    {"H264Mode0", kPicture + "-c:v libx264 -g 25 -bf 0 -x264-params keyint=25:slice-max-size=1200", "h264", 35,
     "h264_mode0", 4, true, 90000},
    {"H264BSlices", kPicture + "-c:v libx264 -g 25 -bf 2 -x264-params keyint=25", "h264", 35, "", 4, true, 90000},
    {"H263", kPicture + "-c:v h263 -g 25", "h263", 34, "rfc2190", 1, true, 90000},
    {"Mpeg4Visual", kPicture + "-c:v mpeg4 -g 25 -bf 0", "m4v", 110, "", 16, true, 90000},
    {"Mpeg2Video", kPicture + "-c:v mpeg2video -g 12 -bf 2", "m2v", 32, "", 32, true, 90000},
    {"G711Mulaw", "-f lavfi -i sine=f=440:r=8000 -t 1 -c:a pcm_mulaw -ar 8000 -ac 1", "wav", 0, "", 0x20000, false,
     8000},
    // L16 on the recorders' dynamic type 99, its clock the sample rate as the stream's description gives it
    {"L16", "-f lavfi -i sine=f=440:r=16000 -t 1 -c:a pcm_s16be -ar 16000 -ac 1", "au", 99, "", 0x80000, false, 16000,
     2},
};

class FfmpegRtp : public ::testing::TestWithParam<Clip> {};

} // namespace

TEST_P(FfmpegRtp, FramesEqualFfmpegsOwnPackets)
{
    const Clip& c = GetParam();
    const std::string file = (vt::testing::FreshFolder() / (std::string("clip.") + c.extension)).string();
    ASSERT_TRUE(Encode(c.encode, file));
    const Muxed m = MuxToRtp(file, c.payloadType, c.rtpflags);
    ASSERT_EQ(m.error, "");
    ASSERT_FALSE(m.packets.empty());
    // Empty lists would let the loops below pass without comparing anything.
    ASSERT_FALSE(m.frames.empty());
    const Fed fed = Feed(m.packets, c.coding, c.video ? 0 : c.clockRate);
    EXPECT_EQ(fed.refused, 0u);
    for (const auto& f : fed.frames)
        EXPECT_FALSE(f.discontinuity);
    if (!c.video) {
        // one frame per packet; the bytes are the same as a whole, on the medium's clock
        Bytes ours, theirs;
        for (const auto& f : fed.frames)
            ours.insert(ours.end(), f.bytes.begin(), f.bytes.end());
        for (const auto& f : m.frames)
            theirs.insert(theirs.end(), f.begin(), f.end());
        EXPECT_EQ(ours, theirs);
        ASSERT_EQ(fed.frames.size(), m.packets.size());
        const std::uint64_t span = fed.frames.back().timestamp - fed.frames.front().timestamp;
        // The span between the first and the last timestamp leaves out the last frame's own
        // samples. If 31360 bytes of 16-bit audio at 16000 Hz came before it, that is 15680
        // samples, or 980 ms.
        const std::uint64_t expected =
            (ours.size() - fed.frames.back().bytes.size()) / c.sampleBytes * 1000 / c.clockRate;
        EXPECT_NEAR(double(span), double(expected), 2.0);
        return;
    }
    // Must stop the test on a mismatch, as the loop indexes both lists together.
    ASSERT_EQ(fed.frames.size(), m.frames.size());
    unsigned bidirectional = 0;
    for (std::size_t i = 0; i < m.frames.size(); ++i) {
        const OutFrame& f = fed.frames[i];
        // ffmpeg's raw H.263 reader calls every picture a key: no reference for the kind there
        if (c.coding != 1) {
            EXPECT_EQ(f.kind == qenmm::rtp::kKindIntra, bool(m.keys[i])) << c.name << " frame " << i;
        }
        bidirectional += f.kind == qenmm::rtp::kKindBidirectional;
        if (c.coding == 1) {
            // the picture's bit stream after the first packet's 4-byte payload header
            ASSERT_GT(f.bytes.size(), 4u);
            EXPECT_EQ(Bytes(f.bytes.begin() + 4, f.bytes.end()), m.frames[i]) << c.name << " frame " << i;
            continue;
        }
        if (c.coding != 4) {
            EXPECT_EQ(f.bytes, m.frames[i]) << c.name << " frame " << i;
            continue;
        }
        // Compared as units rather than bytes, so the length of the start codes does not matter.
        auto ours = SplitNals(f.bytes);
        ASSERT_GE(ours.size(), 2u);
        // the two private SEI units close every picture
        EXPECT_EQ(ours[ours.size() - 1].type, 6);
        EXPECT_EQ(ours[ours.size() - 1].body.back(), 0x01);
        EXPECT_EQ(ours[ours.size() - 2].body.back(), 0x81);
        // The two added units are not in ffmpeg's packets and have to go before the comparison.
        ours.resize(ours.size() - 2);
        EXPECT_EQ(ours, SplitNals(m.frames[i])) << c.name << " frame " << i;
    }
    // Makes sure these clips really contained B pictures, without which their reordering and kind
    // would go untested.
    if (std::string(c.name) == "H264BSlices" || std::string(c.name) == "Mpeg2Video") {
        EXPECT_GT(bidirectional, 0u);
    }
    // frame times on the 90 kHz clock, whole milliseconds
    EXPECT_NEAR(double(fed.frames[1].timestamp - fed.frames[0].timestamp), m.frameMs, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Clips, FfmpegRtp, ::testing::ValuesIn(kClips),
                         [](const ::testing::TestParamInfo<Clip>& clip) { return std::string(clip.param.name); });
