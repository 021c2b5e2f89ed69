/*
 * Takes the devices that a network finder reports and brings the model's devices with the same MAC
 * address in line. A report arrives through the dispatch sink in OnDispatchEvent, goes on to
 * DeviceDetected, is copied into a CDeviceInfo and compared with the matching devices. Observers
 * hear of a device only when its type or subtype differed. The constructor subscribes to the
 * finder, but Start must be called to set it going. Without a finder, Start and Stop do nothing.
 */
#include "sdkaccess/deviceresolver.h"

#include <algorithm>
#include <functional>

#include "common/trace.h"
#include "model/device.h"
#include "model/uri.h"
#include "platform/base/bstr.h"
#include "sdkaccess/devicerecord.h"
#include "sdkaccess/devicetypes.h"
#include "sdkaccess/facade.h"
#include "sdkaccess/sdktexts.h"
#include "tarnix/device.h"

namespace {
constexpr int kCommentKeyDevices = 2;
// Recording managers keep the type they were configured with; a type-784 gateway reports 0xFC.
constexpr int kGatewayType = 0x310;
constexpr int kReportedGatewayType = 0xFC;

// A failed read gives an empty text, so callers cannot tell it from a value that is really empty;
// the fallback to the IP address relies on this.
QString Text(LPCWSTR place, const std::function<HRESULT(BSTR*)>& get)
{
    CComBSTR value;
    if (FAILED(vt::CheckSdkCall(place, [&] { return get(&value); })))
        return {};
    return value.ToQString();
}
} // namespace

// Each property is read on its own, so a failing call leaves just its own field at the default.
// Without the IDeviceInfo interface the fields stay empty, 0 or false.
CDeviceInfo::CDeviceInfo(IUnknown* unknown)
{
    CComPtr<TNX::IDeviceInfo> info;
    if (unknown)
        VT_SDK_CALL(u"CDeviceInfo::CDeviceInfo", unknown->QueryInterface(&info.p));
    if (!info)
        return;
    m_strName = Text(u"CDeviceInfo::CDeviceInfo HRESULT(get_Name)", [&](BSTR* v) { return info->get_Name(v); });
    m_strAddress = CUri(Text(u"CDeviceInfo::CDeviceInfo HRESULT(get_URL)", [&](BSTR* v) {
                       return info->get_URL(v);
                   })).m_strAuthority;
    if (m_strAddress.isEmpty())
        m_strAddress =
            Text(u"CDeviceInfo::CDeviceInfo HRESULT(get_IPAddress)", [&](BSTR* v) { return info->get_IPAddress(v); });
    m_strMacAddress = Text(u"CDeviceInfo::CDeviceInfo HRESULT(get_MacAddress)", [&](BSTR* v) {
                          return info->get_MacAddress(v);
                      }).toLower();
    LONG value = 0;
    if (SUCCEEDED(VT_SDK_CALL(u"CDeviceInfo::CDeviceInfo", info->get_Type(&value))))
        m_nType = value;
    // Cleared so that the type read before cannot pass for the subtype.
    value = 0;
    if (SUCCEEDED(VT_SDK_CALL(u"CDeviceInfo::CDeviceInfo", info->get_SubType(&value))))
        m_nSubType = value;
    m_strDescription =
        Text(u"CDeviceInfo::CDeviceInfo HRESULT(get_Description)", [&](BSTR* v) { return info->get_Description(v); });
    // The extended interface is optional: an object without it is still accepted, and its flag
    // stays false.
    CComPtr<TNX::IDeviceInfoEx> more;
    VT_SDK_CALL(u"CDeviceInfo::CDeviceInfo", info->QueryInterface(&more.p));
    VARIANT_BOOL flag = VARIANT_FALSE;
    if (more && SUCCEEDED(VT_SDK_CALL(u"CDeviceInfo::CDeviceInfo", more->get_InfoFlag(&flag))))
        m_bInfoFlag = flag == VARIANT_TRUE;
}

