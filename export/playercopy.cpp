/*
 * Puts a runnable copy of the program tree beside an export and, on a removable root, an autorun
 * file naming it. CopyPlayer checks the program, lists the tree's parts, and has CopyTree fill a
 * hidden staging folder that Replace then swaps into place, so a half-filled copy never gets the
 * final name. Failures travel back as errno, which has to be read before other calls change it.
 * Copies made where none was are noted in a set shared under a mutex; RemoveUnusedPlayerCopy
 * consults it before deleting. The two byte counts walk files without changing any.
 */
#include "export/playercopy.h"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>

#include "common/appfolders.h"
#include "common/trace.h"
#include "platform/text/codepage.h"
#include "ui/toolkit/language.h"
#include "ui/toolkit/msgbox.h"

namespace {

constexpr LPCWSTR kCopyPlayer = u"CDlgArchive::CopyPlayer";
constexpr LPCWSTR kCreateAutoRun = u"CDlgArchive::CreateAutoRun";

QString ProgramName()
{
    return QString::fromUtf16(kPlayerProgramName);
}

// The copies this process put where no copy was: only those may go again with a failed export.
std::mutex g_freshMutex;
// Holds full target paths. CopyPlayer and RemoveUnusedPlayerCopy both build them from the cleaned
// folder, so "/media/a/" and "/media/a" give one key. The set lives only as long as the process:
// after a restart no earlier copy qualifies for removal.
std::set<QString> g_freshCopies;

// Called only after a successful copy. Replacing an existing copy takes the path out of the set,
// even when this process had made that copy: first export inserts, second one erases, and from
// then on the copy stays.
void NoteCopy(const QString& target, bool fresh)
{
    std::lock_guard lock(g_freshMutex);
    if (fresh)
        g_freshCopies.insert(target);
    else
        g_freshCopies.erase(target);
}

// Looks at the folder's own files only, not at subfolders; hidden ones count and the extension's
// case doesn't matter.
bool HoldsNativeExport(const QString& folder)
{
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System);
    while (it.hasNext())
        if (it.next().endsWith(QStringLiteral(".qzt"), Qt::CaseInsensitive))
            return true;
    return false;
}

QString ProgramTree(const PlayerCopyOptions& options)
{
    if (!options.programTree.isEmpty())
        return QDir::cleanPath(options.programTree);
    // "/opt/v/bin/" becomes "/opt/v/bin/.." and, cleaned, "/opt/v". An empty program folder has to
    // stay empty: cleaned with ".." it would name the parent of the working directory.
    const QString bin = GetProgramFolder(); // ".../bin/"
    return bin.isEmpty() ? QString() : QDir::cleanPath(bin + QStringLiteral(".."));
}

void ShowError(const PlayerCopyOptions& options, UINT textId)
{
    if (options.showError)
        options.showError(textId);
    else
        KivMessageBox(LoadKivString(textId), IDS_KIV_ERROR, MB_OK | MB_ICONHAND);
}

// The tree's parts the program needs to run, relative to the tree: the program, its language
// modules, the SDK stand-in and plug-in folders, the PTZ host, the libraries and the machine
// registry. Development tools (the archive generator, the registration tool) and lock files stay.
QStringList PartsToCopy(const QString& tree)
{
    QStringList parts;
    const QDir root(tree);
    // Absent parts are left out without an error. A dangling link still counts as present, so that
    // copying it fails and the whole copy with it, rather than yielding a copy that silently lacks
    // the part.
    const auto take = [&](const QString& relative) {
        if (QFileInfo::exists(root.filePath(relative)) || QFileInfo(root.filePath(relative)).isSymLink())
            parts << relative;
    };
    take(QStringLiteral("bin/vantrel"));
    take(QStringLiteral("bin/ptzhost"));
    take(QStringLiteral("bin/lang"));
    for (const QString& folder : QDir(root.filePath(QStringLiteral("bin")))
                                     .entryList({QStringLiteral("Zolvo.*")}, QDir::Dirs | QDir::NoDotAndDotDot))
        take(QStringLiteral("bin/") + folder);
    take(QStringLiteral("lib"));
    for (const QString& hive :
         QDir(root.filePath(QStringLiteral("etc/registry"))).entryList({QStringLiteral("*.reg")}, QDir::Files))
        take(QStringLiteral("etc/registry/") + hive);
    return parts;
}

