// The tile's camera control (pan, tilt, zoom, focus, iris, presets, auxiliary commands), its
// dewarped view of a fisheye camera, and the camera's image settings on the control. The
// operations come from the stream's controls, which the control's view interface hands out, or,
// for transcoded streams in players of kind 0 and 3, from the camera's video input.
#include <cmath>
#include <cstdint>
#include <limits>

#include "common/trace.h"
#include "model/user.h"
#include "model/usersetup.h"
#include "platform/com/atlbase.h"
#include "player/cameowindow.h"
#include "player/playerwnd.h"
#include "sdkaccess/systemdevice.h"
#include "tarnix/cameo.h"
#include "tarnix/enums.h"
#include "tarnix/io.h"

namespace {

// View kinds.
constexpr int kViewNone = 0;
constexpr int kViewController = 1;
constexpr int kViewFullControl = 2;
constexpr int kViewDewarped = 3;

// Capabilities of a controller that can do everything (all 16 bits set).
constexpr SHORT kAllCapabilities = -1;

// Commands of SendPTZCommand.
enum : int {
    kPtzStop = 0,
    kPanRight = 0x001,
    kPanLeft = 0x002,
    kTiltUp = 0x004,
    kTiltDown = 0x008,
    kZoomOut = 0x010,
    kZoomIn = 0x020,
    kFocusNear = 0x040,
    kFocusFar = 0x080,
    kIrisClose = 0x100,
    kIrisOpen = 0x200,
};

bool IsFiniteView(const CameoDewarpView& v)
{
    return std::isfinite(v.pan) && std::isfinite(v.tilt) && std::isfinite(v.zoom);
}

} // namespace

IUser* ICameoSources::GetCurrentUser()
{
    IUserSetup* setup = GetExistingUserSetup();
    return setup ? setup->GetCurrentUser() : nullptr;
}

// ---- the stream's capabilities ----

void CTNXCameoWindow::ReleaseStreamControls()
{
    // A camera left moving would go on until someone else stops it.
    if (m_moving && m_cameraController)
        VT_SDK_CALL(u"CTNXCameoWindow::ReleaseStreamControls", m_cameraController->PTZ(0, 0, 0, TNX::ptzNormalized));
    m_moving = m_focusActive = m_irisActive = false;
    m_cameraController.Release();
    m_cameraController3.Release();
    m_dewarpControl.Release();
    m_controlThroughInput = false;
}

// "VideoStatus" 0x0B: kind 1 the stream has a zoom control and maybe a camera controller, 2 a
// dewarp control and maybe a camera controller.
void CTNXCameoWindow::OnStreamCapabilities(LONG kind)
{
    ReleaseStreamControls();
    const int oldKind = m_viewKind;
    m_viewKind = kViewNone;
    const auto controller = [&] {
        if (m_view)
            VT_SDK_CALL(u"CTNXCameoWindow::OnStreamCapabilities", m_view->get_CameraController(&m_cameraController.p));
        // A controller without the auxiliary commands is no failure: the pointer stays null and
        // each use tests it.
        if (m_cameraController)
            m_cameraController->QueryInterface(&m_cameraController3.p);
    };
    if (kind == 2) {
        m_viewKind = kViewDewarped;
        if (m_view)
            VT_SDK_CALL(u"CTNXCameoWindow::OnStreamCapabilities", m_view->get_DewarpControl(&m_dewarpControl.p));
        controller();
        if (m_dewarpPending) {
            m_dewarpPending = false;
            ApplyDewarpView(m_pendingDewarp);
        }
    } else if (kind == 1) {
        controller();
        if (m_currentCamera.GetStream() == 3) {
            // The transcoding device's stream cannot steer the camera: its input does.
            if (m_kind03Player && m_videoInput && m_videoInput->GetIsControllable(0)) {
                m_controlThroughInput = true;
                m_viewKind = kViewFullControl;
            } else if (m_cameraController) {
                m_viewKind = kViewController;
            }
        } else if (m_cameraController) {
            SHORT capabilities = 0;
            CComPtr<TNX::ICameraCapabilities> object;
            if (SUCCEEDED(VT_SDK_CALL(u"CTNXCameoWindow::OnStreamCapabilities",
                                      m_cameraController->get_Capabilities(&object.p))) &&
                object)
                VT_SDK_CALL(u"CTNXCameoWindow::OnStreamCapabilities", object->get_Value(&capabilities));
            // The stream claims everything, but the camera's input knows it cannot be moved.
            if (capabilities == kAllCapabilities && !m_inputStreamFlag && m_videoInput &&
                !m_videoInput->GetIsControllable(0))
                capabilities = 0;
            m_viewKind = capabilities == kAllCapabilities ? kViewFullControl : kViewController;
        }
    }
    UpdateCapabilities();
    if (m_pIVideoStream || m_currentCamera.GetType() == CameraId::typeDevice)
        ApplyZoom(m_requestedZoom);
    // A preset asked for before the stream could reach it.
    if (m_preset >= 1)
        GotoPreset(m_preset);
    if (m_pICameo)
        VT_SDK_CALL(u"CTNXCameoWindow::OnStreamCapabilities", m_pICameo->put_TrackMode(m_canPTZ ? 1 : 0));
    UpdateOverlays();
    if (m_videoInput)
        OnInputSignalChanged(m_videoInput, !m_videoInput->GetVideoLoss(), m_videoInput->GetMotion(),
                             m_videoInput->GetAlarm(), 0x111);
    if (m_viewKind != oldKind)
        Notify([&](ISDKCameoEvents* o) { o->OnViewTypeChanged(m_number, m_viewKind); });
}

