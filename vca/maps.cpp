/*
 * Reads and writes grids of cells in a bit stream: motion maps, block-tracking maps and their
 * polar form. A plain reader takes a header whose six values share one field width, refuses a grid
 * larger than the record, then fills the cells row by row; the matching writer puts out the same
 * order of bits. The two coder classes decode compressed maps instead, and accept a record only if
 * its columns and rows equal those of their own header, which NewMap sets. Those maps give cell
 * positions as alternating runs, and the polar one adds Huffman-coded differences from
 * predictions.
 */
#include "vca/maps.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "vca/huffman.h"

namespace vca {

namespace {

// Byte k of entry b (in memory order) is bit 7 - k of b: the cells of eight bits, first bit first.
static_assert(std::endian::native == std::endian::little);
// An entry is stored over eight cells with one copy, so shift 8 * k must land at byte k in memory,
// as it does on a little-endian machine. For b = 0xA0 bits 7 and 5 are set and the entry is
// 0x10001: cells 0 and 2 are 1.
constexpr auto kBitsToCells = [] {
    std::array<std::uint64_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b)
        for (unsigned k = 0; k < 8; ++k)
            table[b] |= static_cast<std::uint64_t>((b >> (7 - k)) & 1) << (8 * k);
    return table;
}();

bool ReadHeaderValues(C_ZLMBitStream& s, unsigned widthBits, ZlmMapHeader* h)
{
    std::uint32_t d = 0;
    if (!s.ReadBits(widthBits, &d))
        return false;
    // The code is the number of hex digits less one: d = 2 means 12-bit fields. A 2-bit code
    // reaches 16-bit values, a 3-bit code 32-bit values.
    const unsigned n = 4 * (d + 1);
    std::uint32_t* v[6] = {&h->columns, &h->rows, &h->g3, &h->g4, &h->g5, &h->g6};
    for (std::uint32_t* p : v)
        if (!s.ReadBits(n, p))
            return false;
    return true;
}

bool WriteHeaderValues(C_ZLMBitStream& s, unsigned widthBits, const ZlmMapHeader& h)
{
    // The OR of the values has the same top bit as the largest, so one width suits all six. With
    // 42 (0x2A) and 300 (0x12C) the OR is 0x12E, three digits, giving d = 2 and 12-bit fields.
    const std::uint32_t d = HexDigits(h.Or()) - 1;
    if (d >= (1u << widthBits))
        return false;
    const unsigned n = 4 * (d + 1);
    bool ok = s.WriteBits(d, widthBits);
    for (std::uint32_t v : {h.columns, h.rows, h.g3, h.g4, h.g5, h.g6})
        ok = ok && s.WriteBits(v, n);
    return ok;
}

// Only upper bounds are checked: zero columns or rows pass, so code that loops over cells must
// cope with an empty grid.
bool Fits(const ZlmMapHeader& h, std::uint32_t columns, std::uint32_t rows)
{
    return h.columns <= columns && h.rows <= rows;
}

// A run length: chunks of `width` bits, each followed by a continuation bit, least significant
// chunk first; the run is the number plus 1.
bool ReadRun(C_ZLMBitStream& s, unsigned width, std::uint64_t* run)
{
    std::uint64_t value = 0;
    for (unsigned shift = 0;; shift += width) {
        std::uint32_t chunk = 0;
        bool more = false;
        // The shift limit keeps a chunk inside the 64-bit value. With width 3, chunks 5 and 1 give
        // 5 + 8 = 13, hence a run of 14.
        if (shift >= 48 || !s.ReadBits(width, &chunk) || !s.ReadBit(&more))
            return false;
        value |= std::uint64_t(chunk) << shift;
        if (!more)
            break;
    }
    *run = value + 1;
    return true;
}

// Runs of alternating value over `cells` cells; `put(index, value)` for every cell of value 1.
template <class Put>
bool ReadRuns(C_ZLMBitStream& s, unsigned evenWidth, unsigned oddWidth, std::uint64_t cells, Put put)
{
    // One bit gives the value of the first run, and later runs flip it. Cells of value 0 are
    // passed over without a call to `put`, so the caller must clear its grid first.
    bool value = false;
    if (!s.ReadBit(&value))
        return false;
    std::uint64_t at = 0;
    for (unsigned index = 0; at < cells; ++index, value = !value) {
        std::uint64_t run = 0;
        // The width follows the run's position, not its value: runs 0, 2, 4 use evenWidth. A run
        // past the end of the grid is an error and is not clipped, so `put` never gets an index
        // outside it.
        if (!ReadRun(s, index % 2 ? oddWidth : evenWidth, &run) || run > cells - at)
            return false;
        if (value)
            for (std::uint64_t i = 0; i < run; ++i)
                put(at + i);
        at += run;
    }
    return true;
}

int CircularDistance(unsigned a, unsigned b)
{
    // Angles wrap at 32 steps, so the longer way round is folded back: for 31 and 1 the difference
    // is 30, which becomes -2 and then 2.
    const int d = static_cast<int>((a - b) & 31);
    return std::abs(d >= 16 ? d - 32 : d);
}

} // namespace

