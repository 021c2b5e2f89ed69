/*
 * Starts child processes with posix_spawn and offers them as shared Process objects and through
 * Win32-shaped calls on handles. A start resolves the program to a file, spawns it with default
 * signals and only the standard descriptors, and hands the object to a detached thread. That
 * thread waits for the end, records the exit code, collects the child and signals the object. It
 * shares the state flags with terminate() under the object's mutex, which keeps a signal from
 * reaching a pid that has been given to another process.
 */
#include "platform/system/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/module.h"

// The child gets this environment as it stands at the moment of the start.
extern char** environ;

namespace fs = std::filesystem;

namespace vt {
namespace {
std::string Native(const QString& s)
{
    return s.toStdString();
}

// Takes the error number posix_spawn returns. ENOENT can also mean that a script's interpreter is
// missing, not only the program file.
DWORD FromSpawnErrno(int err)
{
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case ENOEXEC:
    case ELIBBAD:
        return ERROR_BAD_EXE_FORMAT;
    case ENOMEM:
    case EAGAIN:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return ERROR_INVALID_PARAMETER;
    }
}

bool IsExecutableFile(const fs::path& p)
{
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// The program's path as it will be executed; folders are searched only for a bare name.
bool ResolveProgram(const QString& program, const std::vector<fs::path>& firstFolders, fs::path* out, QString* error,
                    DWORD* code)
{
    if (program.isEmpty()) {
        *error = QStringLiteral("no program given");
        *code = ERROR_INVALID_PARAMETER;
        return false;
    }
    const fs::path p(Native(program));
    if (program.contains(QChar(u'/'))) {
        // Made absolute against our working folder, because the child changes to its own folder
        // before it executes the program. "tools/run" started from /srv/a becomes
        // /srv/a/tools/run, whatever workingFolder says.
        std::error_code ec;
        *out = fs::absolute(p, ec);
        struct stat st;
        if (ec || ::stat(out->c_str(), &st) != 0) {
            *error = QStringLiteral("%1: no such program").arg(program);
            *code = ERROR_FILE_NOT_FOUND;
            return false;
        }
        return true; // execution errors (permissions, format) come from the start itself
    }
    // The caller's folders come before PATH. Empty PATH entries are skipped, so they do not stand
    // for the working folder as they do in a shell.
    std::vector<fs::path> folders = firstFolders;
    const char* path = std::getenv("PATH");
    const QString search = QString::fromLocal8Bit(path && *path ? path : "/usr/local/bin:/usr/bin:/bin");
    for (const QString& f : search.split(QChar(u':'), Qt::SkipEmptyParts))
        folders.emplace_back(Native(f));
    for (const fs::path& f : folders) {
        // Files without execute permission are passed over, so a usable one in a later folder can
        // still be found.
        if (IsExecutableFile(f / p)) {
            *out = f / p;
            return true;
        }
    }
    *error = QStringLiteral("%1: no such program in PATH").arg(program);
    *code = ERROR_FILE_NOT_FOUND;
    return false;
}
} // namespace

// Nested in Process so that it can reach the private constructor, pid_ and reap().
struct Process::Start {
    static std::shared_ptr<Process> run(const fs::path& program, const QStringList& argv, const QString& workingFolder,
                                        bool newSession, QString* error, DWORD* code)
    {
        // Checked ahead because a failed change of folder inside posix_spawn would come back as a
        // plain error number, not to be told from a missing program.
        if (!workingFolder.isEmpty()) {
            struct stat st;
            if (::stat(Native(workingFolder).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                *error = QStringLiteral("%1: no such folder").arg(workingFolder);
                *code = ERROR_PATH_NOT_FOUND;
                return nullptr;
            }
        }
        std::vector<std::string> args;
        args.reserve(static_cast<std::size_t>(argv.size()));
        for (const QString& a : argv)
            args.push_back(Native(a));
        // Pointers are taken only after args is complete, since growing the vector could move the
        // strings. args must stay alive until posix_spawn returns.
        std::vector<char*> cargv;
        for (std::string& a : args)
            cargv.push_back(a.data());
        // The argument vector has to end with a null pointer.
        cargv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attr;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attr);
        const std::string cwd = Native(workingFolder);
        if (!cwd.empty())
            ::posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        // Descriptors opened without close-on-exec elsewhere in the program stay ours.
        ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        // Blocked and ignored signals are inherited through exec. The child gets an empty mask and
        // default actions, so that for example a SIGTERM blocked in this thread still ends it.
        // SIGKILL and SIGSTOP are left out because their action cannot be changed.
        sigset_t none, all;
        ::sigemptyset(&none);
        ::sigfillset(&all);
        ::sigdelset(&all, SIGKILL);
        ::sigdelset(&all, SIGSTOP);
        ::posix_spawnattr_setsigmask(&attr, &none);
        ::posix_spawnattr_setsigdefault(&attr, &all);
        // The mask and the default set stored in the attributes take effect only with these flags.
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (newSession)
            flags |= POSIX_SPAWN_SETSID;
        ::posix_spawnattr_setflags(&attr, flags);

        // The constructor is private, so std::make_shared could not call it. Shared ownership is
        // required by waitFor(), which uses shared_from_this().
        std::shared_ptr<Process> p(new Process);
        // The path is executed as given, without another PATH search. Errors come back as the
        // return value and not in errno, hence strerror(rc) below.
        const int rc = ::posix_spawn(&p->pid_, program.c_str(), &actions, &attr, cargv.data(), environ);
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attr);
        if (rc != 0) {
            *error = QStringLiteral("%1: %2").arg(QString::fromStdString(program.string()),
                                                  QString::fromLocal8Bit(std::strerror(rc)));
            *code = FromSpawnErrno(rc);
            return nullptr;
        }
        // The thread's copy of the pointer keeps the object alive until the child is collected,
        // even when callers drop theirs at once.
        try {
            std::thread([p] { p->reap(); }).detach();
        } catch (const std::system_error&) {
            // Without a reaper nobody would ever see the end: take it down at once.
            ::kill(p->pid_, SIGKILL);
            // Runs on the calling thread here, so the killed child does not remain as a zombie.
            p->reap();
            *error = QStringLiteral("no thread to watch the process");
            *code = ERROR_NOT_ENOUGH_MEMORY;
            return nullptr;
        }
        return p;
    }
};

