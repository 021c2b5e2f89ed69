// The named levels of a log line, as the SDK's log object (TNX::ILog) numbers them: the object
// writes a line whose level is at most its own setting, and a setting of 0 writes nothing. Each
// binary writes its lines through one entry of its own (docs/README.md, Logs); the entries take
// these names instead of bare numbers.
#pragma once

#include "platform/base/types.h"

namespace vt::LogLevel {
// Plain values, not a scoped enum: an entry's level parameter stays a LONG.
enum Value : LONG {
    Error = 1, // a failure; also every line of an entry that filters by masks of its own (the viewer's trace)
    Info = 2, // what a component does: a search started, a thread stopped
    Method = 3, // a method's begin and end
};
} // namespace vt::LogLevel