CDeviceResolver::CDeviceResolver(DevicesByMac devicesByMac, TNX::IDeviceFinder* finder)
    : m_devicesByMac(std::move(devicesByMac)), m_finder(finder), m_sink(this, vt::uuidof<TNX::_IDeviceFinderEvents>())
{
    if (m_finder)
        VT_SDK_CALL(u"CDeviceResolver::CDeviceResolver", m_sink.Advise(m_finder));
}

CDeviceResolver::~CDeviceResolver()
{
    Stop();
    m_sink.Unadvise();
}

void CDeviceResolver::Start()
{
    if (!m_finder)
        return;
    if (const HRESULT hr = m_finder->Start(0); FAILED(hr))
        VT_TRACE_SYSTEM(TRACE_CATEGORY_DEVICE, TRACE_ERROR, u"CDeviceResolver::Start",
                        u"Failed to start device finder (0x%08X)", static_cast<unsigned>(hr));
}

void CDeviceResolver::Stop()
{
    if (!m_finder)
        return;
    if (ISDKFacade* facade = FindFacade(); facade && facade->GetCommentator())
        facade->GetCommentator()->AddComment(kCommentKeyDevices,
                                             SdkText(IDS_STOPPING_DEVICE_FINDER, u"Stopping device finder"), false);
    VT_SDK_CALL(u"CDeviceResolver::Stop", m_finder->Stop());
}

void CDeviceResolver::AttachObserver(IDeviceResolverEvents* observer)
{
    // Null and repeated observers are left out, so an observer is called once per change and one
    // DetachObserver removes it. Observers are not owned and must detach before they end.
    if (observer && std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end())
        m_observers.push_back(observer);
}

void CDeviceResolver::DetachObserver(IDeviceResolverEvents* observer)
{
    std::erase(m_observers, observer);
}

HRESULT CDeviceResolver::OnDispatchEvent(DISPID id, const std::vector<CComVariant>& args)
{
    switch (id) {
    case TNX::_IDeviceFinderEvents::Dispid::DeviceDetected:
        // An event whose first argument is not an object is dropped, but still answered with S_OK
        // because the event itself is known.
        if (!args.empty() && args[0].vt == VT_DISPATCH)
            DeviceDetected(args[0].pdispVal);
        return S_OK;
    // A removal is acknowledged and changes nothing in the model.
    case TNX::_IDeviceFinderEvents::Dispid::DeviceRemoved:
        return S_OK;
    default:
        return DISP_E_MEMBERNOTFOUND;
    }
}

void CDeviceResolver::DeviceDetected(IUnknown* unknown)
{
    const CDeviceInfo info(unknown);
    if (!m_devicesByMac)
        return;
    for (IDevice* device : m_devicesByMac(info.m_strMacAddress)) {
        // Comes before the record check, so the name is learned even if the device has no record,
        // but not when no model device has the MAC address.
        if (info.m_nType != 0)
            LearnDeviceTypeName(info.m_nType, info.m_strDescription);
        auto* record = dynamic_cast<IDeviceRecord*>(device);
        if (!record)
            continue;
        bool changed = false;
        const int type = device->GetTypeCode();
        // A device configured as 784 (0x310) that reports 252 (0xFC) keeps 784, whereas a device
        // that is neither a gateway nor a recording manager takes 252.
        if (type != info.m_nType && !IsRecordingManagerType(type) &&
            !(type == kGatewayType && info.m_nType == kReportedGatewayType)) {
            record->SetType(info.m_nType);
            changed = true;
        }
        if (record->GetSubType() != info.m_nSubType) {
            record->SetSubType(info.m_nSubType);
            changed = true;
        }
        // The flag is copied on every report but does not count as a change, so observers are not
        // told when it alone differs.
        record->SetDeviceInfoFlag(info.m_bInfoFlag);
        if (!changed)
            continue;
        // The loop runs over a copy, since an observer that attaches or detaches in its callback
        // would invalidate iterators of m_observers.
        const std::vector<IDeviceResolverEvents*> observers = m_observers;
        for (IDeviceResolverEvents* o : observers)
            o->OnDeviceChanged(device);
    }
}
