/*
 * Win32-shaped module calls on top of the dynamic loader, with the base address of a loaded object
 * serving as its HMODULE. A load turns the Windows-style name into candidate files, opens the
 * first that exists and counts the reference in a mutex-guarded table, which FreeLibrary counts
 * down again. Lookups go from a base address back to a path, first through that table and then
 * through the loader's own list, so objects loaded by other means are found too. Failures that
 * pass through Fail() leave a text for the calling thread beside the last error.
 */
#include "platform/system/module.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include <QStringList>

#include "platform/base/hresult.h"

namespace fs = std::filesystem;

namespace {
// Written only by Fail(), so a later success does not clear it: read it right after a failed call.
thread_local QString t_moduleError;

// One entry per object loaded through LoadResolved(). refs equals the number of dlopen references
// held for callers, and the entry is erased when it reaches 0.
struct Loaded {
    void* handle = nullptr;
    fs::path path;
    int refs = 0;
};

struct LoadedTable {
    std::mutex mutex;
    std::map<HMODULE, Loaded> modules; // by base address: what LoadLibrary handed out
};

LoadedTable& Table()
{
    static LoadedTable* t = new LoadedTable; // outlives static destructors that free libraries
    return *t;
}

// dladdr reports the start of the object's mapping for an address inside it. Null when the address
// is null or lies in no loaded object.
HMODULE BaseOf(const void* address)
{
    Dl_info info{};
    if (!address || !::dladdr(address, &info) || !info.dli_fbase)
        return nullptr;
    return static_cast<HMODULE>(info.dli_fbase);
}

HMODULE ProgramBase()
{
    // The kernel passes the program's entry point in the auxiliary vector. That address lies in
    // the executable itself, even when this code runs from a shared library.
    static const HMODULE base = BaseOf(reinterpret_cast<const void*>(::getauxval(AT_ENTRY)));
    return base;
}

QString ToQString(const fs::path& p)
{
    return QString::fromStdString(p.string());
}

fs::path ToPath(LPCWSTR s)
{
    return fs::path(QString::fromUtf16(s).toStdString());
}

bool IsFile(const fs::path& p)
{
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The names a Windows-style module name may stand for, in the order they are tried.
std::vector<fs::path> Candidates(const fs::path& p)
{
    // The name as given comes first. "foo" gives foo, foo.so; "foo.dll" gives foo.dll, foo.so,
    // libfoo.so; "foo.so.1" has the extension ".1" and stays alone.
    std::vector<fs::path> c{p};
    const std::string ext = p.extension().string();
    if (ext.empty()) {
        fs::path so = p;
        so += ".so";
        c.push_back(so);
    } else if (QString::fromStdString(ext).compare(QLatin1String(".dll"), Qt::CaseInsensitive) == 0) {
        fs::path so = p;
        so.replace_extension(".so");
        c.push_back(so);
        c.push_back(p.parent_path() / ("lib" + p.stem().string() + ".so"));
    }
    return c;
}

struct ObjectInfo {
    HMODULE base = nullptr;
    fs::path path;
};

// Every loaded object with a file name (the program itself is not among them).
std::vector<ObjectInfo> LoadedObjects()
{
    std::vector<ObjectInfo> out;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            if (!info->dlpi_name || !*info->dlpi_name)
                return 0;
            // All bits set means that no loadable segment has been seen; such an object is skipped
            // below.
            ElfW(Addr) lowest = ~ElfW(Addr)(0);
            for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i)
                if (info->dlpi_phdr[i].p_type == PT_LOAD)
                    lowest = std::min(lowest, info->dlpi_phdr[i].p_vaddr);
            if (lowest == ~ElfW(Addr)(0))
                return 0;
            const auto page = static_cast<ElfW(Addr)>(::sysconf(_SC_PAGESIZE));
            ObjectInfo o;
            // Must equal the base dladdr reports, since handles are compared by value. Segments
            // are mapped from page boundaries, so the lowest address is rounded down: with
            // 4096-byte pages 0x1234 becomes 0x1000, to which the load offset is added.
            o.base = reinterpret_cast<HMODULE>(info->dlpi_addr + (lowest & ~(page - 1)));
            o.path = fs::path(info->dlpi_name);
            if (o.path.is_absolute())
                o.path = o.path.lexically_normal();
            static_cast<std::vector<ObjectInfo>*>(data)->push_back(std::move(o));
            // Zero tells dl_iterate_phdr to go on with the next object.
            return 0;
        },
        &out);
    return out;
}

// Returns null so that callers can report and return in one statement.
HMODULE Fail(DWORD err, QString text)
{
    t_moduleError = std::move(text);
    SetLastError(err);
    return nullptr;
}

