// The options of the replay proxy, read from the settings "Tarnix5" of the program's registry
// store (HKEY_CURRENT_USER over HKEY_LOCAL_MACHINE), where the SDK's other plug-ins read theirs.
#pragma once

#include <cstdint>
#include <string>

namespace Kelta {

struct Options {
    std::uint32_t debug = 0;
    std::uint32_t cursorMode = 2;
    std::uint32_t replayTimeoutMs = 2000;
    std::string logFolder; // empty: the reader's own default
};

// Debugging forces bit 0 of the cursor mode; the replay time-out is held to 2000..60000 ms.
Options ReadOptions();

// Where the replay connection's private logs go by default: $XDG_STATE_HOME/zolvo/log, or
// zolvo/ in the program's log folder when VANTREL_STATE_DIR moves the writable locations.
std::string DefaultConnectionLogFolder();

} // namespace Kelta
