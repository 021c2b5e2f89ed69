/*
 * Tests the bit cursor, the duration conversion, the RTP header parser and the four Huffman codes.
 * Most tests pair a writer with its reader over one buffer, while tables of fixed bits and values
 * pin the wire format, which a round trip alone could not do. The refusal cases also look at what
 * a failed call leaves behind. The random data comes from fixed seeds, so a failure repeats from
 * run to run.
 */
#include <gtest/gtest.h>

#include <random>

#include "bits.h"
#include "vca/bitstream.h"
#include "vca/huffman.h"
#include "vca/zlm.h"

using namespace vca;
using vcatest::FromBits;
using vcatest::ToBits;

TEST(ZlmBitStream, ThirtyTwoBitsAtBitFiveNeedFiveBytes)
{
    // 5 + 32 = 37 bits need five bytes, and four hold only 32.
    std::uint8_t four[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    C_ZLMBitStream s(four, 4);
    ASSERT_TRUE(s.SkipBits(5));
    std::uint32_t v = 0;
    EXPECT_FALSE(s.ReadBits(32, &v));
    // A failed read must not move the cursor, so the caller can still try a shorter field.
    EXPECT_EQ(s.BitOffset(), 5u);
    // Five zeros, then 32 ones, then three zeros. A read that starts or ends one bit off picks up
    // a zero and no longer gives 0xFFFFFFFF.
    std::uint8_t five[5] = {0x07, 0xFF, 0xFF, 0xFF, 0xF8};
    C_ZLMBitStream t(five, 5);
    t.SkipBits(5);
    ASSERT_TRUE(t.ReadBits(32, &v));
    EXPECT_EQ(v, 0xFFFFFFFFu);
    EXPECT_EQ(t.BitOffset(), 37u);
}

TEST(ZlmBitStream, SignedBitsExtendTheSign)
{
    // Two's complement at the width of the field: nine bits run from -256 to 255, and a single set
    // bit is -1.
    struct {
        const char* bits;
        std::int32_t value;
    } const cases[] = {{"111111111", -1}, {"011111111", 255}, {"100000000", -256}, {"1", -1}};
    for (const auto& c : cases) {
        const auto bytes = FromBits(c.bits);
        C_ZLMBitStream s(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        std::int32_t v = 0;
        ASSERT_TRUE(s.ReadSignedBits(static_cast<unsigned>(std::string(c.bits).size()), &v)) << c.bits;
        EXPECT_EQ(v, c.value) << c.bits;
    }
}

TEST(ZlmBitStream, FieldsOfMixedWidthsRoundTrip)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 50; ++round) {
        std::vector<std::pair<std::uint32_t, unsigned>> fields;
        for (int i = 0; i < 40; ++i) {
            const unsigned n = 1 + rng() % 32;
            // Width 32 is handled apart, because shifting a 32-bit value by 32 is undefined in
            // C++.
            fields.push_back({static_cast<std::uint32_t>(rng()) & (n == 32 ? ~0u : (1u << n) - 1), n});
        }
        // Large enough for the worst case: 40 fields of 32 bits take 160 bytes.
        std::uint8_t buf[200];
        // A mixed pattern instead of zeros, so a writer that sets bits but forgets to clear them
        // fails.
        std::fill(std::begin(buf), std::end(buf), 0xA5);
        C_ZLMBitStream w(buf, sizeof buf);
        for (auto [v, n] : fields)
            ASSERT_TRUE(w.WriteBits(v, n));
        C_ZLMBitStream r(buf, sizeof buf);
        for (auto [v, n] : fields) {
            std::uint32_t got = 0;
            ASSERT_TRUE(r.ReadBits(n, &got));
            EXPECT_EQ(got, v);
        }
    }
}

TEST(ZlmBitStream, WritingTouchesOnlyItsBitsAndFailsWithoutRoom)
{
    std::uint8_t buf[2] = {0xFF, 0xFF};
    C_ZLMBitStream w(buf, 2);
    w.SkipBits(3);
    ASSERT_TRUE(w.WriteBits(0, 4));
    // Three ones skipped, four zeros written, and the nine bits behind them untouched.
    EXPECT_EQ(ToBits(buf, 16), "1110000111111111");
    // Seven of 16 bits are used, so nine are left and ten do not fit.
    EXPECT_FALSE(w.WriteBits(0, 10));
    EXPECT_EQ(w.BitOffset(), 7u);
    EXPECT_EQ(w.RemainingBytes(), 1u); // the partly used byte counts as used
    EXPECT_FALSE(w.WriteU16(1));
}

