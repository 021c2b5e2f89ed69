// The play-control panel driving the viewer's player (player 1 of the facade) over the media
// fixture's generated archives (six seconds of one track in one tile; two seconds of four tracks
// in four tiles) opened through the SDK and the archive plug-in, on the offscreen platform with
// real mouse input. Play, pause, single steps, the speed slider and the jumps to the earliest and
// latest recording move the time the tiles show and the date-time field; the picture a tile
// shows then is ffmpeg's decode of its track at that time, scaled to the tile's picture area:
// every channel of every pixel within 2 (both scale through libswscale's bicubic path; the slack
// is for SIMD rounding between builds).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>

#include <QFile>
#include <QTemporaryDir>

#include "common/timeutils.h"
#include "connector/plugins.h"
#include "mediadb/devicemediadb.h"
#include "panelhost.h"
#include "platform/com/activation.h"
#include "platform/ui/atlhost.h"
#include "playback/consumer.h"
#include "player/cameowindow.h"
#include "player/layout.h"
#include "player/playbackcontroller.h"
#include "player/playerwnd.h"
#include "playtest.h"
#include "tarnix/cameo.h"
#include "tarnix/classes.h"
#include "tarnix/connector.h"
#include "tarnix/device.h"
#include "tarnix/playback.h"
#include "testsupport/mediaframes.h"
#include "testsupport/player/archive.h"
#include "testsupport/plugins.h"
#include "testsupport/pump.h"
#include "view/tnxview.h"

using namespace playtest;

