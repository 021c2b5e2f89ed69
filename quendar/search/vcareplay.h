// The replay source of the VCA searches over an archive: reads the samples of one track with
// the session's reader, takes out their ZLM units, turns them into RTP packets and hands packets
// and time references to the callbacks the codec registered, on a thread of its own.
//
// The codec owns a wrapper, not the client: it may destroy the wrapper at any time (also from
// inside a callback), after which the client calls through no more. The session shuts the
// client down (stop, join, wake-up) and the client's memory lives until both have let go.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/com/ptr.h"
#include "quendar/replay/converter.h"
#include "tarnix/archive.h"
#include "vca/replaysource.h"

namespace Quendar {

// The session's wake-up: auto-reset, shared so that it lives until both sides are done.
class CVcaWakeUp {
public:
    void Set();
    // True when set within `timeout` (and resets it).
    bool Wait(std::chrono::milliseconds timeout);

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_set = false;
};

class CKERTProxyReplayClient : public std::enable_shared_from_this<CKERTProxyReplayClient>, private IZLMHelperHandler {
public:
    // Replays the track `trackId` (its full id) of `reader`.
    static std::shared_ptr<CKERTProxyReplayClient> Create(TNX::IMediaFileReader* reader, ULONG trackId,
                                                          std::shared_ptr<CVcaWakeUp> wakeUp);
    ~CKERTProxyReplayClient();

    void start(std::int32_t timeoutMs, std::int32_t speed, std::int32_t layer, std::int32_t startSecond,
               vca::KERT_PacketCallback callback, void* user);
    void stop();
    void registerSyncInfoCallback(vca::KERT_SyncInfoCallback callback, void* user);
    // Only records of these types become packets (none added: all).
    void AddRecordType(std::uint16_t type);

    bool Running() const { return m_running.load(); }
    ULONG CurrentTrack() const { return m_currentTrack.load(); }
    // The number of ZLM units taken out so far.
    std::uint64_t UnitCount() const { return m_units.load(); }

    // Stops the thread, waits for it and sets the wake-up (once). What the destructor does.
    void Shutdown();
    // The codec let go: no callback is made any more (waits for one in progress).
    void Forget();

    // The wrapper the codec owns.
    std::unique_ptr<vca::KERT_ReplayClient> MakeWrapper();

private:
    CKERTProxyReplayClient(TNX::IMediaFileReader* reader, ULONG trackId, std::shared_ptr<CVcaWakeUp> wakeUp);
    void SearchThread();
    HRESULT ReplayTrack(ULONG track);
    HRESULT UnitsOfSample(TNX::IMediaFileSample* sample);
    void OnPacket(const std::uint8_t* packet, std::uint32_t length, DATE itemTime) override;

    CComPtr<TNX::IMediaFileReader> m_reader;
    const ULONG m_trackId;
    std::shared_ptr<CVcaWakeUp> m_wakeUp;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_shutDown{false};
    std::atomic<ULONG> m_currentTrack{0};
    std::atomic<std::uint64_t> m_units{0};
    std::int32_t m_startSecond = -1;
    std::int32_t m_speed = 0;

    std::recursive_mutex m_gate; // the callbacks and their users
    vca::KERT_PacketCallback m_packetCallback = nullptr;
    void* m_packetUser = nullptr;
    vca::KERT_SyncInfoCallback m_syncCallback = nullptr;
    void* m_syncUser = nullptr;

    std::mutex m_threadLock;
    std::thread m_thread;
    CZlmPacketiser m_packetiser;
    std::vector<std::uint8_t> m_packets;
};

} // namespace Quendar
