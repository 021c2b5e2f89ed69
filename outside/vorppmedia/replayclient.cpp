#include "replayclient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "rtsp.h"
#include "session.h"

namespace vorpplus::media {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRtpTimeoutMs = 10000;
constexpr int kRtcpIntervalMs = 5000;
constexpr int kDeviceTypeRtsp = 1;

// Whether an RTP-Info url names the stream.
bool MatchesControl(const std::string& url, const Stream& s)
{
    return url == s.url || (!s.control.empty() && url.size() >= s.control.size() &&
                            url.compare(url.size() - s.control.size(), s.control.size(), s.control) == 0);
}

struct Command {
    enum Kind { Play, Seek, Stop } kind;
    int speed = 0;
    double npt = 0;
};

} // namespace

struct ReplayClient::Impl : RtspSession {
    std::uint32_t track;
    std::mutex commandLock;
    std::deque<Command> commands;
    bool connecting = false;
    bool workerRunning = false; // from connect until the worker is joined

    std::mutex callbackLock; // held while a callback runs
    ReplayClientCallback* callback = nullptr;

    std::thread worker;
    std::thread::id workerId;

    // Play state, worker thread only.
    bool playing = false;
    int scale = 1;
    double speed = 1;
    bool holding = false; // RTP held until the PLAY answer
    std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> heldPackets;
    bool startOfStreamDue = false;
    double playNpt = 0;
    Clock::time_point lastRtp;
    bool rtpTimeoutReported = false;
    Clock::time_point lastRtcp, lastKeepAlive;
    std::vector<std::uint8_t> packet;

    Impl(const char* address, std::uint32_t t) : RtspSession(address ? address : ""), track(t)
    {
        trackUrl = url ? url->text() + (url->path.back() == '/' ? "" : "/") + std::to_string(track) : std::string();
    }

    void report(int kind, const ConnectResultRecord& record)
    {
        std::lock_guard<std::mutex> lock(callbackLock);
        if (callback)
            callback->onConnectResult(kind, record);
    }
    void fail(int kind, int opcode, int code)
    {
        ConnectResultRecord record;
        record.opcode = opcode;
        record.errorCode = code;
        report(kind, record);
    }

    bool sendPlay(std::optional<double> npt, int newScale, double newSpeed, bool seek);
    void runCommands();
    void onPlayAnswer(const rtsp::Message& answer);
    void deliverRtp(Stream& stream, const std::uint8_t* data, std::size_t length) override;
    void onRtcp(Stream& stream, const std::uint8_t* data, std::size_t length) override;
    void housekeeping();
    void run(int method);
};

bool ReplayClient::Impl::sendPlay(std::optional<double> npt, int newScale, double newSpeed, bool seek)
{
    // A server that repositions while it plays answers with where its delivery has got to by
    // then, not where the new position starts (GStreamer's lies up to a few pictures on): paused,
    // its answer's Range is the position its RTP-Info times stand for.
    const bool resumeAfter = playing && npt;
    if (resumeAfter) {
        if (!request("PAUSE", aggregateUrl(), {}))
            return false;
        playing = false;
    }
    std::vector<std::string> headers;
    if (npt) {
        char range[64];
        std::snprintf(range, sizeof range, "Range: npt=%.3f-", std::max(0.0, *npt));
        headers.push_back(range);
    }
    if (newScale != 1 || scale != 1)
        headers.push_back("Scale: " + std::to_string(newScale));
    if (newSpeed != 1 || speed != 1) {
        char text[64];
        std::snprintf(text, sizeof text, "Speed: %.2f", newSpeed);
        headers.push_back(text);
    }
    // Packets that arrive while the PLAY is answered are held: the server may send those of the
    // new position before its answer, with RTP times that start over. The answer's sequence
    // numbers part the old from the new.
    holding = true;
    const auto answer = request("PLAY", aggregateUrl(), headers);
    holding = false;
    auto held = std::move(heldPackets);
    heldPackets.clear();
    if (!answer || answer->status != 200) {
        for (auto& [index, bytes] : held)
            deliverRtp(streams[index], bytes.data(), bytes.size());
        if (!answer)
            return false;
        // The server keeps its position and rate: a rate or direction it does not offer. Paused
        // for it, the replay goes on where it stood.
        const bool kept = answer->status < 500 || answer->status == 551;
        if (resumeAfter && !sendPlay(std::nullopt, scale, speed, false))
            return false;
        return kept;
    }
    std::map<std::size_t, std::uint16_t> firstSeq;
    for (const auto& info : rtsp::ParseRtpInfo(answer->header("rtp-info")))
        for (std::size_t i = 0; i < streams.size(); ++i)
            if (info.seq && MatchesControl(info.url, streams[i]))
                firstSeq[i] = *info.seq;
    auto isOld = [&](std::size_t index, const std::vector<std::uint8_t>& bytes) {
        const auto it = firstSeq.find(index);
        return it != firstSeq.end() && std::int16_t(std::uint16_t(bytes[2] << 8 | bytes[3]) - it->second) < 0;
    };
    if (!seek)
        for (auto& [index, bytes] : held)
            if (isOld(index, bytes))
                deliverRtp(streams[index], bytes.data(), bytes.size());
    const bool rateChanged = newScale != scale || newSpeed != speed;
    scale = newScale;
    speed = newSpeed;
    playing = true;
    // A plain resume continues the RTP clock of the position before; anything else starts over.
    if (npt || rateChanged)
        onPlayAnswer(*answer);
    for (auto& st : streams)
        st.dropUpTo = seek || !npt ? -1 : st.completeNpt;
    if (seek)
        startOfStreamDue = true;
    for (auto& [index, bytes] : held)
        if (!isOld(index, bytes))
            deliverRtp(streams[index], bytes.data(), bytes.size());
    lastRtp = Clock::now();
    return true;
}

