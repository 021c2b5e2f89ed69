// What the tests that listen to the audio receiver share: an output that captures what the
// receiver writes, G.711 mu-law both ways, and the test-archive generator's tone as decoded.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "audio/mixer.h"

namespace vt::testing {

// The receiver's output at 8000 samples a second, kept for the test.
class AudioCapture final : public TNX::Audio::Output {
public:
    int Rate() const override { return 8000; }
    void Write(std::vector<std::int16_t> samples) override
    {
        std::lock_guard lock(m_mutex);
        m_samples.insert(m_samples.end(), samples.begin(), samples.end());
    }
    // What was captured so far.
    std::vector<std::int16_t> Samples() const
    {
        std::lock_guard lock(m_mutex);
        return m_samples;
    }
    // What was captured so far, capturing anew from here.
    std::vector<std::int16_t> Take()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_samples, {});
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::int16_t> m_samples;
};

// G.711 mu-law both ways, as the standard gives them (and the generator and decoder use them).
inline std::uint8_t MuLawEncode(int sample)
{
    const int sign = sample < 0 ? 0x80 : 0;
    sample = std::min(std::abs(sample), 32635) + 0x84;
    int exponent = 7;
    for (int mask = 0x4000; (sample & mask) == 0 && exponent > 0; mask >>= 1)
        --exponent;
    return static_cast<std::uint8_t>(~(sign | (exponent << 4) | ((sample >> (exponent + 3)) & 0x0F)));
}
inline int MuLawDecode(std::uint8_t code)
{
    code = static_cast<std::uint8_t>(~code);
    const int magnitude = (((code & 0x0F) << 3) + 0x84) << ((code >> 4) & 7);
    return (code & 0x80) ? 0x84 - magnitude : magnitude - 0x84;
}

// The generator's tone as decoded: 440 Hz at 8000 amplitude, its phase starting anew in every
// GOV of `gop` frames at `fps`.
inline std::vector<int> GeneratorTone(int seconds, int gop, int fps)
{
    std::vector<int> out;
    const int perFrame = 8000 / fps;
    for (int g = 0; g < seconds * fps / gop; ++g) {
        double phase = 0;
        for (int i = 0; i < gop * perFrame; ++i, phase += 2 * M_PI * 440 / 8000)
            out.push_back(MuLawDecode(MuLawEncode(static_cast<std::int16_t>(8000 * std::sin(phase)))));
    }
    return out;
}

} // namespace vt::testing
