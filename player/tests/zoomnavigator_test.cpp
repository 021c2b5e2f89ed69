// The zoom navigator's arithmetic without a window: how it clamps the viewport, what the wheel
// does to the scale, the opacity range it chooses, and which direction cursor a point gets.
#include <gtest/gtest.h>

#include <limits>

#include "player/zoomnavigator.h"
#include "testsupport/guidriver.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct ClampCase {
    ZoomViewport asked, kept;
};

class ViewportClamp : public ::testing::TestWithParam<ClampCase> {};

TEST_P(ViewportClamp, KeepsTheVisiblePartInsideThePicture)
{
    const ClampCase c = GetParam();
    const ZoomViewport v = ClampViewport(c.asked.scale, c.asked.cx, c.asked.cy);
    EXPECT_FLOAT_EQ(v.scale, c.kept.scale);
    EXPECT_FLOAT_EQ(v.cx, c.kept.cx);
    EXPECT_FLOAT_EQ(v.cy, c.kept.cy);
}

INSTANTIATE_TEST_SUITE_P(Table, ViewportClamp,
                         ::testing::Values(ClampCase{{0.5f, 0.1f, 0.9f}, {0.5f, 0.25f, 0.75f}},
                                           ClampCase{{0.5f, 0.4f, 0.6f}, {0.5f, 0.4f, 0.6f}},
                                           // magnified 1.005 times is the whole picture
                                           ClampCase{{1 / 1.005f, 0.2f, 0.2f}, {1.0f, 0.5f, 0.5f}},
                                           // 20 times is at most 16
                                           ClampCase{{1 / 20.0f, 0.0f, 1.0f}, {0.0625f, 0.03125f, 0.96875f}},
                                           ClampCase{{0.0f, 0.5f, 0.5f}, {0.0625f, 0.5f, 0.5f}},
                                           ClampCase{{kNaN, kNaN, 0.3f}, {0.0625f, 0.5f, 0.3f}},
                                           ClampCase{{2.0f, 0.9f, 0.1f}, {1.0f, 0.5f, 0.5f}}));

TEST(ZoomWheel, EachNotchMagnifiesBySqrtTwoUpToSixteenAndBackToOne)
{
    EXPECT_FLOAT_EQ(WheelScale(1.0f, 1), 0.70710677f);
    float scale = 1.0f;
    for (int notch = 1; notch <= 8; ++notch)
        scale = WheelScale(scale, 1);
    // Eight steps of √2 make 16, and 1 / 16 is 0.0625; repeated float division can drift, hence
    // the tolerance.
    EXPECT_NEAR(scale, 0.0625f, 1e-6);
    // The magnification is already past 15.99, so WheelScale makes no step and returns its
    // argument untouched, which allows an exact comparison.
    EXPECT_EQ(WheelScale(scale, 1), scale) << "a ninth notch";
    EXPECT_NEAR(WheelScale(scale, -8), 1.0f, 1e-5);
    EXPECT_NEAR(WheelScale(0.5f, -5), 1.0f, 1e-5) << "backward notches stop at the whole picture";
    EXPECT_EQ(WheelScale(1.0f, -1), 1.0f);
}

