// The recorded-media layer's view of a media database: the access layer's interface (which the
// media-file manager and the facade use) grown by track tables, recording ranges, queued
// searches, the authenticity check and the retention operations. Times are DATE values (days
// since 30 December 1899, UTC; 0 = no time). User-interface thread only.
#pragma once

#include <set>
#include <vector>

#include <QString>

#include "common/cameraid.h"
#include "platform/base/types.h"
#include "sdkaccess/mediadatabase.h"

namespace TNX {
struct IDeviceProxy;
struct IMediaDatabase;
struct IPlaybackController;
struct IMediaSession;
} // namespace TNX

namespace mediadb {

using TrackSet = std::set<ULONG>;
using EventTypeSet = std::set<LONG>;
using CameraList = std::vector<CameraId>;

struct ISDKMediaDatabase;
struct ISDKSearchSessionCallback;

// Observers of a database take what they need; the access layer's two events come first.
struct ISDKMediaDatabaseEvents : ::ISDKMediaDatabaseEvents {
    void OnTrackRangeChanged(::ISDKMediaDatabase*, int) override {}
    virtual void OnReserved(::ISDKMediaDatabase*, LONG) {}
    virtual void OnAuthenticationProgress(::ISDKMediaDatabase*, int /*percent*/, int /*status*/) {}
    virtual void OnOperationProgress(::ISDKMediaDatabase*, int /*operation*/, int /*percent*/) {}
    // result: 0 all succeeded, 1 some failed, 2 all failed, 3 cancelled.
    virtual void OnOperationFinished(::ISDKMediaDatabase*, int /*operation*/, int /*result*/) {}
    virtual void OnRecordingRangeChanged(::ISDKMediaDatabase*, DATE /*first*/, DATE /*last*/) {}

protected:
    ~ISDKMediaDatabaseEvents() = default;
};

// Authentication status: 3 not started, 0 running or authentic, 1 not supported, 2 failed.
enum AuthenticationStatus : int { kAuthOk = 0, kAuthNotSupported = 1, kAuthFailed = 2, kAuthNotStarted = 3 };
// Operation ids of the retention operations and the check.
enum OperationId : int {
    kOpAuthenticate = 1,
    kOpDelete = 2,
    kOpProtect = 3,
    kOpUnprotect = 4,
    kOpRestrict = 5,
    kOpUnrestrict = 6
};

struct ISDKMediaDatabase : ::ISDKMediaDatabase {
    using ::ISDKMediaDatabase::GetTrackName;

    virtual void QueueRecordedRangeSearch() = 0;
    virtual void QueueDefaultTrackSearch() = 0;
    virtual void GetRecordingRange(DATE& first, DATE& last) = 0;
    virtual void GetCamerasRecordingRange(const CameraList& cameras, DATE& first, DATE& last) = 0;
    virtual bool IsRecordingRangeEmpty() = 0;
    virtual bool HasPendingRange() = 0;
    virtual bool AnyTrackHasRecording() = 0;
    virtual void GetTracksOfCamera(TrackSet& out, const CameraId& camera) = 0;
    virtual void GetAllTracks(TrackSet& out) = 0;
    virtual void GetTrackCameraId(CameraId& out, ULONG track) = 0;
    virtual int GetTrackCameraNumber(ULONG track) = 0;
    virtual void GetTrackLabel(QString& out, ULONG track) = 0;
    virtual void GetTrackName(QString& out, ULONG track) = 0;
    virtual void GetTrackSourceUrl(QString& out, ULONG track) = 0;
    virtual int GetTrackExtraNumber(ULONG track) = 0;
    virtual void GetTrackDevicePath(QString& out, ULONG track) = 0;
    // The access layer's names of the two.
    int GetTrackAspect(int track) override { return GetTrackExtraNumber(static_cast<ULONG>(track)); }
    QString GetTrackDeviceKey(int track) override
    {
        QString path;
        GetTrackDevicePath(path, static_cast<ULONG>(track));
        return path;
    }
    // Bit 16 of the number.
    virtual bool IsBackupTrack(ULONG track) { return (track & 0x10000u) != 0; }
    virtual void ClearTrackRange(ULONG track) = 0;
    virtual int GetTrackVideoInput(ULONG track) = 0;

    virtual void QueueEventSearch(ISDKSearchSessionCallback* callback, DATE start, DATE end, LONG spare,
                                  const CameraList& cameras, const EventTypeSet& types, bool interval) = 0;
    virtual void QueueTrackSearch(ISDKSearchSessionCallback* callback, DATE start, DATE end) = 0;
    virtual void QueueTrackWithRecordingSearch(ISDKSearchSessionCallback* callback, DATE start, DATE end, LONG spare,
                                               const CameraList& cameras, const EventTypeSet& types) = 0;
    virtual void QueueTimelineSearch(ISDKSearchSessionCallback* callback, DATE start, DATE end,
                                     const CameraList& cameras, const EventTypeSet& types, LONG granularity) = 0;
    virtual void StartContinuousTimelineSearch(ISDKSearchSessionCallback* callback, DATE start, DATE end,
                                               const CameraList& cameras, const EventTypeSet& types,
                                               LONG granularity) = 0;
    virtual bool QueueTextSearch(ISDKSearchSessionCallback* callback, DATE start, DATE end, const CameraList& cameras,
                                 const QString& text, bool caseSensitive) = 0;
    virtual bool QueueDataSizeSearch(ISDKSearchSessionCallback* callback, DATE start, DATE end,
                                     const CameraList& cameras) = 0;
    virtual bool QueueVcaSearch(ISDKSearchSessionCallback* callback, DATE start, DATE end,
                                const CameraList& cameras) = 0;
    virtual void StartVcaConfigSearch(ISDKSearchSessionCallback* callback, DATE start, DATE end,
                                      const CameraList& cameras) = 0;
    virtual void StartType9Search(ISDKSearchSessionCallback* callback, DATE start, DATE end,
                                  const CameraList& cameras) = 0;
    virtual void CancelAllSearches() = 0;
    virtual void CancelSearches(int kind) = 0;
    virtual int GetQueuedSearchCount() = 0;
    // The caller receives the session's reference; null when there is none.
    virtual TNX::IMediaSession* GetMediaSession(const CameraId& camera, TNX::IPlaybackController* controller) = 0;

