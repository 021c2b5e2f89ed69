/*
 * Draws and runs a playback control panel whose buttons, jog dial, speed slider and time field
 * steer one player. A user action ends in a call to the player through IPlayControlPlayer; the
 * player reports back as an observed object, and UpdateControls then sets latches, slider and
 * tooltip from its mode and speed. Later clicks read those latches, so the display is also part of
 * the control logic. The player is fetched once, in OnCreate, and dropped in OnDestroy; a null
 * player turns the handlers into no-ops. IPlayControlSystem supplies the player, recording range,
 * device state and frame-information dialog, which lets the panel run with a substitute.
 */
#include "viewer/panels/pnlplaycontrol.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "common/timeutils.h"
#include "mediadb/mediadatabase.h"
#include "platform/ui/dc.h"
#include "player/playerwnd.h"
#include "player/playmode.h"
#include "sdkaccess/facade.h"
#include "sdkaccess/sdkdevice.h"
#include "ui/toolkit/idcounter.h"
#include "ui/toolkit/language.h"
#include "view/sdkview.h"
#include "viewer/dialogs/framedlg.h"
#include "viewer/viewerstrings.h"

namespace {

// A DATE counts days, so one second is 1/86400. The range jumps use it as their margin.
constexpr DATE kSecond = 1.0 / 86400.0;
// The connection state a live camera's device must report before digital zoom is offered; see
// ZoomAvailability.
constexpr int kDeviceInitialised = 7;

constexpr UINT IDB_THUMB_SELECTED = 2031;
constexpr UINT IDB_THUMB_ENABLED = 2032;
constexpr UINT IDB_THUMB_DISABLED = 2033;

// The indicator position of the 16x zoom limit. Position 1 stands for factor 1 and each
// multiplication by kZoomStep adds one, so this is the number of whole steps up to 16, plus one.
// CameoDigitalZoomChanged uses the same scale and must change along with it.
int ZoomBarMaximum()
{
    return static_cast<int>(std::trunc(std::log(16.0f) / std::log(CPnlPlayControl::kZoomStep) + 1.0f));
}

} // namespace

// ---- the player window as the panel's player ----

ISDKPlayer* CPlayControlPlayerWnd::GetSdkPlayer()
{
    // The window is itself the ISDKPlayer. OnCreate attaches the panel to this pointer and
    // IsMyPlayer compares notifications with it.
    return m_pPlayer;
}
int CPlayControlPlayerWnd::GetPlaybackSpeed()
{
    return m_pPlayer->GetPlaybackSpeed();
}
void CPlayControlPlayerWnd::SetPlaybackSpeed(int speed)
{
    m_pPlayer->SetPlaybackSpeed(speed);
}
int CPlayControlPlayerWnd::GetPlaybackMode()
{
    return m_pPlayer->GetPlaybackMode();
}
void CPlayControlPlayerWnd::SetPlayMode(int mode)
{
    m_pPlayer->SetPlayMode(mode);
}
DATE CPlayControlPlayerWnd::GetPlaybackTime()
{
    return m_pPlayer->GetPlaybackTime();
}
void CPlayControlPlayerWnd::SetPlaybackTime(DATE time)
{
    m_pPlayer->SetPlaybackTime(time);
}
int CPlayControlPlayerWnd::GetAVSourceMode()
{
    return m_pPlayer->GetAVSourceMode();
}
int CPlayControlPlayerWnd::GetPlayerKind()
{
    return m_pPlayer->GetPlayerKind();
}
float CPlayControlPlayerWnd::GetDigitalZoomFactor()
{
    return m_pPlayer->GetDigitalZoomFactor();
}
void CPlayControlPlayerWnd::SetDigitalZoomFactor(float factor)
{
    m_pPlayer->SetDigitalZoomFactor(factor);
}
CameraId CPlayControlPlayerWnd::GetActiveCamera()
{
    CameraId camera;
    m_pPlayer->GetActiveCamera(&camera);
    return camera;
}
std::vector<CameraId> CPlayControlPlayerWnd::GetViewCameras()
{
    std::vector<CameraId> out;
    // Tiles count from 1 up to and including GetCameoCount. Without a current view the list stays
    // empty, which CameoAssignmentChanged takes as nothing to play.
    const ISDKView* view = m_pPlayer->GetCurrentView();
    if (!view)
        return out;
    for (int tile = 1; tile <= view->GetCameoCount(); ++tile)
        out.push_back(view->GetCamera(tile));
    return out;
}

// ---- the program's surroundings ----

