#include "export/folderscan.h"

#include <algorithm>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "export/exportlock.h"
#include "platform/base/nativepath.h"
#include "sdkaccess/mediafilepath.h"

namespace exportwatch {

namespace {

QString Extension(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot);
}

QString BaseName(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? name : name.left(dot);
}

// The lock of a split recording's first file stands for its further ones ("x-2", "x-3", ...).
bool IsLocked(const QString& base, const std::set<QString>& locked)
{
    const QString folded = base.toLower();
    if (locked.contains(folded))
        return true;
    const qsizetype dash = folded.lastIndexOf(u'-');
    if (dash <= 0 || dash == folded.size() - 1)
        return false;
    const QStringView number = QStringView(folded).mid(dash + 1);
    return std::all_of(number.begin(), number.end(), [](QChar c) { return c.isDigit(); }) &&
           locked.contains(folded.left(dash));
}

bool SameText(const QString& a, QStringView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QString StripTrailingSlash(QString path)
{
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

} // namespace

QString JoinPath(const QString& folder, const QString& name)
{
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

bool HasListedExtension(int kind, const QString& name)
{
    const QString ext = Extension(name);
    if (kind == 0)
        return SameText(ext, u".bmp") || SameText(ext, u".jpg") || SameText(ext, u".png");
    if (kind == 1)
        return SameText(ext, u".mp4") || SameText(ext, u".qzt");
    return false;
}

std::optional<bool> ProbeOpenForWriting(const QString& path)
{
    const QByteArray name = vt::NativePath(path);
    struct stat st;
    // Nothing there, or a link, a FIFO, a folder: nothing is being written under the name.
    if (::lstat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    // A writer opening the file while the lease is held would break it with a signal; SIGURG is
    // ignored unless someone asks for it, where the default SIGIO would end the process.
    ::fcntl(fd, F_SETSIG, SIGURG);
    const bool leased = ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
    const int error = errno;
    if (leased)
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
    ::close(fd);
    if (leased)
        return false;
    if (error == EAGAIN)
        return true;
    return std::nullopt;
}

bool IsOpenForWriting(const QString& path)
{
    return ProbeOpenForWriting(path).value_or(false);
}

std::set<QString> ScanFolders(int kind, const std::set<QString>& folders, bool& complete, const BeingWritten& writing)
{
    std::set<QString> out;
    for (const QString& folder : folders) {
        if (folder.isEmpty())
            continue;
        if (IsBlockFormatUrl(folder)) {
            out.insert(folder);
            continue;
        }
        std::vector<vt::FolderEntry> entries;
        if (!vt::ListFolder(folder, entries)) {
            complete = false;
            continue;
        }
        std::vector<QString> files;
        std::set<QString> locked; // base names of lock files, folded to lower case
        std::vector<QString> locks;
        for (const auto& [name, isDir] : entries) {
            if (isDir) {
                if (kind == 1 && !name.startsWith(u'.'))
                    out.insert(QString::fromUtf16(kBlockFormatPrefix) + JoinPath(folder, name));
                continue;
            }
            if (SameText(Extension(name), u".lck")) {
                locked.insert(BaseName(name).toLower());
                locks.push_back(name);
            } else if (HasListedExtension(kind, name)) {
                files.push_back(name);
            }
        }
        // An export whose writer is gone never finishes: what it left goes, lock and all, rather
        // than lie hidden for ever. Its files are not listed meanwhile.
        if (kind == 1) {
            for (const QString& lock : locks) {
                if (exportlock::IsAbandoned(JoinPath(folder, lock)))
                    exportlock::RemoveAbandoned(folder, lock);
            }
        }
        for (const QString& name : files) {
            if (IsLocked(BaseName(name), locked))
                continue;
            const QString path = JoinPath(folder, name);
            if (writing && writing(path))
                continue;
            out.insert(path);
        }
    }
    return out;
}

void AddFolderEntries(int kind, const std::set<QString>& folders, std::set<QString>& files)
{
    if (kind != 1)
        return;
    for (const QString& folder : folders) {
        if (!folder.isEmpty())
            files.insert(IsBlockFormatUrl(folder) ? folder : QString::fromUtf16(kBlockFormatPrefix) + folder);
    }
}

bool IsOnMedium(const QString& path, const QString& root)
{
    const QStringView prefix(kBlockFormatPrefix);
    const QString p = StripTrailingSlash(path.startsWith(prefix) ? path.mid(prefix.size()) : path);
    const QString r = StripTrailingSlash(root.startsWith(prefix) ? root.mid(prefix.size()) : root);
    if (r.isEmpty() || p.isEmpty())
        return false;
    if (r == u"/")
        return p.startsWith(u'/');
    return p == r || p.startsWith(r + u'/');
}

} // namespace exportwatch
