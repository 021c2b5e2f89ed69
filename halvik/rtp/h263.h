// H.263 (RFC 2190 payload headers) to a picture that starts with the first packet's mode-A
// header followed by the bit stream, partial bytes of neighbouring packets merged.
#pragma once

#include "deencapsulator.h"

namespace qenmm::rtp {

class DeencapsulatorH263 : public DeencapsulatorBase {
public:
    DeencapsulatorH263() : DeencapsulatorBase(1) {}
    bool processPacket(const RtpPacket& packet, int watermarkState) override;

protected:
    bool isFrameStart(const RtpPacket& packet) override;
    void startFrame(const RtpPacket& packet, int watermarkState) override;
    virtual bool appendPayload(const RtpPacket& packet);

private:
    std::uint8_t m_heldEbit = 0;
    std::uint8_t m_heldByte = 0;
};

} // namespace qenmm::rtp
