/*
 * Supplies tiles with live or recorded streams and drives the shared playback clock through one
 * COM playback controller. GetStreams chooses the path by source mode: live streams come straight
 * from the device inputs, recorded ones from a media session, and the recorded ones are entered in
 * m_streams under their tile and stream. That table keeps sessions alive, finds the stream to step
 * and tells CleanMediaSession when a session has lost its last user. Time events from a session
 * pass through its handler to the observers registered for the whole process. Streams handed out
 * in playback mode should be given back through CleanMediaSession.
 */
#include "player/playbackcontroller.h"

#include <unordered_set>
#include <vector>

#include "common/trace.h"
#include "mediadb/mediadatabase.h"
#include "model/device.h"
#include "model/system.h"
#include "platform/com/activation.h"
#include "player/sdkcameo.h"
#include "sdkaccess/device.h"
#include "sdkaccess/facade.h"
#include "tarnix/classes.h"
#include "tarnix/io.h"
#include "tarnix/media.h"
#include "tarnix/playback.h"
#include "tarnix/time64.h"

namespace {

// One set serves all handlers. It is created on first use, and attaching the same observer twice
// still gives one notification per event. There is no lock around it.
std::unordered_set<IPlaybackEvents*>& Observers()
{
    static std::unordered_set<IPlaybackEvents*> set;
    return set;
}

bool g_liveTiming = false;

QString DeviceOf(const CameraId& camera)
{
    return camera.DeviceText();
}

class SystemSources final : public IPlaybackSources {
    static mediadb::ISDKMediaDatabase* Database(const CameraId& camera)
    {
        // The cast gives null both when the facade has no database for the camera and when it has
        // one of another kind; callers treat the two alike.
        return dynamic_cast<mediadb::ISDKMediaDatabase*>(GetFacade()->GetCameraMediaDatabase(camera));
    }

public:
    bool HasMediaDatabase(const CameraId& camera) override { return Database(camera) != nullptr; }
    TNX::IMediaSession* GetMediaSession(const CameraId& camera, TNX::IPlaybackController* controller) override
    {
        mediadb::ISDKMediaDatabase* database = Database(camera);
        return database ? database->GetMediaSession(camera, controller) : nullptr;
    }
    // The input the camera shows on its connected device (the device manager's, through the
    // facade's camera look-up).
    IUnknown* GetVideoInput(const CameraId& camera) override
    {
        ISDKVideoInput* input = GetFacade()->FindCamera(camera);
        // The controller attaches the pointers from GetVideoInput and GetAudioInput without
        // AddRef, so every implementation of these methods must return a reference that the caller
        // releases.
        return input ? input->GetIUnknown() : nullptr;
    }
    IUnknown* GetAudioInput(const CameraId& camera) override
    {
        auto* device = dynamic_cast<CDevice*>(GetFacade()->GetDevice(DeviceOf(camera)));
        return device ? device->GetAudioInput(static_cast<int>(camera.GetNumber())) : nullptr;
    }
    int GetDeviceTypeCode(const CameraId& camera) override
    {
        ISystem* system = GetSystemSetup();
        IDevice* device = system ? system->FindDevice(DeviceOf(camera)) : nullptr;
        // -1 stands for an unknown device. GetLiveStreams compares the code with 768 and 769 only,
        // so an unknown device still gets its encoder chosen.
        return device ? device->GetTypeCode() : -1;
    }
    // Only intermediate devices (784) and recording managers reached over HTTP(S) keep a camera
    // for the viewer until it is released.
    void ReleaseCamera(const CameraId& camera) override
    {
        auto* device = dynamic_cast<CDevice*>(GetFacade()->GetDevice(DeviceOf(camera)));
        const IDevice* recorder = device ? device->GetRecordingDevice() : nullptr;
        if (recorder && KeepsCameras(*recorder))
            device->ReleaseCamera(static_cast<int>(camera.GetNumber()));
    }

private:
    static bool KeepsCameras(const IDevice& recorder)
    {
        const int type = recorder.GetTypeCode();
        return type == 784 || ((type == 248 || type == 249 || type == 252) && IsHttpDevice(recorder));
    }
};

// The first row speeds play up, the second slows it down; the column is the speed 1 to 7 less one.
// GetMultiplier picks the row by m_nModeRate.
constexpr float kMultipliers[2][7] = {{1.0f, 2.0f, 4.0f, 8.0f, 16.0f, 32.0f, 64.0f},
                                      {0.04f, 0.06f, 0.09f, 0.125f, 0.25f, 0.5f, 1.0f}};

} // namespace

