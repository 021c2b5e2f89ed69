/*
 * Turns stored settings and environment variables into the options and the log folder of the
 * replay proxy. Settings that are absent or unusable fall back to the defaults given at each read.
 */
#include "options.h"

#include <algorithm>
#include <cstdlib>

#include "platform/base/locations.h"
#include "qenlib/settings.h"

namespace Kelta {

Options ReadOptions()
{
    qenlib::Settings settings("Tarnix5", "", 0);
    Options o;
    o.debug = settings.getUInt("KeltaDebug", 0);
    o.cursorMode = settings.getUInt("KeltaPlaybackCursorMode", 2);
    if (o.debug)
        o.cursorMode |= 1;
    // Raises 500 to 2000 and cuts 90000 to 60000.
    o.replayTimeoutMs = std::clamp<std::uint32_t>(settings.getUInt("KeltaReplayTimeoutMs", 2000), 2000, 60000);
    o.logFolder = settings.getString("Log Folder", "");
    return o;
}

std::string DefaultConnectionLogFolder()
{
    // A moved state folder takes every file the program writes.
    if (vt::StateDirOverridden())
        return (vt::WritableLocation(vt::Writable::Logs) / "zolvo").string();
    const char* state = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    // An empty variable counts as unset; with neither set the base is ./.local/state.
    const std::string base = state && *state ? state : std::string(home && *home ? home : ".") + "/.local/state";
    return base + "/zolvo/log";
}

} // namespace Kelta