IPlayControlPlayer* CPlayControlFacadeSystem::GetPlayer()
{
    // Player 1 is looked up on each call, and the cast yields null when it is not a CTNXPlayerWnd.
    auto* window = dynamic_cast<CTNXPlayerWnd*>(GetFacade()->GetPlayer(1));
    if (!window)
        return nullptr;
    // The wrapper is kept while the window stays the same. A different window replaces it and
    // destroys the old wrapper, so a pointer returned earlier must not be used after that.
    if (!m_player || m_player->GetWindow() != window)
        m_player = std::make_unique<CPlayControlPlayerWnd>(window);
    return m_player.get();
}

bool CPlayControlFacadeSystem::GetRecordingRange(DATE& first, DATE& last)
{
    // True means that a media database answered, not that it holds recordings: the range may still
    // be empty, and callers have to check it.
    auto* manager = dynamic_cast<mediadb::ISDKMediaDatabase*>(GetFacade()->GetMediaDatabaseManager(1));
    if (!manager)
        return false;
    manager->GetRecordingRange(first, last);
    return true;
}

bool CPlayControlFacadeSystem::GetDeviceConnectionState(const QString& device, int* state)
{
    // False means that the device is not known, and state is then left untouched. ZoomAvailability
    // relies on the difference between that and a known device in the wrong state.
    ISDKDeviceProxy* proxy = GetFacade()->GetDevice(device);
    if (!proxy)
        return false;
    *state = proxy->GetConnectionState();
    return true;
}

CPlayControlFacadeSystem::CPlayControlFacadeSystem() = default;

CPlayControlFacadeSystem::~CPlayControlFacadeSystem()
{
    CloseFrameInfo();
}

void CPlayControlFacadeSystem::ShowFrameInfo(CWnd* panel, IPlayControlPlayer* player)
{
    // One dialog for the panel's life; closing it only hides it.
    if (m_frameInfo && (!m_frameInfo->m_hWnd || m_frameInfo->GetPlayer() != player))
        CloseFrameInfo();
    if (!m_frameInfo) {
        m_frameInfo = std::make_unique<CDlgFrameInfo>(panel, player);
        if (!m_frameInfo->Create(CDlgFrameInfo::kTemplate, panel)) {
            // Dropping the object after a failed Create lets the next call start afresh instead of
            // showing a dialog without a window.
            m_frameInfo.reset();
            return;
        }
    }
    m_frameInfo->ShowWindow(SW_SHOW);
}

// The window goes before the object that handles its messages. Calling this with no dialog open
// does nothing, so both OnDestroy of the panel and the destructor may call it.
void CPlayControlFacadeSystem::CloseFrameInfo()
{
    if (m_frameInfo && m_frameInfo->m_hWnd)
        m_frameInfo->DestroyWindow();
    m_frameInfo.reset();
}

// ---- the panel ----

BEGIN_MESSAGE_MAP(CPnlPlayControl, CWnd)
ON_MESSAGE(WM_KIVSLIDER_CHANGED, OnSpeedSlider)
ON_MESSAGE(WM_KIVSLIDER_CHANGING, OnSpeedSlider)
END_MESSAGE_MAP()

CPnlPlayControl::CPnlPlayControl(IPlayControlSystem* system) : CComponent(this), m_pSystem(system)
{
    // A system passed in is not owned and must outlive the panel. Without one, the panel makes its
    // own and m_pSystem points into m_ownSystem.
    if (!m_pSystem) {
        m_ownSystem = std::make_unique<CPlayControlFacadeSystem>();
        m_pSystem = m_ownSystem.get();
    }
}

CPnlPlayControl::~CPnlPlayControl()
{
    // The window has to go here, while the object is still a CPnlPlayControl: in a base class
    // destructor the overridden OnDestroy would no longer be reached, and the panel would stay
    // attached to the player as an observer.
    if (m_hWnd)
        DestroyWindow();
}

BOOL CPnlPlayControl::Create(const RECT& rect, CWnd* parent, UINT id)
{
    // WS_CLIPCHILDREN keeps the background fill in OnPaint from painting over the slider, the time
    // field and the bitmap.
    return CreateEx(0, AfxRegisterWndClass(0), u"CPnlPlayControl", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, rect,
                    parent, id);
}

// Steps 1 to 6 go up by one and 7, the fastest, stays. A value outside 1 to 7 restarts at 1. So 3
// gives 4, 7 gives 7 and 0 gives 1.
int CPnlPlayControl::NextSpeedStep(int step)
{
    if (step >= 1 && step <= 6)
        return step + 1;
    return step == 7 ? 7 : 1;
}

// Speeds are handled as steps 1 to 7, and the factor doubles with each: step 1 is 1x, step 3 is 1
// << 2 = 4x, step 7 is 1 << 6 = 64x. Outside that range the result is 0.
int CPnlPlayControl::SpeedFactor(int step)
{
    return step >= 1 && step <= 7 ? 1 << (step - 1) : 0;
}

