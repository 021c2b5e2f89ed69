// One line of a timeline: a camera, its label and, per mark kind, the marks that the timeline
// searches (and the client) gave it with a flag telling whether the kind is shown. Marks are
// time intervals owned by the object that holds them. UI thread only.
#pragma once

#include <map>
#include <vector>

#include <QString>

#include "common/cameraid.h"
#include "common/objecttracker.h"
#include "mediadb/results.h"
#include "timeline/timelineenv.h"

namespace timeline {

using mediadb::ISDKTimeInterval;
using MarkSet = mediadb::MarkContainer;
using ResultRows = std::vector<std::pair<LONG, ULONG>>;

// The kinds every line has, in the order their marks objects are made. 30, 31 and 32 are the
// client's own kinds; the others are searched.
inline constexpr int kLineKinds[] = {1, 4, 6, 7, 8, 9, 24, 20, 21, 22, 23, 10, 30, 32, 31};
inline constexpr int kSearchedKinds[] = {1, 4, 6, 7, 8, 9, 10, 20, 21, 22, 23, 24};
inline constexpr int kVideoRecorded = 6;
bool IsOwnKind(int kind);

// The marks of one kind of one camera.
class CTNXTimelineCacheCameraMarks : public CObjectTracker {
public:
    CTNXTimelineCacheCameraMarks(const CameraId& camera, int kind, ITimelineSystem* system);
    CTNXTimelineCacheCameraMarks(const CTNXTimelineCacheCameraMarks&) = delete;
    CTNXTimelineCacheCameraMarks& operator=(const CTNXTimelineCacheCameraMarks&) = delete;
    ~CTNXTimelineCacheCameraMarks() override;

    // Adds the result's marks of this kind for every track of the camera.
    void AddTimelineResult(const mediadb::ISDKSearchResultTimeline* result);
    // Empties the marks when the track records this camera.
    void ClearForTrack(ULONG track);
    // Deletes the marks lying wholly inside the interval.
    void RemoveMarksWithin(const ISDKTimeInterval& interval);
    bool HasMarkAt(DATE time) const;
    bool HasMarkIn(const ISDKTimeInterval& interval) const;
    // The marks that overlap the interval, still owned here.
    void GetMarks(const ISDKTimeInterval& interval, MarkSet& out) const;
    // The marks become copies of the source's.
    void CopyMarksFrom(const MarkSet& source);
    void Clear();

    MarkSet& Marks() { return m_marks; }
    const MarkSet& Marks() const { return m_marks; }
    int GetKind() const { return m_kind; }
    const CameraId& GetCamera() const { return m_camera; }
    mediadb::ISDKMediaDatabase* GetDatabase() const { return m_database; }

private:
    void RefreshTracks();

    MarkSet m_marks;
    int m_kind;
    mediadb::TrackSet m_tracks;
    mediadb::ISDKMediaDatabase* m_database;
    CameraId m_camera;
};

class CTNXTimelineCacheCamera : public CObjectTracker {
public:
    CTNXTimelineCacheCamera(const CameraId& camera, ITimelineSystem* system);
    // A new line for the camera of an existing one, with copies of its marks and its shown flags.
    CTNXTimelineCacheCamera(const CTNXTimelineCacheCamera& line);
    CTNXTimelineCacheCamera& operator=(const CTNXTimelineCacheCamera&) = delete;
    ~CTNXTimelineCacheCamera() override;

    void AddTimelineResult(const mediadb::ISDKSearchResultTimeline* result);
    // For each (kind, track) row: that kind's marks are emptied when the track is this camera's.
    void ClearResultRows(const ResultRows& rows);
    void ClearMarks();
    void RemoveMarksWithin(const ISDKTimeInterval& interval);
    void GetMarks(int kind, const ISDKTimeInterval& interval, MarkSet& out) const;
    void CopyOwnMarks(const CTNXTimelineCacheCameraMarks& own);

    // Null when the line has no such kind.
    CTNXTimelineCacheCameraMarks* GetKindMarks(int kind) const;
    bool HasKind(int kind) const { return m_marks.count(kind) != 0; }
    // False when the line has no flag for the kind.
    bool IsShown(int kind) const;
    void SetShown(int kind, bool shown) { m_shown[kind] = shown; }

    const CameraId& GetCamera() const { return m_camera; }
    const QString& GetLabel() const { return m_label; }
    ITimelineSystem* GetSystem() const { return m_system; }

private:
    void MakeLabel();
    void MakeMarks();

    std::map<int, CTNXTimelineCacheCameraMarks*> m_marks;
    std::map<int, bool> m_shown;
    CameraId m_camera;
    QString m_label;
    ITimelineSystem* m_system;
};

// The label of a recorded track that has no name: the device's address without credentials,
// a slash and the track number (the high word when it has one) in four digits.
QString UnnamedTrackLabel(const QString& url, ULONG track);

} // namespace timeline
