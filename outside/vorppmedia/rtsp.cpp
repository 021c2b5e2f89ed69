/*
 * Turns the text of an RTSP session into values and builds the strings a client sends back for
 * authentication. The caller owns the receive buffer: TakeMessage cuts whole messages off its
 * front, their header values then go to ParseNptStart and ParseRtpInfo, and a description body
 * goes to ParseSdp, whose control strings ResolveControl joins to a base URL. Nothing is kept
 * between calls except constant tables. Unusable input is reported through an empty optional, -1,
 * 0 or a flag in the result, so callers have to check these before they use a value.
 */
#include "rtsp.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vorpplus::media::rtsp {

namespace {

std::string Lower(std::string s)
{
    // The parameter is unsigned char because tolower is undefined for the negative values a plain
    // char may hold.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::string Upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return s;
}

// Callers that split on '\n' rely on this to remove the '\r' left at the end of each line.
std::string Trim(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// The result has at least one part, even for an empty text, so callers may read element 0
// unchecked. Neighbouring separators give empty parts: "a//b" split at '/' is "a", "", "b".
std::vector<std::string> Split(const std::string& s, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto at = s.find(separator, start);
        parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return parts;
        start = at + 1;
    }
}

// An incomplete or non-hex escape is copied as it stands: "%41" becomes "A", while "%4" and "%zz"
// stay unchanged.
std::string PercentDecode(const std::string& s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += char(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string Md5Hex(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

} // namespace

// User, password and start time are left out, so the text can go into request lines and logs. Port
// 554, the RTSP default, is dropped too.
std::string Url::text() const
{
    return "rtsp://" + host + (port == "554" ? "" : ":" + port) + path;
}

std::optional<Url> ParseUrl(const std::string& text)
{
    const std::string scheme = "rtsp://";
    const bool bare = text.find("://") == std::string::npos;
    if (!bare && Lower(text.substr(0, scheme.size())) != scheme)
        return std::nullopt;
    Url url;
    std::string rest = bare ? text : text.substr(scheme.size());
    if (const auto hash = rest.find('#'); hash != std::string::npos) {
        for (const auto& item : Split(rest.substr(hash + 1), '&'))
            if (item.rfind("start=", 0) == 0) {
                char* end = nullptr;
                // The 6 skips "start=". Text left over after the number, or a negative number,
                // refuses the whole URL; fragment items with other names are ignored.
                url.startTime = std::strtod(item.c_str() + 6, &end);
                if (*end || url.startTime < 0)
                    return std::nullopt;
            }
        rest.resize(hash);
    }
    const auto slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    // A bare "host[:port]" (what a device proxy knows) names the recorder's replay folder.
    url.path = slash == std::string::npos ? (bare ? "/replay" : "/") : rest.substr(slash);
    // The last '@' ends the user information, so a raw '@' in the password stays part of it. The
    // first ':' ends the user name, so the password may contain colons. Decoding comes after both
    // cuts; otherwise an encoded "%3A" or "%40" would be taken for a separator.
    if (const auto at = authority.rfind('@'); at != std::string::npos) {
        const std::string info = authority.substr(0, at);
        authority = authority.substr(at + 1);
        const auto colon = info.find(':');
        url.user = PercentDecode(info.substr(0, colon));
        if (colon != std::string::npos)
            url.password = PercentDecode(info.substr(colon + 1));
    }
    // An IPv6 address has colons of its own, so the port's colon is looked for only behind the
    // closing bracket. The host is stored without brackets.
    if (!authority.empty() && authority[0] == '[') {
        const auto close = authority.find(']');
        if (close == std::string::npos)
            return std::nullopt;
        url.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size() && authority[close + 1] == ':')
            url.port = authority.substr(close + 2);
    } else {
        const auto colon = authority.find(':');
        url.host = authority.substr(0, colon);
        if (colon != std::string::npos)
            url.port = authority.substr(colon + 1);
    }
    // "host:" with nothing after the colon is refused here, whereas a URL with no colon keeps the
    // port that Url starts with.
    if (url.host.empty() || url.port.empty() ||
        !std::all_of(url.port.begin(), url.port.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    return url;
}

// TakeMessage stores names in lower case, so the name asked for must be lower case as well. A
// missing header and an empty one both give an empty string.
std::string Message::header(const std::string& lowerName) const
{
    const auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
}

// Gives 0 when the header is missing or does not start with a number.
int Message::cseq() const
{
    return std::atoi(header("cseq").c_str());
}

// An empty result with *error false means that more bytes are needed; with *error true the buffer
// cannot be parsed. The buffer is changed only when a message is returned, so a caller can append
// data and call again, and should loop to drain several messages that arrived together.
std::optional<Message> TakeMessage(std::string& buffer, bool* error)
{
    *error = false;
    const auto end = buffer.find("\r\n\r\n");
    if (end == std::string::npos) {
        // Without this limit a header block that never ends would let the buffer grow with every
        // read.
        if (buffer.size() > 65536)
            *error = true;
        return std::nullopt;
    }
    Message message;
    const auto lines = Split(buffer.substr(0, end), '\n');
    const std::string first = Trim(lines[0]);
    if (first.rfind("RTSP/", 0) == 0) {
        message.response = true;
        const auto space = first.find(' ');
        if (space == std::string::npos) {
            *error = true;
            return std::nullopt;
        }
        message.status = std::atoi(first.c_str() + space + 1);
    } else {
        const auto parts = Split(first, ' ');
        if (parts.size() != 3 || parts[2].rfind("RTSP/", 0) != 0) {
            *error = true;
            return std::nullopt;
        }
        message.method = parts[0];
        message.uri = parts[1];
    }
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto colon = lines[i].find(':');
        if (colon == std::string::npos)
            continue;
        // Only the first colon divides name from value, so URLs in values stay whole. A header
        // sent twice keeps its last value.
        message.headers[Lower(Trim(lines[i].substr(0, colon)))] = Trim(lines[i].substr(colon + 1));
    }
    // A missing Content-Length reads as 0, no body. The range test has to precede the conversions
    // to size_t below, where a negative length would become a huge one.
    const long length = std::atol(message.header("content-length").c_str());
    if (length < 0 || length > (1 << 20)) {
        *error = true;
        return std::nullopt;
    }
    if (buffer.size() < end + 4 + std::size_t(length))
        return std::nullopt;
    message.body = buffer.substr(end + 4, std::size_t(length));
    // The 4 is the blank line's "\r\n\r\n". With the header end at 100 and a body of 20 bytes, 124
    // bytes are removed, and the next message starts the buffer.
    buffer.erase(0, end + 4 + std::size_t(length));
    return message;
}

std::optional<double> ParseNptStart(const std::string& value)
{
    const auto at = value.find("npt=");
    if (at == std::string::npos)
        return std::nullopt;
    // Without a '-' the count becomes very large and substr stops at the end of the text. ParseSdp
    // depends on this when it passes a range's end alone.
    const std::string start = value.substr(at + 4, value.find('-', at + 4) - (at + 4));
    if (start == "now" || start.empty())
        return std::nullopt;
    // npt-hhmmss (h:m:s) or seconds
    const auto parts = Split(start, ':');
    // Each part shifts the sum by a factor of 60: "1:02:03" runs 1, 62, 3723. Plain seconds are
    // the case of a single part.
    double seconds = 0;
    for (const auto& part : parts) {
        char* end = nullptr;
        const double number = std::strtod(part.c_str(), &end);
        // "nan", "inf", a sign or trailing garbage is no time.
        if (end == part.c_str() || Trim(end).size() || !std::isfinite(number) || number < 0)
            return std::nullopt;
        seconds = seconds * 60 + number;
    }
    // Finite parts can still overflow when multiplied: "1e308:0" becomes infinite.
    if (!std::isfinite(seconds))
        return std::nullopt;
    return seconds;
}

namespace {

// RTP payload types are 7 bits; anything else is -1, no medium.
int PayloadType(const std::string& text)
{
    const std::string t = Trim(text);
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old value would refuse
    // a good number.
    errno = 0;
    const long value = std::strtol(t.c_str(), &end, 10);
    // The test for empty text matters because strtol reads it as 0, which is a valid payload type.
    return t.empty() || *end || errno || value < 0 || value > 127 ? -1 : int(value);
}

// A clock of 0 or beyond what RTP timestamps can count is none.
std::uint32_t ClockRate(const std::string& text)
{
    const std::string t = Trim(text);
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(t.c_str(), &end, 10);
    // strtoul accepts a minus sign and wraps the value around, hence the separate test for '-'.
    return t.empty() || t[0] == '-' || *end || errno || value > 0x7FFFFFFFul ? 0 : std::uint32_t(value);
}

} // namespace

// A medium with dynamic type 96 and no matching rtpmap has no encoding and fails here.
bool MediaDescription::usable() const
{
    return payloadType >= 0 && !encoding.empty() && clockRate > 0;
}

SessionDescription ParseSdp(const std::string& text)
{
    SessionDescription sdp;
    // Null until the first m= line. It decides whether an attribute belongs to the session or to
    // the latest medium.
    MediaDescription* current = nullptr;
    std::map<int, std::pair<std::string, std::uint32_t>> maps;
    for (auto line : Split(text, '\n')) {
        line = Trim(line);
        if (line.size() < 2 || line[1] != '=')
            continue;
        const char type = line[0];
        const std::string value = line.substr(2);
        if (type == 'm') {
            const auto fields = Split(value, ' ');
            sdp.media.emplace_back();
            // Taken anew after each insertion, since a growing vector may move its elements.
            current = &sdp.media.back();
            current->kind = fields[0];
            if (fields.size() > 3)
                current->payloadType = PayloadType(fields[3]);
        } else if (type == 'a') {
            const auto colon = value.find(':');
            const std::string name = value.substr(0, colon);
            const std::string arg = colon == std::string::npos ? std::string() : value.substr(colon + 1);
            if (name == "control") {
                (current ? current->control : sdp.control) = arg;
            } else if (name == "range" && !current) {
                // "npt=0-30.5" gives 0 and 30.5; "npt=5-" gives 5 and -1, an open end; "npt=now-"
                // gives 0 and -1. "npt=20-10" and an end of "now" set malformed. A range in other
                // units is passed over without an error.
                const auto at = arg.find("npt=");
                if (at != std::string::npos) {
                    const std::string range = arg.substr(at + 4);
                    const auto dash = range.find('-');
                    const std::string first = Trim(range.substr(0, dash));
                    const auto start = ParseNptStart("npt=" + range);
                    sdp.rangeStart = start.value_or(0);
                    const std::string end = dash == std::string::npos ? std::string() : Trim(range.substr(dash + 1));
                    const auto last = end.empty() ? std::optional<double>(-1) : ParseNptStart("npt=" + end);
                    sdp.rangeEnd = last.value_or(-1);
                    // Only "now" may stand for no start; a range that is no time refuses the whole.
                    if ((!start && first != "now") || !last || (end.size() && *last < sdp.rangeStart))
                        sdp.malformed = true;
                }
            } else if (name == "rtpmap" && current) {
                const auto space = arg.find(' ');
                const int pt = PayloadType(arg.substr(0, space));
                // Only the first format of the m= line is kept, so an rtpmap for another type is
                // skipped. For type 96, "96 h264/90000" sets "H264" and 90000; the upper case
                // matches the keys of RecorderPayloadType.
                if (pt >= 0 && pt == current->payloadType && space != std::string::npos) {
                    const auto parts = Split(arg.substr(space + 1), '/');
                    current->encoding = Upper(parts[0]);
                    if (parts.size() > 1)
                        current->clockRate = ClockRate(parts[1]);
                }
            }
        }
    }
    // Static payload types need no rtpmap.
    for (auto& m : sdp.media)
        if (m.encoding.empty()) {
            static const std::map<int, std::pair<const char*, std::uint32_t>> known{
                {0, {"PCMU", 8000}},  {8, {"PCMA", 8000}},   {26, {"JPEG", 90000}},
                {32, {"MPV", 90000}}, {33, {"MP2T", 90000}}, {34, {"H263", 90000}}};
            // Reached only when no rtpmap named an encoding, so a description's own mapping takes
            // precedence over this table.
            if (const auto it = known.find(m.payloadType); it != known.end()) {
                m.encoding = it->second.first;
                m.clockRate = it->second.second;
            }
        }
    return sdp;
}

std::string ResolveControl(const std::string& base, const std::string& control)
{
    if (control.empty() || control == "*")
        return base;
    if (Lower(control.substr(0, 7)) == "rtsp://")
        return control;
    return base + (!base.empty() && base.back() == '/' ? "" : "/") + control;
}

std::vector<RtpInfo> ParseRtpInfo(const std::string& value)
{
    std::vector<RtpInfo> infos;
    for (const auto& entry : Split(value, ',')) {
        RtpInfo info;
        for (const auto& field : Split(entry, ';')) {
            const std::string f = Trim(field);
            const auto eq = f.find('=');
            if (eq == std::string::npos)
                continue;
            // The cut is at the first '=' only, so a url ending in "trackID=1" survives.
            const std::string name = Lower(f.substr(0, eq)), v = f.substr(eq + 1);
            if (name == "url")
                info.url = v;
            else if (name == "seq")
                info.seq = std::uint16_t(std::strtoul(v.c_str(), nullptr, 10));
            else if (name == "rtptime")
                info.rtptime = std::uint32_t(std::strtoul(v.c_str(), nullptr, 10));
        }
        // An entry without a url cannot be matched to a stream and is dropped. seq and rtptime
        // stay unset when absent, and the replay client tests each on its own.
        if (!info.url.empty())
            infos.push_back(info);
    }
    return infos;
}

int RecorderPayloadType(const std::string& encoding, int payloadType)
{
    static const std::map<std::string, int> types{{"PCMU", 0},  {"JPEG", 26}, {"MPV", 32},
                                                  {"MP2T", 33}, {"H263", 34}, {"H263-1998", 34},
                                                  {"H264", 35}, {"L16", 99},  {"MP4V-ES", 110}};
    const auto it = types.find(encoding);
    if (it != types.end())
        return it->second;
    // Numbers from 96 up are assigned per session and mean nothing without a known encoding.
    // "H264" at 96 gives 35 from the table, an unlisted encoding at 9 keeps 9, and one at 97 gives
    // -1.
    return payloadType < 96 ? payloadType : -1;
}

// The digest form without qop or client nonce. Method and uri must be the ones in the request
// being sent, so a result cannot be reused for a different method.
std::string DigestResponse(const std::string& user, const std::string& realm, const std::string& password,
                           const std::string& method, const std::string& uri, const std::string& nonce)
{
    const std::string ha1 = Md5Hex(user + ":" + realm + ":" + password);
    const std::string ha2 = Md5Hex(method + ":" + uri);
    return Md5Hex(ha1 + ":" + nonce + ":" + ha2);
}

std::string Base64(const std::string& bytes)
{
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts to uint8_t keep bytes above 127 from being sign-extended over their
        // neighbours' bits.
        const unsigned v = unsigned(std::uint8_t(bytes[i])) << 16 | unsigned(std::uint8_t(bytes[i + 1])) << 8 |
                           std::uint8_t(bytes[i + 2]);
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // One or two bytes are left over and padded to four characters. "M" (0x4D) gives indexes 19
    // and 16, so "TQ=="; "Ma" gives "TWE=".
    if (i < bytes.size()) {
        unsigned v = unsigned(std::uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size())
            v |= unsigned(std::uint8_t(bytes[i + 1])) << 8;
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

} // namespace vorpplus::media::rtsp
