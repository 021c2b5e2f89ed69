// The playback cursor as the SDK expects it of a recording server: whole groups, the nearest
// valid group after a seek into a gap or past either end of the recording, the boundary group
// again past an end, direction changes by seeking, no group twice, and transient failures
// retried within a time budget, with a pause between attempts. Audio is served from the items
// that came with the video groups.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "cursorlog.h"
#include "mediaitem.h"

namespace Kelta {

class DataStream;

// What the cursor uses of its replay connection. Out items carry one reference each for the
// caller.
class CursorConnection {
public:
    virtual ~CursorConnection() = default;
    // The export speed request, the flags and the lenient seek acceptance, set together.
    virtual bool prepareSeek(int exportSpeed, std::uint32_t flags) = 0;
    virtual bool moveTo(std::uint32_t timeoutMs, double seconds, std::vector<MediaItem*>& video) = 0;
    virtual bool moveForward(std::uint32_t timeoutMs, std::vector<MediaItem*>& video,
                             std::vector<MediaItem*>& audio) = 0;
    virtual bool moveReverse(std::uint32_t timeoutMs, std::vector<MediaItem*>& video) = 0;
    virtual void audioItems(double upTo, std::vector<MediaItem*>& audio) = 0;
    virtual double trackStartTime() = 0;
    virtual double trackEndTime() = 0;
    // True when another attempt cannot succeed: the call was cancelled, there is no replay
    // client, or the connection failed.
    virtual bool failureIsFinal() = 0;
};

// The connection operations of a replay pipeline.
std::unique_ptr<CursorConnection> ConnectionOf(DataStream* stream);

class FenwoPlaybackCursor {
public:
    static constexpr std::uint32_t kStepTimeoutMs = 3000;
    static constexpr std::uint32_t kRetryPauseMs = 50;
    static constexpr std::size_t kMaxAudioHistory = 2000;
    static constexpr std::size_t kMaxSequences = 1000;

    explicit FenwoPlaybackCursor(std::unique_ptr<CursorConnection> connection);
    ~FenwoPlaybackCursor();
    FenwoPlaybackCursor(const FenwoPlaybackCursor&) = delete;
    FenwoPlaybackCursor& operator=(const FenwoPlaybackCursor&) = delete;

    // Media kind 0 video, 1 audio. The items are the caller's (one reference each); false
    // leaves none.
    bool MoveTo(int mediaKind, double seekTime, long timeoutMs, bool logToFile, bool exportMode,
                std::vector<MediaItem*>& items);
    bool MoveNext(int mediaKind, long timeoutMs, bool logToFile, std::vector<MediaItem*>& items)
    {
        return step(true, mediaKind, timeoutMs, logToFile, items);
    }
    bool MovePrevious(int mediaKind, long timeoutMs, bool logToFile, std::vector<MediaItem*>& items)
    {
        return step(false, mediaKind, timeoutMs, logToFile, items);
    }
    void SetKeyItemsOnly(bool on) { m_keyItemsOnly = on; }
    bool keyItemsOnly() const { return m_keyItemsOnly; }

    // The retry budget of a call's time-out.
    static std::uint32_t RetryBudgetMs(long timeoutMs, bool exportMode);
    CursorLog& log() { return m_log; }
    // Makes the pipelines' cursors of this kind.
    static void Install();

private:
    struct Set {
        std::vector<MediaItem*> main, secondary;
        bool empty() const { return main.empty(); }
        double first() const { return main.front()->time; }
        double last() const { return main.back()->time; }
        void release();
        Set copy() const; // another reference on every item
    };
    enum Result { Fail, Done };

    bool step(bool forward, int mediaKind, long timeoutMs, bool logToFile, std::vector<MediaItem*>& items);
    template <class Attempt>
    bool retry(const char* name, long timeoutMs, bool logToFile, bool setsBoundary, Attempt attempt);
    bool moveToAttempt(double seekTime, Set& out);
    bool moveAttempt(bool forward, Set& out);
    bool seekStep(bool forward, std::uint32_t timeoutMs, double seekTime, Set& out, bool* boundary);
    bool forwardStep(std::uint32_t timeoutMs, Set& out, bool* boundary);
    bool backwardStep(Set& out, bool* boundary);
    // Moves in one direction until a group starts with the recording's end (start); the group
    // before it comes out.
    bool walkToBoundary(bool forward, std::uint32_t timeoutMs, Set& set, Set& out);
    void checkTimestamps(Set& set);
    void remember(const Set& set);
    void toAudioHistory(std::vector<MediaItem*>& items);
    bool audioMove(bool isMoveTo, double seekTime, std::vector<MediaItem*>& items);
    void hand(Set& set, std::vector<MediaItem*>& items);
    std::string when(double seconds) const { return FormatUtc(seconds); }

    std::unique_ptr<CursorConnection> m_connection;
    std::uint32_t m_identity;
    int m_direction = 1; // video: 1 forward, 0 reverse
    double m_first = 0, m_last = 0;
    bool m_boundary = false;
    bool m_noRecording = false;
    double m_noRecordingSeek = 0;
    std::map<std::uint16_t, double> m_sequences;
    std::deque<std::uint16_t> m_sequenceOrder;
    Set m_lastReturned;
    bool m_keyItemsOnly = false;
    bool m_exportMode = false;
    bool m_logToFile = false;
    std::mutex m_audioLock;
    std::deque<MediaItem*> m_audioHistory;
    std::size_t m_audioPosition = 0;
    bool m_audioReset = false;
    CursorLog m_log{"FenwoPlaybackCursor"};
};

} // namespace Kelta
