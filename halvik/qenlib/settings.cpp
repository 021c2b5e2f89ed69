/*
 * Reads and writes named settings through one of two backends, INI files by way of iniparser or
 * the registry. Settings chooses the backend by type, opens the group and forwards reads to it.
 * Each backend works on a user and a system or machine store, and a read takes the first one that
 * yields the name. INI changes stay in memory until the backend is destroyed, while registry
 * changes go straight to the open key. Opening a group changes the section or path that later
 * calls use, so it must come before them.
 */
#include "settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

extern "C" {
#include <iniparser/iniparser.h>
}

#include <QString>

#include "log.h"
#include "platform/base/locations.h"
#include "platform/system/registry.h"

namespace qenlib {

namespace {

// All INI work of the process shares one lock: iniparser is not thread-safe.
std::mutex g_iniLock;

// A variable that is set but empty gives the default too.
std::string Env(const char* name, const std::string& def)
{
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : def;
}

// A moved state folder takes the user's files with it.
std::string UserConfigDir()
{
    if (vt::StateDirOverridden())
        return vt::WritableLocation(vt::Writable::Config).string();
    return Env("XDG_CONFIG_HOME", Env("HOME", ".") + "/.config");
}

std::string SystemConfigDir(const char* def)
{
    return Env("ZOLVO_SYSTEM_CONFIG_DIR", def);
}

// True for a leading slash, two leading backslashes or a drive with a separator; C:\x qualifies,
// but C:x does not.
bool IsAbsolute(const std::string& s)
{
    if (s.rfind("//", 0) == 0 || s.rfind("\\\\", 0) == 0 || s.rfind('/', 0) == 0)
        return true;
    return s.size() >= 3 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':' &&
           (s[2] == '\\' || s[2] == '/');
}

std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

constexpr const char* kDword = "dword:";
constexpr const char* kText = "sz:";

// Accepts plain decimal digits up to 4294967295 and leaves *v alone on failure.
bool ParseUnsigned(const std::string& text, std::uint32_t* v)
{
    // strtoull would skip leading spaces and turn -1 into a huge number, so the first character
    // must be a digit.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])))
        return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(text.c_str(), &end, 10);
    // A non-zero *end means trailing text: 12a is refused rather than read as 12.
    if (errno || *end || n > 0xFFFFFFFFull)
        return false;
    *v = static_cast<std::uint32_t>(n);
    return true;
}

// Unlike the unsigned form this lets strtoll take a sign or leading spaces; the range check then
// holds the result to 32 bits.
bool ParseSigned(const std::string& text, std::int32_t* v)
{
    errno = 0;
    char* end = nullptr;
    const long long n = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || errno || *end || n < INT32_MIN || n > INT32_MAX)
        return false;
    *v = static_cast<std::int32_t>(n);
    return true;
}

} // namespace

SettingsBackendIniFile::SettingsBackendIniFile(const std::string& nameOrPath) : m_section("General")
{
    // An absolute path fills only the user store. The system store's path stays empty, so loading
    // and settling pass over it.
    if (IsAbsolute(nameOrPath)) {
        m_store[kUser].path = nameOrPath;
    } else {
        m_store[kSystem].path = SystemConfigDir("/etc") + "/" + nameOrPath + ".conf";
        m_store[kUser].path = UserConfigDir() + "/" + nameOrPath + "_user.conf";
    }
    load();
}

// The typed flag switches on two things together: values carry a type prefix, and groups nest.
SettingsBackendIniFile::SettingsBackendIniFile(const std::string& userPath, const std::string& systemPath, bool typed)
    : m_section("General"), m_typed(typed), m_nested(typed)
{
    m_store[kUser].path = userPath;
    m_store[kSystem].path = systemPath;
    load();
}

// A file that is absent or unreadable leaves its dictionary null, and lookups skip that store.
void SettingsBackendIniFile::load()
{
    std::lock_guard<std::mutex> lock(g_iniLock);
    for (Store& s : m_store)
        if (!s.path.empty() && ::access(s.path.c_str(), R_OK) == 0)
            s.dict = iniparser_load(s.path.c_str());
}

SettingsBackendIniFile::~SettingsBackendIniFile()
{
    std::lock_guard<std::mutex> lock(g_iniLock);
    for (Store& s : m_store) {
        // A store becomes Writable only in settle, which runs from set and remove; an object that
        // was only read from therefore leaves its files unwritten.
        if (s.state == Writable && s.dict)
            save(s);
        if (s.dict)
            iniparser_freedict(s.dict);
    }
}

