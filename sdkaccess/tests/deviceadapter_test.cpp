// The device-proxy adapter's base answers, its ownership of the SDK proxy and the media
// database, and the factory's choice by type code.
#include <gtest/gtest.h>

#include "model/device.h"
#include "sdk_fakes.h"
#include "sdkaccess/deviceadapter.h"
#include "sdkaccess/mediadatabase.h"

using sdkfakes::FakeProxy;

namespace {

using Log = std::vector<std::string>;

// Checks the adapter that stands between a device and its SDK proxy: what the base class answers
// alone, what it owns, and which adapter the factory makes for a type code. The databases write
// their calls and their deletion into the fixture's log, so a test can see what happened to them
// after they are gone. SetUp installs the makers that CreateDeviceAdapter and CreateMediaDatabase
// use, and TearDown takes them out again. The makers also note the owner they were given.
class LoggedDb : public sdkfakes::NullDatabase {
public:
    LoggedDb(Log& log, std::string name) : m_log(log), m_name(std::move(name)) {}
    ~LoggedDb() override { m_log.push_back(m_name + " deleted"); }
    bool LogArchive(double& start, double& end, int stream) override
    {
        // The times are cut to whole numbers, so 2.0 to 3.0 on stream 2 reads "log 2-3 stream 2".
        m_log.push_back("log " + std::to_string(static_cast<int>(start)) + "-" + std::to_string(static_cast<int>(end)) +
                        " stream " + std::to_string(stream));
        return true;
    }

private:
    Log& m_log;
    std::string m_name;
};

// The log must outlive the adapters in a test, because a database writes to it from its
// destructor.
class Adapter : public ::testing::Test {
protected:
    void SetUp() override
    {
        proxy.Attach(new FakeProxy);
        DeviceAdapterMakers makers;
        // Numbers the databases in the order they are made, so the log tells the first from the
        // second.
        makers.wrappingDatabase = [this](IUnknown*) { return new LoggedDb(log, "db " + std::to_string(++made)); };
        makers.hesk = [this](IDevice*, TNX::IDeviceProxy* p, ISDKDeviceProxy* owner) {
            owners.push_back(owner);
            return new CDeviceProxy(p);
        };
        SetDeviceAdapterMakers(makers);
    }
    // The makers hold a pointer to this fixture and are installed globally, so they must go before
    // it does.
    void TearDown() override { SetDeviceAdapterMakers({}); }

