// The connected device over the SDK's simulated network devices and scripted fakes: its
// states, what an initialisation takes from the device, the device I/O objects, the SDK's
// device events, and the connection that ends while the media database still searches.
#include <gtest/gtest.h>

#include "device_fixtures.h"
#include "model/system.h"
#include "model/systemitems.h"
#include "sdk_fakes.h"
#include "sdkaccess/device.h"
#include "sdkaccess/systemdevice.h"

using namespace devicetests;

namespace {

// Drives one connected device through connecting, losing and ending a connection against simulated
// devices registered under one host. Most tests take a spec, change one field and call the
// fixture's Connect, which registers the spec, resets the device and hands it a proxy made without
// the connector. The results are read from three places: the device's state, the record it fills
// in, and the observer's lists. The adapter makers read their settings from a shared script and
// write back what they made, so a test sets the script before it connects.
const QString kHost = QStringLiteral("10.1.0.7");
const QString kUrl = QStringLiteral("tavik://") + kHost;

// The MAC address equals the one in the fixture's record, so the device counts as the expected
// one. The four item counts differ from each other, so a count taken from the wrong field shows
// up.
TNX::Net::DeviceSpec Recorder()
{
    TNX::Net::DeviceSpec spec;
    spec.type = 0x600;
    spec.subType = 0x21;
    spec.name = QStringLiteral("Front gate");
    spec.macAddress = QStringLiteral("00:11:22:33:44:55");
    spec.softwareVersion = QStringLiteral("4.2.17");
    spec.infoFlag = true;
    spec.videoInputs = 3;
    spec.videoOutputs = 2;
    spec.alarmInputs = 1;
    spec.relays = 4;
    return spec;
}

// The order of the members matters: the makers keep a reference to the script and the device is
// built on the record, so script and record are declared first and destroyed later.
class ConnectedDevice : public ::testing::Test {
protected:
    // The record starts as "old name", which lets a test tell whether the device's own name was
    // taken over or the stored one was kept.
    ConnectedDevice()
        : record(nullptr, CUri(kUrl), QStringLiteral("id"), QStringLiteral("old name"),
                 QStringLiteral("00:11:22:33:44:55"), 0x600),
          device(record)
    {
        // Attached before anything happens, so the first entry in the observer's states is the
        // first change after construction.
        device.AttachObserver(&observer);
    }
    // Runs before the members are destroyed, and leaves no simulated device registered for the
    // next test.
    ~ConnectedDevice() override { TNX::Net::ClearDevices(); }

    // The connector's part: reset, then the simulated device's proxy.
    void Connect(const TNX::Net::DeviceSpec& spec)
    {
        // The host must be registered first, because ConnectSimulated reaches the device through
        // the URL made from it.
        TNX::Net::AddDevice(kHost, spec);
        device.ResetConnection();
        CComPtr<TNX::IDeviceProxy> proxy = ConnectSimulated(kUrl);
        // A failed ASSERT leaves only this helper; the calling test goes on after it.
        ASSERT_TRUE(proxy);
        // The result passed is creInitialized whatever the spec says. A spec with another
        // connectResult therefore shows that the device goes by the state of the proxy itself.
        EXPECT_TRUE(device.SetDeviceProxy(proxy, TNX::creInitialized));
    }

