#include "player/cameowindow.h"

#include <cmath>

#include <arpa/inet.h>

#include <QImage>
#include <QWidget>

#include "common/timeutils.h"
#include "common/trace.h"
#include "model/device.h"
#include "model/site.h"
#include "model/system.h"
#include "platform/base/bstr.h"
#include "platform/ui/atlhost.h"
#include "platform/ui/dc.h"
#include "platform/ui/msgmap.h"
#include "platform/ui/picture.h"
#include "player/cameooverlays.h"
#include "player/playbackcontroller.h"
#include "player/playerwnd.h"
#include "sdkaccess/device.h"
#include "sdkaccess/deviceadapter.h"
#include "sdkaccess/facade.h"
#include "sdkaccess/mediadatabase.h"
#include "sdkaccess/mediafilemanager.h"
#include "sdkaccess/systemdevice.h"
#include "tarnix/cameo.h"
#include "tarnix/classes.h"
#include "tarnix/enums.h"
#include "tarnix/io.h"
#include "tarnix/media.h"
#include "tarnix/playback.h"
#include "ui/toolkit/language.h"

namespace {

constexpr int kTitleBand = 18;
constexpr int kIdOffset = 120;
constexpr int kDeviceTimePeriod = 300;
constexpr int kUnknownSessions = 0x7FFFFFFF;
// The newest picture of a transcoded stream: a time after every recording.
constexpr DATE kNewestPicture = 73051.0; // 1 January 2100 00:00:00

class SystemCameoSources final : public ICameoSources {
public:
    ::ISDKMediaDatabase* FindMediaFile(const QString& path) override
    {
        IMediaFileManager* files = FindMediaFileManager();
        return files ? files->GetMediaDatabase(path) : nullptr;
    }
    // The track's device is the model's device the file names for it; one the model does not
    // know is stood for by the file's own record.
    MediaFileTrack GetMediaFileTrack(const QString& path, int track) override
    {
        MediaFileTrack out;
        IMediaFileManager* files = FindMediaFileManager();
        if (!files)
            return out;
        const QString key = files->GetTrackDeviceKey(path, track);
        ISystem* system = key.isEmpty() ? nullptr : GetExistingSystemSetup();
        out.device = system ? system->FindDevice(key) : nullptr;
        if (!out.device) {
            out.device = files->GetFileRecord(path);
            out.fileRecord = out.device != nullptr;
        }
        out.aspect = files->GetTrackAspect(path, track);
        out.state = files->GetFileState(path);
        return out;
    }
    void AttachMediaFileObserver(IMediaFileEvents* observer) override
    {
        if (IMediaFileManager* files = FindMediaFileManager())
            files->AttachObserver(observer);
    }
    void DetachMediaFileObserver(IMediaFileEvents* observer) override
    {
        if (IMediaFileManager* files = FindMediaFileManager())
            files->DetachObserver(observer);
    }
    // The facade's audio player, while an audio output exists.
    void AddAudioStream(IUnknown* stream) override
    {
        if (ISDKAudioPlayer* audio = AudioPlayer())
            audio->AddAudioStream(stream);
    }
    void RemoveAudioStream(IUnknown* stream) override
    {
        if (ISDKAudioPlayer* audio = AudioPlayer())
            audio->RemoveAudioStream(stream);
    }
    void SetActiveAudioStream(IUnknown* stream) override
    {
        if (ISDKAudioPlayer* audio = AudioPlayer())
            audio->SetActiveAudioStream(stream);
    }
    static ISDKAudioPlayer* AudioPlayer()
    {
        ISDKFacade* facade = FindFacade();
        return facade ? facade->GetAudioPlayer() : nullptr;
    }
    ISDKDeviceProxy* FindDeviceProxy(const QString& device) override
    {
        IDeviceManager* devices = FindDeviceManager();
        return devices ? devices->FindDevice(device) : nullptr;
    }
    // The device through which the model reaches the camera's device transcodes its streams.
    ISDKDeviceProxy* FindTranscodingProxy(const QString& device) override
    {
        const IDevice* record = FindSystemDevice(device);
        QString key = record ? record->GetManagingDeviceKey() : QString();
        if (const auto* system = dynamic_cast<const CSystemDevice*>(record);
            key.isEmpty() && system && system->GetParent())
            key = system->GetParent()->GetKey();
        return key.isEmpty() || key == device ? nullptr : FindDeviceProxy(key);
    }
    IDevice* FindSystemDevice(const QString& device) override
    {
        if (ISDKDeviceProxy* proxy = FindDeviceProxy(device))
            return proxy->GetDevice();
        ISystem* system = GetSystemSetup();
        return system ? system->FindDevice(device) : nullptr;
    }
    void AttachDeviceConnectionObserver(IDeviceConnectionEvents* observer) override
    {
        if (IDeviceManager* devices = FindDeviceManager())
            devices->AttachObserver(observer);
    }
    // The model keeps no audio sources of its own: a live camera's audio is the audio input of
    // the same number on the camera's device, which the device manager holds. A device without
    // audio gives no stream for it.
    CameraId GetAssociatedAudio(const CameraId& camera) override
    {
        if (camera.GetType() != CameraId::typeVideo || !FindDeviceProxy(camera.DeviceText()))
            return {};
        return CameraId(camera.DeviceText(), camera.GetNumber(), CameraId::typeVideo, 0);
    }
    ISDKVideoInput* FindCamera(const CameraId& camera) override
    {
        ISDKFacade* facade = FindFacade();
        return facade ? facade->FindCamera(camera) : nullptr;
    }
    void DetachDeviceConnectionObserver(IDeviceConnectionEvents* observer) override
    {
        if (IDeviceManager* devices = FindDeviceManager())
            devices->DetachObserver(observer);
    }
};

bool IsLive(const CameraId& camera)
{
    return camera.GetType() == CameraId::typeVideo || camera.GetType() == CameraId::typeSource;
}

bool IsConnectedState(int state)
{
    return state == TNX::creConnected || state == TNX::creInitialized;
}

// The site of a connected device is down: connecting it would only be refused.
bool SiteIsDown(ISDKDeviceProxy* proxy)
{
    const auto* device = dynamic_cast<CDevice*>(proxy);
    const ISite* site = device ? device->GetSite() : nullptr;
    return site && !site->IsActive();
}

void AskToConnect(ISDKDeviceProxy* proxy)
{
    if (auto* device = dynamic_cast<CDevice*>(proxy))
        device->Connect();
}

QString SystemCameraName(IDevice* device, ULONG number)
{
    const auto* record = dynamic_cast<CSystemDevice*>(device);
    return record ? record->GetItemName(kKindVideoInput, static_cast<int>(number)) : QString();
}

QString FileNameOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? path : path.mid(slash + 1);
}

bool Inside(const RECT& r, POINT p)
{
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

// The model's record of a device that dewarps its picture, which keeps the view shown last.
CSystemDevice* DewarpingRecord(IDevice* device)
{
    auto* record = dynamic_cast<CSystemDevice*>(device);
    return record && IsDewarpingType(record->GetTypeCode()) ? record : nullptr;
}

bool SameCamera(const CameraId& a, const CameraId& b)
{
    return a == b && a.GetStream() == b.GetStream();
}

} // namespace

bool ICameoSources::GetTranscoderSessions(ISDKDeviceProxy* proxy, int& count, int& capacity)
{
    const auto* device = dynamic_cast<CDevice*>(proxy);
    IDeviceProxy* adapter = device ? device->GetAdapter() : nullptr;
    if (!adapter)
        return false;
    count = adapter->GetTranscoderSessionsValue1();
    capacity = adapter->GetTranscoderSessionsValue2();
    return true;
}

int ICameoSources::GetPlayerKind(CWnd* parent)
{
    const auto* player = dynamic_cast<CTNXPlayerWnd*>(parent);
    return player ? player->GetPlayerKind() : -1;
}

ICameoSources* GetSystemCameoSources()
{
    static SystemCameoSources sources;
    return &sources;
}

