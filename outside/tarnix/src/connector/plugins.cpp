/*
 * Keeps a process-wide record of plug-in cores by class id and moves each one from starting to
 * started. StartPluginCoreFor finds the class id in the registry, marks it as starting, runs the
 * start-up unlocked and then records the core or drops the mark. Shutdown takes the whole started
 * list away and works on its own copy. One mutex guards both lists, and the condition variable
 * wakes threads that wait for a start-up on another thread.
 */
#include "connector/plugins.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "core/opencore.h"
#include "platform/com/activation.h"
#include "platform/com/ptr.h"
#include "platform/system/registry.h"
#include "platform/thread/thread.h"
#include "tarnix/classes.h"
#include "tarnix/plugin.h"

namespace TNX {
namespace {

struct StartedCore {
    CLSID clsid;
    CComPtr<IOpenQRNCore> core;
};

// A core's start-up runs without the mutex (it may call back into the connector or ask for the
// core count); a second caller for the same core waits for it instead of starting it again.
struct Cores {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<StartedCore> started;
    std::vector<std::pair<CLSID, DWORD>> starting; // and the thread starting it
};
Cores& TheCores()
{
    static Cores* const cores = new Cores; // cores may be shut down during static destruction
    return *cores;
}

QString PluginsKey()
{
    return QString::fromUtf16(REGKEY_DeviceConnector.data(), static_cast<qsizetype>(REGKEY_DeviceConnector.size())) +
           u'\\' + QString::fromUtf16(REGKEY_DeviceProxies.data(), static_cast<qsizetype>(REGKEY_DeviceProxies.size()));
}

} // namespace

HRESULT StartPluginCoreFor(const QString& progId)
{
    if (progId.isEmpty())
        return E_INVALIDARG;
    const std::optional<QString> coreText = vt::RegQueryString(HKEY_CLASSES_ROOT, PluginsKey(), progId);
    if (!coreText)
        return S_FALSE;
    CLSID clsid{};
    if (FAILED(IIDFromString(reinterpret_cast<LPCOLESTR>(coreText->utf16()), &clsid)))
        return CO_E_CLASSSTRING;

    Cores& cores = TheCores();
    const DWORD self = GetCurrentThreadId();
    std::unique_lock lock(cores.mutex);
    // Everything is checked again after each wake, since the wake may concern another core or a
    // failed start. After a failure the waiter finds the class id in neither list, leaves the loop
    // and starts the core itself.
    for (;;) {
        if (std::any_of(cores.started.begin(), cores.started.end(),
                        [&](const StartedCore& c) { return c.clsid == clsid; }))
            return S_OK;
        const auto busy =
            std::find_if(cores.starting.begin(), cores.starting.end(), [&](const auto& s) { return s.first == clsid; });
        if (busy == cores.starting.end())
            break;
        if (busy->second == self)
            return S_OK; // asked again from its own start-up: it is being started
        cores.changed.wait(lock);
    }
    // The mark is set under the same lock as the checks above, so two threads cannot both decide
    // to start one core.
    cores.starting.emplace_back(clsid, self);
    lock.unlock();

    CComPtr<IOpenQRNCore> core;
    HRESULT hr =
        CoCreateInstance(clsid, nullptr, CLSCTX_ALL, vt::uuidof<IOpenQRNCore>(), reinterpret_cast<void**>(&core.p));
    if (SUCCEEDED(hr) && !core)
        hr = E_NOINTERFACE;
    if (SUCCEEDED(hr)) {
        CComPtr<IOpenCore> services;
        hr = Core::GetOpenCore(&services.p);
        if (SUCCEEDED(hr))
            hr = core->Startup(services);
    }

    lock.lock();
    // Searched afresh because the list may have changed while unlocked. The mark goes on failure
    // too, or waiters would never get past it.
    cores.starting.erase(
        std::find_if(cores.starting.begin(), cores.starting.end(), [&](const auto& s) { return s.first == clsid; }));
    if (SUCCEEDED(hr))
        cores.started.push_back({clsid, std::move(core)});
    lock.unlock();
    cores.changed.notify_all();
    // Other success codes are flattened to S_OK, so an S_FALSE from Startup is not read as "no
    // plug-in registered".
    return SUCCEEDED(hr) ? S_OK : hr;
}

void ShutdownPluginCores()
{
    std::vector<StartedCore> started;
    {
        Cores& cores = TheCores();
        std::lock_guard lock(cores.mutex);
        // Swapping under the lock lets Shutdown run without it, so a core may ask for the core
        // count meanwhile. The references drop only after the last Shutdown, when the local list
        // goes.
        started.swap(cores.started);
    }
    for (auto it = started.rbegin(); it != started.rend(); ++it)
        it->core->Shutdown();
}

int StartedPluginCoreCount()
{
    Cores& cores = TheCores();
    std::lock_guard lock(cores.mutex);
    return static_cast<int>(cores.started.size());
}

} // namespace TNX
