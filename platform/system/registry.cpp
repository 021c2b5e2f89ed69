// The registry store. Each hive is one text file; every change is a transaction on that file
// (lock, re-read when another process changed it, apply, save by temp file and rename, unlock),
// so a value set is on disk and visible to other processes when the setter returns.
#include "platform/system/registry.h"
#include "platform/base/diagnostics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <QDateTime>

#include "platform/base/locations.h"
#include "platform/system/filereplace.h"
#include "platform/system/filewatch.h"
#include "platform/system/module.h"
#include "platform/system/registry_format.h"
#include "platform/system/shell.h"

namespace fs = std::filesystem;

namespace vt::reg {
namespace {
constexpr REGSAM kDelete = 0x00010000;
constexpr REGSAM kGenericRead = 0x80000000;
constexpr REGSAM kGenericWrite = 0x40000000;
constexpr REGSAM kGenericAll = 0x10000000;
constexpr REGSAM kMaximumAllowed = 0x02000000;

// FILETIME ticks (100 ns since 1601) of a Unix time in nanoseconds.
std::uint64_t FileTicks(std::int64_t unixNs)
{
    // One second is 10,000,000 ticks, and the constant is the span from 1601 to 1970 in ticks.
    // Unix time 0 therefore gives 116444736000000000.
    return static_cast<std::uint64_t>(unixNs / 100 + 116444736000000000LL);
}

std::uint64_t NowTicks()
{
    using namespace std::chrono;
    return FileTicks(duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count());
}

// Errors not listed, ENOENT among them, come out as the caller's fallback: ERROR_CANTREAD when
// loading, ERROR_CANTWRITE when saving or locking.
LSTATUS FromErrno(int err, LSTATUS otherwise)
{
    switch (err) {
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return static_cast<LSTATUS>(otherwise);
    }
}

using vt::detail::Fd;
using vt::detail::FileId;
using vt::detail::IdOf;

// Errors that say the path holds something that cannot be read as a file (a symbolic-link
// loop, a folder, a device without a driver, a broken disk), as opposed to a missing file,
// missing rights or a lack of resources: such a hive is damaged like one that does not parse.
bool Unreadable(int err)
{
    switch (err) {
    case ELOOP:
    case EISDIR:
    case ENXIO:
    case ENODEV:
    case EIO:
    case EINVAL:
    case EOPNOTSUPP:
        return true;
    default:
        return false;
    }
}

// Completes the sentence "not a regular file but ..." in the damage report, so regular files are
// not expected here.
QString KindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("of an unknown kind");
}

// The identity of what the path itself is (a link that cannot be followed), so that the damage
// is reported once.
FileId LinkIdOf(const fs::path& path)
{
    // lstat looks at the link itself; stat would follow it and fail the way the open just did.
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? IdOf(st) : FileId{};
}

// A damaged hive loses what was registered in it, so it is told whether or not anyone traces:
// to the platform's diagnostics and, one line each, to registry.log in the writable log folder.
void TellDamage(const char* place, const QString& text)
{
    vt::Diagnostic(place, text);
    const fs::path log = vt::WritableLocation(vt::Writable::Logs) / "registry.log";
    // O_NOFOLLOW refuses a link at the log's name, and with O_NONBLOCK a FIFO without a reader
    // fails at once instead of holding up the caller.
    const Fd fd(::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    // The log is an extra: the diagnostic above has already gone out, so a failed open is passed
    // over.
    if (fd.get() < 0)
        return;
    QString flat = text;
    // A parse error text could hold line breaks, which would split one record into several lines.
    flat.replace(u'\n', u' ').replace(u'\r', u' ');
    const QByteArray line = (QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) + u'\t' +
                             QString::fromUtf8(place) + u'\t' + flat + u'\n')
                                .toUtf8();
    // One write of the whole line: O_APPEND keeps lines of several processes apart.
    (void)!::write(fd.get(), line.constData(), static_cast<std::size_t>(line.size()));
}

} // namespace

// One hive file. With a base, the file is a layer over the base's hive, which this process
// only reads: calls see the base with the layer applied, and a change is saved as the layer
// that turns the base into the changed tree.
class Hive {
public:
    // watch_ is built from file_, not from the parameter, which has been moved from by then. That
    // works because file_ is declared first and so initialized first.
    Hive(fs::path file, QString rootName, mode_t mode, std::shared_ptr<Hive> base = nullptr)
        : file_(std::move(file)), rootName_(std::move(rootName)), mode_(mode), base_(std::move(base)), watch_(file_)
    {
        // Locking goes by a separate file because a save replaces the hive by rename: a lock on
        // the old file would not keep out a process that opens the new one.
        lockFile_ = file_;
        lockFile_ += ".lock";
        tempPrefix_ = vt::detail::DotName(file_, ".tmp.");
    }

    const fs::path& file() const { return file_; }

    // The file whose damage keeps this hive from being read, and why; nothing while it reads.
    std::optional<std::pair<fs::path, QString>> damage()
    {
        // Takes a fresh look and reports this file's own damage before that of the base. The
        // base's mutex is taken while this one is held, the same order as in mergeLocked, so the
        // two cannot block each other.
        std::lock_guard<std::mutex> g(mutex_);
        lastStep_.reset();
        refreshLocked();
        if (state_ == State::Corrupt)
            return std::make_pair(file_, why_);
        return base_ ? base_->damage() : std::nullopt;
    }

    // One call of an enumeration by index.
    struct EnumStep {
        // Handle numbers from the table are not reused, so an equal handle means the same opened
        // key.
        HKEY handle = nullptr;
        bool values = false; // RegEnumValue, else RegEnumKeyEx
        DWORD index = 0;
    };

    // fn(const Key& root) -> LSTATUS, on the current content of the file. An enumeration step
    // that continues the one before (the next index, the same handle and list) reads the tree
    // its start looked at: a million subkeys take one look at the file rather than a million.
    // This process's own changes are in the tree all the same.
    template <class F> LSTATUS read(F&& fn, const EnumStep* step = nullptr)
    {
        std::lock_guard<std::mutex> g(mutex_);
        // Calls with index 0, 1, 2 on one handle refresh at 0 and then continue. Asking again for
        // the same index, as after a buffer that was too small, or another read in between breaks
        // the run and refreshes.
        const bool continues = step && lastStep_ && state_ == State::Loaded && tree() &&
                               step->handle == lastStep_->handle && step->values == lastStep_->values &&
                               step->index == lastStep_->index + 1;
        if (step)
            lastStep_ = *step;
        else
            lastStep_.reset();
        if (!continues)
            if (const LSTATUS st = refreshLocked(); st != ERROR_SUCCESS)
                return st;
        // fn runs with mutex_ held and the mutex is not recursive, so fn must not call back into
        // this hive. The reference it gets is good for the length of the call.
        return fn(static_cast<const Key&>(*tree()));
    }

    // fn(const Key& root, std::uint64_t loads) -> LSTATUS; loads changes whenever the tree is
    // read anew, so that a layer above knows when to apply itself again.
    template <class F> LSTATUS look(F&& fn)
    {
        std::lock_guard<std::mutex> g(mutex_);
        lastStep_.reset();
        if (const LSTATUS st = refreshLocked(); st != ERROR_SUCCESS)
            return st;
        // Runs under this hive's mutex, and a later load may drop the tree, so a layer has to
        // clone what it wants to keep.
        return fn(static_cast<const Key&>(*tree()), loads_);
    }

    // fn(Key& root, bool& changed) -> LSTATUS, as one transaction on the file.
    template <class F> LSTATUS write(F&& fn)
    {
        // The order matters: lock the file, load its newest content, merge the base, change the
        // tree, save. Loading before the lock could lose what another process saved in between.
        std::lock_guard<std::mutex> g(mutex_);
        std::error_code ec;
        // The lock file lies in the same folder, so the folder has to exist before the first lock
        // can be taken.
        fs::create_directories(file_.parent_path(), ec);
        if (ec)
            return FromErrno(ec.value(), ERROR_CANTWRITE);
        const Fd lock(vt::detail::LockFile(lockFile_, O_NOFOLLOW, mode_));
        if (lock.get() < 0) {
            // Kept at once, since building and sending the diagnostic may change errno.
            const int err = errno;
            vt::Diagnostic("Registry::Lock", QStringLiteral("cannot lock %1: %2")
                                                 .arg(QString::fromStdString(lockFile_.string()),
                                                      QString::fromLocal8Bit(std::strerror(err))));
            return FromErrno(err, ERROR_CANTWRITE);
        }
        LSTATUS st = loadLocked();
        // A damaged file does not stop a write: it is renamed away and the change goes into an
        // empty hive. Reads report ERROR_BADDB and leave the file where it is.
        if (st == ERROR_BADDB)
            st = moveAsideLocked();
        // A damaged base is never written: its hive stays unreadable (ERROR_BADDB) until mended.
        if (st == ERROR_SUCCESS && base_)
            st = mergeLocked();
        if (st != ERROR_SUCCESS)
            return st;
        removeStaleTempsLocked();
        bool changed = false;
        // fn edits the tree in place. It must set `changed` when it altered something, or the
        // alteration is neither saved nor undone.
        st = fn(*tree(), changed);
        // With a base, fn has changed the merged tree, while the file holds the layer. The layer
        // is worked out anew as the difference from the base copy. As root_ is a new tree, loads_
        // goes up, and mergedLoads_ follows because merged_ already shows that layer.
        if (changed && st == ERROR_SUCCESS && base_) {
            root_ = LayerBetween(*baseCopy_, *merged_);
            mergedLoads_ = ++loads_;
        }
        // Each save raises the generation by one, which lets a reader tell two files apart even
        // when their identities look alike.
        if (changed && st == ERROR_SUCCESS)
            st = saveLocked(generation_ + 1);
        if (changed && st != ERROR_SUCCESS)
            state_ = State::Unknown; // the tree holds what the file does not: read it again
        return st;
    }

private:
    // Loaded means root_ holds a tree and Corrupt means it holds none. Unknown makes the next
    // loadLocked open the file whatever the watch says.
    enum class State { Unknown, Loaded, Corrupt };

