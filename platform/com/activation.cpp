/*
 * Finds and creates COM objects inside the process. A class id is looked up among the classes
 * registered by running code, then in the activation manifest, then in the registry; the last two
 * name a library to load. CoCreateInstance gets a factory from CoGetClassObject and asks it for
 * the object, and ProgID lookups go through the same three sources in the same order. The class
 * table, the manifest and the library cache are shared by all threads, each under its own mutex,
 * while the apartment state belongs to one thread. Libraries stay loaded until
 * CoFreeUnusedLibrariesEx finds them idle.
 */
#include "platform/com/activation.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "platform/base/diagnostics.h"
#include "platform/com/comobject.h"
#include "platform/com/manifest.h"
#include "platform/system/module.h"
#include "platform/system/registry.h"

namespace {
// ---- apartments -------------------------------------------------------------------------

struct Apartment {
    // Successful initialisations not yet undone on this thread; kind means something only while
    // this is above zero.
    int count = 0;
    DWORD kind = 0;
};
thread_local Apartment t_apartment;

// ---- the class table --------------------------------------------------------------------

// Wraps a creator so that the table hands out an ordinary class factory. Built-in classes live
// in libraries that are never unloaded by activation, so LockServer has nothing to hold.
class TableFactory final : public vt::UnknownImpl<IClassFactory> {
public:
    explicit TableFactory(vt::ClassCreator create) : create_(std::move(create)) {}

    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        try {
            return create_(riid, ppv);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (...) {
            // Nothing may unwind through a creation call.
            return E_UNEXPECTED;
        }
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    // Private, so outside code can neither delete a factory nor place one on the stack; it ends
    // through its reference count.
    ~TableFactory() override = default;
    vt::ClassCreator create_;
};

// A plain record: copying or erasing it does not touch the factory's count, so whoever removes an
// entry must release the factory.
struct TableEntry {
    DWORD cookie;
    CLSID clsid;
    vt::ClassInfo info;
    TableFactory* factory; // one reference owned by the entry
};

struct ClassTable {
    std::mutex mutex;
    std::vector<TableEntry> entries; // newest last
    // Zero is skipped when the counter wraps, so no registration gets it as its cookie.
    DWORD nextCookie = 1;
};

ClassTable& Table()
{
    // Never destroyed: libraries revoke their classes from static destructors, which may run
    // after this translation unit's statics are gone.
    static ClassTable* table = new ClassTable;
    return *table;
}

// Walks from the newest entry, so a later registration of a class hides an earlier one until it is
// revoked. The reference is added under the lock, because a revocation on another thread could
// otherwise drop the last one before the caller uses the pointer. The caller must release it.
TableFactory* FindTableFactory(REFCLSID clsid)
{
    auto& t = Table();
    std::lock_guard lock(t.mutex);
    for (auto it = t.entries.rbegin(); it != t.entries.rend(); ++it)
        if (it->clsid == clsid) {
            it->factory->AddRef();
            return it->factory;
        }
    return nullptr;
}

std::optional<CLSID> TableClassOfProgid(const QString& progid)
{
    auto& t = Table();
    std::lock_guard lock(t.mutex);
    for (auto it = t.entries.rbegin(); it != t.entries.rend(); ++it) {
        const auto& i = it->info;
        // Empty names are skipped, as a class may be registered without a ProgID; either of its
        // two names may match, in any case.
        if ((!i.progid.isEmpty() && progid.compare(i.progid, Qt::CaseInsensitive) == 0) ||
            (!i.versionIndependentProgid.isEmpty() &&
             progid.compare(i.versionIndependentProgid, Qt::CaseInsensitive) == 0))
            return it->clsid;
    }
    return std::nullopt;
}

// Returns a copy, since the entry may be erased as soon as the lock is gone.
std::optional<vt::ClassInfo> TableInfo(REFCLSID clsid)
{
    auto& t = Table();
    std::lock_guard lock(t.mutex);
    for (auto it = t.entries.rbegin(); it != t.entries.rend(); ++it)
        if (it->clsid == clsid)
            return it->info;
    return std::nullopt;
}

// ---- the activation manifest ------------------------------------------------------------

struct ManifestState {
    std::mutex mutex;
    std::filesystem::path chosen; // empty: beside the program
    bool loaded = false;
    vt::ActivationManifest manifest;
};

ManifestState& Manifest()
{
    static ManifestState* state = new ManifestState;
    return *state;
}

// A copy of the entry for clsid (or for a ProgID) from the current manifest.
template <class Pick> std::optional<vt::ManifestClass> FromManifest(Pick pick)
{
    auto& m = Manifest();
    std::lock_guard lock(m.mutex);
    if (!m.loaded) {
        // Set before the file is read, so it means "tried", not "succeeded": a missing or
        // unreadable manifest is not looked for again until SetActivationManifest clears the flag.
        m.loaded = true;
        m.manifest = {};
        std::filesystem::path file = m.chosen;
        if (file.empty()) {
            const auto program = vt::ProgramPath();
            if (!program.empty())
                file = program.string() + ".manifest";
        }
        std::error_code ec;
        if (!file.empty() && std::filesystem::exists(file, ec)) {
            QString error;
            if (auto read = vt::ReadActivationManifest(file, &error))
                m.manifest = std::move(*read);
            else
                vt::Diagnostic("Activation::Manifest", QStringLiteral("activation manifest ignored: %1").arg(error));
        }
    }
    // pick returns a pointer into the shared manifest, so the entry is copied before the lock is
    // released and a new manifest can replace the old one. pick runs under a mutex that is not
    // recursive and must not come back into this function.
    if (const vt::ManifestClass* c = pick(m.manifest))
        return *c;
    return std::nullopt;
}

// ---- plug-in libraries ------------------------------------------------------------------

using DllGetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using DllCanUnloadNowFn = HRESULT (*)();

struct Server {
    HMODULE module = nullptr;
    DllGetClassObjectFn getClassObject = nullptr;
    // May be null when the library does not export it; such a library is never unloaded here.
    // getClassObject, by contrast, is set in every cached entry.
    DllCanUnloadNowFn canUnloadNow = nullptr;
    int pins = 0; // calls into the library in progress
    std::optional<std::chrono::steady_clock::time_point> idleSince; // first of the S_OK answers in a row
};

struct ServerCache {
    // Recursive: loading a library runs its static initialisers, which may register classes
    // or, against advice, create objects.
    std::recursive_mutex mutex;
    std::map<std::filesystem::path, Server> servers;
    // Libraries whose failure to load has been reported, so that repeated attempts write one
    // diagnostic and not one each.
    std::set<std::filesystem::path> reported;
};

ServerCache& Servers()
{
    static ServerCache* cache = new ServerCache;
    return *cache;
}

// Gives different spellings of a path, including those through links, one cache key.
// weakly_canonical accepts a path whose end does not exist; if it fails, the path is tidied as
// text only.
std::filesystem::path Normalised(const std::filesystem::path& p)
{
    std::error_code ec;
    auto c = std::filesystem::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : c;
}

template <class Fn> Fn Export(HMODULE module, const char* name)
{
    // Through the generic function type, which converts to any other without complaint.
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// Loads the library on first use, pins its entry, and calls its export with the lock released, so
// a slow or nested activation does not hold up other threads. The pin keeps
// CoFreeUnusedLibrariesEx from unloading the code while the call runs in it.
HRESULT ServerClassObject(const std::filesystem::path& library, REFCLSID clsid, REFIID riid, void** ppv)
{
    auto& cache = Servers();
    const auto key = Normalised(library);
    Server* server = nullptr;
    {
        std::lock_guard lock(cache.mutex);
        auto it = cache.servers.find(key);
        if (it == cache.servers.end()) {
            std::error_code ec;
            // A file that is not there returns quietly and leaves no entry behind, so the class
            // works once the library appears.
            if (!std::filesystem::is_regular_file(key, ec))
                return CO_E_DLLNOTFOUND;
            const std::u16string wide = QString::fromStdString(key.string()).toStdU16String();
            HMODULE module = LoadLibrary(wide.c_str());
            if (!module) {
                if (cache.reported.insert(key).second)
                    vt::Diagnostic("Activation::Load",
                                   QStringLiteral("cannot load %1: %2")
                                       .arg(QString::fromStdString(key.string()), vt::LastModuleError()));
                return CO_E_DLLNOTFOUND;
            }
            Server s;
            s.module = module;
            s.getClassObject = Export<DllGetClassObjectFn>(module, "DllGetClassObject");
            s.canUnloadNow = Export<DllCanUnloadNowFn>(module, "DllCanUnloadNow");
            // Not a class library: it is let go and not cached, so the next request loads and
            // examines it afresh.
            if (!s.getClassObject) {
                FreeLibrary(module);
                return CO_E_ERRORINDLL;
            }
            it = cache.servers.emplace(key, s).first;
        }
        server = &it->second; // map nodes stay put; a pinned entry is never erased
        ++server->pins;
    }
    const HRESULT hr = server->getClassObject(clsid, riid, ppv);
    {
        std::lock_guard lock(cache.mutex);
        --server->pins;
    }
    // CoGetClassObject cleared the pointer beforehand, so a value here was left by the library
    // along with its failure; the caller must not take it for an object.
    if (FAILED(hr) && *ppv)
        *ppv = nullptr;
    return hr;
}

// The library registered for a class, or nullopt.
std::optional<std::filesystem::path> RegisteredServer(REFCLSID clsid)
{
    const QString key = QStringLiteral("CLSID\\%1\\InprocServer32").arg(vt::FormatGuidQ(clsid));
    const auto value = vt::RegQueryString(HKEY_CLASSES_ROOT, key, QString());
    if (!value || value->trimmed().isEmpty())
        return std::nullopt;
    std::filesystem::path p(value->trimmed().toStdString());
    // A relative path counts from the stage root, which undoes RegistryModulePath: "lib/a.so"
    // under root /s becomes /s/lib/a.so.
    if (p.is_relative())
        p = vt::RegistryStageRoot() / p;
    return p.lexically_normal();
}

std::optional<CLSID> RegistryClassOfProgid(const QString& progid)
{
    QString name = progid;
    // CurVer may point at another ProgID; a short chain is plenty, and a loop ends here.
    for (int depth = 0; depth < 4; ++depth) {
        // A name's own CLSID wins over its CurVer. The loop looks at four names, the first and up
        // to three reached through CurVer; a class id behind a fourth step is not found.
        if (auto text = vt::RegQueryString(HKEY_CLASSES_ROOT, name + QStringLiteral("\\CLSID"), QString()))
            if (auto g = vt::ParseGuid(text->trimmed()))
                return g;
        auto next = vt::RegQueryString(HKEY_CLASSES_ROOT, name + QStringLiteral("\\CurVer"), QString());
        // A backslash would make the value a path to some deeper key instead of one ProgID, and a
        // name that points at itself leads no further.
        if (!next || next->isEmpty() || next->contains(u'\\') || next->compare(name, Qt::CaseInsensitive) == 0)
            return std::nullopt;
        name = *next;
    }
    return std::nullopt;
}

// The block comes from the task allocator, so the receiver frees it with CoTaskMemFree. A GUID of
// 38 characters takes (38 + 1) * 2 = 78 bytes with its terminator. Null means out of memory.
LPOLESTR CoTaskString(const QString& s)
{
    auto* p = static_cast<LPOLESTR>(CoTaskMemAlloc((static_cast<SIZE_T>(s.size()) + 1) * sizeof(OLECHAR)));
    if (!p)
        return nullptr;
    std::memcpy(p, s.utf16(), static_cast<std::size_t>(s.size()) * sizeof(OLECHAR));
    p[s.size()] = 0;
    return p;
}

bool ValidProgid(const QString& s)
{
    // A ProgID names one key: no separators, and not empty.
    return !s.isEmpty() && !s.contains(u'\\') && s.size() <= 255;
}
} // namespace

// ---- apartments ---------------------------------------------------------------------------

HRESULT CoInitialize(LPVOID reserved)
{
    return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
}

HRESULT CoInitializeEx(LPVOID reserved, DWORD coinit)
{
    if (reserved)
        return E_INVALIDARG;
    // Only the apartment bit is compared; other flags in coinit are ignored.
    const DWORD kind = coinit & COINIT_APARTMENTTHREADED;
    auto& a = t_apartment;
    if (a.count > 0) {
        // A refused change leaves the count alone, so it needs no CoUninitialize. S_FALSE below
        // does raise the count and must be balanced like S_OK.
        if (a.kind != kind)
            return RPC_E_CHANGED_MODE;
        ++a.count;
        return S_FALSE;
    }
    a.kind = kind;
    a.count = 1;
    return S_OK;
}

void CoUninitialize()
{
    // Surplus calls are ignored, so the count cannot go negative. At zero the next initialisation
    // may choose the other kind.
    if (t_apartment.count > 0)
        --t_apartment.count;
}

// ---- creation -----------------------------------------------------------------------------

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD clsctx, LPVOID serverInfo, REFIID riid, LPVOID* ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (serverInfo)
        return E_INVALIDARG;
    // Only servers that run inside this process are supported; a request without any in-process
    // flag finds no class.
    if (!(clsctx & CLSCTX_INPROC))
        return REGDB_E_CLASSNOTREG;
    // QueryInterface gives the caller a reference of its own, so the one taken by FindTableFactory
    // is dropped whether or not the interface was found.
    if (TableFactory* f = FindTableFactory(rclsid)) {
        const HRESULT hr = f->QueryInterface(riid, ppv);
        f->Release();
        return hr;
    }
    // A class named in the manifest is settled there: if its library fails, that error is returned
    // and the registry is not asked.
    if (auto c = FromManifest([&](const vt::ActivationManifest& m) { return m.Find(rclsid); }))
        return ServerClassObject(c->library, rclsid, riid, ppv);
    if (auto library = RegisteredServer(rclsid))
        return ServerClassObject(*library, rclsid, riid, ppv);
    return REGDB_E_CLASSNOTREG;
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN outer, DWORD clsctx, REFIID riid, LPVOID* ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(rclsid, clsctx, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr))
        return hr;
    // Guards against a library that reports success but hands out no factory.
    if (!factory)
        return CLASS_E_CLASSNOTAVAILABLE;
    // The outer object goes to the factory unexamined, which decides about aggregation;
    // TableFactory refuses it.
    hr = factory->CreateInstance(outer, riid, ppv);
    factory->Release();
    if (FAILED(hr))
        *ppv = nullptr;
    return hr;
}

