/*
 * Checks that motion maps and block tracking maps survive being written to a bit stream and read
 * back, and that their readers and coders refuse input that does not fit. Random maps pass through
 * a writer into a byte buffer, then through the matching reader, and the two records are compared
 * byte for byte. The run-length and predicted forms are only decoded: their input is spelled out
 * bit by bit and the cells are compared with values worked out by hand. A coder prepares a map
 * with NewMap before decoding into it. Large maps are static and keep old contents between uses.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "bits.h"
#include "vca/maps.h"

using namespace vca;
using vcatest::FromBits;

namespace {
// The map passed in must equal Map{} outside the header's grid, because memcmp covers the whole
// record and not just the rows and columns in use. The reader's stream ends at UsedBytes(), so
// taking too many bytes fails the read and taking too few leaves RemainingBytes() above 0. A
// failed ASSERT leaves only this helper; the calling test goes on.
template <class Map, class Write, class Read>
void RoundTrip(const Map& map, Write write, Read read, std::size_t room = 8000)
{
    std::vector<std::uint8_t> buf(room);
    C_ZLMBitStream w(buf.data(), static_cast<std::uint32_t>(room));
    ASSERT_TRUE(write(w, map));
    C_ZLMBitStream r(buf.data(), w.UsedBytes());
    static Map back;
    // Calls of the same instantiation share this record, so cells of an earlier map would show
    // through wherever the reader writes nothing.
    back = Map{};
    ASSERT_TRUE(read(r, &back));
    EXPECT_EQ(r.RemainingBytes(), 0u);
    EXPECT_EQ(std::memcmp(&back, &map, sizeof map), 0);
}
} // namespace

TEST(ZlmMaps, PlainFormsRoundTrip)
{
    std::mt19937 rng(11);
    // Columns come first, then rows, then four further values of very different size, up to
    // 0xFFFFF.
    const ZlmMapHeader headers[] = {
        {1, 1, 0, 0, 0, 0}, {42, 42, 7, 8, 9, 10}, {38, 38, 0xFFFF, 1, 2, 3}, {5, 3, 0, 0, 0, 0xFFFFF}};
    for (const ZlmMapHeader& h : headers) {
        for (bool bytes : {false, true}) {
            static C_ZLMMotionMap m;
            m = C_ZLMMotionMap{};
            m.byteCells = bytes;
            m.header = h;
            // With byteCells a cell may hold 0 to 255; without it a cell is a single bit, so only
            // 0 and 1 can come back unchanged.
            for (unsigned r = 0; r < h.rows; ++r)
                for (unsigned c = 0; c < h.columns; ++c)
                    m.cells[r][c] = static_cast<std::uint8_t>(bytes ? rng() : rng() % 2);
            RoundTrip(
                m, [](C_ZLMBitStream& s, const C_ZLMMotionMap& x) { return WriteMotionMap(s, x); },
                [](C_ZLMBitStream& s, C_ZLMMotionMap* x) { return ReadMotionMap(s, x); });
        }
        // Motion maps run with each header, but the block maps are tried only up to 38 columns and
        // an Or() of 0xFFFF. The 42 x 42 header therefore stops here.
        if (h.columns > 38 || h.Or() > 0xFFFF)
            continue;
        static C_ZLMBlockTrackingMap b;
        static C_ZLMBlockTrackingMapPolar p;
        b = C_ZLMBlockTrackingMap{};
        p = C_ZLMBlockTrackingMapPolar{};
        b.header = p.header = h;
        // All 14 bits set, so losing any one of them would show in the comparison.
        p.value14 = 0x3FFF;
        for (unsigned r = 0; r < h.rows; ++r)
            for (unsigned c = 0; c < h.columns; ++c) {
                b.flag[r][c] = rng() % 2;
                // Covers the signed 9-bit range: a remainder of 0 gives -256 and 511 gives 255.
                // The inner cast to int comes first because an unsigned subtraction would wrap.
                b.first[r][c] = static_cast<std::int16_t>(static_cast<int>(rng() % 512) - 256);
                b.second[r][c] = static_cast<std::int16_t>(static_cast<int>(rng() % 512) - 256);
                b.value[r][c] = static_cast<std::uint16_t>(rng() % 8192);
                // About one cell in three stays zero, so valid and empty cells are mixed in the
                // same map.
                if (rng() % 3) {
                    p.cells[r][c] = C_ZLMBlockTrackingMapPolar::Cell(rng() % 4, rng() % 32);
                    p.SetFlag(r, c, rng() % 2);
                }
            }
        RoundTrip(
            b, [](C_ZLMBitStream& s, const C_ZLMBlockTrackingMap& x) { return WriteBlockTrackingMap(s, x); },
            [](C_ZLMBitStream& s, C_ZLMBlockTrackingMap* x) { return ReadBlockTrackingMap(s, x); });
        RoundTrip(
            p, [](C_ZLMBitStream& s, const C_ZLMBlockTrackingMapPolar& x) { return WriteBlockTrackingMapPolar(s, x); },
            [](C_ZLMBitStream& s, C_ZLMBlockTrackingMapPolar* x) { return ReadBlockTrackingMapPolar(s, x); });
    }
}

TEST(ZlmMaps, ReadersRefuseGridsBeyondTheRecordAndForeignWidths)
{
    static C_ZLMMotionMap m;
    // flag 0, d 1 (8-bit values): 43 columns
    auto tag3 = FromBits("0"
                         "001"
                         "00101011"
                         "00000001" +
                         std::string(32, '0') + std::string(43, '1'));
    // 00101011 is 43, one column more than the widest map that is read back in these tests. All 43
    // cell bits are present, so the refusal does not come from a stream that ends early.
    C_ZLMBitStream s3(tag3.data(), static_cast<std::uint32_t>(tag3.size()));
    EXPECT_FALSE(ReadMotionMap(s3, &m));
    static C_ZLMBlockTrackingMapPolar p;
    // d 0: 1 x 1; magnitude width 3
    auto tag52 = FromBits("00"
                          "0001"
                          "0001"
                          "0000"
                          "0000"
                          "0000"
                          "0000"
                          "0011"
                          "0101"
                          "00000000001100"
                          "000000"
                          "0");
    // After six 4-bit header values come the widths 0011 = 3 and 0101 = 5. Angles of 0 to 31 do
    // take five bits, but magnitudes of 0 to 3 take two, so the 3 is the foreign width.
    C_ZLMBitStream s52(tag52.data(), static_cast<std::uint32_t>(tag52.size()));
    EXPECT_FALSE(ReadBlockTrackingMapPolar(s52, &p));
    static C_ZLMBlockTrackingMap b;
    b = C_ZLMBlockTrackingMap{};
    b.header = {1, 1, 0, 0, 0, 0};
    // In nine signed bits 256 would come back as -256, so the writer has to fail instead of
    // cutting the value.
    b.first[0][0] = 256; // beyond sbits(9)
    std::uint8_t buf[64];
    C_ZLMBitStream w(buf, sizeof buf);
    EXPECT_FALSE(WriteBlockTrackingMap(w, b));
}

TEST(ZlmMaps, RunLengthMotionMaps)
{
    C_ZLMMotionMapCoder coder({4, 2, 0, 0, 0, 0});
    static C_ZLMMotionMap m;
    struct {
        std::string bits;
        bool ok;
        std::string cells; // row-major, 8 cells
    } const cases[] = {
        {"000", true, "00000000"}, // empty map
        // a 2, b 1; first value 1; runs 3 (10 0), 2 (1 0), 3 (10 0) -> 11100111
        {"010"
         "001"
         "1"
         "10"
         "0"
         "1"
         "0"
         "10"
         "0",
         true, "11100111"},
        // a 2, b 1: first value 0; run 9 cells: past the grid
        {"010"
         "001"
         "0"
         "00"
         "1"
         "10"
         "0",
         false, ""},
        // a 1, b 1; value 0; runs 1+ (chunk 1,1 then 0,0 ... ) = 0b11 + 1 = 4, then 4
        {"001"
         "001"
         "0"
         "1"
         "1"
         "1"
         "0"
         "1"
         "1"
         "1"
         "0",
         true, "00001111"},
    };
    // A run is sent in chunks, lowest first, each followed by a bit that says whether another
    // chunk follows; the length is the sum plus 1. In the refused case 00 1 10 0 gives 0 + 2 * 4 +
    // 1 = 9, more than the 8 cells. Widths a and b take turns and the value flips after each run.
    // Nothing marks the end: decoding is done when the runs fill the grid, as 3 + 2 + 3 do.
    for (const auto& c : cases) {
        auto bytes = FromBits(c.bits);
        C_ZLMBitStream s(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        coder.NewMap(&m);
        // Dirties a cell after NewMap, so the empty map passes only if Decode itself clears the
        // grid.
        m.cells[0][0] = 9;
        ASSERT_EQ(coder.Decode(s, &m), c.ok) << c.bits;
        if (!c.ok)
            continue;
        std::string got;
        for (unsigned i = 0; i < 8; ++i)
            got += static_cast<char>('0' + m.cells[i / 4][i % 4]);
        EXPECT_EQ(got, c.cells) << c.bits;
    }
    C_ZLMMotionMapCoder other({5, 2, 0, 0, 0, 0});
    // The same three bits decode well for the 4 x 2 coder, and m was prepared by that coder, so
    // only the difference in grid size can cause the refusal.
    auto empty = FromBits("000");
    C_ZLMBitStream s(empty.data(), 1);
    EXPECT_FALSE(other.Decode(s, &m)); // another grid size
}

TEST(ZlmMaps, PolarPredictionTakesTheAngleNearestToAllNeighbours)
{
    // Distances go round a circle of 32. Summed to the others, 1 gives 2 + 3 = 5, 31 gives 2 + 1 =
    // 3 and 30 gives 3 + 1 = 4, so 31 wins. In the tie below both sums are 2.
    const std::uint8_t angles[] = {1, 31, 30};
    EXPECT_EQ(PredictAngle(angles, 3), 31);
    const std::uint8_t tie[] = {4, 2};
    EXPECT_EQ(PredictAngle(tie, 2), 2);
}

TEST(ZlmMaps, CodedPolarMaps)
{
    C_ZLMBlockTrackingMapPolarCoder coder({3, 2, 0, 0, 0, 0});
    static C_ZLMBlockTrackingMapPolar p;
    {
        // a 1: value 0, one run of 6 cells (5 = 01 then 01, 0): no valid cell, nothing more
        auto bytes = FromBits("001"
                              "0"
                              "01"
                              "1"
                              "01"
                              "0");
        C_ZLMBitStream s(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        coder.NewMap(&p);
        ASSERT_TRUE(coder.Decode(s, &p));
        // Ten bits were used, and the decoder moves on to the next whole byte, 2.
        EXPECT_EQ(s.BytePosition(), 2u);
        for (unsigned c = 0; c < 3; ++c)
            EXPECT_EQ(p.cells[0][c], 0);
    }
    {
        // a 1; value 1, run 2 ("01" "0"); value 0, run 4 ("11" "0"): cells (0,0) and (0,1) valid.
        // defaults angle 7, magnitude 3; angle residuals 15 (100) and 16 (0); magnitude
        // residuals 1 (10) and 2 (0).
        auto bytes = FromBits("001"
                              "1"
                              "01"
                              "0"
                              "11"
                              "0"
                              "00111"
                              "11"
                              "100"
                              "0"
                              "10"
                              "0");
        // Angle residuals for all valid cells come before the magnitude residuals. A residual of
        // 16 for the angle or 2 for the magnitude leaves the prediction as it is, and both have
        // the one-bit code 0.
        C_ZLMBitStream s(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        coder.NewMap(&p);
        ASSERT_TRUE(coder.Decode(s, &p));
        // (0,0): no neighbour: angle (7 - 15 - 16) mod 32 = 8, magnitude (3 - 1 + 2) mod 4 = 0
        EXPECT_EQ(p.cells[0][0], C_ZLMBlockTrackingMapPolar::Cell(0, 8));
        // (0,1): its left neighbour has magnitude 0, so defaults again: 7 - 16 - 16 = 7, 3
        EXPECT_EQ(p.cells[0][1], C_ZLMBlockTrackingMapPolar::Cell(3, 7));
        // The fourth cell in row order, inside the run of value 0, so it carries no residuals and
        // stays empty.
        EXPECT_EQ(p.cells[1][0], 0);
    }
}

// A motion map after any number of bits (so its cells start anywhere in a byte), read whole from
// a stream that ends with it, and refused from one cut a byte short.
TEST(ZlmMaps, MotionMapsReadAtEveryBitOffsetAndNotPastTheirEnd)
{
    std::mt19937 rng(5);
    // None of the widths is a multiple of 8, so rows also start at changing bit positions within a
    // map.
    const ZlmMapHeader headers[] = {{42, 42, 1, 2, 3, 4}, {9, 7, 0, 0, 0, 0}, {33, 2, 0, 0, 0, 0}};
    for (const ZlmMapHeader& h : headers) {
        static C_ZLMMotionMap m;
        m = C_ZLMMotionMap{};
        m.header = h;
        for (unsigned r = 0; r < h.rows; ++r)
            for (unsigned c = 0; c < h.columns; ++c)
                m.cells[r][c] = static_cast<std::uint8_t>(rng() % 2);
        for (unsigned prefix = 0; prefix < 8; ++prefix) {
            SCOPED_TRACE(testing::Message() << h.columns << "x" << h.rows << " after " << prefix << " bits");
            std::vector<std::uint8_t> buf(4000);
            C_ZLMBitStream w(buf.data(), static_cast<std::uint32_t>(buf.size()));
            // The prefix has set bits, so one that leaked into the header or cells would be
            // noticed. A prefix of 0 bits must succeed too.
            ASSERT_TRUE(w.WriteBits(0x55, prefix));
            ASSERT_TRUE(WriteMotionMap(w, m));
            const std::uint32_t used = w.UsedBytes();
            // UsedBytes() counts a partly filled last byte, so that byte holds at least one bit of
            // the map and dropping it must make the read fail.
            for (const bool cut : {false, true}) {
                C_ZLMBitStream r(buf.data(), used - (cut ? 1 : 0));
                std::uint32_t skipped = 0;
                ASSERT_TRUE(r.ReadBits(prefix, &skipped));
                static C_ZLMMotionMap back;
                back = C_ZLMMotionMap{};
                EXPECT_EQ(ReadMotionMap(r, &back), !cut);
                if (!cut) {
                    EXPECT_EQ(r.RemainingBytes(), 0u);
                    EXPECT_EQ(std::memcmp(&back, &m, sizeof m), 0);
                }
            }
        }
    }
}
