// What the tile tells of what it shows: the title, the control's video status, the aspect, the
// device time and the alarm state from the stream's and the camera input's flags.
#include "common/timeutils.h"
#include "common/trace.h"
#include "player/cameowindow.h"
#include "tarnix/cameo.h"

namespace {

constexpr int kDeviceTimePeriod = 300;

} // namespace

void CTNXCameoWindow::SetTitle(const QString& title)
{
    m_title = title;
    UpdateOverlayTexts();
}

void CTNXCameoWindow::OnVideoStatus(LONG code, LONG first, LONG second)
{
    if (!m_currentCamera.IsValid())
        return;
    switch (code) {
    case 1:
        m_playing = true;
        m_messageText.clear();
        UpdateOverlays();
        break;
    case 2: {
        m_playing = true;
        m_messageText.clear();
        UpdateOverlays();
        if (m_currentCamera.GetStream() == 3) {
            m_transcoderConnected = true;
            StopFallback();
        }
        // The streams were connected before the video played: the camera's settings come now.
        if (m_videoInput)
            ApplyImageSettings();
        const CameraId camera = m_currentCamera;
        // A copy: a player may stop observing from here.
        const std::vector<ISDKCameoEvents*> observers(m_observers.begin(), m_observers.end());
        for (ISDKCameoEvents* o : observers)
            if (m_observers.count(o))
                o->OnCameoVideoStarted(&camera);
        break;
    }
    case 8: {
        ApplyZoom(m_currentZoom);
        const int aspect = (second & 0xFFFF) == 4 ? 12 : 16;
        if (aspect != m_aspectCode) {
            m_aspectCode = aspect;
            WriteAspect(aspect);
        }
        break;
    }
    case 0x0B:
        OnStreamCapabilities(first);
        break;
    case 0x1000:
        m_playing = false;
        break;
    default:
        break;
    }
}

// The model keeps the aspect of the camera's input, so that layouts know it before the video runs.
void CTNXCameoWindow::WriteAspect(int aspect)
{
    const CameraId& camera = m_currentCamera;
    int input = 0;
    IDevice* device = nullptr;
    if (camera.GetType() == CameraId::typeVideo) {
        device = m_sources->FindSystemDevice(camera.DeviceText());
        input = static_cast<int>(camera.GetNumber());
    } else if (camera.GetType() == CameraId::typeSource) {
        ISDKDeviceProxy* proxy = m_sources->FindDeviceProxy(camera.DeviceText());
        ::ISDKMediaDatabase* media = proxy ? proxy->GetMediaDatabase() : nullptr;
        device = proxy ? proxy->GetDevice() : nullptr;
        input = media ? media->GetTrackCameraNumber(static_cast<int>(camera.GetNumber())) : 0;
    } else if (camera.GetType() == CameraId::typeTrack) {
        // The camera that recorded the track, on the device the file names for it; the file's
        // record keeps it under the track's number.
        const int track = static_cast<int>(camera.GetTrackNumber());
        const MediaFileTrack told = m_sources->GetMediaFileTrack(camera.DeviceText(), track);
        ::ISDKMediaDatabase* file = m_sources->FindMediaFile(camera.DeviceText());
        const int recorded = file ? file->GetTrackCameraNumber(track) : 0;
        device = told.device;
        input = recorded > 0 && !told.fileRecord ? recorded : track;
    }
    if (device && input > 0)
        device->SetInputType(input, aspect);
}

// ---- device time ----

void CTNXCameoWindow::ShowDeviceTimeOverlay(bool on)
{
    m_deviceTimeShown = on;
    Layout();
    UpdateOverlays();
}

void CTNXCameoWindow::StartDeviceTime()
{
    m_deviceTimeRunning = m_deviceTimer.Start(kDeviceTimePeriod, &m_onUpdateDeviceTime) != 0;
}

void CTNXCameoWindow::StopDeviceTime()
{
    if (m_deviceTimeRunning)
        m_deviceTimer.Stop();
    m_deviceTimeRunning = false;
}

void CTNXCameoWindow::UpdateDeviceTime()
{
    CComPtr<TNX::ICameoDisplayTime> time;
    DATE gmt = 0;
    LONG offset = 0;
    if (m_pICameo && SUCCEEDED(m_pICameo->get_CurrentDisplayTime(&time.p)) && time &&
        SUCCEEDED(time->get_GmtTime(&gmt)) && gmt > 0 && SUCCEEDED(time->get_UtcOffset(&offset))) {
        const COleDateTime local = CTimeUtils::Gmt2DeviceLocal(COleDateTime(gmt), offset);
        m_deviceTimeText = CTimeUtils::ConvertToLocalSettingsFormattedDateTime(local);
    } else {
        m_deviceTimeText.clear();
    }
    UpdateOverlayTexts();
}