void AttachPlaybackObserver(IPlaybackEvents* observer)
{
    if (observer)
        Observers().insert(observer);
}

// This may be called from inside a notification: OnDispatchEvent looks each observer up again
// before calling it, so one detached halfway through is skipped.
void DetachPlaybackObserver(IPlaybackEvents* observer)
{
    Observers().erase(observer);
}

IPlaybackSources* GetSystemPlaybackSources()
{
    static SystemSources sources;
    return &sources;
}

// ---- event handler ----

CPlaybackControllerEventHandler::CPlaybackControllerEventHandler(const CameraId& camera)
    : m_camera(camera), m_sink(this, vt::uuidof<TNX::_IPlaybackControllerEvents>())
{
}

CPlaybackControllerEventHandler::~CPlaybackControllerEventHandler()
{
    Disconnect();
}

HRESULT CPlaybackControllerEventHandler::Connect(TNX::IMediaSession* session)
{
    return m_sink.Advise(session);
}

void CPlaybackControllerEventHandler::Disconnect()
{
    m_sink.Unadvise();
}

HRESULT CPlaybackControllerEventHandler::OnDispatchEvent(DISPID id, const std::vector<CComVariant>& args)
{
    switch (id) {
    case TNX::_IPlaybackControllerEvents::Dispid::PlaybackTime: {
        CComPtr<TNX::ITime64> time = DispatchArgObject<TNX::ITime64>(args, 0);
        DATE utc = 0;
        // An event without a readable time is dropped but still answered with S_OK.
        if (!time || FAILED(time->get_UTC(&utc)))
            return S_OK;
        // A copy: an observer's reaction may end another observer.
        const std::vector<IPlaybackEvents*> observers(Observers().begin(), Observers().end());
        // An observer may close the stream and so delete this handler in the middle of the loop.
        // From here on the loop uses locals and the static set, no members.
        const CameraId camera = m_camera;
        for (IPlaybackEvents* observer : observers)
            if (Observers().count(observer))
                observer->OnPlaybackTime(camera, utc);
        return S_OK;
    }
    case TNX::_IPlaybackControllerEvents::Dispid::PlaybackSpeed:
        return S_OK;
    default:
        return DISP_E_MEMBERNOTFOUND;
    }
}

// ---- controller ----

void CTNXPlaybackController::SetLiveTimingEnabled(bool on)
{
    g_liveTiming = on;
}

bool CTNXPlaybackController::IsLiveTimingEnabled()
{
    return g_liveTiming;
}

// Null sources select the system ones; a caller's own object is kept as a plain pointer and must
// outlive the controller. If creation fails, m_pIPlaybackController stays null, which the play,
// time and clean-up methods check for.
CTNXPlaybackController::CTNXPlaybackController(IPlaybackOwner* owner, int sourceMode, IPlaybackSources* sources)
    : m_owner(owner), m_sources(sources ? sources : GetSystemPlaybackSources()), m_sourceMode(sourceMode)
{
    VT_SDK_CALL(
        u"CTNXPlaybackController::CTNXPlaybackController",
        ::CoCreateInstance(vt::uuidof<TNX::PlaybackController>(), nullptr,
                           (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER),
                           vt::uuidof<TNX::IPlaybackController>(), (void**)&m_pIPlaybackController));
}

CTNXPlaybackController::~CTNXPlaybackController()
{
    m_pIPlaybackController.Release();
    // Every handler leaves its session before it goes, so no event reaches a deleted handler.
    for (auto& [key, entry] : m_streams)
        if (entry.handler)
            entry.handler->Disconnect();
    m_streams.clear();
}

