// The main timeline of a player showing a generated four-track export with gaps, on the
// offscreen platform with real input: its searches fill the cache and every row draws recorded
// video exactly where the generator wrote it, at several zoom levels; the ruler's labelled ticks
// sit on the spacing of each zoom level; the playback marker follows the player, and dragging it
// on the ruler moves the player's playback time. The instant-playback timeline of the same player
// follows it too, and a click on its rows moves the player.
#include <gtest/gtest.h>

#include "fourtracks.h"
#include "player/displaycontroller.h"
#include "player/playerplayback.h"
#include "player/playerwnd.h"
#include "testsupport/guidriver.h"
#include "testsupport/pluginarchives.h"
#include "testsupport/plugins.h"
#include "testsupport/pump.h"
#include "timeline/instantwnd.h"
#include "timeline/timelinewnd.h"
#include "timelineui.h"
#include "view/tnxview.h"

using namespace timeline;
using namespace timeline::testing;

namespace {

constexpr int kTracks = kFourTracks;
// A pixel in either of these colours counts as recorded video in the row pictures.
constexpr COLORREF kVideo = RGB(139, 157, 179), kVideoPen = RGB(80, 107, 137);

// The player finds its tracks' sessions in the opened export; a user with every right, the export
// being the recording range.
using Sources = playertest::ArchiveSources;
using Environment = playertest::ArchiveEnvironment;
using playertest::kScheme;

// The members depend on each other in a chain: the player reads through the archive's database,
// and the timeline is made over the player and the system. SetUp builds them in that order and
// TearDown takes them apart from the other end.
class TimelineOfAPlayer : public OverFourTracks {
protected:
    static void SetUpTestSuite()
    {
        guitest::EnsureApplication();
        // This static function hides the base's, which would not run unless it were called here.
        OverFourTracks::SetUpTestSuite();
    }

    void SetUp() override
    {
        ASSERT_TRUE(Archives().Made());
        ASSERT_EQ(s_registered, S_OK);
        ASSERT_NO_FATAL_FAILURE(archive.Open(Archives().Dir()));
        // `db` only borrows the database that the archive owns, so it must not be used after
        // archive.Close().
        db = archive.db.get();
        system.db = db;
        sources.database = db;
        db->GetRecordingRange(environment.first, environment.last);

        ASSERT_TRUE(main.CreateEx(0, nullptr, u"Main", WS_POPUP | WS_VISIBLE, 0, 0, 900, 460, nullptr, nullptr));
        player = new CTNXPlayerWnd(kScheme, 1, 12, &environment, VideoTileFactory(&sources), &sources);
        ASSERT_TRUE(player->Create(CRect(0, 0, 320, 240), &main, 100));
        player->SetAVSourceMode(1);
        player->SetDisplayMode(1, false);
        player->SetVideoVisible(true);
        ASSERT_TRUE(guitest::Show(main.GetSafeHwnd()));
        CTNXView view(2);
        // Each track takes the view position of its own number.
        for (int t = 1; t <= kTracks; ++t)
            view.SetCamera(t, Track(t));
        player->SetView(&view, true);
        // The player is paused so that its time moves only when a test moves it.
        player->SetPlayMode(PlayModePause);

        // CreateTimeline passes this pointer on to the timeline, so it is set before the facade is
        // asked for one.
        services.system = &system;
        facade = std::make_unique<CTNXFacade>(&services);
        WindowPlacement where;
        where.rect = CRect(0, 250, 900, 450);
        where.parent = main.GetSafeHwnd();
        where.controlId = 200;
        // A null timeline and one of another class both come out of the cast as null and stop the
        // set-up at the next line.
        timeline = dynamic_cast<CTNXTimelineWnd*>(facade->CreateTimeline(where, 0, player));
        ASSERT_NE(timeline, nullptr);
        timeline->AttachCacheObserver(&searches);
    }
    void TearDown() override
    {
        // TearDown runs even when an ASSERT in SetUp stopped it half way, so each window is
        // checked before it is taken down.
        if (timeline) {
            // The observer is detached while the timeline still exists.
            timeline->DetachCacheObserver(&searches);
            facade->DestroyTimeline(0);
        }
        // The player goes after the timeline, which was created with a pointer to it.
        if (player)
            player->Destroy();
        if (main.GetSafeHwnd())
            main.DestroyWindow();
        facade.reset();
        // The archive is closed only after the windows that show its tracks are gone.
        archive.Close();
        guitest::Drain();
        vt::testing::PumpPending();
    }

