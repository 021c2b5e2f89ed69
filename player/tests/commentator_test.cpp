// The commentator: a channel's newest text reaches its listener at once, texts of channels
// without a listener are dropped, blanks, rates, listeners that act from inside a delivery, and
// producers on several threads while the worker runs.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <QStringList>

#include "player/commentator.h"

namespace {

struct Listener : ICommentListener {
    QStringList texts;
    std::function<void(const QString&)> inside;
    void OnComment(const QString& text) override
    {
        texts.push_back(text);
        if (inside)
            inside(text);
    }
};

class Commentator : public ::testing::Test {
protected:
    CCommentator commentator;
    Listener one, two;
};

TEST_F(Commentator, EachTextAddedFromOutsideReachesTheListenerAtOnceInOrder)
{
    commentator.SetListener(1, &one);
    commentator.AddComment(1, QStringLiteral("a"), false);
    commentator.AddComment(1, QStringLiteral("b"), false);
    commentator.AddComment(1, QStringLiteral("c"), false);
    EXPECT_EQ(one.texts, (QStringList{"a", "b", "c"}));
    // Nothing was left waiting: another pass delivers nothing again.
    commentator.AddBlank(2);
    EXPECT_EQ(one.texts.size(), 3);
}

TEST_F(Commentator, BlanksGoToTheChannelsThatHaveHadTexts)
{
    Listener never;
    commentator.SetListener(1, &one);
    commentator.SetListener(2, &two);
    commentator.SetListener(3, &never);
    commentator.AddBlank(1);
    EXPECT_EQ(one.texts, (QStringList{QString()}));
    commentator.AddComment(2, QStringLiteral("x"), false);
    commentator.AddBlankToAll();
    EXPECT_EQ(one.texts, (QStringList{QString(), QString()}));
    EXPECT_EQ(two.texts, (QStringList{"x", QString()}));
    EXPECT_TRUE(never.texts.isEmpty());
}

TEST_F(Commentator, ATextWithoutAListenerIsDropped)
{
    commentator.SetRate(1000);
    commentator.Start();
    commentator.AddComment(4, QStringLiteral("lost"), false);
    commentator.SetListener(4, &one);
    // Several worker passes later the dropped text has not come back.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    commentator.Stop();
    EXPECT_TRUE(one.texts.isEmpty());
    commentator.AddComment(4, QStringLiteral("kept"), false);
    EXPECT_EQ(one.texts, (QStringList{"kept"}));
}

struct RateCase {
    int rate;
    bool taken;
    int period;
    int readBack;
};

class CommentatorRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(CommentatorRate, SetsThePeriodOrRefusesTheRate)
{
    CCommentator commentator;
    const RateCase c = GetParam();
    EXPECT_EQ(commentator.SetRate(c.rate), c.taken);
    EXPECT_EQ(commentator.GetPeriod(), c.period);
    EXPECT_EQ(commentator.GetRate(), c.readBack);
}

// Refused rates keep the 41 ms of a new commentator, which reads back as 24 per second.
INSTANTIATE_TEST_SUITE_P(Rates, CommentatorRate,
                         ::testing::Values(RateCase{10, true, 100, 10}, RateCase{3, true, 333, 3},
                                           RateCase{1, true, 1000, 1}, RateCase{1000, true, 1, 1000},
                                           RateCase{0, false, 41, 24}, RateCase{-5, false, 41, 24},
                                           RateCase{1001, false, 41, 24}));

TEST_F(Commentator, RemovingAListenerTakesOnlyItsLowestChannel)
{
    commentator.SetListener(1, &one);
    commentator.SetListener(2, &one);
    commentator.RemoveListener(&one);
    commentator.AddComment(1, QStringLiteral("gone"), false);
    commentator.AddComment(2, QStringLiteral("here"), false);
    EXPECT_EQ(one.texts, (QStringList{"here"}));
}

TEST_F(Commentator, StopWithoutStartAndStartAfterStopReturn)
{
    commentator.Stop();
    commentator.Start();
    // The worker saw the stop and ended; Stop waits for it.
    commentator.Stop();
    commentator.SetListener(1, &one);
    commentator.AddComment(1, QStringLiteral("now"), false);
    EXPECT_EQ(one.texts, (QStringList{"now"}));
}

TEST_F(Commentator, AListenerActingFromInsideADeliveryNeitherLoopsNorRepeats)
{
    commentator.SetListener(1, &one);
    commentator.SetListener(2, &two);
    Listener replacement;
    one.inside = [&](const QString& text) {
        if (text == QStringLiteral("start")) {
            // Its own channel's text is dropped with the channel; another channel's is handed on.
            commentator.AddComment(1, QStringLiteral("echo"), false);
            commentator.AddComment(2, QStringLiteral("passed on"), false);
            commentator.SetListener(1, &replacement);
        }
    };
    two.inside = [&](const QString&) { commentator.AddComment(1, QStringLiteral("back"), false); };
    commentator.AddComment(1, QStringLiteral("start"), false);
    EXPECT_EQ(one.texts, (QStringList{"start"}));
    EXPECT_EQ(two.texts, (QStringList{"passed on"}));
    EXPECT_TRUE(replacement.texts.isEmpty());
    commentator.AddComment(1, QStringLiteral("later"), false);
    EXPECT_EQ(replacement.texts, (QStringList{"later"}));
}

// Producers on their own threads while the worker passes: every text reaches its channel's
// listener once, in the order its producer added it.
TEST_F(Commentator, ProducersOnSeveralThreadsLoseNothing)
{
    constexpr int kProducers = 4, kTexts = 400;
    Listener listeners[kProducers];
    for (int k = 0; k < kProducers; ++k)
        commentator.SetListener(k, &listeners[k]);
    commentator.SetRate(1000);
    commentator.Start();
    std::vector<std::thread> producers;
    for (int k = 0; k < kProducers; ++k)
        producers.emplace_back([&, k] {
            for (int i = 0; i < kTexts; ++i)
                commentator.AddComment(k, QString::number(i), false);
        });
    for (std::thread& t : producers)
        t.join();
    commentator.Stop();
    for (int k = 0; k < kProducers; ++k) {
        ASSERT_EQ(listeners[k].texts.size(), kTexts) << "channel " << k;
        for (int i = 0; i < kTexts; ++i)
            ASSERT_EQ(listeners[k].texts[i], QString::number(i)) << "channel " << k;
    }
}

} // namespace
