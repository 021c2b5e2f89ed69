/*
 * Makes a track's session, enters it into the controller's collection and answers direct and
 * late-bound calls on it. Initialize reads once which media the track has; both stream getters go
 * through GetStream, which builds a stream on first request and keeps it for later ones. The
 * session observes its reader wrapper from Initialize until FinalRelease and, when the reader
 * closes, drops the kept streams and the controller. The dispatch table at the end leads to the
 * same interface methods, so late-bound callers get the same results.
 */
#include "quendar/replay/mediasession.h"

#include "platform/base/bstr.h"
#include "quendar/runtime/logger.h"
#include "tarnix/device.h"

namespace Quendar {

HRESULT CreateMediaSession(LONG trackId, TNX::IPlaybackController* controller, CMediaFileReaderInternal* wrapper,
                           TNX::IMediaSession** out)
{
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    if (!controller || !wrapper)
        return E_INVALIDARG;
    CComObject<CMediaSession>* p = nullptr;
    HRESULT hr = CComObject<CMediaSession>::CreateInstance(&p);
    if (FAILED(hr))
        return hr;
    // The smart pointer owns the session from here, so a failing Initialize frees it on return; on
    // success Detach passes that one reference to the caller.
    CComPtr<CMediaSession> session(p);
    if (FAILED(hr = session->Initialize(trackId, controller, wrapper)))
        return hr;
    *out = session.Detach();
    return S_OK;
}

HRESULT CMediaSession::Initialize(LONG trackId, TNX::IPlaybackController* controller, CMediaFileReaderInternal* wrapper)
{
    m_trackId = trackId;
    m_reader = RefPtr<CMediaFileReaderInternal>(wrapper);
    // The wrapper is given a bare this, which FinalRelease takes back. That also covers the
    // failing returns below, since CreateMediaSession then drops the session.
    wrapper->AddObserver(this);

    // The track id is not checked: a track the archive lacks has neither video nor audio.
    CComPtr<TNX::IMediaFileReader> reader;
    CComPtr<TNX::IMediaFileTrack> track;
    if (SUCCEEDED(wrapper->GetReader(&reader.p)) && reader &&
        SUCCEEDED(reader->GetTrack(static_cast<ULONG>(trackId), &track.p)) && track) {
        // A failed query counts as a missing medium, so GetStream later answers S_OK with a null
        // stream for it.
        if (FAILED(track->get_HasAudio(&m_hasAudio)))
            m_hasAudio = VARIANT_FALSE;
        if (FAILED(track->get_HasVideo(&m_hasVideo)))
            m_hasVideo = VARIANT_FALSE;
    }

    m_controller = controller;
    HRESULT hr = S_OK;
    CComPtr<TNX::IMediaSessions> sessions;
    // Success without a collection becomes E_POINTER, or the caller would be told S_OK for a
    // session entered nowhere.
    if (FAILED(hr = controller->get_MediaSessions(&sessions.p)) || !sessions)
        return FAILED(hr) ? hr : E_POINTER;
    CComPtr<TNX::ICollectionEditor> editor;
    if (FAILED(hr = sessions->QueryInterface(&editor.p)))
        return hr;
    return editor->Add(static_cast<TNX::IMediaSession*>(this));
}

void CMediaSession::FinalRelease()
{
    m_video.Release();
    m_audio.Release();
    if (m_reader) {
        // The observer entry goes before the reference to the wrapper, or the wrapper could notify
        // a session that no longer exists.
        m_reader->RemoveObserver(this);
        m_reader = {};
    }
    m_controller.Release();
}

void CMediaSession::OnStateChanged(LONG state)
{
    if (state != kReaderClosed)
        return;
    // The references move into locals declared outside the lock's scope, so the releases run after
    // the lock is gone. m_reader stays, as FinalRelease needs it to remove the observer.
    CComPtr<CComObject<CDataStream>> video, audio;
    CComPtr<TNX::IPlaybackController> controller;
    {
        ObjectLock lock(this);
        video = std::move(m_video);
        audio = std::move(m_audio);
        controller = std::move(m_controller);
    }
}

HRESULT CMediaSession::get_SessionID(BSTR* pValue)
{
    if (!pValue)
        return E_INVALIDARG;
    *pValue = SysAllocString(u"");
    return S_OK;
}

HRESULT CMediaSession::get_SourceURL(BSTR* pValue)
{
    return get_SessionID(pValue);
}
HRESULT CMediaSession::get_SinkURL(BSTR* pValue)
{
    return get_SessionID(pValue);
}

HRESULT CMediaSession::GetVideoStream(TNX::IDataStream** ppVideoStream)
{
    return GetStream(true, ppVideoStream);
}
HRESULT CMediaSession::GetAudioStream(TNX::IDataStream** ppAudioStream)
{
    return GetStream(false, ppAudioStream);
}

HRESULT CMediaSession::GetStream(bool video, TNX::IDataStream** out)
{
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    // One lock spans test and creation, so two callers at once share one stream instead of
    // building two.
    ObjectLock lock(this);
    if ((video ? m_hasVideo : m_hasAudio) != VARIANT_TRUE)
        return S_OK;
    CComPtr<CComObject<CDataStream>>& slot = video ? m_video : m_audio;
    if (!slot) {
        if (!m_reader)
            return E_UNEXPECTED;
        CComObject<CDataStream>* p = nullptr;
        const HRESULT hr = CComObject<CDataStream>::CreateInstance(&p);
        if (FAILED(hr))
            return hr;
        slot = p;
        slot->Initialize(static_cast<ULONG>(m_trackId), video, m_reader.get(), m_controller);
    }
    *out = static_cast<TNX::IDataStream*>(slot.p);
    (*out)->AddRef();
    return S_OK;
}

using MS = TNX::IMediaSession;

// No member takes an argument; results go out as VT_BSTR or VT_DISPATCH.
template <HRESULT (MS::*Member)(BSTR*)> HRESULT DispText(CMediaSession& self, vt::DispInvocation& call)
{
    if (call.ArgCount() != 0)
        return call.Reject(DISP_E_BADPARAMCOUNT);
    BSTR value = nullptr;
    const HRESULT hr = (self.*Member)(&value);
    if (SUCCEEDED(hr) && call.Result()) {
        call.Result()->vt = VT_BSTR;
        call.Result()->bstrVal = value;
    } else {
        // Without a result slot nobody takes the string, so it is freed here; after a failure
        // value may still be null, which SysFreeString accepts.
        SysFreeString(value);
    }
    return hr;
}

template <HRESULT (MS::*Member)(TNX::IDataStream**)> HRESULT DispStream(CMediaSession& self, vt::DispInvocation& call)
{
    if (call.ArgCount() != 0)
        return call.Reject(DISP_E_BADPARAMCOUNT);
    TNX::IDataStream* stream = nullptr;
    const HRESULT hr = (self.*Member)(&stream);
    if (SUCCEEDED(hr) && call.Result()) {
        // The reference from the getter passes to the result unchanged. A track without the medium
        // gives VT_DISPATCH with a null pointer and a success code.
        call.Result()->vt = VT_DISPATCH;
        call.Result()->pdispVal = stream;
    } else if (stream) {
        stream->Release();
    }
    return hr;
}

const vt::DispMember<CMediaSession> kSessionMembers[] = {
    {MS::Dispid::SessionID, u"SessionID", DISPATCH_PROPERTYGET, &DispText<&MS::get_SessionID>},
    {MS::Dispid::GetVideoStream, u"GetVideoStream", DISPATCH_METHOD, &DispStream<&MS::GetVideoStream>},
    {MS::Dispid::GetAudioStream, u"GetAudioStream", DISPATCH_METHOD, &DispStream<&MS::GetAudioStream>},
    {MS::Dispid::SourceURL, u"SourceURL", DISPATCH_PROPERTYGET, &DispText<&MS::get_SourceURL>},
    {MS::Dispid::SinkURL, u"SinkURL", DISPATCH_PROPERTYGET, &DispText<&MS::get_SinkURL>},
};
const vt::DispName kSessionNames[] = {
    {u"pValue", 0},        {u"get_SessionID", 0}, {u"ppVideoStream", 0},
    {u"ppAudioStream", 0}, {u"get_SourceURL", 6}, {u"get_SinkURL", 7},
};
const vt::DispatchTable<CMediaSession> CMediaSession::kDispatchTable{kSessionMembers, kSessionNames, u"CMediaSession",
                                                                     DISP_E_BADVARTYPE};

} // namespace Quendar
