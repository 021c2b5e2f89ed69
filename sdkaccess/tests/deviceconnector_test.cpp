// The device connector over a scripted SDK connector: ProgIDs by type and file, the pending key
// before ":ipw=", results routed to the waiting device in order, and unknown results disconnected.
#include <gtest/gtest.h>

#include "sdk_fakes.h"
#include "sdkaccess/deviceconnector.h"

#include <filesystem>

#include <QTemporaryDir>

#include "platform/com/activation.h"
#include "platform/system/registry.h"
#include "tarnix/classes.h"

using namespace sdkfakes;

namespace {

// Checks how the device connector asks the SDK for connections and brings the answers back to the
// devices. Connect resets the device, sends a request with the ProgID for its type and leaves the
// device waiting under a key made from its URL. The scripted SDK connector records the requests,
// and a test fires the results by hand. A result goes to the longest-waiting device with the
// matching key, and a proxy that nobody takes is disconnected. Other tests cover the choice of
// ProgIDs, the lookup of missing plugins and the shared connector without its SDK part.
struct ProgIdCase {
    int type;
    const char* progId;
};
class DeviceProgIds : public ::testing::TestWithParam<ProgIdCase> {};

TEST_P(DeviceProgIds, FollowTheTypeCodeWithTheEncoderProxyForTheRest)
{
    EXPECT_EQ(DeviceProxyProgId(GetParam().type).toStdString(), GetParam().progId);
}
// Neighbouring codes can differ: 0x601 and 0x603 have separate proxies. Codes without a proxy of
// their own, such as 0, 0x42 and 0x606, fall back to the Hesk one.
INSTANTIATE_TEST_SUITE_P(
    Types, DeviceProgIds,
    ::testing::Values(ProgIdCase{0x601, "Yra.TavikA.DeviceProxy"}, ProgIdCase{0x600, "Yra.TavikA.DeviceProxy"},
                      ProgIdCase{0x42, "Yra.Hesk.DeviceProxy"}, ProgIdCase{0, "Yra.Hesk.DeviceProxy"},
                      ProgIdCase{0x301, "Yra.Fenwo.DeviceProxy"}, ProgIdCase{0x603, "Yra.TavikB.DeviceProxy"},
                      ProgIdCase{0x604, "Yra.TavikE.DeviceProxy"}, ProgIdCase{0x606, "Yra.Hesk.DeviceProxy"}));

TEST(MediaFileProgIds, TheArchiveProxyServesQztInAnyCase)
{
    EXPECT_EQ(MediaFileProgId(QStringLiteral("file:///x/cam.qzt")), QStringLiteral("Yra.TavikAFile.DeviceProxy"));
    EXPECT_EQ(MediaFileProgId(QStringLiteral("file:///x/cam.QZT")), QStringLiteral("Yra.TavikAFile.DeviceProxy"));
    EXPECT_EQ(MediaFileProgId(QStringLiteral("file:///x/cam.mp4")), QStringLiteral("Yra.Hesk.DeviceProxy"));
    // Just the end of the path counts; the same letters in a folder's name do not select the
    // archive proxy.
    EXPECT_EQ(MediaFileProgId(QStringLiteral("file:///x.qzt/cam")), QStringLiteral("Yra.Hesk.DeviceProxy"));
    EXPECT_EQ(MediaFileProgId(QStringLiteral("blockformat:///x/block")), QStringLiteral("Yra.Hesk.DeviceProxy"));
}

class Connecting : public ::testing::Test {
protected:
    Connecting()
    {
        sdk.Attach(new FakeConnector);
        connector = std::make_unique<CDeviceConnector>(sdk);
        proxy.Attach(new FakeProxy);
    }
    CComPtr<FakeConnector> sdk;
    std::unique_ptr<CDeviceConnector> connector;
    CComPtr<FakeProxy> proxy;
};

TEST_F(Connecting, SetsUpTheSdkConnectorAndAsksByTheTypesProgId)
{
    // Both settings are made when the connector is constructed, before any request.
    EXPECT_EQ(sdk->timeout, CONNECT_DEFAULT_TIMEOUT);
    EXPECT_EQ(sdk->ping, VARIANT_FALSE);
    FakeDevice device(QStringLiteral("tavik://h:ipw=secret"), 0x601);
    connector->Connect(&device);
    EXPECT_EQ(device.resets, 1);
    ASSERT_EQ(sdk->requests.size(), 1u);
    // The request carries the whole URL with its password, as the SDK needs it to log on; the
    // password is left out of the waiting key alone.
    EXPECT_EQ(sdk->requests[0].url, QStringLiteral("tavik://h:ipw=secret"));
    EXPECT_EQ(sdk->requests[0].progId, QStringLiteral("Yra.TavikA.DeviceProxy"));
}

TEST_F(Connecting, AResultForTheUrlBeforeThePasswordReachesTheDevice)
{
    FakeDevice device(QStringLiteral("tavik://h:ipw=secret"), 0x601);
    connector->Connect(&device);
    // The device waits under the URL as it stands before ":ipw=", so a result that names the full
    // URL matches nobody. Its proxy is disconnected and the device goes on waiting.
    sdk->FireResult(TNX::creInitialized, QStringLiteral("tavik://h:ipw=secret"), proxy);
    EXPECT_TRUE(device.told.empty());
    EXPECT_EQ(proxy->disconnects, 1);

    sdk->FireResult(TNX::creInitialized, QStringLiteral("tavik://h"), proxy);
    ASSERT_EQ(device.told.size(), 1u);
    EXPECT_EQ(device.told[0].proxy, static_cast<TNX::IDeviceProxy*>(proxy.p));
    EXPECT_EQ(device.told[0].result, TNX::creInitialized);
    // Still the one disconnect from the unmatched result: a proxy that the device accepts is left
    // connected.
    EXPECT_EQ(proxy->disconnects, 1);
}

// A connection waits under a key that holds no password, whether the password sits in the URL's
// credentials or after ":ipw=", and the result for the URL the device asked with still finds it.
struct WaitingCase {
    // The URL the device asks with, which may hold a password in its credentials, after ":ipw=",
    // or in both places.
    const char* connString;
    // The URL the SDK names in its result: the same text without the ":ipw=" part, but with the
    // credentials still in it.
    const char* reported;
    const char* password;
};
class WaitingWithoutPassword : public Connecting, public ::testing::WithParamInterface<WaitingCase> {};

TEST_P(WaitingWithoutPassword, KeepsNoPasswordAndStillTakesTheResult)
{
    FakeDevice device(QString::fromUtf8(GetParam().connString), 0x42);
    connector->Connect(&device);
    const QStringList keys = connector->PendingKeys();
    ASSERT_EQ(keys.size(), 1);
    EXPECT_FALSE(keys[0].contains(QString::fromUtf8(GetParam().password))) << keys[0].toStdString();
    // Checks the key function directly as well, so the rule holds for its other callers too.
    EXPECT_FALSE(PendingConnectionKey(QString::fromUtf8(GetParam().connString))
                     .contains(QString::fromUtf8(GetParam().password)));

    // The reported URL can still contain the password, so it has to be reduced to the same key
    // before the lookup.
    sdk->FireResult(TNX::creInitialized, QString::fromUtf8(GetParam().reported), proxy);
    ASSERT_EQ(device.told.size(), 1u);
    EXPECT_EQ(device.told[0].proxy, static_cast<TNX::IDeviceProxy*>(proxy.p));
    // Taking the result also ends the wait.
    EXPECT_TRUE(connector->PendingKeys().isEmpty());
}
// In the first case the two passwords differ, so cutting at ":ipw=" alone would leave the one in
// the credentials. The others cover a port, credentials without a password, an empty user name and
// a query after the host.
INSTANTIATE_TEST_SUITE_P(
    Urls, WaitingWithoutPassword,
    ::testing::Values(WaitingCase{"http://admin:Zq7secret@h:ipw=sys", "http://admin:Zq7secret@h", "Zq7secret"},
                      WaitingCase{"http://user:Zq7secret@h:81:ipw=Zq7secret", "http://user:Zq7secret@h:81",
                                  "Zq7secret"},
                      WaitingCase{"http://admin@h:ipw=Zq7secret", "http://admin@h", "Zq7secret"},
                      WaitingCase{"tavik://:Zq7secret@h", "tavik://:Zq7secret@h", "Zq7secret"},
                      WaitingCase{"http://admin:Zq7secret@h?a=1", "http://admin:Zq7secret@h?a=1", "Zq7secret"}));

TEST_F(Connecting, TwoDevicesWithOneKeyEachGetAResultInTheOrderTheyAsked)
{
    // The same URL gives both devices the same key, so just the order of the requests can tell
    // them apart.
    FakeDevice first(QStringLiteral("http://h"), 1), second(QStringLiteral("http://h"), 1);
    connector->Connect(&first);
    connector->Connect(&second);
    sdk->FireResult(TNX::creInitialized, QStringLiteral("http://h"), proxy);
    // A failure without a proxy uses up a place in the queue like a success, and here it goes to
    // the second device.
    sdk->FireResult(TNX::creInvalidCredentials, QStringLiteral("http://h"), nullptr);
    ASSERT_EQ(first.told.size(), 1u);
    EXPECT_EQ(first.told[0].result, TNX::creInitialized);
    ASSERT_EQ(second.told.size(), 1u);
    EXPECT_EQ(second.told[0].result, TNX::creInvalidCredentials);
    EXPECT_EQ(second.told[0].proxy, nullptr);
    // Nobody waits any more: a further result is disconnected.
    sdk->FireResult(TNX::creInitialized, QStringLiteral("http://h"), proxy);
    EXPECT_EQ(proxy->disconnects, 1);
}

TEST_F(Connecting, ARefusedRequestIsAnIncompatibleDeviceAndWaitsForNothing)
{
    // Makes the request itself fail, so no result event will follow. The connector has to tell the
    // device before Connect returns and must not leave it waiting.
    sdk->asyncResult = E_FAIL;
    FakeDevice device(QStringLiteral("http://h"), 1);
    connector->Connect(&device);
    ASSERT_EQ(device.told.size(), 1u);
    EXPECT_EQ(device.told[0].result, TNX::creIncompatibleDevice);
    sdk->asyncResult = S_OK;
    sdk->FireResult(TNX::creInitialized, QStringLiteral("http://h"), proxy);
    EXPECT_EQ(device.told.size(), 1u);
    EXPECT_EQ(proxy->disconnects, 1);
}

TEST_F(Connecting, AProxyTheDeviceRefusesIsDisconnected)
{
    // With false the fake device turns the proxy down. It has still been told the result once, and
    // the connector must disconnect the proxy that has no owner.
    FakeDevice device(QStringLiteral("http://h"), 1, false);
    connector->Connect(&device);
    sdk->FireResult(TNX::creInitialized, QStringLiteral("http://h"), proxy);
    EXPECT_EQ(device.told.size(), 1u);
    EXPECT_EQ(proxy->disconnects, 1);
}

TEST_F(Connecting, ClearedConnectionsAreNoLongerAwaited)
{
    FakeDevice device(QStringLiteral("http://h"), 1);
    connector->Connect(&device);
    // Drops the waiting entries without telling the devices, so a result that arrives later finds
    // nobody.
    connector->ClearPendingConnections();
    sdk->FireResult(TNX::creInitialized, QStringLiteral("http://h"), proxy);
    EXPECT_TRUE(device.told.empty());
    EXPECT_EQ(proxy->disconnects, 1);
}

TEST(MissingPlugins, AreNamedByTheirProgIdAndTheLibraryTheyLack)
{
    QTemporaryDir registry;
    ASSERT_TRUE(registry.isValid());
    const std::filesystem::path root = registry.path().toStdString();
    // Points the registry at a temporary folder, so the entries written here do not reach the real
    // one.
    vt::SetRegistryRootsForTesting(root / "machine", root / "user");
    const QString gone = QStringLiteral("{6D0C2F3E-1B7A-4C55-9E3B-2A7F5C1D9E01}");
    // The lookup takes two steps: the ProgID leads to a class id, and the class id's
    // InprocServer32 entry names the library. The library named below does not exist, so it
    // appears in the answer.
    ASSERT_EQ(vt::RegSetString(HKEY_CLASSES_ROOT, QStringLiteral("Yra.Gone.DeviceProxy\\CLSID"), QString(), gone),
              ERROR_SUCCESS);
    ASSERT_EQ(vt::RegSetString(HKEY_CLASSES_ROOT, QStringLiteral("CLSID\\%1\\InprocServer32").arg(gone), QString(),
                               QStringLiteral("/nonexistent/libgone.so")),
              ERROR_SUCCESS);
    const CLSID there{0x6d0c2f3e, 0x1b7a, 0x4c55, {0x9e, 0x3b, 0x2a, 0x7f, 0x5c, 0x1d, 0x9e, 0x02}};
    // The factory makes no object, yet the plugin does not count as missing: being registered is
    // enough. The registration lasts as long as this variable.
    const vt::ClassRegistration present(
        there, [](REFIID, void**) { return E_NOTIMPL; },
        {QStringLiteral("Yra.There.DeviceProxy.1"), QStringLiteral("Yra.There.DeviceProxy")});

    // Not registered at all, so there is no library to name and the ProgID stands alone.
    EXPECT_EQ(MissingPlugin(QStringLiteral("Yra.Hesk.DeviceProxy")), QStringLiteral("Yra.Hesk.DeviceProxy"));
    EXPECT_EQ(MissingPlugin(QStringLiteral("Yra.Gone.DeviceProxy")),
              QStringLiteral("Yra.Gone.DeviceProxy (/nonexistent/libgone.so)"));
    EXPECT_EQ(MissingPlugin(QStringLiteral("Yra.There.DeviceProxy")), QString());
    // Reset before the temporary folder is deleted at the end of the test.
    vt::SetRegistryRootsForTesting({}, {});
}

TEST_F(Connecting, ConnectDevicesCommentsEachDeviceThenConnectsIt)
{
    std::vector<QString> comments;
    connector->SetCommentSink([&](const QString& text) { comments.push_back(text); });
    FakeDevice a(QStringLiteral("http://a"), 300), b(QStringLiteral("tavik://b"), 0x601);
    connector->ConnectDevices({&a, &b});
    ASSERT_EQ(comments.size(), 2u);
    // The comment gives the type's name, its code in hex and the URL: 300 is 0x12c.
    EXPECT_EQ(comments[0], QStringLiteral("Connecting to Kelta (0x12c) http://a"));
    EXPECT_TRUE(comments[1].endsWith(QStringLiteral(" tavik://b")));
    EXPECT_EQ(sdk->requests.size(), 2u);
}

} // namespace

