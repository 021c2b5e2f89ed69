// The recorder's replay client: one recorded track of a recorder, fetched over RTSP (RFC 2326)
// with RTP over UDP or interleaved in the RTSP connection. Packets and connection results are
// reported on the client's own threads, one at a time, in arrival order. docs/vorppmedia.md maps
// each call to the requests it makes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vorpplus::media {

enum RtpPacketFlags : std::uint32_t {
    kStartOfStream = 1,
    kEndOfStream = 2,
    kGapStart = 4,
    kRecordingEnd = 8,
    kRecordingStart = 16,
};

// One received packet, or a record carrying flags only (packet null, length 0). Times are
// recording times, seconds since 2000-01-01 00:00:00 UTC; 0 s and 0 ms means "no time".
struct RtpPacketRecord {
    const std::uint8_t* packet = nullptr;
    std::uint16_t length = 0;
    std::uint32_t seconds = 0;
    std::uint16_t milliseconds = 0;
    std::int32_t timezoneOffset = 0;
    std::uint32_t flags = 0;
};

enum ConnectResultKind : int {
    kConnectionError = 0,
    kConnected = 1,
    kRtpTimeout = 2,
    kInvalidTrack = 3,
    kMediaFileNotOpened = 4,
};

// Kind 0 fills opcode and errorCode, kind 1 connectMethod and deviceType.
struct ConnectResultRecord {
    int opcode = 0;
    int errorCode = 0;
    int connectMethod = 0;
    int deviceType = 0;
};

// Request opcodes reported with a connection error.
enum RtspOpcode : int {
    kOpConnect = 0x01,
    kOpOptions = 0x02,
    kOpDescribe = 0x03,
    kOpSetup = 0x04,
    kOpPlay = 0x05,
    kOpPause = 0x06,
    kOpTeardown = 0x07,
    kOpKeepAlive = 0x08,
    kOpReceive = 0x09,
};

enum ConnectMethod : int {
    kMethodUdp = 1,
    kMethodTcp = 2,
    kMethodDirect = 4, // block-level access of the recorder: carried like TCP here
};

class ReplayClientCallback {
public:
    virtual ~ReplayClientCallback() = default;
    virtual void onRtpPacketReceived(const RtpPacketRecord& record) = 0;
    virtual void onConnectResult(int kind, const ConnectResultRecord& record) = 0;
};

class ReplayClient {
public:
    // `deviceAddress`: "rtsp://[user:password@]host[:port]/path[#start=S]", or a bare
    // "[user:password@]host[:port]" for path "/replay"; the track is requested as
    // "<path>/<track>". S (seconds since 2000-01-01 UTC) is the recording time of
    // the track's npt 0 when the server's description gives no absolute range.
    ReplayClient(const char* deviceAddress, std::uint32_t track, bool secure);
    ~ReplayClient(); // disconnects
    ReplayClient(const ReplayClient&) = delete;
    ReplayClient& operator=(const ReplayClient&) = delete;

    // Null stops reporting: once it returns, no callback is running or starts.
    void registerCallback(ReplayClientCallback* callback);
    // Starts connecting on the client's thread and returns; exactly one onConnectResult
    // follows (kind 1, or a failure kind). `services` is a bit set (15: every medium).
    bool connect(int services, int method, int flags);
    // Speed in hundredths of the recording's rate, its sign the direction; 0 pauses.
    bool play(int speed, bool keyFramesOnly);
    // Seeks to `seconds` (recording time) and plays at `speed`; the first record after it
    // carries the start-of-stream flag.
    bool seekAndPlay(std::uint32_t seconds, int speed, bool keyFramesOnly);
    // Recording times of the track's start and end, seconds; known once connected.
    std::uint32_t getTrackStartTime();
    std::uint32_t getTrackEndTime();
    // Tears the session down and joins the client's threads.
    void disconnect();

    // The request URL of the track, user information removed (for logs).
    std::string trackUrl() const;

    struct Impl;

private:
    std::shared_ptr<Impl> m_impl; // shared with the worker, which may outlive a stop from its own callback
};

} // namespace vorpplus::media
