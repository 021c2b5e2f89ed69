/*
 * Searches a recording for changes of its VCA configuration and reports through a callback which
 * configuration was in force over which span. The source's thread hands in RTP packets, which are
 * gathered into groups; a worker thread decodes them, keeps the latest blobs and signals changes.
 * Layer 0 is searched forward from the start time, another layer backward from the end time. The
 * threads share the queues under one lock and a few atomics. The release runs once and joins the
 * worker before the closing callback, so no report can follow that one.
 */
#include "vca/configsearch.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "vca/config.h"
#include "vca/layerdecoder.h"
#include "vca/vcalog.h"
#include "vca/vcatime.h"
#include "vca/zlm.h"

namespace vca {

namespace {

constexpr std::uint32_t kRecordBytes = 1500;
constexpr std::uint32_t kDecodeBuffer = 6144;
constexpr std::size_t kBlobLimit = 2048; // blobs and the information record stay below
// Room for three nested blobs: 2047 + 2047 + 2047 bytes and the 4 zero bytes added to the
// information make 6145, which leaves 63 for the format id and the record headers.
constexpr std::uint32_t kConfigurationBytes = 6208;
constexpr std::uint32_t kInformationFormat = 0x04000000;
// Given to the source as it is for a forward search and negated for a backward one. Zero is
// reserved in m_speed for a source that has been stopped.
constexpr std::int32_t kForwardSpeed = 9999;
constexpr std::int32_t kSourceTimeoutMs = 5000;
constexpr auto kWorkerWait = std::chrono::milliseconds(5000);

// The order matters, as the code compares with < and <=. kStop abandons queued packets, kFinish
// lets the worker drain them first, and kEndReached waits for one more marker packet before
// finishing.
enum : int { kStop = 0, kFinish = 1, kEndReached = 2, kRunning = 255 };
// What is known about the configuration being read: None leaves the decision to a byte comparison
// in Blob, Changed leads to a signal, Unchanged makes Blob ignore the data.
enum class Mark { None, Changed, Unchanged };

// Carries the time reference that was valid on arrival. The worker lags behind the source's
// thread, which may have moved on to a newer reference by the time the packet is decoded.
struct PacketRecord {
    std::array<std::uint8_t, kRecordBytes> bytes;
    std::uint32_t length = 0;
    VcaTime referenceTime;
    std::uint32_t referenceStamp = 0;
};
using Group = std::vector<PacketRecord>;

// Bytes 2 and 3 of the RTP header, high byte first: 0x12 0x34 gives 0x1234. The packet must hold
// them, which Packet's length test ensures for queued ones.
std::uint16_t SequenceOf(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[2] << 8 | p[3]);
}
std::uint32_t StampOf(const std::uint8_t* p)
{
    return LoadBe32(p + 4);
}

// An auto-reset event.
class WakeEvent {
public:
    // A Set with nobody waiting is remembered for the next Wait; several in a row count as one.
    void Set()
    {
        std::lock_guard lock(m_lock);
        m_set = true;
        m_cv.notify_one();
    }
    // True when the event was set, false on timeout. The predicate filters out spurious wake-ups,
    // and the flag is cleared under the lock, so one Set releases one Wait.
    bool Wait(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_lock);
        const bool woken = m_cv.wait_for(lock, timeout, [this] { return m_set; });
        m_set = false;
        return woken;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_set = false;
};

} // namespace

// The source and the worker hold bare pointers to the context, so it must not die while either
// runs. The reference it keeps to itself in m_self sees to that, and Release breaks the cycle.
class SEARCH_Context {
public:
    SEARCH_Context(std::unique_ptr<KERT_ReplayClient> source, std::int32_t layer, void* user,
                   SEARCH_ConfigCallback callback)
        : m_source(std::move(source)), m_layer(layer), m_callback(callback), m_user(user)
    {
        // The format id fills the first four bytes and the records follow, so a size above 4 means
        // that at least one record is present.
        m_information.resize(4);
        StoreBe32(m_information.data(), kInformationFormat);
    }
    // Release has normally joined the worker already; destroying a std::thread that is still
    // joinable would terminate the process.
    ~SEARCH_Context()
    {
        if (m_worker.joinable())
            m_worker.join();
    }

