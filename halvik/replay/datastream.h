// The replay pipeline of one media session: one replay client of the recorder, the
// depacketisers, one item queue per medium, the replay speed that keeps the queues bounded, and
// the state the playback cursor works on. The video and the audio stream object of a session
// share one pipeline, found through the process-wide registry.
//
// Lock order: main lock, then registry lock, then depacketiser lock. Callbacks of the replay
// client take the main lock; the cursor waits on the conditions with it, giving it up.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "gop.h"
#include "halvik/replay/mediaitem.h"
#include "halvik/rtp/deencapsulator.h"
#include "halvik/zlm/tagparser.h"
#include "kelta/callbacks.h"
#include "kelta/log.h"
#include "platform/com/unknwn.h"
#include "qenlib/tasks.h"
#include "vorppmedia/replayclient.h"

namespace Kelta {

class FenwoPlaybackCursor;

enum ConnectResultEnum : int {
    creConnectionFailure = 5,
    creConnectionTerminated = 6,
    creInitialized = 7,
    creUnknown = 0xFFFF,
};

enum StreamingProtocolEnum : int {
    spUdp = 0,
    spTcp = 1,
    spDirect = 2,
};

enum Medium : int { kVideo = 0, kAudio = 1 };

// What the pipeline asks of the replay client; tests put a scripted one in its place.
class ReplayConnection {
public:
    virtual ~ReplayConnection() = default;
    virtual void registerCallback(vorpplus::media::ReplayClientCallback* callback) = 0;
    virtual bool connect(int services, int method, int flags) = 0;
    virtual bool play(int speed, bool keyFramesOnly) = 0;
    virtual bool seekAndPlay(std::uint32_t seconds, int speed, bool keyFramesOnly) = 0;
    virtual std::uint32_t getTrackStartTime() = 0;
    virtual std::uint32_t getTrackEndTime() = 0;
    virtual void disconnect() = 0;
};
using ReplayConnectionFactory =
    std::function<std::unique_ptr<ReplayConnection>(const std::string& address, std::uint32_t track)>;

// The pipeline of a media session. The session's address alone is no identity: a session freed
// and another made at the same address would find the old recording. The registry holds a
// reference on the session while the pipeline is registered (so the address cannot be reused)
// and compares the device address and the track as well.
struct PipelineKey {
    IUnknown* session = nullptr;
    std::string address;
    std::uint32_t track = 0;
    bool operator<(const PipelineKey& o) const;
};

// Queued items of one medium, oldest first.
struct MediaQueue {
    std::deque<MediaItem*> items;
    std::uint64_t bytes = 0;
    std::uint64_t limit = 0;
};

class DataStream : public vorpplus::media::ReplayClientCallback, public MediaItemOwner {
public:
    static constexpr std::uint64_t kVideoLimit = 0x4000000;
    static constexpr std::uint64_t kAudioLimit = 0x100000;
    static constexpr std::size_t kMaxQueuedItems = 1000;
    static constexpr std::size_t kMaxMetadataFrames = 1000;
    static constexpr int kNormalSpeed = 100;
    static constexpr int kFastSpeed = 3200;
    static constexpr std::uint32_t kConnectWaitMs = 5000;
    // How long a pipeline going away waits for its client to stop calling back; past it the
    // pipeline is left allocated (a client still holding it must not call into freed memory).
    static constexpr std::uint32_t kReceiverWaitMs = 5000;

    // Under the registry lock: the registered pipeline of the key with one more user, or a new
    // one (users 1). The caller connects it.
    static DataStream* obtain(const std::string& address, bool tcpPreferred, std::uint32_t track, int coding,
                              int protocol, IUnknown* session);
    // Pipelines registered and pipelines alive (tests).
    static std::size_t registered();
    static std::size_t alive();
    // Null restores the recorder's replay client.
    static void setConnectionFactory(ReplayConnectionFactory factory);

    // Creates the replay client and waits up to 5 s for its result; nothing when one exists.
    void connect();
    // A user (stream object) is done with the pipeline; the last one disconnects it, and it
    // goes once no media item is left either.
    void releaseByUser();

    // MediaItemOwner
    void mediaItemCreated() noexcept override;
    void mediaItemReleased() noexcept override;
    void returnFrame(qenmm::rtp::FramePtr frame) noexcept override;

    // The audio coding for medium 1, else the video coding.
    int coding(int medium) const;
    int protocol() const;
    bool lipSync() const;
    bool setLipSync(bool on);
    int connectionState() const;
    std::uint32_t trackStartTime();
    std::uint32_t trackEndTime();
    bool hasClient();
    int users() const;

    void addConnectionStateReceiver(CallbackHandler<ConnectResultEnum>* receiver);
    void removeConnectionStateReceiver(CallbackHandler<ConnectResultEnum>* receiver);

    // Ends every pending cursor call: sets the cancel flag and wakes every waiter.
    void cancel();

    FenwoPlaybackCursor* compatibilityCursor() { return m_cursor.get(); }
    // How a pipeline makes its compatibility cursor (the cursor's library installs it).
    static void setCursorFactory(std::function<std::shared_ptr<FenwoPlaybackCursor>(DataStream*)> factory);
    std::uint32_t identity() const { return m_identity; }

    // vorpplus::media::ReplayClientCallback
    void onRtpPacketReceived(const vorpplus::media::RtpPacketRecord& record) override;
    void onConnectResult(int kind, const vorpplus::media::ConnectResultRecord& record) override;

