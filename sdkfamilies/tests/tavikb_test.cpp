// The adapters of family B and C recorders against the simulated recorder: the database by
// family and playback right, and the configuration read at creation (user index, user names
// until the first empty one and never without end, clock offset, Rusqel status) with the
// defaults of a recorder that refuses or fails.
#include <gtest/gtest.h>

#include <memory>

#include "common/timeutils.h"
#include "mediadb/tavikbdb.h"
#include "model/device.h"
#include "model/user.h"
#include "model/usersetup.h"
#include "netdevice/netdevice.h"
#include "platform/com/activation.h"
#include "platform/com/atlbase.h"
#include "sdkaccess/device.h"
#include "sdkaccess/systemdevice.h"
#include "sdkfamilies/families.h"
#include "sdkfamilies/tavikb.h"
#include "tarnix/classes.h"
#include "tarnix/connector.h"
#include "tarnix/device.h"
#include "tarnix/plugin.h"
#include "testsupport/sdk/connect.h"

namespace {

const QString kHost = QStringLiteral("10.6.0.1");
// Bit 4, so 16, of the rights word that Make gives the user. It is the right these tests vary, and
// it decides whether the adapter has a database.
constexpr int kPlaybackFlag = 1 << 4;

// A test fills spec first and then calls Make: the adapter reads its configuration while it is
// being made, so a value scripted later would not be seen.
class Recorder : public ::testing::Test {
protected:
    Recorder()
    {
        spec.type = 0x602;
        spec.directB.directControl = true;
        // The makers have to be in place before Make asks CreateDeviceAdapter for an adapter; the
        // destructor empties them again.
        InstallDeviceFamilies();
    }
    ~Recorder() override
    {
        // The adapter goes first, while the device, the user and the simulated recorder it was
        // made with still exist. The current user is then taken back before the user member is
        // freed, since the setup was given a bare pointer to it.
        adapter.reset();
        GetUserSetup()->SetCurrentUser(nullptr, false);
        SetDeviceAdapterMakers({});
        TNX::Net::ClearDevices();
    }

    // Connects the recorder as scripted and makes its adapter through the installed makers.
    IDeviceProxy* Make(int type = 0x602, bool playback = false)
    {
        spec.type = type;
        // The user is current before the adapter is created, so the playback right is already
        // settled by the time the adapter is asked for its database.
        user = std::make_unique<CSystemUser>(1, QStringLiteral("u"), QString(), playback ? kPlaybackFlag : 0);
        GetUserSetup()->SetCurrentUser(user.get(), false);
        // Types from 0x604 on connect through the TavikE proxy class, lower ones through TavikB:
        // 0x603 still takes TavikB, 0x604 already TavikE.
        CComPtr<TNX::IDeviceProxy> proxy = sdkfake::ConnectSimulated(
            kHost, spec,
            type >= 0x604 ? QStringLiteral("Yra.TavikE.DeviceProxy") : QStringLiteral("Yra.TavikB.DeviceProxy"));
        device = std::make_unique<CModelDevice>(nullptr, CUri(QStringLiteral("tavik://") + kHost), QString(), QString(),
                                                QString(), type);
        // The fixture owns the adapter and callers get a borrowed pointer. Null means that none
        // was made, which the tests assert against before they use it.
        adapter.reset(CreateDeviceAdapter(device.get(), proxy, nullptr));
        return adapter.get();
    }
    static double Seconds(double days) { return days * 86400.0; }
    // The adapter's clock offset against the PC's local time, in seconds.
    double OffsetSeconds()
    {
        // The PC clock is read on both sides of the device clock and the midpoint taken, so the
        // time between the reads adds an error of at most half their distance. With reads at 100 s
        // and 102 s and a device time of 51 s, the offset is 51 - 101 = -50 s.
        const double before = COleDateTime::GetCurrentTime();
        const double deviceTime = adapter->GetDeviceTime();
        const double after = COleDateTime::GetCurrentTime();
        return Seconds(deviceTime - (before + after) / 2);
    }