    virtual void StartAuthentication(DATE first, DATE last, ULONG cameraMask) = 0;
    virtual void CancelAuthentication() = 0;
    virtual int GetAuthenticationStatus() = 0;
    // failed receives the names of the tracks that could not be erased.
    virtual bool Delete(DATE first, DATE last, const CameraList& cameras, std::vector<QString>& failed) = 0;
    virtual bool Protect(DATE first, DATE last, const CameraList& cameras) = 0;
    virtual bool Unprotect(DATE first, DATE last, const CameraList& cameras) = 0;
    virtual bool Restrict(DATE first, DATE last, const CameraList& cameras) = 0;
    virtual bool Unrestrict(DATE first, DATE last, const CameraList& cameras) = 0;
    virtual bool RestrictAndProtect(DATE first, DATE last, const CameraList& cameras) = 0;
    virtual bool UnrestrictAndUnprotect(DATE first, DATE last, const CameraList& cameras) = 0;
    virtual void CancelOperation(int operation) = 0;
    virtual void SetTrackDatabase(ULONG track, ISDKMediaDatabase* database) = 0;
    virtual void RemoveTrackDatabase(ULONG track) = 0;
    virtual bool IsBlockFormat() = 0;

    virtual bool IsPlaybackAllowed() = 0;
    virtual bool GetFamilyFlag1() = 0;
    virtual bool GetFamilyFlag2() = 0;
    virtual bool CanProtect() = 0;
    virtual bool CanUnprotect() = 0;
    virtual bool CanAuthenticate() = 0;
    virtual bool CanErase() = 0;
    virtual bool CanRemoteDelete() = 0;
    virtual bool CanSearchDataSize() = 0;
    virtual bool CanRestrict() = 0;
    virtual bool CanUnrestrict() = 0;
    virtual TNX::IDeviceProxy* GetSdkDeviceProxy() = 0; // borrowed; may be null
    virtual TNX::IMediaDatabase* GetSdkMediaDatabase() = 0; // borrowed; may be null
    virtual int GetOwnerDeviceType() = 0;
};

// The span of all recordings the databases search for themselves: 2000-01-01 00:00:01 to
// 2065-01-01 00:00:00.
inline constexpr DATE kAllRecordingsStart = 36526.0 + 1.0 / 86400.0;
inline constexpr DATE kAllRecordingsEnd = 60631.0;
// Half a second, in days.
inline constexpr DATE kHalfSecond = 0.5 / 86400.0;

// What a media database asks of a device of the system: the owner of a device-bound database,
// the devices its tracks' source URLs name, the connected device of a camera. The connected
// device and the system device implement it; tests use fakes.
struct IMediaDbDevice {
    virtual const QString& GetPath() const = 0;
    // The host part of the device's address.
    virtual QString GetAddress() const = 0;
    virtual int GetType() const = 0;
    virtual bool IsLegacyFirmware() const = 0;
    virtual int GetVideoInputKind(int camera) const = 0;
    virtual bool IsVideoInputConnected(int camera) const = 0;
    virtual QString GetVideoInputName(int camera) const = 0;
    // The number of video inputs the device lists; 0 for a device that lists none.
    virtual int GetVideoInputCount() const { return 0; }
    // A recorder of the family whose alarms carry their text (types 0x600 and 0x601).
    virtual bool IsTavikA() const = 0;
    // -2, -1, or the SDK's last connect result (7 initialised).
    virtual int GetConnectionState() const = 0;
    virtual ISDKMediaDatabase* GetMediaDatabase() const = 0;
    // The path of the device through which this one is reached; empty when none.
    virtual QString GetParentPath() const = 0;

protected:
    ~IMediaDbDevice() = default;
};

// The system's devices as the databases and results look them up.
struct IMediaDbDirectory {
    virtual IMediaDbDevice* FindDevice(const QString& path) = 0;
    virtual IMediaDbDevice* FindDeviceByAuthority(const QString& authority) = 0;
    virtual IMediaDbDevice* FindDeviceByHost(const QString& host) = 0;
    // The connected device of a path, or null.
    virtual IMediaDbDevice* FindConnectedDevice(const QString& path) = 0;
    // The database of a camera: type 1 the connected device's, types 3 and 4 the facade's.
    virtual ISDKMediaDatabase* ResolveCameraDatabase(const CameraId& camera) = 0;

protected:
    ~IMediaDbDirectory() = default;
};

// Installed at start-up (not owned); without one no device is known.
void SetDirectory(IMediaDbDirectory* directory);
IMediaDbDirectory* GetDirectory();

} // namespace mediadb
