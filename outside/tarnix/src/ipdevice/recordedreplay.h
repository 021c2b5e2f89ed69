// The replay stream of one recorded medium as the SDK stand-in's device proxies hand it out (the
// IP device's and the .mp4 device's): the position the engine sets (time, rate, mode and the
// transaction of its last move), the controller it plays for, and the start and end of every
// Next. T gives Guard() (the lock its position is kept under; the object's lock unless it hides
// this one), LogicalType(), StreamURL(), SourceID(), Moved() (the rest of a move, under that lock),
// StopStreaming and Next.
#pragma once

#include <deque>

#include "items/items.h"
#include "platform/base/bstr.h"
#include "platform/com/comobject.h"
#include "platform/com/ptr.h"
#include "tarnix/media.h"
#include "tarnix/playback.h"

namespace TNX {

template <class T>
class RecordedReplayStream : public CComObjectRootEx<CComMultiThreadModel>, public IOpenReplayStream {
public:
    using ComInterfaces = vt::InterfaceMap<IOpenReplayStream>;

    ObjectLock Guard() { return ObjectLock(this); }

    HRESULT StartStreaming() override { return S_OK; }
    HRESULT get_LogicalType(GUID* p) override { return p ? (*p = Self().LogicalType(), S_OK) : E_POINTER; }
    HRESULT get_StreamURL(BSTR* p) override { return p ? (*p = vt::ToBstr(Self().StreamURL()), S_OK) : E_POINTER; }
    HRESULT get_SourceID(BSTR* p) override { return p ? (*p = vt::ToBstr(Self().SourceID()), S_OK) : E_POINTER; }
    HRESULT put_PlaybackTime(DATE value) override { return Set(m_time, value); }
    HRESULT put_PlaybackRate(LONG value) override { return Set(m_rate, value); }
    HRESULT put_PlaybackMode(PlaybackModeEnum value) override { return Set(m_mode, value); }
    HRESULT MoveTo(ULONGLONG transactionId) override
    {
        auto lock = Self().Guard();
        m_transaction = transactionId;
        Self().Moved();
        return S_OK;
    }
    HRESULT get_PlaybackController(IPlaybackController** pp) override
    {
        if (!pp)
            return E_POINTER;
        auto lock = Self().Guard();
        if (!(*pp = m_controller))
            return E_POINTER;
        (*pp)->AddRef();
        return S_OK;
    }
    HRESULT Invalidate(DATE*, DATE*) override { return S_FALSE; }

protected:
    bool Forward() const { return m_rate >= 0; }
    bool KeyOnly() const { return m_mode == pmeScratching; }

    // The start of Next: the empty items it hands out.
    static HRESULT NewItems(IOpenStreamItems** ppItems)
    {
        if (!ppItems)
            return E_POINTER;
        *ppItems = nullptr;
        return Items::CreateStreamItems(ppItems);
    }
    // The end of Next, under the lock: what it says of the items.
    void Tell(LONG* pFlags, ULONGLONG* pTransactionId) const
    {
        if (pFlags)
            *pFlags = 0;
        if (pTransactionId)
            *pTransactionId = m_transaction;
    }
    // Up to `count` items off the front of the queue.
    static void Hand(std::deque<CComPtr<IStreamItem>>& queue, LONG count, IOpenStreamItems* items)
    {
        for (LONG moved = 0; moved < count && !queue.empty(); ++moved) {
            items->AddItem(queue.front());
            queue.pop_front();
        }
    }

    CComPtr<IPlaybackController> m_controller;
    DATE m_time = 0;
    LONG m_rate = 0; // only its sign is read: negative plays in reverse
    PlaybackModeEnum m_mode = pmeComplete;
    ULONGLONG m_transaction = 0;

private:
    T& Self() { return static_cast<T&>(*this); }
    template <class V> HRESULT Set(V& slot, V value)
    {
        auto lock = Self().Guard();
        slot = value;
        return S_OK;
    }
};

} // namespace TNX
