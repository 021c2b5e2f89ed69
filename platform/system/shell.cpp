/*
 * Answers Win32-style calls for folders, temporary names and environment strings from XDG
 * variables, Qt's standard paths and the process environment. A folder request goes through
 * Locate, which picks the path, then CreateFolders, which makes it and maps errno to Win32 codes.
 * Text bound for a caller's buffer leaves through CopyFitting, so the size rule sits in one place.
 * An absolute state folder variable moves the temporary folder below it too.
 */
#include "platform/system/shell.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QStandardPaths>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/base/locations.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {
// An unset, empty or relative value gives an empty path, which callers test to pick their
// fallback.
fs::path AbsoluteEnv(const char* name)
{
    const char* v = std::getenv(name);
    return (v && *v == '/') ? fs::path(v) : fs::path();
}

fs::path Home()
{
    const fs::path h = AbsoluteEnv("HOME");
    return h.empty() ? fs::temp_directory_path() : h;
}

// The fallback must be relative: joining an absolute path with "/" would drop Home().
fs::path Xdg(const char* var, const char* fallback)
{
    const fs::path p = AbsoluteEnv(var);
    return p.empty() ? Home() / fallback : p;
}

fs::path FromStandard(QStandardPaths::StandardLocation where, const char* fallback)
{
    const QString s = QStandardPaths::writableLocation(where);
    return s.isEmpty() ? Home() / fallback : fs::path(s.toStdString());
}

fs::path StateShell(const char* name)
{
    const fs::path root = AbsoluteEnv(vt::kStateDirVariable);
    return root.empty() ? fs::path() : root / "shell" / name;
}

// The folder of a CSIDL without its flags, not yet created; empty for an unknown id.
fs::path Locate(int folder)
{
    const bool moved = vt::StateDirOverridden();
    switch (folder) {
    case CSIDL_APPDATA:
        return moved ? StateShell("AppData") : Xdg("XDG_CONFIG_HOME", ".config");
    case CSIDL_LOCAL_APPDATA:
        return moved ? StateShell("LocalAppData") : Xdg("XDG_DATA_HOME", ".local/share");
    case CSIDL_COMMON_APPDATA:
        return moved ? StateShell("ProgramData") : Xdg("XDG_STATE_HOME", ".local/state");
    case CSIDL_PERSONAL:
        return moved ? StateShell("Documents") : FromStandard(QStandardPaths::DocumentsLocation, "Documents");
    // CSIDL_DESKTOP is 0, so an id made of flag bits alone also lands here once they are masked
    // off.
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY:
        return moved ? StateShell("Desktop") : FromStandard(QStandardPaths::DesktopLocation, "Desktop");
    default:
        return {};
    }
}

QString Wide(LPCWSTR s)
{
    return QString::fromUtf16(s);
}

// Copies text and terminator when it fits; returns what the Win32 size rules ask for.
DWORD CopyFitting(const QString& text, LPWSTR buffer, DWORD size, bool countTerminator)
{
    // "abc" needs 4: a size of 3 returns 4 and leaves the buffer untouched, a size of 4 copies and
    // returns 3, or 4 when the terminator counts. Without it, a result below size means the text
    // was copied.
    const auto need = static_cast<DWORD>(text.size() + 1);
    if (!buffer || size < need)
        return need;
    std::memcpy(buffer, text.utf16(), static_cast<std::size_t>(text.size()) * 2);
    buffer[text.size()] = 0;
    return countTerminator ? need : need - 1;
}

std::optional<QString> LookupEnv(const QString& name)
{
    // A name with "=" could match into an entry's value, and an empty one an entry that starts
    // with "=".
    if (name.isEmpty() || name.contains(QChar(u'=')))
        return std::nullopt;
    const QByteArray n = name.toLocal8Bit();
    if (const char* v = std::getenv(n.constData()))
        return QString::fromLocal8Bit(v);
    // Reached only when no exact match exists, so "path" finds PATH unless "path" itself is set.
    // Among names differing only in case, the first in environ wins.
    for (char** e = environ; e && *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (eq && QString::fromLocal8Bit(*e, eq - *e).compare(name, Qt::CaseInsensitive) == 0)
            return QString::fromLocal8Bit(eq + 1);
    }
    return std::nullopt;
}