TEST(ZlmTime, DurationsRoundTripAndSaturateAboveTheField)
{
    // One wire unit is 90000 / 256 = 351.5625 ticks. The way back rounds to the nearest tick: 1
    // gives 352, not 351, and 65535 gives 23039648.4375, held as 23039648.
    struct {
        std::uint32_t ticks;
        std::uint16_t wire;
        std::uint32_t back;
    } const cases[] = {
        {90000, 256, 90000},
        {0, 0, 0},
        {352, 1, 352},
        {255 * 90000, 65280, 255 * 90000},
        // 300 s does not fit 16 bits of 1/256 s: held at the largest value, not wrapped to 44 s.
        {300 * 90000, 0xFFFF, 23039648},
        {0xFFFFFFFFu, 0xFFFF, 23039648},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DurationWireFromTicks(c.ticks), c.wire) << c.ticks;
        EXPECT_EQ(DurationTicksFromWire(c.wire), c.back) << c.ticks;
    }
}

// The expected length is 12 bytes plus 4 for each CSRC, plus 4 and the extension's words if bit
// 0x10 is set. For 0x91 with one extension word that is 12 + 4 + 4 + 4 = 24.
TEST(ZlmRtp, HeaderParserSkipsCsrcListAndExtension)
{
    struct {
        std::vector<std::uint8_t> packet;
        bool ok;
        std::uint32_t headerLength;
    } const cases[] = {
        {vcatest::Packet(1, {1, 2}), true, 12},
        // two CSRC
        {{0x82, 98, 0, 1, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 1, 1, 1, 2, 2, 2, 2, 9}, true, 20},
        // extension of one word after one CSRC
        {{0x91, 98, 0, 1, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 1, 1, 1, 0xBE, 0xDE, 0, 1, 7, 7, 7, 7, 9}, true, 24},
        // extension longer than the packet
        {{0x90, 98, 0, 1, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xBE, 0xDE, 0, 9, 7, 7}, false, 0},
        // CSRC list past the end
        {{0x8F, 98, 0, 1, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1}, false, 0},
    };
    for (const auto& c : cases) {
        RtpHeader h;
        ASSERT_EQ(ParseRtpHeader(c.packet.data(), static_cast<std::uint32_t>(c.packet.size()), &h), c.ok);
        // The length in the refused rows is a filler and is not compared.
        if (c.ok) {
            EXPECT_EQ(h.headerLength, c.headerLength);
        }
    }
}

// ---- Huffman codes

TEST(ZlmHuffman, CodesAreTheFormatsOwn)
{
    // Literal bit strings, because an encoder and a decoder sharing the same wrong table would
    // still agree with each other.
    struct {
        unsigned code;
        std::uint8_t symbol;
        const char* bits;
    } const cases[] = {
        {1, 0, "0"},
        {1, 1, "100"},
        {1, 3, "1011"},
        {1, 11, "1101111"},
        {1, 12, "11100000"},
        {1, 28, "111100000"},
        {1, 251, "1111111111111111101111"},
        {1, 252, "11111111111111111100000"},
        {1, 255, "11111111111111111100011"},
        {2, 0, "00"},
        {2, 1, "01000"},
        {2, 24, "101111"},
        {2, 57, "111100000"},
        {2, 249, "111111111111111100000"},
        {2, 255, "111111111111111100110"},
        {3, 0, "1100"},
        {3, 1, "11111110"},
        {3, 2, "11111111111111"},
        {3, 7, "1111110"},
        {3, 9, "101"},
        {3, 15, "100"},
        {3, 16, "0"},
        {3, 18, "1111111111001"},
        {3, 24, "111110"},
        {3, 31, "111111110"},
        {4, 0, "110"},
        {4, 1, "10"},
        {4, 2, "0"},
        {4, 3, "1110"},
        {4, 4, "1111"},
    };
    for (const auto& c : cases) {
        std::uint8_t buf[8] = {};
        const std::uint32_t n = HuffmanEncode(c.code, buf, sizeof buf, &c.symbol, 1, 0);
        ASSERT_EQ(n, std::string(c.bits).size()) << c.code << "/" << int(c.symbol);
        EXPECT_EQ(ToBits(buf, n), c.bits) << c.code << "/" << int(c.symbol);
        // 0xEE is no symbol of the table above, so a decoder that leaves the output untouched is
        // noticed.
        std::uint8_t back = 0xEE;
        // The decoder gets all eight bytes but must report only the bits it consumed.
        EXPECT_EQ(HuffmanDecode(c.code, buf, sizeof buf, &back, 1, 0), n);
        EXPECT_EQ(back, c.symbol);
    }
}

