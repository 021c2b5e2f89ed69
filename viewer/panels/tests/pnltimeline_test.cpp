// The timeline panel below a player that plays a generated export, driven with real input: its
// slider spans the recording range in seconds and follows playback; dragging the thumb or
// clicking the channel moves playback; a resting mouse shows the time under the cursor.
#include <gtest/gtest.h>

#include "common/timeutils.h"
#include "panelhost.h"
#include "viewer/panels/pnltimeline.h"

using namespace panels::testing;

namespace {

class TimelinePanel : public PanelHost {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(Open(true)); }
    void TearDown() override
    {
        if (panel.GetSafeHwnd())
            panel.DestroyWindow();
        CloseHost();
    }
    void Open(bool withExport)
    {
        ASSERT_NO_FATAL_FAILURE(OpenHost(withExport));
        ASSERT_TRUE(panel.Create(nullptr, u"PnlTimeline", WS_CHILD | WS_VISIBLE,
                                 CRect(0, 40 + kPlayerHeight + 10, kWidth, 40 + kPlayerHeight + 46), &main, 1010));
        if (withExport) {
            ShowTracks(1);
            player->SetPlayMode(PlayModePause);
            // What the media-file manager tells its observers once the export's first track is there.
            panel.OnMediaFileOpened(db, 1);
        }
        guitest::Drain();
    }
    HWND Slider() { return panel.GetSlider().GetSafeHwnd(); }
    // The x of a time on the slider's channel, in the slider's client coordinates.
    int XOf(double seconds)
    {
        CRect rc;
        panel.GetSlider().GetClientRect(&rc);
        const int m = panel.GetSlider().GetChannelLeftBottomPos();
        return m + static_cast<int>(seconds / panel.GetSlider().GetRangeMax() * (rc.Width() - 2 * m) + 0.5);
    }
    QPoint InPanel(int sliderX) { return QPoint(sliderX + 4, 18); }
    QPoint ThumbCentre()
    {
        const POINT c = panel.GetSlider().Thumb().GetCenter();
        return QPoint(c.x, c.y);
    }
    double Seconds(double time)
    {
        DATE first = 0, last = 0;
        db->GetRecordingRange(first, last);
        return (time - first) / kSecond;
    }

    CPnlTimeline panel;
};

TEST_F(TimelinePanel, TheSliderSpansTheRecordingInSecondsAndFollowsPlayback)
{
    DATE first = 0, last = 0;
    db->GetRecordingRange(first, last);
    EXPECT_EQ(panel.GetBaseTime(), first);
    EXPECT_EQ(panel.GetSlider().GetRangeMin(), 0);
    // One minute of video at 5 pictures a second: the last one starts 59.8 s after the first.
    EXPECT_GE(panel.GetSlider().GetRangeMax(), kExportSeconds - 1);
    EXPECT_LE(panel.GetSlider().GetRangeMax(), kExportSeconds);
    EXPECT_TRUE(panel.GetSlider().IsWindowEnabled());

    player->SetPlaybackTime(At(40));
    ASSERT_TRUE(guitest::WaitFor([&] { return panel.GetSlider().GetPos() == 40; })) << panel.GetSlider().GetPos();
    player->SetPlayMode(PlayModeForward);
    ASSERT_TRUE(guitest::WaitFor([&] { return panel.GetSlider().GetPos() >= 42; }, std::chrono::seconds(20)));
    player->SetPlayMode(PlayModePause);
    // Paused, the thumb stands on the whole second of the playback time.
    ASSERT_TRUE(guitest::WaitFor([&] {
        const double seconds = (player->GetPlaybackTime() - first) / kSecond;
        return panel.GetSlider().GetPos() <= seconds + 1e-3 && seconds - panel.GetSlider().GetPos() < 1.0;
    }));
}

