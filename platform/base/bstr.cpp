/*
 * Builds the BSTR functions on malloc. One private allocator lays out the length prefix, the
 * characters and a terminating zero, and the public allocation functions go through it. The
 * pointer handed out is that of the characters, so the length and free functions step back from it
 * to find the prefix or the start of the block. A shared counter rises in the allocator and falls
 * in SysFreeString, so a string has to be released there and not with free.
 */
#include "platform/base/bstr.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {
std::atomic<long> g_live{0};

// The byte length sits in the 4 bytes before the characters; 4 more keep them 8-aligned.
constexpr std::size_t kHeader = 8;

BSTR Allocate(UINT len)
{
    // The prefix counts bytes, so the character limit is about half the UINT range: (4294967295 -
    // 8 - 2) / 2 = 2147483642 for a 32-bit UINT.
    if (len > (std::numeric_limits<UINT>::max() - kHeader - 2) / 2)
        return nullptr;
    const std::size_t bytes = kHeader + (static_cast<std::size_t>(len) + 1) * sizeof(OLECHAR);
    auto* block = static_cast<unsigned char*>(std::malloc(bytes));
    if (!block)
        return nullptr;
    const std::uint32_t byteLen = len * static_cast<std::uint32_t>(sizeof(OLECHAR));
    // The terminator is not counted: three characters store 6 here, in a block of 16 bytes.
    std::memcpy(block + kHeader - 4, &byteLen, 4);
    auto* s = reinterpret_cast<BSTR>(block + kHeader);
    s[len] = 0;
    g_live.fetch_add(1, std::memory_order_relaxed);
    return s;
}

std::size_t Length(const OLECHAR* t)
{
    std::size_t n = 0;
    while (t[n])
        ++n;
    return n;
}
} // namespace

BSTR SysAllocString(const OLECHAR* text)
{
    if (!text)
        return nullptr;
    return SysAllocStringLen(text, static_cast<UINT>(Length(text)));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT len)
{
    BSTR s = Allocate(len);
    if (!s)
        return nullptr;
    if (text)
        std::memcpy(s, text, len * sizeof(OLECHAR));
    else
        std::memset(s, 0, len * sizeof(OLECHAR));
    return s;
}

BOOL SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT len)
{
    if (!target)
        return FALSE;
    // Copying before freeing lets text point into the old string, and a failed allocation leaves
    // that string untouched.
    BSTR s = SysAllocStringLen(text, len);
    if (!s)
        return FALSE;
    SysFreeString(*target);
    *target = s;
    return TRUE;
}

BOOL SysReAllocString(BSTR* target, const OLECHAR* text)
{
    return SysReAllocStringLen(target, text, text ? static_cast<UINT>(Length(text)) : 0);
}

UINT SysStringByteLen(BSTR s)
{
    if (!s)
        return 0;
    std::uint32_t byteLen;
    std::memcpy(&byteLen, reinterpret_cast<unsigned char*>(s) - 4, 4);
    return byteLen;
}

UINT SysStringLen(BSTR s)
{
    return SysStringByteLen(s) / sizeof(OLECHAR);
}

void SysFreeString(BSTR s)
{
    if (!s)
        return;
    g_live.fetch_sub(1, std::memory_order_relaxed);
    std::free(reinterpret_cast<unsigned char*>(s) - kHeader);
}

namespace vt {
BSTR ToBstr(const QString& s)
{
    return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(s.utf16()), static_cast<UINT>(s.size()));
}

QString FromBstr(BSTR s)
{
    if (!s)
        return QString();
    return QString::fromUtf16(s, static_cast<qsizetype>(SysStringLen(s)));
}

long LiveBstrCount()
{
    return g_live.load(std::memory_order_relaxed);
}
} // namespace vt