namespace {

using vt::testing::MaxDifference;
using vt::testing::PictureIn;

constexpr int kTolerance = 2;
constexpr int kFps = 25;
constexpr DATE kFrame = kSecond / kFps;
const CameoColourScheme kScheme{0x362925, 0xFFFFFF, 0x523E38, 0xFF8C00, 0x523E38};
const CRect kPlayerRect(0, 0, 340, 260);

// A generated archive of the media fixture, whose encoded pictures ffmpeg has as the .mp4 of the
// same name (one stream per track), with every track in a tile of the layout.
struct SixSeconds {
    static constexpr const char* kSet = "six";
    static constexpr int kTracks = 1;
    static constexpr int kFrames = 6 * kFps;
    static constexpr int kLayout = 1;
};
struct FourTracks {
    static constexpr const char* kSet = "four";
    static constexpr int kTracks = 4;
    static constexpr int kFrames = 2 * kFps;
    static constexpr int kLayout = 2;
};

// The size of a tile of the layout in the player when every tile shows 4:3 video.
QSize TileSize(int layout, int tile)
{
    return playertest::TileSize(kPlayerRect, layout, tile);
}

// Every picture of one track as ffmpeg decodes and scales it (made by the media fixture); why
// there are none added to the errors.
std::vector<QImage> Decode(const char* set, int track, QSize size, QString& errors)
{
    return vt::testing::ScaledTrackFrames(QStringLiteral(TARNIX_TEST_MEDIA),
                                          QString::fromLatin1(set) + QStringLiteral(".mp4"), track, size, errors);
}

// The panel tests' export sources and player environment.
using Sources = panels::testing::ExportSources;
using Environment = panels::testing::ExportEnvironment;

// The program's services as far as they make the viewer's player.
struct Services final : IFacadeServices {
    Sources* sources = nullptr;
    Environment* environment = nullptr;
    CTNXPlayerWnd* made = nullptr;
    ::IMediaDatabaseManager* CreateMediaDatabaseManager(int) override { return nullptr; }
    IFileManager* CreateFileManager() override { return nullptr; }
    ICommentator* CreateCommentator() override { return nullptr; }
    ISDKPlayer* CreatePlayer(const WindowPlacement& where, const PlayerColours&, int kind, int) override
    {
        auto* player = new CTNXPlayerWnd(kScheme, kind, 12, environment, VideoTileFactory(sources), sources);
        if (!player->Create(where.rect, CWnd::FromHandle(where.parent), where.controlId)) {
            delete player;
            return nullptr;
        }
        made = player;
        return player;
    }
};

// Player 1 of the facade; the range is the opened archive's, which the program's media-database
// manager would aggregate.
class ArchiveSystem final : public CPlayControlFacadeSystem {
public:
    ::ISDKMediaDatabase* database = nullptr;
    bool GetRecordingRange(DATE& first, DATE& last) override
    {
        if (!database)
            return false;
        dynamic_cast<mediadb::ISDKMediaDatabase*>(database)->GetRecordingRange(first, last);
        return true;
    }
};

// Every road that plays toward an end of the recording: the play control's buttons and its speed
// slider, and the player's own forward and reverse play that the timeline's space and Shift+space
// start.
struct Road {
    const char* what;
    bool reverse;
    std::function<void()> start;
};

template <class Set> class OverAnArchive : public ::testing::Test {
protected:
    static constexpr int kFrames = Set::kFrames;
    static constexpr int kTracks = Set::kTracks;

    static void SetUpTestSuite()
    {
        guitest::EnsureApplication();
        // The fixture's set (its catalogue and data file) in a folder of the test.
        s_dir = new QTemporaryDir;
        s_generated = vt::testing::CopyArchiveSet(QStringLiteral(TARNIX_TEST_MEDIA), QString::fromLatin1(Set::kSet),
                                                  s_dir->path());
        s_frames = new std::vector<std::vector<QImage>>;
        for (int t = 1; t <= kTracks; ++t)
            s_frames->push_back(Decode(Set::kSet, t, PictureIn(TileSize(Set::kLayout, t)).size(), s_decodeError));
        s_registered = vt::testing::RegisterServer(QStringLiteral(QUENDAR_LIBRARY));
    }
    static void TearDownTestSuite()
    {
        TNX::ShutdownPluginCores();
        delete s_frames;
        s_frames = nullptr;
        delete s_dir;
        s_dir = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_generated);
        ASSERT_TRUE(s_decodeError.isEmpty()) << s_decodeError.toStdString();
        for (const auto& frames : *s_frames)
            ASSERT_EQ(frames.size(), std::size_t{kFrames});
        ASSERT_EQ(s_registered, S_OK);
        const QString path = s_dir->filePath(QString::fromLatin1(Set::kSet) + QStringLiteral(".qzt"));
        ASSERT_NO_FATAL_FAILURE(
            archive.Open(QStringLiteral("file://") + path, QStringLiteral("Yra.TavikAFile.DeviceProxy"), path));
        database = archive.db.get();
        sources.database = database;
        system.database = database;
        start = database->GetTrackStart(1);
        environment.first = start;
        environment.last = database->GetTrackEnd(1);

        services.sources = &sources;
        services.environment = &environment;
        SetFacadeServices(&services);
        ASSERT_TRUE(host.Open(560, 300));
        WindowPlacement where;
        where.rect = kPlayerRect;
        where.parent = host.GetSafeHwnd();
        where.controlId = 1006;
        player = dynamic_cast<CTNXPlayerWnd*>(GetFacade()->CreatePlayer(where, 1, PlayerColours{}, 0));
        ASSERT_NE(player, nullptr);
        player->SetAVSourceMode(1);
        player->SetDisplayMode(1, false);
        player->SetVideoVisible(true);
        ASSERT_TRUE(panel.Create(CRect(350, 0, 526, 240), &host, 1008));
        ASSERT_EQ(panel.GetPlayer()->GetSdkPlayer(), player);
        ASSERT_FALSE(panel.IsControlsEnabled());
        CTNXView view(Set::kLayout);
        for (int t = 1; t <= kTracks; ++t)
            view.SetCamera(t, CameraId(database->GetUrl(), static_cast<ULONG>(t), CameraId::typeTrack, 0));
        player->SetView(&view, true);
        ASSERT_TRUE(panel.IsControlsEnabled());
        ASSERT_NO_FATAL_FAILURE(ShowFrame(std::min(40, kFrames / 2)));
    }
    void TearDown() override
    {
        if (panel.GetSafeHwnd())
            panel.DestroyWindow();
        if (FindFacade())
            GetFacade()->DestroyPlayer(1);
        DeleteFacade();
        SetFacadeServices(nullptr);
        if (host.GetSafeHwnd())
            host.DestroyWindow();
        database = nullptr;
        archive.Close();
        guitest::Drain();
        vt::testing::PumpPending();
    }

