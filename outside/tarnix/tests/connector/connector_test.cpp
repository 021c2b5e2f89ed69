// The device connector against a fake plug-in: discovery through the registry, one start of
// each core, the proxy made by ProgID, and results reported in the call or as events on the
// connector's own thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "connector/connector.h"
#include "connector/plugins.h"
#include "platform/com/connpoint.h"
#include "testsupport/fakeplugin.h"

using namespace connectortest;

namespace {

// Puts a fake plug-in behind a real connector. The registry entry leads from ProgID to core, the
// two class registrations build the fakes, and these record what the connector does to them in the
// shared PluginState. Results of background requests reach the sink only while the test pumps
// messages.
class Connector : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The value's name is the proxy's ProgID and its data the CLSID of the core, which is how
        // the connector learns what to start for a given ProgID.
        ASSERT_EQ(vt::RegSetString(HKEY_CLASSES_ROOT, QStringLiteral("Yra.DeviceConnector\\DeviceProxies"),
                                   QString::fromUtf16(kProgId), vt::FormatGuidQ(kCoreClsid)),
                  ERROR_SUCCESS);
        ASSERT_EQ(CoCreateInstance(TNX::CLSID_DeviceConnector, nullptr, CLSCTX_ALL, vt::uuidof<TNX::IDeviceConnector>(),
                                   reinterpret_cast<void**>(&connector.p)),
                  S_OK);
        ASSERT_EQ(
            AtlAdvise(connector, static_cast<IDispatch*>(sink), vt::uuidof<TNX::_IDeviceConnectorEvents>(), &cookie),
            S_OK);
    }
    // Unadvising needs both the connector and the cookie, so it comes first. Stopping the cores
    // brings the started count back to zero for the next test, and has to happen while the plug-in
    // state still exists. The sink's creation reference goes last.
    void TearDown() override
    {
        AtlUnadvise(connector, vt::uuidof<TNX::_IDeviceConnectorEvents>(), cookie);
        connector.Release();
        TNX::ShutdownPluginCores();
        sink->Release();
    }

    // The proxy must come in empty: the address of its raw pointer is passed, so a pointer already
    // held would be overwritten without being released.
    HRESULT ConnectNow(const QString& url, const QString& progId, CComPtr<TNX::IDeviceProxy>& proxy)
    {
        CComBSTR u(url), p(progId);
        return connector->Connect(u, p, &proxy.p);
    }
    // S_OK means only that the request was accepted; its outcome arrives later as a ConnectResult
    // event.
    HRESULT ConnectLater(const QString& url, const QString& progId = QString::fromUtf16(kProgId))
    {
        CComBSTR u(url), p(progId);
        return connector->ConnectAsync(u, p);
    }

    TempRegistry registry;
    // Declared before the registrations whose factories use it, so it is destroyed after them.
    // Connector calls may reach it from several threads, hence its mutex.
    PluginState plugin;
    // QueryInterface takes the caller's reference and Release drops the one from creation. If the
    // interface is refused, that Release is what frees the object.
    vt::ClassRegistration core{kCoreClsid, [this](REFIID riid, void** ppv) {
                                   auto* c = new FakeCore(plugin);
                                   const HRESULT hr = c->QueryInterface(riid, ppv);
                                   c->Release();
                                   return hr;
                               }};
    vt::ClassRegistration proxy{kProxyClsid,
                                [this](REFIID riid, void** ppv) {
                                    auto* p = new FakeProxy(plugin);
                                    const HRESULT hr = p->QueryInterface(riid, ppv);
                                    p->Release();
                                    return hr;
                                },
                                {QStringLiteral("Test.Plugin.DeviceProxy.1"), QString::fromUtf16(kProgId)}};
    CComPtr<TNX::IDeviceConnector> connector;
    // Held by a raw pointer with its creation reference, which TearDown releases.
    EventSink* sink = new EventSink(vt::uuidof<TNX::_IDeviceConnectorEvents>());
    DWORD cookie = 0;
};

