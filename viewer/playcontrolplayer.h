// The player as the play-control panel drives it and the frame-information dialog reads it.
// Beside both folders, so that the panels and the dialogs need not include each other.
#pragma once

#include <vector>

#include "common/cameraid.h"
#include "platform/base/types.h"

struct ISDKPlayer;

struct IPlayControlPlayer {
    virtual ~IPlayControlPlayer() = default;
    // The object whose events the panel hears (its observers) and which events name.
    virtual ISDKPlayer* GetSdkPlayer() = 0;
    // Speed step 1 to 7.
    virtual int GetPlaybackSpeed() = 0;
    virtual void SetPlaybackSpeed(int speed) = 0;
    // 2 pause, 3 step forward, 4 step backward, 5 play forward, 6 play reverse (-1 paused too).
    virtual int GetPlaybackMode() = 0;
    virtual void SetPlayMode(int mode) = 0;
    // UTC.
    virtual DATE GetPlaybackTime() = 0;
    virtual void SetPlaybackTime(DATE time) = 0;
    virtual int GetAVSourceMode() = 0;
    virtual int GetPlayerKind() = 0;
    virtual float GetDigitalZoomFactor() = 0;
    virtual void SetDigitalZoomFactor(float factor) = 0;
    virtual CameraId GetActiveCamera() = 0;
    // The cameras of the current view's tiles, from tile 1; empty without a view.
    virtual std::vector<CameraId> GetViewCameras() = 0;
};
