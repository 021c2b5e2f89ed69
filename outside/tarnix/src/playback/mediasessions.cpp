/*
 * Holds a list of session references behind a COM collection that counts from 1. Sessions come in
 * through Add and go out through Remove; both edit the list under the object lock, let go of it
 * and then report through Changed. Scripts reach the collection by the dispatch table, C++ callers
 * by the interfaces, and CreateMediaSessions builds the object and installs the callback.
 */
#include "playback/mediasessions.h"

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "platform/com/atlbase.h"
#include "platform/com/comobject.h"
#include "platform/com/dispatch.h"
#include "platform/com/ptr.h"
#include "tarnix/device.h"

namespace TNX {
namespace {

class CMediaSessions : public CComObjectRootEx<CComMultiThreadModel>,
                       public vt::DispatchImpl<CMediaSessions, IMediaSessions>,
                       public ICollectionEditor {
public:
    using ComInterfaces = vt::InterfaceMap<IMediaSessions, vt::Via<IDispatch, IMediaSessions>, ICollectionEditor>;
    static const vt::DispatchTable<CMediaSessions> kDispatchTable;

    // Called after every change, outside the collection's lock.
    std::function<void()> m_onChanged;

    HRESULT get_Count(LONG* pCount) override
    {
        if (!pCount)
            return E_POINTER;
        ObjectLock lock(this);
        *pCount = static_cast<LONG>(m_items.size());
        return S_OK;
    }
    HRESULT get_Item(LONG index, IMediaSession** ppSession) override
    {
        if (!ppSession)
            return E_POINTER;
        *ppSession = nullptr;
        ObjectLock lock(this);
        // Valid indexes run from 1 to the count: with three sessions, 3 reads element 2, while 0
        // and 4 are refused with the out pointer already null.
        if (index < 1 || static_cast<std::size_t>(index) > m_items.size())
            return E_INVALIDARG;
        *ppSession = m_items[static_cast<std::size_t>(index) - 1];
        (*ppSession)->AddRef();
        return S_OK;
    }
    // S_FALSE when the session is not in the collection.
    HRESULT Remove(IMediaSession* pSession) override
    {
        if (!pSession)
            return E_POINTER;
        CComPtr<IMediaSession> removed; // released after the lock is given up
        {
            ObjectLock lock(this);
            // Compares by object identity, since the caller may hold a different interface pointer
            // to the same session. Just the first match goes, so a session added twice needs two
            // calls.
            const auto it = std::find_if(m_items.begin(), m_items.end(), [&](const CComPtr<IMediaSession>& s) {
                return vt::IsSameObject(s, pSession);
            });
            if (it == m_items.end())
                return S_FALSE;
            removed = *it;
            m_items.erase(it);
        }
        // The lock's scope has closed, so the callback can read or edit the collection from
        // another thread it waits for without a deadlock.
        Changed();
        return S_OK;
    }
    HRESULT Add(IUnknown* pItem) override
    {
        if (!pItem)
            return E_POINTER;
        CComPtr<IMediaSession> session;
        // The list holds sessions, so an item without that interface is turned away with the
        // query's own error, before the lock is taken and with no change reported.
        const HRESULT hr = pItem->QueryInterface(&session);
        if (FAILED(hr))
            return hr;
        {
            ObjectLock lock(this);
            m_items.push_back(session);
        }
        Changed();
        return S_OK;
    }

    void Changed() const
    {
        // Calling an empty std::function throws, and a collection made without a callback has one.
        if (m_onChanged)
            m_onChanged();
    }

private:
    std::vector<CComPtr<IMediaSession>> m_items;
};

using M = IMediaSessions;
// Add has no entry here, so callers by name can list and remove sessions but need
// ICollectionEditor to add one.
const vt::DispMember<CMediaSessions> kMembers[] = {
    {M::Dispid::Item, u"Item", DISPATCH_PROPERTYGET | DISPATCH_METHOD, vt::DispFn<&M::get_Item>},
    {M::Dispid::Count, u"Count", DISPATCH_PROPERTYGET, vt::DispFn<&M::get_Count>},
    {M::Dispid::Remove, u"Remove", DISPATCH_METHOD, vt::DispFn<&M::Remove>},
};
const vt::DispatchTable<CMediaSessions> CMediaSessions::kDispatchTable{kMembers, {}, u"Tnx.MediaSessions"};

} // namespace

HRESULT CreateMediaSessions(IMediaSessions** ppSessions)
{
    return CreateMediaSessions(ppSessions, {});
}

HRESULT CreateMediaSessions(IMediaSessions** ppSessions, std::function<void()> onChanged)
{
    if (!ppSessions)
        return E_POINTER;
    *ppSessions = nullptr;
    CComObject<CMediaSessions>* object = nullptr;
    HRESULT hr = CComObject<CMediaSessions>::CreateInstance(&object);
    if (FAILED(hr))
        return hr;
    // Set before the caller gets the pointer, so that even the first Add is reported.
    object->m_onChanged = std::move(onChanged);
    return object->QueryInterface(ppSessions);
}

} // namespace TNX
