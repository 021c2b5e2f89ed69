// Tag 6: the trajectory of one tracked object as control points, the first absolute, every
// further one as variable-length deltas from the one before.
#pragma once

#include <cstdint>
#include <vector>

#include "vca/bitstream.h"

namespace vca {

struct C_ZLMTrajectoryControlPoint {
    std::int16_t x = 0, y = 0;
    std::int16_t left = 0, top = 0, right = 0, bottom = 0;
    std::int16_t vectorX = 0, vectorY = 0;
    std::uint32_t time = 0; // steps since the base time; ticks after NormaliseTime
    std::uint8_t gap = 0; // points left out before this one
    std::uint8_t objectFlags = 0;
    bool hasVector = false;
    bool operator==(const C_ZLMTrajectoryControlPoint&) const = default;
};

struct C_ZLMTrajectory {
    std::uint32_t objectId = 0xFFFFFFFFu;
    std::uint32_t baseTime = 0;
    std::uint32_t timeUnit = 1;
    std::uint16_t v = 1;
    std::uint16_t w = 1; // below 16
    std::uint8_t precision = 4;
    bool firstPointFlag = false;
    bool lastPointFlag = false;
    std::vector<C_ZLMTrajectoryControlPoint> points;
};

class C_ZLMTrajectoryCoder {
public:
    // Resets the record to its defaults, then reads what the payload holds; truncated data
    // ends the list early with the points read so far. The older coding (streams of versions
    // before 0x70000) gives the first point's x and y as signed numbers of fewer than 16 bits.
    static bool Read(C_ZLMBitStream& s, C_ZLMTrajectory* record, bool signedFirstPosition = false);
    // Fails for a record without points, W of 16 or more, a first point with a time or values
    // its unsigned fields cannot hold, deltas beyond 16 bits, times that go back, or no room.
    static bool Write(C_ZLMBitStream& s, const C_ZLMTrajectory& record);
    // Point times become ticks: floor(unit * time + 0.5) plus the base time.
    static void NormaliseTime(C_ZLMTrajectory* record);
    // Vector components to `precision` fraction bits, rounding on running sums when lowering.
    static void ChangePrecision(C_ZLMTrajectory* record, std::uint8_t precision);
};

} // namespace vca
