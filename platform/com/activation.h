// Creating objects by class id: apartments (counted, lenient), class factories, the process's
// class table, registration-free manifests and plug-in libraries found through the registry.
// How the lookup works and where it reads is described in docs/com.md.
#pragma once

#include <filesystem>
#include <functional>
#include <utility>

#include <QString>

#include "platform/com/unknwn.h"

// Class contexts. Every object is in-process here; a request must allow an in-process server
// or handler, the out-of-process bits are accepted alongside.
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
constexpr DWORD CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
constexpr DWORD CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

// Apartment kinds. Objects are called directly whatever the kind; the kind only matters for
// the changed-mode rule of CoInitializeEx.
constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;

using LPCLSID = CLSID*;
using LPIID = IID*;

struct IClassFactory : IUnknown {
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;

protected:
    ~IClassFactory() = default;
};
VT_DEFINE_IID(IClassFactory, "{00000001-0000-0000-C000-000000000046}");

inline constexpr const IID& IID_IClassFactory = vt::uuidof<IClassFactory>();
inline constexpr CLSID CLSID_NULL = GUID_NULL;

inline bool IsEqualGUID(REFGUID a, REFGUID b)
{
    return a == b;
}
inline bool IsEqualIID(REFIID a, REFIID b)
{
    return a == b;
}
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b)
{
    return a == b;
}

// Per thread: the first call gives S_OK, nested calls S_FALSE (each needs its CoUninitialize);
// a nested call asking for the other apartment kind gives RPC_E_CHANGED_MODE and is not
// counted. reserved must be null (E_INVALIDARG otherwise).
HRESULT CoInitialize(LPVOID reserved);
HRESULT CoInitializeEx(LPVOID reserved, DWORD coinit);
// Balances one successful CoInitialize(Ex); without one it does nothing.
void CoUninitialize();

// Creation does not require CoInitialize: all objects are in-process and free to call.
// Lookup order: the class table, the activation manifest, then the InprocServer32 key of the
// class below HKEY_CLASSES_ROOT\CLSID. Errors: E_POINTER (null out), REGDB_E_CLASSNOTREG
// (unknown class, or no in-process bit in clsctx), CO_E_DLLNOTFOUND (the library cannot be
// loaded), CO_E_ERRORINDLL (it exports no DllGetClassObject), CLASS_E_CLASSNOTAVAILABLE (it
// does not serve the class), CLASS_E_NOAGGREGATION (a non-null outer: the factories of this
// layer refuse aggregation).
HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN outer, DWORD clsctx, REFIID riid, LPVOID* ppv);
// serverInfo must be null. The factory comes back counted: holding it keeps a plug-in loaded.
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD clsctx, LPVOID serverInfo, REFIID riid, LPVOID* ppv);
// Unloads every plug-in library loaded by activation whose DllCanUnloadNow answers S_OK.
// Immediate, so only safe where no other thread may still be running code of a plug-in whose
// last object it has just released (a thread drops its last count while still inside the
// library's code). Multi-threaded programs use the Ex form with a delay.
void CoFreeUnusedLibraries();
// Unloads a library only when it answers S_OK now and has answered S_OK on every call since
// one at least unloadDelayMs ago (an S_FALSE starts it over). 0: as CoFreeUnusedLibraries.
// reserved must be 0.
void CoFreeUnusedLibrariesEx(DWORD unloadDelayMs, DWORD reserved);

// The class id of a ProgID or version-independent ProgID: class table, manifest, then
// HKEY_CLASSES_ROOT\<ProgID>\CLSID, else its CurVer's. CO_E_CLASSSTRING when unknown.
HRESULT CLSIDFromProgID(LPCOLESTR progid, LPCLSID clsid);
// The ProgID (the versioned one where a class has both); REGDB_E_CLASSNOTREG when it has none.
// The text is allocated with CoTaskMemAlloc.
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progid);
// "{...}" (any case) or, as on Windows, a ProgID. Null gives CLSID_NULL. CO_E_CLASSSTRING for
// anything else.
HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid);
// "{...}" only; E_INVALIDARG for anything else.
HRESULT IIDFromString(LPCOLESTR text, LPIID iid);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case, allocated with CoTaskMemAlloc.
HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text);
HRESULT StringFromIID(REFIID iid, LPOLESTR* text);
// Writes the same text into buffer; returns the characters written including the terminator
// (39), or 0 when cchMax is too small.
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int cchMax);

// Memory that crosses interfaces (strings handed out by the calls above).
LPVOID CoTaskMemAlloc(SIZE_T bytes);
LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T bytes);
void CoTaskMemFree(LPVOID block);

// Every object here is in-process and running: S_OK for any object, E_INVALIDARG for null.
HRESULT OleRun(LPUNKNOWN object);

namespace vt {
// Creates a new instance answering riid, or fails with an HRESULT.
using ClassCreator = std::function<HRESULT(REFIID riid, void** ppv)>;

struct ClassInfo {
    QString progid; // versioned, e.g. "Tnx.Time64.1"; may be empty
    QString versionIndependentProgid; // e.g. "Tnx.Time64"; may be empty
};

// Adds a built-in class to the process's class table and returns its cookie (never 0). A later
// registration of the same class id shadows an earlier one until it is revoked.
DWORD RegisterClassObject(REFCLSID clsid, ClassCreator create, const ClassInfo& info = {});
// E_INVALIDARG for an unknown cookie.
HRESULT RevokeClassObject(DWORD cookie);

// A class-table entry for as long as the object lives: libraries hold one per built-in class
// as a static, so unloading the library also takes its classes out of the table.
class ClassRegistration {
public:
    ClassRegistration(REFCLSID clsid, ClassCreator create, const ClassInfo& info = {})
        : cookie_(RegisterClassObject(clsid, std::move(create), info))
    {
    }
    ~ClassRegistration() { RevokeClassObject(cookie_); }
    ClassRegistration(const ClassRegistration&) = delete;
    ClassRegistration& operator=(const ClassRegistration&) = delete;
    DWORD cookie() const { return cookie_; }

private:
    DWORD cookie_;
};

// The activation manifest (format in manifest.h) consulted after the class table. By default
// "<program>.manifest" beside the running program, read once on first use; this selects another
// file (empty: back to the default) and makes the next lookup read it afresh. A manifest that
// cannot be read is reported once on stderr and then treated as empty.
void SetActivationManifest(const std::filesystem::path& file);

// The folder that relative library paths of the machine registry are taken against: the folder
// above etc/registry when the registry store (or the base below its layer) lives in such a
// folder, else the stage tree of
// the running libraries (the folder above the one holding this layer's library).
std::filesystem::path RegistryStageRoot();
// The path a registration writes for a library: relative to RegistryStageRoot() when the
// library lies inside it, else absolute.
QString RegistryModulePath(const std::filesystem::path& library);
// How many plug-in libraries are currently loaded by activation.
int LoadedServerCount();
} // namespace vt
