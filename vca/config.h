// The VCA configuration blob: a format id and typed records (areas, lines, polylines, masks,
// values). Durations travel in 1/256 s and are kept in 90 kHz ticks.
#pragma once

#include <cstdint>

#include "vca/bitstream.h"

namespace vca {

// Cells are packed eight to a byte, lowest bit first: cell 8 is bit 0 of bits[1] and cell 10 is
// bit 2 of it. The array rounds 1439 cells up to (1439 + 7) / 8 = 180 bytes. columns and rows are
// bytes whose product can reach 255 x 255, far above kMaxCells, so code that goes through a grid
// by both has to hold the product to kMaxCells.
struct VcaCellMask {
    static constexpr std::uint32_t kMaxCells = 1439;
    std::uint8_t columns = 0, rows = 0;
    std::uint8_t values[4] = {};
    std::uint8_t bits[(kMaxCells + 7) / 8] = {};
    // The index is not checked: i has to stay below kMaxCells, since i / 8 goes straight into the
    // array.
    bool Cell(unsigned i) const { return (bits[i / 8] >> (i % 8)) & 1; }
    // Changes one bit and keeps the other seven of its byte. For i = 10 the bit is 1 << 2 = 4,
    // OR-ed in for on, its complement AND-ed for off. The operators work on promoted integers,
    // hence the casts back to a byte. The index rule of Cell holds here too.
    void SetCell(unsigned i, bool on)
    {
        bits[i / 8] = on ? static_cast<std::uint8_t>(bits[i / 8] | 1u << (i % 8))
                         : static_cast<std::uint8_t>(bits[i / 8] & ~(1u << (i % 8)));
    }
};

// Kinds 0 and 36 (kind 26 shares the mask).
struct VcaRecord0 {
    // A bit of its own is needed because mask starts out zeroed: an absent mask would otherwise
    // look like one with no cell set.
    static constexpr std::uint8_t kHasMask = 0x80;
    std::uint16_t kind = 0;
    // The pairs are crossed against the wire's letters, so filling the members in the order a, b,
    // c, d would swap them.
    std::uint16_t first[2] = {}; // the wire's c and d
    std::uint16_t second[2] = {}; // the wire's a and b
    std::uint32_t values[3] = {};
    // With 24 fraction bits 1.0 is 0x01000000 and 1.5 is 0x01800000; the largest value stays just
    // below 256.
    std::uint32_t scale1 = 0, scale2 = 0; // 24 fraction bits
    std::uint8_t flags = 0;
    VcaCellMask mask;
    // kind 36 only
    std::uint32_t more[5] = {};
    std::uint8_t flags2 = 0;
    std::uint32_t extra[4] = {};
    std::uint32_t tail[4] = {};
};

struct VcaRecord26 {
    std::uint16_t a = 0, b = 0;
    VcaCellMask mask;
};

// Kind 2: a polygon of 3 to 16 points.
struct VcaPolygon {
    static constexpr unsigned kMaxPoints = 16;
    std::uint16_t id = 0;
    // One wire unit is 90000 / 256 = 351.5625 ticks, so 512 units are 2 s or 180000 ticks. The
    // result is a whole number of ticks only for multiples of 16 units, which are 5625 ticks. The
    // field holds about 13 hours.
    std::uint32_t duration = 0; // ticks
    std::uint8_t b1 = 0, b2 = 0;
    // Point i is the pair x[i], y[i] for i below count; the slots from count on carry no point.
    std::uint8_t count = 0;
    std::uint16_t x[kMaxPoints] = {}, y[kMaxPoints] = {};
};

struct VcaRecord10 {
    std::uint16_t a = 0;
    std::uint32_t value = 0;
    std::uint16_t b = 0;
};

struct VcaRecord13 {
    std::uint16_t a = 0;
    std::uint8_t b = 0;
};

// The data sits inline, so a record takes about 2 KB wherever it is placed, and length must not
// exceed kMaxData. GetRecord17 offers a cursor for callers that need no copy.
struct VcaRecord17 {
    static constexpr std::uint32_t kMaxData = 2000;
    std::uint8_t a = 0;
    std::uint16_t b = 0;
    std::uint8_t c = 0;
    std::uint16_t length = 0;
    std::uint8_t data[kMaxData] = {};
};

struct VcaRecord19 {
    std::uint16_t v[3] = {};
    std::uint8_t array128[128] = {};
    std::uint8_t array16[16] = {};
};

// Kind 20: a line of exactly two points.
struct VcaLine {
    std::uint16_t id = 0;
    std::uint32_t duration = 0;
    std::uint8_t b1 = 0;
    std::uint16_t x[2] = {}, y[2] = {};
};

// Kind 21: a route of 2 to 8 points of three values.
struct VcaRoute {
    static constexpr unsigned kMaxPoints = 8;
    std::uint16_t id = 0;
    std::uint32_t duration = 0;
    std::uint8_t e1 = 0, e2 = 0, e3 = 0;
    std::uint8_t count = 0;
    // Parallel arrays: point i is p0[i], p1[i], p2[i] for i below count.
    std::uint16_t p0[kMaxPoints] = {}, p1[kMaxPoints] = {}, p2[kMaxPoints] = {};
};

struct VcaRecord22 {
    std::uint16_t v[3] = {};
    std::uint8_t array192[192] = {};
};

struct VcaRecord29 {
    std::uint16_t f0 = 0, f8 = 0;
    std::uint8_t f10 = 0, f11 = 0, f12 = 0, f13 = 0;
    std::uint16_t f14 = 0, f16 = 0;
    std::uint8_t f18 = 0, f19 = 0;
    std::uint16_t f20 = 0;
};

struct VcaRecord33 {
    std::uint16_t a = 0;
    std::uint8_t b[4] = {};
    std::uint32_t c = 0;
};

// Kind 34: up to 3 polygons of 3 to 16 points, each with a flag.
struct VcaPolygonSet {
    // Polygons of different sizes share fixed arrays: polygon p uses x[p][i] and y[p][i] for i
    // below points[p], with p below count. With count = 2 and points = {3, 16}, 19 of the 48 slots
    // are in use.
    static constexpr unsigned kMaxPolygons = 3, kMaxPoints = 16;
    std::uint8_t count = 0;
    bool flag[kMaxPolygons] = {};
    std::uint8_t points[kMaxPolygons] = {};
    std::uint16_t x[kMaxPolygons][kMaxPoints] = {}, y[kMaxPolygons][kMaxPoints] = {};
};

struct VcaRecord38 {
    std::uint16_t a = 0;
    std::uint32_t values[5] = {};
    std::uint8_t bytes[64] = {};
};

// The same structure serves kinds 4096 and 4097 and does not record which one it came from, so a
// caller that keeps lists of both has to remember the kind. The values take 4 KB inline, and count
// is wider than needed but bounded by kMaxValues.
struct VcaValueList {
    static constexpr std::uint32_t kMaxValues = 2048;
    std::uint16_t first = 0;
    std::uint32_t count = 0;
    std::uint16_t values[kMaxValues] = {};
};

// The walk goes BeginRead, then, while HasRecord holds, GetRecordKind, the getter for that kind
// and NextRecord. The getters are const and leave the walk on the current record, so it can be
// read more than once. They deliver through pointers, and their bool has to be tested before the
// result is used.
class C_VCAConfigDecoder_Base {
public:
    virtual ~C_VCAConfigDecoder_Base() = default;
    virtual bool BeginRead(const C_ZLMBitStream& cursor) = 0;
    virtual bool HasRecord() const = 0;
    virtual bool NextRecord() = 0;
    virtual bool EndRead() = 0;
    // The cursor comes back by value: the caller advances its own one and the decoder keeps its
    // place.
    virtual C_ZLMBitStream GetRecordPayload() const = 0;
    virtual std::uint32_t GetFormatId() const = 0;
    virtual std::uint16_t GetRecordKind() const = 0;
    virtual std::uint16_t GetRecordLength() const = 0;
    virtual bool GetRecord0(VcaRecord0* r) const = 0;
    virtual bool GetRecord26(VcaRecord26* r) const = 0;
    // The blob of a kind-16 record can itself be a whole configuration, as the search code nests
    // them; a second decoder can then be started on the returned cursor.
    virtual bool GetRecord16(std::uint8_t* prefix, C_ZLMBitStream* blob) const = 0;
    virtual bool GetRecord16Blob(C_ZLMBitStream* blob) const = 0;
    virtual bool GetRecord17(std::uint8_t* a, std::uint16_t* b, std::uint8_t* c, C_ZLMBitStream* rest) const = 0;
    virtual bool GetRecord17Data(VcaRecord17* r) const = 0;
    virtual bool GetRecord20(VcaLine* r) const = 0;
    virtual bool GetRecord10(VcaRecord10* r) const = 0;
    virtual bool GetRecord2(VcaPolygon* r) const = 0;
    virtual bool GetRecord29(VcaRecord29* r) const = 0;
    virtual bool GetRecord21(VcaRoute* r) const = 0;
    virtual bool GetRecord13(VcaRecord13* r) const = 0;
    virtual bool GetRecord19(VcaRecord19* r) const = 0;
    virtual bool GetRecord3(std::uint16_t* a, std::uint16_t* b, std::uint16_t* c) const = 0;
    virtual bool GetRecord4(std::uint16_t* a, std::uint16_t* b, std::uint16_t* c) const = 0;
    virtual bool GetRecord5(std::uint16_t* a, std::uint16_t* b, std::uint16_t* c) const = 0;
    virtual bool GetRecord6(std::uint16_t* a, std::uint16_t* b, std::uint16_t* c) const = 0;
    virtual bool GetRecord11(std::uint16_t* a) const = 0;
    virtual bool GetRecord12(std::uint16_t* a) const = 0;
    virtual bool GetRecord4096(VcaValueList* r) const = 0;
    virtual bool GetRecord4097(VcaValueList* r) const = 0;
    virtual bool GetRecord34(VcaPolygonSet* r) const = 0;
};

class C_VCAConfigDecoder : public C_VCAConfigDecoder_Base {
public:
    bool BeginRead(const C_ZLMBitStream& cursor) override;
    bool HasRecord() const override { return m_has; }
    bool NextRecord() override;
    // The read holds nothing that needs closing, so this succeeds and leaves the current record as
    // it is.
    bool EndRead() override { return true; }
    C_ZLMBitStream GetRecordPayload() const override { return m_payload; }
    std::uint32_t GetFormatId() const override { return m_format; }
    std::uint16_t GetRecordKind() const override { return m_kind; }
    std::uint16_t GetRecordLength() const override { return m_length; }
    bool GetRecord0(VcaRecord0* r) const override;
    bool GetRecord26(VcaRecord26* r) const override;
    bool GetRecord16(std::uint8_t* prefix, C_ZLMBitStream* blob) const override;
    bool GetRecord16Blob(C_ZLMBitStream* blob) const override;
    bool GetRecord17(std::uint8_t* a, std::uint16_t* b, std::uint8_t* c, C_ZLMBitStream* rest) const override;
    bool GetRecord17Data(VcaRecord17* r) const override;
    bool GetRecord20(VcaLine* r) const override;
    bool GetRecord10(VcaRecord10* r) const override;
    bool GetRecord2(VcaPolygon* r) const override;
    bool GetRecord29(VcaRecord29* r) const override;
    bool GetRecord21(VcaRoute* r) const override;
    bool GetRecord13(VcaRecord13* r) const override;
    bool GetRecord19(VcaRecord19* r) const override;
    // Kinds 3 to 6 share a layout of three 16-bit values and differ only in the number passed on;
    // another kind of that shape needs one more such line.
    bool GetRecord3(std::uint16_t* a, std::uint16_t* b, std::uint16_t* c) const override { return Triple(3, a, b, c); }
    bool GetRecord4(std::uint16_t* a, std::uint16_t* b, std::uint16_t* c) const override { return Triple(4, a, b, c); }
    bool GetRecord5(std::uint16_t* a, std::uint16_t* b, std::uint16_t* c) const override { return Triple(5, a, b, c); }
    bool GetRecord6(std::uint16_t* a, std::uint16_t* b, std::uint16_t* c) const override { return Triple(6, a, b, c); }
    bool GetRecord11(std::uint16_t* a) const override { return Single(11, a); }
    bool GetRecord12(std::uint16_t* a) const override { return Single(12, a); }
    bool GetRecord4096(VcaValueList* r) const override { return Values(4096, r); }
    bool GetRecord4097(VcaValueList* r) const override { return Values(4097, r); }
    bool GetRecord34(VcaPolygonSet* r) const override;

private:
    bool Payload(std::uint16_t kind, C_ZLMBitStream* s) const;
    bool Triple(std::uint16_t kind, std::uint16_t* a, std::uint16_t* b, std::uint16_t* c) const;
    bool Single(std::uint16_t kind, std::uint16_t* a) const;
    bool Values(std::uint16_t kind, VcaValueList* r) const;

