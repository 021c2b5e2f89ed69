#include "quendar/search/mediadatabase.h"

namespace Quendar {

void CMediaDatabase::FinalRelease()
{
    DropReader();
}

void CMediaDatabase::DropReader()
{
    RefPtr<CMediaFileReaderInternal> wrapper;
    CComPtr<TNX::IMediaFileReader> reader;
    {
        ObjectLock lock(this);
        wrapper = std::move(m_wrapper);
        reader.Attach(m_reader.Detach());
    }
    if (wrapper)
        wrapper->RemoveObserver(this);
}

HRESULT CMediaDatabase::Initialize(CMediaFileReaderInternal* wrapper, TNX::IMediaFileReader* reader)
{
    if (!wrapper)
        return E_INVALIDARG;
    // The wrapper's lock is never taken inside the database's: the wrapper calls
    // OnStateChanged with its own lock held.
    RefPtr<CMediaFileReaderInternal> previous;
    CComPtr<TNX::IMediaFileReader> previousReader;
    bool observe = false;
    {
        ObjectLock lock(this);
        if (m_wrapper.get() != wrapper) {
            previous = std::move(m_wrapper);
            m_wrapper = RefPtr<CMediaFileReaderInternal>(wrapper);
            observe = true;
        }
        previousReader.Attach(m_reader.Detach());
    }
    if (previous)
        previous->RemoveObserver(this);
    if (observe)
        wrapper->AddObserver(this);
    CComPtr<TNX::IMediaFileReader> opened;
    const HRESULT hr = wrapper->GetReader(&opened.p, reader);
    if (FAILED(hr))
        return hr;
    ObjectLock lock(this);
    m_reader = opened;
    return hr;
}

void CMediaDatabase::OnStateChanged(LONG state)
{
    // Called with the wrapper's lock held; RemoveObserver re-enters it on this thread.
    if (state == kReaderClosed)
        DropReader();
}

CComPtr<TNX::IMediaFileReader> CMediaDatabase::Reader()
{
    ObjectLock lock(this);
    return m_reader;
}

HRESULT CMediaDatabase::CreateSearchSession(TNX::SearchTypeEnum, TNX::ISearchSession** ppSession)
{
    if (ppSession)
        *ppSession = nullptr;
    return E_NOTIMPL;
}

HRESULT CMediaDatabase::GetMediaSession(LONG, TNX::IPlaybackController*, TNX::IMediaSession** ppSession)
{
    if (ppSession)
        *ppSession = nullptr;
    return E_NOTIMPL;
}

HRESULT CMediaDatabase::EraseTrack(LONG, TNX::ITime64*, TNX::ITime64*, LONG, LONG*) { return E_NOTIMPL; }
HRESULT CMediaDatabase::ProtectTrack(LONG, TNX::ITime64*, TNX::ITime64*, LONG, LONG*) { return E_NOTIMPL; }
HRESULT CMediaDatabase::UnprotectTrack(LONG, TNX::ITime64*, TNX::ITime64*, LONG, LONG*) { return E_NOTIMPL; }
HRESULT CMediaDatabase::get_Capabilities(LONG*) { return E_NOTIMPL; }
HRESULT CMediaDatabase::PerformAuthentication(TNX::ITime64*, TNX::ITime64*, LONG*) { return E_NOTIMPL; }
HRESULT CMediaDatabase::CancelOperation(LONG) { return E_NOTIMPL; }

// The dispatch side arrives with the members it serves.
const vt::DispatchTable<CMediaDatabase> CMediaDatabase::kDispatchTable{{}, {}, u"Quendar.CMediaDatabase"};

} // namespace Quendar