    CameraId Track(int t) const { return CameraId(db->GetUrl(), static_cast<ULONG>(t), CameraId::typeTrack, 0); }
    std::vector<CameraId> Tracks() const
    {
        std::vector<CameraId> out;
        for (int t = 1; t <= kTracks; ++t)
            out.push_back(Track(t));
        return out;
    }
    CTNXTimelineCache& Cache() { return timeline->GetCache(); }
    CTNXTimelineMarksWnd& Rows() { return timeline->GetDataWnd().GetMarksWnd(); }
    CTNXTimelineRulerWnd& Ruler() { return timeline->GetDataWnd().GetRuler(); }
    // Shows the tracks at a zoom level around the middle of the export and waits for its search.
    void ShowAt(int level, double seconds)
    {
        timeline->SetCameras(Tracks(), false);
        timeline->SetZoomValue(level);
        // The progress is reset just before the new view is asked for, so that counts from an
        // earlier search cannot satisfy the wait below.
        searches = {};
        Cache().SetCenterViewRange(At(seconds), true);
        Cache().UpdateCache();
        // Both conditions are needed: the last reported progress has reached 100 and at least one
        // search has completed since the reset. An ASSERT here leaves only this helper, so callers
        // wrap it in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(
            guitest::WaitFor([&] { return searches.last >= 100 && searches.completed > 0; }, std::chrono::seconds(60)));
        guitest::Drain();
    }
    QImage Picture(HWND hwnd)
    {
        // Pending messages are handled first, so the picture shows what the last change caused to
        // be painted.
        guitest::Drain();
        return guitest::Grab(hwnd);
    }
    OpenedExport archive;
    mediadb::CTNXDeviceMediaDB* db = nullptr;
    ExportSystem system;
    Sources sources;
    Environment environment;
    TimelineServices services;
    std::unique_ptr<CTNXFacade> facade;
    CacheProgress searches;
    CWnd main;
    CTNXPlayerWnd* player = nullptr;
    CTNXTimelineWnd* timeline = nullptr;
};

// The parameter is the zoom level passed to ShowAt.
class RowsAtZoom : public TimelineOfAPlayer, public ::testing::WithParamInterface<int> {};

TEST_P(RowsAtZoom, EveryRowDrawsItsTracksRecordedSpansAndGaps)
{
    ASSERT_NO_FATAL_FAILURE(ShowAt(GetParam(), 30));
    ASSERT_EQ(Cache().size(), std::size_t{kTracks});
    const QImage image = Picture(Rows().GetSafeHwnd());
    ASSERT_GT(image.width(), 300);
    const double secondsPerPixel = Rows().GetDaysPerPixel() / kSecond;
    ASSERT_GT(secondsPerPixel, 0);
    // A span's ends lie on the search's cells: a cell and a pixel either side are not judged.
    const double slack = Cache().GetGranularityInSeconds(GetParam()) / secondsPerPixel + 1.5;
    // The playback marker is drawn over the rows, so its columns are left out below.
    const int marker = Rows().XOf(Cache().GetPlaybackTime());
    for (int line = 0; line < kTracks; ++line) {
        const int y = line * kRowHeight + 5;
        int recorded = 0, gaps = 0;
        for (int x = 1; x < image.width() - 1; ++x) {
            if (std::abs(x - marker) <= CTNXTimelineHairline::kWidth / 2)
                continue;
            // TimeOf gives the time of a column; half a pixel more takes the sample to the
            // column's middle. The result is in seconds from At(0), the unit kRecorded is compared
            // in.
            const double s = (Rows().TimeOf(x) - At(0)) / kSecond + secondsPerPixel / 2;
            bool inside = false, edge = false;
            // A column inside any span counts as recorded, and one near any span's end is not
            // judged, even if it lies well inside another span.
            for (const auto& [b, e] : kRecorded[line]) {
                inside = inside || (s > b && s < e);
                edge = edge || std::abs(s - b) / secondsPerPixel <= slack || std::abs(s - e) / secondsPerPixel <= slack;
            }
            if (edge)
                continue;
            const COLORREF c = guitest::ColourAt(image, x, y);
            // The comparison works both ways: video missing from a span fails, and so does video
            // drawn in a gap.
            EXPECT_EQ(c == kVideo || c == kVideoPen, inside)
                << "track " << line + 1 << " at " << s << " s (x " << x << ")";
            (inside ? recorded : gaps)++;
        }
        // Without these two checks a row whose columns were all skipped would pass unjudged.
        EXPECT_GT(recorded, 0) << "track " << line + 1;
        EXPECT_GT(gaps, 0) << "track " << line + 1;
    }
}