    bool Begin(const SEARCH_Handle& self, std::int32_t startSeconds, std::int32_t endSeconds);
    void Stop();
    // Turns true as Release begins; the last report and the closing callback come after that.
    bool Ended() const { return m_released.load(); }

    static void OnPacket(void* user, const std::uint8_t* packet, std::int32_t length);
    static void OnSyncInfo(void* user, std::uint32_t seconds, std::uint32_t milliseconds, std::uint32_t stamp);

private:
    void Packet(const std::uint8_t* packet, std::int32_t length);
    void CloseGroup();
    void DoStop();
    void Release();
    void Worker();
    void ProcessForward();
    void ProcessReverse();
    // The units of the configuration: number, name, blobs.
    void ConfigurationUnit(const C_ZLMLayerDecoder_RTP_Base& decoder);
    void ConfigInfo(const C_ZLMLayerDecoder_RTP_Base& decoder);
    void ConfigName(const C_ZLMLayerDecoder_RTP_Base& decoder);
    void Blob(const C_ZLMLayerDecoder_RTP_Base& decoder, std::vector<std::uint8_t>& stored);
    void BuildCurrent();
    void Report(const std::vector<std::uint8_t>& configuration);
    void SignalForward();
    void SignalReverse();
    // Takes the next packet to decode; false when the processing list is empty.
    bool TakePacket(PacketRecord* out);

    std::unique_ptr<KERT_ReplayClient> m_source;
    const std::int32_t m_layer;
    const SEARCH_ConfigCallback m_callback;
    void* const m_user;
    SEARCH_Handle m_self; // held from the start until the release
    bool m_reverse = false;
    VcaTime m_start, m_end;
    std::atomic<int> m_speed{-kForwardSpeed};
    std::atomic<int> m_state{kRunning};
    std::atomic<bool> m_released{false};

    // The source's thread.
    VcaTime m_referenceTime;
    std::uint32_t m_referenceStamp = 0;
    std::uint16_t m_lastSequence = 0;

    std::mutex m_lock; // groups and the processing list
    std::deque<Group> m_groups;
    std::deque<PacketRecord> m_processing;
    WakeEvent m_wake;
    std::thread m_worker;

    // The worker's.
    VcaTime m_current;
    std::uint16_t m_lastProcessed = 0;
    // The zero start value cannot match by accident, because ConfigInfo returns on a zero identity
    // before it compares.
    std::array<std::uint8_t, 16> m_identity{};
    std::uint8_t m_number = 0;
    Mark m_mark = Mark::None;
    std::vector<std::uint8_t> m_storedConfig, m_storedOperator, m_information, m_configuration;
    std::vector<std::uint8_t> m_pendingName; // backward: the name record before its number
    // Both ends start open. Forward moves the start up to each signalled change, backward moves
    // the end down to it.
    VcaTime m_spanStart{0}, m_spanEnd{VcaTime::kMaximum};
};

bool SEARCH_Context::Begin(const SEARCH_Handle& self, std::int32_t startSeconds, std::int32_t endSeconds)
{
    m_start = VcaTime::FromSeconds(startSeconds);
    m_end = VcaTime::FromSeconds(endSeconds);
    m_reverse = m_layer != 0;
    // Start values that cannot trip the stop-time checks before a first packet has set a time:
    // forward tests m_end < m_current, backward m_current < m_start.
    m_current = m_reverse ? VcaTime(VcaTime::kMaximum) : VcaTime(0);
    std::int32_t position = endSeconds;
    if (!m_reverse) {
        m_speed.store(kForwardSpeed);
        position = startSeconds;
        // Forward, the time reference arrives through this callback; backward, Packet takes it
        // from the marker packets themselves.
        m_source->registerSyncInfoCallback(&SEARCH_Context::OnSyncInfo, this);
    }
    try {
        // Started before m_self is set: if no thread can be had, there is no cycle yet and the
        // context goes away with the caller's handle.
        m_worker = std::thread([this] { Worker(); });
    } catch (const std::system_error&) {
        return false;
    }
    // Has to precede the start of the source. An end of stream may come from then on, and a
    // Release that ran first would find m_self empty; setting it afterwards would keep the context
    // alive for good.
    m_self = self;
    VcaLog& log = ConfigSearchLog();
    log.Write(kLogCalls | kLogTiming, "startSearch %s ", m_start.Text().c_str());
    log.Write(kLogCalls | kLogTiming, "- %s layer = %d\n", m_end.Text().c_str(), m_layer);
    log.Write(kLogTiming, "%s: start\n", VcaTime::Now().Text().c_str());
    m_source->start(kSourceTimeoutMs, m_speed.load(), m_layer, position, &SEARCH_Context::OnPacket, this);
    return true;
}

