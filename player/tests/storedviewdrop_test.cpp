// A stored view of the current profile dropped on a player with real tiles: the view takes over
// the player and its observers hear which stored view it was; a name the profile does not hold,
// recorded playback and a sequence dropped on a player without a sequencer change nothing. A
// stored sequence dropped on a player with a sequencer runs there from its first view, and any
// drop stops the sequence running before.
#include <gtest/gtest.h>

#include <cstring>

#include <QImage>

#include "cameotest.h"
#include "model/attributestore.h"
#include "model/system.h"
#include "model/user.h"
#include "model/userprofile.h"
#include "model/usersequence.h"
#include "model/usersetup.h"
#include "model/userview.h"
#include "player/cameodrag.h"
#include "player/playerwnd.h"
#include "player/sequencer.h"
#include "testsupport/files.h"
#include "testsupport/guidriver.h"
#include "testsupport/pump.h"
#include "view/tnxview.h"

namespace {

constexpr int kFourTiles = 2, kOneTile = 1;

// The profile's views by name, over an environment that lets everything show.
struct ProfileEnvironment final : IPlayerEnvironment {
    std::map<QString, IView*> views;
    bool HasCurrentUser() override { return true; }
    bool MayShowLive(const CameraId&) override { return true; }
    bool MayPlayBack(const CameraId&) override { return true; }
    bool MayRecord() override { return false; }
    bool IsCameraKnown(const CameraId&) override { return false; }
    bool GetRecordingRange(int, DATE&, DATE&) override { return false; }
    bool HasFlaggedTavikEDevice() override { return false; }
    IView* FindStoredView(const QString& name) override
    {
        const auto it = views.find(name);
        return it == views.end() ? nullptr : it->second;
    }
};

struct Assigned : ISDKPlayerEvents {
    std::vector<IView*> views;
    void SystemViewAssigned(ISDKPlayer*, IView* view) override { views.push_back(view); }
};

// A block of the drag format with one item of the kind naming `name` in its first text, as the
// tree control writes stored views and sequences.
QByteArray NamedItemBlock(std::int32_t kind, const QString& name)
{
    constexpr int kHeader = 20, kItem = 1548;
    QByteArray block(kHeader + kItem, '\0');
    const std::uint32_t header[5] = {kHeader, CurrentDragProcessId(), 1, kHeader, 0};
    std::memcpy(block.data(), header, sizeof header);
    std::memcpy(block.data() + kHeader, name.utf16(), static_cast<std::size_t>(name.size()) * 2);
    std::memcpy(block.data() + kHeader + 1544, &kind, 4);
    return block;
}

class StoredViewDrop : public ::testing::Test {
protected:
    void SetUp() override
    {
        guitest::EnsureApplication();
        const auto folder = vt::testing::FreshFolder();
        for (int n = 0; n < 2; ++n) {
            QImage picture(cameotest::kWidth, cameotest::kHeight, QImage::Format_RGB32);
            picture.fill(qRgb(60 * n, 100, 200));
            stills[n] = QString::fromStdString((folder / ("still" + std::to_string(n) + ".png")).string());
            ASSERT_TRUE(picture.save(stills[n]));
        }
        store = std::make_unique<CPrivateProfileBufferedAttributeStore>(
            QString::fromStdString((folder / "profile.ini").string()));
        stored = std::make_unique<CSystemUserView>(store.get());
        stored->SetName(QStringLiteral("Entrance"));
        CTNXView layout(kFourTiles);
        layout.SetCamera(1, CameraId(stills[0]));
        layout.SetCamera(3, CameraId(stills[1]));
        stored->Assign(&layout);
        environment.views[QStringLiteral("Entrance")] = stored.get();

        ASSERT_TRUE(main.CreateEx(0, nullptr, u"Main", WS_POPUP | WS_VISIBLE, 0, 0, 360, 280, nullptr, nullptr));
        player = new CTNXPlayerWnd(cameotest::kScheme, 0, 12, &environment, VideoTileFactory(&sources), &sources);
        ASSERT_TRUE(player->Create(CRect(10, 10, 350, 270), &main, 100));
        player->AttachObserver(&assigned);
        player->SetAVSourceMode(0);
        player->SetVideoVisible(true);
        ASSERT_TRUE(guitest::Show(main.GetSafeHwnd()));
        CTNXView one(kOneTile);
        player->SetView(&one, true);
    }
    void TearDown() override
    {
        if (player) {
            player->DetachObserver(&assigned);
            player->Destroy();
        }
        player = nullptr;
        if (main.GetSafeHwnd())
            main.DestroyWindow();
        guitest::Drain();
        vt::testing::PumpPending();
    }

