// A player of the viewer's kind (kind 1, twelve tiles) over a generated four-track archive (the
// media fixture's four.qzt, whose encoded pictures ffmpeg also has as four.mp4, one stream per
// track), on the offscreen platform with real input. What every tile shows at the time it
// displays matches ffmpeg's decode of its track scaled to the tile's picture area: every channel
// of every pixel within 2 (both scale through libswscale's bicubic path; the slack is for SIMD
// rounding between builds).
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>

#include "cameotest.h"
#include "connector/plugins.h"
#include "mediadb/devicemediadb.h"
#include "platform/com/activation.h"
#include "platform/ui/atlhost.h"
#include "platform/ui/msgmap.h"
#include "playback/consumer.h"
#include "player/cameowindow.h"
#include "player/playerwnd.h"
#include "tarnix/cameo.h"
#include "tarnix/classes.h"
#include "tarnix/connector.h"
#include "tarnix/device.h"
#include "tarnix/playback.h"
#include "testsupport/guidriver.h"
#include "testsupport/mediaframes.h"
#include "testsupport/plugins.h"
#include "testsupport/pump.h"
#include "view/tnxview.h"

namespace {

// Compares what real tile windows paint with reference pictures decoded in advance. The suite
// makes the references once; each test then opens the archive, builds a player inside a main
// window, gives the first four tiles one track each and rests paused on picture 12. Tests act
// through the player's methods or through mouse and keys, wait until the tiles' display times
// reach the expected picture, and then compare pixels. Playback runs asynchronously, so a check
// made without waiting for its condition or draining the events could see the state before the
// action.
constexpr int kTolerance = 2;
constexpr int kTracks = 4;
// Fifty pictures of 0.04 s make two seconds of recording per track, numbered 0 to 49 here.
constexpr int kFrames = 50;
constexpr int kFourTiles = 2, kOneTile = 1;
constexpr int kMaximisedTrack = 3;
constexpr DATE kSecond = 1.0 / 86400.0;
constexpr DATE kFrame = 0.04 * kSecond;
using cameotest::kScheme;
const CRect kPlayerRect(10, 10, 350, 270);

QString Media(const char* name)
{
    return QStringLiteral(TARNIX_TEST_MEDIA "/") + QString::fromLatin1(name);
}

using vt::testing::MaxDifference;
using vt::testing::PictureIn;

// The tile sizes of a layout in the player when every tile shows 4:3 video.
QSize TileSize(int code, int tile)
{
    return playertest::TileSize(kPlayerRect, code, tile);
}

// Every picture of one track as ffmpeg decodes and scales it (made by the media fixture); why
// there are none added to the errors.
std::vector<QImage> Decode(int track, QSize size, QString& errors)
{
    return vt::testing::ScaledTrackFrames(QStringLiteral(TARNIX_TEST_MEDIA), QStringLiteral("four.mp4"), track, size,
                                          errors);
}

using cameotest::ArchiveSources;
using Environment = cameotest::ArchiveEnvironment;

// Keeps the player's reports in order of arrival. SetUp causes some of them too, such as the time
// set for picture 12, so a test that counts those has to clear the list first.
struct Events : ISDKPlayerEvents {
    std::vector<int> selected, trickModes, layouts;
    std::vector<double> timesSet;
    int rightUps = 0;
    void CameoSelected(ISDKPlayer*, int on) override { selected.push_back(on); }
    void TrickPlayModeChange(ISDKPlayer*, int mode) override { trickModes.push_back(mode); }
    void DisplayModeChange(ISDKPlayer*, int code) override { layouts.push_back(code); }
    void PlaybackTimeSet(ISDKPlayer*, double t) override { timesSet.push_back(t); }
    void RightMouseButtonUp(ISDKPlayer*) override { ++rightUps; }
};

// The viewer's main window as far as the player reports to it.
class MainWindow : public CWnd {
public:
    std::vector<UINT> focusNotices;

protected:
    BOOL OnNotify(WPARAM, LPARAM l, LRESULT* result) override
    {
        focusNotices.push_back(reinterpret_cast<NMHDR*>(l)->code);
        *result = 0;
        return TRUE;
    }
};

class TwelveTilePlayer : public ::testing::Test {
protected:
    // The references are made once for all tests and kept in statics, because the fixture object
    // is new for each test.
    static void SetUpTestSuite()
    {
        guitest::EnsureApplication();
        s_four = new std::vector<std::vector<QImage>>;
        // Each reference is scaled to the picture area of its own tile, so the comparison needs no
        // scaling and the tiles need not be equal in size.
        for (int t = 1; t <= kTracks; ++t)
            s_four->push_back(Decode(t, PictureIn(TileSize(kFourTiles, t)).size(), s_decodeErrors));
        s_one =
            new std::vector<QImage>(Decode(kMaximisedTrack, PictureIn(TileSize(kOneTile, 1)).size(), s_decodeErrors));
        s_registered = vt::testing::RegisterServer(QStringLiteral(QUENDAR_LIBRARY));
    }
    static void TearDownTestSuite()
    {
        TNX::ShutdownPluginCores();
        delete s_four;
        delete s_one;
        s_four = nullptr;
        s_one = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(QFile::exists(Media("four.qzt")));
        // Failures met while the suite was being set up are reported here, in the test itself,
        // before anything uses the pictures.
        ASSERT_TRUE(s_decodeErrors.isEmpty()) << s_decodeErrors.toStdString();
        // ExpectFourTracksAsFfmpeg indexes these lists by picture number 0 to 49, so a short
        // decode has to stop the test here.
        for (const auto& frames : *s_four)
            ASSERT_EQ(frames.size(), std::size_t{kFrames});
        ASSERT_EQ(s_one->size(), std::size_t{kFrames});
        ASSERT_EQ(s_registered, S_OK);
        // A failed ASSERT only leaves the helper it stands in; the wrapper makes SetUp stop as
        // well.
        ASSERT_NO_FATAL_FAILURE(archive.Open(Media("four.qzt"), kTracks));
        database = archive.db.get();
        ASSERT_EQ(database->GetTrackCount(), kTracks);
        sources.database = database;
        start = database->GetTrackStart(1);
        environment.first = start;
        environment.last = database->GetTrackEnd(1);

        ASSERT_TRUE(main.CreateEx(0, nullptr, u"Main", WS_POPUP | WS_VISIBLE, 0, 0, 360, 280, nullptr, nullptr));
        // The player is given pointers to the environment and the sources, so both are filled
        // first and stay in the fixture until the player has been destroyed.
        player = new CTNXPlayerWnd(kScheme, 1, 12, &environment, VideoTileFactory(&sources), &sources);
        player->AttachObserver(&events);
        ASSERT_TRUE(player->Create(kPlayerRect, &main, 100));
        // As the viewer sets its player up.
        player->SetVcaOverlayAllowed(true);
        player->SetAVSourceMode(1);
        player->SetPlayMode(PlayModeForward);
        player->SetDisplayMode(1, false);
        player->SetVideoVisible(true);
        ASSERT_TRUE(guitest::Show(main.GetSafeHwnd()));

        CTNXView view(kFourTiles);
        for (int t = 1; t <= kTracks; ++t)
            view.SetCamera(t, Track(t));
        player->SetView(&view, true);
        player->SetPlayMode(PlayModePause);
        // Each test starts from picture 12; later numbers, such as 13 after one step, count on it.
        ASSERT_NO_FATAL_FAILURE(ShowFrame(12));
    }
    // The player goes before its parent window, and both before the archive they draw from. SetUp
    // can stop half way, so the player and the window are checked first. The pumping at the end
    // lets events still queued run out.
    void TearDown() override
    {
        if (player)
            player->Destroy();
        if (main.GetSafeHwnd())
            main.DestroyWindow();
        database = nullptr;
        archive.Close();
        guitest::Drain();
        vt::testing::PumpPending();
    }

