// MPEG-4 Visual (RFC 6416): the payloads of one VOP joined as they come.
#pragma once

#include "deencapsulator.h"

namespace qenmm::rtp {

class DeencapsulatorMpeg4 : public DeencapsulatorBase {
public:
    DeencapsulatorMpeg4() : DeencapsulatorBase(8) {}
    bool processPacket(const RtpPacket& packet, int watermarkState) override;

protected:
    bool isFrameStart(const RtpPacket& packet) override;
    void startFrame(const RtpPacket& packet, int watermarkState) override;
};

} // namespace qenmm::rtp
