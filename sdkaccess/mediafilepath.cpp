/*
 * Splits an export's name into folder, title and extension, and checks or repairs file names. The
 * constructor strips the block-format prefix, cuts at the last separator and has
 * FindMediaFileExtension decide whether the name's end is an extension or part of the title.
 * ReplaceExtension works on the stored text, not on that split.
 */
#include "sdkaccess/mediafilepath.h"

#include <array>

namespace {
constexpr std::array<const char16_t*, 9> kExtensions = {u".bmp", u".jpg", u".png", u".mp4", u".qzt",
                                                        u".asf", u".asx", u".lck", u".ind"};

bool IsInvalidFileNameChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 1 && u <= 31) || QStringView(u"<>:\"/\\|?*").contains(c);
}
} // namespace

bool IsBlockFormatUrl(const QString& text)
{
    return text.startsWith(QStringView(kBlockFormatPrefix));
}

CMediaFilePath::CMediaFilePath(const QString& text) : m_strPath(text)
{
    if (text.isEmpty())
        return;
    m_bBlockFormat = IsBlockFormatUrl(text);
    const QString rest = m_bBlockFormat ? text.mid(QStringView(kBlockFormatPrefix).size()) : text;
    // A slash counts as the separator only when the text has no backslash.
    qsizetype sep = rest.lastIndexOf(u'\\');
    if (sep < 0)
        sep = rest.lastIndexOf(u'/');
    QString name;
    if (sep >= 0) {
        m_strFolder = rest.left(sep);
        name = rest.mid(sep + 1);
    } else {
        m_strFolder = rest;
    }
    if (!m_strFolder.isEmpty() && !m_strFolder.endsWith(u'\\') && !m_strFolder.endsWith(u'/'))
        m_strFolder += u'\\';
    if (const qsizetype e = FindMediaFileExtension(name); e >= 0) {
        m_strExtension = name.mid(e);
        m_strTitle = name.left(e);
    } else {
        m_strTitle = name;
    }
}

QString CMediaFilePath::ReplaceExtension(const QString& extension) const
{
    QString out = m_strPath;
    if (out.isEmpty())
        return out;
    const qsizetype dot = out.lastIndexOf(u'.');
    // With ".asf", "a.mp4" has its dot at 1 = 5 - 4 and becomes "a.asf"; with ".ts" 5 - 3 is 2, so
    // it becomes "a.mp4.ts". The test for 0 keeps a dotless "abc" from matching 3 - 4 = -1.
    if (dot >= 0 && dot == out.size() - extension.size())
        out.truncate(dot);
    return out + extension;
}

qsizetype FindMediaFileExtension(const QString& name)
{
    // Every table entry has four characters, so a shorter name matches none and the returned
    // position cannot be negative.
    const QStringView tail = QStringView(name).right(4);
    for (const char16_t* ext : kExtensions) {
        if (tail.compare(QStringView(ext), Qt::CaseInsensitive) == 0)
            return name.size() - 4;
    }
    return -1;
}

bool ValidateFileName(QString& name, bool repair)
{
    bool valid = true;
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (!IsInvalidFileNameChar(name.at(i)))
            continue;
        if (!repair)
            return false;
        name[i] = u'_';
        valid = false;
    }
    return valid;
}
