// The ids of the timeline's texts for its scale strip, rows tooltip and rows menu
// (resources/strings/marks.strings).
#pragma once

#include "platform/base/types.h"

// The zoom levels' names.
inline constexpr UINT IDS_SCALE_1_DAY = 1933;
inline constexpr UINT IDS_SCALE_1_HOUR = 1934;
inline constexpr UINT IDS_SCALE_1_MONTH = 1935;
inline constexpr UINT IDS_SCALE_1_WEEK = 1936;
inline constexpr UINT IDS_SCALE_2_DAYS = 1937;
inline constexpr UINT IDS_SCALE_2_HOURS = 1938;
inline constexpr UINT IDS_SCALE_2_WEEKS = 1939;
inline constexpr UINT IDS_SCALE_3_HOURS = 1940;
inline constexpr UINT IDS_SCALE_3_MINUTES = 1941;
inline constexpr UINT IDS_SCALE_5_MINUTES = 1942;
inline constexpr UINT IDS_SCALE_6_HOURS = 1943;
inline constexpr UINT IDS_SCALE_12_HOURS = 1944;
inline constexpr UINT IDS_SCALE_15_MINUTES = 1945;
inline constexpr UINT IDS_SCALE_30_MINUTES = 1946;
inline constexpr UINT IDS_SCALE_ALL = 1947;

// The scale strip's buttons' tooltips.
inline constexpr UINT IDS_SCALE_MOVE_LEFT = 1961;
inline constexpr UINT IDS_SCALE_MOVE_RIGHT = 1962;
inline constexpr UINT IDS_SCALE_ZOOM_IN = 1972;
inline constexpr UINT IDS_SCALE_ZOOM_OUT = 1973;

// The rows' own menu entry (its other entries are the selection's).
inline constexpr UINT IDS_CENTER_SELECTION = 1950;

// The words of the rows' tooltip.
inline constexpr UINT IDS_MARK_AUDIO = 1056;
inline constexpr UINT IDS_MARK_ALARM_INPUT_ALARM = 1479;
inline constexpr UINT IDS_MARK_ALARM_INPUT = 1480;
inline constexpr UINT IDS_MARK_MOTION_ALARM = 1483;
inline constexpr UINT IDS_MARK_OFFLINE = 1485;
inline constexpr UINT IDS_MARK_PROTECTED = 1486;
inline constexpr UINT IDS_MARK_RESTRICTED = 1488;
inline constexpr UINT IDS_MARK_TEXT_ALARM = 1489;
inline constexpr UINT IDS_MARK_TEXT = 1490;
inline constexpr UINT IDS_MARK_MOTION = 1687;
inline constexpr UINT IDS_MARK_NO_RECORDING = 1692;
inline constexpr UINT IDS_MARK_VIDEO = 2001;
inline constexpr UINT IDS_MARK_VIDEO_LOSS = 2008;
