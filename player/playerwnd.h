// The player window: one child window showing the tiles of one view. It keeps the current view,
// the active tile and the display mode, owns the display controller that creates and places the
// tiles, forwards playback to the display and playback controllers, reacts to the mouse and the
// keyboard over its tiles and tells its observers through ISDKPlayerEvents. UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <unordered_set>

#include "model/systemsite.h"
#include "model/userprofile.h"
#include "model/usersetup.h"
#include "platform/ui/afxwin.h"
#include "player/displaycontroller.h"
#include "player/playerplayback.h"
#include "player/playervca.h"
#include "player/sdkplayer.h"

class CTNXView;
class CPlayerViewTitleOverlay;
class CCameoDragData;
class QDrag;
class QObject;

// Timers of the player window besides those of playback.
constexpr UINT kTimerViewRefresh = 204;
constexpr UINT kTimerJoystickZoom = 205;
// Keypad joystick: wParam bytes 0 to 2 signed pan, tilt and zoom; lParam non-zero asks for the
// camera's own movement.
inline constexpr UINT WM_KEYPAD_JOYSTICK = WM_APP + 0x101;
// The registered joystick message: wParam the zoom axis, lParam signed pan (low) and tilt (high).
UINT JoystickRotationMessage();
// Period of the joystick zoom timer for a zoom axis; 0 for none.
UINT JoystickZoomPeriod(int axis);
// The joystick's zoom factor per step, the sixth root of 2 in single precision.
float JoystickZoomStep();

// Tile action flags.
enum : int {
    kActionClose = 1,
    kActionRecord = 2,
    kActionBase = 4,
    kActionMaximise = 8,
    kActionRestore = 16,
};

