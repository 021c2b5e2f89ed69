// The player window over tiles that keep what is asked of them: the assign step's checks and
// packing, activation, the tile decorations, digital zoom from the player and the joystick,
// maximise and restore, and the video shown only while the player shows it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include <QDeadlineTimer>

#include "platform/win32/message.h"
#include "player/playerwnd.h"
#include "player/tests/fakecameo.h"
#include "player/tnxview.h"
#include "testsupport/guidriver.h"
#include "testsupport/uitest.h"

namespace {

const CameoColourScheme kColours = {0x362925, 0xFFFFFF, 0x523E38, 0xFF8C00, 0x523E38};

CameraId Camera(ULONG number)
{
    return CameraId(u"tcp://10.0.0.5", number, CameraId::typeVideo, 0);
}

struct Tile : IDisplayTile, playerfakes::Cameo {
    ISDKCameo* Cameo() override { return this; }
    HWND Window() override { return nullptr; }
    void ShowWindow(bool) override {}
    void PlaceWindow(const RECT&) override {}
    bool PlaysTranscodedStreamOf(const CameraId&) override { return false; }
    void ReplaceDevice(const QString&, const QString&) override {}

    int SetCamera(const CameraId& c) override { return camera = c, c.IsValid() ? kAspect4x3 : 0; }
    int GetAspectCode() override { return camera.IsValid() ? kAspect4x3 : 0; }
    void SetActive(bool on) override { active = on; }
    bool GetActive() override { return active; }
    float GetDigitalZoomFactor() override { return zoom.factor; }
    void SetDigitalZoomFactor(float f) override { zoom.factor = f; }
    CameoZoom GetDigitalZoom() override { return zoom; }
    void SetDigitalZoom(const CameoZoom& z) override { zoom = z; }
    void SetActionFlags(int f) override { flags = f; }
    bool HasPainted() override { return true; }
    bool CanPTZ() override { return ptz; }
    void MovePTZ(int pan, int tilt, int z) override { moved = {pan, tilt, z}; }
    void PanDigitalZoom(int dx, int dy) override { panned = {dx, dy}; }
    void HideCameo() override { shown = false; }
    void ShowCameo() override { shown = true; }

    bool active = false, shown = false, ptz = false;
    std::vector<int> moved, panned;
    CameoZoom zoom;
    int flags = -1;
};

struct Environment final : IPlayerEnvironment {
    bool user = true, record = false;
    std::set<CameraId> refused;
    bool HasCurrentUser() override { return user; }
    bool MayShowLive(const CameraId& c) override { return !refused.count(c); }
    bool MayPlayBack(const CameraId& c) override { return !refused.count(c); }
    bool MayRecord() override { return record; }
    bool IsCameraKnown(const CameraId&) override { return true; }
    bool GetRecordingRange(int, DATE&, DATE&) override { return false; }
    bool HasFlaggedTavikEDevice() override { return false; }
};

struct Events : ISDKPlayerEvents {
    std::vector<int> layouts, selected, assigned;
    std::vector<CameraId> actives;
    int zooms = 0;
    void ActiveCameoChange(ISDKPlayer*, const CameraId* c) override { actives.push_back(*c); }
    void CameoAssignmentChanged(ISDKPlayer*, int tile, const CameraId*, const CameraId*) override
    {
        assigned.push_back(tile);
    }
    void DisplayModeChange(ISDKPlayer*, int code) override { layouts.push_back(code); }
    void CameoSelected(ISDKPlayer*, int on) override { selected.push_back(on); }
    void CameoDigitalZoomChanged(ISDKPlayer*) override { ++zooms; }
};

class PlayerWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() { uitest::AppEnvironment().SetUp(); }

    void SetUp() override { Make(1); }
    void TearDown() override
    {
        delete player;
        if (main.GetSafeHwnd())
            main.DestroyWindow();
    }
    void Make(int kind)
    {
        delete player;
        tiles.clear();
        if (!main.GetSafeHwnd()) {
            ASSERT_TRUE(main.CreateEx(0, nullptr, u"Main", WS_POPUP, 0, 0, 820, 620, nullptr, nullptr));
        }
        player = new CTNXPlayerWnd(kColours, kind, 12, &environment,
                                   [this](CWnd*, UINT n, CTNXPlaybackController*, const CameoColourScheme&) {
                                       auto tile = std::make_unique<Tile>();
                                       tiles[static_cast<int>(n)] = tile.get();
                                       return tile;
                                   });
        player->AttachObserver(&events);
        ASSERT_TRUE(player->Create(CRect(0, 0, 802, 602), &main, 100));
    }
    void Show(int layout, std::vector<CameraId> cameras)
    {
        CTNXView view(layout);
        for (std::size_t i = 0; i < cameras.size(); ++i)
            view.SetCamera(static_cast<int>(i) + 1, cameras[i]);
        player->SetView(&view, false);
    }
    void DoubleClick(int tile)
    {
        const CRect r = player->GetCameoRect(tile);
        player->SendMessage(WM_LBUTTONDBLCLK, 0, MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2));
    }

    Environment environment;
    Events events;
    CWnd main;
    CTNXPlayerWnd* player = nullptr;
    std::map<int, Tile*> tiles;
};

