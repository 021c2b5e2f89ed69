// The data-size estimate of family B and C recorders: not an SDK search but the recorder's own
// archive writer, set up for the range and the tracks, whose size-estimation event becomes one
// data-size result for the caller. The database keeps one session at a time.
#pragma once

#include <memory>

#include "common/objecttracker.h"
#include "mediadb/mediadatabase.h"
#include "mediadb/recordercontrol.h"
#include "mediadb/searchcallback.h"
#include "platform/com/ptr.h"
#include "sdkaccess/dispatchsink.h"

// The sink of a family B recorder archive writer's events (recording progress, estimation
// progress, size estimation) for the one object that listens: it keeps the advised writer (a
// counted reference) and the advise cookie.
class CTavikBTrackWriterEventSink : public CDispatchSink {
public:
    explicit CTavikBTrackWriterEventSink(IDispatchEventHandler* owner);
};

namespace TavikB {

struct IArchiveWriter;

class CDataSizeSearchSession : public CObjectTracker,
                               public mediadb::IRecorderSearchSession,
                               private IDispatchEventHandler,
                               private CTavikBTrackWriterEventSink {
public:
    // Asks the recorder for its archive writer and sets it up; a proxy that refuses its direct
    // control other than with E_NOINTERFACE raises _com_error.
    CDataSizeSearchSession(mediadb::ISDKMediaDatabase* owner, TNX::IDeviceProxy* proxy, const mediadb::TrackSet& tracks,
                           mediadb::ISDKSearchSessionCallback* callback, DATE start, DATE end);
    ~CDataSizeSearchSession() override;
    CDataSizeSearchSession(const CDataSizeSearchSession&) = delete;
    CDataSizeSearchSession& operator=(const CDataSizeSearchSession&) = delete;

    // True when the estimation started with exactly S_OK. Without a writer, or when the start
    // fails, the callback hears the end of the search as not completed.
    bool Start() override;
    // Cancels the writer; nothing is reported afterwards.
    void Stop() override;

private:
    HRESULT OnDispatchEvent(DISPID id, const std::vector<CComVariant>& args) override;
    void OnSizeEstimation(unsigned long long bytes);
    void ReportUnfinished();

    mediadb::ISDKSearchSessionCallback* m_callback; // borrowed
    CComPtr<TNX::IDeviceProxy> m_proxy;
    CComPtr<IArchiveWriter> m_writer;
    DATE m_start;
    DATE m_end;
    mediadb::TrackSet m_tracks;
    mediadb::ISDKMediaDatabase* m_owner; // borrowed
    // Cleared when the session goes: a callback that deletes it stops the report there.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace TavikB
