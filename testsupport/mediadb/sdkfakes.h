// Scripted SDK objects for the tests of the media databases and of the device families that make
// them: a media database that hands out search sessions and records the retention and check
// calls, sessions whose events a test fires, and tracks, results and timelines built from values.
#pragma once

#include <cstring>

#include <map>
#include <vector>

#include <QString>

#include "mediadb/mediadatabase.h"
#include "platform/base/bstr.h"
#include "platform/com/activation.h"
#include "platform/com/atlbase.h"
#include "platform/com/comobject.h"
#include "platform/com/connpoint.h"
#include "platform/com/ptr.h"
#include "platform/com/variant.h"
#include "tarnix/classes.h"
#include "tarnix/device.h"
#include "tarnix/mediadb.h"
#include "tarnix/search.h"
#include "tarnix/time64.h"
#include "testsupport/sdkfakes.h"
#include "testsupport/sdkstubs.h"

namespace mdbfakes {

using sdkfake::Time;

// Plays the SDK's side of searches and retention calls, with no event raised until a test asks for
// it. Database creates a Session per search, keeps a reference and hands another to the code under
// test, which sets filters and calls Start. The test then takes the session with Last, reads its
// public fields and calls Fire or Progress to reach the connected sinks. Tracks, results, rows and
// sizes are plain values behind COM getters. Retention and authentication calls meet in
// Database::Record, whose transaction number the test passes to Database::Progress.
class Track final : public vt::UnknownImpl<TNX::ITrack, vt::Via<IDispatch, TNX::ITrack>> {
public:
    Track(LONG id, LONG source, QString name, DATE start, DATE end, QString url = {})
        : id(id), source(source), name(std::move(name)), start(start), end(end), url(std::move(url))
    {
    }
    VT_FAKE_NO_DISPATCH
    HRESULT get_TrackID(LONG* v) override { return *v = id, S_OK; }
    HRESULT get_MediaType(LONG, TNX::MediaTypeEnum*) override { return E_NOTIMPL; }
    // The comma expression stores first and then yields S_OK. Detach gives the freshly made string
    // to the caller, who has to free it; the track keeps its own copy in name.
    HRESULT get_Name(BSTR* v) override { return *v = CComBSTR(name).Detach(), S_OK; }
    HRESULT GetMediaSession(TNX::IPlaybackController*, TNX::IMediaSession**) override { return E_NOTIMPL; }
    HRESULT get_SourceURL(BSTR* v) override { return *v = CComBSTR(url).Detach(), S_OK; }
    HRESULT get_SourceID(LONG* v) override { return *v = source, S_OK; }
    // Each call makes a new time object, and its reference passes to the caller.
    HRESULT get_StartTime(TNX::ITime64** t) override { return *t = Time(start).Detach(), S_OK; }
    HRESULT get_EndTime(TNX::ITime64** t) override { return *t = Time(end).Detach(), S_OK; }