    HWND Bitmap() { return panel.GetBitmapPanel().GetSafeHwnd(); }
    void ClickOn(const char* name)
    {
        const QPoint p = Inside(*panel.GetButton(QString::fromLatin1(name)));
        guitest::Move(Bitmap(), p);
        guitest::Click(Bitmap(), p);
    }
    CTNXCameoWindow* Tile(int n = 1) const { return dynamic_cast<CTNXCameoWindow*>(player->GetCameo(n)); }
    DATE Shown(int n = 1) const { return playertest::ShownTime(*Tile(n)); }
    // The picture tile n shows, or -1 when its time is not one of the archive's.
    int ShownFrame(int n = 1) const
    {
        const double frames = (Shown(n) - start) / kFrame;
        const long frame = std::lround(frames);
        return std::abs(frames - frame) < 0.02 && frame >= 0 && frame < kFrames ? static_cast<int>(frame) : -1;
    }
    bool AllShow(int frame) const
    {
        for (int n = 1; n <= kTracks; ++n)
            if (ShownFrame(n) != frame)
                return false;
        return true;
    }
    std::string ShownFrames() const
    {
        std::string text;
        for (int n = 1; n <= kTracks; ++n)
            text += (n > 1 ? " " : "") + std::to_string(ShownFrame(n));
        return text;
    }
    void ShowFrame(int frame)
    {
        player->SetPlaybackTime(start + frame * kFrame + 0.001 * kSecond);
        ASSERT_TRUE(guitest::WaitFor([&] { return AllShow(frame); }, std::chrono::seconds(20)))
            << frame << ": " << ShownFrames();
    }
    // Once the engine rests, the frame of the playback time, when every tile shows it.
    int Settled()
    {
        CComPtr<TNX::IPlaybackController> controller;
        controller.Attach(player->GetPlaybackController());
        CComQIPtr<TNX::IPlaybackEngine> engine(controller);
        EXPECT_TRUE(engine);
        if (engine) {
            EXPECT_EQ(engine->WaitIdle(20000), S_OK);
        }
        const int frame = static_cast<int>(std::floor((player->GetPlaybackTime() - start) / kFrame + 0.02));
        EXPECT_TRUE(guitest::WaitFor([&] { return AllShow(frame); }, std::chrono::seconds(20)))
            << "frame " << frame << ", shown " << ShownFrames();
        return ShownFrame();
    }
    // Every tile's picture equals ffmpeg's picture of the frame of its track; and the date-time
    // field shows that time in local time, to the second.
    void ExpectShownAsFfmpeg(int frame)
    {
        ASSERT_GE(frame, 0);
        for (int n = 1; n <= kTracks; ++n) {
            const QImage& expected = (*s_frames)[static_cast<std::size_t>(n - 1)][static_cast<std::size_t>(frame)];
            QImage shown;
            guitest::WaitFor([&] {
                const QImage now =
                    guitest::Grab(AtlAxGetSite(Tile(n)->GetHostWindow())).convertToFormat(QImage::Format_RGB32);
                shown = now.isNull() ? now : now.copy(PictureIn(now.size()));
                return MaxDifference(shown, expected) <= kTolerance;
            });
            EXPECT_LE(MaxDifference(shown, expected), kTolerance) << "tile " << n << ", frame " << frame;
        }

        // The player reports its time a little after the picture has moved.
        const COleDateTime local = CTimeUtils::Gmt2Local(COleDateTime(Shown()));
        DATE field = 0;
        guitest::WaitFor([&] {
            int d, mo, y, h, mi, s;
            panel.GetDateTimeField().GetDateTime(&d, &mo, &y, &h, &mi, &s);
            field = COleDateTime(y, mo, d, h, mi, s);
            return std::abs(field - static_cast<DATE>(local)) <= 1.01 * kSecond;
        });
        EXPECT_LE(std::abs(field - static_cast<DATE>(local)), 1.01 * kSecond)
            << "field " << field << " shown " << static_cast<DATE>(local);
    }
    CSensitiveBitmapButton* Button(const char* name) { return panel.GetButton(QString::fromLatin1(name)); }
    // Drags the speed slider's thumb from where it rests to the step.
    void DragSpeedSliderTo(int step)
    {
        CKivSlider& slider = panel.GetSpeedSlider();
        const POINT from = slider.Thumb().GetCenter();
        CRect rc;
        slider.GetClientRect(&rc);
        const double perStep = (rc.Width() - 2.0 * slider.GetChannelLeftBottomPos()) / 14.0;
        const QPoint to(static_cast<int>(std::lround(from.x + (step - slider.GetPos()) * perStep)), from.y);
        guitest::Press(slider.GetSafeHwnd(), QPoint(from.x, from.y));
        guitest::Move(slider.GetSafeHwnd(), to);
        guitest::Release(slider.GetSafeHwnd(), to);
    }
    // Presses a step button, which takes the press (its step mode), and lets it go once every tile
    // has left the frame; the auto-repeat may have stepped further by then.
    void StepAwayFrom(const char* name, int mode, int frame)
    {
        const QPoint p = Inside(*Button(name));
        guitest::Move(Bitmap(), p);
        guitest::Press(Bitmap(), p);
        EXPECT_EQ(player->GetPlaybackMode(), mode) << name;
        EXPECT_TRUE(guitest::WaitFor(
            [&] {
                for (int n = 1; n <= kTracks; ++n)
                    if (ShownFrame(n) < 0 || ShownFrame(n) == frame)
                        return false;
                return true;
            },
            std::chrono::seconds(20)))
            << name << ": " << ShownFrames();
        guitest::Release(Bitmap(), p);
    }