    // What calls see: the file's tree, or the base with the layer applied.
    Key* tree() const { return base_ ? merged_.get() : root_.get(); }

    // Stands for a missing file. The generation starts at 0, so the first save writes 1, and the
    // raised loads_ tells a layer above to apply itself again.
    void resetEmpty()
    {
        root_ = std::make_unique<Key>();
        root_->name = rootName_;
        root_->lastWrite = NowTicks();
        generation_ = 0;
        ++loads_;
    }

    LSTATUS corrupt(const FileId& id, const QString& why)
    {
        // The same damage on the same file is told once; a file replaced by another damaged one is
        // told again. The test has to come before state_ and id_ are overwritten below.
        if (!(state_ == State::Corrupt && id_ == id))
            TellDamage("Registry::Load", QStringLiteral("%1 is not a valid hive (%2); reads fail with ERROR_BADDB, "
                                                        "the next change moves it aside as .corrupt")
                                             .arg(QString::fromStdString(file_.string()), why));
        state_ = State::Corrupt;
        why_ = why;
        id_ = id;
        root_.reset();
        ++loads_;
        return ERROR_BADDB;
    }

    LSTATUS refreshLocked()
    {
        const LSTATUS st = loadLocked();
        return st == ERROR_SUCCESS && base_ ? mergeLocked() : st;
    }

    // The layer applied to the base anew when either changed since the last time.
    LSTATUS mergeLocked()
    {
        // Expects loadLocked to have succeeded, so that root_ holds the layer. The work happens
        // inside look() because the base tree may be used just while its mutex is held.
        const LSTATUS st = base_->look([&](const Key& base, std::uint64_t baseLoads) -> LSTATUS {
            // merged_ is reused when neither counter moved. If the layer alone changed, the kept
            // copy of the base is used again and just the layer is applied; if the base changed,
            // it is cloned anew.
            if (merged_ && baseCopy_ && baseLoads == baseLoads_ && mergedLoads_ == loads_)
                return ERROR_SUCCESS;
            if (!baseCopy_ || baseLoads != baseLoads_) {
                baseCopy_ = CloneTree(base);
                baseLoads_ = baseLoads;
            }
            // The layer goes onto a second clone. baseCopy_ must stay as the base was, since
            // write() compares against it to find the next layer.
            merged_ = CloneTree(*baseCopy_);
            ApplyLayer(*merged_, *root_);
            mergedLoads_ = loads_;
            return ERROR_SUCCESS;
        });
        // With an unreadable base there is nothing sound to show, so an older merged tree is not
        // kept; callers return the error before they reach tree().
        if (st != ERROR_SUCCESS)
            merged_.reset();
        return st;
    }

