// The tile's overlays: made with its window, placed with its layout, shown as its source,
// decoration, freeze and flags say, and faded in and out with the pointer over the player.
#include "player/cameooverlays.h"

#include <algorithm>

#include "common/trace.h"
#include "model/device.h"
#include "platform/ui/picture.h"
#include "player/cameowindow.h"
#include "player/playerstrings.h"
#include "player/playerwnd.h"
#include "tarnix/cameo.h"
#include "tarnix/enums.h"
#include "ui/toolkit/language.h"

namespace {

constexpr int kBackupOpacity = 75;
// Handed to the actions as their state while the tile is decorated; otherwise they get 0.
constexpr int kMayShow = 5;

RECT ClientOf(HWND hwnd)
{
    RECT c{};
    ::GetClientRect(hwnd, &c);
    return c;
}

// Moves before it shows, so the overlay does not appear at its old place first. A hidden overlay
// keeps its old rectangle until it is next shown.
void Place(COverlay& overlay, const RECT& rect, bool show)
{
    if (show)
        overlay.MoveToRect(rect);
    overlay.ShowOverlay(show);
}

UINT DragPicture(const CameraId& camera)
{
    switch (camera.GetType()) {
    case CameraId::typeDevice:
        return kPictureStill;
    case CameraId::typeTrack:
        return kPictureTrack;
    default:
        return kPictureBox;
    }
}

QString BackupNotice()
{
    // The built-in English text stands in when the string table yields nothing.
    const QString text = LoadKivString(IDS_JPEG_PREVIEW_NOTICE);
    return text.isEmpty()
               ? QStringLiteral("Currently no transcoder session is available.\nJPEG preview is used instead.")
               : text;
}

} // namespace

CCameoOverlaySet::CCameoOverlaySet(CWnd* tile)
{
    const RECT c = ClientOf(tile->GetSafeHwnd());
    titleBar = std::make_unique<CCameoTitleBar>(tile, CameoOverlayRects::TitleBar(c));
    if (titleBar->GetSafeHwnd())
        titleBar->SetWindowText(QStringLiteral("TitleBar"));
    const auto make = [&](COverlay& overlay, const RECT& rect, const char* name) {
        overlay.Create(tile, rect);
        overlay.SetLayer(kOverlayKey, 0, kLayerColourKey);
        overlay.SetWindowText(QString::fromLatin1(name));
    };
    make(title, CameoOverlayRects::Title(c, false), "TitleOverlay");
    // Starts without an area, because its size depends on the message; UpdateOverlays works out
    // the rectangle from the text.
    make(messages, RECT{0, 0, 0, 0}, "CellMessagesOverlay");
    make(deviceTime, CameoOverlayRects::DeviceTime(c), "DeviceTimeOverlay");
    dragPoint = std::make_unique<CDragPointOverlay>(tile, CameoOverlayRects::DragPoint(c));
    dragPoint->SetWindowText(QStringLiteral("DragPoint"));
    actions = std::make_unique<CCameoActions>(tile, CameoOverlayRects::Actions(c));
    const RECT over{0, 0, 23, 15};
    // The drag point is the parent, so it must exist by now, and the rectangle counts from the
    // drag point's corner, not the tile's.
    alarm.CreateAction(dragPoint.get(), over, kPictureNoAlarm, kPictureNoAlarm, kPictureNoAlarm, 0);
    alarm.SetWindowText(QStringLiteral("AlarmIcon"));
    status.CreateAction(tile, CameoOverlayRects::Status(c), kPictureStatus, kPictureStatus, kPictureStatus, 0);
    status.SetWindowText(QStringLiteral("StatusIcon"));
}

// The alarm icon goes with the drag point it lies in.
CCameoOverlaySet::~CCameoOverlaySet()
{
    if (alarm.GetSafeHwnd())
        alarm.DestroyWindow();
}

