/*
 * Builds times in 90 kHz ticks since 2000 from seconds, RTP stamps or the system clock, and prints
 * them as UTC. Ticks and a minute offset can share one word, so the masks on bit 51 keep a carry
 * out of the ticks from reaching the offset.
 */
#include "vca/vcatime.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace vca {

namespace {

constexpr std::uint64_t kBit51 = std::uint64_t(1) << 51;
// 1970-01-01 to 2000-01-01 in seconds.
constexpr std::int64_t k1970To2000 = 946684800;

} // namespace

VcaTime VcaTime::FromSeconds(std::int32_t seconds, std::int32_t offsetSeconds)
{
    const std::int64_t ticks = std::int64_t(seconds) * 90000 - std::int64_t(offsetSeconds) * 90000;
    // The minutes are kept as twelve bits of two's complement: 3600 s gives 60, -3600 s gives 4096
    // - 60 = 4036.
    const std::uint64_t minutes = static_cast<std::uint64_t>(static_cast<std::int64_t>(offsetSeconds / 60)) & 0xFFF;
    return VcaTime(((static_cast<std::uint64_t>(ticks) & ~kBit51) & ~(std::uint64_t(0xFFF) << 52)) | minutes << 52);
}

VcaTime VcaTime::FromSeconds(std::int32_t seconds)
{
    return VcaTime(static_cast<std::uint64_t>(std::int64_t(seconds) * 90000));
}

VcaTime VcaTime::FromReferenceSeconds(std::uint32_t seconds, std::uint32_t milliseconds)
{
    return VcaTime((std::uint64_t(seconds) * 1000 + (milliseconds & 0xFFFF)) * 90);
}

VcaTime VcaTime::FromReference(VcaTime reference, std::uint32_t referenceStamp, std::uint32_t stamp)
{
    // The difference wraps at 32 bits and is then read as signed, so stamp 5 against 0xFFFFFFFB
    // lies 10 ticks later, and an older stamp goes back.
    return reference.Plus(static_cast<std::int32_t>(stamp - referenceStamp));
}

VcaTime VcaTime::Now()
{
    const auto since1970 =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch());
    const std::int64_t us = since1970.count() - k1970To2000 * 1000000;
    // 90000 ticks per 1000000 us reduce to 9/100; multiplying first loses less than one tick. A
    // clock before 2000 gives 0.
    return VcaTime(static_cast<std::uint64_t>(us < 0 ? 0 : us) * 9 / 100);
}

VcaTime VcaTime::Plus(std::int64_t ticks) const
{
    return VcaTime((m_raw + static_cast<std::uint64_t>(ticks)) & ~kBit51);
}

std::string VcaTime::Text() const
{
    const std::uint64_t ticks = Ticks();
    const std::time_t seconds = static_cast<std::time_t>(ticks / kTicksPerSecond + k1970To2000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d.%02d.%02d %02d:%02d:%02d.%03u (%lld)", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, Milliseconds(), static_cast<long long>(ticks));
    return text;
}

} // namespace vca
