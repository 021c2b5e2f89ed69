// What a test listens with: a search callback that writes down every call, an observer of a
// database's events, and a system of devices that answers the databases' look-ups.
#pragma once

#include <functional>
#include <map>
#include <vector>

#include <QString>

#include "mediadb/mediadatabase.h"
#include "mediadb/results.h"
#include "mediadb/searchcallback.h"

namespace mdbtest {

// One heard end of a search. The defaulted equality compares source, kind and completed together,
// so a test can compare a whole vector of ends and check their number, order and content in one
// expectation.
struct Finished {
    ::ISDKMediaDatabase* source;
    int kind;
    bool completed;
    bool operator==(const Finished&) const = default;
};

// Each override copies plain values out of the result it is handed and keeps no pointer to it, so
// a test can read the record after the result object is gone. Entries stand in the order of the
// calls. Only the end of a search calls back into the test.
struct Callback : mediadb::ISDKSearchSessionCallback {
    std::vector<LONG> progress;
    std::vector<Finished> finished;
    std::vector<ULONG> tracks;
    // Parallel to tracks: both grow in the same call, so entry i here belongs to track number i
    // there.
    std::vector<bool> trackHasRecording;
    std::vector<std::pair<LONG, ULONG>> events; // (event type, track)
    std::vector<std::pair<ULONG, DATE>> texts;
    // One entry for each event, text, timeline or data size result, in one common order of
    // arrival. Track results and ends add nothing here.
    std::vector<mediadb::ISDKMediaDatabase*> sources;
    std::vector<std::vector<std::pair<DATE, DATE>>> timelines; // marks of the row asked for
    // The event type and track whose row is asked for when a timeline result arrives. A test
    // interested in another row has to set both before that.
    LONG timelineType = 6;
    ULONG timelineTrack = 1;
    std::vector<LONG> dataSizes;
    // Optional hook for tests that queue another search from inside the end of one. It gets the
    // kind that ended.
    std::function<void(int kind)> onFinished;

    void OnSearchProgress(LONG p, double) override { progress.push_back(p); }
    void OnSearchTrackResultAvailable(mediadb::ISDKSearchResultTrack* r) override
    {
        tracks.push_back(r->GetTrackNumber());
        trackHasRecording.push_back(r->HasRecording());
    }
    void OnSearchEventResultAvailable(mediadb::ISDKMediaDatabase* s, mediadb::ISDKSearchResultEvent* r) override
    {
        sources.push_back(s);
        events.emplace_back(r->GetEventType(), r->GetTrackNumber());
    }
    void OnSearchTextResultAvailable(mediadb::ISDKMediaDatabase* s, mediadb::ISDKSearchResultText* r) override
    {
        sources.push_back(s);
        texts.emplace_back(r->GetTrackNumber(), r->GetStartTime());
    }
    void OnSearchTimelineResultAvailable(mediadb::ISDKMediaDatabase* s, mediadb::ISDKSearchResultTimeline* r) override
    {
        sources.push_back(s);
        mediadb::MarkContainer marks;
        r->AddMarks(timelineType, timelineTrack, marks);
        std::vector<std::pair<DATE, DATE>> spans;
        // The intervals added to the container belong to the caller, so each one is deleted once
        // its bounds are copied.
        for (mediadb::ISDKTimeInterval* m : marks) {
            spans.emplace_back(m->GetStart(), m->GetEnd());
            delete m;
        }
        // Sorted by start, then end, so that expectations do not depend on the order in which the
        // container yields its pointers.
        std::sort(spans.begin(), spans.end());
        // Added even when the row gave no marks, so the size counts timeline results and an empty
        // entry means a row with nothing to show.
        timelines.push_back(spans);
    }
    void OnSearchDataSizeResultAvailable(mediadb::ISDKMediaDatabase* s, mediadb::ISDKSearchResultDataSize* r) override
    {
        sources.push_back(s);
        dataSizes.push_back(r->GetDataSize());
    }
    void OnSearchFinished(mediadb::ISDKMediaDatabase* s, int kind, bool completed) override
    {
        // Recorded before the hook runs: a hook that starts a further search may cause another
        // end, and the ends must stay in order.
        finished.push_back({s, kind, completed});
        // An empty std::function throws when called, so tests without a hook need this check.
        if (onFinished)
            onFinished(kind);
    }
};

// Appends each event unfiltered, so repeated notifications show up as repeated entries. The
// database argument is dropped: one observer on two databases would mix their events.
struct Observer : mediadb::ISDKMediaDatabaseEvents {
    std::vector<int> trackRanges;
    int tracksKnown = 0;
    std::vector<std::pair<DATE, DATE>> ranges;
    std::vector<std::pair<int, int>> authentication; // (percent, status)
    std::vector<std::pair<int, int>> operationProgress; // (operation, percent)
    std::vector<std::pair<int, int>> operationFinished; // (operation, result)

