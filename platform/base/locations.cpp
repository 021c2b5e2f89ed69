/*
 * Works out where the program may write, from environment variables read afresh on each call, and
 * creates the folder asked for. The state variable wins over the rest; without it, a kind follows
 * its XDG variable and then a default below the home folder.
 */
#include "platform/base/locations.h"

#include <cstdlib>
#include <system_error>

namespace vt {
namespace {
// Only an absolute value counts. Unset, empty and relative values all give an empty path, which
// the callers take as not set.
std::filesystem::path FromEnv(const char* name)
{
    const char* v = std::getenv(name);
    return (v && *v == '/') ? std::filesystem::path(v) : std::filesystem::path();
}

std::filesystem::path Home()
{
    auto h = FromEnv("HOME");
    return h.empty() ? std::filesystem::temp_directory_path() : h;
}

std::filesystem::path Xdg(const char* var, const char* fallback)
{
    auto p = FromEnv(var);
    return p.empty() ? Home() / fallback : p;
}
} // namespace

bool StateDirOverridden()
{
    return !FromEnv(kStateDirVariable).empty();
}

std::filesystem::path WritableLocation(Writable kind)
{
    std::filesystem::path p;
    if (const auto root = FromEnv(kStateDirVariable); !root.empty()) {
        switch (kind) {
        case Writable::Config:
            p = root / "config";
            break;
        case Writable::Data:
            p = root / "data";
            break;
        case Writable::Cache:
            p = root / "cache";
            break;
        case Writable::Logs:
            p = root / "logs";
            break;
        case Writable::MachineRegistry:
            p = root / "machine-registry";
            break;
        }
    } else {
        switch (kind) {
        case Writable::Config:
            p = Xdg("XDG_CONFIG_HOME", ".config") / "Vantrel";
            break;
        case Writable::Data:
            p = Xdg("XDG_DATA_HOME", ".local/share") / "Vantrel";
            break;
        case Writable::Cache:
            p = Xdg("XDG_CACHE_HOME", ".cache") / "Vantrel";
            break;
        case Writable::Logs:
            p = Xdg("XDG_STATE_HOME", ".local/state") / "Vantrel" / "logs";
            break;
        case Writable::MachineRegistry:
            // Leaves before the folder creation below, as there is no path to create.
            return {};
        }
    }
    // The error is dropped and the path returned regardless, so a caller learns of a folder that
    // could not be made only when it opens something there.
    std::error_code ec;
    std::filesystem::create_directories(p, ec);
    return p;
}
} // namespace vt