// Builds the whole set for the tile's window and gives it the action flags, which may have been
// set before any overlay existed. The overlays get their final visibility in UpdateOverlays.
void CTNXCameoWindow::CreateOverlays()
{
    m_overlays = std::make_unique<CCameoOverlaySet>(this);
    CCameoOverlaySet& o = *m_overlays;
    o.actions->SetMouseEnter(&m_onOverlayMouseEnter);
    o.actions->SetFlags(m_actionFlags);
    o.titleBar->SetActionFlags(m_actionFlags);

    const RECT c = ClientOf(m_hWnd);
    o.bottomPanel.CreatePanel(this);
    o.bottomPanel.SetWindowText(QStringLiteral("BottomPanel"));
    // Without a recorder there is no record button at all, so every later use of o.record has to
    // test the pointer.
    if (m_recorder) {
        o.record = std::make_unique<CRecordOverlay>();
        o.record->CreateRecord(this, CameoOverlayRects::Record(c));
        o.record->SetWindowText(QStringLiteral("Record"));
        o.record->m_pOnMouseEnter = &m_onOverlayMouseEnter;
    }
    o.bandwidthCheck.CreateCheck(this, CameoOverlayRects::BandwidthCheck(c));
    o.bandwidthCheck.SetWindowText(QStringLiteral("BandwidthCheck"));
    o.bandwidthCheck.m_pOnMouseEnter = &m_onOverlayMouseEnter;
    o.bandwidthSlider.CreateSlider(this);
    o.bandwidthSlider.SetWindowText(QStringLiteral("BandwidthSlider"));
    o.bandwidthSlider.m_pOnMouseEnter = &m_onOverlayMouseEnter;
    o.bandwidthSlider.SetIndex(o.bandwidthSlider.GetMax());
    // Gives the new windows the tile's present opacity. With a step of 0 the value stays as it is;
    // a fade that DestroyOverlays interrupted goes on from here, since its step was kept.
    FadeStep();
}

// Stops the timer but leaves m_fadeStep and m_fadeOpacity alone. Afterwards m_overlays is null,
// which the update and layout methods test before they touch an overlay.
void CTNXCameoWindow::DestroyOverlays()
{
    if (m_fadeRunning && m_hWnd)
        KillTimer(kCameoFadeTimer);
    m_fadeRunning = false;
    m_overlays.reset();
}

void CTNXCameoWindow::SetActionFlags(int flags)
{
    // Stored even without overlays, so that CreateOverlays can apply the flags later.
    m_actionFlags = flags;
    if (!m_overlays)
        return;
    m_overlays->actions->SetFlags(flags);
    m_overlays->titleBar->SetActionFlags(flags);
}

// The pointer over an action re-evaluates which tile the player highlights.
void CTNXCameoWindow::OnOverlayMouseEnter()
{
    if (auto* player = dynamic_cast<CTNXPlayerWnd*>(m_parent))
        player->RefreshMouseHover();
}

// Overlays that would stick out of what shows of the player are not shown: the player's window
// within the main frame's view that holds it, or within its own parent for a player of kind 3.
bool CTNXCameoWindow::InsideVisibleArea(const RECT& rect) const
{
    const HWND player = m_parent ? m_parent->GetSafeHwnd() : nullptr;
    // With no player window there is nothing to clip against, so the rectangle counts as visible.
    if (!player)
        return true;
    RECT area{};
    ::GetWindowRect(player, &area);
    HWND around = nullptr;
    if (m_playerKind == 3) {
        around = ::GetParent(player);
    } else if (CWnd* main = AfxGetMainWnd(); main && main->GetSafeHwnd()) {
        // The main frame's view: its child window that holds the player.
        for (HWND h = player; h && (::GetWindowLong(h, GWL_STYLE) & WS_CHILD); h = ::GetParent(h))
            if (::GetParent(h) == main->GetSafeHwnd()) {
                // The walk climbs from the player until it meets a direct child of the main frame.
                // If it reaches a window that is no child first, around stays null and the
                // player's own rectangle alone decides.
                around = h;
                break;
            }
    }
    if (around) {
        RECT view{};
        ::GetWindowRect(around, &view);
        // The intersection of both rectangles: a player from 0 to 800 in a view from 100 to 600
        // leaves 100 to 600. If they do not meet, left exceeds right and no overlay passes the
        // test below.
        area = RECT{std::max(area.left, view.left), std::max(area.top, view.top), std::min(area.right, view.right),
                    std::min(area.bottom, view.bottom)};
    }
    // The areas above are in screen coordinates, so the overlay's corners are converted to them
    // too. The whole rectangle must lie inside; one that is partly covered is refused.
    POINT corners[2] = {{rect.left, rect.top}, {rect.right, rect.bottom}};
    ::MapWindowPoints(m_hWnd, nullptr, corners, 2);
    return corners[0].x >= area.left && corners[0].y >= area.top && corners[1].x <= area.right &&
           corners[1].y <= area.bottom;
}

