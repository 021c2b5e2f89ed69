/*
 * Implements clearing, copying, conversion and comparison of VARIANT values, and the filling and
 * freeing of EXCEPINFO. A conversion checks the type tags, resolves a by-reference source into a
 * borrowed view, and lets Convert build a new value in a local variant. Numbers go through Num:
 * ToNum or ParseNumber fills it, and NumTo checks the range of the target and writes it. The local
 * result reaches the destination through Replace at the very end, so a failed conversion leaves
 * the destination as it was, and source and destination may be the same variant.
 */
#include "platform/com/variant.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "platform/com/safearray.h"

namespace {

bool IsScalarType(VARTYPE t)
{
    switch (t) {
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_DATE:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_ERROR:
    case VT_BOOL:
    case VT_UNKNOWN:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
        return true;
    default:
        return false;
    }
}

bool IsValidType(VARTYPE t)
{
    if (t == VT_EMPTY || t == VT_NULL)
        return true;
    const VARTYPE base = t & VT_TYPEMASK;
    const VARTYPE mods = t & ~VT_TYPEMASK;
    // Modifier bits other than VT_ARRAY and VT_BYREF make the type invalid. VT_VARIANT passes as
    // an array element or reference but not alone, and VT_EMPTY or VT_NULL with a modifier is
    // refused.
    if (mods & ~(VT_ARRAY | VT_BYREF))
        return false;
    if (mods == 0)
        return IsScalarType(base);
    return IsScalarType(base) || base == VT_VARIANT;
}

// ---- Numbers -------------------------------------------------------------------------------

struct Num {
    // kind tells which member counts: i for Int and Bool, u for UInt, d for Real. Bool is kept
    // apart from Int so that True can wrap to 255 in a VT_UI1, where an Int of -1 would overflow.
    enum Kind { Int, UInt, Real, Bool } kind = Int;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double d = 0;
};

// Returns false for types without a numeric reading here, such as VT_NULL, VT_ERROR and VT_BSTR;
// text goes through ParseNumber instead. VT_EMPTY counts as 0.
bool ToNum(const VARIANT& s, Num& n)
{
    switch (s.vt) {
    case VT_EMPTY:
        n = {Num::Int, 0, 0, 0};
        return true;
    case VT_I1:
        n = {Num::Int, static_cast<signed char>(s.cVal), 0, 0};
        return true;
    case VT_I2:
        n = {Num::Int, s.iVal, 0, 0};
        return true;
    case VT_I4:
        n = {Num::Int, s.lVal, 0, 0};
        return true;
    case VT_INT:
        n = {Num::Int, s.intVal, 0, 0};
        return true;
    case VT_I8:
        n = {Num::Int, s.llVal, 0, 0};
        return true;
    case VT_UI1:
        n = {Num::UInt, 0, s.bVal, 0};
        return true;
    case VT_UI2:
        n = {Num::UInt, 0, s.uiVal, 0};
        return true;
    case VT_UI4:
        n = {Num::UInt, 0, s.ulVal, 0};
        return true;
    case VT_UINT:
        n = {Num::UInt, 0, s.uintVal, 0};
        return true;
    case VT_UI8:
        n = {Num::UInt, 0, s.ullVal, 0};
        return true;
    case VT_R4:
        n = {Num::Real, 0, 0, s.fltVal};
        return true;
    case VT_R8:
        n = {Num::Real, 0, 0, s.dblVal};
        return true;
    case VT_DATE:
        n = {Num::Real, 0, 0, s.date};
        return true;
    case VT_BOOL:
        n = {Num::Bool, s.boolVal ? -1 : 0, 0, 0};
        return true;
    default:
        return false;
    }
}

double RoundHalfEven(double x)
{
    // Ties go to the even neighbour: 2.5 gives 2, 3.5 gives 4, and -2.5 has floor -3, which is
    // odd, so it gives -2. An infinity fails both comparisons, since its difference is NaN, and
    // comes back as the same infinity for the range check in ToInt to refuse.
    const double f = std::floor(x);
    const double diff = x - f;
    if (diff > 0.5)
        return f + 1;
    if (diff < 0.5)
        return f;
    return std::fmod(f, 2.0) == 0 ? f : f + 1;
}

template <class I> HRESULT ToInt(const Num& n, I& out)
{
    using L = std::numeric_limits<I>;
    switch (n.kind) {
    case Num::Bool:
        // -1 wraps in unsigned targets, as the automation conversions do.
        out = static_cast<I>(n.i);
        return S_OK;
    case Num::Int:
        if constexpr (L::is_signed) {
            if (n.i < static_cast<std::int64_t>(L::min()) || n.i > static_cast<std::int64_t>(L::max()))
                return DISP_E_OVERFLOW;
        } else {
            // The sign is tested first, because for a 64-bit unsigned target the cast of -1 is a
            // huge value that would pass the comparison with the maximum.
            if (n.i < 0 || static_cast<std::uint64_t>(n.i) > static_cast<std::uint64_t>(L::max()))
                return DISP_E_OVERFLOW;
        }
        out = static_cast<I>(n.i);
        return S_OK;
    case Num::UInt:
        if (n.u > static_cast<std::uint64_t>(L::max()))
            return DISP_E_OVERFLOW;
        out = static_cast<I>(n.u);
        return S_OK;
    case Num::Real: {
        if (std::isnan(n.d))
            return DISP_E_OVERFLOW;
        // Rounding comes before the range check, so for VT_UI1 255.4 becomes 255 and fits, while
        // 255.5 becomes 256 and overflows.
        const double r = RoundHalfEven(n.d);
        const double high = std::ldexp(1.0, L::digits); // max + 1, exact
        const double low = L::is_signed ? -high : 0.0;
        // The upper bound is exclusive because the 64-bit maximum has no exact double, whereas
        // 2^63 does. For a signed char the digits are 7, which gives the range -128 up to but not
        // including 128.
        if (!(r >= low && r < high))
            return DISP_E_OVERFLOW;
        out = static_cast<I>(r);
        return S_OK;
    }
    }
    return DISP_E_TYPEMISMATCH;
}

double AsDouble(const Num& n)
{
    switch (n.kind) {
    case Num::Int:
    case Num::Bool:
        return static_cast<double>(n.i);
    case Num::UInt:
        return static_cast<double>(n.u);
    case Num::Real:
        return n.d;
    }
    return 0;
}

constexpr double kMinDate = -657434.0; // 0100-01-01
// Exclusive, so that 9999-12-31 still has room for a time of day, as in 2958465.5.
constexpr double kMaxDateEnd = 2958466.0; // the day after 9999-12-31

HRESULT NumTo(const Num& n, VARTYPE to, VARIANT& out)
{
    VARIANT r;
    r.vt = to;
    r.llVal = 0;
    HRESULT hr = S_OK;
    switch (to) {
    case VT_I1: {
        // ToInt needs a type that is signed for certain; limits taken from plain char would differ
        // between platforms.
        signed char c = 0;
        hr = ToInt(n, c);
        r.cVal = static_cast<char>(c);
        break;
    }
    case VT_UI1:
        hr = ToInt(n, r.bVal);
        break;
    case VT_I2:
        hr = ToInt(n, r.iVal);
        break;
    case VT_UI2:
        hr = ToInt(n, r.uiVal);
        break;
    case VT_I4:
        hr = ToInt(n, r.lVal);
        break;
    case VT_INT:
        hr = ToInt(n, r.intVal);
        break;
    case VT_UI4:
        hr = ToInt(n, r.ulVal);
        break;
    case VT_UINT:
        hr = ToInt(n, r.uintVal);
        break;
    case VT_I8:
        hr = ToInt(n, r.llVal);
        break;
    case VT_UI8:
        hr = ToInt(n, r.ullVal);
        break;
    case VT_R4: {
        const double d = AsDouble(n);
        // Infinity and NaN pass on to the float; a finite value beyond FLT_MAX, such as 1e39, is
        // refused instead of turning into infinity.
        if (std::isfinite(d) && std::fabs(d) > FLT_MAX)
            hr = DISP_E_OVERFLOW;
        else
            r.fltVal = static_cast<float>(d);
        break;
    }
    case VT_R8:
        r.dblVal = AsDouble(n);
        break;
    case VT_DATE: {
        const double d = AsDouble(n);
        // Written as a negated test so that NaN, which fails both comparisons, is refused as well.
        if (!(d >= kMinDate && d < kMaxDateEnd))
            hr = DISP_E_OVERFLOW;
        else
            r.date = d;
        break;
    }
    // Truth is tested on the unrounded number: 0.3 gives True here, though it would give 0 as an
    // integer.
    case VT_BOOL:
        switch (n.kind) {
        case Num::Int:
        case Num::Bool:
            r.boolVal = n.i ? VARIANT_TRUE : VARIANT_FALSE;
            break;
        case Num::UInt:
            r.boolVal = n.u ? VARIANT_TRUE : VARIANT_FALSE;
            break;
        case Num::Real:
            r.boolVal = n.d != 0 ? VARIANT_TRUE : VARIANT_FALSE;
            break;
        }
        break;
    default:
        return DISP_E_TYPEMISMATCH;
    }
    if (FAILED(hr))
        return hr;
    out = r;
    return S_OK;
}

// ---- Dates ---------------------------------------------------------------------------------

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // The year is counted from March, which puts the leap day at the end. January and February
    // therefore belong to the year before.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Months run from 0 for March to 11 for February, and (153 * month + 2) / 5 is the number of
    // days before that month: 0, 31, 61, 92. The -3 wraps in unsigned arithmetic and the sum comes
    // out right.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days. The last constant moves the zero day: 1970-01-01 is era 4 with
    // doe 135080, and 4 * 146097 + 135080 is 719468, so the result is 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365; without that, the end of a long stretch
    // would spill into the next year. For day -25569, doe is 109511 and (109511 - 75 + 2 - 0) /
    // 365 is 299, which with era 4 is the year 1899.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
}

