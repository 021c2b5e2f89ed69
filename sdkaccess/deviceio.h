// The objects a connected device makes for its video inputs, video outputs, contacts and relays,
// as far as the connected device itself uses them: number, name and the states its device
// events set. The full camera, output and switch objects extend these where they are built;
// until then a connected device makes the plain ones below.
#pragma once

#include <functional>
#include <vector>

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

// ---- Video outputs, contacts and relays (videooutput.h, contacts.h)
struct ISDKView;
struct ISDKVideoOutput;
struct ISDKContact;
struct ISDKRelay;
struct IUnknown;

// Observers of a video output (the monitor-wall player); the defaults do nothing.
struct ISDKVideoOutputEvents {
    virtual ~ISDKVideoOutputEvents() = default;
    // Never raised by outputs.
    virtual void OnVideoOutputEvent(ISDKVideoOutput* /*output*/, int /*value*/) {}
    // The output's view (layout and the camera on each channel) changed.
    virtual void OnViewChanged(ISDKView* /*view*/) {}
};

struct ISDKVideoOutput {
    virtual void AttachObserver(ISDKVideoOutputEvents* observer) = 0;
    virtual void DetachObserver(ISDKVideoOutputEvents* observer) = 0;
    virtual ISDKDeviceProxy* GetDevice() = 0;
    // Always 0.
    virtual int GetNumber() const = 0;
    virtual const QString& GetName() const = 0;
    // The SDK output with a reference for the caller; null when there is none.
    virtual IUnknown* GetIUnknown() = 0;
    // Chooses the view's layout (or its alias) on the device and connects each tile's camera to
    // the channel of the same number; disconnectEmpty: channels of empty tiles are cleared.
    virtual void SetView(ISDKView* view, bool disconnectEmpty) = 0;
    // What the channels show.
    virtual ISDKView* GetView() = 0;
    // The display modes (layout codes) the device supports, in its order.
    virtual const std::vector<int>& GetDisplayModes() const = 0;
    virtual int GetCurrentDisplayMode() = 0;
    virtual bool IsDisplayModeSupported(int mode) const = 0;
    virtual ~ISDKVideoOutput() = default;
};

struct ISDKContactEvents {
    virtual ~ISDKContactEvents() = default;
    virtual void OnContactStateChanged(ISDKContact* /*contact*/, bool /*on*/) {}
};

struct ISDKContact {
    virtual ~ISDKContact() = default;
    virtual void AttachObserver(ISDKContactEvents* observer) = 0;
    virtual void DetachObserver(ISDKContactEvents* observer) = 0;
    virtual QString GetName() const = 0;
    virtual bool GetIsControllable() const = 0;
    // A current user with the contact's Control right, on a contact that can be switched.
    virtual bool GetIsControlAllowed() const = 0;
    virtual bool GetIsOn() const = 0;
    // False, and nothing is switched, unless control is allowed.
    virtual bool SetIsOn(bool on) = 0;
    virtual int GetPhysicalNumber() const = 0;
    virtual QString GetDevicePath() const = 0;
};

struct ISDKRelayEvents {
    virtual ~ISDKRelayEvents() = default;
    virtual void OnRelayStateChanged(ISDKRelay* /*relay*/, bool /*on*/) {}
};

struct ISDKRelay {
    virtual ~ISDKRelay() = default;
    virtual void AttachObserver(ISDKRelayEvents* observer) = 0;
    virtual void DetachObserver(ISDKRelayEvents* observer) = 0;
    virtual QString GetName() const = 0;
    virtual bool GetIsEnabled() const = 0;
    // A current user with the relay's Control right, on an enabled relay.
    virtual bool GetIsControlAllowed() const = 0;
    virtual bool GetIsOn() const = 0;
    // False, and nothing is switched, unless control is allowed.
    virtual bool SetIsOn(bool on) = 0;
    virtual int GetPhysicalNumber() const = 0;
    virtual QString GetDevicePath() const = 0;
};
// ---- end of video outputs, contacts and relays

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
