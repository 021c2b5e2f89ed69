/*
 * Rebuilds H.263 pictures from packets. processPacket trims zero padding, lets prepare open or
 * restart the picture, adds the payload through appendPayload and finishes the picture at the
 * marker. Two packets may share a byte, so m_heldByte and m_heldEbit carry the unfinished bits
 * from one appendPayload call to the next; startFrame clears them.
 */
#include "h263.h"

namespace qenmm::rtp {

namespace {
std::uint32_t Ufep(const std::uint8_t* p)
{
    // UFEP straddles two bytes: 1C 80 in p[8] and p[9] gives 1.
    return std::uint32_t(p[8] & 3) << 1 | p[9] >> 7;
}
bool ExtendedFormat(const std::uint8_t* p)
{
    return (p[8] & 0x1C) == 0x1C;
}
} // namespace

bool DeencapsulatorH263::isFrameStart(const RtpPacket& packet)
{
    const std::uint8_t* p = packet.payload();
    // Twelve bytes are required because p[11] may be read for the picture type. The picture start
    // code follows the four-byte mode A header; the mask leaves out two bits of the next field.
    if (packet.payloadLength() < 12 || (p[0] & 0x80) || p[4] != 0 || p[5] != 0 || (p[6] & 0xFC) != 0x80)
        return false;
    return !ExtendedFormat(p) || Ufep(p) <= 1;
}

void DeencapsulatorH263::startFrame(const RtpPacket& packet, int watermarkState)
{
    const std::uint8_t* p = packet.payload();
    bool intra = false;
    if (packet.payloadLength() >= 12 && !(p[0] & 0x80)) {
        if (ExtendedFormat(p)) {
            const std::uint32_t ufep = Ufep(p);
            // With UFEP 1 the optional 18-bit part comes first, which moves the picture type code
            // from p[9] to p[11]; 0 means intra.
            intra = (ufep == 0 && ((p[9] >> 4) & 7) == 0) || (ufep == 1 && ((p[11] >> 2) & 7) == 0);
        } else {
            intra = !(p[8] & 0x02);
        }
    }
    m_current = newFrame(packet, intra ? kKindIntra : kKindPredicted, watermarkState);
    m_current->referenceLevel = intra ? 3 : 2;
    m_heldEbit = 0;
    m_heldByte = 0;
}

bool DeencapsulatorH263::appendPayload(const RtpPacket& packet)
{
    const std::uint8_t* p = packet.payload();
    const std::uint32_t n = packet.payloadLength();
    if (n == 0 || !m_current) {
        setError("Received empty H.263 payload");
        return false;
    }
    const bool f = p[0] & 0x80, pb = p[0] & 0x40;
    // The first packet keeps its header as the head of the picture; later ones lose 4, 8 or 12
    // bytes for mode A, B or C.
    const std::uint32_t header = m_current->data.length == 0 ? 0 : !f ? 4 : !pb ? 8 : 12;
    if (n <= header) {
        m_heldEbit = 0;
        m_heldByte = 0;
        return true;
    }
    const std::uint8_t sbit = (p[0] >> 3) & 7, ebit = p[0] & 7;
    const std::uint8_t* from = p + header;
    std::uint32_t count = n - header;
    if (ebit && count)
        --count; // the partial last byte waits for the next packet
    bool ok = true;
    if (m_heldEbit && count) {
        // The masks cut the invalid bits from both halves: with a held EBIT of 3 and an SBIT of 5,
        // AD and 16 become A8 + 06 = AE.
        const std::uint8_t merged =
            static_cast<std::uint8_t>((from[0] & (0xFF >> sbit)) + (m_heldByte & (0xFF << m_heldEbit)));
        ok = append(&merged, 1) && append(from + 1, count - 1);
    } else if (count) {
        ok = append(from, count);
    }
    m_heldEbit = ebit;
    m_heldByte = p[n - 1];
    return ok;
}

bool DeencapsulatorH263::processPacket(const RtpPacket& packet, int watermarkState)
{
    if (!packet.valid())
        return false;
    const RtpPacket* use = &packet;
    RtpPacket shortened;
    const std::uint8_t* p = packet.payload();
    const std::uint32_t n = packet.payloadLength();
    if (packet.marker() && n > 8 && packet.length() <= RtpPacket::kMaxLength) {
        bool zeros = true;
        for (std::uint32_t i = n - 8; i < n && zeros; ++i)
            zeros = p[i] == 0;
        if (zeros) {
            // Eight zero bytes close some senders' pictures: four of them are not picture data.
            if (!shortened.setData(packet.data(), packet.length()) ||
                !shortened.adjustLength(packet.headerLength() + n - 4)) {
                setError(shortened.getLastError());
                return false;
            }
            use = &shortened;
        }
    }
    prepare(*use, watermarkState);
    // The marker is not looked at while dropping, so a damaged picture is not queued; it stays in
    // m_current until prepare meets a picture start.
    if (m_drop)
        return true;
    if (!appendPayload(*use)) {
        fail("");
        return true;
    }
    if (use->marker() && m_current) {
        if (m_current->data.first && m_current->data.length)
            m_current->data.first->data[0] =
                static_cast<std::uint8_t>((m_current->data.first->data[0] & ~7) | m_heldEbit);
        finish(*use);
    }
    return true;
}

} // namespace qenmm::rtp
