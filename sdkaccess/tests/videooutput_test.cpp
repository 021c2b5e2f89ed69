// Video outputs over the SDK's simulated decoder: the device's layout list as display modes and
// aliases, names, views applied to the device and the view of what the channels show, and the
// counts of the sources shown on all outputs.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "model/system.h"
#include "netdevice/netdevice.h"
#include "output_fixtures.h"
#include "platform/com/comobject.h"
#include "sdkaccess/device.h"
#include "sdkaccess/deviceadapter.h"
#include "sdkaccess/devicemanager.h"
#include "sdkaccess/facade.h"
#include "sdkaccess/systemdevice.h"
#include "sdkaccess/videooutput.h"
#include "tarnix/io.h"
#include "tarnix/media.h"
#include "testsupport/sdk/livecameras.h"
#include "testsupport/sdkstubs.h"
#include "view/tnxview.h"

using outputtests::SimulatedDevice;
using sdkfake::CameraLayer;

namespace {

// The simulated device is registered under the bare host, while the record and the connection use
// the full URL. Both are built from this constant, so they name the same device.
const QString kHost = QStringLiteral("10.5.0.1");
const QString kUrl = QStringLiteral("tavik://") + kHost;

// Keeps the order of the names, which matters: the display modes come back in list order and one
// alias depends on it.
QStringList Layouts(std::initializer_list<const char*> names)
{
    QStringList out;
    for (const char* name : names)
        out << QString::fromUtf8(name);
    return out;
}

// Owns one simulated decoder, its record and the outputs made on it. A test calls Place first and
// then Make, because Make hands the output a raw pointer to the device that Place connects.
class Outputs : public ::testing::Test {
protected:
    Outputs()
    {
        // The handler is process-wide and captures this fixture, so the destructor has to take it
        // away again before the members are gone.
        SetSourceReleasedHandler([this](const VideoOutputSource& s) { released.push_back(s); });
    }
    ~Outputs() override
    {
        // Destroying an output gives back its sources and can call the handler. This must happen
        // while the handler and the released vector still exist; left to member destruction,
        // released would die before outputs.
        outputs.clear();
        SetSourceReleasedHandler({});
        TNX::Net::ClearDevices();
    }

    // Registers a simulated device with one output per item, then builds the record and connects a
    // device to it. The ASSERT at the end returns from Place alone, so a failed connection is
    // reported but the calling test body still runs on.
    void Place(std::vector<TNX::Net::OutputSpec> items, int type = 100, const QString& name = QStringLiteral("Dec"))
    {
        TNX::Net::DeviceSpec spec;
        spec.type = type;
        // The count is taken before the items are moved into the spec on the next line; afterwards
        // the vector could no longer be relied on for its size.
        spec.videoOutputs = static_cast<LONG>(items.size());
        spec.outputItems = std::move(items);
        TNX::Net::AddDevice(kHost, spec);
        record =
            std::make_unique<CSystemDevice>(nullptr, CUri(kUrl), QStringLiteral("id"), name, QStringLiteral("m"), type);
        device = std::make_unique<SimulatedDevice>(record.get(), kUrl);
        ASSERT_TRUE(device->IsConnected());
    }
    // Output numbers count from 1 here. The returned pointer stays good when the vector grows,
    // since the vector moves the unique_ptrs and not the outputs. No system model is passed; the
    // camera tests build their output themselves to pass one.
    CTNXVideoOutput* Make(int number)
    {
        outputs.push_back(std::make_unique<CTNXVideoOutput>(device.get(), number, nullptr));
        return outputs.back().get();
    }
    // layouts is what the output offers and layout is the one in force at the start. The default
    // of 4 channels gives each tile of a 2x2 layout its own channel.
    static TNX::Net::OutputSpec Output(QStringList layouts, const QString& layout = {}, SHORT channels = 4)
    {
        TNX::Net::OutputSpec spec;
        spec.layouts = std::move(layouts);
        spec.layout = layout;
        spec.channels = channels;
        return spec;
    }

