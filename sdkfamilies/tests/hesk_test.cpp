// The encoder family's adapters as the start-up installation gives them to the device layer:
// which adapter and which media database a device gets by type code, user rights, parent,
// connection user and video inputs, and the transcoder sessions' values and notification.
#include <gtest/gtest.h>

#include <memory>

#include "connector/plugins.h"
#include "mediadb/familydb.h"
#include "model/user.h"
#include "model/usersetup.h"
#include "netdevice/netdevice.h"
#include "platform/com/connpoint.h"
#include "sdkaccess/device.h"
#include "sdkaccess/sdkdevice.h"
#include "sdkaccess/systemdevice.h"
#include "sdkfamilies/families.h"
#include "sdkfamilies/hesk.h"
#include "tarnix/io.h"
#include "tarnix/plugin.h"
#include "testsupport/mediadb/sdkfakes.h"
#include "testsupport/sdkstubs.h"

namespace {

// The SDK's plug-in cores are shut down after the last test, as the program does at its exit.
struct SdkLoaded : ::testing::Environment {
    // TearDown of a global environment runs once, after all tests and their fixtures have gone, so
    // no adapter or proxy of a test is still alive when the cores shut down.
    void TearDown() override { TNX::ShutdownPluginCores(); }
};
// GoogleTest takes ownership of the environment and deletes it itself, so the pointer must not be
// deleted here. The variable exists to make the registration run during static initialisation,
// before the tests start.
[[maybe_unused]] ::testing::Environment* const g_sdk = ::testing::AddGlobalTestEnvironment(new SdkLoaded);

// A collection that can tell its size and nothing else: asking for an item fails with E_NOTIMPL,
// so a database decision tested with it can rest on the count alone.
class Inputs final : public vt::UnknownImpl<TNX::IVideoInputs, vt::Via<IDispatch, TNX::IVideoInputs>> {
public:
    explicit Inputs(LONG count) : count(count) {}
    VT_FAKE_NO_DISPATCH
    HRESULT get_Count(LONG* v) override { return *v = count, S_OK; }
    HRESULT get_Item(VARIANT, TNX::IVideoInput**) override { return E_NOTIMPL; }
    LONG count;
};

// An encoder's SDK proxy: video inputs (a negative count fails the call), a media database, and
// transcoder sessions with their event when asked for.
class EncoderProxy final
    : public sdkfake::DeviceProxyStub<
          vt::RefCountedObject<vt::InterfaceMap<TNX::IDeviceProxy, vt::Via<IDispatch, TNX::IDeviceProxy>,
                                                TNX::ITranscoderSessions, IConnectionPointContainer>,
                               TNX::IDeviceProxy, TNX::ITranscoderSessions, vt::ConnectionPointContainerImpl>> {
public:
    // The point must be registered with the container before an adapter looks it up. As a member,
    // events is already constructed when this body runs.
    EncoderProxy() { AddConnectionPoint(events); }
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        // Both interfaces disappear together, so the proxy looks like a device without transcoder
        // sessions. The out pointer is cleared on refusal, as COM requires, and all other
        // interfaces still go to the base class.
        if (!withSessions &&
            (riid == vt::uuidof<TNX::ITranscoderSessions>() || riid == vt::uuidof<IConnectionPointContainer>())) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        return RefCountedObject::QueryInterface(riid, ppv);
    }
    HRESULT get_MediaDatabase(TNX::IMediaDatabase** out) override
    {
        *out = database;
        // The caller receives its own reference and has to release it. Without a database the call
        // still succeeds and hands out null, so success alone does not mean that there is one.
        if (database)
            database->AddRef();
        return S_OK;
    }
    HRESULT get_VideoInputs(TNX::IVideoInputs** out) override
    {
        *out = nullptr;
        // The out pointer is already null here, so a failing call leaves nothing to release. With
        // inputs = 0 the call succeeds with an empty collection, which is a different case from
        // -1, where there is no collection at all.
        if (inputs < 0)
            return E_FAIL;
        *out = new Inputs(inputs);
        return S_OK;
    }

