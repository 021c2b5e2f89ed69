/*
 * Builds the locale text of a DATE. DateToLocaleText splits the value into calendar fields, lets
 * the flags and then the value itself decide whether date, time or both appear, and has Qt format
 * each part with the locale's own picture after AdjustPicture has edited it. VarBstrFromDate wraps
 * it with a BSTR result and HRESULT codes, so both give the same text.
 */
#include "platform/time/datetext.h"

#include <algorithm>

#include <QDate>
#include <QTime>

#include "platform/base/hresult.h"
#include "platform/text/locale.h"
#include "platform/time/oledate.h"

namespace {

constexpr LCID kInvariantLocale = 0x007F;

// Rewrites the unquoted letters of a Qt date/time picture: zone fields ('t' runs, with the blanks
// before them) are dropped, a two-letter year becomes a four-letter one.
QString AdjustPicture(const QString& picture)
{
    QString out;
    qsizetype i = 0;
    const qsizetype n = picture.size();
    while (i < n) {
        const QChar c = picture.at(i);
        if (c == u'\'') { // quoted literal, '' inside is a quote
            // Quoted text is copied whole, quotes included, so that a 't' or 'yy' inside it is not
            // taken for a field.
            const qsizetype end = vt::QuotedRunEnd(picture, i);
            out += picture.mid(i, end - i);
            i = end;
            continue;
        }
        // The length of a run carries its meaning: 'yy' is widened below, while 'yyyy' passes
        // unchanged.
        qsizetype run = 1;
        while (i + run < n && picture.at(i + run) == c)
            ++run;
        if (c == u't') {
            // The blanks are already in the output, so they are taken back: "h:mm:ss t" becomes
            // "h:mm:ss".
            while (!out.isEmpty() && out.back().isSpace())
                out.chop(1);
        } else if (c == u'y' && run == 2) {
            out += QStringLiteral("yyyy");
        } else {
            out += picture.mid(i, run);
        }
        i += run;
    }
    // A zone field at the front leaves the blank after it, which is cut here.
    return out.trimmed();
}

} // namespace

HRESULT VarBstrFromDate(DATE date, LCID lcid, ULONG flags, BSTR* out)
{
    if (!out)
        return E_INVALIDARG;
    bool ok = false;
    const QString text = vt::DateToLocaleText(date, flags, lcid, &ok);
    // An invalid date leaves *out untouched.
    if (!ok)
        return E_INVALIDARG;
    *out = vt::ToBstr(text);
    return *out ? S_OK : E_OUTOFMEMORY;
}

namespace vt {

QLocale LocaleOf(LCID lcid)
{
    return lcid == kInvariantLocale ? QLocale::c() : QLocale();
}

QString DateToLocaleText(DATE date, ULONG flags, LCID lcid, bool* ok)
{
    SYSTEMTIME st;
    if (!VariantTimeToSystemTime(date, &st)) {
        if (ok)
            *ok = false;
        return {};
    }
    if (ok)
        *ok = true;
    const QLocale locale = LocaleOf(lcid);
    // The fields are already rounded, so the tests below see the carried day. Day zero is tested
    // before midnight, so the DATE 0.0 shows as a time and not as an empty text. With both flags
    // set, the time-only flag wins.
    const bool dayZero = st.wYear == 1899 && st.wMonth == 12 && st.wDay == 30;
    const bool midnight = st.wHour == 0 && st.wMinute == 0 && st.wSecond == 0;
    bool showDate = true;
    bool showTime = true;
    if (flags & VAR_TIMEVALUEONLY)
        showDate = false;
    else if (flags & VAR_DATEVALUEONLY)
        showTime = false;
    else if (dayZero)
        showDate = false;
    else if (midnight)
        showTime = false;
    QString text;
    if (showDate)
        text = locale.toString(QDate(st.wYear, st.wMonth, st.wDay),
                               AdjustPicture(locale.dateFormat(QLocale::ShortFormat)));
    if (showTime) {
        if (!text.isEmpty())
            text += u' ';
        text += locale.toString(QTime(st.wHour, st.wMinute, st.wSecond),
                                AdjustPicture(locale.timeFormat(QLocale::LongFormat)));
    }
    return text;
}

} // namespace vt
