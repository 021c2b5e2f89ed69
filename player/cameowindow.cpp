/*
 * Builds, feeds and takes down one video tile: a child window that hosts the cameo control and
 * shows one stream in it. The constructor creates the window and the control and subscribes to its
 * events; SetVideoStream exchanges the stream along with all that hangs on it, and OnSinkEvent
 * sends the events of four connection points to the tile's handlers and observers. A tile whose
 * control could not be made lives on with a null m_pICameo, so the methods test it. OnDestroy does
 * most of the clearing up, and its order matters: timers, observers and sinks fall silent before
 * streams and control are released.
 */
#include "player/cameowindow.h"

#include <arpa/inet.h>

#include "common/trace.h"
#include "platform/ui/atlhost.h"
#include "player/cameooverlays.h"
#include "player/playbackcontroller.h"
#include "sdkaccess/device.h"
#include "sdkaccess/facade.h"
#include "tarnix/cameo.h"
#include "tarnix/io.h"
#include "tarnix/media.h"

namespace {

// Tile 3 gets the window id 123. The control's host window uses the same id, which does not clash
// because its parent is the tile.
constexpr int kIdOffset = 120;

} // namespace

// One SDK connection point of the tile, told apart by its kind (the event ids overlap).
class CTNXCameoWindow::Sink final : private IDispatchEventHandler {
public:
    // The owner is held as a plain pointer: the tile owns its sinks, so it outlives them.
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
    // Declared last, so it is built after the owner and kind that an event needs, and destroyed
    // before them.
    CDispatchSink m_sink;
};

// EndJob depends on the entry for WM_CAMEO_RECORDING_ENDED: without it, ended jobs would keep
// their references until the tile is destroyed.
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
    // SetVideoStream and OnDestroy use the sinks without testing them, so all four exist before
    // the window does, even if the control later fails to appear.
    m_cameoSink = std::make_unique<Sink>(this, kCameoSink, vt::uuidof<TNX::_ICameoEvents>());
    m_trackerSink = std::make_unique<Sink>(this, kTrackerSink, vt::uuidof<TNX::_IObjectTrackerEvents>());
    m_streamSink = std::make_unique<Sink>(this, kStreamSink, vt::uuidof<TNX::_IDataStreamEvents>());
    m_textSink = std::make_unique<Sink>(this, kTextSink, vt::uuidof<TNX::_ITextEvents>());

    // The record button is made with the window, and only when there is a recorder.
    m_recorder = m_sources->GetRecorder();
    const RECT empty{0, 0, 0, 0};
    // OnCreate runs inside this call. It can rely on m_recorder, but m_playerKind, m_kind03Player
    // and m_pICameo are not set yet.
    Create(nullptr, nullptr, WS_CHILD, empty, parent, number + kIdOffset);
    ::SetWindowText(m_hWnd, reinterpret_cast<LPCWSTR>(QStringLiteral("TNXCameoWindow%1").arg(number).utf16()));
    m_playerKind = m_sources->GetPlayerKind(parent);
    // Tiles in these two kinds of player take stream 3 through a controller of their own
    // (GetStreams) and follow the state of the camera's input.
    m_kind03Player = m_playerKind == 0 || m_playerKind == 3;
    if (m_recorder)
        m_recorder->AttachObserver(this);

    // Registers the window class used below; without it CreateWindowEx fails and the tile has no
    // control.
    AtlAxWinInit();
    // The host class reads its window text as the control to create, so the class id is passed
    // where a title would stand.
    const QString clsid = QStringLiteral("{066E244E-A861-4A06-BF74-A5CC277522CE}");
    m_AxWindow =
        ::CreateWindowEx(0, kAtlAxWinClass, reinterpret_cast<LPCWSTR>(clsid.utf16()), WS_CHILD, 0, 0, 0, 0, m_hWnd,
                         reinterpret_cast<HMENU>(static_cast<UINT_PTR>(number + kIdOffset)), nullptr, nullptr);
    CComPtr<IUnknown> control;
    if (m_AxWindow && SUCCEEDED(AtlAxGetControl(m_AxWindow, &control.p)))
        VT_SDK_CALL(u"CTNXCameoWindow::CTNXCameoWindow", control->QueryInterface(&m_pICameo));
    // The window stays usable without the control: SetActive does nothing, GetActive gives false
    // and SetVideoStream treats a stream as refused.
    if (!m_pICameo)
        return;
    const CameoColourScheme& s = m_colorScheme;
    // The results of these calls are not tested, so a property the control refuses does not keep
    // the following ones from being set.
    VT_SDK_CALL(u"CTNXCameoWindow::CTNXCameoWindow", m_pICameo->put_EnableContextMenu(VARIANT_FALSE));
    // The tile starts inactive, and SetActive compares with this value to see whether there is
    // anything to change.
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
    // Subscribed after the properties are set, so events raised by setting them do not reach the
    // tile.
    m_cameoSink->Advise(m_pICameo);
    CComPtr<IUnknown> view;
    // A view without stream controls is no failure: m_view stays null and each use tests it.
    if (SUCCEEDED(m_pICameo->get_View(&view)) && view)
        view->QueryInterface(&m_view);
    CComPtr<TNX::IObjectTracker> tracker;
    if (SUCCEEDED(VT_SDK_CALL(u"CTNXCameoWindow::CTNXCameoWindow", m_pICameo->get_ObjectTracker(&tracker))) && tracker)
        m_trackerSink->Advise(tracker);
}

