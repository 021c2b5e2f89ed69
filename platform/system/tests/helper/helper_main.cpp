// The second program of the system-layer tests. Commands:
//   args <file> [arg...]          writes each argument, NUL-terminated, to <file>
//   cwd <file>                    writes the working folder to <file>
//   exit <code>                   exits with <code>
//   sleep <ms>                    sleeps, then exits 0
//   ignore-term <ready-file>      ignores SIGTERM, creates <ready-file>, waits to be killed
//   reg-write <folder> <prefix> <count>
//                                 sets <count> DWORD values <prefix><i> = i, one call each,
//                                 in HKEY_LOCAL_MACHINE\Software\Concurrent of the store in <folder>
//   reg-churn <folder> <ready-file>
//                                 sets Ballast (1 MiB of byte i) then Counter = i, for ever;
//                                 creates <ready-file> after the third round
//   reg-dump <file> <folder> <key>
//                                 writes one line per value of HKEY_LOCAL_MACHINE\<key>:
//                                 "<name> <type> <size> <summary>", or "error <code>"
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/registry.h"

namespace {
std::u16string W(const std::string& s)
{
    return QString::fromStdString(s).toStdU16String();
}

void Touch(const char* path)
{
    std::ofstream(path) << "ready\n";
}

int Fail(const char* what, LSTATUS st)
{
    std::fprintf(stderr, "helper: %s failed with %d\n", what, static_cast<int>(st));
    return 3;
}

int RegWrite(const char* folder, const std::string& prefix, int count)
{
    vt::SetRegistryFolders(folder, folder);
    CRegKey key;
    if (const LSTATUS st = key.Create(HKEY_LOCAL_MACHINE, u"Software\\Concurrent"); st != ERROR_SUCCESS)
        return Fail("create", st);
    for (int i = 0; i < count; ++i) {
        const std::u16string name = W(prefix + std::to_string(i));
        if (const LSTATUS st = key.SetDWORDValue(name.c_str(), static_cast<DWORD>(i)); st != ERROR_SUCCESS)
            return Fail("set", st);
    }
    return 0;
}

int RegChurn(const char* folder, const char* ready)
{
    vt::SetRegistryFolders(folder, folder);
    CRegKey key;
    if (const LSTATUS st = key.Create(HKEY_LOCAL_MACHINE, u"Software\\Churn"); st != ERROR_SUCCESS)
        return Fail("create", st);
    std::vector<unsigned char> ballast(1 << 20);
    for (ULONGLONG i = 1;; ++i) {
        std::memset(ballast.data(), static_cast<int>(i & 0xFF), ballast.size());
        if (const LSTATUS st = key.SetBinaryValue(u"Ballast", ballast.data(), static_cast<ULONG>(ballast.size()));
            st != ERROR_SUCCESS)
            return Fail("ballast", st);
        if (const LSTATUS st = key.SetQWORDValue(u"Counter", i); st != ERROR_SUCCESS)
            return Fail("counter", st);
        if (i == 3)
            Touch(ready);
    }
}

int RegDump(const char* file, const char* folder, const std::string& keyName)
{
    vt::SetRegistryFolders(folder, folder);
    std::ofstream out(file);
    CRegKey key;
    if (const LSTATUS st = key.Open(HKEY_LOCAL_MACHINE, W(keyName).c_str(), KEY_READ); st != ERROR_SUCCESS) {
        out << "error " << st << "\n";
        return 0;
    }
    for (DWORD i = 0;; ++i) {
        char16_t name[512];
        DWORD chars = 512, type = 0, size = 0;
        LSTATUS st = RegEnumValue(key, i, name, &chars, nullptr, &type, nullptr, &size);
        if (st == ERROR_NO_MORE_ITEMS)
            break;
        if (st != ERROR_SUCCESS) {
            out << "error " << st << "\n";
            return 0;
        }
        std::vector<BYTE> data(size);
        st = RegQueryValueEx(key, name, nullptr, &type, data.data(), &size);
        if (st != ERROR_SUCCESS) {
            out << "error " << st << "\n";
            return 0;
        }
        std::string summary;
        if ((type == REG_DWORD && size == 4) || (type == REG_QWORD && size == 8)) {
            ULONGLONG v = 0;
            for (DWORD b = size; b-- > 0;)
                v = (v << 8) | data[b];
            summary = std::to_string(v);
        } else if (type == REG_BINARY) {
            bool uniform = true;
            for (BYTE b : data)
                uniform = uniform && b == data.front();
            summary = data.empty() ? "empty" : uniform ? "uniform:" + std::to_string(data.front()) : "mixed";
        } else if (type == REG_SZ) {
            summary = QString::fromUtf16(reinterpret_cast<const char16_t*>(data.data())).toStdString();
        }
        out << QString::fromUtf16(name).toStdString() << " " << type << " " << size << " " << summary << "\n";
    }
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const std::string cmd = argv[1];
    if (cmd == "args" && argc >= 3) {
        std::ofstream out(argv[2], std::ios::binary);
        for (int i = 3; i < argc; ++i)
            out.write(argv[i], static_cast<std::streamsize>(std::strlen(argv[i]) + 1));
        return out ? 0 : 3;
    }
    if (cmd == "cwd" && argc == 3) {
        std::ofstream(argv[2]) << std::filesystem::current_path().string();
        return 0;
    }
    if (cmd == "exit" && argc == 3)
        return std::atoi(argv[2]);
    if (cmd == "sleep" && argc == 3) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
        return 0;
    }
    if (cmd == "ignore-term" && argc == 3) {
        ::signal(SIGTERM, SIG_IGN);
        Touch(argv[2]);
        for (;;)
            ::pause();
    }
    if (cmd == "reg-write" && argc == 5)
        return RegWrite(argv[2], argv[3], std::atoi(argv[4]));
    if (cmd == "reg-churn" && argc == 4)
        return RegChurn(argv[2], argv[3]);
    if (cmd == "reg-dump" && argc == 5)
        return RegDump(argv[2], argv[3], argv[4]);
    return 2;
}
