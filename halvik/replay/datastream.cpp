/*
 * Receives a recorded track over RTP from a replay client, turns the packets into media items and
 * keeps them in bounded queues for video and audio. Streams are shared through a registry:
 * obtain() finds or creates one, and releaseByUser() by the last user disconnects the client and
 * starts the teardown, which the last media item may have to finish. The client's callbacks work
 * under m_lock, and a packet travels through depacketise(), makeItem() and addItem(). Queued key
 * video items in turn steer the recorder's speed. The registry, the factories and the
 * depacketisers have locks of their own.
 */
#include "datastream.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <thread>

#include "halvik/rtp/packet.h"
#include "kelta/options.h"
#include "qenlib/log.h"

namespace Kelta {

namespace {

using vorpplus::media::RtpPacketRecord;

// Lock of the registry, the users, the media-item counts and the closing flags.
std::mutex& RegistryLock()
{
    // Built on first use, so the lock is ready even for a call made while other globals are still
    // being initialised.
    static std::mutex lock;
    return lock;
}

std::map<PipelineKey, DataStream*>& Registry()
{
    static std::map<PipelineKey, DataStream*> registry;
    return registry;
}

// Counts objects, not registry entries: a stream without users has left the registry but lives on
// while media items hold it.
std::atomic<std::size_t> g_alive{0};
std::atomic<std::uint32_t> g_identity{0};

// Guards both factories. They are copied under this lock and called after it is released, so a
// factory may itself call the setters.
std::mutex g_factoryLock;
ReplayConnectionFactory g_connectionFactory;
std::function<std::shared_ptr<FenwoPlaybackCursor>(DataStream*)> g_cursorFactory;

// The recorder's replay client behind the pipeline's interface.
class ClientConnection final : public ReplayConnection {
public:
    ClientConnection(const std::string& address, std::uint32_t track) : m_client(address.c_str(), track, false) {}
    void registerCallback(vorpplus::media::ReplayClientCallback* callback) override
    {
        m_client.registerCallback(callback);
    }
    bool connect(int services, int method, int flags) override { return m_client.connect(services, method, flags); }
    bool play(int speed, bool keyFramesOnly) override { return m_client.play(speed, keyFramesOnly); }
    bool seekAndPlay(std::uint32_t seconds, int speed, bool keyFramesOnly) override
    {
        return m_client.seekAndPlay(seconds, speed, keyFramesOnly);
    }
    std::uint32_t getTrackStartTime() override { return m_client.getTrackStartTime(); }
    std::uint32_t getTrackEndTime() override { return m_client.getTrackEndTime(); }
    void disconnect() override { m_client.disconnect(); }

private:
    vorpplus::media::ReplayClient m_client;
};

// The word is used as a bit mask by the receiving code: a bit within 0xFFF stands for video, one
// within 0xFF0000 for audio. Payload type 0 gives 0x20000 and so sets the audio coding to 3.
struct PayloadCoding {
    std::uint32_t word;
    int coding; // -1: the stream's codings stay
};

PayloadCoding CodingOfPayloadType(int pt)
{
    switch (pt) {
    case 0:
        return {0x20000, 3};
    case 26:
        return {128, 6};
    case 32:
        return {32, 1};
    case 33:
        return {0x1000, -1};
    case 34:
        return {1, 0};
    case 35:
        return {4, 5};
    case 97:
        return {0x10000000, -1};
    case 98:
        return {0x1000000, -1};
    case 99:
        return {0x80000, 8};
    case 110:
        return {16, 0};
    default:
        // An unknown payload type changes no coding; its packet still goes to the depacketisers,
        // with word 0.
        return {0, -1};
    }
}

// The clock rate of a payload type's frame times (the depacketisers' own).
std::uint32_t ClockRateOf(std::uint32_t word)
{
    return (word & 0x20000) ? 8000 : 90000;
}

std::uint64_t WallClockMs()
{
    return qenlib::tickCount64();
}

const char* MediumName(int medium)
{
    return medium == kVideo ? "Video" : "Audio";
}

} // namespace

bool PipelineKey::operator<(const PipelineKey& o) const
{
    // Compared as integers, because the built-in < on unrelated pointers gives no dependable
    // order, and the map needs a strict one. A null session is a key value like any other.
    const auto a = reinterpret_cast<std::uintptr_t>(session), b = reinterpret_cast<std::uintptr_t>(o.session);
    if (a != b)
        return a < b;
    if (address != o.address)
        return address < o.address;
    return track < o.track;
}

// ---- registry and life

DataStream* DataStream::obtain(const std::string& address, bool tcpPreferred, std::uint32_t track, int coding,
                               int protocol, IUnknown* session)
{
    // The lock is held from the search to the insertion, so two callers with the same key cannot
    // both create a stream. When one exists, the caller's tcpPreferred, coding and protocol have
    // no effect.
    PipelineKey key{session, address, track};
    std::lock_guard<std::mutex> lock(RegistryLock());
    auto& registry = Registry();
    if (const auto it = registry.find(key); it != registry.end()) {
        ++it->second->m_users;
        return it->second;
    }
    auto* stream = new DataStream(address, tcpPreferred, track, coding, protocol, key);
    // Keeps the session alive for as long as its pointer serves as a key, so a new session cannot
    // turn up at the same address and match this entry. releaseByUser() gives the reference back.
    if (session)
        session->AddRef();
    registry.emplace(key, stream);
    return stream;
}

std::size_t DataStream::registered()
{
    std::lock_guard<std::mutex> lock(RegistryLock());
    return Registry().size();
}

std::size_t DataStream::alive()
{
    return g_alive.load();
}

void DataStream::setConnectionFactory(ReplayConnectionFactory factory)
{
    std::lock_guard<std::mutex> lock(g_factoryLock);
    g_connectionFactory = std::move(factory);
}

void DataStream::setCursorFactory(std::function<std::shared_ptr<FenwoPlaybackCursor>(DataStream*)> factory)
{
    std::lock_guard<std::mutex> lock(g_factoryLock);
    g_cursorFactory = std::move(factory);
}

// tcpPreferred overrides the given protocol. The audio coding is a first guess from the video
// coding (1 gives 7, 8 gives 8, anything else 3) and is replaced once a packet with a known audio
// payload type arrives.
DataStream::DataStream(const std::string& address, bool tcpPreferred, std::uint32_t track, int coding, int protocol,
                       const PipelineKey& key)
    : m_key(key), m_identity(g_identity.fetch_add(1) + 1), m_address(address), m_track(track),
      m_protocol(tcpPreferred ? spTcp : protocol), m_videoCoding(coding), m_audioCoding(coding == 1   ? 7
                                                                                        : coding == 8 ? 8
                                                                                                      : 3)
{
    ++g_alive;
    const Options options = ReadOptions();
    m_debug = options.debug != 0;
    if (m_debug) {
        const std::string folder = options.logFolder.empty() ? DefaultConnectionLogFolder() : options.logFolder;
        char name[32];
        // The identity is unique per stream, which keeps the log files of parallel streams apart.
        std::snprintf(name, sizeof name, "/ReplayStream_%08X", m_identity);
        m_log.open(folder + name);
        m_rtpLog.open(folder + name + "_Rtp");
        m_additionalLog.open(folder + name + "_AdditionalData");
    }
    // -1 means that no packet of this payload type was seen yet, so the first one is not reported
    // as a jump. It lies outside the range 0 to 65535 of real sequence numbers.
    m_lastSequence.fill(-1);
    m_queues[kVideo].limit = kVideoLimit;
    m_queues[kAudio].limit = kAudioLimit;
    std::function<std::shared_ptr<FenwoPlaybackCursor>(DataStream*)> factory;
    {
        std::lock_guard<std::mutex> lock(g_factoryLock);
        factory = g_cursorFactory;
    }
    if (factory)
        m_cursor = factory(this);
}

DataStream::~DataStream()
{
    m_log.close();
    m_rtpLog.close();
    m_additionalLog.close();
    --g_alive;
}

// The text goes to the main log in any case and, with rtp set, to the packet log as well. Without
// the debug option the call ends before anything is formatted.
void DataStream::debugTrace(bool rtp, const char* format, ...)
{
    if (!m_debug)
        return;
    va_list args;
    va_start(args, format);
    const std::string text = qenlib::formatLimited(2048, format, args);
    va_end(args);
    m_log.write(PrivateLogger::Info, "%s", text.c_str());
    if (rtp)
        m_rtpLog.write(PrivateLogger::Info, "%s", text.c_str());
}

// To be called with the registry lock held. Test and mark happen in one step, so of several
// threads that drop the last references only one gets true and goes on to destroySelf().
bool DataStream::claimDestruction()
{
    if (m_destroying || m_closing || m_users > 0 || m_mediaItems > 0)
        return false;
    m_destroying = true;
    return true;
}

// The reason serves as a printf format with m_identity as its one argument, so it needs exactly
// one conversion for it. The object is normally gone on return, and callers must not touch it
// afterwards.
void DataStream::destroySelf(const char* reason)
{
    ModuleLog::log({"Kelta::DataStream", "destroySelf"}, Kelta_Device, 2, reason, m_identity);
    debugTrace(false, reason, m_identity);
    // The client may still be calling back: wait for it, but not for ever.
    for (std::uint32_t waited = 0; m_receiverRegistered; waited += 100) {
        if (waited >= kReceiverWaitMs) {
            ModuleLog::log({"Kelta::DataStream", "destroySelf"}, Kelta_Device, 1,
                           "Datastream 0x%x: Receiver callback still registered after %u ms, leaving it allocated",
                           m_identity, kReceiverWaitMs);
            // m_destroying stays set, so no other path tries to free the stream later.
            return;
        }
        debugTrace(false, "Datastream 0x%x: Receiver callback is still registered! Trying again later.", m_identity);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    delete this;
}

void DataStream::releaseByUser()
{
    {
        std::lock_guard<std::mutex> lock(RegistryLock());
        if (--m_users > 0)
            return;
        // Count and registry change under one lock, so obtain() cannot hand out a stream that is
        // being torn down; the same key then yields a new one. The entry must go while m_key still
        // holds the session it was filed under.
        Registry().erase(m_key);
        // Holds off mediaItemReleased(): without it, an item released during the teardown could
        // delete the stream while it is still in use here.
        m_closing = true;
    }
    // Done after the registry lock is given up, since the last Release() may run the session's own
    // teardown.
    if (m_key.session) {
        m_key.session->Release();
        m_key.session = nullptr;
    }
    // On false the disconnecting thread owns the rest, and the stream may already be deleted, so
    // nothing of it may be used from here on.
    if (!disconnectClient())
        return; // the disconnecting thread finishes the release
    finishRelease();
}

// Runs on the releasing thread or, after a timeout, on the disconnecting one, but not on both.
// Items still held outside keep the stream alive; the last of them then frees it through
// mediaItemReleased().
void DataStream::finishRelease()
{
    {
        std::unique_lock<std::mutex> lock(m_lock);
        clearQueues();
    }
    m_cursor.reset();
    bool destroy;
    {
        std::lock_guard<std::mutex> lock(RegistryLock());
        // Lifting the flag and claiming belong in one locked section. An item released at the same
        // moment comes either before it, and is held off by the flag, or after it, and finds the
        // claim settled.
        m_closing = false;
        destroy = claimDestruction();
    }
    if (destroy)
        destroySelf("Datastream 0x%x is self-destructing because reference count is zero");
}

// Returns true when the caller has to finish the release: there was no client, or it let go in
// time. Returns false when the thread started here will do so.
bool DataStream::disconnectClient()
{
    std::unique_ptr<ReplayConnection> client;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_client)
            return true;
        debugTrace(false, "Disconnecting datastream");
        // With m_client empty, connection results that still arrive are ignored by
        // onConnectResult().
        client = std::move(m_client);
    }
    // Without the main lock (the client's thread may wait for it in a callback), and on a
    // thread of its own: a recorder that never answers must not hold the releasing thread.
    struct Progress {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        bool abandoned = false;
    };
    // Shared by both threads, because either of them may end first.
    auto progress = std::make_shared<Progress>();
    std::thread([this, progress, c = client.release()] {
        c->disconnect();
        c->registerCallback(nullptr);
        delete c;
        // Cleared only after the client is deleted, because destroySelf() takes it as the sign
        // that no callback can come any more.
        m_receiverRegistered = false;
        bool abandoned;
        {
            std::lock_guard<std::mutex> lock(progress->lock);
            progress->finished = true;
            // Copied while the lock is held. If the waiting side was in time, it may delete the
            // stream as soon as the lock is free, so from then on this thread touches the stream
            // only when it was abandoned.
            abandoned = progress->abandoned;
            progress->done.notify_all();
        }
        if (abandoned)
            finishRelease();
    }).detach();
    std::unique_lock<std::mutex> lock(progress->lock);
    // The predicate is tested before waiting too, so a disconnect that has finished already is not
    // missed.
    if (progress->done.wait_for(lock, std::chrono::milliseconds(kReceiverWaitMs), [&] { return progress->finished; }))
        return true;
    // The finished and abandoned flags are settled under the same lock, so exactly one side
    // completes the release. The lock stays held until the return, which keeps the thread from
    // freeing the stream while the message below still reads m_identity.
    progress->abandoned = true;
    ModuleLog::log({"Kelta::DataStream", "disconnectClient"}, Kelta_Device, 1,
                   "Datastream 0x%x: Receiver callback is still registered after %u ms, the release completes when the "
                   "replay client lets go",
                   m_identity, kReceiverWaitMs);
    return false;
}

