// The player window over tiles that keep what is asked of them: the assign step's checks and
// packing, activation, the tile decorations, digital zoom from the player and the joystick,
// maximise and restore, and the video shown only while the player shows it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <set>

#include <QDeadlineTimer>
#include <QDrag>
#include <QTimer>

#include "common/timeutils.h"
#include "platform/com/comobject.h"

#include "dragevents.h"
#include "platform/ui/winuser.h"
#include "platform/win32/message.h"
#include "player/cameodrag.h"
#include "player/overlay.h"
#include "player/playerstrings.h"
#include "player/playerwnd.h"
#include "player/tests/fakecameo.h"
#include "tarnix/cameo.h"
#include "testsupport/cameostub.h"
#include "testsupport/guidriver.h"
#include "testsupport/sdkfakes.h"
#include "testsupport/uitest.h"
#include "ui/toolkit/msgbox.h"
#include "view/tnxview.h"

namespace {

const CameoColourScheme kColours = {0x362925, 0xFFFFFF, 0x523E38, 0xFF8C00, 0x523E38};

// Cameras from this helper share one device and stream 0, so they differ in number alone. In the
// base fixture that device belongs to no site, which keeps the one-site rule out of tests that are
// about something else.
CameraId Camera(ULONG number)
{
    return CameraId(u"tcp://10.0.0.5", number, CameraId::typeVideo, 0);
}

CameraId CameraOn(QStringView device, ULONG number, LONG stream = 0)
{
    return CameraId(device, number, CameraId::typeVideo, stream);
}

// A device's time zone as the SDK's video control and its information object hand it out.
class Zone final : public vt::UnknownImpl<TNX::ITimeZoneInfo> {
public:
    VT_FAKE_NO_DISPATCH
    HRESULT get_Bias(LONG* p) override { return *p = bias, S_OK; }
    // The value is expected to reach the program's offset unchanged in sign and size: a bias of
    // 3600 comes back from CTimeUtils::GetDeviceUtcOffset as 3600.
    LONG bias = 0;
};

// The out pointer is cleared before the failure check, so a caller that gets E_FAIL also finds
// null. On success the new Zone goes out without an AddRef and no copy of the pointer stays here,
// so releasing it is up to the caller.
template <class T> HRESULT HandOut(LONG bias, bool works, T** pp)
{
    *pp = nullptr;
    if (!works)
        return E_FAIL;
    auto* zone = new Zone;
    zone->bias = bias;
    *pp = zone;
    return S_OK;
}

// Stands for what a running stream reports about itself. It answers just the time zone question,
// and clearing works turns that answer into a failure, which the player must treat as "no offset"
// rather than keep the previous one.
class Information final : public vt::UnknownImpl<TNX::ICameoInformation> {
public:
    VT_FAKE_NO_DISPATCH
    HRESULT get_CameraName(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_Flags(ULONG*) override { return E_NOTIMPL; }
    HRESULT get_TimeZone(TNX::ITimeZoneInfo** pp) override { return HandOut(bias, works, pp); }
    LONG bias = 0;
    bool works = true;
};

// The second source of a time zone, reached through Tile::GetControl when a tile becomes active.
// It shares HandOut with Information, so both sources fail and succeed in the same way.
class Control final : public vt::testing::CameoStub {
public:
    HRESULT get_TimeZone(TNX::ITimeZoneInfo** pp) override { return HandOut(bias, works, pp); }
    LONG bias = 0;
    bool works = true;
};

// Sites matter here by address alone. They list no devices themselves; Environment::sites decides
// which device belongs to which site, so a test changes membership there and not in this class.
struct Site final : ISite {
    const QString& GetName() const override { return name; }
    bool HasDevice(const QString&) const override { return false; }
    void RemoveDevice(const QString&) override {}
    IDevice* GetFirstDevice() override { return nullptr; }
    IDevice* GetNextDevice() override { return nullptr; }
    bool IsActive() const override { return false; }
    void Release() override {}
    bool GetFlagC() const override { return false; }
    void SetFlagC(bool) override {}
    QString name;
};

// A tile that does no drawing: setters store or append what the player asked for, and getters hand
// back the stored value. Single fields keep the last request, vectors such as presets, dewarps and
// fades keep the whole sequence, so a test can also see that something was asked twice or not at
// all.
struct Tile : playerfakes::Tile {
    using playerfakes::Tile::Tile;
    // The comma expression stores the camera first and then answers by it: a valid camera gives
    // the aspect code, an empty one gives 0. A test that wants a wide tile must therefore set
    // aspect before the camera is assigned.
    int SetCamera(const CameraId& c) override { return camera = c, c.IsValid() ? aspect : 0; }
    int GetAspectCode() override { return camera.IsValid() ? aspect : 0; }
    void MoveWindow(const RECT& r) override { placed = r; }
    void SetActive(bool on) override { active = on; }
    bool GetActive() override { return active; }
    float GetDigitalZoomFactor() override { return zoom.factor; }
    void SetDigitalZoomFactor(float f) override { zoom.factor = f; }
    CameoZoom GetDigitalZoom() override { return zoom; }
    void SetDigitalZoom(const CameoZoom& z) override { zoom = z; }
    void SetActionFlags(int f) override { flags = f; }
    IUnknown* GetControl() override
    {
        // Follows the COM rule that a returned interface carries its own reference for the caller.
        // Without the AddRef the caller's release would use up the reference held by control and
        // the next question would reach a destroyed object.
        if (control)
            control->AddRef();
        return control;
    }
    void GotoPreset(int preset) override { presets.push_back(preset); }
    void SetDewarpView(const CameoDewarpView& view) override { dewarps.push_back(view); }
    void ShowWatermark(bool on) override { watermark = on; }
    bool CanPTZ() override { return ptz; }
    void MovePTZ(int pan, int tilt, int z) override { moved = {pan, tilt, z}; }
    void PanDigitalZoom(int dx, int dy) override { panned = {dx, dy}; }
    void HideCameo() override { shown = false; }
    void ShowCameo() override { shown = true; }
    void StartFade(int step) override { fades.push_back(step); }
    // The drag point's rectangle.
    bool IsDragHandle(POINT p) override { return p.x >= 4 && p.x < 27 && p.y >= 1 && p.y < 16; }

    std::vector<int> fades;
    bool active = false, shown = false, ptz = false, watermark = false;
    std::vector<int> moved, panned, presets;
    std::vector<CameoDewarpView> dewarps;
    CComPtr<Control> control;
    CameoZoom zoom;
    // Starts at -1 so that a tile the player has not given any flags cannot be mistaken for one
    // that was given an empty set.
    int flags = -1;
    int aspect = kAspect4x3; // of every camera the tile is given
    CRect placed; // where the player put the tile's window last
};

// Answers the player's questions about users, rights, sites and recordings from plain fields, and
// logs what the player asks it to do. The defaults are permissive: a user is present, no camera is
// refused or hidden, and no device has a site. A test therefore sets just the fields its case
// depends on, and does so before the call that reads them.
struct Environment final : IPlayerEnvironment {
    bool user = true, record = false;
    // One set serves both MayShowLive and MayPlayBack, so a camera listed here is refused whatever
    // the kind of player that asks.
    std::set<CameraId> refused;
    bool HasCurrentUser() override { return user; }
    bool MayShowLive(const CameraId& c) override { return !refused.count(c); }
    bool MayPlayBack(const CameraId& c) override { return !refused.count(c); }
    bool MayRecord() override { return record; }
    bool IsCameraKnown(const CameraId&) override { return true; }
    bool GetRecordingRange(int, DATE&, DATE&) override { return false; }
    bool HasFlaggedTavikEDevice() override { return false; }

