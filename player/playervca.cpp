#include "player/playervca.h"

#include <climits>

#include "player/playerwnd.h"
#include "sdkaccess/vcaapi.h"

ISDKCameoInfo* CPlayerVcaPart::GetCameo(UINT tile)
{
    if (tile > INT_MAX)
        return nullptr;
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

void CTNXPlayerWnd::ShowVcaOverlay(bool show)
{
    if (!m_bVcaAllowed && show)
        return;
    m_bVcaShown = show;
    // The manager that exists is the one the facade hands out; a configuration in progress
    // (mode 2) is not the overlay's to end.
    IVcaManager* manager = CurrentVcaManager();
    if (manager && manager->GetMode() != 2)
        manager->SetMode(show ? 1 : 0);
}
