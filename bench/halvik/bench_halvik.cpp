// Depacketising an hour of 1080p H.264 over RTP, as ratios of one run each:
//   halvik over TCP: the packets interleaved on an RTSP connection (as a recorder sends them),
//                    read and depacketised into pictures / ffmpeg reading the same connection
//                    (`-rtsp_transport tcp`, its rtpdec H.264 depacketiser, `-c copy -f null`)
//   halvik in memory: the same packets already in memory / the same against ffmpeg
// The clip is encoded by ffmpeg at start (VANTREL_BENCH_HALVIK_CLIP_SECONDS, 30 by default, at
// VANTREL_BENCH_HALVIK_KBPS, 4000 by default) and packetised by ffmpeg's RTP muxer; the hour
// (VANTREL_BENCH_HALVIK_SECONDS, 3600) repeats it with running sequence numbers and times.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/ratio.h"
#include "halvik/rtp/h264.h"
#include "halvik/rtpmux/rtpmux.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

fs::path g_dir;
// Stays as the muxer made it. ForEachPacket stamps a copy, so each run starts again from the same
// numbers and times.
std::vector<Bytes> g_clip; // one pass of the clip, RTP packets
std::uint32_t g_clipTicks = 0; // its length on the 90 kHz clock
long g_repeats = 0;
// The count that every benchmark here must reach. With the defaults a clip has 750 pictures and is
// repeated 120 times, which gives 90,000.
std::uint64_t g_pictures = 0; // pictures in the hour

void Prepare()
{
    g_dir = bench::MakeTempDir(fs::temp_directory_path(), "vantrel-bench-halvik");
    const long seconds = std::max(2L, bench::EnvNumber("VANTREL_BENCH_HALVIK_CLIP_SECONDS", 30));
    const long kbps = bench::EnvNumber("VANTREL_BENCH_HALVIK_KBPS", 4000);
    const long hour = bench::EnvNumber("VANTREL_BENCH_HALVIK_SECONDS", 3600);
    const std::string clip = (g_dir / "clip.h264").string();
    const std::string k = std::to_string(kbps) + "k";
    // Without B-frames (-bf 0) pictures are sent in the order they are shown, and -g 50 puts a key
    // frame at least every two seconds. The rate of 25 is used again below to turn pictures into
    // clock ticks.
    if (!halviktest::Encode("-f lavfi -i testsrc2=size=1920x1080:rate=25 -t " + std::to_string(seconds) +
                                " -pix_fmt yuv420p -c:v libx264 -preset veryfast -threads 3 -g 50 -bf 0 -b:v " + k +
                                " -maxrate " + k + " -bufsize " + std::to_string(2 * kbps) + "k",
                            clip))
        std::abort();
    // Payload type 96 must match the one in the SDP that Server sends.
    halviktest::Muxed m = halviktest::MuxToRtp(clip, 96, "");
    if (!m.error.empty() || m.packets.empty())
        std::abort();
    g_clip = std::move(m.packets);
    // One picture lasts 90000 / 25 = 3600 ticks, so 750 pictures make 2,700,000.
    g_clipTicks = static_cast<std::uint32_t>(m.frames.size() * 90000 / 25);
    // Whole passes only: 100 seconds of a 30-second clip become 3 passes, 90 seconds. A request
    // shorter than the clip still plays it once.
    g_repeats = std::max(1L, hour / seconds);
    g_pictures = m.frames.size() * std::uint64_t(g_repeats);
}

// Packet `i` of the hour from the packet of the pass before: running sequence number, and the
// time one clip later unless it is the first pass.
void Stamp(Bytes& p, std::uint64_t i, bool later)
{
    // The cast wraps at 65536 as RTP sequence numbers do: packet 65537 gets number 1.
    const std::uint16_t sequence = static_cast<std::uint16_t>(i);
    p[2] = static_cast<std::uint8_t>(sequence >> 8);
    p[3] = static_cast<std::uint8_t>(sequence);
    std::uint32_t t = (std::uint32_t(p[4]) << 24 | std::uint32_t(p[5]) << 16 | std::uint32_t(p[6]) << 8 | p[7]);
    // The time is changed in place, so the shifts add up: in the third pass a packet has been
    // moved by two clip lengths. The unsigned sum wraps at 32 bits like the RTP clock.
    t += later ? g_clipTicks : 0;
    p[4] = static_cast<std::uint8_t>(t >> 24);
    p[5] = static_cast<std::uint8_t>(t >> 16);
    p[6] = static_cast<std::uint8_t>(t >> 8);
    p[7] = static_cast<std::uint8_t>(t);
}