TEST_F(PlayerWindow, AKindOnePlayerShowsACameraOnceAndPacksTheNextOnesUp)
{
    Show(2, {Camera(1), Camera(1), Camera(2), Camera(3)});
    EXPECT_EQ(player->GetCamID(1), Camera(1));
    EXPECT_EQ(player->GetCamID(2), Camera(2));
    EXPECT_EQ(player->GetCamID(3), Camera(3));
    EXPECT_FALSE(player->GetCamID(4).IsValid());
}

TEST_F(PlayerWindow, ThroughTheFacadesInterfaceItAnswersWithItsOwnViewTimeAndOverlaySwitch)
{
    Show(2, {Camera(1)});
    player->SetVcaOverlayAllowed(true);
    ISDKPlayer* asFacadeSees = player;
    ASSERT_NE(asFacadeSees->GetCurrentView(), nullptr);
    EXPECT_EQ(asFacadeSees->GetCurrentView(), player->GetCurrentView());
    EXPECT_TRUE(asFacadeSees->IsVcaOverlayAllowed());
    player->SetVcaOverlayAllowed(false);
    EXPECT_FALSE(asFacadeSees->IsVcaOverlayAllowed());
    EXPECT_EQ(asFacadeSees->GetPlaybackTime(), player->GetPlaybackTime());
}

TEST_F(PlayerWindow, ARefusedCameraIsLeftOutAndWithoutAUserNothingIsAssigned)
{
    environment.refused = {Camera(2)};
    Show(2, {Camera(1), Camera(2), Camera(3)});
    EXPECT_EQ(player->GetCamID(1), Camera(1));
    EXPECT_EQ(player->GetCamID(2), Camera(3));

    environment.user = false;
    Show(2, {Camera(4), Camera(5)});
    EXPECT_EQ(player->GetCamID(1), Camera(1));
    player->AssignCamera(Camera(9));
    EXPECT_EQ(player->GetCamID(1), Camera(1));
}

TEST_F(PlayerWindow, AssigningAndActivatingTheNextWrapsAroundTheLayout)
{
    Show(2, {});
    player->ActivateCameo(4);
    player->AssignCameraAndActivateNext(Camera(7));
    EXPECT_EQ(player->GetCamID(4), Camera(7));
    EXPECT_EQ(player->GetActiveCameoNumber(), 1);
    // The camera already shown by the active tile only activates it.
    player->ActivateCameo(4);
    EXPECT_FALSE(player->AssignCamera(Camera(7)));

    Show(1, {});
    player->AssignCameraAndActivateNext(Camera(8));
    EXPECT_EQ(player->GetCamID(1), Camera(8));
    EXPECT_EQ(player->GetActiveCameoNumber(), 1);
}

TEST_F(PlayerWindow, TheSameDisplayModeRebuildsOnlyWhenForced)
{
    player->SetDisplayMode(1, false);
    player->SetDisplayMode(1, false);
    EXPECT_EQ(events.layouts, (std::vector<int>{1}));
    player->SetDisplayMode(1, true);
    EXPECT_EQ(events.layouts, (std::vector<int>{1, 1}));
}

TEST_F(PlayerWindow, DigitalZoomFromTheCentreAndSizeStaysInThePictureAndASizeOfNothingIsRefused)
{
    CameoZoom none;
    player->GetDigitalZoom(&none, -1);
    EXPECT_EQ(none, (CameoZoom{0, 0, 1.0f}));
    EXPECT_EQ(player->GetDigitalZoomFactor(), 1.0f);

    Show(2, {Camera(1)});
    player->ActivateCameo(1);
    struct Case {
        float x, y, size;
        CameoZoom expected;
        int events;
    };
    const Case cases[] = {
        {0.5f, 0.5f, 0.5f, {250, 250, 2.0f}, 1},
        {0.9f, 0.1f, 0.5f, {500, 0, 2.0f}, 1},
        {0.5f, 0.5f, 0.25f, {375, 375, 4.0f}, 1},
        // The picture part of no size would be an endless magnification.
        {0.5f, 0.5f, 0.0f, {375, 375, 4.0f}, 0},
        {0.5f, 0.5f, -0.5f, {375, 375, 4.0f}, 0},
        {0.5f, 0.5f, std::numeric_limits<float>::infinity(), {375, 375, 4.0f}, 0},
        {0.5f, 0.5f, std::numeric_limits<float>::quiet_NaN(), {375, 375, 4.0f}, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0.5f, 0.5f, {375, 375, 4.0f}, 0},
    };
    for (const Case& c : cases) {
        const int before = events.zooms;
        player->SetDigitalZoom(c.x, c.y, c.size);
        EXPECT_EQ(tiles[1]->zoom, c.expected) << c.x << " " << c.y << " " << c.size;
        EXPECT_EQ(events.zooms - before, c.events) << c.size;
    }
}