// Day 0 of a DATE. The value is -25569, and subtracting it turns days since 1970 into DATE days.
const std::int64_t kDateEpoch = DaysFromCivil(1899, 12, 30);

unsigned DaysInMonth(int y, unsigned m)
{
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : kDays[m - 1];
}

void Append2(std::u16string& s, unsigned v)
{
    s += static_cast<char16_t>(u'0' + v / 10 % 10);
    s += static_cast<char16_t>(u'0' + v % 10);
}

HRESULT FormatDate(DATE date, std::u16string& out)
{
    if (!(date >= kMinDate && date < kMaxDateEnd))
        return E_INVALIDARG;
    // The integer part is the day (counted back for negative dates); the fraction, taken
    // without its sign, is the time of that day.
    double dayPart = std::trunc(date);
    std::int64_t seconds = std::llround(std::fabs(date - dayPart) * 86400.0);
    std::int64_t day = static_cast<std::int64_t>(dayPart);
    // Rounding to whole seconds can reach 24:00:00: a fraction of 0.999999 is 86399.91 seconds,
    // rounds to 86400 and becomes midnight of the next day.
    if (seconds >= 86400) {
        seconds -= 86400;
        ++day;
    }
    int y;
    unsigned m, d;
    CivilFromDays(day + kDateEpoch, y, m, d);
    out.clear();
    // Day 0 with a time is shown as a time alone, and midnight as a date alone: 0.5 gives
    // 12:00:00, 1.0 gives 12/31/1899, 1.5 gives both parts, and 0 gives 12/30/1899.
    if (day != 0 || seconds == 0) {
        Append2(out, m);
        out += u'/';
        Append2(out, d);
        out += u'/';
        Append2(out, static_cast<unsigned>(y / 100));
        Append2(out, static_cast<unsigned>(y % 100));
    }
    if (seconds != 0) {
        if (!out.empty())
            out += u' ';
        Append2(out, static_cast<unsigned>(seconds / 3600));
        out += u':';
        Append2(out, static_cast<unsigned>(seconds / 60 % 60));
        out += u':';
        Append2(out, static_cast<unsigned>(seconds % 60));
    }
    return S_OK;
}

