// The SDK's device proxy for .mp4 exports (ProgID "Yra.Hesk.DeviceProxy"): connected with the
// file's path or file URL, it presents the file as a device with a media database.
#include <atomic>
#include <memory>

#include <QFileInfo>
#include <QUrl>

#include "ipdevice/recordedproxy.h"
#include "mp4/database.h"
#include "mp4/module.h"
#include "platform/base/bstr.h"
#include "platform/com/activation.h"
#include "platform/com/comobject.h"
#include "platform/com/connpoint.h"
#include "platform/com/dispatch.h"
#include "platform/com/ptr.h"
#include "tarnix/classes.h"
#include "tarnix/device.h"
#include "tarnix/getinterface.h"
#include "tarnix/io.h"
#include "tarnix/plugin.h"

namespace TNX::Mp4 {
namespace {

// A snapshot of the connection: CDeviceProxy::get_Info fills the three fields before it hands the
// object out, and nothing here changes them later. A client that keeps it across a Disconnect or a
// new Connect still reads the old name, URL and audio flag.
class CDeviceInfo : public CComObjectRootEx<CComMultiThreadModel>,
                    public Counted,
                    public vt::DispatchImpl<CDeviceInfo, IDeviceInfo> {
public:
    using ComInterfaces = vt::InterfaceMap<IDeviceInfo, vt::Via<IDispatch, IDeviceInfo>>;
    static const vt::DispatchTable<CDeviceInfo> kDispatchTable;

    QString m_name, m_url;
    bool m_audio = false;

    HRESULT get_Name(BSTR* p) override { return p ? (*p = vt::ToBstr(m_name), S_OK) : E_POINTER; }
    // A file has no network address. A null BSTR counts as an empty string in COM, so the call
    // still succeeds.
    HRESULT get_IPAddress(BSTR* p) override { return p ? (*p = nullptr, S_OK) : E_POINTER; }
    HRESULT get_MacAddress(BSTR* p) override { return p ? (*p = nullptr, S_OK) : E_POINTER; }
    HRESULT get_URL(BSTR* p) override { return p ? (*p = vt::ToBstr(m_url), S_OK) : E_POINTER; }
    HRESULT get_ProgID(BSTR* p) override
    {
        return p ? (*p = vt::ToBstr(QStringLiteral("Yra.Hesk.DeviceProxy")), S_OK) : E_POINTER;
    }
    HRESULT get_Type(LONG* p) override { return p ? (*p = 0, S_OK) : E_POINTER; }
    HRESULT get_SubType(LONG* p) override { return p ? (*p = 0, S_OK) : E_POINTER; }
    HRESULT get_Description(BSTR* p) override
    {
        return p ? (*p = vt::ToBstr(QStringLiteral("MP4 export")), S_OK) : E_POINTER;
    }
    HRESULT get_Audio(VARIANT_BOOL* p) override
    {
        return p ? (*p = m_audio ? VARIANT_TRUE : VARIANT_FALSE, S_OK) : E_POINTER;
    }
};

using I = IDeviceInfo;
// The getters missing from this table are reached through the interface itself. Audio states
// VT_BOOL because VARIANT_BOOL is a plain short, which its C++ type can't tell from a 16-bit
// integer.
const vt::DispMember<CDeviceInfo> kInfoMembers[] = {
    {I::Dispid::Name, u"Name", DISPATCH_PROPERTYGET, vt::DispFn<&I::get_Name>},
    {I::Dispid::URL, u"URL", DISPATCH_PROPERTYGET, vt::DispFn<&I::get_URL>},
    {I::Dispid::ProgID, u"ProgID", DISPATCH_PROPERTYGET, vt::DispFn<&I::get_ProgID>},
    {I::Dispid::Audio, u"Audio", DISPATCH_PROPERTYGET, vt::DispFn<&I::get_Audio, VT_BOOL>},
};
const vt::DispatchTable<CDeviceInfo> CDeviceInfo::kDispatchTable{kInfoMembers, {}, u"Yra.Hesk.DeviceInfo"};

class CDeviceProxy : public RecordedDeviceProxy<CDeviceProxy>, public Counted {
public:
    static const vt::DispatchTable<CDeviceProxy> kDispatchTable;