    // The model: device → site, devices it knows, names the profile gives unknown devices.
    std::map<QString, ISite*> sites;
    std::set<QString> known;
    std::map<QString, QString> replacements;
    std::set<CameraId> hidden;
    std::set<ISite*> connected;
    std::map<ISite*, bool> bandwidth;
    std::vector<std::pair<ISite*, bool>> connects;
    bool transcoded = true, presets = false, watermark = false, deviceTime = false;
    int vcaMode = -1;
    std::vector<int> vcaModes;
    // The observers are kept in sets, so an empty set proves that the player detached what it
    // attached. The same holds for profiles and siteObservers, and tests call the player back
    // through these pointers.
    std::set<IUserEvents*> users;
    std::set<std::pair<IUserProfile*, IUserProfileEvents*>> profiles;
    std::set<ISiteEvents*> siteObservers;
    std::vector<std::pair<UINT, UINT>> messages;
    std::function<void(UINT, UINT, UINT)> shown;

    // A connected device's recorded tracks per camera; a camera missing here is on no
    // connected device.
    std::map<CameraId, std::vector<ULONG>> recorded;
    // Three answers must stay apart: no value when the camera is missing from the map, an empty
    // list when its device has no recordings of it, and otherwise the track numbers. Writing
    // recorded[camera] = {} gives the second answer, not the first.
    std::optional<std::vector<ULONG>> GetRecordedTracks(const CameraId& c) override
    {
        const auto it = recorded.find(c);
        return it == recorded.end() ? std::nullopt : std::optional(it->second);
    }
    // Gives neighbouring cameras different streams so that a drop which forgets to ask is noticed:
    // camera 4 gets stream 1, camera 5 gets 2 and camera 6 gets 0.
    LONG GetCameraStream(const QString&, ULONG number) override { return static_cast<LONG>(number % 3); }
    bool IsCameraHidden(const CameraId& c) override { return hidden.count(c) != 0; }
    // A device that has a site counts as known too, so the site tests need not fill known as well.
    bool IsDeviceKnown(const QString& d) override { return known.count(d) || sites.count(d); }
    QString GetReplacementDevice(const ISDKView*, const QString& d) override
    {
        // The count check comes first because operator[] would insert an empty entry for an
        // unknown device. GetSiteOfDevice relies on the same order; there an inserted entry would
        // make IsDeviceKnown true from then on.
        return replacements.count(d) ? replacements[d] : QString();
    }
    ISite* GetSiteOfDevice(const QString& d) override { return sites.count(d) ? sites[d] : nullptr; }
    bool IsSiteConnected(ISite* s) override { return connected.count(s) != 0; }
    // Only logs the request and does not mark the site as connected. Two cameras of one site
    // therefore lead to two entries, and a test that wants a connected site must put it into
    // connected itself.
    void ConnectSite(ISite* s, bool high) override { connects.emplace_back(s, high); }
    // A site without an entry reads as false, because operator[] creates the missing value.
    bool GetSiteHighBandwidthMode(ISite* s) override { return bandwidth[s]; }
    // Turns the device map round to find the devices of one site. They come out in the map's key
    // order, and a site without devices gives an empty list.
    std::vector<QString> GetSiteDevices(ISite* s) override
    {
        std::vector<QString> keys;
        for (const auto& [device, site] : sites)
            if (site == s)
                keys.push_back(device);
        return keys;
    }
    bool AllowsTranscodedStream(const CameraId&) override { return transcoded; }
    bool ApplyViewPresets() override { return presets; }
    bool ShowWatermark() override { return watermark; }
    int GetVcaMode() override { return vcaMode; }
    // The assignment inside push_back stores the mode and logs it in one go, so GetVcaMode answers
    // with the new mode right after. Tests assign vcaMode directly when they want to change it
    // without leaving a log entry.
    void SetVcaMode(int mode) override { vcaModes.push_back(vcaMode = mode); }
    void AttachUserObserver(IUserEvents* o) override { users.insert(o); }
    void DetachUserObserver(IUserEvents* o) override { users.erase(o); }
    void AttachProfileObserver(IUserProfile* p, IUserProfileEvents* o) override { profiles.insert({p, o}); }
    void DetachProfileObserver(IUserProfile* p, IUserProfileEvents* o) override { profiles.erase({p, o}); }
    bool GetShowDeviceTime(IUserProfile*) override { return deviceTime; }
    void AttachSiteObserver(ISiteEvents* o) override { siteObservers.insert(o); }
    void DetachSiteObserver(ISiteEvents* o) override { siteObservers.erase(o); }
    void ShowMessage(UINT text, UINT caption, UINT style) override
    {
        // The message is logged before the hook runs, since the hook may open a modal box and
        // return only after the user has closed it.
        messages.emplace_back(text, caption);
        if (shown)
            shown(text, caption, style);
    }
};

// Records the player's notifications in the order they arrive. Setting up a view or activating a
// tile can add entries of its own, so tests clear a list or compare counts before the step they
// are interested in.
struct Events : ISDKPlayerEvents {
    std::vector<int> layouts, selected, assigned;
    std::vector<CameraId> actives;
    int zooms = 0;
    // The camera is copied, because the pointer need not outlive the call. It is dereferenced
    // unchecked, so the player has to pass a camera even when the active tile is empty.
    void ActiveCameoChange(ISDKPlayer*, const CameraId* c) override { actives.push_back(*c); }
    void CameoAssignmentChanged(ISDKPlayer*, int tile, const CameraId*, const CameraId*) override
    {
        assigned.push_back(tile);
    }
    void DisplayModeChange(ISDKPlayer*, int code) override { layouts.push_back(code); }
    void CameoSelected(ISDKPlayer*, int on) override { selected.push_back(on); }
    void CameoDigitalZoomChanged(ISDKPlayer*) override { ++zooms; }
};

// Each test gets a real player window in a hidden main window, with fake tiles, a fake environment
// and an event log around it. Tests act through the player's methods or window messages and then
// read the tiles, the environment and the log. The player holds pointers to environment and
// events, so it has to be deleted while both still exist.
class PlayerWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() { uitest::AppEnvironment().SetUp(); }

