// The sequencers over a player window whose tiles keep only their camera, over a fake decoder
// output and over the process's own model (a device of four inputs, a user and its profile):
// the steps of a list of views and the camera steps of a single view, the titles, the dwell
// period, the list built from a stored sequence, the events and their observers, and the lists
// changed while a step is under way. Ticks go through the dwell timer's own handler.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "common/trace.h"
#include "model/device.h"
#include "model/modelstore.h"
#include "model/system.h"
#include "model/user.h"
#include "model/userprofile.h"
#include "model/usersequence.h"
#include "model/usersetup.h"
#include "model/userview.h"
#include "platform/ui/winuser.h"
#include "player/playerwnd.h"
#include "player/sequencer.h"
#include "player/tests/fakecameo.h"
#include "testsupport/fakelog.h"
#include "testsupport/guidriver.h"
#include "testsupport/player/archive.h"
#include "testsupport/pump.h"
#include "view/tnxview.h"

#include "namedview.h"

namespace {

using namespace Qt::StringLiterals;

// These are layout codes, not tile counts: a view of layout 2 has four tiles. Code that needs the
// number of tiles asks the view or `TileCountOf`.
constexpr int kOneTile = 1, kFourTiles = 2;
const CameoColourScheme kColours = {0x362925, 0xFFFFFF, 0x523E38, 0xFF8C00, 0x523E38};

using playerfakes::Tile;

// One told step, copied into values that stay readable after the view has gone. The target is a
// plain `void*` so that the player's and the wall's records share this one type.
struct Step {
    void* target;
    ISDKView* view;
    QString name; // the view's, read when the step was told
    // -1 when a whole view was shown; while one view is stepped camera by camera, the camera's
    // rank counted from 1.
    int position;
    bool alive; // the view was a live object then
};

// What the observers of either sequencer hear; `then` runs after each event is recorded.
template <class Target> struct Heard {
    std::vector<int> counts;
    // The target and the running state, in the order they were told. The tests compare the whole
    // vector, so a repeated event shows up as well.
    std::vector<std::pair<void*, bool>> modes;
    std::vector<Step> steps;
    // Empty unless a test sets it. It lets a test act on the sequencer from inside an event, where
    // changes to lists and observers are hardest.
    std::function<void()> then;

    void List(int count)
    {
        counts.push_back(count);
        Then();
    }
    void Mode(Target* target, bool running)
    {
        modes.emplace_back(target, running);
        Then();
    }
    void Advanced(Target* target, ISDKView* view, int position)
    {
        // The downcast relies on the sequencer handing out `CTNXView` objects. The tracker is then
        // asked for the object's serial, and 0 means no live object is at that address.
        const CObjectTracker* own = static_cast<CTNXView*>(view);
        steps.push_back({target, view, view->GetName(), position, CObjectTracker::SerialOf(own) != 0});
        Then();
    }
    // Called after the event is stored, so a hook that looks at `steps` or `modes` already finds
    // the event it runs in.
    void Then()
    {
        if (then)
            then();
    }
};

// Joins the player's event interface to the shared recorder: the interface's overrides only pass
// on to `Heard`, so both kinds of sequencer are judged by the same records.
struct PlayerHeard final : ISDKSequencerEvents, Heard<ISDKPlayer> {
    void SequenceListChanged(int count) override { List(count); }
    void SequenceModeChange(ISDKPlayer* p, bool running) override { Mode(p, running); }
    void SequenceAdvanced(ISDKPlayer* p, ISDKView* view, int position) override { Advanced(p, view, position); }
};

struct WallHeard final : ISDKMonitorWallSequencerEvents, Heard<ISDKVideoOutput> {
    void SequenceListChanged(int count) override { List(count); }
    void SequenceModeChange(ISDKVideoOutput* o, bool running) override { Mode(o, running); }
    void SequenceAdvanced(ISDKVideoOutput* o, ISDKView* view, int position) override { Advanced(o, view, position); }
};

// A decoder output that keeps what it was told to show.
struct Output final : ISDKVideoOutput {
    // The view's values are copied at the call, because the test compares them later, when the
    // view handed in may have changed or gone.
    struct Shown {
        int layout;
        QString name;
        CameraId first;
        bool disconnectEmpty;
    };
    std::vector<Shown> shown;
    QString name = QStringLiteral("Wall 1");
    std::vector<int> modes;
    void AttachObserver(ISDKVideoOutputEvents*) override {}
    void DetachObserver(ISDKVideoOutputEvents*) override {}
    ISDKDeviceProxy* GetDevice() override { return nullptr; }
    int GetNumber() const override { return 0; }
    const QString& GetName() const override { return name; }
    IUnknown* GetIUnknown() override { return nullptr; }
    void SetView(ISDKView* view, bool disconnectEmpty) override
    {
        // Only tile 1's camera is kept, which is enough to tell the tests' views apart. The view
        // itself is not held, and `GetView` goes on answering null.
        shown.push_back({view->GetLayout(), view->GetName(), view->GetCamera(1), disconnectEmpty});
    }
    ISDKView* GetView() override { return nullptr; }
    const std::vector<int>& GetDisplayModes() const override { return modes; }
    int GetCurrentDisplayMode() override { return 0; }
    bool IsDisplayModeSupported(int) const override { return true; }
};

// Runs one dwell period's work at once by calling the timer's own callback, so no test has to
// wait. A stopped timer has no callback; the assertion then leaves this function only, and the
// calling test goes on with a recorded failure.
template <class Sequencer> void Tick(Sequencer& sequencer)
{
    CTimer& timer = sequencer.GetTimer();
    ASSERT_NE(timer.GetCallback(), nullptr) << "the timer is not running";
    timer.GetCallback()->Notify(&timer);
}

// Builds the model first, then a player over it, then the player's sequencer with `heard`
// attached, so that a test starts with an empty list and no events. The sequencer has no player
// yet: each test calls `SetPlayer` itself, which lets one test start without it.
class Sequencers : public ::testing::Test {
protected:
    void SetUp() override
    {
        guitest::EnsureApplication();
        system = GetSystemSetup();
        ASSERT_NE(system, nullptr);
        IDevice* added = system->AddDevice(CUri(QStringLiteral("tcp://10.7.0.1")), QStringLiteral("enc-1"),
                                           QStringLiteral("Gate"), QString(), 5);
        // The item count and the preferred stream are set on the concrete model class, so the
        // interface pointer has to be cast back.
        gate = dynamic_cast<CModelDevice*>(added);
        ASSERT_NE(gate, nullptr);
        // Four inputs make input 5 one the device does not have, which the stored sequence test
        // relies on.
        gate->SetItemCount(kItemVideoInput, 4);
        // Input 3 gets a stream of its own, so a camera built without asking the device for its
        // stream would compare unequal.
        gate->SetPreferredStream(3, 2);
        // Input 2 has a configured name; the others are named after the device.
        ASSERT_TRUE(GetModelStore()->Set(gate->GetKey(),
                                         KeyValuePair(QStringLiteral("VideoInput(2).Name"), QStringLiteral("Lobby"))));
        user = system->AddUser(70, QStringLiteral("operator"), QStringLiteral("pw"), 0);
        ASSERT_NE(user, nullptr);
        // The user has to be current before the profile is asked for. The pointer kept here is
        // used later even while a test has set no current user.
        GetUserSetup()->SetCurrentUser(user, false);
        profile = GetUserSetup()->GetCurrentProfile();
        ASSERT_NE(profile, nullptr);
        // The window timer stays out of the way of the ticks a test gives.
        profile->SetSequenceDwellTime(60);

        ASSERT_TRUE(main.CreateEx(0, nullptr, u"Main", WS_POPUP, 0, 0, 420, 320, nullptr, nullptr));
        environment.known = true;
        // The factory makes tiles that only keep their camera, so a step can be checked through
        // `GetCamID` without a picture being decoded.
        player = new CTNXPlayerWnd(
            kColours, 0, 12, &environment,
            [](CWnd*, UINT n, CTNXPlaybackController*, const CameoColourScheme&) { return std::make_unique<Tile>(n); });
        ASSERT_TRUE(player->Create(CRect(0, 0, 402, 302), &main, 100));
        // What the player shows before any sequence.
        CTNXView empty(kOneTile);
        // Gives the player a known one-tile layout without cameras. Tests that expect nothing to
        // be shown compare against it, and a first view of four tiles is a change of layout.
        player->SetView(&empty, true);
        sequencer = std::make_unique<CTNXSequencer>();
        sequencer->AttachObserver(&heard);
    }
    void TearDown() override
    {
        // The sequencers go first, while the player, the model and `heard` still exist: the
        // player's sequencer tells its observers of an emptied list as it goes. The player is then
        // destroyed before its parent window, and the model last.
        sequencer.reset();
        wall.reset();
        // A fatal failure in `SetUp` still leads here, so the player and the window may not have
        // been created.
        if (player)
            player->Destroy();
        player = nullptr;
        if (main.GetSafeHwnd())
            main.DestroyWindow();
        vt::testing::PumpPending();
        DestroySystemSetup();
    }

