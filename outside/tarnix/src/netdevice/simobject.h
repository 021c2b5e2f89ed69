// What every object of the simulated network shares: the vtable-only IDispatch, the forms in
// which properties hand out texts and flags, the per-host state each simulated part keeps
// behind a lock of its own, and the interfaces a proxy serves through an object of their own.
#pragma once

#include <map>
#include <mutex>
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
