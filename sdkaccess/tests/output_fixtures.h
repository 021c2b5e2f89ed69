// Helpers of the output, contact and relay tests: a connected device over a proxy of the SDK's
// simulated network device and a model device record.
#pragma once

#include <gtest/gtest.h>

#include <QString>

#include "device_fixtures.h"
#include "model/device.h"
#include "platform/com/ptr.h"
#include "sdkaccess/sdkdevice.h"

namespace outputtests {

// What the outputs, contacts and relays ask of their connected device.
class SimulatedDevice final : public ISDKDeviceProxy {
public:
    SimulatedDevice(IDevice* model, const QString& url) : m_model(model), m_path(model->GetPath())
    {
        m_proxy = devicetests::ConnectSimulated(url);
    }
    IDevice* GetDevice() override { return m_model; }
    const QString& GetPath() const override { return m_path; }
    int GetType() const override { return m_model->GetTypeCode(); }
    QString GetConnString() const override { return m_path; }
    void ResetConnection() override {}
    bool SetDeviceProxy(TNX::IDeviceProxy*, int) override { return false; }
    ISDKMediaDatabase* GetMediaDatabase() override { return nullptr; }
    IUnknown* GetIUnknown() override
    {
        if (!m_proxy)
            return nullptr;
        m_proxy.p->AddRef();
        return m_proxy.p;
    }
    bool IsConnected() const { return m_proxy != nullptr; }

private:
    IDevice* m_model;
    QString m_path;
    CComPtr<TNX::IDeviceProxy> m_proxy;
};

} // namespace outputtests