// 3, 7.5 and 15 minutes at one-second cells.
INSTANTIATE_TEST_SUITE_P(Levels, RowsAtZoom, ::testing::Values(0, 1, 2));

TEST_F(TimelineOfAPlayer, TheRulersLabelsFollowTheWheelsZoom)
{
    ASSERT_NO_FATAL_FAILURE(ShowAt(2, 30));
    const HWND ruler = Ruler().GetSafeHwnd();
    // The wheel goes to the focus window; the timeline's host passes the focus on.
    ::SetFocus(ruler);
    // Indexed by zoom level: labels are 36 seconds apart at level 0, 60 at level 1 and 120 at
    // level 2.
    constexpr double kLabelSeconds[] = {36, 60, 120};
    // The loop starts at the widest view and each turn of the wheel takes it one level closer, so
    // every pass checks the level the previous wheel step left.
    for (int level = 2; level >= 0; --level) {
        ASSERT_EQ(Cache().GetZoomLevel(), level);
        const QImage image = Picture(ruler);
        const std::set<int> columns = LabelColumns(image);
        // At least two labelled ticks must be found, or the loop over the columns would prove
        // little.
        ASSERT_GE(columns.size(), 2u) << "level " << level;
        const double perPixel = Ruler().GetDaysPerPixel();
        for (int x : columns) {
            // A labelled tick should lie on a whole multiple of the spacing. With 60 seconds, a
            // tick at 120.3 seconds gives 2.005 steps, which is 0.3 seconds off.
            const double steps = Ruler().TimeOf(x) / (kLabelSeconds[level] * kSecond);
            const double off = std::abs(steps - std::round(steps)) * kLabelSeconds[level] * kSecond;
            EXPECT_LE(off, 1.5 * perPixel) << "level " << level << " x " << x;
        }
        // 120 is one notch of the wheel. At level 0 no wheel is sent, and the wait below is met at
        // once because the expected level is also 0.
        if (level > 0)
            guitest::Wheel(ruler, QPoint(image.width() / 2, 10), 120);
        ASSERT_TRUE(guitest::WaitFor([&] { return Cache().GetZoomLevel() == std::max(0, level - 1); }));
    }
}

