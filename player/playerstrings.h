// The ids of the player's own texts (resources/strings/player.strings).
#pragma once

#include "platform/base/types.h"

// A camera of another site refused for a view that shows one site's cameras, and the caption
// of the player's message boxes.
inline constexpr UINT IDS_ONE_SITE_ONLY = 2032;
inline constexpr UINT IDS_PLAYER_CAPTION = 61204;

// The notice over a transcoded camera that shows its JPEG preview instead.
inline constexpr UINT IDS_JPEG_PREVIEW_NOTICE = 1082;

// The record button's tooltips, and the reasons it gives when it cannot record.
inline constexpr UINT IDS_RECORD_STOP = 1891;
inline constexpr UINT IDS_RECORD_START = 1916;
inline constexpr UINT IDS_RECORD_NOT_AVAILABLE = 1662;
inline constexpr UINT IDS_RECORD_SIZE_LIMIT = 1660;
inline constexpr UINT IDS_RECORD_TOO_MANY_JOBS = 1661;
// The bandwidth slider's tooltip: the chosen bit rate.
inline constexpr UINT IDS_BANDWIDTH_MBPS = 1974;

// The names of the monitor-wall layouts, and the name of a code without one.
inline constexpr UINT IDS_LAYOUT_1X1 = 1293;
inline constexpr UINT IDS_LAYOUT_2X2 = 1292;
inline constexpr UINT IDS_LAYOUT_3X3 = 1286;
inline constexpr UINT IDS_LAYOUT_4X4 = 1288;
inline constexpr UINT IDS_LAYOUT_1_5 = 1265;
inline constexpr UINT IDS_LAYOUT_1_7 = 1266;
inline constexpr UINT IDS_LAYOUT_1_12 = 1270;
inline constexpr UINT IDS_LAYOUT_1_12_CENTERED = 1277;
inline constexpr UINT IDS_LAYOUT_2_8 = 1284;
inline constexpr UINT IDS_LAYOUT_4X3 = 1287;
inline constexpr UINT IDS_LAYOUT_1_8 = 1267;
inline constexpr UINT IDS_LAYOUT_2_4 = 1283;
inline constexpr UINT IDS_LAYOUT_5X4 = 1289;
inline constexpr UINT IDS_LAYOUT_1_11 = 1269;
inline constexpr UINT IDS_LAYOUT_1X1_HD = 1282;
inline constexpr UINT IDS_LAYOUT_2X2_HD = 1285;
inline constexpr UINT IDS_LAYOUT_1_4_HD = 1264;
inline constexpr UINT IDS_LAYOUT_1_2_HD = 1263;
inline constexpr UINT IDS_LAYOUT_5X5 = 1290;
inline constexpr UINT IDS_LAYOUT_6X5 = 1291;
inline constexpr UINT IDS_LAYOUT_1_9 = 1268;
inline constexpr UINT IDS_LAYOUT_1HD_2SD = 1278;
inline constexpr UINT IDS_LAYOUT_1HD_3SD = 1279;
inline constexpr UINT IDS_LAYOUT_1HD_4SD = 1280;
inline constexpr UINT IDS_LAYOUT_1HD_5SD = 1281;
inline constexpr UINT IDS_LAYOUT_1_13 = 1271;
inline constexpr UINT IDS_LAYOUT_1_15 = 1273;
inline constexpr UINT IDS_LAYOUT_1_14 = 1272;
inline constexpr UINT IDS_LAYOUT_1_23 = 1274;
inline constexpr UINT IDS_LAYOUT_1_27 = 1275;
inline constexpr UINT IDS_LAYOUT_1_31 = 1276;
inline constexpr UINT IDS_LAYOUT_UNKNOWN = 1993;

// The monitor-wall player's menus.
inline constexpr UINT IDS_WALL_SELECT_LAYOUT = 1686;
inline constexpr UINT IDS_WALL_SELECT_VIDEO_INPUT = 1846;
inline constexpr UINT IDS_WALL_CLEAR_CAMEO = 1678;
inline constexpr UINT IDS_WALL_STOP_SEQUENCING = 1682;
