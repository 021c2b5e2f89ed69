// The sequencers driving what the user sees: a player with real tiles showing still pictures of
// one colour each, stepped through views and through the cameras of one view (the pixels of each
// tile are compared with the picture it should show), a real tick of a short dwell time, a
// sequencer gone before its tick, and a decoder output of the SDK's simulated network whose
// layout and channels follow the steps.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include <QImage>

#include "model/device.h"
#include "model/system.h"
#include "model/user.h"
#include "model/userprofile.h"
#include "model/usersequence.h"
#include "model/usersetup.h"
#include "model/userview.h"
#include "netdevice/netdevice.h"
#include "platform/com/ptr.h"
#include "player/playerwnd.h"
#include "player/sequencer.h"
#include "sdkaccess/sdkdevice.h"
#include "sdkaccess/videooutput.h"
#include "testsupport/files.h"
#include "testsupport/guidriver.h"
#include "testsupport/player/archive.h"
#include "testsupport/pump.h"
#include "testsupport/sdk/connect.h"
#include "testsupport/sdk/connecteddevice.h"
#include "view/tnxview.h"

#include "namedview.h"

namespace {

using namespace std::chrono_literals;

constexpr int kOneTile = 1, kFourTiles = 2;
constexpr COLORREF kRed = RGB(200, 40, 40), kGreen = RGB(40, 180, 60), kBlue = RGB(40, 60, 200);

struct Told final : ISDKSequencerEvents {
    std::vector<int> counts;
    std::vector<int> positions;
    void SequenceListChanged(int count) override { counts.push_back(count); }
    void SequenceAdvanced(ISDKPlayer*, ISDKView*, int position) override { positions.push_back(position); }
};

class SequencedPlayer : public ::testing::Test {
protected:
    void SetUp() override
    {
        guitest::EnsureApplication();
        const auto folder = vt::testing::FreshFolder();
        const COLORREF colours[] = {kRed, kGreen, kBlue};
        for (int n = 0; n < 3; ++n) {
            QImage picture(160, 120, QImage::Format_RGB32);
            picture.fill(guitest::Pixel(colours[n]));
            const QString path = QString::fromStdString((folder / ("still" + std::to_string(n) + ".png")).string());
            ASSERT_TRUE(picture.save(path));
            stills[n] = CameraId(path);
        }
        ISystem* system = GetSystemSetup();
        ASSERT_NE(system, nullptr);
        IUser* user = system->AddUser(71, QStringLiteral("operator"), QStringLiteral("pw"), 0);
        ASSERT_NE(user, nullptr);
        GetUserSetup()->SetCurrentUser(user, false);
        profile = GetUserSetup()->GetCurrentProfile();
        ASSERT_NE(profile, nullptr);
        // The window timer stays out of the way of the ticks a test gives.
        profile->SetSequenceDwellTime(60);

        ASSERT_TRUE(main.CreateEx(0, nullptr, u"Main", WS_POPUP | WS_VISIBLE, 0, 0, 360, 280, nullptr, nullptr));
        player = new CTNXPlayerWnd(playertest::kScheme, 0, 12, &environment, VideoTileFactory(&sources), &sources);
        ASSERT_TRUE(player->Create(CRect(10, 10, 350, 270), &main, 100));
        player->SetAVSourceMode(0);
        player->SetVideoVisible(true);
        ASSERT_TRUE(guitest::Show(main.GetSafeHwnd()));
        CTNXView one(kOneTile);
        player->SetView(&one, true);
        sequencer = std::make_unique<CTNXSequencer>();
        sequencer->AttachObserver(&told);
        sequencer->SetPlayer(player);
    }
    void TearDown() override
    {
        sequencer.reset();
        if (player)
            player->Destroy();
        player = nullptr;
        if (main.GetSafeHwnd())
            main.DestroyWindow();
        guitest::Drain();
        vt::testing::PumpPending();
        DestroySystemSetup();
    }

