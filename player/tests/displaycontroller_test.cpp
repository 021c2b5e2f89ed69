// The display controller over tiles that record what is asked of them: placing by layout,
// assigning a view's cameras, reshaping by the video's aspect ratio, decorations and the tiles'
// shared switches.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "player/displaycontroller.h"
#include "player/tests/fakecameo.h"
#include "testsupport/uitest.h"
#include "view/tnxview.h"

namespace {

using namespace Qt::StringLiterals;

// Stands in for both the tile window and the cameo inside it, so Cameo() can return the object
// itself. Calls that matter to the tests leave a mark in a plain field, which the tests read and
// sometimes write directly to set up a state.
struct FakeTile : IDisplayTile, playerfakes::Cameo {
    explicit FakeTile(UINT n) : number(static_cast<int>(n)) {}

    // IDisplayTile
    ISDKCameo* Cameo() override { return this; }
    // A made-up handle, 0x1001 for tile 1, with no window behind it. It is distinct per tile and
    // serves for comparison, not for window calls.
    HWND Window() override { return reinterpret_cast<HWND>(static_cast<intptr_t>(0x1000 + number)); }
    void ShowWindow(bool show) override { visible = show; }
    void PlaceWindow(const RECT& r) override { placed = r; }
    bool PlaysTranscodedStreamOf(const CameraId& c) override
    {
        return playing && camera.GetStream() == 3 && camera.DeviceText() == c.DeviceText();
    }
    void ReplaceDevice(const QString& from, const QString& to) override
    {
        // Goes through SetCamera, so a replacement counts as an assignment and works the aspect
        // out again.
        if (camera.DeviceText() == from)
            SetCamera(CameraId(camera, to));
    }

    // What the tile records of what it is asked
    void SetDecorationMode(int mode) override { decoration = mode; }
    int SetCamera(const CameraId& c) override
    {
        // Counts each call, even one with an empty or unchanged camera, which is how a test tells
        // a needless assignment from none.
        ++assignments;
        camera = c;
        // The code is the width for a height of 9: camera 16 gives 16 (16:9), camera 4 gives 12
        // (12:9, the same as 4:3), and an empty id gives 0 for no video.
        aspect = c.IsValid() ? (c.GetNumber() >= 16 ? 16 : 12) : 0;
        return aspect;
    }
    void SetActive(bool on) override { active = on; }
    bool GetActive() override { return active; }
    int GetAspectCode() override { return aspect; }
    void MoveWindow(const RECT& r) override { moved = r; }
    void Redraw() override { ++redraws; }
    void HideCameo() override { shown = false; }
    void ShowCameo() override { shown = true; }
    bool HasPainted() override { return painted; }
    void ShowDeviceTimeOverlay(bool on) override { deviceTime = on; }
    void SetStream(int s) override
    {
        // Setting the stream already in use leaves the assignment count alone.
        if (s != camera.GetStream())
            SetCamera(CameraId(camera, s));
    }
    bool IsPlaying() override { return playing; }
    int GetNumber() override { return number; }
    void ShowWatermark(bool on) override { watermark = on; }

