// The SDK's logging objects: Log (ILog) appends the lines it is given to one log file, and
// LogSettings (ILogSettings) sets the level that both share. The level starts at 0, so nothing
// is written until a level of 1 or more is set; a line is written when its level is at most
// the set one.
//
// Lines are UTF-8, one per message, tab-separated: UTC time with milliseconds, thread id, zone,
// "<class>::<method>", message. Line breaks and tabs inside a field become blanks, so a message
// cannot forge further lines.
#pragma once

#include <filesystem>

#include "platform/base/types.h"

namespace TNX::LogFile {
// The file the Log objects write, by default tarnix.log in the writable log folder.
std::filesystem::path Path();
// Moves the log (for tests and hosts that keep their own folder); empty restores the default.
void SetPath(const std::filesystem::path& file);
// The shared level, as ILogSettings sees it.
LONG Level();
void SetLevel(LONG level);
} // namespace TNX::LogFile
