// The program's resources in Win32 shape: string tables and bitmaps by id, language modules that
// override strings, and version resources.
//
// Program resources live in resource folders, searched in order: the Qt resource folder
// ":/vantrel/resources" (every library of ours may add files there) and folders a program adds
// with vt::AddResourceFolder. A folder holds
//   strings/*.strings    string tables (the format of docs/language-modules.md), read in name order
//   bitmaps/<id>.bmp     bitmaps by id (or <id>.png), decoded to 32-bit pixels
// An id in more than one string table keeps its first text (a warning names the others).
//
// A language module is one string-table file (lang/<code>.strings beside the program), loaded as
// data with LoadResourceModule; its handle is odd, so it never equals a code module's handle.
// LoadStringW with a null handle, or the handle of any code module, reads the program resources;
// with a language module's handle only that module.
//
// Version resources: a binary of ours carries its version record in the ELF section
// ".vt_version" (VT_VERSION_RESOURCE below); GetFileVersionInfo reads it from the file, so the
// version of any of our binaries can be read without loading it.
#pragma once

#include <cstddef>
#include <cstdint>

#include <QByteArrayView>
#include <QHash>
#include <QImage>
#include <QString>
#include <QStringList>

#include "platform/base/hresult.h"
#include "platform/base/types.h"
#include "platform/ui/gdi.h"
#include "platform/win32/wintypes.h"

constexpr DWORD ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;

// Integer resource names.
inline bool IS_INTRESOURCE(const void* name)
{
    return (reinterpret_cast<std::uintptr_t>(name) >> 16) == 0;
}
inline LPCWSTR MAKEINTRESOURCEW(WORD id)
{
    return reinterpret_cast<LPCWSTR>(static_cast<std::uintptr_t>(id));
}
inline LPCWSTR MAKEINTRESOURCE(WORD id)
{
    return MAKEINTRESOURCEW(id);
}

// Loads a language module. A relative path is taken relative to the program's folder; a name
// ending in ".dll" (any case) stands for the same name ending in ".strings"; when no file has the
// exact name, one whose name differs only in case is taken (Windows names are case-blind). Null
// with ERROR_MOD_NOT_FOUND when there is no such file, ERROR_BAD_EXE_FORMAT when it is no string
// table (binary data, larger than 16 MiB). Lines it cannot read are skipped with a warning.
HINSTANCE LoadResourceModule(LPCWSTR path);
// FALSE with ERROR_INVALID_HANDLE for a handle LoadResourceModule did not give or already freed.
BOOL FreeResourceModule(HINSTANCE module);

// The string of that id. cch 0: *reinterpret_cast<LPCWSTR*>(buffer) receives a read-only pointer
// to the text (not terminated; valid while its module is loaded) and the length is returned.
// Otherwise at most cch-1 characters and a terminator are copied and their number returned. An
// empty text counts as missing (as in Windows string tables): 0 with buffer[0] = 0 and
// ERROR_RESOURCE_NAME_NOT_FOUND; ERROR_INVALID_HANDLE for a freed language module.
int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int cch);
inline int LoadString(HINSTANCE module, UINT id, LPWSTR buffer, int cch)
{
    return LoadStringW(module, id, buffer, cch);
}

// A bitmap of the program resources as a bitmap object (DeleteObject frees it). Language modules
// hold no bitmaps. Null with ERROR_RESOURCE_NAME_NOT_FOUND for an unknown id or a name that is
// not an integer id.
HBITMAP LoadBitmapW(HINSTANCE module, LPCWSTR name);
inline HBITMAP LoadBitmap(HINSTANCE module, LPCWSTR name)
{
    return LoadBitmapW(module, name);
}

// Version information.
struct VS_FIXEDFILEINFO {
    DWORD dwSignature;
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};
constexpr DWORD VS_FFI_SIGNATURE = 0xFEEF04BD;
constexpr DWORD VS_FFI_STRUCVERSION = 0x00010000;
constexpr DWORD VFT_APP = 0x1;