    // Play that has reached the first or the last picture pauses there: the latched play button is
    // released, "Pause" latches, the step buttons take clicks again, and the tiles show ffmpeg's
    // first or last picture.
    void RunOutOnEveryRoad(const std::vector<Road>& roads, int away)
    {
        constexpr int kLast = kFrames - 1;
        for (const Road& road : roads) {
            SCOPED_TRACE(road.what);
            const int end = road.reverse ? 0 : kLast;
            ASSERT_NO_FATAL_FAILURE(ShowFrame(road.reverse ? away : kLast - away));
            road.start();
            ASSERT_EQ(player->GetPlaybackMode(), road.reverse ? 6 : 5);
            ASSERT_TRUE(guitest::WaitFor([&] { return player->GetPlaybackMode() == 2; }, std::chrono::seconds(60)))
                << "still playing, showing " << ShownFrames();
            EXPECT_TRUE(guitest::WaitFor([&] { return Button("Pause")->IsLatched(); }));
            for (const char* name : {"Play reverse", "Play", "Play forward"})
                EXPECT_FALSE(Button(name)->IsLatched()) << name;
            for (const char* name : {"Step reverse", "Step forward"})
                EXPECT_TRUE(Button(name)->IsEnabled()) << name;
            EXPECT_EQ(panel.GetSpeedSlider().GetPos(), 0);
            ASSERT_EQ(Settled(), end) << ShownFrames();
            ASSERT_NO_FATAL_FAILURE(ExpectShownAsFfmpeg(end));
            // The step away from the end is taken.
            if (road.reverse)
                StepAwayFrom("Step forward", 3, end);
            else
                StepAwayFrom("Step reverse", 4, end);
            EXPECT_EQ(player->GetPlaybackMode(), 2);
            const int stepped = Settled();
            EXPECT_TRUE(road.reverse ? stepped > end : stepped < end) << stepped;
        }
    }

