// The ids of the viewer's own texts (resources/strings/viewer.strings).
#pragma once

#include "platform/base/types.h"

inline constexpr UINT IDS_VIEWER_TITLE = 1387;
inline constexpr UINT IDS_VIEWER_ABOUT_ENTRY = 1667;
inline constexpr UINT IDS_VIEWER_SCREENSHOTS = 1189;
inline constexpr UINT IDS_VIEWER_FILE_MISSING = 19400;
inline constexpr UINT IDS_VIEWER_FILE_EMPTY = 19401;
inline constexpr UINT IDS_VIEWER_FILE_NOT_OPENED = 19402;
inline constexpr UINT IDS_VIEWER_FILE_REMOVED = 19403;
inline constexpr UINT IDS_VIEWER_FILE_FOLDER = 19420;
inline constexpr UINT IDS_VIEWER_LIBRARY_MISSING = 19404;
inline constexpr UINT IDS_VIEWER_LAUNCH_FAILED = 19405;
// An export that ended without its files complete.
inline constexpr UINT IDS_VIEWER_EXPORT_FAILED = 19406;
inline constexpr UINT IDS_VIEWER_EXPORT_DISCONNECTED = 19407;
inline constexpr UINT IDS_VIEWER_EXPORT_WRITE_FAILED = 19408;
inline constexpr UINT IDS_VIEWER_EXPORT_DISK_FULL = 19409;
// A file of an export's set is to blame that the export cannot be opened.
inline constexpr UINT IDS_VIEWER_MEMBER_MISSING = 19430;
inline constexpr UINT IDS_VIEWER_MEMBER_NOT_A_FILE = 19431;
inline constexpr UINT IDS_VIEWER_MEMBER_UNREADABLE = 19432;
inline constexpr UINT IDS_VIEWER_MEMBER_DAMAGED = 19433;
// A file whose plug-in cannot be made: the file, then the plug-in (ProgID and library).
inline constexpr UINT IDS_VIEWER_PLUGIN_MISSING = 19434;
