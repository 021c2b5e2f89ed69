// A replay client that answers as a test scripts it, and RTP packets for it.
#pragma once

#include <cmath>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "halvik/replay/datastream.h"

namespace scripted {

using Bytes = std::vector<std::uint8_t>;

// What the scripted client was asked, and how it answers.
struct Script {
    // Guards `calls` only, which the tested code may extend from another thread while a test reads
    // it.
    std::mutex lock;
    std::vector<std::string> calls;
    vorpplus::media::ReplayClientCallback* callback = nullptr;
    int answer = vorpplus::media::kConnected; // -1: none
    // To hold a disconnect back, a test sets `disconnectGate` from this promise's future;
    // disconnect() then blocks until the promise is fulfilled. Without a gate it returns at once.
    std::promise<void> releaseDisconnect;
    std::shared_future<void> disconnectGate;
    std::vector<std::thread> threads;

    void log(const std::string& call)
    {
        std::lock_guard g(lock);
        calls.push_back(call);
    }
    std::vector<std::string> taken()
    {
        std::lock_guard g(lock);
        // Empties the list while returning it, so each check sees only the calls made since the
        // one before.
        return std::exchange(calls, {});
    }
    ~Script()
    {
        // A std::thread destroyed while joinable ends the program, so the answering threads are
        // joined here. The callback they use has to stay alive until they have run.
        for (auto& t : threads)
            t.join();
    }
};

// Logs each call to a Script it does not own and which must outlive it. Every request succeeds;
// only the connect result and the blocking of disconnect() are scripted.
class ScriptedConnection final : public Kelta::ReplayConnection {
public:
    explicit ScriptedConnection(Script* s) : m_script(s) {}
    void registerCallback(vorpplus::media::ReplayClientCallback* callback) override
    {
        m_script->log(callback ? "registerCallback" : "registerCallback null");
        m_script->callback = callback;
    }
    bool connect(int services, int method, int flags) override
    {
        m_script->log("connect " + std::to_string(services) + " " + std::to_string(method) + " " +
                      std::to_string(flags));
        if (m_script->answer >= 0) {
            auto* cb = m_script->callback;
            const int kind = m_script->answer;
            // The result comes from a thread of its own, possibly before connect() has returned.
            // Callback and answer are copied first, so later changes to the script do not reach
            // it. A callback must therefore be registered before connecting, unless `answer` is
            // negative.
            m_script->threads.emplace_back([cb, kind, method] {
                vorpplus::media::ConnectResultRecord r;
                r.connectMethod = method;
                cb->onConnectResult(kind, r);
            });
        }
        return true;
    }
    bool play(int speed, bool) override
    {
        m_script->log("play " + std::to_string(speed));
        return true;
    }
    bool seekAndPlay(std::uint32_t seconds, int speed, bool) override
    {
        m_script->log("seekAndPlay " + std::to_string(seconds) + " " + std::to_string(speed));
        return true;
    }
    std::uint32_t getTrackStartTime() override { return 1000; }
    std::uint32_t getTrackEndTime() override { return 2000; }
    void disconnect() override
    {
        m_script->log("disconnect");
        if (m_script->disconnectGate.valid())
            m_script->disconnectGate.wait();
    }

private:
    Script* m_script;
};

// Builds a packet with the plain 12-byte header: version 2, marker and payload type, then sequence
// number and timestamp with the high byte first, and a fixed SSRC. `pt` must stay below 128, or it
// would set the marker bit.
inline Bytes Rtp(int pt, std::uint16_t seq, std::uint32_t ts, bool marker, const Bytes& payload)
{
    Bytes b{0x80,
            std::uint8_t((marker ? 0x80 : 0) | pt),
            std::uint8_t(seq >> 8),
            std::uint8_t(seq),
            std::uint8_t(ts >> 24),
            std::uint8_t(ts >> 16),
            std::uint8_t(ts >> 8),
            std::uint8_t(ts),
            0x11,
            0x22,
            0x33,
            0x44};
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

inline const Bytes kIdr{0x65, 0x88, 0x84, 0x00, 0x10, 0x20, 0x30};
inline const Bytes kSlice{0x41, 0x9A, 0x02, 0x03, 0x04, 0x05, 0x06};

// One RTP packet to the pipeline, as the replay client delivers it with its recording time.
inline void Deliver(vorpplus::media::ReplayClientCallback* to, const Bytes& b, double time, std::uint32_t flags = 0)
{
    vorpplus::media::RtpPacketRecord r;
    // Points into `b` without copying, so the record is valid only during this call.
    r.packet = b.data();
    r.length = std::uint16_t(b.size());
    r.seconds = std::uint32_t(time);
    // Rounds instead of cutting: the fraction of 20.04 can lie just under 0.04 and must still give
    // 40 ms.
    r.milliseconds = std::uint16_t(std::lround((time - std::floor(time)) * 1000));
    r.flags = flags;
    to->onRtpPacketReceived(r);
}

} // namespace scripted
