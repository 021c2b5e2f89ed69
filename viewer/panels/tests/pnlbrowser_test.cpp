// The browser bar over a real player, driven with real input: its buttons at their places with
// their pictures, the one- and four-tile layouts (on a generated export, every tile shows video),
// the decoration menu, mute and volume reaching the audio player and the user's profile, and
// the help button with its messages when the document or its viewer is missing.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTimer>

#include <functional>
#include <set>

#include "model/system.h"
#include "model/userprofile.h"
#include "model/usersetup.h"
#include "panelhost.h"
#include "platform/system/registry.h"
#include "ui/toolkit/language.h"
#include "ui/toolkit/msgbox.h"
#include "viewer/panels/pnlbrowser.h"

using namespace panels::testing;

namespace {

// Builds the expected picture from the numbered PNG in the resources. RGB32 carries no alpha, so
// only colours are left to compare with a grabbed window. A number without a resource gives a null
// image, not an error.
QImage Picture(UINT id)
{
    return QImage(QStringLiteral(":/vantrel/resources/bitmaps/%1.png").arg(id)).convertToFormat(QImage::Format_RGB32);
}

// The point is in the window's own client coordinates, whose origin is its top left corner, so
// half the size is the middle. Pass it only together with the same window.
QPoint Centre(HWND hwnd)
{
    CRect r;
    ::GetClientRect(hwnd, &r);
    return QPoint(r.Width() / 2, r.Height() / 2);
}

// Opens the host window and its player, but leaves the bar to each test. A test can therefore set
// up what the bar reads while it is created, such as the current user or a missing audio output,
// and then call MakeBar.
class BrowserBar : public PanelHost {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(OpenHost(false)); }
    void TearDown() override
    {
        // The bar is null when a test stopped before MakeBar, and has no window when Create
        // failed. It goes before CloseHost because its window is a child of the host's main
        // window.
        if (bar && bar->GetSafeHwnd())
            bar->DestroyWindow();
        bar.reset();
        CloseHost();
    }
    // Calls before on the finished object while it has no window yet, so settings made there are
    // in place when Create runs. The assertion leaves only this helper, which is why callers wrap
    // it in ASSERT_NO_FATAL_FAILURE.
    void MakeBar(QString helpFolder = {}, const std::function<void(CPnlBrowser&)>& before = {})
    {
        bar = std::make_unique<CPnlBrowser>(std::move(helpFolder));
        if (before)
            before(*bar);
        ASSERT_TRUE(
            bar->Create(nullptr, u"", WS_CHILD | WS_VISIBLE, CRect(0, 0, kWidth, CPnlBrowser::kHeight), &main, 1005));
        guitest::Drain();
    }
    // Finds a button by its window text, which is its internal name. A missing button fails the
    // test but does not stop it, so null can reach the caller.
    HWND Button(const char16_t* name)
    {
        const HWND hwnd = guitest::FindByText(bar->GetSafeHwnd(), QString::fromUtf16(name));
        EXPECT_NE(hwnd, nullptr) << QString::fromUtf16(name).toStdString();
        return hwnd;
    }
    void ClickButton(const char16_t* name) { guitest::Click(Button(name), Centre(Button(name))); }
    // GetWindowRect answers in screen coordinates. They are turned into the bar's own, so the
    // result does not depend on where the host window stands.
    QRect PlaceOf(HWND hwnd)
    {
        CRect r;
        ::GetWindowRect(hwnd, &r);
        bar->ScreenToClient(&r);
        return QRect(r.left, r.top, r.Width(), r.Height());
    }

    std::unique_ptr<CPnlBrowser> bar;
};

// ---- buttons, places and pictures -----------------------------------------------------------

struct ButtonCase {
    const char16_t* name;
    // Negative values count from the bar's right edge: -36 and -4 mean kWidth - 36 to kWidth - 4,
    // a button 32 pixels wide.
    int left, right;
    // Picture numbers: the first with the mouse elsewhere, the second with the mouse over the
    // button.
    UINT up, rollover;
    UINT tooltip;
};

class BarButtons : public BrowserBar, public ::testing::WithParamInterface<ButtonCase> {};

TEST_P(BarButtons, SitAtTheirPlaceWithTheirPicturesAndTooltip)
{
    const ButtonCase c = GetParam();
    ASSERT_NO_FATAL_FAILURE(MakeBar());
    const HWND button = Button(c.name);
    ASSERT_NE(button, nullptr);
    const int left = c.left < 0 ? kWidth + c.left : c.left;
    const int right = c.right < 0 ? kWidth + c.right : c.right;
    // Every button starts 4 pixels down and is 30 high; only the width varies, for example 205 -
    // 173 = 32 but 341 - 299 = 42.
    EXPECT_EQ(PlaceOf(button), QRect(left, 4, right - left, 30));
    auto* control = dynamic_cast<CKivBitmapButton*>(CWnd::FromHandlePermanent(button));
    ASSERT_NE(control, nullptr);
    // The string belongs to the caller and has to be freed, so it is compared before SysFreeString
    // and not kept.
    BSTR tip = control->GetToolTip();
    EXPECT_EQ(QString::fromUtf16(reinterpret_cast<const char16_t*>(tip)), LoadKivString(c.tooltip));
    ::SysFreeString(tip);
    // A fresh bar has no camera in its tiles and no help document, so the snapshot and help
    // buttons end here with only place and tooltip checked.
    if (!::IsWindowEnabled(button))
        return; // its pictures show once it can be used
    // The pointer may still rest where an earlier case left it. The point (2, 2) lies above and
    // left of every button, so the button must show its normal picture.
    guitest::Move(bar->GetSafeHwnd(), QPoint(2, 2));
    guitest::Drain();
    EXPECT_TRUE(guitest::SameImage(guitest::Grab(button), Picture(c.up)));
    guitest::Move(button, Centre(button));
    // The rollover picture may take a moment to appear after the move, so the grab is repeated
    // until it matches or the wait runs out.
    ASSERT_TRUE(guitest::WaitFor([&] { return guitest::SameImage(guitest::Grab(button), Picture(c.rollover)); }));
}

