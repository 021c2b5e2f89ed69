// The instant-playback timeline as a user and its host meet it: a five-minute view with the
// ruler and the rows only, a click on the rows moves playback, no range stays selected, the
// wheel and the move and zoom operations leave the view alone, reposition puts the player the
// back-off before now and plays, the keys drive the player, and the facade makes it for kind 1.
#include <gtest/gtest.h>

#include <QDateTime>

#include "testsupport/guidriver.h"
#include "testsupport/timeline/fakes.h"
#include "timeline/instantwnd.h"
#include "timelinehost.h"
#include "timelineui.h"

using namespace timeline;
using namespace timeline::testing;

namespace {

constexpr DATE kSec = 1.0 / 86400.0;
constexpr int kWidth = 602, kHeight = 120;
constexpr COLORREF kVideo = RGB(139, 157, 179), kVideoPen = RGB(80, 107, 137);

DATE Now()
{
    return 25569.0 + static_cast<double>(QDateTime::currentSecsSinceEpoch()) / 86400.0;
}

class Users : public ITimelineUserSystem {
public:
    bool hasUser = true;
    int instant = 20;
    SelectionDevice device{true, 1537, false, QStringLiteral("Recorder"), QStringLiteral("Gate")};
    SelectionRights rights;
    SelectionRights GetCurrentRights() override { return rights; }
    SelectionDevice FindDevice(const CameraId&) override { return device; }
    bool HasTavikRecorder() override { return false; }
    bool GetInstantPlaybackTime(int& seconds) override
    {
        seconds = instant;
        return hasUser;
    }
};

class IntervalEvents : public ISDKTimelineEvents {
public:
    int intervals = 0;
    void OnIntervalChanged(const DATE*, const DATE*) override { ++intervals; }
};

class Instant : public ::testing::Test, protected TimelineHost<CTNXInstantPlayTimelineWnd> {
protected:
    static void SetUpTestSuite() { guitest::EnsureApplication(); }
    void SetUp() override
    {
        Record(8, Now());
        player.time = Now() - 3600 * kSec;
        player.mode = 2;
        ASSERT_NO_FATAL_FAILURE(Open(kWidth, kHeight, QStringLiteral("Instant Playback Timeline"),
                                     WS_CHILD | WS_VISIBLE | WS_TABSTOP,
                                     [&](CTNXInstantPlayTimelineWnd& w) { w.SetUserSystem(&users); }));
        ASSERT_TRUE(guitest::Show(main.GetSafeHwnd()));
    }
    void TearDown() override { Close(); }
    HWND RowsHwnd() { return Rows().GetSafeHwnd(); }
    // Puts the view around the playback time without moving the player.
    void ShowTracks(int n)
    {
        wnd->SetCameras(Tracks(n), false);
        wnd->SetPlaybackMarkerPosition(Now() - 120 * kSec);
        Cache().SetCenterViewRange(Cache().GetPlaybackTime(), true);
        Cache().UpdateCache();
        guitest::Drain();
    }
    DATE Span() const
    {
        DATE b = 0, e = 0;
        wnd->GetViewRange(&b, &e);
        return e - b;
    }
    static bool IsVideo(COLORREF c) { return c == kVideo || c == kVideoPen; }

