// The registry: a hierarchical key/value store in the Win32 shape, kept in text files (one per
// hive) that several processes share safely. The file format and the visibility rules are in
// docs/registry.md.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include <QString>
#include <QStringList>

#include "platform/base/hresult.h"
#include "platform/base/types.h"

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using LSTATUS = LONG;
using REGSAM = DWORD;

// The predefined roots carry the sign-extended values of Win32. Macros rather than constants so
// that static initialisers elsewhere may use them.
#define VT_PREDEFINED_HKEY(v) (reinterpret_cast<HKEY>(static_cast<std::intptr_t>(static_cast<LONG>(v))))
#define HKEY_CLASSES_ROOT VT_PREDEFINED_HKEY(0x80000000u)
#define HKEY_CURRENT_USER VT_PREDEFINED_HKEY(0x80000001u)
#define HKEY_LOCAL_MACHINE VT_PREDEFINED_HKEY(0x80000002u)
// Named for callers that map root names; this store has no such hives (ERROR_INVALID_HANDLE).
#define HKEY_USERS VT_PREDEFINED_HKEY(0x80000003u)
#define HKEY_CURRENT_CONFIG VT_PREDEFINED_HKEY(0x80000005u)

// RegGetValue's type-filter results (standard Win32 numbers).

// Access rights are accepted and checked for validity of the handle only: every hive file is
// writable by its owner, as for an administrator on Windows.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200; // one view only here: accepted, no effect
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_EXECUTE = KEY_READ;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;

constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// RegGetValue's type filter and options.
constexpr DWORD RRF_RT_REG_NONE = 0x00000001;
constexpr DWORD RRF_RT_REG_SZ = 0x00000002;
constexpr DWORD RRF_RT_REG_EXPAND_SZ = 0x00000004;
constexpr DWORD RRF_RT_REG_BINARY = 0x00000008;
constexpr DWORD RRF_RT_REG_DWORD = 0x00000010;
constexpr DWORD RRF_RT_REG_MULTI_SZ = 0x00000020;
constexpr DWORD RRF_RT_REG_QWORD = 0x00000040;
constexpr DWORD RRF_RT_DWORD = RRF_RT_REG_BINARY | RRF_RT_REG_DWORD;
constexpr DWORD RRF_RT_QWORD = RRF_RT_REG_BINARY | RRF_RT_REG_QWORD;
constexpr DWORD RRF_RT_ANY = 0x0000FFFF;
constexpr DWORD RRF_SUBKEY_WOW6464KEY = 0x00010000;
constexpr DWORD RRF_SUBKEY_WOW6432KEY = 0x00020000;
constexpr DWORD RRF_NOEXPAND = 0x10000000;
constexpr DWORD RRF_ZEROONFAILURE = 0x20000000;

LSTATUS RegOpenKeyEx(HKEY key, LPCWSTR subKey, DWORD options, REGSAM sam, HKEY* result);
LSTATUS RegCreateKeyEx(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR cls, DWORD options, REGSAM sam, void* security,
                       HKEY* result, DWORD* disposition);
LSTATUS RegQueryValueEx(HKEY key, LPCWSTR name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* cbData);
LSTATUS RegSetValueEx(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD cbData);
LSTATUS RegGetValue(HKEY key, LPCWSTR subKey, LPCWSTR value, DWORD flags, DWORD* type, void* data, DWORD* cbData);
LSTATUS RegEnumKeyEx(HKEY key, DWORD index, LPWSTR name, DWORD* cchName, DWORD* reserved, LPWSTR cls, DWORD* cchClass,
                     FILETIME* lastWrite);
LSTATUS RegEnumValue(HKEY key, DWORD index, LPWSTR name, DWORD* cchName, DWORD* reserved, DWORD* type, BYTE* data,
                     DWORD* cbData);
LSTATUS RegQueryInfoKey(HKEY key, LPWSTR cls, DWORD* cchClass, DWORD* reserved, DWORD* subKeys, DWORD* maxSubKeyLen,
                        DWORD* maxClassLen, DWORD* values, DWORD* maxValueNameLen, DWORD* maxValueLen,
                        DWORD* securityDescriptor, FILETIME* lastWrite);
LSTATUS RegDeleteKey(HKEY key, LPCWSTR subKey);
LSTATUS RegDeleteValue(HKEY key, LPCWSTR name);
LSTATUS RegDeleteTree(HKEY key, LPCWSTR subKey);
LSTATUS RegCloseKey(HKEY key);
LSTATUS RegFlushKey(HKEY key);

// An owning key handle in the shape of ATL's CRegKey.
class CRegKey {
public:
    CRegKey() noexcept = default;
    explicit CRegKey(HKEY key) noexcept : m_hKey(key) {}
    CRegKey(CRegKey&& other) noexcept : m_hKey(other.Detach()) {}
    CRegKey& operator=(CRegKey&& other) noexcept;
    CRegKey(const CRegKey&) = delete;
    CRegKey& operator=(const CRegKey&) = delete;
    ~CRegKey() { Close(); }

    operator HKEY() const noexcept { return m_hKey; }

