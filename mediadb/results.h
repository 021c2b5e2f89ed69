// What a search delivers, copied out of the SDK's result objects when they arrive: tracks,
// events, texts, timelines, VCA configurations and data sizes, and the time intervals (marks)
// that event, text and timeline results turn into. A result lives only for the callback that
// receives it; consumers copy what they keep.
#pragma once

#include <set>
#include <utility>
#include <vector>

#include <QString>

#include "common/cameraid.h"
#include "common/objecttracker.h"
#include "mediadb/mediadatabase.h"
#include "model/uri.h"
#include "platform/com/ptr.h"

namespace TNX {
// Only pointers to these types appear here, so the header does without the SDK's own headers. Code
// that calls through them has to include those, as results.cpp does.
struct ITrack;
struct ISearchResult;
struct ITimeline;
struct IVcaConfigSearchResult;
struct IVcaConfigData;
struct IDataSizeResult;
struct ITime64;
} // namespace TNX

namespace mediadb {

// A span of time on a timeline, as consumers see it. The virtual destructor lets the holder of a
// MarkContainer delete marks through this type.
struct ISDKTimeInterval {
    virtual ~ISDKTimeInterval() = default;
    // This and GetEnd return references, which in CTNXTimeInterval point at members; copy the
    // value if it has to outlast the interval.
    virtual const DATE& GetStart() const = 0;
    virtual const DATE& GetEnd() const = 0;
    // Both bounds included.
    virtual bool Contains(DATE time) const = 0;
    virtual QString GetText() const = 0;
    // True as soon as the two share a single point, since bounds are included.
    virtual bool Overlaps(const ISDKTimeInterval& other) const = 0;
    virtual LONG GetType() const = 0;
};

// Owned by whoever holds the container.
using MarkContainer = std::set<ISDKTimeInterval*>;

// The plain interval, without text and with type 0; CTimelineMarkData overrides both. The bounds
// have no setter, so apart from assigning a whole object they stay as constructed.
class CTNXTimeInterval : public CObjectTracker, public ISDKTimeInterval {
public:
    CTNXTimeInterval() = default;
    CTNXTimeInterval(DATE begin, DATE end) : m_begin(begin), m_end(end) {}

