/*
 * Turns RTP packets into finished frames. DeencapsulatorSet tests the coding's bit groups in a
 * fixed order, picks the watermark analyser, the demultiplexer or the slot of the medium, and
 * creates that object on first use or when the coding changes. A depacketiser calls prepare to
 * open a frame and check the sequence, adds bytes and moves the frame to the ready queue with
 * finish, where getFrame takes the oldest. A gap or a failed append sets m_drop, which makes
 * append refuse bytes until a frame start or a newly opened frame clears it.
 */
#include "deencapsulator.h"

#include "h263.h"
#include "h264.h"
#include "jpeg.h"
#include "mpeg2.h"
#include "mpeg4.h"
#include "psdemux.h"

namespace qenmm::rtp {

// ---- base

bool DeencapsulatorBase::getFrame(FramePtr* out)
{
    if (!out || m_ready.empty())
        return false;
    *out = std::move(m_ready.front());
    m_ready.pop_front();
    return true;
}

std::string DeencapsulatorBase::getLastError()
{
    std::string e;
    e.swap(m_error);
    return e;
}

// Numbers count frames opened, not delivered: prepare may throw a fresh one away after a gap, and
// its number is not used again. The timestamp product is formed in 64 bits, as anything above
// 4294967 times 1000 would overflow 32; 180000 at 90 kHz gives 2000 ms on top of the time base.
FramePtr DeencapsulatorBase::newFrame(const RtpPacket& packet, std::uint32_t kind, int watermarkState)
{
    auto f = std::make_unique<Frame>();
    f->coding = m_coding;
    f->number = m_counter++;
    // Each medium's own clock: 90 kHz for video and metadata, the sample rate for audio.
    f->timestamp = m_timeBase + std::uint64_t(packet.timestamp()) * 1000 / m_clockRate;
    f->kind = kind;
    f->watermark = static_cast<std::uint8_t>(watermarkState);
    f->firstSequence = packet.getSequenceNumber();
    if (m_drop) {
        f->discontinuity = true;
        m_drop = false;
    }
    return f;
}

void DeencapsulatorBase::prepare(const RtpPacket& packet, int watermarkState)
{
    // One failed packet (1) marks the whole frame, and 2 stays only if every packet had it: 2 then
    // 0 gives 0, 2 then 1 gives 1.
    if (!m_current)
        startFrame(packet, watermarkState);
    else if (m_current->watermark != watermarkState)
        m_current->watermark = (m_current->watermark == 1 || watermarkState == 1) ? 1 : 0;
    const std::uint16_t sequence = packet.getSequenceNumber();
    // The cast makes 0 follow 65535. A repeated or late packet breaks the sequence just as a lost
    // one does; the first packet has nothing to be compared with.
    if (m_haveSequence && sequence != static_cast<std::uint16_t>(m_lastSequence + 1)) {
        if (m_current) {
            m_current->release();
            m_current->discontinuity = true;
        }
        m_drop = true;
    }
    m_haveSequence = true;
    m_lastSequence = sequence;
    if (m_drop && isFrameStart(packet)) {
        m_drop = false;
        m_current.reset();
        startFrame(packet, watermarkState);
        // m_drop was cleared before newFrame could look at it, so the mark is set by hand.
        if (m_current)
            m_current->discontinuity = true;
    }
}

bool DeencapsulatorBase::append(const void* bytes, std::uint32_t length)
{
    if (m_drop || !m_current)
        return false;
    if (qenlib::MemoryBlockPool::instance().append(m_current->data, bytes, length, m_frameLimit))
        return true;
    // The pool reports both causes as false, so the text is picked by size: with a limit of
    // 1048576 bytes, a frame of 1048000 asked to take 1000 more is over it.
    fail(m_current->data.length + length > m_frameLimit ? "Frame exceeds " + std::to_string(m_frameLimit) + " bytes"
                                                        : std::string("No memory for frame data"));
    return false;
}

void DeencapsulatorBase::fail(const std::string& error)
{
    // An empty text keeps the error already stored, so a caller can set a precise one first and
    // then give the frame up.
    if (!error.empty())
        m_error = error;
    if (m_current) {
        m_current->release();
        m_current->discontinuity = true;
    }
    m_drop = true;
}

void DeencapsulatorBase::finish(const RtpPacket& packet)
{
    if (!m_current)
        return;
    m_current->receiveTime = packet.receiveTime();
    // Moving the pointer out leaves m_current empty, which makes the next prepare open a new
    // frame.
    m_ready.push_back(std::move(m_current));
}

// ---- copy and concatenate

void DeencapsulatorCopyPacket::startFrame(const RtpPacket& packet, int watermarkState)
{
    m_current = newFrame(packet, kKindAudio, watermarkState);
}

bool DeencapsulatorCopyPacket::processPacket(const RtpPacket& packet, int watermarkState)
{
    if (!packet.valid())
        return false;
    // isFrameStart stays true for this class, so prepare ends a drop within the same packet:
    // m_current is set afterwards, and the packet after a gap goes into a marked frame.
    prepare(packet, watermarkState);
    qenlib::MemoryBlockPool::instance().append(m_current->data, packet.payload(), packet.payloadLength(), m_frameLimit);
    finish(packet);
    return true;
}

void DeencapsulatorConcatPacket::startFrame(const RtpPacket& packet, int watermarkState)
{
    m_current = newFrame(packet, kKindMetadata, watermarkState);
}

bool DeencapsulatorConcatPacket::processPacket(const RtpPacket& packet, int watermarkState)
{
    if (!packet.valid())
        return false;
    prepare(packet, watermarkState);
    // The length counts the RTP header too: 300 is written as 2C 01 00 00. If it cannot be added
    // the packet is left out as well, so no record stands without its length.
    const std::uint32_t n = packet.length();
    const std::uint8_t length[4] = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                                    static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
    if (append(length, 4))
        append(packet.data(), n);
    if (packet.marker())
        finish(packet);
    return true;
}

// ---- watermark

namespace {
std::uint32_t Be32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
} // namespace

bool WatermarkAnalyzerQen::processWatermarkPacket(RtpPacket& packet)
{
    if (!packet.valid())
        return false;
    m_timestamp = packet.timestamp();
    m_mediaPackets = 0;
    // The expected sum is taken out of the payload before the payload is summed: work on a copy.
    std::uint8_t payload[RtpPacket::kMaxLength];
    const std::uint32_t n = packet.payloadLength();
    std::copy(packet.payload(), packet.payload() + n, payload);
    std::uint32_t expected = 0;
    for (std::uint32_t at = 0; n - at >= 16 && at < n;) {
        const std::uint32_t type = std::uint32_t(payload[at]) << 8 | payload[at + 1];
        const std::uint32_t length = std::uint32_t(payload[at + 2]) << 8 | payload[at + 3];
        // A length under 16 would not be sure to cover the field at offsets 8 to 11, and 0 would
        // never move on; one past the end would lead outside the payload.
        if (length < 16 || length > n - at) {
            m_state = Failed;
            return true;
        }
        if (type == 0x0100) {
            expected = Be32(payload + at + 8);
            std::fill(payload + at + 8, payload + at + 12, 0);
        }
        at += length;
    }
    // The sum wraps at 32 bits and takes whole words only; one to three bytes left over are not
    // counted.
    for (std::uint32_t at = 0; at + 4 <= n; at += 4)
        m_sum += Be32(payload + at);
    if (expected == 0) {
        m_state = None;
        m_sum = 0;
    } else {
        m_state = m_sum == expected ? ChecksumMatched : Failed;
        // The next stretch starts from the expected sum, so a mismatch does not carry over into
        // it.
        m_sum = expected;
    }
    return true;
}

int WatermarkAnalyzerQen::processMediaPacket(const RtpPacket& packet)
{
    // The state returned is the verdict of the last watermark packet, not one on this packet, and
    // it lapses with the 201st media packet after it.
    if (++m_mediaPackets > 200)
        m_state = None;
    // Types 32 and 33 skip four bytes, so bytes 4 to 35 are summed; others take bytes 0 to 31. A
    // shorter payload adds nothing.
    const bool mpeg = packet.payloadType() == 32 || packet.payloadType() == 33;
    const std::uint32_t from = mpeg ? 4 : 0;
    if (packet.valid() && packet.payloadLength() >= from + 32)
        for (unsigned i = 0; i < 8; ++i)
            m_sum += Be32(packet.payload() + from + 4 * i);
    return m_state;
}

// ---- the set

std::unique_ptr<DeencapsulatorBase> MakeDeencapsulator(std::uint32_t coding, std::uint8_t payloadType)
{
    // The whole value must match: a combination such as 5 finds no depacketiser, though 1 and 4
    // each have one.
    switch (coding) {
    case 1:
        return std::make_unique<DeencapsulatorH263>();
    case 4:
        return std::make_unique<DeencapsulatorH264>();
    case 16:
        return std::make_unique<DeencapsulatorMpeg4>();
    case 32:
        return std::make_unique<DeencapsulatorMpeg2>();
    case 128:
        return std::make_unique<DeencapsulatorJpeg>();
    case 0x20000:
    case 0x80000:
        // G.711 runs on its 8 kHz sample clock; other audio on the clock the recorder uses.
        return std::make_unique<DeencapsulatorCopyPacket>(coding, payloadType == 0 || payloadType == 8 ? 8000 : 90000);
    case 0x1000000:
        return std::make_unique<DeencapsulatorConcatPacket>(0x10000000);
    default:
        return nullptr;
    }
}

// Defined here, where psdemux.h is included, because unique_ptr needs the complete DemuxBase to
// delete it and the header only declares it.
DeencapsulatorSet::DeencapsulatorSet() = default;
DeencapsulatorSet::~DeencapsulatorSet() = default;

void DeencapsulatorSet::setAudioClockRate(std::uint32_t hz)
{
    m_audioClockRate = hz;
    // A running depacketiser takes the rate at once, a later one gets it in processPacket. 0
    // leaves a running one as it is.
    if (m_audio && hz)
        m_audio->setClockRate(hz);
}

bool DeencapsulatorSet::processPacket(RtpPacket& packet, std::uint32_t coding)
{
    m_lastCoding = coding;
    if (coding & 0xF0000000u) {
        if (coding != m_watermarkCoding || !m_watermark) {
            m_watermarkCoding = coding;
            m_watermark.reset(coding == 0x10000000 ? new WatermarkAnalyzerQen : nullptr);
        }
        return m_watermark && m_watermark->processWatermarkPacket(packet);
    }
    // The call adds to the sum, so it is made once for each video or multiplexed packet. Audio and
    // metadata packets are not summed and pass 0.
    auto watermark = [&] { return m_watermark ? m_watermark->processMediaPacket(packet) : 0; };
    if (coding & 0xF000) {
        // The demultiplexer stands for both the video and the audio depacketiser.
        if (!m_demux || m_demuxCoding != coding) {
            m_video.reset();
            m_audio.reset();
            m_videoCoding = m_audioCoding = 0;
            m_demux.reset(coding == 0x1000 ? new DemuxMPEG2 : nullptr);
            m_demuxCoding = coding;
        }
        const int wm = watermark();
        return m_demux && m_demux->processPacket(packet, wm);
    }
    // A new video or audio depacketiser ends a demultiplexed stream; metadata runs beside it.
    auto route = [&](std::unique_ptr<DeencapsulatorBase>& slot, std::uint32_t& slotCoding, int wm) {
        if (!slot || slotCoding != coding) {
            if (&slot != &m_metadata) {
                m_demux.reset();
                m_demuxCoding = 0;
            }
            // A changed coding discards the old depacketiser with its unread frames, and pointers
            // got from video() or audio() die with it. The new one starts with a time base of 0. A
            // coding without a depacketiser leaves the slot empty, so its packets are refused.
            slot = MakeDeencapsulator(coding, packet.payloadType());
            slotCoding = coding;
            if (slot && &slot == &m_audio && m_audioClockRate)
                slot->setClockRate(m_audioClockRate);
        }
        return slot && slot->processPacket(packet, wm);
    };
    if (coding & 0xFFF)
        return route(m_video, m_videoCoding, watermark());
    if (coding & 0xFF0000)
        return route(m_audio, m_audioCoding, 0);
    if (coding & 0xF000000)
        return route(m_metadata, m_metadataCoding, 0);
    return false;
}

bool DeencapsulatorSet::getVideoFrame(FramePtr* out)
{
    // The demultiplexer and the video or audio slot do not exist together, since creating one side
    // resets the other.
    if (m_demux)
        return m_demux->getVideoFrame(out);
    return m_video && m_video->getFrame(out);
}
bool DeencapsulatorSet::getAudioFrame(FramePtr* out)
{
    if (m_demux)
        return m_demux->getAudioFrame(out);
    return m_audio && m_audio->getFrame(out);
}
bool DeencapsulatorSet::getMetadataFrame(FramePtr* out)
{
    return m_metadata && m_metadata->getFrame(out);
}

std::string DeencapsulatorSet::getLastError()
{
    // The same order of tests as in processPacket finds the object that took the last packet. The
    // watermark coding 0x10000000 has no slot and gives an empty text.
    if ((m_lastCoding & 0xF000) && !(m_lastCoding & 0xF0000000u))
        return m_demux ? m_demux->getLastError() : std::string();
    DeencapsulatorBase* slot = (m_lastCoding & 0xFFFF)      ? m_video.get()
                               : (m_lastCoding & 0xFF0000)  ? m_audio.get()
                               : (m_lastCoding & 0xF000000) ? m_metadata.get()
                                                            : nullptr;
    return slot ? slot->getLastError() : std::string();
}

} // namespace qenmm::rtp