INSTANTIATE_TEST_SUITE_P(Places, BarButtons,
                         ::testing::Values(ButtonCase{u"CPnlBrowser.btnView1x1", 173, 205, 3100, 3103, 2036},
                                           ButtonCase{u"CPnlBrowser.btnView2x2", 205, 237, 3106, 3109, 2034},
                                           ButtonCase{u"CPnlBrowser.btnOpen", 252, 284, 460, 461, 1378},
                                           ButtonCase{u"CPnlBrowser.btnDisplayDecoration", 299, 341, 3148, 3149, 1240},
                                           ButtonCase{u"CPnlBrowser.ctlCapture", 341, 373, 3124, 3125, 1111},
                                           ButtonCase{u"PnlCameraViews.ctlText", 373, 405, 3144, 3145, 2037},
                                           ButtonCase{u"CPnlBrowser.btnMonitor", 405, 437, 3674, 3675, 1664},
                                           ButtonCase{u".btnVolume", 437, 469, 1331, 1332, 1690},
                                           ButtonCase{u"CPnlBrowser.btnHelp", -36, -4, 1020, 1021, 1452}));

TEST_F(BrowserBar, TheHelpButtonKeepsToTheRightEdge)
{
    ASSERT_NO_FATAL_FAILURE(MakeBar());
    // Narrows the bar by 150 pixels. The button must move left by the same amount and keep its 32
    // pixel width and its 4 pixel gap to the edge.
    bar->MoveWindow(0, 0, kWidth - 150, CPnlBrowser::kHeight);
    guitest::Drain();
    EXPECT_EQ(PlaceOf(Button(u"CPnlBrowser.btnHelp")), QRect(kWidth - 150 - 36, 4, 32, 30));
}

TEST_F(BrowserBar, TheSnapshotButtonFollowsTheActiveTilesCamera)
{
    ASSERT_NO_FATAL_FAILURE(MakeBar());
    const HWND capture = Button(u"CPnlBrowser.ctlCapture");
    EXPECT_FALSE(::IsWindowEnabled(capture)) << "no tile shows anything yet";
    struct Case {
        CameraId camera;
        bool enabled;
    };
    // A track and a numbered live camera enable the button; a live camera numbered 0 and an empty
    // id disable it. Enabled and disabled cases alternate, so each step has to change the state
    // and a button that never reacts fails.
    const Case cases[] = {
        {CameraId(QStringLiteral("/exports/a.qzt"), 2, CameraId::typeTrack, 0), true},
        {CameraId(QStringLiteral("rtsp://10.0.0.1"), 0, CameraId::typeVideo, 0), false}, // a live camera numbered 0
        {CameraId(QStringLiteral("rtsp://10.0.0.1"), 3, CameraId::typeVideo, 0), true},
        {CameraId(), false},
    };
    for (const Case& c : cases) {
        // The event is handed straight to the bar. The player itself need not show the camera, and
        // the button is checked right after the call.
        bar->ActiveCameoChange(player, &c.camera);
        EXPECT_EQ(::IsWindowEnabled(capture) != FALSE, c.enabled) << c.camera.DeviceText().toStdString();
    }
    // Another player's tiles do not count.
    const CameraId track(QStringLiteral("/exports/a.qzt"), 2, CameraId::typeTrack, 0);
    // The last case left the button disabled, and this track would enable it if it came from the
    // bar's own player. Staying disabled shows that the sender is compared.
    bar->ActiveCameoChange(nullptr, &track);
    EXPECT_FALSE(::IsWindowEnabled(capture));
}

// ---- layouts ---------------------------------------------------------------------------------

