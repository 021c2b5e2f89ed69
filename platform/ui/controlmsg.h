// Messages and records of the standard controls that our own controls answer or send in their
// place: the scroll-position messages a trackbar's owner uses and the static control's picture.
#pragma once

#include "platform/base/types.h"
#include "platform/ui/msgmap.h" // the notification header and its click codes
#include "platform/win32/wintypes.h"

constexpr UINT SBM_SETPOS = 0x00E0;
constexpr UINT SBM_GETPOS = 0x00E1;
constexpr UINT STM_SETIMAGE = 0x0172;
constexpr UINT STM_GETIMAGE = 0x0173;
constexpr WPARAM IMAGE_BITMAP = 0;
