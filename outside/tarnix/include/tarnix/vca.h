// VCA: the configuration data of a video-content-analysis processor, and the cameo control's VCA
// object, which loads a VCA plug-in for a processor and draws recorded VCA metadata over the
// video.
#pragma once

#include "tarnix/ids.h"

namespace TNX {

// The configuration bytes of one VCA processor (the VCA configuration coding of the codec).
struct IVcaConfigData : IDispatch {
    struct Dispid {
        static constexpr DISPID ID = 1;
        static constexpr DISPID BufferSize = 2;
        static constexpr DISPID Buffer = 3;
    };
    // The VCA processor (algorithm) id the configuration belongs to.
    virtual HRESULT get_ID(ULONG* pValue) = 0;
    virtual HRESULT get_BufferSize(LONG* pValue) = 0;
    // A one-dimensional VT_UI1 array, a copy.
    virtual HRESULT get_Buffer(SAFEARRAY** ppBuffer) = 0;
    virtual HRESULT put_Buffer(SAFEARRAY* pBuffer) = 0;

protected:
    ~IVcaConfigData() = default;
};

// Asynchronous: each step reports its end through _IVcaConfigEvents::StateChanged.
struct IVcaConfig : IDispatch {
    struct Dispid {
        static constexpr DISPID Initialize = 1;
        static constexpr DISPID Uninitialize = 2;
        static constexpr DISPID AttachPlugin = 3;
        static constexpr DISPID DisplayMode = 4;
        static constexpr DISPID Configuration = 5;
        static constexpr DISPID GetOption = 6;
        static constexpr DISPID SetOption = 7;
    };
    virtual HRESULT Initialize() = 0;
    virtual HRESULT Uninitialize() = 0;
    // Attaching: (processor id, 0, 2, language); detaching: (0, 0, 0, "").
    virtual HRESULT AttachPlugin(ULONG viProcId, LONG pluginId, LONG mode, BSTR language) = 0;
    virtual HRESULT put_DisplayMode(VcaDisplayModesEnum mode) = 0;
    virtual HRESULT get_Configuration(IVcaConfigData** ppConfiguration) = 0;
    virtual HRESULT put_Configuration(IVcaConfigData* pConfiguration) = 0;
    // Options: "configMode", "stylepath", "propertyPanel", "tabpage", "tabnames", "canConvertFrom".
    virtual HRESULT GetOption(BSTR option, BSTR* pValue) = 0;
    virtual HRESULT SetOption(BSTR option, BSTR value) = 0;

protected:
    ~IVcaConfig() = default;
};

// StateChanged(IDispatch* pSource, LONG state)   (VcaConfigStateEnum)
struct _IVcaConfigEvents : IDispatch {
    struct Dispid {
        static constexpr DISPID StateChanged = 1;
    };

protected:
    ~_IVcaConfigEvents() = default;
};

} // namespace TNX

#define TNX_VCA_INTERFACES(X)                                        \
    X(TNX::IVcaConfigData, "{557BEE5F-ED3B-45BF-B373-1FD9518B2CEF}") \
    X(TNX::IVcaConfig, "{635131BE-0D53-440C-9758-B1638E74332D}")     \
    X(TNX::_IVcaConfigEvents, "{2C6C39DC-5845-48DC-84BD-1D0D12E6D3F1}")
TNX_DEFINE_IDS(TNX_VCA_INTERFACES)
