/*
 * Cuts an MPEG-2 elementary stream into one frame per picture, wherever the packet borders fall.
 * processPacket strips the payload header and feeds the rest to m_scanner, which reports start
 * codes and passes the bytes between them to take. m_picture and m_typeIn carry the parsing state
 * from packet to packet, so packets must come in order; a gap goes through lose.
 */
#include "mpeg2.h"

namespace qenmm::rtp {

namespace {
bool StartsPicture(std::uint8_t code)
{
    return code == 0xB3 || code == 0xB8 || code == 0x00; // sequence header, GOP, picture
}
} // namespace

void DeencapsulatorMpeg2::lose()
{
    if (m_current) {
        m_current->release();
        m_current->discontinuity = true;
    }
    m_drop = true;
    // A partly matched start code from before the gap must not join up with the bytes after it.
    m_scanner.reset();
    m_typeIn = 0;
}

void DeencapsulatorMpeg2::take(const std::uint8_t* bytes, std::uint32_t length)
{
    if (m_typeIn) {
        if (length >= m_typeIn) {
            // The type is in bits 3 to 5: 0x08 gives 1, intra, and 0x10 gives 2, predicted.
            const unsigned type = (bytes[m_typeIn - 1] >> 3) & 7;
            if (m_current)
                m_current->kind = type == 1   ? kKindIntra
                                  : type == 2 ? kKindPredicted
                                  : type == 3 ? kKindBidirectional
                                              : kKindUnknown;
            m_typeIn = 0;
        } else {
            // The byte is still to come: after a piece of 4 bytes, a count of 6 becomes 2.
            m_typeIn -= length;
        }
    }
    if (!m_current) {
        // data of a picture whose start we never saw
        m_drop = true;
        return;
    }
    append(bytes, length);
}

void DeencapsulatorMpeg2::appendPayloadToFrame(const RtpPacket& packet, const std::uint8_t* bytes, std::uint32_t length,
                                               bool discontinuity, int watermarkState)
{
    if (discontinuity)
        lose();
    if (m_current && m_current->watermark != watermarkState)
        m_current->watermark = (m_current->watermark == 1 || watermarkState == 1) ? 1 : 0;
    m_scanner.scan(
        bytes, length, [&](const std::uint8_t* b, std::uint32_t n) { take(b, n); },
        [&](std::uint8_t code) {
            StartCodeScanner::Action action = StartCodeScanner::Data;
            // A sequence header, GOP header and picture code in a row share one frame, because
            // m_picture is set only by the last. The next such code then opens a new frame. The
            // scanner has already handed on the data before the code, so finish gets a complete
            // picture.
            if (StartsPicture(code) && (!m_current || m_picture || m_drop)) {
                if (m_current)
                    finish(packet);
                m_current = newFrame(packet, kKindUnknown, watermarkState);
                m_picture = false;
                action = StartCodeScanner::Split;
            }
            if (code == 0x00) {
                m_picture = true;
                m_typeIn = 6; // 00 00 01 00, temporal reference, then the coding type
            }
            return action;
        });
}

void DeencapsulatorMpeg2::endFrame(const RtpPacket& packet)
{
    // Zeros held back as a possible start code belong to this picture and must go in before
    // finish.
    m_scanner.flush([&](const std::uint8_t* b, std::uint32_t n) { take(b, n); });
    m_typeIn = 0;
    m_picture = false;
    finish(packet);
}

bool DeencapsulatorMpeg2::processPacket(const RtpPacket& packet, int watermarkState)
{
    if (!packet.valid() || packet.payloadLength() < kHeaderLength)
        return false;
    // The cast makes 0 the successor of 65535.
    const bool gap = m_haveSequence && packet.getSequenceNumber() != static_cast<std::uint16_t>(m_lastSequence + 1);
    prepare(packet, watermarkState);
    if (gap)
        lose();
    appendPayloadToFrame(packet, packet.payload() + kHeaderLength, packet.payloadLength() - kHeaderLength, false,
                         watermarkState);
    if (packet.marker())
        endFrame(packet);
    return true;
}

} // namespace qenmm::rtp
