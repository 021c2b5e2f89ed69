/*
 * Checks the FILETIME and SYSTEMTIME conversions against fixed tick counts, and the clock
 * functions against neighbouring readings. Times go through 64-bit tick counts, which can be
 * compared and shifted as plain integers, while converted SYSTEMTIME values are compared as text.
 * The clock tests read a clock before and after the call they check, so its result is bounded
 * without knowing the current time.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "platform/base/hresult.h"
#include "platform/time/systime.h"
#include "platform/time/tests/time_test_util.h"

namespace {

using timetest::St;
using timetest::Text;

struct FileTimeCase {
    SYSTEMTIME st;
    ULONGLONG ticks; // 100 ns since 1601-01-01 (values checked against Python's datetime)
    // Counts from 0 for Sunday, so 1601-01-01, a Monday, has 1. St assigns no weekday, so the
    // expected one is held here.
    int dayOfWeek;
};

const FileTimeCase kFileTimes[] = {
    {St(1601, 1, 1), 0ull, 1},
    {St(1970, 1, 1), 116'444'736'000'000'000ull, 4},
    {St(2000, 1, 1), 125'911'584'000'000'000ull, 6},
    {St(2024, 2, 29, 13, 14, 15, 678), 133'536'860'556'780'000ull, 4},
};

TEST(FileTime, SystemTimeBothWays)
{
    for (const auto& c : kFileTimes) {
        FILETIME ft;
        ASSERT_TRUE(SystemTimeToFileTime(&c.st, &ft)) << Text(c.st);
        EXPECT_EQ(vt::FileTimeToU64(ft), c.ticks) << Text(c.st);
        SYSTEMTIME back;
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
        EXPECT_EQ(Text(back), Text(c.st));
        EXPECT_EQ(back.wDayOfWeek, c.dayOfWeek) << Text(c.st);
    }
}

// A millisecond is 10,000 ticks: 9,999 past midnight still reads .000, and one tick before
// midnight reads .999 of the previous day.
TEST(FileTime, SubMillisecondTicksAreTruncated)
{
    const struct {
        ULONGLONG ticks;
        const char* expected;
    } cases[] = {
        {125'911'584'000'000'000ull + 9'999, "2000-01-01 00:00:00.000"},
        {125'911'584'000'000'000ull + 10'000, "2000-01-01 00:00:00.001"},
        {125'911'584'000'000'000ull - 1, "1999-12-31 23:59:59.999"},
        {0x7FFF'FFFF'FFFF'FFFFull, "30828-09-14 02:48:05.477"},
    };
    for (const auto& c : cases) {
        const FILETIME ft = vt::U64ToFileTime(c.ticks);
        SYSTEMTIME st;
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &st)) << c.expected;
        EXPECT_EQ(Text(st), c.expected);
    }
}

TEST(FileTime, RejectsBadInput)
{
    // Covers a year below 1601, one above 30827, a day missing from a common year and a
    // millisecond above 999. The opposite conversion does reach into 30828, as the test above
    // shows.
    const SYSTEMTIME bad[] = {St(1600, 12, 31), St(30828, 1, 1), St(2001, 2, 29), St(2001, 1, 1, 0, 0, 0, 1000)};
    for (const auto& st : bad) {
        // The 7s are a marker: the last check in the loop shows that a failed call leaves the
        // output as it was.
        FILETIME ft{7, 7};
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(SystemTimeToFileTime(&st, &ft)) << Text(st);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(vt::FileTimeToU64(ft), vt::FileTimeToU64(FILETIME{7, 7}));
    }
    const FILETIME topBit = vt::U64ToFileTime(0x8000'0000'0000'0000ull);
    SYSTEMTIME st;
    EXPECT_FALSE(FileTimeToSystemTime(&topBit, &st));
    EXPECT_FALSE(FileTimeToSystemTime(nullptr, &st));
    EXPECT_FALSE(SystemTimeToFileTime(nullptr, nullptr));
}

TEST(FileTime, Compare)
{
    // One tick apart, but the low half of a is 0 and that of b is 0xFFFFFFFF, so the high halves
    // must decide.
    const FILETIME a = vt::U64ToFileTime(0x1'0000'0000ull); // differs from b in the high word only
    const FILETIME b = vt::U64ToFileTime(0x0'FFFF'FFFFull);
    EXPECT_EQ(CompareFileTime(&a, &b), 1);
    EXPECT_EQ(CompareFileTime(&b, &a), -1);
    EXPECT_EQ(CompareFileTime(&a, &a), 0);
}

TEST(Clock, SystemTimeAgreesWithTheCLibraryClock)
{
    const std::time_t before = std::time(nullptr);
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    SYSTEMTIME st;
    GetSystemTime(&st);
    const std::time_t after = std::time(nullptr);

    // Division drops the fraction, giving whole seconds since 1970 as std::time does.
    const auto seconds = static_cast<std::time_t>((vt::FileTimeToU64(ft) - vt::kFileTimeUnixEpoch) / 10'000'000ull);
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);

    FILETIME fromSt;
    ASSERT_TRUE(SystemTimeToFileTime(&st, &fromSt));
    // Read after the FILETIME, so not earlier at millisecond resolution.
    EXPECT_GE(vt::FileTimeToU64(fromSt) / 10'000, vt::FileTimeToU64(ft) / 10'000);
    const auto stSeconds =
        static_cast<std::time_t>((vt::FileTimeToU64(fromSt) - vt::kFileTimeUnixEpoch) / 10'000'000ull);
    EXPECT_LE(stSeconds, after);
}

TEST(Clock, LocalTimeFollowsTheZone)
{
    timetest::ScopedTz tz("Asia/Kolkata"); // +05:30 all year, so the difference is fixed
    SYSTEMTIME utc;
    SYSTEMTIME local;
    SYSTEMTIME utcAfter;
    GetSystemTime(&utc);
    GetLocalTime(&local);
    GetSystemTime(&utcAfter);
    FILETIME u;
    FILETIME l;
    FILETIME u2;
    ASSERT_TRUE(SystemTimeToFileTime(&utc, &u));
    ASSERT_TRUE(SystemTimeToFileTime(&local, &l));
    ASSERT_TRUE(SystemTimeToFileTime(&utcAfter, &u2));
    // 330 minutes in ticks, 198,000,000,000.
    const ULONGLONG shift = 330ull * 60 * 10'000'000;
    EXPECT_GE(vt::FileTimeToU64(l), vt::FileTimeToU64(u) + shift);
    EXPECT_LE(vt::FileTimeToU64(l), vt::FileTimeToU64(u2) + shift);
}

TEST(Clock, TickCountIsTheLowHalfOfTheMonotonicCount)
{
    const ULONGLONG a = GetTickCount64();
    const DWORD mid = GetTickCount();
    const ULONGLONG b = GetTickCount64();
    EXPECT_LE(a, b);
    // Across a wrap the low half of b would be smaller than that of a, and the range check could
    // not hold.
    if ((a >> 32) == (b >> 32)) { // no 32-bit wrap in between
        EXPECT_GE(mid, static_cast<DWORD>(a));
        EXPECT_LE(mid, static_cast<DWORD>(b));
    }
}

} // namespace
