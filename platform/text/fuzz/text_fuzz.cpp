// Hostile bytes through every code page in both directions, and as format strings with a
// fixed mix of arguments. Checks that size queries agree with the conversions.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/text/codepage.h"
#include "platform/text/format.h"

namespace {

// The first input byte picks an entry by remainder over the 26 pages: byte 29 gives index 3, page
// 1252. Moving an entry changes what a stored input exercises.
constexpr UINT kPages[] = {CP_ACP, CP_OEMCP, CP_UTF8, 1252, 1250, 1251, 1253, 1254, 1255, 1256, 1257, 1258, 874,
                           932,    936,      949,     950,  437,  720,  737,  775,  850,  852,  857,  862,  866};

constexpr DWORD kWideFlags[] = {0, WC_COMPOSITECHECK, WC_COMPOSITECHECK | WC_DISCARDNS,
                                WC_COMPOSITECHECK | WC_DEFAULTCHAR, WC_ERR_INVALID_CHARS};

void Require(bool ok)
{
    if (!ok)
        std::abort();
}

void Convert(UINT cp, DWORD selector, const char* bytes, int n)
{
    // The size query and the conversions below must share these flags, or their counts could
    // differ.
    const DWORD mbFlags = (selector & 1) ? MB_ERR_INVALID_CHARS : 0;
    const int need = MultiByteToWideChar(cp, mbFlags, bytes, n, nullptr, 0);
    if (need > 0) {
        std::vector<char16_t> wide(static_cast<std::size_t>(need));
        Require(MultiByteToWideChar(cp, mbFlags, bytes, n, wide.data(), need) == need);
        // One unit too few must fail with 0. A need of 1 is left out because a size of 0 would
        // make the call another size query.
        if (need > 1)
            Require(MultiByteToWideChar(cp, mbFlags, bytes, n, wide.data(), need - 1) == 0);
    }
    // The same bytes read as UTF-16 units (lone surrogates included) going the other way.
    const int units = n / 2;
    if (units == 0)
        return;
    std::vector<char16_t> text(static_cast<std::size_t>(units));
    // Low byte first: 0x16 0x04 becomes 0x0416. An odd last byte is left out.
    for (int i = 0; i < units; ++i)
        text[i] = static_cast<char16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                        (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8));
    // Selector bits overlap: 0x12 shifted right is 9, and 9 % 5 picks WC_ERR_INVALID_CHARS, while
    // its bit 0x10 also supplies a default character.
    const DWORD wcFlags = kWideFlags[(selector >> 1) % std::size(kWideFlags)];
    const char* def = (selector & 0x10) ? "\x81\x48" : nullptr;
    BOOL used = FALSE;
    BOOL* usedPtr = (selector & 0x20) ? &used : nullptr;
    const int bytesNeed = WideCharToMultiByte(cp, wcFlags, text.data(), units, nullptr, 0, def, usedPtr);
    if (bytesNeed > 0) {
        std::string out(static_cast<std::size_t>(bytesNeed), '\0');
        Require(WideCharToMultiByte(cp, wcFlags, text.data(), units, out.data(), bytesNeed, def, usedPtr) == bytesNeed);
    }
    (void)vt::ToCodePage(cp, QStringView(text.data(), units));
    (void)vt::FromCodePage(cp, QByteArrayView(bytes, n));
}

void Format(const char* bytes, int n)
{
    // The input carries no terminator of its own, so this copy is what makes c_str() a valid
    // format.
    const std::string narrow(bytes, static_cast<std::size_t>(n)); // stops at a zero, as a format would
    std::u16string wide;
    for (int i = 0; i + 1 < n; i += 2)
        wide.push_back(static_cast<char16_t>(static_cast<std::uint8_t>(bytes[i]) |
                                             (static_cast<std::uint8_t>(bytes[i + 1]) << 8)));
    const QString qs = QString::fromUtf16(u"\u0416x");
    (void)vt::FormatA(narrow.c_str(), 7, -1, "text", u"wide", 2.5, nullptr, 'c', u'\u20AC', qs, 300,
                      std::int64_t{-1} << 40);
    (void)vt::FormatW(wide.c_str(), 300, u"wide", "text", -2.5, 'c', qs, nullptr, 40000, 9);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Two bytes steer the run and the rest is payload. The upper bound also keeps the cast to int
    // in range.
    if (size < 2 || size > (1u << 20))
        return 0;
    const UINT cp = kPages[data[0] % std::size(kPages)];
    const DWORD selector = data[1];
    const char* rest = reinterpret_cast<const char*>(data + 2);
    const int n = static_cast<int>(size - 2);
    if (n > 0)
        Convert(cp, selector, rest, n);
    // Set after Convert and before Format, so that Format runs under the chosen page. CP_ACP and
    // CP_OEMCP name no concrete page, hence 1252.
    if (selector & 0x40)
        vt::SetAnsiCodePage(cp == CP_ACP || cp == CP_OEMCP ? 1252 : cp);
    Format(rest, n);
    return 0;
}
