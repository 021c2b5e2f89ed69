// The rows, the scale strip and the rows' tooltip and menu as a user meets them: clicks set the
// playback time, drags select, move and resize the selection or carry the playback marker, the
// wheel zooms around the pointer; the scale strip's buttons zoom a level and slide the view with
// their eased move; the resting pointer names what is recorded there; the right button opens the
// rows' own menu or, inside the selection, the selection's.
#include <gtest/gtest.h>

#include <QTimer>
#include <QWidget>

#include "common/timeutils.h"
#include "platform/ui/menu.h"
#include "platform/ui/resource.h"
#include "platform/ui/winuser.h"
#include "testsupport/guidriver.h"
#include "testsupport/timeline/fakes.h"
#include "timeline/timelinewnd.h"
#include "timelinehost.h"
#include "timelineui.h"
#include "ui/toolkit/language.h"

using namespace timeline;
using namespace timeline::testing;

namespace {

// Times here are DATE values, counted in days, so this whole number is a midnight, and offsets
// such as 0.01 mean 0.01 * 1440 = 14.4 minutes.
constexpr DATE kT0 = 46000.0;
constexpr DATE kSec = 1.0 / 86400.0;
constexpr int kWidth = 700, kHeight = 200;

struct FakeUsers : ITimelineUserSystem {
    bool tavik = true;
    // -1: no current user.
    int instantPlayback = -1;
    // Keyed by camera number. A camera listed here or in the map below exists for FindDevice, and
    // one in neither is left as not found.
    std::map<ULONG, int> deviceTypes;
    // Cameras by number whose device is known, and whether each can be moved.
    std::map<ULONG, bool> controllable;
    SelectionRights GetCurrentRights() override { return {}; }
    SelectionDevice FindDevice(const CameraId& camera) override
    {
        // The two maps fill separate fields and either is enough to set `exists`, so a test lists
        // a camera only in the map whose field it needs.
        SelectionDevice device;
        if (const auto it = deviceTypes.find(camera.GetNumber()); it != deviceTypes.end()) {
            device.exists = true;
            device.type = it->second;
        }
        if (const auto it = controllable.find(camera.GetNumber()); it != controllable.end()) {
            device.exists = true;
            device.controllable = it->second;
        }
        return device;
    }
    bool HasTavikRecorder() override { return tavik; }
    bool GetInstantPlaybackTime(int& seconds) override
    {
        // The value is written even when the answer is false, so -1 reaches the caller together
        // with "no time". A time of 0 counts as a real setting.
        seconds = instantPlayback;
        return instantPlayback >= 0;
    }
};

// Each test gets a fresh timeline window over the fake database, with three tracks in rows 0 to 2
// and the playback marker at kT0 in the middle of the view. Tests send pointer and key input
// through guitest, drain the events, then read the cache or the grabbed pixels. Columns and times
// convert through Rows(), whose answers hold just for the current view, so they are worked out
// after any zoom or slide that matters.
class Marks : public ::testing::Test, protected TimelineHost<CTNXTimelineWnd> {
protected:
    static void SetUpTestSuite() { guitest::EnsureApplication(); }
    void SetUp() override
    {
        Record(3, kT0);
        // A fatal assertion inside a helper ends only that helper. The wrapper ends SetUp too, so
        // that nothing below uses a window that failed to open.
        ASSERT_NO_FATAL_FAILURE(Open(kWidth, kHeight, QStringLiteral("TNXTimelineWnd"), WS_CHILD | WS_VISIBLE));
        ASSERT_TRUE(guitest::Show(main.GetSafeHwnd()));
        wnd->SetCameras({Track(1), Track(2), Track(3)}, false);
        Cache().SetPlaybackTime(kT0);
        // Centring on kT0 puts the marker mid-view, which leaves room on both sides for the
        // offsets given to Empty().
        Cache().SetCenterViewRange(kT0, true);
        wnd->SetUserSystem(&users);
        selection = &wnd->GetDataWnd().GetSelection();
        guitest::Drain();
    }
    // The window closes while `users` still exists. Members of this class are destroyed before its
    // base, so leaving the closing to the base's destructor would let the window outlive the
    // object it points to.
    void TearDown() override { Close(); }
    HWND RowsHwnd() { return Rows().GetSafeHwnd(); }
    HWND Hwnd() { return wnd->GetSafeHwnd(); }
    HWND StripHwnd() { return wnd->GetDataWnd().GetScaleWnd().GetSafeHwnd(); }
    int X(DATE t) { return Rows().XOf(t); }
    // A point in an empty part of the first row, away from the playback marker.
    QPoint Empty(int dx) { return QPoint(X(kT0) + dx, 5); }
    // Plays the database's part: UpdateCache makes the cache ask for recordings, the fake keeps
    // the request, and the rows are handed back as its answer. A row is a kind, a track number and
    // its time spans. Call it through ASSERT_NO_FATAL_FAILURE, since the assertion inside ends
    // only this helper.
    void Deliver(const std::vector<FakeTimelineResult::Row>& rows)
    {
        Cache().UpdateCache();
        ASSERT_FALSE(db.timelineSearches.empty());
        // The answer carries the start and end of the latest request, so that the cache receives a
        // result for exactly the range it asked for.
        const TimelineRequest& r = db.timelineSearches.back();
        FakeTimelineResult result(&db, r.start, r.end, rows);
        Cache().OnSearchTimelineResultAvailable(&db, &result);
    }
    HWND Button(const QString& name) { return guitest::FindByText(StripHwnd(), name); }
    // Runs the next pop-up menu: chooses the item of the text or cancels; the items seen.
    std::vector<QString> RunMenu(const std::function<void()>& open, const QString& choose)
    {
        std::vector<QString> seen;
        // The timer starts before open() is called, so that it can find and work the menu even
        // when the call that opens the menu does not return until the menu closes.
        QTimer poll;
        bool done = false;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            // #32768 is the window class of the system's pop-up menus.
            HWND popup = guitest::FindByClass(nullptr, QStringLiteral("#32768"));
            if (!popup || !::IsWindowVisible(popup) || done)
                return;
            // Set before any key is sent: the keys can let the timer tick again, and a second pass
            // would list the items twice and send more keys.
            done = true;
            const CKivMenu& menu = inSelection ? selection->GetMenu() : Rows().GetContextMenu();
            // `target` is the position among the items that can be chosen, separators left out,
            // because the Down key passes over separators as well.
            int target = -1, selectable = 0;
            for (const CKivMenuItemData* data : menu.Items()) {
                const QString item = data->m_strText;
                if (data->m_nFlags & MF_SEPARATOR)
                    continue;
                seen.push_back(item);
                if (item == choose)
                    target = selectable;
                ++selectable;
            }
            // The text was not found, or the caller wants only the list: Escape closes the menu
            // with nothing chosen.
            if (target < 0) {
                guitest::Key(Qt::Key_Escape);
                return;
            }
            // Nothing is highlighted at first, so the first Down reaches item 0 and item n needs n
            // + 1 presses. The fourth item has target 3 and takes four.
            for (int i = 0; i <= target; ++i)
                guitest::Key(Qt::Key_Down);
            guitest::Key(Qt::Key_Return);
        });
        poll.start(20);
        open();
        // If no menu appears within three seconds the list stays empty, and it is the caller's
        // comparison that fails.
        guitest::WaitFor([&] { return done; }, std::chrono::seconds(3));
        guitest::Drain();
        return seen;
    }

    FakeUsers users;
    // Points into the open window, so it is valid only until TearDown closes it.
    CTNXTimelineSelection* selection = nullptr;
    // Tells RunMenu whose items to read, the selection's or the rows'. It must match the place the
    // test clicks, or the list comes from a menu that is not on the screen.
    bool inSelection = false;
};

