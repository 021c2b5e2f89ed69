// The scroll bar as a user meets it: the wheel, page and line steps by mouse and keys, dragging
// the thumb, and program positions that tell nothing.
#include <gtest/gtest.h>

#include <QStyle>
#include <QStyleOptionSlider>

#include <string>

#include "ui/qthosted/guitests/host.h"
#include "ui/qthosted/qtcontrol.h"
#include "ui/qthosted/scrollbar.h"

namespace {

using qthost::Host;

// Writes one letter per callback, the value after long ones: "N" next line, "p" previous page...
struct Journal : INotifyEvent {
    // Points at the fixture's one string, which the journals share, so the letters stand in the
    // order in which the callbacks came.
    std::string* log;
    char tag;
    Journal(std::string* l, char t) : log(l), tag(t) {}
    void Notify(void*) override { *log += tag; }
};
struct LongJournal : INotifyLongEvent {
    std::string* log;
    char tag;
    LongJournal(std::string* l, char t) : log(l), tag(t) {}
    // The blank after the number ends the entry, so "v51 L" reads as the value 51 followed by a
    // line step.
    void Notify(void*, LONG value) override { *log += tag + std::to_string(value) + " "; }
};

class ScrollBar : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(host.Open(320, 200));
        // 1 makes the bar horizontal and 0 vertical, as the key test below shows with Left and
        // Right against Up and Down.
        bar.SetOrientation(1);
        ASSERT_TRUE(bar.Create(61, CRect(10, 10, 310, 30), &host));
        bar.setRange(0, 100);
        bar.setPageStep(10);
        bar.setSingleStep(1);
        // The callbacks are hooked up only after the range and the steps are set, so nothing from
        // that setup can get into the log.
        bar.m_pOnValueChanged = &valueChanged;
        bar.m_pOnPrevPage = &prevPage;
        bar.m_pOnNextPage = &nextPage;
        bar.m_pOnPrevLine = &prevLine;
        bar.m_pOnNextLine = &nextLine;
        bar.m_pOnSliderMoved = &moved;
        bar.m_pOnSliderPressed = &pressed;
        bar.m_pOnSliderReleased = &released;
        guitest::Drain();
    }
    void TearDown() override
    {
        // Members are destroyed in reverse order, the bar first and the journals and the log last.
        // Clearing the pointers beforehand keeps the bar's end from calling back into a test that
        // is over.
        bar.m_pOnValueChanged = bar.m_pOnSliderMoved = nullptr;
        bar.m_pOnPrevPage = bar.m_pOnNextPage = bar.m_pOnPrevLine = bar.m_pOnNextLine = nullptr;
        bar.m_pOnSliderPressed = bar.m_pOnSliderReleased = nullptr;
    }
    // Asks the style where a part of the bar lies, in the bar's own coordinates. The answer
    // depends on the slider position of this moment, so a test has to ask again after each step
    // that moves the thumb.
    QRect Part(QStyle::SubControl part) const
    {
        QStyleOptionSlider option;
        option.initFrom(&bar);
        option.orientation = bar.orientation();
        option.minimum = bar.minimum();
        option.maximum = bar.maximum();
        option.sliderPosition = bar.sliderPosition();
        option.sliderValue = bar.value();
        option.singleStep = bar.singleStep();
        option.pageStep = bar.pageStep();
        option.upsideDown = bar.invertedAppearance();
        return bar.style()->subControlRect(QStyle::CC_ScrollBar, &option, part, &bar);
    }
    std::string log;
    LongJournal valueChanged{&log, 'v'};
    Journal prevPage{&log, 'p'};
    Journal nextPage{&log, 'P'};
    Journal prevLine{&log, 'l'};
    Journal nextLine{&log, 'L'};
    LongJournal moved{&log, 'm'};
    Journal pressed{&log, '['};
    Journal released{&log, ']'};
    Host host;
    CKivScrollBar bar;
};

