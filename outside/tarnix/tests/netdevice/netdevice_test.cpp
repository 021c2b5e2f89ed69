// The simulated network devices behind the SDK's own device proxies: reached by host through
// the connector, refusing wrong passwords and absent hosts, and firing the events a real device
// sends to the advised listener.
#include <gtest/gtest.h>

#include <vector>

#include "../event_sink.h"
#include "netdevice/netdevice.h"
#include "platform/base/bstr.h"
#include "platform/com/activation.h"
#include "platform/com/comobject.h"
#include "platform/com/connpoint.h"
#include "platform/com/ptr.h"
#include "tarnix/classes.h"
#include "tarnix/connector.h"
#include "tarnix/device.h"
#include "tarnix/io.h"

namespace {

struct HostCase {
    const char* url;
    const char* host;
};
class Hosts : public ::testing::TestWithParam<HostCase> {};
TEST_P(Hosts, AreTheAuthorityWithoutCredentialsQueryOrPassword)
{
    // toStdString makes this a comparison of characters; the expected value is a plain C string.
    EXPECT_EQ(TNX::Net::HostOfUrl(QString::fromLatin1(GetParam().url)).toStdString(), GetParam().host);
}
INSTANTIATE_TEST_SUITE_P(Urls, Hosts,
                         ::testing::Values(HostCase{"tavik://10.0.0.1", "10.0.0.1"},
                                           HostCase{"tavik://u:p@10.0.0.1:81", "10.0.0.1:81"},
                                           HostCase{"http://h:80:ipw=secret", "h:80"},
                                           HostCase{"quarm://u@h?ABCDEF", "h"}));

// Records the events fired on the device's connection point.
class Listener final : public EventSinkOf<TNX::_IDeviceProxyEvents> {
public:
    // Each event is kept as its dispid and one number, so a whole sequence can be compared in a
    // single check.
    std::vector<std::pair<DISPID, LONG>> events;
    // The number is the second argument itself when it is a VT_I4, or the type of the event object
    // when it is an IEvent. Anything else is recorded with 0 rather than dropped, so an unexpected
    // event still shows up in the list.
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        // Arguments arrive last first: the second one is at index 0.
        LONG value = 0;
        if (params && params->cArgs == 2) {
            const VARIANT& v = params->rgvarg[0];
            if (v.vt == VT_I4)
                value = v.lVal;
            else if (v.vt == VT_DISPATCH && v.pdispVal) {
                CComPtr<TNX::IEvent> event;
                v.pdispVal->QueryInterface(&event);
                if (event)
                    event->get_Type(&value);
            }
        }
        events.emplace_back(id, value);
        return S_OK;
    }
};

// Unlike a device without a password, this one accepts only "pw", which the tests pass either as
// :ipw=pw after the host or as u:pw@ before it.
class NetworkDevice : public ::testing::Test {
protected:
    NetworkDevice()
    {
        TNX::Net::DeviceSpec spec;
        spec.type = 0x300;
        spec.name = QStringLiteral("Server");
        spec.videoInputs = 4;
        spec.password = QStringLiteral("pw");
        TNX::Net::AddDevice(QStringLiteral("10.9.0.1"), spec);
        // Only a non-fatal check is possible in a constructor; if creation fails, the test body
        // runs with an empty connector.
        EXPECT_EQ(CoCreateInstance(TNX::CLSID_DeviceConnector, nullptr, CLSCTX_ALL, vt::uuidof<TNX::IDeviceConnector>(),
                                   reinterpret_cast<void**>(&connector.p)),
                  S_OK);
    }
    // Removes the devices, which are kept outside the fixture, so that the next test starts with
    // none.
    ~NetworkDevice() override { TNX::Net::ClearDevices(); }

    // The proxy passed in must be empty, because its raw pointer is overwritten without a Release.
    HRESULT Connect(const char* url, CComPtr<TNX::IDeviceProxy>& proxy)
    {
        CComBSTR u(QString::fromLatin1(url)), progId(QStringLiteral("Yra.Fenwo.DeviceProxy"));
        return connector->Connect(u, progId, &proxy.p);
    }

    CComPtr<TNX::IDeviceConnector> connector;
};