    // A square from the middle of the tile, as the player shows it.
    QImage Middle(int tile) const
    {
        const CRect r = player->GetCameoRect(tile);
        if (r.IsRectEmpty())
            return {};
        const QImage whole = guitest::Grab(player->GetSafeHwnd());
        return whole.copy((r.left + r.right) / 2 - 8, (r.top + r.bottom) / 2 - 8, 16, 16);
    }
    // The tiles show the colours, in order, in a layout of that code.
    ::testing::AssertionResult Shows(int layout, const std::vector<COLORREF>& colours)
    {
        const bool settled = guitest::WaitFor([&] {
            if (player->GetDisplayMode() != layout)
                return false;
            for (std::size_t i = 0; i < colours.size(); ++i)
                if (!guitest::SameImage(Middle(static_cast<int>(i) + 1), guitest::Canvas(16, 16, colours[i]), 2))
                    return false;
            return true;
        });
        if (settled)
            return ::testing::AssertionSuccess();
        ::testing::AssertionResult failure = ::testing::AssertionFailure();
        failure << "layout " << player->GetDisplayMode() << " (expected " << layout << ")";
        for (std::size_t i = 0; i < colours.size(); ++i)
            failure << "; tile " << i + 1 << ": "
                    << guitest::SameImage(Middle(static_cast<int>(i) + 1), guitest::Canvas(16, 16, colours[i]), 2)
                           .message();
        return failure;
    }
    void Tick()
    {
        CTimer& timer = sequencer->GetTimer();
        ASSERT_NE(timer.GetCallback(), nullptr);
        timer.GetCallback()->Notify(&timer);
    }
    void Add(const std::unique_ptr<CTNXView>& view) { sequencer->AddViewToSequenceList(view.get(), nullptr); }

    CameraId stills[3];
    IUserProfile* profile = nullptr;
    playertest::ArchiveEnvironment environment;
    playertest::ArchiveSources sources;
    CWnd main;
    CTNXPlayerWnd* player = nullptr;
    std::unique_ptr<CTNXSequencer> sequencer;
    Told told;
};

TEST_F(SequencedPlayer, EachStepShowsTheViewsPicturesInItsTiles)
{
    Add(NamedView(kFourTiles, QStringLiteral("A"), {stills[0], stills[1]}));
    Add(NamedView(kOneTile, QStringLiteral("B"), {stills[2]}));
    sequencer->StartSequence();
    EXPECT_TRUE(Shows(kFourTiles, {kRed, kGreen}));
    Tick();
    EXPECT_TRUE(Shows(kOneTile, {kBlue}));
    EXPECT_EQ(player->GetTitleText(), QStringLiteral("B"));
    Tick();
    EXPECT_TRUE(Shows(kFourTiles, {kRed, kGreen}));
}

// Still pictures are cameras of their own (not a device's inputs): each is shown, and none is
// told as a position among the view's camera inputs.
TEST_F(SequencedPlayer, OneViewShowsItsPicturesOneAtATimeInOneTile)
{
    Add(NamedView(kFourTiles, QStringLiteral("Quad"), {stills[0], CameraId(), stills[2]}));
    EXPECT_EQ(told.counts, std::vector<int>{2});
    sequencer->StartSequence();
    EXPECT_TRUE(Shows(kOneTile, {kRed}));
    Tick();
    EXPECT_TRUE(Shows(kOneTile, {kBlue}));
    Tick();
    EXPECT_TRUE(Shows(kOneTile, {kRed}));
    EXPECT_TRUE(told.positions.empty());
}

// A dwell time of one second, as the profile may hold it, lets the window timer step the
// sequence by itself.
TEST_F(SequencedPlayer, TheDwellTimerStepsTheSequenceByItself)
{
    profile->SetSequenceDwellTime(1);
    Add(NamedView(kOneTile, QStringLiteral("A"), {stills[0]}));
    Add(NamedView(kOneTile, QStringLiteral("B"), {stills[2]}));
    sequencer->StartSequence();
    EXPECT_EQ(sequencer->GetTimer().GetElapse(), 1000);
    EXPECT_TRUE(Shows(kOneTile, {kRed}));
    ASSERT_TRUE(guitest::WaitFor([&] { return player->GetTitleText() == QStringLiteral("B"); }, 5s));
    EXPECT_TRUE(Shows(kOneTile, {kBlue}));
}

TEST_F(SequencedPlayer, ASequencerDestroyedWhileRunningIsNotTickedAgain)
{
    profile->SetSequenceDwellTime(1);
    Add(NamedView(kOneTile, QStringLiteral("A"), {stills[0]}));
    Add(NamedView(kOneTile, QStringLiteral("B"), {stills[2]}));
    sequencer->StartSequence();
    ASSERT_TRUE(Shows(kOneTile, {kRed}));
    sequencer.reset();
    EXPECT_EQ(told.counts, (std::vector<int>{1, 2, 0}));
    // Two periods pass.
    EXPECT_FALSE(guitest::WaitFor([&] { return player->GetTitleText() != QStringLiteral("A"); }, 2200ms));
    EXPECT_TRUE(Shows(kOneTile, {kRed}));
}

// ---- the monitor wall

const QString kHost = QStringLiteral("10.5.3.1");

using Decoder = sdkfake::ConnectedDevice;

class WallOutput : public ::testing::Test {
protected:
    void SetUp() override
    {
        ISystem* system = GetSystemSetup();
        ASSERT_NE(system, nullptr);
        IDevice* record = system->AddDevice(CUri(QStringLiteral("tavik://") + kHost), QStringLiteral("dec-1"),
                                            QStringLiteral("Decoder"), QString(), 100);
        ASSERT_NE(record, nullptr);
        TNX::Net::DeviceSpec spec;
        spec.type = 100;
        spec.videoOutputs = 1;
        TNX::Net::OutputSpec output;
        output.layouts = {QStringLiteral("Single"), QStringLiteral("2x2")};
        output.layout = QStringLiteral("Single");
        spec.outputItems = {output};
        CComPtr<TNX::IDeviceProxy> proxy =
            sdkfake::ConnectSimulated(kHost, spec, QStringLiteral("Yra.TavikA.DeviceProxy"));
        ASSERT_TRUE(proxy);
        decoder = std::make_unique<Decoder>(record, proxy);
        videoOutput = std::make_unique<CTNXVideoOutput>(decoder.get(), 1, nullptr);
    }
    void TearDown() override
    {
        sequencer.reset();
        videoOutput.reset();
        decoder.reset();
        TNX::Net::ClearDevices();
        DestroySystemSetup();
    }
    void Tick()
    {
        CTimer& timer = sequencer->GetTimer();
        ASSERT_NE(timer.GetCallback(), nullptr);
        timer.GetCallback()->Notify(&timer);
    }

