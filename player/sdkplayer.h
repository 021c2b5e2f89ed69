// What a player asks of the system around it: the current user's rights, the cameras the facade
// knows and the recording range of its media databases. What it tells its observers is in
// sdkaccess/playerevents.h. UI thread only.
#pragma once

#include <optional>
#include <vector>

#include <QString>

#include "common/cameraid.h"
#include "platform/base/types.h"
#include "platform/com/unknwn.h"
#include "sdkaccess/facade.h"
#include "sdkaccess/playerevents.h"

struct ISite;
struct ISiteEvents;
struct IUserEvents;
struct IUserProfile;
struct IUserProfileEvents;
struct ISDKView;
struct IView;

// The system as a player sees it.
struct IPlayerEnvironment {
    virtual bool HasCurrentUser() = 0;
    // Live: a camera passes when its device is unknown, or when the user may view it and its
    // device has the input enabled.
    virtual bool MayShowLive(const CameraId& camera) = 0;
    // Recorded playback: the playback right and the right on the camera that recorded it.
    virtual bool MayPlayBack(const CameraId& camera) = 0;
    virtual bool MayRecord() = 0;
    // The facade finds a video input for the camera.
    virtual bool IsCameraKnown(const CameraId& camera) = 0;
    // The recording range of the media-database manager of a player kind; false without one.
    virtual bool GetRecordingRange(int kind, DATE& first, DATE& last) = 0;
    virtual bool HasFlaggedTavikEDevice() = 0;

    // The model and its observers; each default suits a system without sites, profiles or
    // VCA manager.
    // The model lists the camera as an item that may not be shown.
    virtual bool IsCameraHidden(const CameraId& /*camera*/) { return false; }
    virtual bool IsDeviceKnown(const QString& /*device*/) { return false; }
    // The device the current profile names in place of one the model does not know: first by
    // the view, then by the device alone; empty when none.
    virtual QString GetReplacementDevice(const ISDKView* /*view*/, const QString& /*device*/) { return {}; }
    // The site of a device the model knows; null when none.
    virtual ISite* GetSiteOfDevice(const QString& /*device*/) { return nullptr; }
    virtual bool IsSiteConnected(ISite* /*site*/) { return true; }
    virtual void ConnectSite(ISite* /*site*/, bool /*highBandwidth*/) {}
    virtual bool GetSiteHighBandwidthMode(ISite* /*site*/) { return false; }
    // The keys of the site's devices.
    virtual std::vector<QString> GetSiteDevices(ISite* /*site*/) { return {}; }
    // The camera's transcoded stream (3) may be used: its device is not reached through a
    // transcoding device that refuses it.
    virtual bool AllowsTranscodedStream(const CameraId& /*camera*/) { return true; }
    // A setting of the model: views apply the presets and dewarped views they keep per tile.
    virtual bool ApplyViewPresets() { return false; }
    virtual bool ShowWatermark() { return false; }
    // The VCA manager's mode; -1 without a manager.
    virtual int GetVcaMode();
    virtual void SetVcaMode(int mode);
    virtual ISDKVideoInput* FindCamera(const CameraId& /*camera*/) { return nullptr; }
    virtual void AttachUserObserver(IUserEvents* /*observer*/) {}
    virtual void DetachUserObserver(IUserEvents* /*observer*/) {}
    virtual void AttachProfileObserver(IUserProfile* /*profile*/, IUserProfileEvents* /*observer*/) {}
    virtual void DetachProfileObserver(IUserProfile* /*profile*/, IUserProfileEvents* /*observer*/) {}
    virtual bool GetShowDeviceTime(IUserProfile* /*profile*/) { return false; }
    virtual void AttachSiteObserver(ISiteEvents* /*observer*/) {}
    virtual void DetachSiteObserver(ISiteEvents* /*observer*/) {}
    // The tracks that recorded a live camera in its connected device's media database and whose
    // recording range is not empty, ascending; nothing when the device is not connected or has
    // no media database.
    virtual std::optional<std::vector<ULONG>> GetRecordedTracks(const CameraId& /*camera*/) { return std::nullopt; }
    // The device's stream of a camera (or track) number; 0 when the model keeps none.
    virtual LONG GetCameraStream(const QString& /*device*/, ULONG /*number*/) { return 0; }
    // The current profile's stored view of the name; null when there is none.
    virtual IView* FindStoredView(const QString& /*name*/) { return nullptr; }
    // A numbered message in a box of the program's own; the texts are string ids.
    virtual void ShowMessage(UINT /*textId*/, UINT /*captionId*/, UINT /*style*/) {}

protected:
    ~IPlayerEnvironment() = default;
};
// The user setup and the facade of this process.
IPlayerEnvironment* GetSystemPlayerEnvironment();
