/*
 * Expands printf-style format strings from a tagged argument array, for UTF-16 and for byte
 * output, with Windows rules for sizes, pointers and text. FormatWide and FormatNarrow each build
 * a one-shot Engine, whose Run copies literal text and hands each '%' to Directive. Directive
 * parses into a Spec, takes arguments strictly in order through a shared index, and calls the
 * converter for the verb. Most converters build a prefix and a body that Pad aligns. A directive
 * that does not fit its argument leaves a marker such as "%!d(text)" in the output, and formatting
 * goes on.
 */
#include "platform/text/format.h"

#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <locale.h>

#include "platform/text/codepage.h"

namespace vt::format_detail {
namespace {

// Upper limit for width and precision. Number saturates at one more than this, so Directive can
// still tell "too large" from a legal 65536.
constexpr int kMaxField = 65536;

enum class Length { None, HH, H, L, LL, I32, I64, I, J, Z, T, LD, W };

// One parsed directive. A width of 0 means none. For '*' the width and precision are filled in
// later by StarValue, once the verb is known.
struct Spec {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alt = false;
    bool zero = false;
    long width = 0;
    long precision = -1; // none
    Length length = Length::None;
    char conv = 0;
};

// Size to which an integer argument is cut before printing. I, Z, T and J count as 64-bit, while L
// stays 32-bit, so "%ld" prints only the low 32 bits of its argument.
int IntegerBits(Length l)
{
    switch (l) {
    case Length::HH:
        return 8;
    case Length::H:
        return 16;
    case Length::LL:
    case Length::I64:
    case Length::I:
    case Length::J:
    case Length::Z:
    case Length::T:
        return 64;
    default:
        return 32; // int and long are 32-bit on Windows
    }
}

// Word placed in a marker when an argument does not suit its verb: "%d" given a string yields
// "%!d(text)".
const char* KindName(const Arg& a)
{
    switch (a.kind) {
    case Arg::Kind::Integer:
        return "integer";
    case Arg::Kind::Real:
        return "float";
    case Arg::Kind::Pointer:
        return "pointer";
    case Arg::Kind::Narrow:
    case Arg::Kind::Wide:
        return "text";
    case Arg::Kind::NarrowChar:
    case Arg::Kind::WideChar:
        return "char";
    }
    return "?";
}

// Characters count as integers here, so "%d" with 'A' prints 65 and a character can also supply a
// '*' width.
bool IsIntegerLike(const Arg& a)
{
    return a.kind == Arg::Kind::Integer || a.kind == Arg::Kind::NarrowChar || a.kind == Arg::Kind::WideChar;
}

// printf of a double in the C locale whatever the process locale is.
std::string FormatDouble(const char* cspec, double v)
{
    // Created on the first call and kept for later ones. uselocale switches the calling thread
    // only, so other threads keep their locale. If newlocale fails, the current locale is used and
    // nothing is restored.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const locale_t previous = cLocale ? uselocale(cLocale) : static_cast<locale_t>(nullptr);
    std::string out;
    // The first pass only measures, because "%f" of a large value can run to hundreds of
    // characters. The buffer needs one extra place for the terminator snprintf writes, which the
    // last resize drops again.
    const int n = std::snprintf(nullptr, 0, cspec, v);
    if (n > 0) {
        out.resize(static_cast<std::size_t>(n) + 1);
        std::snprintf(out.data(), out.size(), cspec, v);
        out.resize(static_cast<std::size_t>(n));
    }
    if (cLocale)
        uselocale(previous);
    return out;
}

// Formatter for one output form: char16_t for wide, char for bytes in the ANSI page. An instance
// serves a single Run, since the argument index is not reset and the output is moved out at the
// end.
template <class Ch> class Engine {
public:
    using Str = std::basic_string<Ch>;
    static constexpr bool kWide = std::is_same_v<Ch, char16_t>;

    Engine(const Arg* args, std::size_t count) : args_(args), count_(count) {}

    Str Run(const Ch* p)
    {
        while (*p) {
            if (*p != Ch('%')) {
                const Ch* run = p;
                while (*p && *p != Ch('%'))
                    ++p;
                out_.append(run, static_cast<std::size_t>(p - run));
                continue;
            }
            ++p;
            p = Directive(p);
        }
        return std::move(out_);
    }

private:
    // Handles one directive, with p just after the '%', and returns the position after it. On an
    // early end it returns the terminator itself, so that Run's loop stops there.
    const Ch* Directive(const Ch* p)
    {
        Spec s;
        for (;; ++p) {
            if (*p == Ch('-'))
                s.left = true;
            else if (*p == Ch('+'))
                s.plus = true;
            else if (*p == Ch(' '))
                s.space = true;
            else if (*p == Ch('#'))
                s.alt = true;
            else if (*p == Ch('0'))
                s.zero = true;
            else
                break;
        }
        bool widthStar = false;
        bool precisionStar = false;
        // A '*' is only noted here. Its argument is taken after the verb has been checked, so
        // "%*%" and unknown verbs use up no arguments.
        if (*p == Ch('*')) {
            widthStar = true;
            ++p;
        } else {
            p = Number(p, s.width);
        }
        if (*p == Ch('.')) {
            ++p;
            // A '.' without digits means precision 0, not "none".
            s.precision = 0;
            if (*p == Ch('*')) {
                precisionStar = true;
                ++p;
            } else {
                p = Number(p, s.precision);
            }
        }
        p = LengthModifier(p, s.length);
        if (!*p) {
            Marker(0, "NOVERB");
            return p;
        }
        const Ch conv = *p++;
        // UTF-16 units from 0x80 up become '?' before narrowing. A plain cast would keep the low
        // byte and turn U+0164 into 'd' (0x64).
        s.conv = conv < 0x80 ? static_cast<char>(conv) : '?';
        if (s.conv == '%') {
            out_.push_back(Ch('%'));
            return p;
        }
        if (!std::strchr("diuxXocCsSpfFeEgG", s.conv) || s.conv == 0) {
            Marker(s.conv, "BADVERB");
            return p;
        }
        // Argument order is width, precision, value, as in printf. Each call moves the shared
        // index, so these steps must not be reordered.
        if (widthStar && !StarValue(s, s.width, true))
            return p;
        if (precisionStar && !StarValue(s, s.precision, false))
            return p;
        const Arg* a = Next();
        if (!a) {
            Marker(s.conv, "MISSING");
            return p;
        }
        // Checked after the value has been taken, so the directives that follow still get their
        // own arguments.
        if (s.width > kMaxField || s.precision > kMaxField) {
            Marker(s.conv, "BADWIDTH");
            return p;
        }
        switch (s.conv) {
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
        case 'o':
            IntegerConv(s, *a);
            break;
        case 'c':
        case 'C':
            CharConv(s, *a);
            break;
        case 's':
        case 'S':
            StringConv(s, *a);
            break;
        case 'p':
            PointerConv(s, *a);
            break;
        default:
            RealConv(s, *a);
            break;
        }
        return p;
    }

    // Digits saturate just above the limit so that a hostile width cannot overflow.
    const Ch* Number(const Ch* p, long& value)
    {
        value = 0;
        while (*p >= Ch('0') && *p <= Ch('9')) {
            value = value * 10 + (*p - Ch('0'));
            if (value > kMaxField)
                value = kMaxField + 1;
            ++p;
        }
        return p;
    }

    // Consumes an optional size prefix. An unknown letter is left in place and is then read as the
    // verb. Looking ahead is within bounds because p[2] is read only when p[1] matched a digit, so
    // the terminator is never passed.
    const Ch* LengthModifier(const Ch* p, Length& l)
    {
        switch (*p) {
        case Ch('h'):
            if (p[1] == Ch('h')) {
                l = Length::HH;
                return p + 2;
            }
            l = Length::H;
            return p + 1;
        case Ch('l'):
            if (p[1] == Ch('l')) {
                l = Length::LL;
                return p + 2;
            }
            l = Length::L;
            return p + 1;
        case Ch('I'):
            if (p[1] == Ch('6') && p[2] == Ch('4')) {
                l = Length::I64;
                return p + 3;
            }
            if (p[1] == Ch('3') && p[2] == Ch('2')) {
                l = Length::I32;
                return p + 3;
            }
            l = Length::I;
            return p + 1;
        case Ch('j'):
            l = Length::J;
            return p + 1;
        case Ch('z'):
            l = Length::Z;
            return p + 1;
        case Ch('t'):
            l = Length::T;
            return p + 1;
        case Ch('L'):
            l = Length::LD;
            return p + 1;
        case Ch('w'):
            l = Length::W;
            return p + 1;
        default:
            return p;
        }
    }

    // "*" takes an int; a negative width means left-justified, a negative precision none.
    bool StarValue(Spec& s, long& target, bool isWidth)
    {
        const Arg* a = Next();
        if (!a) {
            Marker(s.conv, "MISSING");
            return false;
        }
        if (!IsIntegerLike(*a)) {
            Marker('*', KindName(*a));
            Next(); // the conversion's own argument goes with it
            return false;
        }
        // Takes the low 32 bits as a signed int, so 0xFFFFFFF8 is -8: as a width that means
        // left-justified in 8, as a precision it means none.
        const auto v = static_cast<std::int32_t>(static_cast<std::uint32_t>(a->integer));
        if (v >= 0) {
            target = v;
        } else if (isWidth) {
            s.left = true;
            target = -static_cast<long>(v);
        } else {
            target = -1;
        }
        return true;
    }

    // Hands out arguments in order, or null when they are used up. The index is shared by '*'
    // values and converted values.
    const Arg* Next() { return index_ < count_ ? &args_[index_++] : nullptr; }

    void Ascii(std::string_view text)
    {
        for (char c : text)
            out_.push_back(static_cast<Ch>(static_cast<unsigned char>(c)));
    }

    // Writes "%!", the verb if there is one, and the reason in brackets. A format ending in a bare
    // '%' gives "%!(NOVERB)".
    void Marker(char conv, const char* what)
    {
        Ascii("%!");
        if (conv)
            out_.push_back(static_cast<Ch>(conv));
        Ascii("(");
        Ascii(what);
        Ascii(")");
    }

    // Aligns prefix and body in a field counted in output units. Zeros go between the two: "-" and
    // "42" in width 6 give "-00042", with spaces "   -42". Left alignment overrides zeros, and
    // text longer than the width is never cut.
    void Pad(std::string_view prefix, const Str& body, const Spec& s, bool zeros)
    {
        const std::size_t used = prefix.size() + body.size();
        const std::size_t fill =
            s.width > 0 && static_cast<std::size_t>(s.width) > used ? static_cast<std::size_t>(s.width) - used : 0;
        if (s.left) {
            Ascii(prefix);
            out_ += body;
            out_.append(fill, Ch(' '));
        } else if (zeros) {
            Ascii(prefix);
            out_.append(fill, Ch('0'));
            out_ += body;
        } else {
            out_.append(fill, Ch(' '));
            Ascii(prefix);
            out_ += body;
        }
    }

    static Str Widen(std::string_view ascii)
    {
        Str r;
        r.reserve(ascii.size());
        for (char c : ascii)
            r.push_back(static_cast<Ch>(static_cast<unsigned char>(c)));
        return r;
    }

    void IntegerConv(const Spec& s, const Arg& a)
    {
        if (!IsIntegerLike(a) && a.kind != Arg::Kind::Pointer) {
            Marker(s.conv, KindName(a));
            return;
        }
        const int bits = IntegerBits(s.length);
        std::uint64_t v = a.integer;
        // Keeps the low bits only. The test also avoids a shift by 64, which is undefined.
        if (bits < 64)
            v &= (std::uint64_t{1} << bits) - 1;
        bool negative = false;
        std::uint64_t magnitude = v;
        const bool isSignedConv = s.conv == 'd' || s.conv == 'i';
        // Two's complement by hand: "%hhd" of 200 has bit 7 set, so the magnitude is 256 - 200 =
        // 56 and "-56" is printed. The 64-bit branch subtracts as unsigned, so the smallest int64
        // does not overflow.
        if (isSignedConv && bits < 64 && (v >> (bits - 1)) & 1) {
            negative = true;
            magnitude = (std::uint64_t{1} << bits) - v;
        } else if (isSignedConv && bits == 64 && static_cast<std::int64_t>(v) < 0) {
            negative = true;
            magnitude = std::uint64_t{0} - v;
        }
        const unsigned base = (s.conv == 'x' || s.conv == 'X') ? 16 : s.conv == 'o' ? 8 : 10;
        const char* digitSet = s.conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
        // The longest case is a 64-bit value in octal, 22 digits. Digits are stored lowest first
        // and copied out in reverse.
        char buf[24];
        int n = 0;
        for (std::uint64_t m = magnitude; m != 0; m /= base)
            buf[n++] = digitSet[m % base];
        std::string digits;
        // Zero produces no digits in the loop above, so the default minimum of 1 supplies its "0".
        // With precision 0, a zero value prints no digits.
        const long minDigits = s.precision < 0 ? 1 : s.precision;
        if (n < minDigits)
            digits.append(static_cast<std::size_t>(minDigits - n), '0');
        for (int i = n - 1; i >= 0; --i)
            digits.push_back(buf[i]);
        std::string prefix;
        if (isSignedConv)
            prefix = negative ? "-" : s.plus ? "+" : s.space ? " " : "";
        // Octal gets a '0' only if the digits do not already start with one: 8 gives "010" for
        // both "%#o" and "%#.3o". Hex zero gets no "0x".
        if (s.alt) {
            if (s.conv == 'o' && (digits.empty() || digits[0] != '0'))
                digits.insert(digits.begin(), '0');
            else if (s.conv == 'x' && magnitude != 0)
                prefix = "0x";
            else if (s.conv == 'X' && magnitude != 0)
                prefix = "0X";
        }
        // An explicit precision turns off zero padding: "%08.3d" of 5 gives five spaces and "005".
        Pad(prefix, Widen(digits), s, s.zero && s.precision < 0);
    }

    // Prints 16 upper-case hex digits without "0x", so 0x1F becomes "000000000000001F". A text
    // argument prints its address, but only if it was passed as a raw pointer. Precision and the
    // zero flag have no effect.
    void PointerConv(const Spec& s, const Arg& a)
    {
        std::uint64_t v;
        if (a.kind == Arg::Kind::Pointer || a.kind == Arg::Kind::Integer)
            v = a.integer;
        else if ((a.kind == Arg::Kind::Narrow || a.kind == Arg::Kind::Wide) && a.rawPointer)
            v = reinterpret_cast<std::uintptr_t>(a.text);
        else {
            Marker(s.conv, KindName(a));
            return;
        }
        char buf[17];
        for (int i = 15; i >= 0; --i, v >>= 4)
            buf[i] = "0123456789ABCDEF"[v & 0xF];
        buf[16] = 0;
        Pad({}, Widen(buf), s, false);
    }

    // Which width of character or text a conversion names in this form.
    bool NamesWide(const Spec& s) const
    {
        if (s.length == Length::H || s.length == Length::HH)
            return false;
        if (s.length == Length::L || s.length == Length::W)
            return true;
        // Without a size prefix, lower-case verbs mean the format's own width and upper-case ones
        // the opposite: "%C" is wide in a narrow format and narrow in a wide one.
        const bool lower = s.conv == 'c' || s.conv == 's';
        return lower ? kWide : !kWide;
    }

    // Bytes are decoded through the ANSI page for wide output and copied unchanged for narrow
    // output. FromWide is the counterpart.
    static Str FromNarrow(const char* text, std::size_t n)
    {
        if constexpr (kWide) {
            const QString w = vt::FromAnsi(QByteArrayView(text, static_cast<qsizetype>(n)));
            return Str(reinterpret_cast<const char16_t*>(w.utf16()), static_cast<std::size_t>(w.size()));
        } else {
            return Str(text, n);
        }
    }

    static Str FromWide(const char16_t* text, std::size_t n)
    {
        if constexpr (kWide) {
            return Str(text, n);
        } else {
            const QByteArray b = vt::ToAnsi(QStringView(text, static_cast<qsizetype>(n)));
            return Str(b.constData(), static_cast<std::size_t>(b.size()));
        }
    }

    void CharConv(const Spec& s, const Arg& a)
    {
        Str body;
        // A typed character keeps its own width whatever the verb says. Only a plain integer needs
        // NamesWide to decide between a UTF-16 unit and a byte, so "%hc" of 0x141 takes the byte
        // 0x41, 'A'.
        const bool wideChar = a.kind == Arg::Kind::WideChar || (a.kind == Arg::Kind::Integer && NamesWide(s));
        if (wideChar) {
            const auto u = static_cast<char16_t>(a.integer & 0xFFFF);
            body = FromWide(&u, 1);
        } else if (a.kind == Arg::Kind::NarrowChar || a.kind == Arg::Kind::Integer) {
            const auto b = static_cast<char>(a.integer & 0xFF);
            body = FromNarrow(&b, 1);
        } else {
            Marker(s.conv, KindName(a));
            return;
        }
        Pad({}, body, s, s.zero);
    }

    // The argument's kind, not the verb or size prefix, decides how text is read, so "%s" and "%S"
    // give the same result.
    void StringConv(const Spec& s, const Arg& a)
    {
        const std::size_t limit =
            s.precision < 0 ? static_cast<std::size_t>(-1) : static_cast<std::size_t>(s.precision);
        Str body;
        const bool isText = a.kind == Arg::Kind::Narrow || a.kind == Arg::Kind::Wide;
        // Only a raw null pointer, or a null pointer argument, prints "(null)". Precision still
        // applies to it, so "%.3s" gives "(nu".
        if ((isText && a.rawPointer && !a.text) || (a.kind == Arg::Kind::Pointer && a.integer == 0)) {
            body = Widen("(null)");
        } else if (a.kind == Arg::Kind::Narrow) {
            body = FromNarrow(static_cast<const char*>(a.text), a.size);
        } else if (a.kind == Arg::Kind::Wide) {
            const auto* w = static_cast<const char16_t*>(a.text);
            if constexpr (!kWide) {
                if (s.precision >= 0) {
                    // The precision counts bytes here; a multi-byte character is not split.
                    for (std::size_t i = 0; i < a.size; ++i) {
                        // A surrogate pair is converted as one piece, since its halves mean
                        // nothing alone. The loop stops at the first piece that does not fit: two
                        // double-byte characters under "%.3s" give 2 bytes, not 3.
                        const std::size_t units = (i + 1 < a.size && w[i] >= 0xD800 && w[i] <= 0xDBFF &&
                                                   w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF)
                                                      ? 2
                                                      : 1;
                        const Str piece = FromWide(w + i, units);
                        if (body.size() + piece.size() > limit)
                            break;
                        body += piece;
                        i += units - 1;
                    }
                    Pad({}, body, s, s.zero);
                    return;
                }
            }
            body = FromWide(w, a.size);
        } else {
            Marker(s.conv, KindName(a));
            return;
        }
        // Precision counts output units after conversion. Without a precision the limit is the
        // largest size_t, so nothing is cut.
        if (body.size() > limit)
            body.resize(limit);
        Pad({}, body, s, s.zero);
    }

    void RealConv(const Spec& s, const Arg& a)
    {
        double v;
        if (a.kind == Arg::Kind::Real)
            v = a.real;
        else if (a.kind == Arg::Kind::Integer)
            v = a.isSigned ? static_cast<double>(static_cast<std::int64_t>(a.integer)) : static_cast<double>(a.integer);
        else {
            Marker(s.conv, KindName(a));
            return;
        }
        const bool upper = s.conv == 'E' || s.conv == 'F' || s.conv == 'G';
        if (!std::isfinite(v)) {
            std::string text;
            if (std::isinf(v)) {
                text = "inf";
            } else {
                // Windows names the default quiet NaN (sign set, no payload) "-nan(ind)".
                std::uint64_t bits;
                std::memcpy(&bits, &v, sizeof bits);
                // Bit 51 is the top fraction bit of a double and marks a quiet NaN.
                // 0xFFF8000000000000 has the sign and that bit set and no payload, so it prints
                // "-nan(ind)".
                const bool quiet = bits & (std::uint64_t{1} << 51);
                const std::uint64_t payload = bits & ((std::uint64_t{1} << 51) - 1);
                text = !quiet ? "nan(snan)" : (std::signbit(v) && payload == 0) ? "nan(ind)" : "nan";
            }
            if (upper)
                for (char& c : text)
                    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            const std::string sign = std::signbit(v) ? "-" : s.plus ? "+" : s.space ? " " : "";
            // Infinities and NaNs are padded with spaces even under the zero flag, so "%05f" never
            // gives "00inf".
            Pad(sign, Widen(text), s, false);
            return;
        }
        // Rebuilds a plain printf spec from the parsed values, with '*' already resolved: "%*.*f"
        // with -8 and 2 becomes "%-8.2f". The size prefix is left out because the value passed is
        // a double, and snprintf does the padding, so Pad is not used.
        std::string cspec = "%";
        if (s.left)
            cspec += '-';
        if (s.plus)
            cspec += '+';
        if (s.space)
            cspec += ' ';
        if (s.alt)
            cspec += '#';
        if (s.zero)
            cspec += '0';
        if (s.width > 0)
            cspec += std::to_string(s.width);
        if (s.precision >= 0)
            cspec += '.' + std::to_string(s.precision);
        cspec += s.conv;
        Ascii(FormatDouble(cspec.c_str(), v));
    }

    // Borrowed from the caller, not copied; the array must stay alive until Run returns.
    const Arg* args_;
    std::size_t count_;
    std::size_t index_ = 0;
    Str out_;
};

} // namespace

// A null format gives a null QString. The cast relies on QChar having the same size and layout as
// char16_t.
QString FormatWide(const char16_t* format, const Arg* args, std::size_t count)
{
    if (!format)
        return {};
    const std::u16string s = Engine<char16_t>(args, count).Run(format);
    return QString(reinterpret_cast<const QChar*>(s.data()), static_cast<qsizetype>(s.size()));
}

// Byte counterpart of FormatWide: wide arguments are converted to the ANSI page, and a null format
// gives an empty string.
std::string FormatNarrow(const char* format, const Arg* args, std::size_t count)
{
    if (!format)
        return {};
    return Engine<char>(args, count).Run(format);
}

} // namespace vt::format_detail
