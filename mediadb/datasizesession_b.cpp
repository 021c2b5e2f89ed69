#include "mediadb/datasizesession_b.h"

#include "common/trace.h"
#include "mediadb/results.h"
#include "platform/com/comerror.h"
#include "tarnix/archive.h"
#include "tarnix/device.h"
#include "tarnix/direct.h"

CTavikBTrackWriterEventSink::CTavikBTrackWriterEventSink(IDispatchEventHandler* owner)
    : CDispatchSink(owner, vt::uuidof<TavikB::_IArchiveWriterEvents>())
{
}

namespace TavikB {

CDataSizeSearchSession::CDataSizeSearchSession(mediadb::ISDKMediaDatabase* owner, TNX::IDeviceProxy* proxy,
                                               const mediadb::TrackSet& tracks,
                                               mediadb::ISDKSearchSessionCallback* callback, DATE start, DATE end)
    : CTavikBTrackWriterEventSink(this), m_callback(callback), m_proxy(proxy), m_start(start), m_end(end),
      m_tracks(tracks), m_owner(owner)
{
    CComPtr<IDeviceDirectControl> control = mediadb::QueryDirectControl<IDeviceDirectControl>(proxy);
    if (!control)
        return;
    // A recorder without a writer (the call fails or gives none) is no error here: the session
    // then reports nothing of its own.
    control->GetArchiveWriter(&m_writer.p);
    if (!m_writer)
        return;
    mediadb::SetUpArchiveWriter(m_writer.p, m_start, m_end, m_tracks,
                                QStringLiteral("TavikB::CDataSizeSearchSession::CDataSizeSearchSession"));
}

CDataSizeSearchSession::~CDataSizeSearchSession()
{
    *m_alive = false;
    Stop();
}

void CDataSizeSearchSession::ReportUnfinished()
{
    if (mediadb::IsLiveSearchCallback(m_callback))
        m_callback->OnSearchFinished(m_owner, mediadb::kKindDataSize, false);
}

bool CDataSizeSearchSession::Start()
{
    CTraceScope scope(u"TavikB::CDataSizeSearchSession::Start");
    if (!m_writer) {
        // Nothing will ever come: the requester hears the end now instead of waiting for good.
        ReportUnfinished();
        return false;
    }
    VT_SDK_CALL(u"TavikB::CDataSizeSearchSession::Start", Advise(m_writer));
    const HRESULT hr = VT_SDK_CALL(u"TavikB::CDataSizeSearchSession::Start", m_writer->StartSizeEstimation());
    if (FAILED(hr))
        ReportUnfinished();
    return hr == S_OK;
}

void CDataSizeSearchSession::Stop()
{
    if (!m_writer)
        return;
    if (IsAdvised())
        Unadvise();
    VT_SDK_CALL(u"TavikB::CDataSizeSearchSession::Stop", m_writer->Cancel());
    m_writer.Release();
}

HRESULT CDataSizeSearchSession::OnDispatchEvent(DISPID id, const std::vector<CComVariant>& args)
{
    using D = _IArchiveWriterEvents::Dispid;
    switch (id) {
    case D::RecordingProgress:
    case D::EstimationProgress:
        return S_OK;
    case D::SizeEstimation:
        OnSizeEstimation(mediadb::EstimatedBytes(args, 1));
        return S_OK;
    default:
        return DISP_E_MEMBERNOTFOUND;
    }
}

void CDataSizeSearchSession::OnSizeEstimation(unsigned long long bytes)
{
    const auto size = static_cast<LONG>(bytes / 1000000u);
    mediadb::CTNXSearchResultDataSize result(0, m_tracks, size, m_start, m_end);
    // The callback may replace or delete this session (a new request from its handler): what
    // follows uses only copies, and a session gone meanwhile reports nothing further.
    mediadb::ISDKSearchSessionCallback* callback = m_callback;
    mediadb::ISDKMediaDatabase* owner = m_owner;
    const std::shared_ptr<bool> alive = m_alive;
    if (!mediadb::IsLiveSearchCallback(callback))
        return;
    callback->OnSearchDataSizeResultAvailable(owner, &result);
    if (*alive && mediadb::IsLiveSearchCallback(callback))
        callback->OnSearchFinished(owner, mediadb::kKindDataSize, true);
}

} // namespace TavikB
