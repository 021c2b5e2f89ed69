// H.264 (RFC 6184, packetisation modes 0 and 1: single NAL units, STAP-A, FU-A) to an Annex B
// byte stream per picture.
#pragma once

#include "deencapsulator.h"

namespace qenmm::rtp {

class DeencapsulatorH264 : public DeencapsulatorBase {
public:
    DeencapsulatorH264() : DeencapsulatorBase(2) {}
    bool processPacket(const RtpPacket& packet, int watermarkState) override;

protected:
    bool isFrameStart(const RtpPacket& packet) override;
    void startFrame(const RtpPacket& packet, int watermarkState) override;

private:
    bool emit(std::uint8_t type, std::uint8_t nri, const std::uint8_t* body, std::uint32_t length);
    bool handle(const RtpPacket& packet);

    bool m_afterMarker = false;
    bool m_fragmenting = false;
    std::uint8_t m_fragmentType = 0;
};

} // namespace qenmm::rtp
