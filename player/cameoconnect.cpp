// The main road of a tile: the camera it is given, the live device's connection that decides
// when its streams come, the messages told meanwhile, and a transcoded stream's fall-back to
// its backup.
#include "common/trace.h"
#include "model/site.h"
#include "player/cameowindow.h"
#include "sdkaccess/device.h"
#include "sdkaccess/systemdevice.h"
#include "tarnix/cameo.h"
#include "ui/toolkit/language.h"

namespace {

// Stands for a session count or capacity that is not known. CannotTranscode treats it as no
// session to give, and ShowConnectionMessage tells it as none available.
constexpr int kUnknownSessions = 0x7FFFFFFF;

// A recorded track, a device picture and an empty camera are not live. Just the live ones wait for
// a device connection.
bool IsLive(const CameraId& camera)
{
    return camera.GetType() == CameraId::typeVideo || camera.GetType() == CameraId::typeSource;
}

// Both states count as connected, so a device moving from one to the other is not taken for lost.
bool IsConnectedState(int state)
{
    return state == TNX::creConnected || state == TNX::creInitialized;
}

// The site of a connected device is down: connecting it would only be refused.
bool SiteIsDown(ISDKDeviceProxy* proxy)
{
    // A null proxy, or one that is no CDevice, gives a null here and so counts as not down. The
    // callers then go on to ask for the connection.
    const auto* device = dynamic_cast<CDevice*>(proxy);
    const ISite* site = device ? device->GetSite() : nullptr;
    return site && !site->IsActive();
}

// Does nothing for a null proxy or one that is not a CDevice, so the callers need not check what a
// lookup gave them.
void AskToConnect(ISDKDeviceProxy* proxy)
{
    if (auto* device = dynamic_cast<CDevice*>(proxy))
        device->Connect();
}

// Empty when the device is null or no CSystemDevice; callers take the empty name as the sign to
// try their next source.
QString SystemCameraName(IDevice* device, ULONG number)
{
    const auto* record = dynamic_cast<CSystemDevice*>(device);
    return record ? record->GetItemName(kKindVideoInput, static_cast<int>(number)) : QString();
}

// "a/b/clip" gives "clip"; a path without a slash comes back whole.
QString FileNameOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? path : path.mid(slash + 1);
}

// The stream is compared besides the identity, so a change between two streams of one camera
// counts as a new camera.
bool SameCamera(const CameraId& a, const CameraId& b)
{
    return a == b && a.GetStream() == b.GetStream();
}

} // namespace

// The requested camera and its backup are both set before Connect, which reads the first at once
// and may turn to the second within the same call. The result is the aspect code known when
// Connect returns, 0 when nothing has told one yet.
int CTNXCameoWindow::SetCamera(const CameraId& camera)
{
    m_requestedCamera = camera;
    // A transcoded stream keeps its JPEG preview to fall back on.
    if (camera.GetStream() == 3)
        m_backupCamera = CameraId(camera, 4);
    else if (m_backupCamera.IsValid())
        m_backupCamera = CameraId();
    Connect(1, false);
    return m_aspectCode;
}

// Compared with the camera shown, not the one requested: while backup stream 4 stands in for
// stream 3, asking for 3 tries the transcoded stream again and asking for 4 changes nothing.
void CTNXCameoWindow::SetStream(int stream)
{
    if (stream != m_currentCamera.GetStream())
        SetCamera(CameraId(m_currentCamera, stream));
}

