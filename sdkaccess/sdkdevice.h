// The connected-device object of a model device, as the device connector sees it.
#pragma once

#include <vector>

#include <QString>

#include "platform/time/oledatetime.h"

struct IDevice;
struct IUnknown;
struct ISDKMediaDatabase;
struct ISDKDeviceProxy;
struct ISDKVideoInput;
struct ISDKVideoOutput;
namespace TNX {
struct IDeviceProxy;
}

// What observers of a connected device hear; every default does nothing.
struct ISDKDeviceProxyEvents {
    virtual ~ISDKDeviceProxyEvents() = default;
    // The state after a change.
    virtual void OnConnectionStateChanged(ISDKDeviceProxy* /*device*/, int /*state*/) {}
    // kind: 1 contact, 2 relay, 4 motion, 5 system, 8 video loss, 0 or 23 other known events.
    virtual void OnDeviceEvent(ISDKDeviceProxy* /*device*/, int /*kind*/, bool /*state*/, int /*number*/) {}
    virtual void OnAlarmStateChanged(ISDKDeviceProxy* /*device*/, bool /*alarm*/, int, const QString&) {}
    virtual void OnTranscoderSessionsChanged(ISDKDeviceProxy* /*device*/, int /*value*/) {}
    virtual void OnVideoOutputsCreated(const QString& /*path*/, const std::vector<ISDKVideoOutput*>& /*outputs*/) {}
};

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

    // What the connected device adds; the defaults suit a device that never connects.
    virtual void AttachObserver(ISDKDeviceProxyEvents*) {}
    virtual void DetachObserver(ISDKDeviceProxyEvents*) {}
    virtual int GetConnectionState() const { return kDeviceNotWanted; }
    // Neither connected (0, 7) nor connecting (-1).
    virtual bool IsDisconnected() const
    {
        const int state = GetConnectionState();
        return state != 0 && state != 7 && state != kDeviceConnecting;
    }
    // Ends any connection; the state becomes "not wanted".
    virtual void Logout() {}
    // Tells the SDK proxy to disconnect, when connected.
    virtual void DisconnectProxy() {}
    virtual int GetVideoInputCount() const { return 0; }
    // Numbers count from 1; null out of range.
    virtual ISDKVideoInput* GetVideoInput(int /*number*/) { return nullptr; }

    // What the recorder-side track writers reach the recorder through.
    // The SDK proxy with a reference for the caller, null when not connected.
    virtual IUnknown* GetIUnknown() { return nullptr; }
    // The device's clock (local time) while connected, else this computer's.
    virtual COleDateTime GetDeviceTime() { return COleDateTime::GetCurrentTime(); }
};

// The SDK proxy of a connected device with a reference for the caller; null without a device or
// a connection, or when the device's object is no proxy.
TNX::IDeviceProxy* QuerySdkDeviceProxy(ISDKDeviceProxy* device);