TEST_F(PlayerWindow, TileDecorationsFollowTheSwitchesTheLayoutAndTheKind)
{
    struct Case {
        int kind;
        bool decorations, close, maximize, record;
        int layout;
        bool maximised;
        int flags;
    };
    const Case cases[] = {
        {1, true, true, true, true, 2, false, kActionBase | kActionClose | kActionMaximise},
        {1, false, true, true, true, 2, false, kActionBase},
        {1, true, false, true, false, 2, false, kActionBase | kActionMaximise},
        {1, true, true, false, false, 2, false, kActionBase | kActionClose},
        {1, true, true, true, false, 1, false, kActionBase | kActionClose},
        {1, true, true, true, false, 2, true, kActionBase | kActionClose | kActionRestore},
        {0, true, true, true, true, 2, false, kActionBase | kActionClose | kActionMaximise | kActionRecord},
        {0, true, true, true, false, 2, false, kActionBase | kActionClose | kActionMaximise},
    };
    for (const Case& c : cases) {
        Make(c.kind);
        environment.record = c.record;
        Show(c.layout, {Camera(1), Camera(2)});
        player->ActivateCameo(1);
        if (c.maximised)
            DoubleClick(1);
        player->SetDecorationsEnabled(c.decorations);
        player->SetCloseEnabled(c.close);
        player->SetMaximizeEnabled(c.maximize);
        EXPECT_EQ(tiles[1]->flags, c.flags) << c.kind << c.decorations << c.close << c.maximize << c.layout;
    }
}

TEST_F(PlayerWindow, DoubleClickRestoresOnlyWhatItMaximised)
{
    // Set to one tile directly: nothing to restore.
    Show(1, {Camera(1)});
    DoubleClick(1);
    EXPECT_EQ(player->GetDisplayMode(), 1);
    EXPECT_TRUE(events.selected.empty());

    Show(2, {Camera(1), Camera(2), Camera(3), Camera(4)});
    player->ActivateCameo(2);
    tiles[2]->zoom = {100, 100, 2.0f};
    DoubleClick(2);
    EXPECT_EQ(player->GetDisplayMode(), 1);
    EXPECT_EQ(player->GetCamID(1), Camera(2));
    EXPECT_EQ(tiles[1]->zoom, (CameoZoom{100, 100, 2.0f}));
    tiles[1]->zoom = {300, 200, 4.0f};

    player->SetMaximizeEnabled(false);
    DoubleClick(1);
    EXPECT_EQ(player->GetDisplayMode(), 1);
    player->SetMaximizeEnabled(true);
    DoubleClick(1);
    EXPECT_EQ(player->GetDisplayMode(), 2);
    EXPECT_EQ(events.selected, (std::vector<int>{1, 0}));
    EXPECT_EQ(player->GetActiveCameoNumber(), 2);
    for (int n = 1; n <= 4; ++n)
        EXPECT_EQ(player->GetCamID(n), Camera(static_cast<ULONG>(n))) << n;
    // The zoom set while maximised goes back with the tile.
    EXPECT_EQ(tiles[2]->zoom, (CameoZoom{300, 200, 4.0f}));
}

TEST_F(PlayerWindow, TheJoystickZoomsInStepByStepUpToTheLimitAndStopsAtAxisZero)
{
    Show(1, {Camera(1)});
    player->ActivateCameo(1);
    const float step = JoystickZoomStep();
    EXPECT_NEAR(step, 1.1224620f, 1e-6f);
    const UINT message = JoystickRotationMessage();
    ASSERT_NE(message, 0u);
    player->SendMessage(message, 7, 0);
    EXPECT_FLOAT_EQ(tiles[1]->zoom.factor, step);
    // One step every 100 ms until the next would pass 15.99.
    ASSERT_TRUE(guitest::WaitFor([&] { return tiles[1]->zoom.factor * step >= 15.99f; }, std::chrono::seconds(10)));
    const float top = tiles[1]->zoom.factor;
    EXPECT_LT(top, 16.0f);
    player->SendMessage(message, 0, 0);
    const QDeadlineTimer later(300);
    guitest::WaitFor([&] { return later.hasExpired(); });
    EXPECT_FLOAT_EQ(tiles[1]->zoom.factor, top);

    // Zooming out stops above 1.01.
    player->SendMessage(message, static_cast<WPARAM>(-7), 0);
    ASSERT_TRUE(guitest::WaitFor([&] { return tiles[1]->zoom.factor / step <= 1.01f; }, std::chrono::seconds(10)));
    player->SendMessage(message, 0, 0);
    EXPECT_GE(tiles[1]->zoom.factor, 1.0f);
}

