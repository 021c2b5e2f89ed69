// The part of a player window that owns its video tiles and places them by the current layout,
// hands a view's cameras to them, lets their video's aspect ratios reshape the layout and passes
// play mode, speed and time on to the player's playback controller. UI thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>

#include "common/cameraid.h"
#include "common/objecttracker.h"
#include "player/cameowindow.h"
#include "player/layout.h"
#include "player/playbackcontroller.h"
#include "player/sdkcameo.h"
#include "view/sdkview.h"

// A tile as the display controller keeps it: the tile window, destroyed with this object, and
// what the controller asks of it beyond ISDKCameo.
struct IDisplayTile {
    virtual ~IDisplayTile() = default;
    virtual ISDKCameo* Cameo() = 0;
    virtual HWND Window() = 0;
    virtual void ShowWindow(bool show) = 0;
    // Without repainting.
    virtual void PlaceWindow(const RECT& rect) = 0;
    // The tile's video runs on the transcoded stream of that camera.
    virtual bool PlaysTranscodedStreamOf(const CameraId& camera) = 0;
    // Re-assigns the tile's video and audio cameras that are on device from to device to.
    virtual void ReplaceDevice(const QString& from, const QString& to) = 0;
};

using DisplayTileFactory = std::function<std::unique_ptr<IDisplayTile>(
    CWnd* parent, UINT number, CTNXPlaybackController* controller, const CameoColourScheme& colours)>;
// Video tiles (CTNXCameoWindow); sources: null for the system's.
DisplayTileFactory VideoTileFactory(ICameoSources* sources = nullptr);

class CTNXDisplayController : public CObjectTracker, public IPlaybackOwner {
public:
    // Creates tiles 1 to tileCount through the factory.
    CTNXDisplayController(CWnd* parent, const CameoColourScheme& colours, int tileCount,
                          const DisplayTileFactory& factory = VideoTileFactory(), IPlaybackSources* sources = nullptr);
    ~CTNXDisplayController() override;
    CTNXDisplayController(const CTNXDisplayController&) = delete;
    CTNXDisplayController& operator=(const CTNXDisplayController&) = delete;

    void SetDisplayMode(int code, const CRect& rect);
    // The layout code last given to SetDisplayMode.
    int GetDisplayMode() const { return m_nDisplayMode; }
    void Resize(const CRect& rect);
    // tile → camera; the tiles' aspect codes then reshape the layout.
    void SetView(const std::map<int, CameraId>& cameras);
    void UpdateView();
    // A changed flag computes the column units again and lays the tiles out anew.
    void SetViewFixed(bool fixed);
    bool UpdateViewNeeded();
    ISDKCameo* GetCameo(int number) const;
    int GetActiveCameoNumber() const;
    void RemoveDuplicateCameras(const std::map<int, CameraId>& cameras);
    HWND GetCameoWindow(const ISDKCameo* cameo) const;
    void HideCameos();
    void ShowCameosWhenPainted();
    void ShowDeviceTimeOverlay(bool on);
    void ShowWatermark(bool on);
    void SetCameoDecoration(int mode);
    int GetCameoDecoration() const { return m_nDecoration; }
    void SetCameoStreams(const std::map<CameraId, int>& streams);
    void ReplaceDevice(const QString& from, const QString& to);
    // From tile number from on, the first tile that plays the transcoded stream of the camera; 0
    // when none does.
    int FindCameoPlayingBack(int from, const CameraId& camera) const;

    CViewLayout& GetViewLayout() { return m_layouts; }
    CLayout& GetCurrentLayout() const { return *m_layouts.GetCurrentLayout(); }
    // The tiles created, 1 to this number.
    int GetCreatedTileCount() const { return static_cast<int>(m_tiles.size()); }
    CTNXPlaybackController& GetPlayback() { return *m_pPlayback; }

    void SetPlayMode(int mode) { m_pPlayback->SetPlayMode(mode); }
    int GetPlaybackMode() const { return m_pPlayback->GetPlaybackMode(); }
    int GetPlaybackSpeed() const { return m_pPlayback->GetPlaybackSpeed(); }
    void SetPlaybackSpeed(int speed) { m_pPlayback->SetPlaybackSpeed(speed); }
    void SetPlaybackTime(DATE time) { m_pPlayback->SetPlaybackTime(time); }
    int GetPlaybackModeRate() const { return m_pPlayback->GetPlaybackModeRate(); }
    void SetPlaybackModeRate(int rate) { m_pPlayback->SetPlaybackModeRate(rate); }
    // Counted; the caller releases it.
    TNX::IPlaybackController* GetPlaybackController() { return m_pPlayback->GetPlaybackController(); }

    ISDKCameo* GetActivePlaybackCameo() override;

private:
    // Calls fn for each tile of the current layout that exists.
    template <class Fn> void ForLayoutTiles(Fn fn) const;
    void PlaceByAspects(const std::map<int, int>& aspects);

    int m_nDecoration = 2;
    std::unique_ptr<CTNXPlaybackController> m_pPlayback;
    mutable CViewLayout m_layouts;
    std::map<int, std::unique_ptr<IDisplayTile>> m_tiles;
    int m_nDisplayMode = 0;
};

// The player's cache of one view per layout code.
class CCameraViewSettings : public CObjectTracker {
public:
    CCameraViewSettings() = default;
    CCameraViewSettings(const CCameraViewSettings&) = delete;
    CCameraViewSettings& operator=(const CCameraViewSettings&) = delete;
    // The cached view of the code, created on first use, with its object cleared.
    ISDKView* GetView(int code);

private:
    std::map<int, std::unique_ptr<ISDKView>> m_views;
};
