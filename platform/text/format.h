// printf-style formatting with the semantics of Windows' swprintf/sprintf, type-safe.
//
// FormatW builds wide text (QString), FormatA narrow text (std::string, in the ANSI page).
// Conversions: %d %i %u %x %X %o %c %s %S %p %f %F %e %E %g %G %%, flags - + space # 0,
// width and precision (numbers or *), length modifiers hh h l ll I32 I64 I j z t L w.
// As on Windows: "%s" in FormatW takes wide text and "%S"/"%hs" narrow text ("%ls" wide);
// in FormatA "%s" narrow and "%S"/"%ls" wide. long is 32-bit, so %d/%ld/%x print the low
// 32 bits of a wider argument; %I64d/%lld/%I64X take 64 bits; %hd 16 bits. %p is 16
// upper-case hex digits. A "0" flag pads strings and characters with zeros, as Windows does.
//
// The argument's own type carries its encoding, so text of the other width is converted
// (narrow text is in the ANSI page) rather than misread. Integers print under %f; a pointer
// under %x prints its address. What cannot be printed never crashes and shows a marker:
//   "%!d(text)"      wrong argument kind for the conversion (text, integer, float, pointer)
//   "%!d(MISSING)"   fewer arguments than conversions (extra arguments are ignored)
//   "%!y(BADVERB)"   unknown conversion (also %n, %a); "%!(NOVERB)" a lone % at the end
//   "%!d(BADWIDTH)"  width or precision beyond 65536
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QChar>
#include <QString>
#include <QStringView>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace vt {
namespace format_detail {

struct Arg {
    enum class Kind : std::uint8_t { Integer, Real, Pointer, Narrow, Wide, NarrowChar, WideChar };
    Kind kind = Kind::Integer;
    bool isSigned = false; // Integer and NarrowChar: the value was sign-extended
    bool rawPointer = false; // Narrow/Wide from a C string pointer (so %p may print it)
    std::uint64_t integer = 0; // Integer, Pointer (address), NarrowChar, WideChar
    double real = 0;
    const void* text = nullptr; // Narrow: char, Wide: char16_t; null for a null pointer
    std::size_t size = 0;
};

template <class> inline constexpr bool kUnsupported = false;

inline Arg Integer(std::uint64_t bits, bool isSigned)
{
    Arg a;
    a.kind = Arg::Kind::Integer;
    a.integer = bits;
    a.isSigned = isSigned;
    return a;
}

inline Arg Narrow(const char* s, std::size_t n, bool raw)
{
    Arg a;
    a.kind = Arg::Kind::Narrow;
    a.text = s;
    a.size = n;
    a.rawPointer = raw;
    return a;
}

inline Arg Wide(const char16_t* s, std::size_t n, bool raw)
{
    Arg a;
    a.kind = Arg::Kind::Wide;
    a.text = s;
    a.size = n;
    a.rawPointer = raw;
    return a;
}

inline Arg Pointer(const void* p)
{
    Arg a;
    a.kind = Arg::Kind::Pointer;
    a.integer = reinterpret_cast<std::uintptr_t>(p);
    return a;
}

template <class Ch> std::size_t BoundedLength(const Ch* s, std::size_t max)
{
    std::size_t n = 0;
    while (n < max && s[n] != 0)
        ++n;
    return n;
}

// A fixed array is read up to its first zero and never past its end.
template <std::size_t N> Arg MakeArg(const char (&s)[N])
{
    return Narrow(s, BoundedLength(s, N), true);
}

template <std::size_t N> Arg MakeArg(const char16_t (&s)[N])
{
    return Wide(s, BoundedLength(s, N), true);
}

template <class T> Arg MakeArg(const T& v)
{
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_same_v<U, bool>) {
        return Integer(v ? 1 : 0, false);
    } else if constexpr (std::is_same_v<U, char>) {
        Arg a;
        a.kind = Arg::Kind::NarrowChar;
        a.integer = static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
        a.isSigned = std::is_signed_v<char>;
        return a;
    } else if constexpr (std::is_same_v<U, char16_t> || std::is_same_v<U, QChar>) {
        Arg a;
        a.kind = Arg::Kind::WideChar;
        if constexpr (std::is_same_v<U, QChar>)
            a.integer = v.unicode();
        else
            a.integer = v;
        return a;
    } else if constexpr (std::is_same_v<U, wchar_t>) {
        static_assert(kUnsupported<T>, "wchar_t is 32-bit here: use char16_t for wide text");
    } else if constexpr (std::is_integral_v<U>) {
        if constexpr (std::is_signed_v<U>)
            return Integer(static_cast<std::uint64_t>(static_cast<std::int64_t>(v)), true);
        else
            return Integer(static_cast<std::uint64_t>(v), false);
    } else if constexpr (std::is_enum_v<U>) {
        return MakeArg(static_cast<std::underlying_type_t<U>>(v));
    } else if constexpr (std::is_floating_point_v<U>) {
        Arg a;
        a.kind = Arg::Kind::Real;
        a.real = static_cast<double>(v);
        return a;
    } else if constexpr (std::is_same_v<U, std::nullptr_t>) {
        return Pointer(nullptr);
    } else if constexpr (std::is_pointer_v<U>) {
        using P = std::remove_cv_t<std::remove_pointer_t<U>>;
        if constexpr (std::is_same_v<P, char>) {
            return Narrow(v, v ? std::strlen(v) : 0, true);
        } else if constexpr (std::is_same_v<P, char16_t>) {
            return Wide(v, v ? std::char_traits<char16_t>::length(v) : 0, true);
        } else if constexpr (std::is_same_v<P, wchar_t>) {
            static_assert(kUnsupported<T>, "wchar_t is 32-bit here: use char16_t for wide text");
        } else if constexpr (std::is_function_v<P>) {
            return Pointer(reinterpret_cast<const void*>(v));
        } else {
            return Pointer(static_cast<const void*>(v));
        }
    } else if constexpr (std::is_same_v<U, QString>) {
        return Wide(reinterpret_cast<const char16_t*>(v.utf16()), static_cast<std::size_t>(v.size()), false);
    } else if constexpr (std::is_same_v<U, QStringView>) {
        return Wide(reinterpret_cast<const char16_t*>(v.utf16()), static_cast<std::size_t>(v.size()), false);
    } else if constexpr (std::is_same_v<U, QByteArray> || std::is_same_v<U, QByteArrayView>) {
        return Narrow(v.data(), static_cast<std::size_t>(v.size()), false);
    } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
        const std::string_view s = v;
        return Narrow(s.data(), s.size(), false);
    } else if constexpr (std::is_convertible_v<const U&, std::u16string_view>) {
        const std::u16string_view s = v;
        return Wide(s.data(), s.size(), false);
    } else {
        static_assert(kUnsupported<T>, "this type cannot be formatted: pass a number, a pointer or text");
    }
}

QString FormatWide(const char16_t* format, const Arg* args, std::size_t count);
std::string FormatNarrow(const char* format, const Arg* args, std::size_t count);

} // namespace format_detail

// Wide text, as swprintf / CString::Format would build it. A null format gives "".
template <class... Args> QString FormatW(const char16_t* format, const Args&... args)
{
    const std::array<format_detail::Arg, sizeof...(Args)> list{format_detail::MakeArg(args)...};
    return format_detail::FormatWide(format, list.data(), list.size());
}

// Formats stop at the first zero, as the C functions do.
template <class... Args> QString FormatW(const QString& format, const Args&... args)
{
    return FormatW(reinterpret_cast<const char16_t*>(format.utf16()), args...);
}

// A narrow literal is not a wide format: write u"..." (or use FormatA).
template <class... Args> QString FormatW(const char* format, const Args&... args) = delete;

// Narrow text, as sprintf would build it; wide arguments are converted to the ANSI page.
template <class... Args> std::string FormatA(const char* format, const Args&... args)
{
    const std::array<format_detail::Arg, sizeof...(Args)> list{format_detail::MakeArg(args)...};
    return format_detail::FormatNarrow(format, list.data(), list.size());
}

} // namespace vt
