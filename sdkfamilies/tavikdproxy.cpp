/*
 * Gathers what the adapter has to know of a recorder while it is constructed, by a run of commands
 * to it. The schema version is read early because the user names and the camera offset depend on
 * it. A query that fails leaves a default: zero, an empty name list or a clock offset near zero.
 * The getters return the stored values without asking the recorder again.
 */
#include "sdkfamilies/tavikdproxy.h"

#include "common/cameraid.h"
#include "common/timeutils.h"
#include "common/trace.h"
#include "model/device.h"
#include "model/system.h"
#include "model/systemapplication.h"
#include "model/user.h"
#include "model/usersetup.h"
#include "platform/com/comerror.h"
#include "sdkaccess/mediadatabase.h"
#include "sdkfamilies/tavikddb.h"
#include "sdkfamilies/tavikdvxl.h"

namespace TavikD {

namespace {
constexpr unsigned kZeroInstallFlag = 4;
constexpr int kRelayRightsKind = 1;
constexpr int kFirstRelayRight = 1;

QString UserNamePattern(int schemaVersion)
{
    return schemaVersion == 1 ? QStringLiteral("User.Remote(%1).Name") : QStringLiteral("User.Users(%1).Name");
}
} // namespace

CTavikDProxy::CTavikDProxy(IDevice* device, TNX::IDeviceProxy* proxy) : CDeviceProxy(proxy)
{
    // The database asks the recorder for the user index and schema itself, so it may be made
    // before this object's own values are read.
    if (m_bPlaybackRights)
        m_pMediaDatabase = CreateTavikDMediaDatabase(device, proxy);
    InitializeConfigurationData(device ? device->GetPath() : QString());
}

std::vector<QString> CTavikDProxy::UserNameKeys(int schemaVersion)
{
    // Version 1 asks for "User.Remote(0).Name" to "User.Remote(4).Name", version 2 for
    // "User.Users(0).Name" to "User.Users(7).Name"; version 0 uses the second pattern with 5
    // names.
    const int count = schemaVersion == 0 || schemaVersion == 1 ? 5 : 8;
    const QString pattern = UserNamePattern(schemaVersion);
    std::vector<QString> keys;
    for (int i = 0; i < count; ++i)
        keys.push_back(pattern.arg(i));
    return keys;
}

void CTavikDProxy::InitializeConfigurationData(const QString& devicePath)
{
    CTraceScope scope(TraceGroup::System, u"TavikD::CTavikDProxy::InitializeConfigurationData", TRACE_CATEGORY_DEVICE);
    // Qualified, since the member functions of the same names would hide the free ones.
    m_userIndex = TavikD::GetUserIndex(m_pIDeviceProxy);
    m_schemaVersion = TavikD::GetSchemaVersion(m_pIDeviceProxy);
    InitZeroInstallMode();
    InitUserNames();
    InitDeviceData();
    // Recorder clock minus this computer's, both in UTC: 12:00:05 against 12:00:00 gives plus five
    // seconds.
    m_deviceTimeOffset = GetTavikTime(m_pIDeviceProxy) - CTimeUtils::Local2Gmt(COleDateTime::GetCurrentTime());

    IUserSetup* setup = GetExistingUserSetup();
    if (IUser* user = setup ? setup->GetCurrentUser() : nullptr) {
        user->SetRights(kRelayRightsKind, CDeviceItem(devicePath, 1, 0), kFirstRelayRight);
        user->SetRights(kRelayRightsKind, CDeviceItem(devicePath, 2, 0), kFirstRelayRight);
    }
}

void CTavikDProxy::InitZeroInstallMode()
{
    ISystem* system = GetSystemSetup();
    IApplication* application = system ? system->GetApplication() : nullptr;
    // A bit test: start options 6 contain the flag 4 and go on, options 3 do not.
    if (!application || (application->GetStartOptions() & kZeroInstallFlag) == 0)
        return;
    try {
        SetZeroInstallMode(m_pIDeviceProxy);
    } catch (const _com_error& e) {
        TraceHResult(u"TavikD::CTavikDProxy::InitZeroInstallMode HRESULT(SetZeroInstallMode)", e.Error());
    }
}

void CTavikDProxy::InitUserNames()
{
    m_userNames.clear();
    const std::vector<QString> keys = UserNameKeys(m_schemaVersion);
    QString argument;
    for (const QString& key : keys)
        argument += key + u'&';
    try {
        CComPtr<IVXLResponseData> answer = VXLConfig(m_pIDeviceProxy, argument);
        if (!IsVxlSuccess(answer))
            return;
        // A user the recorder does not name keeps its place, so that every later index still
        // names its own user.
        for (const QString& key : keys) {
            // A name that comes back empty but not null is kept as it is; only a null one becomes
            // "?".
            const QString name = VxlValueAtKey(answer, key.left(64));
            m_userNames.push_back(name.isNull() ? QStringLiteral("?") : name);
        }
    } catch (const _com_error& e) {
        TraceHResult(u"TavikD::CTavikDProxy::InitUserNames HRESULT(VXLConfig)", e.Error());
        // Names read before the exception are dropped, so the list is either complete or empty.
        m_userNames.clear();
    }
}

void CTavikDProxy::InitDeviceData()
{
    m_firstCameraOffset = 0;
    // Versions 1 and 2 keep the offset 0 without a query; version 0, an unread one included, does
    // ask.
    if (m_schemaVersion == 1 || m_schemaVersion == 2)
        return;
    try {
        CComPtr<IVXLResponseData> answer =
            VXLConfig(m_pIDeviceProxy, QStringLiteral("Device.Morbex.FirstCameraOffset"));
        if (IsVxlSuccess(answer))
            m_firstCameraOffset = VxlLeadingInt(VxlValueAtIndex(answer, 1));
    } catch (const _com_error& e) {
        TraceHResult(u"TavikD::CTavikDProxy::InitDeviceData HRESULT(VXLConfig)", e.Error());
    }
}

void CTavikDProxy::LogService(const QString& text)
{
    try {
        VXLCommand(m_pIDeviceProxy, QStringLiteral("MS-SLOG-ADD"), EscapeVxlValue(text));
    } catch (const _com_error& e) {
        TraceHResult(u"TavikD::CTavikDProxy::LogService HRESULT(VXLCommand)", e.Error());
    }
}

IDeviceProxy* CreateTavikDProxy(IDevice* device, TNX::IDeviceProxy* proxy)
{
    return new CTavikDProxy(device, proxy);
}

} // namespace TavikD
