// Hand-made GOV records for the reader tests. Field offsets are written out here as numbers
// rather than taken from the format constants, so that a wrong constant shows up as a failure
// instead of being shared by the test and the code.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace RecordFixture {

using Bytes = std::vector<std::uint8_t>;

inline void Le16(Bytes& b, std::size_t at, std::uint16_t v)
{
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void Le32(Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void Le64(Bytes& b, std::size_t at, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void Be32(Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// A valid 124-byte GOV header with total length 124 and no units.
inline Bytes GovHeader()
{
    Bytes b(124, 0);
    Le32(b, 4, 0x09450945);
    Le16(b, 8, 124);
    Le32(b, 10, 124);
    return b;
}

// A unit: header length `headerLength` (36 or more), the given payload; the digest is left 0.
inline Bytes Unit(std::uint8_t type, std::uint64_t stamp, const Bytes& payload, std::uint16_t headerLength = 36,
                  std::uint8_t flags = 0, std::uint8_t textSource = 0)
{
    Bytes b(headerLength, 0);
    Le16(b, 0, headerLength);
    Le64(b, 2, stamp);
    b[26] = type;
    b[27] = flags;
    Le32(b, 30, static_cast<std::uint32_t>(headerLength + payload.size()));
    b[34] = textSource;
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// A GOV header followed by the units, with the total length set.
inline Bytes Record(const std::vector<Bytes>& units)
{
    Bytes b = GovHeader();
    for (const Bytes& u : units)
        b.insert(b.end(), u.begin(), u.end());
    Le32(b, 10, static_cast<std::uint32_t>(b.size()));
    return b;
}

inline Bytes Filled(std::size_t n, std::uint8_t seed)
{
    Bytes v(n);
    std::uint32_t x = 2166136261u ^ seed;
    for (auto& c : v) {
        x = (x ^ 0x5bd1e995u) * 16777619u;
        c = static_cast<std::uint8_t>(x >> 13);
    }
    return v;
}

} // namespace RecordFixture