// Calls `each(packet)` for every packet of the hour, in order.
template <class Each> void ForEachPacket(Each&& each)
{
    // A copy for each call, because Stamp overwrites the headers. The packet handed to `each` is
    // stamped again in the next pass, so it must not be kept by reference.
    std::vector<Bytes> clip = g_clip;
    std::uint64_t i = 0;
    for (long pass = 0; pass < g_repeats; ++pass)
        for (Bytes& p : clip) {
            Stamp(p, i++, pass > 0);
            each(p);
        }
}

// Holds the state of one stream. Use a new one for each run, since the sequence numbers begin at 0
// again.
struct Depacketiser {
    qenmm::rtp::DeencapsulatorH264 d;
    qenmm::rtp::RtpPacket packet;
    std::uint64_t pictures = 0, bytes = 0;

    void take(const std::uint8_t* data, std::uint32_t length)
    {
        packet.parse(data, length);
        d.processPacket(packet, 0);
        qenmm::rtp::FramePtr f;
        // A packet may complete no picture or several, so the queue is drained after each one. The
        // length is read before the frame is moved back to the depacketiser.
        while (d.getFrame(&f)) {
            ++pictures;
            bytes += f->data.length;
            d.releaseFrame(std::move(f));
        }
    }
};

// send may take only part of the data, so it is repeated until all is gone. MSG_NOSIGNAL turns a
// connection closed by the peer into a false result instead of a SIGPIPE that would end the
// program.
bool SendAll(int fd, const void* data, std::size_t n)
{
    const auto* p = static_cast<const char*>(data);
    while (n) {
        const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
        if (k <= 0)
            return false;
        p += k;
        n -= std::size_t(k);
    }
    return true;
}

// One RTSP session that plays the hour interleaved on channel 0, then says BYE on channel 1 and
// closes. Without `rtsp` the packets follow the connection at once.
class Server {
public:
    // Binds to port 0 so that the system picks a free one, then reads it back into port. As
    // listening starts here, a client can connect before serveOne reaches accept.
    Server()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_listen, 1) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &size) != 0)
            std::abort();
        port = ntohs(a.sin_port);
    }
    ~Server() { ::close(m_listen); }

    void serveOne(bool rtsp)
    {
        const int fd = ::accept(m_listen, nullptr, nullptr);
        if (fd < 0)
            return;
        const timeval patience{10, 0}; // a client that stops talking ends the session
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
        if (!rtsp || handshake(fd)) {
            std::vector<std::uint8_t> out;
            ForEachPacket([&](const Bytes& p) {
                // Interleaved framing: '$', the channel, and the length in two bytes, high byte
                // first. A packet of 1400 bytes has 5, 120.
                const std::uint8_t head[4] = {'$', 0, static_cast<std::uint8_t>(p.size() >> 8),
                                              static_cast<std::uint8_t>(p.size())};
                out.insert(out.end(), head, head + 4);
                out.insert(out.end(), p.begin(), p.end());
                // Packets are gathered to at least 256 KiB for each send, which saves a system
                // call per packet. What remains after the last packet goes out with the BYE.
                if (out.size() >= 1 << 18) {
                    SendAll(fd, out.data(), out.size());
                    out.clear();
                }
            });
            // Eight bytes of RTCP on channel 1: version 2 with one source, type 203 (BYE), and a
            // length field of 1, meaning two 32-bit words. BM_HalvikOverTcp ends its reading on
            // this channel.
            const std::uint8_t bye[] = {'$', 1, 0, 8, 0x81, 203, 0, 1, 0, 0, 0x12, 0x34};
            out.insert(out.end(), bye, bye + sizeof bye);
            SendAll(fd, out.data(), out.size());
        }
        ::close(fd);
    }

    int port = 0;

