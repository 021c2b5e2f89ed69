// The media session of one track: made by the media database for a playback controller, it
// enters itself into the controller's sessions and hands out the track's video and audio data
// streams.
#pragma once

#include "platform/com/comobject.h"
#include "platform/com/dispatch.h"
#include "platform/com/ptr.h"
#include "quendar/module.h"
#include "quendar/readerwrapper.h"
#include "quendar/replay/datastream.h"
#include "tarnix/playback.h"

namespace Quendar {

// {D329775F-8AF7-447C-BFFF-078C302F32D9}
inline constexpr CLSID CLSID_CMediaSession = vt::GuidLiteral("{D329775F-8AF7-447C-BFFF-078C302F32D9}");

// A new session of `trackId` for `controller` over the archive of `wrapper`, entered into the
// controller's MediaSessions. E_INVALIDARG for a null out, controller or wrapper; a controller
// whose sessions cannot be edited fails the creation. A track the archive lacks gives a session
// without streams.
HRESULT CreateMediaSession(LONG trackId, TNX::IPlaybackController* controller, CMediaFileReaderInternal* wrapper,
                           TNX::IMediaSession** out);

class CMediaSession : public CComObjectRootEx<CComMultiThreadModel>,
                      public ModuleCounted,
                      public vt::DispatchImpl<CMediaSession, TNX::IMediaSession>,
                      public IMediaFileReaderStateObserver {
public:
    using ComInterfaces = vt::InterfaceMap<TNX::IMediaSession, vt::Via<IDispatch, TNX::IMediaSession>>;
    static const vt::DispatchTable<CMediaSession> kDispatchTable;

    HRESULT Initialize(LONG trackId, TNX::IPlaybackController* controller, CMediaFileReaderInternal* wrapper);
    void FinalRelease();

    HRESULT get_SessionID(BSTR* pValue) override;
    HRESULT GetVideoStream(TNX::IDataStream** ppVideoStream) override;
    HRESULT GetAudioStream(TNX::IDataStream** ppAudioStream) override;
    HRESULT get_SourceURL(BSTR* pValue) override;
    HRESULT get_SinkURL(BSTR* pValue) override;

    void OnStateChanged(LONG state) override;

private:
    HRESULT GetStream(bool video, TNX::IDataStream** out);

    LONG m_trackId = 0;
    CComPtr<CComObject<CDataStream>> m_video;
    CComPtr<CComObject<CDataStream>> m_audio;
    CComPtr<TNX::IPlaybackController> m_controller;
    RefPtr<CMediaFileReaderInternal> m_reader;
    VARIANT_BOOL m_hasAudio = VARIANT_FALSE;
    VARIANT_BOOL m_hasVideo = VARIANT_FALSE;
};

} // namespace Quendar