TEST_F(TimelinePanel, DraggingTheThumbMovesPlayback)
{
    player->SetPlaybackTime(At(10));
    ASSERT_TRUE(guitest::WaitFor([&] { return panel.GetSlider().GetPos() == 10; }));
    // The mouse comes in over the panel's edge, then drags the thumb to three quarters.
    guitest::Move(panel.GetSafeHwnd(), QPoint(1, 18));
    const QPoint from = ThumbCentre();
    const double target = 0.75 * panel.GetSlider().GetRangeMax();
    const QPoint to(XOf(target), from.y());
    guitest::Press(panel.GetSafeHwnd(), InPanel(from.x()));
    for (int i = 1; i <= 4; ++i)
        guitest::Move(Slider(), QPoint(from.x() + (to.x() - from.x()) * i / 4, from.y()));
    guitest::Release(Slider(), to);
    ASSERT_TRUE(guitest::WaitFor([&] { return std::abs(Seconds(player->GetPlaybackTime()) - target) < 1.5; }))
        << Seconds(player->GetPlaybackTime()) << " s, expected " << target;
    // The thumb stays where the player now reports its time.
    ASSERT_TRUE(guitest::WaitFor([&] { return std::abs(panel.GetSlider().GetPos() - target) < 1.5; }))
        << panel.GetSlider().GetPos();
}

TEST_F(TimelinePanel, ClickingTheChannelSeeksThere)
{
    player->SetPlaybackTime(At(50));
    ASSERT_TRUE(guitest::WaitFor([&] { return panel.GetSlider().GetPos() == 50; }));
    guitest::Move(panel.GetSafeHwnd(), QPoint(1, 18));
    const double target = 0.25 * panel.GetSlider().GetRangeMax();
    guitest::Click(panel.GetSafeHwnd(), InPanel(XOf(target)));
    ASSERT_TRUE(guitest::WaitFor([&] { return std::abs(Seconds(player->GetPlaybackTime()) - target) < 1.5; }))
        << Seconds(player->GetPlaybackTime()) << " s, expected " << target;
    ASSERT_TRUE(guitest::WaitFor([&] { return std::abs(panel.GetSlider().GetPos() - target) < 1.5; }));
}