    HRESULT get_MaxSessions(LONG* v) override { return Read(maxSessions, v); }
    HRESULT get_AvailableSessions(LONG* v) override { return Read(availableSessions, v); }
    // One HRESULT field serves as both the result and the value. A stored 3 is written to v and
    // S_OK returned; a stored E_NOTIMPL is negative, so it becomes the return code and v keeps
    // what it held.
    static HRESULT Read(HRESULT value, LONG* v)
    {
        if (value < 0)
            return value; // a failure code: nothing written
        *v = value;
        return S_OK;
    }
    void FireAvailabilityChanged()
    {
        // The event carries the device and not the new number, so a receiver has to read the
        // sessions again; a test therefore sets availableSessions before it fires. The cast goes
        // through IDeviceProxy to choose one definite IDispatch base.
        vt::FireDispatchEvent(events, TNX::_ITranscoderSessionsEvents::Dispid::AvailabilityChanged,
                              {CComVariant(static_cast<IDispatch*>(static_cast<TNX::IDeviceProxy*>(this)))});
    }
    bool Advised() const
    {
        // Counts the sinks by visiting them, which shows from outside whether an adapter is
        // connected to the event, without firing it.
        int n = 0;
        events.ForEachSink([&](IDispatch*) { return ++n, S_OK; });
        return n > 0;
    }

    LONG inputs = 1;
    CComPtr<TNX::IMediaDatabase> database;
    bool withSessions = true;
    // Typed HRESULT, not LONG, because a failure code may be stored here in place of a number; see
    // Read.
    HRESULT maxSessions = 8;
    HRESULT availableSessions = 3;
    vt::ConnectionPoint<IDispatch> events{static_cast<TNX::IDeviceProxy*>(this),
                                          vt::uuidof<TNX::_ITranscoderSessionsEvents>()};
};

// The user's rights are single bits: 16 here and 8 for kFlag3. The table below shows that either
// one alone is enough for a media database.
constexpr int kPlayback = 1 << 4;
constexpr int kFlag3 = 1 << 3;

class Encoders : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The makers have to be installed before a test calls CreateDeviceAdapter. Attach takes
        // over the reference a new object starts with, while the proxy's database member adds one
        // of its own, so a test can release that one and still look into sdk.
        InstallDeviceFamilies();
        sdk.Attach(new mdbfakes::Database);
        proxy.Attach(new EncoderProxy);
        proxy->database = static_cast<TNX::IMediaDatabase*>(sdk);
    }
    void TearDown() override
    {
        // The user setup was given a bare pointer to the fixture's user, so it must let go before
        // the fixture's members are destroyed. Emptying the maker list keeps this test's
        // installation from reaching the next test.
        GetUserSetup()->ClearCurrentUser();
        SetDeviceAdapterMakers({});
    }
    void LogOn(int flags)
    {
        // The fixture keeps the user alive for as long as it is the current one; SetCurrentUser
        // gets just the pointer.
        user = std::make_unique<CSystemUser>(7, QStringLiteral("operator"), QString(), flags);
        GetUserSetup()->SetCurrentUser(user.get(), false);
    }
    std::unique_ptr<CSystemDevice> Device(const QString& url, int type)
    {
        return std::make_unique<CSystemDevice>(nullptr, CUri(url), QString(), QStringLiteral("enc"), QString(), type);
    }

    std::unique_ptr<CSystemUser> user;
    CComPtr<mdbfakes::Database> sdk;
    CComPtr<EncoderProxy> proxy;
};

// One row of the table: the first fields describe the device, the logged-on user and the SDK's
// answers, the last two name the adapter and the database that must come out. The label becomes
// part of the test's name, so it has to be unique and made of letters, digits or underscores.
struct FactoryCase {
    const char* label;
    int type;
    const char* url;
    int flags; // -1: nobody logged on
    bool parent;
    // Passed on to the proxy: a negative number makes the call for the inputs fail, 0 gives an
    // empty collection.
    LONG inputs;
    bool sdkDatabase;
    const char* adapter; // "hesk", "tcoded", "fenwo"
    const char* database; // "none", "hesk", "transcoder", "fenwo"
};

class Factory : public Encoders, public ::testing::WithParamInterface<FactoryCase> {};