HMODULE LoadResolved(const fs::path& requested)
{
    const auto candidates = Candidates(requested);
    const auto found = std::find_if(candidates.begin(), candidates.end(), IsFile);
    if (found == candidates.end()) {
        QStringList tried;
        for (const auto& c : candidates)
            tried << ToQString(c);
        return Fail(ERROR_MOD_NOT_FOUND, QStringLiteral("no such module: %1").arg(tried.join(QStringLiteral(", "))));
    }
    const fs::path path = found->lexically_normal();
    ::dlerror();
    // RTLD_NOW makes unresolved functions fail here, where they can be reported, and not at their
    // first call. RTLD_LOCAL keeps the module's symbols from resolving references in libraries
    // loaded later.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* e = ::dlerror();
        return Fail(ERROR_MOD_NOT_FOUND, QString::fromLocal8Bit(e ? e : "dlopen failed"));
    }
    // The dlopen handle is opaque. The link map's l_ld points at the object's dynamic section, an
    // address inside the object, from which BaseOf() gets the base.
    link_map* lm = nullptr;
    HMODULE base = nullptr;
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &lm) == 0 && lm)
        base = BaseOf(lm->l_ld);
    if (!base) {
        ::dlclose(handle);
        return Fail(ERROR_MOD_NOT_FOUND, QStringLiteral("%1: loaded but not locatable").arg(ToQString(path)));
    }
    LoadedTable& t = Table();
    std::lock_guard<std::mutex> g(t.mutex);
    // Creates an entry with refs 0 on the first load. A repeated load finds the same base, keeps
    // the first path and only raises the count.
    Loaded& entry = t.modules[base];
    if (entry.path.empty())
        entry.path = path;
    entry.handle = handle; // the loader gives one handle per object however often it is opened
    ++entry.refs; // the loader counts the same: one dlclose per FreeLibrary
    return base;
}
} // namespace

HMODULE LoadLibrary(LPCWSTR path)
{
    if (!path || !*path)
        return Fail(ERROR_MOD_NOT_FOUND, QStringLiteral("empty module name"));
    const fs::path p = ToPath(path);
    return LoadResolved(p.is_absolute() ? p : vt::ProgramFolder() / p);
}