    static QTemporaryDir* s_dir;
    static bool s_generated;
    static std::vector<std::vector<QImage>>* s_frames;
    static QString s_decodeError;
    static HRESULT s_registered;
    playertest::ConnectedDatabase archive;
    ::ISDKMediaDatabase* database = nullptr;
    Sources sources;
    Environment environment;
    Services services;
    ArchiveSystem system;
    DATE start = 0;
    Host host;
    CTNXPlayerWnd* player = nullptr;
    CPnlPlayControl panel{&system};
};
template <class Set> QTemporaryDir* OverAnArchive<Set>::s_dir = nullptr;
template <class Set> bool OverAnArchive<Set>::s_generated = false;
template <class Set> std::vector<std::vector<QImage>>* OverAnArchive<Set>::s_frames = nullptr;
template <class Set> QString OverAnArchive<Set>::s_decodeError;
template <class Set> HRESULT OverAnArchive<Set>::s_registered = E_FAIL;

using PlayControlOverAnArchive = OverAnArchive<SixSeconds>;
using PlayControlOverFourTiles = OverAnArchive<FourTracks>;

TEST_F(PlayControlOverAnArchive, PlayThenPauseMovesTheTimeAndShowsFfmpegsPicture)
{
    ClickOn("Play");
    EXPECT_EQ(player->GetPlaybackMode(), 5);
    EXPECT_EQ(player->GetPlaybackSpeed(), 1);
    // The panel follows the player's own reports.
    EXPECT_TRUE(guitest::WaitFor([&] { return panel.GetButton(QStringLiteral("Play"))->IsLatched(); }));
    ASSERT_TRUE(guitest::WaitFor([&] { return ShownFrame() >= 55; }, std::chrono::seconds(20)));
    ClickOn("Pause");
    EXPECT_EQ(player->GetPlaybackMode(), 2);
    EXPECT_TRUE(guitest::WaitFor([&] { return panel.GetButton(QStringLiteral("Pause"))->IsLatched(); }));
    EXPECT_FALSE(panel.GetButton(QStringLiteral("Play"))->IsLatched());
    const int paused = Settled();
    EXPECT_GE(paused, 55);
    ASSERT_NO_FATAL_FAILURE(ExpectShownAsFfmpeg(paused));
}

TEST_F(PlayControlOverAnArchive, HoldingStepForwardAndStepReverseMovesFrameByFrame)
{
    for (auto [name, direction] : {std::pair{"Step forward", 1}, std::pair{"Step reverse", -1}}) {
        const int before = Settled();
        const QPoint p = Inside(*panel.GetButton(QString::fromLatin1(name)));
        guitest::Move(Bitmap(), p);
        guitest::Press(Bitmap(), p);
        ASSERT_TRUE(guitest::WaitFor([&] { return ShownFrame() == before + direction; }, std::chrono::seconds(20)))
            << name << " from " << before << ": " << ShownFrame();
        guitest::Release(Bitmap(), p);
        EXPECT_EQ(player->GetPlaybackMode(), 2) << name;
        const int after = Settled();
        EXPECT_EQ(after - before, direction) << name;
        ASSERT_NO_FATAL_FAILURE(ExpectShownAsFfmpeg(after));
    }
}