// One SDK connection point of the tile, told apart by its kind (the event ids overlap).
class CTNXCameoWindow::Sink final : private IDispatchEventHandler {
public:
    Sink(CTNXCameoWindow* owner, SinkKind kind, REFIID events) : m_owner(owner), m_kind(kind), m_sink(this, events) {}
    HRESULT Advise(IUnknown* source) { return m_sink.Advise(source); }
    void Unadvise() { m_sink.Unadvise(); }

private:
    HRESULT OnDispatchEvent(DISPID id, const std::vector<CComVariant>& args) override
    {
        return m_owner->OnSinkEvent(m_kind, id, args);
    }
    CTNXCameoWindow* m_owner;
    SinkKind m_kind;
    CDispatchSink m_sink;
};

BEGIN_MESSAGE_MAP(CTNXCameoWindow, CWnd)
ON_MESSAGE(WM_CAMEO_CLOSE, OnCloseAction)
ON_MESSAGE(WM_CAMEO_WINDOW_ACTION, OnWindowAction)
ON_MESSAGE(WM_CAMEO_APPLY_ZOOM, OnApplyZoom)
ON_MESSAGE(WM_CAMEO_QUERY, OnQuery)
ON_MESSAGE(WM_CAMEO_RECORD, OnRecordAction)
ON_MESSAGE(WM_CAMEO_RECORDING_ENDED, OnRecordingEnded)
ON_MESSAGE(WM_CAMEO_BANDWIDTH_CHECK, OnBandwidthCheck)
ON_MESSAGE(WM_CAMEO_BANDWIDTH_STEP, OnBandwidthStep)
END_MESSAGE_MAP()

CTNXCameoWindow::CTNXCameoWindow(CWnd* parent, UINT number, CTNXPlaybackController* controller,
                                 const CameoColourScheme& colours, ICameoSources* sources)
    : m_parent(parent), m_number(number), m_controller(controller),
      m_sources(sources ? sources : GetSystemCameoSources()), m_colorScheme(colours)
{
    m_cameoSink = std::make_unique<Sink>(this, kCameoSink, vt::uuidof<TNX::_ICameoEvents>());
    m_trackerSink = std::make_unique<Sink>(this, kTrackerSink, vt::uuidof<TNX::_IObjectTrackerEvents>());
    m_streamSink = std::make_unique<Sink>(this, kStreamSink, vt::uuidof<TNX::_IDataStreamEvents>());
    m_textSink = std::make_unique<Sink>(this, kTextSink, vt::uuidof<TNX::_ITextEvents>());

    // The record button is made with the window, and only when there is a recorder.
    m_recorder = m_sources->GetRecorder();
    const RECT empty{0, 0, 0, 0};
    Create(nullptr, nullptr, WS_CHILD, empty, parent, number + kIdOffset);
    ::SetWindowText(m_hWnd, reinterpret_cast<LPCWSTR>(QStringLiteral("TNXCameoWindow%1").arg(number).utf16()));
    const int kind = m_sources->GetPlayerKind(parent);
    m_kind03Player = kind == 0 || kind == 3;
    if (m_recorder)
        m_recorder->AttachObserver(this);

    AtlAxWinInit();
    const QString clsid = QStringLiteral("{066E244E-A861-4A06-BF74-A5CC277522CE}");
    m_AxWindow =
        ::CreateWindowEx(0, kAtlAxWinClass, reinterpret_cast<LPCWSTR>(clsid.utf16()), WS_CHILD, 0, 0, 0, 0, m_hWnd,
                         reinterpret_cast<HMENU>(static_cast<UINT_PTR>(number + kIdOffset)), nullptr, nullptr);
    CComPtr<IUnknown> control;
    if (m_AxWindow && SUCCEEDED(AtlAxGetControl(m_AxWindow, &control.p)))
        VT_SDK_CALL(u"CTNXCameoWindow::CTNXCameoWindow", control->QueryInterface(&m_pICameo));
    if (!m_pICameo)
        return;
    const CameoColourScheme& s = m_colorScheme;
    VT_SDK_CALL(u"CTNXCameoWindow::CTNXCameoWindow", m_pICameo->put_EnableContextMenu(VARIANT_FALSE));
    VT_SDK_CALL(u"CTNXCameoWindow::CTNXCameoWindow", m_pICameo->put_Active(VARIANT_FALSE));
    VT_SDK_CALL(u"CTNXCameoWindow::CTNXCameoWindow", m_pICameo->put_OverlayMode(TNX::omeOverlayIsOff));
    VT_SDK_CALL(u"CTNXCameoWindow::CTNXCameoWindow", m_pICameo->put_MouseEventsEnabled(VARIANT_TRUE));
    VT_SDK_CALL(u"CTNXCameoWindow::CTNXCameoWindow", m_pICameo->put_SnapVideoToWindow(VARIANT_TRUE));
    VT_SDK_CALL(u"CTNXCameoWindow::CTNXCameoWindow", m_pICameo->put_KeepAspectRatio(VARIANT_TRUE));
    VT_SDK_CALL(u"CTNXCameoWindow::CTNXCameoWindow", m_pICameo->put_BorderWidth(0));
    VT_SDK_CALL(u"CTNXCameoWindow::CTNXCameoWindow", m_pICameo->put_ActiveBorderColor(s.InactiveBorderColor));
    VT_SDK_CALL(u"CTNXCameoWindow::CTNXCameoWindow", m_pICameo->put_InactiveBorderColor(s.InactiveBorderColor));
    VT_SDK_CALL(u"CTNXCameoWindow::CTNXCameoWindow", m_pICameo->put_InfoBackColor(s.TextBackGroundColor));
    VT_SDK_CALL(u"CTNXCameoWindow::CTNXCameoWindow", m_pICameo->put_InfoForeColor(s.TextColor));
    VT_SDK_CALL(u"CTNXCameoWindow::CTNXCameoWindow", m_pICameo->put_TextBackColor(s.BackColor));
    VT_SDK_CALL(u"CTNXCameoWindow::CTNXCameoWindow", m_pICameo->put_FillColor(s.BackColor));
    VT_SDK_CALL(u"CTNXCameoWindow::CTNXCameoWindow", m_pICameo->put_ForeColor(s.TextColor));
    VT_SDK_CALL(u"CTNXCameoWindow::CTNXCameoWindow", m_pICameo->put_BorderColor(s.BackColor));
    VT_SDK_CALL(u"CTNXCameoWindow::CTNXCameoWindow", m_pICameo->put_BackColor(s.BackColor));
    m_cameoSink->Advise(m_pICameo);
    CComPtr<IUnknown> view;
    if (SUCCEEDED(m_pICameo->get_View(&view)) && view)
        view->QueryInterface(&m_view);
    CComPtr<TNX::IObjectTracker> tracker;
    if (SUCCEEDED(VT_SDK_CALL(u"CTNXCameoWindow::CTNXCameoWindow", m_pICameo->get_ObjectTracker(&tracker))) && tracker)
        m_trackerSink->Advise(tracker);
}

CTNXCameoWindow::~CTNXCameoWindow()
{
    if (m_hWnd)
        DestroyWindow();
    m_trackerSink->Unadvise();
    m_transcodingController.reset();
}

int CTNXCameoWindow::OnCreate(LPCREATESTRUCT)
{
    m_stillPicture.Create(this);
    m_zoom.Create(this, NavigatorRect());
    m_zoom.m_pViewPortSink = this;
    CreateOverlays();
    return 0;
}

void CTNXCameoWindow::OnDestroy()
{
    // A recording the tile started or joined ends with it.
    if (ISDKMediaFileWriter* job = std::exchange(m_job, nullptr)) {
        job->Stop(2);
        EndJob(job, true);
    }
    ClearRecordingNotice();
    StopPanTimer();
    m_zoom.m_pViewPortSink = nullptr;
    DestroyOverlays();
    StopDeviceTime();
    StopFallback();
    ForgetVideoInput();
    DetachSources();
    m_cameoSink->Unadvise();
    m_streamSink->Unadvise();
    m_textSink->Unadvise();
    if (m_audioStream)
        m_sources->RemoveAudioStream(m_audioStream);
    // A camera the tile set moving stops with it.
    ReleaseStreamControls();
    ClearSettingsIndicator();
    if (m_pICameo)
        m_pICameo->SetVideoStream(nullptr);
    m_view.Release();
    CleanStream(m_audioStream);
    CleanStream(m_pIVideoStream);
    m_audioStream.Release();
    m_pIVideoStream.Release();
    m_pICameo.Release();
    if (m_AxWindow) {
        ::DestroyWindow(m_AxWindow);
        m_AxWindow = nullptr;
    }
    // Jobs whose release message will not be handled any more.
    ReleaseEndedJobs();
    if (m_recorder)
        m_recorder->DetachObserver(this);
    m_recorder = nullptr;
    CWnd::OnDestroy();
}