    void SetUp() override { Make(1); }
    void TearDown() override
    {
        // The player goes before its parent window and before the fixture's members, because its
        // destructor still detaches observers from environment. A test that deletes the player
        // itself must set the pointer to null, which makes this delete harmless.
        delete player;
        if (main.GetSafeHwnd())
            main.DestroyWindow();
    }
    // Replaces the player by one of another kind while keeping the main window. The environment
    // and the event log are not reset, so settings made before the call remain in force and old
    // events stay in the lists.
    void Make(int kind)
    {
        delete player;
        // The map holds plain pointers to tiles that the previous player owned, so they are
        // dangling once that player is deleted.
        tiles.clear();
        if (!main.GetSafeHwnd()) {
            ASSERT_TRUE(main.CreateEx(0, nullptr, u"Main", WS_POPUP, 0, 0, 820, 620, nullptr, nullptr));
        }
        // The player is built for 12 tiles, which the factory numbers from 1, whatever the layout
        // shows later. This is why a test can look at tiles[12] while a layout of four is on
        // screen.
        player = new CTNXPlayerWnd(kColours, kind, 12, &environment,
                                   [this](CWnd*, UINT n, CTNXPlaybackController*, const CameoColourScheme&) {
                                       auto tile = std::make_unique<Tile>(n);
                                       // Ownership goes to the player with the returned
                                       // unique_ptr; the map keeps a bare pointer so that the test
                                       // can inspect the tile. It is valid for as long as the
                                       // player lives.
                                       tiles[static_cast<int>(n)] = tile.get();
                                       return tile;
                                   });
        player->AttachObserver(&events);
        // The width of 802 is relied on further down, where the title is expected to be centred in
        // it.
        ASSERT_TRUE(player->Create(CRect(0, 0, 802, 602), &main, 100));
    }
    // Builds a view from a list whose index 0 is tile 1. The view is a local object, so the player
    // must not hold on to the pointer. The second argument of SetView is false, which means no
    // site is asked to connect.
    void Show(int layout, std::vector<CameraId> cameras)
    {
        CTNXView view(layout);
        for (std::size_t i = 0; i < cameras.size(); ++i)
            view.SetCamera(static_cast<int>(i) + 1, cameras[i]);
        player->SetView(&view, false);
    }
    // Sends just the double-click message, with the tile's centre in the player's client
    // coordinates. No press or release goes with it, so drag handling is not involved.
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

// Trace for the list 1, 1, 2, 3: the second camera 1 is dropped as a duplicate, camera 2 moves up
// from tile 3 to tile 2, camera 3 from tile 4 to tile 3, and tile 4 ends up empty.
TEST_F(PlayerWindow, AKindOnePlayerShowsACameraOnceAndPacksTheNextOnesUp)
{
    Show(2, {Camera(1), Camera(1), Camera(2), Camera(3)});
    EXPECT_EQ(player->GetCamID(1), Camera(1));
    EXPECT_EQ(player->GetCamID(2), Camera(2));
    EXPECT_EQ(player->GetCamID(3), Camera(3));
    EXPECT_FALSE(player->GetCamID(4).IsValid());
}

// The calls go through an ISDKPlayer pointer on purpose: a method of the window class that merely
// hides the interface's method, instead of overriding it, would answer correctly on player and
// wrongly here.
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

// A refused camera gives up its place, so camera 3 lands in tile 2. Without a user the whole
// assignment is ignored: the cameras already shown stay, and neither SetView nor AssignCamera
// replaces them.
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

// After tile 4, the last of the 2 by 2 layout, the next active tile is 1. In a layout of one tile
// the next tile is that same tile, so the camera is assigned and the active number stays 1.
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

// The second unforced call is a repetition and must not be reported, which leaves one entry; the
// forced call adds another although the mode is unchanged.
TEST_F(PlayerWindow, TheSameDisplayModeRebuildsOnlyWhenForced)
{
    player->SetDisplayMode(1, false);
    player->SetDisplayMode(1, false);
    EXPECT_EQ(events.layouts, (std::vector<int>{1}));
    player->SetDisplayMode(1, true);
    EXPECT_EQ(events.layouts, (std::vector<int>{1, 1}));
}

// The view's fixed aspects hold the columns while they are in force; leaving them lays the
// tiles out by what the tiles show now, at once.
TEST_F(PlayerWindow, LeavingTheViewsFixedAspectsLaysTheTilesOutAgain)
{
    // Has to be set before Show, because the tile reports its aspect as the answer to the camera
    // it is given.
    tiles[1]->aspect = kAspect16x9;
    Show(2, {Camera(1), Camera(2), Camera(3), Camera(4)});
    ASSERT_EQ(player->GetDisplayController()->GetCurrentLayout().GetColumns(), 2);
    // Tile 1's wide picture widens the first column (tiles 1 and 3) past the second.
    EXPECT_GT(tiles[1]->placed.Width(), tiles[2]->placed.Width());
    EXPECT_EQ(tiles[3]->placed.Width(), tiles[1]->placed.Width());
    const CRect wide = tiles[1]->placed;

    player->SetAspectMode(1);
    EXPECT_TRUE(player->GetDisplayController()->GetCurrentLayout().IsViewFixed());
    EXPECT_EQ(tiles[1]->placed, wide);
    // Tile 1 loses its camera while the aspects are fixed: its mark goes, the columns stay.
    const CameraId none, old = Camera(1);
    // Only the notification is sent, as a tile would send it; the fake tile itself still holds its
    // camera. The new camera comes first and the old one second.
    static_cast<ISDKCameoEvents*>(player)->OnCameoAssignmentChanged(1, &none, &old);
    EXPECT_EQ(tiles[1]->placed, wide);

    player->SetAspectMode(0);
    EXPECT_FALSE(player->GetDisplayController()->GetCurrentLayout().IsViewFixed());
    // Tile 1's wide mark went with its camera while the aspects were fixed, so nothing widens the
    // first column any more and both columns come out equally wide.
    EXPECT_EQ(tiles[1]->placed.Width(), tiles[2]->placed.Width());
    EXPECT_EQ(tiles[3]->placed.Width(), tiles[4]->placed.Width());
    for (int n = 1; n <= 4; ++n)
        EXPECT_EQ(tiles[n]->placed, player->GetCameoRect(n)) << "tile " << n;
    // Both columns of 4:3 tiles: side by side, 2 pixels apart.
    EXPECT_EQ(tiles[2]->placed.left, tiles[1]->placed.right + 2);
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
    // The columns are centre x, centre y and size as fractions of the picture. The factor is 1 /
    // size and the corner is (centre - size / 2) * 1000: centre 0.5 with size 0.25 gives 375 and
    // factor 4. With 0.9 and 0.1 at size 0.5 the corner would be 650 and -150, and is held at 500
    // and 0 so that the part stays inside the picture. The rows share one tile, so a refused row
    // expects the zoom of the last accepted one, and no event.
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
        // Counting from here keeps events of earlier rows and of the setup out of the comparison.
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
    // Switching the decorations off wins over the close and maximise switches. Kind 1 gets no
    // record flag even with the right to record, while kind 0 gets it with that right. A layout of
    // one tile offers no maximising, unless it came from a double click, in which case restoring
    // is offered instead.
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
        // A fresh player for each row, so that switches set for one row cannot leak into the next.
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
    // Written straight into the fake tile, as if the user had zoomed there. Maximising shows the
    // camera in tile 1, so the zoom has to travel from tile 2 to tile 1 and later back again.
    tiles[2]->zoom = {100, 100, 2.0f};
    DoubleClick(2);
    EXPECT_EQ(player->GetDisplayMode(), 1);
    EXPECT_EQ(player->GetCamID(1), Camera(2));
    EXPECT_EQ(tiles[1]->zoom, (CameoZoom{100, 100, 2.0f}));
    tiles[1]->zoom = {300, 200, 4.0f};

    // With maximising switched off the double click is ignored for restoring as well, so the
    // player stays at one tile until the switch is on again.
    player->SetMaximizeEnabled(false);
    DoubleClick(1);
    EXPECT_EQ(player->GetDisplayMode(), 1);
    player->SetMaximizeEnabled(true);
    DoubleClick(1);
    EXPECT_EQ(player->GetDisplayMode(), 2);
    // One entry of 1 for maximising and one of 0 for restoring. The ignored double clicks, on the
    // directly set single tile and while the switch was off, must not have added any.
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
    // The step is the sixth root of 2, so six steps double the magnification.
    const float step = JoystickZoomStep();
    EXPECT_NEAR(step, 1.1224620f, 1e-6f);
    const UINT message = JoystickRotationMessage();
    ASSERT_NE(message, 0u);
    // The first step happens while the message is handled; further ones come from a timer, every
    // 100 ms for axis 7.
    player->SendMessage(message, 7, 0);
    EXPECT_FLOAT_EQ(tiles[1]->zoom.factor, step);
    // One step every 100 ms until the next would pass 15.99.
    ASSERT_TRUE(guitest::WaitFor([&] { return tiles[1]->zoom.factor * step >= 15.99f; }, std::chrono::seconds(10)));
    // Starting from 1, the zoom stops after 23 steps at about 14.25, because the 24th would reach
    // 16 and so pass 15.99. That takes a little over two seconds, well within the wait of ten.
    const float top = tiles[1]->zoom.factor;
    EXPECT_LT(top, 16.0f);
    player->SendMessage(message, 0, 0);
    const QDeadlineTimer later(300);
    // The wait covers three periods of axis 7 while messages are being handled, so a timer left
    // running after axis zero would have changed the factor by now.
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
    // The period depends on how far the stick is pushed and not on the direction, which is why the
    // signs in the table are mixed. Axis 0 and anything beyond 7 give period 0, meaning no
    // repeated zooming.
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
    // A paint message can still arrive after the player was hidden, and handling it must not bring
    // the tile's video back.
    player->SendMessage(WM_CAMEO_PAINTED, 1, 0);
    EXPECT_FALSE(tiles[1]->shown);
}

TEST_F(PlayerWindow, ATilesNewCameraGoesIntoTheViewAndTheActiveOnesIsReported)
{
    Show(2, {Camera(1), Camera(2)});
    player->ActivateCameo(2);
    events.actives.clear();
    const CameraId first = Camera(1), old = Camera(2), now = Camera(9);
    // The event is called directly, as a tile would raise it: new camera first, old camera second.
    // The view has to follow for either tile, but the active camera is reported again only when
    // the tile in question is the active one.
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
    // The corner point belongs to no tile, and the hover number then falls back to 0.
    player->SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(0, 0));
    EXPECT_EQ(player->GetHoverCameoNumber(), 0);
}

TEST_F(PlayerWindow, TheTileThePointerEntersFadesInAndTheOneItLeavesFadesOut)
{
    Show(2, {Camera(1)});
    const CRect three = player->GetCameoRect(3), four = player->GetCameoRect(4);
    player->SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(three.left + 5, three.top + 5));
    // A second move inside the same tile must not start another fade, so exactly one entry of 10
    // is expected. A positive step fades in and a negative one fades out.
    player->SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(three.left + 9, three.top + 9));
    EXPECT_EQ(tiles[3]->fades, (std::vector<int>{10}));
    player->SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(four.left + 5, four.top + 5));
    EXPECT_EQ(tiles[3]->fades, (std::vector<int>{10, -10}));
    EXPECT_EQ(tiles[4]->fades, (std::vector<int>{10}));
}

