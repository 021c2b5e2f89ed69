/*
 * Pulls recorded media items out of a plug-in's data stream and copies them into plain structures.
 * open creates the stream, attaches an optional event listener, binds and starts the stream and
 * takes its playback cursor. range, seek and step work on that cursor and give E_FAIL without one;
 * seek and step pass the group they get through read, which copies the bytes. close undoes open
 * and is also its first step and its way out of later failures. ReplaySource takes no lock, so
 * calls on one source must not overlap.
 */
#include "replaysource.h"

#include <algorithm>

#include "platform/com/activation.h"
#include "platform/com/comobject.h"
#include "platform/com/connpoint.h"
#include "tarnix/classes.h"
#include "tarnix/media.h"

namespace TNX::Kelta {
namespace {

// Its members are set once in the constructor and only read afterwards, so the getters need no
// lock.
class CKeltaDeviceProxy final : public vt::UnknownImpl<IKeltaDeviceProxy> {
public:
    CKeltaDeviceProxy(const QString& address, bool tcp) : m_address(address), m_tcp(tcp) {}
    HRESULT get_DeviceAddress(BSTR* pValue) override
    {
        if (!pValue)
            return E_POINTER;
        *pValue = vt::ToBstr(m_address);
        return S_OK;
    }
    HRESULT get_PreferTcp(LONG* pValue) override
    {
        if (!pValue)
            return E_POINTER;
        *pValue = m_tcp ? 1 : 0;
        return S_OK;
    }

private:
    QString m_address;
    bool m_tcp;
};

// The sink on a data stream's events: its connection states go to the source's receiver.
class CStreamListener : public CComObjectRootEx<CComMultiThreadModel>, public IDispatch {
public:
    using ComInterfaces = vt::InterfaceMap<IDispatch>;
    // A copy made in open before the listener is advised; changing onConnectionState later does
    // not affect a running stream.
    std::function<void(ConnectResultEnum)> receiver;

    // An event source asks its sink for the event interface's id, yet calls it through IDispatch.
    // That id is therefore answered with the IDispatch pointer; other ids go through the map.
    HRESULT InternalQueryInterface(REFIID riid, void** ppv)
    {
        if (ppv && riid == vt::uuidof<_IDataStreamEvents>()) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        return ComInterfaces::Query(this, riid, ppv);
    }
    HRESULT GetTypeInfoCount(UINT* p) override { return p ? (*p = 0, S_OK) : E_POINTER; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        // Calling an empty std::function would throw out of a COM call.
        if (!receiver)
            return S_OK;
        if (id == _IDataStreamEvents::Dispid::Disconnected) {
            receiver(creConnectionTerminated);
        } else if (id == _IDataStreamEvents::Dispid::ConnectionStateChanged && params && params->cArgs >= 2) {
            // The arguments come last first: the state, then the stream.
            CComVariant state;
            // The conversion also takes a state sent as another numeric type; an event whose state
            // cannot be converted is dropped.
            if (SUCCEEDED(VariantChangeType(&state, &params->rgvarg[0], 0, VT_I4)))
                receiver(static_cast<ConnectResultEnum>(state.lVal));
        }
        return S_OK;
    }
};

// Gives null for a null input or an unsupported interface, so one test of the result covers both.
template <class I> CComPtr<I> As(IUnknown* unknown)
{
    CComPtr<I> out;
    if (unknown)
        unknown->QueryInterface(&out);
    return out;
}

} // namespace

HRESULT CreateDeviceProxy(const QString& address, bool preferTcp, IKeltaDeviceProxy** ppProxy)
{
    if (!ppProxy)
        return E_POINTER;
    *ppProxy = new CKeltaDeviceProxy(address, preferTcp);
    return S_OK;
}

// Once the stream has been bound, failures up to taking the cursor go through close. The result of
// the final SetFlags is returned as it is, with the stream and cursor left open until close or the
// destructor.
HRESULT ReplaySource::open(IKeltaDeviceProxy* proxy, MediaTypeEnum mediaType, ULONG track, IUnknown* mediaSession,
                           LONG flags)
{
    // Besides ending an earlier replay, this empties m_stream, whose raw pointer CoCreateInstance
    // overwrites below without releasing it.
    close();
    CLSID clsid{};
    const std::u16string progid(PROGID_KeltaDataStream);
    HRESULT hr = CLSIDFromProgID(reinterpret_cast<LPCOLESTR>(progid.c_str()), &clsid);
    if (FAILED(hr))
        return hr;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&m_stream.p));
    if (FAILED(hr))
        return hr;
    const auto bind = As<IFenwoDatastream>(m_stream);
    const auto live = As<IOpenLiveStream2>(m_stream);
    const auto data = As<IOpenDataStream2>(m_stream);
    // Nothing has been advised, bound or started yet, so releasing the stream is the whole
    // cleanup.
    if (!bind || !live || !data) {
        m_stream.Release();
        return E_NOINTERFACE;
    }
    if (onConnectionState) {
        CComObject<CStreamListener>* listener = nullptr;
        // CreateInstance returns an object with no references; the assignment to m_listener takes
        // the first.
        if (SUCCEEDED(CComObject<CStreamListener>::CreateInstance(&listener))) {
            listener->receiver = onConnectionState;
            m_listener = static_cast<IDispatch*>(listener);
            // Advised before Bind and Start so that states raised during them are heard. Listening
            // is optional: if it fails, open goes on, and the empty m_listener keeps close from
            // unadvising with a cookie that was never given.
            if (FAILED(AtlAdvise(m_stream, m_listener, vt::uuidof<_IDataStreamEvents>(), &m_cookie)))
                m_listener.Release();
        }
    }
    // Start runs only after Bind has succeeded. m_started is still false here, so close does not
    // call Stop.
    if (FAILED(hr = bind->Bind(proxy, 0, mediaType, track, 0, mediaSession)) || FAILED(hr = live->Start())) {
        close();
        return hr;
    }
    m_started = true;
    CComPtr<IUnknown> cursor;
    if (FAILED(hr = data->GetPlaybackCursor(&cursor)) || !(m_cursor = As<IOpenPlaybackCursor>(cursor))) {
        close();
        // The call may succeed and the object still lack the cursor interface; hr is then a
        // success code and must be replaced.
        return FAILED(hr) ? hr : E_NOINTERFACE;
    }
    return m_cursor->SetFlags(flags);
}