TEST_F(Connector, StartsThePluginCoreOnceAndConnectsItsProxyByProgId)
{
    // Connect has no timeout parameter, so the default set here is what must reach the plug-in:
    // 1234 for both connections.
    ASSERT_EQ(connector->put_DefaultTimeout(1234), S_OK);
    CComPtr<TNX::IDeviceProxy> first, second;
    ASSERT_EQ(ConnectNow(QStringLiteral("file:///a.qzt"), QString::fromUtf16(kProgId), first), S_OK);
    ASSERT_EQ(ConnectNow(QStringLiteral("file:///b.qzt"), QString::fromUtf16(kProgId), second), S_OK);
    EXPECT_TRUE(first && second);

    // Two connections, yet one start: the second finds the core already running.
    std::lock_guard lock(plugin.mutex);
    EXPECT_EQ(plugin.startups, 1);
    EXPECT_EQ(TNX::StartedPluginCoreCount(), 1);
    ASSERT_TRUE(plugin.openCore);
    // The core it was given serves buffers.
    CComPtr<TNX::IBuffer> buffer;
    ASSERT_EQ(plugin.openCore->CreateBuffer(&buffer.p), S_OK);
    // Starts at 99 so that the 0 below must have been written by the call.
    ULONG size = 99;
    EXPECT_EQ(buffer->get_Size(&size), S_OK);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(plugin.urls, (std::vector<QString>{QStringLiteral("file:///a.qzt"), QStringLiteral("file:///b.qzt")}));
    EXPECT_EQ(plugin.timeouts, (std::vector<LONG>{1234, 1234}));
}

// Runs five outcomes through one connector. Each request must leave no trace until messages are
// pumped, then yield its event on this thread.
TEST_F(Connector, ReportsTheOutcomeOnItsOwnThreadAfterTheCallReturned)
{
    struct Case {
        const char* what;
        HRESULT connectResult;
        // The state the fake plug-in reports; -1 means it reports none, and the connector then has
        // to supply creConnectionFailure itself.
        LONG reportedState;
        bool handOutProxy;
        LONG expectedResult;
        // Differs from handOutProxy in the last case alone: a proxy that comes with a failed
        // connection is withheld from the event.
        bool expectProxy;
    };
    const Case cases[] = {
        {"initialised", S_OK, TNX::creInitialized, true, TNX::creInitialized, true},
        {"connected", S_OK, TNX::creConnected, true, TNX::creConnected, true},
        {"failed", E_FAIL, TNX::creConnectionFailure, false, TNX::creConnectionFailure, false},
        {"failed without a result", E_INVALIDARG, -1, false, TNX::creConnectionFailure, false},
        {"failed but handed out a proxy", E_FAIL, TNX::creConnectionFailure, true, TNX::creConnectionFailure, false},
    };
    const QString url = QStringLiteral("tcp://10.1.2.3:ipw=secret");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // The scope ends the lock before the request is pumped, because the plug-in then runs
            // on this same thread.
            std::lock_guard lock(plugin.mutex);
            plugin.connectResult = c.connectResult;
            plugin.reportedState = c.reportedState;
            plugin.handOutProxy = c.handOutProxy;
            plugin.urls.clear();
        }
        // The sink keeps the events of earlier cases, so arrival is measured against this count,
        // not against zero.
        const std::size_t before = sink->Count();
        ASSERT_EQ(ConnectLater(url), S_OK);
        EXPECT_EQ(sink->Count(), before);
        EXPECT_TRUE(plugin.urls.empty()); // nothing connects inside the call
        ASSERT_TRUE(PumpUntil([&] { return sink->Count() > before; }));

        const Fired f = sink->Events().back();
        EXPECT_EQ(f.id, TNX::_IDeviceConnectorEvents::Dispid::ConnectResult);
        EXPECT_EQ(f.thread, GetCurrentThreadId());
        ASSERT_EQ(f.args.size(), 3u);
        EXPECT_EQ(f.args[0].vt, VT_I4);
        EXPECT_EQ(f.args[0].lVal, c.expectedResult);
        ASSERT_EQ(f.args[1].vt, VT_BSTR);
        EXPECT_EQ(vt::FromBstr(f.args[1].bstrVal), QStringLiteral("tcp://10.1.2.3")); // the password cut off
        ASSERT_EQ(f.args[2].vt, VT_DISPATCH);
        EXPECT_EQ(f.args[2].pdispVal != nullptr, c.expectProxy);
        if (c.expectProxy) {
            CComPtr<TNX::IDeviceProxy> delivered;
            EXPECT_EQ(f.args[2].pdispVal->QueryInterface(&delivered), S_OK);
        }
        std::lock_guard lock(plugin.mutex);
        EXPECT_EQ(plugin.urls, std::vector<QString>{url}); // the plug-in gets the whole URL
    }
}

