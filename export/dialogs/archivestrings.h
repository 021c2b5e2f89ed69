// The ids of the export dialog's texts (resources/strings/archive.strings).
#pragma once

#include "platform/base/types.h"

// The numbers climb down the list with gaps and none repeats, so a new id needs one that is not
// taken here. Each has to match its entry in the strings file, or a lookup finds another text or
// none.
inline constexpr UINT IDS_PICK_DATE = 1081;
inline constexpr UINT IDS_ARCHIVE_CREATE_FAILED = 1327;
inline constexpr UINT IDS_ESTIMATED_SIZE = 1348;
inline constexpr UINT IDS_CALCULATING = 1354;
inline constexpr UINT IDS_CAMERA = 1355;
inline constexpr UINT IDS_FILES_EXIST = 1359;
inline constexpr UINT IDS_NOT_REMOVED = 1368;
inline constexpr UINT IDS_EXPORT_FORMAT = 1369;
inline constexpr UINT IDS_ASF = 1370;
inline constexpr UINT IDS_MP4 = 1371;
inline constexpr UINT IDS_NATIVE = 1372;
inline constexpr UINT IDS_NO_CAMERAS = 1377;
inline constexpr UINT IDS_SIZE_WARNING = 1383;
inline constexpr UINT IDS_MB = 1666;
inline constexpr UINT IDS_NOT_AVAILABLE = 1698;
inline constexpr UINT IDS_FROM = 1722;
inline constexpr UINT IDS_TO = 1732;
inline constexpr UINT IDS_EXPORT = 1736;
inline constexpr UINT IDS_UNKNOWN = 1993;
// From here the ids run without a gap from 12441 to 12450, ten in all, well apart from the block
// above that ends at 1993.
inline constexpr UINT IDS_TIMES_ORDER = 12441;
inline constexpr UINT IDS_TIMES_RANGE = 12442;
inline constexpr UINT IDS_NO_CAMERA_CHECKED = 12443;
inline constexpr UINT IDS_NO_FORMAT = 12444;
inline constexpr UINT IDS_NO_TARGET = 12445;
inline constexpr UINT IDS_BAD_NAME = 12446;
inline constexpr UINT IDS_NO_SPACE = 12447;
inline constexpr UINT IDS_ESTIMATE_PENDING = 12448;
inline constexpr UINT IDS_BEING_WRITTEN = 12449;
inline constexpr UINT IDS_NO_RECORDER = 12450;