// Rows

TEST_F(Marks, AClickSetsThePlaybackTimeAndAReleaseFivePixelsAwayDoesNothing)
{
    const QPoint at = Empty(-120);
    // Read before the click, so the expected time does not depend on anything the click changes in
    // the view.
    const DATE expected = Rows().TimeOf(at.x());
    guitest::Click(RowsHwnd(), at);
    guitest::Drain();
    EXPECT_NEAR(Cache().GetPlaybackTime(), expected, 1e-9);
    EXPECT_FALSE(Cache().IsRangeSelected());

    const DATE before = Cache().GetPlaybackTime();
    // Five pixels lie between the two gestures: too far for a click, too short for a selection.
    // Both the playback time and the selection must therefore stay as they were.
    guitest::Press(RowsHwnd(), Empty(-200));
    guitest::Release(RowsHwnd(), Empty(-195));
    guitest::Drain();
    EXPECT_EQ(Cache().GetPlaybackTime(), before);
    EXPECT_FALSE(Cache().IsRangeSelected());
}

TEST_F(Marks, APlainDragSelectsFromThePressToThePointerEitherWay)
{
    for (const int dx : {80, -80}) {
        // Clears the selection of the first pass. It began at the column where the second drag
        // presses, so the press would take hold of its begin line instead of starting a new
        // selection.
        Cache().SetSelectionRange(0, 0);
        const QPoint from = Empty(-150), to = from + QPoint(dx, 0);
        guitest::Drag(RowsHwnd(), from, to);
        guitest::Drain();
        ASSERT_TRUE(Cache().IsRangeSelected()) << dx;
        // The range is kept in time order whichever way the pointer went: dragging left by 80
        // makes the release column the begin and the press column the end.
        EXPECT_NEAR(Cache().GetBeginSelectionRange(), Rows().TimeOf(std::min(from.x(), to.x())), 1e-9) << dx;
        EXPECT_NEAR(Cache().GetEndSelectionRange(), Rows().TimeOf(std::max(from.x(), to.x())), 1e-9) << dx;
    }
}

TEST_F(Marks, DraggingThePlaybackMarkersLineCarriesThePlaybackTime)
{
    const int x = X(kT0);
    guitest::Move(RowsHwnd(), QPoint(x, 10));
    guitest::Drain();
    // The sideways cursor shows that the pointer is over the marker's line. The drag below starts
    // at the same point, and there it carries the marker instead of selecting.
    EXPECT_EQ(guitest::WaitFor([&] { return ::vt::ui::WidgetOf(RowsHwnd())->cursor().shape() == Qt::SizeHorCursor; }),
              true);
    guitest::Drag(RowsHwnd(), QPoint(x, 10), QPoint(x + 60, 10));
    guitest::Drain();
    EXPECT_NEAR(Cache().GetPlaybackTime(), Rows().TimeOf(x + 60), 1e-9);
    EXPECT_FALSE(Cache().IsRangeSelected());
}