// The calling thread has already ended when the request is carried out, so it can depend on the
// connector's thread alone. Both the event and the plug-in's own Connect must show that thread's
// id.
TEST_F(Connector, ConnectsRequestsOfOtherThreadsOnItsOwn)
{
    HRESULT posted = E_FAIL;
    std::thread other([&] { posted = ConnectLater(QStringLiteral("file:///x.qzt")); });
    other.join();
    ASSERT_EQ(posted, S_OK);
    ASSERT_TRUE(PumpUntil([&] { return sink->Count() == 1; }));
    EXPECT_EQ(sink->Events()[0].thread, GetCurrentThreadId());
    std::lock_guard lock(plugin.mutex);
    EXPECT_EQ(plugin.connectThreads, std::vector<DWORD>{GetCurrentThreadId()});
}

// The same unknown ProgID shows up in two ways. Connect returns a failure at once, while
// ConnectAsync accepts the request and reports creIncompatibleDevice in the event, with a null
// proxy.
TEST_F(Connector, ProxiesItCannotMakeAreIncompatibleDevices)
{
    CComPtr<TNX::IDeviceProxy> none;
    EXPECT_TRUE(FAILED(ConnectNow(QStringLiteral("file:///x.qzt"), QStringLiteral("Nobody.DeviceProxy"), none)));
    EXPECT_FALSE(none);

    ASSERT_EQ(ConnectLater(QStringLiteral("file:///x.qzt"), QStringLiteral("Nobody.DeviceProxy")), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return sink->Count() == 1; }));
    const Fired f = sink->Events()[0];
    EXPECT_EQ(f.args[0].lVal, TNX::creIncompatibleDevice);
    EXPECT_EQ(f.args[2].pdispVal, nullptr);
}

TEST_F(Connector, ACoreThatFailsToStartIsTriedAgain)
{
    plugin.startupResult = E_ACCESSDENIED;
    CComPtr<TNX::IDeviceProxy> proxyOut;
    // The core's own error code comes back unchanged.
    EXPECT_EQ(ConnectNow(QStringLiteral("file:///x.qzt"), QString::fromUtf16(kProgId), proxyOut), E_ACCESSDENIED);
    EXPECT_TRUE(plugin.urls.empty()); // no proxy of a plug-in that did not start
    EXPECT_EQ(TNX::StartedPluginCoreCount(), 0);

    plugin.startupResult = S_OK;
    EXPECT_EQ(ConnectNow(QStringLiteral("file:///x.qzt"), QString::fromUtf16(kProgId), proxyOut), S_OK);
    // Failed attempts count as well: one refused start and one good one make 2.
    EXPECT_EQ(plugin.startups, 2);
}

