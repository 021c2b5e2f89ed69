// One search request from the moment it is queued (a command) and its run on the SDK's media
// database (a session): filters from the command, the SDK's events wrapped into results and
// handed synchronously to the command's callback, and the end of the search.
#pragma once

#include <vector>

#include <QString>

#include "common/objecttracker.h"
#include "mediadb/mediadatabase.h"
#include "mediadb/searchcallback.h"
#include "platform/com/ptr.h"
#include "sdkaccess/dispatchsink.h"

namespace TNX {
struct ISearchSession;
}

namespace mediadb {

class CTNXSearchCommand : public CObjectTracker {
public:
    CTNXSearchCommand(LONG type, ISDKSearchSessionCallback* callback, DATE start, DATE end, LONG spare,
                      const TrackSet& tracks, const EventTypeSet& eventTypes, LONG granularity, bool interval)
        : m_type(type), m_callback(callback), m_start(start), m_end(end), m_spare(spare), m_tracks(tracks),
          m_eventTypes(eventTypes), m_granularity(granularity), m_interval(interval)
    {
    }
    ~CTNXSearchCommand() override = default;

    LONG GetGranularityInSeconds() const { return m_granularity; }

    LONG m_type;
    ISDKSearchSessionCallback* m_callback; // not owned
    DATE m_start;
    DATE m_end;
    LONG m_spare;
    TrackSet m_tracks;
    EventTypeSet m_eventTypes;
    LONG m_granularity;
    bool m_interval;
};

class CTNXTextSearchCommand : public CTNXSearchCommand {
public:
    CTNXTextSearchCommand(LONG type, ISDKSearchSessionCallback* callback, DATE start, DATE end, const TrackSet& tracks,
                          const QString& text)
        : CTNXSearchCommand(type, callback, start, end, 0, tracks, {}, 0, false), m_csSearchText(text)
    {
    }
    QString m_csSearchText;
};

class CTNXSearchSession : public CObjectTracker, private IDispatchEventHandler {
public:
    // Throws _com_error when the SDK refuses to create its session. A null database gives a
    // session that ends at once when started.
    CTNXSearchSession(ISDKMediaDatabase* source, TNX::IMediaDatabase* database, const CTNXSearchCommand& command);
    ~CTNXSearchSession() override;
    CTNXSearchSession(const CTNXSearchSession&) = delete;
    CTNXSearchSession& operator=(const CTNXSearchSession&) = delete;

    void StartSearch();
    // Ends the search; a callback that is still alive hears the end as not completed.
    void StopSearch();
    bool IsSearchComplete() const { return m_progress >= 100; }
    double GetElapsedSeconds() const;
    LONG GetProgress() const { return m_progress; }
    LONG GetSearchType() const { return m_type; }
    bool IsStopped() const { return m_stopped; }
    // Inside one of its own calls out (an SDK event, a start or stop telling its requester):
    // it cannot be deleted yet.
    bool IsBusy() const { return m_busy > 0; }

private:
    HRESULT OnDispatchEvent(DISPID id, const std::vector<CComVariant>& args) override;
    // completed: the SDK itself reached 100.
    void OnProgress(LONG progress, bool completed);
    template <class Call> void Guarded(Call&& call);

    CDispatchSink m_sink;
    CComPtr<TNX::ISearchSession> m_pISearchSession;
    ISDKSearchSessionCallback* m_callback;
    LONG m_type;
    quint32 m_startTick = 0;
    quint32 m_progressTick = 0;
    LONG m_progress = 0;
    ISDKMediaDatabase* m_source;
    bool m_stopped = false;
    int m_busy = 0;
};

} // namespace mediadb
