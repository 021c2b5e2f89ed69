/*
 * Tests the path from RTP packets to media frames: packet parsing, the depacketisers for H.264,
 * H.263, audio and metadata, their routing by coding, and the watermark check. Hand-built packets
 * go either straight into one class or through Feed, which returns the finished frames and the
 * number of refused packets. The parameterised test instead encodes a clip with ffmpeg, turns it
 * into packets, damages them and compares the result with an undamaged run. Sequence numbers carry
 * much of the meaning: a skipped number stands for a lost packet, and the marker bit ends a
 * picture.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "depack.h"
#include "halvik/rtp/h264.h"
#include "halvik/rtpmux/rtpmux.h"
#include "testsupport/files.h"

using namespace halviktest;
using qenmm::rtp::RtpPacket;

namespace {

// The low five bits of the first byte are the NAL type: 0x67 gives 7 (SPS), 0x68 gives 8 (PPS) and
// 0x65 gives 5 (IDR slice). The two bits above them are nal_ref_idc, 3 in all three.
const Bytes kSps = {0x67, 0x42, 0x00, 0x1e, 0x95, 0xa8};
const Bytes kPps = {0x68, 0xce, 0x3c, 0x80};
const Bytes kIdr = {0x65, 0x88, 0x84, 0x00, 0x33, 0xff};
// a P slice: first_mb 0 (1), slice_type 0 (1) -> bits 11..., nal_ref_idc 2
const Bytes kPSlice = {0x41, 0xC0, 0x00, 0x00, 0x10};

// Packs several NAL units into one STAP-A payload. 0x78 is type 24 with nal_ref_idc 3, and each
// unit follows its size as 16 bits, high byte first: kSps goes in as 00 06 and then its six bytes.
Bytes Stap(std::initializer_list<Bytes> units)
{
    Bytes p = {0x78};
    for (const auto& u : units) {
        p.push_back(static_cast<std::uint8_t>(u.size() >> 8));
        p.push_back(static_cast<std::uint8_t>(u.size()));
        p.insert(p.end(), u.begin(), u.end());
    }
    return p;
}

// Builds one FU-A fragment. The first byte keeps the top three bits of the NAL header and takes
// type 28; the second holds the start and end bits and the original type. For 0x65 with `start`
// that is 0x7C 0x85. `body` must not contain the NAL header, since the receiver rebuilds it from
// these two bytes.
Bytes Fu(std::uint8_t nalHeader, bool start, bool end, const Bytes& body)
{
    Bytes p = {static_cast<std::uint8_t>((nalHeader & 0xE0) | 28),
               static_cast<std::uint8_t>((start ? 0x80 : 0) | (end ? 0x40 : 0) | (nalHeader & 0x1F))};
    p.insert(p.end(), body.begin(), body.end());
    return p;
}

} // namespace

TEST(HalvikRtpPacket, HeaderCsrcExtensionAndPadding)
{
    // The first byte selects the case: 0x80 is version 2, the low four bits count CSRC words, 0x10
    // announces an extension and 0x20 padding. Two CSRC words make a header of 12 + 8 = 20 bytes,
    // while 15 would need 72 and only 32 are there. An extension length counts 32-bit words after
    // its own four bytes, so 9 needs 36 bytes where 8 follow. The last padding byte counts itself
    // too: of the five bytes 5, 6, 0, 0, 3 two remain as payload.
    const struct {
        const char* name;
        Bytes packet;
        bool valid;
        std::uint32_t payload;
    } cases[] = {
        {"plain", Rtp(1, {1, 2, 3}), true, 3},
        {"short", Bytes(11, 0x80), false, 0},
        {"two CSRC", Cat({{0x82, 96, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, Bytes(8, 0), {7, 7}}), true, 2},
        {"CSRC 15 on a short packet", Cat({{0x8F, 96, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, Bytes(20, 0)}), false, 0},
        {"extension of one word", Cat({{0x90, 96, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, {0xBE, 0xDE, 0, 1}, Bytes(4, 0), {9}}),
         true, 1},
        {"extension header cut off", Cat({{0x90, 96, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, {0xBE, 0xDE}}), false, 0},
        {"extension past the end", Cat({{0x90, 96, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, {0xBE, 0xDE, 0, 9}, Bytes(8, 0)}),
         false, 0},
        {"padding of 3", Cat({{0xA0, 96, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, {5, 6, 0, 0, 3}}), true, 2},
        {"padding of the whole payload", Cat({{0xA0, 96, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 2}}), true, 0},
        {"padding longer than the payload", Cat({{0xA0, 96, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, {5, 6, 9}}), false, 0},
        {"padding count 0", Cat({{0xA0, 96, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, {5, 0}}), false, 0},
        {"padding without payload", Bytes{0xA0, 96, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, false, 0},
    };
    for (const auto& c : cases) {
        RtpPacket p;
        p.setData(c.packet.data(), static_cast<std::uint32_t>(c.packet.size()));
        EXPECT_EQ(p.valid(), c.valid) << c.name;
        EXPECT_EQ(p.payloadLength(), c.payload) << c.name;
        if (p.valid()) {
            // Not an equality, because padding belongs to neither length.
            EXPECT_LE(p.headerLength() + p.payloadLength(), p.length()) << c.name;
        }
    }
}

TEST(HalvikRtpPacket, OverlongDataIsRefusedAndThePacketKeepsItsContents)
{
    RtpPacket p;
    const Bytes a = Rtp(5, {1, 2});
    ASSERT_TRUE(p.setData(a.data(), static_cast<std::uint32_t>(a.size())));
    // One byte more than the 1472 a packet can hold.
    const Bytes big(1473, 0x80);
    EXPECT_FALSE(p.setData(big.data(), 1473));
    EXPECT_EQ(p.getLastError(), "Packet length adjustment received with invalid length of 1473>1472");
    // The refused data has left the earlier packet untouched: sequence number 5 and two payload
    // bytes.
    EXPECT_EQ(p.getSequenceNumber(), 5);
    EXPECT_EQ(p.payloadLength(), 2u);
    EXPECT_FALSE(p.adjustLength(1500));
    EXPECT_EQ(p.getLastError(), "Trying to adjust to invalid length of 1500>1472");
    // Cuts the 14-byte packet to 13, which takes the last payload byte away and leaves the header
    // alone.
    EXPECT_TRUE(p.adjustLength(13));
    EXPECT_EQ(p.payloadLength(), 1u);
}

TEST(HalvikH264, StapWithParameterSetsAndIdrIsAKeyFrame)
{
    // One packet with the marker set, so the aggregated units form a complete picture. Coding 4
    // selects H.264.
    const Fed fed = Feed({Rtp(1, Stap({kSps, kPps, kIdr}), true)}, 4);
    ASSERT_EQ(fed.frames.size(), 1u);
    const OutFrame& f = fed.frames[0];
    EXPECT_EQ(f.kind, qenmm::rtp::kKindIntra);
    EXPECT_EQ(f.referenceLevel, 3);
    // nal_ref_idc 3 is written as 1 (0x67 -> 0x27, 0x65 -> 0x25)
    const Bytes head = Cat({{0, 0, 0, 1, 0x27},
                            Bytes(kSps.begin() + 1, kSps.end()),
                            {0, 0, 0, 1, 0x28},
                            Bytes(kPps.begin() + 1, kPps.end()),
                            {0, 0, 1, 0x25},
                            Bytes(kIdr.begin() + 1, kIdr.end())});
    // Stops the test here if the frame is too short, since the next line copies head.size() bytes
    // from it. The 150 bytes are the two SEI units with their start codes.
    ASSERT_GE(f.bytes.size(), head.size() + 150);
    EXPECT_EQ(Bytes(f.bytes.begin(), f.bytes.begin() + static_cast<long>(head.size())), head);
    // two private SEI units end the picture
    const auto nals = SplitNals(f.bytes);
    // Three units from the packet and two SEI units; the checks below index up to 4.
    ASSERT_EQ(nals.size(), 5u);
    EXPECT_EQ(nals[3].body.size(), 70u);
    EXPECT_EQ(nals[3].body.back(), 0x81);
    EXPECT_EQ(nals[4].body.back(), 0x01);
    EXPECT_EQ(f.bytes.size(), head.size() + 150);
}

TEST(HalvikH264, PacketsThatFailAndThoseThatPass)
{
    // The NAL type is the first byte & 0x1F: 0x0C is 12, 0x13 is 19, 0x6F is 15, 0x1A is 26. The
    // STAP that is too short announces a unit of 9 bytes with only 2 left. In the cases with two
    // packets the first one opens a fragment of type 5 and the second carries 0x61, which is type
    // 1. An empty payload is refused without any error text.
    const struct {
        const char* name;
        std::vector<Bytes> payloads;
        bool ok; // the last packet
        std::string error;
    } cases[] = {
        {"unknown type 0", {{0x00, 1, 2}}, false, "Unknown NAL type  0"},
        {"filler data passes", {{0x0C, 0xFF, 0xFF}}, true, ""},
        {"auxiliary slice passes", {{0x13, 1, 2, 3}}, true, ""},
        {"subset SPS passes", {{0x6F, 1, 2}}, true, ""},
        {"STAP too short", {{0x78, 0, 9, 0x67, 1}}, false, "Received STAP (A) NAL Unit that is too short"},
        {"STAP with a STAP inside",
         {{0x78, 0, 2, 0x78, 1}},
         false,
         "Received STAP (A) NAL Unit containing invalid NAL Unit Type 24"},
        {"empty FU", {{0x7C}}, false, "Received empty Fragmentation Unit (A)"},
        {"FU start and end",
         {Fu(0x65, true, true, {1})},
         false,
         "Received Illegal Fragmentation Unit (A) with start and end bit set"},
        {"FU middle first",
         {Fu(0x65, false, false, {1})},
         false,
         "Received Intermediate Fragmentation Unit (A) with end bit without receiving Start Fragmentation Unit first"},
        {"FU end first",
         {Fu(0x65, false, true, {1})},
         false,
         "Received End Fragmentation Unit (A) with end bit without receiving Start Fragmentation Unit first"},
        {"FU type changes",
         {Fu(0x65, true, false, {1}), Fu(0x61, false, false, {2})},
         false,
         "Received Intermediate Fragmentation Unit (A) with mismatching NAL unit type (is: 1 expected: 5)"},
        {"FU end type changes",
         {Fu(0x65, true, false, {1}), Fu(0x61, false, true, {2})},
         false,
         "Received End Fragmentation Unit (A) with mismatching NAL unit type (is: 1 expected: 5)"},
        {"MTAP unsupported", {{0x1A, 1, 2}}, false, "Received unsupported NAL Unit type (A) 26"},
        {"empty payload", {{}}, false, ""},
    };
    for (const auto& c : cases) {
        // A new depacketiser per case, so that no open fragment or error text carries over.
        qenmm::rtp::DeencapsulatorH264 d;
        bool ok = true;
        std::uint16_t seq = 10;
        for (const auto& payload : c.payloads) {
            const Bytes b = Rtp(seq++, payload);
            RtpPacket p;
            p.setData(b.data(), static_cast<std::uint32_t>(b.size()));
            // Keeps only the result of the last packet; what the earlier ones return is not
            // checked.
            ok = d.processPacket(p, 0);
        }
        EXPECT_EQ(ok, c.ok) << c.name;
        EXPECT_EQ(d.getLastError(), c.error) << c.name;
        // Reading the error also resets it, so a caller gets each text once and has to keep it if
        // it is needed again.
        EXPECT_EQ(d.getLastError(), "") << "read clears it: " << c.name;
    }
}

TEST(HalvikH264, FragmentsJoinAndANewStartDiscardsAnOpenOne)
{
    // The unit without its header byte 0x65, which travels in the two FU bytes. Both runs below
    // must arrive at these same six bytes.
    const Bytes body = {0x88, 1, 2, 3, 4, 5};
    const Fed joined = Feed({Rtp(1, Fu(0x65, true, false, {0x88, 1})), Rtp(2, Fu(0x65, false, false, {2, 3})),
                             Rtp(3, Fu(0x65, false, true, {4, 5}), true)},
                            4);
    ASSERT_EQ(joined.frames.size(), 1u);
    EXPECT_FALSE(joined.frames[0].discontinuity);
    EXPECT_EQ(SplitNals(joined.frames[0].bytes)[0], (Nal{5, true, body}));
    // The second start arrives without a gap in the sequence numbers. The byte 0x77 of the first
    // fragment must vanish, and the picture is marked although no packet was lost.
    const Fed restarted = Feed({Rtp(1, Fu(0x65, true, false, {0x77})), Rtp(2, Fu(0x65, true, false, {0x88, 1})),
                                Rtp(3, Fu(0x65, false, true, {2, 3, 4, 5}), true)},
                               4);
    ASSERT_EQ(restarted.frames.size(), 1u);
    EXPECT_TRUE(restarted.frames[0].discontinuity);
    EXPECT_EQ(SplitNals(restarted.frames[0].bytes)[0], (Nal{5, true, body}));
}

TEST(HalvikH264, GapsInsideAndAtTheStartOfAPicture)
{
    // inside: the picture comes out empty and marked; the next one is marked too
    const Fed inside = Feed({Rtp(1, Fu(0x65, true, false, {1})), Rtp(3, Fu(0x65, false, true, {2}), true),
                             Rtp(4, kPSlice, true), Rtp(5, kPSlice, true)},
                            4);
    // Sequence number 2 is missing, so the picture's end arrives after a gap. It is still handed
    // out, because the marker on packet 3 ends it, which keeps one frame per picture.
    ASSERT_EQ(inside.frames.size(), 3u);
    EXPECT_TRUE(inside.frames[0].discontinuity);
    EXPECT_TRUE(inside.frames[0].bytes.empty());
    EXPECT_TRUE(inside.frames[1].discontinuity);
    EXPECT_EQ(inside.frames[1].kind, qenmm::rtp::kKindPredicted);
    EXPECT_FALSE(inside.frames[2].discontinuity);
    // at a packet that starts a picture: the partial one is dropped, the new one marked
    const Fed atStart = Feed({Rtp(1, Fu(0x65, true, false, {1})), Rtp(3, kPSlice, true)}, 4);
    // Packet 1 had no marker and packet 3 holds a whole slice with first_mb 0, so the unfinished
    // picture is not handed out at all.
    ASSERT_EQ(atStart.frames.size(), 1u);
    EXPECT_TRUE(atStart.frames[0].discontinuity);
    EXPECT_EQ(atStart.frames[0].firstSequence, 3);
    EXPECT_EQ(SplitNals(atStart.frames[0].bytes)[0].type, 1);
}

TEST(HalvikDepacketisers, CopyAndConcatenateAfterAGap)
{
    // Audio makes one frame of each packet without waiting for a marker. The step from 1 to 3
    // marks the second frame only, since 4 follows 3 directly.
    const Fed audio = Feed({Rtp(1, {1, 2}), Rtp(3, {3, 4}), Rtp(4, {5})}, 0x20000);
    ASSERT_EQ(audio.frames.size(), 3u);
    EXPECT_FALSE(audio.frames[0].discontinuity);
    EXPECT_TRUE(audio.frames[1].discontinuity);
    EXPECT_EQ(audio.frames[1].bytes, (Bytes{3, 4}));
    EXPECT_FALSE(audio.frames[2].discontinuity);
    EXPECT_EQ(audio.frames[1].kind, qenmm::rtp::kKindAudio);

    const Bytes a = Rtp(1, {1}), b = Rtp(3, {2}), c = Rtp(4, {3}, true);
    // Metadata is gathered until the marker. The gap before `b` throws `a` away, and the frame
    // goes on with `b` and `c`, marked.
    const Fed meta = Feed({a, b, c}, 0x1000000);
    ASSERT_EQ(meta.frames.size(), 1u);
    EXPECT_TRUE(meta.frames[0].discontinuity);
    // In a metadata frame each packet is kept whole, RTP header included, after a 32-bit length
    // with the low byte first. One size byte is enough here because the packets are short: `b` has
    // 12 + 1 = 13 bytes and is preceded by 0D 00 00 00.
    auto record = [](const Bytes& p) { return Cat({{static_cast<std::uint8_t>(p.size()), 0, 0, 0}, p}); };
    EXPECT_EQ(meta.frames[0].bytes, Cat({record(b), record(c)}));
}

TEST(HalvikDepacketisers, FramesWithoutAMarkerAreBounded)
{
    // Metadata without a marker bit for more than 1 MiB: the frame is given up and the next
    // one starts marked.
    std::vector<Bytes> packets;
    const Bytes payload(1400, 0xAB);
    std::uint16_t seq = 0;
    // Each packet adds a record of 4 + 12 + 1400 = 1416 bytes. The loop ends once the records
    // exceed the limit by at least two of them: for 1 MiB that is 743 packets, while 740 would
    // still fit.
    for (; std::uint64_t(seq) * 1416 < qenmm::rtp::DeencapsulatorConcatPacket::kMetadataLimit + 1416 * 2; ++seq)
        packets.push_back(Rtp(seq, payload));
    // The first marker ends the frame that was begun after the overflow; the second makes a frame
    // of a single packet, which shows that the mark does not stick.
    packets.push_back(Rtp(seq++, payload, true));
    packets.push_back(Rtp(seq++, payload, true));
    const Fed fed = Feed(packets, 0x1000000);
    ASSERT_EQ(fed.frames.size(), 2u);
    EXPECT_TRUE(fed.frames[0].discontinuity);
    EXPECT_LE(fed.frames[0].bytes.size(), qenmm::rtp::DeencapsulatorConcatPacket::kMetadataLimit);
    EXPECT_FALSE(fed.frames[1].discontinuity);
    EXPECT_EQ(fed.frames[1].bytes.size(), 4u + 12 + 1400);
}

TEST(HalvikDepacketisers, SetRoutesByCodingAndReplacesOnChange)
{
    qenmm::rtp::DeencapsulatorSet set;
    RtpPacket p;
    // Opens a fragmented picture and never ends it, so the H.264 depacketiser still holds data
    // when the coding changes.
    const Bytes half = Rtp(1, Fu(0x65, true, false, {1}));
    p.setData(half.data(), static_cast<std::uint32_t>(half.size()));
    EXPECT_TRUE(set.processPacket(p, 4));
    // a new video coding replaces the depacketiser with its unfinished picture
    const Bytes mp4v = Rtp(2, {0, 0, 1, 0xB6, 0x10}, true);
    p.setData(mp4v.data(), static_cast<std::uint32_t>(mp4v.size()));
    EXPECT_TRUE(set.processPacket(p, 16));
    qenmm::rtp::FramePtr f;
    ASSERT_TRUE(set.getVideoFrame(&f));
    // The frame's coding is not the number used for routing: packets sent in as 16 come out as 8.
    EXPECT_EQ(f->coding, 8u);
    EXPECT_EQ(f->kind, qenmm::rtp::kKindIntra);
    EXPECT_EQ(qenlib::ChainBytes(f->data), (Bytes{0, 0, 1, 0xB6, 0x10}));
    // A frame is handed out once; a second request finds nothing.
    EXPECT_FALSE(set.getVideoFrame(&f));
    // codings nobody handles are refused
    for (std::uint32_t coding : {0u, 0x2000u, 0x40000u})
        EXPECT_FALSE(set.processPacket(p, coding)) << coding;
}

TEST(HalvikWatermark, ShortRecordFailsAndSilenceResets)
{
    qenmm::rtp::DeencapsulatorSet set;
    RtpPacket p;
    // The record announces a length of 8, against 16 in the valid record of the next test. The set
    // still accepts the packet, and the failure shows only in the `watermark` of the frames that
    // follow.
    const Bytes bad = Rtp(1, Cat({{0x01, 0x00, 0x00, 0x08}, Bytes(12, 0)}), false, 127);
    p.setData(bad.data(), static_cast<std::uint32_t>(bad.size()));
    EXPECT_TRUE(set.processPacket(p, 0x10000000));
    qenmm::rtp::FramePtr f;
    // Every media packet is a picture of its own through its marker. The frames for i = 0 to 199
    // report 1; from i = 200 on, with no further watermark packet, the value is back to 0.
    for (std::uint16_t i = 0; i < 202; ++i) {
        const Bytes media = Rtp(static_cast<std::uint16_t>(10 + i), {0x09, 0x10}, true);
        p.setData(media.data(), static_cast<std::uint32_t>(media.size()));
        set.processPacket(p, 4);
        ASSERT_TRUE(set.getVideoFrame(&f));
        EXPECT_EQ(f->watermark, i < 200 ? 1 : 0) << i;
    }
}

TEST(HalvikWatermark, MatchingSumVerifies)
{
    qenmm::rtp::WatermarkAnalyzerQen w;
    RtpPacket p;
    // 32 payload bytes of 0x01 are eight 32-bit words and add up to 0x08080808; the RTP header is
    // not part of the sum.
    const Bytes media = Rtp(1, Bytes(32, 0x01));
    p.setData(media.data(), static_cast<std::uint32_t>(media.size()));
    w.processMediaPacket(p); // 8 words of 0x01010101
    // record type 0x0100, length 16, expected sum at offset 8: the media words plus the
    // record's own words (type/length word 0x01000010, the rest 0 once the sum is taken out)
    const std::uint32_t expected = 8 * 0x01010101u + 0x01000010u;
    // The expected sum is 0x08080808 + 0x01000010 = 0x09080818, written at offset 8 with the high
    // byte first. The sum field itself counts as 0, otherwise the record would have to contain a
    // sum of itself.
    const Bytes mark = Rtp(2, {0x01, 0x00, 0x00, 0x10, 0, 0, 0, 0, static_cast<std::uint8_t>(expected >> 24),
                               static_cast<std::uint8_t>(expected >> 16), static_cast<std::uint8_t>(expected >> 8),
                               static_cast<std::uint8_t>(expected), 0, 0, 0, 0});
    p.setData(mark.data(), static_cast<std::uint32_t>(mark.size()));
    w.processWatermarkPacket(p);
    EXPECT_EQ(w.state(), qenmm::rtp::WatermarkAnalyzerQen::ChecksumMatched);
}

namespace {

// Gives the index of the picture that `packet` belongs to. `ends` must ascend: with ends 4 and 9,
// packet 4 is in picture 0 and packet 5 in picture 1. A packet after the last end gives
// ends.size(), which is no valid picture.
std::size_t PictureOf(const std::vector<std::size_t>& ends, std::size_t packet)
{
    return static_cast<std::size_t>(std::lower_bound(ends.begin(), ends.end(), packet) - ends.begin());
}

// One coding for the damage test: how to encode the clip, and the payload type and coding that its
// packets are sent with.
struct FaultClip {
    // Also becomes the suffix of the test's name, so it may hold only letters, digits and
    // underscores.
    const char* name;
    const char* encode; // after the noisy picture source
    const char* extension;
    int payloadType;
    std::uint32_t coding;
};

class HalvikFaults : public ::testing::TestWithParam<FaultClip> {};

} // namespace

// Encodes one second of noisy video, sends its packets through undamaged for reference, then
// applies each fault at the same packet `k`. A fault that marks what follows must affect the
// damaged picture and the next one; every other frame has to equal the reference byte for byte.
TEST_P(HalvikFaults, OverFfmpegPackets)
{
    const FaultClip& c = GetParam();
    const std::string file = (vt::testing::FreshFolder() / (std::string("clip.") + c.extension)).string();
    ASSERT_TRUE(Encode(
        std::string("-f lavfi -i testsrc=size=640x360:rate=25 -t 1 -vf noise=alls=30:allf=t ") + c.encode, file));
    const Muxed m = MuxToRtp(file, c.payloadType, "");
    ASSERT_EQ(m.error, "");
    const Fed clean = Feed(m.packets, c.coding);
    // The loops below use one index for both lists, so their sizes have to agree first.
    ASSERT_EQ(clean.frames.size(), m.frames.size());
    // the packets that end a picture, and a packet in the middle of a multi-packet picture
    std::vector<std::size_t> ends;
    // The top bit of the second RTP byte is the marker, set on the last packet of a picture.
    for (std::size_t i = 0; i < m.packets.size(); ++i)
        if (m.packets[i][1] & 0x80)
            ends.push_back(i);
    std::size_t k = 0;
    // Looks for a picture of at least three packets and takes its second one, which neither starts
    // nor ends it. With ends 4 and 8 the picture is packets 5 to 8 and k is 6. The search begins
    // at the second picture, so a found k is at least 2 and 0 can mean not found.
    for (std::size_t i = 1; i < ends.size() && !k; ++i)
        if (ends[i] - ends[i - 1] >= 3)
            k = ends[i - 1] + 2;
    ASSERT_NE(k, 0u) << "no picture of three packets";
    const std::size_t damaged = PictureOf(ends, k);

    for (const Fault& f : PacketFaults()) {
        // Each fault works on a fresh copy, so the damage does not add up.
        std::vector<Bytes> packets = m.packets;
        f.apply(packets, k);
        const Fed fed = Feed(packets, c.coding);
        EXPECT_EQ(fed.refused, f.refused) << f.name;
        ASSERT_EQ(fed.frames.size(), m.frames.size()) << f.name;
        for (std::size_t i = 0; i < fed.frames.size(); ++i) {
            // The next picture is marked too, because the loss may have taken away what it refers
            // to.
            if (!f.marksFollowing || (i != damaged && i != damaged + 1)) {
                EXPECT_FALSE(fed.frames[i].discontinuity) << f.name << " frame " << i;
                EXPECT_EQ(fed.frames[i].bytes, clean.frames[i].bytes) << f.name << " frame " << i;
            } else {
                EXPECT_TRUE(fed.frames[i].discontinuity) << f.name << " frame " << i;
            }
        }
        // the damaged picture comes out empty: nothing of it is passed on half
        if (f.marksFollowing) {
            EXPECT_TRUE(fed.frames[damaged].bytes.empty()) << f.name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Codings, HalvikFaults,
    ::testing::Values(FaultClip{"H264", "-pix_fmt yuv420p -c:v libx264 -g 25 -bf 0", "h264", 35, 4},
                      FaultClip{"Jpeg", "-pix_fmt yuvj420p -c:v mjpeg -huffman default -force_duplicated_matrix 1",
                                "mjpeg", 26, 128},
                      FaultClip{"Mpeg2", "-pix_fmt yuv420p -c:v mpeg2video -g 12 -bf 2", "m2v", 32, 32}),
    [](const ::testing::TestParamInfo<FaultClip>& clip) { return std::string(clip.param.name); });

TEST(HalvikH263, PartialBytesMergeAndTheLastEbitShowsInTheFirstByte)
{
    // Picture start in packet 1 (mode A, I picture), its last byte half used (EBIT 4); packet 2
    // starts 4 bits in (SBIT 4) and ends with EBIT 3.
    const Bytes first = {0x04, 0x40, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x08, 0x00, 0x00, 0x00, 0x11, 0xA0};
    // In the first header byte bits 3 to 5 are SBIT and the low three bits EBIT: 0x23 gives 4 and
    // 3, and the 0x04 of the first packet gives 0 and 4. The header takes four bytes, so the data
    // here is 0B 22 38.
    const Bytes second = {0x23, 0x40, 0x00, 0x00, 0x0B, 0x22, 0x38};
    const Fed fed = Feed({Rtp(1, first), Rtp(2, second, true)}, 1);
    ASSERT_EQ(fed.frames.size(), 1u);
    const OutFrame& f = fed.frames[0];
    EXPECT_EQ(f.kind, qenmm::rtp::kKindIntra);
    EXPECT_EQ(f.referenceLevel, 3);
    // packet 1 whole but its last byte; the merged byte (0x0B & 0x0F) + (0xA0 & 0xF0) = 0xAB; the
    // last byte of packet 2 held back; the first byte's low bits carry EBIT 3
    const Bytes expected = {0x03, 0x40, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x08, 0x00, 0x00, 0x00, 0x11, 0xAB, 0x22};
    // 13 bytes of packet 1, the merged byte and 0x22 make 15. The header of packet 2 is dropped,
    // and 0x38 is missing because three of its bits are unused.
    EXPECT_EQ(f.bytes, expected);
}

TEST(HalvikH263, EightZeroBytesAtTheEndLoseFour)
{
    // EBIT is 0 here, so no last byte is held back. The 0x0A, where the test above has 0x08, sets
    // the picture type bit for an inter picture, hence the predicted kind.
    Bytes last = {0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x80, 0x02, 0x0A, 0x00, 0x00, 0x00, 0x55};
    last.insert(last.end(), 8, 0x00);
    const Fed fed = Feed({Rtp(1, last, true)}, 1);
    ASSERT_EQ(fed.frames.size(), 1u);
    EXPECT_EQ(fed.frames[0].kind, qenmm::rtp::kKindPredicted);
    // 13 + 8 = 21 bytes go in and 17 come out.
    EXPECT_EQ(fed.frames[0].bytes.size(), last.size() - 4);
}