std::pair<int, int> CTNXCameoWindow::AlarmOf(ULONG flags, bool kind03Player)
{
    struct Row {
        ULONG bit;
        int picture, state;
    };
    static constexpr Row kBefore[] = {{0x2, 1177, 4},      {0x2000000, 1176, 3}, {0x10, 1175, 2},
                                      {0x800000, 1183, 7}, {0x100, 1179, 5},     {0x20000000, 1177, 4}};
    static constexpr Row kAfter[] = {{0x100000, 1177, 4}, {0x200000, 1174, 1}, {0x400000, 1182, 6}};
    for (const Row& r : kBefore)
        if (flags & r.bit)
            return {r.picture, r.state};
    if (kind03Player)
        return {1178, 0};
    for (const Row& r : kAfter)
        if (flags & r.bit)
            return {r.picture, r.state};
    return {1178, 0};
}

void CTNXCameoWindow::SetStatusFlags(ULONG flags)
{
    m_streamFlags = flags;
    std::tie(m_alarmPicture, m_alarmState) = AlarmOf(m_streamFlags | m_inputFlags, m_kind03Player);
    UpdateOverlayTexts();
}

void CTNXCameoWindow::SetVideoInputFlags(ULONG flags)
{
    m_inputFlags = flags;
    SetStatusFlags(m_streamFlags);
}

void CTNXCameoWindow::ObserveVideoInput(ISDKVideoInput* input)
{
    if (input == m_videoInput)
        return;
    ForgetVideoInput();
    m_videoInput = input;
    m_videoInputCamera = m_currentCamera;
    if (input)
        input->AttachObserver(this);
}

// The input goes with its device, so it is only told when the device still holds it.
void CTNXCameoWindow::ForgetVideoInput()
{
    if (m_videoInput && m_sources->FindCamera(m_videoInputCamera) == m_videoInput)
        m_videoInput->DetachObserver(this);
    m_videoInput = nullptr;
    m_videoInputCamera = CameraId();
}

// True when the input's news concern this tile's camera.
bool CTNXCameoWindow::IsTheCamerasInput(ISDKVideoInput* input)
{
    if (!m_kind03Player || !input->GetIsConnected())
        return false;
    ISDKVideoInput* camera = m_sources->FindCamera(m_currentCamera);
    if (input != camera) {
        // The camera's device made its inputs again: follow the one it has now.
        ObserveVideoInput(camera);
        return false;
    }
    return true;
}

void CTNXCameoWindow::OnInputSignalChanged(ISDKVideoInput* input, bool signal, bool motion, bool alarm, int)
{
    if (!IsTheCamerasInput(input))
        return;
    SetVideoInputFlags(InputStatusFlags(!signal, motion, alarm, input->GetExtendedState()));
}

// The input's state bits: 0x40 no signal, 0x80 motion, 0x100 alarm, 0x400 and 0x800 its two
// extended states.
void CTNXCameoWindow::OnInputStateChanged(ISDKVideoInput* input, int state, int, int)
{
    if (!IsTheCamerasInput(input))
        return;
    SetVideoInputFlags(InputStatusFlags((state & TNX::visVideoLoss) != 0, (state & TNX::visMotion) != 0,
                                        (state & TNX::visAlarm) != 0,
                                        (state & (TNX::visExtendedState1 | TNX::visExtendedState2)) != 0));
}

ULONG CTNXCameoWindow::InputStatusFlags(bool noSignal, bool motion, bool alarm, bool extended)
{
    ULONG flags = 0;
    if (noSignal)
        flags |= 0x100;
    if (motion)
        flags |= alarm ? 0x10 : 0x200000;
    if (alarm)
        flags |= 0x20000000;
    if (extended)
        flags |= 0x2000000;
    return flags;
}

void CTNXCameoWindow::OnInformationChanged(IUnknown* information)
{
    CComPtr<TNX::ICameoInformation> info;
    if (information)
        information->QueryInterface(&info);
    if (m_titleFromStream && info) {
        CComBSTR name;
        if (SUCCEEDED(VT_SDK_CALL(u"CTNXCameoWindow::OnInformationChanged", info->get_CameraName(&name))) &&
            !name.ToQString().isEmpty())
            SetTitle(m_currentCamera.GetType() == CameraId::typeSource
                         ? name.ToQString() + QStringLiteral(" - ") + SourceName(m_currentCamera)
                         : name.ToQString());
    }
    ULONG flags = 0;
    if (info && FAILED(VT_SDK_CALL(u"CTNXCameoWindow::OnInformationChanged", info->get_Flags(&flags))))
        flags = 0;
    SetStatusFlags(flags & (0x1 | 0x2 | 0x10 | 0x100 | 0x100000 | 0x200000 | 0x400000 | 0x800000));
    Notify([&](ISDKCameoEvents* o) { o->OnCameoInformationChanged(m_number, &m_currentCamera, information); });
    if (m_playing && m_videoInput)
        ApplyImageSettings();
}