// Fills both stream pointers, with null for whatever is not available. The returned session is
// non-null in playback mode alone, and then only with a video stream; it belongs to the table, so
// the caller must not release it.
TNX::IMediaSession* CTNXPlaybackController::GetStreams(ISDKCameo* cameo, const CameraId& video, const CameraId& audio,
                                                       TNX::IDataStream** ppVideoStream,
                                                       TNX::IDataStream** ppAudioStream)
{
    TNX::IMediaSession* session = nullptr;
    switch (m_sourceMode) {
    case 0:
        GetLiveStreams(video, audio, ppVideoStream, ppAudioStream);
        if (*ppVideoStream && IsLiveTimingEnabled())
            TuneLiveTiming(*ppVideoStream);
        break;
    case 1:
        session = GetPlaybackStreams(cameo, video, audio, ppVideoStream, ppAudioStream);
        break;
    default:
        *ppVideoStream = nullptr;
        *ppAudioStream = nullptr;
        break;
    }
    if (m_sourceMode == 1 && *ppVideoStream) {
        // Key frame mode applies to recorded video. A stream that does not implement it is normal
        // and goes untraced; other failures are traced, and the stream is handed out all the same.
        const HRESULT hr = (*ppVideoStream)->put_KeyFrameMode(m_bCurrentKeyFrameModeOnly ? 1 : 0);
        if (FAILED(hr) && hr != E_NOTIMPL)
            TraceHResult(u"CTNXPlaybackController::GetStreams "
                         u"HRESULT((*ppVideoStream)->put_KeyFrameMode(m_bCurrentKeyFrameModeOnly?1:0))",
                         hr);
    }
    return session;
}

// Asks the input for a new stream first and falls back on the one the input already offers.
// Failure of the first attempt is expected with some inputs, so it is not traced. The input must
// not be null.
HRESULT CTNXPlaybackController::CreateGetStream(IUnknown* pUnkVideoInput, TNX::IDataStream** ppVideoStream)
{
    CComPtr<TNX::IVideoInput> pIVideoInput;
    HRESULT hr = VT_SDK_CALL(u"CTNXPlaybackController::CreateGetStream", pUnkVideoInput->QueryInterface(&pIVideoInput));
    if (FAILED(hr))
        return hr;
    if (SUCCEEDED(pIVideoInput->CreateStream(ppVideoStream)) && *ppVideoStream)
        return S_OK;
    return VT_SDK_CALL(u"CTNXPlaybackController::CreateGetStream", pIVideoInput->get_Stream(ppVideoStream));
}

// Live streams are not entered in m_streams, so CleanMediaSession finds nothing to do for them and
// stepping cannot select them. Video and audio are fetched independently: a missing video input
// does not keep the sound away.
void CTNXPlaybackController::GetLiveStreams(const CameraId& video, const CameraId& audio,
                                            TNX::IDataStream** ppVideoStream, TNX::IDataStream** ppAudioStream)
{
    *ppVideoStream = nullptr;
    *ppAudioStream = nullptr;
    CComPtr<IUnknown> input;
    input.Attach(m_sources->GetVideoInput(video));
    if (input)
        CreateGetStream(input, ppVideoStream);
    const int type = m_sources->GetDeviceTypeCode(video);
    if (*ppVideoStream && type != 768 && type != 769) {
        // Stream numbers 0 and 1 share encoder 1, number 2 takes encoder 2 and number 4 asks for
        // JPEG. Any other number leaves the stream's own settings alone.
        switch (video.GetStream()) {
        case 0:
        case 1:
            VT_SDK_CALL(u"CTNXPlaybackController::GetLiveStreams", (*ppVideoStream)->put_Encoder(1));
            break;
        case 2:
            VT_SDK_CALL(u"CTNXPlaybackController::GetLiveStreams", (*ppVideoStream)->put_Encoder(2));
            break;
        case 4:
            VT_SDK_CALL(u"CTNXPlaybackController::GetLiveStreams", (*ppVideoStream)->put_Coding(TNX::ceJPEG));
            break;
        default:
            break;
        }
    }
    CComPtr<IUnknown> pUnkAudioInput;
    pUnkAudioInput.Attach(m_sources->GetAudioInput(audio));
    if (pUnkAudioInput) {
        CComPtr<TNX::IAudioInput> pIAudioInput;
        if (SUCCEEDED(
                VT_SDK_CALL(u"CTNXPlaybackController::GetLiveStreams", pUnkAudioInput->QueryInterface(&pIAudioInput))))
            VT_SDK_CALL(u"CTNXPlaybackController::GetLiveStreams", pIAudioInput->get_Stream(ppAudioStream));
    }
}

