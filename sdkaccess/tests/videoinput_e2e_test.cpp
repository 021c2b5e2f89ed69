// The camera inputs of an encoder on the simulated network, made by the connected device through
// the video-input maker: commands of the viewer's objects reach the encoder's camera controllers
// (through the second interface where the controller has it), and the encoder's input events
// reach the objects' observers.
#include <gtest/gtest.h>

#include <vector>

#include <QStringList>

#include "netdevice/netdevice.h"
#include "platform/base/bstr.h"
#include "platform/com/atlbase.h"
#include "sdkaccess/device.h"
#include "sdkaccess/deviceadapter.h"
#include "sdkaccess/deviceio.h"
#include "sdkaccess/systemdevice.h"
#include "sdkaccess/videoinput.h"
#include "tarnix/device.h"
#include "tarnix/plugin.h"
#include "testsupport/encoderlayer.h"
#include "testsupport/pump.h"

namespace {

const QString kHost = QStringLiteral("10.7.3.1");
const QString kUrl = QStringLiteral("tcp://") + kHost;

// The commands a controller got, without the queries the objects make of it.
QStringList Commands(LONG input)
{
    QStringList calls = TNX::Net::ControllerCalls(kHost, input);
    calls.removeAll(QStringLiteral("get_IsControllable()"));
    return calls;
}

class Observer : public ISDKVideoInputEvents {
public:
    std::vector<int> masks;
    std::vector<std::pair<int, int>> raisedCleared;
    void OnInputSignalChanged(ISDKVideoInput*, bool, bool, bool, int mask) override { masks.push_back(mask); }
    void OnInputStateChanged(ISDKVideoInput*, int, int raised, int cleared) override
    {
        raisedCleared.emplace_back(raised, cleared);
    }
};

class SimulatedEncoder : public ::testing::Test {
protected:
    SimulatedEncoder()
        : record(nullptr, CUri(kUrl), QStringLiteral("enc"), QStringLiteral("Encoder"),
                 QStringLiteral("00:11:22:33:44:66"), 22)
    {
        TNX::Net::VideoInputSpec gate;
        gate.name = QStringLiteral("Gate");
        TNX::Net::VideoInputSpec yard;
        yard.name = QStringLiteral("Yard");
        // Without the second interface this input's controller is reached through the first one,
        // so the two inputs together cover both routes.
        yard.secondInterface = false;
        TNX::Net::AddDevice(kHost, vt::testing::EncoderSpec({gate, yard}));
        // The encoder's first input has a Zemtra port.
        vt::testing::InstallEncoderLayer(
            [](const QString&, int input, int) -> std::optional<std::vector<std::uint32_t>> {
                // The place in the list is the port and 10 marks a Zemtra port, so {0, 10} gives
                // input 1 such a port at number 2. The other input gets an answer with no ports in
                // it.
                return input == 1 ? std::vector<std::uint32_t>{0, 10} : std::vector<std::uint32_t>{};
            });
    }
    ~SimulatedEncoder() override
    {
        // The device leaves the encoder's events as it goes, so it must end while the encoder
        // layer and the simulated network still exist. Left to itself, the member would be
        // destroyed only after this body.
        device.reset();
        vt::testing::RemoveEncoderLayer();
        TNX::Net::ClearDevices();
    }

    void Connect()
    {
        device = std::make_unique<CDevice>(record);
        // A fatal assertion inside a helper leaves just that helper, so the wrapper is needed to
        // stop here as well.
        ASSERT_NO_FATAL_FAILURE(vt::testing::ConnectEncoder(*device, kUrl));
        ASSERT_EQ(device->GetConnectionState(), TNX::creInitialized);
        ASSERT_EQ(device->GetVideoInputCount(), 2);
        // The port functions arrive some time after the connection. Without the wait, the
        // SetController call they cause could fall among the commands a test compares.
        for (int n : {1, 2})
            ASSERT_NO_FATAL_FAILURE(vt::testing::WaitForPortFunctions(*device, n));
    }

