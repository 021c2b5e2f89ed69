/*
 * Builds the viewer's command bar and turns its clicks into calls on the player, the main frame
 * and the help launcher. OnCreate looks up the frame and the player, and the click handlers test
 * what they need for null before they use it. A button reaches its private handler through a
 * notifier member of the panel, to which it holds a plain pointer. The two layout views are made
 * once in the constructor and reused: ShowView brings them up to date from the player before it
 * hands one over. OnDestroy clears the player pointer, which turns later player commands into
 * no-ops.
 */
#include "viewer/panels/pnlbrowser.h"

#include <QGuiApplication>

#include <algorithm>
#include <memory>
#include <vector>

#include "common/cameraid.h"
#include "model/userprofile.h"
#include "model/usersetup.h"
#include "player/playerwnd.h"
#include "sdkaccess/facade.h"
#include "ui/toolkit/idcounter.h"
#include "ui/toolkit/language.h"
#include "ui/toolkit/menu.h"
#include "ui/toolkit/msgbox.h"
#include "view/sdkview.h"
#include "viewer/appmain.h"
#include "viewer/frmmain.h"
#include "viewer/wndmain.h"

namespace {

// A COLORREF keeps red in its low byte, so this is red 0x49, green 0x53, blue 0x6C. The text
// button is given the same value in OnCreate and has to change with it.
constexpr COLORREF kBarBack = 0x6C5349;
// Top 4 and bottom 34 make buttons 30 high, which leaves 4 free below them in a bar of kHeight 38.
constexpr int kButtonTop = 4;
constexpr int kButtonBottom = 34;

// A button's pictures: up, rollover, down, selected, disabled, disabled and selected.
struct Pictures {
    // The tables below are positional, so this order must match theirs. In each of them the down
    // and selected pictures are the same, and so are the two disabled ones.
    UINT up, rollover, down, selected, disabled, disabledSelected;
};
constexpr Pictures kView1x1{3100, 3103, 3104, 3104, 3105, 3105};
constexpr Pictures kView2x2{3106, 3109, 3110, 3110, 3111, 3111};
constexpr Pictures kOpen{460, 461, 462, 462, 463, 463};
// The up picture 3148 also serves as the disabled one, so this button would look no different when
// disabled.
constexpr Pictures kDecoration{3148, 3149, 3150, 3150, 3148, 3148};
constexpr Pictures kCapture{3124, 3125, 3126, 3126, 3127, 3127};
constexpr Pictures kText{3144, 3145, 3146, 3146, 3147, 3147};
constexpr Pictures kTimeline{3160, 3161, 3162, 3162, 3163, 3163};
constexpr Pictures kMonitor{3674, 3675, 3676, 3676, 3677, 3677};
constexpr Pictures kMonitorFullScreen{3678, 3679, 3680, 3680, 3681, 3681};
constexpr Pictures kHelp{1020, 1021, 1022, 1022, 1023, 1023};

constexpr UINT kTipView1x1 = 2036;
constexpr UINT kTipView2x2 = 2034;
constexpr UINT kTipOpen = 1378;
constexpr UINT kTipDecoration = 1240;
constexpr UINT kTipCapture = 1111;
constexpr UINT kTipText = 2037;
constexpr UINT kTipTimeline = 19440;
constexpr UINT kTipMonitor = 1664;
constexpr UINT kTipMonitorFullScreen = 1864;
constexpr UINT kTipHelp = 1452;

constexpr UINT kHelpFileNotFound = 1333;
constexpr UINT kHelpViewerNotFound = 1341;

void SetPictures(CKivBitmapButton& button, const Pictures& p)
{
    button.SetPictureUp(p.up);
    button.SetPictureRollover(p.rollover);
    button.SetPictureDown(p.down);
    button.SetPictureSelected(p.selected);
    button.SetPictureDisabled(p.disabled);
    button.SetPictureDisabledAndSelected(p.disabledSelected);
}

// The window is created first and dressed afterwards. Only the pointer onClick is stored, so the
// notifier must live as long as the button; the callers pass members of the panel. Left and right
// are in the bar's client coordinates, and the height is the same for all buttons made here.
void MakeButton(CKivBitmapButton& button, CWnd* parent, int left, int right, const Pictures& pictures, UINT tooltip,
                INotifyEvent* onClick, const char16_t* name)
{
    button.Create(vt::TakeGeneratedId(), CRect(left, kButtonTop, right, kButtonBottom), parent);
    button.SetButtonStyle(0);
    button.SetUseDrawFrame(FALSE);
    SetPictures(button, pictures);
    button.SetToolTip(LoadKivString(tooltip));
    button.m_pOnClick = onClick;
    button.SetWindowText(name);
}

// Gives null both for a null player and for a player of another class, so one test by the caller
// covers both cases.
CTNXPlayerWnd* PlayerWindow(ISDKPlayer* player)
{
    return dynamic_cast<CTNXPlayerWnd*>(player);
}

// Shows the wait cursor while it lives.
class CWaitCursorScope {
public:
    CWaitCursorScope() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~CWaitCursorScope() { QGuiApplication::restoreOverrideCursor(); }
    // Qt stacks override cursors and each set needs exactly one restore. A copy would restore a
    // second time in its destructor.
    CWaitCursorScope(const CWaitCursorScope&) = delete;
    CWaitCursorScope& operator=(const CWaitCursorScope&) = delete;
};

// Tiles are numbered from 1 up to and including the count.
bool HoldsCamera(const ISDKView& view)
{
    for (int tile = 1; tile <= view.GetCameoCount(); ++tile)
        if (view.GetCamera(tile).IsValid())
            return true;
    return false;
}

// A layout not yet filled starts with what the player shows, so that switching layouts never
// takes the playing track off the screen: the active tile's camera first, then the others.
void TakeCameras(ISDKView& view, const ISDKView& shown)
{
    // Example: four tiles show A, B, C and nothing, with tile 3 active. The list becomes C, A, B;
    // a one-tile view then gets C, a four-tile view gets C, A, B and keeps its last tile as it
    // was.
    std::vector<CameraId> cameras;
    const auto take = [&](const CameraId& camera) {
        // The loop below meets the active tile a second time, and one camera may fill several
        // tiles; the search keeps each camera once.
        if (camera.IsValid() && std::find(cameras.begin(), cameras.end(), camera) == cameras.end())
            cameras.push_back(camera);
    };
    take(shown.GetCamera(shown.GetActiveCameo()));
    for (int tile = 1; tile <= shown.GetCameoCount(); ++tile)
        take(shown.GetCamera(tile));
    // The smaller of the two counts bounds the loop, so neither the view's tiles nor the list is
    // overrun. With no cameras nothing is set.
    const int count = std::min(view.GetCameoCount(), static_cast<int>(cameras.size()));
    for (int tile = 1; tile <= count; ++tile)
        view.SetCamera(tile, cameras[static_cast<std::size_t>(tile - 1)]);
    // The active tile's camera, if it had one, went to the front of the list, so tile 1 keeps it
    // active.
    view.SetActiveCameo(1);
}

} // namespace

