/*
 * Trims and proposes export names and recognises the files an export leaves in a folder. The list
 * that FormatExtensions returns has the form IsFileOfExport compares against, leading dot
 * included. The functions share no changing state.
 */
#include "export/dialogs/archivenames.h"

#include "common/timeutils.h"
#include "sdkaccess/recording.h"

namespace archivenames {

QString Stem(const QString& fileName)
{
    static const QString known[] = {QStringLiteral(".mp4"), QStringLiteral(".m3u"), QStringLiteral(".qzt"),
                                    QStringLiteral(".asf"), QStringLiteral(".asx")};
    // The size test keeps a bare ".mp4" whole instead of returning an empty name. At most one
    // extension is cut, so "a.mp4.asf" gives "a.mp4".
    for (const QString& extension : known)
        if (fileName.size() > extension.size() && fileName.endsWith(extension, Qt::CaseInsensitive))
            return fileName.left(fileName.size() - extension.size());
    return fileName;
}

QString DefaultName(const COleDateTime& start, const COleDateTime& end)
{
    return CTimeUtils::FormatTimestamp(start) + u'-' + CTimeUtils::FormatTimestamp(end);
}

std::vector<QString> FormatExtensions(int format)
{
    switch (format) {
    case EXPORT_FORMAT_ASF:
        return {QStringLiteral(".asf"), QStringLiteral(".asx")};
    case EXPORT_FORMAT_MP4:
        return {QStringLiteral(".mp4"), QStringLiteral(".m3u")};
    default:
        return {QStringLiteral(".mp4"), QStringLiteral(".qzt"), QStringLiteral(".ind")};
    }
}

bool IsFileOfExport(const QString& entry, const QString& title, const std::vector<QString>& extensions)
{
    const QString prefix = title + QStringLiteral("_%T");
    if (!entry.startsWith(prefix))
        return false;
    const qsizetype dot = entry.lastIndexOf(u'.');
    // With the title "clip" the prefix is 7 characters long, so the dot at 8 in "clip_%T1.qzt"
    // passes. An entry without a dot gives -1 and fails.
    if (dot < prefix.size())
        return false;
    const QString extension = entry.mid(dot);
    for (const QString& e : extensions)
        if (extension == e)
            return true;
    return false;
}

} // namespace archivenames