TEST_F(Marks, DraggingTheBeginLinePastTheEndSwapsTheRoles)
{
    const DATE a = Rows().TimeOf(100), b = Rows().TimeOf(200);
    Cache().SetSelectionRange(a, b);
    guitest::Drain();
    guitest::Drag(RowsHwnd(), QPoint(100, 10), QPoint(260, 10), 8);
    guitest::Drain();
    // The begin line leaves column 100, passes the end at 200 and stops at 260. The old end is now
    // the begin, and the dragged line is the end.
    EXPECT_NEAR(Cache().GetBeginSelectionRange(), b, 1e-9);
    EXPECT_NEAR(Cache().GetEndSelectionRange(), Rows().TimeOf(260), 1e-9);
}

TEST_F(Marks, ASelectionSqueezedToOnePixelIsRemoved)
{
    Cache().SetSelectionRange(Rows().TimeOf(100), Rows().TimeOf(200));
    guitest::Drain();
    // The press is one pixel beside the end line at 200 and still takes hold of it. Letting go at
    // the begin line's column leaves too little to keep as a selection.
    guitest::Drag(RowsHwnd(), QPoint(199, 10), QPoint(100, 10), 6);
    guitest::Drain();
    EXPECT_FALSE(Cache().IsRangeSelected());
}

TEST_F(Marks, DraggingTheLabelMovesTheSelectionKeepingItsLengthInsideTheRecordings)
{
    // Puts the first recording at column 50, left of the selection, as the limit that the second
    // drag runs into.
    db.first = Rows().TimeOf(50);
    const DATE a = Rows().TimeOf(100), b = Rows().TimeOf(300);
    Cache().SetSelectionRange(a, b);
    guitest::Drain();
    RECT c{};
    ::GetClientRect(RowsHwnd(), &c);
    const QPoint label(200, c.bottom - 10);
    // HitTest counts from the selection's own corner: its left edge is at column 100, and its
    // bottom is the bottom of the rows, so a point 10 pixels above that is at height - 10. The
    // check makes sure that the drag really starts on the label.
    ASSERT_EQ(selection->HitTest(label.x() - 100, selection->GetHeight() + label.y() - c.bottom),
              CTNXTimelineSelection::kHitLabel);
    guitest::Drag(RowsHwnd(), label, label + QPoint(40, 0));
    guitest::Drain();
    EXPECT_NEAR(Cache().GetEndSelectionRange() - Cache().GetBeginSelectionRange(), b - a, 1e-9);
    EXPECT_NEAR(Cache().GetBeginSelectionRange(), Rows().TimeOf(140), 1e-9);
    // Moved back beyond the first recording, it stops there.
    guitest::Drag(RowsHwnd(), label + QPoint(40, 0), label + QPoint(-200, 0), 8);
    guitest::Drain();
    // The drag runs 240 pixels to the left, which would take the begin from column 140 to -100. It
    // stops at column 50, and the end stops with it, so the length is unchanged.
    EXPECT_NEAR(Cache().GetBeginSelectionRange(), db.first, 1e-9);
    EXPECT_NEAR(Cache().GetEndSelectionRange() - Cache().GetBeginSelectionRange(), b - a, 1e-9);
}

TEST_F(Marks, TheWheelZoomsAroundTheTimeUnderThePointer)
{
    ::SetFocus(RowsHwnd());
    const QPoint at = Empty(-150);
    const DATE under = Rows().TimeOf(at.x());
    const int level = Cache().GetZoomLevel();
    // A wheel step is 120, and a lower level is a closer zoom. One step forward gives level - 1,
    // and the -240 below is two steps back, which ends at level + 1.
    guitest::Wheel(RowsHwnd(), at, 120);
    guitest::Drain();
    EXPECT_EQ(Cache().GetZoomLevel(), level - 1);
    // The time under the pointer may shift by up to two pixels' worth at the new zoom.
    EXPECT_NEAR(Rows().TimeOf(at.x()), under, 2 * Rows().GetDaysPerPixel());
    guitest::Wheel(RowsHwnd(), at, -240);
    guitest::Drain();
    EXPECT_EQ(Cache().GetZoomLevel(), level + 1);
}

TEST_F(Marks, ASelectedRangeBrightensTheRecordedVideoInsideIt)
{
    // The recording covers a whole day around kT0, so columns 60, 150 and 250 all show video, and
    // only the selection from 100 to 200 can make their colours differ.
    ASSERT_NO_FATAL_FAILURE(Deliver({{6, 1, {{kT0 - 0.5, kT0 + 0.5}}}}));
    Cache().SetSelectionRange(Rows().TimeOf(100), Rows().TimeOf(200));
    guitest::Drain();
    const QImage image = guitest::Grab(RowsHwnd());
    const COLORREF video = RGB(139, 157, 179);
    const COLORREF bright = RGB(166, 188, 214);
    EXPECT_EQ(guitest::ColourAt(image, 150, 5), bright);
    EXPECT_EQ(guitest::ColourAt(image, 60, 5), video);
    EXPECT_EQ(guitest::ColourAt(image, 250, 5), video);
}