    // Input numbers start at 1. The device's preferred stream is part of the camera, so input 3
    // comes out with stream 2, as the model would give it.
    CameraId Input(int n) const
    {
        return CameraId(gate->GetKey(), static_cast<ULONG>(n), CameraId::typeVideo, gate->GetPreferredStream(n));
    }
    // The interface takes a pointer to non-const. The sequencer keeps a copy, so the caller's view
    // may go afterwards.
    void Add(const CTNXView& view) { sequencer->AddViewToSequenceList(const_cast<CTNXView*>(&view), nullptr); }
    // The player's layout and the camera of each of its tiles.
    std::pair<int, std::vector<CameraId>> Shown() const
    {
        std::vector<CameraId> cameras;
        // Tiles are numbered from 1. Empty tiles are listed too, so a camera left behind in one of
        // them makes the comparison fail.
        for (int n = 1; n <= CTNXView::TileCountOf(player->GetDisplayMode()); ++n)
            cameras.push_back(player->GetCamID(n));
        return {player->GetDisplayMode(), cameras};
    }
    // The same shape as `Shown`, for a view. A four-tile view of inputs 1 and 2 gives layout 2
    // with four entries, the last two being empty cameras.
    static std::pair<int, std::vector<CameraId>> Of(const CTNXView& view)
    {
        std::vector<CameraId> cameras;
        for (int n = 1; n <= view.GetCameoCount(); ++n)
            cameras.push_back(view.GetCamera(n));
        return {view.GetLayout(), cameras};
    }

