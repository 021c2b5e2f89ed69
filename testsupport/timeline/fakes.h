// Shared by the timeline's tests and the tests of what the timeline opens (the export dialog).
// Fakes of what the timeline asks of the system: a media database (also standing for the
// manager) with tracks, a recording range and a record of the searches asked of it, a timeline
// result made of marks per (kind, track), a player and the system seam.
#pragma once

#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "mediadb/results.h"
#include "mediadb/searchcallback.h"
#include "platform/com/comerror.h"
#include "testsupport/mediadatabasestub.h"
#include "timeline/timelineenv.h"

namespace timeline::testing {

using namespace mediadb;

struct TimelineRequest {
    DATE start, end;
    CameraList cameras;
    EventTypeSet kinds;
    LONG granularity;
};

class FakeDatabase : public vt::testing::MediaDatabaseStub {
public:
    using MediaDatabaseStub::GetTrackName;

    struct Track {
        CameraId camera;
        QString name;
        QString url;
    };
    std::map<ULONG, Track> tracks;
    DATE first = 0, last = 0;
    std::vector<TimelineRequest> timelineSearches;
    std::vector<int> cancelled;
    // The SDK refuses to create search sessions, as the database's own sessions then throw.
    bool refuseSearches = false;
    bool reportStops = false;
    ISDKSearchSessionCallback* searcher = nullptr; // of the last timeline search
    std::vector<::ISDKMediaDatabaseEvents*> observers;
    QString url = QStringLiteral("file:///fake.qzt");

    // The database's recorded track t and its first n tracks, as cameras.
    CameraId Track(ULONG t) const { return CameraId(url, t, CameraId::typeTrack, 0); }
    std::vector<CameraId> Tracks(int n) const
    {
        std::vector<CameraId> out;
        for (int t = 1; t <= n; ++t)
            out.push_back(Track(static_cast<ULONG>(t)));
        return out;
    }

    const QString& GetUrl() const override { return url; }
    int GetFamilyKind() const override { return 7; }
    int GetTrackCount() const override { return static_cast<int>(tracks.size()); }
    void AttachObserver(::ISDKMediaDatabaseEvents* o) override { observers.push_back(o); }
    void DetachObserver(::ISDKMediaDatabaseEvents* o) override { std::erase(observers, o); }