CTNXCameoWindow::~CTNXCameoWindow()
{
    // DestroyWindow runs OnDestroy while the members still exist.
    if (m_hWnd)
        DestroyWindow();
    m_trackerSink->Unadvise();
    // Comes after the window is gone, because CleanStream in OnDestroy still gives sessions back
    // to this controller.
    m_transcodingController.reset();
}

int CTNXCameoWindow::OnCreate(LPCREATESTRUCT)
{
    m_stillPicture.Create(this);
    m_zoom.Create(this, NavigatorRect());
    // A plain pointer back to the tile, which OnDestroy clears again.
    m_zoom.m_pViewPortSink = this;
    CreateOverlays();
    return 0;
}

void CTNXCameoWindow::OnDestroy()
{
    // A recording the tile started or joined ends with it.
    if (ISDKMediaFileWriter* job = std::exchange(m_job, nullptr)) {
        job->Stop(2);
        // Sent, because a posted message would not be handled once the window is gone. The job is
        // thus released here, while m_recorder is still set.
        EndJob(job, true);
    }
    ClearRecordingNotice();
    StopPanTimer();
    m_zoom.m_pViewPortSink = nullptr;
    DestroyOverlays();
    StopDeviceTime();
    StopFallback();
    // Takes the tile off the input's observers while m_sources can still confirm that the input
    // exists.
    ForgetVideoInput();
    DetachSources();
    // From here no event of the control, the stream or the text can reach a tile that is half
    // taken down.
    m_cameoSink->Unadvise();
    m_streamSink->Unadvise();
    m_textSink->Unadvise();
    // The audio player lets the stream go before CleanStream ends its session.
    if (m_audioStream)
        m_sources->RemoveAudioStream(m_audioStream);
    // A camera the tile set moving stops with it.
    ReleaseStreamControls();
    ClearSettingsIndicator();
    // A failed detach on the way out leaves nothing to undo: the cameo goes with the tile.
    if (m_pICameo)
        m_pICameo->SetVideoStream(nullptr);
    m_view.Release();
    // The controllers are given the stream whose session ends, so both pointers are released only
    // after these calls.
    CleanStream(m_audioStream);
    CleanStream(m_pIVideoStream);
    m_audioStream.Release();
    m_pIVideoStream.Release();
    // The tile's reference goes before the host window that holds the control is destroyed.
    m_pICameo.Release();
    if (m_AxWindow) {
        ::DestroyWindow(m_AxWindow);
        m_AxWindow = nullptr;
    }
    // Jobs whose release message will not be handled any more.
    ReleaseEndedJobs();
    if (m_recorder)
        m_recorder->DetachObserver(this);
    // The recorder is only detached, not released: the tile holds no reference to it. A null here
    // also keeps later calls from using it.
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
    // An observer may detach itself while being told of a started video: OnVideoStatus walks a
    // copy and checks that each one is still here.
    m_observers.erase(observer);
}

// ---- properties ----

void CTNXCameoWindow::SetDecorationMode(int mode)
{
    // Repeating the present mode causes no new layout.
    if (mode == m_decorationMode)
        return;
    m_decorationMode = mode;
    Layout();
    UpdateOverlays();
}

