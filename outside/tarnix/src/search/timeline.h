// The SDK's timeline grid (class Timeline) and its row objects (class TimelineRowInfo), created
// by class id. What callers of the stand-in may rely on beyond ITimeline and ITimelineFill.
#pragma once

#include <cstdint>

#include "platform/base/hresult.h"
#include "tarnix/search.h"

namespace TNX {

// A new, empty grid, as creating the class Timeline gives it.
HRESULT CreateTimeline(ITimelineFill** ppFill);

// The most cells (rows x columns) a grid holds; a larger SetRowCount/SetColCount answers
// E_OUTOFMEMORY and leaves the grid as it was.
inline constexpr std::uint64_t kMaxTimelineCells = std::uint64_t{64} << 20;

} // namespace TNX
