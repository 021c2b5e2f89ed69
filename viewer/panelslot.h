// The background of the viewer's frame, which its panels share.
#pragma once

#include "platform/ui/afxwin.h"

inline constexpr COLORREF kFrameBackColour = 0x6C5349;
