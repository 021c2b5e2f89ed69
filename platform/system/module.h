// Modules: shared libraries and the program itself, in the shape of the Win32 module calls.
//
// Name rules of LoadLibrary (Windows callers say "x.dll"):
//   - an absolute path is used as given; a relative one is taken relative to the PROGRAM's
//     folder, never the working folder (vt::LoadModuleRelativeTo for another base);
//   - when the file does not exist, in this order: the name with ".so" appended when it has no
//     extension; a ".dll" suffix (any case) replaced by ".so"; "foo.dll" as "libfoo.so".
#pragma once

#include <cstddef>
#include <filesystem>

#include <QString>

#include "platform/base/types.h"

struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;
using FARPROC = INT_PTR (*)();

// On failure returns null with GetLastError() == ERROR_MOD_NOT_FOUND; vt::LastModuleError()
// holds the loader's text. Each successful load takes a reference that FreeLibrary releases.
HMODULE LoadLibrary(LPCWSTR path);
BOOL FreeLibrary(HMODULE module);
// Null with ERROR_PROC_NOT_FOUND when the symbol is missing.
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
// module null = the program. Returns the characters copied without the terminator. When the
// buffer is too small the path is truncated to size-1 characters plus a terminator, size is
// returned and the last error is ERROR_INSUFFICIENT_BUFFER. 0 with ERROR_MOD_NOT_FOUND for an
// unknown module.
DWORD GetModuleFileName(HMODULE module, LPWSTR buffer, DWORD size);
// null = the program; otherwise the already loaded module with that file name (the name part
// alone or a full path, the LoadLibrary extension rules applied), or null with
// ERROR_MOD_NOT_FOUND. Takes no reference.
HMODULE GetModuleHandle(LPCWSTR name);

namespace vt {
// The loader's text of the last failed LoadLibrary/GetProcAddress on this thread.
QString LastModuleError();
// Loads `relative` relative to the folder of the module `base` (null = the program).
HMODULE LoadModuleRelativeTo(HMODULE base, const std::filesystem::path& relative);
// Loads `relative` relative to the folder of the module that contains `address` (e.g. the
// address of a static object of the calling library).
HMODULE LoadModuleRelativeTo(const void* address, const std::filesystem::path& relative);
HMODULE LoadModuleRelativeTo(std::nullptr_t, const std::filesystem::path& relative); // the program
// The module that contains the code or data at `address` (takes no reference), or null.
HMODULE ModuleFromAddress(const void* address);
// The file of a module (null = the program); empty for an unknown handle.
std::filesystem::path ModulePath(HMODULE module);
std::filesystem::path ProgramPath();
std::filesystem::path ProgramFolder();
// The root of the relocatable install tree: the folder above the one holding this library
// (build/stage in a build tree).
std::filesystem::path StageFolder();
QString ModulePathString(HMODULE module);
} // namespace vt
