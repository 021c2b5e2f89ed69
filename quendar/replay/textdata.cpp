/*
 * Keeps texts in a list and delivers each when playback comes near its time. The controller's
 * events reach the Sink, which forwards time and speed to the handler; a time event then takes the
 * due entries one by one, fires each to the observer of its source and removes it. The list lock
 * is free while an observer runs, whereas the observers' lock is held. The destructor cuts the
 * Sink off before the handler's members go.
 */
#include "quendar/replay/textdata.h"

#include <mutex>

#include "platform/com/atlbase.h"
#include "platform/com/comobject.h"
#include "platform/com/connpoint.h"
#include "platform/com/variant.h"

namespace Quendar {
namespace {

// A DATE counts days, so these windows are fractions of a day; ten seconds are about 0.000116.
constexpr double kStaleDays = 1.0 / 1440.0; // one minute
constexpr double kLeadDays = 10.0 / 86400.0; // ten seconds behind the playback time
constexpr double kAheadDays = 0.04 / 86400.0; // 40 ms ahead of it

} // namespace

// ---- CTextEventsSource

void CTextEventsSource::RegisterTextObserver(ITextEventsObserver* observer, LONG sourceKey)
{
    CScopedLock lock(m_observersLock);
    m_observers[sourceKey] = observer;
}

void CTextEventsSource::UnregisterTextObserver(LONG sourceKey)
{
    CScopedLock lock(m_observersLock);
    m_observers.erase(sourceKey);
}

void CTextEventsSource::FireText(LONG sourceKey, DATE time, const QString& text)
{
    // The map holds plain pointers, so the lock covers the call to OnText: once
    // UnregisterTextObserver has returned on another thread, the observer is no longer running and
    // may be destroyed. The section is re-entrant, so an observer can also unregister itself from
    // within OnText.
    CScopedLock lock(m_observersLock);
    const auto it = m_observers.find(sourceKey);
    if (it != m_observers.end() && it->second)
        it->second->OnText(sourceKey, time, text);
}

// ---- CTextDataHandler

// The receiver of the controller's events. It outlives nothing of the handler: the handler
// cuts it loose (under its lock, so a call in progress ends first) before it goes.
class CTextDataHandler::Sink : public vt::UnknownImpl<IDispatch> {
public:
    explicit Sink(CTextDataHandler* owner) : m_owner(owner) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        // The events interface is a dispatch interface, so its calls arrive through Invoke and the
        // IDispatch pointer answers for it.
        if (riid == vt::uuidof<IUnknown>() || riid == vt::uuidof<IDispatch>() ||
            riid == vt::uuidof<TNX::_IPlaybackControllerEvents>()) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT GetTypeInfoCount(UINT* pctinfo) override
    {
        if (pctinfo)
            *pctinfo = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        if (!params || params->cArgs < 1)
            return DISP_E_BADPARAMCOUNT;
        // DISPPARAMS stores arguments in reverse, so the last element is the first argument:
        // rgvarg[1] when there are two.
        const VARIANT& arg = params->rgvarg[params->cArgs - 1];
        // Held until the handler returns, which makes Detach wait for an event in progress.
        std::lock_guard lock(m_mutex);
        if (!m_owner)
            return S_OK;
        if (id == TNX::_IPlaybackControllerEvents::Dispid::PlaybackTime) {
            CComPtr<TNX::ITime64> time;
            IUnknown* unk = arg.vt == VT_UNKNOWN ? arg.punkVal : arg.vt == VT_DISPATCH ? arg.pdispVal : nullptr;
            if (unk)
                unk->QueryInterface(&time.p);
            if (time)
                m_owner->OnPlaybackTime(time);
        } else if (id == TNX::_IPlaybackControllerEvents::Dispid::PlaybackSpeed) {
            VARIANT v;
            VariantInit(&v);
            // Accepts any type that converts to a long. The result owns no memory, so v needs no
            // VariantClear.
            if (SUCCEEDED(VariantChangeType(&v, &arg, 0, VT_I4)))
                m_owner->OnPlaybackSpeed(v.lVal);
        }
        return S_OK;
    }
    void Detach()
    {
        std::lock_guard lock(m_mutex);
        m_owner = nullptr;
    }

private:
    std::mutex m_mutex;
    CTextDataHandler* m_owner;
};

RefPtr<CTextDataHandler> CTextDataHandler::Create(TNX::IPlaybackController* controller)
{
    return RefPtr<CTextDataHandler>::Adopt(new CTextDataHandler(controller));
}

CTextDataHandler::CTextDataHandler(TNX::IPlaybackController* controller) : m_controller(controller)
{
    // Without a controller there is no sink, and time and speed come only from direct calls to the
    // public methods.
    if (!m_controller)
        return;
    m_sink = new Sink(this);
    // A zero cookie tells the destructor that there is no connection to undo.
    if (FAILED(AtlAdvise(m_controller, static_cast<IDispatch*>(m_sink), vt::uuidof<TNX::_IPlaybackControllerEvents>(),
                         &m_cookie)))
        m_cookie = 0;
}

CTextDataHandler::~CTextDataHandler()
{
    if (m_sink) {
        // Detach comes first: it waits for a running event and turns later ones into no-ops, even
        // if the controller keeps its reference to the sink for longer.
        m_sink->Detach();
        if (m_cookie)
            AtlUnadvise(m_controller, vt::uuidof<TNX::_IPlaybackControllerEvents>(), m_cookie);
        m_sink->Release();
    }
}

void CTextDataHandler::AddText(TextEntry entry)
{
    CScopedLock lock(m_lock);
    // The search runs from the back, so a text that follows all pending ones is placed after one
    // comparison. In forward play with 10, 20 and 30 pending, 25 steps over 30, stops at 20 and
    // goes in between.
    auto it = m_pending.end();
    while (it != m_pending.begin()) {
        auto before = std::prev(it);
        // The source does not matter here, as RemoveTextAt also finds an entry by its time alone.
        if (before->time == entry.time)
            return;
        if (m_reverse ? before->time > entry.time : before->time < entry.time)
            break;
        it = before;
    }
    m_pending.insert(it, std::move(entry));
    if (m_pending.size() > kMaxPending)
        m_pending.pop_front();
}

void CTextDataHandler::RemoveTextsOfSource(LONG sourceKey)
{
    CScopedLock lock(m_lock);
    m_pending.remove_if([&](const TextEntry& e) { return e.sourceKey == sourceKey; });
}

void CTextDataHandler::OnPlaybackSpeed(LONG rate)
{
    CScopedLock lock(m_lock);
    m_reverse = rate < 0;
}

void CTextDataHandler::OnPlaybackTime(TNX::ITime64* time)
{
    DATE now = 0;
    // Entry times are compared with UTC. If the time cannot be read, the event is dropped.
    if (time && SUCCEEDED(time->get_UTC(&now)))
        OnPlaybackTime(now);
}

void CTextDataHandler::OnPlaybackTime(DATE now)
{
    TextEntry due;
    // Works on a copy with no list lock held, so an observer may call AddText or
    // RemoveTextsOfSource. The entry stays in the list, marked as delivered, until OnText has
    // returned.
    while (TakeDueText(now, &due)) {
        FireText(due.sourceKey, due.time, due.text);
        RemoveTextAt(due.time);
    }
}

bool CTextDataHandler::TakeDueText(DATE now, TextEntry* out)
{
    CScopedLock lock(m_lock);
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        // d is how far playback has passed the entry, in either direction; it is negative while
        // the entry still lies ahead.
        const double d = m_reverse ? it->time - now : now - it->time;
        if (d > kStaleDays) {
            it = m_pending.erase(it);
            continue;
        }
        // In forward play a text for 12:00:00 is due from just after 11:59:59.96 until just before
        // 12:00:10. At 12:00:30 it is passed over but kept, and after 12:01:00 it is erased above.
        if (d < kLeadDays && -d < kAheadDays && !it->delivered) {
            it->delivered = true;
            *out = *it;
            return true;
        }
        ++it;
    }
    return false;
}

void CTextDataHandler::RemoveTextAt(DATE time)
{
    CScopedLock lock(m_lock);
    // The entry may already be gone, for example through RemoveTextsOfSource during delivery; then
    // nothing happens.
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it)
        if (it->time == time) {
            m_pending.erase(it);
            return;
        }
}

std::size_t CTextDataHandler::PendingCount()
{
    CScopedLock lock(m_lock);
    return m_pending.size();
}

bool CTextDataHandler::Reverse()
{
    CScopedLock lock(m_lock);
    return m_reverse;
}

} // namespace Quendar
