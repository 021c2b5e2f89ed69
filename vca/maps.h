// Grids over the picture: the motion map (tag 3), the block-tracking map (tag 49), its polar
// form (tag 52), and the compressed, time-stamped forms of the trajectory layer (tags 55, 53).
#pragma once

#include <cstdint>

#include "vca/bitstream.h"

namespace vca {

struct ZlmMapHeader {
    std::uint32_t columns = 0, rows = 0, g3 = 0, g4 = 0, g5 = 0, g6 = 0;
    std::uint32_t Or() const { return columns | rows | g3 | g4 | g5 | g6; }
    bool operator==(const ZlmMapHeader&) const = default;
};

// The records hold maps up to a fixed grid; the plain-form coders serve every grid size below.
template <std::uint32_t Columns, std::uint32_t Rows> struct C_ZLMMotionMapOf {
    static constexpr std::uint32_t kMaxColumns = Columns, kMaxRows = Rows;
    bool byteCells = false;
    ZlmMapHeader header;
    std::uint8_t cells[Rows][Columns] = {};
};

template <std::uint32_t Columns, std::uint32_t Rows> struct C_ZLMBlockTrackingMapOf {
    static constexpr std::uint32_t kMaxColumns = Columns, kMaxRows = Rows;
    ZlmMapHeader header;
    std::uint8_t flag[Rows][Columns] = {};
    std::int16_t first[Rows][Columns] = {};
    std::int16_t second[Rows][Columns] = {};
    std::uint16_t value[Rows][Columns] = {};
};

template <std::uint32_t Columns, std::uint32_t Rows> struct C_ZLMBlockTrackingMapPolarOf {
    static constexpr std::uint32_t kMaxColumns = Columns, kMaxRows = Rows;
    static constexpr std::uint8_t kValid = 0x80;
    ZlmMapHeader header;
    std::uint8_t magnitudeWidth = 2;
    std::uint8_t angleWidth = 5;
    std::uint16_t value14 = 12;
    // bit 7 valid, bits 6..5 magnitude, bits 4..0 angle
    std::uint8_t cells[Rows][Columns] = {};
    std::uint8_t flags[Rows][(Columns + 7) / 8] = {};

    bool Flag(unsigned row, unsigned column) const { return (flags[row][column / 8] >> (column % 8)) & 1; }
    void SetFlag(unsigned row, unsigned column, bool on)
    {
        std::uint8_t& b = flags[row][column / 8];
        b = on ? static_cast<std::uint8_t>(b | 1u << (column % 8))
               : static_cast<std::uint8_t>(b & ~(1u << (column % 8)));
    }
    static std::uint8_t Cell(unsigned magnitude, unsigned angle)
    {
        return static_cast<std::uint8_t>(kValid | (magnitude & 3) << 5 | (angle & 31));
    }
};

using C_ZLMMotionMap = C_ZLMMotionMapOf<42, 42>;
using C_ZLMBlockTrackingMap = C_ZLMBlockTrackingMapOf<38, 38>;
using C_ZLMBlockTrackingMapPolar = C_ZLMBlockTrackingMapPolarOf<38, 38>;
// The replay proxy's decoder build keeps maps of up to 64 x 64 cells.
using C_ZLMMotionMap64 = C_ZLMMotionMapOf<64, 64>;
using C_ZLMBlockTrackingMap64 = C_ZLMBlockTrackingMapOf<64, 64>;
using C_ZLMBlockTrackingMapPolar64 = C_ZLMBlockTrackingMapPolarOf<64, 64>;

// Plain forms: the payload of one unit. Readers refuse grids beyond the record's capacity;
// writers refuse values their fields cannot hold.
// (Defined for the two record sizes above.)
template <std::uint32_t C, std::uint32_t R> bool ReadMotionMap(C_ZLMBitStream& s, C_ZLMMotionMapOf<C, R>* map);
template <std::uint32_t C, std::uint32_t R> bool WriteMotionMap(C_ZLMBitStream& s, const C_ZLMMotionMapOf<C, R>& map);
template <std::uint32_t C, std::uint32_t R>
bool ReadBlockTrackingMap(C_ZLMBitStream& s, C_ZLMBlockTrackingMapOf<C, R>* map);
template <std::uint32_t C, std::uint32_t R>
bool WriteBlockTrackingMap(C_ZLMBitStream& s, const C_ZLMBlockTrackingMapOf<C, R>& map);
template <std::uint32_t C, std::uint32_t R>
bool ReadBlockTrackingMapPolar(C_ZLMBitStream& s, C_ZLMBlockTrackingMapPolarOf<C, R>* map);
template <std::uint32_t C, std::uint32_t R>
bool WriteBlockTrackingMapPolar(C_ZLMBitStream& s, const C_ZLMBlockTrackingMapPolarOf<C, R>& map);

// The compressed forms keep their header in a coder; each map after it is decoded on its own.
class C_ZLMMotionMapCoder {
public:
    explicit C_ZLMMotionMapCoder(const ZlmMapHeader& header) : m_header(header) {}
    virtual ~C_ZLMMotionMapCoder() = default;
    // Reads the tag's header (2-bit width code, six values, alignment).
    static bool ReadHeader(C_ZLMBitStream& s, ZlmMapHeader* header);
    const ZlmMapHeader& Header() const { return m_header; }
    // One run-length coded map into `map`, whose header must name the coder's grid (an empty
    // record takes it with NewMap).
    bool Decode(C_ZLMBitStream& s, C_ZLMMotionMap* map) const;
    void NewMap(C_ZLMMotionMap* map) const;

private:
    ZlmMapHeader m_header;
};

class C_ZLMBlockTrackingMapPolarCoder {
public:
    explicit C_ZLMBlockTrackingMapPolarCoder(const ZlmMapHeader& header) : m_header(header) {}
    virtual ~C_ZLMBlockTrackingMapPolarCoder() = default;
    // Reads the tag's header with the two widths and the 14-bit value.
    static bool ReadHeader(C_ZLMBitStream& s, ZlmMapHeader* header, std::uint8_t* magnitudeWidth,
                           std::uint8_t* angleWidth, std::uint16_t* value14);
    const ZlmMapHeader& Header() const { return m_header; }
    bool Decode(C_ZLMBitStream& s, C_ZLMBlockTrackingMapPolar* map) const;
    void NewMap(C_ZLMBlockTrackingMapPolar* map) const;

private:
    ZlmMapHeader m_header;
};

// The angle the neighbours of a polar cell predict (their angles, only those counted).
std::uint8_t PredictAngle(const std::uint8_t* angles, unsigned count);

} // namespace vca
