/*
 * Steps through a recording group by group, in both directions, over a connection that delivers
 * video groups, audio items and gap notifications. Video calls run attempts under a retry loop; an
 * attempt seeks or moves and replaces a notification with a neighbouring real group. A copy of the
 * last group, its time span, the direction and the boundary flag carry over between calls and
 * decide whether a step becomes a new seek. Audio fetched along with forward video goes into a
 * history with its own lock, and audio calls are served from there. Item references are counted by
 * hand.
 */
#include "fenwocursor.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "datastream.h"

namespace Kelta {
namespace {

std::atomic<std::uint32_t> g_cursors{0};

class Clock {
public:
    double ms() const
    {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_start).count();
    }
    std::uint32_t elapsed() const { return static_cast<std::uint32_t>(ms() + 0.5); }

private:
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

// Time left of a timeout, but no less than 100 ms, so that a follow-up call gets a chance after a
// slow first one. Of 5000 ms, 1200 used leave 3800, while 4950 used give 100 and not 50; the total
// can therefore run past the timeout.
std::uint32_t AtLeast100(std::uint32_t timeoutMs, const Clock& clock)
{
    const std::uint32_t e = clock.elapsed();
    return e + 100 > timeoutMs ? 100 : timeoutMs - e;
}

// A gap start item at the front makes the set a notification. Its two flags tell which:
// recordingStart, recordingEnd, neither for a gap inside the recording, both for a track without
// recording.
bool StartsWithNotification(const std::vector<MediaItem*>& items)
{
    return !items.empty() && items.front()->isGapStart();
}

// Copies the pointers and takes no references: those that came with the items pass to `out`. The
// former content of `out` is overwritten without a release, so it must have been released before.
void Copy(MediaItem** items, std::uint32_t count, std::vector<MediaItem*>& out)
{
    out.assign(items, items + count);
}

// Carries the cursor's calls over to the pipeline. It keeps a bare pointer and no reference, so
// the pipeline must outlive it.
class PipelineConnection final : public CursorConnection {
public:
    explicit PipelineConnection(DataStream* s) : m_stream(s) {}
    bool prepareSeek(int exportSpeed, std::uint32_t flags) override
    {
        m_stream->setExportSpeed(exportSpeed);
        m_stream->setFlags(kVideo, flags);
        m_stream->setLenientSeek(true);
        return true;
    }
    bool moveTo(std::uint32_t timeoutMs, double seconds, std::vector<MediaItem*>& video) override
    {
        MediaItem** items = nullptr;
        std::uint32_t count = 0;
        // Pointer and count start at null and 0 and are copied on failure too. Items handed out by
        // a failing call thus still reach the caller for release, and a call that sets nothing
        // gives an empty list.
        const bool ok = m_stream->moveTo(timeoutMs, seconds, &items, &count);
        Copy(items, count, video);
        return ok;
    }
    bool moveForward(std::uint32_t timeoutMs, std::vector<MediaItem*>& video, std::vector<MediaItem*>& audio) override
    {
        MediaItem **v = nullptr, **a = nullptr;
        std::uint32_t vc = 0, ac = 0;
        const bool ok = m_stream->moveForward(timeoutMs, &v, &vc, &a, &ac);
        Copy(v, vc, video);
        Copy(a, ac, audio);
        return ok;
    }
    bool moveReverse(std::uint32_t timeoutMs, std::vector<MediaItem*>& video) override
    {
        MediaItem** v = nullptr;
        std::uint32_t vc = 0;
        const bool ok = m_stream->moveReverse(timeoutMs, &v, &vc);
        Copy(v, vc, video);
        return ok;
    }
    void audioItems(double upTo, std::vector<MediaItem*>& audio) override
    {
        MediaItem** a = nullptr;
        std::uint32_t ac = 0;
        // The result is dropped, so missing audio does not make a video seek fail.
        m_stream->audioItems(upTo, &a, &ac);
        Copy(a, ac, audio);
    }
    double trackStartTime() override { return m_stream->trackStartTime(); }
    double trackEndTime() override { return m_stream->trackEndTime(); }
    bool failureIsFinal() override
    {
        {
            // The cancel flag and the client are guarded by the main lock, which is given up again
            // before the connection state is asked for.
            std::lock_guard lock(m_stream->m_lock);
            if (m_stream->m_cancel || !m_stream->m_client)
                return true;
        }
        return m_stream->connectionState() == creConnectionFailure;
    }

private:
    DataStream* m_stream;
};

} // namespace

std::unique_ptr<CursorConnection> ConnectionOf(DataStream* stream)
{
    return std::make_unique<PipelineConnection>(stream);
}

void FenwoPlaybackCursor::Install()
{
    DataStream::setCursorFactory([](DataStream* s) { return std::make_shared<FenwoPlaybackCursor>(ConnectionOf(s)); });
}

void FenwoPlaybackCursor::Set::release()
{
    ReleaseItems(main);
    ReleaseItems(secondary);
}

// Takes one more reference on each item, so the copy and the original must both be released.
FenwoPlaybackCursor::Set FenwoPlaybackCursor::Set::copy() const
{
    Set out{main, secondary};
    for (MediaItem* i : out.main)
        i->addRef();
    for (MediaItem* i : out.secondary)
        i->addRef();
    return out;
}

FenwoPlaybackCursor::FenwoPlaybackCursor(std::unique_ptr<CursorConnection> connection)
    : m_connection(std::move(connection)), m_identity(g_cursors.fetch_add(1) + 1)
{
}

FenwoPlaybackCursor::~FenwoPlaybackCursor()
{
    m_lastReturned.release();
    for (MediaItem* i : m_audioHistory)
        i->release();
    m_audioHistory.clear();
}

// The budget is a whole multiple of 3000 ms, from 3000 to 60000, and at least 30000 in export
// mode. A timeout of 2000 gives 3000, 10000 gives 3 * 3000 = 9000 (30000 when exporting), and
// 90000 is capped at 20 * 3000 = 60000.
std::uint32_t FenwoPlaybackCursor::RetryBudgetMs(long timeoutMs, bool exportMode)
{
    const long t = std::max<long>(timeoutMs, 3000);
    long multiplier = t <= 3000 ? 1 : std::min<long>(t / 3000, 20);
    if (exportMode)
        multiplier = std::max<long>(multiplier, 10);
    return static_cast<std::uint32_t>(multiplier * 3000);
}

// Repeats the attempt until it succeeds, the budget is spent or the failure is final. The budget
// is checked after an attempt, so at least one runs and the last may end past it. The caller's
// timeout sets this budget only; the attempts themselves work with kStepTimeoutMs.
template <class Attempt>
bool FenwoPlaybackCursor::retry(const char* name, long timeoutMs, bool logToFile, bool setsBoundary, Attempt attempt)
{
    m_logToFile = logToFile;
    if (logToFile)
        m_log.open("FenwoPlaybackCursorMonitor", m_identity);
    const std::uint32_t budget = RetryBudgetMs(timeoutMs, m_exportMode);
    const Clock clock;
    for (int trials = 1;; ++trials) {
        if (attempt())
            return true;
        // Makes the next trial of a step start with a seek to the last known group instead of
        // moving on from wherever the failed move left the connection.
        if (setsBoundary)
            m_boundary = true;
        const std::uint32_t elapsed = clock.elapsed();
        // Cancelled, no client or a failed connection: another attempt cannot help.
        if (elapsed >= budget || m_connection->failureIsFinal()) {
            m_log.log("Error: Finally failed to execute %s after %d trials", name, trials);
            return false;
        }
        m_log.log("Warning: Failed to execute %s (trial %d), trying again", name, trials);
        // The elapsed time is below the budget here, so the unsigned subtraction cannot wrap, and
        // the pause is cut to what the budget leaves.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(kRetryPauseMs, budget - elapsed)));
    }
}

bool FenwoPlaybackCursor::MoveTo(int mediaKind, double seekTime, long timeoutMs, bool logToFile, bool exportMode,
                                 std::vector<MediaItem*>& items)
{
    items.clear();
    // Audio is answered from the history that the video moves fill, without a retry and without
    // asking the connection.
    if (mediaKind != 0)
        return audioMove(true, seekTime, items);
    // Stays in force for the steps that follow, which take no mode of their own but use it for
    // their retry budget.
    m_exportMode = exportMode;
    return retry("MoveTo", timeoutMs, logToFile, false, [&] {
        Set set;
        if (!moveToAttempt(seekTime, set))
            return false;
        hand(set, items);
        return true;
    });
}

bool FenwoPlaybackCursor::step(bool forward, int mediaKind, long timeoutMs, bool logToFile,
                               std::vector<MediaItem*>& items)
{
    items.clear();
    if (mediaKind != 0)
        return audioMove(false, 0, items);
    return retry(forward ? "MoveNext" : "MovePrevious", timeoutMs, logToFile, true, [&] {
        Set set;
        if (!moveAttempt(forward, set))
            return false;
        hand(set, items);
        return true;
    });
}

// Passes the references on the main items to the caller, who has to release them. A successful
// attempt has already moved its audio into the history, so releasing the secondary items takes
// nothing from there.
void FenwoPlaybackCursor::hand(Set& set, std::vector<MediaItem*>& items)
{
    items = std::move(set.main);
    set.main.clear();
    ReleaseItems(set.secondary);
}

// Keeps a copy with references of its own, so cutting or releasing the group that is handed out
// leaves the remembered one whole.
void FenwoPlaybackCursor::remember(const Set& set)
{
    Set copy = set.copy();
    m_lastReturned.release();
    m_lastReturned = std::move(copy);
}

// Seeks forward and resets what steps rely on: the direction, the boundary flag, the note of an
// empty track and the audio history. On success `out` holds the group to hand out, or nothing for
// a track without recording.
bool FenwoPlaybackCursor::moveToAttempt(double seekTime, Set& out)
{
    const Clock clock;
    m_log.write(CursorLog::Separator('V'));
    m_log.log("MoveTo %s with timeout %ldms%s", when(seekTime).c_str(), static_cast<long>(kStepTimeoutMs),
              m_exportMode ? " (export mode)" : "");
    {
        // Audio from before the seek no longer fits the video. The reset flag keeps audio calls
        // empty until an audio MoveTo sets a position in the new history.
        std::lock_guard lock(m_audioLock);
        for (MediaItem* i : m_audioHistory)
            i->release();
        m_audioHistory.clear();
        m_audioReset = true;
        m_audioPosition = 0;
    }
    m_boundary = false;
    m_noRecording = false;
    m_direction = 1;
    bool boundary = false;
    if (!seekStep(true, kStepTimeoutMs, seekTime, out, &boundary)) {
        m_log.log("Error: Failed to execute MoveTo in forward direction");
        // With both ends at the requested time and the boundary flag set, a step after this
        // failure seeks to that time in either direction.
        m_first = m_last = seekTime;
        m_boundary = true;
        return false;
    }
    m_boundary = boundary;
    // The whole group is remembered and measured before it is cut to its first item below, so
    // later steps compare against its full time span.
    remember(out);
    m_first = out.first();
    m_last = out.last();
    if (m_keyItemsOnly) {
        for (std::size_t i = 1; i < out.main.size(); ++i)
            out.main[i]->release();
        // A successful seekStep leaves at least one item, so this only shrinks the list; growing
        // it would add a null pointer.
        out.main.resize(1);
    }
    // A track without recording is a success with zero items, not an error. The seek time is kept
    // because moveAttempt repeats this seek instead of stepping.
    if (out.main.size() == 1 && out.main[0]->isGapStart() && out.main[0]->recordingStart && out.main[0]->recordingEnd) {
        m_log.log("Discarding empty media item which indicates a track without recording, returning zero items "
                  "instead");
        ReleaseItems(out.main);
        m_noRecording = true;
        m_noRecordingSeek = seekTime;
    }
    toAudioHistory(out.secondary);
    m_log.log("MoveTo response time %.3fms", clock.ms());
    m_log.write(CursorLog::Separator('V'));
    return true;
}

// Moves on from `set` until the notification of the recording's end (forward) or start (reverse)
// comes, and returns the group before it in `out`. It consumes `set` and releases what it holds on
// failure. If `set` already is that notification, `out` comes back empty and the caller has to
// treat that as a failure.
bool FenwoPlaybackCursor::walkToBoundary(bool forward, std::uint32_t timeoutMs, Set& set, Set& out)
{
    const Clock clock;
    Set remembered;
    for (;;) {
        const bool atEnd = StartsWithNotification(set.main) &&
                           (forward ? set.main.front()->recordingEnd : set.main.front()->recordingStart);
        if (atEnd)
            break;
        // Only the latest group is kept while walking; once the notification arrives, it is the
        // one next to the boundary.
        remembered.release();
        remembered = std::move(set);
        set = Set{};
        const double left = static_cast<double>(timeoutMs) - clock.ms();
        if (left < 1.0) {
            m_log.log(forward ? "Error: Timeout while waiting for end of recording notification"
                              : "Error: Timeout while waiting for start of recording notification");
            remembered.release();
            return false;
        }
        const bool ok = forward ? m_connection->moveForward(static_cast<std::uint32_t>(left), set.main, set.secondary)
                                : m_connection->moveReverse(static_cast<std::uint32_t>(left), set.main);
        if (!ok) {
            m_log.log(forward ? "Error: Failed to get next GOP before recording end"
                              : "Error: Failed to get previous GOP nearby recording start");
            set.release();
            remembered.release();
            return false;
        }
    }
    set.release();
    out = std::move(remembered);
    return true;
}

// Seeks to `s` and resolves a notification into a real group: forward, the group after a gap or
// after the recording start; in reverse, the group before a gap or before the recording end.
// Seeking forward past the end or in reverse before the start has no group on that side, so it
// looks for the outermost one and sets `boundary`. A track without recording returns its
// notification and also sets `boundary`.
bool FenwoPlaybackCursor::seekStep(bool forward, std::uint32_t timeoutMs, double s, Set& out, bool* boundary)
{
    const Clock clock;
    *boundary = false;
    out.release();
    // The sign of the speed and the flag word depend on the direction alone, and both must be in
    // place before the seek.
    if (!m_connection->prepareSeek(forward ? 200 : -200, forward ? 3 : 5)) {
        m_log.log("Error: Failed to set flags before calling MoveTo");
        return false;
    }
    if (!m_connection->moveTo(timeoutMs, s, out.main)) {
        m_log.log("Error: Failed to execute MoveTo");
        out.release();
        return false;
    }
    if (!out.main.empty())
        m_connection->audioItems(out.last(), out.secondary);
    const std::uint32_t rest = AtLeast100(timeoutMs, clock);
    if (StartsWithNotification(out.main)) {
        const MediaItem* n = out.main.front();
        // Copied out because the branches below release the set, after which the notification may
        // be gone.
        const bool rs = n->recordingStart, re = n->recordingEnd;
        if (rs && re) {
            m_log.log("MoveTo %s ended in a track without recording, returning one empty item", when(s).c_str());
            *boundary = true;
            return true;
        }
        if (forward && rs) {
            m_log.log("MoveTo %s ended before recording start, returning first GOP", when(s).c_str());
            out.release();
            if (!m_connection->moveForward(rest, out.main, out.secondary)) {
                m_log.log("Error: Failed to get first GOP with MoveNext");
                out.release();
                return false;
            }
        } else if (forward && !re) {
            m_log.log("MoveTo %s ended in a gap with gap start time %s, returning first GOP after gap", when(s).c_str(),
                      when(n->time).c_str());
            out.release();
            if (!m_connection->moveForward(rest, out.main, out.secondary)) {
                m_log.log("Error: Failed to get first GOP after gap with MoveNext");
                out.release();
                return false;
            }
        } else if (forward) {
            m_log.log("MoveTo %s ended after recording end, returning last GOP", when(s).c_str());
            out.release();
            const double end = m_connection->trackEndTime();
            Set set;
            bool ignored = false;
            // The last group is found from inside the recording: with the end at 1000 s this seeks
            // to 995 s, then walks forward until the end notification and keeps the group before
            // it.
            if (!seekStep(true, rest, end - 5.0, set, &ignored)) {
                m_log.log("Error: Failed to get a GOP at %s, which should be well before recording end at %s",
                          when(end - 5.0).c_str(), when(end).c_str());
                return false;
            }
            if (!walkToBoundary(true, AtLeast100(timeoutMs, clock), set, out))
                return false;
            *boundary = true;
        } else if (re) {
            m_log.log("MoveTo %s ended after recording end, returning last GOP", when(s).c_str());
            out.release();
            if (!m_connection->moveReverse(rest, out.main)) {
                m_log.log("Error: Failed to get last GOP with MovePrevious");
                out.release();
                return false;
            }
        } else if (!rs) {
            const double next = out.main.size() > 1 ? out.main[1]->time : n->time;
            m_log.log("MoveTo %s ended in a gap with from %s to %s, returning last GOP before gap", when(s).c_str(),
                      when(n->time).c_str(), when(next).c_str());
            out.release();
            if (!m_connection->moveReverse(rest, out.main)) {
                m_log.log("Error: Failed to get last GOP before gap with MovePrevious");
                out.release();
                return false;
            }
        } else {
            m_log.log("MoveTo %s ended before recording start, returning first GOP", when(s).c_str());
            out.release();
            const double start = m_connection->trackStartTime();
            Set set;
            bool ignored = false;
            // Mirrors the forward case: with the start at 100 s this seeks to 102.001 s in reverse
            // and walks back until the start notification.
            if (!seekStep(false, rest, start + 2.001, set, &ignored)) {
                m_log.log("Error: Failed to get a GOP at %s, which should be well after recording start at %s",
                          when(start + 2.001).c_str(), when(start).c_str());
                return false;
            }
            if (!walkToBoundary(false, AtLeast100(timeoutMs, clock), set, out))
                return false;
            *boundary = true;
        }
    } else if (forward && !out.main.empty() && s > out.last()) {
        // The seek time lies behind the last item found. With items up to 10.96 s and a seek to
        // 10.98 s, the group starting at 11.00 s is the one to return.
        m_log.log("MoveTo %s ended in a mini-gap between two GOPs, returning the GOP starting after the seek time",
                  when(s).c_str());
        // At the end of the recording forwardStep falls back on the remembered group, which must
        // then be this one and not a group from an earlier call.
        remember(out);
        out.release();
        if (!forwardStep(rest, out, boundary)) {
            m_log.log("Error: Failed to get GOP which starts after seek time");
            return false;
        }
        return true;
    }
    // Also catches a boundary walk that met its notification at once and so had no group to
    // return.
    if (out.main.empty()) {
        m_log.log("Error: No media items received from datastream");
        out.release();
        return false;
    }
    checkTimestamps(out);
    return true;
}

// Fetches the next group and skips one gap notification on the way. At the end of the recording it
// hands out the remembered group again and sets `boundary`, so the caller still gets a picture;
// the remembered group must therefore be current before the call.
bool FenwoPlaybackCursor::forwardStep(std::uint32_t timeoutMs, Set& out, bool* boundary)
{
    const Clock clock;
    *boundary = false;
    out.release();
    if (!m_connection->moveForward(timeoutMs, out.main, out.secondary)) {
        m_log.log("Error: Failed to get next GOP");
        out.release();
        return false;
    }
    const auto atEnd = [&](const char* text) {
        // The time comes from the items about to be released, so it is logged first.
        m_log.log(text, when(out.first()).c_str());
        out.release();
        // Copied, not moved, as another step at the boundary needs the remembered group again. If
        // nothing is remembered, `out` stays empty and the check at the end reports a failure.
        out = m_lastReturned.copy();
        *boundary = true;
    };
    if (StartsWithNotification(out.main)) {
        if (out.main.front()->recordingEnd) {
            atEnd("MoveNext ended after recording end at %s, returning again last GOP before recording end");
        } else {
            m_log.log("MoveNext ended in a gap with start time %s, returning first GOP after gap",
                      when(out.first()).c_str());
            out.release();
            if (!m_connection->moveForward(AtLeast100(timeoutMs, clock), out.main, out.secondary)) {
                m_log.log("Error: Failed to get first GOP after gap");
                out.release();
                return false;
            }
            if (StartsWithNotification(out.main) && out.main.front()->recordingEnd)
                atEnd("MoveNext to the first GOP after a gap ended after recording end at %s, returning again last "
                      "GOP before recording end");
        }
    }
    if (out.main.empty()) {
        m_log.log("Error: No media items received from datastream");
        out.release();
        return false;
    }
    checkTimestamps(out);
    return true;
}

// The reverse counterpart of forwardStep, with the recording start as its boundary. Reverse moves
// bring no audio, so the secondary items stay empty unless the remembered group is handed out
// again.
bool FenwoPlaybackCursor::backwardStep(Set& out, bool* boundary)
{
    const Clock clock;
    *boundary = false;
    out.release();
    if (!m_connection->moveReverse(kStepTimeoutMs, out.main)) {
        m_log.log("Error: Failed to get previous GOP");
        out.release();
        return false;
    }
    const auto atStart = [&](const char* text) {
        m_log.log(text, when(out.first()).c_str());
        out.release();
        out = m_lastReturned.copy();
        *boundary = true;
    };
    if (StartsWithNotification(out.main)) {
        if (out.main.front()->recordingStart) {
            atStart("MovePrevious ended before recording start at %s, returning again first GOP after recording start");
        } else {
            const double next = out.main.size() > 1 ? out.main[1]->time : out.first();
            m_log.log("MovePrevious ended in a gap from %s to %s, returning last GOP before gap",
                      when(out.first()).c_str(), when(next).c_str());
            out.release();
            if (!m_connection->moveReverse(AtLeast100(kStepTimeoutMs, clock), out.main)) {
                m_log.log("Error: Failed to get last GOP before gap");
                out.release();
                return false;
            }
            if (StartsWithNotification(out.main) && out.main.front()->recordingStart)
                atStart("MovePrevious to the last GOP before a gap ended before recording start at %s, returning "
                        "again first GOP after recording start");
        }
    }
    if (out.main.empty()) {
        m_log.log("Error: No media items received from datastream");
        out.release();
        return false;
    }
    checkTimestamps(out);
    return true;
}

// One trial of a step. It moves on directly while the direction stays the same and no boundary or
// failure came before; otherwise it seeks to the last group first and steps on from there. Each
// failure leaves the boundary flag set, so the next trial seeks too.
bool FenwoPlaybackCursor::moveAttempt(bool forward, Set& out)
{
    // The last seek found no recording, so there is no group to step from; the seek is repeated
    // and clears the note if it now finds one.
    if (m_noRecording)
        return moveToAttempt(m_noRecordingSeek, out);
    const Clock clock;
    const char* name = forward ? "MoveNext" : "MovePrevious";
    m_log.write(CursorLog::Separator(forward ? '>' : '<'));
    m_log.log("%s with timeout %ldms%s", name, static_cast<long>(kStepTimeoutMs), m_exportMode ? " (export mode)" : "");
    const double previousFirst = m_first, previousLast = m_last;
    bool boundary = false;
    // m_direction is 1 for forward and 0 for reverse.
    const bool turning = forward ? m_direction == 0 : m_direction == 1;
    if (turning || m_boundary) {
        if (turning)
            m_log.log(forward ? "Reverting playback direction from reverse to forward"
                              : "Reverting playback direction from forward to reverse");
        else
            m_log.log(forward ? "Converting a MoveNext into a MoveTo" : "Converting a MovePrevious into a MoveTo");
        m_direction = forward ? 1 : 0;
        // The seek aims at the near end of the last group: its first item when going forward, its
        // last when going in reverse.
        if (!seekStep(forward, kStepTimeoutMs, forward ? m_first : m_last, out, &boundary)) {
            m_log.log(forward ? "Error: Failed to execute MoveTo in forward direction"
                              : "Error: Failed to execute MoveTo in reverse direction");
            m_boundary = true;
            return false;
        }
        // The seek lands on the group returned last: step on until a new one comes.
        while (!boundary && (forward ? out.last() < previousLast + 0.01 : out.last() > previousFirst - 0.01)) {
            // With a last group of 10.00 to 10.96 s, a forward seek finds it again, and 10.96 <
            // 10.97 steps on to 11.00 to 11.96 s, which ends the loop. In reverse the loop runs
            // until a group's last item is at 9.99 s or earlier. A boundary ends it as well, since
            // no newer group follows.
            remember(out);
            out.release();
            if (static_cast<double>(kStepTimeoutMs) - clock.ms() < 1.0) {
                m_log.log("Error: Timeout while trying to get next GOP");
                m_boundary = true;
                return false;
            }
            if (!(forward ? forwardStep(kStepTimeoutMs, out, &boundary) : backwardStep(out, &boundary))) {
                m_log.log(forward ? "Error: Failed to get next GOP" : "Error: Failed to get previous GOP");
                m_boundary = true;
                return false;
            }
        }
    } else if (!(forward ? forwardStep(kStepTimeoutMs, out, &boundary) : backwardStep(out, &boundary))) {
        m_boundary = true;
        return false;
    }
    m_boundary = boundary;
    const double first = out.first(), last = out.last();
    // The boundary group is handed out again on purpose, so it is no duplicate.
    const bool duplicate =
        !boundary &&
        (forward ? first < previousLast + 0.001 && first > previousFirst - 0.02 && previousLast + 0.02 > last
                 : last > previousFirst - 0.001 && first > previousFirst - 0.02 && last < previousLast + 0.02);
    // Remembered and measured before a duplicate is dropped or the group is cut, so the next step
    // starts from what the connection really delivered.
    remember(out);
    m_first = first;
    m_last = last;
    // After 10.00 to 10.96 s, a group of 10.01 to 10.95 s lies within the old span and its 20 ms
    // tolerance and is dropped, while one starting at 11.00 s is kept. The step then succeeds with
    // zero items and is not retried.
    if (duplicate) {
        m_log.log("%s: Discarding GOP because it is a duplicate of the last returned GOP", name);
        out.release();
    }
    if (m_keyItemsOnly && out.main.size() > 1) {
        for (std::size_t i = 1; i < out.main.size(); ++i)
            out.main[i]->release();
        out.main.resize(1);
    }
    toAudioHistory(out.secondary);
    m_log.log("%s response time %.3fms", name, clock.ms());
    m_log.write(CursorLog::Separator(forward ? '>' : '<'));
    return true;
}

// Gives a frame that is delivered again the time it had before, so repeated groups compare equal
// in the span checks. Times are remembered by the first sequence number of the frame; items
// without a frame are passed over.
void FenwoPlaybackCursor::checkTimestamps(Set& set)
{
    for (MediaItem* item : set.main) {
        if (!item->frame)
            continue;
        const std::uint16_t sequence = item->firstSequence();
        const auto it = m_sequences.find(sequence);
        if (it == m_sequences.end()) {
            m_sequences[sequence] = item->time;
            m_sequenceOrder.push_back(sequence);
            // The map and the order list hold the same numbers, so dropping the oldest from both
            // bounds the memory.
            while (m_sequenceOrder.size() > kMaxSequences) {
                m_sequences.erase(m_sequenceOrder.front());
                m_sequenceOrder.pop_front();
            }
            continue;
        }
        const double difference = std::fabs(item->time - it->second);
        // A frame known at 12.000 s that comes again with 12.010 s goes back to 12.000 s; at
        // 12.200 s it keeps the new time and a warning is logged.
        if (difference < 0.025) {
            // Delivered again: it keeps exactly its earlier time.
            item->time = it->second;
            continue;
        }
        // The number has 16 bits and comes round again, so a difference of a second or more counts
        // as another frame and is taken over without a warning.
        if (difference < 1.0)
            m_log.log("Warning: Timestamp %s differs more than %.1fms from previous timestamp %s with the same "
                      "sequence number %u",
                      when(item->time).c_str(), 25.0, when(it->second).c_str(), sequence);
        it->second = item->time;
        // Moved to the back, so a number just refreshed is not the next to be dropped.
        m_sequenceOrder.erase(std::find(m_sequenceOrder.begin(), m_sequenceOrder.end(), sequence));
        m_sequenceOrder.push_back(sequence);
    }
}

// Takes over the references of the items and empties the list, so the caller must not release them
// again.
void FenwoPlaybackCursor::toAudioHistory(std::vector<MediaItem*>& items)
{
    std::lock_guard lock(m_audioLock);
    for (MediaItem* i : items)
        m_audioHistory.push_back(i);
    items.clear();
    while (m_audioHistory.size() > kMaxAudioHistory) {
        m_audioHistory.front()->release();
        m_audioHistory.pop_front();
        // Dropping the front shifts the rest down by one, so the position moves along to stay on
        // the same item.
        if (m_audioPosition > 0)
            --m_audioPosition;
    }
}

// Hands out up to ten items from the read position and moves it on. Reaching the end of the
// history is a success with an empty list, as more audio may come with the next forward video
// step.
bool FenwoPlaybackCursor::audioMove(bool isMoveTo, double seekTime, std::vector<MediaItem*>& items)
{
    std::lock_guard lock(m_audioLock);
    // Stands on the first item at or after the seek time: with items at 5.00, 5.04 and 5.08 s, a
    // seek to 5.03 s gives position 1. A negative time sets no position and reads on like a step.
    if (isMoveTo && seekTime >= 0) {
        m_audioReset = false;
        m_audioPosition = 0;
        while (m_audioPosition < m_audioHistory.size() && m_audioHistory[m_audioPosition]->time < seekTime)
            ++m_audioPosition;
    }
    if (m_audioReset)
        return true;
    for (int n = 0; n < 10 && m_audioPosition < m_audioHistory.size(); ++n, ++m_audioPosition) {
        MediaItem* item = m_audioHistory[m_audioPosition];
        // The caller gets a reference of its own, since the history keeps the item and may drop it
        // at a later video move.
        item->addRef();
        items.push_back(item);
    }
    return true;
}

} // namespace Kelta
