// The strip across the top of the main frame with the viewer's command buttons: one and four
// tiles, open an export, the tiles' decoration menu, snapshot, text viewer, full screen, audio
// mute with the volume slider, the main timeline below the player, and help. It follows the player's active tile to
// enable the snapshot button. UI thread only.
#pragma once

#include <QString>

#include "common/helplauncher.h"
#include "platform/ui/afxwin.h"
#include "sdkaccess/playerevents.h"
#include "ui/toolkit/bitmapbutton.h"
#include "ui/toolkit/component.h"
#include "ui/toolkit/notify.h"
#include "viewer/panels/volumecontrol.h"

class CFrmMain;
struct ISDKPlayer;
struct ISDKView;

class CPnlBrowser : public CWnd, public CComponent, public ISDKPlayerEvents {
public:
    static constexpr int kHeight = 38;
    // The decoration menu's commands.
    static constexpr UINT kNoDecoration = 1001;
    static constexpr UINT kTitleOverlay = 1002;
    static constexpr UINT kTitleBar = 1003;
    static constexpr UINT kDisplayVca = 1004;
    static constexpr UINT kDisplayTime = 1005;
    static constexpr int kTimelineButtonLeft = 529;

    // helpFolder holds the help documents' "lang/" folder; the program's folder by default.
    explicit CPnlBrowser(QString helpFolder = {});
    ~CPnlBrowser() override;

    // Opens the help document with its viewer; a missing document or viewer is told in a box.
    void ShowHelp();
    // The monitor button's pictures and tooltip for the frame's full-screen state.
    void UpdateFullScreenButton();
    // Empties the tiles of both layouts, for when the files they showed have been closed.
    void ForgetViews();
    // The main frame's show-text-view handler, called by the text button; not owned.
    void SetTextViewerCallback(INotifyEvent* callback) { m_pOnTextViewer = callback; }

    // ISDKPlayerEvents
    void ActiveCameoChange(ISDKPlayer* player, const CameraId* camera) override;

    ISDKPlayer* GetPlayer() const { return m_pPlayer; }
    ISDKView* GetOneTileView() const { return m_pView1x1; }
    ISDKView* GetFourTileView() const { return m_pView2x2; }
    CHelpLauncher& GetHelpLauncher() { return m_helpLauncher; }
    CVolumeControl& GetVolumeControl() { return m_volumeControl; }
    bool GetDeviceTimeOverlay() const { return m_bDeviceTimeOverlay; }

protected:
    int OnCreate(LPCREATESTRUCT cs) override;
    void OnPaint() override;
    BOOL OnEraseBkgnd(CDC*) override { return TRUE; }
    void OnSize(UINT type, int cx, int cy) override;
    void OnDestroy() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void OnView1x1();
    void OnView2x2();
    void ShowView(ISDKView* view);
    void OnOpen();
    void OnCapture();
    void OnDecoration();
    void OnFullScreen();
    void OnVolumeButtonClick();
    void OnTextViewer();
    void OnTimeline();
    void OnHelp() { ShowHelp(); }
    CFrmMain* MainFrame() const;

    using COnView1x1 = CNotifyCall<CPnlBrowser, &CPnlBrowser::OnView1x1>;
    using COnView2x2 = CNotifyCall<CPnlBrowser, &CPnlBrowser::OnView2x2>;
    using COnOpen = CNotifyCall<CPnlBrowser, &CPnlBrowser::OnOpen>;
    using COnCapture = CNotifyCall<CPnlBrowser, &CPnlBrowser::OnCapture>;
    using COnDecoration = CNotifyCall<CPnlBrowser, &CPnlBrowser::OnDecoration>;
    using COnFullScreen = CNotifyCall<CPnlBrowser, &CPnlBrowser::OnFullScreen>;
    using COnVolumeButtonClick = CNotifyCall<CPnlBrowser, &CPnlBrowser::OnVolumeButtonClick>;
    using COnTextViewer = CNotifyCall<CPnlBrowser, &CPnlBrowser::OnTextViewer>;
    using COnHelp = CNotifyCall<CPnlBrowser, &CPnlBrowser::OnHelp>;
    using COnTimeline = CNotifyCall<CPnlBrowser, &CPnlBrowser::OnTimeline>;

    COnView1x1 m_onView1x1{this};
    COnView2x2 m_onView2x2{this};
    COnOpen m_onOpen{this};
    COnCapture m_onCapture{this};
    COnDecoration m_onDecoration{this};
    COnFullScreen m_onFullScreen{this};
    COnVolumeButtonClick m_onVolumeButtonClick{this};
    COnTextViewer m_onTextViewerButton{this};
    COnHelp m_onHelp{this};
    COnTimeline m_onTimeline{this};
    INotifyEvent* m_pOnTextViewer = nullptr;
    CFrmMain* m_pMainFrame = nullptr;
    ISDKPlayer* m_pPlayer = nullptr;
    CKivBitmapButton m_btnView1x1;
    ISDKView* m_pView1x1 = nullptr;
    CKivBitmapButton m_btnView2x2;
    ISDKView* m_pView2x2 = nullptr;
    CKivBitmapButton m_btnOpen;
    CKivBitmapButton m_btnText;
    CKivBitmapButton m_btnCapture;
    CKivBitmapButton m_btnDecoration;
    CKivBitmapButton m_btnMonitor;
    CVolumeControl m_volumeControl;
    CKivBitmapButton m_btnTimeline;
    CKivBitmapButton m_btnHelp;
    CHelpLauncher m_helpLauncher;
    bool m_bDeviceTimeOverlay = false;
};
