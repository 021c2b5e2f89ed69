#include "export/exportlock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <QByteArray>
#include <QFile>
#include <QList>

#include "platform/base/nativepath.h"

namespace exportlock {

namespace {

QByteArray HostName()
{
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0)
        return {};
    return QByteArray(host);
}

QByteArray BootId()
{
    QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    return file.open(QIODevice::ReadOnly) ? file.readLine(64).trimmed() : QByteArray();
}

// Opens a lock for a look at it: a regular file reached without a link, without waiting.
int OpenLock(const QString& lockPath)
{
    const int fd = ::open(vt::NativePath(lockPath).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A lock of this kind that names this host.
bool IsOursFromHere(int fd)
{
    char text[1024];
    const ssize_t n = ::pread(fd, text, sizeof text, 0);
    if (n <= 0)
        return false;
    const QList<QByteArray> lines = QByteArray(text, n).split('\n');
    if (lines.isEmpty() || lines.front() != kHeading)
        return false;
    const QByteArray host = HostName();
    for (const QByteArray& line : lines) {
        if (line.startsWith("host="))
            return !host.isEmpty() && line.mid(5) == host;
    }
    return false;
}

bool IsExportPart(const QString& name, const QString& base)
{
    if (name.size() <= base.size() || !name.startsWith(base))
        return false;
    const QStringView rest = QStringView(name).mid(base.size());
    for (const char16_t* ext : {u".mp4", u".m3u", u".asf", u".asx", u".qzt", u".ind"}) {
        if (rest.compare(QStringView(ext), Qt::CaseInsensitive) == 0)
            return true;
    }
    const auto allDigits = [](QStringView v) {
        return !v.isEmpty() && std::all_of(v.begin(), v.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    };
    // A native set's data files: ".001.qzd" ... ".999.qzd".
    if (rest.size() == 8 && rest.startsWith(u'.') && allDigits(rest.mid(1, 3)) &&
        rest.mid(4).compare(u".qzd", Qt::CaseInsensitive) == 0)
        return true;
    // A split recording's further files: "-2.mp4", "-3.asf" ...
    if (rest.startsWith(u'-') && rest.size() > 5) {
        const QStringView ext = rest.right(4);
        if ((ext.compare(u".mp4", Qt::CaseInsensitive) == 0 || ext.compare(u".asf", Qt::CaseInsensitive) == 0) &&
            allDigits(rest.mid(1, rest.size() - 5)))
            return true;
    }
    return false;
}

} // namespace

int Claim(const QString& lockPath, int* error)
{
    const int fd =
        ::open(vt::NativePath(lockPath).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error)
            *error = errno;
        return -1;
    }
    // Held before the text is there: a lock whose text reads as ours is held while its writer
    // lives. Where flock is refused the lock stays without text, a lock that is never abandoned.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        const QByteArray text = QByteArray(kHeading) + "\npid=" + QByteArray::number(::getpid()) +
                                "\nhost=" + HostName() + "\nboot=" + BootId() + "\n";
        (void)!::write(fd, text.constData(), static_cast<std::size_t>(text.size()));
    }
    return fd;
}

void Release(const QString& lockPath, int fd)
{
    // Removed while still held, so that no look finds it unheld in between.
    ::unlink(vt::NativePath(lockPath).constData());
    if (fd >= 0)
        ::close(fd);
}

bool IsAbandoned(const QString& lockPath)
{
    const int fd = OpenLock(lockPath);
    if (fd < 0)
        return false;
    bool abandoned = false;
    if (IsOursFromHere(fd) && ::flock(fd, LOCK_SH | LOCK_NB) == 0) {
        abandoned = true;
        ::flock(fd, LOCK_UN);
    }
    ::close(fd);
    return abandoned;
}

bool RemoveAbandoned(const QString& folder, const QString& lockName)
{
    const QString lockPath = folder.endsWith(u'/') ? folder + lockName : folder + u'/' + lockName;
    const int fd = OpenLock(lockPath);
    if (fd < 0)
        return false;
    // Held while the files go: a look of another process at the same lock waits its turn.
    if (!IsOursFromHere(fd) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    struct stat held;
    struct stat named;
    const QByteArray lockFile = vt::NativePath(lockPath);
    if (::fstat(fd, &held) != 0 || ::lstat(lockFile.constData(), &named) != 0 || held.st_dev != named.st_dev ||
        held.st_ino != named.st_ino) {
        ::close(fd);
        return false;
    }
    const QString base = lockName.left(lockName.size() - 4);
    std::vector<QString> names;
    vt::ListFolder(folder, names);
    for (const QString& name : names) {
        if (!IsExportPart(name, base))
            continue;
        // The job made its files exclusively and never through a link: a link or a folder of the
        // name is not one of them.
        const QByteArray file = vt::NativePath(folder.endsWith(u'/') ? folder + name : folder + u'/' + name);
        struct stat st;
        if (::lstat(file.constData(), &st) == 0 && S_ISREG(st.st_mode))
            ::unlink(file.constData());
    }
    ::unlink(lockFile.constData());
    ::close(fd);
    return true;
}

} // namespace exportlock
