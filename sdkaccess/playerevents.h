// What the device layer reads of a player and its tiles, what a player tells its observers, and
// the process-wide observers of players being switched active (ISDKPlayerStaticEvents).
// User-interface thread only.
#pragma once

#include <unordered_set>

#include <QString>

#include "platform/base/types.h"

class CameraId;
struct IUnknown;
struct ISDKPlayer;
struct IView;

// A tile of a player as the device layer sees it.
struct ISDKCameoInfo {
    virtual const CameraId& GetCameraId() = 0;
    // A non-empty device string and, for a camera of type 1, a number other than 0.
    virtual bool HasValidCamera() = 0;
    // From 1.
    virtual UINT GetCameoNumber() = 0;
    virtual int GetViewType() = 0;
    // 2 while the tile's control reports recorded VCA, else 1.
    virtual int GetVcaState() = 0;
    // The tile's video control, counted; null without one.
    virtual IUnknown* GetControl() = 0;

protected:
    ~ISDKCameoInfo() = default;
};

// What a player tells its observers: every event passes the firing player first, and each
// default does nothing. The one definition both the player and the VCA objects see.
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
    // A stored view of the current profile was dropped on the player and shows.
    virtual void SystemViewAssigned(ISDKPlayer*, IView* /*view*/) {}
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
    // The tile's GetVcaState changed.
    virtual void CameoVcaStateChanged(ISDKPlayer*, int /*tile*/) {}
};

// Players call these when their video is shown (the player is switched active) and hidden, also
// when a player whose video is shown is destroyed.
struct ISDKPlayerStaticEvents {
    virtual ~ISDKPlayerStaticEvents() = default;
    virtual void OnPlayerActivated(ISDKPlayer* /*player*/) {}
    virtual void OnPlayerDeactivated(ISDKPlayer* /*player*/) {}
};

// Observers insert and erase themselves; players call every member when switched.
std::unordered_set<ISDKPlayerStaticEvents*>& PlayerStaticObservers();
void FirePlayerActivated(ISDKPlayer* player);
void FirePlayerDeactivated(ISDKPlayer* player);
