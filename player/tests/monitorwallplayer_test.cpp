// The monitor-wall player over a decoder output of the SDK's simulated network, with the system
// around it faked: what it paints, the layout and cell menus driven through the real pop-up menu,
// what drags it accepts and what drops do, the device's connection states, and that neither the
// output, its device nor the capture server keeps the window once it has left them.
#include <gtest/gtest.h>

#include <memory>

#include "model/attributestore.h"
#include "model/device.h"
#include "model/usersequence.h"
#include "player/layoutnames.h"
#include "player/monitorwallenv.h"
#include "player/playerstrings.h"
#include "sdkaccess/videooutput.h"
#include "testsupport/files.h"
#include "testsupport/pump.h"
#include "ui/toolkit/language.h"
#include "view/tnxview.h"
#include "wallfixtures.h"

using namespace walltest;
using namespace std::chrono_literals;

namespace {

const QString kHost = QStringLiteral("10.5.0.1");
// The sources of the channels as the output names them.
const QString kCamA = QStringLiteral("http://10.9.0.1");
const QString kCamB = QStringLiteral("http://10.9.0.2");
// Devices of the model.
const QString kEncoder = QStringLiteral("enc://10.6.0.1");
// Its type code, 0x600, is set in Wall::SetUp and makes IsRecordingDevice answer true; the
// encoder's code is 100.
const QString kRecorder = QStringLiteral("rec://10.6.0.2");
// Dragged items of the tree control.
const DragItem kLobby{kDragStoredView, QStringLiteral("Lobby")};
const DragItem kTour{kDragSequence, QStringLiteral("Tour")};
const DragItem kDoor{kDragCamera, {}, kEncoder, 1};

CameraId Camera(const QString& device, ULONG number, LONG stream = 0)
{
    return CameraId(device, number, CameraId::typeVideo, stream);
}

// The tiles' cameras as "device/number/stream", "-" for a tile without a valid camera.
std::vector<QString> Tiles(const std::vector<CameraId>& cameras)
{
    std::vector<QString> out;
    for (const CameraId& c : cameras)
        out.push_back(c.IsValid() ? QStringLiteral("%1/%2/%3").arg(c.DeviceText()).arg(c.GetNumber()).arg(c.GetStream())
                                  : QStringLiteral("-"));
    return out;
}

using Input = std::pair<QString, ULONG>;

// The system as the tests set it up.
struct Environment final : IMonitorWallEnvironment {
    // By default there is a user with a profile but without the monitor right, so a test switches
    // on or off just what it is about.
    bool user = true, profile = true, right = false;
    std::map<QString, int> devices; // key → type code
    // Lists the exceptions: an input that is not in here counts as enabled, even one of an unknown
    // device.
    std::set<Input> disabled;
    std::map<Input, int> inputTypes;
    std::map<Input, LONG> streams;
    std::map<Input, QString> names;
    // Handed out unfiltered while there is a user. Leaving out recorders and cameras of an
    // unsuitable type is thus shown to be the wall's work and not the environment's.
    std::vector<CameraId> cameras;
    std::map<QString, ISDKView*> views;
    // The views and sequences are raw pointers owned by the tests or the fixture, and the sets
    // below compare them by address.
    std::map<QString, ISequence*> sequences;
    // The views and sequences the wall lists the output for.
    std::set<const ISDKView*> shownViews;
    std::set<const ISequence*> shownSequences;

    bool HasCurrentUser() override { return user; }
    bool HasCurrentProfile() override { return profile; }
    bool HasMonitorRight() override { return right; }
    bool IsDeviceKnown(const QString& device) override { return devices.count(device) != 0; }
    bool IsRecordingDevice(const QString& device) override
    {
        const auto it = devices.find(device);
        // An unknown device is not a recording one, so the wall has to tell the two cases apart
        // with IsDeviceKnown.
        return it != devices.end() && (IsRecorderFamilyType(it->second) || IsRecordingServerType(it->second));
    }
    bool IsCameraEnabled(const QString& device, ULONG number) override { return !disabled.count({device, number}); }
    int GetInputType(const QString& device, ULONG number) override
    {
        const auto it = inputTypes.find({device, number});
        // An input without an entry has type 12. A test needs an entry only for a camera that
        // should be refused, such as type 16 on a decoder of type 3.
        return it == inputTypes.end() ? 12 : it->second;
    }
    LONG GetCameraStream(const QString& device, ULONG number) override
    {
        const auto it = streams.find({device, number});
        return it == streams.end() ? 0 : it->second;
    }
    QString GetCameraName(const QString& device, ULONG number) override
    {
        // An unknown device yields an empty name, which is what makes the tooltip fall back to
        // device and number. A known device without an entry gives "Camera 1" and the like.
        if (!devices.count(device))
            return {};
        const auto it = names.find({device, number});
        return it == names.end() ? QStringLiteral("Camera %1").arg(number) : it->second;
    }
    std::vector<CameraId> GetVisibleCameras() override { return user ? cameras : std::vector<CameraId>{}; }
    ISDKView* FindStoredView(const QString& name) override
    {
        const auto it = views.find(name);
        // Without a profile a stored view is not found even if it is in the map, and the same
        // holds for sequences below. The test of drops without a profile depends on it.
        return profile && it != views.end() ? it->second : nullptr;
    }
    ISequence* FindStoredSequence(const QString& name) override
    {
        const auto it = sequences.find(name);
        return profile && it != sequences.end() ? it->second : nullptr;
    }
    bool CanOutputShowView(ISDKVideoOutput* output, const ISDKView* view) override
    {
        return output && shownViews.count(view);
    }
    bool CanOutputShowSequence(ISDKVideoOutput* output, const ISequence* sequence) override
    {
        return output && shownSequences.count(sequence);
    }
};

// The cells of a layout in the window.
std::vector<CRect> CellsOf(int code)
{
    CViewLayout layouts;
    // The layout is laid out one pixel inside the window on each side.
    layouts.SetLayout(code, CRect(1, 1, kWidth - 1, kHeight - 1));
    std::vector<CRect> cells;
    // Tiles count from 1 while the returned vector counts from 0, so tile 1 ends up in cells[0].
    for (int n = 1; n <= layouts.GetCurrentLayout()->GetTileCount(); ++n)
        cells.push_back(layouts.GetCurrentLayout()->GetTileRect(n));
    return cells;
}

// Holds the faked system and builds the simulated decoders. Usual order in a test: fill the
// environment, place an output, set up its channels, make the window, choose the layout, then
// clear what the tap has recorded so far.
class Wall : public ::testing::Test {
protected:
    void SetUp() override
    {
        guitest::EnsureApplication();
        ASSERT_TRUE(main.CreateEx(0, nullptr, u"Main", WS_POPUP | WS_VISIBLE, 0, 0, 240, 190, nullptr, nullptr));
        ASSERT_TRUE(guitest::Show(main.GetSafeHwnd()));
        environment.devices = {{kEncoder, 100}, {kRecorder, 0x600}};
        const auto folder = vt::testing::FreshFolder();
        store = std::make_unique<CPrivateProfileBufferedAttributeStore>(
            QString::fromStdString((folder / "profile.ini").string()));
        // The sequence is given a raw pointer to the store. The store is declared before it among
        // the members, so it is destroyed after it.
        tour = std::make_unique<CKpdSystemUserSequence>(store.get());
        environment.sequences[QStringLiteral("Tour")] = tour.get();
    }
    void TearDown() override
    {
        // The window goes first because it observes the taps and decoders. The taps refer to the
        // outputs and the outputs to the decoders, so the three lists are cleared in that order.
        // Tests that destroyed the window themselves have set the pointer to null.
        if (wall)
            wall->Destroy();
        wall = nullptr;
        taps.clear();
        outputs.clear();
        decoders.clear();
        if (main.GetSafeHwnd())
            main.DestroyWindow();
        TNX::Net::ClearDevices();
        guitest::Drain();
        vt::testing::PumpPending();
    }