TEST_F(BrowserBar, TheLayoutButtonsShowTheirOwnViewsAgainAndAgain)
{
    ASSERT_NO_FATAL_FAILURE(MakeBar());
    ClickButton(u"CPnlBrowser.btnView2x2");
    ASSERT_NE(player->GetCurrentView(), nullptr);
    EXPECT_EQ(player->GetCurrentView()->GetCameoCount(), 4);
    const CameraId one(QStringLiteral("/exports/a.qzt"), 1, CameraId::typeTrack, 0);
    const CameraId three(QStringLiteral("/exports/a.qzt"), 3, CameraId::typeTrack, 0);
    // The camera goes into whichever tile is active, so tile 3 is activated first. A tile other
    // than the first shows later that the position is restored too, not just the camera.
    player->ActivateCameo(3);
    player->AssignCameraAndActivateNext(three);

    ClickButton(u"CPnlBrowser.btnView1x1");
    EXPECT_EQ(player->GetCurrentView()->GetCameoCount(), 1);
    // Gives the single tile a track of its own, different from the one in the four tiles, so that
    // a mix-up of the two kept views would show below.
    player->AssignCameraAndActivateNext(one);

    // Each view comes back with what its tiles showed.
    ClickButton(u"CPnlBrowser.btnView2x2");
    EXPECT_EQ(player->GetCurrentView()->GetCameoCount(), 4);
    EXPECT_EQ(player->GetCamID(3), three);
    ClickButton(u"CPnlBrowser.btnView1x1");
    EXPECT_EQ(player->GetCurrentView()->GetCameoCount(), 1);
    EXPECT_EQ(player->GetCamID(1), one);
}

// An opened file fills the tiles of a view of its own, not the bar's: the layouts the buttons give
// start from what the player showed, and the one it showed comes back as it was.
TEST_F(BrowserBar, ALayoutTheButtonsDidNotSetKeepsItsTracksAcrossTheButtons)
{
    ASSERT_NO_FATAL_FAILURE(MakeBar());
    const CameraId one(QStringLiteral("/exports/a.qzt"), 1, CameraId::typeTrack, 0);
    const CameraId two(QStringLiteral("/exports/a.qzt"), 2, CameraId::typeTrack, 0);
    {
        // The view lives only in this block. The check after it therefore also shows that the
        // player still has the track once the caller's view is gone.
        CTNXView opened(1);
        opened.SetCamera(1, one);
        player->SetView(&opened, true);
    }
    ASSERT_EQ(player->GetCamID(1), one);

    ClickButton(u"CPnlBrowser.btnView2x2");
    ASSERT_EQ(player->GetCurrentView()->GetCameoCount(), 4);
    EXPECT_EQ(player->GetCamID(1), one) << "the playing track stays on the screen";
    EXPECT_EQ(player->GetActiveCameoNumber(), 1);
    // Changes the four tile view after it was derived from the opened one: tile 1 keeps the first
    // track and tile 2 gets the second. The later switches must bring back both.
    player->ActivateCameo(2);
    player->AssignCameraAndActivateNext(two);

    ClickButton(u"CPnlBrowser.btnView1x1");
    ASSERT_EQ(player->GetCurrentView()->GetCameoCount(), 1);
    EXPECT_EQ(player->GetCamID(1), one) << "the one tile shows what it showed";

    ClickButton(u"CPnlBrowser.btnView2x2");
    EXPECT_EQ(player->GetCamID(1), one);
    EXPECT_EQ(player->GetCamID(2), two) << "the four tiles show what they showed";

    // Clicking the layout that is shown changes nothing.
    ClickButton(u"CPnlBrowser.btnView2x2");
    // A bar that stored or rebuilt the view on a click on the current layout could lose tile 2
    // here.
    EXPECT_EQ(player->GetCamID(1), one);
    EXPECT_EQ(player->GetCamID(2), two);
}

TEST_F(BrowserBar, ForgottenLayoutsComeBackWithWhatThePlayerShowsNow)
{
    ASSERT_NO_FATAL_FAILURE(MakeBar());
    const CameraId old(QStringLiteral("/exports/a.qzt"), 1, CameraId::typeTrack, 0);
    const CameraId fresh(QStringLiteral("/exports/b.qzt"), 1, CameraId::typeTrack, 0);
    // Visiting both layouts makes the bar keep a view for each, both with the old track in tile 1.
    // These are the views that must not come back later.
    ClickButton(u"CPnlBrowser.btnView2x2");
    player->AssignCameraAndActivateNext(old);
    ClickButton(u"CPnlBrowser.btnView1x1");
    ASSERT_EQ(player->GetCamID(1), old);

    // A new file: its own view in one tile, the files before it closed.
    {
        CTNXView opened(1);
        opened.SetCamera(1, fresh);
        player->SetView(&opened, true);
    }
    // Without this call the next click would bring back the kept four tiles with the old track.
    // After it the layout starts from what the player shows: the new track in tile 1 and nothing
    // in the others.
    bar->ForgetViews();
    ClickButton(u"CPnlBrowser.btnView2x2");
    EXPECT_EQ(player->GetCamID(1), fresh);
    for (int tile = 2; tile <= 4; ++tile)
        EXPECT_FALSE(player->GetCamID(tile).IsValid()) << tile;
}

// The part of a tile inside its edges shows video when it holds many colours (the generator's
// pictures are gradients and moving shapes; an empty tile is one colour).
bool ShowsVideo(const QImage& player, const QRect& tile)
{
    std::set<QRgb> colours;
    // Only the middle half of each side is sampled, so borders and titles at the edges add no
    // colours. A tile 400 pixels wide starting at 0 is read from x = 100 to 299, in steps of 2.
    const QRect inner = tile.adjusted(tile.width() / 4, tile.height() / 4, -tile.width() / 4, -tile.height() / 4);
    for (int y = inner.top(); y <= inner.bottom(); y += 2)
        for (int x = inner.left(); x <= inner.right(); x += 2)
            colours.insert(player.pixel(x, y));
    // The margin of 16 allows a few stray colours in an empty tile. A null or wrongly sized grab
    // gives few colours as well and counts as no video.
    return colours.size() > 16;
}