TEST_F(PlayerWindow, JoystickPeriodsFollowTheAxis)
{
    const std::pair<int, UINT> cases[] = {{1, 1000}, {-2, 900}, {3, 800}, {4, 700}, {-5, 500},
                                          {6, 300},  {-7, 100}, {0, 0},   {8, 0}};
    for (const auto& [axis, period] : cases)
        EXPECT_EQ(JoystickZoomPeriod(axis), period) << axis;
}

TEST_F(PlayerWindow, AHiddenPlayerKeepsItsTilesHiddenWhenOneOfThemPaints)
{
    Show(2, {Camera(1)});
    player->SetVideoVisible(true);
    EXPECT_TRUE(tiles[1]->shown);
    player->SetVideoVisible(false);
    EXPECT_FALSE(tiles[1]->shown);
    player->SendMessage(WM_CAMEO_PAINTED, 1, 0);
    EXPECT_FALSE(tiles[1]->shown);
}

TEST_F(PlayerWindow, ATilesNewCameraGoesIntoTheViewAndTheActiveOnesIsReported)
{
    Show(2, {Camera(1), Camera(2)});
    player->ActivateCameo(2);
    events.actives.clear();
    const CameraId first = Camera(1), old = Camera(2), now = Camera(9);
    player->OnCameoAssignmentChanged(1, &now, &first);
    EXPECT_EQ(player->GetCurrentView()->GetCamera(1), now);
    EXPECT_TRUE(events.actives.empty()); // tile 1 is not the active one
    player->OnCameoAssignmentChanged(2, &now, &old);
    EXPECT_EQ(player->GetCurrentView()->GetCamera(2), now);
    EXPECT_EQ(events.assigned, (std::vector<int>{1, 2}));
    EXPECT_EQ(events.actives, (std::vector<CameraId>{now}));
}

TEST_F(PlayerWindow, TheMouseOverATileMakesItTheHoverTile)
{
    Show(2, {Camera(1)});
    const CRect r = player->GetCameoRect(3);
    player->SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(r.left + 5, r.top + 5));
    EXPECT_EQ(player->GetHoverCameoNumber(), 3);
    player->SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(0, 0));
    EXPECT_EQ(player->GetHoverCameoNumber(), 0);
}

TEST_F(PlayerWindow, TheKeypadJoystickMovesAControllableCameraOrElseTheDigitalZoom)
{
    Show(1, {Camera(1)});
    player->ActivateCameo(1);
    // Pan −2, tilt 3, zoom 0 in the low bytes.
    const WPARAM axes = 0xFE | (0x03 << 8);
    struct Case {
        bool ptz;
        LPARAM request;
        std::vector<int> moved, panned;
    };
    const Case cases[] = {
        {true, 1, {-2, 3, 0}, {}},
        {true, 0, {}, {-2, -3}},
        {false, 1, {}, {-2, -3}},
    };
    for (const Case& c : cases) {
        tiles[1]->ptz = c.ptz;
        tiles[1]->moved.clear();
        tiles[1]->panned.clear();
        player->SendMessage(WM_KEYPAD_JOYSTICK, axes, c.request);
        EXPECT_EQ(tiles[1]->moved, c.moved) << c.ptz << c.request;
        EXPECT_EQ(tiles[1]->panned, c.panned) << c.ptz << c.request;
    }
}

TEST_F(PlayerWindow, TheVcaOverlayIsShownOnlyWhenAllowedAndAlwaysHidden)
{
    player->ShowVcaOverlay(true);
    EXPECT_FALSE(player->IsVcaOverlayShown());
    player->SetVcaOverlayAllowed(true);
    player->ShowVcaOverlay(true);
    EXPECT_TRUE(player->IsVcaOverlayShown());
    player->SetVcaOverlayAllowed(false);
    player->ShowVcaOverlay(false);
    EXPECT_FALSE(player->IsVcaOverlayShown());
}

} // namespace