    const DATE& GetStart() const override { return m_begin; }
    const DATE& GetEnd() const override { return m_end; }
    // An interval whose end lies before its begin contains nothing; one with equal bounds contains
    // exactly that one time.
    bool Contains(DATE time) const override { return m_begin <= time && time <= m_end; }
    QString GetText() const override { return {}; }
    bool Overlaps(const ISDKTimeInterval& other) const override;
    LONG GetType() const override { return 0; }

private:
    // A default interval is a single point at this date, not at 0, the value by which the results
    // mean "no time".
    DATE m_begin = 36535.0; // 2000-01-10
    DATE m_end = 36535.0;
};

// The mark that event, text and timeline results allocate in AddMarks. It holds its own copies of
// bounds, type and text, so it can outlive the result that made it.
class CTimelineMarkData : public CTNXTimeInterval {
public:
    CTimelineMarkData(DATE begin, DATE end, LONG type, const QString& text)
        : CTNXTimeInterval(begin, end), m_text(text), m_type(type)
    {
    }
    // Copies any interval through its virtual getters. A consumer can so keep a mark of its own
    // after the holder of the container has deleted the original; a plain CTNXTimeInterval gives a
    // mark of type 0 with empty text.
    explicit CTimelineMarkData(const ISDKTimeInterval& other)
        : CTimelineMarkData(other.GetStart(), other.GetEnd(), other.GetType(), other.GetText())
    {
    }
    QString GetText() const override { return m_text; }
    LONG GetType() const override { return m_type; }

private:
    QString m_text;
    LONG m_type;
};

// A track found by a search. The getters that return references point into the result, which lives
// only for the callback.
struct ISDKSearchResultTrack {
    virtual ~ISDKSearchResultTrack() = default;
    virtual const DATE& GetStartTime() const = 0;
    virtual const DATE& GetEndTime() const = 0;
    virtual LONG GetCameraNumber() const = 0;
    virtual ULONG GetTrackNumber() const = 0;
    virtual const QString& GetName() const = 0;
    virtual LONG GetQueryNumber() const = 0;
    virtual bool HasRecording() const = 0;
    virtual const CUri& GetSourceUrl() const = 0;
};

// What event and text results have in common. AddMarks adds to the container and does not clear
// it, so marks of several results can be gathered in one; the caller then owns them.
struct ISDKSearchResult {
    virtual ~ISDKSearchResult() = default;
    virtual void AddMarks(MarkContainer& marks) const = 0;
    virtual const CameraId& GetCameraId() const = 0;
    virtual ULONG GetTrackNumber() const = 0;
    virtual const DATE& GetStartTime() const = 0;
    virtual const DATE& GetEndTime() const = 0;
    virtual const QString& GetMarkText() const = 0;
    // Returns the text by value, for callers that keep it beyond the callback; the reference from
    // GetMarkText ends with the result.
    QString CopyMarkText() const { return GetMarkText(); }
};

// The flags are not exclusive: a video loss is an alarm too, and a motion event can be one. Test
// each flag you need instead of stopping at the first that is set.
struct ISDKSearchResultEvent : ISDKSearchResult {
    virtual bool IsAlarm() const = 0;
    virtual bool IsMotion() const = 0;
    virtual bool IsExtendedEvent() const = 0;
    virtual bool IsVideoLoss() const = 0;
    virtual bool IsContact() const = 0;
    virtual bool IsRecording() const = 0;
    virtual bool IsSystem() const = 0;
    virtual bool IsProtected() const = 0;
    virtual bool IsEventType24() const = 0;
    virtual LONG GetAuxValue1() const = 0;
    virtual LONG GetAuxValue2() const = 0;
    virtual const QString& GetEventText() const = 0;
    virtual ISDKMediaDatabase* GetSource() const = 0;
    virtual LONG GetEventType() const = 0;
};

// Adds no members; the separate type keeps text results apart from events at compile time.
struct ISDKSearchResultText : ISDKSearchResult {};

// Stands apart from ISDKSearchResult because one timeline holds rows for several event types and
// tracks: a caller has to name the row it wants marks from, where an event has just one camera and
// track.
struct ISDKSearchResultTimeline {
    virtual ~ISDKSearchResultTimeline() = default;
    virtual ISDKMediaDatabase* GetSource() const = 0;
    virtual void AddMarks(LONG eventType, ULONG track, MarkContainer& marks) const = 0;
    virtual const DATE& GetStartTime() const = 0;
    virtual const DATE& GetEndTime() const = 0;
    virtual bool HasRow(LONG eventType, ULONG track) const = 0;
    // (event type, track) of every row, in row order.
    virtual void GetData(std::vector<std::pair<LONG, ULONG>>& rows) const = 0;
};

// The times are those for which the configuration applied, as the SDK reports them, and 0 where it
// gave none.
struct ISDKSearchResultVcaConfig {
    virtual ~ISDKSearchResultVcaConfig() = default;
    virtual const DATE& GetStartTime() const = 0;
    virtual const DATE& GetEndTime() const = 0;
    // Borrowed: a caller that keeps it adds a reference.
    virtual TNX::IVcaConfigData* GetVcaConfigData() const = 0;
};

struct ISDKSearchResultDataSize {
    virtual ~ISDKSearchResultDataSize() = default;
    virtual LONG GetResultCode() const = 0;
    virtual const DATE& GetStartTime() const = 0;
    virtual const DATE& GetEndTime() const = 0;
    virtual LONG GetDataSize() const = 0;
    virtual const TrackSet& GetTrackNumbers() const = 0;
};

// The DATE of an SDK time object; 0 without one.
DATE TimeOf(TNX::ITime64* time);
// The number after "?" and six more characters of a track's source URL (see the track result).
LONG QueryNumberOfUrl(const QString& url);

class CTNXSearchResultTrack : public CObjectTracker, public ISDKSearchResultTrack {
public:
    // Copies everything it needs and keeps no reference to track. With a null track the times and
    // numbers stay 0 and the texts empty, but withRecording is still taken over.
    CTNXSearchResultTrack(TNX::ITrack* track, bool withRecording);
    const DATE& GetStartTime() const override { return m_start; }
    const DATE& GetEndTime() const override { return m_end; }
    LONG GetCameraNumber() const override { return m_camera; }
    ULONG GetTrackNumber() const override { return m_track; }
    const QString& GetName() const override { return m_name; }
    LONG GetQueryNumber() const override { return m_query; }
    bool HasRecording() const override { return m_withRecording; }
    const CUri& GetSourceUrl() const override { return m_url; }

private:
    CUri m_url;
    DATE m_start = 0;
    DATE m_end = 0;
    LONG m_camera = 0;
    ULONG m_track = 0;
    QString m_name;
    LONG m_query = 0;
    // Has no default, so each constructor has to set it.
    bool m_withRecording;
};

// One event, with its flags worked out once at construction; the getters only read members. The
// source is held as a plain pointer, without a reference of its own.
class CTNXSearchResultEvent : public CObjectTracker, public ISDKSearchResultEvent {
public:
    CTNXSearchResultEvent(ISDKMediaDatabase* source, TNX::ISearchResult* result);
    void AddMarks(MarkContainer& marks) const override;
    const CameraId& GetCameraId() const override { return m_camera; }
    ULONG GetTrackNumber() const override { return m_track; }
    const DATE& GetStartTime() const override { return m_start; }
    const DATE& GetEndTime() const override { return m_end; }
    const QString& GetMarkText() const override { return m_markText; }
    bool IsAlarm() const override { return m_alarm; }
    bool IsMotion() const override { return m_motion; }
    bool IsExtendedEvent() const override { return m_extended; }
    bool IsVideoLoss() const override { return m_videoLoss; }
    bool IsContact() const override { return m_contact; }
    bool IsRecording() const override { return m_recording; }
    bool IsSystem() const override { return m_system; }
    bool IsProtected() const override { return m_protected; }
    bool IsEventType24() const override { return m_type24; }
    LONG GetAuxValue1() const override { return 0; }
    LONG GetAuxValue2() const override { return 0; }
    const QString& GetEventText() const override { return m_text; }
    ISDKMediaDatabase* GetSource() const override { return m_source; }
    LONG GetEventType() const override { return m_type; }

private:
    // Needs camera, text and type to be filled in already. It only ever sets flags and never
    // clears one, so it is meant to run once, on a fresh object.
    void SetFlags();