    // Declaration order matters: the device points at the record and the outputs point at the
    // device, so destruction in reverse order removes each user before what it uses.
    std::unique_ptr<CSystemDevice> record;
    std::unique_ptr<SimulatedDevice> device;
    std::vector<std::unique_ptr<CTNXVideoOutput>> outputs;
    // What the capture server was told.
    std::vector<VideoOutputSource> released;
};

// ---- the device's layout list

struct ModeCase {
    // Used as the suffix of the generated test name, so it must be unique in the suite and made of
    // letters, digits or underscores.
    const char* what;
    QStringList layouts;
    int type;
    // Expected modes in the order of the layout list, without aliases. Aliases show up in the
    // support check and not in this list.
    std::vector<int> modes;
    std::vector<int> supported; // aliases among them
    std::vector<int> unsupported;
};
// Outputs already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring a second Test base.
class DisplayModes : public Outputs, public ::testing::WithParamInterface<ModeCase> {};

// GetDisplayModes is compared as a whole, order included, while the two loops probe single modes
// and print the failing one.
TEST_P(DisplayModes, FollowTheLayoutListWithItsAliases)
{
    const ModeCase& c = GetParam();
    Place({Output(c.layouts)}, c.type);
    CTNXVideoOutput* output = Make(1);
    EXPECT_EQ(output->GetDisplayModes(), c.modes);
    for (int mode : c.supported)
        EXPECT_TRUE(output->IsDisplayModeSupported(mode)) << mode;
    for (int mode : c.unsupported)
        EXPECT_FALSE(output->IsDisplayModeSupported(mode)) << mode;
}

// The description with 11 thumbs stands for two modes: 26 when it is listed alone, 33 when the
// list also has 31 thumbs, whichever comes first. Alias 14 is accepted when 31 comes before 11 and
// refused in the other order. Entries without an exact match in the table, such as 7x7 and 2X2,
// are dropped. Modes 15 and 16 depend on the device type: 73 accepts them, 100 and 144 do not, and
// 254 with Single alone accepts 15 but not 16.
INSTANTIATE_TEST_SUITE_P(
    Lists, DisplayModes,
    ::testing::Values(
        ModeCase{"ElevenBeforeThirtyOne",
                 Layouts({"1x1, 11 thumbs, Bottom Right", "1x1, 31 thumbs, Bottom Right"}),
                 100,
                 {33, 38},
                 {33, 38},
                 {14, 26}},
        ModeCase{"ThirtyOneBeforeEleven",
                 Layouts({"1x1, 31 thumbs, Bottom Right", "1x1, 11 thumbs, Bottom Right"}),
                 100,
                 {38, 33},
                 {33, 38, 14},
                 {26}},
        ModeCase{"ElevenAlone", Layouts({"1x1, 11 thumbs, Bottom Right"}), 100, {26}, {26}, {33, 14}},
        ModeCase{"GridAliases",
                 Layouts({"4x3", "5x4", "6x5", "1x1, 8 thumbs, Bottom Right"}),
                 100,
                 {29, 30, 31, 32},
                 {10, 13, 20, 11, 29},
                 {14, 0}},
        ModeCase{"UnknownAndCaseDifferent", Layouts({"Single", "7x7", "2X2", "2x2"}), 100, {1, 2}, {1, 2}, {15, 16, 0}},
        ModeCase{"WallDecoderAliases", Layouts({"Single", "2x2"}), 73, {1, 2}, {15, 16}, {}},
        ModeCase{"WallDecoder254", Layouts({"Single"}), 254, {1}, {15}, {16}},
        ModeCase{"WallDecoder144HasNoAliases", Layouts({"Single", "2x2"}), 144, {1, 2}, {1, 2}, {15, 16}},
        ModeCase{"Nothing", QStringList{}, 100, {}, {}, {0, 1}}),
    [](const auto& param) { return std::string(param.param.what); });

// Both lookups use the fixed table and not the device's list: the device offers just Single, yet
// 11x5 gives 47. Modes 26 and 33 share the text with 11 thumbs, so mode 33 translates to that text
// but the text translates back to 26.
TEST_F(Outputs, TheTableLooksUpTheFirstRowEachWay)
{
    Place({Output(Layouts({"Single"}))});
    CTNXVideoOutput* output = Make(1);
    EXPECT_EQ(output->DescriptionToDisplayMode(QStringLiteral("1x1, 11 thumbs, Bottom Right")), 26);
    EXPECT_EQ(output->DescriptionToDisplayMode(QStringLiteral("1x1, 15 thumbs, Bottom Right")), 28);
    // Matching is case-sensitive, and 0 is the answer for a description without a row.
    EXPECT_EQ(output->DescriptionToDisplayMode(QStringLiteral("single")), 0);
    EXPECT_EQ(output->DescriptionToDisplayMode(QStringLiteral("11x5")), 47);
    EXPECT_EQ(CTNXVideoOutput::DisplayModeToDescription(33), QStringLiteral("1x1, 11 thumbs, Bottom Right"));
    EXPECT_EQ(CTNXVideoOutput::DisplayModeToDescription(55), QStringLiteral("1x1, 87 thumbs, Bottom Right"));
    EXPECT_TRUE(CTNXVideoOutput::DisplayModeToDescription(7).isEmpty());
}

// The device has one output and number 2 is asked for. The object can still be used: it has no SDK
// interface, no modes and layout 0, and setting a view on it changes nothing.
TEST_F(Outputs, AnOutputTheDeviceDoesNotGiveIsEmpty)
{
    Place({Output(Layouts({"Single"}))});
    CTNXVideoOutput* output = Make(2);
    EXPECT_EQ(output->GetIUnknown(), nullptr);
    EXPECT_TRUE(output->GetDisplayModes().empty());
    EXPECT_EQ(output->GetCurrentDisplayMode(), 0);
    EXPECT_EQ(output->GetView()->GetLayout(), 0);
    CTNXView view(1);
    output->SetView(&view, true);
    EXPECT_EQ(output->GetView()->GetLayout(), 0);
}

// ---- names

struct NameCase {
    const char* what;
    int type;
    const char* deviceName;
    const char* sdkName;
    int outputs;
    const char* expected;
};
// Each case gives all outputs of the device the same SDK name and checks the name of the first
// one.
class OutputNames : public Outputs, public ::testing::WithParamInterface<NameCase> {};

// Type 84 ignores the SDK name: Monitor A becomes Wall/1, the device name with the output number.
TEST_P(OutputNames, ComeFromTheSdkOrTheDevice)
{
    const NameCase& c = GetParam();
    std::vector<TNX::Net::OutputSpec> items(static_cast<std::size_t>(c.outputs));
    for (auto& item : items)
        item.name = QString::fromUtf8(c.sdkName);
    Place(items, c.type, QString::fromUtf8(c.deviceName));
    EXPECT_EQ(Make(1)->GetName(), QString::fromUtf8(c.expected));
    // GetNumber counts from 0 although the output was made with 1, while the number in a name such
    // as Wall/1 counts from 1.
    EXPECT_EQ(outputs.back()->GetNumber(), 0);
}

INSTANTIATE_TEST_SUITE_P(Rules, OutputNames,
                         ::testing::Values(NameCase{"SdkName", 100, "Dec", "Monitor A", 2, "Monitor A"},
                                           NameCase{"EmptyAlone", 100, "Dec", "", 1, "Dec"},
                                           NameCase{"EmptyOfTwo", 100, "Dec", "", 2, "Dec/1"},
                                           NameCase{"WallDecoder", 84, "Wall", "Monitor A", 2, "Wall/1"},
                                           NameCase{"NoDeviceName", 100, "", "", 1, "10.5.0.1"}),
                         [](const auto& param) { return std::string(param.param.what); });

// ---- views

struct ViewRecorder : ISDKVideoOutputEvents {
    std::vector<int> layouts;
    void OnViewChanged(ISDKView* view) override { layouts.push_back(view ? view->GetLayout() : -1); }
};

// Mode 10 is not in the device's list but is an alias of 29, which is 4x3. The device therefore
// gets 4x3 in a single configuration write and reports 29 as its current mode, while the output's
// view keeps the 10 that the caller asked for.
TEST_F(Outputs, AnAliasedLayoutSelectsTheDevicesLayout)
{
    Place({Output(Layouts({"Single", "2x2", "4x3"}))});
    CTNXVideoOutput* output = Make(1);
    EXPECT_EQ(output->GetCurrentDisplayMode(), 1);
    CTNXView view(10);
    output->SetView(&view, false);
    EXPECT_EQ(TNX::Net::OutputLayout(kHost, 1), QStringLiteral("4x3"));
    EXPECT_EQ(TNX::Net::ConfigurationWrites(kHost, 1), 1);
    EXPECT_EQ(output->GetCurrentDisplayMode(), 29);
    EXPECT_EQ(output->GetView()->GetLayout(), 10) << "the view handed in is copied";
}

TEST_F(Outputs, ALayoutNeitherSupportedNorAliasedLeavesTheDeviceAlone)
{
    Place({Output(Layouts({"Single", "2x2"}), QStringLiteral("2x2"))});
    CTNXVideoOutput* output = Make(1);
    TNX::Net::ShowOnChannel(kHost, 1, 1, QStringLiteral("10.9.0.1"), 3);
    CTNXView view(3);
    view.SetCamera(1, CameraId(QStringLiteral("http://10.9.0.2"), 1, CameraId::typeVideo, 0));
    output->SetView(&view, true);
    EXPECT_EQ(TNX::Net::OutputLayout(kHost, 1), QStringLiteral("2x2"));
    EXPECT_EQ(TNX::Net::ConfigurationWrites(kHost, 1), 0);
    EXPECT_TRUE(TNX::Net::ChannelStateOf(kHost, 1, 1).connected);
    EXPECT_EQ(output->GetView()->GetLayout(), 2) << "not copied";
    EXPECT_EQ(output->GetView()->GetCamera(1).DeviceText(), QStringLiteral("http://10.9.0.1"));
}

// The device is already on 2x2, which is mode 2, so SetView has no layout to change and the count
// of configuration writes stays 0.
TEST_F(Outputs, TheLayoutInForceIsNotWrittenAgainButTheCameosAreMapped)
{
    Place({Output(Layouts({"Single", "2x2"}), QStringLiteral("2x2"))});
    CTNXVideoOutput* output = Make(1);
    CTNXView view(2);
    view.SetCamera(2, CameraId(QStringLiteral("http://10.9.0.2"), 1, CameraId::typeVideo, 0));
    output->SetView(&view, false);
    EXPECT_EQ(TNX::Net::ConfigurationWrites(kHost, 1), 0);
    EXPECT_TRUE(TNX::Net::OutputCameoMapping(kHost, 1).empty()) << "the mapped configuration is not written back";
    EXPECT_EQ(output->GetView()->GetLayout(), 2);
}

// Channel 2 shows a source, but the new view fills just tile 1. Without disconnecting, channel 2
// goes on and the output's view still has a camera in tile 2, although the view passed in has none
// there: the tiles report what the channels show.
TEST_F(Outputs, EmptyTilesAreDisconnectedOnlyWhenAsked)
{
    for (bool disconnect : {false, true}) {
        Place({Output(Layouts({"Single", "2x2"}), QStringLiteral("2x2"))});
        CTNXVideoOutput* output = Make(1);
        TNX::Net::ShowOnChannel(kHost, 1, 2, QStringLiteral("10.9.0.1"), 3);
        CTNXView view(2);
        view.SetCamera(1, CameraId(QStringLiteral("http://10.9.0.2"), 1, CameraId::typeVideo, 0));
        output->SetView(&view, disconnect);
        EXPECT_EQ(TNX::Net::ChannelStateOf(kHost, 1, 2).connected, !disconnect) << disconnect;
        EXPECT_EQ(output->GetView()->GetCamera(2).DeviceText().isEmpty(), disconnect) << disconnect;
        // The next round's Place replaces the device, and the outputs hold a raw pointer to the
        // old one, so they have to go first.
        outputs.clear();
    }
}

TEST_F(Outputs, TheViewFollowsTheChannelsAndTheDevicesLayout)
{
    Place({Output(Layouts({"Single", "2x2", "7x7"}), QStringLiteral("2x2"))});
    CTNXVideoOutput* output = Make(1);
    ViewRecorder recorder;
    output->AttachObserver(&recorder);
    // Attaching the same observer twice must not double the events; the single 2 recorded below
    // proves it.
    output->AttachObserver(&recorder);

    TNX::Net::ShowOnChannel(kHost, 1, 2, QStringLiteral("10.9.0.1"), 3);
    // A source on a channel is reported as an http URL made from its host, with the input number
    // kept and stream 0.
    EXPECT_EQ(output->GetView()->GetCamera(2), CameraId(QStringLiteral("http://10.9.0.1"), 3, CameraId::typeVideo, 0));
    EXPECT_EQ(recorder.layouts, std::vector<int>{2});

    TNX::Net::SetOutputLayout(kHost, 1, QStringLiteral("Single"));
    EXPECT_EQ(output->GetView()->GetLayout(), 1);
    // The source is on channel 2, so tile 1, the one tile of Single, has no camera.
    EXPECT_TRUE(output->GetView()->GetCamera(1).DeviceText().isEmpty());

    // A layout outside the table: the view's layout becomes 0 and the device's later changes
    // are not followed until a view is set.
    TNX::Net::SetOutputLayout(kHost, 1, QStringLiteral("7x7"));
    EXPECT_EQ(output->GetView()->GetLayout(), 0);
    // The return to 2x2 is a layout the table knows, yet the view stays at 0 and no event is sent,
    // which is why the record ends with 2, 1, 0.
    TNX::Net::SetOutputLayout(kHost, 1, QStringLiteral("2x2"));
    EXPECT_EQ(output->GetView()->GetLayout(), 0);
    EXPECT_EQ(recorder.layouts, (std::vector<int>{2, 1, 0}));
    CTNXView view(2);
    // Setting a view makes the output follow the device again. The change to Single that comes
    // next is picked up.
    output->SetView(&view, false);
    TNX::Net::SetOutputLayout(kHost, 1, QStringLiteral("Single"));
    EXPECT_EQ(output->GetView()->GetLayout(), 1);

    // One detach is enough after two attaches. It is also needed, because the recorder is a local
    // and the output lives on until the fixture is destroyed.
    output->DetachObserver(&recorder);
    recorder.layouts.clear();
    TNX::Net::ClearChannel(kHost, 1, 1);
    TNX::Net::ShowOnChannel(kHost, 1, 1, QStringLiteral("10.9.0.1"), 3);
    EXPECT_TRUE(recorder.layouts.empty());
}

// ---- the sources shown on outputs

TEST_F(Outputs, EachOutputAddsAndTakesBackOnlyItsOwnShare)
{
    // Counts are shared by all outputs. Source a is on output 1 and on output 2, giving 2, and
    // source b is on output 2 alone, giving 1.
    Place({Output(Layouts({"2x2"})), Output(Layouts({"2x2"}))});
    const VideoOutputSource a{CUri(QStringLiteral("http://10.9.0.1")), 1};
    const VideoOutputSource b{CUri(QStringLiteral("http://10.9.0.2")), 1};

    // The pointer is not needed, but the output has to exist: it is kept in outputs and adds its
    // channel's source to the counts.
    Make(1);
    CTNXVideoOutput* second = Make(2);
    TNX::Net::ShowOnChannel(kHost, 1, 1, QStringLiteral("10.9.0.1"), 1);
    TNX::Net::ShowOnChannel(kHost, 2, 1, QStringLiteral("10.9.0.2"), 1);
    TNX::Net::ShowOnChannel(kHost, 2, 2, QStringLiteral("10.9.0.1"), 1);
    EXPECT_EQ(CountOfSourceOnOutputs(a), 2);
    EXPECT_EQ(CountOfSourceOnOutputs(b), 1);

    // An update of the first output leaves the second one's sources as they are.
    TNX::Net::ShowOnChannel(kHost, 1, 3, QStringLiteral("10.9.0.3"), 1);
    EXPECT_EQ(CountOfSourceOnOutputs(a), 2);
    EXPECT_EQ(CountOfSourceOnOutputs(b), 1);
    EXPECT_TRUE(released.empty());

    // The second output goes: its share goes with it.
    outputs.erase(std::find_if(outputs.begin(), outputs.end(), [&](const auto& o) { return o.get() == second; }));
    // Source a drops from 2 to 1 and stays in use on the first output, so b, which falls to 0, is
    // the one source reported as released.
    EXPECT_EQ(CountOfSourceOnOutputs(a), 1);
    EXPECT_EQ(CountOfSourceOnOutputs(b), 0);
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].url.GetBaseUrl(), QStringLiteral("http://10.9.0.2"));
}