// ---- observers ----

void CTNXCameoWindow::AttachObserver(ISDKCameoEvents* observer)
{
    if (observer)
        m_observers.insert(observer);
}

void CTNXCameoWindow::DetachObserver(ISDKCameoEvents* observer)
{
    m_observers.erase(observer);
}

// ---- the main road ----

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
    const CameraId next = selector == 1 ? m_requestedCamera : selector == 2 ? m_backupCamera : CameraId();
    if (SameCamera(next, m_currentCamera) && selector == m_selector) {
        // A live source is only asked to connect again.
        if (IsLive(next))
            AskToConnect(m_sources->FindDeviceProxy(next.DeviceText()));
        return;
    }
    m_selector = selector;
    const bool backup = switching;
    ClearRecordingNotice();
    if (!backup)
        Notify([&](ISDKCameoEvents* o) { o->OnCameoAssignmentChanging(m_number, &m_currentCamera, &next); });

    m_alarmPicture = 1178;
    m_alarmState = 0;
    if (m_pICameo)
        m_pICameo->put_TrackMode(0);
    m_titleFromStream = false;
    const CameraId old = m_currentCamera;

    if (next.GetType() == CameraId::typeDevice) {
        // A device shows its still picture, when it has one to show.
        if (m_stillPicture.GetSafeHwnd() && m_stillPicture.LoadImageFile(next.DeviceText())) {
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
        if (selector == 1 && next.GetType() == CameraId::typeVideo && next.GetStream() == 3 && CannotTranscode(next)) {
            if (!switching)
                Notify([&](ISDKCameoEvents* o) { o->OnCameoAssignmentChanged(m_number, &next, &old); });
            SwitchToBackup();
            return;
        }
        m_currentCamera = next;
        m_aspectCode = 0;
        m_hasCamera = m_currentCamera.IsValid();
        m_videoReady = false;
        if (next.GetType() == CameraId::typeTrack) {
            m_sources->AttachMediaFileObserver(this);
            if (::ISDKMediaDatabase* file = m_sources->FindMediaFile(next.DeviceText())) {
                const int track = static_cast<int>(next.GetTrackNumber());
                QString name = file->GetTrackName(track);
                if (name.isEmpty()) {
                    const ULONG n = next.GetTrackNumber();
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
                SetTitle(FileNameOf(next.DeviceText()));
            }
        } else if (IsLive(next)) {
            ConnectLive(next, selector);
        } else {
            SetTitle(QString());
        }
        m_audioCamera = CameraId();
        m_audioReady = true;
        if (m_audioEnabled && m_currentCamera.IsValid()) {
            if (m_currentCamera.GetType() == CameraId::typeVideo) {
                m_audioCamera = m_sources->GetAssociatedAudio(m_currentCamera);
                ConnectAudioDevice();
            } else {
                m_audioCamera = m_currentCamera;
            }
        }
        ConnectStreamsWhenReady();
    }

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
    m_sources->AttachDeviceConnectionObserver(this);
    m_deviceObserved = true;
    const QString& device = camera.DeviceText();
    ISDKDeviceProxy* own = m_sources->FindDeviceProxy(device);
    IDevice* system = own ? own->GetDevice() : m_sources->FindSystemDevice(device);
    ISDKDeviceProxy* transcoder = m_sources->FindTranscodingProxy(device);
    ISDKDeviceProxy* proxy = own;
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
        const int input = media ? media->GetTrackCameraNumber(static_cast<int>(camera.GetNumber())) : 0;
        SetTitle(media ? media->GetTrackName(static_cast<int>(camera.GetNumber())) : QString());
        if (system && input > 0)
            m_aspectCode = system->GetInputType(input);
    }
    if (own)
        m_titleFromStream = devicefamily::IsTavikA(own->GetType());
    ApplyKeptDewarpView(system);
    if (proxy) {
        if (!IsConnectedState(proxy->GetConnectionState())) {
            if (!SiteIsDown(proxy))
                AskToConnect(proxy);
        } else {
            ObserveProxy(proxy);
            if (own && own != proxy && !IsConnectedState(own->GetConnectionState()))
                AskToConnect(own);
            m_videoReady = true;
        }
    }
    // Sessions on the transcoding device bring a backup stream back.
    if (selector == 2 && (proxy == own || !proxy) && transcoder)
        ObserveProxy(transcoder);
    ShowConnectionMessage(proxy, camera);
}

