// The modeless window with the facts of the frame on display in the player's active tile: the
// recorder's name and MAC address, then the camera, time, events, identity, size, compression,
// format and authenticity of the image. It follows the player: while the player plays every
// value reads as dashes; in pause and single steps the values of the frame shown are filled in.
// User-interface thread only.
#pragma once

#include "common/cameraid.h"
#include "player/playmode.h"
#include "sdkaccess/facade.h"
#include "sdkaccess/playerevents.h"
#include "viewer/dialogs/properties.h"

struct IFrameInfoSources;
struct IPlayControlPlayer;

class CDlgFrameInfo : public CDlgProperties, public ISDKPlayerEvents {
public:
    static constexpr UINT kRows = 12;
    static constexpr UINT_PTR kRefreshTimer = 1;
    static constexpr UINT kRefreshDelayMs = 250;

    // player: observed for the dialog's life, not owned; sources: what the frame facts fall back
    // on, null for the program's model.
    CDlgFrameInfo(CWnd* parent, IPlayControlPlayer* player, IFrameInfoSources* sources = nullptr);
    ~CDlgFrameInfo() override;

    // Reads the frame on display again. Without force only when ShouldRefresh says so.
    void Refresh(bool force, bool erase);
    // True in pause and steps, and once for each change between other modes; false while the
    // window is hidden or there is no player.
    bool ShouldRefresh();

    bool IsLive() const { return m_bLive; }
    int GetLastPlayMode() const { return m_nLastPlayMode; }
    const CameraId& GetActiveCamera() const { return m_activeCamera; }
    IPlayControlPlayer* GetPlayer() const { return m_pPlayer; }
    // How many times the values were read; for tests.
    int GetRefreshCount() const { return m_nRefreshes; }

    // ISDKPlayerEvents
    void ActiveCameoChange(ISDKPlayer* player, const CameraId* camera) override;
    void TrickPlayModeChange(ISDKPlayer* player, int mode) override;
    void CameoInformationChanged(ISDKPlayer* player, const CameraId* camera, IUnknown* information) override;

protected:
    void OnShowWindow(BOOL show, UINT status) override;
    void OnTimer(UINT_PTR id) override;

private:
    IPlayControlPlayer* m_pPlayer;
    IFrameInfoSources* m_pSources;
    int m_nLastPlayMode = PlayModePause;
    CameraId m_activeCamera;
    bool m_bLive = false;
    int m_nRefreshes = 0;
};