    std::unique_ptr<Decoder> decoder;
    std::unique_ptr<CTNXVideoOutput> videoOutput;
    std::unique_ptr<CTNXMonitorWallSequencer> sequencer = std::make_unique<CTNXMonitorWallSequencer>();
};

// Each step puts its view on the output: the device takes the view's layout, and the channels of
// its empty tiles are cleared.
TEST_F(WallOutput, EachStepPutsItsViewOnTheDecoder)
{
    ASSERT_TRUE(TNX::Net::ShowOnChannel(kHost, 1, 2, QStringLiteral("10.9.0.1"), 3));
    CTNXView quad(kFourTiles);
    quad.SetName(QStringLiteral("Quad"));
    CTNXView single(kOneTile);
    single.SetName(QStringLiteral("Single"));
    sequencer->AddViewToSequenceList(&quad, nullptr);
    sequencer->AddViewToSequenceList(&single, nullptr);
    sequencer->SetVideoOutput(videoOutput.get());

    sequencer->StartSequence();
    EXPECT_EQ(TNX::Net::OutputLayout(kHost, 1), QStringLiteral("2x2"));
    EXPECT_FALSE(TNX::Net::ChannelStateOf(kHost, 1, 2).connected);
    EXPECT_EQ(videoOutput->GetCurrentDisplayMode(), kFourTiles);
    Tick();
    EXPECT_EQ(TNX::Net::OutputLayout(kHost, 1), QStringLiteral("Single"));
    EXPECT_EQ(videoOutput->GetCurrentDisplayMode(), kOneTile);
    Tick();
    EXPECT_EQ(TNX::Net::OutputLayout(kHost, 1), QStringLiteral("2x2"));
}

} // namespace
