/*
 * Checks the conversion between DATE numbers and calendar fields in both directions, and the
 * linear day line that date arithmetic needs. A negative DATE counts days backwards in its whole
 * part but the time of day forwards in its fraction, so the tables cluster around day 0 and the
 * two ends of the range. Rejection tests preload the outputs with known values, which must survive
 * a refused call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/time/oledate.h"
#include "platform/time/tests/time_test_util.h"

namespace {

using timetest::St;
using timetest::Text;

// One millisecond as a fraction of a day. Doubles near 36,526 are about 0.6 microseconds apart, so
// tenths of a millisecond added to such a date still decide the rounding.
constexpr double kMs = 1.0 / 86'400'000.0;

// Dates whose calendar form is exact both ways (values checked against Python's datetime).
struct ExactCase {
    DATE date;
    SYSTEMTIME st;
    int dayOfWeek; // 0 = Sunday
};

// The fractions are halves and quarters, which binary holds exactly, so the way back can be
// compared with plain equality. In -109512.75 the day is -109512 (1600-02-29) and 0.75 is 18:00 on
// it. Likewise -657434.5 is noon of the first valid day, although the number is below -657434.
const ExactCase kExact[] = {
    {0.0, St(1899, 12, 30), 6},
    {2.0, St(1900, 1, 1), 1},
    {36526.0, St(2000, 1, 1), 6},
    {36526.5, St(2000, 1, 1, 12), 6},
    {45351.5, St(2024, 2, 29, 12), 4},
    {1.5, St(1899, 12, 31, 12), 0},
    // Negative dates: days counted back, the time of day counted forward.
    {-1.25, St(1899, 12, 29, 6), 5},
    {-1.0, St(1899, 12, 29), 5},
    {-109512.75, St(1600, 2, 29, 18), 2},
    {-657434.0, St(100, 1, 1), 5},
    {-657434.5, St(100, 1, 1, 12), 5},
    {2958465.0, St(9999, 12, 31), 5},
};

TEST(OleDate, CalendarBothWays)
{
    for (const auto& c : kExact) {
        SYSTEMTIME st;
        ASSERT_TRUE(VariantTimeToSystemTime(c.date, &st)) << c.date;
        EXPECT_EQ(Text(st), Text(c.st)) << c.date;
        EXPECT_EQ(st.wDayOfWeek, c.dayOfWeek) << c.date;
        // A value that no row expects, so an unwritten output fails the comparison.
        DATE back = 12345.0;
        ASSERT_TRUE(SystemTimeToVariantTime(&c.st, &back)) << Text(c.st);
        EXPECT_EQ(back, c.date) << Text(c.st);
    }
}

TEST(OleDate, MinusHalfIsNoonOfDayZeroButConvertsBackAsPlusHalf)
{
    // Both -0.5 and 0.5 have whole part zero and the same fraction, so they name one moment; the
    // conversion from calendar fields yields the positive spelling.
    SYSTEMTIME st;
    ASSERT_TRUE(VariantTimeToSystemTime(-0.5, &st));
    EXPECT_EQ(Text(st), "1899-12-30 12:00:00.000");
    DATE back = 0;
    ASSERT_TRUE(SystemTimeToVariantTime(&st, &back));
    EXPECT_EQ(back, 0.5);
}

// DATE to calendar with rounding to the nearest millisecond and its carries.
struct RoundCase {
    DATE date;
    const char* expected;
};

// Rounding happens on the time of day and then carries: 59,999.7 ms becomes 60,000, which is
// 00:01:00.000. For -1.9999999999 the day is -1 (1899-12-29) and the fraction is under 0.01 ms
// short of midnight, so it carries to 1899-12-30. In -657434.00001 the fraction is 0.00001 of a
// day, or 864 ms.
const RoundCase kRounding[] = {
    {36526.0 + 250 * kMs, "2000-01-01 00:00:00.250"},
    {36526.0 + 250.4 * kMs, "2000-01-01 00:00:00.250"},
    {36526.0 + 250.6 * kMs, "2000-01-01 00:00:00.251"},
    {36526.0 + 0.4 * kMs, "2000-01-01 00:00:00.000"},
    {36526.0 + 59'999.7 * kMs, "2000-01-01 00:01:00.000"},
    // 23:59:59.9996 carries into the next day, month and year.
    {36525.0 + 86'399'999.6 * kMs, "2000-01-01 00:00:00.000"},
    {36525.0 + 86'399'999.4 * kMs, "1999-12-31 23:59:59.999"},
    {2958465.0 + 86'399'999.0 * kMs, "9999-12-31 23:59:59.999"},
    // A negative date whose forward time of day rounds up lands on the following day (day 0).
    {-1.9999999999, "1899-12-30 00:00:00.000"},
    {-2.0 - 0.75 - 0.4 * kMs, "1899-12-28 18:00:00.000"},
    // Just before the first day the fraction still belongs to 0100-01-01.
    {-657434.00001, "0100-01-01 00:00:00.864"},
};

TEST(OleDate, MillisecondRounding)
{
    for (const auto& c : kRounding) {
        SYSTEMTIME st;
        ASSERT_TRUE(VariantTimeToSystemTime(c.date, &st)) << c.expected;
        EXPECT_EQ(Text(st), c.expected);
    }
}

TEST(OleDate, RejectsValuesOutsideTheRange)
{
    // The range test has to consider the rounded value: the third entry still lies on the last
    // day, but rounds up to 10000-01-01.
    const DATE bad[] = {
        -657435.0, // 0099-12-31
        2958466.0, // 10000-01-01
        2958465.0 + 86'399'999.6 * kMs, // rounds past 9999-12-31 23:59:59.999
        std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        1e300,
    };
    for (const DATE d : bad) {
        SYSTEMTIME st = St(2000, 1, 1);
        EXPECT_FALSE(VariantTimeToSystemTime(d, &st)) << d;
        EXPECT_EQ(Text(st), "2000-01-01 00:00:00.000") << "output touched for " << d;
        EXPECT_FALSE(vt::IsValidDate(d)) << d;
    }
    EXPECT_FALSE(VariantTimeToSystemTime(0.0, nullptr));
}

TEST(OleDate, RejectsInvalidCalendarFields)
{
    // Each entry breaks a single limit. 1900 is no leap year, being divisible by 100 but not by
    // 400, while 2000 is one and is accepted below.
    const SYSTEMTIME bad[] = {
        St(2001, 2, 29),          St(2001, 13, 1),
        St(2001, 0, 1),           St(2001, 1, 0),
        St(2001, 4, 31),          St(1900, 2, 29),
        St(2001, 1, 1, 24),       St(2001, 1, 1, 0, 60),
        St(2001, 1, 1, 0, 0, 60), St(2001, 1, 1, 0, 0, 0, 1000),
        St(99, 12, 31),           St(10000, 1, 1),
    };
    for (const auto& st : bad) {
        DATE d = 42.0;
        EXPECT_FALSE(SystemTimeToVariantTime(&st, &d)) << Text(st);
        EXPECT_EQ(d, 42.0) << Text(st);
    }
    const SYSTEMTIME leap = St(2000, 2, 29);
    DATE d = 0;
    // Shows that the fields are acceptable, so the null pointer is the only reason for the refusal
    // further down.
    EXPECT_TRUE(SystemTimeToVariantTime(&leap, &d));
    EXPECT_FALSE(SystemTimeToVariantTime(nullptr, &d));
    EXPECT_FALSE(SystemTimeToVariantTime(&leap, nullptr));
}

TEST(OleDate, EveryMillisecondSurvivesTheRoundTrip)
{
    // Across day 0, the first and last years and ordinary dates, at odd milliseconds.
    const SYSTEMTIME days[] = {St(1899, 12, 29), St(1899, 12, 30), St(1899, 12, 31), St(100, 1, 1),
                               St(9999, 12, 31), St(2024, 2, 29),  St(1600, 3, 1),   St(2038, 1, 19)};
    // Taken by value, because the inner loop overwrites the time fields.
    for (SYSTEMTIME st : days) {
        // The step is 86,659 + 7 = 86,666 ms, giving 997 samples a day. The second sample is
        // 00:01:26.666, so minutes, seconds and milliseconds change together.
        for (int ms = 0; ms < 86'400'000; ms += 86'400'000 / 997 + 7) {
            st.wHour = static_cast<WORD>(ms / 3'600'000);
            st.wMinute = static_cast<WORD>(ms / 60'000 % 60);
            st.wSecond = static_cast<WORD>(ms / 1000 % 60);
            st.wMilliseconds = static_cast<WORD>(ms % 1000);
            DATE d = 0;
            SYSTEMTIME back;
            ASSERT_TRUE(SystemTimeToVariantTime(&st, &d));
            ASSERT_TRUE(VariantTimeToSystemTime(d, &back));
            ASSERT_EQ(Text(back), Text(st));
        }
    }
}

TEST(OleDate, LinearLineAcrossDayZero)
{
    struct Case {
        DATE date;
        double linear;
    };
    // The linear value is the whole part plus the size of the fraction: -2.75 is -2 + 0.75 =
    // -1.25.
    const Case cases[] = {
        {0.0, 0.0}, {0.25, 0.25}, {-0.5, 0.5}, {-1.25, -0.75}, {-1.0, -1.0}, {-2.75, -1.25}, {36526.5, 36526.5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vt::DateToLinear(c.date), c.linear) << c.date;
    // Back to the DATE spelling: negative days keep their forward fraction; 0.5 stays 0.5.
    const Case back[] = {{0.5, 0.5}, {-1.25, -0.75}, {-1.0, -1.0}, {-2.75, -1.25}, {-1.75, -0.25}};
    // Linear -0.25 lies 0.75 into day -1, hence the DATE -1.75.
    for (const auto& c : back)
        EXPECT_EQ(vt::LinearToDate(c.linear), c.date) << c.linear;
}

} // namespace
