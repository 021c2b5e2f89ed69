// The monitor-wall player in the process's own system: the model's devices, video inputs and
// user rights decide what the cell menu offers and what a restricted monitor allows, and a camera
// chosen in the menu or dropped on a cell reaches the decoder's channel of the SDK's simulated
// network through the facade's connected camera device.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "model/device.h"
#include "model/system.h"
#include "model/user.h"
#include "model/usersetup.h"
#include "platform/base/bstr.h"
#include "platform/com/comobject.h"
#include "sdkaccess/devicemanager.h"
#include "sdkaccess/facade.h"
#include "sdkaccess/videoinput.h"
#include "sdkaccess/videooutput.h"
#include "tarnix/device.h"
#include "tarnix/io.h"
#include "testsupport/pump.h"
#include "testsupport/sdk/livecameras.h"
#include "testsupport/sdkstubs.h"
#include "wallfixtures.h"

using namespace walltest;
using sdkfake::CameraLayer;
using namespace std::chrono_literals;

namespace {

// The tests look up decoder channels by this bare host. The camera's model key adds a scheme, yet
// the channel reports the bare host as its source, so the first test compares sourceUrl with
// kCameraHost and not with kCameraUrl.
const QString kDecoderHost = QStringLiteral("10.5.1.1");
const QString kCameraHost = QStringLiteral("10.6.1.1");
const QString kCameraUrl = QStringLiteral("enc://") + kCameraHost;
const QString kRecorderUrl = QStringLiteral("rec://10.6.1.2");

// Stands behind CameraDevice::GetIUnknown, so that whoever asks the connected device for its
// inputs gets the simulated live cameras of kCameraHost.
class CameraProxy final : public sdkfake::DeviceProxyStub<vt::UnknownImpl<TNX::IDeviceProxy>> {
public:
    HRESULT get_VideoInputs(TNX::IVideoInputs** pp) override
    {
        *pp = new sdkfake::LiveCameraInputs(kCameraHost, 8);
        return S_OK;
    }
};

// The connected device of the model's encoder, whose inputs are cameras with live streams.
class CameraDevice final : public ISDKDeviceProxy {
public:
    explicit CameraDevice(IDevice& model) : m_model(model) {}
    IDevice* GetDevice() override { return &m_model; }
    const QString& GetPath() const override { return m_model.GetPath(); }
    int GetType() const override { return m_model.GetTypeCode(); }
    QString GetConnString() const override { return GetPath(); }
    void ResetConnection() override {}
    bool SetDeviceProxy(TNX::IDeviceProxy*, int) override { return false; }
    ISDKMediaDatabase* GetMediaDatabase() override { return nullptr; }
    int GetConnectionState() const override { return 7; }
    // The same 8 that CameraProxy passes to its inputs. The tests add inputs 1 to 5, which stay
    // inside this range.
    int GetVideoInputCount() const override { return 8; }
    ISDKVideoInput* GetVideoInput(int number) override
    {
        // Indexing the map creates a null entry on the first request for a number, and the next
        // lines fill it. Later requests return the same object, which the map owns, so the raw
        // pointer is good for as long as this CameraDevice lives.
        std::unique_ptr<CTNXVideoInput>& input = m_inputs[number];
        if (!input)
            input = std::make_unique<CTNXVideoInput>(this, number, nullptr);
        return input.get();
    }
    // A new proxy is made on each call. The cast names the interface through which the object is
    // converted to IUnknown.
    IUnknown* GetIUnknown() override { return static_cast<TNX::IDeviceProxy*>(new CameraProxy); }

private:
    IDevice& m_model;
    std::map<int, std::unique_ptr<CTNXVideoInput>> m_inputs;
};

// Runs the wall against the real model. SetUp builds the device layer, facade, user, encoder and
// decoder in that order; a test then adds inputs, and Make or the facade's maker opens the window.
class SystemWall : public ::testing::Test {
protected:
    void SetUp() override
    {
        guitest::EnsureApplication();
        SetDeviceLayer(&layer);
        SetFacadeServices(nullptr);
        ASSERT_NE(GetFacade(), nullptr);
        system = GetSystemSetup();
        ASSERT_NE(system, nullptr);
        // The account starts with flags 0. TheMonitorRightIsTheAccountsConfigurationRight relies
        // on this to see the refusal before it sets a flag.
        user = system->AddUser(77, QStringLiteral("operator"), QStringLiteral("pw"), 0);
        ASSERT_NE(user, nullptr);
        GetUserSetup()->SetCurrentUser(user, false);

        encoder =
            system->AddDevice(CUri(kCameraUrl), QStringLiteral("cam"), QStringLiteral("Cam"), QStringLiteral("c"), 100);
        ASSERT_NE(encoder, nullptr);
        camera = std::make_unique<CameraDevice>(*encoder);
        // The layer gets a raw pointer while the fixture keeps ownership, which is why TearDown
        // clears this field before it resets the camera.
        layer.camera = camera.get();

        // A decoder of type 3 shows no 16:9 camera.
        decoder =
            std::make_unique<Decoder>(kDecoderHost,
                                      std::vector<TNX::Net::OutputSpec>{Output(
                                          Layouts({"Single", "2x2"}), QStringLiteral("2x2"), QStringLiteral("A"))},
                                      3);
        ASSERT_TRUE(decoder->IsConnected());
        output = std::make_unique<CTNXVideoOutput>(decoder.get(), 1, system);
        ASSERT_TRUE(main.CreateEx(0, nullptr, u"Main", WS_POPUP | WS_VISIBLE, 0, 0, 240, 190, nullptr, nullptr));
        ASSERT_TRUE(guitest::Show(main.GetSafeHwnd()));
    }
    void TearDown() override
    {
        // Teardown runs from user to used: the window points at the output, the output was built
        // on the decoder, and the camera holds a reference to a device of the model, so it goes
        // before DestroySystemSetup. A test that never called Make has no wall, hence the check.
        if (wall)
            wall->Destroy();
        wall = nullptr;
        if (main.GetSafeHwnd())
            main.DestroyWindow();
        output.reset();
        decoder.reset();
        layer.camera = nullptr;
        camera.reset();
        DeleteFacade();
        DestroySystemSetup();
        SetDeviceLayer(nullptr);
        TNX::Net::ClearDevices();
        guitest::Drain();
        vt::testing::PumpPending();
    }