void DataStream::mediaItemCreated() noexcept
{
    std::lock_guard<std::mutex> lock(RegistryLock());
    ++m_mediaItems;
}

// May delete the stream on the thread that gives back the last item. While users remain or a
// release is under way, only the count goes down.
void DataStream::mediaItemReleased() noexcept
{
    bool destroy;
    {
        std::lock_guard<std::mutex> lock(RegistryLock());
        --m_mediaItems;
        destroy = claimDestruction();
    }
    if (destroy)
        destroySelf("Datastream 0x%x is self-destructing because no more media items hold a reference to this stream");
}

void DataStream::returnFrame(qenmm::rtp::FramePtr frame) noexcept
{
    // This lock is not recursive, so frames must not be given back by code that already holds it;
    // depacketise() collects its frames first for that reason.
    std::lock_guard<std::mutex> lock(m_depacketiserLock);
    m_depacketisers.releaseFrame(std::move(frame));
}

// ---- queries

int DataStream::coding(int medium) const
{
    // An audio coding of 0xFFFF is reported as 3.
    if (medium == kAudio)
        return m_audioCoding == 0xFFFF ? 3 : m_audioCoding;
    return m_videoCoding;
}

int DataStream::protocol() const
{
    return m_protocol;
}
bool DataStream::lipSync() const
{
    return m_lipSyncOn;
}
bool DataStream::setLipSync(bool on)
{
    m_lipSyncOn = on;
    return true;
}
int DataStream::connectionState() const
{
    return m_connectionState;
}

