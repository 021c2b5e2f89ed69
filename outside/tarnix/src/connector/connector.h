// The SDK's device connector (class DeviceConnector): connects a URL through the device proxy
// that a ProgID names, starting that proxy's plug-in core first when it is a plug-in.
//
// Connect works before it returns. ConnectAsync queues the request for the connector's owner
// thread (the thread that created it), which must retrieve messages: there the proxy is created
// and connected, and the outcome is fired as _IDeviceConnectorEvents::ConnectResult. Proxies are
// thus created on the owner thread, so objects they bind to their creating thread (a plug-in's
// media database, for one) report to a thread that lives on.
#pragma once

#include "platform/com/comobject.h"
#include "platform/com/connpoint.h"
#include "platform/com/dispatch.h"
#include "tarnix/connector.h"
#include "tarnix/device.h"

namespace TNX {

class CDeviceConnector : public CComObjectRootEx<CComMultiThreadModel>,
                         public vt::DispatchImpl<CDeviceConnector, IDeviceConnector>,
                         public vt::ConnectionPointContainerImpl {
public:
    using ComInterfaces =
        vt::InterfaceMap<IDeviceConnector, vt::Via<IDispatch, IDeviceConnector>, IConnectionPointContainer>;
    static const vt::DispatchTable<CDeviceConnector> kDispatchTable;

    static constexpr LONG kDefaultTimeout = 30000;

    CDeviceConnector();
    void FinalRelease();

    HRESULT Connect(BSTR url, BSTR progId, IDeviceProxy** ppDeviceProxy) override;
    HRESULT ConnectAsync(BSTR url, BSTR progId) override;
    HRESULT get_DefaultTimeout(LONG* pValue) override;
    HRESULT put_DefaultTimeout(LONG milliseconds) override;
    HRESULT get_EnablePing(VARIANT_BOOL* pValue) override;
    HRESULT put_EnablePing(VARIANT_BOOL enable) override;

    // The URL as results report it: cut before ":ipw=", which starts the password.
    static QString ReportedUrl(const QString& url);

private:
    struct Outcome {
        HRESULT hr = S_OK;
        ConnectResultEnum result = creConnectionFailure;
        CComPtr<IDeviceProxy> proxy;
    };
    Outcome Run(const QString& url, const QString& progId);
    void RunQueued(const QString& url, const QString& progId);

    DWORD m_ownerThread;
    vt::ConnectionPoint<IDispatch> m_events;
    std::atomic<LONG> m_timeout{kDefaultTimeout};
    std::atomic<VARIANT_BOOL> m_ping{VARIANT_FALSE};
};

} // namespace TNX
