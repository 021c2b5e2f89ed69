// The common model of every search over an archive: the filters, the states, Start with its
// time-out, Stop, the worker thread, progress, and results travelling from the worker to the
// thread that created the session, where they are fired as _ISearchSessionEvents.
//
// States: 0 new, 1 initialised, 2 running, 3 stopped (by Stop or the time-out), 4 complete,
// 5 failed (or ended because the stop flag was set).
//
// Threads: the owner thread (creation, events), the session's worker, which runs each Start's
// search, and the timer thread of the time-out. The worker is made with the session and kept
// until the final release: a thread made per search waits for the scheduler far longer than
// one woken (milliseconds on a busy machine, more than a day's search). The time-out only asks
// the worker to stop; nobody waits on the timer thread, and the worker waits for nobody.
// Waiting for the end of a run is the business of Stop, of the next Start and of the final
// release, which also ends the worker. The worker holds no reference on the session: its
// results go to the owner thread through a relay (relay.h), so a session released while they
// are queued is never reached after it is gone.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <QString>

#include "platform/com/comobject.h"
#include "platform/com/connpoint.h"
#include "platform/com/dispatch.h"
#include "platform/com/ptr.h"
#include "quendar/module.h"
#include "quendar/readerwrapper.h"
#include "quendar/search/relay.h"
#include "tarnix/search.h"
#include "tarnix/time64.h"