void SEARCH_Context::OnSyncInfo(void* user, std::uint32_t seconds, std::uint32_t milliseconds, std::uint32_t stamp)
{
    auto* self = static_cast<SEARCH_Context*>(user);
    if (!self)
        return;
    // The two values form a pair: a packet is dated by the distance of its RTP timestamp from the
    // reference stamp, added to the reference time.
    self->m_referenceTime = VcaTime::FromReferenceSeconds(seconds, milliseconds);
    self->m_referenceStamp = stamp;
}

void SEARCH_Context::OnPacket(void* user, const std::uint8_t* packet, std::int32_t length)
{
    if (auto* self = static_cast<SEARCH_Context*>(user))
        self->Packet(packet, length);
}

void SEARCH_Context::Packet(const std::uint8_t* packet, std::int32_t length)
{
    if (m_state.load() == kStop || m_released.load())
        return;
    VcaLog& log = ConfigSearchLog();
    // A null packet or a length of zero or less is the end of the stream. DoStop chooses kFinish,
    // so the worker still handles what is queued while Release waits for it on this thread.
    if (length <= 0 || !packet) {
        DoStop();
        m_wake.Set();
        Release();
        return;
    }
    const auto n = static_cast<std::uint32_t>(length);
    // A zero speed means DoStop has run, so late packets are dropped. The length test covers the
    // 12-byte fixed RTP header read below; byte 1 holds the marker in its top bit and the payload
    // type in the other seven.
    if (m_speed.load() == 0 || n < 15 || (packet[1] & 0x7F) != kZlmPayloadType)
        return;
    if (n > kRecordBytes) {
        // A record holds 1500 bytes: a longer packet is not cut into a unit that lies.
        log.Write(kLogErrors, "packet of %u bytes dropped\n", n);
        return;
    }
    const std::uint16_t sequence = SequenceOf(packet);
    // The cast makes the count wrap: forward 65535 is followed by 0, backward 0 by 65535. A jump
    // is logged, and the packet is still used.
    const std::uint16_t expected = static_cast<std::uint16_t>(m_reverse ? m_lastSequence - 1 : m_lastSequence + 1);
    if (sequence != expected)
        log.Write(kLogSequence | kLogPackets, "\t\t\t\trtp packet jump! (%d -> %d)\n", m_lastSequence, sequence);
    m_lastSequence = sequence;

    // A marker packet closes the open group and is then itself queued as the first of the next. An
    // end found at one marker takes effect at the following one, so the packets between them reach
    // the worker in a closed group.
    if (packet[1] & 0x80) {
        CloseGroup();
        if (m_state.load() <= kEndReached) {
            log.Write(kLogCalls, "<Stop replay>\n");
            DoStop();
            m_wake.Set();
            Release();
            return;
        }
        log.Write(kLogCalls, "Marker bit -> continue\n");
        RtpHeader rtp;
        if (!ParseRtpHeader(packet, n, &rtp))
            return;
        if (m_reverse) {
            // The time references of the packet; the walk ends where the packet does.
            for (std::uint32_t pos = rtp.headerLength; pos + kUnitHeaderLength <= n;) {
                const ZlmUnitHeader unit = ZlmUnitHeader::Parse(packet + pos);
                const std::uint32_t next = pos + kUnitHeaderLength + unit.length;
                if (next > n)
                    break;
                // Four bytes of stamp, then the high and low words of the time. The pair is stored
                // before the packet is queued below, so the packet is dated by its own reference.
                if (unit.tag == ZLM_TimeReferenceTag && unit.length == 12) {
                    const std::uint8_t* p = packet + pos + kUnitHeaderLength;
                    m_referenceStamp = LoadBe32(p);
                    m_referenceTime = VcaTime::FromWords(LoadBe32(p + 4), LoadBe32(p + 8));
                    const VcaTime time = VcaTime::FromReference(m_referenceTime, m_referenceStamp, rtp.timestamp);
                    log.Write(kLogCalls, "<%s>\n", time.Text().c_str());
                    if (m_start > time)
                        m_state.store(kEndReached);
                }
                pos = next;
            }
        } else {
            const VcaTime time = VcaTime::FromReference(m_referenceTime, m_referenceStamp, rtp.timestamp);
            log.Write(kLogCalls, "<%s>\n", time.Text().c_str());
            // Without a reference the computed time means nothing, so it must not end the search.
            if (m_referenceTime.Raw() != 0 && time > m_end)
                m_state.store(kEndReached);
        }
    } else {
        log.Write(kLogPackets, "No marker bit\n");
    }
    // A packet cannot be dated before the first reference is known, so until then nothing is
    // queued.
    if (m_referenceTime.Raw() == 0)
        return;
    std::lock_guard lock(m_lock);
    if (m_groups.empty())
        m_groups.emplace_back();
    PacketRecord& r = m_groups.back().emplace_back();
    std::memcpy(r.bytes.data(), packet, n);
    r.length = n;
    r.referenceTime = m_referenceTime;
    r.referenceStamp = m_referenceStamp;
}

