/*
 * Runs CBeeper with a recorder in place of the real sound. The beeper's worker calls Tone and
 * Pause, which append text to a list under a lock; the test thread waits until the list is long
 * enough and compares it. Hold keeps the worker inside a tone, so a test can act at a known
 * moment. The last test uses the process-wide warning beeper instead.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "common/beeper.h"

namespace {

// Records what would sound; lets a test hold the worker inside a tone.
class RecordingSound final : public IBeepSound {
public:
    void Tone(DWORD frequency, DWORD duration) override
    {
        std::unique_lock lock(m_lock);
        // Recorded before the wait below, so a test can see that a tone has begun while it is
        // still held.
        events.push_back("tone " + std::to_string(frequency) + " " + std::to_string(duration));
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !hold; });
    }
    void Pause(DWORD duration) override
    {
        std::lock_guard lock(m_lock);
        events.push_back("pause " + std::to_string(duration));
        m_changed.notify_all();
    }
    bool WaitForEvents(std::size_t n)
    {
        std::unique_lock lock(m_lock);
        // The time limit turns a worker that never plays into a failed test instead of a hang.
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return events.size() >= n; });
    }
    std::vector<std::string> Events()
    {
        std::lock_guard lock(m_lock);
        return events;
    }
    void Hold(bool on)
    {
        std::lock_guard lock(m_lock);
        hold = on;
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> events;
    bool hold = false;
};

TEST(BeeperTest, WithNoKindEnabledTheWarningIsDroppedWhenQueued)
{
    auto sound = std::make_shared<RecordingSound>();
    {
        // The inner scope destroys the beeper, which joins its worker, so no event can arrive
        // after the list is read.
        CBeeper beeper(sound);
        EXPECT_EQ(beeper.EnabledKinds(), 0u);
        beeper.Beep();
        EXPECT_EQ(beeper.QueuedCount(), 0u);
    }
    EXPECT_TRUE(sound->Events().empty());
}

TEST(BeeperTest, TheWarningSoundsOnceWithoutPause)
{
    auto sound = std::make_shared<RecordingSound>();
    CBeeper beeper(sound);
    beeper.SetEnabledKinds(BEEP_KIND_WARNING);
    beeper.Beep();
    // A pause or a second warning tone would be recorded ahead of the marker, and the comparison
    // would show it.
    beeper.Queue(BEEP_KIND_WARNING, 1000, 10, 1, 0); // a marker after it
    ASSERT_TRUE(sound->WaitForEvents(2));
    EXPECT_EQ(sound->Events(), (std::vector<std::string>{"tone 440 100", "tone 1000 10"}));
}

TEST(BeeperTest, EntriesPlayTheirCountWithPausesBetweenAndDisabledOnesAreSkipped)
{
    auto sound = std::make_shared<RecordingSound>();
    CBeeper beeper(sound);
    beeper.SetEnabledKinds(0x1 | 0x4);
    beeper.Queue(0x2, 500, 20, 2, 5); // kind not enabled
    beeper.Queue(0x4, 600, 30, 0, 5); // no repetitions
    // Three tones with a pause between neighbours make 3 + 2 = 5 events; no pause follows the last
    // tone. The two entries before it add nothing.
    beeper.Queue(0x4, 700, 40, 3, 15); // three tones, two pauses
    ASSERT_TRUE(sound->WaitForEvents(5));
    EXPECT_EQ(sound->Events(),
              (std::vector<std::string>{"tone 700 40", "pause 15", "tone 700 40", "pause 15", "tone 700 40"}));
}

TEST(BeeperTest, AStopEndsTheWorkerAfterTheToneInProgress)
{
    auto sound = std::make_shared<RecordingSound>();
    {
        CBeeper beeper(sound);
        beeper.SetEnabledKinds(1);
        // Set before the first entry is queued, or the worker could finish the tone before the
        // stop is requested.
        sound->Hold(true);
        beeper.Queue(1, 300, 10, 1, 0);
        // From here the worker is known to be inside tone 300, so 301 and 302 are still waiting
        // when the stop comes.
        ASSERT_TRUE(sound->WaitForEvents(1));
        beeper.Queue(1, 301, 10, 1, 0);
        beeper.Queue(1, 302, 10, 1, 0);
        beeper.RequestStop();
        sound->Hold(false);
    }
    // The stop came between entries: nothing after the tone in progress sounded.
    EXPECT_EQ(sound->Events(), (std::vector<std::string>{"tone 300 10"}));
}

TEST(BeeperTest, DestroyingAnIdleBeeperEndsItsWorker)
{
    auto sound = std::make_shared<RecordingSound>();
    auto beeper = std::make_unique<CBeeper>(sound);
    beeper.reset(); // joins; a hang here is the failure
    EXPECT_TRUE(sound->Events().empty());
}

TEST(BeeperTest, TheFirstWarningStartsTheProcessBeeper)
{
    // Holds only while nothing earlier in this process has played a warning, since the beeper is
    // created on first use and then kept.
    EXPECT_EQ(GetWarningBeeper(), nullptr);
    PlayWarningBeep();
    CBeeper* beeper = GetWarningBeeper();
    ASSERT_NE(beeper, nullptr);
    // With no kind enabled the warning is dropped on queueing, so the count is 0 without waiting
    // for the worker.
    EXPECT_EQ(beeper->QueuedCount(), 0u);
    EXPECT_EQ(beeper->EnabledKinds(), 0u);
    PlayWarningBeep();
    EXPECT_EQ(GetWarningBeeper(), beeper);
}

} // namespace
