// The owner-thread side of an object whose workers report to it.
//
// A worker posts its records to a relay, not to the object: the relay is bound to the thread
// that created the object and forwards each record there, but only while the object is alive.
// So an object released (by any thread) while records are still queued is never reached after
// it is gone; records that arrive too late are dropped, and the interface a dropped record
// carries is released.
#pragma once

#include <atomic>
#include <mutex>

#include "quendar/runtime/threadhook.h"
#include "records/refcounted.h"

namespace Quendar {

class IRelayTarget {
public:
    // Takes a reference unless the object is being destroyed; false then.
    virtual bool AcquireForRelay() = 0;
    virtual void ReleaseFromRelay() = 0;
    // On the owner thread, holding a reference taken by AcquireForRelay. An interface the
    // record carries is released by the relay afterwards.
    virtual void OnRelayed(HookMessage message, WPARAM first, LPARAM second) = 0;

protected:
    ~IRelayTarget() = default;
};

// AcquireForRelay of an object whose count is `count` (a COM object root's): one more reference
// unless the count reached zero or the object's destruction marked it.
bool AcquireLiveReference(std::atomic<long>& count);

class COwnerRelay final : public CThreadHook, public CRL_RefCounted {
public:
    // Bound to the calling thread.
    static RefPtr<COwnerRelay> Create(IRelayTarget* target);

    ULONG AddRef() override { return CRL_RefCounted::AddRef(); }
    ULONG Release() override { return CRL_RefCounted::Release(); }
    const HookMap* GetHookMap() const override;

    // Posts the record to the owner thread. For the messages that carry a result, `first` is an
    // IUnknown-derived pointer whose reference goes with the record. False when it cannot be
    // posted: the reference then stays the caller's.
    bool Post(HookMessage message, WPARAM first, LPARAM second = 0);
    // Nothing is forwarded any more. Called by the object before it goes.
    void Detach();

    // The messages whose first parameter carries an interface reference.
    static bool CarriesInterface(HookMessage message);

private:
    explicit COwnerRelay(IRelayTarget* target);
    ~COwnerRelay() override = default;

    void Forward(HookMessage message, WPARAM first, LPARAM second);
    void OnProgress(WPARAM first, LPARAM second, LRESULT*);
    void OnResult(WPARAM first, LPARAM second, LRESULT*);
    void OnTrack(WPARAM first, LPARAM second, LRESULT*);
    void OnTimeline(WPARAM first, LPARAM second, LRESULT*);
    void OnVcaConfig(WPARAM first, LPARAM second, LRESULT*);
    void OnDatabaseProgress(WPARAM first, LPARAM second, LRESULT*);

    std::mutex m_mutex;
    IRelayTarget* m_target;
};

} // namespace Quendar