    int number;
    int aspect = 0;
    int assignments = 0;
    // Starts at a value that no test asks for, so reading 1 or 2 proves that the controller made
    // the call.
    int decoration = -1;
    int redraws = 0;
    bool visible = false, active = false, painted = false, shown = false, playing = false;
    bool deviceTime = false, watermark = false;
    // Kept apart because the controller uses two calls: selecting a layout places a tile, while
    // reshaping or resizing moves it.
    CRect placed, moved;
};

const CameoColourScheme kColours = {0x362925, 0xFFFFFF, 0x523E38, 0xFF8C00, 0x523E38};
const CRect kClient(0, 0, 1000, 800);

// Cameras numbered 16 and up report 16:9 video, the others 4:3.
CameraId Camera(ULONG number, LONG stream = 0)
{
    // All test cameras share one device and differ by number and stream, so replacing that device
    // concerns each tile that shows one of them.
    return CameraId(u"tcp://10.0.0.5", number, CameraId::typeVideo, stream);
}

// Builds a controller without a parent window and keeps a way to reach the fakes that its factory
// makes.
struct Player {
    explicit Player(int tiles = 16)
        : controller(nullptr, kColours, tiles,
                     [this](CWnd*, UINT n, CTNXPlaybackController* playback, const CameoColourScheme& colours) {
                         EXPECT_NE(playback, nullptr);
                         EXPECT_EQ(colours.InactiveBorderColor, kColours.InactiveBorderColor);
                         EXPECT_EQ(colours.ActiveColor, kColours.ActiveColor);
                         // The controller owns the tile through the returned pointer. The map
                         // keeps a bare pointer to it, good for as long as the controller lives.
                         auto tile = std::make_unique<FakeTile>(n);
                         // The constructor's count parameter is also called tiles, so the map has
                         // to be named through this.
                         this->tiles[static_cast<int>(n)] = tile.get();
                         return tile;
                     })
    {
    }
    FakeTile& tile(int n) { return *tiles.at(n); }
    // Must stay declared before the controller: members are built in order of declaration, and the
    // controller's constructor already calls the factory, which writes into this map.
    std::map<int, FakeTile*> tiles;
    CTNXDisplayController controller;
};

TEST(DisplayController, CreatesEveryTileUndecoratedByTitles)
{
    Player player(12);
    ASSERT_EQ(player.tiles.size(), 12u);
    EXPECT_EQ(player.controller.GetCreatedTileCount(), 12);
    for (auto& [n, tile] : player.tiles) {
        EXPECT_EQ(tile->number, n);
        EXPECT_EQ(tile->decoration, 2);
        EXPECT_EQ(player.controller.GetCameo(n), tile);
        EXPECT_EQ(player.controller.GetCameoWindow(tile), tile->Window());
    }
    // Tile numbers run from 1 to the count, so with 12 tiles both 13 and 0 yield null.
    EXPECT_EQ(player.controller.GetCameo(13), nullptr);
    EXPECT_EQ(player.controller.GetCameo(0), nullptr);
    EXPECT_EQ(player.controller.GetCameoDecoration(), 2);
    EXPECT_EQ(player.controller.GetDisplayMode(), 0);
    EXPECT_EQ(player.controller.GetCurrentLayout().GetTileCount(), 0);
}

TEST(DisplayController, ASmallerLayoutHidesAndClearsTheTilesBeyondIt)
{
    Player player;
    player.controller.SetDisplayMode(4, kClient);
    // Fills tiles on both sides of the coming cut at 4, so that keeping a camera and clearing one
    // can both be seen.
    for (int n = 1; n <= 16; ++n)
        player.tile(n).SetCamera(Camera(static_cast<ULONG>(n)));
    player.controller.SetDisplayMode(2, kClient);
    EXPECT_EQ(player.controller.GetDisplayMode(), 2);
    const CLayout& quad = player.controller.GetCurrentLayout();
    for (int n = 1; n <= 4; ++n) {
        EXPECT_TRUE(player.tile(n).visible) << n;
        EXPECT_EQ(player.tile(n).placed, quad.GetTileRect(n)) << n;
        EXPECT_EQ(player.tile(n).camera, Camera(static_cast<ULONG>(n))) << n;
    }
    // 497 wide by 372 high: three quarters of 497 is 372.75, cut to whole pixels, so an empty or
    // 4:3 tile fits its video.
    EXPECT_EQ(player.tile(1).placed, CRect(2, 27, 499, 399));
    for (int n = 5; n <= 16; ++n) {
        EXPECT_FALSE(player.tile(n).visible) << n;
        EXPECT_FALSE(player.tile(n).HasCamera()) << n;
    }
    // A code without a layout places the tiles again by the current one.
    player.tile(1).placed = CRect();
    // The recorded rectangle was emptied just before, so finding it filled again proves a new
    // placement and not a leftover.
    player.controller.SetDisplayMode(35, kClient);
    EXPECT_EQ(player.tile(1).placed, CRect(2, 27, 499, 399));
    EXPECT_EQ(player.controller.GetCurrentLayout().GetTileCount(), 4);
}

TEST(DisplayController, AViewAssignsItsCamerasAndTheirAspectReshapesTheLayout)
{
    Player player;
    player.controller.SetDisplayMode(2, kClient);
    player.tile(2).SetCamera(Camera(2));
    // Forgets the setup's own assignment, so that the count below covers the controller's calls
    // alone.
    player.tile(2).assignments = 0;
    player.controller.SetView({{1, Camera(16)}, {2, CameraId()}, {3, CameraId()}, {4, Camera(4)}, {5, Camera(5)}});
    EXPECT_EQ(player.tile(1).camera, Camera(16));
    // A shown camera is cleared by an empty one; an empty tile is not called for one.
    EXPECT_FALSE(player.tile(2).HasCamera());
    // One call, the clearing one. Tile 3 was empty already and stays at 0 calls.
    EXPECT_EQ(player.tile(2).assignments, 1);
    EXPECT_EQ(player.tile(3).assignments, 0);
    EXPECT_EQ(player.tile(4).camera, Camera(4));
    // The layout has four tiles, so the view's fifth entry is ignored although tile 5 exists.
    EXPECT_EQ(player.tile(5).assignments, 0);
    // Tile 1's 16:9 video widens column 1; every tile is moved and redrawn.
    const CLayout& quad = player.controller.GetCurrentLayout();
    // Column 1 holds tiles 1 and 3, column 2 tiles 2 and 4. Tile 1 reports 16 and the empty tile 3
    // does not hold it back; tile 4 reports 12, so column 2 keeps its width.
    EXPECT_EQ(quad.GetColumnUnits(), (std::vector<int>{16, 12}));
    for (int n = 1; n <= 4; ++n) {
        EXPECT_EQ(player.tile(n).moved, quad.GetTileRect(n)) << n;
        EXPECT_EQ(player.tile(n).redraws, 1) << n;
    }
    EXPECT_GT(player.tile(1).moved.Width(), player.tile(2).moved.Width());
    // The same again changes no aspect: nothing is moved.
    player.controller.SetView({{1, Camera(16)}});
    EXPECT_EQ(player.tile(1).redraws, 1);
}

TEST(DisplayController, UpdatesAreNeededWhenTheVideoDisagreesWithTheLayout)
{
    Player player;
    player.controller.SetDisplayMode(2, kClient);
    // Empty tiles report 0, which does not count as disagreeing with the layout's 4:3 columns.
    EXPECT_FALSE(player.controller.UpdateViewNeeded());
    player.tile(3).SetCamera(Camera(3));
    EXPECT_FALSE(player.controller.UpdateViewNeeded());
    // Written past SetCamera to act as video whose shape turns out different from the one reported
    // on assignment.
    player.tile(3).aspect = 16;
    EXPECT_TRUE(player.controller.UpdateViewNeeded());
    player.controller.UpdateView();
    EXPECT_FALSE(player.controller.UpdateViewNeeded());
    EXPECT_EQ(player.controller.GetCurrentLayout().GetColumnUnits(), (std::vector<int>{16, 12}));
    EXPECT_EQ(player.tile(3).redraws, 1);
    // A tile beyond the layout does not count.
    player.tile(9).aspect = 16;
    player.tile(4).aspect = 16;
    // Tile 4 now reports 16 against column 2's 12, which would call for an update; fixing the view
    // silences that, and releasing it brings the same answer back.
    player.controller.GetCurrentLayout().SetViewFixed(true);
    EXPECT_FALSE(player.controller.UpdateViewNeeded());
    player.controller.GetCurrentLayout().SetViewFixed(false);
    EXPECT_TRUE(player.controller.UpdateViewNeeded());

    // A fixed layout keeps asking but never changes.
    player.controller.SetDisplayMode(29, kClient);
    player.tile(1).SetCamera(Camera(16));
    player.tile(1).redraws = 0;
    EXPECT_TRUE(player.controller.UpdateViewNeeded());
    player.controller.UpdateView();
    EXPECT_EQ(player.tile(1).redraws, 0);
    // Unlike a view fixed by SetViewFixed, which answers no, this layout goes on answering yes
    // after an update, so a caller must not loop until the answer turns false.
    EXPECT_TRUE(player.controller.UpdateViewNeeded());
}

TEST(DisplayController, TheActiveTileIsTheLowestActiveOneOfTheLayout)
{
    Player player;
    player.controller.SetDisplayMode(2, kClient);
    EXPECT_EQ(player.controller.GetActiveCameoNumber(), 0);
    // Active but outside the four-tile layout, so the answer stays 0, meaning none.
    player.tile(7).active = true;
    EXPECT_EQ(player.controller.GetActiveCameoNumber(), 0);
    player.tile(4).active = true;
    // Activated after tile 4, yet 3 is the answer below. The lower number decides, and the fake
    // lets two tiles be active at once.
    player.tile(3).active = true;
    EXPECT_EQ(player.controller.GetActiveCameoNumber(), 3);
}

TEST(DisplayController, TitleDecorationAddsABandToEveryRow)
{
    Player player;
    player.controller.SetDisplayMode(2, kClient);
    const int plain = player.tile(1).placed.Height();
    player.controller.SetCameoDecoration(1);
    for (auto& [n, tile] : player.tiles)
        EXPECT_EQ(tile->decoration, 1) << n;
    player.controller.Resize(kClient);
    // The band is added to the tile's height and not taken out of the video: 372 + 18 = 390.
    EXPECT_EQ(player.tile(1).moved.Height(), plain + 18);
    // The bottom edge stays at 399 and the top rises from 27 to 9, which makes up the 18 pixels of
    // the band.
    EXPECT_EQ(player.tile(1).moved, CRect(2, 9, 499, 399));
    // Every layout selected later has the band too.
    player.controller.SetDisplayMode(3, kClient);
    EXPECT_EQ(player.controller.GetCurrentLayout().GetTitleBandHeight(), 18);
    player.controller.SetCameoDecoration(2);
    // The band height is checked after a resize, the step that also brought the band into the
    // rectangles above.
    player.controller.Resize(kClient);
    EXPECT_EQ(player.controller.GetCurrentLayout().GetTitleBandHeight(), 0);
    player.controller.SetDisplayMode(2, kClient);
    EXPECT_EQ(player.tile(1).placed.Height(), plain);
    EXPECT_EQ(player.tile(2).decoration, 2);
}

TEST(DisplayController, DuplicatesOfAViewsCamerasLeaveOtherTiles)
{
    Player player;
    player.controller.SetDisplayMode(4, kClient);
    player.tile(2).SetCamera(Camera(1));
    player.tile(3).SetCamera(Camera(1));
    player.tile(5).SetCamera(Camera(1, 2));
    // Tile 1 does not show the camera yet; its entry alone is enough to clear another tile that
    // does. The empty entry for tile 6 and the entry for tile 20, beyond the 16 tiles, must clear
    // nothing.
    player.controller.RemoveDuplicateCameras({{1, Camera(1)}, {6, CameraId()}, {20, Camera(5)}});
    // Only the first other tile with exactly that camera is cleared.
    EXPECT_FALSE(player.tile(2).HasCamera());
    EXPECT_TRUE(player.tile(3).HasCamera());
    // The same camera on stream 2 is a different id, so it is not a duplicate of stream 0.
    EXPECT_TRUE(player.tile(5).HasCamera());
    // An entry beyond the layout clears nothing.
    player.controller.SetDisplayMode(2, kClient);
    player.tile(1).SetCamera(Camera(9));
    // Tile 1 does show camera 9, so the entry would find a match if tile 5 belonged to the layout.
    player.controller.RemoveDuplicateCameras({{5, Camera(9)}});
    EXPECT_TRUE(player.tile(1).HasCamera());
}

TEST(DisplayController, SwitchesReachEveryTile)
{
    // Six tiles under a layout of four leave tiles 5 and 6 hidden, which shows that the switches
    // reach hidden tiles too.
    Player player(6);
    player.controller.SetDisplayMode(2, kClient);
    player.controller.ShowDeviceTimeOverlay(true);
    player.controller.ShowWatermark(true);
    for (auto& [n, tile] : player.tiles) {
        EXPECT_TRUE(tile->deviceTime) << n;
        EXPECT_TRUE(tile->watermark) << n;
    }
    // Shown together once every tile of the layout has painted.
    player.tile(1).painted = player.tile(2).painted = player.tile(3).painted = true;
    player.controller.ShowCameosWhenPainted();
    // Three of four have painted, so even those three stay hidden.
    EXPECT_FALSE(player.tile(1).shown);
    player.tile(4).painted = true;
    player.controller.ShowCameosWhenPainted();
    for (int n = 1; n <= 4; ++n)
        EXPECT_TRUE(player.tile(n).shown) << n;
    player.controller.HideCameos();
    EXPECT_FALSE(player.tile(4).shown);

    player.tile(1).SetCamera(Camera(1));
    player.tile(2).SetCamera(Camera(2));
    player.tile(5).SetCamera(Camera(1));
    // The key is the camera on stream 0 and the value is the new stream. Tile 5 follows as well
    // although it is outside the layout, while tile 2 shows another camera and keeps its stream.
    player.controller.SetCameoStreams({{Camera(1), 3}});
    EXPECT_EQ(player.tile(1).camera, Camera(1, 3));
    EXPECT_EQ(player.tile(5).camera, Camera(1, 3));
    EXPECT_EQ(player.tile(2).camera, Camera(2));

    // Both tiles have stream 3 by now but neither is playing, and 0 means that no tile was found.
    EXPECT_EQ(player.controller.FindCameoPlayingBack(1, Camera(1)), 0);
    player.tile(1).playing = player.tile(5).playing = true;
    EXPECT_EQ(player.controller.FindCameoPlayingBack(1, Camera(1)), 1);
    // The first argument is the tile number to start from: from 1 the search finds tile 1, from 2
    // it passes the idle tile 2 and finds 5, and from 6 nothing is left.
    EXPECT_EQ(player.controller.FindCameoPlayingBack(2, Camera(1)), 5);
    EXPECT_EQ(player.controller.FindCameoPlayingBack(6, Camera(1)), 0);

    player.controller.ReplaceDevice(u"tcp://10.0.0.5"_s, u"tcp://10.0.0.9"_s);
    EXPECT_EQ(player.tile(2).camera.DeviceText(), u"tcp://10.0.0.9"_s);
    // Replacing the device keeps the rest of the id, here the camera number.
    EXPECT_EQ(player.tile(2).camera.GetNumber(), 2u);
}

TEST(CameraViewSettings, OneViewPerLayoutCodeWithoutItsObject)
{
    CCameraViewSettings cache;
    ISDKView* quad = cache.GetView(2);
    ASSERT_NE(quad, nullptr);
    EXPECT_EQ(quad->GetLayout(), 2);
    quad->SetCamera(1, Camera(1));
    // The same code yields the same object, so a camera set through one pointer is seen by whoever
    // asks for that layout next.
    EXPECT_EQ(cache.GetView(2), quad);
    EXPECT_EQ(cache.GetView(2)->GetCamera(1), Camera(1));
    ISDKView* single = cache.GetView(1);
    EXPECT_NE(single, quad);
    EXPECT_EQ(single->GetLayout(), 1);
    EXPECT_EQ(single->GetObject(), nullptr);
}

} // namespace

