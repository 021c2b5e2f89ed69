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

struct C_ZLMMotionMap {
    static constexpr std::uint32_t kMaxColumns = 42, kMaxRows = 42;
    bool byteCells = false;
    ZlmMapHeader header;
    std::uint8_t cells[kMaxRows][kMaxColumns] = {};
};

struct C_ZLMBlockTrackingMap {
    static constexpr std::uint32_t kMaxColumns = 38, kMaxRows = 38;
    ZlmMapHeader header;
    std::uint8_t flag[kMaxRows][kMaxColumns] = {};
    std::int16_t first[kMaxRows][kMaxColumns] = {};
    std::int16_t second[kMaxRows][kMaxColumns] = {};
    std::uint16_t value[kMaxRows][kMaxColumns] = {};
};

struct C_ZLMBlockTrackingMapPolar {
    static constexpr std::uint32_t kMaxColumns = 38, kMaxRows = 38;
    static constexpr std::uint8_t kValid = 0x80;
    ZlmMapHeader header;
    std::uint8_t magnitudeWidth = 2;
    std::uint8_t angleWidth = 5;
    std::uint16_t value14 = 12;
    // bit 7 valid, bits 6..5 magnitude, bits 4..0 angle
    std::uint8_t cells[kMaxRows][kMaxColumns] = {};
    std::uint8_t flags[kMaxRows][5] = {};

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

// Plain forms: the payload of one unit. Readers refuse grids beyond the record's capacity;
// writers refuse values their fields cannot hold.
bool ReadMotionMap(C_ZLMBitStream& s, C_ZLMMotionMap* map);
bool WriteMotionMap(C_ZLMBitStream& s, const C_ZLMMotionMap& map);
bool ReadBlockTrackingMap(C_ZLMBitStream& s, C_ZLMBlockTrackingMap* map);
bool WriteBlockTrackingMap(C_ZLMBitStream& s, const C_ZLMBlockTrackingMap& map);
bool ReadBlockTrackingMapPolar(C_ZLMBitStream& s, C_ZLMBlockTrackingMapPolar* map);
bool WriteBlockTrackingMapPolar(C_ZLMBitStream& s, const C_ZLMBlockTrackingMapPolar& map);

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