TEST_F(TimelinePanel, APressAboveThePanelWhileItHoldsTheMouseSeeksNothing)
{
    player->SetPlaybackTime(At(30));
    ASSERT_TRUE(guitest::WaitFor([&] { return panel.GetSlider().GetPos() == 30; }));
    guitest::Move(panel.GetSafeHwnd(), QPoint(1, 18));
    ASSERT_EQ(::GetCapture(), panel.GetSafeHwnd());
    // Straight up from the channel's quarter into the player.
    const QPoint above(InPanel(XOf(0.25 * panel.GetSlider().GetRangeMax())).x(), -100);
    guitest::Click(panel.GetSafeHwnd(), above);
    guitest::WaitFor([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_NEAR(Seconds(player->GetPlaybackTime()), 30, 0.5);
    EXPECT_EQ(panel.GetSlider().GetPos(), 30);
}

TEST_F(TimelinePanel, ARestingMouseShowsTheTimeUnderTheCursor)
{
    CTooltip& tip = panel.GetTimeTooltip();
    // The mouse comes in over the panel's top edge above the middle of the channel and rests.
    const double at = 0.5 * panel.GetSlider().GetRangeMax();
    const auto entered = std::chrono::steady_clock::now();
    guitest::Move(panel.GetSafeHwnd(), QPoint(InPanel(XOf(at)).x(), 0));
    // Not before a second after entering.
    guitest::WaitFor([] { return false; }, std::chrono::milliseconds(600));
    if (std::chrono::steady_clock::now() - entered < std::chrono::milliseconds(900)) {
        EXPECT_FALSE(tip.IsActive());
    }
    ASSERT_TRUE(guitest::WaitFor([&] { return tip.IsActive() && tip.GetSafeHwnd() && tip.IsWindowVisible(); }));
    EXPECT_EQ(tip.GetText(), CTimeUtils::Gmt2Local(COleDateTime(At(0) + at * kSecond)).Format(0, LANG_USER_DEFAULT));

    // Moving hides it; resting half a second shows the new time.
    const double later = 0.8 * panel.GetSlider().GetRangeMax();
    const auto moved = std::chrono::steady_clock::now();
    guitest::Move(panel.GetSafeHwnd(), InPanel(XOf(later)));
    EXPECT_FALSE(tip.IsActive());
    guitest::WaitFor([] { return false; }, std::chrono::milliseconds(250));
    if (std::chrono::steady_clock::now() - moved < std::chrono::milliseconds(400)) {
        EXPECT_FALSE(tip.IsActive());
    }
    ASSERT_TRUE(guitest::WaitFor([&] { return tip.IsActive(); }));
    EXPECT_EQ(tip.GetText(), CTimeUtils::Gmt2Local(COleDateTime(At(0) + later * kSecond)).Format(0, LANG_USER_DEFAULT));

    // Leaving the panel withdraws it.
    guitest::Move(panel.GetSafeHwnd(), QPoint(kWidth / 2, -30));
    EXPECT_FALSE(tip.IsActive());
}

TEST_F(TimelinePanel, OffTheChannelNoTimeIsShown)
{
    CTooltip& tip = panel.GetTimeTooltip();
    guitest::Move(panel.GetSafeHwnd(), QPoint(1, 18));
    guitest::Move(panel.GetSafeHwnd(), QPoint(2, 18));
    guitest::WaitFor([] { return false; }, std::chrono::milliseconds(1500));
    EXPECT_FALSE(tip.IsActive());
}

TEST_F(TimelinePanel, TheSliderIsEnabledOnlyWhileATileShowsATrack)
{
    CTNXView empty(1);
    player->SetView(&empty, true);
    ASSERT_TRUE(guitest::WaitFor([&] { return !panel.GetSlider().IsWindowEnabled(); }));
    ShowTracks(2);
    ASSERT_TRUE(guitest::WaitFor([&] { return panel.GetSlider().IsWindowEnabled(); }));
}

// The reactions to the recording range and to playback times, as the database and the player
// report them.
struct RangeCase {
    double rangeSeconds;
    double playbackSeconds;
    int range;
    int position;
};

class TimelineRange : public PanelHost, public ::testing::WithParamInterface<RangeCase> {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(OpenHost(false));
        ASSERT_TRUE(
            panel.Create(nullptr, u"PnlTimeline", WS_CHILD | WS_VISIBLE, CRect(0, 350, kWidth, 386), &main, 1010));
    }
    void TearDown() override
    {
        if (panel.GetSafeHwnd())
            panel.DestroyWindow();
        CloseHost();
    }
    CPnlTimeline panel;
};

TEST_P(TimelineRange, PositionsAreSecondsAfterTheFirstRecording)
{
    const RangeCase c = GetParam();
    panel.OnRecordingRangeChanged(nullptr, At(0), At(c.rangeSeconds));
    EXPECT_EQ(panel.GetSlider().GetRangeMax(), c.range);
    panel.PlaybackTimeChanged(nullptr, At(c.playbackSeconds));
    EXPECT_EQ(panel.GetSlider().GetPos(), c.position);
    // The same range again leaves the slider as it is.
    panel.OnRecordingRangeChanged(nullptr, At(0), At(c.rangeSeconds));
    EXPECT_EQ(panel.GetSlider().GetPos(), c.position);
}

INSTANTIATE_TEST_SUITE_P(Cases, TimelineRange,
                         ::testing::Values(RangeCase{7200, 5400, 7200, 5400}, RangeCase{7200, -60, 7200, 0},
                                           RangeCase{7200, 9000, 7200, 7200}, RangeCase{90.6, 45.9, 90, 45},
                                           RangeCase{-10, 5, 0, 0}));

TEST_F(TimelineRange, TimesFarFromTheRangeStayOnTheSlider)
{
    panel.OnRecordingRangeChanged(nullptr, At(0), At(600));
    panel.PlaybackTimeChanged(nullptr, 0); // the start of the OLE epoch, decades before
    EXPECT_EQ(panel.GetSlider().GetPos(), 0);
    panel.PlaybackTimeChanged(nullptr, At(0) + 1e6);
    EXPECT_EQ(panel.GetSlider().GetPos(), 600);
}

TEST_F(TimelineRange, WithoutAPlayerSeekingResetsTheSlider)
{
    panel.DestroyWindow();
    GetFacade()->DestroyPlayer(1);
    player = nullptr;
    CPnlTimeline orphan;
    ASSERT_TRUE(orphan.Create(nullptr, u"PnlTimeline", WS_CHILD | WS_VISIBLE, CRect(0, 390, kWidth, 426), &main, 1012));
    ASSERT_EQ(orphan.GetPlayer(), nullptr);
    orphan.OnRecordingRangeChanged(nullptr, At(0), At(600));
    orphan.PlaybackTimeChanged(nullptr, At(300));
    ASSERT_EQ(orphan.GetSlider().GetPos(), 300);
    orphan.GetSlider().SetFocus();
    guitest::Key(Qt::Key_End);
    EXPECT_EQ(orphan.GetSlider().GetPos(), 0);
    orphan.DestroyWindow();
}

} // namespace