    // The file's own tree (a layer when there is a base).
    LSTATUS loadLocked()
    {
        // The common case, nothing touched the file since the last look, costs no open.
        if (state_ != State::Unknown && !watch_.MayHaveChanged())
            return state_ == State::Corrupt ? ERROR_BADDB : ERROR_SUCCESS;
        // Armed before the file is read, so that a change made during the read shows at the next
        // look instead of falling between the two.
        watch_.Rearm();
        // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, and O_NOCTTY keeps a
        // terminal from becoming the controlling one. What was opened is then judged by fstat.
        Fd fd(::open(file_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        if (fd.get() < 0) {
            if (errno == ENOENT) {
                // A missing file reads as an empty hive, not as an error. If the empty tree is
                // already in place it is kept, so loads_ stays and layers above need not merge
                // again.
                if (state_ != State::Loaded || id_.present) {
                    resetEmpty();
                    state_ = State::Loaded;
                    id_ = {};
                }
                return ERROR_SUCCESS;
            }
            const int err = errno;
            if (Unreadable(err))
                return corrupt(LinkIdOf(file_), QString::fromLocal8Bit(std::strerror(err)));
            // Missing rights or resources may pass, so the hive is not marked damaged; the next
            // call tries again.
            state_ = State::Unknown;
            return FromErrno(err, ERROR_CANTREAD);
        }
        struct stat st;
        if (::fstat(fd.get(), &st) < 0) {
            state_ = State::Unknown;
            return FromErrno(errno, ERROR_CANTREAD);
        }
        // Taken from the open descriptor, so it belongs to the very file that is read below, even
        // if the path is replaced meanwhile.
        const FileId id = IdOf(st);
        if (!S_ISREG(st.st_mode))
            return corrupt(id, QStringLiteral("not a regular file but ") + KindOf(st.st_mode));
        if (state_ != State::Unknown && id == id_) {
            if (state_ == State::Corrupt)
                return ERROR_BADDB;
            // Same file by its identity: the generation in its head confirms it (an inode
            // number can come back with the same size within one clock tick).
            char head[128];
            // pread leaves the file offset at 0, where the full read has to start when the
            // generation does not match.
            const ssize_t n = ::pread(fd.get(), head, sizeof head, 0);
            std::uint64_t gen = 0;
            if (n > 0 && ParseGeneration(head, static_cast<std::size_t>(n), &gen) && gen == generation_)
                return ERROR_SUCCESS;
        }
        if (st.st_size > kMaxHiveFileBytes)
            return corrupt(id, QStringLiteral("larger than any hive"));
        std::string text;
        // A file that grew past any hive's size while read is parsed as far as it was read.
        if (const int err = vt::detail::ReadWholeFile(fd.get(), static_cast<std::size_t>(st.st_size),
                                                      static_cast<std::size_t>(kMaxHiveFileBytes), &text);
            err && err != EFBIG) {
            if (Unreadable(err))
                return corrupt(id, QString::fromLocal8Bit(std::strerror(err)));
            state_ = State::Unknown;
            return FromErrno(err, ERROR_CANTREAD);
        }
        // The old tree goes first: the new one is built in its memory rather than beside it.
        root_.reset();
        // root_ is empty from here until the parse is done, so the state must not say Loaded, not
        // even if the parse ends in an exception.
        state_ = State::Unknown;
        // The last argument tells the parser whether the text is a layer over a base or a tree of
        // its own.
        ParseResult pr = ParseHive(text.data(), text.size(), rootName_, FileTicks(id.mtimeNs), base_ != nullptr);
        if (!pr.root)
            return corrupt(id, QStringLiteral("line %1: %2").arg(pr.errorLine).arg(pr.error));
        root_ = std::move(pr.root);
        // A new tree now stands in root_, so a merged tree made with the old count is due to be
        // rebuilt.
        ++loads_;
        textSize_ = text.size();
        generation_ = pr.generation;
        id_ = id;
        state_ = State::Loaded;
        return ERROR_SUCCESS;
    }

    // The unreadable file is kept, byte for byte, under a free ".corrupt" name.
    LSTATUS moveAsideLocked()
    {
        // Tries ".corrupt", then ".corrupt.1" up to ".corrupt.999", and gives up with
        // ERROR_CANTWRITE when they are all taken.
        for (int i = 0; i < 1000; ++i) {
            fs::path target = file_;
            target += i ? ".corrupt." + std::to_string(i) : std::string(".corrupt");
            // link() fails with EEXIST where rename() would overwrite, so a copy kept from earlier
            // damage survives. The old name is removed once the new one exists.
            if (::link(file_.c_str(), target.c_str()) == 0) {
                ::unlink(file_.c_str());
            } else if (errno == EEXIST) {
                continue;
            } else {
                // no hard links here (a directory in the way, some file systems)
                struct stat st;
                // rename() replaces an existing file, so the target is looked for first. lstat is
                // used so that a dangling link counts as taken too.
                if (::lstat(target.c_str(), &st) == 0)
                    continue;
                if (::rename(file_.c_str(), target.c_str()) < 0)
                    return FromErrno(errno, ERROR_CANTWRITE);
            }
            TellDamage("Registry::Save",
                       QStringLiteral("the invalid hive %1 was moved to %2; what was registered in it is gone")
                           .arg(QString::fromStdString(file_.string()), QString::fromStdString(target.string())));
            // The file is gone from its name, so memory takes the state loadLocked gives a missing
            // file: an empty tree and an identity that is not present.
            resetEmpty();
            state_ = State::Loaded;
            id_ = {};
            return ERROR_SUCCESS;
        }
        return ERROR_CANTWRITE;
    }

    // Under the file lock no other writer is saving, so every temp file left is from a crash.
    void removeStaleTempsLocked() { vt::detail::RemoveStaleTemps(file_, tempPrefix_); }

    LSTATUS saveLocked(std::uint64_t generation)
    {
        // root_ is what gets written, which for a hive with a base is the layer and not the merged
        // tree.
        const std::string text = SerializeHiveText(*root_, rootName_, generation, textSize_);
        textSize_ = text.size();
        if (const int err = vt::detail::ReplaceFileContents(file_, tempPrefix_, text.data(), text.size(), mode_, false))
            return FromErrno(err, ERROR_CANTWRITE);
        // The replacement is a new file. Its identity is recorded so that the next load knows its
        // own save and does not parse it again.
        struct stat st;
        if (::stat(file_.c_str(), &st) < 0) {
            // The data has already been put in place, so a failed stat is no reason to report the
            // save as failed.
            state_ = State::Unknown;
            return ERROR_SUCCESS; // saved; the next access reads it back
        }
        id_ = IdOf(st);
        generation_ = generation;
        state_ = State::Loaded;
        return ERROR_SUCCESS;
    }

    const fs::path file_;
    const QString rootName_;
    const mode_t mode_;
    // Reached through look() and damage(), which read it; no path in this class writes to the
    // base.
    const std::shared_ptr<Hive> base_;
    fs::path lockFile_;
    std::string tempPrefix_;
    // Guards the members that change, and is taken before the base's mutex. The lock file keeps
    // other processes out; this keeps out other threads.
    std::mutex mutex_;
    State state_ = State::Unknown;
    QString why_; // of the damage, while Corrupt
    // Of the file root_ was read from or saved to, or of the one found damaged; not present while
    // the file is missing.
    FileId id_;
    // Compared with the number in the file's head when the identity seems unchanged.
    std::uint64_t generation_ = 0;
    std::size_t textSize_ = 0; // of the file as last read or written: what the next save reserves
    // The content of this file alone: the full tree, or the layer when there is a base. Null while
    // the hive is corrupt.
    std::unique_ptr<Key> root_;
    std::uint64_t loads_ = 0; // counts the trees root_ has held
    std::unique_ptr<Key> baseCopy_; // the base as the layer was last applied to it
    std::unique_ptr<Key> merged_; // the base with the layer applied
    std::uint64_t baseLoads_ = 0, mergedLoads_ = 0; // the trees merged_ was made of
    std::optional<EnumStep> lastStep_; // of the last read
    vt::detail::FileWatch watch_;
};

namespace {
// ---- roots and hives ----

struct Folders {
    // Guards the members below. Functions whose names end in Locked and that take a Folders expect
    // it to be held.
    std::mutex mutex;
    fs::path machine, user, machineBase; // as set; empty = default
    fs::path machineResolved, userResolved, machineBaseResolved;
    bool resolved = false;
    // Keyed by hive file and base file together. Entries stay when the folders are set anew, so
    // going back to earlier folders finds the same Hive.
    std::map<std::string, std::shared_ptr<Hive>> hives;
};

Folders& TheFolders()
{
    static Folders* f = new Folders; // used from static destructors of other libraries too
    return *f;
}

void ResolveLocked(Folders& f)
{
    if (f.resolved)
        return;
    // A folder set by the program comes first, with the base it named, if it named one. Next comes
    // an overridden state folder layered over the installed registry, and last the installed
    // registry by itself.
    if (!f.machine.empty()) {
        f.machineResolved = f.machine;
        f.machineBaseResolved = f.machineBase;
    } else if (StateDirOverridden()) {
        // What the build and the installation registered stays with the program; the state
        // folder holds only what this program changes.
        f.machineResolved = WritableLocation(Writable::MachineRegistry);
        f.machineBaseResolved = StageFolder() / "etc" / "registry";
    } else {
        f.machineResolved = StageFolder() / "etc" / "registry";
        f.machineBaseResolved.clear();
    }
    // Compared in normal form, so "/x/./r" and "/x/r" count as the same folder. Without this a
    // file would be layered over itself.
    if (f.machineBaseResolved.lexically_normal() == f.machineResolved.lexically_normal())
        f.machineBaseResolved.clear();
    f.userResolved = !f.user.empty() ? f.user : WritableLocation(Writable::Config);
    f.resolved = true;
}

enum class Root { None, ClassesRoot, CurrentUser, LocalMachine };

// Whatever is not one of the three predefined handles, null included, gives None, which callers
// take as a handle to look up in the table.
Root RootOf(HKEY h)
{
    if (h == HKEY_CLASSES_ROOT)
        return Root::ClassesRoot;
    if (h == HKEY_CURRENT_USER)
        return Root::CurrentUser;
    if (h == HKEY_LOCAL_MACHINE)
        return Root::LocalMachine;
    return Root::None;
}

// The text serves as the root's name in the hive and as the file name, as in
// "HKEY_CURRENT_USER.reg". Changing it would leave existing files unfound.
const char* RootName(Root r)
{
    switch (r) {
    case Root::ClassesRoot:
        return "HKEY_CLASSES_ROOT";
    case Root::CurrentUser:
        return "HKEY_CURRENT_USER";
    case Root::LocalMachine:
        return "HKEY_LOCAL_MACHINE";
    case Root::None:
        break;
    }
    return "";
}

// HKEY_CLASSES_ROOT and HKEY_LOCAL_MACHINE share the machine folder but have a file each, so they
// are locked and saved apart.
fs::path HiveFileLocked(Folders& f, Root r)
{
    ResolveLocked(f);
    const fs::path& folder = r == Root::CurrentUser ? f.userResolved : f.machineResolved;
    return folder / (std::string(RootName(r)) + ".reg");
}

// The base's hive file of a machine root; empty when its hive has no base.
fs::path BaseHiveFileLocked(Folders& f, Root r)
{
    ResolveLocked(f);
    if (r == Root::CurrentUser || f.machineBaseResolved.empty())
        return {};
    return f.machineBaseResolved / (std::string(RootName(r)) + ".reg");
}

// The same pair of files yields the same Hive object, so handles to one root share its tree, its
// mutex and its cached state.
std::shared_ptr<Hive> HiveFor(Root r)
{
    Folders& f = TheFolders();
    std::lock_guard<std::mutex> g(f.mutex);
    const fs::path file = HiveFileLocked(f, r);
    const fs::path baseFile = BaseHiveFileLocked(f, r);
    // One file with different bases must be different hives, as their merged trees differ, so both
    // paths go into the key.
    auto& slot = f.hives[file.string() + '\n' + baseFile.string()];
    if (!slot) {
        const QString name = QString::fromLatin1(RootName(r));
        std::shared_ptr<Hive> base = baseFile.empty() ? nullptr : std::make_shared<Hive>(baseFile, name, 0644);
        // The user's hive is made readable for its owner alone; machine hives may be read by
        // others.
        slot = std::make_shared<Hive>(file, name, r == Root::CurrentUser ? 0600 : 0644, std::move(base));
    }
    return slot;
}

// ---- handles ----

struct OpenKey {
    // Shared, so a handle goes on working with its hive after the folders have been set to others.
    std::shared_ptr<Hive> hive;
    // A path and not a pointer, because the tree is rebuilt whenever the file changes. Calls walk
    // it anew and can find that the key has been deleted meanwhile.
    std::vector<QString> path; // from the hive's root
    REGSAM sam = 0;
};

struct HandleTable {
    std::mutex mutex;
    // Shared and const, so a call in one thread can finish with its key while another thread
    // closes the handle.
    std::unordered_map<std::uintptr_t, std::shared_ptr<const OpenKey>> keys;
    std::uintptr_t next = 0x10000; // far below the predefined values, never reused
};

HandleTable& Handles()
{
    static HandleTable* t = new HandleTable;
    return *t;
}

// Drops the 32/64-bit view flags, which have no meaning here, and spells the generic bits out as
// registry rights. kGenericRead | KEY_SET_VALUE becomes KEY_READ | KEY_SET_VALUE, so Allows can
// compare plain bits.
REGSAM Normalize(REGSAM sam)
{
    REGSAM r =
        sam & ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY | kGenericRead | kGenericWrite | kGenericAll | kMaximumAllowed);
    if (sam & kGenericRead)
        r |= KEY_READ;
    if (sam & kGenericWrite)
        r |= KEY_WRITE;
    if (sam & (kGenericAll | kMaximumAllowed))
        r |= KEY_ALL_ACCESS;
    return r;
}

// Every needed bit has to be present; one of several is not enough.
bool Allows(REGSAM sam, REGSAM need)
{
    return (sam & need) == need;
}

std::shared_ptr<const OpenKey> Lookup(HKEY h)
{
    // Predefined roots have no table entry: they get a fresh key with an empty path and full
    // access on each call. That also means they follow SetRegistryFolders at once, while opened
    // handles stay with their hive.
    if (const Root r = RootOf(h); r != Root::None) {
        auto k = std::make_shared<OpenKey>();
        k->hive = HiveFor(r);
        k->sam = KEY_ALL_ACCESS;
        return k;
    }
    HandleTable& t = Handles();
    std::lock_guard<std::mutex> g(t.mutex);
    const auto it = t.keys.find(reinterpret_cast<std::uintptr_t>(h));
    // Null for a handle that was not given out or is closed already. The copy of the shared
    // pointer keeps the key valid after the table's mutex is released.
    return it == t.keys.end() ? nullptr : it->second;
}

HKEY NewHandle(std::shared_ptr<const OpenKey> key)
{
    HandleTable& t = Handles();
    std::lock_guard<std::mutex> g(t.mutex);
    const std::uintptr_t id = t.next;
    // Values run 0x10000, 0x10010, 0x10020 and are not handed out twice, so a stale handle is not
    // found rather than reaching some later key.
    t.next += 16;
    t.keys.emplace(id, std::move(key));
    return reinterpret_cast<HKEY>(id);
}

QString FromWide(LPCWSTR s)
{
    return s ? QString::fromUtf16(s) : QString();
}

// Appends the components of a subkey path. Empty or null adds nothing; one trailing "\" is
// tolerated, a leading one or an empty component is not.
LSTATUS SplitPath(LPCWSTR sub, std::vector<QString>& out)
{
    if (!sub || !*sub)
        return ERROR_SUCCESS;
    if (*sub == u'\\')
        return ERROR_BAD_PATHNAME;
    const QString s = QString::fromUtf16(sub);
    const QStringList parts = s.split(QChar(u'\\'));
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString& p = parts[i];
        // "a\" splits into "a" and an empty last part, which is let through; the empty middle part
        // of "a\\b" is refused.
        if (p.isEmpty()) {
            if (i == parts.size() - 1)
                break;
            return ERROR_BAD_PATHNAME;
        }
        // `out` already holds the handle's own path when Join calls this, so the depth limit
        // counts from the hive's root and not from the handle.
        if (p.size() > kMaxKeyNameChars || out.size() >= kMaxDepth)
            return ERROR_INVALID_PARAMETER;
        out.push_back(p);
    }
    return ERROR_SUCCESS;
}

// A count of 0 gives the root itself, and a missing component ends the walk with null. K is Key or
// const Key, so reads and writes share the code. count must not exceed path.size().
template <class K> K* Find(K* root, const std::vector<QString>& path, std::size_t count)
{
    K* k = root;
    for (std::size_t i = 0; k && i < count; ++i)
        k = k->findSubkey(path[i]);
    return k;
}

// The key of a handle (plus a subkey path); ERROR_KEY_DELETED when the handle's own key is gone.
template <class K> LSTATUS FindKey(K& root, const OpenKey& h, const std::vector<QString>& full, K** out)
{
    // `full` has to begin with the handle's path, as Join builds it. Walking it in two parts is
    // what tells a deleted handle key from a subkey that does not exist.
    const std::size_t own = h.path.size();
    K* k = Find(&root, full, own);
    if (!k)
        return ERROR_KEY_DELETED;
    k = Find(k, std::vector<QString>(full.begin() + static_cast<std::ptrdiff_t>(own), full.end()), full.size() - own);
    *out = k;
    return k ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

// When *st reports an error the result can hold a part of the path, so callers test *st before
// they use it.
std::vector<QString> Join(const OpenKey& h, LPCWSTR sub, LSTATUS* st)
{
    std::vector<QString> full = h.path;
    *st = SplitPath(sub, full);
    return full;
}

// The open key of a handle that was opened with (at least) `need`.
LSTATUS Access(HKEY key, REGSAM need, std::shared_ptr<const OpenKey>& out)
{
    out = Lookup(key);
    if (!out)
        return ERROR_INVALID_HANDLE;
    return Allows(out->sam, need) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// fn(const Key&) -> LSTATUS on the handle's own key; ERROR_KEY_DELETED when it is gone.
template <class F> LSTATUS ReadOwnKey(const OpenKey& h, F&& fn, const Hive::EnumStep* step = nullptr)
{
    // fn gets the key while the hive's mutex is held; it must copy out what it needs and not keep
    // the reference.
    return h.hive->read(
        [&](const Key& root) -> LSTATUS {
            const Key* k = Find(&root, h.path, h.path.size());
            return k ? fn(*k) : ERROR_KEY_DELETED;
        },
        step);
}

// fn(Key&, bool& changed) -> LSTATUS on the handle's own key, as one transaction;
// ERROR_KEY_DELETED when it is gone.
template <class F> LSTATUS WriteOwnKey(const OpenKey& h, F&& fn)
{
    // A vanished key returns before fn runs and leaves `changed` false, so nothing is saved.
    return h.hive->write([&](Key& root, bool& changed) -> LSTATUS {
        Key* k = Find(&root, h.path, h.path.size());
        return k ? fn(*k, changed) : ERROR_KEY_DELETED;
    });
}

// Null and "" both mean the value with the empty name.
LSTATUS ValueName(LPCWSTR name, QString* out)
{
    *out = FromWide(name);
    return out->size() > kMaxValueNameChars ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
}

// The other query functions build on this. It copies the value out under the hive's mutex, so
// callers work on the bytes without a lock. *type and *data are untouched unless it succeeds.
LSTATUS ReadValue(HKEY h, LPCWSTR sub, LPCWSTR name, DWORD* type, QByteArray* data)
{
    std::shared_ptr<const OpenKey> key;
    LSTATUS st = Access(h, KEY_QUERY_VALUE, key);
    if (st != ERROR_SUCCESS)
        return st;
    const auto full = Join(*key, sub, &st);
    if (st != ERROR_SUCCESS)
        return st;
    QString vname;
    if ((st = ValueName(name, &vname)) != ERROR_SUCCESS)
        return st;
    return key->hive->read([&](const Key& root) {
        const Key* k = nullptr;
        if (const LSTATUS s = FindKey(root, *key, full, &k); s != ERROR_SUCCESS)
            return s;
        const Value* v = k->findValue(vname);
        if (!v)
            return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
        *type = v->type;
        *data = v->data;
        return static_cast<LSTATUS>(ERROR_SUCCESS);
    });
}

// Copies into a caller's buffer with the Win32 size rules.
LSTATUS CopyOut(const QByteArray& bytes, BYTE* data, DWORD* cbData)
{
    const auto need = static_cast<DWORD>(bytes.size());
    if (!cbData)
        return ERROR_SUCCESS;
    // Too small a buffer gets nothing copied, just the size: 10 bytes for a buffer of 4 set
    // *cbData to 10. A null buffer is a size query and succeeds.
    if (data && *cbData < need) {
        *cbData = need;
        return ERROR_MORE_DATA;
    }
    if (data && need)
        std::memcpy(data, bytes.constData(), need);
    *cbData = need;
    return ERROR_SUCCESS;
}

// Copies a name with its terminator into a buffer of *chars characters; on success *chars is
// the length without the terminator.
LSTATUS CopyName(const QString& name, LPWSTR buf, DWORD* chars)
{
    // The capacity has to include the terminator: "abc" needs 4, and *chars then becomes 3. On
    // failure *chars keeps its value, so the needed size is not reported.
    if (static_cast<qsizetype>(*chars) < name.size() + 1)
        return ERROR_MORE_DATA;
    std::memcpy(buf, name.utf16(), static_cast<std::size_t>(name.size()) * 2);
    buf[name.size()] = 0;
    *chars = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// Gives two bytes for each character and each terminator: "ab" with one terminator is 6 bytes.
QByteArray Utf16Bytes(const QString& s, int terminators)
{
    QByteArray b(reinterpret_cast<const char*>(s.utf16()), s.size() * 2);
    b.append(2 * terminators, '\0');
    return b;
}

QString StringFromBytes(const QByteArray& data)
{
    // An odd last byte is dropped by the division, so callers that care about it test or pad the
    // length first. Copying avoids reading characters from bytes that may not be aligned for them.
    QString s(data.size() / 2, Qt::Uninitialized);
    std::memcpy(s.data(), data.constData(), static_cast<std::size_t>(s.size()) * 2);
    return s;
}
} // namespace
} // namespace vt::reg

using namespace vt::reg;

LSTATUS RegOpenKeyEx(HKEY key, LPCWSTR subKey, DWORD /*options*/, REGSAM sam, HKEY* result)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    const auto h = Lookup(key);
    if (!h)
        return ERROR_INVALID_HANDLE;
    LSTATUS st;
    auto full = Join(*h, subKey, &st);
    if (st != ERROR_SUCCESS)
        return st;
    // Just checks that the key exists. The pointer is dropped on purpose, as it would not outlive
    // the next load.
    st = h->hive->read([&](const Key& root) {
        const Key* k = nullptr;
        return FindKey(root, *h, full, &k);
    });
    if (st != ERROR_SUCCESS)
        return st;
    auto opened = std::make_shared<OpenKey>();
    opened->hive = h->hive;
    opened->path = std::move(full);
    // The rights are stored as asked for; later calls on the handle test them.
    opened->sam = Normalize(sam);
    *result = NewHandle(std::move(opened));
    return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyEx(HKEY key, LPCWSTR subKey, DWORD /*reserved*/, LPWSTR /*cls*/, DWORD options, REGSAM sam,
                       void* /*security*/, HKEY* result, DWORD* disposition)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    if (options != REG_OPTION_NON_VOLATILE)
        return ERROR_INVALID_PARAMETER; // volatile keys, links and backup mode are not kept here
    const auto h = Lookup(key);
    if (!h)
        return ERROR_INVALID_HANDLE;
    LSTATUS st;
    auto full = Join(*h, subKey, &st);
    if (st != ERROR_SUCCESS)
        return st;
    // Most calls open an existing key: find it without a write transaction.
    st = h->hive->read([&](const Key& root) {
        const Key* k = nullptr;
        return FindKey(root, *h, full, &k);
    });
    DWORD disp = REG_OPENED_EXISTING_KEY;
    // A missing key is made; an unreadable hive is moved aside by the write and started anew.
    if (st == ERROR_FILE_NOT_FOUND || st == ERROR_BADDB) {
        if (!Allows(h->sam, KEY_CREATE_SUB_KEY))
            return ERROR_ACCESS_DENIED;
        // Looks again inside the transaction, because another process may have made the key since
        // the read. It is then found instead of made, and disp stays at "opened".
        st = h->hive->write([&](Key& root, bool& changed) {
            // The handle's own key must still be there, so a handle below the root fails here
            // after a damaged hive was replaced by an empty one.
            Key* k = Find(&root, full, h->path.size());
            if (!k)
                return static_cast<LSTATUS>(ERROR_KEY_DELETED);
            const std::uint64_t now = NowTicks();
            // Starts behind the handle's own path and makes what is missing on the way down. A
            // parent that had to be made has no children yet, so once one part is made the last
            // one is new as well.
            for (std::size_t i = h->path.size(); i < full.size(); ++i) {
                bool made = false;
                Key* sub = k->subkey(full[i], now, &made);
                if (made) {
                    // A key's time moves when it gains a subkey; an existing key on the way whose
                    // child was found keeps its time.
                    k->lastWrite = now;
                    changed = true;
                    disp = REG_CREATED_NEW_KEY;
                }
                k = sub;
            }
            return static_cast<LSTATUS>(ERROR_SUCCESS);
        });
    }
    if (st != ERROR_SUCCESS)
        return st;
    auto opened = std::make_shared<OpenKey>();
    opened->hive = h->hive;
    opened->path = std::move(full);
    opened->sam = Normalize(sam);
    *result = NewHandle(std::move(opened));
    if (disposition)
        *disposition = disp;
    return ERROR_SUCCESS;
}

LSTATUS RegQueryValueEx(HKEY key, LPCWSTR name, DWORD* /*reserved*/, DWORD* type, BYTE* data, DWORD* cbData)
{
    if (data && !cbData)
        return ERROR_INVALID_PARAMETER;
    DWORD t = REG_NONE;
    QByteArray bytes;
    if (const LSTATUS st = ReadValue(key, nullptr, name, &t, &bytes); st != ERROR_SUCCESS)
        return st;
    // Set before the copy, so the caller learns the type along with the needed size when the
    // buffer is too small.
    if (type)
        *type = t;
    return CopyOut(bytes, data, cbData);
}

LSTATUS RegSetValueEx(HKEY key, LPCWSTR name, DWORD /*reserved*/, DWORD type, const BYTE* data, DWORD cbData)
{
    // Null data with a length of 0 is a valid empty value; null data with a length is not.
    if ((!data && cbData) || cbData > static_cast<DWORD>(kMaxValueBytes))
        return ERROR_INVALID_PARAMETER;
    std::shared_ptr<const OpenKey> h;
    if (const LSTATUS st = Access(key, KEY_SET_VALUE, h); st != ERROR_SUCCESS)
        return st;
    QString vname;
    if (const LSTATUS st = ValueName(name, &vname); st != ERROR_SUCCESS)
        return st;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(cbData));
    return WriteOwnKey(*h, [&](Key& k, bool& changed) -> LSTATUS {
        // Setting what is already there writes no file and leaves the key's time alone, so
        // repeated saves of unchanged settings cost just a load.
        if (const Value* v = k.findValue(vname); v && v->type == type && v->data == bytes)
            return ERROR_SUCCESS;
        k.setValue(Value{vname, type, bytes});
        k.lastWrite = NowTicks();
        changed = true;
        return ERROR_SUCCESS;
    });
}

