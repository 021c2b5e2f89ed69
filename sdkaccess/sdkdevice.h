// The connected-device object of a model device, as the device connector sees it.
#pragma once

#include <QString>

struct IDevice;
struct ISDKMediaDatabase;
namespace TNX {
struct IDeviceProxy;
}

// Connection states: -2 not connected and not wanted, -1 connecting, 0 to 8 the SDK's last
// connect result (7 initialised, 8 connection lost).
inline constexpr int kDeviceNotWanted = -2;
inline constexpr int kDeviceConnecting = -1;

struct ISDKDeviceProxy {
    virtual ~ISDKDeviceProxy() = default;
    // The model device (not owned).
    virtual IDevice* GetDevice() = 0;
    virtual const QString& GetPath() const = 0;
    virtual int GetType() const = 0;
    // The URL to connect to; may carry ":ipw=" and the password.
    virtual QString GetConnString() const = 0;
    // Back to "connecting"; tells the device's observers.
    virtual void ResetConnection() = 0;
    // The SDK's answer to a connection: the proxy (may be null) and the connect result. False
    // when the device does not take the proxy.
    virtual bool SetDeviceProxy(TNX::IDeviceProxy* proxy, int result) = 0;
    // The device's media database (borrowed), null when it has none.
    virtual ISDKMediaDatabase* GetMediaDatabase() = 0;
};