TEST_P(Factory, TheDeviceGetsItsAdapterAndDatabase)
{
    const FactoryCase& c = GetParam();
    // With -1 no user is set at all, which is a different case from flags 0, a user who is logged
    // on without rights.
    if (c.flags >= 0)
        LogOn(c.flags);
    proxy->inputs = c.inputs;
    if (!c.sdkDatabase)
        proxy->database.Release();
    auto device = Device(QString::fromLatin1(c.url), c.type);
    // The parent is built for all rows but attached just where the row asks for it. All of this
    // setup comes before the adapter is created, so that the factory sees the finished state.
    auto parent = Device(QStringLiteral("rtsp://10.0.0.99"), 248);
    if (c.parent)
        device->SetParent(parent.get());

    std::unique_ptr<IDeviceProxy> adapter(CreateDeviceAdapter(device.get(), proxy, nullptr));
    ASSERT_NE(adapter, nullptr);
    const std::string kind = c.adapter;
    // The transcoder adapter is also a CHeskProxy, so the casts are not exclusive: for "tcoded"
    // the first two succeed and the Fenwo one fails, for "hesk" just the second succeeds, and for
    // "fenwo" just the third.
    const bool tcoded = dynamic_cast<Hesk::CTCodedProxy*>(adapter.get()) != nullptr;
    EXPECT_EQ(tcoded, kind == "tcoded");
    EXPECT_EQ(dynamic_cast<Hesk::CHeskProxy*>(adapter.get()) != nullptr, kind != "fenwo");
    EXPECT_EQ(dynamic_cast<Fenwo::CFenwoProxy*>(adapter.get()) != nullptr, kind == "fenwo");
    EXPECT_EQ(adapter->GetUserIndex(), -1);

    ISDKMediaDatabase* db = adapter->GetMediaDatabase();
    const std::string expected = c.database;
    // A row without a database ends here, since the checks below would use the null pointer.
    if (expected == "none") {
        EXPECT_EQ(db, nullptr);
        return;
    }
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(dynamic_cast<Transcoder::CMediaDatabase*>(db) != nullptr, expected == "transcoder");
    // The transcoder database is a Hesk database too, so "transcoder" must pass this cast and the
    // one before it. Both report family kind 5, and the Fenwo one reports 6.
    EXPECT_EQ(dynamic_cast<Hesk::CMediaDatabase*>(db) != nullptr, expected == "hesk" || expected == "transcoder");
    EXPECT_EQ(dynamic_cast<Fenwo::CMediaDatabase*>(db) != nullptr, expected == "fenwo");
    EXPECT_EQ(db->GetFamilyKind(), expected == "fenwo" ? 6 : 5);
    ASSERT_FALSE(sdk->sessions.empty()); // its track search was queued and started
}

// Types 1, 258 and 527 get a database with one of the two rights, no parent, at least one video
// input and a connection user other than "live". That name is compared whole and without regard to
// case: "LIVE" is refused, "livestream" is not. Types 248 and 252 get theirs with no inputs, and
// 252 even with a parent and the user "live", but 248 still needs the rights. Types 78, 118 and
// 784 get the transcoder database. Without a database from the SDK, 249 and 784 end with none.
INSTANTIATE_TEST_SUITE_P(
    Devices, Factory,
    ::testing::Values(
        FactoryCase{"encoder", 1, "rtsp://admin@10.0.0.1", kPlayback, false, 2, true, "hesk", "hesk"},
        FactoryCase{"flag3", 1, "rtsp://admin@10.0.0.1", kFlag3, false, 2, true, "hesk", "hesk"},
        FactoryCase{"norights", 1, "rtsp://admin@10.0.0.1", 0, false, 2, true, "hesk", "none"},
        FactoryCase{"nobody", 1, "rtsp://admin@10.0.0.1", -1, false, 2, true, "hesk", "none"},
        FactoryCase{"parented", 1, "rtsp://admin@10.0.0.1", kPlayback, true, 2, true, "hesk", "none"},
        FactoryCase{"live", 258, "rtsp://live@10.0.0.1", kPlayback, false, 2, true, "hesk", "none"},
        FactoryCase{"LIVE", 527, "rtsp://LIVE:pw@10.0.0.1", kPlayback, false, 2, true, "hesk", "none"},
        FactoryCase{"Live", 1, "rtsp://Live@10.0.0.1", kPlayback, false, 2, true, "hesk", "none"},
        FactoryCase{"livestream", 1, "rtsp://livestream@10.0.0.1", kPlayback, false, 2, true, "hesk", "hesk"},
        FactoryCase{"noinputs", 1, "rtsp://10.0.0.1", kPlayback, false, 0, true, "hesk", "none"},
        FactoryCase{"inputsfail", 1, "rtsp://10.0.0.1", kPlayback, false, -1, true, "hesk", "none"},
        FactoryCase{"sorv", 248, "http://10.0.0.2", kPlayback, false, 0, true, "tcoded", "hesk"},
        FactoryCase{"sorvnodb", 249, "http://10.0.0.2", kPlayback, false, 4, false, "tcoded", "none"},
        FactoryCase{"sorvparent", 252, "rtsp://live@10.0.0.2", kPlayback, true, 0, true, "tcoded", "hesk"},
        FactoryCase{"sorvnorights", 248, "http://10.0.0.2", 0, false, 0, true, "tcoded", "none"},
        FactoryCase{"gateway78", 78, "rtsp://10.0.0.3", kPlayback, false, 0, true, "tcoded", "transcoder"},
        FactoryCase{"gateway118", 118, "rtsp://10.0.0.3", kPlayback, false, 0, true, "tcoded", "transcoder"},
        FactoryCase{"gateway784", 784, "rtsp://10.0.0.3", kPlayback, false, 0, true, "tcoded", "transcoder"},
        FactoryCase{"gatewaynodb", 784, "rtsp://10.0.0.3", kPlayback, false, 2, false, "tcoded", "none"},
        FactoryCase{"server", 0x300, "fenwo://10.0.0.4", kPlayback, false, 0, true, "fenwo", "fenwo"},
        FactoryCase{"servernorights", 0x301, "fenwo://10.0.0.4", 0, false, 0, true, "fenwo", "none"}),
    [](const ::testing::TestParamInfo<FactoryCase>& param) { return std::string(param.param.label); });