    // ---- IOpenDeviceConnect
    HRESULT Connect(BSTR url, LONG, ConnectResultEnum* pResult, IDeviceProxy** ppProxy) override
    {
        if (!ppProxy)
            return E_POINTER;
        *ppProxy = nullptr;
        const QString text = vt::FromBstr(url);
        const QUrl asUrl(text);
        const QString path = asUrl.isLocalFile() ? asUrl.toLocalFile() : text;
        auto file = std::make_shared<File>();
        QString why;
        // File and database are built in locals first, so a failure in either leaves an earlier
        // connection's file, URL, database and state as they were.
        if (path.isEmpty() || !file->Open(path, &why)) {
            if (pResult)
                *pResult = creConnectionFailure;
            return E_FAIL;
        }
        CComPtr<IMediaDatabase> db;
        HRESULT hr = CreateMediaDatabase(file, &db.p);
        if (FAILED(hr)) {
            if (pResult)
                *pResult = creConnectionFailure;
            return hr;
        }
        {
            // The three belong together: get_Info takes the same lock and so can't pair one file's
            // name with another's URL. The URL kept is the caller's text, not the path made from
            // it.
            ObjectLock lock(this);
            m_file = file;
            m_url = text;
            m_database = db;
        }
        m_state.store(creInitialized);
        if (pResult)
            *pResult = creInitialized;
        *ppProxy = static_cast<IDeviceProxy*>(this);
        static_cast<IDeviceProxy*>(this)->AddRef();
        return S_OK;
    }

    // ---- IDeviceProxy
    HRESULT Disconnect() override
    {
        {
            // m_url stays, so get_Info still works after this call: it gives the last URL with an
            // empty name and no audio.
            ObjectLock lock(this);
            m_database.Release();
            m_file.reset();
        }
        m_state.store(creConnectionTerminated);
        return S_OK;
    }
    HRESULT get_Info(IDeviceInfo** pp) override
    {
        if (!pp)
            return E_POINTER;
        *pp = nullptr;
        CComObject<CDeviceInfo>* info = nullptr;
        HRESULT hr = CComObject<CDeviceInfo>::CreateInstance(&info);
        if (FAILED(hr))
            return hr;
        ObjectLock lock(this);
        info->m_url = m_url;
        info->m_name = m_file ? QFileInfo(m_file->Path()).fileName() : QString();
        // The file's audio goes with its first track, so the others need not be searched.
        info->m_audio = m_file && !m_file->Tracks().empty() && m_file->Tracks().front().audio.stream >= 0;
        return info->QueryInterface(pp);
    }

private:
    std::shared_ptr<File> m_file;
    QString m_url;
};

const vt::DispatchTable<CDeviceProxy> CDeviceProxy::kDispatchTable{kProxyMembers, {}, u"Yra.Hesk.DeviceProxy"};

// Registry script in the style of ATL's registrar, where NoRemove keeps the shared CLSID key at
// unregistration and ForceRemove clears the class's own key before writing it anew. The class id
// must be the same in all three places, or the ProgIDs lead elsewhere.
constexpr char kProxyScript[] = R"(
HKCR
{
    Yra.Hesk.DeviceProxy.1 = s 'MP4 Device Proxy'
    {
        CLSID = s '{BD459C19-359F-432D-BD1A-CFC6EF940212}'
    }
    Yra.Hesk.DeviceProxy = s 'MP4 Device Proxy'
    {
        CLSID = s '{BD459C19-359F-432D-BD1A-CFC6EF940212}'
        CurVer = s 'Yra.Hesk.DeviceProxy.1'
    }
    NoRemove CLSID
    {
        ForceRemove {BD459C19-359F-432D-BD1A-CFC6EF940212} = s 'MP4 Device Proxy'
        {
            ProgID = s 'Yra.Hesk.DeviceProxy.1'
            VersionIndependentProgID = s 'Yra.Hesk.DeviceProxy'
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'both'
            }
        }
    }
}
)";

} // namespace

// Ties the class id to the function that creates the proxy and to its registry script.
vt::ComModule g_module({{CLSID_HeskDeviceProxy, &vt::CreateComInstance<CDeviceProxy>, kProxyScript}});

} // namespace TNX::Mp4