    void GetRecordingRange(DATE& f, DATE& l) override
    {
        f = first;
        l = last;
    }
    bool IsRecordingRangeEmpty() override { return first == last; }
    bool AnyTrackHasRecording() override { return true; }
    void GetTracksOfCamera(TrackSet& out, const CameraId& camera) override
    {
        out.clear();
        for (const auto& [n, t] : tracks)
            if (t.camera == camera)
                out.insert(n);
    }
    void GetAllTracks(TrackSet& out) override
    {
        out.clear();
        for (const auto& [n, t] : tracks)
            out.insert(n);
    }
    void GetTrackCameraId(CameraId& out, ULONG track) override
    {
        out = tracks.count(track) ? tracks[track].camera : CameraId();
    }
    void GetTrackLabel(QString& out, ULONG track) override { GetTrackName(out, track); }
    void GetTrackName(QString& out, ULONG track) override
    {
        out = tracks.count(track) ? tracks[track].name : QString();
    }
    void GetTrackSourceUrl(QString& out, ULONG track) override
    {
        out = tracks.count(track) ? tracks[track].url : QString();
    }
    void StartContinuousTimelineSearch(ISDKSearchSessionCallback* callback, DATE start, DATE end,
                                       const CameraList& cameras, const EventTypeSet& kinds, LONG granularity) override
    {
        if (refuseSearches)
            throw _com_error(E_FAIL);
        timelineSearches.push_back({start, end, cameras, kinds, granularity});
        searcher = callback;
    }
    void CancelSearches(int kind) override
    {
        cancelled.push_back(kind);
        // A stopped session reports its last progress step to its requester, as the database's do.
        if (reportStops && searcher)
            std::exchange(searcher, nullptr)->OnSearchProgress(100, 0);
    }
};

// A timeline result: the marks of each (kind, track) row, in row order.
class FakeTimelineResult : public ISDKSearchResultTimeline {
public:
    struct Row {
        LONG kind;
        ULONG track;
        std::vector<std::pair<DATE, DATE>> marks;
    };
    FakeTimelineResult(mediadb::ISDKMediaDatabase* source, DATE start, DATE end, std::vector<Row> rows)
        : m_source(source), m_start(start), m_end(end), m_rows(std::move(rows))
    {
    }
    mediadb::ISDKMediaDatabase* GetSource() const override { return m_source; }
    void AddMarks(LONG kind, ULONG track, MarkContainer& marks) const override
    {
        for (const Row& r : m_rows)
            if (r.kind == kind && r.track == track)
                for (const auto& [b, e] : r.marks)
                    marks.insert(new CTimelineMarkData(b, e, 0, QString()));
    }
    const DATE& GetStartTime() const override { return m_start; }
    const DATE& GetEndTime() const override { return m_end; }
    bool HasRow(LONG kind, ULONG track) const override
    {
        for (const Row& r : m_rows)
            if (r.kind == kind && r.track == track)
                return true;
        return false;
    }
    void GetData(std::vector<std::pair<LONG, ULONG>>& rows) const override
    {
        for (const Row& r : m_rows)
            rows.emplace_back(r.kind, r.track);
    }

private:
    mediadb::ISDKMediaDatabase* m_source;
    DATE m_start, m_end;
    std::vector<Row> m_rows;
};

// An event or text result of one camera.
class FakeSearchResult : public ISDKSearchResult {
public:
    FakeSearchResult(const CameraId& camera, DATE start, DATE end, LONG kind, const QString& text)
        : m_camera(camera), m_start(start), m_end(end), m_kind(kind), m_text(text)
    {
    }
    void AddMarks(MarkContainer& marks) const override
    {
        marks.insert(new CTimelineMarkData(m_start, m_end, m_kind, m_text));
    }
    const CameraId& GetCameraId() const override { return m_camera; }
    ULONG GetTrackNumber() const override { return m_camera.GetTrackNumber(); }
    const DATE& GetStartTime() const override { return m_start; }
    const DATE& GetEndTime() const override { return m_end; }
    const QString& GetMarkText() const override { return m_text; }

private:
    CameraId m_camera;
    DATE m_start, m_end;
    LONG m_kind;
    QString m_text;
};

class FakePlayer : public ITimelinePlayer {
public:
    DATE time = 0;
    int mode = 5;
    int kind = 1;
    std::vector<DATE> set;
    DATE GetPlaybackTime() override { return time; }
    void SetPlaybackTime(DATE t) override
    {
        set.push_back(t);
        time = t;
    }
    int GetPlaybackMode() override { return mode; }
    int GetPlayerKind() override { return kind; }

    // What the keys and the positioning asked, in order.
    std::vector<std::string> calls;
    bool shuttles = true;
    void SetPlayMode(int m) override
    {
        calls.push_back("mode " + std::to_string(m));
        mode = m;
    }
    void SetPlaybackSpeed(int s) override { calls.push_back("speed " + std::to_string(s)); }
    void StepBackward() override { calls.push_back("step back"); }
    void StepForward() override { calls.push_back("step forward"); }
    void PlayForward() override { calls.push_back("forward"); }
    void PlayReverse() override { calls.push_back("reverse"); }
    bool ShuttleForward() override { return calls.push_back("shuttle forward"), shuttles; }
    bool ShuttleBackward() override { return calls.push_back("shuttle backward"), shuttles; }
};

// The manager and the databases of cameras: every camera of a database's tracks (or listed in
// extra) resolves to it.
class FakeSystem : public ITimelineSystem {
public:
    FakeDatabase* manager = nullptr;
    std::vector<FakeDatabase*> databases;
    std::map<QString, QString> cameraNames;

    mediadb::ISDKMediaDatabase* GetManager(int) override { return manager; }
    mediadb::ISDKMediaDatabase* GetCameraDatabase(const CameraId& camera) override
    {
        for (FakeDatabase* db : databases)
            for (const auto& [n, t] : db->tracks)
                if (t.camera == camera || (camera.GetType() == CameraId::typeTrack && camera.DeviceText() == db->url))
                    return db;
        return nullptr;
    }
    QString GetCameraName(const CameraId& camera) override
    {
        const auto it = cameraNames.find(camera.DeviceText() + QString::number(camera.GetNumber()));
        return it == cameraNames.end() ? QString() : it->second;
    }
};

} // namespace timeline::testing
