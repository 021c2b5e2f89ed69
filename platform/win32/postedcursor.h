// The cursor position that posted messages carry (MSG.pt), as Windows records it when a message
// is posted. The window layer, which owns the cursor, names where it comes from; without a
// source, and where it answers false, posted messages carry (0, 0).
#pragma once

#include "platform/win32/wintypes.h"

void SetPostedCursorSource(bool (*source)(POINT* point));