TEST_F(PlayerWindow, TheViewsNameShowsCentredAlongTheTop)
{
    player->SetTitleText(QStringLiteral("Parking"), 300);
    CPlayerViewTitleOverlay* title = player->GetTitleOverlay();
    ASSERT_NE(title, nullptr);
    // The test's player lies in a hidden window: the title's own style says it is shown.
    const auto shown = [&] { return (::GetWindowLong(title->GetSafeHwnd(), GWL_STYLE) & WS_VISIBLE) != 0; };
    EXPECT_TRUE(shown());
    EXPECT_EQ(title->GetOpacity(), 100);
    EXPECT_EQ(title->m_strText, QStringLiteral("Parking"));
    RECT r{};
    ::GetWindowRect(title->GetSafeHwnd(), &r);
    POINT corner{r.left, r.top};
    ::ScreenToClient(player->GetSafeHwnd(), &corner);
    const CSize size = title->GetTextSize();
    EXPECT_EQ(r.right - r.left, size.cx);
    // Centred over the client width of 802: a title 102 pixels wide would start at 350. The
    // window's rectangle comes in screen coordinates and had to be converted to the player's
    // client area first.
    EXPECT_EQ(corner.x, (802 - size.cx) / 2);
    EXPECT_EQ(corner.y, 8);
    // Nothing hides the title here; it has to disappear by itself after the time given to
    // SetTitleText.
    EXPECT_TRUE(guitest::WaitFor([&] { return !shown(); }, std::chrono::seconds(2)));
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
    // The camera is moved only when the message asks for it and the tile can be controlled;
    // otherwise the same axes shift the digital zoom. There the vertical direction is turned
    // round, so tilt 3 becomes -3.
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
    // Hiding must work even after the permission was withdrawn; otherwise an overlay shown earlier
    // could not be taken away again.
    player->ShowVcaOverlay(false);
    EXPECT_FALSE(player->IsVcaOverlayShown());
}

// Shared by the site tests. They are told apart by address and hold no state that a test changes,
// so one test cannot influence another through them.
Site g_north, g_south;

class PlayerSites : public PlayerWindow {
protected:
    // The device map is filled before the base class creates the player, so that the player finds
    // the sites from its first question on.
    void SetUp() override
    {
        environment.sites = {{kNorthA, &g_north}, {kNorthB, &g_north}, {kSouth, &g_south}};
        PlayerWindow::SetUp();
    }
    inline static const QString kNorthA = QStringLiteral("tcp://10.1.0.1");
    inline static const QString kNorthB = QStringLiteral("tcp://10.1.0.2");
    inline static const QString kSouth = QStringLiteral("tcp://10.2.0.1");
    // Left out of the environment's map on purpose, so asking for its site gives null.
    inline static const QString kNoSite = QStringLiteral("tcp://10.3.0.1");
};

TEST_F(PlayerSites, AViewShowsTheCamerasOfOneSiteOnlyAndSaysSoWhenAskedForAnother)
{
    struct Case {
        const char* name;
        CameraId shown; // in tile 2, while tile 1 is active
        CameraId asked;
        bool assigned;
    };
    // An assignment is refused when the asked camera and a camera in another tile both have a site
    // and the sites differ. A recorded track already shown does not count, and neither does an
    // asked item without a site, a bare device or an empty camera. The active tile's own camera is
    // ignored, since it is about to be replaced: in the first row a north camera is accepted
    // although tile 1 shows a south one.
    const Case cases[] = {
        {"same site, other device", CameraOn(kNorthA, 1), CameraOn(kNorthB, 2), true},
        {"other site", CameraOn(kNorthA, 1), CameraOn(kSouth, 2), false},
        {"other site's associated source", CameraId(kNorthA, 1, CameraId::typeSource, 0), CameraOn(kSouth, 2), false},
        {"other site's recorded track", CameraId(kNorthA, 1, CameraId::typeTrack, 0), CameraOn(kSouth, 2), true},
        {"asked camera without site", CameraOn(kNorthA, 1), CameraOn(kNoSite, 2), true},
        {"shown camera without site", CameraOn(kNoSite, 1), CameraOn(kSouth, 2), true},
        {"the device itself", CameraOn(kNorthA, 1), CameraId(kSouth), true},
        {"nothing", CameraOn(kNorthA, 1), CameraId(), true},
    };
    for (const Case& c : cases) {
        // This puts a south and, in most rows, a north camera side by side: setting a whole view
        // is not held to the one-site rule, which applies to single assignments.
        Show(2, {CameraOn(kSouth, 5), c.shown});
        player->ActivateCameo(1);
        environment.messages.clear();
        EXPECT_EQ(player->AssignCamera(c.asked), c.assigned) << c.name;
        EXPECT_EQ(player->GetCamID(1), c.assigned ? c.asked : CameraOn(kSouth, 5)) << c.name;
        EXPECT_EQ(player->GetCamID(2), c.shown) << c.name;
        const std::vector<std::pair<UINT, UINT>> message = {{2032u, 61204u}};
        EXPECT_EQ(environment.messages, c.assigned ? decltype(message){} : message) << c.name;
    }
}

// Runs show (a modal message box) and, once the box is up, grabs its caption and its text's
// pixels and closes it with a click on OK as the user would.
struct BoxSeen {
    QString caption;
    QImage text;
};
// The call to show blocks until the box is closed, so the work is done from a timer that fires
// inside the box's own message loop. The timer must be started before show is called.
BoxSeen CloseBoxWithOk(const std::function<int()>& show)
{
    BoxSeen seen;
    QTimer poll;
    int tries = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const HWND label = guitest::FindById(nullptr, CKivMsgBox::kLabelId);
        const HWND box = label ? GetParent(label) : nullptr;
        // With a 20 ms interval, 250 tries amount to about five seconds before the test reports
        // that no box appeared.
        if (++tries > 250) {
            poll.stop();
            ADD_FAILURE() << "the box did not come up";
            return;
        }
        if (!box || !IsWindowVisible(box) || !guitest::Show(box))
            return;
        // Stopped before the box is touched, because grabbing and clicking may handle further
        // messages and a second timeout would then act on the same box again.
        poll.stop();
        char16_t buffer[256];
        seen.caption = QString::fromUtf16(buffer, GetWindowText(box, buffer, 256));
        // The text has to be grabbed before the click, as the label is gone once the box has
        // closed.
        seen.text = guitest::Grab(label);
        const HWND ok = guitest::FindById(box, IDOK);
        ASSERT_NE(ok, nullptr);
        CRect r;
        GetClientRect(ok, &r);
        guitest::Click(ok, QPoint(r.Width() / 2, r.Height() / 2));
    });
    poll.start(20);
    EXPECT_EQ(show(), IDOK);
    return seen;
}