    C_ZLMBitStream m_blob;
    C_ZLMBitStream m_payload;
    std::uint32_t m_format = 0;
    std::uint16_t m_kind = 0;
    std::uint16_t m_length = 0;
    // Zero is a real record kind, so m_kind alone cannot say that a record is present. This starts
    // false, which makes a decoder that has not begun a read report no record.
    bool m_has = false;
};

// A blob is written in order: BeginWrite with the format id, the records, then EndWrite. The steps
// return bool so that a caller can chain them and stop at the first failure. WriteRecord takes a
// kind with finished bytes, which gives kinds without a typed writer, such as 3 or 4096, a way in.
class C_VCAConfigEncoder_Base {
public:
    virtual ~C_VCAConfigEncoder_Base() = default;
    virtual bool BeginWrite(std::uint32_t formatId) = 0;
    virtual bool WriteRecordFrom(std::uint16_t kind, const C_ZLMBitStream& cursor) = 0;
    virtual bool WriteRecord(std::uint16_t kind, const std::uint8_t* bytes, std::uint32_t length) = 0;
    virtual bool EndWrite() = 0;
    virtual bool WriteRecord0(const VcaRecord0& r) = 0;
    virtual bool WriteRecord16From(const C_ZLMBitStream& cursor, std::uint8_t prefix) = 0;
    virtual bool WriteRecord16(const std::uint8_t* bytes, std::uint32_t length, std::uint8_t prefix) = 0;
    virtual bool WriteRecord17(const VcaRecord17& r) = 0;
    virtual bool WriteRecord20(const VcaLine& r) = 0;
    virtual bool WriteRecord10(const VcaRecord10& r) = 0;
    virtual bool WriteRecord2(const VcaPolygon& r) = 0;
    virtual bool WriteRecord29(const VcaRecord29& r) = 0;
    virtual bool WriteRecord21(const VcaRoute& r) = 0;
    virtual bool WriteRecord13(const VcaRecord13& r) = 0;
    virtual bool WriteRecord38(const VcaRecord38& r) = 0;
    virtual bool WriteRecord19(const VcaRecord19& r) = 0;
    virtual bool WriteRecord22(const VcaRecord22& r) = 0;
    virtual bool WriteRecord34(const VcaPolygonSet& r) = 0;
    virtual bool WriteRecord33(const VcaRecord33& r) = 0;
    virtual const C_ZLMBitStream& GetOutput() const = 0;
};

class C_VCAConfigEncoder : public C_VCAConfigEncoder_Base {
public:
    // The encoder advances its own cursor, not the one passed in, so the length written has to be
    // read from GetOutput. The buffer behind the cursor must outlive the writing.
    explicit C_VCAConfigEncoder(const C_ZLMBitStream& output) : m_out(output) {}

