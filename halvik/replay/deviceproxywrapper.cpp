/*
 * Reads the recorder's address and TCP preference from the SDK proxy and runs one event search
 * that makes the recorder report a track's range. The search blocks its caller: the session's
 * progress callback sets a flag under the lock and signals a condition, and the caller waits until
 * the flag is set or the deadline has passed.
 */
#include "deviceproxywrapper.h"

#include <chrono>

#include <QString>

#include "kelta/log.h"

namespace Kelta {

DeviceProxySurrogateWrapper::DeviceProxySurrogateWrapper(TNX::IKeltaDeviceProxy* proxy) : m_proxy(proxy)
{
}

DeviceProxySurrogateWrapper::~DeviceProxySurrogateWrapper() = default;

std::string DeviceProxySurrogateWrapper::deviceAddress()
{
    if (!m_proxy)
        return {};
    BSTR address = nullptr;
    // A failed call and a call that gives no string both yield an empty address.
    if (!SdkSucceeded(u"DeviceProxySurrogateWrapper::deviceAddress HRESULT(m_proxy->get_DeviceAddress(&address))",
                      m_proxy->get_DeviceAddress(&address)) ||
        !address)
        return {};
    const std::string out = vt::FromBstr(address).toStdString();
    SysFreeString(address);
    return out;
}

bool DeviceProxySurrogateWrapper::tcpPreferred()
{
    LONG value = 0;
    return m_proxy &&
           SdkSucceeded(u"DeviceProxySurrogateWrapper::tcpPreferred HRESULT(m_proxy->get_PreferTcp(&value))",
                        m_proxy->get_PreferTcp(&value)) &&
           value != 0;
}

void DeviceProxySurrogateWrapper::onProgress(int percent, std::uint32_t)
{
    // Reports below 100 percent leave the waiter asleep.
    if (percent != 100)
        return;
    std::lock_guard lock(m_lock);
    m_ended = true;
    m_searchEnd.notifyAll();
}

void DeviceProxySurrogateWrapper::startEventSearchAndWaitForSearchEnd(std::uint32_t track)
{
    const LogSource source{"DeviceProxySurrogateWrapper", "startEventSearchAndWaitForSearchEnd"};
    const auto start = std::chrono::steady_clock::now();
    const std::string address = deviceAddress();
    {
        vorpplus::media::SearchSession session(address.c_str(), 2, 0);
        session.registerCallback(this);
        session.setStartTimeFilter(0);
        session.setEndTimeFilter(0xFFFFFFFF);
        session.addEventFilter(6);
        session.addIdentifierFilter(track);
        std::unique_lock lock(m_lock);
        // Cleared before the start, so a report that arrives before the wait begins is not lost:
        // the loop sees the flag and does not wait.
        m_ended = false;
        lock.unlock();
        session.start(4000, false);
        lock.lock();
        // Counted from the entry, so the time spent on the address and on starting the session
        // shortens the wait.
        const auto deadline = start + std::chrono::milliseconds(kSearchWaitMs);
        while (!m_ended) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            if (left <= 0 || !m_searchEnd.wait(lock, static_cast<std::uint32_t>(left))) {
                if (!m_ended)
                    ModuleLog::log(source, Kelta_Device, 1, "Search for track start/end timed out after 5s");
                break;
            }
        }
        // A running report needs this lock in onProgress, and stopping waits for such reports, so
        // holding it here could deadlock.
        lock.unlock();
        // Once these return no report of the session runs or starts.
        session.stop();
        session.registerCallback(nullptr);
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    ModuleLog::log(source, Kelta_Device, 1, "Search for track start/end duration was %.1fms", ms);
}

} // namespace Kelta
