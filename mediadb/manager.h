// The recordings of every camera one player shows, as one media database: requests are split by
// member database and forwarded with the manager as callback; results and ends come back with
// the manager as their source, capability answers are combined, and a periodic update keeps
// the members' ranges fresh.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "mediadb/mediadatabase.h"
#include "mediadb/searchcallback.h"
#include "sdkaccess/devicemanager.h"
#include "sdkaccess/facade.h"
#include "sdkaccess/mediafilemanager.h"
#include "ui/toolkit/notify.h"
#include "ui/toolkit/timer.h"

// Lets a caller treat several member databases as one. A search queued on the manager is grouped
// by database, each group goes to its member, and the pending maps hold what is still awaited from
// each. The answers arrive through callback methods of the same object, which pass them on to the
// stored requester. Which databases are members follows from the player's tiles and from the
// device connections. Timeline, event and text searches have one request slot each, so a slot
// remembers a single requester at a time. Players, databases, callbacks and observers are held as
// raw pointers and must stay alive while they are registered or pending.
struct ISDKView;

namespace mediadb {

// Passes the access layer's database type, so an observer that needs mediadb's wider interface has
// to cast.
struct IMediaDatabaseManagerEvents {
    virtual void OnDatabasesChanged(::ISDKMediaDatabase* database) = 0;
    virtual ~IMediaDatabaseManagerEvents() = default;
};

// What the manager follows of its player: the tiles of the current view and a change of them.
struct IManagedPlayerEvents {
    virtual void OnCameoAssignmentChanged() = 0;

protected:
    // Protected and not virtual: nobody can delete a player observer through this interface, so
    // ownership stays with whoever made the object.
    ~IManagedPlayerEvents() = default;
};
struct IManagedPlayer {
    virtual void AttachObserver(IManagedPlayerEvents* observer) = 0;
    virtual void DetachObserver(IManagedPlayerEvents* observer) = 0;
    // Borrowed; null when the player shows no view.
    virtual ISDKView* GetCurrentView() = 0;

protected:
    // Also protected, which keeps the manager from deleting the player it only borrows.
    ~IManagedPlayer() = default;
};

// Joins mediadb's database interface with the access layer's manager interface of the same name.
// The leading :: is required, because the plain name would already mean the struct being declared
// here.
struct IMediaDatabaseManager : ISDKMediaDatabase, ::IMediaDatabaseManager {
    virtual void AttachManagerObserver(IMediaDatabaseManagerEvents* observer) = 0;
    virtual void DetachManagerObserver(IMediaDatabaseManagerEvents* observer) = 0;
};

// One object plays both sides: a database towards callers, and a callback and observer towards the
// members, the player, the media files and the device manager. Because it hands itself out in
// these roles, it must be withdrawn from each of them before it is destroyed.
class CMediaDatabaseManager : public IMediaDatabaseManager,
                              public IManagedPlayerEvents,
                              public ISDKSearchSessionCallback,
                              public ISDKMediaDatabaseEvents,
                              public IMediaFileEvents,
                              public ::IDeviceConnectionEvents {
public:
    static constexpr int kUpdateMs = 5000;

    // player and files may be null; neither is owned.
    CMediaDatabaseManager(int kind, IManagedPlayer* player, IMediaFileManager* files);
    // Leaves the player, the media-file manager and every member, cancelling their searches.
    ~CMediaDatabaseManager() override;

    // The access layer's interface: the manager is a database without tracks of its own.
    const QString& GetUrl() const override { return m_noUrl; }
    QString GetFileSetName() const override { return {}; }
    // Fixed at 1 whatever kind the constructor received; that one is read with GetKind.
    int GetFamilyKind() const override { return 1; }
    int GetTrackCount() const override { return 0; }
    QString GetTrackName(int) const override { return {}; }
    double GetTrackStart(int) const override { return 0; }
    double GetTrackEnd(int) const override { return 0; }
    bool IsTrackWithoutRecording(int) const override { return true; }
    // False even though there are no tracks, so a caller cannot take the empty track list for one
    // that is fully recorded.
    bool AllTracksHaveRecording() const override { return false; }
    // True together with a track count of 0: the list is final, and there is no track search to
    // wait for.
    bool AreTracksKnown() const override { return true; }
    void AttachObserver(::ISDKMediaDatabaseEvents* observer) override;
    void DetachObserver(::ISDKMediaDatabaseEvents* observer) override;
    // Returns false without writing to either reference, so the caller's variables keep their
    // previous values.
    bool LogArchive(double&, double&, int) override { return false; }

    void QueueRecordedRangeSearch() override;
    void QueueDefaultTrackSearch() override;
    // Hands over an empty camera list, so the meaning GetCamerasRecordingRange gives to an empty
    // list decides this answer too.
    void GetRecordingRange(DATE& first, DATE& last) override { GetCamerasRecordingRange({}, first, last); }
    void GetCamerasRecordingRange(const CameraList& cameras, DATE& first, DATE& last) override;
    // Reports the membership flag, not a test of the times. The flag starts as true, so a new
    // manager answers that its range is empty.
    bool IsRecordingRangeEmpty() override { return m_membershipChanged; }
    bool HasPendingRange() override { return false; }
    bool AnyTrackHasRecording() override { return false; }
    // Adds nothing and does not clear the set; tracks already in it remain. The camera id and text
    // getters below do reset their output.
    void GetTracksOfCamera(TrackSet&, const CameraId&) override {}
    void GetAllTracks(TrackSet&) override {}
    void GetTrackCameraId(CameraId& out, ULONG) override { out = CameraId(); }
    int GetTrackCameraNumber(ULONG) override { return 0; }
    void GetTrackLabel(QString& out, ULONG) override { out.clear(); }
    void GetTrackName(QString& out, ULONG) override { out.clear(); }
    void GetTrackSourceUrl(QString& out, ULONG) override { out.clear(); }
    int GetTrackExtraNumber(ULONG) override { return 0; }
    void GetTrackDevicePath(QString& out, ULONG) override { out.clear(); }
    void ClearTrackRange(ULONG) override {}
    int GetTrackVideoInput(ULONG) override { return 0; }

    void QueueEventSearch(ISDKSearchSessionCallback* callback, DATE start, DATE end, LONG spare,
                          const CameraList& cameras, const EventTypeSet& types, bool interval) override;
    // Drops the callback: neither a result nor an end follows, so a caller must not wait for
    // OnSearchFinished after this call.
    void QueueTrackSearch(ISDKSearchSessionCallback*, DATE, DATE) override {}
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
    // False tells the caller that nothing was queued. The two searches below return nothing and
    // ignore the callback just as silently.
    bool QueueVcaSearch(ISDKSearchSessionCallback*, DATE, DATE, const CameraList&) override { return false; }
    void StartVcaConfigSearch(ISDKSearchSessionCallback*, DATE, DATE, const CameraList&) override {}
    void StartType9Search(ISDKSearchSessionCallback*, DATE, DATE, const CameraList&) override {}
    void CancelAllSearches() override;
    void CancelSearches(int kind) override;
    // Stays 0 even while members are searching; the outstanding work is recorded in the request
    // slots and the data-size map.
    int GetQueuedSearchCount() override { return 0; }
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
    // Does nothing for any operation id, kOpAuthenticate included; a running check is stopped
    // through CancelAuthentication.
    void CancelOperation(int) override {}
    void SetTrackDatabase(ULONG, ISDKMediaDatabase*) override {}
    void RemoveTrackDatabase(ULONG) override {}
    bool IsBlockFormat() override { return false; }

    // A fixed answer that asks no member, so it holds even when there are none.
    bool IsPlaybackAllowed() override { return true; }
    bool GetFamilyFlag1() override;
    bool GetFamilyFlag2() override;
    bool CanProtect() override;
    bool CanUnprotect() override;
    bool CanAuthenticate() override;
    bool CanErase() override;
    bool CanRemoteDelete() override;
    bool CanSearchDataSize() override;
    bool CanRestrict() override;
    bool CanUnrestrict() override;
    // Null here and in the next getter, since no single SDK object stands for several databases.
    // Callers have to test for it.
    TNX::IDeviceProxy* GetSdkDeviceProxy() override { return nullptr; }
    TNX::IMediaDatabase* GetSdkMediaDatabase() override { return nullptr; }
    int GetOwnerDeviceType() override { return 0; }

    void AttachManagerObserver(IMediaDatabaseManagerEvents* observer) override;
    void DetachManagerObserver(IMediaDatabaseManagerEvents* observer) override;
    void FireDatabasesChanged(::ISDKMediaDatabase* database) override;
    void StartUpdates() override;
    void StopUpdates() override;

    // The player's tiles changed.
    void OnCameoAssignmentChanged() override;

    // Results and ends from the members.
    void OnSearchEventResultAvailable(ISDKMediaDatabase* source, ISDKSearchResultEvent* result) override;
    void OnSearchTimelineResultAvailable(ISDKMediaDatabase* source, ISDKSearchResultTimeline* result) override;
    void OnSearchTextResultAvailable(ISDKMediaDatabase* source, ISDKSearchResultText* result) override;
    void OnSearchDataSizeResultAvailable(ISDKMediaDatabase* source, ISDKSearchResultDataSize* result) override;
    void OnSearchFinished(ISDKMediaDatabase* source, int kind, bool completed) override;

    // Members' events.
    void OnAuthenticationProgress(::ISDKMediaDatabase* database, int percent, int status) override;
    void OnRecordingRangeChanged(::ISDKMediaDatabase* database, DATE first, DATE last) override;

    void OnBlockFormatOpened(::ISDKMediaDatabase*) override {}
    void OnMediaFileOpened(::ISDKMediaDatabase*, int) override {}
    // Gives a path instead of a database, so an affected member has to be found by comparing
    // paths.
    void OnMediaFileClosed(const QString& path) override;
    void OnMediaFileFailed(const QString&, int) override {}

    // A device's connection changed (the device manager tells it).
    void OnDeviceConnectionChanged(IMediaDbDevice* device);
    // Both overloads take a pointer, so a bare nullptr is ambiguous and needs a cast to one of the
    // two types.
    void OnDeviceConnectionChanged(ISDKDeviceProxy* device) override;

    int GetKind() const { return m_kind; }
    // The member databases (distinct, non-null), in member order.
    std::vector<ISDKMediaDatabase*> GetMemberDatabases() const;

private:
    // One camera of the view with its database. Several entries may share a database, which is why
    // GetMemberDatabases promises distinct ones.
    struct Entry {
        CameraId camera;
        // Null until a database is found for the camera; ResolveMissing works on such entries.
        ISDKMediaDatabase* database = nullptr;
        // Both ends start at 0, which means no time, so an unfilled entry must not take part in a
        // minimum: 0 would beat every real date.
        DATE first = 0;
        DATE last = 0;
    };
    using Groups = std::map<ISDKMediaDatabase*, CameraList>;
    // The state of one search spread over members: who is still to answer and for which cameras,
    // who asked, and how the parts went.
    struct Request {
        std::map<ISDKMediaDatabase*, CameraList> pending;
        ISDKSearchSessionCallback* requester = nullptr;
        // Starts as true so that the parts can be combined with a logical and: true, then false,
        // then true gives false.
        bool completed = true;
    };

    void RebuildMembership();
    // The program's device manager, observed from construction on; null when none was made.
    ::IDeviceManager* m_devices = nullptr;
    ISDKMediaDatabase* Resolve(const CameraId& camera);
    // Each database occurs once with its cameras: A and B in database X and C in Y make two
    // groups. The map is sorted by pointer, so the groups do not follow the order of the cameras.
    Groups GroupCameras(const CameraList& cameras);
    // Resolves the members without a database that `wanted` picks, attaching to what it finds.
    template <class Wanted> void ResolveMissing(Wanted&& wanted);
    // Returns a copy, so a loop over it stays valid if a callback changes m_members meanwhile. The
    // database pointers inside are still borrowed.
    std::vector<Entry> Members();
    Groups AllMembers();
    // The question comes as a pointer to member, so one routine serves every capability method
    // without arguments, and a virtual one still reaches the member's own override. The flag
    // matters when members disagree: with true and false, an any rule gives true and an all rule
    // false.
    bool Combine(bool (ISDKMediaDatabase::*query)(), bool any);
    template <class Call> bool ForEachGroup(const CameraList& cameras, Call&& call);
    template <class Call> void ForEachDatabaseObserver(Call&& call);
    // Takes the slot by reference, so the timeline, event and text searches can share one way of
    // ending.
    void ForwardEnd(Request& request, ISDKMediaDatabase* source, int kind, bool completed);
    void EndDataSize(LONG resultCode, bool withResult, bool completed);
    void EndAuthentication(int status);

    int m_kind;
    // Needs a null check before use. A player that is given must outlive the manager, whose
    // destructor detaches from it; the same goes for m_files.
    IManagedPlayer* m_player;
    IMediaFileManager* m_files;
    std::vector<Entry> m_members;
    bool m_membershipChanged = true;
    // Recursive because a member may call back on the thread that already holds the lock; with a
    // plain mutex that thread would block on itself.
    std::recursive_mutex m_lock;
    Request m_timeline;
    Request m_event;
    Request m_text;
    // Data size has its own fields instead of a Request, because the members' figures are summed
    // into one total before the requester gets its answer.
    std::map<ISDKMediaDatabase*, int> m_dataSizePending;
    ISDKSearchSessionCallback* m_dataSizeRequester = nullptr;
    LONG m_dataSizeTotal = 0;
    bool m_dataSizeCompleted = true; // every member's part so far

    std::map<ISDKMediaDatabase*, CameraList> m_authPending;
    // Kept per member, since each progress event carries the percentage of one database and an
    // overall figure needs the last value of the others as well.
    std::map<ISDKMediaDatabase*, int> m_authProgress;
    int m_authStatus = 0;
    // Keep this before m_updateTimer: members are destroyed in reverse order, so the timer goes
    // first and cannot reach a call object that is already gone.
    CNotifyCall<CMediaDatabaseManager, &CMediaDatabaseManager::QueueRecordedRangeSearch> m_onUpdate{this};
    CTimer m_updateTimer;
    // A set, so attaching an observer twice still leaves one entry, and the order of notification
    // is unspecified. The vector below keeps its order and does not itself prevent duplicates.
    std::unordered_set<IMediaDatabaseManagerEvents*> m_managerObservers;
    std::vector<::ISDKMediaDatabaseEvents*> m_databaseObservers;
    // GetUrl returns a reference, so it needs a string that lives as long as the manager; a
    // temporary would dangle.
    QString m_noUrl;
};

} // namespace mediadb