    // An input of the encoder that the model lists, with the user's right to see it or not.
    void AddInput(IDevice* device, int number, const QString& name, bool enabled = true, bool visible = true)
    {
        // The model takes the filter flag as the entry's enabled flag.
        ASSERT_NE(system->AddVideoInput(device, number, name, enabled, user, visible ? kRightView : 0), nullptr);
        // 4:3, whatever the device's family would give its inputs.
        device->SetInputType(number, 12);
    }
    // The null third argument stands where the other test file passes its faked environment, so
    // here the answers come from the process's own system. The output is set before layout 2 is
    // chosen.
    void Make(bool monitor)
    {
        wall = new CTNXMonitorWallPlayerWnd(kColours, 12, nullptr, &captures);
        wall->SetMonitorMode(monitor);
        ASSERT_TRUE(wall->Create(CRect(10, 10, 10 + kWidth, 10 + kHeight), &main, 100));
        wall->SetVideoOutput(output.get());
        wall->SetDisplayMode(2, false);
        guitest::Drain();
    }
    HWND Window() const { return wall->GetSafeHwnd(); }
    bool RightClick(int cell, const std::vector<int>& keys, std::chrono::milliseconds wait = 3s)
    {
        // Cells count from 1 and k2x2 from 0, so cell 2 is clicked at the centre of k2x2[1].
        return RunMenu([&] { guitest::Click(Window(), Centre(k2x2[cell - 1]), Qt::RightButton); }, keys, wait);
    }