// Same bar, but the host is opened with the generated export, so that tracks can really play.
class BrowserBarOnAnExport : public BrowserBar {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(OpenHost(true)); }
    QRect TileRect(int tile)
    {
        // The rectangle is used directly on a grab of the player's window, so it has to be in that
        // window's coordinates.
        const CRect r = player->GetCameoRect(tile);
        return QRect(r.left, r.top, r.Width(), r.Height());
    }
    // All tiles must show video in one and the same grab; tiles that show it at different moments
    // do not add up. Decoding may start slowly, hence the limit of 30 seconds instead of the
    // default.
    bool TilesShowVideo(int count)
    {
        return guitest::WaitFor(
            [&] {
                const QImage shot = guitest::Grab(player->GetSafeHwnd());
                for (int t = 1; t <= count; ++t)
                    if (!ShowsVideo(shot, TileRect(t)))
                        return false;
                return true;
            },
            std::chrono::seconds(30));
    }
};

TEST_F(BrowserBarOnAnExport, OneAndFourTilesShowTheExportsTracks)
{
    ASSERT_NO_FATAL_FAILURE(MakeBar());
    ClickButton(u"CPnlBrowser.btnView2x2");
    ASSERT_EQ(player->GetCurrentView()->GetCameoCount(), 4);
    // Starts the filling at tile 1. Each assignment then moves the active tile on by itself, so
    // the loop spreads the tracks over the tiles without naming them.
    player->ActivateCameo(1);
    for (int t = 1; t <= kExportTracks; ++t)
        player->AssignCameraAndActivateNext(Track(t));
    player->SetPlaybackTime(At(10));
    player->SetPlayMode(PlayModeForward);
    EXPECT_TRUE(TilesShowVideo(4)) << "four tiles, each with its track";

    // Measured before the layout changes, since afterwards tile 1 is the single large one.
    const QRect quarter = TileRect(1);
    ClickButton(u"CPnlBrowser.btnView1x1");
    ASSERT_EQ(player->GetCurrentView()->GetCameoCount(), 1);
    player->AssignCameraAndActivateNext(Track(2));
    EXPECT_TRUE(TilesShowVideo(1)) << "one tile over the player";
    // One tile over the whole player is about twice as wide and high as a quarter. Asking for more
    // than one and a half times leaves room for borders: with a quarter of 200 pixels it must
    // exceed 300.
    EXPECT_GT(TileRect(1).width(), 3 * quarter.width() / 2);
    EXPECT_GT(TileRect(1).height(), 3 * quarter.height() / 2);

    ClickButton(u"CPnlBrowser.btnView2x2");
    EXPECT_TRUE(TilesShowVideo(4)) << "the four tiles come back with their tracks";
    player->SetPlayMode(PlayModePause);
}

// ---- decoration menu ------------------------------------------------------------------------

// The pop-up's rows: 23 pixels for an item, 3 for the separator; its items in order.
constexpr int kMenuRowTop[] = {0, 23, 46, 69, 95};
// Runs parallel to kMenuRowTop, so an index means the same row in both. The separator lies before
// the last item: 69 + 23 + 3 = 95. A change to the menu's items or their order needs both tables
// changed.
constexpr UINT kMenuItems[] = {CPnlBrowser::kNoDecoration, CPnlBrowser::kTitleOverlay, CPnlBrowser::kTitleBar,
                               CPnlBrowser::kDisplayTime, CPnlBrowser::kDisplayVca};

// Searches the top-level windows and gives null while no menu is open, which is also how the tests
// notice that a menu has closed.
HWND PopupWindow()
{
    return guitest::FindByClass(nullptr, QString::fromUtf16(kPopupMenuClass));
}

// The rows whose check cell holds the white check glyph.
std::set<UINT> CheckedRows(const QImage& popup)
{
    std::set<UINT> out;
    for (int row = 0; row < 5; ++row) {
        int white = 0;
        // Looks at 19 lines and 20 columns inside the row's left cell, clear of the row's edges.
        // More than three pure white pixels count as a check mark, so a stray one does not.
        for (int y = kMenuRowTop[row] + 2; y < kMenuRowTop[row] + 21; ++y)
            for (int x = 2; x < 22; ++x)
                white += guitest::ColourAt(popup, x, y) == 0xFFFFFF;
        if (white > 3)
            out.insert(kMenuItems[row]);
    }
    return out;
}