CSensitiveBitmapButton* CPnlPlayControl::MakeButton(const QString& name, COLORREF key)
{
    auto* button = new CSensitiveBitmapButton(name, &m_bitmap, key);
    m_bitmap.RemoveFromMask(button);
    return button;
}

CSensitiveBitmapButton* CPnlPlayControl::GetButton(const QString& name) const
{
    // The names are those given to MakeButton in OnCreate, so renaming a button there breaks
    // lookups here. An object of another kind gives null.
    return dynamic_cast<CSensitiveBitmapButton*>(m_bitmap.FindObjectByName(name));
}

int CPnlPlayControl::OnCreate(LPCREATESTRUCT cs)
{
    if (CWnd::OnCreate(cs) == -1)
        return -1;
    // May be null, in which case the panel is still built but steers nothing. The player is not
    // fetched again later.
    m_pPlayer = m_pSystem->GetPlayer();
    if (m_pPlayer)
        m_pPlayer->GetSdkPlayer()->AttachObserver(this);

    if (!m_bitmap.Create(6, 6, this))
        return -1;
    m_pZoomPlus = MakeButton(QStringLiteral("Digital zoom plus"), 0x0000FF);
    m_pZoomMin = MakeButton(QStringLiteral("Digital zoom min"), 0x000080);
    m_pPlayReverse = MakeButton(QStringLiteral("Play reverse"), 0x008080);
    m_pPlayForward = MakeButton(QStringLiteral("Play forward"), 0x00FF00);
    m_pPause = MakeButton(QStringLiteral("Pause"), 0x008000);
    m_pFrameInfo = MakeButton(QStringLiteral("FrameInfo"), 0x00FFFF);
    m_pPlay = MakeButton(QStringLiteral("Play"), 0x808080);
    m_pStepReverse = MakeButton(QStringLiteral("Step reverse"), 0x800000);
    m_pStepForward = MakeButton(QStringLiteral("Step forward"), 0xFF0000);
    m_pGotoEarliest = MakeButton(QStringLiteral("Goto earliest"), 0x800080);
    m_pGotoLatest = MakeButton(QStringLiteral("Goto latest"), 0xFF00FF);
    m_pZoomIndicator = new CSensitiveBitmapIndicator(&m_bitmap);
    m_bitmap.RemoveFromMask(m_pZoomIndicator);
    m_pPlaySlider = m_bitmap.CreateCircularSlider();

    // Press and repeat share one handler, so holding a zoom button keeps zooming.
    m_pZoomPlus->m_pOnPress = m_pZoomPlus->m_pOnRepeat = &m_onDigitalZoomPlus;
    m_pZoomMin->m_pOnPress = m_pZoomMin->m_pOnRepeat = &m_onDigitalZoomMin;
    m_pPlayReverse->m_pOnClick = &m_onPlayReverse;
    m_pPlayForward->m_pOnClick = &m_onPlayForward;
    m_pPause->m_pOnClick = &m_onPause;
    m_pFrameInfo->m_pOnClick = &m_onFrameInfo;
    m_pPlay->m_pOnClick = &m_onPlay;
    // Stepping lasts as long as the button is held: the press starts the step mode and the release
    // goes to OnPause, which also clears the latch.
    m_pStepReverse->m_pOnPress = &m_onStepReverse;
    m_pStepReverse->m_pOnRelease = &m_onPause;
    m_pStepForward->m_pOnPress = &m_onStepForward;
    m_pStepForward->m_pOnRelease = &m_onPause;
    m_pGotoEarliest->m_pOnClick = &m_onGotoEarliest;
    m_pGotoLatest->m_pOnClick = &m_onGotoLatest;
    m_pPlaySlider->m_pOnPressed = &m_onPlaySliderPressed;
    m_pPlaySlider->m_pOnMoved = &m_onPlaySliderMove;
    m_pPlaySlider->m_pOnReleased = &m_onPlaySliderReleased;
    m_pFrameInfo->SetEnabled(false);

    m_pZoomIndicator->SetRange(0, ZoomBarMaximum());
    // Position 1 is factor 1, that is, no digital zoom.
    m_pZoomIndicator->SetPosition(1);
    m_pPlaySlider->SetCentre(97.0f, 58.0f);
    // Positions are signed speed steps: the sign gives the direction, the size the step, and 0 is
    // pause. The speed slider below uses the same range, and PlaySigned reads both.
    m_pPlaySlider->SetRange(-7, 7);
    m_pPlaySlider->SetReversed(true);
    m_pPlaySlider->SetPosition(0);

    // These are the objects for which ShowObjectTooltip has a text; an object added here needs a
    // branch there too.
    for (CSensitiveBitmapObject* object :
         {static_cast<CSensitiveBitmapObject*>(m_pZoomPlus), static_cast<CSensitiveBitmapObject*>(m_pZoomMin),
          static_cast<CSensitiveBitmapObject*>(m_pPlayReverse), static_cast<CSensitiveBitmapObject*>(m_pPlayForward),
          static_cast<CSensitiveBitmapObject*>(m_pPause), static_cast<CSensitiveBitmapObject*>(m_pPlay),
          static_cast<CSensitiveBitmapObject*>(m_pStepReverse), static_cast<CSensitiveBitmapObject*>(m_pStepForward),
          static_cast<CSensitiveBitmapObject*>(m_pGotoEarliest), static_cast<CSensitiveBitmapObject*>(m_pGotoLatest),
          static_cast<CSensitiveBitmapObject*>(m_pPlaySlider)}) {
        object->m_pOnHoverEnter = &m_showTooltip;
        object->m_pOnHoverLeave = &m_hideTooltip;
    }

    CRect client;
    GetClientRect(&client);
    const int bitmapHeight = m_bitmap.GetHitMap().height();
    // The slider starts 8 pixels below the height of the bitmap and is 36 high; the time field
    // follows after a gap of 4. With a client top of 0 and a bitmap 100 high, the slider takes 108
    // to 144 and the time field 148 to 172.
    const CRect sliderRect(client.left + 2, client.top + 8 + bitmapHeight, client.right - 2,
                           client.top + 8 + bitmapHeight + 36);
    m_speedSlider.Create(kSpeedSliderId, sliderRect, this);
    m_speedSlider.SetChannelLeftBottomPos(6);
    m_speedSlider.SetOrientation(1);
    m_speedSlider.SetRange(-7, 7);
    m_speedSlider.SetPos(0);
    m_speedSlider.SetPictureThumbEnabled(IDB_THUMB_ENABLED);
    m_speedSlider.SetPictureThumbDisabled(IDB_THUMB_DISABLED);
    m_speedSlider.SetPictureThumbSelected(IDB_THUMB_SELECTED);
    m_speedSlider.SetUseAmbientForeColor(false);
    m_speedSlider.SetForeColor(0xFFFFFF);
    m_speedSlider.SetUseAmbientBackColor(false);
    m_speedSlider.SetBackColor(kBackground);
    m_speedSlider.SetChannelColor(0xFF8C00);
    LOGFONTW font{};
    font.lfHeight = -10;
    font.lfWeight = 400;
    font.lfCharSet = DEFAULT_CHARSET;
    font.lfQuality = PROOF_QUALITY;
    font.lfPitchAndFamily = FF_SWISS;
    // Six characters are the five letters and the terminating null.
    std::char_traits<char16_t>::copy(font.lfFaceName, u"Arial", 6);
    m_speedSlider.SetLogFont(font);
    m_speedSlider.SetUseAutoTicks(TRUE);
    m_speedSlider.SetUseTickMarks(TRUE);
    m_speedSlider.SetTickFrequency(1);
    m_speedSlider.SetTickMarkStyle(0);
    m_speedSlider.SetPageSize(1);
    m_speedSlider.SetLineSize(1);
    // Fifteen labels for the positions -7 to 7, with every other speed left blank for room. The
    // numbers are SpeedFactor of the position with its sign: position 5 is 16, position -3 is -4.
    // They must change with that function.
    m_speedSlider.SetTickLabels({QStringLiteral("-64"), QString(), QStringLiteral("-16"), QString(),
                                 QStringLiteral("-4"), QString(), QStringLiteral("-1"), QStringLiteral("0"),
                                 QStringLiteral("1"), QString(), QStringLiteral("4"), QString(), QStringLiteral("16"),
                                 QString(), QStringLiteral("64")});
    m_speedSlider.SetShiftTickMarks(15);
    m_speedSlider.SetShiftChannel(4);
    m_speedSlider.SetWindowText(u"PlayControl.Playback speed");

    const CRect timeRect(sliderRect.left, sliderRect.bottom + 4, sliderRect.right, sliderRect.bottom + 4 + 24);
    if (!m_dateTime.Create(vt::TakeGeneratedId(), timeRect, this))
        return -1;
    m_dateTime.m_pOnDateTimeChanged = &m_onDateTimeChanged;
    m_dateTime.CKivControl::SetFont(10, 500);
    m_dateTime.SetRange(1, 1, 2000, 0, 0, 0, 31, 12, 2099, 23, 59, 59);
    m_dateTime.SetDateTime(1, 1, 2000, 0, 0, 0);
    m_dateTime.SetObjectName(u"PlaybackControl.m_DateTimeEdit");

    // Playback starts disabled until CameoAssignmentChanged finds a camera to play. The flag must
    // agree with the real state of the controls, because that method acts only on a difference
    // between the two.
    m_bEnabled = false;
    for (CSensitiveBitmapObject* object :
         {static_cast<CSensitiveBitmapObject*>(m_pPlayReverse), static_cast<CSensitiveBitmapObject*>(m_pPlayForward),
          static_cast<CSensitiveBitmapObject*>(m_pPause), static_cast<CSensitiveBitmapObject*>(m_pPlay),
          static_cast<CSensitiveBitmapObject*>(m_pStepReverse), static_cast<CSensitiveBitmapObject*>(m_pStepForward),
          static_cast<CSensitiveBitmapObject*>(m_pGotoEarliest), static_cast<CSensitiveBitmapObject*>(m_pGotoLatest),
          static_cast<CSensitiveBitmapObject*>(m_pPlaySlider)})
        object->SetEnabled(false);
    m_speedSlider.EnableWindow(false);
    m_dateTime.EnableControl(FALSE);
    if (m_pPlayer)
        m_pPlayer->SetPlayMode(PlayModePause);
    // Zoom follows the active tile from the start.
    ZoomAvailability();
    return 0;
}