TEST_F(PlayerSites, TheOneSiteRefusalIsABoxTheUserClosesWithOk)
{
    Show(2, {CameraOn(kNorthA, 1), CameraOn(kNorthA, 2)});
    player->ActivateCameo(2);
    BoxSeen refusal;
    // Opens a real box with the ids the player passed, so AssignCamera below returns only after
    // the helper has clicked OK. That also shows the player copes with messages being handled in
    // the middle of an assignment.
    environment.shown = [&](UINT text, UINT caption, UINT style) {
        refusal = CloseBoxWithOk([&] { return KivMessageBoxFormat(text, caption, style, {}); });
    };
    EXPECT_FALSE(player->AssignCamera(CameraOn(kSouth, 3)));
    EXPECT_EQ(player->GetCamID(2), CameraOn(kNorthA, 2));
    EXPECT_EQ(refusal.caption, QStringLiteral("Orvane"));
    // The same box with the text spelt out shows the same pixels.
    const BoxSeen expected = CloseBoxWithOk([] {
        return KivMessageBox(QStringLiteral("View can only show video inputs from one site"), IDS_PLAYER_CAPTION,
                             MB_ICONASTERISK);
    });
    // Checked first, because comparing an image that was never grabbed would prove nothing about
    // the text.
    ASSERT_FALSE(refusal.text.isNull());
    EXPECT_TRUE(guitest::SameImage(refusal.text, expected.text));
}

TEST_F(PlayerSites, SettingAViewConnectsTheSitesOfItsLiveCamerasWhenAsked)
{
    struct Case {
        const char* name;
        bool connectSites, highBandwidth;
        std::set<ISite*> connected;
        std::vector<std::pair<ISite*, bool>> connects;
    };
    // One request is made per live camera and not per site: tiles 1 and 2 use two devices of the
    // north site, so north is asked twice. Tile 3 reaches the south site through the replacement
    // device, and the recorded track in tile 4 connects nothing. A site that is already connected
    // is left out.
    const Case cases[] = {
        {"not asked", false, false, {}, {}},
        {"normal", true, false, {}, {{&g_north, false}, {&g_north, false}, {&g_south, false}}},
        {"high bandwidth", true, true, {}, {{&g_north, true}, {&g_north, true}, {&g_south, true}}},
        {"north already connected", true, false, {&g_north}, {{&g_south, false}}},
    };
    // The profile names a south device for the one the model does not know.
    environment.replacements = {{QStringLiteral("tcp://10.9.9.9"), kSouth}};
    for (const Case& c : cases) {
        environment.connected = c.connected;
        environment.connects.clear();
        CTNXView view(2);
        view.SetCamera(1, CameraOn(kNorthA, 1));
        view.SetCamera(2, CameraOn(kNorthB, 1));
        view.SetCamera(3, CameraOn(u"tcp://10.9.9.9", 1));
        view.SetCamera(4, CameraId(kSouth, 1, CameraId::typeTrack, 0));
        view.SetHighBandwidthMode(c.highBandwidth);
        player->SetView(&view, c.connectSites);
        EXPECT_EQ(environment.connects, c.connects) << c.name;
    }
}

TEST_F(PlayerSites, AHiddenCameraOfAViewLeavesItsTileEmpty)
{
    environment.hidden = {CameraOn(kNorthA, 2)};
    Show(2, {CameraOn(kNorthA, 1), CameraOn(kNorthA, 2), CameraOn(kNorthA, 3)});
    // Like any empty camera of a view, it takes its place in the packing.
    EXPECT_EQ(player->GetCamID(1), CameraOn(kNorthA, 1));
    // A hidden camera differs from a refused one: its tile stays empty and camera 3 remains in
    // tile 3, whereas a refused camera's place would be filled by the next one.
    EXPECT_FALSE(player->GetCamID(2).IsValid());
    EXPECT_EQ(player->GetCamID(3), CameraOn(kNorthA, 3));
}

TEST_F(PlayerSites, ARemovedSiteTakesItsCamerasOffThePlayerWhileItsVideoIsVisible)
{
    Show(2, {CameraOn(kNorthA, 1), CameraOn(kSouth, 1), CameraOn(kNorthB, 1), CameraOn(kNoSite, 1)});
    // The player listens for removed sites only while its video is visible, so no observer may be
    // attached at this point.
    EXPECT_TRUE(environment.siteObservers.empty());
    player->SetVideoVisible(true);
    ASSERT_EQ(environment.siteObservers.size(), 1u);
    (*environment.siteObservers.begin())->OnSiteRemoved(&g_north);
    EXPECT_FALSE(player->GetCamID(1).IsValid());
    EXPECT_EQ(player->GetCamID(2), CameraOn(kSouth, 1));
    // Tile 3 uses a different device of the same site, so it is emptied as well. The remaining
    // cameras keep their tiles; nothing is packed after a removal.
    EXPECT_FALSE(player->GetCamID(3).IsValid());
    EXPECT_EQ(player->GetCamID(4), CameraOn(kNoSite, 1));
    player->SetVideoVisible(false);
    EXPECT_TRUE(environment.siteObservers.empty());

    // A player that goes while its video shows leaves no observer behind.
    player->SetVideoVisible(true);
    delete player;
    // Set to null because TearDown deletes the player again.
    player = nullptr;
    EXPECT_TRUE(environment.siteObservers.empty());
}

TEST_F(PlayerSites, ATilesNewCameraCarriesItsSitesBandwidthIntoTheView)
{
    environment.bandwidth = {{&g_north, true}, {&g_south, false}};
    Show(2, {});
    const CameraId none, north = CameraOn(kNorthA, 1), south = CameraOn(kSouth, 1);
    // The bandwidth flag belongs to the whole view, so the site of the camera assigned last
    // decides it: north switches it on and south then switches it off, although tile 1 still shows
    // a north camera.
    player->OnCameoAssignmentChanged(1, &north, &none);
    EXPECT_TRUE(player->GetCurrentView()->GetHighBandwidthMode());
    player->OnCameoAssignmentChanged(2, &south, &none);
    EXPECT_FALSE(player->GetCurrentView()->GetHighBandwidthMode());
    // A camera without a site leaves the flag as it was.
    player->GetCurrentView()->SetHighBandwidthMode(true);
    const CameraId other = CameraOn(kNoSite, 1);
    player->OnCameoAssignmentChanged(3, &other, &none);
    EXPECT_TRUE(player->GetCurrentView()->GetHighBandwidthMode());
}

TEST_F(PlayerWindow, AViewerPlayerFallsBackFromATranscodedStreamItsTranscoderRefuses)
{
    struct Case {
        int kind;
        bool allowed;
        LONG stream;
    };
    // Only a kind 1 player whose environment does not allow transcoding falls back, and then from
    // stream 3 to stream 0. Stream 4 in tile 2 stays in each case, which shows that the fallback
    // is tied to the particular stream.
    const Case cases[] = {{1, false, 0}, {1, true, 3}, {0, false, 3}, {2, false, 3}};
    for (const Case& c : cases) {
        Make(c.kind);
        environment.transcoded = c.allowed;
        Show(2, {CameraOn(u"tcp://10.0.0.7", 1, 3), CameraOn(u"tcp://10.0.0.7", 2, 4)});
        EXPECT_EQ(player->GetCamID(1).GetStream(), c.stream) << c.kind << c.allowed;
        EXPECT_EQ(player->GetCamID(1).GetNumber(), 1u);
        EXPECT_EQ(player->GetCamID(2).GetStream(), 4) << c.kind << c.allowed;
    }
}