// Hands the oldest group to the worker if the processing list is empty, then makes sure that an
// empty group is open at the back. Repeated calls do not pile up empty groups, which matters
// because DoStop and Release both call this.
void SEARCH_Context::CloseGroup()
{
    bool wake = false;
    {
        std::lock_guard lock(m_lock);
        if (m_processing.empty() && !m_groups.empty() && !m_groups.front().empty()) {
            for (PacketRecord& r : m_groups.front())
                m_processing.push_back(r);
            m_groups.pop_front();
            wake = true;
        }
        if (m_groups.empty() || !m_groups.back().empty())
            m_groups.emplace_back();
    }
    if (wake || m_state.load() == kStop)
        m_wake.Set();
}

// Ends the delivery of packets without waiting for the worker. A kStop already set is kept, since
// kFinish would make the worker drain the queue again.
void SEARCH_Context::DoStop()
{
    ConfigSearchLog().Write(kLogCalls, "doStop\n");
    CloseGroup();
    if (m_state.load() != kStop)
        m_state.store(kFinish);
    // The exchange lets one caller see a nonzero speed, so the source is stopped once even if both
    // threads get here.
    if (m_speed.exchange(0) != 0)
        m_source->stop();
}

void SEARCH_Context::Stop()
{
    ConfigSearchLog().Write(kLogCalls, "SEARCH_stop\n");
    if (m_released.load())
        return;
    // The worker leaves its queue unhandled on kStop but still reports the last span on its way
    // out.
    m_state.store(kStop);
    DoStop();
    Release();
}

// Must not run on the worker thread, which is joined here.
void SEARCH_Context::Release()
{
    // Once, by whichever thread comes first: the caller's stop or the source's end of stream.
    if (m_released.exchange(true))
        return;
    // Keeps the context alive to the end of this method, as m_self may have been the last
    // reference to it.
    const SEARCH_Handle keep = std::move(m_self);
    VcaLog& log = ConfigSearchLog();
    CloseGroup();
    if (m_state.load() != kStop)
        m_state.store(kFinish);
    log.Write(kLogTiming, "%s: wait for thread\n", VcaTime::Now().Text().c_str());
    m_wake.Set();
    if (m_worker.joinable())
        m_worker.join();
    log.Write(kLogCalls, "SEARCH_release\n");
    // The source forgets this context before it goes, so it calls here no more.
    m_source.reset();
    if (m_callback) {
        log.Write(kLogCalls, " -> signal config end\n");
        // Null data and zero length mark the end of the search. Report passes at least one byte,
        // so a receiver can tell the two apart.
        m_callback(m_user, 0, 0, 0, 0, nullptr, 0);
    }
}

// Copies the packet out under the lock, so that decoding and callbacks run without it and do not
// hold up the source's thread.
bool SEARCH_Context::TakePacket(PacketRecord* out)
{
    std::lock_guard lock(m_lock);
    if (m_processing.empty())
        return false;
    *out = m_processing.front();
    m_processing.pop_front();
    return true;
}

