// The media databases of encoders, transcoders and recording servers: the device database with
// the few behaviours these families change (capabilities, refused searches, the searches they
// run in place of the generic ones, how their track results become track records), and the
// factories the family adapters make them with.
#pragma once

#include <vector>

#include <QString>

#include "mediadb/devicemediadb.h"

struct IDevice;
struct ISite;

namespace Hesk {

// Encoders and cameras (family 5), their export files (9), and the database a parent device
// hands over (wrapping, 5).
class CMediaDatabase : public mediadb::CTNXDeviceMediaDB {
public:
    CMediaDatabase(IDevice* device, TNX::IDeviceProxy* proxy);
    CMediaDatabase(const QString& url, TNX::IDeviceProxy* proxy);
    explicit CMediaDatabase(IUnknown* database);

    bool QueueTextSearch(mediadb::ISDKSearchSessionCallback*, DATE, DATE, const mediadb::CameraList&, const QString&,
                         bool) override
    {
        return false;
    }

private:
    void AdjustCapabilities();
};

} // namespace Hesk

namespace Transcoder {

// What the discovery of the devices behind a transcoder's tracks asks of the system model, the
// device manager and the facade. The program installs one; without it nothing is discovered.
struct IDiscoveryHost {
    virtual bool IsCurrentSite(ISite* site) = 0;
    // The model device of a base URL, or null.
    virtual IDevice* FindDevice(const QString& baseUrl) = 0;
    // A new model device for the URL, named after the track, below the parent; null on failure.
    virtual IDevice* AddChildDevice(const CUri& url, const QString& name, IDevice* parent) = 0;
    virtual void AddDeviceToSite(ISite* site, IDevice* device) = 0;
    virtual void AdoptDiscoveredDevice(IDevice* device, const std::vector<mediadb::CTrackSearchRecord>& records) = 0;
    // The device manager's AddDevice.
    virtual void AddDevice(IDevice* device, bool connect) = 0;
    virtual bool GetRetargetFlag() = 0;
    // The facade's: player tiles of the old device key show the new one.
    virtual void ReplaceCameraDevice(const QString& oldDevice, const QString& newDevice) = 0;

protected:
    ~IDiscoveryHost() = default;
};
// Not owned; null uninstalls.
void SetDiscoveryHost(IDiscoveryHost* host);
IDiscoveryHost* GetDiscoveryHost();

// Intermediate devices: their tracks are the streams of other devices, filed under each
// stream's own address; a finished track search adds the devices behind them to the system.
class CMediaDatabase : public Hesk::CMediaDatabase {
public:
    CMediaDatabase(IDevice* device, TNX::IDeviceProxy* proxy);

    bool ResolveTrackKey(mediadb::CTrackSearchRecord& record) override;
    void OnSearchFinished(mediadb::ISDKMediaDatabase* source, int kind, bool completed) override;

private:
    void DiscoverTrackDevices(IDiscoveryHost& host);
};

// The host of a URL record: the authority without a path and without a port, lower case.
QString HostOf(const CUri& url);
// Whether a track URL may carry the transcoder's credentials: only to the transcoder's own host,
// and never for "quarm" URLs, which keep their own.
bool MayBorrowCredentials(const CUri& trackUrl, const CUri& transcoderUrl);

} // namespace Transcoder

namespace Fenwo {

// Recording servers (family 6): their tracks come from a track-with-recording search, each
// track record carries the recording's own times, and its camera is the video input of the same
// name on the device the track's address names.
class CMediaDatabase : public mediadb::CTNXDeviceMediaDB {
public:
    CMediaDatabase(IDevice* device, TNX::IDeviceProxy* proxy);

    void QueueTrackSearch(mediadb::ISDKSearchSessionCallback* callback, DATE start, DATE end) override;
    void StartContinuousTimelineSearch(mediadb::ISDKSearchSessionCallback* callback, DATE start, DATE end,
                                       const mediadb::CameraList& cameras, const mediadb::EventTypeSet& types,
                                       LONG granularity) override;
    bool QueueTextSearch(mediadb::ISDKSearchSessionCallback*, DATE, DATE, const mediadb::CameraList&, const QString&,
                         bool) override
    {
        return false;
    }
    bool QueueDataSizeSearch(mediadb::ISDKSearchSessionCallback*, DATE, DATE, const mediadb::CameraList&) override
    {
        return false;
    }
    void OnSearchTrackResultAvailable(mediadb::ISDKSearchResultTrack* result) override;
    void OnSearchFinished(mediadb::ISDKMediaDatabase* source, int kind, bool completed) override;
};

} // namespace Fenwo

namespace mediadb {

// Each makes its database, then queues its default track search and its recorded-range search;
// null when the SDK proxy gives no media database.
::ISDKMediaDatabase* CreateHeskMediaDatabase(IDevice* device, TNX::IDeviceProxy* proxy);
::ISDKMediaDatabase* CreateTranscoderMediaDatabase(IDevice* device, TNX::IDeviceProxy* proxy);
::ISDKMediaDatabase* CreateFenwoMediaDatabase(IDevice* device, TNX::IDeviceProxy* proxy);
::ISDKMediaDatabase* CreateHeskFileMediaDatabase(const QString& url, TNX::IDeviceProxy* proxy);
// The encoder database over the SDK database a source object answers; no search is queued.
// Null without a source.
::ISDKMediaDatabase* CreateHeskWrappingDatabase(IUnknown* source);

} // namespace mediadb