    // Output 1 of a decoder at the host, through a tap.
    Tap& Place(const QString& host, TNX::Net::OutputSpec spec, int type = 100)
    {
        decoders.push_back(std::make_unique<Decoder>(host, std::vector<TNX::Net::OutputSpec>{std::move(spec)}, type));
        // An ASSERT macro returns without a value and so cannot be used in a function that returns
        // a reference.
        EXPECT_TRUE(decoders.back()->IsConnected());
        outputs.push_back(std::make_unique<CTNXVideoOutput>(decoders.back().get(), 1, nullptr));
        taps.push_back(std::make_unique<Tap>(*outputs.back()));
        // The vectors hold pointers, so this reference stays valid when a later Place makes them
        // grow. Decoders are found by the order of the calls: the first is decoders[0].
        return *taps.back();
    }
    Tap& Place2x2(int type = 100)
    {
        // The names are in the order of the layout codes the tests use: "Single" is 1, "2x2" is 2,
        // "3x3" is 3 and "4x4" is 4.
        return Place(
            kHost, Output(Layouts({"Single", "2x2", "3x3", "4x4"}), QStringLiteral("2x2"), QStringLiteral("Monitor A")),
            type);
    }
    // The window in its mode, showing the output.
    void Make(bool monitor, ISDKVideoOutput* output)
    {
        // The mode is set before the window is created and the output is attached afterwards. No
        // layout is chosen here, so the wall still reports display mode 0 when this returns.
        wall = new CTNXMonitorWallPlayerWnd(kColours, 12, &environment, &captures);
        wall->SetMonitorMode(monitor);
        ASSERT_TRUE(wall->Create(CRect(10, 10, 10 + kWidth, 10 + kHeight), &main, 100));
        wall->SetVideoOutput(output);
        guitest::Drain();
    }
    // The window showing "2x2" of the output.
    Tap& Make2x2(bool monitor, int type = 100)
    {
        Tap& tap = Place2x2(type);
        Make(monitor, &tap);
        wall->SetDisplayMode(2, false);
        guitest::Drain();
        // Forgets what choosing the layout sent to the output, so that a test can expect exactly
        // one put from its own action.
        tap.puts.clear();
        return tap;
    }
    HWND Window() const { return wall->GetSafeHwnd(); }
    // A grab paints the whole window, so what the window asked to repaint is read before it.
    QImage Shown() const { return guitest::Grab(Window()); }
    CRect Pending() const
    {
        CRect r;
        // FALSE keeps the call from erasing the background, and the update region stays as it was.
        // With nothing to repaint the result is the empty rectangle.
        return ::GetUpdateRect(Window(), &r, FALSE) ? r : CRect();
    }
    bool RightClick(int cell, const std::vector<int>& keys, std::chrono::milliseconds wait = 3s)
    {
        // Cells count from 1. The key list is played into the menu that the click opens, and the
        // result tells whether a menu came up, not whether an entry was chosen.
        return RunMenu([&] { guitest::Click(Window(), Centre(k2x2[cell - 1]), Qt::RightButton); }, keys, wait);
    }
    // Drops the block on the cell, as a user's drag arrives; whether the drop was taken.
    bool DropOn(int cell, const QByteArray& block)
    {
        // Goes through Enter before Drop, and the return value is that of the drop alone. Several
        // tests ignore it and look at the tap and the sequencer instead.
        Dragging drag(Window(), block);
        drag.Enter(Centre(k2x2[cell - 1]));
        return drag.Drop(Centre(k2x2[cell - 1]));
    }
    // The window is observed through two different interfaces. These conversions yield the
    // interface pointers that the observer sets hold, so membership can be checked directly.
    ISDKVideoOutputEvents* AsOutputObserver() const { return wall; }
    ISDKDeviceProxyEvents* AsDeviceObserver() const { return wall; }