// Runs with g_iniLock held by the destructor and must not take it again.
void SettingsBackendIniFile::save(Store& store)
{
    // A crash or a full disk while writing leaves the old file: the new one replaces it only
    // once it is complete on disk.
    std::string tmp = store.path + ".XXXXXX";
    // The temporary file sits beside the target, so the rename stays within one file system and
    // replaces the old file in one step.
    const int fd = ::mkstemp(tmp.data());
    FILE* f = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
    bool ok = f != nullptr;
    if (ok) {
        // mkstemp creates the file for its owner alone, so the old file's permission bits are
        // copied over, or 0644 is used if it cannot be examined.
        struct stat st {};
        ::fchmod(fd, ::stat(store.path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
        iniparser_dump_ini(store.dict, f);
        // The order matters: fflush empties the stdio buffer into the kernel, and only then can
        // fsync push it to disk.
        ok = std::fflush(f) == 0 && ::fsync(fd) == 0;
        // fclose stands first so that the file is closed even after an earlier failure.
        ok = std::fclose(f) == 0 && ok;
        ok = ok && std::rename(tmp.c_str(), store.path.c_str()) == 0;
    } else if (fd >= 0) {
        ::close(fd);
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        qenlib::log(3, "qenlib::Settings", "Unable to save file %s, changes will get lost.", store.path.c_str());
    }
}

// iniparser keeps its keys in lower case, so section General and name Debug become general:debug,
// and names match whatever their case.
std::string SettingsBackendIniFile::key(const std::string& name) const
{
    return Lower(m_section + ":" + name);
}

void SettingsBackendIniFile::openGroup(const std::string& name)
{
    // Nested, opening A and then B gives A/B, and an empty name changes nothing. Otherwise B
    // replaces A, and an empty name returns to General.
    if (m_nested)
        m_section = name.empty() ? m_section : (m_section == "General" ? name : m_section + "/" + name);
    else
        m_section = name.empty() ? "General" : name;
}

void SettingsBackendIniFile::enumerateGroups(int scope, std::vector<std::string>* names)
{
    if (!names)
        return;
    std::lock_guard<std::mutex> lock(g_iniLock);
    // Scope 0 means the user store and 1 the system store; other values take the system store if
    // it was loaded, else the user store.
    const Store& s = scope == 0                              ? m_store[kUser]
                     : (scope == 1 || m_store[kSystem].dict) ? m_store[kSystem]
                                                             : m_store[kUser];
    if (!s.dict)
        return;
    const int n = iniparser_getnsec(s.dict);
    for (int i = 0; i < n; ++i)
        if (const char* sec = iniparser_getsecname(s.dict, i))
            names->push_back(sec);
}

// Goes through the stores in the order of m_store and stops at the first that has a value, leaving
// *text alone if there is none.
bool SettingsBackendIniFile::lookup(const std::string& name, std::string* text)
{
    std::lock_guard<std::mutex> lock(g_iniLock);
    const std::string k = key(name);
    for (const Store& s : m_store) {
        if (!s.dict || !iniparser_find_entry(s.dict, k.c_str()))
            continue;
        const char* v = iniparser_getstring(s.dict, k.c_str(), nullptr);
        if (!v)
            continue;
        *text = v;
        return true;
    }
    return false;
}

std::string SettingsBackendIniFile::getString(const std::string& name, const std::string& def, bool* found)
{
    std::string text;
    bool ok = lookup(name, &text);
    if (ok && m_typed) {
        // A value of another type in the first store that has it hides the other store.
        ok = text.rfind(kText, 0) == 0;
        text = ok ? text.substr(3) : std::string();
    }
    if (found)
        *found = ok;
    return ok ? text : def;
}

// Gives the default when the name is missing, the type prefix is wrong or the number does not
// parse. The text is decimal: dword:16 yields 16.
std::uint32_t SettingsBackendIniFile::getUInt(const std::string& name, std::uint32_t def, bool* found)
{
    std::string text;
    std::uint32_t v = 0;
    bool ok = lookup(name, &text);
    if (ok && m_typed) {
        ok = text.rfind(kDword, 0) == 0;
        // 6 is the length of the dword: prefix.
        text = ok ? text.substr(6) : std::string();
    }
    ok = ok && ParseUnsigned(text, &v);
    if (found)
        *found = ok;
    return ok ? v : def;
}

std::int32_t SettingsBackendIniFile::getInt(const std::string& name, std::int32_t def, bool* found)
{
    if (m_typed) {
        // One 32-bit value type serves both.
        bool ok = false;
        // The flag, not the value, tells whether the name was found, since 0 is a valid setting. A
        // stored 4294967295 comes back as -1.
        const std::uint32_t v = getUInt(name, 0, &ok);
        if (found)
            *found = ok;
        return ok ? static_cast<std::int32_t>(v) : def;
    }
    std::string text;
    std::int32_t v = 0;
    const bool ok = lookup(name, &text) && ParseSigned(text, &v);
    if (found)
        *found = ok;
    return ok ? v : def;
}

// Finds out once for each store whether it can be written and remembers the answer. The caller
// holds g_iniLock.
void SettingsBackendIniFile::settle()
{
    for (Store& s : m_store) {
        if (s.state != Untried)
            continue;
        // Mode a+ leaves existing content intact but creates a missing file, so the first change
        // can leave an empty file behind until the save.
        FILE* f = s.path.empty() ? nullptr : std::fopen(s.path.c_str(), "a+");
        s.state = f ? Writable : NotWritable;
        if (f)
            std::fclose(f);
    }
}

// Changes the dictionary only, and true means the value is in memory, not on disk. The system
// store is preferred when it is writable.
bool SettingsBackendIniFile::set(const std::string& name, const std::string& text)
{
    std::lock_guard<std::mutex> lock(g_iniLock);
    settle();
    Store* target = m_store[kSystem].state == Writable ? &m_store[kSystem]
                    : m_store[kUser].state == Writable ? &m_store[kUser]
                                                       : nullptr;
    if (!target)
        return false;
    if (!target->dict)
        target->dict = dictionary_new(0);
    if (!target->dict)
        return false;
    // The section needs an entry of its own, with a null value, because iniparser writes out the
    // sections it finds and then the keys below them.
    return iniparser_set(target->dict, Lower(m_section).c_str(), nullptr) == 0 &&
           iniparser_set(target->dict, key(name).c_str(), text.c_str()) == 0;
}

bool SettingsBackendIniFile::setString(const std::string& name, const std::string& text)
{
    return set(name, m_typed ? kText + text : text);
}

bool SettingsBackendIniFile::setUInt(const std::string& name, std::uint32_t value)
{
    return set(name, (m_typed ? kDword : "") + std::to_string(value));
}

bool SettingsBackendIniFile::setInt(const std::string& name, std::int32_t value)
{
    // Negative numbers are stored by their 32-bit pattern: -1 becomes dword:4294967295, which the
    // typed getInt turns back into -1.
    if (m_typed)
        return setUInt(name, static_cast<std::uint32_t>(value));
    return set(name, std::to_string(value));
}

// Removes the name from both stores where they are writable, so that no copy there shows through;
// true if at least one held it.
bool SettingsBackendIniFile::remove(const std::string& name)
{
    std::lock_guard<std::mutex> lock(g_iniLock);
    settle();
    bool any = false;
    const std::string k = key(name);
    for (Store& s : m_store)
        if (s.state == Writable && s.dict && iniparser_find_entry(s.dict, k.c_str())) {
            iniparser_unset(s.dict, k.c_str());
            any = true;
        }
    return any;
}

namespace {

// The registry calls take UTF-16, while the rest of this code passes UTF-8.
std::u16string Wide(const std::string& text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size())).toStdU16String();
}

HKEY Handle(void* key)
{
    return static_cast<HKEY>(key);
}

} // namespace