void SEARCH_Context::Worker()
{
    VcaLog& log = ConfigSearchLog();
    for (;;) {
        bool work = false;
        {
            std::lock_guard lock(m_lock);
            // The group at the back is still being filled, so one is taken here only when another
            // stands behind it.
            if (m_groups.size() > 1 && m_processing.empty()) {
                log.Write(kLogPackets, "dequeue %d | %d.%d \n", 1500, static_cast<int>(m_groups.size()),
                          static_cast<int>(m_groups.front().size()));
                for (PacketRecord& r : m_groups.front())
                    m_processing.push_back(r);
                m_groups.pop_front();
            }
            work = !m_processing.empty();
        }
        const int state = m_state.load();
        if (state == kStop) {
            log.Write(kLogCalls, "thread terminated\n");
            break;
        }
        if (work) {
            if (m_reverse)
                ProcessReverse();
            else
                ProcessForward();
            continue;
        }
        // Only kFinish gets here. Leftover groups, the open one included, go to the processing
        // list in order; the next round decodes them, and the one after finds nothing and leaves.
        if (state < kEndReached) {
            // Finishing: what was queued has been handled, unless the last group is still open.
            std::lock_guard lock(m_lock);
            bool rest = false;
            for (const Group& g : m_groups)
                rest = rest || !g.empty();
            if (!rest)
                break;
            for (Group& g : m_groups)
                for (PacketRecord& r : g)
                    m_processing.push_back(r);
            m_groups.clear();
            continue;
        }
        // More packets are due in this state. A Set that falls between the check above and this
        // wait is remembered by the event, so a group handed over meanwhile is not missed.
        while (!m_wake.Wait(kWorkerWait))
            log.Write(kLogCalls, "thread timeout - continue waiting\n");
    }
    log.Write(kLogCalls | kLogTiming, "%s: thread end\n", VcaTime::Now().Text().c_str());
    log.Write(kLogTiming, "last timestamp %s\n", m_current.Text().c_str());
    // The last span has no further change to bound it: backward it reaches down to zero, forward
    // up to the maximum.
    if (m_reverse) {
        m_spanStart = VcaTime(0);
        SignalReverse();
    } else {
        m_spanEnd = VcaTime(VcaTime::kMaximum);
        SignalForward();
    }
}

void SEARCH_Context::ProcessForward()
{
    std::vector<std::uint8_t> buffer(kDecodeBuffer);
    C_ZLMLayerDecoder_RTP decoder(C_ZLMBitStream(buffer.data(), kDecodeBuffer));
    VcaLog& log = ConfigSearchLog();
    log.Write(kLogDecoding, "\t\t\tprocessPackets\n");
    PacketRecord r;
    while (m_state.load() != kStop && TakePacket(&r)) {
        const std::uint16_t sequence = SequenceOf(r.bytes.data());
        // Zero stands for no packet so far. The subtraction wraps as the numbers do: after 65534,
        // a 1 gives 2 missing packets, 65535 and 0.
        if (m_lastProcessed != 0 && sequence != static_cast<std::uint16_t>(m_lastProcessed + 1))
            log.Write(kLogSequence, "\t\t\t\tmissing %d packets! (%d, %d)\n",
                      static_cast<std::uint16_t>(sequence - m_lastProcessed - 1), m_lastProcessed, sequence);
        m_lastProcessed = sequence;
        // m_current still comes from earlier packets here, so the first packet past the end is
        // decoded and the check can hold from the next one on.
        if (m_end < m_current) {
            log.Write(kLogCalls, "Process packets: stopTime reached\n");
            m_state.store(kStop);
            return;
        }
        // Without a layer-information unit the packet's own time bounds the span.
        const VcaTime packetTime = VcaTime::FromReference(r.referenceTime, r.referenceStamp, StampOf(r.bytes.data()));
        m_current = packetTime;
        m_spanEnd = packetTime;
        decoder.ReadPacket(C_ZLMBitStream(r.bytes.data(), r.length));
        for (; m_state.load() != kStop && decoder.HasUnit(); decoder.NextUnit()) {
            switch (decoder.GetTag()) {
            case ZLM_LayerInfoTag: {
                std::uint16_t value = 0;
                ZlmTime start, end;
                if (!decoder.GetLayerInfoTimes(&value, &start, &end))
                    break;
                VcaTime from = VcaTime::FromWords(start.high, start.low), to = VcaTime::FromWords(end.high, end.low);
                // The low words are then RTP timestamps rather than times. The signed difference
                // survives a wrap: 0x00000010 against a reference of 0xFFFFFFF0 is 32 ticks ahead,
                // and a stamp before the reference gives a negative distance.
                if (start.high == kRelativeTimeHigh) {
                    from = r.referenceTime.Plus(static_cast<std::int32_t>(start.low - r.referenceStamp));
                    to = r.referenceTime.Plus(static_cast<std::int32_t>(end.low - r.referenceStamp));
                }
                // Keeps the span in order when the start lies after the end, by placing it 450000
                // ticks, or five seconds at 90 kHz, before the end.
                if (from > to)
                    from = to.Minus(450000);
                m_current = from;
                m_spanEnd = to;
                log.Write(kLogDecoding, "ZLM_LayerInfoTag %d %s - %s\n", value, from.Text().c_str(), to.Text().c_str());
                break;
            }
            default:
                ConfigurationUnit(decoder);
                break;
            }
        }
        // Number, name and blobs may come in different packets, so a change is signalled at the
        // marker packet, with what has arrived by then, and the mark starts afresh.
        if (r.bytes[1] & 0x80) {
            if (m_mark == Mark::Changed)
                SignalForward();
            m_mark = Mark::None;
        }
    }
}