CPnlBrowser::CPnlBrowser(QString helpFolder) : CComponent(this), m_helpLauncher(std::move(helpFolder))
{
    // Without a facade both views stay null; ShowView and ForgetViews allow for that.
    if (ISDKFacade* facade = GetFacade()) {
        m_pView1x1 = facade->CreateCameraView(1);
        m_pView2x2 = facade->CreateCameraView(2);
    }
    // The player writes back into a view it shows, so each layout comes back as it was left.
    for (ISDKView* view : {m_pView1x1, m_pView2x2})
        if (view)
            view->SetSyncWithPlayer(true);
}

CPnlBrowser::~CPnlBrowser()
{
    // The window goes first, while this is still a complete CPnlBrowser, so that OnDestroy of this
    // class runs. The views belong to the panel and are deleted after it.
    if (m_hWnd)
        DestroyWindow();
    delete m_pView1x1;
    delete m_pView2x2;
}

CFrmMain* CPnlBrowser::MainFrame() const
{
    return m_pMainFrame;
}

int CPnlBrowser::OnCreate(LPCREATESTRUCT cs)
{
    if (CWnd::OnCreate(cs) == -1)
        return -1;
    SetWindowText(u"CPnlBrowser");

    // The cast leaves null when the main window is of another class, and the handlers that need
    // the frame then do nothing.
    m_pMainFrame = dynamic_cast<CFrmMain*>(AfxGetMainWnd());
    ISDKFacade* facade = GetFacade();
    // A missing player does not stop creation: the bar is built all the same and its player
    // commands do nothing.
    m_pPlayer = facade ? facade->GetPlayer(1) : nullptr;
    if (m_pPlayer)
        m_pPlayer->AttachObserver(this);

    if (CAppMain* app = CAppMain::Instance()) {
        // The string is a named local so that its UTF-16 buffer stays valid throughout the
        // SetDocument call.
        const QString document = app->GetHelpDocumentName();
        m_helpLauncher.SetDocument(reinterpret_cast<LPCWSTR>(document.utf16()), nullptr);
    }

    // The positions are fixed by hand. Buttons of one group share an edge (173, 205, 237) and a
    // gap of 15 parts the groups (237 to 252, 284 to 299), so widening one means moving those to
    // its right.
    MakeButton(m_btnView1x1, this, 173, 205, kView1x1, kTipView1x1, &m_onView1x1, u"CPnlBrowser.btnView1x1");
    MakeButton(m_btnView2x2, this, 205, 237, kView2x2, kTipView2x2, &m_onView2x2, u"CPnlBrowser.btnView2x2");
    MakeButton(m_btnOpen, this, 252, 284, kOpen, kTipOpen, &m_onOpen, u"CPnlBrowser.btnOpen");
    m_btnOpen.SetBackColor(0xFFFFFF);
    MakeButton(m_btnDecoration, this, 299, 341, kDecoration, kTipDecoration, &m_onDecoration,
               u"CPnlBrowser.btnDisplayDecoration");
    MakeButton(m_btnCapture, this, 341, 373, kCapture, kTipCapture, &m_onCapture, u"CPnlBrowser.ctlCapture");
    m_btnCapture.SetBackColor(0x523E38);
    m_btnCapture.SetUseAmbientBackColor(false);
    MakeButton(m_btnText, this, 373, 405, kText, kTipText, &m_onTextViewerButton, u"PnlCameraViews.ctlText");
    m_btnText.SetBackColor(0x6C5349);
    m_btnText.SetUseAmbientBackColor(false);
    MakeButton(m_btnMonitor, this, 405, 437, kMonitor, kTipMonitor, &m_onFullScreen, u"CPnlBrowser.btnMonitor");

    m_volumeControl.Create(this, 437, 4);
    m_volumeControl.GetSlider().SetChannelColor(0xFF8C00);
    // The mute button is part of the volume control, but its click is handled by the panel, which
    // also stores the setting in the user's profile.
    m_volumeControl.GetMuteButton().m_pOnClick = &m_onVolumeButtonClick;
    // After the volume slider (437 + 84): the main timeline below the player, shown or hidden.
    MakeButton(m_btnTimeline, this, kTimelineButtonLeft, kTimelineButtonLeft + 32, kTimeline, kTipTimeline,
               &m_onTimeline, u"CPnlBrowser.btnTimeline");

    CRect client;
    GetClientRect(&client);
    // 32 wide and 4 from the right edge: a bar 800 wide puts it at 764 to 796.
    MakeButton(m_btnHelp, this, client.Width() - 36, client.Width() - 4, kHelp, kTipHelp, &m_onHelp,
               u"CPnlBrowser.btnHelp");
    m_btnHelp.SetAnchor(ANCHOR_RIGHT);
    // Asked only now, after SetDocument above has told the launcher which document to look for.
    m_btnHelp.EnableWindow(m_helpLauncher.IsAvailable());

    if (ISDKAudioPlayer* audio = facade ? facade->GetAudioPlayer() : nullptr) {
        audio->SetMute(false);
        audio->SetVolume(100);
    }
    if (CTNXPlayerWnd* player = PlayerWindow(m_pPlayer)) {
        // 2 is the title overlay, the same value OnDecoration ticks and sets for kTitleOverlay.
        player->SetCameoDecoration(2);
        player->AttachObserver(this);
    }
    // Until a tile reports a camera there is nothing to take a snapshot of.
    CameraId active;
    if (CTNXPlayerWnd* player = PlayerWindow(m_pPlayer))
        player->GetActiveCamera(&active);
    m_btnCapture.EnableWindow(active.IsValid());
    // Refreshed last, once mute and volume have been set above.
    m_volumeControl.Update();
    return 0;
}

