/*
 * Reads and builds object records: a 32-bit id, a flag byte, an optional 32-bit value, then typed
 * properties split into fragments with two-byte headers. On the reading side ReadObject takes the
 * fixed part and loads the first property, NextProperty loads the following ones, and the Get
 * methods parse the current property, failing when it has another type. On the writing side
 * BeginObject comes first; a payload is then built just past the place of its header, and
 * WriteProperty cuts it into fragments.
 */
#include "vca/object.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "vca/huffman.h"
#include "vca/zlm.h"

namespace vca {

namespace {

// Bytes needed to hold v in a field of whole bytes (at least 1).
unsigned ByteGroups(std::uint32_t v)
{
    return std::max(1u, (BitLength(v) + 7) / 8);
}

bool ReadValue(C_ZLMBitStream& s, unsigned n, std::int32_t* v)
{
    std::uint32_t raw = 0;
    if (!s.ReadBits(n, &raw))
        return false;
    *v = static_cast<std::int32_t>(raw);
    return true;
}

// Huffman-coded byte arrays of property 7 and 8: a code number, the codes, padding to a byte.
bool ReadCodedArray(C_ZLMBitStream& s, std::uint8_t* out, std::uint32_t count)
{
    std::uint8_t code = 0;
    if (!s.ReadU8(&code))
        return false;
    // HuffmanDecode returns the bits used, with 0 for failure. The count is rounded up, so 13 bits
    // move the stream on by two bytes, to where the next array starts.
    const std::uint32_t bits = HuffmanDecode(code, s.Current(), s.RemainingBytes(), out, count, 0);
    return bits != 0 && s.SkipBytes((bits + 7) / 8);
}

} // namespace

bool ReadChainShape(C_ZLMBitStream& s, C_ZLMShape* shape, bool withCodes)
{
    if (!shape)
        return false;
    std::uint32_t m = 0, r = 0;
    if (!s.ReadBits(2, &m) || !s.ReadBits(2, &r))
        return false;
    // wm is the width of the corner and wr that of distances from it; the area and the code count
    // take twice wr. m = 1 and r = 0 give an 8-bit left, a 4-bit width and an 8-bit area.
    const unsigned wm = 4 * (m + 1), wr = 4 * (r + 1);
    std::int32_t v[8] = {};
    std::uint32_t area = 0, count = 0;
    if (!ReadValue(s, wm, &v[0]) || !ReadValue(s, wm, &v[1]))
        return false;
    for (int i = 2; i < 8; ++i)
        if (!ReadValue(s, wr, &v[i]))
            return false;
    if (!s.ReadBits(2 * wr, &area) || !s.ReadBits(2 * wr, &count))
        return false;
    shape->left = v[0];
    shape->top = v[1];
    shape->right = v[0] + v[2];
    shape->bottom = v[1] + v[3];
    shape->centerX = v[0] + v[4];
    shape->centerY = v[1] + v[5];
    shape->startX = v[0] + v[6];
    shape->startY = v[1] + v[7];
    shape->area = area;
    shape->vertexCount = 0;
    if (count > kMaxChainCodes) {
        shape->codeCount = 0;
        return false;
    }
    shape->codeCount = static_cast<std::uint16_t>(count);
    // This is checked even when the codes are not wanted, so a header read also fails on a payload
    // cut short.
    if (s.RemainingBits() < 3ull * count)
        return false;
    if (!withCodes)
        return true;
    // Ten codes a read: their bits are there (checked above).
    for (std::uint32_t i = 0; i < count;) {
        const std::uint32_t k = std::min<std::uint32_t>(10, count - i);
        std::uint32_t w = 0;
        if (!s.ReadBits(3 * k, &w))
            return false;
        // The first code of a group is in its highest bits: with k = 10 it is shifted down by 27.
        for (std::uint32_t j = 0; j < k; ++j)
            shape->SetCode(i + j, static_cast<std::uint8_t>((w >> (3 * (k - 1 - j))) & 7));
        i += k;
    }
    s.Align();
    return true;
}

bool ReadPolygonShape(C_ZLMBitStream& s, C_ZLMShape* shape, bool withVertices)
{
    if (!shape)
        return false;
    std::uint32_t m = 0, r = 0;
    if (!s.ReadBits(2, &m) || !s.ReadBits(2, &r))
        return false;
    const unsigned wm = 4 * (m + 1), wr = 4 * (r + 1);
    std::int32_t left = 0, top = 0, ox = 0, oy = 0, rel[6] = {};
    std::uint32_t area = 0, n = 0, w = 0;
    if (!s.ReadSignedBits(wm, &left) || !s.ReadSignedBits(wm, &top))
        return false;
    for (int i = 0; i < 4; ++i)
        if (!ReadValue(s, wr, &rel[i]))
            return false;
    if (!s.ReadSignedBits(wm, &ox) || !s.ReadSignedBits(wm, &oy))
        return false;
    if (!ReadValue(s, wr, &rel[4]) || !ReadValue(s, wr, &rel[5]))
        return false;
    if (!s.ReadBits(2 * wr, &area) || !s.ReadBits(16, &n) || !s.ReadBits(4, &w))
        return false;
    shape->left = left;
    shape->top = top;
    // This form stores the extents less one: left 100 and a stored 19 give right 120, where the
    // chain form stores 20.
    shape->right = left + rel[0] + 1;
    shape->bottom = top + rel[1] + 1;
    shape->centerX = left + rel[2];
    shape->centerY = top + rel[3];
    shape->offsetX = ox;
    shape->offsetY = oy;
    shape->startX = left + rel[4];
    shape->startY = top + rel[5];
    shape->area = area;
    shape->deltaWidth = static_cast<std::uint8_t>(w);
    shape->codeCount = 0;
    shape->vertexCount = 0;
    // The closing point needs a slot of its own, hence the >=. A polygon with too many vertices
    // still returns true, with its header fields set and vertexCount 0.
    if (n >= kMaxVertices || !withVertices)
        return true;
    std::int32_t x = shape->startX, y = shape->startY;
    // Each vertex is a step from the one before. From start (10, 10), steps (2, 0) and (0, 3) give
    // (12, 10) and (12, 13); the start is then appended to close the outline, making vertexCount
    // 3. The count is set last, so a failed read leaves it at 0.
    for (std::uint32_t i = 0; i < n; ++i) {
        std::int32_t dx = 0, dy = 0;
        if (!s.ReadSignedBits(w + 1, &dx) || !s.ReadSignedBits(w + 1, &dy))
            return false;
        x += dx;
        y += dy;
        shape->vertexX[i] = x;
        shape->vertexY[i] = y;
    }
    shape->vertexX[n] = shape->startX;
    shape->vertexY[n] = shape->startY;
    shape->vertexCount = static_cast<std::uint16_t>(n + 1);
    s.Align();
    return true;
}

bool WriteChainShape(C_ZLMBitStream& s, const C_ZLMShape& shape)
{
    const std::int64_t left = shape.left, top = shape.top;
    // 64-bit arithmetic keeps right - left from overflowing before the range test. Corner and
    // extents are held to 16 bits, the most a 2-bit width code can express.
    const std::int64_t width = std::int64_t(shape.right) - left, height = std::int64_t(shape.bottom) - top;
    if (left < 0 || top < 0 || left > 0xFFFF || top > 0xFFFF || width < 0 || height < 0 || width > 0xFFFF ||
        height > 0xFFFF)
        return false;
    // Centre and start must lie inside the box: their distances from the corner are then
    // non-negative and fit the width chosen for the extents.
    if (shape.centerX < left || shape.centerX > shape.right || shape.centerY < top || shape.centerY > shape.bottom ||
        shape.startX < left || shape.startX > shape.right || shape.startY < top || shape.startY > shape.bottom)
        return false;
    if (shape.codeCount > kMaxChainCodes)
        return false;
    const std::uint32_t m = HexDigits(static_cast<std::uint32_t>(left | top)) - 1;
    // The area and the code count share the extents' width code (two digits per step): it is
    // widened until both fit rather than letting their high bits fall off.
    std::uint32_t r = HexDigits(static_cast<std::uint32_t>(width | height)) - 1;
    // An area of 70000 needs three bytes, so r becomes at least 2: the distances then take 12 bits
    // and the area 24.
    r = std::max({r, ByteGroups(shape.area) - 1, ByteGroups(shape.codeCount) - 1});
    // 52 is the cost at m = r = 0: 4 bits of width codes, 8 for the corner, 24 for six distances,
    // 16 for area and count. A step of m adds 8 bits and a step of r 40. With the room proved
    // here, the writes below go untested.
    if (s.RemainingBits() < 52ull + 8 * m + 40 * r + 3ull * shape.codeCount)
        return false;
    const unsigned wm = 4 * (m + 1), wr = 4 * (r + 1);
    s.WriteBits(m, 2);
    s.WriteBits(r, 2);
    s.WriteBits(static_cast<std::uint32_t>(left), wm);
    s.WriteBits(static_cast<std::uint32_t>(top), wm);
    s.WriteBits(static_cast<std::uint32_t>(width), wr);
    s.WriteBits(static_cast<std::uint32_t>(height), wr);
    s.WriteBits(static_cast<std::uint32_t>(shape.centerX - left), wr);
    s.WriteBits(static_cast<std::uint32_t>(shape.centerY - top), wr);
    s.WriteBits(static_cast<std::uint32_t>(shape.startX - left), wr);
    s.WriteBits(static_cast<std::uint32_t>(shape.startY - top), wr);
    s.WriteBits(shape.area, 2 * wr);
    s.WriteBits(shape.codeCount, 2 * wr);
    for (unsigned i = 0; i < shape.codeCount; ++i)
        s.WriteBits(shape.Code(i), 3);
    return s.Pad(true);
}

bool ReadCalibratedPosition(C_ZLMBitStream& s, C_ZLMCalibratedPosition* out)
{
    if (!out)
        return false;
    C_ZLMCalibratedPosition p;
    bool fine = false, e = false, f = false;
    std::int32_t x = 0;
    std::uint32_t y = 0;
    if (!s.ReadBit(&fine) || !s.ReadSignedBits(31, &x) || !s.ReadBits(32, &y) || !s.ReadBit(&e))
        return false;
    // x and y are fixed-point numbers with 23 or 6 fraction bits: a raw x of 160 is 2.5 in the
    // coarse form. z has 6 fraction bits in both.
    const double scale = fine ? 1.0 / (1 << 23) : 1.0 / 64;
    p.x = x * scale;
    p.y = static_cast<std::int32_t>(y) * scale;
    p.flags = fine ? 1 : 0;
    // The optional parts nest: w can follow only when z is there. The values 2, 4 and 8 in `flags`
    // tell the caller that z, w and the trailing group were read.
    if (e) {
        std::int32_t z = 0;
        if (!s.ReadBit(&f) || !s.ReadSignedBits(22, &z))
            return false;
        p.z = z / 64.0;
        p.flags |= 2;
        if (f) {
            std::uint32_t w = 0;
            if (!s.ReadBits(8, &w))
                return false;
            p.w = w / 50.0;
            p.flags |= 4;
        }
    }
    s.Align();
    // The last three values have no presence bit: three or more bytes left over mean they are
    // there, and a shorter rest is ignored. c counts 256ths of a full turn, so 64 gives pi / 2.
    if (s.RemainingBytes() > 2) {
        std::uint8_t a = 0, b = 0, c = 0;
        s.ReadU8(&a);
        s.ReadU8(&b);
        s.ReadU8(&c);
        p.a = a / 50.0;
        p.b = b / 50.0;
        p.c = c * 3.14159265358979323846 / 128;
        p.flags |= 8;
    }
    *out = p;
    return true;
}

// ---- C_ZLMObjectDecoder

bool C_ZLMObjectDecoder::ReadObjectData(std::uint8_t* bytes, std::uint32_t length)
{
    return ReadObject(C_ZLMBitStream(bytes, length));
}

bool C_ZLMObjectDecoder::ReadObject(const C_ZLMBitStream& cursor)
{
    m_object = cursor;
    m_id = 0;
    m_flags = 0;
    m_value = 0;
    m_ready = false;
    m_type = 0;
    m_payload = m_payloadLength = 0;
    m_errors = 0;
    if (!m_object.Base() || !m_object.ReadU32(&m_id) || !m_object.ReadU8(&m_flags))
        return false;
    if ((m_flags & kObjectHasValue) && !m_object.ReadU32(&m_value))
        return false;
    // The result is that of the first property, so an object without properties gives false
    // although its id, flags and value have been read.
    return NextProperty();
}

bool C_ZLMObjectDecoder::NextProperty()
{
    m_ready = false;
    bool first = true;
    for (;;) {
        std::uint16_t header = 0;
        // Running out of bytes sets kErrorEnd whether the properties simply ended or the data
        // stopped inside one. m_ready stays false, so the Get methods refuse.
        if (!m_object.ReadU16(&header)) {
            m_errors |= kErrorEnd;
            return false;
        }
        // The high byte is the type; below it bit 7 marks a continuation, bit 6 announces another
        // fragment and six bits hold the length. 0x0445 is type 4, more to come, 5 bytes.
        const std::uint32_t length = header & 0x3F;
        const bool continuation = header & 0x80, more = header & 0x40;
        const std::uint8_t type = static_cast<std::uint8_t>(header >> 8);
        if (length > m_object.RemainingBytes()) {
            m_errors |= kErrorEnd;
            return false;
        }
        if (first) {
            if (continuation) {
                m_errors |= kErrorFragment;
                return false;
            }
            m_type = type;
            m_payload = m_object.BytePosition();
            m_payloadLength = length;
        } else {
            if (!continuation || type != m_type) {
                m_errors |= kErrorFragment;
                return false;
            }
            // Closes the gap made by the fragment's header. With 63 bytes at P and then a fragment
            // of 10, the data at P + 65 moves to P + 63 and the payload is 73 bytes. The ranges
            // can overlap, hence memmove, and the buffer must be writable.
            std::memmove(m_object.Base() + m_payload + m_payloadLength, m_object.Current(), length);
            m_payloadLength += length;
        }
        m_object.SkipBytes(length);
        first = false;
        if (!more) {
            m_ready = true;
            return true;
        }
    }
}

bool C_ZLMObjectDecoder::Payload(std::uint8_t type, C_ZLMBitStream* out) const
{
    if (!m_ready || m_type != type)
        return false;
    *out = GetPropertyPayload();
    return true;
}

bool C_ZLMObjectDecoder::GetProperty0Ex(std::uint16_t* a, std::uint16_t* b, std::uint32_t* ticks) const
{
    C_ZLMBitStream s;
    if (!a || !b || !ticks || !Payload(0, &s) || !s.ReadU16(a) || !s.ReadU16(b))
        return false;
    // The third number is optional: without it the call still succeeds and gives 0 ticks. A stored
    // 5 becomes 3000.
    std::uint16_t third = 0;
    *ticks = s.ReadU16(&third) ? third * 600u : 0;
    return true;
}

bool C_ZLMObjectDecoder::GetProperty0(std::uint16_t* a, std::uint16_t* b) const
{
    C_ZLMBitStream s;
    return a && b && Payload(0, &s) && s.ReadU16(a) && s.ReadU16(b);
}

bool C_ZLMObjectDecoder::GetProperty1(std::uint16_t* a, std::uint16_t* b) const
{
    C_ZLMBitStream s;
    return a && b && Payload(1, &s) && s.ReadU16(a) && s.ReadU16(b);
}

bool C_ZLMObjectDecoder::GetProperty2(std::uint32_t* v) const
{
    C_ZLMBitStream s;
    return v && Payload(2, &s) && s.ReadU32(v);
}

bool C_ZLMObjectDecoder::Shape(std::uint8_t chainType, std::uint8_t polygonType, bool withValue, bool full,
                               C_ZLMShape* shape, std::uint32_t* value) const
{
    C_ZLMBitStream s;
    if (!shape || (withValue && !value))
        return false;
    // Types 4 and 5 hold chain shapes, 18 and 19 polygons; in 5 and 19 a 32-bit value comes first.
    // `s` is left on whichever payload matched.
    const bool chain = Payload(chainType, &s);
    if (!chain && !Payload(polygonType, &s))
        return false;
    if (withValue && !s.ReadU32(value))
        return false;
    return chain ? ReadChainShape(s, shape, full) : ReadPolygonShape(s, shape, full);
}

bool C_ZLMObjectDecoder::GetShape(C_ZLMShape* shape) const
{
    return Shape(4, 18, false, true, shape, nullptr);
}
bool C_ZLMObjectDecoder::GetShapeHeader(C_ZLMShape* shape) const
{
    return Shape(4, 18, false, false, shape, nullptr);
}
bool C_ZLMObjectDecoder::GetShapeWithValue(C_ZLMShape* shape, std::uint32_t* value) const
{
    return Shape(5, 19, true, true, shape, value);
}
bool C_ZLMObjectDecoder::GetShapeHeaderWithValue(C_ZLMShape* shape, std::uint32_t* value) const
{
    return Shape(5, 19, true, false, shape, value);
}

bool C_ZLMObjectDecoder::GetProperty7(std::uint8_t* array128, std::uint8_t* array16) const
{
    C_ZLMBitStream s;
    std::uint8_t version = 0;
    return array128 && array16 && Payload(7, &s) && s.ReadU8(&version) && version == 0 &&
           ReadCodedArray(s, array128, 128) && ReadCodedArray(s, array16, 16);
}

bool C_ZLMObjectDecoder::GetProperty8(std::uint8_t* array192) const
{
    C_ZLMBitStream s;
    std::uint8_t version = 0;
    return array192 && Payload(8, &s) && s.ReadU8(&version) && version == 0 && ReadCodedArray(s, array192, 192);
}

bool C_ZLMObjectDecoder::GetProperty6(std::uint8_t* a, std::uint8_t* b) const
{
    C_ZLMBitStream s;
    return a && b && Payload(6, &s) && s.ReadU8(a) && s.ReadU8(b);
}

bool C_ZLMObjectDecoder::GetProperty9(C_ZLMCalibratedPosition* out) const
{
    C_ZLMBitStream s;
    return Payload(9, &s) && ReadCalibratedPosition(s, out);
}

// ---- C_ZLMObjectEncoder

bool C_ZLMObjectEncoder::BeginObject(std::uint32_t id, std::uint8_t flags, std::uint32_t value)
{
    m_out.Seek(0);
    const std::uint32_t need = (flags & kObjectHasValue) ? 9 : 5;
    if (m_out.RemainingBytes() < need)
        return false;
    m_out.WriteU32(id);
    m_out.WriteU8(flags);
    if (flags & kObjectHasValue)
        m_out.WriteU32(value);
    return true;
}

bool C_ZLMObjectEncoder::WritePropertyFrom(std::uint8_t type, const C_ZLMBitStream& cursor)
{
    return WriteProperty(type, cursor.Base(), cursor.UsedBytes());
}

bool C_ZLMObjectEncoder::WriteProperty(std::uint8_t type, const std::uint8_t* bytes, std::uint32_t length)
{
    // An empty payload succeeds without writing a header, so a reader will not see the property.
    if (length == 0)
        return true;
    if (!bytes)
        return false;
    const std::uint64_t need = FragmentedLength(length, kMaxPropertyFragment, 2);
    if (m_out.RemainingBytes() < need)
        return false;
    std::uint8_t* first = m_out.Current();
    // A payload built through GetPropertyCursor already sits at first + 2 and is not moved; other
    // bytes are brought in, and may overlap the output.
    if (bytes != first + 2)
        std::memmove(first + 2, bytes, length);
    SpreadFragments(first, length, kMaxPropertyFragment, 2,
                    [type](std::uint8_t* gap, std::uint32_t len, bool isFirst, bool isLast) {
                        // The length shares its byte with two flags and must stay below 64. A lone
                        // fragment has neither flag; of several, the first carries 0x40, middle
                        // ones 0xC0 and the last 0x80, as NextProperty expects.
                        gap[0] = type;
                        gap[1] = static_cast<std::uint8_t>((isFirst ? 0 : 0x80) | (isLast ? 0 : 0x40) | len);
                    });
    m_out.SkipBytes(static_cast<std::uint32_t>(need));
    return true;
}

C_ZLMBitStream C_ZLMObjectEncoder::GetPropertyCursor() const
{
    const std::uint32_t room = m_out.RemainingBytes();
    // Two bytes are left free for the first fragment's header; with less room the cursor is empty,
    // as room - 2 would wrap. The output position does not move until WriteProperty runs, so a
    // payload that fails halfway adds no property.
    return room < 2 ? C_ZLMBitStream(m_out.Current(), 0) : C_ZLMBitStream(m_out.Current() + 2, room - 2);
}

bool C_ZLMObjectEncoder::WriteU16PairProperty(std::uint8_t type, std::uint16_t a, std::uint16_t b)
{
    C_ZLMBitStream p = GetPropertyCursor();
    return p.WriteU16(a) && p.WriteU16(b) && WritePropertyFrom(type, p);
}

bool C_ZLMObjectEncoder::WriteU32Property(std::uint8_t type, std::uint32_t v)
{
    C_ZLMBitStream p = GetPropertyCursor();
    return p.WriteU32(v) && WritePropertyFrom(type, p);
}

bool C_ZLMObjectEncoder::WriteProperty0(std::uint16_t a, std::uint16_t b)
{
    return WriteU16PairProperty(0, a, b);
}
bool C_ZLMObjectEncoder::WriteProperty1(std::uint16_t a, std::uint16_t b)
{
    return WriteU16PairProperty(1, a, b);
}
bool C_ZLMObjectEncoder::WriteProperty2(std::uint32_t v)
{
    return WriteU32Property(2, v);
}
bool C_ZLMObjectEncoder::WriteProperty3(std::uint32_t v)
{
    return WriteU32Property(3, v);
}

bool C_ZLMObjectEncoder::WriteShape(const C_ZLMShape& shape)
{
    C_ZLMBitStream p = GetPropertyCursor();
    return WriteChainShape(p, shape) && WritePropertyFrom(4, p);
}

bool C_ZLMObjectEncoder::WriteShapeWithValue(const C_ZLMShape& shape, std::uint32_t value)
{
    C_ZLMBitStream p = GetPropertyCursor();
    // The value goes ahead of the shape, the order in which Shape reads type 5 back.
    return p.WriteU32(value) && WriteChainShape(p, shape) && WritePropertyFrom(5, p);
}

} // namespace vca