// Cursor over borrowed text, which has to outlive it. A failed Take or Number consumes nothing, so
// ParseDate can try one separator after another.
class Scanner {
public:
    explicit Scanner(std::u16string_view s) : m_s(s) {}
    bool AtEnd() const { return m_i == m_s.size(); }
    bool Take(char16_t c)
    {
        if (m_i < m_s.size() && m_s[m_i] == c) {
            ++m_i;
            return true;
        }
        return false;
    }
    char16_t Peek() const { return m_i < m_s.size() ? m_s[m_i] : 0; }
    // 1..maxDigits decimal digits.
    bool Number(int maxDigits, int& v)
    {
        int n = 0;
        v = 0;
        // Stops at maxDigits and leaves further digits unread, so in 123:00 an hour of two digits
        // is followed by 3 and the next Take fails. The small limits used here also keep v far
        // from overflow.
        while (n < maxDigits && m_i < m_s.size() && m_s[m_i] >= u'0' && m_s[m_i] <= u'9') {
            v = v * 10 + (m_s[m_i++] - u'0');
            ++n;
        }
        return n > 0;
    }

private:
    std::u16string_view m_s;
    std::size_t m_i = 0;
};

bool ParseTime(Scanner& sc, double& seconds)
{
    int h, mi, s = 0;
    if (!sc.Number(2, h) || !sc.Take(u':') || !sc.Number(2, mi))
        return false;
    double frac = 0;
    if (sc.Take(u':')) {
        if (!sc.Number(2, s))
            return false;
        if (sc.Take(u'.')) {
            int digits = 0, v = 0;
            double scale = 1;
            while (sc.Peek() >= u'0' && sc.Peek() <= u'9') {
                int dgt;
                sc.Number(1, dgt);
                // Digits after the ninth are consumed but ignored; nine digits, at most 999999999,
                // still fit an int.
                if (digits < 9) {
                    v = v * 10 + dgt;
                    scale *= 10;
                    ++digits;
                }
            }
            if (digits == 0)
                return false;
            frac = v / scale;
        }
    }
    if (h > 23 || mi > 59 || s > 59)
        return false;
    seconds = h * 3600.0 + mi * 60.0 + s + frac;
    return true;
}