TEST_F(ScrollBar, TheWheelTellsLineStepsAndMovesNothing)
{
    // The click is made for the focus alone. It may also page the bar, so the position and the log
    // are set afresh before the cases start.
    guitest::Click(bar, QPoint(150, 10));
    ASSERT_EQ(::GetFocus(), bar.m_hWnd);
    bar.SetPos(50);
    log.clear();
    // One notch is 120, so -240 tells two next lines and 60, half a notch, tells nothing. The
    // cases run on one bar and would show a half that is simply carried over: 60 + 120 leaves 60,
    // and the -120 after it would come to -60 and tell no "L".
    const std::pair<int, std::string> cases[] = {{-240, "LL"}, {60, ""}, {120, "l"}, {-120, "L"}, {360, "lll"}};
    for (const auto& [delta, expected] : cases) {
        log.clear();
        guitest::Wheel(bar, QPoint(150, 10), delta);
        EXPECT_EQ(log, expected) << delta;
        EXPECT_EQ(bar.value(), 50) << delta;
    }
}

TEST_F(ScrollBar, ClicksBesideTheThumbArePageStepsAndArrowsLineSteps)
{
    bar.SetPos(50);
    log.clear();
    const QRect after = Part(QStyle::SC_ScrollBarAddPage);
    guitest::Click(bar, after.center());
    // A click tells the page step first and the value after it: "P", then 50 + 10 = 60. The keys
    // do it the other way round.
    EXPECT_EQ(log, "Pv60 ");
    log.clear();
    // Measured again because the thumb now stands at 60; the page back gives 60 - 10 = 50.
    const QRect before = Part(QStyle::SC_ScrollBarSubPage);
    guitest::Click(bar, before.center());
    EXPECT_EQ(log, "pv50 ");
    log.clear();
    guitest::Click(bar, Part(QStyle::SC_ScrollBarAddLine).center());
    EXPECT_EQ(log, "Lv51 ");
}

TEST_F(ScrollBar, KeysStepAndTellTheLineCallbacksOfTheirOrientation)
{
    struct Case {
        int orientation;
        int key;
        std::string expected;
        int value;
    };
    // With keys the value comes first and the step after it. Every case starts at 50, so a line
    // gives 51 or 49 and a page 60 or 40.
    const Case cases[] = {
        {1, Qt::Key_Right, "v51 L", 51},
        {1, Qt::Key_Left, "v49 l", 49},
        {1, Qt::Key_PageDown, "v60 P", 60},
        {1, Qt::Key_PageUp, "v40 p", 40},
        {0, Qt::Key_Down, "v51 L", 51},
        {0, Qt::Key_Up, "v49 l", 49},
        // A vertical bar still moves on Left and Right but tells no line step.
        {0, Qt::Key_Right, "v51 ", 51},
    };
    for (const Case& c : cases) {
        bar.SetOrientation(c.orientation);
        bar.SetFocus();
        // Puts each case back to 50, since the one before has moved the bar; the log is cleared
        // only after that.
        ASSERT_TRUE(bar.SetPos(50));
        log.clear();
        guitest::Key(c.key);
        EXPECT_EQ(log, c.expected) << c.key;
        EXPECT_EQ(bar.value(), c.value) << c.key;
    }
}

TEST_F(ScrollBar, DraggingTheThumbTellsPressMovesAndRelease)
{
    bar.SetPos(0);
    log.clear();
    const QRect thumb = Part(QStyle::SC_ScrollBarSlider);
    // Goes 60 pixels along the bar. The value this gives depends on the thumb and groove of the
    // style, so the checks ask only for the frame of press and release, for some move and value
    // between them, and for a position above 0.
    guitest::Drag(bar, thumb.center(), thumb.center() + QPoint(60, 0), 2);
    // Asserted first because front() and back() must not be called on an empty string.
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log.front(), '[');
    EXPECT_EQ(log.back(), ']');
    EXPECT_NE(log.find('m'), std::string::npos);
    EXPECT_NE(log.find('v'), std::string::npos);
    EXPECT_GT(bar.value(), 0);
}