LSTATUS RegGetValue(HKEY key, LPCWSTR subKey, LPCWSTR value, DWORD flags, DWORD* type, void* data, DWORD* cbData)
{
    const DWORD filter = flags & RRF_RT_ANY;
    // Asking for REG_EXPAND_SZ alone is refused without RRF_NOEXPAND, since the text would come
    // back expanded.
    if (!filter || (data && !cbData) || (filter == RRF_RT_REG_EXPAND_SZ && !(flags & RRF_NOEXPAND)))
        return ERROR_INVALID_PARAMETER;
    const DWORD capacity = (data && cbData) ? *cbData : 0; // *cbData changes on the way
    // Clears the buffer by the size it had on entry. CopyOut stores the needed size in *cbData, so
    // for 100 bytes of data and a buffer of 10, using *cbData here would write 90 bytes too far.
    auto zeroOnFailure = [&](LSTATUS st) {
        if (st != ERROR_SUCCESS && (flags & RRF_ZEROONFAILURE) && capacity)
            std::memset(data, 0, capacity);
        return st;
    };
    DWORD t = REG_NONE;
    QByteArray bytes;
    if (const LSTATUS st = ReadValue(key, subKey, value, &t, &bytes); st != ERROR_SUCCESS)
        return zeroOnFailure(st);
    static const std::map<DWORD, DWORD> bits = {
        {REG_NONE, RRF_RT_REG_NONE},     {REG_SZ, RRF_RT_REG_SZ},       {REG_EXPAND_SZ, RRF_RT_REG_EXPAND_SZ},
        {REG_BINARY, RRF_RT_REG_BINARY}, {REG_DWORD, RRF_RT_REG_DWORD}, {REG_MULTI_SZ, RRF_RT_REG_MULTI_SZ},
        {REG_QWORD, RRF_RT_REG_QWORD}};
    const auto bit = bits.find(t);
    // A stored type that is not in the table passes just with RRF_RT_ANY.
    if (filter != RRF_RT_ANY && (bit == bits.end() || !(filter & bit->second)))
        return zeroOnFailure(ERROR_UNSUPPORTED_TYPE);
    if ((t == REG_DWORD && bytes.size() != 4) || (t == REG_QWORD && bytes.size() != 8))
        return zeroOnFailure(ERROR_DATATYPE_MISMATCH);
    // Binary data admitted only as a DWORD or QWORD stand-in must have that width.
    if (t == REG_BINARY && (filter & (RRF_RT_REG_DWORD | RRF_RT_REG_QWORD)) &&
        (filter & ~(RRF_RT_DWORD | RRF_RT_QWORD)) == 0) {
        // With RRF_RT_DWORD, which admits REG_BINARY and REG_DWORD, 4 bytes of binary data pass
        // and 3 do not. With another type in the filter as well this test is skipped.
        const bool ok =
            ((filter & RRF_RT_REG_DWORD) && bytes.size() == 4) || ((filter & RRF_RT_REG_QWORD) && bytes.size() == 8);
        if (!ok)
            return zeroOnFailure(ERROR_DATATYPE_MISMATCH);
    }
    if (t == REG_SZ || t == REG_EXPAND_SZ || t == REG_MULTI_SZ) {
        // Stored text can have an odd length; the added zero byte completes the last character,
        // which would otherwise be lost.
        if (bytes.size() % 2)
            bytes.append('\0');
        QString s = StringFromBytes(bytes);
        const int want = t == REG_MULTI_SZ ? 2 : 1;
        int have = 0;
        // Counts the zeros present at the end, up to the number wanted. Stored text may lack its
        // terminator or have it; both come out with exactly one, or two for a list, added back
        // below.
        while (have < want && have < s.size() && s.at(s.size() - 1 - have).unicode() == 0)
            ++have;
        // The zeros go before expansion so that the text handed to it holds no terminator.
        s.chop(have);
        if (t == REG_EXPAND_SZ && !(flags & RRF_NOEXPAND))
            s = vt::ExpandEnvironment(s);
        bytes = Utf16Bytes(s, want);
    }
    if (type)
        *type = t;
    return zeroOnFailure(CopyOut(bytes, static_cast<BYTE*>(data), cbData));
}

