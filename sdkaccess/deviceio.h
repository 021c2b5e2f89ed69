// The objects a connected device makes for its video inputs, video outputs, contacts and relays,
// as far as the connected device itself uses them: number, name and the states its device
// events set. The full camera, output and switch objects extend these where they are built;
// until then a connected device makes the plain ones below.
#pragma once

#include <functional>

#include <QString>

struct ISDKDeviceProxy;
struct ISystem;
struct ISDKVideoInput;

// Observers of a video input's states.
struct ISDKVideoInputEvents {
    virtual ~ISDKVideoInputEvents() = default;
    // A state changed; mask: the states that changed, 0x1 signal, 0x10 motion, 0x100 alarm.
    virtual void OnVideoInputStateChanged(ISDKVideoInput* /*input*/, bool /*signal*/, bool /*motion*/, bool /*alarm*/,
                                          int /*mask*/)
    {
    }
};

struct ISDKVideoInput {
    virtual ~ISDKVideoInput() = default;
    virtual int GetNumber() const = 0;
    virtual QString GetName() const = 0;
    virtual bool GetIsConnected() const = 0;
    virtual void SetAlarm(bool on) = 0;
    virtual void SetExtraStateB(bool on) = 0;
    virtual void SetMotion(bool on) = 0;
    virtual void SetVideoLoss(bool on) = 0;
    virtual bool GetAlarm() const = 0;
    virtual bool GetMotion() const = 0;
    virtual bool GetVideoLoss() const = 0;
    virtual void AttachObserver(ISDKVideoInputEvents* /*observer*/) {}
    virtual void DetachObserver(ISDKVideoInputEvents* /*observer*/) {}
};

struct ISDKVideoOutput {
    virtual ~ISDKVideoOutput() = default;
    virtual int GetNumber() const = 0;
};

struct ISDKContact {
    virtual ~ISDKContact() = default;
    virtual int GetNumber() const = 0;
};

struct ISDKRelay {
    virtual ~ISDKRelay() = default;
    virtual int GetNumber() const = 0;
};

// Makers of the device I/O objects (device, 1-based number); each returns an owned object.
struct DeviceIoMakers {
    std::function<ISDKVideoInput*(ISDKDeviceProxy*, int)> videoInput;
    std::function<ISDKVideoOutput*(ISDKDeviceProxy*, int)> videoOutput;
    std::function<ISDKContact*(ISDKDeviceProxy*, int)> contact;
    std::function<ISDKRelay*(ISDKDeviceProxy*, int)> relay;
};
// Unset makers fall back to the plain objects.
void SetDeviceIoMakers(DeviceIoMakers makers);
const DeviceIoMakers& GetDeviceIoMakers();