template <std::uint32_t C, std::uint32_t R> bool ReadMotionMap(C_ZLMBitStream& s, C_ZLMMotionMapOf<C, R>* map)
{
    bool bytes = false;
    ZlmMapHeader h;
    // The grid must be checked against C and R before any cell is stored, because the loops below
    // index the arrays by the header's sizes alone.
    if (!map || !s.ReadBit(&bytes) || !ReadHeaderValues(s, 3, &h) || !Fits(h, C, R))
        return false;
    map->byteCells = bytes;
    map->header = h;
    if (bytes) {
        s.Align();
        for (std::uint32_t r = 0; r < h.rows; ++r)
            if (!s.ReadBytes(map->cells[r], h.columns))
                return false;
        return true;
    }
    // One bit per cell. A day of maps is billions of cells: when every cell's bit is there, they
    // are spread from whole words, eight cells a table entry.
    const std::uint32_t cells = h.columns * h.rows;
    if (s.RemainingBits() >= cells) {
        const std::uint8_t* base = s.Base();
        const std::uint64_t size = s.Size();
        // At least 57 bits from `pos`, the first in the top bit; past the end reads as zeros.
        const auto bitsAt = [&](std::uint64_t pos) {
            // Shifting out up to 7 leading bits of a 64-bit word leaves at least 57, enough for a
            // span of 56 cells.
            const std::uint64_t q = pos >> 3;
            std::uint64_t w = 0;
            if (q + 8 <= size) {
                std::memcpy(&w, base + q, 8);
                w = __builtin_bswap64(w);
            } else {
                for (std::uint64_t k = 0; k < 8; ++k)
                    w = w << 8 | (q + k < size ? base[q + k] : 0);
            }
            return w << (pos & 7);
        };
        std::uint64_t at = s.BitOffset();
        for (std::uint32_t r = 0; r < h.rows; ++r) {
            std::uint8_t* row = map->cells[r];
            for (std::uint32_t c = 0; c < h.columns;) {
                const std::uint64_t w = bitsAt(at);
                const std::uint32_t span = std::min<std::uint32_t>(h.columns - c, 56);
                std::uint32_t k = 0;
                // The 8-byte copy runs only while eight cells of the span remain, so it cannot
                // spill past the row's last column. A row of 42 cells takes five entries for cells
                // 0 to 39, and the loop below sets cells 40 and 41 singly.
                for (; k + 8 <= span; k += 8) {
                    const std::uint64_t spread = kBitsToCells[(w >> (56 - k)) & 0xFF];
                    std::memcpy(row + c + k, &spread, 8);
                }
                for (; k < span; ++k)
                    row[c + k] = static_cast<std::uint8_t>((w >> (63 - k)) & 1);
                c += span;
                at += span;
            }
        }
        // The loop read the raw bytes without moving the stream, so it must be moved past the
        // cells before it is aligned.
        s.SkipBits(cells);
        s.Align();
        return true;
    }
    // Too few bits for the map: read as far as they go, in words of up to 32 cells.
    for (std::uint32_t i = 0; i < cells;) {
        const unsigned n = std::min<std::uint32_t>(32, cells - i);
        std::uint32_t word = 0;
        if (!s.ReadBits(n, &word))
            return false;
        for (unsigned k = 0; k < n; ++k, ++i)
            map->cells[i / h.columns][i % h.columns] = (word >> (n - 1 - k)) & 1;
    }
    s.Align();
    return true;
}

