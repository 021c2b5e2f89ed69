// Who receives a search's results and its end, the registry of live receivers, and the numbers
// that name searches: the SDK's search type a command carries and the search kind a receiver
// hears at the end.
#pragma once

#include <optional>

#include "platform/base/types.h"

namespace mediadb {

struct ISDKMediaDatabase;
struct ISDKSearchResultTrack;
struct ISDKSearchResultEvent;
struct ISDKSearchResultTimeline;
struct ISDKSearchResultText;
struct ISDKSearchResultVcaConfig;
struct ISDKSearchResultDataSize;

enum SearchType : LONG {
    kTypeTimeline = 0,
    kTypeContinuousTimeline = 1,
    kTypeEvent = 2,
    kTypeProtectedClip = 3,
    kTypeTrack = 4,
    kTypeVca = 5,
    kTypeVcaConfig = 6,
    kTypeDataSize = 7,
    kTypeTrackWithRecording = 8,
    kType9 = 9,
    kTypeTextCaseSensitive = 10000,
    kTypeText = 10001
};

enum SearchKind : int {
    kKindTimeline = 0,
    kKindEvent = 1,
    kKindTrack = 2,
    kKindDataSize = 3,
    kKindText = 5,
    kKindProtectedClip = 6,
    kKindContinuousTimeline = 7,
    kKindVca = 8,
    kKindVcaConfig = 9,
    kKindTrackWithRecording = 10
};

// The one table from search type to search kind, for ended and for cancelled searches alike;
// none for a type the system does not know.
std::optional<int> SearchKindOfType(LONG type);

// Every operation has an empty default. Result objects live only for the call. Constructing
// enters the object in the registry of live callbacks, destroying removes it.
struct ISDKSearchSessionCallback {
    ISDKSearchSessionCallback();
    ISDKSearchSessionCallback(const ISDKSearchSessionCallback&) = delete;
    ISDKSearchSessionCallback& operator=(const ISDKSearchSessionCallback&) = delete;
    virtual ~ISDKSearchSessionCallback();

    virtual void OnSearchProgress(LONG /*percent*/, double /*elapsedSeconds*/) {}
    virtual void OnSearchTrackResultAvailable(ISDKSearchResultTrack*) {}
    virtual void OnSearchEventResultAvailable(ISDKMediaDatabase* /*source*/, ISDKSearchResultEvent*) {}
    virtual void OnSearchTimelineResultAvailable(ISDKMediaDatabase*, ISDKSearchResultTimeline*) {}
    virtual void OnSearchReserved1(void*) {}
    virtual void OnSearchTextResultAvailable(ISDKMediaDatabase*, ISDKSearchResultText*) {}
    virtual void OnSearchReserved2(void*) {}
    virtual void OnSearchVcaConfigResultAvailable(ISDKMediaDatabase*, ISDKSearchResultVcaConfig*) {}
    virtual void OnSearchDataSizeResultAvailable(ISDKMediaDatabase*, ISDKSearchResultDataSize*) {}
    virtual void OnSearchFinished(ISDKMediaDatabase* /*source*/, int /*kind*/, bool /*completed*/) {}
    virtual int GetOwnerDeviceType() { return 0; }
};

// True while the object is alive (user-interface thread only).
bool IsLiveSearchCallback(const ISDKSearchSessionCallback* callback);

} // namespace mediadb
