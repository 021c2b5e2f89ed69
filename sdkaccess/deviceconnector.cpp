/*
 * Starts connections to devices and media files through the SDK's asynchronous connector and
 * brings each result to whoever asked. A result carries a code, a URL and an object but no
 * reference to the request, so waiting devices are queued under their masked URL. The media-file
 * manager sees a result first, then the queue is searched; a proxy that nobody takes is
 * disconnected. A request that cannot even start is reported to its device at once. One shared
 * connector serves the program and is made on first demand.
 */
#include "sdkaccess/deviceconnector.h"

#include <QStringLiteral>

#include "common/trace.h"
#include "model/device.h"
#include "model/site.h"
#include "model/uri.h"
#include "platform/base/bstr.h"
#include "platform/base/guid.h"
#include "platform/com/activation.h"
#include "platform/com/ptr.h"
#include "platform/system/registry.h"
#include "sdkaccess/devicetypes.h"
#include "sdkaccess/facade.h"
#include "sdkaccess/mediafilemanager.h"
#include "sdkaccess/sdkdevice.h"
#include "sdkaccess/sdktexts.h"
#include "tarnix/classes.h"
#include "tarnix/device.h"
#include "tarnix/enums.h"

namespace {

CDeviceConnector* g_pDeviceConnector = nullptr;

// Recording managers and intermediate devices reach further devices through themselves.
bool IsSorvOrIntermediate(int typeCode)
{
    return IsRecordingManagerType(typeCode) || typeCode == 78 || typeCode == 118 || typeCode == 784;
}

// Commentator key of the connection texts.
constexpr int kCommentKeyConnecting = 2;

} // namespace

QString DeviceProxyProgId(int typeCode)
{
    switch (typeCode) {
    case 0x300:
    case 0x301:
        return QStringLiteral("Yra.Fenwo.DeviceProxy");
    case 0x600:
    case 0x601:
        return QStringLiteral("Yra.TavikA.DeviceProxy");
    case 0x602:
    case 0x603:
        return QStringLiteral("Yra.TavikB.DeviceProxy");
    case 0x604:
    case 0x605:
        return QStringLiteral("Yra.TavikE.DeviceProxy");
    // A code outside the pairs above is still tried with this proxy instead of being refused.
    default:
        return QStringLiteral("Yra.Hesk.DeviceProxy");
    }
}

QString MediaFileProgId(const QString& url)
{
    // The archive proxy serves ".qzt" in any case; the generic one every other file.
    const qsizetype sep = std::max(url.lastIndexOf(u'/'), url.lastIndexOf(u'\\'));
    // A dot counts only after the last separator. In "C:/a.qzt/film" the dot is at 4 and the
    // separator at 8, so the generic proxy is chosen; "C:/x/Film.QZT" has them at 9 and 4 and gets
    // the archive proxy.
    const qsizetype dot = url.lastIndexOf(u'.');
    const bool archive = dot > sep && QStringView(url).mid(dot).compare(u".qzt", Qt::CaseInsensitive) == 0;
    return archive ? QStringLiteral("Yra.TavikAFile.DeviceProxy") : QStringLiteral("Yra.Hesk.DeviceProxy");
}

// Returns an empty string when the class can be loaded, else the ProgID, with the path of its
// library if the registry names one. Asking for the class factory loads the server without
// creating a device proxy.
QString MissingPlugin(const QString& progId)
{
    CLSID clsid{};
    // An unregistered ProgID leads to no class ID, so there is no library to look up and the name
    // alone is returned.
    if (FAILED(CLSIDFromProgID(reinterpret_cast<LPCOLESTR>(progId.utf16()), &clsid)))
        return progId;
    CComPtr<IClassFactory> factory;
    const HRESULT hr =
        CoGetClassObject(clsid, CLSCTX_ALL, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory.p));
    // These four codes mean that the class is not registered or its library cannot be loaded or
    // does not offer it. Another failure does not prove a missing plug-in and gives the empty
    // result.
    if (hr != REGDB_E_CLASSNOTREG && hr != CO_E_DLLNOTFOUND && hr != CO_E_ERRORINDLL && hr != CLASS_E_CLASSNOTAVAILABLE)
        return {};
    const auto library = vt::RegQueryString(
        HKEY_CLASSES_ROOT, QStringLiteral("CLSID\\%1\\InprocServer32").arg(vt::FormatGuidQ(clsid)), QString());
    return library && !library->isEmpty() ? QStringLiteral("%1 (%2)").arg(progId, *library) : progId;
}