bool ParseDate(std::u16string_view text, DATE& out)
{
    Scanner sc(text);
    int a;
    int y = 1899, mo = 12, d = 30;
    double seconds = 0;
    bool haveDate = false, haveTime = false;
    if (!sc.Number(4, a))
        return false;
    if (sc.Take(u'-')) { // yyyy-MM-dd
        y = a;
        if (!sc.Number(2, mo) || !sc.Take(u'-') || !sc.Number(2, d))
            return false;
        haveDate = true;
        if (sc.Take(u'T') || sc.Take(u' ')) {
            while (sc.Take(u' ')) {}
            if (!ParseTime(sc, seconds))
                return false;
            haveTime = true;
        }
    } else if (sc.Take(u'/')) { // MM/dd/yyyy
        mo = a;
        if (!sc.Number(2, d) || !sc.Take(u'/') || !sc.Number(4, y))
            return false;
        haveDate = true;
        if (sc.Take(u' ')) {
            while (sc.Take(u' ')) {}
            if (!ParseTime(sc, seconds))
                return false;
            haveTime = true;
        }
    } else if (sc.Take(u':')) { // HH:mm[:ss] alone
        // Starts over from the beginning, because the hour was already consumed as a number of up
        // to four digits. The result has day 0, so 12:00 gives 0.5.
        Scanner again(text);
        if (!ParseTime(again, seconds) || !again.AtEnd())
            return false;
        out = seconds / 86400.0;
        return true;
    } else {
        return false;
    }
    if (!sc.AtEnd() || !haveDate)
        return false;
    // The month is checked before DaysInMonth uses it as a table index, and the left-to-right
    // evaluation of || keeps it that way.
    if (y < 100 || y > 9999 || mo < 1 || mo > 12 || d < 1 || static_cast<unsigned>(d) > DaysInMonth(y, mo))
        return false;
    const double day =
        static_cast<double>(DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) - kDateEpoch);
    const double time = haveTime ? seconds / 86400.0 : 0.0;
    // The time is a magnitude without sign, so it moves a negative day further from zero:
    // 1899-12-29 06:00 is day -1 and becomes -1.25, which FormatDate splits back the same way.
    out = day < 0 ? day - time : day + time;
    return true;
}

// ---- Text ----------------------------------------------------------------------------------

BSTR MakeBstr(std::u16string_view s)
{
    return SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
}

std::u16string Widen(std::string_view s)
{
    return std::u16string(s.begin(), s.end());
}