int DataStream::users() const
{
    std::lock_guard<std::mutex> lock(RegistryLock());
    return m_users;
}

bool DataStream::hasClient()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_client != nullptr;
}

std::uint32_t DataStream::trackStartTime()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_client ? m_client->getTrackStartTime() : 0;
}

std::uint32_t DataStream::trackEndTime()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Without a client the start is 0 and the end the largest value, which bounds nothing.
    return m_client ? m_client->getTrackEndTime() : 0xFFFFFFFF;
}

void DataStream::addConnectionStateReceiver(CallbackHandler<ConnectResultEnum>* receiver)
{
    m_stateReceivers.add(receiver);
}

void DataStream::removeConnectionStateReceiver(CallbackHandler<ConnectResultEnum>* receiver)
{
    m_stateReceivers.remove(receiver);
}

void DataStream::cancel()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Set under m_lock before the wake-up, so a thread that tests it under the same lock cannot
    // miss it between its test and its wait.
    m_cancel = true;
    for (int m = 0; m < 2; ++m) {
        m_itemArrived[m].notifyAll();
        m_startOfStream[m].notifyAll();
        m_timingReference[m].notifyAll();
    }
}

void DataStream::setConnectionState(int state)
{
    // makeItem() calls this for each frame, so the early return is what keeps receivers from being
    // notified every time.
    if (m_connectionState == state)
        return;
    m_connectionState = state;
    // Receivers only queue the notification (or run a receiver that takes no lock of ours).
    m_stateReceivers.notify(this, static_cast<ConnectResultEnum>(state));
}

// ---- connection

