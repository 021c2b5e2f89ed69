// The MPEG-2 program stream carried in RTP (4-byte header, then the stream cut anywhere):
// video goes through a DeencapsulatorMpeg2, audio comes out one frame per PES packet.
#pragma once

#include "deencapsulator.h"
#include "mpeg2.h"

namespace qenmm::rtp {

class DemuxBase {
public:
    virtual ~DemuxBase() = default;
    virtual bool processPacket(const RtpPacket& packet, int watermarkState) = 0;
    virtual bool getVideoFrame(FramePtr* out) = 0;
    virtual bool getAudioFrame(FramePtr* out) = 0;
    virtual void releaseVideoFrame(FramePtr frame) { frame.reset(); }
    virtual void releaseAudioFrame(FramePtr frame) { frame.reset(); }
    virtual std::string getLastError() = 0;
};

class DemuxMPEG2 : public DemuxBase {
public:
    // The frame coding of the audio taken out of the stream (MPEG audio).
    static constexpr std::uint32_t kAudioCoding = 0x800000;

    bool processPacket(const RtpPacket& packet, int watermarkState) override;
    bool getVideoFrame(FramePtr* out) override { return m_video.getFrame(out); }
    bool getAudioFrame(FramePtr* out) override { return m_audio.getFrame(out); }
    std::string getLastError() override;

private:
    // One frame per audio PES packet.
    class Audio : public DeencapsulatorBase {
    public:
        Audio() : DeencapsulatorBase(kAudioCoding) {}
        bool processPacket(const RtpPacket&, int) override { return false; }
        void begin(const RtpPacket& packet, bool discontinuity, int watermarkState);
        void add(const std::uint8_t* bytes, std::uint32_t length, int watermarkState);
        void end(const RtpPacket& packet) { finish(packet); }
        // The PES packet being collected is lost: it is not delivered, the next one is marked.
        void lose();

    protected:
        void startFrame(const RtpPacket&, int) override {}
    };

    enum class State { Search, Header, Skip, Payload, VideoToStartCode };
    enum class Header { Pack, Length, PesStart, Pes };

    void parse(const RtpPacket& packet, const std::uint8_t* b, std::uint32_t n, int watermarkState);
    void startCode(const RtpPacket& packet, std::uint8_t code);
    void headerDone(const RtpPacket& packet, int watermarkState);
    void video(const RtpPacket& packet, const std::uint8_t* b, std::uint32_t n, int watermarkState);
    void error(const std::string& text);

    DeencapsulatorMpeg2 m_video;
    Audio m_audio;
    StartCodeScanner m_scanner;
    std::string m_error;
    bool m_haveSequence = false;
    std::uint16_t m_lastSequence = 0;
    bool m_videoGap = false, m_audioGap = false;

    State m_state = State::Search;
    Header m_header = Header::Pack;
    bool m_pesVideo = false; // the PES packet being read is video (else audio)
    std::uint8_t m_head[4 + 2 + 3 + 255] = {};
    std::uint32_t m_headLength = 0, m_headNeed = 0;
    std::uint32_t m_count = 0; // bytes left to skip or to take
};

} // namespace qenmm::rtp