// The tuning is an optimisation: whatever goes wrong on the way is traced and play goes on with
// the stream as it is, so nothing is thrown at the tile that asked for the stream.
void CTNXPlaybackController::TuneLiveTiming(TNX::IDataStream* stream)
{
    CComPtr<TNX::ILiveDataStream> live;
    HRESULT hr = stream->QueryInterface(&live);
    // A stream without the live interface has nothing to tune, which is no error and therefore
    // leaves no trace.
    if (hr == E_NOINTERFACE)
        return;
    if (FAILED(hr) || !live) {
        TraceHResult(u"CTNXPlaybackController::TuneLiveTiming HRESULT(QueryInterface(ILiveDataStream))",
                     FAILED(hr) ? hr : E_POINTER);
        return;
    }
    CComPtr<IUnknown> receiverUnk, clockUnk, bufferUnk, jitterUnk;
    CComPtr<TNX::ITimingReceiver> receiver;
    CComPtr<TNX::ITimingClock> clock;
    CComPtr<TNX::ITimingParameter> buffer, jitter;
    const auto step = [](HRESULT result, const void* out) {
        return FAILED(result) ? result : (out ? S_OK : E_POINTER);
    };
    if (FAILED(VT_SDK_CALL(u"CTNXPlaybackController::TuneLiveTiming",
                           step(live->get_TimingReceiver(&receiverUnk), receiverUnk.p))) ||
        FAILED(VT_SDK_CALL(u"CTNXPlaybackController::TuneLiveTiming",
                           step(receiverUnk->QueryInterface(&receiver), receiver.p))) ||
        FAILED(
            VT_SDK_CALL(u"CTNXPlaybackController::TuneLiveTiming", step(receiver->get_Clock(&clockUnk), clockUnk.p))) ||
        FAILED(
            VT_SDK_CALL(u"CTNXPlaybackController::TuneLiveTiming", step(clockUnk->QueryInterface(&clock), clock.p))) ||
        FAILED(VT_SDK_CALL(u"CTNXPlaybackController::TuneLiveTiming",
                           step(clock->get_BufferControl(&bufferUnk), bufferUnk.p))) ||
        FAILED(VT_SDK_CALL(u"CTNXPlaybackController::TuneLiveTiming",
                           step(clock->get_JitterControl(&jitterUnk), jitterUnk.p))) ||
        FAILED(VT_SDK_CALL(u"CTNXPlaybackController::TuneLiveTiming",
                           step(bufferUnk->QueryInterface(&buffer), buffer.p))) ||
        FAILED(
            VT_SDK_CALL(u"CTNXPlaybackController::TuneLiveTiming", step(jitterUnk->QueryInterface(&jitter), jitter.p))))
        return;
    // Both parameters are in hand before either is written, so a failed look-up above leaves the
    // stream's timing wholly unchanged.
    VT_SDK_CALL(u"CTNXPlaybackController::TuneLiveTiming", buffer->put_Value(100));
    VT_SDK_CALL(u"CTNXPlaybackController::TuneLiveTiming", jitter->put_Value(1));
}

// The returned session carries a reference, which both callers in GetPlaybackStreams take over
// with Attach. Adding an AddRef here would leak the session.
TNX::IMediaSession* CTNXPlaybackController::SessionOf(const CameraId& camera)
{
    return m_sources->GetMediaSession(camera, m_pIPlaybackController);
}

void CTNXPlaybackController::Enter(ISDKCameo* cameo, TNX::IDataStream* stream, bool isVideo, const CameraId& camera,
                                   TNX::IMediaSession* session,
                                   std::unique_ptr<CPlaybackControllerEventHandler> handler)
{
    // The index operator creates an empty entry for a new pair of tile and stream, and returns the
    // present one for a known pair, which is then overwritten.
    Entry& entry = m_streams[{cameo, stream}];
    // An entry that is overwritten takes its handler off its session before it goes.
    if (entry.handler)
        entry.handler->Disconnect();
    entry.isVideo = isVideo;
    entry.camera = camera;
    entry.session = session;
    entry.handler = std::move(handler);
}

