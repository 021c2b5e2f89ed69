// The ids of the program's texts (viewer/resources/strings/viewer.strings) that the media
// databases name: the viewer's header lies above this layer.
#pragma once

#include "platform/base/types.h"

inline constexpr UINT IDS_BACKUP = 1984; // "Backup"
inline constexpr UINT IDS_TRACK_NUMBER = 1988; // "Track %d"