    CSystemDevice record;
    std::unique_ptr<CDevice> device;
};

TEST_F(SimulatedEncoder, ACommandSequenceReachesTheCameraControllers)
{
    Connect();
    ISDKVideoInput* gate = device->GetVideoInput(1);
    ISDKVideoInput* yard = device->GetVideoInput(2);
    EXPECT_EQ(gate->GetName(), QStringLiteral("Gate"));
    EXPECT_EQ(yard->GetName(), QStringLiteral("Yard"));
    EXPECT_TRUE(gate->HasZemtraPort());
    EXPECT_TRUE(gate->IsZemtraPort(2));
    EXPECT_EQ(Commands(1), QStringList{QStringLiteral("SetController(\"Zolvo-Pivorn Zemtra\", \"\", 1)")});
    // Drops the SetController call checked above, so the list compared below holds nothing but the
    // commands.
    TNX::Net::ClearControllerCalls(kHost, 1);

    for (ISDKVideoInput* input : {gate, yard}) {
        input->ExecutePtzCommand(1, 20);
        input->ExecutePtzCommand(2, 20); // ignored: a pan runs
        input->ExecutePtzCommand(0x40, 5);
        input->ExecutePtzCommand(0, 0);
        input->MovePtz(0, -7, 3);
        input->StopPtz();
        input->SetPreposition(3);
        input->ActivatePreset(3);
        input->Aux(4, true);
        input->Aux(4, false);
    }
    // The six entries are the pan, nothing for the second pan, the focus, one stop that ends both
    // as PTZ and Focus zero, then the move and its own stop. Both inputs give the same six, since
    // movement does not depend on the second interface.
    const QStringList moves = {QStringLiteral("PTZ(20, 0, 0, 1)"), QStringLiteral("Focus(5)"),
                               QStringLiteral("PTZ(0, 0, 0, 1)"),  QStringLiteral("Focus(0)"),
                               QStringLiteral("PTZ(0, -7, 3, 1)"), QStringLiteral("PTZ(0, 0, 0, 1)")};
    EXPECT_EQ(Commands(1),
              (moves + QStringList{QStringLiteral("SendCommand(3, 3)"), QStringLiteral("SendCommand(3, 2)"),
                                   QStringLiteral("SendCommand(4, 1)"), QStringLiteral("SendCommand(4, 0)")}));
    // On the first interface a preset is one call, but an auxiliary command goes through the
    // collection, which is fetched anew for on and for off.
    EXPECT_EQ(Commands(2),
              (moves + QStringList{QStringLiteral("SetPreset(3)"), QStringLiteral("GotoPreset(3)"),
                                   QStringLiteral("get_AuxCommands()"), QStringLiteral("AuxCommands.get_Item(4)"),
                                   QStringLiteral("AuxCommand(4).Activate(true)"), QStringLiteral("get_AuxCommands()"),
                                   QStringLiteral("AuxCommands.get_Item(4)"),
                                   QStringLiteral("AuxCommand(4).Activate(false)")}));
}

TEST_F(SimulatedEncoder, TheEncodersInputEventsReachTheObserversUntilTheDeviceGoes)
{
    Connect();
    ISDKVideoInput* gate = device->GetVideoInput(1);
    Observer observer;
    gate->AttachObserver(&observer);
    // Counted before the device goes, so the zeros at the end prove an unsubscribe and not that
    // nothing was ever subscribed.
    EXPECT_EQ(TNX::Net::SignalSinkCount(kHost, 1), 1);
    EXPECT_EQ(TNX::Net::StateSinkCount(kHost, 1), 1);

    ASSERT_TRUE(TNX::Net::SetSignalState(kHost, 1, false, true, false));
    EXPECT_TRUE(gate->GetVideoLoss());
    EXPECT_TRUE(gate->GetMotion());
    ASSERT_TRUE(TNX::Net::FireVideoInputState(kHost, 1, 0x100));
    ASSERT_TRUE(TNX::Net::FireVideoInputState(kHost, 1, 0));
    ASSERT_TRUE(TNX::Net::SetSignalState(kHost, 2, false, false, false)); // another input's
    // The signal was lost and motion began in one event, hence one mask of 0x11. State 0x100
    // followed by 0 is told as raised 0x100, then cleared 0x100. The event of input 2 adds
    // nothing.
    EXPECT_EQ(observer.masks, std::vector<int>{0x11});
    EXPECT_EQ(observer.raisedCleared, (std::vector<std::pair<int, int>>{{0x100, 0}, {0, 0x100}}));

    // The input goes with its device, so gate must not be used after this line. The observer is a
    // local of the test and outlives both.
    device.reset();
    EXPECT_EQ(TNX::Net::SignalSinkCount(kHost, 1), 0) << "the input leaves the encoder's events when it goes";
    EXPECT_EQ(TNX::Net::StateSinkCount(kHost, 1), 0);
}

} // namespace
