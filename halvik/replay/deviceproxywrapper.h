// The SDK's device proxy as the replay proxy holds it: the recorder's address, the TCP
// preference, and the one search that makes the recorder tell the start and end of a track
// before their times are read.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/com/ptr.h"
#include "qenlib/tasks.h"
#include "tarnix/replay.h"
#include "vorppmedia/searchsession.h"

namespace Kelta {

class DeviceProxySurrogateWrapper : public vorpplus::media::SearchSessionCallback {
public:
    static constexpr std::uint32_t kSearchWaitMs = 5000;

    // Holds one reference on `proxy` (which may be null: no address, no TCP).
    explicit DeviceProxySurrogateWrapper(TNX::IKeltaDeviceProxy* proxy);
    ~DeviceProxySurrogateWrapper() override;
    DeviceProxySurrogateWrapper(const DeviceProxySurrogateWrapper&) = delete;
    DeviceProxySurrogateWrapper& operator=(const DeviceProxySurrogateWrapper&) = delete;

    // UTF-8; empty when the proxy gives none.
    std::string deviceAddress();
    bool tcpPreferred();
    TNX::IKeltaDeviceProxy* proxy() const { return m_proxy; }

    // Runs the track range search and waits for its end, at most 5 s.
    void startEventSearchAndWaitForSearchEnd(std::uint32_t track);

    void onProgress(int percent, std::uint32_t found) override;

private:
    CComPtr<TNX::IKeltaDeviceProxy> m_proxy;
    std::mutex m_lock;
    qenlib::Condition m_searchEnd;
    bool m_ended = false;
};

} // namespace Kelta
