// A video tile: one cell of a player showing one source through the SDK's video control, which
// it hosts in an "AtlAxWin120" window. The tile hands the control the streams the player's
// playback controller gives it, relays the control's events to its player, and tells its
// observers what happened. UI thread only.
#pragma once

#include <memory>
#include <unordered_set>

#include <QString>

#include "model/videoinputsettings.h"
#include "platform/com/ptr.h"
#include "platform/ui/afxwin.h"
#include "player/bitmapwnd.h"
#include "player/sdkcameo.h"
#include "player/zoomnavigator.h"
#include "sdkaccess/deviceio.h"
#include "sdkaccess/devicemanager.h"
#include "sdkaccess/dispatchsink.h"
#include "sdkaccess/mediafilemanager.h"
#include "sdkaccess/playerevents.h"
#include "sdkaccess/recording.h"
#include "sdkaccess/sdkdevice.h"
#include "ui/toolkit/timer.h"

namespace TNX {
struct ICameo;
struct ICameoView;
struct IDataStream;
struct ICameraController;
struct ICameraController2;
struct IDewarpControl;
} // namespace TNX
struct IUser;
class CTNXPlaybackController;
struct IPlaybackSources;
struct IRecorder;
struct CCameoOverlaySet;

// Back, text, text background, (unused), inactive border.
struct CameoColourScheme {
    COLORREF BackColor = 0;
    COLORREF TextColor = 0;
    COLORREF TextBackGroundColor = 0;
    COLORREF ActiveColor = 0;
    COLORREF InactiveBorderColor = 0;
};

// What the tile finds of its sources outside the SDK.
// What an opened export file tells of one of its tracks and of itself.
struct MediaFileTrack {
    IDevice* device = nullptr; // the track's system device; null when none
    bool fileRecord = false; // that device is the file's own record, not the model's
    int aspect = 0; // 12 or 16; 0 when the file tells neither
    int state = -1; // the file's state; 7: the stream names the camera
};

struct ICameoSources {
    // The opened export file of a path, or null.
    virtual ::ISDKMediaDatabase* FindMediaFile(const QString& path) = 0;
    virtual MediaFileTrack GetMediaFileTrack(const QString& /*path*/, int /*track*/) { return {}; }
    // The audio player's share of a tile: it plays the active tile's audio stream.
    virtual void AddAudioStream(IUnknown* /*stream*/) {}
    virtual void RemoveAudioStream(IUnknown* /*stream*/) {}
    virtual void SetActiveAudioStream(IUnknown* /*stream*/) {}
    // The tile hears of export files being closed while it shows one of their tracks.
    virtual void AttachMediaFileObserver(IMediaFileEvents* /*observer*/) {}
    virtual void DetachMediaFileObserver(IMediaFileEvents* /*observer*/) {}

    // Live devices. The connected device of a device string, or null.
    virtual ISDKDeviceProxy* FindDeviceProxy(const QString& /*device*/) { return nullptr; }
    // The connected device of the transcoding device the device is reached through, or null.
    virtual ISDKDeviceProxy* FindTranscodingProxy(const QString& /*device*/) { return nullptr; }
    // The model's device of a device string, or null.
    virtual IDevice* FindSystemDevice(const QString& /*device*/) { return nullptr; }
    // The model's display name of a camera; empty when it has none.
    virtual QString GetCameraName(const CameraId& /*camera*/) { return {}; }
    // The audio source the model associates with a live camera; type 0 when none.
    virtual CameraId GetAssociatedAudio(const CameraId& /*camera*/) { return {}; }
    // The video input a live camera shows, or null.
    virtual ISDKVideoInput* FindCamera(const CameraId& /*camera*/) { return nullptr; }
    virtual void AttachDeviceConnectionObserver(IDeviceConnectionEvents* /*observer*/) {}
    virtual void DetachDeviceConnectionObserver(IDeviceConnectionEvents* /*observer*/) {}
    // A connected device's count and capacity of transcoder sessions; false when it tells none.
    virtual bool GetTranscoderSessions(ISDKDeviceProxy* proxy, int& count, int& capacity);
    // What the tile's own controller of transcoded streams looks its streams up in; null for the
    // facade's and the model's.
    virtual IPlaybackSources* GetPlaybackSources() { return nullptr; }
    // The kind of the player a tile belongs to; -1 when the parent is no player.
    virtual int GetPlayerKind(CWnd* parent);
    // The recorder of manual recordings: the facade's; null when there is none.
    virtual IRecorder* GetRecorder();
    // The user whose rights limit camera control; null when nobody is logged on (cameoptz.cpp).
    virtual IUser* GetCurrentUser();

protected:
    ~ICameoSources() = default;
};
// The facade's media-file manager, device manager, system model and audio player.
ICameoSources* GetSystemCameoSources();