    CComPtr<FakeProxy> proxy;
    Log log;
    int made = 0;
    std::vector<ISDKDeviceProxy*> owners;
};

TEST_F(Adapter, BaseAnswersWithoutAFamily)
{
    CDeviceProxy adapter(proxy);
    EXPECT_EQ(adapter.GetUserIndex(), -1);
    EXPECT_EQ(adapter.GetFirstCameraOffset(), 0);
    // The base class knows no users, so an index in the normal range gets the same "?" as -1.
    EXPECT_EQ(adapter.GetUserName(0), QStringLiteral("?"));
    EXPECT_EQ(adapter.GetUserName(-1), QStringLiteral("?"));
    EXPECT_EQ(adapter.GetTranscoderSessionsValue1(), 0);
    EXPECT_FALSE(adapter.IsRusqel());
    EXPECT_FALSE(adapter.HasPlaybackRights()); // nobody is logged on
    // The base answers with the current time. Reading the clock before and after brackets that
    // answer without a fixed tolerance.
    const double before = COleDateTime::GetCurrentTime();
    const COleDateTime deviceTime = adapter.GetDeviceTime();
    const double after = COleDateTime::GetCurrentTime();
    EXPECT_EQ(deviceTime.GetStatus(), COleDateTime::valid);
    EXPECT_GE(static_cast<double>(deviceTime), before);
    EXPECT_LE(static_cast<double>(deviceTime), after);
}

TEST_F(Adapter, HandsOutTheSdkProxyAndDisconnectsItWhenItGoes)
{
    {
        CDeviceProxy adapter(proxy);
        IUnknown* unknown = adapter.GetIUnknown();
        ASSERT_NE(unknown, nullptr);
        // The caller gets a reference of its own from GetIUnknown and has to release it.
        unknown->Release();
        adapter.Disconnect();
        EXPECT_EQ(proxy->disconnects, 1);
    }
    // The destructor disconnects again even after an explicit Disconnect, so the count goes from 1
    // to 2.
    EXPECT_EQ(proxy->disconnects, 2);
    CDeviceProxy none(nullptr);
    EXPECT_EQ(none.GetIUnknown(), nullptr);
    // Must do nothing, as there is no proxy to disconnect.
    none.Disconnect();
}

TEST_F(Adapter, ASecondDatabaseReplacesTheFirstAndTheLastGoesWithTheAdapter)
{
    {
        CDeviceProxy adapter(proxy);
        COleDateTime start(2.0), end(3.0);
        adapter.LogArchive(start, end, 1); // no database: nothing
        ISDKMediaDatabase* first = adapter.CreateMediaDatabase(proxy);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(adapter.GetMediaDatabase(), first);
        adapter.CreateMediaDatabase(proxy);
        // The first database is deleted as soon as it is replaced, so its pointer is invalid from
        // here on. As this is the sole entry, the earlier LogArchive without a database wrote
        // nothing.
        EXPECT_EQ(log, Log{"db 1 deleted"});
        adapter.LogArchive(start, end, 2);
        EXPECT_EQ(log.back(), "log 2-3 stream 2");
    }
    EXPECT_EQ(log.back(), "db 2 deleted");
}

struct TypeCase {
    int type;
    const char* adapter; // "none", "family" (the installed maker), "fenwo"
};
class AdapterFactory : public Adapter, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(AdapterFactory, PicksTheAdapterByTypeCode)
{
    CModelDevice device(nullptr, CUri(QStringLiteral("http://h")), QString(), QString(), QString(), GetParam().type);
    // Serves as a recognisable address only: the test compares it and never calls through it.
    auto* owner = reinterpret_cast<ISDKDeviceProxy*>(&log);
    std::unique_ptr<IDeviceProxy> adapter(CreateDeviceAdapter(&device, proxy, owner));
    const std::string kind = GetParam().adapter;
    if (kind == "none") {
        EXPECT_EQ(adapter, nullptr);
        EXPECT_TRUE(owners.empty());
    } else if (kind == "family") {
        EXPECT_NE(adapter, nullptr);
        // The maker ran once and got the owner unchanged.
        EXPECT_EQ(owners, std::vector<ISDKDeviceProxy*>{owner});
    } else {
        // This adapter comes from the factory itself, as the fixture installs no maker for it.
        EXPECT_NE(dynamic_cast<Fenwo::CFenwoProxy*>(adapter.get()), nullptr);
        EXPECT_EQ(adapter->GetMediaDatabase(), nullptr); // no playback rights without a user
    }
}

// 0x600 and 0x605 give none because the fixture installs no recorder makers. 784 is 0x310 and goes
// to the installed maker, although 0x300 and 0x301 do not.
INSTANTIATE_TEST_SUITE_P(Codes, AdapterFactory,
                         ::testing::Values(TypeCase{255, "none"}, TypeCase{256, "none"}, TypeCase{257, "none"},
                                           TypeCase{528, "none"}, TypeCase{0, "none"}, TypeCase{1, "family"},
                                           TypeCase{784, "family"}, TypeCase{258, "family"}, TypeCase{0x300, "fenwo"},
                                           TypeCase{0x301, "fenwo"}, TypeCase{0x600, "none"}, TypeCase{0x605, "none"}));

TEST_F(Adapter, RecorderFamiliesUseTheirInstalledMakers)
{
    DeviceAdapterMakers makers;
    std::vector<std::string> used;
    auto maker = [&](std::string name) {
        // The name is copied because the parameter is gone once the outer lambda returns, while
        // the list is shared by reference.
        return [&used, name](IDevice*, TNX::IDeviceProxy* p, ISDKDeviceProxy*) -> IDeviceProxy* {
            used.push_back(name);
            return new CDeviceProxy(p);
        };
    };
    makers.tavikD = maker("D");
    makers.tavikB = maker("B");
    makers.tavikC = maker("C");
    SetDeviceAdapterMakers(makers);
    for (int type : {0x600, 0x601, 0x602, 0x603, 0x604, 0x605}) {
        CModelDevice device(nullptr, CUri(QStringLiteral("tavik://h")), QString(), QString(), QString(), type);
        std::unique_ptr<IDeviceProxy> adapter(CreateDeviceAdapter(&device, proxy, nullptr));
        EXPECT_NE(adapter, nullptr) << type;
    }
    // Two neighbouring codes share a maker: 0x600 and 0x601 use D, 0x602 and 0x603 use B, 0x604
    // and 0x605 use C.
    EXPECT_EQ(used, (std::vector<std::string>{"D", "D", "B", "B", "C", "C"}));
}

} // namespace
