/*
 * Finds texts by id, first in the language module and then in the program, and keeps the module,
 * code page and character set in three separate atomics. The code page and character set are
 * themselves read through that lookup, so the module has to be stored before either of them is
 * loaded. Narrow texts are converted with whatever code page is stored at the time of the call.
 */
#include "ui/toolkit/language.h"

#include <atomic>

#include "platform/text/codepage.h"
#include "platform/text/locale.h"
#include "platform/ui/gdi.h"
#include "platform/ui/resource.h"
#include "ui/toolkit/toolkitstrings.h"

namespace {

constexpr UINT kDefaultCodePage = 1252;
constexpr qsizetype kNarrowLimit = 511;

std::atomic<HINSTANCE> g_module{nullptr};
std::atomic<UINT> g_codePage{kDefaultCodePage};
std::atomic<BYTE> g_charset{ANSI_CHARSET};

DWORD NarrowFlags(UINT codePage)
{
    // UTF-8 conversion rejects these flags and would fail with them.
    return codePage == CP_UTF8 ? 0 : WC_COMPOSITECHECK | WC_DISCARDNS;
}

bool CanConvert(UINT codePage)
{
    // With no output buffer the call only reports the size needed, which is 0 for a code page the
    // system cannot use.
    return WideCharToMultiByte(codePage, NarrowFlags(codePage), u"A", 1, nullptr, 0, nullptr, nullptr) > 0;
}

} // namespace

bool LoadKivString(UINT id, QString* text)
{
    const HINSTANCE module = g_module.load(std::memory_order_acquire);
    if (module && vt::LoadResourceString(module, id, text))
        return true;
    return vt::LoadResourceString(nullptr, id, text);
}

QString LoadKivString(UINT id)
{
    QString text;
    LoadKivString(id, &text);
    return text;
}

void SetLanguageModule(HINSTANCE module)
{
    // Must come before the lookup below, which would otherwise still ask the previous module.
    g_module.store(module, std::memory_order_release);
    UINT codePage = kDefaultCodePage;
    QString text;
    if (LoadKivString(IDS_LANGUAGE_CODEPAGE, &text)) {
        const auto named = static_cast<UINT>(vt::LeadingNumber(text));
        // A page the converter lacks would turn every narrow text empty.
        if (CanConvert(named))
            codePage = named;
    }
    g_codePage.store(codePage, std::memory_order_release);
}

HINSTANCE GetLanguageModule()
{
    return g_module.load(std::memory_order_acquire);
}

UINT GetLanguageCodePage()
{
    return g_codePage.load(std::memory_order_acquire);
}

void LoadLanguageCharset()
{
    // An empty text reads as 0, ANSI_CHARSET.
    g_charset.store(static_cast<BYTE>(vt::LeadingNumber(LoadKivString(IDS_LANGUAGE_CHARSET))),
                    std::memory_order_release);
}

BYTE GetLanguageCharset()
{
    return g_charset.load(std::memory_order_acquire);
}

std::string LoadNarrowString(UINT id)
{
    // The limit counts UTF-16 units before conversion, so the result can be longer: 511 letters
    // "é" become 1022 bytes in UTF-8.
    const QString text = LoadKivString(id).left(kNarrowLimit);
    if (text.isEmpty())
        return {};
    const UINT codePage = GetLanguageCodePage();
    const auto* wide = reinterpret_cast<LPCWSTR>(text.utf16());
    // The first call measures and the second fills. The length is passed explicitly, so n counts
    // no terminator.
    const int n = WideCharToMultiByte(codePage, NarrowFlags(codePage), wide, static_cast<int>(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    if (n <= 0)
        return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(codePage, NarrowFlags(codePage), wide, static_cast<int>(text.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}