    ISystem* system = nullptr;
    CModelDevice* gate = nullptr;
    IUser* user = nullptr;
    IUserProfile* profile = nullptr;
    playertest::ArchiveEnvironment environment;
    CWnd main;
    CTNXPlayerWnd* player = nullptr;
    std::unique_ptr<CTNXSequencer> sequencer;
    PlayerHeard heard;
    // Created only by the tests that need it. It outlives the test body, so an observer local to a
    // test must be detached before the test returns.
    std::unique_ptr<CTNXMonitorWallSequencer> wall;
};

// ---- starting, stepping and stopping

TEST_F(Sequencers, AStartNeedsAPlayerAndThenRunsAlsoOverAnEmptyList)
{
    // Without a player the start is refused outright: no running state, no event and no timer.
    sequencer->StartSequence();
    EXPECT_FALSE(sequencer->IsSequenceRunning());
    EXPECT_TRUE(heard.modes.empty());
    EXPECT_EQ(sequencer->GetTimer().GetCallback(), nullptr);

    sequencer->SetPlayer(player);
    sequencer->StartSequence();
    EXPECT_TRUE(sequencer->IsSequenceRunning());
    // The cast matters because addresses are compared as `void*`: the interface part of the player
    // need not lie at the address of the player object.
    EXPECT_EQ(heard.modes, (std::vector<std::pair<void*, bool>>{{static_cast<ISDKPlayer*>(player), true}}));
    const auto before = Shown();
    // With nothing in the list a tick shows nothing and tells no step, and `AdvanceSequence`
    // reports false, yet the timer stays in place for the second tick.
    for (int i = 0; i < 2; ++i) {
        Tick(*sequencer);
        EXPECT_FALSE(sequencer->AdvanceSequence());
    }
    EXPECT_TRUE(heard.steps.empty());
    EXPECT_EQ(Shown(), before);

    // A second start of a running sequence changes nothing.
    sequencer->StartSequence();
    EXPECT_EQ(heard.modes.size(), 1u);
}

// The start itself shows the first view, so three steps take two ticks: A, B, then A again once
// the end of the list is passed.
TEST_F(Sequencers, TwoViewsTakeTurnsEachTitledWithItsName)
{
    const auto a = NamedView(kFourTiles, QStringLiteral("A"), {Input(1), Input(2)});
    const auto b = NamedView(kOneTile, QStringLiteral("B"), {Input(3)});
    sequencer->SetPlayer(player);
    Add(*a);
    Add(*b);
    // Alone, the first view counts its cameras.
    EXPECT_EQ(heard.counts, (std::vector<int>{2, 2}));
    EXPECT_TRUE(sequencer->IsSequenceAvailable());

    sequencer->StartSequence();
    const std::vector<const CTNXView*> expected = {a.get(), b.get(), a.get()};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Step 0 was already made by `StartSequence`; a tick here would skip A.
        if (i > 0)
            Tick(*sequencer);
        SCOPED_TRACE(i);
        EXPECT_EQ(Shown(), Of(*expected[i]));
        EXPECT_EQ(player->GetTitleText(), expected[i]->GetName());
        ASSERT_EQ(heard.steps.size(), i + 1);
        const Step& step = heard.steps.back();
        EXPECT_EQ(step.target, static_cast<ISDKPlayer*>(player));
        EXPECT_EQ(step.name, expected[i]->GetName());
        // With more than one entry whole views are shown, so there is no camera rank to tell.
        EXPECT_EQ(step.position, -1);
        EXPECT_NE(step.view, expected[i]) << "the sequencer shows its own copy";
    }
    // Coming round again shows the same stored entry, not a fresh copy made for the step.
    EXPECT_EQ(heard.steps[0].view, heard.steps[2].view);
    EXPECT_EQ(heard.modes, (std::vector<std::pair<void*, bool>>{{static_cast<ISDKPlayer*>(player), true}}));
}

// A single view is stepped camera by camera in one tile; the position is the camera's rank among
// the view's cameras. The title is the camera's name while the tiles show no decoration.
struct CameraWalk {
    const char* name;
    int decoration;
    // The expected player title for each of the four steps, in the order of the inputs the test
    // walks through.
    std::vector<QString> titles;
};
class CameraSteps : public Sequencers, public ::testing::WithParamInterface<CameraWalk> {};

TEST_P(CameraSteps, OneViewShowsItsCamerasOneByOneSkippingAnEmptyTile)
{
    const CameraWalk& c = GetParam();
    const auto view = NamedView(kFourTiles, QString(), {Input(1), Input(2), CameraId(), Input(4)});
    sequencer->SetPlayer(player);
    player->SetCameoDecoration(c.decoration);
    Add(*view);
    // Four tiles but three cameras: the empty tile is not counted.
    EXPECT_EQ(heard.counts, std::vector<int>{3});
    EXPECT_TRUE(sequencer->IsSequenceAvailable());

    sequencer->StartSequence();
    const std::vector<int> inputs = {1, 2, 4, 1};
    // The rank leaves out empty tiles: input 4 sits in tile 4 but is the third camera, so its
    // position is 3. After it the walk returns to position 1.
    const std::vector<int> positions = {1, 2, 3, 1};
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (i > 0)
            Tick(*sequencer);
        SCOPED_TRACE(i);
        EXPECT_EQ(Shown(), (std::pair<int, std::vector<CameraId>>{kOneTile, {Input(inputs[i])}}));
        EXPECT_EQ(player->GetTitleText(), c.titles[i]);
        ASSERT_EQ(heard.steps.size(), i + 1);
        EXPECT_EQ(heard.steps.back().position, positions[i]);
        EXPECT_EQ(heard.steps.back().view, heard.steps.front().view) << "the list's view, not the one shown";
        // The player shows one tile at this moment, while the observers are given the list's own
        // view with its four tiles.
        EXPECT_EQ(heard.steps.back().view->GetCameoCount(), 4);
    }
}