void CPnlBrowser::OnPaint()
{
    CPaintDC dc(this);
    CRect client;
    GetClientRect(&client);
    // OnEraseBkgnd reports the background as done, so this fill is what draws the bar and there is
    // no separate erase to flicker.
    dc.FillSolidRect(&client, kBarBack);
}

void CPnlBrowser::OnSize(UINT type, int cx, int cy)
{
    CWnd::OnSize(type, cx, cy);
    // Only the help button follows the right edge; the others keep their places. The test covers a
    // size message that comes while the button has no window.
    if (m_btnHelp.GetSafeHwnd())
        m_btnHelp.Reanchor(false);
}

void CPnlBrowser::OnDestroy()
{
    if (m_pPlayer)
        m_pPlayer->DetachObserver(this);
    // From here PlayerWindow returns null, and ActiveCameoChange ignores its caller because the
    // pointers no longer match.
    m_pPlayer = nullptr;
    CWnd::OnDestroy();
}

LRESULT CPnlBrowser::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // The decoration menu is owner-drawn: its items are measured and painted through its owner.
    LRESULT routed = 0;
    if (RouteKivMenuMessage(this, message, wParam, lParam, &routed))
        return routed;
    return CWnd::WindowProc(message, wParam, lParam);
}

void CPnlBrowser::ActiveCameoChange(ISDKPlayer* player, const CameraId* camera)
{
    if (!player || player != m_pPlayer || !m_btnCapture.GetSafeHwnd())
        return;
    // A null camera counts as an empty tile and disables the button.
    m_btnCapture.EnableWindow(camera && camera->IsValid());
}

