// One object of a tag-4 unit: id, flags, an optional value and typed property records
// (positions, identifiers, outlines in chain-code or polygon form, coded arrays).
#pragma once

#include <cstdint>

#include "vca/bitstream.h"

namespace vca {

// HasObjectValue() below answers from the stored value, not from this bit, so flag and value are
// two separate facts for a caller.
inline constexpr std::uint8_t kObjectHasValue = 0x20;
inline constexpr std::uint32_t kMaxPropertyFragment = 63;
// 2047 is the largest number that fits 11 bits. C_ZLMShape::codes is sized from it: (2047 + 1) / 2
// = 1024 bytes.
inline constexpr std::uint32_t kMaxChainCodes = 2047;
inline constexpr std::uint32_t kMaxVertices = 100;

// An outline: the bounding box, centre and start point in absolute coordinates, and either chain
// codes (packed two per byte, the even-numbered code in the high nibble) or vertices.
struct C_ZLMShape {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    std::int32_t centerX = 0, centerY = 0;
    std::int32_t startX = 0, startY = 0;
    std::uint32_t area = 0;
    std::int32_t offsetX = 0, offsetY = 0; // polygon form only
    std::uint16_t codeCount = 0;
    // With all 2047 codes in use the last one, number 2046, sits in the high nibble of byte 1023,
    // and the low nibble of that byte stays spare.
    std::uint8_t codes[(kMaxChainCodes + 1) / 2] = {};
    // Polygon form: the delta-coded vertices, then the first vertex again; their number.
    std::uint16_t vertexCount = 0;
    // One place more than kMaxVertices, because the first vertex is repeated at the end: 100
    // vertices fill indexes 0 to 99 and the repeat goes to index 100.
    std::int32_t vertexX[kMaxVertices + 1] = {};
    std::int32_t vertexY[kMaxVertices + 1] = {};
    std::uint8_t deltaWidth = 0;

    // The mask drops the top bit of the nibble, so a code is 0 to 7 whatever the byte holds. With
    // codes[0] = 0x5B, code 0 is 5 and code 1 is 0xB & 7 = 3. The index is not checked and must
    // stay below 2048.
    std::uint8_t Code(unsigned i) const { return (i % 2 ? codes[i / 2] : codes[i / 2] >> 4) & 0x7; }
    // Replaces one nibble and keeps its neighbour, so codes may be set in any order. From a byte
    // 0x52, SetCode(1, 6) gives 0x56, and SetCode(0, 3) then gives 0x36. A code above 7 is cut to
    // its low three bits: 9 is stored as 1. The index has the same limit as in Code().
    void SetCode(unsigned i, std::uint8_t code)
    {
        std::uint8_t& b = codes[i / 2];
        b = i % 2 ? static_cast<std::uint8_t>((b & 0xF0) | (code & 7))
                  : static_cast<std::uint8_t>((b & 0x0F) | (code & 7) << 4);
    }
};

// The numbers all start at 0, so a zero does not tell an absent group from a real zero. The flags
// do: 0x06, for instance, marks the height group and W.
struct C_ZLMCalibratedPosition {
    double x = 0, y = 0, z = 0, w = 0, a = 0, b = 0, c = 0;
    std::uint8_t flags = 0; // bit 0 fine scale, 1 height group, 2 W, 3 A B C
};

// Outline coding shared by objects, tag 15 and the configuration records.
bool ReadChainShape(C_ZLMBitStream& s, C_ZLMShape* shape, bool withCodes);
bool ReadPolygonShape(C_ZLMBitStream& s, C_ZLMShape* shape, bool withVertices);
// Refuses an inconsistent shape, values of 65536 or more and 2048 codes or more; widens the
// extent width so the code count fits its field. Writes nothing on failure.
bool WriteChainShape(C_ZLMBitStream& s, const C_ZLMShape& shape);
bool ReadCalibratedPosition(C_ZLMBitStream& s, C_ZLMCalibratedPosition* out);

// The typed getters are const: reading a property does not step past it, and the same one can be
// asked for again. Moving on is left to NextProperty().
class C_ZLMObjectDecoderIfc {
public:
    virtual ~C_ZLMObjectDecoderIfc() = default;
    virtual bool ReadObjectData(std::uint8_t* bytes, std::uint32_t length) = 0;
    virtual bool ReadObject(const C_ZLMBitStream& cursor) = 0;
    virtual bool HasProperty() const = 0;
    virtual bool NextProperty() = 0;
    virtual bool EndOfObject() = 0;
    virtual C_ZLMBitStream GetPropertyPayload() const = 0;
    virtual std::uint32_t GetObjectId() const = 0;
    virtual std::uint8_t GetObjectFlags() const = 0;
    virtual bool HasObjectValue() const = 0;
    virtual std::uint32_t GetObjectValue() const = 0;
    virtual std::uint8_t GetPropertyType() const = 0;
    virtual std::uint32_t GetErrorFlags() const = 0;
    virtual bool GetProperty0Ex(std::uint16_t* a, std::uint16_t* b, std::uint32_t* ticks) const = 0;
    virtual bool GetProperty0(std::uint16_t* a, std::uint16_t* b) const = 0;
    virtual bool GetProperty1(std::uint16_t* a, std::uint16_t* b) const = 0;
    virtual bool GetProperty2(std::uint32_t* v) const = 0;
    virtual bool GetProperty2Alias(std::uint32_t* v) const = 0;
    virtual bool GetShape(C_ZLMShape* shape) const = 0;
    virtual bool GetShapeHeader(C_ZLMShape* shape) const = 0;
    virtual bool GetShapeWithValue(C_ZLMShape* shape, std::uint32_t* value) const = 0;
    virtual bool GetShapeHeaderWithValue(C_ZLMShape* shape, std::uint32_t* value) const = 0;
    virtual bool GetProperty7(std::uint8_t* array128, std::uint8_t* array16) const = 0;
    virtual bool GetProperty8(std::uint8_t* array192) const = 0;
    virtual bool GetProperty6(std::uint8_t* a, std::uint8_t* b) const = 0;
    virtual bool GetProperty9(C_ZLMCalibratedPosition* out) const = 0;
    virtual C_ZLMBitStream GetObjectCursor() const = 0;
    // C_ZLMObjectDecoder does not override this, so it answers false there too.
    virtual bool Reserved() const { return false; }
};

class C_ZLMObjectDecoder : public C_ZLMObjectDecoderIfc {
public:
    // The two error values are separate bits, so both can stand in m_errors at once, as 0x6.
    static constexpr std::uint32_t kErrorFragment = 0x2;
    static constexpr std::uint32_t kErrorEnd = 0x4;

