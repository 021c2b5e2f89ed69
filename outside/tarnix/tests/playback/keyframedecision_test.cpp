// The key-frame decision on lateness, fed with pictures on a made-up clock: late pictures and
// on-time ones at exact times, without waiting.
#include "playback/keyframedecision.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using TNX::Playback::KeyFrameDecision;

// Feeds pictures `perSecond` apart from `from` to `to`, each presented with the lateness the
// pattern gives for its time (a negative pattern value: dropped), and asks for the decision
// after each. Returns the times at which the decision changed.
struct Feed {
    KeyFrameDecision decision;
    std::vector<double> switches;

    void Run(double from, double to, double perSecond, const std::function<double(double)>& lateness)
    {
        for (double now = from; now < to; now += 1.0 / perSecond) {
            const double late = lateness(now);
            if (late < 0)
                decision.Dropped(now);
            else
                decision.Presented(now, late);
            const bool before = decision.KeyOnly();
            if (decision.Decide(now) != before)
                switches.push_back(now);
        }
    }
};

constexpr double kOnTime = 0.01;
constexpr double kVeryLate = 0.5;
constexpr double kDropped = -1;

struct QuietCase {
    std::string name;
    std::function<double(double)> lateness;
};

class EveryPictureStays : public ::testing::TestWithParam<QuietCase> {};

TEST_P(EveryPictureStays, WhilePicturesAreNotReallyLate)
{
    Feed f;
    f.decision.Reset(0);
    // Four tracks at 25 pictures a second for 20 s.
    f.Run(0, 20, 100, GetParam().lateness);
    EXPECT_TRUE(f.switches.empty()) << "first switch at " << (f.switches.empty() ? 0 : f.switches[0]);
    EXPECT_FALSE(f.decision.KeyOnly());
}

INSTANTIATE_TEST_SUITE_P(
    Lateness, EveryPictureStays,
    ::testing::Values(
        QuietCase{"OnTime", [](double) { return kOnTime; }},
        // Just under the limit of a visible stutter, all the time.
        QuietCase{"SlightlyLate", [](double) { return KeyFrameDecision::kLate * 0.9; }},
        // Another program takes the machine for 300 ms now and then.
        QuietCase{"ShortHiccups",
                  [](double at) { return at - static_cast<int>(at / 3) * 3 < 0.3 ? kVeryLate : kOnTime; }},
        // Every third picture dropped: fewer than half.
        QuietCase{"SomeDropped",
                  [](double at) { return static_cast<long>(at * 100 + 0.5) % 3 == 0 ? kDropped : kOnTime; }},
        // Late from the start, but only while the decoder refills after the reposition.
        QuietCase{"LateWhileSettling",
                  [](double at) { return at < KeyFrameDecision::kSettle - 0.02 ? kVeryLate : kOnTime; }}),
    [](const ::testing::TestParamInfo<QuietCase>& c) { return c.param.name; });

struct LateCase {
    std::string name;
    double lateness;
};

class KeyFramesOnly : public ::testing::TestWithParam<LateCase> {};

TEST_P(KeyFramesOnly, WhenPicturesStayLateForAWindow)
{
    Feed f;
    f.decision.Reset(0);
    f.Run(0, 5, 100, [&](double) { return GetParam().lateness; });
    ASSERT_FALSE(f.switches.empty());
    // Not before a whole window was counted after the settling, and soon after it.
    const double earliest = KeyFrameDecision::kSettle + KeyFrameDecision::kWindow;
    EXPECT_GE(f.switches[0], earliest - 1e-9);
    EXPECT_LE(f.switches[0], earliest + 0.05);
    EXPECT_TRUE(f.decision.KeyOnly());
}

INSTANTIATE_TEST_SUITE_P(Lateness, KeyFramesOnly,
                         ::testing::Values(LateCase{"Late", KeyFrameDecision::kLate * 1.5},
                                           LateCase{"VeryLate", kVeryLate}, LateCase{"Dropped", kDropped}),
                         [](const ::testing::TestParamInfo<LateCase>& c) { return c.param.name; });