TEST_F(Encoders, AHandedOverDatabaseWrapsTheSourceAndSearchesNothing)
{
    LogOn(kPlayback);
    auto device = Device(QStringLiteral("rtsp://10.0.0.1"), 1);
    // No inputs means that the adapter makes no database of its own, so whatever appears later can
    // come only from the explicit call.
    proxy->inputs = 0;
    std::unique_ptr<IDeviceProxy> adapter(CreateDeviceAdapter(device.get(), proxy, nullptr));
    ASSERT_EQ(adapter->GetMediaDatabase(), nullptr);
    ISDKMediaDatabase* db = adapter->CreateMediaDatabase(static_cast<TNX::IMediaDatabase*>(sdk));
    ASSERT_NE(dynamic_cast<Hesk::CMediaDatabase*>(db), nullptr);
    EXPECT_EQ(db->GetFamilyKind(), 5);
    // An empty session list shows that wrapping a given source starts no track search, unlike the
    // database the adapter makes for itself in the factory test.
    EXPECT_TRUE(sdk->sessions.empty());
    EXPECT_EQ(adapter->CreateMediaDatabase(nullptr), nullptr);
    // The database made on request goes to the caller and does not become the adapter's own.
    EXPECT_EQ(adapter->GetMediaDatabase(), nullptr);
}

// ---- transcoder sessions ----

struct SessionsCase {
    // Either field may hold a failure code instead of a number, as in the proxy's fields that they
    // are copied to.
    HRESULT max;
    HRESULT available;
    int value1;
    int value2;
};
class Sessions : public Encoders, public ::testing::WithParamInterface<SessionsCase> {};

TEST_P(Sessions, ValuesAsTheDeviceAnswersThem)
{
    proxy->maxSessions = GetParam().max;
    proxy->availableSessions = GetParam().available;
    auto device = Device(QStringLiteral("rtsp://10.0.0.3"), 78);
    // Built directly and not through the factory, so neither a logged-on user nor the installed
    // makers play a part.
    Hesk::CTCodedProxy adapter(device.get(), proxy, nullptr);
    EXPECT_EQ(adapter.GetTranscoderSessionsValue1(), GetParam().value1);
    EXPECT_EQ(adapter.GetTranscoderSessionsValue2(), GetParam().value2);
}

// E_NOTIMPL turns into the largest int, 0x7FFFFFFF, while E_FAIL turns into 0. The two values are
// independent: with E_NOTIMPL and 5, the first is 0x7FFFFFFF and the second is still 5.
INSTANTIATE_TEST_SUITE_P(Values, Sessions,
                         ::testing::Values(SessionsCase{8, 3, 8, 3}, SessionsCase{0, 0, 0, 0},
                                           SessionsCase{E_NOTIMPL, 5, 0x7FFFFFFF, 5},
                                           SessionsCase{4, E_NOTIMPL, 4, 0x7FFFFFFF},
                                           SessionsCase{E_FAIL, E_FAIL, 0, 0}));

TEST_F(Encoders, WithoutSessionsBothValuesAreZeroAndNothingIsAdvised)
{
    // Has to be set before the adapter is constructed, so that the adapter meets a proxy without
    // the interfaces from the start.
    proxy->withSessions = false;
    auto device = Device(QStringLiteral("http://10.0.0.2"), 248);
    Hesk::CTCodedProxy adapter(device.get(), proxy, nullptr);
    EXPECT_EQ(adapter.GetTranscoderSessionsValue1(), 0);
    EXPECT_EQ(adapter.GetTranscoderSessionsValue2(), 0);
    EXPECT_FALSE(proxy->Advised());
    // A null proxy gives the same answer as a proxy without sessions, so callers need not tell the
    // two apart.
    Hesk::CTCodedProxy none(device.get(), nullptr, nullptr);
    EXPECT_EQ(none.GetTranscoderSessionsValue2(), 0);
}

