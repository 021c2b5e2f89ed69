// vantrel-regsvr [/u] [--registry <folder>] <library>
// Loads an in-process server library and runs its DllRegisterServer (or, with /u, its
// DllUnregisterServer) against a machine registry store: the given folder, or the stage
// tree's etc/registry beside this program's bin/ folder.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/base/diagnostics.h"
#include "platform/base/hresult.h"
#include "platform/system/module.h"
#include "platform/system/registry.h"

namespace {
int Usage()
{
    std::fprintf(stderr, "usage: vantrel-regsvr [/u] [--registry <folder>] <library>\n"
                         "  /u                 unregister instead of register\n"
                         "  --registry folder  the machine registry store (default: <stage>/etc/registry)\n");
    return 2;
}

// What the platform layer reports (a damaged hive moved aside, a library that cannot load) is
// this tool's to tell: no trace of the program's runs here.
void ToStandardError(const char* /*place*/, const QString& text)
{
    std::fprintf(stderr, "vantrel-regsvr: %s\n", qPrintable(text));
}

int Fail(const std::string& library, const char* what, HRESULT hr)
{
    std::fprintf(stderr, "vantrel-regsvr: %s: %s failed: 0x%08X %s\n", library.c_str(), what, static_cast<unsigned>(hr),
                 qPrintable(vt::HResultText(hr)));
    return 1;
}
} // namespace

int main(int argc, char** argv)
{
    vt::SetDiagnosticSink(&ToStandardError);
    bool unregister = false;
    std::filesystem::path registry;
    std::filesystem::path library;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!std::strcmp(a, "/u") || !std::strcmp(a, "-u") || !std::strcmp(a, "--unregister")) {
            unregister = true;
        } else if (!std::strcmp(a, "--registry")) {
            if (++i >= argc)
                return Usage();
            registry = argv[i];
        } else if (!std::strcmp(a, "-h") || !std::strcmp(a, "--help") || !std::strcmp(a, "/?")) {
            Usage();
            return 0;
        } else if (a[0] == '-' || (a[0] == '/' && std::strlen(a) == 2)) {
            std::fprintf(stderr, "vantrel-regsvr: unknown option %s\n", a);
            return Usage();
        } else if (library.empty()) {
            library = a;
        } else {
            return Usage();
        }
    }
    if (library.empty())
        return Usage();

    std::error_code ec;
    if (registry.empty())
        registry = vt::ProgramFolder().parent_path() / "etc" / "registry";
    registry = std::filesystem::absolute(registry, ec);
    std::filesystem::create_directories(registry, ec);
    if (ec) {
        std::fprintf(stderr, "vantrel-regsvr: cannot create %s: %s\n", registry.c_str(), ec.message().c_str());
        return 1;
    }
    // Only the machine hives move; HKEY_CURRENT_USER stays the user's.
    vt::SetRegistryFolders(registry, {});

    // A path on the command line is the user's: relative to the working folder.
    library = std::filesystem::absolute(library, ec);
    const std::string name = library.string();
    const std::u16string wide = QString::fromStdString(name).toStdU16String();
    HMODULE module = LoadLibrary(wide.c_str());
    if (!module) {
        std::fprintf(stderr, "vantrel-regsvr: cannot load %s: %s\n", name.c_str(), qPrintable(vt::LastModuleError()));
        return Fail(name, "loading", CO_E_DLLNOTFOUND);
    }
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    using Entry = HRESULT (*)();
    auto fn = reinterpret_cast<Entry>(reinterpret_cast<void (*)()>(GetProcAddress(module, entry)));
    if (!fn) {
        std::fprintf(stderr, "vantrel-regsvr: %s exports no %s\n", name.c_str(), entry);
        FreeLibrary(module);
        return 1;
    }
    const HRESULT hr = fn();
    // The library stays loaded until the process ends, right after this. Unloading it first
    // would free nothing that lasts, but would unmap the globals through which the libraries
    // it pulled in (FFmpeg's and theirs) still reach what they keep for the process's life.
    if (FAILED(hr))
        return Fail(name, entry, hr);
    return 0;
}