TEST_F(TimelineOfAPlayer, ThePlaybackMarkerFollowsThePlayer)
{
    ASSERT_NO_FATAL_FAILURE(ShowAt(1, 30));
    player->SetPlaybackTime(At(40));
    // The marker takes over the player's time on a later update, so the test waits for it instead
    // of comparing at once.
    ASSERT_TRUE(guitest::WaitFor([&] { return std::abs(Cache().GetPlaybackTime() - At(40)) < 0.5 * kSecond; }));
    QImage image = Picture(Rows().GetSafeHwnd());
    const int x = Rows().XOf(Cache().GetPlaybackTime());
    EXPECT_EQ(guitest::ColourAt(image, x, 3 * kRowHeight + 12), kHairlineColour);
    // The colour must be gone 15 pixels further on, so a row filled with the marker's colour would
    // not pass.
    EXPECT_NE(guitest::ColourAt(image, x + 15, 3 * kRowHeight + 12), kHairlineColour);

    player->PlayForward();
    ASSERT_TRUE(guitest::WaitFor([&] { return Cache().GetPlaybackTime() > At(41); }, std::chrono::seconds(20)));
    player->SetPlayMode(PlayModePause);
    // With the player paused, the marker must settle on the player's very time: 1e-9 days is less
    // than a tenth of a millisecond. Only then is its column worth looking up.
    ASSERT_TRUE(
        guitest::WaitFor([&] { return std::abs(Cache().GetPlaybackTime() - player->GetPlaybackTime()) < 1e-9; }));
    image = Picture(Rows().GetSafeHwnd());
    const int moved = Rows().XOf(Cache().GetPlaybackTime());
    // `x` is the column from before playing. The two columns can be compared as long as the view
    // has not scrolled in between.
    EXPECT_GT(moved, x);
    EXPECT_EQ(guitest::ColourAt(image, moved, 3 * kRowHeight + 12), kHairlineColour);
}

TEST_F(TimelineOfAPlayer, DraggingTheMarkerOnTheRulerMovesPlayback)
{
    ASSERT_NO_FATAL_FAILURE(ShowAt(1, 30));
    player->SetPlaybackTime(At(30));
    ASSERT_TRUE(guitest::WaitFor([&] { return std::abs(Cache().GetPlaybackTime() - At(30)) < 0.5 * kSecond; }));
    guitest::Drain();
    const HWND ruler = Ruler().GetSafeHwnd();
    // The drag must start on the marker itself, so its column is read only after it has reached
    // the player's time.
    const int from = Ruler().XOf(Cache().GetPlaybackTime());
    // Within the recording: the player holds a time past its end at the last picture.
    const int to = from + static_cast<int>(15 * kSecond / Ruler().GetDaysPerPixel());
    // The target is read back from the drop pixel, so the rounding above does not count as an
    // error.
    const DATE target = Ruler().TimeOf(to);
    ASSERT_LT(target, At(50));
    guitest::Drag(ruler, QPoint(from, 20), QPoint(to, 20));
    ASSERT_TRUE(guitest::WaitFor([&] { return std::abs(player->GetPlaybackTime() - target) < 1.0 * kSecond; },
                                 std::chrono::seconds(10)))
        << (player->GetPlaybackTime() - At(0)) / kSecond << " s, expected " << (target - At(0)) / kSecond;
    // The marker follows the player on its own update, a moment later.
    EXPECT_TRUE(guitest::WaitFor([&] { return std::abs(Cache().GetPlaybackTime() - target) < 1.0 * kSecond; }))
        << (Cache().GetPlaybackTime() - At(0)) / kSecond << " s, expected " << (target - At(0)) / kSecond;
}

TEST_F(TimelineOfAPlayer, ShowingTheTracksPositionsBeforeTheEndAndPlays)
{
    // The second argument is true here, unlike in ShowAt, and this call alone must position the
    // player and start it.
    timeline->SetCameras(Tracks(), true);
    EXPECT_TRUE(timeline->IsPositioned());
    EXPECT_EQ(player->GetPlaybackMode(), PlayModeForward);
    // The player must come to a time past 54 seconds, and the next check sets an upper bound of
    // 60.5, half a second of which is leeway.
    ASSERT_TRUE(guitest::WaitFor([&] { return player->GetPlaybackTime() > At(54); }, std::chrono::seconds(10)));
    EXPECT_LT(player->GetPlaybackTime(), At(60.5));
    player->SetPlayMode(PlayModePause);
}