LSTATUS RegEnumKeyEx(HKEY key, DWORD index, LPWSTR name, DWORD* cchName, DWORD* /*reserved*/, LPWSTR cls,
                     DWORD* cchClass, FILETIME* lastWrite)
{
    if (!name || !cchName)
        return ERROR_INVALID_PARAMETER;
    std::shared_ptr<const OpenKey> h;
    if (const LSTATUS st = Access(key, KEY_ENUMERATE_SUB_KEYS, h); st != ERROR_SUCCESS)
        return st;
    // Lets the hive recognise a run of calls with rising index and answer it from one look at the
    // file.
    const Hive::EnumStep step{key, false, index};
    return ReadOwnKey(
        *h,
        [&](const Key& k) {
            // Null past the end, which is how a caller's loop learns to stop.
            const Key* found = k.subkeyAt(index);
            if (!found)
                return static_cast<LSTATUS>(ERROR_NO_MORE_ITEMS);
            const Key& sub = *found;
            // A name that does not fit returns before the class and time outputs are touched.
            if (const LSTATUS st = CopyName(sub.name, name, cchName); st != ERROR_SUCCESS)
                return st;
            // Keys have no class here, so the class comes back as an empty string of length 0.
            if (cls && cchClass && *cchClass)
                cls[0] = 0;
            if (cchClass)
                *cchClass = 0;
            if (lastWrite) {
                // FILETIME is two 32-bit halves; the cast keeps the low one and the shift brings
                // down the high one.
                lastWrite->dwLowDateTime = static_cast<DWORD>(sub.lastWrite);
                lastWrite->dwHighDateTime = static_cast<DWORD>(sub.lastWrite >> 32);
            }
            return static_cast<LSTATUS>(ERROR_SUCCESS);
        },
        &step);
}

