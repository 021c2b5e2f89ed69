// The tile's media sessions: the streams its playback controller gives, handed to the control
// and let go again.
#include "common/trace.h"
#include "player/cameowindow.h"
#include "player/playbackcontroller.h"
#include "sdkaccess/systemdevice.h"
#include "tarnix/cameo.h"
#include "tarnix/media.h"
#include "tarnix/playback.h"

namespace {

// The newest picture of a transcoded stream: a time after every recording.
constexpr DATE kNewestPicture = 73051.0; // 1 January 2100 00:00:00

// The model's record of a device that dewarps its picture, which keeps the view shown last.
CSystemDevice* DewarpingRecord(IDevice* device)
{
    auto* record = dynamic_cast<CSystemDevice*>(device);
    return record && IsDewarpingType(record->GetTypeCode()) ? record : nullptr;
}

} // namespace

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
            VT_SDK_OK(u"CTNXCameoWindow::ConnectStreams", m_pICameo->put_TrackMode(0));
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
        VT_SDK_OK(u"CTNXCameoWindow::ConnectStreams", audio->QueryInterface(&unk));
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

void CTNXCameoWindow::CleanStream(IUnknown* stream)
{
    if (!stream)
        return;
    if (m_transcodingController)
        m_transcodingController->CleanMediaSession(this, stream);
    if (m_controller)
        m_controller->CleanMediaSession(this, stream);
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

// Devices that dewarp keep the view the tile showed last.
void CTNXCameoWindow::ApplyKeptDewarpView(IDevice* device)
{
    if (const CSystemDevice* record = DewarpingRecord(device)) {
        const DewarpedView kept = record->GetDewarpedView();
        SetDewarpView({kept.x, kept.y, kept.z});
    }
}
