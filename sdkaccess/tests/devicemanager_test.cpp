// The device manager over the SDK's device connector and its simulated network devices: the
// connection policy, log-on and log-off, the resolver's single-device rule, and the facade's
// camera look-up through the connected device.
#include <gtest/gtest.h>

#include "common/cameraid.h"
#include "device_fixtures.h"
#include "model/site.h"
#include "sdkaccess/device.h"
#include "sdkaccess/deviceconnector.h"
#include "sdkaccess/devicemanager.h"
#include "sdkaccess/facade.h"
#include "sdkaccess/systemdevice.h"
#include "testsupport/pump.h"

using namespace devicetests;
using vt::testing::PumpFor;
using vt::testing::PumpUntil;

namespace {

struct Observer : IDeviceConnectionEvents {
    int changes = 0;
    std::vector<QString> outputPaths;
    void OnDeviceConnectionChanged(ISDKDeviceProxy*) override { ++changes; }
    void OnVideoOutputsChanged(const std::map<QString, std::vector<ISDKVideoOutput*>>& outputs) override
    {
        for (const auto& [path, list] : outputs)
            outputPaths.push_back(path);
    }
};

class Devices : public ::testing::Test {
protected:
    Devices()
        : recorder(nullptr, CUri(QStringLiteral("tavik://admin:secret@10.2.0.1")), {}, {}, QStringLiteral("m1"), 0x600),
          server(nullptr, CUri(QStringLiteral("fenwo://10.2.0.2")), {}, {}, QStringLiteral("m2"), 0x300),
          absent(nullptr, CUri(QStringLiteral("tavik://10.2.0.9")), {}, {}, QStringLiteral("m3"), 0x600)
    {
        TNX::Net::DeviceSpec spec;
        spec.type = 0x600;
        spec.macAddress = QStringLiteral("m1");
        spec.videoInputs = 2;
        spec.videoOutputs = 1;
        spec.password = QStringLiteral("secret");
        TNX::Net::AddDevice(QStringLiteral("10.2.0.1"), spec);
        spec = {};
        spec.type = 0x300;
        spec.macAddress = QStringLiteral("m2");
        TNX::Net::AddDevice(QStringLiteral("10.2.0.2"), spec);

        model.devices = [this] { return std::vector<IDevice*>{&recorder, &server, &absent}; };
        model.hasCurrentUser = [this] { return loggedOn; };
        model.userMayUseDevice = [this](const QString& path) { return path != blocked; };
        model.logOnDevices = model.devices;
        model.connectionSuppressed = [this] { return suppressed; };
        model.comment = [this](const QString& text) { comments.push_back(text); };
        manager = std::make_unique<CDeviceManager>(model);
        SetDeviceManager(manager.get());
        manager->AttachObserver(&observer);
        SetDeviceLayer(&layer);
    }
    ~Devices() override
    {
        SetDeviceLayer(nullptr);
        manager.reset();
        DeleteDeviceConnector();
        TNX::Net::ClearDevices();
    }

    int State(const CSystemDevice& d) { return manager->FindDevice(d.GetPath())->GetConnectionState(); }
    bool Settled(std::initializer_list<const CSystemDevice*> devices)
    {
        return PumpUntil([&] {
            for (const CSystemDevice* d : devices)
                if (State(*d) == kDeviceConnecting)
                    return false;
            return true;
        });
    }