TEST_F(PlayerWindow, ViewPresetsAndDewarpedViewsGoToTheTilesOfOtherKindsWhenTheSystemSaysSo)
{
    struct Case {
        int kind;
        bool presets;
        std::vector<int> gone; // tile 1's presets
        std::size_t dewarps;
    };
    // Presets and dewarped views depend on the same switch, and kind 1 ignores both even when it
    // is on. The digital zoom is not tied to either and is expected in each row.
    const Case cases[] = {{0, true, {7}, 1}, {0, false, {}, 0}, {3, true, {7}, 1}, {1, true, {}, 0}};
    for (const Case& c : cases) {
        Make(c.kind);
        environment.presets = c.presets;
        CTNXView view(2);
        view.SetCamera(1, Camera(1));
        view.SetCamera(2, Camera(2));
        view.SetPosition(1, 7);
        view.SetDewarpedView(1, 10.0, 20.0, 1.5);
        view.SetDigitalZoom(1, {100, 200, 2.0f});
        player->SetView(&view, false);
        EXPECT_EQ(tiles[1]->presets, c.gone) << c.kind << c.presets;
        // Tile 2 keeps no preset: it is not sent anywhere.
        EXPECT_TRUE(tiles[2]->presets.empty()) << c.kind;
        // Fatal on purpose: the element read below exists only if the count is right.
        ASSERT_EQ(tiles[1]->dewarps.size(), c.dewarps) << c.kind << c.presets;
        if (c.dewarps) {
            EXPECT_EQ(tiles[1]->dewarps[0], (CameoDewarpView{10.0, 20.0, 1.5}));
        }
        EXPECT_EQ(tiles[1]->zoom, (CameoZoom{100, 200, 2.0f})) << c.kind;
    }
}

TEST_F(PlayerWindow, TheVcaOverlaySwitchSetsTheManagersModeUnlessItConfigures)
{
    player->SetVcaOverlayAllowed(true);
    environment.vcaMode = 0;
    player->ShowVcaOverlay(true);
    player->ShowVcaOverlay(false);
    // Showing sets mode 1 and hiding sets mode 0. In mode 2 the player still notes the overlay as
    // shown but leaves the manager's mode alone.
    EXPECT_EQ(environment.vcaModes, (std::vector<int>{1, 0}));
    environment.vcaMode = 2;
    environment.vcaModes.clear();
    player->ShowVcaOverlay(true);
    EXPECT_TRUE(environment.vcaModes.empty());
    EXPECT_TRUE(player->IsVcaOverlayShown());
    // Refused while not allowed: the manager is not touched either.
    environment.vcaMode = 0;
    player->SetVcaOverlayAllowed(false);
    player->ShowVcaOverlay(false);
    player->ShowVcaOverlay(true);
    // The single 0 comes from hiding, which is carried out even without permission; the attempt to
    // show adds nothing.
    EXPECT_EQ(environment.vcaModes, (std::vector<int>{0}));
}

class PlayerProfile : public PlayerWindow {
protected:
    void TearDown() override
    {
        // The offset is global to the program, so it is put back to 0 lest a later test start with
        // a value left over from here.
        CTimeUtils::SetDeviceUtcOffset(0);
        PlayerWindow::TearDown();
    }
    // Only ever compared, never called.
    IUserProfile* Profile(int n) { return reinterpret_cast<IUserProfile*>(&profiles[n]); }
    // Also checks that the player attached exactly one user observer. The check does not end the
    // test, hence the separate guard against taking the first element of an empty set.
    IUserEvents* UserObserver()
    {
        EXPECT_EQ(environment.users.size(), 1u);
        return environment.users.empty() ? nullptr : *environment.users.begin();
    }
    // Two elements give two distinct addresses, which is enough to tell one user's profile from
    // the other's.
    int profiles[2] = {};
};

TEST_F(PlayerProfile, TheProfileOfTheUserWhoLogsOnIsFollowedUntilTheUserLogsOff)
{
    Show(2, {Camera(1), Camera(2)});
    player->ActivateCameo(2);
    environment.deviceTime = true;
    environment.watermark = true;
    events.actives.clear();
    // Logging on attaches the player to the profile, reads the device time setting and the
    // watermark, and reports the active camera again. The watermark goes to the 12 tiles,
    // including those the layout of four does not show.
    UserObserver()->OnUserLoggedOn(Profile(0));
    EXPECT_EQ(environment.profiles.size(), 1u);
    EXPECT_EQ(environment.profiles.begin()->first, Profile(0));
    EXPECT_TRUE(player->GetShowDeviceTime());
    EXPECT_EQ(events.actives, (std::vector<CameraId>{Camera(2)}));
    for (int n = 1; n <= 12; ++n)
        EXPECT_TRUE(tiles[n]->watermark) << n;

    // A profile change from the profile itself.
    environment.profiles.begin()->second->OnShowDeviceTimeChanged(false);
    EXPECT_FALSE(player->GetShowDeviceTime());
    EXPECT_EQ(events.actives.size(), 2u);

    // Another user's log-off is not this profile's.
    UserObserver()->OnUserLoggedOff(Profile(1));
    EXPECT_EQ(environment.profiles.size(), 1u);
    UserObserver()->OnUserLoggedOff(Profile(0));
    EXPECT_TRUE(environment.profiles.empty());

    // Destroyed while a profile is followed: nothing stays attached.
    UserObserver()->OnUserLoggedOn(Profile(1));
    delete player;
    player = nullptr;
    EXPECT_TRUE(environment.users.empty());
    EXPECT_TRUE(environment.profiles.empty());
}

TEST_F(PlayerProfile, WithTheDeviceTimeShownTheActiveTilesDeviceSetsTheProgramsOffset)
{
    Show(2, {Camera(1), Camera(2)});
    for (int n : {1, 2}) {
        // Attach takes over the reference the new object was created with; a plain assignment
        // would add a second one that nobody releases.
        tiles[n]->control.Attach(new Control);
        tiles[n]->control->bias = n * 3600;
    }
    // A value that neither tile can produce, so that it is visible whether the player touched the
    // offset at all.
    CTimeUtils::SetDeviceUtcOffset(-60);
    player->ActivateCameo(1);
    EXPECT_EQ(CTimeUtils::GetDeviceUtcOffset(), -60); // device time not shown
    UserObserver()->OnUserLoggedOn(Profile(0));
    EXPECT_EQ(CTimeUtils::GetDeviceUtcOffset(), -60);
    environment.profiles.begin()->second->OnShowDeviceTimeChanged(true);
    EXPECT_EQ(CTimeUtils::GetDeviceUtcOffset(), 3600);
    player->ActivateCameo(2);
    EXPECT_EQ(CTimeUtils::GetDeviceUtcOffset(), 7200);
    // A control that cannot tell its zone gives no offset.
    tiles[1]->control->works = false;
    player->ActivateCameo(1);
    // The offset must fall back to 0 and not stay at 7200, which would apply tile 2's zone to the
    // times of tile 1.
    EXPECT_EQ(CTimeUtils::GetDeviceUtcOffset(), 0);

    // What the active tile's stream reports about itself; another tile's report counts not.
    CComPtr<Information> info;
    info.Attach(new Information);
    info->bias = -18000;
    const CameraId one = Camera(1), two = Camera(2);
    // Tile 1 is active, so a report from tile 2 must leave the offset alone even though it carries
    // a valid zone.
    player->OnCameoInformationChanged(2, &two, info);
    EXPECT_EQ(CTimeUtils::GetDeviceUtcOffset(), 0);
    player->OnCameoInformationChanged(1, &one, info);
    EXPECT_EQ(CTimeUtils::GetDeviceUtcOffset(), -18000);
    info->works = false;
    player->OnCameoInformationChanged(1, &one, info);
    EXPECT_EQ(CTimeUtils::GetDeviceUtcOffset(), 0);
}

// ---- Camera drag and drop ----

// While the test runs, a drag the user starts is handed to run instead of the platform.
class CameraDragScope {
public:
    explicit CameraDragScope(CTNXPlayerWnd::CameraDragRunner run)
    {
        CTNXPlayerWnd::SetCameraDragRunner(std::move(run));
    }
    // The runner is static and outlives the test's locals that it refers to, so it has to be
    // removed when the scope ends. Copying is ruled out because the first copy to go would remove
    // the runner while the other is still in use.
    ~CameraDragScope() { CTNXPlayerWnd::SetCameraDragRunner({}); }
    CameraDragScope(const CameraDragScope&) = delete;
    CameraDragScope& operator=(const CameraDragScope&) = delete;
};