void DataStream::connect()
{
    std::unique_lock<std::mutex> lock(m_lock);
    // A client that exists is kept, even when its connection failed.
    if (m_client)
        return;
    m_connectionState = creUnknown;
    debugTrace(true, "Creating replay client for %s, track %lu, protocol %s", StripCredentials(m_address).c_str(),
               static_cast<unsigned long>(m_track), m_protocol == spDirect ? "direct iSCSI" : "tcp");
    ReplayConnectionFactory factory;
    {
        std::lock_guard<std::mutex> guard(g_factoryLock);
        factory = g_connectionFactory;
    }
    m_client = factory ? factory(m_address, m_track) : std::make_unique<ClientConnection>(m_address, m_track);
    m_client->registerCallback(this);
    // From here on destroySelf() waits until disconnectClient() has removed the callback again.
    m_receiverRegistered = true;
    const int method = m_protocol == spUdp ? 1 : m_protocol == spTcp ? 2 : 4;
    // m_lock is held during this call. A result delivered by the client's own thread waits in
    // onConnectResult() until the wait below lets go of the lock, so it cannot slip by before
    // m_connectWaiting is set. The client must not report on the calling thread, which would block
    // on itself.
    m_client->connect(15, method, 0);
    m_connectWaiting = true;
    // The outcome makes no difference: a late result still arrives through onConnectResult.
    m_connectResult.wait(lock, kConnectWaitMs);
    m_connectWaiting = false;
}

void DataStream::onConnectResult(int kind, const vorpplus::media::ConnectResultRecord& record)
{
    std::unique_lock<std::mutex> lock(m_lock);
    // The client was already taken away by disconnectClient(), so the result concerns nobody.
    if (!m_client)
        return;
    const LogSource source{"Kelta::DataStream", "onConnectResult"};
    if (kind == vorpplus::media::kConnected) {
        ModuleLog::log(source, Kelta_Device, 2,
                       "Replay client connection was established successfully (connect method %d, device type %d)",
                       record.connectMethod, record.deviceType);
        debugTrace(false, "Replay client connection was established successfully (connect method %d, device type %d)",
                   record.connectMethod, record.deviceType);
        setConnectionState(creInitialized);
        if (m_connectWaiting)
            m_connectResult.notifyAll();
        return;
    }
    switch (kind) {
    case vorpplus::media::kConnectionError:
        ModuleLog::log(source, Kelta_Device, 1, "A vorpplus connection error occured (opcode 0x%x, error code %d)",
                       record.opcode, record.errorCode);
        break;
    case vorpplus::media::kRtpTimeout:
        ModuleLog::log(source, Kelta_Device, 1, "A timeout occured while waiting for rtp packets");
        break;
    case vorpplus::media::kInvalidTrack:
        ModuleLog::log(source, Kelta_Device, 1, "The track id that was specified is not valid for this url");
        break;
    case vorpplus::media::kMediaFileNotOpened:
        ModuleLog::log(source, Kelta_Device, 1, "The media file could not be opened");
        break;
    default:
        // Other kinds of result leave the state and the waiting threads alone.
        return;
    }
    setConnectionState(creConnectionFailure);
    // A failure during connect() just wakes that call. One that comes later hits a running
    // playback, so it cancels and wakes the threads waiting on either medium.
    if (m_connectWaiting) {
        m_connectResult.notifyAll();
    } else {
        m_cancel = true;
        for (int m = 0; m < 2; ++m) {
            m_itemArrived[m].notifyAll();
            m_startOfStream[m].notifyAll();
            m_timingReference[m].notifyAll();
        }
    }
}

// ---- reception

