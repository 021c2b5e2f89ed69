// The strip along the bottom of the main frame: one horizontal slider over the recording range
// of the opened export, in seconds after its first recorded time. The thumb follows the player's
// playback time, dragging or clicking the slider seeks the player, and a mouse resting over the
// panel shows the date and time under the cursor. It follows the player, the media-file manager
// and the media databases of opened files. UI thread only.
#pragma once

#include "mediadb/mediadatabase.h"
#include "platform/ui/afxwin.h"
#include "sdkaccess/mediafilemanager.h"
#include "sdkaccess/playerevents.h"
#include "ui/toolkit/notify.h"
#include "ui/toolkit/slider.h"
#include "ui/toolkit/timer.h"
#include "ui/toolkit/tooltip.h"

class CPnlTimeline : public CWnd,
                     public ISDKPlayerEvents,
                     public IMediaFileEvents,
                     public mediadb::ISDKMediaDatabaseEvents {
public:
    static constexpr UINT kSliderId = 1011;
    static constexpr int kChannelMargin = 6;
    static constexpr int kEnterDelay = 1000;
    static constexpr int kRestDelay = 500;

    CPnlTimeline();
    ~CPnlTimeline() override;

    // The mouse came into or left the panel: the time tooltip is prepared or withdrawn.
    virtual void OnMouseEnter();
    void OnMouseLeave() override;

    // ISDKPlayerEvents
    void PlaybackTimeChanged(ISDKPlayer* player, double time) override;
    void DisplayModeChange(ISDKPlayer* player, int layout) override;
    void CameoAssignmentChanged(ISDKPlayer* player, int tile, const CameraId* now, const CameraId* old) override;

    // IMediaFileEvents
    void OnBlockFormatOpened(::ISDKMediaDatabase*) override {}
    void OnMediaFileOpened(::ISDKMediaDatabase* database, int track) override;
    void OnMediaFileClosed(const QString& path) override;
    void OnMediaFileFailed(const QString&, int) override {}

    // ISDKMediaDatabaseEvents
    void OnTrackRangeChanged(::ISDKMediaDatabase* database, int track) override;
    void OnRecordingRangeChanged(::ISDKMediaDatabase* database, DATE first, DATE last) override;

    CKivSlider& GetSlider() { return m_slider; }
    CTooltip& GetTimeTooltip() { return m_tooltip; }
    // DATE of slider position 0.
    DATE GetBaseTime() const { return m_baseTime; }
    ISDKPlayer* GetPlayer() const { return m_pPlayer; }

protected:
    DECLARE_MESSAGE_MAP()
    int OnCreate(LPCREATESTRUCT cs) override;
    void OnSize(UINT type, int cx, int cy) override;
    void OnDestroy() override;
    void OnPaint() override;
    BOOL OnEraseBkgnd(CDC* dc) override;
    void OnMouseMove(UINT flags, CPoint point) override;
    void OnLButtonDown(UINT flags, CPoint point) override;
    LRESULT OnSliderChanging(WPARAM wParam, LPARAM lParam);
    LRESULT OnSliderChanged(WPARAM wParam, LPARAM lParam);

private:
    class COnTimer final : public INotifyEvent {
    public:
        explicit COnTimer(CPnlTimeline* panel) : m_pPanel(panel) {}
        void Notify(void* sender) override;

    private:
        CPnlTimeline* m_pPanel;
    };

    void OnTrackAdded(::ISDKMediaDatabase* database);
    void UpdateEnabled();
    void Seek(LPARAM position);
    void ShowTimeTooltip();
    void HideTooltip();
    RECT SliderRect() const;

    CKivSlider m_slider;
    ISDKPlayer* m_pPlayer = nullptr;
    DATE m_baseTime = 0;
    COnTimer m_onTimer{this};
    int m_lastX = 0;
    int m_lastY = 0;
    bool m_bMouseInside = false;
    CTooltip m_tooltip{this};
    CTimer m_timer;
    bool m_bObservingFiles = false;
};
