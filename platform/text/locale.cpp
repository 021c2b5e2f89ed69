/*
 * Answers Win32-style locale queries from QLocale data. The formatting calls check buffer and
 * flags, turn the identifier into a QLocale through Resolve, build a text, and hand it to
 * WriteText, which applies the size rules. Times and short dates first have Qt's picture split
 * into tokens, edited and joined again. Identifiers live in one process-wide registry behind a
 * mutex; one outside the built-in table resolves after LcidOfLocale has handed it out. The thread
 * locale is separate state that the formatting calls do not consult.
 */
#include "platform/text/locale.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QStringList>
#include <QTime>

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

constexpr LCID kNeutral = 0x0000;
constexpr LCID kInvariant = 0x007F;
constexpr LCID kUserDefault = 0x0400;
constexpr LCID kSystemDefault = 0x0800;
constexpr LCID kFirstSynthetic = 0x00F00000;

// Windows numbers of the locales a user is likely to run under, by Qt's locale name.
struct KnownLocale {
    LCID lcid;
    const char* name;
};
constexpr KnownLocale kKnown[] = {
    {0x0401, "ar_SA"}, {0x0C01, "ar_EG"}, {0x0402, "bg_BG"}, {0x0403, "ca_ES"}, {0x0404, "zh_TW"}, {0x0804, "zh_CN"},
    {0x0C04, "zh_HK"}, {0x1004, "zh_SG"}, {0x0405, "cs_CZ"}, {0x0406, "da_DK"}, {0x0407, "de_DE"}, {0x0807, "de_CH"},
    {0x0C07, "de_AT"}, {0x1007, "de_LU"}, {0x1407, "de_LI"}, {0x0408, "el_GR"}, {0x0409, "en_US"}, {0x0809, "en_GB"},
    {0x0C09, "en_AU"}, {0x1009, "en_CA"}, {0x1409, "en_NZ"}, {0x1809, "en_IE"}, {0x1C09, "en_ZA"}, {0x4009, "en_IN"},
    {0x040A, "es_ES"}, {0x080A, "es_MX"}, {0x2C0A, "es_AR"}, {0x040B, "fi_FI"}, {0x040C, "fr_FR"}, {0x080C, "fr_BE"},
    {0x0C0C, "fr_CA"}, {0x100C, "fr_CH"}, {0x140C, "fr_LU"}, {0x040D, "he_IL"}, {0x040E, "hu_HU"}, {0x040F, "is_IS"},
    {0x0410, "it_IT"}, {0x0810, "it_CH"}, {0x0411, "ja_JP"}, {0x0412, "ko_KR"}, {0x0413, "nl_NL"}, {0x0813, "nl_BE"},
    {0x0414, "nb_NO"}, {0x0814, "nn_NO"}, {0x0415, "pl_PL"}, {0x0416, "pt_BR"}, {0x0816, "pt_PT"}, {0x0418, "ro_RO"},
    {0x0419, "ru_RU"}, {0x041A, "hr_HR"}, {0x041B, "sk_SK"}, {0x041D, "sv_SE"}, {0x081D, "sv_FI"}, {0x041E, "th_TH"},
    {0x041F, "tr_TR"}, {0x0421, "id_ID"}, {0x0422, "uk_UA"}, {0x0423, "be_BY"}, {0x0424, "sl_SI"}, {0x0425, "et_EE"},
    {0x0426, "lv_LV"}, {0x0427, "lt_LT"}, {0x0429, "fa_IR"}, {0x042A, "vi_VN"}, {0x0439, "hi_IN"}, {0x043E, "ms_MY"},
};

// Locales compare by language, script and territory: names alone do not tell scripts apart.
quint64 KeyOf(const QLocale& l)
{
    // Language sits above bit 32, script in bits 16 to 31, territory below. Number options are not
    // part of the key, so locales differing just in those share an identifier.
    return (static_cast<quint64>(l.language()) << 32) | (static_cast<quint64>(l.script()) << 16) |
           static_cast<quint64>(l.territory());
}

