// Feeding packets through the depacketisers and taking frames apart again.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "halvik/rtp/deencapsulator.h"
#include "qenlib/memory.h"

namespace halviktest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Holds a flattened copy of a frame's data chain, so a test can compare it after the frame and its
// set are gone.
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

// Runs the list through one set, so what a packet leaves behind there affects the packets after
// it. A packet counts as refused once, either because its bytes do not parse as RTP or because the
// set rejects it; the || keeps unparsed bytes away from processPacket.
inline Fed Feed(const std::vector<Bytes>& packets, std::uint32_t coding, std::uint32_t audioClockRate = 0)
{
    qenmm::rtp::DeencapsulatorSet set;
    set.setAudioClockRate(audioClockRate);
    Fed fed;
    for (const Bytes& b : packets) {
        qenmm::rtp::RtpPacket p;
        if (!p.setData(b.data(), static_cast<std::uint32_t>(b.size())) || !set.processPacket(p, coding))
            ++fed.refused;
        // Frames are drained after each packet, refused ones too, since a refusal does not rule
        // out a waiting frame. Video goes before audio and audio before metadata, which fixes the
        // order in Fed::frames.
        qenmm::rtp::FramePtr f;
        while (set.getVideoFrame(&f) || set.getAudioFrame(&f) || set.getMetadataFrame(&f))
            fed.frames.push_back({qenlib::ChainBytes(f->data), f->coding, f->kind, f->discontinuity, f->timestamp,
                                  f->referenceLevel, f->firstSequence});
    }
    return fed;
}

// Compared member by member. The start code's length is not kept, so streams that differ only in
// 3-byte and 4-byte start codes split into equal units.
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
            // With the loop's own step this lands on the byte after the start code.
            i += 2;
        }
    std::vector<Nal> nals;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        // For 00 00 01 65 AA 00 00 00 01 41 the starts are 3 and 9. The first end is 9 - 3 = 6,
        // and the zero at index 5 moves it to 5, leaving type 5, reference true and body AA. The
        // last unit runs to the end of the stream and keeps its trailing zeros.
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
    // 0x80 also means no padding, no extension and no CSRCs, so the payload starts at byte 12.
    // PacketFaults sets those bits afterwards. A pt above 127 would spill into the marker bit.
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

// Damage done to one packet of a list, with what the set makes of it.
struct Fault {
    const char* name;
    // changes the packet list; k is a packet inside a picture, never its first
    void (*apply)(std::vector<Bytes>& packets, std::size_t k);
    unsigned refused; // packets the set refuses
    bool marksFollowing; // the picture after the damaged one is marked discontinuous
};

inline const std::vector<Fault>& PacketFaults()
{
    // The functions need an index of at least 1, because reordering swaps with the packet before
    // it, and a packet of at least 15 bytes, because the extension fault writes byte 14.
    static const std::vector<Fault> faults = {
        {"lost", [](std::vector<Bytes>& p, std::size_t i) { p.erase(p.begin() + long(i)); }, 0, true},
        {"duplicated", [](std::vector<Bytes>& p, std::size_t i) { p.insert(p.begin() + long(i), p[i]); }, 0, true},
        {"reordered", [](std::vector<Bytes>& p, std::size_t i) { std::swap(p[i], p[i - 1]); }, 0, true},
        {"truncated below a header", [](std::vector<Bytes>& p, std::size_t i) { p[i].resize(11); }, 1, true},
        {"hostile padding",
         [](std::vector<Bytes>& p, std::size_t i) {
             // The resize comes first so that 0xFF is the last byte, the padding count: 255 bytes
             // claimed in a packet of 40.
             p[i].resize(40);
             p[i][0] |= 0x20;
             p[i].back() = 0xFF;
         },
         1, true},
        {"CSRC count 15",
         [](std::vector<Bytes>& p, std::size_t i) {
             // Fifteen CSRCs need 12 + 60 = 72 bytes, more than the 40 left.
             p[i][0] |= 0x0F;
             p[i].resize(40);
         },
         1, true},
        {"extension past the end",
         [](std::vector<Bytes>& p, std::size_t i) {
             // Byte 14 is the high byte of the extension's length in words, so at least 0xFF00
             // words are claimed.
             p[i][0] |= 0x10;
             p[i][14] = 0xFF;
         },
         1, true},
        {"too long", [](std::vector<Bytes>& p, std::size_t i) { p[i].resize(1473); }, 1, true},
        {"valid padding",
         [](std::vector<Bytes>& p, std::size_t i) {
             // The padding count of 4 includes its own byte, so the payload is unchanged.
             p[i][0] |= 0x20;
             p[i].insert(p[i].end(), {0, 0, 0, 4});
         },
         0, false},
    };
    return faults;
}

} // namespace halviktest
