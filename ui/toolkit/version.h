// The version information of a binary of ours, for the about box, window captions and the
// version texts of the viewer.
#pragma once

#include <QString>

#include "platform/base/types.h"

class CVersionInfo {
public:
    // Reads the program's own file, with the thread locale switched to English (United Kingdom)
    // for the reading when that locale is there.
    CVersionInfo();
    virtual ~CVersionInfo() = default;

    // Every text empty and every number 0.
    virtual void Clear();
    // True while nothing has been read.
    virtual bool IsEmpty() const;
    virtual void Assign(const CVersionInfo& other);

    // False for a directory, a file without version information or a failed query; the values
    // are cleared first either way.
    bool Read(const QString& path);

    // "%d.%d.%d.%d" of the product's major and minor number, `third` (0 when negative) and the
    // product's third number, then by the product's fourth number (the build type): 1 "-eng",
    // 2 "-dev", 3 "-beta", 0 nothing, any other ".%d".
    QString GetVersionString(int third) const;
    // "%s %s" of the legal copyright and the company name, "(C)" written as the sign.
    QString GetCopyright() const;

    WORD GetProductVersion(int index) const { return index >= 0 && index < 4 ? m_productVersion[index] : 0; }
    WORD GetFileVersion(int index) const { return index >= 0 && index < 4 ? m_fileVersion[index] : 0; }
    const QString& GetModulePath() const { return m_modulePath; }
    const QString& GetCompanyName() const { return m_companyName; }
    const QString& GetFileDescription() const { return m_fileDescription; }
    const QString& GetLegalCopyright() const { return m_legalCopyright; }
    const QString& GetProductName() const { return m_productName; }
    LCID GetLocaleUsed() const { return m_localeUsed; }

protected:
    // The text under "\StringFileInfo\<language><code page>\<name>" of a filled block, at most
    // 255 characters; false when missing.
    bool QueryString(const void* block, const QString& name, QString& text) const;

private:
    WORD m_language = 2057;
    LCID m_savedLocale = 0;
    LCID m_localeUsed = 0;
    WORD m_codePage = 1200;
    QString m_modulePath;
    WORD m_productVersion[4] = {};
    WORD m_fileVersion[4] = {};
    QString m_companyName;
    QString m_fileDescription;
    QString m_legalCopyright;
    QString m_productName;
};

// "BETA" when the program's file version has 3 as its fourth number, else "".
QString GetBuildTag();
