/*
 * Speaks RTSP over one TCP connection and receives the media either interleaved on it or on UDP
 * socket pairs. open() connects, asks for the options and the description and, if wanted, sets up
 * each usable medium. request() waits by calling receive(), which polls the sockets and passes
 * input to handleInput(); that queues responses in m_answers, where request() finds its own by
 * CSeq. The first failure is kept and makes later requests and receives return at once.
 */
#include "session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>

namespace vorpplus::media {

namespace {

using Clock = std::chrono::steady_clock;

// Returns the value after `name=`, without quotes if it has them, otherwise up to a semicolon,
// comma or space: "timeout" in `12345;timeout=60` gives `60`. An absent name and an empty value
// both give an empty string, and a missing closing quote takes the rest of the header.
std::string Field(const std::string& header, const std::string& name)
{
    const auto at = header.find(name + "=");
    if (at == std::string::npos)
        return {};
    std::size_t start = at + name.size() + 1;
    if (start < header.size() && header[start] == '"') {
        const auto end = header.find('"', start + 1);
        return header.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
    }
    const auto end = header.find_first_of(";, ", start);
    return header.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Appends in network byte order: 0x01020304 becomes the bytes 01 02 03 04.
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(v >> shift));
}

} // namespace

RtspSession::RtspSession(const std::string& address) : url(rtsp::ParseUrl(address))
{
    if (url)
        base = url->startTime;
    // Non-blocking at both ends: wake() must not hang on a full pipe, and the draining loop in
    // receive() ends when the pipe is empty. On failure both ends are -1, which poll ignores and
    // wake() skips.
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        m_wake[0] = m_wake[1] = -1;
    m_ssrc = std::random_device{}();
}

RtspSession::~RtspSession()
{
    close();
    for (int fd : m_wake)
        if (fd >= 0)
            ::close(fd);
}

// Interrupts a poll in receive() from another thread. The result of the write is ignored because a
// full pipe already makes the poll return.
void RtspSession::wake()
{
    if (m_wake[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const auto n = ::write(m_wake[1], &byte, 1);
    }
}

// Keeps the first failure only, so that follow-up errors don't hide the cause.
void RtspSession::setFailed(int opcode, int code)
{
    if (failed)
        return;
    failed = true;
    failedOpcode = opcode;
    failedCode = code;
}

bool RtspSession::connectSocket()
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // The resolver has error codes of its own that are not errno values, so a failed lookup is
    // reported as an unreachable host.
    if (::getaddrinfo(url->host.c_str(), url->port.c_str(), &hints, &found) != 0 || !found) {
        setFailed(0x01, EHOSTUNREACH);
        return false;
    }
    // Reported as it stands if no socket could even be created; otherwise the last failed connect
    // replaces it.
    int error = ECONNREFUSED;
    for (addrinfo* a = found; a; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            m_socket = fd;
            // The UDP sockets take their address family from the peer, and receiver reports over
            // UDP go to its address.
            std::memcpy(&m_peer, a->ai_addr, a->ai_addrlen);
            m_peerLength = a->ai_addrlen;
            break;
        }
        // Saved before the close, which may change errno.
        error = errno;
        ::close(fd);
    }
    ::freeaddrinfo(found);
    if (m_socket < 0) {
        setFailed(0x01, error);
        return false;
    }
    // Requests and reports are small and should leave at once rather than wait to be merged.
    const int one = 1;
    ::setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const int buffer = 4 << 20;
    ::setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    return true;
}

bool RtspSession::sendText(const std::string& text)
{
    std::size_t sent = 0;
    while (sent < text.size()) {
        // MSG_NOSIGNAL turns a connection closed by the peer into an error here instead of a
        // SIGPIPE that would end the process. A send may also take only part of the text, hence
        // the loop.
        const auto n = ::send(m_socket, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            setFailed(0x09, errno);
            return false;
        }
        sent += std::size_t(n);
    }
    return true;
}

// Empty until a 401 answer has chosen a scheme. The digest covers method and URI, so the header is
// built anew for each request and `uri` must be the one in the request line.
std::string RtspSession::authorization(const std::string& method, const std::string& uri)
{
    if (m_digest)
        return "Authorization: Digest username=\"" + url->user + "\", realm=\"" + m_realm + "\", nonce=\"" + m_nonce +
               "\", uri=\"" + uri + "\", response=\"" +
               rtsp::DigestResponse(url->user, m_realm, url->password, method, uri, m_nonce) + "\"";
    if (m_basic)
        return "Authorization: Basic " + rtsp::Base64(url->user + ":" + url->password);
    return {};
}

