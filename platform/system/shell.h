// The user's folders, temporary files and environment strings in the shape of the Win32 shell
// calls. The folders (docs/registry.md, "Folders"):
//   CSIDL_APPDATA         $XDG_CONFIG_HOME (~/.config)
//   CSIDL_LOCAL_APPDATA   $XDG_DATA_HOME (~/.local/share)
//   CSIDL_COMMON_APPDATA  $XDG_STATE_HOME (~/.local/state): Linux has no machine-wide folder
//                         every user may write, so the per-user state folder stands in
//   CSIDL_PERSONAL        the XDG documents folder (user-dirs.dirs, else ~/Documents)
//   CSIDL_DESKTOP(DIRECTORY) the XDG desktop folder (else ~/Desktop)
// With VANTREL_STATE_DIR set, all of them lie below <state>/shell/ instead. A folder is created
// when it is missing (as the XDG rules ask of programs), so CSIDL_FLAG_CREATE changes nothing;
// CSIDL_FLAG_DONT_VERIFY gives the path without creating it.
#pragma once

#include <filesystem>

#include <QString>

#include "platform/base/hresult.h"
#include "platform/base/types.h"
#include "platform/thread/handle.h"

constexpr int CSIDL_DESKTOP = 0x0000;
constexpr int CSIDL_PERSONAL = 0x0005;
constexpr int CSIDL_MYDOCUMENTS = CSIDL_PERSONAL;
constexpr int CSIDL_DESKTOPDIRECTORY = 0x0010;
constexpr int CSIDL_APPDATA = 0x001A;
constexpr int CSIDL_LOCAL_APPDATA = 0x001C;
constexpr int CSIDL_COMMON_APPDATA = 0x0023;
constexpr int CSIDL_FLAG_DONT_VERIFY = 0x4000;
constexpr int CSIDL_FLAG_CREATE = 0x8000;
constexpr int CSIDL_FLAG_MASK = 0xFF00;

constexpr DWORD SHGFP_TYPE_CURRENT = 0;
constexpr DWORD SHGFP_TYPE_DEFAULT = 1;

// Standard Win32 number, for GetEnvironmentVariable.

// path: a buffer of MAX_PATH characters, receives the folder without a trailing separator.
// E_INVALIDARG for an unknown folder id, E_FAIL (empty path) when the folder cannot be created
// or its path does not fit. The window and token are accepted and not used.
HRESULT SHGetFolderPath(void* hwnd, int csidl, void* token, DWORD flags, LPWSTR path);

// Creates a folder with all its missing parents. ERROR_SUCCESS, ERROR_ALREADY_EXISTS (a folder is
// there), ERROR_FILE_EXISTS (a file is in the way), ERROR_BAD_PATHNAME (empty or relative),
// ERROR_ACCESS_DENIED, ERROR_PATH_NOT_FOUND, ERROR_DISK_FULL.
int SHCreateDirectoryEx(void* hwnd, LPCWSTR path, const SECURITY_ATTRIBUTES* security);
int SHCreateDirectory(void* hwnd, LPCWSTR path);

// The temporary folder with a trailing "/": $TMPDIR or /tmp (<state>/tmp with VANTREL_STATE_DIR).
// Returns the length copied without the terminator, or the size needed with it when the buffer
// is too small.
DWORD GetTempPath(DWORD size, LPWSTR buffer);
// Builds "<path>/<up to 3 prefix characters><hex number>.tmp" into a MAX_PATH buffer. With
// unique 0 a free number is chosen and the empty file created (returns the number); otherwise
// only the name is built (returns unique). 0 on failure with the last error set.
UINT GetTempFileName(LPCWSTR path, LPCWSTR prefix, UINT unique, LPWSTR tempFileName);

// "%NAME%" replaced by the variable's value (exact name first, then ignoring case, as names are
// on Windows); an undefined reference stays as written. Returns the characters needed with the
// terminator; the result is written only when it fits. 0 with ERROR_INVALID_PARAMETER for a
// null source.
DWORD ExpandEnvironmentStrings(LPCWSTR source, LPWSTR destination, DWORD size);
// The value's length without the terminator when it fits, else the size needed with it; 0 with
// ERROR_ENVVAR_NOT_FOUND when the variable is not set.
DWORD GetEnvironmentVariable(LPCWSTR name, LPWSTR buffer, DWORD size);

namespace vt {
// The folder of a CSIDL (flag bits ignored), created unless `create` is false; empty for an
// unknown id or when it cannot be created.
std::filesystem::path ShellFolderPath(int csidl, bool create = true);
QString ExpandEnvironment(const QString& text);
} // namespace vt