void CTNXCameoWindow::UpdateOverlayTexts()
{
    if (!m_overlays)
        return;
    CCameoOverlaySet& o = *m_overlays;
    // The title is repainted only when its text has changed, as this runs on each overlay update.
    if (o.title.m_strText != m_title) {
        o.title.m_strText = m_title;
        if (o.title.GetSafeHwnd())
            o.title.Invalidate();
    }
    o.titleBar->SetText(m_title);
    o.messages.SetText(ShownMessage());
    o.deviceTime.SetText(m_deviceTimeText);
    const UINT alarm = static_cast<UINT>(m_alarmPicture);
    o.alarm.SetBitmaps(alarm, alarm, alarm);
    o.titleBar->SetAlarmState(m_alarmState);
}

// A live camera that the user may steer shows the dome picture; one whose input reports its
// extended state shows the special picture.
UINT CTNXCameoWindow::SourcePicture() const
{
    const int type = m_currentCamera.GetType();
    // Both special pictures need a video input. Steering is tested first, so a steerable camera
    // with an extended state still shows the dome; without either, the camera's type picks the
    // picture.
    if ((type == CameraId::typeVideo || type == CameraId::typeSource) && m_videoInput) {
        if (m_canPTZ)
            return kPictureDome;
        if (m_videoInput->GetExtendedState())
            return kPictureSpecial;
    }
    return DragPicture(m_currentCamera);
}

// Decides afresh what each overlay shows, whether it is visible and where it lies, from the tile's
// present state. Call it after a change of camera, decoration mode, freeze or message;
// LayoutOverlays is the lighter path that mainly follows a new size. Texts come first, because the
// message's rectangle is computed from its text.
void CTNXCameoWindow::UpdateOverlays()
{
    if (!m_overlays || !m_hWnd)
        return;
    CCameoOverlaySet& o = *m_overlays;
    UpdateOverlayTexts();
    const RECT c = ClientOf(m_hWnd);
    const bool has = m_currentCamera.IsValid();
    // Covers the drag point, alarm icon and actions. Mode 1 shows the title bar in their place.
    const bool decorated = m_decorationMode != 1 && has && !m_frozen;

    o.titleBar->SetVideoShown(has);
    // Kept in the set because the title's rectangle depends on it, both here and later in
    // LayoutOverlays.
    o.statusShown = m_settingsIndicator;
    o.titleBar->SetCameraPicture(SourcePicture());
    o.titleBar->SetStatusIcon(o.statusShown);
    if (m_decorationMode == 1)
        o.titleBar->MoveWindow(CameoOverlayRects::TitleBar(c).left, c.top, c.right - c.left, CameoOverlayRects::kBand);
    o.titleBar->ShowBar(m_decorationMode == 1);

    Place(o.status, CameoOverlayRects::Status(c), has && o.statusShown && m_decorationMode != 1);
    const RECT title = CameoOverlayRects::Title(c, o.statusShown);
    const bool titleShown = has && m_decorationMode == 2 && !m_frozen && InsideVisibleArea(title);
    Place(o.title, title, titleShown);

    o.dragPoint->SetIcon(SourcePicture());
    o.dragPoint->SetOpacity(titleShown ? 100 : m_fadeOpacity);
    Place(*o.dragPoint, CameoOverlayRects::DragPoint(c), decorated);
    o.alarm.ShowOverlay(decorated);
    o.actions->m_bEnabled = has;
    o.actions->m_rcArea = CameoOverlayRects::Actions(c);
    o.actions->m_nState = decorated ? kMayShow : 0;
    o.actions->UpdateVisibility();

    const RECT time = CameoOverlayRects::DeviceTime(c);
    Place(o.deviceTime, time,
          has && m_deviceTimeShown && !m_frozen && IsWindowVisible() && InsideVisibleArea(time) &&
              m_requestedCamera.GetType() != CameraId::typeDevice);

    const RECT message = CCameoMessagesOverlay::Placement(c.right - c.left, c.bottom - c.top, ShownMessage());
    Place(o.messages, message, has && !m_frozen && !ShownMessage().isEmpty() && InsideVisibleArea(message));
    UpdateBottomControls(c);

    if (m_selector == 2) {
        const RECT band = CameoOverlayRects::Backup(c);
        // The notice is built the first time the tile uses the backup stream. After that it is
        // only hidden and shown again, so tiles that never need it have no such window.
        if (!o.backup) {
            o.backup = std::make_unique<CCameoBackupStreamOverlay>();
            o.backup->CreateOverlay(this, band);
            o.backup->SetWindowText(QStringLiteral("BackupStreamOverlay"));
            o.backup->SetOpacity(kBackupOpacity);
            o.backup->SetText(BackupNotice());
        }
        Place(*o.backup, band, true);
    } else if (o.backup) {
        o.backup->ShowOverlay(false);
    }
}