void CoFreeUnusedLibraries()
{
    CoFreeUnusedLibrariesEx(0, 0);
}

// Unloading takes place only during a call to this function, no timer runs. With a delay of 1000
// ms, a first call that finds a library idle notes the time, a call 400 ms later keeps it, and one
// after 1000 ms unloads it, provided every call between also found it idle. With a delay of 0 the
// first idle answer is enough.
void CoFreeUnusedLibrariesEx(DWORD unloadDelayMs, DWORD reserved)
{
    if (reserved)
        return;
    const auto now = std::chrono::steady_clock::now();
    auto& cache = Servers();
    std::lock_guard lock(cache.mutex);
    for (auto it = cache.servers.begin(); it != cache.servers.end();) {
        Server& s = it->second;
        // Deciding and unloading under the lock: no new call can pin the library in between.
        const bool idle = s.pins == 0 && s.canUnloadNow && s.canUnloadNow() == S_OK;
        if (!idle) {
            s.idleSince.reset();
            ++it;
            continue;
        }
        if (!s.idleSince)
            s.idleSince = now;
        if (now - *s.idleSince >= std::chrono::milliseconds(unloadDelayMs)) {
            // The handle is copied because the erase destroys the entry that s refers to. The
            // entry goes before the library does, so code run by the unloading cannot find a
            // cached entry for a module on its way out.
            HMODULE module = s.module;
            it = cache.servers.erase(it);
            FreeLibrary(module);
        } else {
            ++it;
        }
    }
}

