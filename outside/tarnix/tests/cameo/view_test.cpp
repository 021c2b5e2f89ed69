// Where the picture lands: aspect, snapping, border and the zoom viewport.
#include <gtest/gtest.h>

#include "cameo/view.h"

using TNX::Video::Place;
using TNX::Video::ViewSettings;

namespace {

// One placement with its expected result: crop is in pixels of the source, dest in pixels of the
// client area.
struct Case {
    const char* name;
    QSize source;
    QSize client;
    ViewSettings view;
    QRect crop;
    QRect dest;
};

// The defaults mean no border and no zoom, so a case names only what it changes.
ViewSettings View(bool keep, bool snap, int border = 0, double cx = 0.5, double cy = 0.5, double factor = 1)
{
    ViewSettings v;
    v.keepAspect = keep;
    v.snapToWindow = snap;
    v.border = border;
    v.centreX = cx;
    v.centreY = cy;
    v.factor = factor;
    return v;
}

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class Placement : public ::testing::TestWithParam<Case> {};

TEST_P(Placement, PutsThePictureWhereTheSettingsSay)
{
    const Case& c = GetParam();
    // With 2, 2 the cases expect the crop to start on even samples: a left edge of 60.96 becomes
    // 60 and a top of 45 becomes 44.
    const auto p = Place(c.source, c.client, c.view, 2, 2);
    EXPECT_EQ(p.crop, c.crop);
    EXPECT_EQ(p.dest, c.dest);
}

// Pillarboxing: 200 rows at 4:3 need 266.7 columns, so 267, and (400 - 267) / 2 gives 66.
// Clamping: at factor 2 the crop is 80x60, and around (16, 108) it would start at (-24, 78), so it
// is moved to (0, 60). Factor 40 acts as 16: 320 / 16 = 20 by 240 / 16 = 15.
INSTANTIATE_TEST_SUITE_P(
    Cases, Placement,
    ::testing::Values(
        Case{"same_size", {160, 120}, {160, 120}, View(true, true), {0, 0, 160, 120}, {0, 0, 160, 120}},
        Case{"wider_window_pillarboxed", {160, 120}, {400, 200}, View(true, true), {0, 0, 160, 120}, {66, 0, 267, 200}},
        Case{"taller_window_letterboxed", {160, 90}, {320, 400}, View(true, true), {0, 0, 160, 90}, {0, 110, 320, 180}},
        Case{"stretched", {160, 120}, {400, 200}, View(false, true), {0, 0, 160, 120}, {0, 0, 400, 200}},
        Case{"own_size_centred", {160, 120}, {400, 200}, View(true, false), {0, 0, 160, 120}, {120, 40, 160, 120}},
        Case{"border_shrinks_the_video",
             {160, 120},
             {168, 128},
             View(true, true, 4),
             {0, 0, 160, 120},
             {4, 4, 160, 120}},
        Case{"zoom_centre_clamped_into_the_picture",
             {160, 120},
             {320, 240},
             View(true, true, 0, 0.1, 0.9, 2),
             {0, 60, 80, 60},
             {0, 0, 320, 240}},
        Case{"zoom_corner_on_even_samples",
             {160, 120},
             {160, 120},
             View(true, true, 0, 0.506, 0.5, 4),
             {60, 44, 40, 30},
             {0, 0, 160, 120}},
        Case{"zoom_beyond_sixteen_stops_there",
             {320, 240},
             {320, 240},
             View(true, true, 0, 0.5, 0.5, 40),
             {150, 112, 20, 15},
             {0, 0, 320, 240}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(AspectCode, RecordersFourThreeSizesAreFourThreeAndHdIsWide)
{
    // The code is no exact ratio: 704x576 is 1.22 and 720x480 is 1.5, and both count as 4:3.
    for (const QSize s : {QSize(704, 576), QSize(352, 288), QSize(720, 480), QSize(160, 120)})
        EXPECT_EQ(TNX::Video::AspectCode(s), 4) << s.width() << "x" << s.height();
    for (const QSize s : {QSize(1920, 1080), QSize(1280, 720), QSize(640, 360)})
        EXPECT_EQ(TNX::Video::AspectCode(s), 16) << s.width() << "x" << s.height();
}

TEST(PlacementEdges, NothingToPlaceInAnEmptyWindowOrFromAnEmptyPicture)
{
    EXPECT_TRUE(Place({160, 120}, {0, 0}, View(true, true)).dest.isEmpty());
    EXPECT_TRUE(Place({0, 0}, {100, 100}, View(true, true)).dest.isEmpty());
    // A border of 3 on both sides uses up all 6 pixels, so nothing is left for the picture.
    EXPECT_TRUE(Place({160, 120}, {6, 6}, View(true, true, 3)).dest.isEmpty());
}

} // namespace