Process::Process() : WaitableObject(false, false)
{
}

Process::~Process() = default;

// Runs once per child. The order matters: see the end, record it under the mutex, collect the
// child, signal. Waiters therefore find the exit code final and the child already collected.
void Process::reap()
{
    // Wait without reaping first, so the pid cannot be reused while terminate() may signal it.
    siginfo_t info{};
    int rc;
    do
        rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
    while (rc < 0 && errno == EINTR);
    {
        // terminate() checks ended_ and sends its signal under this same mutex. Once the flag is
        // set no more signals go out, and only then may waitpid release the pid.
        std::lock_guard<std::mutex> g(mutex_);
        ended_ = true;
        // The requested code wins even when the child handled SIGTERM and exited with a status of
        // its own.
        if (terminating_)
            exitCode_ = requestedCode_;
        else if (rc < 0)
            exitCode_ = 0xFFFFFFFFu; // reaped by someone else: the status is lost
        else if (info.si_code == CLD_EXITED)
            exitCode_ = static_cast<DWORD>(info.si_status);
        else
            exitCode_ = 128u + static_cast<DWORD>(info.si_status);
    }
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    set();
}

bool Process::waitFor(DWORD milliseconds)
{
    // The wait takes shared pointers, so the Process must be owned by a shared_ptr; the copy also
    // keeps it alive during the wait.
    const std::shared_ptr<WaitableObject> self = shared_from_this();
    return WaitForObjects(&self, 1, false, milliseconds) == WAIT_OBJECT_0;
}

std::optional<DWORD> Process::exitCode() const
{
    // Asks for the signalled state and not ended_, so the code appears only after the child has
    // been collected.
    if (!isSignalled())
        return std::nullopt;
    std::lock_guard<std::mutex> g(mutex_);
    return exitCode_;
}