template <class T> std::u16string IntText(T v)
{
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return Widen(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

template <class T> std::u16string RealText(T v, int digits)
{
    if (std::isnan(v))
        return u"NaN";
    if (std::isinf(v))
        return v > 0 ? u"Infinity" : u"-Infinity";
    char buf[64];
    // std::to_chars ignores the locale, so the decimal sign is a point, as ParseNumber expects.
    // With 15 digits 0.1 stays 0.1 and 1e20 becomes 1E+20.
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, digits);
    std::u16string s = Widen(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
    for (auto& c : s)
        if (c == u'e')
            c = u'E';
    return s;
}

HRESULT ToText(const VARIANT& s, WORD flags, std::u16string& out)
{
    switch (s.vt) {
    case VT_EMPTY:
        out.clear();
        return S_OK;
    case VT_I1:
        out = IntText(static_cast<int>(static_cast<signed char>(s.cVal)));
        return S_OK;
    case VT_I2:
        out = IntText(s.iVal);
        return S_OK;
    case VT_I4:
        out = IntText(s.lVal);
        return S_OK;
    case VT_INT:
        out = IntText(s.intVal);
        return S_OK;
    case VT_I8:
        out = IntText(s.llVal);
        return S_OK;
    case VT_UI1:
        out = IntText(static_cast<unsigned>(s.bVal));
        return S_OK;
    case VT_UI2:
        out = IntText(s.uiVal);
        return S_OK;
    case VT_UI4:
        out = IntText(s.ulVal);
        return S_OK;
    case VT_UINT:
        out = IntText(s.uintVal);
        return S_OK;
    case VT_UI8:
        out = IntText(s.ullVal);
        return S_OK;
    case VT_R4:
        out = RealText(s.fltVal, 7);
        return S_OK;
    case VT_R8:
        out = RealText(s.dblVal, 15);
        return S_OK;
    case VT_DATE:
        return FormatDate(s.date, out);
    case VT_BOOL:
        if (flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL))
            out = s.boolVal ? u"True" : u"False";
        else
            out = s.boolVal ? u"-1" : u"0";
        return S_OK;
    default:
        return DISP_E_TYPEMISMATCH;
    }
}

std::u16string_view Trim(std::u16string_view s)
{
    auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// ascii must be given in lower case, because s alone is folded; an upper-case letter in ascii
// would not match.
bool EqualsNoCase(std::u16string_view s, std::string_view ascii)
{
    if (s.size() != ascii.size())
        return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char16_t c = s[i];
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != static_cast<unsigned char>(ascii[i]))
            return false;
    }
    return true;
}