// Every file below a part (the part itself when it is a file), relative to the tree.
QStringList FilesOf(const QString& tree, const QString& part)
{
    const QFileInfo info(QDir(tree).filePath(part));
    if (!info.isDir())
        return {part};
    // Only files are listed, so empty folders don't reach the copy; CopyTree creates the folders
    // it needs from the file paths.
    QStringList files;
    QDirIterator it(info.filePath(), QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(tree).relativeFilePath(it.next());
    files.sort();
    return files;
}

// Read-only files and folders of an earlier copy become writable, so that it can be replaced.
void MakeWritable(const QString& path)
{
    const QFileInfo info(path);
    // Setting permissions follows links, so a link is left alone here and in the loop below;
    // otherwise files outside the copy would change their mode.
    if (info.isSymLink())
        return;
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::WriteOwner);
    if (!info.isDir())
        return;
    // Folders are included because deleting an entry needs write permission on the folder holding
    // it.
    QDirIterator it(path, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString entry = it.next();
        if (!QFileInfo(entry).isSymLink())
            QFile::setPermissions(entry, QFile::permissions(entry) | QFileDevice::WriteOwner);
    }
}

bool RemoveTree(const QString& path)
{
    const QFileInfo info(path);
    // A link to a folder is removed as a link. Removing recursively through it would empty the
    // folder it points to.
    if (info.isDir() && !info.isSymLink())
        return QDir(path).removeRecursively();
    return QFile::remove(path);
}

// Puts `fresh` in the place of `target` in one step where the file system can swap two names;
// elsewhere the earlier copy is moved aside first. The earlier copy is removed afterwards.
bool Replace(const QString& fresh, const QString& target)
{
    const QByteArray from = QFile::encodeName(fresh);
    const QByteArray to = QFile::encodeName(target);
    // exists() follows links and is false for a dangling one, hence the second test: such a link
    // still occupies the name and goes the replacing way below.
    if (!QFileInfo(target).exists() && !QFileInfo(target).isSymLink())
        return std::rename(from.constData(), to.constData()) == 0;
    MakeWritable(target);
    if (renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) == 0) {
        RemoveTree(fresh); // `fresh` now names the earlier copy
        return true;
    }
    // Used where the exchange is refused. Between the two renames the target name is briefly
    // absent; if the second fails, the earlier copy is renamed back.
    const QString aside = fresh + QStringLiteral(".old");
    const QByteArray asideName = QFile::encodeName(aside);
    if (std::rename(to.constData(), asideName.constData()) != 0)
        return false;
    if (std::rename(from.constData(), to.constData()) != 0) {
        // Renaming back may overwrite errno, and the caller reports the reason of the rename that
        // failed first.
        const int error = errno;
        std::rename(asideName.constData(), to.constData());
        errno = error;
        return false;
    }
    RemoveTree(aside);
    return true;
}

// Copies the parts into a new folder beside the target and swaps it in; false with errno set.
bool CopyTree(const QString& tree, const QStringList& parts, const QString& folder, const QString& target)
{
    // Staging inside the export folder keeps it on the target's file system, which rename
    // requires. For "/media/a" it is "/media/a/.Vantrel.copy-" plus six random characters.
    QTemporaryDir staging(QDir(folder).filePath(QStringLiteral(".") + ProgramName() + QStringLiteral(".copy-XXXXXX")));
    if (!staging.isValid())
        return false;
    for (const QString& part : parts) {
        // The skip below also covers the staging folder, which lies in the export folder. The
        // appended slash keeps a neighbour such as "lib2" from matching an export folder "lib".
        for (const QString& file : FilesOf(tree, part)) {
            // An export folder inside the tree is not copied into itself.
            if (QDir(tree).filePath(file).startsWith(folder + u'/'))
                continue;
            const QString destination = QDir(staging.path()).filePath(file);
            if (!QDir().mkpath(QFileInfo(destination).path()) || !QFile::copy(QDir(tree).filePath(file), destination)) {
                // Qt can fail without a system error. A zero here would be traced by CopyPlayer as
                // the status of a success.
                if (errno == 0)
                    errno = EIO;
                return false; // the staging folder goes with its object
            }
        }
    }
    // The copy's folders are the user's to change, whatever the tree's modes were.
    QFile::setPermissions(staging.path(), QFile::permissions(staging.path()) | QFileDevice::ReadOther |
                                              QFileDevice::ExeOther | QFileDevice::ReadGroup | QFileDevice::ExeGroup);
    if (!Replace(staging.path(), target))
        return false;
    staging.setAutoRemove(false); // it is the copy now
    return true;
}

bool RemovableRoot(const QString& folder, const PlayerCopyOptions& options)
{
    return options.isRemovableRoot ? options.isRemovableRoot(folder) : IsRemovableVolumeRoot(folder);
}

} // namespace

QByteArray AutoRunContent()
{
    const QString text = QStringLiteral("[autorun]\r\nopen=%1.exe\r\n").arg(ProgramName());
    return vt::ToUtf16Le(text);
}

