// Child processes: started from an argument vector (never through a shell), waitable through
// the handle table (WaitForSingleObject, WaitForMultipleObjects), ended with SIGTERM and then
// SIGKILL only when this process started them.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include <QString>
#include <QStringList>

#include "platform/base/hresult.h"
#include "platform/base/types.h"
#include "platform/thread/handle.h"
#include "platform/thread/thread.h"

// Standard Win32 number for a file that is not a program.

constexpr DWORD CREATE_SUSPENDED = 0x00000004;
constexpr DWORD DETACHED_PROCESS = 0x00000008;
constexpr DWORD CREATE_NEW_CONSOLE = 0x00000010;
constexpr DWORD CREATE_NEW_PROCESS_GROUP = 0x00000200;
constexpr DWORD CREATE_UNICODE_ENVIRONMENT = 0x00000400;
constexpr DWORD CREATE_NO_WINDOW = 0x08000000;

// Accepted for the shape of the call; no field is used (the child inherits stdin, stdout and
// stderr, there are no windows to place).
struct STARTUPINFO {
    DWORD cb = 0;
    LPWSTR lpReserved = nullptr;
    LPWSTR lpDesktop = nullptr;
    LPWSTR lpTitle = nullptr;
    DWORD dwX = 0, dwY = 0, dwXSize = 0, dwYSize = 0;
    DWORD dwXCountChars = 0, dwYCountChars = 0, dwFillAttribute = 0;
    DWORD dwFlags = 0;
    WORD wShowWindow = 0;
    WORD cbReserved2 = 0;
    BYTE* lpReserved2 = nullptr;
    HANDLE hStdInput = nullptr, hStdOutput = nullptr, hStdError = nullptr;
};
using LPSTARTUPINFO = STARTUPINFO*;

struct PROCESS_INFORMATION {
    HANDLE hProcess = nullptr;
    HANDLE hThread = nullptr; // a second handle on the same process object (its main thread)
    DWORD dwProcessId = 0;
    DWORD dwThreadId = 0;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

// The command line is split by the Windows rules (vt::SplitCommandLine); the program is
// `application` when given, else the first word, looked up (when it has no "/") in the
// program's folder and then in PATH. CREATE_NEW_CONSOLE, DETACHED_PROCESS and CREATE_NO_WINDOW
// start the child in a session of its own; CREATE_SUSPENDED and an environment block give
// ERROR_NOT_SUPPORTED. Errors: ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND (working folder),
// ERROR_ACCESS_DENIED, ERROR_BAD_EXE_FORMAT, ERROR_INVALID_PARAMETER.
BOOL CreateProcess(LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                   LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags, LPVOID environment,
                   LPCWSTR currentDirectory, LPSTARTUPINFO startupInfo, LPPROCESS_INFORMATION processInformation);
void GetStartupInfo(LPSTARTUPINFO startupInfo);
// Ends a process started here (SIGTERM, SIGKILL after a grace period) and waits for its end;
// its exit code becomes `exitCode`. FALSE with ERROR_ACCESS_DENIED when it had already ended,
// ERROR_INVALID_HANDLE for a handle that is not a process's.
BOOL TerminateProcess(HANDLE process, UINT exitCode);
// STILL_ACTIVE while the process runs.
BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode);
DWORD GetProcessId(HANDLE process);

namespace vt {

// A child process of ours. Signalled (for the wait functions) once it has ended and been
// reaped. Releasing the object does not end the child.
class Process final : public WaitableObject, public std::enable_shared_from_this<Process> {
public:
    ~Process() override;

    pid_t id() const { return pid_; }
    bool hasEnded() const { return isSignalled(); }
    // True once the process has ended; INFINITE waits without a limit.
    bool waitFor(DWORD milliseconds);
    // The exit status; a process ended by a signal gives 128 + the signal's number, one ended
    // by terminate() the code given there. Empty while it runs.
    std::optional<DWORD> exitCode() const;
    // SIGTERM, then SIGKILL when it still runs after `grace`; returns once the process has
    // ended. False when it had ended already.
    bool terminate(DWORD exitCode, std::chrono::milliseconds grace = std::chrono::milliseconds(3000));

    struct Start;

private:
    Process();
    void reap();

    pid_t pid_ = 0;
    mutable std::mutex mutex_;
    bool ended_ = false; // set before reaping: no signal is sent to a reused pid
    bool terminating_ = false;
    DWORD requestedCode_ = 0;
    DWORD exitCode_ = 0;
};

// Starts `program` (a path, or a name looked up in PATH) with `args` as argv[1...] exactly, in
// `workingFolder` (empty = ours). Null with a message in *error when it cannot be started.
std::shared_ptr<Process> StartProcess(const QString& program, const QStringList& args,
                                      const QString& workingFolder = {}, QString* error = nullptr,
                                      DWORD* win32Error = nullptr);

// Splits a command line as Windows programs do: blanks separate words; inside double quotes
// blanks are kept; 2n backslashes before a quote give n backslashes and the quote delimits,
// 2n+1 give n backslashes and a literal quote; a doubled quote inside quotes is a literal
// quote; other backslashes are literal. The first word (the program) takes no escapes: quotes
// in it only group (and are dropped), it ends at the first blank outside them.
QStringList SplitCommandLine(const QString& commandLine);

// Opens a file or URL with the desktop's handler (xdg-open, started without a shell and not
// waited for). False with a message when xdg-open is missing or the file does not exist.
bool OpenWithDesktop(const QString& pathOrUrl, QString* error = nullptr);

} // namespace vt
