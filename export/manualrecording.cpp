/*
 * Names manual recordings, adds up their size and deletes the oldest one. No state is kept between
 * calls: each scan reads the folder again, and a lock file beside a recording marks it as
 * unfinished. FileName and IsOwnRecording belong together, since DeleteOldest takes only names the
 * pattern accepts; a change to the name's form must be made in both.
 */
#include "export/manualrecording.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "common/trace.h"
#include "export/recorderenv.h"
#include "platform/text/format.h"
#include "sdkaccess/mediafilepath.h"

namespace manualrecording {

namespace {

constexpr std::int64_t kKilobytesPerGiB = 1048576;

// The dot counts only after the last slash, so a dot in a folder name is not taken for an
// extension: "/rec/a.mp4" gives "/rec/a.lck", "/rec.d/a" gives "/rec.d/a.lck".
QString LockOf(const QString& path)
{
    const qsizetype dot = path.lastIndexOf(u'.');
    const qsizetype slash = path.lastIndexOf(u'/');
    return (dot > slash ? path.left(dot) : path) + QStringLiteral(".lck");
}

// 5 March 2024, 07:08:09 becomes "20240305T070809".
QString Stamp(const SYSTEMTIME& t)
{
    return QStringLiteral("%1%2%3T%4%5%6")
        .arg(t.wYear, 4, 10, QLatin1Char(' '))
        .arg(t.wMonth, 2, 10, QLatin1Char('0'))
        .arg(t.wDay, 2, 10, QLatin1Char('0'))
        .arg(t.wHour, 2, 10, QLatin1Char('0'))
        .arg(t.wMinute, 2, 10, QLatin1Char('0'))
        .arg(t.wSecond, 2, 10, QLatin1Char('0'));
}

QFileInfoList Files(const QString& folder)
{
    return QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// Not every file system records a birth time; the last modification stands in for it.
QDateTime CreationTime(const QFileInfo& file)
{
    const QDateTime birth = file.birthTime();
    return birth.isValid() ? birth : file.lastModified();
}

} // namespace

std::int64_t QuotaKilobytes(int quota)
{
    // Widened before multiplying: 2048 GiB is already 2147483648 kilobytes, one more than a 32-bit
    // int holds.
    const std::int64_t kilobytes = static_cast<std::int64_t>(quota) * kKilobytesPerGiB;
    return kilobytes <= 0 ? kKilobytesPerGiB : kilobytes;
}

QString FileName(const QString& folder, const SYSTEMTIME& utc, const QString& camera, const QString& device,
                 ULONG number)
{
    // Cleaned before the folder is put in front, so a slash in a camera name is replaced while the
    // folder's own slashes stay.
    QString name = Stamp(utc) + u'-' + camera + u'-' + device + u'-' + QString::number(number);
    ValidateFileName(name, true);
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

QString DisplayName(const SYSTEMTIME& utc, const QString& camera)
{
    return Stamp(utc) + u'-' + camera;
}

bool IsRecording(const QString& fileName)
{
    return fileName.endsWith(u".mp4") || fileName.endsWith(u".qzt");
}

bool IsOwnRecording(const QString& fileName)
{
    // The optional part is what CTNXMediaFileWriter appends: "_%T" with the track key, then "_(n)"
    // if the name was taken, as in "20240305T070809-Door-NVR-3_%T1_(2).mp4". The free middle part
    // allows dashes within camera and device names.
    static const QRegularExpression own(QStringLiteral("^\\d{8}T\\d{6}-.*-\\d+(_%T\\d+(_\\(\\d+\\))?)?\\.(mp4|qzt)$"),
                                        QRegularExpression::DotMatchesEverythingOption);
    return own.match(fileName).hasMatch();
}

bool IsLocked(const QString& path)
{
    return QFileInfo::exists(LockOf(path));
}

std::int64_t ScanKilobytes(const QString& folder, bool onlyFinished)
{
    std::int64_t bytes = 0;
    for (const QFileInfo& file : Files(folder)) {
        if (!IsRecording(file.fileName()))
            continue;
        if (onlyFinished && IsLocked(file.filePath()))
            continue;
        // Bytes are summed and divided once at the end: two files of 1536 bytes count as 3
        // kilobytes, not 1 + 1.
        bytes += file.size();
    }
    return bytes / 1024;
}

// Removes at most one recording per call, so a caller that needs more room has to call again.
bool DeleteOldest(const QString& folder, RecorderEnvironment& env, std::int64_t& deletedKilobytes)
{
    deletedKilobytes = 0;
    std::optional<QFileInfo> oldest;
    for (const QFileInfo& file : Files(folder)) {
        if (!(file.permissions() & QFile::WriteOwner))
            continue;
        // Only recordings of this program: an export or a file of the user's own is never taken.
        if (!IsOwnRecording(file.fileName()) || IsLocked(file.filePath()))
            continue;
        // The strict comparison keeps the first file by name when creation times are equal.
        if (!oldest || CreationTime(file) < CreationTime(*oldest))
            oldest = file;
    }
    if (!oldest)
        return false;
    const QString path = oldest->filePath();
    // Has to come before the removal, while the file is still there to be let go.
    env.ReleaseMediaFile(path);
    if (!QFile::remove(path)) {
        VT_TRACE(TRACE_ERROR, u"CRecorder::DeleteOldestRecording", u"%s could not be removed.", path);
        return false;
    }
    deletedKilobytes = oldest->size() / 1024;
    // "x.mp4" has its index in "x.ind"; a missing index does not change the result, and its size
    // is not reported.
    if (path.endsWith(u".mp4"))
        QFile::remove(path.chopped(4) + QStringLiteral(".ind"));
    return true;
}

} // namespace manualrecording
