/*
 * Checks the conversions between the time forms the records use: DATE values, 100 ns counts from
 * 2000, 90 kHz archive stamps, calendar fields and Unix seconds. The cases sit mostly at the
 * edges, such as rounding that carries into the next second, dates before day 0 of DATE, values
 * out of range and NaN. Calendar results are compared as text made by Text(), and some tests
 * convert there and back, so they rely on both directions agreeing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "records/timevalues.h"

using namespace Quendar;

namespace {
// Nothing is validated, so tests can build impossible dates such as month 13. The day of the week
// is not set, and Text() leaves it out, so it plays no part in the comparisons.
SYSTEMTIME Cal(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    SYSTEMTIME t;
    t.wYear = static_cast<WORD>(y);
    t.wMonth = static_cast<WORD>(mo);
    t.wDay = static_cast<WORD>(d);
    t.wHour = static_cast<WORD>(h);
    t.wMinute = static_cast<WORD>(mi);
    t.wSecond = static_cast<WORD>(s);
    t.wMilliseconds = static_cast<WORD>(ms);
    return t;
}

std::string Text(const SYSTEMTIME& t)
{
    return QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d.%03d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                             t.wSecond, t.wMilliseconds)
        .toStdString();
}

// One second as a fraction of a day, the unit of DATE.
constexpr double kSecond = 1.0 / 86400.0;
// 2000-01-01 00:00:00 as 90 kHz ticks since 1601 (its file time is 125,911,584,000,000,000).
constexpr std::uint64_t kTicks2000 = 1'133'204'256'000'000ull;
} // namespace

TEST(Base2000Time, FromDate)
{
    struct Case {
        DATE date;
        std::int64_t value;
    };
    const Case cases[] = {
        {36526.0, 0},
        {36527.5, 1'296'000'000'000},
        {36525.0, -864'000'000'000},
        // One step of the double either side: 6.29 units, truncated towards zero.
        {std::nextafter(36526.0, 1e9), 6},
        {std::nextafter(36526.0, -1e9), -6},
        {36526.25, 216'000'000'000},
        {0.0, -36526 * 864'000'000'000},
        {-1.25, -31'559'112'000'000'000}, // 1899-12-29 06:00, a quarter day after day -1
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {1e300, std::numeric_limits<std::int64_t>::max()},
        {-1e300, std::numeric_limits<std::int64_t>::min()},
        {std::numeric_limits<double>::infinity(), std::numeric_limits<std::int64_t>::max()},
        {-std::numeric_limits<double>::infinity(), std::numeric_limits<std::int64_t>::min()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CBase2000Time::FromDate(c.date).Raw(), c.value) << c.date;
}

TEST(Base2000Time, ToDateAndRawHalves)
{
    EXPECT_EQ(CBase2000Time(-864'000'000'000).ToDate(), 36525.0);
    EXPECT_EQ(CBase2000Time(1'296'000'000'000).ToDate(), 36527.5);
    EXPECT_DOUBLE_EQ(CBase2000Time(-31'559'112'000'000'000).ToDate(), -1.25);
    const DATE back = CBase2000Time::FromDate(40000.123456).ToDate();
    // The way back is not exact because the count drops anything below 100 ns; 1e-9 days is about
    // 86 microseconds.
    EXPECT_NEAR(back, 40000.123456, 1e-9);

    // The low half comes first in FromRaw(), and the top bit of the high half is the sign.
    const CBase2000Time t = CBase2000Time::FromRaw(0x89ABCDEF, 0x01234567);
    EXPECT_EQ(t.Raw(), 0x0123456789ABCDEFll);
    EXPECT_EQ(t.Low(), 0x89ABCDEFu);
    EXPECT_EQ(t.High(), 0x01234567u);
    EXPECT_EQ(CBase2000Time::FromRaw(0, 0x80000000).Raw(), std::numeric_limits<std::int64_t>::min());
}

// The first value is -2^32. Compared as unsigned halves it would come out later than zero.
TEST(Base2000Time, ComparesAsSigned)
{
    const CBase2000Time negative = CBase2000Time::FromRaw(0, 0xFFFFFFFF);
    const CBase2000Time zero(0);
    const CBase2000Time one(1);
    EXPECT_TRUE(negative.IsEarlierThan(zero));
    EXPECT_FALSE(negative.IsLaterThan(zero));
    EXPECT_TRUE(one.IsLaterThan(zero));
    EXPECT_FALSE(zero.IsLaterThan(zero));
    EXPECT_FALSE(zero.IsEarlierThan(zero));
    EXPECT_TRUE(zero.Equals(CBase2000Time(0)));
    // Both values have 1 in the low half, so comparing that half alone would call them equal.
    EXPECT_FALSE(one.Equals(CBase2000Time(1ll << 32 | 1)));
}

// Milliseconds are rounded, not cut, so 0.9996 s becomes 1000 and has to carry; just before
// midnight the carry reaches the date. For negative dates the whole part picks the day and the
// size of the fraction is the time, so -1.25 is 06:00 on day -1.
TEST(DateCalendar, DateToCalendarWithMilliseconds)
{
    struct Case {
        DATE date;
        SYSTEMTIME expected;
    };
    const Case cases[] = {
        {36526.0, Cal(2000, 1, 1)},
        {36526.0 + 0.9996 * kSecond, Cal(2000, 1, 1, 0, 0, 1, 0)}, // rounds to 1000: the next second
        {36526.0 + 0.0004 * kSecond, Cal(2000, 1, 1)},
        {36526.5 + 0.123 * kSecond, Cal(2000, 1, 1, 12, 0, 0, 123)},
        {36526.0 + 86399.9996 * kSecond, Cal(2000, 1, 2)},
        {2.0, Cal(1900, 1, 1)},
        {-1.25, Cal(1899, 12, 29, 6)},
        {-1.25 - 0.5 * kSecond, Cal(1899, 12, 29, 6, 0, 0, 500)}, // time of day counted forward
        {-109205.0, Cal(1601, 1, 1)},
        {2958465.0 + 86399.25 * kSecond, Cal(9999, 12, 31, 23, 59, 59, 250)},
    };
    for (const Case& c : cases) {
        SYSTEMTIME t;
        ASSERT_TRUE(DateToCalendar(c.date, &t)) << c.date;
        EXPECT_EQ(Text(t), Text(c.expected)) << c.date;
    }
    SYSTEMTIME t;
    EXPECT_FALSE(DateToCalendar(std::numeric_limits<double>::quiet_NaN(), &t));
    // Beyond 2958465, which is 9999-12-31, the last day a DATE can hold.
    EXPECT_FALSE(DateToCalendar(3e6, &t));
    EXPECT_FALSE(DateToCalendar(36526.0, nullptr));
}

TEST(DateCalendar, CalendarToDateAddsMillisecondsOnTheNumberLine)
{
    DATE d = 0;
    ASSERT_TRUE(CalendarToDate(Cal(2000, 1, 1, 0, 0, 0, 500), &d));
    EXPECT_DOUBLE_EQ(d, 36526.0 + 0.5 * kSecond);
    ASSERT_TRUE(CalendarToDate(Cal(1601, 1, 1, 0, 0, 0, 500), &d));
    // Before day 0 a later time of day makes the number smaller, so the half second is subtracted
    // from -109205.
    EXPECT_DOUBLE_EQ(d, -109205.0 - 0.5 * kSecond);
    ASSERT_TRUE(CalendarToDate(Cal(1899, 12, 30, 0, 0, 0, 250), &d));
    EXPECT_DOUBLE_EQ(d, 0.25 * kSecond);
    // Milliseconds stop at 999; 1000 is refused and not carried over.
    EXPECT_FALSE(CalendarToDate(Cal(2000, 1, 1, 0, 0, 0, 1000), &d));
    EXPECT_FALSE(CalendarToDate(Cal(2000, 13, 1), &d));
    EXPECT_FALSE(CalendarToDate(Cal(2001, 2, 29), &d));

    // These include a negative date with a time of day and the last millisecond of the range,
    // where a double is coarsest at about 40 microseconds per step.
    const SYSTEMTIME roundTrip[] = {Cal(2000, 1, 1), Cal(2024, 2, 29, 23, 59, 59, 999), Cal(1601, 1, 1, 0, 0, 0, 1),
                                    Cal(1899, 12, 29, 6, 0, 0, 500), Cal(9999, 12, 31, 23, 59, 59, 999)};
    for (const SYSTEMTIME& c : roundTrip) {
        SYSTEMTIME back;
        ASSERT_TRUE(CalendarToDate(c, &d)) << Text(c);
        ASSERT_TRUE(DateToCalendar(d, &back)) << Text(c);
        EXPECT_EQ(Text(back), Text(c));
    }
}

// The low 55 bits hold the ticks, two bits above them the daylight step and the top seven the zone
// step. A millisecond is 90 ticks, so the extra 89 in the second row are lost.
TEST(ArchiveStamp, ToFileTimeCalendarAndDate)
{
    struct Case {
        std::uint64_t stamp;
        SYSTEMTIME calendar;
    };
    const Case cases[] = {
        {kTicks2000, Cal(2000, 1, 1)},
        {kTicks2000 + 123 * 90 + 89, Cal(2000, 1, 1, 0, 0, 0, 123)}, // below a millisecond: dropped
        {kTicks2000 + 86400ull * 90000 * 60 + 90000 * 3661, Cal(2000, 3, 1, 1, 1, 1)},
        {0, Cal(1601, 1, 1)},
        // Zone and daylight bits do not move the wall-clock time.
        {kTicks2000 | (3ull << 55) | (0x7Cull << 57), Cal(2000, 1, 1)},
    };
    for (const Case& c : cases) {
        SYSTEMTIME t;
        ASSERT_TRUE(StampToCalendar(c.stamp, &t)) << std::hex << c.stamp;
        EXPECT_EQ(Text(t), Text(c.calendar));
        DATE date = 0, expected = 0;
        ASSERT_TRUE(StampToDate(c.stamp, &date));
        ASSERT_TRUE(CalendarToDate(c.calendar, &expected));
        EXPECT_DOUBLE_EQ(date, expected);
    }

    EXPECT_EQ(StampToFileTime(kTicks2000), 125'911'584'000'000'000ull);
    EXPECT_EQ(StampToFileTime(9), 1000u);
    EXPECT_EQ(StampToFileTime(1), 111u);
    // The largest tick count does not overflow on the way to 100 ns units.
    EXPECT_EQ(StampToFileTime(~0ull), 4'003'199'668'773'774'111ull);
    SYSTEMTIME far;
    ASSERT_TRUE(StampToCalendar(~0ull, &far));
    EXPECT_GT(far.wYear, 9999);
    DATE none = 0;
    // The stamp lies beyond year 9999, so the calendar form works while DATE has no value for it.
    EXPECT_FALSE(StampToDate(~0ull, &none));
}

TEST(ArchiveStamp, LocalOffsets)
{
    // -4 & 0x7F is 0x7C, and reading it back takes a sign extension from seven bits. A daylight
    // step is 1800 s and a zone step 900 s, so the offsets are 5400 and -3600 and their sum is
    // 1800.
    const std::uint64_t d3zMinus4 = (3ull << 55) | (static_cast<std::uint64_t>(-4 & 0x7F) << 57);
    EXPECT_EQ(StampDaylightStep(d3zMinus4), 3);
    EXPECT_EQ(StampZoneStep(d3zMinus4), -4);
    EXPECT_EQ(DaylightOffsetTicks(d3zMinus4), 5400ll * 90000);
    EXPECT_EQ(ZoneOffsetTicks(d3zMinus4), -3600ll * 90000);
    EXPECT_EQ(LocalOffsetSeconds(d3zMinus4), 1800);
    EXPECT_EQ(StampTicks(d3zMinus4 | 12345), 12345u);
}

TEST(Seconds, UnixSecondsAndTheEpoch)
{
    EXPECT_EQ(Epoch2000UnixSeconds(), 946'684'800);
    std::int64_t s = 0;
    ASSERT_TRUE(CalendarToUnixSeconds(Cal(1970, 1, 1), &s));
    EXPECT_EQ(s, 0);
    ASSERT_TRUE(CalendarToUnixSeconds(Cal(2000, 1, 1, 0, 0, 1, 999), &s));
    // The 999 ms are dropped, not rounded up.
    EXPECT_EQ(s, 946'684'801);
    ASSERT_TRUE(CalendarToUnixSeconds(Cal(1969, 12, 31, 23, 59, 59), &s));
    EXPECT_EQ(s, -1);
    EXPECT_FALSE(CalendarToUnixSeconds(Cal(2000, 2, 30), &s));

    SYSTEMTIME t;
    ASSERT_TRUE(UnixSecondsToCalendar(0, &t));
    EXPECT_EQ(Text(t), Text(Cal(1970, 1, 1)));
    ASSERT_TRUE(UnixSecondsToCalendar(-11'644'473'600, &t));
    EXPECT_EQ(Text(t), Text(Cal(1601, 1, 1)));
    // One second before 1601-01-01, the earliest time accepted.
    EXPECT_FALSE(UnixSecondsToCalendar(-11'644'473'601, &t));
    EXPECT_FALSE(UnixSecondsToCalendar(std::numeric_limits<std::int64_t>::max(), &t));
}

// The seconds count from 2000 and are unsigned: 0xFFFFFFFF is in 2136, where a signed reading
// would give the last second of 1999. Milliseconds follow a colon, and the text is 23 characters
// long in all these rows.
TEST(Seconds, RecordAndDateTexts)
{
    struct Case {
        SecondsRecord record;
        const char* text;
    };
    const Case cases[] = {
        {{0, 5}, "2000-01-01T00:00:00:005"},
        {{366 * 86400 + 3661, 999}, "2001-01-01T01:01:01:999"},
        {{0xFFFFFFFFu, 0}, "2136-02-07T06:28:15:000"},
    };
    for (const Case& c : cases) {
        const QString text = SecondsRecordText(c.record);
        EXPECT_EQ(text, QString::fromLatin1(c.text));
        EXPECT_EQ(text.size(), 23);
    }
    EXPECT_EQ(DateText(36526.5 + 0.25 * kSecond), QStringLiteral("2000-01-01T12:00:00:250"));
    EXPECT_EQ(DateText(36526.0 + 59.9996 * kSecond), QStringLiteral("2000-01-01T00:01:00:000"));
    // Half a second before the Unix epoch: the second has to round down to -1 for the milliseconds
    // to come out as +500.
    EXPECT_EQ(DateText(25569.0 - 0.5 * kSecond), QStringLiteral("1969-12-31T23:59:59:500"));
    EXPECT_EQ(DateText(std::numeric_limits<double>::quiet_NaN()), QString());
}

// b follows a when it equals a + 1 in eight bits, so 255 is followed by 0. In C++ a + 1 is
// computed as an int and would be 256, so the sum has to be cut back before comparing.
TEST(Seconds, SequenceNumbersFollowModulo256)
{
    struct Case {
        std::uint8_t a, b;
        bool follows;
    };
    const Case cases[] = {{0, 1, true},  {255, 0, true}, {255, 1, false},
                          {7, 7, false}, {8, 7, false},  {127, 128, true}};
    for (const Case& c : cases)
        EXPECT_EQ(SequenceFollows(c.a, c.b), c.follows) << int(c.a) << " " << int(c.b);
}
