// The receiver's mixing: by device time, each stream at its gain, saturated, and not held back by
// a stream that stopped delivering.
#include <gtest/gtest.h>

#include <vector>

#include "audio/mixer.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

using TNX::Audio::Mixer;

namespace {

constexpr double kSecond = 1.0 / 86400.0;
constexpr DATE kT0 = 37402.0; // 2002-05-26

struct Frame {
    AVFrame* f = av_frame_alloc();
    Frame(const std::vector<std::int16_t>& samples, int rate = 8000)
    {
        f->format = AV_SAMPLE_FMT_S16;
        f->sample_rate = rate;
        av_channel_layout_default(&f->ch_layout, 1);
        f->nb_samples = static_cast<int>(samples.size());
        av_frame_get_buffer(f, 0);
        std::copy(samples.begin(), samples.end(), reinterpret_cast<std::int16_t*>(f->data[0]));
    }
    ~Frame() { av_frame_free(&f); }
};

TEST(Mixer, SumsStreamsByTheirTimesAtTheirGains)
{
    Mixer m(8000);
    const int a = m.AddStream();
    const int b = m.AddStream();
    m.Add(a, Frame({100, 200, 300, 400}).f, kT0, 1.0);
    EXPECT_TRUE(m.Take().empty()); // b has not delivered yet: a waits for it
    // b starts two samples later, at half gain.
    m.Add(b, Frame({1000, 1000, 1000, 1000}).f, kT0 + 2.0 / 8000 * kSecond, 0.5);
    EXPECT_EQ(m.Take(), (std::vector<std::int16_t>{100, 200, 800, 900}));
    EXPECT_EQ(m.Take(true), (std::vector<std::int16_t>{500, 500}));
}

TEST(Mixer, SaturatesAndSilencesAtGainZero)
{
    Mixer m(8000);
    const int a = m.AddStream();
    const int b = m.AddStream();
    const int c = m.AddStream();
    m.Add(a, Frame({30000, -30000}).f, kT0, 1.0);
    m.Add(b, Frame({30000, -30000}).f, kT0, 1.0);
    m.Add(c, Frame({12345, 12345}).f, kT0, 0.0);
    EXPECT_EQ(m.Take(), (std::vector<std::int16_t>{32767, -32768}));
}

TEST(Mixer, AStalledStreamNoLongerHoldsTheOthersBack)
{
    Mixer m(8000);
    const int a = m.AddStream();
    const int b = m.AddStream();
    m.Add(b, Frame(std::vector<std::int16_t>(80, 7)).f, kT0, 1.0);
    std::size_t out = m.Take().size();
    // a plays on for a second; b delivered 10 ms and then nothing.
    for (int i = 0; i < 100; ++i)
        m.Add(a, Frame(std::vector<std::int16_t>(80, 1)).f, kT0 + i * 0.01 * kSecond, 1.0), out += m.Take().size();
    EXPECT_GE(out, 8000u - 4000u); // all but the last half second
}

TEST(Mixer, AJumpInTimeContinuesAfterWhatIsBuffered)
{
    Mixer m(8000);
    const int a = m.AddStream();
    m.Add(a, Frame({1, 2}).f, kT0, 1.0);
    m.Add(a, Frame({3, 4}).f, kT0 + 3600 * kSecond, 1.0); // a seek an hour on
    EXPECT_EQ(m.Take(true), (std::vector<std::int16_t>{1, 2, 3, 4}));
}

TEST(Mixer, ConvertsOtherRatesToItsOwn)
{
    Mixer m(8000);
    const int a = m.AddStream();
    m.Add(a, Frame(std::vector<std::int16_t>(1600, 1000), 16000).f, kT0, 1.0);
    const auto out = m.Take(true);
    EXPECT_NEAR(static_cast<double>(out.size()), 800.0, 40.0);
    ASSERT_GT(out.size(), 400u);
    EXPECT_NEAR(out[400], 1000, 5);
}

TEST(Mixer, FramesOfRemovedOrUnknownStreamsAreIgnored)
{
    Mixer m(8000);
    const int a = m.AddStream();
    m.RemoveStream(a);
    m.Add(a, Frame({5, 5}).f, kT0, 1.0);
    m.Add(99, Frame({5, 5}).f, kT0, 1.0);
    EXPECT_TRUE(m.Take(true).empty());
}

} // namespace
