// Locale texts of dates: locale identifiers as far as date texts need them, and the locale form of a
// DATE (VarBstrFromDate and COleDateTime::Format(flags, lcid)).
#pragma once

#include <QLocale>
#include <QString>

#include "platform/base/bstr.h"
#include "platform/base/types.h"

// The LOCALE_* identifiers (LOCALE_USER_DEFAULT 0x0400, LOCALE_INVARIANT 0x007F, ...) live with
// VARIANT in platform/com/variant.h; this area sits below it and names only the language ids.
using LANGID = WORD;

constexpr LANGID LANG_USER_DEFAULT = 0x0400;
constexpr LANGID LANG_SYSTEM_DEFAULT = 0x0800;

// Flags of the date texts.
constexpr ULONG VAR_TIMEVALUEONLY = 0x1;
constexpr ULONG VAR_DATEVALUEONLY = 0x2;

// The text of a date in a locale: the short date (with a four-digit year, as Windows shows it), a
// blank, and the time with seconds (without a zone name). A date on 1899-12-30 shows the time
// alone, a time of 00:00:00 the date alone; VAR_TIMEVALUEONLY / VAR_DATEVALUEONLY force one part.
// Milliseconds are not shown (the seconds are those of the date rounded to the millisecond).
// E_INVALIDARG for a null output or an invalid date.
HRESULT VarBstrFromDate(DATE date, LCID lcid, ULONG flags, BSTR* out);

namespace vt {

// The locale an identifier stands for: the user's and the system's default (0x0400, 0x0800) are
// QLocale() (so QLocale::setDefault governs them), the invariant locale (0x007F) is QLocale::c();
// identifiers of named locales are not mapped and also give QLocale().
QLocale LocaleOf(LCID lcid);

// The text VarBstrFromDate gives; an empty text with ok false for an invalid date.
QString DateToLocaleText(DATE date, ULONG flags, LCID lcid, bool* ok = nullptr);

} // namespace vt