template <std::uint32_t C, std::uint32_t R> bool WriteMotionMap(C_ZLMBitStream& s, const C_ZLMMotionMapOf<C, R>& map)
{
    const ZlmMapHeader& h = map.header;
    if (!Fits(h, C, R) || !s.WriteBit(map.byteCells) || !WriteHeaderValues(s, 3, h))
        return false;
    if (map.byteCells)
        s.Align();
    // In the bit form any nonzero cell is written as 1, so other values do not survive a round
    // trip; the byte form keeps them.
    for (std::uint32_t r = 0; r < h.rows; ++r)
        for (std::uint32_t c = 0; c < h.columns; ++c)
            if (!(map.byteCells ? s.WriteBits(map.cells[r][c], 8) : s.WriteBit(map.cells[r][c] != 0)))
                return false;
    s.Align();
    return true;
}

template <std::uint32_t C, std::uint32_t R>
bool ReadBlockTrackingMap(C_ZLMBitStream& s, C_ZLMBlockTrackingMapOf<C, R>* map)
{
    ZlmMapHeader h;
    if (!map || !ReadHeaderValues(s, 2, &h) || !Fits(h, C, R))
        return false;
    map->header = h;
    s.Align();
    for (std::uint32_t r = 0; r < h.rows; ++r)
        for (std::uint32_t c = 0; c < h.columns; ++c) {
            bool flag = false;
            std::int32_t a = 0, b = 0;
            std::uint32_t v = 0;
            // A cell is 1 + 9 + 9 + 13 = 32 bits, so after the alignment each one starts on a byte
            // boundary. The signed fields span -256 to 255 and the last reaches 8191, so the casts
            // below lose nothing.
            if (!s.ReadBit(&flag) || !s.ReadSignedBits(9, &a) || !s.ReadSignedBits(9, &b) || !s.ReadBits(13, &v))
                return false;
            map->flag[r][c] = flag;
            map->first[r][c] = static_cast<std::int16_t>(a);
            map->second[r][c] = static_cast<std::int16_t>(b);
            map->value[r][c] = static_cast<std::uint16_t>(v);
        }
    s.Align();
    return true;
}

template <std::uint32_t C, std::uint32_t R>
bool WriteBlockTrackingMap(C_ZLMBitStream& s, const C_ZLMBlockTrackingMapOf<C, R>& map)
{
    const ZlmMapHeader& h = map.header;
    if (!Fits(h, C, R))
        return false;
    // All cells are checked before the header is written, so a value too large for its field
    // leaves the stream as it was.
    for (std::uint32_t r = 0; r < h.rows; ++r)
        for (std::uint32_t c = 0; c < h.columns; ++c)
            if (map.first[r][c] < -256 || map.first[r][c] > 255 || map.second[r][c] < -256 || map.second[r][c] > 255 ||
                map.value[r][c] >= 8192)
                return false;
    if (!WriteHeaderValues(s, 2, h))
        return false;
    s.Align();
    for (std::uint32_t r = 0; r < h.rows; ++r)
        for (std::uint32_t c = 0; c < h.columns; ++c)
            if (!s.WriteBit(map.flag[r][c] != 0) ||
                !s.WriteBits(static_cast<std::uint32_t>(map.first[r][c]) & 0x1FF, 9) ||
                !s.WriteBits(static_cast<std::uint32_t>(map.second[r][c]) & 0x1FF, 9) ||
                !s.WriteBits(map.value[r][c], 13))
                return false;
    s.Align();
    return true;
}