// The count goes by channel and not by output: one source on two channels of the same output
// counts 2. The handler is called when the last channel lets go, not at the first.
TEST_F(Outputs, AChannelThatLetsGoReleasesASourceNoOtherChannelShows)
{
    Place({Output(Layouts({"2x2"}))});
    const VideoOutputSource a{CUri(QStringLiteral("http://10.9.0.1")), 4};
    CTNXVideoOutput* output = Make(1);
    TNX::Net::ShowOnChannel(kHost, 1, 1, QStringLiteral("10.9.0.1"), 4);
    TNX::Net::ShowOnChannel(kHost, 1, 2, QStringLiteral("10.9.0.1"), 4);
    EXPECT_EQ(CountOfSourceOnOutputs(a), 2);
    TNX::Net::ClearChannel(kHost, 1, 1);
    EXPECT_EQ(CountOfSourceOnOutputs(a), 1);
    EXPECT_TRUE(released.empty());
    EXPECT_TRUE(output->GetView()->GetCamera(1).DeviceText().isEmpty());
    TNX::Net::ClearChannel(kHost, 1, 2);
    EXPECT_EQ(CountOfSourceOnOutputs(a), 0);
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].input, 4);
}

// The source is put on the channel before the output is made, so the output has to read the
// channels' state when it is constructed, with no change event to tell it.
TEST_F(Outputs, AChannelShowingASourceAtTheStartCountsIt)
{
    Place({Output(Layouts({"2x2"}))});
    TNX::Net::ShowOnChannel(kHost, 1, 3, QStringLiteral("10.9.0.7"), 2);
    const VideoOutputSource a{CUri(QStringLiteral("http://10.9.0.7")), 2};
    CTNXVideoOutput* output = Make(1);
    EXPECT_EQ(CountOfSourceOnOutputs(a), 1);
    EXPECT_EQ(output->GetView()->GetCamera(3), CameraId(QStringLiteral("http://10.9.0.7"), 2, CameraId::typeVideo, 0));
    outputs.clear();
    EXPECT_EQ(CountOfSourceOnOutputs(a), 0);
}