    bool BeginWrite(std::uint32_t formatId) override;
    bool WriteRecordFrom(std::uint16_t kind, const C_ZLMBitStream& cursor) override;
    bool WriteRecord(std::uint16_t kind, const std::uint8_t* bytes, std::uint32_t length) override;
    bool EndWrite() override;
    bool WriteRecord0(const VcaRecord0& r) override;
    bool WriteRecord16From(const C_ZLMBitStream& cursor, std::uint8_t prefix) override;
    bool WriteRecord16(const std::uint8_t* bytes, std::uint32_t length, std::uint8_t prefix) override;
    bool WriteRecord17(const VcaRecord17& r) override;
    bool WriteRecord20(const VcaLine& r) override;
    bool WriteRecord10(const VcaRecord10& r) override;
    bool WriteRecord2(const VcaPolygon& r) override;
    bool WriteRecord29(const VcaRecord29& r) override;
    bool WriteRecord21(const VcaRoute& r) override;
    bool WriteRecord13(const VcaRecord13& r) override;
    bool WriteRecord38(const VcaRecord38& r) override;
    bool WriteRecord19(const VcaRecord19& r) override;
    bool WriteRecord22(const VcaRecord22& r) override;
    bool WriteRecord34(const VcaPolygonSet& r) override;
    bool WriteRecord33(const VcaRecord33& r) override;
    // A reference into the encoder, valid as long as the encoder is.
    const C_ZLMBitStream& GetOutput() const override { return m_out; }

private:
    // Takes the part that differs between records as a callable. Being a template declared without
    // its body, it can be used only where its definition is visible, so a new typed writer belongs
    // beside that definition.
    template <class Body> bool Build(std::uint16_t kind, Body body);
    C_ZLMBitStream m_out;
};

// The kind-0 ratio conversions, in single precision and truncating; false when the result is
// not a finite value of the field (a zero scale or ratio included).
bool RatioFromScale(std::uint16_t value, std::uint32_t scale, std::uint32_t* ratio);
// A float keeps 24 significant bits, so a 32-bit operand can lose its lowest ones on the way:
// 0x01000001 becomes 0x01000000. Together with the truncation this means a value sent through both
// conversions need not come back bit for bit.
bool ScaleFromRatio(std::uint16_t value, std::uint32_t ratio, std::uint32_t* scale);

} // namespace vca