int CreateFolders(const fs::path& p)
{
    struct stat st;
    // stat follows links, so a link to a folder counts as a folder. Callers that only need the
    // folder to be there accept ERROR_ALREADY_EXISTS as success.
    if (::stat(p.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? ERROR_ALREADY_EXISTS : ERROR_FILE_EXISTS;
    std::error_code ec;
    fs::create_directories(p, ec);
    if (!ec)
        return ERROR_SUCCESS;
    switch (ec.value()) {
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case EEXIST:
        return ERROR_FILE_EXISTS; // a file among the parents
    case ENAMETOOLONG:
        return ERROR_BAD_PATHNAME;
    default:
        return ERROR_PATH_NOT_FOUND;
    }
}
} // namespace

HRESULT SHGetFolderPath(void* /*hwnd*/, int csidl, void* /*token*/, DWORD flags, LPWSTR path)
{
    if (!path || flags > SHGFP_TYPE_DEFAULT)
        return E_INVALIDARG;
    // From here on a failing call leaves an empty string in the buffer.
    path[0] = 0;
    // The mask removes the flag bits: 0x801A (CSIDL_FLAG_CREATE with CSIDL_APPDATA) becomes
    // 0x001A.
    const fs::path folder = Locate(csidl & ~CSIDL_FLAG_MASK);
    if (folder.empty())
        return E_INVALIDARG;
    if (!(csidl & CSIDL_FLAG_DONT_VERIFY)) {
        const int st = CreateFolders(folder);
        if (st != ERROR_SUCCESS && st != ERROR_ALREADY_EXISTS)
            return E_FAIL;
    }
    const QString s = QString::fromStdString(folder.lexically_normal().string());
    QString trimmed = s;
    // lexically_normal keeps a trailing "/", which must go here; the size test leaves the root "/"
    // whole.
    while (trimmed.size() > 1 && trimmed.endsWith(QChar(u'/')))
        trimmed.chop(1);
    // The terminator needs a place, so the longest path that fits has MAX_PATH - 1 characters.
    if (trimmed.size() >= static_cast<qsizetype>(MAX_PATH))
        return E_FAIL;
    CopyFitting(trimmed, path, MAX_PATH, false);
    return S_OK;
}

int SHCreateDirectoryEx(void* /*hwnd*/, LPCWSTR path, const SECURITY_ATTRIBUTES* /*security*/)
{
    // A relative path would otherwise be created below whatever the working folder happens to be.
    if (!path || !*path || path[0] != u'/')
        return ERROR_BAD_PATHNAME;
    return CreateFolders(fs::path(Wide(path).toStdString()));
}

int SHCreateDirectory(void* hwnd, LPCWSTR path)
{
    return SHCreateDirectoryEx(hwnd, path, nullptr);
}

DWORD GetTempPath(DWORD size, LPWSTR buffer)
{
    fs::path dir;
    if (const fs::path state = AbsoluteEnv(vt::kStateDirVariable); !state.empty()) {
        dir = state / "tmp";
        // The error code keeps create_directories from throwing; the path is returned whether or
        // not the folder could be made.
        std::error_code ec;
        fs::create_directories(dir, ec);
    } else {
        dir = AbsoluteEnv("TMPDIR");
        if (dir.empty())
            dir = "/tmp";
    }
    QString s = QString::fromStdString(dir.lexically_normal().string());
    if (!s.endsWith(QChar(u'/')))
        s += QChar(u'/');
    return CopyFitting(s, buffer, size, false);
}

UINT GetTempFileName(LPCWSTR path, LPCWSTR prefix, UINT unique, LPWSTR tempFileName)
{
    if (!path || !tempFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    QString folder = Wide(path);
    if (!folder.isEmpty() && !folder.endsWith(QChar(u'/')))
        folder += QChar(u'/');
    const QString pre = prefix ? Wide(prefix).left(3) : QString();
    auto nameFor = [&](UINT n) {
        // Only the low 16 bits reach the name: unique 0x1ABCD with prefix "vtr" gives
        // "vtrABCD.tmp", while the call still returns 0x1ABCD.
        return folder + pre + QString::number(n & 0xFFFF, 16).toUpper() + QStringLiteral(".tmp");
    };
    auto publish = [&](const QString& name) {
        if (name.size() >= static_cast<qsizetype>(MAX_PATH)) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return false;
        }
        CopyFitting(name, tempFileName, MAX_PATH, false);
        return true;
    };
    // A number given by the caller touches no file, so the name may already be taken.
    if (unique)
        return publish(nameFor(unique)) ? unique : 0;
    // The counter separates calls that read the same clock value, and the process id shifts the
    // start between processes. This only makes collisions rare; O_EXCL below settles them.
    static std::atomic<UINT> counter{0};
    const auto seed =
        static_cast<UINT>(std::chrono::steady_clock::now().time_since_epoch().count() ^ (::getpid() << 8));
    const UINT start = seed + counter.fetch_add(1);
    for (UINT i = 0; i < 0x10000; ++i) {
        // 0 is the failure result, so a number whose low 16 bits are 0, such as 0x20000, becomes
        // 1.
        const UINT n = ((start + i) & 0xFFFF) ? (start + i) & 0xFFFF : 1;
        const QString name = nameFor(n);
        // Tested before the open, so that no file is created whose name could not be handed back;
        // publish then fails and sets the last error.
        if (name.size() >= static_cast<qsizetype>(MAX_PATH))
            return publish(name) ? n : 0;
        // O_CREAT with O_EXCL tests and creates in one step, so two callers can't get the same
        // file. EEXIST moves on to the next number; other errors end the search.
        const int fd = ::open(name.toStdString().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return publish(name) ? n : 0;
        }
        if (errno != EEXIST) {
            SetLastError(errno == EACCES || errno == EROFS ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND);
            return 0;
        }
    }
    SetLastError(ERROR_FILE_EXISTS);
    return 0;
}

DWORD ExpandEnvironmentStrings(LPCWSTR source, LPWSTR destination, DWORD size)
{
    if (!source) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return CopyFitting(vt::ExpandEnvironment(Wide(source)), destination, size, true);
}

DWORD GetEnvironmentVariable(LPCWSTR name, LPWSTR buffer, DWORD size)
{
    const auto v = name ? LookupEnv(Wide(name)) : std::nullopt;
    if (!v) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    // A variable set to an empty string also returns 0 when the buffer has room, but without
    // setting ERROR_ENVVAR_NOT_FOUND.
    return CopyFitting(*v, buffer, size, false);
}

namespace vt {
std::filesystem::path ShellFolderPath(int csidl, bool create)
{
    const fs::path folder = Locate(csidl & ~CSIDL_FLAG_MASK);
    if (folder.empty() || !create)
        return folder;
    const int st = CreateFolders(folder);
    return (st == ERROR_SUCCESS || st == ERROR_ALREADY_EXISTS) ? folder : fs::path();
}

QString ExpandEnvironment(const QString& text)
{
    QString out;
    qsizetype i = 0;
    // One pass from left to right; inserted values are not scanned again. With HOME=/u,
    // "a%HOME%b%" gives "a/ub%", the unpaired "%" being copied as it stands.
    while (i < text.size()) {
        const qsizetype open = text.indexOf(QChar(u'%'), i);
        if (open < 0) {
            out += text.mid(i);
            break;
        }
        out += text.mid(i, open - i);
        const qsizetype close = text.indexOf(QChar(u'%'), open + 1);
        if (close < 0) {
            out += text.mid(open);
            break;
        }
        const QString name = text.mid(open + 1, close - open - 1);
        // "%%" has an empty name, which LookupEnv refuses, so both signs stay.
        if (const auto v = LookupEnv(name))
            out += *v;
        else
            out += text.mid(open, close - open + 1);
        // Skips the closing "%" even when the name is undefined, so it can't open the next
        // reference: with X unset, "%X%HOME%" stays unchanged.
        i = close + 1;
    }
    return out;
}
} // namespace vt
