// The bit-rate ladder of the bandwidth slider and the step a stream's rate moves it to.
#include <gtest/gtest.h>

#include <cmath>

#include "player/cameocontrols.h"

namespace {

// Step n is 40 times the root of two to the power n, so every second step doubles: step 12 is 40 *
// 64 = 2560.
TEST(BandwidthLadder, ThirteenStepsFromFortyByTheRootOfTwo)
{
    const auto& ladder = BandwidthLadder();
    ASSERT_EQ(ladder.size(), 13u);
    EXPECT_DOUBLE_EQ(ladder.front(), 40.0);
    EXPECT_NEAR(ladder[1], 56.5685425, 1e-6);
    EXPECT_NEAR(ladder[3], 113.137085, 1e-6);
    EXPECT_NEAR(ladder[11], 1810.19336, 1e-5);
    EXPECT_NEAR(ladder.back(), 2560.0, 1e-9);
}

TEST(BandwidthLadder, ARateGoesToTheNearestStep)
{
    struct Case {
        double kbps;
        int step;
    };
    // Nearest by plain difference: 40 and 56.57 meet at 48.28, so 48.2 stays on step 0 and 48.4
    // goes to step 1. Rates beyond either end take the end step.
    const Case cases[] = {{100, 3}, {90, 2}, {10, 0}, {40, 0}, {5000, 12}, {2560, 12}, {48.2, 0}, {48.4, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(NearestBandwidthStep(c.kbps), c.step) << c.kbps;
}

TEST(BandwidthLadder, TheSliderTellsItsStepInMegabits)
{
    CCameoBandwidthSliderOverlay slider;
    // 320 is exactly step 6, 40 * 8, so the value reads back unchanged.
    slider.SetValue(320);
    EXPECT_EQ(slider.GetIndex(), 6);
    EXPECT_EQ(slider.GetTooltip().GetText(), QStringLiteral("0.320 Mbps"));
    EXPECT_DOUBLE_EQ(slider.GetValue(), 320.0);
}

} // namespace