// The observer is detached while the pointer is still there to reach the player. Clearing the
// pointer then makes late handler calls return early, and the frame-information dialog, which was
// given the same player, is closed before the window is gone.
void CPnlPlayControl::OnDestroy()
{
    m_tooltip.Hide();
    if (m_pPlayer)
        m_pPlayer->GetSdkPlayer()->DetachObserver(this);
    m_pPlayer = nullptr;
    m_pSystem->CloseFrameInfo();
    CWnd::OnDestroy();
}

BOOL CPnlPlayControl::OnEraseBkgnd(CDC*)
{
    // OnPaint fills the whole client area, so erasing first would only add flicker.
    return TRUE;
}

void CPnlPlayControl::OnPaint()
{
    CPaintDC dc(this);
    CRect client;
    GetClientRect(&client);
    dc.FillSolidRect(&client, kBackground);
    dc.Draw3dRect(&client, kFrame, kFrame);
}

bool CPnlPlayControl::IsMyPlayer(ISDKPlayer* player) const
{
    return m_pPlayer && player == m_pPlayer->GetSdkPlayer();
}

void CPnlPlayControl::SetEnabled(CSensitiveBitmapObject* object, bool enabled)
{
    // The bitmap is redrawn only when the object's own SetEnabled returns true, so repeated
    // updates with no effect cost no drawing. A null object is ignored.
    if (object && object->SetEnabled(enabled))
        m_bitmap.Redraw();
}

