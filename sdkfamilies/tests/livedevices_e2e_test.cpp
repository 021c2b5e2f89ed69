// The live-device road as the program installs it, against the SDK's simulated network devices
// and the loopback recording manager: a site's activation brings the manager's configuration into
// the model and connects the devices it names; a manager that becomes initialised connects the
// devices reached through it; devices that refuse, answer nonsense or drop their connection are
// reported and nothing waits for them.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "model/system.h"
#include "model/systemapplication.h"
#include "model/systemsite.h"
#include "model/user.h"
#include "model/usersetup.h"
#include "netdevice/netdevice.h"
#include "outside/vorpp4/loopback/vorpserver.h"
#include "sdkaccess/device.h"
#include "sdkaccess/deviceaccess.h"
#include "sdkaccess/devicemanager.h"
#include "sdkaccess/systemdevice.h"
#include "sdkfamilies/families.h"
#include "testsupport/pump.h"

namespace {

using vorpplus::LoopbackManager;
using vt::testing::PumpFor;
using vt::testing::PumpUntil;

// Used for both the simulated device and the manager's record in the model, so that the two agree
// on the address.
const QString kManagerMac = QStringLiteral("00:0a:0b:0c:0d:01");

// Keeps each notification with the state the device had at that moment, so a state that is soon
// replaced by another can still be found by Saw.
struct Connections : IDeviceConnectionEvents {
    std::vector<std::pair<QString, int>> changes;
    void OnDeviceConnectionChanged(ISDKDeviceProxy* device) override
    {
        changes.emplace_back(device->GetPath(), device->GetConnectionState());
    }
    bool Saw(const QString& path, int state) const
    {
        return std::find(changes.begin(), changes.end(), std::make_pair(path, state)) != changes.end();
    }
};

class LiveDevices : public ::testing::Test {
protected:
    LiveDevices()
    {
        // The state directory has to point to the temporary folder before the families are
        // installed and the model is first fetched, so that the test does not work on a real
        // user's data. The manager exists twice under one host and port: as the loopback server
        // that answers for accounts, configuration and HTTP port, and as a simulated device of
        // type 0xF8 (248) that can be connected. Both take the password "pw".
        qputenv("VANTREL_STATE_DIR", state.path().toUtf8());
        InstallDeviceFamilies();
        system = GetSystemSetup();
        manager.SetAccount(QStringLiteral("srvadmin"), {QStringLiteral("pw"), 0x8002, {}});
        manager.SetHttpPort(8081);
        PlaceEncoder(ManagerHost(), 0xF8, kManagerMac, TNX::creInitialized, true, QStringLiteral("pw"));
    }
    ~LiveDevices() override
    {
        // The order matters: the observer leaves while the device manager still exists, the device
        // manager goes before the model whose devices it connects, and the simulated network is
        // cleared last. A null manager means that there is nothing to detach from.
        if (IDeviceManager* devices = FindDeviceManager())
            devices->DetachObserver(&connections);
        DeleteDeviceManager();
        UninstallDeviceAccess();
        DestroySystemSetup();
        TNX::Net::ClearDevices();
    }

    // The port is known only once the loopback server runs, so the address is put together on each
    // call.
    QString ManagerHost() const { return QStringLiteral("127.0.0.1:%1").arg(manager.Port()); }

    // The defaults describe a device that connects, tells its type and asks for no password; a
    // test changes just the part it is about.
    static void PlaceEncoder(const QString& host, LONG type, const QString& mac,
                             TNX::ConnectResultEnum result = TNX::creInitialized, bool reportsInfo = true,
                             const QString& password = {})
    {
        TNX::Net::DeviceSpec spec;
        spec.type = type;
        spec.macAddress = mac;
        spec.connectResult = result;
        spec.reportsInfo = reportsInfo;
        spec.password = password;
        TNX::Net::AddDevice(host, spec);
    }

    // The manager's devices as its configuration lists them: cameras of no one's, so each
    // counts as a device without cameras of its own.
    void Configure(const QStringList& hosts)
    {
        QString xml = QStringLiteral("<devices>");
        for (int i = 0; i < hosts.size(); ++i)
            xml += QStringLiteral("<device id=\"d%1\"><url>vorpp://%2</url><name>Device %1</name></device>")
                       .arg(i + 1)
                       .arg(hosts[i]);
        manager.SetParts({{QStringLiteral("cfg/devices"), xml + QStringLiteral("</devices>")}});
    }