    Users users;
};

// The compact timeline keeps no range selected, so it has never anything to export, even for a
// user with the export right over recorded tracks.
TEST_F(Instant, NoSelectionStaysSoExportIsNeverOffered)
{
    users.rights = SelectionRights{true, false, true, false, false, false, false};
    ShowTracks(2);
    wnd->SetInterval(Now() - 200 * kSec, Now() - 100 * kSec);
    EXPECT_FALSE(Cache().IsRangeSelected());
    EXPECT_FALSE(wnd->IsExportAvailable());
    EXPECT_FALSE(wnd->Export());
}

// The view spans five minutes across the rows: a recorded stretch of a fifth of the view
// covers a fifth of the row.
TEST_F(Instant, TheRowsShowFiveMinutesOfRecording)
{
    ShowTracks(1);
    EXPECT_EQ(Cache().GetZoomLevel(), 1);
    ASSERT_NEAR(Span(), 300 * kSec, 1e-9);
    DATE begin = 0, end = 0;
    wnd->GetViewRange(&begin, &end);
    ASSERT_FALSE(db.timelineSearches.empty());
    const TimelineRequest& r = db.timelineSearches.back();
    FakeTimelineResult result(&db, r.start, r.end, {{6, 1, {{begin + 180 * kSec, begin + 240 * kSec}}}});
    Cache().OnSearchTimelineResultAvailable(&db, &result);
    guitest::Drain();
    const QImage image = guitest::Grab(RowsHwnd());
    ASSERT_EQ(image.width(), kWidth - 2); // the window's one-pixel border
    int first = -1, last = -1;
    for (int x = 0; x < image.width(); ++x)
        if (IsVideo(guitest::ColourAt(image, x, 5))) {
            first = first < 0 ? x : first;
            last = x;
        }
    const double perSecond = image.width() / 300.0;
    EXPECT_NEAR(first, 180 * perSecond, 2);
    EXPECT_NEAR(last, 240 * perSecond, 2);
}

TEST_F(Instant, HasOnlyTheRulerAndTheRowsAndNeverShowsTheScrollBar)
{
    ShowTracks(8);
    const HWND h = wnd->GetSafeHwnd();
    std::vector<int> children;
    guitest::Find(h, [&](HWND w) {
        if (::IsWindowVisible(w))
            children.push_back(::GetDlgCtrlID(w));
        return false;
    });
    std::sort(children.begin(), children.end());
    EXPECT_EQ(children, (std::vector<int>{1123, 1124, 1125}));
    EXPECT_NE(guitest::FindById(h, 1130), nullptr);
    // Eight rows do not fit in 120 pixels; the bar stays hidden, also after resizing.
    wnd->MoveWindow(0, 0, kWidth, 60, TRUE);
    guitest::Drain();
    EXPECT_FALSE(wnd->GetScrollBar().IsWindowVisible());
    RECT ruler{}, rows{};
    ::GetWindowRect(wnd->GetDataWnd().GetRuler().GetSafeHwnd(), &ruler);
    ::GetWindowRect(RowsHwnd(), &rows);
    EXPECT_EQ(ruler.bottom - ruler.top, kRulerHeight);
    EXPECT_EQ(rows.top, ruler.bottom);
    EXPECT_EQ(rows.bottom - ruler.top, 60 - 2);
}

TEST_F(Instant, AClickOnTheRowsMovesPlayback)
{
    ShowTracks(2);
    const int x = Rows().XOf(Cache().GetPlaybackTime()) + 150;
    const DATE target = Rows().TimeOf(x);
    guitest::Click(RowsHwnd(), QPoint(x, 10));
    guitest::Drain();
    EXPECT_NEAR(player.time, target, Rows().GetDaysPerPixel());
    EXPECT_NEAR(Cache().GetPlaybackTime(), target, Rows().GetDaysPerPixel());
}

TEST_F(Instant, NoRangeStaysSelected)
{
    ShowTracks(2);
    IntervalEvents events;
    wnd->AttachObserver(&events);
    const int x = Rows().XOf(Cache().GetPlaybackTime());
    guitest::Drag(RowsHwnd(), QPoint(x + 40, 10), QPoint(x + 200, 10));
    guitest::Drain();
    EXPECT_FALSE(Cache().IsRangeSelected());
    wnd->SetInterval(Now() - 100 * kSec, Now() - 50 * kSec);
    DATE b = 0, e = 0;
    EXPECT_FALSE(wnd->GetInterval(&b, &e));
    EXPECT_EQ(events.intervals, 0);
    wnd->DetachObserver(&events);
}

TEST_F(Instant, NeitherTheWheelNorTheMoveAndZoomOperationsChangeTheView)
{
    ShowTracks(1);
    DATE b0 = 0, e0 = 0;
    wnd->GetViewRange(&b0, &e0);
    const int x = Rows().XOf(Cache().GetPlaybackTime()) + 100;
    guitest::Wheel(RowsHwnd(), QPoint(x, 10), 240);
    guitest::Wheel(wnd->GetDataWnd().GetRuler().GetSafeHwnd(), QPoint(x, 10), -240);
    wnd->ZoomIn();
    wnd->ZoomOut();
    wnd->MoveLeftFast();
    wnd->MoveRight();
    wnd->GoToBegin();
    wnd->GoToEnd();
    guitest::Drain();
    DATE b = 0, e = 0;
    wnd->GetViewRange(&b, &e);
    EXPECT_EQ(Cache().GetZoomLevel(), 1);
    EXPECT_EQ(b, b0);
    EXPECT_EQ(e, e0);
}

// A range whose end lies before its begin still reaches the cache, which keeps its span from
// the begin.
TEST_F(Instant, AViewRangeIsPassedOnUnchecked)
{
    ShowTracks(1);
    const DATE t = Now() - 600 * kSec;
    wnd->SetViewRange(t + 60 * kSec, t);
    EXPECT_EQ(Cache().GetBeginViewRange(), t + 60 * kSec);
    EXPECT_NEAR(Span(), 300 * kSec, 1e-9);
}

struct BackOffCase {
    const char* name;
    bool hasUser;
    int deviceType;
    int instant;
    int backOff;
};

class Reposition : public Instant, public ::testing::WithParamInterface<BackOffCase> {};

TEST_P(Reposition, PlaybackStartsTheBackOffBeforeNow)
{
    const BackOffCase& c = GetParam();
    users.hasUser = c.hasUser;
    users.device.type = c.deviceType;
    users.instant = c.instant;
    const DATE before = Now();
    wnd->SetCameras(Tracks(2), true);
    const DATE after = Now();
    EXPECT_TRUE(wnd->IsPositioned());
    EXPECT_GE(player.time, before - c.backOff * kSec - 1e-9);
    EXPECT_LE(player.time, after - c.backOff * kSec + 1e-9);
    EXPECT_EQ(Cache().GetPlaybackTime(), player.time);
    EXPECT_EQ(player.calls, (std::vector<std::string>{"mode 5", "speed 1"}));
    // The playback marker stands in the middle of the view.
    DATE b = 0, e = 0;
    ASSERT_TRUE(wnd->GetViewRange(&b, &e));
    EXPECT_NEAR((b + e) / 2, player.time, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(BackOff, Reposition,
                         ::testing::Values(BackOffCase{"TheProfilesTime", true, 1537, 20, 20},
                                           BackOffCase{"ASlowRecorderWaitsAMinute", true, 1539, 20, 60},
                                           BackOffCase{"ALongerTimeStaysOnASlowRecorder", true, 1539, 90, 90},
                                           BackOffCase{"NoUser", false, 1537, 20, 30}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Instant, WithoutTheRepositionFlagThePlayerStaysWhereItIs)
{
    const DATE was = player.time;
    wnd->SetCameras(Tracks(2), false);
    EXPECT_TRUE(wnd->IsPositioned());
    EXPECT_EQ(player.time, was);
    EXPECT_TRUE(player.calls.empty());
}

// Before any cameras the manager's first range report starts instant playback; with no line to
// decide, the back-off is 30 seconds.
TEST_F(Instant, TheManagersRangeReportStartsPlaybackUntilPositioned)
{
    EXPECT_FALSE(wnd->IsPositioned());
    wnd->OnRecordingRangeChanged(&db, db.first, db.last);
    EXPECT_TRUE(wnd->IsPositioned());
    EXPECT_NEAR(player.time, Now() - 30 * kSec, 2 * kSec);
    player.calls.clear();
    wnd->OnRecordingRangeChanged(&db, db.first, db.last);
    EXPECT_TRUE(player.calls.empty());
}

// A range report of a database that records one of the timeline's cameras only makes lines
// active; at the whole-recording zoom the view follows the reports of other databases alone.
TEST_F(Instant, ARangeReportOfACamerasOwnDatabaseLeavesTheViewAlone)
{
    const CameraId input(QStringLiteral("recorder-1"), 1, CameraId::typeVideo, 0);
    db.tracks[9] = {input, QStringLiteral("Gate"), QString()};
    wnd->SetCameras({input}, false);
    wnd->SetZoomValue(kWholeRecording);
    // The view spans the whole recording.
    ASSERT_NEAR(Span(), db.last - db.first, 1e-6);
    const DATE was = Span();
    db.last += 1;
    wnd->OnRecordingRangeChanged(&db, db.first, db.last);
    EXPECT_NEAR(Span(), was, 1e-6) << "the camera's own database";
    FakeDatabase other;
    wnd->OnRecordingRangeChanged(&other, db.first, db.last);
    EXPECT_NEAR(Span(), db.last - db.first, 1e-6) << "a database of no camera of the timeline";
}

struct KeyCase {
    int key;
    bool release;
    int mode;
    std::vector<std::string> calls;
};

class InstantKeys : public Instant, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(InstantKeys, DriveThePlayer)
{
    const KeyCase& c = GetParam();
    player.mode = c.mode;
    ::SetFocus(wnd->GetSafeHwnd());
    if (c.release)
        guitest::KeyRelease(c.key);
    else
        guitest::KeyPress(c.key);
    guitest::Drain();
    EXPECT_EQ(player.calls, c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, InstantKeys,
    ::testing::Values(KeyCase{Qt::Key_Left, false, 2, {"mode 4"}}, KeyCase{Qt::Key_Left, false, 5, {}},
                      KeyCase{Qt::Key_Right, false, 2, {"mode 3"}}, KeyCase{Qt::Key_Right, false, 5, {}},
                      KeyCase{Qt::Key_Left, true, 4, {"mode 2"}}, KeyCase{Qt::Key_Right, true, 4, {}},
                      KeyCase{Qt::Key_Space, false, 2, {"mode 5"}}, KeyCase{Qt::Key_Space, false, 3, {"mode 2"}},
                      KeyCase{Qt::Key_Plus, false, 5, {}}, KeyCase{Qt::Key_PageUp, false, 5, {}}));

// After a click on the rows or the ruler the keys are the timeline's, not its host's.
TEST_F(Instant, AfterAClickTheArrowKeysStepThePlayer)
{
    ShowTracks(2);
    guitest::Click(RowsHwnd(), QPoint(kWidth / 2, 10));
    guitest::Drain();
    player.mode = 2;
    player.calls.clear();
    // The press steps, the release pauses the step.
    guitest::Key(Qt::Key_Right);
    EXPECT_EQ(player.calls, (std::vector<std::string>{"mode 3", "mode 2"}));

    guitest::Click(wnd->GetDataWnd().GetRuler().GetSafeHwnd(), QPoint(kWidth / 3, 12));
    guitest::Drain();
    player.mode = 2;
    player.calls.clear();
    guitest::KeyPress(Qt::Key_Left);
    EXPECT_EQ(player.calls, (std::vector<std::string>{"mode 4"}));
    guitest::KeyRelease(Qt::Key_Left);
    EXPECT_EQ(player.calls, (std::vector<std::string>{"mode 4", "mode 2"}));
}

TEST_F(Instant, ArrowKeysReachItInADialog)
{
    EXPECT_EQ(::SendMessage(wnd->GetSafeHwnd(), WM_GETDLGCODE, 0, 0), DLGC_WANTARROWS);
}

} // namespace