// switching: between the requested camera and its backup, which the observers do not hear of.
// A camera the tile is given while it shows a backup stream is no switch: the player has to
// hear of it like of any other.
void CTNXCameoWindow::Connect(int selector, bool switching)
{
    // Selector 1 takes the requested camera, 2 its backup; another value gives an empty camera,
    // which clears the tile.
    const CameraId next = selector == 1 ? m_requestedCamera : selector == 2 ? m_backupCamera : CameraId();
    // The selector must match too. When a return to the requested camera finds no session, the
    // streams are already cut while m_currentCamera still holds the backup; without this test the
    // nested Connect(2) would stop here and leave the tile dark.
    if (SameCamera(next, m_currentCamera) && selector == m_selector) {
        // A live source is only asked to connect again.
        if (IsLive(next))
            AskToConnect(m_sources->FindDeviceProxy(next.DeviceText()));
        return;
    }
    // Set before the work starts, because SwitchToBackup, which may be called further down,
    // refuses to act while the selector is 2.
    m_selector = selector;
    const bool backup = switching;
    ClearRecordingNotice();
    // Told while m_currentCamera still holds the old camera, so observers get both the old one and
    // the next.
    if (!backup)
        Notify([&](ISDKCameoEvents* o) { o->OnCameoAssignmentChanging(m_number, &m_currentCamera, &next); });

    // The alarm, the track mode and the title's origin belong to the old camera, so they are reset
    // before the new one can set its own.
    m_alarmPicture = 1178;
    m_alarmState = 0;
    if (m_pICameo)
        VT_SDK_OK(u"CTNXCameoWindow::Connect", m_pICameo->put_TrackMode(0));
    m_titleFromStream = false;
    // A copy, since m_currentCamera is overwritten before the observers are told of the change at
    // the end.
    const CameraId old = m_currentCamera;

    if (next.GetType() == CameraId::typeDevice) {
        // A device shows its still picture, when it has one to show.
        if (m_stillPicture.GetSafeHwnd() && m_stillPicture.LoadImageFile(next.DeviceText())) {
            // Reached after the picture has loaded. When loading fails, none of this runs, and the
            // old camera stays current with its streams.
            DisconnectVideo();
            DisconnectAudio();
            DetachSources();
            m_currentCamera = next;
            m_aspectCode = 0;
            m_hasCamera = true;
            m_audioCamera = CameraId();
            if (m_AxWindow)
                ::ShowWindow(m_AxWindow, SW_HIDE);
            m_stillPicture.ShowWindow(SW_SHOW);
            SetTitle(next.DeviceText());
            Layout();
        }
    } else {
        if (m_stillPicture.GetSafeHwnd())
            m_stillPicture.ShowWindow(SW_HIDE);
        DisconnectVideo();
        DisconnectAudio();
        DetachSources();
        // Checked before the camera becomes current: a transcoded camera without a session goes
        // straight to its backup instead of waiting for a stream that cannot come.
        if (selector == 1 && next.GetType() == CameraId::typeVideo && next.GetStream() == 3 && CannotTranscode(next)) {
            // Names next and not m_currentCamera, which still holds the old camera here. The
            // switch that follows is silent, so this is where the observers hear that their
            // request was taken.
            if (!switching)
                Notify([&](ISDKCameoEvents* o) { o->OnCameoAssignmentChanged(m_number, &next, &old); });
            SwitchToBackup();
            return;
        }
        m_currentCamera = next;
        m_aspectCode = 0;
        m_hasCamera = m_currentCamera.IsValid();
        // Stays false until a branch below finds its source: a track when its file is known, a
        // live camera when its device is connected. An empty camera leaves it false, so no streams
        // are connected for it.
        m_videoReady = false;
        if (next.GetType() == CameraId::typeTrack) {
            // Lets the tile hear when the file is closed, see OnMediaFileClosed. DetachSources
            // takes the observer off again.
            m_sources->AttachMediaFileObserver(this);
            if (::ISDKMediaDatabase* file = m_sources->FindMediaFile(next.DeviceText())) {
                const int track = static_cast<int>(next.GetTrackNumber());
                QString name = file->GetTrackName(track);
                if (name.isEmpty()) {
                    const ULONG n = next.GetTrackNumber();
                    // The high 16 bits are shown when they are not zero, else the low ones, padded
                    // to four digits: 0x00020001 gives 0002 and 5 gives 0005, as in "clip/0005".
                    const ULONG shown = (n >> 16) ? (n >> 16) : (n & 0xFFFF);
                    name =
                        QStringLiteral("%1/%2").arg(FileNameOf(next.DeviceText())).arg(shown, 4, 10, QLatin1Char('0'));
                }
                SetTitle(name);
                const MediaFileTrack told = m_sources->GetMediaFileTrack(next.DeviceText(), track);
                m_aspectCode = told.aspect;
                m_titleFromStream = told.state == TNX::creInitialized;
                ApplyKeptDewarpView(told.device);
                m_videoReady = true;
            } else {
                // Without the file m_videoReady stays false, so the tile shows the file's name and
                // connects no stream.
                SetTitle(FileNameOf(next.DeviceText()));
            }
        } else if (IsLive(next)) {
            ConnectLive(next, selector);
        } else {
            SetTitle(QString());
        }
        m_audioCamera = CameraId();
        // Audio starts out as ready, so a microphone whose device is still connecting does not
        // hold the video back.
        m_audioReady = true;
        if (m_audioEnabled && m_currentCamera.IsValid()) {
            // A camera's sound comes from the audio source associated with it, which may sit on
            // another device and need its own connection. Tracks and live sources are their own
            // audio camera.
            if (m_currentCamera.GetType() == CameraId::typeVideo) {
                m_audioCamera = m_sources->GetAssociatedAudio(m_currentCamera);
                ConnectAudioDevice();
            } else {
                m_audioCamera = m_currentCamera;
            }
        }
        // Comes after both cameras and both ready flags are settled. For a live camera whose
        // device is not connected yet it does nothing, and OnDeviceConnectionChanged calls it
        // again later.
        ConnectStreamsWhenReady();
    }

    // Zoom and preset apply to the old camera's picture and would be wrong on the new one.
    m_requestedZoom = CameoZoom{};
    ResetZoomNavigator();
    m_preset = -1;
    UpdateOverlays();
    if (!backup)
        Notify([&](ISDKCameoEvents* o) { o->OnCameoAssignmentChanged(m_number, &m_currentCamera, &old); });
}

