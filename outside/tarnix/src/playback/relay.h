// Media sessions are sources of their controller's _IPlaybackControllerEvents: a relay advised
// on the controller hands each event on to the session's own sinks.
#pragma once

#include <mutex>

#include "platform/com/comobject.h"
#include "platform/com/connpoint.h"
#include "platform/com/ptr.h"
#include "tarnix/playback.h"

namespace TNX::Playback {

class EventRelay final : public vt::UnknownImpl<IDispatch> {
public:
    // Advises a new relay on the controller for the point's sinks; null when that fails.
    static CComPtr<EventRelay> Advise(IPlaybackController* controller, vt::ConnectionPoint<IDispatch>* point);
    // Stops relaying and unadvises; the session calls it before its point goes (the relay
    // holds no reference to the session).
    void Detach();

    HRESULT GetTypeInfoCount(UINT* p) override;
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** pp) override;
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override;

private:
    std::mutex m_mutex;
    vt::ConnectionPoint<IDispatch>* m_point = nullptr;
    CComPtr<IPlaybackController> m_controller;
    DWORD m_cookie = 0;
};

} // namespace TNX::Playback