    AdapterScript script;
    AdapterMakersScope makers{script};
    CSystemDevice record;
    CDevice device;
    RecordingObserver observer;
};

TEST_F(ConnectedDevice, ANewDeviceIsNeitherWantedNorConnected)
{
    EXPECT_EQ(device.GetConnectionState(), kDeviceNotWanted);
    EXPECT_FALSE(device.IsConnected());
    EXPECT_TRUE(device.IsDisconnected());
    EXPECT_FALSE(device.IsConnectedOrConnecting());
    EXPECT_EQ(device.GetVideoInput(1), nullptr);
    EXPECT_EQ(device.GetUserIndex(), -1);
}

TEST_F(ConnectedDevice, ObserversHearEachChangeOnce)
{
    device.Logout(); // never connected: no change
    device.ResetConnection();
    // The device is already connecting here, so the second reset is no change and adds no entry.
    device.ResetConnection();
    EXPECT_EQ(observer.states, std::vector<int>{kDeviceConnecting});
}

TEST_F(ConnectedDevice, AFailedConnectionComesAsItsResult)
{
    device.ResetConnection();
    // With no proxy the result itself becomes the state. True means that the device took the
    // answer, not that it is connected.
    EXPECT_TRUE(device.SetDeviceProxy(nullptr, TNX::creIncompatibleDevice));
    EXPECT_EQ(device.GetConnectionState(), TNX::creIncompatibleDevice);
    // The extra parentheses keep the preprocessor from splitting the macro's arguments at the
    // comma inside the braces.
    EXPECT_EQ(observer.states, (std::vector<int>{kDeviceConnecting, TNX::creIncompatibleDevice}));
    EXPECT_TRUE(device.IsDisconnected());
}

TEST_F(ConnectedDevice, AnInitialisedDeviceBringsItsIdentityAndItsItems)
{
    Connect(Recorder());
    EXPECT_EQ(device.GetConnectionState(), TNX::creInitialized);
    EXPECT_TRUE(device.IsConnected());
    EXPECT_EQ(record.GetName(), QStringLiteral("Front gate"));
    EXPECT_EQ(record.GetSubType(), 0x21);
    EXPECT_TRUE(record.GetDeviceInfoFlag());
    EXPECT_EQ(record.GetSoftwareVersion().major, 4);
    EXPECT_EQ(record.GetSoftwareVersion().build, 17);
    EXPECT_EQ(device.GetVideoInputCount(), 3);
    EXPECT_EQ(device.GetVideoOutputCount(), 2);
    // The contacts come from the spec's alarmInputs, here 1.
    EXPECT_EQ(device.GetContactCount(), 1);
    EXPECT_EQ(device.GetRelayCount(), 4);
    ASSERT_NE(device.GetVideoInput(1), nullptr);
    EXPECT_EQ(device.GetVideoInput(1)->GetNumber(), 1);
    // Inputs are numbered from 1. With three of them 1 to 3 are valid, and the numbers on either
    // side, 0 and 4, give null.
    EXPECT_EQ(device.GetVideoInput(0), nullptr);
    EXPECT_EQ(device.GetVideoInput(4), nullptr);
    // The outputs are announced in one call that carries both, not in one call for each.
    EXPECT_EQ(observer.outputsCreated, std::vector<std::size_t>{2});
    EXPECT_FALSE(device.HasMacMismatch());
}

TEST_F(ConnectedDevice, AProxyConnectedButNotInitialisedEndsAsAFailure)
{
    TNX::Net::DeviceSpec spec = Recorder();
    // The proxy reports that it is connected but not initialised, so the device disconnects it
    // once and ends in a failure state.
    spec.connectResult = TNX::creConnected;
    Connect(spec);
    EXPECT_EQ(device.GetConnectionState(), TNX::creConnectionFailure);
    EXPECT_TRUE(device.IsDisconnected()) << "a device told to go away must be connected again later";
    EXPECT_FALSE(device.IsConnected());
    EXPECT_EQ(TNX::Net::DisconnectCount(kHost), 1);
}

TEST_F(ConnectedDevice, AProxyWithoutStateIsUnavailable)
{
    CComPtr<sdkfakes::FakeProxy> proxy;
    proxy.Attach(new sdkfakes::FakeProxy);
    device.ResetConnection();
    device.SetDeviceProxy(proxy, TNX::creInitialized);
    EXPECT_EQ(device.GetConnectionState(), TNX::creConnectionUnavailable);
    // The device disconnects a proxy it cannot use. The count can still be read because the test
    // holds its own reference.
    EXPECT_EQ(proxy->disconnects, 1);
}

TEST_F(ConnectedDevice, AReportedTypeNoFamilyServesMakesTheDeviceIncompatible)
{
    TNX::Net::DeviceSpec spec = Recorder();
    // The record was made with 0x600, which has a maker, so the incompatible result comes from the
    // type the device reports.
    spec.type = 0x606;
    Connect(spec);
    EXPECT_EQ(device.GetConnectionState(), TNX::creIncompatibleDevice);
    EXPECT_FALSE(device.IsConnected());
    EXPECT_EQ(device.GetVideoInputCount(), 0);
}

TEST_F(ConnectedDevice, ASecondProxyIsRefusedWhileConnected)
{
    Connect(Recorder());
    CComPtr<TNX::IDeviceProxy> other = ConnectSimulated(kUrl);
    // False tells the caller that the proxy was not taken. The maker's count stays at 1, so no
    // second adapter was built for it.
    EXPECT_FALSE(device.SetDeviceProxy(other, TNX::creInitialized));
    EXPECT_EQ(script.made, 1);
}

TEST_F(ConnectedDevice, AnotherDeviceAtTheAddressGivesNeitherNameNorType)
{
    TNX::Net::DeviceSpec spec = Recorder();
    spec.macAddress = QStringLiteral("66:77:88:99:AA:BB");
    // This type has an adapter too, so the connection could work; the differing MAC address alone
    // keeps the record's name and type as they were.
    spec.type = 0x602;
    Connect(spec);
    EXPECT_TRUE(device.HasMacMismatch());
    EXPECT_EQ(record.GetName(), QStringLiteral("old name"));
    EXPECT_EQ(record.GetTypeCode(), 0x600);
}

TEST_F(ConnectedDevice, TheMacAddressIsComparedWithoutCase)
{
    TNX::Net::DeviceSpec spec = Recorder();
    spec.macAddress = spec.macAddress.toLower();
    record.SetType(0x600);
    Connect(spec);
    EXPECT_FALSE(device.HasMacMismatch());
}

struct StateCase {
    TNX::ConnectResultEnum state;
    bool keepsObjects;
};
// The fixture already derives from Test, so the parameter comes in through WithParamInterface;
// TestWithParam would add a second Test base.
class ConnectionStates : public ConnectedDevice, public ::testing::WithParamInterface<StateCase> {};

// A lost connection still counts as connected and keeps its three inputs, while a failure or a
// termination drops them to 0.
TEST_P(ConnectionStates, ALostConnectionKeepsTheDeviceObjectsAnyOtherEndReleasesThem)
{
    Connect(Recorder());
    ASSERT_TRUE(TNX::Net::FireConnectionState(kHost, GetParam().state));
    EXPECT_EQ(device.GetConnectionState(), GetParam().state);
    EXPECT_EQ(device.IsConnected(), GetParam().keepsObjects);
    EXPECT_EQ(device.GetVideoInputCount(), GetParam().keepsObjects ? 3 : 0);
}
INSTANTIATE_TEST_SUITE_P(Sdk, ConnectionStates,
                         ::testing::Values(StateCase{TNX::creConnectionLost, true},
                                           StateCase{TNX::creConnectionFailure, false},
                                           StateCase{TNX::creConnectionTerminated, false}));

TEST_F(ConnectedDevice, AnObserverMayDetachAnotherOneDuringItsCall)
{
    RecordingObserver second;
    RecordingObserver first;
    // The first observer removes the second before its turn and then itself, while the device is
    // still going through its observers. A loop over a plain copy of the list would still call the
    // second.
    first.onState = [&] {
        device.DetachObserver(&second);
        device.DetachObserver(&first);
    };
    // Leaves just the two local observers, told in the order they are attached.
    device.DetachObserver(&observer);
    device.AttachObserver(&first);
    device.AttachObserver(&second);
    device.ResetConnection();
    EXPECT_EQ(first.states.size(), 1u);
    EXPECT_TRUE(second.states.empty());
    // Causes another state change, which the first observer must not hear, so its list stays at
    // one entry.
    device.Logout();
    EXPECT_EQ(first.states.size(), 1u);
}

// The maker reads these settings when Connect builds the adapter, so setting them in the
// constructor is early enough. With the tracks unknown, Connect returns while the device is still
// connecting.
class TrackSearch : public ConnectedDevice {
protected:
    TrackSearch()
    {
        script.withDatabase = true;
        script.tracksKnown = false;
    }
};

TEST_F(TrackSearch, TheDeviceIsInitialisedWhenTheTracksAreKnown)
{
    Connect(Recorder());
    EXPECT_EQ(device.GetConnectionState(), kDeviceConnecting);
    ASSERT_NE(script.database, nullptr);
    // Calls OnTracksKnown on the observers, and this completes the initialisation that was held
    // back.
    script.database->EndTrackSearch();
    EXPECT_EQ(device.GetConnectionState(), TNX::creInitialized);
}

TEST_F(TrackSearch, AFailureReportedMeanwhileEndsTheConnection)
{
    Connect(Recorder());
    ASSERT_TRUE(TNX::Net::FireConnectionState(kHost, TNX::creConnectionTerminated));
    EXPECT_EQ(device.GetConnectionState(), TNX::creConnectionTerminated);
    EXPECT_FALSE(device.IsConnected());
    // The counter lives in the script and not in the database, so it can be read after the
    // connection has ended. More than one cancel is accepted.
    EXPECT_GE(script.cancelled, 1);
}

TEST_F(TrackSearch, AConnectionLostMeanwhileIsNeverMadeInitialised)
{
    Connect(Recorder());
    auto* database = script.database;
    // The loss does not show while the search runs. The device remembers it and, when the tracks
    // are known, goes to creConnectionLost instead of creInitialized.
    ASSERT_TRUE(TNX::Net::FireConnectionState(kHost, TNX::creConnectionLost));
    EXPECT_EQ(device.GetConnectionState(), kDeviceConnecting);
    database->EndTrackSearch();
    EXPECT_EQ(device.GetConnectionState(), TNX::creConnectionLost);
}

TEST_F(TrackSearch, TheDatabaseLosesItsObserverWhenTheConnectionEnds)
{
    Connect(Recorder());
    auto* database = script.database;
    database->EndTrackSearch();
    // Counted before Logout, because the database goes with its adapter and the pointer must not
    // be used afterwards.
    EXPECT_EQ(database->ObserverCount(), 1u);
    EXPECT_EQ(device.GetMediaDatabase(), database);
    device.Logout();
    EXPECT_EQ(device.GetMediaDatabase(), nullptr);
}

// The SDK's number counts from 0 and the reported one from 1. With kind -1 no event is expected,
// and reportedNumber is not looked at.
struct EventCase {
    LONG type;
    LONG number;
    int kind; // -1: not reported
    int reportedNumber;
    bool motionOnInput1;
};
class DeviceEvents : public ConnectedDevice, public ::testing::WithParamInterface<EventCase> {};

TEST_P(DeviceEvents, ReachTheInputAndTheObserversWithTheRecordersNumberingFromZero)
{
    Connect(Recorder());
    const EventCase& c = GetParam();
    ASSERT_TRUE(TNX::Net::FireDeviceEvent(kHost, c.type, c.number, 1, 0));
    if (c.kind < 0) {
        EXPECT_TRUE(observer.events.empty());
    } else {
        ASSERT_EQ(observer.events.size(), 1u);
        EXPECT_EQ(observer.events[0].kind, c.kind);
        EXPECT_EQ(observer.events[0].number, c.reportedNumber);
        EXPECT_TRUE(observer.events[0].state);
    }
    EXPECT_EQ(device.GetVideoInput(1)->GetMotion(), c.motionOnInput1);
    EXPECT_EQ(device.HasMotion(), c.motionOnInput1);
}
// Type 4 with number 0 becomes number 1 and sets motion on input 1. Number 7 becomes 8, which is
// beyond the three inputs: the observers still hear it, but no input gets motion. Type 21 is
// reported as kind 0, and type 99 is not reported.
INSTANTIATE_TEST_SUITE_P(Table, DeviceEvents,
                         ::testing::Values(EventCase{4, 0, 4, 1, true}, EventCase{4, 7, 4, 8, false},
                                           EventCase{8, 0, 8, 1, false}, EventCase{1, 1, 1, 2, false},
                                           EventCase{21, 0, 0, 1, false}, EventCase{23, 2, 23, 3, false},
                                           EventCase{99, 0, -1, 0, false}));

TEST_F(ConnectedDevice, AnAlarmReportedBeforeInitialisationReachesTheObserversAfterIt)
{
    TNX::Net::DeviceSpec spec = Recorder();
    spec.alarmState = TNX::aseAlarm;
    Connect(spec);
    EXPECT_EQ(observer.alarms, std::vector<bool>{true});
    ASSERT_TRUE(TNX::Net::FireAlarmState(kHost, TNX::aseNoAlarm));
    // Unlike connection states, a repeated alarm state is passed on again, hence two entries of
    // false.
    ASSERT_TRUE(TNX::Net::FireAlarmState(kHost, TNX::aseNoAlarm));
    EXPECT_EQ(observer.alarms, (std::vector<bool>{true, false, false}));
    EXPECT_FALSE(device.IsAlarmActive());
}

struct VersionCase {
    const char* text;
    int major, minor, build;
};
class SoftwareVersions : public ConnectedDevice, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(SoftwareVersions, OnlyThreeNumbersSetTheVersion)
{
    TNX::Net::DeviceSpec spec = Recorder();
    spec.softwareVersion = QString::fromLatin1(GetParam().text);
    Connect(spec);
    EXPECT_EQ(record.GetSoftwareVersion().major, GetParam().major);
    EXPECT_EQ(record.GetSoftwareVersion().minor, GetParam().minor);
    EXPECT_EQ(record.GetSoftwareVersion().build, GetParam().build);
}
// Parsing is all or nothing: "2.1" lacks a number and "3.x.1" has a part that is none, so both
// leave 0.0.0. Text after the third number is ignored, so "5.0.12-beta" gives 5, 0 and 12.
INSTANTIATE_TEST_SUITE_P(Texts, SoftwareVersions,
                         ::testing::Values(VersionCase{"2.1", 0, 0, 0}, VersionCase{"2.1.7", 2, 1, 7},
                                           VersionCase{"3.x.1", 0, 0, 0}, VersionCase{"5.0.12-beta", 5, 0, 12}));

TEST_F(ConnectedDevice, ARusqelRecorderOfFamilyEShowsTheSecondStreamEverywhere)
{
    script.rusqel = true;
    TNX::Net::DeviceSpec spec = Recorder();
    spec.type = 0x604;
    // Gives the record two inputs before the connection, so the checks can see the stream change
    // on both and not just on the first.
    record.SetItemCount(kKindVideoInput, 2);
    Connect(spec);
    EXPECT_TRUE(record.GetRusqelFlag());
    EXPECT_EQ(record.GetLiveStream(1), 2);
    EXPECT_EQ(record.GetLiveStream(2), 2);
}

TEST_F(ConnectedDevice, ATrackDatabaseGivenBeforeTheConnectionWaitsForIt)
{
    // Any SDK object stands for the database here.
    TNX::Net::AddDevice(kHost, Recorder());
    CComPtr<TNX::IDeviceProxy> object = ConnectSimulated(kUrl);
    ASSERT_TRUE(object);
    device.AttachTrackDatabase(3, object);
    EXPECT_TRUE(device.HasPendingTrackDatabase());
    device.DetachTrackDatabase(3);
    EXPECT_FALSE(device.HasPendingTrackDatabase()) << "detached before the connection: released";
    device.AttachTrackDatabase(3, object);
    device.ReleasePendingTrackDatabase();
    EXPECT_FALSE(device.HasPendingTrackDatabase());
    // Left pending on purpose: the initialisation inside Connect has to take it over.
    device.AttachTrackDatabase(4, object);
    Connect(Recorder());
    EXPECT_EQ(device.GetConnectionState(), TNX::creInitialized);
    EXPECT_FALSE(device.HasPendingTrackDatabase()) << "registered at the initialisation";
}

TEST_F(ConnectedDevice, ARecorderConnectedWhileRecorderSyncIsOnBringsItsInputsIntoTheModel)
{
    ISystem* system = GetSystemSetup();
    ASSERT_NE(system, nullptr);
    Connect(Recorder());
    EXPECT_EQ(system->FindItem(kItemVideoInput, record.GetKey(), 1), nullptr) << "off until enabled";
    device.Logout();

    system->EnableRecorderSync(true);
    // Items are brought in when a device connects with the sync on, so the test logs out and
    // connects again.
    Connect(Recorder());
    for (int n = 1; n <= 3; ++n)
        EXPECT_NE(system->FindItem(kItemVideoInput, record.GetKey(), n), nullptr) << n;
    EXPECT_EQ(record.Links().reservedInputs, 3) << "the proxy's inputs";
    device.Logout();
    // Destroyed after the logout, so the device lets go first and the enabled sync does not carry
    // over into later tests.
    DestroySystemSetup();
}

} // namespace
