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
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "deviceproxy.h"
#include "gop.h"
#include "halvik/replay/mediaitem.h"
#include "halvik/rtp/deencapsulator.h"
#include "kelta/callbacks.h"
#include "kelta/log.h"
#include "qenlib/tasks.h"
#include "vorppmedia/replayclient.h"

namespace Kelta {

class MediaItem;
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

// The media session a pipeline serves. The SDK's session pointer alone is no identity: a
// session freed and another made at the same address would find the old recording. The key
// adds a serial number the session carries for its life, the device address and the track.
struct SessionKey {
    std::uintptr_t session = 0;
    std::uint64_t serial = 0;
    std::string address;
    std::uint32_t track = 0;
    auto operator<=>(const SessionKey&) const = default;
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
    // How long a pipeline going away waits for its client to stop calling back.
    static constexpr std::uint32_t kReceiverWaitMs = 5000;

    // Under the registry lock: the registered pipeline of `key` with one more user, or a new
    // one (users 1). The caller connects it.
    static DataStream* obtain(IDeviceProxy* proxy, std::uint32_t track, int coding, int protocol,
                              const SessionKey& key);
    // Pipelines registered (tests).
    static std::size_t registered();

    // Creates the replay client and waits up to 5 s for its result; nothing when one exists.
    void connect();
    // A user (stream object) is done with the pipeline; the last one disconnects it, and it
    // goes once no media item is left either.
    void releaseByUser();

    // MediaItemOwner
    void mediaItemCreated() noexcept override;
    void mediaItemReleased() noexcept override;
    void returnFrame(qenmm::rtp::FramePtr frame) noexcept override;

    int coding(int medium) const;
    int protocol() const;
    bool lipSync() const;
    bool setLipSync(bool on);
    int connectionState() const;
    std::uint32_t trackStartTime();
    std::uint32_t trackEndTime();

    void addConnectionStateReceiver(CallbackHandler<ConnectResultEnum>* receiver);
    void removeConnectionStateReceiver(CallbackHandler<ConnectResultEnum>* receiver);

    // Ends every pending cursor call: sets the cancel flag and wakes every waiter.
    void cancel();

    FenwoPlaybackCursor* compatibilityCursor() { return m_cursor.get(); }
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
    // Runs the replay-speed control on the video queue.
    void speedControl();
    // Sets the replay speed; an unchanged non-zero speed makes no call.
    void setHardwareSpeed(int speed);
    int hardwareSpeed() const { return m_hardwareSpeed; }
    // Empties both queues, the metadata frames and the additional data (items released).
    void clearQueues();
    // Appends an item to its queue: byte and length limits, speed control, wake-ups.
    void addItem(int medium, MediaItem* item);
    // Drops `item`'s bytes from its queue's total when it is taken out.
    void takeBytes(int medium, const MediaItem* item);

    std::mutex m_lock; // main lock
    std::array<MediaQueue, 2> m_queues;
    std::list<qenmm::rtp::FramePtr> m_metadataFrames;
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
    std::unique_ptr<vorpplus::media::ReplayClient> m_client;
    bool m_debug = false;
    PrivateLogger m_log, m_rtpLog, m_additionalLog;

    // Time of an item from its frame's RTP clock against the timing reference.
    double clockToTime(std::uint64_t frameTimestampMs) const;
    // Trace into the module log (category Kelta_Device) and, when debugging, the private log.
    void trace(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

    ~DataStream() override;

private:
    DataStream(IDeviceProxy* proxy, std::uint32_t track, int coding, int protocol, const SessionKey& key);
    void destroySelf(const char* reason);
    void setConnectionState(int state);
    void depacketise(const std::uint8_t* data, std::uint32_t length, double time, std::int32_t offset);
    void drainFrames(double time, std::int32_t offset);
    void onTimingValid();
    void disconnectClient();

    SessionKey m_key;
    std::uint32_t m_identity;
    IDeviceProxy* m_proxy; // one reference held
    std::string m_address;
    std::uint32_t m_track;
    int m_protocol;
    int m_videoCoding;
    int m_audioCoding;
    bool m_lipSync = false;
    int m_users = 1; // registry lock
    int m_mediaItems = 0; // registry lock
    bool m_closing = false; // registry lock
    std::atomic<bool> m_receiverRegistered{false};
    bool m_connectWaiting = false;
    int m_connectionState = creUnknown;
    qenlib::Condition m_connectResult;
    CallbackSet<ConnectResultEnum> m_stateReceivers;
    std::array<int, 128> m_lastSequence;
    mutable std::mutex m_depacketiserLock;
    qenmm::rtp::DeencapsulatorSet m_depacketisers;
    std::unique_ptr<FenwoPlaybackCursor> m_cursor;
    int m_hardwareSpeed = 0;
    double m_lastKeyTime = -1;
    std::uint64_t m_lastKeyClock = 0;
};

} // namespace Kelta