// Invariant-locale number text: [sign] digits [. digits] [E [sign] digits].
HRESULT ParseNumber(std::u16string_view text, Num& n)
{
    text = Trim(text);
    if (text.empty() || text.size() > 400)
        return DISP_E_TYPEMISMATCH;
    std::string a;
    a.reserve(text.size());
    bool integral = true;
    // The letters of inf, nan and hex forms stop here, so std::from_chars sees digits, signs,
    // points and exponents alone.
    for (char16_t c : text) {
        if ((c >= u'0' && c <= u'9') || c == u'+' || c == u'-')
            a += static_cast<char>(c);
        else if (c == u'.' || c == u'e' || c == u'E') {
            a += static_cast<char>(c);
            integral = false;
        } else
            return DISP_E_TYPEMISMATCH;
    }
    bool negative = false;
    std::string_view body(a);
    // std::from_chars takes no leading plus, so the sign is removed by hand; a second sign, as in
    // +-5, is refused.
    if (body.front() == '+' || body.front() == '-') {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (body.empty() || body.front() == '+' || body.front() == '-')
        return DISP_E_TYPEMISMATCH;
    if (integral) {
        std::uint64_t mag = 0;
        const auto r = std::from_chars(body.data(), body.data() + body.size(), mag);
        if (r.ptr != body.data() + body.size() && r.ec != std::errc::result_out_of_range)
            return DISP_E_TYPEMISMATCH;
        if (r.ec != std::errc::result_out_of_range) {
            if (!negative) {
                // Values up to 9223372036854775807 stay Int and larger ones up to
                // 18446744073709551615 become UInt, so whole numbers keep full precision for the
                // 64-bit targets.
                if (mag <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                    n = {Num::Int, static_cast<std::int64_t>(mag), 0, 0};
                else
                    n = {Num::UInt, 0, mag, 0};
                return S_OK;
            }
            if (mag <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
                // Negating in unsigned arithmetic avoids signed overflow: for -9223372036854775808
                // mag is 2^63, 0 - mag is again 2^63, and the cast gives the lowest int64_t.
                n = {Num::Int, static_cast<std::int64_t>(0 - mag), 0, 0};
                return S_OK;
            }
        }
        // Too long for 64 bits: continue as a real number, so the range check decides.
    }
    double d = 0;
    const auto r = std::from_chars(body.data(), body.data() + body.size(), d, std::chars_format::general);
    if (r.ptr != body.data() + body.size())
        return DISP_E_TYPEMISMATCH;
    if (r.ec == std::errc::result_out_of_range) {
        const auto e = body.find_first_of("eE");
        // The error code does not tell too large from too small, so a negative exponent decides:
        // 1e-999 becomes 0, 1e999 overflows.
        const bool tiny = e != std::string_view::npos && e + 1 < body.size() && body[e + 1] == '-';
        if (!tiny)
            return DISP_E_OVERFLOW;
        d = 0;
    } else if (r.ec != std::errc()) {
        return DISP_E_TYPEMISMATCH;
    }
    n = {Num::Real, 0, 0, negative ? -d : d};
    return S_OK;
}

HRESULT FromText(BSTR s, VARTYPE to, VARIANT& out)
{
    // A null BSTR reads as empty text, and the counted length keeps embedded zero characters in
    // view.
    const std::u16string_view text(s ? s : u"", SysStringLen(s));
    if (to == VT_DATE) {
        DATE d;
        if (!ParseDate(Trim(text), d))
            return DISP_E_TYPEMISMATCH;
        out.vt = VT_DATE;
        out.date = d;
        return S_OK;
    }
    // The two words are tried first; other text must be a number, so 2 gives True and yes is a
    // type mismatch.
    if (to == VT_BOOL) {
        const auto t = Trim(text);
        if (EqualsNoCase(t, "true") || EqualsNoCase(t, "false")) {
            out.vt = VT_BOOL;
            out.boolVal = EqualsNoCase(t, "true") ? VARIANT_TRUE : VARIANT_FALSE;
            return S_OK;
        }
    }
    Num n;
    const HRESULT hr = ParseNumber(text, n);
    if (FAILED(hr))
        return hr;
    return NumTo(n, to, out);
}

// ---- Copying -------------------------------------------------------------------------------

// A non-owning view of what a by-reference variant refers to.
HRESULT Deref(const VARIANT* src, VARIANT& view)
{
    if (!(src->vt & VT_BYREF)) {
        // A bitwise copy that shares strings, arrays and interface pointers with src; clearing the
        // view would free what src still owns.
        view = *src;
        return S_OK;
    }
    if (!src->byref)
        return E_INVALIDARG;
    const VARTYPE base = src->vt & ~VT_BYREF;
    if (base == VT_VARIANT) {
        // One level of reference is followed; a by-reference variant inside another is refused.
        if (src->pvarVal->vt & VT_BYREF)
            return E_INVALIDARG;
        view = *src->pvarVal;
        return S_OK;
    }
    view.vt = base;
    view.llVal = 0;
    if (base & VT_ARRAY) {
        view.parray = *src->pparray;
        return S_OK;
    }
    switch (base) {
    case VT_I1:
        view.cVal = *src->pcVal;
        break;
    case VT_UI1:
        view.bVal = *src->pbVal;
        break;
    case VT_I2:
        view.iVal = *src->piVal;
        break;
    case VT_UI2:
        view.uiVal = *src->puiVal;
        break;
    case VT_I4:
        view.lVal = *src->plVal;
        break;
    case VT_UI4:
        view.ulVal = *src->pulVal;
        break;
    case VT_INT:
        view.intVal = *src->pintVal;
        break;
    case VT_UINT:
        view.uintVal = *src->puintVal;
        break;
    case VT_I8:
        view.llVal = *src->pllVal;
        break;
    case VT_UI8:
        view.ullVal = *src->pullVal;
        break;
    case VT_R4:
        view.fltVal = *src->pfltVal;
        break;
    case VT_R8:
        view.dblVal = *src->pdblVal;
        break;
    case VT_DATE:
        view.date = *src->pdate;
        break;
    case VT_BOOL:
        view.boolVal = *src->pboolVal;
        break;
    case VT_ERROR:
        view.scode = *src->pscode;
        break;
    case VT_BSTR:
        view.bstrVal = *src->pbstrVal;
        break;
    case VT_UNKNOWN:
        view.punkVal = *src->ppunkVal;
        break;
    case VT_DISPATCH:
        view.pdispVal = *src->ppdispVal;
        break;
    default:
        return DISP_E_BADVARTYPE;
    }
    return S_OK;
}

// A deep copy of src into the uninitialised out.
HRESULT CopyInto(VARIANT& out, const VARIANT& src)
{
    if (!IsValidType(src.vt))
        return DISP_E_BADVARTYPE;
    // Starts as a bitwise copy, which is complete for plain values and references. The branches
    // below replace or count what must not be shared, and out is written after they succeed.
    VARIANT r = src;
    if (src.vt & VT_BYREF) {
        // References are copied as references.
    } else if (src.vt & VT_ARRAY) {
        r.parray = nullptr;
        const HRESULT hr = SafeArrayCopy(src.parray, &r.parray);
        if (FAILED(hr))
            return hr;
    } else if (src.vt == VT_BSTR) {
        if (src.bstrVal) {
            r.bstrVal = SysAllocStringLen(src.bstrVal, SysStringLen(src.bstrVal));
            if (!r.bstrVal)
                return E_OUTOFMEMORY;
        }
    } else if (src.vt == VT_UNKNOWN || src.vt == VT_DISPATCH) {
        if (src.punkVal)
            src.vt == VT_UNKNOWN ? src.punkVal->AddRef() : src.pdispVal->AddRef();
    }
    out = r;
    return S_OK;
}

// Puts the owned value r into dest (cleared first); r is freed when dest cannot be cleared.
HRESULT Replace(VARIANT* dest, VARIANT& r)
{
    // r was built before this clear, so it stays valid even when the source lived in dest.
    // Afterwards dest owns it, and the caller must not clear r again.
    const HRESULT hr = VariantClear(dest);
    if (FAILED(hr)) {
        VariantClear(&r);
        return hr;
    }
    *dest = r;
    return S_OK;
}

HRESULT Convert(const VARIANT& s, VARTYPE to, WORD flags, VARIANT& out)
{
    // Equal types mean a deep copy. The test comes first because it is the one way a target of
    // VT_ERROR or an array type can succeed.
    if (s.vt == to)
        return CopyInto(out, s);
    if ((s.vt | to) & VT_ARRAY)
        return DISP_E_TYPEMISMATCH;
    if (to == VT_EMPTY) {
        VariantInit(&out);
        return S_OK;
    }
    // Apart from the equal-type copy above, VT_NULL can be made from VT_EMPTY alone, and a VT_NULL
    // source converts to nothing but VT_EMPTY, which was handled above.
    if (to == VT_NULL || s.vt == VT_NULL) {
        if (to == VT_NULL && s.vt == VT_EMPTY) {
            out.vt = VT_NULL;
            return S_OK;
        }
        return DISP_E_TYPEMISMATCH;
    }
    if (to == VT_UNKNOWN || to == VT_DISPATCH) {
        if (s.vt != VT_UNKNOWN && s.vt != VT_DISPATCH)
            return DISP_E_TYPEMISMATCH;
        IUnknown* unk = s.vt == VT_UNKNOWN ? s.punkVal : static_cast<IUnknown*>(s.pdispVal);
        void* p = nullptr;
        // The reference returned by QueryInterface passes to out. A null pointer skips the call
        // and stays null in the new type.
        if (unk && FAILED(unk->QueryInterface(to == VT_UNKNOWN ? IID_IUnknown : IID_IDispatch, &p)))
            return DISP_E_TYPEMISMATCH;
        out.vt = to;
        out.llVal = 0;
        if (to == VT_UNKNOWN)
            out.punkVal = static_cast<IUnknown*>(p);
        else
            out.pdispVal = static_cast<IDispatch*>(p);
        return S_OK;
    }
    if (s.vt == VT_UNKNOWN || s.vt == VT_DISPATCH || s.vt == VT_ERROR || to == VT_ERROR)
        return DISP_E_TYPEMISMATCH;
    if (to == VT_BSTR) {
        std::u16string text;
        const HRESULT hr = ToText(s, flags, text);
        if (FAILED(hr))
            return hr;
        out.vt = VT_BSTR;
        out.llVal = 0;
        out.bstrVal = MakeBstr(text);
        return out.bstrVal ? S_OK : E_OUTOFMEMORY;
    }
    if (s.vt == VT_BSTR)
        return FromText(s.bstrVal, to, out);
    Num n;
    if (!ToNum(s, n))
        return DISP_E_TYPEMISMATCH;
    return NumTo(n, to, out);
}

} // namespace

// Releases nothing, so it suits fresh storage or a variant whose contents are already freed; on a
// live one the string or reference would be lost.
void VariantInit(VARIANT* v)
{
    if (!v)
        return;
    v->vt = VT_EMPTY;
    v->wReserved1 = v->wReserved2 = v->wReserved3 = 0;
    v->llVal = 0;
}

HRESULT VariantClear(VARIANT* v)
{
    if (!v)
        return E_INVALIDARG;
    if (!IsValidType(v->vt))
        return DISP_E_BADVARTYPE;
    // A by-reference variant owns nothing: it is reset and the value it points to stays.
    if (!(v->vt & VT_BYREF)) {
        if (v->vt & VT_ARRAY) {
            const HRESULT hr = SafeArrayDestroy(v->parray);
            if (FAILED(hr))
                return hr;
        } else if (v->vt == VT_BSTR) {
            SysFreeString(v->bstrVal);
        } else if (v->vt == VT_UNKNOWN) {
            if (v->punkVal)
                v->punkVal->Release();
        } else if (v->vt == VT_DISPATCH) {
            if (v->pdispVal)
                v->pdispVal->Release();
        }
    }
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src)
{
    if (!dest || !src)
        return E_INVALIDARG;
    if (dest == src)
        return S_OK;
    VARIANT r;
    const HRESULT hr = CopyInto(r, *src);
    if (FAILED(hr))
        return hr;
    return Replace(dest, r);
}

// Unlike VariantCopy, resolves a reference into an owned value. dest may equal src, which turns a
// by-reference variant into a plain one in place.
HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src)
{
    if (!dest || !src)
        return E_INVALIDARG;
    if (!IsValidType(src->vt))
        return DISP_E_BADVARTYPE;
    VARIANT view;
    HRESULT hr = Deref(src, view);
    if (FAILED(hr))
        return hr;
    VARIANT r;
    hr = CopyInto(r, view);
    if (FAILED(hr))
        return hr;
    return Replace(dest, r);
}