// ---- names ----------------------------------------------------------------------------------

HRESULT CLSIDFromProgID(LPCOLESTR progid, LPCLSID clsid)
{
    if (!progid || !clsid)
        return E_INVALIDARG;
    *clsid = CLSID_NULL;
    const QString name = QString::fromUtf16(progid);
    if (!ValidProgid(name))
        return CO_E_CLASSSTRING;
    // The same order as in CoGetClassObject, so a name registered by running code wins over the
    // manifest, and the manifest over the registry.
    if (auto c = TableClassOfProgid(name)) {
        *clsid = *c;
        return S_OK;
    }
    if (auto c = FromManifest([&](const vt::ActivationManifest& m) { return m.FindProgid(name); })) {
        *clsid = c->clsid;
        return S_OK;
    }
    if (auto c = RegistryClassOfProgid(name)) {
        *clsid = *c;
        return S_OK;
    }
    return CO_E_CLASSSTRING;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progid)
{
    if (!progid)
        return E_INVALIDARG;
    *progid = nullptr;
    QString name;
    if (auto info = TableInfo(clsid)) {
        // The first source that knows the class decides. If it has neither kind of ProgID, the
        // call fails without asking the later sources.
        name = info->progid.isEmpty() ? info->versionIndependentProgid : info->progid;
    } else if (auto c = FromManifest([&](const vt::ActivationManifest& m) { return m.Find(clsid); })) {
        name = c->progid.isEmpty() ? c->versionIndependentProgid : c->progid;
    } else {
        const QString key = QStringLiteral("CLSID\\%1\\ProgID").arg(vt::FormatGuidQ(clsid));
        name = vt::RegQueryString(HKEY_CLASSES_ROOT, key, QString()).value_or(QString());
    }
    if (name.isEmpty())
        return REGDB_E_CLASSNOTREG;
    *progid = CoTaskString(name);
    return *progid ? S_OK : E_OUTOFMEMORY;
}

HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid)
{
    if (!clsid)
        return E_INVALIDARG;
    *clsid = CLSID_NULL;
    // No text counts as the null class id and is a success, not an error.
    if (!text)
        return S_OK;
    const QString s = QString::fromUtf16(text);
    if (s.startsWith(u'{')) {
        // 38 characters are 32 digits, 4 hyphens and 2 braces. ParseGuid also takes a GUID without
        // braces, but here text that does not start with a brace is looked up as a ProgID.
        if (auto g = vt::ParseGuid(s); g && s.size() == 38) {
            *clsid = *g;
            return S_OK;
        }
        return CO_E_CLASSSTRING;
    }
    return CLSIDFromProgID(text, clsid) == S_OK ? S_OK : CO_E_CLASSSTRING;
}

HRESULT IIDFromString(LPCOLESTR text, LPIID iid)
{
    if (!iid)
        return E_INVALIDARG;
    *iid = IID_NULL;
    if (!text)
        return S_OK;
    const QString s = QString::fromUtf16(text);
    auto g = vt::ParseGuid(s);
    // Unlike CLSIDFromString, there is no lookup by name: anything but the braced form fails, and
    // iid stays IID_NULL.
    if (!g || s.size() != 38 || !s.startsWith(u'{'))
        return E_INVALIDARG;
    *iid = *g;
    return S_OK;
}

HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text)
{
    if (!text)
        return E_INVALIDARG;
    *text = CoTaskString(vt::FormatGuidQ(clsid));
    return *text ? S_OK : E_OUTOFMEMORY;
}

HRESULT StringFromIID(REFIID iid, LPOLESTR* text)
{
    return StringFromCLSID(iid, text);
}

int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int cchMax)
{
    const std::string s = vt::FormatGuid(guid);
    // 38 characters and the terminator make 39. A buffer for 38 gets nothing written and 0
    // returned; there is no cut-off result.
    const int needed = static_cast<int>(s.size()) + 1;
    if (!buffer || cchMax < needed)
        return 0;
    for (std::size_t i = 0; i < s.size(); ++i)
        buffer[i] = static_cast<OLECHAR>(s[i]);
    buffer[s.size()] = 0;
    return needed;
}

LPVOID CoTaskMemAlloc(SIZE_T bytes)
{
    // At least one byte is requested, so that null can only mean out of memory.
    return std::malloc(bytes ? bytes : 1);
}
LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T bytes)
{
    // A size of 0 is raised to 1, since realloc with 0 may free the block and return null, which
    // the caller would take for a failure that left the block intact.
    return std::realloc(block, bytes ? bytes : 1);
}
void CoTaskMemFree(LPVOID block)
{
    std::free(block);
}

