// Times as 100 ns counts since 2000-01-01 UTC: frame times compare exactly as counts, never as
// DATE values.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/base/types.h"

namespace TNX::Core {

using Ticks = std::int64_t;

inline constexpr double kTicksPerDay = 864'000'000'000.0;
inline constexpr DATE kDate2000 = 36526.0;

// An infinite DATE (an open end) becomes the furthest count that way and NaN the count 0, where
// rounding would give an unspecified count.
inline Ticks TicksFromDate(DATE date)
{
    if (std::isnan(date))
        return 0;
    if (std::isinf(date))
        return date > 0 ? std::numeric_limits<Ticks>::max() : std::numeric_limits<Ticks>::min();
    return static_cast<Ticks>(std::llround((date - kDate2000) * kTicksPerDay));
}

inline DATE DateFromTicks(Ticks ticks)
{
    return static_cast<double>(ticks) / kTicksPerDay + kDate2000;
}

} // namespace TNX::Core
