/*
 * Runs a recorder job that checks recordings and turns its byte stream into one verdict. Start
 * launches the job and a timer; job events come in through OnDispatchEvent, their bytes pass
 * through the splitter into whole records, and counters kept over those records decide the result
 * when a final status arrives. Between events the timer reads and reports the job's progress.
 * Observers see 100 only together with the verdict. Start resets the counters, so they describe
 * one job at a time.
 */
#include "sdkfamilies/tavikdauthenticator.h"

#include <algorithm>
#include <cstring>

#include "common/trace.h"
#include "platform/com/comerror.h"
#include "sdkfamilies/tavikdvxl.h"
#include "tarnix/device.h"
#include "tarnix/enums.h"
#include "tarnix/results.h"

CChunkRecordCreator::CChunkRecordCreator(int recordSize)
    : m_recordSize(std::max(1, recordSize)), m_output(static_cast<std::size_t>(m_recordSize)),
      m_partial(static_cast<std::size_t>(m_recordSize))
{
}

// Bytes that do not fill a record wait in m_partial for the next call. With 16-byte records, 10
// bytes pending and a chunk of 30, the first 6 complete a record, the next 16 form another and 8
// stay pending.
void CChunkRecordCreator::Append(const BYTE* bytes, std::size_t length)
{
    if (!bytes || length == 0)
        return;
    const auto r = static_cast<std::size_t>(m_recordSize);
    std::size_t consumed = 0;
    if (m_pending > 0) {
        const std::size_t missing = r - m_pending;
        if (length < missing) {
            std::memcpy(m_partial.data() + m_pending, bytes, length);
            m_pending += length;
            return;
        }
        std::memcpy(m_partial.data() + m_pending, bytes, missing);
        m_records.push_back(m_partial);
        m_pending = 0;
        consumed = missing;
    }
    const std::size_t rest = length - consumed;
    const BYTE* p = bytes + consumed;
    for (std::size_t i = 0; i < rest / r; ++i, p += r)
        m_records.emplace_back(p, p + r);
    m_pending = rest % r;
    if (m_pending > 0)
        std::memcpy(m_partial.data(), p, m_pending);
}

const BYTE* CChunkRecordCreator::PopRecord()
{
    // An empty queue yields zeros, which IsAuthentic would accept, so a caller has to look at
    // GetRecordCount first.
    if (m_records.empty()) {
        std::fill(m_output.begin(), m_output.end(), BYTE{0});
        return m_output.data();
    }
    m_output = std::move(m_records.front());
    m_records.pop_front();
    return m_output.data();
}

void CChunkRecordCreator::Reset()
{
    m_records.clear();
    m_pending = 0;
}

