// What every ZLM coder shares: the unit header and its fragmentation, the RTP framing (one
// header parser for both reading directions), the tag numbers and the units of time.
#pragma once

#include <cstdint>
#include <cstring>

#include "vca/bitstream.h"

namespace vca {

enum ZlmTag : std::uint16_t {
    ZLM_LayerInfoTag = 0,
    ZLM_Tag1 = 1,
    ZLM_Tag2Flags = 2,
    ZLM_MotionMapTag = 3,
    ZLM_ObjectTag = 4,
    ZLM_Tag5Flags = 5,
    ZLM_TrajectoryTag = 6,
    ZLM_TimeReferenceTag = 7,
    ZLM_Tag8 = 8,
    ZLM_Tag10List = 10,
    ZLM_Tag11 = 11,
    ZLM_Tag12 = 12,
    ZLM_Tag14 = 14,
    ZLM_Tag15 = 15,
    ZLM_Tag16 = 16,
    ZLM_Tag17 = 17,
    ZLM_Tag18 = 18,
    ZLM_ConfigInfoTag = 48,
    ZLM_BlockTrackingMapTag = 49,
    ZLM_Tag50 = 50,
    ZLM_ConfigNameTag = 51,
    ZLM_BlockTrackingMapPolarTag = 52,
    ZLM_CodedPolarMapsTag = 53,
    ZLM_FacePropsTag = 54,
    ZLM_CodedMotionMapsTag = 55,
    ZLM_Tag56 = 56,
    ZLM_CrowdDensitiesTag = 57,
    ZLM_Tag58 = 58,
    ZLM_Tag67 = 67,
    ZLM_OperatorTag = 254,
    ZLM_VCAConfigTag = 255,
};

inline constexpr std::uint32_t kUnitHeaderLength = 4;
inline constexpr std::uint32_t kMaxFragment = 4095;

struct ZlmUnitHeader {
    bool continuation = false;
    bool more = false;
    std::uint16_t tag = 0; // 14 bits
    std::uint8_t layer = 0; // 4 bits
    std::uint16_t length = 0; // 12 bits

    static ZlmUnitHeader Parse(const std::uint8_t* p)
    {
        const std::uint32_t v = LoadBe32(p);
        ZlmUnitHeader h;
        h.continuation = (v >> 31) & 1;
        h.more = (v >> 30) & 1;
        h.tag = static_cast<std::uint16_t>((v >> 16) & 0x3FFF);
        h.layer = static_cast<std::uint8_t>((v >> 12) & 0xF);
        h.length = static_cast<std::uint16_t>(v & 0xFFF);
        return h;
    }
    void Store(std::uint8_t* p) const
    {
        StoreBe32(p, std::uint32_t(continuation) << 31 | std::uint32_t(more) << 30 | std::uint32_t(tag & 0x3FFF) << 16 |
                         std::uint32_t(layer & 0xF) << 12 | (length & 0xFFFu));
    }
};

// Bytes a payload of n bytes takes as units cut into pieces of at most `piece` bytes, each with
// a header of `header` bytes (0 for n = 0: an empty payload is no unit at all).
inline std::uint64_t FragmentedLength(std::uint64_t n, std::uint32_t piece, std::uint32_t header)
{
    return n + header * ((n + piece - 1) / piece);
}

// Spreads the n bytes at `data` in place into pieces of at most `piece` bytes, each preceded by
// a gap of `header` bytes that `writeHeader(gap, pieceLength, first, last)` fills. The room
// after data must hold FragmentedLength(n) - n more bytes; data - header is the first gap.
template <class WriteHeader>
void SpreadFragments(std::uint8_t* first, std::uint32_t n, std::uint32_t piece, std::uint32_t header,
                     WriteHeader writeHeader)
{
    const std::uint32_t pieces = (n + piece - 1) / piece;
    // From the back, so that no piece overwrites one not yet moved.
    for (std::uint32_t i = pieces; i-- > 0;) {
        const std::uint32_t offset = i * piece;
        const std::uint32_t len = i + 1 == pieces ? n - offset : piece;
        std::uint8_t* to = first + offset + i * header + header;
        std::memmove(to, first + header + offset, len);
        writeHeader(to - header, len, i == 0, i + 1 == pieces);
    }
}

// ---- RTP framing

inline constexpr std::uint8_t kZlmPayloadType = 98;
inline constexpr std::uint32_t kRtpHeaderLength = 12;
inline constexpr std::uint32_t kMaxRtpPacket = 1500;
inline constexpr std::uint32_t kMaxRtpPayload = kMaxRtpPacket - kRtpHeaderLength;
inline constexpr std::uint32_t kZlmSsrc = 0xFFFFFFFFu;

struct RtpHeader {
    bool marker = false;
    std::uint8_t payloadType = 0;
    std::uint16_t sequence = 0;
    std::uint32_t timestamp = 0;
    std::uint32_t ssrc = 0;
    std::uint32_t headerLength = 0; // the payload starts here
};

// Reads an RTP header, skipping its CSRC list and an extension header. False for a packet of
// 11 bytes or less, a version other than 2, or a header that runs past the packet.
bool ParseRtpHeader(const std::uint8_t* packet, std::uint32_t length, RtpHeader* out);
// Writes the 12-byte header of a ZLM packet: version 2, no padding, extension or CSRC.
void WriteRtpHeader(std::uint8_t* packet, bool marker, std::uint16_t sequence, std::uint32_t timestamp);

// Plain RTP sequence arithmetic: the step from `previous` to `next` modulo 2^16, as -32768..32767.
inline int SequenceStep(std::uint16_t previous, std::uint16_t next)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(next - previous));
}

// ---- Time

// A 64-bit ZLM time: the low 51 bits count 90 kHz ticks.
struct ZlmTime {
    std::uint32_t high = 0;
    std::uint32_t low = 0;
    std::uint64_t Ticks51() const { return (std::uint64_t(high & 0x7FFFF) << 32) | low; }
    bool operator==(const ZlmTime&) const = default;
};
inline constexpr std::uint32_t kRelativeTimeHigh = 0xFFC00000u;

// A duration in 1/256 s on the wire, in 90 kHz ticks in the records.
inline std::uint32_t DurationTicksFromWire(std::uint16_t d)
{
    return static_cast<std::uint32_t>((std::uint64_t(d) * 5625 + 8) >> 4);
}
// Durations beyond the 16-bit field (about 256 s) are held at its largest value rather than
// wrapped to a short one.
inline std::uint16_t DurationWireFromTicks(std::uint32_t ticks)
{
    const std::uint64_t d = (std::uint64_t(ticks) * 16 + 2812) / 5625;
    return d > 0xFFFF ? 0xFFFF : static_cast<std::uint16_t>(d);
}

} // namespace vca
