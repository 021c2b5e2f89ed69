/*
 * Simulates network devices in-process behind the COM device proxy interfaces. A test or simulator
 * places devices by host; a client creates a proxy through one of the registered classes or the
 * encoder hook, and connecting it looks the host up, checks the password and copies the device's
 * description into the proxy. From then on the proxy answers from its own copy, while inputs,
 * items and direct controls come from helpers keyed by host or shared with it. One process-wide
 * registry under one mutex holds the placed devices and the connected proxies. State, device and
 * alarm events enter through the free functions at the end and reach listeners through the proxies
 * connected to that host, fired after the mutex is released.
 */
#include "netdevice/netdevice.h"

#include "netdevice/live.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "netdevice/simobject.h"
#include "platform/base/bstr.h"
#include "platform/com/activation.h"
#include "platform/com/comobject.h"
#include "platform/com/connpoint.h"
#include "platform/com/ptr.h"
#include "tarnix/classes.h"
#include "tarnix/device.h"
#include "tarnix/direct.h"
#include "tarnix/getinterface.h"
#include "tarnix/io.h"
#include "tarnix/plugin.h"

// Video outputs, contacts and relays.
#include "netdevice/outputs.h"

namespace TNX::Net {
namespace {

class CNetDeviceProxy;

// One placed device. The counters belong to the placement: AddDevice on the same host overwrites
// the entry and starts them at 0 again.
struct Host {
    DeviceSpec spec;
    int connects = 0;
    int disconnects = 0;
    // Video outputs, contacts and relays.
    std::shared_ptr<DeviceItems> items;
};

// The lock guards both maps and the counters inside the hosts, not the fields of the proxies. It
// is not recursive, so code that holds it must not call anything that takes it again, such as
// ItemsOfHost, Leave or ConnectedProxies.
struct Network {
    std::mutex lock;
    std::map<QString, Host> hosts;
    // Connected proxies by host; a proxy leaves when it disconnects or goes.
    std::multimap<QString, CNetDeviceProxy*> connected;
};

Network& Net()
{
    // Built on first use, so it does not depend on the order in which static objects of different
    // translation units are constructed.
    static Network network;
    return network;
}

// A snapshot: it owns copies of the spec and the URL, so it stays readable after the proxy has
// gone or connected elsewhere, and it does not follow later changes.
class CInfo final : public vt::RefCountedObject<
                        vt::InterfaceMap<IDeviceInfo, vt::Via<IDispatch, IDeviceInfo>, IDeviceInfoEx, IDeviceInfo4>,
                        NoDispatch<IDeviceInfo>, IDeviceInfoEx, IDeviceInfo4> {
public:
    CInfo(DeviceSpec spec, QString url) : m_spec(std::move(spec)), m_url(std::move(url)) {}

    HRESULT GetTypeInfoCount(UINT* n) override { return n ? (*n = 0, S_OK) : E_POINTER; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

    HRESULT get_Name(BSTR* p) override { return Text(m_spec.name, p); }
    // HostOfUrl strips scheme, credentials, query and one trailing slash but keeps a port, so a
    // URL for "cam1:80" answers "cam1:80" here.
    HRESULT get_IPAddress(BSTR* p) override { return Text(HostOfUrl(m_url), p); }
    HRESULT get_MacAddress(BSTR* p) override { return Text(m_spec.macAddress, p); }
    HRESULT get_URL(BSTR* p) override { return Text(m_url, p); }
    HRESULT get_ProgID(BSTR* p) override { return Text(QString(), p); }
    HRESULT get_Type(LONG* p) override { return p ? (*p = m_spec.type, S_OK) : E_POINTER; }
    HRESULT get_SubType(LONG* p) override { return p ? (*p = m_spec.subType, S_OK) : E_POINTER; }
    HRESULT get_Description(BSTR* p) override { return Text(QStringLiteral("simulated network device"), p); }
    HRESULT get_Audio(VARIANT_BOOL* p) override { return Flag(m_spec.audio, p); }
    HRESULT get_SerialNumber(BSTR* p) override { return Text(QString(), p); }
    HRESULT get_HardwareVersion(BSTR* p) override { return Text(QString(), p); }
    HRESULT get_InfoFlag(VARIANT_BOOL* p) override { return Flag(m_spec.infoFlag, p); }
    HRESULT get_SoftwareVersion(BSTR* p) override { return Text(m_spec.softwareVersion, p); }

private:
    DeviceSpec m_spec;
    QString m_url;
};

class CEvent final
    : public vt::RefCountedObject<vt::InterfaceMap<IEvent, vt::Via<IDispatch, IEvent>>, NoDispatch<IEvent>> {
public:
    CEvent(LONG type, LONG number, LONG state, LONG alarm) : m_values{type, number, state, alarm} {}
    HRESULT get_Type(LONG* p) override { return Get(0, p); }
    HRESULT get_NValue(LONG* p) override { return Get(1, p); }
    HRESULT get_State(LONG* p) override { return Get(2, p); }
    HRESULT get_Alarm(LONG* p) override { return Get(3, p); }

private:
    // The index follows the constructor's order: 0 type, 1 number, 2 state, 3 alarm.
    HRESULT Get(int i, LONG* p) const { return p ? (*p = m_values[i], S_OK) : E_POINTER; }
    LONG m_values[4];
};

// The device's items are counted, not served: their own objects belong to the camera and
// switch simulations, which are not built.
template <class Collection, class Item>
class CCounted final : public vt::RefCountedObject<vt::InterfaceMap<Collection, vt::Via<IDispatch, Collection>>,
                                                   NoDispatch<Collection>> {
public:
    explicit CCounted(LONG count) : m_count(count) {}
    HRESULT get_Count(LONG* p) override { return p ? (*p = m_count, S_OK) : E_POINTER; }
    HRESULT get_Item(VARIANT, Item** pp) override
    {
        // The out pointer is cleared before failing, so a caller that releases it regardless does
        // not touch a stale value.
        if (pp)
            *pp = nullptr;
        return E_NOTIMPL;
    }

private:
    LONG m_count;
};

// The new object's initial reference passes to the caller, hence no AddRef here.
template <class Collection, class Item> HRESULT Counted(LONG count, Collection** pp)
{
    if (!pp)
        return E_POINTER;
    *pp = new CCounted<Collection, Item>(count);
    return S_OK;
}

// Holds its own copy of the device's spec from the last lookup in Connect, so placing or removing
// the device later does not change what this proxy reports until it connects again. The registry
// refers to it by raw pointer and does not keep it alive.
class CNetDeviceProxy final
    : public vt::RefCountedObject<vt::InterfaceMap<IDeviceProxy, vt::Via<IDispatch, IDeviceProxy>, IOpenDeviceConnect,
                                                   IConnectionPointContainer>,
                                  NoDispatch<IDeviceProxy>, IOpenDeviceConnect, vt::ConnectionPointContainerImpl> {
public:
    CNetDeviceProxy() { AddConnectionPoint(m_events); }

    // Leave takes the registry lock, so the last reference to a proxy must not be released while
    // that lock is held. It has to run here because the registry would otherwise keep a dangling
    // pointer.
    ~CNetDeviceProxy() override
    {
        Leave();
        m_events.UnadviseAll();
    }

    // ---- The interfaces beside the proxy's own: the direct controls of the simulated recorders
    // (family D: recorderd.cpp, families B and C: directb.cpp), each for a connected proxy, and
    // a transcoding encoder's sessions object (encoder.cpp).
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        // The spec is the default one until Connect has found a host, so the answer to this query
        // can change over the proxy's life.
        if (ppv && riid == vt::uuidof<ITranscoderSessions>() && m_spec.transcoder.present)
            return Encoder::Sessions(m_host, riid, ppv);
        // m_host is set by a successful Connect and kept by Disconnect, so this test means "has
        // connected once", not "is connected now".
        if (riid == vt::uuidof<TavikADirect::IDeviceDirectControl>() && !m_host.isEmpty())
            return RecorderD::QueryDirectControl(m_host, m_spec.recorderD, m_spec.videoInputs,
                                                 static_cast<IDeviceProxy*>(this), ppv);
        if (riid == vt::uuidof<TavikB::IDeviceDirectControl>() && !m_host.isEmpty())
            return DirectB::QueryDirectControl(m_host, m_spec.directB, m_spec.videoInputs,
                                               static_cast<IDeviceProxy*>(this), ppv);
        return RefCountedObject::QueryInterface(riid, ppv);
    }

    // ---- IOpenDeviceConnect
    HRESULT Connect(BSTR url, LONG, ConnectResultEnum* pResult, IDeviceProxy** ppProxy) override
    {
        if (!ppProxy || !pResult)
            return E_POINTER;
        *ppProxy = nullptr;
        const QString text = vt::FromBstr(url);
        const QString host = HostOfUrl(text);
        ConnectResultEnum result = creConnectionUnavailable;
        {
            Network& net = Net();
            std::lock_guard guard(net.lock);
            const auto it = net.hosts.find(host);
            if (it != net.hosts.end()) {
                // Counted before the password is checked, so refused attempts count too; a host
                // that was never placed has no entry and counts nothing.
                ++it->second.connects;
                m_spec = it->second.spec;
                m_items = it->second.items; // video outputs, contacts and relays
                // Only the password is compared, not the user name. With the right one the outcome
                // is whatever the spec prescribes, so a device can be set up to fail in a chosen
                // way. A URL without credentials gives a null QString, which equals an empty one
                // and so matches a spec with an empty password.
                result = PasswordOf(text) == m_spec.password ? m_spec.connectResult : creInvalidCredentials;
            }
        }
        *pResult = result;
        // The reason has already been stored in *pResult, so the caller can read it despite
        // E_FAIL. creConnectionLost counts as success here: the caller gets a proxy whose state is
        // lost from the start.
        if (result != creInitialized && result != creConnected && result != creConnectionLost)
            return E_FAIL;
        // These fields are set before the proxy enters the registry. A state fired from then on is
        // therefore not overwritten by the result of this call.
        m_url = text;
        m_host = host;
        m_state = result;
        {
            Network& net = Net();
            std::lock_guard guard(net.lock);
            net.connected.emplace(host, this);
        }
        *ppProxy = static_cast<IDeviceProxy*>(this);
        // This reference belongs to *ppProxy and is separate from the one the caller used to reach
        // Connect.
        AddRef();
        return S_OK;
    }

    // ---- IDeviceProxy
    HRESULT GetInterface(BSTR uuid, IUnknown** pp) override
    {
        return GetInterfaceByText(static_cast<IDeviceProxy*>(this), uuid, pp);
    }
    // On a proxy that never connected this does nothing and is not counted. Otherwise the state
    // becomes terminated without an event being fired, and the proxy no longer receives the host's
    // events. m_host stays, so the inputs can still be looked up.
    HRESULT Disconnect() override
    {
        if (m_host.isEmpty())
            return S_OK;
        {
            Network& net = Net();
            std::lock_guard guard(net.lock);
            if (const auto it = net.hosts.find(m_host); it != net.hosts.end())
                ++it->second.disconnects;
        }
        Leave();
        m_state = creConnectionTerminated;
        return S_OK;
    }
    HRESULT get_Info(IDeviceInfo** pp) override
    {
        if (!pp)
            return E_POINTER;
        *pp = nullptr;
        // A spec can imitate a device that gives no information: the caller then gets E_FAIL and a
        // null pointer.
        if (!m_spec.reportsInfo)
            return E_FAIL;
        *pp = new CInfo(m_spec, m_url);
        return S_OK;
    }
    HRESULT get_ConnectionState(ConnectResultEnum* p) override { return p ? (*p = m_state, S_OK) : E_POINTER; }
    HRESULT put_DefaultTimeout(LONG) override { return S_OK; }
    // Without a media database in the spec the answer is S_OK with a null pointer, so callers must
    // test the pointer and not just the result.
    HRESULT get_MediaDatabase(IMediaDatabase** pp) override
    {
        if (!pp)
            return E_POINTER;
        *pp = nullptr;
        // ---- Simulated encoders
        if (m_spec.mediaDatabase)
            return Encoder::EmptyMediaDatabase(m_host, pp);
        return S_OK;
    }
    // The host's own inputs (inputs.cpp), shared by every proxy connected to it.
    HRESULT get_VideoInputs(IVideoInputs** pp) override { return Inputs::Collection(m_host, pp); }
    HRESULT get_AudioInputs(IAudioInputs** pp) override { return Inputs::AudioCollection(m_host, pp); }
    HRESULT get_Relays(IRelays** pp) override { return RelaysOf(m_items, pp); }
    HRESULT get_AlarmInputs(IAlarmInputs** pp) override { return AlarmInputsOf(m_items, pp); }
    HRESULT get_AudioOutputs(IAudioOutputs** pp) override { return Counted<IAudioOutputs, IAudioOutput>(0, pp); }
    HRESULT get_VideoOutputs(IVideoOutputs** pp) override { return VideoOutputsOf(m_items, pp); }
    HRESULT get_CommandProcessor(IUnknown** pp) override
    {
        if (pp)
            *pp = nullptr;
        return E_NOTIMPL;
    }
    HRESULT get_AlarmState(AlarmStateEnum* p) override { return p ? (*p = m_spec.alarmState, S_OK) : E_POINTER; }
    HRESULT AcknowledgeAlarm() override
    {
        ++m_acknowledged;
        return S_OK;
    }

    // The new state is stored first, so a listener that calls get_ConnectionState from its handler
    // already sees it.
    void FireState(ConnectResultEnum state)
    {
        m_state = state;
        Fire(_IDeviceProxyEvents::Dispid::ConnectionStateChanged, CComVariant(LONG{state}));
    }
    void FireEvent(LONG type, LONG number, LONG state, LONG alarm)
    {
        CComPtr<IDispatch> event;
        // Attach takes over the new object's initial reference; plain assignment would add a
        // second one and leak the event.
        event.Attach(static_cast<IDispatch*>(new CEvent(type, number, state, alarm)));
        Fire(_IDeviceProxyEvents::Dispid::DeviceEventReceived, CComVariant(event.p));
    }
    void FireAlarm(AlarmStateEnum state)
    {
        // Changes this proxy's copy, not the host's spec: a proxy that connects afterwards starts
        // with the alarm state given to AddDevice.
        m_spec.alarmState = state;
        Fire(_IDeviceProxyEvents::Dispid::AlarmStateChanged, CComVariant(LONG{state}));
    }

private:
    static QString PasswordOf(const QString& url)
    {
        const qsizetype ipw = url.indexOf(QStringLiteral(":ipw="));
        if (ipw >= 0)
            return url.mid(ipw + 5);
        const qsizetype scheme = url.indexOf(QStringLiteral("://"));
        const qsizetype start = scheme < 0 ? 0 : scheme + 3;
        const qsizetype end = url.indexOf(u'?', start);
        // A length of -1 makes mid() take the rest of the string when there is no query.
        const QString authority = url.mid(start, end < 0 ? -1 : end - start);
        const qsizetype at = authority.lastIndexOf(u'@');
        if (at < 0)
            return {};
        const QString credentials = authority.left(at);
        const qsizetype colon = credentials.indexOf(u':');
        return colon < 0 ? QString() : credentials.mid(colon + 1);
    }

    void Fire(DISPID id, const CComVariant& value)
    {
        // Holds a reference for the whole call, so a listener that releases its proxy in the
        // handler cannot destroy the object while it is still firing. The proxy is also the first
        // event argument, ahead of the value.
        CComPtr<IDispatch> self(static_cast<IDispatch*>(static_cast<IDeviceProxy*>(this)));
        vt::FireDispatchEvent(m_events, id, {CComVariant(self.p), value});
    }

    // Searches by pointer through the whole map rather than by m_host. This removes every entry of
    // the proxy, also when it connected several times or to different hosts, and does nothing when
    // it has none.
    void Leave()
    {
        Network& net = Net();
        std::lock_guard guard(net.lock);
        for (auto it = net.connected.begin(); it != net.connected.end();)
            it = it->second == this ? net.connected.erase(it) : std::next(it);
    }

    vt::ConnectionPoint<IDispatch> m_events{static_cast<IDeviceProxy*>(this), vt::uuidof<_IDeviceProxyEvents>()};
    DeviceSpec m_spec;
    QString m_url;
    QString m_host;
    ConnectResultEnum m_state = creConnectionUnavailable;
    int m_acknowledged = 0;
    // Video outputs, contacts and relays.
    std::shared_ptr<DeviceItems> m_items;
};

// The connected proxies of a host, each with a reference for the caller.
std::vector<CComPtr<IDeviceProxy>> ConnectedProxies(const QString& host)
{
    // The references are taken under the lock and handed out with the vector, so the proxies stay
    // alive after the lock is released.
    std::vector<CComPtr<IDeviceProxy>> out;
    Network& net = Net();
    std::lock_guard guard(net.lock);
    const auto [from, to] = net.connected.equal_range(host);
    for (auto it = from; it != to; ++it)
        out.emplace_back(static_cast<IDeviceProxy*>(it->second));
    return out;
}

// Fires on a snapshot with the lock released, because a listener may call Connect or Disconnect,
// which take the same lock and would deadlock. A proxy that an earlier listener disconnects is
// still in the snapshot and gets the event. The result says whether a proxy was connected, not
// whether anybody listened. The downcast holds because the registry stores nothing but
// CNetDeviceProxy.
template <class F> bool ForConnected(const QString& host, F&& fire)
{
    const auto proxies = ConnectedProxies(host);
    for (const auto& proxy : proxies)
        fire(static_cast<CNetDeviceProxy*>(proxy.p));
    return !proxies.empty();
}

vt::ClassCreator Creator()
{
    return [](REFIID riid, void** ppv) {
        CComPtr<IDeviceProxy> proxy;
        // The local pointer takes the initial reference and drops it on return. After a successful
        // QueryInterface the caller's reference is the one left; after a failed one the object is
        // destroyed here.
        proxy.Attach(static_cast<IDeviceProxy*>(new CNetDeviceProxy()));
        return proxy->QueryInterface(riid, ppv);
    };
}

// The four classes share one creator, so a proxy does not know which class it was made as;
// differences between device families come from the spec of the host it connects to.
const vt::ClassRegistration g_fenwo(CLSID_FenwoDeviceProxy, Creator(),
                                    {QStringLiteral("Yra.Fenwo.DeviceProxy.1"),
                                     QStringLiteral("Yra.Fenwo.DeviceProxy")});
const vt::ClassRegistration g_tavikA(CLSID_TavikADeviceProxy, Creator(),
                                     {QStringLiteral("Yra.TavikA.DeviceProxy.1"),
                                      QStringLiteral("Yra.TavikA.DeviceProxy")});
const vt::ClassRegistration g_tavikB(CLSID_TavikBDeviceProxy, Creator(),
                                     {QStringLiteral("Yra.TavikB.DeviceProxy.1"),
                                      QStringLiteral("Yra.TavikB.DeviceProxy")});
const vt::ClassRegistration g_tavikE(CLSID_TavikEDeviceProxy, Creator(),
                                     {QStringLiteral("Yra.TavikE.DeviceProxy.1"),
                                      QStringLiteral("Yra.TavikE.DeviceProxy")});

} // namespace

// ---- Simulated encoders: the same proxy as the recorders', made for the connector's hook.
HRESULT CreateEncoderProxy(IOpenDeviceConnect** pp)
{
    if (!pp)
        return E_POINTER;
    *pp = static_cast<IOpenDeviceConnect*>(new CNetDeviceProxy());
    return S_OK;
}

QString HostOfUrl(const QString& url)
{
    QString text = url;
    // Must come first: a password in this form may itself contain "://", ? or @, which the later
    // steps would take for parts of the URL.
    if (const qsizetype ipw = text.indexOf(QStringLiteral(":ipw=")); ipw >= 0)
        text.truncate(ipw);
    const qsizetype scheme = text.indexOf(QStringLiteral("://"));
    if (scheme >= 0)
        text = text.mid(scheme + 3);
    // Cut before looking for @, so that an @ inside the query is not mistaken for the end of the
    // credentials.
    if (const qsizetype query = text.indexOf(u'?'); query >= 0)
        text.truncate(query);
    if (const qsizetype at = text.lastIndexOf(u'@'); at >= 0)
        text = text.mid(at + 1);
    if (text.endsWith(u'/'))
        text.chop(1);
    return text;
}

// The host must be in the form HostOfUrl produces, for example "cam1:80" without scheme or final
// slash, or Connect will not find it. Placing a host again replaces it, but proxies already
// connected stay registered with their old spec and items.
void AddDevice(const QString& host, const DeviceSpec& spec)
{
    {
        Network& net = Net();
        std::lock_guard guard(net.lock);
        net.hosts[host] = Host{spec};
        // This call, the next one and MakeDeviceItems run with the registry lock held, so they
        // must not call back into functions here that take it.
        RecorderD::Reset(host); // family D recorder
        DirectB::Forget(host); // family B and C recorders
        net.hosts[host].items = MakeDeviceItems(spec); // video outputs, contacts and relays
    }
    // ---- Simulated encoders: video inputs and transcoder sessions
    Inputs::Place(host, spec.videoInputs, spec.inputs);
    Inputs::PlaceAudio(host, spec.audioInputs);
    Encoder::Place(host, spec.transcoder);
}

// Video outputs, contacts and relays.
std::shared_ptr<DeviceItems> ItemsOfHost(const QString& host)
{
    Network& net = Net();
    std::lock_guard guard(net.lock);
    const auto it = net.hosts.find(host);
    // An unknown host gives null. The items are shared, so they outlive RemoveDevice for as long
    // as a proxy or caller holds them.
    return it == net.hosts.end() ? nullptr : it->second.items;
}

// Takes the device away from new connections and resets its counts to 0 for the callers. Connected
// proxies are not disconnected; they stay registered and still receive events fired for the host.
void RemoveDevice(const QString& host)
{
    {
        Network& net = Net();
        std::lock_guard guard(net.lock);
        net.hosts.erase(host);
    }
    // ---- Simulated encoders: video inputs and transcoder sessions
    Inputs::Remove(host);
    Encoder::Remove(host);
}

void ClearDevices()
{
    {
        Network& net = Net();
        std::lock_guard guard(net.lock);
        net.hosts.clear();
    }
    // ---- Simulated encoders: video inputs and transcoder sessions
    Inputs::Clear();
    Encoder::Clear();
}

int ConnectCount(const QString& host)
{
    Network& net = Net();
    std::lock_guard guard(net.lock);
    const auto it = net.hosts.find(host);
    return it == net.hosts.end() ? 0 : it->second.connects;
}

// Counts Disconnect calls rather than ended connections: calling it twice on one proxy adds 2,
// while releasing a proxy without it adds nothing.
int DisconnectCount(const QString& host)
{
    Network& net = Net();
    std::lock_guard guard(net.lock);
    const auto it = net.hosts.find(host);
    return it == net.hosts.end() ? 0 : it->second.disconnects;
}

// The proxies' listeners hear of the state before the live streams do. Streams and inputs are told
// even when no proxy is connected; the result speaks for the proxies alone.
bool FireConnectionState(const QString& host, ConnectResultEnum state)
{
    const bool fired = ForConnected(host, [&](CNetDeviceProxy* p) { p->FireState(state); });
    // ---- Live video: the host's streams hear of it too (a lost connection ends them).
    Live::ConnectionState(host, state);
    // Just these three states end the connection for the inputs; others, such as creConnected,
    // leave them as they are.
    if (state == creConnectionLost || state == creConnectionTerminated || state == creConnectionFailure)
        Inputs::ConnectionEnded(host);
    return fired;
}

bool FireDeviceEvent(const QString& host, LONG type, LONG number, LONG state, LONG alarm)
{
    return ForConnected(host, [&](CNetDeviceProxy* p) { p->FireEvent(type, number, state, alarm); });
}

bool FireAlarmState(const QString& host, AlarmStateEnum state)
{
    return ForConnected(host, [&](CNetDeviceProxy* p) { p->FireAlarm(state); });
}

} // namespace TNX::Net