void CTNXCameoWindow::LayoutOverlays()
{
    if (!m_overlays || !m_hWnd)
        return;
    CCameoOverlaySet& o = *m_overlays;
    const RECT c = ClientOf(m_hWnd);
    // Nothing moves while frozen. FreezeVideo clears the flag and then calls UpdateOverlays, which
    // places the shown overlays for the size the tile has by then.
    if (m_frozen)
        return;
    // Hidden overlays are skipped, since Place gives them a current rectangle when they are next
    // shown.
    const auto follow = [](COverlay& overlay, const RECT& rect) {
        if (overlay.IsWindowVisible())
            overlay.MoveToRect(rect);
    };
    if (m_decorationMode == 1) {
        o.titleBar->MoveWindow(c.left, c.top, c.right - c.left, CameoOverlayRects::kBand);
    } else {
        follow(*o.dragPoint, CameoOverlayRects::DragPoint(c));
        follow(o.status, CameoOverlayRects::Status(c));
        if (m_decorationMode == 2)
            follow(o.title, CameoOverlayRects::Title(c, o.statusShown));
    }
    o.actions->m_rcArea = CameoOverlayRects::Actions(c);
    o.actions->Reposition();
    follow(o.deviceTime, CameoOverlayRects::DeviceTime(c));
    follow(o.messages, CCameoMessagesOverlay::Placement(c.right - c.left, c.bottom - c.top, ShownMessage()));
    if (o.backup)
        follow(*o.backup, CameoOverlayRects::Backup(c));
    // The bandwidth controls need room: a tile that got narrower may lose them.
    UpdateBottomControls(c);
}

// The band and the controls on it. The record button shows while the tile shows video it may
// record; the bandwidth controls with a transcoded stream that plays or may play, never over the
// backup stream.
void CTNXCameoWindow::UpdateBottomControls(const RECT& c)
{
    // Uses m_overlays without a test: both callers have checked it, and a new caller must do so
    // too.
    CCameoOverlaySet& o = *m_overlays;
    // Both groups of controls depend on the video control being visible. FreezeVideo hides that
    // window, so the controls go with it.
    const bool host = m_AxWindow && ::IsWindowVisible(m_AxWindow);
    const bool record = o.record && host && MayShowRecordButton();
    const bool bandwidth = m_selector != 2 && host && MayShowBandwidthControls(c);
    // The band appears as soon as either group needs it and goes when neither does.
    Place(o.bottomPanel, CameoOverlayRects::BottomPanel(c), record || bandwidth);
    if (o.record)
        Place(*o.record, CameoOverlayRects::Record(c), record);
    Place(o.bandwidthCheck, CameoOverlayRects::BandwidthCheck(c), bandwidth);
    Place(o.bandwidthSlider, CameoOverlayRects::BandwidthSlider(c), bandwidth);
}

bool CTNXCameoWindow::MayShowRecordButton()
{
    // Bit 0x02 of the action flags permits the button. These cheap tests come first and spare the
    // searches in m_sources.
    if (!m_recorder || !(m_actionFlags & 0x02) || m_frozen || !m_currentCamera.IsValid())
        return false;
    const QString& device = m_currentCamera.DeviceText();
    // A track needs no proxy; any other source needs a device proxy or a transcoding proxy for its
    // device.
    const bool source = m_currentCamera.GetType() == CameraId::typeTrack || m_sources->FindDeviceProxy(device) ||
                        m_sources->FindTranscodingProxy(device);
    const IDevice* system = m_sources->FindSystemDevice(device);
    // Only a system device that is found and is a recording server rules the button out; a device
    // not found there does not.
    return source && !(system && IsRecordingServerType(system->GetTypeCode()));
}