// Clicks the decoration button; once the menu shows, its picture is kept and act runs on it.
QImage OpenDecorationMenu(HWND button, const std::function<void(HWND)>& act)
{
    // The work on the menu is done by timers started before the click, so it goes on even if the
    // click returns only once the menu has closed. The picture stays null when no menu came up,
    // and callers can test for that.
    QImage shot;
    QTimer poll;
    QTimer stop;
    // Ends the menu two seconds after act if act did not close it, for instance because its click
    // missed an item.
    stop.setSingleShot(true);
    QObject::connect(&stop, &QTimer::timeout, [] { EndMenu(); });
    // A menu that never comes up right is ended, so the test fails instead of hanging; the guard
    // dies with this menu, as it would end a later test's menu.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { EndMenu(); });
    guard.start(10000);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const HWND popup = PopupWindow();
        CRect r;
        // Five items and the separator need 95 + 23 = 118 pixels, so a window under 100 is not
        // laid out yet. The next tick tries again.
        if (!popup || !::IsWindowVisible(popup) || !::GetClientRect(popup, &r) || r.Height() < 100 ||
            !guitest::Show(popup))
            return;
        // Stopped before Drain and act, since both can run events and a further tick would then
        // start act a second time.
        poll.stop();
        guitest::Drain();
        shot = guitest::Grab(popup);
        act(popup);
        stop.start(2000);
    });
    poll.start(10);
    guitest::Click(button, Centre(button));
    // The timers' handlers refer to this function's locals, so it stays until the menu is gone;
    // returning then destroys the timers with their pending shots.
    guitest::WaitFor([] { return PopupWindow() == nullptr; });
    return shot;
}

// The player's values do not follow the menu's order: 0 is no decoration, 1 the title bar and 2
// the title overlay, while the rows list the overlay before the bar. Choosing row 1 therefore
// gives 2, and row 2 gives 1.
struct DecorationCase {
    int decoration;
    UINT checked;
    int chosenRow;
    int result;
};

class DecorationMenu : public BrowserBar, public ::testing::WithParamInterface<DecorationCase> {};

TEST_P(DecorationMenu, ChecksThePlayersDecorationAndSetsTheChosenOne)
{
    const DecorationCase c = GetParam();
    ASSERT_NO_FATAL_FAILURE(MakeBar());
    EXPECT_EQ(player->GetCameoDecoration(), 2) << "the bar starts the tiles with the title overlay";
    player->SetCameoDecoration(c.decoration);
    const HWND button = Button(u"CPnlBrowser.btnDisplayDecoration");
    // A row is 23 pixels high, so 11 below its top is its middle: row 2 is clicked at 46 + 11 =
    // 57. The picture was taken before the click and shows the old choice.
    const QImage menu = OpenDecorationMenu(
        button, [&](HWND popup) { guitest::Click(popup, QPoint(60, kMenuRowTop[c.chosenRow] + 11)); });
    ASSERT_FALSE(menu.isNull()) << "the menu did not open";
    EXPECT_EQ(CheckedRows(menu), std::set<UINT>{c.checked});
    EXPECT_EQ(player->GetCameoDecoration(), c.result);
}

// Each case chooses something other than what was set, 0 to 1, 1 to 2 and 2 to 0, so a click
// without effect cannot pass.
INSTANTIATE_TEST_SUITE_P(Choices, DecorationMenu,
                         ::testing::Values(DecorationCase{0, CPnlBrowser::kNoDecoration, 2, 1},
                                           DecorationCase{1, CPnlBrowser::kTitleBar, 1, 2},
                                           DecorationCase{2, CPnlBrowser::kTitleOverlay, 0, 0}));

TEST_F(BrowserBar, TheDeviceTimeAndVcaItemsToggleTheirOverlays)
{
    ASSERT_NO_FATAL_FAILURE(MakeBar());
    player->SetVcaOverlayAllowed(true);
    const HWND button = Button(u"CPnlBrowser.btnDisplayDecoration");
    // Returns the check marks as they stood before the click on the row. The effect of one call on
    // the menu is therefore seen in the result of the next.
    const auto choose = [&](int row) {
        return CheckedRows(
            OpenDecorationMenu(button, [&](HWND popup) { guitest::Click(popup, QPoint(60, kMenuRowTop[row] + 11)); }));
    };
    EXPECT_EQ(choose(3), std::set<UINT>{CPnlBrowser::kTitleOverlay});
    EXPECT_TRUE(bar->GetDeviceTimeOverlay());
    EXPECT_EQ(choose(4), (std::set<UINT>{CPnlBrowser::kTitleOverlay, CPnlBrowser::kDisplayTime}));
    EXPECT_TRUE(player->IsVcaOverlayShown());
    // Both overlays are on by now, so three rows are checked. This click switches the time off
    // again and must leave the other overlay alone.
    EXPECT_EQ(choose(3),
              (std::set<UINT>{CPnlBrowser::kTitleOverlay, CPnlBrowser::kDisplayTime, CPnlBrowser::kDisplayVca}));
    EXPECT_FALSE(bar->GetDeviceTimeOverlay());
    EXPECT_EQ(choose(4), (std::set<UINT>{CPnlBrowser::kTitleOverlay, CPnlBrowser::kDisplayVca}));
    EXPECT_FALSE(player->IsVcaOverlayShown());
}

// ---- audio ----------------------------------------------------------------------------------

