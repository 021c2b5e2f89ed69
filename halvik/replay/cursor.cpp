// The pipeline's cursor operations: seek, group retrieval with its waits, the moves and the
// audio that goes with them. Calls hold the main lock but while they wait on a condition.
#include <chrono>
#include <cmath>

#include "datastream.h"
#include "gop.h"
#include "qenlib/tasks.h"

namespace Kelta {
namespace {

// One clock is made per call and shared by the waits in it, so together they stay within a single
// timeout.
class Clock {
public:
    Clock() : m_start(std::chrono::steady_clock::now()) {}
    double elapsedMs() const
    {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_start).count();
    }
    // What is left of `timeoutMs`; 0 when it is used up.
    std::uint32_t rest(std::uint32_t timeoutMs) const
    {
        const double left = static_cast<double>(timeoutMs) - elapsedMs();
        // Less than a whole millisecond counts as used up: 500 with 499.4 gone leaves 0.6 and
        // gives 0. A negative rest never reaches the cast.
        return left >= 1.0 ? static_cast<std::uint32_t>(left) : 0;
    }

private:
    std::chrono::steady_clock::time_point m_start;
};

// Waits on `condition` until `done` or the time is up; false on time-out. A rest of 0 is no
// wait without limit (which is what 0 means to the condition) but the end of the wait.
template <class Done>
bool WaitFor(qenlib::Condition& condition, std::unique_lock<std::mutex>& lock, const Clock& clock,
             std::uint32_t timeoutMs, Done done)
{
    while (!done()) {
        const std::uint32_t rest = clock.rest(timeoutMs);
        // A wake-up need not mean that `done` holds, so the loop tests again with what time is
        // left; after a time-out the final test still accepts a change that came just then.
        if (rest == 0 || !condition.wait(lock, rest))
            return done();
    }
    return true;
}

// The caller gets the buffer's own array, not a copy; it holds until the buffer changes, and
// retrieveGop() clears m_gopBuffer at its start.
void HandOut(std::vector<MediaItem*>& buffer, MediaItem*** items, std::uint32_t* count)
{
    *items = buffer.empty() ? nullptr : buffer.data();
    *count = static_cast<std::uint32_t>(buffer.size());
}

} // namespace

void DataStream::cursorDebug(const std::string& line)
{
    debugTrace(false, "%s", line.c_str());
}

bool DataStream::seek(double t)
{
    // The client takes whole seconds, cut off below. In reverse 12.7 becomes 13.7 and is sent as
    // 13, which is not before the wanted time, as 12 would be.
    if (m_direction[kVideo] < 0)
        t += 1.0;
    if (t < 0)
        t = 0;
    // Reset before the request goes out, so nothing of the old stream is left to satisfy the waits
    // in retrieveGop().
    m_waitingForStartOfStream = true;
    m_startOfStreamWithoutMoveTo = {false, false};
    m_timingValid = false;
    clearQueues();
    cursorDebug(gop::Format("DataStream: Seeking to %u (actual seek time %f)", static_cast<unsigned>(t), t));
    if (!m_client)
        return false;
    m_hardwareSpeed = m_direction[kVideo] * kFastSpeed;
    return m_client->seekAndPlay(static_cast<std::uint32_t>(t), m_hardwareSpeed, false);
}

