/*
 * Reads the version resource of a binary and turns it into numbers and display texts. The
 * constructor reads the running program's own file under a temporary thread locale, and Read does
 * the same work for a given path. Read clears the old values, takes the numbers from the fixed
 * block and then fetches the texts one by one through QueryString. The formatting methods work on
 * the stored values alone, while GetBuildTag reads the program's file anew on each call.
 */
#include "ui/toolkit/version.h"

#include <algorithm>
#include <vector>

#include "platform/system/module.h"
#include "platform/text/format.h"
#include "platform/text/locale.h"
#include "platform/ui/resource.h"

namespace {

constexpr LCID kEnglishUk = 2057;
constexpr DWORD kModuleNameLimit = 1000;
constexpr qsizetype kTextLimit = 255;

// The pointer belongs to the string and holds only while that string lives unchanged.
const char16_t* W(const QString& s)
{
    return reinterpret_cast<const char16_t*>(s.utf16());
}

} // namespace

CVersionInfo::CVersionInfo()
{
    m_savedLocale = GetThreadLocale();
    m_localeUsed = m_savedLocale;
    // The locale counts as used only if the switch succeeded; otherwise m_localeUsed stays the
    // thread's own.
    if (IsValidLocale(kEnglishUk, LCID_INSTALLED) && SetThreadLocale(kEnglishUk))
        m_localeUsed = kEnglishUk;
    // As GetModuleFileName into a buffer of kModuleNameLimit characters: a longer path is cut short.
    Read(vt::ModulePathString(nullptr).left(kModuleNameLimit - 1));
    // The locale belongs to the whole thread, so it is put back whether or not Read succeeded.
    SetThreadLocale(m_savedLocale);
}

// The locale fields, the language and the code page are kept, as QueryString needs the last two.
void CVersionInfo::Clear()
{
    m_modulePath.clear();
    std::fill(std::begin(m_productVersion), std::end(m_productVersion), 0);
    std::fill(std::begin(m_fileVersion), std::end(m_fileVersion), 0);
    m_companyName.clear();
    m_fileDescription.clear();
    m_legalCopyright.clear();
    m_productName.clear();
}

bool CVersionInfo::IsEmpty() const
{
    // Read sets the path only once the fixed block has been found, so the path doubles as the sign
    // of a successful read.
    return m_modulePath.isEmpty();
}

void CVersionInfo::Assign(const CVersionInfo& other)
{
    if (&other != this)
        *this = other;
}

bool CVersionInfo::Read(const QString& path)
{
    Clear();
    DWORD handle = 0;
    // 0 for anything but a regular file, so a directory fails here.
    const DWORD size = GetFileVersionInfoSizeW(W(path), &handle);
    if (size == 0)
        return false;
    std::vector<char> block(size);
    if (!GetFileVersionInfoW(W(path), handle, size, block.data()))
        return false;
    LPVOID value = nullptr;
    UINT length = 0;
    // The root block holds the fixed numbers; a shorter one is refused before its fields are
    // touched.
    if (!VerQueryValueW(block.data(), u"\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO))
        return false;
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    m_modulePath = path;
    // Each 32-bit word packs two numbers, the higher one first: 0x00020005 gives 2 and 5.
    m_productVersion[0] = HIWORD(fixed->dwProductVersionMS);
    m_productVersion[1] = LOWORD(fixed->dwProductVersionMS);
    m_productVersion[2] = HIWORD(fixed->dwProductVersionLS);
    m_productVersion[3] = LOWORD(fixed->dwProductVersionLS);
    m_fileVersion[0] = HIWORD(fixed->dwFileVersionMS);
    m_fileVersion[1] = LOWORD(fixed->dwFileVersionMS);
    m_fileVersion[2] = HIWORD(fixed->dwFileVersionLS);
    m_fileVersion[3] = LOWORD(fixed->dwFileVersionLS);
    // A missing text is no failure: it stays empty from Clear, and Read still returns true.
    QueryString(block.data(), QStringLiteral("CompanyName"), m_companyName);
    QueryString(block.data(), QStringLiteral("FileDescription"), m_fileDescription);
    QueryString(block.data(), QStringLiteral("LegalCopyright"), m_legalCopyright);
    QueryString(block.data(), QStringLiteral("ProductName"), m_productName);
    return true;
}

bool CVersionInfo::QueryString(const void* block, const QString& name, QString& text) const
{
    // With 2057 and 1200 the key starts "\StringFileInfo\080904b0\".
    const QString sub = vt::FormatW(u"\\StringFileInfo\\%04x%04x\\%s", m_language, m_codePage, name);
    LPVOID value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block, W(sub), &value, &length) || !value)
        return false;
    text = QString::fromUtf16(static_cast<const char16_t*>(value)).left(kTextLimit);
    return true;
}

QString CVersionInfo::GetVersionString(int third) const
{
    QString text =
        vt::FormatW(u"%d.%d.%d.%d", m_productVersion[0], m_productVersion[1], std::max(third, 0), m_productVersion[2]);
    switch (m_productVersion[3]) {
    case 0:
        break;
    case 1:
        text += QStringLiteral("-eng");
        break;
    case 2:
        text += QStringLiteral("-dev");
        break;
    case 3:
        text += QStringLiteral("-beta");
        break;
    default:
        text += vt::FormatW(u".%d", m_productVersion[3]);
        break;
    }
    return text;
}

QString CVersionInfo::GetCopyright() const
{
    QString text = vt::FormatW(u"%s %s", m_legalCopyright, m_companyName);
    // Runs over the joined text, so a "(C)" in the company name changes too; a lower-case "(c)"
    // stays.
    text.replace(QStringLiteral("(C)"), QStringLiteral("\u00A9"));
    return text;
}

QString GetBuildTag()
{
    const CVersionInfo info;
    return info.GetFileVersion(3) == 3 ? QStringLiteral("BETA") : QString();
}
