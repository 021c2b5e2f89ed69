/*
 * Exercises VT_ASSERT: a condition that holds is evaluated exactly once and execution goes on,
 * while one that fails ends the process with its expression, place and function.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/invariant.h"

namespace {

// Four lines down is the VT_ASSERT in At; keep that distance, or the death test expects the wrong
// place.
constexpr int kAtAssertLine = __LINE__ + 4;

int At(const std::vector<int>& values, std::size_t index)
{
    VT_ASSERT(index < values.size());
    return values[index];
}

TEST(InvariantTest, AHoldingInvariantEvaluatesItsConditionOnceAndGoesOn)
{
    int evaluated = 0;
    VT_ASSERT(++evaluated == 1);
    EXPECT_EQ(evaluated, 1);
    EXPECT_EQ(At({4, 5, 6}, 2), 6);
}

TEST(InvariantTest, ABrokenInvariantAbortsNamingItsExpressionAndPlace)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string expected =
        "VT_ASSERT failed: index < values.size\\(\\) \\(.*invariant_test.cpp:" + std::to_string(kAtAssertLine) +
        ", At\\)";
    EXPECT_DEATH(At({4, 5, 6}, 3), expected);
}

} // namespace
