// The SDK's device proxy for .mp4 exports (ProgID "Yra.Hesk.DeviceProxy"): connected with the
// file's path or file URL, it presents the file as a device with a media database.
#include <atomic>
#include <memory>

#include <QFileInfo>
#include <QUrl>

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

class CDeviceInfo : public CComObjectRootEx<CComMultiThreadModel>,
                    public Counted,
                    public vt::DispatchImpl<CDeviceInfo, IDeviceInfo> {
public:
    using ComInterfaces = vt::InterfaceMap<IDeviceInfo, vt::Via<IDispatch, IDeviceInfo>>;
    static const vt::DispatchTable<CDeviceInfo> kDispatchTable;

    QString m_name, m_url;
    bool m_audio = false;

    HRESULT get_Name(BSTR* p) override { return p ? (*p = vt::ToBstr(m_name), S_OK) : E_POINTER; }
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
const vt::DispMember<CDeviceInfo> kInfoMembers[] = {
    {I::Dispid::Name, u"Name", DISPATCH_PROPERTYGET, vt::DispFn<&I::get_Name>},
    {I::Dispid::URL, u"URL", DISPATCH_PROPERTYGET, vt::DispFn<&I::get_URL>},
    {I::Dispid::ProgID, u"ProgID", DISPATCH_PROPERTYGET, vt::DispFn<&I::get_ProgID>},
    {I::Dispid::Audio, u"Audio", DISPATCH_PROPERTYGET, vt::DispFn<&I::get_Audio, VT_BOOL>},
};
const vt::DispatchTable<CDeviceInfo> CDeviceInfo::kDispatchTable{kInfoMembers, {}, u"Yra.Hesk.DeviceInfo"};

template <class Collection> HRESULT EmptyCollection(REFCLSID clsid, Collection** pp)
{
    if (!pp)
        return E_POINTER;
    *pp = nullptr;
    return CoCreateInstance(clsid, nullptr, CLSCTX_ALL, vt::uuidof<Collection>(), reinterpret_cast<void**>(pp));
}

class CDeviceProxy : public CComObjectRootEx<CComMultiThreadModel>,
                     public Counted,
                     public vt::DispatchImpl<CDeviceProxy, IDeviceProxy>,
                     public IOpenDeviceConnect,
                     public vt::ConnectionPointContainerImpl {
public:
    using ComInterfaces =
        vt::InterfaceMap<IDeviceProxy, vt::Via<IDispatch, IDeviceProxy>, IOpenDeviceConnect, IConnectionPointContainer>;
    static const vt::DispatchTable<CDeviceProxy> kDispatchTable;

    CDeviceProxy() : m_events(static_cast<IDeviceProxy*>(this), vt::uuidof<_IDeviceProxyEvents>())
    {
        AddConnectionPoint(m_events);
    }
    void FinalRelease() { m_events.UnadviseAll(); }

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
    HRESULT GetInterface(BSTR uuid, IUnknown** pp) override
    {
        return GetInterfaceByText(static_cast<IDeviceProxy*>(this), uuid, pp);
    }
    HRESULT Disconnect() override
    {
        {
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
        info->m_audio = m_file && !m_file->Tracks().empty() && m_file->Tracks().front().audio.stream >= 0;
        return info->QueryInterface(pp);
    }
    HRESULT get_ConnectionState(ConnectResultEnum* p) override { return p ? (*p = m_state.load(), S_OK) : E_POINTER; }
    HRESULT put_DefaultTimeout(LONG) override { return S_OK; }
    HRESULT get_MediaDatabase(IMediaDatabase** pp) override
    {
        if (!pp)
            return E_POINTER;
        ObjectLock lock(this);
        *pp = m_database;
        if (*pp)
            (*pp)->AddRef();
        return S_OK;
    }
    HRESULT get_VideoInputs(IVideoInputs** pp) override { return EmptyCollection(CLSID_VideoInputs, pp); }
    HRESULT get_AudioInputs(IAudioInputs** pp) override { return EmptyCollection(CLSID_AudioInputs, pp); }
    HRESULT get_Relays(IRelays** pp) override { return EmptyCollection(CLSID_Relays, pp); }
    HRESULT get_AlarmInputs(IAlarmInputs** pp) override { return EmptyCollection(CLSID_AlarmInputs, pp); }
    HRESULT get_AudioOutputs(IAudioOutputs** pp) override { return EmptyCollection(CLSID_AudioOutputs, pp); }
    HRESULT get_VideoOutputs(IVideoOutputs** pp) override { return EmptyCollection(CLSID_VideoOutputs, pp); }
    HRESULT get_CommandProcessor(IUnknown** pp) override
    {
        if (pp)
            *pp = nullptr;
        return E_NOTIMPL;
    }
    HRESULT get_AlarmState(AlarmStateEnum* p) override { return p ? (*p = aseNoAlarm, S_OK) : E_POINTER; }
    HRESULT AcknowledgeAlarm() override { return S_OK; }

private:
    vt::ConnectionPoint<IDispatch> m_events;
    std::shared_ptr<File> m_file;
    QString m_url;
    CComPtr<IMediaDatabase> m_database;
    std::atomic<ConnectResultEnum> m_state{creConnectionUnavailable};
};

using P = IDeviceProxy;
const vt::DispMember<CDeviceProxy> kProxyMembers[] = {
    {P::Dispid::GetInterface, u"GetInterface", DISPATCH_METHOD, vt::DispFn<&P::GetInterface>},
    {P::Dispid::Disconnect, u"Disconnect", DISPATCH_METHOD, vt::DispFn<&P::Disconnect>},
    {P::Dispid::Info, u"Info", DISPATCH_PROPERTYGET, vt::DispFn<&P::get_Info>},
    {P::Dispid::MediaDatabase, u"MediaDatabase", DISPATCH_PROPERTYGET, vt::DispFn<&P::get_MediaDatabase>},
};
const vt::DispatchTable<CDeviceProxy> CDeviceProxy::kDispatchTable{kProxyMembers, {}, u"Yra.Hesk.DeviceProxy"};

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

vt::ComModule g_module({{CLSID_HeskDeviceProxy, &vt::CreateComInstance<CDeviceProxy>, kProxyScript}});

} // namespace TNX::Mp4
