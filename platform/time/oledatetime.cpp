/*
 * Implements a date-time value and a time span, each a double in days with a status beside it.
 * Constructors and setters go through the assignment operators or SetDateTime, which set value and
 * status together. Arithmetic and comparison first move dates onto the number line of
 * vt::DateToLinear, since raw DATE values do not order correctly before day 0. Comparisons work in
 * milliseconds and treat values less than half a second apart as equal. Text is read by a small
 * ISO-like parser and written either in locale form or from a percent pattern.
 */
#include "platform/time/oledatetime.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "platform/time/calendar_p.h"
#include "platform/time/oledate.h"
#include "platform/time/systime.h"
#include "platform/time/timezone.h"

namespace {

// The distance between the first and the last valid date: no longer span can join two dates.
constexpr double kMaxSpanDays = vt::kMaxDateDay + 1.0 - vt::kMinDateDay;
// Shared by the rounding to seconds and by the comparisons, so that both draw the line at the same
// distance.
constexpr std::int64_t kHalfSecondMs = 500;

// The limit is 2,958,465 + 1 + 657,434 = 3,615,900 days in either direction. NaN and infinities
// fail.
bool SpanInRange(double days)
{
    return std::isfinite(days) && std::fabs(days) <= kMaxSpanDays;
}

// Days to whole milliseconds. Times carry milliseconds, so this is the resolution at which two
// values differ; it also absorbs the microsecond noise of subtracting two large day counts
// (two dates half a second apart give 0.4999998 s, and must count as half a second).
std::int64_t DaysToMs(double days)
{
    // The longest valid span gives about 3.1 x 10^14 ms, well inside 64 bits.
    return std::llround(days * 86'400'000.0);
}

// The span in whole seconds, half a second rounded away from zero.
std::int64_t RoundedSeconds(const COleDateTimeSpan& span)
{
    // A span that is not valid counts as 0 seconds, so the getters built on this return 0 for it;
    // only the status tells it from a real zero.
    if (span.m_status != COleDateTimeSpan::valid)
        return 0;
    const std::int64_t ms = DaysToMs(span.m_span);
    // Integer division cuts toward zero, so the half is added in the direction of the sign: 1500
    // ms gives 2 s, -1500 gives -2 and -1499 gives -1.
    return (ms + (ms < 0 ? -kHalfSecondMs : kHalfSecondMs)) / 1000;
}

bool FieldsToSystemTime(int year, int month, int day, int hour, int minute, int second, SYSTEMTIME& st)
{
    // Checked before the casts, because a WORD would wrap: month 65537 would turn into 1 and pass
    // as January. The calendar ranges are left to SystemTimeToVariantTime.
    auto fits = [](int v) { return v >= 0 && v <= 0xFFFF; };
    if (!fits(year) || !fits(month) || !fits(day) || !fits(hour) || !fits(minute) || !fits(second))
        return false;
    // Clears the milliseconds and the day of week, which are not set below.
    st = SYSTEMTIME{};
    st.wYear = static_cast<WORD>(year);
    st.wMonth = static_cast<WORD>(month);
    st.wDay = static_cast<WORD>(day);
    st.wHour = static_cast<WORD>(hour);
    st.wMinute = static_cast<WORD>(minute);
    st.wSecond = static_cast<WORD>(second);
    return true;
}

// UTC calendar fields to a local DATE in the current zone.
std::optional<DATE> UtcToLocalDate(const SYSTEMTIME& utc)
{
    SYSTEMTIME local;
    DATE date = 0;
    // The second call also checks the range, so a local date outside years 100 to 9999 gives
    // nullopt.
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) || !SystemTimeToVariantTime(&local, &date))
        return std::nullopt;
    return date;
}

// Built once on first use and shared by both Format overloads.
const QString& InvalidText()
{
    static const QString text = QStringLiteral("Invalid DateTime");
    return text;
}

// English whatever the locale. Indexed from 0, so callers pass wMonth - 1.
constexpr const char16_t* kMonthNames[12] = {u"January",   u"February", u"March",    u"April",
                                             u"May",       u"June",     u"July",     u"August",
                                             u"September", u"October",  u"November", u"December"};