    ISDKMediaDatabase* m_source;
    CameraId m_camera;
    ULONG m_track = 0;
    // All stay false for an event type that SetFlags has no case for, such as 2; GetEventType
    // still reports the number.
    bool m_alarm = false, m_motion = false, m_extended = false, m_videoLoss = false, m_contact = false,
         m_recording = false, m_system = false, m_type24 = false, m_protected = false;
    DATE m_start = 0;
    DATE m_end = 0;
    QString m_markText;
    QString m_text;
    LONG m_type = 0;
};

// A text found at one moment: start and end are the same time, so its mark has no length. Contains
// still accepts that exact time, because bounds are included.
class CTNXSearchResultText : public CObjectTracker, public ISDKSearchResultText {
public:
    // The SDK's whole 32-bit track id is kept.
    CTNXSearchResultText(ISDKMediaDatabase* source, ULONG track, DATE time);
    void AddMarks(MarkContainer& marks) const override;
    const CameraId& GetCameraId() const override { return m_camera; }
    ULONG GetTrackNumber() const override { return m_track; }
    const DATE& GetStartTime() const override { return m_time; }
    const DATE& GetEndTime() const override { return m_time; }
    const QString& GetMarkText() const override { return m_markText; }

private:
    ISDKMediaDatabase* m_source;
    CameraId m_camera;
    ULONG m_track;
    DATE m_time;
    QString m_markText;
};

// Keeps the SDK's timeline, as rows and cells are read only when asked for. Only the bounds, the
// grid's size and the cell width are copied at construction.
class CTNXSearchResultTimeline : public CObjectTracker, public ISDKSearchResultTimeline {
public:
    CTNXSearchResultTimeline(ISDKMediaDatabase* source, TNX::ITimeline* timeline);
    ISDKMediaDatabase* GetSource() const override { return m_source; }
    // A run of set cells becomes one mark from the start of its first cell to the start of the
    // first unset cell after it (or the end of the grid).
    void AddMarks(LONG eventType, ULONG track, MarkContainer& marks) const override;
    const DATE& GetStartTime() const override { return m_start; }
    const DATE& GetEndTime() const override { return m_end; }
    // Walks the rows afresh on each call, with several SDK calls per row; a caller with many
    // questions does better with one GetData.
    bool HasRow(LONG eventType, ULONG track) const override { return FindRowNumber(eventType, track) >= 0; }
    void GetData(std::vector<std::pair<LONG, ULONG>>& rows) const override;

private:
    // The 0-based row, or -1.
    LONG FindRowNumber(LONG eventType, ULONG track) const;
    // One entry per column, each 0 or 1. It calls m_timeline without a test, so the row should
    // come from FindRowNumber, which gives -1 when there is no timeline.
    std::vector<std::uint8_t> Row(LONG row) const;