namespace {

// The URL's own password becomes "***": a result reports the URL the device asked with, so the
// masked forms of both still meet.
QString MaskPassword(const QString& url)
{
    return CUri(url).ToRedactedString();
}

} // namespace

QString PendingConnectionKey(const QString& url)
{
    // The part from ":ipw=" on stays out of the key: "a:ipw=b" is queued under "a". A URL without
    // it is used whole.
    const qsizetype cut = url.indexOf(QStringLiteral(":ipw="));
    return MaskPassword(cut < 0 ? url : url.left(cut));
}

CDeviceConnector::CDeviceConnector(TNX::IDeviceConnector* connector)
    : m_connector(connector), m_sink(this, vt::uuidof<TNX::_IDeviceConnectorEvents>())
{
    // A connector handed in by the caller is used as it is; otherwise the SDK's own is created.
    if (!m_connector)
        VT_SDK_CALL(u"CDeviceConnector::CDeviceConnector",
                    CoCreateInstance(TNX::CLSID_DeviceConnector, nullptr, CLSCTX_ALL,
                                     vt::uuidof<TNX::IDeviceConnector>(), reinterpret_cast<void**>(&m_connector.p)));
    // Without a connector the object stays usable: the connect methods then take E_POINTER as the
    // result of their call.
    if (!m_connector)
        return;
    VT_SDK_CALL(u"CDeviceConnector::CDeviceConnector", m_connector->put_EnablePing(VARIANT_FALSE));
    VT_SDK_CALL(u"CDeviceConnector::CDeviceConnector", m_connector->put_DefaultTimeout(CONNECT_DEFAULT_TIMEOUT));
    // Results arrive through this sink alone; without it queued devices would go on waiting.
    VT_SDK_CALL(u"CDeviceConnector::CDeviceConnector", m_sink.Advise(m_connector));
}

CDeviceConnector::~CDeviceConnector()
{
    // Done before the members go, so that no event reaches a half-destroyed object.
    m_sink.Unadvise();
}

void CDeviceConnector::SetCommentSink(std::function<void(const QString&)> comment)
{
    m_comment = std::move(comment);
}

void CDeviceConnector::ConnectDevices(const std::vector<ISDKDeviceProxy*>& devices)
{
    for (ISDKDeviceProxy* device : devices) {
        const QString text = SdkTextFormat(IDS_CONNECTING_TO, u"Connecting to %s %s",
                                           GetDeviceTypeName(device->GetType()), device->GetPath());
        // An installed sink replaces the commentator entirely; setting an empty function brings
        // the commentator back.
        if (m_comment)
            m_comment(text);
        else if (ISDKFacade* facade = FindFacade(); facade && facade->GetCommentator())
            facade->GetCommentator()->AddComment(kCommentKeyConnecting, text, false);
        Connect(device);
    }
}

void CDeviceConnector::Connect(ISDKDeviceProxy* device)
{
    const QString url = device->GetConnString();
    device->ResetConnection();
    CComBSTR u(url), progId(DeviceProxyProgId(device->GetType()));
    const HRESULT hr =
        VT_SDK_CALL(u"CDeviceConnector::Connect", m_connector ? m_connector->ConnectAsync(u, progId) : E_POINTER);
    // No result event follows a request that did not start, so the device gets its failure here
    // and is not queued.
    if (FAILED(hr)) {
        device->SetDeviceProxy(nullptr, TNX::creIncompatibleDevice);
        return;
    }
    // Devices with the same URL share one queue, first in, first out: if A and then B ask, the
    // first result goes to A and the second to B.
    m_pending[PendingConnectionKey(url)].push_back(device);
}

