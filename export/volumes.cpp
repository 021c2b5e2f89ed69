#include "export/volumes.h"

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// mountinfo escapes blank, tab, newline and backslash as three octal digits.
QString Unescape(const QByteArray& field)
{
    QByteArray out;
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int value = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out.append(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return QFile::decodeName(out);
}

// The folder as the mount table names it; a folder not made yet lies where its nearest
// existing parent does.
QString Resolved(const QString& folder)
{
    QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    QString rest;
    while (!path.isEmpty()) {
        const QString canonical = QFileInfo(path).canonicalFilePath();
        if (!canonical.isEmpty())
            return rest.isEmpty() ? canonical : QDir::cleanPath(canonical + u'/' + rest);
        const qsizetype slash = path.lastIndexOf(u'/');
        if (slash <= 0)
            break;
        rest = rest.isEmpty() ? path.mid(slash + 1) : path.mid(slash + 1) + u'/' + rest;
        path = path.left(slash);
    }
    return {};
}

bool Holds(const QString& point, const QString& path)
{
    return point == u"/" || path == point || path.startsWith(point + u'/');
}

} // namespace

MountOf FindMount(const QString& folder, bool root, const VolumeTables& tables)
{
    const QString path = Resolved(folder);
    if (path.isEmpty())
        return {};
    QFile mounts(tables.mountInfo);
    if (!mounts.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    MountOf found;
    // "id parent major:minor root mount-point options ...". A later mount on a point hides
    // the earlier ones, so the last of the longest points is the one in force.
    while (!mounts.atEnd()) {
        const QList<QByteArray> fields = mounts.readLine().trimmed().split(' ');
        if (fields.size() < 5)
            continue;
        const QString point = Unescape(fields[4]);
        const bool match = root ? point == path : Holds(point, path);
        if (match && point.size() >= found.point.size())
            found = {point, QString::fromLatin1(fields[2])};
    }
    return found;
}

bool IsRemovableBlockDevice(const QString& device, const VolumeTables& tables)
{
    if (device.isEmpty())
        return false;
    const QString link = QDir(tables.devBlock).filePath(device);
    QString node = QFileInfo(link).canonicalFilePath();
    if (node.isEmpty())
        return false;
    // A partition's flag is its disk's.
    if (QFileInfo::exists(node + QStringLiteral("/partition")))
        node = QFileInfo(node).path();
    QFile flag(node + QStringLiteral("/removable"));
    if (flag.open(QIODevice::ReadOnly) && flag.readAll().trimmed() == "1")
        return true;
    const QStringList parts = node.split(u'/', Qt::SkipEmptyParts);
    return std::any_of(parts.begin(), parts.end(),
                       [](const QString& p) { return p.startsWith(u"usb") || p == u"mmc_host"; });
}

bool IsRemovableVolumeRoot(const QString& folder, const VolumeTables& tables)
{
    return IsRemovableBlockDevice(FindMount(folder, true, tables).device, tables);
}

bool IsOnRemovableVolume(const QString& folder, const VolumeTables& tables)
{
    return IsRemovableBlockDevice(FindMount(folder, false, tables).device, tables);
}
