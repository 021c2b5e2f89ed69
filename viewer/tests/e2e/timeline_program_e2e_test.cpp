// The main timeline in the program, as a user meets it: the program's services make both timeline
// kinds for the facade; the browser bar's timeline button shows the player's timeline below the
// player (the text view keeping its place) and hides it again; shown, it holds the tracks of the
// tiles and its playback marker moves with the playing export.
#include <gtest/gtest.h>

#include "../apphost.h"
#include "player/playmode.h"
#include "sdkaccess/facade.h"
#include "testsupport/dialogui.h"
#include "timeline/instantwnd.h"
#include "timeline/timelinewnd.h"
#include "viewer/services.h"
#include "viewer/wndmain.h"
#include "viewerui.h"

using namespace viewertest;
using namespace Qt::Literals::StringLiterals;

namespace {

// One row of expectations: the kind handed to CreateTimeline, the window text it must carry and
// whether it has WS_TABSTOP. A null name means that no timeline may be made for the kind, and
// tabStop is then not read.
struct KindCase {
    int kind;
    const char16_t* name;
    bool tabStop;
};

class ProgramTimelineKinds : public ProgramTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(ProgramTimelineKinds, TheServicesMakeTheKindsWindowForTheFacade)
{
    guitest::EnsureApplication();
    CWnd host;
    ASSERT_TRUE(host.CreateEx(0, nullptr, u"Host", WS_POPUP | WS_VISIBLE, 0, 0, 600, 200, nullptr, nullptr));
    // The process's facade, with the program's services: a facade of the test's own would take the
    // process's media-file manager with it when it went.
    SetFacadeServices(&GetViewerServices());
    // Asked before GetFacade, because afterwards a facade exists either way and nothing would tell
    // whether this test brought it about.
    const bool ownFacade = !FindFacade();
    ISDKFacade& facade = *GetFacade();
    // The destructor also runs when an ASSERT leaves the test early, so a facade that began here
    // does not outlive the test. One that was there before is left alone.
    struct Gone {
        bool own;
        ~Gone()
        {
            if (own)
                DeleteFacade();
        }
    } gone{ownFacade};
    WindowPlacement where;
    where.rect = CRect(0, 0, 600, 180);
    where.parent = host.GetSafeHwnd();
    where.controlId = 1002;
    ISDKTimeline* made = facade.CreateTimeline(where, GetParam().kind, nullptr);
    // For the refused kind both the creation and the later lookup must give null. The test ends
    // here, as the checks below need a window.
    if (!GetParam().name) {
        EXPECT_EQ(made, nullptr);
        EXPECT_EQ(facade.GetTimeline(GetParam().kind), nullptr);
        host.DestroyWindow();
        return;
    }
    // A cross-cast from the interface to the window class; it gives null both for a null result
    // and for an object that is no window, so one assertion covers both.
    auto* window = dynamic_cast<CWnd*>(made);
    ASSERT_NE(window, nullptr) << "the program's services make no timeline of kind " << GetParam().kind;
    // The two casts together pin the class: kind 0 must pass the first and fail the second, kind 1
    // the other way round.
    EXPECT_EQ(dynamic_cast<timeline::CTNXTimelineWnd*>(made) != nullptr, GetParam().kind == 0);
    EXPECT_EQ(dynamic_cast<timeline::CTNXInstantPlayTimelineWnd*>(made) != nullptr, GetParam().kind == 1);
    // The handle is kept by value, so that it can still be tested after DestroyTimeline, when the
    // object itself must not be touched.
    const HWND h = window->GetSafeHwnd();
    EXPECT_EQ(window->GetWindowText(), QString::fromUtf16(GetParam().name));
    EXPECT_EQ(::GetParent(h), host.GetSafeHwnd());
    EXPECT_TRUE(::IsWindowVisible(h));
    EXPECT_EQ((::GetWindowLong(h, GWL_STYLE) & WS_TABSTOP) != 0, GetParam().tabStop);
    EXPECT_EQ(facade.GetTimeline(GetParam().kind), made);
    // This comes before the host is destroyed: destroying a parent window takes its children
    // along, and the next check would then prove nothing about the facade.
    facade.DestroyTimeline(GetParam().kind);
    EXPECT_FALSE(::IsWindow(h));
    EXPECT_EQ(facade.GetTimeline(GetParam().kind), nullptr);
    host.DestroyWindow();
    guitest::Drain();
}

INSTANTIATE_TEST_SUITE_P(Kinds, ProgramTimelineKinds,
                         ::testing::Values(KindCase{0, u"TNXTimelineWnd", false},
                                           KindCase{1, u"Instant Playback Timeline", true},
                                           KindCase{2, nullptr, false}));

class ProgramTimeline : public ProgramTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(s_registered, S_OK);
        path = CopyMedia(dir, u"clip"_s);
        ASSERT_FALSE(path.isEmpty());
        App().dialogAnswer.clear();
        app = std::make_unique<Started>(QStringList{path});
        ASSERT_TRUE(app->started);
        // The tests start only once tile 1 reports the clip as its device, since opening goes on
        // after the program has started.
        ASSERT_TRUE(
            guitest::WaitFor([&] { return Player().GetCamID(1).DeviceText() == path; }, std::chrono::seconds(60)));
    }
    // Ends the program before the temporary folder is removed with the fixture.
    void TearDown() override { app.reset(); }
    CWndMain& Main() { return app->Frame().GetMainWindow(); }
    CTNXPlayerWnd& Player() { return *Main().GetPlayer(); }
    HWND TimelineHwnd() { return guitest::FindById(Main().GetSafeHwnd(), static_cast<int>(kIdTimelineWindow)); }
    // A click on the browser bar's timeline button.
    void ClickTimelineButton()
    {
        const HWND bar = guitest::FindById(app->Frame().GetSafeHwnd(), 1005);
        const HWND button = guitest::FindByText(bar, u"CPnlBrowser.btnTimeline"_s);
        ASSERT_NE(button, nullptr);
        guitest::Click(button, guitest::Centre(button));
        guitest::Drain();
    }
    // A child's rectangle in the main window's client coordinates, so that it compares directly
    // with GetClientRect, whose origin is 0, 0.
    CRect InMain(HWND child)
    {
        CRect r;
        ::GetWindowRect(child, &r);
        Main().ScreenToClient(&r);
        return r;
    }

    QTemporaryDir dir;
    QString path;
    std::unique_ptr<Started> app;
};

