#include "quendar/core.h"

#include <mutex>

#include "platform/base/bstr.h"
#include "platform/com/ptr.h"
#include "quendar/runtime/logger.h"

namespace Quendar {

namespace {
// What lives while a core is started. Startup and Shutdown come from one thread, but the
// accessor is called from replay and search threads, so reads take the lock.
struct Started {
    std::mutex mutex;
    CComPtr<TNX::IOpenCore> openCore;
    // Referenced, so that no caller of the accessor can meet a core that is going away; the
    // SDK holds the core until Shutdown anyway.
    CComPtr<TNX::IOpenQRNCore> core;
};
Started& TheStarted()
{
    // Destroyed with the library: it is unloaded only once nothing holds it, and at exit a core
    // still started is released before the SDK's libraries go.
    static Started started;
    return started;
}

CComPtr<TNX::IOpenCore> HeldOpenCore()
{
    Started& s = TheStarted();
    std::lock_guard lock(s.mutex);
    return s.openCore;
}
} // namespace

HRESULT CQuendarCore::Startup(TNX::IOpenCore* pOpenCore)
{
    CComPtr<TNX::IOpenCore> previousCore; // released outside the lock
    CComPtr<TNX::IOpenQRNCore> previousStarted;
    {
        Started& s = TheStarted();
        std::lock_guard lock(s.mutex);
        previousCore = s.openCore;
        previousStarted = s.core;
        s.openCore = pOpenCore;
        s.core = static_cast<TNX::IOpenQRNCore*>(this);
    }
    StartLogging(QString::fromUtf16(kLoggerName));
    return S_OK;
}

HRESULT CQuendarCore::Shutdown()
{
    CComPtr<TNX::IOpenCore> previousCore; // released outside the lock
    CComPtr<TNX::IOpenQRNCore> previousStarted;
    {
        Started& s = TheStarted();
        std::lock_guard lock(s.mutex);
        if (s.core.p != static_cast<TNX::IOpenQRNCore*>(this))
            return S_OK; // not started: nothing to undo
        previousCore.Attach(s.openCore.Detach());
        previousStarted.Attach(s.core.Detach());
    }
    StopLogging();
    return S_OK;
}

HRESULT CQuendarCore::get_Status(BSTR* pStatusText)
{
    if (!pStatusText)
        return E_POINTER;
    *pStatusText = SysAllocString(kStatusBanner);
    return *pStatusText ? S_OK : E_OUTOFMEMORY;
}

HRESULT CQuendarCore::CreateBuffer(TNX::IBuffer** ppBuffer)
{
    if (!ppBuffer)
        return E_INVALIDARG;
    *ppBuffer = nullptr;
    const CComPtr<TNX::IOpenCore> core = HeldOpenCore();
    if (!core)
        return E_UNEXPECTED;
    TNX::IBuffer* buffer = nullptr;
    const HRESULT hr = core->CreateBuffer(&buffer);
    if (FAILED(hr)) {
        if (buffer)
            buffer->Release();
        return hr;
    }
    *ppBuffer = buffer;
    return hr;
}

// No type libraries exist here.
HRESULT CQuendarCore::GetClassInfo(ITypeInfo** ppTI)
{
    if (!ppTI)
        return E_POINTER;
    *ppTI = nullptr;
    return E_NOTIMPL;
}

HRESULT GetPluginCore(IPluginCore** ppCore)
{
    if (!ppCore)
        return E_INVALIDARG;
    *ppCore = nullptr;
    Started& s = TheStarted();
    std::lock_guard lock(s.mutex);
    if (s.core) {
        *ppCore = static_cast<IPluginCore*>(static_cast<CQuendarCore*>(s.core.p));
        (*ppCore)->AddRef();
    }
    return S_OK;
}

} // namespace Quendar
