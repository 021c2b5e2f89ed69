// Reads a ZLM metadata stream from its RTP packets: joins their payloads in the caller's
// buffer, cuts them into units, joins each unit's fragments, and decodes the tags on demand.
// The forward form takes packets in increasing sequence order, the reverse form in decreasing
// order and hands the units of each packet out last first.
#pragma once

#include <cstdint>

#include "vca/bitstream.h"
#include "vca/maps.h"
#include "vca/trajectory.h"
#include "vca/zlm.h"

namespace vca {

struct ZlmTag10List {
    static constexpr std::uint32_t kMaxEntries = 128;
    std::uint32_t count = 0;
    std::uint32_t values[kMaxEntries] = {};
    std::uint8_t bytes[kMaxEntries] = {};
    std::uint32_t mask = 0;
};

struct ZlmTag56 {
    std::uint8_t count = 0;
    std::uint8_t flags[3] = {};
    std::uint8_t values[3] = {};
};

struct ZlmTag50 {
    std::uint32_t clock = 0;
    std::uint16_t id = 0; // 13 bits
    std::uint8_t flags[3] = {};
    std::uint8_t value = 0;
    std::uint16_t text[32] = {};
};

struct ZlmTag58 {
    std::uint8_t flags = 0;
    std::uint16_t triple[3] = {};
    std::uint16_t single = 0;
    std::uint8_t last = 0;
};

class C_ZLMLayerDecoder_RTP_Base {
public:
    virtual ~C_ZLMLayerDecoder_RTP_Base() = default;
    virtual bool ReadPacket(const C_ZLMBitStream& packet) = 0;
    virtual bool ReadPacketData(const std::uint8_t* bytes, std::uint32_t length) = 0;
    virtual std::uint16_t GetSequenceNumber() const = 0;
    virtual std::uint32_t GetTimestamp() const = 0;
    virtual bool HasUnit() const = 0;
    virtual bool NextUnit() = 0;
    virtual bool EndOfPacket() { return true; }
    virtual void Reset() = 0;
    virtual std::uint8_t GetLayer() const = 0;
    virtual std::uint16_t GetTag() const = 0;
    virtual C_ZLMBitStream GetPayload() const = 0;
    virtual std::uint32_t GetPayloadSize() const = 0;
    virtual const std::uint8_t* GetPayloadData() const = 0;
    virtual std::uint32_t GetErrorFlags() const = 0;
    virtual bool GetTag58(ZlmTag58* record) const = 0;
    virtual bool GetLayerInfo(std::uint16_t* value, std::uint32_t* first, std::uint32_t* second) const = 0;
    virtual bool GetLayerInfoTimes(std::uint16_t* value, ZlmTime* start, ZlmTime* end) const = 0;
    virtual bool GetTag1(std::uint16_t* a, std::uint16_t* b, std::uint16_t* c) const = 0;
    virtual bool GetTag2Flags(std::uint32_t* mask) const = 0;
    virtual bool GetMotionMap(C_ZLMMotionMap* map) const = 0;
    virtual bool GetBlockTrackingMap(C_ZLMBlockTrackingMap* map) const = 0;
    virtual bool GetBlockTrackingMapPolar(C_ZLMBlockTrackingMapPolar* map) const = 0;
    virtual bool GetTag5Flags(std::uint32_t* mask) const = 0;
    virtual bool GetTag7(std::uint32_t* clock, std::uint32_t* high, std::uint32_t* low) const = 0;
    virtual bool GetTrajectory(C_ZLMTrajectory* record) const = 0;
    virtual bool GetTag10List(ZlmTag10List* record) const = 0;
    virtual bool GetTag8(std::uint32_t* a, std::uint16_t* b, C_ZLMBitStream* rest) const = 0;
    virtual bool GetTag16(std::uint32_t* a, std::uint32_t* b, std::uint32_t* c) const = 0;
    virtual bool GetTag17(std::uint32_t* a, std::uint32_t* b, std::uint32_t* c) const = 0;
    virtual bool GetTag18(std::uint32_t* a, std::uint32_t* b, std::uint32_t* c, std::uint32_t* d) const = 0;
    virtual bool GetTag56(ZlmTag56* record) const = 0;
    virtual bool GetTag50(ZlmTag50* record) const = 0;
    virtual bool GetConfigInfo(std::uint8_t* number, std::uint8_t* identity16) const = 0;
    virtual bool GetConfigName(std::uint16_t* text, std::uint32_t capacity) const = 0;
};

// Unit assembly and the tag accessors; the packet intake is the RTP forms'.
class C_ZLMLayerDecoder : public C_ZLMLayerDecoder_RTP_Base {
public:
    static constexpr std::uint32_t kErrorOverflow = 0x1;
    static constexpr std::uint32_t kErrorFragment = 0x2;

    explicit C_ZLMLayerDecoder(const C_ZLMBitStream& buffer) : m_buffer(buffer) {}

