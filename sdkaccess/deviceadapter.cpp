/*
 * Implements what the family adapters share around an SDK device proxy, and the factory that picks
 * an adapter by type code. Adapters and databases of the other families come from one program-wide
 * set of makers, read at the moment of each call, so the makers have to be installed before
 * devices connect. An empty maker gives null, not an error. The base adapter owns its media
 * database through a raw pointer and deletes it on replacement and at its end.
 */
#include "sdkaccess/deviceadapter.h"

#include "common/trace.h"
#include "model/device.h"
#include "model/user.h"
#include "model/usersetup.h"
#include "sdkaccess/mediadatabase.h"
#include "tarnix/device.h"

namespace {
// Built on first use, so the set exists even if another file's static initialisation asks for it.
DeviceAdapterMakers& Makers()
{
    static DeviceAdapterMakers makers;
    return makers;
}

bool CurrentUserMayPlayBack()
{
    IUserSetup* setup = GetExistingUserSetup();
    IUser* user = setup ? setup->GetCurrentUser() : nullptr;
    return user && (user->HasPlaybackRight() || user->HasFlag3());
}
} // namespace

// The playback right is read once, here; a later change of user does not alter an adapter that
// already exists.
CDeviceProxy::CDeviceProxy(TNX::IDeviceProxy* proxy)
    : m_pIDeviceProxy(proxy), m_bPlaybackRights(CurrentUserMayPlayBack())
{
}

CDeviceProxy::~CDeviceProxy()
{
    VT_TRACE_SYSTEM(TRACE_CATEGORY_DEVICE, TRACE_METHOD, u"CDeviceProxy::~CDeviceProxy",
                    u"CDeviceProxy::~CDeviceProxy");
    // The connection is ended while the database still exists; the reference to the proxy goes
    // last, with the member.
    Disconnect();
    DestroyMediaDatabase();
    m_userNames.clear();
}

ISDKMediaDatabase* CDeviceProxy::CreateMediaDatabase(IUnknown* source)
{
    // The old database is deleted before the new one is made, so pointers to it are invalid after
    // this call. Without a maker the result is null.
    DestroyMediaDatabase();
    if (Makers().wrappingDatabase)
        m_pMediaDatabase = Makers().wrappingDatabase(source);
    return m_pMediaDatabase;
}

void CDeviceProxy::DestroyMediaDatabase()
{
    delete m_pMediaDatabase;
    // Cleared so that a second call, such as the destructor's, deletes nothing.
    m_pMediaDatabase = nullptr;
}

IUnknown* CDeviceProxy::GetIUnknown()
{
    if (!m_pIDeviceProxy)
        return nullptr;
    IUnknown* unknown = nullptr;
    if (FAILED(VT_SDK_CALL(u"CDeviceProxy::GetIUnknown", m_pIDeviceProxy->QueryInterface(&unknown))))
        return nullptr;
    return unknown;
}

COleDateTime CDeviceProxy::GetDeviceTime()
{
    // The offset counts in days: at 10:00 on the PC, an offset of 1/24 gives 11:00.
    COleDateTime t = COleDateTime::GetCurrentTime() + m_deviceTimeOffset;
    t.SetStatus(COleDateTime::valid);
    return t;
}

QString CDeviceProxy::GetUserName(int index)
{
    // The detour through unsigned turns -1, the base class's user index, into 4294967295, so the
    // one size test also rejects negative indexes.
    const auto i = static_cast<std::size_t>(static_cast<unsigned>(index));
    return i < m_userNames.size() ? m_userNames[i] : QStringLiteral("?");
}

void CDeviceProxy::LogArchive(COleDateTime& start, COleDateTime& end, int stream)
{
    if (!m_pMediaDatabase)
        return;
    // Both times go in and out: whatever the database changes in them reaches the caller. Without
    // a database they stay as they were.
    double from = start;
    double to = end;
    m_pMediaDatabase->LogArchive(from, to, stream);
    start = COleDateTime(from);
    end = COleDateTime(to);
}

void CDeviceProxy::Disconnect()
{
    if (m_pIDeviceProxy)
        VT_SDK_CALL(u"CDeviceProxy::Disconnect", m_pIDeviceProxy->Disconnect());
}

Fenwo::CFenwoProxy::CFenwoProxy(IDevice* device, TNX::IDeviceProxy* proxy) : CDeviceProxy(proxy)
{
    // Without the playback right the adapter exists but its media database stays null.
    if (m_bPlaybackRights)
        m_pMediaDatabase = CreateFenwoMediaDatabase(device, proxy);
}

void SetDeviceAdapterMakers(DeviceAdapterMakers makers)
{
    Makers() = std::move(makers);
}

const DeviceAdapterMakers& GetDeviceAdapterMakers()
{
    return Makers();
}

ISDKMediaDatabase* CreateFenwoMediaDatabase(IDevice* device, TNX::IDeviceProxy* proxy)
{
    return Makers().fenwoDatabase ? Makers().fenwoDatabase(device, proxy) : nullptr;
}

IDeviceProxy* CreateFenwoProxy(IDevice* device, TNX::IDeviceProxy* proxy)
{
    return new Fenwo::CFenwoProxy(device, proxy);
}

IDeviceProxy* CreateDeviceAdapter(IDevice* device, TNX::IDeviceProxy* proxy, ISDKDeviceProxy* owner)
{
    return CreateDeviceAdapterForType(device ? device->GetTypeCode() : 0, device, proxy, owner);
}

IDeviceProxy* CreateDeviceAdapterForType(int type, IDevice* device, TNX::IDeviceProxy* proxy, ISDKDeviceProxy* owner)
{
    auto make = [&](const DeviceAdapterMaker& maker) -> IDeviceProxy* {
        // Calling an empty std::function would throw, hence the test.
        return maker ? maker(device, proxy, owner) : nullptr;
    };
    // Tested first because these codes form ranges; the switch handles the remaining pairs, so
    // 0x603 ends at the tavikB maker.
    if (IsIpDeviceType(type))
        return make(Makers().hesk);
    switch (type) {
    case 0x300:
    case 0x301:
        return CreateFenwoProxy(device, proxy);
    case 0x600:
    case 0x601:
        return make(Makers().tavikD);
    case 0x602:
    case 0x603:
        return make(Makers().tavikB);
    case 0x604:
    case 0x605:
        return make(Makers().tavikC);
    default:
        return nullptr;
    }
}