TEST_F(PlayControlOverAnArchive, TheSpeedSliderShuttlesForwardAndBackAtItsStep)
{
    CKivSlider& slider = panel.GetSpeedSlider();
    const POINT c = slider.Thumb().GetCenter();
    CRect rc;
    slider.GetClientRect(&rc);
    const double perStep = (rc.Width() - 2.0 * slider.GetChannelLeftBottomPos()) / 14.0;
    const auto dragTo = [&](int step) {
        const POINT from = slider.Thumb().GetCenter();
        const QPoint to(static_cast<int>(std::lround(c.x + step * perStep)), c.y);
        guitest::Press(slider.GetSafeHwnd(), QPoint(from.x, from.y));
        guitest::Move(slider.GetSafeHwnd(), to);
        guitest::Release(slider.GetSafeHwnd(), to);
    };
    const int before = Settled();
    dragTo(2);
    EXPECT_EQ(player->GetPlaybackMode(), 5);
    EXPECT_EQ(player->GetPlaybackSpeed(), 2);
    ASSERT_TRUE(guitest::WaitFor([&] { return ShownFrame() >= before + 30; }, std::chrono::seconds(20)));
    dragTo(-1);
    EXPECT_EQ(player->GetPlaybackMode(), 6);
    EXPECT_EQ(player->GetPlaybackSpeed(), 1);
    const int turned = ShownFrame();
    ASSERT_TRUE(
        guitest::WaitFor([&] { return ShownFrame() >= 0 && ShownFrame() <= turned - 10; }, std::chrono::seconds(20)));
    dragTo(0);
    EXPECT_EQ(player->GetPlaybackMode(), 2);
    ASSERT_NO_FATAL_FAILURE(ExpectShownAsFfmpeg(Settled()));
}

TEST_F(PlayControlOverAnArchive, GotoEarliestAndLatestGoASecondInsideTheRecording)
{
    DATE first = 0, last = 0;
    dynamic_cast<mediadb::ISDKMediaDatabase*>(database)->GetRecordingRange(first, last);
    ASSERT_LT(first, last);
    // The tile takes the picture of the new time a little after the seek.
    const auto near = [&](DATE t) {
        return guitest::WaitFor(
            [&] { return ShownFrame() >= 0 && std::abs(ShownFrame() - (t - start) / kFrame) <= 1.0; },
            std::chrono::seconds(20));
    };
    ClickOn("Goto latest");
    EXPECT_NEAR(player->GetPlaybackTime(), last - kSecond, 0.001 * kSecond);
    ASSERT_TRUE(near(last - kSecond)) << ShownFrame();
    const int latest = Settled();
    EXPECT_NEAR(latest, (last - kSecond - start) / kFrame, 1.0);
    ASSERT_NO_FATAL_FAILURE(ExpectShownAsFfmpeg(latest));

    ClickOn("Goto earliest");
    EXPECT_NEAR(player->GetPlaybackTime(), first + kSecond, 0.001 * kSecond);
    ASSERT_TRUE(near(first + kSecond)) << ShownFrame();
    const int earliest = Settled();
    EXPECT_NEAR(earliest, (first + kSecond - start) / kFrame, 1.0);
    ASSERT_NO_FATAL_FAILURE(ExpectShownAsFfmpeg(earliest));
    EXPECT_GT(latest - earliest, 3 * kFps);
}

TEST_F(PlayControlOverAnArchive, PlayThatRunsOutPausesOnTheEndPictureAndFreesTheButtons)
{
    RunOutOnEveryRoad(
        {
            {"Play reverse", true, [&] { ClickOn("Play reverse"); }},
            {"speed slider at -2", true, [&] { DragSpeedSliderTo(-2); }},
            {"the player's reverse play", true, [&] { player->PlayReverse(); }},
            {"Play", false, [&] { ClickOn("Play"); }},
            {"Play forward", false, [&] { ClickOn("Play forward"); }},
            {"speed slider at 2", false, [&] { DragSpeedSliderTo(2); }},
            {"the player's forward play", false, [&] { player->PlayForward(); }},
        },
        30);
}

TEST_F(PlayControlOverFourTiles, PlayThatRunsOutPausesEveryTileOnItsEndPicture)
{
    RunOutOnEveryRoad(
        {
            {"Play reverse", true, [&] { ClickOn("Play reverse"); }},
            {"Play", false, [&] { ClickOn("Play"); }},
        },
        29);
}

} // namespace