// Gets the next GOP into m_gopBuffer with the main lock held, except while a condition waits. It
// passes up to three waits in turn, for the start of stream (after a seek only), the timing
// reference and a queue that gop::Ready() accepts, all on one clock; a cancel ends each of them.
// An empty GOP can still be a success: move() then asks again, and moveTo() leaves it to
// gop::Judge().
bool DataStream::retrieveGop(std::unique_lock<std::mutex>& lock, bool isSeek, std::uint32_t timeoutMs,
                             double* nextKeyTime)
{
    const auto debug = [this](const std::string& line) { cursorDebug(line); };
    m_gopBuffer.clear();
    *nextKeyTime = -1.0;
    const Clock clock;
    {
        // Taken inside the main lock, as setFlags() does through setExportSpeed(); the opposite
        // order could deadlock.
        std::lock_guard exportLock(m_exportLock);
        if (m_exportRequested)
            m_normalSpeed = std::abs(m_exportSpeed);
    }
    speedControl();

    // m_cancel is part of the condition, so a cancelled wait reaches the test below and is not
    // reported as a time-out.
    if (isSeek && m_waitingForStartOfStream && !WaitFor(m_startOfStream[kVideo], lock, clock, timeoutMs, [this] {
            return !m_waitingForStartOfStream || m_cancel;
        })) {
        debugTrace(false, "Video: Timeout while waiting for start of stream");
        return false;
    }
    if (m_cancel) {
        debugTrace(false, "Video: Canceling GOP retrieval");
        return false;
    }
    // A cancel passes here too and is caught at the top of the loop.
    if (!WaitFor(m_timingReference[kVideo], lock, clock, timeoutMs, [this] { return m_timingValid || m_cancel; })) {
        debugTrace(false, "Video: Timeout while waiting for recording timing reference");
        return false;
    }
    const int direction = m_direction[kVideo];
    for (;;) {
        if (m_cancel) {
            debugTrace(false, "Video: Canceling GOP retrieval");
            return false;
        }
        bool reorder = false;
        if (gop::Ready(m_queues[kVideo], direction, &reorder)) {
            if (reorder)
                gop::Reorder(m_queues[kVideo]);
            break;
        }
        const std::uint32_t rest = clock.rest(timeoutMs);
        if (rest == 0 || !m_itemArrived[kVideo].wait(lock, rest)) {
            if (m_cancel)
                continue;
            // An item may have arrived just as the time ran out, so the queue gets a last look.
            bool again = false;
            if (gop::Ready(m_queues[kVideo], direction, &again)) {
                if (again)
                    gop::Reorder(m_queues[kVideo]);
                break;
            }
            debugTrace(false, "Video: Timeout while waiting for next item");
            return false;
        }
    }
    // A plain move continues a running stream, so it is refused between a seek and the moveTo()
    // retrieval that takes up the new stream.
    if (!isSeek) {
        if (m_waitingForStartOfStream) {
            debugTrace(false, "Video: MoveNext/Previous not supported while waiting on a start of stream");
            return false;
        }
        if (m_startOfStreamWithoutMoveTo[kVideo]) {
            debugTrace(false,
                       "Video: MoveNext/Previous not supported when start of stream has been received but no MoveTo "
                       "has been called");
            return false;
        }
    } else {
        if (!m_startOfStreamWithoutMoveTo[kVideo]) {
            debugTrace(false, "Video: Start of stream has not been received so far, execution of MoveTo not possible");
            return false;
        }
        // Must be cleared here: moveTo() makes its later rounds with isSeek false, and the test
        // above would refuse them.
        m_startOfStreamWithoutMoveTo[kVideo] = false;
    }
    m_gopBuffer = gop::Take(m_queues[kVideo], direction, this, nextKeyTime, debug);
    if (!gop::Repair(m_gopBuffer, !isSeek, direction, m_history, debug))
        return false;
    if (m_gopBuffer.empty()) {
        cursorDebug("Video: Returning empty GOP");
    } else if (m_gopBuffer.size() == 1 && m_gopBuffer[0]->isGapStart()) {
        const MediaItem* g = m_gopBuffer[0];
        cursorDebug(gop::Format("Video: Returning gap start at %f%s%s", g->time,
                                g->recordingStart ? ", recording start flag is set" : "",
                                g->recordingEnd ? ", recording end flag is set" : ""));
    } else {
        cursorDebug(gop::Format("Video: Returning GOP with %d item(s), range %f to %f, next key item timestamp is %f",
                                static_cast<int>(m_gopBuffer.size()), m_gopBuffer.front()->time,
                                m_gopBuffer.back()->time, *nextKeyTime));
    }
    return true;
}

bool DataStream::move(int direction, std::uint32_t timeoutMs, MediaItem*** items, std::uint32_t* count)
{
    *items = nullptr;
    *count = 0;
    // Started before the lock is taken, so time spent waiting for the lock counts against the
    // timeout.
    const Clock clock;
    std::unique_lock lock(m_lock);
    const char* name = m_direction[kVideo] == 1 ? "Next" : "Previous";
    cursorDebug(gop::Format("Video: Starting with execution of Move%s", name));
    if (!m_client)
        return false;
    if (direction != m_direction[kVideo]) {
        debugTrace(false, "Video: Playback direction change without MoveTo not supported");
        return false;
    }
    for (;;) {
        if (m_cancel) {
            debugTrace(false, "Video: Canceling Move%s call", name);
            return false;
        }
        const std::uint32_t rest = clock.rest(timeoutMs);
        if (rest == 0) {
            debugTrace(false, "Video: Failed to get next GOP because of a timeout");
            return false;
        }
        double nextKey = -1;
        if (!retrieveGop(lock, false, rest, &nextKey)) {
            debugTrace(false, "Video: Failed to get next GOP");
            return false;
        }
        if (m_gopBuffer.empty())
            continue;
        cursorDebug(gop::Format("Video: Move%s response time %fms", name, clock.elapsedMs()));
        HandOut(m_gopBuffer, items, count);
        return true;
    }
}

