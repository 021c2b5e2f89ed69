// What a player tells its observers, and what it asks of the system around it: the current
// user's rights, the cameras the facade knows and the recording range of its media databases.
// UI thread only.
#pragma once

#include <QString>

#include "common/cameraid.h"
#include "platform/base/types.h"
#include "platform/com/unknwn.h"
#include "sdkaccess/facade.h"

// Observers get every event with the firing player first; each default does nothing.
struct ISDKPlayerEvents {
    virtual ~ISDKPlayerEvents() = default;
    virtual void PlaybackSpeedChanged(ISDKPlayer*, int /*speed*/) {}
    virtual void PlayModeRateChanged(ISDKPlayer*, int /*rate*/) {}
    virtual void PlaybackTimeSet(ISDKPlayer*, double /*time*/) {}
    virtual void PlaybackTimeChanged(ISDKPlayer*, double /*time*/) {}
    virtual void DisplayModeChange(ISDKPlayer*, int /*layout*/) {}
    // 1 maximised, 0 restored.
    virtual void CameoSelected(ISDKPlayer*, int /*maximised*/) {}
    virtual void ActiveCameoChange(ISDKPlayer*, const CameraId* /*camera*/) {}
    virtual void TrickPlayModeChange(ISDKPlayer*, int /*mode*/) {}
    virtual void RightMouseButtonUp(ISDKPlayer*) {}
    virtual void CameoInformationChanged(ISDKPlayer*, const CameraId* /*camera*/, IUnknown* /*information*/) {}
    virtual void TextMessageReceived(ISDKPlayer*, const CameraId* /*camera*/, double /*time*/, const QString& /*text*/)
    {
    }
    virtual void SystemViewAssigned(ISDKPlayer*, IUnknown* /*view*/) {}
    virtual void CameoDecorationChanged(ISDKPlayer*, int /*mode*/) {}
    virtual void CameoDigitalZoomChanged(ISDKPlayer*) {}
    virtual void CameoAssignmentChanging(ISDKPlayer*, int /*tile*/, const CameraId* /*current*/,
                                         const CameraId* /*next*/)
    {
    }
    virtual void CameoAssignmentChanged(ISDKPlayer*, int /*tile*/, const CameraId* /*now*/, const CameraId* /*old*/) {}
    virtual void DeviceTimeOverlayChanged(ISDKPlayer*, bool /*on*/) {}
    virtual void CameoVideoStarted(ISDKPlayer*, const CameraId* /*camera*/) {}
    virtual void ViewTypeChanged(ISDKPlayer*, int /*tile*/) {}
    virtual void TrackModeChanged(ISDKPlayer*, int /*tile*/) {}
};

// Told when any player's video is shown or hidden.
struct ISDKPlayerStaticEvents {
    virtual ~ISDKPlayerStaticEvents() = default;
    virtual void OnPlayerVideoShown(ISDKPlayer*) {}
    virtual void OnPlayerVideoHidden(ISDKPlayer*) {}
};
void AttachPlayerStaticObserver(ISDKPlayerStaticEvents* observer);
void DetachPlayerStaticObserver(ISDKPlayerStaticEvents* observer);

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

protected:
    ~IPlayerEnvironment() = default;
};
// The user setup and the facade of this process.
IPlayerEnvironment* GetSystemPlayerEnvironment();
