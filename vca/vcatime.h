// The time of the VCA searches: 51 bits of 90 kHz ticks since 2000-01-01 00:00:00 UTC, bit 51
// kept clear, and a local-time offset in minutes (two's complement) in bits 52 to 63.
#pragma once

#include <cstdint>
#include <string>

namespace vca {

class VcaTime {
public:
    static constexpr std::uint64_t kTickMask = (std::uint64_t(1) << 51) - 1;
    static constexpr std::uint64_t kTicksPerSecond = 90000;
    // The largest time a search knows: 0x7FFFF in the high word, 0xFFFFFFFE in the low.
    static constexpr std::uint64_t kMaximum = (std::uint64_t(0x7FFFF) << 32) | 0xFFFFFFFEu;

    constexpr VcaTime() = default;
    constexpr explicit VcaTime(std::uint64_t raw) : m_raw(raw) {}

    static VcaTime FromSeconds(std::int32_t seconds, std::int32_t offsetSeconds);
    static VcaTime FromSeconds(std::int32_t seconds);
    // (seconds x 1000 + milliseconds) x 90, of the milliseconds only the low 16 bits.
    static VcaTime FromReferenceSeconds(std::uint32_t seconds, std::uint32_t milliseconds);
    // The time of RTP stamp `stamp` given `reference` at `referenceStamp`.
    static VcaTime FromReference(VcaTime reference, std::uint32_t referenceStamp, std::uint32_t stamp);
    static VcaTime Now();
    static constexpr VcaTime FromWords(std::uint32_t high, std::uint32_t low)
    {
        return VcaTime((std::uint64_t(high) << 32) | low);
    }

    constexpr std::uint64_t Raw() const { return m_raw; }
    constexpr std::uint64_t Ticks() const { return m_raw & kTickMask; }
    constexpr std::uint32_t High() const { return static_cast<std::uint32_t>(m_raw >> 32); }
    constexpr std::uint32_t Low() const { return static_cast<std::uint32_t>(m_raw); }

    VcaTime Plus(std::int64_t ticks) const;
    VcaTime Minus(std::int64_t ticks) const { return Plus(-ticks); }

    std::uint32_t Seconds() const { return static_cast<std::uint32_t>(Ticks() / kTicksPerSecond); }
    std::uint32_t Milliseconds() const { return static_cast<std::uint32_t>((Ticks() / 90) % 1000); }

    // "yyyy.mm.dd hh:mm:ss.mmm (ticks)", in UTC; the offset bits are ignored.
    std::string Text() const;

    // Only the ticks take part.
    friend constexpr bool operator<(VcaTime a, VcaTime b) { return a.Ticks() < b.Ticks(); }
    friend constexpr bool operator>(VcaTime a, VcaTime b) { return a.Ticks() > b.Ticks(); }
    friend constexpr bool operator==(VcaTime a, VcaTime b) { return a.Ticks() == b.Ticks(); }

private:
    std::uint64_t m_raw = 0;
};

} // namespace vca
