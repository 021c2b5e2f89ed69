// The hosting base as a dialog meets it: taking a placeholder's place, the focus and its
// notifications through real clicks, and the skin reaching the widget's pixels.
#include <gtest/gtest.h>

#include <QPainter>

#include "platform/ui/winuser.h"
#include "ui/qthosted/guitests/host.h"
#include "ui/qthosted/qtcontrol.h"

namespace {

using qthost::Host;

// A hosted frame that paints its palette's base colour, so the pixels show the palette in use.
class CTestControl : public CKivQTControl, public QFrame {
public:
    // AttachWidget is called in the body, when both bases exist: CKivQTControl is constructed
    // before QFrame and could not use the widget in its own constructor.
    CTestControl()
    {
        setFrameShape(QFrame::Box);
        AttachWidget();
    }
    // Detaches while the widget is still whole. After this body QFrame is destroyed first, so the
    // control base outlives it for a moment.
    ~CTestControl() override { DetachWidget(); }
    QWidget* GetWidget() const override { return const_cast<CTestControl*>(this); }
    QFrame* GetFrame() const override { return const_cast<CTestControl*>(this); }
    bool SubclassDlgItem(UINT id, CWnd* parent) override { return ReplaceDlgItem(id, parent, u"Edit"); }
    // Counts the builds and, on request, calls Redraw from inside one to provoke a recursion.
    void BuildPalette() override
    {
        ++builds;
        if (redrawInside)
            Redraw();
        CKivQTControl::BuildPalette();
    }
    int builds = 0;
    bool redrawInside = false;

protected:
    // Fills the whole area without calling QFrame's painting, so no frame line or text can disturb
    // the sampled pixels.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), palette().color(QPalette::Base));
    }
};

// The host records only WM_NOTIFY here. Placeholder() makes the "Edit" windows that a control can
// replace, while the controls themselves are local to each test and so go before the host.
class QtControl : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterKivQtPlaceholderClasses();
        host.watched = {WM_NOTIFY};
        ASSERT_TRUE(host.Open(300, 200));
    }
    HWND Placeholder(UINT id, DWORD style, const CRect& rect)
    {
        CWnd* item = new CWnd; // freed with its window by the test's end
        items.emplace_back(item);
        EXPECT_TRUE(item->CreateEx(0, u"Edit", u"", WS_CHILD | WS_VISIBLE | style, rect, &host, id));
        return item->m_hWnd;
    }
    Host host;
    // Declared after host and so destroyed before it, children ahead of their parent.
    std::vector<std::unique_ptr<CWnd>> items;
};

TEST_F(QtControl, TakesThePlaceholdersPlaceBetweenItsNeighbours)
{
    const HWND before = Placeholder(1, 0, CRect(0, 0, 20, 20));
    // Two styles with different fates: the border is dropped, whereas the disabled state passes to
    // the control.
    const HWND item = Placeholder(2, WS_BORDER | WS_DISABLED, CRect(30, 40, 130, 64));
    const HWND after = Placeholder(3, 0, CRect(0, 100, 20, 120));
    CTestControl control;
    ASSERT_TRUE(control.SubclassDlgItem(2, &host));
    guitest::Drain();

    EXPECT_FALSE(::IsWindow(item));
    EXPECT_EQ(::GetDlgItem(host, 2), control.m_hWnd);
    // Stacked between the placeholder's neighbours (Qt lists children bottom first).
    const QObjectList& stack = vt::ui::WidgetOf(host)->children();
    const auto at = [&](HWND h) { return stack.indexOf(vt::ui::WidgetOf(h)); };
    // Window 3 is at the bottom and window 1 on top, so the control has to have an index between
    // theirs.
    EXPECT_LT(at(after), at(control));
    EXPECT_LT(at(control), at(before));
    EXPECT_EQ(control.GetStyle() & WS_BORDER, 0u);
    EXPECT_NE(control.GetStyle() & WS_CHILD, 0u);
    CRect rc;
    ::GetWindowRect(control, &rc);
    host.ScreenToClient(&rc);
    EXPECT_EQ(rc, CRect(30, 40, 130, 64));
    // The frame fills its hosting window from that window's own origin: 130 - 30 = 100 wide and 64
    // - 40 = 24 high.
    EXPECT_EQ(control.QFrame::geometry(), QRect(0, 0, 100, 24));

    // Disabled like the placeholder, and painted with the disabled group: UsePalette off takes
    // colour-list entry 14 for the base.
    EXPECT_FALSE(control.IsEnabled());
    EXPECT_FALSE(control.QFrame::isEnabled());
    const QImage shown = guitest::Grab(host);
    EXPECT_EQ(guitest::ColourAt(shown, 60, 50), control.GetColors()[14]);
    // The setter alone must bring the new colour to the screen; no Redraw is called here.
    control.SetDisabledBackColor(RGB(10, 200, 30));
    EXPECT_EQ(guitest::ColourAt(guitest::Grab(host), 60, 50), RGB(10, 200, 30));
}

TEST_F(QtControl, AnEnabledControlShowsTheAmbientBackgroundAsItsBase)
{
    CTestControl control;
    ASSERT_TRUE(control.Create(7, CRect(10, 10, 110, 40), &host));
    guitest::Drain();
    EXPECT_EQ(control.GetColors().size(), 17u);
    EXPECT_EQ(control.GetColors()[1], 0xFFFFFFu); // the ambient foreground
    // Blue is in the high byte, so 0x523E38 is RGB(56, 62, 82).
    EXPECT_EQ(guitest::ColourAt(guitest::Grab(host), 50, 25), 0x523E38u);
    control.SetAmbientBackColor(RGB(200, 100, 50));
    EXPECT_EQ(guitest::ColourAt(guitest::Grab(host), 50, 25), RGB(200, 100, 50));
}

