/*
 * Turns one archive writer's size estimation into at most one report to the search callback. The
 * constructor gets and sets up the writer, Start connects the event sink before asking for the
 * estimate, and the answer comes back through OnDispatchEvent. When nothing can be asked, a short
 * timer carries the failed end instead. Both routes and Stop share m_reported, so whichever comes
 * first silences the others.
 */
#include "mediadb/datasizesession_d.h"

#include "common/trace.h"
#include "mediadb/results.h"
#include "mediadb/searchcallback.h"
#include "platform/com/comerror.h"
#include "tarnix/device.h"
#include "tarnix/direct.h"

CTavikDTrackWriterEventSink::CTavikDTrackWriterEventSink(IDispatchEventHandler* owner)
    : CDispatchSink(owner, vt::uuidof<TavikADirect::_IArchiveWriterEvents>())
{
}

namespace TavikD {

CDataSizeSearchSession::CDataSizeSearchSession(mediadb::ISDKMediaDatabase* owner, TNX::IDeviceProxy* proxy,
                                               const mediadb::TrackSet& tracks,
                                               mediadb::ISDKSearchSessionCallback* callback, DATE start, DATE end)
    : CTavikDTrackWriterEventSink(this), m_callback(callback), m_pProxy(proxy), m_start(start), m_end(end),
      m_tracks(tracks), m_owner(owner)
{
    CComPtr<IDeviceDirectControl> direct = mediadb::QueryDirectControl<IDeviceDirectControl>(proxy);
    if (direct)
        VT_SDK_CALL(u"TavikD::CDataSizeSearchSession::CDataSizeSearchSession", direct->GetArchiveWriter(&m_pWriter.p));
    if (!m_pWriter)
        return;
    mediadb::SetUpArchiveWriter(m_pWriter.p, m_start, m_end, m_tracks,
                                QStringLiteral("TavikD::CDataSizeSearchSession::CDataSizeSearchSession"));
}

// The flag is cleared through the shared pointer: an OnSizeEstimation still on the stack, whose
// callback deleted this session, reads false from its own copy and touches no member afterwards.
CDataSizeSearchSession::~CDataSizeSearchSession()
{
    *m_alive = false;
    Stop();
    m_endTimer.Stop();
}

bool CDataSizeSearchSession::Start()
{
    if (!m_pWriter) {
        // Nothing will ever answer: the caller would otherwise wait for good.
        QueueFailedEnd();
        return true;
    }
    VT_SDK_CALL(u"TavikD::CDataSizeSearchSession::Start", Advise(m_pWriter));
    const HRESULT hr = VT_SDK_CALL(u"TavikD::CDataSizeSearchSession::Start", m_pWriter->StartSizeEstimation());
    if (FAILED(hr)) {
        QueueFailedEnd();
        return false;
    }
    return true;
}

void CDataSizeSearchSession::Stop()
{
    m_reported = true;
    m_endTimer.Stop();
    if (!m_pWriter)
        return;
    Unadvise();
    // Moving the writer out empties the member before Cancel is called, so a nested Stop finds no
    // writer and does not cancel twice.
    CComPtr<IArchiveWriter> writer = std::move(m_pWriter);
    VT_SDK_CALL(u"TavikD::CDataSizeSearchSession::Stop", writer->Cancel());
}

void CDataSizeSearchSession::QueueFailedEnd()
{
    if (!m_endTimer.Start(1, &m_onEndTimer))
        TraceHResult(u"TavikD::CDataSizeSearchSession::Start HRESULT(m_endTimer.Start)", E_FAIL);
}

void CDataSizeSearchSession::OnFailedEnd()
{
    m_endTimer.Stop();
    if (m_reported)
        return;
    // Set before the callback is called, so that nothing the callback triggers can report a second
    // end.
    m_reported = true;
    if (mediadb::IsLiveSearchCallback(m_callback))
        m_callback->OnSearchFinished(m_owner, mediadb::kKindDataSize, false);
}

HRESULT CDataSizeSearchSession::OnDispatchEvent(DISPID id, const std::vector<CComVariant>& args)
{
    switch (id) {
    case _IArchiveWriterEvents::Dispid::RecordingProgress:
    case _IArchiveWriterEvents::Dispid::EstimationProgress:
        return S_OK;
    case _IArchiveWriterEvents::Dispid::SizeEstimation:
        OnSizeEstimation(mediadb::EstimatedBytes(args, 1));
        return S_OK;
    default:
        return DISP_E_MEMBERNOTFOUND;
    }
}

void CDataSizeSearchSession::OnSizeEstimation(ULONGLONG bytes)
{
    if (m_reported)
        return;
    m_reported = true;
    // Whole megabytes of 1,000,000 bytes, rounded down: 12,345,678 bytes are reported as 12, and
    // anything below one megabyte as 0.
    const auto megabytes = static_cast<LONG>(static_cast<uint32_t>(bytes / 1000000u));
    mediadb::CTNXSearchResultDataSize result(0, m_tracks, megabytes, m_start, m_end);
    if (!mediadb::IsLiveSearchCallback(m_callback))
        return;
    const std::shared_ptr<bool> alive = m_alive;
    m_callback->OnSearchDataSizeResultAvailable(m_owner, &result);
    if (*alive && mediadb::IsLiveSearchCallback(m_callback))
        m_callback->OnSearchFinished(m_owner, mediadb::kKindDataSize, true);
}

} // namespace TavikD
