// What a player shows: a layout code, the camera of each tile and per-tile display settings.
// A view is a plain value; it owns no window and shows nothing itself.
#pragma once

#include <QString>

#include "common/cameraid.h"
#include "platform/com/unknwn.h"

// The device layer's connected device; views only hand it on.
struct ISDKDeviceProxy;

struct SDKDigitalZoom {
    int x = 0;
    int y = 0;
    float factor = 1.0f;
    bool operator==(const SDKDigitalZoom&) const = default;
};

// Pan, tilt and zoom of a tile's dewarped view.
struct SDKDewarpedView {
    double pan = 0;
    double tilt = 0;
    double zoom = 1.0;
    bool operator==(const SDKDewarpedView&) const = default;
};

struct SDKAspectSummary {
    bool has4x3 = false;
    bool has16x9 = false;
    int ordinaryCameras = 0; // cameras on devices outside the recorder family
    int layout = 0;
};

// Tile aspect codes.
inline constexpr int kAspect4x3 = 12;
inline constexpr int kAspect16x9 = 16;

struct ISDKView {
    virtual ~ISDKView() = default;
    virtual int GetLayout() const = 0;
    // 1: the tile aspect codes decide the layout's cell aspects and freeze them.
    virtual int GetAspectMode() const = 0;
    virtual void SetAspectMode(int mode) = 0;
    virtual int GetCameoCount() const = 0;
    // Tiles count from 1; a tile without a camera gives the empty CameraId.
    virtual CameraId GetCamera(int tile) const = 0;
    virtual void SetCamera(int tile, const CameraId& camera) = 0;
    virtual int GetCameoAspect(int tile) const = 0;
    virtual void SetCameoAspect(int tile, int code) = 0;
    virtual SDKDigitalZoom GetDigitalZoom(int tile) const = 0;
    virtual void SetDigitalZoom(int tile, const SDKDigitalZoom& zoom) = 0;
    virtual void SetPosition(int tile, int position) = 0;
    // The camera preset the tile goes to; -1 for none.
    virtual int GetPosition(int tile) const = 0;
    virtual void SetDewarpedView(int tile, double pan, double tilt, double zoom) = 0;
    virtual void GetDewarpedView(int tile, double& pan, double& tilt, double& zoom) const = 0;
    virtual int GetActiveCameo() const = 0;
    // 0, or a number above the tile count, makes tile 1 active.
    virtual void SetActiveCameo(int tile) = 0;
    // Fills the summary and returns the layout code.
    virtual int GetAspectSummary(SDKAspectSummary& summary) const = 0;
    // An object of the creator's choice, held with one reference.
    virtual void SetObject(IUnknown* object) = 0;
    // The object with a reference added for the caller; null when none.
    virtual IUnknown* GetObject() const = 0;
    virtual void SetName(const QString& name) = 0;
    virtual const QString& GetName() const = 0;
    virtual void SetIsMonitorWall(bool on) = 0;
    virtual bool GetIsMonitorWall() const = 0;
    virtual void SetHighBandwidthMode(bool on) = 0;
    virtual bool GetHighBandwidthMode() const = 0;
    // Every tile camera on the old device text (exact) moves to the new one.
    virtual void ReplaceDevice(const QString& oldDevice, const QString& newDevice) = 0;
    virtual void SetSyncWithPlayer(bool on) = 0;
    virtual bool GetSyncWithPlayer() const = 0;
    // Copies another view of this kind; anything else is ignored.
    virtual void CopyFrom(const ISDKView* other) = 0;
    virtual bool IsEqual(const ISDKView* other) const = 0;
    virtual bool IsDifferent(const ISDKView* other) const = 0;
    virtual bool HasConnectedDevice() const = 0;
    virtual ISDKDeviceProxy* GetConnectedDevice() const = 0;
};

// What views ask the system model about the devices of their cameras. The system root installs
// itself while it exists; without a source no device is known.
struct IViewDeviceSource {
    virtual ~IViewDeviceSource() = default;
    // False when the model has no device under the text; otherwise its type code and the aspect
    // code it keeps for the input (12 when it keeps none).
    virtual bool GetDeviceAspect(const QString& device, ULONG number, int& typeCode, int& aspect) = 0;
    // The connection of the model's device under the text; null when unknown or not connected.
    virtual ISDKDeviceProxy* GetDeviceConnection(const QString& device) = 0;
    // False when no user profile is current. Otherwise true, with the device text that the
    // profile's stored view of the same name names for the device (empty when none).
    virtual bool GetViewReplacementDevice(const ISDKView& view, const QString& device, QString& replacement) = 0;
};

void SetViewDeviceSource(IViewDeviceSource* source);
IViewDeviceSource* GetViewDeviceSource();
