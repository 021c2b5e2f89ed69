// The replay proxy's build of the ZLM layer decoder: the forward decoder of vca/ with what the
// proxy reads besides — payload types 100 and 101, the last packet's marker, the stream version
// that selects the trajectory coding, maps of up to 64 x 64 cells, the 12-bit notification id of
// tag 50 and the additional-data chunks of tag 67. Decoding only; like every ZLM coder it
// allocates nothing, throws nothing and works on views of its caller's buffer.
#pragma once

#include <cstdint>

#include "vca/layerdecoder.h"

namespace halvik {

using vca::C_ZLMBitStream;

// Tag 67: one chunk of an alarm notification's additional data. `data` points into the unit's
// payload and is valid while the unit is the decoder's current one.
struct ZlmTag67 {
    // Largest length GetTag67 accepts: 4000 passes, 4001 is refused even if the unit holds that
    // many bytes.
    static constexpr std::uint16_t kMaxLength = 4000;
    // The upper four bits read from the stream are masked off, as they are for the id of tag 50,
    // so the two ids can be compared directly.
    std::uint16_t id = 0; // 12 bits
    // The first bit after the id; the seven bits behind it are read and dropped, which puts the
    // length on a byte boundary again.
    bool flag = false;
    // Number of bytes at data. Zero is accepted, so a successful read may still deliver an empty
    // chunk.
    std::uint16_t length = 0;
    const std::uint8_t* data = nullptr;
};

// The interface through which callers drive the decoder: hand in a packet, then loop while HasUnit
// holds, calling NextUnit to step on. The getters for tags, maps and the trajectory refer to the
// unit current at that moment and return false when they can't deliver, so the result has to be
// tested before the output is used.
class C_ZLMLayerDecoder_RTP_Base {
public:
    // Virtual so that an implementation can be deleted through a pointer to this interface.
    virtual ~C_ZLMLayerDecoder_RTP_Base() = default;
    virtual bool ReadPacket(const C_ZLMBitStream& packet) = 0;
    virtual bool ReadPacketData(const std::uint8_t* bytes, std::uint32_t length) = 0;
    // Versions 0x70000 to 0x7FFFF give the first trajectory point unsigned; any other (and no
    // version at all) signed.
    virtual void SetVersion(std::uint32_t version) = 0;
    virtual std::uint16_t GetSequenceNumber() const = 0;
    virtual std::uint32_t GetTimestamp() const = 0;
    virtual bool GetMarker() const = 0;
    virtual bool HasUnit() const = 0;
    virtual bool NextUnit() = 0;
    // The one operation with a default: an implementation that doesn't override it reports true.
    // C_ZLMLayerDecoder_RTP does override it and asks its core.
    virtual bool EndOfPacket() { return true; }
    virtual void Reset() = 0;
    virtual std::uint8_t GetLayer() const = 0;
    virtual std::uint16_t GetTag() const = 0;
    // Handed out by value, so each call gives the caller a stream object of its own to read from.
    virtual C_ZLMBitStream GetPayload() const = 0;
    virtual std::uint32_t GetPayloadSize() const = 0;
    virtual const std::uint8_t* GetPayloadData() const = 0;
    virtual std::uint32_t GetErrorFlags() const = 0;
    virtual bool GetTag58(vca::ZlmTag58* record) const = 0;
    virtual bool GetLayerInfo(std::uint16_t* value, std::uint32_t* first, std::uint32_t* second) const = 0;
    virtual bool GetLayerInfoTimes(std::uint16_t* value, vca::ZlmTime* start, vca::ZlmTime* end) const = 0;
    virtual bool GetTag1(std::uint16_t* a, std::uint16_t* b, std::uint16_t* c) const = 0;
    virtual bool GetTag2Flags(std::uint32_t* mask) const = 0;
    virtual bool GetMotionMap(vca::C_ZLMMotionMap64* map) const = 0;
    virtual bool GetBlockTrackingMap(vca::C_ZLMBlockTrackingMap64* map) const = 0;
    virtual bool GetBlockTrackingMapPolar(vca::C_ZLMBlockTrackingMapPolar64* map) const = 0;
    virtual bool GetTag5Flags(std::uint32_t* mask) const = 0;
    virtual bool GetTag7(std::uint32_t* clock, std::uint32_t* high, std::uint32_t* low) const = 0;
    virtual bool GetTrajectory(vca::C_ZLMTrajectory* record) const = 0;
    virtual bool GetTag10List(vca::ZlmTag10List* record) const = 0;
    virtual bool GetTag8(std::uint32_t* a, std::uint16_t* b, C_ZLMBitStream* rest) const = 0;
    virtual bool GetTag16(std::uint32_t* a, std::uint32_t* b, std::uint32_t* c) const = 0;
    virtual bool GetTag17(std::uint32_t* a, std::uint32_t* b, std::uint32_t* c) const = 0;
    virtual bool GetTag18(std::uint32_t* a, std::uint32_t* b, std::uint32_t* c, std::uint32_t* d) const = 0;
    virtual bool GetTag56(vca::ZlmTag56* record) const = 0;
    virtual bool GetTag50(vca::ZlmTag50* record) const = 0;
    // Takes the record type of this namespace, while the other record types in this interface come
    // from vca.
    virtual bool GetTag67(ZlmTag67* record) const = 0;
    virtual bool GetConfigInfo(std::uint8_t* number, std::uint8_t* identity16) const = 0;
    virtual bool GetConfigName(std::uint16_t* text, std::uint32_t capacity) const = 0;
};

// Implements the interface by holding a core rather than by inheriting from the vca decoder of the
// same name, so the two types don't convert into each other. Most methods just forward to m_core;
// the ones without a body here are in decoder.cpp.
class C_ZLMLayerDecoder_RTP final : public C_ZLMLayerDecoder_RTP_Base {
public:
    // The buffer is passed on as a view and remains the caller's, so its memory must outlive this
    // object.
    explicit C_ZLMLayerDecoder_RTP(const C_ZLMBitStream& buffer) : m_core(buffer) {}