    ISDKMediaDatabase* m_source;
    DATE m_start = 0;
    DATE m_end = 0;
    // May hold an ITimeline2 behind the base interface, depending on the source's family.
    CComPtr<TNX::ITimeline> m_timeline;
    LONG m_rows = 0;
    LONG m_cols = 0;
    // In days, like DATE; one second until the constructor reads a usable granularity.
    DATE m_cellWidth = 1.0 / 86400.0;
    // The grid's cells row by row, copied at the first row read: one call on the SDK's object
    // instead of one per cell, for each of the many results a long search delivers. Empty when
    // the object gives no copy of the grid's size; the cells are then read one by one.
    mutable std::vector<std::uint8_t> m_cells;
    // Needed beside m_cells, because an empty m_cells alone can't tell "not tried yet" from "tried
    // without success".
    mutable bool m_cellsRead = false;
};

class CTNXSearchResultVcaConfig : public CObjectTracker, public ISDKSearchResultVcaConfig {
public:
    explicit CTNXSearchResultVcaConfig(TNX::IVcaConfigSearchResult* result);
    const DATE& GetStartTime() const override { return m_start; }
    const DATE& GetEndTime() const override { return m_end; }
    TNX::IVcaConfigData* GetVcaConfigData() const override;

private:
    // Held so that GetVcaConfigData can ask for the configuration later, and so that the pointer
    // it lends out has an owner.
    CComPtr<TNX::IVcaConfigSearchResult> m_result;
    DATE m_start = 0;
    DATE m_end = 0;
};

class CTNXSearchResultDataSize : public CObjectTracker, public ISDKSearchResultDataSize {
public:
    explicit CTNXSearchResultDataSize(TNX::IDataSizeResult* result);
    // For a result put together from known values instead of an SDK object. Note the order: the
    // size comes before the two times.
    CTNXSearchResultDataSize(LONG resultCode, const TrackSet& tracks, LONG size, DATE start, DATE end)
        : m_code(resultCode), m_start(start), m_end(end), m_size(size), m_tracks(tracks)
    {
    }
    LONG GetResultCode() const override { return m_code; }
    const DATE& GetStartTime() const override { return m_start; }
    const DATE& GetEndTime() const override { return m_end; }
    LONG GetDataSize() const override { return m_size; }
    const TrackSet& GetTrackNumbers() const override { return m_tracks; }

private:
    LONG m_code = 0;
    DATE m_start = 0;
    DATE m_end = 0;
    LONG m_size = 0;
    TrackSet m_tracks;
};

} // namespace mediadb