// ---- cameras put on the channels

// A simulated device whose video inputs are cameras with live streams.
class CameraProxy final : public vt::UnknownImpl<TNX::IDeviceProxy> {
public:
    // Takes over the reference to a simulated proxy. Calls are passed on to it, except the one for
    // the video inputs.
    CameraProxy(CComPtr<TNX::IDeviceProxy> inner, QString host) : m_inner(std::move(inner)), m_host(std::move(host)) {}
    VT_FAKE_NO_DISPATCH
    HRESULT GetInterface(BSTR uuid, IUnknown** pp) override { return m_inner->GetInterface(uuid, pp); }
    HRESULT Disconnect() override { return m_inner->Disconnect(); }
    HRESULT get_Info(TNX::IDeviceInfo** pp) override { return m_inner->get_Info(pp); }
    HRESULT get_ConnectionState(TNX::ConnectResultEnum* p) override { return m_inner->get_ConnectionState(p); }
    HRESULT put_DefaultTimeout(LONG ms) override { return m_inner->put_DefaultTimeout(ms); }
    HRESULT get_MediaDatabase(TNX::IMediaDatabase** pp) override { return m_inner->get_MediaDatabase(pp); }
    // Creates a new collection on each call and hands its reference to the caller. The 2 inputs
    // agree with the videoInputs count in the test's device spec.
    HRESULT get_VideoInputs(TNX::IVideoInputs** pp) override
    {
        *pp = new sdkfake::LiveCameraInputs(m_host, 2);
        return S_OK;
    }
    HRESULT get_AudioInputs(TNX::IAudioInputs** pp) override { return m_inner->get_AudioInputs(pp); }
    HRESULT get_Relays(TNX::IRelays** pp) override { return m_inner->get_Relays(pp); }
    HRESULT get_AlarmInputs(TNX::IAlarmInputs** pp) override { return m_inner->get_AlarmInputs(pp); }
    HRESULT get_AudioOutputs(TNX::IAudioOutputs** pp) override { return m_inner->get_AudioOutputs(pp); }
    HRESULT get_VideoOutputs(TNX::IVideoOutputs** pp) override { return m_inner->get_VideoOutputs(pp); }
    HRESULT get_CommandProcessor(IUnknown** pp) override { return m_inner->get_CommandProcessor(pp); }
    HRESULT get_AlarmState(TNX::AlarmStateEnum* p) override { return m_inner->get_AlarmState(p); }
    HRESULT AcknowledgeAlarm() override { return m_inner->AcknowledgeAlarm(); }

private:
    CComPtr<TNX::IDeviceProxy> m_inner;
    QString m_host;
};

