// GUID: parse "{...}" case-insensitively, format upper case, compare, hash, create.
#pragma once

#include <array>
#include <compare>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <QString>

#include "platform/base/types.h"

// Comparison and hashing read this as sixteen raw bytes, so it must have no padding; a new or
// wider field would break the size assertion below.
struct GUID {
    DWORD Data1 = 0;
    WORD Data2 = 0;
    WORD Data3 = 0;
    BYTE Data4[8] = {};

    friend bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
    // Orders by bytes in memory, which agrees with == but not with the printed text: on a
    // little-endian machine Data1 = 0x00000100 sorts before Data1 = 1, because its first byte is
    // 0.
    friend std::strong_ordering operator<=>(const GUID& a, const GUID& b)
    {
        const int c = std::memcmp(&a, &b, sizeof(GUID));
        return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
    }
};
static_assert(sizeof(GUID) == 16);

using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

inline constexpr GUID GUID_NULL{};

namespace vt {
// Accepts "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" and the same without braces, any case.
std::optional<GUID> ParseGuid(std::string_view text);
std::optional<GUID> ParseGuid(const QString& text);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
std::string FormatGuid(const GUID& g);
QString FormatGuidQ(const GUID& g);
// A new random (version 4) GUID.
GUID NewGuid();

// A GUID from its text at compile time; a malformed literal fails to compile.
consteval GUID GuidLiteral(const char* s)
{
    // A throw reached during constant evaluation makes the expression non-constant, which is how a
    // bad digit becomes a compile error.
    auto hex = [](char c) -> unsigned {
        if (c >= '0' && c <= '9')
            return static_cast<unsigned>(c - '0');
        if (c >= 'a' && c <= 'f')
            return static_cast<unsigned>(c - 'a' + 10);
        if (c >= 'A' && c <= 'F')
            return static_cast<unsigned>(c - 'A' + 10);
        throw "bad hex digit in GUID literal";
    };
    // take and dash both advance this one index, so the calls below must stay in the order of the
    // text.
    std::size_t i = (s[0] == '{') ? 1 : 0;
    auto take = [&](int digits) -> unsigned long long {
        unsigned long long v = 0;
        for (int k = 0; k < digits; ++k)
            v = (v << 4) | hex(s[i++]);
        return v;
    };
    auto dash = [&] {
        if (s[i++] != '-')
            throw "missing dash in GUID literal";
    };
    GUID g{};
    g.Data1 = static_cast<DWORD>(take(8));
    dash();
    g.Data2 = static_cast<WORD>(take(4));
    dash();
    g.Data3 = static_cast<WORD>(take(4));
    dash();
    g.Data4[0] = static_cast<BYTE>(take(2));
    g.Data4[1] = static_cast<BYTE>(take(2));
    dash();
    for (int k = 2; k < 8; ++k)
        g.Data4[k] = static_cast<BYTE>(take(2));
    if (s[0] == '{' && s[i] != '}')
        throw "missing closing brace in GUID literal";
    return g;
}
} // namespace vt

template <> struct std::hash<GUID> {
    // The multiplication keeps the two halves from cancelling: with a plain XOR, a GUID whose
    // halves are equal would always mix to 0, and swapping the halves would not change the result.
    std::size_t operator()(const GUID& g) const noexcept
    {
        std::uint64_t a, b;
        std::memcpy(&a, &g, 8);
        std::memcpy(&b, reinterpret_cast<const char*>(&g) + 8, 8);
        return std::hash<std::uint64_t>{}(a ^ (b * 0x9E3779B97F4A7C15ull));
    }
};

// Lets QHash and QSet take GUID keys; they find it by argument-dependent lookup, so it stays in
// the global namespace beside GUID.
inline std::size_t qHash(const GUID& g, std::size_t seed = 0) noexcept
{
    return std::hash<GUID>{}(g) ^ seed;
}