// Messages between tiles and players.
inline constexpr UINT WM_CAMEO_PAINTED = WM_USER + 233; // tile → player, once after its first paint
inline constexpr UINT WM_CAMEO_CLOSE = WM_USER + 601; // close action → tile
inline constexpr UINT WM_CAMEO_WINDOW_ACTION = WM_USER + 603;
inline constexpr UINT WM_CAMEO_APPLY_ZOOM = WM_USER + 902; // player → tile
// Timer of a transcoded stream that was lost: its backup takes over when it does not come back.
inline constexpr UINT_PTR kCameoFallbackTimer = 250;
inline constexpr UINT kCameoFallbackPeriod = 2000;
// Timer of the continuous digital-zoom pan.
inline constexpr UINT_PTR kCameoPanTimer = 5120;
inline constexpr UINT kCameoPanPeriod = 40;
// Timer of the overlays' fade while the pointer enters or leaves the tile.
inline constexpr UINT_PTR kCameoFadeTimer = 249;
inline constexpr UINT kCameoFadePeriod = 20;
// Timer of the notice that a manual recording could not start.
inline constexpr UINT_PTR kCameoRecordingNoticeTimer = 251;
inline constexpr UINT kCameoRecordingNoticePeriod = 5000;
// A question to the tile, by wParam: 0 its device's IPv4 address (network order), 1 its port,
// 2 the camera number, 3 active, 4 recording button shown, 5 zoom navigator shown; else -1.
inline constexpr UINT WM_CAMEO_QUERY = 0x00E1;
// The control's _ICameoEvents "VcaStateChanged" (LONG state): 2 while what it shows carries
// recorded VCA.
inline constexpr DISPID kCameoVcaStateChanged = 4;

// A device's connection as a tile tells it (empty when connected), in the user's language;
// name is the camera's.
QString DeviceConnectionMessage(int state, const QString& name);

