// Connection points: the outgoing (event) interfaces of an object, and helpers that implement
// them. Events are fired on the calling thread, on a snapshot of the sinks taken under the
// point's lock and called outside it: a sink may advise or unadvise (itself or others) from
// inside an event, and a failing sink does not keep the others from being called. A sink
// unadvised while an event is being fired may still receive that one event.
#pragma once

#include <atomic>
#include <initializer_list>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "platform/com/dispatch.h"
#include "platform/com/ptr.h"
#include "platform/com/unknwn.h"
#include "platform/com/variant.h"

struct IConnectionPointContainer;

struct CONNECTDATA {
    IUnknown* pUnk = nullptr; // referenced: the receiver releases it
    DWORD dwCookie = 0;
};
using LPCONNECTDATA = CONNECTDATA*;

struct IEnumConnections : IUnknown {
    // pcFetched may be null only when cConnections is 1. S_FALSE when fewer were left.
    virtual HRESULT Next(ULONG cConnections, LPCONNECTDATA rgcd, ULONG* pcFetched) = 0;
    virtual HRESULT Skip(ULONG cConnections) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumConnections** ppEnum) = 0;

protected:
    ~IEnumConnections() = default;
};
VT_DEFINE_IID(IEnumConnections, "{B196B287-BAB4-101A-B69C-00AA00341D07}");

struct IConnectionPoint : IUnknown {
    virtual HRESULT GetConnectionInterface(IID* pIID) = 0;
    virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) = 0;
    // CONNECT_E_CANNOTCONNECT when the sink does not answer the point's interface.
    virtual HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) = 0;
    // CONNECT_E_NOCONNECTION for a cookie that is not (or no longer) connected.
    virtual HRESULT Unadvise(DWORD dwCookie) = 0;
    virtual HRESULT EnumConnections(IEnumConnections** ppEnum) = 0;

protected:
    ~IConnectionPoint() = default;
};
VT_DEFINE_IID(IConnectionPoint, "{B196B286-BAB4-101A-B69C-00AA00341D07}");

struct IEnumConnectionPoints : IUnknown {
    virtual HRESULT Next(ULONG cConnections, IConnectionPoint** ppCP, ULONG* pcFetched) = 0;
    virtual HRESULT Skip(ULONG cConnections) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumConnectionPoints** ppEnum) = 0;

protected:
    ~IEnumConnectionPoints() = default;
};
VT_DEFINE_IID(IEnumConnectionPoints, "{B196B285-BAB4-101A-B69C-00AA00341D07}");

struct IConnectionPointContainer : IUnknown {
    virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) = 0;
    // CONNECT_E_NOCONNECTION when the object has no point for that interface.
    virtual HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) = 0;

protected:
    ~IConnectionPointContainer() = default;
};
VT_DEFINE_IID(IConnectionPointContainer, "{B196B284-BAB4-101A-B69C-00AA00341D07}");

struct IPropertyNotifySink : IUnknown {
    virtual HRESULT OnChanged(DISPID dispID) = 0;
    virtual HRESULT OnRequestEdit(DISPID dispID) = 0;

protected:
    ~IPropertyNotifySink() = default;
};
VT_DEFINE_IID(IPropertyNotifySink, "{9BFBBC02-EFF1-101A-84ED-00AA00341D07}");

// Connects a sink to the point for iid of an object (E_INVALIDARG for a null object or sink).
HRESULT AtlAdvise(IUnknown* container, IUnknown* sink, REFIID iid, DWORD* cookie);
HRESULT AtlUnadvise(IUnknown* container, REFIID iid, DWORD cookie);

namespace vt {
// A connection point that lives inside its object (as a member) and lends the object's lifetime:
// its AddRef and Release go to the owner, so a client holding the point keeps the object alive.
// Sinks are held by reference until unadvised or until the point is destroyed.
class ConnectionPointImpl : public IConnectionPoint {
public:
    // owner: the object's controlling IUnknown, not referenced (the point is part of it).
    ConnectionPointImpl(IUnknown* owner, REFIID iid) : owner_(owner), iid_(iid) {}
    ~ConnectionPointImpl();
    ConnectionPointImpl(const ConnectionPointImpl&) = delete;
    ConnectionPointImpl& operator=(const ConnectionPointImpl&) = delete;

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return owner_->AddRef(); }
    ULONG Release() override { return owner_->Release(); }

    HRESULT GetConnectionInterface(IID* pIID) override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override;
    HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override;
    HRESULT Unadvise(DWORD dwCookie) override;
    HRESULT EnumConnections(IEnumConnections** ppEnum) override;

    const IID& iid() const { return iid_; }
    // The connected sinks, each pointer being the sink's interface for iid().
    std::vector<CComPtr<IUnknown>> Sinks() const;
    std::size_t SinkCount() const;
    // Drops every sink (an object does this when it shuts down, to break reference cycles).
    void UnadviseAll();

private:
    struct Connection {
        DWORD cookie;
        IUnknown* sink; // one reference
    };
    IUnknown* owner_;
    IID iid_;
    mutable std::mutex mutex_;
    std::vector<Connection> connections_;
    DWORD nextCookie_ = 1;
};

// The point of one sink interface, with typed firing.
template <class Sink> class ConnectionPoint : public ConnectionPointImpl {
public:
    // iid defaults to Sink's; dispatch event interfaces pass their own id with Sink = IDispatch.
    explicit ConnectionPoint(IUnknown* owner, REFIID iid = vt::uuidof<Sink>()) : ConnectionPointImpl(owner, iid) {}

    // Calls f(Sink*) -> HRESULT on every sink of a snapshot. Returns the last failure, or S_OK.
    template <class F> HRESULT ForEachSink(F&& f) const
    {
        HRESULT result = S_OK;
        for (const auto& unk : Sinks()) {
            Sink* sink = static_cast<Sink*>(static_cast<void*>(unk.p));
            const HRESULT hr = f(sink);
            if (FAILED(hr))
                result = hr;
        }
        return result;
    }

    // Calls one method of the sink interface on every sink, with the same arguments.
    template <class... P, class... A> HRESULT Fire(HRESULT (Sink::*method)(P...), const A&... args) const
    {
        return ForEachSink([&](Sink* s) { return (s->*method)(args...); });
    }
};

// Fires a dispatch event: Invoke of dispid as a method call on every sink of a snapshot, the
// arguments in their natural order. Returns the last failure, or S_OK.
HRESULT FireDispatchEvent(const ConnectionPoint<IDispatch>& point, DISPID dispid, std::span<const VARIANT> args);
HRESULT FireDispatchEvent(const ConnectionPoint<IDispatch>& point, DISPID dispid,
                          std::initializer_list<CComVariant> args = {});

// IConnectionPointContainer over the points an object registers (in the order it lists them).
// The object derives from it and answers IConnectionPointContainer in its QueryInterface.
class ConnectionPointContainerImpl : public IConnectionPointContainer {
public:
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

protected:
    // The point must live as long as the object (a member of it).
    void AddConnectionPoint(ConnectionPointImpl& point) { points_.push_back(&point); }
    ~ConnectionPointContainerImpl() = default;

private:
    std::vector<ConnectionPointImpl*> points_;
};
} // namespace vt
