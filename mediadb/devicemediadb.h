// The recordings of one connected device or one opened export file: the SDK media database's
// tracks in a track table, the published recording range, the search queue (one session at a
// time, three own-slot searches beside it), the authenticity check and the retention operations.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "common/objecttracker.h"
#include "mediadb/mediadatabase.h"
#include "mediadb/searchcallback.h"
#include "mediadb/searchsession.h"
#include "mediadb/trackrecord.h"
#include "platform/com/ptr.h"
#include "sdkaccess/dispatchsink.h"
#include "ui/toolkit/notify.h"
#include "ui/toolkit/timer.h"

struct IDevice;

namespace TNX {
struct IMediaDatabaseRestriction;
struct ITime64;
} // namespace TNX

namespace mediadb {

class CModelDeviceOwner;

class CTNXDeviceMediaDB : public CObjectTracker,
                          public ISDKMediaDatabase,
                          public ISDKSearchSessionCallback,
                          private IDispatchEventHandler {
public:
    static constexpr int kQueueTimerMs = 500;
    static constexpr int kSearchTimerMs = 30000;

    // Device-bound: throws _com_error when the proxy cannot give its media database.
    CTNXDeviceMediaDB(IMediaDbDevice* owner, TNX::IDeviceProxy* proxy, int familyKind);
    // URL-bound: a proxy without media database leaves the database without one.
    CTNXDeviceMediaDB(const QString& url, TNX::IDeviceProxy* proxy, int familyKind);
    // Device-bound to a model device, as the family databases are made: the owner is the
    // directory's device of the model device's path, else a view of the model device itself.
    // Throws _com_error as the form above.
    CTNXDeviceMediaDB(IDevice* device, TNX::IDeviceProxy* proxy, int familyKind);
    // Wrapping an object that answers TNX::IMediaDatabase; throws _com_error(E_POINTER) for null.
    explicit CTNXDeviceMediaDB(IUnknown* database);
    ~CTNXDeviceMediaDB() override;

    virtual bool IsTrackWithRecordingSearchQueued(const TrackSet& tracks);
    virtual int MapCameraNumber(int sdkCamera) { return sdkCamera; }
    virtual bool ResolveTrackKey(CTrackSearchRecord& record);

    // The access layer's interface.
    const QString& GetUrl() const override { return m_url; }
    QString GetFileSetName() const override;
    int GetFamilyKind() const override { return m_familyKind; }
    int GetTrackCount() const override;
    // The track table's numbers: for an export file the archive's own track ids.
    std::vector<int> GetTrackNumbers() const override;
    QString GetTrackName(int track) const override;
    double GetTrackStart(int track) const override;
    double GetTrackEnd(int track) const override;
    bool IsTrackWithoutRecording(int track) const override;
    bool AllTracksHaveRecording() const override;
    bool AreTracksKnown() const override { return m_tracksKnown; }
    void AttachObserver(::ISDKMediaDatabaseEvents* observer) override;
    void DetachObserver(::ISDKMediaDatabaseEvents* observer) override;
    bool LogArchive(double&, double&, int) override { return true; }

    void QueueRecordedRangeSearch() override;
    void QueueDefaultTrackSearch() override;
    void GetRecordingRange(DATE& first, DATE& last) override { GetCamerasRecordingRange({}, first, last); }
    void GetCamerasRecordingRange(const CameraList& cameras, DATE& first, DATE& last) override;
    bool IsRecordingRangeEmpty() override { return m_first == m_last; }
    bool HasPendingRange() override { return m_pendingFirst != m_pendingLast; }
    bool AnyTrackHasRecording() override;
    void GetTracksOfCamera(TrackSet& out, const CameraId& camera) override;
    void GetAllTracks(TrackSet& out) override;
    void GetTrackCameraId(CameraId& out, ULONG track) override;
    int GetTrackCameraNumber(ULONG track) override;
    void GetTrackLabel(QString& out, ULONG track) override;
    void GetTrackName(QString& out, ULONG track) override;
    void GetTrackSourceUrl(QString& out, ULONG track) override;
    int GetTrackExtraNumber(ULONG track) override;
    void GetTrackDevicePath(QString& out, ULONG track) override;
    void ClearTrackRange(ULONG track) override;
    int GetTrackVideoInput(ULONG track) override { return GetTrackCameraNumber(track); }

    void QueueEventSearch(ISDKSearchSessionCallback* callback, DATE start, DATE end, LONG spare,
                          const CameraList& cameras, const EventTypeSet& types, bool interval) override;
    void QueueTrackSearch(ISDKSearchSessionCallback* callback, DATE start, DATE end) override;
    void QueueTrackWithRecordingSearch(ISDKSearchSessionCallback* callback, DATE start, DATE end, LONG spare,
                                       const CameraList& cameras, const EventTypeSet& types) override;
    void QueueTimelineSearch(ISDKSearchSessionCallback* callback, DATE start, DATE end, const CameraList& cameras,
                             const EventTypeSet& types, LONG granularity) override;
    void StartContinuousTimelineSearch(ISDKSearchSessionCallback* callback, DATE start, DATE end,
                                       const CameraList& cameras, const EventTypeSet& types, LONG granularity) override;
    bool QueueTextSearch(ISDKSearchSessionCallback* callback, DATE start, DATE end, const CameraList& cameras,
                         const QString& text, bool caseSensitive) override;
    bool QueueDataSizeSearch(ISDKSearchSessionCallback* callback, DATE start, DATE end,
                             const CameraList& cameras) override;
    bool QueueVcaSearch(ISDKSearchSessionCallback* callback, DATE start, DATE end, const CameraList& cameras) override;
    void StartVcaConfigSearch(ISDKSearchSessionCallback* callback, DATE start, DATE end,
                              const CameraList& cameras) override;
    void StartType9Search(ISDKSearchSessionCallback* callback, DATE start, DATE end,
                          const CameraList& cameras) override;
    void CancelAllSearches() override;
    void CancelSearches(int kind) override;
    int GetQueuedSearchCount() override { return static_cast<int>(m_queue.size()); }
    TNX::IMediaSession* GetMediaSession(const CameraId& camera, TNX::IPlaybackController* controller) override;

    void StartAuthentication(DATE first, DATE last, ULONG cameraMask) override;
    void CancelAuthentication() override;
    int GetAuthenticationStatus() override { return m_authStatus; }
    bool Delete(DATE first, DATE last, const CameraList& cameras, std::vector<QString>& failed) override;
    bool Protect(DATE first, DATE last, const CameraList& cameras) override;
    bool Unprotect(DATE first, DATE last, const CameraList& cameras) override;
    bool Restrict(DATE first, DATE last, const CameraList& cameras) override;
    bool Unrestrict(DATE first, DATE last, const CameraList& cameras) override;
    bool RestrictAndProtect(DATE first, DATE last, const CameraList& cameras) override;
    bool UnrestrictAndUnprotect(DATE first, DATE last, const CameraList& cameras) override;
    void CancelOperation(int operation) override;
    void SetTrackDatabase(ULONG track, ISDKMediaDatabase* database) override;
    void RemoveTrackDatabase(ULONG track) override { m_trackDatabases.erase(track); }
    bool IsBlockFormat() override { return m_url.startsWith(QStringLiteral("blockformat://")); }

    bool IsPlaybackAllowed() override { return m_playbackAllowed; }
    bool GetFamilyFlag1() override { return false; }
    bool GetFamilyFlag2() override { return false; }
    bool CanProtect() override { return m_canProtect; }
    bool CanUnprotect() override { return m_canUnprotect; }
    bool CanAuthenticate() override { return m_canAuthenticate; }
    bool CanErase() override { return m_canErase; }
    bool CanRemoteDelete() override { return m_canRemoteDelete; }
    bool CanSearchDataSize() override { return m_canSearchDataSize; }
    bool CanRestrict() override { return m_canRestrict && m_restriction; }
    bool CanUnrestrict() override { return m_canUnrestrict && m_restriction; }
    TNX::IDeviceProxy* GetSdkDeviceProxy() override { return m_pIDeviceProxy; }
    // The proxy with a reference for the caller (the export-archive device's archive writer
    // is reached through it); null without one.
    IUnknown* GetVideoDeviceProxy() override;
    TNX::IMediaDatabase* GetSdkMediaDatabase() override { return m_pIMediaDatabase; }
    int GetOwnerDeviceType() override { return m_owner ? m_owner->GetType() : 0; }

    // The search callback of the database's own track searches.
    void OnSearchTrackResultAvailable(ISDKSearchResultTrack* result) override;
    void OnSearchEventResultAvailable(ISDKMediaDatabase* source, ISDKSearchResultEvent* result) override;
    void OnSearchFinished(ISDKMediaDatabase* source, int kind, bool completed) override;

    // The queue step: appends the command (when given), deletes a completed running session,
    // starts the next command. False when the SDK refused a session.
    bool ProcessSearchQueue(std::unique_ptr<CTNXSearchCommand> command);
    // The cameras' track set that every request filters on.
    TrackSet TracksOfCameras(const CameraList& cameras);
    // The repeated searches of a device-bound database (the search timer's work).
    void RunPeriodicSearches();
    void ProcessSearchQueueTick() { ProcessSearchQueue(nullptr); }

protected:
    using Records = std::map<ULONG, CTrackSearchRecord>;
    using TrackTable = std::map<QString, Records>;

    // What the family databases change or complete of the base.
    // The model device of a database made from one; null otherwise.
    IDevice* GetModelDevice() const { return m_pModelDevice; }
    IMediaDbDevice* GetOwner() const { return m_owner; }
    // The track table: key text to track number to record.
    const TrackTable& GetTrackTable() const { return m_tracks; }
    CTrackSearchRecord* FindTrack(ULONG track) { return Find(track); }
    // Files the record under its key (a new key gets a new inner map); replaces a record of the
    // same track under that key.
    void FileTrack(const CTrackSearchRecord& record);
    // OnTrackRangeChanged to every observer, in their order.
    void NotifyTrackChanged(ULONG track);
    DATE GetPendingFirst() const { return m_pendingFirst; }
    DATE GetPendingLast() const { return m_pendingLast; }
    void SetPendingRange(DATE first, DATE last);
    // The earliest start and the latest end; 0 leaves a side as it is.
    void WidenPending(DATE first, DATE last);
    // OnRecordingRangeChanged when the pending range differs from the published one.
    void PublishRange();
    void Queue(std::unique_ptr<CTNXSearchCommand> command);
    const std::deque<std::unique_ptr<CTNXSearchCommand>>& GetQueuedCommands() const { return m_queue; }
    void SetCanSearchDataSize(bool on) { m_canSearchDataSize = on; }
    void SetPlaybackAllowed(bool on) { m_playbackAllowed = on; }
    // A check the family runs itself: status 0, running, matched by this transaction number.
    void BeginAuthentication(LONG transaction);
    // The handling of the SDK database's progress event, for a check the family runs itself.
    void OnProgress(LONG transaction, LONG percent, LONG status);

private:
    struct Transaction {
        LONG id = 0;
        int operation = 0;
        ULONG track = 0;
        LONG progress = 0;
        LONG status = 0;
    };
    enum class RetentionCall { Erase, Protect, Unprotect, Restrict, Unrestrict };

    // The device's database from its proxy, bound and searched on the timers; a proxy that fails
    // to hand it out raises _com_error.
    void OpenDeviceDatabase(TNX::IDeviceProxy* proxy);
    void BindDatabase();
    HRESULT OnDispatchEvent(DISPID id, const std::vector<CComVariant>& args) override;
    const CTrackSearchRecord* Find(ULONG track) const;
    CTrackSearchRecord* Find(ULONG track);
    IMediaDbDevice* DeviceOfUrl(const CUri& url) const;
    bool MatchesCamera(const CTrackSearchRecord& record, const CameraId& camera) const;
    void LabelTracks();
    void NotifyCancelled(std::vector<std::unique_ptr<CTNXSearchCommand>>& commands, std::optional<int> kind);
    std::unique_ptr<CTNXSearchSession> StartOwnSlot(const CTNXSearchCommand& command);
    void RetireSlot(std::unique_ptr<CTNXSearchSession>& slot);
    bool Retain(LPCWSTR place, RetentionCall call, int operation, DATE first, DATE last, const TrackSet& tracks,
                std::vector<QString>* failed);
    bool RetainPair(LPCWSTR place, RetentionCall firstCall, int firstOp, RetentionCall secondCall, int secondOp,
                    DATE first, DATE last, const CameraList& cameras);
    HRESULT CallRetention(RetentionCall call, ULONG track, TNX::ITime64* start, TNX::ITime64* end, LONG* id);
    void EnterTransaction(LONG id, int operation, ULONG track);
    template <class Call> void ForEachObserver(Call&& call);

    CDispatchSink m_sink;
    CNotifyCall<CTNXDeviceMediaDB, &CTNXDeviceMediaDB::ProcessSearchQueueTick> m_onQueueTimer{this};
    CNotifyCall<CTNXDeviceMediaDB, &CTNXDeviceMediaDB::RunPeriodicSearches> m_onSearchTimer{this};
    bool m_playbackAllowed = true;
    bool m_canProtect = false, m_canUnprotect = false, m_canAuthenticate = false, m_canErase = false,
         m_canRemoteDelete = false, m_canSearchDataSize = true, m_canRestrict = false, m_canUnrestrict = false;
    DATE m_first = 0;
    DATE m_last = 0;
    CComPtr<TNX::IDeviceProxy> m_pIDeviceProxy;
    CComPtr<TNX::IMediaDatabase> m_pIMediaDatabase;
    CComPtr<TNX::IMediaDatabaseRestriction> m_restriction;
    LONG m_authTransaction = 0;
    bool m_authRunning = false;
    bool m_tracksKnown = false;
    QString m_url;
    IMediaDbDevice* m_owner = nullptr;
    IDevice* m_pModelDevice = nullptr;
    std::unique_ptr<CModelDeviceOwner> m_ownerView;
    LONG m_trackIdentityType = CameraId::typeVideo;
    int m_authStatus = kAuthNotStarted;
    DATE m_pendingFirst = 0;
    DATE m_pendingLast = 0;
    int m_familyKind = 5;
    std::map<int, std::vector<LONG>> m_operations;
    std::map<LONG, Transaction> m_transactions;
    std::vector<::ISDKMediaDatabaseEvents*> m_observers;
    std::unique_ptr<CTNXSearchSession> m_continuous;
    std::unique_ptr<CTNXSearchSession> m_running;
    std::deque<std::unique_ptr<CTNXSearchCommand>> m_queue;
    std::recursive_mutex m_queueLock;
    std::unique_ptr<CTNXSearchSession> m_vcaConfig;
    std::unique_ptr<CTNXSearchSession> m_type9;
    std::vector<std::unique_ptr<CTNXSearchSession>> m_retired;
    CTimer m_queueTimer;
    CTimer m_searchTimer;
    TrackTable m_tracks;
    std::unordered_map<ULONG, ISDKMediaDatabase*> m_trackDatabases;
};

// The generic database of an export file for those who need no family behaviour: family kind 7
// for a ".qzt" archive (any case), the encoder file database for every other file; its track
// search and then its recorded-range search are queued. Null when the proxy fails. The program
// opens files with their family databases instead (CreateExportFileDatabase, tavikddb.h): the
// generic kind 7 numbers cameras as the tracks and cannot estimate export sizes.
::ISDKMediaDatabase* CreateFileMediaDatabase(const QString& path, TNX::IDeviceProxy* proxy);

// Makes a family database and queues its default track search and its recorded-range search;
// null when making it failed (the SDK proxy refused its media database).
ISDKMediaDatabase* MakeQueuedDatabase(LPCWSTR place, const std::function<std::unique_ptr<CTNXDeviceMediaDB>()>& make);

} // namespace mediadb
