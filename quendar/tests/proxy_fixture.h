// A device proxy made as the SDK makes it, with its event sink advised and logging on.
#pragma once

#include "quendar/tests/proxy_support.h"

#include "quendar/proxy.h"
#include "quendar/runtime/logger.h"
#include "quendar/tests/runtime_fakes.h"

namespace proxytest {

// Logging goes into a log object that keeps the entries; the sink records the proxy's events.
class ProxyTest : public ::testing::Test {
protected:
    // Logging starts before the proxy is created, so the proxy's creation already runs with it. A
    // failed ASSERT leaves this method early and skips the test body, but TearDown still runs,
    // possibly with proxy still null.
    void SetUp() override
    {
        Quendar::StartLogging(QStringLiteral("Quendar"));
        ASSERT_TRUE(dir.isValid());
        archive = WriteArchive(dir);
        ASSERT_EQ(vt::CreateComInstance<Quendar::CReaderDeviceProxy>(nullptr, vt::uuidof<TNX::IOpenDeviceConnect>(),
                                                                     reinterpret_cast<void**>(&connect.p)),
                  S_OK);
        ASSERT_EQ(connect->QueryInterface(&proxy.p), S_OK);
        ASSERT_EQ(AtlAdvise(proxy, static_cast<IDispatch*>(sink), vt::uuidof<TNX::_IDeviceProxyEvents>(), &cookie),
                  S_OK);
    }
    void TearDown() override
    {
        // Unadvising needs a live proxy, so it comes before the releases. The sink then loses the
        // reference it was created with, and logging stops last, after the proxy has been let go.
        if (proxy)
            AtlUnadvise(proxy, vt::uuidof<TNX::_IDeviceProxyEvents>(), cookie);
        proxy.Release();
        connect.Release();
        sink->Release();
        Quendar::StopLogging();
    }

    // out must be empty on entry: its raw pointer is written directly, so a reference it already
    // held would be lost without a release.
    HRESULT Connect(const QString& url, LONG* result, CComPtr<TNX::IDeviceProxy>& out)
    {
        CComBSTR text(url);
        return connect->Connect(text, 0, reinterpret_cast<TNX::ConnectResultEnum*>(result), &out.p);
    }
    // For tests that need only the result: the reference handed out is dropped on return.
    HRESULT Connect(const QString& url, LONG* result)
    {
        CComPtr<TNX::IDeviceProxy> handed;
        return Connect(url, result, handed);
    }
    QString Url() const { return QStringLiteral("file://") + archive; }
    LONG State()
    {
        TNX::ConnectResultEnum state{};
        EXPECT_EQ(proxy->get_ConnectionState(&state), S_OK);
        return state;
    }
    // Also checks every recorded event: its id, the proxy as first argument and the new state as
    // second. An event with another argument count fails the test and is left out of the list.
    std::vector<LONG> States()
    {
        std::vector<LONG> states;
        for (const Fired& f : sink->Events()) {
            EXPECT_EQ(f.id, TNX::_IDeviceProxyEvents::Dispid::ConnectionStateChanged);
            EXPECT_EQ(f.args.size(), 2u);
            if (f.args.size() == 2) {
                EXPECT_EQ(f.args[0].vt, VT_DISPATCH);
                EXPECT_TRUE(vt::IsSameObject(f.args[0].pdispVal, proxy));
                EXPECT_EQ(f.args[1].vt, VT_I4);
                states.push_back(f.args[1].lVal);
            }
        }
        return states;
    }
    CComPtr<TNX::IMediaDatabase> Database()
    {
        CComPtr<TNX::IMediaDatabase> db;
        EXPECT_EQ(proxy->get_MediaDatabase(&db.p), S_OK);
        return db;
    }

    RuntimeFakes::LoggingClasses logging; // before logging starts
    QTemporaryDir dir;
    QString archive;
    CComPtr<TNX::IOpenDeviceConnect> connect;
    CComPtr<TNX::IDeviceProxy> proxy;
    EventSink* sink = new EventSink(vt::uuidof<TNX::_IDeviceProxyEvents>());
    DWORD cookie = 0;
};

} // namespace proxytest