void ReplayClient::Impl::onPlayAnswer(const rtsp::Message& answer)
{
    playNpt = rtsp::ParseNptStart(answer.header("range")).value_or(playNpt);
    // GStreamer's RTP clock runs at the delivery rate: one RTP second is Speed npt seconds.
    const std::string applied = answer.header("speed");
    const double rate = applied.empty() ? 1.0 : std::atof(applied.c_str());
    const auto infos = rtsp::ParseRtpInfo(answer.header("rtp-info"));
    for (auto& s : streams) {
        s.synced = false;
        s.anchorNpt = playNpt;
        s.anchorRate = rate > 0 ? rate : 1.0;
        for (const auto& info : infos) {
            if (!MatchesControl(info.url, s))
                continue;
            if (info.seq) {
                s.firstSeq = *info.seq;
                s.haveFirstSeq = true;
            }
            // The stream's RTP time of the answer's Range start; without it the first packet
            // of the new position is taken to be there.
            if (info.rtptime) {
                s.anchorClock = *info.rtptime;
                s.synced = true;
                s.anchorChecked = false;
            }
        }
    }
}

void ReplayClient::Impl::deliverRtp(Stream& s, const std::uint8_t* data, std::size_t length)
{
    if (length < 12 || length > 0xFFFF || (data[0] >> 6) != 2)
        return;
    if (holding) {
        heldPackets.emplace_back(std::size_t(&s - streams.data()), std::vector<std::uint8_t>(data, data + length));
        return;
    }
    const std::uint16_t seq = std::uint16_t(data[2] << 8 | data[3]);
    const std::uint32_t ts =
        std::uint32_t(data[4]) << 24 | std::uint32_t(data[5]) << 16 | std::uint32_t(data[6]) << 8 | data[7];
    if (s.haveFirstSeq) {
        // Packets of the old position still in flight.
        if (std::int16_t(seq - s.firstSeq) < 0)
            return;
        s.haveFirstSeq = false;
    }
    if (!s.synced) {
        s.anchorClock = ts;
        s.synced = true;
    } else if (!s.anchorChecked) {
        // GStreamer's rtptime is at times one of an earlier segment, far from the packets of the
        // new position, which lie at most one block of the stream after it.
        s.anchorChecked = true;
        const std::int32_t after = std::int32_t(ts - s.anchorClock);
        if (after < 0 || after > std::int32_t(s.clockRate ? s.clockRate : 90000))
            s.anchorClock = ts;
    }
    const double clockRate = s.clockRate ? s.clockRate : 90000.0;
    // Under a Speed the server's video clock runs that much slower, while its audio payloaders
    // count samples on the audio's own clock.
    const double speed = s.audio ? 1.0 : s.anchorRate;
    const double npt = s.anchorNpt + scale * speed * double(std::int32_t(ts - s.anchorClock)) / clockRate;
    if (s.dropUpTo >= 0) {
        // The answer's npt may lie a little after the key frame it restarts from.
        if (npt <= s.dropUpTo + 0.005)
            return;
        s.dropUpTo = -1;
    }
    const bool marker = (data[1] & 0x80) || &s != &streams.front();
    s.deliveredNpt = npt;
    s.frameComplete = marker;
    if (marker)
        s.completeNpt = npt;
    lastRtp = Clock::now();
    rtpTimeoutReported = false;
    ++s.received;
    s.highestSeq = seq;
    s.sourceSsrc =
        std::uint32_t(data[8]) << 24 | std::uint32_t(data[9]) << 16 | std::uint32_t(data[10]) << 8 | data[11];

    packet.assign(data, data + length);
    if (s.recorderPayloadType >= 0)
        packet[1] = std::uint8_t((packet[1] & 0x80) | s.recorderPayloadType);
    RtpPacketRecord record;
    record.packet = packet.data();
    record.length = std::uint16_t(length);
    const double time = base + npt;
    if (time >= 0.001) {
        const auto ms = static_cast<std::uint64_t>(std::llround(time * 1000));
        record.seconds = std::uint32_t(ms / 1000);
        record.milliseconds = std::uint16_t(ms % 1000);
    }
    if (startOfStreamDue) {
        record.flags |= kStartOfStream;
        startOfStreamDue = false;
    }
    std::lock_guard<std::mutex> lock(callbackLock);
    if (callback)
        callback->onRtpPacketReceived(record);
}

