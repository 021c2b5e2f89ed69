// Mouse input on a tile's still picture and on the tile itself, as the player receives it: real
// clicks through the GUI driver on a tile that shows an image file.
#include <gtest/gtest.h>

#include <QImage>

#include "cameotest.h"
#include "player/cameowindow.h"
#include "player/playbackcontroller.h"
#include "testsupport/files.h"
#include "testsupport/guidriver.h"
#include "testsupport/pump.h"

namespace {

using cameotest::kHeight;
using cameotest::kScheme;
using cameotest::kWidth;
using cameotest::Player;

class StillInput : public ::testing::Test, protected cameotest::TileWindow {
protected:
    void SetUp() override
    {
        guitest::EnsureApplication();
        QImage picture(kWidth, kHeight, QImage::Format_RGB32);
        picture.fill(qRgb(90, 120, 200));
        path = QString::fromStdString((vt::testing::FreshFolder() / "still.png").string());
        ASSERT_TRUE(picture.save(path));
        ASSERT_NO_FATAL_FAILURE(OpenTile(1, sources));
    }
    void TearDown() override
    {
        CloseTile();
        guitest::Drain();
        vt::testing::PumpPending();
    }

    // The button messages the player received since the last call.
    std::vector<Player::Message> Received()
    {
        guitest::Drain();
        return std::exchange(player.messages, {});
    }

    QString path;
    cameotest::ArchiveSources sources;
};

// The still picture hands its right button to the tile, which makes a left click of it before
// the right button's release, so that the player activates the tile before it opens its menu.
TEST_F(StillInput, ARightClickOnTheStillPictureReachesThePlayerAsClickThenRightButton)
{
    tile->SetCamera(CameraId(path));
    ASSERT_TRUE(tile->GetStillPicture().IsWindowVisible());
    const HWND still = tile->GetStillPicture().GetSafeHwnd();
    Received();
    guitest::Click(still, QPoint(50, 40), Qt::RightButton);
    ASSERT_TRUE(guitest::WaitFor([&] { return player.messages.size() >= 3; }));
    const std::vector<Player::Message> got = Received();
    ASSERT_EQ(got.size(), 3u);
    // The still picture covers the tile, which lies at (20, 10) in the player.
    const UINT expected[] = {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONUP};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(got[i].message, expected[i]) << i;
        EXPECT_EQ(got[i].x, 70) << i;
        EXPECT_EQ(got[i].y, 50) << i;
    }
    EXPECT_TRUE(got[0].w & MK_LBUTTON);
    EXPECT_FALSE(got[1].w & MK_LBUTTON);

    // Its left button goes on as it is.
    guitest::Click(still, QPoint(10, 20));
    ASSERT_TRUE(guitest::WaitFor([&] { return player.messages.size() >= 2; }));
    const std::vector<Player::Message> left = Received();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].message, static_cast<UINT>(WM_LBUTTONDOWN));
    EXPECT_EQ(left[1].message, static_cast<UINT>(WM_LBUTTONUP));
    EXPECT_EQ(left[1].x, 30);
    EXPECT_EQ(left[1].y, 30);
}

// A double click reaches the player from a tile that shows something, never from an empty one.
TEST_F(StillInput, ADoubleClickGoesOnOnlyFromATileWithACamera)
{
    struct Case {
        bool camera;
        bool forwarded;
    };
    for (const Case c : {Case{false, false}, Case{true, true}}) {
        tile->SetCamera(c.camera ? CameraId(path) : CameraId());
        const HWND target = c.camera ? tile->GetStillPicture().GetSafeHwnd() : tile->GetSafeHwnd();
        Received();
        guitest::DoubleClick(target, QPoint(40, 30));
        guitest::Drain();
        vt::testing::PumpPending();
        const std::vector<Player::Message> got = Received();
        const bool doubled = std::any_of(got.begin(), got.end(), [](const Player::Message& m) {
            return m.message == WM_LBUTTONDBLCLK && m.x == 60 && m.y == 40;
        });
        EXPECT_EQ(doubled, c.forwarded) << c.camera;
        // The presses go on either way.
        EXPECT_TRUE(std::any_of(got.begin(), got.end(), [](const Player::Message& m) {
            return m.message == WM_LBUTTONDOWN;
        })) << c.camera;
    }
}

} // namespace
