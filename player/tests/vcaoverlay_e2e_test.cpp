// The recorded VCA metadata drawn over a tile's picture: a generated archive whose track carries
// one moving object, played paused in a real player with the VCA manager, the overlay switched on
// and off through the player as the viewer does it.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "cameo/view.h"
#include "cameotest.h"
#include "metadata.h"
#include "platform/ui/atlhost.h"
#include "player/cameowindow.h"
#include "player/playerwnd.h"
#include "qztgen.h"
#include "sdkvca/vcamanager.h"
#include "testsupport/guidriver.h"
#include "testsupport/pluginarchives.h"
#include "testsupport/plugins.h"
#include "testsupport/pump.h"
#include "view/tnxview.h"

namespace {

constexpr int kFps = 5;
constexpr int kWidth = 352, kHeight = 288;
constexpr double kDuration = 10;
constexpr int kOneTile = 1;
// The overlay's outline: green, two pixels wide.
constexpr int kOutlineTolerance = 3;
using cameotest::kScheme;
using cameotest::kSecond;

bool IsOutlineColour(QRgb c)
{
    return qRed(c) < 40 && qGreen(c) > 215 && qBlue(c) < 40;
}

// The pixels in which two pictures of one size differ, as their bounding box.
QRect Differences(const QImage& a, const QImage& b, int* count, bool* allOutline)
{
    QRect box;
    *count = 0;
    *allOutline = true;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) {
                ++*count;
                *allOutline = *allOutline && IsOutlineColour(b.pixel(x, y));
                box |= QRect(x, y, 1, 1);
            }
    return box;
}

class VcaOverlay : public vt::testing::PluginArchiveSuite<> {
protected:
    static void SetUpTestSuite()
    {
        guitest::EnsureApplication();
        PluginArchiveSuite::SetUpTestSuite();
        qztgen::Options o = Archives().Options(QStringLiteral("objects.qzt"));
        o.duration = kDuration;
        o.width = kWidth;
        o.height = kHeight;
        o.fps = kFps;
        o.gop = kFps;
        o.distinctGops = 2;
        o.vcaObjects = 1;
        Archives().Generate(o);
        s_registered = vt::testing::RegisterServer(QStringLiteral(QUENDAR_LIBRARY));
    }

    void SetUp() override
    {
        ASSERT_TRUE(Archives().Made());
        ASSERT_EQ(s_registered, S_OK);
        ASSERT_NO_FATAL_FAILURE(archive.Open(Archives().Path(QStringLiteral("objects.qzt")), 1));
        database = archive.db.get();
        sources.database = database;
        start = database->GetTrackStart(1);
        environment.first = start;
        environment.last = database->GetTrackEnd(1);
        manager.reset(dynamic_cast<vca::CVcaManager*>(vca::CreateVcaManager()));
        ASSERT_TRUE(manager);
        ASSERT_TRUE(main.CreateEx(0, nullptr, u"Main", WS_POPUP | WS_VISIBLE, 0, 0, 420, 340, nullptr, nullptr));
        player = new CTNXPlayerWnd(kScheme, 1, 12, &environment, VideoTileFactory(&sources), &sources);
        ASSERT_TRUE(player->Create(CRect(10, 10, 410, 330), &main, 100));
        player->SetAVSourceMode(1);
        player->SetPlayMode(PlayModePause);
        player->SetDisplayMode(kOneTile, false);
        player->SetVideoVisible(true);
        ASSERT_TRUE(guitest::Show(main.GetSafeHwnd()));
        CTNXView view(kOneTile);
        view.SetCamera(1, CameraId(database->GetUrl(), 1, CameraId::typeTrack, 0));
        player->SetView(&view, true);
        player->SetPlaybackTime(start + 5 * kSecond);
    }
    void TearDown() override
    {
        if (player)
            player->Destroy();
        player = nullptr;
        if (main.GetSafeHwnd())
            main.DestroyWindow();
        if (manager)
            manager->SetMode(0);
        manager.reset();
        database = nullptr;
        archive.Close();
        guitest::Drain();
        vt::testing::PumpPending();
    }

    CTNXCameoWindow* Tile() const { return dynamic_cast<CTNXCameoWindow*>(player->GetCameo(1)); }
    HWND Site() const { return AtlAxGetSite(Tile()->GetHostWindow()); }