void DataStream::onRtpPacketReceived(const RtpPacketRecord& record)
{
    std::unique_lock<std::mutex> lock(m_lock);
    const std::uint8_t* data = record.packet;
    // A packet without data has length 0 and matters only for its flags and time.
    const std::uint32_t length = data ? record.length : 0;
    // The recorder's H.264 marker packets carry nothing.
    if (data && length >= 13 && (data[1] & 0x7F) == 35 && length == 13 && (data[12] == 10 || data[12] == 11))
        return;
    std::uint32_t flags = record.flags;
    const double time = record.seconds + record.milliseconds / 1000.0;
    if (flags & vorpplus::media::kGapStart) {
        // A gap start with seconds 0 also marks the start of the recording, and one with
        // 0xFFFFFFFF its end. The flags are completed in a local copy; addGapStart() draws the
        // same conclusion from the record.
        if (record.seconds == 0)
            flags |= vorpplus::media::kRecordingStart;
        if (record.seconds == 0xFFFFFFFF)
            flags |= vorpplus::media::kRecordingEnd;
    }
    if (flags)
        debugTrace(true,
                   "%s rtp packet received with the following flags: %s%s%s%s%sand timestamp %f (timezone offset %ld)",
                   data ? "Data" : "Empty", flags & vorpplus::media::kStartOfStream ? "start of stream, " : "",
                   flags & vorpplus::media::kGapStart ? "gap start, " : "",
                   flags & vorpplus::media::kEndOfStream ? "end of stream, " : "",
                   flags & vorpplus::media::kRecordingStart ? "recording start, " : "",
                   flags & vorpplus::media::kRecordingEnd ? "recording end, " : "", time,
                   static_cast<long>(record.timezoneOffset));
    if (flags & vorpplus::media::kStartOfStream) {
        // What is queued belongs to the position before the new start and must not mix with what
        // follows.
        clearQueues();
        if (m_waitingForStartOfStream) {
            m_waitingForStartOfStream = false;
            m_startOfStreamWithoutMoveTo = {true, true};
            m_startOfStream[kVideo].notifyAll();
            m_startOfStream[kAudio].notifyAll();
        }
    }
    // Until the awaited start arrives packets are dropped whole, so they reach neither the queues
    // nor the timing reference.
    if (m_waitingForStartOfStream)
        return;

    // The fixed RTP header has 12 bytes, so the direct reads below stay inside the packet. The
    // full check of the header follows in depacketise().
    if (data && length > 11) {
        const int pt = data[1] & 0x7F;
        const PayloadCoding pc = CodingOfPayloadType(pt);
        if (pc.coding >= 0) {
            if (pc.word & 0xFFF)
                m_videoCoding = pc.coding;
            else if (pc.word & 0xFF0000)
                m_audioCoding = pc.coding;
        }
        const std::uint16_t seq = std::uint16_t(data[2] << 8 | data[3]);
        const std::uint32_t ts =
            std::uint32_t(data[4]) << 24 | std::uint32_t(data[5]) << 16 | std::uint32_t(data[6]) << 8 | data[7];
        debugTrace(true,
                   "Rtp packet received, payload type %d, sequence number %d, timestamp %f (timezone offset %ld), "
                   "clock %lu, packet length %d%s",
                   pt, seq, time, static_cast<long>(record.timezoneOffset), static_cast<unsigned long>(ts), int(length),
                   (data[1] & 0x80) ? ", marker bit is set" : "");
        // Timing reference, in the frames' 90 kHz domain of the packet's own medium clock.
        if ((pc.word & 0xFFF) || time >= 0.001) {
            // A time under one millisecond counts as none. Only video packets get here without
            // one, so an audio or metadata packet that lacks a time leaves the reference as it is.
            if (time < 0.001) {
                if (m_timingValid)
                    debugTrace(false, "No timestamp on rtp packet, invalidating recording timing reference");
                m_timingValid = false;
            } else {
                const bool wasValid = m_timingValid;
                m_referenceTime = time;
                // Goes through milliseconds to 90 kHz: an 8 kHz clock of 16000 becomes 2000 ms and
                // then 180000. The product needs 64 bits, since ts * 1000 exceeds 32 bits from
                // about 4.3 million on.
                m_referenceClock = std::uint32_t(std::uint64_t(ts) * 1000 / ClockRateOf(pc.word) * 90);
                m_timingValid = true;
                // Only the change from invalid to valid fills in times and wakes waiters; later
                // packets just move the reference along, which keeps clock differences small.
                if (!wasValid) {
                    debugTrace(false, "Found timestamp on rtp packet, recording timing reference is hereby valid");
                    fillQueuedTimes();
                    m_timingReference[kVideo].notifyAll();
                    m_timingReference[kAudio].notifyAll();
                }
            }
        }
        depacketise(data, length, pc.word, time, record.timezoneOffset);
    }

    if (flags & vorpplus::media::kGapStart) {
        for (int m = 0; m < 2; ++m)
            addGapStart(m, record, time);
    } else if (flags & (vorpplus::media::kRecordingStart | vorpplus::media::kRecordingEnd)) {
        for (int m = 0; m < 2; ++m) {
            auto& q = m_queues[m].items;
            // Without a gap start of its own, the flag belongs to the gap item queued last. If
            // something else is at the end of this queue, the flag is ignored for this medium.
            if (q.empty() || !q.back()->isGapStart()) {
                debugTrace(false, "Unexpected sequence, recording end received without a gap start");
                continue;
            }
            if (flags & vorpplus::media::kRecordingStart) {
                q.back()->recordingStart = true;
                debugTrace(false, "Setting recording start flag on last added gap start item with timestamp %f",
                           q.back()->time);
            }
            if (flags & vorpplus::media::kRecordingEnd) {
                q.back()->recordingEnd = true;
                debugTrace(false, "Setting recording end flag on last added gap start item with timestamp %f",
                           q.back()->time);
            }
        }
    }
    if (flags & (vorpplus::media::kRecordingStart | vorpplus::media::kRecordingEnd)) {
        // The flags of a queued item may have changed without addItem() running, so the waiters
        // are woken here.
        m_itemArrived[kVideo].notifyAll();
        m_itemArrived[kAudio].notifyAll();
        const bool forwardEnd = (flags & vorpplus::media::kRecordingEnd) && m_direction[kVideo] == 1;
        const bool reverseStart = (flags & vorpplus::media::kRecordingStart) && m_direction[kVideo] == -1;
        // The recording ends in the direction of play, so a thread waiting for a timing reference
        // is let go instead of waiting on for a timestamp.
        if ((forwardEnd || reverseStart) && !m_timingValid) {
            m_timingValid = true;
            m_timingReference[kVideo].notifyAll();
        }
    }
}

void DataStream::addGapStart(int medium, const RtpPacketRecord& record, double time)
{
    MediaItem* item = MediaItem::create(this);
    item->keyOverride = true;
    item->eventFlags = MediaItem::kGapStart;
    std::uint32_t flags = record.flags;
    item->recordingStart = (flags & vorpplus::media::kRecordingStart) || record.seconds == 0;
    item->recordingEnd = (flags & vorpplus::media::kRecordingEnd) || record.seconds == 0xFFFFFFFF;
    // Puts the gap 10 ms further on in the direction of play: a time of 100 becomes 100.01
    // forwards and 99.99 otherwise. The result does not fall below 0.
    if (m_direction[medium] == 1)
        item->time = time + 0.01;
    else
        item->time = time <= 0.01 ? 0 : time - 0.01;
    item->timezoneOffset = record.timezoneOffset;
    debugTrace(false, "Adding gap start item with timestamp %f, timezone offset %ld%s%s", item->time,
               static_cast<long>(item->timezoneOffset), item->recordingStart ? ", recording start" : "",
               item->recordingEnd ? ", recording end" : "");
    addItem(medium, item);
}

