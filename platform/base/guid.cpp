/*
 * Turns GUIDs into text and back and makes random ones. Parsing checks the text by position,
 * collects sixteen bytes in text order and assembles the fields from them by shifting, so the
 * result does not depend on the machine's byte order. The QString overloads go through the narrow
 * ones.
 */
#include "platform/base/guid.h"

#include <random>

namespace vt {
namespace {
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

std::optional<GUID> ParseGuid(std::string_view t)
{
    if (t.size() == 38) {
        if (t.front() != '{' || t.back() != '}')
            return std::nullopt;
        t = t.substr(1, 36);
    }
    if (t.size() != 36)
        return std::nullopt;
    BYTE raw[16];
    std::size_t n = 0;
    for (std::size_t i = 0; i < t.size();) {
        // These offsets hold the dashes. Whole hex pairs fill the runs between them, the last at
        // 34 and 35, so t[i + 1] stays within the 36 characters.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (t[i] != '-')
                return std::nullopt;
            ++i;
            continue;
        }
        const int hi = HexValue(t[i]), lo = HexValue(t[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        raw[n++] = static_cast<BYTE>(hi << 4 | lo);
        i += 2;
    }
    GUID g;
    g.Data1 = (DWORD(raw[0]) << 24) | (DWORD(raw[1]) << 16) | (DWORD(raw[2]) << 8) | raw[3];
    g.Data2 = static_cast<WORD>((raw[4] << 8) | raw[5]);
    g.Data3 = static_cast<WORD>((raw[6] << 8) | raw[7]);
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = raw[8 + i];
    return g;
}

std::optional<GUID> ParseGuid(const QString& text)
{
    for (QChar c : text)
        if (c.unicode() > 0x7F)
            return std::nullopt;
    return ParseGuid(std::string_view(text.toLatin1().toStdString()));
}

std::string FormatGuid(const GUID& g)
{
    // 38 characters and the terminating zero.
    char buf[39];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

QString FormatGuidQ(const GUID& g)
{
    return QString::fromLatin1(FormatGuid(g));
}

GUID NewGuid()
{
    // Each thread seeds its own generator at first use, so calls need no lock.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    GUID g;
    const std::uint64_t a = rng(), b = rng();
    std::memcpy(static_cast<void*>(&g), &a, 8);
    std::memcpy(reinterpret_cast<char*>(&g) + 8, &b, 8);
    // Version and variant bits overwrite random ones: Data3 0xABCD becomes 0x4BCD, and Data4[0]
    // 0xFF becomes 0xBF.
    g.Data3 = static_cast<WORD>((g.Data3 & 0x0FFF) | 0x4000);
    g.Data4[0] = static_cast<BYTE>((g.Data4[0] & 0x3F) | 0x80);
    return g;
}
} // namespace vt
