/*
 * Mixes the streams of many tiles by volume alone: registered streams stay connected to the
 * receiver, and switching the audible one means setting the old to 0 and the new to the kept
 * level. m_streams holds one reference per stream and is keyed by the raw IUnknown pointer, so a
 * stream must be removed through the same pointer it was added with. The active stream is held a
 * second time in m_pIActiveAudioStream. Without a receiver the stream calls return early, while
 * volume and mute are still stored and reported.
 */
#include "player/audioplayer.h"

#include "common/trace.h"
#include "platform/com/activation.h"
#include "tarnix/classes.h"
#include "tarnix/media.h"

namespace {

// The system's audio renderer, created only to learn whether the machine can play sound.
const GUID kAudioRendererProbe = vt::GuidLiteral("{79376820-07D0-11CF-A24D-0020AFD79767}");

} // namespace

// Sets the stream's volume; each failed step is traced and skipped.
#define VT_SET_STREAM_VOLUME(place, stream, level)                                    \
    do {                                                                              \
        CComPtr<TNX::IDataStream> pIDataStream;                                       \
        const LONG nVolume = (level);                                                 \
        if (SUCCEEDED(VT_SDK_CALL(place, (stream)->QueryInterface(&pIDataStream.p)))) \
            VT_SDK_CALL(place, pIDataStream->put_Volume(nVolume));                    \
    } while (0)

CTNXAudioPlayer::CTNXAudioPlayer()
{
    // If the probe fails, m_pIAudioReceiver stays null and IsAvailable returns false from then on.
    CComPtr<IUnknown> probe;
    if (FAILED(CoCreateInstance(kAudioRendererProbe, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                                IID_IUnknown, reinterpret_cast<void**>(&probe.p))))
        return;
    VT_SDK_CALL(
        u"CTNXAudioPlayer::CTNXAudioPlayer",
        CoCreateInstance(TNX::CLSID_AudioReceiver, nullptr,
                         CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
                         vt::uuidof<TNX::IAudioReceiver>(), reinterpret_cast<void**>(&m_pIAudioReceiver.p)));
}

CTNXAudioPlayer::CTNXAudioPlayer(TNX::IAudioReceiver* receiver) : m_pIAudioReceiver(receiver)
{
}

CTNXAudioPlayer::~CTNXAudioPlayer()
{
    // Must come before the receiver is released, because ClearAudioStreams calls RemoveStream on
    // it.
    ClearAudioStreams();
    m_pIAudioReceiver.Release();
    m_observers.clear();
}

HRESULT CTNXAudioPlayer::CallReceiver(IUnknown* stream, bool add)
{
    CComPtr<TNX::IDataStream> data;
    HRESULT hr = stream->QueryInterface(&data.p);
    if (FAILED(hr))
        return hr;
    return add ? m_pIAudioReceiver->AddStream(data) : m_pIAudioReceiver->RemoveStream(data);
}

void CTNXAudioPlayer::RemoveFromReceiver(IUnknown* stream)
{
    // E_INVALIDARG: the receiver has let the stream go already.
    const HRESULT hr = CallReceiver(stream, false);
    if (hr != E_INVALIDARG)
        VT_SDK_CALL(u"CTNXAudioPlayer::RemoveStream", hr);
}

void CTNXAudioPlayer::SetActiveAudioStream(IUnknown* stream)
{
    // Also covers null when nothing is active, so clearing twice does no harm.
    if (!IsAvailable() || stream == m_pIActiveAudioStream)
        return;
    if (stream && !m_streams.count(stream)) {
        stream->AddRef();
        m_streams.insert(stream);
        VT_SET_STREAM_VOLUME(u"CTNXAudioPlayer::SetActiveAudioStream", stream, 0);
        // A stream the receiver refuses here stays registered and active: it makes no sound.
        CComPtr<TNX::IDataStream> pAudioStream;
        VT_SDK_OK(u"CTNXAudioPlayer::SetActiveAudioStream", stream->QueryInterface(&pAudioStream.p));
        VT_SDK_CALL(u"CTNXAudioPlayer::SetActiveAudioStream", m_pIAudioReceiver->AddStream(pAudioStream));
    }
    // The old stream is silenced before the new one is raised, so two are not heard together.
    if (m_pIActiveAudioStream) {
        VT_SET_STREAM_VOLUME(u"CTNXAudioPlayer::SetActiveAudioStream", m_pIActiveAudioStream, 0);
        m_pIActiveAudioStream.Release();
    }
    m_pIActiveAudioStream = stream;
    if (stream)
        VT_SET_STREAM_VOLUME(u"CTNXAudioPlayer::SetActiveAudioStream", stream, m_bMute ? 0 : m_nVolume);
}

void CTNXAudioPlayer::AddAudioStream(IUnknown* stream)
{
    if (!IsAvailable() || !stream || m_streams.count(stream))
        return;
    stream->AddRef();
    m_streams.insert(stream);
    // Silenced before it reaches the receiver, so a new stream cannot be heard until it is made
    // active.
    VT_SET_STREAM_VOLUME(u"CTNXAudioPlayer::AddAudioStream", stream, 0);
    if (FAILED(CallReceiver(stream, true))) {
        m_streams.erase(stream);
        stream->Release();
    }
}

void CTNXAudioPlayer::RemoveAudioStream(IUnknown* stream)
{
    if (!IsAvailable() || !m_streams.count(stream))
        return;
    // The reference held by m_streams keeps the stream alive through these steps, so its Release
    // comes last.
    RemoveFromReceiver(stream);
    if (stream == m_pIActiveAudioStream)
        SetActiveAudioStream(nullptr);
    m_streams.erase(stream);
    stream->Release();
}

void CTNXAudioPlayer::ClearAudioStreams()
{
    SetActiveAudioStream(nullptr);
    for (IUnknown* stream : m_streams) {
        RemoveFromReceiver(stream);
        stream->Release();
    }
    m_streams.clear();
}

void CTNXAudioPlayer::ApplyVolume(int level, bool force)
{
    m_nVolume = level;
    // While muted, a new level is only stored; force lets SetMute through, as it has already set
    // m_bMute.
    if (!m_pIActiveAudioStream || (m_bMute && !force))
        return;
    CComPtr<TNX::IDataStream> pIDataStream;
    if (FAILED(m_pIActiveAudioStream->QueryInterface(&pIDataStream.p)))
        return;
    const LONG nVolume = level;
    VT_SDK_CALL(u"CTNXAudioPlayer::SetVolume", pIDataStream->put_Volume(nVolume));
}

void CTNXAudioPlayer::SetVolume(int level)
{
    ApplyVolume(level, false);
    // Observers are told even when muted or without an active stream. They must not attach or
    // detach inside the callback, since that changes the set being walked.
    for (ISDKAudioPlayerEvents* o : m_observers)
        o->OnVolumeChanged(this, level);
}

void CTNXAudioPlayer::SetMute(bool mute)
{
    m_bMute = mute;
    // ApplyVolume overwrites m_nVolume, so the user's level is put back afterwards. With 70,
    // muting sends 0 and keeps 70; unmuting sends 70 again.
    const int kept = m_nVolume;
    ApplyVolume(mute ? 0 : kept, true);
    m_nVolume = kept;
    for (ISDKAudioPlayerEvents* o : m_observers)
        o->OnMuteChanged(this, mute);
}
