/*
 * Sums decoded frames from several streams into one buffer of mono samples placed by their time.
 * Add converts a frame, turns its time into a sample index and adds it onto m_sum; Take cuts off
 * the front that is ready, clamps it to 16 bits and moves m_base forward. Indexes count output
 * samples and m_base only grows, while the anchor ties one index to a device time. Nothing here
 * locks, so callers must keep calls from overlapping.
 */
#include "audio/mixer.h"

#include <algorithm>
#include <cmath>
#include <limits>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

namespace TNX::Audio {

namespace {
// How far a stream may lag before the others stop waiting for it, and how far a picture's time
// may jump before the clock is anchored afresh (a seek).
constexpr double kLagSeconds = 0.5;
constexpr double kJumpSeconds = 1.0;
} // namespace

Mixer::Mixer(int rate) : m_rate(rate)
{
}

Mixer::~Mixer()
{
    for (auto& [id, s] : m_streams)
        swr_free(&s.swr);
}

int Mixer::AddStream()
{
    const int id = m_nextId++;
    m_streams[id] = Stream{};
    return id;
}

void Mixer::RemoveStream(int id)
{
    // Samples already summed stay in m_sum; without its entry the stream just stops counting in
    // Take.
    auto it = m_streams.find(id);
    if (it == m_streams.end())
        return;
    swr_free(&it->second.swr);
    m_streams.erase(it);
}

std::int64_t Mixer::IndexOf(DATE time) const
{
    // DATE counts days, hence the 86400 seconds: at 8000 Hz a time half a second after the anchor
    // lies 4000 samples past m_anchorIndex.
    return m_anchorIndex + static_cast<std::int64_t>(std::llround((time - m_anchor) * 86400.0 * m_rate));
}

bool Mixer::Convert(Stream& s, const AVFrame* frame, std::vector<std::int16_t>* out)
{
    const std::uint64_t layout = frame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? frame->ch_layout.u.mask : 0;
    // The resampler is kept between frames because it carries state across their borders; a change
    // of rate, format or layout needs a new one. Layouts without a native mask all compare as 0.
    if (!s.swr || s.inRate != frame->sample_rate || s.inFormat != frame->format || s.inLayout != layout) {
        swr_free(&s.swr);
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        AVChannelLayout in{};
        if (av_channel_layout_copy(&in, &frame->ch_layout) < 0 || in.nb_channels <= 0)
            av_channel_layout_default(&in, std::max(1, frame->ch_layout.nb_channels));
        const int rc = swr_alloc_set_opts2(&s.swr, &mono, AV_SAMPLE_FMT_S16, m_rate, &in,
                                           static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&in);
        if (rc < 0 || swr_init(s.swr) < 0) {
            swr_free(&s.swr);
            return false;
        }
        s.inRate = frame->sample_rate;
        s.inFormat = frame->format;
        s.inLayout = layout;
    }
    // An upper bound that includes input still held in the resampler; the buffer is cut to the
    // real count afterwards.
    const int capacity = swr_get_out_samples(s.swr, frame->nb_samples);
    if (capacity <= 0)
        return false;
    out->resize(static_cast<std::size_t>(capacity));
    std::uint8_t* dst = reinterpret_cast<std::uint8_t*>(out->data());
    const int n =
        swr_convert(s.swr, &dst, capacity, const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
    if (n < 0)
        return false;
    out->resize(static_cast<std::size_t>(n));
    return true;
}

void Mixer::Add(int id, const AVFrame* frame, DATE time, double gain)
{
    auto it = m_streams.find(id);
    if (it == m_streams.end() || !frame || frame->nb_samples <= 0 || !std::isfinite(time))
        return;
    Stream& s = it->second;
    std::vector<std::int16_t> samples;
    if (!Convert(s, frame, &samples) || samples.empty())
        return;
    const std::int64_t buffered = m_base + static_cast<std::int64_t>(m_sum.size());
    std::int64_t at = m_anchored ? IndexOf(time) : 0;
    // At 8000 Hz with m_base 8000 and 1600 samples buffered, starts from 0 to 17600 are accepted;
    // anything outside is anchored afresh at 9600.
    if (!m_anchored || at < m_base - kJumpSeconds * m_rate || at > buffered + kJumpSeconds * m_rate) {
        // First audio, or a jump: this frame starts where the buffered audio ends.
        m_anchored = true;
        m_anchor = time;
        m_anchorIndex = buffered;
        at = buffered;
        // The old ends belong to the earlier timeline; at -1 a stream counts as standing at m_base
        // until it delivers again.
        for (auto& [other, o] : m_streams)
            o.end = -1;
    }
    std::size_t skip = 0;
    if (at < m_base) { // too late for the part already handed out
        skip = static_cast<std::size_t>(m_base - at);
        if (skip >= samples.size())
            return;
        at = m_base;
    }
    const std::int64_t last = at + static_cast<std::int64_t>(samples.size() - skip);
    // Silence fills a gap, and later frames of other streams can still add onto it.
    while (m_base + static_cast<std::int64_t>(m_sum.size()) < last)
        m_sum.push_back(0);
    const double g = std::max(0.0, gain);
    for (std::size_t i = skip; i < samples.size(); ++i)
        m_sum[static_cast<std::size_t>(at - m_base) + i - skip] +=
            static_cast<std::int32_t>(std::lround(samples[i] * g));
    s.end = std::max(s.end, last);
}

std::vector<std::int16_t> Mixer::Take(bool flush)
{
    std::int64_t ready = m_base + static_cast<std::int64_t>(m_sum.size());
    if (!flush) {
        // A stream that has not delivered yet waits where the output stands.
        auto endOf = [&](const Stream& s) { return s.end >= 0 ? s.end : m_base; };
        // With ends 12000, 11000 and 7000 at 8000 Hz, the limit is 12000 - 4000 = 8000: the third
        // stream is ignored and samples before 11000 are ready.
        std::int64_t newest = std::numeric_limits<std::int64_t>::min();
        for (const auto& [id, s] : m_streams)
            newest = std::max(newest, endOf(s));
        const std::int64_t lag = static_cast<std::int64_t>(kLagSeconds * m_rate);
        for (const auto& [id, s] : m_streams)
            if (endOf(s) >= newest - lag)
                ready = std::min(ready, endOf(s));
    }
    const std::size_t n = static_cast<std::size_t>(std::max<std::int64_t>(0, ready - m_base));
    std::vector<std::int16_t> out(n);
    // Clamped only here, so that streams may cancel out first: 30000 + 10000 - 15000 gives 25000,
    // not a clipped value.
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::int16_t>(std::clamp<std::int32_t>(m_sum[i], -32768, 32767));
    m_sum.erase(m_sum.begin(), m_sum.begin() + static_cast<std::ptrdiff_t>(n));
    m_base += static_cast<std::int64_t>(n);
    return out;
}

} // namespace TNX::Audio
