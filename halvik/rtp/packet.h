// One RTP packet as the depacketisers see it: the fixed header, the CSRC list and extension
// skipped, padding removed. A packet whose header, extension or padding does not fit its length
// has no header at all and is refused by everyone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace qenmm::rtp {

class RtpPacket {
public:
    static constexpr std::uint32_t kMaxLength = 1472;

    // Looks at the caller's bytes without copying them.
    bool parse(const std::uint8_t* data, std::uint32_t length);
    // Copies into the packet's own buffer; a length over kMaxLength is refused and the packet
    // keeps what it held.
    bool setData(const std::uint8_t* data, std::uint32_t length, std::uint32_t receiveTimeLow = 0,
                 std::uint32_t receiveTimeHigh = 0);
    // Parses the same bytes again with a shorter length.
    bool adjustLength(std::uint32_t length);

    bool valid() const { return m_header != nullptr; }
    const std::uint8_t* data() const { return m_data; }
    std::uint32_t length() const { return m_length; }
    std::uint32_t headerLength() const { return m_headerLength; }
    const std::uint8_t* payload() const { return m_payload; }
    std::uint32_t payloadLength() const { return m_payloadLength; }
    const std::uint8_t* extension() const { return m_extension; }
    std::uint32_t extensionLength() const { return m_extensionLength; }

    bool marker() const { return m_header && (m_header[1] & 0x80); }
    std::uint8_t payloadType() const { return m_header ? m_header[1] & 0x7F : 0; }
    std::uint16_t getSequenceNumber() const
    {
        return m_header ? static_cast<std::uint16_t>(m_header[2] << 8 | m_header[3]) : 0;
    }
    std::uint32_t timestamp() const
    {
        return m_header ? std::uint32_t(m_header[4]) << 24 | std::uint32_t(m_header[5]) << 16 |
                              std::uint32_t(m_header[6]) << 8 | m_header[7]
                        : 0;
    }
    std::uint64_t receiveTime() const { return m_receiveTime; }
    void setReceiveTime(std::uint64_t ms) { m_receiveTime = ms; }
    const std::string& getLastError() const { return m_error; }

private:
    std::unique_ptr<std::uint8_t[]> m_own;
    const std::uint8_t* m_data = nullptr;
    std::uint32_t m_length = 0;
    const std::uint8_t* m_header = nullptr;
    std::uint32_t m_headerLength = 0;
    const std::uint8_t* m_extension = nullptr;
    std::uint32_t m_extensionLength = 0;
    const std::uint8_t* m_payload = nullptr;
    std::uint32_t m_payloadLength = 0;
    std::uint64_t m_receiveTime = 0;
    std::string m_error;
};

} // namespace qenmm::rtp