private:
    // Answers one request; false when the connection ended or it was TEARDOWN.
    bool request(int fd)
    {
        std::string head;
        char c = 0;
        // Reads a byte at a time so that nothing beyond the blank line is taken from the socket.
        // No body is read, so a request must not carry one.
        while (head.find("\r\n\r\n") == std::string::npos) {
            if (::recv(fd, &c, 1, 0) != 1)
                return false;
            // Only valid between requests: a '$' inside a header is ordinary text. After the
            // channel come two length bytes, and that many bytes are thrown away.
            if (head.empty() && c == '$') { // an interleaved report of the client
                std::uint8_t h[3];
                if (::recv(fd, h, 3, MSG_WAITALL) != 3)
                    return false;
                std::vector<char> skip(std::size_t(h[1]) << 8 | h[2]);
                if (!skip.empty() && ::recv(fd, skip.data(), skip.size(), MSG_WAITALL) != ssize_t(skip.size()))
                    return false;
                continue;
            }
            head += c;
        }
        const auto at = head.find("CSeq:");
        // The value keeps its leading space, which is why the reply writes "CSeq:" without one.
        // For "CSeq: 3" at 30 the line ends at 37, and 37 - 30 - 5 = 2 characters are copied. A
        // request without the header gets 0.
        const std::string cseq = at == std::string::npos ? "0" : head.substr(at + 5, head.find("\r\n", at) - at - 5);
        const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/s";
        std::string reply = "RTSP/1.0 200 OK\r\nCSeq:" + cseq + "\r\n";
        if (head.rfind("DESCRIBE", 0) == 0) {
            // The control address is the one the client uses in SETUP. No parameter sets are given
            // here, so the client has to find them in the stream.
            const std::string sdp = "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=hour\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                                    "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                                    "a=fmtp:96 packetization-mode=1\r\na=control:" +
                                    url + "/0\r\n";
            reply += "Content-Base: " + url +
                     "/\r\nContent-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) +
                     "\r\n\r\n" + sdp;
        } else if (head.rfind("SETUP", 0) == 0) {
            // Channels 0 and 1 are fixed here because serveOne writes the packets to 0 and the BYE
            // to 1.
            reply += "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: 4711\r\n\r\n";
        } else if (head.rfind("PLAY", 0) == 0) {
            reply += "Session: 4711\r\nRange: npt=0.000-\r\n\r\n";
        } else {
            // OPTIONS, TEARDOWN and any other request share this answer.
            reply += "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN\r\nSession: 4711\r\n\r\n";
        }
        if (!SendAll(fd, reply.data(), reply.size()))
            return false;
        // Set only once the reply has been sent, so the packets always follow the answer to PLAY.
        m_playing = head.rfind("PLAY", 0) == 0;
        return head.rfind("TEARDOWN", 0) != 0;
    }

    // Answers requests in whatever order they come until PLAY has been answered; false means that
    // the client left or sent TEARDOWN first.
    bool handshake(int fd)
    {
        m_playing = false;
        while (!m_playing)
            if (!request(fd))
                return false;
        return true;
    }

    int m_listen = -1;
    bool m_playing = false;
};

// "-c copy" keeps ffmpeg from decoding, so its work is receiving, depacketising and passing on the
// packets.
std::vector<std::string> FfmpegArgs(int port, const std::string& format, const std::string& output)
{
    return {"ffmpeg",    "-nostdin", "-hide_banner",
            "-loglevel", "error",    "-rtsp_transport",
            "tcp",       "-i",       "rtsp://127.0.0.1:" + std::to_string(port) + "/s",
            "-map",      "0",        "-c",
            "copy",      "-f",       format,
            output};
}

// The pictures ffmpeg takes from the hour, one line of its frame checksums each.
std::uint64_t FfmpegPictures()
{
    Server server;
    std::thread serving([&] { server.serveOne(true); });
    const std::string list = (g_dir / "ffmpeg.framecrc").string();
    const bool ran = bench::UsageOf(FfmpegArgs(server.port, "framecrc", list)).has_value();
    serving.join();
    std::ifstream in(list);
    std::uint64_t n = 0;
    // Lines that begin with '#' are the header of the framecrc format. A failed ffmpeg run skips
    // the loop and counts 0.
    for (std::string line; ran && std::getline(in, line);)
        n += !line.empty() && line[0] != '#';
    return n;
}