template <std::uint32_t C, std::uint32_t R>
bool ReadBlockTrackingMapPolar(C_ZLMBitStream& s, C_ZLMBlockTrackingMapPolarOf<C, R>* map)
{
    ZlmMapHeader h;
    std::uint32_t mw = 0, aw = 0, v14 = 0;
    // The widths are stored in the stream, yet the cell reads below and the packing in Cell are
    // fixed at 2 and 5 bits, so any other pair is refused.
    if (!map || !ReadHeaderValues(s, 2, &h) || !Fits(h, C, R) || !s.ReadBits(4, &mw) || !s.ReadBits(4, &aw) ||
        !s.ReadBits(14, &v14) || mw != 2 || aw != 5)
        return false;
    map->header = h;
    map->magnitudeWidth = 2;
    map->angleWidth = 5;
    map->value14 = static_cast<std::uint16_t>(v14);
    s.Align();
    for (std::uint32_t r = 0; r < h.rows; ++r)
        for (std::uint32_t c = 0; c < h.columns; ++c) {
            bool valid = false, flag = false;
            std::uint32_t mag = 0, angle = 0;
            if (!s.ReadBit(&valid))
                return false;
            if (valid && (!s.ReadBit(&flag) || !s.ReadBits(2, &mag) || !s.ReadBits(5, &angle)))
                return false;
            // Cell sets the top bit, which keeps a present cell of magnitude 0 and angle 0 (0x80)
            // apart from an absent one (0). Magnitude 2 with angle 5 packs as 0x80 | 0x40 | 5 =
            // 0xC5. The flag is stored for absent cells too, so no old one survives.
            map->cells[r][c] = valid ? C_ZLMBlockTrackingMapPolarOf<C, R>::Cell(mag, angle) : 0;
            map->SetFlag(r, c, valid && flag);
        }
    s.Align();
    return true;
}

template <std::uint32_t C, std::uint32_t R>
bool WriteBlockTrackingMapPolar(C_ZLMBitStream& s, const C_ZLMBlockTrackingMapPolarOf<C, R>& map)
{
    const ZlmMapHeader& h = map.header;
    if (!Fits(h, C, R) || map.magnitudeWidth != 2 || map.angleWidth != 5 || map.value14 >= (1u << 14))
        return false;
    if (!WriteHeaderValues(s, 2, h) || !s.WriteBits(2, 4) || !s.WriteBits(5, 4) || !s.WriteBits(map.value14, 14))
        return false;
    s.Align();
    for (std::uint32_t r = 0; r < h.rows; ++r)
        for (std::uint32_t c = 0; c < h.columns; ++c) {
            const std::uint8_t cell = map.cells[r][c];
            const bool valid = cell & C_ZLMBlockTrackingMapPolarOf<C, R>::kValid;
            if (!s.WriteBit(valid))
                return false;
            if (valid &&
                (!s.WriteBit(map.Flag(r, c)) || !s.WriteBits((cell >> 5) & 3, 2) || !s.WriteBits(cell & 31, 5)))
                return false;
        }
    s.Align();
    return true;
}

// The templates are defined in a .cpp file, so other sources can link only to the sizes
// instantiated here; a new size needs its own six lines.
template bool ReadMotionMap(C_ZLMBitStream&, C_ZLMMotionMap*);
template bool WriteMotionMap(C_ZLMBitStream&, const C_ZLMMotionMap&);
template bool ReadBlockTrackingMap(C_ZLMBitStream&, C_ZLMBlockTrackingMap*);
template bool WriteBlockTrackingMap(C_ZLMBitStream&, const C_ZLMBlockTrackingMap&);
template bool ReadBlockTrackingMapPolar(C_ZLMBitStream&, C_ZLMBlockTrackingMapPolar*);
template bool WriteBlockTrackingMapPolar(C_ZLMBitStream&, const C_ZLMBlockTrackingMapPolar&);
template bool ReadMotionMap(C_ZLMBitStream&, C_ZLMMotionMap64*);
template bool WriteMotionMap(C_ZLMBitStream&, const C_ZLMMotionMap64&);
template bool ReadBlockTrackingMap(C_ZLMBitStream&, C_ZLMBlockTrackingMap64*);
template bool WriteBlockTrackingMap(C_ZLMBitStream&, const C_ZLMBlockTrackingMap64&);
template bool ReadBlockTrackingMapPolar(C_ZLMBitStream&, C_ZLMBlockTrackingMapPolar64*);
template bool WriteBlockTrackingMapPolar(C_ZLMBitStream&, const C_ZLMBlockTrackingMapPolar64&);

