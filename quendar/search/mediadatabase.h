// The media database of one connected archive, as far as the device proxy needs it: created
// with the proxy, initialised when the archive opened, and letting go of its reader when the
// archive closes. Searches, media sessions and the authenticity check are not served yet: those
// members answer E_NOTIMPL.
#pragma once

#include "platform/com/comobject.h"
#include "platform/com/dispatch.h"
#include "platform/com/ptr.h"
#include "quendar/module.h"
#include "quendar/readerwrapper.h"
#include "tarnix/archive.h"
#include "tarnix/mediadb.h"

namespace Quendar {

class CMediaDatabase : public CComObjectRootEx<CComMultiThreadModel>,
                       public ModuleCounted,
                       public vt::DispatchImpl<CMediaDatabase, TNX::IMediaDatabase>,
                       public IMediaFileReaderStateObserver {
public:
    using ComInterfaces = vt::InterfaceMap<TNX::IMediaDatabase, vt::Via<IDispatch, TNX::IMediaDatabase>>;
    static const vt::DispatchTable<CMediaDatabase> kDispatchTable;

    void FinalRelease();

    // Keeps the wrapper, observes it, and has it open `reader` (a new one when null) on the
    // archive as the database's own reader. The result is that of the opening.
    HRESULT Initialize(CMediaFileReaderInternal* wrapper, TNX::IMediaFileReader* reader);

    // The closed state drops the wrapper and the reader.
    void OnStateChanged(LONG state) override;

    // The database's reader while the archive is open, with one reference; null otherwise.
    CComPtr<TNX::IMediaFileReader> Reader();

    HRESULT CreateSearchSession(TNX::SearchTypeEnum searchType, TNX::ISearchSession** ppSession) override;
    HRESULT GetMediaSession(LONG trackId, TNX::IPlaybackController* pController,
                            TNX::IMediaSession** ppSession) override;
    HRESULT EraseTrack(LONG trackId, TNX::ITime64* pStartTime, TNX::ITime64* pEndTime, LONG occurrence,
                       LONG* pTransactionId) override;
    HRESULT ProtectTrack(LONG trackId, TNX::ITime64* pStartTime, TNX::ITime64* pEndTime, LONG occurrence,
                         LONG* pTransactionId) override;
    HRESULT UnprotectTrack(LONG trackId, TNX::ITime64* pStartTime, TNX::ITime64* pEndTime, LONG occurrence,
                           LONG* pTransactionId) override;
    HRESULT get_Capabilities(LONG* pValue) override;
    HRESULT PerformAuthentication(TNX::ITime64* pStartTime, TNX::ITime64* pEndTime, LONG* pTransactionId) override;
    HRESULT CancelOperation(LONG transactionId) override;

private:
    void DropReader();

    RefPtr<CMediaFileReaderInternal> m_wrapper;
    CComPtr<TNX::IMediaFileReader> m_reader;
};

} // namespace Quendar