TEST(ZoomWindowState, SetZoomStoresTheClampedViewportAndChoosesTheOpacityRange)
{
    // Records the calls in order; it is declared before the navigator, which keeps a pointer to
    // it, and so outlives it.
    struct Sink : IOnViewPortChange {
        std::vector<ZoomViewport> told;
        void OnViewPortChange(float s, float cx, float cy) override { told.push_back({s, cx, cy}); }
    } sink;
    guitest::EnsureApplication();
    CWnd tile;
    ASSERT_TRUE(tile.CreateEx(0, nullptr, u"Tile", WS_POPUP, 0, 0, 160, 120, nullptr, nullptr));
    CZoomWindow navigator;
    ASSERT_TRUE(navigator.Create(&tile, RECT{4, 22, 28, 40}, &sink));
    navigator.SetZoom(0.5f, 0.1f, 0.9f);
    EXPECT_EQ(navigator.GetViewport(), (ZoomViewport{0.5f, 0.25f, 0.75f}));
    EXPECT_EQ(navigator.m_nMinOpacity, 40);
    EXPECT_EQ(navigator.m_nMaxOpacity, 70);
    // Opacity 50 is the middle of the range 40 to 70, that is 55 %, and 55 % of 255 is 140.25.
    navigator.SetOpacity(50);
    EXPECT_EQ(navigator.GetAlpha(), 140);
    // The same viewport again is told again.
    navigator.SetZoom(0.5f, 0.25f, 0.75f);
    // ClampViewport turns scale 0 into 0.0625, but the range is chosen from the scale asked for,
    // so the minimum drops to 0. The opacity of 50 set above is kept and applied to the new range.
    navigator.SetZoom(0.0f, 0.5f, 0.5f);
    EXPECT_EQ(navigator.GetViewport(), (ZoomViewport{0.0625f, 0.5f, 0.5f}));
    EXPECT_EQ(navigator.m_nMinOpacity, 0);
    EXPECT_EQ(navigator.m_nMaxOpacity, 70);
    EXPECT_EQ(navigator.GetAlpha(), 89); // 35 % of 255
    ASSERT_EQ(sink.told.size(), 3u);
    EXPECT_EQ(sink.told[1], (ZoomViewport{0.5f, 0.25f, 0.75f}));
    EXPECT_EQ(sink.told[2], (ZoomViewport{0.0625f, 0.5f, 0.5f}));
    navigator.DestroyWindow();
    tile.DestroyWindow();
}

TEST(ZoomWindowState, TheVisiblePartIsDrawnAroundTheCentre)
{
    // Half of 24 by 18 is 12 by 9. Across, 6 - 6 is 0; down, 13 - 4 is 9, so the part ends exactly
    // at the lower edge.
    const RECT r = ViewportRect({0.5f, 0.25f, 0.75f}, 24, 18);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.right, 12);
    EXPECT_EQ(r.top, 9); // int(13.5) - int(9 * 0.5)
    EXPECT_EQ(r.bottom, 18);
}

struct CursorCase {
    POINT point;
    int id;
};

class DirectionCursors : public ::testing::TestWithParam<CursorCase> {};

TEST_P(DirectionCursors, TheSectorAroundThePointsAngleNamesTheCursor)
{
    // For (190, 10) dx is 90 and dy is 40, an angle of about 24 degrees, nearest to sector 1 and
    // so 10011. (190, 60) lies about 6 degrees below the horizontal, which still rounds to sector
    // 0 and 10009.
    EXPECT_EQ(DirectionCursorId(GetParam().point, SIZE{200, 100}), GetParam().id);
}

// Centre (100, 50); y grows downwards on the screen but upwards for the angle.
INSTANTIATE_TEST_SUITE_P(Table, DirectionCursors,
                         ::testing::Values(CursorCase{{190, 50}, 10009}, CursorCase{{150, 0}, 10014},
                                           CursorCase{{100, 0}, 10012}, CursorCase{{100, 50}, 10012},
                                           CursorCase{{10, 50}, 10006}, CursorCase{{100, 99}, 10000},
                                           CursorCase{{150, 100}, 10005}, CursorCase{{190, 60}, 10009},
                                           CursorCase{{190, 10}, 10011}, CursorCase{{50, 100}, 10004}));

TEST(DirectionCursors, EachIdHasItsOwnPicture)
{
    // The cursors are drawn into pixmaps, which Qt allows only once a GUI application object
    // exists.
    guitest::EnsureApplication();
    const QCursor right = DirectionCursor(10009), up = DirectionCursor(10012);
    EXPECT_FALSE(right.pixmap().isNull());
    EXPECT_NE(right.pixmap().toImage(), up.pixmap().toImage());
}

} // namespace