void CPnlPlayControl::SetLatched(CSensitiveBitmapObject* object, bool latched)
{
    if (object && object->SetLatched(latched))
        m_bitmap.Redraw();
}

// Switches the playback controls as a group. The zoom objects are left out because they depend on
// the active camera instead, see ZoomAvailability. Enabling also enables the step buttons, which
// UpdateControls narrows down again to paused or stepping playback.
void CPnlPlayControl::EnableControls(bool enable)
{
    m_bEnabled = enable;
    for (CSensitiveBitmapObject* object :
         {static_cast<CSensitiveBitmapObject*>(m_pPlayReverse), static_cast<CSensitiveBitmapObject*>(m_pPlayForward),
          static_cast<CSensitiveBitmapObject*>(m_pPause), static_cast<CSensitiveBitmapObject*>(m_pPlay),
          static_cast<CSensitiveBitmapObject*>(m_pStepReverse), static_cast<CSensitiveBitmapObject*>(m_pStepForward),
          static_cast<CSensitiveBitmapObject*>(m_pGotoEarliest), static_cast<CSensitiveBitmapObject*>(m_pGotoLatest),
          static_cast<CSensitiveBitmapObject*>(m_pPlaySlider)})
        SetEnabled(object, enable);
    if (m_speedSlider.GetSafeHwnd())
        m_speedSlider.EnableWindow(enable);
    if (m_dateTime.GetSafeHwnd())
        m_dateTime.EnableControl(enable ? TRUE : FALSE);
    // With the controls disabled the user could no longer stop playback, so the player is paused
    // as well.
    if (!enable && m_pPlayer)
        m_pPlayer->SetPlayMode(PlayModePause);
}

bool CPnlPlayControl::IsActiveCameraValid() const
{
    return m_activeCamera.IsValid();
}

