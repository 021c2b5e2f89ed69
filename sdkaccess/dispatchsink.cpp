/*
 * Connects a COM event source to a plain C++ owner. Advise registers the listener with the source,
 * the source calls Invoke, and the listener passes the event on to the owner. The listener is
 * reference-counted apart from the sink, so the two may end at different times.
 */
#include "sdkaccess/dispatchsink.h"

#include <atomic>

#include "platform/com/comobject.h"
#include "platform/com/connpoint.h"

class CDispatchSink::Listener final : public vt::UnknownImpl<IDispatch> {
public:
    Listener(IDispatchEventHandler* owner, REFIID events) : m_owner(owner), m_events(events) {}

    void CutOff() { m_owner.store(nullptr); }

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        // The source may ask for the event interface by its own IID. Events come through Invoke,
        // so the IDispatch pointer serves for it.
        if (ppv && riid == m_events) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        return vt::UnknownImpl<IDispatch>::QueryInterface(riid, ppv);
    }
    HRESULT GetTypeInfoCount(UINT* count) override
    {
        if (count)
            *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override
    {
        if (info)
            *info = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        IDispatchEventHandler* owner = m_owner.load();
        if (!owner)
            return S_OK;
        // For an event (a, b), rgvarg holds b, a and args becomes a, b.
        std::vector<CComVariant> args;
        // Dispatch arguments come last first.
        for (UINT i = params ? params->cArgs : 0; i > 0; --i)
            args.emplace_back(params->rgvarg[i - 1]);
        return owner->OnDispatchEvent(id, args);
    }

private:
    std::atomic<IDispatchEventHandler*> m_owner;
    IID m_events;
};

CDispatchSink::CDispatchSink(IDispatchEventHandler* owner, REFIID events)
    : m_listener(new Listener(owner, events)), m_events(events)
{
}

CDispatchSink::~CDispatchSink()
{
    // Must come first: Unadvise calls into the source, and an event fired meanwhile must not reach
    // an owner that is being destroyed.
    m_listener->CutOff();
    Unadvise();
    m_listener->Release();
}

HRESULT CDispatchSink::Advise(IUnknown* source)
{
    Unadvise();
    m_source = source;
    if (!source)
        return E_POINTER;
    DWORD cookie = 0;
    const HRESULT hr = AtlAdvise(source, static_cast<IDispatch*>(m_listener), m_events, &cookie);
    if (SUCCEEDED(hr))
        m_cookie = cookie;
    return hr;
}

HRESULT CDispatchSink::Unadvise()
{
    if (!m_cookie) {
        m_source.Release();
        return S_FALSE;
    }
    // The members are cleared before the outside call, so a nested Unadvise finds nothing to do;
    // the local pointer holds the source until the call returns.
    const DWORD cookie = m_cookie;
    m_cookie = 0;
    CComPtr<IUnknown> source;
    source.Attach(m_source.Detach());
    return AtlUnadvise(source, m_events, cookie);
}

LONG DispatchArgLong(const std::vector<CComVariant>& args, std::size_t index, LONG fallback)
{
    if (index >= args.size())
        return fallback;
    // Works on a copy, as ChangeType converts in place and the caller's arguments must stay as
    // they are.
    CComVariant v(args[index]);
    if (v.vt == VT_I4)
        return v.lVal;
    if (FAILED(v.ChangeType(VT_I4)))
        return fallback;
    return v.lVal;
}