    TNX::Net::DeviceSpec spec;
    std::unique_ptr<CSystemUser> user;
    std::unique_ptr<CModelDevice> device;
    std::unique_ptr<IDeviceProxy> adapter;
};

struct RightsCase {
    int type;
    bool playback;
    int kind; // of the database; 0: none
};
class Databases : public Recorder, public ::testing::WithParamInterface<RightsCase> {};

TEST_P(Databases, AreTheFamilysWithThePlaybackRightAndNoneWithout)
{
    const RightsCase& c = GetParam();
    ASSERT_NE(Make(c.type, c.playback), nullptr);
    ::ISDKMediaDatabase* db = adapter->GetMediaDatabase();
    // Without the right the answer is a null pointer, not an empty database, so the checks further
    // down must not be reached.
    if (c.kind == 0) {
        EXPECT_EQ(db, nullptr);
        return;
    }
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->GetFamilyKind(), c.kind);
    // Kind 11 has to be the TavikC class and kind 2 must not be. The next check holds for both, so
    // a TavikC database also serves as a TavikB one.
    EXPECT_EQ(dynamic_cast<TavikC::CMediaDatabase*>(db) != nullptr, c.kind == 11);
    EXPECT_NE(dynamic_cast<TavikB::CMediaDatabase*>(db), nullptr);
}
// The four types with the right pin the border between 0x603, still kind 2, and 0x604, already
// kind 11. The last two show that the missing right wins in either family.
INSTANTIATE_TEST_SUITE_P(Families, Databases,
                         ::testing::Values(RightsCase{0x602, true, 2}, RightsCase{0x603, true, 2},
                                           RightsCase{0x604, true, 11}, RightsCase{0x605, true, 11},
                                           RightsCase{0x602, false, 0}, RightsCase{0x605, false, 0}));

TEST_F(Recorder, ReadsTheConfigurationOnceWhenMade)
{
    spec.directB.userIndex = 2;
    spec.directB.userNames = {QStringLiteral("admin"), QStringLiteral("op"), QStringLiteral("guest")};
    // Minus 5400 s puts the recorder an hour and a half behind the PC; a lost sign would miss the
    // expected value by three hours.
    spec.directB.clockOffsetSeconds = -5400;
    spec.directB.rusqel = true;
    ASSERT_NE(Make(0x604, true), nullptr);
    EXPECT_EQ(adapter->GetUserIndex(), 2);
    EXPECT_EQ(adapter->GetUserName(0), QStringLiteral("admin"));
    EXPECT_EQ(adapter->GetUserName(2), QStringLiteral("guest"));
    EXPECT_EQ(adapter->GetUserName(3), QStringLiteral("?"));
    EXPECT_EQ(TNX::Net::DirectBActivityOf(kHost).userNameReads, 4) << "three users, then the empty fourth";
    EXPECT_NEAR(OffsetSeconds(), -5400.0, 5.0);
    EXPECT_TRUE(adapter->IsRusqel());
}

TEST_F(Recorder, NamesStopAtTheFirstEmptyOne)
{
    // Index 0 gives a name, index 1 is empty and ends the loop, so two reads are counted and the
    // name behind the gap is not asked for.
    spec.directB.userNames = {QStringLiteral("admin"), QString(), QStringLiteral("guest")};
    ASSERT_NE(Make(), nullptr);
    EXPECT_EQ(adapter->GetUserName(0), QStringLiteral("admin"));
    EXPECT_EQ(adapter->GetUserName(1), QStringLiteral("?"));
    EXPECT_EQ(TNX::Net::DirectBActivityOf(kHost).userNameReads, 2);
}

TEST_F(Recorder, ARecorderWhoseListNeverEndsIsReadABoundedNumberOfTimes)
{
    spec.directB.userNames = {QStringLiteral("echo")};
    spec.directB.repeatLastName = true;
    ASSERT_NE(Make(), nullptr);
    const int cap = TavikB::CTavikBProxy::kMaxUserNames;
    EXPECT_EQ(TNX::Net::DirectBActivityOf(kHost).userNameReads, cap);
    // Both sides of the cap are checked: after cap reads the last index filled is cap - 1, and the
    // index equal to cap is already unknown.
    EXPECT_EQ(adapter->GetUserName(cap - 1), QStringLiteral("echo"));
    EXPECT_EQ(adapter->GetUserName(cap), QStringLiteral("?"));
}

struct FailureCase {
    // Becomes the end of the test's name through the generator below, so it must be unique in the
    // list and hold just letters, digits and underscores, as GoogleTest demands.
    const char* what;
    bool directControl;
    HRESULT queryResult;
    HRESULT callResult; // of every query
};
class Failures : public Recorder, public ::testing::WithParamInterface<FailureCase> {};

// A recorder that cannot answer leaves every default: user index 0, no names, no clock offset,
// not a Rusqel recorder (a failed status query answers false), and the adapter is still made.
TEST_P(Failures, LeaveTheDefaults)
{
    const FailureCase& c = GetParam();
    spec.directB.directControl = c.directControl;
    spec.directB.queryResult = c.queryResult;
    // Each scripted value differs from its default, so one that slipped through despite the
    // failure would show: 4 against 0, a name against the question mark, two hours against none,
    // true against false.
    spec.directB.userIndex = 4;
    spec.directB.userIndexResult = c.callResult;
    spec.directB.userNames = {QStringLiteral("admin")};
    spec.directB.userNameResult = c.callResult;
    spec.directB.clockOffsetSeconds = 7200;
    spec.directB.clockResult = c.callResult;
    spec.directB.rusqel = true;
    spec.directB.rusqelResult = c.callResult;
    ASSERT_NE(Make(0x602, true), nullptr);
    // The database depends on the playback right and not on the recorder's answers, so it is there
    // in all three cases.
    EXPECT_NE(adapter->GetMediaDatabase(), nullptr);
    EXPECT_EQ(adapter->GetUserIndex(), 0);
    EXPECT_EQ(adapter->GetUserName(0), QStringLiteral("?"));
    EXPECT_NEAR(OffsetSeconds(), 0.0, 0.5);
    EXPECT_FALSE(adapter->IsRusqel());
}
// The cases fail at successive stages: no interface offered, the interface refused when asked for,
// and the interface obtained but its queries failing.
INSTANTIATE_TEST_SUITE_P(Recorders, Failures,
                         ::testing::Values(FailureCase{"NoInterface", false, S_OK, S_OK},
                                           FailureCase{"RefusedInterface", true, E_FAIL, S_OK},
                                           FailureCase{"FailingCalls", true, S_OK, E_FAIL}),
                         [](const auto& param) { return std::string(param.param.what); });

