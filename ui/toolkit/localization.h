// The toolkit's one contact with the user's regional settings: date and time texts of a
// SYSTEMTIME in the user's own format, and the settings a number format needs.
//
// The locale of the date and time texts is taken once, on the first text, and kept for the
// process; the number settings follow the user's locale of the moment. Loading this library
// makes CTimeUtils take its date and time texts from here.
#pragma once

#include <atomic>

#include <QString>

#include "platform/base/types.h"

class CKivLocalization {
public:
    CKivLocalization() = default;
    virtual ~CKivLocalization() = default;

    // kind 0 short date, 1 long date; any other kind leaves text alone. An invalid date gives "".
    static void FormatDate(const SYSTEMTIME* date, int kind, QString& text);
    // kind 0 hours only (with the time marker of the format), 1 hours and minutes, 2 with
    // seconds; any other kind leaves text alone. An invalid time gives "".
    static void FormatTime(const SYSTEMTIME* time, int kind, QString& text);

    static WORD GetNumberOfDigits();
    static QString GetDecimalSeparator();
    static QString GetThousandSeparator();
    // The size of the first digit group ("3;2;0" gives 3).
    static WORD GetGrouping();
    static int GetNegativeNumberOrder();

private:
    friend struct CKivLocalizationTestAccess;
    static LCID TextLocale();
    // 0 until the first text.
    static std::atomic<LCID> s_textLocale;
};
