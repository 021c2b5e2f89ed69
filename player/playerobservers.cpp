// What the player hears of the system around it: the user's profile (device time), the sites
// of the cameras it shows, and the device time zone of its active tile.
#include "common/timeutils.h"
#include "platform/com/ptr.h"
#include "player/playerstrings.h"
#include "player/playerwnd.h"
#include "tarnix/cameo.h"
#include "ui/toolkit/msgbox.h"
#include "view/sdkview.h"

namespace {

// Gives false at the first step that yields nothing: a source that is null or lacks the interface
// T, a failed call, or a successful one that leaves the zone null.
template <class T> bool ZoneBias(IUnknown* source, LONG& bias)
{
    CComQIPtr<T> owner(source);
    CComPtr<TNX::ITimeZoneInfo> zone;
    return owner && SUCCEEDED(owner->get_TimeZone(&zone)) && zone && SUCCEEDED(zone->get_Bias(&bias));
}

} // namespace

void CTNXPlayerWnd::OnUserLoggedOn(IUserProfile* profile)
{
    if (!profile)
        return;
    if (m_pProfile && m_pProfile != profile)
        m_env->DetachProfileObserver(m_pProfile, this);
    m_pProfile = profile;
    m_env->AttachProfileObserver(profile, this);
    OnShowDeviceTimeChanged(m_env->GetShowDeviceTime(profile));
    if (m_pDisplay)
        m_pDisplay->ShowWatermark(m_env->ShowWatermark());
}

void CTNXPlayerWnd::OnUserLoggedOff(IUserProfile* profile)
{
    if (!profile || profile != m_pProfile)
        return;
    m_env->DetachProfileObserver(profile, this);
    m_pProfile = nullptr;
}

// Fires the active-tile event again although the tile is the same, because FireActiveCameoChange
// is where the device's time zone is taken.
void CTNXPlayerWnd::OnShowDeviceTimeChanged(bool on)
{
    m_bShowDeviceTime = on;
    FireActiveCameoChange(GetCamID(GetActiveCameoNumber()));
}

void CTNXPlayerWnd::OnSiteRemoved(ISite* site)
{
    if (!site)
        return;
    const std::vector<QString> devices = m_env->GetSiteDevices(site);
    // The tiles are gathered first and cleared afterwards, so this loop changes no camera while
    // ForLayoutTiles is still walking the layout.
    std::vector<int> cleared;
    ForLayoutTiles([&](int n, ISDKCameo&) {
        const CameraId camera = GetCamID(n);
        if (std::find(devices.begin(), devices.end(), camera.DeviceText()) != devices.end())
            cleared.push_back(n);
    });
    for (int n : cleared)
        if (ISDKCameo* cameo = GetCameo(n))
            cameo->SetCamera(CameraId());
}

void CTNXPlayerWnd::Fire_ActiveCameoChange()
{
    FireActiveCameoChange(GetCamID(GetActiveCameoNumber()));
}

void CTNXPlayerWnd::FireActiveCameoChange(const CameraId& camera)
{
    if (m_bShowDeviceTime && camera.IsValid()) {
        CComPtr<IUnknown> control;
        // Attach takes over the returned reference without adding one, and the pointer releases it
        // at the end of the block. The offset is set before the event goes out, so observers that
        // work with device time find the new one.
        control.Attach(GetActiveCameoControl());
        TakeDeviceTimeZone(control);
    }
    Fire([&](ISDKPlayerEvents* o) { o->ActiveCameoChange(this, &camera); });
}

void CTNXPlayerWnd::TakeDeviceTimeZone(IUnknown* source)
{
    LONG bias = 0;
    // The second interface is asked only when the first fails. A failed try may have written to
    // bias, so it is put back to 0.
    if (!ZoneBias<TNX::ICameo>(source, bias) && !ZoneBias<TNX::ICameoInformation>(source, bias))
        bias = 0;
    CTimeUtils::SetDeviceUtcOffset(bias);
}

void CTNXPlayerWnd::ConnectSiteOf(const ISDKView& view, const CameraId& camera)
{
    QString device = camera.DeviceText();
    if (!m_env->IsDeviceKnown(device))
        device = m_env->GetReplacementDevice(&view, device);
    ISite* site = m_env->GetSiteOfDevice(device);
    if (site && !m_env->IsSiteConnected(site))
        m_env->ConnectSite(site, view.GetHighBandwidthMode());
}

// Leaves out the target tile, since its camera is about to be replaced, and tiles whose site is
// not found. With site A in tile 1 and site B in tile 2, an A camera may go into tile 2, but a B
// camera for tile 3 clashes with tile 1.
bool CTNXPlayerWnd::ShowsOtherSite(const CameraId& camera, int target)
{
    ISite* site = m_env->GetSiteOfDevice(camera.DeviceText());
    if (!site)
        return false;
    bool other = false;
    ForLayoutTiles([&](int n, ISDKCameo&) {
        const CameraId shown = GetCamID(n);
        if (n == target || (shown.GetType() != CameraId::typeVideo && shown.GetType() != CameraId::typeSource))
            return;
        ISite* of = m_env->GetSiteOfDevice(shown.DeviceText());
        other = other || (of && of != site);
    });
    return other;
}

ISDKVideoInput* CTNXPlayerWnd::GetActiveCameraObject()
{
    const int active = GetActiveCameoNumber();
    return active ? m_env->FindCamera(GetCamID(active)) : nullptr;
}

// True means the assignment was passed on. False means the camera was refused for its site, or is
// already in the active tile, which is then just activated. Without an active tile it uses tile 1.
// A camera of typeNone skips both checks.
bool CTNXPlayerWnd::AssignCamera(const CameraId& camera)
{
    const int active = GetActiveCameoNumber();
    const int target = active ? active : 1;
    if (camera.GetType() != CameraId::typeNone) {
        if (camera.GetType() != CameraId::typeDevice && ShowsOtherSite(camera, target)) {
            m_env->ShowMessage(IDS_ONE_SITE_ONLY, IDS_PLAYER_CAPTION, MB_ICONASTERISK);
            return false;
        }
        if (active != 0 && GetCamID(active) == camera && m_env->IsCameraKnown(camera)) {
            ActivateCameo(target);
            return false;
        }
    }
    AssignCameras({{target, camera}});
    return true;
}