    AdapterScript script;
    AdapterMakersScope makers{script};
    CSystemDevice recorder, server, absent;
    DeviceManagerModel model;
    bool loggedOn = true;
    bool suppressed = false;
    QString blocked;
    std::vector<QString> comments;
    std::unique_ptr<CDeviceManager> manager;
    Observer observer;
    CDeviceLayer layer;
};

TEST_F(Devices, LogOnConnectsTheUsersDevicesThroughTheSdk)
{
    manager->CreateDevices();
    manager->OnLoggedOn();
    ASSERT_TRUE(Settled({&recorder, &server, &absent}));
    EXPECT_EQ(State(recorder), TNX::creInitialized);
    EXPECT_EQ(State(server), TNX::creInitialized);
    EXPECT_EQ(State(absent), TNX::creConnectionUnavailable);
    EXPECT_EQ(comments.front(), QStringLiteral("Connecting devices"));
    EXPECT_EQ(manager->FindDevice(recorder.GetPath())->GetVideoInputCount(), 2);
    EXPECT_EQ(observer.outputPaths, std::vector<QString>{recorder.GetPath()});
    std::set<ISDKDeviceProxy*> initialised;
    manager->GetInitialisedDevices(initialised);
    EXPECT_EQ(initialised.size(), 2u);
    EXPECT_GT(observer.changes, 0);
}

TEST_F(Devices, AWrongPasswordIsRefusedByTheDevice)
{
    TNX::Net::DeviceSpec spec;
    spec.type = 0x600;
    spec.password = QStringLiteral("other");
    TNX::Net::AddDevice(QStringLiteral("10.2.0.1"), spec);
    manager->AddDevice(&recorder, true);
    ASSERT_TRUE(Settled({&recorder}));
    EXPECT_EQ(State(recorder), TNX::creInvalidCredentials);
}

TEST_F(Devices, ASuppressedLogOnConnectsNothingAndSaysNothing)
{
    suppressed = true;
    manager->CreateDevices();
    manager->OnLoggedOn();
    PumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(State(recorder), kDeviceNotWanted);
    EXPECT_TRUE(comments.empty());
    EXPECT_EQ(TNX::Net::ConnectCount(QStringLiteral("10.2.0.1")), 0);
}

TEST_F(Devices, OnlyDisconnectedDevicesTheUserMayUseAreConnected)
{
    CSystemDevice camera(nullptr, CUri(QStringLiteral("http://10.2.0.3")), {}, {}, {}, 0x42);
    camera.SetItemCount(kKindVideoInput, 1);
    blocked = camera.GetPath();
    manager->AddDevice(&camera, false);
    manager->AddDevice(&recorder, false);
    manager->FindDevice(recorder.GetPath())->ResetConnection(); // already connecting
    manager->ConnectDevices({&camera, &recorder});
    PumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(State(camera), kDeviceNotWanted);
    EXPECT_EQ(TNX::Net::ConnectCount(QStringLiteral("10.2.0.1")), 0);
    manager->RemoveDevice(camera.GetPath()); // its record goes first
}

TEST_F(Devices, AddingTwiceKeepsOneDevice)
{
    ISDKDeviceProxy* first = manager->AddDevice(&server, false);
    EXPECT_EQ(manager->AddDevice(&server, false), first);
    EXPECT_EQ(layer.FindConnectedDevice(server.GetPath()), first);
    manager->RemoveDevice(server.GetPath());
    EXPECT_EQ(manager->FindDevice(server.GetPath()), nullptr);
}

TEST_F(Devices, LogOffLogsOutTheInitialisedDevicesAndFreesTheirConnections)
{
    manager->AddDevice(&server, true);
    ASSERT_TRUE(Settled({&server}));
    ASSERT_EQ(State(server), TNX::creInitialized);
    manager->OnLoggedOff();
    EXPECT_EQ(State(server), kDeviceNotWanted);
    EXPECT_EQ(TNX::Net::DisconnectCount(QStringLiteral("10.2.0.2")), 1);
}

TEST_F(Devices, TheResolverConnectsADisconnectedDeviceOfTheCurrentSiteOnly)
{
    manager->AddDevice(&server, false);
    loggedOn = false;
    manager->OnDeviceChanged(&server);
    PumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(State(server), kDeviceNotWanted);
    loggedOn = true;
    manager->OnDeviceChanged(&server);
    ASSERT_TRUE(Settled({&server}));
    EXPECT_EQ(State(server), TNX::creInitialized);
}

TEST_F(Devices, TheFacadeFindsACameraByItsNumberOnTheDevice)
{
    manager->AddDevice(&recorder, true);
    ASSERT_TRUE(Settled({&recorder}));
    CTNXFacade facade;
    auto camera = [&](LONG type, ULONG number) { return CameraId(recorder.GetPath(), number, type, 0); };
    ISDKDeviceProxy* device = manager->FindDevice(recorder.GetPath());
    EXPECT_EQ(facade.FindCamera(camera(CameraId::typeVideo, 2)), device->GetVideoInput(2));
    EXPECT_EQ(facade.FindCamera(camera(CameraId::typeVideo, 0)), nullptr);
    EXPECT_EQ(facade.FindCamera(camera(CameraId::typeVideo, 3)), nullptr);
    EXPECT_EQ(facade.FindCamera(camera(CameraId::typeTrack, 1)), nullptr);
}

TEST_F(Devices, ParentedDevicesAndAMapOfDevicesAreConnectedByThePolicy)
{
    manager->CreateDevices();
    server.SetParent(&recorder);
    manager->ConnectParentedDevices();
    ASSERT_TRUE(Settled({&server}));
    EXPECT_EQ(State(server), TNX::creInitialized);
    EXPECT_EQ(State(recorder), kDeviceNotWanted) << "the parent itself is not parented";
    server.SetParent(nullptr);

    manager->ConnectDeviceMap({{recorder.GetPath(), &recorder}, {absent.GetPath(), &absent}});
    ASSERT_TRUE(Settled({&recorder, &absent}));
    EXPECT_EQ(State(recorder), TNX::creInitialized);
    EXPECT_EQ(State(absent), TNX::creConnectionUnavailable);
    EXPECT_EQ(TNX::Net::ConnectCount(QStringLiteral("10.2.0.2")), 1) << "the connected server is left alone";

    manager->LogoutDeviceList({manager->FindDevice(recorder.GetPath()), nullptr});
    EXPECT_EQ(State(recorder), kDeviceNotWanted);
    EXPECT_EQ(State(server), TNX::creInitialized);
}

TEST_F(Devices, RemovingAllDevicesEndsTheCurrentSite)
{
    int deactivated = 0;
    DeviceManagerModel withSite = model;
    withSite.deactivateCurrentSite = [&] { ++deactivated; };
    CDeviceManager own(withSite);
    own.AddDevice(&server, false);
    own.RemoveAllDevices();
    EXPECT_EQ(deactivated, 1);
    EXPECT_EQ(own.FindDevice(server.GetPath()), nullptr);
}

TEST_F(Devices, TheUsersLogOnAppliesTheDeviceSettingsBeforeAnyConnectionAndLogOffEndsThem)
{
    std::vector<int> steps; // 1 settings applied, 2 a device connected
    DeviceManagerModel logged = model;
    logged.applyUserDeviceSettings = [&](IUserProfile*) { steps.push_back(1); };
    CDeviceManager own(logged);
    own.AddDevice(&server, false);
    struct Connections : IDeviceConnectionEvents {
        std::vector<int>* steps;
        void OnDeviceConnectionChanged(ISDKDeviceProxy* device) override
        {
            if (device->GetConnectionState() == kDeviceConnecting)
                steps->push_back(2);
        }
    } connections;
    connections.steps = &steps;
    own.AttachObserver(&connections);
    SetDeviceManager(&own);
    own.OnUserLoggedOn(nullptr);
    ASSERT_TRUE(PumpUntil([&] { return own.FindDevice(server.GetPath())->GetConnectionState() == 7; }));
    EXPECT_EQ(steps, (std::vector<int>{1, 2}));
    own.OnUserLoggedOff(nullptr);
    EXPECT_EQ(own.FindDevice(server.GetPath())->GetConnectionState(), kDeviceNotWanted);
    SetDeviceManager(manager.get());
}

TEST_F(Devices, AWallOutputIsTheNumberedOutputOfTheInitialisedDecoderWithTheMac)
{
    manager->AddDevice(&recorder, true);
    manager->AddDevice(&server, false);
    ASSERT_TRUE(Settled({&recorder}));
    ISDKVideoOutput* output = layer.FindWallOutput(QStringLiteral("M1"), 1);
    ASSERT_NE(output, nullptr) << "MAC addresses compare in any case";
    EXPECT_EQ(output, dynamic_cast<CDevice*>(manager->FindDevice(recorder.GetPath()))->GetVideoOutput(1));
    EXPECT_EQ(layer.FindWallOutput(QStringLiteral("m1"), 2), nullptr);
    EXPECT_EQ(layer.FindWallOutput(QStringLiteral("m2"), 1), nullptr) << "no outputs";
    EXPECT_EQ(layer.FindWallOutput(QString(), 1), nullptr);
    const CameraId camera(server.GetPath(), 1, CameraId::typeVideo, 0);
    EXPECT_TRUE(layer.OutputAcceptsCamera(output, camera));
    EXPECT_FALSE(layer.OutputAcceptsCamera(output, CameraId()));
    EXPECT_FALSE(layer.OutputAcceptsCamera(nullptr, camera));
    manager->FindDevice(recorder.GetPath())->ResetConnection();
    EXPECT_EQ(layer.FindWallOutput(QStringLiteral("m1"), 1), nullptr) << "a connection's end takes its outputs";
}

} // namespace