void SEARCH_Context::ProcessReverse()
{
    std::vector<std::uint8_t> buffer(kDecodeBuffer);
    C_ZLMLayerDecoder_RTP_Reverse decoder(C_ZLMBitStream(buffer.data(), kDecodeBuffer));
    VcaLog& log = ConfigSearchLog();
    PacketRecord r;
    while (m_state.load() != kStop && TakePacket(&r)) {
        const std::uint16_t sequence = SequenceOf(r.bytes.data());
        // The mirror of the forward check: numbers fall by one, and after 1 a 65534 means 2
        // missing packets.
        if (m_lastProcessed != 0 && sequence != static_cast<std::uint16_t>(m_lastProcessed - 1))
            log.Write(kLogSequence, "\t\t\t\tmissing %d packets! (%d, %d)\n",
                      static_cast<std::uint16_t>(m_lastProcessed - sequence - 1), m_lastProcessed, sequence);
        m_lastProcessed = sequence;
        if (m_current < m_start) {
            log.Write(kLogCalls, "Process packets: stopTime reached\n");
            m_state.store(kStop);
            return;
        }
        const VcaTime packetTime = VcaTime::FromReference(r.referenceTime, r.referenceStamp, StampOf(r.bytes.data()));
        decoder.ReadPacket(C_ZLMBitStream(r.bytes.data(), r.length));
        for (; m_state.load() != kStop && decoder.HasUnit(); decoder.NextUnit())
            ConfigurationUnit(decoder);
        log.Write(kLogDecoding, "next ZLM\n");
        m_current = packetTime;
        // Going back, a configuration met here was in force from this packet to the span end.
        if (m_mark == Mark::Changed) {
            m_spanStart = packetTime;
            SignalReverse();
        }
        m_mark = Mark::None;
    }
}

void SEARCH_Context::ConfigurationUnit(const C_ZLMLayerDecoder_RTP_Base& decoder)
{
    switch (decoder.GetTag()) {
    case ZLM_ConfigInfoTag:
        ConfigInfo(decoder);
        break;
    case ZLM_ConfigNameTag:
        ConfigName(decoder);
        break;
    case ZLM_VCAConfigTag:
        Blob(decoder, m_storedConfig);
        break;
    case ZLM_OperatorTag:
        Blob(decoder, m_storedOperator);
        break;
    default:
        break;
    }
}