TEST_F(Marks, TheJoystickCarriesThePlaybackMarkerTwoPixelsPerTickAndUnit)
{
    // Registering the same text gives the same message number throughout the session, so the test
    // needs no constant from the window's code.
    const UINT rotation = ::RegisterWindowMessage(u"WM_JOYSTICKROTATION");
    const DATE start = Cache().GetPlaybackTime();
    const double pixel = Rows().GetDaysPerPixel();
    ::SendMessage(Hwnd(), rotation, 0, MAKELPARAM(static_cast<WORD>(-3), 0));
    EXPECT_EQ(Rows().GetDragMode(), CTNXTimelineMarksWnd::kDragPlayback);
    // Turned by -3, the marker goes 3 * 2 = 6 pixels to the left per tick. Waiting for more than
    // 10 pixels takes at least two ticks, which shows that the movement repeats without a new
    // message.
    ASSERT_TRUE(guitest::WaitFor([&] { return Cache().GetPlaybackTime() < start - 10 * pixel; }));
    ::SendMessage(Hwnd(), rotation, 0, 0);
    EXPECT_EQ(Rows().GetDragMode(), CTNXTimelineMarksWnd::kDragNone);
    const DATE stopped = Cache().GetPlaybackTime();
    // Whole steps of six pixels each.
    const double steps = (start - stopped) / (6 * pixel);
    EXPECT_NEAR(steps, std::round(steps), 1e-6);
    // The condition is never true, so this is a plain wait of 250 ms that still lets events run. A
    // timer left going after the zero message would move the marker in that time.
    guitest::WaitFor([] { return false; }, std::chrono::milliseconds(250));
    EXPECT_EQ(Cache().GetPlaybackTime(), stopped);
}

TEST_F(Marks, AProtectedSpanIsHatchedOverTheVideoBelowIt)
{
    // Kind 9 lies over the video of kind 6 on the same track. At height 5 the black lines cross
    // columns 43, 51 and 59 of those checked, and the other columns show the video.
    ASSERT_NO_FATAL_FAILURE(Deliver({{6, 1, {{kT0 - 0.5, kT0 + 0.5}}}, {9, 1, {{kT0 - 0.5, kT0 + 0.5}}}}));
    Cache().SetPlaybackTime(Rows().TimeOf(600));
    guitest::Drain();
    const QImage image = guitest::Grab(RowsHwnd());
    // Rising one-pixel lines every 8 pixels, the video showing between them.
    for (int x = 40; x < 60; ++x)
        EXPECT_EQ(guitest::ColourAt(image, x, 5), (x + 5) % 8 == 0 ? RGB(0, 0, 0) : RGB(139, 157, 179)) << x;
}

// Scale strip

TEST_F(Marks, TheZoomButtonsStepOneLevelAndTheLabelNamesIt)
{
    CKivLabel& label = wnd->GetDataWnd().GetScaleWnd().GetZoomLabel();
    ASSERT_EQ(Cache().GetZoomLevel(), 2);
    struct Step {
        const char* button;
        int level;
        const char* name;
    };
    // Level 0 is the closest zoom, so the third click changes neither the level nor the label. The
    // list runs 2, 1, 0, 0, 1, 2.
    const Step steps[] = {{"Timeline.btnScaleIncrease", 1, "5 minutes"},
                          {"Timeline.btnScaleIncrease", 0, "3 minutes"},
                          {"Timeline.btnScaleIncrease", 0, "3 minutes"},
                          {"Timeline.btnScaleDecrease", 1, "5 minutes"},
                          {"Timeline.btnScaleDecrease", 2, "15 minutes"}};
    for (const Step& step : steps) {
        HWND button = Button(QString::fromLatin1(step.button));
        ASSERT_NE(button, nullptr) << step.button;
        guitest::Click(button, QPoint(12, 12));
        guitest::Drain();
        EXPECT_EQ(Cache().GetZoomLevel(), step.level) << step.button;
        EXPECT_EQ(label.GetText(), QString::fromLatin1(step.name)) << step.button;
    }
    Cache().SetZoomLevelViewRange(kWholeRecording, kT0);
    EXPECT_EQ(label.GetText(), QStringLiteral("All"));
    // The whole recording is the far end of the scale, so one more step out leaves the level
    // alone.
    guitest::Click(Button(QStringLiteral("Timeline.btnScaleDecrease")), QPoint(12, 12));
    guitest::Drain();
    EXPECT_EQ(Cache().GetZoomLevel(), kWholeRecording);
}

