// The play-control panel at the lower left of the main frame: play, pause, play forward and
// reverse with stepped speeds, single-frame steps, jumps to the earliest and latest recording, a
// spring-loaded jog dial, a speed slider, a date-time field that shows and sets the playback
// time, digital zoom of the active tile with a zoom-level bar, and a frame-information button.
// The buttons, the bar and the dial are objects of one bitmap panel; the panel follows the
// viewer's player (player 1) through its events and mirrors its mode, speed, time and zoom.
// UI thread only.
#pragma once

#include <memory>
#include <vector>

#include "common/cameraid.h"
#include "platform/ui/afxwin.h"
#include "sdkaccess/playerevents.h"
#include "timeline/timelinewnd.h"
#include "ui/qthosted/spindatetime.h"
#include "ui/toolkit/component.h"
#include "ui/toolkit/notify.h"
#include "ui/toolkit/slider.h"
#include "ui/toolkit/tooltip.h"
#include "viewer/panels/sensitivebitmap.h"
#include "viewer/playcontrolplayer.h"

class CTNXPlayerWnd;

// The player window as such a player.
class CPlayControlPlayerWnd final : public IPlayControlPlayer {
public:
    explicit CPlayControlPlayerWnd(CTNXPlayerWnd* player) : m_pPlayer(player) {}
    ISDKPlayer* GetSdkPlayer() override;
    int GetPlaybackSpeed() override;
    void SetPlaybackSpeed(int speed) override;
    int GetPlaybackMode() override;
    void SetPlayMode(int mode) override;
    DATE GetPlaybackTime() override;
    void SetPlaybackTime(DATE time) override;
    int GetAVSourceMode() override;
    int GetPlayerKind() override;
    float GetDigitalZoomFactor() override;
    void SetDigitalZoomFactor(float factor) override;
    CameraId GetActiveCamera() override;
    std::vector<CameraId> GetViewCameras() override;
    CTNXPlayerWnd* GetWindow() const { return m_pPlayer; }

private:
    CTNXPlayerWnd* m_pPlayer;
};

// What the panel finds around it. The default is the program's: player 1 of the facade, the
// recording range of its media-database manager of kind 1, the connected devices.
struct IPlayControlSystem {
    virtual ~IPlayControlSystem() = default;
    // Null when there is no player.
    virtual IPlayControlPlayer* GetPlayer() = 0;
    // False without a media-database manager.
    virtual bool GetRecordingRange(DATE& first, DATE& last) = 0;
    // The connection state of the connected device with that device string; false when none.
    virtual bool GetDeviceConnectionState(const QString& device, int* state) = 0;
    // Shows the frame-information dialog (made once, with the panel as parent).
    virtual void ShowFrameInfo(CWnd* /*panel*/, IPlayControlPlayer* /*player*/) {}
    // Asked when the panel goes.
    virtual void CloseFrameInfo() {}
};

class CDlgFrameInfo;

class CPlayControlFacadeSystem : public IPlayControlSystem {
public:
    CPlayControlFacadeSystem();
    ~CPlayControlFacadeSystem() override;
    IPlayControlPlayer* GetPlayer() override;
    bool GetRecordingRange(DATE& first, DATE& last) override;
    bool GetDeviceConnectionState(const QString& device, int* state) override;
    void ShowFrameInfo(CWnd* panel, IPlayControlPlayer* player) override;
    void CloseFrameInfo() override;
    CDlgFrameInfo* GetFrameInfo() const { return m_frameInfo.get(); }

private:
    std::unique_ptr<CPlayControlPlayerWnd> m_player;
    std::unique_ptr<CDlgFrameInfo> m_frameInfo;
};

class CPnlPlayControl : public CWnd, public ISDKPlayerEvents, public timeline::ISDKTimelineEvents, public CComponent {
public:
    static constexpr UINT kSpeedSliderId = 3001;
    static constexpr int kTooltipDelayMs = 250;
    static constexpr float kZoomStep = 1.4142135f;
    static constexpr COLORREF kBackground = 0x523E38;
    static constexpr COLORREF kFrame = 0x362925;