struct AssignCase {
    const char* what;
    int type; // what the camera's device is and reports
    bool inModel; // the system model has the device, with a video-input entry for the camera
    // The stream asked for in the view. Stream 2 gives encoder 2; 0 and 3 both give encoder 1.
    int stream;
    // When false, the test stops after checking the connection, so encoder and audio are not
    // compared for that case.
    bool connected;
    LONG encoder;
    LONG audio;
};

class CameraAssignment : public Outputs, public ::testing::WithParamInterface<AssignCase> {
protected:
    // Runs before the base destructor, and its order follows the pointers: outputs hold the system
    // model, and the camera refers to a device that belongs to standalone or to the model. The
    // layer is a member registered by address, so it is unregistered before it goes away.
    ~CameraAssignment() override
    {
        outputs.clear();
        camera.reset();
        standalone.reset();
        DeleteFacade();
        DestroySystemSetup();
        SetDeviceLayer(nullptr);
        SetDeviceAdapterMakers({});
    }

    CameraLayer layer;
    std::unique_ptr<CSystemDevice> standalone;
    std::unique_ptr<CDevice> camera;
};

// Puts a live camera in tile 1 and an address without a device in tile 2, then checks what the
// decoder's channels were told. The camera's device is either part of the system model or a record
// the model does not know.
TEST_P(CameraAssignment, PutsEncoderCamerasOnTheChannelOfTheirTile)
{
    const AssignCase& c = GetParam();
    const QString camHost = QStringLiteral("10.6.0.1");
    const QString camUrl = QStringLiteral("enc://") + camHost;
    // Wraps the SDK proxy in a plain CDeviceProxy and ignores the other arguments. The same maker
    // serves all four device families set below.
    DeviceAdapterMaker plain = [](IDevice*, TNX::IDeviceProxy* proxy, ISDKDeviceProxy*) -> IDeviceProxy* {
        return new CDeviceProxy(proxy);
    };
    DeviceAdapterMakers makers;
    makers.hesk = makers.tavikD = makers.tavikB = makers.tavikC = plain;
    SetDeviceAdapterMakers(makers);
    SetDeviceLayer(&layer);
    SetFacadeServices(nullptr);
    ASSERT_NE(GetFacade(), nullptr);
    ISystem* system = GetSystemSetup();

    IDevice* camModel = nullptr;
    if (c.inModel) {
        camModel =
            system->AddDevice(CUri(camUrl), QStringLiteral("cam"), QStringLiteral("Cam"), QStringLiteral("c"), c.type);
        // The entry for input 1 matches the input used in the view. The one connected case with
        // this entry is also the one that expects audio on the channel.
        ASSERT_NE(system->AddVideoInput(camModel, 1, QStringLiteral("Door"), false, nullptr, 0), nullptr);
    } else {
        // The record is owned by the fixture and not added to the system, so an output searching
        // the model does not find it.
        standalone = std::make_unique<CSystemDevice>(nullptr, CUri(camUrl), QStringLiteral("cam"),
                                                     QStringLiteral("Cam"), QStringLiteral("c"), c.type);
        camModel = standalone.get();
    }
    TNX::Net::DeviceSpec camSpec;
    camSpec.type = c.type;
    camSpec.videoInputs = 2;
    TNX::Net::AddDevice(camHost, camSpec);
    camera = std::make_unique<CDevice>(*camModel);
    CComPtr<TNX::IDeviceProxy> proxy;
    // Attach takes over the reference the new object starts with; an assignment would add another
    // one and leak the proxy.
    proxy.Attach(new CameraProxy(devicetests::ConnectSimulated(camUrl), camHost));
    camera->ResetConnection();
    ASSERT_TRUE(camera->SetDeviceProxy(proxy, TNX::creInitialized));
    ASSERT_EQ(camera->GetVideoInputCount(), 2);
    // The layer holds a raw pointer, which is valid as long as camera is; it is set once the
    // camera is connected and its inputs are counted.
    layer.camera = camera.get();

    Place({Output(Layouts({"Single", "2x2"}), QStringLiteral("2x2"))});
    // Made by hand and not through Make, because this output needs the system model to look up the
    // camera's device.
    outputs.push_back(std::make_unique<CTNXVideoOutput>(device.get(), 1, system));
    CTNXVideoOutput* output = outputs.back().get();
    CTNXView view(2);
    view.SetCamera(1, CameraId(camModel->GetPath(), 1, CameraId::typeVideo, c.stream));
    view.SetCamera(2, CameraId(QStringLiteral("enc://10.6.0.99"), 1, CameraId::typeVideo, 0)); // not connected
    output->SetView(&view, false);

    const TNX::Net::ChannelState state = TNX::Net::ChannelStateOf(kHost, 1, 1);
    EXPECT_EQ(state.connected, c.connected);
    EXPECT_FALSE(TNX::Net::ChannelStateOf(kHost, 1, 2).connected) << "a camera nobody finds is skipped";
    if (!c.connected)
        return;
    EXPECT_EQ(state.encoder, c.encoder);
    // Audio is included for the camera with a model entry and left out for those without one.
    EXPECT_EQ(state.audioFlags, c.audio);
    // The channel's source is named by the model's device where the model knows it.
    const QString shown = c.inModel ? camModel->GetPath() : QStringLiteral("http://") + camHost;
    // The view is read back from the channel, so the stream is 0 even where the case asked for 2
    // or 3.
    EXPECT_EQ(output->GetView()->GetCamera(1), CameraId(shown, 1, CameraId::typeVideo, 0));
}

