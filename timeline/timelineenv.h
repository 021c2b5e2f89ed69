// What the timeline asks of the system around it: the player it follows and the media databases
// (the manager of a player kind and the database of a camera), with the names its lines show.
// The program's own forms go through the facade and the system model; tests give fakes.
// UI thread only.
#pragma once

#include <memory>

#include <QString>

#include "common/cameraid.h"
#include "mediadb/mediadatabase.h"
#include "platform/base/types.h"

struct ISDKPlayer;

namespace timeline {

// The player a timeline follows.
struct ITimelinePlayer {
    virtual ~ITimelinePlayer() = default;
    virtual DATE GetPlaybackTime() = 0;
    virtual void SetPlaybackTime(DATE time) = 0;
    // The play-mode codes of the player (2 to 6 move through time).
    virtual int GetPlaybackMode() = 0;
    // Chooses the media-database manager (1 or 2).
    virtual int GetPlayerKind() = 0;

    // What a timeline window's keys and positioning ask; the defaults do nothing.
    virtual void SetPlayMode(int /*mode*/) {}
    virtual void SetPlaybackSpeed(int /*speed*/) {}
    virtual void StepBackward() {}
    virtual void StepForward() {}
    virtual void PlayForward() {}
    virtual void PlayReverse() {}
    // False when the speed cannot change further.
    virtual bool ShuttleForward() { return false; }
    virtual bool ShuttleBackward() { return false; }
    // The player as its events name it; null when it sends none.
    virtual ISDKPlayer* GetSdkPlayer() { return nullptr; }
};

struct ITimelineSystem {
    // The media-database manager of a player kind; null when there is none.
    virtual mediadb::ISDKMediaDatabase* GetManager(int selector) = 0;
    // The media database that records a camera or track; null when none.
    virtual mediadb::ISDKMediaDatabase* GetCameraDatabase(const CameraId& camera) = 0;
    // The name the system model keeps for a camera input; empty when the device is unknown.
    virtual QString GetCameraName(const CameraId& camera) = 0;

protected:
    ~ITimelineSystem() = default;
};

// The facade's managers and databases and the system model's names.
ITimelineSystem* GetSystemTimelineEnvironment();

// The player window behind the facade's player interface; null when it is not one.
std::unique_ptr<ITimelinePlayer> AdaptPlayer(ISDKPlayer* player);

} // namespace timeline