LSTATUS RegEnumValue(HKEY key, DWORD index, LPWSTR name, DWORD* cchName, DWORD* /*reserved*/, DWORD* type, BYTE* data,
                     DWORD* cbData)
{
    if (!name || !cchName || (data && !cbData))
        return ERROR_INVALID_PARAMETER;
    std::shared_ptr<const OpenKey> h;
    if (const LSTATUS st = Access(key, KEY_QUERY_VALUE, h); st != ERROR_SUCCESS)
        return st;
    // The flag `true` keeps this run apart from one over subkeys with the same handle.
    const Hive::EnumStep step{key, true, index};
    return ReadOwnKey(
        *h,
        [&](const Key& k) {
            if (index >= k.values().size())
                return static_cast<LSTATUS>(ERROR_NO_MORE_ITEMS);
            const Value& v = k.values()[index];
            if (const LSTATUS st = CopyName(v.name, name, cchName); st != ERROR_SUCCESS)
                return st;
            if (type)
                *type = v.type;
            // When the data does not fit, the name has already been copied and *cchName holds its
            // length. A caller that tries again must set it back to the buffer's size.
            return CopyOut(v.data, data, cbData);
        },
        &step);
}

LSTATUS RegQueryInfoKey(HKEY key, LPWSTR cls, DWORD* cchClass, DWORD* /*reserved*/, DWORD* subKeys, DWORD* maxSubKeyLen,
                        DWORD* maxClassLen, DWORD* values, DWORD* maxValueNameLen, DWORD* maxValueLen,
                        DWORD* securityDescriptor, FILETIME* lastWrite)
{
    if (cls && !cchClass)
        return ERROR_INVALID_PARAMETER;
    std::shared_ptr<const OpenKey> h;
    if (const LSTATUS st = Access(key, KEY_QUERY_VALUE, h); st != ERROR_SUCCESS)
        return st;
    return ReadOwnKey(*h, [&](const Key& k) {
        if (cls) {
            // Room for the terminator is needed even for the empty class.
            if (*cchClass < 1)
                return static_cast<LSTATUS>(ERROR_MORE_DATA);
            cls[0] = 0;
        }
        if (cchClass)
            *cchClass = 0;
        // Name lengths are in characters without a terminator and data sizes in bytes; they stay 0
        // for a key without subkeys or values.
        DWORD maxKey = 0, maxName = 0, maxData = 0;
        for (const auto& sub : k.subkeys())
            maxKey = std::max(maxKey, static_cast<DWORD>(sub->name.size()));
        for (const Value& v : k.values()) {
            maxName = std::max(maxName, static_cast<DWORD>(v.name.size()));
            maxData = std::max(maxData, static_cast<DWORD>(v.data.size()));
        }
        if (subKeys)
            *subKeys = static_cast<DWORD>(k.subkeys().size());
        if (maxSubKeyLen)
            *maxSubKeyLen = maxKey;
        if (maxClassLen)
            *maxClassLen = 0;
        if (values)
            *values = static_cast<DWORD>(k.values().size());
        if (maxValueNameLen)
            *maxValueNameLen = maxName;
        if (maxValueLen)
            *maxValueLen = maxData;
        // No security descriptor is kept, so its size is 0.
        if (securityDescriptor)
            *securityDescriptor = 0;
        if (lastWrite) {
            lastWrite->dwLowDateTime = static_cast<DWORD>(k.lastWrite);
            lastWrite->dwHighDateTime = static_cast<DWORD>(k.lastWrite >> 32);
        }
        return static_cast<LSTATUS>(ERROR_SUCCESS);
    });
}

namespace {
// Deletes full[...] (a key below the hive's root); `leafOnly` refuses a key with subkeys.
LSTATUS DeleteKeyAt(const OpenKey& h, const std::vector<QString>& full, bool leafOnly)
{
    if (full.empty())
        return ERROR_ACCESS_DENIED; // a hive's root stays
    return h.hive->write([&](Key& root, bool& changed) {
        Key* parent = nullptr;
        const std::vector<QString> parentPath(full.begin(), full.end() - 1);
        // For a handle on a\b, the subkey "c" gives the parent a\b, at or below the handle. An
        // empty subkey gives the parent a, above it, where FindKey could not find the handle's own
        // part.
        if (parentPath.size() >= h.path.size()) {
            LSTATUS st = FindKey(root, h, parentPath, &parent);
            if (st != ERROR_SUCCESS)
                return st;
        } else {
            // deleting the handle's own key ("" as the subkey)
            parent = Find(&root, parentPath, parentPath.size());
            if (!parent)
                return static_cast<LSTATUS>(ERROR_KEY_DELETED);
        }
        const Key* doomed = parent->findSubkey(full.back());
        // A path longer than the handle's names a subkey that was not there; one of equal length
        // means that the handle's own key is gone.
        if (!doomed)
            return static_cast<LSTATUS>(full.size() > h.path.size() ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED);
        if (leafOnly && !doomed->subkeys().empty())
            return static_cast<LSTATUS>(ERROR_ACCESS_DENIED);
        // Takes the key with everything below it. `doomed` points into the erased part and must
        // not be used after this.
        parent->eraseSubkey(full.back());
        parent->lastWrite = NowTicks();
        changed = true;
        return static_cast<LSTATUS>(ERROR_SUCCESS);
    });
}
} // namespace

// An empty subkey deletes the key behind the handle, a null one is refused. A key that still has
// subkeys is refused by the `true` passed on.
LSTATUS RegDeleteKey(HKEY key, LPCWSTR subKey)
{
    if (!subKey)
        return ERROR_INVALID_PARAMETER;
    const auto h = Lookup(key);
    if (!h)
        return ERROR_INVALID_HANDLE;
    LSTATUS st;
    const auto full = Join(*h, subKey, &st);
    if (st != ERROR_SUCCESS)
        return st;
    return DeleteKeyAt(*h, full, true);
}

LSTATUS RegDeleteTree(HKEY key, LPCWSTR subKey)
{
    const auto h = Lookup(key);
    if (!h)
        return ERROR_INVALID_HANDLE;
    if (subKey && *subKey) {
        LSTATUS st;
        const auto full = Join(*h, subKey, &st);
        if (st != ERROR_SUCCESS)
            return st;
        // The named key goes together with what lies below it, while the branch for no subkey
        // empties the key and keeps it.
        return DeleteKeyAt(*h, full, false);
    }
    // No subkey: everything below this key and its values go, the key itself stays.
    if (!Allows(h->sam, KEY_SET_VALUE))
        return ERROR_ACCESS_DENIED;
    return WriteOwnKey(*h, [&](Key& k, bool& changed) -> LSTATUS {
        // An already empty key is left alone, which saves a write and keeps its time.
        if (!k.subkeys().empty() || !k.values().empty()) {
            k.clear();
            k.lastWrite = NowTicks();
            changed = true;
        }
        return ERROR_SUCCESS;
    });
}

LSTATUS RegDeleteValue(HKEY key, LPCWSTR name)
{
    std::shared_ptr<const OpenKey> h;
    if (const LSTATUS st = Access(key, KEY_SET_VALUE, h); st != ERROR_SUCCESS)
        return st;
    QString vname;
    if (const LSTATUS st = ValueName(name, &vname); st != ERROR_SUCCESS)
        return st;
    return WriteOwnKey(*h, [&](Key& k, bool& changed) -> LSTATUS {
        // Returns with `changed` still false, so a missing value causes no save.
        if (!k.eraseValue(vname))
            return ERROR_FILE_NOT_FOUND;
        k.lastWrite = NowTicks();
        changed = true;
        return ERROR_SUCCESS;
    });
}

LSTATUS RegCloseKey(HKEY key)
{
    // Predefined roots have no table entry, so closing one does nothing and they stay usable.
    if (RootOf(key) != Root::None)
        return ERROR_SUCCESS;
    HandleTable& t = Handles();
    // Declared before the guard and so destroyed after it, once the mutex is free.
    std::shared_ptr<const OpenKey> gone; // released outside the lock
    std::lock_guard<std::mutex> g(t.mutex);
    const auto it = t.keys.find(reinterpret_cast<std::uintptr_t>(key));
    if (it == t.keys.end())
        return ERROR_INVALID_HANDLE;
    gone = std::move(it->second);
    t.keys.erase(it);
    return ERROR_SUCCESS;
}