void CTNXCameoWindow::UpdateCapabilities()
{
    const bool full = m_viewKind == kViewFullControl || m_viewKind == kViewDewarped;
    m_canPTZ = full;
    m_canPTZDirect = full && !m_inputStreamFlag;
    m_canPTZExtended = full;
    // The current user steers a live camera only as far as the rights allow.
    if (m_currentCamera.GetType() == CameraId::typeVideo)
        if (const IUser* user = m_sources->GetCurrentUser()) {
            const bool control = user->CanControlVideoInput(m_currentCamera);
            m_canPTZ = m_canPTZ && control;
            m_canPTZDirect = m_canPTZDirect && control;
            m_canPTZExtended = m_canPTZExtended && user->CanPositionVideoInput(m_currentCamera);
        }
}

// ---- pan, tilt, zoom, focus and iris ----

void CTNXCameoWindow::SendPTZCommand(int command, int speed)
{
    // Stopping is always allowed; moving needs the right to control the camera.
    if (command != kPtzStop && !m_canPTZ)
        return;
    const std::int16_t s16 = static_cast<std::int16_t>(speed);
    if (m_controlThroughInput) {
        if (m_videoInput)
            m_videoInput->ExecutePtzCommand(command, s16);
        return;
    }
    if (!m_cameraController)
        return;
    // LONG: the negation of -32768 still fits.
    const LONG s = s16;
    TNX::ICameraController* c = m_cameraController;
    const auto move = [&](LONG pan, LONG tilt, LONG zoom) {
        if (m_moving)
            return;
        VT_SDK_CALL(u"CTNXCameoWindow::SendPTZCommand", c->PTZ(pan, tilt, zoom, TNX::ptzNormalized));
        m_moving = true;
    };
    const auto focus = [&](LONG v) {
        if (m_focusActive)
            return;
        VT_SDK_CALL(u"CTNXCameoWindow::SendPTZCommand", c->Focus(v));
        m_focusActive = true;
    };
    const auto iris = [&](LONG v) {
        if (m_irisActive)
            return;
        VT_SDK_CALL(u"CTNXCameoWindow::SendPTZCommand", c->Iris(v));
        m_irisActive = true;
    };
    switch (command) {
    case kPtzStop:
        if (m_moving)
            VT_SDK_CALL(u"CTNXCameoWindow::SendPTZCommand", c->PTZ(0, 0, 0, TNX::ptzNormalized));
        if (m_irisActive)
            VT_SDK_CALL(u"CTNXCameoWindow::SendPTZCommand", c->Iris(0));
        if (m_focusActive)
            VT_SDK_CALL(u"CTNXCameoWindow::SendPTZCommand", c->Focus(0));
        m_moving = m_irisActive = m_focusActive = false;
        break;
    case kPanRight:
        move(s, 0, 0);
        break;
    case kPanLeft:
        move(-s, 0, 0);
        break;
    case kTiltUp:
        move(0, -s, 0);
        break;
    case kTiltDown:
        move(0, s, 0);
        break;
    case kZoomOut:
        move(0, 0, -s);
        break;
    case kZoomIn:
        move(0, 0, s);
        break;
    case kFocusNear:
        focus(s);
        break;
    case kFocusFar:
        focus(-s);
        break;
    case kIrisClose:
        iris(-s);
        break;
    case kIrisOpen:
        iris(s);
        break;
    default:
        break;
    }
}