// Packs the items through the same class that the player uses to read them, so the block has the
// proper layout and carries this process's id.
QByteArray Block(std::initializer_list<CameoDragItem> items)
{
    CCameoDragData data;
    for (const CameoDragItem& i : items)
        data.AddItem(i.text3, i.a, i.b, i.kind);
    return data.GetData();
}

struct TileDrag {
    const char* name;
    int from, to;
    bool targetShows;
    // Cameras of tiles 1 and 3 afterwards (0: empty).
    ULONG one, three;
};

class PlayerTileDrag : public PlayerWindow, public ::testing::WithParamInterface<TileDrag> {};

// A press on tile 1's drag point and a move over another tile start the drag; the block names
// the pressed tile's camera; dropped on a tile of the same player the two tiles swap cameras
// and zooms (onto an empty tile the camera moves), and the target becomes active.
TEST_P(PlayerTileDrag, WithTheMouse)
{
    const TileDrag& c = GetParam();
    Show(2, c.targetShows ? std::vector<CameraId>{Camera(1), Camera(2), Camera(3)}
                          : std::vector<CameraId>{Camera(1), Camera(2)});
    // The two tiles get different zooms, so that a swap of the cameras without their zooms would
    // be noticed.
    tiles[1]->zoom = {100, 200, 2.0f};
    tiles[3]->zoom = {0, 0, 1.0f};
    const HWND hwnd = player->GetSafeHwnd();
    ASSERT_TRUE(guitest::Show(hwnd));
    const CRect from = player->GetCameoRect(c.from);
    const QPoint target = Centre(player->GetCameoRect(c.to));
    int drags = 0;
    // Takes the place of the platform's drag loop: it unpacks the data the player offered, checks
    // it and then plays the drop back onto the same window. The ASSERT macros leave only this
    // lambda, so the checks after the release still run.
    CameraDragScope scope([&](QDrag& drag) {
        ++drags;
        const auto block = CCameoDragData::SetData(drag.mimeData()->data(QString::fromLatin1(kCameoDragMimeType)),
                                                   CurrentDragProcessId());
        ASSERT_TRUE(block);
        ASSERT_EQ(block->Items().size(), 1u);
        EXPECT_EQ(block->Items()[0].kind, kDragCamera);
        EXPECT_EQ(block->Items()[0].text3, Camera(1).DeviceText());
        EXPECT_EQ(block->Items()[0].a, 1);
        Dragging over(hwnd, drag.mimeData()->data(QString::fromLatin1(kCameoDragMimeType)));
        ASSERT_NE(over.Enter(target), Qt::IgnoreAction);
        over.Move(target);
        over.Drop(target);
    });
    // The point lies 10 pixels to the right and 8 below the tile's corner, inside the fake's drag
    // point of 4 to 26 by 1 to 15. The move that follows leaves the drag point and starts the
    // drag.
    guitest::Press(hwnd, QPoint(from.left + 10, from.top + 8));
    guitest::Move(hwnd, QPoint(from.left + 40, from.top + 40));
    guitest::Release(hwnd, QPoint(from.left + 40, from.top + 40));
    guitest::Drain();
    EXPECT_EQ(drags, 1);
    EXPECT_EQ(player->GetCamID(1).GetNumber(), c.one);
    EXPECT_EQ(player->GetCamID(1).IsValid(), c.one != 0);
    EXPECT_EQ(player->GetCamID(3).GetNumber(), c.three);
    EXPECT_EQ(player->GetCamID(2), Camera(2)) << "the other tiles keep theirs";
    if (c.to != c.from && c.targetShows) {
        EXPECT_EQ(tiles[3]->zoom.factor, 2.0f) << "the zoom goes with the camera";
        EXPECT_EQ(tiles[3]->zoom.x, 100);
        EXPECT_EQ(tiles[1]->zoom.factor, 1.0f);
    }
    EXPECT_EQ(player->GetActiveCameoNumber(), c.to);
    // The data remembered on entering must be dropped with the drag, or a later drop could use it
    // again.
    EXPECT_FALSE(player->HasDropData());
}

