// The SDK's collection of open media items that a replay plug-in fills with the items of one
// cursor move: created by class id, filled through Add, read by index from 0.
#pragma once

#include "tarnix/replay.h"

namespace TNX::Kelta {

// A new, empty collection with one reference for the caller. E_POINTER for a null out.
HRESULT CreateOpenMediaItems(IOpenMediaItems** ppItems);

} // namespace TNX::Kelta