void DataStream::fillQueuedTimes()
{
    for (auto& queue : m_queues)
        for (MediaItem* item : queue.items)
            if (item->time <= 0 && !item->isGapStart() && item->frame)
                item->time = clockToTime(item->rtpClock());
}

double DataStream::clockToTime(std::uint32_t frameClock) const
{
    // The signed 32-bit difference survives a wrap of the clock and allows frames older than the
    // reference. With the reference at 4294967206 and a frame at 90, d is 180, which is 2 ms
    // later. This holds for distances under 2^31 ticks, about 6.6 hours.
    const std::int32_t d = static_cast<std::int32_t>(frameClock - m_referenceClock);
    return m_referenceTime + d / 90000.0;
}

void DataStream::depacketise(const std::uint8_t* data, std::uint32_t length, std::uint32_t word, double time,
                             std::int32_t offset)
{
    qenmm::rtp::RtpPacket packet;
    // Every length of the header is checked before anything of it is used.
    if (!packet.parse(data, length)) {
        debugTrace(true, "Dropping malformed rtp packet: %s", packet.getLastError().c_str());
        return;
    }
    // Declared at function level so that the rebuilt bytes last until the depacketisers are done
    // with the packet.
    std::vector<std::uint8_t> rebuilt;
    if (word & 0xF000000) {
        // Metadata without extension and contributing sources, the padding already removed.
        rebuilt.assign(data, data + 12);
        // Keeps the two version bits and clears padding, extension and the source count, matching
        // the bare 12-byte header: 0xB2 becomes 0x80.
        rebuilt[0] &= 0xC0;
        rebuilt.insert(rebuilt.end(), packet.payload(), packet.payload() + packet.payloadLength());
        if (!packet.setData(rebuilt.data(), std::uint32_t(rebuilt.size())))
            return;
    }
    const int pt = data[1] & 0x7F;
    const std::uint16_t seq = packet.getSequenceNumber();
    // The cast makes 65535 followed by 0 count as consecutive. A jump is only traced, and the
    // packet is processed all the same.
    if (m_lastSequence[pt] >= 0 && seq != std::uint16_t(m_lastSequence[pt] + 1))
        debugTrace(true, "Discontinuity: Sequence number for payload type %d jumps from %d to %d", pt,
                   m_lastSequence[pt], seq);
    m_lastSequence[pt] = seq;

    // Frames are collected under the depacketiser lock and handled after it, because returnFrame()
    // takes that lock again.
    std::vector<qenmm::rtp::FramePtr> metadata, video, audio;
    {
        std::lock_guard<std::mutex> guard(m_depacketiserLock);
        // An error is traced and no more; frames that are already complete are still fetched
        // below.
        if (!m_depacketisers.processPacket(packet, word))
            debugTrace(false, "Deencapsulator: %s", m_depacketisers.getLastError().c_str());
        qenmm::rtp::FramePtr f;
        while (m_depacketisers.getMetadataFrame(&f))
            metadata.push_back(std::move(f));
        while (m_depacketisers.getVideoFrame(&f))
            video.push_back(std::move(f));
        while (m_depacketisers.getAudioFrame(&f))
            audio.push_back(std::move(f));
    }
    // Metadata comes before video, because addItem() hands out the waiting metadata frames as soon
    // as a video item is queued.
    for (auto& f : metadata) {
        if (!f->data.length) {
            returnFrame(std::move(f));
            continue;
        }
        if (f->coding == 0x10000000 && m_direction[kVideo] == 1)
            parseAdditionalData(*f);
        m_metadataFrames.push_back(std::move(f));
        // Keeps the list bounded when no video arrives to take the frames; the oldest go first.
        while (m_metadataFrames.size() > kMaxMetadataFrames) {
            returnFrame(std::move(m_metadataFrames.front()));
            m_metadataFrames.pop_front();
        }
    }
    for (auto& f : video) {
        if (!f->data.length) {
            if (f->discontinuity)
                debugTrace(false, "Empty frame received from deencapsulator.");
            returnFrame(std::move(f));
            continue;
        }
        if (f->discontinuity)
            debugTrace(false, "Frame with discontinuity bit received from deencapsulator.");
        makeItem(kVideo, std::move(f), time, offset);
    }
    for (auto& f : audio) {
        if (!f->data.length) {
            returnFrame(std::move(f));
            continue;
        }
        makeItem(kAudio, std::move(f), time, offset);
    }
}

void DataStream::makeItem(int medium, qenmm::rtp::FramePtr frame, double time, std::int32_t offset)
{
    MediaItem* item = MediaItem::create(this);
    item->frame = std::move(frame);
    // Without a packet time the item keeps the one it was created with; fillQueuedTimes() can
    // supply it when a timing reference is found.
    if (time > 0) {
        item->time = time;
        item->timezoneOffset = offset;
    }
    // A frame proves that the connection works, so this also lifts an earlier failure state.
    setConnectionState(creInitialized);
    addItem(medium, item);
}

void DataStream::traceQueue(int medium)
{
    if (!m_debug)
        return;
    const auto& q = m_queues[medium];
    if (q.items.empty())
        debugTrace(false, "%s: Media item queue is empty", MediumName(medium));
    else
        debugTrace(false, "%s: Media item queue has %lu item(s) and %lukB, range %f to %f", MediumName(medium),
                   static_cast<unsigned long>(q.items.size()), static_cast<unsigned long>(q.bytes / 1024),
                   q.items.front()->time, q.items.back()->time);
}