TEST_F(ProgramTimeline, TheButtonShowsTheTimelineBelowThePlayerAndHidesItAgain)
{
    const HWND timeline = TimelineHwnd();
    ASSERT_NE(timeline, nullptr) << "the main window has made no timeline";
    ISDKFacade* facade = FindFacade();
    ASSERT_NE(facade, nullptr);
    EXPECT_EQ(dynamic_cast<CWnd*>(facade->GetTimeline(0))->GetSafeHwnd(), timeline) << "the facade's kind 0";
    EXPECT_FALSE(::IsWindowVisible(timeline)) << "hidden at start";
    CRect client;
    Main().GetClientRect(&client);
    const HWND player = Player().GetSafeHwnd();
    EXPECT_EQ(Text(InMain(player)), Text(client));

    ClickTimelineButton();
    ASSERT_TRUE(::IsWindowVisible(timeline));
    // With a client height of 600, a timeline height of 150 and a gap of 4, say, the timeline
    // would span 450 to 600 and the player 0 to 446.
    const int top = client.bottom - kTimelineWindowHeight;
    EXPECT_EQ(Text(InMain(timeline)), Text(CRect(0, top, client.right, client.bottom)));
    EXPECT_EQ(Text(InMain(player)), Text(CRect(0, 0, client.right, top - kTimelineWindowGap)));

    // Beside the text view the timeline is as wide as the player; the text view keeps its whole
    // height.
    Main().GetShowTextViewHandler()->Notify(nullptr);
    guitest::Drain();
    // The expected edges come from the main window's own split of the client width, so the test
    // checks the placement and not the proportions.
    const auto [playerRight, textLeft] = CWndMain::SplitForTextView(0, client.Width());
    EXPECT_EQ(Text(InMain(timeline)), Text(CRect(0, top, playerRight, client.bottom)));
    EXPECT_EQ(Text(InMain(player)), Text(CRect(0, 0, playerRight, top - kTimelineWindowGap)));
    EXPECT_EQ(Text(InMain(Main().GetTextView().GetSafeHwnd())), Text(CRect(textLeft, 0, client.right, client.bottom)));
    // The text view goes first, because the last check expects the player to fill the whole client
    // area again.
    Main().GetHideTextViewHandler()->Notify(nullptr);

    ClickTimelineButton();
    EXPECT_FALSE(::IsWindowVisible(timeline));
    EXPECT_EQ(Text(InMain(player)), Text(client));
}

