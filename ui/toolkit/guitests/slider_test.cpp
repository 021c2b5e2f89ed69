// The slider as a user meets it: dragging, clicking beside the thumb, keys and the wheel, what it
// tells its parent, and what it shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/ui/controlmsg.h"
#include "platform/ui/resource.h"
#include "ui/toolkit/guitests/controlhost.h"
#include "ui/toolkit/propexchange.h"
#include "ui/toolkit/slider.h"

namespace {

using tkhost::Sent;

class Slider : public ::testing::Test {
protected:
    // A horizontal slider 250 x 40: track 25 ... 225 (200 pixels for 0 ... 100, 2 per value),
    // channel 14 ... 18 across, thumb centre at y 16.
    void SetUp() override
    {
        // The tests that expect host.sent to be empty rely on these two messages being the ones
        // recorded.
        host.watched = {WM_KIVSLIDER_CHANGED, WM_KIVSLIDER_CHANGING};
        ASSERT_TRUE(host.Open(300, 60));
        slider.SetOrientation(1);
        ASSERT_TRUE(slider.Create(21, CRect(0, 0, 250, 40), &host));
        // guitest::Key names no target, so the key tests need the focus to be on the slider.
        slider.SetFocus();
        guitest::Drain();
    }
    // Gives the values in the order they were told, and checks on the way that each message
    // carries the control's id, 21, in wParam.
    std::vector<LPARAM> Values(UINT message) const
    {
        std::vector<LPARAM> out;
        for (const Sent& s : host.Of(message)) {
            EXPECT_EQ(s.wParam, 21u);
            out.push_back(s.lParam);
        }
        return out;
    }
    tkhost::Host host;
    CKivSlider slider;
};

TEST_F(Slider, StartsAtFortyOfZeroToHundred)
{
    EXPECT_EQ(slider.SendMessage(SBM_GETPOS), 40);
    // 25 + 40 * 2 = 105; many tests below press at this point to catch the thumb.
    EXPECT_EQ(slider.Thumb().GetCenter().x, 105);
    EXPECT_EQ(slider.Thumb().GetCenter().y, 16);
}

// The move from 105 to 125 is 20 pixels, so 10 values: 40 becomes 50, and 135 gives 55. CHANGING
// comes with each new value while the button is down, CHANGED once on release.
TEST_F(Slider, DraggingTellsEachChangeAndSettlesOnRelease)
{
    guitest::Press(slider, QPoint(105, 16));
    guitest::Move(slider, QPoint(125, 16));
    guitest::Move(slider, QPoint(125, 30)); // across the track: no change
    guitest::Move(slider, QPoint(135, 16));
    EXPECT_EQ(Values(WM_KIVSLIDER_CHANGING), (std::vector<LPARAM>{50, 55}));
    EXPECT_TRUE(Values(WM_KIVSLIDER_CHANGED).empty());
    guitest::Release(slider, QPoint(135, 16));
    EXPECT_EQ(Values(WM_KIVSLIDER_CHANGED), std::vector<LPARAM>{55});
    EXPECT_EQ(slider.GetPos(), 55);
}

TEST_F(Slider, DraggingPastTheEndStopsAtTheEnd)
{
    guitest::Press(slider, QPoint(105, 16));
    // x 290 lies outside the 250 wide control, so the slider has to go on following the mouse
    // while the button is held.
    guitest::Move(slider, QPoint(290, 16));
    EXPECT_EQ(slider.GetPos(), 100);
    EXPECT_EQ(slider.Thumb().GetCenter().x, 225);
    guitest::Move(slider, QPoint(2, 16));
    guitest::Release(slider, QPoint(2, 16));
    EXPECT_EQ(slider.GetPos(), 0);
    // Both ends are told as clamped values, not as what the mouse position would work out to.
    EXPECT_EQ(Values(WM_KIVSLIDER_CHANGING), (std::vector<LPARAM>{100, 0}));
    EXPECT_EQ(Values(WM_KIVSLIDER_CHANGED), std::vector<LPARAM>{0});
}

// The value on release is compared with the one at the press: 40 goes to 60 and back to 40, so
// both moves are told as CHANGING but no CHANGED follows.
TEST_F(Slider, ADragBackToWhereItStartedSettlesNothing)
{
    guitest::Press(slider, QPoint(105, 16));
    guitest::Move(slider, QPoint(145, 16));
    guitest::Move(slider, QPoint(105, 16));
    guitest::Release(slider, QPoint(105, 16));
    EXPECT_EQ(Values(WM_KIVSLIDER_CHANGING), (std::vector<LPARAM>{60, 40}));
    EXPECT_TRUE(Values(WM_KIVSLIDER_CHANGED).empty());
}

// The side of the thumb gives the direction, not the distance. 60 is left of 105, so 40 - 10 = 30;
// the thumb then stands at 85, 200 is right of it, and the value returns to 40.
TEST_F(Slider, AClickBesideTheThumbMovesByAPage)
{
    slider.SetPageSize(10);
    guitest::Click(slider, QPoint(60, 16));
    EXPECT_EQ(slider.GetPos(), 30);
    guitest::Click(slider, QPoint(200, 16));
    EXPECT_EQ(slider.GetPos(), 40);
    EXPECT_EQ(Values(WM_KIVSLIDER_CHANGED), (std::vector<LPARAM>{30, 40}));
}

// A fresh slider has a page size of 0, so a step in either direction ends where it began and
// nothing is told.
TEST_F(Slider, WithoutAPageSizeClicksBesideDoNothing)
{
    guitest::Click(slider, QPoint(60, 16));
    guitest::Click(slider, QPoint(200, 16));
    EXPECT_EQ(slider.GetPos(), 40);
    EXPECT_TRUE(host.sent.empty());
}

TEST_F(Slider, AClickInJumpModeSettlesTheClickedValue)
{
    // Mode 2 is the jump: the value comes from the clicked place, (175 - 25) / 2 = 75, and no page
    // size is needed.
    slider.SetClickMode(2);
    guitest::Click(slider, QPoint(175, 16)); // 150 of the 200 track pixels
    EXPECT_EQ(Values(WM_KIVSLIDER_CHANGED), std::vector<LPARAM>{75});
}

struct KeyCase {
    const char* name;
    int key;
    int expected;
};

class SliderKeys : public Slider, public ::testing::WithParamInterface<KeyCase> {};

// Each key starts from the initial 40 with steps of 5 and 10. One press must give exactly one
// CHANGED, with the new value.
TEST_P(SliderKeys, StepAndNotify)
{
    slider.SetLineSize(5);
    slider.SetPageSize(10);
    guitest::Key(GetParam().key);
    EXPECT_EQ(slider.GetPos(), GetParam().expected);
    EXPECT_EQ(Values(WM_KIVSLIDER_CHANGED), std::vector<LPARAM>{GetParam().expected});
}

// Up and Right both raise by a line although the slider is horizontal; Left and Down both lower by
// one.
INSTANTIATE_TEST_SUITE_P(Keys, SliderKeys,
                         ::testing::Values(KeyCase{"PageUp", Qt::Key_PageUp, 50},
                                           KeyCase{"PageDown", Qt::Key_PageDown, 30}, KeyCase{"End", Qt::Key_End, 100},
                                           KeyCase{"Home", Qt::Key_Home, 0}, KeyCase{"Up", Qt::Key_Up, 45},
                                           KeyCase{"Right", Qt::Key_Right, 45}, KeyCase{"Left", Qt::Key_Left, 35},
                                           KeyCase{"Down", Qt::Key_Down, 35}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Slider, AKeyThatDoesNotMoveSendsNothing)
{
    guitest::Key(Qt::Key_Right); // no line size
    // SetPos called from code tells the parent nothing, otherwise the last check would fail; it
    // only puts the slider where End has nowhere to go.
    slider.SetPos(100);
    guitest::Key(Qt::Key_End);
    EXPECT_TRUE(host.sent.empty());
}

TEST_F(Slider, AWheelNotchTowardsTheUserLowersByAPage)
{
    slider.SetPageSize(10);
    // -120 is one notch. The cursor is beside the thumb, yet the step is one page from the current
    // value: 40 - 10 = 30.
    guitest::Wheel(slider, QPoint(60, 16), -120);
    EXPECT_EQ(slider.GetPos(), 30);
    EXPECT_EQ(Values(WM_KIVSLIDER_CHANGED), std::vector<LPARAM>{30});
}

// The steps before the wheel would each move an enabled slider, so the value of 40 and the empty
// record show that they were ignored. The notch away from the user then adds a page and is told as
// usual.
TEST_F(Slider, DisabledItIgnoresButtonsAndKeysButFollowsTheWheel)
{
    slider.SetPageSize(10);
    slider.SetLineSize(5);
    slider.EnableWindow(FALSE);
    guitest::Drag(slider, QPoint(105, 16), QPoint(200, 16));
    guitest::Click(slider, QPoint(60, 16));
    // A disabled window loses the focus, so no key reaches it; one sent anyway does nothing.
    slider.SendMessage(WM_KEYDOWN, VK_END);
    EXPECT_EQ(slider.GetPos(), 40);
    EXPECT_TRUE(host.sent.empty());
    guitest::Wheel(slider, QPoint(60, 16), 120);
    EXPECT_EQ(slider.GetPos(), 50);
    EXPECT_EQ(Values(WM_KIVSLIDER_CHANGED), std::vector<LPARAM>{50});
}

TEST_F(Slider, CallbacksTakeThePlaceOfTheMessages)
{
    struct Handler final : INotifyLongEvent {
        std::vector<LONG> values;
        void* sender = nullptr;
        void Notify(void* s, LONG v) override
        {
            sender = s;
            values.push_back(v);
        }
    } changing, changed;
    // The slider gets bare addresses, so both handlers must live for as long as it may still
    // notify.
    slider.m_pOnPositionChanging = &changing;
    slider.m_pOnPositionChanged = &changed;
    guitest::Drag(slider, QPoint(105, 16), QPoint(125, 16), 1);
    EXPECT_EQ(changing.values, std::vector<LONG>{50});
    EXPECT_EQ(changed.values, std::vector<LONG>{50});
    EXPECT_EQ(changed.sender, static_cast<void*>(&slider));
    // With the callbacks set, the parent gets neither message: a change is told in one way, not in
    // both.
    EXPECT_TRUE(host.sent.empty());
}

TEST_F(Slider, PositionMessagesAndRanges)
{
    // A position inside the range is taken, answered with -1 and told to the parent, unlike the
    // silent SetPos.
    EXPECT_EQ(slider.SendMessage(SBM_SETPOS, 70), -1);
    EXPECT_EQ(Values(WM_KIVSLIDER_CHANGED), std::vector<LPARAM>{70});
    EXPECT_EQ(slider.SendMessage(SBM_SETPOS, 170), 0); // clamped: not told
    EXPECT_EQ(slider.SendMessage(SBM_GETPOS), 100);
    // Still just the message for 70: the clamped request moved the slider to 100 without a
    // CHANGED.
    EXPECT_EQ(host.sent.size(), 1u);
    EXPECT_TRUE(slider.SetPos(40));
    // The position of 40 lies below the new minimum, so changing the range lifts it to 50.
    EXPECT_TRUE(slider.SetRange(50, 150));
    EXPECT_EQ(slider.GetPos(), 50);
    // A maximum below the minimum is refused, and the range of 50 to 150 stays in force, as the
    // refusal of 20 below shows.
    EXPECT_FALSE(slider.SetRange(10, 5));
    EXPECT_EQ(slider.GetPos(), 50);
    EXPECT_FALSE(slider.SetPos(20));
    EXPECT_EQ(slider.GetPos(), 50);
}

TEST_F(Slider, AnEmptyRangeOrTrackNeverDividesByZero)
{
    slider.SetUseTickMarks(TRUE);
    slider.SetUseAutoTicks(TRUE);
    slider.SetTickFrequency(0);
    // No room for a track: every value sits at the start, and neither a drag nor a jump moves it.
    slider.MoveWindow(0, 0, 50, 40);
    guitest::Drag(slider, QPoint(25, 16), QPoint(45, 16));
    slider.SetClickMode(2);
    guitest::Click(slider, QPoint(25, 16));
    EXPECT_EQ(slider.GetPos(), 40);
    EXPECT_TRUE(host.sent.empty());
    // One value only.
    slider.MoveWindow(0, 0, 250, 40);
    // The minimum and maximum may be equal. The span is then zero and the position is forced to 5,
    // which no click, drag or key can change.
    ASSERT_TRUE(slider.SetRange(5, 5));
    guitest::Click(slider, QPoint(100, 16));
    // Leaves the jump mode, so that the drag is tried in the other click mode.
    slider.SetClickMode(1);
    guitest::Drag(slider, QPoint(25, 16), QPoint(200, 16));
    guitest::Key(Qt::Key_End);
    EXPECT_EQ(slider.GetPos(), 5);
    // Ticks every -5 values would run backwards for ever.
    ASSERT_TRUE(slider.SetRange(0, 100));
    slider.SetTickFrequency(-5);
    // The grab makes the slider paint, and painting is where the ticks are walked; the check is as
    // much that it returns at all as that there is a picture.
    EXPECT_FALSE(guitest::Grab(slider).isNull());
}

// No orientation is set, so a new slider is vertical. The track runs from y 225 for 0 up to y 25
// for 100, which makes y = 225 - 2 * value.
TEST(SliderGeometry, AVerticalSliderGrowsUpwards)
{
    tkhost::Host host;
    ASSERT_TRUE(host.Open(100, 300));
    CKivSlider slider;
    ASSERT_TRUE(slider.Create(3, CRect(0, 0, 40, 250), &host));
    slider.SetPos(0);
    EXPECT_EQ(slider.Thumb().GetCenter().y, 225);
    slider.SetPos(100);
    EXPECT_EQ(slider.Thumb().GetCenter().y, 25);
    EXPECT_EQ(slider.Thumb().GetCenter().x, 16);
    // Dragging up raises the value.
    guitest::Drag(slider, QPoint(16, 25), QPoint(16, 125));
    EXPECT_EQ(slider.GetPos(), 50);
}

// The picture: background, the channel in the value colour with its frame, the keyed thumb.
TEST_F(Slider, ShowsChannelAndThumb)
{
    // Colours are written with blue in the high byte, so 0x523E38 is RGB(56, 62, 82).
    QImage expected = guitest::Canvas(250, 40, 0x523E38);
    for (int y = 14; y < 18; ++y)
        for (int x = 25; x < 225; ++x)
            expected.setPixel(x, y, guitest::Pixel(y == 14 || y == 17 || x == 25 || x == 224 ? 0x362925 : 0x0AB4FF));
    // The 11 x 24 thumb centred on (105, 16) has its corner at (105 - 5, 16 - 12) = (100, 4), the
    // offsets used in the loop below.
    const QImage thumb = vt::LoadResourceBitmap(2032);
    ASSERT_EQ(thumb.size(), QSize(11, 24));
    for (int y = 0; y < thumb.height(); ++y)
        for (int x = 0; x < thumb.width(); ++x)
            if ((thumb.pixel(x, y) & 0xFFFFFF) != 0xFF00FF)
                expected.setPixel(100 + x, 4 + y, thumb.pixel(x, y));
    // Moving the focus to the parent is needed for an exact comparison, since a focused slider
    // draws its cue into the picture.
    slider.GetParent()->SetFocus(); // no focus cue
    EXPECT_TRUE(guitest::SameImage(guitest::Grab(slider), expected));
}

// The background and the focus cue take the control's effective colours.
struct SliderColourCase {
    const char* name;
    bool useAmbient;
    COLORREF back;
};

class SliderColours : public Slider, public ::testing::WithParamInterface<SliderColourCase> {};

// Both colours are set in each case and only the flag differs, so the shown colour proves which of
// the two the flag selects.
TEST_P(SliderColours, FollowTheControlBase)
{
    slider.SetAmbientBackColor(RGB(10, 200, 30));
    slider.SetBackColor(RGB(90, 20, 160));
    slider.SetUseAmbientBackColor(GetParam().useAmbient);
    slider.GetParent()->SetFocus();
    const QImage shot = guitest::Grab(slider);
    // Both sampled corners lie clear of the channel and the thumb.
    EXPECT_EQ(guitest::ColourAt(shot, 2, 2), GetParam().back);
    EXPECT_EQ(guitest::ColourAt(shot, 240, 35), GetParam().back);
}

INSTANTIATE_TEST_SUITE_P(Back, SliderColours,
                         ::testing::Values(SliderColourCase{"Ambient", true, RGB(10, 200, 30)},
                                           SliderColourCase{"Own", false, RGB(90, 20, 160)}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Slider, StartsWithItsColourListAndTheSkinsAmbientColours)
{
    CKivSlider fresh;
    EXPECT_EQ(fresh.GetColors(), std::vector<COLORREF>{0xB9A092});
    // Negative indices do not reach into the colour list: -1 answers the ambient background and -2
    // the ambient foreground.
    EXPECT_EQ(fresh.GetColor(-1), 0x523E38u);
    EXPECT_EQ(fresh.GetColor(-2), 0xFFFFFFu);
    EXPECT_TRUE(fresh.HasBitmap(2026)) << "the default thumbs are registered with the control";
}

// The changed properties get values other than the defaults, so a value that was not carried over
// shows up on the second slider.
TEST_F(Slider, ExchangedSkinPropertiesComeBackOnAnotherSlider)
{
    slider.SetUseTickMarks(TRUE);
    slider.SetLineSize(3);
    slider.SetChannelWidth(6);
    slider.SetPageSize(12);
    slider.SetTickFrequency(20);
    slider.SetShiftTickMarks(7);
    slider.SetTickMarkStyle(2);
    slider.SetChannelLeftBottomPos(30);
    QVariantMap bag;
    CPropExchange save(bag, false, true);
    slider.DoPropExchange(&save);
    EXPECT_EQ(bag.value(QStringLiteral("Orientation")).toInt(), 1);
    // The thumb pictures follow the orientation: SetUp made this slider horizontal, which chose
    // 2032.
    EXPECT_EQ(bag.value(QStringLiteral("PictureThumbEnabled")).toInt(), 2032);

    // Starts vertical, so the orientation and the thumbs checked below can only have come from the
    // bag.
    CKivSlider other;
    CPropExchange load(bag, true);
    other.DoPropExchange(&load);
    EXPECT_EQ(other.GetOrientation(), 1);
    // The orientation went through its setter: the horizontal thumbs.
    EXPECT_EQ(other.GetPictureThumbEnabled(), 2032u);
    EXPECT_EQ(other.GetPictureThumbDisabled(), 2033u);
    EXPECT_EQ(other.GetPictureThumbSelected(), 2031u);
    EXPECT_EQ(other.GetUseTickMarks(), TRUE);
    // Never set on the first slider: the exchange must not disturb what was left alone.
    EXPECT_EQ(other.GetUseAutoTicks(), FALSE);
    EXPECT_EQ(other.GetLineSize(), 3);
    EXPECT_EQ(other.GetChannelWidth(), 6);
    EXPECT_EQ(other.GetPageSize(), 12);
    EXPECT_EQ(other.GetTickFrequency(), 20);
    EXPECT_EQ(other.GetShiftChannel(), 0);
    EXPECT_EQ(other.GetShiftTickMarks(), 7);
    EXPECT_EQ(other.GetTickMarkStyle(), 2);
    EXPECT_EQ(other.GetChannelLeftBottomPos(), 30);
}

TEST_F(Slider, ASaveLeavesOutWhatEqualsTheDefaults)
{
    CKivSlider fresh;
    // The only property changed from its default, and so the only one of those checked that may
    // appear in the bag.
    fresh.SetChannelWidth(9);
    QVariantMap bag;
    CPropExchange save(bag, false);
    fresh.DoPropExchange(&save);
    EXPECT_EQ(bag.value(QStringLiteral("ChannelWidth")).toInt(), 9);
    for (const char* key :
         {"UseTickMarks", "LineSize", "Orientation", "PictureThumbEnabled", "ShiftTickMarks", "ChannelLeftBottomPos"})
        EXPECT_FALSE(bag.contains(QString::fromLatin1(key))) << key;
    // What a save left out loads as the default.
    CKivSlider other;
    // Both are moved off their defaults first. If loading merely skipped missing keys, the 3 would
    // remain where 10 is expected.
    other.SetChannelWidth(5);
    other.SetShiftTickMarks(3);
    CPropExchange load(bag, true);
    other.DoPropExchange(&load);
    EXPECT_EQ(other.GetChannelWidth(), 9);
    EXPECT_EQ(other.GetShiftTickMarks(), 10);
}

struct TickPixel {
    int x;
    int y;
    bool tick;
};

// 25 values of 2 pixels put ticks at x 25, 75, 125, 175 and 225. The end ticks cover y 5 to 8,
// those between y 6 to 8, and each is one pixel wide, which the false entries check from the
// outside.
TEST_F(Slider, TicksAtTheEndsAndEveryFrequency)
{
    slider.GetParent()->SetFocus();
    slider.SetUseTickMarks(TRUE);
    slider.SetUseAutoTicks(TRUE);
    slider.SetTickFrequency(25); // every 50 pixels; near side: from y 8 upwards
    const QImage shot = guitest::Grab(slider);
    const TickPixel cases[] = {{25, 8, true},   {25, 5, true},  {25, 4, false}, {225, 8, true}, {225, 5, true},
                               {75, 8, true},   {75, 6, true},  {75, 5, false}, {125, 7, true}, {175, 6, true},
                               {100, 8, false}, {76, 8, false}, {25, 9, false}};
    for (const TickPixel& c : cases)
        EXPECT_EQ(guitest::ColourAt(shot, c.x, c.y), c.tick ? 0xFFFFFFu : 0x523E38u) << c.x << ", " << c.y;
}

} // namespace

namespace {

// The tooltip shown while the cursor rests on the slider goes once the cursor has left it, for a
// disabled slider too (the browser bar's volume slider without a sound device): a jump straight
// onto the window beside it, with no move on the slider's edge between.
class SliderTooltip : public Slider, public ::testing::WithParamInterface<bool> {};

TEST_P(SliderTooltip, GoesWhenTheCursorLeaves)
{
    slider.SetToolTip(QStringLiteral("Change volume"));
    slider.EnableWindow(GetParam() ? TRUE : FALSE);
    guitest::Drain();
    guitest::Move(slider, QPoint(125, 20));
    // The tooltip has to be up first, otherwise its absence later would prove nothing.
    ASSERT_TRUE(guitest::WaitFor([&] { return slider.GetControlTooltip().IsWindowVisible(); }));
    // (280, 50) is inside the 300 x 60 host but outside the 250 x 40 slider.
    guitest::Move(host, QPoint(280, 50));
    // Waits for the window to be destroyed, not just hidden; the handle must be null within two
    // seconds.
    EXPECT_TRUE(
        guitest::WaitFor([&] { return slider.GetControlTooltip().GetSafeHwnd() == nullptr; }, std::chrono::seconds(2)))
        << "the tooltip window stays on the screen";
    EXPECT_FALSE(slider.GetControlTooltip().IsActive());
}

INSTANTIATE_TEST_SUITE_P(EnabledOrNot, SliderTooltip, ::testing::Bool());

} // namespace

namespace {

// The end labels sit centred on the ends of the track as far as the control reaches: a label as
// wide as "-64" at an end close to the edge is drawn whole, the same at both ends.
TEST_F(Slider, WideEndLabelsAreDrawnWholeAtBothEnds)
{
    CKivSlider scale;
    ASSERT_TRUE(scale.Create(22, CRect(0, 0, 160, 36), &host));
    scale.SetOrientation(1);
    scale.SetChannelLeftBottomPos(6);
    scale.SetRange(-7, 7);
    scale.SetUseAmbientForeColor(false);
    scale.SetForeColor(0xFFFFFF);
    scale.SetUseAmbientBackColor(false);
    scale.SetBackColor(0x523E38);
    scale.SetUseAutoTicks(FALSE); // the ends only
    scale.SetUseTickMarks(TRUE);
    scale.SetTickMarkStyle(0);
    // One label for each value from -7 to 7, which makes 15; all but the first and last stay
    // empty.
    QStringList labels(15);
    labels.front() = labels.back() = QStringLiteral("-64");
    scale.SetTickLabels(labels);
    scale.SetShiftTickMarks(15);
    scale.SetShiftChannel(4);
    // 0 is the middle of the range, which keeps the thumb away from the labels at both ends.
    scale.SetPos(0);
    guitest::Drain();
    const QImage shot = guitest::Grab(scale);
    // The white columns at each end: the label's ink.
    const CSize text = [&] {
        CClientDC dc(&scale);
        // The text is measured in the control's own font, and the old font goes back before the
        // device context is released.
        CFont* old = dc.SelectObject(scale.GetFont());
        const CSize size = dc.GetTextExtent(QStringLiteral("-64"));
        dc.SelectObject(old);
        return size;
    }();
    const auto inkColumns = [&](int from, int to) {
        std::vector<int> columns;
        for (int x = from; x < to; ++x) {
            int white = 0;
            // Only the rows of the label are searched. A pixel counts as ink above grey 160; the
            // background comes to about 63, so faint letter edges are left out.
            for (int y = 0; y < std::min<int>(shot.height(), text.cy + 2); ++y)
                white += qGray(shot.pixel(x, y)) > 160;
            columns.push_back(white);
        }
        return columns;
    };
    ASSERT_GT(text.cx, 8);
    // The ink between its first and last inked column.
    const auto trimmed = [](std::vector<int> v) {
        // Strips the empty columns at the end, then those at the front, and keeps gaps between
        // characters. With no ink at all the result is empty, which the check below reports as a
        // missing label.
        while (!v.empty() && v.back() == 0)
            v.pop_back();
        v.erase(v.begin(), std::find_if(v.begin(), v.end(), [](int n) { return n > 0; }));
        return v;
    };
    const std::vector<int> left = trimmed(inkColumns(0, text.cx + 4));
    // A strip as wide as the left one, measured from the right edge: the text width and 4 pixels
    // more.
    const std::vector<int> right = trimmed(inkColumns(shot.width() - text.cx - 4, shot.width()));
    ASSERT_FALSE(left.empty()) << "no label drawn";
    // The ink counts per column are compared without regard to position. A label cut at the edge
    // would lose columns on one side and no longer match.
    EXPECT_EQ(left, right) << "both ends show the same whole label";
}

} // namespace
