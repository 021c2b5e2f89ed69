// Settings in two stores, a user store read first and a system store behind it. The registry
// form reads and writes the program's registry store (so the SDK's options under one key reach
// every plug-in that reads them); the INI form keeps plain texts in ~/.config/<name>_user.conf
// and /etc/<name>.conf, read and written with iniparser. INI files are saved when the backend is
// destroyed, each written to a temporary file that replaces the old one only when complete. The
// INI backend's typed form ("dword:N" values, nested groups) remains for callers that ask for it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct _dictionary_;

namespace qenlib {

class SettingsBackend {
public:
    virtual ~SettingsBackend() = default;
    virtual void openGroup(const std::string& name) = 0;
    // scope 0 user store, 1 system store, 2 system store when present, else user store.
    virtual void enumerateGroups(int scope, std::vector<std::string>* names) = 0;
    virtual std::string getString(const std::string& name, const std::string& def, bool* found) = 0;
    virtual std::uint32_t getUInt(const std::string& name, std::uint32_t def, bool* found) = 0;
    virtual std::int32_t getInt(const std::string& name, std::int32_t def, bool* found) = 0;
    virtual bool setString(const std::string& name, const std::string& text) = 0;
    virtual bool setUInt(const std::string& name, std::uint32_t value) = 0;
    virtual bool setInt(const std::string& name, std::int32_t value) = 0;
    virtual bool remove(const std::string& name) = 0;
};

class SettingsBackendIniFile : public SettingsBackend {
public:
    // A name that is not an absolute path gives the system and the user file of that name; an
    // absolute path is the user file, with no system file.
    explicit SettingsBackendIniFile(const std::string& nameOrPath);
    SettingsBackendIniFile(const std::string& userPath, const std::string& systemPath, bool typed);
    ~SettingsBackendIniFile() override;

    void openGroup(const std::string& name) override;
    void enumerateGroups(int scope, std::vector<std::string>* names) override;
    std::string getString(const std::string& name, const std::string& def, bool* found) override;
    std::uint32_t getUInt(const std::string& name, std::uint32_t def, bool* found) override;
    std::int32_t getInt(const std::string& name, std::int32_t def, bool* found) override;
    bool setString(const std::string& name, const std::string& text) override;
    bool setUInt(const std::string& name, std::uint32_t value) override;
    bool setInt(const std::string& name, std::int32_t value) override;
    bool remove(const std::string& name) override;

    const std::string& userPath() const { return m_store[kUser].path; }
    const std::string& systemPath() const { return m_store[kSystem].path; }

private:
    enum { kUser = 0, kSystem = 1 };
    enum State { Untried, Writable, NotWritable };
    struct Store {
        std::string path;
        _dictionary_* dict = nullptr;
        State state = Untried;
    };

    void load();
    std::string key(const std::string& name) const;
    // The raw text of the first store that holds the key.
    bool lookup(const std::string& name, std::string* text);
    bool set(const std::string& name, const std::string& text);
    void settle();
    void save(Store& store);

    Store m_store[2];
    std::string m_section;
    bool m_typed = false; // values carry their type, the registry form
    bool m_nested = false; // groups nest as paths, the registry form
};

// The program's registry store: a name is the key "SOFTWARE\Zolvo\<name>" under HKEY_CURRENT_USER
// (read first) and HKEY_LOCAL_MACHINE (written first); "\\HKLM\...", "\\HKCU\...", "\\HKCR\...",
// "\\HKCC\..." and "\\HKU\..." name one key.
class SettingsBackendWinRegistry : public SettingsBackend {
public:
    explicit SettingsBackendWinRegistry(const std::string& nameOrPath);
    ~SettingsBackendWinRegistry() override;
    SettingsBackendWinRegistry(const SettingsBackendWinRegistry&) = delete;
    SettingsBackendWinRegistry& operator=(const SettingsBackendWinRegistry&) = delete;

    void openGroup(const std::string& name) override;
    void enumerateGroups(int scope, std::vector<std::string>* names) override;
    std::string getString(const std::string& name, const std::string& def, bool* found) override;
    std::uint32_t getUInt(const std::string& name, std::uint32_t def, bool* found) override;
    std::int32_t getInt(const std::string& name, std::int32_t def, bool* found) override;
    bool setString(const std::string& name, const std::string& text) override;
    bool setUInt(const std::string& name, std::uint32_t value) override;
    bool setInt(const std::string& name, std::int32_t value) override;
    bool remove(const std::string& name) override;

private:
    struct Key {
        void* handle = nullptr; // HKEY
        bool writable = false;
    };
    void open();
    void close();
    // The first key whose query answers: its type and bytes; false when none answers.
    bool query(const std::string& name, std::uint32_t* type, std::vector<unsigned char>* data, std::size_t max);
    bool write(const std::string& name, std::uint32_t type, const void* data, std::size_t size);

    std::string m_path; // the sub-key, with backslashes
    void* m_root = nullptr; // the root of an absolute path; null for a name
    bool m_absolute = false;
    Key m_user; // or the absolute path's key
    Key m_machine;
};

// The registry form: a SettingsBackendWinRegistry.
std::unique_ptr<SettingsBackend> MakeRegistryBackend(const std::string& nameOrPath);

class Settings {
public:
    // type below 2: the registry form; 2: the INI form; other types: no backend (defaults).
    Settings(const std::string& name, const std::string& group, int type);
    std::string getString(const std::string& name, const std::string& def, bool* found = nullptr);
    std::int32_t getInt(const std::string& name, std::int32_t def, bool* found = nullptr);
    std::uint32_t getUInt(const std::string& name, std::uint32_t def, bool* found = nullptr);
    SettingsBackend* backend() { return m_backend.get(); }

private:
    std::unique_ptr<SettingsBackend> m_backend;
};

} // namespace qenlib
