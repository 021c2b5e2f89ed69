/*
 * Keeps a table of text in step with the frame in the player's active tile. Player events, the
 * window being shown and a timer all end in Refresh, which fetches the still, lets CFrameInfo read
 * its facts and writes them, or dashes, into the rows. ShouldRefresh decides for the unforced
 * calls and also records the play mode and m_bLive, the flag that picks values or dashes. The
 * dialog is attached to the SDK player from constructor to destructor, so the player must outlive
 * it.
 */
#include "viewer/dialogs/framedlg.h"

#include "common/trace.h"
#include "platform/com/ptr.h"
#include "player/playmode.h"
#include "tarnix/cameo.h"
#include "ui/toolkit/language.h"
#include "viewer/dialogs/frameinfo.h"
#include "viewer/playcontrolplayer.h"
#include "viewer/viewerstrings.h"

namespace {

// Pause, step forward, step backward: a still frame whose facts hold.
bool IsStill(int mode)
{
    return mode == PlayModePause || mode == PlayModeStepForward || mode == PlayModeStepBackward;
}

// The still of the active tile's frame on display; null without a tile, control or frame.
CComPtr<TNX::ICameoImage> FrameOnDisplay(ISDKPlayer* player)
{
    CComPtr<TNX::ICameoImage> image;
    ISDKCameoInfo* tile = player ? player->GetActiveCameo() : nullptr;
    CComPtr<IUnknown> control;
    // Attach takes over the reference that GetControl returns without adding one; the smart
    // pointer releases it on return.
    if (tile)
        control.Attach(tile->GetControl());
    if (!control)
        return image;
    CComPtr<TNX::ICameo> cameo;
    const HRESULT hr = control->QueryInterface(&cameo.p);
    // E_NOINTERFACE only means that the control is no ICameo and goes unreported; other failures
    // are passed to SdkSucceeded. Both give a null image.
    if (FAILED(hr)) {
        // A control that fails the query shows as a tile without a frame: an error out of an event
        // or timer handler would end the program.
        if (hr != E_NOINTERFACE)
            SdkSucceeded(u"CDlgFrameInfo::Refresh HRESULT(QueryInterface(ICameo))", hr);
        return image;
    }
    VT_SDK_OK(u"CDlgFrameInfo::Refresh", cameo->PrepareImage(0));
    VT_SDK_OK(u"CDlgFrameInfo::Refresh", cameo->get_Image(&image.p));
    return image;
}

} // namespace

CDlgFrameInfo::CDlgFrameInfo(CWnd* parent, IPlayControlPlayer* player, IFrameInfoSources* sources)
    : CDlgProperties(parent), m_pPlayer(player), m_pSources(sources)
{
    m_title = LoadKivString(IDS_FRAME_INFO_TITLE);
    if (m_pPlayer) {
        m_pPlayer->GetSdkPlayer()->AttachObserver(this);
        m_activeCamera = m_pPlayer->GetActiveCamera();
        m_nLastPlayMode = m_pPlayer->GetPlaybackMode();
        // Set before the forced Refresh below, which skips ShouldRefresh and would otherwise write
        // dashes for a paused player.
        m_bLive = m_nLastPlayMode == PlayModePause;
    }
    CreateTable(kRows);
    Refresh(true, true);
}

CDlgFrameInfo::~CDlgFrameInfo()
{
    if (m_hWnd)
        KillTimer(kRefreshTimer);
    // Without this the SDK player would go on calling a destroyed observer.
    if (m_pPlayer)
        m_pPlayer->GetSdkPlayer()->DetachObserver(this);
    m_pPlayer = nullptr;
}

// Not a plain query: it updates m_bLive and the last mode. While hidden it returns before
// recording either, so a mode change made meanwhile is still noticed later.
bool CDlgFrameInfo::ShouldRefresh()
{
    if (!m_pPlayer || !m_hWnd || !IsWindowVisible())
        return false;
    const int mode = m_pPlayer->GetPlaybackMode();
    if (IsStill(mode)) {
        m_bLive = true;
        m_nLastPlayMode = mode;
        return true;
    }
    m_bLive = false;
    // From pause to play the first call returns true with m_bLive false, so one refresh writes the
    // dashes; the next call returns false.
    const bool changed = mode != m_nLastPlayMode;
    m_nLastPlayMode = mode;
    return changed;
}

void CDlgFrameInfo::Refresh(bool force, bool erase)
{
    if ((!force && !ShouldRefresh()) || !m_pPlayer)
        return;
    ++m_nRefreshes;
    const CComPtr<TNX::ICameoImage> image = FrameOnDisplay(m_pPlayer->GetSdkPlayer());
    // Only what the frame itself carries: no camera to fall back on.
    const CameraId none;
    const CFrameInfo info = m_pSources ? CFrameInfo(image, none, *m_pSources) : CFrameInfo(image, none);
    const CFrameInfo::Entry* entries[] = {
        &info.m_deviceName, &info.m_macAddress, &info.m_cameraName,  &info.m_dateTime,    &info.m_events,
        &info.m_uniqueId,   &info.m_imageSize,  &info.m_compression, &info.m_imageFormat, &info.m_authenticity};
    const QString dashes = LoadKivString(IDS_NO_VALUE);
    CTextPropertyTable& table = *GetTable();
    const auto set = [&](UINT row, const CFrameInfo::Entry& entry) {
        table.SetProperty(row, 0, entry.first, m_bLive ? entry.second : dashes);
    };
    table.GetTable()->SetHeading(0, LoadKivString(IDS_DIGITAL_RECORDER));
    set(1, *entries[0]);
    set(2, *entries[1]);
    table.GetTable()->SetHeading(3, LoadKivString(IDS_IMAGE));
    // Rows 0 and 3 are headings, so entries 0 and 1 go to rows 1 and 2, and entries 2 to 9 to rows
    // 4 to 11, the last of kRows.
    for (UINT i = 2; i < 10; ++i)
        set(i + 2, *entries[i]);
    // The timer asks for one more reading after kRefreshDelayMs, through ShouldRefresh.
    if (m_hWnd) {
        InvalidateRect(nullptr, erase);
        SetTimer(kRefreshTimer, kRefreshDelayMs, nullptr);
    }
}

void CDlgFrameInfo::ActiveCameoChange(ISDKPlayer* /*player*/, const CameraId* camera)
{
    if (camera)
        m_activeCamera = *camera;
    Refresh(false, true);
}

void CDlgFrameInfo::TrickPlayModeChange(ISDKPlayer* /*player*/, int /*mode*/)
{
    Refresh(false, true);
}

void CDlgFrameInfo::CameoInformationChanged(ISDKPlayer* /*player*/, const CameraId* camera, IUnknown* /*information*/)
{
    if (camera && *camera == m_activeCamera)
        Refresh(false, true);
}

void CDlgFrameInfo::OnShowWindow(BOOL show, UINT status)
{
    CDlgProperties::OnShowWindow(show, status);
    if (show)
        Refresh(true, true);
}

void CDlgFrameInfo::OnTimer(UINT_PTR id)
{
    if (id != kRefreshTimer) {
        CDlgProperties::OnTimer(id);
        return;
    }
    Refresh(false, true);
    // Must follow Refresh, which sets the same timer again; killed first, it would keep firing for
    // as long as the player is paused.
    KillTimer(kRefreshTimer);
}
