// A video tile as its player and display controller see it (ISDKCameo), and what it tells its
// observers (ISDKCameoEvents). Tile numbers count from 1 in a player; a tile's control id is its
// number plus 120. User-interface thread only.
#pragma once

#include <algorithm>
#include <cmath>
#include <optional>

#include "common/cameraid.h"
#include "platform/base/types.h"
#include "platform/ui/gdi.h"
#include "platform/win32/wintypes.h"

struct IUnknown;

// Digital zoom in picture units of 1/1000: the visible part's top-left corner and the
// magnification factor.
struct CameoZoom {
    int x = 0;
    int y = 0;
    float factor = 1.0f;
    bool operator==(const CameoZoom&) const = default;
};

// A factor that magnifies: above 0 and finite. Anything else names no part of the picture.
inline bool IsZoomFactor(double factor)
{
    return factor > 0 && std::isfinite(factor);
}

// The zoom that shows the part of the picture of size (a fraction of it) centred on (x, y),
// kept inside the picture; none for a size or centre that names no part of it.
inline std::optional<CameoZoom> ZoomOfVisiblePart(double x, double y, double size)
{
    if (!IsZoomFactor(size) || !std::isfinite(x) || !std::isfinite(y))
        return std::nullopt;
    const int limit = 1000 - static_cast<int>(std::min(size, 1.0) * 1000);
    const auto edge = [&](double centre) {
        const double at = centre * 1000 - size * 500;
        return at < 0 ? 0 : std::min(limit, static_cast<int>(std::min(at, 1000.0)));
    };
    return CameoZoom{edge(x), edge(y), static_cast<float>(1.0 / size)};
}

// A dewarped view of a fisheye picture; the default is the whole view, unmagnified.
struct CameoDewarpView {
    double pan = 0;
    double tilt = 0;
    double zoom = 1.0;
    bool operator==(const CameoDewarpView&) const = default;
};

struct ISDKCameoEvents {
    virtual ~ISDKCameoEvents() = default;
    virtual void OnCameoInformationChanged(UINT /*number*/, const CameraId* /*camera*/, IUnknown* /*information*/) {}
    virtual void OnCameoDigitalZoomChanged(UINT /*number*/, float /*factor*/) {}
    virtual void OnCameoAssignmentChanging(UINT /*number*/, const CameraId* /*current*/, const CameraId* /*next*/) {}
    virtual void OnCameoAssignmentChanged(UINT /*number*/, const CameraId* /*now*/, const CameraId* /*old*/) {}
    virtual void OnTextMessageReceived(UINT /*number*/, DATE /*time*/, const QString& /*text*/) {}
    virtual void OnTrackModeChanged(UINT /*number*/, int /*mode*/) {}
    // The only notification an observer may detach itself from.
    virtual void OnCameoVideoStarted(const CameraId* /*camera*/) {}
    virtual void OnViewTypeChanged(UINT /*number*/, int /*kind*/) {}
    // The tile's VCA state (ISDKCameoInfo::GetVcaState) changed.
    virtual void OnCameoVcaStateChanged(UINT /*number*/) {}
};

struct ISDKCameo {
    virtual ~ISDKCameo() = default;
    virtual void AttachObserver(ISDKCameoEvents* observer) = 0;
    virtual void DetachObserver(ISDKCameoEvents* observer) = 0;
    virtual void SetDecorationMode(int mode) = 0;
    virtual void MoveDigitalZoom(int flags) = 0;
    virtual float GetDigitalZoomFactor() = 0;
    virtual void SetDigitalZoomFactor(float factor) = 0;
    virtual CameoZoom GetDigitalZoom() = 0;
    virtual void SetDigitalZoom(const CameoZoom& zoom) = 0;
    virtual bool GetManualRecordingEnabled() = 0;
    virtual bool GetManualRecording() = 0;
    virtual void SetManualRecording(bool on) = 0;
    // Returns the aspect code.
    virtual int SetCamera(const CameraId& camera) = 0;
    virtual void GetCamera(CameraId* camera) = 0;
    virtual void SetActive(bool active) = 0;
    virtual bool GetActive() = 0;
    virtual int GetAspectCode() = 0;
    virtual void MoveWindow(const RECT& rect) = 0;
    virtual void Redraw() = 0;
    virtual void HideCameo() = 0;
    virtual void ShowCameo() = 0;
    virtual void FreezeVideo(bool on) = 0;
    virtual bool HasPainted() = 0;
    virtual void SetAudioEnabled(bool on) = 0;
    virtual void SetEnableKeyFrameModeOnly(bool on) = 0;
    virtual void SetAutoFocusEnabled(bool on) = 0;
    virtual void SetActionFlags(int flags) = 0;
    // point in tile client coordinates.
    virtual bool IsDragHandle(POINT point) = 0;
    // The control's IUnknown, counted; null without a control.
    virtual IUnknown* GetControl() = 0;
    virtual void ShowDeviceTimeOverlay(bool on) = 0;
    virtual void PanDigitalZoom(int dx, int dy) = 0;
    virtual void SetStream(int stream) = 0;
    virtual int GetStream() = 0;
    virtual bool HasCamera() = 0;
    virtual bool IsPlaying() = 0;
    virtual void SetDewarpView(const CameoDewarpView& view) = 0;
    virtual CameoDewarpView GetDewarpView() = 0;
    virtual void MovePTZ(int pan, int tilt, int zoom) = 0;
    virtual void SendPTZCommand(int command, int speed) = 0;
    virtual void Aux(int command, bool activate) = 0;
    virtual void SetPreset(int preset) = 0;
    virtual void GotoPreset(int preset) = 0;
    virtual bool CanPTZ() = 0;
    virtual bool CanPTZDirect() = 0;
    virtual bool CanPTZExtended() = 0;
    virtual int GetViewKind() = 0;
    virtual int GetNumber() = 0;
    virtual void ShowWatermark(bool on) = 0;
    virtual int GetTrackMode() = 0;
    // The player's hover: +10 fades the tile's overlays in, -10 out, by that step every 20 ms.
    virtual void StartFade(int /*step*/) {}
};
