// Recorded text during replay: the texts a replay stream finds ahead of its position wait in the
// track's CTextDataHandler until the playback controller's time reaches them, then go through
// CTextEventsSource to the data stream registered under the text's source number.
#pragma once

#include <list>
#include <map>

#include <QString>

#include "platform/com/ptr.h"
#include "quendar/runtime/lock.h"
#include "records/refcounted.h"
#include "tarnix/playback.h"
#include "tarnix/time64.h"

namespace Quendar {

struct TextEntry {
    bool delivered = false;
    LONG sourceKey = 0;
    DATE time = 0;
    QString text;
};

class ITextEventsObserver {
public:
    virtual void OnText(LONG sourceKey, DATE time, const QString& text) = 0;

protected:
    ~ITextEventsObserver() = default;
};

class CTextEventsSource : public CRL_RefCounted {
public:
    // Replaces an observer registered under the same key. Waits for a delivery in progress.
    void RegisterTextObserver(ITextEventsObserver* observer, LONG sourceKey);
    void UnregisterTextObserver(LONG sourceKey);
    // Nothing happens without an observer for the key.
    void FireText(LONG sourceKey, DATE time, const QString& text);

private:
    CRL_CriticalSection m_observersLock; // held while an observer runs
    std::map<LONG, ITextEventsObserver*> m_observers;
};

class CTextDataHandler : public CTextEventsSource {
public:
    static constexpr std::size_t kMaxPending = 5000;

    // Hooks the controller's PlaybackTime and PlaybackSpeed events (when it has them).
    static RefPtr<CTextDataHandler> Create(TNX::IPlaybackController* controller);

    // Keeps the list in play order; an entry with the time of a pending one is dropped; beyond
    // 5000 the front entry goes.
    void AddText(TextEntry entry);
    void RemoveTextsOfSource(LONG sourceKey);
    void OnPlaybackTime(TNX::ITime64* time);
    void OnPlaybackTime(DATE now);
    void OnPlaybackSpeed(LONG rate);

    std::size_t PendingCount();
    bool Reverse();

protected:
    ~CTextDataHandler() override;

private:
    class Sink;
    explicit CTextDataHandler(TNX::IPlaybackController* controller);
    bool TakeDueText(DATE now, TextEntry* out);
    void RemoveTextAt(DATE time);

    CComPtr<TNX::IPlaybackController> m_controller;
    Sink* m_sink = nullptr;
    DWORD m_cookie = 0;
    CRL_CriticalSection m_lock;
    std::list<TextEntry> m_pending;
    bool m_reverse = false;
};

} // namespace Quendar