BOOL FreeLibrary(HMODULE module)
{
    LoadedTable& t = Table();
    void* handle = nullptr;
    {
        std::lock_guard<std::mutex> g(t.mutex);
        // Only modules loaded through this table can be freed; a handle from GetModuleHandle for
        // another object, or the program's own, gives ERROR_INVALID_HANDLE.
        const auto it = t.modules.find(module);
        if (!module || it == t.modules.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        handle = it->second.handle;
        if (--it->second.refs == 0)
            t.modules.erase(it);
    }
    // Outside the lock: the library's destructors may load or free modules themselves.
    ::dlclose(handle);
    return TRUE;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name)
{
    if (!module || !name) {
        Fail(ERROR_INVALID_PARAMETER, QStringLiteral("no module or no name"));
        return nullptr;
    }
    // Win32 callers pass an ordinal as a small integer in place of the name pointer, so such a
    // value must not be dereferenced.
    if (reinterpret_cast<std::uintptr_t>(name) < 0x10000) {
        Fail(ERROR_PROC_NOT_FOUND, QStringLiteral("exports have no ordinals here"));
        return nullptr;
    }
    void* handle = nullptr;
    if (module == ProgramBase()) {
        handle = ::dlopen(nullptr, RTLD_NOW);
    } else {
        // ModulePath() releases the table's lock before it returns, so no lock is held during the
        // loader calls below.
        const fs::path path = vt::ModulePath(module);
        if (path.empty()) {
            Fail(ERROR_MOD_NOT_FOUND, QStringLiteral("not a loaded module"));
            return nullptr;
        }
        handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD); // a reference for the lookup
    }
    if (!handle) {
        Fail(ERROR_MOD_NOT_FOUND, QStringLiteral("not a loaded module"));
        return nullptr;
    }
    ::dlerror();
    void* sym = ::dlsym(handle, name);
    // The text is copied before dlclose, which may replace the loader's message. It stays empty
    // when the symbol was found but belongs to a dependency, and the general text is used then.
    const char* err = sym ? nullptr : ::dlerror();
    const QString errText = err ? QString::fromLocal8Bit(err) : QString();
    ::dlclose(handle);
    // dlsym also searches the module's dependencies; an export belongs to the module itself.
    if (!sym || BaseOf(sym) != module) {
        Fail(ERROR_PROC_NOT_FOUND,
             errText.isEmpty() ? QStringLiteral("%1: not exported by this module").arg(QLatin1String(name)) : errText);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(sym);
}

DWORD GetModuleFileName(HMODULE module, LPWSTR buffer, DWORD size)
{
    const fs::path path = vt::ModulePath(module);
    if (path.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    if (!buffer && size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const QString s = ToQString(path);
    // Handled apart because size - 1 below would wrap around for 0.
    if (size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Strictly greater, to leave room for the terminator: a path of 9 UTF-16 units fits in size
    // 10, while size 9 gets 8 units, a terminator and the return value 9.
    if (static_cast<qsizetype>(size) > s.size()) {
        std::memcpy(buffer, s.utf16(), static_cast<std::size_t>(s.size()) * 2);
        buffer[s.size()] = 0;
        return static_cast<DWORD>(s.size());
    }
    std::memcpy(buffer, s.utf16(), static_cast<std::size_t>(size - 1) * 2);
    buffer[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
}

HMODULE GetModuleHandle(LPCWSTR name)
{
    if (!name)
        return ProgramBase();
    const fs::path p = ToPath(name);
    // A bare name is compared with file names only; a name with a folder is compared as a whole
    // path, by text, without resolving symbolic links.
    const bool byFolder = p.has_parent_path();
    const auto candidates = Candidates(byFolder ? (p.is_absolute() ? p : vt::ProgramFolder() / p) : p);
    const auto objects = LoadedObjects();
    // Candidates form the outer loop, so an earlier spelling wins over a later one whatever the
    // load order. The program is tried after the loaded objects for each spelling, as
    // LoadedObjects() leaves it out.
    for (const fs::path& c : candidates) {
        for (const ObjectInfo& o : objects) {
            if (byFolder ? o.path == c.lexically_normal() : o.path.filename() == c)
                return o.base;
        }
        if (byFolder ? c.lexically_normal() == vt::ProgramPath() : c == vt::ProgramPath().filename())
            return ProgramBase();
    }
    return Fail(ERROR_MOD_NOT_FOUND, QStringLiteral("%1 is not loaded").arg(QString::fromUtf16(name)));
}

namespace vt {
QString LastModuleError()
{
    return t_moduleError;
}

HMODULE LoadModuleRelativeTo(HMODULE base, const std::filesystem::path& relative)
{
    if (relative.is_absolute())
        return LoadResolved(relative);
    const fs::path from = ModulePath(base);
    if (from.empty())
        return Fail(ERROR_MOD_NOT_FOUND, QStringLiteral("the base module is not loaded"));
    return LoadResolved(from.parent_path() / relative);
}

HMODULE LoadModuleRelativeTo(const void* address, const std::filesystem::path& relative)
{
    const HMODULE base = ModuleFromAddress(address);
    if (!base)
        return Fail(ERROR_MOD_NOT_FOUND, QStringLiteral("the address lies in no module"));
    return LoadModuleRelativeTo(base, relative);
}

// A plain nullptr would convert equally well to HMODULE and to const void*, making the call
// ambiguous; this exact match settles it.
HMODULE LoadModuleRelativeTo(std::nullptr_t, const std::filesystem::path& relative)
{
    return LoadModuleRelativeTo(static_cast<HMODULE>(nullptr), relative);
}

HMODULE ModuleFromAddress(const void* address)
{
    return BaseOf(address);
}

// The lock covers only the table lookup. The scan of the loader's list follows without it and
// finds modules that were not loaded through LoadLibrary.
std::filesystem::path ModulePath(HMODULE module)
{
    if (!module || module == ProgramBase())
        return ProgramPath();
    {
        LoadedTable& t = Table();
        std::lock_guard<std::mutex> g(t.mutex);
        if (const auto it = t.modules.find(module); it != t.modules.end())
            return it->second.path;
    }
    for (const ObjectInfo& o : LoadedObjects())
        if (o.base == module)
            return o.path;
    return {};
}

std::filesystem::path ProgramPath()
{
    // Read once and kept for the life of the process; a failed read is kept as an empty path.
    static const fs::path path = [] {
        std::error_code ec;
        fs::path p = fs::read_symlink("/proc/self/exe", ec);
        return ec ? fs::path() : p;
    }();
    return path;
}

std::filesystem::path ProgramFolder()
{
    return ProgramPath().parent_path();
}

QString ModulePathString(HMODULE module)
{
    return ToQString(ModulePath(module));
}

std::filesystem::path StageFolder()
{
    static const fs::path stage = [] {
        // The address of this very function identifies the module it was linked into:
        // /opt/app/lib/libx.so gives /opt/app/lib and then /opt/app.
        const fs::path self = ModulePath(ModuleFromAddress(reinterpret_cast<const void*>(&StageFolder)));
        return self.parent_path().parent_path();
    }();
    return stage;
}
} // namespace vt