    // The getters read these fields at the time of the call, so a test can change a track after
    // handing it out.
    LONG id, source;
    QString name;
    DATE start, end;
    QString url;
};

class Result final : public vt::UnknownImpl<TNX::ISearchResult, vt::Via<IDispatch, TNX::ISearchResult>> {
public:
    Result(LONG type, LONG track, DATE start, DATE end, QString text = {})
        : type(type), track(track), start(start), end(end), text(std::move(text))
    {
    }
    VT_FAKE_NO_DISPATCH
    HRESULT get_StartTime(TNX::ITime64** t) override { return *t = Time(start).Detach(), S_OK; }
    HRESULT get_EndTime(TNX::ITime64** t) override { return *t = Time(end).Detach(), S_OK; }
    HRESULT get_EventType(LONG* v) override { return *v = type, S_OK; }
    HRESULT get_TrackID(LONG* v) override { return *v = track, S_OK; }
    HRESULT get_Text(BSTR* v) override { return *v = CComBSTR(text).Detach(), S_OK; }
    HRESULT get_AlgorithmID(LONG* v) override { return *v = 0, S_OK; }
    LONG type, track;
    DATE start, end;
    QString text;
};

// Timeline makes one for each get_TimelineInfo call. It holds copies of the row's two numbers, so
// it stays valid after the timeline is gone.
class RowInfo final : public vt::UnknownImpl<TNX::ITimelineRowInfo, vt::Via<IDispatch, TNX::ITimelineRowInfo>> {
public:
    RowInfo(LONG type, LONG track) : type(type), track(track) {}
    VT_FAKE_NO_DISPATCH
    HRESULT get_EventType(LONG* v) override { return *v = type, S_OK; }
    HRESULT get_TrackID(LONG* v) override { return *v = track, S_OK; }
    LONG type, track;
};

// Rows of (event type, track, cells).
class Timeline final : public vt::UnknownImpl<TNX::ITimeline, vt::Via<IDispatch, TNX::ITimeline>> {
public:
    struct Row {
        LONG type;
        LONG track;
        // Nonzero means a set cell. Rows should be equally long, because get_ColCount reads only
        // the first one and GetRawData joins them without marking where a row ends.
        std::vector<int> cells;
    };
    Timeline(DATE start, LONG granularity, std::vector<Row> rows)
        : start(start), granularity(granularity), rows(std::move(rows))
    {
    }
    VT_FAKE_NO_DISPATCH
    HRESULT get_SearchType(LONG* v) override { return *v = 0, S_OK; }
    HRESULT get_Granularity(LONG* v) override { return *v = granularity, S_OK; }
    HRESULT get_RowCount(LONG* v) override { return *v = static_cast<LONG>(rows.size()), S_OK; }
    HRESULT get_ColCount(LONG* v) override
    {
        return *v = rows.empty() ? 0 : static_cast<LONG>(rows[0].cells.size()), S_OK;
    }
    HRESULT get_TimelineInfo(LONG row, TNX::ITimelineRowInfo** info) override
    {
        *info = nullptr;
        // Rows count from 1 as the caller sees them. With two rows, 1 and 2 reach rows[0] and
        // rows[1], while 0 and 3 return E_INVALIDARG and leave the out pointer null.
        if (row < 1 || row > static_cast<LONG>(rows.size()))
            return E_INVALIDARG;
        *info = new RowInfo(rows[row - 1].type, rows[row - 1].track);
        return S_OK;
    }
    // The grid at once when raw is set, as the SDK gives it; otherwise only cell by cell.
    HRESULT GetRawData(SAFEARRAY** out) override
    {
        *out = nullptr;
        // Refusing by default sends the code under test down its GetCell path; a test sets raw to
        // exercise the other one.
        if (!raw)
            return E_NOTIMPL;
        // Cells are laid out row by row, one byte each, any nonzero value becoming 1. With three
        // columns, the first cell of the second row is byte 3.
        std::vector<BYTE> all;
        for (const Row& r : rows)
            for (int c : r.cells)
                all.push_back(c ? 1 : 0);
        *out = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(all.size()));
        // An empty vector's data may be null, which memcpy must not be given. The caller still
        // receives an array, of zero elements.
        if (!all.empty())
            std::memcpy((*out)->pvData, all.data(), all.size());
        return S_OK;
    }
    HRESULT GetCell(LONG row, LONG col, VARIANT_BOOL* v) override
    {
        *v = VARIANT_FALSE;
        // Both indexes count from 1, and the range checks come first so that the lookup cannot
        // leave the vectors. A cell outside the grid reads as not set with S_OK, unlike
        // get_TimelineInfo, which reports an error.
        if (row >= 1 && row <= static_cast<LONG>(rows.size()) && col >= 1 &&
            col <= static_cast<LONG>(rows[row - 1].cells.size()) && rows[row - 1].cells[col - 1])
            *v = VARIANT_TRUE;
        return S_OK;
    }
    HRESULT get_StartTime(TNX::ITime64** t) override { return *t = Time(start).Detach(), S_OK; }
    // A DATE counts days, so the end is one day after the start whatever the granularity and the
    // number of columns.
    HRESULT get_EndTime(TNX::ITime64** t) override { return *t = Time(start + 1).Detach(), S_OK; }
    DATE start;
    LONG granularity;
    std::vector<Row> rows;
    bool raw = false;
};