SettingsBackendWinRegistry::SettingsBackendWinRegistry(const std::string& nameOrPath)
{
    // Two leading backslashes mark a full path: \\HKCU\Software\X gives the root HKEY_CURRENT_USER
    // and the path Software\X. Other names go below a fixed path that is opened under both roots.
    if (nameOrPath.rfind("\\\\", 0) == 0) {
        m_absolute = true;
        static const struct {
            const char* prefix;
            HKEY root;
        } roots[] = {{"HKLM\\", HKEY_LOCAL_MACHINE},
                     {"HKCU\\", HKEY_CURRENT_USER},
                     {"HKCR\\", HKEY_CLASSES_ROOT},
                     {"HKCC\\", HKEY_CURRENT_CONFIG},
                     {"HKU\\", HKEY_USERS}};
        const std::string rest = nameOrPath.substr(2);
        for (const auto& r : roots)
            if (rest.rfind(r.prefix, 0) == 0) {
                m_root = r.root;
                m_path = rest.substr(std::string(r.prefix).size());
            }
    } else {
        m_path = "SOFTWARE\\Zolvo\\" + nameOrPath;
    }
    open();
}

SettingsBackendWinRegistry::~SettingsBackendWinRegistry()
{
    close();
}

void SettingsBackendWinRegistry::open()
{
    const std::u16string path = Wide(m_path);
    // Tries full access first and falls back to reading. The flag stored with the handle decides
    // later whether writes and removals may use it; if both attempts fail, the key stays empty.
    const auto openOne = [&](HKEY root, Key* key) {
        HKEY h = nullptr;
        if (RegOpenKeyEx(root, path.c_str(), 0, KEY_ALL_ACCESS, &h) == ERROR_SUCCESS) {
            *key = {h, true};
        } else if (RegOpenKeyEx(root, path.c_str(), 0, KEY_READ, &h) == ERROR_SUCCESS) {
            *key = {h, false};
        }
    };
    if (m_absolute) {
        // A full path has a single root, and its handle is kept in m_user, so the machine key
        // stays empty.
        if (m_root)
            openOne(Handle(m_root), &m_user);
        return;
    }
    openOne(HKEY_CURRENT_USER, &m_user);
    openOne(HKEY_LOCAL_MACHINE, &m_machine);
}