// Blocks the caller until the child is gone. The mutex is released before each wait, because
// reap() needs it to record the end; waiting with it held would never finish. A second call while
// the child still runs replaces the requested code.
bool Process::terminate(DWORD exitCode, std::chrono::milliseconds grace)
{
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (ended_)
            return false;
        terminating_ = true;
        requestedCode_ = exitCode;
        ::kill(pid_, SIGTERM);
    }
    // A negative grace counts as 0, which would otherwise turn into a huge unsigned wait.
    const auto ms = static_cast<DWORD>(std::max<std::chrono::milliseconds::rep>(0, grace.count()));
    if (!waitFor(ms)) {
        {
            std::lock_guard<std::mutex> g(mutex_);
            // The child may have ended between the timeout and this lock, so the flag is checked
            // again before signalling.
            if (!ended_)
                ::kill(pid_, SIGKILL);
        }
        waitFor(INFINITE); // SIGKILL cannot be refused; the end follows promptly
    }
    return true;
}

std::shared_ptr<Process> StartProcess(const QString& program, const QStringList& args, const QString& workingFolder,
                                      QString* error, DWORD* win32Error)
{
    QString err;
    DWORD code = ERROR_SUCCESS;
    fs::path resolved;
    std::shared_ptr<Process> p;
    if (ResolveProgram(program, {}, &resolved, &err, &code)) {
        // argv[0] is the name as the caller wrote it, not the resolved path.
        QStringList argv{program};
        argv += args;
        p = Process::Start::run(resolved, argv, workingFolder, false, &err, &code);
    }
    // Both outputs are written on success too, as an empty text and ERROR_SUCCESS.
    if (error)
        *error = err;
    if (win32Error)
        *win32Error = code;
    return p;
}

QStringList SplitCommandLine(const QString& line)
{
    QStringList out;
    const qsizetype n = line.size();
    qsizetype i = 0;
    // Callers check k against n first; the position must lie inside the line.
    auto blank = [&](qsizetype k) { return line.at(k) == u' ' || line.at(k) == u'\t'; };
    while (i < n && blank(i))
        ++i;
    if (i == n)
        return out;
    // The program name: quotes only group (they are dropped), backslashes are path separators.
    QString first;
    for (bool quoted = false; i < n && (quoted || !blank(i)); ++i) {
        if (line.at(i) == u'"')
            quoted = !quoted;
        else
            first += line.at(i);
    }
    out << first;
    for (;;) {
        while (i < n && blank(i))
            ++i;
        if (i == n)
            break;
        QString word;
        bool quoted = false;
        // Blanks end the word only outside quotes; an unclosed quote runs to the end of the line.
        while (i < n && (quoted || !blank(i))) {
            const QChar c = line.at(i);
            if (c == u'\\') {
                qsizetype count = 0;
                while (i < n && line.at(i) == u'\\')
                    ++count, ++i;
                // Backslashes are special only before a quote. Three and a quote give one
                // backslash and a literal quote (3 / 2 = 1, odd); two and a quote give one
                // backslash, and the next pass treats the quote as a delimiter.
                if (i < n && line.at(i) == u'"') {
                    word += QString(count / 2, QChar(u'\\'));
                    if (count % 2) {
                        word += QChar(u'"');
                        ++i;
                    }
                    // an even count leaves the quote to delimit
                } else {
                    word += QString(count, QChar(u'\\'));
                }
            } else if (c == u'"') {
                // "a""b" gives a"b as one word: the doubled quote adds one quote and the quoted
                // state goes on.
                if (quoted && i + 1 < n && line.at(i + 1) == u'"') {
                    word += QChar(u'"');
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                word += c;
                ++i;
            }
        }
        // Added even when empty, so "" passes an empty argument.
        out << word;
    }
    return out;
}

bool OpenWithDesktop(const QString& pathOrUrl, QString* error)
{
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (pathOrUrl.isEmpty())
        return fail(QStringLiteral("nothing to open"));
    // A URL has a scheme ("https:", "file:"); anything else is a local file that must exist.
    const qsizetype colon = pathOrUrl.indexOf(QChar(u':'));
    // At least two characters must precede the colon, so "C:x" is a local name, and a slash before
    // it also means a file, as in "./ab:c". "mailto:x" has its colon at 6 and counts as a URL.
    const bool isUrl = colon > 1 && !pathOrUrl.left(colon).contains(QChar(u'/'));
    if (!isUrl && !fs::exists(fs::path(Native(pathOrUrl))))
        return fail(QStringLiteral("%1: no such file").arg(pathOrUrl));
    QString err;
    DWORD code = 0;
    fs::path tool;
    if (!ResolveProgram(QStringLiteral("xdg-open"), {}, &tool, &err, &code))
        return fail(
            QStringLiteral("xdg-open is not installed (Debian package xdg-utils); cannot open %1").arg(pathOrUrl));
    // The path goes as one argument; a leading "-" must not read as an option.
    const QString arg = (!isUrl && pathOrUrl.startsWith(QChar(u'-'))) ? QStringLiteral("./") + pathOrUrl : pathOrUrl;
    // The empty working folder keeps ours, so a relative path still names the file checked above.
    // The returned object is dropped; its reaper thread collects xdg-open.
    if (!Process::Start::run(tool, {QStringLiteral("xdg-open"), arg}, {}, true, &err, &code))
        return fail(err);
    return true;
}

} // namespace vt

