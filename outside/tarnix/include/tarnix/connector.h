// The SDK's device connector, which connects devices and export files through the device-proxy
// plug-in a ProgID names, and the device finder (network discovery; not created by this system).
#pragma once

#include "tarnix/ids.h"

namespace TNX {

struct IDeviceProxy;

struct IDeviceConnector : IDispatch {
    struct Dispid {
        static constexpr DISPID Connect = 1;
        static constexpr DISPID ConnectAsync = 2;
        static constexpr DISPID DefaultTimeout = 3;
        static constexpr DISPID EnablePing = 4;
    };
    // Connects before returning; the proxy comes back with one reference.
    virtual HRESULT Connect(BSTR url, BSTR progId, IDeviceProxy** ppDeviceProxy) = 0;
    // Starts a connection; its outcome arrives later as _IDeviceConnectorEvents::ConnectResult on
    // the thread that created the connector (which must retrieve messages), never inside this
    // call.
    virtual HRESULT ConnectAsync(BSTR url, BSTR progId) = 0;
    // Milliseconds, handed to the proxy's connect; a connection not made in time ends with
    // creTimedOut.
    virtual HRESULT get_DefaultTimeout(LONG* pValue) = 0;
    virtual HRESULT put_DefaultTimeout(LONG milliseconds) = 0;
    virtual HRESULT get_EnablePing(VARIANT_BOOL* pValue) = 0;
    virtual HRESULT put_EnablePing(VARIANT_BOOL enable) = 0;

protected:
    ~IDeviceConnector() = default;
};

// ConnectResult(ConnectResultEnum result, BSTR url, IDispatch* pDeviceProxy)
// The URL is the one passed in, cut before ":ipw=" when it carries a password; the proxy is null
// when the connection failed.
struct _IDeviceConnectorEvents : IDispatch {
    struct Dispid {
        static constexpr DISPID ConnectResult = 1;
    };

protected:
    ~_IDeviceConnectorEvents() = default;
};

struct IDeviceFinder : IDispatch {
    struct Dispid {
        static constexpr DISPID Start = 1;
        static constexpr DISPID Stop = 2;
    };
    virtual HRESULT Start(LONG flags) = 0;
    virtual HRESULT Stop() = 0;

protected:
    ~IDeviceFinder() = default;
};

// DeviceDetected(IDispatch* pDeviceInfo); DeviceRemoved(IDispatch* pDeviceInfo)
struct _IDeviceFinderEvents : IDispatch {
    struct Dispid {
        static constexpr DISPID DeviceDetected = 1;
        static constexpr DISPID DeviceRemoved = 2;
    };

protected:
    ~_IDeviceFinderEvents() = default;
};

} // namespace TNX

#define TNX_CONNECTOR_INTERFACES(X)                                           \
    X(TNX::IDeviceConnector, "{894930CE-8A02-4FB2-A441-B18BEAA34352}")        \
    X(TNX::_IDeviceConnectorEvents, "{B2266570-87C7-4AF1-994C-A483A8DDCDCC}") \
    X(TNX::IDeviceFinder, "{96EE468E-24C1-45A2-9F31-CA68057357C8}")           \
    X(TNX::_IDeviceFinderEvents, "{94E4AE8D-3B94-4ADE-BA64-BE45968B90CD}")
TNX_DEFINE_IDS(TNX_CONNECTOR_INTERFACES)

// The parameter types of the events above, as fired (checked in debug builds).
namespace TNX {
inline const vt::EventDeclaration kDeviceConnectorEventTypes{
    vt::uuidof<_IDeviceConnectorEvents>(),
    {
        {_IDeviceConnectorEvents::Dispid::ConnectResult, {VT_I4, VT_BSTR, VT_DISPATCH}},
    }};
} // namespace TNX