    bool ReadPacket(const C_ZLMBitStream& packet) override { return m_core.ReadPacket(packet); }
    bool ReadPacketData(const std::uint8_t* bytes, std::uint32_t length) override
    {
        return m_core.ReadPacketData(bytes, length);
    }
    // Only stores the number; GetTrajectory looks at it on each call, so a change takes effect
    // with the next trajectory read, even for a packet already handed in.
    void SetVersion(std::uint32_t version) override { m_version = version; }
    std::uint16_t GetSequenceNumber() const override { return m_core.GetSequenceNumber(); }
    std::uint32_t GetTimestamp() const override { return m_core.GetTimestamp(); }
    bool GetMarker() const override { return m_core.Marker(); }
    bool HasUnit() const override { return m_core.HasUnit(); }
    bool NextUnit() override { return m_core.NextUnit(); }
    bool EndOfPacket() override { return m_core.EndOfPacket(); }
    // Resets the core alone. m_version keeps its value, so trajectories go on being read in the
    // coding chosen before.
    void Reset() override { m_core.Reset(); }
    std::uint8_t GetLayer() const override { return m_core.GetLayer(); }
    std::uint16_t GetTag() const override { return m_core.GetTag(); }
    C_ZLMBitStream GetPayload() const override { return m_core.GetPayload(); }
    std::uint32_t GetPayloadSize() const override { return m_core.GetPayloadSize(); }
    const std::uint8_t* GetPayloadData() const override { return m_core.GetPayloadData(); }
    std::uint32_t GetErrorFlags() const override { return m_core.GetErrorFlags(); }
    bool GetTag58(vca::ZlmTag58* record) const override { return m_core.GetTag58(record); }
    bool GetLayerInfo(std::uint16_t* value, std::uint32_t* first, std::uint32_t* second) const override
    {
        return m_core.GetLayerInfo(value, first, second);
    }
    bool GetLayerInfoTimes(std::uint16_t* value, vca::ZlmTime* start, vca::ZlmTime* end) const override
    {
        return m_core.GetLayerInfoTimes(value, start, end);
    }
    bool GetTag1(std::uint16_t* a, std::uint16_t* b, std::uint16_t* c) const override
    {
        return m_core.GetTag1(a, b, c);
    }
    bool GetTag2Flags(std::uint32_t* mask) const override { return m_core.GetTag2Flags(mask); }
    // This and the two block tracking getters below don't forward: they take the payload by its
    // tag and give it to the matching vca reader.
    bool GetMotionMap(vca::C_ZLMMotionMap64* map) const override;
    bool GetBlockTrackingMap(vca::C_ZLMBlockTrackingMap64* map) const override;
    bool GetBlockTrackingMapPolar(vca::C_ZLMBlockTrackingMapPolar64* map) const override;
    bool GetTag5Flags(std::uint32_t* mask) const override { return m_core.GetTag5Flags(mask); }
    bool GetTag7(std::uint32_t* clock, std::uint32_t* high, std::uint32_t* low) const override
    {
        return m_core.GetTag7(clock, high, low);
    }
    // The result depends on m_version as well as on the unit, so SetVersion must be called before
    // this for a stream whose first point is unsigned.
    bool GetTrajectory(vca::C_ZLMTrajectory* record) const override;
    bool GetTag10List(vca::ZlmTag10List* record) const override { return m_core.GetTag10List(record); }
    bool GetTag8(std::uint32_t* a, std::uint16_t* b, C_ZLMBitStream* rest) const override
    {
        return m_core.GetTag8(a, b, rest);
    }
    bool GetTag16(std::uint32_t* a, std::uint32_t* b, std::uint32_t* c) const override
    {
        return m_core.GetTag16(a, b, c);
    }
    bool GetTag17(std::uint32_t* a, std::uint32_t* b, std::uint32_t* c) const override
    {
        return m_core.GetTag17(a, b, c);
    }
    bool GetTag18(std::uint32_t* a, std::uint32_t* b, std::uint32_t* c, std::uint32_t* d) const override
    {
        return m_core.GetTag18(a, b, c, d);
    }
    bool GetTag56(vca::ZlmTag56* record) const override { return m_core.GetTag56(record); }
    // Forwards to the core and then cuts the id to 12 bits, so a caller should use this getter and
    // not the core's when matching against tag 67.
    bool GetTag50(vca::ZlmTag50* record) const override;
    bool GetTag67(ZlmTag67* record) const override;
    bool GetConfigInfo(std::uint8_t* number, std::uint8_t* identity16) const override
    {
        return m_core.GetConfigInfo(number, identity16);
    }
    bool GetConfigName(std::uint16_t* text, std::uint32_t capacity) const override
    {
        return m_core.GetConfigName(text, capacity);
    }

private:
    // Derives from the vca decoder to add two payload types and an accessor for the marker. The
    // base has to be written with its namespace, since the plain name means the enclosing class at
    // this point.
    class Core : public vca::C_ZLMLayerDecoder_RTP {
    public:
        explicit Core(const C_ZLMBitStream& buffer) : vca::C_ZLMLayerDecoder_RTP(buffer)
        {
            // Both numbers lie in the dynamic range of RTP, 96 to 127. They are registered in the
            // constructor so that they are in force before the first packet is read.
            AcceptPayloadType(100);
            AcceptPayloadType(101);
        }
        // Exposes the base's m_marker, which GetMarker of the enclosing class returns.
        bool Marker() const { return m_marker; }
    };
    // The current unit's payload when it carries `tag`.
    bool Payload(std::uint16_t tag, C_ZLMBitStream* s) const;

    // Holds the packet and unit position; the outer class adds no state to it but the version.
    Core m_core;
    // Zero stands for no version given. It lies outside 0x70000 to 0x7FFFF, so the first
    // trajectory point is read as signed until SetVersion says otherwise.
    std::uint32_t m_version = 0;
};

} // namespace halvik
