// Messages and records of the standard controls that our own controls answer or send in their
// place: the scroll-position messages a trackbar's owner uses, the static control's picture,
// and the common notification header with its click codes.
#pragma once

#include "platform/base/types.h"
#include "platform/win32/wintypes.h"

constexpr UINT SBM_SETPOS = 0x00E0;
constexpr UINT SBM_GETPOS = 0x00E1;
constexpr UINT STM_SETIMAGE = 0x0172;
constexpr UINT STM_GETIMAGE = 0x0173;
constexpr WPARAM IMAGE_BITMAP = 0;

// The header every WM_NOTIFY record starts with.
struct NMHDR {
    HWND hwndFrom;
    UINT_PTR idFrom;
    UINT code;
};
using LPNMHDR = NMHDR*;

constexpr UINT NM_FIRST = 0;
constexpr UINT NM_CLICK = NM_FIRST - 2;
constexpr UINT NM_DBLCLK = NM_FIRST - 3;