// ---- the buttons ---------------------------------------------------------------------------

void CPnlBrowser::OnView1x1()
{
    ShowView(m_pView1x1);
}

void CPnlBrowser::OnView2x2()
{
    ShowView(m_pView2x2);
}

void CPnlBrowser::ShowView(ISDKView* view)
{
    CTNXPlayerWnd* player = PlayerWindow(m_pPlayer);
    if (!player || !view)
        return;
    // GetView hands over an object that the caller must delete, hence the unique_ptr.
    if (const std::unique_ptr<ISDKView> shown{player->GetView()}) {
        // The player may have come to its layout through a view other than ours (an opened file
        // brings its own): what it shows is what that layout shows when the user comes back.
        for (ISDKView* own : {m_pView1x1, m_pView2x2})
            if (own && own->GetLayout() == shown->GetLayout())
                own->CopyFrom(shown.get());
        // Comes after the copy above: if the layout asked for is the one on screen, its view has
        // just been refreshed and is seeded only if it is still empty. A view that already holds a
        // camera keeps its own arrangement.
        if (!HoldsCamera(*view))
            TakeCameras(*view, *shown);
    }
    player->SetView(view, true);
}

void CPnlBrowser::ForgetViews()
{
    for (ISDKView* view : {m_pView1x1, m_pView2x2}) {
        if (!view)
            continue;
        // An empty CameraId clears a tile. Once all are clear HoldsCamera is false, so the next
        // ShowView fills the layout from the player again.
        for (int tile = view->GetCameoCount(); tile >= 1; --tile)
            view->SetCamera(tile, CameraId());
        view->SetActiveCameo(1);
    }
}

void CPnlBrowser::OnOpen()
{
    CAppMain* app = CAppMain::Instance();
    if (!app)
        return;
    const QString path = app->OpenExportDialog();
    if (!path.isEmpty())
        if (CFrmMain* frame = MainFrame())
            frame->OpenFile(path);
}

void CPnlBrowser::OnTimeline()
{
    CFrmMain* frame = MainFrame();
    if (!frame)
        return;
    frame->GetMainWindow().ToggleTimeline();
    // The check state is read back after the toggle rather than assumed, so the button shows what
    // the window really did.
    m_btnTimeline.SetCheck(frame->GetMainWindow().IsTimelineShown() ? 1 : 0);
    m_btnTimeline.Redraw();
}

void CPnlBrowser::OnCapture()
{
    // No camera test here: ActiveCameoChange keeps the button disabled while the active tile is
    // empty.
    if (CFrmMain* frame = MainFrame())
        frame->GetMainWindow().TakeSnapshot();
}

