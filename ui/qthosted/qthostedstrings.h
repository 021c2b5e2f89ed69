// The ids of the Qt-hosted controls' own texts (resources/strings/qthosted.strings).
#pragma once

#include "platform/base/types.h"

// The edit box refuses a typed character of its invalid list.
inline constexpr UINT IDS_INVALID_CHARACTERS = 51801;
inline constexpr UINT IDS_INVALID_CHARACTER = 51802;

// The browser's last history entry; only a language module gives it, else it reads "Browse...".
inline constexpr UINT IDS_BROWSE_ENTRY = 51800;
