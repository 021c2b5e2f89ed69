/*
 * Reads the system clocks and converts between FILETIME tick counts and calendar fields. Both
 * conversions go through a count of milliseconds, shifted by kFileTimeEpochDay between the 1601
 * origin and the day line of calendar_p.h. The UTC and local getters share one realtime reading,
 * while the tick counters use a boot clock that setting the date does not move.
 */
#include "platform/time/systime.h"

#include <ctime>

#include "platform/base/hresult.h"
#include "platform/time/calendar_p.h"
#include "platform/time/timezone.h"

namespace {

using namespace vt::detail;

constexpr std::int64_t kTicksPerMs = 10'000;

FILETIME NowAsFileTime()
{
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    // Whole seconds and nanoseconds are scaled to ticks separately: 1.5 s after 1970 adds
    // 10,000,000 + 5,000,000.
    const ULONGLONG ticks = vt::kFileTimeUnixEpoch + static_cast<ULONGLONG>(ts.tv_sec) * 10'000'000ull +
                            static_cast<ULONGLONG>(ts.tv_nsec) / 100u;
    return vt::U64ToFileTime(ticks);
}

} // namespace

BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, FILETIME* fileTime)
{
    // Year 30827 is the last whole year whose ticks stay below 2^63, the range
    // FileTimeToSystemTime accepts.
    if (!systemTime || !fileTime || !IsValidSystemTime(*systemTime, 1601, 30827)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Never negative, as the year is at least 1601, so the unsigned cast keeps the value.
    const std::int64_t ms = WallMsFromSystemTime(*systemTime) - kFileTimeEpochDay * kMsPerDay;
    *fileTime = vt::U64ToFileTime(static_cast<ULONGLONG>(ms) * kTicksPerMs);
    return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime)
{
    if (!fileTime || !systemTime || (fileTime->dwHighDateTime & 0x80000000u)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Integer division truncates: 19,999 ticks give 1 ms.
    const auto ms = static_cast<std::int64_t>(vt::FileTimeToU64(*fileTime) / kTicksPerMs);
    SYSTEMTIME st;
    SystemTimeFromWallMs(ms + kFileTimeEpochDay * kMsPerDay, st); // always in range below 2^63
    *systemTime = st;
    return TRUE;
}

LONG CompareFileTime(const FILETIME* first, const FILETIME* second)
{
    const ULONGLONG a = vt::FileTimeToU64(*first);
    const ULONGLONG b = vt::FileTimeToU64(*second);
    // Compared, not subtracted: an unsigned difference would lose its sign.
    return a < b ? -1 : (a > b ? 1 : 0);
}

void GetSystemTimeAsFileTime(FILETIME* fileTime)
{
    if (fileTime)
        *fileTime = NowAsFileTime();
}

void GetSystemTime(SYSTEMTIME* systemTime)
{
    if (!systemTime)
        return;
    const FILETIME now = NowAsFileTime();
    FileTimeToSystemTime(&now, systemTime);
}

void GetLocalTime(SYSTEMTIME* localTime)
{
    if (!localTime)
        return;
    SYSTEMTIME utc;
    GetSystemTime(&utc);
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, localTime))
        *localTime = utc; // only for a clock outside 1601..30827
}

ULONGLONG GetTickCount64()
{
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<ULONGLONG>(ts.tv_sec) * 1000u + static_cast<ULONGLONG>(ts.tv_nsec) / 1'000'000u;
}

DWORD GetTickCount()
{
    return static_cast<DWORD>(GetTickCount64());
}
