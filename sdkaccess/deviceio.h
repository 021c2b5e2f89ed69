// The objects a connected device makes for its video inputs, video outputs, contacts and relays,
// as far as the connected device itself uses them: number, name and the states its device
// events set. The full camera, output and switch objects extend these where they are built;
// until then a connected device makes the plain ones below.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <QChar>
#include <QString>

struct ISDKDeviceProxy;
struct ISystem;
struct ISDKVideoInput;
struct IUnknown;
struct IVideoInputSettings;

// Observers of a video input; every default does nothing.
struct ISDKVideoInputEvents {
    virtual ~ISDKVideoInputEvents() = default;
    // The SDK's signal event; mask: what changed, 0x1 video loss, 0x10 motion, 0x100 alarm.
    virtual void OnInputSignalChanged(ISDKVideoInput* /*input*/, bool /*signal*/, bool /*motion*/, bool /*alarm*/,
                                      int /*mask*/)
    {
    }
    // The SDK's state event: the input's state bits, those raised and those cleared since the
    // last one.
    virtual void OnInputStateChanged(ISDKVideoInput* /*input*/, int /*state*/, int /*raised*/, int /*cleared*/) {}
};

// Groups of a camera's image settings that a video tile applies to its picture.
inline constexpr int kImageGroupAdjustments = 0x001; // brightness, contrast and gamma
inline constexpr int kImageGroupSharpness = 0x100;

// One camera input of a connected device, numbered from 1. Ports count from 1; port 0 asks for
// the input's default port. Function 10 of a port marks a Zemtra port.
struct ISDKVideoInput {
    virtual ~ISDKVideoInput() = default;
    // Observers are not owned and hear nothing when the input goes.
    virtual void AttachObserver(ISDKVideoInputEvents* observer) = 0;
    virtual void DetachObserver(ISDKVideoInputEvents* observer) = 0;
    // The owning device (not owned).
    virtual ISDKDeviceProxy* GetDevice() = 0;
    virtual void SetMotion(bool on) = 0;
    virtual void SetAlarm(bool on) = 0;
    virtual void SetVideoLoss(bool on) = 0;
    virtual void SetExtraStateA(bool on) = 0;
    virtual void SetExtraStateB(bool on) = 0;
    virtual void SetExtendedState(bool on) = 0;

    // Whether the camera on the port can be moved at all, and what the current user may do
    // with it (with no user logged on, everything that can be done).
    virtual bool GetIsControllable(int port) = 0;
    virtual bool GetIsPtzControlAllowed(int port) = 0;
    virtual bool GetIsPositionAllowed(int port) = 0;
    virtual bool GetIsControlAllowed(int port) = 0;

    virtual bool GetIsConnected() const = 0;
    virtual int GetPhysicalNumber() const = 0;
    virtual int GetIndex() const = 0;
    virtual const QString& GetName() const = 0;
    virtual bool GetMotion() const = 0;
    virtual bool GetVideoLoss() const = 0;
    virtual bool GetExtraStateA() const = 0;
    virtual bool GetExtraStateB() const = 0;
    virtual bool GetAlarm() const = 0;
    virtual bool GetExtendedState() const = 0;
    // The SDK input with a reference for the caller; null when unbound.
    virtual IUnknown* GetIUnknown() = 0;
    // Non-zero makes the camera uncontrollable.
    virtual int GetInputValue() const = 0;

    // Camera commands; an input that cannot be moved ignores them.
    virtual void Aux(std::int16_t auxCommand, bool activate) = 0;
    virtual void SetPreposition(std::int32_t nPreset) = 0;
    virtual void ActivatePreset(std::int32_t nPreset) = 0;
    virtual void MovePtz(int pan, int tilt, int zoom) = 0;
    // command: 0 stop, 0x1/0x2 pan, 0x4/0x8 tilt, 0x10/0x20 zoom, 0x40/0x80 focus, 0x100/0x200
    // iris. A movement of a running class is ignored until a stop.
    virtual void ExecutePtzCommand(int command, std::int16_t speed) = 0;
    virtual void StopPtz() = 0;

    // The stored live stream (0 when none), the port it selects (1 or 2) and the port count.
    virtual int GetLiveStream() const = 0;
    virtual int GetDefaultPort() const = 0;
    virtual int GetPortCount() const = 0;
    // The current user's settings of this camera (not owned); null without a user.
    virtual IVideoInputSettings* GetSettings() = 0;
    virtual IVideoInputSettings* GetOrCreateSettings() = 0;
    virtual bool IsZemtraPort(int port) const = 0;
    virtual bool HasZemtraPort() const = 0;
    // The model device's type code.
    virtual int GetDeviceType() const = 0;

    // What a video tile asks of the camera's input; an input that knows no better handles no
    // stream itself, names no protocol and lets the tile apply every group of settings.
    // Stream mode 1 (main), 2 (second) or 3 (preview): true when the input handles that stream
    // itself (and so answers camera commands for it).
    virtual bool HandlesStreamMode(int /*mode*/) { return false; }
    // The camera's control protocol as one letter ("R", "M", ...); a null character for none.
    virtual QChar GetProtocolLetter() { return {}; }
    // The groups of the image settings (kImageGroup*) the tile applies, for the model's stream
    // switch.
    virtual int GetImageSettingsGroups(bool /*streamSwitch*/) { return kImageGroupAdjustments | kImageGroupSharpness; }

    // The number the device made it with (the same as GetIndex).
    int GetNumber() const { return GetIndex(); }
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