class BarAudio : public BrowserBar {
protected:
    KeptAudio& Audio() { return Services().audio; }
    CKivSlider& Slider() { return bar->GetVolumeControl().GetSlider(); }
    // The x of a volume on the slider's channel.
    int XOf(int volume)
    {
        // The channel is inset by the same margin at both ends, so volume 0 is at m and 100 at
        // width - m. With a width of 120 and a margin of 10, volume 33 gives 10 + 100 * 33 / 100 =
        // 43.
        CRect r;
        Slider().GetClientRect(&r);
        const int m = Slider().GetChannelLeftBottomPos();
        return m + (r.Width() - 2 * m) * volume / 100;
    }
};

TEST_F(BarAudio, StartsUnmutedAtFullVolume)
{
    ASSERT_NO_FATAL_FAILURE(MakeBar());
    EXPECT_FALSE(Audio().mute);
    EXPECT_EQ(Audio().volume, 100);
    EXPECT_EQ(Slider().GetPos(), 100);
    EXPECT_EQ(bar->GetVolumeControl().GetPictureBase(), 1331u);
}

TEST_F(BarAudio, TheMuteButtonTogglesTheAudioAndTheUsersProfileKeepsIt)
{
    // The user is made current before the bar exists, so the bar starts with this profile already
    // in place.
    IUser* user = GetSystemSetup()->AddUser(7, QStringLiteral("viewer"), QString(), -1);
    GetUserSetup()->SetCurrentUser(user, false);
    IUserProfile* profile = GetUserSetup()->GetCurrentProfile();
    ASSERT_NE(profile, nullptr);
    ASSERT_NO_FATAL_FAILURE(MakeBar());
    const HWND mute = Button(u".btnVolume");
    guitest::Click(mute, Centre(mute));
    EXPECT_TRUE(Audio().mute);
    EXPECT_TRUE(profile->GetPlayVolumeMute());
    EXPECT_EQ(bar->GetVolumeControl().GetPictureBase(), 1301u);
    // Takes the mouse off the button, which would otherwise show its rollover picture after the
    // click.
    guitest::Move(bar->GetSafeHwnd(), QPoint(2, 2));
    ASSERT_TRUE(guitest::WaitFor([&] { return guitest::SameImage(guitest::Grab(mute), Picture(1301)); }));
    guitest::Click(mute, Centre(mute));
    EXPECT_FALSE(Audio().mute);
    EXPECT_FALSE(profile->GetPlayVolumeMute());
    EXPECT_EQ(bar->GetVolumeControl().GetPictureBase(), 1331u);
    // The user setup is reached through a global function and is not part of the fixture, so the
    // user is taken out again for the tests that follow.
    GetUserSetup()->SetCurrentUser(nullptr, false);
}

TEST_F(BarAudio, WithoutAUserTheMuteStateIsNotKept)
{
    GetUserSetup()->SetCurrentUser(nullptr, false);
    ASSERT_NO_FATAL_FAILURE(MakeBar());
    const HWND mute = Button(u".btnVolume");
    guitest::Click(mute, Centre(mute));
    EXPECT_TRUE(Audio().mute) << "the audio still follows the button";
}

// The cases sit on the edges of the bands: 0 to 33 show 1311, 34 to 66 show 1321, and from 67 on
// it is 1331. The muted state has a picture of its own, 1301.
struct VolumeCase {
    int volume;
    UINT pictures;
};

class VolumeBands : public BarAudio, public ::testing::WithParamInterface<VolumeCase> {};

TEST_P(VolumeBands, MovingTheSliderWhileMutedUnmutesAndSetsTheVolume)
{
    const VolumeCase c = GetParam();
    ASSERT_NO_FATAL_FAILURE(MakeBar());
    const HWND mute = Button(u".btnVolume");
    guitest::Click(mute, Centre(mute));
    ASSERT_TRUE(Audio().mute);
    // The thumb dragged near the volume: the short channel has more values than pixels.
    const POINT thumb = Slider().Thumb().GetCenter();
    guitest::Press(Slider().GetSafeHwnd(), QPoint(thumb.x, thumb.y));
    // Four steps from the thumb to the target, the last landing exactly on it, so the slider sees
    // a drag and not a jump.
    for (int i = 1; i <= 4; ++i)
        guitest::Move(Slider().GetSafeHwnd(), QPoint(thumb.x + (XOf(c.volume) - thumb.x) * i / 4, thumb.y));
    guitest::Release(Slider().GetSafeHwnd(), QPoint(XOf(c.volume), thumb.y));
    EXPECT_FALSE(Audio().mute);
    // Compared with the slider's position and not the wanted volume, because the drag may stop a
    // few values off. The two must agree wherever it ends.
    EXPECT_EQ(Audio().volume, Slider().GetPos());
    EXPECT_NEAR(Audio().volume, c.volume, 4);
    // Then the arrow keys to the very value.
    Slider().SetFocus();
    // The drag ends within 4 of the target, so ten presses are enough at one value each; from 35
    // to 33 it takes two to the left. The limit ends the loop if the keys do nothing. Focus is set
    // first because Key names no window.
    for (int i = 0; i < 10 && Slider().GetPos() != c.volume; ++i)
        guitest::Key(Slider().GetPos() < c.volume ? Qt::Key_Right : Qt::Key_Left);
    EXPECT_EQ(Audio().volume, c.volume);
    EXPECT_EQ(Slider().GetPos(), c.volume);
    EXPECT_EQ(bar->GetVolumeControl().GetPictureBase(), c.pictures);
}

