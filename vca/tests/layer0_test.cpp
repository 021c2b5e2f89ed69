/*
 * Feeds hand-built RTP packets, or whole trajectories, to the converter and checks the layer-0
 * units that come out. Each test fills a Converter, then calls Drain, which flushes it, pulls the
 * finished packets and decodes them into OutUnits that own their bytes. FramesOf, WithTag and
 * Objects then narrow that list to frame times, one tag or decoded objects. Input must be complete
 * before Drain, since the flush marks its end. Expected values lie mostly on both sides of a
 * limit, so a shifted comparison shows up.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bits.h"
#include "vca/layer0.h"
#include "vca/layerdecoder.h"
#include "vca/layerencoder.h"
#include "vca/object.h"

using namespace vca;
using vcatest::Concat;
using vcatest::FromBits;
using vcatest::Packet;
using vcatest::Unit;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds the four bytes most significant first, the network order used by the unit payloads in
// these tests.
Bytes U32(std::uint32_t v)
{
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v)};
}

// Sets the RTP marker, the top bit of the header's second byte. The packet is taken by value, so
// the caller's copy stays unmarked.
Bytes Marked(Bytes p)
{
    p[1] |= 0x80;
    return p;
}

// One unit of the converter's output with the frame (RTP timestamp) it came in.
struct OutUnit {
    std::uint32_t frame = 0;
    std::uint16_t tag = 0;
    std::uint8_t layer = 0;
    Bytes payload;
};

// Owns one converter and hides the feed and pull protocol from the tests.
struct Converter {
    std::unique_ptr<C_ZLMTrajectoriesToLayer0> c;
    // A constructor cannot use a fatal ASSERT, so a failed creation is recorded as a test failure
    // and the constructor carries on.
    Converter() { EXPECT_TRUE(CreateTrajectoriesToLayer0(&c)); }

    void Feed(const std::vector<Bytes>& packets)
    {
        // The stream refers to the packet's bytes, which stay alive in the caller's vector for the
        // whole call.
        for (const auto& p : packets)
            c->ProcessPacket(C_ZLMBitStream(p.data(), static_cast<std::uint32_t>(p.size())));
    }

    // Everything the consumer can pull after the input ended, decoded again.
    std::vector<OutUnit> Drain()
    {
        // The flush must precede the loop, or the last frame could still be held back when
        // HasPacket is asked.
        c->Flush();
        std::vector<OutUnit> out;
        Bytes buffer(8192);
        // One decoder serves the whole loop, so a unit split over several packets can be joined.
        // The buffer is declared before it because the decoder works inside that memory.
        C_ZLMLayerDecoder_RTP d{C_ZLMBitStream(buffer.data(), 8192)};
        while (c->HasPacket()) {
            const C_ZLMBitStream p = c->GetCurrentPacket();
            // 1500 bytes is the same packet limit that the overlong-packet test probes through
            // Write.
            EXPECT_LE(p.Size(), 1500u);
            d.ReadPacket(p);
            // The payload is copied out before NextUnit moves on, so the result does not depend on
            // the decoder's buffer.
            for (; d.HasUnit(); d.NextUnit())
                out.push_back({d.GetTimestamp(), d.GetTag(), d.GetLayer(),
                               Bytes(d.GetPayloadData(), d.GetPayloadData() + d.GetPayloadSize())});
            d.EndOfPacket();
            // Releasing comes last because p is the converter's current packet and is read up to
            // this point.
            c->ReleasePacket();
        }
        return out;
    }
};

// Takes each configuration unit as the opening of a frame. The times come in output order, and a
// frame with two such units would be listed twice, so size checks also catch duplicates.
std::vector<std::uint32_t> FramesOf(const std::vector<OutUnit>& units)
{
    std::vector<std::uint32_t> frames;
    for (const auto& u : units)
        if (u.tag == ZLM_ConfigInfoTag)
            frames.push_back(u.frame);
    return frames;
}

std::vector<OutUnit> WithTag(const std::vector<OutUnit>& units, std::uint16_t tag)
{
    std::vector<OutUnit> r;
    for (const auto& u : units)
        if (u.tag == tag)
            r.push_back(u);
    return r;
}

// Builds one 20-byte face record: a 4-byte time, then 16 bytes. Body bytes 9 to 12 are the right,
// left, bottom and top of the outline, here 40, 10, 50 and 20. The salt changes body byte 8, so
// two records can differ in more than their time.
Bytes Face(std::uint32_t time, std::uint8_t salt = 0)
{
    Bytes b = U32(time);
    const Bytes face = {1, 2, 3, 4, 5, 6, 7, 8, static_cast<std::uint8_t>(9 + salt), 40, 10, 50, 20, 0, 0, 0};
    b.insert(b.end(), face.begin(), face.end());
    return b;
}

// Makes a point whose box is 8 wide and 12 high around (x, y), so tests can derive the expected
// outline from the centre: x = 110 gives left 106 and right 114.
C_ZLMTrajectoryControlPoint Point(std::uint32_t time, std::int16_t x, std::int16_t y)
{
    C_ZLMTrajectoryControlPoint p;
    p.time = time;
    p.x = x;
    p.y = y;
    p.left = static_cast<std::int16_t>(x - 4);
    p.top = static_cast<std::int16_t>(y - 6);
    p.right = static_cast<std::int16_t>(x + 4);
    p.bottom = static_cast<std::int16_t>(y + 6);
    // With this flag the recorded-trajectory test expects an object value of 20000; the end-flags
    // test clears it and expects 0.
    p.objectFlags = kObjectHasValue;
    return p;
}

// One object unit flattened for comparison. The types keep the order in which the properties were
// written, duplicates included.
struct DecodedObject {
    std::uint32_t frame = 0;
    std::uint32_t id = 0;
    std::uint32_t value = 0;
    std::vector<std::uint8_t> types;
    C_ZLMShape shape;
    std::uint32_t shapeValue = 0;
    std::vector<std::uint32_t> values2;
};

std::vector<DecodedObject> Objects(const std::vector<OutUnit>& units)
{
    std::vector<DecodedObject> r;
    // Each unit is copied so that the object decoder gets writable bytes of its own while the
    // caller's list stays unchanged.
    for (auto u : WithTag(units, ZLM_ObjectTag)) {
        C_ZLMObjectDecoder d;
        EXPECT_TRUE(d.ReadObjectData(u.payload.data(), static_cast<std::uint32_t>(u.payload.size())));
        DecodedObject o;
        o.frame = u.frame;
        o.id = d.GetObjectId();
        o.value = d.GetObjectValue();
        for (; d.HasProperty(); d.NextProperty()) {
            o.types.push_back(d.GetPropertyType());
            std::uint32_t v = 0;
            // A type-2 property that cannot be read is left out of values2 but still stands in
            // types, so comparing both lists reveals it.
            if (d.GetPropertyType() == 2 && d.GetProperty2(&v))
                o.values2.push_back(v);
            if (d.GetPropertyType() == 4) {
                // Types 4 and 5 fill the same shape, so with several outlines the last one read
                // remains.
                EXPECT_TRUE(d.GetShape(&o.shape));
            }
            if (d.GetPropertyType() == 5) {
                // Type 5 is the one case that sets shapeValue; without such a property it stays 0.
                EXPECT_TRUE(d.GetShapeWithValue(&o.shape, &o.shapeValue));
            }
        }
        r.push_back(o);
    }
    return r;
}

} // namespace

// Pins the limit on how far an event may lie from the start of its frame. 1451 - 1000 = 451 ticks
// still joins the frame at 1000, while 452 ticks opens a second frame. Two events at the same time
// share one frame.
TEST(ZlmTrajectoriesToLayer0, EventsWithinTheFrameSpanShareAFrame)
{
    struct {
        std::uint32_t second;
        std::vector<std::uint32_t> frames;
    } const cases[] = {{1451, {1000}}, {1452, {1000, 1452}}, {1000, {1000}}};
    for (const auto& c : cases) {
        Converter conv;
        conv.Feed({Packet(1, Unit(ZLM_FacePropsTag, Concat({Face(1000), Face(c.second, 1)})))});
        const auto out = conv.Drain();
        EXPECT_EQ(FramesOf(out), c.frames) << c.second;
        const auto faces = WithTag(out, ZLM_Tag15);
        ASSERT_EQ(faces.size(), 2u);
        // The second face belongs to the last expected frame: 1000 when it was merged, 1452 when
        // it opened its own.
        EXPECT_EQ(faces[1].frame, c.frames.back());
        for (const auto& u : out)
            EXPECT_EQ(u.layer, 0);
    }
}

// Byte 9 is the right edge and byte 10 the left. An outline is written when left does not exceed
// right: 10 to 40 gives one, equal edges give one of zero width, and 40 to 10 gives none.
TEST(ZlmTrajectoriesToLayer0, FaceBecomesTag15WithItsOutline)
{
    struct {
        std::uint8_t b9, b10;
        bool outline;
    } const cases[] = {{40, 10, true}, {10, 40, false}, {10, 10, true}};
    for (const auto& c : cases) {
        Bytes face = Face(7);
        // The 4 skips the time in front of the 16-byte body.
        face[4 + 9] = c.b9;
        face[4 + 10] = c.b10;
        Converter conv;
        conv.Feed({Packet(1, Unit(ZLM_FacePropsTag, face))});
        const auto faces = WithTag(conv.Drain(), ZLM_Tag15);
        ASSERT_EQ(faces.size(), 1u);
        const Bytes& p = faces[0].payload;
        // Ten bytes are the fixed part of the payload; the fatal check protects the iterator range
        // read below.
        ASSERT_GE(p.size(), 10u);
        // little-endian on input, big-endian on output
        EXPECT_EQ(Bytes(p.begin(), p.begin() + 10), (Bytes{4, 3, 2, 1, 5, 0, 6, 2, 9, 2}));
        EXPECT_EQ(p.size() > 10, c.outline) << int(c.b9) << " " << int(c.b10);
        if (p.size() > 10) {
            C_ZLMShape shape;
            // The outline is a type-4 property: a 2-byte header, then the chain shape.
            ASSERT_EQ(p[10], 4);
            // The chain shape starts at offset 12, after the 10 fixed bytes and the 2-byte
            // property header.
            C_ZLMBitStream body(p.data() + 12, static_cast<std::uint32_t>(p.size() - 12));
            ASSERT_TRUE(ReadChainShape(body, &shape, true));
            EXPECT_EQ(shape.left, c.b10);
            EXPECT_EQ(shape.right, c.b9);
            EXPECT_EQ(shape.top, 20);
            EXPECT_EQ(shape.bottom, 50);
            // The centre is the midpoint of the edges: (40 + 10) / 2 = 25 in the first case.
            EXPECT_EQ(shape.centerX, (c.b9 + c.b10) / 2);
            // The outline is a bare box, so no chain codes follow it.
            EXPECT_EQ(shape.codeCount, 0);
        }
    }
}

TEST(ZlmTrajectoriesToLayer0, KeepAliveOpensAFrameOnlyTwoSecondsAfterTheLast)
{
    // A polar map at 0 asks for keep-alive events at 22500, 202500, ... 1282500.
    const Bytes polar = Concat({FromBits("00"
                                         "0011"
                                         "0010"
                                         "0000"
                                         "0000"
                                         "0000"
                                         "0000"
                                         "0010"
                                         "0101"
                                         "00000000001100"),
                                U32(0),
                                FromBits("001"
                                         "0"
                                         "01"
                                         "1"
                                         "01"
                                         "0")});
    // The last frame before the keep-alive at 202500 is the one the face opened. From 22500 the
    // distance is 180000 ticks, two seconds at 90 kHz, and a frame opens. From 22501 it is 179999,
    // so that event is passed over and the next one, at 382500, opens the frame.
    struct {
        std::uint32_t face;
        bool opens; // the keep-alive at 202500
    } const cases[] = {{22500, true}, {22501, false}};
    for (const auto& c : cases) {
        Converter conv;
        conv.Feed({Packet(1, Concat({Unit(ZLM_CodedPolarMapsTag, polar), Unit(ZLM_FacePropsTag, Face(c.face))}))});
        const auto out = conv.Drain();
        const auto frames = FramesOf(out);
        // Guards the three index reads that follow.
        ASSERT_GE(frames.size(), 3u);
        EXPECT_EQ(frames[0], 0u);
        // The keep-alive at 22500 comes too soon after the frame at 0, so the second frame gets
        // the face's time in both cases.
        EXPECT_EQ(frames[1], c.face);
        EXPECT_EQ(frames[2], c.opens ? 202500u : 382500u) << c.face;
        EXPECT_EQ(frames.back(), 1282500u);
        // Keep-alive frames do not repeat the polar map.
        EXPECT_EQ(WithTag(out, ZLM_BlockTrackingMapPolarTag).size(), 1u);
        // every frame closes with the state mask
        EXPECT_EQ(WithTag(out, ZLM_Tag2Flags).size(), frames.size());
    }
}

TEST(ZlmTrajectoriesToLayer0, ToggleListGivesTheMaskAtEachTime)
{
    // Each entry is a 4-byte time and a flag number, and naming a flag again turns it back off.
    // Flags 3 and 5 go on at 100, then flag 3 goes off at 1000.
    const Bytes list = Concat({U32(100), {3}, U32(100), {5}, U32(1000), {3}});
    Converter conv;
    conv.Feed({Packet(1, Unit(ZLM_Tag10List, list))});
    const auto masks = WithTag(conv.Drain(), ZLM_Tag2Flags);
    // The two entries at 100 are merged into one mask; 1000 is 900 ticks later and gets a frame of
    // its own.
    ASSERT_EQ(masks.size(), 2u);
    // flag i is the payload's i-th bit
    EXPECT_EQ(masks[0].frame, 100u);
    // Bits count from the most significant end: flags 3 and 5 give 0001 0100, which is 0x14.
    // Without flag 3 the byte is 0x04.
    EXPECT_EQ(masks[0].payload, (Bytes{0x14, 0x00}));
    EXPECT_EQ(masks[1].frame, 1000u);
    EXPECT_EQ(masks[1].payload, (Bytes{0x04, 0x00}));
}

// Checks which sequence steps lose the values kept from earlier packets. A step of one keeps them,
// also across the wrap from 65535 to 0, and so does a packet up to 10 behind. A skipped number, or
// a packet 11 behind, clears them.
TEST(ZlmTrajectoriesToLayer0, SequenceGapsResetTheStoredValues)
{
    struct {
        std::uint16_t first, second;
        bool reset;
    } const cases[] = {{100, 101, false}, {100, 102, true}, {100, 95, false},
                       {100, 90, false},  {100, 89, true},  {65535, 0, false}};
    for (const auto& c : cases) {
        Converter conv;
        // The first packet just stores a value; the face in the second opens the frame in which
        // that value reappears if it survived.
        conv.Feed({Packet(c.first, Unit(ZLM_Tag1, {0, 1, 0, 2, 0, 3})),
                   Packet(c.second, Unit(ZLM_FacePropsTag, Face(5000)))});
        const auto out = conv.Drain();
        // A single frame shows that the stored value opens none by itself.
        ASSERT_EQ(FramesOf(out).size(), 1u);
        const auto tag1 = WithTag(out, ZLM_Tag1);
        EXPECT_EQ(tag1.empty(), c.reset) << c.first << " -> " << c.second;
        if (!tag1.empty()) {
            EXPECT_EQ(tag1[0].payload, (Bytes{0, 1, 0, 2, 0, 3}));
        }
    }
}

// The gap of a point counts the points left out before it, so the stretch is divided into gap + 1
// steps. From 0 to 10 with a gap of 2, the exact positions 3.33 and 6.67 become 3 and 7, and the
// times 66.7 and 133.3 become 67 and 133. The halfway value -2.5 becomes -2.
TEST(ZlmTrajectoriesToLayer0, LeftOutPointsAreInterpolated)
{
    struct {
        std::int16_t from, to;
        std::uint8_t gap;
        std::vector<std::int16_t> xs; // all points after restoring
        std::vector<std::uint32_t> times;
    } const cases[] = {
        {0, 10, 1, {0, 5, 10}, {0, 100, 200}},
        {0, 10, 2, {0, 3, 7, 10}, {0, 67, 133, 200}},
        {-5, 0, 1, {-5, -2, 0}, {0, 100, 200}},
        {0, 10, 0, {0, 10}, {0, 200}},
    };
    for (const auto& c : cases) {
        C_ZLMTrajectory t;
        t.points = {Point(0, c.from, 0), Point(200, c.to, 0)};
        t.points[1].gap = c.gap;
        t.points[1].objectFlags = 0x21;
        t.points[1].hasVector = true;
        t.points[1].vectorX = 8;
        RestoreLeftOutPoints(&t);
        std::vector<std::int16_t> xs;
        std::vector<std::uint32_t> times;
        for (const auto& p : t.points) {
            xs.push_back(p.x);
            times.push_back(p.time);
            // Restored lists carry no remaining gaps, neither on the inserted points nor on the
            // point that announced them.
            EXPECT_EQ(p.gap, 0);
        }
        EXPECT_EQ(xs, c.xs) << int(c.gap);
        EXPECT_EQ(times, c.times) << int(c.gap);
        if (c.gap == 1) {
            // An inserted point takes its flags from the later end point.
            EXPECT_EQ(t.points[1].objectFlags, 0x21);
            EXPECT_TRUE(t.points[1].hasVector);
            // The vector is shared out over the steps: 8 over two steps leaves 4 for each.
            EXPECT_EQ(t.points[1].vectorX, 4);
            EXPECT_EQ(t.points[1].left, t.points[1].x - 4);
        }
    }
}

TEST(ZlmTrajectoriesToLayer0, RecordedTrajectoryBecomesObjectsFrameByFrame)
{
    // Input as a recorder writes it: values for object 7, then its trajectory, marker set.
    C_ZLMTrajectory t;
    t.objectId = 7;
    t.precision = 4;
    // The points are 3600 ticks apart, far beyond the span of one frame, so each needs its own.
    t.points = {Point(0, 100, 200), Point(3600, 110, 205), Point(7200, 120, 210)};
    t.points[1].hasVector = true;
    t.points[1].vectorX = 16;
    t.points[1].vectorY = -16;
    t.points[2].hasVector = true;
    t.points[2].vectorX = 16;
    t.points[2].vectorY = -16;
    Bytes work(4000);
    C_ZLMLayerEncoder plain{C_ZLMBitStream(work.data(), 4000)};
    // The unit's 4-byte header is cut off below because Unit puts a fresh one in front when the
    // packet is built.
    ASSERT_TRUE(plain.WriteTrajectory(t));
    // the plain form holds the unit with its header
    const Bytes tag6(work.begin() + 4, work.begin() + plain.GetOutput().UsedBytes());
    Converter conv;
    // The values unit carries time 3600, object 7 and the numbers 41 and 42, so they belong to the
    // middle point and must wait for the trajectory in the second packet.
    conv.Feed({Packet(1, Concat({Unit(ZLM_Tag12, Concat({U32(3600), U32(7), U32(41), U32(42)})),
                                 Unit(ZLM_TimeReferenceTag, Concat({U32(9), U32(10), U32(11)})),
                                 Unit(ZLM_ConfigInfoTag, {5})})),
               Marked(Packet(2, Unit(ZLM_TrajectoryTag, tag6)))});
    const auto out = conv.Drain();
    EXPECT_EQ(FramesOf(out), (std::vector<std::uint32_t>{0, 3600, 7200}));
    const auto objects = Objects(out);
    ASSERT_EQ(objects.size(), 3u);
    // The first point has no vector and no stored values, so its outline stands alone.
    EXPECT_EQ(objects[0].types, (std::vector<std::uint8_t>{4}));
    // Order inside an object: the two stored values, the vector as type 0, then the outline.
    EXPECT_EQ(objects[1].types, (std::vector<std::uint8_t>{2, 2, 0, 4}));
    EXPECT_EQ(objects[1].values2, (std::vector<std::uint32_t>{41, 42}));
    EXPECT_EQ(objects[2].types, (std::vector<std::uint8_t>{0, 4}));
    for (const auto& o : objects) {
        EXPECT_EQ(o.id, 7u);
        EXPECT_EQ(o.value, 20000u);
    }
    EXPECT_EQ(objects[1].shape.left, 106);
    EXPECT_EQ(objects[1].shape.right, 114);
    // The area is that of the box, width 8 times height 12, or 96.
    EXPECT_EQ(objects[1].shape.area, 8u * 12u);
    EXPECT_EQ(objects[1].shape.centerX, 110);
    // the stored configuration number opens each frame; the time reference closes it
    for (const auto& u : WithTag(out, ZLM_ConfigInfoTag))
        EXPECT_EQ(u.payload, Bytes{5});
    const auto tag7 = WithTag(out, ZLM_TimeReferenceTag);
    // The time reference arrived once but is repeated in each of the three frames.
    ASSERT_EQ(tag7.size(), 3u);
    EXPECT_EQ(tag7[0].payload, Concat({U32(9), U32(10), U32(11)}));
    // The getters split the last time reference into its first number and the remaining pair.
    EXPECT_EQ(conv.c->GetLastTag7First(), 9u);
    EXPECT_EQ(conv.c->GetLastTag7Pair(), (std::pair<std::uint32_t, std::uint32_t>{10, 11}));
}

TEST(ZlmTrajectoriesToLayer0, EndFlagsReplaceTheFirstAndDropTheLastPoint)
{
    C_ZLMTrajectory t;
    t.objectId = 3;
    t.firstPointFlag = true;
    t.lastPointFlag = true;
    t.points = {Point(1000, 50, 60), Point(4600, 55, 65), Point(8200, 60, 70)};
    // Clearing the flags takes away the object value, which is why 0 is expected below.
    for (auto& p : t.points)
        p.objectFlags = 0;
    Converter conv;
    // Trajectories can also be handed over directly, without packing them into a unit first.
    conv.c->AddTrajectories({t});
    const auto objects = Objects(conv.Drain());
    // Only the middle point is written; it carries the first point's outline as a type-5
    // outline stamped one tick before it, which opens the frame.
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].frame, 4599u);
    EXPECT_EQ(objects[0].value, 0u);
    ASSERT_EQ(objects[0].types, (std::vector<std::uint8_t>{5, 4}));
    // The stamp is the middle point's time less one: 4600 - 1 = 4599.
    EXPECT_EQ(objects[0].shapeValue, 4599u);
    EXPECT_EQ(objects[0].shape.centerX, 55); // the last outline read: the point's own
}

TEST(ZlmTrajectoriesToLayer0, VerbatimPropertiesKeepTheirBytesAndTimes)
{
    // Entries: type 9, 130 bytes (length in two groups), +2 ms; type 8, 2 bytes, +0;
    // then a property longer than what is left ends the tag.
    Bytes big(130);
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<std::uint8_t>(i);
    // The payload starts with object id 7 and base time 1000. The length 130 is stored low group
    // first: 0x82 holds 2 plus the continuation bit, and 0x01 adds 128. The last entry announces
    // 50 bytes where 2 are left.
    const Bytes payload = Concat({U32(7), U32(1000), {9, 0x82, 0x01}, big, {2}, {8, 2, 0xAA, 0xBB, 0}, {6, 50, 1, 2}});
    C_ZLMTrajectory t;
    t.objectId = 7;
    // Two milliseconds are 180 ticks at 90 kHz, so the properties fall on this point at 1000 +
    // 180.
    t.points = {Point(1180, 10, 10)};
    Converter conv;
    conv.Feed({Packet(1, Unit(ZLM_Tag14, payload))});
    conv.c->AddTrajectories({t});
    const auto units = WithTag(conv.Drain(), ZLM_ObjectTag);
    ASSERT_EQ(units.size(), 1u);
    C_ZLMObjectDecoder d;
    // The decoder reads from this copy, which has to outlive the property loop.
    Bytes object = units[0].payload;
    ASSERT_TRUE(d.ReadObjectData(object.data(), static_cast<std::uint32_t>(object.size())));
    std::vector<std::pair<std::uint8_t, Bytes>> props;
    for (; d.HasProperty(); d.NextProperty()) {
        const C_ZLMBitStream p = d.GetPropertyPayload();
        props.emplace_back(d.GetPropertyType(), Bytes(p.Base(), p.Base() + p.Size()));
    }
    ASSERT_EQ(props.size(), 3u);
    EXPECT_EQ(props[0], std::make_pair(std::uint8_t{9}, big));
    EXPECT_EQ(props[1], std::make_pair(std::uint8_t{8}, Bytes{0xAA, 0xBB}));
    // The point's own outline follows the verbatim properties.
    EXPECT_EQ(props[2].first, 4);
}

TEST(ZlmTrajectoriesToLayer0, ResetEmptiesTheOutputAndOverlongPacketsAreDropped)
{
    Converter conv;
    conv.Feed({Packet(1, Unit(ZLM_FacePropsTag, Face(5)))});
    // Flush is called without Drain so that a packet is still queued when Reset runs.
    conv.c->Flush();
    ASSERT_TRUE(conv.c->HasPacket());
    conv.c->Reset();
    EXPECT_FALSE(conv.c->HasPacket());
    const Bytes big(1501, 0x80);
    // One byte over the limit drops the packet whole instead of cutting it to 1500.
    conv.c->Write(big.data(), 1501);
    EXPECT_FALSE(conv.c->HasPacket());
    conv.c->Write(big.data(), 1500);
    ASSERT_TRUE(conv.c->HasPacket());
    EXPECT_EQ(conv.c->GetCurrentPacket().Size(), 1500u);
}
