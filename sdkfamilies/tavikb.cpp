/*
 * Builds the adapters of two recorder families and fills them with values read through the
 * recorder's direct control. Create constructs the adapter and then runs Initialize, which makes
 * the family's media database if playback is allowed and goes on to read the configuration. Each
 * query fetches the control anew and falls back to a default, so one failing call does not stop
 * the reads after it, whereas a thrown _com_error does.
 */
#include "sdkfamilies/tavikb.h"

#include "common/timeutils.h"
#include "common/trace.h"
#include "mediadb/recordercontrol.h"
#include "mediadb/tavikbdb.h"
#include "platform/com/atlbase.h"
#include "platform/com/comerror.h"
#include "tarnix/device.h"
#include "tarnix/direct.h"

namespace TavikB {

namespace {
// The result may be null, so callers test it before use; place names the calling function in the
// trace.
CComPtr<IDeviceDirectControl> DirectControl(TNX::IDeviceProxy* proxy, LPCWSTR place)
{
    CComPtr<IDeviceDirectControl> control = mediadb::QueryDirectControl<IDeviceDirectControl>(proxy);
    if (!control)
        TraceHResult(place, E_NOINTERFACE);
    return control;
}

DATE PcTimeUtc()
{
    return CTimeUtils::Local2Gmt(COleDateTime::GetCurrentTime());
}

// The recorder's clock; false when it cannot be read.
bool ReadDVRTimeUtc(TNX::IDeviceProxy* proxy, DATE& time)
{
    CComPtr<IDeviceDirectControl> control = DirectControl(proxy, u"TavikB::GetDVRTimeUtc");
    DATE value = 0;
    if (!control || FAILED(VT_SDK_CALL(u"TavikB::GetDVRTimeUtc", control->get_DVRTimeUtc(&value))))
        return false;
    // Written only on success, so the caller's variable keeps its value when the clock cannot be
    // read.
    time = value;
    return true;
}
} // namespace

LONG GetUserIndex(TNX::IDeviceProxy* proxy)
{
    CComPtr<IDeviceDirectControl> control = DirectControl(proxy, u"TavikB::GetUserIndex");
    LONG value = 0;
    if (!control || FAILED(VT_SDK_CALL(u"TavikB::GetUserIndex", control->get_UserIndex(&value))))
        return 0;
    return value;
}

DATE GetDVRTimeUtc(TNX::IDeviceProxy* proxy)
{
    DATE time = 0;
    return ReadDVRTimeUtc(proxy, time) ? time : PcTimeUtc();
}

QString GetUserNameAt(TNX::IDeviceProxy* proxy, LONG index)
{
    CComPtr<IDeviceDirectControl> control = DirectControl(proxy, u"TavikB::GetUserNameAt");
    CComBSTR name;
    if (!control || FAILED(VT_SDK_CALL(u"TavikB::GetUserNameAt", control->GetUserNameAt(index, &name))))
        return {};
    // An empty name looks the same as a failed call; InitUserNames takes either as the end of the
    // list.
    return name.ToQString();
}

bool GetRusqelStatus(TNX::IDeviceProxy* proxy)
{
    CComPtr<IDeviceDirectControl> control = DirectControl(proxy, u"TavikB::GetRusqelStatus");
    VARIANT_BOOL value = VARIANT_FALSE;
    // Only an answer counts: a failed query must not switch the recorder's cameras over.
    if (!control || FAILED(VT_SDK_CALL(u"TavikB::GetRusqelStatus", control->GetRusqelStatus(&value))))
        return false;
    // Compared with VARIANT_FALSE because VARIANT_TRUE is -1, not 1; any non-zero answer counts as
    // true.
    return value != VARIANT_FALSE;
}

CTavikBProxy::CTavikBProxy(TNX::IDeviceProxy* proxy) : CDeviceProxy(proxy)
{
}

void CTavikBProxy::Initialize(IDevice* device, TNX::IDeviceProxy* proxy)
{
    if (m_bPlaybackRights)
        m_pMediaDatabase = mediadb::CreateTavikBMediaDatabase(device, proxy);
    InitializeConfigurationData();
}

void CTavikBProxy::InitializeConfigurationData()
{
    m_userIndex = static_cast<int>(TavikB::GetUserIndex(m_pIDeviceProxy));
    InitUserNames();
    DATE clock = 0;
    // The offset is in days, recorder minus PC: 45000.25 against 45000.00 gives 0.25, six hours
    // ahead. ReadDVRTimeUtc is used rather than GetDVRTimeUtc so that an unreadable clock gives
    // exactly 0.
    m_deviceTimeOffset = COleDateTimeSpan(ReadDVRTimeUtc(m_pIDeviceProxy, clock) ? clock - PcTimeUtc() : 0.0);
    m_bRusqel = GetRusqelStatus(m_pIDeviceProxy);
}

void CTavikBProxy::InitUserNames()
{
    m_userNames.clear();
    // Stops at the first empty name, so a name's position in m_userNames equals its index on the
    // recorder: names at 0 and 1 and nothing at 2 leave two entries.
    for (LONG i = 0; i < kMaxUserNames; ++i) {
        QString name = GetUserNameAt(m_pIDeviceProxy, i);
        if (name.isEmpty())
            return;
        m_userNames.push_back(std::move(name));
    }
    VT_TRACE_SYSTEM(TRACE_CATEGORY_DEVICE, TRACE_ERROR, u"TavikB::CTavikBProxy::InitUserNames",
                    u"the recorder's user list does not end; the first names are kept");
}

} // namespace TavikB

namespace TavikC {

// Does not call the base version, which would create the family B database; only the configuration
// step is shared.
void CTavikCProxy::Initialize(IDevice* device, TNX::IDeviceProxy* proxy)
{
    if (m_bPlaybackRights)
        m_pMediaDatabase = mediadb::CreateTavikCMediaDatabase(device, proxy);
    InitializeConfigurationData();
}

} // namespace TavikC

namespace {
template <class Adapter> IDeviceProxy* Create(LPCWSTR place, IDevice* device, TNX::IDeviceProxy* proxy)
{
    auto* adapter = new Adapter(proxy);
    try {
        // Kept out of the constructor so that a _com_error leaves a usable object; whatever was
        // set before the throw, such as the media database, stays.
        adapter->Initialize(device, proxy);
    } catch (const _com_error& e) {
        // The recorder refused its direct control: the adapter keeps the defaults it has.
        TraceHResult(place, e.Error());
    }
    return adapter;
}
} // namespace

IDeviceProxy* CreateTavikBProxy(IDevice* device, TNX::IDeviceProxy* proxy)
{
    return Create<TavikB::CTavikBProxy>(u"CreateTavikBProxy", device, proxy);
}

IDeviceProxy* CreateTavikCProxy(IDevice* device, TNX::IDeviceProxy* proxy)
{
    return Create<TavikC::CTavikCProxy>(u"CreateTavikCProxy", device, proxy);
}
