// The plug-in's core: started by the SDK's device connector before the first proxy is made and
// shut down after the last is gone. It keeps the SDK's IOpenCore, through which the library
// obtains SDK buffers, and the library's logger.
#pragma once

#include "platform/com/comobject.h"
#include "platform/com/dispatch.h"
#include "quendar/module.h"
#include "tarnix/plugin.h"

namespace Quendar {

// The library's own interface on its core.
struct IPluginCore : IUnknown {
    // A new, empty SDK buffer owned by the caller. E_INVALIDARG for a null out, E_UNEXPECTED
    // while the core holds no IOpenCore; a failure of the SDK is returned as it is.
    virtual HRESULT CreateBuffer(TNX::IBuffer** ppBuffer) = 0;

protected:
    ~IPluginCore() = default;
};

} // namespace Quendar
VT_DEFINE_IID(Quendar::IPluginCore, "{7D1AC27E-5A99-472F-8532-6B9BA7228B69}");

namespace Quendar {

class CQuendarCore : public CComObjectRootEx<CComMultiThreadModel>,
                     public ModuleCounted,
                     public TNX::IOpenQRNCore,
                     public IPluginCore,
                     public IProvideClassInfo {
public:
    using ComInterfaces = vt::InterfaceMap<TNX::IOpenQRNCore, IPluginCore, IProvideClassInfo>;

    static constexpr char16_t kStatusBanner[] = u"Quendar\r\n===============\r\n\r\n";
    static constexpr char16_t kLoggerName[] = u"Quendar";

    HRESULT Startup(TNX::IOpenCore* pOpenCore) override;
    HRESULT Shutdown() override;
    HRESULT get_Status(BSTR* pStatusText) override;
    HRESULT CreateBuffer(TNX::IBuffer** ppBuffer) override;
    HRESULT GetClassInfo(ITypeInfo** ppTI) override;
};

// The IPluginCore of the started core, with one reference; null (with S_OK) while no core is
// started. E_INVALIDARG for a null out.
HRESULT GetPluginCore(IPluginCore** ppCore);

} // namespace Quendar