void DataStream::addItem(int medium, MediaItem* item)
{
    // Read once at the start, because the trimming below may release this very item while its key
    // state is still needed afterwards. The queue takes over the caller's reference.
    const bool key = item->isKeyItem();
    debugTrace(false, "%s: Adding %skey item with timestamp %f, timezone offset %d%s%s%s", MediumName(medium),
               key ? "" : "non-", item->time, item->timezoneOffset, item->isGapStart() ? ", gap start flag is set" : "",
               item->recordingStart ? ", recording start flag is set" : "",
               item->recordingEnd ? ", recording end flag is set" : "");
    if (medium == kVideo && key) {
        // Ages the additional data by one key item; parseAdditionalData() sets the count back when
        // an entry is announced again and drops those that got too old.
        for (auto& [id, entry] : m_additionalData)
            ++entry.knockOutCount;
        const std::uint64_t now = WallClockMs();
        if (m_lastKeyTime > 0 && now > m_lastKeyWallClock && item->time > 0)
            debugTrace(false, "Video: Hardware playback rate is %fx",
                       (item->time - m_lastKeyTime) * 1000.0 / double(now - m_lastKeyWallClock));
        m_lastKeyTime = item->time;
        m_lastKeyWallClock = now;
    }
    auto& q = m_queues[medium];
    q.items.push_back(item);
    q.bytes += item->dataSize();
    // Whole GOPs go: the oldest item and everything up to the next key item.
    while (q.bytes > q.limit || q.items.size() > kMaxQueuedItems) {
        MediaItem* oldest = q.items.front();
        q.items.pop_front();
        q.bytes -= oldest->dataSize();
        oldest->release();
        // These items depend on the key item just dropped. With key, delta, delta, key, delta
        // queued, the first three go, and the queue is then empty or starts with a key item.
        while (!q.items.empty() && !q.items.front()->isKeyItem()) {
            MediaItem* next = q.items.front();
            q.items.pop_front();
            q.bytes -= next->dataSize();
            next->release();
        }
    }
    traceQueue(medium);
    if (medium == kVideo) {
        // Comes after the trimming, so metadata is not attached to an item that is about to be
        // dropped.
        attachMetadataFrames();
        if (key) {
            if (m_direction[kVideo] == 1)
                appendAdditionalData();
            speedControl();
        }
    }
    // Waiters are woken for key items only; an ordinary item arrives silently.
    if (key)
        m_itemArrived[medium].notifyAll();
}

void DataStream::takeBytes(int medium, const MediaItem* item)
{
    // Adjusts the byte count alone; the caller removes the item from the queue itself. Without
    // this, the count would stay too high and addItem() would trim too early.
    m_queues[medium].bytes -= item->dataSize();
}

// To be called with m_lock held. Additional data goes as well, since its clocks refer to the video
// that is being discarded.
void DataStream::clearQueues()
{
    for (auto& q : m_queues) {
        for (MediaItem* item : q.items)
            item->release();
        q.items.clear();
        q.bytes = 0;
    }
    for (auto& f : m_metadataFrames)
        returnFrame(std::move(f));
    m_metadataFrames.clear();
    m_additionalData.clear();
}

// ---- speed control

void DataStream::speedControl()
{
    // Steers by the fill level of the video queue. Counts from 100 to 200 and from 300 to 400 lead
    // to no decision, so the speed is kept there and does not flip back and forth at a single
    // threshold.
    enum Decision { None, Fast, Normal, Pause };
    const auto& q = m_queues[kVideo];
    const std::size_t n = q.items.size();
    Decision d = None;
    if (n < 100)
        d = Fast;
    else if (n > 200 && n < 300)
        d = Normal;
    else if (n > 400)
        d = Pause;
    const int direction = m_direction[kVideo];
    if (direction == 1 && !q.items.empty() && q.items.back()->time > 0) {
        const auto keys = std::count_if(q.items.begin(), q.items.end(), [](MediaItem* i) { return i->isKeyItem(); });
        // The time span counts only with at least three key items queued.
        if (keys > 2) {
            const double span = q.items.back()->time - q.items.front()->time;
            // A chain: a fast decision turned normal by the span can go on to pause.
            if (d == Fast && span > 20)
                d = Normal;
            // With 60 items spanning 35 seconds, the count says fast, the span first makes that
            // normal and then a pause.
            if (d == Normal && span > 30)
                d = Pause;
        }
    }
    // Large frames fill the memory before the count shows it: above an eighth of the byte limit
    // there is no fast loading, and above a quarter the recorder pauses whatever was decided.
    if (d == Fast && q.bytes > q.limit / 8)
        d = Normal;
    if (q.bytes > q.limit / 4) {
        setHardwareSpeed(0);
        return;
    }
    switch (d) {
    case Fast:
        setHardwareSpeed(direction * kFastSpeed);
        break;
    case Normal:
        // In reverse this decision changes nothing, so the current speed goes on until a pause is
        // due.
        if (direction == 1)
            setHardwareSpeed(std::abs(m_normalSpeed));
        break;
    case Pause:
        setHardwareSpeed(0);
        break;
    case None:
        break;
    }
}

void DataStream::setHardwareSpeed(int speed)
{
    // An unchanged speed is not sent again, except for 0, which is repeated each time a pause is
    // decided.
    if (speed == m_hardwareSpeed && speed != 0)
        return;
    m_hardwareSpeed = speed;
    if (m_client)
        m_client->play(speed, false);
    debugTrace(false, "New hardware playback speed %d", speed);
}

// ---- metadata frames and additional data

