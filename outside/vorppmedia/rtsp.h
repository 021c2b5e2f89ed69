// RTSP message and description parsing of the replay client (no sockets): kept apart so that
// the tests can feed it the server's texts directly.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorpplus::media::rtsp {

struct Url {
    std::string host;
    std::string port = "554";
    std::string path = "/";
    std::string user, password;
    double startTime = 0; // "#start=S"
    // rtsp://host:port/path, without user information and fragment.
    std::string text() const;
};
std::optional<Url> ParseUrl(const std::string& text);

struct Message {
    bool response = false;
    int status = 0; // responses
    std::string method, uri; // requests
    std::map<std::string, std::string> headers; // names lower case
    std::string body;
    std::string header(const std::string& lowerName) const;
    int cseq() const;
};

// Takes one message off the front of `buffer` when it is complete. A malformed head or a body
// over 1 MiB sets `error`.
std::optional<Message> TakeMessage(std::string& buffer, bool* error);

struct MediaDescription {
    std::string kind; // "video", "audio", ...
    int payloadType = -1;
    std::string encoding; // upper case, e.g. "H264"
    std::uint32_t clockRate = 0;
    std::string control;
    // A payload type of RTP with an encoding and a clock: what can be set up and timed.
    bool usable() const;
};

struct SessionDescription {
    std::vector<MediaDescription> media;
    std::string control;
    double rangeStart = 0;
    double rangeEnd = -1; // open
    // A range that is no time (nan, inf, negative, ending before it starts).
    bool malformed = false;
};
SessionDescription ParseSdp(const std::string& text);

// The control URL of a medium against the request's base.
std::string ResolveControl(const std::string& base, const std::string& control);

struct RtpInfo {
    std::string url;
    std::optional<std::uint16_t> seq;
    std::optional<std::uint32_t> rtptime;
};
std::vector<RtpInfo> ParseRtpInfo(const std::string& value);

// "npt=a-b" of a Range header; nullopt when absent or not npt.
std::optional<double> ParseNptStart(const std::string& value);
// The recorder's fixed payload type for an encoding, or -1 for one it has none for.
int RecorderPayloadType(const std::string& encoding, int payloadType);

// RFC 2617 digest response (MD5).
std::string DigestResponse(const std::string& user, const std::string& realm, const std::string& password,
                           const std::string& method, const std::string& uri, const std::string& nonce);
std::string Base64(const std::string& bytes);

} // namespace vorpplus::media::rtsp
