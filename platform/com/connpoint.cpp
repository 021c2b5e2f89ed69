/*
 * Connects event sinks to the points of an object and calls them. Advise stores a sink's
 * referenced pointer under a cookie; firing, enumeration and UnadviseAll then work on a list
 * copied or swapped out under the point's mutex, so event calls and the final Release of a sink
 * happen with that mutex free. Enumerators own one reference for each item of their snapshot and
 * do not notice later changes. The container's list of points has no lock, so points have to be
 * registered before other threads look them up.
 */
#include "platform/com/connpoint.h"

#include <algorithm>
#include <new>

#include "platform/com/comobject.h"
#include "platform/com/eventcheck.h"

namespace {
// Enumerates a snapshot of referenced items. Policy gives the interface, the item type and how
// an item is referenced and released.
template <class Policy> class SnapshotEnum final : public vt::UnknownImpl<typename Policy::Interface> {
public:
    using Item = typename Policy::Item;
    using Interface = typename Policy::Interface;

    // Takes over references that the caller has already taken, one for each item.
    explicit SnapshotEnum(std::vector<Item> items, std::size_t pos = 0) : items_(std::move(items)), pos_(pos) {}

    HRESULT Next(ULONG count, Item* out, ULONG* fetched) override
    {
        // With a count of 1 the return code alone tells whether out was filled; other counts need
        // fetched.
        if (!out || (count != 1 && !fetched))
            return E_POINTER;
        std::lock_guard lock(mutex_);
        ULONG n = 0;
        // With 3 items left and a count of 5, n ends at 3 and the result is S_FALSE; the last two
        // slots of out are not written.
        while (n < count && pos_ < items_.size()) {
            out[n] = items_[pos_++];
            // This reference is the receiver's; the snapshot keeps its own.
            Policy::Reference(out[n]);
            ++n;
        }
        if (fetched)
            *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override
    {
        std::lock_guard lock(mutex_);
        const std::size_t left = items_.size() - pos_;
        // Clamped so that pos_ never passes the end and the subtraction above cannot wrap:
        // skipping 5 with 2 left moves by 2 and gives S_FALSE.
        pos_ += std::min<std::size_t>(left, count);
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT Reset() override
    {
        std::lock_guard lock(mutex_);
        pos_ = 0;
        return S_OK;
    }
    HRESULT Clone(Interface** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        std::vector<Item> copy;
        std::size_t pos;
        {
            std::lock_guard lock(mutex_);
            copy = items_;
            pos = pos_;
        }
        // The clone needs references of its own. The lock is not needed here, because items_ still
        // holds the items and does not change before destruction.
        for (auto& item : copy)
            Policy::Reference(item);
        // Allocation precedes the initialiser: on failure copy is untouched.
        *out = new (std::nothrow) SnapshotEnum(std::move(copy), pos);
        if (!*out) {
            for (auto& item : copy)
                Policy::Drop(item);
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

private:
    // Runs from the last Release and also gives back references to items that Next never reached.
    ~SnapshotEnum() override
    {
        for (auto& item : items_)
            Policy::Drop(item);
    }
    // Guards pos_, so that threads sharing an enumerator do not get the same item twice.
    std::mutex mutex_;
    std::vector<Item> items_;
    std::size_t pos_;
};

struct ConnectionsPolicy {
    using Interface = IEnumConnections;
    using Item = CONNECTDATA;
    static void Reference(Item& c) { c.pUnk->AddRef(); }
    static void Drop(Item& c) { c.pUnk->Release(); }
};

struct PointsPolicy {
    using Interface = IEnumConnectionPoints;
    using Item = IConnectionPoint*;
    static void Reference(Item& p) { p->AddRef(); }
    static void Drop(Item& p) { p->Release(); }
};

// Hands a referenced snapshot to a new enumerator, or drops it when there is no memory.
template <class Policy> HRESULT HandOut(std::vector<typename Policy::Item> items, typename Policy::Interface** out)
{
    // The enumerator starts with one reference, which passes to the caller through out.
    auto* e = new (std::nothrow) SnapshotEnum<Policy>(std::move(items));
    if (!e) {
        for (auto& item : items)
            Policy::Drop(item);
        return E_OUTOFMEMORY;
    }
    *out = e;
    return S_OK;
}

// The point for iid of a container object.
HRESULT FindPoint(IUnknown* container, REFIID iid, CComPtr<IConnectionPoint>& cp)
{
    CComPtr<IConnectionPointContainer> cpc;
    const HRESULT hr =
        container->QueryInterface(vt::uuidof<IConnectionPointContainer>(), reinterpret_cast<void**>(&cpc));
    if (FAILED(hr))
        return hr;
    return cpc->FindConnectionPoint(iid, &cp);
}
} // namespace

HRESULT AtlAdvise(IUnknown* container, IUnknown* sink, REFIID iid, DWORD* cookie)
{
    if (!container || !sink || !cookie)
        return E_INVALIDARG;
    CComPtr<IConnectionPoint> cp;
    const HRESULT hr = FindPoint(container, iid, cp);
    if (FAILED(hr))
        return hr;
    return cp->Advise(sink, cookie);
}

// Cookies are numbered separately by each ConnectionPointImpl, so iid has to name the point that
// issued the cookie.
HRESULT AtlUnadvise(IUnknown* container, REFIID iid, DWORD cookie)
{
    if (!container)
        return E_INVALIDARG;
    CComPtr<IConnectionPoint> cp;
    const HRESULT hr = FindPoint(container, iid, cp);
    if (FAILED(hr))
        return hr;
    return cp->Unadvise(cookie);
}

namespace vt {
ConnectionPointImpl::~ConnectionPointImpl()
{
    UnadviseAll();
}

HRESULT ConnectionPointImpl::QueryInterface(REFIID riid, void** ppv)
{
    // Answers just the point's own interfaces, not the owner's, although the reference taken is
    // counted on the owner.
    return InterfaceMap<IConnectionPoint>::Query(this, riid, ppv);
}

HRESULT ConnectionPointImpl::GetConnectionInterface(IID* pIID)
{
    if (!pIID)
        return E_POINTER;
    *pIID = iid_;
    return S_OK;
}

HRESULT ConnectionPointImpl::GetConnectionPointContainer(IConnectionPointContainer** ppCPC)
{
    if (!ppCPC)
        return E_POINTER;
    return owner_->QueryInterface(uuidof<IConnectionPointContainer>(), reinterpret_cast<void**>(ppCPC));
}

HRESULT ConnectionPointImpl::Advise(IUnknown* pUnkSink, DWORD* pdwCookie)
{
    if (!pdwCookie)
        return E_POINTER;
    *pdwCookie = 0;
    if (!pUnkSink)
        return E_POINTER;
    void* sink = nullptr;
    // Asked before locking, because the sink's code may call back into this point and mutex_ is
    // not recursive. The reference that QueryInterface returns becomes the connection's.
    if (FAILED(pUnkSink->QueryInterface(iid_, &sink)) || !sink)
        return CONNECT_E_CANNOTCONNECT;
    std::lock_guard lock(mutex_);
    // Cookies are not reused while connected; 0 is never one.
    auto inUse = [&](DWORD c) {
        return std::any_of(connections_.begin(), connections_.end(),
                           [c](const Connection& x) { return x.cookie == c; });
    };
    // After its largest value nextCookie_ wraps to 0 and can meet old connections: with 1 and 2
    // still in use it steps past 0, 1 and 2 and gives 3.
    while (nextCookie_ == 0 || inUse(nextCookie_))
        ++nextCookie_;
    const DWORD cookie = nextCookie_++;
    // Stores the pointer answered for iid_, not pUnkSink: ForEachSink casts it straight back to
    // the sink interface without asking again.
    connections_.push_back({cookie, static_cast<IUnknown*>(sink)});
    *pdwCookie = cookie;
    return S_OK;
}

HRESULT ConnectionPointImpl::Unadvise(DWORD dwCookie)
{
    IUnknown* sink = nullptr;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(connections_.begin(), connections_.end(),
                               [dwCookie](const Connection& c) { return c.cookie == dwCookie; });
        if (it == connections_.end() || dwCookie == 0)
            return CONNECT_E_NOCONNECTION;
        // The connection's reference moves to the local pointer, which keeps the sink alive until
        // the Release below.
        sink = it->sink;
        connections_.erase(it);
    }
    sink->Release(); // outside the lock: the sink may call back in while it goes
    return S_OK;
}

HRESULT ConnectionPointImpl::EnumConnections(IEnumConnections** ppEnum)
{
    if (!ppEnum)
        return E_POINTER;
    *ppEnum = nullptr;
    std::vector<CONNECTDATA> items;
    {
        std::lock_guard lock(mutex_);
        // Reserved first, so that push_back cannot throw after an AddRef and lose that reference.
        items.reserve(connections_.size());
        for (const auto& c : connections_) {
            // Referenced while still locked: once the lock is free, Unadvise on another thread
            // could drop the sink's last reference.
            c.sink->AddRef();
            items.push_back({c.sink, c.cookie});
        }
    }
    return HandOut<ConnectionsPolicy>(std::move(items), ppEnum);
}

std::vector<CComPtr<IUnknown>> ConnectionPointImpl::Sinks() const
{
    std::lock_guard lock(mutex_);
    std::vector<CComPtr<IUnknown>> out;
    out.reserve(connections_.size());
    // Each CComPtr holds its own reference, so a sink unadvised during an event lives until the
    // snapshot is destroyed.
    for (const auto& c : connections_)
        out.emplace_back(c.sink);
    return out;
}

std::size_t ConnectionPointImpl::SinkCount() const
{
    std::lock_guard lock(mutex_);
    return connections_.size();
}

void ConnectionPointImpl::UnadviseAll()
{
    std::vector<Connection> gone;
    {
        std::lock_guard lock(mutex_);
        // The list is already empty when the first sink is released, so a sink that calls Unadvise
        // while it goes gets CONNECT_E_NOCONNECTION and is not released twice.
        gone.swap(connections_);
    }
    for (auto& c : gone)
        c.sink->Release();
}

HRESULT FireDispatchEvent(const ConnectionPoint<IDispatch>& point, DISPID dispid, std::span<const VARIANT> args)
{
    DebugCheckEventArguments(point.iid(), dispid, args);
    return point.ForEachSink([&](IDispatch* sink) { return InvokeByDispid(sink, dispid, args); });
}

HRESULT FireDispatchEvent(const ConnectionPoint<IDispatch>& point, DISPID dispid,
                          std::initializer_list<CComVariant> args)
{
#ifndef NDEBUG
    const std::vector<VARIANT> types(args.begin(), args.end()); // shallow: only the types are read
    DebugCheckEventArguments(point.iid(), dispid, types);
#endif
    // The sinks are called before this returns, so capturing the caller's temporary list by
    // reference is enough.
    return point.ForEachSink([&](IDispatch* sink) { return InvokeByDispid(sink, dispid, args); });
}

HRESULT ConnectionPointContainerImpl::EnumConnectionPoints(IEnumConnectionPoints** ppEnum)
{
    if (!ppEnum)
        return E_POINTER;
    *ppEnum = nullptr;
    std::vector<IConnectionPoint*> items;
    for (auto* p : points_) {
        // Counted on the owning object: an enumerator over three points holds three references to
        // it and so keeps the points valid.
        p->AddRef();
        items.push_back(p);
    }
    return HandOut<PointsPolicy>(std::move(items), ppEnum);
}

HRESULT ConnectionPointContainerImpl::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP)
{
    if (!ppCP)
        return E_POINTER;
    *ppCP = nullptr;
    // Searched in registration order, so of two points with the same iid the first is found; the
    // second is reachable through EnumConnectionPoints.
    for (auto* p : points_)
        if (p->iid() == riid) {
            p->AddRef();
            *ppCP = p;
            return S_OK;
        }
    return CONNECT_E_NOCONNECTION;
}
} // namespace vt