// "Lobby" is the name stored for input 2; the others are made of the device's name and the input
// number. With decoration on, the player's title is expected to stay empty at every step.
INSTANTIATE_TEST_SUITE_P(
    Decorations, CameraSteps,
    ::testing::Values(CameraWalk{"Undecorated", 0, {u"Gate/1"_s, u"Lobby"_s, u"Gate/4"_s, u"Gate/1"_s}},
                      CameraWalk{"Decorated", 2, {QString(), QString(), QString(), QString()}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(Sequencers, AViewWithoutACameraShowsNothingAndTheTimerGoesOn)
{
    // A camera input numbered 0 is no camera.
    const auto view = NamedView(kFourTiles, QStringLiteral("Dark"),
                                {CameraId(), CameraId(gate->GetKey(), 0, CameraId::typeVideo, 0)});
    sequencer->SetPlayer(player);
    Add(*view);
    // Neither the empty camera nor the one numbered 0 counts, so the observers hear a list of
    // nothing.
    EXPECT_EQ(heard.counts, std::vector<int>{0});
    const auto before = Shown();
    sequencer->StartSequence();
    Tick(*sequencer);
    EXPECT_EQ(Shown(), before);
    EXPECT_TRUE(heard.steps.empty());
    // Having nothing to show does not end the sequence.
    EXPECT_TRUE(sequencer->IsSequenceRunning());
    EXPECT_NE(sequencer->GetTimer().GetCallback(), nullptr);
}

TEST_F(Sequencers, AStopKeepsTheListAndTheNextStartBeginsAtTheFirstView)
{
    const auto a = NamedView(kOneTile, QStringLiteral("A"), {Input(1)});
    const auto b = NamedView(kOneTile, QStringLiteral("B"), {Input(2)});
    const auto hall = NamedView(kOneTile, QStringLiteral("Hall"), {Input(3)});
    sequencer->SetPlayer(player);
    Add(*a);
    Add(*b);
    sequencer->StartSequence();
    // While the sequence runs the player leaves the titles to it.
    player->SetView(hall.get(), true);
    // Hall was put on the player directly, yet the title is still that of the sequence's current
    // step.
    EXPECT_EQ(player->GetTitleText(), u"A"_s);
    Tick(*sequencer);
    EXPECT_EQ(player->GetTitleText(), u"B"_s);

    sequencer->StopSequence();
    // The second stop has nothing left to end but still tells its observers, which is why two
    // false states are expected below.
    sequencer->StopSequence();
    EXPECT_FALSE(sequencer->IsSequenceRunning());
    EXPECT_EQ(sequencer->GetTimer().GetCallback(), nullptr);
    const auto p = static_cast<ISDKPlayer*>(player);
    EXPECT_EQ(heard.modes, (std::vector<std::pair<void*, bool>>{{p, true}, {p, false}, {p, false}}));
    // A stopped sequence cannot be advanced by hand either.
    EXPECT_FALSE(sequencer->AdvanceSequence());
    // The player titles its views again.
    player->SetView(hall.get(), true);
    EXPECT_EQ(player->GetTitleText(), u"Hall"_s);

    sequencer->StartSequence();
    // The stop came while B was showing. The start goes back to A instead of carrying on from
    // there.
    EXPECT_EQ(Shown(), Of(*a));
    EXPECT_EQ(player->GetTitleText(), u"A"_s);
    // Stopping and starting leave the list alone, so only the two additions have been told.
    EXPECT_EQ(heard.counts, (std::vector<int>{1, 2}));
}

TEST_F(Sequencers, ClearingTheListWhileRunningKeepsItRunningOverNothing)
{
    const auto a = NamedView(kOneTile, QStringLiteral("A"), {Input(1)});
    const auto b = NamedView(kOneTile, QStringLiteral("B"), {Input(2)});
    sequencer->SetPlayer(player);
    Add(*a);
    Add(*b);
    sequencer->StartSequence();
    sequencer->ClearSequenceList();
    EXPECT_EQ(heard.counts, (std::vector<int>{1, 2, 0}));
    EXPECT_TRUE(sequencer->IsSequenceRunning());
    Tick(*sequencer);
    // Clearing does not blank the player: the last step's view stays up, and the tick finds
    // nothing to replace it with.
    EXPECT_EQ(Shown(), Of(*a));
    EXPECT_EQ(heard.steps.size(), 1u);
    EXPECT_FALSE(sequencer->IsSequenceAvailable());
}

// The profile holds seconds and the timer takes milliseconds, so 7 gives 7000. Without a current
// user, or with a dwell time of 0, the period is 5000.
TEST_F(Sequencers, ADwellTimeGivesThePeriodAndEachStartReadsItAgain)
{
    struct Case {
        const char* what;
        bool user;
        int dwell;
        int period;
    };
    const Case cases[] = {
        {"seven seconds", true, 7, 7000},
        {"a minute", true, 60, 60000},
        {"no user", false, 7, 5000},
        {"a time that gives no period", true, 0, 5000},
    };
    const auto a = NamedView(kOneTile, QStringLiteral("A"), {Input(1)});
    Add(*a);
    sequencer->SetPlayer(player);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        profile->SetSequenceDwellTime(c.dwell);
        // The profile holds 7 also in the case without a user. A period of 5000 there shows that
        // the value is not read when no user is current.
        GetUserSetup()->SetCurrentUser(c.user ? user : nullptr, false);
        sequencer->StartSequence();
        EXPECT_TRUE(sequencer->IsSequenceRunning());
        EXPECT_EQ(sequencer->GetTimer().GetElapse(), c.period);
        // Needed before the next case: starting a sequence that already runs changes nothing, so
        // the old period would remain.
        sequencer->StopSequence();
    }
}

// ---- the list

struct ListCase {
    // One list fed to both sequencers. With a single entry the player's counts the cameras in it,
    // as it can step through them, while the wall's counts entries. From two entries on both count
    // entries. A sequence is available from a count of two.
    const char* name;
    // Views of layout and cameras; a view without tiles stands for a camera added alone.
    std::vector<std::pair<int, std::vector<int>>> entries;
    bool available;
    std::vector<int> counts;
    bool wallAvailable;
    std::vector<int> wallCounts;
};
class Lists : public Sequencers, public ::testing::WithParamInterface<ListCase> {};

TEST_P(Lists, AvailabilityAndTheCountsTheObserversHear)
{
    const ListCase& c = GetParam();
    wall = std::make_unique<CTNXMonitorWallSequencer>();
    WallHeard wallHeard;
    wall->AttachObserver(&wallHeard);
    std::vector<std::unique_ptr<CTNXView>> views;
    for (const auto& [layout, inputs] : c.entries) {
        std::vector<CameraId> cameras;
        // In the table 0 stands for an empty tile.
        for (int n : inputs)
            cameras.push_back(n ? Input(n) : CameraId());
        // Layout 0 marks an entry added as a camera; only its first input is used, so such an
        // entry must name one.
        if (layout == 0) {
            sequencer->AddCameraToSequenceList(cameras.front(), nullptr);
            wall->AddCameraToSequenceList(cameras.front(), nullptr);
            continue;
        }
        views.push_back(NamedView(layout, QString(), cameras));
        sequencer->AddViewToSequenceList(views.back().get(), nullptr);
        wall->AddViewToSequenceList(views.back().get(), nullptr);
    }
    EXPECT_EQ(sequencer->IsSequenceAvailable(), c.available);
    EXPECT_EQ(heard.counts, c.counts);
    EXPECT_EQ(wall->IsSequenceAvailable(), c.wallAvailable);
    EXPECT_EQ(wallHeard.counts, c.wallCounts);
    // The wall lives until `TearDown`, after this local observer has gone out of scope.
    wall->DetachObserver(&wallHeard);
}

// A view of inputs 1, 0 and 2 counts as 2 for the player and 1 for the wall, so only the player
// has something to step through. In the last case the player's count falls from 3 to 2: three
// cameras of a lone view, then two entries.
INSTANTIATE_TEST_SUITE_P(
    Entries, Lists,
    ::testing::Values(ListCase{"OneOneTileView", {{kOneTile, {1}}}, false, {1}, false, {1}},
                      ListCase{"OneCamera", {{0, {2}}}, false, {1}, false, {1}},
                      ListCase{"OneViewOfTwoCameras", {{kFourTiles, {1, 0, 2}}}, true, {2}, false, {1}},
                      ListCase{"OneViewOfOneCamera", {{kFourTiles, {0, 0, 0, 3}}}, false, {1}, false, {1}},
                      ListCase{"TwoViews", {{kOneTile, {1}}, {kFourTiles, {1, 2}}}, true, {1, 2}, true, {1, 2}},
                      ListCase{"AViewAndACamera", {{kFourTiles, {1, 2, 3}}, {0, {4}}}, true, {3, 2}, true, {1, 2}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(Sequencers, TheEntriesAreCopiesThatHoldTheirObject)
{
    struct Object final : IUnknown {
        HRESULT QueryInterface(REFIID, void** ppv) override { return *ppv = nullptr, E_NOINTERFACE; }
        ULONG AddRef() override { return ++refs; }
        ULONG Release() override { return --refs; }
        // Starts at 1 for the test's own hold. The object lives on the stack, so `Release` only
        // counts and deletes nothing.
        ULONG refs = 1;
    } object;
    {
        const auto a = NamedView(kOneTile, QStringLiteral("A"), {Input(1)});
        sequencer->AddViewToSequenceList(a.get(), &object);
        sequencer->AddCameraToSequenceList(Input(2), &object);
        a->SetName(QStringLiteral("changed"));
    }
    // The test's own reference plus one for each of the two entries. The view they were given with
    // has already been destroyed.
    EXPECT_EQ(object.refs, 3u);
    sequencer->SetPlayer(player);
    sequencer->StartSequence();
    ASSERT_EQ(heard.steps.size(), 1u);
    EXPECT_EQ(heard.steps[0].name, u"A"_s) << "the view given was copied";
    // The pointer comes with a reference of its own, released below so that it does not upset the
    // counts that follow.
    IUnknown* held = heard.steps[0].view->GetObject();
    EXPECT_EQ(held, &object);
    held->Release();
    const ULONG before = object.refs;
    sequencer->ClearSequenceList();
    // Both entries let go of the object. With the first step showing, the count goes from 4 to 2:
    // the test's reference and that of the player's copy remain.
    EXPECT_EQ(object.refs, before - 2);
    // The player's copy of the step lets go of it too.
    CTNXView empty(kOneTile);
    player->SetView(&empty, true);
    EXPECT_EQ(object.refs, 1u);
}

// The camera of a stored sequence is taken when its device has the input, with the device's
// stream for it; its view when the profile holds it. The rest is left out.
TEST_F(Sequencers, AStoredSequenceOfTheNameBringsWhatTheModelKnows)
{
    const auto layout = NamedView(kFourTiles, QString(), {Input(1), Input(2)});
    IView* hall = profile->CreateView(QStringLiteral("Hall"), layout.get());
    ASSERT_NE(hall, nullptr);
    // Two of the six entries survive: input 3 and the view Hall. Input 5 is beyond the device's
    // four, the next device and the next view are not in the model, and type 7 is neither a camera
    // input nor a view.
    profile->CreateSequence(QStringLiteral("Tour"),
                            {{kSequenceVideoInput, gate->GetKey(), 3, {}},
                             {kSequenceVideoInput, gate->GetKey(), 5, {}},
                             {kSequenceVideoInput, u"tcp://10.99.0.1"_s, 1, {}},
                             {kSequenceView, hall->GetPath(), 0, {}},
                             {kSequenceView, u"{00000000-0000-0000-0000-000000000000}"_s, 0, {}},
                             {7, gate->GetKey(), 1, {}}});
    ISequence* tour = profile->GetSequence(0);
    ASSERT_NE(tour, nullptr);

    // Found by the name the user gave it, not by its section.
    sequencer->LoadSequence(tour->GetPath());
    sequencer->LoadSequence(QStringLiteral("Elsewhere"));
    EXPECT_TRUE(heard.counts.empty());

    sequencer->LoadSequence(QStringLiteral("Tour"));
    // One event for each entry taken: first a lone camera, then a list of two.
    EXPECT_EQ(heard.counts, (std::vector<int>{1, 2}));
    sequencer->SetPlayer(player);
    sequencer->StartSequence();
    // The stored entry names only the device and the input; stream 2 comes from the device's
    // preferred stream for input 3.
    EXPECT_EQ(Shown(), (std::pair<int, std::vector<CameraId>>{kOneTile, {CameraId(gate->GetKey(), 3, 1, 2)}}));
    Tick(*sequencer);
    EXPECT_EQ(Shown(), Of(*layout));
    // The title is the name the profile holds for the view, as the layout it was created from had
    // none.
    EXPECT_EQ(player->GetTitleText(), u"Hall"_s);

    // The monitor wall's sequencer takes the sequence itself.
    wall = std::make_unique<CTNXMonitorWallSequencer>();
    WallHeard wallHeard;
    wall->AttachObserver(&wallHeard);
    wall->LoadSequence(tour);
    // Loading a null sequence adds nothing and tells nothing, so the counts below come from the
    // first load alone.
    wall->LoadSequence(nullptr);
    EXPECT_EQ(wallHeard.counts, (std::vector<int>{1, 2}));
    wall->DetachObserver(&wallHeard);
}

// Traces of the system model's error zone while it lives.
struct TraceCapture {
    TraceCapture() : tracer(u"Vantrel"_s, QString(), &log)
    {
        // The tracer is reached through globals, so it is put in place here and taken out in the
        // destructor before the members go. The flags are set to 0 there, not to an earlier value,
        // so captures should not be nested.
        g_pTracer.store(&tracer);
        g_traceFlagsSystem = TRACE_BIT_ERROR | TRACE_CATEGORY_SETUP;
    }
    ~TraceCapture()
    {
        g_pTracer.store(nullptr);
        g_traceFlagsSystem = 0;
    }
    int Count(const QString& method, const QString& message) const
    {
        // A line counts only if method, message and zone all match, so the same text traced
        // elsewhere is not mistaken for this one.
        return static_cast<int>(std::count_if(log.lines.begin(), log.lines.end(), [&](const vt::testing::Line& l) {
            return l.method == method && l.message == message && l.zone == u"Error"_s;
        }));
    }
    // Declared before the tracer, which is given its address: members are destroyed in reverse
    // order, so the log outlives the tracer.
    vt::testing::FakeLog log;
    CTracer tracer;
};

TEST_F(Sequencers, WithoutAUserNoStoredViewIsLoadedAndTheMissingUserIsTraced)
{
    IView* hall = profile->CreateView(QStringLiteral("Hall"), NamedView(kOneTile, QString(), {Input(1)}).get());
    profile->CreateSequence(QStringLiteral("Tour"),
                            {{kSequenceView, hall->GetPath(), 0, {}}, {kSequenceVideoInput, gate->GetKey(), 2, {}}});
    // Fetched while the user is still current; the wall's sequencer is handed this pointer later,
    // when no profile can be asked for.
    ISequence* tour = profile->GetSequence(0);
    GetUserSetup()->SetCurrentUser(nullptr, false);
    TraceCapture trace;
    const QString missing = QStringLiteral("user profile requested while no user set");

    sequencer->LoadSequence(QStringLiteral("Tour"));
    // The name is looked up in the current user's profile, so without one not even the camera
    // entry is reached.
    EXPECT_TRUE(heard.counts.empty());
    EXPECT_EQ(trace.Count(u"GetUserProfile"_s, missing), 1);

    // The cameras need no user.
    wall = std::make_unique<CTNXMonitorWallSequencer>();
    WallHeard wallHeard;
    wall->AttachObserver(&wallHeard);
    wall->LoadSequence(tour);
    // The wall's sequencer is given the sequence itself and needs no lookup by name. The camera is
    // added, while the view needs the profile and is left out, which gives the second trace.
    EXPECT_EQ(wallHeard.counts, std::vector<int>{1});
    EXPECT_EQ(trace.Count(u"GetUserProfile"_s, missing), 2);
    wall->DetachObserver(&wallHeard);
}

// ---- observers

TEST_F(Sequencers, AnObserverAttachedTwiceAndDetachedOnceHearsNoMore)
{
    PlayerHeard twice;
    sequencer->AttachObserver(&twice);
    sequencer->AttachObserver(&twice);
    sequencer->AddCameraToSequenceList(Input(1), nullptr);
    // Attached twice, the observer still hears the event once, and a single detach below is enough
    // to silence it.
    EXPECT_EQ(twice.counts, std::vector<int>{1});
    sequencer->DetachObserver(&twice);
    sequencer->AddCameraToSequenceList(Input(2), nullptr);
    EXPECT_EQ(twice.counts, std::vector<int>{1});
    EXPECT_EQ(heard.counts, (std::vector<int>{1, 2}));
}

// Each of two observers detaches both from inside its event: whichever hears it first, the
// other is not called once it is detached.
TEST_F(Sequencers, ObserversDetachedFromInsideAnEventAreNotCalledAgain)
{
    // Leaves just the two observers of this test, whose events are added up below.
    sequencer->DetachObserver(&heard);
    PlayerHeard first, second;
    auto both = [&] {
        sequencer->DetachObserver(&first);
        sequencer->DetachObserver(&second);
    };
    first.then = both;
    second.then = both;
    sequencer->AttachObserver(&first);
    sequencer->AttachObserver(&second);
    sequencer->AddCameraToSequenceList(Input(1), nullptr);
    // The sum is checked because the order in which observers are called is not part of the rule:
    // one of them hears the event, whichever it is.
    EXPECT_EQ(first.counts.size() + second.counts.size(), 1u);
    sequencer->AddCameraToSequenceList(Input(2), nullptr);
    EXPECT_EQ(first.counts.size() + second.counts.size(), 1u);
}

TEST_F(Sequencers, TheObserversHearTheListGoWhenThePlayersSequencerGoesButNotTheWalls)
{
    sequencer->AddCameraToSequenceList(Input(1), nullptr);
    sequencer->AddCameraToSequenceList(Input(2), nullptr);
    sequencer->SetPlayer(player);
    sequencer->StartSequence();
    // As it goes, the player's sequencer empties its list and tells a count of 0, but no change of
    // mode.
    sequencer.reset();
    EXPECT_EQ(heard.counts, (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(heard.modes.size(), 1u) << "the player is not stopped";

    wall = std::make_unique<CTNXMonitorWallSequencer>();
    WallHeard wallHeard;
    wall->AttachObserver(&wallHeard);
    wall->AddCameraToSequenceList(Input(1), nullptr);
    wall->StartSequence();
    wall.reset();
    // The wall's sequencer goes silently: its observer has only the count from the addition,
    // although the sequence was started.
    EXPECT_EQ(wallHeard.counts, std::vector<int>{1});
}

// ---- lists changed while a step is under way

// The player's observers hear of the step before the sequencer titles it and tells its own: one
// that clears the list then leaves the step a live view.
TEST_F(Sequencers, AListClearedByThePlayersObserverDuringAStepLeavesTheStepItsView)
{
    struct Clearing final : ISDKPlayerEvents {
        CTNXSequencer* sequencer = nullptr;
        void DisplayModeChange(ISDKPlayer*, int) override
        {
            // The observer is attached before it is given a sequencer, so changes of layout up to
            // that point do nothing.
            if (sequencer)
                sequencer->ClearSequenceList();
        }
    } clearing;
    player->AttachObserver(&clearing);
    const auto a = NamedView(kFourTiles, QStringLiteral("A"), {Input(1), Input(2)});
    const auto b = NamedView(kOneTile, QStringLiteral("B"), {Input(3)});
    sequencer->SetPlayer(player);
    Add(*a);
    Add(*b);
    // Set only once both views are in the list, so that the clearing happens inside the start's
    // first step. That step goes from one tile to four, which makes the player tell a change of
    // layout.
    clearing.sequencer = sequencer.get();
    sequencer->StartSequence();
    // The player lives until `TearDown`, longer than this local observer.
    player->DetachObserver(&clearing);

    // The 0 is the clearing from inside the step. The step still goes on to title the player and
    // tell its observers, with a view that is alive.
    EXPECT_EQ(heard.counts, (std::vector<int>{2, 2, 0}));
    ASSERT_EQ(heard.steps.size(), 1u);
    EXPECT_TRUE(heard.steps[0].alive);
    EXPECT_EQ(heard.steps[0].name, u"A"_s);
    EXPECT_EQ(player->GetTitleText(), u"A"_s);
    Tick(*sequencer);
    EXPECT_EQ(heard.steps.size(), 1u);
}

// A list that grows from one view while its cameras are stepped holds a tile's position; the
// step after goes back to the first view.
TEST_F(Sequencers, AListThatGrowsOutOfCameraSteppingGoesOnFromTheFirstView)
{
    const auto quad = NamedView(kFourTiles, QStringLiteral("Quad"), {Input(1), Input(2), Input(3), Input(4)});
    const auto b = NamedView(kOneTile, QStringLiteral("B"), {Input(2)});
    sequencer->SetPlayer(player);
    Add(*quad);
    sequencer->StartSequence();
    Tick(*sequencer);
    Tick(*sequencer);
    // The start showed input 1 and the two ticks inputs 2 and 3, so the sequencer now stands at
    // the third tile of its only view.
    EXPECT_EQ(Shown(), (std::pair<int, std::vector<CameraId>>{kOneTile, {Input(3)}}));
    Add(*b);
    Tick(*sequencer);
    // The position reached among the cameras means nothing in a list of two views. The step starts
    // over with the first, now shown whole in four tiles.
    EXPECT_EQ(Shown(), Of(*quad));
    Tick(*sequencer);
    EXPECT_EQ(Shown(), Of(*b));
}

// An observer of the sequence that ends it from inside the first step: the start still tells the
// running state the step left.
TEST_F(Sequencers, AStopFromInsideTheFirstStepIsTheStateTheStartTells)
{
    const auto a = NamedView(kOneTile, QStringLiteral("A"), {Input(1)});
    const auto b = NamedView(kOneTile, QStringLiteral("B"), {Input(2)});
    sequencer->SetPlayer(player);
    Add(*a);
    Add(*b);
    heard.then = [&] {
        // The hook also runs for the mode event that `StopSequence` tells, so the check for a
        // running sequence keeps it from stopping again and again.
        if (!heard.steps.empty() && sequencer->IsSequenceRunning())
            sequencer->StopSequence();
    };
    sequencer->StartSequence();
    const auto p = static_cast<ISDKPlayer*>(player);
    EXPECT_FALSE(sequencer->IsSequenceRunning());
    // The first false comes from the stop inside the step, the second from the start, which tells
    // its state only after the first step. No true is heard.
    EXPECT_EQ(heard.modes, (std::vector<std::pair<void*, bool>>{{p, false}, {p, false}}));
    EXPECT_EQ(sequencer->GetTimer().GetCallback(), nullptr);
    // `TearDown` resets the sequencer, and that tells the observers once more. By then the
    // `unique_ptr` is already null, and the hook would call through it.
    heard.then = nullptr;
}

// ---- the monitor wall

TEST_F(Sequencers, TheMonitorWallsSequencerPutsEachViewOnItsOutputWithoutCameraSteps)
{
    wall = std::make_unique<CTNXMonitorWallSequencer>();
    WallHeard wallHeard;
    wall->AttachObserver(&wallHeard);
    Output output;
    wall->SetVideoOutput(&output);
    wall->StartSequence();
    // Unlike the player's sequencer, which runs over an empty list, the wall's refuses to start
    // with one.
    EXPECT_FALSE(wall->IsSequenceRunning()) << "nothing to show";
    EXPECT_TRUE(wallHeard.modes.empty());

    // One view is shown whole, every step.
    const auto quad = NamedView(kFourTiles, QStringLiteral("Quad"), {Input(1), Input(2)});
    wall->AddViewToSequenceList(quad.get(), nullptr);
    wall->StartSequence();
    Tick(*wall);
    // One from the start and one from the tick. The single view has two cameras, but both times it
    // is put up whole in its four-tile layout.
    ASSERT_EQ(output.shown.size(), 2u);
    for (const Output::Shown& s : output.shown) {
        EXPECT_EQ(s.layout, kFourTiles);
        EXPECT_EQ(s.first, Input(1));
        EXPECT_TRUE(s.disconnectEmpty);
    }
    ASSERT_EQ(wallHeard.steps.size(), 2u);
    EXPECT_EQ(wallHeard.steps[0].target, static_cast<ISDKVideoOutput*>(&output));
    EXPECT_EQ(wallHeard.steps[0].position, -1);
    wall->StopSequence();

    // Without an output it runs all the same, and its steps count.
    const auto b = NamedView(kOneTile, QStringLiteral("B"), {Input(3)});
    wall->AddViewToSequenceList(b.get(), nullptr);
    wall->SetVideoOutput(nullptr);
    // The earlier run's records are dropped so that the checks below see only the run that starts
    // without an output.
    wallHeard.modes.clear();
    output.shown.clear();
    profile->SetSequenceDwellTime(9);
    wall->StartSequence();
    EXPECT_TRUE(wall->IsSequenceRunning());
    EXPECT_EQ(wall->GetTimer().GetElapse(), 9000);
    // The event is told even without an output, with a null target.
    EXPECT_EQ(wallHeard.modes, (std::vector<std::pair<void*, bool>>{{nullptr, true}}));
    wall->SetVideoOutput(&output);
    Tick(*wall);
    ASSERT_EQ(output.shown.size(), 1u);
    // The start already used up the step for Quad while there was no output, so the first view the
    // new output gets is B.
    EXPECT_EQ(output.shown[0].name, u"B"_s);
    Tick(*wall);
    ASSERT_EQ(output.shown.size(), 2u);
    EXPECT_EQ(output.shown[1].name, u"Quad"_s);

    wall->ClearSequenceList();
    Tick(*wall);
    EXPECT_EQ(output.shown.size(), 2u);
    // Emptying the list during a run does not stop it; an empty list only prevents a start.
    EXPECT_TRUE(wall->IsSequenceRunning());
    wall->DetachObserver(&wallHeard);
}

} // namespace