    // Where the generator put the object in the picture on display, in the control's window.
    QRect ExpectedOutline() const
    {
        const DATE shown = cameotest::ShownTime(*Tile());
        const long frame = std::lround((shown - start) / kSecond * kFps);
        qztgen::MetadataOptions mo;
        mo.objects = 1;
        mo.width = kWidth;
        mo.height = kHeight;
        mo.fps = kFps;
        mo.gop = kFps;
        int x = 0, y = 0;
        qztgen::MetadataTrack(mo, 1).Position(0, frame, &x, &y);
        RECT rc{};
        GetClientRect(Site(), &rc);
        // The tile shows the whole picture, snapped to the window with its aspect kept.
        const TNX::Video::Placement at =
            TNX::Video::Place(QSize(kWidth, kHeight), QSize(rc.right, rc.bottom), TNX::Video::ViewSettings{});
        const double sx = double(at.dest.width()) / kWidth, sy = double(at.dest.height()) / kHeight;
        const int hw = qztgen::MetadataTrack::kHalfWidth, hh = qztgen::MetadataTrack::kHalfHeight;
        return QRect(
            QPoint(at.dest.left() + int(std::lround((x - hw) * sx)), at.dest.top() + int(std::lround((y - hh) * sy))),
            QPoint(at.dest.left() + int(std::lround((x + hw) * sx)), at.dest.top() + int(std::lround((y + hh) * sy))));
    }

    cameotest::OpenedArchive archive;
    ::ISDKMediaDatabase* database = nullptr;
    cameotest::ArchiveSources sources;
    cameotest::ArchiveEnvironment environment;
    DATE start = 0;
    std::unique_ptr<vca::CVcaManager> manager;
    CWnd main;
    CTNXPlayerWnd* player = nullptr;
};

// The control tells its tile that the track carries recorded VCA; with the overlay on, the
// object's box is outlined where the metadata puts it, and nothing else of the picture changes;
// switched off, the picture is as before.
TEST_F(VcaOverlay, TheRecordedObjectIsOutlinedWhileTheOverlayIsOn)
{
    ASSERT_TRUE(vt::testing::PumpUntil([&] { return cameotest::ShownTime(*Tile()) > 0; }, 60));
    ASSERT_TRUE(vt::testing::PumpUntil([&] { return Tile()->GetVcaState() == 2; }, 30));
    const QImage plain = cameotest::SettledPicture(Site());
    ASSERT_FALSE(plain.isNull());

    player->SetVcaOverlayAllowed(true);
    player->ShowVcaOverlay(true);
    ASSERT_EQ(manager->GetMode(), 1);
    QImage drawn;
    ASSERT_TRUE(guitest::WaitFor(
        [&] {
            drawn = guitest::Grab(Site()).convertToFormat(QImage::Format_RGB32);
            return drawn.size() == plain.size() && drawn != plain;
        },
        std::chrono::seconds(30)));
    drawn = cameotest::SettledPicture(Site());
    int changed = 0;
    bool allOutline = false;
    const QRect box = Differences(plain, drawn, &changed, &allOutline);
    const QRect expected = ExpectedOutline();
    EXPECT_TRUE(allOutline);
    EXPECT_LE(std::abs(box.left() - expected.left()), kOutlineTolerance) << box.left() << " " << expected.left();
    EXPECT_LE(std::abs(box.top() - expected.top()), kOutlineTolerance) << box.top() << " " << expected.top();
    EXPECT_LE(std::abs(box.right() - expected.right()), kOutlineTolerance) << box.right() << " " << expected.right();
    EXPECT_LE(std::abs(box.bottom() - expected.bottom()), kOutlineTolerance)
        << box.bottom() << " " << expected.bottom();
    // An outline, not a filled box: the middle of the object shows the picture.
    EXPECT_EQ(drawn.pixel(expected.center()), plain.pixel(expected.center()));
    EXPECT_GT(changed, expected.width() + expected.height());

    player->ShowVcaOverlay(false);
    EXPECT_EQ(manager->GetMode(), 0);
    EXPECT_TRUE(guitest::WaitFor([&] { return guitest::Grab(Site()).convertToFormat(QImage::Format_RGB32) == plain; }));
}

// A tile that lets its track go hears that the control shows no recorded VCA any more.
TEST_F(VcaOverlay, LettingTheTrackGoEndsTheRecordedVcaState)
{
    ASSERT_TRUE(vt::testing::PumpUntil([&] { return Tile()->GetVcaState() == 2; }, 60));
    CTNXView empty(kOneTile);
    player->SetView(&empty, true);
    ASSERT_FALSE(Tile()->HasValidCamera());
    EXPECT_TRUE(vt::testing::PumpUntil([&] { return Tile()->GetVcaState() == 1; }, 30));
}

} // namespace