void ReplayClient::Impl::onRtcp(Stream& s, const std::uint8_t* data, std::size_t length)
{
    // A BYE of the video sender ends the recording: a gap start with the recording end.
    for (std::size_t at = 0; at + 4 <= length;) {
        const std::size_t words = std::size_t(data[at + 2] << 8 | data[at + 3]) + 1;
        if (data[at + 1] == 203 && &s == &streams.front()) {
            RtpPacketRecord record;
            record.seconds = 0xFFFFFFFF;
            record.flags = kGapStart | kRecordingEnd | kEndOfStream;
            std::lock_guard<std::mutex> lock(callbackLock);
            if (callback)
                callback->onRtpPacketReceived(record);
            return;
        }
        at += words * 4;
    }
}

void ReplayClient::Impl::runCommands()
{
    for (;;) {
        Command command;
        {
            std::lock_guard<std::mutex> lock(commandLock);
            if (commands.empty())
                return;
            command = commands.front();
            commands.pop_front();
            // Only the last of a run of speed changes matters.
            while (command.kind == Command::Play && !commands.empty() && commands.front().kind == Command::Play) {
                command = commands.front();
                commands.pop_front();
            }
        }
        if (command.kind == Command::Stop) {
            stopping = true;
            return;
        }
        if (command.kind == Command::Play && command.speed == 0) {
            if (playing) {
                const auto answer = request("PAUSE", aggregateUrl(), {});
                if (!answer)
                    return;
                playing = false;
            }
            continue;
        }
        const int newScale = command.speed < 0 ? -1 : 1;
        const double newSpeed = std::abs(command.speed) / 100.0;
        std::optional<double> npt;
        if (command.kind == Command::Seek) {
            npt = command.npt;
        } else if (playing) {
            // A server restarts its stream at the key frame before the position for a new rate
            // (GStreamer does, with its RTP clock starting over): within one direction the rate
            // of the last seek stays, and the pipeline bounds its queues by pausing.
            if (newScale == scale)
                continue;
            // Between frames only, so that no frame is cut in two.
            if (!streams.empty() && !streams.front().frameComplete) {
                std::lock_guard<std::mutex> lock(commandLock);
                commands.push_front(command);
                return;
            }
            if (!streams.empty() && streams.front().completeNpt >= 0)
                npt = streams.front().completeNpt;
        } else if ((newScale != scale || newSpeed != speed) && !streams.empty() && streams.front().completeNpt >= 0) {
            // Resumed at another rate, a server repositions where it stands and answers with
            // where its delivery has got to by then: the position is given.
            npt = streams.front().completeNpt;
        }
        if (!sendPlay(npt, newScale, newSpeed, command.kind == Command::Seek))
            return;
    }
}