TEST_F(Marks, AClickOnMoveRightSlidesTheViewNinetyPercentOverOneEasedSecond)
{
    DWORD now = 0;
    CTNXTimelineScaleWnd& strip = wnd->GetDataWnd().GetScaleWnd();
    // The strip reads the time from `now`, so the distance covered depends on the value set here
    // and not on how fast the machine runs or how many ticks occur.
    strip.SetClock([&] { return now; });
    const DATE centre = Cache().GetCenterViewRange();
    const DATE span = Cache().GetEndViewRange() - Cache().GetBeginViewRange();
    guitest::Click(Button(QStringLiteral("Timeline.btnMoveRight")), QPoint(16, 12));
    ASSERT_EQ(strip.GetMoveDirection(), 1);
    now = 500;
    // Half-way through the first second the move has covered the eased part of its step.
    ASSERT_TRUE(guitest::WaitFor([&] { return Cache().GetCenterViewRange() > centre; }));
    // Thousandths of the step covered after 500 ms. The root of 53 / 3 is about 4.203, so n =
    // floor(1000.5 - 252.19 + 60) = 808: half-way through the second the view has already gone
    // about 0.73 of its span.
    const double n = std::floor(1000.5 - 60 * std::pow(53.0 / 3, 0.5) + 60);
    EXPECT_NEAR(Cache().GetCenterViewRange() - centre, 0.9 * span * n / 1000, 1e-9);
    // At the full second the step ends: the view has moved exactly 0.9 of its span, and the
    // direction is back to 0.
    now = 1000;
    ASSERT_TRUE(guitest::WaitFor([&] { return strip.GetMoveDirection() == 0; }));
    EXPECT_NEAR(Cache().GetCenterViewRange() - centre, 0.9 * span, 1e-9);
}

TEST_F(Marks, HoldingMoveLeftKeepsTheViewMovingUntilReleased)
{
    DWORD now = 0;
    CTNXTimelineScaleWnd& strip = wnd->GetDataWnd().GetScaleWnd();
    strip.SetClock([&] { return now; });
    const DATE centre = Cache().GetCenterViewRange();
    const DATE span = Cache().GetEndViewRange() - Cache().GetBeginViewRange();
    HWND left = Button(QStringLiteral("Timeline.btnMoveLeft"));
    guitest::Press(left, QPoint(16, 12));
    now = 3000;
    // Gives the strip time to tick at the new clock value. The clock then stands still, so extra
    // ticks do not change the position.
    guitest::WaitFor([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(strip.GetMoveDirection(), -1);
    // Three seconds held make three steps of 0.9 of the span, 2.7 in all.
    EXPECT_NEAR(centre - Cache().GetCenterViewRange(), 2.7 * span, 1e-9);
    guitest::Release(left, QPoint(16, 12));
    ASSERT_TRUE(guitest::WaitFor([&] { return strip.GetMoveDirection() == 0; }));
}

TEST_F(Marks, GoToBeginTakesTheSelectionOrTheFirstRecording)
{
    Cache().SetSelectionRange(kT0 - 0.01, kT0 + 0.01);
    const DATE view = Cache().GetBeginViewRange();
    // With a selection only the marker moves, to the selection's begin, and the view stays.
    // Without one, below, the view moves too, until the recording's end lies on its edge.
    wnd->GoToBegin();
    EXPECT_EQ(Cache().GetPlaybackTime(), kT0 - 0.01);
    EXPECT_EQ(Cache().GetBeginViewRange(), view);
    Cache().SetSelectionRange(0, 0);
    wnd->GoToBegin();
    EXPECT_NEAR(Cache().GetBeginViewRange(), db.first, 1e-9);
    EXPECT_EQ(Cache().GetPlaybackTime(), db.first);
    wnd->GoToEnd();
    EXPECT_NEAR(Cache().GetEndViewRange(), db.last, 1e-9);
    EXPECT_EQ(Cache().GetPlaybackTime(), db.last);
}

// Wherever the user left the view, going to an end of the recordings keeps the playback marker in
// sight: a view past their end comes back to show the last moment at its right edge, a view
// before their start the first at its left edge.
struct ToAnEndCase {
    // Used as the last part of the test's name, where gtest accepts only letters, digits and
    // underscores, each name once.
    const char* name;
    bool end;
    double viewOffset; // the view's centre from the target, in view spans
};

class ToAnEnd : public Marks, public ::testing::WithParamInterface<ToAnEndCase> {};

TEST_P(ToAnEnd, KeepsThePlaybackMarkerInView)
{
    const ToAnEndCase& c = GetParam();
    const DATE target = c.end ? db.last : db.first;
    const DATE span = Cache().GetTimeSpanViewRange();
    Cache().SetCenterViewRange(target + c.viewOffset * span, true);
    // Three spans from the centre put the target 2.5 spans outside the nearer edge. Without this
    // check a case whose target was already in view would prove nothing.
    ASSERT_TRUE(target < Cache().GetBeginViewRange() || target > Cache().GetEndViewRange()) << "out of view before";
    c.end ? wnd->GoToEnd() : wnd->GoToBegin();
    EXPECT_EQ(Cache().GetPlaybackTime(), target);
    // The target may lie right on the edge of the view, so rounding gets a margin of 1e-9 days,
    // less than a tenth of a millisecond.
    EXPECT_GE(target, Cache().GetBeginViewRange() - 1e-9);
    EXPECT_LE(target, Cache().GetEndViewRange() + 1e-9);
    EXPECT_NEAR(Cache().GetTimeSpanViewRange(), span, 1e-9) << "the zoom stays";
}

INSTANTIATE_TEST_SUITE_P(Views, ToAnEnd,
                         ::testing::Values(ToAnEndCase{"EndWithTheViewPastTheEnd", true, 3.0},
                                           ToAnEndCase{"EndWithTheViewBeforeTheEnd", true, -3.0},
                                           ToAnEndCase{"BeginWithTheViewBeforeTheStart", false, -3.0},
                                           ToAnEndCase{"BeginWithTheViewPastTheStart", false, 3.0}),
                         [](const auto& p) { return std::string(p.param.name); });

// Tooltip

struct TooltipCase {
    const char* name;
    std::vector<int> kinds;
    const char* words;
};

class Tooltip : public Marks, public ::testing::WithParamInterface<TooltipCase> {};

TEST_P(Tooltip, NamesWhatIsRecordedAndMarkedThere)
{
    std::vector<FakeTimelineResult::Row> rows;
    // All the kinds cover the same span on track 1, so the pointed moment meets every one of them,
    // and the text shows which the tooltip names.
    for (int kind : GetParam().kinds)
        rows.push_back({kind, 1, {{kT0 - 0.01, kT0 + 0.01}}});
    ASSERT_NO_FATAL_FAILURE(Deliver(rows));
    const QPoint at = Empty(-40);
    // The cache's times are converted from GMT to display time for the tooltip, so the expected
    // text takes the same route.
    const QString when = CTimeUtils::ConvertToLocalSettingsFormattedDateTime(
        CTimeUtils::Gmt2DisplayTime(COleDateTime(Rows().TimeOf(at.x()))));
    EXPECT_EQ(Rows().GetTooltipText(POINT{at.x(), at.y()}), QString::fromLatin1(GetParam().words) + ": " + when);
}

// Video goes unnamed once an alarm or activity is there. A state follows in brackets when other
// words stand before it, but is the whole text when alone. In LastOfAGroupWins six kinds leave
// just three parts, since within a group one replaces the others.
INSTANTIATE_TEST_SUITE_P(
    Words, Tooltip,
    ::testing::Values(TooltipCase{"VideoAndAudio", {6, 7}, "Video + Audio"}, TooltipCase{"AudioOnly", {7}, "Audio"},
                      TooltipCase{"Nothing", {}, "No recording"},
                      TooltipCase{"AlarmActivityState", {6, 21, 4, 9}, "Motion alarm, Motion (Protected)"},
                      TooltipCase{"LastOfAGroupWins", {1, 4, 22, 21, 8, 24}, "Alarm input alarm, Text (Restricted)"},
                      TooltipCase{"StateAlone", {10}, "Offline"}),
    [](const ::testing::TestParamInfo<TooltipCase>& c) { return std::string(c.param.name); });

TEST_F(Marks, TextResultsAtTheTimeComeFirstEachOnItsLine)
{
    ASSERT_NO_FATAL_FAILURE(Deliver({{6, 1, {{kT0 - 0.5, kT0 + 0.5}}}, {4, 1, {{kT0 - 0.5, kT0 + 0.5}}}}));
    const FakeSearchResult one(Track(1), kT0 - 0.01, kT0 + 0.01, 0, QStringLiteral("PLATE 1"));
    const FakeSearchResult two(Track(1), kT0 - 0.02, kT0 + 0.02, 0, QStringLiteral("PLATE 2"));
    wnd->AddSearchResultMark(32, &one);
    wnd->AddSearchResultMark(32, &two);
    // Hiding the kind does not silence it: the results' texts are still expected in the tooltip.
    Cache().SetKindShown(32, false);
    const QPoint at = Empty(-40);
    const QString text = Rows().GetTooltipText(POINT{at.x(), at.y()});
    const QStringList lines = text.split(QLatin1Char('\n'));
    // One line for each of the two results and one for the recording. That last line no longer
    // names the motion of kind 4, and the order of the two results is left open.
    ASSERT_EQ(lines.size(), 3) << text.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("PLATE 1")));
    EXPECT_TRUE(lines.contains(QStringLiteral("PLATE 2")));
    EXPECT_FALSE(text.contains(QStringLiteral("Motion")));
}