TEST_F(QtControl, ObjectNameAndWindowTextTakeUnderscoresForPoints)
{
    CTestControl control;
    ASSERT_TRUE(control.Create(7, CRect(10, 10, 110, 40), &host));
    control.SetObjectName(u"Archive.ctlLocation");
    EXPECT_EQ(control.QFrame::objectName(), QStringLiteral("Archive_ctlLocation"));
    EXPECT_EQ(guitest::FindByText(host, QStringLiteral("Archive_ctlLocation")), control.m_hWnd);
}

TEST_F(QtControl, ClickingIntoTheWidgetMovesTheFocusAndTellsBothParents)
{
    CTestControl first;
    CTestControl second;
    ASSERT_TRUE(first.Create(7, CRect(10, 10, 110, 40), &host));
    ASSERT_TRUE(second.Create(8, CRect(10, 60, 110, 90), &host));
    guitest::Drain();

    // Two focuses have to agree after each click: the window that ::GetFocus names and the widget
    // that has Qt's focus.
    guitest::Click(first, QPoint(20, 10));
    EXPECT_EQ(::GetFocus(), first.m_hWnd);
    EXPECT_TRUE(first.QFrame::hasFocus());
    guitest::Click(second, QPoint(20, 10));
    EXPECT_EQ(::GetFocus(), second.m_hWnd);
    EXPECT_TRUE(second.QFrame::hasFocus());

    std::vector<std::pair<UINT_PTR, int>> seen;
    for (const qthost::Sent& s : host.Of(WM_NOTIFY))
        seen.emplace_back(s.wParam, s.code);
    // The first control reports its loss before the second reports its gain, and wParam names the
    // control concerned.
    const std::vector<std::pair<UINT_PTR, int>> expected{{7, NM_SETFOCUS}, {7, NM_KILLFOCUS}, {8, NM_SETFOCUS}};
    EXPECT_EQ(seen, expected);
}

TEST_F(QtControl, FocusLeavingTheWidgetReachesItsWindow)
{
    // Records both leave messages and passes them on, so the check also shows that the child
    // variant is not sent when the focus goes to another control.
    struct Leaving : CTestControl {
        std::vector<UINT> leaves;
        LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
        {
            if (message == WM_KIVQT_FOCUSLEAVE || message == WM_KIVQT_FOCUSLEAVECHILD)
                leaves.push_back(message);
            return CTestControl::WindowProc(message, wParam, lParam);
        }
    } control;
    CTestControl other;
    ASSERT_TRUE(control.Create(7, CRect(10, 10, 110, 40), &host));
    ASSERT_TRUE(other.Create(8, CRect(10, 60, 110, 90), &host));
    control.SetFocus();
    guitest::Drain();
    EXPECT_TRUE(control.leaves.empty());
    guitest::Click(other, QPoint(20, 10));
    EXPECT_EQ(control.leaves, std::vector<UINT>{WM_KIVQT_FOCUSLEAVE});
    // Leaving for no window at all also takes Qt's focus away.
    other.SetFocus();
    ::SetFocus(nullptr);
    guitest::Drain();
    EXPECT_FALSE(other.QFrame::hasFocus());
}

TEST_F(QtControl, FrameShadowKeepsTheShape)
{
    CTestControl control;
    // 7 and 0 both give a plain shadow. The cases run on one control, so each also has to replace
    // the shadow set before it.
    const std::pair<int, QFrame::Shadow> cases[] = {
        {1, QFrame::Raised}, {2, QFrame::Sunken}, {7, QFrame::Plain}, {0, QFrame::Plain}};
    for (const auto& [kind, shadow] : cases) {
        control.SetFrameShadow(kind);
        EXPECT_EQ(control.frameShadow(), shadow) << kind;
        EXPECT_EQ(control.frameShape(), QFrame::Box) << kind;
    }
}

TEST_F(QtControl, FocusModeSetsPolicyAndFocusCue)
{
    CTestControl control;
    struct Case {
        int kind;
        int useFocus;
        Qt::FocusPolicy policy;
    };
    // 9 has no mode of its own here and gives the same as 2. The focus value is 0 for no focus, 1
    // for Tab only and 2 for the others.
    const Case cases[] = {{0, 1, Qt::TabFocus}, {1, 2, Qt::ClickFocus},  {3, 2, Qt::WheelFocus},
                          {4, 0, Qt::NoFocus},  {2, 2, Qt::StrongFocus}, {9, 2, Qt::StrongFocus}};
    for (const Case& c : cases) {
        control.SetFocusMode(c.kind);
        EXPECT_EQ(control.GetUseFocus(), c.useFocus) << c.kind;
        EXPECT_EQ(control.focusPolicy(), c.policy) << c.kind;
    }
}

TEST_F(QtControl, ARedrawFromWithinThePaletteBuildDoesNotBuildAgain)
{
    CTestControl control;
    control.redrawInside = true;
    // Reset because construction may already have built a palette. Redraw builds the palette,
    // which calls Redraw again; unless the inner call is stopped, this would never end.
    control.builds = 0;
    control.Redraw();
    EXPECT_EQ(control.builds, 1);
}

} // namespace