HRESULT OleRun(LPUNKNOWN object)
{
    return object ? S_OK : E_INVALIDARG;
}

// ---- vt ---------------------------------------------------------------------------------------

namespace vt {
// Adds a class to the table and returns the cookie that RevokeClassObject needs. The same clsid
// may be registered again; the newer entry is then the one found. The factory's first reference
// passes to the entry.
DWORD RegisterClassObject(REFCLSID clsid, ClassCreator create, const ClassInfo& info)
{
    auto* factory = new TableFactory(std::move(create));
    auto& t = Table();
    std::lock_guard lock(t.mutex);
    DWORD cookie = t.nextCookie++;
    if (t.nextCookie == 0)
        t.nextCookie = 1;
    t.entries.push_back({cookie, clsid, info, factory});
    return cookie;
}

HRESULT RevokeClassObject(DWORD cookie)
{
    // Carries the entry's reference out of the locked block. A client that still holds the factory
    // keeps it alive after the release below.
    TableFactory* factory = nullptr;
    {
        auto& t = Table();
        std::lock_guard lock(t.mutex);
        for (auto it = t.entries.begin(); it != t.entries.end(); ++it)
            if (it->cookie == cookie) {
                factory = it->factory;
                t.entries.erase(it);
                break;
            }
    }
    if (!factory)
        return E_INVALIDARG;
    factory->Release(); // outside the lock: the creator may own objects that call back in
    return S_OK;
}

// Only notes the choice; the file is read at the next lookup that reaches the manifest. An empty
// path goes back to the file beside the program. Libraries already loaded stay in the cache.
void SetActivationManifest(const std::filesystem::path& file)
{
    auto& m = Manifest();
    std::lock_guard lock(m.mutex);
    m.chosen = file;
    m.loaded = false;
    m.manifest = {};
}

std::filesystem::path RegistryStageRoot()
{
    // A layer over a base holds paths as the base's registrations wrote them.
    auto folder = MachineRegistryBaseFolder();
    if (folder.empty())
        folder = RegistryHiveFile(HKEY_CLASSES_ROOT).parent_path();
    // A hive folder such as /s/etc/registry belongs to the stage /s. Any other folder says nothing
    // about the stage, and the place of this library is used instead.
    if (folder.filename() == "registry" && folder.parent_path().filename() == "etc")
        return folder.parent_path().parent_path();
    // This layer's library sits in <stage>/lib.
    return ModulePath(ModuleFromAddress(reinterpret_cast<const void*>(&RegistryStageRoot))).parent_path().parent_path();
}

QString RegistryModulePath(const std::filesystem::path& library)
{
    std::error_code ec;
    auto abs = std::filesystem::absolute(library, ec);
    // Both paths are normalised the same way, or a link in one of them would make a library inside
    // the stage look as if it lay outside.
    abs = Normalised(ec ? library : abs);
    const auto root = Normalised(RegistryStageRoot());
    // With root /s, /s/lib/a.so gives "lib/a.so", which stays valid when the stage is moved.
    // /t/a.so gives "../t/a.so"; it lies outside and is written as an absolute path.
    const auto rel = abs.lexically_relative(root);
    if (!root.empty() && !rel.empty() && *rel.begin() != ".." && rel.is_relative())
        return QString::fromStdString(rel.string());
    return QString::fromStdString(abs.string());
}

// Counts idle libraries too, until CoFreeUnusedLibrariesEx drops them.
int LoadedServerCount()
{
    auto& cache = Servers();
    std::lock_guard lock(cache.mutex);
    return static_cast<int>(cache.servers.size());
}
} // namespace vt