INSTANTIATE_TEST_SUITE_P(Bands, VolumeBands,
                         ::testing::Values(VolumeCase{0, 1311}, VolumeCase{33, 1311}, VolumeCase{34, 1321},
                                           VolumeCase{66, 1321}, VolumeCase{67, 1331}));

TEST_F(BarAudio, WithoutAnAudioOutputTheControlsAreDisabledAtZero)
{
    // Has to be set before MakeBar, since the bar sets up its volume controls while it is created.
    Audio().receiver = false;
    ASSERT_NO_FATAL_FAILURE(MakeBar());
    EXPECT_FALSE(::IsWindowEnabled(Button(u".btnVolume")));
    EXPECT_FALSE(Slider().IsWindowEnabled());
    EXPECT_EQ(Slider().GetPos(), 0);
    EXPECT_EQ(bar->GetVolumeControl().GetPictureBase(), 1301u);
    // With an output the bar sets the volume to 100 at the start; here the value must stay as it
    // was before the bar came.
    EXPECT_EQ(Audio().volume, 50) << "nothing was told to a missing output";
}

// ---- help -----------------------------------------------------------------------------------

// A program folder with a "lang/" folder for the help document, and the document's viewer.
class BarHelp : public BrowserBar {
protected:
    void SetUp() override
    {
        // The base opens the host first, so the player is there before the folder is prepared. The
        // document itself is not written here: its absence is one of the cases.
        BrowserBar::SetUp();
        ASSERT_TRUE(m_temp.isValid());
        ASSERT_TRUE(QDir().mkpath(m_temp.path() + QStringLiteral("/lang")));
        m_document = m_temp.path() + QStringLiteral("/lang/Vantrel_EN.chm");
    }
    // Removes the file type and its command after every test, also where none was registered. A
    // viewer left behind would spoil the test that expects none to be found.
    void TearDown() override
    {
        ::RegDeleteTree(HKEY_CLASSES_ROOT, u".chm");
        ::RegDeleteTree(HKEY_CLASSES_ROOT, u"Vantrel.BarHelp");
        BrowserBar::TearDown();
    }
    void WriteDocument()
    {
        QFile f(m_document);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("help");
    }
    // The viewer writes the document it was given to a file.
    void RegisterViewer()
    {
        const QString script = m_temp.path() + QStringLiteral("/viewer.sh");
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The path is written to a temporary name and then renamed, so the output file is complete
        // as soon as it exists. The test waits only for its existence and reads it at once.
        f.write("#!/bin/sh\nprintf '%s' \"$1\" > \"$0.out.tmp\" && mv \"$0.out.tmp\" \"$0.out\"\n");
        // Closing writes out the buffered text and ends the write access; a script still open for
        // writing may be refused when it is started.
        f.close();
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Two steps lead to the viewer: the extension names a type, and the type's open command
        // names the script. The quotes around script and %1 keep paths with spaces in one piece.
        ASSERT_EQ(
            vt::RegSetString(HKEY_CLASSES_ROOT, QStringLiteral(".chm"), QString(), QStringLiteral("Vantrel.BarHelp")),
            ERROR_SUCCESS);
        ASSERT_EQ(vt::RegSetString(HKEY_CLASSES_ROOT, QStringLiteral("Vantrel.BarHelp\\Shell\\Open\\Command"),
                                   QString(), QStringLiteral("\"") + script + QStringLiteral("\" \"%1\"")),
                  ERROR_SUCCESS);
        m_viewerOutput = script + QStringLiteral(".out");
    }
    // The bar with the document chosen as the application would choose it.
    void MakeBarWithDocument()
    {
        // The document is set through the hook before the window is created, so the help button
        // can take its first state from it.
        MakeBar(m_temp.path(), [](CPnlBrowser& b) { b.GetHelpLauncher().SetDocument(u"Vantrel_EN", nullptr); });
    }

    QTemporaryDir m_temp;
    QString m_document;
    QString m_viewerOutput;
};

// Runs show and, once a message box is up, keeps its caption and its text's pixels and closes
// it with OK as the user would. Nothing comes up within the wait: an empty caption.
struct BoxSeen {
    QString caption;
    QImage text;
};
// The box is handled from a timer, because show may not return until the box is closed. At 20 ms a
// tick, 250 tries give about 5 seconds and 25 about half a second, which keeps the tests that
// expect no box short.
BoxSeen CloseBoxWithOk(const std::function<void()>& show, int tries = 250)
{
    BoxSeen seen;
    QTimer poll;
    int tried = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // The box is found through its text label, whose id is known, and the label's parent is
        // the box itself.
        const HWND label = guitest::FindById(nullptr, CKivMsgBox::kLabelId);
        const HWND box = label ? ::GetParent(label) : nullptr;
        if (++tried > tries) {
            poll.stop();
            return;
        }
        if (!box || !::IsWindowVisible(box) || !guitest::Show(box))
            return;
        // Stopped before the click, so that a later tick cannot take hold of another box; it also
        // tells the wait below that the work is done.
        poll.stop();
        char16_t buffer[256];
        // GetWindowText fills the buffer and returns the length before fromUtf16 runs, as
        // arguments are evaluated before the call.
        seen.caption = QString::fromUtf16(buffer, ::GetWindowText(box, buffer, 256));
        seen.text = guitest::Grab(label);
        const HWND ok = guitest::FindById(box, IDOK);
        ASSERT_NE(ok, nullptr);
        guitest::Click(ok, Centre(ok));
    });
    poll.start(20);
    show();
    // Needed when show returns without a box: the timer then runs on until its tries are used up.
    guitest::WaitFor([&] { return !poll.isActive(); }, std::chrono::seconds(10));
    return seen;
}

