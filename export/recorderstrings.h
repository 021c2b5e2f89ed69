// The ids of the recorder's texts (resources/strings/recorder.strings).
#pragma once

#include "platform/base/types.h"

inline constexpr UINT IDS_RECORDING_FOLDER = 1187;
inline constexpr UINT IDS_REMOVE_INCOMPLETE_EXPORT = 1382;
