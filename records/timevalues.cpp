/*
 * Converts the archive's time values by way of calendar time. A unit stamp becomes a file time,
 * then a calendar time and, if wanted, a DATE; seconds since 2000 are moved to the 1970 base and
 * become a calendar time before they are printed. Conversions that can fail return false, and the
 * text functions turn that into an empty string. The one piece of shared state is the 2000 epoch,
 * computed on first use.
 */
#include "records/timevalues.h"

#include <cmath>
#include <limits>

#include "platform/time/oledate.h"
#include "platform/time/systime.h"
#include "records/format.h"

namespace Quendar {

namespace {
constexpr double kSecondsPerDay = 86400.0;
constexpr double kMsPerDay = 86'400'000.0;
constexpr std::int64_t kFileTimePerSecond = 10'000'000;
constexpr std::int64_t kUnixEpochSeconds1601 = 11'644'473'600;

SYSTEMTIME WithoutMilliseconds(SYSTEMTIME t)
{
    t.wMilliseconds = 0;
    return t;
}

// Milliseconds come as a separate argument because a SecondsRecord keeps them apart from its whole
// seconds. They follow a colon, not a point.
QString CalendarText(const SYSTEMTIME& t, unsigned milliseconds)
{
    return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d:%03u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                             t.wSecond, milliseconds);
}
} // namespace

// ---- CBase2000Time

CBase2000Time CBase2000Time::FromDate(DATE x)
{
    // NaN has to go first: it fails both range comparisons below and would reach the integer cast,
    // which is undefined for it.
    if (std::isnan(x))
        return CBase2000Time(0);
    const double linear = std::isinf(x) ? x : vt::DateToLinear(x);
    const double units = (linear - kDate2000) * static_cast<double>(kBase2000PerDay);
    // 2^63 is exactly representable; anything at or beyond it saturates.
    constexpr double limit = 9223372036854775808.0;
    if (units >= limit)
        return CBase2000Time(std::numeric_limits<std::int64_t>::max());
    // Strictly less, because -2^63 itself still fits. For a value in range, 36527.5 is 1.5 days
    // after the base and gives 1,296,000,000,000 units.
    if (units < -limit)
        return CBase2000Time(std::numeric_limits<std::int64_t>::min());
    return CBase2000Time(static_cast<std::int64_t>(units)); // truncates towards zero
}

CBase2000Time CBase2000Time::FromRaw(std::uint32_t low, std::uint32_t high)
{
    return CBase2000Time(static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low));
}

DATE CBase2000Time::ToDate() const
{
    return vt::LinearToDate(static_cast<double>(m_value) / static_cast<double>(kBase2000PerDay) + kDate2000);
}

// ---- DATE and calendar time

bool DateToCalendar(DATE x, SYSTEMTIME* out)
{
    if (!out || !vt::IsValidDate(x))
        return false;
    const double linearSeconds = vt::DateToLinear(x) * kSecondsPerDay;
    // Flooring keeps the fraction positive before the DATE origin too: -1.4 seconds becomes -2
    // whole seconds and 600 ms.
    const double wholeSeconds = std::floor(linearSeconds);
    const double milliseconds = std::floor((linearSeconds - wholeSeconds) * 1000.0 + 0.5);
    SYSTEMTIME t;
    if (milliseconds >= 1000.0) {
        // The fraction rounds up to the next second: take the value as it stands.
        if (!VariantTimeToSystemTime(x, &t))
            return false;
    } else {
        // Converts the whole second alone. With the fraction left in, the conversion could round
        // up to the next second, and the milliseconds set below would then be added to the wrong
        // one.
        if (!VariantTimeToSystemTime(vt::LinearToDate(wholeSeconds / kSecondsPerDay), &t))
            return false;
        t.wMilliseconds = static_cast<WORD>(milliseconds);
    }
    *out = t;
    return true;
}

bool CalendarToDate(const SYSTEMTIME& time, DATE* out)
{
    // The milliseconds are checked here because they are cleared before the system conversion
    // validates the other fields.
    if (!out || time.wMilliseconds > 999)
        return false;
    const SYSTEMTIME whole = WithoutMilliseconds(time);
    DATE date = 0;
    if (!SystemTimeToVariantTime(&whole, &date))
        return false;
    *out = vt::LinearToDate(vt::DateToLinear(date) + time.wMilliseconds / kMsPerDay);
    return true;
}

