/*
 * Plays queued tone entries on a worker thread that lives as long as its CBeeper. Callers append
 * entries under the lock and signal; the worker takes them out in order and sounds them with the
 * lock released. Stopping uses the same signal, so a sleeping worker wakes for it too.
 */
#include "common/beeper.h"

#include <cstdio>

#include <unistd.h>

#include "platform/thread/thread.h"

namespace {

class TerminalBell final : public IBeepSound {
public:
    // The bell has no pitch, so the frequency is ignored. The sleep runs even without a terminal,
    // which keeps the timing the same.
    void Tone(DWORD, DWORD durationMs) override
    {
        if (::isatty(STDERR_FILENO)) {
            std::fputc('\a', stderr);
            std::fflush(stderr);
        }
        Sleep(durationMs);
    }
    void Pause(DWORD durationMs) override { Sleep(durationMs); }
};

std::atomic<CBeeper*> g_warningBeeper{nullptr};

} // namespace

std::shared_ptr<IBeepSound> DefaultBeepSound()
{
    return std::make_shared<TerminalBell>();
}

CBeeper::CBeeper(std::shared_ptr<IBeepSound> sound) : m_sound(sound ? std::move(sound) : DefaultBeepSound())
{
    // Started in the body, once the members Work uses have been built.
    m_worker = std::thread([this] { Work(); });
}

CBeeper::~CBeeper()
{
    RequestStop();
    if (m_worker.joinable())
        m_worker.join();
}

void CBeeper::RequestStop()
{
    {
        std::lock_guard guard(m_lock);
        m_stop = true;
        m_wakeSignalled = true;
    }
    m_wake.notify_all();
}

void CBeeper::Beep()
{
    if (EnabledKinds() & BEEP_KIND_WARNING)
        Queue(BEEP_KIND_WARNING, 440, 100, 1, 50);
}

void CBeeper::Queue(DWORD kinds, DWORD frequencyHz, DWORD durationMs, WORD count, DWORD pauseMs)
{
    {
        std::lock_guard guard(m_lock);
        m_queue.push_back(Entry{kinds, frequencyHz, durationMs, count, pauseMs});
        m_wakeSignalled = true;
    }
    m_wake.notify_one();
}

std::size_t CBeeper::QueuedCount() const
{
    std::lock_guard guard(m_lock);
    return m_queue.size();
}

void CBeeper::Work()
{
    vt::SetCurrentThreadName("Beeper");
    m_workerRunning.store(true, std::memory_order_release);
    std::unique_lock lock(m_lock);
    while (!m_stop) {
        // The flag keeps a signal sent before the wait began. One signal may stand for several
        // entries, so the inner loop empties the queue.
        m_wake.wait(lock, [this] { return m_wakeSignalled; });
        m_wakeSignalled = false;
        while (!m_stop && !m_queue.empty()) {
            const Entry e = m_queue.front();
            m_queue.pop_front();
            // The mask is read again here, so an entry whose kind was disabled after queueing is
            // dropped.
            if ((e.kinds & EnabledKinds()) == 0 || e.count == 0)
                continue;
            lock.unlock();
            // A count of 3 gives tone, pause, tone, pause, tone. m_stop is not read until the
            // whole entry has sounded.
            for (WORD n = e.count; n >= 1; --n) {
                m_sound->Tone(e.frequency, e.duration);
                if (n > 1)
                    m_sound->Pause(e.pause);
            }
            lock.lock();
        }
    }
    m_workerRunning.store(false, std::memory_order_release);
}

void PlayWarningBeep()
{
    static CBeeper beeper;
    g_warningBeeper.store(&beeper, std::memory_order_release);
    beeper.Beep();
}

CBeeper* GetWarningBeeper()
{
    return g_warningBeeper.load(std::memory_order_acquire);
}
