// The device layer's connected device over a proxy of the SDK stand-in's simulated network, as
// the outputs, contacts and relays reach the SDK through it; its observers hear the connection
// states a test fires.
#pragma once

#include <set>

#include <QString>

#include "model/device.h"
#include "platform/com/ptr.h"
#include "sdkaccess/sdkdevice.h"
#include "tarnix/device.h"

namespace sdkfake {

class ConnectedDevice : public ISDKDeviceProxy {
public:
    // model: not owned; proxy: null for a device that did not connect.
    ConnectedDevice(IDevice* model, CComPtr<TNX::IDeviceProxy> proxy) : m_model(model), m_proxy(std::move(proxy)) {}
    IDevice* GetDevice() override { return m_model; }
    const QString& GetPath() const override { return m_model->GetPath(); }
    int GetType() const override { return m_model->GetTypeCode(); }
    QString GetConnString() const override { return GetPath(); }
    void ResetConnection() override {}
    bool SetDeviceProxy(TNX::IDeviceProxy*, int) override { return false; }
    ISDKMediaDatabase* GetMediaDatabase() override { return nullptr; }
    void AttachObserver(ISDKDeviceProxyEvents* observer) override { observers.insert(observer); }
    void DetachObserver(ISDKDeviceProxyEvents* observer) override { observers.erase(observer); }
    int GetConnectionState() const override { return m_state; }
    IUnknown* GetIUnknown() override
    {
        if (!m_proxy)
            return nullptr;
        m_proxy.p->AddRef();
        return m_proxy.p;
    }
    bool IsConnected() const { return m_proxy != nullptr; }
    // The device's connection state changes; observers may leave from inside.
    void Fire(int state)
    {
        m_state = state;
        const auto copy = observers;
        for (ISDKDeviceProxyEvents* o : copy)
            o->OnConnectionStateChanged(this, state);
    }

    std::set<ISDKDeviceProxyEvents*> observers;

protected:
    void SetProxy(CComPtr<TNX::IDeviceProxy> proxy) { m_proxy = std::move(proxy); }

private:
    IDevice* m_model;
    CComPtr<TNX::IDeviceProxy> m_proxy;
    int m_state = 7;
};

} // namespace sdkfake
