/*
 * Passes events from a controller to the sinks of a connection point it doesn't own. Advise
 * connects the relay, Invoke forwards each event, and Detach cuts both ends. The mutex guards the
 * point, which Detach clears so that later events are swallowed with S_OK.
 */
#include "playback/relay.h"

#include <vector>

#include "platform/com/activation.h"

namespace TNX::Playback {

CComPtr<EventRelay> EventRelay::Advise(IPlaybackController* controller, vt::ConnectionPoint<IDispatch>* point)
{
    CComPtr<EventRelay> relay;
    relay.Attach(new EventRelay);
    // Set before advising, as an event may arrive as soon as the connection stands.
    relay->m_point = point;
    if (!controller || FAILED(AtlAdvise(controller, static_cast<IDispatch*>(relay.p),
                                        vt::uuidof<_IPlaybackControllerEvents>(), &relay->m_cookie)))
        return {};
    relay->m_controller = controller;
    return relay;
}

void EventRelay::Detach()
{
    CComPtr<IPlaybackController> controller;
    {
        std::lock_guard lock(m_mutex);
        m_point = nullptr;
        // Moves the reference out under the lock, so the unadvise call runs without it and a
        // second Detach finds nothing to undo.
        controller.Attach(m_controller.Detach());
    }
    if (controller)
        AtlUnadvise(controller, vt::uuidof<_IPlaybackControllerEvents>(), m_cookie);
}

HRESULT EventRelay::GetTypeInfoCount(UINT* p)
{
    return p ? (*p = 0, S_OK) : E_POINTER;
}

HRESULT EventRelay::GetTypeInfo(UINT, LCID, ITypeInfo** pp)
{
    if (pp)
        *pp = nullptr;
    return E_NOTIMPL;
}

HRESULT EventRelay::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*)
{
    return DISP_E_UNKNOWNNAME;
}

HRESULT EventRelay::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*)
{
    std::vector<CComPtr<IUnknown>> sinks;
    {
        std::lock_guard lock(m_mutex);
        if (!m_point)
            return S_OK;
        // The copied list holds its own references, so sinks are called without the mutex and may
        // themselves call Detach.
        sinks = m_point->Sinks();
    }
    for (auto& s : sinks) {
        auto* d = static_cast<IDispatch*>(static_cast<void*>(s.p));
        DISPPARAMS copy = params ? *params : DISPPARAMS{};
        d->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &copy, nullptr, nullptr, nullptr);
    }
    return S_OK;
}

} // namespace TNX::Playback
