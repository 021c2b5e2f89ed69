// Search sessions of a media database and the results they deliver: tracks, events and texts,
// timelines (grids of event cells), VCA configurations and data sizes.
#pragma once

#include "tarnix/ids.h"

namespace TNX {

struct ITime64;
struct ITrack;
struct ISearchResult;
struct ITimeline;
struct IVcaConfigSearchResult;
struct IDataSizeResult;
struct IVcaConfigData;
struct IPlaybackController;
struct IMediaSession;

// Dual. A member a session type does not use answers S_FALSE and stores nothing.
struct ISearchSession : IDispatch {
    struct Dispid {
        static constexpr DISPID Type = 1;
        static constexpr DISPID StringFilter = 2;
        static constexpr DISPID TimelineGranularity = 3;
        static constexpr DISPID StartTimeFilter = 4;
        static constexpr DISPID EndTimeFilter = 5;
        static constexpr DISPID AddEventFilter = 6;
        static constexpr DISPID AddIdentifierFilter = 7;
        static constexpr DISPID FirstAndLastOnly = 8;
        static constexpr DISPID ClearEventFilter = 9;
        static constexpr DISPID ClearIdentifierFilter = 10;
        static constexpr DISPID Start = 11;
        static constexpr DISPID Stop = 12;
        static constexpr DISPID IsComplete = 13;
        static constexpr DISPID VcaConfigDataFilter = 14;
    };
    // The SearchTypeEnum value the session was created for.
    virtual HRESULT get_Type(LONG* pValue) = 0;
    virtual HRESULT put_StringFilter(BSTR value) = 0;
    virtual HRESULT get_StringFilter(BSTR* pValue) = 0;
    // Seconds per timeline column, at least 1.
    virtual HRESULT put_TimelineGranularity(LONG seconds) = 0;
    virtual HRESULT get_TimelineGranularity(LONG* pSeconds) = 0;
    // The session keeps the object itself, not its value.
    virtual HRESULT put_StartTimeFilter(ITime64* pTime) = 0;
    virtual HRESULT get_StartTimeFilter(ITime64** ppTime) = 0;
    virtual HRESULT put_EndTimeFilter(ITime64* pTime) = 0;
    virtual HRESULT get_EndTimeFilter(ITime64** ppTime) = 0;
    // E_NOTIMPL for an event type the session cannot search.
    virtual HRESULT AddEventFilter(LONG eventType) = 0;
    virtual HRESULT AddIdentifierFilter(LONG trackId) = 0;
    virtual HRESULT put_FirstAndLastOnly(VARIANT_BOOL value) = 0;
    virtual HRESULT get_FirstAndLastOnly(VARIANT_BOOL* pValue) = 0;
    virtual HRESULT ClearEventFilter() = 0;
    virtual HRESULT ClearIdentifierFilter() = 0;
    // Results and progress arrive as _ISearchSessionEvents on the creating thread after Start has
    // returned; progress reaches 100 exactly when the search is over.
    virtual HRESULT Start(LONG timeoutMs) = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT get_IsComplete(VARIANT_BOOL* pValue) = 0;
    virtual HRESULT put_VcaConfigDataFilter(IVcaConfigData* pConfiguration) = 0;
    virtual HRESULT get_VcaConfigDataFilter(IVcaConfigData** ppConfiguration) = 0;

protected:
    ~ISearchSession() = default;
};

struct ISearchSession2 : IDispatch {
    struct Dispid {
        static constexpr DISPID EventOrdering = 1;
    };
    virtual HRESULT put_EventOrdering(EventOrderingEnum ordering) = 0;

protected:
    ~ISearchSession2() = default;
};

// Fired to every sink, each with the session's own ISearchSession as last argument:
//   Progress(LONG Progress, ISearchSession*)
//   ResultAvailable(LONG Type, ISearchResult*, ISearchSession*)
//   TimelineAvailable(LONG Type, ITimeline*, ISearchSession*)
//   TrackAvailable(LONG Type, ITrack*, ISearchSession*)            (Type 4, also for type 8)
//   VcaConfigResultAvailable(LONG Type, IVcaConfigSearchResult*, ISearchSession*)
//   DataSizeResultAvailable(LONG Type, IDataSizeResult*, ISearchSession*)
struct _ISearchSessionEvents : IDispatch {
    struct Dispid {
        static constexpr DISPID Progress = 1;
        static constexpr DISPID ResultAvailable = 2;
        static constexpr DISPID TimelineAvailable = 3;
        static constexpr DISPID TrackAvailable = 4;
        static constexpr DISPID VcaConfigResultAvailable = 5;
        static constexpr DISPID DataSizeResultAvailable = 6;
    };

protected:
    ~_ISearchSessionEvents() = default;
};

// An event, text or VCA hit. Start and end may be one shared object.
struct ISearchResult : IDispatch {
    struct Dispid {
        static constexpr DISPID StartTime = 1;
        static constexpr DISPID EndTime = 2;
        static constexpr DISPID EventType = 3;
        static constexpr DISPID TrackID = 4;
        static constexpr DISPID Text = 5;
        static constexpr DISPID AlgorithmID = 6;
    };
    virtual HRESULT get_StartTime(ITime64** ppTime) = 0;
    virtual HRESULT get_EndTime(ITime64** ppTime) = 0;
    virtual HRESULT get_EventType(LONG* pValue) = 0;
    virtual HRESULT get_TrackID(LONG* pValue) = 0;
    virtual HRESULT get_Text(BSTR* pValue) = 0;
    virtual HRESULT get_AlgorithmID(LONG* pValue) = 0;

protected:
    ~ISearchResult() = default;
};

// A recorded track.
struct ITrack : IDispatch {
    struct Dispid {
        static constexpr DISPID TrackID = 1;
        static constexpr DISPID MediaType = 2;
        static constexpr DISPID Name = 3;
        static constexpr DISPID GetMediaSession = 4;
        static constexpr DISPID SourceURL = 5;
        static constexpr DISPID SourceID = 6;
        static constexpr DISPID StartTime = 7;
        static constexpr DISPID EndTime = 8;
    };
    virtual HRESULT get_TrackID(LONG* pValue) = 0;
    // The index-th medium of the track; a track with neither video nor audio has mteNone at 0.
    virtual HRESULT get_MediaType(LONG index, MediaTypeEnum* pValue) = 0;
    virtual HRESULT get_Name(BSTR* pValue) = 0;
    virtual HRESULT GetMediaSession(IPlaybackController* pController, IMediaSession** ppSession) = 0;
    // May carry "?track=N&..." in its query.
    virtual HRESULT get_SourceURL(BSTR* pValue) = 0;
    virtual HRESULT get_SourceID(LONG* pValue) = 0;
    virtual HRESULT get_StartTime(ITime64** ppTime) = 0;
    virtual HRESULT get_EndTime(ITime64** ppTime) = 0;

protected:
    ~ITrack() = default;
};

// One row of a timeline: which event type of which track.
struct ITimelineRowInfo : IDispatch {
    struct Dispid {
        static constexpr DISPID EventType = 1;
        static constexpr DISPID TrackID = 2;
    };
    virtual HRESULT get_EventType(LONG* pValue) = 0;
    virtual HRESULT get_TrackID(LONG* pValue) = 0;

protected:
    ~ITimelineRowInfo() = default;
};

// A grid of yes/no cells, one row per (event type, track), one column per Granularity seconds
// from StartTime. Rows and columns count from 1. It may still be filling while it is read.
struct ITimeline : IDispatch {
    struct Dispid {
        static constexpr DISPID SearchType = 1;
        static constexpr DISPID Granularity = 2;
        static constexpr DISPID RowCount = 3;
        static constexpr DISPID ColCount = 4;
        static constexpr DISPID TimelineInfo = 5;
        static constexpr DISPID GetRawData = 6;
        static constexpr DISPID GetCell = 7;
        static constexpr DISPID StartTime = 8;
        static constexpr DISPID EndTime = 9;
    };
    virtual HRESULT get_SearchType(LONG* pValue) = 0;
    virtual HRESULT get_Granularity(LONG* pSeconds) = 0;
    virtual HRESULT get_RowCount(LONG* pValue) = 0;
    virtual HRESULT get_ColCount(LONG* pValue) = 0;
    // Null when the row has no information.
    virtual HRESULT get_TimelineInfo(LONG row, ITimelineRowInfo** ppInfo) = 0;
    // The cells row by row, one byte each (0 or 1), as a one-dimensional VT_UI1 array.
    virtual HRESULT GetRawData(SAFEARRAY** ppCells) = 0;
    // VARIANT_FALSE for a cell outside the grid.
    virtual HRESULT GetCell(LONG row, LONG col, VARIANT_BOOL* pValue) = 0;
    virtual HRESULT get_StartTime(ITime64** ppTime) = 0;
    virtual HRESULT get_EndTime(ITime64** ppTime) = 0;

protected:
    ~ITimeline() = default;
};

// The timeline of the recording-server families; the same operations.
struct ITimeline2 : ITimeline {
protected:
    ~ITimeline2() = default;
};

// How a search plug-in fills an SDK timeline object (created by class id).
struct ITimelineFill : IUnknown {
    virtual HRESULT SetSearchType(LONG searchType) = 0;
    virtual HRESULT SetGranularity(LONG seconds) = 0;
    virtual HRESULT SetRowCount(LONG rows) = 0;
    virtual HRESULT SetColCount(LONG cols) = 0;
    // pRowInfo answers ITimelineRowInfo.
    virtual HRESULT SetRowInfo(LONG row, IUnknown* pRowInfo) = 0;
    // The whole grid at once, in the form GetRawData gives.
    virtual HRESULT SetRawData(SAFEARRAY* pCells) = 0;
    // value 1 sets, 0 clears; a cell beyond the grid is ignored.
    virtual HRESULT SetCell(LONG row, LONG col, LONG value) = 0;
    virtual HRESULT SetStartTime(ITime64* pTime) = 0;
    virtual HRESULT SetEndTime(ITime64* pTime) = 0;

protected:
    ~ITimelineFill() = default;
};

// How a search plug-in fills an SDK timeline row object (created by class id).
struct ITimelineRowInfoFill : IUnknown {
    virtual HRESULT SetTrackID(LONG trackId) = 0;
    virtual HRESULT SetEventType(LONG eventType) = 0;

protected:
    ~ITimelineRowInfoFill() = default;
};

// A VCA configuration found in a recording, with the span it was in force.
struct IVcaConfigSearchResult : IDispatch {
    struct Dispid {
        static constexpr DISPID ConfigStartTime = 1;
        static constexpr DISPID ConfigEndTime = 2;
        static constexpr DISPID Configuration = 3;
    };
    virtual HRESULT get_ConfigStartTime(ITime64** ppTime) = 0;
    virtual HRESULT get_ConfigEndTime(ITime64** ppTime) = 0;
    virtual HRESULT get_Configuration(IVcaConfigData** ppConfiguration) = 0;

protected:
    ~IVcaConfigSearchResult() = default;
};

// Size of the recordings of one track in a span.
struct IDataSizeResult : IDispatch {
    struct Dispid {
        static constexpr DISPID ResultCode = 1;
        static constexpr DISPID StartTime = 2;
        static constexpr DISPID EndTime = 3;
        static constexpr DISPID DataSize = 4;
        static constexpr DISPID TrackID = 5;
    };
    // An HRESULT.
    virtual HRESULT get_ResultCode(LONG* pValue) = 0;
    virtual HRESULT get_StartTime(ITime64** ppTime) = 0;
    virtual HRESULT get_EndTime(ITime64** ppTime) = 0;
    // Megabytes.
    virtual HRESULT get_DataSize(LONG* pValue) = 0;
    virtual HRESULT get_TrackID(LONG* pValue) = 0;

protected:
    ~IDataSizeResult() = default;
};

} // namespace TNX