class DataSize final : public vt::UnknownImpl<TNX::IDataSizeResult, vt::Via<IDispatch, TNX::IDataSizeResult>> {
public:
    DataSize(LONG track, LONG size) : track(track), size(size) {}
    VT_FAKE_NO_DISPATCH
    HRESULT get_ResultCode(LONG* v) override { return *v = 0, S_OK; }
    // Succeeds with a null time, so a caller must test the pointer and not only the HRESULT.
    HRESULT get_StartTime(TNX::ITime64** t) override { return *t = nullptr, S_OK; }
    HRESULT get_EndTime(TNX::ITime64** t) override { return *t = nullptr, S_OK; }
    HRESULT get_DataSize(LONG* v) override { return *v = size, S_OK; }
    HRESULT get_TrackID(LONG* v) override { return *v = track, S_OK; }
    LONG track, size;
};

// Records its filters; a test fires its events.
class Session final
    : public vt::RefCountedObject<
          vt::InterfaceMap<TNX::ISearchSession, vt::Via<IDispatch, TNX::ISearchSession>, IConnectionPointContainer>,
          TNX::ISearchSession, vt::ConnectionPointContainerImpl> {
public:
    // The constructor body runs after all members are built, so events exists by now although it
    // is declared last.
    explicit Session(LONG type) : type(type) { AddConnectionPoint(events); }
    VT_FAKE_NO_DISPATCH
    HRESULT get_Type(LONG* v) override { return *v = type, S_OK; }
    HRESULT put_StringFilter(BSTR v) override { return text = vt::FromBstr(v), S_OK; }
    // The filter getters are not implemented; a test reads the recorded fields directly.
    HRESULT get_StringFilter(BSTR*) override { return E_NOTIMPL; }
    HRESULT put_TimelineGranularity(LONG s) override { return granularity = s, S_OK; }
    HRESULT get_TimelineGranularity(LONG*) override { return E_NOTIMPL; }
    // The time is converted to a DATE at once and the object is not kept. A failed conversion
    // becomes the result of the put.
    HRESULT put_StartTimeFilter(TNX::ITime64* t) override { return t->get_UTC(&start); }
    HRESULT get_StartTimeFilter(TNX::ITime64**) override { return E_NOTIMPL; }
    HRESULT put_EndTimeFilter(TNX::ITime64* t) override { return t->get_UTC(&end); }
    HRESULT get_EndTimeFilter(TNX::ITime64**) override { return E_NOTIMPL; }
    HRESULT AddEventFilter(LONG e) override
    {
        // A refused type is not recorded, so eventTypes lists only the accepted filters.
        if (e == failingEventType)
            return E_FAIL;
        eventTypes.push_back(e);
        return S_OK;
    }
    HRESULT AddIdentifierFilter(LONG id) override { return tracks.push_back(id), S_OK; }
    HRESULT put_FirstAndLastOnly(VARIANT_BOOL v) override { return firstAndLast = v != VARIANT_FALSE, S_OK; }
    HRESULT get_FirstAndLastOnly(VARIANT_BOOL*) override { return E_NOTIMPL; }
    // Clearing empties the record too: eventTypes shows the filters in force, not every one ever
    // added.
    HRESULT ClearEventFilter() override { return eventTypes.clear(), S_OK; }
    HRESULT ClearIdentifierFilter() override { return tracks.clear(), S_OK; }
    HRESULT Start(LONG) override
    {
        // Counted before the result is returned, so a start scripted to fail counts as well.
        ++starts;
        return startResult;
    }
    // Only counts; no completion event follows unless the test fires one.
    HRESULT Stop() override { return ++stops, S_OK; }
    HRESULT get_IsComplete(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT put_VcaConfigDataFilter(TNX::IVcaConfigData* data) override
    {
        vcaFilter = data;
        // The count tells a put of null from no put at all, which vcaFilter alone cannot.
        ++vcaFilterPuts;
        return S_OK;
    }
    HRESULT get_VcaConfigDataFilter(TNX::IVcaConfigData**) override { return E_NOTIMPL; }

    void Progress(LONG percent)
    {
        vt::FireDispatchEvent(events, TNX::_ISearchSessionEvents::Dispid::Progress,
                              {CComVariant(percent), CComVariant(static_cast<IDispatch*>(this))});
    }
    // A negative resultType stands for the session's own type: for a session of type 3, Fire(id,
    // r) sends 3 and Fire(id, r, 5) sends 5. The session goes along as the last value, so a sink
    // serving several searches can tell them apart.
    void Fire(DISPID id, IDispatch* result, LONG resultType = -1)
    {
        vt::FireDispatchEvent(events, id,
                              {CComVariant(LONG{resultType < 0 ? type : resultType}), CComVariant(result),
                               CComVariant(static_cast<IDispatch*>(this))});
    }
    // Counts the connected sinks, which lets a test check that the code under test connected, and
    // that it let go again afterwards.
    bool Advised() const
    {
        int n = 0;
        events.ForEachSink([&](IDispatch*) { return ++n, S_OK; });
        return n > 0;
    }

    LONG type;
    QString text;
    // Starts at -1 so that a granularity of 0 can be told from one that was never put.
    LONG granularity = -1;
    DATE start = 0, end = 0;
    std::vector<LONG> eventTypes, tracks;
    bool firstAndLast = false;
    int starts = 0, stops = 0;
    HRESULT startResult = S_OK;
    LONG failingEventType = -1;
    TNX::IVcaConfigData* vcaFilter = nullptr; // compared only
    int vcaFilterPuts = 0;
    vt::ConnectionPoint<IDispatch> events{static_cast<TNX::ISearchSession*>(this),
                                          vt::uuidof<TNX::_ISearchSessionEvents>()};
};

// One entry of Database's log, written by Record. The times are the UTC values of the arguments,
// and an authentication, which concerns no single track, has track 0.
struct Call {
    QString what;
    LONG track;
    DATE start, end;
};

class Database final
    : public vt::RefCountedObject<
          vt::InterfaceMap<TNX::IMediaDatabase, vt::Via<IDispatch, TNX::IMediaDatabase>, IConnectionPointContainer>,
          TNX::IMediaDatabase, vt::ConnectionPointContainerImpl> {
public:
    Database() { AddConnectionPoint(events); }
    VT_FAKE_NO_DISPATCH
    HRESULT CreateSearchSession(TNX::SearchTypeEnum type, TNX::ISearchSession** out) override
    {
        *out = nullptr;
        // A scripted failure adds no session, so Last still returns the one created before it.
        if (FAILED(createResult))
            return createResult;
        CComPtr<Session> s;
        // Attach takes over the new object's first reference, push_back adds one for the list, and
        // Detach passes the first to the caller. The session therefore outlives the caller's
        // release, and the test can still inspect it.
        s.Attach(new Session(type));
        // Copied at creation: a later change to the database's field affects only sessions made
        // after it.
        s->failingEventType = failingEventType;
        sessions.push_back(s);
        *out = s.Detach();
        return S_OK;
    }
    HRESULT GetMediaSession(LONG track, TNX::IPlaybackController*, TNX::IMediaSession** out) override
    {
        *out = nullptr;
        // The request is logged although no session is given, so a test can check which track was
        // asked for.
        mediaSessionTracks.push_back(track);
        return E_NOTIMPL;
    }
    HRESULT Record(const char* what, LONG track, TNX::ITime64* s, TNX::ITime64* e, LONG* id)
    {
        DATE a = 0, b = 0;
        s->get_UTC(&a);
        e->get_UTC(&b);
        // Logged before the failure check, so a refused call appears in calls as well.
        calls.push_back({QString::fromLatin1(what), track, a, b});
        // On failure the id is left unwritten and no number is used up. Otherwise the first
        // transaction gets 101, since the counter starts at 100 and is raised before use.
        if (failingTrack == track)
            return E_FAIL;
        *id = ++lastTransaction;
        return S_OK;
    }
    HRESULT EraseTrack(LONG t, TNX::ITime64* s, TNX::ITime64* e, LONG, LONG* id) override
    {
        return Record("erase", t, s, e, id);
    }
    HRESULT ProtectTrack(LONG t, TNX::ITime64* s, TNX::ITime64* e, LONG, LONG* id) override
    {
        return Record("protect", t, s, e, id);
    }
    HRESULT UnprotectTrack(LONG t, TNX::ITime64* s, TNX::ITime64* e, LONG, LONG* id) override
    {
        return Record("unprotect", t, s, e, id);
    }
    HRESULT get_Capabilities(LONG* v) override { return *v = capabilities, S_OK; }
    HRESULT PerformAuthentication(TNX::ITime64* s, TNX::ITime64* e, LONG* id) override
    {
        // Returns before Record, so an authentication refused this way leaves no entry in calls,
        // unlike one refused through failingTrack.
        if (FAILED(authResult))
            return authResult;
        return Record("authenticate", 0, s, e, id);
    }
    // Any id is accepted and noted, whether or not Record ever gave it out.
    HRESULT CancelOperation(LONG id) override { return cancelled.push_back(id), S_OK; }

    // Pass the number Record handed out, such as 101 for the first operation, so that the code
    // under test can match the event to its call.
    void Progress(LONG transaction, LONG percent, LONG status)
    {
        vt::FireDispatchEvent(events, TNX::_IMediaDatabaseEvents::Dispid::Progress,
                              {CComVariant(transaction), CComVariant(percent), CComVariant(status)});
    }
    // A borrowed pointer, kept alive by the entry in sessions; null until the first session is
    // created.
    Session* Last() { return sessions.empty() ? nullptr : sessions.back().p; }

    LONG capabilities = 0;
    HRESULT createResult = S_OK;
    HRESULT authResult = S_OK;
    LONG failingTrack = -1;
    LONG failingEventType = -1;
    LONG lastTransaction = 100;
    // In order of creation and never pruned here, so a test can also reach earlier sessions by
    // index.
    std::vector<CComPtr<Session>> sessions;
    std::vector<Call> calls;
    std::vector<LONG> cancelled;
    std::vector<LONG> mediaSessionTracks;
    vt::ConnectionPoint<IDispatch> events{static_cast<TNX::IMediaDatabase*>(this),
                                          vt::uuidof<TNX::_IMediaDatabaseEvents>()};
};

class Proxy final
    : public sdkfake::DeviceProxyStub<vt::UnknownImpl<TNX::IDeviceProxy, vt::Via<IDispatch, TNX::IDeviceProxy>>> {
public:
    explicit Proxy(TNX::IMediaDatabase* db, HRESULT result = S_OK) : db(db), result(result) {}
    HRESULT get_MediaDatabase(TNX::IMediaDatabase** out) override
    {
        *out = db;
        // The caller receives a reference of its own. A null db gives a null pointer with the
        // scripted result, S_OK by default, which imitates a device that answers but has no
        // database.
        if (db)
            db->AddRef();
        return result;
    }
    CComPtr<TNX::IMediaDatabase> db;
    HRESULT result;
};

} // namespace mdbfakes