    CameraId Track(int t) const { return CameraId(database->GetUrl(), static_cast<ULONG>(t), CameraId::typeTrack, 0); }
    DATE Time(int frame) const { return start + frame * kFrame; }
    CTNXCameoWindow* Tile(int n) const { return dynamic_cast<CTNXCameoWindow*>(player->GetCameo(n)); }
    HWND Site(int n) const { return AtlAxGetSite(Tile(n)->GetHostWindow()); }
    DATE Shown(int n) const { return playertest::ShownTime(*Tile(n)); }
    // The picture tile n shows, or −1 when its time is not one of the archive's.
    int ShownFrame(int n) const
    {
        const double frames = (Shown(n) - start) / kFrame;
        const long frame = std::lround(frames);
        // A time within 0.02 of a picture (0.8 ms) counts: 12.01 gives 12, 12.5 gives −1. The −1
        // keeps a time between pictures or outside the archive from passing as a picture.
        return std::abs(frames - frame) < 0.02 && frame >= 0 && frame < kFrames ? static_cast<int>(frame) : -1;
    }
    // The default fits the four-tile layout; the one-tile layout passes 1, since the player gives
    // no tile beyond its layout.
    bool AllShow(int frame, int tiles = kTracks) const
    {
        for (int n = 1; n <= tiles; ++n)
            if (ShownFrame(n) != frame)
                return false;
        return true;
    }
    void ShowFrame(int frame)
    {
        // The request lies 1 ms inside the picture, so rounding cannot land it in the one before.
        // The tile has to report the picture's own time: the requested one would be 12.025
        // pictures, which ShownFrame's limit of 0.02 rejects.
        player->SetPlaybackTime(Time(frame) + 0.001 * kSecond);
        ASSERT_TRUE(guitest::WaitFor([&] { return AllShow(frame); }, std::chrono::seconds(20)))
            << frame << ": " << ShownFrame(1) << " " << ShownFrame(2) << " " << ShownFrame(3) << " " << ShownFrame(4)
            << " " << (Shown(2) - start) / kFrame << " " << (Shown(3) - start) / kFrame << " mode "
            << player->GetPlaybackMode();
    }
    // Pausing is asynchronous: the engine may present a picture or two more before it takes the
    // pause, and those reach the tiles later still. Once it rests, every tile shows its picture.
    void Settle(int* frame)
    {
        CComPtr<TNX::IPlaybackController> controller;
        controller.Attach(player->GetPlaybackController());
        CComQIPtr<TNX::IPlaybackEngine> engine(controller);
        // Null if the controller does not offer the engine interface. Fatal assertions need a
        // function that returns void, which is why the picture number comes back through the
        // pointer.
        ASSERT_TRUE(engine);
        ASSERT_EQ(engine->WaitIdle(20000), S_OK);
        *frame = static_cast<int>(std::lround((player->GetPlaybackTime() - start) / kFrame));
        ASSERT_TRUE(guitest::WaitFor([&] { return AllShow(*frame); }, std::chrono::seconds(20)))
            << *frame << ": " << ShownFrame(1) << " " << ShownFrame(2) << " " << ShownFrame(3) << " " << ShownFrame(4);
    }
    // The picture area of tile n once it equals the expected one, or the last one grabbed: the
    // display time moves when a picture is handed over, its paint comes a little later.
    QImage ShownLike(int n, const QImage& expected)
    {
        QImage shown;
        // The wait's result is not used: after a timeout the last grab is returned, and the
        // caller's own check then reports how far it was off.
        guitest::WaitFor([&] {
            const QImage now = guitest::Grab(Site(n)).convertToFormat(QImage::Format_RGB32);
            shown = now.isNull() ? now : now.copy(PictureIn(now.size()));
            return shown.size() == expected.size() && MaxDifference(shown, expected) <= kTolerance;
        });
        return shown;
    }
    // Every tile of the four-tile layout shows ffmpeg's picture of its track at its time.
    void ExpectFourTracksAsFfmpeg()
    {
        for (int n = 1; n <= kTracks; ++n) {
            // The number comes from the tile itself, so its pixels are checked against the picture
            // it claims to show; whether the tiles agree with each other is AllShow's question.
            const int frame = ShownFrame(n);
            ASSERT_GE(frame, 0) << "tile " << n;
            const QImage& expected = (*s_four)[static_cast<std::size_t>(n - 1)][static_cast<std::size_t>(frame)];
            const QImage shown = ShownLike(n, expected);
            ASSERT_EQ(shown.size(), expected.size()) << "tile " << n;
            EXPECT_LE(MaxDifference(shown, expected), kTolerance) << "tile " << n << " frame " << frame;
        }
    }

