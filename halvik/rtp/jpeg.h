// JPEG (RFC 2435 types 0, 1, 64 and 65) to a JPEG stream per picture: SOI, the tables, the
// frame and scan headers the payload headers stand for, then the scan data. No EOI.
#pragma once

#include <array>
#include <bitset>

#include "deencapsulator.h"

namespace qenmm::rtp {

class DeencapsulatorJpeg : public DeencapsulatorBase {
public:
    DeencapsulatorJpeg() : DeencapsulatorBase(16) {}
    bool processPacket(const RtpPacket& packet, int watermarkState) override;

protected:
    bool isFrameStart(const RtpPacket& packet) override;
    void startFrame(const RtpPacket& packet, int watermarkState) override;

private:
    using Tables = std::array<std::uint8_t, 128>; // table 0, then table 1

    // The payload after its headers; false with the error set when the packet cannot be used.
    bool handle(const RtpPacket& packet);
    bool startPicture(const RtpPacket& packet, std::uint8_t type, std::uint8_t q, std::uint32_t width,
                      std::uint32_t height, std::uint16_t restartInterval, const std::uint8_t* inband);
    void scanExtension(const RtpPacket& packet);
    void endPicture();

    std::array<Tables, 256> m_tables{};
    std::bitset<256> m_present;
    bool m_sofSeen = false, m_sosSeen = false, m_driSeen = false;
    unsigned m_dhtCount = 0;
    std::uint32_t m_sofLength = 0, m_sosLength = 0;
    std::array<std::uint8_t, 128> m_sof{}, m_sos{};
    std::vector<std::uint8_t> m_header;
};

} // namespace qenmm::rtp
