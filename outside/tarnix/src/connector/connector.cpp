/*
 * Connects a device URL through the proxy class that a ProgID names, either before the call
 * returns or later on the creating thread. Both entry points check their strings and meet in Run,
 * which picks where the proxy comes from, calls its Connect and hands back an HRESULT, a result
 * code and the proxy together. The direct path returns the HRESULT and the proxy; the queued path
 * reports the result code, the shortened URL and the proxy as an event. The timeout and the ping
 * flag are atomics, so they are read and written without a lock.
 */
#include "connector/connector.h"

#include "connector/plugins.h"
#include "core/ownerthread.h"
#include "netdevice/netdevice.h"
#include "platform/base/bstr.h"
#include "platform/com/activation.h"
#include "platform/thread/thread.h"
#include "tarnix/classes.h"
#include "tarnix/plugin.h"

namespace TNX {

namespace {
// A null BSTR counts as an empty string by COM convention. A string of spaces is not blank and
// goes on to Run.
bool Blank(BSTR s)
{
    return !s || SysStringLen(s) == 0;
}
} // namespace

CDeviceConnector::CDeviceConnector()
    : m_ownerThread(GetCurrentThreadId()),
      m_events(static_cast<IDeviceConnector*>(this), vt::uuidof<_IDeviceConnectorEvents>())
{
    AddConnectionPoint(m_events);
    // Has to run on the creating thread: it gives the thread recorded in m_ownerThread the hook
    // that runs what ConnectAsync posts.
    EnsureOwnerThread();
}

void CDeviceConnector::FinalRelease()
{
    m_events.UnadviseAll();
}

QString CDeviceConnector::ReportedUrl(const QString& url)
{
    // The first match decides: "a:ipw=b" is reported as "a", and a URL without the marker comes
    // back unchanged.
    const qsizetype cut = url.indexOf(QStringLiteral(":ipw="));
    return cut < 0 ? url : url.left(cut);
}

CDeviceConnector::Outcome CDeviceConnector::Run(const QString& url, const QString& progId)
{
    Outcome out;
    // A proxy that cannot be made is a device the SDK cannot talk to.
    out.result = creIncompatibleDevice;
    CComPtr<IOpenDeviceConnect> connect;
    if (Net::IsEncoderUrl(progId, url)) {
        // ---- Encoders on the simulated network (netdevice/encoder.cpp)
        out.hr = Net::CreateEncoderProxy(&connect.p);
        if (FAILED(out.hr))
            return out;
    } else {
        // S_FALSE (no plug-in under this ProgID) passes the FAILED test, so the SDK's own proxies
        // go on to CoCreateInstance with no core started.
        out.hr = StartPluginCoreFor(progId);
        if (FAILED(out.hr))
            return out;
        CLSID clsid{};
        out.hr = CLSIDFromProgID(reinterpret_cast<LPCOLESTR>(progId.utf16()), &clsid);
        if (FAILED(out.hr))
            return out;
        out.hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, vt::uuidof<IOpenDeviceConnect>(),
                                  reinterpret_cast<void**>(&connect.p));
        if (FAILED(out.hr))
            return out;
    }
    if (!connect) {
        out.hr = E_NOINTERFACE;
        return out;
    }

    // The value -1 shows whether Connect wrote a result code at all. A code the proxy wrote is
    // kept as it is; otherwise one is derived from the HRESULT below.
    constexpr auto kUnset = static_cast<ConnectResultEnum>(-1);
    ConnectResultEnum result = kUnset;
    IDeviceProxy* proxy = nullptr;
    CComBSTR urlText(url);
    out.hr = connect->Connect(urlText, m_timeout.load(), &result, &proxy);
    if (FAILED(out.hr) && proxy) {
        proxy->Release(); // a failed connection hands out nothing
        proxy = nullptr;
    }
    // Attach takes over the reference that Connect handed out, without an AddRef of its own.
    out.proxy.Attach(proxy);
    // This comes before the code is derived, so a success with neither proxy nor code ends as
    // creConnectionFailure and not as creConnected.
    if (SUCCEEDED(out.hr) && !out.proxy)
        out.hr = E_POINTER;
    if (result == kUnset)
        result = SUCCEEDED(out.hr) ? creConnected : creConnectionFailure;
    out.result = result;
    return out;
}

HRESULT CDeviceConnector::Connect(BSTR url, BSTR progId, IDeviceProxy** ppDeviceProxy)
{
    if (!ppDeviceProxy)
        return E_POINTER;
    *ppDeviceProxy = nullptr;
    if (Blank(url) || Blank(progId))
        return E_INVALIDARG;
    Outcome out = Run(vt::FromBstr(url), vt::FromBstr(progId));
    if (FAILED(out.hr))
        return out.hr;
    *ppDeviceProxy = out.proxy.Detach();
    return S_OK;
}

