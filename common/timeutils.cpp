/*
 * Converts time values between GMT, the PC's zone and a device's fixed offset, and turns them into
 * text for display. A zone conversion splits the value into calendar fields, passes them through
 * the platform's zone functions and rebuilds a DATE, adding the milliseconds last. The display
 * conversions choose between the PC's zone and the device's offset by two process-wide atomics.
 * Date and time texts go through a pair of replaceable functions kept under a mutex.
 */
#include "common/timeutils.h"

#include <cmath>
#include <mutex>

#include <QDate>
#include <QLocale>
#include <QTime>

#include "common/trace.h"
#include "platform/text/format.h"
#include "platform/time/datetext.h"
#include "platform/time/oledate.h"
#include "platform/time/systime.h"
#include "platform/time/timezone.h"

std::atomic<bool> CTimeUtils::s_useDeviceTime{false};
std::atomic<LONG> CTimeUtils::s_deviceUtcOffset{0};

namespace {

// VAR_DATEVALUEONLY leaves the time fields of st out of the text. Fields that make no DATE give an
// empty text.
QString DefaultDateText(const SYSTEMTIME& st)
{
    DATE d = 0;
    if (!SystemTimeToVariantTime(&st, &d))
        return {};
    return vt::DateToLocaleText(d, VAR_DATEVALUEONLY, LANG_USER_DEFAULT);
}

QString DefaultTimeText(const SYSTEMTIME& st, bool withSeconds)
{
    // The short QLocale format used further down shows no seconds, so the form with seconds goes
    // through a DATE. Without seconds the time is cut, not rounded: 14:05:59 shows as 14:05.
    if (withSeconds) {
        DATE d = 0;
        if (!SystemTimeToVariantTime(&st, &d))
            return {};
        return vt::DateToLocaleText(d, VAR_TIMEVALUEONLY, LANG_USER_DEFAULT);
    }
    const QLocale locale;
    return locale.toString(QTime(st.wHour, st.wMinute), locale.timeFormat(QLocale::ShortFormat));
}

std::mutex g_localizationLock;
CTimeUtils::Localization g_localization{&DefaultDateText, &DefaultTimeText};

// Hands out a copy of the pair, so that the text functions run with the lock free and one of them
// may itself call SetLocalization.
CTimeUtils::Localization CurrentLocalization()
{
    std::lock_guard guard(g_localizationLock);
    return g_localization;
}

// The converted fields as a DATE plus the milliseconds; false when the fields are no DATE.
bool ToDate(SYSTEMTIME st, WORD milliseconds, COleDateTime& result)
{
    // The milliseconds are added separately at the end; cleared here, they cannot count twice,
    // whatever the conversion does with this field.
    st.wMilliseconds = 0;
    // DATE -1.25 is 1899-12-29 06:00, because the fraction counts forward from the day even when
    // the number is negative. Milliseconds added straight to it would move it towards -1.24, which
    // is earlier on that day.
    DATE d = 0;
    if (!SystemTimeToVariantTime(&st, &d))
        return false;
    // On the linear day line, so that dates before 1899-12-30 gain time forward too.
    result = COleDateTime(vt::LinearToDate(vt::DateToLinear(d) + milliseconds * CTimeUtils::kMillisecond));
    return result.GetStatus() == COleDateTime::valid;
}

COleDateTime Invalid()
{
    COleDateTime t;
    t.SetStatus(COleDateTime::invalid);
    return t;
}

enum class Direction { ToGmt, ToLocal };

// A null zone stands for the PC's own zone. out may be read only when the result is not FALSE.
BOOL Convert(Direction d, const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME& in, SYSTEMTIME& out)
{
    return d == Direction::ToGmt ? TzSpecificLocalTimeToSystemTime(zone, &in, &out)
                                 : SystemTimeToTzSpecificLocalTime(zone, &in, &out);
}

// The PC's zone with its full history, so that a past instant gets the rule it had then.
COleDateTime ZoneConvert(const COleDateTime& t, Direction d, LPCWSTR failureFormat)
{
    SYSTEMTIME in;
    SYSTEMTIME out;
    COleDateTime result;
    // Each step fills what the next one reads, so the order is fixed and the first failure ends
    // the chain. The milliseconds come from the input fields, since a zone shifts a time by whole
    // minutes.
    if (CTimeUtils::SplitMilliseconds(t, in) && Convert(d, nullptr, in, out) && ToDate(out, in.wMilliseconds, result))
        return result;
    const LPCWSTR place = d == Direction::ToGmt ? u"CTimeUtils::Local2Gmt" : u"CTimeUtils::Gmt2Local";
    VT_TRACE(TRACE_INFO, place, failureFormat, static_cast<double>(t.m_dt));
    return Invalid();
}

COleDateTime DeviceConvert(const COleDateTime& t, LONG offsetSeconds, Direction d)
{
    TIME_ZONE_INFORMATION zone{};
    // Bias is UTC minus local in minutes, the opposite sign of the offset: 19800 s (+05:30) gives
    // -330. The division cuts towards zero, so 90 s gives -1. The zeroed zone has no changeover
    // dates, hence no daylight rule.
    zone.Bias = offsetSeconds / -60;
    SYSTEMTIME in;
    SYSTEMTIME out;
    COleDateTime result;
    // Stays true until the zone step has succeeded. A failure before that returns t as it came,
    // with its own status; converted fields that make no DATE give an invalid value instead.
    bool keepInput = true;
    if (CTimeUtils::SplitMilliseconds(t, in) && Convert(d, &zone, in, out)) {
        if (ToDate(out, in.wMilliseconds, result))
            return result;
        keepInput = false;
    }
    if (d == Direction::ToLocal)
        VT_TRACE(TRACE_INFO, u"CTimeUtils::Gmt2DeviceLocal",
                 u"A GMT to local device Time conversion exception occurred. GMT time: %lf",
                 static_cast<double>(t.m_dt));
    else
        VT_TRACE(TRACE_INFO, u"CTimeUtils::DeviceLocal2Gmt",
                 u"A local device time to GMT conversion exception occurred. local time: %lf",
                 static_cast<double>(t.m_dt));
    return keepInput ? t : Invalid();
}

} // namespace

