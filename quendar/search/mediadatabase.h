// The media database of one connected archive: created with the device proxy, initialised when
// the archive opened. It creates the search sessions by type and runs the authenticity check;
// nothing can be erased, protected or unprotected in an exported archive.
//
// The authenticity check runs on two threads of its own: the verifier (the reader's check of
// the archive, then the record walk over the requested span, every unit and GOV digest) and
// the operation thread that waits for it and polls the reader's progress every second.
// Progress and the final status arrive as _IMediaDatabaseEvents::Progress on the thread that
// created the database. Closing the archive, or releasing the database, cancels a running check
// and waits only for it to notice.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

#include "platform/com/comobject.h"
#include "platform/com/connpoint.h"
#include "platform/com/dispatch.h"
#include "platform/com/ptr.h"
#include "quendar/module.h"
#include "quendar/readerwrapper.h"
#include "quendar/search/relay.h"
#include "tarnix/archive.h"
#include "tarnix/mediadb.h"
#include "tarnix/search.h"

namespace Quendar {

// What the record walk found: `result` fails when a reader step failed; `genuine` only when
// every record it checked was.
struct RecordWalk {
    HRESULT result = S_OK;
    bool genuine = true;
    std::uint64_t checked = 0;
};

// The span of records an authenticity check covers, in the 100 ns base; both ends inclusive.
struct RecordSpan {
    std::int64_t start = std::numeric_limits<std::int64_t>::min();
    std::int64_t end = std::numeric_limits<std::int64_t>::max();
};

// The progress a walk or check value is fired as: v < 0 (the walk) 50 + (-v) / 2, 0..99 (the
// archive check) v / 2, 100 stays.
LONG MapAuthenticationProgress(LONG value);

class CMediaDatabase : public CComObjectRootEx<CComMultiThreadModel>,
                       public ModuleCounted,
                       public vt::DispatchImpl<CMediaDatabase, TNX::IMediaDatabase>,
                       public IMediaFileReaderStateObserver,
                       public vt::ConnectionPointContainerImpl,
                       public vt::ProvideClassInfo2Impl<TNX::_IMediaDatabaseEvents>,
                       public IRelayTarget {
public:
    using ComInterfaces =
        vt::InterfaceMap<TNX::IMediaDatabase, vt::Via<IDispatch, TNX::IMediaDatabase>, IConnectionPointContainer,
                         IProvideClassInfo2, vt::Via<IProvideClassInfo, IProvideClassInfo2>>;
    static const vt::DispatchTable<CMediaDatabase> kDispatchTable;

    CMediaDatabase();
    void FinalRelease();

    // Keeps the wrapper, observes it, and has it open `reader` (a new one when null) on the
    // archive as the database's own reader. The result is that of the opening.
    HRESULT Initialize(CMediaFileReaderInternal* wrapper, TNX::IMediaFileReader* reader);

    // The closed state cancels a running check, waits for it and drops the wrapper and the
    // reader.
    void OnStateChanged(LONG state) override;

    // The database's reader while the archive is open, with one reference; null otherwise.
    CComPtr<TNX::IMediaFileReader> Reader();

    // E_NOTIMPL for the types this database does not search.
    HRESULT CreateSearchSession(TNX::SearchTypeEnum searchType, TNX::ISearchSession** ppSession) override;
    HRESULT GetMediaSession(LONG trackId, TNX::IPlaybackController* pController,
                            TNX::IMediaSession** ppSession) override;
    // E_UNEXPECTED: an exported archive cannot be changed.
    HRESULT EraseTrack(LONG trackId, TNX::ITime64* pStartTime, TNX::ITime64* pEndTime, LONG occurrence,
                       LONG* pTransactionId) override;
    HRESULT ProtectTrack(LONG trackId, TNX::ITime64* pStartTime, TNX::ITime64* pEndTime, LONG occurrence,
                         LONG* pTransactionId) override;
    HRESULT UnprotectTrack(LONG trackId, TNX::ITime64* pStartTime, TNX::ITime64* pEndTime, LONG occurrence,
                           LONG* pTransactionId) override;
    HRESULT get_Capabilities(LONG* pValue) override;
    // Checks the records from pStartTime to pEndTime (a null time leaves that end open) after the
    // reader's check of the whole archive. E_FAIL while a check runs.
    HRESULT PerformAuthentication(TNX::ITime64* pStartTime, TNX::ITime64* pEndTime, LONG* pTransactionId) override;
    HRESULT CancelOperation(LONG transactionId) override;

    HRESULT CreateSearchSessionValue(LONG searchType, TNX::ISearchSession** ppSession);

    // Whether an authenticity check is running.
    bool IsRunning() const { return m_running.load(); }

    // The record walk over `span` (every track), with `cancelled` asked before every record and
    // `progress` given each new multiple of 5 percent of the estimated record count.
    static RecordWalk WalkRecords(TNX::IMediaFileReader* reader, const RecordSpan& span,
                                  const std::function<bool()>& cancelled, const std::function<void(LONG)>& progress);

    // IRelayTarget
    bool AcquireForRelay() override;
    void ReleaseFromRelay() override;
    void OnRelayed(HookMessage message, WPARAM first, LPARAM second) override;

private:
    void DropReader();
    // Cancels a running check and waits for its threads.
    void EndOperation();
    void OperationThread(CComPtr<TNX::IMediaFileReader> reader, RecordSpan span);
    HRESULT Verify(TNX::IMediaFileReader* reader, const RecordSpan& span);
    bool AllRecordingsIntact(TNX::IMediaFileReader* reader);
    void PostProgress(LONG value, HRESULT status);

    RefPtr<COwnerRelay> m_relay;
    RefPtr<CMediaFileReaderInternal> m_wrapper;
    CComPtr<TNX::IMediaFileReader> m_reader;

    std::mutex m_operationLock; // PerformAuthentication, CancelOperation, EndOperation
    std::thread m_operation;
    const LONG m_transactionId = 0;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_cancel{false};
    std::mutex m_doneLock;
    std::condition_variable m_doneSignal;

    vt::ConnectionPoint<IPropertyNotifySink> m_propertyNotify;
    vt::ConnectionPoint<IDispatch> m_events;
};

} // namespace Quendar