// Any valid camera can be zoomed, with one exception: a live video camera whose device is known
// but not in the initialised state. When the device is not known, the camera's validity alone
// decides.
void CPnlPlayControl::ZoomAvailability()
{
    bool available = IsActiveCameraValid();
    if (available && m_activeCamera.GetType() == CameraId::typeVideo) {
        int state = 0;
        if (m_pSystem->GetDeviceConnectionState(m_activeCamera.DeviceText(), &state))
            available = state == kDeviceInitialised;
    }
    SetEnabled(m_pZoomPlus, available);
    SetEnabled(m_pZoomMin, available);
    SetEnabled(m_pZoomIndicator, available);
}

// Brings the controls in line with the player. The argument is tested only for null; mode and
// speed come from m_pPlayer. In PlayModeNone nothing but the zoom availability is updated.
void CPnlPlayControl::UpdateControls(ISDKPlayer* player)
{
    if (!player || !m_pPlayer)
        return;
    ZoomAvailability();
    const int mode = m_pPlayer->GetPlaybackMode();
    if (mode == PlayModeNone)
        return;
    const bool paused = mode == PlayModePauseOld || mode == PlayModePause;
    const bool stepForward = mode == PlayModeStepForward;
    const bool stepBackward = mode == PlayModeStepBackward;
    const bool forward = mode == PlayModeForward;
    const bool reverse = mode == PlayModeReverse;
    const int speed = m_pPlayer->GetPlaybackSpeed();

    // Forward playback latches one of two buttons: Play at step 1, Play forward at any other step.
    // OnPlayForward and OnPlayReverse read these latches to decide between starting and speeding
    // up. The step buttons' latches are not touched here; their own handlers and OnPause keep
    // them.
    SetLatched(m_pPlayReverse, reverse);
    SetLatched(m_pPlayForward, forward && speed != 1);
    SetLatched(m_pPlay, forward && speed == 1);
    SetLatched(m_pPause, paused);
    const bool stepsAllowed = m_bEnabled && (paused || stepForward || stepBackward);
    SetEnabled(m_pStepReverse, stepsAllowed);
    SetEnabled(m_pStepForward, stepsAllowed);

    const bool still = paused || stepForward || stepBackward;
    // The slider shows the signed step, the tooltip the signed factor. Reverse at step 3 gives
    // position -3 and "-4x"; pausing or stepping gives 0 and "0x".
    m_speedSlider.SetPos(still ? 0 : (reverse ? -speed : speed));
    int factor = still ? 0 : SpeedFactor(speed);
    if (reverse)
        factor = -factor;
    m_speedSlider.SetToolTip(LoadKivString(IDS_PLAYBACK_SPEED) + QStringLiteral(": %1x").arg(factor));
}

void CPnlPlayControl::PlaybackSpeedChanged(ISDKPlayer* player, int)
{
    UpdateControls(player);
}

void CPnlPlayControl::PlaybackTimeSet(ISDKPlayer* player, double time)
{
    PlaybackTimeChanged(player, time);
}

void CPnlPlayControl::PlaybackTimeChanged(ISDKPlayer*, double time)
{
    // The time field follows the player only in source mode 1. The window test covers
    // notifications that come before the field has been created, since the observer is attached
    // earlier.
    if (m_pPlayer && m_pPlayer->GetAVSourceMode() == 1 && m_dateTime.GetSafeHwnd())
        m_dateTime.SetTime(COleDateTime(time));
}

void CPnlPlayControl::DisplayModeChange(ISDKPlayer* player, int)
{
    if (IsMyPlayer(player))
        UpdateControls(player);
}

void CPnlPlayControl::ActiveCameoChange(ISDKPlayer* player, const CameraId* camera)
{
    // The address test skips copying the member onto itself. The camera is stored before
    // UpdateControls runs, because the zoom availability is worked out from it; the indicator then
    // takes the new tile's factor.
    if (camera && camera != &m_activeCamera)
        m_activeCamera = *camera;
    else if (!camera)
        m_activeCamera = CameraId();
    UpdateControls(player);
    CameoDigitalZoomChanged(player);
}

void CPnlPlayControl::TrickPlayModeChange(ISDKPlayer* player, int)
{
    UpdateControls(player);
}

void CPnlPlayControl::CameoDigitalZoomChanged(ISDKPlayer*)
{
    if (!m_pPlayer || m_pPlayer->GetPlayerKind() != 1 || !m_pZoomIndicator)
        return;
    const float f = m_pPlayer->GetDigitalZoomFactor();
    // Written this way the test also turns away NaN. The logarithm below needs a positive factor.
    if (!(f > 0))
        return;
    // Adding 0.5 before the floor rounds to the nearest step, which absorbs the float error left
    // by repeated multiplying and dividing. Factor 1 gives 0 + 1 = 1, and three zoom steps give 3
    // + 1 = 4.
    const int level = static_cast<int>(std::floor(std::log(f) / std::log(kZoomStep) + 1.0f + 0.5f));
    m_pZoomIndicator->SetPosition(std::clamp(level, 0, ZoomBarMaximum()));
}

