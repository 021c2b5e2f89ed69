/*
 * Splits an RTP packet into header, extension and payload without copying: the parts are pointers
 * into the parsed buffer, which must outlive their use. setData copies the bytes into the packet's
 * own buffer before parsing, and adjustLength parses the same bytes again with a smaller length.
 */
#include "packet.h"

#include <cstring>

namespace qenmm::rtp {

bool RtpPacket::parse(const std::uint8_t* data, std::uint32_t length)
{
    m_data = data;
    m_length = data ? length : 0;
    // Cleared first so that a failed parse leaves no pointers from the packet before.
    m_header = m_extension = m_payload = nullptr;
    m_headerLength = m_extensionLength = m_payloadLength = 0;
    if (!data || length < 12)
        return false;
    // Every length is checked against the packet before it is used.
    std::uint32_t header = 12 + 4u * (data[0] & 0x0F);
    if (header > length)
        return false;
    const std::uint8_t* extension = nullptr;
    std::uint32_t extensionLength = 0;
    if (data[0] & 0x10) {
        if (header + 4 > length)
            return false;
        // The length field counts 32-bit words after the extension's own 4 bytes, so 3 means 16
        // bytes in all.
        extensionLength = 4 + 4u * (std::uint32_t(data[header + 2]) << 8 | data[header + 3]);
        if (header + extensionLength > length)
            return false;
        extension = data + header;
        header += extensionLength;
    }
    std::uint32_t payload = length - header;
    if (data[0] & 0x20) {
        // The last byte counts the padding, itself included.
        const std::uint8_t padding = payload ? data[length - 1] : 0;
        if (padding == 0 || padding > payload)
            return false;
        payload -= padding;
    }
    m_header = data;
    m_headerLength = header;
    m_extension = extension;
    m_extensionLength = extensionLength;
    m_payload = data + header;
    m_payloadLength = payload;
    return true;
}

bool RtpPacket::setData(const std::uint8_t* data, std::uint32_t length, std::uint32_t low, std::uint32_t high)
{
    if (length > kMaxLength || (!data && length)) {
        m_error = "Packet length adjustment received with invalid length of " + std::to_string(length) + ">" +
                  std::to_string(kMaxLength);
        return false;
    }
    // Allocated once at full size and reused for later packets.
    if (!m_own)
        m_own.reset(new std::uint8_t[kMaxLength]);
    // memmove allows data to point into the packet's own buffer.
    if (length)
        std::memmove(m_own.get(), data, length);
    m_receiveTime = std::uint64_t(high) << 32 | low;
    return parse(m_own.get(), length);
}

bool RtpPacket::adjustLength(std::uint32_t length)
{
    // The length can only shrink, since nothing is known about bytes past m_length.
    if (length > kMaxLength || length > m_length) {
        m_error = "Trying to adjust to invalid length of " + std::to_string(length) + ">" + std::to_string(kMaxLength);
        return false;
    }
    return parse(m_data, length);
}

} // namespace qenmm::rtp