    CameraLayer layer;
    ISystem* system = nullptr;
    IUser* user = nullptr;
    IDevice* encoder = nullptr;
    std::unique_ptr<CameraDevice> camera;
    std::unique_ptr<Decoder> decoder;
    std::unique_ptr<CTNXVideoOutput> output;
    Captures captures;
    CWnd main;
    CTNXMonitorWallPlayerWnd* wall = nullptr;
};

// Of six inputs two are offered. Yard lacks the view right, Gate is disabled, Dock is set to type
// 16, which this decoder does not show, and Vault belongs to a recorder. Door and Pier remain.
TEST_F(SystemWall, TheCellMenuOffersTheCamerasTheUserMaySeeAndTheChosenOneReachesItsChannel)
{
    AddInput(encoder, 1, QStringLiteral("Door"));
    AddInput(encoder, 2, QStringLiteral("Yard"), true, false);
    AddInput(encoder, 3, QStringLiteral("Gate"), false);
    AddInput(encoder, 4, QStringLiteral("Dock"));
    // Must follow AddInput, which has just set the type to 12.
    encoder->SetInputType(4, 16);
    AddInput(encoder, 5, QStringLiteral("Pier"));
    encoder->SetPreferredStream(5, 2);
    IDevice* recorder = system->AddDevice(CUri(kRecorderUrl), QStringLiteral("rec"), QStringLiteral("Recorder"),
                                          QStringLiteral("r"), 0x600);
    ASSERT_NE(recorder, nullptr);
    AddInput(recorder, 1, QStringLiteral("Vault"));
    Make(false);

    // The second camera offered, on cell 2.
    ASSERT_TRUE(RightClick(2, {Qt::Key_Down, Qt::Key_Right, Qt::Key_Down, Qt::Key_Return}));
    EXPECT_EQ(Texts(wall->GetSubMenu()), (std::vector<QString>{QStringLiteral("Door"), QStringLiteral("Pier")}));
    const TNX::Net::ChannelState state = TNX::Net::ChannelStateOf(kDecoderHost, 1, 2);
    EXPECT_TRUE(state.connected);
    EXPECT_EQ(state.sourceUrl, kCameraHost);
    // Pier is second in the menu but input 5 of the encoder, so this tells the input number from
    // the menu position.
    EXPECT_EQ(state.sourceId, 5);
    EXPECT_EQ(state.encoder, 2) << "the device's stream of the camera";
    EXPECT_FALSE(TNX::Net::ChannelStateOf(kDecoderHost, 1, 1).connected);

    // Without a current user the menu still opens, but its camera list is empty.
    GetUserSetup()->ClearCurrentUser();
    ASSERT_TRUE(RightClick(2, {Qt::Key_Escape}));
    EXPECT_TRUE(Texts(wall->GetSubMenu()).empty());
}

TEST_F(SystemWall, ACameraDroppedOnACellReachesItsChannelWithTheDraggedStream)
{
    AddInput(encoder, 1, QStringLiteral("Door"));
    Make(false);
    // The item's last two values are input 1 and stream 2. The drop lands on k2x2[2], which is
    // cell 3 and therefore channel 3 of the output.
    Dragging drag(Window(), Block({{kDragCamera, {}, kCameraUrl, 1, 2}}));
    EXPECT_EQ(drag.Enter(Centre(k2x2[2])), Qt::CopyAction);
    EXPECT_TRUE(drag.Drop(Centre(k2x2[2])));
    const TNX::Net::ChannelState state = TNX::Net::ChannelStateOf(kDecoderHost, 1, 3);
    EXPECT_TRUE(state.connected);
    EXPECT_EQ(state.sourceId, 1);
    EXPECT_EQ(state.encoder, 2);

    // The model's switch for the camera refuses the next drag.
    encoder->Links().cameras[1] = false;
    Dragging refused(Window(), Block({{kDragCamera, {}, kCameraUrl, 1, 0}}));
    refused.Enter(Centre(k2x2[3]));
    EXPECT_EQ(refused.Move(Centre(k2x2[3])), Qt::IgnoreAction);
    refused.Leave();
    // Leaving the window must also discard the data the drag brought in.
    EXPECT_FALSE(wall->HasDropData());
}

TEST_F(SystemWall, TheMonitorRightIsTheAccountsConfigurationRight)
{
    Make(true);
    wall->SetUnrestricted(false);
    wall->SetSelected(true);
    EXPECT_EQ(guitest::ColourAt(guitest::Grab(Window()), 0, 0), kRefused);
    // No menu is expected, so the wait is cut from 3 seconds to 500 ms; a refusal costs the whole
    // wait.
    EXPECT_FALSE(RightClick(1, {Qt::Key_Escape}, 500ms));

    // This bit alone, value 4, turns the same monitor from refused to active and opens its menu.
    user->SetFlags(1 << 2);
    wall->Invalidate();
    EXPECT_EQ(guitest::ColourAt(guitest::Grab(Window()), 0, 0), kColours.ActiveColor);
    ASSERT_TRUE(RightClick(1, {Qt::Key_Escape}));
    // The two entries are the decoder's layouts, "Single" and "2x2".
    EXPECT_EQ(Texts(wall->GetSubMenu()).size(), 2u);
}

TEST_F(SystemWall, TheFacadesMakerMakesAMonitorOrACellWindow)
{
    for (bool monitor : {true, false}) {
        WindowPlacement where;
        where.rect = RECT{10, 10, 110, 90};
        where.parent = main.GetSafeHwnd();
        where.controlId = 7;
        // The maker returns the plain player interface; the cast below shows which window class is
        // behind it. The rectangle, parent and id 7 travel in the placement.
        ISDKPlayer* player = CreateMonitorWallPlayerWindow(where, PlayerColours{}, 12, monitor);
        auto* made = dynamic_cast<CTNXMonitorWallPlayerWnd*>(player);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->IsMonitorMode(), monitor);
        EXPECT_EQ(made->GetWindowText(), QStringLiteral("MonitorWallPlayer"));
        EXPECT_EQ(made->GetDlgCtrlID(), 7);
        EXPECT_EQ(made->GetStyle() & (WS_CHILD | WS_VISIBLE), static_cast<DWORD>(WS_CHILD | WS_VISIBLE));
        EXPECT_EQ(made->GetPlayerKind(), 0);
        player->Destroy();
    }
    // The other tests hand the window the fixture's Captures, but the maker takes none. TearDown
    // does not delete the capture server, so it is done here.
    DeleteCaptureServer();
}

} // namespace
