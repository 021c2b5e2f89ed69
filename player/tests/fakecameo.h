// Tiles that only know their number and camera: a cameo for the playback controller's tests,
// and a windowless tile of the display controller over it.
#pragma once

#include "player/displaycontroller.h"
#include "player/sdkcameo.h"

namespace playerfakes {

// Stands in for a cameo and its tile without a window, a picture or a device. The camera is the
// only state of the cameo: SetCamera stores it, GetCamera copies it out, and GetStream and
// HasCamera ask it, while the other calls do nothing or return a fixed value. Tile derives from
// it, so one object serves both as the tile and as the cameo the tile hands out.
class Cameo : public ISDKCameo {
public:
    explicit Cameo(const CameraId& camera = {}) : camera(camera) {}
    void AttachObserver(ISDKCameoEvents*) override {}
    void DetachObserver(ISDKCameoEvents*) override {}
    void SetDecorationMode(int) override {}
    void MoveDigitalZoom(int) override {}
    float GetDigitalZoomFactor() override { return 1.0f; }
    void SetDigitalZoomFactor(float) override {}
    CameoZoom GetDigitalZoom() override { return {}; }
    void SetDigitalZoom(const CameoZoom&) override {}
    bool GetManualRecordingEnabled() override { return false; }
    bool GetManualRecording() override { return false; }
    void SetManualRecording(bool) override {}
    // The comma stores the camera first and then yields 0, whatever the camera is.
    int SetCamera(const CameraId& c) override { return camera = c, 0; }
    void GetCamera(CameraId* c) override { *c = camera; }
    void SetActive(bool) override {}
    bool GetActive() override { return false; }
    int GetAspectCode() override { return 0; }
    void MoveWindow(const RECT&) override {}
    void Redraw() override {}
    void HideCameo() override {}
    void ShowCameo() override {}
    void FreezeVideo(bool) override {}
    bool HasPainted() override { return false; }
    void SetAudioEnabled(bool) override {}
    void SetEnableKeyFrameModeOnly(bool) override {}
    void SetAutoFocusEnabled(bool) override {}
    void SetActionFlags(int) override {}
    bool IsDragHandle(POINT) override { return false; }
    IUnknown* GetControl() override { return nullptr; }
    void ShowDeviceTimeOverlay(bool) override {}
    void PanDigitalZoom(int, int) override {}
    void SetStream(int) override {}
    int GetStream() override { return camera.GetStream(); }
    bool HasCamera() override { return camera.IsValid(); }
    bool IsPlaying() override { return false; }
    void SetDewarpView(const CameoDewarpView&) override {}
    CameoDewarpView GetDewarpView() override { return {}; }
    void MovePTZ(int, int, int) override {}
    void SendPTZCommand(int, int) override {}
    void Aux(int, bool) override {}
    void SetPreset(int) override {}
    void GotoPreset(int) override {}
    bool CanPTZ() override { return false; }
    bool CanPTZDirect() override { return false; }
    bool CanPTZExtended() override { return false; }
    int GetViewKind() override { return 0; }
    int GetNumber() override { return 1; }
    void ShowWatermark(bool) override {}
    int GetTrackMode() override { return 0; }

    CameraId camera;
};

// A windowless tile of the display controller over the fake cameo: it has painted and keeps its
// number.
struct Tile : IDisplayTile, Cameo {
    // The Cameo base takes its default argument, so a new tile holds a default CameraId until
    // SetCamera or the public member changes it.
    explicit Tile(UINT n) : number(n) {}
    // Replaces the fixed 1 of the base, so that several tiles can be told apart.
    int GetNumber() override { return static_cast<int>(number); }
    // The tile is its own cameo, so the pointer lives as long as the tile and passes no ownership.
    ISDKCameo* Cameo() override { return this; }
    HWND Window() override { return nullptr; }
    void ShowWindow(bool) override {}
    void PlaceWindow(const RECT&) override {}
    bool PlaysTranscodedStreamOf(const CameraId&) override { return false; }
    void ReplaceDevice(const QString&, const QString&) override {}
    // The base answers false here.
    bool HasPainted() override { return true; }
    UINT number;
};

} // namespace playerfakes
