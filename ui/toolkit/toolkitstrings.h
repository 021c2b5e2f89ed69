// The ids of the toolkit's own texts (resources/strings/toolkit.strings).
#pragma once

#include "platform/base/types.h"

// The language's font character set and the code page of its narrow texts.
inline constexpr UINT IDS_LANGUAGE_CHARSET = 51700;
inline constexpr UINT IDS_LANGUAGE_CODEPAGE = 51701;

// The message box's buttons and captions.
inline constexpr UINT IDS_KIV_OK = 51104;
inline constexpr UINT IDS_KIV_CANCEL = 51105;
inline constexpr UINT IDS_KIV_YES = 51108;
inline constexpr UINT IDS_KIV_NO = 51109;
inline constexpr UINT IDS_KIV_WARNING = 51111;
inline constexpr UINT IDS_KIV_ERROR = 51113;

// The system-menu commands.
inline constexpr UINT IDS_SYSMENU_RESTORE = 50101;
inline constexpr UINT IDS_SYSMENU_MOVE = 50102;
inline constexpr UINT IDS_SYSMENU_SIZE = 50103;
inline constexpr UINT IDS_SYSMENU_MINIMIZE = 50104;
inline constexpr UINT IDS_SYSMENU_MAXIMIZE = 50105;
inline constexpr UINT IDS_SYSMENU_CLOSE = 50106;

// The calendar's first month name (January; eleven more follow) and first one-letter day name
// (Sunday; six more follow).
inline constexpr UINT IDS_CAL_MONTH_FIRST = 51133;
inline constexpr UINT IDS_CAL_DAY_FIRST = 51654;
