// Test helpers: bytes from a string of '0'/'1' characters (MSB first, zero padded), and the
// bits of a buffer back as such a string.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vcatest {

// Spaces are skipped and do not count as bits. Any other character except '1' counts as a zero.
// "1011 01" gives the six bits 101101 and so the single byte 0xB4.
inline std::vector<std::uint8_t> FromBits(const std::string& bits)
{
    // Sized from the string with its spaces, which is an upper bound on the bytes needed.
    std::vector<std::uint8_t> out((bits.size() + 7) / 8, 0);
    std::size_t i = 0;
    for (char c : bits) {
        if (c == ' ')
            continue;
        if (c == '1')
            out[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
        ++i;
    }
    // Cuts the bytes that the spaces had reserved: "1111 1111" has nine characters and starts with
    // two bytes, but its eight bits need one.
    out.resize((i + 7) / 8);
    return out;
}

inline std::string ToBits(const std::uint8_t* data, std::size_t bitCount, std::size_t from = 0)
{
    std::string s;
    // No bounds check: the buffer must hold from + bitCount bits.
    for (std::size_t i = from; i < from + bitCount; ++i)
        s += (data[i / 8] >> (7 - i % 8)) & 1 ? '1' : '0';
    return s;
}

// An RTP packet of payload type 98 around `payload`.
inline std::vector<std::uint8_t> Packet(std::uint16_t sequence, const std::vector<std::uint8_t>& payload,
                                        std::uint8_t payloadType = 98, std::uint32_t timestamp = 0x01020304)
{
    // 0x80 is RTP version 2 without padding, extension or CSRC list, so the header is exactly 12
    // bytes.
    std::vector<std::uint8_t> p = {0x80,
                                   payloadType,
                                   static_cast<std::uint8_t>(sequence >> 8),
                                   static_cast<std::uint8_t>(sequence),
                                   static_cast<std::uint8_t>(timestamp >> 24),
                                   static_cast<std::uint8_t>(timestamp >> 16),
                                   static_cast<std::uint8_t>(timestamp >> 8),
                                   static_cast<std::uint8_t>(timestamp),
                                   0xFF,
                                   0xFF,
                                   0xFF,
                                   0xFF};
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

// A unit header and its payload bytes.
inline std::vector<std::uint8_t> Unit(std::uint16_t tag, const std::vector<std::uint8_t>& payload,
                                      bool continuation = false, bool more = false, std::uint8_t layer = 0)
{
    // The fields are not masked: the tag must stay below 0x4000, the layer below 16 and the
    // payload below 4096 bytes, or they spill into their neighbours. Tag 4 with three payload
    // bytes gives 00 04 00 03.
    const std::uint32_t h = std::uint32_t(continuation) << 31 | std::uint32_t(more) << 30 | std::uint32_t(tag) << 16 |
                            std::uint32_t(layer) << 12 | static_cast<std::uint32_t>(payload.size());
    std::vector<std::uint8_t> u = {static_cast<std::uint8_t>(h >> 24), static_cast<std::uint8_t>(h >> 16),
                                   static_cast<std::uint8_t>(h >> 8), static_cast<std::uint8_t>(h)};
    u.insert(u.end(), payload.begin(), payload.end());
    return u;
}

inline std::vector<std::uint8_t> Concat(std::initializer_list<std::vector<std::uint8_t>> parts)
{
    std::vector<std::uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

} // namespace vcatest