// ---- compressed forms

bool C_ZLMMotionMapCoder::ReadHeader(C_ZLMBitStream& s, ZlmMapHeader* header)
{
    if (!header || !ReadHeaderValues(s, 2, header))
        return false;
    s.Align();
    return true;
}

void C_ZLMMotionMapCoder::NewMap(C_ZLMMotionMap* map) const
{
    *map = C_ZLMMotionMap{};
    map->header = m_header;
}

bool C_ZLMMotionMapCoder::Decode(C_ZLMBitStream& s, C_ZLMMotionMap* map) const
{
    if (!map)
        return false;
    // Clearing comes before the checks, so a refused record does not keep older cells. ReadRuns
    // needs it as well, since it reports cells of value 1 only.
    for (auto& row : map->cells)
        for (auto& cell : row)
            cell = 0;
    if (map->header.columns != m_header.columns || map->header.rows != m_header.rows || !Fits(m_header, 42, 42))
        return false;
    std::uint32_t a = 0, b = 0;
    if (!s.ReadBits(3, &a))
        return false;
    if (a == 0) {
        map->header = m_header;
        s.Align();
        return true;
    }
    if (!s.ReadBits(3, &b))
        return false;
    const std::uint32_t columns = m_header.columns;
    // `a` is the chunk width of runs 0, 2, 4 and `b` that of the runs between, whichever value
    // they hold.
    const bool ok = ReadRuns(s, a, b, std::uint64_t(columns) * m_header.rows,
                             [&](std::uint64_t i) { map->cells[i / columns][i % columns] = 1; });
    s.Align();
    return ok;
}

bool C_ZLMBlockTrackingMapPolarCoder::ReadHeader(C_ZLMBitStream& s, ZlmMapHeader* header, std::uint8_t* magnitudeWidth,
                                                 std::uint8_t* angleWidth, std::uint16_t* value14)
{
    std::uint32_t mw = 0, aw = 0, v = 0;
    if (!header || !ReadHeaderValues(s, 2, header) || !s.ReadBits(4, &mw) || !s.ReadBits(4, &aw) || !s.ReadBits(14, &v))
        return false;
    if (magnitudeWidth)
        *magnitudeWidth = static_cast<std::uint8_t>(mw);
    if (angleWidth)
        *angleWidth = static_cast<std::uint8_t>(aw);
    if (value14)
        *value14 = static_cast<std::uint16_t>(v);
    s.Align();
    return true;
}

void C_ZLMBlockTrackingMapPolarCoder::NewMap(C_ZLMBlockTrackingMapPolar* map) const
{
    *map = C_ZLMBlockTrackingMapPolar{};
    map->header = m_header;
}

// Returns the given angle with the least total circular distance to the others; a tie goes to the
// smaller angle, and count 0 gives 0. For 30, 1 and 3 the totals are 8, 5 and 7, so the result is
// 1, where a plain mean would give 11.
std::uint8_t PredictAngle(const std::uint8_t* angles, unsigned count)
{
    std::uint8_t best = 0;
    int bestSum = -1;
    for (unsigned i = 0; i < count; ++i) {
        int sum = 0;
        for (unsigned j = 0; j < count; ++j)
            sum += CircularDistance(angles[i], angles[j]);
        if (bestSum < 0 || sum < bestSum || (sum == bestSum && angles[i] < best)) {
            bestSum = sum;
            best = angles[i];
        }
    }
    return best;
}