    LONG Open(HKEY parent, LPCWSTR keyName, REGSAM sam = KEY_READ | KEY_WRITE);
    LONG Create(HKEY parent, LPCWSTR keyName, LPWSTR cls = nullptr, DWORD options = REG_OPTION_NON_VOLATILE,
                REGSAM sam = KEY_READ | KEY_WRITE, void* security = nullptr, DWORD* disposition = nullptr);
    LONG Close() noexcept;
    void Attach(HKEY key) noexcept;
    HKEY Detach() noexcept;
    LONG Flush();

    // *chars: in, the buffer's size in characters; out, the characters written or needed,
    // terminator included. ERROR_MORE_DATA when the buffer is too small.
    LONG QueryStringValue(LPCWSTR name, LPWSTR value, ULONG* chars);
    LONG SetStringValue(LPCWSTR name, LPCWSTR value, DWORD type = REG_SZ);
    LONG QueryMultiStringValue(LPCWSTR name, LPWSTR value, ULONG* chars);
    LONG SetMultiStringValue(LPCWSTR name, LPCWSTR value);
    LONG QueryDWORDValue(LPCWSTR name, DWORD& value);
    LONG SetDWORDValue(LPCWSTR name, DWORD value);
    LONG QueryQWORDValue(LPCWSTR name, ULONGLONG& value);
    LONG SetQWORDValue(LPCWSTR name, ULONGLONG value);
    LONG QueryBinaryValue(LPCWSTR name, void* value, ULONG* bytes);
    LONG SetBinaryValue(LPCWSTR name, const void* value, ULONG bytes);
    LONG QueryValue(LPCWSTR name, DWORD* type, void* data, ULONG* bytes);
    LONG SetValue(LPCWSTR name, DWORD type, const void* data, ULONG bytes);
    // The older forms: a string (the default value when name is null) and a DWORD.
    LONG QueryValue(LPWSTR value, LPCWSTR name, DWORD* chars);
    LONG QueryValue(DWORD& value, LPCWSTR name);
    // Creates keyName below this key and sets its value `name` (default when null).
    LONG SetKeyValue(LPCWSTR keyName, LPCWSTR value, LPCWSTR name = nullptr);
    LONG DeleteSubKey(LPCWSTR subKey); // fails on a key that has subkeys
    LONG RecurseDeleteKey(LPCWSTR subKey); // the key and everything below it
    LONG DeleteValue(LPCWSTR name);
    // *chars: in, the buffer's size in characters (terminator included); out, the name's length.
    LONG EnumKey(DWORD index, LPWSTR name, DWORD* chars, FILETIME* lastWrite = nullptr);

    HKEY m_hKey = nullptr;
};

namespace vt {
// Conveniences over the same store. subKey may be empty (the key itself).
std::optional<QString> RegQueryString(HKEY key, const QString& subKey, const QString& name);
std::optional<DWORD> RegQueryDword(HKEY key, const QString& subKey, const QString& name);
std::optional<ULONGLONG> RegQueryQword(HKEY key, const QString& subKey, const QString& name);
// Create subKey when missing and set the value.
LSTATUS RegSetString(HKEY key, const QString& subKey, const QString& name, const QString& value, DWORD type = REG_SZ);
LSTATUS RegSetDword(HKEY key, const QString& subKey, const QString& name, DWORD value);
LSTATUS RegSetQword(HKEY key, const QString& subKey, const QString& name, ULONGLONG value);
// Names in enumeration order (subkeys sorted case-insensitively, values in the order they were
// first set); empty when the key is missing.
QStringList RegSubKeyNames(HKEY key, const QString& subKey);
QStringList RegValueNames(HKEY key, const QString& subKey);
bool RegKeyExists(HKEY key, const QString& subKey);

// The folders that hold the machine hives (HKEY_CLASSES_ROOT, HKEY_LOCAL_MACHINE) and the user
// hive (HKEY_CURRENT_USER). The machine folder may lie over a base folder that this process only
// reads: calls see the base's hives with the machine folder's layers applied, and every change
// goes into the layer (docs/registry.md). By default the machine folder is <stage>/etc/registry
// without a base, or, when the state folder is moved, WritableLocation(MachineRegistry) over
// <stage>/etc/registry as its base; the user folder is WritableLocation(Config). An empty machine
// folder restores that default (and ignores the base given). Handles opened before keep working
// on the hive they were opened on.
void SetRegistryFolders(const std::filesystem::path& machineFolder, const std::filesystem::path& userFolder,
                        const std::filesystem::path& machineBaseFolder = {});
inline void SetRegistryRootsForTesting(const std::filesystem::path& machineFolder,
                                       const std::filesystem::path& userFolder,
                                       const std::filesystem::path& machineBaseFolder = {})
{
    SetRegistryFolders(machineFolder, userFolder, machineBaseFolder);
}
std::filesystem::path MachineRegistryFolder();
// Empty when the machine hives have no base.
std::filesystem::path MachineRegistryBaseFolder();
std::filesystem::path UserRegistryFolder();
// The hive file of a predefined root, as currently resolved (the layer where there is a base);
// empty for any other handle.
std::filesystem::path RegistryHiveFile(HKEY root);

// What keeps a root's hive from being read: the damaged file (its layer's or its base's) and
// why; reads of the root fail with ERROR_BADDB meanwhile, and the next change to a damaged file
// sets it aside as ".corrupt" and starts it empty. Nothing when the hive reads well.
struct RegistryDamage {
    std::filesystem::path file;
    QString why;
};
std::optional<RegistryDamage> RegistryDamageOf(HKEY root);
} // namespace vt