INSTANTIATE_TEST_SUITE_P(Drags, PlayerTileDrag,
                         ::testing::Values(TileDrag{"SwapsWithAShownCamera", 1, 3, true, 3, 1},
                                           TileDrag{"MovesOntoAnEmptyTile", 1, 3, false, 0, 1},
                                           TileDrag{"OntoItselfChangesNothing", 1, 1, true, 1, 3}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(PlayerWindow, APressOutsideTheDragPointStartsNoDragAndADisabledSourceNone)
{
    Show(2, {Camera(1), Camera(2)});
    const HWND hwnd = player->GetSafeHwnd();
    ASSERT_TRUE(guitest::Show(hwnd));
    int drags = 0;
    CameraDragScope scope([&](QDrag&) { ++drags; });
    const CRect r = player->GetCameoRect(1);
    guitest::Drag(hwnd, Centre(r), Centre(player->GetCameoRect(2)));
    EXPECT_EQ(drags, 0);
    player->SetDragSourceEnabled(false);
    guitest::Drag(hwnd, QPoint(r.left + 10, r.top + 8), Centre(player->GetCameoRect(2)));
    EXPECT_EQ(drags, 0);
    // The same gesture must start a drag now. This shows that the count stayed the same before
    // because of the switch and not because the press missed the drag point.
    player->SetDragSourceEnabled(true);
    guitest::Drag(hwnd, QPoint(r.left + 10, r.top + 8), Centre(player->GetCameoRect(2)));
    EXPECT_EQ(drags, 1);
}

// What a drag over a tile offers, by the items it carries and the player's kind.
struct DropRule {
    const char* name;
    int kind, sourceMode;
    std::vector<CameoDragItem> items;
    DWORD effect;
};

const QString kKnown = QStringLiteral("tcp://10.0.0.5"), kStranger = QStringLiteral("tcp://10.9.9.9");

class PlayerDropRules : public PlayerWindow, public ::testing::WithParamInterface<DropRule> {};

TEST_P(PlayerDropRules, OfferWhatThePlayerTakes)
{
    const DropRule& r = GetParam();
    Make(r.kind);
    player->SetAVSourceMode(r.sourceMode);
    environment.known = {kKnown};
    // Camera 4 plays the disabled one. Camera 1 has two recorded tracks, and camera 2 is on a
    // connected device but has none, which is not the same as being absent from the map.
    environment.hidden = {CameraOn(kKnown, 4)};
    environment.recorded[CameraOn(kKnown, 1)] = {0x10001, 0x10002};
    environment.recorded[CameraOn(kKnown, 2)] = {};
    Show(2, {});
    CCameoDragData data;
    for (const CameoDragItem& i : r.items)
        data.AddItem(i.text3, i.a, i.b, i.kind);
    const CPoint inside(Centre(player->GetCameoRect(2)).x(), Centre(player->GetCameoRect(2)).y());
    EXPECT_EQ(player->DragEnter(data.GetData(), inside), r.effect);
    // The answer given on entering is expected again for each move over a tile. Points outside the
    // tiles, and a drop target switched off in the middle of the drag, give no effect.
    EXPECT_EQ(player->DragOver(inside), r.effect);
    EXPECT_EQ(player->DragOver(CPoint(-5, -5)), kDropEffectNone) << "no tile there";
    player->SetDropTargetEnabled(false);
    EXPECT_EQ(player->DragOver(inside), kDropEffectNone) << "drop target off";
}

CameoDragItem Item(std::int32_t kind, const QString& device = kKnown, std::int32_t a = 1)
{
    CameoDragItem i;
    i.kind = kind;
    i.text3 = device;
    i.a = a;
    return i;
}

// The items are judged in order and a later one can change the answer: an enabled camera followed
// by a disabled one ends in no effect, while an unknown device after an enabled camera leaves the
// copy effect standing. Kinds the player does not recognise are passed over.
INSTANTIATE_TEST_SUITE_P(
    Rules, PlayerDropRules,
    ::testing::Values(
        DropRule{"LiveViewTakesAStoredView", 0, 0, {Item(kDragStoredView)}, kDropEffectCopy},
        DropRule{"PlaybackSkipsAStoredView", 1, 1, {Item(kDragStoredView)}, kDropEffectNone},
        DropRule{"PlaybackTakesARecordedTrack", 1, 1, {Item(kDragTrack)}, kDropEffectCopy},
        DropRule{"OnlyKindOneTakesATrack", 0, 0, {Item(kDragTrack), Item(kDragDevice)}, kDropEffectNone},
        DropRule{"ADeviceAtOnce", 2, 1, {Item(kDragDevice)}, kDropEffectCopy},
        DropRule{"LiveTakesAnEnabledCamera", 0, 0, {Item(kDragCamera5)}, kDropEffectCopy},
        DropRule{"LiveRefusesADisabledCamera", 3, 0, {Item(kDragCamera8, kKnown, 4)}, kDropEffectNone},
        DropRule{"ADisabledCameraTakesBackAnEarlierOne",
                 0,
                 0,
                 {Item(kDragCamera), Item(kDragCamera, kKnown, 4)},
                 kDropEffectNone},
        DropRule{
            "AnUnknownDeviceLeavesTheAnswer", 0, 0, {Item(kDragCamera), Item(kDragCamera, kStranger)}, kDropEffectCopy},
        DropRule{"PlaybackTakesARecordedCamera", 1, 1, {Item(kDragCamera)}, kDropEffectCopy},
        DropRule{"PlaybackRefusesACameraWithoutRecordings", 1, 1, {Item(kDragCamera, kKnown, 2)}, kDropEffectNone},
        DropRule{"OtherKindsAreSkipped", 0, 0, {Item(3), Item(13)}, kDropEffectNone}),
    [](const auto& test) { return std::string(test.param.name); });

// Items from outside the player (the tree, another player) go to the target tile and the tiles
// after it.
TEST_F(PlayerWindow, DroppedCamerasFillTheTargetAndTheFollowingTiles)
{
    Make(0);
    environment.known = {kKnown};
    Show(9, {});
    const QPoint at = Centre(player->GetCameoRect(2));
    const HWND hwnd = player->GetSafeHwnd();
    ASSERT_TRUE(guitest::Show(hwnd));
    // Three cameras dropped on tile 2 go to tiles 2, 3 and 4; tile 1, before the target, stays
    // empty. With the fake's rule of number modulo 3 the streams become 1, 2 and 0.
    Dragging over(hwnd,
                  Block({Item(kDragCamera, kKnown, 4), Item(kDragCamera, kKnown, 5), Item(kDragCamera, kKnown, 6)}));
    ASSERT_NE(over.Enter(at), Qt::IgnoreAction);
    EXPECT_EQ(over.Move(at), Qt::CopyAction);
    EXPECT_TRUE(over.Drop(at));
    EXPECT_FALSE(player->GetCamID(1).IsValid());
    // The stream is the device's for the camera.
    EXPECT_EQ(player->GetCamID(2), CameraOn(kKnown, 4, 1));
    EXPECT_EQ(player->GetCamID(2).GetStream(), 1);
    EXPECT_EQ(player->GetCamID(3), CameraOn(kKnown, 5, 2));
    EXPECT_EQ(player->GetCamID(4), CameraOn(kKnown, 6));
    // The target tile becomes active, not the last one filled.
    EXPECT_EQ(player->GetActiveCameoNumber(), 2);
}

TEST_F(PlayerWindow, ADroppedCameraOfAPlaybackPlayerBecomesItsFirstRecordedTrack)
{
    // The two tracks let the test see that the first one is taken. It becomes the camera's number
    // with the source type, while an item that already is a track keeps its own number and the
    // track type.
    environment.recorded[CameraOn(kKnown, 1)] = {0x10002, 0x10005};
    Show(2, {});
    const CPoint at(Centre(player->GetCameoRect(1)).x(), Centre(player->GetCameoRect(1)).y());
    player->DragEnter(Block({Item(kDragCamera), Item(kDragTrack, QStringLiteral("/x/a.qzt"), 3)}), at);
    player->Drop(at);
    EXPECT_EQ(player->GetCamID(1), CameraId(kKnown, 0x10002, CameraId::typeSource, 0));
    EXPECT_EQ(player->GetCamID(2), CameraId(QStringLiteral("/x/a.qzt"), 3, CameraId::typeTrack, 0));
}

TEST_F(PlayerWindow, AnUnknownDeviceEndsTheDropWithTheOneSiteMessageAndKeepsTheItemsBefore)
{
    Make(0);
    environment.known = {kKnown};
    Show(2, {});
    const CPoint at(Centre(player->GetCameoRect(1)).x(), Centre(player->GetCameoRect(1)).y());
    player->DragEnter(
        Block({Item(kDragCamera, kKnown, 7), Item(kDragCamera, kStranger, 1), Item(kDragCamera, kKnown, 8)}), at);
    player->Drop(at);
    // The drop stops at the unknown device: camera 7 before it stays in tile 1 with stream 7 % 3 =
    // 1, the message appears once, and camera 8 after it is not placed.
    ASSERT_EQ(environment.messages.size(), 1u);
    EXPECT_EQ(environment.messages[0], std::make_pair(2032u, 61204u));
    EXPECT_EQ(player->GetCamID(1), CameraOn(kKnown, 7, 1));
    EXPECT_FALSE(player->GetCamID(2).IsValid()) << "the items after the failing one are not examined";
    EXPECT_FALSE(player->HasDropData());
}

// A block of another process, or a malformed one of this process, is refused on entering: the
// drag is not taken and dropping it changes nothing.
TEST_F(PlayerWindow, ForeignAndMalformedBlocksAreRefusedWithNoEffect)
{
    Show(2, {Camera(1)});
    const HWND hwnd = player->GetSafeHwnd();
    ASSERT_TRUE(guitest::Show(hwnd));
    const QPoint at = Centre(player->GetCameoRect(2));
    const int active = player->GetActiveCameoNumber();
    QByteArray foreign = Block({Item(kDragTrack)});
    const std::uint32_t other = CurrentDragProcessId() + 1;
    // Overwrites the process id in the block with one that cannot be this process's, leaving the
    // rest well formed, so the refusal can only come from the id.
    std::memcpy(foreign.data() + 4, &other, 4);
    QByteArray tooMany = Block({Item(kDragTrack)});
    // The block now claims five items but has the bytes of one, so reading by the count alone
    // would run past its end.
    tooMany[8] = '\x05';
    QByteArray unterminated = Block({Item(kDragTrack)});
    // Fills a whole text field with letters so that no terminator is left in it. The last variant
    // in the loop is simply four bytes too short.
    std::memset(unterminated.data() + 20 + 1024, 'a', 512);
    for (const QByteArray& block : {foreign, tooMany, unterminated, Block({Item(kDragTrack)}).chopped(4)}) {
        Dragging over(hwnd, block);
        EXPECT_EQ(over.Enter(at), Qt::IgnoreAction);
        EXPECT_FALSE(player->HasDropData());
        // Even if a drop follows a refused entry, nothing may be assigned and the active tile must
        // stay as it was.
        EXPECT_FALSE(over.Drop(at));
        EXPECT_FALSE(player->GetCamID(2).IsValid());
        EXPECT_EQ(player->GetCamID(1), Camera(1));
        EXPECT_EQ(player->GetActiveCameoNumber(), active);
    }
    // The same block from this process is taken.
    Dragging over(hwnd, Block({Item(kDragTrack)}));
    EXPECT_NE(over.Enter(at), Qt::IgnoreAction);
    // The counterpart to the refusals: an unaltered block built the same way is accepted, so the
    // refusals above are due to the changes made to the bytes.
    EXPECT_TRUE(over.Drop(at));
    EXPECT_EQ(player->GetCamID(2), CameraId(kKnown, 1, CameraId::typeTrack, 0));
}

} // namespace
