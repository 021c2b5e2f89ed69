// Proleptic Gregorian calendar arithmetic shared by the time area's sources (not installed API).
// Days are counted from 1970-01-01 (day 0); all arithmetic is 64-bit and defined for any year the
// callers validate (we never need more than years 1..30828).
#pragma once

#include <cstdint>

#include "platform/base/types.h"

namespace vt::detail {

inline constexpr std::int64_t kMsPerDay = 86'400'000;
// Day numbers (from 1970-01-01) of the OLE date epoch 1899-12-30 and the FILETIME epoch 1601-01-01.
inline constexpr std::int64_t kOleEpochDay = -25'569;
inline constexpr std::int64_t kFileTimeEpochDay = -134'774;

inline constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

inline constexpr bool IsLeapYear(std::int64_t y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

inline constexpr int DaysInMonth(std::int64_t y, int m)
{
    constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12)
        return 0;
    return (m == 2 && IsLeapYear(y)) ? 29 : kDays[m - 1];
}

// Day number of a civil date (month 1..12, day 1..31).
inline constexpr std::int64_t DaysFromCivil(std::int64_t y, int m, int d)
{
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = FloorDiv(y, 400);
    const std::int64_t yoe = y - era * 400;
    const std::int64_t mp = (m + 9) % 12;
    const std::int64_t doy = (153 * mp + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146'097 + doe - 719'468;
}

struct CivilDate {
    std::int64_t year;
    int month;
    int day;
};

inline constexpr CivilDate CivilFromDays(std::int64_t z)
{
    z += 719'468;
    const std::int64_t era = FloorDiv(z, 146'097);
    const std::int64_t doe = z - era * 146'097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

// 0 = Sunday; 1970-01-01 was a Thursday.
inline constexpr int DayOfWeek(std::int64_t dayNumber)
{
    return static_cast<int>(dayNumber - FloorDiv(dayNumber + 4, 7) * 7 + 4);
}

// Field check of a SYSTEMTIME (day of week ignored) within [minYear, maxYear].
inline constexpr bool IsValidSystemTime(const SYSTEMTIME& st, int minYear, int maxYear)
{
    return st.wYear >= minYear && st.wYear <= maxYear && st.wMonth >= 1 && st.wMonth <= 12 && st.wDay >= 1 &&
           st.wDay <= DaysInMonth(st.wYear, st.wMonth) && st.wHour < 24 && st.wMinute < 60 && st.wSecond < 60 &&
           st.wMilliseconds < 1000;
}

// Milliseconds from 1970-01-01 00:00 of a validated SYSTEMTIME, read as a plain wall-clock value.
inline constexpr std::int64_t WallMsFromSystemTime(const SYSTEMTIME& st)
{
    return DaysFromCivil(st.wYear, st.wMonth, st.wDay) * kMsPerDay +
           ((st.wHour * 60 + st.wMinute) * 60 + st.wSecond) * std::int64_t{1000} + st.wMilliseconds;
}

// The inverse, for any value whose year the caller then range-checks (years beyond WORD are
// reported through ok = false).
inline constexpr bool SystemTimeFromWallMs(std::int64_t ms, SYSTEMTIME& st)
{
    const std::int64_t day = FloorDiv(ms, kMsPerDay);
    std::int64_t rest = ms - day * kMsPerDay;
    const CivilDate c = CivilFromDays(day);
    if (c.year < 1 || c.year > 65535)
        return false;
    st.wYear = static_cast<WORD>(c.year);
    st.wMonth = static_cast<WORD>(c.month);
    st.wDay = static_cast<WORD>(c.day);
    st.wDayOfWeek = static_cast<WORD>(DayOfWeek(day));
    st.wMilliseconds = static_cast<WORD>(rest % 1000);
    rest /= 1000;
    st.wSecond = static_cast<WORD>(rest % 60);
    rest /= 60;
    st.wMinute = static_cast<WORD>(rest % 60);
    st.wHour = static_cast<WORD>(rest / 60);
    return true;
}

} // namespace vt::detail
