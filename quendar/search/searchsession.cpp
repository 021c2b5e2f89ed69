/*
 * Runs a search on a worker thread that the session keeps from one run to the next, and reports
 * progress and results to the owner thread through a relay. InitializeCommon must come first;
 * Start then clears the traces of the last run, arms an optional time-out and wakes the worker,
 * whose Run calls Search and sets the final state. Stop and the time-out only raise a flag, but
 * Stop also waits for the worker. m_runLock keeps Start, Stop and the worker's creation and end
 * apart, the lock in m_work guards the hand-over of a run, and the object lock guards the filters.
 */
#include "quendar/search/searchsession.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <system_error>

#include "platform/com/activation.h"
#include "platform/thread/thread.h"
#include "platform/win32/mmtimer.h"
#include "quendar/runtime/logger.h"
#include "quendar/runtime/time64.h"
#include "records/timevalues.h"
#include "tarnix/vca.h"

namespace Quendar {

// The relay binds to the thread that constructs the session, so that thread is where the events
// fire later.
CSearchSession::CSearchSession()
    : m_relay(COwnerRelay::Create(this)), m_propertyNotify(static_cast<TNX::ISearchSession*>(this)),
      m_events(static_cast<TNX::ISearchSession*>(this), vt::uuidof<TNX::_ISearchSessionEvents>())
{
    AddConnectionPoint(m_propertyNotify);
    AddConnectionPoint(m_events);
}

// The order matters: the worker and the timer handler both use this object, so they are ended
// before the relay, the sinks and the filters go. Detaching the relay then keeps records still in
// the queue from reaching a destroyed session.
void CSearchSession::FinalRelease()
{
    if (State() == kSessionRunning)
        Stop();
    {
        std::lock_guard lock(m_runLock);
        EndWorker();
    }
    CancelTimer();
    if (m_relay) {
        m_relay->Detach();
        m_relay = {};
    }
    m_events.UnadviseAll();
    m_propertyNotify.UnadviseAll();
    ObjectLock lock(this);
    m_wrapper = {};
    m_startFilter.Release();
    m_endFilter.Release();
}

// When a filter object cannot be made, the other fields are stored all the same but the state does
// not advance, so Start refuses a session that is still kSessionNew.
HRESULT CSearchSession::InitializeCommon(CMediaFileReaderInternal* wrapper, LONG type)
{
    CComPtr<TNX::ITime64> start, end;
    const HRESULT hrStart = DateToTime64(kDefaultStartFilter, &start.p);
    const HRESULT hrEnd = DateToTime64(kDefaultEndFilter, &end.p);
    {
        ObjectLock lock(this);
        m_type = type;
        m_wrapper = RefPtr<CMediaFileReaderInternal>(wrapper);
        m_startFilter = start;
        m_endFilter = end;
        if (FAILED(hrStart))
            return hrStart;
        if (FAILED(hrEnd))
            return hrEnd;
        m_state.store(kSessionInitialised);
    }
    // The worker is made with the session, so that a search's Start only wakes it; one that
    // cannot be made now is tried again by Start.
    std::lock_guard run(m_runLock);
    EnsureWorker();
    return S_OK;
}

QString CSearchSession::FileName() const
{
    const RefPtr<CMediaFileReaderInternal> wrapper = Wrapper();
    return wrapper ? wrapper->FileName() : QString();
}

// Hands out a counted copy taken under the lock, so FileName can call the wrapper without holding
// the lock and without it going away meanwhile.
RefPtr<CMediaFileReaderInternal> CSearchSession::Wrapper() const
{
    auto* self = const_cast<CSearchSession*>(this);
    ObjectLock lock(self);
    return m_wrapper;
}

// ---- Members

HRESULT CSearchSession::get_Type(LONG* pValue)
{
    if (!pValue)
        return E_INVALIDARG;
    ObjectLock lock(this);
    *pValue = m_type;
    return S_OK;
}

// S_FALSE is a success code: a caller testing with SUCCEEDED carries on, although this and the
// following members store nothing and write no output value.
HRESULT CSearchSession::put_StringFilter(BSTR)
{
    return S_FALSE;
}
HRESULT CSearchSession::get_StringFilter(BSTR*)
{
    return S_FALSE;
}
HRESULT CSearchSession::put_TimelineGranularity(LONG)
{
    return S_FALSE;
}
HRESULT CSearchSession::get_TimelineGranularity(LONG*)
{
    return S_FALSE;
}
HRESULT CSearchSession::AddEventFilter(LONG)
{
    return S_FALSE;
}
HRESULT CSearchSession::put_FirstAndLastOnly(VARIANT_BOOL)
{
    return S_FALSE;
}
HRESULT CSearchSession::get_FirstAndLastOnly(VARIANT_BOOL*)
{
    return S_FALSE;
}
HRESULT CSearchSession::ClearEventFilter()
{
    return S_FALSE;
}

// Null is refused, so a filter can be replaced but not removed through the setters.
HRESULT CSearchSession::PutFilter(CComPtr<TNX::ITime64>& field, TNX::ITime64* value)
{
    if (!value)
        return E_INVALIDARG;
    ObjectLock lock(this);
    field = value; // the object itself: a later change of its UTC changes the filter
    return S_OK;
}

HRESULT CSearchSession::GetFilter(const CComPtr<TNX::ITime64>& field, TNX::ITime64** out)
{
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    CComPtr<TNX::ITime64> filter;
    {
        ObjectLock lock(this);
        filter = field;
    }
    // The copy was taken under the lock, so the QueryInterface below runs outside it; on either
    // failure path here the caller's pointer is already null.
    if (!filter)
        return E_UNEXPECTED; // the session could not make its filters
    return filter->QueryInterface(out);
}

HRESULT CSearchSession::put_StartTimeFilter(TNX::ITime64* pTime)
{
    return PutFilter(m_startFilter, pTime);
}
HRESULT CSearchSession::get_StartTimeFilter(TNX::ITime64** ppTime)
{
    return GetFilter(m_startFilter, ppTime);
}
HRESULT CSearchSession::put_EndTimeFilter(TNX::ITime64* pTime)
{
    return PutFilter(m_endFilter, pTime);
}
HRESULT CSearchSession::get_EndTimeFilter(TNX::ITime64** ppTime)
{
    return GetFilter(m_endFilter, ppTime);
}

HRESULT CSearchSession::AddIdentifierFilter(LONG trackId)
{
    ObjectLock lock(this);
    // Duplicates are kept; they do no harm, since TrackWanted only asks whether a track occurs in
    // the list.
    m_identifierFilter.push_back(trackId);
    return S_OK;
}

HRESULT CSearchSession::ClearIdentifierFilter()
{
    ObjectLock lock(this);
    m_identifierFilter.clear();
    return S_OK;
}

// True only after a run that ended by itself without an error. New, running, stopped and failed
// sessions all read as false.
HRESULT CSearchSession::get_IsComplete(VARIANT_BOOL* pValue)
{
    if (!pValue)
        return E_INVALIDARG;
    *pValue = State() == kSessionComplete ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT CSearchSession::put_VcaConfigDataFilter(TNX::IVcaConfigData*)
{
    return CO_E_NOT_SUPPORTED;
}
HRESULT CSearchSession::get_VcaConfigDataFilter(TNX::IVcaConfigData**)
{
    return CO_E_NOT_SUPPORTED;
}

// ---- Running

HRESULT CSearchSession::ReadFilters(DATE* start, DATE* end)
{
    CComPtr<TNX::ITime64> from, to;
    {
        ObjectLock lock(this);
        from = m_startFilter;
        to = m_endFilter;
    }
    if (!from || !to)
        return E_UNEXPECTED;
    HRESULT hr = from->get_UTC(start);
    if (SUCCEEDED(hr))
        hr = to->get_UTC(end);
    return hr;
}

// Returns a copy, so the caller can walk it without the lock while clients go on changing the
// filter.
std::vector<LONG> CSearchSession::IdentifierFilter()
{
    ObjectLock lock(this);
    return m_identifierFilter;
}

std::vector<LONG> CSearchSession::EventFilter()
{
    ObjectLock lock(this);
    return m_eventFilter;
}

// An empty list lets every track through. With {3, 5}, track 3 is wanted and track 4 is not.
bool CSearchSession::TrackWanted(const std::vector<LONG>& wanted, ULONG track)
{
    return wanted.empty() || std::find(wanted.begin(), wanted.end(), static_cast<LONG>(track)) != wanted.end();
}

HRESULT CSearchSession::KeepEventType(LONG eventType)
{
    ObjectLock lock(this);
    m_eventFilter.push_back(eventType);
    return S_OK;
}

HRESULT CSearchSession::ClearEventTypes()
{
    ObjectLock lock(this);
    m_eventFilter.clear();
    return S_OK;
}

HRESULT CSearchSession::PutFirstAndLast(VARIANT_BOOL value)
{
    ObjectLock lock(this);
    // Any value but VARIANT_FALSE counts as true: a 1 is stored as true and read back as
    // VARIANT_TRUE, which is -1.
    m_firstAndLast = value != VARIANT_FALSE;
    return S_OK;
}

HRESULT CSearchSession::GetFirstAndLast(VARIANT_BOOL* pValue)
{
    if (!pValue)
        return E_INVALIDARG;
    ObjectLock lock(this);
    *pValue = m_firstAndLast ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

bool CSearchSession::FirstAndLast()
{
    ObjectLock lock(this);
    return m_firstAndLast;
}

// Returns as soon as the worker is woken; the outcome shows later in the state and the progress
// events. A timeout of zero or less sets no limit. A running session is refused with E_FAIL and
// its run goes on undisturbed.
HRESULT CSearchSession::Start(LONG timeoutMs)
{
    if (State() == kSessionNew)
        return E_UNEXPECTED;
    // The dates are only in the start lines of level 2: not made for a line that is not written.
    QString fromText, toText;
    if (TraceWanted(2)) {
        DATE from = 0, to = 0;
        // Unreadable filters do not fail Start here; the dates in the log line just fall back to
        // 0.
        if (FAILED(ReadFilters(&from, &to)))
            from = to = 0;
        fromText = DateText(from);
        toText = DateText(to);
    }
    LogStart(fromText, toText, timeoutMs);

    std::lock_guard lock(m_runLock);
    if (State() == kSessionRunning) {
        if (const char16_t* already = ClassTexts().alreadyText)
            Log(ClassTexts().startPlace, u"Error", 1, already);
        return E_FAIL;
    }
    // The worker may still be in the last steps of an earlier run; a timer of it may be due.
    WaitIdle();
    CancelTimer();
    {
        std::lock_guard progress(m_progressLock);
        // Otherwise the 100 of the last run would make the final 100 of this one look like a
        // repeat and be dropped.
        m_lastProgress = 0;
    }
    m_stop.store(false);
    m_timedOut.store(false);
    // The timer handler keeps this number. If run 1's handler comes late, after a second Start has
    // made m_run 2, OnTimeout sees the difference and leaves run 2 alone.
    const std::uint64_t run = m_run.fetch_add(1) + 1;
    // Set before the timer is armed: a very short time-out firing earlier would find no running
    // search and be lost.
    m_state.store(kSessionRunning);
    if (timeoutMs > 0) {
        const UINT id = vt::TimerService::Default().schedule(
            std::chrono::milliseconds(timeoutMs), std::chrono::milliseconds(0), [this, run](UINT) { OnTimeout(run); });
        std::lock_guard timer(m_timerLock);
        m_timer = id;
    }
    if (!EnsureWorker()) {
        // Without a worker the search cannot run; it ends at once rather than stay "running".
        m_state.store(kSessionFailed);
        ReportProgress(100);
        return S_OK;
    }
    {
        // busy is set here and not by the worker, so a Stop right after Start waits even if the
        // worker has not woken yet. Changing the flags under the lock keeps the wake-up from being
        // missed.
        std::lock_guard work(m_work->lock);
        m_work->given = true;
        m_work->busy = true;
    }
    m_work->wake.notify_one();
    return S_OK;
}

// Both callers hold m_runLock, so two workers cannot be made at once. The thread has its own copy
// of the m_work pointer, and after Run the loop touches only that, not the session.
bool CSearchSession::EnsureWorker()
{
    if (m_worker.joinable())
        return true;
    try {
        m_worker = std::thread([this, work = m_work] {
            vt::SetCurrentThreadName("quendar-search");
            std::unique_lock held(work->lock);
            for (;;) {
                work->wake.wait(held, [&] { return work->given || work->quit; });
                if (!work->given)
                    return; // a run given is always run, so its Start's waiters see it end
                work->given = false;
                held.unlock();
                Run();
                held.lock();
                // A run given in the meantime keeps busy set, so the waiters stay until that one
                // has ended too.
                work->busy = work->given;
                work->idle.notify_all();
            }
        });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

// One run on the worker thread, in a single-threaded COM apartment entered and left with the run.
void CSearchSession::Run()
{
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    OnWorkerStart();
    HRESULT hr = E_UNEXPECTED;
    // An exception leaving the thread function would end the process; here it becomes a failed
    // search.
    try {
        hr = Search();
    } catch (...) {
        hr = E_UNEXPECTED;
    }
    // The stop flag first: the time-out sets its own flag before the stop flag, so a stop that
    // came from it is always seen as such.
    const bool stopped = m_stop.load();
    LONG state = kSessionComplete;
    // Without the time-out flag a stop is first recorded as kSessionFailed; Stop replaces it with
    // kSessionStopped once the worker is idle.
    if (stopped)
        state = m_timedOut.load() ? kSessionStopped : kSessionFailed;
    else if (FAILED(hr))
        state = kSessionFailed;
    // The state must change before the report, because ReportProgress drops a 100 while the
    // session still counts as running.
    m_state.store(state);
    ReportProgress(100);
    // Only a successful CoInitializeEx, S_FALSE included, may be paired with CoUninitialize.
    if (SUCCEEDED(com))
        CoUninitialize();
}

// Must not take m_runLock: Start holds it while CancelTimer waits for a handler in progress, and
// the two would wait for each other.
void CSearchSession::OnTimeout(std::uint64_t run)
{
    // A timer of an earlier run, or one that fired as the search ended, changes nothing.
    if (m_run.load() != run || State() != kSessionRunning)
        return;
    Log(ClassTexts().timeoutPlace, u"Error", 1, ClassTexts().timeoutText);
    // Only a request: the worker ends the run itself, and nothing here waits for it.
    m_timedOut.store(true);
    m_stop.store(true);
}

HRESULT CSearchSession::Stop()
{
    const Texts& texts = ClassTexts();
    const bool trace = texts.traceStopAlways || State() == kSessionRunning;
    if (trace)
        Trace(texts.stopPlace, 3, u"Begin");
    {
        std::lock_guard lock(m_runLock);
        // Asked again under the lock, since the run may have ended after the test for the trace.
        if (State() == kSessionRunning) {
            m_stop.store(true);
            // The wait comes before the state is set, or Run would overwrite kSessionStopped with
            // its own result.
            WaitIdle();
            m_state.store(kSessionStopped);
            // Usually Run has already posted 100 and this repeat is dropped.
            ReportProgress(100);
        }
    }
    CancelTimer();
    if (trace)
        Trace(texts.stopPlace, 3, u"End");
    return S_OK;
}

// The worker itself returns at once, because it would wait for its own busy flag for ever.
void CSearchSession::WaitIdle()
{
    if (!m_worker.joinable() || m_worker.get_id() == std::this_thread::get_id())
        return;
    std::unique_lock lock(m_work->lock);
    m_work->idle.wait(lock, [&] { return !m_work->busy; });
}

// A run already given is still finished before the worker quits. The thread is then joined, as
// destroying a joinable std::thread ends the process.
void CSearchSession::EndWorker()
{
    if (!m_worker.joinable())
        return;
    {
        std::lock_guard lock(m_work->lock);
        m_work->quit = true;
    }
    m_work->wake.notify_one();
    // A thread cannot join itself. When the session is released on the worker, the thread is let
    // go and leaves its loop by the quit flag after Run returns.
    if (m_worker.get_id() == std::this_thread::get_id()) {
        m_worker.detach();
        return;
    }
    WaitIdle();
    m_worker.join();
}

void CSearchSession::CancelTimer()
{
    UINT id = 0;
    {
        std::lock_guard lock(m_timerLock);
        // Taking the id and clearing it in one step lets only one of several callers cancel the
        // timer; 0 means there is none.
        id = std::exchange(m_timer, 0);
    }
    // Waits for a handler in progress; the handler takes none of the locks held here.
    if (id)
        vt::TimerService::Default().cancel(id);
}

void CSearchSession::ReportProgress(float percent)
{
    // 100 means the run is over: it is posted once the state says so, never from inside a
    // search (whose last track reaches 100 before the worker has set the final state).
    if (percent >= 100 && State() == kSessionRunning)
        return;
    std::lock_guard lock(m_progressLock);
    if (percent == m_lastProgress)
        return;
    m_lastProgress = percent;
    // Posted under the lock, so values reach the queue in the order they were accepted. The cast
    // cuts off the fraction: 99.5 is sent as 99.
    if (m_relay)
        m_relay->Post(HookMessage::SearchSessionProgress, static_cast<WPARAM>(static_cast<LONG>(percent)));
}

// With four tracks each adds 25; the fourth gives 100, which is dropped while the search runs and
// left to Run. A single track counts 99.5, so its end is still reported, as 99.
void CSearchSession::ReportTracksDone(std::size_t done, std::size_t count)
{
    const float step = count == 1 ? 99.5f : 100.0f / static_cast<float>(count);
    ReportProgress(step * static_cast<float>(done));
}

bool CSearchSession::PostResult(HookMessage message, IUnknown* result)
{
    if (!result)
        return false;
    // The queue needs its own reference before Post, since the owner thread may handle and release
    // the record before Post returns. The caller's reference is untouched either way.
    result->AddRef();
    if (m_relay && m_relay->Post(message, reinterpret_cast<WPARAM>(result)))
        return true;
    result->Release();
    return false;
}

// ---- Owner thread

bool CSearchSession::AcquireForRelay()
{
    return AcquireLiveReference(m_dwRef);
}

void CSearchSession::ReleaseFromRelay()
{
    static_cast<TNX::ISearchSession*>(this)->Release();
}

void CSearchSession::OnRelayed(HookMessage message, WPARAM first, LPARAM)
{
    if (message == HookMessage::SearchSessionProgress)
        OnProgress(static_cast<LONG>(first));
    else if (COwnerRelay::CarriesInterface(message) && first)
        OnDelivered(message, reinterpret_cast<IUnknown*>(first));
}

// Ignores the result by default. The relay releases it after OnRelayed, so code that wants to keep
// it must add a reference.
void CSearchSession::OnDelivered(HookMessage, IUnknown*)
{
}

void CSearchSession::OnProgress(LONG percent)
{
    Trace(ClassTexts().progressPlace, 2, ClassTexts().progressText, percent);
    vt::FireDispatchEvent(m_events, TNX::_ISearchSessionEvents::Dispid::Progress,
                          {CComVariant(percent), CComVariant(Self())});
}

void CSearchSession::FireEvent(DISPID dispid, LONG type, IDispatch* result)
{
    vt::FireDispatchEvent(m_events, dispid, {CComVariant(type), CComVariant(result), CComVariant(Self())});
}

// ---- Dispatch

namespace {
using S = TNX::ISearchSession;
// Get and put of a property share a dispid and are told apart by the flags. Object-valued filters
// also accept PROPERTYPUTREF, which Basic clients send for a Set assignment. VT_BOOL is named
// explicitly because VARIANT_BOOL is a typedef of short, so the C++ type alone cannot show a
// Boolean.
const vt::DispMember<CSearchSession> kSessionMembers[] = {
    {S::Dispid::Type, u"Type", DISPATCH_PROPERTYGET, vt::DispFn<&S::get_Type>},
    {S::Dispid::StringFilter, u"StringFilter", DISPATCH_PROPERTYGET, vt::DispFn<&S::get_StringFilter>},
    {S::Dispid::StringFilter, u"StringFilter", DISPATCH_PROPERTYPUT, vt::DispFn<&S::put_StringFilter>},
    {S::Dispid::TimelineGranularity, u"TimelineGranularity", DISPATCH_PROPERTYGET,
     vt::DispFn<&S::get_TimelineGranularity>},
    {S::Dispid::TimelineGranularity, u"TimelineGranularity", DISPATCH_PROPERTYPUT,
     vt::DispFn<&S::put_TimelineGranularity>},
    {S::Dispid::StartTimeFilter, u"StartTimeFilter", DISPATCH_PROPERTYGET, vt::DispFn<&S::get_StartTimeFilter>},
    {S::Dispid::StartTimeFilter, u"StartTimeFilter", DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF,
     vt::DispFn<&S::put_StartTimeFilter>},
    {S::Dispid::EndTimeFilter, u"EndTimeFilter", DISPATCH_PROPERTYGET, vt::DispFn<&S::get_EndTimeFilter>},
    {S::Dispid::EndTimeFilter, u"EndTimeFilter", DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF,
     vt::DispFn<&S::put_EndTimeFilter>},
    {S::Dispid::AddEventFilter, u"AddEventFilter", DISPATCH_METHOD, vt::DispFn<&S::AddEventFilter>},
    {S::Dispid::AddIdentifierFilter, u"AddIdentifierFilter", DISPATCH_METHOD, vt::DispFn<&S::AddIdentifierFilter>},
    {S::Dispid::FirstAndLastOnly, u"FirstAndLastOnly", DISPATCH_PROPERTYGET,
     vt::DispFn<&S::get_FirstAndLastOnly, VT_BOOL>},
    {S::Dispid::FirstAndLastOnly, u"FirstAndLastOnly", DISPATCH_PROPERTYPUT, vt::DispFn<&S::put_FirstAndLastOnly>},
    {S::Dispid::ClearEventFilter, u"ClearEventFilter", DISPATCH_METHOD, vt::DispFn<&S::ClearEventFilter>},
    {S::Dispid::ClearIdentifierFilter, u"ClearIdentifierFilter", DISPATCH_METHOD,
     vt::DispFn<&S::ClearIdentifierFilter>},
    {S::Dispid::Start, u"Start", DISPATCH_METHOD, vt::DispFn<&S::Start>},
    {S::Dispid::Stop, u"Stop", DISPATCH_METHOD, vt::DispFn<&S::Stop>},
    {S::Dispid::IsComplete, u"IsComplete", DISPATCH_PROPERTYGET, vt::DispFn<&S::get_IsComplete, VT_BOOL>},
    {S::Dispid::VcaConfigDataFilter, u"VcaConfigDataFilter", DISPATCH_PROPERTYGET,
     vt::DispFn<&S::get_VcaConfigDataFilter>},
    {S::Dispid::VcaConfigDataFilter, u"VcaConfigDataFilter", DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF,
     vt::DispFn<&S::put_VcaConfigDataFilter>},
};
// No member takes more than one parameter, so every name stands for position 0.
const vt::DispName kSessionNames[] = {
    {u"pValue", 0}, {u"Value", 0}, {u"pTime", 0}, {u"ppTime", 0}, {u"EventType", 0}, {u"TrackID", 0}, {u"Timeout", 0},
};
} // namespace

const vt::DispatchTable<CSearchSession> CSearchSession::kDispatchTable{kSessionMembers, kSessionNames,
                                                                       u"Quendar.SearchSession"};

} // namespace Quendar