    std::unique_ptr<CPrivateProfileBufferedAttributeStore> store;
    std::unique_ptr<CKpdSystemUserSequence> tour;
    Environment environment;
    Captures captures;
    Sequencer sequencer;
    CWnd main;
    std::vector<std::unique_ptr<Decoder>> decoders;
    std::vector<std::unique_ptr<CTNXVideoOutput>> outputs;
    std::vector<std::unique_ptr<Tap>> taps;
    CTNXMonitorWallPlayerWnd* wall = nullptr;
};

// ---- painting ----

TEST_F(Wall, BeforeTheFirstLayoutOnlyTheBackgroundShowsAndNoMenuOpens)
{
    // An attached output alone is not enough for a grid: the mode stays 0 until a layout is set,
    // although the output itself is already at "2x2".
    Make(true, &Place2x2());
    EXPECT_EQ(wall->GetDisplayMode(), 0);
    EXPECT_TRUE(guitest::SameImage(Shown(), guitest::Canvas(kWidth, kHeight, kBackground)));
    EXPECT_FALSE(RightClick(1, {Qt::Key_Escape}, 500ms));
}

TEST_F(Wall, TwoByTwoShowsItsFourCellsInTheirFrames)
{
    Make2x2(false);
    EXPECT_EQ(wall->GetCellCount(), 4);
    EXPECT_TRUE(guitest::SameImage(Shown(), Grid(k2x2)));
}

// One row of the frame's truth table. On an unrestricted monitor the selection alone decides. A
// restricted one shows the active colour only with both the right and the selection, and the
// refused colour otherwise.
struct FrameCase {
    const char* name;
    bool unrestricted;
    bool selected;
    bool right;
    COLORREF frame;
};
class MonitorFrame : public Wall, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(MonitorFrame, TellsSelectionAndRights)
{
    const FrameCase& c = GetParam();
    environment.right = c.right;
    Make2x2(true);
    wall->SetUnrestricted(c.unrestricted);
    wall->SetSelected(c.selected);
    EXPECT_TRUE(guitest::SameImage(Shown(), Grid(k2x2, c.frame)));
}

// Both unrestricted rows run without the monitor right, which shows that the right has no say
// there.
INSTANTIATE_TEST_SUITE_P(Cases, MonitorFrame,
                         ::testing::Values(FrameCase{"UnrestrictedSelected", true, true, false, kColours.ActiveColor},
                                           FrameCase{"Unrestricted", true, false, false, kBackground},
                                           FrameCase{"RightSelected", false, true, true, kColours.ActiveColor},
                                           FrameCase{"RightNotSelected", false, false, true, kRefused},
                                           FrameCase{"NoRightSelected", false, true, false, kRefused}),
                         [](const auto& test) { return std::string(test.param.name); });

// The picture is at the capture server before the window exists, so the first paint has to find it
// without being told of an arrival.
TEST_F(Wall, ASnapshotIsStretchedIntoTheCellOfItsCamera)
{
    Tap& tap = Place2x2();
    // Channel 2 shows camera 3 of the source. The picture is delivered for camera 3 and expected
    // in the second cell, k2x2[1].
    ASSERT_TRUE(TNX::Net::ShowOnChannel(kHost, 1, 2, QStringLiteral("10.9.0.1"), 3));
    const QImage picture = Quarters(48, 36);
    captures.Deliver({CUri(kCamA), 3}, picture);
    Make(false, &tap);
    wall->SetDisplayMode(2, false);
    QImage expected = Grid(k2x2);
    Stretched(expected, k2x2[1], picture);
    EXPECT_TRUE(guitest::SameImage(Shown(), expected, 2));
}

TEST_F(Wall, ASnapshotThatArrivesRepaintsEveryCellShowingItsCamera)
{
    Tap& tap = Place2x2();
    ASSERT_TRUE(TNX::Net::ShowOnChannel(kHost, 1, 1, QStringLiteral("10.9.0.1"), 3));
    ASSERT_TRUE(TNX::Net::ShowOnChannel(kHost, 1, 2, QStringLiteral("10.9.0.2"), 1));
    ASSERT_TRUE(TNX::Net::ShowOnChannel(kHost, 1, 3, QStringLiteral("10.9.0.1"), 3));
    Make(false, &tap);
    wall->SetDisplayMode(2, false);
    EXPECT_TRUE(guitest::SameImage(Shown(), Grid(k2x2)));
    const CaptureSource a{CUri(kCamA), 3}, b{CUri(kCamB), 1};
    // Three channels are in use, but cells 1 and 3 show the same source, so two sources are asked
    // for. The paint just above comes before this check.
    EXPECT_EQ(captures.asked, (std::set<QString>{CaptureSourceText(a), CaptureSourceText(b)}));

    const QImage picture = Quarters(40, 30);
    // The grab above has painted the window, so any area pending after the delivery comes from the
    // delivery.
    EXPECT_TRUE(Pending().IsRectEmpty());
    captures.Deliver(a, picture);
    // Cells 1 and 3 form the left column, so one rectangle up to x = 102 covers both frames, and
    // the right column with camera B is left alone.
    EXPECT_EQ(Pending(), CRect(2, 1, 102, 151)) << "the frames of cells 1 and 3";
    QImage expected = Grid(k2x2);
    Stretched(expected, k2x2[0], picture);
    Stretched(expected, k2x2[2], picture);
    EXPECT_TRUE(guitest::SameImage(Shown(), expected, 2));
}

// ---- the monitor's layout menu and the output's layout ----

TEST_F(Wall, TheThirdLayoutOfTheMenuGoesOnTheDevice)
{
    Tap& tap = Place2x2();
    ASSERT_TRUE(TNX::Net::ShowOnChannel(kHost, 1, 1, QStringLiteral("10.9.0.1"), 3));
    Counter layouts;
    Make(true, &tap);
    wall->SetLayoutNotification(&layouts);
    wall->SetDisplayMode(2, false);
    // Setting layout 2 may already have sent a put and a notification. Both records are emptied so
    // that the checks below see what the menu did.
    tap.puts.clear();
    layouts.senders.clear();

    // Down marks the one entry, Right opens its sub-menu on the first layout, two more Downs reach
    // the third, and Return takes it.
    ASSERT_TRUE(RightClick(1, {Qt::Key_Down, Qt::Key_Right, Qt::Key_Down, Qt::Key_Down, Qt::Key_Return}));
    EXPECT_EQ(Texts(wall->GetMenu()), std::vector<QString>{LoadKivString(IDS_WALL_SELECT_LAYOUT)});
    EXPECT_EQ(Texts(wall->GetSubMenu()),
              (std::vector<QString>{GetLayoutName(1), GetLayoutName(2), GetLayoutName(3), GetLayoutName(4)}));
    EXPECT_EQ(wall->GetDisplayMode(), 3);
    EXPECT_EQ(wall->GetCellCount(), 9);
    ASSERT_EQ(tap.puts.size(), 1u);
    EXPECT_EQ(tap.puts[0].layout, 3);
    // Tiles without a camera are to be disconnected on the device. Channel 1 has a camera in the
    // put, so it must still be connected afterwards.
    EXPECT_TRUE(tap.puts[0].disconnectEmpty);
    EXPECT_EQ(tap.puts[0].cameras[0], Camera(kCamA, 3)) << "the output's cameras stay";
    EXPECT_EQ(TNX::Net::OutputLayout(kHost, 1), QStringLiteral("3x3"));
    EXPECT_TRUE(TNX::Net::ChannelStateOf(kHost, 1, 1).connected);
    ASSERT_FALSE(layouts.senders.empty());
    for (void* sender : layouts.senders)
        EXPECT_EQ(sender, static_cast<void*>(wall));
    // The monitor is unrestricted and not selected, so its frame has the background colour. No
    // picture was delivered for channel 1, and its cell is drawn plain.
    EXPECT_TRUE(guitest::SameImage(Shown(), Grid(CellsOf(3), kBackground)));
}

TEST_F(Wall, ARestrictedMonitorOffersItsLayoutsOnlyWithTheMonitorRight)
{
    Make2x2(true);
    wall->SetUnrestricted(false);
    EXPECT_FALSE(RightClick(1, {Qt::Key_Escape}, 500ms));
    environment.right = true;
    EXPECT_TRUE(RightClick(1, {Qt::Key_Escape}));
    // One entry for each of the four layouts that Place2x2 gives the output.
    EXPECT_EQ(Texts(wall->GetSubMenu()).size(), 4u);
}

TEST_F(Wall, ALayoutTheDeviceChoosesRedrawsTheGrid)
{
    Make2x2(true);
    // The change is made on the simulated device and not through the window, which must follow
    // from mode 2 to mode 1 through its output.
    ASSERT_TRUE(TNX::Net::SetOutputLayout(kHost, 1, QStringLiteral("Single")));
    EXPECT_EQ(wall->GetDisplayMode(), 1);
    EXPECT_TRUE(guitest::SameImage(Shown(), Grid(CellsOf(1), kBackground)));
}

// ---- the device's connection ----

struct StateCase {
    // Each case is a state other than 7, the one the test later fires to bring the layout back.
    const char* name;
    int state;
};
class DeviceState : public Wall, public ::testing::WithParamInterface<StateCase> {};

TEST_P(DeviceState, BlanksTheWindowKeepsTheOutputAndTheConnectionRestoresIt)
{
    Tap& tap = Make2x2(true);
    decoders[0]->Fire(GetParam().state);
    // The mode reads 0 while the device is away, but the wall has to remember layout 2 for the
    // restore.
    EXPECT_EQ(wall->GetDisplayMode(), 0);
    // Read before the grab below, which would paint the window and empty the pending area.
    EXPECT_EQ(Pending(), CRect(2, 1, 200, 151)) << "the grid drawn before goes";
    EXPECT_TRUE(guitest::SameImage(Shown(), guitest::Canvas(kWidth, kHeight, kBackground)));
    EXPECT_EQ(wall->GetVideoOutput(), &tap);
    // The window must stay registered with both. If it left the device on a loss, it would never
    // hear the state 7 that brings the grid back.
    EXPECT_TRUE(decoders[0]->observers.count(AsDeviceObserver()));
    EXPECT_TRUE(tap.observers.count(AsOutputObserver()));

    decoders[0]->Fire(7);
    EXPECT_EQ(wall->GetDisplayMode(), 2);
    // The single put belongs to the restore: Make2x2 emptied the record, and the loss itself must
    // not send anything to the output.
    ASSERT_EQ(tap.puts.size(), 1u);
    EXPECT_EQ(tap.puts[0].layout, 2);
    EXPECT_TRUE(guitest::SameImage(Shown(), Grid(k2x2, kBackground)));
}

INSTANTIATE_TEST_SUITE_P(States, DeviceState,
                         ::testing::Values(StateCase{"Lost", 8}, StateCase{"Connecting", -1}, StateCase{"TimedOut", 1},
                                           StateCase{"Terminated", 6}, StateCase{"Connected", 0}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(Wall, AnotherOutputLeavesThePreviousOneAndItsDevice)
{
    Tap& first = Place2x2();
    // A second decoder at its own host, so decoders[0] belongs to the first output and decoders[1]
    // to the second.
    Tap& second = Place(QStringLiteral("10.5.0.2"), Output(Layouts({"Single", "2x2"}), QStringLiteral("2x2")));
    Make(true, &first);
    wall->SetDisplayMode(2, false);
    EXPECT_TRUE(first.observers.count(AsOutputObserver()));
    EXPECT_TRUE(decoders[0]->observers.count(AsDeviceObserver()));

    wall->SetVideoOutput(&second);
    // Both registrations have to move: the output's observers hear layout changes, the device's
    // observers hear connection states. One left behind would let the old decoder change this
    // window.
    EXPECT_TRUE(first.observers.empty());
    EXPECT_TRUE(decoders[0]->observers.empty());
    EXPECT_TRUE(second.observers.count(AsOutputObserver()));
    EXPECT_TRUE(decoders[1]->observers.count(AsDeviceObserver()));
    // Had the window still listened, the layout change would have set mode 1 and the state 8 mode
    // 0.
    ASSERT_TRUE(TNX::Net::SetOutputLayout(kHost, 1, QStringLiteral("Single")));
    decoders[0]->Fire(8);
    EXPECT_EQ(wall->GetDisplayMode(), 2) << "the previous output and device are not heard";
    ASSERT_TRUE(TNX::Net::SetOutputLayout(QStringLiteral("10.5.0.2"), 1, QStringLiteral("Single")));
    EXPECT_EQ(wall->GetDisplayMode(), 1);

    // Clearing the output must undo the registrations as well, without a new output to take their
    // place.
    wall->SetVideoOutput(nullptr);
    EXPECT_TRUE(second.observers.empty());
    EXPECT_TRUE(decoders[1]->observers.empty());
}

TEST_F(Wall, OnceTheWindowIsGoneTheOutputItsDeviceAndTheCaptureServerMaySpeak)
{
    Tap& tap = Make2x2(true);
    ASSERT_EQ(captures.observers.size(), 1u);
    // The test ends the window itself, and the null pointer keeps TearDown from destroying it a
    // second time.
    wall->Destroy();
    wall = nullptr;
    EXPECT_TRUE(tap.observers.empty());
    EXPECT_TRUE(decoders[0]->observers.empty());
    EXPECT_TRUE(captures.observers.empty());

    // Each of them still tells its observers; none of them calls into the window.
    struct Heard : ISDKVideoOutputEvents {
        int views = 0;
        void OnViewChanged(ISDKView*) override { ++views; }
    } heard;
    tap.AttachObserver(&heard);
    ASSERT_TRUE(TNX::Net::SetOutputLayout(kHost, 1, QStringLiteral("Single")));
    ASSERT_TRUE(TNX::Net::ShowOnChannel(kHost, 1, 1, QStringLiteral("10.9.0.1"), 3));
    // One change comes from the new layout and one from the camera put on channel 1. This proves
    // that the tap did speak after the window was gone, so the empty observer sets matter.
    EXPECT_EQ(heard.views, 2);
    decoders[0]->Fire(8);
    decoders[0]->Fire(7);
    captures.Deliver({CUri(kCamA), 3}, Quarters(8, 8));
    // The observer is a local of this test and must leave the tap before it goes out of scope.
    tap.DetachObserver(&heard);
}

// ---- the cell menu ----

struct StopCase {
    // The sequencer field says whether the window is given a sequencer at all, and running is that
    // sequencer's state when the menu opens.
    const char* name;
    bool sequencer;
    bool running;
    bool greyed;
    std::vector<std::string> calls; // after choosing the entry
};
class StopSequencing : public Wall, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopSequencing, IsGreyedWhileTheSequencerIsStopped)
{
    const StopCase& c = GetParam();
    Make2x2(false);
    if (c.sequencer)
        wall->SetSequencer(&sequencer);
    sequencer.running = c.running;
    // Three Downs lead to the third entry, Stop sequencing, and Return tries to choose it. This
    // also works as a probe for the greyed case, where no call may reach the sequencer.
    ASSERT_TRUE(RightClick(2, {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Return}));
    const auto& items = wall->GetMenu().Items();
    ASSERT_EQ(Texts(wall->GetMenu()),
              (std::vector<QString>{LoadKivString(IDS_WALL_SELECT_VIDEO_INPUT), LoadKivString(IDS_WALL_CLEAR_CAMEO),
                                    LoadKivString(IDS_WALL_STOP_SEQUENCING)}));
    EXPECT_EQ((items[2]->m_nFlags & MF_GRAYED) != 0, c.greyed);
    // Clear cameo stays available whatever the sequencer does.
    EXPECT_EQ(items[1]->m_nFlags & MF_GRAYED, 0u);
    EXPECT_EQ(sequencer.calls, c.calls);
}

// The entry is greyed only when a sequencer is there and stopped. Without one it can be chosen,
// and choosing it does nothing to the fixture's sequencer.
INSTANTIATE_TEST_SUITE_P(Cases, StopSequencing,
                         ::testing::Values(StopCase{"Stopped", true, false, true, {}},
                                           StopCase{"Running", true, true, false, {"Stop"}},
                                           StopCase{"NoSequencer", false, false, false, {}}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(Wall, ClearCameoEmptiesTheChannelOfTheClickedCell)
{
    Tap& tap = Place2x2();
    ASSERT_TRUE(TNX::Net::ShowOnChannel(kHost, 1, 1, QStringLiteral("10.9.0.1"), 3));
    ASSERT_TRUE(TNX::Net::ShowOnChannel(kHost, 1, 2, QStringLiteral("10.9.0.2"), 1));
    Make(false, &tap);
    wall->SetDisplayMode(2, false);
    ASSERT_TRUE(RightClick(2, {Qt::Key_Down, Qt::Key_Down, Qt::Key_Return}));
    ASSERT_EQ(tap.puts.size(), 1u);
    EXPECT_EQ(tap.puts[0].layout, 2);
    // The put carries the whole layout and not just the clicked cell: camera A keeps its place in
    // tile 1, and tile 2 has become empty, which disconnects channel 2.
    EXPECT_EQ(Tiles(tap.puts[0].cameras), (std::vector<QString>{kCamA + QStringLiteral("/3/0"), "-", "-", "-"}));
    EXPECT_TRUE(TNX::Net::ChannelStateOf(kHost, 1, 1).connected);
    EXPECT_FALSE(TNX::Net::ChannelStateOf(kHost, 1, 2).connected);
}

TEST_F(Wall, TheVideoInputMenuOffersTheCamerasTheOutputCanShow)
{
    // Four cameras are on offer and two survive: the recorder's is dropped for its device, and
    // encoder input 2 for its type 16.
    environment.cameras = {Camera(kEncoder, 1), Camera(kRecorder, 1), Camera(kEncoder, 2), Camera(kEncoder, 3)};
    environment.names = {{{kEncoder, 1}, QStringLiteral("Door")},
                         {{kEncoder, 2}, QStringLiteral("Yard")},
                         {{kEncoder, 3}, QStringLiteral("Gate")}};
    // A decoder of type 3 shows no 16:9 camera.
    environment.inputTypes[{kEncoder, 2}] = 16;
    Make2x2(false, 3);
    ASSERT_TRUE(RightClick(1, {Qt::Key_Escape}));
    EXPECT_EQ(Texts(wall->GetSubMenu()), (std::vector<QString>{QStringLiteral("Door"), QStringLiteral("Gate")}));

    // Without a user the list is empty, but the menu keeps its three entries. The menu is built
    // anew for each click, so the window need not be told of the change.
    environment.user = false;
    ASSERT_TRUE(RightClick(1, {Qt::Key_Escape}));
    EXPECT_TRUE(Texts(wall->GetSubMenu()).empty());
    EXPECT_EQ(Texts(wall->GetMenu()).size(), 3u);
}

TEST_F(Wall, AnOfferedCameraGoesOnTheClickedCellWithItsStream)
{
    environment.cameras = {Camera(kEncoder, 1), Camera(kEncoder, 2)};
    // The offered camera itself has stream 0. The stream 2 in the put must therefore come from
    // asking the environment when the entry is chosen.
    environment.streams[{kEncoder, 2}] = 2;
    Tap& tap = Make2x2(false);
    // The second camera of the sub-menu.
    ASSERT_TRUE(RightClick(4, {Qt::Key_Down, Qt::Key_Right, Qt::Key_Down, Qt::Key_Return}));
    ASSERT_EQ(tap.puts.size(), 1u);
    // The click was on cell 4, which is cameras[3]. The check after it makes sure that the camera
    // did not land in the first tile.
    EXPECT_EQ(tap.puts[0].cameras[3], Camera(kEncoder, 2, 2));
    EXPECT_FALSE(tap.puts[0].cameras[0].IsValid());
}

// ---- drags ----

struct OverCase {
    const char* name;
    std::vector<DragItem> items;
    bool copy;
};
class DragOver : public Wall, public ::testing::WithParamInterface<OverCase> {
protected:
    void SetUp() override
    {
        // The base comes first because it creates the tour, whose address goes into shownSequences
        // below.
        Wall::SetUp();
        environment.views = {{QStringLiteral("Lobby"), &lobby}, {QStringLiteral("Hall"), &hall}};
        // Hall is stored but not listed here, which separates a view the output may not show from
        // one that does not exist, such as "Exit".
        environment.shownViews = {&lobby};
        environment.shownSequences = {tour.get()};
        environment.disabled = {{kEncoder, 4}};
    }
    CTNXView lobby{2}, hall{2};
};

QByteArray BlockOf(const std::vector<DragItem>& items)
{
    // Block is called with a braced list, so the vector has to be spelled out by its size. The
    // list must hold one to three items, as the default branch reads three.
    switch (items.size()) {
    case 1:
        return Block({items[0]});
    case 2:
        return Block({items[0], items[1]});
    default:
        return Block({items[0], items[1], items[2]});
    }
}

TEST_P(DragOver, OffersACopyOnlyOfWhatTheOutputCanShow)
{
    Make2x2(false);
    Dragging drag(Window(), BlockOf(GetParam().items));
    drag.Enter(Centre(k2x2[0]));
    // The answer is taken from a move to cell 2 after entering on cell 1, so it is the one for a
    // drag in progress.
    EXPECT_EQ(drag.Move(Centre(k2x2[1])), GetParam().copy ? Qt::CopyAction : Qt::IgnoreAction);
    // Between the cells nothing is offered.
    EXPECT_EQ(drag.Move(QPoint(101, 40)), Qt::IgnoreAction);
}

// The first camera of a known device that is no recorder settles the answer, even if a listed view
// stands before it: Lobby with disabled input 4 is refused. Cameras of recorders or unknown
// devices are passed over, so the door or the tour behind them still counts. With two usable
// cameras the first wins, as input 2 does over the disabled input 4.
INSTANTIATE_TEST_SUITE_P(
    Items, DragOver,
    ::testing::Values(OverCase{"AListedView", {kLobby}, true},
                      OverCase{"AViewNotListed", {{kDragStoredView, QStringLiteral("Hall")}}, false},
                      OverCase{"AViewNotStored", {{kDragStoredView, QStringLiteral("Exit")}}, false},
                      OverCase{"AListedSequence", {kTour}, true}, OverCase{"AnEnabledCamera", {kDoor}, true},
                      OverCase{"ACameraOfTheKindsFiveAndEight",
                               {{kDragCamera5, {}, kEncoder, 2}, {kDragCamera8, {}, kEncoder, 4}},
                               true},
                      OverCase{"ADisabledCamera", {{kDragCamera8, {}, kEncoder, 4}}, false},
                      OverCase{"TheFirstCameraDecidesOverAListedView", {kLobby, {kDragCamera, {}, kEncoder, 4}}, false},
                      OverCase{"ARecordersCameraDecidesNothing", {{kDragCamera, {}, kRecorder, 1}, kDoor}, true},
                      OverCase{"ACameraOfAnUnknownDeviceDecidesNothing",
                               {{kDragCamera, {}, QStringLiteral("enc://10.6.0.9"), 1}, kTour},
                               true},
                      OverCase{"OtherKinds", {{kDragDevice, {}, kEncoder}, {kDragTrack, {}, kEncoder, 1}}, false}),
    [](const auto& test) { return std::string(test.param.name); });

// A cell-mode window over a 2x2 output whose second channel shows the camera "Door" of a device
// the model knows (under the address the channel shows) and whose third one a camera it does not.
class WallCells : public Wall {
protected:
    void SetUp() override
    {
        Wall::SetUp();
        Tap& tap = Place2x2();
        ASSERT_TRUE(TNX::Net::ShowOnChannel(kHost, 1, 2, QStringLiteral("10.6.0.1"), 1));
        ASSERT_TRUE(TNX::Net::ShowOnChannel(kHost, 1, 3, QStringLiteral("10.9.0.1"), 3));
        environment.devices[QStringLiteral("http://10.6.0.1")] = 100;
        environment.names[{QStringLiteral("http://10.6.0.1"), 1}] = QStringLiteral("Door");
        Make(false, &tap);
        wall->SetDisplayMode(2, false);
    }
};

// The tooltip names the camera that the cell shows at present, not the one being dragged.
TEST_F(WallCells, DraggingOverTheCellsHighlightsTheOneUnderTheDragWithItsCamerasName)
{
    Dragging drag(Window(), Block({kDoor}));
    drag.Enter(Centre(k2x2[1]));
    EXPECT_EQ(wall->GetHoveredCell(), 2);
    EXPECT_EQ(wall->GetTooltip().GetText(), QStringLiteral("Door"));
    QImage expected = Grid(k2x2);
    // The highlight is a band in the active colour around the grown cell, drawn over an otherwise
    // unchanged grid.
    Band(expected, Grown(k2x2[1]), kColours.ActiveColor);
    EXPECT_TRUE(guitest::SameImage(Shown(), expected));

    // A camera the model does not know is named by its device and number.
    drag.Move(Centre(k2x2[2]));
    EXPECT_EQ(wall->GetHoveredCell(), 3);
    EXPECT_EQ(wall->GetTooltip().GetText(), kCamA + QStringLiteral("/3"));
    // The expected picture starts from a fresh grid, so a highlight left on cell 2 would make the
    // comparison fail.
    expected = Grid(k2x2);
    Band(expected, Grown(k2x2[2]), kColours.ActiveColor);
    EXPECT_TRUE(guitest::SameImage(Shown(), expected));

    drag.Move(Centre(k2x2[3]));
    // Channel 4 shows no camera, so the name of the previous cell must be cleared and not kept.
    EXPECT_TRUE(wall->GetTooltip().GetText().isEmpty());
    drag.Drop(Centre(k2x2[3]));
    // The drop ends the drag: no cell stays highlighted.
    EXPECT_EQ(wall->GetHoveredCell(), 0);
    EXPECT_TRUE(guitest::SameImage(Shown(), Grid(k2x2)));
}

TEST_F(WallCells, ADragThatLeavesTakesTheHighlightAndTheNameWithIt)
{
    Dragging drag(Window(), Block({kDoor}));
    drag.Enter(Centre(k2x2[1]));
    ASSERT_EQ(wall->GetHoveredCell(), 2);
    // Accepts a tooltip that has its text but is not up yet, so the test does not hang on the
    // moment it appears.
    ASSERT_TRUE(wall->GetTooltip().IsActive() || !wall->GetTooltip().GetText().isEmpty());
    drag.Leave();
    EXPECT_EQ(wall->GetHoveredCell(), 0);
    EXPECT_FALSE(wall->GetTooltip().IsActive());
    EXPECT_TRUE(guitest::SameImage(Shown(), Grid(k2x2)));
}

// ---- drops ----

TEST_F(Wall, ACameraOfARecorderChangesNothingButTheSequencerStops)
{
    // A drag over the window passes over a recorder's camera and lets the next item decide, but a
    // drop ends at it.
    Tap& tap = Make2x2(false);
    wall->SetSequencer(&sequencer);
    sequencer.running = true;
    // The recorder's camera ends the drop: the camera after it is not taken either.
    DropOn(2, Block({{kDragCamera, {}, kRecorder, 1}, kDoor}));
    EXPECT_TRUE(tap.puts.empty());
    EXPECT_EQ(sequencer.calls, std::vector<std::string>{"Stop"});
    // The drop data must be gone even though the drop put nothing on the output.
    EXPECT_FALSE(wall->HasDropData());
}

struct CameraDropCase {
    const char* name;
    // The fifth value of the dragged item, which is the stream it asks for. With 0 the wall takes
    // the device's stream, here 2; with 3 it keeps 3.
    std::int32_t b;
    LONG stream;
};
class CameraDrop : public Wall, public ::testing::WithParamInterface<CameraDropCase> {};

TEST_P(CameraDrop, PutsTheCameraOnItsCellWithTheItemsOrTheDevicesStream)
{
    environment.streams[{kEncoder, 1}] = 2;
    Tap& tap = Place2x2();
    ASSERT_TRUE(TNX::Net::ShowOnChannel(kHost, 1, 1, QStringLiteral("10.9.0.1"), 3));
    Make(false, &tap);
    wall->SetDisplayMode(2, false);
    wall->SetSequencer(&sequencer);
    EXPECT_TRUE(DropOn(3, Block({{kDragCamera, {}, kEncoder, 1, GetParam().b}})));
    ASSERT_EQ(tap.puts.size(), 1u);
    EXPECT_EQ(tap.puts[0].layout, 2);
    EXPECT_TRUE(tap.puts[0].disconnectEmpty);
    // Only tile 3 is new. Camera A on channel 1 is carried over in the same put, since
    // disconnectEmpty would otherwise cut it off.
    EXPECT_EQ(Tiles(tap.puts[0].cameras),
              (std::vector<QString>{kCamA + QStringLiteral("/3/0"), "-",
                                    kEncoder + QStringLiteral("/1/%1").arg(GetParam().stream), "-"}));
    EXPECT_EQ(sequencer.calls, std::vector<std::string>{"Stop"});
}

INSTANTIATE_TEST_SUITE_P(Streams, CameraDrop,
                         ::testing::Values(CameraDropCase{"TheItemsStream", 3, 3},
                                           CameraDropCase{"TheDevicesStream", 0, 2}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(Wall, ADroppedSequenceIsLoadedAndStarted)
{
    Make2x2(false);
    wall->SetSequencer(&sequencer);
    DropOn(1, Block({kTour, kDoor}));
    // The old sequence is stopped and cleared before the new one is loaded and started, so the
    // order of the calls is part of the check. The tour is the first item and is the one acted on,
    // though a camera follows it.
    EXPECT_EQ(sequencer.calls, (std::vector<std::string>{"Stop", "Clear", "Load", "Start"}));
    EXPECT_EQ(sequencer.loaded, std::vector<ISequence*>{tour.get()});
}

TEST_F(Wall, ADroppedViewGoesOnTheOutput)
{
    // The view brings its own layout, 4, and a camera in tile 2. The window was at layout 2, so
    // the put and the device have to change to "4x4".
    CTNXView lobby(4);
    lobby.SetCamera(2, Camera(kEncoder, 2));
    environment.views[QStringLiteral("Lobby")] = &lobby;
    Tap& tap = Make2x2(false);
    DropOn(1, Block({kLobby, kDoor}));
    // The single put is the view's: the camera that follows it in the block is not put on the
    // output as well.
    ASSERT_EQ(tap.puts.size(), 1u);
    EXPECT_EQ(tap.puts[0].layout, 4);
    EXPECT_EQ(tap.puts[0].cameras[1], Camera(kEncoder, 2));
    EXPECT_TRUE(tap.puts[0].disconnectEmpty);
    EXPECT_EQ(TNX::Net::OutputLayout(kHost, 1), QStringLiteral("4x4"));
}

TEST_F(Wall, WithoutAProfileViewsAndSequencesGiveWayToTheNextItem)
{
    CTNXView lobby(4);
    environment.views[QStringLiteral("Lobby")] = &lobby;
    environment.profile = false;
    Tap& tap = Make2x2(false);
    wall->SetSequencer(&sequencer);
    // Neither the view nor the tour can be found without a profile, so the drop moves on to the
    // third item. Camera 1 lands on the target, cell 2.
    DropOn(2, Block({kLobby, kTour, kDoor}));
    ASSERT_EQ(tap.puts.size(), 1u);
    EXPECT_EQ(tap.puts[0].cameras[1], Camera(kEncoder, 1));
    // Passing over two items must not repeat the stop, nor leave a trace of a Clear or Load from
    // the tour.
    EXPECT_EQ(sequencer.calls, std::vector<std::string>{"Stop"});
}

TEST_F(Wall, ACameraOfAnUnknownDeviceEndsTheDrop)
{
    Tap& tap = Make2x2(false);
    wall->SetSequencer(&sequencer);
    // As with a recorder, an unknown device ends the drop although a drag over the window skips
    // it. The door behind it is not used, but the sequencer has been stopped by then.
    DropOn(2, Block({{kDragCamera, {}, QStringLiteral("enc://10.6.0.9"), 1}, kDoor}));
    EXPECT_TRUE(tap.puts.empty());
    EXPECT_EQ(sequencer.calls, std::vector<std::string>{"Stop"});
}

// ---- the monitor under the mouse ----

TEST_F(Wall, AMonitorTellsItsOwnerOfClicksAndHoversAndShowsTheOutputsName)
{
    Counter clicks, hovers;
    Make2x2(true);
    wall->SetClickNotification(&clicks);
    wall->SetHoverNotification(&hovers);
    guitest::Move(Window(), QPoint(60, 40));
    // The second move differs by one pixel, so the pointer is seen moving inside the window and
    // not just entering it.
    guitest::Move(Window(), QPoint(61, 41));
    // The hover is reported some time after the moves, so the test waits for the first sender
    // instead of checking at once.
    ASSERT_TRUE(guitest::WaitFor([&] { return !hovers.senders.empty(); }));
    EXPECT_EQ(hovers.senders.front(), static_cast<void*>(wall));
    EXPECT_EQ(wall->GetTooltip().GetText(), QStringLiteral("Monitor A"));
    EXPECT_TRUE(guitest::WaitFor([&] { return wall->GetTooltip().IsActive(); }));
    guitest::Click(Window(), QPoint(61, 41));
    EXPECT_EQ(clicks.senders, std::vector<void*>{wall});

    // A restricted monitor without the right neither reports clicks nor hovers.
    guitest::Move(main.GetSafeHwnd(), QPoint(230, 180));
    EXPECT_TRUE(guitest::WaitFor([&] { return !wall->GetTooltip().IsActive(); }));
    wall->SetUnrestricted(false);
    hovers.senders.clear();
    guitest::Move(Window(), QPoint(60, 40));
    guitest::Move(Window(), QPoint(61, 41));
    guitest::Click(Window(), QPoint(61, 41));
    // The condition never holds, so this lets the full 400 ms pass with messages handled. A hover
    // that came late would then be in the list.
    guitest::WaitFor([] { return false; }, 400ms);
    EXPECT_TRUE(hovers.senders.empty());
    // Still the one click from before the monitor was restricted.
    EXPECT_EQ(clicks.senders.size(), 1u);
}

} // namespace