void CTNXCameoWindow::MovePTZ(int pan, int tilt, int zoom)
{
    const bool stop = pan == 0 && tilt == 0 && zoom == 0;
    if (!stop && !m_canPTZ)
        return;
    if (m_controlThroughInput) {
        if (m_videoInput)
            m_videoInput->MovePtz(pan, tilt, zoom);
        return;
    }
    if (!m_cameraController)
        return;
    VT_SDK_CALL(u"CTNXCameoWindow::MovePTZ", m_cameraController->PTZ(pan, tilt, zoom, TNX::ptzNormalized));
    m_moving = !stop;
}

void CTNXCameoWindow::StopPTZ()
{
    if (m_controlThroughInput) {
        if (m_videoInput)
            m_videoInput->StopPtz();
        return;
    }
    if (m_moving && m_cameraController)
        VT_SDK_CALL(u"CTNXCameoWindow::StopPTZ", m_cameraController->PTZ(0, 0, 0, TNX::ptzNormalized));
    m_moving = false;
}

void CTNXCameoWindow::TrackModeForPress(bool down)
{
    if (!m_pICameo || !m_canPTZ)
        return;
    LONG mode = 0;
    VT_SDK_OK(u"CTNXCameoWindow::TrackModeForPress", m_pICameo->get_TrackMode(&mode));
    if (mode != 2)
        VT_SDK_OK(u"CTNXCameoWindow::TrackModeForPress", m_pICameo->put_TrackMode(down ? 0 : 1));
}

// ---- presets and auxiliary commands ----

void CTNXCameoWindow::GotoPreset(int preset)
{
    // Kept, so that a preset asked for before the stream is ready is reached once it is.
    m_preset = preset;
    if (m_viewKind == kViewNone || preset < 1 || !m_canPTZ)
        return;
    if (m_controlThroughInput) {
        if (m_videoInput)
            m_videoInput->ActivatePreset(preset);
        return;
    }
    if (m_viewKind == kViewDewarped) {
        auto* record = dynamic_cast<CSystemDevice*>(m_sources->FindSystemDevice(m_currentCamera.DeviceText()));
        DewarpedView stored;
        if (record && record->GetDewarpedViewAt(preset, stored))
            ApplyDewarpView({stored.x, stored.y, stored.z});
        return;
    }
    if (m_cameraController)
        VT_SDK_CALL(u"CTNXCameoWindow::GotoPreset", m_cameraController->GotoPreset(preset));
}

void CTNXCameoWindow::SetPreset(int preset)
{
    // Storing a position needs the user's right to position the camera.
    if (!m_canPTZExtended)
        return;
    if (m_controlThroughInput) {
        if (m_videoInput)
            m_videoInput->SetPreposition(preset);
        return;
    }
    if (m_viewKind == kViewDewarped) {
        auto* record = dynamic_cast<CSystemDevice*>(m_sources->FindSystemDevice(m_currentCamera.DeviceText()));
        const CameoDewarpView v = GetDewarpView();
        if (record)
            record->SetDewarpedViewAt(preset, {v.pan, v.tilt, v.zoom});
        return;
    }
    if (m_cameraController)
        VT_SDK_CALL(u"CTNXCameoWindow::SetPreset", m_cameraController->SetPreset(preset));
}

void CTNXCameoWindow::Aux(int command, bool activate)
{
    if (!m_canPTZ)
        return;
    // These protocols number their auxiliary commands above 99 from 300.
    const QChar letter = m_videoInput ? m_videoInput->GetProtocolLetter() : QChar();
    if (command > 99 && (letter == u'R' || letter == u'M'))
        command += 200;
    // Commands travel as 16-bit numbers: a larger one would name another command.
    if (command < std::numeric_limits<std::int16_t>::min() || command > std::numeric_limits<std::int16_t>::max())
        return;
    const auto code = static_cast<std::int16_t>(command);
    if (m_controlThroughInput) {
        if (m_videoInput)
            m_videoInput->Aux(code, activate);
        return;
    }
    if (!m_cameraController)
        return;
    if (m_cameraController3 &&
        SUCCEEDED(VT_SDK_CALL(u"CTNXCameoWindow::Aux",
                              m_cameraController3->SendCommand(code, activate ? TNX::cfcOn : TNX::cfcOff))))
        return;
    CComPtr<TNX::IAuxCommands> commands;
    CComPtr<TNX::IAuxCommand> item;
    if (FAILED(VT_SDK_CALL(u"CTNXCameoWindow::Aux", m_cameraController->get_AuxCommands(&commands.p))) || !commands)
        return;
    CComVariant index(static_cast<short>(code));
    if (FAILED(VT_SDK_CALL(u"CTNXCameoWindow::Aux", commands->get_Item(index, &item.p))) || !item)
        return;
    VT_SDK_CALL(u"CTNXCameoWindow::Aux", item->Activate(activate ? VARIANT_TRUE : VARIANT_FALSE));
}

