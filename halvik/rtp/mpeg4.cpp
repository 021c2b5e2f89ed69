/*
 * Joins MPEG-4 Visual payloads into frames unchanged, up to the marker bit, and reads the frame's
 * kind from its first packet.
 */
#include "mpeg4.h"

namespace qenmm::rtp {

bool DeencapsulatorMpeg4::isFrameStart(const RtpPacket& packet)
{
    const std::uint8_t* p = packet.payload();
    return packet.payloadLength() > 2 && p[0] == 0 && p[1] == 0 && p[2] == 1;
}

void DeencapsulatorMpeg4::startFrame(const RtpPacket& packet, int watermarkState)
{
    const std::uint8_t* p = packet.payload();
    const std::uint32_t n = packet.payloadLength();
    std::uint32_t kind = kKindPredicted;
    // Looks for the first VOP start code. The top two bits of the byte after it are the coding
    // type and 00 is intra, so 0x10 is a key and 0x50 is not. Without such a code the frame counts
    // as predicted.
    for (std::uint32_t i = 0; i + 4 <= n; ++i)
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] == 0xB6) {
            // A start code that ends the payload has no coding type after it: not a key.
            if (i + 4 < n && p[i + 4] < 0x40)
                kind = kKindIntra;
            break;
        }
    m_current = newFrame(packet, kind, watermarkState);
    m_current->referenceLevel = kind == kKindIntra ? 3 : 2;
}

bool DeencapsulatorMpeg4::processPacket(const RtpPacket& packet, int watermarkState)
{
    if (!packet.valid())
        return false;
    prepare(packet, watermarkState);
    append(packet.payload(), packet.payloadLength());
    if (packet.marker())
        finish(packet);
    return true;
}

} // namespace qenmm::rtp
