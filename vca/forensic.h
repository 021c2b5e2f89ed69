// The forensic search: runs the recorded metadata of a time range through the VCA plug-in that
// serves the configuration's algorithm and relays progress and alarms to the caller.
//
// Plug-ins are loaded only from the configured folder (an absolute path; a library whose real
// path lies elsewhere, through a link, is skipped). A search's handle lives from its start
// until the teardown that KERT_stopSearch asks for; every entry point checks it against the
// live handles first.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "vca/replaysource.h"

namespace vca {

struct KERT_SearchHandle;

// (user, seconds, milliseconds of the current time, progress, alarm value). Progress runs from
// 1 to 99 while data flows, then 99 and the final value: 100 at the end of the range, -1 when
// the data ended or the connection failed, 100 from the teardown when not reached yet.
using KERT_ProgressCallback = void (*)(void* user, std::uint32_t seconds, std::uint32_t milliseconds,
                                       std::int32_t progress, std::int32_t alarm);

void KERT_setPluginPath(const char* folder);

// Owns `source` from here on. Null, without any callback, when there is no plug-in for the
// configuration's algorithm or no source. `started`, when given, receives the handle before the
// source starts, so that callbacks that come before this returns can already use it.
KERT_SearchHandle* KERT_startSearch(std::unique_ptr<KERT_ReplayClient> source, const std::uint8_t* configuration,
                                    std::uint32_t length, std::int32_t startSeconds, std::int32_t endSeconds,
                                    std::int32_t layer, void* user, KERT_ProgressCallback callback,
                                    std::atomic<KERT_SearchHandle*>* started = nullptr);
void KERT_stopSearch(KERT_SearchHandle* handle);
// Characters written including the terminator (0 when they do not fit), the plug-in's own
// result when it is 0 or less, -1 when the handle does not exist (any more).
std::int32_t KERT_getOption(KERT_SearchHandle* handle, const char* name, char16_t* out, std::int32_t capacity);

// Whether a teardown is still running (for an orderly end of a process or a test).
bool KERT_teardownsPending();

} // namespace vca