// The live half of the main road: the device's connection decides when the streams come.
void CTNXCameoWindow::ConnectLive(const CameraId& camera, int selector)
{
    // Observing begins before the device is asked to connect below, so the answer to that request
    // is not missed. The flag tells DetachSources that there is something to take off.
    m_sources->AttachDeviceConnectionObserver(this);
    m_deviceObserved = true;
    const QString& device = camera.DeviceText();
    ISDKDeviceProxy* own = m_sources->FindDeviceProxy(device);
    // A device without a proxy may still have a system record, which gives the title and the
    // aspect code before any connection.
    IDevice* system = own ? own->GetDevice() : m_sources->FindSystemDevice(device);
    ISDKDeviceProxy* transcoder = m_sources->FindTranscodingProxy(device);
    ISDKDeviceProxy* proxy = own;
    // Stream 3 exists on the transcoding device alone, so proxy becomes null when there is none. A
    // source merely prefers the transcoding device and falls back to its own.
    if (camera.GetType() == CameraId::typeVideo && camera.GetStream() == 3)
        proxy = transcoder;
    else if (camera.GetType() == CameraId::typeSource && transcoder)
        proxy = transcoder;

    if (camera.GetType() == CameraId::typeVideo) {
        QString title = SystemCameraName(system, camera.GetNumber());
        if (title.isEmpty())
            title = m_sources->GetCameraName(camera);
        SetTitle(title);
        if (system)
            m_aspectCode = system->GetInputType(static_cast<int>(camera.GetNumber()));
    } else {
        ::ISDKMediaDatabase* media = own ? own->GetMediaDatabase() : nullptr;
        // A source's number is a track number, which the device's media database turns into a
        // camera input. 0 means no input is known, and the aspect code is left as it was.
        const int input = media ? media->GetTrackCameraNumber(static_cast<int>(camera.GetNumber())) : 0;
        SetTitle(media ? media->GetTrackName(static_cast<int>(camera.GetNumber())) : QString());
        if (system && input > 0)
            m_aspectCode = system->GetInputType(input);
    }
    if (own)
        m_titleFromStream = devicefamily::IsTavikA(own->GetType());
    ApplyKeptDewarpView(system);
    if (proxy) {
        // An unconnected device leaves m_videoReady false: the streams wait for
        // OnDeviceConnectionChanged.
        if (!IsConnectedState(proxy->GetConnectionState())) {
            if (!SiteIsDown(proxy))
                AskToConnect(proxy);
        } else {
            ObserveProxy(proxy);
            // The stream comes through the transcoding device, but the camera's own device is
            // asked to connect as well.
            if (own && own != proxy && !IsConnectedState(own->GetConnectionState()))
                AskToConnect(own);
            m_videoReady = true;
        }
    }
    // Sessions on the transcoding device bring a backup stream back.
    if (selector == 2 && (proxy == own || !proxy) && transcoder)
        ObserveProxy(transcoder);
    // The proxy may be null here, which the message function handles as its first case.
    ShowConnectionMessage(proxy, camera);
}

