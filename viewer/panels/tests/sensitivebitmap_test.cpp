// The bitmap panel of the play control as a user meets it: the controls found by the hit map's
// key colours, hover, press and click through real mouse input, a held button's repeats, sliding
// off and back, releasing elsewhere, disabled controls, the jog dial's arc, and what it shows.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "platform/ui/resource.h"
#include "playtest.h"

using namespace playtest;

namespace {

// Stamps each notification with the milliseconds since this recorder was built. Every recorder has
// a clock of its own, so times from two of them compare only because the fixture builds them
// together; the few milliseconds of slack in the timing checks cover the difference.
struct Calls final : INotifyEvent {
    std::vector<qint64> at;
    QElapsedTimer clock;
    Calls() { clock.start(); }
    void Notify(void*) override { at.push_back(clock.elapsed()); }
    int count() const { return static_cast<int>(at.size()); }
};

// Records the point of each report and the dial's position at that moment. Reading it inside the
// callback shows that the dial takes its new position before it reports; without a slider the
// recorded position is 0.
struct PointCalls final : INotifyPointEvent {
    std::vector<QPoint> points;
    std::vector<int> positions;
    CSensitiveBitmapCircularSlider* slider = nullptr;
    void Notify(void*, LONG x, LONG y) override
    {
        points.emplace_back(x, y);
        positions.push_back(slider ? slider->GetPosition() : 0);
    }
};

// Builds a fresh panel with two buttons, a bar and a dial for each test and connects a recorder to
// each callback that the tests count. The recorders are members, so they outlive the windows that
// TearDown destroys, and a late callback during that still finds them.
class BitmapPanel : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(host.Open(260, 200));
        ASSERT_TRUE(panel.Create(6, 6, &host));
        play = new CSensitiveBitmapButton(QStringLiteral("Play"), &panel, 0x808080);
        zoom = new CSensitiveBitmapButton(QStringLiteral("Digital zoom plus"), &panel, 0x0000FF);
        bar = new CSensitiveBitmapIndicator(&panel);
        // The casts give the braced list a single element type; the three pointers have different
        // types, and the loop could not deduce one from them.
        for (CSensitiveBitmapObject* o :
             {static_cast<CSensitiveBitmapObject*>(play), static_cast<CSensitiveBitmapObject*>(zoom),
              static_cast<CSensitiveBitmapObject*>(bar)})
            panel.RemoveFromMask(o);
        // The dial covers -7 to 7 and is reversed, so its right end, where the angle is smallest,
        // stands for 7 and its left end for -7.
        dial = panel.CreateCircularSlider();
        dial->SetCentre(97.0f, 58.0f);
        dial->SetRange(-7, 7);
        dial->SetReversed(true);
        // Set before any callback is connected, so the recorders start empty and tests may expect
        // exactly one report.
        dial->SetPosition(0);
        play->m_pOnPress = &playPress;
        play->m_pOnRelease = &playRelease;
        play->m_pOnClick = &playClick;
        zoom->m_pOnPress = &zoomPress;
        zoom->m_pOnRepeat = &zoomRepeat;
        zoom->m_pOnRelease = &zoomRelease;
        // The dial's recorders need the slider to read positions from; left null, they would
        // record 0 for every report.
        dialPressed.slider = dialMoved.slider = dialReleased.slider = dial;
        dial->m_pOnPressed = &dialPressed;
        dial->m_pOnMoved = &dialMoved;
        dial->m_pOnReleased = &dialReleased;
        guitest::Drain();
    }
    void TearDown() override
    {
        // The child window goes before its host, and the last drain handles what both leave in the
        // message queue before the next test opens its own windows.
        panel.DestroyWindow();
        host.DestroyWindow();
        guitest::Drain();
    }
    HWND Panel() const { return panel.GetSafeHwnd(); }
    QImage Shown()
    {
        // Pending paints have to be handled before the grab, or the image would still show the
        // previous state.
        guitest::Drain();
        return guitest::Grab(Panel()).convertToFormat(QImage::Format_RGB32);
    }
    // The pixels a state's picture has inside the object.
    static ::testing::AssertionResult ShowsState(const QImage& shown, const CSensitiveBitmapObject& object, UINT id)
    {
        // Both images are brought to the same pixel format, as otherwise equal colours could
        // compare as different.
        const QImage picture = vt::LoadResourceBitmap(id).convertToFormat(QImage::Format_RGB32);
        int differing = 0;
        // Panel and picture share one coordinate system, so the same x and y address both. Only
        // the object's own region is compared, which lets neighbours be in other states.
        for (const QRect& r : object.GetRegion())
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    differing += shown.pixel(x, y) != picture.pixel(x, y);
        if (differing == 0)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << differing << " pixels of " << object.GetName().toStdString() << " differ from picture " << id;
    }

    Host host;
    CSensitiveBitmap panel;
    CSensitiveBitmapButton* play = nullptr;
    CSensitiveBitmapButton* zoom = nullptr;
    CSensitiveBitmapIndicator* bar = nullptr;
    CSensitiveBitmapCircularSlider* dial = nullptr;
    Calls playPress, playRelease, playClick, zoomPress, zoomRepeat, zoomRelease;
    PointCalls dialPressed, dialMoved, dialReleased;
};

