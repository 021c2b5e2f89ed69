/*
 * Tests the RTP layer decoders, forward and reverse, and the encoders that produce their input.
 * Decoder tests pass hand-built packets to Read, then walk the units with HasUnit and NextUnit and
 * take them apart with the getter for each tag. Encoder tests write units between BeginFrame and
 * EndFrame and either parse the work buffer directly or catch the packets in a Sink. The round
 * trip joins both halves: one encoded packet goes through both decoders, which must give the same
 * units in opposite order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bits.h"
#include "vca/layerdecoder.h"
#include "vca/layerencoder.h"

using namespace vca;
using vcatest::Concat;
using vcatest::Packet;
using vcatest::Unit;

namespace {

// Forward decoder with its working memory. The buffer must stay declared before d: members are
// initialised in declaration order, and d is given a pointer into it.
struct Forward {
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(6144);
    C_ZLMLayerDecoder_RTP d{C_ZLMBitStream(buffer.data(), 6144)};
    bool Read(const std::vector<std::uint8_t>& p)
    {
        return d.ReadPacketData(p.data(), static_cast<std::uint32_t>(p.size()));
    }
};

// Same arrangement for the decoder that takes packets from the highest sequence number downwards
// and hands out the units of each from the back.
struct Reverse {
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(6144);
    C_ZLMLayerDecoder_RTP_Reverse d{C_ZLMBitStream(buffer.data(), 6144)};
    bool Read(const std::vector<std::uint8_t>& p)
    {
        return d.ReadPacketData(p.data(), static_cast<std::uint32_t>(p.size()));
    }
};

// Takes the common base class, so it serves both directions. The copy stays valid after the
// decoder moves on.
std::vector<std::uint8_t> PayloadOf(const C_ZLMLayerDecoder& d)
{
    return std::vector<std::uint8_t>(d.GetPayloadData(), d.GetPayloadData() + d.GetPayloadSize());
}

// Collects the packets an encoder sends.
struct Sink : C_ViProcOstream {
    std::vector<std::vector<std::uint8_t>> packets;
    // One call is one packet. The bytes are copied, so the record does not depend on the encoder's
    // work buffer.
    void Write(const std::uint8_t* p, std::uint32_t n) override { packets.emplace_back(p, p + n); }
};

} // namespace

TEST(ZlmLayerDecoder, ShortAndForeignPacketsAreIgnored)
{
    Forward f;
    // The result tells whether a unit is ready, not whether the packet was accepted: a bare header
    // returns false and still advances the sequence number.
    EXPECT_FALSE(f.Read(Packet(7, {})));
    EXPECT_EQ(f.d.GetSequenceNumber(), 7); // accepted, no unit
    EXPECT_FALSE(f.d.HasUnit());
    std::vector<std::uint8_t> eleven = Packet(8, {});
    // One byte less than the 12-byte RTP header is too short to be read as a packet.
    eleven.pop_back();
    EXPECT_FALSE(f.Read(eleven));
    // Payload type 96 is not the 98 the encoder writes. The whole packet is ignored, so neither
    // the sequence number nor the error flags change.
    EXPECT_FALSE(f.Read(Packet(9, Unit(1, {0, 1, 0, 2, 0, 3}), 96)));
    EXPECT_EQ(f.d.GetSequenceNumber(), 7);
    EXPECT_EQ(f.d.GetErrorFlags(), 0u);
}

// A unit begun in one packet is completed just by the direct successor, including 65535 to 0.
// After a lost packet (5, 7) or a repeated number (5, 5) the stored head is discarded, and the
// tail then counts as an orphan.
TEST(ZlmLayerDecoder, SequenceStepsKeepOrResetTheBuffer)
{
    struct {
        std::uint16_t first, second;
        bool joined;
    } const cases[] = {{5, 6, true}, {5, 7, false}, {5, 5, false}, {65535, 0, true}};
    for (const auto& c : cases) {
        Forward f;
        // The last two arguments are the continuation and more flags: a head has more set, a tail
        // has continuation set.
        const auto head = Unit(1, {0, 1, 0, 2}, false, true);
        const auto tail = Unit(1, {0, 3}, true, false);
        f.Read(Packet(c.first, head));
        EXPECT_FALSE(f.d.HasUnit());
        f.Read(Packet(c.second, tail));
        EXPECT_EQ(f.d.HasUnit(), c.joined) << c.first << " -> " << c.second;
        if (c.joined) {
            std::uint16_t a = 0, b = 0, x = 0;
            ASSERT_TRUE(f.d.GetTag1(&a, &b, &x));
            // The third number lies entirely in the tail, so reading 3 proves that the two parts
            // were joined.
            EXPECT_EQ(x, 3);
        } else {
            EXPECT_EQ(f.d.GetErrorFlags(), C_ZLMLayerDecoder::kErrorFragment); // the orphan was dropped
        }
    }
}

TEST(ZlmLayerDecoder, OrphanContinuationIsDroppedAndTheNextUnitReturned)
{
    Forward f;
    // Returns true because the complete unit behind the orphan is ready; the dropped fragment
    // shows just in the error flags.
    EXPECT_TRUE(f.Read(Packet(1, Concat({Unit(5, {9, 9}, true, false), Unit(48, {3})}))));
    ASSERT_TRUE(f.d.HasUnit());
    EXPECT_EQ(f.d.GetTag(), 48);
    EXPECT_EQ(f.d.GetErrorFlags(), C_ZLMLayerDecoder::kErrorFragment);
}

TEST(ZlmLayerDecoder, AllFragmentsOfAUnitInOnePacketAreJoinedByThatPacket)
{
    Forward f;
    // The three fragments hold 4, 2 and 1 bytes. Joined they are a 32-bit number, a 16-bit number
    // and one byte of rest.
    f.Read(Packet(1, Concat({Unit(8, {0, 0, 0, 1}, false, true), Unit(8, {0, 2}, true, true),
                             Unit(8, {0xAB}, true, false), Unit(16, {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3})})));
    ASSERT_TRUE(f.d.HasUnit());
    std::uint32_t a = 0;
    std::uint16_t b = 0;
    C_ZLMBitStream rest;
    ASSERT_TRUE(f.d.GetTag8(&a, &b, &rest));
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2);
    ASSERT_EQ(rest.Size(), 1u);
    EXPECT_EQ(rest.Base()[0], 0xAB);
    // Joining must not disturb the unit behind the fragments, which is still found in the same
    // packet.
    ASSERT_TRUE(f.d.NextUnit());
    EXPECT_EQ(f.d.GetTag(), 16);
    EXPECT_FALSE(f.d.NextUnit());
}

TEST(ZlmLayerDecoder, ReverseHandsOutUnitsLastFirst)
{
    Reverse r;
    ASSERT_TRUE(r.Read(Packet(10, Concat({Unit(11, {1}), Unit(12, {2}), Unit(13, {3})}))));
    std::vector<std::uint16_t> tags;
    for (; r.d.HasUnit(); r.d.NextUnit())
        tags.push_back(r.d.GetTag());
    EXPECT_EQ(tags, (std::vector<std::uint16_t>{13, 12, 11}));
    // The unit split over packets 9 and 10 arrives with packet 9.
    Reverse s;
    // Packet 10 opens with the tail of a unit whose head is in packet 9. The reverse decoder has
    // to keep that tail until the earlier packet arrives.
    s.Read(Packet(10, Concat({Unit(8, {0, 3}, true, false), Unit(12, {2})})));
    EXPECT_EQ(s.d.GetTag(), 12);
    // The tail is not offered as a unit while its head is unknown.
    EXPECT_FALSE(s.d.NextUnit());
    s.Read(Packet(9, Concat({Unit(11, {1}), Unit(8, {0, 0, 0, 1, 0, 2}, false, true)})));
    ASSERT_TRUE(s.d.HasUnit());
    // The head's bytes come first although the tail was received first.
    EXPECT_EQ(PayloadOf(s.d), (std::vector<std::uint8_t>{0, 0, 0, 1, 0, 2, 0, 3}));
    ASSERT_TRUE(s.d.NextUnit());
    EXPECT_EQ(s.d.GetTag(), 11);
}

TEST(ZlmLayerDecoder, ReverseRecordsAtMost64UnitStarts)
{
    std::vector<std::uint8_t> units;
    // Each payload holds its own index, which identifies the unit that comes out first.
    for (int i = 0; i < 65; ++i)
        units = Concat({units, Unit(11, {static_cast<std::uint8_t>(i)})});
    Reverse r;
    r.Read(Packet(1, units));
    // The flag is masked out of the set, so other error bits would not affect this check.
    EXPECT_EQ(r.d.GetErrorFlags() & C_ZLMLayerDecoder::kErrorOverflow, C_ZLMLayerDecoder::kErrorOverflow);
    ASSERT_TRUE(r.d.HasUnit());
    // The starts of units 0 to 63 fit and the 65th is not recorded. Going backwards, the first
    // unit handed out is therefore number 63.
    EXPECT_EQ(PayloadOf(r.d)[0], 63);
}

// The first byte, 0x91, announces both parts: 0x80 is RTP version 2, 0x10 the extension bit and
// the low 1 a single CSRC. The extension's own length field says one word. The units therefore
// begin at 12 + 4 + 4 + 4 = 24.
TEST(ZlmLayerDecoder, BothDirectionsSkipCsrcAndExtension)
{
    // One CSRC and a one-word extension before the units.
    const std::vector<std::uint8_t> packet = Concat(
        {{0x91, 98, 0, 4, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 0xBE, 0xDE, 0, 1, 0x40, 0x41, 0x42, 0x43},
         Unit(48, {7})});
    Forward f;
    Reverse r;
    f.Read(packet);
    r.Read(packet);
    // The casts give both pointers the same base type, which the braced list needs for its element
    // type to be deduced.
    for (const C_ZLMLayerDecoder* d : {static_cast<C_ZLMLayerDecoder*>(&f.d), static_cast<C_ZLMLayerDecoder*>(&r.d)}) {
        std::uint8_t n = 0;
        ASSERT_TRUE(d->HasUnit());
        // A caller that does not want the identity may pass null for it.
        ASSERT_TRUE(d->GetConfigInfo(&n, nullptr));
        EXPECT_EQ(n, 7);
    }
}

TEST(ZlmLayerDecoder, ConfigInfoTakesNothingOrSixteenBytes)
{
    struct {
        std::size_t rest;
        bool ok;
    } const cases[] = {{0, true}, {16, true}, {9, false}};
    for (const auto& c : cases) {
        std::vector<std::uint8_t> payload = {5};
        for (std::size_t i = 0; i < c.rest; ++i)
            payload.push_back(static_cast<std::uint8_t>(i + 1));
        Forward f;
        f.Read(Packet(1, Unit(48, payload)));
        std::uint8_t n = 0, id[16];
        // The 0xEE fill makes it visible that the identity is set to zeros when the unit carries
        // none, instead of being left untouched.
        std::memset(id, 0xEE, 16);
        // After the number there may be 0 or 16 bytes; a partial identity of 9 makes the getter
        // fail.
        ASSERT_EQ(f.d.GetConfigInfo(&n, id), c.ok) << c.rest;
        if (c.ok) {
            EXPECT_EQ(n, 5);
            EXPECT_EQ(id[0], c.rest ? 1 : 0);
            EXPECT_EQ(id[15], c.rest ? 16 : 0);
        }
    }
}

TEST(ZlmLayerDecoder, LayerInfoInBothForms)
{
    Forward f;
    // The short form is a 16-bit number, an end time and a duration, 10 bytes in all. The start is
    // derived: 100 - 30 = 70. Both times get the high word that marks them as relative.
    f.Read(Packet(1, Unit(0, {0, 9, 0, 0, 0, 100, 0, 0, 0, 30})));
    std::uint16_t v = 0;
    ZlmTime start, end;
    ASSERT_TRUE(f.d.GetLayerInfoTimes(&v, &start, &end));
    EXPECT_EQ(start, (ZlmTime{kRelativeTimeHigh, 70}));
    EXPECT_EQ(end, (ZlmTime{kRelativeTimeHigh, 100}));
    // The long form is 18 bytes and spells out both times as high and low words, so nothing is
    // derived.
    f.Read(Packet(2, Unit(0, {0, 9, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4})));
    ASSERT_TRUE(f.d.GetLayerInfoTimes(&v, &start, &end));
    EXPECT_EQ(start, (ZlmTime{1, 2}));
    EXPECT_EQ(end, (ZlmTime{3, 4}));
    // Twelve bytes match neither the short form nor the long one.
    f.Read(Packet(3, Unit(0, {0, 9, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0})));
    EXPECT_FALSE(f.d.GetLayerInfoTimes(&v, &start, &end));
    std::uint32_t a = 0, b = 0;
    // The payload has exactly the 12 bytes of a tag 7, so the tag number is what must make this
    // getter refuse.
    EXPECT_FALSE(f.d.GetTag7(&a, &a, &b)); // another tag
}

TEST(ZlmLayerDecoder, TagTenListHoldsAtMost128Entries)
{
    for (int n : {128, 129}) {
        std::vector<std::uint8_t> payload;
        for (int i = 0; i < n; ++i)
            payload = Concat({payload, {0, 0, 0, static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i % 3)}});
        std::vector<std::uint8_t> buf(8000);
        C_ZLMLayerEncoder e(C_ZLMBitStream(buf.data(), 8000));
        // Even 129 entries take 129 * 5 = 645 bytes and fit in a single unit. The unit arrives
        // whole both times, and it is the getter that rejects the longer list.
        ASSERT_TRUE(e.WriteUnit(10, payload.data(), static_cast<std::uint32_t>(payload.size())));
        Forward f;
        f.Read(Packet(1, std::vector<std::uint8_t>(buf.begin(), buf.begin() + e.GetOutput().UsedBytes())));
        static ZlmTag10List list;
        ASSERT_TRUE(f.d.HasUnit());
        EXPECT_EQ(f.d.GetTag10List(&list), n == 128) << n;
    }
}

// ---- the encoder

TEST(ZlmLayerEncoder, PlainUnitsFragmentAt4095Bytes)
{
    // Expected fragment lengths for each payload size. A payload of exactly 4095 stays in one
    // piece, one more byte starts a second fragment, and an empty payload succeeds without writing
    // a header.
    struct {
        std::uint32_t payload;
        std::vector<std::uint16_t> fragments;
    } const cases[] = {{0, {}}, {1, {1}}, {4095, {4095}}, {4096, {4095, 1}}, {8191, {4095, 4095, 1}}};
    for (const auto& c : cases) {
        std::vector<std::uint8_t> buf(9000);
        C_ZLMLayerEncoder e(C_ZLMBitStream(buf.data(), 9000));
        e.BeginFrame(0, 3);
        std::vector<std::uint8_t> data(c.payload);
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<std::uint8_t>(i * 7);
        ASSERT_TRUE(e.WriteUnit(255, data.data(), c.payload));
        // Every fragment costs a 4-byte header: 8191 payload bytes in three fragments take 8203.
        EXPECT_EQ(e.GetOutput().UsedBytes(), c.payload + 4 * c.fragments.size());
        std::uint32_t at = 0;
        std::vector<std::uint8_t> joined;
        for (std::size_t i = 0; i < c.fragments.size(); ++i) {
            // Each header repeats the tag and layer. Continuation is set on all but the first
            // fragment and more on all but the last.
            const ZlmUnitHeader h = ZlmUnitHeader::Parse(buf.data() + at);
            EXPECT_EQ(h.length, c.fragments[i]);
            EXPECT_EQ(h.continuation, i > 0);
            EXPECT_EQ(h.more, i + 1 < c.fragments.size());
            EXPECT_EQ(h.tag, 255);
            EXPECT_EQ(h.layer, 3);
            joined.insert(joined.end(), buf.begin() + at + 4, buf.begin() + at + 4 + h.length);
            // Steps over the header and its payload to reach the next fragment.
            at += 4 + h.length;
        }
        EXPECT_EQ(joined, data);
    }
}

TEST(ZlmLayerEncoder, PacketsCarryHeadersSequenceAndMarker)
{
    std::vector<std::uint8_t> work(4000);
    C_ZLMLayerEncoder_RTP e(C_ZLMBitStream(work.data(), 4000));
    Sink sink;
    e.SetPacketSink(&sink);
    e.BeginFrame(0xA0B0C0D0, 0);
    // A frame without units succeeds, but it sends no packet and uses up no sequence number.
    EXPECT_TRUE(e.EndFrame());
    EXPECT_TRUE(sink.packets.empty());
    EXPECT_EQ(e.GetSequenceNumber(), 0);
    // A full packet of 1500 bytes has room for 1500 - 12 - 4 = 1484 payload bytes, so 2000 bytes
    // leave 516 for the second packet.
    std::vector<std::uint8_t> big(2000, 0x5A);
    ASSERT_TRUE(e.WriteUnit(8, big.data(), 2000));
    ASSERT_TRUE(e.EndFrame());
    ASSERT_EQ(sink.packets.size(), 2u);
    EXPECT_EQ(sink.packets[0].size(), 1500u);
    const std::vector<std::uint8_t> head0(sink.packets[0].begin(), sink.packets[0].begin() + 12);
    // The number is advanced before sending, so the first packet carries 1. The timestamp given to
    // BeginFrame follows, then an SSRC of all ones.
    EXPECT_EQ(head0, (std::vector<std::uint8_t>{0x80, 98, 0, 1, 0xA0, 0xB0, 0xC0, 0xD0, 0xFF, 0xFF, 0xFF, 0xFF}));
    // The marker sits on the last packet of the frame.
    EXPECT_EQ(sink.packets[1][1], 0x80 | 98);
    EXPECT_EQ(ZlmUnitHeader::Parse(sink.packets[0].data() + 12).length, 1484);
    const ZlmUnitHeader second = ZlmUnitHeader::Parse(sink.packets[1].data() + 12);
    EXPECT_EQ(second.length, 516);
    EXPECT_TRUE(second.continuation);
    EXPECT_FALSE(second.more);
    // What is set counts as the number last used; the next packet wraps round to 0.
    e.SetSequenceNumber(65535);
    e.WriteTag16(1, 2, 3);
    e.EndFrame();
    EXPECT_EQ(sink.packets.back()[2], 0);
    EXPECT_EQ(sink.packets.back()[3], 0);
}

TEST(ZlmLayerEncoder, RoomDecidesWhereAUnitStarts)
{
    // A first unit leaves `left` payload bytes in the packet; the frame then ends in `packets`.
    struct {
        std::uint32_t left;
        bool tag7;
        std::size_t packets;
    } const cases[] = {{7, false, 2}, {8, false, 1}, {15, true, 2}, {16, true, 1}};
    // A general unit needs 8 free bytes to start in the current packet. With 7 left, room for a
    // header and 3 bytes, it moves to a new packet instead of being split. Tag 7 is kept whole and
    // needs its full 4 + 12 = 16 bytes.
    for (const auto& c : cases) {
        std::vector<std::uint8_t> work(4000);
        C_ZLMLayerEncoder_RTP e(C_ZLMBitStream(work.data(), 4000));
        Sink sink;
        e.SetPacketSink(&sink);
        e.BeginFrame(1, 0);
        // The filler leaves out its own 4-byte header and the wanted remainder, so Room must equal
        // c.left afterwards.
        std::vector<std::uint8_t> filler(kMaxRtpPayload - 4 - c.left, 1);
        ASSERT_TRUE(e.WriteUnit(8, filler.data(), static_cast<std::uint32_t>(filler.size())));
        ASSERT_EQ(e.Room(), c.left);
        const std::uint8_t four[4] = {1, 2, 3, 4};
        ASSERT_TRUE(c.tag7 ? e.WriteTag7(1, 2, 3) : e.WriteUnit(17, four, 4));
        ASSERT_TRUE(e.EndFrame());
        ASSERT_EQ(sink.packets.size(), c.packets) << c.left;
        EXPECT_EQ(sink.packets[0][1], c.packets == 1 ? 0x80 | 98 : 98) << "marker only on the frame's last packet";
        // Looks for the header at one full unit's length from the packet's end, 16 or 8 bytes.
        // Finding the tag there shows that the unit was not split.
        const ZlmUnitHeader last =
            ZlmUnitHeader::Parse(sink.packets.back().data() + sink.packets.back().size() - (c.tag7 ? 16 : 8));
        EXPECT_EQ(last.tag, c.tag7 ? 7 : 17);
        EXPECT_FALSE(last.more);
    }
}

TEST(ZlmLayerCodec, EveryTagRoundTripsThroughPacketsInBothDirections)
{
    std::vector<std::uint8_t> work(4000);
    C_ZLMLayerEncoder_RTP e(C_ZLMBitStream(work.data(), 4000));
    Sink sink;
    e.SetPacketSink(&sink);
    e.BeginFrame(77, 2);
    static C_ZLMMotionMap motion;
    // Static storage starts out zeroed, so the cells outside the 10 by 6 area are known when the
    // whole array is compared later.
    motion.header = {10, 6, 1, 2, 3, 0x1234};
    for (unsigned r = 0; r < 6; ++r)
        for (unsigned c = 0; c < 10; ++c)
            motion.cells[r][c] = (r * c) % 3 == 0;
    static ZlmTag10List list;
    list.count = 3;
    const std::uint8_t bits[3] = {3, 5, 3};
    for (int i = 0; i < 3; ++i) {
        list.values[i] = 100u * (i + 1);
        list.bytes[i] = bits[i];
    }
    ZlmTag56 crowd;
    crowd.count = 2;
    crowd.flags[0] = crowd.flags[1] = 1;
    crowd.values[0] = 100;
    crowd.values[1] = 7;
    const std::uint8_t identity[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const std::uint16_t name[3] = {'A', 0x263A, 'z'};
    const std::uint8_t opaque[3] = {7, 8, 9};
    std::vector<std::uint8_t> objectBuf(200);
    C_ZLMObjectEncoder object(C_ZLMBitStream(objectBuf.data(), 200));
    // The object is built in its own buffer, which must live until WriteObject has taken it over.
    object.BeginObject(42, 0x20, 20000);
    object.WriteProperty2(5);

    ASSERT_TRUE(e.WriteLayerInfo(9, 1000, 40));
    ASSERT_TRUE(e.WriteTag1(1, 2, 3, 0));
    ASSERT_TRUE(e.WriteTag2Flags(0x8001));
    ASSERT_TRUE(e.WriteMotionMap(motion));
    ASSERT_TRUE(e.WriteObject(object));
    ASSERT_TRUE(e.WriteTag5Flags(0x100));
    ASSERT_TRUE(e.WriteTag7(11, kRelativeTimeHigh, 12));
    ASSERT_TRUE(e.WriteTag8(1, 2, opaque, 3));
    ASSERT_TRUE(e.WriteTag10List(list));
    ASSERT_TRUE(e.WriteTag16(1, 2, 3));
    ASSERT_TRUE(e.WriteTag17(4, 5, 6));
    ASSERT_TRUE(e.WriteTag18(7, 8, 9, 10));
    ASSERT_TRUE(e.WriteTag56(crowd));
    ASSERT_TRUE(e.WriteConfigInfo(4, identity));
    ASSERT_TRUE(e.WriteConfigName(name, 3));
    ASSERT_TRUE(e.EndFrame());
    // Everything fits in one packet, so both decoders can be given the same input.
    ASSERT_EQ(sink.packets.size(), 1u);

    // The order in which the units were written, with 56 ahead of 48, not sorted by tag.
    const std::vector<std::uint16_t> order = {0, 1, 2, 3, 4, 5, 7, 8, 10, 16, 17, 18, 56, 48, 51};
    // Verifies the decoder's current unit by its tag. A fatal assertion inside leaves just this
    // lambda, so the loops below go on to the next unit.
    auto check = [&](const C_ZLMLayerDecoder& d) {
        EXPECT_EQ(d.GetLayer(), 2);
        std::uint16_t a = 0, b = 0, c = 0;
        std::uint32_t u = 0, v = 0, w = 0, x = 0;
        switch (d.GetTag()) {
        case 0:
            ASSERT_TRUE(d.GetLayerInfo(&a, &u, &v));
            EXPECT_EQ(a, 9);
            EXPECT_EQ(u, 1000u);
            EXPECT_EQ(v, 40u);
            break;
        case 1:
            ASSERT_TRUE(d.GetTag1(&a, &b, &c));
            EXPECT_EQ(c, 3);
            // The final argument 0 adds nothing: the payload is just the three 16-bit numbers.
            EXPECT_EQ(d.GetPayloadSize(), 6u);
            break;
        case 2:
            ASSERT_TRUE(d.GetTag2Flags(&u));
            EXPECT_EQ(u, 0x8001u);
            break;
        case 3: {
            static C_ZLMMotionMap back;
            ASSERT_TRUE(d.GetMotionMap(&back));
            EXPECT_EQ(back.header, motion.header);
            EXPECT_EQ(std::memcmp(back.cells, motion.cells, sizeof back.cells), 0);
            break;
        }
        case 4: {
            // The object decoder takes writable bytes, so it gets a copy instead of the layer
            // decoder's const payload.
            std::vector<std::uint8_t> copy(d.GetPayloadData(), d.GetPayloadData() + d.GetPayloadSize());
            C_ZLMObjectDecoder o;
            ASSERT_TRUE(o.ReadObjectData(copy.data(), static_cast<std::uint32_t>(copy.size())));
            EXPECT_EQ(o.GetObjectId(), 42u);
            EXPECT_EQ(o.GetObjectValue(), 20000u);
            ASSERT_TRUE(o.GetProperty2(&u));
            EXPECT_EQ(u, 5u);
            break;
        }
        case 5:
            ASSERT_TRUE(d.GetTag5Flags(&u));
            EXPECT_EQ(u, 0x100u);
            // The flags travel as 16 bits although the getter returns 32.
            EXPECT_EQ(d.GetPayloadSize(), 2u);
            break;
        case 7:
            ASSERT_TRUE(d.GetTag7(&u, &v, &w));
            EXPECT_EQ(u, 11u);
            EXPECT_EQ(v, kRelativeTimeHigh);
            EXPECT_EQ(w, 12u);
            break;
        case 8: {
            C_ZLMBitStream rest;
            ASSERT_TRUE(d.GetTag8(&u, &a, &rest));
            EXPECT_EQ(rest.Size(), 3u);
            EXPECT_EQ(rest.Base()[2], 9);
            break;
        }
        case 10: {
            static ZlmTag10List back;
            ASSERT_TRUE(d.GetTag10List(&back));
            EXPECT_EQ(back.count, 3u);
            EXPECT_EQ(back.values[2], 300u);
            EXPECT_EQ(back.mask, 0x20u); // bit 3 toggled twice, bit 5 once
            break;
        }
        case 16:
        case 17:
            ASSERT_TRUE(d.GetTag() == 16 ? d.GetTag16(&u, &v, &w) : d.GetTag17(&u, &v, &w));
            EXPECT_EQ(w, d.GetTag() == 16 ? 3u : 6u);
            break;
        case 18:
            ASSERT_TRUE(d.GetTag18(&u, &v, &w, &x));
            EXPECT_EQ(x, 10u);
            break;
        case 56: {
            ZlmTag56 back;
            ASSERT_TRUE(d.GetTag56(&back));
            EXPECT_EQ(back.count, 2);
            EXPECT_EQ(back.values[0], 100);
            EXPECT_EQ(back.values[1], 7);
            EXPECT_EQ(back.flags[1], 1);
            break;
        }
        case 48: {
            std::uint8_t n = 0, id[16];
            ASSERT_TRUE(d.GetConfigInfo(&n, id));
            EXPECT_EQ(n, 4);
            EXPECT_EQ(std::memcmp(id, identity, 16), 0);
            break;
        }
        case 51: {
            std::uint16_t text[3];
            // The size counts the terminator: with three places, the first two characters are kept
            // and the 'z' is cut off.
            ASSERT_TRUE(d.GetConfigName(text, 3));
            EXPECT_EQ(text[1], 0x263A);
            EXPECT_EQ(text[2], 0); // room for the terminator only
            break;
        }
        default:
            ADD_FAILURE() << "tag " << d.GetTag();
        }
    };
    Forward f;
    ASSERT_TRUE(f.Read(sink.packets[0]));
    std::vector<std::uint16_t> seen;
    for (; f.d.HasUnit(); f.d.NextUnit()) {
        seen.push_back(f.d.GetTag());
        check(f.d);
    }
    EXPECT_EQ(seen, order);
    Reverse r;
    ASSERT_TRUE(r.Read(sink.packets[0]));
    seen.clear();
    for (; r.d.HasUnit(); r.d.NextUnit()) {
        // Inserting at the front turns the reversed sequence round, so the same expected order
        // serves both directions.
        seen.insert(seen.begin(), r.d.GetTag());
        check(r.d);
    }
    EXPECT_EQ(seen, order);
    // The timestamp belongs to the packet and can still be read after its last unit was consumed.
    EXPECT_EQ(f.d.GetTimestamp(), 77u);
}
