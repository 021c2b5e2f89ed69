// What the device layer reads of a player and its tiles, what a player tells its observers, and
// the process-wide observers of players being switched active (ISDKPlayerStaticEvents).
// User-interface thread only.
#pragma once

#include <unordered_set>

#include "platform/base/types.h"

class CameraId;
struct IUnknown;
struct ISDKPlayer;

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

// Every event has an empty default.
struct ISDKPlayerEvents {
    virtual ~ISDKPlayerEvents() = default;
    virtual void OnDisplayModeChanged(ISDKPlayer* /*player*/, int /*mode*/) {}
    virtual void OnActiveCameoChanged(ISDKPlayer* /*player*/) {}
    virtual void OnCameoAssignmentChanging(ISDKPlayer* /*player*/, UINT /*tile*/, const CameraId* /*current*/,
                                           const CameraId* /*next*/)
    {
    }
    virtual void OnViewTypeChanged(ISDKPlayer* /*player*/, UINT /*tile*/) {}
    virtual void OnCameoVcaStateChanged(ISDKPlayer* /*player*/, UINT /*tile*/) {}
};

struct ISDKPlayerStaticEvents {
    virtual ~ISDKPlayerStaticEvents() = default;
    virtual void OnPlayerActivated(ISDKPlayer* player) = 0;
    virtual void OnPlayerDeactivated(ISDKPlayer* player) = 0;
};

// Observers insert and erase themselves; players call every member when switched.
std::unordered_set<ISDKPlayerStaticEvents*>& PlayerStaticObservers();
void FirePlayerActivated(ISDKPlayer* player);
void FirePlayerDeactivated(ISDKPlayer* player);