void CTNXCameoWindow::ConnectAudioDevice()
{
    if (!m_audioCamera.IsValid())
        return;
    // The audio half does not wait for its device: video goes on without it.
    ISDKDeviceProxy* proxy = m_sources->FindDeviceProxy(m_audioCamera.DeviceText());
    if (proxy && !IsConnectedState(proxy->GetConnectionState()) && !SiteIsDown(proxy))
        AskToConnect(proxy);
}

// The one gate before ConnectStreams, called whenever video or audio may have become ready. The
// test for an existing video stream makes repeated calls harmless, so a second report of the same
// connection does not connect twice.
void CTNXCameoWindow::ConnectStreamsWhenReady()
{
    if (m_videoReady && m_audioReady && !m_pIVideoStream)
        ConnectStreams();
}

// Undoes what Connect, ConnectLive and ObserveProxy attached. The stored proxy pointers may be
// stale, so each is compared with what its path finds now and is used just when the two are the
// same.
void CTNXCameoWindow::DetachSources()
{
    m_sources->DetachMediaFileObserver(this);
    if (m_deviceObserved) {
        m_sources->DetachDeviceConnectionObserver(this);
        m_deviceObserved = false;
    }
    // A device the manager no longer holds is gone with its observers.
    for (const auto& [path, proxy] : m_observedProxies)
        if (m_sources->FindDeviceProxy(path) == proxy)
            proxy->DetachObserver(this);
    m_observedProxies.clear();
}

// Attaches at most once per proxy, since both ConnectLive and each later connection report come
// through here. Null is ignored.
void CTNXCameoWindow::ObserveProxy(ISDKDeviceProxy* proxy)
{
    if (!proxy || std::any_of(m_observedProxies.begin(), m_observedProxies.end(),
                              [&](const auto& observed) { return observed.second == proxy; }))
        return;
    proxy->AttachObserver(this);
    // The path is kept beside the pointer because DetachSources cannot ask a proxy that may be
    // gone for it.
    m_observedProxies.emplace_back(proxy->GetPath(), proxy);
}

// The proxy is the camera's device, or the transcoding device a transcoded camera goes through.
bool CTNXCameoWindow::Matches(ISDKDeviceProxy* proxy, const CameraId& camera)
{
    if (!proxy || !camera.IsValid())
        return false;
    if (proxy->GetPath() == camera.DeviceText())
        return true;
    return camera.GetStream() == 3 && proxy == m_sources->FindTranscodingProxy(camera.DeviceText());
}

// For stream 3 and for sources the transcoding device decides, even when the report came from the
// camera's own device. Without a transcoding device the given proxy decides; it must not be null.
bool CTNXCameoWindow::IsReady(ISDKDeviceProxy* proxy, const CameraId& camera)
{
    if (camera.GetStream() == 3 || camera.GetType() == CameraId::typeSource) {
        if (ISDKDeviceProxy* transcoder = m_sources->FindTranscodingProxy(camera.DeviceText()))
            return IsConnectedState(transcoder->GetConnectionState());
    }
    return IsConnectedState(proxy->GetConnectionState());
}

// A live transcoded camera is shown only while its transcoding device has a session to give.
bool CTNXCameoWindow::CannotTranscode(const CameraId& camera)
{
    // A failed query counts as no session, and count is read after the query has filled it. A
    // count of 2 with capacity 4 lets the stream through; a count of 0 or an unknown capacity does
    // not.
    int count = 0, capacity = 0;
    ISDKDeviceProxy* transcoder = m_sources->FindTranscodingProxy(camera.DeviceText());
    return !transcoder || !m_sources->GetTranscoderSessions(transcoder, count, capacity) || count <= 0 ||
           count == kUnknownSessions || capacity == kUnknownSessions;
}