void CPnlBrowser::OnDecoration()
{
    CTNXPlayerWnd* player = PlayerWindow(m_pPlayer);
    if (!player)
        return;
    CKivMenu menu;
    menu.Attach(::CreatePopupMenu());
    const int decoration = player->GetCameoDecoration();
    const auto item = [&](UINT id, UINT text, bool checked) {
        menu.AppendMenu(LoadKivString(text), MF_STRING | (checked ? MF_CHECKED : 0), id);
    };
    // The menu order differs from the player's numbers: none is 0, overlay 2, bar 1.
    item(kNoDecoration, 1239, decoration == 0);
    item(kTitleOverlay, 1243, decoration == 2);
    item(kTitleBar, 1242, decoration == 1);
    // The panel keeps the time overlay's state itself, while the other ticks are read from the
    // player.
    item(kDisplayTime, 1241, m_bDeviceTimeOverlay);
    menu.AppendMenu(QString(), MF_SEPARATOR, 0);
    item(kDisplayVca, 1244, player->IsVcaOverlayShown());

    CRect button;
    m_btnDecoration.GetWindowRect(&button);
    // TPM_RETURNCMD makes the call return the chosen id instead of sending WM_COMMAND. A menu
    // closed without a choice gives 0, which falls to the default case. GetWindowRect gave screen
    // coordinates, as the call expects.
    const UINT command = static_cast<UINT>(::TrackPopupMenu(
        menu.m_hMenu, TPM_LEFTALIGN | TPM_RETURNCMD | TPM_RIGHTBUTTON, button.left, button.bottom, 0, m_hWnd, nullptr));
    RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
    // The menu loop may have run long enough for the player to go.
    player = PlayerWindow(m_pPlayer);
    if (!player)
        return;
    switch (command) {
    case kNoDecoration:
        player->SetCameoDecoration(0);
        break;
    case kTitleBar:
        player->SetCameoDecoration(1);
        break;
    case kTitleOverlay:
        player->SetCameoDecoration(2);
        break;
    case kDisplayVca:
        player->ShowVcaOverlay(!player->IsVcaOverlayShown());
        break;
    case kDisplayTime:
        m_bDeviceTimeOverlay = !m_bDeviceTimeOverlay;
        player->ShowDeviceTimeOverlay(m_bDeviceTimeOverlay);
        break;
    default:
        break;
    }
}

void CPnlBrowser::OnFullScreen()
{
    CFrmMain* frame = MainFrame();
    if (!frame)
        return;
    if (frame->IsFullScreen())
        frame->LeaveFullScreen();
    else
        frame->EnterFullScreen();
    // The button is redrawn from the frame's state after the call, not from the request, so a
    // switch that did not happen is not shown as done.
    UpdateFullScreenButton();
}

void CPnlBrowser::UpdateFullScreenButton()
{
    const bool full = MainFrame() && MainFrame()->IsFullScreen();
    SetPictures(m_btnMonitor, full ? kMonitorFullScreen : kMonitor);
    m_btnMonitor.SetToolTip(LoadKivString(full ? kTipMonitorFullScreen : kTipMonitor));
    m_btnMonitor.Redraw();
}

void CPnlBrowser::OnTextViewer()
{
    if (m_pOnTextViewer)
        m_pOnTextViewer->Notify(this);
}

void CPnlBrowser::OnVolumeButtonClick()
{
    ISDKFacade* facade = GetFacade();
    ISDKAudioPlayer* audio = facade ? facade->GetAudioPlayer() : nullptr;
    if (!audio)
        return;
    audio->SetMute(!audio->GetMute());
    m_volumeControl.Update();
    // The profile gets what the audio player reports after the switch, not the value asked for.
    if (IUserProfile* profile = GetUserProfile())
        profile->SetPlayVolumeMute(audio->GetMute());
}

void CPnlBrowser::ShowHelp()
{
    // Tested again although the button is disabled in this case, because the method is public and
    // can be called without it.
    if (!m_helpLauncher.IsAvailable())
        return;
    LONG result = HELP_LAUNCH_OK;
    {
        // The inner block ends the wait cursor before the message box opens.
        CWaitCursorScope wait;
        result = m_helpLauncher.Launch();
    }
    if (result == HELP_LAUNCH_OK)
        return;
    // Any failure other than a missing document is told as a missing viewer.
    KivMessageBox(LoadKivString(result == HELP_LAUNCH_NO_DOCUMENT ? kHelpFileNotFound : kHelpViewerNotFound),
                  IDS_KIV_ERROR, MB_ICONHAND);
}