// The size of the file's version information, 0 when it has none (ERROR_RESOURCE_TYPE_NOT_FOUND)
// or cannot be read (ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED). *handle is set to 0.
DWORD GetFileVersionInfoSizeW(LPCWSTR path, LPDWORD handle);
// Fills data with the information (ERROR_INSUFFICIENT_BUFFER when size is too small).
BOOL GetFileVersionInfoW(LPCWSTR path, DWORD handle, DWORD size, LPVOID data);
// In the filled block: "\" the VS_FIXEDFILEINFO, "\VarFileInfo\Translation" the language and code
// page as one DWORD (language in the low word), "\StringFileInfo\<language><code page>\<Name>"
// (eight hex digits; names and digits are case-blind) a terminated text, size in characters with
// the terminator. FALSE for anything else, a text left empty, or a block that is not one.
BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* value, UINT* size);

namespace vt {

// The version record as a binary carries it. Fields a record leaves out stay zero or empty.
struct VersionResource {
    static constexpr char kMagic[8] = {'V', 'T', 'V', 'E', 'R', 'S', '1', '\0'};
    static constexpr std::size_t kTextSize = 256; // 255 characters and the terminator

    char magic[8] = {'V', 'T', 'V', 'E', 'R', 'S', '1', '\0'};
    WORD language = 0x0809; // English (United Kingdom)
    WORD codePage = 1200; // UTF-16
    WORD fileVersion[4] = {}; // major, minor, third, fourth
    WORD productVersion[4] = {}; // the fourth is the build type
    char16_t companyName[kTextSize] = {};
    char16_t fileDescription[kTextSize] = {};
    char16_t fileVersionText[kTextSize] = {};
    char16_t internalName[kTextSize] = {};
    char16_t legalCopyright[kTextSize] = {};
    char16_t originalFilename[kTextSize] = {};
    char16_t productName[kTextSize] = {};
    char16_t productVersionText[kTextSize] = {};
};

// The version record in the bytes of a binary (its ELF section ".vt_version"); false when there
// is none or the bytes are no ELF64 file.
bool ReadVersionResource(QByteArrayView file, VersionResource* out);

// String tables.
using StringTable = QHash<UINT, QString>;
// Parses a string-table file. False when the bytes are no string table (a zero byte, more than
// 16 MiB); otherwise true, with every line that could not be read described in *problems.
bool ParseStringTable(QByteArrayView bytes, StringTable* table, QStringList* problems = nullptr);

// Adds a folder (a path on disk or a Qt resource path) after those searched already.
void AddResourceFolder(const QString& folder);

// The text of the id, as LoadStringW finds it; false when there is none (or it is empty).
bool LoadResourceString(HINSTANCE module, UINT id, QString* text);
// The bitmap of the id in the program resources, 32-bit; a null image when there is none.
QImage LoadResourceBitmap(UINT id);
// The bytes of the first file with that path (relative to a resource folder); false when no
// folder has it or it is larger than 16 MiB.
bool ReadResourceFile(const QString& relative, QByteArray* bytes, QString* path = nullptr);

} // namespace vt

// Places this binary's version record, once per program or library:
//   VT_VERSION_RESOURCE({.fileVersion = {2, 3, 7, 0}, .productVersion = {2, 3, 7, 0},
//                        .companyName = u"...", .productName = u"..."});
// VT_PROJECT_VERSION gives the four numbers of the CMake project's version (the fourth 0).
#define VT_VERSION_RESOURCE(...)                                                                         \
    [[gnu::used, gnu::section(".vt_version")]] static const ::vt::VersionResource vt_version_resource_ = \
        ::vt::VersionResource __VA_ARGS__
#if defined(VANTREL_VERSION_MAJOR) && defined(VANTREL_VERSION_MINOR) && defined(VANTREL_VERSION_PATCH)
#define VT_PROJECT_VERSION                                                     \
    {                                                                          \
        VANTREL_VERSION_MAJOR, VANTREL_VERSION_MINOR, VANTREL_VERSION_PATCH, 0 \
    }
#endif