// Identifiers by locale name and back; synthetic ones are added as locales turn up.
struct Registry {
    // Guards both maps and the counter. It is not recursive: code holding it must not call Resolve
    // or LcidOfLocale.
    std::mutex mutex;
    QHash<quint64, LCID> byKey;
    QHash<LCID, QLocale> byLcid;
    LCID nextSynthetic = kFirstSynthetic;

    Registry()
    {
        for (const auto& k : kKnown) {
            const QLocale locale(QString::fromLatin1(k.name));
            // Should Qt resolve two names to the same locale, the later number wins in this
            // direction, while both numbers still lead back to it.
            byKey.insert(KeyOf(locale), k.lcid);
            byLcid.insert(k.lcid, locale);
        }
    }
};

Registry& Locales()
{
    // Initialization of a local static is thread-safe, so first calls may race. The object is not
    // deleted and so outlives every static destructor.
    static Registry* r = new Registry; // used from static destructors' formatting too
    return *r;
}

LCID Fail(DWORD error)
{
    // The 0 returned also serves the functions that return int, where it means failure.
    SetLastError(error);
    return 0;
}

// The locale an identifier names, or false. The user's own locale is taken as QLocale() itself
// when the identifier is the one it has, so that a system locale composed of several LC_*
// categories keeps its formats.
bool Resolve(LCID lcid, QLocale* out)
{
    const QLocale user;
    // The neutral identifier counts as the user's locale here, though IsValidLocale turns it down.
    if (lcid == kUserDefault || lcid == kSystemDefault || lcid == kNeutral) {
        *out = user;
        return true;
    }
    if (lcid == kInvariant) {
        *out = QLocale::c();
        return true;
    }
    // LcidOfLocale takes the registry mutex itself, so this comparison has to come before the
    // guard below; under the guard it would deadlock. It also registers the user's locale if it is
    // new.
    if (lcid == vt::LcidOfLocale(user)) {
        *out = user;
        return true;
    }
    Registry& r = Locales();
    std::lock_guard guard(r.mutex);
    const auto it = r.byLcid.constFind(lcid);
    if (it == r.byLcid.constEnd())
        return false;
    *out = it.value();
    return true;
}

int WriteText(const QString& text, LPWSTR out, int cch)
{
    // The size includes the terminator: "12:30" needs 6. With cch 5 the call fails and writes
    // nothing; with cch 0 it returns 6 without touching the buffer.
    const int need = static_cast<int>(text.size()) + 1;
    if (cch == 0)
        return need;
    if (need > cch)
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::copy_n(reinterpret_cast<const char16_t*>(text.utf16()), text.size(), out);
    out[text.size()] = 0;
    return need;
}

bool BufferArgsOk(LPWSTR out, int cch)
{
    // A null buffer is accepted just for a size query, and a negative size is refused.
    return cch >= 0 && (cch == 0 || out);
}

// A Qt date/time picture as fields (runs of one pattern letter) and literal text, so that
// fields can be dropped with their separators.
struct Token {
    bool field = false;
    QChar letter; // fields: the pattern letter ('A' for an AM/PM marker of any spelling)
    QString text; // as written, quotes included
};

bool IsFieldLetter(QChar c)
{
    return c == u'd' || c == u'M' || c == u'y' || c == u'h' || c == u'H' || c == u'm' || c == u's' || c == u'z' ||
           c == u't';
}

bool IsMarkerLetter(QChar c)
{
    return c == u'A' || c == u'a' || c == u'P' || c == u'p';
}

