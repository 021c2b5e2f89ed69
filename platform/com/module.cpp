/*
 * Hands out a plug-in's class factories, counts what keeps the plug-in loaded and runs its
 * registry scripts. GetClassObject finds the class in the map, makes its factory on first request
 * and answers through the factory's QueryInterface; the factory then creates objects with the map
 * entry's function. The module's mutex guards the factory table and the error text. The lock count
 * is atomic instead, so a factory can change it while holding its own mutex.
 */
#include "platform/com/module.h"

#include <cstdio>

#include "platform/base/diagnostics.h"
#include "platform/com/comobject.h"
#include "platform/system/module.h"

namespace vt {
// The module keeps one reference on each factory it made; every further reference is a
// client's and holds the module, so a plug-in whose factory is still in use is not unloaded.
class ComModule::Factory final : public UnknownImpl<IClassFactory> {
public:
    Factory(ComModule& module, HRESULT (*create)(IUnknown*, REFIID, void**)) : module_(module), create_(create) {}

    // The count and the module lock change together under mutex_, so the module never sees
    // a client's reference without its lock.
    ULONG AddRef() override
    {
        std::lock_guard lock(mutex_);
        const ULONG n = RefCountedObject::AddRef();
        // The module's own reference is the first, so a step from 1 to 2 means the first client
        // has arrived. Steps from 2 to 3 and beyond take no further lock; Release undoes it on the
        // way back to 1.
        if (n == 2)
            module_.Lock();
        return n;
    }
    ULONG Release() override
    {
        ULONG n;
        {
            std::lock_guard lock(mutex_);
            n = ReleaseRef();
            if (n == 1)
                module_.Unlock();
        }
        // Done after the guard's scope has closed, because the mutex is a member of the object
        // being deleted.
        if (n == 0)
            delete this;
        return n;
    }
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        // Exceptions must not cross a COM interface, so whatever the create function throws
        // becomes a result code.
        try {
            const HRESULT hr = create_(nullptr, riid, ppv);
            if (FAILED(hr))
                *ppv = nullptr;
            return hr;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (...) {
            return E_UNEXPECTED;
        }
    }
    HRESULT LockServer(BOOL lock) override
    {
        if (lock)
            module_.Lock();
        else
            module_.Unlock();
        return S_OK;
    }

private:
    ~Factory() override = default;
    ComModule& module_;
    HRESULT (*create_)(IUnknown*, REFIID, void**);
    std::mutex mutex_;
};

// The size of factories_ is read from map_, which therefore has to stay declared before it in the
// class.
ComModule::ComModule(std::initializer_list<ObjectMapEntry> map, const char* moduleScript,
                     std::initializer_list<Replacement> replacements)
    : map_(map), factories_(map_.size(), nullptr), moduleScript_(moduleScript), replacements_(replacements)
{
}

ComModule::~ComModule()
{
    for (Factory* f : factories_)
        if (f)
            f->Release();
}

void ComModule::Unlock()
{
    // A failed exchange reloads n, so the test against zero is repeated with the current value.
    // With a count of 1 and two racing calls, one stores 0 and the other sees 0 and leaves; a
    // plain subtraction would reach -1.
    long n = count_.load(std::memory_order_relaxed);
    while (n > 0 && !count_.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel))
        ;
}

HRESULT ComModule::GetClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    Factory* factory = nullptr;
    {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < map_.size(); ++i)
            if (map_[i].clsid == clsid && map_[i].create) {
                if (!factories_[i])
                    factories_[i] = new Factory(*this, map_[i].create);
                factory = factories_[i];
                // This temporary reference is taken under the mutex and holds the module through
                // QueryInterface. The count goes 1, 2, then 3 if the interface is found, and the
                // Release below leaves 2 for the client; on failure it falls back to 1 and the
                // module is unlocked.
                factory->AddRef();
                break;
            }
    }
    if (!factory)
        return CLASS_E_CLASSNOTAVAILABLE;
    const HRESULT hr = factory->QueryInterface(riid, ppv);
    factory->Release();
    if (FAILED(hr))
        return hr;
    return *ppv ? S_OK : CLASS_E_CLASSNOTAVAILABLE;
}

std::filesystem::path ComModule::ModuleFile() const
{
    // The address of this object lies in the plug-in that defines it, so the path is the plug-in's
    // and not that of the shared library holding this code. That needs the module object to be a
    // static one.
    return ModulePath(ModuleFromAddress(this));
}

QString ComModule::LastRegistrationError() const
{
    std::lock_guard lock(mutex_);
    return error_;
}

HRESULT ComModule::RunScripts(bool registering)
{
    const auto file = ModuleFile();
    if (file.empty())
        return E_UNEXPECTED;
    Registrar registrar;
    registrar.AddReplacement(QStringLiteral("MODULE"), RegistryModulePath(file));
    for (const auto& r : replacements_)
        registrar.AddReplacement(r.name, r.value);

    std::vector<const char*> steps;
    if (registering && moduleScript_)
        steps.push_back(moduleScript_);
    for (const auto& e : map_)
        if (e.create && e.script)
            steps.push_back(e.script);
    if (!registering && moduleScript_)
        steps.push_back(moduleScript_);

    HRESULT result = S_OK;
    QString why;
    for (const char* script : steps) {
        const QString text = QString::fromUtf8(script);
        const HRESULT hr = registering ? registrar.Register(text) : registrar.Unregister(text);
        if (FAILED(hr)) {
            // Only the first failure is kept. If the second and third of three removal scripts
            // fail, all three run and the second's code and text are reported.
            if (SUCCEEDED(result)) {
                why = registrar.lastError();
                result = hr;
            }
            // Registration stops at the failing step; removal goes on with the rest.
            if (registering)
                break;
        }
    }
    if (FAILED(result))
        vt::Diagnostic("Module::Register",
                       QStringLiteral("%1 of %2 failed: %3")
                           .arg(registering ? QStringLiteral("registration") : QStringLiteral("unregistration"),
                                QString::fromStdString(file.string()), why.isEmpty() ? HResultText(result) : why));
    // Locked only to store the text, so the scripts run without holding up GetClassObject. After
    // success the text is empty and clears an earlier error.
    std::lock_guard lock(mutex_);
    error_ = why;
    return result;
}

HRESULT ComModule::RegisterServer()
{
    return RunScripts(true);
}
HRESULT ComModule::UnregisterServer()
{
    return RunScripts(false);
}
} // namespace vt