#define TNX_SEARCH_INTERFACES(X)                                             \
    X(TNX::ISearchSession, "{7EA4139D-5EFE-4BD2-9EF7-211F199DA18C}")         \
    X(TNX::ISearchSession2, "{FB9DEF71-BEE2-429F-8B50-D36B9C6DD6F3}")        \
    X(TNX::_ISearchSessionEvents, "{E421B6DF-86ED-47ED-8EFE-54D69BFA4D7D}")  \
    X(TNX::ISearchResult, "{67DAD0A9-EBD1-490C-ABA3-CBD03AF2F305}")          \
    X(TNX::ITrack, "{C2830589-480F-44EB-98C6-C62E953B1069}")                 \
    X(TNX::ITimelineRowInfo, "{260EF795-A181-4AD5-931A-66E2BDC61572}")       \
    X(TNX::ITimeline, "{BD22B039-F99F-49DA-922E-EF54160ADE3C}")              \
    X(TNX::ITimeline2, "{F2E5715D-C69A-4AEC-8D3A-CA2607DCB499}")             \
    X(TNX::ITimelineFill, "{79FFD425-DA4B-4213-A497-DA655E809550}")          \
    X(TNX::ITimelineRowInfoFill, "{E92E57AF-BD64-4167-B07C-6AA9069CCFAB}")   \
    X(TNX::IVcaConfigSearchResult, "{DCA813CD-A978-35EB-B91D-E40F88C47EC3}") \
    X(TNX::IDataSizeResult, "{CD364C7B-B212-4258-B767-306E409753A2}")
TNX_DEFINE_IDS(TNX_SEARCH_INTERFACES)

// The parameter types of the events above, as fired (checked in debug builds).
namespace TNX {
inline const vt::EventDeclaration kSearchSessionEventTypes{
    vt::uuidof<_ISearchSessionEvents>(),
    {
        {_ISearchSessionEvents::Dispid::Progress, {VT_I4, VT_DISPATCH}},
        {_ISearchSessionEvents::Dispid::ResultAvailable, {VT_I4, VT_DISPATCH, VT_DISPATCH}},
        {_ISearchSessionEvents::Dispid::TimelineAvailable, {VT_I4, VT_DISPATCH, VT_DISPATCH}},
        {_ISearchSessionEvents::Dispid::TrackAvailable, {VT_I4, VT_DISPATCH, VT_DISPATCH}},
        {_ISearchSessionEvents::Dispid::VcaConfigResultAvailable, {VT_I4, VT_DISPATCH, VT_DISPATCH}},
        {_ISearchSessionEvents::Dispid::DataSizeResultAvailable, {VT_I4, VT_DISPATCH, VT_DISPATCH}},
    }};
} // namespace TNX