std::vector<Token> Tokenize(const QString& picture)
{
    // "h:mm AP" becomes h, ":", mm, " " and AP, the last with letter 'A'. Consecutive literal
    // pieces are merged, so a separator between two fields is a single token; DropFields relies on
    // that.
    std::vector<Token> tokens;
    auto literal = [&tokens](const QString& s) {
        if (!tokens.empty() && !tokens.back().field)
            tokens.back().text += s;
        else
            tokens.push_back({false, QChar(), s});
    };
    const qsizetype n = picture.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = picture.at(i);
        if (c == u'\'') {
            // A quoted run is taken whole, quotes included, so letters inside it are not mistaken
            // for fields and Join gives it back unchanged.
            const qsizetype end = vt::QuotedRunEnd(picture, i);
            literal(picture.mid(i, end - i));
            i = end;
            continue;
        }
        qsizetype run = 1;
        if (IsFieldLetter(c)) {
            while (i + run < n && picture.at(i + run) == c)
                ++run;
            tokens.push_back({true, c, picture.mid(i, run)});
        } else if (IsMarkerLetter(c)) {
            // Mixed marker letters form one field, so "AP", "ap" and "Ap" are each a single token.
            while (i + run < n && IsMarkerLetter(picture.at(i + run)))
                ++run;
            tokens.push_back({true, QChar(u'A'), picture.mid(i, run)});
        } else {
            literal(QString(c));
        }
        i += run;
    }
    return tokens;
}

QString Join(const std::vector<Token>& tokens)
{
    QString s;
    for (const auto& t : tokens)
        s += t.text;
    // Removing a field at either end can leave a blank behind, which trimming takes off.
    return s.trimmed();
}

bool OnlyOf(const Token& t, QStringView chars)
{
    if (t.field)
        return false;
    return std::all_of(t.text.begin(), t.text.end(), [chars](QChar c) { return c.isSpace() || chars.contains(c); });
}

// Drops the zone name with the blanks and brackets around it.
void DropZone(std::vector<Token>& tokens)
{
    for (std::size_t i = 0; i < tokens.size();) {
        if (!(tokens[i].field && tokens[i].letter == u't')) {
            ++i;
            continue;
        }
        // "HH:mm:ss (t)" loses " (", t and ")" and ends as "HH:mm:ss". A neighbouring literal with
        // any other character in it stays whole.
        std::size_t first = i;
        std::size_t last = i + 1;
        if (first > 0 && OnlyOf(tokens[first - 1], u"("))
            --first;
        if (last < tokens.size() && OnlyOf(tokens[last], u")"))
            ++last;
        tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(first),
                     tokens.begin() + static_cast<std::ptrdiff_t>(last));
        // The tokens after the gap have moved down to this index, so it is examined again without
        // a step.
        i = first;
    }
}

// Drops the fields of the given letters, each with the separator that joins it to the field
// before it (or, for a leading field, to the one after it).
void DropFields(std::vector<Token>& tokens, QStringView letters)
{
    for (std::size_t i = 0; i < tokens.size();) {
        if (!(tokens[i].field && letters.contains(tokens[i].letter))) {
            ++i;
            continue;
        }
        std::size_t first = i;
        std::size_t last = i + 1;
        // For "h:mm:ss AP" without seconds, the ":" before ss goes with it and the blank after it
        // stays, giving "h:mm AP". Without minutes too, ":mm" goes first, then ":ss", leaving "h
        // AP". The literal must stand between two fields, so leading text is kept.
        if (first >= 2 && !tokens[first - 1].field && tokens[first - 2].field)
            --first;
        else if (first == 0 && last < tokens.size() && !tokens[last].field)
            ++last;
        tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(first),
                     tokens.begin() + static_cast<std::ptrdiff_t>(last));
        i = first;
    }
}

QString ShortDatePicture(const QLocale& locale)
{
    auto tokens = Tokenize(locale.dateFormat(QLocale::ShortFormat));
    // Just the two-digit year is widened: "M/d/yy" becomes "M/d/yyyy", while a picture that
    // already has "yyyy" is unchanged.
    for (auto& t : tokens)
        if (t.field && t.letter == u'y' && t.text.size() == 2)
            t.text = QStringLiteral("yyyy");
    return Join(tokens);
}

QString TimePicture(const QLocale& locale, DWORD flags)
{
    // TIME_NOMINUTESORSECONDS takes precedence when both flags are set. With nothing to drop, the
    // long format is used because it carries the seconds; its zone name is removed below.
    const QStringView dropped = (flags & TIME_NOMINUTESORSECONDS) ? u"msz" : (flags & TIME_NOSECONDS) ? u"sz" : u"";
    auto tokens = Tokenize(locale.timeFormat(dropped.isEmpty() ? QLocale::LongFormat : QLocale::ShortFormat));
    DropZone(tokens);
    DropFields(tokens, dropped);
    return Join(tokens);
}