LSTATUS RegFlushKey(HKEY key)
{
    // Every change is on disk when its call returns; flushing only checks the handle.
    return Lookup(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

// ---- CRegKey ----

CRegKey& CRegKey::operator=(CRegKey&& other) noexcept
{
    // Ownership passes over: `other` is left without a key, and Attach closes the one held here
    // before.
    if (this != &other)
        Attach(other.Detach());
    return *this;
}

LONG CRegKey::Open(HKEY parent, LPCWSTR keyName, REGSAM sam)
{
    HKEY k = nullptr;
    const LONG st = RegOpenKeyEx(parent, keyName, 0, sam, &k);
    // On failure the key held so far stays open; it is closed just when there is a new one to take
    // its place.
    if (st == ERROR_SUCCESS)
        Attach(k);
    return st;
}

LONG CRegKey::Create(HKEY parent, LPCWSTR keyName, LPWSTR cls, DWORD options, REGSAM sam, void* security,
                     DWORD* disposition)
{
    HKEY k = nullptr;
    const LONG st = RegCreateKeyEx(parent, keyName, 0, cls, options, sam, security, &k, disposition);
    if (st == ERROR_SUCCESS)
        Attach(k);
    return st;
}

LONG CRegKey::Close() noexcept
{
    if (!m_hKey)
        return ERROR_SUCCESS;
    // The member is cleared before the close, so a second Close finds nothing to do and the handle
    // is not closed twice.
    return RegCloseKey(std::exchange(m_hKey, nullptr));
}

void CRegKey::Attach(HKEY key) noexcept
{
    // Attaching the key already held must not close it, or the object would own a dead handle.
    if (key != m_hKey)
        Close();
    m_hKey = key;
}

HKEY CRegKey::Detach() noexcept
{
    return std::exchange(m_hKey, nullptr);
}

LONG CRegKey::Flush()
{
    return RegFlushKey(m_hKey);
}

namespace {
// A string value as characters with exactly `terminators` zeros at the end.
LONG QueryText(HKEY key, LPCWSTR name, bool multi, LPWSTR value, ULONG* chars)
{
    // *chars is the capacity going in and the length coming out, both in characters.
    if (!chars)
        return ERROR_INVALID_PARAMETER;
    DWORD type = REG_NONE;
    QByteArray bytes;
    if (const LONG st = ReadValue(key, nullptr, name, &type, &bytes); st != ERROR_SUCCESS)
        return st;
    const bool typeOk = multi ? type == REG_MULTI_SZ : (type == REG_SZ || type == REG_EXPAND_SZ);
    // An odd byte count is an error here, where RegGetValue pads it. REG_EXPAND_SZ text is
    // returned as stored, without expansion.
    if (!typeOk || bytes.size() % 2)
        return ERROR_INVALID_DATA;
    QString s = StringFromBytes(bytes);
    const int want = multi ? 2 : 1;
    int have = 0;
    while (have < want && have < s.size() && s.at(s.size() - 1 - have).unicode() == 0)
        ++have;
    s.chop(have);
    const QByteArray out = Utf16Bytes(s, want);
    // Counts the terminators: "ab" gives 3, and a list of "a" and "b" gives 5. With a null buffer
    // this is returned as the size to allocate.
    const auto need = static_cast<ULONG>(out.size() / 2);
    if (value && *chars < need) {
        *chars = need;
        return ERROR_MORE_DATA;
    }
    if (value)
        std::memcpy(value, out.constData(), static_cast<std::size_t>(out.size()));
    *chars = need;
    return ERROR_SUCCESS;
}

// The length of a list with its closing zeros. For "a\0b\0\0" the loop stops at n = 3, where two
// zeros follow each other, and 3 + 2 = 5 characters are stored.
std::size_t MultiLength(LPCWSTR v)
{
    std::size_t n = 0;
    while (v[n] || v[n + 1])
        ++n;
    return v[0] ? n + 2 : 1; // "a\0b\0\0" or the empty list "\0"
}
} // namespace

LONG CRegKey::QueryStringValue(LPCWSTR name, LPWSTR value, ULONG* chars)
{
    return QueryText(m_hKey, name, false, value, chars);
}

LONG CRegKey::SetStringValue(LPCWSTR name, LPCWSTR value, DWORD type)
{
    if (!value || (type != REG_SZ && type != REG_EXPAND_SZ))
        return ERROR_INVALID_PARAMETER;
    // The terminator is stored too: "ab" makes n = 3 and 6 bytes.
    const std::size_t n = std::char_traits<char16_t>::length(value) + 1;
    return RegSetValueEx(m_hKey, name, 0, type, reinterpret_cast<const BYTE*>(value), static_cast<DWORD>(n * 2));
}

LONG CRegKey::QueryMultiStringValue(LPCWSTR name, LPWSTR value, ULONG* chars)
{
    return QueryText(m_hKey, name, true, value, chars);
}

LONG CRegKey::SetMultiStringValue(LPCWSTR name, LPCWSTR value)
{
    if (!value)
        return ERROR_INVALID_PARAMETER;
    return RegSetValueEx(m_hKey, name, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(value),
                         static_cast<DWORD>(MultiLength(value) * 2));
}

namespace {
// Type and width both have to match, and `out` keeps its old value on failure.
template <class T> LONG QueryFixed(HKEY key, LPCWSTR name, DWORD wantType, T& out)
{
    DWORD type = REG_NONE;
    QByteArray bytes;
    if (const LONG st = ReadValue(key, nullptr, name, &type, &bytes); st != ERROR_SUCCESS)
        return st;
    if (type != wantType || bytes.size() != static_cast<qsizetype>(sizeof(T)))
        return ERROR_INVALID_DATA;
    T v = 0;
    // Stored numbers are little-endian, so the loop starts at the last byte: 78 56 34 12 gives
    // 0x12, then 0x1234 and at the end 0x12345678. The result does not depend on the machine's
    // byte order.
    for (qsizetype i = static_cast<qsizetype>(sizeof(T)); i-- > 0;)
        v = static_cast<T>((v << 8) | static_cast<unsigned char>(bytes[i]));
    out = v;
    return ERROR_SUCCESS;
}

template <class T> LONG SetFixed(HKEY key, LPCWSTR name, DWORD type, T v)
{
    BYTE b[sizeof(T)];
    // The reverse of QueryFixed, lowest byte first; the two have to agree on the order.
    for (std::size_t i = 0; i < sizeof(T); ++i)
        b[i] = static_cast<BYTE>((v >> (8 * i)) & 0xFF);
    return RegSetValueEx(key, name, 0, type, b, sizeof(T));
}
} // namespace

LONG CRegKey::QueryDWORDValue(LPCWSTR name, DWORD& value)
{
    return QueryFixed(m_hKey, name, REG_DWORD, value);
}
LONG CRegKey::SetDWORDValue(LPCWSTR name, DWORD value)
{
    return SetFixed(m_hKey, name, REG_DWORD, value);
}
LONG CRegKey::QueryQWORDValue(LPCWSTR name, ULONGLONG& value)
{
    return QueryFixed(m_hKey, name, REG_QWORD, value);
}
LONG CRegKey::SetQWORDValue(LPCWSTR name, ULONGLONG value)
{
    return SetFixed(m_hKey, name, REG_QWORD, value);
}

LONG CRegKey::QueryBinaryValue(LPCWSTR name, void* value, ULONG* bytes)
{
    if (!bytes)
        return ERROR_INVALID_PARAMETER;
    DWORD type = REG_NONE;
    QByteArray data;
    if (const LONG st = ReadValue(m_hKey, nullptr, name, &type, &data); st != ERROR_SUCCESS)
        return st;
    // Other types are refused even when their bytes would fit; QueryValue returns data of whatever
    // type.
    if (type != REG_BINARY)
        return ERROR_INVALID_DATA;
    return CopyOut(data, static_cast<BYTE*>(value), bytes);
}

LONG CRegKey::SetBinaryValue(LPCWSTR name, const void* value, ULONG bytes)
{
    return RegSetValueEx(m_hKey, name, 0, REG_BINARY, static_cast<const BYTE*>(value), bytes);
}

LONG CRegKey::QueryValue(LPCWSTR name, DWORD* type, void* data, ULONG* bytes)
{
    return RegQueryValueEx(m_hKey, name, nullptr, type, static_cast<BYTE*>(data), bytes);
}

LONG CRegKey::SetValue(LPCWSTR name, DWORD type, const void* data, ULONG bytes)
{
    return RegSetValueEx(m_hKey, name, 0, type, static_cast<const BYTE*>(data), bytes);
}

// The same as QueryStringValue with the buffer in front. *chars counts characters, whereas the
// overload with a type parameter counts bytes.
LONG CRegKey::QueryValue(LPWSTR value, LPCWSTR name, DWORD* chars)
{
    return QueryText(m_hKey, name, false, value, chars);
}

LONG CRegKey::QueryValue(DWORD& value, LPCWSTR name)
{
    return QueryDWORDValue(name, value);
}

LONG CRegKey::SetKeyValue(LPCWSTR keyName, LPCWSTR value, LPCWSTR name)
{
    if (!value)
        return ERROR_INVALID_PARAMETER;
    CRegKey sub;
    // Making the key and setting the value are two transactions, so a key made here stays when the
    // value cannot be set.
    if (const LONG st = sub.Create(m_hKey, keyName); st != ERROR_SUCCESS)
        return st;
    return sub.SetStringValue(name, value);
}

LONG CRegKey::DeleteSubKey(LPCWSTR subKey)
{
    return RegDeleteKey(m_hKey, subKey);
}

LONG CRegKey::RecurseDeleteKey(LPCWSTR subKey)
{
    if (!subKey || !*subKey)
        return ERROR_INVALID_PARAMETER; // a whole key by name, never "everything below me"
    return RegDeleteTree(m_hKey, subKey);
}

LONG CRegKey::DeleteValue(LPCWSTR name)
{
    return RegDeleteValue(m_hKey, name);
}

LONG CRegKey::EnumKey(DWORD index, LPWSTR name, DWORD* chars, FILETIME* lastWrite)
{
    return RegEnumKeyEx(m_hKey, index, name, chars, nullptr, nullptr, nullptr, lastWrite);
}

// ---- conveniences ----

namespace vt {
namespace {
// The result is a temporary that lives to the end of the full expression, so its c_str() may be
// passed to a call but not kept. A null QString becomes "", not a null pointer.
std::u16string Wide(const QString& s)
{
    return s.toStdU16String();
}

// Missing key, missing value, other type and wrong width all give nullopt, so callers cannot tell
// them apart.
template <class T> std::optional<T> QueryNumber(HKEY key, const QString& subKey, const QString& name, DWORD type)
{
    DWORD t = REG_NONE;
    QByteArray bytes;
    if (ReadValue(key, Wide(subKey).c_str(), Wide(name).c_str(), &t, &bytes) != ERROR_SUCCESS || t != type ||
        bytes.size() != static_cast<qsizetype>(sizeof(T)))
        return std::nullopt;
    T v = 0;
    for (qsizetype i = static_cast<qsizetype>(sizeof(T)); i-- > 0;)
        v = static_cast<T>((v << 8) | static_cast<unsigned char>(bytes[i]));
    return v;
}

LSTATUS SetIn(HKEY key, const QString& subKey, const QString& name, DWORD type, const QByteArray& data)
{
    CRegKey k;
    // The key is created when missing, so the setters built on this need no call beforehand.
    if (const LSTATUS st = k.Create(key, Wide(subKey).c_str()); st != ERROR_SUCCESS)
        return st;
    return k.SetValue(Wide(name).c_str(), type, data.constData(), static_cast<ULONG>(data.size()));
}

// Appends the low n bytes of v, lowest first: 258 with n = 4 gives 02 01 00 00, the form
// QueryNumber reads back.
QByteArray LittleEndian(std::uint64_t v, int n)
{
    QByteArray b;
    for (int i = 0; i < n; ++i)
        b.append(static_cast<char>((v >> (8 * i)) & 0xFF));
    return b;
}

template <class F> QStringList Names(HKEY key, const QString& subKey, REGSAM sam, F&& list)
{
    CRegKey k;
    if (k.Open(key, Wide(subKey).c_str(), sam) != ERROR_SUCCESS)
        return {};
    // Goes to the hive below the handle so that the whole list comes from one look at the tree.
    // Enumerating by index would take a call for each name and could see changes in between.
    const auto h = reg::Lookup(k);
    QStringList out;
    if (h)
        reg::ReadOwnKey(*h, [&](const reg::Key& found) -> LSTATUS {
            list(found, out);
            return ERROR_SUCCESS;
        });
    return out;
}
} // namespace

// An existing empty string comes back as "", a missing or unsuitable value as nullopt.
std::optional<QString> RegQueryString(HKEY key, const QString& subKey, const QString& name)
{
    DWORD t = REG_NONE;
    QByteArray bytes;
    if (ReadValue(key, Wide(subKey).c_str(), Wide(name).c_str(), &t, &bytes) != ERROR_SUCCESS ||
        (t != REG_SZ && t != REG_EXPAND_SZ) || bytes.size() % 2)
        return std::nullopt;
    QString s = StringFromBytes(bytes);
    // Drops one terminator if there is one, so text stored without it reads the same. Zeros
    // further in stay part of the string.
    if (!s.isEmpty() && s.back().unicode() == 0)
        s.chop(1);
    return s;
}

std::optional<DWORD> RegQueryDword(HKEY key, const QString& subKey, const QString& name)
{
    return QueryNumber<DWORD>(key, subKey, name, REG_DWORD);
}

std::optional<ULONGLONG> RegQueryQword(HKEY key, const QString& subKey, const QString& name)
{
    return QueryNumber<ULONGLONG>(key, subKey, name, REG_QWORD);
}

LSTATUS RegSetString(HKEY key, const QString& subKey, const QString& name, const QString& value, DWORD type)
{
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return ERROR_INVALID_PARAMETER;
    // Stored with its terminator, as SetStringValue does, so both ways of setting give the same
    // bytes and an unchanged value is recognised.
    return SetIn(key, subKey, name, type, Utf16Bytes(value, 1));
}

LSTATUS RegSetDword(HKEY key, const QString& subKey, const QString& name, DWORD value)
{
    return SetIn(key, subKey, name, REG_DWORD, LittleEndian(value, 4));
}

LSTATUS RegSetQword(HKEY key, const QString& subKey, const QString& name, ULONGLONG value)
{
    return SetIn(key, subKey, name, REG_QWORD, LittleEndian(value, 8));
}

QStringList RegSubKeyNames(HKEY key, const QString& subKey)
{
    return Names(key, subKey, KEY_ENUMERATE_SUB_KEYS, [](const reg::Key& k, QStringList& out) {
        for (const auto& sub : k.subkeys())
            out.append(sub->name);
    });
}

QStringList RegValueNames(HKEY key, const QString& subKey)
{
    return Names(key, subKey, KEY_QUERY_VALUE, [](const reg::Key& k, QStringList& out) {
        for (const reg::Value& v : k.values())
            out.append(v.name);
    });
}

bool RegKeyExists(HKEY key, const QString& subKey)
{
    CRegKey k;
    // Also false when the hive cannot be read, so false does not prove that the key is missing.
    return k.Open(key, Wide(subKey).c_str(), KEY_QUERY_VALUE) == ERROR_SUCCESS;
}

void SetRegistryFolders(const std::filesystem::path& machineFolder, const std::filesystem::path& userFolder,
                        const std::filesystem::path& machineBaseFolder)
{
    reg::Folders& f = reg::TheFolders();
    std::lock_guard<std::mutex> g(f.mutex);
    f.machine = machineFolder;
    f.user = userFolder;
    // A base without a machine folder of its own is ignored, since the default folders bring their
    // own base.
    f.machineBase = machineFolder.empty() ? std::filesystem::path() : machineBaseFolder;
    // The paths are worked out again at the next use. Handles opened earlier keep the hive they
    // were opened in, so the folders are best set before the first registry call.
    f.resolved = false;
}

std::filesystem::path MachineRegistryFolder()
{
    reg::Folders& f = reg::TheFolders();
    std::lock_guard<std::mutex> g(f.mutex);
    // Nothing may have used the registry yet, so the folders are resolved here first; the path is
    // then copied under the lock.
    reg::ResolveLocked(f);
    return f.machineResolved;
}

std::filesystem::path MachineRegistryBaseFolder()
{
    reg::Folders& f = reg::TheFolders();
    std::lock_guard<std::mutex> g(f.mutex);
    reg::ResolveLocked(f);
    // Empty when the machine hives stand alone without a base.
    return f.machineBaseResolved;
}

std::filesystem::path UserRegistryFolder()
{
    reg::Folders& f = reg::TheFolders();
    std::lock_guard<std::mutex> g(f.mutex);
    reg::ResolveLocked(f);
    return f.userResolved;
}

std::optional<RegistryDamage> RegistryDamageOf(HKEY root)
{
    const reg::Root r = reg::RootOf(root);
    if (r == reg::Root::None)
        return std::nullopt;
    // HiveFor has released the folder mutex by the time damage() takes the hive's, so reading a
    // large file here does not hold up other roots.
    const auto damage = reg::HiveFor(r)->damage();
    if (!damage)
        return std::nullopt;
    return RegistryDamage{damage->first, damage->second};
}

std::filesystem::path RegistryHiveFile(HKEY root)
{
    const reg::Root r = reg::RootOf(root);
    if (r == reg::Root::None)
        return {};
    reg::Folders& f = reg::TheFolders();
    std::lock_guard<std::mutex> g(f.mutex);
    // The path is worked out whether or not the file exists. For a layered hive it is the layer's
    // file, not the base's.
    return reg::HiveFileLocked(f, r);
}
} // namespace vt