BOOL CreateProcess(LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                   DWORD creationFlags, LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFO,
                   LPPROCESS_INFORMATION processInformation)
{
    if (!processInformation || (!application && !commandLine)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if ((creationFlags & CREATE_SUSPENDED) || environment) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    // With both arguments given, application decides which file runs, while the first word of
    // commandLine still becomes argv[0].
    QStringList argv = commandLine ? vt::SplitCommandLine(QString::fromUtf16(commandLine)) : QStringList();
    const QString program = application ? QString::fromUtf16(application) : (argv.isEmpty() ? QString() : argv.front());
    // Without words in the command line, the program name serves as argv[0]. If that is empty too,
    // ResolveProgram() refuses it with ERROR_INVALID_PARAMETER.
    if (argv.isEmpty())
        argv << program;
    QString err;
    DWORD code = ERROR_SUCCESS;
    fs::path resolved;
    if (!vt::ResolveProgram(program, {vt::ProgramFolder()}, &resolved, &err, &code)) {
        SetLastError(code);
        return FALSE;
    }
    const bool newSession = creationFlags & (CREATE_NEW_CONSOLE | DETACHED_PROCESS | CREATE_NO_WINDOW);
    const QString cwd = currentDirectory ? QString::fromUtf16(currentDirectory) : QString();
    auto p = vt::Process::Start::run(resolved, argv, cwd, newSession, &err, &code);
    if (!p) {
        SetLastError(code);
        return FALSE;
    }
    // Two handles on one object, so the caller can close hProcess and hThread separately, as Win32
    // code does; waiting on either waits for the process.
    HANDLE process = vt::RegisterHandle(p);
    HANDLE thread = process ? vt::RegisterHandle(p) : nullptr;
    if (!thread) {
        if (process)
            CloseHandle(process);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE; // the child runs on; its reaper still collects it
    }
    processInformation->hProcess = process;
    processInformation->hThread = thread;
    processInformation->dwProcessId = static_cast<DWORD>(p->id());
    // On Linux the main thread's id equals the process id.
    processInformation->dwThreadId = static_cast<DWORD>(p->id());
    return TRUE;
}

void GetStartupInfo(LPSTARTUPINFO startupInfo)
{
    if (!startupInfo)
        return;
    *startupInfo = STARTUPINFO{};
    startupInfo->cb = sizeof(STARTUPINFO);
}

BOOL TerminateProcess(HANDLE process, UINT exitCode)
{
    // The reference keeps the object alive during the wait, even if another thread closes the
    // handle. The default grace applies, so the call can take 3 seconds or more when the child
    // ignores SIGTERM.
    const auto p = vt::ReferenceHandleAs<vt::Process>(process);
    if (!p) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!p->terminate(exitCode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}

BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode)
{
    const auto p = vt::ReferenceHandleAs<vt::Process>(process);
    if (!p || !exitCode) {
        SetLastError(p ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *exitCode = p->exitCode().value_or(STILL_ACTIVE);
    return TRUE;
}

// Still answers after the process has ended; by then the system may have given the number to
// another process.
DWORD GetProcessId(HANDLE process)
{
    const auto p = vt::ReferenceHandleAs<vt::Process>(process);
    if (!p) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return static_cast<DWORD>(p->id());
}
