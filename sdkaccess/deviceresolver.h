// Devices a network device finder reports bring the model's devices with the same MAC address
// in line (type, subtype, device-information flag) and teach the type catalogue their model
// names. The system gives the resolver no finder, so it stays idle; with one it works as below.
#pragma once

#include <functional>
#include <vector>

#include <QString>

#include "common/objecttracker.h"
#include "platform/com/ptr.h"
#include "sdkaccess/dispatchsink.h"
#include "tarnix/connector.h"

struct IDevice;

// A copy of one SDK device information.
class CDeviceInfo {
public:
    explicit CDeviceInfo(IUnknown* info);

    QString m_strName;
    QString m_strMacAddress; // lower case
    QString m_strAddress; // the URL's host, else the IP address
    QString m_strDescription;
    int m_nType = 0;
    int m_nSubType = 0;
    bool m_bInfoFlag = false;
};

struct IDeviceResolverEvents {
    virtual ~IDeviceResolverEvents() = default;
    virtual void OnDeviceChanged(IDevice*) {}
};

struct IDeviceResolver {
    virtual ~IDeviceResolver() = default;
    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual void AttachObserver(IDeviceResolverEvents* observer) = 0;
    virtual void DetachObserver(IDeviceResolverEvents* observer) = 0;
};

class CDeviceResolver : public CObjectTracker, public IDeviceResolver, private IDispatchEventHandler {
public:
    // The model's devices with a MAC address (the system root's FindDevicesByMac).
    using DevicesByMac = std::function<std::vector<IDevice*>(const QString& mac)>;
    // finder may be null: the resolver then stays idle.
    explicit CDeviceResolver(DevicesByMac devicesByMac, TNX::IDeviceFinder* finder = nullptr);
    ~CDeviceResolver() override;

    void Start() override;
    void Stop() override;
    void AttachObserver(IDeviceResolverEvents* observer) override;
    void DetachObserver(IDeviceResolverEvents* observer) override;

    void DeviceDetected(IUnknown* info);

private:
    HRESULT OnDispatchEvent(DISPID id, const std::vector<CComVariant>& args) override;

    DevicesByMac m_devicesByMac;
    CComPtr<TNX::IDeviceFinder> m_finder;
    CDispatchSink m_sink;
    std::vector<IDeviceResolverEvents*> m_observers;
};
