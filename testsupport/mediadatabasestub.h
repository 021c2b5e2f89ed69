// A media database of nothing: no tracks, an empty range, searches that never start, no rights
// to protect, erase or check, playback allowed. A test's fake derives from it, gives its URL and
// overrides only what the code under test asks. The test links the media databases
// (vantrel_mediadb).
#pragma once

#include <vector>

#include <QString>

#include "mediadb/mediadatabase.h"
#include "mediadb/searchcallback.h"

namespace vt::testing {

// Nothing here keeps state: each override returns a constant, so calls may come in any order and
// repeat without effect. Getters with scalar, string or CameraId out parameters overwrite what the
// caller passed, while those that fill a set or a vector leave it as it was. Search functions drop
// the callback they are given, so no result or completion ever reaches it. A fake that needs
// results must override the search and drive the callback itself. The answers are independent of
// each other except for the camera range, so overriding one often means overriding its companions
// too.
class MediaDatabaseStub : public mediadb::ISDKMediaDatabase {
public:
    using CameraList = mediadb::CameraList;
    using EventTypeSet = mediadb::EventTypeSet;
    using SearchCallback = mediadb::ISDKSearchSessionCallback;

    QString GetFileSetName() const override { return {}; }
    int GetFamilyKind() const override { return 0; }
    int GetTrackCount() const override { return 0; }
    QString GetTrackName(int) const override { return {}; }
    double GetTrackStart(int) const override { return 0; }
    double GetTrackEnd(int) const override { return 0; }
    bool IsTrackWithoutRecording(int) const override { return false; }
    // With no tracks a statement about all of them holds, so this is true while
    // AnyTrackHasRecording is false. A fake with tracks has to look at both, and at
    // IsTrackWithoutRecording.
    bool AllTracksHaveRecording() const override { return true; }
    bool AreTracksKnown() const override { return true; }
    void AttachObserver(::ISDKMediaDatabaseEvents*) override {}
    void DetachObserver(::ISDKMediaDatabaseEvents*) override {}

    void QueueRecordedRangeSearch() override {}
    void QueueDefaultTrackSearch() override {}
    // Both ends are written, so a caller's uninitialised dates become 0. IsRecordingRangeEmpty
    // does not look at these values: a fake that returns a real range here must override that one
    // as well.
    void GetRecordingRange(DATE& first, DATE& last) override { first = last = 0; }
    // Every camera's range is the database's.
    void GetCamerasRecordingRange(const CameraList&, DATE& first, DATE& last) override
    {
        // The call is virtual, so a fake that overrides only GetRecordingRange changes the
        // cameras' range along with it. The camera list plays no part.
        GetRecordingRange(first, last);
    }
    bool IsRecordingRangeEmpty() override { return true; }
    bool HasPendingRange() override { return false; }
    bool AnyTrackHasRecording() override { return false; }
    // The set is not cleared: entries the caller already had in it stay there.
    void GetTracksOfCamera(mediadb::TrackSet&, const CameraId&) override {}
    void GetAllTracks(mediadb::TrackSet&) override {}
    // Assigning a default CameraId removes what an earlier lookup left in a variable the caller
    // reuses.
    void GetTrackCameraId(CameraId& out, ULONG) override { out = CameraId(); }
    int GetTrackCameraNumber(ULONG) override { return 0; }
    void GetTrackLabel(QString& out, ULONG) override { out.clear(); }
    void GetTrackName(QString& out, ULONG) override { out.clear(); }
    void GetTrackSourceUrl(QString& out, ULONG) override { out.clear(); }
    int GetTrackExtraNumber(ULONG) override { return 0; }
    void GetTrackDevicePath(QString& out, ULONG) override { out.clear(); }
    void ClearTrackRange(ULONG) override {}
    int GetTrackVideoInput(ULONG) override { return 0; }

    // The callback is neither stored nor called, so its lifetime does not matter to the stub.
    void QueueEventSearch(SearchCallback*, DATE, DATE, LONG, const CameraList&, const EventTypeSet&, bool) override {}
    void QueueTrackSearch(SearchCallback*, DATE, DATE) override {}
    void QueueTrackWithRecordingSearch(SearchCallback*, DATE, DATE, LONG, const CameraList&,
                                       const EventTypeSet&) override
    {
    }
    void QueueTimelineSearch(SearchCallback*, DATE, DATE, const CameraList&, const EventTypeSet&, LONG) override {}
    void StartContinuousTimelineSearch(SearchCallback*, DATE, DATE, const CameraList&, const EventTypeSet&,
                                       LONG) override
    {
    }
    bool QueueTextSearch(SearchCallback*, DATE, DATE, const CameraList&, const QString&, bool) override
    {
        // False is the only sign that no search runs; the void search functions above give the
        // caller none.
        return false;
    }
    bool QueueDataSizeSearch(SearchCallback*, DATE, DATE, const CameraList&) override { return false; }
    bool QueueVcaSearch(SearchCallback*, DATE, DATE, const CameraList&) override { return false; }
    void StartVcaConfigSearch(SearchCallback*, DATE, DATE, const CameraList&) override {}
    void StartType9Search(SearchCallback*, DATE, DATE, const CameraList&) override {}
    void CancelAllSearches() override {}
    void CancelSearches(int) override {}
    int GetQueuedSearchCount() override { return 0; }
    // Null even for a known camera, so code under test that plays media needs a fake with its own
    // session.
    TNX::IMediaSession* GetMediaSession(const CameraId&, TNX::IPlaybackController*) override { return nullptr; }

    void StartAuthentication(DATE, DATE, ULONG) override {}
    void CancelAuthentication() override {}
    int GetAuthenticationStatus() override { return 0; }
    // The list of strings is left untouched, so a caller sees only the false result.
    bool Delete(DATE, DATE, const CameraList&, std::vector<QString>&) override { return false; }
    bool Protect(DATE, DATE, const CameraList&) override { return false; }
    bool Unprotect(DATE, DATE, const CameraList&) override { return false; }
    bool Restrict(DATE, DATE, const CameraList&) override { return false; }
    bool Unrestrict(DATE, DATE, const CameraList&) override { return false; }
    bool RestrictAndProtect(DATE, DATE, const CameraList&) override { return false; }
    bool UnrestrictAndUnprotect(DATE, DATE, const CameraList&) override { return false; }
    void CancelOperation(int) override {}
    // The other database is not remembered, so nothing here extends or depends on its life.
    void SetTrackDatabase(ULONG, mediadb::ISDKMediaDatabase*) override {}
    void RemoveTrackDatabase(ULONG) override {}
    bool IsBlockFormat() override { return false; }

    bool IsPlaybackAllowed() override { return true; }
    bool GetFamilyFlag1() override { return false; }
    bool GetFamilyFlag2() override { return false; }
    // The rights and the operations are separate constants. A fake that returns true here still
    // gets false from Protect until it overrides that too; the same goes for CanRestrict and
    // Restrict.
    bool CanProtect() override { return false; }
    bool CanUnprotect() override { return false; }
    bool CanAuthenticate() override { return false; }
    bool CanErase() override { return false; }
    bool CanRemoteDelete() override { return false; }
    bool CanSearchDataSize() override { return false; }
    bool CanRestrict() override { return false; }
    bool CanUnrestrict() override { return false; }
    TNX::IDeviceProxy* GetSdkDeviceProxy() override { return nullptr; }
    TNX::IMediaDatabase* GetSdkMediaDatabase() override { return nullptr; }
    int GetOwnerDeviceType() override { return 0; }
};

} // namespace vt::testing