namespace TavikD {

namespace {
constexpr HRESULT kAuthenticationFailed = TNX::hrAuthenticationFailed;
constexpr HRESULT kUnexpectedEndOfFile = TNX::hrUnexpectedEndOfFile;

// Bytes 12 to 15, little-endian: 0 for an authentic record.
bool IsAuthentic(const BYTE* record)
{
    const uint32_t value = static_cast<uint32_t>(record[12]) | (static_cast<uint32_t>(record[13]) << 8) |
                           (static_cast<uint32_t>(record[14]) << 16) | (static_cast<uint32_t>(record[15]) << 24);
    return value == 0;
}
} // namespace

// The end comes before the start here, the reverse of JobArgument. Both have the same type, so
// swapped arguments would compile unnoticed.
CTavikDAuthenticator::CTavikDAuthenticator(TNX::IDeviceProxy* proxy, ULONG selection, const COleDateTime& end,
                                           const COleDateTime& start)
    : m_sink(this, vt::uuidof<_IVXLJobEvents>()), m_pProxy(proxy), m_start(start), m_end(end), m_selection(selection)
{
}

CTavikDAuthenticator::~CTavikDAuthenticator()
{
    *m_alive = false;
    StopTimer();
    // Events are cut off before the job is cancelled, so none reaches an object that is being
    // destroyed and no observer hears of the cancellation.
    m_sink.Unadvise();
    if (m_pJob)
        VT_SDK_CALL(u"TavikD::CTavikDAuthenticator::~CTavikDAuthenticator", m_pJob->Cancel());
    m_pJob.Release();
    m_observers.clear();
}

// Observers are held as plain pointers and not owned, so each has to detach before it is
// destroyed. Attaching the same one twice does not double its reports.
void CTavikDAuthenticator::AttachProgressObserver(ISDKAuthenticationProgressEvents* observer)
{
    if (observer && std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end())
        m_observers.push_back(observer);
}

void CTavikDAuthenticator::DetachProgressObserver(ISDKAuthenticationProgressEvents* observer)
{
    std::erase(m_observers, observer);
}

QString CTavikDAuthenticator::JobArgument() const
{
    return EscapeVxlValue(FormatVxlTime(m_start)) + u'&' + EscapeVxlValue(FormatVxlTime(m_end)) + u'&' +
           QString::number(m_selection);
}

bool CTavikDAuthenticator::Start()
{
    CTraceScope scope(u"TavikD::CTavikDAuthenticator::Start");
    // A running job of an earlier start is left completely: its events would otherwise reach
    // this check, and the new job's would never be received.
    Cancel();
    m_splitter.Reset();
    m_records = 0;
    m_allAuthentic = true;
    m_progress = 0;
    try {
        m_pJob = VXLJob(m_pProxy, QStringLiteral("MS-AUTHENTICATE-LIST"), JobArgument());
    } catch (const _com_error& e) {
        TraceHResult(u"TavikD::CTavikDAuthenticator::Start HRESULT(VXLJob)", e.Error());
        m_pJob.Release();
    }
    if (!m_pJob)
        return false;
    // The sink is connected before the job starts, so that its first events are not missed.
    if (FAILED(VT_SDK_CALL(u"TavikD::CTavikDAuthenticator::Start", m_sink.Advise(m_pJob))) ||
        FAILED(VT_SDK_CALL(u"TavikD::CTavikDAuthenticator::Start", m_pJob->Start()))) {
        m_sink.Unadvise();
        m_pJob.Release();
        return false;
    }
    m_timerRunning = m_timer.Start(kTimerMs, &m_onTimer) != 0;
    return true;
}

void CTavikDAuthenticator::Cancel()
{
    StopTimer();
    if (!m_pJob)
        return;
    // Unadvised first: the job's own cancellation event belongs to no verdict.
    m_sink.Unadvise();
    // m_pJob is emptied before the call, so IsRunning and OnTimer already see no job while the
    // cancellation runs.
    CComPtr<IVXLJob> job = std::move(m_pJob);
    VT_SDK_CALL(u"TavikD::CTavikDAuthenticator::Cancel", job->Cancel());
}

void CTavikDAuthenticator::StopTimer()
{
    if (m_timerRunning)
        m_timer.Stop();
    m_timerRunning = false;
}

HRESULT CTavikDAuthenticator::OnDispatchEvent(DISPID id, const std::vector<CComVariant>& args)
{
    if (id != _IVXLJobEvents::Dispid::VXLJobEvent)
        return DISP_E_MEMBERNOTFOUND;
    const LONG status = DispatchArgLong(args, 0, -1);
    const LONG size = DispatchArgLong(args, 2, 0);
    const BYTE* chunk = nullptr;
    if (args.size() > 1) {
        const VARIANT& v = args[1];
        if (v.vt == (VT_BYREF | VT_UI1))
            chunk = v.pbVal;
    }
    OnJobEvent(status, chunk, chunk ? size : 0);
    return S_OK;
}

void CTavikDAuthenticator::OnJobEvent(LONG status, const BYTE* chunk, LONG size)
{
    if (chunk && size > 0)
        m_splitter.Append(chunk, static_cast<std::size_t>(size));
    // Records are counted before the status is looked at, so bytes delivered together with the
    // final status still enter the verdict.
    while (m_splitter.GetRecordCount() > 0) {
        BYTE record[kRecordSize];
        std::memcpy(record, m_splitter.PopRecord(), sizeof record);
        ++m_records;
        m_allAuthentic = m_allAuthentic && IsAuthentic(record);
    }
    ReadProgress();
    switch (status) {
    case VXLJobRunning:
        // 100 is the verdict's alone: a report of 100 ends the check for the observers, and the
        // job may say 100 before its final status.
        Notify(std::min(m_progress, 99), S_OK);
        break;
    case VXLJobCompleted:
        // The timer ends before the verdict goes out, and no member is used after Notify, since an
        // observer may delete this object in its call.
        StopTimer();
        Notify(100, Verdict(true));
        break;
    case VXLJobCancelled:
    case VXLJobError:
        StopTimer();
        Notify(100, Verdict(false));
        break;
    default:
        break;
    }
}

// Record failures outrank the job's own: a job that fails before any record arrives gives
// hrAuthenticationFailed. 40 bytes received make two records and 8 left over, which fails even a
// completed job.
HRESULT CTavikDAuthenticator::Verdict(bool completed) const
{
    // A record that did not arrive whole is no authentic record.
    const bool authentic = m_records > 0 && m_allAuthentic && m_splitter.GetPendingBytes() == 0;
    if (!authentic)
        return kAuthenticationFailed;
    return completed ? S_OK : kUnexpectedEndOfFile;
}

void CTavikDAuthenticator::ReadProgress()
{
    if (!m_pJob)
        return;
    float progress = 0;
    // A failed read keeps the last value; the cast drops the fraction, so 99.9 becomes 99.
    if (SUCCEEDED(VT_SDK_CALL(u"TavikD::CTavikDAuthenticator::ReadProgress", m_pJob->get_Progress(&progress))))
        m_progress = static_cast<int>(progress);
}

void CTavikDAuthenticator::OnTimer()
{
    if (!m_pJob)
        return;
    ReadProgress();
    if (m_progress < 100)
        Notify(m_progress, S_OK);
}

// Works on a copy of the list, so observers may attach or detach during their calls. One detached
// meanwhile is skipped, and one attached meanwhile waits for the next report.
void CTavikDAuthenticator::Notify(int percent, HRESULT result)
{
    const std::shared_ptr<bool> alive = m_alive;
    const std::vector<ISDKAuthenticationProgressEvents*> observers = m_observers;
    for (ISDKAuthenticationProgressEvents* o : observers) {
        if (!*alive)
            return;
        if (std::find(m_observers.begin(), m_observers.end(), o) != m_observers.end())
            o->OnProgress(percent, result);
    }
}

} // namespace TavikD
