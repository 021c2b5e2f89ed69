// The scroll bar's rules: thumb geometry, hit test, applying and reading scroll information,
// and the joystick's repeat periods.
#include <gtest/gtest.h>

#include "branwel/scrollbar.h"
#include "branwel/treewnd.h"

namespace branwel {
namespace {

// Writes the information straight into the bar, past Apply and its limits, so the caller has to
// pass a position that already fits.
CFCScrollBar Bar(int nMin, int nMax, UINT page, int pos, int arrow = 16)
{
    CFCScrollBar s;
    s.arrow = arrow;
    s.info = {nMin, nMax, page, pos, 0};
    return s;
}

TEST(BranwelScrollBar, ThumbOfA200PixelBar)
{
    CFCScrollBar s = Bar(0, 99, 10, 0);
    // The track is 200 less two arrows of 16, so 168, and the range 0 to 99 has 100 positions.
    // 16.8 is rounded to 17.
    EXPECT_EQ(s.ThumbFor(200).size, 17) << "MulDiv(10, 168, 100)";
    EXPECT_EQ(s.ThumbFor(200).start, 16);
    // The last position is nMax - nPage + 1 = 99 - 10 + 1 = 90, where the last page ends at nMax.
    s.info.nPos = 90;
    const auto t = s.ThumbFor(200);
    EXPECT_EQ(t.start + t.size, 200 - 16) << "the last position puts the thumb at the end of the track";
}

TEST(BranwelScrollBar, ApplyingLimitsThePosition)
{
    CFCScrollBar s;
    // The fields are nMin, nMax, nPage, nPos and nTrackPos; 500 is far past the last position.
    BarInfo in{0, 99, 10, 500, 0};
    EXPECT_TRUE(s.Apply(in, kSifRange | kSifPage | kSifPos));
    EXPECT_EQ(s.info.nPos, 90);
    // Without a page the last position is still inside the range.
    CFCScrollBar noPage;
    EXPECT_TRUE(noPage.Apply(BarInfo{0, 99, 0, 500, 500}, kSifRange | kSifPos | kSifTrackPos));
    EXPECT_EQ(noPage.info.nPos, 99);
    EXPECT_EQ(noPage.info.nTrackPos, 99);
    noPage.Apply(BarInfo{0, 0, 0, -7, 0}, kSifPos);
    EXPECT_EQ(noPage.info.nPos, 0) << "raised to nMin";
    // A page larger than the range hides the bar unless it is to stay.
    CFCScrollBar big;
    // The range 0 to 9 has ten positions, so a page of 50 is cut to 10. The result false tells
    // that the bar is not to be shown.
    EXPECT_FALSE(big.Apply(BarInfo{0, 9, 50, 0, 0}, kSifRange | kSifPage));
    EXPECT_EQ(big.info.nPage, 10u) << "the page is limited to the range";
    EXPECT_TRUE(big.Apply(BarInfo{0, 9, 50, 0, 0}, kSifRange | kSifPage | kSifDisableNoScroll));
}

TEST(BranwelScrollBar, GetAnswersByMask)
{
    CFCScrollBar s = Bar(2, 50, 5, 7);
    BarInfo out;
    EXPECT_EQ(s.Get(out, kSifRange), 1);
    EXPECT_EQ(out.nMax, 50);
    EXPECT_EQ(s.Get(out, kSifPos), 1);
    EXPECT_EQ(out.nPos, 7);
    // An empty mask asks for nothing, which is answered with 0.
    EXPECT_EQ(s.Get(out, 0), 0);
}

// Every page size, every position: the thumb stays on its track and nothing divides by zero,
// also when the thumb fills the track.
TEST(BranwelScrollBar, GeometryStaysInsideForEveryPage)
{
    // The range 0 to 10 has 11 positions, so the pages run from none through one that fills the
    // range to one beyond it, and the positions overshoot both ends.
    for (UINT page = 0; page <= 12; ++page) {
        for (int pos = -3; pos <= 14; ++pos) {
            CFCScrollBar s;
            s.arrow = 16;
            s.Apply(BarInfo{0, 10, page, pos, 0}, kSifRange | kSifPage | kSifPos);
            ASSERT_GE(s.info.nPos, 0);
            ASSERT_LE(s.info.nPos, 10);
            for (int length : {40, 48, 60, 200}) {
                const auto t = s.ThumbFor(length);
                ASSERT_GE(t.start, s.arrow);
                // The thumb's size is limited to the track here, which is only 8 long for a length
                // of 40.
                ASSERT_LE(t.start + std::max(0, std::min(t.size, length - 2 * s.arrow)), length - s.arrow)
                    << "page " << page << " pos " << pos << " length " << length;
                // The result is not looked at; the call only has to return, also for offsets over
                // the arrows.
                for (int offset = 0; offset <= length; offset += 7)
                    (void)s.PositionForThumb(offset, length);
            }
        }
    }
    CFCScrollBar full = Bar(0, 10, 11, 0);
    EXPECT_EQ(full.PositionForThumb(5, 40), 0) << "a thumb that fills the track reports the start";
    // A zero divisor yields -1, as with the Windows MulDiv.
    EXPECT_EQ(MulDiv32(5, 3, 0), -1);
}

struct HitCase {
    int along;
    int across;
    BarPart part;
};

class BranwelBarHit : public ::testing::TestWithParam<HitCase> {};

TEST_P(BranwelBarHit, Parts)
{
    // At 45 of 90 the thumb stands halfway, at about 92 to 108. So 20 lies on the track before it,
    // 100 on it and 170 behind it.
    CFCScrollBar s = Bar(0, 99, 10, 45);
    // Valid distances across are 0 to 16, which makes 17 the first one outside.
    s.thickness = 17;
    EXPECT_EQ(s.HitTest(GetParam().along, GetParam().across, 200), GetParam().part);
}

INSTANTIATE_TEST_SUITE_P(Table, BranwelBarHit,
                         ::testing::Values(HitCase{5, 5, kLineUp}, HitCase{195, 5, kLineDown}, HitCase{20, 5, kPageUp},
                                           HitCase{170, 5, kPageDown}, HitCase{100, 5, kThumb},
                                           HitCase{100, 17, kNowhere}, HitCase{100, -1, kNowhere}));

TEST(BranwelScrollBar, ShortBarHasTwoHalfArrows)
{
    CFCScrollBar s = Bar(0, 99, 10, 0, 16);
    EXPECT_EQ(s.HitTest(9, 5, 20), kLineUp);
    // Two arrows of 16 do not fit into 20, so the hit test above has cut them to 10 each. The
    // check therefore has to follow that call.
    EXPECT_EQ(s.arrow, 10);
    EXPECT_EQ(s.HitTest(10, 5, 20), kLineDown) << "no thumb and no track between the arrows";
}

struct PeriodCase {
    int value;
    int period;
};

class BranwelJoystick : public ::testing::TestWithParam<PeriodCase> {};

TEST_P(BranwelJoystick, PeriodIsBoundedForEveryAxisValue)
{
    EXPECT_EQ(CTreeWnd::JoystickPeriod(GetParam().value), GetParam().period);
}

// The sign does not matter, and the table fits 320 - 20 * |value| with a floor of 20: 1 gives 300,
// 8 gives 160, 15 gives 20. From 16 on the floor holds, also for -32768, whose magnitude does not
// fit into 16 signed bits.
INSTANTIATE_TEST_SUITE_P(Table, BranwelJoystick,
                         ::testing::Values(PeriodCase{15, 20}, PeriodCase{-1, 300}, PeriodCase{1, 300},
                                           PeriodCase{8, 160}, PeriodCase{16, 20}, PeriodCase{-16, 20},
                                           PeriodCase{32767, 20}, PeriodCase{-32768, 20}));

} // namespace
} // namespace branwel