void CPnlPlayControl::CameoAssignmentChanged(ISDKPlayer* player, int, const CameraId*, const CameraId*)
{
    if (!IsMyPlayer(player))
        return;
    // One tile with live video or a recorded track is enough to enable playback.
    bool shows = false;
    for (const CameraId& camera : m_pPlayer->GetViewCameras()) {
        if (camera.GetType() == CameraId::typeVideo || camera.GetType() == CameraId::typeTrack) {
            shows = true;
            break;
        }
    }
    // Acting only on a change matters: enabling again during playback would turn the step buttons
    // back on, and disabling again would send another pause.
    if (shows != m_bEnabled)
        EnableControls(shows);
}

// ---- the controls ----

void CPnlPlayControl::OnDigitalZoomPlus()
{
    if (!m_pPlayer || !IsActiveCameraValid())
        return;
    const float f = m_pPlayer->GetDigitalZoomFactor();
    // The limit lies just below 16 so that a factor which float rounding leaves slightly short,
    // such as 15.995, counts as the end and is not multiplied once more. The 1.01 in
    // OnDigitalZoomMin does the same at the lower end.
    if (f < 15.99f)
        m_pPlayer->SetDigitalZoomFactor(f * kZoomStep);
}

void CPnlPlayControl::OnDigitalZoomMin()
{
    if (!m_pPlayer || !IsActiveCameraValid())
        return;
    const float f = m_pPlayer->GetDigitalZoomFactor();
    if (f > 1.01f)
        m_pPlayer->SetDigitalZoomFactor(f / kZoomStep);
}

// Lets playback start from the far end when it stands within a second of the end it is heading
// for. With recordings from 10:00 to 11:00, reverse at 10:00:00 jumps to 11:00:00 and forward at
// 11:00:00 jumps to 10:00:00; elsewhere the time stays. The callers have checked m_pPlayer, which
// is used here without a test.
void CPnlPlayControl::RewindNear(bool atStart)
{
    DATE first = 0, last = 0;
    // A range with no recording in it (the viewer's recorder databases have none) would send
    // playback to the zero date, where nothing plays.
    if (!m_pSystem->GetRecordingRange(first, last) || last <= first)
        return;
    const DATE now = m_pPlayer->GetPlaybackTime();
    if (atStart && now <= first + kSecond)
        m_pPlayer->SetPlaybackTime(last);
    else if (!atStart && now >= last - kSecond)
        m_pPlayer->SetPlaybackTime(first);
}

void CPnlPlayControl::OnPlayReverse()
{
    if (!m_pPlayer)
        return;
    // A latched button means that reverse is already running, so the click raises the speed.
    // Otherwise reverse starts at step 1, after a jump to the latest recording if the earliest has
    // been reached.
    if (m_pPlayReverse->IsLatched()) {
        m_pPlayer->SetPlaybackSpeed(NextSpeedStep(m_pPlayer->GetPlaybackSpeed()));
    } else {
        RewindNear(true);
        m_pPlayer->SetPlaybackSpeed(1);
    }
    m_pPlayer->SetPlayMode(PlayModeReverse);
}

void CPnlPlayControl::OnPlayForward()
{
    if (!m_pPlayer)
        return;
    // Play counts as running forward too. From normal speed this button therefore goes to step 2,
    // and from a standstill it also starts at 2, since step 1 belongs to Play. Further clicks go
    // up to step 7, 64x.
    if (m_pPlayForward->IsLatched() || m_pPlay->IsLatched()) {
        m_pPlayer->SetPlaybackSpeed(NextSpeedStep(m_pPlayer->GetPlaybackSpeed()));
    } else {
        RewindNear(false);
        m_pPlayer->SetPlaybackSpeed(2);
    }
    m_pPlayer->SetPlayMode(PlayModeForward);
}

void CPnlPlayControl::OnPlay()
{
    if (!m_pPlayer)
        return;
    // Unlike Play forward, this returns to step 1 whatever the current speed.
    RewindNear(false);
    m_pPlayer->SetPlaybackSpeed(1);
    m_pPlayer->SetPlayMode(PlayModeForward);
}

