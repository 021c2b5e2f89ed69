// Depacketisers: RTP packets of one medium in, finished frames (pooled block chains) out.
// The base keeps the sequence check, the drop flag after a loss and frame bookkeeping; the set
// keeps one depacketiser per media class and routes packets by their stream coding.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "packet.h"
#include "qenlib/memory.h"

namespace qenmm::rtp {

enum FrameKind : std::uint32_t {
    kKindUnknown = 0,
    kKindIntra = 1,
    kKindPredicted = 2,
    kKindBidirectional = 4,
    kKindAudio = 0x10000,
    kKindMetadata = 0x1000000,
};

struct Frame {
    qenlib::MemoryBlockChain data;
    std::uint32_t coding = 0;
    std::uint32_t kind = 0;
    std::uint64_t timestamp = 0; // ms
    bool discontinuity = false;
    std::uint64_t receiveTime = 0;
    std::uint32_t number = 0;
    std::uint8_t watermark = 0;
    std::uint8_t referenceLevel = 0;
    std::uint16_t firstSequence = 0;

    Frame() = default;
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;
    ~Frame() { qenlib::MemoryBlockPool::instance().releaseChain(data); }
    void release() { qenlib::MemoryBlockPool::instance().releaseChain(data); }
};
using FramePtr = std::unique_ptr<Frame>;

class DeencapsulatorBase {
public:
    // A frame that would grow beyond this is given up: a stream whose marker never comes does
    // not take the whole pool.
    static constexpr std::uint64_t kDefaultFrameLimit = 16u << 20;

    DeencapsulatorBase(std::uint32_t coding, std::uint32_t clockRate = 90000) : m_coding(coding), m_clockRate(clockRate)
    {
    }
    virtual ~DeencapsulatorBase() = default;

    virtual bool processPacket(const RtpPacket& packet, int watermarkState) = 0;
    void setTimeBase(std::uint32_t low, std::uint32_t high) { m_timeBase = std::uint64_t(high) << 32 | low; }
    // The oldest finished frame; false when none.
    bool getFrame(FramePtr* out);
    void releaseFrame(FramePtr frame) { frame.reset(); }
    // The last error only; reading it clears it.
    std::string getLastError();

    void setFrameLimit(std::uint64_t bytes) { m_frameLimit = bytes; }
    void setClockRate(std::uint32_t hz) { m_clockRate = hz ? hz : 90000; }
    std::uint32_t frameCoding() const { return m_coding; }

protected:
    FramePtr newFrame(const RtpPacket& packet, std::uint32_t kind, int watermarkState);
    virtual bool isFrameStart(const RtpPacket&) { return true; }
    virtual void startFrame(const RtpPacket& packet, int watermarkState) = 0;

    // Steps 1-3 of every packet: frame start, watermark merge, sequence check, drop flag.
    void prepare(const RtpPacket& packet, int watermarkState);
    // Appends to the current frame unless dropping; a frame past its limit or without memory
    // is given up like a loss.
    bool append(const void* bytes, std::uint32_t length);
    void finish(const RtpPacket& packet);
    // Releases the current frame's data, marks it and drops until the next frame start.
    void fail(const std::string& error);
    void setError(const std::string& error) { m_error = error; }

    std::deque<FramePtr> m_ready;
    FramePtr m_current;
    std::uint32_t m_counter = 0;
    std::uint64_t m_timeBase = 0;
    std::uint16_t m_lastSequence = 0;
    bool m_haveSequence = false;
    bool m_drop = false;
    std::uint32_t m_coding;
    std::uint32_t m_clockRate;
    std::uint64_t m_frameLimit = kDefaultFrameLimit;
    std::string m_error;
};

// Audio: one frame per packet, the payload only.
class DeencapsulatorCopyPacket : public DeencapsulatorBase {
public:
    DeencapsulatorCopyPacket(std::uint32_t coding, std::uint32_t clockRate) : DeencapsulatorBase(coding, clockRate) {}
    bool processPacket(const RtpPacket& packet, int watermarkState) override;

protected:
    void startFrame(const RtpPacket& packet, int watermarkState) override;
};

// Metadata: records [u32 little-endian length][whole RTP packet] up to the marker bit.
class DeencapsulatorConcatPacket : public DeencapsulatorBase {
public:
    static constexpr std::uint64_t kMetadataLimit = 1u << 20;
    explicit DeencapsulatorConcatPacket(std::uint32_t coding) : DeencapsulatorBase(coding)
    {
        setFrameLimit(kMetadataLimit);
    }
    bool processPacket(const RtpPacket& packet, int watermarkState) override;

protected:
    void startFrame(const RtpPacket& packet, int watermarkState) override;
};

// An additive checksum of selected payload words, checked against watermark packets. Anyone
// can recompute it: a match shows the stream undamaged, not its origin.
class WatermarkAnalyzerQen {
public:
    enum State { None = 0, Failed = 1, ChecksumMatched = 2 };
    bool processWatermarkPacket(RtpPacket& packet);
    int processMediaPacket(const RtpPacket& packet);
    int state() const { return m_state; }

private:
    std::uint32_t m_sum = 0;
    int m_state = None;
    std::uint32_t m_timestamp = 0;
    std::uint32_t m_mediaPackets = 0;
};

class DemuxBase;

class DeencapsulatorSet {
public:
    DeencapsulatorSet();
    ~DeencapsulatorSet();
    // False when no depacketiser takes the coding or it refused the packet.
    bool processPacket(RtpPacket& packet, std::uint32_t streamCoding);
    bool getVideoFrame(FramePtr* out);
    bool getAudioFrame(FramePtr* out);
    bool getMetadataFrame(FramePtr* out);
    void releaseFrame(FramePtr frame) { frame.reset(); }
    std::string getLastError();
    DeencapsulatorBase* video() { return m_video.get(); }
    DeencapsulatorBase* audio() { return m_audio.get(); }
    // The audio clock when the payload type does not fix it (L16 on a dynamic type, from the
    // stream's description); 0 leaves the clock to the depacketiser.
    void setAudioClockRate(std::uint32_t hz);

private:
    std::unique_ptr<DeencapsulatorBase> m_video, m_audio, m_metadata;
    std::unique_ptr<DemuxBase> m_demux;
    std::unique_ptr<WatermarkAnalyzerQen> m_watermark;
    std::uint32_t m_videoCoding = 0, m_audioCoding = 0, m_metadataCoding = 0, m_watermarkCoding = 0;
    std::uint32_t m_demuxCoding = 0;
    std::uint32_t m_audioClockRate = 0;
    std::uint32_t m_lastCoding = 0;
};

// The depacketiser of a stream coding, or null for a coding none is made for.
std::unique_ptr<DeencapsulatorBase> MakeDeencapsulator(std::uint32_t streamCoding, std::uint8_t payloadType);

} // namespace qenmm::rtp
