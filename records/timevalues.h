// Time values of the archive and their conversions: the library's 100 ns base since 2000, COM
// DATE values, calendar times with milliseconds, the archive's 90 kHz unit time stamps and the
// seconds records of log and result texts.
//
// DATE values before 1899-12-30 spell their time of day forward from a negative day; every
// conversion here goes through the plain number line, so the two spellings never mix.
#pragma once

#include <cstdint>

#include <QString>

#include "platform/base/types.h"
#include "records/format.h"
#include "records/refcounted.h"

namespace Quendar {

// 2000-01-01 00:00:00 as a DATE, and the 100 ns units of one day.
inline constexpr double kDate2000 = 36526.0;
inline constexpr std::int64_t kBase2000PerDay = 864'000'000'000;

// Signed 100 ns units since 2000-01-01 00:00:00.
class CBase2000Time : public ObjectTracker::CTrackedObject {
public:
    CBase2000Time() = default;
    explicit CBase2000Time(std::int64_t value) : m_value(value) {}

    // (x - 36526) days in 100 ns units, truncated towards zero; NaN gives 0 and values beyond
    // the 64-bit range saturate.
    static CBase2000Time FromDate(DATE x);
    static CBase2000Time FromRaw(std::uint32_t low, std::uint32_t high);

    DATE ToDate() const;
    std::int64_t Raw() const { return m_value; }
    std::uint32_t Low() const { return static_cast<std::uint32_t>(static_cast<std::uint64_t>(m_value)); }
    std::uint32_t High() const { return static_cast<std::uint32_t>(static_cast<std::uint64_t>(m_value) >> 32); }

    bool IsLaterThan(const CBase2000Time& other) const { return m_value > other.m_value; }
    bool IsEarlierThan(const CBase2000Time& other) const { return m_value < other.m_value; }
    bool Equals(const CBase2000Time& other) const { return Low() == other.Low() && High() == other.High(); }

private:
    std::int64_t m_value = 0;
};

// DATE to calendar time with milliseconds: whole seconds by flooring, the milliseconds rounded
// from the fraction of the second; a fraction that rounds to 1000 takes the next second
// instead. False for a value outside the DATE range.
bool DateToCalendar(DATE x, SYSTEMTIME* out);
// Calendar time with milliseconds to DATE. False for an invalid calendar time.
bool CalendarToDate(const SYSTEMTIME& time, DATE* out);

// ---- Unit time stamps

// bits 0-54: 90 kHz since 1601-01-01
inline std::uint64_t StampTicks(std::uint64_t stamp)
{
    return stamp & Format::kStampTickMask;
}
int StampDaylightStep(std::uint64_t stamp); // bits 55-56: 0 to 3
int StampZoneStep(std::uint64_t stamp); // bits 57-63: -64 to 63
std::int64_t DaylightOffsetTicks(std::uint64_t stamp); // step x 1800 s, in 90 kHz ticks
std::int64_t ZoneOffsetTicks(std::uint64_t stamp); // step x 900 s, in 90 kHz ticks
// The local time offset of the recording device, in seconds.
std::int32_t LocalOffsetSeconds(std::uint64_t stamp);

// The Windows file time (100 ns since 1601-01-01) of a stamp; no zone or daylight offset. Inline:
// the timeline search converts every record's end.
inline std::uint64_t StampToFileTime(std::uint64_t stamp)
{
    // ticks x 1000 / 9 without overflowing 64 bits for 55-bit tick counts.
    const std::uint64_t ticks = StampTicks(stamp);
    return ticks / 9 * 1000 + ticks % 9 * 1000 / 9;
}
// The stamp as calendar time with milliseconds (truncated from 100 ns). False past year 30827.
bool StampToCalendar(std::uint64_t stamp, SYSTEMTIME* out);
// The stamp as DATE. False past 9999-12-31.
bool StampToDate(std::uint64_t stamp, DATE* out);

// ---- Seconds

// Seconds since 1970-01-01 of a calendar time (truncated towards zero). False for an invalid
// calendar time.
bool CalendarToUnixSeconds(const SYSTEMTIME& time, std::int64_t* out);
// The calendar time of seconds since 1970-01-01. False outside the file-time range.
bool UnixSecondsToCalendar(std::int64_t seconds, SYSTEMTIME* out);
// 2000-01-01 00:00:00 in seconds since 1970 (946,684,800), computed once.
std::int64_t Epoch2000UnixSeconds();

// Seconds since 2000-01-01 00:00:00 and milliseconds, as handed to log and result texts.
struct SecondsRecord {
    std::uint32_t seconds = 0;
    std::uint16_t milliseconds = 0;
};
// "YYYY-MM-DDThh:mm:ss:fff" (23 characters).
QString SecondsRecordText(const SecondsRecord& record);
// The same text for a DATE; empty for a value outside the DATE range.
QString DateText(DATE x);

// Of two 8-bit sequence numbers, b follows a when b = a + 1 modulo 256.
inline bool SequenceFollows(std::uint8_t a, std::uint8_t b)
{
    return b == static_cast<std::uint8_t>(a + 1);
}

} // namespace Quendar