bool DataStream::moveTo(std::uint32_t timeoutMs, double x, MediaItem*** items, std::uint32_t* count)
{
    *items = nullptr;
    *count = 0;
    const Clock clock;
    std::unique_lock lock(m_lock);
    cursorDebug("Video: Starting with execution of MoveTo");
    if (!m_client)
        return false;
    // Forgets an earlier cancel. move() does not do so and keeps failing while the flag is set.
    m_cancel = false;
    seek(x);
    const auto debug = [this](const std::string& line) { cursorDebug(line); };
    // Only the first round waits for the start of stream; the later ones read on in the same
    // stream until gop::Judge() accepts or fails a GOP or the time is up.
    for (bool first = true;; first = false) {
        const std::uint32_t rest = clock.rest(timeoutMs);
        if (rest == 0) {
            debugTrace(false, "Video: Timeout while waiting for the correct GOP after a seek");
            return false;
        }
        double nextKey = -1;
        if (!retrieveGop(lock, first, rest, &nextKey)) {
            debugTrace(false, "Video: Failed to get next GOP while waiting on a GOP containing the seek time %f", x);
            return false;
        }
        switch (gop::Judge(m_gopBuffer, nextKey, x, m_direction[kVideo], m_lenientSeek, m_history, debug)) {
        case gop::Verdict::Accept:
            cursorDebug(gop::Format("Video: MoveTo response time: %fms", clock.elapsedMs()));
            HandOut(m_gopBuffer, items, count);
            return true;
        case gop::Verdict::Fail:
            return false;
        case gop::Verdict::Discard:
            break;
        }
        cursorDebug(gop::Format("Video: Discarding returned GOP after seek to %f because of its unacceptable "
                                "timestamp range, trying to get next GOP.",
                                x));
        // retrieveGop() only clears the vector of raw pointers, so discarded items have to be
        // released before it is called again.
        ReleaseItems(m_gopBuffer);
        if (m_cancel) {
            debugTrace(false, "Video: Canceling MoveTo call");
            return false;
        }
    }
}

bool DataStream::audioItems(double upTo, MediaItem*** items, std::uint32_t* count)
{
    // Locks for itself, so the caller must not hold the main lock; moveForward() calls it after
    // move() has released it.
    std::lock_guard lock(m_lock);
    // A buffer apart from m_gopBuffer, so the video array handed out before stays as it is.
    m_audioBuffer = gop::TakeAudio(m_queues[kAudio], upTo);
    HandOut(m_audioBuffer, items, count);
    return true;
}

bool DataStream::moveForward(std::uint32_t timeoutMs, MediaItem*** video, std::uint32_t* videoCount, MediaItem*** audio,
                             std::uint32_t* audioCount)
{
    *audio = nullptr;
    *audioCount = 0;
    if (!move(1, timeoutMs, video, videoCount))
        return false;
    // The last video item's time is the limit for the audio. Without audio the call still
    // succeeds, with a count of 0.
    if (*videoCount)
        audioItems((*video)[*videoCount - 1]->time, audio, audioCount);
    return true;
}

bool DataStream::moveReverse(std::uint32_t timeoutMs, MediaItem*** video, std::uint32_t* videoCount)
{
    return move(-1, timeoutMs, video, videoCount);
}

void DataStream::setFlags(int medium, std::uint32_t flags)
{
    std::lock_guard lock(m_lock);
    if (medium < 0 || medium > 1)
        return;
    m_flags[medium] = flags;
    // The value 4 counts only together with 1: flags 5 set -1, flags 1 set 1, and 4 alone leaves
    // the direction as it was.
    if (flags & 1)
        m_direction[medium] = flags & 4 ? -1 : 1;
    if (medium == kVideo && (flags & 0x10))
        setExportSpeed(200);
}

void DataStream::setExportSpeed(int speed)
{
    // Needs only the export lock; the speed is picked up when retrieveGop() next runs.
    std::lock_guard lock(m_exportLock);
    m_exportSpeed = speed;
    m_exportRequested = true;
}

} // namespace Kelta
