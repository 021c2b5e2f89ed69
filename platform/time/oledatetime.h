// COleDateTime and COleDateTimeSpan in MFC's shape: a DATE (see oledate.h) or a span of days, each
// with a status.
//
// Where this differs from MFC, on purpose:
//  - calendar fields come from the date rounded to the nearest millisecond, not the nearest
//    second: 10:00:00.600 gives GetSecond() 0 and GetMillisecond() 600 (MFC would say 1);
//  - ordering uses the same half-second tolerance as equality, so for two valid values exactly one
//    of a < b, a == b, a > b holds (MFC compares the raw values for < and >);
//  - GetCurrentTime() keeps the milliseconds of the clock.
// As in MFC, the constructors from time_t and FILETIME (both UTC) give local time in the current
// zone, and an integer literal is ambiguous between DATE and time_t (write 0.0).
#pragma once

#include <ctime>

#include <QString>
#include <QStringView>

#include "platform/base/types.h"
#include "platform/time/datetext.h"

class COleDateTimeSpan {
public:
    enum DateTimeSpanStatus : int { valid = 0, invalid = 1, null = 2 };

    COleDateTimeSpan() noexcept = default;
    // Invalid when not finite or longer than the whole range of valid dates.
    COleDateTimeSpan(double days) noexcept;
    COleDateTimeSpan(LONG days, int hours, int minutes, int seconds) noexcept;

    void SetDateTimeSpan(LONG days, int hours, int minutes, int seconds) noexcept;
    DateTimeSpanStatus GetStatus() const noexcept { return m_status; }
    void SetStatus(DateTimeSpanStatus status) noexcept { m_status = status; }

    // Whole units of the span rounded to the nearest second (half a second away from zero),
    // truncated toward zero; components carry the sign of the span. 0 when the span is not valid.
    double GetTotalDays() const noexcept;
    double GetTotalHours() const noexcept;
    double GetTotalMinutes() const noexcept;
    double GetTotalSeconds() const noexcept;
    LONG GetDays() const noexcept;
    LONG GetHours() const noexcept; // -23..23
    LONG GetMinutes() const noexcept; // -59..59
    LONG GetSeconds() const noexcept; // -59..59

    operator double() const noexcept { return m_span; }
    COleDateTimeSpan& operator=(double days) noexcept;

    // Valid spans within half a second of each other are equal; null equals null; anything else
    // involving a span that is not valid is unequal and unordered.
    bool operator==(const COleDateTimeSpan& other) const noexcept;
    bool operator!=(const COleDateTimeSpan& other) const noexcept { return !(*this == other); }
    bool operator<(const COleDateTimeSpan& other) const noexcept;
    bool operator>(const COleDateTimeSpan& other) const noexcept { return other < *this; }
    bool operator<=(const COleDateTimeSpan& other) const noexcept;
    bool operator>=(const COleDateTimeSpan& other) const noexcept { return other <= *this; }

    // A null operand gives null, else an invalid one gives invalid, else a result out of range.
    COleDateTimeSpan operator+(const COleDateTimeSpan& other) const noexcept;
    COleDateTimeSpan operator-(const COleDateTimeSpan& other) const noexcept;
    COleDateTimeSpan operator-() const noexcept;
    COleDateTimeSpan& operator+=(const COleDateTimeSpan& other) noexcept { return *this = *this + other; }
    COleDateTimeSpan& operator-=(const COleDateTimeSpan& other) noexcept { return *this = *this - other; }

    double m_span = 0.0;
    DateTimeSpanStatus m_status = valid;
};

class COleDateTime {
public:
    enum DateTimeStatus : int { valid = 0, invalid = 1, null = 2 };

    // 1899-12-30 00:00, valid.
    COleDateTime() noexcept = default;
    // Invalid when outside 0100-01-01 .. 9999-12-31 23:59:59.999 (m_dt keeps the value).
    COleDateTime(DATE date) noexcept;
    // Seconds since 1970-01-01 UTC, as local time.
    COleDateTime(std::time_t time) noexcept;
    // Calendar fields as given (no zone conversion), milliseconds included.
    COleDateTime(const SYSTEMTIME& systemTime) noexcept;
    // A UTC FILETIME, as local time.
    COleDateTime(const FILETIME& fileTime) noexcept;
    COleDateTime(int year, int month, int day, int hour, int minute, int second) noexcept;