HRESULT ReplaySource::format(GUID* pFormat)
{
    const auto data = As<IOpenDataStream2>(m_stream);
    return data ? data->GetFormatIdentifier(pFormat) : E_FAIL;
}

HRESULT ReplaySource::range(DATE* pFirst, DATE* pLast)
{
    if (!m_cursor)
        return E_FAIL;
    const HRESULT hr = m_cursor->GetFirstTimeStamp(pFirst);
    return FAILED(hr) ? hr : m_cursor->GetLastTimeStamp(pLast);
}

// Returns the move's own result when the copying works, so S_FALSE from a seek reaches the caller.
// The output is cleared even after a failed move; if a later item cannot be fetched, the ones
// before it stay in the output beside E_FAIL.
HRESULT ReplaySource::read(HRESULT moved, IOpenMediaItems* items, std::vector<ReplayItem>* out)
{
    if (!out)
        return E_POINTER;
    out->clear();
    if (FAILED(moved) || !items)
        return moved;
    LONG count = 0;
    items->get_Count(&count);
    for (LONG i = 0; i < count; ++i) {
        CComPtr<IOpenMediaItem> item;
        if (FAILED(items->get_Item(i, &item)) || !item)
            return E_FAIL;
        ReplayItem r;
        VARIANT_BOOL key = VARIANT_FALSE;
        ULONG flags = 0;
        LONG size = 0;
        BYTE* first = nullptr;
        // The results of these getters are not checked; a value a getter does not write keeps its
        // default from above.
        item->GetTimestamp(&r.time);
        item->GetKeyItemFlag(&key);
        item->GetEventFlags(&flags);
        item->GetCoding(&r.coding);
        item->GetDataBufferSize(&size);
        item->GetDataBufferPtr(&first);
        r.key = key != VARIANT_FALSE;
        r.gap = flags & 0x100;
        LONG left = std::max<LONG>(size, 0);
        // The pointer leads to the header of the first block in a chain, not to the media bytes
        // themselves.
        const auto* block = reinterpret_cast<const MediaItemMemoryBlock*>(first);
        for (; block && left > 0; block = block->next) {
            // With a size of 100 and two blocks of 60, the first pass takes 60 and the second 40;
            // 40 is less than 60, so the item is clipped. A negative used count takes nothing.
            const LONG take = std::min(left, std::max<LONG>(block->used, 0));
            r.data.insert(r.data.end(), block->data, block->data + take);
            left -= take;
            if (take < block->used)
                r.clipped = true;
        }
        // Covers a size that ends exactly on a block boundary: with 60 reported and two blocks of
        // 60, the loop stops at the second block, which still holds data.
        if (block && block->used > 0)
            r.clipped = true;
        // Adds one for a clipped item. The total runs on over reopening, as close does not reset
        // it.
        m_clipped += r.clipped;
        out->push_back(std::move(r));
    }
    return moved;
}

HRESULT ReplaySource::seek(DATE time, LONG timeoutMs, std::vector<ReplayItem>* items)
{
    if (!m_cursor)
        return E_FAIL;
    CComPtr<IOpenMediaItems> got;
    const HRESULT hr = m_cursor->MoveTo(time, &got, timeoutMs);
    return read(hr, got, items);
}

HRESULT ReplaySource::step(bool forward, LONG timeoutMs, std::vector<ReplayItem>* items)
{
    if (!m_cursor)
        return E_FAIL;
    CComPtr<IOpenMediaItems> got;
    const HRESULT hr = forward ? m_cursor->MoveNext(&got, timeoutMs) : m_cursor->MovePrevious(&got, timeoutMs);
    return read(hr, got, items);
}

// Each step tests what it undoes, so a second call finds nothing to do. The listener is detached
// before Stop, and the stream is released last because the other steps still query it.
void ReplaySource::close()
{
    m_cursor.Release();
    if (m_stream && m_listener)
        AtlUnadvise(m_stream, vt::uuidof<_IDataStreamEvents>(), m_cookie);
    m_listener.Release();
    m_cookie = 0;
    if (m_stream) {
        if (m_started)
            if (const auto live = As<IOpenLiveStream2>(m_stream))
                live->Stop();
        if (const auto bind = As<IFenwoDatastream>(m_stream))
            bind->ReleaseMediaSession();
    }
    m_started = false;
    m_stream.Release();
}

} // namespace TNX::Kelta
