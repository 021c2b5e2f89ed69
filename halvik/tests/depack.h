// Feeding packets through the depacketisers and taking frames apart again.
#pragma once

#include <cstdint>
#include <vector>

#include "halvik/rtp/deencapsulator.h"
#include "qenlib/memory.h"

namespace halviktest {

using Bytes = std::vector<std::uint8_t>;

struct OutFrame {
    Bytes bytes;
    std::uint32_t coding = 0;
    std::uint32_t kind = 0;
    bool discontinuity = false;
    std::uint64_t timestamp = 0;
    std::uint8_t referenceLevel = 0;
    std::uint16_t firstSequence = 0;
};

struct Fed {
    std::vector<OutFrame> frames;
    unsigned refused = 0;
};

inline Fed Feed(const std::vector<Bytes>& packets, std::uint32_t coding, std::uint32_t audioClockRate = 0)
{
    qenmm::rtp::DeencapsulatorSet set;
    set.setAudioClockRate(audioClockRate);
    Fed fed;
    for (const Bytes& b : packets) {
        qenmm::rtp::RtpPacket p;
        if (!p.setData(b.data(), static_cast<std::uint32_t>(b.size())) || !set.processPacket(p, coding))
            ++fed.refused;
        qenmm::rtp::FramePtr f;
        while (set.getVideoFrame(&f) || set.getAudioFrame(&f) || set.getMetadataFrame(&f))
            fed.frames.push_back({qenlib::ChainBytes(f->data), f->coding, f->kind, f->discontinuity, f->timestamp,
                                  f->referenceLevel, f->firstSequence});
    }
    return fed;
}

struct Nal {
    std::uint8_t type = 0;
    bool reference = false;
    Bytes body;
    bool operator==(const Nal&) const = default;
};

// The NAL units of an Annex B stream.
inline std::vector<Nal> SplitNals(const Bytes& s)
{
    std::vector<std::size_t> starts; // first byte after each start code
    for (std::size_t i = 0; i + 2 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 2;
        }
    std::vector<Nal> nals;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        std::size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : s.size();
        while (k + 1 < starts.size() && end > starts[k] && s[end - 1] == 0)
            --end; // the zero of a 4-byte start code
        if (end <= starts[k])
            continue;
        Nal n;
        n.type = s[starts[k]] & 0x1F;
        n.reference = (s[starts[k]] >> 5) & 3;
        n.body.assign(s.begin() + static_cast<long>(starts[k]) + 1, s.begin() + static_cast<long>(end));
        nals.push_back(n);
    }
    return nals;
}

// An RTP packet: version 2, the given fields and payload.
inline Bytes Rtp(std::uint16_t sequence, const Bytes& payload, bool marker = false, std::uint8_t pt = 96,
                 std::uint32_t timestamp = 9000)
{
    Bytes p = {0x80,
               static_cast<std::uint8_t>((marker ? 0x80 : 0) | pt),
               static_cast<std::uint8_t>(sequence >> 8),
               static_cast<std::uint8_t>(sequence),
               static_cast<std::uint8_t>(timestamp >> 24),
               static_cast<std::uint8_t>(timestamp >> 16),
               static_cast<std::uint8_t>(timestamp >> 8),
               static_cast<std::uint8_t>(timestamp),
               0,
               0,
               0x12,
               0x34};
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

} // namespace halviktest