// Group sizes from the right as Windows writes them: "3;0" for threes throughout, "3;2;0" for a
// first group of three and twos after it, "0;0" for none. The leftmost group may be short (or,
// where a locale wants a minimum, long) and says nothing.
QString GroupingText(QLocale locale)
{
    // The C locale omits separators by default, which would hide its grouping. The locale is a
    // copy, so the caller's options are unaffected.
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    const QString separator = locale.groupSeparator();
    // Nineteen digits show the repeating pattern. 1,234,567,890,123,456,789 gives six threes after
    // the leftmost group, hence "3;0". With Indian grouping, the sizes from the right are 3, 2, 2
    // and so on, hence "3;2;0".
    const QString digits = locale.toString(Q_INT64_C(1234567890123456789));
    if (separator.isEmpty() || !digits.contains(separator))
        return QStringLiteral("0;0");
    const QStringList parts = digits.split(separator);
    std::vector<qsizetype> sizes; // from the right, without the leftmost
    for (qsizetype i = parts.size() - 1; i >= 1; --i)
        sizes.push_back(parts.at(i).size());
    const auto repeats = [&sizes](std::size_t from) {
        return std::all_of(sizes.begin() + static_cast<std::ptrdiff_t>(from), sizes.end(),
                           [&](qsizetype s) { return s == sizes[from]; });
    };
    // The separator was found, so there are at least two parts and sizes is not empty; sizes[0] is
    // valid.
    if (repeats(0))
        return QStringLiteral("%1;0").arg(sizes[0]);
    // The size test must come first, as repeats(1) reads sizes[1].
    if (sizes.size() >= 2 && repeats(1))
        return QStringLiteral("%1;%2;0").arg(sizes[0]).arg(sizes[1]);
    QStringList out;
    for (qsizetype s : sizes)
        out << QString::number(s);
    out << QStringLiteral("0");
    return out.join(u';');
}

// 0 "(1.1)", 1 "-1.1", 2 "- 1.1", 3 "1.1-", 4 "1.1 -".
int NegativeOrder(const QLocale& locale)
{
    const QString text = locale.toString(-1);
    const QString sign = locale.negativeSign();
    // The two blank tests together decide between 2 and 1, since || binds tighter than ?:. "-1"
    // leaves "1" after the sign and gives 1; "- 1" gives 2. A no-break space counts as a blank.
    if (!sign.isEmpty() && text.startsWith(sign))
        return text.mid(sign.size()).startsWith(u' ') || text.mid(sign.size()).startsWith(QChar(0xA0)) ? 2 : 1;
    if (!sign.isEmpty() && text.endsWith(sign)) {
        const QString rest = text.chopped(sign.size());
        return rest.endsWith(u' ') || rest.endsWith(QChar(0xA0)) ? 4 : 3;
    }
    if (text.startsWith(u'('))
        return 0;
    // A form that matches none of the patterns is reported as a plain leading sign.
    return 1;
}

bool DateFieldsOk(const SYSTEMTIME& st)
{
    // QDate checks month lengths and leap years, so 29 February 2023 fails. wDayOfWeek is not
    // looked at.
    return st.wYear >= 1 && st.wYear <= 9999 && QDate::isValid(st.wYear, st.wMonth, st.wDay);
}

bool TimeFieldsOk(const SYSTEMTIME& st)
{
    // The fields are unsigned, so upper bounds suffice. A leap second, 60, is refused.
    return st.wHour < 24 && st.wMinute < 60 && st.wSecond < 60 && st.wMilliseconds < 1000;
}

