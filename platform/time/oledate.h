// OLE automation dates (DATE: days since 1899-12-30, the fraction the time of day) and their
// calendar form.
//
// Negative dates: the integer part counts days back from 1899-12-30 and the fraction is the time
// of day counted forward, so -1.25 is 1899-12-29 06:00 and -0.5 is 1899-12-30 12:00 like 0.5.
// A DATE is therefore not a number line across day 0; arithmetic goes through vt::DateToLinear /
// vt::LinearToDate.
//
// Valid dates run from 0100-01-01 00:00:00.000 to 9999-12-31 23:59:59.999.
//
// Unlike the Win32 functions, which work in whole seconds, these keep milliseconds: a DATE is
// rounded to the nearest millisecond (half a millisecond rounds up), and the rounding may carry
// into the next second, minute, day or year. A DATE that rounds past
// 9999-12-31 23:59:59.999 is out of range.
#pragma once

#include "platform/base/types.h"

// TRUE on success. FALSE for a null pointer, a field out of range (month 13, 2001-02-29,
// hour 24, milliseconds 1000, ...) or a year outside 100..9999. wDayOfWeek is ignored.
INT SystemTimeToVariantTime(const SYSTEMTIME* systemTime, DATE* variantTime);
// TRUE on success, with every field filled (wDayOfWeek 0 = Sunday). FALSE for a null pointer, a
// NaN or infinite value, or a date outside the valid range.
INT VariantTimeToSystemTime(DATE variantTime, SYSTEMTIME* systemTime);

namespace vt {

// The first and last valid DATE values as calendar days (0100-01-01 and 9999-12-31).
inline constexpr double kMinDateDay = -657'434.0;
inline constexpr double kMaxDateDay = 2'958'465.0;

// Position on a plain number line of days (day number plus time of day), equal for both
// spellings of a time on day 0: DateToLinear(-1.25) == -0.75, DateToLinear(-0.5) == 0.5.
double DateToLinear(DATE date);
// The DATE spelling of a linear position (for negative days the fraction is counted forward).
DATE LinearToDate(double linear);

// Whether VariantTimeToSystemTime would accept the value.
bool IsValidDate(DATE date);

} // namespace vt