// ---- the dewarped view ----

bool CTNXCameoWindow::ApplyDewarpView(const CameoDewarpView& view)
{
    // A value that is not a number would reach the control and the model's stored views.
    if (!IsFiniteView(view))
        return false;
    if (m_viewKind == kViewDewarped) {
        if (!m_dewarpControl)
            return true;
        return SUCCEEDED(
            VT_SDK_CALL(u"CTNXCameoWindow::SetDewarpView", m_dewarpControl->SetView(view.pan, view.tilt, view.zoom)));
    }
    m_dewarpPending = true;
    m_pendingDewarp = view;
    return true;
}

CameoDewarpView CTNXCameoWindow::GetDewarpView()
{
    if (m_viewKind == kViewDewarped && m_dewarpControl) {
        CameoDewarpView v;
        if (SUCCEEDED(
                VT_SDK_CALL(u"CTNXCameoWindow::GetDewarpView", m_dewarpControl->GetView(&v.pan, &v.tilt, &v.zoom))))
            return v;
    }
    // A view still waiting for the stream is the tile's view all the same: whoever stores the
    // tile's view (a view of the player, the device's record) keeps it.
    if (m_dewarpPending)
        return m_pendingDewarp;
    return {};
}

// ---- the video input and its image settings ----

void CTNXCameoWindow::AttachInputControl(ISDKVideoInput* input)
{
    const int stream = m_currentCamera.GetStream();
    const int mode = stream == 4 ? 3 : stream == 2 ? 2 : 1;
    m_inputStreamFlag = input && input->HandlesStreamMode(mode);
    ObserveSettings(input ? input->GetSettings() : nullptr);
}

void CTNXCameoWindow::ObserveSettings(IVideoInputSettings* settings)
{
    if (settings == m_settings)
        return;
    if (m_settings)
        m_settings->DetachObserver(this);
    m_settings = settings;
    if (m_settings)
        m_settings->AttachObserver(this);
}

void CTNXCameoWindow::ClearSettingsIndicator()
{
    ObserveSettings(nullptr);
    if (!m_settingsIndicator)
        return;
    m_settingsIndicator = false;
    UpdateOverlays();
}

void CTNXCameoWindow::OnVideoInputSettingsChanged()
{
    ApplyImageSettings();
}

void CTNXCameoWindow::ApplyImageSettings()
{
    // The input goes with its device: only one the device still holds is asked.
    ISDKVideoInput* input =
        m_videoInput && m_sources->FindCamera(m_videoInputCamera) == m_videoInput ? m_videoInput : nullptr;
    IVideoInputSettings* settings = input ? input->GetSettings() : nullptr;
    ObserveSettings(settings);
    if (!settings) {
        ClearSettingsIndicator();
        return;
    }
    CComPtr<TNX::IImageSettings> image;
    if (m_pICameo)
        VT_SDK_CALL(u"CTNXCameoWindow::ApplyImageSettings", m_pICameo->get_ImageSettings(&image.p));
    const int groups = input->GetImageSettingsGroups(false);
    if (image && (groups & kImageGroupAdjustments)) {
        double a = 0, b = 0, c = 0;
        settings->GetBrightness(a, b, c);
        VT_SDK_CALL(u"CTNXCameoWindow::ApplyImageSettings", image->SetBrightness(a, b, c));
        settings->GetContrast(a, b, c);
        VT_SDK_CALL(u"CTNXCameoWindow::ApplyImageSettings", image->SetContrast(a, b, c));
        settings->GetGamma(a, b, c);
        VT_SDK_CALL(u"CTNXCameoWindow::ApplyImageSettings", image->SetGamma(a, b, c));
    }
    if (image && (groups & kImageGroupSharpness)) {
        double sharpness = 0;
        settings->GetSharpness(sharpness);
        VT_SDK_CALL(u"CTNXCameoWindow::ApplyImageSettings", image->SetSharpness(sharpness));
    }
    m_settingsIndicator = !settings->IsDefault(false);
    UpdateOverlays();
}

void CTNXCameoWindow::RestoreImageSettings(const CameraId& closed)
{
    const auto* player = dynamic_cast<CTNXPlayerWnd*>(m_parent);
    if (!player || !closed.IsValid())
        return;
    if (ISDKView* view = player->GetCurrentView())
        for (int n = 1; n <= view->GetCameoCount(); ++n)
            if (view->GetCamera(n) == closed)
                return;
    ISDKVideoInput* input = m_sources->FindCamera(closed);
    if (IVideoInputSettings* settings = input ? input->GetSettings() : nullptr)
        settings->Revert();
}
