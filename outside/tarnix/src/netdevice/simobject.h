// What every object of the simulated network shares: the vtable-only IDispatch, the forms in
// which properties hand out texts and flags, the per-host state each simulated part keeps
// behind a lock of its own, and the interfaces a proxy serves through an object of their own.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <utility>

#include <QString>

#include "platform/base/bstr.h"
#include "platform/com/comobject.h"
#include "platform/com/ptr.h"

namespace TNX::Net {

// IDispatch of the simulated objects: the program reaches them through their vtables only.
template <class Base> class NoDispatch : public Base {
public:
    HRESULT GetTypeInfoCount(UINT* n) override { return n ? (*n = 0, S_OK) : E_POINTER; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
};

// A text property as the devices give it: an empty text is a null BSTR.
inline HRESULT Text(const QString& value, BSTR* p)
{
    if (!p)
        return E_POINTER;
    *p = value.isEmpty() ? nullptr : vt::ToBstr(value);
    return S_OK;
}

// A text that tells an empty value (an empty BSTR) from none (a null one), as the family D
// recorder's answers do.
inline HRESULT NullableText(const QString& value, BSTR* p)
{
    return value.isNull() ? Text(QString(), p) : (p ? (*p = vt::ToBstr(value), S_OK) : E_POINTER);
}

inline HRESULT Flag(bool value, VARIANT_BOOL* p)
{
    return p ? (*p = value ? VARIANT_TRUE : VARIANT_FALSE, S_OK) : E_POINTER;
}

// What one simulated part keeps per host (the host a URL reaches), behind a lock of its own.
// What leaves the registry is handed back to the caller, which releases it after the lock: the
// release of an SDK object may reach the network again.
template <class T> class HostRegistry {
public:
    // A copy of the host's value; T{} for a host without one.
    T Get(const QString& host) const
    {
        std::lock_guard guard(m_lock);
        const auto it = m_hosts.find(host);
        return it == m_hosts.end() ? T{} : it->second;
    }
    // Changes the host's value under the lock (a new host starts with T{}).
    template <class F> decltype(auto) Change(const QString& host, F&& change)
    {
        std::lock_guard guard(m_lock);
        return change(m_hosts[host]);
    }
    // Puts the host's value; the one it replaces is returned.
    T Put(const QString& host, T value)
    {
        std::lock_guard guard(m_lock);
        return std::exchange(m_hosts[host], std::move(value));
    }
    // Takes the host's value out; T{} for a host without one.
    T Take(const QString& host)
    {
        std::lock_guard guard(m_lock);
        const auto it = m_hosts.find(host);
        if (it == m_hosts.end())
            return T{};
        T out = std::move(it->second);
        m_hosts.erase(it);
        return out;
    }
    std::map<QString, T> TakeAll()
    {
        std::lock_guard guard(m_lock);
        return std::exchange(m_hosts, {});
    }
    // Runs `f` on every host's value at once, under the lock.
    template <class F> decltype(auto) With(F&& f)
    {
        std::lock_guard guard(m_lock);
        return f(m_hosts);
    }

private:
    mutable std::mutex m_lock;
    std::map<QString, T> m_hosts;
};

// The span and tracks of a simulated recorder's archive writer (families B, C and D), each
// call kept in the host's activity (an ArchiveWriterActivity of the registry Log gives). Tracks
// 1 to the device's video inputs are accepted, others refused with E_INVALIDARG. The writer sets
// m_host and m_videoInputs when it is made.
template <class I, class Activity, HostRegistry<Activity>& (*Log)()> class WriterSpan : public NoDispatch<I> {
public:
    HRESULT AddTrack(LONG track) override
    {
        if (track < 1 || track > m_videoInputs)
            return E_INVALIDARG;
        m_tracks.insert(track);
        Record([track](Activity& a) { a.tracksAdded.push_back(track); });
        return S_OK;
    }
    HRESULT ClearTracks() override
    {
        m_tracks.clear();
        return S_OK;
    }
    HRESULT put_StartTime(DATE value) override
    {
        m_start = value;
        Record([value](Activity& a) { a.writerStart = value; });
        return S_OK;
    }
    HRESULT get_StartTime(DATE* p) override { return p ? (*p = m_start, S_OK) : E_POINTER; }
    HRESULT put_EndTime(DATE value) override
    {
        m_end = value;
        Record([value](Activity& a) { a.writerEnd = value; });
        return S_OK;
    }
    HRESULT get_EndTime(DATE* p) override { return p ? (*p = m_end, S_OK) : E_POINTER; }

protected:
    template <class F> void Record(F&& change) { Log().Change(m_host, change); }

    QString m_host;
    LONG m_videoInputs = 0;
    std::set<LONG> m_tracks;
    DATE m_start = 0;
    DATE m_end = 0;
};

// An interface of the device proxy served by an object of its own (a recorder's direct
// control): a part of the proxy, which answers I itself and every other interface, IUnknown
// among them, as the proxy.
template <class I> class ProxyPart : public vt::RefCountedObject<vt::InterfaceMap<I>, NoDispatch<I>> {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid != vt::uuidof<I>())
            return m_proxy->QueryInterface(riid, ppv);
        *ppv = static_cast<I*>(this);
        this->AddRef();
        return S_OK;
    }

protected:
    explicit ProxyPart(IUnknown* proxy) : m_proxy(proxy) {}

private:
    CComPtr<IUnknown> m_proxy;
};

} // namespace TNX::Net
