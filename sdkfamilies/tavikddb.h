// The media database of a family D recorder (family kind 3) and of an exported family D archive
// (kind 7): the generic database with the recorder's own requests in place of some generic
// ones. The recorder checks authenticity itself (a recorder job), estimates export sizes with its
// archive writer, deletes remotely and keeps an archive log through its command language, and
// tells whether the user may play back.
//
// Lives in the families' library: it builds on the family D command-language helpers and
// authenticator beside it, which sit above the generic databases.
#pragma once

#include <memory>

#include "mediadb/datasizesession_d.h"
#include "mediadb/devicemediadb.h"
#include "sdkfamilies/tavikdauthenticator.h"

struct IDevice;

namespace TavikD {

class CMediaDatabase : public mediadb::CTNXDeviceMediaDB, public ISDKAuthenticationProgressEvents {
public:
    static constexpr int kDeviceKind = 3;
    static constexpr int kFileKind = 7;

    // Device-bound (kind 3); asks the recorder whether the user may play back. Throws as the
    // generic database does.
    CMediaDatabase(mediadb::IMediaDbDevice* owner, TNX::IDeviceProxy* proxy);
    // An exported archive (kind 7).
    CMediaDatabase(const QString& url, TNX::IDeviceProxy* proxy);
    ~CMediaDatabase() override;

    int MapCameraNumber(int sdkCamera) override { return sdkCamera + 1; }

    bool QueueDataSizeSearch(mediadb::ISDKSearchSessionCallback* callback, DATE start, DATE end,
                             const mediadb::CameraList& cameras) override;
    void CancelAllSearches() override;
    void StartAuthentication(DATE first, DATE last, ULONG cameraMask) override;
    void CancelAuthentication() override;
    // The recorder's remote delete up to the end of the span (kind 3). False, with the cameras'
    // track names in failed, when nothing was deleted: another kind, or the recorder did not
    // carry the command out.
    bool Delete(DATE first, DATE last, const mediadb::CameraList& cameras, std::vector<QString>& failed) override;
    bool LogArchive(double& start, double& end, int stream) override;

    // The recorder's authenticity check reports here.
    void OnProgress(int percent, HRESULT result) override;

    CTavikDAuthenticator* GetAuthenticator() const { return m_authenticator.get(); }
    CDataSizeSearchSession* GetDataSizeSession() const { return m_dataSizeSession.get(); }

    // The archive-log argument of a span and stream.
    static QString ArchiveLogArgument(const COleDateTime& start, const COleDateTime& end, int stream);

private:
    void ReadPlaybackEntitlement();
    void EndDataSizeSession();

    std::unique_ptr<CTavikDAuthenticator> m_authenticator;
    std::unique_ptr<CDataSizeSearchSession> m_dataSizeSession;
};

// The database of a connected recorder, its default track search and recorded-range search
// queued; null when the proxy gives no media database. The model device is looked up in the
// databases' directory by its path.
mediadb::ISDKMediaDatabase* CreateTavikDMediaDatabase(IDevice* device, TNX::IDeviceProxy* proxy);
// The same for an exported archive, by its URL.
mediadb::ISDKMediaDatabase* CreateTavikDFileMediaDatabase(const QString& url, TNX::IDeviceProxy* proxy);

} // namespace TavikD

namespace mediadb {

// The database of an opened export file by its kind, as the program connects it: a ".qzt"
// archive (in any case, as the archive's device proxy serves it) gets the family D file
// database, every other file (".mp4", ".qnt", ".dvr") the encoder file database; each with its
// track search and recorded-range search queued. Null when the proxy gives no media database.
::ISDKMediaDatabase* CreateExportFileDatabase(const QString& path, TNX::IDeviceProxy* proxy);

} // namespace mediadb