    static std::vector<std::vector<QImage>>* s_four;
    static std::vector<QImage>* s_one;
    static QString s_decodeErrors;
    static HRESULT s_registered;
    cameotest::OpenedArchive archive;
    ::ISDKMediaDatabase* database = nullptr;
    ArchiveSources sources;
    Environment environment;
    Events events;
    DATE start = 0;
    MainWindow main;
    CTNXPlayerWnd* player = nullptr;
};
std::vector<std::vector<QImage>>* TwelveTilePlayer::s_four = nullptr;
std::vector<QImage>* TwelveTilePlayer::s_one = nullptr;
QString TwelveTilePlayer::s_decodeErrors;
HRESULT TwelveTilePlayer::s_registered = E_FAIL;

TEST_F(TwelveTilePlayer, FourTilesShowTheirTracksAsFfmpegDecodesThemAndStepTogether)
{
    EXPECT_EQ(player->GetDisplayController()->GetCreatedTileCount(), 12);
    EXPECT_EQ(player->GetDisplayMode(), kFourTiles);
    EXPECT_EQ(player->GetCameo(5), nullptr); // created, but not in the layout
    for (int n = 1; n <= kTracks; ++n) {
        EXPECT_EQ(player->GetCamID(n), Track(n));
        const CRect r = player->GetCameoRect(n);
        EXPECT_EQ(QSize(r.Width(), r.Height()), TileSize(kFourTiles, n));
    }
    ASSERT_NO_FATAL_FAILURE(ExpectFourTracksAsFfmpeg());

    player->StepForward();
    ASSERT_TRUE(guitest::WaitFor([&] { return AllShow(13); }, std::chrono::seconds(20)));
    player->SetPlayMode(PlayModePause); // ends the auto-repeat
    // The auto-repeat may have stepped on before the pause was set, so the player is brought back
    // to picture 13 before comparing.
    ASSERT_NO_FATAL_FAILURE(ShowFrame(13));
    ASSERT_NO_FATAL_FAILURE(ExpectFourTracksAsFfmpeg());
    player->StepBackward();
    // Pausing at once, before the 300 ms delay runs out, keeps it to a single step back to 12.
    player->SetPlayMode(PlayModePause);
    ASSERT_TRUE(guitest::WaitFor([&] { return AllShow(12); }, std::chrono::seconds(20)));
    ASSERT_NO_FATAL_FAILURE(ExpectFourTracksAsFfmpeg());
}

TEST_F(TwelveTilePlayer, SettingTheTimeMovesEveryTileThere)
{
    events.timesSet.clear();
    ASSERT_NO_FATAL_FAILURE(ShowFrame(30));
    ASSERT_EQ(events.timesSet.size(), 1u);
    EXPECT_NEAR(events.timesSet[0], Time(30), 0.002 * kSecond);
    ASSERT_NO_FATAL_FAILURE(ExpectFourTracksAsFfmpeg());
}

TEST_F(TwelveTilePlayer, PlayPauseAndReverseMoveEveryTileTogether)
{
    player->PlayForward();
    EXPECT_EQ(player->GetPlaybackMode(), PlayModeForward);
    ASSERT_TRUE(guitest::WaitFor([&] { return ShownFrame(1) >= 20; }, std::chrono::seconds(20)));
    player->SetPlayMode(PlayModePause);
    int paused = -1;
    ASSERT_NO_FATAL_FAILURE(Settle(&paused));
    EXPECT_GE(paused, 20);
    ASSERT_NO_FATAL_FAILURE(ExpectFourTracksAsFfmpeg());

    player->PlayReverse();
    EXPECT_EQ(player->GetPlaybackMode(), PlayModeReverse);
    ASSERT_TRUE(guitest::WaitFor(
        [&] {
            // −1 means no known picture and would satisfy the upper limit by itself, so it is
            // excluded. Paused at 22, the wait ends at 17 or lower.
            const int now = ShownFrame(1);
            return now >= 0 && now <= paused - 5;
        },
        std::chrono::seconds(20)));
    player->SetPlayMode(PlayModePause);
    int back = -1;
    ASSERT_NO_FATAL_FAILURE(Settle(&back));
    EXPECT_LE(back, paused - 5);
    ASSERT_NO_FATAL_FAILURE(ExpectFourTracksAsFfmpeg());
    EXPECT_EQ(events.trickModes.back(), PlayModePause);
}

TEST_F(TwelveTilePlayer, SteppedSpeedsSetTheRateAndFastReverseStopsAtTheFirstRecording)
{
    // 0.04 × forward: a second of waiting moves the pictures by about one.
    EXPECT_FALSE(player->SetSignedPlaybackSpeed(1)); // the speed number stays 1
    // 1 is the lowest notch: slow scale, speed 1. The −9 further down is fast speed 9 − 6 = 3 in
    // reverse, so 4 ×.
    EXPECT_EQ(player->GetPlaybackModeRate(), kModeRateSlow);
    EXPECT_EQ(player->GetPlaybackMode(), PlayModeForward);
    const QDeadlineTimer second(1000);
    guitest::WaitFor([&] { return second.hasExpired(); }, std::chrono::seconds(2));
    const int slow = ShownFrame(1);
    // At 25 pictures a second, 0.04 × is one picture per second: 12 becomes about 13, and the
    // limit of 16 leaves room for a longer wait. An unknown picture, −1, fails the lower limit.
    EXPECT_GE(slow, 12);
    EXPECT_LE(slow, 16);

    // 4 × reverse runs out of the recording range, where the guard pauses and goes to its start.
    ASSERT_NO_FATAL_FAILURE(ShowFrame(40));
    // The player asks the environment for the range while it runs, so moving the start takes
    // effect without a new player. From 40 to 20 is 0.8 s of recording, gone in 0.2 s at 4 ×.
    environment.first = Time(20);
    EXPECT_TRUE(player->SetSignedPlaybackSpeed(-9));
    EXPECT_EQ(player->GetPlaybackModeRate(), kModeRateFast);
    EXPECT_EQ(player->GetPlaybackSpeed(), 3);
    EXPECT_EQ(player->GetPlaybackMode(), PlayModeReverse);
    ASSERT_TRUE(guitest::WaitFor([&] { return player->GetPlaybackMode() == PlayModePause; }, std::chrono::seconds(20)));
    // The guard's timer ticks every 500 ms, so the tiles may have passed picture 20 before it
    // pauses; its seek then has to bring them back.
    ASSERT_TRUE(guitest::WaitFor([&] { return AllShow(20); }, std::chrono::seconds(20)))
        << ShownFrame(1) << " " << ShownFrame(2) << " " << (Shown(1) - start) / kFrame << " "
        << (player->GetPlaybackTime() - start) / kFrame;
    ASSERT_NO_FATAL_FAILURE(ExpectFourTracksAsFfmpeg());
}

TEST_F(TwelveTilePlayer, DoubleClickMaximisesATileAndRestoresTheFourTiles)
{
    // The click makes tile 3 active first, which is the state the restore has to bring back.
    guitest::Click(Site(kMaximisedTrack), QPoint(30, 30));
    ASSERT_TRUE(guitest::WaitFor([&] { return player->GetActiveCameoNumber() == kMaximisedTrack; }));

    guitest::DoubleClick(Site(kMaximisedTrack), QPoint(20, 20));
    ASSERT_TRUE(guitest::WaitFor([&] { return player->GetDisplayMode() == kOneTile; }));
    EXPECT_EQ(events.selected, (std::vector<int>{1}));
    EXPECT_EQ(player->GetPreviousDisplayMode(), kFourTiles);
    // The maximised track is shown in tile 1, as the one-tile layout has no tile 3; the double
    // click that restores the layout therefore goes to tile 1's site.
    EXPECT_EQ(player->GetCamID(1), Track(kMaximisedTrack));
    ASSERT_TRUE(guitest::WaitFor([&] { return AllShow(12, 1); }, std::chrono::seconds(20)));
    const QImage shown = ShownLike(1, (*s_one)[12]);
    ASSERT_EQ(shown.size(), (*s_one)[12].size());
    EXPECT_LE(MaxDifference(shown, (*s_one)[12]), kTolerance);

    guitest::DoubleClick(Site(1), QPoint(20, 20));
    ASSERT_TRUE(guitest::WaitFor([&] { return player->GetDisplayMode() == kFourTiles; }));
    EXPECT_EQ(events.selected, (std::vector<int>{1, 0}));
    EXPECT_EQ(player->GetActiveCameoNumber(), kMaximisedTrack);
    for (int n = 1; n <= kTracks; ++n)
        EXPECT_EQ(player->GetCamID(n), Track(n));
    ASSERT_TRUE(guitest::WaitFor([&] { return AllShow(12); }, std::chrono::seconds(20)));
    ASSERT_NO_FATAL_FAILURE(ExpectFourTracksAsFfmpeg());
}

TEST_F(TwelveTilePlayer, KeysMoveTheActiveTileAndItsFrameIsPainted)
{
    guitest::Click(Site(1), QPoint(30, 30));
    ASSERT_TRUE(guitest::WaitFor([&] { return player->GetActiveCameoNumber() == 1; }));
    // Taking the focus tells the main window.
    ASSERT_TRUE(guitest::WaitFor([&] { return !main.focusNotices.empty(); }));
    EXPECT_EQ(main.focusNotices.back(), static_cast<UINT>(-7));

    struct Step {
        int key;
        int active;
    };
    // 2 × 2: 1 2 / 3 4.
    const Step steps[] = {{Qt::Key_Right, 2}, {Qt::Key_Down, 4}, {Qt::Key_Left, 3}, {Qt::Key_Up, 1},
                          {Qt::Key_End, 4},   {Qt::Key_Home, 1}, {Qt::Key_Tab, 2},  {Qt::Key_A, 2}};
    // Each key starts from the tile the one before left active: right from 1 gives 2, down 4, left
    // 3, up 1. A moves nothing, so tile 2 is the active one for the colours below.
    for (const Step& s : steps) {
        guitest::Key(s.key);
        guitest::Drain();
        EXPECT_EQ(player->GetActiveCameoNumber(), s.active) << s.key;
    }

    // The active tile's frame in the fourth colour, the others' gaps in the fifth.
    guitest::Drain();
    const QImage picture = guitest::Grab(player->GetSafeHwnd());
    const CRect active = player->GetCameoRect(2), other = player->GetCameoRect(1);
    // One pixel left of a tile's rectangle lies in the gap, which the player's own window paints.
    EXPECT_EQ(guitest::ColourAt(picture, active.left - 1, active.top + 10), kScheme.ActiveColor);
    EXPECT_EQ(guitest::ColourAt(picture, other.left - 1, other.top + 10), kScheme.InactiveBorderColor);
}

TEST_F(TwelveTilePlayer, RightButtonOverATileActivatesItAndTellsObserversButNotOverTheGap)
{
    guitest::Move(Site(3), QPoint(40, 40));
    ASSERT_TRUE(guitest::WaitFor([&] { return player->GetHoverCameoNumber() == 3; }));

    guitest::Click(Site(4), QPoint(30, 30), Qt::RightButton);
    ASSERT_TRUE(guitest::WaitFor([&] { return events.rightUps == 1; }));
    EXPECT_EQ(player->GetActiveCameoNumber(), 4);

    const CRect first = player->GetCameoRect(1);
    // This click goes to the player's own window, in the gap left of tile 1. Nothing is expected
    // to happen, so there is no condition to wait for and the events are drained instead.
    guitest::Click(player->GetSafeHwnd(), QPoint(first.left - 1, first.top + 10), Qt::RightButton);
    guitest::Drain();
    EXPECT_EQ(events.rightUps, 1);
    EXPECT_EQ(player->GetActiveCameoNumber(), 4);
}

} // namespace
