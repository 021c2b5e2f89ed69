// Code-page conversions in Win32 shape, and QString/QByteArray helpers over them.
//
// Supported pages: UTF-8 (65001); Windows-1252 (own exact table, 0x81 0x8D 0x8F 0x90 0x9D
// map to U+0081.. and back); 1250, 1251, 1253..1258, 874, 932, 936, 949, 950 and the OEM
// pages 437, 737, 775, 850, 852, 857, 862, 866, 720 (tables built once from Qt's ICU
// converters). CP_ACP and CP_THREAD_ACP are the process "ANSI" page (1252 unless
// vt::SetAnsiCodePage says otherwise), CP_OEMCP the OEM page that Windows pairs with it.
//
// Conversions use round-trip mappings only (no best-fit): a character the page cannot hold
// becomes '?' (or the default character) and sets *usedDefault; a byte or sequence the page
// does not define becomes '?' (UTF-8: U+FFFD per maximal invalid subsequence).
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include "platform/base/hresult.h"
#include "platform/base/types.h"

constexpr UINT CP_ACP = 0;
constexpr UINT CP_OEMCP = 1;
constexpr UINT CP_THREAD_ACP = 3;
constexpr UINT CP_UTF8 = 65001;

// MB_COMPOSITE and MB_USEGLYPHCHARS are not supported: refused with ERROR_INVALID_FLAGS.
constexpr DWORD MB_PRECOMPOSED = 0x01;
constexpr DWORD MB_COMPOSITE = 0x02;
constexpr DWORD MB_USEGLYPHCHARS = 0x04;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x08;

constexpr DWORD WC_DISCARDNS = 0x10;
constexpr DWORD WC_SEPCHARS = 0x20;
constexpr DWORD WC_DEFAULTCHAR = 0x40;
constexpr DWORD WC_ERR_INVALID_CHARS = 0x80;
constexpr DWORD WC_COMPOSITECHECK = 0x200;
constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x400;

// Bytes to UTF-16. cbSrc -1: src is zero-terminated and the terminator is converted too.
// cchDst 0: returns the size needed. Returns 0 on failure with the reason in GetLastError:
// ERROR_INVALID_PARAMETER (bad page, null src, cbSrc 0 or < -1, dst/cchDst mismatch),
// ERROR_INVALID_FLAGS, ERROR_INSUFFICIENT_BUFFER, ERROR_NO_UNICODE_TRANSLATION (an undefined
// byte with MB_ERR_INVALID_CHARS). After ERROR_INSUFFICIENT_BUFFER dst holds a partial result.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int cbSrc, LPWSTR dst, int cchDst);

// UTF-16 to bytes; the same size rules. defaultChar (its first character in the page) replaces
// unmappable characters instead of '?'. For CP_UTF8 defaultChar and usedDefault must be null
// and flags 0 or WC_ERR_INVALID_CHARS (a lone surrogate then fails instead of giving U+FFFD).
// WC_COMPOSITECHECK composes base + non-spacing mark pairs first; a pair the page cannot hold
// keeps both (WC_SEPCHARS, the default), drops the mark (WC_DISCARDNS) or becomes the default
// character (WC_DEFAULTCHAR).
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int cchSrc, LPSTR dst, int cbDst, LPCSTR defaultChar,
                        BOOL* usedDefault);

UINT GetACP();
UINT GetOEMCP();

namespace vt {
// Makes codePage the process ANSI page (what CP_ACP means). False, and no change, when the
// page is not supported or is one of the symbolic values.
bool SetAnsiCodePage(UINT codePage);

// Whole-string conversions: never fail; unmappable or undefined input becomes '?'/U+FFFD.
QByteArray ToCodePage(UINT codePage, QStringView text);
QString FromCodePage(UINT codePage, QByteArrayView bytes);

inline QByteArray ToAnsi(QStringView text)
{
    return ToCodePage(CP_ACP, text);
}
inline QString FromAnsi(QByteArrayView bytes)
{
    return FromCodePage(CP_ACP, bytes);
}
inline QByteArray ToUtf8(QStringView text)
{
    return ToCodePage(CP_UTF8, text);
}
inline QString FromUtf8(QByteArrayView bytes)
{
    return FromCodePage(CP_UTF8, bytes);
}

// Little-endian UTF-16 bytes whatever the host order; no byte-order mark. An odd trailing
// byte decodes to U+FFFD.
QByteArray ToUtf16Le(QStringView text);
QString FromUtf16Le(QByteArrayView bytes);
} // namespace vt
