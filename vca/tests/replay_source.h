// A replay source that plays a script of packets on a thread of its own, as the host's reader
// does: forward packets after their time reference, and the end of the stream (-1) at the end
// unless stopped.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <latch>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "vca/replaysource.h"
#include "vca/zlm.h"

namespace vcatest {

struct ScriptPacket {
    std::vector<std::uint8_t> bytes; // what the buffer holds
    std::uint32_t length = 0; // what the callback is told (0: the whole buffer)
    // The forward time reference given before the packet (seconds 0: none).
    std::uint32_t seconds = 0, milliseconds = 0;
};

// A ZLM unit: header (tag, layer 0) and payload.
inline void AppendUnit(std::vector<std::uint8_t>& out, std::uint16_t tag, const std::vector<std::uint8_t>& payload)
{
    vca::ZlmUnitHeader h;
    h.tag = tag;
    h.length = static_cast<std::uint16_t>(payload.size());
    std::uint8_t head[4];
    h.Store(head);
    out.insert(out.end(), head, head + 4);
    out.insert(out.end(), payload.begin(), payload.end());
}

inline std::vector<std::uint8_t> Be32(std::uint32_t v)
{
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v)};
}

// An RTP packet with the marker bit; its units follow.
inline std::vector<std::uint8_t> Packet(std::uint16_t sequence, std::uint32_t stamp)
{
    std::vector<std::uint8_t> p(vca::kRtpHeaderLength);
    vca::WriteRtpHeader(p.data(), true, sequence, stamp);
    return p;
}

// The time reference unit of `stamp` at `ticks`.
inline void AppendTimeReference(std::vector<std::uint8_t>& p, std::uint32_t stamp, std::uint64_t ticks)
{
    std::vector<std::uint8_t> payload = Be32(stamp);
    const auto high = Be32(static_cast<std::uint32_t>(ticks >> 32)), low = Be32(static_cast<std::uint32_t>(ticks));
    payload.insert(payload.end(), high.begin(), high.end());
    payload.insert(payload.end(), low.begin(), low.end());
    AppendUnit(p, vca::ZLM_TimeReferenceTag, payload);
}

class ScriptSource : public vca::KERT_ReplayClient {
public:
    struct Shared {
        std::atomic<int> starts{0}, stops{0};
        std::atomic<bool> destroyed{false};
        std::atomic<std::int32_t> speed{0}, layer{-2}, startSecond{-1};
    };
    ScriptSource(std::vector<ScriptPacket> script, Shared& shared, bool endStream = true)
        : m_script(std::move(script)), m_shared(shared), m_endStream(endStream)
    {
    }
    ~ScriptSource() override
    {
        if (m_run)
            m_run->running.store(false);
        if (m_thread.joinable()) {
            if (m_thread.get_id() == std::this_thread::get_id())
                m_thread.detach();
            else
                m_thread.join();
        }
        m_shared.destroyed.store(true);
    }
    void start(std::int32_t, std::int32_t speed, std::int32_t layer, std::int32_t startSecond,
               vca::KERT_PacketCallback callback, void* user) override
    {
        ++m_shared.starts;
        m_shared.speed.store(speed);
        m_shared.layer.store(layer);
        m_shared.startSecond.store(startSecond);
        m_run = std::make_shared<Run>();
        m_run->script = m_script;
        m_run->endStream = m_endStream;
        m_run->callback = callback;
        m_run->user = user;
        m_run->sync = m_sync;
        m_run->syncUser = m_syncUser;
        // The first packet may destroy the source: the thread waits until the source holds it,
        // and start touches only its own copy of the run after that.
        const std::shared_ptr<Run> run = m_run;
        m_thread = std::thread([run] {
            run->started.wait();
            Play(*run);
        });
        run->started.count_down();
    }
    void stop() override
    {
        ++m_shared.stops;
        if (m_run)
            m_run->running.store(false);
    }
    void registerSyncInfoCallback(vca::KERT_SyncInfoCallback callback, void* user) override
    {
        m_sync = callback;
        m_syncUser = user;
    }

private:
    // What the playing thread reads: the codec may destroy the source from inside a callback,
    // so the thread never touches the source itself.
    struct Run {
        std::vector<ScriptPacket> script;
        bool endStream = true;
        std::atomic<bool> running{true};
        std::latch started{1};
        vca::KERT_PacketCallback callback = nullptr;
        void* user = nullptr;
        vca::KERT_SyncInfoCallback sync = nullptr;
        void* syncUser = nullptr;
    };
    static void Play(Run& run)
    {
        for (const ScriptPacket& p : run.script) {
            if (!run.running.load())
                return;
            if (p.seconds && run.sync)
                run.sync(run.syncUser, p.seconds, p.milliseconds, vca::LoadBe32(p.bytes.data() + 4));
            run.callback(run.user, p.bytes.data(), static_cast<std::int32_t>(p.length ? p.length : p.bytes.size()));
        }
        if (run.endStream && run.running.load())
            run.callback(run.user, nullptr, -1);
    }

    std::vector<ScriptPacket> m_script;
    Shared& m_shared;
    bool m_endStream;
    std::shared_ptr<Run> m_run;
    std::thread m_thread;
    vca::KERT_SyncInfoCallback m_sync = nullptr;
    void* m_syncUser = nullptr;
};

} // namespace vcatest