namespace {

// The video tiles themselves: windows that the layout moves, shows and hides.
class DisplayControllerWindows : public ::testing::Test {
protected:
    // Runs once before the first test of this suite, since the tests below create real windows.
    static void SetUpTestSuite() { uitest::AppEnvironment().SetUp(); }
};

TEST_F(DisplayControllerWindows, VideoTilesArePlacedShownAndHiddenByTheLayout)
{
    CWnd player;
    // The parent must itself be visible: IsWindowVisible reports a child as hidden while any of
    // its ancestors is.
    ASSERT_TRUE(player.CreateEx(0, nullptr, u"Player", WS_POPUP | WS_VISIBLE, 0, 0, 1000, 800, nullptr, nullptr));
    {
        // The inner block ends the controller's life while the parent window still exists, so that
        // the check after it can look for child windows left behind.
        CTNXDisplayController controller(&player, kColours, 12);
        ASSERT_EQ(controller.GetCreatedTileCount(), 12);
        // Another layout comes first, so the one checked is reached by a change of layout and not
        // from the initial state.
        controller.SetDisplayMode(10, kClient);
        controller.SetDisplayMode(2, kClient);
        for (int n = 1; n <= 12; ++n) {
            const HWND tile = controller.GetCameoWindow(controller.GetCameo(n));
            ASSERT_NE(tile, nullptr) << n;
            EXPECT_EQ(::GetParent(tile), player.GetSafeHwnd()) << n;
            EXPECT_EQ(::IsWindowVisible(tile) != FALSE, n <= 4) << n;
            if (n > 4)
                continue;
            // GetWindowRect answers in screen coordinates while the layout works in the parent's
            // client area. The rectangle is mapped as two points, its corners, before the
            // comparison.
            CRect rect;
            ::GetWindowRect(tile, &rect);
            ::MapWindowPoints(nullptr, player.GetSafeHwnd(), reinterpret_cast<LPPOINT>(&rect), 2);
            EXPECT_EQ(rect, controller.GetCurrentLayout().GetTileRect(n)) << n;
        }
        EXPECT_EQ(controller.GetCameo(1)->GetNumber(), 1);
        EXPECT_EQ(controller.GetCameo(12)->GetNumber(), 12);
    }
    EXPECT_EQ(::GetWindow(player.GetSafeHwnd(), GW_CHILD), nullptr);
    player.DestroyWindow();
}

} // namespace