SYSTEMTIME Now()
{
    // Date and time come from one reading, so they cannot fall on different sides of midnight.
    const QDateTime now = QDateTime::currentDateTime();
    SYSTEMTIME st;
    st.wYear = static_cast<WORD>(now.date().year());
    st.wMonth = static_cast<WORD>(now.date().month());
    st.wDay = static_cast<WORD>(now.date().day());
    // Qt counts Monday as 1 to Sunday as 7, SYSTEMTIME Sunday as 0; the remainder turns 7 into 0
    // and keeps the rest.
    st.wDayOfWeek = static_cast<WORD>(now.date().dayOfWeek() % 7);
    st.wHour = static_cast<WORD>(now.time().hour());
    st.wMinute = static_cast<WORD>(now.time().minute());
    st.wSecond = static_cast<WORD>(now.time().second());
    st.wMilliseconds = static_cast<WORD>(now.time().msec());
    return st;
}

// 0 marks a thread that has no locale yet. SetThreadLocale cannot store it, because IsValidLocale
// refuses the neutral identifier.
thread_local LCID t_threadLocale = 0;

} // namespace

LCID GetUserDefaultLCID()
{
    return vt::LcidOfLocale(QLocale());
}

LCID GetSystemDefaultLCID()
{
    return GetUserDefaultLCID();
}

LCID GetThreadLocale()
{
    if (t_threadLocale == 0)
        t_threadLocale = GetUserDefaultLCID();
    return t_threadLocale;
}

