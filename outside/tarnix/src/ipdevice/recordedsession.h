// The media session of one recorded track as the SDK stand-in's device proxies hand it out (the
// IP device's and the .mp4 device's): a source of its controller's events, held in the
// controller's sessions, with its two data streams made on first ask. T gives the source URL,
// the two stream getters and its dispatch table (from kSessionMembers).
#pragma once

#include <utility>

#include "ipdevice/newobject.h"
#include "platform/base/bstr.h"
#include "platform/com/comobject.h"
#include "platform/com/connpoint.h"
#include "platform/com/dispatch.h"
#include "platform/com/ptr.h"
#include "playback/relay.h"
#include "tarnix/device.h"
#include "tarnix/media.h"
#include "tarnix/playback.h"

namespace TNX {

template <class T>
class RecordedMediaSession : public CComObjectRootEx<CComMultiThreadModel>,
                             public vt::DispatchImpl<T, IMediaSession>,
                             public vt::ConnectionPointContainerImpl {
public:
    using ComInterfaces = vt::InterfaceMap<IMediaSession, vt::Via<IDispatch, IMediaSession>, IConnectionPointContainer>;

    RecordedMediaSession() : m_events(static_cast<IMediaSession*>(this), vt::uuidof<_IPlaybackControllerEvents>())
    {
        AddConnectionPoint(m_events);
    }
    // The relay goes before the point it hands events to.
    void FinalRelease()
    {
        if (m_relay)
            m_relay->Detach();
        m_events.UnadviseAll();
    }

    HRESULT get_SessionID(BSTR* p) override { return p ? (*p = vt::ToBstr(QString()), S_OK) : E_INVALIDARG; }
    HRESULT get_SinkURL(BSTR* p) override { return p ? (*p = vt::ToBstr(QString()), S_OK) : E_INVALIDARG; }

protected:
    static const vt::DispMember<T> kSessionMembers[5];

    // Relays the controller's events to this session's sinks and adds the session to the
    // controller's sessions.
    HRESULT Join(IPlaybackController* controller)
    {
        m_controller = controller;
        m_relay = Playback::EventRelay::Advise(controller, &m_events);
        CComPtr<IMediaSessions> sessions;
        HRESULT hr = controller->get_MediaSessions(&sessions.p);
        if (FAILED(hr) || !sessions)
            return FAILED(hr) ? hr : E_UNEXPECTED;
        CComPtr<ICollectionEditor> editor;
        if (FAILED(hr = sessions->QueryInterface(&editor)))
            return hr;
        return editor->Add(static_cast<IMediaSession*>(this));
    }

    // Makes the stream of `slot` unless it is there: a new S that init(S&) sets up; the slot
    // stays empty when that fails. Called under the object lock.
    template <class S, class Init> static HRESULT MakeStream(CComPtr<IDataStream>& slot, Init&& init)
    {
        return slot ? S_OK : NewObject<S>(&slot.p, std::forward<Init>(init));
    }

    vt::ConnectionPoint<IDispatch> m_events;
    CComPtr<IPlaybackController> m_controller;
    CComPtr<Playback::EventRelay> m_relay;
    CComPtr<IDataStream> m_video;
    CComPtr<IDataStream> m_audio;
};

template <class T>
const vt::DispMember<T> RecordedMediaSession<T>::kSessionMembers[5] = {
    {IMediaSession::Dispid::SessionID, u"SessionID", DISPATCH_PROPERTYGET, vt::DispFn<&IMediaSession::get_SessionID>},
    {IMediaSession::Dispid::GetVideoStream, u"GetVideoStream", DISPATCH_METHOD,
     vt::DispFn<&IMediaSession::GetVideoStream>},
    {IMediaSession::Dispid::GetAudioStream, u"GetAudioStream", DISPATCH_METHOD,
     vt::DispFn<&IMediaSession::GetAudioStream>},
    {IMediaSession::Dispid::SourceURL, u"SourceURL", DISPATCH_PROPERTYGET, vt::DispFn<&IMediaSession::get_SourceURL>},
    {IMediaSession::Dispid::SinkURL, u"SinkURL", DISPATCH_PROPERTYGET, vt::DispFn<&IMediaSession::get_SinkURL>},
};

} // namespace TNX
