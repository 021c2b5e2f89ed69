// System clocks and FILETIME (100-nanosecond intervals since 1601-01-01 00:00 UTC).
#pragma once

#include "platform/base/types.h"

// TRUE on success. FALSE (last error ERROR_INVALID_PARAMETER) for a null pointer or a field out
// of range; years 1601..30827. wDayOfWeek is ignored.
BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, FILETIME* fileTime);
// FALSE (ERROR_INVALID_PARAMETER) for a null pointer or a value with the top bit set. The
// sub-millisecond part is dropped (truncated), as Windows does.
BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime);
// -1, 0 or 1 as the first time is earlier than, equal to or later than the second (both
// pointers must be valid).
LONG CompareFileTime(const FILETIME* first, const FILETIME* second);

// The current time in UTC.
void GetSystemTime(SYSTEMTIME* systemTime);
void GetSystemTimeAsFileTime(FILETIME* fileTime);
// The current time in the current time zone (see timezone.h).
void GetLocalTime(SYSTEMTIME* localTime);

// Milliseconds since the machine started, including time spent suspended. The 32-bit form
// wraps after 49.7 days; it is the low half of the 64-bit one.
DWORD GetTickCount();
ULONGLONG GetTickCount64();

namespace vt {
// FILETIME as one 64-bit count and back.
inline constexpr ULONGLONG FileTimeToU64(const FILETIME& ft)
{
    return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
inline constexpr FILETIME U64ToFileTime(ULONGLONG v)
{
    return FILETIME{static_cast<DWORD>(v & 0xFFFFFFFFu), static_cast<DWORD>(v >> 32)};
}
// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
inline constexpr ULONGLONG kFileTimeUnixEpoch = 116'444'736'000'000'000ull;
} // namespace vt