// Three cases are told apart. Without a database for the video camera, only a different audio
// camera can deliver anything. With the same camera for both, one session supplies picture and
// sound. With two cameras, each has its own session, and a missing video session does not stop the
// audio.
TNX::IMediaSession* CTNXPlaybackController::GetPlaybackStreams(ISDKCameo* cameo, const CameraId& video,
                                                               const CameraId& audio, TNX::IDataStream** ppVideoStream,
                                                               TNX::IDataStream** ppAudioStream)
{
    *ppVideoStream = nullptr;
    *ppAudioStream = nullptr;
    const bool haveDatabase = m_sources->HasMediaDatabase(video);
    CComPtr<TNX::IMediaSession> spIMediaSession;
    spIMediaSession.Attach(haveDatabase ? SessionOf(video) : nullptr);

    // The handler reports time under the video camera's id. If no video stream results, the
    // unique_ptr deletes it at the end of its block and the destructor disconnects it.
    const auto connectHandler = [&](TNX::IMediaSession* session) {
        auto handler = std::make_unique<CPlaybackControllerEventHandler>(video);
        handler->Connect(session);
        return handler;
    };
    // Sound from a camera of its own gets an entry without a handler, so its session sends no time
    // events to the observers.
    const auto audioAlone = [&] {
        CComPtr<TNX::IMediaSession> spAudioSession;
        spAudioSession.Attach(SessionOf(audio));
        if (!spAudioSession)
            return;
        VT_SDK_CALL(u"CTNXPlaybackController::GetPlaybackStreams", spAudioSession->GetAudioStream(ppAudioStream));
        if (*ppAudioStream)
            Enter(cameo, *ppAudioStream, false, audio, spAudioSession, nullptr);
    };

    if (!haveDatabase) {
        if (audio != video)
            audioAlone();
        return nullptr;
    }
    if (audio == video) {
        if (!spIMediaSession)
            return nullptr;
        VT_SDK_CALL(u"CTNXPlaybackController::GetPlaybackStreams", spIMediaSession->GetVideoStream(ppVideoStream));
        VT_SDK_CALL(u"CTNXPlaybackController::GetPlaybackStreams", spIMediaSession->GetAudioStream(ppAudioStream));
        // One handler is enough for the shared session, and it goes with the video entry. A second
        // one on the audio entry would report each time twice.
        auto handler = connectHandler(spIMediaSession);
        if (*ppVideoStream)
            Enter(cameo, *ppVideoStream, true, video, spIMediaSession, std::move(handler));
        if (*ppAudioStream)
            Enter(cameo, *ppAudioStream, false, video, spIMediaSession, nullptr);
    } else {
        if (spIMediaSession) {
            VT_SDK_CALL(u"CTNXPlaybackController::GetPlaybackStreams", spIMediaSession->GetVideoStream(ppVideoStream));
            auto handler = connectHandler(spIMediaSession);
            if (*ppVideoStream)
                Enter(cameo, *ppVideoStream, true, video, spIMediaSession, std::move(handler));
        }
        audioAlone();
    }
    // The table holds the session; the caller borrows it.
    return *ppVideoStream ? m_streams[{cameo, *ppVideoStream}].session.p : nullptr;
}

// A speed outside 1 to 7 counts as normal speed, which also keeps the index within the table.
// Speed 3 reads column 2: 4.0 in the fast row, 0.09 in the slow one.
float CTNXPlaybackController::GetMultiplier(int speed) const
{
    if (speed < 1 || speed > 7)
        return 1.0f;
    return kMultipliers[m_nModeRate == 2 ? 1 : 0][speed - 1];
}

