// Locale identifiers and the user's regional formats in Win32 shape, on QLocale.
//
// The user's locale is QLocale() at the moment of the call: the system locale from LANG/LC_*
// unless the program pinned another with QLocale::setDefault (tests do). An LCID names one
// locale: the Windows number where there is one (0x0409 en_US, 0x0407 de_DE, 0x0809 en_GB, ...),
// otherwise a number handed out for that locale on first sight (bits 20-23 set, never a Windows
// value). LOCALE_USER_DEFAULT (0x0400) and LOCALE_SYSTEM_DEFAULT (0x0800) stand for the user's
// locale at the time of the call, LOCALE_INVARIANT (0x007F) for QLocale::c(). Those names are
// declared with VARIANT in platform/com/variant.h; this area sits below it and takes the numbers.
//
// Texts follow Windows where CLDR and Windows differ in form: the short date has a four-digit
// year, no time text shows a zone name.
#pragma once

#include <QLocale>
#include <QString>

#include "platform/base/hresult.h"
#include "platform/base/types.h"

using LCTYPE = DWORD;

// GetLocaleInfoW values.
constexpr LCTYPE LOCALE_SDECIMAL = 0x0E;
constexpr LCTYPE LOCALE_STHOUSAND = 0x0F;
constexpr LCTYPE LOCALE_SGROUPING = 0x10;
constexpr LCTYPE LOCALE_IDIGITS = 0x11;
constexpr LCTYPE LOCALE_INEGNUMBER = 0x1010;
constexpr LCTYPE LOCALE_NOUSEROVERRIDE = 0x80000000;

// GetDateFormatW flags.
constexpr DWORD DATE_SHORTDATE = 0x1;
constexpr DWORD DATE_LONGDATE = 0x2;
// GetTimeFormatW flags.
constexpr DWORD TIME_NOMINUTESORSECONDS = 0x1;
constexpr DWORD TIME_NOSECONDS = 0x2;

// IsValidLocale flags.
constexpr DWORD LCID_INSTALLED = 0x1;
constexpr DWORD LCID_SUPPORTED = 0x2;

// What a number format needs; the separators point into strings the owner keeps.
struct NUMBERFMTW {
    UINT NumDigits = 0;
    UINT LeadingZero = 0;
    UINT Grouping = 0;
    LPWSTR lpDecimalSep = nullptr;
    LPWSTR lpThousandSep = nullptr;
    UINT NegativeOrder = 0;
};

// The user's locale as an identifier, read anew on every call.
LCID GetUserDefaultLCID();
// The same: there is no separate system locale here.
LCID GetSystemDefaultLCID();

// The calling thread's locale; it starts as the user's locale of the moment the thread first asks.
// Nothing here formats by it: callers that switch it (to read version texts, for instance) get
// back what they set. SetThreadLocale fails with ERROR_INVALID_PARAMETER for an unknown identifier.
LCID GetThreadLocale();
BOOL SetThreadLocale(LCID lcid);

// TRUE for the default identifiers, the invariant one and every identifier this layer knows
// (every locale Qt has data for is installed).
BOOL IsValidLocale(LCID lcid, DWORD flags);

// Dates and times of a SYSTEMTIME in the locale's own picture. Only a null picture is supported
// (ERROR_INVALID_PARAMETER otherwise). A null time means now, in local time. The date text uses the
// year, month and day (1 to 9999, checked; the day of the week is computed), the time text the
// hour, minute, second and milliseconds (checked, the date is ignored). cch 0 asks for the size.
// Returns the characters written with the terminator, or 0 with GetLastError:
// ERROR_INVALID_FLAGS, ERROR_INVALID_PARAMETER (bad fields, unknown locale, buffer mismatch),
// ERROR_INSUFFICIENT_BUFFER.
int GetDateFormatW(LCID lcid, DWORD flags, const SYSTEMTIME* date, LPCWSTR picture, LPWSTR out, int cch);
int GetTimeFormatW(LCID lcid, DWORD flags, const SYSTEMTIME* time, LPCWSTR picture, LPWSTR out, int cch);

// One locale value as text, with the same size rules. LOCALE_IDIGITS is "2" for every locale
// (Qt keeps no such setting; 2 is what Windows gives nearly everywhere); LOCALE_SGROUPING is
// read off the locale's own grouping of a long number ("3;0", "3;2;0"); LOCALE_INEGNUMBER off
// its negative numbers (0 to 4, as Windows counts them).
int GetLocaleInfoW(LCID lcid, LCTYPE type, LPWSTR out, int cch);

namespace vt {

// The identifier of a locale (see above) and the locale of an identifier; an identifier this
// layer never handed out gives false.
LCID LcidOfLocale(const QLocale& locale);
bool LocaleOfLcid(LCID lcid, QLocale* locale);

// Date and time pictures quote literal text in '' (a doubled quote inside is a quote): the end of
// the quoted run that begins at the quote at `start` (past its closing quote, or the end of an
// unclosed picture).
qsizetype QuotedRunEnd(const QString& picture, qsizetype start);

// The leading decimal number of a text as atoi reads it (blanks, a sign, digits; none gives 0),
// held to the int range. Locale values such as "3;2;0" are read this way.
int LeadingNumber(QStringView text);

} // namespace vt
