/*
 * Exercises the object encoder and decoder, together with the readers and writers for shapes,
 * polygons and calibrated positions. An object starts with an id and flags, followed by properties
 * that the encoder splits into fragments; the decoder joins them again and steps through them with
 * NextProperty, its getters reading the current one. Whole objects are encoded and decoded in one
 * go, while the limits are tested with bytes and bit strings written by hand. Refusals are checked
 * as closely as successes, through the decoder's error flags, the stream position or the counts
 * left in the shape.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bits.h"
#include "vca/huffman.h"
#include "vca/object.h"

using namespace vca;
using vcatest::FromBits;

namespace {
// Builds a shape whose derived fields agree with its edges: the centre is the integer midpoint,
// the start is the left bottom corner and the area is width times height. Tests that need an
// invalid shape either pass edges or counts out of range or spoil one field afterwards.
C_ZLMShape Box(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom, unsigned codes = 0)
{
    C_ZLMShape s;
    s.left = left;
    s.top = top;
    s.right = right;
    s.bottom = bottom;
    s.centerX = (left + right) / 2;
    s.centerY = (top + bottom) / 2;
    s.startX = left;
    s.startY = bottom;
    s.area = static_cast<std::uint32_t>((right - left) * (bottom - top));
    s.codeCount = static_cast<std::uint16_t>(codes);
    // Steps of 5 modulo 8 visit each 3-bit code once in eight: 1, 6, 3, 0, 5, 2, 7, 4. A code that
    // is shifted or lost is therefore noticed.
    for (unsigned i = 0; i < codes; ++i)
        s.SetCode(i, static_cast<std::uint8_t>((i * 5 + 1) % 8));
    return s;
}

// Compares only what the chain form carries, not offsets or vertices. The count is an ASSERT
// because the loop below indexes both shapes by it.
void ExpectSameShape(const C_ZLMShape& a, const C_ZLMShape& b)
{
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.top, b.top);
    EXPECT_EQ(a.right, b.right);
    EXPECT_EQ(a.bottom, b.bottom);
    EXPECT_EQ(a.centerX, b.centerX);
    EXPECT_EQ(a.centerY, b.centerY);
    EXPECT_EQ(a.startX, b.startX);
    EXPECT_EQ(a.startY, b.startY);
    EXPECT_EQ(a.area, b.area);
    ASSERT_EQ(a.codeCount, b.codeCount);
    for (unsigned i = 0; i < a.codeCount; ++i)
        ASSERT_EQ(a.Code(i), b.Code(i)) << i;
}
} // namespace

TEST(ZlmObject, ObjectsWithEveryWrittenPropertyRoundTrip)
{
    // Flag 0x20 decides whether the object value is stored. Payloads of 63 and 64 bytes sit on
    // either side of the fragment limit, 200 bytes need four fragments, and 2047 is the largest
    // code count the writer takes.
    struct {
        std::uint32_t id;
        std::uint8_t flags;
        C_ZLMShape shape;
        std::uint32_t payloadBytes; // of an opaque property
    } const cases[] = {
        {1, 0x00, Box(0, 0, 1, 1), 0},
        {2, 0x20, Box(10, 20, 30, 60, 12), 63},
        {0xFFFFFFFF, 0x21, Box(300, 200, 4000, 2100, 500), 64},
        // 300 codes in a 10 x 10 box: the count needs more than the extents' 8 bits
        {7, 0x01, Box(5, 5, 15, 15, 300), 200},
        {8, 0x00, Box(65535, 0, 65535, 65535, 2047), 0},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> buf(4000);
        C_ZLMObjectEncoder e(C_ZLMBitStream(buf.data(), 4000));
        // The id and flags lead the object, so this comes before any property. The value 20000 is
        // passed each time but can be read back only when flag 0x20 is set; otherwise the decoder
        // reports 0.
        ASSERT_TRUE(e.BeginObject(c.id, c.flags, 20000));
        ASSERT_TRUE(e.WriteProperty0(100, 200));
        ASSERT_TRUE(e.WriteProperty1(3, 4));
        ASSERT_TRUE(e.WriteProperty2(0xDEADBEEF));
        ASSERT_TRUE(e.WriteProperty3(17));
        ASSERT_TRUE(e.WriteShape(c.shape)) << c.id;
        ASSERT_TRUE(e.WriteShapeWithValue(c.shape, 99));
        std::vector<std::uint8_t> opaque(c.payloadBytes);
        for (std::size_t i = 0; i < opaque.size(); ++i)
            opaque[i] = static_cast<std::uint8_t>(i);
        // Zero bytes are accepted here, but no property results: the decoder then finds the end
        // directly after the second shape.
        ASSERT_TRUE(e.WriteProperty(3, opaque.data(), c.payloadBytes));

        C_ZLMObjectDecoder d;
        // A successful read already stands on the first property, so NextProperty must not be
        // called before the first getter.
        ASSERT_TRUE(d.ReadObjectData(buf.data(), e.GetOutput().UsedBytes()));
        EXPECT_EQ(d.GetObjectId(), c.id);
        EXPECT_EQ(d.GetObjectFlags(), c.flags);
        EXPECT_EQ(d.GetObjectValue(), c.flags & 0x20 ? 20000u : 0u);
        std::uint16_t a = 0, b = 0;
        std::uint32_t v = 0;
        ASSERT_TRUE(d.GetProperty0(&a, &b));
        EXPECT_EQ(b, 200);
        // Reads the same property a second time, since getters do not advance. Its extra value is
        // 0 because WriteProperty0 stored none.
        ASSERT_TRUE(d.GetProperty0Ex(&a, &b, &v));
        EXPECT_EQ(v, 0u);
        // The current property is still of type 0, so a getter for another type fails and leaves
        // the position alone; property 1 is read normally after the next step.
        EXPECT_FALSE(d.GetProperty1(&a, &b));
        ASSERT_TRUE(d.NextProperty());
        ASSERT_TRUE(d.GetProperty1(&a, &b));
        EXPECT_EQ(a, 3);
        ASSERT_TRUE(d.NextProperty());
        ASSERT_TRUE(d.GetProperty2(&v));
        EXPECT_EQ(v, 0xDEADBEEFu);
        ASSERT_TRUE(d.NextProperty());
        EXPECT_EQ(d.GetPropertyType(), 3);
        ASSERT_TRUE(d.NextProperty());
        static C_ZLMShape back;
        back = C_ZLMShape{};
        ASSERT_TRUE(d.GetShape(&back));
        ExpectSameShape(back, c.shape);
        ASSERT_TRUE(d.NextProperty());
        back = C_ZLMShape{};
        ASSERT_TRUE(d.GetShapeWithValue(&back, &v));
        EXPECT_EQ(v, 99u);
        ExpectSameShape(back, c.shape);
        if (c.payloadBytes) {
            ASSERT_TRUE(d.NextProperty());
            const C_ZLMBitStream p = d.GetPropertyPayload();
            // The payload appears as one continuous block, even where it was stored in several
            // fragments.
            EXPECT_EQ(std::vector<std::uint8_t>(p.Base(), p.Base() + p.Size()), opaque);
        }
        EXPECT_FALSE(d.NextProperty());
        // Running off the end sets kErrorEnd even after a complete read, so this flag alone does
        // not mean that the data was damaged.
        EXPECT_EQ(d.GetErrorFlags(), C_ZLMObjectDecoder::kErrorEnd);
    }
}

TEST(ZlmObject, PropertiesFragmentAt63Bytes)
{
    struct {
        std::uint32_t n, bytes;
    } const cases[] = {{63, 65}, {64, 68}, {126, 130}, {127, 133}};
    for (const auto& c : cases) {
        std::vector<std::uint8_t> buf(400), data(c.n, 0x11);
        C_ZLMObjectEncoder e(C_ZLMBitStream(buf.data(), 400));
        e.BeginObject(1, 0, 0);
        ASSERT_TRUE(e.WriteProperty(6, data.data(), c.n));
        // The 5 bytes taken off are the 4-byte id and the flags. Each fragment adds 2 bytes to at
        // most 63 of data: 64 bytes become 65 + 3 = 68, and 126 become 2 * 65 = 130, with no empty
        // fragment after a full one.
        EXPECT_EQ(e.GetOutput().UsedBytes() - 5, c.bytes) << c.n;
    }
}

TEST(ZlmObject, ChainCodeWriterRefusesWhatItsFieldsCannotHold)
{
    struct {
        C_ZLMShape shape;
    } const refused[] = {
        {Box(0, 0, 65536, 10)}, // extent of 16 bits and more
        {Box(65536, 0, 65540, 10)}, // origin beyond 16 bits
        {Box(-1, 0, 10, 10)},
        {Box(0, 0, 10, 10, 2048)},
    };
    for (const auto& c : refused) {
        // Even 2048 codes of 3 bits take only 768 bytes, so lack of room cannot be the reason for
        // a refusal.
        std::uint8_t buf[2000];
        C_ZLMBitStream s(buf, sizeof buf);
        EXPECT_FALSE(WriteChainShape(s, c.shape));
        // The checks come before the first bit is written, so a refused shape leaves the stream as
        // it was.
        EXPECT_EQ(s.BitOffset(), 0u);
    }
    C_ZLMShape inconsistent = Box(10, 10, 20, 20);
    // The edges all fit, but the centre now lies to the right of the box, which ends at 20.
    inconsistent.centerX = 21;
    std::uint8_t buf[100];
    C_ZLMBitStream s(buf, sizeof buf);
    EXPECT_FALSE(WriteChainShape(s, inconsistent));
}

TEST(ZlmObject, DecoderEdges)
{
    {
        // An id of 1 and flags of 0 with nothing after them: an object without a property is
        // refused, and the flag is the same as at a normal end.
        std::uint8_t five[5] = {0, 0, 0, 1, 0};
        C_ZLMObjectDecoder d;
        EXPECT_FALSE(d.ReadObjectData(five, 5));
        EXPECT_EQ(d.GetErrorFlags(), C_ZLMObjectDecoder::kErrorEnd);
    }
    {
        // Flag 0x20 announces a value, and the two bytes after it are not enough for a readable
        // object.
        std::uint8_t noValue[7] = {0, 0, 0, 1, 0x20, 0, 0};
        C_ZLMObjectDecoder d;
        EXPECT_FALSE(d.ReadObjectData(noValue, 7));
    }
    {
        // a continuation before any first fragment
        std::uint8_t orphan[9] = {0, 0, 0, 1, 0, 2, 0x82, 1, 2};
        // The separate kErrorFragment lets a caller tell a broken chain of fragments from data
        // that has simply ended.
        C_ZLMObjectDecoder d;
        EXPECT_FALSE(d.ReadObjectData(orphan, 9));
        EXPECT_EQ(d.GetErrorFlags(), C_ZLMObjectDecoder::kErrorFragment);
    }
}

TEST(ZlmObject, ChainCountOf2048IsRefused)
{
    // m 0, r 2 (12-bit extents, 24-bit area and count), all values 0, count 2048
    std::string bits = "00"
                       "10"
                       "0000"
                       "0000";
    // Six 12-bit fields and a 24-bit area come before the count, whose single set bit is 2^11 =
    // 2048. All the codes are supplied as well, so the count itself is what gets refused.
    bits += std::string(6 * 12, '0');
    bits += std::string(24, '0');
    bits += "000000000000100000000000";
    auto bytes = FromBits(bits + std::string(2048 * 3, '0'));
    C_ZLMBitStream s(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    C_ZLMShape shape;
    EXPECT_FALSE(ReadChainShape(s, &shape, true));
    // The count must not be stored before it is checked, or a caller looping over it would use
    // codes that were never read.
    EXPECT_EQ(shape.codeCount, 0);
}

TEST(ZlmObject, PolygonOutlines)
{
    // m 0, r 0; left -2, top 3; right-left-1 4, bottom-top-1 5; centre 1,1; offsets -1, 7;
    // start 0,0; area 0x12; then n and w 1 (2-bit deltas)
    const std::string header = "00"
                               "00"
                               "1110"
                               "0011"
                               "0100"
                               "0101"
                               "0001"
                               "0001"
                               "1111"
                               "0111"
                               "0000"
                               "0000"
                               "00010010";
    {
        auto bytes = FromBits(header + "0000000000000010"
                                       "0001"
                                       "01"
                                       "11"
                                       "10"
                                       "01");
        // The header takes 52 bits: two 2-bit sizes, ten 4-bit fields and an 8-bit area. The count
        // n has 16 bits, w has 4 and the four deltas have 8, which makes exactly 80 bits and
        // explains the bit position of 0 at the end.
        C_ZLMBitStream s(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        C_ZLMShape shape;
        ASSERT_TRUE(ReadPolygonShape(s, &shape, true));
        EXPECT_EQ(shape.left, -2);
        // The stored extents are one less than the real ones: -2 + 4 + 1 = 3 here and 3 + 5 + 1 =
        // 9 for the bottom.
        EXPECT_EQ(shape.right, 3);
        EXPECT_EQ(shape.bottom, 9);
        EXPECT_EQ(shape.offsetX, -1);
        EXPECT_EQ(shape.offsetY, 7);
        // Two deltas give three entries. Each delta is added to the point before it, and the
        // closing entry has the x of the start point, -2, not the -1 of vertexX[0]. Vertices are
        // not clipped to the box, as the -3 lies left of its edge.
        ASSERT_EQ(shape.vertexCount, 3);
        EXPECT_EQ(shape.vertexX[0], -1); // start (-2, 3) + (1, -1)
        EXPECT_EQ(shape.vertexY[0], 2);
        EXPECT_EQ(shape.vertexX[1], -3); // + (-2, 1)
        EXPECT_EQ(shape.vertexY[1], 3);
        EXPECT_EQ(shape.vertexX[2], -2); // the first vertex again
        EXPECT_EQ(s.BitPosition(), 0u);
    }
    {
        auto bytes = FromBits(header + "0000000001100100"
                                       "0001");
        C_ZLMBitStream s(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        C_ZLMShape shape;
        // No deltas follow the count, so the reader cannot have tried to load them. Callers must
        // expect success with an empty outline.
        ASSERT_TRUE(ReadPolygonShape(s, &shape, true)); // n = 100: accepted without vertices
        EXPECT_EQ(shape.vertexCount, 0);
    }
}

TEST(ZlmObject, CalibratedPositions)
{
    struct {
        std::string bits;
        std::uint8_t flags;
        double x, y, z;
        std::uint32_t alignedAt;
    } const cases[] = {
        // S 0, X 64 (1.0), Y -128 (-2.0), E 0; then 3 bytes: A B C read
        {"0" + std::string(24, '0') + "1000000" + std::string(24, '1') + "10000000" + "0" + "0000000" +
             "00110010"
             "01100100"
             "10000000",
         8, 1.0, -2.0, 0, 12},
        // S 1, X 2^23 (1.0), Y 0, E 1, F 0, Z -64 (-1.0); then 2 bytes: not read
        {"1" + std::string(7, '0') + "1" + std::string(23, '0') + std::string(32, '0') +
             "1"
             "0" +
             std::string(16, '1') + "000000" +
             "00000000"
             "00000000",
         3, 1.0, 0, -1.0, 11},
    };
    // S selects the scale of X and Y: 64 is 1.0 when it is 0, and 2^23 is 1.0 when it is 1. Z in
    // the second case still counts in 64ths, so -64 gives -1.0. The fixed part is 72 bits in the
    // first case and 88 in the second, padding included, so the stream ends up at 9 + 3 = 12 and
    // at 11.
    for (const auto& c : cases) {
        auto bytes = FromBits(c.bits);
        C_ZLMBitStream s(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        C_ZLMCalibratedPosition p;
        ASSERT_TRUE(ReadCalibratedPosition(s, &p));
        EXPECT_EQ(p.flags, c.flags);
        EXPECT_DOUBLE_EQ(p.x, c.x);
        EXPECT_DOUBLE_EQ(p.y, c.y);
        EXPECT_DOUBLE_EQ(p.z, c.z);
        EXPECT_EQ(s.BytePosition(), c.alignedAt);
        // The trailing bytes are optional: three are read and set flag 8, while two are left in
        // the stream and the call still succeeds. Here 50 becomes 1.0 and 100 becomes 2.0.
        if (c.flags & 8) {
            EXPECT_DOUBLE_EQ(p.a, 1.0);
            EXPECT_DOUBLE_EQ(p.b, 2.0);
        }
    }
}

TEST(ZlmObject, CodedArraysOfPropertySevenAndEight)
{
    std::uint8_t payload[600] = {};
    std::uint8_t a128[128], a16[16];
    // The product wraps at 256, so 86 gives 2, but all 128 values stay different and a swapped
    // pair would be found.
    for (int i = 0; i < 128; ++i)
        a128[i] = static_cast<std::uint8_t>(i * 3);
    for (int i = 0; i < 16; ++i)
        a16[i] = static_cast<std::uint8_t>(200 + i);
    // version, code 2, the codes, code 1, the codes
    std::uint32_t at = 0;
    payload[at++] = 0;
    payload[at++] = 2;
    // The encoder's result is a number of bits. It is rounded up to whole bytes because the next
    // code number starts on a byte of its own.
    at += (HuffmanEncode(2, payload + at, 300, a128, 128, 0) + 7) / 8;
    payload[at++] = 1;
    at += (HuffmanEncode(1, payload + at, 300, a16, 16, 0) + 7) / 8;
    std::vector<std::uint8_t> object(600);
    C_ZLMObjectEncoder e(C_ZLMBitStream(object.data(), 600));
    e.BeginObject(3, 0, 0);
    ASSERT_TRUE(e.WriteProperty(7, payload, at));
    C_ZLMObjectDecoder d;
    ASSERT_TRUE(d.ReadObjectData(object.data(), e.GetOutput().UsedBytes()));
    std::uint8_t b128[128], b16[16];
    // The getter takes no sizes, so the buffers must hold 128 and 16 bytes, in the order in which
    // the arrays were stored.
    ASSERT_TRUE(d.GetProperty7(b128, b16));
    EXPECT_EQ(std::memcmp(a128, b128, 128), 0);
    EXPECT_EQ(std::memcmp(a16, b16, 16), 0);
}