HRESULT CDeviceConnector::ConnectAsync(BSTR url, BSTR progId)
{
    if (Blank(url) || Blank(progId))
        return E_INVALIDARG;
    CComPtr<IDeviceConnector> self(this); // kept alive while the request waits
    // The strings are copied into the closure because the caller's BSTRs need to last only until
    // this call returns. S_OK means queued; the outcome comes with the event.
    const bool queued =
        PostToOwnerThread(m_ownerThread, [self, url = vt::FromBstr(url), progId = vt::FromBstr(progId)] {
            static_cast<CDeviceConnector*>(self.p)->RunQueued(url, progId);
        });
    return queued ? S_OK : HRESULT_FROM_WIN32(ERROR_INVALID_THREAD_ID);
}

void CDeviceConnector::RunQueued(const QString& url, const QString& progId)
{
    Outcome out = Run(url, progId);
    // A borrowed pointer: out holds the reference until the event has been fired.
    IDispatch* proxy = out.proxy ? static_cast<IDispatch*>(out.proxy.p) : nullptr;
    // Fired for failures too, with a null proxy. The HRESULT is not among the arguments, so
    // listeners judge by the result code.
    vt::FireDispatchEvent(
        m_events, _IDeviceConnectorEvents::Dispid::ConnectResult,
        {CComVariant(static_cast<LONG>(out.result)), CComVariant(ReportedUrl(url)), CComVariant(proxy)});
}

HRESULT CDeviceConnector::get_DefaultTimeout(LONG* pValue)
{
    if (!pValue)
        return E_POINTER;
    *pValue = m_timeout.load();
    return S_OK;
}

HRESULT CDeviceConnector::put_DefaultTimeout(LONG milliseconds)
{
    if (milliseconds < 0)
        return E_INVALIDARG;
    // Run loads the timeout when it calls the proxy, so a request still waiting in the queue uses
    // the new value.
    m_timeout.store(milliseconds);
    return S_OK;
}

HRESULT CDeviceConnector::get_EnablePing(VARIANT_BOOL* pValue)
{
    if (!pValue)
        return E_POINTER;
    *pValue = m_ping.load();
    return S_OK;
}

// Kept for callers that set it; in-process proxies have nothing to ping.
HRESULT CDeviceConnector::put_EnablePing(VARIANT_BOOL enable)
{
    // Any nonzero input is stored as VARIANT_TRUE: 1 becomes -1.
    m_ping.store(enable ? VARIANT_TRUE : VARIANT_FALSE);
    return S_OK;
}

namespace {
using C = IDeviceConnector;
// The get and put entries of a property share one dispatch id and differ by their invoke flag.
// VT_BOOL is spelled out because VARIANT_BOOL is a plain short in C++.
const vt::DispMember<CDeviceConnector> kConnectorMembers[] = {
    {C::Dispid::Connect, u"Connect", DISPATCH_METHOD, vt::DispFn<&C::Connect>},
    {C::Dispid::ConnectAsync, u"ConnectAsync", DISPATCH_METHOD, vt::DispFn<&C::ConnectAsync>},
    {C::Dispid::DefaultTimeout, u"DefaultTimeout", DISPATCH_PROPERTYGET, vt::DispFn<&C::get_DefaultTimeout>},
    {C::Dispid::DefaultTimeout, u"DefaultTimeout", DISPATCH_PROPERTYPUT, vt::DispFn<&C::put_DefaultTimeout>},
    {C::Dispid::EnablePing, u"EnablePing", DISPATCH_PROPERTYGET, vt::DispFn<&C::get_EnablePing, VT_BOOL>},
    {C::Dispid::EnablePing, u"EnablePing", DISPATCH_PROPERTYPUT, vt::DispFn<&C::put_EnablePing>},
};

const vt::ClassRegistration g_connectorClass(CLSID_DeviceConnector,
                                             [](REFIID riid, void** ppv) {
                                                 return vt::CreateComInstance<CDeviceConnector>(nullptr, riid, ppv);
                                             },
                                             {QStringLiteral("Yra.DeviceConnector.1"),
                                              QStringLiteral("Yra.DeviceConnector")});
} // namespace

const vt::DispatchTable<CDeviceConnector> CDeviceConnector::kDispatchTable{
    kConnectorMembers, {}, u"Yra.DeviceConnector"};

} // namespace TNX