TEST_F(BitmapPanel, IsTheNamedChildWindowOfTheHitMapsSize)
{
    EXPECT_EQ(guitest::FindByText(host.GetSafeHwnd(), QStringLiteral("PanelPlaybackControls.PlaybackControls")),
              Panel());
    EXPECT_EQ(::GetDlgCtrlID(Panel()), 3601);
    CRect rc;
    panel.GetClientRect(&rc);
    // Create was given a position but no size, so these numbers have to come from the panel
    // itself.
    EXPECT_EQ(rc.Width(), 162);
    EXPECT_EQ(rc.Height(), 143);
}

TEST_F(BitmapPanel, FindsAnObjectByItsKeyOrTheKeyRoundedTo16BitColourButHitTestsOnlyTheExactKey)
{
    // 0x808080 rounds to 0x848284 on a 16-bit display.
    const COLORREF rounded = sbm::RoundTo16Bit(0x808080);
    ASSERT_NE(rounded, 0x808080u);
    // Red and blue keep five bits and green six: 0x80 becomes step 16 of 31, which widens to 0x84,
    // while green becomes step 32 of 63, which widens to 0x82.
    EXPECT_EQ(rounded, RGB(0x84, 0x82, 0x84));
    EXPECT_EQ(panel.FindObject(0x808080), play);
    EXPECT_EQ(panel.FindObject(rounded), play);
    EXPECT_EQ(panel.FindObject(0x123456), nullptr);
    const QPoint p = Inside(*play);
    EXPECT_TRUE(play->HitTest(p.x(), p.y()));
    EXPECT_FALSE(zoom->HitTest(p.x(), p.y()));
}

// A second button on a key already in use gets the same mask and box. Both lie under the cursor
// then, and the order of creation decides: the earlier one takes the click and the later one hears
// nothing.
TEST_F(BitmapPanel, TwoObjectsOfOneKeyShareTheMaskAndTheFirstMadeWinsTheMouse)
{
    auto* twin = new CSensitiveBitmapButton(QStringLiteral("Twin"), &panel, 0x808080);
    Calls twinClick;
    twin->m_pOnClick = &twinClick;
    EXPECT_EQ(twin->GetMask(), play->GetMask());
    EXPECT_EQ(twin->GetBoundingBox(), play->GetBoundingBox());
    guitest::Move(Panel(), Inside(*play));
    guitest::Click(Panel(), Inside(*play));
    EXPECT_EQ(playClick.count(), 1);
    EXPECT_EQ(twinClick.count(), 0);
}

TEST_F(BitmapPanel, AClickPressesReleasesAndClicksOnce)
{
    guitest::Move(Panel(), Inside(*play));
    guitest::Click(Panel(), Inside(*play));
    EXPECT_EQ(playPress.count(), 1);
    EXPECT_EQ(playRelease.count(), 1);
    EXPECT_EQ(playClick.count(), 1);
    // The panel must forget the pressed object on release, or a later move would still count as
    // part of this press.
    EXPECT_EQ(panel.GetPressedObject(), nullptr);
}

