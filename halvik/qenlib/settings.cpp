#include "settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

extern "C" {
#include <iniparser/iniparser.h>
}

#include "log.h"

namespace qenlib {

namespace {

// All INI work of the process shares one lock: iniparser is not thread-safe.
std::mutex g_iniLock;

std::string Env(const char* name, const std::string& def)
{
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : def;
}

std::string UserConfigDir()
{
    return Env("XDG_CONFIG_HOME", Env("HOME", ".") + "/.config");
}

std::string SystemConfigDir(const char* def)
{
    return Env("ZOLVO_SYSTEM_CONFIG_DIR", def);
}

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

bool ParseUnsigned(const std::string& text, std::uint32_t* v)
{
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])))
        return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(text.c_str(), &end, 10);
    if (errno || *end || n > 0xFFFFFFFFull)
        return false;
    *v = static_cast<std::uint32_t>(n);
    return true;
}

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
    if (IsAbsolute(nameOrPath)) {
        m_store[kUser].path = nameOrPath;
    } else {
        m_store[kSystem].path = SystemConfigDir("/etc") + "/" + nameOrPath + ".conf";
        m_store[kUser].path = UserConfigDir() + "/" + nameOrPath + "_user.conf";
    }
    load();
}

SettingsBackendIniFile::SettingsBackendIniFile(const std::string& userPath, const std::string& systemPath, bool typed)
    : m_section("General"), m_typed(typed), m_nested(typed)
{
    m_store[kUser].path = userPath;
    m_store[kSystem].path = systemPath;
    load();
}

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
        if (s.state == Writable && s.dict)
            save(s);
        if (s.dict)
            iniparser_freedict(s.dict);
    }
}

void SettingsBackendIniFile::save(Store& store)
{
    // A crash or a full disk while writing leaves the old file: the new one replaces it only
    // once it is complete on disk.
    std::string tmp = store.path + ".XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    FILE* f = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
    bool ok = f != nullptr;
    if (ok) {
        struct stat st {};
        ::fchmod(fd, ::stat(store.path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
        iniparser_dump_ini(store.dict, f);
        ok = std::fflush(f) == 0 && ::fsync(fd) == 0;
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

std::string SettingsBackendIniFile::key(const std::string& name) const
{
    return Lower(m_section + ":" + name);
}

void SettingsBackendIniFile::openGroup(const std::string& name)
{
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

std::uint32_t SettingsBackendIniFile::getUInt(const std::string& name, std::uint32_t def, bool* found)
{
    std::string text;
    std::uint32_t v = 0;
    bool ok = lookup(name, &text);
    if (ok && m_typed) {
        ok = text.rfind(kDword, 0) == 0;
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

void SettingsBackendIniFile::settle()
{
    for (Store& s : m_store) {
        if (s.state != Untried)
            continue;
        FILE* f = s.path.empty() ? nullptr : std::fopen(s.path.c_str(), "a+");
        s.state = f ? Writable : NotWritable;
        if (f)
            std::fclose(f);
    }
}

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
    if (m_typed)
        return setUInt(name, static_cast<std::uint32_t>(value));
    return set(name, std::to_string(value));
}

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

std::unique_ptr<SettingsBackend> MakeRegistryBackend(const std::string& nameOrPath)
{
    const std::string userDir = UserConfigDir() + "/Zolvo";
    const std::string systemDir = SystemConfigDir("/etc/zolvo");
    if (nameOrPath.rfind("\\\\", 0) != 0) {
        ::mkdir(userDir.c_str(), 0700);
        return std::make_unique<SettingsBackendIniFile>(userDir + "/" + nameOrPath + ".ini",
                                                        systemDir + "/" + nameOrPath + ".ini", true);
    }
    // An absolute key names one store: the machine-wide roots the system folder, the user's
    // root the user folder; its first component is the file, the rest the group.
    static const struct {
        const char* prefix;
        bool user;
    } roots[] = {{"HKLM\\", false}, {"HKCU\\", true}, {"HKCR\\", false}, {"HKCC\\", false}, {"HKU\\", false}};
    const std::string rest = nameOrPath.substr(2);
    for (const auto& r : roots) {
        if (rest.rfind(r.prefix, 0) != 0)
            continue;
        std::string path = rest.substr(std::string(r.prefix).size());
        std::replace(path.begin(), path.end(), '\\', '/');
        const auto slash = path.find('/');
        const std::string file = (r.user ? userDir : systemDir) + "/" + path.substr(0, slash) + ".ini";
        auto backend = std::make_unique<SettingsBackendIniFile>(r.user ? file : std::string(),
                                                                r.user ? std::string() : file, true);
        if (slash != std::string::npos)
            backend->openGroup(path.substr(slash + 1));
        return backend;
    }
    return nullptr;
}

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
