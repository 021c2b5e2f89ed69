/*
 * Adds to the forwarding in the header the getters that need work of their own. The map,
 * trajectory and tag 67 getters fetch the current unit through Payload, which fails unless its tag
 * matches, and then parse a local stream, so the decoder stays on the same unit. Tag 50 is parsed
 * by the core and only adjusted here.
 */
#include "decoder.h"

namespace halvik {

bool C_ZLMLayerDecoder_RTP::Payload(std::uint16_t tag, C_ZLMBitStream* s) const
{
    // HasUnit comes first so that the tag is compared only while a unit is current; on failure *s
    // is left as it was.
    if (!m_core.HasUnit() || m_core.GetTag() != tag)
        return false;
    *s = m_core.GetPayload();
    return true;
}

bool C_ZLMLayerDecoder_RTP::GetMotionMap(vca::C_ZLMMotionMap64* map) const
{
    C_ZLMBitStream s;
    return Payload(vca::ZLM_MotionMapTag, &s) && vca::ReadMotionMap(s, map);
}

bool C_ZLMLayerDecoder_RTP::GetBlockTrackingMap(vca::C_ZLMBlockTrackingMap64* map) const
{
    C_ZLMBitStream s;
    return Payload(vca::ZLM_BlockTrackingMapTag, &s) && vca::ReadBlockTrackingMap(s, map);
}

bool C_ZLMLayerDecoder_RTP::GetBlockTrackingMapPolar(vca::C_ZLMBlockTrackingMapPolar64* map) const
{
    C_ZLMBitStream s;
    return Payload(vca::ZLM_BlockTrackingMapPolarTag, &s) && vca::ReadBlockTrackingMapPolar(s, map);
}

bool C_ZLMLayerDecoder_RTP::GetTrajectory(vca::C_ZLMTrajectory* record) const
{
    C_ZLMBitStream s;
    // Version 0x70003 gives current = true and passes false to Read; 0x80000, or the initial 0,
    // passes true.
    const bool current = m_version >= 0x70000 && m_version <= 0x7FFFF;
    return Payload(vca::ZLM_TrajectoryTag, &s) && vca::C_ZLMTrajectoryCoder::Read(s, record, !current);
}

bool C_ZLMLayerDecoder_RTP::GetTag50(vca::ZlmTag50* record) const
{
    if (!m_core.GetTag50(record))
        return false;
    // Keeps the low 12 bits, so 0x5123 becomes 0x123 and equals the id GetTag67 yields for the
    // same notification.
    record->id &= 0xFFF;
    return true;
}

bool C_ZLMLayerDecoder_RTP::GetTag67(ZlmTag67* record) const
{
    C_ZLMBitStream s;
    std::uint16_t id = 0, length = 0;
    std::uint32_t flag = 0, reserved = 0;
    // The fields take 16 + 1 + 7 + 16 bits, five bytes in all, and must be read in this order. The
    // length is then held against both the fixed limit and the bytes left. The record is written
    // only after every check, so a failure leaves it unchanged.
    if (!record || !Payload(vca::ZLM_Tag67, &s) || !s.ReadU16(&id) || !s.ReadBits(1, &flag) ||
        !s.ReadBits(7, &reserved) || !s.ReadU16(&length) || length > ZlmTag67::kMaxLength ||
        s.RemainingBytes() < length)
        return false;
    record->id = id & 0xFFF;
    record->flag = flag != 0;
    record->length = length;
    // A pointer into the payload, not a copy; a caller that keeps the bytes must copy them before
    // moving to another unit.
    record->data = s.Current();
    return true;
}

} // namespace halvik