TEST_F(ProgramTimeline, ItHoldsTheTilesTracksAndItsMarkerFollowsThePlayback)
{
    ClickTimelineButton();
    auto* timeline = Main().GetTimeline();
    ASSERT_NE(timeline, nullptr);
    timeline::CTNXTimelineCache& cache = timeline->GetCache();
    // One tile plays one track, so exactly one entry is expected; the cache may fill some time
    // after the timeline is shown.
    ASSERT_TRUE(guitest::WaitFor([&] { return cache.size() == 1; }, std::chrono::seconds(30)));
    EXPECT_EQ(cache.GetCamID(0), CameraId(path, 1, CameraId::typeTrack, 0));

    // Played from its start (the clip lasts two seconds), the marker moves with the player.
    timeline->SetZoomValue(0);
    timeline::CTNXTimelineMarksWnd& rows = timeline->GetDataWnd().GetMarksWnd();
    // Paused before the seek, so that the position stays at the start while the timeline's cache
    // catches up. A DATE counts days, hence tolerances written as parts of kSecond.
    Player().SetPlayMode(PlayModePause);
    Player().SetPlaybackTime(kRecordingStart);
    ASSERT_TRUE(guitest::WaitFor([&] { return std::abs(cache.GetPlaybackTime() - kRecordingStart) < 0.1 * kSecond; },
                                 std::chrono::seconds(20)));
    // Centred before x0 is measured, since moving the visible span afterwards would shift the
    // positions being compared.
    timeline->CenterPlaybackMarkerPosition();
    const DATE before = cache.GetPlaybackTime();
    const int x0 = rows.XOf(before);
    Player().SetPlaybackSpeed(1);
    Player().SetPlayMode(PlayModeForward);
    // Starting at 0 s, the wait ends once the cache is past 1 s, which the two-second clip can
    // reach.
    ASSERT_TRUE(guitest::WaitFor([&] { return cache.GetPlaybackTime() > before + kSecond; }, std::chrono::seconds(20)));
    // Paused there, the marker stands where the player is.
    Player().SetPlayMode(PlayModePause);
    guitest::Drain();
    EXPECT_NEAR(cache.GetPlaybackTime(), Player().GetPlaybackTime(), 0.1 * kSecond);
    // Taken after the pause and the drain, so that the position computed here and the picture
    // grabbed below belong to the same moment.
    const int x1 = rows.XOf(cache.GetPlaybackTime());
    EXPECT_GT(x1, x0) << "the marker moved right";
    const QImage picture = guitest::Grab(rows.GetSafeHwnd());
    // Sampled in the marker's column, half a row height below the top edge.
    EXPECT_EQ(guitest::ColourAt(picture, x1, timeline::kRowHeight / 2), timeline::kHairlineColour)
        << "the marker is drawn at the playback time";
}

} // namespace