// Devices that dewarp keep the view the tile showed last.
void CTNXCameoWindow::ApplyKeptDewarpView(IDevice* device)
{
    if (const CSystemDevice* record = DewarpingRecord(device)) {
        const DewarpedView kept = record->GetDewarpedView();
        SetDewarpView({kept.x, kept.y, kept.z});
    }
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

void CTNXCameoWindow::ConnectStreamsWhenReady()
{
    if (m_videoReady && m_audioReady && !m_pIVideoStream)
        ConnectStreams();
}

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

void CTNXCameoWindow::ObserveProxy(ISDKDeviceProxy* proxy)
{
    if (!proxy || std::any_of(m_observedProxies.begin(), m_observedProxies.end(),
                              [&](const auto& observed) { return observed.second == proxy; }))
        return;
    proxy->AttachObserver(this);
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
    int count = 0, capacity = 0;
    ISDKDeviceProxy* transcoder = m_sources->FindTranscodingProxy(camera.DeviceText());
    return !transcoder || !m_sources->GetTranscoderSessions(transcoder, count, capacity) || count <= 0 ||
           count == kUnknownSessions || capacity == kUnknownSessions;
}

void CTNXCameoWindow::SwitchToBackup()
{
    if (m_selector == 2 || !m_backupCamera.IsValid())
        return;
    Connect(2, true);
}

void CTNXCameoWindow::OnDeviceConnectionChanged(ISDKDeviceProxy* proxy)
{
    if (!IsLive(m_currentCamera) && !IsLive(m_audioCamera))
        return;
    const bool video = IsLive(m_currentCamera) && Matches(proxy, m_currentCamera);
    const bool audio = m_audioCamera.IsValid() && m_audioCamera != m_currentCamera && Matches(proxy, m_audioCamera);
    if (video) {
        if (!IsReady(proxy, m_currentCamera)) {
            DisconnectVideo();
            m_videoReady = false;
            // The camera's own microphone goes with it; the video will not wait for it.
            if (m_audioCamera == m_currentCamera) {
                DisconnectAudio();
                m_audioReady = true;
            }
        } else if (m_selector == 1 && m_currentCamera.GetType() == CameraId::typeVideo &&
                   m_currentCamera.GetStream() == 3 && CannotTranscode(m_currentCamera)) {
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
    if (const qsizetype at = text.indexOf(u"%s"); at >= 0)
        text.replace(at, 2, name);
    return text;
}

} // namespace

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

QString CTNXCameoWindow::DisplayNameOf(ISDKDeviceProxy* proxy, const CameraId& camera)
{
    const auto* device = dynamic_cast<CDevice*>(proxy);
    IDevice* system = proxy ? proxy->GetDevice() : m_sources->FindSystemDevice(camera.DeviceText());
    int number = static_cast<int>(camera.GetNumber());
    if (camera.GetType() == CameraId::typeSource) {
        ::ISDKMediaDatabase* media = proxy ? proxy->GetMediaDatabase() : nullptr;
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
    if (m_playing)
        return;
    const QString name = DisplayNameOf(proxy, camera);
    int count = 0, capacity = 0;
    if (!proxy || SiteIsDown(proxy)) {
        m_messageText =
            TileText(1250, "Device '%s' belongs to unconnected site", name.isEmpty() ? camera.DeviceText() : name);
    } else if (camera.GetStream() == 3 && proxy == m_sources->FindTranscodingProxy(camera.DeviceText()) &&
               (!m_sources->GetTranscoderSessions(proxy, count, capacity) || count == kUnknownSessions ||
                capacity == kUnknownSessions)) {
        m_messageText = TileText(1695, "Currently no transcoder session is available");
    } else {
        m_messageText = DeviceConnectionMessage(proxy->GetConnectionState(), name);
    }
    UpdateOverlays();
}

void CTNXCameoWindow::ConnectStreams()
{
    ISDKVideoInput* input = m_sources->FindCamera(m_currentCamera);
    ObserveVideoInput(input);
    AttachInputControl(input);
    CComPtr<TNX::IDataStream> video, audio;
    if (m_currentCamera.GetType() || m_audioCamera.GetType())
        GetStreams(&video.p, &audio.p);
    if (video) {
        if (m_currentCamera.GetType() == CameraId::typeTrack && m_pICameo)
            m_pICameo->put_TrackMode(0);
        CComPtr<IUnknown> unk;
        VT_SDK_CALL(u"CTNXCameoWindow::GetStreams", video->QueryInterface(&unk));
        SetVideoStream(unk);
        if (m_pIVideoStream)
            StartDeviceTime();
        // A live camera with a picture goes by its input's name.
        if (m_pIVideoStream && m_currentCamera.GetType() == CameraId::typeVideo && input && !input->GetVideoLoss() &&
            !input->GetName().isEmpty())
            SetTitle(input->GetName());
    }
    if (m_audioEnabled && audio) {
        CComPtr<IUnknown> unk;
        audio->QueryInterface(&unk);
        if (m_audioStream) {
            m_sources->RemoveAudioStream(m_audioStream);
            CleanStream(m_audioStream);
        }
        m_audioStream = unk;
        m_sources->AddAudioStream(m_audioStream);
        if (GetActive() && AudioAllowed())
            m_sources->SetActiveAudioStream(m_audioStream);
    }
    if (m_playing && m_videoInput)
        ApplyImageSettings();
}

void CTNXCameoWindow::GetStreams(TNX::IDataStream** ppVideo, TNX::IDataStream** ppAudio)
{
    *ppVideo = *ppAudio = nullptr;
    if (m_kind03Player && m_currentCamera.GetStream() == 3)
        CreateTCodedStreams(ppVideo, ppAudio);
    else if (m_controller) {
        m_controller->GetStreams(this, m_currentCamera, m_audioCamera, ppVideo, ppAudio);
        if (m_currentCamera.GetType() == CameraId::typeSource && *ppVideo && m_sources->GetPlayerKind(m_parent) == 1)
            ChooseSourceProtocol(*ppVideo, *ppAudio);
    }
}

// An associated source in the viewer's player goes over the transcoded protocol where its
// device is reached through a transcoding device that takes it, else over TCP.
void CTNXCameoWindow::ChooseSourceProtocol(TNX::IDataStream* video, TNX::IDataStream* audio)
{
    const auto put = [](TNX::IDataStream* stream, LONG protocol) {
        if (!stream)
            return S_OK;
        const HRESULT hr = stream->put_Protocol(protocol);
        if (FAILED(hr) && hr != E_NOTIMPL)
            TraceHResult(u"CTNXCameoWindow::GetStreams HRESULT(pDSVideo->put_Protocol(protocol))", hr);
        return hr;
    };
    const LONG stream = m_currentCamera.GetStream();
    if (stream == 3) {
        put(video, TNX::speTCPTranscoded);
        put(audio, TNX::speTCPTranscoded);
        return;
    }
    if (stream == 0 && m_sources->FindTranscodingProxy(m_currentCamera.DeviceText()) &&
        SUCCEEDED(put(video, TNX::speTCPTranscoded))) {
        put(audio, TNX::speTCPTranscoded);
        m_currentCamera = CameraId(m_currentCamera, 3);
        if (m_controller)
            m_controller->SetEventStreamTranscoded(this, video);
        return;
    }
    put(video, TNX::speTCP);
    put(audio, TNX::speTCP);
}

// A transcoded stream is played back from the transcoding device at its newest picture, by a
// controller of the tile's own, so that the player's play mode and time do not reach it.
void CTNXCameoWindow::CreateTCodedStreams(TNX::IDataStream** ppVideoStream, TNX::IDataStream** ppAudioStream)
{
    if (!m_transcodingController) {
        m_transcodingController = std::make_unique<CTNXPlaybackController>(nullptr, 1, m_sources->GetPlaybackSources());
        CComPtr<TNX::IPlaybackController> sdk;
        sdk.Attach(m_transcodingController->GetPlaybackController());
        if (sdk)
            VT_SDK_CALL(u"CTNXCameoWindow::CreateTCodedStreams", sdk->Play(100));
        m_transcodingController->SetPlaybackTime(kNewestPicture);
    }
    m_transcodingController->GetStreams(this, m_currentCamera, m_audioCamera, ppVideoStream, ppAudioStream);
    const auto transcoded = [](TNX::IDataStream* stream) {
        const HRESULT hr = stream->put_Protocol(TNX::speTCPTranscoded);
        if (FAILED(hr) && hr != E_NOTIMPL)
            TraceHResult(u"CTNXCameoWindow::CreateTCodedStreams "
                         u"HRESULT((*ppVideoStream)->put_Protocol(TNX::speTCPTranscoded))",
                         hr);
    };
    if (*ppVideoStream)
        transcoded(*ppVideoStream);
    if (*ppAudioStream)
        transcoded(*ppAudioStream);
}

void CTNXCameoWindow::OnMediaFileClosed(const QString& path)
{
    if (m_currentCamera.GetType() == CameraId::typeTrack && m_currentCamera.DeviceText() == path)
        SetCamera(CameraId());
}

void CTNXCameoWindow::CleanStream(IUnknown* stream)
{
    if (!stream)
        return;
    if (m_transcodingController)
        m_transcodingController->CleanMediaSession(this, stream);
    if (m_controller)
        m_controller->CleanMediaSession(this, stream);
}

void CTNXCameoWindow::SetVideoStream(IUnknown* stream)
{
    const bool show = stream != nullptr;
    if (stream == m_pIVideoStream.p) {
        if (m_AxWindow)
            ::ShowWindow(m_AxWindow, show ? SW_SHOW : SW_HIDE);
        return;
    }
    if (m_pIVideoStream) {
        StopPTZ();
        m_dewarpPending = false;
        ReleaseStreamControls();
        if (m_viewKind != 0) {
            m_viewKind = 0;
            UpdateCapabilities();
            Notify([&](ISDKCameoEvents* o) { o->OnViewTypeChanged(m_number, 0); });
        }
        m_textSink->Unadvise();
    }
    m_pIVideoStream = stream;
    if (stream) {
        // The text comes from the stream's text provider where it has one.
        CComPtr<TNX::ITextDataSource> source;
        CComPtr<IUnknown> provider;
        if (SUCCEEDED(stream->QueryInterface(&source)) && source)
            source->get_TextProvider(&provider);
        m_textSink->Advise(provider ? provider.p : stream);
        m_streamSink->Advise(stream);
    } else {
        m_streamSink->Unadvise();
    }
    HRESULT hr = m_pICameo ? m_pICameo->SetVideoStream(stream) : E_POINTER;
    if (SUCCEEDED(hr)) {
        if (stream && m_controller)
            SetEnableKeyFrameModeOnly(m_controller->GetEnableKeyFrameModeOnly());
    } else if (stream) {
        TraceIn(TraceGroup::Player, TRACE_ERROR, u"CTNXCameoWindow::SetVideoStream",
                u"SetVideoStream on ICameo failed for camera %d", static_cast<int>(m_currentCamera.GetNumber()));
        if (m_AxWindow)
            ::ShowWindow(m_AxWindow, SW_HIDE);
        m_pIVideoStream.Release();
        if (m_currentCamera.IsValid())
            SetCamera(CameraId());
        return;
    }
    if (m_AxWindow)
        ::ShowWindow(m_AxWindow, show ? SW_SHOW : SW_HIDE);
    UpdateRecordStateForStream();
    UpdateOverlays();
}

void CTNXCameoWindow::DisconnectVideo()
{
    m_playing = false;
    m_transcoderConnected = false;
    StopFallback();
    ClearSettingsIndicator();
    ForgetVideoInput();
    // The input's states no longer concern the tile: a present signal, no motion, no alarm.
    SetVideoInputFlags(0);
    if (m_kind03Player && m_currentCamera.GetType() == CameraId::typeVideo)
        if (CSystemDevice* record = DewarpingRecord(m_sources->FindSystemDevice(m_currentCamera.DeviceText()))) {
            const CameoDewarpView shown = GetDewarpView();
            record->SetDewarpedView({shown.pan, shown.tilt, shown.zoom});
        }
    if (m_pIVideoStream) {
        const CComPtr<IUnknown> old = m_pIVideoStream;
        SetVideoStream(nullptr);
        CleanStream(old);
    }
    m_hasCamera = m_currentCamera.IsValid();
    StopDeviceTime();
    m_requestedZoom = m_currentZoom;
}

void CTNXCameoWindow::DisconnectAudio()
{
    m_audioReady = false;
    if (!m_audioStream)
        return;
    m_sources->RemoveAudioStream(m_audioStream);
    CleanStream(m_audioStream);
    m_audioStream.Release();
    if (GetActive() && AudioAllowed())
        m_sources->SetActiveAudioStream(nullptr);
}

void CTNXCameoWindow::SetTitle(const QString& title)
{
    m_title = title;
    UpdateOverlayTexts();
}

// ---- properties ----

void CTNXCameoWindow::SetDecorationMode(int mode)
{
    if (mode == m_decorationMode)
        return;
    m_decorationMode = mode;
    Layout();
    UpdateOverlays();
}

void CTNXCameoWindow::SetActive(bool active)
{
    if (!m_pICameo || GetActive() == active)
        return;
    m_pICameo->put_Active(active ? VARIANT_TRUE : VARIANT_FALSE);
    if (!active) {
        StopPTZ();
        LONG mode = 0;
        m_pICameo->get_TrackMode(&mode);
        m_savedTrackMode = mode;
        if (mode != 0)
            m_pICameo->put_TrackMode(0);
    } else {
        if (m_savedTrackMode != 0)
            m_pICameo->put_TrackMode(m_savedTrackMode);
        if (m_audioEnabled && m_audioStream && AudioAllowed())
            m_sources->SetActiveAudioStream(m_audioStream);
        // A live camera of a recording server is recorded there, not by the workstation.
        if (m_currentCamera.GetType() == CameraId::typeVideo) {
            const IDevice* system = m_sources->FindSystemDevice(m_currentCamera.DeviceText());
            if (system && IsRecordingServerType(system->GetTypeCode()))
                SetRecordState(kRecordUnavailable);
        }
    }
}

bool CTNXCameoWindow::GetActive()
{
    VARIANT_BOOL active = VARIANT_FALSE;
    return m_pICameo && SUCCEEDED(m_pICameo->get_Active(&active)) && active != VARIANT_FALSE;
}

int CTNXCameoWindow::GetTrackMode()
{
    LONG mode = 0;
    if (m_pICameo)
        m_pICameo->get_TrackMode(&mode);
    return static_cast<int>(mode);
}

void CTNXCameoWindow::SetEnableKeyFrameModeOnly(bool on)
{
    CComPtr<TNX::IDataStream> stream;
    if (!m_pIVideoStream || FAILED(m_pIVideoStream->QueryInterface(&stream)))
        return;
    const HRESULT hr = stream->put_KeyFrameMode(on ? 1 : 0);
    if (FAILED(hr) && hr != E_NOTIMPL)
        TraceHResult(u"CTNXCameoWindow::SetEnableKeyFrameModeOnly HRESULT(put_KeyFrameMode(bEnable?1:0))", hr);
}

void CTNXCameoWindow::ShowWatermark(bool on)
{
    if (!m_pICameo)
        return;
    const HRESULT hr = m_pICameo->put_OverlayMode(on ? TNX::omeWatermark : TNX::omeOverlayIsOff);
    if (FAILED(hr))
        TraceHResult(u"CTNXCameoWindow::ShowWatermark "
                     u"HRESULT(m_pICameo->put_OverlayMode(bShow ? TNX::omeWatermark : TNX::omeOverlayIsOff))",
                     hr);
}

IUnknown* CTNXCameoWindow::GetControl()
{
    IUnknown* unk = nullptr;
    if (m_pICameo)
        m_pICameo->QueryInterface(&unk);
    return unk;
}

bool CTNXCameoWindow::IsDragHandle(POINT point)
{
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    if (m_decorationMode == 1 && point.y >= client.top && point.y < client.top + kTitleBand) {
        const RECT actions{client.right - 30, 2, client.right - 4, 15};
        return !Inside(actions, point);
    }
    const RECT dragPoint{client.left + 4, client.top + 1, client.left + 4 + 23, client.top + 1 + 15};
    return Inside(dragPoint, point);
}

bool CTNXCameoWindow::IsTranscodedStreamOf(const CameraId& camera) const
{
    if (!m_playing || m_currentCamera.GetStream() != 3 || m_currentCamera.DeviceText() != camera.DeviceText())
        return false;
    if (m_currentCamera.GetType() == CameraId::typeVideo)
        return m_currentCamera.GetNumber() == camera.GetNumber();
    if (m_currentCamera.GetType() == CameraId::typeSource) {
        ::ISDKMediaDatabase* media = SourceMedia(m_currentCamera);
        return media &&
               static_cast<ULONG>(media->GetTrackCameraNumber(static_cast<int>(m_currentCamera.GetNumber()))) ==
                   camera.GetNumber();
    }
    return false;
}

// An associated source is a track of its device's media object.
::ISDKMediaDatabase* CTNXCameoWindow::SourceMedia(const CameraId& source) const
{
    ISDKDeviceProxy* proxy = m_sources->FindDeviceProxy(source.DeviceText());
    return proxy ? proxy->GetMediaDatabase() : nullptr;
}

QString CTNXCameoWindow::SourceName(const CameraId& source) const
{
    ::ISDKMediaDatabase* media = SourceMedia(source);
    return media ? media->GetTrackName(static_cast<int>(source.GetNumber())) : QString();
}

void CTNXCameoWindow::ReplaceDevice(const QString& oldDevice, const QString& newDevice)
{
    if (m_currentCamera.DeviceText() == oldDevice)
        SetCamera(CameraId(m_currentCamera, newDevice));
    if (m_audioCamera.DeviceText() == oldDevice)
        SetCamera(CameraId(m_audioCamera, newDevice));
}

// ---- window ----

void CTNXCameoWindow::MoveWindow(const RECT& rect)
{
    CWnd::MoveWindow(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
}

void CTNXCameoWindow::Redraw()
{
    RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

void CTNXCameoWindow::HideCameo()
{
    if (m_AxWindow)
        ::ShowWindow(m_AxWindow, SW_HIDE);
    UpdateOverlays();
    m_painted = false;
    Invalidate();
    m_fadeStep = 0;
    m_fadeOpacity = 0;
    FadeStep();
}

void CTNXCameoWindow::ShowCameo()
{
    if (m_AxWindow && m_pIVideoStream)
        ::ShowWindow(m_AxWindow, SW_SHOW);
    Layout();
    UpdateOverlays();
}

void CTNXCameoWindow::OnSize(UINT, int, int)
{
    Layout();
}

void CTNXCameoWindow::Layout()
{
    RECT c{};
    ::GetClientRect(m_hWnd, &c);
    const int top = c.top + TitleBand();
    const int w = std::max<int>(0, c.right - c.left), h = std::max<int>(0, c.bottom - top);
    if (m_AxWindow && !m_frozen)
        ::MoveWindow(m_AxWindow, c.left, top, w, h, TRUE);
    if (m_stillPicture.GetSafeHwnd())
        ::MoveWindow(m_stillPicture.GetSafeHwnd(), c.left, top, w, h, TRUE);
    m_zoom.SetTargetRect(NavigatorRect());
    LayoutOverlays();
}

void CTNXCameoWindow::OnPaint()
{
    CPaintDC dc(this);
    if (!m_AxWindow || !::IsWindowVisible(m_AxWindow)) {
        RECT c{};
        ::GetClientRect(m_hWnd, &c);
        c.top += TitleBand();
        const int w = c.right - c.left, h = c.bottom - c.top;
        if (w > 0 && h > 0) {
            // Four corners, blended across the area as the two triangles of a gradient fill do.
            QImage image(w, h, QImage::Format_RGB32);
            const QColor tl(67, 86, 101), tr(55, 58, 77), br(33, 38, 58), bl(56, 61, 80);
            for (int y = 0; y < h; ++y) {
                QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
                const double v = h > 1 ? double(y) / (h - 1) : 0;
                for (int x = 0; x < w; ++x) {
                    const double u = w > 1 ? double(x) / (w - 1) : 0;
                    // Upper-right triangle: tl, tr, br; lower-left: tl, br, bl.
                    double a, b, d, e; // weights of tl, tr, br, bl
                    if (u >= v) {
                        a = 1 - u;
                        b = u - v;
                        d = v;
                        e = 0;
                    } else {
                        a = 1 - v;
                        b = 0;
                        d = u;
                        e = v - u;
                    }
                    const auto mix = [&](int (QColor::*part)() const) {
                        return static_cast<int>(
                            std::lround(a * (tl.*part)() + b * (tr.*part)() + d * (br.*part)() + e * (bl.*part)()));
                    };
                    line[x] = qRgb(mix(&QColor::red), mix(&QColor::green), mix(&QColor::blue));
                }
            }
            vt::ui::PaintImage(dc.GetSafeHdc(), c, image);
        }
    }
    if (m_AxWindow && !m_painted) {
        m_painted = true;
        if (m_parent)
            m_parent->PostMessage(WM_CAMEO_PAINTED, m_number, 0);
    }
}

// Mouse input on the tile itself (the control takes it over the video) goes to the player.
void CTNXCameoWindow::ForwardToParent(UINT message, WPARAM keys, POINT p)
{
    if (!m_parent)
        return;
    ::MapWindowPoints(m_hWnd, m_parent->GetSafeHwnd(), &p, 1);
    m_parent->SendMessage(message, keys, MAKELPARAM(static_cast<WORD>(p.x), static_cast<WORD>(p.y)));
}

void CTNXCameoWindow::OnLButtonDown(UINT flags, CPoint p)
{
    if (m_currentCamera.GetType() == CameraId::typeDevice && IsNavigatorShown())
        StartPointerPan(p);
    ForwardToParent(WM_LBUTTONDOWN, flags, p);
}
void CTNXCameoWindow::OnLButtonUp(UINT flags, CPoint p)
{
    if (m_currentCamera.GetType() == CameraId::typeDevice && m_stillPicture.GetSafeHwnd())
        m_stillPicture.SetFocus();
    StopPointerPan();
    ForwardToParent(WM_LBUTTONUP, flags, p);
}
// A double click on an empty tile would maximise nothing.
void CTNXCameoWindow::OnLButtonDblClk(UINT flags, CPoint p)
{
    if (m_currentCamera.IsValid())
        ForwardToParent(WM_LBUTTONDBLCLK, flags, p);
}
void CTNXCameoWindow::OnRButtonDown(UINT flags, CPoint p)
{
    ForwardToParent(WM_RBUTTONDOWN, flags, p);
}
// Also from the still picture, which gives the tile no press: the player activates the tile by a
// left click first, so that its menu is the clicked tile's.
void CTNXCameoWindow::OnRButtonUp(UINT flags, CPoint p)
{
    ForwardToParent(WM_LBUTTONDOWN, flags | MK_LBUTTON, p);
    ForwardToParent(WM_LBUTTONUP, flags, p);
    ForwardToParent(WM_RBUTTONUP, flags, p);
}
void CTNXCameoWindow::OnMouseMove(UINT flags, CPoint p)
{
    ForwardToParent(WM_MOUSEMOVE, flags, p);
    if (IsNavigatorShown()) {
        FollowPointerPan(flags, p);
    } else if (!(flags & MK_LBUTTON)) {
        if (m_currentCamera.IsValid() && IsDragHandle(p)) {
            SetTileCursor(QCursor(Qt::PointingHandCursor));
            return;
        }
        // Track mode 2: the picture is the control's to move; other modes the control points.
        const int mode = GetActive() ? GetTrackMode() : 0;
        RECT c{};
        ::GetClientRect(m_hWnd, &c);
        if (mode == 2 && !Inside(CameoOverlayRects::Record(c), p) && !Inside(CameoOverlayRects::Actions(c), p))
            SetTileCursor(CameoMoveCursor());
        else if (mode == 0 || mode == 2)
            SetTileCursor(QCursor(Qt::ArrowCursor));
    }
}

BOOL CTNXCameoWindow::OnMouseWheel(UINT, short delta, CPoint screen)
{
    POINT p = screen;
    ::ScreenToClient(m_hWnd, &p);
    if (m_currentCamera.GetType() == CameraId::typeDevice) {
        RECT c{};
        ::GetClientRect(m_hWnd, &c);
        if (!GetActive() || !Inside(c, p))
            return TRUE;
        WheelZoom(delta);
    }
    if (m_parent) {
        ::MapWindowPoints(m_hWnd, m_parent->GetSafeHwnd(), &p, 1);
        m_parent->PostMessage(WM_MOUSEWHEEL, 0, MAKELPARAM(static_cast<WORD>(p.x), static_cast<WORD>(p.y)));
    }
    return TRUE;
}

LRESULT CTNXCameoWindow::OnCloseAction(WPARAM, LPARAM)
{
    const CameraId old = m_currentCamera;
    SetCamera(CameraId());
    RestoreImageSettings(old);
    return 0;
}

LRESULT CTNXCameoWindow::OnWindowAction(WPARAM, LPARAM l)
{
    const POINT p{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
    ForwardToParent(WM_LBUTTONDOWN, MK_LBUTTON, p);
    ForwardToParent(WM_LBUTTONUP, 0, p);
    ForwardToParent(WM_LBUTTONDBLCLK, MK_LBUTTON, p);
    return 0;
}

LRESULT CTNXCameoWindow::OnApplyZoom(WPARAM, LPARAM)
{
    ApplyZoom(m_currentZoom);
    return 0;
}

LRESULT CTNXCameoWindow::OnQuery(WPARAM what, LPARAM)
{
    const auto* device = dynamic_cast<CDevice*>(m_sources->FindDeviceProxy(m_currentCamera.DeviceText()));
    const QString address = device ? device->GetAddress() : QString();
    const qsizetype colon = address.indexOf(u':');
    switch (what) {
    case 0:
        return static_cast<LRESULT>(::inet_addr(address.left(colon).toLatin1().constData()));
    case 1: {
        bool ok = false;
        const int port = colon < 0 ? 0 : address.mid(colon + 1).toInt(&ok);
        return ok ? port : 80;
    }
    case 2:
        return static_cast<LRESULT>(m_currentCamera.GetNumber());
    case 3:
        return GetActive() ? 1 : 0;
    case 4:
        return m_overlays && m_overlays->record && m_overlays->record->IsWindowVisible() ? 1 : 0;
    case 5:
        return IsNavigatorShown() ? 1 : 0;
    default:
        return -1;
    }
}

// ---- digital zoom ----

void CTNXCameoWindow::SetDigitalZoom(const CameoZoom& zoom)
{
    // A factor of zero or less names no part of the picture (and would divide by zero below).
    if (!IsZoomFactor(zoom.factor))
        return;
    m_requestedZoom = zoom;
    if (m_pIVideoStream || m_currentCamera.GetType() == CameraId::typeDevice)
        ApplyZoom(zoom);
}

void CTNXCameoWindow::ApplyZoom(const CameoZoom& zoom)
{
    m_zoom.m_bEnabled = CanShowZoomNavigator();
    const float factor = std::max(1.0f, zoom.factor);
    const int limit = 1000 - static_cast<int>(1000 / factor);
    m_currentZoom = {std::clamp(zoom.x, 0, std::max(0, limit)), std::clamp(zoom.y, 0, std::max(0, limit)), factor};
    // The navigator clamps the viewport and hands it back through OnViewPortChange, which puts it
    // in force on the video or the still picture.
    const CameoZoom& z = m_currentZoom;
    CZoomWindow& navigator = m_zoom.Window();
    navigator.SetZoom(1 / z.factor, (z.x + 500 / z.factor) / 1000, (z.y + 500 / z.factor) / 1000);
    navigator.EndDrag();
    m_zoom.UpdateVisibility();
    if (m_currentZoom.factor != 1.0f) {
        navigator.MoveToRect(NavigatorRect());
        m_zoom.m_nState = CCameoDigitalZoom::kMayShow;
        m_zoom.UpdateVisibility();
    }
    Notify([&](ISDKCameoEvents* o) { o->OnCameoDigitalZoomChanged(m_number, m_currentZoom.factor); });
}

void CTNXCameoWindow::OnViewPortChange(float scale, float cx, float cy)
{
    const float factor = 1 / scale;
    const int limit = 1000 - static_cast<int>(scale * 1000);
    const auto corner = [&](float centre) {
        return std::clamp(static_cast<int>(std::floor(centre * 1000 - scale * 500 + 0.5)), 0, std::max(0, limit));
    };
    const bool changed = factor != m_currentZoom.factor;
    m_currentZoom = {corner(cx), corner(cy), factor};
    const int type = m_currentCamera.GetType();
    if (type == CameraId::typeVideo || type == CameraId::typeTrack || type == CameraId::typeSource) {
        if (m_view) {
            CComPtr<TNX::IZoomControl> control;
            if (SUCCEEDED(m_view->get_ZoomControl(&control)) && control)
                control->SetZoom(cx, cy, factor);
        }
    }
    // A frozen picture is the still window's, so it follows the viewport too.
    if (type == CameraId::typeDevice || !m_currentCamera.IsValid() || m_frozen)
        m_stillPicture.SetViewport(scale, cx, cy);
    if (!changed)
        return;
    // Back at the whole picture (the navigator's wheel can get there) there is nothing to navigate.
    if (factor == 1.0f)
        m_zoom.UpdateVisibility();
    Notify([&](ISDKCameoEvents* o) { o->OnCameoDigitalZoomChanged(m_number, m_currentZoom.factor); });
}

RECT CTNXCameoWindow::NavigatorRect() const
{
    RECT c{};
    if (m_hWnd)
        ::GetClientRect(m_hWnd, &c);
    const int t = c.top + TitleBand();
    const bool deviceTime =
        m_deviceTimeShown && m_currentCamera.IsValid() && m_currentCamera.GetType() != CameraId::typeDevice;
    const int left = c.left + 4;
    const int top = (m_decorationMode == 1 ? t + 4 : c.top + 22) + (deviceTime ? 18 : 0);
    const int width = static_cast<int>((c.right - c.left) * 0.15f);
    const int height = static_cast<int>((c.bottom - t) * 0.15f);
    return {left, top, left + std::max(0, width), top + std::max(0, height)};
}

// The navigator may show while the tile shows a source it can magnify.
bool CTNXCameoWindow::CanShowZoomNavigator() const
{
    if (!m_currentCamera.IsValid() || !(m_actionFlags & 0x04) || m_frozen)
        return false;
    if (IsLive(m_currentCamera) || m_currentCamera.GetType() == CameraId::typeSource)
        return m_sources->FindDeviceProxy(m_currentCamera.DeviceText()) != nullptr ||
               m_sources->FindTranscodingProxy(m_currentCamera.DeviceText()) != nullptr;
    return true;
}

void CTNXCameoWindow::UpdateZoomNavigator()
{
    m_zoom.m_bEnabled = CanShowZoomNavigator();
    m_zoom.UpdateVisibility();
}

void CTNXCameoWindow::ResetZoomNavigator()
{
    StopPanTimer();
    m_zoom.Window().SetZoom(1.0f, 0.5f, 0.5f);
    UpdateZoomNavigator();
}

void CTNXCameoWindow::MoveDigitalZoom(int flags)
{
    const int step = static_cast<int>(50 / m_currentZoom.factor);
    CameoZoom z = m_currentZoom;
    if (flags & 0x1)
        z.x += step;
    else if (flags & 0x2)
        z.x -= step;
    if (flags & 0x4)
        z.y += step;
    else if (flags & 0x8)
        z.y -= step;
    SetDigitalZoom(z);
}

void CTNXCameoWindow::SetDigitalZoomFactor(float factor)
{
    if (factor == m_currentZoom.factor || !IsZoomFactor(factor))
        return;
    const CameoZoom z = m_currentZoom;
    RECT c{};
    ::GetClientRect(m_hWnd, &c);
    POINT cursor{};
    ::GetCursorPos(&cursor);
    ::ScreenToClient(m_hWnd, &cursor);
    const int width = c.right - c.left, height = c.bottom - c.top;
    if (!Inside(c, cursor) || width <= 0 || height <= 0) {
        const int d = static_cast<short>(500 / z.factor) - static_cast<short>(500 / factor);
        SetDigitalZoom({z.x + d, z.y + d, factor});
        return;
    }
    // The picture point under the cursor becomes the centre; the cursor follows it there.
    const double px = double(cursor.x) / width * 1000, py = double(cursor.y) / height * 1000;
    const int nx = static_cast<int>(px / z.factor + z.x - static_cast<short>(500 / factor));
    const int ny = static_cast<int>(py / z.factor + z.y - static_cast<short>(500 / factor));
    SetDigitalZoom({nx, ny, factor});
    const CameoZoom& in = m_currentZoom;
    POINT to{static_cast<LONG>(static_cast<int>((nx - in.x) / 1000.0 * width) * factor + width / 2),
             static_cast<LONG>(static_cast<int>((ny - in.y) / 1000.0 * height) * factor + height / 2)};
    ::ClientToScreen(m_hWnd, &to);
    ::SetCursorPos(to.x, to.y); // a platform may refuse to move the pointer: nothing else depends on it
}

void CTNXCameoWindow::WheelZoom(short delta)
{
    if (!IsNavigatorShown()) {
        if (HasValidCamera() && !CanPTZ() && delta > 0)
            if (auto* player = dynamic_cast<CTNXPlayerWnd*>(m_parent))
                player->SetDigitalZoomFactor(kZoomStep);
    } else {
        for (int notches = delta / 120; notches > 0 && m_currentZoom.factor < 15.99f; --notches)
            SetDigitalZoomFactor(m_currentZoom.factor * kZoomStep);
        for (int notches = delta / 120; notches < 0 && m_currentZoom.factor > 1.01f; ++notches)
            SetDigitalZoomFactor(m_currentZoom.factor / kZoomStep);
    }
    SetCursorAfterPan();
    if (m_currentZoom.factor != 1.0f) {
        m_zoom.Window().MoveToRect(NavigatorRect());
        m_zoom.m_nState = CCameoDigitalZoom::kMayShow;
        m_zoom.UpdateVisibility();
    }
}

// ---- panning ----

void CTNXCameoWindow::PanDigitalZoom(int dx, int dy)
{
    if (!IsNavigatorShown())
        return;
    if (dx == 0 && dy == 0) {
        StopPanTimer();
        return;
    }
    m_panX = 5 * dx;
    m_panY = 5 * dy;
    m_panning = SetTimer(kCameoPanTimer, kCameoPanPeriod) != 0;
    PanStep();
}

void CTNXCameoWindow::PanStep()
{
    const CameoZoom& z = m_currentZoom;
    ApplyZoom({z.x + static_cast<short>(m_panX / z.factor), z.y + static_cast<short>(m_panY / z.factor), z.factor});
}

void CTNXCameoWindow::StopPanTimer()
{
    if (m_panning && m_hWnd)
        KillTimer(kCameoPanTimer);
    m_panning = false;
}

// The video area outside the title band, the drag point and the navigator. A press on the
// navigator reaches the tile too (to activate it) and must not start a pan that no release ends.
bool CTNXCameoWindow::IsPannable(POINT p)
{
    RECT c{};
    ::GetClientRect(m_hWnd, &c);
    c.top += TitleBand();
    RECT navigator{};
    if (IsNavigatorShown()) {
        ::GetWindowRect(m_zoom.Window().GetSafeHwnd(), &navigator);
        ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&navigator), 2);
    }
    RECT record{};
    if (m_overlays && m_overlays->record && m_overlays->record->IsWindowVisible()) {
        ::GetWindowRect(m_overlays->record->GetSafeHwnd(), &record);
        ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&record), 2);
    }
    return Inside(c, p) && !IsDragHandle(p) && !Inside(navigator, p) && !Inside(record, p);
}

void CTNXCameoWindow::StartPointerPan(POINT p)
{
    if (!IsPannable(p))
        return;
    FollowPointerPan(MK_LBUTTON, p);
    m_panning = SetTimer(kCameoPanTimer, kCameoPanPeriod) != 0;
    PanStep();
}

void CTNXCameoWindow::FollowPointerPan(UINT keys, POINT p)
{
    if (!((keys & MK_LBUTTON) && m_panning) && !IsPannable(p)) {
        StopPanTimer();
        SetTileCursor(QCursor(IsDragHandle(p) ? Qt::PointingHandCursor : Qt::ArrowCursor));
        return;
    }
    RECT c{};
    ::GetClientRect(m_hWnd, &c);
    const int w = c.right - c.left, h = c.bottom - c.top;
    if (w < 2 || h < 2)
        return;
    // The further from the middle, the faster: 50 thousandths a step at the edges.
    m_panX = (p.x - w / 2) * 50 / (w / 2);
    m_panY = (p.y - h / 2) * 50 / (h / 2);
    SetTileCursor(GetActive() ? DirectionCursor(DirectionCursorId(p, {w, h})) : QCursor(Qt::ArrowCursor));
}

void CTNXCameoWindow::StopPointerPan()
{
    StopPanTimer();
    SetCursorAfterPan();
}

void CTNXCameoWindow::SetCursorAfterPan()
{
    if (m_currentZoom.factor <= 1.01f) {
        if (!CanPTZ())
            SetTileCursor(QCursor(Qt::ArrowCursor));
        return;
    }
    POINT p{};
    ::GetCursorPos(&p);
    ::ScreenToClient(m_hWnd, &p);
    RECT c{};
    ::GetClientRect(m_hWnd, &c);
    SetTileCursor(GetActive() ? DirectionCursor(DirectionCursorId(p, {c.right - c.left, c.bottom - c.top}))
                              : QCursor(Qt::ArrowCursor));
}

void CTNXCameoWindow::SetTileCursor(const QCursor& cursor)
{
    // The video and the still picture show the tile's cursor: they set none of their own.
    if (QWidget* widget = m_hWnd ? vt::ui::WidgetOf(m_hWnd) : nullptr)
        widget->setCursor(cursor);
}

// ---- events ----

HRESULT CTNXCameoWindow::OnSinkEvent(SinkKind kind, DISPID id, const std::vector<CComVariant>& args)
{
    switch (kind) {
    case kCameoSink:
        if (id == TNX::_ICameoEvents::Dispid::MouseAction)
            OnMouseAction(DispatchArgLong(args, 0), DispatchArgLong(args, 1), DispatchArgLong(args, 2));
        else if (id == TNX::_ICameoEvents::Dispid::VideoStatus)
            OnVideoStatus(DispatchArgLong(args, 0), DispatchArgLong(args, 1), DispatchArgLong(args, 2));
        else if (id == TNX::_ICameoEvents::Dispid::InformationChanged)
            OnInformationChanged(DispatchArgObject<IUnknown>(args, 0));
        else if (id == kCameoVcaStateChanged)
            OnVcaStateChanged(DispatchArgLong(args, 0));
        else
            return DISP_E_MEMBERNOTFOUND;
        return S_OK;
    case kTrackerSink:
        if (id == TNX::_IObjectTrackerEvents::Dispid::TrackModeChanged) {
            const LONG mode = DispatchArgLong(args, 0);
            if (m_pICameo)
                m_pICameo->put_TrackMode(mode);
            Notify([&](ISDKCameoEvents* o) { o->OnTrackModeChanged(m_number, mode); });
        }
        return S_OK;
    case kTextSink:
        if (id == TNX::_ITextEvents::Dispid::TextMessage && args.size() >= 2) {
            const DATE time = args[0].vt == VT_DATE ? args[0].date : (args[0].vt == VT_R8 ? args[0].dblVal : 0);
            const QString text = args[1].vt == VT_BSTR ? vt::FromBstr(args[1].bstrVal) : QString();
            Notify([&](ISDKCameoEvents* o) { o->OnTextMessageReceived(m_number, time, text); });
        }
        return S_OK;
    case kStreamSink:
        if (id == TNX::_IDataStreamEvents::Dispid::ConnectionStateChanged)
            OnStreamConnectionState(DispatchArgLong(args, 1));
        else if (id == TNX::_IDataStreamEvents::Dispid::VolumeChanged)
            OnStreamVolumeChanged(DispatchArgLong(args, 1));
        return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
}

void CTNXCameoWindow::OnMouseAction(LONG action, LONG keys, LONG point)
{
    static constexpr UINT kMessages[] = {WM_LBUTTONDOWN, WM_LBUTTONUP,     WM_LBUTTONDBLCLK, WM_RBUTTONDOWN,
                                         WM_RBUTTONUP,   WM_RBUTTONDBLCLK, WM_MOUSEMOVE,     WM_MOUSEWHEEL,
                                         WM_MBUTTONDOWN, WM_MBUTTONUP,     WM_MBUTTONDBLCLK};
    if (action < 0 || action > 10)
        return;
    POINT p{static_cast<short>(point & 0xFFFF), static_cast<short>((point >> 16) & 0xFFFF)};
    p.y += TitleBand();
    const bool active = GetActive();
    // In an active tile that is zoomed in, the left button pans the magnified part.
    if (action == 0 && active && IsNavigatorShown()) {
        StartPointerPan(p);
        return;
    }
    if (action == 0 && active && !IsDragHandle(p) && CanPTZ())
        return; // the control moves the camera itself
    if (action == 0 && !active)
        TrackModeForPress(true);
    if (action == 1) {
        const bool panned = active && IsNavigatorShown();
        StopPointerPan();
        TrackModeForPress(false);
        if (panned)
            return;
    }
    ForwardToParent(kMessages[action], static_cast<WPARAM>(static_cast<ULONG>(keys)), p);
    if (action == 6 && IsNavigatorShown())
        FollowPointerPan(static_cast<UINT>(keys) & 0xFFFF, p);
    if (action == 7) {
        m_wheelFlag = !m_wheelFlag;
        if (m_wheelFlag)
            WheelZoom(static_cast<short>((static_cast<ULONG>(keys) >> 16) & 0xFFFF));
    }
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

// A transcoded stream that is lost gets a while to come back before its backup takes over, but
// only while the transcoding device has sessions to give.
void CTNXCameoWindow::OnStreamConnectionState(LONG state)
{
    // A recorded track whose recorder went away stops, telling so as a lost device does.
    if (state == TNX::creConnectionLost && m_currentCamera.GetType() == CameraId::typeTrack) {
        m_playing = false;
        m_messageText = DeviceConnectionMessage(state, m_title);
        if (m_hWnd)
            Invalidate();
        return;
    }
    if (!m_kind03Player || m_selector != 1 || m_currentCamera.GetStream() != 3 || m_transcoderConnected)
        return;
    if (state == TNX::creInitialized) {
        m_transcoderConnected = true;
        StopFallback();
    } else if (state == TNX::creConnectionLost && !CannotTranscode(m_currentCamera) && !m_fallbackArmed) {
        m_fallbackArmed = SetTimer(kCameoFallbackTimer, kCameoFallbackPeriod) != 0;
    }
}

void CTNXCameoWindow::StopFallback()
{
    if (m_fallbackArmed && m_hWnd)
        KillTimer(kCameoFallbackTimer);
    m_fallbackArmed = false;
}

void CTNXCameoWindow::OnTimer(UINT_PTR id)
{
    if (id == kCameoPanTimer) {
        PanStep();
        return;
    }
    if (id == kCameoFadeTimer) {
        FadeStep();
        return;
    }
    if (id == kCameoRecordingNoticeTimer) {
        ClearRecordingNotice();
        return;
    }
    if (id != kCameoFallbackTimer) {
        CWnd::OnTimer(id);
        return;
    }
    StopFallback();
    if (!m_transcoderConnected && m_selector == 1)
        SwitchToBackup();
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