void CTNXCameoWindow::SwitchToBackup()
{
    // Already on the backup, or without one, the tile stays as it is.
    if (m_selector == 2 || !m_backupCamera.IsValid())
        return;
    Connect(2, true);
}

// Video and audio are judged apart, as they may hang on different devices. A report about a device
// that neither uses changes nothing.
void CTNXCameoWindow::OnDeviceConnectionChanged(ISDKDeviceProxy* proxy)
{
    if (!IsLive(m_currentCamera) && !IsLive(m_audioCamera))
        return;
    const bool video = IsLive(m_currentCamera) && Matches(proxy, m_currentCamera);
    // Covers a microphone other than the camera itself. Sound that comes from the shown camera is
    // handled with the video.
    const bool audio = m_audioCamera.IsValid() && m_audioCamera != m_currentCamera && Matches(proxy, m_audioCamera);
    if (video) {
        if (!IsReady(proxy, m_currentCamera)) {
            DisconnectVideo();
            // With the flag down, the next report of a ready device brings the streams back
            // through the gate.
            m_videoReady = false;
            // The camera's own microphone goes with it; the video will not wait for it.
            if (m_audioCamera == m_currentCamera) {
                DisconnectAudio();
                m_audioReady = true;
            }
        } else if (m_selector == 1 && m_currentCamera.GetType() == CameraId::typeVideo &&
                   m_currentCamera.GetStream() == 3 && CannotTranscode(m_currentCamera)) {
            // The device is connected but has no session to give. Connect has done the messages
            // and the audio for the backup by the time it returns, so the rest of this method must
            // not run on the old findings.
            SwitchToBackup();
            return;
        } else {
            ObserveProxy(proxy);
            m_videoReady = true;
            ConnectStreamsWhenReady();
        }
        ShowConnectionMessage(proxy, m_currentCamera);
    }
    if (audio) {
        if (!IsConnectedState(proxy->GetConnectionState())) {
            DisconnectAudio();
            // Video does not wait for a microphone whose device is gone.
            m_audioReady = true;
        } else {
            m_audioReady = true;
            ConnectStreamsWhenReady();
        }
    }
}

void CTNXCameoWindow::OnTranscoderSessionsChanged(ISDKDeviceProxy* proxy, int value)
{
    // A free session brings the requested stream back if the tile is on its backup and the report
    // concerns its own transcoding device. Connect checks the sessions once more and may return to
    // the backup.
    if (value > 0 && m_selector == 2 && m_requestedCamera.GetStream() == 3 &&
        proxy == m_sources->FindTranscodingProxy(m_requestedCamera.DeviceText()))
        Connect(1, true);
}

namespace {

// A text of the user's language, English when the language module has none; its "%s" is the name.
QString TileText(UINT id, const char* english, const QString& name = {})
{
    QString text;
    if (!LoadKivString(id, &text))
        text = QString::fromLatin1(english);
    // Just the first "%s" is replaced, and by plain insertion, so a percent sign in a device's
    // name stays as it is.
    if (const qsizetype at = text.indexOf(u"%s"); at >= 0)
        text.replace(at, 2, name);
    return text;
}

} // namespace

// Empty for a connected device, which clears an earlier message; a state without a text of its own
// reads as disconnected.
QString DeviceConnectionMessage(int state, const QString& name)
{
    switch (state) {
    case TNX::creConnected:
    case TNX::creInitialized:
        return {};
    case TNX::creTimedOut:
        return TileText(1537, "Connecting to %s timed out", name);
    case TNX::creIncompatibleDevice:
        return TileText(1538, "Connecting to %s failed as it is an incompatible device", name);
    case TNX::creInvalidCredentials:
        return TileText(1539, "Connecting to %s failed due to invalid access data", name);
    case TNX::creConnectionFailure:
        return TileText(1540, "Connecting to %s failed", name);
    case TNX::creConnectionTerminated:
        return TileText(1541, "Connection to %s was terminated", name);
    case TNX::creConnectionLost:
        return TileText(1542, "Connection to %s was lost", name);
    case kDeviceConnecting:
        return TileText(1543, "%s is connecting", name);
    default:
        return TileText(1544, "%s is disconnected", name);
    }
}

