/*
 * Checks how the wrapper reads its settings from a device proxy and how long it waits for an event
 * search. FakeProxy supplies the address and the TCP preference. The search tests point that
 * address at a loopback port that either stays silent or refuses the connection, so the wait ends
 * by its time limit or by the search's own report. The elapsed time and the captured log lines
 * show which of the two happened.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "halvik/replay/deviceproxywrapper.h"
#include "platform/com/comobject.h"
#include "replay_support.h"

namespace {

class FakeProxy final : public vt::UnknownImpl<TNX::IKeltaDeviceProxy> {
public:
    std::u16string address;
    LONG tcp = 0;
    bool nullAddress = false;
    HRESULT get_DeviceAddress(BSTR* p) override
    {
        *p = nullAddress ? nullptr : SysAllocStringLen(address.data(), UINT(address.size()));
        return S_OK;
    }
    HRESULT get_PreferTcp(LONG* p) override
    {
        *p = tcp;
        return S_OK;
    }
};

// A recorder that takes connections and never answers.
class SilentServer {
public:
    // Binding to port 0 lets the system pick a free port, which getsockname then reads back. The
    // kernel completes connections from the listen backlog without an accept call, so a client
    // connects and then waits for a reply that does not come.
    SilentServer()
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(m_fd, 8);
        socklen_t n = sizeof a;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~SilentServer() { close(m_fd); }
    int port = 0;

private:
    int m_fd = -1;
};

TEST(DeviceProxyWrapper, AddressAndTcpPreferenceComeFromTheProxy)
{
    auto* proxy = new FakeProxy;
    proxy->address = u"rtsp://127.0.0.1:8554/rec";
    // A value other than 1 shows that nonzero is what counts as a preference for TCP.
    proxy->tcp = 3;
    Kelta::DeviceProxySurrogateWrapper wrapper(proxy);
    // The test goes on writing through the raw pointer, so from here it depends on the reference
    // the wrapper holds.
    proxy->Release();
    EXPECT_EQ(wrapper.deviceAddress(), "rtsp://127.0.0.1:8554/rec");
    EXPECT_TRUE(wrapper.tcpPreferred());
    proxy->nullAddress = true;
    proxy->tcp = 0;
    EXPECT_EQ(wrapper.deviceAddress(), "");
    EXPECT_FALSE(wrapper.tcpPreferred());
}

TEST(DeviceProxyWrapper, ASearchThatNeverEndsIsGivenUpAfterFiveSeconds)
{
    replaytest::Traces traces;
    replaytest::CaptureLog capture(&traces);
    // Declared before the wrapper and therefore destroyed after it, so the socket stays open while
    // the wrapper shuts down.
    SilentServer server;
    auto* proxy = new FakeProxy;
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(server.port) + "/rec";
    proxy->address.assign(url.begin(), url.end());
    Kelta::DeviceProxySurrogateWrapper wrapper(proxy);
    proxy->Release();
    // A report below 100 ends nothing.
    wrapper.onProgress(50, 0);
    const auto start = std::chrono::steady_clock::now();
    wrapper.startEventSearchAndWaitForSearchEnd(1);
    const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // Leaves 100 ms of tolerance below the five seconds.
    EXPECT_GE(ms, 4900);
    // Stopping the session waits for its pending request to give up as well.
    EXPECT_LT(ms, 12000);
    EXPECT_TRUE(traces.has("Search for track start/end timed out after 5s"));
    EXPECT_TRUE(traces.has("Search for track start/end duration was"));
}

TEST(DeviceProxyWrapper, ASearchThatEndsReturnsAtOnce)
{
    replaytest::Traces traces;
    replaytest::CaptureLog capture(&traces);
    auto* proxy = new FakeProxy;
    proxy->address = u"rtsp://127.0.0.1:1/rec"; // refused: the search ends with its report at once
    Kelta::DeviceProxySurrogateWrapper wrapper(proxy);
    proxy->Release();
    const auto start = std::chrono::steady_clock::now();
    wrapper.startEventSearchAndWaitForSearchEnd(1);
    const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(ms, 2000);
    EXPECT_FALSE(traces.has("timed out"));
}

} // namespace
