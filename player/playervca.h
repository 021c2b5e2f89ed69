// What the VCA manager asks of a player besides the view and the playback time: the player's
// index and its tiles as ISDKCameoInfo. A base of its own between ISDKPlayer and the player
// window, so that the window's GetCameo and GetActiveCameo, which give ISDKCameo to the window's
// callers, keep their names. UI thread only.
#pragma once

#include "player/sdkcameo.h"
#include "sdkaccess/facade.h"
#include "sdkaccess/playerevents.h"

class CPlayerVcaPart : public ISDKPlayer {
public:
    // The kind the player was made with, which is the index the facade's CreatePlayer gave.
    int GetPlayerIndex() const final { return GetPlayerKind(); }
    // Null for a tile outside the current layout and for one that is not a video tile.
    ISDKCameoInfo* GetCameo(UINT tile) final;
    ISDKCameoInfo* GetActiveCameo() final;

    virtual int GetPlayerKind() const = 0;
    virtual ISDKCameo* GetCameo(int number) const = 0;
    virtual int GetActiveCameoNumber() const = 0;
};