void CPnlPlayControl::OnPause()
{
    // Also the release handler of both step buttons. Their latches have to be cleared here because
    // UpdateControls leaves them alone.
    SetLatched(m_pStepReverse, false);
    SetLatched(m_pStepForward, false);
    if (m_pPlayer)
        m_pPlayer->SetPlayMode(PlayModePause);
}

void CPnlPlayControl::OnStepReverse()
{
    SetLatched(m_pStepReverse, true);
    if (m_pPlayer)
        m_pPlayer->SetPlayMode(PlayModeStepBackward);
}

void CPnlPlayControl::OnStepForward()
{
    SetLatched(m_pStepForward, true);
    if (m_pPlayer)
        m_pPlayer->SetPlayMode(PlayModeStepForward);
}

void CPnlPlayControl::GotoTime(bool earliest)
{
    DATE first = 0, last = 0;
    if (!m_pSystem->GetRecordingRange(first, last))
        return;
    // The target lies one second inside the range, at either end: recordings from 10:00:00 to
    // 11:00:00 give 10:00:01 or 10:59:59.
    const DATE t = earliest ? first + kSecond : last - kSecond;
    if (m_pPlayer && std::abs(t) >= kSecond / 2)
        m_pPlayer->SetPlaybackTime(t);
}

void CPnlPlayControl::OnGotoEarliest()
{
    GotoTime(true);
}

void CPnlPlayControl::OnGotoLatest()
{
    GotoTime(false);
}

void CPnlPlayControl::OnFrameInfo()
{
    m_pSystem->ShowFrameInfo(this, m_pPlayer);
}

// Turns a signed slider position into playback for both the jog dial and the speed slider: 0
// pauses, -3 is reverse at step 3 (4x) and 7 is forward at 64x.
void CPnlPlayControl::PlaySigned(int value)
{
    if (!m_pPlayer)
        return;
    if (value == 0) {
        m_pPlayer->SetPlayMode(PlayModePause);
        return;
    }
    m_pPlayer->SetPlayMode(value < 0 ? PlayModeReverse : PlayModeForward);
    m_pPlayer->SetPlaybackSpeed(std::abs(value));
}

void CPnlPlayControl::OnPlaySliderMove()
{
    PlaySigned(m_pPlaySlider->GetPosition());
}

// The jog dial plays only while it is held: letting go pauses and puts it back to the centre. The
// position is set after the pause and starts nothing by itself here.
void CPnlPlayControl::OnPlaySliderReleased()
{
    if (m_pPlayer)
        m_pPlayer->SetPlayMode(PlayModePause);
    m_pPlaySlider->SetPosition(0);
}

LRESULT CPnlPlayControl::OnSpeedSlider(WPARAM, LPARAM l)
{
    // Narrowing to a 32-bit LONG first keeps the sign of a negative position even if it arrives
    // without sign extension: 0xFFFFFFFD becomes -3. The handler serves both the changing and the
    // changed message, so the speed follows the thumb during a drag.
    PlaySigned(static_cast<int>(static_cast<LONG>(l)));
    return 0;
}

void CPnlPlayControl::OnDateTimeChanged(const COleDateTime& local)
{
    // The time typed in is local and is converted to GMT for the player.
    if (m_pPlayer)
        m_pPlayer->SetPlaybackTime(CTimeUtils::Local2Gmt(local));
}

void CPnlPlayControl::ShowObjectTooltip(CSensitiveBitmapObject* object)
{
    UINT id = 0;
    if (object == m_pZoomPlus)
        id = IDS_ZOOM_IN;
    else if (object == m_pZoomMin)
        id = IDS_ZOOM_OUT;
    else if (object == m_pPlayReverse)
        id = IDS_PLAY_REVERSE;
    else if (object == m_pPlayForward)
        id = IDS_PLAY_FORWARD;
    else if (object == m_pPause)
        id = IDS_PAUSE;
    else if (object == m_pPlay)
        id = IDS_PLAY;
    else if (object == m_pStepReverse)
        id = IDS_STEP_REVERSE;
    else if (object == m_pStepForward)
        id = IDS_STEP_FORWARD;
    else if (object == m_pGotoEarliest)
        id = IDS_GOTO_EARLIEST;
    else if (object == m_pGotoLatest)
        id = IDS_GOTO_LATEST;
    else if (object == m_pPlaySlider)
        id = IDS_JOG_DIAL;
    const QString text = id ? LoadKivString(id) : QString();
    // An object without a branch above keeps id 0 and so gets no tooltip, as does one whose string
    // is empty.
    if (text.isEmpty())
        return;
    m_tooltip.SetText(text);
    m_tooltip.ShowAtCursor(&m_bitmap, true, kTooltipDelayMs);
}

void CPnlPlayControl::HideObjectTooltip()
{
    m_tooltip.Hide();
}