    // The current local time.
    static COleDateTime GetCurrentTime() noexcept;

    DateTimeStatus GetStatus() const noexcept { return m_status; }
    void SetStatus(DateTimeStatus status) noexcept { m_status = status; }

    // false unless valid.
    bool GetAsSystemTime(SYSTEMTIME& systemTime) const noexcept;
    // -1 unless valid.
    int GetYear() const noexcept;
    int GetMonth() const noexcept; // 1..12
    int GetDay() const noexcept; // 1..31
    int GetHour() const noexcept; // 0..23
    int GetMinute() const noexcept; // 0..59
    int GetSecond() const noexcept; // 0..59
    int GetMillisecond() const noexcept; // 0..999
    int GetDayOfWeek() const noexcept; // 1 = Sunday .. 7 = Saturday
    int GetDayOfYear() const noexcept; // 1..366

    // Each returns the new status (0 valid, 1 invalid). Invalid fields (month 13, 2001-02-29,
    // hour 24, a year outside 100..9999) give status invalid and the zero date. SetDate sets the
    // time to 00:00:00; SetTime puts the time on 1899-12-30.
    int SetDateTime(int year, int month, int day, int hour, int minute, int second) noexcept;
    int SetDate(int year, int month, int day) noexcept;
    int SetTime(int hour, int minute, int second) noexcept;

    operator DATE() const noexcept { return m_dt; }
    COleDateTime& operator=(DATE date) noexcept;
    COleDateTime& operator=(std::time_t time) noexcept;
    COleDateTime& operator=(const SYSTEMTIME& systemTime) noexcept;
    COleDateTime& operator=(const FILETIME& fileTime) noexcept;

    // Valid dates within half a second of each other are equal (either spelling of a day-0 time);
    // null equals null; anything else involving a date that is not valid is unequal and unordered.
    bool operator==(const COleDateTime& other) const noexcept;
    bool operator!=(const COleDateTime& other) const noexcept { return !(*this == other); }
    bool operator<(const COleDateTime& other) const noexcept;
    bool operator>(const COleDateTime& other) const noexcept { return other < *this; }
    bool operator<=(const COleDateTime& other) const noexcept;
    bool operator>=(const COleDateTime& other) const noexcept { return other <= *this; }

    // Arithmetic runs on the linear day line, so it is right across 1899-12-30. A null operand
    // gives null, else an invalid one gives invalid, else a result out of range.
    COleDateTime operator+(const COleDateTimeSpan& span) const noexcept;
    COleDateTime operator-(const COleDateTimeSpan& span) const noexcept;
    COleDateTime& operator+=(const COleDateTimeSpan& span) noexcept { return *this = *this + span; }
    COleDateTime& operator-=(const COleDateTimeSpan& span) noexcept { return *this = *this - span; }
    COleDateTimeSpan operator-(const COleDateTime& other) const noexcept;

    // "YYYY-MM-DD", "YYYY-MM-DD hh:mm[:ss]" (a 'T' may stand for the blank) or "hh:mm[:ss]" (on
    // 1899-12-30), blanks around allowed; VAR_TIMEVALUEONLY / VAR_DATEVALUEONLY keep one part.
    // The locale plays no part. On failure: false, status invalid, the zero date.
    bool ParseDateTime(QStringView text, DWORD flags = 0, LCID lcid = LANG_USER_DEFAULT) noexcept;

    // The locale text (see VarBstrFromDate); empty for null, "Invalid DateTime" for invalid.
    QString Format(DWORD flags = 0, LCID lcid = LANG_USER_DEFAULT) const;
    // strftime-like with English names: %Y %y %m %d %H %I %M %S %p %b %B %a %A %j and %%; any other
    // "%x" is copied as it stands. Empty for null, "Invalid DateTime" for invalid.
    QString Format(QStringView pattern) const;

    DATE m_dt = 0.0;
    DateTimeStatus m_status = valid;
};
