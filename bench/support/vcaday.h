// Generated VCA metadata as the replay hands it on: every frame of `hours` at 10 fps one RTP
// packet (payload type 98) of its ZLM units. For the programs that link qztgen_core.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "metadata.h"
#include "records/payload.h"
#include "vca/zlm.h"

namespace bench {

inline constexpr std::int64_t kVcaDayStart = 756'864'000'000'000; // 100 ns since 2000
inline constexpr int kVcaDayFps = 10;

// sink(frame time in 100 ns since 2000, packet bytes); aborts when the generator fails, as
// nothing can be measured then.
template <class Sink> void ForEachVcaPacket(long hours, int objects, Sink sink)
{
    qztgen::MetadataOptions o;
    o.objects = objects;
    o.fps = kVcaDayFps;
    o.gop = kVcaDayFps;
    o.width = 704;
    o.height = 576;
    qztgen::MetadataTrack track(o, 1);
    const long frames = hours * 3600 * o.fps;
    std::vector<std::uint8_t> packet;
    for (long f = 0; f < frames; ++f) {
        const std::int64_t time = kVcaDayStart + f * (10'000'000 / kVcaDayFps);
        Quendar::ByteVector payload;
        if (track.Frame(f, time, f % o.gop == 0, &payload))
            std::abort();
        Quendar::ZlmPayload z;
        if (FAILED(Quendar::ParseZlmPayload(payload.data(), static_cast<std::uint32_t>(payload.size()), &z)))
            std::abort();
        packet.assign(12, 0);
        vca::WriteRtpHeader(packet.data(), true, static_cast<std::uint16_t>(f + 1), z.rtpTimeStamp);
        for (const Quendar::ZlmRecord& r : z.records)
            packet.insert(packet.end(), r.data - 4, r.data + r.length);
        sink(time, packet);
    }
}

} // namespace bench