// Returns the answer whatever its status, so callers check that themselves; nullopt means that
// none came. The second attempt is only for repeating the request with credentials after a 401.
std::optional<rtsp::Message> RtspSession::request(const std::string& method, const std::string& uri,
                                                  std::vector<std::string> headers, int timeoutMs)
{
    if (m_socket < 0 || failed)
        return std::nullopt;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Each attempt has its own CSeq, so a late answer to the first cannot be taken for one to
        // the second.
        const int cseq = ++m_cseq;
        std::string text =
            method + " " + uri + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\nUser-Agent: vorppmedia\r\n";
        if (!m_session.empty())
            text += "Session: " + m_session + "\r\n";
        if (const auto auth = authorization(method, uri); !auth.empty())
            text += auth + "\r\n";
        for (const auto& h : headers)
            text += h + "\r\n";
        text += "\r\n";
        if (!sendText(text))
            return std::nullopt;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        std::optional<rtsp::Message> answer;
        while (!answer) {
            // Answers with another CSeq, such as those to keep-alives, stay in the queue.
            for (auto it = m_answers.begin(); it != m_answers.end(); ++it)
                if (it->cseq() == cseq) {
                    answer = *it;
                    m_answers.erase(it);
                    break;
                }
            if (answer)
                break;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                setFailed(0x09, ETIMEDOUT);
                return std::nullopt;
            }
            // The owner gave up (a search's stop): the answer is not waited for.
            if (cancelled) {
                setFailed(0x09, ECANCELED);
                return std::nullopt;
            }
            // Waits at most 200 ms at a time so that `cancelled` and the deadline are looked at
            // regularly, even if no wake-up arrives.
            if (!receive(int(std::min<long long>(left, 200))))
                return std::nullopt;
        }
        // A second 401 means that the credentials were refused, and goes back to the caller.
        if (answer->status == 401 && attempt == 0 && !url->user.empty()) {
            const std::string challenge = answer->header("www-authenticate");
            m_realm = Field(challenge, "realm");
            m_nonce = Field(challenge, "nonce");
            // A test for the prefix; a challenge of another scheme is answered with Basic.
            m_digest = challenge.rfind("Digest", 0) == 0;
            m_basic = !m_digest;
            continue;
        }
        // `12345;timeout=60` gives the session id `12345` and a timeout of 60 seconds. Values
        // below 2, including text that atoi reads as 0, become 2.
        if (const auto session = answer->header("session"); !session.empty()) {
            m_session = session.substr(0, session.find(';'));
            if (const auto t = Field(session, "timeout"); !t.empty())
                sessionTimeout = std::max(2, std::atoi(t.c_str()));
        }
        return answer;
    }
    return std::nullopt;
}

// Takes complete units off the front of m_input, interleaved frames and RTSP messages in any mix.
// An incomplete one stays until receive() has appended more bytes.
void RtspSession::handleInput()
{
    for (;;) {
        if (m_input.empty())
            return;
        if (m_input[0] == '$') {
            if (m_input.size() < 4)
                return;
            const int channel = std::uint8_t(m_input[1]);
            // The length is big-endian: 01 00 means 256 bytes, so 260 have to be present with the
            // header. The casts keep bytes from 0x80 up from turning negative.
            const std::size_t length = std::uint8_t(m_input[2]) << 8 | std::uint8_t(m_input[3]);
            if (m_input.size() < 4 + length)
                return;
            const auto* data = reinterpret_cast<const std::uint8_t*>(m_input.data() + 4);
            for (auto& s : streams) {
                if (channel == s.rtpChannel)
                    deliverRtp(s, data, length);
                else if (channel == s.rtcpChannel)
                    onRtcp(s, data, length);
            }
            // Erased only now, because `data` points into m_input.
            m_input.erase(0, 4 + length);
            continue;
        }
        bool error = false;
        auto message = rtsp::TakeMessage(m_input, &error);
        if (error) {
            setFailed(0x09, EPROTO);
            return;
        }
        if (!message)
            return;
        if (message->response) {
            m_answers.push_back(std::move(*message));
        } else {
            // Requests of the server (a keep-alive of its own, an announcement): not offered.
            sendText("RTSP/1.0 501 Not Implemented\r\nCSeq: " + std::to_string(message->cseq()) + "\r\n\r\n");
        }
    }
}

