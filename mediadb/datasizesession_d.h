// The data-size estimate of a family D recorder: the recorder's archive writer, set up for a
// span and a set of tracks, estimates the bytes an export would produce; the estimate reaches
// the caller's search callback as one data-size result and the end of the search (kind 3).
//
// A session that cannot ask (no direct control, no archive writer, an estimation the writer
// refuses) ends the search as not completed, queued on the session's thread so that the caller
// hears it after its request returned. User-interface thread only.
#pragma once

#include <memory>
#include <vector>

#include "common/objecttracker.h"
#include "mediadb/mediadatabase.h"
#include "mediadb/recordercontrol.h"
#include "platform/com/ptr.h"
#include "sdkaccess/dispatchsink.h"
#include "tarnix/archive.h"
#include "tarnix/enums.h"
#include "ui/toolkit/notify.h"
#include "ui/toolkit/timer.h"

namespace TNX {
struct IDeviceProxy;
}

// The sink of a family D recorder archive writer's events (recording progress, estimation
// progress, size estimation) for the one object that listens: it keeps the advised writer (a
// counted reference) and the advise cookie.
class CTavikDTrackWriterEventSink : public CDispatchSink {
public:
    explicit CTavikDTrackWriterEventSink(IDispatchEventHandler* owner);
};

namespace TavikD {

class CDataSizeSearchSession : public CObjectTracker,
                               public mediadb::IRecorderSearchSession,
                               private IDispatchEventHandler,
                               private CTavikDTrackWriterEventSink {
public:
    // Throws _com_error when the proxy's direct-control query fails other than E_NOINTERFACE.
    CDataSizeSearchSession(mediadb::ISDKMediaDatabase* owner, TNX::IDeviceProxy* proxy, const mediadb::TrackSet& tracks,
                           mediadb::ISDKSearchSessionCallback* callback, DATE start, DATE end);
    ~CDataSizeSearchSession() override;
    CDataSizeSearchSession(const CDataSizeSearchSession&) = delete;
    CDataSizeSearchSession& operator=(const CDataSizeSearchSession&) = delete;

    // True unless the estimation call failed; without a writer true as well, the end then
    // reported as not completed.
    bool Start() override;
    // Cancels the writer; nothing is reported afterwards.
    void Stop() override;

    bool HasWriter() const { return m_pWriter != nullptr; }

    // The end of a search that could not run (the timer's work).
    void OnFailedEnd();

private:
    HRESULT OnDispatchEvent(DISPID id, const std::vector<CComVariant>& args) override;
    void OnSizeEstimation(ULONGLONG bytes);
    void QueueFailedEnd();

    mediadb::ISDKSearchSessionCallback* m_callback;
    CComPtr<TNX::IDeviceProxy> m_pProxy;
    CComPtr<IArchiveWriter> m_pWriter;
    DATE m_start;
    DATE m_end;
    mediadb::TrackSet m_tracks;
    mediadb::ISDKMediaDatabase* m_owner;
    CTimer m_endTimer;
    CNotifyCall<CDataSizeSearchSession, &CDataSizeSearchSession::OnFailedEnd> m_onEndTimer{this};
    bool m_reported = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace TavikD