void ReplayClient::Impl::housekeeping()
{
    const auto now = Clock::now();
    if (playing && !rtpTimeoutReported && now - lastRtp > std::chrono::milliseconds(kRtpTimeoutMs)) {
        rtpTimeoutReported = true;
        fail(kRtpTimeout, kOpReceive, 0);
    }
    if (now - lastRtcp > std::chrono::milliseconds(kRtcpIntervalMs)) {
        lastRtcp = now;
        for (auto& s : streams)
            if (s.received)
                sendReceiverReport(s);
    }
    if (now - lastKeepAlive > std::chrono::seconds(std::max(5, sessionTimeout / 2))) {
        lastKeepAlive = now;
        sendKeepAlive();
    }
}

void ReplayClient::Impl::run(int method)
{
    const bool tcp = method != kMethodUdp;
    const SetupResult setup = open(track, tcp);
    if (setup.kind != kConnected) {
        fail(setup.kind, setup.opcode, setup.errorCode);
        close();
        return;
    }
    ConnectResultRecord connected;
    connected.connectMethod = method;
    connected.deviceType = kDeviceTypeRtsp;
    report(kConnected, connected);
    lastRtcp = lastKeepAlive = lastRtp = Clock::now();
    while (!stopping) {
        runCommands();
        if (stopping || failed)
            break;
        if (!receive(200))
            break;
        housekeeping();
    }
    if (failed && !stopping)
        fail(kConnectionError, failedOpcode, failedCode);
    if (!failed)
        request("TEARDOWN", aggregateUrl(), {}, 2000);
    close();
}

ReplayClient::ReplayClient(const char* deviceAddress, std::uint32_t track, bool)
    : m_impl(std::make_shared<Impl>(deviceAddress, track))
{
}

ReplayClient::~ReplayClient()
{
    disconnect();
}

void ReplayClient::registerCallback(ReplayClientCallback* callback)
{
    if (std::this_thread::get_id() == m_impl->workerId) {
        m_impl->callback = callback; // from inside a callback: the lock is ours already
        return;
    }
    {
        // No thread, no call to wait for: a caller may register under a lock of its own that
        // its callback takes.
        std::lock_guard<std::mutex> lock(m_impl->commandLock);
        if (!m_impl->workerRunning) {
            m_impl->callback = callback;
            return;
        }
    }
    std::lock_guard<std::mutex> lock(m_impl->callbackLock);
    m_impl->callback = callback;
}

bool ReplayClient::connect(int, int method, int)
{
    std::lock_guard<std::mutex> lock(m_impl->commandLock);
    if (m_impl->connecting)
        return false;
    m_impl->connecting = true;
    m_impl->workerRunning = true;
    m_impl->worker = std::thread([impl = m_impl, method] {
        impl->workerId = std::this_thread::get_id();
        impl->run(method);
    });
    return true;
}

bool ReplayClient::play(int speed, bool)
{
    std::lock_guard<std::mutex> lock(m_impl->commandLock);
    if (!m_impl->connecting)
        return false;
    m_impl->commands.push_back({Command::Play, speed, 0});
    m_impl->wake();
    return true;
}

bool ReplayClient::seekAndPlay(std::uint32_t seconds, int speed, bool)
{
    std::lock_guard<std::mutex> lock(m_impl->commandLock);
    if (!m_impl->connecting)
        return false;
    m_impl->commands.push_back({Command::Seek, speed ? speed : 100, double(seconds) - m_impl->base});
    m_impl->wake();
    return true;
}

std::uint32_t ReplayClient::getTrackStartTime()
{
    return m_impl->trackStart();
}
std::uint32_t ReplayClient::getTrackEndTime()
{
    return m_impl->trackEnd();
}

void ReplayClient::disconnect()
{
    {
        std::lock_guard<std::mutex> lock(m_impl->commandLock);
        if (!m_impl->connecting)
            return;
        m_impl->connecting = false;
        m_impl->commands.push_back({Command::Stop, 0, 0});
        m_impl->wake();
    }
    if (!m_impl->worker.joinable())
        return;
    if (std::this_thread::get_id() == m_impl->workerId) {
        m_impl->worker.detach(); // still running: this is it
        return;
    }
    m_impl->worker.join();
    std::lock_guard<std::mutex> lock(m_impl->commandLock);
    m_impl->workerRunning = false;
}

std::string ReplayClient::trackUrl() const
{
    return m_impl->trackUrl;
}

} // namespace vorpplus::media