// Starts a new information record: the cut to four bytes drops the previous number and name and
// keeps the format id. Then it decides from the identity whether the blobs that follow need a
// look.
void SEARCH_Context::ConfigInfo(const C_ZLMLayerDecoder_RTP_Base& decoder)
{
    const std::uint32_t size = decoder.GetPayloadSize();
    m_information.resize(4);
    if (m_information.size() + 4 + size < kBlobLimit) {
        // Two bytes of tag and two of length, high byte first; a payload of 300 bytes gives the
        // length bytes 1 and 44.
        const std::uint8_t head[4] = {0, ZLM_ConfigInfoTag, static_cast<std::uint8_t>(size >> 8),
                                      static_cast<std::uint8_t>(size)};
        m_information.insert(m_information.end(), head, head + 4);
        m_information.insert(m_information.end(), decoder.GetPayloadData(), decoder.GetPayloadData() + size);
    }
    // Backward the name came first: it follows the number, as it does in the recording.
    if (m_reverse && !m_pendingName.empty()) {
        if (m_information.size() + m_pendingName.size() < kBlobLimit)
            m_information.insert(m_information.end(), m_pendingName.begin(), m_pendingName.end());
        m_pendingName.clear();
    }
    std::uint8_t number = 0;
    std::array<std::uint8_t, 16> identity{};
    if (!decoder.GetConfigInfo(&number, identity.data()))
        return;
    VcaLog& log = ConfigSearchLog();
    if (log.Wants(kLogDecoding)) {
        log.Write(kLogDecoding, "ZLM_ConfigInfoTag %d ", number);
        for (std::uint8_t b : identity)
            log.Write(kLogDecoding, "%02x", b);
        log.Write(kLogDecoding, "\n");
    }
    // A zero identity says the recorder gave none: it decides nothing, in either direction.
    if (identity == std::array<std::uint8_t, 16>{}) {
        m_number = number;
        // The mark is left as it was, so without an earlier decision Blob compares the bytes.
        return;
    }
    if (identity == m_identity) {
        m_mark = Mark::Unchanged;
    } else if (m_reverse || number == m_number) {
        m_identity = identity;
        m_mark = Mark::Changed;
    } else {
        m_mark = Mark::Unchanged;
    }
}

// Forward, the name goes straight behind the number in m_information. Backward it is met first and
// waits in m_pendingName, where a newer name replaces an older one.
void SEARCH_Context::ConfigName(const C_ZLMLayerDecoder_RTP_Base& decoder)
{
    const std::uint32_t size = decoder.GetPayloadSize();
    std::vector<std::uint8_t>& into = m_reverse ? m_pendingName : m_information;
    if (m_reverse)
        m_pendingName.clear();
    // A name that does not fit is not cut short. Forward, the whole information falls back to its
    // format id, so the number goes too; backward, the pending name stays empty.
    if (into.size() + 4 + size >= kBlobLimit) {
        into.resize(m_reverse ? 0 : 4);
        return;
    }
    const std::uint8_t head[4] = {0, ZLM_ConfigNameTag, static_cast<std::uint8_t>(size >> 8),
                                  static_cast<std::uint8_t>(size)};
    into.insert(into.end(), head, head + 4);
    into.insert(into.end(), decoder.GetPayloadData(), decoder.GetPayloadData() + size);
}

// Stores a configuration or operator blob and marks a change if it differs from the one held.
// Without a callback nothing is stored, as nobody would receive it.
void SEARCH_Context::Blob(const C_ZLMLayerDecoder_RTP_Base& decoder, std::vector<std::uint8_t>& stored)
{
    if (m_mark == Mark::Unchanged || !m_callback)
        return;
    const std::uint8_t* data = decoder.GetPayloadData();
    const std::uint32_t size = decoder.GetPayloadSize();
    // The size test keeps memcmp away from empty data, whose pointers may be null.
    const bool same = stored.size() == size && (size == 0 || std::memcmp(stored.data(), data, size) == 0);
    if (m_mark != Mark::Changed && same)
        return;
    if (size >= kBlobLimit)
        stored.clear();
    else
        stored.assign(data, data + size);
    // A blob that is empty or reaches the limit clears the stored one but does not count as a
    // change by itself.
    if (!stored.empty())
        m_mark = Mark::Changed;
}

// Puts the stored parts together as one configuration. The plain blob is used when it stands
// alone; otherwise a new blob with the same format id carries the configuration, the operator blob
// and the information, in that order, as kind-16 records.
void SEARCH_Context::BuildCurrent()
{
    // Four bytes are just the format id. Without records the previous m_configuration stays in
    // place.
    if (m_storedConfig.size() <= 4)
        return;
    if (m_storedOperator.empty() && m_information.size() <= 4) {
        m_configuration = m_storedConfig;
        return;
    }
    std::vector<std::uint8_t> out(kConfigurationBytes);
    C_VCAConfigEncoder encoder(C_ZLMBitStream(out.data(), kConfigurationBytes));
    bool ok = encoder.BeginWrite(LoadBe32(m_storedConfig.data())) &&
              encoder.WriteRecord16(m_storedConfig.data(), static_cast<std::uint32_t>(m_storedConfig.size()), 0);
    if (ok && !m_storedOperator.empty())
        ok = encoder.WriteRecord16(m_storedOperator.data(), static_cast<std::uint32_t>(m_storedOperator.size()), 0);
    if (ok && m_information.size() > 4) {
        // The four zero bytes go onto a copy. Added to m_information itself, they would pile up
        // with each build and stand before a name appended later.
        std::vector<std::uint8_t> information = m_information;
        information.insert(information.end(), 4, 0);
        ok = encoder.WriteRecord16(information.data(), static_cast<std::uint32_t>(information.size()), 0);
    }
    if (ok)
        encoder.EndWrite();
    // What did not fit is left out: the length is what the encoder wrote.
    out.resize(encoder.GetOutput().UsedBytes());
    m_configuration = std::move(out);
}