// One round of waiting and reading. True means that the session can go on, also after a timeout, a
// wake-up or a signal; false means no connection, a recorded failure or a failed poll.
bool RtspSession::receive(int timeoutMs)
{
    if (m_socket < 0 || failed)
        return false;
    // The order matters below: index 0 is the RTSP connection, 1 the wake pipe, and the UDP
    // sockets follow from 2.
    std::vector<pollfd> fds{{m_socket, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    for (auto& s : streams) {
        if (s.rtpSocket >= 0)
            fds.push_back({s.rtpSocket, POLLIN, 0});
        if (s.rtcpSocket >= 0)
            fds.push_back({s.rtcpSocket, POLLIN, 0});
    }
    const int n = ::poll(fds.data(), fds.size(), timeoutMs);
    if (n < 0)
        return errno == EINTR;
    // Emptied so that the next poll can sleep again; the bytes carry no meaning beyond the
    // wake-up.
    if (fds[1].revents & POLLIN) {
        char drain[64];
        while (::read(m_wake[0], drain, sizeof drain) > 0) {}
    }
    // Hang-ups and errors are read too, since recv then tells the end of the stream from an error
    // code.
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        char buffer[65536];
        const auto got = ::recv(m_socket, buffer, sizeof buffer, 0);
        if (got <= 0) {
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                return true;
            setFailed(0x09, got == 0 ? ECONNRESET : errno);
            return false;
        }
        m_input.append(buffer, std::size_t(got));
        handleInput();
        if (failed)
            return false;
    }
    std::uint8_t datagram[65536];
    for (std::size_t i = 2; i < fds.size(); ++i) {
        if (!(fds[i].revents & POLLIN))
            continue;
        // Limited to 64 datagrams per socket and round, so that one busy stream does not hold up
        // the others or the RTSP connection.
        for (int burst = 0; burst < 64; ++burst) {
            const auto got = ::recv(fds[i].fd, datagram, sizeof datagram, MSG_DONTWAIT);
            if (got <= 0)
                break;
            for (auto& s : streams) {
                if (fds[i].fd == s.rtpSocket)
                    deliverRtp(s, datagram, std::size_t(got));
                else if (fds[i].fd == s.rtcpSocket)
                    onRtcp(s, datagram, std::size_t(got));
            }
        }
    }
    return true;
}

// Tries up to 50 random port pairs. On success the sockets belong to `s` and `transport` holds the
// header to send; on failure `s` is unchanged.
bool RtspSession::setupUdp(Stream& s, std::string* transport)
{
    // An even RTP port and the next one for RTCP, both bound on the wildcard address.
    std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 50; ++attempt) {
        // Even ports from 20000 to 59998, which leaves room for the odd RTCP port up to 59999.
        const std::uint16_t port = std::uint16_t(20000 + 2 * (random() % 20000));
        int fds[2] = {-1, -1};
        bool ok = true;
        for (int k = 0; k < 2 && ok; ++k) {
            fds[k] = ::socket(m_peer.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            const int buffer = 4 << 20;
            ::setsockopt(fds[k], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
            sockaddr_storage local{};
            local.ss_family = m_peer.ss_family;
            socklen_t length;
            if (m_peer.ss_family == AF_INET6) {
                reinterpret_cast<sockaddr_in6&>(local).sin6_port = htons(std::uint16_t(port + k));
                length = sizeof(sockaddr_in6);
            } else {
                reinterpret_cast<sockaddr_in&>(local).sin_port = htons(std::uint16_t(port + k));
                length = sizeof(sockaddr_in);
            }
            ok = fds[k] >= 0 && ::bind(fds[k], reinterpret_cast<sockaddr*>(&local), length) == 0;
        }
        if (ok) {
            s.rtpSocket = fds[0];
            s.rtcpSocket = fds[1];
            *transport =
                "Transport: RTP/AVP;unicast;client_port=" + std::to_string(port) + "-" + std::to_string(port + 1);
            return true;
        }
        // If only one port of the pair was free, its socket is released before another pair is
        // tried.
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
    return false;
}

// Kind 1 is success, 3 an unusable address or a 404, and 4 an answer that refuses or cannot be
// used. Kind 0 is given when a request gets no answer, access is denied or no UDP ports are free.
// Streams set up before a failure stay in `streams` until close().
SetupResult RtspSession::open(std::uint32_t track, bool tcp, bool setup)
{
    SetupResult result;
    if (!url) {
        result.kind = 3;
        return result;
    }
    if (!connectSocket()) {
        result.opcode = failedOpcode;
        result.errorCode = failedCode;
        return result;
    }
    // A failure recorded by the session itself takes precedence over the code passed in, being
    // closer to the cause.
    auto fail = [&](int kind, int opcode, int code) {
        result.kind = kind;
        result.opcode = failed ? failedOpcode : opcode;
        result.errorCode = failed ? failedCode : code;
        return result;
    };
    const auto options = request("OPTIONS", trackUrl, {});
    if (!options)
        return fail(0, 0x02, 0);
    // Decides the method sendKeepAlive() uses. The status of the OPTIONS answer is not checked.
    m_getParameter = options->header("public").find("GET_PARAMETER") != std::string::npos;
    const auto describe = request("DESCRIBE", trackUrl, {"Accept: application/sdp"});
    if (!describe)
        return fail(0, 0x03, 0);
    if (describe->status == 404)
        return fail(3, 0x03, 404);
    if (describe->status != 200)
        return fail(describe->status == 401 || describe->status == 403 ? 0 : 4, 0x03, describe->status);
    // Relative control URLs are resolved against the first of these that is present: Content-Base,
    // Content-Location, the requested URL.
    m_contentBase = describe->header("content-base");
    if (m_contentBase.empty())
        m_contentBase = describe->header("content-location");
    if (m_contentBase.empty())
        m_contentBase = trackUrl;
    const auto sdp = rtsp::ParseSdp(describe->body);
    if (sdp.malformed)
        return fail(4, 0x03, 0);
    {
        // trackStart() and trackEnd() take the same lock, so another thread sees both ends from
        // one description.
        std::lock_guard<std::mutex> lock(m_rangeLock);
        m_rangeStart = sdp.rangeStart;
        m_rangeEnd = sdp.rangeEnd;
        m_described = true;
    }
    m_sessionControl = rtsp::ResolveControl(m_contentBase, sdp.control);
    (void)track;
    if (!setup)
        return fail(1, 0, 0);
    int channel = 0;
    for (const auto& m : sdp.media) {
        // Skipped media use up no channel numbers.
        if ((m.kind != "video" && m.kind != "audio" && m.kind != "application") || !m.usable())
            continue;
        Stream s;
        s.control = m.control;
        s.url = rtsp::ResolveControl(m_contentBase, m.control);
        s.encoding = m.encoding;
        s.clockRate = m.clockRate;
        s.audio = m.kind == "audio";
        s.payloadType = m.payloadType;
        s.recorderPayloadType = rtsp::RecorderPayloadType(m.encoding, m.payloadType);
        std::string transport;
        if (tcp) {
            s.rtpChannel = channel;
            s.rtcpChannel = channel + 1;
            transport = "Transport: RTP/AVP/TCP;unicast;interleaved=" + std::to_string(channel) + "-" +
                        std::to_string(channel + 1);
        } else if (!setupUdp(s, &transport)) {
            return fail(0, 0x04, EADDRINUSE);
        }
        const auto answer = request("SETUP", s.url, {transport});
        // `s` is not in `streams` yet, so close() would not find its sockets and they are closed
        // here.
        if (!answer || answer->status != 200) {
            for (int fd : {s.rtpSocket, s.rtcpSocket})
                if (fd >= 0)
                    ::close(fd);
            return fail(answer ? 4 : 0, 0x04, answer ? answer->status : 0);
        }
        const std::string t = answer->header("transport");
        if (tcp) {
            // The server may assign other channels than those asked for: `4-5` gives 4 and 5, and
            // a lone `4` gives the same.
            if (const auto i = Field(t, "interleaved"); !i.empty()) {
                s.rtpChannel = std::atoi(i.c_str());
                const auto dash = i.find('-');
                s.rtcpChannel = dash == std::string::npos ? s.rtpChannel + 1 : std::atoi(i.c_str() + dash + 1);
            }
        } else if (const auto ports = Field(t, "server_port"); !ports.empty()) {
            // Only the RTCP port is needed, as the address for receiver reports: `6970-6971` and a
            // lone `6970` both give 6971.
            const auto dash = ports.find('-');
            s.serverRtcpPort = std::uint16_t(dash == std::string::npos ? std::atoi(ports.c_str()) + 1
                                                                       : std::atoi(ports.c_str() + dash + 1));
        }
        channel += 2;
        streams.push_back(s);
    }
    if (streams.empty())
        return fail(4, 0x04, 0);
    result.kind = 1;
    return result;
}

std::string RtspSession::aggregateUrl() const
{
    return m_sessionControl;
}

// Sends without waiting for the answer, so the caller is not held up. Needs the session URL that
// open() has resolved.
void RtspSession::sendKeepAlive()
{
    if (m_socket < 0 || failed)
        return;
    // The answer is taken by whichever request waits next, or dropped.
    const int cseq = ++m_cseq;
    std::string text = std::string(m_getParameter ? "GET_PARAMETER " : "OPTIONS ") + m_sessionControl +
                       " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n";
    if (!m_session.empty())
        text += "Session: " + m_session + "\r\n";
    if (const auto auth = authorization(m_getParameter ? "GET_PARAMETER" : "OPTIONS", m_sessionControl); !auth.empty())
        text += auth + "\r\n";
    sendText(text + "\r\n");
    // No request() claims these answers, as their CSeq matches none it waits for. Only the newest
    // 16 are kept: of 20, the oldest four go.
    if (m_answers.size() > 16)
        m_answers.erase(m_answers.begin(), m_answers.end() - 16);
}

void RtspSession::sendReceiverReport(Stream& s)
{
    // RR with one report block, then an SDES CNAME: the least RFC 3550 asks of a receiver.
    std::vector<std::uint8_t> rr{0x81, 201, 0, 7};
    // Seven words follow the header word, matching its 7, since RTCP gives lengths in 32-bit words
    // less one.
    Put32(rr, m_ssrc);
    Put32(rr, s.sourceSsrc);
    Put32(rr, 0);
    Put32(rr, s.highestSeq);
    Put32(rr, 0);
    Put32(rr, 0);
    Put32(rr, 0);
    const std::string cname = "vorppmedia";
    const std::size_t sdesWords = (4 + 2 + cname.size() + 1 + 3) / 4;
    rr.insert(rr.end(), {0x81, 202, 0, std::uint8_t(sdesWords)});
    Put32(rr, m_ssrc);
    rr.push_back(1);
    rr.push_back(std::uint8_t(cname.size()));
    rr.insert(rr.end(), cname.begin(), cname.end());
    while ((rr.size() % 4) != 0)
        rr.push_back(0);
    if (s.rtcpChannel >= 0) {
        // The same framing that handleInput() reads: a dollar sign, the channel and a big-endian
        // length.
        std::string frame{'$', char(s.rtcpChannel), char(rr.size() >> 8), char(rr.size() & 0xFF)};
        frame.append(reinterpret_cast<const char*>(rr.data()), rr.size());
        sendText(frame);
    } else if (s.rtcpSocket >= 0 && s.serverRtcpPort) {
        // The host of the RTSP connection, with only the port replaced.
        sockaddr_storage to = m_peer;
        if (to.ss_family == AF_INET6)
            reinterpret_cast<sockaddr_in6&>(to).sin6_port = htons(s.serverRtcpPort);
        else
            reinterpret_cast<sockaddr_in&>(to).sin_port = htons(s.serverRtcpPort);
        ::sendto(s.rtcpSocket, rr.data(), rr.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to), m_peerLength);
    }
}

// Can be called repeatedly, as the destructor does after an explicit close: closed descriptors
// become -1 and are skipped. The described range is kept, so the track times stay readable.
void RtspSession::close()
{
    for (auto& s : streams)
        for (int* fd : {&s.rtpSocket, &s.rtcpSocket})
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
    if (m_socket >= 0) {
        ::close(m_socket);
        m_socket = -1;
    }
}

std::uint32_t RtspSession::trackStart() const
{
    std::lock_guard<std::mutex> lock(m_rangeLock);
    if (!m_described)
        return 0;
    // Start rounds down and end rounds up, so whole seconds cover the entire range: with a base of
    // 1000, 2.5 to 10.2 becomes 1002 to 1011.
    return std::uint32_t(std::floor(base + m_rangeStart));
}

std::uint32_t RtspSession::trackEnd() const
{
    std::lock_guard<std::mutex> lock(m_rangeLock);
    // An unknown or open end becomes the largest time, which no start filter of a search excludes.
    if (!m_described || m_rangeEnd < 0)
        return 0xFFFFFFFF;
    return std::uint32_t(std::ceil(base + m_rangeEnd));
}

} // namespace vorpplus::media
