/*
 * Checks how a time zone is turned into a yearly rule in a TIME_ZONE_INFORMATION, and how times
 * are converted between UTC and local time with such a rule or with the current zone. Rules come
 * either from vt::DeriveTimeZoneInformation or from the small builders below, and results are
 * compared as text. The current zone is process-wide state taken from TZ, so a test that depends
 * on it holds a ScopedTz while it runs. One table of times around clock changes is run through
 * both the current zone and a derived rule, which must agree.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include "platform/base/hresult.h"
#include "platform/time/systime.h"
#include "platform/time/tests/time_test_util.h"
#include "platform/time/timezone.h"

namespace {

using timetest::St;
using timetest::Text;

// Transition rule fields: month, day of week, week (5 = last), hour, minute.
struct RuleDate {
    // Day of week 0 is Sunday, so {3, 0, 5, 2, 0} means the last Sunday of March at 02:00.
    int month, dayOfWeek, week, hour, minute;
};

// The week number goes into wDay: {11, 0, 1, 2, 0} becomes wMonth 11, wDayOfWeek 0, wDay 1, wHour
// 2, the first Sunday of November at 02:00. A caller that sets wYear afterwards turns wDay into a
// day of the month.
SYSTEMTIME RuleSt(const RuleDate& r)
{
    SYSTEMTIME st;
    st.wMonth = static_cast<WORD>(r.month);
    st.wDayOfWeek = static_cast<WORD>(r.dayOfWeek);
    st.wDay = static_cast<WORD>(r.week);
    st.wHour = static_cast<WORD>(r.hour);
    st.wMinute = static_cast<WORD>(r.minute);
    return st;
}

// Covers all eight fields, year and weekday included, unlike Text, so equal strings mean equal
// transition dates.
std::string RuleText(const SYSTEMTIME& st)
{
    return std::to_string(st.wYear) + "/" + std::to_string(st.wMonth) + " dow " + std::to_string(st.wDayOfWeek) +
           " week " + std::to_string(st.wDay) + " " + std::to_string(st.wHour) + ":" + std::to_string(st.wMinute) +
           ":" + std::to_string(st.wSecond) + "." + std::to_string(st.wMilliseconds);
}

QDateTime Utc(int y, int m, int d, int h = 12)
{
    return QDateTime(QDate(y, m, d), QTime(h, 0), QTimeZone::utc());
}

// Bias is in minutes and is what must be added to local time to get UTC, so -60 is a zone one hour
// ahead. The zeroed months mean that there is no daylight saving rule.
TIME_ZONE_INFORMATION BiasOnly(LONG bias)
{
    TIME_ZONE_INFORMATION tz{};
    tz.Bias = bias;
    return tz;
}

// daylightBias is added to bias, not used in its place: -60 and -60 make -120 in summer, two hours
// ahead of UTC. The daylight date comes first in the arguments, and StandardBias stays 0.
TIME_ZONE_INFORMATION WithRule(LONG bias, LONG daylightBias, const RuleDate& daylight, const RuleDate& standard)
{
    TIME_ZONE_INFORMATION tz{};
    tz.Bias = bias;
    tz.DaylightBias = daylightBias;
    tz.DaylightDate = RuleSt(daylight);
    tz.StandardDate = RuleSt(standard);
    return tz;
}

// ---- rule derivation ----

struct DeriveCase {
    const char* zone;
    // Selects the year whose rule is derived and also decides which part of that year id must
    // name.
    QDateTime at;
    DWORD id;
    LONG bias;
    LONG daylightBias;
    RuleDate daylight; // month 0: no rule
    RuleDate standard;
    const char16_t* standardName; // null: not checked
    const char16_t* daylightName;
};

TEST(TimeZoneRule, DerivedFromTheZonesTransitions)
{
    // Expected rules are the zones' published ones (checked against Python's zoneinfo).
    const DeriveCase cases[] = {
        {"Europe/Berlin",
         Utc(2024, 7, 1),
         TIME_ZONE_ID_DAYLIGHT,
         -60,
         -60,
         {3, 0, 5, 2, 0},
         {10, 0, 5, 3, 0},
         u"Central European Standard Time",
         u"Central European Summer Time"},
        {"Europe/Berlin",
         Utc(2024, 1, 15),
         TIME_ZONE_ID_STANDARD,
         -60,
         -60,
         {3, 0, 5, 2, 0},
         {10, 0, 5, 3, 0},
         nullptr,
         nullptr},
        // 2023: the last Sunday of March is the 26th, a fourth Sunday.
        {"Europe/Berlin",
         Utc(2023, 1, 15),
         TIME_ZONE_ID_STANDARD,
         -60,
         -60,
         {3, 0, 5, 2, 0},
         {10, 0, 5, 3, 0},
         nullptr,
         nullptr},
        {"America/New_York",
         Utc(2024, 1, 15),
         TIME_ZONE_ID_STANDARD,
         300,
         -60,
         {3, 0, 2, 2, 0},
         {11, 0, 1, 2, 0},
         nullptr,
         nullptr},
        // Southern hemisphere, 30-minute daylight saving.
        {"Australia/Lord_Howe",
         Utc(2024, 7, 15),
         TIME_ZONE_ID_STANDARD,
         -630,
         -30,
         {10, 0, 1, 2, 0},
         {4, 0, 1, 2, 0},
         nullptr,
         nullptr},
        // The database calls Irish winter time the daylight one; the rule still names winter standard.
        {"Europe/Dublin",
         Utc(2024, 7, 15),
         TIME_ZONE_ID_DAYLIGHT,
         0,
         -60,
         {3, 0, 5, 1, 0},
         {10, 0, 5, 2, 0},
         u"Greenwich Mean Time",
         u"Irish Standard Time"},
        {"UTC", Utc(2024, 7, 1), TIME_ZONE_ID_UNKNOWN, 0, 0, {}, {}, nullptr, nullptr},
        {"Asia/Kolkata",
         Utc(2024, 7, 1),
         TIME_ZONE_ID_UNKNOWN,
         -330,
         0,
         {},
         {},
         u"India Standard Time",
         u"India Standard Time"},
        {"America/Sao_Paulo", Utc(2024, 1, 15), TIME_ZONE_ID_UNKNOWN, 180, 0, {}, {}, nullptr, nullptr},
        // A fourth Sunday that is also the last one (March 2029) is told apart by 2030.
        {"XST-1XDT,M3.4.0,M10.5.0/3",
         Utc(2029, 6, 1),
         TIME_ZONE_ID_DAYLIGHT,
         -60,
         -60,
         {3, 0, 4, 2, 0},
         {10, 0, 5, 3, 0},
         nullptr,
         nullptr},
        {"XST-1XDT,M3.5.0,M10.5.0/3",
         Utc(2029, 6, 1),
         TIME_ZONE_ID_DAYLIGHT,
         -60,
         -60,
         {3, 0, 5, 2, 0},
         {10, 0, 5, 3, 0},
         nullptr,
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " at " + c.at.toString(Qt::ISODate).toStdString());
        const QTimeZone zone{QByteArray(c.zone)};
        ASSERT_TRUE(zone.isValid());
        TIME_ZONE_INFORMATION tz;
        // A value no zone here has, so a Bias that was not written is noticed even where 0 is
        // expected.
        tz.Bias = 12345;
        EXPECT_EQ(vt::DeriveTimeZoneInformation(zone, c.at, &tz), c.id);
        EXPECT_EQ(tz.Bias, c.bias);
        EXPECT_EQ(tz.StandardBias, 0);
        EXPECT_EQ(tz.DaylightBias, c.daylightBias);
        SYSTEMTIME noRule;
        noRule.wMonth = 0;
        const SYSTEMTIME daylight = c.daylight.month ? RuleSt(c.daylight) : noRule;
        const SYSTEMTIME standard = c.standard.month ? RuleSt(c.standard) : noRule;
        // The table fills in both dates or neither, so the daylight month alone can pick the
        // branch. Without a rule just the zero months matter, and the other date fields are left
        // unchecked.
        if (c.daylight.month) {
            EXPECT_EQ(RuleText(tz.DaylightDate), RuleText(daylight));
            EXPECT_EQ(RuleText(tz.StandardDate), RuleText(standard));
        } else {
            EXPECT_EQ(tz.DaylightDate.wMonth, 0);
            EXPECT_EQ(tz.StandardDate.wMonth, 0);
        }
        if (c.standardName) {
            EXPECT_EQ(QString::fromUtf16(tz.StandardName), QString::fromUtf16(c.standardName));
        }
        if (c.daylightName) {
            EXPECT_EQ(QString::fromUtf16(tz.DaylightName), QString::fromUtf16(c.daylightName));
        }
    }
}

// The daylight period runs over the new year, from October to February, so a date in January lies
// inside it although the daylight month comes later in the calendar. Local time is then 180 - 60 =
// 120 minutes behind UTC.
TEST(TimeZoneRule, HistoricalYearsHaveTheirOwnRule)
{
    // Brazil kept daylight saving time until 2019, in the southern summer.
    TIME_ZONE_INFORMATION tz;
    EXPECT_EQ(vt::DeriveTimeZoneInformation(QTimeZone("America/Sao_Paulo"), Utc(2015, 1, 15), &tz),
              TIME_ZONE_ID_DAYLIGHT);
    EXPECT_EQ(tz.Bias, 180);
    EXPECT_EQ(tz.DaylightBias, -60);
    EXPECT_EQ(tz.DaylightDate.wMonth, 10);
    EXPECT_EQ(tz.StandardDate.wMonth, 2);
}

// Each block sets TZ and restores it at its closing brace, so the zones do not affect one another.
// The derived rule belongs to the year in which the test runs, hence the checks use zones whose
// rule has been stable, and the expected id depends on today's date.
TEST(TimeZoneRule, CurrentZoneFollowsTz)
{
    {
        timetest::ScopedTz tz("Europe/Berlin");
        TIME_ZONE_INFORMATION info;
        const DWORD id = GetTimeZoneInformation(&info);
        EXPECT_EQ(info.Bias, -60);
        EXPECT_EQ(info.DaylightBias, -60);
        EXPECT_EQ(RuleText(info.DaylightDate), RuleText(RuleSt({3, 0, 5, 2, 0})));
        EXPECT_EQ(RuleText(info.StandardDate), RuleText(RuleSt({10, 0, 5, 3, 0})));
        // The C library, reading the same zone database, says whether now is summer time.
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        ::localtime_r(&now, &local);
        EXPECT_EQ(id, local.tm_isdst > 0 ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD);
    }
    {
        timetest::ScopedTz tz("America/New_York"); // a change of TZ takes effect at once
        TIME_ZONE_INFORMATION info;
        // Whether standard or daylight applies depends on the day of the run, so the check is just
        // that the zone has a rule.
        EXPECT_NE(GetTimeZoneInformation(&info), TIME_ZONE_ID_UNKNOWN);
        EXPECT_EQ(info.Bias, 300);
        EXPECT_EQ(RuleText(info.DaylightDate), RuleText(RuleSt({3, 0, 2, 2, 0})));
    }
    {
        timetest::ScopedTz tz("UTC");
        TIME_ZONE_INFORMATION info;
        EXPECT_EQ(GetTimeZoneInformation(&info), TIME_ZONE_ID_UNKNOWN);
        EXPECT_EQ(info.Bias, 0);
        EXPECT_EQ(info.StandardDate.wMonth, 0);
    }
    {
        // A name that is not in the zone database gives UTC, not an error: the id is unknown, not
        // invalid, and the offset is 0 in July too.
        timetest::ScopedTz tz("No/Such_Zone");
        TIME_ZONE_INFORMATION info;
        EXPECT_EQ(GetTimeZoneInformation(&info), TIME_ZONE_ID_UNKNOWN);
        EXPECT_EQ(info.Bias, 0);
        EXPECT_EQ(vt::CurrentTimeZone().offsetFromUtc(Utc(2024, 7, 1)), 0);
    }
    EXPECT_EQ(GetTimeZoneInformation(nullptr), TIME_ZONE_ID_INVALID);
}

// ---- conversions ----

struct ConversionCase {
    const char* zone;
    // True means that in is UTC and expected is local time; false means the reverse.
    bool toLocal;
    SYSTEMTIME in;
    const char* expected;
};

// Expected values from Python's zoneinfo (fold=0 for repeated local times, which also reads a
// skipped one with the offset before the change).
const ConversionCase kAroundChanges[] = {
    {"Europe/Berlin", true, St(2024, 3, 31, 0, 59, 59, 500), "2024-03-31 01:59:59.500"},
    {"Europe/Berlin", true, St(2024, 3, 31, 1, 0, 0), "2024-03-31 03:00:00.000"},
    {"Europe/Berlin", true, St(2024, 10, 27, 0, 59, 59), "2024-10-27 02:59:59.000"},
    {"Europe/Berlin", true, St(2024, 10, 27, 1, 0, 0), "2024-10-27 02:00:00.000"},
    {"Europe/Berlin", true, St(2024, 7, 1, 12, 0, 0, 250), "2024-07-01 14:00:00.250"},
    {"Europe/Berlin", true, St(2024, 12, 31, 23, 30), "2025-01-01 00:30:00.000"},
    {"Europe/Berlin", false, St(2024, 3, 31, 1, 59, 59), "2024-03-31 00:59:59.000"},
    {"Europe/Berlin", false, St(2024, 3, 31, 2, 30), "2024-03-31 01:30:00.000"}, // skipped
    {"Europe/Berlin", false, St(2024, 3, 31, 3, 0), "2024-03-31 01:00:00.000"},
    {"Europe/Berlin", false, St(2024, 10, 27, 1, 59), "2024-10-26 23:59:00.000"},
    {"Europe/Berlin", false, St(2024, 10, 27, 2, 30), "2024-10-27 00:30:00.000"}, // repeated
    {"Europe/Berlin", false, St(2024, 10, 27, 3, 0), "2024-10-27 02:00:00.000"},
    {"Europe/Berlin", false, St(2024, 1, 15, 13, 0, 0, 999), "2024-01-15 12:00:00.999"},
    {"America/New_York", true, St(2024, 3, 10, 6, 59, 59), "2024-03-10 01:59:59.000"},
    {"America/New_York", true, St(2024, 3, 10, 7, 0), "2024-03-10 03:00:00.000"},
    {"America/New_York", true, St(2024, 11, 3, 5, 30), "2024-11-03 01:30:00.000"},
    {"America/New_York", true, St(2024, 11, 3, 6, 30), "2024-11-03 01:30:00.000"},
    {"America/New_York", false, St(2024, 11, 3, 1, 30), "2024-11-03 05:30:00.000"}, // repeated
    {"America/New_York", false, St(2024, 3, 10, 2, 15), "2024-03-10 07:15:00.000"}, // skipped
    {"America/New_York", false, St(2024, 1, 1, 0, 0), "2024-01-01 05:00:00.000"},
    {"Australia/Lord_Howe", true, St(2024, 1, 15, 12), "2024-01-15 23:00:00.000"},
    {"Australia/Lord_Howe", true, St(2024, 7, 15, 12), "2024-07-15 22:30:00.000"},
    {"Australia/Lord_Howe", true, St(2024, 4, 6, 14, 59), "2024-04-07 01:59:00.000"},
    {"Australia/Lord_Howe", true, St(2024, 4, 6, 15, 0), "2024-04-07 01:30:00.000"},
};

// Both functions take the zone, the input and the output in that order, so one table can drive
// either direction. A null tz selects the current zone.
BOOL Convert(bool toLocal, const TIME_ZONE_INFORMATION* tz, const SYSTEMTIME& in, SYSTEMTIME& out)
{
    return toLocal ? SystemTimeToTzSpecificLocalTime(tz, &in, &out) : TzSpecificLocalTimeToSystemTime(tz, &in, &out);
}

// Local times that are skipped or repeated use the offset from before the change. Berlin's 02:30
// on 31 March 2024 does not exist and is read at +1, giving 01:30 UTC; its 02:30 on 27 October
// happens twice and is read at +2, giving 00:30 UTC. Going to local time nothing is ambiguous: New
// York shows 01:30 for both 05:30 and 06:30 UTC on 3 November.
TEST(TimeZoneConversion, CurrentZoneAroundChanges)
{
    for (const auto& c : kAroundChanges) {
        timetest::ScopedTz tz(c.zone);
        SCOPED_TRACE(std::string(c.zone) + (c.toLocal ? " to local " : " to UTC ") + Text(c.in));
        SYSTEMTIME out;
        ASSERT_TRUE(Convert(c.toLocal, nullptr, c.in, out));
        EXPECT_EQ(Text(out), c.expected);
    }
}

TEST(TimeZoneConversion, DerivedRuleAroundChanges)
{
    // The zone given only by its yearly rule (taken from another year) converts the same way.
    for (const auto& c : kAroundChanges) {
        SCOPED_TRACE(std::string(c.zone) + (c.toLocal ? " to local " : " to UTC ") + Text(c.in));
        TIME_ZONE_INFORMATION rule;
        // The rule stores a week, not a date, so it can be applied to another year: Berlin's last
        // Sunday of March is the 29th in 2026 and the 31st in 2024. This works because the zones
        // in the table have the same rule in both years. The returned id is of no interest here.
        vt::DeriveTimeZoneInformation(QTimeZone(QByteArray(c.zone)), Utc(2026, 6, 1), &rule);
        SYSTEMTIME out;
        ASSERT_TRUE(Convert(c.toLocal, &rule, c.in, out));
        EXPECT_EQ(Text(out), c.expected);
    }
}

// Each date is in the local time in force just before its change. New York leaves standard time at
// 02:00 + 300 minutes = 07:00 UTC and daylight time at 02:00 + 240 minutes = 06:00 UTC, which is
// where the 2007 rows switch.
TEST(TimeZoneConversion, HandWrittenRules)
{
    // New York's rule since 2007 and Berlin's since 1996, evaluated for several years.
    const TIME_ZONE_INFORMATION newYork = WithRule(300, -60, {3, 0, 2, 2, 0}, {11, 0, 1, 2, 0});
    const TIME_ZONE_INFORMATION berlin = WithRule(-60, -60, {3, 0, 5, 2, 0}, {10, 0, 5, 3, 0});
    // With a year set, the third number is a day of the month, here 31 March and 27 October. The
    // rule then covers that one year: noon UTC on 1 July is 14:00 in 2024 but 13:00 in 2025.
    TIME_ZONE_INFORMATION absolute = WithRule(-60, -60, {3, 0, 31, 2, 0}, {10, 0, 27, 3, 0});
    absolute.DaylightDate.wYear = 2024; // only in 2024
    absolute.StandardDate.wYear = 2024;
    const struct {
        const TIME_ZONE_INFORMATION* tz;
        bool toLocal;
        SYSTEMTIME in;
        const char* expected;
    } cases[] = {
        {&newYork, true, St(2007, 3, 11, 6, 59), "2007-03-11 01:59:00.000"},
        {&newYork, true, St(2007, 3, 11, 7, 0), "2007-03-11 03:00:00.000"},
        {&newYork, true, St(2007, 11, 4, 5, 59), "2007-11-04 01:59:00.000"},
        {&newYork, true, St(2007, 11, 4, 6, 0), "2007-11-04 01:00:00.000"},
        {&berlin, true, St(2023, 3, 26, 0, 59), "2023-03-26 01:59:00.000"},
        {&berlin, true, St(2023, 3, 26, 1, 0), "2023-03-26 03:00:00.000"},
        {&berlin, true, St(2025, 3, 30, 1, 0), "2025-03-30 03:00:00.000"},
        {&berlin, false, St(2025, 3, 30, 2, 0), "2025-03-30 01:00:00.000"},
        {&berlin, false, St(2025, 10, 26, 2, 0), "2025-10-26 00:00:00.000"},
        {&absolute, true, St(2024, 7, 1, 12), "2024-07-01 14:00:00.000"},
        {&absolute, true, St(2025, 7, 1, 12), "2025-07-01 13:00:00.000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Text(c.in));
        SYSTEMTIME out;
        ASSERT_TRUE(Convert(c.toLocal, c.tz, c.in, out));
        EXPECT_EQ(Text(out), c.expected);
    }
}

// Local time is UTC minus the bias, so a bias of 90 takes 00:30 on 1 January back to 23:00 on 31
// December. With no clock changes no local time is skipped or repeated, so each row must also
// convert back exactly.
TEST(TimeZoneConversion, FixedBiasOfADevice)
{
    const struct {
        LONG bias;
        SYSTEMTIME utc;
        const char* local;
    } cases[] = {
        {-60, St(2024, 7, 1, 12), "2024-07-01 13:00:00.000"}, // summer: no daylight rule applies
        {-60, St(2024, 12, 31, 23, 30, 0, 5), "2025-01-01 00:30:00.005"},
        {90, St(2024, 1, 1, 0, 30), "2023-12-31 23:00:00.000"},
        {-330, St(2024, 1, 15, 12), "2024-01-15 17:30:00.000"},
        {0, St(2024, 2, 29, 8), "2024-02-29 08:00:00.000"},
    };
    for (const auto& c : cases) {
        const TIME_ZONE_INFORMATION tz = BiasOnly(c.bias);
        SYSTEMTIME local;
        ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(&tz, &c.utc, &local)) << c.bias;
        EXPECT_EQ(Text(local), c.local) << c.bias;
        SYSTEMTIME back;
        ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(&tz, &local, &back)) << c.bias;
        EXPECT_EQ(Text(back), Text(c.utc)) << c.bias;
    }
}

// A null zone uses the offset that was in force on the date itself, here -2 hours. An explicit
// rule knows a single pattern for every year, and the one taken from 2024 has no daylight saving,
// so the same instant comes out at -3 hours.
TEST(TimeZoneConversion, CurrentZoneUsesItsHistoryAnExplicitRuleDoesNot)
{
    timetest::ScopedTz tz("America/Sao_Paulo");
    const SYSTEMTIME utc = St(2015, 1, 15, 12);
    SYSTEMTIME local;
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local));
    EXPECT_EQ(Text(local), "2015-01-15 10:00:00.000"); // daylight saving time of 2015
    TIME_ZONE_INFORMATION rule;
    vt::DeriveTimeZoneInformation(vt::CurrentTimeZone(), Utc(2024, 1, 15), &rule);
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(&rule, &utc, &local));
    EXPECT_EQ(Text(local), "2015-01-15 09:00:00.000"); // 2024's rule: none
}

TEST(TimeZoneConversion, RejectsBadZonesAndTimes)
{
    const TIME_ZONE_INFORMATION good = WithRule(-60, -60, {3, 0, 5, 2, 0}, {10, 0, 5, 3, 0});
    // Starts from a valid zone each time, so a rejection can only come from the change that was
    // made.
    auto broken = [&](auto change) {
        TIME_ZONE_INFORMATION tz = good;
        change(tz);
        return tz;
    };
    // For a yearly rule the week must be 1 to 5, the weekday 0 to 6 and the hour below 24. The two
    // dates must be present or absent together.
    const TIME_ZONE_INFORMATION badZones[] = {
        broken([](auto& tz) { tz.StandardDate.wMonth = 13; }),
        broken([](auto& tz) { tz.DaylightDate.wDay = 6; }),
        broken([](auto& tz) { tz.DaylightDate.wDay = 0; }),
        broken([](auto& tz) { tz.StandardDate.wDayOfWeek = 7; }),
        broken([](auto& tz) { tz.StandardDate.wHour = 24; }),
        broken([](auto& tz) { tz.DaylightDate.wMonth = 0; }), // a standard date alone
        broken([](auto& tz) {
            tz.DaylightDate.wYear = 2023; // absolute, but no 29 February that year
            tz.DaylightDate.wMonth = 2;
            tz.DaylightDate.wDay = 29;
        }),
    };
    const SYSTEMTIME t = St(2024, 7, 1, 12);
    for (const auto& tz : badZones) {
        for (const bool toLocal : {true, false}) {
            // A marker date, to show that a failed conversion does not write to its output.
            SYSTEMTIME out = St(1999, 1, 1);
            SetLastError(ERROR_SUCCESS);
            EXPECT_FALSE(Convert(toLocal, &tz, t, out))
                << RuleText(tz.StandardDate) << " / " << RuleText(tz.DaylightDate);
            EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
            EXPECT_EQ(Text(out), "1999-01-01 00:00:00.000");
        }
    }
    // The result must stay within the years 1601 to 30827, not just the input. Two hours added to
    // 23:00 on 30827-12-31 gives 01:00 on 30828-01-01, and an hour taken from 00:30 on 1601-01-01
    // gives 23:30 on 1600-12-31.
    const TIME_ZONE_INFORMATION plus2 = BiasOnly(-120);
    const TIME_ZONE_INFORMATION minus1 = BiasOnly(60);
    const struct {
        const TIME_ZONE_INFORMATION* tz;
        bool toLocal;
        SYSTEMTIME in;
    } badTimes[] = {
        {&good, true, St(2024, 2, 30)},         {nullptr, true, St(2024, 13, 1)},
        {nullptr, false, St(1600, 12, 31)},     {&plus2, true, St(30827, 12, 31, 23)}, // local time would be in 30828
        {&minus1, true, St(1601, 1, 1, 0, 30)}, // local time would be in 1600
    };
    for (const auto& c : badTimes) {
        SYSTEMTIME out;
        EXPECT_FALSE(Convert(c.toLocal, c.tz, c.in, out)) << Text(c.in);
    }
    SYSTEMTIME out;
    EXPECT_FALSE(SystemTimeToTzSpecificLocalTime(&good, nullptr, &out));
    EXPECT_FALSE(TzSpecificLocalTimeToSystemTime(&good, &t, nullptr));
}

TEST(TimeZoneConversion, ConcurrentUse)
{
    // TZ is set before the first thread starts and restored after the last has been joined,
    // because changing the environment while other threads read it is not safe.
    timetest::ScopedTz tz("Europe/Berlin");
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int i = 0; i < 4; ++i) {
        // i is captured by value because the loop goes on changing it. Each thread writes to its
        // own element of failures, so no lock is needed, and the vector keeps its size while they
        // run.
        threads.emplace_back([i, &failures] {
            for (int n = 0; n < 200; ++n) {
                const SYSTEMTIME utc = St(2024, 7, 1, 12, n % 60);
                SYSTEMTIME local;
                SYSTEMTIME back;
                TIME_ZONE_INFORMATION info;
                // The order matters: each output is read only after the call that fills it has
                // succeeded. Noon UTC in July is 14:00 in Berlin, and the way back uses the
                // explicit rule in info, so both kinds of zone run concurrently.
                if (GetTimeZoneInformation(&info) == TIME_ZONE_ID_INVALID || info.Bias != -60 ||
                    !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) || local.wHour != 14 ||
                    !TzSpecificLocalTimeToSystemTime(&info, &local, &back) || Text(back) != Text(utc))
                    ++failures[i];
            }
        });
    }
    for (auto& t : threads)
        t.join();
    // Read after the joins, which make the threads' counts visible here.
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

} // namespace