// Nothing is queued for a file: OnConnectResult offers each result to the media-file manager,
// which claims its own.
HRESULT CDeviceConnector::ConnectMediaFile(const QString& url)
{
    CComBSTR u(url), progId(MediaFileProgId(url));
    return VT_SDK_CALL(u"CDeviceConnector::ConnectMediaFile",
                       m_connector ? m_connector->ConnectAsync(u, progId) : E_POINTER);
}

// The devices are forgotten, not told. A result that still arrives finds no entry, and its proxy
// is disconnected.
void CDeviceConnector::ClearPendingConnections()
{
    m_pending.clear();
}

HRESULT CDeviceConnector::OnDispatchEvent(DISPID id, const std::vector<CComVariant>& args)
{
    if (id != TNX::_IDeviceConnectorEvents::Dispid::ConnectResult)
        return DISP_E_MEMBERNOTFOUND;
    // A missing or wrongly typed argument becomes a connection failure, an empty URL or a null
    // object, so a malformed event still takes the normal path.
    const LONG result = DispatchArgLong(args, 0, TNX::creConnectionFailure);
    const QString url = args.size() > 1 && args[1].vt == VT_BSTR ? vt::FromBstr(args[1].bstrVal) : QString();
    IDispatch* object = args.size() > 2 && args[2].vt == VT_DISPATCH ? args[2].pdispVal : nullptr;
    OnConnectResult(result, url, object);
    return S_OK;
}

void CDeviceConnector::OnConnectResult(LONG result, const QString& url, IDispatch* object)
{
    if (IMediaFileManager* files = FindMediaFileManager(); files && files->OnConnectResult(result, url, object))
        return;
    CComPtr<TNX::IDeviceProxy> proxy;
    // An object that is no device proxy leaves the pointer null and is then handled like a result
    // without an object.
    if (object)
        object->QueryInterface(&proxy.p);
    // Not cut before ":ipw=": a result for the whole connection string is nobody's.
    const auto it = m_pending.find(MaskPassword(url));
    // Nobody waits for this URL, so the connection is closed instead of being left open without an
    // owner.
    if (it == m_pending.end()) {
        if (proxy)
            VT_SDK_CALL(u"CDeviceConnector::OnConnectResult", proxy->Disconnect());
        return;
    }
    ISDKDeviceProxy* device = it->front();
    // The entry is removed before the device is called: should the device start a new request for
    // the same URL, it meets neither the old entry nor an iterator in use.
    it->pop_front();
    if (it->empty())
        m_pending.erase(it);
    IDevice* model = device->GetDevice();
    // The site was left while the request was running, so the connection is given up and the
    // device does not hear the result.
    if (model && model->HasSite() && !model->GetSite()->IsActive()) {
        if (proxy)
            VT_SDK_CALL(u"CDeviceConnector::OnConnectResult", proxy->Disconnect());
        return;
    }
    if (!proxy) {
        device->SetDeviceProxy(nullptr, result);
        return;
    }
    // False means that the device did not take the proxy, so it is disconnected here.
    if (!device->SetDeviceProxy(proxy, result)) {
        VT_SDK_CALL(u"CDeviceConnector::OnConnectResult", proxy->Disconnect());
        return;
    }
    // The further devices are reached through this one, so their connections start only when its
    // own is reported as initialised.
    if (result == TNX::creInitialized && model && model->HasSite() && IsSorvOrIntermediate(model->GetTypeCode()))
        model->GetSite()->ConnectChildDevices(model);
}

IDeviceConnector* GetDeviceConnector()
{
    // Kept without the SDK's connector too: every request then fails, is traced and is told to
    // its device, where a null answer would leave the device waiting for a result.
    if (!g_pDeviceConnector)
        g_pDeviceConnector = new CDeviceConnector;
    return g_pDeviceConnector;
}

CDeviceConnector* FindDeviceConnector()
{
    return g_pDeviceConnector;
}

void DeleteDeviceConnector()
{
    CDeviceConnector* connector = g_pDeviceConnector;
    // Cleared before the deletion, so that FindDeviceConnector cannot hand out the object while it
    // is being destroyed.
    g_pDeviceConnector = nullptr;
    if (connector)
        connector->ClearPendingConnections();
    delete connector;
}