void DataStream::attachMetadataFrames()
{
    auto& q = m_queues[kVideo].items;
    // Each waiting frame goes to the video item whose clock is nearest. With no video queued, the
    // frames stay in the list for later.
    while (!q.empty() && !m_metadataFrames.empty()) {
        qenmm::rtp::FramePtr f = std::move(m_metadataFrames.front());
        m_metadataFrames.pop_front();
        // Brings the millisecond timestamp to 90 kHz; cutting it to 32 bits lets it wrap as the
        // RTP clock does.
        const std::uint32_t clock = std::uint32_t(f->timestamp * 90);
        MediaItem* best = nullptr;
        std::uint64_t bestDiff = UINT64_MAX;
        for (auto it = q.rbegin(); it != q.rend(); ++it) {
            // Taken as a signed 32-bit difference to survive a wrap, then widened, because the
            // magnitude of the smallest 32-bit value does not fit into 32 bits.
            const std::uint64_t diff = std::uint64_t(std::abs(std::int64_t(std::int32_t(clock - (*it)->rtpClock()))));
            // The search runs from the newest item and replaces only on a smaller distance, so the
            // newer of two equally near items wins. The first item always beats the start value,
            // so best is set after the loop.
            if (diff < bestDiff) {
                bestDiff = diff;
                best = *it;
            }
            if (diff == 0)
                break;
        }
        best->metadataFrames.push_back(std::move(f));
    }
}

void DataStream::parseAdditionalData(const qenmm::rtp::Frame& frame)
{
    ZLMTagParser parser;
    parser.parse(frame.data);
    const auto& records = parser.result();
    if (m_debug && !records.empty()) {
        debugTrace(false, "ZLM frame contains transparent data");
        m_additionalLog.write(PrivateLogger::Info, "ZLM frame contains transparent data");
        for (const qenlib::MemoryBlock* b = frame.data.first; b; b = b->next) {
            std::string hex;
            for (std::uint32_t i = 0; i < b->used; ++i) {
                char two[3];
                std::snprintf(two, sizeof two, "%02X", b->data[i]);
                hex += two;
            }
            m_additionalLog.write(PrivateLogger::Info, "%s", hex.c_str());
        }
    }
    auto nextFinishedKey = [this](std::uint16_t id) {
        // Finished entries get a running number in the upper 16 bits: with m_finishedKey at
        // 0x20000, ID 5 is stored under 0x30005. The number restarts at 0x10000 and not at 0, so
        // these keys stay clear of the plain 16-bit IDs of unfinished entries, and an ID can be
        // used anew while its finished data is still kept.
        m_finishedKey = m_finishedKey >= 0xFFFF0000u ? 0x10000 : m_finishedKey + 0x10000;
        return m_finishedKey | id;
    };
    for (const auto& [id, record] : records) {
        // Finds unfinished entries only, since finished ones are filed under larger keys.
        const auto it = m_additionalData.find(id);
        const double seconds = double(record.alarmEventTime) / 1000.0;
        const unsigned long clock = record.frameClock;
        const unsigned long size = record.data ? static_cast<unsigned long>(record.data->size()) : 0;
        if (it == m_additionalData.end()) {
            m_additionalLog.write(PrivateLogger::Info,
                                  "New additional data on notification with ID %d, alarm event time %f, ZLM frame "
                                  "clock %lu, size %lu, %sfinished",
                                  id, seconds, clock, size, record.finished ? "" : "not ");
            m_additionalData[record.finished ? nextFinishedKey(id) : id] = record;
        } else if (!record.finished) {
            m_additionalLog.write(
                PrivateLogger::Info,
                "Refreshing known additional data on with ID %d, alarm event time %f, ZLM frame clock %lu, size %lu",
                id, seconds, clock, size);
            // The stored record itself stays; the repeat only shows that it is still current.
            it->second.knockOutCount = 0;
        } else {
            m_additionalLog.write(
                PrivateLogger::Info,
                "Finishing additional data on with ID %d, alarm event time %f, ZLM frame clock %lu, size %lu", id,
                seconds, clock, size);
            // Copied first, because erasing ends the life of the entry. Its knock-out count moves
            // along and is not reset any more, so a finished entry ages out.
            AdditionalData stored = it->second;
            m_additionalData.erase(it);
            m_additionalData[nextFinishedKey(id)] = stored;
        }
    }
    for (auto it = m_additionalData.begin(); it != m_additionalData.end();) {
        // Runs after the records were handled, so an entry refreshed by this very frame survives.
        // One that has seen two key items since its last refresh has a count of 2 and is dropped.
        if (it->second.knockOutCount > 1) {
            m_additionalLog.write(
                PrivateLogger::Info,
                "Knock-out count for additional data on notification with ID %d exceeds 1, dropping it", it->second.id);
            it = m_additionalData.erase(it);
        } else {
            ++it;
        }
    }
}

// Runs over the whole queue at each forward key item. Items are visited repeatedly, but storing by
// ID overwrites the earlier copy instead of adding another.
void DataStream::appendAdditionalData()
{
    auto& q = m_queues[kVideo].items;
    if (m_debug && !q.empty())
        m_additionalLog.write(PrivateLogger::Info, "Media item queue has %lu item(s), range %f to %f",
                              static_cast<unsigned long>(q.size()), q.front()->time, q.back()->time);
    for (const auto& [key, entry] : m_additionalData) {
        bool announced = false;
        for (MediaItem* item : q) {
            if (!item->frame)
                continue;
            // Items up to 450 ticks, 5 ms at 90 kHz, before the entry still get it. For an entry
            // at 90000, an item at 89600 is included and one at 89500 is not.
            if (std::int32_t(item->rtpClock() - entry.frameClock) < -450)
                continue;
            if (!announced) {
                m_additionalLog.write(PrivateLogger::Info,
                                      "Appending additional data with ID %d to all video items between %f and %f",
                                      entry.id, item->time, q.back()->time);
                announced = true;
            }
            item->additionalData[entry.id] = entry;
        }
    }
}

} // namespace Kelta
