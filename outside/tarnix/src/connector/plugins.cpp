#include "connector/plugins.h"

#include <mutex>
#include <utility>
#include <vector>

#include "core/opencore.h"
#include "platform/com/activation.h"
#include "platform/com/ptr.h"
#include "platform/system/registry.h"
#include "tarnix/classes.h"
#include "tarnix/plugin.h"

namespace TNX {
namespace {

struct StartedCore {
    CLSID clsid;
    CComPtr<IOpenQRNCore> core;
};

struct Cores {
    std::mutex mutex;
    std::vector<StartedCore> started;
};
Cores& TheCores()
{
    static Cores* const cores = new Cores; // cores may be shut down during static destruction
    return *cores;
}

QString PluginsKey()
{
    return QString::fromUtf16(REGKEY_DeviceConnector.data(), static_cast<qsizetype>(REGKEY_DeviceConnector.size()))
           + u'\\'
           + QString::fromUtf16(REGKEY_DeviceProxies.data(), static_cast<qsizetype>(REGKEY_DeviceProxies.size()));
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
    std::lock_guard lock(cores.mutex);
    for (const StartedCore& c : cores.started)
        if (c.clsid == clsid)
            return S_OK;
    CComPtr<IOpenQRNCore> core;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, vt::uuidof<IOpenQRNCore>(),
                                  reinterpret_cast<void**>(&core.p));
    if (FAILED(hr))
        return hr;
    if (!core)
        return E_NOINTERFACE;
    CComPtr<IOpenCore> services;
    hr = Core::GetOpenCore(&services.p);
    if (FAILED(hr))
        return hr;
    hr = core->Startup(services);
    if (FAILED(hr))
        return hr;
    cores.started.push_back({clsid, std::move(core)});
    return S_OK;
}

void ShutdownPluginCores()
{
    std::vector<StartedCore> started;
    {
        Cores& cores = TheCores();
        std::lock_guard lock(cores.mutex);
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
