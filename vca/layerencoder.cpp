/*
 * Serialises typed records into tagged units and places them in memory or in packets. Most writers
 * hand Build a lambda that emits their fields, while WriteObject passes bytes that are already
 * encoded; both end in the virtual WriteUnit, which decides where the unit goes. The plain
 * WriteUnit leaves it in the work buffer and moves the position past it, so units follow one
 * another. The RTP one copies it into the current packet and leaves that position alone, so the
 * next payload overwrites the last. RTP calls run BeginFrame, then writers, then EndFrame.
 */
#include "vca/layerencoder.h"

#include <algorithm>
#include <cstring>

#include "vca/config.h"

namespace vca {

// The body writes through its own stream, so m_work has not moved if the body fails and the
// half-written payload is simply overwritten by the next unit. A body that writes nothing still
// succeeds, because WriteUnit accepts length 0 without emitting a unit.
template <class Body> bool C_ZLMLayerEncoder::Build(std::uint16_t tag, Body body)
{
    if (m_work.RemainingBytes() < kUnitHeaderLength)
        return false;
    // Leaving the header's space free in front lets the plain WriteUnit find the payload already
    // in place and skip its move.
    C_ZLMBitStream p(m_work.Current() + kUnitHeaderLength, m_work.RemainingBytes() - kUnitHeaderLength);
    return body(p) && WriteUnit(tag, p.Base(), p.UsedBytes());
}

bool C_ZLMLayerEncoder::WriteUnit(std::uint16_t tag, const std::uint8_t* bytes, std::uint32_t length)
{
    if (length == 0)
        return true;
    if (!bytes)
        return false;
    // Counts the payload plus one header per fragment. It is kept in 64 bits and compared with the
    // space left before anything is moved, so a refused unit leaves the buffer untouched and the
    // later narrowing loses nothing.
    const std::uint64_t need = FragmentedLength(length, kMaxFragment, kUnitHeaderLength);
    if (m_work.RemainingBytes() < need)
        return false;
    std::uint8_t* first = m_work.Current();
    // Build's payload is already here; bytes from elsewhere are brought in first. They may overlap
    // the destination, hence memmove.
    if (bytes != first + kUnitHeaderLength)
        std::memmove(first + kUnitHeaderLength, bytes, length);
    const std::uint8_t layer = m_layer;
    // Opens a gap before each fragment and fills it with that fragment's header. A unit in one
    // piece has both continuation and more clear; in three pieces the pairs are 0/1, 1/1 and 1/0.
    SpreadFragments(first, length, kMaxFragment, kUnitHeaderLength,
                    [tag, layer](std::uint8_t* gap, std::uint32_t len, bool isFirst, bool isLast) {
                        ZlmUnitHeader h;
                        h.continuation = !isFirst;
                        h.more = !isLast;
                        h.tag = tag;
                        h.layer = layer;
                        h.length = static_cast<std::uint16_t>(len);
                        h.Store(gap);
                    });
    return m_work.SkipBytes(static_cast<std::uint32_t>(need));
}

// Unlike WriteUnit, which takes an empty payload as success, this reports an object without output
// as a failure.
bool C_ZLMLayerEncoder::WriteObject(const C_ZLMObjectEncoder& object)
{
    const C_ZLMBitStream& out = object.GetOutput();
    return out.UsedBytes() > 0 && WriteUnit(ZLM_ObjectTag, out.Base(), out.UsedBytes());
}

bool C_ZLMLayerEncoder::WriteLayerInfo(std::uint16_t value, std::uint32_t end, std::uint32_t duration)
{
    return Build(ZLM_LayerInfoTag,
                 [&](C_ZLMBitStream& s) { return s.WriteU16(value) && s.WriteU32(end) && s.WriteU32(duration); });
}

// Shares its tag with WriteLayerInfo and writes no marker for the form: the payload is 18 bytes
// here against 10 there.
bool C_ZLMLayerEncoder::WriteLayerInfoTimes(std::uint16_t value, const ZlmTime& start, const ZlmTime& end)
{
    return Build(ZLM_LayerInfoTag, [&](C_ZLMBitStream& s) {
        return s.WriteU16(value) && s.WriteU32(start.high) && s.WriteU32(start.low) && s.WriteU32(end.high) &&
               s.WriteU32(end.low);
    });
}

bool C_ZLMLayerEncoder::WriteTag1(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d)
{
    return Build(ZLM_Tag1, [&](C_ZLMBitStream& s) {
        // A zero d is left out, giving 6 bytes instead of 8, so a reader cannot tell a zero d from
        // an absent one.
        return s.WriteU16(a) && s.WriteU16(b) && s.WriteU16(c) && (d == 0 || s.WriteU16(d));
    });
}

namespace {
// Flag i of the mask is the i-th bit of the payload.
bool WriteFlags(C_ZLMBitStream& s, std::uint32_t mask, unsigned count)
{
    for (unsigned i = 0; i < count; ++i)
        if (!s.WriteBit((mask >> i) & 1))
            return false;
    return true;
}
} // namespace

bool C_ZLMLayerEncoder::WriteTag2Flags(std::uint32_t mask)
{
    // The width is fixed at 16 bits, so a zero mask still makes a two-byte unit and mask bits 16
    // and up are not sent.
    return Build(ZLM_Tag2Flags, [&](C_ZLMBitStream& s) { return WriteFlags(s, mask, 16); });
}

bool C_ZLMLayerEncoder::WriteTag5Flags(std::uint32_t mask)
{
    // Rounds the mask's length up to whole bytes: a length of 9 gives (9 + 7) / 8 * 8 = 16 bits. A
    // length of 0 gives no bits, and so no unit.
    return Build(ZLM_Tag5Flags, [&](C_ZLMBitStream& s) { return WriteFlags(s, mask, (BitLength(mask) + 7) / 8 * 8); });
}

bool C_ZLMLayerEncoder::WriteMotionMap(const C_ZLMMotionMap& map)
{
    // The vca:: is needed because the member of the same name would otherwise hide the free
    // function.
    return Build(ZLM_MotionMapTag, [&](C_ZLMBitStream& s) { return vca::WriteMotionMap(s, map); });
}

bool C_ZLMLayerEncoder::WriteBlockTrackingMap(const C_ZLMBlockTrackingMap& map)
{
    return Build(ZLM_BlockTrackingMapTag, [&](C_ZLMBitStream& s) { return vca::WriteBlockTrackingMap(s, map); });
}

bool C_ZLMLayerEncoder::WriteBlockTrackingMapPolar(const C_ZLMBlockTrackingMapPolar& map)
{
    return Build(ZLM_BlockTrackingMapPolarTag,
                 [&](C_ZLMBitStream& s) { return vca::WriteBlockTrackingMapPolar(s, map); });
}

bool C_ZLMLayerEncoder::WriteTrajectory(const C_ZLMTrajectory& record)
{
    return Build(ZLM_TrajectoryTag, [&](C_ZLMBitStream& s) { return C_ZLMTrajectoryCoder::Write(s, record); });
}

bool C_ZLMLayerEncoder::WriteTag10List(const ZlmTag10List& record)
{
    // Keeps the loop inside the record's two fixed arrays.
    if (record.count > ZlmTag10List::kMaxEntries)
        return false;
    return Build(ZLM_Tag10List, [&](C_ZLMBitStream& s) {
        // Each entry takes 5 bytes and no count is sent, so the number of entries follows from the
        // payload length. The record's mask is not written.
        for (std::uint32_t i = 0; i < record.count; ++i)
            if (!s.WriteU32(record.values[i]) || !s.WriteU8(record.bytes[i]))
                return false;
        return true;
    });
}

bool C_ZLMLayerEncoder::WriteTag8(std::uint32_t a, std::uint16_t b, const std::uint8_t* bytes, std::uint32_t length)
{
    length &= 0xFFFF;
    return Build(ZLM_Tag8, [&](C_ZLMBitStream& s) {
        // With length 0 the bytes pointer is not used, and the payload is just the 6 fixed bytes.
        return s.WriteU32(a) && s.WriteU16(b) && (length == 0 || s.WriteBytes(bytes, length));
    });
}

bool C_ZLMLayerEncoder::WriteTag16(std::uint32_t a, std::uint32_t b, std::uint32_t c)
{
    return Build(ZLM_Tag16, [&](C_ZLMBitStream& s) { return s.WriteU32(a) && s.WriteU32(b) && s.WriteU32(c); });
}

bool C_ZLMLayerEncoder::WriteTag17(std::uint32_t a, std::uint32_t b, std::uint32_t c)
{
    return Build(ZLM_Tag17, [&](C_ZLMBitStream& s) { return s.WriteU32(a) && s.WriteU32(b) && s.WriteU32(c); });
}

bool C_ZLMLayerEncoder::WriteTag18(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d)
{
    return Build(ZLM_Tag18,
                 [&](C_ZLMBitStream& s) { return s.WriteU32(a) && s.WriteU32(b) && s.WriteU32(c) && s.WriteU32(d); });
}

bool C_ZLMLayerEncoder::WriteTag7(std::uint32_t clock, std::uint32_t high, std::uint32_t low)
{
    return Build(ZLM_TimeReferenceTag,
                 [&](C_ZLMBitStream& s) { return s.WriteU32(clock) && s.WriteU32(high) && s.WriteU32(low); });
}

bool C_ZLMLayerEncoder::WriteTag56(const ZlmTag56& record)
{
    if (record.count > 3)
        return false;
    return Build(ZLM_Tag56, [&](C_ZLMBitStream& s) {
        if (!s.WriteU8(record.count))
            return false;
        // All three slots are written whatever the count says. A slot that is off costs one bit
        // and one that is on costs eight, so on, off, on takes 8 + 1 + 8 = 17 bits.
        for (int i = 0; i < 3; ++i) {
            const bool on = record.flags[i] != 0;
            if (!s.WriteBit(on) || (on && !s.WriteBits(record.values[i] & 0x7F, 7)))
                return false;
        }
        // The slots can end inside a byte, so the payload is filled up to a whole one.
        return s.Pad(false);
    });
}

bool C_ZLMLayerEncoder::WriteConfigInfo(std::uint8_t number, const std::uint8_t* identity16)
{
    // A null identity shortens the payload from 17 bytes to 1; otherwise 16 bytes are read from
    // it.
    return Build(ZLM_ConfigInfoTag,
                 [&](C_ZLMBitStream& s) { return s.WriteU8(number) && (!identity16 || s.WriteBytes(identity16, 16)); });
}

bool C_ZLMLayerEncoder::WriteConfigName(const std::uint16_t* text, std::uint32_t count)
{
    // Neither a count nor a terminator is added, so the name's length is known only from the
    // payload size.
    return Build(ZLM_ConfigNameTag, [&](C_ZLMBitStream& s) {
        for (std::uint32_t i = 0; i < count; ++i)
            if (!s.WriteU16(text[i]))
                return false;
        return true;
    });
}

bool C_ZLMLayerEncoder::WriteTag15(const ZlmFaceRecord& face)
{
    return Build(ZLM_Tag15, [&](C_ZLMBitStream& s) {
        if (!s.WriteU32(face.value) || !s.WriteU8(face.first) || !s.WriteU8(0x00) || !s.WriteU8(0x06) ||
            !s.WriteU8(0x02) || !s.WriteU8(face.second) || !s.WriteU8(0x02))
            return false;
        if (!face.hasShape)
            return true;
        // The outline is encoded by a separate object encoder directly behind the 10 fixed bytes.
        // That does not move s, so the bytes it used are skipped below; otherwise Build would
        // leave the outline out of the unit.
        C_ZLMBitStream rest(s.Current(), s.RemainingBytes());
        C_ZLMObjectEncoder object(rest);
        if (!object.WriteShape(face.shape))
            return false;
        return s.SkipBytes(object.GetOutput().UsedBytes());
    });
}

// ---- RTP form

C_ZLMLayerEncoder_RTP::C_ZLMLayerEncoder_RTP(const C_ZLMBitStream& work)
    : C_ZLMLayerEncoder(work), m_packet(m_block + 128 - kRtpHeaderLength)
{
}

// The previous frame must have been ended first: bytes still held in the packet are not dropped
// here and would go out under the new timestamp.
void C_ZLMLayerEncoder_RTP::BeginFrame(std::uint32_t timestamp, std::uint8_t layer)
{
    m_timestamp = timestamp;
    m_layer = layer & 0xF;
    m_work.Seek(0);
}

bool C_ZLMLayerEncoder_RTP::Send(bool marker)
{
    // An empty packet is not sent and uses up no sequence number, so ending a frame without units
    // has no effect.
    if (m_used == 0)
        return true;
    // Incremented before use, so after SetSequenceNumber(10) the first packet carries 11; 65535 is
    // followed by 0. The number advances even when no sink is set.
    ++m_sequence;
    WriteRtpHeader(m_packet, marker, m_sequence, m_timestamp);
    if (m_sink)
        m_sink->Write(m_packet, kRtpHeaderLength + m_used);
    m_used = 0;
    return true;
}

bool C_ZLMLayerEncoder_RTP::WriteUnit(std::uint16_t tag, const std::uint8_t* bytes, std::uint32_t length)
{
    if (length == 0)
        return true;
    if (!bytes)
        return false;
    std::uint32_t done = 0;
    while (done < length) {
        // Guarantees space for a header and some payload. Flushing only when there is more to
        // place keeps a frame's last bytes in the packet for EndFrame, which sends them with the
        // marker.
        if (Room() < 8)
            Send(false);
        // With 100 bytes of room and a 4-byte unit header, a 200-byte payload gives 96 bytes here
        // and 104 in the next packet.
        const std::uint32_t piece = std::min(Room() - kUnitHeaderLength, length - done);
        ZlmUnitHeader h;
        h.continuation = done > 0;
        h.more = done + piece < length;
        h.tag = tag;
        h.layer = m_layer;
        h.length = static_cast<std::uint16_t>(piece);
        std::uint8_t* at = m_packet + kRtpHeaderLength + m_used;
        h.Store(at);
        std::memcpy(at + kUnitHeaderLength, bytes + done, piece);
        m_used += kUnitHeaderLength + piece;
        done += piece;
    }
    return true;
}

bool C_ZLMLayerEncoder_RTP::WriteTag7(std::uint32_t clock, std::uint32_t high, std::uint32_t low)
{
    // Never fragmented: its readers look for it whole in one packet.
    if (Room() < 16)
        Send(false);
    // The base builds the 12 bytes and calls back into this class's WriteUnit. Without the check
    // above, 10 bytes of room would pass its limit of 8 and the payload would be split.
    return C_ZLMLayerEncoder::WriteTag7(clock, high, low);
}

} // namespace vca