// ---- Unit time stamps

int StampDaylightStep(std::uint64_t stamp)
{
    return static_cast<int>((stamp >> Format::kStampDaylightShift) & 0x3);
}

int StampZoneStep(std::uint64_t stamp)
{
    // The field is a 7-bit two's complement number: raw 124 means 124 - 128 = -4.
    const int raw = static_cast<int>((stamp >> Format::kStampZoneShift) & 0x7F);
    return raw >= 64 ? raw - 128 : raw;
}

std::int64_t DaylightOffsetTicks(std::uint64_t stamp)
{
    return static_cast<std::int64_t>(StampDaylightStep(stamp)) * 1800 *
           static_cast<std::int64_t>(Format::kTicksPerSecond);
}

std::int64_t ZoneOffsetTicks(std::uint64_t stamp)
{
    // Widened before multiplying, since 63 x 900 x 90,000 = 5,103,000,000 does not fit in 32 bits.
    return static_cast<std::int64_t>(StampZoneStep(stamp)) * 900 * static_cast<std::int64_t>(Format::kTicksPerSecond);
}

std::int32_t LocalOffsetSeconds(std::uint64_t stamp)
{
    return StampDaylightStep(stamp) * 1800 + StampZoneStep(stamp) * 900;
}

bool StampToCalendar(std::uint64_t stamp, SYSTEMTIME* out)
{
    if (!out)
        return false;
    const FILETIME ft = vt::U64ToFileTime(StampToFileTime(stamp));
    return FileTimeToSystemTime(&ft, out) != FALSE;
}

bool StampToDate(std::uint64_t stamp, DATE* out)
{
    SYSTEMTIME t;
    // Going through the calendar time limits the result to whole milliseconds.
    return out && StampToCalendar(stamp, &t) && CalendarToDate(t, out);
}

// ---- Seconds

bool CalendarToUnixSeconds(const SYSTEMTIME& time, std::int64_t* out)
{
    // Both file times are made signed before the subtraction, so times before 1970 come out
    // negative. The division then drops the fraction towards zero: half a second before 1970 gives
    // 0, not -1.
    FILETIME ft;
    if (!out || !SystemTimeToFileTime(&time, &ft))
        return false;
    *out = (static_cast<std::int64_t>(vt::FileTimeToU64(ft)) - static_cast<std::int64_t>(vt::kFileTimeUnixEpoch)) /
           kFileTimePerSecond;
    return true;
}

bool UnixSecondsToCalendar(std::int64_t seconds, SYSTEMTIME* out)
{
    // Checked before the arithmetic below: the sum must not be negative and its product with
    // 10,000,000 must fit in 64 signed bits. The epoch is taken off the limit rather than added to
    // the input, which could itself overflow.
    if (!out || seconds < -kUnixEpochSeconds1601 ||
        seconds > std::numeric_limits<std::int64_t>::max() / kFileTimePerSecond - kUnixEpochSeconds1601)
        return false;
    const FILETIME ft =
        vt::U64ToFileTime(static_cast<std::uint64_t>((seconds + kUnixEpochSeconds1601) * kFileTimePerSecond));
    return FileTimeToSystemTime(&ft, out) != FALSE;
}

std::int64_t Epoch2000UnixSeconds()
{
    static const std::int64_t epoch = [] {
        SYSTEMTIME t;
        t.wYear = 2000;
        t.wMonth = 1;
        t.wDay = 1;
        std::int64_t seconds = 0;
        CalendarToUnixSeconds(t, &seconds);
        return seconds;
    }();
    return epoch;
}

QString SecondsRecordText(const SecondsRecord& record)
{
    SYSTEMTIME t;
    // The sum is 64-bit, so even the largest 32-bit count, in the year 2136, does not wrap.
    if (!UnixSecondsToCalendar(Epoch2000UnixSeconds() + record.seconds, &t))
        return QString();
    return CalendarText(t, record.milliseconds);
}

QString DateText(DATE x)
{
    // Formatting the calendar time itself: the round trip through whole seconds since 1970
    // would move times before 1970 by a second.
    SYSTEMTIME t;
    if (!DateToCalendar(x, &t))
        return QString();
    return CalendarText(t, t.wMilliseconds);
}

} // namespace Quendar
