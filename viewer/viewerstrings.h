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
inline constexpr UINT IDS_VIEWER_FILE_NOT_PLAYED = 19421;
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
// An export that opens and plays without one data file of its set.
inline constexpr UINT IDS_VIEWER_PLAYED_WITHOUT_MISSING = 19436;
inline constexpr UINT IDS_VIEWER_PLAYED_WITHOUT_NOT_A_FILE = 19437;
inline constexpr UINT IDS_VIEWER_PLAYED_WITHOUT_UNREADABLE = 19438;
inline constexpr UINT IDS_VIEWER_PLAYED_WITHOUT_DAMAGED = 19439;
// A file whose plug-in cannot be made: the file, then the plug-in (ProgID and library).
inline constexpr UINT IDS_VIEWER_PLUGIN_MISSING = 19434;
inline constexpr UINT IDS_VIEWER_REGISTRY_DAMAGED = 19435;

// The play-control panel's tooltips.
inline constexpr UINT IDS_ZOOM_IN = 1085;
inline constexpr UINT IDS_ZOOM_OUT = 1086;
inline constexpr UINT IDS_PLAY_REVERSE = 1747;
inline constexpr UINT IDS_PLAY_FORWARD = 1717;
inline constexpr UINT IDS_PAUSE = 1713;
inline constexpr UINT IDS_PLAY = 1768;
inline constexpr UINT IDS_STEP_REVERSE = 1911;
inline constexpr UINT IDS_STEP_FORWARD = 1912;
inline constexpr UINT IDS_GOTO_EARLIEST = 1444;
inline constexpr UINT IDS_GOTO_LATEST = 1445;
inline constexpr UINT IDS_JOG_DIAL = 1513;
inline constexpr UINT IDS_PLAYBACK_SPEED = 1774;

// The frame information dialog.
inline constexpr UINT IDS_DIGITAL_RECORDER = 1420;
inline constexpr UINT IDS_IMAGE = 1421;
inline constexpr UINT IDS_FRAME_INFO_TITLE = 1430;
inline constexpr UINT IDS_NO_VALUE = 1432;

// The text view.
inline constexpr UINT IDS_TEXT_VIEWER = 1920;
inline constexpr UINT IDS_CLEAR_TEXT = 1922;
inline constexpr UINT IDS_COPY_TEXT = 1923;
inline constexpr UINT IDS_CREATE_FAILED = 1926;
inline constexpr UINT IDS_FREEZE = 1928;
inline constexpr UINT IDS_SAVE_TEXT_TITLE = 1929;
inline constexpr UINT IDS_SAVE_TEXT = 1930;
inline constexpr UINT IDS_UNKNOWN_ERROR = 1904;

// The go-to panel.
inline constexpr UINT IDS_EARLIEST = 1716;
inline constexpr UINT IDS_LATEST = 1719;
inline constexpr UINT IDS_UNKNOWN = 1993;

// The open dialog.
inline constexpr UINT IDS_OPEN_TITLE = 51600;
inline constexpr UINT IDS_OPEN_BUTTON = 51601;
inline constexpr UINT IDS_OPEN_LOCATION = 51602;
inline constexpr UINT IDS_OPEN_VIDEO = 51603;

// The properties dialog.
inline constexpr UINT IDS_PROPERTIES_TITLE = 1802;
inline constexpr UINT IDS_FILE_SET = 1402;
inline constexpr UINT IDS_TRACK = 1983;
inline constexpr UINT IDS_FILE_SET_NAME = 1407;
inline constexpr UINT IDS_FILE_SET_LOCATION = 1406;
inline constexpr UINT IDS_TRACK_NUMBER = 1988;
inline constexpr UINT IDS_FILE_NAME = 1397;
inline constexpr UINT IDS_PROPERTIES_LOCATION = 1527;
inline constexpr UINT IDS_TRACK_NAME = 1987;
inline constexpr UINT IDS_START_TIME = 1893;
inline constexpr UINT IDS_END_TIME = 1343;

// The facts of a frame (the frame information dialog and the snapshot's table).
inline constexpr UINT IDS_DEVICE_NAME = 1249;
inline constexpr UINT IDS_MAC_ADDRESS = 1424;
inline constexpr UINT IDS_CAMERA_NAME = 1415;
inline constexpr UINT IDS_DATE_AND_TIME = 1429;
inline constexpr UINT IDS_EVENTS = 1417;
inline constexpr UINT IDS_UNIQUE_ID = 1423;
inline constexpr UINT IDS_IMAGE_SIZE = 1428;
inline constexpr UINT IDS_COMPRESSION = 1416;
inline constexpr UINT IDS_IMAGE_FORMAT = 1419;
inline constexpr UINT IDS_FRAME_AUTHENTICITY = 1414;
inline constexpr UINT IDS_VIDEO_LOSS = 1493;
inline constexpr UINT IDS_ALARM_INPUT_ALARM = 1479;
inline constexpr UINT IDS_ALARM_INPUT = 1480;
inline constexpr UINT IDS_FIRE_ALARM = 1482;
inline constexpr UINT IDS_MOTION_ALARM = 1483;
inline constexpr UINT IDS_MOTION = 1484;
inline constexpr UINT IDS_TEXT_ALARM = 1489;
inline constexpr UINT IDS_TEXT = 1490;
inline constexpr UINT IDS_NONE = 1427;
inline constexpr UINT IDS_WIDTH = 1422;
inline constexpr UINT IDS_HEIGHT = 1433;
inline constexpr UINT IDS_FRAME_AUTHENTIC = 1413;
inline constexpr UINT IDS_FRAME_NOT_AUTHENTIC = 1418;

// The save dialog.
inline constexpr UINT IDS_SAVE_DIALOG_SAVE = 1034;
inline constexpr UINT IDS_SAVE_DIALOG_NAME = 1829;
inline constexpr UINT IDS_SAVE_DIALOG_LOCATION = 1830;
inline constexpr UINT IDS_SAVE_DIALOG_SCREENSHOT = 1889;
inline constexpr UINT IDS_SAVE_DIALOG_OVERWRITE = 2059;

// The snapshot dialog.
inline constexpr UINT IDS_TYPE_BMP = 1106;
inline constexpr UINT IDS_TYPE_JPG = 1107;
inline constexpr UINT IDS_TYPE_PNG = 1108;
inline constexpr UINT IDS_SNAPSHOT_NAME = 1438;
inline constexpr UINT IDS_SNAPSHOT_LOCATION = 1439;
inline constexpr UINT IDS_SNAPSHOT_SAVE = 1440;
inline constexpr UINT IDS_SNAPSHOT_TITLE = 1441;
inline constexpr UINT IDS_DISK_ERROR = 1434;
inline constexpr UINT IDS_SNAPSHOT_ERROR = 1435;
inline constexpr UINT IDS_SNAPSHOT_OVERWRITE = 1437;

// The authenticity check of a range that no database could check.
inline constexpr UINT IDS_CANNOT_VERIFY = 1066;