TEST(ZlmHuffman, EverySymbolRoundTripsAtEveryStartBit)
{
    // Number of symbols for codes 1 to 4, indexed by code - 1.
    const unsigned alphabets[] = {256, 256, 32, 5};
    std::mt19937 rng(3);
    for (unsigned code = 1; code <= 4; ++code) {
        std::vector<std::uint8_t> symbols;
        for (unsigned s = 0; s < alphabets[code - 1]; ++s)
            symbols.push_back(static_cast<std::uint8_t>(s));
        // The ascending run covers each symbol once; the random tail adds other neighbours and so
        // other bit alignments.
        for (int i = 0; i < 300; ++i)
            symbols.push_back(static_cast<std::uint8_t>(rng() % alphabets[code - 1]));
        for (unsigned start = 0; start < 8; ++start) {
            std::vector<std::uint8_t> buf(8000, 0);
            const auto count = static_cast<std::uint32_t>(symbols.size());
            const std::uint32_t written = HuffmanEncode(code, buf.data(), 8000, symbols.data(), count, start);
            ASSERT_GT(written, 0u);
            std::vector<std::uint8_t> back(symbols.size());
            // The buffer length is cut to the last byte in use, so the decoder must not need a
            // byte beyond the final code. Start 3 with 10 bits written gives (3 + 10 + 7) / 8 = 2
            // bytes.
            EXPECT_EQ(HuffmanDecode(code, buf.data(), (start + written + 7) / 8, back.data(), count, start), written);
            EXPECT_EQ(back, symbols) << "code " << code << " start " << start;
        }
    }
}

TEST(ZlmHuffman, RefusesWhatNoCodeHolds)
{
    std::uint8_t buf[4] = {0xFF, 0, 0, 0};
    std::uint8_t out[4] = {};
    const std::uint8_t s32 = 32, s5 = 5, s3 = 3;
    // Code 3 ends at symbol 31 and code 4 at symbol 4, so both are one too high.
    EXPECT_EQ(HuffmanEncode(3, buf, 4, &s32, 1, 0), 0u);
    EXPECT_EQ(HuffmanEncode(4, buf, 4, &s5, 1, 0), 0u);
    // Valid code numbers are 1 to 4; 0 and 5 lie just outside.
    EXPECT_EQ(HuffmanEncode(0, buf, 4, &s3, 1, 0), 0u);
    EXPECT_EQ(HuffmanEncode(5, buf, 4, &s3, 1, 0), 0u);
    // A count of zero also returns 0, so the result does not tell it from a failure.
    EXPECT_EQ(HuffmanDecode(1, buf, 4, out, 0, 0), 0u);
    // Bit 32 is the first one past four bytes.
    EXPECT_EQ(HuffmanDecode(1, buf, 4, out, 1, 32), 0u);
    // The code 1 of 255 is 23 bits: two bytes end inside it.
    const std::uint8_t long255[2] = {0xFF, 0xFF};
    EXPECT_EQ(HuffmanDecode(1, long255, 2, out, 1, 0), 0u);
    // 1111111 111111111 10 ... : code 2 begins no code with 17 ones.
    const std::uint8_t unused[3] = {0xFF, 0xFF, 0xC0};
    EXPECT_EQ(HuffmanDecode(2, unused, 3, out, 1, 0), 0u);
}

TEST(ZlmHuffman, SmallestCodesAndTheBitsBeforeTheStart)
{
    const std::uint8_t zero[1] = {0};
    std::uint8_t out = 9;
    EXPECT_EQ(HuffmanDecode(1, zero, 1, &out, 1, 0), 1u);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(HuffmanDecode(2, zero, 1, &out, 1, 0), 2u);
    EXPECT_EQ(out, 0);
    // Starts as all ones to show both sides: the three bits before the start survive, while the
    // rest of the last byte is cleared. WriteBits() differs, as it keeps the bits behind its
    // field.
    std::uint8_t buf[2] = {0xFF, 0xFF};
    const std::uint8_t s = 1; // code 4: 10
    ASSERT_EQ(HuffmanEncode(4, buf, 2, &s, 1, 3), 2u);
    EXPECT_EQ(buf[0], 0xF0); // 111, then 10, then zeros
}