void SettingsBackendWinRegistry::close()
{
    for (Key* k : {&m_user, &m_machine}) {
        if (k->handle)
            RegCloseKey(Handle(k->handle));
        *k = {};
    }
}

void SettingsBackendWinRegistry::openGroup(const std::string& name)
{
    // Closing clears both keys, so copies are kept for their writable flags; the handles in them
    // are closed and must not be used.
    const Key oldUser = m_user, oldMachine = m_machine;
    close();
    if (!name.empty())
        m_path += "\\" + name;
    open();
    // One existing key is enough. A new one is created only if the group is missing under both
    // roots.
    if (m_user.handle || m_machine.handle)
        return;
    HKEY root = nullptr;
    // Creation needs a root whose previous key was writable, the machine root being preferred.
    // Without one both handles stay null: reads then give defaults and writes return false.
    if (m_absolute)
        root = oldUser.writable ? Handle(m_root) : nullptr;
    else if (oldMachine.writable)
        root = HKEY_LOCAL_MACHINE;
    else if (oldUser.writable)
        root = HKEY_CURRENT_USER;
    HKEY h = nullptr;
    if (root && RegCreateKeyEx(root, Wide(m_path).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr) ==
                    ERROR_SUCCESS)
        (root == HKEY_LOCAL_MACHINE && !m_absolute ? m_machine : m_user) = {h, true};
}

