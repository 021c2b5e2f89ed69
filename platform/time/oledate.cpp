/*
 * Converts between DATE values and SYSTEMTIME fields, and between DATE values and a plain number
 * line. SplitDate does the range check and the rounding for both VariantTimeToSystemTime and
 * IsValidDate, so the two agree on which values are valid. Calendar work is left to the day-number
 * helpers, with kOleEpochDay shifting between the 1899 and 1970 day counts.
 */
#include "platform/time/oledate.h"

#include <cmath>

#include "platform/time/calendar_p.h"

namespace {

using namespace vt::detail;

constexpr int kMinYear = 100;
constexpr int kMaxYear = 9999;

// Splits a DATE into its day (counted from 1899-12-30) and its time of day in milliseconds,
// rounded to the nearest millisecond with the carry applied to the day.
bool SplitDate(DATE date, std::int64_t& day, std::int64_t& msOfDay)
{
    // A coarse check with a day to spare on each side, because the first valid day reaches down to
    // almost -657,435. It also keeps the integer cast below in range.
    if (!std::isfinite(date) || date < vt::kMinDateDay - 1.0 || date > vt::kMaxDateDay + 1.0)
        return false;
    const double whole = std::trunc(date);
    const double fraction = std::fabs(date - whole); // exact: both share one binade
    day = static_cast<std::int64_t>(whole);
    msOfDay = std::llround(fraction * static_cast<double>(kMsPerDay));
    // Rounding can fill the day: -1.9999999999 gives day -1 and 86,400,000 ms, which becomes day 0
    // at 00:00.
    if (msOfDay >= kMsPerDay) {
        ++day;
        msOfDay -= kMsPerDay;
    }
    // The exact check comes after the carry, so a value that rounds past the last day is refused.
    return day >= static_cast<std::int64_t>(vt::kMinDateDay) && day <= static_cast<std::int64_t>(vt::kMaxDateDay);
}

} // namespace

INT SystemTimeToVariantTime(const SYSTEMTIME* systemTime, DATE* variantTime)
{
    if (!systemTime || !variantTime || !IsValidSystemTime(*systemTime, kMinYear, kMaxYear))
        return FALSE;
    const SYSTEMTIME& st = *systemTime;
    const double day = static_cast<double>(DaysFromCivil(st.wYear, st.wMonth, st.wDay) - kOleEpochDay);
    const std::int64_t ms = ((st.wHour * 60 + st.wMinute) * 60 + st.wSecond) * std::int64_t{1000} + st.wMilliseconds;
    // The time of day moves the value away from zero: 1899-12-28 18:00 is day -2 with 0.75, stored
    // as -2.75.
    const double fraction = static_cast<double>(ms) / static_cast<double>(kMsPerDay);
    *variantTime = day >= 0 ? day + fraction : day - fraction;
    return TRUE;
}

INT VariantTimeToSystemTime(DATE variantTime, SYSTEMTIME* systemTime)
{
    std::int64_t day = 0;
    std::int64_t msOfDay = 0;
    if (!systemTime || !SplitDate(variantTime, day, msOfDay))
        return FALSE;
    // Filled locally first, so a failure leaves the caller's structure as it was.
    SYSTEMTIME st;
    if (!SystemTimeFromWallMs((day + kOleEpochDay) * kMsPerDay + msOfDay, st))
        return FALSE;
    *systemTime = st;
    return TRUE;
}

namespace vt {

double DateToLinear(DATE date)
{
    const double whole = std::trunc(date);
    return whole + std::fabs(date - whole);
}

DATE LinearToDate(double linear)
{
    // From 0 up both spellings are the same. Non-finite input passes through, for IsValidDate to
    // refuse.
    if (linear >= 0 || !std::isfinite(linear))
        return linear;
    // For -0.75, floor gives day -1 and a fraction of 0.25, so the result is -1.25.
    const double day = std::floor(linear);
    const double fraction = linear - day;
    return fraction == 0 ? day : day - fraction;
}

bool IsValidDate(DATE date)
{
    std::int64_t day = 0;
    std::int64_t msOfDay = 0;
    return SplitDate(date, day, msOfDay);
}

} // namespace vt
