// The warning beeper: queued tone sequences played on a worker thread of their own, so that the
// user-interface thread never waits for sound. Only kinds enabled in the mask play; the mask
// starts at 0 and the program never sets it, so by default every warning is dropped.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/base/types.h"

// Where the tones go. Tone and Pause block for their duration, as the system beep does.
class IBeepSound {
public:
    virtual ~IBeepSound() = default;
    virtual void Tone(DWORD frequencyHz, DWORD durationMs) = 0;
    virtual void Pause(DWORD durationMs) = 0;
};

// The terminal bell (when standard error is a terminal) held for the tone's length.
std::shared_ptr<IBeepSound> DefaultBeepSound();

constexpr DWORD BEEP_KIND_WARNING = 1;

class CBeeper {
public:
    explicit CBeeper(std::shared_ptr<IBeepSound> sound = DefaultBeepSound());
    // Ends the worker (after the entry it is sounding) before the queue goes.
    virtual ~CBeeper();
    CBeeper(const CBeeper&) = delete;
    CBeeper& operator=(const CBeeper&) = delete;

    // The warning: 440 Hz for 100 ms once (pause 50 ms), queued only when kind 1 is enabled.
    void Beep();
    // Queues one entry; the worker plays it when its kind is enabled then and count > 0:
    // count tones with a pause between each two.
    void Queue(DWORD kinds, DWORD frequencyHz, DWORD durationMs, WORD count, DWORD pauseMs);

    // Asks the worker to end after the tone in progress; queued entries no longer sound. The
    // destructor does this first.
    void RequestStop();

    void SetEnabledKinds(DWORD mask) { m_enabledKinds.store(mask, std::memory_order_relaxed); }
    DWORD EnabledKinds() const { return m_enabledKinds.load(std::memory_order_relaxed); }
    std::size_t QueuedCount() const;
    bool WorkerRunning() const { return m_workerRunning.load(std::memory_order_acquire); }

private:
    struct Entry {
        DWORD kinds;
        DWORD frequency;
        DWORD duration;
        WORD count;
        DWORD pause;
    };
    void Work();

    std::shared_ptr<IBeepSound> m_sound;
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_wakeSignalled = false;
    bool m_stop = false;
    std::deque<Entry> m_queue;
    std::atomic<DWORD> m_enabledKinds{0};
    std::atomic<bool> m_workerRunning{false};
    std::thread m_worker;
};

// Creates the process's beeper on first use (destroyed at exit) and beeps.
void PlayWarningBeep();
// The process's beeper, null before the first PlayWarningBeep.
CBeeper* GetWarningBeeper();