// The data pointer leads into m_configuration, which the next build may replace, so a receiver
// that needs the bytes longer has to copy them.
void SEARCH_Context::Report(const std::vector<std::uint8_t>& configuration)
{
    if (!m_callback)
        return;
    static const std::vector<std::uint8_t> kNone(10, 0);
    const std::vector<std::uint8_t>& bytes = configuration.empty() ? kNone : configuration;
    // An open end lies beyond what 32 bits of seconds hold: it becomes their largest value.
    const auto seconds = [](VcaTime t) {
        const std::uint64_t s = t.Ticks() / VcaTime::kTicksPerSecond;
        return s > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(s);
    };
    const auto milliseconds = [&](VcaTime t) { return seconds(t) == 0xFFFFFFFFu ? 0u : t.Milliseconds(); };
    m_callback(m_user, seconds(m_spanStart), milliseconds(m_spanStart), seconds(m_spanEnd), milliseconds(m_spanEnd),
               bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

// A span is complete only when the next change ends it, so the old configuration is reported
// before the new one is built. With A met at 100 s and B at 200 s: at 100 nothing is held, so A is
// built and reported for 0 to 100; at 200 A is reported for 100 to 200 and B is built; the
// worker's last call reports B from 200 to the open end.
void SEARCH_Context::SignalForward()
{
    VcaLog& log = ConfigSearchLog();
    const bool reported = !m_configuration.empty();
    if (reported) {
        log.Write(kLogCalls, "\t ->signalConfigChanged [%s - %s]\n", m_spanStart.Text().c_str(),
                  m_spanEnd.Text().c_str());
        Report(m_configuration);
    }
    BuildCurrent();
    if (!reported) {
        log.Write(kLogCalls, "\t-->signalConfigChanged [%s - %s]\n", m_spanStart.Text().c_str(),
                  m_spanEnd.Text().c_str());
        Report(m_configuration);
    }
    m_spanStart = m_spanEnd;
}

// Here the span is known as soon as a configuration is met, so building comes first. With B met at
// 200 s and then A at 100 s: B is reported from 200 to the open end, A for 100 to 200, and the
// worker's last call reports A again for 0 to 100.
void SEARCH_Context::SignalReverse()
{
    BuildCurrent();
    ConfigSearchLog().Write(kLogCalls, "\t-->signalConfigChanged [%s - %s]\n", m_spanStart.Text().c_str(),
                            m_spanEnd.Text().c_str());
    Report(m_configuration);
    m_spanEnd = m_spanStart;
}

// Returns null without a source or a worker thread, and then no callback is made. Otherwise the
// search goes on even if the caller drops the handle, as the context holds itself.
SEARCH_Handle SEARCH_start(std::unique_ptr<KERT_ReplayClient> source, std::int32_t startSeconds,
                           std::int32_t endSeconds, std::int32_t layer, void* user, SEARCH_ConfigCallback callback)
{
    ConfigSearchLog().Open("searchConfig.txt", false);
    if (!source)
        return nullptr;
    auto context = std::make_shared<SEARCH_Context>(std::move(source), layer, user, callback);
    if (!context->Begin(context, startSeconds, endSeconds))
        return nullptr;
    return context;
}

void SEARCH_stop(const SEARCH_Handle& context)
{
    if (context)
        context->Stop();
}

// A null handle counts as ended, so a caller can poll the result of a failed start as well.
bool SEARCH_ended(const SEARCH_Handle& context)
{
    return !context || context->Ended();
}

} // namespace vca