TEST_F(NetworkDevice, AnswersWithItsIdentityAndItemCounts)
{
    CComPtr<TNX::IDeviceProxy> proxy;
    ASSERT_EQ(Connect("fenwo://10.9.0.1:ipw=pw", proxy), S_OK);
    // Starts at a value other than the expected one, so a getter that writes nothing is noticed.
    TNX::ConnectResultEnum state = TNX::creConnectionFailure;
    ASSERT_EQ(proxy->get_ConnectionState(&state), S_OK);
    EXPECT_EQ(state, TNX::creInitialized);
    CComPtr<TNX::IDeviceInfo> info;
    ASSERT_EQ(proxy->get_Info(&info.p), S_OK);
    LONG type = 0;
    info->get_Type(&type);
    EXPECT_EQ(type, 0x300);
    CComBSTR name;
    info->get_Name(&name);
    EXPECT_EQ(name.ToQString(), QStringLiteral("Server"));
    CComPtr<TNX::IVideoInputs> inputs;
    ASSERT_EQ(proxy->get_VideoInputs(&inputs.p), S_OK);
    LONG count = 0;
    inputs->get_Count(&count);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(TNX::Net::ConnectCount(QStringLiteral("10.9.0.1")), 1);
}

TEST_F(NetworkDevice, RefusesAWrongPasswordAndAnAbsentHost)
{
    CComPtr<TNX::IDeviceProxy> proxy;
    EXPECT_TRUE(FAILED(Connect("fenwo://10.9.0.1:ipw=nope", proxy)));
    // A refused connection must leave the pointer null, which also makes it fit for reuse in the
    // next attempt.
    EXPECT_FALSE(proxy);
    EXPECT_TRUE(FAILED(Connect("fenwo://10.9.0.2", proxy)));
    EXPECT_FALSE(proxy);
}

TEST_F(NetworkDevice, FiresItsEventsToTheAdvisedListenerUntilItDisconnects)
{
    CComPtr<TNX::IDeviceProxy> proxy;
    ASSERT_EQ(Connect("fenwo://u:pw@10.9.0.1", proxy), S_OK);
    CComPtr<Listener> listener;
    listener.Attach(new Listener);
    const IID& events = vt::uuidof<TNX::_IDeviceProxyEvents>();
    DWORD cookie = 0;
    ASSERT_EQ(AtlAdvise(proxy, static_cast<IDispatch*>(listener.p), events, &cookie), S_OK);

    const QString host = QStringLiteral("10.9.0.1");
    // Besides notifying the listener, this changes what the proxy reports: get_ConnectionState
    // answers creConnectionLost further down.
    EXPECT_TRUE(TNX::Net::FireConnectionState(host, TNX::creConnectionLost));
    // The 4 is the event's type. It reaches the listener inside an event object and is read back
    // through get_Type.
    EXPECT_TRUE(TNX::Net::FireDeviceEvent(host, 4, 0, 1, 0));
    EXPECT_TRUE(TNX::Net::FireAlarmState(host, TNX::aseAlarm));
    using D = TNX::_IDeviceProxyEvents::Dispid;
    // Checks order as well as content. Nothing is pumped in between, so the events must have been
    // delivered before the Fire calls returned.
    EXPECT_EQ(listener->events,
              (std::vector<std::pair<DISPID, LONG>>{{D::ConnectionStateChanged, TNX::creConnectionLost},
                                                    {D::DeviceEventReceived, 4},
                                                    {D::AlarmStateChanged, TNX::aseAlarm}}));
    TNX::ConnectResultEnum state = TNX::creInitialized;
    proxy->get_ConnectionState(&state);
    EXPECT_EQ(state, TNX::creConnectionLost);

    EXPECT_EQ(proxy->Disconnect(), S_OK);
    EXPECT_EQ(TNX::Net::DisconnectCount(host), 1);
    // The listener is still advised at this point, so it is the disconnect alone that makes firing
    // report false. For that reason AtlUnadvise comes last.
    EXPECT_FALSE(TNX::Net::FireDeviceEvent(host, 4, 0, 1, 0));
    AtlUnadvise(proxy, events, cookie);
}

} // namespace
