/*
 * Rebuilds an H.264 byte stream with start codes from RTP packets that hold one NAL unit, several
 * (STAP-A) or a piece of one (FU-A). processPacket runs prepare, passes the packet to handle
 * unless a drop is on, and finishes the frame at the marker. handle takes the packet apart and
 * gives each unit to emit, which writes start code, header and body and refines the frame's kind
 * and reference level. m_fragmenting and m_fragmentType link the pieces of a unit across packets.
 * A false from handle gives the frame up through fail.
 */
#include "h264.h"

#include <array>

namespace qenmm::rtp {

namespace {

// Start code, type 6 header, 67 bytes of 0xFF and three closing bytes make 75. processPacket
// writes that length as a plain number, so it has to change along with the array.
constexpr std::array<std::uint8_t, 75> MakeSei(std::uint8_t last)
{
    std::array<std::uint8_t, 75> s{};
    s[0] = 0;
    s[1] = 0;
    s[2] = 0;
    s[3] = 1;
    s[4] = 0x06;
    for (int i = 5; i < 72; ++i)
        s[i] = 0xFF;
    s[72] = 0x90;
    s[73] = 0x01;
    s[74] = last;
    return s;
}

bool IsKeyType(std::uint8_t t)
{
    return t == 5 || t == 7 || t == 8;
}

// Unsigned Exp-Golomb from a 32-bit window; false when the code does not fit.
bool ReadUe(std::uint32_t bits, unsigned* pos, std::uint32_t* value)
{
    unsigned zeros = 0;
    while (*pos + zeros < 32 && !((bits >> (31 - *pos - zeros)) & 1))
        ++zeros;
    // A code is a run of zeros, a 1 and as many bits again. The test keeps the shifts below inside
    // the window and also refuses an all-zero one, with *pos untouched. 00110 has two zeros, v
    // runs 1, 3, 6 and the value is 5.
    if (*pos + 2 * zeros + 1 > 32)
        return false;
    *pos += zeros + 1;
    std::uint32_t v = 1;
    for (unsigned i = 0; i < zeros; ++i, ++*pos)
        v = v << 1 | ((bits >> (31 - *pos)) & 1);
    *value = v - 1;
    return true;
}

} // namespace

namespace {
const auto kSeiFirst = MakeSei(0x81);
const auto kSeiSecond = MakeSei(0x01);
} // namespace

bool DeencapsulatorH264::isFrameStart(const RtpPacket& packet)
{
    const std::uint8_t* p = packet.payload();
    const std::uint32_t n = packet.payloadLength();
    if (n < 2)
        return false;
    const std::uint8_t type = p[0] & 0x1F;
    // A drop ends at a packet that opens a unit, which need not be the first of a picture. A
    // fragment counts only with its start bit set and its end bit clear.
    return type <= 24 || (type == 28 && (p[1] & 0x80) && !(p[1] & 0x40));
}

void DeencapsulatorH264::startFrame(const RtpPacket& packet, int watermarkState)
{
    const std::uint8_t* p = packet.payload();
    const std::uint32_t n = packet.payloadLength();
    bool key = false;
    if (n >= 6) {
        const std::uint8_t type = p[0] & 0x1F;
        if (IsKeyType(type)) {
            key = true;
        } else if (type == 24) {
            // Each unit sits behind a two-byte size, so a size of 10 at 1 leads on to 13. A size
            // of zero or past the end only stops the search here; handle is what reports it.
            for (std::uint32_t at = 1; !key && n - at > 5;) {
                const std::uint32_t size = std::uint32_t(p[at]) << 8 | p[at + 1];
                if (size == 0 || size > n - at - 2)
                    break;
                key = IsKeyType(p[at + 2] & 0x1F);
                at += 2 + size;
            }
        } else if (type == 28) {
            key = n - 1 >= 6 && IsKeyType(p[1] & 0x1F);
        }
    }
    // The kind is a first guess from the opening packet; emit can still replace it when it sees
    // the units.
    m_current = newFrame(packet, key ? kKindIntra : kKindUnknown, watermarkState);
}

bool DeencapsulatorH264::emit(std::uint8_t type, std::uint8_t nri, const std::uint8_t* body, std::uint32_t length)
{
    if (!m_current)
        return true;
    if (nri > m_current->referenceLevel)
        m_current->referenceLevel = nri;
    // Any nonzero nri is written as 1, so a type 5 unit with nri 3 gets the header 25, not 65. The
    // received value lives on only in referenceLevel.
    const std::uint8_t header = static_cast<std::uint8_t>((nri ? 1 : 0) << 5 | type);
    static const std::uint8_t four[] = {0, 0, 0, 1};
    if (type == 7 || type == 8) {
        return append(four, 4) && append(&header, 1) && append(body, length);
    }
    // Slices, SEI, delimiters and the other legal unit types (2-4, 12-23) pass through.
    if (type == 0 || type > 23) {
        setError("Unknown NAL type  " + std::to_string(type));
        return false;
    }
    if (type == 5)
        m_current->kind = kKindIntra;
    // The slice header opens with first_mb_in_slice and slice_type; 0 and 5 are P, 1 and 6 are B.
    // Other types leave the kind unknown, so the next slice is looked at again.
    if (type == 1 && m_current->kind == kKindUnknown && length >= 4) {
        const std::uint32_t bits =
            std::uint32_t(body[0]) << 24 | std::uint32_t(body[1]) << 16 | std::uint32_t(body[2]) << 8 | body[3];
        unsigned pos = 0;
        std::uint32_t first = 0, sliceType = 0;
        if (ReadUe(bits, &pos, &first) && ReadUe(bits, &pos, &sliceType)) {
            if (sliceType == 0 || sliceType == 5) {
                m_current->kind = kKindPredicted;
                m_current->referenceLevel = 3;
            } else if (sliceType == 1 || sliceType == 6) {
                m_current->kind = kKindBidirectional;
            }
        }
    }
    // Units of the first packet after a marker get the four-byte start code, later ones in the
    // frame three bytes. The parameter sets above take four wherever they stand.
    const bool ok = m_afterMarker ? append(four, 4) : append(four + 1, 3);
    return ok && append(&header, 1) && append(body, length);
}

bool DeencapsulatorH264::handle(const RtpPacket& packet)
{
    const std::uint8_t* p = packet.payload();
    const std::uint32_t n = packet.payloadLength();
    if (n == 0)
        return false;
    const std::uint8_t type = p[0] & 0x1F;
    const std::uint8_t nri = (p[0] >> 5) & 3;
    if (type <= 23) {
        // A whole unit breaks off a fragmented one, so further pieces of that one are refused
        // until a new start.
        m_fragmenting = false;
        return emit(type, nri, p + 1, n - 1);
    }
    if (type == 24) {
        m_fragmenting = false;
        for (std::uint32_t at = 1; n - at > 2;) {
            const std::uint32_t size = std::uint32_t(p[at]) << 8 | p[at + 1];
            if (size == 0 || size > n - at - 2) {
                setError("Received STAP (A) NAL Unit that is too short");
                return false;
            }
            const std::uint8_t inner = p[at + 2] & 0x1F;
            if (inner >= 24) {
                setError("Received STAP (A) NAL Unit containing invalid NAL Unit Type " + std::to_string(inner));
                return false;
            }
            // size counts the unit's own header byte, which emit writes itself, hence size - 1
            // bytes from at + 3. nri comes from the inner unit, not from the STAP-A header.
            if (!emit(inner, (p[at + 2] >> 5) & 3, p + at + 3, size - 1))
                return false;
            at += 2 + size;
        }
        return true;
    }
    if (type == 28) {
        if (n < 2) {
            setError("Received empty Fragmentation Unit (A)");
            return false;
        }
        const bool start = p[1] & 0x80, end = p[1] & 0x40;
        const std::uint8_t unit = p[1] & 0x1F;
        if (start && end) {
            m_fragmenting = false;
            setError("Received Illegal Fragmentation Unit (A) with start and end bit set");
            return false;
        }
        if (start) {
            // The earlier unit never got its end, so everything collected in the frame is
            // released; the new unit goes into the emptied and marked frame.
            if (m_fragmenting && m_current) {
                m_current->discontinuity = true;
                m_current->release();
            }
            m_fragmentType = unit;
            m_fragmenting = true;
            // A fragmented unit's header comes in two parts, the type in p[1] and nri in p[0], and
            // emit joins them. Later pieces add only what follows these two bytes, without a start
            // code.
            return emit(unit, nri, p + 2, n - 2);
        }
        const char* which = end ? "End" : "Intermediate";
        if (!m_fragmenting) {
            setError(std::string("Received ") + which +
                     " Fragmentation Unit (A) with end bit without receiving Start Fragmentation Unit first");
            return false;
        }
        if (unit != m_fragmentType) {
            m_fragmenting = false;
            setError(std::string("Received ") + which + " Fragmentation Unit (A) with mismatching NAL unit type (is: " +
                     std::to_string(unit) + " expected: " + std::to_string(m_fragmentType) + ")");
            return false;
        }
        if (end)
            m_fragmenting = false;
        return m_drop || append(p + 2, n - 2);
    }
    setError("Received unsupported NAL Unit type (A) " + std::to_string(type));
    return false;
}

bool DeencapsulatorH264::processPacket(const RtpPacket& packet, int watermarkState)
{
    if (!packet.valid())
        return false;
    prepare(packet, watermarkState);
    bool ok = true;
    // Packets skipped during a drop count as taken, so ok stays true for them.
    if (!m_drop) {
        ok = handle(packet);
        if (!ok)
            fail("");
    }
    if (ok)
        m_afterMarker = packet.marker();
    // A marker closes the frame even during a drop: the reader gets a frame marked as
    // discontinuous, and the next packet opens a new one, which clears m_drop.
    if (packet.marker() && m_current) {
        if (m_current->data.length > 0 && !m_drop)
            append(kSeiFirst.data(), 75) && append(kSeiSecond.data(), 75);
        finish(packet);
    }
    return ok;
}

} // namespace qenmm::rtp