    bool ReadPacketData(const std::uint8_t* bytes, std::uint32_t length) override
    {
        return ReadPacket(C_ZLMBitStream(bytes, length));
    }
    std::uint16_t GetSequenceNumber() const override { return m_sequence; }
    std::uint32_t GetTimestamp() const override { return m_timestamp; }
    bool HasUnit() const override { return m_ready; }
    void Reset() override;
    std::uint8_t GetLayer() const override { return m_layer; }
    std::uint16_t GetTag() const override { return m_tag; }
    C_ZLMBitStream GetPayload() const override { return C_ZLMBitStream(m_buffer.Base() + m_unitStart, m_unitLength); }
    std::uint32_t GetPayloadSize() const override { return m_unitLength; }
    const std::uint8_t* GetPayloadData() const override { return m_buffer.Base() + m_unitStart; }
    std::uint32_t GetErrorFlags() const override { return m_errors; }
    bool GetTag58(ZlmTag58* record) const override;
    bool GetLayerInfo(std::uint16_t* value, std::uint32_t* first, std::uint32_t* second) const override;
    bool GetLayerInfoTimes(std::uint16_t* value, ZlmTime* start, ZlmTime* end) const override;
    bool GetTag1(std::uint16_t* a, std::uint16_t* b, std::uint16_t* c) const override;
    bool GetTag2Flags(std::uint32_t* mask) const override { return Flags(ZLM_Tag2Flags, mask); }
    bool GetMotionMap(C_ZLMMotionMap* map) const override;
    bool GetBlockTrackingMap(C_ZLMBlockTrackingMap* map) const override;
    bool GetBlockTrackingMapPolar(C_ZLMBlockTrackingMapPolar* map) const override;
    bool GetTag5Flags(std::uint32_t* mask) const override { return Flags(ZLM_Tag5Flags, mask); }
    bool GetTag7(std::uint32_t* clock, std::uint32_t* high, std::uint32_t* low) const override;
    bool GetTrajectory(C_ZLMTrajectory* record) const override;
    bool GetTag10List(ZlmTag10List* record) const override;
    bool GetTag8(std::uint32_t* a, std::uint16_t* b, C_ZLMBitStream* rest) const override;
    bool GetTag16(std::uint32_t* a, std::uint32_t* b, std::uint32_t* c) const override;
    bool GetTag17(std::uint32_t* a, std::uint32_t* b, std::uint32_t* c) const override;
    bool GetTag18(std::uint32_t* a, std::uint32_t* b, std::uint32_t* c, std::uint32_t* d) const override;
    bool GetTag56(ZlmTag56* record) const override;
    bool GetTag50(ZlmTag50* record) const override;
    bool GetConfigInfo(std::uint8_t* number, std::uint8_t* identity16) const override;
    bool GetConfigName(std::uint16_t* text, std::uint32_t capacity) const override;

protected:
    // The accepted packet's header, or false for a packet the decoders ignore.
    bool AcceptPacket(const C_ZLMBitStream& packet, RtpHeader* header, const std::uint8_t** payload,
                      std::uint32_t* length);
    bool Payload(std::uint16_t tag, C_ZLMBitStream* s) const;
    bool Flags(std::uint16_t tag, std::uint32_t* mask) const;
    // A payload type taken besides 98 (the replay proxy's build takes 100 and 101 too).
    void AcceptPayloadType(std::uint8_t type) { m_payloadTypes[(type >> 6) & 1] |= 1ull << (type & 63); }

    C_ZLMBitStream m_buffer;
    std::uint32_t m_end = 0; // bytes held
    std::uint32_t m_unitStart = 0;
    std::uint32_t m_unitLength = 0;
    std::uint16_t m_tag = 0;
    std::uint8_t m_layer = 0;
    bool m_ready = false;
    std::uint32_t m_errors = 0;
    std::uint16_t m_sequence = 0;
    std::uint32_t m_timestamp = 0;
    bool m_started = false;
    bool m_marker = false; // of the last packet taken
    std::uint64_t m_payloadTypes[2] = {0, 1ull << (kZlmPayloadType - 64)};
};

class C_ZLMLayerDecoder_RTP : public C_ZLMLayerDecoder {
public:
    using C_ZLMLayerDecoder::C_ZLMLayerDecoder;
    bool ReadPacket(const C_ZLMBitStream& packet) override;
    // Steps until a unit is complete or nothing more can be cut from the bytes held, so that
    // the fragments of a unit inside one packet are joined by the call that brought them.
    bool NextUnit() override;
    void Reset() override;

private:
    bool Step();
    bool Append(const std::uint8_t* data, std::uint32_t length, bool reset);

    std::uint32_t m_pending = 0; // first byte not yet cut into units
    bool m_open = false; // a first fragment was taken and its last is still to come
};

class C_ZLMLayerDecoder_RTP_Reverse : public C_ZLMLayerDecoder {
public:
    static constexpr std::uint32_t kMaxUnitStarts = 64;
    using C_ZLMLayerDecoder::C_ZLMLayerDecoder;
    bool ReadPacket(const C_ZLMBitStream& packet) override;
    bool NextUnit() override;
    void Reset() override;

private:
    void Scan();
    std::uint32_t m_starts[kMaxUnitStarts] = {};
    std::uint32_t m_startCount = 0;
};

} // namespace vca