namespace Quendar {

enum SessionState : LONG {
    kSessionNew = 0,
    kSessionInitialised = 1,
    kSessionRunning = 2,
    kSessionStopped = 3,
    kSessionComplete = 4,
    kSessionFailed = 5,
};

// 1800-01-01 and 2100-01-01: the filters a new session starts with.
inline constexpr DATE kDefaultStartFilter = -36522.0;
inline constexpr DATE kDefaultEndFilter = 73051.0;

class CSearchSession : public CComObjectRootEx<CComMultiThreadModel>,
                       public ModuleCounted,
                       public vt::DispatchImpl<CSearchSession, TNX::ISearchSession>,
                       public vt::ConnectionPointContainerImpl,
                       public vt::ProvideClassInfo2Impl<TNX::_ISearchSessionEvents>,
                       public IRelayTarget {
public:
    using ComInterfaces =
        vt::InterfaceMap<TNX::ISearchSession, vt::Via<IDispatch, TNX::ISearchSession>, IConnectionPointContainer,
                         IProvideClassInfo2, vt::Via<IProvideClassInfo, IProvideClassInfo2>>;
    static const vt::DispatchTable<CSearchSession> kDispatchTable;

    CSearchSession();
    // Stops a running search, then lets go of the timer, the relay, the wrapper and the filters.
    void FinalRelease();

    // ISearchSession. The members a class does not use answer S_FALSE and store nothing.
    HRESULT get_Type(LONG* pValue) override;
    HRESULT put_StringFilter(BSTR value) override;
    HRESULT get_StringFilter(BSTR* pValue) override;
    HRESULT put_TimelineGranularity(LONG seconds) override;
    HRESULT get_TimelineGranularity(LONG* pSeconds) override;
    HRESULT put_StartTimeFilter(TNX::ITime64* pTime) override;
    HRESULT get_StartTimeFilter(TNX::ITime64** ppTime) override;
    HRESULT put_EndTimeFilter(TNX::ITime64* pTime) override;
    HRESULT get_EndTimeFilter(TNX::ITime64** ppTime) override;
    HRESULT AddEventFilter(LONG eventType) override;
    HRESULT AddIdentifierFilter(LONG trackId) override;
    HRESULT put_FirstAndLastOnly(VARIANT_BOOL value) override;
    HRESULT get_FirstAndLastOnly(VARIANT_BOOL* pValue) override;
    HRESULT ClearEventFilter() override;
    HRESULT ClearIdentifierFilter() override;
    // E_FAIL while running; E_UNEXPECTED for a session whose initialisation failed.
    HRESULT Start(LONG timeoutMs) override;
    HRESULT Stop() override;
    HRESULT get_IsComplete(VARIANT_BOOL* pValue) override;
    HRESULT put_VcaConfigDataFilter(TNX::IVcaConfigData* pConfiguration) override;
    HRESULT get_VcaConfigDataFilter(TNX::IVcaConfigData** ppConfiguration) override;

    LONG State() const { return m_state.load(); }
    // The name of the archive as the reader wrapper holds it (for log lines).
    QString FileName() const;

    // IRelayTarget
    bool AcquireForRelay() override;
    void ReleaseFromRelay() override;
    void OnRelayed(HookMessage message, WPARAM first, LPARAM second) override;

    // What each class says about itself.
    struct Texts {
        const char* startPlace; // "C...::Start"
        const char* stopPlace; // "C...::Stop"
        const char* progressPlace; // "C...::OnProgress"
        const char* timeoutPlace; // "C...::SearchTimeoutHandler"
        const char16_t* progressText; // "... search progress %d"
        const char16_t* timeoutText; // "Timeout exceeded for ... search, stopping search"
        const char16_t* alreadyText; // logged when Start finds it running; null for none
        bool traceStopAlways; // "Begin"/"End" on every Stop, or only when running
    };

protected:
    virtual const Texts& ClassTexts() const = 0;
    // The start line, with the filters as text.
    virtual void LogStart(const QString& from, const QString& to, LONG timeoutMs) = 0;
    // The search itself, on the worker thread. A failure ends the run in state 5.
    virtual HRESULT Search() = 0;
    // A result posted by the class's search, on the owner thread. The relay releases it after.
    virtual void OnDelivered(HookMessage message, IUnknown* result);
    // Called on the worker before the search (the timeline search logs its thread start).
    virtual void OnWorkerStart() {}

    // The common part of a class's initialisation: keeps the wrapper and makes the two filter
    // objects. The state becomes 1 when both were made.
    HRESULT InitializeCommon(CMediaFileReaderInternal* wrapper, LONG type);

    // For the searches (any thread).
    bool StopRequested() const { return m_stop.load(); }
    RefPtr<CMediaFileReaderInternal> Wrapper() const;
    // The filter objects as they are now; E_UNEXPECTED when there are none.
    HRESULT ReadFilters(DATE* start, DATE* end);
    std::vector<LONG> IdentifierFilter();
    std::vector<LONG> EventFilter();
    // Whether `track` passes the identifier filter `wanted` (an empty one passes every track).
    static bool TrackWanted(const std::vector<LONG>& wanted, ULONG track);
    // Posts the progress when it differs from the last one posted (truncated to whole percent).
    void ReportProgress(float percent);
    // The progress after `done` of `count` tracks, each an equal share; a single track ends at
    // 99.5, as 100 belongs to the end of the run.
    void ReportTracksDone(std::size_t done, std::size_t count);
    // Hands `result` to the owner thread with a reference of its own; false when it cannot.
    bool PostResult(HookMessage message, IUnknown* result);
    // Fires to every sink of _ISearchSessionEvents (owner thread).
    void FireEvent(DISPID dispid, LONG type, IDispatch* result);
    IDispatch* Self() { return static_cast<IDispatch*>(static_cast<TNX::ISearchSession*>(this)); }

    // The event filter and the first-and-last flag, for the classes whose members keep them
    // (each class decides which event types it accepts).
    HRESULT KeepEventType(LONG eventType);
    HRESULT ClearEventTypes();
    HRESULT PutFirstAndLast(VARIANT_BOOL value);
    HRESULT GetFirstAndLast(VARIANT_BOOL* pValue);
    bool FirstAndLast();

    // Fields of the classes' own members, under the object's lock.
    LONG m_type = 0;

private:
    // What the session and its worker share; the worker holds it too, so a worker let go of
    // (a final release on the worker itself) never reaches the session again.
    struct WorkerState {
        std::mutex lock;
        std::condition_variable wake; // a run was given, or the worker is to end
        std::condition_variable idle; // a run is over
        bool given = false;
        bool busy = false; // a run given and not through its last step
        bool quit = false;
    };
    // Makes the worker when there is none (under m_runLock); false when it cannot be made.
    bool EnsureWorker();
    void Run();
    void OnTimeout(std::uint64_t run);
    void CancelTimer();
    // Waits until the last run is through its last step (not on the worker itself).
    void WaitIdle();
    // Ends the worker and waits for it, or lets it go when called on it.
    void EndWorker();
    void OnProgress(LONG percent);
    HRESULT PutFilter(CComPtr<TNX::ITime64>& field, TNX::ITime64* value);
    HRESULT GetFilter(const CComPtr<TNX::ITime64>& field, TNX::ITime64** out);

    std::atomic<LONG> m_state{kSessionNew};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_timedOut{false};
    std::atomic<std::uint64_t> m_run{0};

    RefPtr<COwnerRelay> m_relay;
    RefPtr<CMediaFileReaderInternal> m_wrapper;
    CComPtr<TNX::ITime64> m_startFilter;
    CComPtr<TNX::ITime64> m_endFilter;
    std::vector<LONG> m_identifierFilter;
    std::vector<LONG> m_eventFilter;
    bool m_firstAndLast = false;

    std::mutex m_runLock; // Start and Stop
    std::shared_ptr<WorkerState> m_work = std::make_shared<WorkerState>();
    std::thread m_worker; // under m_runLock
    std::mutex m_timerLock; // the timer id
    UINT m_timer = 0;
    std::mutex m_progressLock; // the last progress posted
    float m_lastProgress = 0;

    vt::ConnectionPoint<IPropertyNotifySink> m_propertyNotify;
    vt::ConnectionPoint<IDispatch> m_events;
};

} // namespace Quendar
