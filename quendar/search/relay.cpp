/*
 * Brings records posted by worker threads over to one owner thread and hands them to the target
 * there. Post queues a record, the hook map picks the handler for its message, and the handler
 * leads to Forward, which calls the target. Detach and the target look-up in Forward share one
 * mutex, so the target pointer cannot be cleared while it is being used to take a reference.
 */
#include "quendar/search/relay.h"

#include <climits>

#include "platform/com/unknwn.h"

#include "platform/thread/thread.h"
#include "platform/win32/message.h"

namespace Quendar {

// A plain increment could revive an object whose count is already 0. The loop therefore adds one
// only to a value it has just checked: 1 becomes 2, while 0, a negative count or one from LONG_MAX
// / 4 up gives false. A failed exchange reloads value, so the bounds are tested again.
bool AcquireLiveReference(std::atomic<long>& count)
{
    long value = count.load();
    while (value > 0 && value < LONG_MAX / 4)
        if (count.compare_exchange_weak(value, value + 1))
            return true;
    return false;
}

RefPtr<COwnerRelay> COwnerRelay::Create(IRelayTarget* target)
{
    return RefPtr<COwnerRelay>::Adopt(new COwnerRelay(target));
}

COwnerRelay::COwnerRelay(IRelayTarget* target) : CThreadHook(GetCurrentThreadId()), m_target(target)
{
}

// A handler is not told which message it serves, so each message has its own handler that names it
// again for Forward.
const HookMap* COwnerRelay::GetHookMap() const
{
    static const HookMapEntry entries[] = {
        {HookMessage::SearchSessionProgress, HookHandlerOf(&COwnerRelay::OnProgress)},
        {HookMessage::SearchSessionResultAvailable, HookHandlerOf(&COwnerRelay::OnResult)},
        {HookMessage::SearchSessionTrackAvailable, HookHandlerOf(&COwnerRelay::OnTrack)},
        {HookMessage::SearchSessionTimelineAvailable, HookHandlerOf(&COwnerRelay::OnTimeline)},
        {HookMessage::SearchSessionVcaConfigAvailable, HookHandlerOf(&COwnerRelay::OnVcaConfig)},
        {HookMessage::MediaDatabaseProgress, HookHandlerOf(&COwnerRelay::OnDatabaseProgress)},
        {HookMessage::None, nullptr},
    };
    static const HookMap map{nullptr, entries};
    return &map;
}

bool COwnerRelay::CarriesInterface(HookMessage message)
{
    return message == HookMessage::SearchSessionResultAvailable ||
           message == HookMessage::SearchSessionTrackAvailable ||
           message == HookMessage::SearchSessionTimelineAvailable ||
           message == HookMessage::SearchSessionVcaConfigAvailable;
}

bool COwnerRelay::Post(HookMessage message, WPARAM first, LPARAM second)
{
    return PostHookMessage(message, first, second) != FALSE;
}

void COwnerRelay::Detach()
{
    std::lock_guard lock(m_mutex);
    m_target = nullptr;
}

void COwnerRelay::Forward(HookMessage message, WPARAM first, LPARAM second)
{
    IRelayTarget* target = nullptr;
    {
        std::lock_guard lock(m_mutex);
        if (m_target && m_target->AcquireForRelay())
            target = m_target;
    }
    // Outside the relay's lock: the handler fires events, and a sink may release the object,
    // whose destruction detaches it from here.
    if (target) {
        target->OnRelayed(message, first, second);
        // This may be the last reference and destroy the target, so only the arguments are used
        // from here on.
        target->ReleaseFromRelay();
    }
    // Reached whether or not a target took the record, so the queued reference is given back
    // exactly once.
    if (CarriesInterface(message) && first)
        reinterpret_cast<IUnknown*>(first)->Release();
}

void COwnerRelay::OnProgress(WPARAM first, LPARAM second, LRESULT*)
{
    Forward(HookMessage::SearchSessionProgress, first, second);
}
void COwnerRelay::OnResult(WPARAM first, LPARAM second, LRESULT*)
{
    Forward(HookMessage::SearchSessionResultAvailable, first, second);
}
void COwnerRelay::OnTrack(WPARAM first, LPARAM second, LRESULT*)
{
    Forward(HookMessage::SearchSessionTrackAvailable, first, second);
}
void COwnerRelay::OnTimeline(WPARAM first, LPARAM second, LRESULT*)
{
    Forward(HookMessage::SearchSessionTimelineAvailable, first, second);
}
void COwnerRelay::OnVcaConfig(WPARAM first, LPARAM second, LRESULT*)
{
    Forward(HookMessage::SearchSessionVcaConfigAvailable, first, second);
}
void COwnerRelay::OnDatabaseProgress(WPARAM first, LPARAM second, LRESULT*)
{
    Forward(HookMessage::MediaDatabaseProgress, first, second);
}

} // namespace Quendar
