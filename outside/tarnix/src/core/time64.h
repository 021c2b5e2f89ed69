// New Time64 objects for the SDK's own objects to hand out.
#pragma once

#include "tarnix/time64.h"

namespace TNX::Core {

// A new Time64 holding utc, with one reference for the caller; *out stays null on failure.
HRESULT NewTime64(DATE utc, ITime64** out);

} // namespace TNX::Core
