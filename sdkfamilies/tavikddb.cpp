/*
 * Answers media database requests with recorder commands and leaves the authentication of an
 * archive to the generic class. A delete or a log entry is one command and at most one answer.
 * Authentication and size estimates run on in an owned helper object, one of each at a time, and a
 * new request ends the previous helper first. Authentication progress returns through OnProgress
 * to the base class. The factories at the end choose and build the database.
 */
#include "sdkfamilies/tavikddb.h"

#include "common/trace.h"
#include "mediadb/familydb.h"
#include "model/device.h"
#include "platform/com/comerror.h"
#include "sdkfamilies/tavikdvxl.h"
#include "tarnix/device.h"
#include "tarnix/results.h"

namespace TavikD {

CMediaDatabase::CMediaDatabase(mediadb::IMediaDbDevice* owner, TNX::IDeviceProxy* proxy)
    : CTNXDeviceMediaDB(owner, proxy, kDeviceKind)
{
    ReadPlaybackEntitlement();
}

CMediaDatabase::CMediaDatabase(const QString& url, TNX::IDeviceProxy* proxy) : CTNXDeviceMediaDB(url, proxy, kFileKind)
{
}

CMediaDatabase::~CMediaDatabase()
{
    // Detached before anything is torn down, so the authenticator holds no pointer to a
    // half-destroyed database.
    if (m_authenticator)
        m_authenticator->DetachProgressObserver(this);
    m_authenticator.reset();
    m_dataSizeSession.reset();
}

// Asks for a key that depends on the schema: user 3 gives "User.Remote(3).Playback" in version 1
// and "User.Users(3).Entitlements.Playback" in the others. Version 0, which also stands for no
// usable answer, leaves the permission untouched.
void CMediaDatabase::ReadPlaybackEntitlement()
{
    TNX::IDeviceProxy* proxy = GetSdkDeviceProxy();
    if (GetFamilyKind() == kFileKind || !proxy)
        return;
    const int schema = GetSchemaVersion(proxy);
    const int user = GetUserIndex(proxy);
    if (schema == 0)
        return;
    const QString key = (schema == 1 ? QStringLiteral("User.Remote(%1).Playback")
                                     : QStringLiteral("User.Users(%1).Entitlements.Playback"))
                            .arg(user)
                            .left(64);
    // Asked and not answered is no entitlement: playback stays allowed only without the question.
    bool allowed = false;
    try {
        CComPtr<IVXLResponseData> answer = VXLConfig(proxy, key + u'&');
        if (IsVxlSuccess(answer))
            allowed = VxlValueAtKey(answer, key) == QLatin1String("True");
    } catch (const _com_error& e) {
        TraceHResult(u"TavikD::CMediaDatabase::CMediaDatabase HRESULT(VXLConfig)", e.Error());
    }
    SetPlaybackAllowed(allowed);
}

void CMediaDatabase::EndDataSizeSession()
{
    if (!m_dataSizeSession)
        return;
    // Taken out of the member first, so a call that comes back here during Stop finds no session
    // to end again.
    std::unique_ptr<CDataSizeSearchSession> session = std::move(m_dataSizeSession);
    session->Stop();
}

bool CMediaDatabase::QueueDataSizeSearch(mediadb::ISDKSearchSessionCallback* callback, DATE start, DATE end,
                                         const mediadb::CameraList& cameras)
{
    if (!CanSearchDataSize())
        return false;
    EndDataSizeSession();
    try {
        m_dataSizeSession = std::make_unique<CDataSizeSearchSession>(this, GetSdkDeviceProxy(),
                                                                     TracksOfCameras(cameras), callback, start, end);
    } catch (const _com_error& e) {
        TraceHResult(u"TavikD::CMediaDatabase::QueueDataSizeSearch HRESULT(new CDataSizeSearchSession)", e.Error());
        return false;
    }
    // Started only once it is stored, so that CancelAllSearches can reach it from the first
    // callback on.
    m_dataSizeSession->Start();
    return true;
}

void CMediaDatabase::CancelAllSearches()
{
    EndDataSizeSession();
    CTNXDeviceMediaDB::CancelAllSearches();
}

void CMediaDatabase::StartAuthentication(DATE first, DATE last, ULONG cameraMask)
{
    if (GetFamilyKind() != kDeviceKind) {
        CTNXDeviceMediaDB::StartAuthentication(first, last, cameraMask);
        return;
    }
    // The old check is detached before it is cancelled, so nothing it still says is taken for
    // progress of the new one.
    if (m_authenticator) {
        m_authenticator->DetachProgressObserver(this);
        m_authenticator->Cancel();
        m_authenticator.reset();
    }
    BeginAuthentication(0);
    m_authenticator = std::make_unique<CTavikDAuthenticator>(GetSdkDeviceProxy(), cameraMask, COleDateTime(last),
                                                             COleDateTime(first));
    m_authenticator->AttachProgressObserver(this);
    // Without a job no event will come, so the failure is reported here as a finished check.
    if (!m_authenticator->Start())
        OnProgress(100, TNX::hrAuthenticationNotSupported);
}

void CMediaDatabase::CancelAuthentication()
{
    if (GetFamilyKind() != kDeviceKind) {
        CTNXDeviceMediaDB::CancelAuthentication();
        return;
    }
    if (!m_authenticator)
        return;
    std::unique_ptr<CTavikDAuthenticator> authenticator = std::move(m_authenticator);
    authenticator->DetachProgressObserver(this);
    authenticator->Cancel();
}

void CMediaDatabase::OnProgress(int percent, HRESULT result)
{
    CTNXDeviceMediaDB::OnProgress(0, percent, result);
}

// The command carries only the end of the span; the start is unused, and the cameras serve just to
// name the tracks in failed. A null answer and an exception both count as not deleted.
bool CMediaDatabase::Delete(DATE, DATE last, const mediadb::CameraList& cameras, std::vector<QString>& failed)
{
    bool deleted = false;
    // An exported archive has no recorder to delete anything: that is no success.
    if (GetFamilyKind() == kDeviceKind) {
        try {
            CComPtr<IVXLResponseData> answer = VXLCommand(GetSdkDeviceProxy(), QStringLiteral("MS-REMOTE-DELETE-VIDEO"),
                                                          EscapeVxlValue(FormatVxlTime(COleDateTime(last))));
            deleted = IsVxlSuccess(answer);
        } catch (const _com_error& e) {
            TraceHResult(u"TavikD::CMediaDatabase::Delete HRESULT(VXLCommand)", e.Error());
        }
    }
    if (!deleted)
        for (ULONG track : TracksOfCameras(cameras))
            failed.push_back(GetTrackName(static_cast<int>(track)));
    return deleted;
}

QString CMediaDatabase::ArchiveLogArgument(const COleDateTime& start, const COleDateTime& end, int stream)
{
    // The three values go in with one arg call, which does not search inserted text for
    // placeholders, so a '%' from escaping cannot be mistaken for one.
    return QStringLiteral("startTimeArchiving=%1&endTimeArchiving=%2&mapStreamArchiving=%3")
        .arg(EscapeVxlValue(FormatVxlTime(start)), EscapeVxlValue(FormatVxlTime(end)), QString::number(stream));
}

bool CMediaDatabase::LogArchive(double& start, double& end, int stream)
{
    // The entry is best effort: the answer is not looked at, an exception is only traced, and the
    // result is true either way.
    try {
        VXLCommand(GetSdkDeviceProxy(), QStringLiteral("MS-ADD-TO-ARCHIVE-LOG"),
                   ArchiveLogArgument(COleDateTime(start), COleDateTime(end), stream));
    } catch (const _com_error& e) {
        TraceHResult(u"TavikD::CMediaDatabase::LogArchive HRESULT(VXLCommand)", e.Error());
    }
    return true;
}

namespace {
template <class Make> mediadb::ISDKMediaDatabase* Made(LPCWSTR place, Make&& make)
{
    // The maker captures its caller's locals by reference, so it is valid only until this call
    // returns.
    return mediadb::MakeQueuedDatabase(place, std::forward<Make>(make));
}
} // namespace

mediadb::ISDKMediaDatabase* CreateTavikDMediaDatabase(IDevice* device, TNX::IDeviceProxy* proxy)
{
    mediadb::IMediaDbDirectory* directory = mediadb::GetDirectory();
    // Without a directory or a device the making goes on with a null owner.
    mediadb::IMediaDbDevice* owner = directory && device ? directory->FindDevice(device->GetPath()) : nullptr;
    return Made(u"CreateTavikDMediaDatabase", [&] { return std::make_unique<CMediaDatabase>(owner, proxy); });
}

mediadb::ISDKMediaDatabase* CreateTavikDFileMediaDatabase(const QString& url, TNX::IDeviceProxy* proxy)
{
    return Made(u"CreateTavikDFileMediaDatabase", [&] { return std::make_unique<CMediaDatabase>(url, proxy); });
}

} // namespace TavikD

namespace mediadb {

::ISDKMediaDatabase* CreateExportFileDatabase(const QString& path, TNX::IDeviceProxy* proxy)
{
    // Only the name decides; the file's content is not read here.
    if (path.endsWith(QStringLiteral(".qzt"), Qt::CaseInsensitive))
        return TavikD::CreateTavikDFileMediaDatabase(path, proxy);
    return CreateHeskFileMediaDatabase(path, proxy);
}

} // namespace mediadb