bool C_ZLMBlockTrackingMapPolarCoder::Decode(C_ZLMBitStream& s, C_ZLMBlockTrackingMapPolar* map) const
{
    if (!map)
        return false;
    for (auto& row : map->cells)
        for (auto& cell : row)
            cell = 0;
    for (auto& row : map->flags)
        for (auto& b : row)
            b = 0;
    if (map->header.columns != m_header.columns || map->header.rows != m_header.rows || !Fits(m_header, 38, 38))
        return false;
    std::uint32_t a = 0;
    if (!s.ReadBits(3, &a))
        return false;
    const std::uint32_t columns = m_header.columns, rows = m_header.rows;
    if (a == 0) {
        s.Align();
        return true;
    }
    bool valid[38][38] = {};
    std::uint32_t count = 0;
    if (!ReadRuns(s, a + 1, a + 1, std::uint64_t(columns) * rows, [&](std::uint64_t i) {
            valid[i / columns][i % columns] = true;
            ++count;
        }))
        return false;
    if (count) {
        std::uint32_t defaultAngle = 0, defaultMagnitude = 0;
        if (!s.ReadBits(5, &defaultAngle) || !s.ReadBits(2, &defaultMagnitude))
            return false;
        std::uint8_t angles[38 * 38], magnitudes[38 * 38];
        // HuffmanDecode works on the raw bytes from a bit offset and returns the bits it used, 0
        // on failure. The magnitudes begin right where the angles end, and the stream is moved
        // past both arrays in one step.
        const std::uint64_t at = s.BitOffset();
        const std::uint32_t angleBits =
            HuffmanDecode(3, s.Base(), s.Size(), angles, count, static_cast<std::uint32_t>(at));
        if (angleBits == 0)
            return false;
        const std::uint32_t magnitudeBits =
            HuffmanDecode(4, s.Base(), s.Size(), magnitudes, count, static_cast<std::uint32_t>(at + angleBits));
        if (magnitudeBits == 0 || !s.SkipBits(std::uint64_t(angleBits) + magnitudeBits))
            return false;
        std::uint32_t k = 0;
        for (std::uint32_t r = 0; r < rows; ++r)
            for (std::uint32_t c = 0; c < columns; ++c) {
                if (!valid[r][c])
                    continue;
                std::uint8_t near[4];
                unsigned n = 0, magnitudeSum = 0;
                // Upper left, upper, left and upper right: scanning row by row has already given
                // all four their final values, so no prediction depends on a cell still to come.
                const int dr[4] = {-1, -1, 0, -1}, dc[4] = {-1, 0, -1, 1};
                for (int i = 0; i < 4; ++i) {
                    const int rr = static_cast<int>(r) + dr[i], cc = static_cast<int>(c) + dc[i];
                    if (rr < 0 || cc < 0 || cc >= static_cast<int>(columns))
                        continue;
                    const std::uint8_t cell = map->cells[rr][cc];
                    const unsigned mag = (cell >> 5) & 3;
                    // An absent cell is stored as 0, so this test skips it together with present
                    // cells of magnitude 0.
                    if (mag == 0)
                        continue;
                    near[n++] = cell & 31;
                    magnitudeSum += mag;
                }
                const unsigned predictedAngle = n ? PredictAngle(near, n) : defaultAngle;
                const unsigned predictedMagnitude = n ? magnitudeSum / n : defaultMagnitude;
                // The symbols are differences with an offset: 16 leaves the angle as predicted,
                // and 2 the magnitude. A predicted angle of 1 with symbol 18 gives -33, which the
                // mask wraps to 31.
                const unsigned angle = (predictedAngle - angles[k] - 16) & 31;
                const unsigned magnitude = (predictedMagnitude - magnitudes[k] + 2) & 3;
                map->cells[r][c] = C_ZLMBlockTrackingMapPolar::Cell(magnitude, angle);
                ++k;
            }
    }
    s.Align();
    return true;
}

} // namespace vca