// The mode is stored even without a controller, so KeepInRange and SetPlaybackSpeed still see the
// latest request.
void CTNXPlaybackController::SetPlayMode(int mode)
{
    m_nPlayMode = mode;
    if (!m_pIPlaybackController)
        return;
    switch (mode) {
    case PlayModePauseOld:
    case PlayModePause:
        VT_SDK_CALL(u"CTNXPlaybackController::SetPlayMode", m_pIPlaybackController->Play(0));
        break;
    case PlayModeStepForward:
        VT_SDK_CALL(u"CTNXPlaybackController::SetPlayMode", m_pIPlaybackController->Step(GetSteppingDataStream(), 1));
        break;
    case PlayModeStepBackward:
        VT_SDK_CALL(u"CTNXPlaybackController::SetPlayMode", m_pIPlaybackController->Step(GetSteppingDataStream(), -1));
        break;
    case PlayModeForward:
        // Play takes 100 for normal speed and a negative value for reverse. Speed 4 in the fast
        // row gives 800; in the slow row 100 × 0.125 = 12.5 is cut to 12.
        VT_SDK_CALL(u"CTNXPlaybackController::SetPlayMode",
                    m_pIPlaybackController->Play((long)(100 * GetMultiplier(m_nPlaySpeed))));
        break;
    case PlayModeReverse:
        VT_SDK_CALL(u"CTNXPlaybackController::SetPlayMode",
                    m_pIPlaybackController->Play((long)(-100 * GetMultiplier(m_nPlaySpeed))));
        break;
    default:
        break;
    }
}

// Sending the current mode again makes a new speed take effect at once during play. In pause this
// repeats Play(0), and the speed waits for the next forward or reverse.
void CTNXPlaybackController::SetPlaybackSpeed(int speed)
{
    m_nPlaySpeed = speed;
    SetPlayMode(m_nPlayMode);
}

// Returns 0 for a missing controller or an unreadable time. KeepInRange takes 0 as no time and
// does nothing, so the result can be passed on unchecked.
DATE CTNXPlaybackController::GetPlaybackTime()
{
    if (!m_pIPlaybackController)
        return 0;
    CComPtr<TNX::ITime64> time;
    DATE utc = 0;
    if (FAILED(m_pIPlaybackController->GetCurrentDisplayTime(&time)) || !time || FAILED(time->get_UTC(&utc)))
        return 0;
    return utc;
}

void CTNXPlaybackController::SetPlaybackTime(DATE time)
{
    if (!m_pIPlaybackController)
        return;
    CComPtr<TNX::ITime64> pITime64;
    if (FAILED(VT_SDK_CALL(u"CTNXPlaybackController::SetPlaybackTime",
                           ::CoCreateInstance(vt::uuidof<TNX::Time64>(), nullptr,
                                              (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER |
                                               CLSCTX_REMOTE_SERVER),
                                              vt::uuidof<TNX::ITime64>(), (void**)&pITime64))))
        return;
    VT_SDK_OK(u"CTNXPlaybackController::SetPlaybackTime", pITime64->put_UTC(time));
    VT_SDK_CALL(u"CTNXPlaybackController::SetPlaybackTime", m_pIPlaybackController->Seek(pITime64));
}

// Pulls the time back to the nearer end of the range, and pauses if play was heading further out.
// With a range of 10 to 20, time 21 in forward play pauses and seeks to 20; in reverse it seeks to
// 20 and keeps playing. A time of 0 or a range of no length is ignored.
void CTNXPlaybackController::KeepInRange(DATE time, DATE first, DATE last)
{
    if (time == 0 || first == last)
        return;
    if (time < first) {
        if (m_nPlayMode == PlayModeReverse)
            SetPlayMode(PlayModePause);
        // A bound of 0 means it is not known, so there is nowhere to seek to, although play may
        // have been paused above.
        if (first != 0.0)
            SetPlaybackTime(first);
    } else if (time > last) {
        if (m_nPlayMode == PlayModeForward)
            SetPlayMode(PlayModePause);
        if (last != 0.0)
            SetPlaybackTime(last);
    }
}

TNX::IPlaybackController* CTNXPlaybackController::GetPlaybackController()
{
    // The caller gets a reference of its own and must release it; without a controller the result
    // is null.
    if (m_pIPlaybackController)
        m_pIPlaybackController.p->AddRef();
    return m_pIPlaybackController;
}