    void DropOnFirstTile(const QByteArray& block)
    {
        const CRect r = player->GetCameoRect(1);
        const CPoint at((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        player->DragEnter(block, at);
        player->Drop(at);
    }

    QString stills[2];
    std::unique_ptr<CPrivateProfileBufferedAttributeStore> store;
    std::unique_ptr<CSystemUserView> stored;
    ProfileEnvironment environment;
    cameotest::ArchiveSources sources;
    Assigned assigned;
    CWnd main;
    CTNXPlayerWnd* player = nullptr;
};

TEST_F(StoredViewDrop, TheDroppedViewTakesOverThePlayer)
{
    DropOnFirstTile(NamedItemBlock(kDragStoredView, QStringLiteral("Entrance")));
    EXPECT_EQ(player->GetDisplayMode(), kFourTiles);
    EXPECT_EQ(player->GetCamID(1), CameraId(stills[0]));
    EXPECT_FALSE(player->GetCamID(2).IsValid());
    EXPECT_EQ(player->GetCamID(3), CameraId(stills[1]));
    EXPECT_EQ(assigned.views, (std::vector<IView*>{stored.get()}));
    EXPECT_FALSE(player->HasDropData());
}

struct Unchanged {
    const char* name;
    std::int32_t kind;
    const char* view;
    int sourceMode;
};

class StoredViewDropRefused : public StoredViewDrop, public ::testing::WithParamInterface<Unchanged> {};

TEST_P(StoredViewDropRefused, LeavesThePlayerAsItWas)
{
    const Unchanged& c = GetParam();
    player->SetAVSourceMode(c.sourceMode);
    DropOnFirstTile(NamedItemBlock(c.kind, QString::fromLatin1(c.view)));
    EXPECT_EQ(player->GetDisplayMode(), kOneTile);
    EXPECT_FALSE(player->GetCamID(1).IsValid());
    EXPECT_TRUE(assigned.views.empty());
    EXPECT_FALSE(player->HasDropData());
}

INSTANTIATE_TEST_SUITE_P(Cases, StoredViewDropRefused,
                         ::testing::Values(Unchanged{"ANameTheProfileDoesNotHold", kDragStoredView, "Exit", 0},
                                           Unchanged{"RecordedPlayback", kDragStoredView, "Entrance", 1},
                                           Unchanged{"ASequence", kDragSequence, "Entrance", 0}),
                         [](const auto& test) { return std::string(test.param.name); });

struct ModeChanges final : ISDKSequencerEvents {
    std::vector<bool> modes;
    void SequenceModeChange(ISDKPlayer*, bool running) override { modes.push_back(running); }
};

// The player's sequencer over the process's own model, whose current profile holds the stored
// views Exit (one tile) and Entrance and the sequence Tour of the two.
class SequenceDrop : public StoredViewDrop {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(StoredViewDrop::SetUp());
        ISystem* system = GetSystemSetup();
        ASSERT_NE(system, nullptr);
        IUser* user = system->AddUser(72, QStringLiteral("operator"), QStringLiteral("pw"), 0);
        ASSERT_NE(user, nullptr);
        GetUserSetup()->SetCurrentUser(user, false);
        IUserProfile* profile = GetUserSetup()->GetCurrentProfile();
        ASSERT_NE(profile, nullptr);
        // The window timer stays out of the way of the ticks a test gives.
        profile->SetSequenceDwellTime(60);
        CTNXView exit(kOneTile);
        exit.SetCamera(1, CameraId(stills[1]));
        const QString exitPath = profile->CreateView(QStringLiteral("Exit"), &exit)->GetPath();
        const QString entrancePath = profile->CreateView(QStringLiteral("Entrance"), stored->GetLayout())->GetPath();
        profile->CreateSequence(QStringLiteral("Tour"),
                                {{kSequenceView, exitPath, 0, {}}, {kSequenceView, entrancePath, 0, {}}});
        sequencer.SetPlayer(player);
        sequencer.AttachObserver(&changes);
        player->SetSequencer(&sequencer);
        // A sequence of its own runs on the player, one step in.
        CTNXView other(kOneTile);
        other.SetName(QStringLiteral("Other"));
        other.SetCamera(1, CameraId(stills[0]));
        sequencer.AddViewToSequenceList(&other, nullptr);
        sequencer.AddViewToSequenceList(&other, nullptr);
        sequencer.StartSequence();
        Tick();
        ASSERT_TRUE(sequencer.IsSequenceRunning());
        changes.modes.clear();
    }
    void TearDown() override
    {
        if (player)
            player->SetSequencer(nullptr);
        // The observer goes before the sequencer, which tells the observers still attached
        // when its list goes.
        sequencer.DetachObserver(&changes);
        StoredViewDrop::TearDown();
        DestroySystemSetup();
    }
    void Tick()
    {
        CTimer& timer = sequencer.GetTimer();
        ASSERT_NE(timer.GetCallback(), nullptr);
        timer.GetCallback()->Notify(&timer);
    }

    CTNXSequencer sequencer;
    ModeChanges changes;
};

TEST_F(SequenceDrop, TheDroppedSequenceRunsOnThePlayerFromItsFirstView)
{
    DropOnFirstTile(NamedItemBlock(kDragSequence, QStringLiteral("Tour")));
    EXPECT_TRUE(sequencer.IsSequenceRunning());
    EXPECT_EQ(changes.modes, (std::vector<bool>{false, false, true}));
    EXPECT_EQ(player->GetDisplayMode(), kOneTile);
    EXPECT_EQ(player->GetCamID(1), CameraId(stills[1]));
    EXPECT_EQ(player->GetTitleText(), QStringLiteral("Exit"));
    EXPECT_FALSE(player->HasDropData());

    Tick();
    EXPECT_EQ(player->GetDisplayMode(), kFourTiles);
    EXPECT_EQ(player->GetCamID(1), CameraId(stills[0]));
    EXPECT_EQ(player->GetCamID(3), CameraId(stills[1]));
    EXPECT_EQ(player->GetTitleText(), QStringLiteral("Entrance"));
    Tick();
    EXPECT_EQ(player->GetCamID(1), CameraId(stills[1]));
}

// Whatever else is dropped, the sequence stops and stays as it was.
TEST_F(SequenceDrop, AnyOtherDropStopsTheSequence)
{
    struct Case {
        const char* what;
        std::int32_t kind;
        const char* name;
        int sourceMode;
        int layout; // what the player shows then
    };
    const Case cases[] = {
        {"a stored view", kDragStoredView, "Entrance", 0, kFourTiles},
        {"a sequence in recorded playback", kDragSequence, "Tour", 1, kOneTile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sequencer.StartSequence();
        ASSERT_TRUE(sequencer.IsSequenceRunning());
        changes.modes.clear();
        player->SetAVSourceMode(c.sourceMode);
        DropOnFirstTile(NamedItemBlock(c.kind, QString::fromLatin1(c.name)));
        EXPECT_FALSE(sequencer.IsSequenceRunning());
        EXPECT_EQ(changes.modes, std::vector<bool>{false});
        EXPECT_EQ(player->GetDisplayMode(), c.layout);
        // The list is the sequencer's own still.
        player->SetAVSourceMode(0);
        sequencer.StartSequence();
        EXPECT_EQ(player->GetTitleText(), QStringLiteral("Other"));
        sequencer.StopSequence();
    }
}

} // namespace
