// Shared by the activation, registrar and connection-point tests: a registry store of its own
// for each test, and a readable dump of a registry tree.
#pragma once

#include <filesystem>

#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/system/registry.h"

namespace comtest {
// Points the machine and user hives at a fresh folder for the test's lifetime. machine is the
// folder below the temporary root that holds the machine hives.
class TempRegistry {
public:
    explicit TempRegistry(const std::filesystem::path& machine = "machine")
    {
        EXPECT_TRUE(dir_.isValid());
        root_ = std::filesystem::path(dir_.path().toStdString());
        machine_ = root_ / machine;
        std::filesystem::create_directories(machine_);
        vt::SetRegistryRootsForTesting(machine_, root_ / "user");
    }
    ~TempRegistry() { vt::SetRegistryRootsForTesting({}, {}); }
    TempRegistry(const TempRegistry&) = delete;
    TempRegistry& operator=(const TempRegistry&) = delete;

    const std::filesystem::path& root() const { return root_; }
    const std::filesystem::path& machine() const { return machine_; }

private:
    QTemporaryDir dir_;
    std::filesystem::path root_;
    std::filesystem::path machine_;
};

inline LPCWSTR W(const QString& s)
{
    return reinterpret_cast<LPCWSTR>(s.utf16());
}

// Every key and value below path, one line each, sorted: "key" and "key|name=type:data".
inline QStringList DumpTree(HKEY root, const QString& path = QString())
{
    QStringList out;
    if (!path.isEmpty())
        out << path.toLower();
    HKEY key = nullptr;
    if (RegOpenKeyEx(root, path.isEmpty() ? nullptr : W(path), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return out;
    for (const QString& name : vt::RegValueNames(root, path)) {
        DWORD type = 0, size = 0;
        LPCWSTR n = name.isEmpty() ? nullptr : W(name);
        RegQueryValueEx(key, n, nullptr, &type, nullptr, &size);
        QByteArray data(static_cast<qsizetype>(size), '\0');
        RegQueryValueEx(key, n, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
        QString text;
        if (type == REG_SZ || type == REG_EXPAND_SZ)
            text = QString::fromUtf16(reinterpret_cast<const char16_t*>(data.constData()),
                                      qMax<qsizetype>(0, size / 2 - 1));
        else
            text = QString::fromLatin1(data.toHex());
        out << QStringLiteral("%1|%2=%3:%4").arg(path.toLower(), name.toLower()).arg(type).arg(text);
    }
    RegCloseKey(key);
    for (const QString& sub : vt::RegSubKeyNames(root, path))
        out << DumpTree(root, path.isEmpty() ? sub : path + u'\\' + sub);
    out.sort();
    return out;
}
} // namespace comtest
