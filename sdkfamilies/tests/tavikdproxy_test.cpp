// The family D adapter reading its recorder's configuration when it is made: user names by
// schema (each at its own position), the first camera offset, the clock offset, the defaults
// when the recorder cannot be asked, and the service log sent as one escaped value.
#include <gtest/gtest.h>

#include <cmath>

#include "common/timeutils.h"
#include "mediadb/mediadatabase.h"
#include "model/system.h"
#include "model/systemapplication.h"
#include "model/user.h"
#include "model/usersetup.h"
#include "sdkaccess/deviceadapter.h"
#include "sdkfamilies/families.h"
#include "sdkfamilies/tavikdproxy.h"
#include "sdkfamilies/tavikdvxl.h"
#include "testsupport/sdk/connect.h"

namespace {

using tavdtest::Commands;
using tavdtest::ConnectRecorder;
using tavdtest::Recorder;

class TavikDProxy : public ::testing::Test {
protected:
    ~TavikDProxy() override { TNX::Net::ClearDevices(); }
};

struct NamesCase {
    const char* schema; // null: the recorder does not answer it
    // In the order they are sent; a name's position in the result is the position of its key here.
    std::vector<const char*> keysSent;
    std::vector<std::pair<int, const char*>> named; // index of the key sent, name
    std::vector<const char*> names; // as read, by position
};
class UserNames : public TavikDProxy, public ::testing::WithParamInterface<NamesCase> {};
TEST_P(UserNames, AreReadByTheSchemasKeysAndKeepTheirPositions)
{
    const NamesCase& c = GetParam();
    TNX::Net::RecorderDSpec spec = Recorder();
    if (c.schema)
        spec.config[QStringLiteral("schema.version")] = QString::fromLatin1(c.schema);
    // Keys without an entry in named are left out of the recorder's configuration, and their
    // positions must read as question marks.
    for (const auto& [index, name] : c.named)
        spec.config[QString::fromLatin1(c.keysSent[static_cast<std::size_t>(index)])] = QString::fromUtf8(name);
    CComPtr<TNX::IDeviceProxy> proxy = ConnectRecorder(spec);
    ASSERT_TRUE(proxy);
    // The constructor does the asking, so the whole spec has to be filled before the recorder is
    // connected and the adapter made.
    TavikD::CTavikDProxy adapter(nullptr, proxy);

    // The names are asked for in one command. Each key is followed by an ampersand, the last one
    // included, so two keys A and B would give A&B&.
    QString expectedArgument;
    for (const char* key : c.keysSent)
        expectedArgument += QString::fromLatin1(key) + u'&';
    const std::vector<QString> sent = Commands();
    // Searched for anywhere in the list, because the adapter sends other requests as well while it
    // is made.
    EXPECT_NE(std::find(sent.begin(), sent.end(), QStringLiteral("config|") + expectedArgument), sent.end());
    std::vector<QString> expected;
    for (const char* name : c.names)
        expected.push_back(QString::fromUtf8(name));
    EXPECT_EQ(adapter.GetUserNames(), expected);
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(adapter.GetUserName(static_cast<int>(i)), expected[i]);
    // One past the last key, the lookup falls back to the question mark that also stands for an
    // unanswered name.
    EXPECT_EQ(adapter.GetUserName(static_cast<int>(c.keysSent.size())), QStringLiteral("?"));
}
// No schema version and version 2 use the Users keys, five and eight of them; version 1 uses five
// Remote keys. In the first case key 1 is unanswered and stays as a question mark between ann and
// cy, so cy keeps index 2 and does not move up.
INSTANTIATE_TEST_SUITE_P(Schemas, UserNames,
                         ::testing::Values(NamesCase{nullptr,
                                                     {"User.Users(0).Name", "User.Users(1).Name", "User.Users(2).Name",
                                                      "User.Users(3).Name", "User.Users(4).Name"},
                                                     {{0, "ann"}, {2, "cy"}},
                                                     {"ann", "?", "cy", "?", "?"}},
                                           NamesCase{"1",
                                                     {"User.Remote(0).Name", "User.Remote(1).Name",
                                                      "User.Remote(2).Name", "User.Remote(3).Name",
                                                      "User.Remote(4).Name"},
                                                     {{1, "bo"}, {4, "Zoë"}},
                                                     {"?", "bo", "?", "?", "Zoë"}},
                                           NamesCase{"2",
                                                     {"User.Users(0).Name", "User.Users(1).Name", "User.Users(2).Name",
                                                      "User.Users(3).Name", "User.Users(4).Name", "User.Users(5).Name",
                                                      "User.Users(6).Name", "User.Users(7).Name"},
                                                     {{0, "a"}, {1, "b"}, {7, "h"}},
                                                     {"a", "b", "?", "?", "?", "?", "?", "h"}}));

TEST_F(TavikDProxy, AnUnansweredNameRequestLeavesNoNames)
{
    TNX::Net::RecorderDSpec spec = Recorder();
    spec.config = {{QStringLiteral("User.Users(0).Name"), QStringLiteral("ann")}};
    // A name is configured but the request itself fails, so the list stays empty; a request
    // answered in part would have given question marks instead.
    spec.failingCommands = {QStringLiteral("config")};
    CComPtr<TNX::IDeviceProxy> proxy = ConnectRecorder(spec);
    TavikD::CTavikDProxy adapter(nullptr, proxy);
    EXPECT_TRUE(adapter.GetUserNames().empty());
    EXPECT_EQ(adapter.GetUserName(0), QStringLiteral("?"));
}

struct OffsetCase {
    const char* schema;
    const char* offset; // the recorder's "Device.Morbex.FirstCameraOffset"
    int expected;
    // Whether the request must be found among the commands. It tells an offset that was not asked
    // for from one that was asked for and read as 0.
    bool asked;
};
class FirstCameraOffset : public TavikDProxy, public ::testing::WithParamInterface<OffsetCase> {};
TEST_P(FirstCameraOffset, IsAskedForOnlyOutsideSchemas1And2)
{
    TNX::Net::RecorderDSpec spec = Recorder();
    spec.config = {{QStringLiteral("schema.version"), QString::fromLatin1(GetParam().schema)},
                   {QStringLiteral("Device.Morbex.FirstCameraOffset"), QString::fromLatin1(GetParam().offset)}};
    CComPtr<TNX::IDeviceProxy> proxy = ConnectRecorder(spec);
    TavikD::CTavikDProxy adapter(nullptr, proxy);
    EXPECT_EQ(adapter.GetFirstCameraOffset(), GetParam().expected);
    const std::vector<QString> sent = Commands();
    // This request has a single key and no ampersand after it, unlike the one for the names.
    EXPECT_EQ(std::find(sent.begin(), sent.end(), QStringLiteral("config|Device.Morbex.FirstCameraOffset")) !=
                  sent.end(),
              GetParam().asked);
}
// The leading digits count: 8x gives 8, and none gives 0 although it was asked for. Under schemas
// 1 and 2 the recorder has 16 configured, but the offset stays 0.
INSTANTIATE_TEST_SUITE_P(Schemas, FirstCameraOffset,
                         ::testing::Values(OffsetCase{"0", "16", 16, true}, OffsetCase{"1", "16", 0, false},
                                           OffsetCase{"2", "16", 0, false}, OffsetCase{"3", "8x", 8, true},
                                           OffsetCase{"3", "none", 0, true}));

TEST_F(TavikDProxy, KeepsTheUserIndexAndTheRecordersClockOffset)
{
    TNX::Net::RecorderDSpec spec = Recorder();
    spec.userNumber = QStringLiteral("4");
    // Two hours ahead of the PC, in a zone half an hour behind UTC.
    const COleDateTime ahead = CTimeUtils::Local2Gmt(COleDateTime::GetCurrentTime()) + COleDateTimeSpan(0, 2, 0, 0);
    // With the PC at 12:00 UTC, ahead is 14:00 and local 13:30. The recorder then sends 13:30 with
    // the zone -00:30, which is 14:00 UTC again and so an offset of two hours.
    const COleDateTime local = ahead - COleDateTimeSpan(0, 0, 30, 0);
    spec.time = TavikD::FormatVxlTime(local) + QStringLiteral("-00:30");
    CComPtr<TNX::IDeviceProxy> proxy = ConnectRecorder(spec);
    TavikD::CTavikDProxy adapter(nullptr, proxy);
    EXPECT_EQ(adapter.GetUserIndex(), 4);
    // Days times 24 gives hours, so the tolerance of 5 seconds is written as 5/3600. Leaving out
    // the zone would give 1.5 and fail.
    EXPECT_NEAR(static_cast<double>(adapter.GetDeviceTimeOffset()) * 24.0, 2.0, 5.0 / 3600.0);
}

TEST_F(TavikDProxy, WithoutDirectControlTakesEveryDefaultAndRaisesNothing)
{
    // An empty spec gives a recorder that connects but has no direct control, so the configuration
    // cannot be asked for.
    CComPtr<TNX::IDeviceProxy> proxy = ConnectRecorder({});
    ASSERT_TRUE(proxy);
    // Held by pointer so that the construction can stand inside the no-throw check and the adapter
    // still be used after it.
    std::unique_ptr<TavikD::CTavikDProxy> adapter;
    ASSERT_NO_THROW(adapter = std::make_unique<TavikD::CTavikDProxy>(nullptr, proxy));
    EXPECT_EQ(adapter->GetUserIndex(), 0);
    EXPECT_EQ(adapter->GetSchemaVersion(), 0);
    EXPECT_TRUE(adapter->GetUserNames().empty());
    EXPECT_EQ(adapter->GetFirstCameraOffset(), 0);
    EXPECT_NEAR(static_cast<double>(adapter->GetDeviceTimeOffset()) * 86400.0, 0.0, 5.0);
    EXPECT_NO_THROW(adapter->LogService(QStringLiteral("text")));
}

TEST_F(TavikDProxy, SendsTheServiceLogAsOneValueThatCannotAddKeys)
{
    CComPtr<TNX::IDeviceProxy> proxy = ConnectRecorder(Recorder());
    TavikD::CTavikDProxy adapter(nullptr, proxy);
    adapter.LogService(QStringLiteral("door opened&user=admin"));
    // The ampersand and the equals sign would separate keys and values in the argument, so they
    // are sent as %26 and %3D; the blank goes as it is.
    EXPECT_EQ(Commands().back(), QStringLiteral("MS-SLOG-ADD|door opened%26user%3Dadmin"));
    const auto log = TNX::Net::RecorderDActivityOf(tavdtest::kHost).serviceLog;
    ASSERT_EQ(log.size(), 1u);
    // Once decoded, the text is back as it was passed in, and the count above shows that it made
    // one entry.
    EXPECT_EQ(log[0], QStringLiteral("door opened&user=admin"));
}

TEST_F(TavikDProxy, ForTheCurrentUserMakesTheDatabaseSetsZeroInstallAndLimitsRelays1And2)
{
    ISystem* system = GetSystemSetup();
    ASSERT_NE(system, nullptr);
    IUser* user = system->AddUser(77, QStringLiteral("operator"), QString(), 0x10); // may play back
    ASSERT_NE(user, nullptr);
    // The user has to be current before the adapter is made, because the relay limits checked
    // below are put on this user.
    GetUserSetup()->SetCurrentUser(user, false);
    IApplication* application = system->GetApplication();
    const unsigned options = application->GetStartOptions();
    // The 4 is or-ed in so that the other options stay as they were; the saved value is put back
    // at the end.
    application->SetStartOptions(options | 4);

    // Taken before the adapter exists, so the comparison further down shows that relay 3 was left
    // alone, whatever its default is.
    const bool relay3 = user->CanControlRelay(CDeviceItem(u"", 3, 0));
    CComPtr<TNX::IDeviceProxy> proxy = ConnectRecorder(Recorder());
    {
        // The block ends the adapter before the relay checks, so the limits are seen to stay on
        // the user after it has gone.
        TavikD::CTavikDProxy adapter(nullptr, proxy);
        auto* db = dynamic_cast<mediadb::ISDKMediaDatabase*>(adapter.GetMediaDatabase());
        ASSERT_NE(db, nullptr);
        EXPECT_EQ(db->GetFamilyKind(), 3);
    }
    EXPECT_EQ(TNX::Net::RecorderDActivityOf(tavdtest::kHost).zeroInstallCalls, 1);
    // Relays 1 and 2 may be seen but not switched; others keep the default.
    for (ULONG relay : {1u, 2u}) {
        EXPECT_TRUE(user->CanViewRelay(CDeviceItem(u"", relay, 0))) << relay;
        EXPECT_FALSE(user->CanControlRelay(CDeviceItem(u"", relay, 0))) << relay;
    }
    EXPECT_EQ(user->CanControlRelay(CDeviceItem(u"", 3, 0)), relay3);

    // The fixture's destructor clears just the devices, so the start options and the current user
    // have to be put back here.
    application->SetStartOptions(options);
    GetUserSetup()->ClearCurrentUser();
}

TEST_F(TavikDProxy, IsTheAdapterInstalledForTypes0x600And0x601)
{
    // Installing the families changes the makers beyond this test, so the earlier set is kept and
    // restored at the end.
    const DeviceAdapterMakers saved = GetDeviceAdapterMakers();
    InstallDeviceFamilies();
    CComPtr<TNX::IDeviceProxy> proxy = ConnectRecorder(Recorder());
    for (int type : {0x600, 0x601}) {
        std::unique_ptr<IDeviceProxy> adapter(CreateDeviceAdapterForType(type, nullptr, proxy, nullptr));
        // The cast gives null for a null adapter too, so this one check covers both a type without
        // a maker and a maker of the wrong class.
        EXPECT_NE(dynamic_cast<TavikD::CTavikDProxy*>(adapter.get()), nullptr) << type;
        // The SDK proxy is disconnected by the adapter as it goes; the next one connects anew.
        proxy = ConnectRecorder(Recorder());
    }
    SetDeviceAdapterMakers(saved);
}

} // namespace
