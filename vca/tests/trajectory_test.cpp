/*
 * Checks the trajectory coder from four sides: random records written and read back, records the
 * writer must refuse, hand-made bit strings with known points, and the time and precision
 * conversions. Walk makes random records within the writer's limits, and ExpectSame compares them
 * with what the reader returns. The generators have fixed seeds, so a failure repeats with the
 * same data, while a change in the order or number of rng calls gives other records. The bit
 * strings test the reader without the writer, as a round trip can't show a mistake that both
 * share.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "bits.h"
#include "vca/trajectory.h"

using namespace vca;
using vcatest::FromBits;

namespace {

// A random walk of `n` points; points without a vector carry the last vector, as the reader
// gives them back.
C_ZLMTrajectory Walk(std::mt19937& rng, unsigned n, bool vectors, unsigned step, unsigned gapEvery)
{
    C_ZLMTrajectory t;
    t.objectId = rng();
    t.baseTime = rng();
    t.timeUnit = 1 + rng() % 3600;
    t.v = static_cast<std::uint16_t>(rng());
    // The header has four bits for w and three for the precision, so larger values would be
    // refused or cut.
    t.w = static_cast<std::uint16_t>(rng() % 16);
    t.precision = static_cast<std::uint8_t>(rng() % 8);
    t.firstPointFlag = rng() % 2;
    t.lastPointFlag = rng() % 2;
    C_ZLMTrajectoryControlPoint p;
    // The first position is 0 or more because the writer refuses a negative one. Left and top may
    // fall below 0, as they travel as an offset from the position. For x 100 the box runs from 80
    // to 125.
    p.x = static_cast<std::int16_t>(rng() % 2000);
    p.y = static_cast<std::int16_t>(rng() % 2000);
    p.left = static_cast<std::int16_t>(p.x - 20);
    p.top = static_cast<std::int16_t>(p.y - 30);
    p.right = static_cast<std::int16_t>(p.x + 25);
    p.bottom = static_cast<std::int16_t>(p.y + 31);
    p.objectFlags = 0x20;
    std::int16_t vx = 0, vy = 0;
    for (unsigned i = 0; i < n; ++i) {
        if (i > 0) {
            auto d = [&](int range) { return static_cast<int>(rng() % (2 * range + 1)) - range; };
            // kept inside the picture, so that deltas stay within 16 bits
            auto move = [&](std::int16_t v, int range) {
                return static_cast<std::int16_t>(std::clamp(v + d(range), -1000, 20000));
            };
            // At indexes divisible by 5 the step is multiplied by 300, so that some times need
            // several chunks while the rest keep the chosen width small. With step 3 the time
            // grows by at most 3, or by 900 at such a point.
            p.time += rng() % (step + 1) * (i % 5 == 0 ? 300 : 1);
            p.x = move(p.x, static_cast<int>(step));
            p.y = move(p.y, static_cast<int>(step));
            p.left = move(p.left, static_cast<int>(step));
            p.top = move(p.top, static_cast<int>(step));
            // Clamping to the new left edge keeps the width at 0 or more; the writer refuses a box
            // whose right edge lies before its left.
            p.right = static_cast<std::int16_t>(std::clamp<int>(p.right + d(step), p.left, 25000));
            p.bottom = static_cast<std::int16_t>(std::clamp<int>(p.bottom + d(step), p.top, 25000));
            p.gap = static_cast<std::uint8_t>(gapEvery && i % gapEvery == 0 ? rng() % 256 : 0);
            if (rng() % 7 == 0)
                p.objectFlags = static_cast<std::uint8_t>(rng());
        }
        p.hasVector = vectors && rng() % 4 != 0;
        if (p.hasVector) {
            vx = static_cast<std::int16_t>(static_cast<int>(rng() % 4001) - 2000);
            vy = static_cast<std::int16_t>(static_cast<int>(rng() % 61) - 30);
        }
        p.vectorX = vx;
        p.vectorY = vy;
        t.points.push_back(p);
    }
    return t;
}

// Leaves the precision out, since it is stored only when some point has a vector. The size check
// is an ASSERT because the loop indexes both lists.
void ExpectSame(const C_ZLMTrajectory& a, const C_ZLMTrajectory& b)
{
    EXPECT_EQ(a.objectId, b.objectId);
    EXPECT_EQ(a.baseTime, b.baseTime);
    EXPECT_EQ(a.timeUnit, b.timeUnit);
    EXPECT_EQ(a.v, b.v);
    EXPECT_EQ(a.w, b.w);
    EXPECT_EQ(a.firstPointFlag, b.firstPointFlag);
    EXPECT_EQ(a.lastPointFlag, b.lastPointFlag);
    ASSERT_EQ(a.points.size(), b.points.size());
    for (std::size_t i = 0; i < a.points.size(); ++i)
        ASSERT_EQ(a.points[i], b.points[i]) << "point " << i;
}

} // namespace

TEST(ZlmTrajectory, GeneratedTrajectoriesRoundTrip)
{
    // With step 0 nothing moves, so a further point can be as short as 7 bits and the last may
    // need lengthening by the writer. Steps of 2000 and 9000 call for several chunks, and gapEvery
    // 1 gives all points after the first a random gap.
    struct {
        unsigned points;
        bool vectors;
        unsigned step;
        unsigned gapEvery;
    } const cases[] = {{1, false, 1, 0},     {2, true, 1, 0},    {50, false, 3, 0},   {50, true, 40, 7},
                       {200, true, 2000, 3}, {300, false, 0, 0}, {120, true, 9000, 1}};
    std::mt19937 rng(5);
    for (const auto& c : cases)
        for (int round = 0; round < 5; ++round) {
            C_ZLMTrajectory t = Walk(rng, c.points, c.vectors, c.step, c.gapEvery);
            std::vector<std::uint8_t> buf(20000, 0);
            C_ZLMBitStream w(buf.data(), 20000);
            ASSERT_TRUE(C_ZLMTrajectoryCoder::Write(w, t));
            EXPECT_EQ(w.BitPosition(), 0u);
            // The reader gets only the used bytes; the zeros behind them would be read as further
            // points.
            C_ZLMBitStream r(buf.data(), w.UsedBytes());
            C_ZLMTrajectory back;
            ASSERT_TRUE(C_ZLMTrajectoryCoder::Read(r, &back));
            // Without vectors the header carries no precision and the reader reports 4, whatever
            // the record held.
            if (std::any_of(t.points.begin(), t.points.end(), [](const auto& p) { return p.hasVector; })) {
                EXPECT_EQ(back.precision, t.precision);
            }
            ExpectSame(back, t);
        }
}

TEST(ZlmTrajectory, WriterRefusals)
{
    std::uint8_t buf[200] = {};
    C_ZLMBitStream s(buf, sizeof buf);
    C_ZLMTrajectory empty;
    EXPECT_FALSE(C_ZLMTrajectoryCoder::Write(s, empty));
    std::mt19937 rng(1);
    C_ZLMTrajectory t = Walk(rng, 3, false, 2, 0);
    t.w = 16;
    EXPECT_FALSE(C_ZLMTrajectoryCoder::Write(s, t));
    // Back to a legal w, so that the time is the only ground for the next refusal. That step also
    // needs points[1].time above 0, as an unsigned 0 - 1 would be a later time.
    t.w = 1;
    t.points[2].time = t.points[1].time - 1; // time going back
    EXPECT_FALSE(C_ZLMTrajectoryCoder::Write(s, t));
    // Even the shortest header takes 117 bits before the first point and 12 bytes hold 96, so the
    // write fails halfway and must put the stream back at its start.
    std::uint8_t tiny[12];
    C_ZLMBitStream small(tiny, sizeof tiny);
    EXPECT_FALSE(C_ZLMTrajectoryCoder::Write(small, Walk(rng, 10, true, 50, 0)));
    EXPECT_EQ(small.BitOffset(), 0u);
}

namespace {
// id 7, base 100, F 0x01 (position only), a 0 + unit 1, b 0 + V 1, W 1, tw-1 0 (tw 1), gw 0,
// p 3 (4-bit first position), pw-1 3 (pw 4); first point x 5, y 6.
const std::string kHeader = std::string(29, '0') + "111" + std::string(25, '0') + "1100100" + "00000001" + "00000" +
                            "1" + "0000" + "1" + "0001" + "000" + "000" + "0011" + "011" + "0101" + "0110";
} // namespace

// The header is 108 bits long. In the third case two rounds of 10 bits follow, ending exactly at
// 128: x gets 1111 twice, which is -1, and y gets 1000 then 0000, which is 8, where 1000 alone
// would be -8.
TEST(ZlmTrajectory, WireExamples)
{
    struct {
        std::string points;
        std::vector<std::pair<int, int>> xy;
        std::vector<std::uint32_t> times;
    } const cases[] = {
        // the payload ends after the first point
        {"", {{5, 6}}, {0}},
        // all deltas 0: one round (time 0, x 0000, y 0000), continuation 0
        {"0"
         "0000"
         "0000"
         "0",
         {{5, 6}, {5, 6}},
         {0, 0}},
        // x delta -1 is one chunk 1111; y delta 8 needs 1000 then 0000; time 1 then 0
        {"1"
         "1111"
         "1000"
         "1"
         "0"
         "1111"
         "0000"
         "0",
         {{5, 6}, {4, 14}},
         {0, 1}},
    };
    for (const auto& c : cases) {
        std::string bits = kHeader + c.points;
        // Fills up to a whole byte with at most seven 1 bits, too few for the reader to start
        // another point; the outer % 8 adds none when the bits already end on a byte.
        bits += std::string((8 - bits.size() % 8) % 8, '1');
        auto bytes = FromBits(bits);
        C_ZLMBitStream s(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        C_ZLMTrajectory t;
        ASSERT_TRUE(C_ZLMTrajectoryCoder::Read(s, &t));
        EXPECT_EQ(t.objectId, 7u);
        EXPECT_EQ(t.baseTime, 100u);
        ASSERT_EQ(t.points.size(), c.xy.size()) << c.points;
        for (std::size_t i = 0; i < c.xy.size(); ++i) {
            EXPECT_EQ(t.points[i].x, c.xy[i].first) << c.points;
            EXPECT_EQ(t.points[i].y, c.xy[i].second) << c.points;
            EXPECT_EQ(t.points[i].time, c.times[i]);
        }
    }
}

TEST(ZlmTrajectory, TimesAndPrecision)
{
    C_ZLMTrajectory t;
    t.baseTime = 1000;
    t.timeUnit = 3;
    t.precision = 6;
    for (std::int16_t v : {3, 3, 3}) {
        C_ZLMTrajectoryControlPoint p;
        p.vectorX = v;
        p.vectorY = static_cast<std::int16_t>(-v);
        p.time = static_cast<std::uint32_t>(t.points.size() * 5);
        t.points.push_back(p);
    }
    C_ZLMTrajectoryCoder::NormaliseTime(&t);
    // 3 * 10 + 1000; the unit and base are then reset, so the times stand by themselves.
    EXPECT_EQ(t.points[2].time, 1030u);
    EXPECT_EQ(t.baseTime, 0u);
    EXPECT_EQ(t.timeUnit, 1u);
    C_ZLMTrajectoryCoder::ChangePrecision(&t, 4);
    // From 6 to 4 the vectors are divided by 4 with the remainder carried on, starting at 1: 1 + 3
    // gives 1 rest 0, 0 + 3 gives 0 rest 3, 3 + 3 gives 1 rest 2.
    EXPECT_EQ(t.points[0].vectorX, 1);
    EXPECT_EQ(t.points[1].vectorX, 0);
    EXPECT_EQ(t.points[2].vectorX, 1);
    EXPECT_EQ(t.points[0].vectorY, -1); // (1 - 3) >> 2
    C_ZLMTrajectoryCoder::ChangePrecision(&t, 6);
    // Going back up multiplies by 4 and doesn't restore the 3 that was rounded.
    EXPECT_EQ(t.points[0].vectorX, 4);
}