    void OnTrackRangeChanged(::ISDKMediaDatabase*, int track) override { trackRanges.push_back(track); }
    void OnTracksKnown(::ISDKMediaDatabase*) override { ++tracksKnown; }
    void OnRecordingRangeChanged(::ISDKMediaDatabase*, DATE first, DATE last) override
    {
        ranges.emplace_back(first, last);
    }
    void OnAuthenticationProgress(::ISDKMediaDatabase*, int percent, int status) override
    {
        authentication.emplace_back(percent, status);
    }
    void OnOperationProgress(::ISDKMediaDatabase*, int op, int percent) override
    {
        operationProgress.emplace_back(op, percent);
    }
    void OnOperationFinished(::ISDKMediaDatabase*, int op, int result) override
    {
        operationFinished.emplace_back(op, result);
    }
};

// A device whose answers are plain fields, read anew at each call, so a test may change them
// between look-ups.
struct Device : mediadb::IMediaDbDevice {
    QString path;
    QString address;
    int type = 0;
    bool legacy = false;
    bool tavikA = false;
    int state = 7;
    // Borrowed, like the pointers in Directory: nothing here deletes it.
    mediadb::ISDKMediaDatabase* database = nullptr;
    // Camera number to input name. Having a key is what makes an input connected: {3, ""} is
    // connected, although its name reads the same as that of a missing input.
    std::map<int, QString> inputs;
    QString parent;

    const QString& GetPath() const override { return path; }
    QString GetAddress() const override { return address; }
    int GetType() const override { return type; }
    bool IsLegacyFirmware() const override { return legacy; }
    int GetVideoInputKind(int) const override { return 0; }
    bool IsVideoInputConnected(int camera) const override { return inputs.count(camera) != 0; }
    QString GetVideoInputName(int camera) const override
    {
        // Looked up with find, since operator[] would insert the missing camera and so make it
        // connected.
        const auto it = inputs.find(camera);
        return it == inputs.end() ? QString() : it->second;
    }
    bool IsTavikA() const override { return tavikA; }
    int GetConnectionState() const override { return state; }
    mediadb::ISDKMediaDatabase* GetMediaDatabase() const override { return database; }
    QString GetParentPath() const override { return parent; }
};

// Devices by path, by authority and by host; databases of cameras by device string.
struct Directory : mediadb::IMediaDbDirectory {
    // The key answers look-ups by path, the device's own address field those by authority and
    // host. A test that needs both must fill both.
    std::map<QString, Device*> devices;
    std::map<QString, mediadb::ISDKMediaDatabase*> databases;

    // Registers itself for the whole process and clears the entry at its end. It does not restore
    // an earlier directory, so two must not overlap, and it has to outlive the code that looks
    // devices up.
    Directory() { mediadb::SetDirectory(this); }
    ~Directory() { mediadb::SetDirectory(nullptr); }
    // A destroyed copy would unregister the directory while the original is still in use.
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;

    mediadb::IMediaDbDevice* FindDevice(const QString& path) override
    {
        const auto it = devices.find(path);
        return it == devices.end() ? nullptr : it->second;
    }
    mediadb::IMediaDbDevice* FindDeviceByAuthority(const QString& authority) override
    {
        // Goes through the devices in path order, so the first of two with the same address wins.
        for (auto& [p, d] : devices)
            if (d->address == authority)
                return d;
        return nullptr;
    }
    mediadb::IMediaDbDevice* FindDeviceByHost(const QString& host) override { return FindDeviceByAuthority(host); }
    // The connection state is not consulted; a registered device is found whatever its state field
    // holds.
    mediadb::IMediaDbDevice* FindConnectedDevice(const QString& path) override { return FindDevice(path); }
    mediadb::ISDKMediaDatabase* ResolveCameraDatabase(const CameraId& camera) override
    {
        const auto it = databases.find(camera.DeviceText());
        return it == databases.end() ? nullptr : it->second;
    }
};

} // namespace mdbtest