    // system null: the program's; not owned.
    explicit CPnlPlayControl(IPlayControlSystem* system = nullptr);
    ~CPnlPlayControl() override;

    BOOL Create(const RECT& rect, CWnd* parent, UINT id);

    void EnableControls(bool enable);
    void UpdateControls(ISDKPlayer* player);
    static int NextSpeedStep(int step);
    // The factor of a step: 2 to the power (step - 1); 0 outside 1 to 7.
    static int SpeedFactor(int step);

    // ISDKPlayerEvents
    void PlaybackSpeedChanged(ISDKPlayer* player, int speed) override;
    void PlaybackTimeSet(ISDKPlayer* player, double time) override;
    void PlaybackTimeChanged(ISDKPlayer* player, double time) override;
    void DisplayModeChange(ISDKPlayer* player, int layout) override;
    void ActiveCameoChange(ISDKPlayer* player, const CameraId* camera) override;
    void TrickPlayModeChange(ISDKPlayer* player, int mode) override;
    void CameoDigitalZoomChanged(ISDKPlayer* player) override;
    void CameoAssignmentChanged(ISDKPlayer* player, int tile, const CameraId* now, const CameraId* old) override;

    bool IsControlsEnabled() const { return m_bEnabled; }
    CSensitiveBitmap& GetBitmapPanel() { return m_bitmap; }
    CKivSlider& GetSpeedSlider() { return m_speedSlider; }
    CKivSpinDateTime& GetDateTimeField() { return m_dateTime; }
    CTooltip& GetObjectTooltip() { return m_tooltip; }
    IPlayControlPlayer* GetPlayer() const { return m_pPlayer; }
    const CameraId& GetActiveCameraId() const { return m_activeCamera; }
    CSensitiveBitmapButton* GetButton(const QString& name) const;
    CSensitiveBitmapIndicator* GetZoomBar() const { return m_pZoomIndicator; }
    CSensitiveBitmapCircularSlider* GetJogDial() const { return m_pPlaySlider; }

protected:
    int OnCreate(LPCREATESTRUCT cs) override;
    void OnDestroy() override;
    void OnPaint() override;
    BOOL OnEraseBkgnd(CDC* dc) override;

    DECLARE_MESSAGE_MAP()

private:
    // Handler objects of the bitmap panel's callbacks.
    template <void (CPnlPlayControl::*Method)()> class COnEvent final : public INotifyEvent {
    public:
        explicit COnEvent(CPnlPlayControl* panel) : m_pPanel(panel) {}
        void Notify(void*) override { (m_pPanel->*Method)(); }

    private:
        CPnlPlayControl* m_pPanel;
    };
    template <void (CPnlPlayControl::*Method)()> class COnPoint final : public INotifyPointEvent {
    public:
        explicit COnPoint(CPnlPlayControl* panel) : m_pPanel(panel) {}
        void Notify(void*, LONG, LONG) override { (m_pPanel->*Method)(); }

    private:
        CPnlPlayControl* m_pPanel;
    };
    class CShowTooltip final : public INotifyEvent {
    public:
        explicit CShowTooltip(CPnlPlayControl* panel) : m_pPanel(panel) {}
        void Notify(void* sender) override
        {
            m_pPanel->ShowObjectTooltip(static_cast<CSensitiveBitmapObject*>(sender));
        }

    private:
        CPnlPlayControl* m_pPanel;
    };
    class COnDateTimeChanged final : public INotifyDateTime {
    public:
        explicit COnDateTimeChanged(CPnlPlayControl* panel) : m_pPanel(panel) {}
        void Notify(void*, COleDateTime value) override { m_pPanel->OnDateTimeChanged(value); }

    private:
        CPnlPlayControl* m_pPanel;
    };

