// One RTSP control connection with its media streams: requests and answers, interleaved and UDP
// reception, receiver reports and keep-alive. The replay client and the search share it; it runs
// on one thread (the owner's worker) except wake(), trackStart() and trackEnd().
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "rtsp.h"

namespace vorpplus::media {

struct Stream {
    std::string control, url, encoding;
    std::uint32_t clockRate = 0;
    int payloadType = -1;
    int recorderPayloadType = -1;
    int rtpChannel = -1, rtcpChannel = -1; // interleaved
    int rtpSocket = -1, rtcpSocket = -1; // UDP
    std::uint16_t serverRtcpPort = 0;
    bool synced = false;
    bool anchorChecked = true; // the first packet after an answer's rtptime is yet to be seen
    std::uint32_t anchorClock = 0;
    double anchorNpt = 0;
    double anchorRate = 1; // npt seconds per RTP second: the server's applied Speed
    bool audio = false;
    double deliveredNpt = -1; // the last packet handed on
    double completeNpt = -1; // the last packet that ended a frame (marker, or any audio packet)
    bool frameComplete = true;
    double dropUpTo = -1; // after a re-positioning PLAY: packets up to this were delivered already
    bool haveFirstSeq = false;
    std::uint16_t firstSeq = 0;
    std::uint64_t received = 0;
    std::uint16_t highestSeq = 0;
    std::uint32_t sourceSsrc = 0;
};

struct SetupResult {
    int kind = 0; // ConnectResultKind
    int opcode = 0;
    int errorCode = 0;
};

class RtspSession {
public:
    explicit RtspSession(const std::string& address);
    virtual ~RtspSession();

    // DESCRIBE the track, then (when `setup`) SETUP each medium; kind 1 on success.
    SetupResult open(std::uint32_t track, bool tcp, bool setup = true);
    void close();
    // One round of reception of at most `timeoutMs`; false when the connection is gone.
    bool receive(int timeoutMs);
    // A request and its answer, data arriving meanwhile being handled; nullopt when the
    // connection failed or no answer came in time (`failed` set).
    std::optional<rtsp::Message> request(const std::string& method, const std::string& uri,
                                         std::vector<std::string> headers, int timeoutMs = 10000);
    void sendKeepAlive();
    void sendReceiverReport(Stream& stream);
    std::string aggregateUrl() const;
    // Ends a receive() wait (any thread).
    void wake();

    std::uint32_t trackStart() const;
    std::uint32_t trackEnd() const;

    std::optional<rtsp::Url> url;
    std::string trackUrl;
    double base = 0;
    std::vector<Stream> streams;
    int sessionTimeout = 60;
    std::atomic<bool> stopping{false};
    // Set with wake(): the request waiting for its answer ends at once (any thread).
    std::atomic<bool> cancelled{false};
    bool failed = false;
    int failedOpcode = 0, failedCode = 0;

protected:
    virtual void deliverRtp(Stream&, const std::uint8_t*, std::size_t) {}
    virtual void onRtcp(Stream&, const std::uint8_t*, std::size_t) {}

private:
    bool connectSocket();
    bool sendText(const std::string& text);
    void handleInput();
    void setFailed(int opcode, int code);
    std::string authorization(const std::string& method, const std::string& uri);
    bool setupUdp(Stream& stream, std::string* transport);

    int m_socket = -1;
    int m_wake[2] = {-1, -1};
    std::string m_input;
    int m_cseq = 0;
    std::string m_session;
    std::string m_contentBase;
    std::string m_sessionControl;
    std::vector<rtsp::Message> m_answers;
    std::string m_realm, m_nonce;
    bool m_digest = false, m_basic = false;
    bool m_getParameter = false;
    std::uint32_t m_ssrc;
    mutable std::mutex m_rangeLock;
    double m_rangeStart = 0, m_rangeEnd = -1;
    bool m_described = false;
    sockaddr_storage m_peer{};
    socklen_t m_peerLength = 0;
};

} // namespace vorpplus::media