// Tries the names from the most specific on: the input's name on the device, the system record's
// name for it, the device's own name and, without a proxy, the name the manager knows. The result
// may still be empty.
QString CTNXCameoWindow::DisplayNameOf(ISDKDeviceProxy* proxy, const CameraId& camera)
{
    const auto* device = dynamic_cast<CDevice*>(proxy);
    IDevice* system = proxy ? proxy->GetDevice() : m_sources->FindSystemDevice(camera.DeviceText());
    int number = static_cast<int>(camera.GetNumber());
    if (camera.GetType() == CameraId::typeSource) {
        ::ISDKMediaDatabase* media = proxy ? proxy->GetMediaDatabase() : nullptr;
        // A track that leads to no camera gives 0, which skips the input's name on the device.
        number = media ? media->GetTrackCameraNumber(number) : 0;
    }
    QString name = device && number > 0 ? device->GetVideoInputName(number) : QString();
    if (name.isEmpty())
        name = SystemCameraName(system, static_cast<ULONG>(number));
    if (name.isEmpty() && device)
        name = device->GetName();
    if (name.isEmpty() && !proxy)
        name = m_sources->GetCameraName(camera);
    return name;
}

void CTNXCameoWindow::ShowConnectionMessage(ISDKDeviceProxy* proxy, const CameraId& camera)
{
    // Over running video a message would only disturb, so the text is left alone.
    if (m_playing)
        return;
    const QString name = DisplayNameOf(proxy, camera);
    int count = 0, capacity = 0;
    // The null test must come first, since the branches below use the proxy.
    if (!proxy || SiteIsDown(proxy)) {
        m_messageText =
            TileText(1250, "Device '%s' belongs to unconnected site", name.isEmpty() ? camera.DeviceText() : name);
    } else if (camera.GetStream() == 3 && proxy == m_sources->FindTranscodingProxy(camera.DeviceText()) &&
               (!m_sources->GetTranscoderSessions(proxy, count, capacity) || count == kUnknownSessions ||
                capacity == kUnknownSessions)) {
        m_messageText = TileText(1695, "Currently no transcoder session is available");
    } else {
        // For a connected device this is empty and so wipes out the message of the wait before it.
        m_messageText = DeviceConnectionMessage(proxy->GetConnectionState(), name);
    }
    UpdateOverlays();
}

// The tile is emptied through SetCamera, so the observers hear of it like of any other change.
void CTNXCameoWindow::OnMediaFileClosed(const QString& path)
{
    if (m_currentCamera.GetType() == CameraId::typeTrack && m_currentCamera.DeviceText() == path)
        SetCamera(CameraId());
}

// A transcoded stream that is lost gets a while to come back before its backup takes over, but
// only while the transcoding device has sessions to give.
void CTNXCameoWindow::OnStreamConnectionState(LONG state)
{
    // A recorded track whose recorder went away stops, telling so as a lost device does.
    if (state == TNX::creConnectionLost && m_currentCamera.GetType() == CameraId::typeTrack) {
        m_playing = false;
        // A track has no device proxy here to take a name from, so the message names the tile's
        // title.
        m_messageText = DeviceConnectionMessage(state, m_title);
        if (m_hWnd)
            Invalidate();
        return;
    }
    // The fall-back concerns a requested transcoded stream that has not reported itself
    // initialized; once it has, later states are ignored here.
    if (!m_kind03Player || m_selector != 1 || m_currentCamera.GetStream() != 3 || m_transcoderConnected)
        return;
    if (state == TNX::creInitialized) {
        m_transcoderConnected = true;
        StopFallback();
    } else if (state == TNX::creConnectionLost && !CannotTranscode(m_currentCamera) && !m_fallbackArmed) {
        // Armed just when the timer really started. While it is armed, further losses do not
        // restart the wait.
        m_fallbackArmed = SetTimer(kCameoFallbackTimer, kCameoFallbackPeriod) != 0;
    }
}

// May be called when nothing is armed. The flag is cleared even without a window, where there is
// no timer to stop.
void CTNXCameoWindow::StopFallback()
{
    if (m_fallbackArmed && m_hWnd)
        KillTimer(kCameoFallbackTimer);
    m_fallbackArmed = false;
}