TEST_F(ScrollBar, ProgramPositionsTellNothing)
{
    // TRUE means that the position is valid, not that something changed.
    EXPECT_TRUE(bar.SetPos(0)); // the current value
    EXPECT_TRUE(bar.SetPos(30));
    EXPECT_EQ(bar.value(), 30);
    // A position outside 0 to 100 is refused and not clamped, as QScrollBar::setValue would do
    // with 101 by going to 100. The 30 stays.
    EXPECT_FALSE(bar.SetPos(101));
    EXPECT_FALSE(bar.SetPos(-1));
    EXPECT_EQ(bar.value(), 30);
    EXPECT_EQ(log, "");
    // The user's next step is told again.
    bar.SetFocus();
    guitest::Key(Qt::Key_Right);
    EXPECT_EQ(log, "v31 L");
}

TEST(ScrollBarPlacement, APlaceholderWithSbsVertBecomesAVerticalBarOfItsWidth)
{
    // CreateEx looks a window class up by its name, so the classes are registered before the
    // placeholders are made.
    RegisterKivQtPlaceholderClasses();
    Host host;
    ASSERT_TRUE(host.Open(200, 200));
    CWnd vertical;
    CWnd horizontal;
    ASSERT_TRUE(vertical.CreateEx(0, u"ScrollBar", u"", WS_CHILD | WS_VISIBLE | WS_BORDER | SBS_VERT,
                                  CRect(170, 0, 187, 150), &host, 3));
    ASSERT_TRUE(horizontal.CreateEx(0, u"ScrollBar", u"", WS_CHILD | WS_VISIBLE, CRect(0, 160, 150, 175), &host, 4));
    CKivScrollBar a;
    CKivScrollBar b;
    // The placeholders are found by their control ids, 3 for the vertical one and 4 for the one
    // without SBS_VERT, which becomes horizontal.
    ASSERT_TRUE(a.SubclassDlgItem(3, &host));
    ASSERT_TRUE(b.SubclassDlgItem(4, &host));
    EXPECT_EQ(a.orientation(), Qt::Vertical);
    // The thickness is measured across the bar: 187 - 170 = 17 is the width of the vertical one,
    // 175 - 160 = 15 the height of the horizontal one.
    EXPECT_EQ(a.GetThickness(), 17);
    // The placeholder was made with WS_BORDER; the bar that takes its place has lost it.
    EXPECT_EQ(a.GetStyle() & WS_BORDER, 0u);
    EXPECT_EQ(b.orientation(), Qt::Horizontal);
    EXPECT_EQ(b.GetThickness(), 15);
    EXPECT_EQ(a.QScrollBar::size(), QSize(17, 150));
}

TEST(ScrollBarPalette, TheDisabledGroupFollowsTheFlag)
{
    const QPalette withFlag = BuildScrollBarPalette(true);
    const QPalette without = BuildScrollBarPalette(false);
    EXPECT_EQ(withFlag.color(QPalette::Active, QPalette::Window), CKivQTControl::ToQColor(0x6C5349));
    // With the flag, a disabled button has the colour of the active window; without it, a darker
    // one of its own. Both sides of the comparison go through ToQColor, so the byte order of the
    // numbers does not matter here.
    EXPECT_EQ(withFlag.color(QPalette::Disabled, QPalette::Button), CKivQTControl::ToQColor(0x6C5349));
    EXPECT_EQ(without.color(QPalette::Disabled, QPalette::Button), CKivQTControl::ToQColor(0x523E38));
    EXPECT_EQ(without.color(QPalette::Disabled, QPalette::ButtonText), CKivQTControl::ToQColor(0x362925));
}

} // namespace