TEST_F(Marks, ThePointerRestingOverARowShowsTheTooltip)
{
    ASSERT_NO_FATAL_FAILURE(Deliver({{6, 2, {{kT0 - 0.5, kT0 + 0.5}}}}));
    // The recording is on track 2, so the pointer goes five pixels into the second row.
    const QPoint at(Empty(-60).x(), kRowHeight + 5);
    guitest::Move(RowsHwnd(), at);
    ASSERT_TRUE(guitest::WaitFor([&] { return Rows().GetTooltip().IsActive(); }, std::chrono::seconds(3)));
    EXPECT_TRUE(Rows().GetTooltip().GetText().startsWith(QStringLiteral("Video: ")));
    // A move of more than 5 pixels hides it.
    guitest::Move(RowsHwnd(), at + QPoint(20, 0));
    EXPECT_TRUE(guitest::WaitFor([&] { return !Rows().GetTooltip().IsActive(); }));
}

// Menu

TEST_F(Marks, TheOwnMenuCentresAndShowsOneKindOfSearchResultsAtATime)
{
    const FakeSearchResult event(Track(1), kT0 - 0.01, kT0, 4, QStringLiteral("motion"));
    const FakeSearchResult vca(Track(1), kT0 - 0.02, kT0, 4, QStringLiteral("vca"));
    wnd->AddSearchResultMark(30, &event);
    wnd->AddSearchResultMark(31, &vca);
    // Sets the starting state on purpose: with events shown and VCA results hidden, the menu must
    // offer to hide the one and show the other.
    wnd->SetKindShown(30, true);
    wnd->SetKindShown(31, false);
    guitest::Drain();
    const std::vector<QString> items = RunMenu([&] { guitest::Click(RowsHwnd(), Empty(-150), Qt::RightButton); },
                                               QStringLiteral("Show VCA search results"));
    EXPECT_EQ(items, (std::vector<QString>{"Center at playback time", "Hide event search results",
                                           "Show text search results", "Show VCA search results"}));
    // Choosing to show kind 31 also hid kind 30, though the test did not ask for that.
    EXPECT_TRUE(Cache().IsKindShown(31));
    EXPECT_FALSE(Cache().IsKindShown(30));

    // Moves the view 0.001 days, or 86.4 seconds, off the marker, so that centring has something
    // to correct.
    Cache().SetCenterViewRange(kT0 - 0.001, true);
    RunMenu([&] { guitest::Click(RowsHwnd(), QPoint(20, 5), Qt::RightButton); },
            QStringLiteral("Center at playback time"));
    EXPECT_NEAR(Cache().GetCenterViewRange(), Cache().GetPlaybackTime(), 1e-9);
}