bool CTNXCameoWindow::MayShowBandwidthControls(const RECT& c)
{
    // Only stream 3 has these controls. A tile exactly kBandwidthWidth wide still qualifies, one
    // pixel less does not.
    if (m_currentCamera.GetStream() != 3 || c.right - c.left < CameoOverlayRects::kBandwidthWidth || m_frozen)
        return false;
    // A stream that already plays needs no look at its transcoder. Otherwise the transcoding proxy
    // must be connected or initialized, and the camera must not be one that cannot be transcoded.
    if (m_playing)
        return true;
    ISDKDeviceProxy* transcoder = m_sources->FindTranscodingProxy(m_currentCamera.DeviceText());
    const int state = transcoder ? transcoder->GetConnectionState() : -1;
    return (state == TNX::creConnected || state == TNX::creInitialized) && !CannotTranscode(m_currentCamera);
}

// ---- fade ----

void CTNXCameoWindow::StartFade(int step)
{
    m_fadeStep = step;
    // Takes the first step at once instead of after a timer period. A positive step fades in, a
    // negative one out; when a fade is already running, its timer goes on and only the direction
    // or speed changes.
    FadeStep();
}

void CTNXCameoWindow::FadeStep()
{
    // Signed and clamped: a fade out from 95 % ends at 0 %, not by wrapping round to 100 %.
    const int opacity = std::clamp(m_fadeOpacity + m_fadeStep, 0, 100);
    // Either end finishes the fade: from 90 with a step of 25 the sum 115 is clamped to 100.
    // Clearing the step matters as much as killing the timer, because the test at the end of this
    // method would otherwise start it again.
    if (opacity == 0 || opacity == 100) {
        if (m_fadeRunning && m_hWnd)
            KillTimer(kCameoFadeTimer);
        m_fadeRunning = false;
        m_fadeStep = 0;
    }
    m_fadeOpacity = opacity;
    if (m_overlays) {
        CCameoOverlaySet& o = *m_overlays;
        o.dragPoint->SetOpacity(m_decorationMode != 0 ? 100 : opacity);
        o.actions->SetOpacity(opacity);
        if (o.record)
            o.record->SetOpacity(opacity);
        o.bandwidthCheck.SetOpacity(opacity);
        o.bandwidthSlider.SetOpacity(opacity);
        o.bottomPanel.SetOpacity(opacity);
    }
    // m_fadeRunning keeps a running fade from setting its timer again at each step. If SetTimer
    // fails the flag stays false, and the next call tries once more.
    if (m_fadeStep != 0 && !m_fadeRunning && m_hWnd)
        m_fadeRunning = SetTimer(kCameoFadeTimer, kCameoFadePeriod) != 0;
}

// ---- freeze ----

void CTNXCameoWindow::FreezeVideo(bool on)
{
    if (on == m_frozen)
        return;
    // Set before anything else runs, because LayoutOverlays returns early while the flag is set
    // and UpdateOverlays chooses visibility by it.
    m_frozen = on;
    if (!on) {
        Layout();
        RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    }
    // For other camera types there is no video control to swap with the still picture, so updating
    // the overlays is enough.
    const int type = m_currentCamera.GetType();
    if (type != CameraId::typeVideo && type != CameraId::typeTrack && type != CameraId::typeSource) {
        UpdateOverlays();
        return;
    }
    if (on) {
        if (m_AxWindow)
            ::ShowWindow(m_AxWindow, SW_HIDE);
        // Runs after the control is hidden, so that UpdateBottomControls finds it invisible and
        // takes the controls away.
        UpdateOverlays();
        CComPtr<IPictureDisp> picture;
        QImage still;
        if (m_pICameo &&
            SUCCEEDED(VT_SDK_CALL(u"CTNXCameoWindow::FreezeVideo", m_pICameo->get_CurrentPicture(&picture.p))) &&
            picture)
            still = vt::ui::PictureImage(picture);
        // When the control gives no picture, the image handed over is null; the call is made all
        // the same, so an earlier freeze's picture is not passed off as this one.
        m_stillPicture.SetPicture(still);
        m_stillPicture.ShowWindow(SW_SHOW);
    } else {
        // The control returns only for a track or a camera whose device proxy still exists; if the
        // proxy went away during the freeze, it stays hidden.
        const bool show = type == CameraId::typeTrack || m_sources->FindDeviceProxy(m_currentCamera.DeviceText());
        if (m_AxWindow)
            ::ShowWindow(m_AxWindow, show ? SW_SHOW : SW_HIDE);
        // Has to follow the ShowWindow above, as the bottom controls depend on whether the control
        // is visible. The still picture is hidden last, when the control is already back.
        UpdateOverlays();
        m_stillPicture.ShowWindow(SW_HIDE);
    }
}