// Types 0x600, 0x603, 0x604 and 0x301 are kept off the channel when the model has the device. Type
// 0x602 is not in the model in its case, and its camera is connected on encoder 1 like that of any
// unknown device.
INSTANTIATE_TEST_SUITE_P(
    Cameras, CameraAssignment,
    ::testing::Values(AssignCase{"UnknownToTheModel", 100, false, 0, true, 1, TNX::acfNone},
                      AssignCase{"SecondStream", 100, false, 2, true, 2, TNX::acfNone},
                      AssignCase{"OtherStreamsUseTheFirst", 100, false, 3, true, 1, TNX::acfNone},
                      AssignCase{"WithModelEntryAndAudio", 100, true, 2, true, 2, TNX::acfIncludeAudio},
                      AssignCase{"RecorderA", 0x600, true, 0, false, 0, 0},
                      AssignCase{"RecorderB", 0x603, true, 0, false, 0, 0},
                      AssignCase{"RecorderE", 0x604, true, 0, false, 0, 0},
                      AssignCase{"RecordingServer", 0x301, true, 0, false, 0, 0},
                      AssignCase{"RecorderUnknownToTheModel", 0x602, false, 0, true, 1, TNX::acfNone}),
    [](const auto& param) { return std::string(param.param.what); });

} // namespace