class CTNXPlayerWnd : public CWnd,
                      public CPlayerVcaPart,
                      public ISDKCameoEvents,
                      public IUserProfileEvents,
                      public IUserEvents,
                      public ISiteEvents,
                      private IPlayerPlaybackHost {
public:
    // environment: null for the system's; tiles: how the display controller makes its tiles;
    // sources: what the playback controller finds its streams in (null for the facade's).
    CTNXPlayerWnd(const CameoColourScheme& colours, int kind, int tileCount, IPlayerEnvironment* environment = nullptr,
                  DisplayTileFactory tiles = VideoTileFactory(), IPlaybackSources* sources = nullptr);
    ~CTNXPlayerWnd() override;

    // Creates the child window "Player".
    BOOL Create(const RECT& rect, CWnd* parent, UINT id);

    // ISDKPlayer as the facade sees it
    void SetDropTarget(bool on) override { SetDropTargetEnabled(on); }
    void AttachObserver(ISDKPlayerEvents* observer) override { m_observers.insert(observer); }
    void DetachObserver(ISDKPlayerEvents* observer) override { m_observers.erase(observer); }
    bool IsCameraShown(const CameraId& camera) const override;
    void ReplaceDevice(const QString& from, const QString& to) override { ReplaceCameoDevice(from, to); }
    void Destroy() override;

    CameraId* GetActiveCamera(CameraId* out);
    // The facade's object for the active tile's camera; null without an active tile.
    ISDKVideoInput* GetActiveCameraObject();
    bool AssignCamera(const CameraId& camera);
    void AssignCameraAndActivateNext(const CameraId& camera);
    bool HasAssignedCameras();
    CameraId GetCamID(int tile) const;

    int GetPlaybackSpeed() { return m_playback.GetPlaybackSpeed(); }
    bool SetSignedPlaybackSpeed(int n) { return m_playback.SetSignedPlaybackSpeed(n); }
    bool SetPlaybackSpeed(int speed) { return m_playback.SetPlaybackSpeed(speed); }
    int GetPlaybackModeRate() { return m_playback.GetPlaybackModeRate(); }
    void SetPlaybackModeRate(int rate) { m_playback.SetPlaybackModeRate(rate); }
    double GetPlaybackTime() override { return m_playback.GetPlaybackTime(); }
    void SetPlaybackTime(DATE time) { m_playback.SetPlaybackTime(time); }
    int GetPlaybackMode() { return m_playback.GetPlaybackMode(); }
    void SetPlayMode(int mode) { m_playback.SetPlayMode(mode); }
    void StepBackward() { m_playback.StepBackward(); }
    void StepForward() { m_playback.StepForward(); }
    int GetAVSourceMode() const { return m_playback.GetAVSourceMode(); }
    void SetAVSourceMode(int mode) { m_playback.SetAVSourceMode(mode); }
    void SetEnableKeyFrameModeOnly(bool on) { m_playback.SetEnableKeyFrameModeOnly(on); }
    bool GetEnableKeyFrameModeOnly() { return m_playback.GetEnableKeyFrameModeOnly(); }
    void PlayForward() { m_playback.PlayForward(); }
    void PlayReverse() { m_playback.PlayReverse(); }
    bool IncreaseSpeed(int n) { return m_playback.IncreaseSpeed(n); }
    bool ShuttleForward() { return m_playback.ShuttleForward(); }
    bool ApplySignedSpeed(int n) { return m_playback.ApplySignedSpeed(n); }
    bool ShuttleBackward() { return m_playback.ShuttleBackward(); }

    int GetPlayerKind() const override { return m_nKind; }
    virtual int GetDisplayMode() const;
    virtual void SetDisplayMode(int mode, bool force);
    void SetAspectMode(int mode);
    void SetMaximizeEnabled(bool on);
    bool GetMaximizeEnabled() const { return m_bMaximizeEnabled; }
    void SetView(ISDKView* view, bool connectSites);
    ISDKView* GetCurrentView() const { return m_pCurrentView; }
    ISDKView* GetCurrentView() override { return m_pCurrentView; }
    // The caller's to delete.
    ISDKView* GetView();
    bool GetDropTargetEnabled() const { return m_bDropTarget; }
    void SetDropTargetEnabled(bool on);
    bool GetDragSourceEnabled() const { return m_bDragSource; }
    void SetDragSourceEnabled(bool on);
    // Camera drops (Qt's drag events on the window arrive here); the effects are DROPEFFECT_*.
    // A block from another process or a malformed one is refused: no drop data, no effect.
    DWORD DragEnter(const QByteArray& block, CPoint point);
    virtual DWORD DragOver(CPoint point);
    virtual void DragLeave();
    virtual void Drop(CPoint point);
    bool HasDropData() const { return m_pDropData != nullptr; }
    // What runs a camera drag the user starts (QDrag::exec unless replaced; tests replace it).
    using CameraDragRunner = std::function<void(QDrag&)>;
    static void SetCameraDragRunner(CameraDragRunner runner);
    // Counted; the caller releases it.
    TNX::IPlaybackController* GetPlaybackController();
    void SetCameoAudioEnabled(int on);
    RECT AdjustPlayerRect(RECT rect, int, int) const { return rect; }
    void SetPlayerPosition(const RECT& rect);
    int GetPreviousDisplayMode() const { return m_nPreviousDisplayMode; }
    void ClearPreviousDisplayMode() { m_nPreviousDisplayMode = 0; }
    void SetAutoFocusEnabled(bool on);
    void SetCloseEnabled(bool on);
    void RefreshMouseHover();
    void MoveDigitalZoom(int flags);
    void SetDigitalZoomFactor(float factor);
    // Centre and visible size as fractions of the picture; a size of 0 or less is refused.
    void SetDigitalZoom(float x, float y, float size);
    float GetDigitalZoomFactor();
    // tile −1: the active tile.
    void GetDigitalZoom(CameoZoom* out, int tile);
    ISDKCameo* GetActiveCameo() const { return GetCameo(GetActiveCameoNumber()); }
    ISDKCameo* GetCameo(int number) const override;
    // Counted; null without an active tile.
    IUnknown* GetActiveCameoControl();
    bool GetManualRecordingEnabled();
    bool GetManualRecording();
    void SetManualRecording(bool on);
    bool GetVideoVisible() const { return m_bVideoVisible; }
    void SetVideoVisible(bool on);
    void SetCameoDecoration(int mode);
    int GetCameoDecoration() const;
    void SetDecorationsEnabled(bool on);
    void SetVcaOverlayAllowed(bool on) { m_bVcaAllowed = on; }
    bool GetVcaOverlayAllowed() const { return m_bVcaAllowed; }
    bool IsVcaOverlayAllowed() const override { return m_bVcaAllowed; }
    void ShowVcaOverlay(bool show);
    bool IsVcaOverlayShown() const { return m_bVcaShown; }
    void ShowDeviceTimeOverlay(bool on);
    void FreezeVideo(int on);
    void SetShowViewTitle(bool on) { m_bShowViewTitle = on; }
    // Shows the view's name over the player for about milliseconds.
    void SetTitleText(const QString& text, int milliseconds);
    const QString& GetTitleText() const { return m_titleText; }
    CPlayerViewTitleOverlay* GetTitleOverlay() const { return m_titleOverlay.get(); }
    int GetHoverCameoNumber() const { return m_nHoverTile; }
    void SetSequencer(ISDKSequencer* sequencer) { m_pSequencer = sequencer; }
    ISDKSequencer* GetSequencer() const { return m_pSequencer; }
    void ActivateCameo(int number);
    void TakeFocus();
    void SetActiveCameoStream(int stream);
    void SetCameoStreams(const std::map<CameraId, int>& streams);
    bool IsPlayingBackCamera(const CameraId& camera) const;
    void GotoCameoPreset(int tile, int preset);
    void SetCameoPreset(int tile, int preset);
    void ReplaceCameoDevice(const QString& from, const QString& to);

    int GetActiveCameoNumber() const override;
    CTNXDisplayController* GetDisplayController() const { return m_pDisplay.get(); }
    // The tile rectangle in player client coordinates; empty outside the layout.
    CRect GetCameoRect(int tile) const;

    // ISDKCameoEvents
    void OnCameoInformationChanged(UINT tile, const CameraId* camera, IUnknown* information) override;
    void OnCameoDigitalZoomChanged(UINT tile, float factor) override;
    void OnCameoAssignmentChanging(UINT tile, const CameraId* current, const CameraId* next) override;
    void OnCameoAssignmentChanged(UINT tile, const CameraId* now, const CameraId* old) override;
    void OnTextMessageReceived(UINT tile, DATE time, const QString& text) override;
    void OnTrackModeChanged(UINT tile, int mode) override;
    void OnCameoVideoStarted(const CameraId* camera) override;
    void OnViewTypeChanged(UINT tile, int kind) override;
    void OnCameoVcaStateChanged(UINT tile) override;

    // IUserEvents: the player follows the profile of the user who logs on.
    void OnUserLoggedOn(IUserProfile* profile) override;
    void OnUserLoggedOff(IUserProfile* profile) override;
    // IUserProfileEvents
    void OnShowDeviceTimeChanged(bool on) override;
    // ISiteEvents, heard while the video is visible.
    void OnSiteRemoved(ISite* site) override;
    bool GetShowDeviceTime() const { return m_bShowDeviceTime; }

protected:
    DECLARE_MESSAGE_MAP()
    int OnCreate(LPCREATESTRUCT cs) override;
    void OnDestroy() override;
    void OnPaint() override;
    BOOL OnEraseBkgnd(CDC* dc) override;
    void OnSize(UINT type, int cx, int cy) override;
    void OnTimer(UINT_PTR id) override;
    void OnMouseMove(UINT flags, CPoint point) override;
    void OnLButtonDown(UINT flags, CPoint point) override;
    void OnLButtonUp(UINT flags, CPoint point) override;
    void OnLButtonDblClk(UINT flags, CPoint point) override;
    void OnRButtonDown(UINT flags, CPoint point) override;
    void OnRButtonUp(UINT flags, CPoint point) override;
    void OnKeyDown(UINT key, UINT repeat, UINT flags) override;
    void OnSetFocus(CWnd* oldWnd) override;
    void OnMouseLeave() override;
    UINT OnGetDlgCode() override;
    BOOL OnWndMsg(UINT message, WPARAM w, LPARAM l, LRESULT* result) override;
    LRESULT OnCameoFramePainted(WPARAM, LPARAM);
    LRESULT OnJoystickRotation(WPARAM, LPARAM);
    LRESULT OnKeypadJoystick(WPARAM, LPARAM);
    // The block held from DragEnter to DragLeave or Drop; null when none.
    const CCameoDragData* GetDropData() const { return m_pDropData.get(); }

private:
    // IPlayerPlaybackHost; before the window exists and after it is gone nothing plays.
    void SetControllerPlayMode(int mode) override;
    int GetControllerPlayMode() override;
    int GetControllerSpeed() override;
    void SetControllerSpeed(int speed) override;
    int GetControllerModeRate() override;
    void SetControllerModeRate(int rate) override;
    DATE GetControllerTime() override;
    void SetControllerTime(DATE time) override;
    void SetControllerSourceMode(int mode) override;
    void CleanMediaSessions() override;
    bool GetControllerKeyFrameOnly() override;
    void SetControllerKeyFrameOnly(bool on) override;
    void SetTilesKeyFrameOnly(bool on) override;
    bool GetRecordingRange(DATE& first, DATE& last) override;
    bool HasFlaggedTavikEDevice() override { return m_env->HasFlaggedTavikEDevice(); }
    void StartTimer(UINT id, UINT milliseconds) override;
    void KillTimer(UINT id) override;
    void Fire_PlaybackSpeedChanged(int speed) override;
    void Fire_PlayModeRateChanged(int rate) override;
    void Fire_PlaybackTimeSet(double time) override;
    void Fire_PlaybackTimeChanged(double time) override;
    void Fire_TrickPlayModeChange(int mode) override;

    template <class F> void Fire(F&& f)
    {
        for (ISDKPlayerEvents* o : m_observers)
            f(o);
    }
    void Fire_ActiveCameoChange();
    // Event 7; with the device time shown, the active tile's device time zone becomes the
    // program's device offset.
    void FireActiveCameoChange(const CameraId& camera);
    void TakeDeviceTimeZone(IUnknown* source);
    // Connects the site of a view's live camera when it is not connected yet.
    void ConnectSiteOf(const ISDKView& view, const CameraId& camera);
    // Another tile shows a camera of a site other than the camera's.
    bool ShowsOtherSite(const CameraId& camera, int target);
    void ApplyViewZoomsAndPresets(ISDKView& view, int code);
    // Calls fn(number, cameo) for each tile of the current layout that exists.
    template <class Fn> void ForLayoutTiles(Fn fn) const
    {
        if (!m_pDisplay)
            return;
        const int count = m_pDisplay->GetCurrentLayout().GetTileCount();
        for (int n = 1; n <= count; ++n)
            if (ISDKCameo* cameo = m_pDisplay->GetCameo(n))
                fn(n, *cameo);
    }

    CRect InnerRect() const;
    int HitTest(CPoint point) const;
    void RebuildLayout(int code);
    // The player's second SetView: tile → camera, checked and packed.
    void AssignCameras(const std::map<int, CameraId>& cameras);
    void RefreshTiles(const std::map<int, CameraId>& cameras, bool forced);
    void CopyStateInto(CTNXView& view);
    void UpdateDecorations();
    void RedrawAll();
    void DrawFrame(CDC& dc, int tile, COLORREF colour);
    void HoverUpdate(CPoint point);
    void FadeHover(int tile);
    RECT TitleRect() const;
    void MaximiseOrRestore(int tile);
    void StartCameraDrag();
    // The window takes drops while either drag flag is set.
    void RegisterDropTarget();
    bool DropItems(const CCameoDragData& data, int target, std::map<int, CameraId>& cameras);
    // The current profile's stored view of the name takes over the player.
    void DropStoredView(const QString& name);
    void Joystick(int pan, int tilt, int zoom);
    void ZoomStep();

    std::unordered_set<ISDKPlayerEvents*> m_observers;
    ISDKView* m_pCurrentView = nullptr;
    CTNXView* m_pSystemView = nullptr;
    CCameraViewSettings m_views;
    CameoColourScheme m_colours;
    IPlayerEnvironment* m_env;
    DisplayTileFactory m_tileFactory;
    IPlaybackSources* m_sources;
    CPlayerPlayback m_playback{*this};
    int m_nEraseTile = 0;
    int m_nPressedTile = 0;
    bool m_bDragging = false;
    bool m_bCloseEnabled = true;
    std::unique_ptr<CTNXDisplayController> m_pDisplay;
    int m_nKind;
    int m_nTileCount;
    int m_nPreviousDisplayMode = 0;
    bool m_bMaximizeEnabled = true;
    int m_nMaximisedTile = 0;
    CTNXView* m_pSavedSystemView = nullptr;
    int m_nHoverTile = 0;
    bool m_bDecorationsEnabled = true;
    bool m_bBusy = false;
    bool m_bVideoVisible = false;
    bool m_bVcaShown = false;
    bool m_bVcaAllowed = false;
    bool m_bDeviceTimeOverlay = false;
    bool m_bShowViewTitle = true;
    QString m_titleText;
    std::unique_ptr<CPlayerViewTitleOverlay> m_titleOverlay;
    int m_nZoomDirection = 0;
    bool m_bDragSource = true;
    bool m_bDropTarget = true;
    bool m_bDragStarting = false;
    std::unique_ptr<CCameoDragData> m_pDropData;
    std::unique_ptr<QObject> m_pDropFilter;
    ISDKSequencer* m_pSequencer = nullptr;
    bool m_bShowDeviceTime = false;
    // The profile whose events the player hears; not owned.
    IUserProfile* m_pProfile = nullptr;
};
