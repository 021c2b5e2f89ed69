/*
 * Reads and writes the RTP header in front of ZLM packets; the parser checks each length before
 * reading on and fills its result only on success.
 */
#include "vca/zlm.h"

namespace vca {

bool ParseRtpHeader(const std::uint8_t* packet, std::uint32_t length, RtpHeader* out)
{
    if (!packet || !out || length < kRtpHeaderLength)
        return false;
    const bool extension = (packet[0] >> 4) & 1;
    const std::uint32_t csrc = packet[0] & 0x0F;
    RtpHeader h;
    h.marker = (packet[1] >> 7) & 1;
    h.payloadType = packet[1] & 0x7F;
    h.sequence = LoadBe16(packet + 2);
    h.timestamp = LoadBe32(packet + 4);
    h.ssrc = LoadBe32(packet + 8);
    // The checks keep pos within length, so the unsigned length - pos below cannot wrap.
    std::uint32_t pos = kRtpHeaderLength + 4 * csrc;
    if (pos > length)
        return false;
    if (extension) {
        if (length - pos < 4)
            return false;
        const std::uint32_t words = LoadBe16(packet + pos + 2);
        pos += 4;
        if ((length - pos) / 4 < words)
            return false;
        // Two CSRC entries and an extension of three words end the header at 12 + 8 + 4 + 12 = 36.
        pos += 4 * words;
    }
    h.headerLength = pos;
    *out = h;
    return true;
}

void WriteRtpHeader(std::uint8_t* packet, bool marker, std::uint16_t sequence, std::uint32_t timestamp)
{
    packet[0] = 0x80;
    packet[1] = static_cast<std::uint8_t>((marker ? 0x80 : 0) | kZlmPayloadType);
    StoreBe16(packet + 2, sequence);
    StoreBe32(packet + 4, timestamp);
    StoreBe32(packet + 8, kZlmSsrc);
}

} // namespace vca