// The box the bar shows for a message, as the toolkit shows it.
BoxSeen ErrorBox(UINT text)
{
    // Shows the expected message the same way and takes its picture, so that texts are compared as
    // drawn. It opens a real box, so call it only after the one under test has closed.
    return CloseBoxWithOk([text] { KivMessageBox(LoadKivString(text), IDS_KIV_ERROR, MB_ICONHAND); });
}

TEST_F(BarHelp, WithoutADocumentTheButtonIsDisabledAndHelpDoesNothing)
{
    ASSERT_NO_FATAL_FAILURE(MakeBar(m_temp.path()));
    EXPECT_FALSE(::IsWindowEnabled(Button(u"CPnlBrowser.btnHelp")));
    // Calls the help function directly, since a disabled button cannot be clicked but the key
    // would still reach it.
    const BoxSeen seen = CloseBoxWithOk([&] { bar->ShowHelp(); }, 25);
    EXPECT_TRUE(seen.caption.isEmpty()) << "no box for F1 either";
}

TEST_F(BarHelp, ClickingHelpOpensTheDocumentWithItsViewer)
{
    WriteDocument();
    RegisterViewer();
    ASSERT_NO_FATAL_FAILURE(MakeBarWithDocument());
    const HWND help = Button(u"CPnlBrowser.btnHelp");
    ASSERT_TRUE(::IsWindowEnabled(help));
    const BoxSeen seen = CloseBoxWithOk([&] { guitest::Click(help, Centre(help)); }, 25);
    EXPECT_TRUE(seen.caption.isEmpty()) << seen.caption.toStdString();
    // The viewer runs as a process of its own, so its output appears some time after the click has
    // returned.
    ASSERT_TRUE(guitest::WaitFor([&] { return QFile::exists(m_viewerOutput); }));
    QFile out(m_viewerOutput);
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(out.readAll()), m_document);
}

TEST_F(BarHelp, AMissingViewerIsTold)
{
    // The document exists and only the viewer is not registered, so the message can have no other
    // cause.
    WriteDocument();
    ASSERT_NO_FATAL_FAILURE(MakeBarWithDocument());
    const HWND help = Button(u"CPnlBrowser.btnHelp");
    const BoxSeen seen = CloseBoxWithOk([&] { guitest::Click(help, Centre(help)); });
    const BoxSeen expected = ErrorBox(1341);
    EXPECT_EQ(seen.caption, LoadKivString(IDS_KIV_ERROR));
    ASSERT_FALSE(seen.text.isNull());
    EXPECT_TRUE(guitest::SameImage(seen.text, expected.text)) << "Help viewer not found.";
}

TEST_F(BarHelp, ADocumentGoneSinceStartIsTold)
{
    WriteDocument();
    RegisterViewer();
    ASSERT_NO_FATAL_FAILURE(MakeBarWithDocument());
    // Removed only after the bar has started with it. The viewer is registered, so the lost
    // document is the sole reason for the message.
    ASSERT_TRUE(QFile::remove(m_document));
    const BoxSeen seen = CloseBoxWithOk([&] { bar->ShowHelp(); });
    const BoxSeen expected = ErrorBox(1333);
    EXPECT_EQ(seen.caption, LoadKivString(IDS_KIV_ERROR));
    ASSERT_FALSE(seen.text.isNull());
    EXPECT_TRUE(guitest::SameImage(seen.text, expected.text)) << "Help file not found.";
    // Guards the comparison itself: if grabs of different texts came out equal, the check above
    // would prove nothing.
    EXPECT_FALSE(guitest::SameImage(seen.text, ErrorBox(1341).text)) << "the two messages differ";
    EXPECT_FALSE(QFile::exists(m_viewerOutput)) << "no viewer was started";
}

// ---- text viewer ------------------------------------------------------------------------------

TEST_F(BrowserBar, TheTextButtonCallsTheInstalledHandlerWithTheBar)
{
    struct Handler : INotifyEvent {
        std::vector<void*> senders;
        void Notify(void* sender) override { senders.push_back(sender); }
    } handler;
    ASSERT_NO_FATAL_FAILURE(MakeBar());
    ClickButton(u"PnlCameraViews.ctlText"); // nothing installed yet: nothing happens
    bar->SetTextViewerCallback(&handler);
    ClickButton(u"PnlCameraViews.ctlText");
    // Exactly one entry: the click after the installation, with the bar's own address as the
    // sender. The earlier click must not be delivered late.
    EXPECT_EQ(handler.senders, std::vector<void*>{bar.get()});
}

} // namespace
