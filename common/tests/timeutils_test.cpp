/*
 * Checks CTimeUtils against the C library and against fixed expected values. Times are written as
 * Fields, turned into COleDateTime by At and read back by FieldsOf, so that comparisons are made
 * in whole milliseconds and not on the floating-point day number. ZoneGuard pins the process's
 * time zone for each case. CTimeUtils keeps the device offset, the device time switch and the
 * localization as static state, and the tracer is global too, so tests that change them put them
 * back at the end.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "common/timeutils.h"
#include "common/trace.h"
#include "platform/time/oledate.h"
#include "testsupport/fakelog.h"

namespace {

// A calendar time in plain numbers: full year, month from 1 and milliseconds apart from the
// seconds.
struct Fields {
    int y, mo, d, h, mi, s, ms;
};

COleDateTime At(const Fields& f)
{
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(f.y);
    st.wMonth = static_cast<WORD>(f.mo);
    st.wDay = static_cast<WORD>(f.d);
    st.wHour = static_cast<WORD>(f.h);
    st.wMinute = static_cast<WORD>(f.mi);
    st.wSecond = static_cast<WORD>(f.s);
    st.wMilliseconds = static_cast<WORD>(f.ms);
    return COleDateTime(st);
}

// The day number is a double, so this read-back also shows whether the milliseconds survived the
// conversion.
Fields FieldsOf(const COleDateTime& t)
{
    SYSTEMTIME st{};
    EXPECT_TRUE(t.GetAsSystemTime(st));
    return {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
}

bool operator==(const Fields& a, const Fields& b)
{
    return a.y == b.y && a.mo == b.mo && a.d == b.d && a.h == b.h && a.mi == b.mi && a.s == b.s && a.ms == b.ms;
}

// Lets failed comparisons and traces show a readable time instead of raw bytes.
std::ostream& operator<<(std::ostream& o, const Fields& f)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", f.y, f.mo, f.d, f.h, f.mi, f.s, f.ms);
    return o << buf;
}

// struct tm counts years from 1900 and months from 0, so March 2021 becomes 121 and 2. It has no
// milliseconds, so these are dropped, and tm_isdst stays 0 unless the caller sets it.
std::tm ToTm(const Fields& f)
{
    std::tm tm{};
    tm.tm_year = f.y - 1900;
    tm.tm_mon = f.mo - 1;
    tm.tm_mday = f.d;
    tm.tm_hour = f.h;
    tm.tm_min = f.mi;
    tm.tm_sec = f.s;
    return tm;
}

// The milliseconds come separately because struct tm cannot carry them.
Fields FromTm(const std::tm& tm, int ms)
{
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms};
}

// Pins the zone for one test and restores the previous one.
class ZoneGuard {
public:
    // The old value is copied, since the text getenv returns may be changed by the setenv below.
    // tzset then makes the C library take up the new zone, which localtime_r need not do by
    // itself.
    explicit ZoneGuard(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
            m_old = old, m_had = true;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ZoneGuard()
    {
        if (m_had)
            ::setenv("TZ", m_old.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::string m_old;
    // Tells a variable that was not set from one that was set but empty, so each is restored as it
    // was.
    bool m_had = false;
};

// The oracle is the C library reading the same zone data: localtime_r for GMT to local, mktime
// for local to GMT. isdst states the rule for local times a change skips (0: read with the
// offset before the change) or repeats (1: the first, daylight, occurrence).
struct ZoneCase {
    const char* zone;
    Fields time;
    int isdst;
};

// Each row is used twice, once read as GMT and once as local time; isdst matters only for the
// second, and -1 leaves the choice to mktime. For example, 02:30 on the spring day in Berlin does
// not exist and is read with +1 hour, giving 01:30 GMT. 02:30 on the autumn day occurs twice and
// is read with +2 hours, giving 00:30 GMT.
const ZoneCase kZoneCases[] = {
    // Europe/Berlin: spring forward 2021-03-28 02:00 local, fall back 2021-10-31 03:00 local.
    {"Europe/Berlin", {2021, 3, 28, 0, 59, 59, 250}, -1},
    {"Europe/Berlin", {2021, 3, 28, 1, 0, 0, 0}, -1},
    {"Europe/Berlin", {2021, 3, 28, 2, 30, 0, 0}, 0},
    {"Europe/Berlin", {2021, 3, 28, 3, 0, 0, 999}, -1},
    {"Europe/Berlin", {2021, 10, 31, 0, 30, 0, 0}, -1},
    {"Europe/Berlin", {2021, 10, 31, 1, 30, 0, 0}, -1},
    {"Europe/Berlin", {2021, 10, 31, 2, 30, 0, 500}, 1},
    {"Europe/Berlin", {2021, 7, 1, 12, 0, 0, 1}, -1},
    // America/Sao_Paulo, southern hemisphere, changes at midnight: forward 2017-10-15 00:00,
    // back 2018-02-18 00:00 (to 23:00 of the 17th).
    {"America/Sao_Paulo", {2017, 10, 14, 23, 59, 59, 0}, -1},
    {"America/Sao_Paulo", {2017, 10, 15, 0, 30, 0, 0}, 0},
    {"America/Sao_Paulo", {2017, 10, 15, 3, 0, 0, 0}, -1},
    {"America/Sao_Paulo", {2018, 2, 17, 22, 59, 0, 0}, -1},
    {"America/Sao_Paulo", {2018, 2, 17, 23, 30, 0, 125}, 1},
    {"America/Sao_Paulo", {2018, 2, 18, 1, 30, 0, 0}, -1},
    {"America/Sao_Paulo", {2018, 2, 18, 2, 30, 0, 0}, -1},
};

TEST(TimeUtilsTest, GmtToLocalFollowsTheZoneDataAcrossDaylightChanges)
{
    for (const ZoneCase& c : kZoneCases) {
        ZoneGuard zone(c.zone);
        SCOPED_TRACE(::testing::Message() << c.zone << " GMT " << c.time);
        std::tm utc = ToTm(c.time);
        // timegm reads the fields as UTC whatever zone is pinned.
        const std::time_t instant = ::timegm(&utc);
        std::tm local{};
        ASSERT_NE(::localtime_r(&instant, &local), nullptr);
        const COleDateTime result = CTimeUtils::Gmt2Local(At(c.time));
        ASSERT_EQ(result.GetStatus(), COleDateTime::valid);
        // Zone offsets here are whole seconds, so the milliseconds must come through unchanged.
        EXPECT_EQ(FieldsOf(result), FromTm(local, c.time.ms));
    }
}

TEST(TimeUtilsTest, LocalToGmtFollowsTheZoneDataIncludingSkippedAndRepeatedHours)
{
    for (const ZoneCase& c : kZoneCases) {
        ZoneGuard zone(c.zone);
        SCOPED_TRACE(::testing::Message() << c.zone << " local " << c.time);
        std::tm local = ToTm(c.time);
        // Without this, the zero from ToTm would make mktime read summer times as standard time.
        local.tm_isdst = c.isdst;
        const std::time_t instant = ::mktime(&local);
        std::tm utc{};
        ASSERT_NE(::gmtime_r(&instant, &utc), nullptr);
        const COleDateTime result = CTimeUtils::Local2Gmt(At(c.time));
        ASSERT_EQ(result.GetStatus(), COleDateTime::valid);
        EXPECT_EQ(FieldsOf(result), FromTm(utc, c.time.ms));
    }
}

// Rounding has to carry into the seconds: 999.6 ms becomes 10:00:01.000, not 10:00:00 with 1000
// ms, while 0.4 ms rounds down to nothing. The zone is UTC so that Gmt2Local adds no shift and
// must give the same fields.
TEST(TimeUtilsTest, MillisecondsThatRoundToAWholeSecondGiveThatSecond)
{
    ZoneGuard zone("UTC");
    struct Case {
        double msInDays; // added to 2020-01-01 10:00:00
        Fields expected;
    };
    const Case cases[] = {
        {0.0, {2020, 1, 1, 10, 0, 0, 0}},     {0.4, {2020, 1, 1, 10, 0, 0, 0}},     {1.0, {2020, 1, 1, 10, 0, 0, 1}},
        {250.0, {2020, 1, 1, 10, 0, 0, 250}}, {999.0, {2020, 1, 1, 10, 0, 0, 999}}, {999.6, {2020, 1, 1, 10, 0, 1, 0}},
    };
    const DATE base = At({2020, 1, 1, 10, 0, 0, 0}).m_dt;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.msInDays);
        // kMillisecond is the length of one millisecond in days, the unit of the day number.
        const COleDateTime t(base + c.msInDays * CTimeUtils::kMillisecond);
        SYSTEMTIME st{};
        ASSERT_TRUE(CTimeUtils::SplitMilliseconds(t, st));
        EXPECT_EQ(FromTm(ToTm({st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, 0}), st.wMilliseconds),
                  c.expected);
        EXPECT_EQ(FieldsOf(CTimeUtils::Gmt2Local(t)), c.expected);
    }
}

// The offset is cut to whole minutes towards zero: 59 s counts as 0 and -119 s as -1 minute, so
// 12:00 becomes 11:59. An offset of -5400 s is -90 minutes and takes 00:30 back to 23:00 of the
// previous day and year.
TEST(TimeUtilsTest, DeviceTimeUsesAFixedOffsetWhateverThePcZone)
{
    ZoneGuard zone("Europe/Berlin");
    struct Case {
        LONG offsetSeconds;
        Fields gmt;
        Fields local;
    };
    const Case cases[] = {
        {3600, {2021, 3, 28, 0, 30, 0, 0}, {2021, 3, 28, 1, 30, 0, 0}}, // across Berlin's change
        {-5400, {2021, 1, 1, 0, 30, 0, 250}, {2020, 12, 31, 23, 0, 0, 250}},
        {19800, {2021, 6, 1, 12, 0, 0, 0}, {2021, 6, 1, 17, 30, 0, 0}},
        {59, {2021, 6, 1, 12, 0, 0, 0}, {2021, 6, 1, 12, 0, 0, 0}}, // whole minutes only
        {-119, {2021, 6, 1, 12, 0, 0, 0}, {2021, 6, 1, 11, 59, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offsetSeconds);
        EXPECT_EQ(FieldsOf(CTimeUtils::Gmt2DeviceLocal(At(c.gmt), c.offsetSeconds)), c.local);
        // Only this direction reads the stored offset; Gmt2DeviceLocal above got it as an
        // argument.
        CTimeUtils::SetDeviceUtcOffset(c.offsetSeconds);
        EXPECT_EQ(FieldsOf(CTimeUtils::DeviceLocal2Gmt(At(c.local))), c.gmt);
    }
    CTimeUtils::SetDeviceUtcOffset(0);
}

TEST(TimeUtilsTest, DisplayTimeFollowsTheDeviceTimeSwitch)
{
    ZoneGuard zone("Europe/Berlin");
    const COleDateTime gmt = At({2021, 7, 1, 12, 0, 0, 0});
    CTimeUtils::SetUseDeviceTime(false);
    CTimeUtils::SetDeviceUtcOffset(7200);
    EXPECT_EQ(FieldsOf(CTimeUtils::Gmt2DisplayTime(gmt)), FieldsOf(CTimeUtils::Gmt2Local(gmt)));
    CTimeUtils::SetUseDeviceTime(true);
    // Berlin is at +2 hours in July and would show 14:00, so the expected 11:00 can only come from
    // the device offset.
    CTimeUtils::SetDeviceUtcOffset(-3600);
    EXPECT_EQ(FieldsOf(CTimeUtils::Gmt2DisplayTime(gmt)), (Fields{2021, 7, 1, 11, 0, 0, 0}));
    EXPECT_EQ(FieldsOf(CTimeUtils::DisplayTime2Gmt(At({2021, 7, 1, 11, 0, 0, 0}))), FieldsOf(gmt));
    // Zero is an offset like any other while the switch is on: the time stays at GMT and does not
    // fall back to the PC's zone.
    CTimeUtils::SetDeviceUtcOffset(0);
    EXPECT_EQ(FieldsOf(CTimeUtils::Gmt2DisplayTime(gmt)), FieldsOf(gmt));
    CTimeUtils::SetUseDeviceTime(false);
}

TEST(TimeUtilsTest, FailedConversionsAreInvalidAndTraced)
{
    ZoneGuard zone("Europe/Berlin");
    vt::testing::FakeLog log;
    CTracer tracer(QStringLiteral("V"), QString(), &log);
    g_pTracer.store(&tracer);
    g_traceFlags = TRACE_BIT_INFO;

    COleDateTime broken(0.0);
    broken.SetStatus(COleDateTime::invalid);
    // Half an hour before the end of the year 9999: one hour more, from Berlin's winter offset or
    // from the 3600 s below, leaves the range a COleDateTime can hold.
    const COleDateTime lastDay = At({9999, 12, 31, 23, 30, 0, 0});

    EXPECT_EQ(CTimeUtils::Local2Gmt(broken).GetStatus(), COleDateTime::invalid);
    EXPECT_EQ(CTimeUtils::Gmt2Local(lastDay).GetStatus(), COleDateTime::invalid); // past 9999
    EXPECT_EQ(CTimeUtils::Gmt2DeviceLocal(lastDay, 3600).GetStatus(), COleDateTime::invalid);
    // A value the zone step refuses comes back as it was.
    const COleDateTime same = CTimeUtils::Gmt2DeviceLocal(broken, 3600);
    EXPECT_EQ(same.GetStatus(), COleDateTime::invalid);
    EXPECT_EQ(same.m_dt, broken.m_dt);

    // Taken out before the checks, since a failing ASSERT returns at once and would leave the
    // global pointing at a tracer that no longer exists.
    g_pTracer.store(nullptr);
    g_traceFlags = 0;
    // One line for each of the four failed conversions, in call order. It is an ASSERT because the
    // checks below index into the list.
    ASSERT_EQ(log.lines.size(), 4u);
    EXPECT_EQ(log.lines[0].zone, u"Info");
    EXPECT_EQ(log.lines[0].method, u"Local2Gmt");
    EXPECT_EQ(log.lines[0].message, u"A local Time to GMT conversion exception occurred. local time: 0.000000");
    // 2958465 is the day number of 9999-12-31, and 23:30 is about 0.979 of a day; only the first
    // two decimals are compared.
    EXPECT_TRUE(
        log.lines[1].message.startsWith(u"A GMT to local Time conversion exception occurred. GMT time: 2958465.97"));
    EXPECT_EQ(log.lines[2].method, u"Gmt2DeviceLocal");
}

TEST(TimeUtilsTest, TimestampAndOffsetTexts)
{
    EXPECT_EQ(CTimeUtils::FormatTimestamp(At({2014, 3, 5, 7, 8, 9, 0})), u"20140305T070809");

    // These formatters give unpadded texts that no longer depend on the machine's locale. The
    // trailing "s" shows whether seconds were asked for.
    CTimeUtils::SetLocalization(
        {[](const SYSTEMTIME& st) { return QStringLiteral("D%1.%2.%3").arg(st.wDay).arg(st.wMonth).arg(st.wYear); },
         [](const SYSTEMTIME& st, bool withSeconds) {
             return QStringLiteral("T%1:%2:%3%4")
                 .arg(st.wHour)
                 .arg(st.wMinute)
                 .arg(st.wSecond)
                 .arg(withSeconds ? "s" : "");
         }});
    const COleDateTime t = At({2014, 3, 5, 7, 8, 9, 0});
    EXPECT_EQ(CTimeUtils::FormatDatePart(t), u"D5.3.2014");
    EXPECT_EQ(CTimeUtils::FormatTimePart(t, false), u"T7:8:9");
    EXPECT_EQ(CTimeUtils::ConvertToLocalSettingsFormattedDateTime(t), u"D5.3.2014 T7:8:9s");
    struct Case {
        LONG minutes;
        const char16_t* suffix;
    };
    // The offset is in minutes and its sign is written apart from the digits: -90 gives -01:30,
    // and -30 keeps its minus although the hour is 0. Only a positive offset gets a plus, so 0 is
    // written as -00:00.
    const Case cases[] = {{330, u" (GMT +05:30)"}, {-90, u" (GMT -01:30)"}, {0, u" (GMT -00:00)"},
                          {30, u" (GMT +00:30)"},  {-30, u" (GMT -00:30)"}, {-720, u" (GMT -12:00)"}};
    for (const Case& c : cases)
        EXPECT_EQ(CTimeUtils::ConvertToLocalSettingsFormattedDateTimeAndOffset(t, c.minutes),
                  QStringLiteral("D5.3.2014 T7:8:9s") + QString::fromUtf16(c.suffix));

    COleDateTime broken;
    broken.SetStatus(COleDateTime::invalid);
    EXPECT_TRUE(CTimeUtils::FormatDatePart(broken).isEmpty());
    EXPECT_TRUE(CTimeUtils::FormatTimePart(broken, true).isEmpty());
    // An empty localization takes the formatters out again, so they do not stay in place for later
    // tests.
    CTimeUtils::SetLocalization({});
    EXPECT_FALSE(CTimeUtils::FormatDatePart(t).isEmpty()); // the locale's own text again
}

TEST(TimeUtilsTest, CurrentGmtIsTheSystemClockInUtc)
{
    // A zone 5 hours 30 minutes ahead of GMT, so a local time returned by mistake would fall far
    // outside the bounds.
    ZoneGuard zone("Asia/Kolkata");
    // The fine clock on both sides: time() reads a coarse clock that can lag a tick behind.
    const auto utcAt = [](std::chrono::system_clock::time_point t) {
        // The clock is cut to whole milliseconds, then split into seconds for gmtime_r and the
        // remainder for At.
        const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
        const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
        std::tm fields{};
        ::gmtime_r(&seconds, &fields);
        return At(FromTm(fields, static_cast<int>(ms % 1000)));
    };
    const auto before = std::chrono::system_clock::now();
    const COleDateTime now = CTimeUtils::GetCurrentGmt();
    const auto after = std::chrono::system_clock::now() + std::chrono::milliseconds(1);
    ASSERT_EQ(now.GetStatus(), COleDateTime::valid);
    const COleDateTime low = utcAt(before);
    const COleDateTime high = utcAt(after);
    // The allowance of one millisecond on both sides covers the cut to whole milliseconds and the
    // rounding of the day number.
    EXPECT_LE(low.m_dt, now.m_dt + CTimeUtils::kMillisecond);
    EXPECT_GE(high.m_dt + CTimeUtils::kMillisecond, now.m_dt);
}

} // namespace