    IDevice* AddManagerDevice()
    {
        // The account is part of the address and has to match the one set in the constructor, or
        // the manager would refuse the log-on.
        return system->AddDevice(CUri(manager.Address(QStringLiteral("srvadmin"), QStringLiteral("pw"))),
                                 QStringLiteral("sorv"), QString(), kManagerMac, 0xF8);
    }

    // The built-in user of the viewer; logging on announces it to the device manager.
    void LogOn()
    {
        // The flags -1 set all bits, so no missing right can be the reason why a device stays
        // unconnected.
        IUser* user = system->AddUser(1, QStringLiteral("administrator"), QString(), -1);
        IUserSetup* users = GetUserSetup();
        users->SetCurrentUser(user, false);
        users->Activate();
    }

    int State(const QString& path)
    {
        // -100 stands for a missing device manager or an unknown path, so a test can ask at any
        // time without a null check.
        ISDKDeviceProxy* device = FindDeviceManager() ? FindDeviceManager()->FindDevice(path) : nullptr;
        return device ? device->GetConnectionState() : -100;
    }
    bool Settled(const QStringList& paths)
    {
        // Settled means that no path is still connecting. A refused, dropped or unwanted device
        // counts as settled too, so a test has to check the states afterwards.
        return PumpUntil([&] {
            for (const QString& path : paths)
                if (State(path) == kDeviceConnecting)
                    return false;
            return true;
        });
    }

