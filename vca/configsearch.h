// The configuration search: replays the ZLM metadata of a time range from a replay source,
// forward from the start (layer 0) or backward from the end (any other layer), watches the
// configuration tags and reports every VCA configuration found with the span it was in force.
//
// Threads: the caller's (start, stop), the source's (packets, time references, and the release
// when the stream ends by itself) and a worker that decodes. The context stays valid for as
// long as the caller holds its handle, so a stop after the context released itself does
// nothing rather than reach freed memory.
#pragma once

#include <cstdint>
#include <memory>

#include "vca/replaysource.h"

namespace vca {

// (user, span start seconds, milliseconds, span end seconds, milliseconds, configuration,
// length). All zero, no bytes: the search has ended (the last call).
using SEARCH_ConfigCallback = void (*)(void* user, std::uint32_t startSeconds, std::uint32_t startMilliseconds,
                                       std::uint32_t endSeconds, std::uint32_t endMilliseconds,
                                       const std::uint8_t* configuration, std::uint32_t length);

class SEARCH_Context;
using SEARCH_Handle = std::shared_ptr<SEARCH_Context>;

// Owns `source` from here on (also when it fails). Null without a source or a worker.
SEARCH_Handle SEARCH_start(std::unique_ptr<KERT_ReplayClient> source, std::int32_t startSeconds,
                           std::int32_t endSeconds, std::int32_t layer, void* user, SEARCH_ConfigCallback callback);
// Ends the search without further decoding and waits for it; nothing when it has ended.
void SEARCH_stop(const SEARCH_Handle& context);
// Whether the context has released itself (or was stopped).
bool SEARCH_ended(const SEARCH_Handle& context);

} // namespace vca