BOOL SetThreadLocale(LCID lcid)
{
    if (!IsValidLocale(lcid, LCID_SUPPORTED)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The default identifiers are replaced by the concrete one at this moment, so a later change
    // of the user's locale does not alter what the thread gets back.
    t_threadLocale = (lcid == kUserDefault || lcid == kSystemDefault) ? GetUserDefaultLCID() : lcid;
    return TRUE;
}

BOOL IsValidLocale(LCID lcid, DWORD flags)
{
    // Exactly one of the two flags is accepted; 0 or both together gives FALSE.
    if (flags != LCID_INSTALLED && flags != LCID_SUPPORTED)
        return FALSE;
    // Needed before Resolve, which would accept the neutral identifier as the user's locale.
    if (lcid == kNeutral)
        return FALSE;
    QLocale unused;
    return Resolve(lcid, &unused) ? TRUE : FALSE;
}

int GetDateFormatW(LCID lcid, DWORD flags, const SYSTEMTIME* date, LPCWSTR picture, LPWSTR out, int cch)
{
    if (!BufferArgsOk(out, cch) || picture)
        return Fail(ERROR_INVALID_PARAMETER);
    // LOCALE_NOUSEROVERRIDE is accepted and has no effect on the result.
    const DWORD kinds = flags & ~LOCALE_NOUSEROVERRIDE;
    // No kind at all means the short date; asking for both kinds is an error.
    if (kinds & ~(DATE_SHORTDATE | DATE_LONGDATE) || kinds == (DATE_SHORTDATE | DATE_LONGDATE))
        return Fail(ERROR_INVALID_FLAGS);
    QLocale locale;
    if (!Resolve(lcid, &locale))
        return Fail(ERROR_INVALID_PARAMETER);
    const SYSTEMTIME st = date ? *date : Now();
    if (!DateFieldsOk(st))
        return Fail(ERROR_INVALID_PARAMETER);
    const QString format = (kinds & DATE_LONGDATE) ? locale.dateFormat(QLocale::LongFormat) : ShortDatePicture(locale);
    return WriteText(locale.toString(QDate(st.wYear, st.wMonth, st.wDay), format), out, cch);
}

int GetTimeFormatW(LCID lcid, DWORD flags, const SYSTEMTIME* time, LPCWSTR picture, LPWSTR out, int cch)
{
    if (!BufferArgsOk(out, cch) || picture)
        return Fail(ERROR_INVALID_PARAMETER);
    const DWORD kinds = flags & ~LOCALE_NOUSEROVERRIDE;
    // Unlike the date kinds, both time flags may be set together; TimePicture settles which one
    // counts.
    if (kinds & ~(TIME_NOMINUTESORSECONDS | TIME_NOSECONDS))
        return Fail(ERROR_INVALID_FLAGS);
    QLocale locale;
    if (!Resolve(lcid, &locale))
        return Fail(ERROR_INVALID_PARAMETER);
    const SYSTEMTIME st = time ? *time : Now();
    if (!TimeFieldsOk(st))
        return Fail(ERROR_INVALID_PARAMETER);
    const QTime t(st.wHour, st.wMinute, st.wSecond, st.wMilliseconds);
    return WriteText(locale.toString(t, TimePicture(locale, kinds)), out, cch);
}

int GetLocaleInfoW(LCID lcid, LCTYPE type, LPWSTR out, int cch)
{
    if (!BufferArgsOk(out, cch))
        return Fail(ERROR_INVALID_PARAMETER);
    QLocale locale;
    if (!Resolve(lcid, &locale))
        return Fail(ERROR_INVALID_PARAMETER);
    QString text;
    // The override bit is masked off first, so a type matches with or without it.
    switch (type & ~LOCALE_NOUSEROVERRIDE) {
    case LOCALE_SDECIMAL:
        text = locale.decimalPoint();
        break;
    case LOCALE_STHOUSAND:
        text = locale.groupSeparator();
        break;
    case LOCALE_SGROUPING:
        text = GroupingText(locale);
        break;
    case LOCALE_IDIGITS:
        text = QStringLiteral("2");
        break;
    case LOCALE_INEGNUMBER:
        text = QString::number(NegativeOrder(locale));
        break;
    default:
        return Fail(ERROR_INVALID_FLAGS);
    }
    return WriteText(text, out, cch);
}

namespace vt {

LCID LcidOfLocale(const QLocale& locale)
{
    // The C locale has no entry in the table; without this test it would receive a synthetic
    // number instead of the invariant one.
    if (locale.language() == QLocale::C)
        return kInvariant;
    const quint64 key = KeyOf(locale);
    Registry& r = Locales();
    // Held from the lookup to the inserts, so two threads asking about the same new locale get the
    // same number.
    std::lock_guard guard(r.mutex);
    const auto it = r.byKey.constFind(key);
    if (it != r.byKey.constEnd())
        return it.value();
    // The first unlisted locale gets 0x00F00000, the next 0x00F00001. Both maps must be filled, or
    // the identifier would not resolve back.
    const LCID lcid = r.nextSynthetic++;
    r.byKey.insert(key, lcid);
    r.byLcid.insert(lcid, locale);
    return lcid;
}

bool LocaleOfLcid(LCID lcid, QLocale* locale)
{
    // Resolving into a local lets callers pass null just to test an identifier; on failure *locale
    // is left untouched.
    QLocale found;
    if (!Resolve(lcid, &found))
        return false;
    if (locale)
        *locale = found;
    return true;
}

qsizetype QuotedRunEnd(const QString& picture, qsizetype start)
{
    const qsizetype n = picture.size();
    // The character at start is taken to be the opening quote and is not checked. In "'o''clock'
    // h" from 0, the doubled quote at 2 is skipped as a pair and the quote at 9 closes the run,
    // giving 10.
    qsizetype j = start + 1;
    while (j < n) {
        if (picture.at(j) == u'\'') {
            if (j + 1 < n && picture.at(j + 1) == u'\'')
                j += 2;
            else
                return j + 1;
        } else {
            ++j;
        }
    }
    return n;
}

int LeadingNumber(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    bool negative = false;
    // One sign at most is consumed, so "--5" finds no digit and gives 0.
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        negative = text[i++] == u'-';
    long long value = 0;
    // Capping at each step keeps long digit runs from overflowing. The cap is one above the
    // largest int, so "-2147483648" comes out exactly, while the same digits without a sign are
    // clamped to 2147483647. "3;2;0" stops at the first ";" and gives 3.
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
        value = std::min(value * 10 + (text[i].unicode() - u'0'), 0x80000000LL);
    value = negative ? -value : value;
    return static_cast<int>(std::clamp(value, -0x80000000LL, 0x7FFFFFFFLL));
}

} // namespace vt
