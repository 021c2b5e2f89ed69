// The replay source of the VCA searches: the host's object that reads a recording's ZLM
// metadata and delivers it as RTP packets (payload type 98) on a thread of its own.
#pragma once

#include <cstdint>

namespace vca {

// (user, packet, length): one RTP packet; a length of 0 or less ends the stream (0 a time-out,
// -1 the end of the data or a failed connection).
using KERT_PacketCallback = void (*)(void* user, const std::uint8_t* packet, std::int32_t length);
// (user, seconds since 2000-01-01 UTC, milliseconds, RTP stamp): the stamp belongs to that time.
using KERT_SyncInfoCallback = void (*)(void* user, std::uint32_t seconds, std::uint32_t milliseconds,
                                       std::uint32_t stamp);

class KERT_ReplayClient {
public:
    virtual ~KERT_ReplayClient() = default;
    // Delivers from `startSecond` on, forward for a positive speed, backward otherwise.
    virtual void start(std::int32_t timeoutMs, std::int32_t speed, std::int32_t layer, std::int32_t startSecond,
                       KERT_PacketCallback callback, void* user) = 0;
    virtual void stop() = 0;
    virtual void setProfile(std::int32_t) {}
    virtual void registerSyncInfoCallback(KERT_SyncInfoCallback, void*) {}
};

} // namespace vca