void BM_HalvikOverTcp(benchmark::State& state)
{
    for (auto _ : state) {
        Server server;
        std::thread serving([&] { server.serveOne(false); });
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(server.port));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            std::abort();
        Depacketiser d;
        // Must hold the largest frame, 4 + 65535 bytes, or recv would be called with no room left
        // and its 0 taken for the end of the connection.
        std::vector<std::uint8_t> buffer(1 << 18);
        std::size_t have = 0;
        bool done = false;
        while (!done) {
            const ssize_t k = ::recv(fd, buffer.data() + have, buffer.size() - have, 0);
            if (k <= 0)
                break;
            have += std::size_t(k);
            std::size_t at = 0;
            while (have - at >= 4) {
                const std::size_t n = std::size_t(buffer[at + 2]) << 8 | buffer[at + 3];
                // Part of a frame stays in the buffer: with 1000 bytes left and n = 1400 the loop
                // waits for 1404. The memmove below brings the rest to the front, where the next
                // recv adds to it.
                if (have - at < 4 + n)
                    break;
                if (buffer[at + 1] == 0)
                    d.take(buffer.data() + at + 4, static_cast<std::uint32_t>(n));
                else
                    done = true; // BYE
                at += 4 + n;
            }
            std::memmove(buffer.data(), buffer.data() + at, have - at);
            have -= at;
        }
        ::close(fd);
        // The thread uses server, so it is joined before server goes out of scope, also on the
        // error path below.
        serving.join();
        if (d.pictures != g_pictures) {
            state.SkipWithError("pictures were lost");
            return;
        }
        state.counters["pictures"] = static_cast<double>(d.pictures);
        state.counters["MB"] = static_cast<double>(d.bytes) / 1e6;
    }
}

void BM_HalvikInMemory(benchmark::State& state)
{
    for (auto _ : state) {
        Depacketiser d;
        // The copy of the clip and the stamping of each packet are inside the measured time.
        ForEachPacket([&](const Bytes& p) { d.take(p.data(), static_cast<std::uint32_t>(p.size())); });
        if (d.pictures != g_pictures) {
            state.SkipWithError("pictures were lost");
            return;
        }
        state.counters["pictures"] = static_cast<double>(d.pictures);
    }
}

void BM_FfmpegOverTcp(benchmark::State& state)
{
    // no ratio against an ffmpeg that did not take every picture
    const std::uint64_t pictures = FfmpegPictures();
    if (pictures != g_pictures) {
        state.SkipWithError(
            ("ffmpeg took " + std::to_string(pictures) + " pictures of " + std::to_string(g_pictures)).c_str());
        return;
    }
    // Adds up the CPU time of the ffmpeg processes, which the benchmark's own clock does not see;
    // the counter is the mean of the iterations.
    double cpu = 0;
    for (auto _ : state) {
        Server server;
        std::thread serving([&] { server.serveOne(true); });
        const auto usage = bench::UsageOf(FfmpegArgs(server.port, "null", "-"));
        serving.join();
        if (!usage) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        cpu += usage->cpuSeconds;
    }
    state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
}

// Measured by the wall clock, because much of the work runs in the server thread or in the ffmpeg
// process, outside the main thread's CPU time.
BENCHMARK(BM_HalvikOverTcp)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_HalvikInMemory)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FfmpegOverTcp)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    Prepare();
    std::uint64_t bytes = 0;
    for (const auto& p : g_clip)
        bytes += p.size();
    std::printf("hour: %ld passes of %zu packets (%.1f MB of RTP)\n", g_repeats, g_clip.size(),
                double(bytes) * double(g_repeats) / 1e6);
    bench::Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    collector.PrintRatio("BM_HalvikOverTcp", "BM_FfmpegOverTcp", 17, 16, 4);
    // Both ratios use the same ffmpeg run over TCP, so here only ffmpeg's side includes the
    // connection.
    collector.PrintRatio("BM_HalvikInMemory", "BM_FfmpegOverTcp", 17, 16, 4);
    bench::RemoveDir(g_dir);
    benchmark::Shutdown();
    return 0;
}
