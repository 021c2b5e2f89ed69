/*
 * Hands the player's tiles out as ISDKCameoInfo, or null where the number is out of range or the
 * cast fails.
 */
#include "player/playervca.h"

#include <climits>

#include "player/playerwnd.h"
#include "sdkaccess/vcaapi.h"

ISDKCameoInfo* CPlayerVcaPart::GetCameo(UINT tile)
{
    if (tile > INT_MAX)
        return nullptr;
    // Through a const reference only the int overload can be called; on a non-const object the
    // call would be ambiguous.
    const CPlayerVcaPart& self = *this;
    return dynamic_cast<ISDKCameoInfo*>(self.GetCameo(static_cast<int>(tile)));
}

ISDKCameoInfo* CPlayerVcaPart::GetActiveCameo()
{
    const int active = GetActiveCameoNumber();
    return active > 0 ? GetCameo(static_cast<UINT>(active)) : nullptr;
}

void CTNXPlayerWnd::OnCameoVcaStateChanged(UINT tile)
{
    Fire([&](ISDKPlayerEvents* o) { o->CameoVcaStateChanged(this, static_cast<int>(tile)); });
}