// The instant-playback timeline in the main timeline's place.
class InstantTimelineOfAPlayer : public TimelineOfAPlayer {
protected:
    void SetUp() override
    {
        // A fatal failure in the base's SetUp returns only from there; the wrapper stops this one
        // before it uses a timeline that was not made.
        ASSERT_NO_FATAL_FAILURE(TimelineOfAPlayer::SetUp());
        // The main timeline is hidden, not destroyed, because the new one takes the same
        // rectangle. The base's TearDown still destroys it.
        timeline->ShowWindow(SW_HIDE);
        WindowPlacement where;
        where.rect = CRect(0, 250, 900, 450);
        where.parent = main.GetSafeHwnd();
        where.controlId = 201;
        // Kind 1 makes the instant-playback timeline, and TearDown destroys it by the same number,
        // while 0 stays with the main one.
        instant = dynamic_cast<CTNXInstantPlayTimelineWnd*>(facade->CreateTimeline(where, 1, player));
        ASSERT_NE(instant, nullptr);
        instant->SetCameras(Tracks(), false);
        player->SetPlaybackTime(At(30));
        // The player must have arrived before the marker is placed, so that both start the test at
        // 30 seconds.
        ASSERT_TRUE(guitest::WaitFor([&] { return std::abs(player->GetPlaybackTime() - At(30)) < 0.5 * kSecond; }));
        instant->SetPlaybackMarkerPosition(At(30));
        guitest::Drain();
    }
    void TearDown() override
    {
        // This timeline also works on the player, so it goes before the base's TearDown destroys
        // the player and the facade.
        if (instant)
            facade->DestroyTimeline(1);
        TimelineOfAPlayer::TearDown();
    }
    CTNXTimelineMarksWnd& InstantRows() { return instant->GetDataWnd().GetMarksWnd(); }

    CTNXInstantPlayTimelineWnd* instant = nullptr;
};

TEST_F(InstantTimelineOfAPlayer, ThePlaybackMarkerFollowsThePlayingPlayer)
{
    ASSERT_NEAR(instant->GetCache().GetPlaybackTime(), At(30), 0.5 * kSecond);
    player->PlayForward();
    ASSERT_TRUE(
        guitest::WaitFor([&] { return instant->GetCache().GetPlaybackTime() > At(32); }, std::chrono::seconds(20)));
    player->SetPlayMode(PlayModePause);
    // As in the main timeline's test, the picture is taken only once the marker stands on the
    // paused player's time.
    ASSERT_TRUE(guitest::WaitFor(
        [&] { return std::abs(instant->GetCache().GetPlaybackTime() - player->GetPlaybackTime()) < 1e-9; }));
    const QImage image = Picture(InstantRows().GetSafeHwnd());
    const int x = InstantRows().XOf(instant->GetCache().GetPlaybackTime());
    // One pixel is allowed because both columns are rounded from times.
    EXPECT_GT(x, InstantRows().XOf(At(32)) - 1);
    EXPECT_EQ(guitest::ColourAt(image, x, 3 * kRowHeight + 12), kHairlineColour);
    EXPECT_NE(guitest::ColourAt(image, x + 15, 3 * kRowHeight + 12), kHairlineColour);
}

TEST_F(InstantTimelineOfAPlayer, AClickOnTheRowsMovesThePlayer)
{
    const HWND rows = InstantRows().GetSafeHwnd();
    const int x = InstantRows().XOf(At(40));
    // The expected time is that of the clicked column, which may differ from 40 seconds by the
    // rounding to a pixel.
    const DATE target = InstantRows().TimeOf(x);
    // The click lands five pixels down in the second row.
    guitest::Click(rows, QPoint(x, kRowHeight + 5));
    ASSERT_TRUE(guitest::WaitFor([&] { return std::abs(player->GetPlaybackTime() - target) < 1.0 * kSecond; },
                                 std::chrono::seconds(10)))
        << (player->GetPlaybackTime() - At(0)) / kSecond << " s, expected " << (target - At(0)) / kSecond;
    // There is no further wait here: by the time the player has moved, this timeline's marker must
    // be within a second of the target too.
    EXPECT_NEAR(instant->GetCache().GetPlaybackTime(), target, 1.0 * kSecond);
}

} // namespace