TEST_F(Marks, TheInstantPlaybackMenuHasOnlyTheCentreEntries)
{
    Rows().SetInstantPlaybackMenu(1);
    // The selection is needed for the second entry to appear. The click below at column 300 stays
    // outside it, since a click inside would open the selection's menu.
    Cache().SetSelectionRange(Rows().TimeOf(100), Rows().TimeOf(200));
    guitest::Drain();
    const std::vector<QString> items =
        RunMenu([&] { guitest::Click(RowsHwnd(), QPoint(300, 5), Qt::RightButton); }, QString());
    EXPECT_EQ(items, (std::vector<QString>{"Center at playback time", "Center at selection"}));
}

TEST_F(Marks, InsideTheSelectionTheSelectionsMenuOpensButNotOnItsEnds)
{
    Cache().SetSelectionRange(Rows().TimeOf(100), Rows().TimeOf(200));
    guitest::Drain();
    inSelection = true;
    const std::vector<QString> inside =
        RunMenu([&] { guitest::Click(RowsHwnd(), QPoint(150, 5), Qt::RightButton); }, QString());
    ASSERT_FALSE(inside.empty());
    EXPECT_EQ(inside.back(), LoadKivString(1951));
    // The rows' menu has this entry while a range is selected, so its absence shows that the other
    // menu opened.
    EXPECT_EQ(std::count(inside.begin(), inside.end(), QStringLiteral("Center at selection")), 0);
    // The next click falls on the begin line, where the rows' menu opens, so RunMenu must read
    // that one again.
    inSelection = false;
    const std::vector<QString> onEnd =
        RunMenu([&] { guitest::Click(RowsHwnd(), QPoint(X(Cache().GetBeginSelectionRange()), 5), Qt::RightButton); },
                QString());
    // The size is checked first so that a menu that did not open gives a failed comparison, not a
    // read past the end of the list.
    EXPECT_EQ(onEnd.size() >= 2 ? onEnd[1] : QString(), QStringLiteral("Center at selection"));
}

TEST_F(Marks, ARightClickOnTheRulerOpensTheRowsMenu)
{
    HWND ruler = wnd->GetDataWnd().GetRuler().GetSafeHwnd();
    const std::vector<QString> items =
        RunMenu([&] { guitest::Click(ruler, QPoint(40, 12), Qt::RightButton); }, QString());
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.front(), QStringLiteral("Center at playback time"));
}

// The information column and the splitter

TEST_F(Marks, ATrackLineShowsTheFilmStripBeforeItsLabel)
{
    guitest::Drain();
    const QImage column = guitest::Grab(wnd->GetInfoWnd().GetSafeHwnd());
    const QImage film =
        vt::LoadResourceBitmap(CTNXTimelineInfoWnd::kTrackPicture).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(film.size(), QSize(23, 18));
    // Centred in the 23 x 21 place at (4, row top).
    for (int line = 0; line < 3; ++line) {
        // The picture is 18 pixels high in a row of 21, so it starts one pixel below the row's
        // top. The rows follow at 0, 21 and 42 pixels from kRowsTop.
        const QImage place = column.copy(CTNXTimelineInfoWnd::kIconLeft, kRowsTop + line * kRowHeight + 1, 23, 18);
        QImage expected = film;
        for (int y = 0; y < expected.height(); ++y)
            for (int x = 0; x < expected.width(); ++x)
                if (guitest::ColourAt(film, x, y) == kTransparentKey)
                    expected.setPixel(x, y, guitest::Pixel(kTimelineBackground));
        EXPECT_TRUE(guitest::SameImage(place, expected)) << line;
    }
}

// The picture a line's icon place shows: the resource on the column's background.
QImage IconOnBackground(UINT picture)
{
    // Converted to direct colour first, because on an image with a palette setPixel takes an index
    // and not a colour.
    QImage image = vt::LoadResourceBitmap(picture).convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (guitest::ColourAt(image, x, y) == kTransparentKey)
                image.setPixel(x, y, guitest::Pixel(kTimelineBackground));
    return image;
}

