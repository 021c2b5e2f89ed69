// Writable locations. VANTREL_STATE_DIR, when set, moves every one of them (per-user
// settings, what the program writes into either registry store, logs, caches) below the given
// folder; tests set it to a fresh temporary folder so they never touch the real home folder or
// the stage tree. What the build or an installation registered stays in the stage tree, read
// below the moved machine store (docs/registry.md).
#pragma once

#include <filesystem>

namespace vt {
inline constexpr const char* kStateDirVariable = "VANTREL_STATE_DIR";

enum class Writable {
    Config, // per-user settings and the per-user registry store
    Data, // per-user application data
    Cache,
    Logs,
    MachineRegistry, // the machine store's layer over the stage tree's; empty when not moved
};

// The folder for a kind of writable state, created on demand (except an empty MachineRegistry).
std::filesystem::path WritableLocation(Writable kind);
// True when VANTREL_STATE_DIR moves the writable locations.
bool StateDirOverridden();
} // namespace vt
