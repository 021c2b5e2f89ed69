// The contract between the SDK and its device-proxy plug-ins: the plug-in's core, which the SDK
// starts before the first proxy and shuts down after the last, the proxy's connect entry, and
// the SDK's core services (buffers for the plug-ins' stream items).
#pragma once

#include "tarnix/ids.h"

namespace TNX {

struct IDeviceProxy;

// The writeable side of an IBuffer; writes append.
struct IBufferStream : IUnknown {
    virtual HRESULT Write(const void* pData, ULONG size, ULONG* pWritten) = 0;

protected:
    ~IBufferStream() = default;
};

// A byte buffer of the SDK: a plug-in fills it through its stream, the SDK reads it back.
struct IBuffer : IUnknown {
    virtual HRESULT GetWriteStream(IBufferStream** ppStream) = 0;
    virtual HRESULT get_Size(ULONG* pSize) = 0;
    // Valid while the buffer is referenced and not written.
    virtual HRESULT GetData(const BYTE** ppData) = 0;

protected:
    ~IBuffer() = default;
};

// The SDK's services to a started plug-in.
struct IOpenCore : IUnknown {
    virtual HRESULT GetCurrentSystemTime(DATE* pUtc) = 0;
    virtual HRESULT get_MainDirectory(BSTR* pPath) = 0;
    virtual HRESULT CreateLiveDataStream(IUnknown** ppStream) = 0;
    // A new, empty buffer owned by the caller.
    virtual HRESULT CreateBuffer(IBuffer** ppBuffer) = 0;

protected:
    ~IOpenCore() = default;
};

// A plug-in's core, created from the "DeviceProxies" registry value (see classes.h).
struct IOpenQRNCore : IUnknown {
    virtual HRESULT Startup(IOpenCore* pOpenCore) = 0;
    virtual HRESULT Shutdown() = 0;
    virtual HRESULT get_Status(BSTR* pStatusText) = 0;

protected:
    ~IOpenQRNCore() = default;
};

// How the SDK connects a plug-in's proxy; called from one thread at a time.
struct IOpenDeviceConnect : IUnknown {
    virtual HRESULT Connect(BSTR url, LONG timeout, ConnectResultEnum* pConnectResult,
                            IDeviceProxy** ppDeviceProxy) = 0;

protected:
    ~IOpenDeviceConnect() = default;
};

} // namespace TNX

#define TNX_PLUGIN_INTERFACES(X)                                    \
    X(TNX::IBufferStream, "{9241CF5F-7E08-49F4-B1ED-1B22194675EF}") \
    X(TNX::IBuffer, "{0099127B-930D-4C0C-8E73-A5299001AFE3}")       \
    X(TNX::IOpenCore, "{ECBD53F8-8FB1-4B0B-BCEB-2D68A7891D06}")     \
    X(TNX::IOpenQRNCore, "{98B7CFFF-0551-4B43-AE06-DA3FA2A4F6B5}")  \
    X(TNX::IOpenDeviceConnect, "{E4F4108F-FCB9-4C97-A688-23F9374CF804}")
TNX_DEFINE_IDS(TNX_PLUGIN_INTERFACES)