void CTimeUtils::SetLocalization(const Localization& texts)
{
    std::lock_guard guard(g_localizationLock);
    // Each member falls back by itself, so a caller may replace one text and get the default for
    // the other. An empty Localization restores both defaults.
    g_localization.date = texts.date ? texts.date : &DefaultDateText;
    g_localization.time = texts.time ? texts.time : &DefaultTimeText;
}

bool CTimeUtils::SplitMilliseconds(const COleDateTime& t, SYSTEMTIME& out)
{
    // An invalid value still holds a number that could convert, so the status has to be tested
    // first. out is left untouched in that case.
    if (t.GetStatus() != COleDateTime::valid)
        return false;
    // The platform's conversion rounds to the nearest millisecond and carries into the
    // second, which is what taking the whole second below t and adding the rounded fraction
    // gives, with 0 and 1000 ms landing on the nearest whole second.
    return VariantTimeToSystemTime(t.m_dt, &out) != FALSE;
}

COleDateTime CTimeUtils::Local2Gmt(const COleDateTime& t)
{
    CTraceScope scope(u"CTimeUtils::Local2Gmt");
    return ZoneConvert(t, Direction::ToGmt, u"A local Time to GMT conversion exception occurred. local time: %lf");
}

COleDateTime CTimeUtils::Gmt2Local(const COleDateTime& t)
{
    CTraceScope scope(u"CTimeUtils::Gmt2Local");
    return ZoneConvert(t, Direction::ToLocal, u"A GMT to local Time conversion exception occurred. GMT time: %lf");
}

COleDateTime CTimeUtils::Gmt2DeviceLocal(const COleDateTime& t, LONG offsetSeconds)
{
    return DeviceConvert(t, offsetSeconds, Direction::ToLocal);
}

COleDateTime CTimeUtils::DeviceLocal2Gmt(const COleDateTime& t)
{
    return DeviceConvert(t, GetDeviceUtcOffset(), Direction::ToGmt);
}

