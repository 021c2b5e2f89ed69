/*
 * Reads and writes a configuration blob: a 32-bit format word, then records of a 16-bit kind, a
 * 16-bit length and a payload, closed by a record with both at 0. The decoder holds one current
 * record; BeginRead loads the first, NextRecord the following ones, and a getter succeeds only if
 * the current kind is its own. The encoder starts with BeginWrite, appends records and ends with
 * EndWrite. Its typed writers mostly go through Build, which lets them write the payload in place
 * before the header is filled in. Field order in a getter and its writer must stay the same.
 */
#include "vca/config.h"

#include <cmath>
#include <cstring>

#include "vca/huffman.h"
#include "vca/zlm.h"

namespace vca {

namespace {

// The layout is columns, rows, the values, then one bit per cell. On failure the mask may be
// partly overwritten.
bool ReadMask(C_ZLMBitStream& s, VcaCellMask* m)
{
    if (!s.ReadU8(&m->columns) || !s.ReadU8(&m->rows))
        return false;
    for (std::uint8_t& v : m->values)
        if (!s.ReadU8(&v))
            return false;
    const std::uint32_t cells = std::uint32_t(m->columns) * m->rows;
    // Checked before any cell is stored, since the two size bytes could name up to 65025 cells.
    if (cells > VcaCellMask::kMaxCells)
        return false;
    for (std::uint32_t i = 0; i < cells; ++i) {
        bool on = false;
        if (!s.ReadBit(&on))
            return false;
        m->SetCell(i, on);
    }
    // Fields after the mask start on a whole byte: 5 by 3 cells take 15 bits, and the spare one is
    // dropped.
    s.Align();
    return true;
}

bool WriteMask(C_ZLMBitStream& s, const VcaCellMask& m)
{
    const std::uint32_t cells = std::uint32_t(m.columns) * m.rows;
    if (cells > VcaCellMask::kMaxCells || !s.WriteU8(m.columns) || !s.WriteU8(m.rows))
        return false;
    for (std::uint8_t v : m.values)
        if (!s.WriteU8(v))
            return false;
    for (std::uint32_t i = 0; i < cells; ++i)
        if (!s.WriteBit(m.Cell(i)))
            return false;
    // Zero bits fill the last byte, matching the Align in ReadMask.
    return s.Pad(false);
}

bool ReadDuration(C_ZLMBitStream& s, std::uint32_t* ticks)
{
    std::uint16_t d = 0;
    if (!s.ReadU16(&d))
        return false;
    *ticks = DurationTicksFromWire(d);
    return true;
}

// The coordinates alternate on the wire, x before y, but sit in two arrays in memory. The caller
// checks n against the size of those arrays first.
bool ReadPoints(C_ZLMBitStream& s, unsigned n, std::uint16_t* x, std::uint16_t* y)
{
    for (unsigned i = 0; i < n; ++i)
        if (!s.ReadU16(&x[i]) || !s.ReadU16(&y[i]))
            return false;
    return true;
}

bool WritePoints(C_ZLMBitStream& s, unsigned n, const std::uint16_t* x, const std::uint16_t* y)
{
    for (unsigned i = 0; i < n; ++i)
        if (!s.WriteU16(x[i]) || !s.WriteU16(y[i]))
            return false;
    return true;
}

// One byte names the code and the coded data follows. The decoder's result is taken as the number
// of bits used, with 0 as failure, and is rounded up to whole bytes: 13 bits skip 2.
bool ReadCoded(C_ZLMBitStream& s, std::uint8_t* out, std::uint32_t count)
{
    std::uint8_t code = 0;
    if (!s.ReadU8(&code))
        return false;
    const std::uint32_t bits = HuffmanDecode(code, s.Current(), s.RemainingBytes(), out, count, 0);
    return bits && s.SkipBytes((bits + 7) / 8);
}

// Encodes straight into the output behind the code byte, then moves the cursor over the bytes
// used. The code is stored, so ReadCoded needs no knowledge of which one was chosen.
bool WriteCoded(C_ZLMBitStream& s, unsigned code, const std::uint8_t* in, std::uint32_t count)
{
    if (!s.WriteU8(static_cast<std::uint8_t>(code)) || s.RemainingBytes() == 0)
        return false;
    const std::uint32_t bits = HuffmanEncode(code, s.Current(), s.RemainingBytes(), in, count, 0);
    return bits && s.SkipBytes((bits + 7) / 8);
}

// A float quotient truncated into a 32-bit field, refused when it does not fit.
bool TruncatedU32(float v, std::uint32_t* out)
{
    // Converting a float outside the target's range is undefined, hence the test before the cast.
    // The limit is 2^32, which a float holds exactly, unlike 4294967295.
    if (!std::isfinite(v) || v < 0 || v >= 4294967296.0f)
        return false;
    *out = static_cast<std::uint32_t>(v);
    return true;
}

} // namespace

// The scale is fixed point with 24 fraction bits, the ratio with 16, and the ratio is value /
// scale. A value of 352 with a scale of 33554432 (2.0) gives 176.0, stored as 11534336.
bool RatioFromScale(std::uint16_t value, std::uint32_t scale, std::uint32_t* ratio)
{
    if (scale == 0)
        return false;
    const float s = static_cast<float>(scale) * (1.0f / 16777216.0f);
    return TruncatedU32(static_cast<float>(value) / s * 65536.0f, ratio);
}

// The inverse of RatioFromScale: 352 and 11534336 give 2.0, stored as 33554432. Float precision
// and truncation mean that a round trip need not return the exact number. A ratio of 0 is refused,
// as it would be the divisor.
bool ScaleFromRatio(std::uint16_t value, std::uint32_t ratio, std::uint32_t* scale)
{
    if (ratio == 0)
        return false;
    const float r = static_cast<float>(ratio) * (1.0f / 65536.0f);
    return TruncatedU32(static_cast<float>(value) / r * 16777216.0f, scale);
}

// ---- C_VCAConfigDecoder

bool C_VCAConfigDecoder::BeginRead(const C_ZLMBitStream& cursor)
{
    // The cursor is copied with its position, so reading starts where the caller's cursor stands
    // and does not move it.
    m_blob = cursor;
    m_has = false;
    m_kind = m_length = 0;
    m_format = 0;
    if (!m_blob.Base() || !m_blob.ReadU32(&m_format))
        return false;
    // False here can also mean a blob without records; m_format has been read by then.
    return NextRecord();
}

bool C_VCAConfigDecoder::NextRecord()
{
    m_has = false;
    std::uint16_t kind = 0, length = 0;
    // Works on a copy, so a truncated header, an end marker or an oversized length leaves m_blob
    // where it was.
    C_ZLMBitStream at = m_blob;
    if (!at.ReadU16(&kind) || !at.ReadU16(&length))
        return false;
    // Only kind and length both 0 end the list; kind 0 with a length is an ordinary record.
    if ((kind == 0 && length == 0) || length > at.RemainingBytes())
        return false;
    m_kind = kind;
    m_length = length;
    // The view is limited to this record's length, so a getter cannot run on into the next record.
    m_payload = at.View(length);
    at.SkipBytes(length);
    m_blob = at;
    m_has = true;
    return true;
}

// Hands out a copy of the payload cursor, so getters can be called repeatedly and start at the
// first byte each time.
bool C_VCAConfigDecoder::Payload(std::uint16_t kind, C_ZLMBitStream* s) const
{
    if (!m_has || m_kind != kind)
        return false;
    *s = m_payload;
    return true;
}

// Reads stop at the first failure, so earlier outputs may already be set when this returns false.
// Payload bytes after the third number are ignored.
bool C_VCAConfigDecoder::Triple(std::uint16_t kind, std::uint16_t* a, std::uint16_t* b, std::uint16_t* c) const
{
    C_ZLMBitStream s;
    return a && b && c && Payload(kind, &s) && s.ReadU16(a) && s.ReadU16(b) && s.ReadU16(c);
}

bool C_VCAConfigDecoder::Single(std::uint16_t kind, std::uint16_t* a) const
{
    C_ZLMBitStream s;
    return a && Payload(kind, &s) && s.ReadU16(a);
}

// One leading number, then as many 16-bit values as the payload holds. Nine bytes give the first
// number and three values, with the odd last byte ignored.
bool C_VCAConfigDecoder::Values(std::uint16_t kind, VcaValueList* r) const
{
    C_ZLMBitStream s;
    if (!r || !Payload(kind, &s) || !s.ReadU16(&r->first))
        return false;
    r->count = 0;
    while (s.RemainingBytes() >= 2) {
        // A longer list is a failure, not a shortened result; the values read so far remain in the
        // record.
        if (r->count == VcaValueList::kMaxValues)
            return false;
        s.ReadU16(&r->values[r->count++]);
    }
    return true;
}

// Fills one structure from two layouts, kind 36 or kind 0, and notes in r->kind which it was. Both
// begin with the second pair followed by the first. After that kind 36 announces its optional
// parts with flag bytes, while kind 0 carries two ratios that are turned into scales.
bool C_VCAConfigDecoder::GetRecord0(VcaRecord0* r) const
{
    C_ZLMBitStream s;
    if (!r)
        return false;
    const bool is36 = Payload(36, &s);
    if (!is36 && !Payload(0, &s))
        return false;
    r->kind = is36 ? 36 : 0;
    if (!s.ReadU16(&r->second[0]) || !s.ReadU16(&r->second[1]) || !s.ReadU16(&r->first[0]) || !s.ReadU16(&r->first[1]))
        return false;
    if (is36) {
        std::uint16_t dropped = 0;
        if (!s.ReadU8(&r->flags))
            return false;
        if ((r->flags & VcaRecord0::kHasMask) && !ReadMask(s, &r->mask))
            return false;
        if (!s.ReadU16(&dropped))
            return false;
        for (std::uint32_t& v : r->more)
            if (!s.ReadU32(&v))
                return false;
        if (!s.ReadU8(&r->flags2))
            return false;
        // The top bit of the second flag byte says whether the extra values are there; the tail
        // follows in either case.
        if (r->flags2 & 0x80)
            for (std::uint32_t& v : r->extra)
                if (!s.ReadU32(&v))
                    return false;
        for (std::uint32_t& v : r->tail)
            if (!s.ReadU32(&v))
                return false;
        return true;
    }
    std::uint32_t ratio1 = 0, ratio2 = 0;
    for (std::uint32_t& v : r->values)
        if (!s.ReadU32(&v))
            return false;
    if (!s.ReadU32(&ratio1) || !s.ReadU32(&ratio2))
        return false;
    // Kind 0 has no flag byte, so bytes left after the ratios are what shows that a mask follows.
    // Just this bit is changed; the others keep what the caller had in the record.
    r->flags &= static_cast<std::uint8_t>(~VcaRecord0::kHasMask);
    if (s.RemainingBytes() > 0) {
        if (!ReadMask(s, &r->mask))
            return false;
        r->flags |= VcaRecord0::kHasMask;
    }
    // Both scales or none: a ratio that gives no scale leaves the record's as they were.
    std::uint32_t s1 = 0, s2 = 0;
    if (!ScaleFromRatio(r->second[0], ratio1, &s1) || !ScaleFromRatio(r->second[1], ratio2, &s2))
        return false;
    r->scale1 = s1;
    r->scale2 = s2;
    return true;
}

// The 32-bit number between b and the mask is read only to get past it.
bool C_VCAConfigDecoder::GetRecord26(VcaRecord26* r) const
{
    C_ZLMBitStream s;
    std::uint32_t dropped = 0;
    return r && Payload(26, &s) && s.ReadU16(&r->a) && s.ReadU16(&r->b) && s.ReadU32(&dropped) && ReadMask(s, &r->mask);
}

bool C_VCAConfigDecoder::GetRecord16(std::uint8_t* prefix, C_ZLMBitStream* blob) const
{
    C_ZLMBitStream s;
    if (!prefix || !blob || !Payload(16, &s) || !s.ReadU8(prefix))
        return false;
    // Makes the window begin after the prefix, so Base and Size of the result describe the
    // remaining bytes alone. They still lie in the caller's blob and are not copied.
    s.Rebase();
    *blob = s;
    return true;
}

bool C_VCAConfigDecoder::GetRecord16Blob(C_ZLMBitStream* blob) const
{
    std::uint8_t prefix = 0;
    return GetRecord16(&prefix, blob);
}

bool C_VCAConfigDecoder::GetRecord17(std::uint8_t* a, std::uint16_t* b, std::uint8_t* c, C_ZLMBitStream* rest) const
{
    C_ZLMBitStream s;
    if (!a || !b || !c || !rest || !Payload(17, &s) || !s.ReadU8(a) || !s.ReadU16(b) || !s.ReadU8(c))
        return false;
    s.Rebase();
    *rest = s;
    return true;
}

// Copies the remaining bytes into the record, unlike GetRecord17, whose result points into the
// blob. Data longer than kMaxData is refused, though a, b and c have been set by then.
bool C_VCAConfigDecoder::GetRecord17Data(VcaRecord17* r) const
{
    C_ZLMBitStream rest;
    if (!r || !GetRecord17(&r->a, &r->b, &r->c, &rest) || rest.Size() > VcaRecord17::kMaxData)
        return false;
    r->length = static_cast<std::uint16_t>(rest.Size());
    return rest.ReadBytes(r->data, rest.Size());
}

// The count byte has to be 0, and exactly two points follow.
bool C_VCAConfigDecoder::GetRecord20(VcaLine* r) const
{
    C_ZLMBitStream s;
    std::uint8_t count = 0;
    return r && Payload(20, &s) && s.ReadU16(&r->id) && ReadDuration(s, &r->duration) && s.ReadU8(&r->b1) &&
           s.ReadU8(&count) && count == 0 && ReadPoints(s, 2, r->x, r->y);
}

bool C_VCAConfigDecoder::GetRecord10(VcaRecord10* r) const
{
    C_ZLMBitStream s;
    if (!r || !Payload(10, &s))
        return false;
    // The length tells the two layouts apart. A 6-byte record has a 16-bit time that is multiplied
    // by 90000, so 10 becomes 900000; otherwise the 32-bit value is taken as it stands.
    if (m_length == 6) {
        std::uint16_t seconds = 0;
        if (!s.ReadU16(&r->a) || !s.ReadU16(&seconds) || !s.ReadU16(&r->b))
            return false;
        r->value = seconds * 90000u;
        return true;
    }
    return s.ReadU16(&r->a) && s.ReadU32(&r->value) && s.ReadU16(&r->b);
}

bool C_VCAConfigDecoder::GetRecord2(VcaPolygon* r) const
{
    C_ZLMBitStream s;
    std::uint8_t countByte = 0;
    if (!r || !Payload(2, &s) || !s.ReadU16(&r->id) || !ReadDuration(s, &r->duration) || !s.ReadU8(&r->b1) ||
        !s.ReadU8(&r->b2) || !s.ReadU8(&countByte))
        return false;
    // The field could name up to 34 points; the record holds 16.
    const unsigned n = (countByte & 31u) + 3;
    if (n > VcaPolygon::kMaxPoints)
        return false;
    r->count = static_cast<std::uint8_t>(n);
    return ReadPoints(s, n, r->x, r->y);
}

// The wire order is not the order of the field names: f12 comes before f11. WriteRecord29 uses the
// same sequence.
bool C_VCAConfigDecoder::GetRecord29(VcaRecord29* r) const
{
    C_ZLMBitStream s;
    return r && Payload(29, &s) && s.ReadU16(&r->f0) && s.ReadU16(&r->f8) && s.ReadU8(&r->f10) && s.ReadU8(&r->f12) &&
           s.ReadU8(&r->f11) && s.ReadU8(&r->f13) && s.ReadU16(&r->f14) && s.ReadU16(&r->f16) && s.ReadU8(&r->f18) &&
           s.ReadU8(&r->f19) && s.ReadU16(&r->f20);
}

bool C_VCAConfigDecoder::GetRecord21(VcaRoute* r) const
{
    C_ZLMBitStream s;
    std::uint8_t countByte = 0;
    if (!r || !Payload(21, &s) || !s.ReadU16(&r->id) || !ReadDuration(s, &r->duration) || !s.ReadU8(&r->e1) ||
        !s.ReadU8(&r->e3) || !s.ReadU8(&r->e2) || !s.ReadU8(&countByte))
        return false;
    // The low five bits hold the number of points less 2, so 1 means 3 points. They can name up to
    // 33, hence the check against the arrays before anything is stored.
    const unsigned n = (countByte & 31u) + 2;
    if (n > VcaRoute::kMaxPoints)
        return false;
    r->count = static_cast<std::uint8_t>(n);
    for (unsigned i = 0; i < n; ++i)
        if (!s.ReadU16(&r->p0[i]) || !s.ReadU16(&r->p1[i]) || !s.ReadU16(&r->p2[i]))
            return false;
    return true;
}

bool C_VCAConfigDecoder::GetRecord13(VcaRecord13* r) const
{
    C_ZLMBitStream s;
    return r && Payload(13, &s) && s.ReadU16(&r->a) && s.ReadU8(&r->b);
}

bool C_VCAConfigDecoder::GetRecord19(VcaRecord19* r) const
{
    C_ZLMBitStream s;
    std::uint8_t version = 1;
    // Only version 0 is accepted. The two coded arrays follow each other, the second starting on
    // the next whole byte after the first.
    return r && Payload(19, &s) && s.ReadU16(&r->v[0]) && s.ReadU16(&r->v[1]) && s.ReadU16(&r->v[2]) &&
           s.ReadU8(&version) && version == 0 && ReadCoded(s, r->array128, 128) && ReadCoded(s, r->array16, 16);
}

bool C_VCAConfigDecoder::GetRecord34(VcaPolygonSet* r) const
{
    C_ZLMBitStream s;
    if (!r || !Payload(34, &s) || !s.ReadU8(&r->count) || r->count > VcaPolygonSet::kMaxPolygons)
        return false;
    for (unsigned p = 0; p < r->count; ++p) {
        std::uint8_t b = 0;
        if (!s.ReadU8(&b))
            return false;
        // One byte per polygon: the low five bits are the number of points less 3, and the top bit
        // is the flag inverted. 0x82 means 5 points and a false flag.
        const unsigned n = (b & 31u) + 3;
        if (n > VcaPolygonSet::kMaxPoints)
            return false;
        r->flag[p] = !(b & 0x80);
        r->points[p] = static_cast<std::uint8_t>(n);
        if (!ReadPoints(s, n, r->x[p], r->y[p]))
            return false;
    }
    return true;
}

// ---- C_VCAConfigEncoder

bool C_VCAConfigEncoder::BeginWrite(std::uint32_t formatId)
{
    // Goes back to the start of the buffer, so a second call overwrites the earlier blob.
    m_out.Seek(0);
    return m_out.WriteU32(formatId);
}

// Takes the bytes from the cursor's base up to its position, counting a partly used byte as whole.
bool C_VCAConfigEncoder::WriteRecordFrom(std::uint16_t kind, const C_ZLMBitStream& cursor)
{
    return WriteRecord(kind, cursor.Base(), cursor.UsedBytes());
}

bool C_VCAConfigEncoder::WriteRecord(std::uint16_t kind, const std::uint8_t* bytes, std::uint32_t length)
{
    // The length field has 16 bits, so longer payloads are refused before anything is written.
    if ((!bytes && length) || length > 0xFFFF || m_out.RemainingBytes() < 4 + std::uint64_t(length))
        return false;
    std::uint8_t* at = m_out.Current();
    // The payload is moved before the header is stored, because the source may overlap the output
    // and the header would overwrite its bytes. For a payload made by Build the source is already
    // in place.
    if (length)
        std::memmove(at + 4, bytes, length);
    StoreBe16(at, kind);
    StoreBe16(at + 2, static_cast<std::uint16_t>(length));
    return m_out.SkipBytes(4 + length);
}

// Four zero bytes, the marker at which NextRecord stops.
bool C_VCAConfigEncoder::EndWrite()
{
    return WriteRecord(0, nullptr, 0);
}

// Gives the body a cursor 4 bytes past the output position, leaving space for the header. The
// length comes from how far the body has written. m_out moves only in WriteRecord, so after a
// failed body the next record starts at the same place, over whatever was left there.
template <class Body> bool C_VCAConfigEncoder::Build(std::uint16_t kind, Body body)
{
    if (m_out.RemainingBytes() < 4)
        return false;
    C_ZLMBitStream p(m_out.Current() + 4, m_out.RemainingBytes() - 4);
    return body(p) && WriteRecordFrom(kind, p);
}

// Writes the kind 0 layout whatever r.kind says, so the fields found only in kind 36 are not
// stored. The ratios are worked out first, and a scale of 0 fails before any output.
bool C_VCAConfigEncoder::WriteRecord0(const VcaRecord0& r)
{
    std::uint32_t ratio1 = 0, ratio2 = 0;
    if (!RatioFromScale(r.second[0], r.scale1, &ratio1) || !RatioFromScale(r.second[1], r.scale2, &ratio2))
        return false;
    return Build(0, [&](C_ZLMBitStream& s) {
        bool ok =
            s.WriteU16(r.second[0]) && s.WriteU16(r.second[1]) && s.WriteU16(r.first[0]) && s.WriteU16(r.first[1]);
        for (std::uint32_t v : r.values)
            ok = ok && s.WriteU32(v);
        ok = ok && s.WriteU32(ratio1) && s.WriteU32(ratio2);
        // The flag itself is not written; GetRecord0 recognises the mask by the bytes that follow
        // the ratios.
        return ok && (!(r.flags & VcaRecord0::kHasMask) || WriteMask(s, r.mask));
    });
}

bool C_VCAConfigEncoder::WriteRecord16From(const C_ZLMBitStream& cursor, std::uint8_t prefix)
{
    return WriteRecord16(cursor.Base(), cursor.UsedBytes(), prefix);
}

// With a length of 0 the bytes may be null, and the record holds just the prefix.
bool C_VCAConfigEncoder::WriteRecord16(const std::uint8_t* bytes, std::uint32_t length, std::uint8_t prefix)
{
    return Build(16,
                 [&](C_ZLMBitStream& s) { return s.WriteU8(prefix) && (length == 0 || s.WriteBytes(bytes, length)); });
}

bool C_VCAConfigEncoder::WriteRecord17(const VcaRecord17& r)
{
    if (r.length > VcaRecord17::kMaxData)
        return false;
    return Build(17, [&](C_ZLMBitStream& s) {
        return s.WriteU8(r.a) && s.WriteU16(r.b) && s.WriteU8(r.c) && (r.length == 0 || s.WriteBytes(r.data, r.length));
    });
}

bool C_VCAConfigEncoder::WriteRecord20(const VcaLine& r)
{
    return Build(20, [&](C_ZLMBitStream& s) {
        // The fixed 0 is the count byte that GetRecord20 insists on.
        return s.WriteU16(r.id) && s.WriteU16(DurationWireFromTicks(r.duration)) && s.WriteU8(r.b1) && s.WriteU8(0) &&
               WritePoints(s, 2, r.x, r.y);
    });
}

// Writes the 8-byte layout. GetRecord10 tells it from the 6-byte one by its length and takes the
// value unscaled.
bool C_VCAConfigEncoder::WriteRecord10(const VcaRecord10& r)
{
    return Build(10, [&](C_ZLMBitStream& s) { return s.WriteU16(r.a) && s.WriteU32(r.value) && s.WriteU16(r.b); });
}

bool C_VCAConfigEncoder::WriteRecord2(const VcaPolygon& r)
{
    // The count is stored less 3, so 4 points are written as 1; a count below 3 would wrap around.
    if (r.count < 3 || r.count > VcaPolygon::kMaxPoints)
        return false;
    return Build(2, [&](C_ZLMBitStream& s) {
        return s.WriteU16(r.id) && s.WriteU16(DurationWireFromTicks(r.duration)) && s.WriteU8(r.b1) &&
               s.WriteU8(r.b2) && s.WriteU8(static_cast<std::uint8_t>(r.count - 3)) &&
               WritePoints(s, r.count, r.x, r.y);
    });
}

bool C_VCAConfigEncoder::WriteRecord29(const VcaRecord29& r)
{
    return Build(29, [&](C_ZLMBitStream& s) {
        return s.WriteU16(r.f0) && s.WriteU16(r.f8) && s.WriteU8(r.f10) && s.WriteU8(r.f12) && s.WriteU8(r.f11) &&
               s.WriteU8(r.f13) && s.WriteU16(r.f14) && s.WriteU16(r.f16) && s.WriteU8(r.f18) && s.WriteU8(r.f19) &&
               s.WriteU16(r.f20);
    });
}

bool C_VCAConfigEncoder::WriteRecord21(const VcaRoute& r)
{
    // The same scheme as the polygon, but stored less 2, as GetRecord21 adds 2.
    if (r.count < 2 || r.count > VcaRoute::kMaxPoints)
        return false;
    return Build(21, [&](C_ZLMBitStream& s) {
        bool ok = s.WriteU16(r.id) && s.WriteU16(DurationWireFromTicks(r.duration)) && s.WriteU8(r.e1) &&
                  s.WriteU8(r.e3) && s.WriteU8(r.e2) && s.WriteU8(static_cast<std::uint8_t>(r.count - 2));
        for (unsigned i = 0; ok && i < r.count; ++i)
            ok = s.WriteU16(r.p0[i]) && s.WriteU16(r.p1[i]) && s.WriteU16(r.p2[i]);
        return ok;
    });
}

bool C_VCAConfigEncoder::WriteRecord13(const VcaRecord13& r)
{
    return Build(13, [&](C_ZLMBitStream& s) { return s.WriteU16(r.a) && s.WriteU8(r.b); });
}

bool C_VCAConfigEncoder::WriteRecord38(const VcaRecord38& r)
{
    return Build(38, [&](C_ZLMBitStream& s) {
        bool ok = s.WriteU16(r.a);
        // After the first failed write ok stays false, and the remaining values are passed over.
        for (std::uint32_t v : r.values)
            ok = ok && s.WriteU32(v);
        return ok && s.WriteBytes(r.bytes, sizeof r.bytes);
    });
}

// The 0 is the version that GetRecord19 checks. The 128 bytes are coded with code 1 and the 16
// bytes with code 2.
bool C_VCAConfigEncoder::WriteRecord19(const VcaRecord19& r)
{
    return Build(19, [&](C_ZLMBitStream& s) {
        return s.WriteU16(r.v[0]) && s.WriteU16(r.v[1]) && s.WriteU16(r.v[2]) && s.WriteU8(0) &&
               WriteCoded(s, 1, r.array128, 128) && WriteCoded(s, 2, r.array16, 16);
    });
}

// Starts like record 19, with three numbers and a 0 byte, but carries a single coded array of 192
// bytes.
bool C_VCAConfigEncoder::WriteRecord22(const VcaRecord22& r)
{
    return Build(22, [&](C_ZLMBitStream& s) {
        return s.WriteU16(r.v[0]) && s.WriteU16(r.v[1]) && s.WriteU16(r.v[2]) && s.WriteU8(0) &&
               WriteCoded(s, 1, r.array192, 192);
    });
}

bool C_VCAConfigEncoder::WriteRecord34(const VcaPolygonSet& r)
{
    if (r.count > VcaPolygonSet::kMaxPolygons)
        return false;
    // All counts are checked before writing, since each is stored less 3 beside the flag bit.
    for (unsigned p = 0; p < r.count; ++p)
        if (r.points[p] < 3 || r.points[p] > VcaPolygonSet::kMaxPoints)
            return false;
    return Build(34, [&](C_ZLMBitStream& s) {
        bool ok = s.WriteU8(r.count);
        // The flag is stored inverted: a false flag with 5 points gives 0x80 | 2, or 0x82.
        for (unsigned p = 0; ok && p < r.count; ++p)
            ok = s.WriteU8(static_cast<std::uint8_t>((r.flag[p] ? 0 : 0x80) | (r.points[p] - 3))) &&
                 WritePoints(s, r.points[p], r.x[p], r.y[p]);
        return ok;
    });
}

// The payload has a fixed size of 10 bytes: 2 for a, 4 for b and 4 for c.
bool C_VCAConfigEncoder::WriteRecord33(const VcaRecord33& r)
{
    return Build(33, [&](C_ZLMBitStream& s) {
        return s.WriteU16(r.a) && s.WriteU8(r.b[0]) && s.WriteU8(r.b[1]) && s.WriteU8(r.b[2]) && s.WriteU8(r.b[3]) &&
               s.WriteU32(r.c);
    });
}

} // namespace vca
