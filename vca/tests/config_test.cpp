/*
 * Tests the configuration blob: a format id followed by records, each with a kind, a length and a
 * payload. One test writes a record of many kinds through the encoder and walks them back with the
 * decoder. The others feed hand-made bytes to the decoder or give the encoder values it must
 * refuse. BeginRead() finds the records, and the typed getters then check a payload, so a bad
 * payload shows up only at the getter. The last test covers the fixed-point scale and ratio
 * conversions on their own and inside a record.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "vca/config.h"
#include "vca/zlm.h"

using namespace vca;

namespace {
// The member order matters: e is built from bytes.data(), so bytes must come first. Do not copy a
// Blob, as the copied encoder would still point into the first one's buffer.
struct Blob {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(8000);
    C_VCAConfigEncoder e{C_ZLMBitStream(bytes.data(), 8000)};
    C_VCAConfigDecoder d;
    // Hands over only the written part, so the decoder never sees the unused rest of the 8000
    // bytes.
    bool Read() { return d.BeginRead(C_ZLMBitStream(bytes.data(), e.GetOutput().UsedBytes())); }
};

// A blob of the format id 1 and one record as given.
std::vector<std::uint8_t> OneRecord(std::uint16_t kind, const std::vector<std::uint8_t>& payload)
{
    // Big-endian: four bytes of format id, two of kind, two of payload length. Kind 10 with six
    // payload bytes starts 0 0 0 1 0 10 0 6.
    std::vector<std::uint8_t> b = {0,
                                   0,
                                   0,
                                   1,
                                   static_cast<std::uint8_t>(kind >> 8),
                                   static_cast<std::uint8_t>(kind),
                                   static_cast<std::uint8_t>(payload.size() >> 8),
                                   static_cast<std::uint8_t>(payload.size())};
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}
} // namespace

TEST(VcaConfig, EveryWrittenKindRoundTrips)
{
    Blob b;
    ASSERT_TRUE(b.e.BeginWrite(0x04000001));
    static VcaRecord0 r0;
    r0.second[0] = 640;
    r0.second[1] = 480;
    r0.first[0] = 3;
    r0.first[1] = 4;
    r0.values[2] = 9;
    // The scales are fixed point with 24 fraction bits, so 3 << 23 is 25165824 / 16777216 = 1.5.
    r0.scale1 = 1 << 24; // 1.0
    r0.scale2 = 3 << 23; // 1.5
    r0.flags = VcaRecord0::kHasMask;
    r0.mask.columns = 40;
    r0.mask.rows = 30;
    r0.mask.values[3] = 8;
    // 40 x 30 = 1200 cells. The step of 7 shares no factor with 8 or 40, so the set cells fall on
    // changing bit positions and columns, and a shifted mask would not compare equal.
    for (unsigned i = 0; i < 1200; i += 7)
        r0.mask.SetCell(i, true);
    ASSERT_TRUE(b.e.WriteRecord0(r0));
    VcaPolygon poly;
    poly.id = 5;
    poly.duration = 90000;
    // The most points a kind-2 record takes; 17 is refused further down.
    poly.count = 16;
    for (int i = 0; i < 16; ++i) {
        poly.x[i] = static_cast<std::uint16_t>(i * 10);
        poly.y[i] = static_cast<std::uint16_t>(i * 20);
    }
    ASSERT_TRUE(b.e.WriteRecord2(poly));
    VcaRecord10 r10{1, 123456, 2};
    ASSERT_TRUE(b.e.WriteRecord10(r10));
    ASSERT_TRUE(b.e.WriteRecord13({7, 8}));
    static VcaRecord17 r17;
    r17.a = 1;
    r17.b = 2;
    r17.c = 3;
    r17.length = 2000;
    std::memset(r17.data, 0x77, 2000);
    ASSERT_TRUE(b.e.WriteRecord17(r17));
    static VcaRecord19 r19;
    // Each element holds its own index, so a moved or swapped byte shows in the comparison.
    for (int i = 0; i < 128; ++i)
        r19.array128[i] = static_cast<std::uint8_t>(i);
    r19.array16[15] = 255;
    r19.v[1] = 9;
    ASSERT_TRUE(b.e.WriteRecord19(r19));
    VcaLine line;
    line.duration = 45000;
    line.x[1] = 99;
    line.y[1] = 98;
    ASSERT_TRUE(b.e.WriteRecord20(line));
    VcaRoute route;
    // The largest count for a route, with the last element set below to prove that it is carried
    // too.
    route.count = 8;
    route.e1 = 1;
    route.e2 = 2;
    route.e3 = 3;
    route.p2[7] = 77;
    ASSERT_TRUE(b.e.WriteRecord21(route));
    // Eleven different values, so two swapped fields cannot cancel out.
    VcaRecord29 r29{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    ASSERT_TRUE(b.e.WriteRecord29(r29));
    VcaPolygonSet set;
    set.count = 2;
    set.flag[0] = true;
    set.points[0] = 3;
    // The smallest and the largest polygon side by side: the second is found only if the first
    // one's length is worked out from its own count.
    set.points[1] = 16;
    set.x[1][15] = 1234;
    ASSERT_TRUE(b.e.WriteRecord34(set));
    // A format id with no records behind it, read back from inside the kind-16 record.
    const std::uint8_t inner[4] = {4, 0, 0, 0};
    ASSERT_TRUE(b.e.WriteRecord16(inner, 4, 9));
    ASSERT_TRUE(b.e.EndWrite());
    const std::uint8_t trailing[2] = {0xEE, 0xEE};
    // The copy goes round the encoder, so UsedBytes() stays as it was and these two bytes lie just
    // past the range that Read() passes on.
    std::memcpy(b.bytes.data() + b.e.GetOutput().UsedBytes(), trailing, 2);

    ASSERT_TRUE(b.Read());
    EXPECT_EQ(b.d.GetFormatId(), 0x04000001u);
    std::vector<std::uint16_t> kinds;
    // BeginRead() already stands on the first record, so the body runs before NextRecord() is
    // first called.
    for (bool more = true; more; more = b.d.NextRecord()) {
        kinds.push_back(b.d.GetRecordKind());
        switch (b.d.GetRecordKind()) {
        case 0: {
            static VcaRecord0 back;
            back = VcaRecord0{};
            ASSERT_TRUE(b.d.GetRecord0(&back));
            EXPECT_EQ(back.second[1], 480);
            EXPECT_EQ(back.first[0], 3);
            EXPECT_EQ(back.values[2], 9u);
            EXPECT_EQ(back.scale1, r0.scale1);
            EXPECT_EQ(back.scale2, r0.scale2);
            // Only the mask bit is compared, so this says nothing about the other flags.
            EXPECT_EQ(back.flags & VcaRecord0::kHasMask, VcaRecord0::kHasMask);
            EXPECT_EQ(std::memcmp(&back.mask, &r0.mask, sizeof back.mask), 0);
            break;
        }
        case 2: {
            VcaPolygon back;
            ASSERT_TRUE(b.d.GetRecord2(&back));
            EXPECT_EQ(back.count, 16);
            EXPECT_EQ(back.duration, 90000u);
            EXPECT_EQ(back.y[15], 300);
            break;
        }
        case 10: {
            VcaRecord10 back;
            ASSERT_TRUE(b.d.GetRecord10(&back));
            EXPECT_EQ(back.value, 123456u);
            break;
        }
        case 13: {
            VcaRecord13 back;
            ASSERT_TRUE(b.d.GetRecord13(&back));
            EXPECT_EQ(back.b, 8);
            break;
        }
        case 17: {
            static VcaRecord17 back;
            ASSERT_TRUE(b.d.GetRecord17Data(&back));
            EXPECT_EQ(back.length, 2000);
            EXPECT_EQ(back.data[1999], 0x77);
            break;
        }
        case 19: {
            static VcaRecord19 back;
            ASSERT_TRUE(b.d.GetRecord19(&back));
            EXPECT_EQ(std::memcmp(&back, &r19, sizeof back), 0);
            break;
        }
        case 20: {
            VcaLine back;
            ASSERT_TRUE(b.d.GetRecord20(&back));
            EXPECT_EQ(back.duration, 45000u);
            EXPECT_EQ(back.y[1], 98);
            break;
        }
        case 21: {
            VcaRoute back;
            ASSERT_TRUE(b.d.GetRecord21(&back));
            EXPECT_EQ(back.count, 8);
            EXPECT_EQ(back.e2, 2);
            EXPECT_EQ(back.e3, 3);
            EXPECT_EQ(back.p2[7], 77);
            break;
        }
        case 29: {
            VcaRecord29 back;
            ASSERT_TRUE(b.d.GetRecord29(&back));
            EXPECT_EQ(std::memcmp(&back, &r29, sizeof back), 0);
            break;
        }
        case 34: {
            VcaPolygonSet back;
            ASSERT_TRUE(b.d.GetRecord34(&back));
            EXPECT_EQ(back.count, 2);
            EXPECT_TRUE(back.flag[0]);
            EXPECT_FALSE(back.flag[1]);
            EXPECT_EQ(back.x[1][15], 1234);
            break;
        }
        case 16: {
            std::uint8_t prefix = 0;
            C_ZLMBitStream embedded;
            ASSERT_TRUE(b.d.GetRecord16(&prefix, &embedded));
            EXPECT_EQ(prefix, 9);
            // The prefix byte is not part of the embedded blob.
            EXPECT_EQ(embedded.Size(), 4u);
            C_VCAConfigDecoder inside;
            EXPECT_FALSE(inside.BeginRead(embedded)); // a format id alone has no records
            // The id can be read although BeginRead() returned false.
            EXPECT_EQ(inside.GetFormatId(), 0x04000000u);
            break;
        }
        default:
            ADD_FAILURE() << b.d.GetRecordKind();
        }
    }
    // Checks the order and that no record was skipped: the getters above would not notice a
    // missing kind.
    EXPECT_EQ(kinds, (std::vector<std::uint16_t>{0, 2, 10, 13, 17, 19, 20, 21, 29, 34, 16}));
}

TEST(VcaConfig, WireExamples)
{
    // One decoder serves all the blocks, so each BeginRead() must replace what the former blob
    // left.
    C_VCAConfigDecoder d;
    {
        auto blob = OneRecord(10, {0, 1, 0, 2, 0, 3});
        ASSERT_TRUE(d.BeginRead(C_ZLMBitStream(blob.data(), static_cast<std::uint32_t>(blob.size()))));
        VcaRecord10 r;
        ASSERT_TRUE(d.GetRecord10(&r));
        EXPECT_EQ(r.value, 180000u);
    }
    {
        auto blob = OneRecord(20, {0, 1, 1, 0, 5, 1, 0, 1, 0, 2, 0, 3, 0, 4});
        ASSERT_TRUE(d.BeginRead(C_ZLMBitStream(blob.data(), static_cast<std::uint32_t>(blob.size()))));
        VcaLine r;
        EXPECT_FALSE(d.GetRecord20(&r));
    }
    {
        // 0x2D is 0010 1101. Its low bits 1101 are 13, and 13 + 3 = 16 points, so the set bit
        // above them is not part of the count.
        std::vector<std::uint8_t> payload = {0, 1, 1, 0, 5, 6, 0x2D};
        // 16 points of two 16-bit coordinates take 64 bytes.
        payload.resize(payload.size() + 64, 1);
        auto blob = OneRecord(2, payload);
        ASSERT_TRUE(d.BeginRead(C_ZLMBitStream(blob.data(), static_cast<std::uint32_t>(blob.size()))));
        VcaPolygon r;
        ASSERT_TRUE(d.GetRecord2(&r));
        EXPECT_EQ(r.count, 16);
    }
    {
        // kind 0 of length 0 ends the list although bytes follow
        auto blob = OneRecord(0, {});
        // A well-formed kind-11 record of two bytes; it must stay unread.
        blob.insert(blob.end(), {0, 11, 0, 2, 0, 5});
        EXPECT_FALSE(d.BeginRead(C_ZLMBitStream(blob.data(), static_cast<std::uint32_t>(blob.size()))));
    }
    {
        // 40 x 36 = 1440 cells is one too many
        std::vector<std::uint8_t> payload = {0, 1, 0, 2, 0, 0, 0, 0, 40, 36, 0, 0, 0, 0};
        // 1440 cells of one bit fill 180 bytes, so the refusal comes from the number of cells and
        // not from missing data.
        payload.resize(payload.size() + 180, 0);
        auto blob = OneRecord(26, payload);
        ASSERT_TRUE(d.BeginRead(C_ZLMBitStream(blob.data(), static_cast<std::uint32_t>(blob.size()))));
        static VcaRecord26 r;
        EXPECT_FALSE(d.GetRecord26(&r));
    }
}

TEST(VcaConfig, PointCountsBeyondTheRecordAreRefused)
{
    // Each count field could name more points than the record holds.
    struct {
        // Each kind is tried at its last valid count byte and just above it. For kind 2 the byte
        // is the count less 3, so 13 means 16 points and 14 means 17. Kind 34 stores its count as
        // it is, with 3 the most.
        std::uint16_t kind;
        std::uint8_t countByte;
        bool ok;
    } const cases[] = {{2, 13, true},  {2, 14, false},  {2, 31, false}, {21, 6, true},
                       {21, 7, false}, {21, 31, false}, {34, 3, true},  {34, 4, false}};
    for (const auto& c : cases) {
        std::vector<std::uint8_t> payload;
        if (c.kind == 2)
            payload = {0, 1, 0, 0, 0, 0, c.countByte};
        else if (c.kind == 21)
            payload = {0, 1, 0, 0, 0, 0, 0, c.countByte};
        else
            payload = {c.countByte};
        // Padded well past what the counts ask for: 31 + 3 = 34 points take 136 bytes. A refusal
        // is then due to the count and not to a short payload.
        payload.resize(payload.size() + 300, 0);
        if (c.kind == 34)
            for (unsigned p = 0; p < 4; ++p)
                payload[1 + p * 13] = 0; // 3 points each
        auto blob = OneRecord(c.kind, payload);
        C_VCAConfigDecoder d;
        ASSERT_TRUE(d.BeginRead(C_ZLMBitStream(blob.data(), static_cast<std::uint32_t>(blob.size()))));
        VcaPolygon poly;
        VcaRoute route;
        VcaPolygonSet set;
        const bool got = c.kind == 2 ? d.GetRecord2(&poly) : c.kind == 21 ? d.GetRecord21(&route) : d.GetRecord34(&set);
        EXPECT_EQ(got, c.ok) << c.kind << "/" << int(c.countByte);
    }
}

TEST(VcaConfig, WritersRefuseCountsOutsideTheirRange)
{
    Blob b;
    b.e.BeginWrite(1);
    // The end of the format id; the byte positions below are counted from here.
    const std::uint32_t start = b.e.GetOutput().UsedBytes();
    VcaPolygon poly;
    poly.count = 17;
    EXPECT_FALSE(b.e.WriteRecord2(poly));
    // Below the minimum of three points, as 17 is above the maximum.
    poly.count = 2;
    EXPECT_FALSE(b.e.WriteRecord2(poly));
    VcaRoute route;
    route.count = 9;
    EXPECT_FALSE(b.e.WriteRecord21(route));
    VcaPolygonSet set;
    set.count = 4;
    EXPECT_FALSE(b.e.WriteRecord34(set));
    // None of the refused writes may leave part of a record behind.
    EXPECT_EQ(b.e.GetOutput().UsedBytes(), start);
    poly.count = 3;
    ASSERT_TRUE(b.e.WriteRecord2(poly));
    // Four bytes of record header, then offset 6 in the payload.
    EXPECT_EQ(b.bytes[start + 4 + 6], 0); // count byte: 3 points - 3
    set.count = 1;
    set.flag[0] = true;
    set.points[0] = 3;
    ASSERT_TRUE(b.e.WriteRecord34(set));
    // The polygon before it took 4 + 7 + 12 = 23 bytes. After the next record's header and its
    // count byte comes the first polygon's byte.
    EXPECT_EQ(b.bytes[start + 23 + 4 + 1] & 0x80, 0); // flag set: bit 7 clear
    // No room: nothing the caller can see.
    std::uint8_t small[10];
    C_VCAConfigEncoder tiny(C_ZLMBitStream(small, 10));
    tiny.BeginWrite(1);
    // The id and a record header use 8 of the 10 bytes, and the six payload bytes do not fit. The
    // output must fall back to the 4 bytes of the id.
    EXPECT_FALSE(tiny.WriteRecord10({1, 2, 3}));
    EXPECT_EQ(tiny.GetOutput().UsedBytes(), 4u);
}

TEST(VcaConfig, RatioConversionsAreRangeChecked)
{
    // The ratio is value / scale with 16 fraction bits: 1 / 0.5 gives 2 << 16. A scale of 0 is
    // refused, while a value of 0 gives a plain 0.
    struct {
        std::uint16_t value;
        std::uint32_t scale;
        bool ok;
        std::uint32_t ratio;
    } const writes[] = {
        {640, 1u << 24, true, 640u << 16},
        {1, 1u << 23, true, 2u << 16},
        {640, 0, false, 0},
        {640, 1, false, 0}, // 640 / 2^-24 * 2^16 is far beyond 32 bits
        {0, 5, true, 0},
    };
    for (const auto& c : writes) {
        std::uint32_t ratio = 7;
        EXPECT_EQ(RatioFromScale(c.value, c.scale, &ratio), c.ok) << c.value << "/" << c.scale;
        if (c.ok) {
            EXPECT_EQ(ratio, c.ratio);
        }
    }
    std::uint32_t scale = 0;
    // The inverse: 640 / 640.0 = 1.0, which is 1 << 24 as a scale.
    EXPECT_TRUE(ScaleFromRatio(640, 640u << 16, &scale));
    EXPECT_EQ(scale, 1u << 24);
    EXPECT_FALSE(ScaleFromRatio(640, 0, &scale));
    EXPECT_FALSE(ScaleFromRatio(65535, 1, &scale)); // beyond 32 bits

    Blob b;
    b.e.BeginWrite(1);
    static VcaRecord0 r;
    r.second[0] = 640;
    r.second[1] = 480;
    // The smallest scale above zero overflows the ratio, and the whole record is refused although
    // the other scale is a valid 1.0.
    r.scale1 = 1;
    r.scale2 = 1u << 24;
    EXPECT_FALSE(b.e.WriteRecord0(r));
    // A kind-0 record from the wire whose ratio gives no 32-bit scale: the accessor fails and
    // leaves the record's scales as they were.
    std::vector<std::uint8_t> payload = {0xFF, 0xFF, 0, 1, 0, 0, 0, 0}; // a, b, c, d
    payload.resize(payload.size() + 12, 0); // three values
    payload.insert(payload.end(), {0, 0, 0, 1, 0, 1, 0, 0}); // ratios 2^-16 and 1.0
    auto blob = OneRecord(0, payload);
    C_VCAConfigDecoder d;
    ASSERT_TRUE(d.BeginRead(C_ZLMBitStream(blob.data(), static_cast<std::uint32_t>(blob.size()))));
    // Marker values that no conversion here yields, so any store into the scales is seen.
    r.scale1 = 11;
    r.scale2 = 12;
    EXPECT_FALSE(d.GetRecord0(&r));
    EXPECT_EQ(r.scale1, 11u);
    // The ratio 1.0 converts without trouble, yet its scale is not stored either: both conversions
    // must succeed before one is written.
    EXPECT_EQ(r.scale2, 12u);
}