    void OnDigitalZoomPlus();
    void OnDigitalZoomMin();
    void OnPlayReverse();
    void OnPlayForward();
    void OnPause();
    void OnPlay();
    void OnStepReverse();
    void OnStepForward();
    void OnGotoEarliest();
    void OnGotoLatest();
    void OnFrameInfo();
    void OnPlaySliderMove();
    void OnPlaySliderReleased();
    void HideObjectTooltip();
    void ShowObjectTooltip(CSensitiveBitmapObject* object);
    void OnDateTimeChanged(const COleDateTime& local);
    LRESULT OnSpeedSlider(WPARAM w, LPARAM l);

    // Plays in the direction of the sign at the step of its size; 0 pauses.
    void PlaySigned(int value);
    // Goes to the other end of the recording when the playback time lies within a second of this one.
    void RewindNear(bool atStart);
    void GotoTime(bool earliest);
    bool IsActiveCameraValid() const;
    void ZoomAvailability();
    void SetEnabled(CSensitiveBitmapObject* object, bool enabled);
    void SetLatched(CSensitiveBitmapObject* object, bool latched);
    bool IsMyPlayer(ISDKPlayer* player) const;
    CSensitiveBitmapButton* MakeButton(const QString& name, COLORREF key);

    COnEvent<&CPnlPlayControl::OnDigitalZoomPlus> m_onDigitalZoomPlus{this};
    COnEvent<&CPnlPlayControl::OnDigitalZoomMin> m_onDigitalZoomMin{this};
    COnEvent<&CPnlPlayControl::OnPlayReverse> m_onPlayReverse{this};
    COnEvent<&CPnlPlayControl::OnPlayForward> m_onPlayForward{this};
    COnEvent<&CPnlPlayControl::OnPause> m_onPause{this};
    COnEvent<&CPnlPlayControl::OnPlay> m_onPlay{this};
    COnEvent<&CPnlPlayControl::OnStepReverse> m_onStepReverse{this};
    COnEvent<&CPnlPlayControl::OnStepForward> m_onStepForward{this};
    COnEvent<&CPnlPlayControl::OnGotoEarliest> m_onGotoEarliest{this};
    COnEvent<&CPnlPlayControl::OnGotoLatest> m_onGotoLatest{this};
    COnPoint<&CPnlPlayControl::OnPlaySliderMove> m_onPlaySliderPressed{this};
    COnPoint<&CPnlPlayControl::OnPlaySliderMove> m_onPlaySliderMove{this};
    COnPoint<&CPnlPlayControl::OnPlaySliderReleased> m_onPlaySliderReleased{this};
    CShowTooltip m_showTooltip{this};
    COnEvent<&CPnlPlayControl::HideObjectTooltip> m_hideTooltip{this};
    COnEvent<&CPnlPlayControl::OnFrameInfo> m_onFrameInfo{this};
    COnDateTimeChanged m_onDateTimeChanged{this};

    CSensitiveBitmap m_bitmap;
    CSensitiveBitmapButton* m_pZoomPlus = nullptr;
    CSensitiveBitmapButton* m_pZoomMin = nullptr;
    CSensitiveBitmapButton* m_pPlayReverse = nullptr;
    CSensitiveBitmapButton* m_pPlayForward = nullptr;
    CSensitiveBitmapButton* m_pPause = nullptr;
    CSensitiveBitmapButton* m_pFrameInfo = nullptr;
    CSensitiveBitmapButton* m_pPlay = nullptr;
    CSensitiveBitmapButton* m_pStepReverse = nullptr;
    CSensitiveBitmapButton* m_pStepForward = nullptr;
    CSensitiveBitmapButton* m_pGotoEarliest = nullptr;
    CSensitiveBitmapButton* m_pGotoLatest = nullptr;
    CSensitiveBitmapIndicator* m_pZoomIndicator = nullptr;
    CSensitiveBitmapCircularSlider* m_pPlaySlider = nullptr;
    CKivSlider m_speedSlider;
    CKivSpinDateTime m_dateTime;
    CTooltip m_tooltip{this};
    IPlayControlPlayer* m_pPlayer = nullptr;
    bool m_bEnabled = false;
    CameraId m_activeCamera;
    std::unique_ptr<CPlayControlFacadeSystem> m_ownSystem;
    IPlayControlSystem* m_pSystem;
};
