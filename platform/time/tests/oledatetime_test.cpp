/*
 * Exercises the date and span classes from construction through comparison and arithmetic to text.
 * Many results are checked through Fields, which gives either the full calendar form or the status
 * number, so a date with the wrong status cannot pass. Tests that depend on the time zone pin it
 * with ScopedTz. Several tables sit around day 0, 1899-12-30, where the sign of a DATE changes but
 * its fraction goes on counting forward, so ordering or adding the raw numbers would give wrong
 * answers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <limits>

#include "platform/time/oledate.h"
#include "platform/time/oledatetime.h"
#include "platform/time/systime.h"
#include "platform/time/tests/time_test_util.h"

namespace {

using timetest::St;
using timetest::Text;

// One second as a fraction of a day; multiples near 0.5 probe the tolerance of comparisons and the
// rounding of spans.
constexpr double kSecond = 1.0 / 86'400.0;

// An invalid date gives "(status 1)" and a null one "(status 2)", so a mismatch shows its cause in
// the test output.
std::string Fields(const COleDateTime& t)
{
    SYSTEMTIME st;
    return t.GetAsSystemTime(st) ? Text(st) : std::string("(status ") + std::to_string(t.GetStatus()) + ")";
}

// The value stays 0.0, the same as in a default date, so only the status tells the two apart.
COleDateTime Null()
{
    COleDateTime t;
    t.SetStatus(COleDateTime::null);
    return t;
}

// ---- construction and status ----

TEST(OleDateTime, FieldConstructorValidates)
{
    // Year 70000 cut to the 16 bits of a SYSTEMTIME field would become 4464, a valid year, and
    // hour -1 would become 65535. The int arguments therefore have to be checked before any
    // narrowing.
    const struct {
        int y, mo, d, h, mi, s;
        bool valid;
    } cases[] = {
        {2000, 2, 29, 0, 0, 0, true},  {2001, 2, 29, 0, 0, 0, false}, {2001, 13, 1, 0, 0, 0, false},
        {2001, 0, 1, 0, 0, 0, false},  {2001, 1, 0, 0, 0, 0, false},  {2001, 1, 1, 24, 0, 0, false},
        {2001, 1, 1, 0, 60, 0, false}, {2001, 1, 1, 0, 0, 60, false}, {2001, 1, 1, -1, 0, 0, false},
        {100, 1, 1, 0, 0, 0, true},    {99, 12, 31, 0, 0, 0, false},  {9999, 12, 31, 23, 59, 59, true},
        {10000, 1, 1, 0, 0, 0, false}, {-2000, 1, 1, 0, 0, 0, false}, {70000, 1, 1, 0, 0, 0, false},
    };
    for (const auto& c : cases) {
        COleDateTime t(c.y, c.mo, c.d, c.h, c.mi, c.s);
        EXPECT_EQ(t.GetStatus() == COleDateTime::valid, c.valid) << c.y << "-" << c.mo << "-" << c.d << " " << c.h;
        if (!c.valid) {
            // A refused date holds 0.0, which would read as 1899-12-30, so the getters must go by
            // the status and return -1.
            EXPECT_EQ(t.m_dt, 0.0);
            EXPECT_EQ(t.GetYear(), -1);
            EXPECT_EQ(t.GetDayOfWeek(), -1);
        }
        // The setter has to accept and refuse the same fields as the constructor; its 0 and 1 are
        // the values of valid and invalid.
        COleDateTime s;
        EXPECT_EQ(s.SetDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s), c.valid ? 0 : 1);
    }
}

TEST(OleDateTime, DateConstructorRangeAndDefault)
{
    EXPECT_EQ(COleDateTime().GetStatus(), COleDateTime::valid);
    EXPECT_EQ(Fields(COleDateTime()), "1899-12-30 00:00:00.000");
    // The limits apply to whole days, so noon on the last day, 2958465.5, is still valid. NaN
    // needs a row of its own because it compares false with both bounds.
    const struct {
        DATE date;
        bool valid;
    } cases[] = {
        {-657434.0, true},
        {-657435.0, false},
        {2958465.5, true},
        {2958466.0, false},
        {std::numeric_limits<double>::quiet_NaN(), false},
        {-0.5, true},
    };
    for (const auto& c : cases) {
        const COleDateTime t(c.date);
        EXPECT_EQ(t.GetStatus() == COleDateTime::valid, c.valid) << c.date;
    }
    EXPECT_EQ(COleDateTime(-657435.0).m_dt, -657435.0); // the value is kept, only marked
}

TEST(OleDateTime, CalendarFields)
{
    // GetDayOfWeek counts from 1 for Sunday, unlike wDayOfWeek, which starts at 0. Day of year 64
    // for 5 March is 31 + 28 + 5. The third row is 0.4 ms short of midnight and rounds into 2001,
    // so the year, weekday and day of year must all be taken from the rounded moment, never from
    // the raw day number.
    const struct {
        DATE date;
        int y, mo, d, h, mi, s, ms, dow, doy;
    } cases[] = {
        {41703.0 + (7 * 3600 + 8 * 60 + 9) * kSecond, 2014, 3, 5, 7, 8, 9, 0, 4, 64},
        {36526.0 + 0.6 * kSecond, 2000, 1, 1, 0, 0, 0, 600, 7, 1}, // milliseconds, not a rounded second
        {36891.0 + 86'399.9996 * kSecond, 2001, 1, 1, 0, 0, 0, 0, 2, 1}, // 2000-12-31 23:59:59.9996
        {36891.0, 2000, 12, 31, 0, 0, 0, 0, 1, 366},
        {-1.25, 1899, 12, 29, 6, 0, 0, 0, 6, 363},
        {-0.5, 1899, 12, 30, 12, 0, 0, 0, 7, 364},
    };
    for (const auto& c : cases) {
        const COleDateTime t(c.date);
        SCOPED_TRACE(c.date);
        EXPECT_EQ(t.GetYear(), c.y);
        EXPECT_EQ(t.GetMonth(), c.mo);
        EXPECT_EQ(t.GetDay(), c.d);
        EXPECT_EQ(t.GetHour(), c.h);
        EXPECT_EQ(t.GetMinute(), c.mi);
        EXPECT_EQ(t.GetSecond(), c.s);
        EXPECT_EQ(t.GetMillisecond(), c.ms);
        EXPECT_EQ(t.GetDayOfWeek(), c.dow);
        EXPECT_EQ(t.GetDayOfYear(), c.doy);
    }
}

TEST(OleDateTime, SetDateAndSetTime)
{
    COleDateTime t;
    EXPECT_EQ(t.SetDate(2014, 3, 5), 0);
    EXPECT_EQ(Fields(t), "2014-03-05 00:00:00.000");
    // SetTime replaces the whole value, so the date set just before is lost and the time lands on
    // day 0.
    EXPECT_EQ(t.SetTime(7, 8, 9), 0);
    EXPECT_EQ(Fields(t), "1899-12-30 07:08:09.000");
    EXPECT_EQ(t.SetTime(24, 0, 0), 1);
    EXPECT_EQ(t.GetStatus(), COleDateTime::invalid);
    EXPECT_EQ(t.SetDate(2001, 2, 29), 1);
}

TEST(OleDateTime, FromSystemTimeKeepsMilliseconds)
{
    const COleDateTime t(St(2024, 2, 29, 13, 14, 15, 678));
    EXPECT_EQ(Fields(t), "2024-02-29 13:14:15.678");
    EXPECT_EQ(COleDateTime(St(2001, 2, 29)).GetStatus(), COleDateTime::invalid);
    // Preloaded to show that a null date leaves the caller's structure untouched.
    SYSTEMTIME out = St(1999, 1, 1);
    EXPECT_FALSE(Null().GetAsSystemTime(out));
    EXPECT_EQ(Text(out), "1999-01-01 00:00:00.000");
}

TEST(OleDateTime, FromUtcValuesGivesLocalTime)
{
    timetest::ScopedTz tz("Europe/Berlin");
    // Berlin is two hours ahead of UTC in July and one in January, so noon UTC must give 14:00
    // here and 13:00 below. An offset taken from today's date instead of the converted one would
    // fail one of the two.
    const std::time_t summer = 1'719'835'200; // 2024-07-01 12:00:00 UTC
    EXPECT_EQ(Fields(COleDateTime(summer)), "2024-07-01 14:00:00.000");
    EXPECT_EQ(Fields(COleDateTime(std::time_t{1'705'320'000})), "2024-01-15 13:00:00.000");
    const SYSTEMTIME utc = St(2024, 7, 1, 12, 0, 0, 250);
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&utc, &ft));
    EXPECT_EQ(Fields(COleDateTime(ft)), "2024-07-01 14:00:00.250");
    // The top bit is set, which FileTimeToSystemTime refuses; the constructor has to turn such a
    // value into the invalid status.
    const FILETIME bad = vt::U64ToFileTime(0xFFFF'FFFF'FFFF'FFFFull);
    EXPECT_EQ(COleDateTime(bad).GetStatus(), COleDateTime::invalid);
    // The largest time_t lies far beyond year 9999, and scaling it to finer units would overflow
    // 64 bits, so the conversion has to check the range first.
    EXPECT_EQ(COleDateTime(std::numeric_limits<std::time_t>::max()).GetStatus(), COleDateTime::invalid);
}

TEST(OleDateTime, CurrentTimeIsLocalNow)
{
    // An offset of five and a half hours exposes code that assumes whole hours, and the zone has
    // no daylight saving that could shift the clock between the readings.
    timetest::ScopedTz tz("Asia/Kolkata");
    SYSTEMTIME before;
    GetLocalTime(&before);
    const COleDateTime now = COleDateTime::GetCurrentTime();
    SYSTEMTIME after;
    GetLocalTime(&after);
    ASSERT_EQ(now.GetStatus(), COleDateTime::valid);
    // The reading must fall between the two around it. These comparisons carry the half-second
    // tolerance, so readings that close count as equal.
    EXPECT_TRUE(COleDateTime(before) <= now && now <= COleDateTime(after))
        << Text(before) << " " << Fields(now) << " " << Text(after);
}

// ---- comparison ----

TEST(OleDateTime, ComparisonHasAHalfSecondTolerance)
{
    const COleDateTime base(36526.0);
    // The bound is exclusive: 0.499 s apart is equal, 0.5 s is not. The -0.6 row is neither equal
    // nor less, which leaves greater as the only relation.
    const struct {
        double offsetSeconds;
        bool equal, less; // base vs base + offset
    } cases[] = {
        {0.0, true, false}, {0.4, true, false}, {-0.4, true, false},  {0.499, true, false},
        {0.5, false, true}, {0.6, false, true}, {-0.6, false, false}, {86'400.0, false, true},
    };
    for (const auto& c : cases) {
        // The sum is rounded to a double, with steps of about 0.6 microseconds at this size. The
        // 0.5 row may thus land slightly off the bound and must still count as unequal.
        const COleDateTime other(36526.0 + c.offsetSeconds * kSecond);
        SCOPED_TRACE(c.offsetSeconds);
        EXPECT_EQ(base == other, c.equal);
        EXPECT_EQ(base != other, !c.equal);
        EXPECT_EQ(base < other, c.less);
        EXPECT_EQ(other > base, c.less);
        EXPECT_EQ(base <= other, c.less || c.equal);
        EXPECT_EQ(base >= other, !c.less);
        // Exactly one of <, ==, > holds.
        EXPECT_EQ(int(base < other) + int(base == other) + int(base > other), 1);
    }
}

TEST(OleDateTime, ComparisonAcrossDayZeroAndStatus)
{
    EXPECT_TRUE(COleDateTime(-0.5) == COleDateTime(0.5)); // two spellings of one moment
    EXPECT_TRUE(COleDateTime(-1.25) < COleDateTime(-1.5)); // 06:00 before 12:00 on 1899-12-29
    // -1.75 is 18:00 on 1899-12-29, or -0.25 on the linear line, six hours before day 0.
    EXPECT_TRUE(COleDateTime(-1.75) < COleDateTime(0.0));
    COleDateTime invalid(2001, 2, 29, 0, 0, 0);
    EXPECT_TRUE(Null() == Null());
    // Both hold 0.0, so equality has to look at the status before the value.
    EXPECT_FALSE(Null() == COleDateTime());
    // An invalid date is unequal even to itself, as NaN is.
    EXPECT_FALSE(invalid == invalid);
    EXPECT_FALSE(invalid < COleDateTime());
    EXPECT_FALSE(COleDateTime() < invalid);
    // Rules out writing <= as the negation of >, which would give true here.
    EXPECT_FALSE(invalid <= invalid);
}

// ---- arithmetic ----

TEST(OleDateTime, ArithmeticAcrossDayZero)
{
    // The sums run on the linear line and are then spelled as a DATE again. For 0.25 - 0.5 the
    // linear result is -0.25, which is 18:00 on the day before and is spelled -1.75; left as the
    // raw -0.25 it would read as 06:00 on day 0.
    const struct {
        DATE start;
        double spanDays;
        const char* expected;
        DATE expectedDate;
    } cases[] = {
        {-1.25, 1.0, "1899-12-30 06:00:00.000", 0.25},        {0.25, -0.5, "1899-12-29 18:00:00.000", -1.75},
        {-1.75, 0.5, "1899-12-30 06:00:00.000", 0.25},        {-1.25, -1.0, "1899-12-28 06:00:00.000", -2.25},
        {0.5, -1.0, "1899-12-29 12:00:00.000", -1.5},         {-0.5, 0.25, "1899-12-30 18:00:00.000", 0.75},
        {36526.0, -36527.0, "1899-12-29 00:00:00.000", -1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + " + " + std::to_string(c.spanDays));
        const COleDateTime t = COleDateTime(c.start) + COleDateTimeSpan(c.spanDays);
        ASSERT_EQ(t.GetStatus(), COleDateTime::valid);
        EXPECT_EQ(Fields(t), c.expected);
        // Pins the spelling as well as the moment: a result on day 0 must be 0.75, not -0.75.
        // Exact equality works because these values are quarters of a day.
        EXPECT_EQ(t.m_dt, c.expectedDate);
        // Subtracting the negated span must lead to the same moment as adding the span.
        const COleDateTime u = COleDateTime(c.start) - COleDateTimeSpan(-c.spanDays);
        EXPECT_EQ(Fields(u), c.expected);
        // The difference back is the span.
        EXPECT_DOUBLE_EQ((t - COleDateTime(c.start)).m_span, c.spanDays);
    }
}

TEST(OleDateTime, HourStepsThroughDayZero)
{
    COleDateTime t(1899, 12, 29, 22, 0, 0);
    // An hour is 1/24 of a day, which binary cannot hold exactly, so repeated steps gather tiny
    // errors.
    const COleDateTimeSpan hour(0, 1, 0, 0);
    // The second step lands on the join at day 0. A sum a hair below zero would belong to day -1
    // with a fraction just under 1, and rounding to the millisecond carries it to 00:00 on
    // 1899-12-30.
    const char* expected[] = {"1899-12-29 23:00:00.000", "1899-12-30 00:00:00.000", "1899-12-30 01:00:00.000"};
    for (const char* e : expected) {
        t += hour;
        EXPECT_EQ(Fields(t), e);
    }
    // Going back crosses day 0 the other way and has to undo the three steps.
    for (int i = 0; i < 3; ++i)
        t -= hour;
    EXPECT_EQ(Fields(t), "1899-12-29 22:00:00.000");
}

TEST(OleDateTime, ArithmeticStatus)
{
    COleDateTimeSpan nullSpan;
    nullSpan.SetStatus(COleDateTimeSpan::null);
    const COleDateTime invalid(2001, 2, 29, 0, 0, 0);
    const COleDateTimeSpan day(1.0);
    EXPECT_EQ((invalid + day).GetStatus(), COleDateTime::invalid);
    EXPECT_EQ((Null() + day).GetStatus(), COleDateTime::null);
    EXPECT_EQ((COleDateTime() + nullSpan).GetStatus(), COleDateTime::null);
    // Null outranks invalid, whichever side it stands on.
    EXPECT_EQ((invalid + nullSpan).GetStatus(), COleDateTime::null);
    // Both operands are valid here; the result, noon on 10000-01-01, is not. The next line does
    // the same at the lower end, reaching 0099-12-31.
    EXPECT_EQ((COleDateTime(9999, 12, 31, 12, 0, 0) + day).GetStatus(), COleDateTime::invalid);
    EXPECT_EQ((COleDateTime(100, 1, 1, 12, 0, 0) - day).GetStatus(), COleDateTime::invalid);
    // The difference of two dates is a span, so the status has to cross from one enum to the
    // other.
    EXPECT_EQ((COleDateTime() - invalid).GetStatus(), COleDateTimeSpan::invalid);
    EXPECT_EQ((Null() - COleDateTime()).GetStatus(), COleDateTimeSpan::null);
}

// ---- spans ----

TEST(OleDateTimeSpan, Components)
{
    // The span is rounded to whole seconds before it is split. In the fifth row 3,599.6 s becomes
    // 3,600, which is 1 hour, 0 minutes, 0 seconds; splitting first could leave 59 minutes and 60
    // seconds. A negative span has no forward fraction as a DATE has: -1.75 is -42 hours, split
    // into -1 day and -18 hours. Totals are truncated, so 129,601 s still counts as 2,160 minutes.
    const struct {
        double days;
        LONG d, h, m, s;
        double totalSeconds, totalMinutes, totalHours, totalDays;
    } cases[] = {
        {1.5 + 0.4 * kSecond, 1, 12, 0, 0, 129'600, 2'160, 36, 1},
        {1.5 + 0.5 * kSecond, 1, 12, 0, 1, 129'601, 2'160, 36, 1}, // half a second rounds away from zero
        {-(1.5 + 0.5 * kSecond), -1, -12, 0, -1, -129'601, -2'160, -36, -1},
        {-1.75, -1, -18, 0, 0, -151'200, -2'520, -42, -1},
        {(59 * 60 + 59.6) * kSecond, 0, 1, 0, 0, 3'600, 60, 1, 0}, // carries through minutes and hours
        {0.0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const COleDateTimeSpan s(c.days);
        SCOPED_TRACE(c.days);
        EXPECT_EQ(s.GetDays(), c.d);
        EXPECT_EQ(s.GetHours(), c.h);
        EXPECT_EQ(s.GetMinutes(), c.m);
        EXPECT_EQ(s.GetSeconds(), c.s);
        EXPECT_EQ(s.GetTotalSeconds(), c.totalSeconds);
        EXPECT_EQ(s.GetTotalMinutes(), c.totalMinutes);
        EXPECT_EQ(s.GetTotalHours(), c.totalHours);
        EXPECT_EQ(s.GetTotalDays(), c.totalDays);
    }
}

TEST(OleDateTimeSpan, HalfASecondBetweenTwoDatesRoundsUp)
{
    // The subtraction of two large day counts is not exact; half a second must stay half a second.
    const COleDateTime a(45000.0);
    // Near 45,000 a double moves in steps of about 0.6 microseconds, so the difference can come
    // out just under 0.5 s. Rounding without some slack would then give 0 instead of 1.
    const COleDateTime b(45000.0 + 0.5 * kSecond);
    EXPECT_EQ((b - a).GetTotalSeconds(), 1.0);
    EXPECT_EQ((a - b).GetTotalSeconds(), -1.0);
    // Equality must draw the line at the same place as the rounding above.
    EXPECT_FALSE(a == b);
}

TEST(OleDateTimeSpan, ConstructionStatusAndComparison)
{
    EXPECT_DOUBLE_EQ(COleDateTimeSpan(1, 2, 3, 4).m_span, 1.0 + 2 / 24.0 + 3 / 1440.0 + 4 / 86'400.0);
    EXPECT_EQ(COleDateTimeSpan(std::numeric_limits<double>::infinity()).GetStatus(), COleDateTimeSpan::invalid);
    // The valid dates cover 2,958,465 + 657,434 = 3,615,899 days, so 4,000,000 is too long. A span
    // of -3,000,000 days fits, although no valid date has that number.
    EXPECT_EQ(COleDateTimeSpan(4'000'000.0).GetStatus(), COleDateTimeSpan::invalid);
    EXPECT_EQ(COleDateTimeSpan(-3'000'000.0).GetStatus(), COleDateTimeSpan::valid);
    // Each operand is within the limit, but their sum of 6,000,000 days is not, so the result has
    // to be checked again.
    EXPECT_EQ((COleDateTimeSpan(3'000'000.0) + COleDateTimeSpan(3'000'000.0)).GetStatus(), COleDateTimeSpan::invalid);
    EXPECT_EQ(COleDateTimeSpan(4'000'000.0).GetTotalSeconds(), 0.0);
    EXPECT_TRUE(COleDateTimeSpan(0.4 * kSecond) == COleDateTimeSpan(0.0));
    EXPECT_TRUE(COleDateTimeSpan(0.0) < COleDateTimeSpan(0.6 * kSecond));
    // Within the tolerance the two are equal, so neither may be less than the other.
    EXPECT_FALSE(COleDateTimeSpan(0.0) < COleDateTimeSpan(0.4 * kSecond));
    EXPECT_TRUE(COleDateTimeSpan(-1.0) <= COleDateTimeSpan(-1.0));
    EXPECT_DOUBLE_EQ((COleDateTimeSpan(1.0) - COleDateTimeSpan(0.25)).m_span, 0.75);
    EXPECT_DOUBLE_EQ((-COleDateTimeSpan(0.25)).m_span, -0.25);
    COleDateTimeSpan s(1.0);
    s += COleDateTimeSpan(1.0);
    s -= COleDateTimeSpan(0.5);
    EXPECT_DOUBLE_EQ(s.m_span, 1.5);
}

// ---- text ----

TEST(OleDateTime, FormatPattern)
{
    // A Wednesday and the 64th day of its year, with one-digit fields throughout, so missing zero
    // padding shows up in the text.
    const COleDateTime t(2014, 3, 5, 7, 8, 9);
    // An unknown specifier such as %q and a lone % at the end are copied unchanged, while %%
    // collapses to a single sign.
    const struct {
        const char16_t* pattern;
        const char16_t* expected;
    } cases[] = {
        {u"%Y%m%dT%H%M%S", u"20140305T070809"},
        {u"%y|%b|%B|%a|%A|%j", u"14|Mar|March|Wed|Wednesday|064"},
        {u"%I:%M %p", u"07:08 AM"},
        {u"100%% %q %", u"100% %q %"},
        {u"", u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(t.Format(c.pattern), QString::fromUtf16(c.expected)) << QString::fromUtf16(c.pattern).toStdString();
    // The 12-hour clock has no hour 0: midnight is 12 AM and noon is 12 PM, so 0 and 12 both print
    // as 12.
    const struct {
        int hour;
        const char16_t* expected;
    } hours[] = {{0, u"12 AM"}, {11, u"11 AM"}, {12, u"12 PM"}, {23, u"11 PM"}};
    for (const auto& h : hours)
        EXPECT_EQ(COleDateTime(2014, 3, 5, h.hour, 0, 0).Format(u"%I %p"), QString::fromUtf16(h.expected));
    // %Y does not pad the year to four digits, while %y pads 100 mod 100 to 00.
    EXPECT_EQ(COleDateTime(100, 1, 1, 0, 0, 0).Format(u"%Y %y"), QStringLiteral("100 00"));
    EXPECT_EQ(Null().Format(u"%Y"), QString());
    EXPECT_EQ(COleDateTime(2001, 2, 29, 0, 0, 0).Format(u"%Y"), QStringLiteral("Invalid DateTime"));
}

TEST(OleDateTime, ParseDateTime)
{
    // Month and day may have one digit, but the year needs four and the minutes two, so "14-03-05"
    // and "07:8" are refused. "0099-12-31" is well formed yet lies before year 100. Trailing
    // blanks are accepted where a trailing letter is not.
    const struct {
        const char16_t* text;
        DWORD flags;
        const char* expected; // null: refused
    } cases[] = {
        {u"2014-03-05 07:08:09", 0, "2014-03-05 07:08:09.000"},
        {u"  2014-03-05T07:08  ", 0, "2014-03-05 07:08:00.000"},
        {u"2014-3-5", 0, "2014-03-05 00:00:00.000"},
        {u"07:08:09", 0, "1899-12-30 07:08:09.000"},
        {u"2014-03-05 07:08:09", VAR_DATEVALUEONLY, "2014-03-05 00:00:00.000"},
        {u"2014-03-05 07:08:09", VAR_TIMEVALUEONLY, "1899-12-30 07:08:09.000"},
        {u"2001-02-29", 0, nullptr},
        {u"2014-13-01 00:00", 0, nullptr},
        {u"2014-03-05 24:00", 0, nullptr},
        {u"2014-03-05 07:8", 0, nullptr},
        {u"2014-03-05 07:08:09x", 0, nullptr},
        {u"0099-12-31", 0, nullptr},
        {u"14-03-05", 0, nullptr},
        {u"", 0, nullptr},
        {u"tomorrow", 0, nullptr},
    };
    for (const auto& c : cases) {
        // Starts as a valid date other than zero, so a failed parse that leaves the object alone
        // is caught by the status and value checks below.
        COleDateTime t(36526.0);
        const bool ok = t.ParseDateTime(c.text, c.flags);
        SCOPED_TRACE(QString::fromUtf16(c.text).toStdString());
        EXPECT_EQ(ok, c.expected != nullptr);
        if (c.expected) {
            EXPECT_EQ(Fields(t), c.expected);
        } else {
            EXPECT_EQ(t.GetStatus(), COleDateTime::invalid);
            EXPECT_EQ(t.m_dt, 0.0);
        }
    }
}

} // namespace
