/*
 * Rebuilds decodable JPEG pictures from RTP payloads that carry little more than compressed scan
 * data behind a short header. processPacket passes packets to handle, which checks the payload
 * header and, at fragment offset 0, has startPicture assemble the JPEG headers in m_header before
 * the scan bytes are appended. Segments from the packet's header extension go in first; restart,
 * frame, Huffman and scan headers are then filled in where it left them out. The marker bit
 * finishes the frame and clears the flags, while the quantisation tables and the last kept frame
 * header stay for later pictures.
 */
#include "jpeg.h"

#include <algorithm>

namespace qenmm::rtp {

namespace {

// ITU-T T.81 Annex K.1, row by row as printed; the recorders' senders scale these and write them
// into DQT in this order, so their pictures decode with them as they are.
constexpr std::uint8_t kLuminance[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                         14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                         18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                         49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::uint8_t kChrominance[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                           24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                           99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                           99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// The four Huffman tables of T.81 Annex K.3 as DHT segments.
constexpr std::uint8_t kDcLuminance[] = {0xFF, 0xC4, 0x00, 0x1F, 0x00, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0,  0, 0,
                                         0,    0,    0,    0,    0,    1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr std::uint8_t kDcChrominance[] = {0xFF, 0xC4, 0x00, 0x1F, 0x01, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1,  1, 0,
                                           0,    0,    0,    0,    0,    1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr std::uint8_t kAcLuminance[] = {
    0xFF, 0xC4, 0x00, 0xB5, 0x10, 0,    2,    1,    3,    3,    2,    4,    3,    5,    5,    4,    4,    0,    0,
    1,    0x7D, 0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22,
    0x71, 0x14, 0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42, 0xB1, 0xC1, 0x15, 0x52, 0xD1, 0xF0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0A, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x34, 0x35, 0x36, 0x37, 0x38,
    0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63,
    0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x83, 0x84, 0x85, 0x86,
    0x87, 0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
    0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8,
    0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8,
    0xE9, 0xEA, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA};
constexpr std::uint8_t kAcChrominance[] = {
    0xFF, 0xC4, 0x00, 0xB5, 0x11, 0,    2,    1,    2,    4,    4,    3,    4,    7,    5,    4,    4,    0,    1,
    2,    0x77, 0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13,
    0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xA1, 0xB1, 0xC1, 0x09, 0x23, 0x33, 0x52, 0xF0, 0x15, 0x62, 0x72, 0xD1,
    0x0A, 0x16, 0x24, 0x34, 0xE1, 0x25, 0xF1, 0x17, 0x18, 0x19, 0x1A, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A,
    0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x82, 0x83, 0x84,
    0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4, 0xA5,
    0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6,
    0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7,
    0xE8, 0xE9, 0xEA, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA};
// Written by startPicture when the extension brought no scan header of its own. It has to agree
// with the component ids in the frame header built there and with the table ids of the default
// Huffman tables.
constexpr std::uint8_t kSos[] = {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00};

std::uint32_t Be16(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) << 8 | p[1];
}

void Put(std::vector<std::uint8_t>& out, const std::uint8_t* bytes, std::size_t n)
{
    out.insert(out.end(), bytes, bytes + n);
}

} // namespace

// The 24-bit fragment offset in bytes 1 to 3 is zero for a picture's first fragment. The length is
// tested first so that a short payload is not read past its end.
bool DeencapsulatorJpeg::isFrameStart(const RtpPacket& packet)
{
    const std::uint8_t* p = packet.payload();
    return packet.payloadLength() >= 4 && p[1] == 0 && p[2] == 0 && p[3] == 0;
}

void DeencapsulatorJpeg::startFrame(const RtpPacket& packet, int watermarkState)
{
    // A JPEG picture refers to no other picture, so its kind is always intra.
    m_current = newFrame(packet, kKindIntra, watermarkState);
}

// Walks the JPEG segments in the header extension and copies them to m_header. It has to run after
// startPicture has written SOI and before the defaults, which depend on the flags set here. An
// extension that is absent, too short or of another kind adds nothing.
void DeencapsulatorJpeg::scanExtension(const RtpPacket& packet)
{
    const std::uint8_t* e = packet.extension();
    std::uint32_t n = packet.extensionLength();
    if (!e || n < 4)
        return;
    // The 0xABAC form is used only if a 0xFFD8 block begins 16 bytes in; pointer and length then
    // move together and the rest is walked like a plain 0xFFD8 extension. Asking for 20 bytes
    // leaves at least 4, so n - at cannot wrap below zero in the loop.
    if (Be16(e) == 0xABAC) {
        if (n < 20 || Be16(e + 16) != 0xFFD8)
            return;
        e += 16;
        n -= 16;
    } else if (Be16(e) != 0xFFD8) {
        return;
    }
    for (std::uint32_t at = 4; n - at > 4;) {
        // The length field does not count the two marker bytes, hence the + 2: a field of 4 makes
        // a segment of 6 bytes. The size is therefore at least 2 and the walk moves on even if the
        // field is 0.
        const std::uint32_t marker = Be16(e + at), size = Be16(e + at + 2) + 2;
        if (size > n - at)
            break;
        const std::uint8_t* segment = e + at;
        // m_sof and m_sos hold 128 bytes each, so a longer segment must not be copied into them.
        const bool keep = size <= 128;
        switch (marker) {
        case 0xFFC0:
            m_sofSeen = true;
            if (keep) {
                // This copy outlives the picture: startPicture writes it again for a later picture
                // that gives neither a size nor a frame header.
                std::copy(segment, segment + size, m_sof.begin());
                m_sofLength = size;
            }
            Put(m_header, segment, size);
            break;
        case 0xFFC4:
            // One table here is enough to keep startPicture from adding its four default ones.
            ++m_dhtCount;
            Put(m_header, segment, size);
            break;
        case 0xFFDA:
            // kept for the end of the header, where the scan header belongs
            m_sosSeen = true;
            if (keep) {
                std::copy(segment, segment + size, m_sos.begin());
                m_sosLength = size;
            }
            break;
        case 0xFFDD:
            m_driSeen = true;
            Put(m_header, segment, size);
            break;
        default:
            Put(m_header, segment, size);
            break;
        }
        at += size;
        // Moves to the next 0xFF that is not followed by another 0xFF. With FF FF C4 the first
        // byte is skipped and the marker is read as 0xFFC4.
        while (n - at > 1 && !(e[at] == 0xFF && e[at + 1] != 0xFF))
            ++at;
        if (n - at <= 1)
            break;
    }
}

// Collects the complete header in m_header and appends it as one block. The scan header goes last
// because the scan data must follow it directly. Gives false with the error set if the picture's
// size or its tables cannot be found.
bool DeencapsulatorJpeg::startPicture(const RtpPacket& packet, std::uint8_t type, std::uint8_t q, std::uint32_t width,
                                      std::uint32_t height, std::uint16_t restartInterval, const std::uint8_t* inband)
{
    m_sosSeen = false;
    // Tables for Q below 128 are computed on first use and then kept under their Q.
    if (q < 128 && !m_present[q]) {
        const unsigned clamped = std::clamp<unsigned>(q, 1, 99);
        // The factor is a percentage. Q 50 gives 100 and leaves the tables unchanged; Q 25 gives
        // 200, so 16 becomes 32; Q 10 gives 500, so 99 becomes 495 and is cut to 255. Raising Q 0
        // to 1 avoids a division by zero. At Q 99 the factor is 2 and 16 would round to 0, which
        // is no valid divisor, so entries start at 1.
        const unsigned factor = clamped < 50 ? 5000 / clamped : 200 - 2 * clamped;
        for (unsigned i = 0; i < 64; ++i) {
            m_tables[q][i] =
                static_cast<std::uint8_t>(std::clamp<unsigned>((kLuminance[i] * factor + 50) / 100, 1, 255));
            m_tables[q][64 + i] =
                static_cast<std::uint8_t>(std::clamp<unsigned>((kChrominance[i] * factor + 50) / 100, 1, 255));
        }
        m_present[q] = true;
    } else if (q >= 128 && q < 255 && inband) {
        // Kept so that later pictures with the same Q may send a table length of 0. Q 255 is left
        // out because its tables hold for one picture and are read straight from the packet.
        std::copy(inband, inband + 128, m_tables[q].begin());
        m_present[q] = true;
    }
    m_header.clear();
    m_header.push_back(0xFF);
    m_header.push_back(0xD8);
    scanExtension(packet);
    // Tested only after scanExtension, which may just have stored the frame header that gives the
    // size.
    if (width == 0 && height == 0 && m_sofLength == 0) {
        setError("JPEG picture without size and no frame header received before");
        return false;
    }
    // Only Q 128 to 254 can end here: the sender gave a table length of 0 before any tables for
    // that Q had arrived.
    if (q < 255 && !m_present[q]) {
        setError("No quantisation tables for JPEG Q " + std::to_string(q));
        return false;
    }
    // Q 255 always has its tables in band: the header check refuses it without
    const std::uint8_t* tables = q == 255 ? inband : m_tables[q].data();
    for (std::uint8_t id = 0; id < 2; ++id) {
        // 0x43 is 67: two length bytes, the id byte and 64 entries of one byte each.
        const std::uint8_t dqt[] = {0xFF, 0xDB, 0x00, 0x43, id};
        Put(m_header, dqt, sizeof dqt);
        Put(m_header, tables + 64 * id, 64);
    }
    // A DRI from the extension takes precedence over the interval in the payload header, and an
    // interval of 0 needs no segment.
    if (!m_driSeen && restartInterval) {
        const std::uint8_t dri[] = {0xFF,
                                    0xDD,
                                    0x00,
                                    0x04,
                                    static_cast<std::uint8_t>(restartInterval >> 8),
                                    static_cast<std::uint8_t>(restartInterval)};
        Put(m_header, dri, sizeof dri);
    }
    if (!m_sofSeen) {
        if (width == 0 && height == 0) {
            Put(m_header, m_sof.data(), m_sofLength);
        } else {
            // Bit 0 of the type alone picks the luminance sampling, so 65 is treated like 1 (2x2)
            // and 64 like 0 (2x1).
            const std::uint8_t sampling = (type & 1) ? 0x22 : 0x21;
            const std::uint8_t sof[] = {0xFF,
                                        0xC0,
                                        0x00,
                                        0x11,
                                        0x08,
                                        static_cast<std::uint8_t>(height >> 8),
                                        static_cast<std::uint8_t>(height),
                                        static_cast<std::uint8_t>(width >> 8),
                                        static_cast<std::uint8_t>(width),
                                        0x03,
                                        0x01,
                                        sampling,
                                        0x00,
                                        0x02,
                                        0x11,
                                        0x01,
                                        0x03,
                                        0x11,
                                        0x01};
            Put(m_header, sof, sizeof sof);
        }
    }
    if (m_dhtCount == 0) {
        Put(m_header, kDcLuminance, sizeof kDcLuminance);
        Put(m_header, kAcLuminance, sizeof kAcLuminance);
        Put(m_header, kDcChrominance, sizeof kDcChrominance);
        Put(m_header, kAcChrominance, sizeof kAcChrominance);
    }
    if (m_sosSeen)
        Put(m_header, m_sos.data(), m_sosLength);
    else
        Put(m_header, kSos, sizeof kSos);
    return append(m_header.data(), static_cast<std::uint32_t>(m_header.size()));
}

// Reads the payload headers in their order on the wire, with `at` marking the first byte not read
// yet. Each n - at is compared before the bytes are read, and at never exceeds n, so the unsigned
// difference cannot wrap.
bool DeencapsulatorJpeg::handle(const RtpPacket& packet)
{
    const std::uint8_t* p = packet.payload();
    const std::uint32_t n = packet.payloadLength();
    if (n < 8) {
        setError("JPEG payload of " + std::to_string(n) + " bytes is shorter than its header");
        return false;
    }
    const std::uint32_t offset = std::uint32_t(p[1]) << 16 | Be16(p + 2);
    const std::uint8_t type = p[4], q = p[5];
    if (type != 0 && type != 1 && type != 64 && type != 65) {
        setError("Unsupported JPEG type " + std::to_string(type));
        return false;
    }
    if (offset + n > 0xFFFFFF) {
        setError("JPEG fragment past 16 MiB");
        return false;
    }
    std::uint32_t at = 8;
    std::uint16_t restartInterval = 0;
    // Types 64 and 65 have four more bytes here. The first two are the restart interval; the other
    // two are skipped.
    if (type >= 64) {
        if (n - at < 4) {
            setError("JPEG restart marker header cut off");
            return false;
        }
        restartInterval = static_cast<std::uint16_t>(Be16(p + at));
        at += 4;
    }
    const std::uint8_t* inband = nullptr;
    // Only the first fragment carries the table header; in later ones the scan data starts here
    // already.
    if (q >= 128 && offset == 0) {
        if (n - at < 4) {
            setError("JPEG quantisation table header cut off");
            return false;
        }
        const std::uint8_t precision = p[at + 1];
        const std::uint32_t length = Be16(p + at + 2);
        at += 4;
        // Both precision bits must be clear, as only 8-bit entries are handled, which makes two
        // tables exactly 128 bytes. Length 0 refers to tables received earlier, which Q 255 cannot
        // do.
        if (length > n - at || (precision & 3) || !(length == 128 || (length == 0 && q != 255))) {
            setError("Invalid JPEG quantisation table header (precision " + std::to_string(precision) + ", length " +
                     std::to_string(length) + ")");
            return false;
        }
        if (length)
            inband = p + at;
        at += length;
    }
    // The headers must be in the frame before its first scan bytes. p[6] and p[7] count blocks of
    // 8 pixels, so 80 stands for 640 and the largest size is 2040.
    if (offset == 0) {
        if (!startPicture(packet, type, q, p[6] * 8u, p[7] * 8u, restartInterval, inband))
            return false;
    } else if (!m_current || m_current->data.length == 0) {
        // the picture's first fragment, with its headers, never came
        setError("JPEG fragment at " + std::to_string(offset) + " without the start of its picture");
        return false;
    }
    // A packet that ends with its headers is valid and adds no scan data.
    return n == at || append(p + at, n - at);
}

// Lets the next picture fall back to the defaults again. m_sof, its length and the quantisation
// tables are left alone, since later pictures may rely on them.
void DeencapsulatorJpeg::endPicture()
{
    m_sofSeen = m_sosSeen = m_driSeen = false;
    m_dhtCount = 0;
}

bool DeencapsulatorJpeg::processPacket(const RtpPacket& packet, int watermarkState)
{
    if (!packet.valid())
        return false;
    prepare(packet, watermarkState);
    if (!m_drop && !handle(packet))
        fail("");
    // Runs for dropped and refused packets too, so that a bad picture still ends at its marker and
    // its flags do not reach the next one.
    if (packet.marker()) {
        finish(packet);
        endPicture();
    }
    return true;
}

} // namespace qenmm::rtp