// A camera input shows the dome camera when its device can move it, the fixed camera otherwise;
// a source whose camera is not found shows none.
TEST_F(Marks, ACameraLineShowsTheDomeOrTheFixedCamera)
{
    // Camera 3 is in neither map, so its device is not found and its place must stay empty.
    users.controllable = {{1, true}, {2, false}};
    wnd->SetCameras({CameraId(QStringLiteral("recorder-1"), 1, CameraId::typeVideo, 0),
                     CameraId(QStringLiteral("recorder-1"), 2, CameraId::typeVideo, 0),
                     CameraId(QStringLiteral("recorder-1"), 3, CameraId::typeSource, 0)},
                    false);
    guitest::Drain();
    const QImage column = guitest::Grab(wnd->GetInfoWnd().GetSafeHwnd());
    const auto place = [&](int line) {
        return column.copy(CTNXTimelineInfoWnd::kIconLeft, kRowsTop + line * kRowHeight + 1, 23, 18);
    };
    EXPECT_TRUE(guitest::SameImage(place(0), IconOnBackground(CTNXTimelineInfoWnd::kDomePicture)));
    EXPECT_TRUE(guitest::SameImage(place(1), IconOnBackground(CTNXTimelineInfoWnd::kCameraPicture)));
    // A plain background of the picture's size: no icon at all may be drawn there.
    EXPECT_TRUE(guitest::SameImage(place(2), guitest::Canvas(23, 18, kTimelineBackground)));
}

TEST_F(Marks, TheSplitterStaysWhileItsBarFollowsThePointerToTheLimit)
{
    CTNXTimelineSplitterWnd& splitter = wnd->GetSplitter();
    const HWND h = splitter.GetSafeHwnd();
    const RECT kept = splitter.GetKeptRect();
    guitest::Press(h, QPoint(1, 40));
    guitest::Move(h, QPoint(60, 40));
    guitest::Drain();
    RECT bar = splitter.GetDragBarRect();
    // The pointer's position is in the splitter's coordinates and the bar's in the timeline
    // window's, so the point goes through screen coordinates before the two are compared.
    POINT at{60, 40};
    ::ClientToScreen(h, &at);
    ::ScreenToClient(Hwnd(), &at);
    EXPECT_EQ(bar.left, at.x);
    EXPECT_EQ(bar.right - bar.left, 2);
    // Only the bar follows the pointer. The splitter keeps its place during the drag, so the
    // positions sent to it keep their meaning.
    EXPECT_EQ(splitter.GetKeptRect().left, kept.left);
    EXPECT_EQ(::vt::ui::WidgetOf(h)->cursor().shape(), Qt::SizeHorCursor);
    // Far past the left limit, so the bar must stop at the smallest allowed position.
    guitest::Move(h, QPoint(-400, 40));
    guitest::Drain();
    bar = splitter.GetDragBarRect();
    EXPECT_EQ(bar.left, CTNXTimelineSplitterWnd::kMinimumLeft);
    guitest::Release(h, QPoint(-400, 40));
    guitest::Drain();
    // Letting go is what moves the splitter, to the place where the bar stopped. The bar then
    // shrinks to no width.
    EXPECT_EQ(splitter.GetKeptRect().left, CTNXTimelineSplitterWnd::kMinimumLeft);
    bar = splitter.GetDragBarRect();
    EXPECT_EQ(bar.right - bar.left, 0);
}

// Positioning at the recording end

struct BackOffCase {
    const char* name;
    int instantPlayback;
    std::map<ULONG, int> deviceTypes;
    int seconds;
};

class BackOff : public Marks, public ::testing::WithParamInterface<BackOffCase> {};

TEST_P(BackOff, PlaybackStartsTheProfilesInstantPlaybackTimeBeforeTheEnd)
{
    wnd->ClearCameras();
    users.instantPlayback = GetParam().instantPlayback;
    users.deviceTypes = GetParam().deviceTypes;
    wnd->SetUserSystem(&users);
    // The second argument is true here, unlike in SetUp, and the playback time is then expected
    // near the recording's end without the test setting it.
    wnd->SetCameras({Track(1), Track(2)}, true);
    // The difference is in days, so it is multiplied by 86400 to compare in seconds, within a
    // millisecond.
    EXPECT_NEAR((db.last - Cache().GetPlaybackTime()) * 86400, GetParam().seconds, 1e-3);
}

// Without a user the time is 5 seconds. Device types 0x602 and 0x603 raise it to at least 60, but
// only on the last camera of the list: 30 becomes 60 with camera 2 and stays 30 with camera 1,
// while 90 is already longer and is kept.
INSTANTIATE_TEST_SUITE_P(Profile, BackOff,
                         ::testing::Values(BackOffCase{"NoUser", -1, {}, 5}, BackOffCase{"InstantTime", 30, {}, 30},
                                           BackOffCase{"SlowFamilyOnTheLastLine", 30, {{2, 0x602}}, 60},
                                           BackOffCase{"SlowFamilyOnlyOnAnEarlierLine", 30, {{1, 0x603}}, 30},
                                           BackOffCase{"SlowFamilyWithALongerTime", 90, {{2, 0x603}}, 90}),
                         [](const ::testing::TestParamInfo<BackOffCase>& c) { return std::string(c.param.name); });

} // namespace