TEST(KeyFrameDecision, TooFewPicturesDecideNothing)
{
    Feed f;
    f.decision.Reset(0);
    // Five late pictures a second: fewer than a window needs.
    f.Run(0, 10, 5, [](double) { return kVeryLate; });
    EXPECT_TRUE(f.switches.empty());
}

// A decision driven into key-only at about 1.5 s: every picture late for 2 s.
Feed KeyOnly()
{
    Feed f;
    f.decision.Reset(0);
    f.Run(0, 2, 100, [](double) { return kVeryLate; });
    return f;
}

TEST(KeyFrameDecision, EveryPictureComesBackAfterTheHoldWhenKeyPicturesAreOnTime)
{
    Feed f = KeyOnly();
    ASSERT_EQ(f.switches.size(), 1U);
    const double wentKeyOnly = f.switches[0];
    f.Run(2, 10, 1, [](double) { return kOnTime; });
    ASSERT_EQ(f.switches.size(), 2U);
    EXPECT_GE(f.switches[1], wentKeyOnly + KeyFrameDecision::kFirstHold);
    EXPECT_LE(f.switches[1], wentKeyOnly + KeyFrameDecision::kFirstHold + 1.0); // the next key picture
    EXPECT_FALSE(f.decision.KeyOnly());
}

TEST(KeyFrameDecision, LateKeyPicturesKeepKeyFramesOnly)
{
    Feed f = KeyOnly();
    f.Run(2, 20, 1, [](double) { return kVeryLate; });
    EXPECT_EQ(f.switches.size(), 1U);
    EXPECT_TRUE(f.decision.KeyOnly());
}

TEST(KeyFrameDecision, EachFailedReturnDoublesTheHoldUpToItsLimit)
{
    Feed f;
    f.decision.Reset(0);
    std::vector<double> holds;
    double now = 0;
    // Full play is always late; key-only play always on time.
    for (int round = 0; round < 6; ++round) {
        while (!f.decision.KeyOnly() && now < 200) {
            f.Run(now, now + 0.01, 100, [](double) { return kVeryLate; });
            now += 0.01;
        }
        holds.push_back(f.decision.Hold());
        while (f.decision.KeyOnly() && now < 200) {
            f.Run(now, now + 0.01, 100, [](double) { return kOnTime; });
            now += 0.01;
        }
    }
    EXPECT_EQ(holds, (std::vector<double>{1, 2, 4, 8, 8, 8}));
    // Returns that last: the hold starts again from the first.
    f.Run(now, now + KeyFrameDecision::kRelapse + 1, 100, [](double) { return kOnTime; });
    now += KeyFrameDecision::kRelapse + 1;
    f.Run(now, now + 3, 100, [](double) { return kVeryLate; });
    EXPECT_TRUE(f.decision.KeyOnly());
    EXPECT_EQ(f.decision.Hold(), KeyFrameDecision::kFirstHold);
}

TEST(KeyFrameDecision, ANewRateStartsWithEveryPicture)
{
    Feed f = KeyOnly();
    ASSERT_TRUE(f.decision.KeyOnly());
    f.decision.Reset(2);
    EXPECT_FALSE(f.decision.KeyOnly());
    EXPECT_FALSE(f.decision.Decide(2));
}

TEST(KeyFrameDecision, ANewPositionForgetsTheLatenessSeenBefore)
{
    Feed f;
    f.decision.Reset(0);
    f.Run(0, 1.4, 100, [](double) { return kVeryLate; }); // almost a window of late pictures
    ASSERT_FALSE(f.decision.KeyOnly());
    f.decision.Restart(1.4);
    f.Run(1.4, 10, 100, [](double) { return kOnTime; });
    EXPECT_TRUE(f.switches.empty());
}

} // namespace