PlayerCopyResult CopyPlayer(const QString& exportFolder, const PlayerCopyOptions& options)
{
    const QString tree = ProgramTree(options);
    const QString program = QDir(tree).filePath(QStringLiteral("bin/vantrel"));
    QFile source(program);
    // Opening the file proves that it can be read, before anything is created in the export
    // folder.
    if (tree.isEmpty() || !QFileInfo(program).isFile() || !source.open(QIODevice::ReadOnly)) {
        VT_TRACE(TRACE_ERROR, kCopyPlayer, u"Could not locate %s.exe", ProgramName());
        return PlayerCopyResult::ProgramMissing;
    }
    source.close();

    const QString folder = QDir::cleanPath(exportFolder);
    const QString target = QDir(folder).filePath(ProgramName());
    struct stat before {};
    // Has to be asked before CopyTree, after which the target exists either way. lstat doesn't
    // follow links, so a dangling link counts as something already there.
    const bool fresh = ::lstat(QFile::encodeName(target).constData(), &before) != 0;
    errno = 0;
    const bool copied = CopyTree(tree, PartsToCopy(tree), folder, target);
    if (copied)
        NoteCopy(target, fresh);
    // Taken before the error box, which may change errno.
    const int status = copied ? 0 : errno;
    PlayerCopyResult result = PlayerCopyResult::CopyFailed;
    if (copied) {
        result = PlayerCopyResult::Copied;
        // No box for a failed autorun file here: CreateAutoRun has already shown its own.
        if (RemovableRoot(folder, options))
            result =
                CreateAutoRun(folder, options) ? PlayerCopyResult::CopiedWithAutorun : PlayerCopyResult::AutorunFailed;
    } else {
        ShowError(options, IDS_PLAYER_COPY_FAILED);
    }
    VT_TRACE(TRACE_INFO, kCopyPlayer, u"Copy %s: status=%d", ProgramName(), status);
    return result;
}

bool RemoveUnusedPlayerCopy(const QString& exportFolder)
{
    const QString folder = QDir::cleanPath(exportFolder);
    const QString target = QDir(folder).filePath(ProgramName());
    {
        std::lock_guard lock(g_freshMutex);
        // While a native export remains, the entry is kept, so a later call can still remove the
        // copy once the last one is gone.
        if (!g_freshCopies.contains(target) || HoldsNativeExport(folder))
            return false;
        // Erased before the deletion is tried: if that fails, the copy isn't tried again.
        g_freshCopies.erase(target);
    }
    const QFileInfo info(target);
    // Something else may have taken the name since the copy was made; a link or plain file is left
    // alone.
    if (info.isSymLink() || !info.isDir())
        return false;
    const bool removed = QDir(target).removeRecursively();
    VT_TRACE(TRACE_INFO, kCopyPlayer, u"Remove %s: %d", ProgramName(), removed ? 1 : 0);
    return removed;
}

bool CreateAutoRun(const QString& exportFolder, const PlayerCopyOptions& options)
{
    const QString path = QDir(exportFolder).filePath(QStringLiteral("autorun.inf"));
    // QSaveFile refuses to open over an existing file that isn't writable.
    if (QFileInfo(path).exists())
        MakeWritable(path);
    QSaveFile file(path);
    // Without the fallback, an existing autorun file is never written in place; it stays whole
    // until commit() renames the finished one over it.
    file.setDirectWriteFallback(false);
    errno = 0;
    if (!file.open(QIODevice::WriteOnly)) {
        const int status = errno;
        ShowError(options, IDS_AUTORUN_FAILED);
        VT_TRACE(TRACE_ERROR, kCreateAutoRun, u"Could not create autorun.inf: status=%d", status);
        return false;
    }
    const QByteArray content = AutoRunContent();
    // A short write counts as a failure too. The content is 29 characters, so 58 bytes.
    if (file.write(content) != content.size() || !file.commit()) {
        const int status = errno;
        file.cancelWriting();
        ShowError(options, IDS_AUTORUN_FAILED);
        VT_TRACE(TRACE_ERROR, kCreateAutoRun, u"Could not write to autorun.inf: status=%d", status);
        return false;
    }
    VT_TRACE(TRACE_DETAIL, kCreateAutoRun, u"Create autorun.inf");
    return true;
}

// Uses the same part and file lists as the copy, but knows no export folder: files below one
// inside the tree are counted though CopyTree skips them. Sums file lengths, not the disk blocks
// they occupy.
qint64 PlayerCopyBytes(const PlayerCopyOptions& options)
{
    const QString tree = ProgramTree(options);
    if (tree.isEmpty())
        return 0;
    qint64 bytes = 0;
    for (const QString& part : PartsToCopy(tree))
        for (const QString& file : FilesOf(tree, part))
            bytes += QFileInfo(QDir(tree).filePath(file)).size();
    return bytes;
}

qint64 ExistingPlayerCopyBytes(const QString& exportFolder)
{
    const QString target = QDir(exportFolder).filePath(ProgramName());
    const QFileInfo info(target);
    // A plain file under the copy's name counts with its own size, since Replace would remove it
    // as well; nothing there gives 0.
    if (!info.isDir())
        return info.isFile() ? info.size() : 0;
    qint64 bytes = 0;
    QDirIterator it(target, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        bytes += QFileInfo(it.next()).size();
    return bytes;
}