HRESULT VariantChangeTypeEx(VARIANT* dest, const VARIANT* src, LCID, WORD flags, VARTYPE vt)
{
    if (!dest || !src)
        return E_INVALIDARG;
    if (!IsValidType(src->vt))
        return DISP_E_BADVARTYPE;
    if ((vt & VT_BYREF) || !IsValidType(vt))
        return DISP_E_BADVARTYPE;
    VARIANT view;
    HRESULT hr = Deref(src, view);
    if (FAILED(hr))
        return hr;
    VARIANT r;
    // Some branches of Convert set just vt and the value, so the reserved words get their zeros
    // here.
    VariantInit(&r);
    hr = Convert(view, vt, flags, r);
    if (FAILED(hr))
        return hr;
    return Replace(dest, r);
}

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, WORD flags, VARTYPE vt)
{
    return VariantChangeTypeEx(dest, src, LOCALE_INVARIANT, flags, vt);
}

namespace vt {
bool VariantEqual(const VARIANT& a, const VARIANT& b)
{
    if (a.vt != b.vt)
        return false;
    // Arrays and references compare by address: two separate arrays with equal elements are
    // unequal.
    if (a.vt & (VT_BYREF | VT_ARRAY))
        return a.byref == b.byref;
    switch (a.vt) {
    case VT_EMPTY:
    case VT_NULL:
        return true;
    case VT_I1:
        return a.cVal == b.cVal;
    case VT_UI1:
        return a.bVal == b.bVal;
    case VT_I2:
        return a.iVal == b.iVal;
    case VT_UI2:
        return a.uiVal == b.uiVal;
    case VT_I4:
        return a.lVal == b.lVal;
    case VT_UI4:
        return a.ulVal == b.ulVal;
    case VT_INT:
        return a.intVal == b.intVal;
    case VT_UINT:
        return a.uintVal == b.uintVal;
    case VT_I8:
        return a.llVal == b.llVal;
    case VT_UI8:
        return a.ullVal == b.ullVal;
    case VT_R4:
        return a.fltVal == b.fltVal;
    case VT_R8:
        return a.dblVal == b.dblVal;
    case VT_DATE:
        return a.date == b.date;
    case VT_BOOL:
        return a.boolVal == b.boolVal;
    case VT_ERROR:
        return a.scode == b.scode;
    case VT_BSTR: {
        // A null string equals an empty one, as both have length 0. memcmp with the counted length
        // also compares characters after an embedded zero.
        const UINT n = SysStringLen(a.bstrVal);
        return n == SysStringLen(b.bstrVal) && (n == 0 || std::memcmp(a.bstrVal, b.bstrVal, n * sizeof(OLECHAR)) == 0);
    }
    case VT_UNKNOWN:
        return a.punkVal == b.punkVal;
    case VT_DISPATCH:
        return a.pdispVal == b.pdispVal;
    default:
        return false;
    }
}

void ClearExcepInfo(EXCEPINFO* info)
{
    if (!info)
        return;
    SysFreeString(info->bstrSource);
    SysFreeString(info->bstrDescription);
    SysFreeString(info->bstrHelpFile);
    // Zeroing drops the freed pointers, so a second call finds null strings and frees nothing.
    std::memset(info, 0, sizeof *info);
}

// Overwrites info without freeing it, so strings from an earlier fill have to go through
// ClearExcepInfo first, which also frees the new ones later. An empty description falls back to
// the text for hr.
void FillExcepInfo(EXCEPINFO* info, HRESULT hr, const QString& source, const QString& description)
{
    if (!info)
        return;
    std::memset(info, 0, sizeof *info);
    info->scode = hr;
    info->bstrSource = source.isEmpty() ? nullptr : vt::ToBstr(source);
    info->bstrDescription = vt::ToBstr(description.isEmpty() ? vt::HResultText(hr) : description);
}
} // namespace vt
