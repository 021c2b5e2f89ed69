// A tile playing a recording of GStreamer's RTSP server through the SDK's IP-device proxy
// ("Yra.Kelta.DeviceProxy") and the replay plug-in (libhalvik.so), as it plays an exported file,
// on the offscreen platform: the tile displays the time asked for, and its picture equals, every
// channel of every pixel within the tolerance of the colour conversion, ffmpeg's decode of the
// recording's picture of that time. Skipped without GStreamer's RTSP server or ffmpeg.
#include <gtest/gtest.h>

#include <cstdio>

#include "cameotest.h"
#include "connector/plugins.h"
#include "mediadb/devicemediadb.h"
#include "player/playmode.h"
#include "tarnix/playback.h"
#include "testsupport/plugins.h"
#include "testsupport/rtspserver.h"

BEGIN_MESSAGE_MAP(cameotest::Player, CWnd)
ON_MESSAGE(WM_CAMEO_PAINTED, OnPainted)
END_MESSAGE_MAP()

namespace {

using namespace cameotest;

constexpr int kPictureWidth = 320, kPictureHeight = 240, kPictures = 250;
constexpr double kStartSeconds = 850000000;

// ffmpeg's pictures of the recording as 32-bit pixels at their own size.
std::vector<QImage> Decode(const std::filesystem::path& recording)
{
    std::vector<QImage> out;
    const std::string command =
        "ffmpeg -nostdin -v error -i '" + recording.string() + "' -map 0:v -f rawvideo -pix_fmt bgra - 2>/dev/null";
    FILE* p = ::popen(command.c_str(), "r");
    if (!p)
        return out;
    std::vector<uchar> picture(std::size_t(kPictureWidth) * kPictureHeight * 4);
    while (std::fread(picture.data(), 1, picture.size(), p) == picture.size())
        out.push_back(QImage(picture.data(), kPictureWidth, kPictureHeight, QImage::Format_RGB32).copy());
    ::pclose(p);
    return out;
}

class RtspTile : public ::testing::Test, protected TileWindow {
protected:
    static void SetUpTestSuite()
    {
        guitest::EnsureApplication();
        if (!testsupport::RtspServerMissing().empty())
            return;
        // ffmpeg before any thread of ours runs.
        s_recording = new std::filesystem::path(testsupport::SharedRecording());
        s_pictures = new std::vector<QImage>(Decode(*s_recording));
        s_registered = vt::testing::RegisterServer(QStringLiteral(HALVIK_LIBRARY));
    }
    static void TearDownTestSuite()
    {
        TNX::ShutdownPluginCores();
        delete s_recording;
        delete s_pictures;
        s_recording = nullptr;
        s_pictures = nullptr;
    }

    void SetUp() override
    {
        if (const auto why = testsupport::RtspServerMissing(); !why.empty())
            GTEST_SKIP() << why;
        ASSERT_EQ(s_pictures->size(), std::size_t(kPictures));
        ASSERT_EQ(s_registered, S_OK);
        ASSERT_NE(server.start(*s_recording), 0);
        const QString address = QString::fromStdString(server.address(kStartSeconds));
        ASSERT_NO_FATAL_FAILURE(stream.Open(address, QStringLiteral("Yra.Kelta.DeviceProxy"), address));
        database = stream.db.get();
        start = database->GetTrackStart(1);
        sources.database = database;
        tileSize = QSize(kPictureWidth, kPictureHeight);
        ASSERT_NO_FATAL_FAILURE(OpenTile(1, sources));
        tile->SetCamera(CameraId(database->GetUrl(), 1, CameraId::typeTrack, 0));
        controller->SetPlayMode(PlayModePause);
    }
    void TearDown() override
    {
        CComPtr<TNX::IPlaybackController> engine;
        if (controller)
            engine.Attach(controller->GetPlaybackController());
        tile.reset();
        controller.reset();
        // The replay streams hold the SDK's controller until its engine has retired them, on this
        // thread's turn: the engine and the replay's connection end here, not at the process's exit.
        if (engine) {
            EXPECT_TRUE(vt::testing::PumpUntil(
                [&] {
                    engine.p->AddRef();
                    return engine.p->Release() == 1;
                },
                20))
                << "the tile's streams were not retired";
        }
        engine.Release();
        if (player.GetSafeHwnd())
            player.DestroyWindow();
        database = nullptr;
        stream.Close();
        guitest::Drain();
        vt::testing::PumpPending();
    }

    DATE Frame(int n) const { return start + n * 0.04 * kSecond; }
    int ShownNumber() const { return static_cast<int>(std::lround((ShownTime(*tile) - start) / (0.04 * kSecond))); }
    // Moves to the time of picture n and checks the time displayed and the picture on display.
    void ShowAndCompare(int n)
    {
        controller->SetPlaybackTime(Frame(n) + 0.001 * kSecond);
        EXPECT_TRUE(guitest::WaitFor([&] { return std::abs(ShownTime(*tile) - Frame(n)) < 0.0005 * kSecond; },
                                     std::chrono::seconds(20)))
            << n << " shows " << ShownNumber() << " at " << (ShownTime(*tile) - start) / kSecond << " s";
        const QImage shown = SettledPicture(AtlAxGetSite(tile->GetHostWindow()));
        ASSERT_EQ(shown.size(), QSize(kPictureWidth, kPictureHeight));
        EXPECT_LE(MaxDifference(shown, (*s_pictures)[std::size_t(n)]), kTolerance) << n;
    }

    static std::filesystem::path* s_recording;
    static std::vector<QImage>* s_pictures;
    static HRESULT s_registered;
    testsupport::RtspTestServer server;
    playertest::ConnectedDatabase stream;
    ::ISDKMediaDatabase* database = nullptr;
    DATE start = 0;
    ArchiveSources sources;
};
std::filesystem::path* RtspTile::s_recording = nullptr;
std::vector<QImage>* RtspTile::s_pictures = nullptr;
HRESULT RtspTile::s_registered = E_FAIL;

TEST_F(RtspTile, ShowsTheRecordingsPictureAtTheDisplayedTimeAndSeeks)
{
    EXPECT_NEAR(start, 36526.0 + kStartSeconds * kSecond, 0.001 * kSecond);
    ASSERT_NO_FATAL_FAILURE(ShowAndCompare(12));
    EXPECT_TRUE(tile->HasCamera());
    ASSERT_NO_FATAL_FAILURE(ShowAndCompare(160));
    ASSERT_NO_FATAL_FAILURE(ShowAndCompare(40));
}

TEST_F(RtspTile, AServerThatStopsLeavesTheTileLostWithoutAHang)
{
    ASSERT_NO_FATAL_FAILURE(ShowAndCompare(12));
    server.kill();
    // The next picture cannot come: the tile tells the connection lost and stays responsive.
    // Other texts may show on the way there (the tile waiting for its picture): the wait is for
    // the lost state itself, of the proxy and of the tile.
    controller->SetPlaybackTime(Frame(150));
    const auto lost = [&] {
        TNX::ConnectResultEnum state{};
        stream.proxy->get_ConnectionState(&state);
        return state == TNX::creConnectionLost && !tile->IsPlaying() && tile->GetMessageText().contains(u"was lost");
    };
    EXPECT_TRUE(guitest::WaitFor(lost, std::chrono::seconds(90))) << tile->GetMessageText().toStdString();
    controller->SetPlaybackTime(Frame(20));
    guitest::Drain();
    EXPECT_TRUE(tile->HasCamera());
}

} // namespace