    bool ReadObjectData(std::uint8_t* bytes, std::uint32_t length) override;
    bool ReadObject(const C_ZLMBitStream& cursor) override;
    bool HasProperty() const override { return m_ready; }
    bool NextProperty() override;
    // Nothing has to be closed on the reading side, so this succeeds in any state.
    bool EndOfObject() override { return true; }
    // Builds a new cursor on each call, over the object's own buffer and without copying the
    // payload. The buffer must therefore outlive the cursor. m_ready is not looked at here, so ask
    // HasProperty() first.
    C_ZLMBitStream GetPropertyPayload() const override
    {
        return C_ZLMBitStream(m_object.Base() + m_payload, m_payloadLength);
    }
    std::uint32_t GetObjectId() const override { return m_id; }
    std::uint8_t GetObjectFlags() const override { return m_flags; }
    // A stored value of 0 counts as no value, even if the flags say otherwise.
    bool HasObjectValue() const override { return m_value != 0; }
    std::uint32_t GetObjectValue() const override { return m_value; }
    std::uint8_t GetPropertyType() const override { return m_type; }
    std::uint32_t GetErrorFlags() const override { return m_errors; }
    bool GetProperty0Ex(std::uint16_t* a, std::uint16_t* b, std::uint32_t* ticks) const override;
    bool GetProperty0(std::uint16_t* a, std::uint16_t* b) const override;
    bool GetProperty1(std::uint16_t* a, std::uint16_t* b) const override;
    bool GetProperty2(std::uint32_t* v) const override;
    // Forwards to GetProperty2(), so a change there changes both.
    bool GetProperty2Alias(std::uint32_t* v) const override { return GetProperty2(v); }
    bool GetShape(C_ZLMShape* shape) const override;
    bool GetShapeHeader(C_ZLMShape* shape) const override;
    bool GetShapeWithValue(C_ZLMShape* shape, std::uint32_t* value) const override;
    bool GetShapeHeaderWithValue(C_ZLMShape* shape, std::uint32_t* value) const override;
    bool GetProperty7(std::uint8_t* array128, std::uint8_t* array16) const override;
    bool GetProperty8(std::uint8_t* array192) const override;
    bool GetProperty6(std::uint8_t* a, std::uint8_t* b) const override;
    bool GetProperty9(C_ZLMCalibratedPosition* out) const override;
    C_ZLMBitStream GetObjectCursor() const override { return m_object; }

private:
    bool Payload(std::uint8_t type, C_ZLMBitStream* out) const;
    // One helper takes both outline forms by their two type numbers. Its two switches give four
    // combinations, matching the four public shape getters: whole shape or header, with or without
    // the value.
    bool Shape(std::uint8_t chainType, std::uint8_t polygonType, bool withValue, bool full, C_ZLMShape* shape,
               std::uint32_t* value) const;

