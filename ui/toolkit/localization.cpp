/*
 * Turns system times into text through the Win32 formatting calls and reads the number settings
 * one locale value at a time. Loading it also registers two small wrappers with CTimeUtils, which
 * then come back through FormatDate and FormatTime.
 */
#include "ui/toolkit/localization.h"

#include <algorithm>

#include "common/timeutils.h"
#include "platform/text/locale.h"

std::atomic<LCID> CKivLocalization::s_textLocale{0};

namespace {

constexpr int kTextBuffer = 100;
constexpr int kInfoBuffer = 16;

// One locale value of the user's locale of the moment; "" when it cannot be had.
QString UserLocaleInfo(LCTYPE type)
{
    // The zero fill makes a buffer left untouched read as "", and the search below stops after 16
    // units even without a terminator.
    char16_t buffer[kInfoBuffer] = {};
    GetLocaleInfoW(GetUserDefaultLCID(), type, buffer, kInfoBuffer);
    const auto length = std::find(buffer, buffer + kInfoBuffer, u'\0') - buffer;
    return QString::fromUtf16(buffer, length);
}

QString TimeUtilsDate(const SYSTEMTIME& st)
{
    QString text;
    CKivLocalization::FormatDate(&st, 0, text);
    return text;
}

QString TimeUtilsTime(const SYSTEMTIME& st, bool withSeconds)
{
    QString text;
    CKivLocalization::FormatTime(&st, withSeconds ? 2 : 1, text);
    return text;
}

// Every date and time the program shows passes through here once the toolkit is loaded.
const bool g_timeUtilsTexts = [] {
    CTimeUtils::SetLocalization({&TimeUtilsDate, &TimeUtilsTime});
    return true;
}();

} // namespace

// Several threads may find 0 at once, but only one exchange succeeds. A loser gets the winner's
// value loaded into lcid, so all texts share one locale. The strong form matters: a spurious
// failure would return 0.
LCID CKivLocalization::TextLocale()
{
    LCID lcid = s_textLocale.load(std::memory_order_acquire);
    if (lcid == 0) {
        const LCID user = GetUserDefaultLCID(); // never 0
        if (s_textLocale.compare_exchange_strong(lcid, user, std::memory_order_acq_rel))
            lcid = user;
    }
    return lcid;
}

void CKivLocalization::FormatDate(const SYSTEMTIME* date, int kind, QString& text)
{
    DWORD flag = 0;
    if (kind == 0)
        flag = DATE_SHORTDATE;
    else if (kind == 1)
        flag = DATE_LONGDATE;
    else
        return;
    char16_t buffer[kTextBuffer];
    const int n = GetDateFormatW(TextLocale(), flag, date, nullptr, buffer, kTextBuffer);
    // n is 0 on failure, including a text that does not fit the 100 units.
    text = n > 0 ? QString::fromUtf16(buffer) : QString();
}

void CKivLocalization::FormatTime(const SYSTEMTIME* time, int kind, QString& text)
{
    // Flag 0, left in place for kind 2, gives the full time with seconds.
    DWORD flag = 0;
    if (kind == 0)
        flag = TIME_NOMINUTESORSECONDS;
    else if (kind == 1)
        flag = TIME_NOSECONDS;
    else if (kind != 2)
        return;
    char16_t buffer[kTextBuffer];
    const int n = GetTimeFormatW(TextLocale(), flag, time, nullptr, buffer, kTextBuffer);
    text = n > 0 ? QString::fromUtf16(buffer) : QString();
}

WORD CKivLocalization::GetNumberOfDigits()
{
    // An unavailable setting arrives as "" and is read as 0.
    return static_cast<WORD>(vt::LeadingNumber(UserLocaleInfo(LOCALE_IDIGITS)));
}

QString CKivLocalization::GetDecimalSeparator()
{
    return UserLocaleInfo(LOCALE_SDECIMAL);
}

QString CKivLocalization::GetThousandSeparator()
{
    return UserLocaleInfo(LOCALE_STHOUSAND);
}

WORD CKivLocalization::GetGrouping()
{
    return static_cast<WORD>(vt::LeadingNumber(UserLocaleInfo(LOCALE_SGROUPING)));
}

int CKivLocalization::GetNegativeNumberOrder()
{
    return static_cast<int>(vt::LeadingNumber(UserLocaleInfo(LOCALE_INEGNUMBER)));
}