class CTNXCameoWindow : public CWnd,
                        public ISDKCameo,
                        public ISDKCameoInfo,
                        private IMediaFileEvents,
                        private IDeviceConnectionEvents,
                        private ISDKDeviceProxyEvents,
                        private ISDKVideoInputEvents,
                        private IRecorderEvents,
                        private ISDKMediaFileWriterEvents,
                        private IOnViewPortChange,
                        private IVideoInputSettingsEvents {
public:
    // Creates the window, the control and its host; sources: null for the system's.
    CTNXCameoWindow(CWnd* parent, UINT number, CTNXPlaybackController* controller, const CameoColourScheme& colours,
                    ICameoSources* sources = nullptr);
    ~CTNXCameoWindow() override;

    // ISDKCameo
    void AttachObserver(ISDKCameoEvents* observer) override;
    void DetachObserver(ISDKCameoEvents* observer) override;
    void SetDecorationMode(int mode) override;
    void MoveDigitalZoom(int flags) override;
    float GetDigitalZoomFactor() override { return m_currentZoom.factor; }
    void SetDigitalZoomFactor(float factor) override;
    CameoZoom GetDigitalZoom() override { return m_currentZoom; }
    void SetDigitalZoom(const CameoZoom& zoom) override;
    // The recording button exists and may record (state 1) or records (state 0).
    bool GetManualRecordingEnabled() override;
    bool GetManualRecording() override;
    void SetManualRecording(bool on) override;
    int SetCamera(const CameraId& camera) override;
    void GetCamera(CameraId* camera) override { *camera = m_requestedCamera; }
    void SetActive(bool active) override;
    bool GetActive() override;
    int GetAspectCode() override { return m_aspectCode; }
    void MoveWindow(const RECT& rect) override;
    void Redraw() override;
    void HideCameo() override;
    void ShowCameo() override;
    void FreezeVideo(bool on) override;
    bool HasPainted() override { return m_painted; }
    void SetAudioEnabled(bool on) override { m_audioEnabled = on; }
    void SetEnableKeyFrameModeOnly(bool on) override;
    void SetAutoFocusEnabled(bool on) override { m_autoFocus = on; }
    void SetActionFlags(int flags) override;
    bool IsDragHandle(POINT point) override;
    IUnknown* GetControl() override;
    void ShowDeviceTimeOverlay(bool on) override;
    // Shows or hides the navigator as the source, the action flags and freezing allow.
    void UpdateZoomNavigator();
    void PanDigitalZoom(int dx, int dy) override;
    void SetStream(int stream) override;
    int GetStream() override { return m_requestedCamera.GetStream(); }
    bool HasCamera() override { return m_requestedCamera.IsValid(); }
    bool IsPlaying() override { return m_playing; }
    // Camera control, dewarped views and image settings (cameoptz.cpp). Recorded tracks offer
    // none: their view kind stays 0 and the capability flags false.
    // False when the stream's dewarp control refuses the view.
    bool ApplyDewarpView(const CameoDewarpView& view);
    void SetDewarpView(const CameoDewarpView& view) override { ApplyDewarpView(view); }
    CameoDewarpView GetDewarpView() override;
    void MovePTZ(int pan, int tilt, int zoom) override;
    void SendPTZCommand(int command, int speed) override;
    void Aux(int command, bool activate) override;
    void SetPreset(int preset) override;
    void GotoPreset(int preset) override;
    bool CanPTZ() override { return m_canPTZ; }
    bool CanPTZDirect() override { return m_canPTZDirect; }
    bool CanPTZExtended() override { return m_canPTZExtended; }
    int GetViewKind() override { return m_viewKind; }
    int GetNumber() override { return static_cast<int>(m_number); }
    void ShowWatermark(bool on) override;
    int GetTrackMode() override;
    void StartFade(int step) override;

    // ISDKCameoInfo (cameoinfo.cpp); GetControl is ISDKCameo's.
    const CameraId& GetCameraId() override;
    bool HasValidCamera() override;
    UINT GetCameoNumber() override;
    int GetViewType() override;
    int GetVcaState() override;

    // The display controller's: the tile plays the transcoded stream of camera.
    bool IsTranscodedStreamOf(const CameraId& camera) const;
    // The display controller's: the device at oldDevice moved to newDevice.
    void ReplaceDevice(const QString& oldDevice, const QString& newDevice);

    // A closed export file takes its track out of the tile.
    void OnMediaFileClosed(const QString& path) override;

    // What the tile shows above its video.
    const QString& GetTitle() const { return m_title; }
    // The alarm icon's picture and the title bar's alarm state from the stream's flags.
    int GetAlarmPicture() const { return m_alarmPicture; }
    int GetAlarmState() const { return m_alarmState; }
    const QString& GetMessageText() const { return m_messageText; }
    // The device-time overlay's text: the displayed picture's time on the device's clock.
    const QString& GetDeviceTimeText() const { return m_deviceTimeText; }
    bool IsDeviceTimeRunning() const { return m_deviceTimeRunning; }
    HWND GetHostWindow() const { return m_AxWindow; }
    // The still picture of a device source.
    CBitmapWnd& GetStillPicture() { return m_stillPicture; }
    // The digital-zoom navigator.
    CCameoDigitalZoom& GetZoomNavigator() { return m_zoom; }
    bool IsPanning() const { return m_panning; }
    // 1 the requested camera is in force, 2 its backup stream.
    int GetSelector() const { return m_selector; }
    // The tile's own controller of transcoded streams; null until the first one.
    CTNXPlaybackController* GetTranscodingController() const { return m_transcodingController.get(); }
    bool IsFallbackArmed() const { return m_fallbackArmed; }

    // Manual recording (cameorecording.cpp). The recording button's state; -1 without a button.
    int GetRecordState() const;
    ISDKMediaFileWriter* GetRecordingJob() const { return m_job; }
    // Why the last manual recording could not start, shown in place of the tile's message.
    const QString& GetRecordingNotice() const { return m_recordingNotice; }
    // The stream's bit rate as the stream tells it, and the one the user chose (kilobits per second).
    int GetBandwidthMaximum() const { return m_bandwidthMaximum; }
    int GetBandwidth() const { return m_bandwidth; }

    // The overlays over the video (cameooverlays.cpp); null before the window exists.
    CCameoOverlaySet* GetOverlays() const { return m_overlays.get(); }
    // The fading overlays' opacity in percent, and the step of a running fade.
    int GetFadeOpacity() const { return m_fadeOpacity; }
    int GetFadeStep() const { return m_fadeStep; }
    bool IsFrozen() const { return m_frozen; }
    // The camera's image settings differ from their defaults: the status icon shows.
    bool GetSettingsIndicator() const { return m_settingsIndicator; }
    // Camera control goes to the camera's video input rather than to the stream.
    bool IsControlledThroughInput() const { return m_controlThroughInput; }
    // The preset the tile goes to once the stream can; -1 none.
    int GetPendingPreset() const { return m_preset; }

    // Picture and alarm state of the alarm icon for status flags in a player of the given kind.
    static std::pair<int, int> AlarmOf(ULONG flags, bool kind03Player);
    // A video input's states as the tile's status flags (no signal, motion, alarm, either
    // extended state).
    static ULONG InputStatusFlags(bool noSignal, bool motion, bool alarm, bool extended);

protected:
    DECLARE_MESSAGE_MAP()
    int OnCreate(LPCREATESTRUCT cs) override;
    void OnDestroy() override;
    void OnPaint() override;
    void OnSize(UINT type, int cx, int cy) override;
    void OnLButtonDown(UINT flags, CPoint point) override;
    void OnLButtonUp(UINT flags, CPoint point) override;
    void OnLButtonDblClk(UINT flags, CPoint point) override;
    void OnRButtonDown(UINT flags, CPoint point) override;
    void OnRButtonUp(UINT flags, CPoint point) override;
    void OnMouseMove(UINT flags, CPoint point) override;
    BOOL OnMouseWheel(UINT flags, short delta, CPoint point) override;
    void OnTimer(UINT_PTR id) override;
    LRESULT OnCloseAction(WPARAM, LPARAM);
    LRESULT OnWindowAction(WPARAM, LPARAM);
    LRESULT OnApplyZoom(WPARAM, LPARAM);
    LRESULT OnQuery(WPARAM, LPARAM);
    LRESULT OnRecordAction(WPARAM, LPARAM);
    LRESULT OnRecordingEnded(WPARAM, LPARAM);
    LRESULT OnBandwidthCheck(WPARAM, LPARAM);
    LRESULT OnBandwidthStep(WPARAM, LPARAM);

private:
    class Sink;
    friend class Sink;
    enum SinkKind { kCameoSink, kTrackerSink, kStreamSink, kTextSink };

    // A device's connection changed: a live source connects its streams or lets them go.
    void OnDeviceConnectionChanged(ISDKDeviceProxy* proxy) override;
    // Sessions on the transcoding device bring a tile back from its backup stream.
    void OnTranscoderSessionsChanged(ISDKDeviceProxy* proxy, int value) override;
    void OnBlockFormatOpened(::ISDKMediaDatabase*) override {}
    void OnMediaFileOpened(::ISDKMediaDatabase*, int) override {}
    void OnMediaFileFailed(const QString&, int) override {}
    // The camera's input tells of its signal, motion and alarm.
    void OnInputSignalChanged(ISDKVideoInput* input, bool signal, bool motion, bool alarm, int mask) override;
    void OnInputStateChanged(ISDKVideoInput* input, int state, int raised, int cleared) override;
    void OnStreamConnectionState(LONG state);
    void OnStreamVolumeChanged(LONG volume);
    // The recorder and the tile's job (cameorecording.cpp).
    void OnRecordingAllowedChanged(bool allowed) override;
    void OnManualRecordingStarted(const CameraId& video, const CameraId& audio, ISDKMediaFileWriter* job) override;
    void OnStatus(ISDKMediaFileWriter* job, int status) override;
    void SetRecordState(int state);
    // 1 ready, else 4 too many jobs, 3 the folder full, 2 unavailable, as the recorder says.
    int DerivedRecordState();
    // The last step of setting or clearing the video stream.
    void UpdateRecordStateForStream();
    // Hands the job to the ended-job message, which lets it go; kept until then.
    void EndJob(ISDKMediaFileWriter* job, bool send);
    void ReleaseEndedJobs();
    bool IsRecordingBlocked() const;
    void ShowRecordingNotice(int state);
    void ClearRecordingNotice();
    const QString& ShownMessage() const { return m_recordingNotice.isEmpty() ? m_messageText : m_recordingNotice; }
    // The tile's audio may be heard: no player, or the player shows its video.
    bool AudioAllowed() const;
    void PutVolume(LONG volume, const char16_t* call);
    void ObserveVideoInput(ISDKVideoInput* input);
    bool IsTheCamerasInput(ISDKVideoInput* input);
    void ForgetVideoInput();
    void SetVideoInputFlags(ULONG flags);
    void StopFallback();
    ::ISDKMediaDatabase* SourceMedia(const CameraId& source) const;
    QString SourceName(const CameraId& source) const;
    HRESULT OnSinkEvent(SinkKind kind, DISPID id, const std::vector<CComVariant>& args);
    void OnMouseAction(LONG action, LONG keys, LONG point);
    void OnVideoStatus(LONG code, LONG first, LONG second);
    void OnInformationChanged(IUnknown* information);
    // The control's report of recorded VCA in what it shows.
    void OnVcaStateChanged(LONG state);
    void SetStatusFlags(ULONG flags);
    // Camera control (cameoptz.cpp).
    void OnStreamCapabilities(LONG kind);
    void ReleaseStreamControls();
    void UpdateCapabilities();
    void StopPTZ();
    void OnVideoInputSettingsChanged() override;
    void ApplyImageSettings();
    void ObserveSettings(IVideoInputSettings* settings);
    // The input's answer for the tile's stream and its settings.
    void AttachInputControl(ISDKVideoInput* input);
    void ClearSettingsIndicator();
    // A camera the user closed goes back to its saved image settings unless the player's view
    // still shows it in another tile.
    void RestoreImageSettings(const CameraId& closed);
    // The drag point's and the title bar's picture of the source.
    UINT SourcePicture() const;
    // The left button on the video of a tile whose camera can be steered: the control steers,
    // the tile sets the track mode around it.
    void TrackModeForPress(bool down);

    void Connect(int selector, bool switching);
    void ConnectLive(const CameraId& camera, int selector);
    void ApplyKeptDewarpView(IDevice* device);
    void ConnectAudioDevice();
    void ConnectStreamsWhenReady();
    void ConnectStreams();
    void GetStreams(TNX::IDataStream** ppVideo, TNX::IDataStream** ppAudio);
    void ChooseSourceProtocol(TNX::IDataStream* video, TNX::IDataStream* audio);
    void CreateTCodedStreams(TNX::IDataStream** ppVideo, TNX::IDataStream** ppAudio);
    void DetachSources();
    void ObserveProxy(ISDKDeviceProxy* proxy);
    bool Matches(ISDKDeviceProxy* proxy, const CameraId& camera);
    bool IsReady(ISDKDeviceProxy* proxy, const CameraId& camera);
    bool CannotTranscode(const CameraId& camera);
    void SwitchToBackup();
    void ShowConnectionMessage(ISDKDeviceProxy* proxy, const CameraId& camera);
    QString DisplayNameOf(ISDKDeviceProxy* proxy, const CameraId& camera);
    void WriteAspect(int aspect);
    void UpdateDeviceTime();
    void StartDeviceTime();
    void StopDeviceTime();
    void DisconnectVideo();
    void DisconnectAudio();
    void SetVideoStream(IUnknown* stream);
    void CleanStream(IUnknown* stream);
    void SetTitle(const QString& title);
    void Layout();
    void ApplyZoom(const CameoZoom& zoom);
    // From the navigator: the visible fraction and its centre.
    void OnViewPortChange(float scale, float cx, float cy) override;
    RECT NavigatorRect() const;
    bool CanShowZoomNavigator() const;
    void ResetZoomNavigator();
    bool IsNavigatorShown() const { return m_zoom.IsVisible(); }
    void WheelZoom(short delta);
    void StartPointerPan(POINT point);
    void FollowPointerPan(UINT keys, POINT point);
    void StopPointerPan();
    bool IsPannable(POINT point);
    void PanStep();
    void StopPanTimer();
    void SetTileCursor(const QCursor& cursor);
    void SetCursorAfterPan();
    void ForwardToParent(UINT message, WPARAM keys, POINT tileClient);
    int TitleBand() const { return m_decorationMode == 1 ? 18 : 0; }
    // The overlays (cameooverlays.cpp): made with the window, placed with the tile, shown as
    // the source, decoration, freeze and flags say, faded with the pointer.
    void CreateOverlays();
    void DestroyOverlays();
    void UpdateOverlays();
    void LayoutOverlays();
    void FadeStep();
    void OnOverlayMouseEnter();
    bool InsideVisibleArea(const RECT& rect) const;
    void UpdateOverlayTexts();
    void UpdateBottomControls(const RECT& client);
    bool MayShowRecordButton();
    bool MayShowBandwidthControls(const RECT& client);

    template <class F> void Notify(F&& f)
    {
        for (ISDKCameoEvents* o : m_observers)
            f(o);
    }

    CWnd* m_parent;
    UINT m_number;
    CTNXPlaybackController* m_controller;
    std::unique_ptr<CTNXPlaybackController> m_transcodingController;
    ICameoSources* m_sources;
    CameoColourScheme m_colorScheme;
    HWND m_AxWindow = nullptr;
    CComPtr<TNX::ICameo> m_pICameo;
    CComPtr<TNX::ICameoView> m_view;
    std::unique_ptr<Sink> m_cameoSink, m_trackerSink, m_streamSink, m_textSink;
    std::unordered_set<ISDKCameoEvents*> m_observers;

    CameraId m_currentCamera, m_audioCamera, m_requestedCamera, m_backupCamera;
    CComPtr<IUnknown> m_pIVideoStream, m_audioStream;
    int m_selector = 0;
    bool m_deviceObserved = false;
    // The devices the tile observes, by the path the manager holds them under.
    std::vector<std::pair<QString, ISDKDeviceProxy*>> m_observedProxies;
    CBitmapWnd m_stillPicture;
    CTimer m_deviceTimer;
    CNotifyCall<CTNXCameoWindow, &CTNXCameoWindow::UpdateDeviceTime> m_onUpdateDeviceTime{this};
    bool m_deviceTimeRunning = false;
    QString m_deviceTimeText;
    bool m_videoReady = false, m_audioReady = false;
    bool m_hasCamera = false, m_playing = false, m_painted = false, m_frozen = false;
    bool m_audioEnabled = true, m_autoFocus = true, m_deviceTimeShown = false, m_titleFromStream = false;
    int m_actionFlags = 7, m_decorationMode = 2, m_aspectCode = 0, m_viewKind = 0, m_savedTrackMode = 0;
    int m_preset = -1;
    bool m_wheelFlag = false;
    // The player is of kind 0 or 3: transcoded streams come from the tile's own controller.
    bool m_kind03Player = false;
    int m_playerKind = -1;
    bool m_transcoderConnected = false, m_fallbackArmed = false;
    // The camera's input the tile observes, with the camera it was found for.
    ISDKVideoInput* m_videoInput = nullptr;
    CameraId m_videoInputCamera;
    // The stream's flags and the input's, which the alarm icon shows together.
    ULONG m_streamFlags = 0, m_inputFlags = 0;
    CameoZoom m_requestedZoom, m_currentZoom;
    CCameoDigitalZoom m_zoom;
    // The pan step applied every 40 ms while panning.
    int m_panX = 0, m_panY = 0;
    bool m_panning = false;
    // The stream's camera controls, released whenever the stream changes.
    CComPtr<TNX::ICameraController> m_cameraController;
    CComPtr<TNX::ICameraController2> m_cameraController3;
    CComPtr<TNX::IDewarpControl> m_dewarpControl;
    bool m_controlThroughInput = false, m_inputStreamFlag = false;
    bool m_moving = false, m_focusActive = false, m_irisActive = false;
    bool m_canPTZ = false, m_canPTZDirect = false, m_canPTZExtended = false;
    bool m_dewarpPending = false;
    CameoDewarpView m_pendingDewarp{0, 0, 1.0};
    bool m_settingsIndicator = false;
    // The camera's image settings the tile observes.
    IVideoInputSettings* m_settings = nullptr;
    QString m_title, m_messageText;
    int m_alarmPicture = 1178, m_alarmState = 0;
    int m_vcaState = 1;
    std::unique_ptr<CCameoOverlaySet> m_overlays;
    CNotifyCall<CTNXCameoWindow, &CTNXCameoWindow::OnOverlayMouseEnter> m_onOverlayMouseEnter{this};
    // Signed: a fade ends at its bound whatever the opacity it starts from.
    int m_fadeStep = 0, m_fadeOpacity = 0;
    bool m_fadeRunning = false;
    IRecorder* m_recorder = nullptr;
    // The running manual recording, with the tile's reference.
    ISDKMediaFileWriter* m_job = nullptr;
    // Ended jobs whose release message is on its way, each with the tile's reference.
    std::vector<ISDKMediaFileWriter*> m_endedJobs;
    QString m_recordingNotice;
    bool m_noticeTimer = false;
    int m_bandwidthMaximum = 0, m_bandwidth = 0;
};
