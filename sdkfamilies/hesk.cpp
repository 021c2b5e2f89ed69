/*
 * Builds the adapter for a device and decides, while constructing it, whether it gets a media
 * database. CreateHeskProxy chooses the session-aware adapter or the plain one by type code, and
 * both run CreateMediaDB in the shared base constructor. The session-aware one also subscribes to
 * the availability event; each such event makes it read the available count afresh and pass it to
 * the connected device.
 */
#include "sdkfamilies/hesk.h"

#include "common/trace.h"
#include "mediadb/familydb.h"
#include "model/device.h"
#include "platform/com/comerror.h"
#include "sdkaccess/device.h"
#include "sdkaccess/systemdevice.h"
#include "tarnix/device.h"
#include "tarnix/io.h"
#include "tarnix/mediadb.h"

namespace {
constexpr int kNotImplemented = 0x7FFFFFFF;

// The member pointer lets both getters share one path. E_NOTIMPL is sorted out before SdkSucceeded
// sees the result, because it is an expected answer here and not a failed call.
int ReadSessionsValue(LPCWSTR place, TNX::ITranscoderSessions* sessions,
                      HRESULT (TNX::ITranscoderSessions::*get)(LONG*))
{
    if (!sessions)
        return 0;
    LONG value = 0;
    const HRESULT hr = (sessions->*get)(&value);
    if (hr == E_NOTIMPL)
        return kNotImplemented;
    SdkSucceeded(place, hr);
    return static_cast<int>(value);
}

bool HasVideoInputs(TNX::IDeviceProxy* proxy)
{
    if (!proxy)
        return false;
    CComPtr<TNX::IVideoInputs> inputs;
    LONG count = 0;
    // The order matters: get_Count runs only once the first call has succeeded and delivered a
    // collection. A count of 0 is answered like a failure.
    if (FAILED(VT_SDK_CALL(u"Hesk::CHeskProxy::CreateMediaDB", proxy->get_VideoInputs(&inputs.p))) || !inputs ||
        FAILED(VT_SDK_CALL(u"Hesk::CHeskProxy::CreateMediaDB", inputs->get_Count(&count))))
        return false;
    return count > 0;
}

bool HasMediaDatabase(TNX::IDeviceProxy* proxy)
{
    if (!proxy)
        return false;
    CComPtr<TNX::IMediaDatabase> database;
    // The result code is only traced; the pointer decides, so a call that delivers nothing means
    // no database.
    VT_SDK_CALL(u"Hesk::CHeskProxy::CreateMediaDB", proxy->get_MediaDatabase(&database.p));
    return database != nullptr;
}
} // namespace

Hesk::CHeskProxy::CHeskProxy(IDevice* device, TNX::IDeviceProxy* proxy) : CDeviceProxy(proxy)
{
    CreateMediaDB(device);
}

void Hesk::CHeskProxy::CreateMediaDB(IDevice* device)
{
    if (!m_bPlaybackRights || !device)
        return;
    const int type = device->GetTypeCode();
    if (!devicefamily::IsSorvOrIntermediate(type)) {
        // A device that is not a CSystemDevice gives null here and passes as having no parent.
        const auto* record = dynamic_cast<const CSystemDevice*>(device);
        if (record && record->HasParent())
            return;
        // A live-only account does not replay.
        if (device->GetAddressRecord().m_strUser.compare(u"live", Qt::CaseInsensitive) == 0)
            return;
        // Asked last, so the SDK is called only when the model's own data has not already ruled a
        // database out.
        if (!HasVideoInputs(m_pIDeviceProxy))
            return;
    } else if (!HasMediaDatabase(m_pIDeviceProxy)) {
        return;
    }
    m_pMediaDatabase = devicefamily::IsIntermediateDevice(type)
                           ? mediadb::CreateTranscoderMediaDatabase(device, m_pIDeviceProxy)
                           : mediadb::CreateHeskMediaDatabase(device, m_pIDeviceProxy);
}

Hesk::CTranscoderSessionsEventsSink::CTranscoderSessionsEventsSink()
    : m_sessionsSink(this, vt::uuidof<TNX::_ITranscoderSessionsEvents>())
{
}

HRESULT Hesk::CTranscoderSessionsEventsSink::OnDispatchEvent(DISPID id, const std::vector<CComVariant>&)
{
    if (id != TNX::_ITranscoderSessionsEvents::Dispid::AvailabilityChanged)
        return DISP_E_MEMBERNOTFOUND;
    OnAvailabilityChanged();
    return S_OK;
}

Hesk::CTCodedProxy::CTCodedProxy(IDevice* model, TNX::IDeviceProxy* proxy, ISDKDeviceProxy* device)
    : CHeskProxy(model, proxy), m_device(device)
{
    // A device without sessions answers 0 for both values and never notifies.
    if (!proxy)
        return;
    // On refusal m_sessions stays null, which is what makes both getters answer 0.
    if (FAILED(proxy->QueryInterface(&m_sessions.p)))
        return;
    VT_SDK_CALL(u"Hesk::CTCodedProxy::CTCodedProxy", m_sessionsSink.Advise(m_sessions));
}

Hesk::CTCodedProxy::~CTCodedProxy()
{
    // Unadvise must come first: the sink sits in a base class that outlives this class's members,
    // so a late event would otherwise reach a partly destroyed object.
    if (m_sessions && m_sessionsSink.IsAdvised())
        m_sessionsSink.Unadvise();
    m_sessions.Release();
}

int Hesk::CTCodedProxy::GetTranscoderSessionsValue2()
{
    return ReadSessionsValue(u"Hesk::CTCodedProxy::GetTranscoderSessionsValue2", m_sessions,
                             &TNX::ITranscoderSessions::get_AvailableSessions);
}

int Hesk::CTCodedProxy::GetTranscoderSessionsValue1()
{
    return ReadSessionsValue(u"Hesk::CTCodedProxy::GetTranscoderSessionsValue1", m_sessions,
                             &TNX::ITranscoderSessions::get_MaxSessions);
}

void Hesk::CTCodedProxy::OnAvailabilityChanged()
{
    // Does nothing when m_device is null or not a CDevice. The value passed on can also be
    // 0x7FFFFFFF.
    if (auto* device = dynamic_cast<CDevice*>(m_device))
        device->NotifyTranscoderSessions(GetTranscoderSessionsValue2());
}

IDeviceProxy* CreateHeskProxy(IDevice* device, TNX::IDeviceProxy* proxy, ISDKDeviceProxy* owner)
{
    // A null device gets the plain adapter, and CreateMediaDB then leaves it without a database.
    if (device && devicefamily::IsSorvOrIntermediate(device->GetTypeCode()))
        return new Hesk::CTCodedProxy(device, proxy, owner);
    return new Hesk::CHeskProxy(device, proxy);
}
