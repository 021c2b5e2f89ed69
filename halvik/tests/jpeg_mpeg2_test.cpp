// JPEG, MPEG-2 video and the program stream: against ffmpeg where it has a sender, by hand
// where it has none.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "depack.h"
#include "halvik/rtp/jpeg.h"
#include "halvik/rtp/psdemux.h"
#include "halvik/rtpmux/rtpmux.h"
#include "testsupport/files.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
}

using namespace halviktest;

namespace {

// A file that cannot be opened gives an empty result, which the callers' size checks catch.
Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The markers of a JPEG stream's segments up to its scan, and the scan data (EOI left out).
struct Jpeg {
    std::vector<unsigned> markers;
    Bytes scan;
};

// Walks from segment to segment by their lengths and stops where a marker should be and is not.
// Input without the opening SOI gives an empty result.
Jpeg Segments(const Bytes& j)
{
    Jpeg out;
    if (j.size() < 2 || j[0] != 0xFF || j[1] != 0xD8)
        return out;
    std::size_t at = 2;
    while (at + 4 <= j.size() && j[at] == 0xFF) {
        const unsigned marker = 0xFF00u | j[at + 1];
        const std::size_t length = std::size_t(j[at + 2]) << 8 | j[at + 3];
        out.markers.push_back(marker);
        // The length field counts its own two bytes but not the marker's, hence the extra 2.
        at += 2 + length;
        if (marker == 0xFFDA) {
            std::size_t end = j.size();
            // ffmpeg's pictures end with EOI and the depacketiser's do not, so it is cut off here
            // to make the scans comparable.
            if (end >= at + 2 && j[end - 2] == 0xFF && j[end - 1] == 0xD9)
                end -= 2;
            // A scan header whose length runs past the data leaves the scan empty.
            if (at <= end)
                out.scan.assign(j.begin() + long(at), j.begin() + long(end));
            break;
        }
    }
    return out;
}

// A picture decoded by libavcodec: size, format, then every plane's rows; empty when it does not
// decode.
Bytes DecodeJpeg(const Bytes& jpeg)
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    Bytes out;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Each step runs only if the one before it succeeded, and a failure falls through to the frees
    // below with out still empty.
    if (avcodec_open2(ctx, codec, nullptr) == 0 && av_new_packet(pkt, int(jpeg.size())) == 0) {
        std::copy(jpeg.begin(), jpeg.end(), pkt->data);
        if (avcodec_send_packet(ctx, pkt) == 0 && avcodec_receive_frame(ctx, frame) == 0) {
            const auto format = static_cast<AVPixelFormat>(frame->format);
            const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
            // Three values of two bytes each make a 6-byte prefix, so a result of more than 6
            // bytes contains picture data. It also makes pictures of different shape compare
            // unequal.
            for (int v : {frame->width, frame->height, frame->format})
                out.insert(out.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
            for (int plane = 0; plane < 3 && frame->data[plane]; ++plane) {
                // The row size without alignment padding. The frame's own linesize may include
                // padding with undefined content, so it serves only to step from row to row.
                const int width = av_image_get_linesize(format, frame->width, plane);
                // Chroma rows are rounded up, so an odd height keeps its last chroma row; 288 rows
                // of 4:2:0 give 144.
                const int rows = plane ? AV_CEIL_RSHIFT(frame->height, d->log2_chroma_h) : frame->height;
                for (int y = 0; y < rows; ++y) {
                    const std::uint8_t* row = frame->data[plane] + std::ptrdiff_t(y) * frame->linesize[plane];
                    out.insert(out.end(), row, row + width);
                }
            }
        }
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return out;
}

} // namespace

// ffmpeg's RTP muxer sends 4:2:0 pictures only (type 1), with the standard Huffman tables and
// both quantisation tables in band (Q 255).
TEST(HalvikJpeg, PicturesDecodeAsFfmpegsAndTheScanIsTheSame)
{
    const std::string file = (vt::testing::FreshFolder() / "clip.mjpeg").string();
    ASSERT_TRUE(Encode("-f lavfi -i testsrc=size=352x288:rate=25 -t 1 -c:v mjpeg -pix_fmt yuvj420p -huffman default "
                       "-force_duplicated_matrix 1 -q:v 5",
                       file));
    const Muxed m = MuxToRtp(file, 26, "");
    ASSERT_EQ(m.error, "");
    ASSERT_FALSE(m.frames.empty());
    ASSERT_GT(m.packets.size(), m.frames.size()) << "pictures of more than one packet";
    // The coding passed in selects the JPEG depacketiser and is not the one reported on the
    // frames, which is 16.
    const Fed fed = Feed(m.packets, 128);
    EXPECT_EQ(fed.refused, 0u);
    ASSERT_EQ(fed.frames.size(), m.frames.size());
    for (std::size_t i = 0; i < m.frames.size(); ++i) {
        const OutFrame& f = fed.frames[i];
        EXPECT_FALSE(f.discontinuity) << i;
        EXPECT_EQ(f.kind, qenmm::rtp::kKindIntra);
        EXPECT_EQ(f.coding, 16u);
        const Jpeg ours = Segments(f.bytes), theirs = Segments(m.frames[i]);
        EXPECT_EQ(ours.markers, (std::vector<unsigned>{0xFFDB, 0xFFDB, 0xFFC0, 0xFFC4, 0xFFC4, 0xFFC4, 0xFFC4, 0xFFDA}))
            << i;
        // Two empty scans would compare as equal, so the reference has to contain something.
        ASSERT_FALSE(theirs.scan.empty());
        EXPECT_EQ(ours.scan, theirs.scan) << i;
        EXPECT_FALSE(f.bytes.size() >= 2 && f.bytes[f.bytes.size() - 2] == 0xFF && f.bytes.back() == 0xD9) << "no EOI";
        // The decoder gets a complete stream, since the output itself carries no EOI.
        const Bytes decoded = DecodeJpeg(Cat({f.bytes, {0xFF, 0xD9}}));
        // Pictures that both failed to decode would also be equal; this rules that out.
        ASSERT_GT(decoded.size(), 6u) << i;
        EXPECT_EQ(decoded, DecodeJpeg(m.frames[i])) << i;
    }
    EXPECT_NEAR(double(fed.frames[1].timestamp - fed.frames[0].timestamp), m.frameMs, 1.0);
}

namespace {

// An RFC 2435 payload: main header, restart header for types 64 and 65, then `rest`.
Bytes JpegPayload(std::uint32_t offset, std::uint8_t type, std::uint8_t q, std::uint8_t w8, std::uint8_t h8,
                  const Bytes& rest)
{
    // The fragment offset takes 24 bits. Width and height are in units of 8 pixels, so 2 and 1
    // mean 16 x 8, and zero means that the header gives no size.
    Bytes p = {0,
               static_cast<std::uint8_t>(offset >> 16),
               static_cast<std::uint8_t>(offset >> 8),
               static_cast<std::uint8_t>(offset),
               type,
               q,
               w8,
               h8};
    if (type >= 64)
        p.insert(p.end(), {0, 8, 0xFF, 0xFF});
    p.insert(p.end(), rest.begin(), rest.end());
    return p;
}

// The length counts table bytes that follow: 128 for two 8-bit tables, 0 when the sender leaves
// them out.
Bytes QuantHeader(std::uint8_t precision, std::uint16_t length)
{
    return {0, precision, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

// The bytes of one segment of a JPEG stream (marker included), empty when it is not there.
Bytes Segment(const Bytes& j, unsigned marker, unsigned nth = 0)
{
    for (std::size_t at = 2; at + 4 <= j.size();) {
        const std::size_t size = 2 + (std::size_t(j[at + 2]) << 8 | j[at + 3]);
        // The && lets nth count down on a matching marker only.
        if ((0xFF00u | j[at + 1]) == marker && nth-- == 0)
            return Bytes(j.begin() + long(at), j.begin() + long(std::min(j.size(), at + size)));
        // What follows the scan header is entropy-coded data, which has no segment lengths to walk
        // by.
        if (j[at + 1] == 0xDA)
            break;
        at += size;
    }
    return {};
}

} // namespace

TEST(HalvikJpeg, ComputedTablesStandardHeadersAndNoEoi)
{
    const Bytes scan = {0x12, 0x34, 0x56};
    // Two fragments of one picture, at offsets 0 and 1. Both carry the restart header, which has
    // to be stripped from each for the scan to join up as 12 34 56.
    const Fed fed = Feed(
        {Rtp(1, JpegPayload(0, 65, 80, 2, 1, {0x12})), Rtp(2, JpegPayload(1, 65, 80, 2, 1, {0x34, 0x56}), true)}, 128);
    ASSERT_EQ(fed.frames.size(), 1u);
    const Bytes& f = fed.frames[0].bytes;
    const Jpeg j = Segments(f);
    EXPECT_EQ(j.markers,
              (std::vector<unsigned>{0xFFDB, 0xFFDB, 0xFFDD, 0xFFC0, 0xFFC4, 0xFFC4, 0xFFC4, 0xFFC4, 0xFFDA}));
    EXPECT_EQ(j.scan, scan);
    // Q 80: factor 40, T.81 K.1 row by row (16 11 10 ... then 12 12 14 ... in the second row)
    const Bytes dqt0 = Segment(f, 0xFFDB, 0), dqt1 = Segment(f, 0xFFDB, 1);
    // Marker 2, length 2, table number 1 and 64 values make 69 bytes; the length field says 67,
    // which is 0x43.
    ASSERT_EQ(dqt0.size(), 69u);
    // The factor for Q 80 is 200 - 2 * 80 = 40 percent: 16 gives 6.4 and becomes 6, while 11 and
    // 10 give 4.4 and 4.0 and both become 4.
    EXPECT_EQ(Bytes(dqt0.begin(), dqt0.begin() + 8), (Bytes{0xFF, 0xDB, 0x00, 0x43, 0x00, 6, 4, 4}));
    EXPECT_EQ(dqt0[5 + 8], 5); // 12 * 40 / 100, rounded
    EXPECT_EQ(dqt0[5 + 63], 40); // 99 * 40 / 100, rounded
    // Table number 1 holds the chroma values: 17 and 18 at 40 percent are 6.8 and 7.2, both
    // rounded to 7.
    EXPECT_EQ(Bytes(dqt1.begin() + 4, dqt1.begin() + 7), (Bytes{0x01, 7, 7}));
    // The interval of 8 comes from the packets' restart header.
    EXPECT_EQ(Segment(f, 0xFFDD), (Bytes{0xFF, 0xDD, 0x00, 0x04, 0x00, 0x08}));
    // type 65: 4:2:0 sampling; 16 x 8 pixels
    EXPECT_EQ(Segment(f, 0xFFC0), (Bytes{0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x08, 0x00, 0x10, 0x03, 0x01, 0x22, 0x00,
                                         0x02, 0x11, 0x01, 0x03, 0x11, 0x01}));
    EXPECT_EQ(Segment(f, 0xFFDA),
              (Bytes{0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00}));
}

TEST(HalvikJpeg, PicturesThatFail)
{
    // Enough bytes for two 8-bit tables, so the case with 16-bit tables is turned down for its
    // precision and not for missing data.
    const Bytes tables(128, 3);
    // Each entry breaks one rule of the payload format. The first has 7 of the 8 header bytes, the
    // third has 1 of the 4 restart header bytes, and the case named for tables past the payload
    // announces 128 bytes but brings 100.
    const struct {
        const char* name;
        Bytes first; // the payload of a one-packet picture
    } cases[] = {
        {"shorter than its header", {0, 0, 0, 0, 1, 80, 2}},
        {"type 2", JpegPayload(0, 2, 80, 2, 2, {1})},
        {"restart header cut off", Bytes{0, 0, 0, 0, 64, 80, 2, 2, 0}},
        {"Q 200 never given its tables", JpegPayload(0, 1, 200, 2, 2, Cat({QuantHeader(0, 0), {1}}))},
        {"Q 255 without tables", JpegPayload(0, 1, 255, 2, 2, Cat({QuantHeader(0, 0), {1}}))},
        {"16-bit tables", JpegPayload(0, 1, 255, 2, 2, Cat({QuantHeader(1, 128), tables, {1}}))},
        {"tables past the payload", JpegPayload(0, 1, 255, 2, 2, Cat({QuantHeader(0, 128), Bytes(100, 3)}))},
        {"no size and no frame header before", JpegPayload(0, 1, 80, 0, 0, {1})},
        {"a fragment without the start of its picture", JpegPayload(600, 1, 80, 2, 2, {1})},
    };
    for (const auto& c : cases) {
        // Each case gets a new set, so tables or sizes from an earlier case cannot help it. The
        // second picture brings its own size and a computed Q, and so depends on nothing from the
        // failed one.
        const Fed fed = Feed({Rtp(1, c.first, true), Rtp(2, JpegPayload(0, 1, 80, 2, 2, {0x77}), true)}, 128);
        // A picture that fails still produces a frame, empty and marked, so the consumer learns of
        // the loss.
        ASSERT_EQ(fed.frames.size(), 2u) << c.name;
        EXPECT_TRUE(fed.frames[0].discontinuity) << c.name;
        EXPECT_TRUE(fed.frames[0].bytes.empty()) << c.name;
        // output resumes with the next picture, marked as following a loss
        EXPECT_TRUE(fed.frames[1].discontinuity) << c.name;
        EXPECT_EQ(Segments(fed.frames[1].bytes).scan, Bytes{0x77}) << c.name;
    }
}

TEST(HalvikJpeg, TablesKeptPerQAndSegmentsFromTheExtension)
{
    // One depacketiser serves the whole test, since the tables and the frame header it remembers
    // between pictures are what is being tested.
    qenmm::rtp::DeencapsulatorJpeg d;
    // Feeds a one-packet picture and returns its discontinuity mark with its bytes. When no frame
    // comes out the pair reads as marked and empty, so the checks that follow fail instead of
    // using a null frame.
    auto run = [&](const Bytes& packet) {
        qenmm::rtp::RtpPacket p;
        p.setData(packet.data(), static_cast<std::uint32_t>(packet.size()));
        EXPECT_TRUE(d.processPacket(p, 0));
        qenmm::rtp::FramePtr f;
        EXPECT_TRUE(d.getFrame(&f));
        return f ? std::make_pair(f->discontinuity, qenlib::ChainBytes(f->data)) : std::make_pair(true, Bytes{});
    };
    // The values 1 to 128 are all different, so the second table, which starts at 65, cannot be
    // mistaken for the first.
    Bytes tables(128);
    for (std::size_t i = 0; i < tables.size(); ++i)
        tables[i] = static_cast<std::uint8_t>(i + 1);
    // Q 200 with its tables once, then without: the kept ones serve
    run(Rtp(1, JpegPayload(0, 0, 200, 2, 2, Cat({QuantHeader(0, 128), tables, {0x11}})), true));
    // A table length of 0 says that the tables were sent earlier for this Q.
    const auto [marked, later] = run(Rtp(2, JpegPayload(0, 0, 200, 2, 2, Cat({QuantHeader(0, 0), {0x22}})), true));
    EXPECT_FALSE(marked);
    EXPECT_EQ(Segment(later, 0xFFDB, 1),
              Cat({{0xFF, 0xDB, 0x00, 0x43, 0x01}, Bytes(tables.begin() + 64, tables.end())}));
    // Byte 11 is the sampling of the first component: 2 across and 1 down.
    EXPECT_EQ(Segment(later, 0xFFC0)[11], 0x21) << "type 0 is 4:2:2";

    // A header extension with a frame header, a Huffman table and a scan header: they replace
    // the standard ones; the frame header serves later pictures without a size.
    const Bytes sof = {0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x20, 0x00, 0x30, 0x01, 0x01, 0x11, 0x00};
    const Bytes dht = {0xFF, 0xC4, 0x00, 0x05, 0x00, 0x00, 0x00};
    const Bytes sos = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00};
    Bytes segments = Cat({sof, dht, sos});
    // The three segments take 13 + 7 + 10 = 30 bytes, so two fill bytes bring them to 32, which is
    // 8 words.
    while (segments.size() % 4)
        segments.push_back(0xFF); // fill to whole words: skipped as bytes between segments
    const std::uint16_t words = static_cast<std::uint16_t>(segments.size() / 4);
    // Width and height are zero, so the size has to come from the frame header in the extension.
    Bytes withExtension = Rtp(3, JpegPayload(0, 1, 80, 0, 0, {0x33}), true);
    // Sets the extension bit; the extension itself goes in behind the 12 fixed header bytes. Its
    // word count leaves out its own 4-byte header.
    withExtension[0] |= 0x10;
    const Bytes extension =
        Cat({{0xFF, 0xD8, static_cast<std::uint8_t>(words >> 8), static_cast<std::uint8_t>(words)}, segments});
    withExtension.insert(withExtension.begin() + 12, extension.begin(), extension.end());
    const auto [m1, first] = run(withExtension);
    EXPECT_FALSE(m1);
    // The extension's segments come first, in the order sent. The computed quantisation tables
    // follow, and the scan header is moved to the end, directly before the scan data.
    EXPECT_EQ(Segments(first).markers, (std::vector<unsigned>{0xFFC0, 0xFFC4, 0xFFDB, 0xFFDB, 0xFFDA}));
    EXPECT_EQ(Segment(first, 0xFFC0), sof);
    EXPECT_EQ(Segment(first, 0xFFDA), sos);
    EXPECT_EQ(Segments(first).scan, Bytes{0x33});
    // Again no size and this time no extension: the picture succeeds through the frame header kept
    // from the one before.
    const auto [m2, second] = run(Rtp(4, JpegPayload(0, 1, 80, 0, 0, {0x44}), true));
    EXPECT_FALSE(m2);
    EXPECT_EQ(Segments(second).markers,
              (std::vector<unsigned>{0xFFDB, 0xFFDB, 0xFFC0, 0xFFC4, 0xFFC4, 0xFFC4, 0xFFC4, 0xFFDA}));
    EXPECT_EQ(Segment(second, 0xFFC0), sof);
    // The standard scan header for three components takes 14 bytes, the extension's one for a
    // single component took 10.
    EXPECT_EQ(Segment(second, 0xFFDA).size(), 14u) << "the scan header of the extension served its picture only";
}

namespace {

const Bytes kMpvHeader = {0, 0, 0, 0}; // RFC 2250's video-specific header, dropped

Bytes Mpv(const Bytes& es)
{
    return Cat({kMpvHeader, es});
}

// An I picture with its sequence and GOP headers, and a P picture.
const Bytes kIntra = {0,    0, 1, 0xB3, 0x16, 0x01, 0x20, 0x13, 0,    0, 1, 0xB8, 0x00, 0x08, 0x00,
                      0x40, 0, 0, 1,    0x00, 0x00, 0x0F, 0xFF, 0xF8, 0, 0, 1,    0x01, 0xAA, 0xBB};
const Bytes kPredicted = {0, 0, 1, 0x00, 0x00, 0x50, 0xFF, 0xF8, 0, 0, 1, 0x01, 0xCC, 0x00, 0x00, 0, 0, 1, 0x02, 0xDD};

} // namespace

TEST(HalvikMpeg2, PicturesStartAtTheirHeadersAndEndOnTheMarker)
{
    // The P picture's second slice start code is cut after its two zero bytes.
    const Bytes cut(kPredicted.begin(), kPredicted.begin() + 17), rest(kPredicted.begin() + 17, kPredicted.end());
    // The second packet has no marker, so the P picture must stay open until the third one
    // completes both the start code and the picture.
    const Fed fed = Feed({Rtp(1, Mpv(kIntra), true), Rtp(2, Mpv(cut)), Rtp(3, Mpv(rest), true)}, 32);
    ASSERT_EQ(fed.frames.size(), 2u);
    EXPECT_EQ(fed.frames[0].bytes, kIntra);
    EXPECT_EQ(fed.frames[0].kind, qenmm::rtp::kKindIntra);
    EXPECT_EQ(fed.frames[0].coding, 4u);
    EXPECT_EQ(fed.frames[1].bytes, kPredicted);
    EXPECT_EQ(fed.frames[1].kind, qenmm::rtp::kKindPredicted);
    EXPECT_FALSE(fed.frames[0].discontinuity || fed.frames[1].discontinuity);
    // payloads shorter than the header are refused and change nothing
    EXPECT_EQ(Feed({Rtp(1, {0, 0, 0})}, 32).refused, 1u);
}

TEST(HalvikMpeg2, DataBeforeTheFirstPictureStartIsDroppedAndMarksTheFirstPicture)
{
    // The first payload has a slice but no picture header. Its marker must not produce a frame, so
    // one picture comes out of the two packets.
    const Fed fed = Feed({Rtp(1, Mpv({0x12, 0x34, 0, 0, 1, 0x01, 0x55}), true), Rtp(2, Mpv(kPredicted), true)}, 32);
    ASSERT_EQ(fed.frames.size(), 1u);
    EXPECT_EQ(fed.frames[0].bytes, kPredicted);
    EXPECT_TRUE(fed.frames[0].discontinuity);
}

namespace {

// A program stream cut into RTP packets of PT 33, each with the 4-byte header.
std::vector<Bytes> PsPackets(const Bytes& ps, std::size_t chunk)
{
    std::vector<Bytes> packets;
    // Starts close to the top of the 16-bit range: the 37th packet wraps to 0, and the wrap must
    // not be taken for a loss.
    std::uint16_t sequence = 65500;
    for (std::size_t at = 0; at < ps.size(); at += chunk) {
        const Bytes piece(ps.begin() + long(at), ps.begin() + long(std::min(ps.size(), at + chunk)));
        // The marker is set on the last packet alone, and the timestamp is simply the offset of
        // the piece in the stream.
        packets.push_back(Rtp(sequence++, Mpv(piece), at + chunk >= ps.size(), 33, std::uint32_t(at)));
    }
    return packets;
}

struct Demuxed {
    std::vector<OutFrame> video, audio;
    unsigned refused = 0;
};

// Coding 0x1000 sends the packets to the program stream demultiplexer. Frames that do not have its
// audio coding are counted as video.
Demuxed Demux(const std::vector<Bytes>& packets)
{
    Demuxed d;
    const Fed fed = Feed(packets, 0x1000);
    d.refused = fed.refused;
    for (const OutFrame& f : fed.frames)
        (f.coding == qenmm::rtp::DemuxMPEG2::kAudioCoding ? d.audio : d.video).push_back(f);
    return d;
}

Bytes Joined(const std::vector<OutFrame>& frames)
{
    Bytes out;
    for (const auto& f : frames)
        out.insert(out.end(), f.bytes.begin(), f.bytes.end());
    return out;
}

// Counts start codes 00 00 01 00, one of which opens each MPEG-2 picture.
unsigned Pictures(const Bytes& es)
{
    unsigned n = 0;
    for (std::size_t i = 0; i + 3 < es.size(); ++i)
        n += es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0;
    return n;
}

// The low three bits of 0xF9 give the number of stuffing bytes, here 1, and 0xEE is that byte. A
// parser that ignored the count would look for the next start code one byte early.
const Bytes kPack = {0,    0,    1,    0xBA, 0x44, 0x00, 0x04, 0x00,
                     0x04, 0x01, 0x01, 0x89, 0xC3, 0xF9, 0xEE}; // 1 stuffing byte

} // namespace

namespace {

// A program stream from ffmpeg with its video and audio streams as ffmpeg takes them out.
struct FfmpegProgram {
    Bytes ps, video, audio;
};

// Encodes the program once and then copies its two streams out of the same file, so the references
// hold exactly the bytes that the program carries. If ffmpeg fails the result stays empty, which
// the tests check before using it.
FfmpegProgram MakeProgram(const std::string& source)
{
    const auto dir = vt::testing::FreshFolder();
    const std::string ps = (dir / "clip.vob").string(), video = (dir / "v.m2v").string(),
                      audio = (dir / "a.mp2").string();
    FfmpegProgram p;
    if (!Encode(source + " -f lavfi -i sine=f=440:r=48000 -t 2 -c:v mpeg2video -g 12 -bf 2 -c:a mp2 -f vob", ps) ||
        !Encode("-i " + ps + " -map 0:v -c copy -f mpeg2video", video) ||
        !Encode("-i " + ps + " -map 0:a -c copy -f mp2", audio))
        return p;
    // A program stream ends with its end code, which ffmpeg's writer leaves out.
    p.ps = Cat({ReadFile(ps), {0, 0, 1, 0xB9}});
    p.video = ReadFile(video);
    p.audio = ReadFile(audio);
    return p;
}

// `part` appears in `whole` in order, each frame equal to one there.
bool InOrderWithin(const std::vector<const OutFrame*>& part, const std::vector<OutFrame>& whole)
{
    std::size_t at = 0;
    for (const OutFrame* f : part) {
        while (at < whole.size() && whole[at].bytes != f->bytes)
            ++at;
        // Stepping past the match means that two equal frames in part need two in whole.
        if (at++ == whole.size())
            return false;
    }
    return true;
}

} // namespace

TEST(HalvikProgramStream, VideoAndAudioEqualFfmpegsStreams)
{
    const FfmpegProgram program = MakeProgram("-f lavfi -i testsrc=size=352x288:rate=25");
    const Bytes &es = program.video, &sound = program.audio;
    // Guards against a failed or nearly empty encoding, for which the comparisons below would
    // prove little.
    ASSERT_GT(Pictures(es), 10u);
    ASSERT_FALSE(sound.empty());
    const Demuxed d = Demux(PsPackets(program.ps, 1400));
    EXPECT_EQ(d.refused, 0u);
    EXPECT_EQ(Joined(d.video), es);
    EXPECT_EQ(Joined(d.audio), sound);
    // one picture a frame, each beginning with its sequence header or its picture start code
    ASSERT_EQ(d.video.size(), Pictures(es));
    for (std::size_t i = 0; i < d.video.size(); ++i) {
        const OutFrame& f = d.video[i];
        EXPECT_FALSE(f.discontinuity) << i;
        EXPECT_EQ(Pictures(f.bytes), 1u) << i;
        ASSERT_GE(f.bytes.size(), 4u);
        EXPECT_EQ(Bytes(f.bytes.begin(), f.bytes.begin() + 3), (Bytes{0, 0, 1})) << i;
        EXPECT_TRUE(f.bytes[3] == 0xB3 || f.bytes[3] == 0x00) << i;
        EXPECT_EQ(f.kind == qenmm::rtp::kKindIntra, f.bytes[3] == 0xB3) << i;
    }
    for (const auto& f : d.audio)
        EXPECT_FALSE(f.discontinuity);
}

TEST(HalvikProgramStream, VideoOfOpenLengthRunsToTheNextStartCode)
{
    // a video PES of length 0, then an audio PES of 5 bytes, then the program end
    const Bytes ps = Cat({kPack,
                          {0, 0, 1, 0xE0, 0x00, 0x00, 0x80, 0x00, 0x00},
                          kIntra,
                          {0, 0, 1, 0xC0, 0x00, 0x08, 0x80, 0x00, 0x00, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5},
                          {0, 0, 1, 0xB9}});
    // The stream is fed whole and in pieces of 1, 2 and 7 bytes. With one byte per packet every
    // start code is split, and the bytes of the code that ends the video must still not appear in
    // the picture.
    for (std::size_t chunk : {ps.size(), std::size_t(1), std::size_t(2), std::size_t(7)}) {
        const Demuxed d = Demux(PsPackets(ps, chunk));
        ASSERT_EQ(d.video.size(), 1u) << chunk;
        EXPECT_EQ(d.video[0].bytes, kIntra) << chunk;
        EXPECT_EQ(d.video[0].kind, qenmm::rtp::kKindIntra) << chunk;
        ASSERT_EQ(d.audio.size(), 1u) << chunk;
        EXPECT_EQ(d.audio[0].bytes, (Bytes{0xA1, 0xA2, 0xA3, 0xA4, 0xA5})) << chunk;
    }
}

TEST(HalvikProgramStream, MalformedHeadersAreReportedAndTheStreamResumes)
{
    // The length of 5 covers three header bytes and the two bytes of audio.
    const Bytes audioPes = {0, 0, 1, 0xC0, 0x00, 0x05, 0x80, 0x00, 0x00, 0xB1, 0xB2};
    // Each bad unit stands between a good pack header and a good audio packet. The third one has a
    // length of 2, although its header needs 3 bytes and announces 5 more.
    const struct {
        const char* name;
        Bytes bad;
        std::string error;
    } cases[] = {
        {"audio of length 0", {0, 0, 1, 0xC0, 0x00, 0x00, 0x80, 0x00, 0x00, 0x11}, "Audio PES packet of length 0"},
        {"MPEG-1 PES header", {0, 0, 1, 0xC0, 0x00, 0x05, 0x0F, 0x11, 0x22}, "PES header is not MPEG-2"},
        {"length below its header",
         {0, 0, 1, 0xE0, 0x00, 0x02, 0x80, 0x00, 0x05, 1, 2, 3, 4, 5},
         "PES packet of length 2 is shorter than its header"},
        {"unknown stream", {0, 0, 1, 0xF5, 0x00, 0x00}, "Unexpected program stream start code 0xF5"},
        {"MPEG-1 pack",
         {0, 0, 1, 0xBA, 0x21, 0, 1, 0, 1, 0x80, 0, 1, 0, 0},
         "Program stream pack header is not MPEG-2"},
    };
    for (const auto& c : cases) {
        qenmm::rtp::DeencapsulatorSet set;
        qenmm::rtp::RtpPacket p;
        const Bytes packet = Rtp(1, Mpv(Cat({kPack, c.bad, audioPes})), false, 33);
        ASSERT_TRUE(p.setData(packet.data(), static_cast<std::uint32_t>(packet.size())));
        // A malformed unit inside the stream does not refuse the RTP packet: the call succeeds,
        // the error text tells what was wrong, and the audio behind it still comes out.
        EXPECT_TRUE(set.processPacket(p, 0x1000)) << c.name;
        EXPECT_EQ(set.getLastError(), c.error) << c.name;
        qenmm::rtp::FramePtr f;
        ASSERT_TRUE(set.getAudioFrame(&f)) << c.name;
        EXPECT_EQ(qenlib::ChainBytes(f->data), (Bytes{0xB1, 0xB2})) << c.name;
    }
}

TEST(HalvikProgramStream, AGapMarksBothMedia)
{
    const Bytes audio1 = {0, 0, 1, 0xC0, 0x00, 0x05, 0x80, 0x00, 0x00, 0xA1, 0xA2};
    const Bytes audio2 = {0, 0, 1, 0xC0, 0x00, 0x05, 0x80, 0x00, 0x00, 0xA3, 0xA4};
    // The PES length counts the three header bytes after it, so the 30 bytes of kIntra give 33.
    auto videoPes = [](const Bytes& es) {
        return Cat({{0, 0, 1, 0xE0, static_cast<std::uint8_t>((es.size() + 3) >> 8),
                     static_cast<std::uint8_t>(es.size() + 3), 0x80, 0x00, 0x00},
                    es});
    };
    // packet 2 is lost: the I picture and the first audio frame run across it
    const Bytes first = Cat({kPack, videoPes(kIntra), audio1});
    // The first packet stops one byte short of the audio frame's end, and that byte is all that
    // the second one carries. Without it A1 A2 stays incomplete and must not be delivered.
    std::vector<Bytes> packets = {Rtp(1, Mpv(Bytes(first.begin(), first.end() - 1)), false, 33),
                                  Rtp(2, Mpv(Bytes(first.end() - 1, first.end())), false, 33),
                                  Rtp(3, Mpv(Cat({kPack, videoPes(kPredicted), audio2})), false, 33),
                                  Rtp(4, Mpv(Cat({kPack, videoPes(kPredicted), audio2, {0, 0, 1, 0xB9}})), false, 33)};
    // The set now sees sequence numbers 1, 3 and 4.
    packets.erase(packets.begin() + 1);
    const Demuxed d = Demux(packets);
    // the I picture may have gone on in the lost packet: it is given up
    ASSERT_EQ(d.video.size(), 3u);
    EXPECT_TRUE(d.video[0].discontinuity);
    EXPECT_TRUE(d.video[0].bytes.empty());
    EXPECT_TRUE(d.video[1].discontinuity);
    EXPECT_EQ(d.video[1].bytes, kPredicted);
    EXPECT_FALSE(d.video[2].discontinuity);
    // Audio has no empty frame for its loss; the first one delivered, A3 A4, carries the mark.
    ASSERT_EQ(d.audio.size(), 2u);
    EXPECT_TRUE(d.audio[0].discontinuity);
    EXPECT_EQ(d.audio[0].bytes, (Bytes{0xA3, 0xA4}));
    EXPECT_FALSE(d.audio[1].discontinuity);
}

TEST(HalvikProgramStream, FaultsMarkTheMediaTheyHitAndLeaveTheRestWhole)
{
    // Noise compresses badly, so the pictures grow and spread over many packets, which the faults
    // need: they expect a packet inside a picture.
    const FfmpegProgram program = MakeProgram("-f lavfi -i testsrc=size=352x288:rate=25,noise=alls=30:allf=t");
    ASSERT_FALSE(program.ps.empty());
    const std::vector<Bytes> packets = PsPackets(program.ps, 1400);
    const Demuxed clean = Demux(packets);
    // The undamaged output must match ffmpeg's before it can serve as the reference for the
    // damaged runs.
    ASSERT_EQ(Joined(clean.video), program.video);
    // The middle leaves whole frames before the fault and after it, so both the loss and the
    // recovery can be seen.
    const std::size_t k = packets.size() / 2;
    for (const Fault& f : PacketFaults()) {
        std::vector<Bytes> damaged = packets;
        f.apply(damaged, k);
        const Demuxed d = Demux(damaged);
        EXPECT_EQ(d.refused, f.refused) << f.name;
        // Valid padding has to leave both media byte for byte as they were.
        if (!f.marksFollowing) {
            EXPECT_EQ(Joined(d.video), program.video) << f.name;
            EXPECT_EQ(Joined(d.audio), program.audio) << f.name;
            continue;
        }
        // what is not marked is whole: every such frame is one of the undamaged stream's, in order
        for (const auto* media : {&d.video, &d.audio}) {
            std::vector<const OutFrame*> whole;
            unsigned marked = 0;
            for (const OutFrame& frame : *media) {
                if (frame.discontinuity)
                    ++marked;
                else
                    whole.push_back(&frame);
            }
            const auto& reference = media == &d.video ? clean.video : clean.audio;
            // At least one mark in each medium, and at most two: a picture given up and the one
            // that follows it.
            EXPECT_GE(marked, 1u) << f.name;
            EXPECT_LE(marked, 2u) << f.name;
            // Up to three frames may be missing from the unmarked ones. With 50 in the reference,
            // 47 must come through, so output that stopped at the fault would fail here.
            EXPECT_GE(whole.size() + 3, reference.size()) << f.name << ": output resumes";
            EXPECT_TRUE(InOrderWithin(whole, reference)) << f.name;
        }
    }
}