// Finds the recorded video stream of the active tile by camera, not by tile, so another tile's
// stream of the same camera can match. No reference is added: the pointer is for immediate use in
// Step, and it is null when there is no active tile or no match.
TNX::IDataStream* CTNXPlaybackController::GetSteppingDataStream()
{
    ISDKCameo* active = m_owner ? m_owner->GetActivePlaybackCameo() : nullptr;
    if (!active)
        return nullptr;
    CameraId camera;
    active->GetCamera(&camera);
    for (const auto& [key, entry] : m_streams)
        if (entry.isVideo && entry.camera == camera)
            return key.second;
    return nullptr;
}

void CTNXPlaybackController::CleanMediaSession(ISDKCameo* cameo, IUnknown* stream)
{
    CComPtr<TNX::IDataStream> dataStream;
    if (!stream || FAILED(stream->QueryInterface(&dataStream)))
        return;
    // The table is keyed by the IDataStream pointer, which is why the caller's IUnknown was
    // converted first.
    auto it = m_streams.find({cameo, dataStream.p});
    if (it == m_streams.end())
        return;
    // This reference keeps the session alive after the entry is erased; it is still needed for the
    // comparison and for Remove.
    CComPtr<TNX::IMediaSession> spMediaSession = it->second.session;
    m_streams.erase(it); // the handler leaves its session as it goes
    // Picture and sound of one camera share a session. Closing the first finds the other entry
    // here and stops; closing the second finds none and goes on to remove the session.
    for (const auto& [key, entry] : m_streams)
        if (entry.session == spMediaSession)
            return;
    if (!spMediaSession || !m_pIPlaybackController)
        return;
    if (cameo) {
        CameraId camera;
        cameo->GetCamera(&camera);
        m_sources->ReleaseCamera(camera);
    }
    CComPtr<TNX::IMediaSessions> spMediaSessions;
    if (SUCCEEDED(VT_SDK_CALL(u"CTNXPlaybackController::CleanMediaSession",
                              m_pIPlaybackController->get_MediaSessions(&spMediaSessions))) &&
        spMediaSessions)
        VT_SDK_CALL(u"CTNXPlaybackController::CleanMediaSession", spMediaSessions->Remove(spMediaSession));
}

// Empties the controller's own collection but leaves m_streams as it is, so the entries there hold
// their sessions until they are cleaned or the controller is destroyed.
void CTNXPlaybackController::CleanMediaSessions()
{
    if (!m_pIPlaybackController)
        return;
    CComPtr<TNX::IMediaSessions> pMediaSessions;
    if (FAILED(VT_SDK_CALL(u"CTNXPlaybackController::CleanMediaSessions",
                           m_pIPlaybackController->get_MediaSessions(&pMediaSessions))) ||
        !pMediaSessions)
        return;
    LONG nCount = 0;
    if (FAILED(VT_SDK_CALL(u"CTNXPlaybackController::CleanMediaSessions", pMediaSessions->get_Count(&nCount))))
        return;
    for (LONG i = 0; i < nCount; ++i) {
        CComPtr<TNX::IMediaSession> pMediaSession;
        // Items count from 1, and each removal moves the rest down, so the first is taken every
        // time. With three sessions, counting up with i would skip the second and then run past
        // the end. The count read beforehand bounds the loop even if a removal fails.
        VT_SDK_CALL(u"CTNXPlaybackController::CleanMediaSessions", pMediaSessions->get_Item(1, &pMediaSession));
        if (pMediaSession)
            VT_SDK_CALL(u"CTNXPlaybackController::CleanMediaSessions", pMediaSessions->Remove(pMediaSession));
    }
}

// Changes the id under which the handler reports time from now on. The entry keeps its original
// camera, so GetSteppingDataStream still matches it. Audio entries have no handler and are left
// alone, as are unknown streams.
void CTNXPlaybackController::SetEventStreamTranscoded(ISDKCameo* cameo, IUnknown* stream)
{
    CComPtr<TNX::IDataStream> dataStream;
    if (!stream || FAILED(stream->QueryInterface(&dataStream)))
        return;
    auto it = m_streams.find({cameo, dataStream.p});
    if (it != m_streams.end() && it->second.handler)
        it->second.handler->SetCameraId(CameraId(it->second.handler->GetCameraId(), 3));
}