struct StreamCase {
    const char* what;
    bool rusqel;
    HRESULT status;
    bool switched; // every input to the second live stream
};
class ConnectedRecorders : public Recorder, public ::testing::WithParamInterface<StreamCase> {};

// The device layer switches a family C recorder that says it is a Rusqel one to the second live
// stream; one whose status query fails keeps its streams.
TEST_P(ConnectedRecorders, SwitchStreamsOnlyOnTheRecordersWord)
{
    const StreamCase& c = GetParam();
    spec.type = 0x604;
    spec.macAddress = QStringLiteral("00:11:22:33:44:66");
    spec.videoInputs = 2;
    spec.directB.rusqel = c.rusqel;
    spec.directB.rusqelResult = c.status;
    // The recorder is registered directly and not through Make, because here the proxy is handed
    // to CDevice. No current user is set, hence no playback right.
    TNX::Net::AddDevice(kHost, spec);
    CSystemDevice record(nullptr, CUri(QStringLiteral("tavik://") + kHost), QStringLiteral("id"),
                         QStringLiteral("recorder"), spec.macAddress, 0x604);
    record.SetItemCount(kKindVideoInput, 2);
    // Read before the proxy is handed over, since that step may change the streams on the record.
    const int before = record.GetLiveStream(1);
    CDevice connected(record);
    CComPtr<TNX::IOpenDeviceConnect> connect;
    ASSERT_EQ(CoCreateInstance(TNX::CLSID_TavikEDeviceProxy, nullptr, CLSCTX_ALL, vt::uuidof<TNX::IOpenDeviceConnect>(),
                               reinterpret_cast<void**>(&connect.p)),
              S_OK);
    CComPtr<TNX::IDeviceProxy> proxy;
    TNX::ConnectResultEnum result = TNX::creConnectionFailure;
    CComBSTR url(QStringLiteral("tavik://") + kHost);
    ASSERT_EQ(connect->Connect(url, 1000, &result, &proxy.p), S_OK);
    // The switch, if there is one, has happened when this returns: the checks follow without any
    // waiting.
    ASSERT_TRUE(connected.SetDeviceProxy(proxy, TNX::creInitialized));
    EXPECT_TRUE(connected.IsConnected()) << "no playback right: no database to wait for";
    EXPECT_EQ(record.GetRusqelFlag(), c.switched);
    const int stream = c.switched ? 2 : before;
    // Guards the test itself: if the inputs began on stream 2, a switched recorder could not be
    // told from an untouched one.
    EXPECT_NE(before, 2);
    EXPECT_EQ(record.GetLiveStream(1), stream);
    EXPECT_EQ(record.GetLiveStream(2), stream);
}
// In the last case the recorder is scripted as a Rusqel one but its query fails, so a flag taken
// without looking at the result would be caught.
INSTANTIATE_TEST_SUITE_P(Status, ConnectedRecorders,
                         ::testing::Values(StreamCase{"Rusqel", true, S_OK, true},
                                           StreamCase{"NotRusqel", false, S_OK, false},
                                           StreamCase{"QueryFails", true, E_FAIL, false}),
                         [](const auto& param) { return std::string(param.param.what); });

TEST(TavikBHelpers, GiveTheirDefaultsWithoutAProxy)
{
    EXPECT_EQ(TavikB::GetUserIndex(nullptr), 0);
    EXPECT_EQ(TavikB::GetUserNameAt(nullptr, 0), QString());
    EXPECT_FALSE(TavikB::GetRusqelStatus(nullptr));
    // The helper answers in UTC, so the PC's local time is converted before the two are compared.
    // Their difference is in days, and times 86400 gives seconds.
    const double utc = CTimeUtils::Local2Gmt(COleDateTime::GetCurrentTime());
    EXPECT_NEAR((TavikB::GetDVRTimeUtc(nullptr) - utc) * 86400.0, 0.0, 5.0);
}

} // namespace