// Indexed directly by wDayOfWeek, where 0 is Sunday.
constexpr const char16_t* kDayNames[7] = {u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                          u"Thursday", u"Friday", u"Saturday"};

// The width is a minimum: 5 at width 2 gives "05", while a longer number is kept whole.
QString Padded(int value, int width)
{
    return QStringLiteral("%1").arg(value, width, 10, QChar(u'0'));
}

// ---- the ISO-like reader ----

class Reader {
public:
    // Keeps a view and not a copy, so the text must outlive the reader. Take and Number are what
    // move the position.
    explicit Reader(QStringView text) : m_text(text) {}

    bool AtEnd() const { return m_pos >= m_text.size(); }
    // At the end this is a null character, so Take fails there for the characters the parser asks
    // for, without a check of its own.
    QChar Peek() const { return AtEnd() ? QChar() : m_text.at(m_pos); }
    bool Take(QChar c)
    {
        if (Peek() != c)
            return false;
        ++m_pos;
        return true;
    }
    // minDigits..maxDigits decimal digits.
    std::optional<int> Number(int minDigits, int maxDigits)
    {
        // Reads ASCII digits greedily up to the maximum: with a maximum of 4, "12345" gives 1234
        // and leaves the 5. On too few digits the position is not put back, so the caller must
        // give up, as ParseIso does. Its limit of four digits keeps the value from overflowing.
        int value = 0;
        int count = 0;
        while (count < maxDigits && !AtEnd() && Peek() >= u'0' && Peek() <= u'9') {
            value = value * 10 + (Peek().unicode() - u'0');
            ++m_pos;
            ++count;
        }
        if (count < minDigits)
            return std::nullopt;
        return value;
    }
    // Looks ahead without moving: "2024-3-5" qualifies, "9:30" does not.
    bool LooksLikeDate() const
    {
        // Four digits and a dash start a date; anything else must be a time.
        if (m_text.size() - m_pos < 5)
            return false;
        for (int i = 0; i < 4; ++i) {
            const QChar c = m_text.at(m_pos + i);
            if (c < u'0' || c > u'9')
                return false;
        }
        return m_text.at(m_pos + 4) == u'-';
    }

private:
    QStringView m_text;
    qsizetype m_pos = 0;
};

// The defaults are day 0 at midnight, so a text with only a time lands on 1899-12-30 and one with
// only a date gets 00:00:00.
struct Parsed {
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0;
};

// Accepts a date, a time, or a date followed by a time. It checks the shape and the digit counts
// but not the ranges: "2024-13-01" parses here and is refused later by SetDateTime.
std::optional<Parsed> ParseIso(QStringView text)
{
    Reader r(text.trimmed());
    Parsed p;
    if (r.LooksLikeDate()) {
        const auto y = r.Number(4, 4);
        if (!y || !r.Take(u'-'))
            return std::nullopt;
        const auto m = r.Number(1, 2);
        if (!m || !r.Take(u'-'))
            return std::nullopt;
        const auto d = r.Number(1, 2);
        if (!d)
            return std::nullopt;
        p.year = *y;
        p.month = *m;
        p.day = *d;
        // The text was trimmed, so a blank here means that a time must follow.
        if (r.AtEnd())
            return p;
        // A 'T' must be followed directly by the hour, whereas blanks may repeat.
        if (!r.Take(u'T')) {
            if (!r.Take(u' '))
                return std::nullopt;
            while (r.Take(u' ')) {}
        }
    }
    const auto h = r.Number(1, 2);
    if (!h || !r.Take(u':'))
        return std::nullopt;
    const auto mi = r.Number(2, 2);
    if (!mi)
        return std::nullopt;
    p.hour = *h;
    p.minute = *mi;
    // Seconds may be left out, but a second colon demands two digits.
    if (r.Take(u':')) {
        const auto s = r.Number(2, 2);
        if (!s)
            return std::nullopt;
        p.second = *s;
    }
    // Anything left over, such as ".250" or a zone letter, refuses the whole text.
    if (!r.AtEnd())
        return std::nullopt;
    return p;
}

} // namespace

// ---- COleDateTimeSpan ----

COleDateTimeSpan::COleDateTimeSpan(double days) noexcept
{
    *this = days;
}

COleDateTimeSpan::COleDateTimeSpan(LONG days, int hours, int minutes, int seconds) noexcept
{
    SetDateTimeSpan(days, hours, minutes, seconds);
}