// Undone by DisplayTime2Gmt only while the steering flag and the device offset stay the same
// between the two calls. In the PC's zone, the hour repeated when daylight time ends stands for
// two GMT instants, so it need not come back as the same one.
COleDateTime CTimeUtils::Gmt2DisplayTime(const COleDateTime& t)
{
    return UseDeviceTime() ? Gmt2DeviceLocal(t, GetDeviceUtcOffset()) : Gmt2Local(t);
}

COleDateTime CTimeUtils::DisplayTime2Gmt(const COleDateTime& t)
{
    return UseDeviceTime() ? DeviceLocal2Gmt(t) : Local2Gmt(t);
}

COleDateTime CTimeUtils::GetCurrentGmt()
{
    SYSTEMTIME st;
    GetSystemTime(&st);
    DATE d = 0;
    if (!SystemTimeToVariantTime(&st, &d))
        return Invalid();
    return COleDateTime(d);
}

QString CTimeUtils::FormatDatePart(const COleDateTime& t)
{
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(t.GetYear());
    st.wMonth = static_cast<WORD>(t.GetMonth());
    st.wDay = static_cast<WORD>(t.GetDay());
    DATE d = 0;
    // An invalid t is stopped here, before fields cast from its components can reach the text
    // function. That function gets a real date with wDayOfWeek and the time fields at 0.
    if (t.GetStatus() != COleDateTime::valid || !SystemTimeToVariantTime(&st, &d))
        return {};
    return CurrentLocalization().date(st);
}

QString CTimeUtils::FormatTimePart(const COleDateTime& t, bool withSeconds)
{
    const int hour = t.GetHour();
    const int minute = t.GetMinute();
    const int second = t.GetSecond();
    // Has to come before the casts: -1, the mark of a missing component, would become 65535 as a
    // WORD.
    if (hour < 0 || minute < 0 || second < 0)
        return {};
    SYSTEMTIME st{};
    // The time needs some valid date to make a DATE; year 100 is the earliest a DATE can hold. An
    // installed time function therefore sees this date and not the one of t.
    st.wYear = 100;
    st.wMonth = 1;
    st.wDay = 1;
    st.wHour = static_cast<WORD>(hour);
    st.wMinute = static_cast<WORD>(minute);
    st.wSecond = static_cast<WORD>(second);
    DATE d = 0;
    if (!SystemTimeToVariantTime(&st, &d))
        return {};
    return CurrentLocalization().time(st, withSeconds);
}

QString CTimeUtils::ConvertToLocalSettingsFormattedDateTime(const COleDateTime& t)
{
    CTraceScope scope(u"CTimeUtils::ConvertToLocalSettingsFormattedDateTime");
    // An invalid t leaves both parts empty, and the text is then a single space.
    return vt::FormatW(u"%s%s%s", FormatDatePart(t), u" ", FormatTimePart(t, true));
}

QString CTimeUtils::ConvertToLocalSettingsFormattedDateTimeAndOffset(const COleDateTime& t, LONG offsetMinutes)
{
    CTraceScope scope(u"CTimeUtils::ConvertToLocalSettingsFormattedDateTimeAndOffset");
    // Division cuts towards zero, so both parts carry the sign of the offset: -210 gives -3 and
    // -30, printed as -03:30. For -30 the hours are 0 and hold no sign, which is why the sign is
    // part of the format.
    const LONG hours = offsetMinutes / 60;
    const LONG minutes = offsetMinutes - 60 * hours;
    const LPCWSTR format = offsetMinutes > 0 ? u"%s%s%s (GMT +%.2d:%.2d)" : u"%s%s%s (GMT -%.2d:%.2d)";
    return vt::FormatW(format, FormatDatePart(t), u" ", FormatTimePart(t, true), std::abs(hours), std::abs(minutes));
}

QString CTimeUtils::FormatTimestamp(const COleDateTime& t)
{
    return vt::FormatW(u"%04d%02d%02dT%02d%02d%02d", t.GetYear(), t.GetMonth(), t.GetDay(), t.GetHour(), t.GetMinute(),
                       t.GetSecond());
}
