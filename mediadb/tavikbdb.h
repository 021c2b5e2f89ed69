// The media databases of family B and C recorders: the device database whose recorded range
// comes from a first-and-last search of recorded-video events, whose track records start
// without times and widen with those events, and whose data-size estimate is the recorder
// archive writer's. Family C differs only in its kind and in numbering cameras as the recorder
// does.
#pragma once

#include <memory>

#include "mediadb/datasizesession_b.h"
#include "mediadb/devicemediadb.h"

struct IDevice;

namespace TavikB {

class CMediaDatabase : public mediadb::CTNXDeviceMediaDB {
public:
    static constexpr int kFamilyKind = 2;

    // Throws _com_error when the proxy cannot give its media database.
    CMediaDatabase(IDevice* device, TNX::IDeviceProxy* proxy);
    ~CMediaDatabase() override;

    int MapCameraNumber(int sdkCamera) override { return sdkCamera + 1; }
    bool IsTrackWithRecordingSearchQueued(const mediadb::TrackSet& tracks) override;

    // The database's own recorded-range search in place of any track-with-recording search.
    void QueueTrackWithRecordingSearch(mediadb::ISDKSearchSessionCallback* callback, DATE start, DATE end, LONG spare,
                                       const mediadb::CameraList& cameras, const mediadb::EventTypeSet& types) override;
    bool QueueDataSizeSearch(mediadb::ISDKSearchSessionCallback* callback, DATE start, DATE end,
                             const mediadb::CameraList& cameras) override;
    void CancelAllSearches() override;
    void CancelSearches(int kind) override;

    void OnSearchTrackResultAvailable(mediadb::ISDKSearchResultTrack* result) override;
    void OnSearchEventResultAvailable(mediadb::ISDKMediaDatabase* source,
                                      mediadb::ISDKSearchResultEvent* result) override;
    void OnSearchFinished(mediadb::ISDKMediaDatabase* source, int kind, bool completed) override;

protected:
    CMediaDatabase(IDevice* device, TNX::IDeviceProxy* proxy, int familyKind);

private:
    void EndDataSizeSession();

    std::unique_ptr<CDataSizeSearchSession> m_dataSizeSession;
};

} // namespace TavikB

namespace TavikC {

class CMediaDatabase : public TavikB::CMediaDatabase {
public:
    static constexpr int kFamilyKind = 11;

    CMediaDatabase(IDevice* device, TNX::IDeviceProxy* proxy);

    int MapCameraNumber(int sdkCamera) override { return sdkCamera; }
};

} // namespace TavikC

namespace mediadb {

// Each makes its database, then queues its default track search and its recorded-range search;
// null when the SDK proxy gives no media database.
::ISDKMediaDatabase* CreateTavikBMediaDatabase(IDevice* device, TNX::IDeviceProxy* proxy);
::ISDKMediaDatabase* CreateTavikCMediaDatabase(IDevice* device, TNX::IDeviceProxy* proxy);

} // namespace mediadb
