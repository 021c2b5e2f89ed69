// The ids of the player copy's and the location browser's texts
// (resources/strings/exportlocation.strings).
#pragma once

#include "platform/base/types.h"

inline constexpr UINT IDS_ADD_LOCATION = 1037;
inline constexpr UINT IDS_NAME = 1376;
inline constexpr UINT IDS_LAST_ENTRY_REMOVED = 2057;
inline constexpr UINT IDS_PLAYER_COPY_FAILED = 1364; // "Vantrel could not be copied."
inline constexpr UINT IDS_AUTORUN_FAILED = 1360; // "Autorun.inf could not be created."
