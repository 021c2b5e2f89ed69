// Hostile server texts through the replay client's RTSP parsing: the bytes arrive split at a
// place the first byte chooses, as a socket may hand them over; each message's headers and
// body go through the description, RTP-Info and range parsers.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "vorppmedia/rtsp.h"

using namespace vorpplus::media::rtsp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t split = std::size_t(data[0]) * text.size() / 255;
    std::string buffer = text.substr(0, split);
    bool error = false;
    std::size_t taken = 0;
    for (int round = 0; round < 2 && !error; ++round) {
        while (const auto message = TakeMessage(buffer, &error)) {
            ++taken;
            const auto sdp = ParseSdp(message->body);
            for (const auto& m : sdp.media)
                if (m.usable() && (m.payloadType > 127 || m.clockRate == 0))
                    std::abort();
            if (!sdp.malformed && (!std::isfinite(sdp.rangeStart) || !std::isfinite(sdp.rangeEnd)))
                std::abort();
            ResolveControl(message->header("content-base"), sdp.control);
            ParseRtpInfo(message->header("rtp-info"));
            ParseNptStart(message->header("range"));
            message->cseq();
        }
        buffer += text.substr(split);
    }
    ParseUrl(text);
    ParseSdp(text);
    return taken > 1000000 ? 1 : 0;
}
