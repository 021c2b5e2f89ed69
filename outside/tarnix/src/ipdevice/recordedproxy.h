// The device proxy of a recording as the SDK stand-in hands it out (the IP device's and the .mp4
// device's): a device with a media database and its connection state, and no inputs, outputs,
// relays, commands or alarms. T gives Connect and Disconnect (which set m_database and m_state),
// get_Info and its dispatch table (from kProxyMembers).
#pragma once

#include <atomic>

#include "platform/com/comobject.h"
#include "platform/com/connpoint.h"
#include "platform/com/dispatch.h"
#include "platform/com/ptr.h"
#include "tarnix/classes.h"
#include "tarnix/device.h"
#include "tarnix/getinterface.h"
#include "tarnix/io.h"
#include "tarnix/plugin.h"

namespace TNX {

// T is the final class and also goes to DispatchImpl, so automation calls are served from T's
// table. Getters with fixed answers take no lock; the database is read under the object lock, and
// the state is atomic so that it can be read without it.
template <class T>
class RecordedDeviceProxy : public CComObjectRootEx<CComMultiThreadModel>,
                            public vt::DispatchImpl<T, IDeviceProxy>,
                            public IOpenDeviceConnect,
                            public vt::ConnectionPointContainerImpl {
public:
    using ComInterfaces =
        vt::InterfaceMap<IDeviceProxy, vt::Via<IDispatch, IDeviceProxy>, IOpenDeviceConnect, IConnectionPointContainer>;

    // The cast names one base, because several of the bases lead to IUnknown.
    RecordedDeviceProxy() : m_events(static_cast<IDeviceProxy*>(this), vt::uuidof<_IDeviceProxyEvents>())
    {
        AddConnectionPoint(m_events);
    }
    // Runs once the last reference is gone and drops the sinks that are still advised.
    void FinalRelease() { m_events.UnadviseAll(); }

    HRESULT GetInterface(BSTR uuid, IUnknown** pp) override
    {
        return GetInterfaceByText(static_cast<IDeviceProxy*>(this), uuid, pp);
    }
    HRESULT get_ConnectionState(ConnectResultEnum* p) override { return p ? (*p = m_state.load(), S_OK) : E_POINTER; }
    // Any timeout is accepted and dropped.
    HRESULT put_DefaultTimeout(LONG) override { return S_OK; }
    HRESULT get_MediaDatabase(IMediaDatabase** pp) override
    {
        if (!pp)
            return E_POINTER;
        // The pointer is copied and given its reference under one lock, so code that replaces
        // m_database under the same lock cannot release it halfway.
        ObjectLock lock(this);
        return m_database.CopyTo(pp);
    }
    HRESULT get_VideoInputs(IVideoInputs** pp) override { return Empty(CLSID_VideoInputs, pp); }
    HRESULT get_AudioInputs(IAudioInputs** pp) override { return Empty(CLSID_AudioInputs, pp); }
    HRESULT get_Relays(IRelays** pp) override { return Empty(CLSID_Relays, pp); }
    HRESULT get_AlarmInputs(IAlarmInputs** pp) override { return Empty(CLSID_AlarmInputs, pp); }
    HRESULT get_AudioOutputs(IAudioOutputs** pp) override { return Empty(CLSID_AudioOutputs, pp); }
    HRESULT get_VideoOutputs(IVideoOutputs** pp) override { return Empty(CLSID_VideoOutputs, pp); }
    HRESULT get_CommandProcessor(IUnknown** pp) override
    {
        // The pointer is cleared although the call fails, so a caller is not left with a stray
        // value to release.
        if (pp)
            *pp = nullptr;
        return E_NOTIMPL;
    }
    HRESULT get_AlarmState(AlarmStateEnum* p) override { return p ? (*p = aseNoAlarm, S_OK) : E_POINTER; }
    HRESULT AcknowledgeAlarm() override { return S_OK; }

protected:
    static const vt::DispMember<T> kProxyMembers[4];

    vt::ConnectionPoint<IDispatch> m_events;
    CComPtr<IMediaDatabase> m_database; // under the object lock
    std::atomic<ConnectResultEnum> m_state{creConnectionUnavailable};

private:
    // Asks COM for a collection on each call and keeps none. The interface id follows from the
    // type of pp, so only the class id has to be matched by hand: get_Relays pairs CLSID_Relays
    // with IRelays. The calling thread must have COM initialized; a failed creation returns its
    // own HRESULT.
    template <class Collection> static HRESULT Empty(REFCLSID clsid, Collection** pp)
    {
        if (!pp)
            return E_POINTER;
        *pp = nullptr;
        return CoCreateInstance(clsid, nullptr, CLSCTX_ALL, vt::uuidof<Collection>(), reinterpret_cast<void**>(pp));
    }
};

// The bound must follow the list in both places: a fifth entry would not compile, and one entry
// fewer would leave a blank one at the end. Members not listed, such as get_Relays, are not
// reached through this table.
template <class T>
const vt::DispMember<T> RecordedDeviceProxy<T>::kProxyMembers[4] = {
    {IDeviceProxy::Dispid::GetInterface, u"GetInterface", DISPATCH_METHOD, vt::DispFn<&IDeviceProxy::GetInterface>},
    {IDeviceProxy::Dispid::Disconnect, u"Disconnect", DISPATCH_METHOD, vt::DispFn<&IDeviceProxy::Disconnect>},
    {IDeviceProxy::Dispid::Info, u"Info", DISPATCH_PROPERTYGET, vt::DispFn<&IDeviceProxy::get_Info>},
    {IDeviceProxy::Dispid::MediaDatabase, u"MediaDatabase", DISPATCH_PROPERTYGET,
     vt::DispFn<&IDeviceProxy::get_MediaDatabase>},
};

} // namespace TNX
