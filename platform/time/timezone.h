// Time zones in the Win32 shape: the current zone's TIME_ZONE_INFORMATION and conversions between
// UTC and a zone's local time.
//
// The current zone is Qt's system zone, which follows the TZ environment variable (an IANA id such
// as "Europe/Berlin", or a POSIX rule) at every call; an unknown TZ falls back to UTC.
//
// Transition dates use the Win32 rule encoding: wYear 0, wMonth, wDayOfWeek (0 = Sunday), wDay =
// week of the month 1..5 where 5 means the last such weekday, and the wall time at which the change
// happens (DaylightDate in standard time, StandardDate in daylight time). A nonzero wYear is an
// absolute date (wDay = day of month) that applies to that year only. StandardDate.wMonth == 0 means
// no daylight saving time; Bias is UTC minus local standard time in minutes, so UTC+1 is -60.
//
// Local times that a change skips or repeats are resolved the same way in every conversion: a
// skipped time is read with the offset in force before the change (it moves forward by the gap,
// 02:30 on a spring-forward night becomes 03:30), a repeated time is its first occurrence (the
// daylight one).
#pragma once

#include "platform/base/types.h"

class QDateTime;
class QTimeZone;

struct TIME_ZONE_INFORMATION {
    LONG Bias = 0;
    WCHAR StandardName[32] = {};
    SYSTEMTIME StandardDate;
    LONG StandardBias = 0;
    WCHAR DaylightName[32] = {};
    SYSTEMTIME DaylightDate;
    LONG DaylightBias = 0;
};
using LPTIME_ZONE_INFORMATION = TIME_ZONE_INFORMATION*;

constexpr DWORD TIME_ZONE_ID_UNKNOWN = 0;
constexpr DWORD TIME_ZONE_ID_STANDARD = 1;
constexpr DWORD TIME_ZONE_ID_DAYLIGHT = 2;
constexpr DWORD TIME_ZONE_ID_INVALID = 0xFFFFFFFFu;

// The current zone with the yearly rule of the current year: TIME_ZONE_ID_UNKNOWN when the zone
// keeps one offset all year (UTC, Asia/Kolkata), else STANDARD or DAYLIGHT as now is. A null
// pointer gives TIME_ZONE_ID_INVALID (ERROR_INVALID_PARAMETER).
DWORD GetTimeZoneInformation(TIME_ZONE_INFORMATION* info);

// zone null: the current zone with its full history (a 2015 instant in America/Sao_Paulo gets the
// daylight saving time it had then). zone given: its Bias and rule alone, so a zone described only
// by a Bias (a device's fixed offset) works. FALSE (ERROR_INVALID_PARAMETER) for null times, a
// field out of range, a StandardDate without a valid DaylightDate, or a result outside 1601..30827.
// Milliseconds are kept; wDayOfWeek of the input is ignored and filled in the output.
BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* universalTime,
                                     SYSTEMTIME* localTime);
BOOL TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* localTime,
                                     SYSTEMTIME* universalTime);

namespace vt {

// The zone the functions above treat as current.
QTimeZone CurrentTimeZone();

// The information GetTimeZoneInformation gives for zone at the moment at: the rule comes from the
// transitions of at's year (UTC), with week 4 told apart from "last" by the next year's change;
// Bias and the returned id from the offset at that moment. Names are the zone's English long names.
DWORD DeriveTimeZoneInformation(const QTimeZone& zone, const QDateTime& at, TIME_ZONE_INFORMATION* info);

} // namespace vt