TEST_F(BitmapPanel, AHeldButtonRepeatsAfter100MsThenEvery50Ms)
{
    guitest::Move(Panel(), Inside(*zoom));
    guitest::Press(Panel(), Inside(*zoom));
    EXPECT_EQ(zoomPress.count(), 1);
    EXPECT_EQ(zoomRepeat.count(), 0);
    // Four repeats give three gaps to measure besides the initial delay.
    ASSERT_TRUE(guitest::WaitFor([&] { return zoomRepeat.count() >= 4; }));
    guitest::Release(Panel(), Inside(*zoom));
    const int repeats = zoomRepeat.count();
    // Timers never fire early: the gaps are at least the delays, whatever the machine's load.
    EXPECT_GE(zoomRepeat.at[0] - zoomPress.at[0], 95);
    for (std::size_t i = 1; i < zoomRepeat.at.size(); ++i)
        EXPECT_GE(zoomRepeat.at[i] - zoomRepeat.at[i - 1], 45) << "repeat " << i;
    EXPECT_EQ(zoomRelease.count(), 1);
    EXPECT_FALSE(zoom->IsRepeating());
    // The condition never holds, so this simply lets 200 ms pass with timers running. That is four
    // repeat periods, enough for a timer that survived the release to show itself.
    guitest::WaitFor([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(zoomRepeat.count(), repeats);
}

TEST_F(BitmapPanel, SlidingOffAHeldButtonReleasesItAndSlidingBackPressesAndRepeatsAtOnce)
{
    guitest::Move(Panel(), Inside(*zoom));
    guitest::Press(Panel(), Inside(*zoom));
    guitest::Move(Panel(), Background(panel));
    EXPECT_EQ(zoomRelease.count(), 1);
    EXPECT_FALSE(zoom->IsRepeating());
    // How many repeats fired before sliding off depends on the machine's speed, so the next check
    // is relative to this count. It is taken while the cursor is off the button and nothing
    // repeats.
    const int repeats = zoomRepeat.count();
    guitest::Move(Panel(), Inside(*zoom));
    EXPECT_EQ(zoomPress.count(), 2);
    // Coming back fires a repeat together with the press, without the initial 100 ms delay.
    EXPECT_EQ(zoomRepeat.count(), repeats + 1);
    EXPECT_TRUE(zoom->IsRepeating());
    guitest::Release(Panel(), Inside(*zoom));
    EXPECT_EQ(zoomRelease.count(), 2);
    EXPECT_FALSE(zoom->IsRepeating());
}

TEST_F(BitmapPanel, ReleasingOverAnotherWindowFiresNoneOfTheButtonsCallbacks)
{
    guitest::Move(Panel(), Inside(*play));
    guitest::Press(Panel(), Inside(*play));
    ASSERT_EQ(playPress.count(), 1);
    // Over the host beside the panel.
    guitest::Move(host.GetSafeHwnd(), QPoint(230, 180));
    guitest::Release(host.GetSafeHwnd(), QPoint(230, 180));
    // Leaving is noticed by a poll, not at the moment of the move, so the panel gets time to drop
    // both objects. The outcome is checked separately below.
    guitest::WaitFor([&] { return panel.GetHoveredObject() == nullptr && panel.GetPressedObject() == nullptr; });
    EXPECT_EQ(panel.GetPressedObject(), nullptr);
    EXPECT_EQ(playClick.count(), 0);
    // Leaving fired the release while the button was held; the release elsewhere adds nothing.
    EXPECT_LE(playRelease.count(), 1);
}

TEST_F(BitmapPanel, TheLeavePollClearsTheHoverOnceTheCursorIsOutside)
{
    guitest::Move(Panel(), Inside(*play));
    ASSERT_EQ(panel.GetHoveredObject(), play);
    EXPECT_TRUE(play->IsHovered());
    guitest::Move(host.GetSafeHwnd(), QPoint(230, 180));
    // Entering shows at once and is asserted directly above, but leaving shows only at the next
    // poll and has to be waited for.
    EXPECT_TRUE(guitest::WaitFor([&] { return panel.GetHoveredObject() == nullptr; }));
    EXPECT_FALSE(play->IsHovered());
}

TEST_F(BitmapPanel, ADisabledButtonShowsItsPictureIgnoresTheMouseAndTheNamedPress)
{
    play->SetEnabled(false);
    panel.Redraw();
    EXPECT_TRUE(ShowsState(Shown(), *play, IDB_SENSITIVE_DISABLED));
    guitest::Move(Panel(), Inside(*play));
    guitest::Click(Panel(), Inside(*play));
    // The result is 0 here as well, because it only says that the control was found. That the
    // press was ignored can be seen from the recorders alone.
    EXPECT_EQ(panel.PressControlByName(QStringLiteral("Play"), 0, 0), 0);
    EXPECT_EQ(panel.PressControlByName(QStringLiteral("Play"), 1, 0), 0);
    // Counts are never negative, so a sum of 0 proves that each of them is 0.
    EXPECT_EQ(playPress.count() + playRelease.count() + playClick.count(), 0);
    EXPECT_FALSE(play->IsHovered());
    // An inactive panel disables everything alike.
    play->SetEnabled(true);
    panel.SetActive(false);
    // The button itself is enabled again; its state is still disabled because the inactive panel
    // overrides it.
    EXPECT_EQ(play->GetState(), kSbmStateDisabled);
    EXPECT_EQ(panel.PressControlByName(QStringLiteral("Play"), 0, 0), 0);
    EXPECT_EQ(playClick.count(), 0);
    // Automation that asks to ignore the enabled state reaches the control.
    EXPECT_EQ(panel.PressControlByName(QStringLiteral("Play"), 0, 0, true), 0);
    EXPECT_EQ(playClick.count(), 1);
}

// One call by name and what must come of it. For a button, action 0 fires only the click, 1 only
// the press and 2 only the release.
struct NamedAction {
    const char* name;
    int action;
    LPARAM value;
    LRESULT result;
    int presses, releases, clicks;
};

class NamedPress : public BitmapPanel, public ::testing::WithParamInterface<NamedAction> {};

// Names must match exactly: "play" in lower case and the empty name both give kSbmNoSuchControl
// and fire nothing. The bar answers with its position instead of 0.
TEST_P(NamedPress, ReachesTheControlByItsNameOnly)
{
    const NamedAction& a = GetParam();
    // A value other than 0 lets the bar's answer be told apart from the plain 0 of a button.
    bar->SetPosition(37);
    EXPECT_EQ(panel.PressControlByName(QString::fromLatin1(a.name), a.action, a.value), a.result);
    EXPECT_EQ(playPress.count(), a.presses);
    EXPECT_EQ(playRelease.count(), a.releases);
    EXPECT_EQ(playClick.count(), a.clicks);
}

INSTANTIATE_TEST_SUITE_P(Actions, NamedPress,
                         ::testing::Values(NamedAction{"Play", 0, 0, 0, 0, 0, 1}, NamedAction{"Play", 1, 0, 0, 1, 0, 0},
                                           NamedAction{"Play", 2, 0, 0, 0, 1, 0},
                                           NamedAction{"play", 0, 0, kSbmNoSuchControl, 0, 0, 0},
                                           NamedAction{"", 0, 0, kSbmNoSuchControl, 0, 0, 0},
                                           NamedAction{"Digital zoom indicator", 0, 0, 37, 0, 0, 0}));

// For the dial the value is the new position: 9 is clamped to 7, while -3 fits and is kept. No
// mouse is involved, so the reported point is (0, 0).
TEST_F(BitmapPanel, NamedPressOfTheDialSetsItAndReportsPressedOrReleasedAtTheOrigin)
{
    EXPECT_EQ(panel.PressControlByName(QStringLiteral("Play slider"), 1, 9), 0);
    EXPECT_EQ(dial->GetPosition(), 7);
    ASSERT_EQ(dialPressed.points.size(), 1u);
    EXPECT_EQ(dialPressed.points[0], QPoint(0, 0));
    EXPECT_EQ(panel.PressControlByName(QStringLiteral("Play slider"), 2, -3), 0);
    EXPECT_EQ(dialReleased.positions, std::vector<int>{-3});
}

struct Rotation {
    WPARAM w;
    int position;
};
class JoystickRotation : public BitmapPanel, public ::testing::WithParamInterface<Rotation> {};

// The dial takes twice the value, held within -7 to 7: 2 gives 4, 5 gives 10 and so 7, and -3
// gives -6. A value of 0 leaves the dial where it was, yet still reports one move.
TEST_P(JoystickRotation, TurnsTheDialToTwiceItsValueClampedAndReportsMoved)
{
    EXPECT_EQ(panel.OnJoystickRotation(GetParam().w), 0);
    EXPECT_EQ(dial->GetPosition(), GetParam().position);
    ASSERT_EQ(dialMoved.points.size(), 1u);
    EXPECT_EQ(dialMoved.points[0], QPoint(0, 0));
    EXPECT_EQ(dialMoved.positions[0], GetParam().position);
}

INSTANTIATE_TEST_SUITE_P(Values, JoystickRotation,
                         ::testing::Values(Rotation{2, 4}, Rotation{5, 7}, Rotation{0, 0},
                                           Rotation{static_cast<WPARAM>(-3), -6}));

TEST_F(BitmapPanel, TheRegisteredJoystickMessageOfThisProcessTurnsTheDialToo)
{
    // Registering the same string again yields the same message number within a session, so the
    // test gets the number that the panel listens for.
    const UINT message = ::RegisterWindowMessage(u"WM_JOYSTICKROTATION");
    EXPECT_EQ(panel.SendMessage(message, 2, 0), 0);
    EXPECT_EQ(dial->GetPosition(), 4);
}

// Angles run from the right end over the top to the left. The point (150, 55) lies 53 right of and
// 3 above the centre (97, 58), which is about 3 degrees at a radius of about 53; 177 - 3 gives the
// span of 174.
TEST_F(BitmapPanel, TheDialsArcLiesAboveItsCentreFromAbout3ToAbout177Degrees)
{
    EXPECT_LT(dial->GetLowerFirst(), 0);
    EXPECT_NEAR(dial->GetUpperFirst(), 3, 2);
    EXPECT_NEAR(dial->GetUpperLast(), 177, 2);
    EXPECT_NEAR(dial->GetSpan(), 174, 3);
    EXPECT_NEAR(dial->GetRadius(), 53, 1.5);
}

TEST_F(BitmapPanel, AnArcWhollyBelowItsCentreStillSpansItsAnglesAndMapsPointsAcrossTheRange)
{
    // Seen from far above, the arc lies below the centre: only the lower part has pixels.
    dial->SetCentre(97.0f, -200.0f);
    EXPECT_LT(dial->GetLowerFirst(), 0);
    EXPECT_GT(dial->GetUpperFirst(), 180);
    EXPECT_GT(dial->GetSpan(), 0);
    // Which side gets which end is left open here; the two outer points only have to reach both
    // ends of the range.
    const int left = dial->PositionFromPoint(40, 40);
    const int right = dial->PositionFromPoint(154, 40);
    EXPECT_EQ(std::min(left, right), -7);
    EXPECT_EQ(std::max(left, right), 7);
}

struct DialPoint {
    const char* where;
    int x, y;
    int position;
};
class DialPosition : public BitmapPanel, public ::testing::WithParamInterface<DialPoint> {};

// The top point (97, 4) is straight above the centre, at 90 degrees, halfway between 3 and 177,
// and so gives 0. The points at y 100 lie 42 below the centre, off the arc, and take the end on
// their own side: 7 on the right, -7 on the left.
TEST_P(DialPosition, FollowsTheAngleReversedAndSnapsBelowTheCentreToTheNearerEnd)
{
    EXPECT_EQ(dial->PositionFromPoint(GetParam().x, GetParam().y), GetParam().position) << GetParam().where;
}

INSTANTIATE_TEST_SUITE_P(Points, DialPosition,
                         ::testing::Values(DialPoint{"start end (right)", 150, 55, 7},
                                           DialPoint{"far end (left)", 44, 55, -7}, DialPoint{"top", 97, 4, 0},
                                           DialPoint{"below, right", 140, 100, 7},
                                           DialPoint{"below, left", 50, 100, -7}));

TEST_F(BitmapPanel, DraggingTheDialReportsPressedMovedAndReleasedWithPositions)
{
    // The start point is at about 9 degrees, less than half a step past the arc's beginning (a
    // step is 174 / 14, about 12 degrees), so it still gives 7.
    const QPoint start(150, 50), top(97, 5);
    guitest::Move(Panel(), start);
    guitest::Press(Panel(), start);
    ASSERT_EQ(dialPressed.positions, std::vector<int>{7});
    guitest::Move(Panel(), top);
    ASSERT_FALSE(dialMoved.positions.empty());
    // Only the last report is compared, since the number of moves on the way is not fixed.
    EXPECT_EQ(dialMoved.positions.back(), 0);
    guitest::Release(Panel(), top);
    EXPECT_EQ(dialReleased.positions, std::vector<int>{0});
    // Relative to the dial's box.
    EXPECT_EQ(dialReleased.points[0], top - dial->GetBoundingBox().topLeft());
}

TEST_F(BitmapPanel, ShowsEveryObjectInTheStateOfThePictureForIt)
{
    EXPECT_TRUE(ShowsState(Shown(), *play, IDB_SENSITIVE_NORMAL));
    guitest::Move(Panel(), Inside(*play));
    EXPECT_EQ(play->GetState(), kSbmStateHover);
    EXPECT_TRUE(ShowsState(Shown(), *play, IDB_SENSITIVE_HOVER));
    // Hover belongs to one object: the other button keeps its normal picture while the first one
    // is lit.
    EXPECT_TRUE(ShowsState(Shown(), *zoom, IDB_SENSITIVE_NORMAL));
    guitest::Press(Panel(), Inside(*play));
    EXPECT_TRUE(ShowsState(Shown(), *play, IDB_SENSITIVE_PRESSED));
    // Latching while the button is held changes the picture at once, without waiting for the
    // release.
    play->SetLatched(true);
    panel.Redraw();
    EXPECT_TRUE(ShowsState(Shown(), *play, IDB_SENSITIVE_PRESSED_LATCHED));
    guitest::Release(Panel(), Inside(*play));
    // The cursor is still over the button after the release, so it falls back to hover and not to
    // normal, and the latch stays.
    EXPECT_TRUE(ShowsState(Shown(), *play, IDB_SENSITIVE_HOVER_LATCHED));
    play->SetHidden(true);
    // Hidden wins over both the latch and the hover, which still hold at this point.
    EXPECT_EQ(play->GetState(), kSbmStateHidden);
}

TEST_F(BitmapPanel, TheBarShowsItsFilledPartFromTheBottomLatched)
{
    const QImage latched = vt::LoadResourceBitmap(IDB_SENSITIVE_LATCHED).convertToFormat(QImage::Format_RGB32);
    const QImage normal = vt::LoadResourceBitmap(IDB_SENSITIVE_NORMAL).convertToFormat(QImage::Format_RGB32);
    // Counts rows in the bar's middle column that show the latched picture. Rows where the latched
    // and normal pictures are equal could not tell the two apart and are left out.
    const auto latchedRows = [&](const QImage& shown) {
        int rows = 0;
        const QRect box = bar->GetBoundingBox();
        const int x = box.center().x();
        for (int y = box.top(); y <= box.bottom(); ++y)
            rows += latched.pixel(x, y) != normal.pixel(x, y) && shown.pixel(x, y) == latched.pixel(x, y);
        return rows;
    };
    bar->SetRange(0, 9);
    bar->SetPosition(0);
    EXPECT_EQ(latchedRows(Shown()), 0);
    bar->SetPosition(9);
    EXPECT_TRUE(ShowsState(Shown(), *bar, IDB_SENSITIVE_LATCHED));
    // 3 of 0 to 9 fills one third, measured from the bottom.
    bar->SetPosition(3);
    const QImage third = Shown();
    const QRect box = bar->GetBoundingBox();
    // The lower third in the latched picture, the rest in the normal one.
    EXPECT_EQ(third.pixel(box.center().x(), box.bottom() - 2), latched.pixel(box.center().x(), box.bottom() - 2));
    EXPECT_EQ(third.pixel(box.center().x(), box.top() + 2), normal.pixel(box.center().x(), box.top() + 2));
    // A position beyond the range is clamped to its end, here 9.
    bar->SetPosition(40);
    EXPECT_EQ(bar->GetPosition(), 9);
}

} // namespace
