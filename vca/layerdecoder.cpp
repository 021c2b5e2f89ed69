/*
 * Collects RTP payloads in one buffer, joins fragmented units in place and offers the current unit
 * through typed accessors. The forward decoder appends packets and yields units in stream order;
 * the reverse one takes packets from last to first, puts each in front and yields the last unit
 * first. ReadPacket already moves to the first available unit, and NextUnit goes on from there. An
 * accessor succeeds only while a complete unit of its tag is current, and that unit's bytes hold
 * only until the next ReadPacket or NextUnit.
 */
#include "vca/layerdecoder.h"

#include <cstring>

namespace vca {

// ---- C_ZLMLayerDecoder: intake shared by both directions

void C_ZLMLayerDecoder::Reset()
{
    // Sequence tracking is left alone, so ReadPacket can reset on a gap and still recognise the
    // packet that follows.
    m_errors = 0;
    m_ready = false;
    m_end = 0;
    m_unitStart = 0;
    m_unitLength = 0;
}

bool C_ZLMLayerDecoder::AcceptPacket(const C_ZLMBitStream& packet, RtpHeader* header, const std::uint8_t** payload,
                                     std::uint32_t* length)
{
    const std::uint32_t size = packet.RemainingBytes();
    // Accepted payload types form a bit set in 64-bit words: type 98 is bit 34 of word 1.
    if (size <= 11 || !ParseRtpHeader(packet.Current(), size, header) ||
        !((m_payloadTypes[header->payloadType >> 6] >> (header->payloadType & 63)) & 1))
        return false;
    // Set for accepted packets only; a rejected one leaves the previous marker in place.
    m_marker = header->marker;
    *payload = packet.Current() + header->headerLength;
    *length = size - header->headerLength;
    return true;
}

// The common gate of the accessors: without a complete unit of this tag it fails and leaves *s
// untouched.
bool C_ZLMLayerDecoder::Payload(std::uint16_t tag, C_ZLMBitStream* s) const
{
    if (!m_ready || m_tag != tag)
        return false;
    *s = GetPayload();
    return true;
}

bool C_ZLMLayerDecoder::Flags(std::uint16_t tag, std::uint32_t* mask) const
{
    C_ZLMBitStream s;
    if (!mask || !Payload(tag, &s))
        return false;
    *mask = 0;
    // The n-th bit read sets bit n of the mask, counted from 0, so the bits 1, 0, 1 give 5. Beyond
    // 32 bits the count starts again at bit 0 and the results are merged.
    for (std::uint32_t i = 0; s.RemainingBits() > 0; ++i) {
        bool on = false;
        s.ReadBit(&on);
        if (on)
            *mask |= 1u << (i % 32);
    }
    return true;
}

// ---- forward

void C_ZLMLayerDecoder_RTP::Reset()
{
    C_ZLMLayerDecoder::Reset();
    m_pending = 0;
    m_open = false;
}

bool C_ZLMLayerDecoder_RTP::ReadPacket(const C_ZLMBitStream& packet)
{
    RtpHeader h;
    const std::uint8_t* payload = nullptr;
    std::uint32_t length = 0;
    if (!AcceptPacket(packet, &h, &payload, &length))
        return false;
    // Sequence numbers count modulo 2^16: the wrap from 65535 to 0 is the next packet.
    const bool gap = !m_started || SequenceStep(m_sequence, h.sequence) != 1;
    m_started = true;
    m_sequence = h.sequence;
    m_timestamp = h.timestamp;
    // True means that some unit or fragment was taken in, not that a unit is complete.
    return Append(payload, length, gap);
}

bool C_ZLMLayerDecoder_RTP::Append(const std::uint8_t* data, std::uint32_t length, bool reset)
{
    if (reset)
        Reset();
    std::uint8_t* base = m_buffer.Base();
    // Units are decoded where they lie; only what outlives the packet moves to the front: the
    // unit still open for its next fragments and the bytes not yet parsed. A complete unit is
    // over once the next one is asked for.
    if (!m_open) {
        // With no unit open, unitEnd below becomes 0 and the unparsed bytes move to the very
        // front.
        m_ready = false;
        m_unitLength = 0;
        m_unitStart = 0;
    } else if (m_unitStart > 0) {
        // memmove, because the old and new places can overlap.
        std::memmove(base, base + m_unitStart, m_unitLength);
        m_unitStart = 0;
    }
    // Closes the space between the open unit and the unparsed bytes. With a unit of 100 bytes,
    // m_pending 400 and m_end 450, the 50 bytes move to 100, giving m_pending 100 and m_end 150.
    const std::uint32_t unitEnd = m_unitStart + m_unitLength;
    if (unitEnd < m_pending) {
        std::memmove(base + unitEnd, base + m_pending, m_end - m_pending);
        m_end -= m_pending - unitEnd;
        m_pending = unitEnd;
    }
    // No room: the buffered data is given up and the new payload tried in the empty buffer. After
    // a reset the buffer is empty already, so there is nothing left to try.
    if (length > m_buffer.Size() - m_end) {
        m_errors |= kErrorOverflow;
        if (reset)
            return false;
        Reset();
        // Reset has just cleared the error bits, so this one is set again.
        m_errors |= kErrorOverflow;
        if (length > m_buffer.Size())
            return false;
    }
    if (length)
        std::memcpy(base + m_end, data, length);
    m_end += length;
    return NextUnit();
}

// Takes fragments until a unit is complete or the data runs out. Progress on an unfinished unit
// also returns true.
bool C_ZLMLayerDecoder_RTP::NextUnit()
{
    bool progress = false;
    while (Step()) {
        progress = true;
        if (m_ready)
            break;
    }
    return progress;
}

bool C_ZLMLayerDecoder_RTP::Step()
{
    std::uint8_t* base = m_buffer.Base();
    // Asking for more ends the current unit; its bytes may be overwritten from now on.
    if (m_ready) {
        m_ready = false;
        m_unitLength = 0;
    }
    for (;;) {
        // An incomplete header or body stays in the buffer until the next packet brings the rest.
        if (m_end - m_pending < kUnitHeaderLength)
            return false;
        const ZlmUnitHeader h = ZlmUnitHeader::Parse(base + m_pending);
        if (m_end - m_pending - kUnitHeaderLength < h.length)
            return false;
        const std::uint32_t fragment = m_pending + kUnitHeaderLength;
        if (h.continuation) {
            // A continuation must match the open unit in tag and layer. Otherwise the open unit is
            // abandoned and the fragment dropped below.
            if (m_open && (h.tag != m_tag || h.layer != m_layer)) {
                m_errors |= kErrorFragment;
                m_open = false;
                m_unitLength = 0;
            }
            if (m_open) {
                // The body slides over its own header to join the bytes already collected. The
                // target lies before the source and they may overlap, hence memmove.
                std::memmove(base + m_unitStart + m_unitLength, base + fragment, h.length);
                m_unitLength += h.length;
                m_pending = fragment + h.length;
                // The fragment without the more flag completes the unit.
                m_ready = !h.more;
                m_open = h.more;
                return true;
            }
            // No first fragment before it: dropped.
            m_errors |= kErrorFragment;
            m_pending = fragment + h.length;
            continue;
        }
        // A new unit begins while another awaits fragments: the error is noted and the unfinished
        // unit is replaced.
        if (m_open)
            m_errors |= kErrorFragment;
        m_unitStart = fragment;
        m_unitLength = h.length;
        m_pending = fragment + h.length;
        m_tag = h.tag;
        m_layer = h.layer;
        m_ready = !h.more;
        m_open = h.more;
        return true;
    }
}

// ---- reverse

void C_ZLMLayerDecoder_RTP_Reverse::Reset()
{
    C_ZLMLayerDecoder::Reset();
    m_startCount = 0;
}

// Packets must arrive with falling sequence numbers: the new one has to be the direct predecessor
// of the last.
bool C_ZLMLayerDecoder_RTP_Reverse::ReadPacket(const C_ZLMBitStream& packet)
{
    RtpHeader h;
    const std::uint8_t* payload = nullptr;
    std::uint32_t length = 0;
    if (!AcceptPacket(packet, &h, &payload, &length))
        return false;
    const bool gap = !m_started || SequenceStep(h.sequence, m_sequence) != 1;
    m_started = true;
    m_sequence = h.sequence;
    m_timestamp = h.timestamp;
    if (gap)
        Reset();
    // Later data that leaves no room is discarded, and reading starts over with this packet if it
    // fits alone.
    if (length > m_buffer.Size() - m_end) {
        Reset();
        m_errors |= kErrorOverflow;
        if (length > m_buffer.Size())
            return false;
    }
    std::uint8_t* base = m_buffer.Base();
    // Putting the payload in front keeps the buffer in stream order, so fragments of one unit end
    // up one behind the other.
    std::memmove(base + length, base, m_end);
    if (length)
        std::memcpy(base, payload, length);
    m_end += length;
    // The offsets found earlier have shifted by length, so all starts are determined again.
    Scan();
    return NextUnit();
}

// Lists the units' first fragments in ascending order. Parsing begins at offset 0, so the buffer
// must start with a unit header; it stops at the first unit that is cut short.
void C_ZLMLayerDecoder_RTP_Reverse::Scan()
{
    const std::uint8_t* base = m_buffer.Base();
    m_startCount = 0;
    for (std::uint32_t at = 0; m_end - at >= kUnitHeaderLength;) {
        const ZlmUnitHeader h = ZlmUnitHeader::Parse(base + at);
        if (h.length + kUnitHeaderLength > m_end - at)
            break;
        if (!h.continuation) {
            // Starts beyond the table's capacity are not recorded, only flagged.
            if (m_startCount < kMaxUnitStarts)
                m_starts[m_startCount++] = at;
            else
                m_errors |= kErrorOverflow;
        }
        at += kUnitHeaderLength + h.length;
    }
}

bool C_ZLMLayerDecoder_RTP_Reverse::NextUnit()
{
    std::uint8_t* base = m_buffer.Base();
    m_ready = false;
    while (m_startCount > 0) {
        // Takes the last start and cuts the buffer there. Continuations ahead of the first
        // recorded start stay, waiting for the packet with their beginning.
        const std::uint32_t at = m_starts[--m_startCount];
        const std::uint32_t held = m_end;
        m_end = at;
        ZlmUnitHeader h = ZlmUnitHeader::Parse(base + at);
        if (h.length + kUnitHeaderLength > held - at)
            continue;
        m_tag = h.tag;
        m_layer = h.layer;
        m_unitStart = at + kUnitHeaderLength;
        m_unitLength = h.length;
        std::uint32_t next = m_unitStart + h.length;
        bool complete = !h.more;
        // Joins the following continuations up to the old end. If they break off, the unit is
        // dropped and the one before it is tried.
        while (!complete) {
            if (held - next < kUnitHeaderLength)
                break;
            const ZlmUnitHeader c = ZlmUnitHeader::Parse(base + next);
            if (!c.continuation) {
                m_errors |= kErrorFragment;
                break;
            }
            if (c.length + kUnitHeaderLength > held - next)
                break;
            // Writes only behind m_end, so the units not yet delivered stay intact.
            std::memmove(base + m_unitStart + m_unitLength, base + next + kUnitHeaderLength, c.length);
            m_unitLength += c.length;
            next += kUnitHeaderLength + c.length;
            complete = !c.more;
        }
        if (complete) {
            m_ready = true;
            return true;
        }
    }
    return false;
}

// ---- tag accessors

bool C_ZLMLayerDecoder::GetTag58(ZlmTag58* r) const
{
    C_ZLMBitStream s;
    if (!r || !Payload(ZLM_Tag58, &s) || !s.ReadU8(&r->flags))
        return false;
    // Bit 7 announces the triple and bit 6 the single value; the last byte is present either way.
    // Flags 0xC0 therefore make 1 + 6 + 2 + 1 = 10 bytes. Absent fields keep what *r held before.
    if (r->flags & 0x80)
        for (std::uint16_t& v : r->triple)
            if (!s.ReadU16(&v))
                return false;
    if ((r->flags & 0x40) && !s.ReadU16(&r->single))
        return false;
    return s.ReadU8(&r->last);
}

bool C_ZLMLayerDecoder::GetLayerInfo(std::uint16_t* value, std::uint32_t* first, std::uint32_t* second) const
{
    C_ZLMBitStream s;
    return value && first && second && Payload(ZLM_LayerInfoTag, &s) && s.ReadU16(value) && s.ReadU32(first) &&
           s.ReadU32(second);
}

bool C_ZLMLayerDecoder::GetLayerInfoTimes(std::uint16_t* value, ZlmTime* start, ZlmTime* end) const
{
    C_ZLMBitStream s;
    if (!value || !start || !end || !Payload(ZLM_LayerInfoTag, &s) || !s.ReadU16(value))
        return false;
    // Short form: end time and duration. An end of 10000 and a duration of 4000 give a start of
    // 6000; the subtraction is modulo 2^32.
    if (s.RemainingBytes() == 8) {
        std::uint32_t e = 0, d = 0;
        s.ReadU32(&e);
        s.ReadU32(&d);
        *start = {kRelativeTimeHigh, e - d};
        *end = {kRelativeTimeHigh, e};
        return true;
    }
    // Long form: both times in full. Any other length fails, with *value already written.
    if (s.RemainingBytes() == 16) {
        s.ReadU32(&start->high);
        s.ReadU32(&start->low);
        s.ReadU32(&end->high);
        s.ReadU32(&end->low);
        return true;
    }
    return false;
}

bool C_ZLMLayerDecoder::GetTag1(std::uint16_t* a, std::uint16_t* b, std::uint16_t* c) const
{
    C_ZLMBitStream s;
    return a && b && c && Payload(ZLM_Tag1, &s) && s.ReadU16(a) && s.ReadU16(b) && s.ReadU16(c);
}

bool C_ZLMLayerDecoder::GetMotionMap(C_ZLMMotionMap* map) const
{
    C_ZLMBitStream s;
    return Payload(ZLM_MotionMapTag, &s) && ReadMotionMap(s, map);
}

bool C_ZLMLayerDecoder::GetBlockTrackingMap(C_ZLMBlockTrackingMap* map) const
{
    C_ZLMBitStream s;
    return Payload(ZLM_BlockTrackingMapTag, &s) && ReadBlockTrackingMap(s, map);
}

bool C_ZLMLayerDecoder::GetBlockTrackingMapPolar(C_ZLMBlockTrackingMapPolar* map) const
{
    C_ZLMBitStream s;
    return Payload(ZLM_BlockTrackingMapPolarTag, &s) && ReadBlockTrackingMapPolar(s, map);
}

bool C_ZLMLayerDecoder::GetTag7(std::uint32_t* clock, std::uint32_t* high, std::uint32_t* low) const
{
    C_ZLMBitStream s;
    return clock && high && low && Payload(ZLM_TimeReferenceTag, &s) && s.ReadU32(clock) && s.ReadU32(high) &&
           s.ReadU32(low);
}

bool C_ZLMLayerDecoder::GetTrajectory(C_ZLMTrajectory* record) const
{
    C_ZLMBitStream s;
    return Payload(ZLM_TrajectoryTag, &s) && C_ZLMTrajectoryCoder::Read(s, record);
}

// Entries of five bytes must fill the unit exactly; a cut entry or one beyond kMaxEntries fails,
// with the earlier entries already in *r.
bool C_ZLMLayerDecoder::GetTag10List(ZlmTag10List* r) const
{
    C_ZLMBitStream s;
    if (!r || !Payload(ZLM_Tag10List, &s))
        return false;
    r->count = 0;
    r->mask = 0;
    while (s.RemainingBytes() > 0) {
        if (r->count == ZlmTag10List::kMaxEntries)
            return false;
        if (!s.ReadU32(&r->values[r->count]) || !s.ReadU8(&r->bytes[r->count]))
            return false;
        // Naming a bit twice cancels it: the bytes 3, 3, 4 leave 0x10.
        r->mask ^= 1u << (r->bytes[r->count] & 31);
        ++r->count;
    }
    return true;
}

bool C_ZLMLayerDecoder::GetTag8(std::uint32_t* a, std::uint16_t* b, C_ZLMBitStream* rest) const
{
    C_ZLMBitStream s;
    if (!a || !b || !rest || !Payload(ZLM_Tag8, &s) || !s.ReadU32(a) || !s.ReadU16(b))
        return false;
    s.Rebase();
    *rest = s;
    return true;
}

bool C_ZLMLayerDecoder::GetTag16(std::uint32_t* a, std::uint32_t* b, std::uint32_t* c) const
{
    C_ZLMBitStream s;
    return a && b && c && Payload(ZLM_Tag16, &s) && s.ReadU32(a) && s.ReadU32(b) && s.ReadU32(c);
}

bool C_ZLMLayerDecoder::GetTag17(std::uint32_t* a, std::uint32_t* b, std::uint32_t* c) const
{
    C_ZLMBitStream s;
    return a && b && c && Payload(ZLM_Tag17, &s) && s.ReadU32(a) && s.ReadU32(b) && s.ReadU32(c);
}

bool C_ZLMLayerDecoder::GetTag18(std::uint32_t* a, std::uint32_t* b, std::uint32_t* c, std::uint32_t* d) const
{
    C_ZLMBitStream s;
    return a && b && c && d && Payload(ZLM_Tag18, &s) && s.ReadU32(a) && s.ReadU32(b) && s.ReadU32(c) && s.ReadU32(d);
}

bool C_ZLMLayerDecoder::GetTag56(ZlmTag56* r) const
{
    C_ZLMBitStream s;
    if (!r || !Payload(ZLM_Tag56, &s) || !s.ReadU8(&r->count) || r->count > 3)
        return false;
    // Only count entries follow, each a byte with the flag on top: 0x85 is flag 1, value 5.
    // Entries past count are not touched.
    for (unsigned i = 0; i < r->count; ++i) {
        std::uint8_t b = 0;
        if (!s.ReadU8(&b))
            return false;
        r->flags[i] = b >> 7;
        r->values[i] = b & 0x7F;
    }
    return true;
}

bool C_ZLMLayerDecoder::GetTag50(ZlmTag50* r) const
{
    C_ZLMBitStream s;
    std::uint16_t id = 0;
    std::uint32_t flags = 0, reserved = 0;
    if (!r || !Payload(ZLM_Tag50, &s) || !s.ReadU32(&r->clock) || !s.ReadU16(&id) || !s.ReadBits(3, &flags) ||
        !s.ReadBits(5, &reserved) || !s.ReadU8(&r->value))
        return false;
    // Only the low 13 bits belong to the id.
    r->id = id & 0x1FFF;
    // flags[0] is the highest of the three bits: 4 gives 1, 0, 0.
    for (int i = 0; i < 3; ++i)
        r->flags[i] = (flags >> (2 - i)) & 1;
    std::uint32_t n = 0;
    while (n < 32 && s.ReadU16(&r->text[n]))
        ++n;
    // The text is always terminated; when all 32 places were read, the last one gives way to the
    // zero.
    r->text[n < 32 ? n : 31] = 0;
    return true;
}

bool C_ZLMLayerDecoder::GetConfigInfo(std::uint8_t* number, std::uint8_t* identity16) const
{
    C_ZLMBitStream s;
    if (!number || !Payload(ZLM_ConfigInfoTag, &s) || !s.ReadU8(number))
        return false;
    const std::uint32_t rest = s.RemainingBytes();
    // The identity is either there in full or not at all, so the unit has 1 or 17 bytes.
    if (rest != 0 && rest != 16)
        return false;
    // identity16 may be null if only the number is wanted; without an identity in the unit it is
    // filled with zeros.
    if (identity16) {
        std::memset(identity16, 0, 16);
        if (rest == 16)
            s.ReadBytes(identity16, 16);
    }
    return true;
}

bool C_ZLMLayerDecoder::GetConfigName(std::uint16_t* text, std::uint32_t capacity) const
{
    C_ZLMBitStream s;
    if (!text || capacity == 0 || !Payload(ZLM_ConfigNameTag, &s))
        return false;
    // Clearing first provides the terminator, since the loop leaves the last place alone. A
    // capacity of 4 holds three characters; longer names are cut and still return true.
    std::memset(text, 0, capacity * sizeof *text);
    for (std::uint32_t i = 0; i + 1 < capacity && s.ReadU16(&text[i]); ++i) {}
    return true;
}

} // namespace vca