// The start-up runs with nothing of the connector locked: another thread asking for the core
// count is answered meanwhile, a second start of the same core waits and starts nothing, and a
// call back from the start-up itself returns at once.
TEST_F(Connector, ACoreStartsWithoutTheConnectorLocked)
{
    // Declared out here because the hook starts the threads but they are joined only after the
    // connection returns.
    std::thread asker, second;
    std::atomic<bool> answered{false};
    // -1 tells a count that was never taken from a true count of 0.
    std::atomic<int> countDuringStartup{-1};
    HRESULT secondResult = E_FAIL;
    HRESULT reentered = E_FAIL;
    // Runs inside the core's start-up, on the thread that called ConnectNow.
    plugin.duringStartup = [&] {
        asker = std::thread([&] {
            countDuringStartup = TNX::StartedPluginCoreCount();
            answered = true;
        });
        // Cannot be joined in the hook: it waits for this very start-up to finish, so the two
        // would block each other.
        second = std::thread([&] { secondResult = TNX::StartPluginCoreFor(QString::fromUtf16(kProgId)); });
        // Asked from the thread that is doing the start, so waiting here would never end.
        reentered = TNX::StartPluginCoreFor(QString::fromUtf16(kProgId));
        // With the connector locked, the asker would be stuck until the start-up ended. The limit
        // of 20 seconds turns that into a failed test instead of a hang.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!answered && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    CComPtr<TNX::IDeviceProxy> proxyOut;
    EXPECT_EQ(ConnectNow(QStringLiteral("file:///x.qzt"), QString::fromUtf16(kProgId), proxyOut), S_OK);
    asker.join();
    second.join();
    EXPECT_TRUE(answered);
    // 0 shows the answer was given before the core counted as started.
    EXPECT_EQ(countDuringStartup, 0);
    EXPECT_EQ(reentered, S_OK);
    EXPECT_EQ(secondResult, S_OK);
    EXPECT_EQ(plugin.startups, 1);
    EXPECT_EQ(TNX::StartedPluginCoreCount(), 1);
}

TEST_F(Connector, ShutdownStopsTheCoresAndTheNextConnectionStartsThemAgain)
{
    CComPtr<TNX::IDeviceProxy> p1, p2;
    ASSERT_EQ(ConnectNow(QStringLiteral("file:///x.qzt"), QString::fromUtf16(kProgId), p1), S_OK);
    // p1 is still held here: a living proxy does not keep its core running.
    TNX::ShutdownPluginCores();
    EXPECT_EQ(plugin.shutdowns, 1);
    EXPECT_FALSE(plugin.openCore);
    EXPECT_EQ(TNX::StartedPluginCoreCount(), 0);
    ASSERT_EQ(ConnectNow(QStringLiteral("file:///x.qzt"), QString::fromUtf16(kProgId), p2), S_OK);
    EXPECT_EQ(plugin.startups, 2);
}

TEST_F(Connector, RefusesMissingArguments)
{
    CComBSTR url(u"file:///x.qzt"), progId(kProgId), empty(u"");
    // A non-null marker, so the null check below proves that a refused Connect clears its output.
    TNX::IDeviceProxy* p = reinterpret_cast<TNX::IDeviceProxy*>(0x1);
    EXPECT_EQ(connector->Connect(url, progId, nullptr), E_POINTER);
    EXPECT_EQ(connector->Connect(nullptr, progId, &p), E_INVALIDARG);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(connector->Connect(url, empty, &p), E_INVALIDARG);
    EXPECT_EQ(connector->ConnectAsync(empty, progId), E_INVALIDARG);
    EXPECT_EQ(connector->ConnectAsync(url, nullptr), E_INVALIDARG);
    EXPECT_EQ(connector->put_DefaultTimeout(-1), E_INVALIDARG);
    // Gives a request queued by mistake the chance to run, without which the zero counts below
    // would prove little.
    PumpPending();
    EXPECT_EQ(sink->Count(), 0u);
    EXPECT_TRUE(plugin.urls.empty());
}

// The connector is created on a thread that ends without pumping, while the pointer to it outlives
// that thread.
TEST_F(Connector, ARequestWaitingWhenItsThreadEndsIsDropped)
{
    CComPtr<TNX::IDeviceConnector> other;
    std::thread owner([&] {
        ASSERT_EQ(CoCreateInstance(TNX::CLSID_DeviceConnector, nullptr, CLSCTX_ALL, vt::uuidof<TNX::IDeviceConnector>(),
                                   reinterpret_cast<void**>(&other.p)),
                  S_OK);
        CComBSTR url(u"file:///x.qzt"), progId(kProgId);
        ASSERT_EQ(other->ConnectAsync(url, progId), S_OK);
        // The thread ends without retrieving its messages.
    });
    owner.join();
    ASSERT_TRUE(other);
    // The dropped request let go of the connector: this is the last reference.
    EXPECT_EQ(other.p->AddRef(), 2u);
    // Takes back the probing reference; its result of 2 was this one plus the one held by `other`.
    other.p->Release();
    CComBSTR url(u"file:///y.qzt"), progId(kProgId);
    // The connector still belongs to the ended thread, so a new request has nowhere to go and the
    // call itself fails.
    EXPECT_EQ(other->ConnectAsync(url, progId), HRESULT_FROM_WIN32(ERROR_INVALID_THREAD_ID));
    std::lock_guard lock(plugin.mutex);
    EXPECT_TRUE(plugin.urls.empty());
}

} // namespace