    // --- Cursor operations (cursor.cpp) ------------------------------------------------------
    bool seek(double seconds);
    bool moveTo(std::uint32_t timeoutMs, double seconds, MediaItem*** items, std::uint32_t* count);
    bool move(int direction, std::uint32_t timeoutMs, MediaItem*** items, std::uint32_t* count);
    bool moveForward(std::uint32_t timeoutMs, MediaItem*** video, std::uint32_t* videoCount, MediaItem*** audio,
                     std::uint32_t* audioCount);
    bool moveReverse(std::uint32_t timeoutMs, MediaItem*** video, std::uint32_t* videoCount);
    bool audioItems(double upTo, MediaItem*** items, std::uint32_t* count);
    void setFlags(int medium, std::uint32_t flags);
    void setExportSpeed(int speed);
    void setLenientSeek(bool on) { m_lenientSeek = on; }
    // The groups handed out last (the items belong to the caller) and the time stamps the
    // cursor keeps between groups; main lock.
    std::vector<MediaItem*> m_gopBuffer, m_audioBuffer;
    gop::History m_history;
    // With the main lock held by `lock`: the next group into m_gopBuffer.
    bool retrieveGop(std::unique_lock<std::mutex>& lock, bool isSeek, std::uint32_t timeoutMs, double* nextKeyTime);
    void cursorDebug(const std::string& line);

    // --- State shared with the cursor, guarded by the main lock -------------------------------
    // The replay-speed control on the video queue.
    void speedControl();
    // Sets the replay speed; an unchanged non-zero speed makes no call.
    void setHardwareSpeed(int speed);
    int hardwareSpeed() const { return m_hardwareSpeed; }
    // Empties both queues, the metadata frames and the additional data (items released).
    void clearQueues();
    // Appends an item to its queue: limits, key-item bookkeeping, speed control, wake-ups.
    void addItem(int medium, MediaItem* item);
    // Takes `item`'s bytes off its queue's total when it leaves the queue.
    void takeBytes(int medium, const MediaItem* item);
    // Time of a frame from its RTP clock against the timing reference.
    double clockToTime(std::uint32_t frameClock) const;
    // Debug traces into the main private log (and the packet log when `rtp`).
    void debugTrace(bool rtp, const char* format, ...) __attribute__((format(printf, 3, 4)));

    std::mutex m_lock; // main lock
    std::array<MediaQueue, 2> m_queues;
    std::list<qenmm::rtp::FramePtr> m_metadataFrames;
    std::map<std::uint32_t, AdditionalData> m_additionalData;
    std::uint32_t m_finishedKey = 0;
    std::array<int, 2> m_direction{1, 1};
    std::array<std::uint32_t, 2> m_flags{0, 0};
    bool m_waitingForStartOfStream = false;
    std::array<bool, 2> m_startOfStreamWithoutMoveTo{false, false};
    bool m_timingValid = false;
    double m_referenceTime = 0;
    std::uint32_t m_referenceClock = 0;
    bool m_cancel = false;
    int m_normalSpeed = kNormalSpeed;
    std::atomic<bool> m_lenientSeek{false};
    std::mutex m_exportLock;
    int m_exportSpeed = 0;
    bool m_exportRequested = false;
    std::array<qenlib::Condition, 2> m_itemArrived, m_startOfStream, m_timingReference;
    std::unique_ptr<ReplayConnection> m_client;
    bool m_debug = false;
    PrivateLogger m_log, m_rtpLog, m_additionalLog;

private:
    DataStream(const std::string& address, bool tcpPreferred, std::uint32_t track, int coding, int protocol,
               const PipelineKey& key);
    ~DataStream() override;
    // Called with the registry lock held: true when this caller is the one to destroy it.
    bool claimDestruction();
    void destroySelf(const char* reason);
    void setConnectionState(int state);
    void depacketise(const std::uint8_t* data, std::uint32_t length, std::uint32_t codingWord, double time,
                     std::int32_t offset);
    void makeItem(int medium, qenmm::rtp::FramePtr frame, double time, std::int32_t offset);
    void addGapStart(int medium, const vorpplus::media::RtpPacketRecord& record, double time);
    void fillQueuedTimes();
    // False when the client did not let go within kReceiverWaitMs.
    bool disconnectClient();
    void finishRelease();
    void traceQueue(int medium);
    // Metadata frames and additional data.
    void attachMetadataFrames();
    void parseAdditionalData(const qenmm::rtp::Frame& frame);
    void appendAdditionalData();

    PipelineKey m_key;
    std::uint32_t m_identity;
    std::string m_address;
    std::uint32_t m_track;
    int m_protocol;
    int m_videoCoding;
    int m_audioCoding;
    bool m_lipSyncOn = false;
    int m_users = 1; // registry lock
    int m_mediaItems = 0; // registry lock
    bool m_closing = false; // registry lock
    bool m_destroying = false; // registry lock
    std::atomic<bool> m_receiverRegistered{false};
    bool m_connectWaiting = false;
    std::atomic<int> m_connectionState{creUnknown};
    qenlib::Condition m_connectResult;
    CallbackSet<ConnectResultEnum> m_stateReceivers;
    std::array<int, 128> m_lastSequence;
    mutable std::mutex m_depacketiserLock;
    qenmm::rtp::DeencapsulatorSet m_depacketisers;
    std::shared_ptr<FenwoPlaybackCursor> m_cursor;
    int m_hardwareSpeed = 0;
    double m_lastKeyTime = -1;
    std::uint64_t m_lastKeyWallClock = 0;
};

} // namespace Kelta
