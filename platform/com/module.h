// The module object of an in-process server (a plug-in library): its object map, its lock count
// for DllCanUnloadNow, its class factories and its registration.
//
// This layer's library is shared by every plug-in of the process, so the count that decides
// whether one plug-in may be unloaded must live in that plug-in: each defines one ComModule,
// and each of its objects holds it for its lifetime, either by deriving from ModuleHooks (for
// CComObject<T>, which calls the hooks) or by a ModuleLock member (hand-written objects).
//
//   namespace {
//   extern vt::ComModule g_module;
//   class CThing : public CComObjectRootEx<CComMultiThreadModel>, public vt::ModuleHooks<g_module>,
//                  public IThing { ... };
//   vt::ComModule g_module({{CLSID_Thing, &vt::CreateComInstance<CThing>, kThingScript}}, kModuleScript);
//   }
//   VT_COM_SERVER_EXPORTS(g_module)
#pragma once

#include <atomic>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <vector>

#include "platform/com/activation.h"
#include "platform/com/registrar.h"

namespace vt {
// One class of a library.
struct ObjectMapEntry {
    CLSID clsid{};
    // Makes a new instance answering riid; vt::CreateComInstance<T> fits. The factory refuses
    // aggregation itself, so outer is always null here. Null: the class is listed but not
    // creatable; it gets no factory and registers nothing.
    HRESULT (*create)(IUnknown* outer, REFIID riid, void** ppv) = nullptr;
    // The class's registry script (UTF-8), run after the module's on registration and before
    // it on unregistration. Null: nothing to register.
    const char* script = nullptr;
};

class ComModule {
public:
    // moduleScript: the library's own registry script (UTF-8; null for none). %MODULE% is
    // replaced by the library's path as RegistryModulePath gives it, and by the replacements.
    explicit ComModule(std::initializer_list<ObjectMapEntry> map, const char* moduleScript = nullptr,
                       std::initializer_list<Replacement> replacements = {});
    ~ComModule();
    ComModule(const ComModule&) = delete;
    ComModule& operator=(const ComModule&) = delete;

    // Objects alive, LockServer locks and class factories held by clients.
    void Lock() { count_.fetch_add(1, std::memory_order_relaxed); }
    // Never below zero: an unbalanced unlock is ignored.
    void Unlock();
    long LockCount() const { return count_.load(std::memory_order_acquire); }

    // DllGetClassObject: E_POINTER for a null out; CLASS_E_CLASSNOTAVAILABLE for a class that
    // is not in the map or not creatable. The factory of a class is made once and kept.
    HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
    // DllCanUnloadNow: S_OK when nothing holds the module, else S_FALSE.
    HRESULT CanUnloadNow() const { return LockCount() == 0 ? S_OK : S_FALSE; }
    // DllRegisterServer: the module script, then each class's script in map order. The first
    // failing step ends it with that step's result.
    HRESULT RegisterServer();
    // DllUnregisterServer: each class's script in map order, then the module script.
    HRESULT UnregisterServer();

    // The library this module object lives in.
    std::filesystem::path ModuleFile() const;
    // Why the last registration step failed (empty after success).
    QString LastRegistrationError() const;

private:
    class Factory;
    HRESULT RunScripts(bool registering);

    std::vector<ObjectMapEntry> map_;
    std::vector<Factory*> factories_; // parallel to map_, made on first request
    const char* moduleScript_;
    std::vector<Replacement> replacements_;
    mutable std::mutex mutex_; // factory creation and the registration error text
    QString error_;
    std::atomic<long> count_{0};
};

// The static hooks CComObject<T> calls at construction and destruction when T has them.
template <ComModule& M> struct ModuleHooks {
    static void ModuleLock() { M.Lock(); }
    static void ModuleUnlock() { M.Unlock(); }
};

// Holds one count on a module for as long as it lives; copies hold their own.
class ModuleLock {
public:
    explicit ModuleLock(ComModule& module) : module_(module) { module_.Lock(); }
    ModuleLock(const ModuleLock& other) : module_(other.module_) { module_.Lock(); }
    ModuleLock& operator=(const ModuleLock&) = delete;
    ~ModuleLock() { module_.Unlock(); }

private:
    ComModule& module_;
};
} // namespace vt

// The four exports of an in-process server, forwarded to its module object.
#define VT_COM_SERVER_EXPORTS(module)                                                                         \
    extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, \
                                                                                void** ppv)                   \
    {                                                                                                         \
        return (module).GetClassObject(rclsid, riid, ppv);                                                    \
    }                                                                                                         \
    extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow()                               \
    {                                                                                                         \
        return (module).CanUnloadNow();                                                                       \
    }                                                                                                         \
    extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer()                             \
    {                                                                                                         \
        return (module).RegisterServer();                                                                     \
    }                                                                                                         \
    extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer()                           \
    {                                                                                                         \
        return (module).UnregisterServer();                                                                   \
    }