    // Declared first and therefore destroyed last, so the folder outlives the other members.
    QTemporaryDir state;
    LoopbackManager manager;
    ISystem* system = nullptr;
    Connections connections;
};

TEST_F(LiveDevices, ASitesActivationSyncsTheManagerAndConnectsTheDevicesItNames)
{
    // The configuration and the simulated cameras are in place before anything connects, since the
    // site's activation reads the first and then connects to the second.
    Configure({QStringLiteral("cam-one"), QStringLiteral("cam-two")});
    PlaceEncoder(QStringLiteral("cam-one"), 0x42, {});
    PlaceEncoder(QStringLiteral("cam-two"), 0x42, {});
    system->GetApplication()->SetStartOptions(2); // sites connect their devices
    // The device manager is there from here on, so the observer can be attached before any device
    // exists and miss no change.
    InstallDeviceAccess();
    FindDeviceManager()->AttachObserver(&connections);
    IDevice* sorv = AddManagerDevice();
    ASSERT_NE(sorv, nullptr);
    FindDeviceManager()->CreateDevices();
    auto* site = dynamic_cast<CSystemSite*>(system->GetOrCreateSite(QStringLiteral("North"), false));
    ASSERT_NE(site, nullptr);
    site->AddDevice(sorv);

    LogOn();
    // The short wait gives a connection wrongly started by the log-on time to show itself;
    // checking at once would prove nothing.
    PumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(State(sorv->GetKey()), kDeviceNotWanted) << "the sites connect, not the log-on";

    // The model is checked straight after this call without pumping events, so the synchronisation
    // has to be finished when Activate returns. The connections run on and are waited for further
    // down.
    site->Activate();
    IDevice* one = system->FindDevice(QStringLiteral("vorpp://cam-one"));
    IDevice* two = system->FindDevice(QStringLiteral("vorpp://cam-two"));
    ASSERT_NE(one, nullptr) << "the manager's configuration reached the model";
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(one->GetManagingDeviceKey(), sorv->GetKey());
    EXPECT_EQ(one->GetName(), QStringLiteral("Device 1"));
    // The configuration names no site, so a new device lands in the site of the manager that named
    // it.
    EXPECT_EQ(one->GetSite(), site);
    IUser* account = system->FindUserByName(QStringLiteral("srvadmin"));
    ASSERT_NE(account, nullptr);
    // The two numbers belong to different scales: the privileges 0x8002 given to the manager's
    // account arrive in the model as the flags 0x303.
    EXPECT_EQ(account->GetFlags(), 0x303) << "the manager's privileges became the account's flags";

    const QStringList paths{sorv->GetKey(), one->GetKey(), two->GetKey()};
    ASSERT_TRUE(Settled(paths));
    for (const QString& path : paths)
        EXPECT_EQ(State(path), TNX::creInitialized) << path.toStdString();
    EXPECT_EQ(dynamic_cast<CSystemDevice*>(sorv)->GetHttpPort(), 8081) << "asked of the manager";
    // The configuration carries no type code, so 0x42 can have come only from the connected
    // device.
    EXPECT_EQ(one->GetTypeCode(), 0x42) << "the type the device reported";
    EXPECT_TRUE(connections.Saw(one->GetKey(), TNX::creInitialized));
}

TEST_F(LiveDevices, AnInitialisedManagerConnectsTheDevicesReachedThroughIt)
{
    // Three devices for three outcomes: one connects, one is refused with
    // creConnectionUnavailable, and one connects but reports no information about itself.
    PlaceEncoder(QStringLiteral("cam-one"), 0x42, {});
    PlaceEncoder(QStringLiteral("cam-refuses"), 0x42, {}, TNX::creConnectionUnavailable);
    PlaceEncoder(QStringLiteral("cam-garbled"), 0x42, {}, TNX::creInitialized, false);
    Configure({}); // the site's activation syncs with a manager that names nothing new
    InstallDeviceAccess();
    FindDeviceManager()->AttachObserver(&connections);
    IDevice* sorv = AddManagerDevice();
    auto* site = dynamic_cast<CSystemSite*>(system->GetOrCreateSite(QStringLiteral("North"), false));
    ASSERT_NE(site, nullptr);
    site->AddDevice(sorv);
    QStringList children;
    for (const char* host : {"cam-one", "cam-refuses", "cam-garbled"}) {
        // Naming the manager as the last argument is what makes these devices reached through it.
        // They are added in the order of the host list, so children[0], [1] and [2] are the
        // connecting, the refusing and the garbled one.
        IDevice* child = system->AddManagedDevice(CUri(QStringLiteral("vorpp://") + QLatin1String(host)),
                                                  QLatin1String(host), QLatin1String(host), {}, 0x42, sorv);
        ASSERT_NE(child, nullptr);
        site->AddDevice(child);
        children << child->GetKey();
    }
    // Another site's device is not the manager's business.
    IDevice* elsewhere = system->AddManagedDevice(CUri(QStringLiteral("vorpp://cam-far")), QStringLiteral("far"),
                                                  QString(), {}, 0x42, sorv);
    ISite* south = system->GetOrCreateSite(QStringLiteral("South"), false);
    south->AddDevice(elsewhere);
    FindDeviceManager()->CreateDevices();
    site->Activate();
    // The current user without a log-on: nothing connects but what is asked for.
    GetUserSetup()->SetCurrentUser(system->AddUser(1, QStringLiteral("administrator"), QString(), -1), false);
    PumpFor(std::chrono::milliseconds(50));
    for (const QString& path : children)
        ASSERT_EQ(State(path), kDeviceNotWanted);

    // The one connection that is asked for by name; the children must follow without a request of
    // their own once the manager is initialised.
    FindDeviceManager()->AddDevice(sorv, true);
    // The manager is in the list because its connecting state holds the wait open until the
    // children have been started.
    ASSERT_TRUE(Settled(QStringList(children) << sorv->GetKey()));
    EXPECT_EQ(State(sorv->GetKey()), TNX::creInitialized);
    EXPECT_EQ(State(children[0]), TNX::creInitialized);
    EXPECT_EQ(State(children[1]), TNX::creConnectionUnavailable) << "a refusal is the device's state";
    EXPECT_EQ(State(children[2]), TNX::creIncompatibleDevice) << "a device that names no type is incompatible";
    EXPECT_TRUE(connections.Saw(children[1], TNX::creConnectionUnavailable));
    EXPECT_EQ(State(elsewhere->GetKey()), kDeviceNotWanted);
    // The count is stricter than the state: it shows that no attempt was made, not merely that
    // none succeeded.
    EXPECT_EQ(TNX::Net::ConnectCount(QStringLiteral("cam-far")), 0);

    // A device that drops its connection is reported, and the others stay.
    ASSERT_TRUE(TNX::Net::FireConnectionState(QStringLiteral("cam-one"), TNX::creConnectionTerminated));
    // Read without pumping in between, so the drop has to reach the device's state before
    // FireConnectionState returns.
    EXPECT_EQ(State(children[0]), TNX::creConnectionTerminated);
    EXPECT_TRUE(connections.Saw(children[0], TNX::creConnectionTerminated));
    EXPECT_EQ(State(sorv->GetKey()), TNX::creInitialized);
}

TEST_F(LiveDevices, AManagerThatRefusesTheLogOnLeavesTheModelAsItWasAndEndsItsConnection)
{
    // The manager has a device to offer, so its absence from the model afterwards shows that the
    // refused log-on brought nothing in.
    Configure({QStringLiteral("cam-one")});
    manager.SetDropLogOn(true);
    InstallDeviceAccess();
    IDevice* sorv = AddManagerDevice();
    FindDeviceManager()->CreateDevices();
    auto* device = dynamic_cast<CDevice*>(FindDeviceManager()->FindDevice(sorv->GetKey()));
    ASSERT_NE(device, nullptr);
    // Called directly, with no site and no user involved, so the result is that of this one
    // attempt.
    EXPECT_FALSE(device->ConnectSorv());
    EXPECT_EQ(system->FindDevice(QStringLiteral("vorpp://cam-one")), nullptr);
    // The one device left is the manager's own record.
    EXPECT_EQ(system->GetDeviceCount(), 1);

    // A manager that does not tell its HTTP port leaves the port as it was.
    auto* record = dynamic_cast<CSystemDevice*>(sorv);
    ASSERT_NE(record, nullptr);
    // The port 0 stands for an answer without a port: the record keeps its 80. The later 8443
    // shows that the same call does take over a real answer.
    manager.SetHttpPort(0);
    record->SyncHttpPort();
    EXPECT_EQ(record->GetHttpPort(), 80);
    manager.SetHttpPort(8443);
    record->SyncHttpPort();
    EXPECT_EQ(record->GetHttpPort(), 8443);

    // An unreachable manager: the failure becomes the device's state.
    TNX::Net::RemoveDevice(ManagerHost());
    EXPECT_FALSE(device->ConnectSorv());
    EXPECT_TRUE(device->IsDisconnected());
    // The device counts as disconnected but is not in the state of one that nobody asked for, so a
    // failed attempt can be told from none.
    EXPECT_NE(device->GetConnectionState(), kDeviceNotWanted);
}

TEST_F(LiveDevices, TheLogOnConnectsTheDevicesWithoutCamerasAndTheLogOffEndsThem)
{
    PlaceEncoder(QStringLiteral("cam-one"), 0x42, {});
    // No start options are set here, unlike in the first test, where option 2 leaves connecting to
    // the sites. That is why the log-on alone is enough.
    InstallDeviceAccess();
    IDevice* sorv = AddManagerDevice();
    // A device without a manager, next to the manager itself, so the log-on is tested on both
    // kinds.
    IDevice* plain =
        system->AddDevice(CUri(QStringLiteral("vorpp://cam-one")), QStringLiteral("one"), QString(), {}, 0x42);
    FindDeviceManager()->CreateDevices();
    LogOn();
    ASSERT_TRUE(Settled({sorv->GetKey(), plain->GetKey()}));
    EXPECT_EQ(State(sorv->GetKey()), TNX::creInitialized);
    EXPECT_EQ(State(plain->GetKey()), TNX::creInitialized);

    GetUserSetup()->Deactivate();
    // Read directly after Deactivate without pumping, so the log-off has to end the connections
    // before it returns.
    EXPECT_EQ(State(sorv->GetKey()), kDeviceNotWanted);
    EXPECT_EQ(State(plain->GetKey()), kDeviceNotWanted);
    // Exactly one disconnection: the connection was really closed at the device, not just marked
    // as unwanted, and it was not closed twice.
    EXPECT_EQ(TNX::Net::DisconnectCount(QStringLiteral("cam-one")), 1);
}

} // namespace