// The parts are simply added up, so they may be negative or exceed their usual range: 0 days and
// 36 hours make 1.5 days. The assignment then checks the total.
void COleDateTimeSpan::SetDateTimeSpan(LONG days, int hours, int minutes, int seconds) noexcept
{
    *this = static_cast<double>(days) + hours / 24.0 + minutes / 1'440.0 + seconds / 86'400.0;
}

COleDateTimeSpan& COleDateTimeSpan::operator=(double days) noexcept
{
    // An out-of-range number is still stored; the status alone marks it.
    m_span = days;
    m_status = SpanInRange(days) ? valid : invalid;
    return *this;
}

// The totals are whole units cut toward zero after rounding to seconds: 1.75 days is 151,200 s,
// which gives 1 day here and 42 in GetTotalHours.
double COleDateTimeSpan::GetTotalDays() const noexcept
{
    return static_cast<double>(RoundedSeconds(*this) / 86'400);
}

double COleDateTimeSpan::GetTotalHours() const noexcept
{
    return static_cast<double>(RoundedSeconds(*this) / 3'600);
}

double COleDateTimeSpan::GetTotalMinutes() const noexcept
{
    return static_cast<double>(RoundedSeconds(*this) / 60);
}

double COleDateTimeSpan::GetTotalSeconds() const noexcept
{
    return static_cast<double>(RoundedSeconds(*this));
}

LONG COleDateTimeSpan::GetDays() const noexcept
{
    return static_cast<LONG>(RoundedSeconds(*this) / 86'400);
}

// The part left after whole days: 1.75 days gives 42 % 24 = 18. The remainder keeps the sign of
// the span, so -1.75 days gives -1 day and -18 hours.
LONG COleDateTimeSpan::GetHours() const noexcept
{
    return static_cast<LONG>(RoundedSeconds(*this) / 3'600 % 24);
}

LONG COleDateTimeSpan::GetMinutes() const noexcept
{
    return static_cast<LONG>(RoundedSeconds(*this) / 60 % 60);
}

LONG COleDateTimeSpan::GetSeconds() const noexcept
{
    return static_cast<LONG>(RoundedSeconds(*this) % 60);
}

bool COleDateTimeSpan::operator==(const COleDateTimeSpan& other) const noexcept
{
    if (m_status == valid && other.m_status == valid)
        return std::llabs(DaysToMs(m_span - other.m_span)) < kHalfSecondMs;
    return m_status == null && other.m_status == null;
}

// Uses the same half-second limit as equality, so for two valid spans exactly one of less, equal
// and greater holds.
bool COleDateTimeSpan::operator<(const COleDateTimeSpan& other) const noexcept
{
    return m_status == valid && other.m_status == valid && DaysToMs(other.m_span - m_span) >= kHalfSecondMs;
}

// Needs two valid spans, so two null ones are equal and yet not less-or-equal.
bool COleDateTimeSpan::operator<=(const COleDateTimeSpan& other) const noexcept
{
    return m_status == valid && other.m_status == valid && DaysToMs(m_span - other.m_span) < kHalfSecondMs;
}

namespace {
// Gives the status of a result whose operands are not both usable: 2 outranks 1, and nullopt means
// that both are 0 and the caller may compute. The numbers must stay in step with the enumerators
// of both status types.
template <typename Status> std::optional<Status> CombinedStatus(Status a, Status b)
{
    if (a == Status(2) || b == Status(2))
        return Status(2);
    if (a != Status(0) || b != Status(0))
        return Status(1);
    return std::nullopt;
}
} // namespace

COleDateTimeSpan COleDateTimeSpan::operator+(const COleDateTimeSpan& other) const noexcept
{
    COleDateTimeSpan result;
    if (const auto s = CombinedStatus(m_status, other.m_status)) {
        result.m_status = *s;
        return result;
    }
    // The constructor checks the range again, so a sum beyond the limit comes out invalid.
    return COleDateTimeSpan(m_span + other.m_span);
}

COleDateTimeSpan COleDateTimeSpan::operator-(const COleDateTimeSpan& other) const noexcept
{
    return *this + (-other);
}

COleDateTimeSpan COleDateTimeSpan::operator-() const noexcept
{
    // Copying first keeps the status, so a null or invalid span stays so when negated, and
    // subtraction can rely on addition for it.
    COleDateTimeSpan result = *this;
    result.m_span = -m_span;
    return result;
}

// ---- COleDateTime ----

COleDateTime::COleDateTime(DATE date) noexcept
{
    *this = date;
}

COleDateTime::COleDateTime(std::time_t time) noexcept
{
    *this = time;
}

COleDateTime::COleDateTime(const SYSTEMTIME& systemTime) noexcept
{
    *this = systemTime;
}

COleDateTime::COleDateTime(const FILETIME& fileTime) noexcept
{
    *this = fileTime;
}

COleDateTime::COleDateTime(int year, int month, int day, int hour, int minute, int second) noexcept
{
    SetDateTime(year, month, day, hour, minute, second);
}

// The clock is read as local time already, so no zone conversion follows. Milliseconds are kept.
COleDateTime COleDateTime::GetCurrentTime() noexcept
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    return COleDateTime(now);
}

COleDateTime& COleDateTime::operator=(DATE date) noexcept
{
    // The number is kept even when it is invalid, unlike in the other assignments, which store 0.0
    // on failure.
    m_dt = date;
    m_status = vt::IsValidDate(date) ? valid : invalid;
    return *this;
}

COleDateTime& COleDateTime::operator=(std::time_t time) noexcept
{
    using namespace vt::detail;
    // Beyond +-10^12 s (some 31,000 years) no FILETIME exists; the check also keeps the product
    // below from overflowing.
    constexpr std::time_t kLimit = 1'000'000'000'000;
    SYSTEMTIME utc;
    std::optional<DATE> local;
    // The limit is tested first, so the product is formed only for values that fit. If any step
    // fails, the optional stays empty and the result is invalid with value 0.0.
    if (time > -kLimit && time < kLimit && SystemTimeFromWallMs(static_cast<std::int64_t>(time) * 1000, utc))
        local = UtcToLocalDate(utc);
    m_dt = local.value_or(0.0);
    m_status = local ? valid : invalid;
    return *this;
}

// The fields are taken as they stand, without the conversion from UTC that time_t and FILETIME go
// through.
COleDateTime& COleDateTime::operator=(const SYSTEMTIME& systemTime) noexcept
{
    DATE date = 0;
    const bool ok = SystemTimeToVariantTime(&systemTime, &date);
    m_dt = ok ? date : 0.0;
    m_status = ok ? valid : invalid;
    return *this;
}

COleDateTime& COleDateTime::operator=(const FILETIME& fileTime) noexcept
{
    SYSTEMTIME utc;
    std::optional<DATE> local;
    if (FileTimeToSystemTime(&fileTime, &utc))
        local = UtcToLocalDate(utc);
    m_dt = local.value_or(0.0);
    m_status = local ? valid : invalid;
    return *this;
}

// Writes the output on success only. The conversion is still checked for a valid status.
bool COleDateTime::GetAsSystemTime(SYSTEMTIME& systemTime) const noexcept
{
    SYSTEMTIME st;
    if (m_status != valid || !VariantTimeToSystemTime(m_dt, &st))
        return false;
    systemTime = st;
    return true;
}

namespace {
// Common path of the field getters: each call converts the value afresh, and -1 stands for a date
// that is null or invalid. The fields come after rounding to the millisecond.
template <typename Field> int FieldOf(const COleDateTime& t, Field field)
{
    SYSTEMTIME st;
    return t.GetAsSystemTime(st) ? field(st) : -1;
}
} // namespace

int COleDateTime::GetYear() const noexcept
{
    return FieldOf(*this, [](const SYSTEMTIME& st) { return int{st.wYear}; });
}

int COleDateTime::GetMonth() const noexcept
{
    return FieldOf(*this, [](const SYSTEMTIME& st) { return int{st.wMonth}; });
}

int COleDateTime::GetDay() const noexcept
{
    return FieldOf(*this, [](const SYSTEMTIME& st) { return int{st.wDay}; });
}

int COleDateTime::GetHour() const noexcept
{
    return FieldOf(*this, [](const SYSTEMTIME& st) { return int{st.wHour}; });
}

int COleDateTime::GetMinute() const noexcept
{
    return FieldOf(*this, [](const SYSTEMTIME& st) { return int{st.wMinute}; });
}

int COleDateTime::GetSecond() const noexcept
{
    return FieldOf(*this, [](const SYSTEMTIME& st) { return int{st.wSecond}; });
}

int COleDateTime::GetMillisecond() const noexcept
{
    return FieldOf(*this, [](const SYSTEMTIME& st) { return int{st.wMilliseconds}; });
}

int COleDateTime::GetDayOfWeek() const noexcept
{
    // Shifts to 1 = Sunday through 7 = Saturday, which also keeps valid results apart from the -1
    // of a failure.
    return FieldOf(*this, [](const SYSTEMTIME& st) { return st.wDayOfWeek + 1; });
}

int COleDateTime::GetDayOfYear() const noexcept
{
    using namespace vt::detail;
    return FieldOf(*this, [](const SYSTEMTIME& st) {
        // The distance from 1 January plus one: 1 March 2024 is 60 days on, so it is day 61.
        return static_cast<int>(DaysFromCivil(st.wYear, st.wMonth, st.wDay) - DaysFromCivil(st.wYear, 1, 1) + 1);
    });
}

int COleDateTime::SetDateTime(int year, int month, int day, int hour, int minute, int second) noexcept
{
    SYSTEMTIME st;
    DATE date = 0;
    // The left side fills st, so it must run before the conversion reads it.
    const bool ok =
        FieldsToSystemTime(year, month, day, hour, minute, second, st) && SystemTimeToVariantTime(&st, &date);
    m_dt = ok ? date : 0.0;
    m_status = ok ? valid : invalid;
    // Callers get the new status, which ParseDateTime compares with valid.
    return m_status;
}

int COleDateTime::SetDate(int year, int month, int day) noexcept
{
    return SetDateTime(year, month, day, 0, 0, 0);
}

int COleDateTime::SetTime(int hour, int minute, int second) noexcept
{
    // 1899-12-30 is day 0, so the value is the bare fraction: 06:00 is 0.25.
    return SetDateTime(1899, 12, 30, hour, minute, second);
}

bool COleDateTime::operator==(const COleDateTime& other) const noexcept
{
    // The linear form makes -0.5 and 0.5, two spellings of the same noon, compare equal; their raw
    // difference would be a whole day.
    if (m_status == valid && other.m_status == valid)
        return std::llabs(DaysToMs(vt::DateToLinear(m_dt) - vt::DateToLinear(other.m_dt))) < kHalfSecondMs;
    return m_status == null && other.m_status == null;
}

bool COleDateTime::operator<(const COleDateTime& other) const noexcept
{
    // Raw values would order backwards before day 0: -1.25 is 06:00 and -1.75 is 18:00 of the same
    // day, while their linear forms -0.75 and -0.25 order correctly.
    return m_status == valid && other.m_status == valid &&
           DaysToMs(vt::DateToLinear(other.m_dt) - vt::DateToLinear(m_dt)) >= kHalfSecondMs;
}

bool COleDateTime::operator<=(const COleDateTime& other) const noexcept
{
    // As with spans, two null dates are equal but not less-or-equal.
    return m_status == valid && other.m_status == valid &&
           DaysToMs(vt::DateToLinear(m_dt) - vt::DateToLinear(other.m_dt)) < kHalfSecondMs;
}

COleDateTime COleDateTime::operator+(const COleDateTimeSpan& span) const noexcept
{
    COleDateTime result;
    // Dates and spans have different status types, so both are cast to int to share one template
    // argument.
    if (const auto s = CombinedStatus(static_cast<int>(m_status), static_cast<int>(span.m_status))) {
        result.m_status = static_cast<DateTimeStatus>(*s);
        return result;
    }
    // Half a day added to -1.25 gives -0.75 + 0.5 = -0.25 on the line, which is spelled -1.75:
    // 06:00 becomes 18:00 on the same day. The constructor then checks the range.
    return COleDateTime(vt::LinearToDate(vt::DateToLinear(m_dt) + span.m_span));
}

COleDateTime COleDateTime::operator-(const COleDateTimeSpan& span) const noexcept
{
    return *this + (-span);
}

COleDateTimeSpan COleDateTime::operator-(const COleDateTime& other) const noexcept
{
    COleDateTimeSpan result;
    if (const auto s = CombinedStatus(static_cast<int>(m_status), static_cast<int>(other.m_status))) {
        result.m_status = static_cast<COleDateTimeSpan::DateTimeSpanStatus>(*s);
        return result;
    }
    // The span limit covers the distance between the first and last valid dates, so two valid
    // dates give a valid span.
    return COleDateTimeSpan(vt::DateToLinear(m_dt) - vt::DateToLinear(other.m_dt));
}

// The locale argument is unnamed and has no effect; the accepted shape is the same for all
// locales.
bool COleDateTime::ParseDateTime(QStringView text, DWORD flags, LCID) noexcept
{
    auto parsed = ParseIso(text);
    if (parsed) {
        // The flags act after parsing, so the dropped part must have the right shape but its
        // ranges do not matter: "2024-13-01 08:30" read as time only gives 08:30. The time-only
        // flag wins if both are set.
        if (flags & VAR_TIMEVALUEONLY) {
            parsed->year = 1899;
            parsed->month = 12;
            parsed->day = 30;
        } else if (flags & VAR_DATEVALUEONLY) {
            parsed->hour = parsed->minute = parsed->second = 0;
        }
        if (SetDateTime(parsed->year, parsed->month, parsed->day, parsed->hour, parsed->minute, parsed->second) ==
            valid)
            return true;
    }
    // Also reached when parsing itself failed, so the previous value does not survive a bad text.
    m_dt = 0.0;
    m_status = invalid;
    return false;
}

QString COleDateTime::Format(DWORD flags, LCID lcid) const
{
    if (m_status == null)
        return {};
    // Stays false for an invalid date, so that case and a refused conversion end in the same text.
    // Null gives an empty text instead.
    bool ok = false;
    const QString text = m_status == valid ? vt::DateToLocaleText(m_dt, flags, lcid, &ok) : QString();
    return ok ? text : InvalidText();
}

QString COleDateTime::Format(QStringView pattern) const
{
    if (m_status == null)
        return {};
    SYSTEMTIME st;
    if (!GetAsSystemTime(st))
        return InvalidText();
    QString out;
    out.reserve(pattern.size() + 16);
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        // A percent sign at the very end has no code after it and is copied as it is.
        if (c != u'%' || i + 1 == pattern.size()) {
            out += c;
            continue;
        }
        const QChar code = pattern.at(++i);
        // Hours 0 and 12 both show as 12, and 13 shows as 1.
        const int hour12 = st.wHour % 12 == 0 ? 12 : st.wHour % 12;
        switch (code.unicode()) {
        case u'Y':
            // Not padded, so the year 850 gives three digits.
            out += QString::number(st.wYear);
            break;
        case u'y':
            // The last two digits with the zero kept: 2005 gives "05".
            out += Padded(st.wYear % 100, 2);
            break;
        case u'm':
            out += Padded(st.wMonth, 2);
            break;
        case u'd':
            out += Padded(st.wDay, 2);
            break;
        case u'H':
            out += Padded(st.wHour, 2);
            break;
        case u'I':
            out += Padded(hour12, 2);
            break;
        case u'M':
            out += Padded(st.wMinute, 2);
            break;
        case u'S':
            out += Padded(st.wSecond, 2);
            break;
        case u'p':
            out += QStringView(st.wHour < 12 ? u"AM" : u"PM");
            break;
        case u'B':
            out += QStringView(kMonthNames[st.wMonth - 1]);
            break;
        case u'b':
            // The short form is the first three letters: "September" gives "Sep".
            out += QStringView(kMonthNames[st.wMonth - 1]).left(3);
            break;
        case u'A':
            out += QStringView(kDayNames[st.wDayOfWeek]);
            break;
        case u'a':
            out += QStringView(kDayNames[st.wDayOfWeek]).left(3);
            break;
        case u'j':
            // Padded to three digits, so day 61 gives "061".
            out += Padded(GetDayOfYear(), 3);
            break;
        case u'%':
            out += u'%';
            break;
        default:
            // An unknown code is copied together with its percent sign, so nothing of the pattern
            // is lost.
            out += c;
            out += code;
            break;
        }
    }
    return out;
}