namespace {

// Without the SDK's connector (its class cannot make one) the connector still stands: a
// device's request fails at once and the device learns it, a media file's request fails.
TEST(WithoutTheSdksConnector, TheConnectorStaysAndEveryRequestFails)
{
    // Must be in place before the first GetDeviceConnector, because that call makes the shared
    // connector and later calls return the same one.
    const vt::ClassRegistration broken(TNX::CLSID_DeviceConnector, [](REFIID, void**) { return E_OUTOFMEMORY; });
    IDeviceConnector* connector = GetDeviceConnector();
    ASSERT_NE(connector, nullptr);
    ASSERT_FALSE(FindDeviceConnector()->HasConnector());
    FakeDevice device(QStringLiteral("http://h"), 1);
    connector->Connect(&device);
    EXPECT_EQ(device.resets, 1);
    // The device is told within Connect, since no event could come later.
    ASSERT_EQ(device.told.size(), 1u);
    EXPECT_EQ(device.told[0].proxy, nullptr);
    EXPECT_EQ(device.told[0].result, TNX::creIncompatibleDevice);
    EXPECT_TRUE(FindDeviceConnector()->PendingKeys().isEmpty());
    EXPECT_TRUE(FAILED(connector->ConnectMediaFile(QStringLiteral("file:///x/cam.qzt"))));
    // The failure does not make the next call build a new connector.
    EXPECT_EQ(GetDeviceConnector(), connector);
    // Removes the shared connector, so that later tests do not get the one that lacks its SDK
    // part.
    DeleteDeviceConnector();
}

} // namespace
