// The play-control panel driving the viewer's player (player 1 of the facade) over the media
// fixture's generated six-second archive opened through the SDK and the archive plug-in, on the offscreen platform
// with real mouse input. Play, pause, single steps, the speed slider and the jumps to the earliest
// and latest recording move the time the tile shows and the date-time field; the picture the
// tile shows then is ffmpeg's decode of the archive's video at that time, scaled to the tile's
// picture area: every channel of every pixel within 2 (both scale through libswscale's bicubic
// path; the slack is for SIMD rounding between builds).
#include <gtest/gtest.h>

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
#include "player/tnxview.h"
#include "playtest.h"
#include "tarnix/cameo.h"
#include "tarnix/classes.h"
#include "tarnix/connector.h"
#include "tarnix/device.h"
#include "tarnix/playback.h"
#include "testsupport/mediaframes.h"
#include "testsupport/plugins.h"
#include "testsupport/pump.h"

using namespace playtest;

namespace {

constexpr int kTolerance = 2;
constexpr int kFps = 25;
constexpr int kSeconds = 6;
constexpr int kFrames = kFps * kSeconds;
constexpr DATE kFrame = kSecond / kFps;
const CameoColourScheme kScheme{0x362925, 0xFFFFFF, 0x523E38, 0xFF8C00, 0x523E38};
const CRect kPlayerRect(0, 0, 340, 260);

// Where the control puts the picture of a 4:3 source in a site of that size: as large as fits,
// centred.
QRect PictureIn(QSize site)
{
    QSize size;
    if (site.width() * 3 > site.height() * 4)
        size = QSize(static_cast<int>(std::lround(site.height() * 4.0 / 3)), site.height());
    else
        size = QSize(site.width(), static_cast<int>(std::lround(site.width() * 3.0 / 4)));
    return QRect(QPoint((site.width() - size.width()) / 2, (site.height() - size.height()) / 2), size);
}

QSize OneTileSize()
{
    CViewLayout layouts;
    CRect inner(0, 0, kPlayerRect.Width(), kPlayerRect.Height());
    inner.DeflateRect(1, 1);
    layouts.SetLayout(1, inner);
    layouts.GetCurrentLayout()->ApplyTileAspects({{1, kAspect4x3}});
    const CRect r = layouts.GetCurrentLayout()->GetTileRect(1);
    return QSize(r.Width(), r.Height());
}

// Every picture of the fixture's six.mp4 as ffmpeg decodes and scales it (made by the media
// fixture); none, and why in `error`, when the fixture has no such decode.
std::vector<QImage> Decode(QSize size, QString& error)
{
    return vt::testing::FixtureFrames(QStringLiteral(TARNIX_TEST_MEDIA), QStringLiteral("six.mp4"), 0,
                                      QStringLiteral("scale=%1:%2:flags=bicubic").arg(size.width()).arg(size.height()),
                                      size, &error);
}

int MaxDifference(const QImage& shown, const QImage& expected)
{
    if (shown.size() != expected.size())
        return 256;
    int worst = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QRgb a = shown.pixel(x, y), b = expected.pixel(x, y);
            worst = std::max(
                {worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
        }
    return worst;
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

class PlayControlOverAnArchive : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        guitest::EnsureApplication();
        // The fixture's six-second set (its catalogue and data file) in a folder of the test.
        s_dir = new QTemporaryDir;
        s_generated =
            vt::testing::CopyArchiveSet(QStringLiteral(TARNIX_TEST_MEDIA), QStringLiteral("six"), s_dir->path());
        s_frames = new std::vector<QImage>(Decode(PictureIn(OneTileSize()).size(), s_decodeError));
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
        ASSERT_EQ(s_frames->size(), std::size_t{kFrames});
        ASSERT_EQ(s_registered, S_OK);
        const QString path = s_dir->filePath(QStringLiteral("six.qzt"));
        ASSERT_EQ(CoCreateInstance(TNX::CLSID_DeviceConnector, nullptr, CLSCTX_ALL, vt::uuidof<TNX::IDeviceConnector>(),
                                   reinterpret_cast<void**>(&connector.p)),
                  S_OK);
        CComBSTR url(QStringLiteral("file://") + path), progId(u"Yra.TavikAFile.DeviceProxy");
        ASSERT_EQ(connector->Connect(url, progId, &proxy.p), S_OK);
        database.reset(mediadb::CreateFileMediaDatabase(path, proxy));
        ASSERT_TRUE(database);
        ASSERT_TRUE(
            vt::testing::PumpUntil([&] { return database->AreTracksKnown() && database->GetTrackStart(1) > 0; }, 60));
        sources.database = database.get();
        system.database = database.get();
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
        CTNXView view(1);
        view.SetCamera(1, CameraId(database->GetUrl(), 1, CameraId::typeTrack, 0));
        player->SetView(&view, true);
        ASSERT_TRUE(panel.IsControlsEnabled());
        player->SetPlaybackTime(start + 40 * kFrame + 0.001 * kSecond);
        ASSERT_TRUE(guitest::WaitFor([&] { return ShownFrame() == 40; }, std::chrono::seconds(20)));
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
        database.reset();
        if (proxy)
            proxy->Disconnect();
        proxy.Release();
        connector.Release();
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
    CTNXCameoWindow* Tile() const { return dynamic_cast<CTNXCameoWindow*>(player->GetCameo(1)); }
    DATE Shown() const
    {
        CComPtr<IUnknown> unk;
        unk.Attach(Tile()->GetControl());
        CComPtr<TNX::ICameo> cameo;
        CComPtr<TNX::ICameoDisplayTime> time;
        DATE t = 0;
        if (unk && SUCCEEDED(unk->QueryInterface(vt::uuidof<TNX::ICameo>(), reinterpret_cast<void**>(&cameo.p))) &&
            SUCCEEDED(cameo->get_CurrentDisplayTime(&time.p)) && time)
            time->get_GmtTime(&t);
        return t;
    }
    // The picture the tile shows, or -1 when its time is not one of the archive's.
    int ShownFrame() const
    {
        const double frames = (Shown() - start) / kFrame;
        const long frame = std::lround(frames);
        return std::abs(frames - frame) < 0.02 && frame >= 0 && frame < kFrames ? static_cast<int>(frame) : -1;
    }
    // Once the engine rests, the frame of the playback time, when the tile shows it.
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
        EXPECT_TRUE(guitest::WaitFor([&] { return ShownFrame() == frame; }, std::chrono::seconds(20)))
            << "frame " << frame << ", shown " << ShownFrame();
        return ShownFrame();
    }
    // The tile's picture equals ffmpeg's picture of the frame it shows; and the date-time field
    // shows that time in local time, to the second.
    void ExpectShownAsFfmpeg(int frame)
    {
        ASSERT_GE(frame, 0);
        const QImage& expected = (*s_frames)[static_cast<std::size_t>(frame)];
        QImage shown;
        guitest::WaitFor([&] {
            const QImage now =
                guitest::Grab(AtlAxGetSite(Tile()->GetHostWindow())).convertToFormat(QImage::Format_RGB32);
            shown = now.isNull() ? now : now.copy(PictureIn(now.size()));
            return MaxDifference(shown, expected) <= kTolerance;
        });
        EXPECT_LE(MaxDifference(shown, expected), kTolerance) << "frame " << frame;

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

    static QTemporaryDir* s_dir;
    static bool s_generated;
    static std::vector<QImage>* s_frames;
    static QString s_decodeError;
    static HRESULT s_registered;
    CComPtr<TNX::IDeviceConnector> connector;
    CComPtr<TNX::IDeviceProxy> proxy;
    std::unique_ptr<::ISDKMediaDatabase> database;
    Sources sources;
    Environment environment;
    Services services;
    ArchiveSystem system;
    DATE start = 0;
    Host host;
    CTNXPlayerWnd* player = nullptr;
    CPnlPlayControl panel{&system};
};
QTemporaryDir* PlayControlOverAnArchive::s_dir = nullptr;
bool PlayControlOverAnArchive::s_generated = false;
std::vector<QImage>* PlayControlOverAnArchive::s_frames = nullptr;
QString PlayControlOverAnArchive::s_decodeError;
HRESULT PlayControlOverAnArchive::s_registered = E_FAIL;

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
    dynamic_cast<mediadb::ISDKMediaDatabase*>(database.get())->GetRecordingRange(first, last);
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

} // namespace