// The two lists grow together: entry i of devices belongs to entry i of values.
struct SessionsObserver : ISDKDeviceProxyEvents {
    void OnTranscoderSessionsChanged(ISDKDeviceProxy* device, int value) override
    {
        devices.push_back(device);
        values.push_back(value);
    }
    std::vector<ISDKDeviceProxy*> devices;
    std::vector<int> values;
};

TEST_F(Encoders, AChangeOfTheSessionsReachesTheConnectedDevicesObservers)
{
    auto model = Device(QStringLiteral("rtsp://10.0.0.3"), 784);
    CDevice connected(*model);
    SessionsObserver observer;
    connected.AttachObserver(&observer);
    {
        // The adapter gets the connected device as its third argument, and notifications go out in
        // that device's name. The inner block ends the adapter's life before the checks that
        // follow it.
        std::unique_ptr<IDeviceProxy> adapter(CreateDeviceAdapter(model.get(), proxy, &connected));
        ASSERT_NE(dynamic_cast<Hesk::CTCodedProxy*>(adapter.get()), nullptr);
        EXPECT_TRUE(proxy->Advised());
        proxy->availableSessions = 2;
        proxy->FireAvailabilityChanged();
        // A failed read is still announced: E_NOTIMPL reaches the observer as 0x7FFFFFFF, the same
        // value that the getter gives.
        proxy->availableSessions = E_NOTIMPL;
        proxy->FireAvailabilityChanged();
    }
    EXPECT_EQ(observer.values, (std::vector<int>{2, 0x7FFFFFFF}));
    EXPECT_EQ(observer.devices, (std::vector<ISDKDeviceProxy*>{&connected, &connected}));
    // The adapter left the event source when it went: a later change reaches nobody.
    EXPECT_FALSE(proxy->Advised());
    proxy->FireAvailabilityChanged();
    EXPECT_EQ(observer.values.size(), 2u);
    // The observer is declared after the device and so is destroyed first; detaching it keeps the
    // device from holding a pointer to an observer that is gone.
    connected.DetachObserver(&observer);
}

// A recording manager connected through the simulated network: no media database and no
// sessions there, so the adapter answers its defaults.
TEST_F(Encoders, ASimulatedRecordingManagerGetsTheTranscoderAdapterWithItsDefaults)
{
    // The user has the playback right and the type is one that gets a database without inputs, so
    // a missing database can be due only to the simulated proxy.
    LogOn(kPlayback);
    TNX::Net::DeviceSpec spec;
    spec.type = 248;
    spec.videoInputs = 4;
    TNX::Net::AddDevice(QStringLiteral("10.1.2.3"), spec);
    CComPtr<TNX::IOpenDeviceConnect> connect;
    ASSERT_EQ(CoCreateInstance(TNX::CLSID_FenwoDeviceProxy, nullptr, CLSCTX_ALL, vt::uuidof<TNX::IOpenDeviceConnect>(),
                               reinterpret_cast<void**>(&connect.p)),
              S_OK);
    CComPtr<TNX::IDeviceProxy> simulated;
    // Starts as a failure, so the variable holds a defined value even if Connect does not write
    // it. The test itself goes by the proxy it receives.
    TNX::ConnectResultEnum result = TNX::creConnectionFailure;
    CComBSTR url(QStringLiteral("http://10.1.2.3"));
    connect->Connect(url, 1000, &result, &simulated.p);
    ASSERT_TRUE(simulated);
    auto model = Device(QStringLiteral("http://10.1.2.3"), 248);
    // The type code is passed separately here, next to the model that carries the same 248.
    std::unique_ptr<IDeviceProxy> adapter(CreateDeviceAdapterForType(248, model.get(), simulated, nullptr));
    ASSERT_NE(dynamic_cast<Hesk::CTCodedProxy*>(adapter.get()), nullptr);
    EXPECT_EQ(adapter->GetMediaDatabase(), nullptr);
    EXPECT_EQ(adapter->GetTranscoderSessionsValue2(), 0);
    // The adapter has to go before the count is read. The test still holds its own reference in
    // simulated, so the one disconnection comes from the adapter's end and not from the proxy's
    // last release.
    adapter.reset();
    EXPECT_EQ(TNX::Net::DisconnectCount(QStringLiteral("10.1.2.3")), 1);
    // The simulated devices belong to the whole process, so one left behind would still be there
    // for later tests.
    TNX::Net::ClearDevices();
}

} // namespace