    // Only a cursor is held here. GetPropertyPayload() takes its base address from it, so it must
    // not be replaced while m_payload still belongs to the former object.
    C_ZLMBitStream m_object;
    std::uint32_t m_id = 0;
    std::uint8_t m_flags = 0;
    std::uint32_t m_value = 0;
    bool m_ready = false;
    std::uint8_t m_type = 0;
    // Counted in bytes from m_object.Base(). An offset of 6 with a length of 10 covers bytes 6 to
    // 15.
    std::uint32_t m_payload = 0; // offset of the joined payload in the object
    std::uint32_t m_payloadLength = 0;
    std::uint32_t m_errors = 0;
};

class C_ZLMObjectEncoderIfc {
public:
    virtual ~C_ZLMObjectEncoderIfc() = default;
    virtual bool BeginObject(std::uint32_t id, std::uint8_t flags, std::uint32_t value) = 0;
    virtual bool WritePropertyFrom(std::uint8_t type, const C_ZLMBitStream& cursor) = 0;
    virtual bool WriteProperty(std::uint8_t type, const std::uint8_t* bytes, std::uint32_t length) = 0;
    virtual bool EndOfObject() = 0;
    virtual bool WriteProperty0(std::uint16_t a, std::uint16_t b) = 0;
    virtual bool WriteProperty1(std::uint16_t a, std::uint16_t b) = 0;
    virtual bool WriteProperty2(std::uint32_t v) = 0;
    virtual bool WriteProperty3(std::uint32_t v) = 0;
    virtual bool WriteShape(const C_ZLMShape& shape) = 0;
    virtual bool WriteShapeWithValue(const C_ZLMShape& shape, std::uint32_t value) = 0;
    // Declared between other virtual methods, so removing or moving it shifts the table slots of
    // those after it on the usual ABIs, and code built against this interface would have to be
    // rebuilt.
    virtual bool Reserved() { return false; }
    virtual C_ZLMBitStream GetPropertyCursor() const = 0;
    virtual const C_ZLMBitStream& GetOutput() const = 0;
};

class C_ZLMObjectEncoder : public C_ZLMObjectEncoderIfc {
public:
    // Copies the cursor. The caller's own one does not advance with the writes, so the position
    // reached has to be taken from GetOutput().
    explicit C_ZLMObjectEncoder(const C_ZLMBitStream& output) : m_out(output) {}

    bool BeginObject(std::uint32_t id, std::uint8_t flags, std::uint32_t value) override;
    bool WritePropertyFrom(std::uint8_t type, const C_ZLMBitStream& cursor) override;
    bool WriteProperty(std::uint8_t type, const std::uint8_t* bytes, std::uint32_t length) override;
    // Succeeds without writing, so leaving it out changes nothing in the output.
    bool EndOfObject() override { return true; }
    bool WriteProperty0(std::uint16_t a, std::uint16_t b) override;
    bool WriteProperty1(std::uint16_t a, std::uint16_t b) override;
    bool WriteProperty2(std::uint32_t v) override;
    bool WriteProperty3(std::uint32_t v) override;
    bool WriteShape(const C_ZLMShape& shape) override;
    bool WriteShapeWithValue(const C_ZLMShape& shape, std::uint32_t value) override;
    C_ZLMBitStream GetPropertyCursor() const override;
    // Returns a reference to the live cursor: it follows later writes and is valid only as long as
    // the encoder. Copy it to keep a position.
    const C_ZLMBitStream& GetOutput() const override { return m_out; }

private:
    // The type is a parameter so that properties of the same layout can share one writer.
    bool WriteU32Property(std::uint8_t type, std::uint32_t v);
    bool WriteU16PairProperty(std::uint8_t type, std::uint16_t a, std::uint16_t b);
    C_ZLMBitStream m_out;
};

} // namespace vca