void SettingsBackendWinRegistry::enumerateGroups(int scope, std::vector<std::string>* names)
{
    if (!names)
        return;
    const Key& key = scope == 0 ? m_user : (scope == 1 || m_machine.handle ? m_machine : m_user);
    if (!key.handle)
        return;
    for (DWORD i = 0;; ++i) {
        char16_t buffer[257];
        // Reset in each round, because the call replaces the buffer size with the length of the
        // name it found.
        DWORD chars = 257;
        if (RegEnumKeyEx(Handle(key.handle), i, buffer, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names->push_back(QString::fromUtf16(buffer, qsizetype(chars)).toStdString());
    }
}

// Reads from the user key first, then the machine key. A value longer than max bytes makes the
// call fail, so the search moves on as if it were missing.
bool SettingsBackendWinRegistry::query(const std::string& name, std::uint32_t* type, std::vector<unsigned char>* data,
                                       std::size_t max)
{
    const std::u16string value = Wide(name);
    for (const Key* k : {&m_user, &m_machine}) {
        if (!k->handle)
            continue;
        data->assign(max, 0);
        DWORD t = 0, size = static_cast<DWORD>(max);
        if (RegQueryValueEx(Handle(k->handle), value.c_str(), nullptr, &t, data->data(), &size) == ERROR_SUCCESS) {
            data->resize(size);
            *type = t;
            return true;
        }
    }
    return false;
}

std::string SettingsBackendWinRegistry::getString(const std::string& name, const std::string& def, bool* found)
{
    if (found)
        *found = false;
    std::uint32_t type = 0;
    std::vector<unsigned char> data;
    // A value of another type ends in the default without a look at the other key, since the query
    // stops at its first success.
    if (!query(name, &type, &data, 511) || type != REG_SZ)
        return def;
    // Halving the byte count drops an odd last byte; the copy also avoids reading the byte buffer
    // as 16-bit units.
    std::u16string text(data.size() / 2, u'\0');
    std::memcpy(text.data(), data.data(), text.size() * 2);
    // Stored text may or may not include its terminating zero, so trailing zeros are stripped.
    while (!text.empty() && text.back() == u'\0')
        text.pop_back();
    if (found)
        *found = true;
    return QString::fromStdU16String(text).toStdString();
}

std::uint32_t SettingsBackendWinRegistry::getUInt(const std::string& name, std::uint32_t def, bool* found)
{
    if (found)
        *found = false;
    std::uint32_t type = 0;
    std::vector<unsigned char> data;
    if (!query(name, &type, &data, 4) || type != REG_DWORD || data.size() != 4)
        return def;
    std::uint32_t value = 0;
    std::memcpy(&value, data.data(), 4);
    if (found)
        *found = true;
    return value;
}

std::int32_t SettingsBackendWinRegistry::getInt(const std::string& name, std::int32_t def, bool* found)
{
    // The default survives the trip through unsigned: -1 becomes 4294967295 and returns as -1.
    return static_cast<std::int32_t>(getUInt(name, static_cast<std::uint32_t>(def), found));
}

// Tries the machine key first and goes on to the user key if the first is absent, read-only or
// refuses the value.
bool SettingsBackendWinRegistry::write(const std::string& name, std::uint32_t type, const void* data, std::size_t size)
{
    const std::u16string value = Wide(name);
    for (const Key* k : {&m_machine, &m_user})
        if (k->handle && k->writable &&
            RegSetValueEx(Handle(k->handle), value.c_str(), 0, type, static_cast<const BYTE*>(data),
                          static_cast<DWORD>(size)) == ERROR_SUCCESS)
            return true;
    return false;
}

bool SettingsBackendWinRegistry::setString(const std::string& name, const std::string& text)
{
    const std::u16string wide = Wide(text);
    // The size is in bytes and includes the terminating zero: two characters give (2 + 1) * 2 = 6.
    return write(name, REG_SZ, wide.c_str(), (wide.size() + 1) * 2);
}

bool SettingsBackendWinRegistry::setUInt(const std::string& name, std::uint32_t value)
{
    return write(name, REG_DWORD, &value, 4);
}

bool SettingsBackendWinRegistry::setInt(const std::string& name, std::int32_t value)
{
    return setUInt(name, static_cast<std::uint32_t>(value));
}

// Deletes from both keys where they are writable; true if at least one deletion succeeded.
bool SettingsBackendWinRegistry::remove(const std::string& name)
{
    const std::u16string value = Wide(name);
    bool any = false;
    for (const Key* k : {&m_user, &m_machine})
        if (k->handle && k->writable && RegDeleteValue(Handle(k->handle), value.c_str()) == ERROR_SUCCESS)
            any = true;
    return any;
}

std::unique_ptr<SettingsBackend> MakeRegistryBackend(const std::string& nameOrPath)
{
    return std::make_unique<SettingsBackendWinRegistry>(nameOrPath);
}

// Types below 2 use the registry and 2 uses INI files. Other types leave no backend, and the
// getters then return the default.
Settings::Settings(const std::string& name, const std::string& group, int type)
{
    if (type < 2)
        m_backend = MakeRegistryBackend(name);
    else if (type == 2)
        m_backend = std::make_unique<SettingsBackendIniFile>(name);
    if (m_backend && !group.empty())
        m_backend->openGroup(group);
}

std::string Settings::getString(const std::string& name, const std::string& def, bool* found)
{
    // Cleared here because without a backend nothing else would set it.
    if (found)
        *found = false;
    return m_backend ? m_backend->getString(name, def, found) : def;
}

std::int32_t Settings::getInt(const std::string& name, std::int32_t def, bool* found)
{
    if (found)
        *found = false;
    return m_backend ? m_backend->getInt(name, def, found) : def;
}

std::uint32_t Settings::getUInt(const std::string& name, std::uint32_t def, bool* found)
{
    if (found)
        *found = false;
    return m_backend ? m_backend->getUInt(name, def, found) : def;
}

} // namespace qenlib