void CTNXCameoWindow::SetActive(bool active)
{
    // The control itself keeps the active state, so the tile has no copy that could differ from
    // it.
    if (!m_pICameo || GetActive() == active)
        return;
    VT_SDK_OK(u"CTNXCameoWindow::SetActive", m_pICameo->put_Active(active ? VARIANT_TRUE : VARIANT_FALSE));
    if (!active) {
        // A camera being steered must not go on moving once the tile loses the focus of control.
        StopPTZ();
        LONG mode = 0;
        VT_SDK_OK(u"CTNXCameoWindow::SetActive", m_pICameo->get_TrackMode(&mode));
        // An inactive tile has track mode 0, and the mode it had comes back with activation. Mode
        // 2, for example, is saved, replaced by 0 and put back later. If the mode cannot be read,
        // 0 is saved and nothing is restored.
        m_savedTrackMode = mode;
        if (mode != 0)
            VT_SDK_OK(u"CTNXCameoWindow::SetActive", m_pICameo->put_TrackMode(0));
    } else {
        if (m_savedTrackMode != 0)
            VT_SDK_OK(u"CTNXCameoWindow::SetActive", m_pICameo->put_TrackMode(m_savedTrackMode));
        // The active tile is the one that is heard. Deactivation leaves the audio player as it is;
        // the next active tile with sound takes over.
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
    // Without a control, or when it cannot answer, the tile counts as inactive.
    return m_pICameo && SUCCEEDED(m_pICameo->get_Active(&active)) && active != VARIANT_FALSE;
}

int CTNXCameoWindow::GetTrackMode()
{
    // Stays 0 when there is no control or the call fails.
    LONG mode = 0;
    if (m_pICameo)
        VT_SDK_OK(u"CTNXCameoWindow::GetTrackMode", m_pICameo->get_TrackMode(&mode));
    return static_cast<int>(mode);
}

void CTNXCameoWindow::SetEnableKeyFrameModeOnly(bool on)
{
    CComPtr<TNX::IDataStream> stream;
    if (!m_pIVideoStream || FAILED(m_pIVideoStream->QueryInterface(&stream)))
        return;
    // The mode belongs to the stream and is not remembered here; SetVideoStream applies the
    // controller's choice to each new stream the control accepts. Streams that lack the mode
    // answer E_NOTIMPL, which is not traced.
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
    // The caller tests the pointer: a null control is a tile without one.
    if (m_pICameo)
        m_pICameo->QueryInterface(&unk);
    return unk;
}

bool CTNXCameoWindow::IsTranscodedStreamOf(const CameraId& camera) const
{
    // Stream 3 is the transcoded one. It has to be playing already, so a tile still connecting
    // does not match.
    if (!m_playing || m_currentCamera.GetStream() != 3 || m_currentCamera.DeviceText() != camera.DeviceText())
        return false;
    if (m_currentCamera.GetType() == CameraId::typeVideo)
        return m_currentCamera.GetNumber() == camera.GetNumber();
    // A source is numbered by track, so its media object translates the track to the camera that
    // recorded it. If track 5 belongs to camera 2, the tile matches camera 2 of the same device.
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
    // Null when the device is not known; SourceName then gives an empty name.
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
    // Picture and sound have ids of their own and may come from different devices, so each is
    // tested by itself.
    if (m_currentCamera.DeviceText() == oldDevice)
        SetCamera(CameraId(m_currentCamera, newDevice));
    if (m_audioCamera.DeviceText() == oldDevice)
        SetCamera(CameraId(m_audioCamera, newDevice));
}

LRESULT CTNXCameoWindow::OnQuery(WPARAM what, LPARAM)
{
    // Answers by number: 0 and 1 the device's address and port, 2 the camera number, 3 to 5
    // whether the tile is active, its record button visible and its navigator shown.
    const auto* device = dynamic_cast<CDevice*>(m_sources->FindDeviceProxy(m_currentCamera.DeviceText()));
    const QString address = device ? device->GetAddress() : QString();
    const qsizetype colon = address.indexOf(u':');
    switch (what) {
    case 0:
        // Without a colon the position is -1 and left() returns the whole text. inet_addr reads
        // numeric addresses only, so a host name or an empty text gives INADDR_NONE.
        return static_cast<LRESULT>(::inet_addr(address.left(colon).toLatin1().constData()));
    case 1: {
        bool ok = false;
        // Text ending in ":8080" gives 8080. Without a colon, or with something after it that is
        // no number, ok stays false and the answer is 80.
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

// ---- the control ----

void CTNXCameoWindow::SetVideoStream(IUnknown* stream)
{
    // Null detaches. The order is: let go what belongs to the old stream, subscribe to the new
    // one, hand it to the control, then bring the record button and overlays up to date.
    const bool show = stream != nullptr;
    // The plain comparison works because ConnectStreams passes the IUnknown pointer, which COM
    // keeps the same for one object. The same stream again only corrects whether the host window
    // is visible.
    if (stream == m_pIVideoStream.p) {
        if (m_AxWindow)
            ::ShowWindow(m_AxWindow, show ? SW_SHOW : SW_HIDE);
        return;
    }
    if (m_pIVideoStream) {
        StopPTZ();
        m_dewarpPending = false;
        ReleaseStreamControls();
        // Observers hear of view type 0 only if the old stream had another one.
        if (m_viewKind != 0) {
            m_viewKind = 0;
            UpdateCapabilities();
            Notify([&](ISDKCameoEvents* o) { o->OnViewTypeChanged(m_number, 0); });
        }
        m_textSink->Unadvise();
    }
    // This drops the tile's reference to the old stream. A caller that still needs it, as
    // DisconnectVideo does for CleanStream, holds its own.
    m_pIVideoStream = stream;
    if (stream) {
        // The text comes from the stream's text provider where it has one.
        CComPtr<TNX::ITextDataSource> source;
        CComPtr<IUnknown> provider;
        if (SUCCEEDED(stream->QueryInterface(&source)) && source)
            VT_SDK_OK(u"CTNXCameoWindow::SetVideoStream", source->get_TextProvider(&provider));
        // A stream without a text provider is asked for the text events itself.
        m_textSink->Advise(provider ? provider.p : stream);
        m_streamSink->Advise(stream);
    } else {
        m_streamSink->Unadvise();
    }
    // Without a control the result is a failure: a new stream then goes the way of a refused one,
    // while a detach goes on to hide the window and update the button.
    HRESULT hr = m_pICameo ? m_pICameo->SetVideoStream(stream) : E_POINTER;
    // The stream is let go whether the cameo took the detach or not; its refusal is traced.
    if (!stream && m_pICameo)
        SdkSucceeded(u"CTNXCameoWindow::SetVideoStream HRESULT(m_pICameo->SetVideoStream(nullptr))", hr);
    if (SUCCEEDED(hr)) {
        if (stream && m_controller)
            SetEnableKeyFrameModeOnly(m_controller->GetEnableKeyFrameModeOnly());
    } else if (stream) {
        TraceIn(TraceGroup::Player, TRACE_ERROR, u"CTNXCameoWindow::SetVideoStream",
                u"SetVideoStream on ICameo failed for camera %d", static_cast<int>(m_currentCamera.GetNumber()));
        if (m_AxWindow)
            ::ShowWindow(m_AxWindow, SW_HIDE);
        // Let go before SetCamera, so that a disconnect on its way finds no stream to detach from
        // the control.
        m_pIVideoStream.Release();
        if (m_currentCamera.IsValid())
            SetCamera(CameraId());
        return;
    }
    if (m_AxWindow)
        ::ShowWindow(m_AxWindow, show ? SW_SHOW : SW_HIDE);
    // Needs m_pIVideoStream already exchanged, since the record state depends on whether a stream
    // is present.
    UpdateRecordStateForStream();
    UpdateOverlays();
}

// ---- events ----

HRESULT CTNXCameoWindow::OnSinkEvent(SinkKind kind, DISPID id, const std::vector<CComVariant>& args)
{
    // The kind is looked at before the id, as one id can mean different events on different
    // connection points. An unknown id is an error on the cameo's sink, while the other sinks
    // accept and ignore it.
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
            // The tracker's new mode is passed to the control so that both agree; observers are
            // told even if the control refuses it.
            if (m_pICameo)
                VT_SDK_OK(u"CTNXCameoWindow::OnSinkEvent", m_pICameo->put_TrackMode(mode));
            Notify([&](ISDKCameoEvents* o) { o->OnTrackModeChanged(m_number, mode); });
        }
        return S_OK;
    case kTextSink:
        // A message with fewer than two arguments is dropped whole.
        if (id == TNX::_ITextEvents::Dispid::TextMessage && args.size() >= 2) {
            // A DATE is a double of days, so a plain double serves as the time as well. Any other
            // type gives 0, and a text that is no BSTR comes through empty.
            const DATE time = args[0].vt == VT_DATE ? args[0].date : (args[0].vt == VT_R8 ? args[0].dblVal : 0);
            const QString text = args[1].vt == VT_BSTR ? vt::FromBstr(args[1].bstrVal) : QString();
            Notify([&](ISDKCameoEvents* o) { o->OnTextMessageReceived(m_number, time, text); });
        }
        return S_OK;
    case kStreamSink:
        // For both stream events the value is argument 1; for VolumeChanged it is the bit rate.
        if (id == TNX::_IDataStreamEvents::Dispid::ConnectionStateChanged)
            OnStreamConnectionState(DispatchArgLong(args, 1));
        else if (id == TNX::_IDataStreamEvents::Dispid::VolumeChanged)
            OnStreamVolumeChanged(DispatchArgLong(args, 1));
        return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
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
        // Also kills the timer, which would otherwise tick again.
        ClearRecordingNotice();
        return;
    }
    if (id != kCameoFallbackTimer) {
        CWnd::OnTimer(id);
        return;
    }
    StopFallback();
    // The backup is for a transcoded stream that has not shown video in time. OnVideoStatus sets
    // m_transcoderConnected when stream 3 starts, and DisconnectVideo clears it.
    if (!m_transcoderConnected && m_selector == 1)
        SwitchToBackup();
}
