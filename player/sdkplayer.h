// What a player asks of the system around it: the current user's rights, the cameras the facade
// knows and the recording range of its media databases. What it tells its observers is in
// sdkaccess/playerevents.h. UI thread only.
#pragma once

#include <QString>

#include "common/cameraid.h"
#include "platform/base/types.h"
#include "platform/com/unknwn.h"
#include "sdkaccess/facade.h"
#include "sdkaccess/playerevents.h"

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
