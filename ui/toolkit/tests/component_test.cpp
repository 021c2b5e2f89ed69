// CComponent and the toolkit's hooks: hover, presses that end elsewhere, activation, linked
// moves, anchoring, tooltips and the menu pop-up handlers.
#include "common/beeper.h"
#include "ui/toolkit/component.h"
#include "ui/toolkit/tests/toolkit_env.h"

using namespace tktest;

namespace {

// A component window: a child (or, without parent, a top-level popup) that records its callbacks.
class Part : public CWnd, public CComponent {
public:
    // The callbacks are set before CreateEx, so events raised while the window is being created
    // are recorded too.
    Part(Events& events, const std::string& name, CWnd* parent, int x, int y, int w, int h)
        : CComponent(this), enter(events, "enter " + name), leave(events, "leave " + name),
          elsewhere(events, "elsewhere " + name)
    {
        m_pOnMouseEnter = &enter;
        m_pOnMouseLeave = &leave;
        m_pOnReleasedElsewhere = &elsewhere;
        const DWORD style = parent ? WS_CHILD | WS_VISIBLE : WS_POPUP | WS_VISIBLE;
        CreateEx(0, nullptr, u"", style, x, y, w, h, parent ? parent->m_hWnd : nullptr, nullptr);
    }
    // Destroys the window while the recorders still exist, as teardown can still call them.
    ~Part() override { DestroyWindow(); }
    Recorder enter, leave, elsewhere;
};

// A window that is no CComponent, used to see how the hooks treat such children.
class Plain : public CWnd {
public:
    Plain(CWnd* parent, int x, int y, int w, int h)
    {
        CreateEx(0, nullptr, u"", WS_CHILD | WS_VISIBLE, x, y, w, h, parent->m_hWnd, nullptr);
    }
};

class Components : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        InstallComponentHooks();
    }
    static void MoveOver(CWnd& w, int x = 5, int y = 5) { Mouse(w.m_hWnd, QEvent::MouseMove, x, y); }
    static CPoint PosInParent(CWnd& w)
    {
        CRect r;
        w.GetWindowRect(&r);
        w.GetParent()->ScreenToClient(&r);
        return r.TopLeft();
    }
    // Shared by all parts of a test, so the log shows the order of events across components.
    Events events;
};

TEST_F(Components, HoverMovesFromButtonToLabelLeaveFirstAndPlainChildrenCountAsTheirComponent)
{
    Part panel(events, "panel", nullptr, 100, 100, 300, 200);
    Part button(events, "button", &panel, 10, 10, 80, 30);
    Part label(events, "label", &panel, 100, 10, 80, 30);
    Plain inButton(&button, 5, 5, 20, 20);
    Plain bare(&panel, 200, 100, 50, 50);
    MoveOver(bare); // over a plain child of the panel: the panel
    // Drops what creation and the first move logged; the checks below start with the panel
    // hovered.
    events.log.clear();
    // (60, 25) is inside the button but outside inButton, which covers 5 to 25 both ways.
    MoveOver(button, 60, 25);
    MoveOver(label);
    EXPECT_EQ(events.log, (std::vector<std::string>{"leave panel", "enter button", "leave button", "enter label"}));
    events.log.clear();
    // The cursor enters a plain child, yet the event and the sender belong to the button around
    // it.
    MoveOver(inButton);
    EXPECT_EQ(events.log, (std::vector<std::string>{"leave label", "enter button"}));
    EXPECT_EQ(GetHoveredComponent(), &button);
    EXPECT_EQ(button.enter.lastSender, &button);
    events.log.clear();
    MoveOver(inButton, 6, 6); // still the same component
    EXPECT_TRUE(events.log.empty());
}

TEST_F(Components, AHiddenPanelsChildrenChangeNoHoverUntilThePanelShows)
{
    Part back(events, "back", nullptr, 100, 100, 300, 200);
    Part panel(events, "panel", &back, 0, 0, 300, 200);
    panel.ShowWindow(SW_HIDE);
    // Puts the cursor at (50, 50) in back, a point that the hidden panel and each place given to
    // the child before the panel shows would cover.
    MoveOver(back, 50, 50);
    events.log.clear();
    // Built, moved and shown inside the hidden panel, under the cursor: nothing the cursor is over.
    Part child(events, "child", &panel, 0, 0, 300, 200);
    child.MoveWindow(10, 10, 200, 150);
    child.ShowWindow(SW_HIDE);
    child.ShowWindow(SW_SHOW);
    EXPECT_TRUE(events.log.empty());
    EXPECT_EQ(GetHoveredComponent(), &back);
    // Once the panel is shown, its child's next move finds the child under the cursor.
    panel.ShowWindow(SW_SHOW);
    child.MoveWindow(0, 0, 300, 200);
    // The log was not cleared after the panel was shown, so this also proves that showing it
    // logged nothing by itself: there is no "enter panel".
    EXPECT_EQ(events.log, (std::vector<std::string>{"leave back", "enter child"}));
    // A visible child that moves away leaves its parent under the cursor.
    events.log.clear();
    // The child now starts at (200, 150), away from the cursor at (50, 50), so the hover changes
    // without any mouse move.
    child.MoveWindow(200, 150, 50, 40);
    EXPECT_EQ(events.log, (std::vector<std::string>{"leave child", "enter panel"}));
}

TEST_F(Components, APressReleasedOverAnotherWindowFiresOnce)
{
    Part panel(events, "panel", nullptr, 100, 100, 300, 200);
    Part button(events, "button", &panel, 10, 10, 80, 30);
    Plain other(&panel, 150, 100, 50, 50);
    Mouse(button.m_hWnd, QEvent::MouseButtonPress, 5, 5, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(GetPressedComponent(), &button);
    // Qt sends the release to the pressed widget; the cursor is over the other window.
    Mouse(other.m_hWnd, QEvent::MouseButtonRelease, 5, 5, Qt::LeftButton, Qt::NoButton, button.m_hWnd);
    EXPECT_EQ(button.elsewhere.count, 1);
    // Unlike the hover callbacks, this one passes no sender.
    EXPECT_EQ(button.elsewhere.lastSender, nullptr);
    EXPECT_EQ(GetPressedComponent(), nullptr);

    Mouse(button.m_hWnd, QEvent::MouseButtonPress, 5, 5, Qt::LeftButton, Qt::LeftButton);
    Mouse(button.m_hWnd, QEvent::MouseButtonRelease, 6, 6, Qt::LeftButton, Qt::NoButton);
    // The second press ends inside the button, so the count stays at 1 from the first one.
    EXPECT_EQ(button.elsewhere.count, 1);
}

TEST_F(Components, DeactivationLeavesAndActivationEntersUnderTheCursor)
{
    Part panel(events, "panel", nullptr, 100, 100, 300, 200);
    Part label(events, "label", &panel, 100, 10, 80, 30);
    MoveOver(label);
    events.log.clear();
    // Deactivating the top window clears the hover of a child inside it, although the cursor has
    // not moved.
    panel.SendMessage(WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), 0);
    EXPECT_EQ(events.log, (std::vector<std::string>{"leave label"}));
    EXPECT_EQ(GetHoveredComponent(), nullptr);
    // Activation looks up the component under the resting cursor, so the label is entered again
    // without a mouse move.
    panel.SendMessage(WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 0), 0);
    EXPECT_EQ(events.log, (std::vector<std::string>{"leave label", "enter label"}));
    EXPECT_EQ(GetHoveredComponent(), &label);
}

TEST_F(Components, ARingOfLinkedComponentsMovesEachOnce)
{
    Part panel(events, "panel", nullptr, 100, 100, 300, 200);
    Part a(events, "a", &panel, 10, 10, 20, 20), b(events, "b", &panel, 50, 10, 20, 20),
        c(events, "c", &panel, 90, 10, 20, 20);
    a.LinkComponent(&b);
    b.LinkComponent(&c);
    c.LinkComponent(&a);
    a.LinkComponent(&b); // not repeated
    // a asked for b alone but counts two links, so the call made on c registered with a as well,
    // and the repeated call added nothing.
    EXPECT_EQ(a.GetLinked().size(), 2u);
    // In a ring each part can be reached by two ways. Moving each by (5, 7) exactly once takes b
    // from (50, 10) to (55, 17); a second visit would show as a doubled offset.
    a.MoveBy(5, 7);
    EXPECT_EQ(PosInParent(a), CPoint(15, 17));
    EXPECT_EQ(PosInParent(b), CPoint(55, 17));
    EXPECT_EQ(PosInParent(c), CPoint(95, 17));
    // The moving marks must be cleared afterwards, ready for the next move.
    EXPECT_FALSE(a.IsMoving() || b.IsMoving() || c.IsMoving());
    // MoveTo passes on the difference, not the target: b goes from (55, 17) to (60, 30), so a and
    // c also move by (5, 13).
    b.MoveTo(CPoint(60, 30));
    EXPECT_EQ(PosInParent(a), CPoint(20, 30));
    EXPECT_EQ(PosInParent(c), CPoint(100, 30));
}

TEST_F(Components, ADestroyedComponentLeavesNoPointersBehind)
{
    Part panel(events, "panel", nullptr, 100, 100, 300, 200);
    Part a(events, "a", &panel, 10, 10, 20, 20);
    {
        // b lives in this inner scope so that it is destroyed while hovered and still linked to a.
        Part b(events, "b", &panel, 50, 10, 20, 20);
        a.LinkComponent(&b);
        MoveOver(b);
        EXPECT_EQ(GetHoveredComponent(), &b);
    }
    EXPECT_EQ(GetHoveredComponent(), nullptr);
    EXPECT_TRUE(a.GetLinked().empty());
    // Moving a walks its links again and would touch the destroyed b if its pointer had stayed.
    a.MoveBy(1, 0);
    EXPECT_EQ(PosInParent(a), CPoint(11, 10));
}

TEST_F(Components, AnchoredChildrenFollowTheirResizedComponentParent)
{
    Part panel(events, "panel", nullptr, 100, 100, 300, 200);
    Part right(events, "right", &panel, 250, 10, 40, 20);
    Part stretch(events, "stretch", &panel, 10, 50, 100, 20);
    Part bottom(events, "bottom", &panel, 10, 170, 40, 20);
    right.SetAnchor(ANCHOR_RIGHT);
    stretch.SetAnchor(ANCHOR_LEFT | ANCHOR_RIGHT);
    bottom.SetAnchor(ANCHOR_BOTTOM);
    // The panel grows by 40 in width and 30 in height; the expected rectangles below follow from
    // these two numbers.
    panel.MoveWindow(100, 100, 340, 230);
    CRect r;
    right.GetWindowRect(&r);
    panel.ScreenToClient(&r);
    EXPECT_EQ(r, CRect(290, 10, 330, 30)); // follows the right edge, keeps its width
    stretch.GetWindowRect(&r);
    panel.ScreenToClient(&r);
    // The left edge stays at 10 and the right one goes from 110 to 150. With no vertical anchor
    // the top stays at 50.
    EXPECT_EQ(r, CRect(10, 50, 150, 70)); // both edges: stretches
    bottom.GetWindowRect(&r);
    panel.ScreenToClient(&r);
    // Just the bottom anchor is set, so the top moves from 170 to 200 while the left edge and the
    // size stay.
    EXPECT_EQ(r, CRect(10, 200, 50, 220));
}

TEST_F(Components, ShowTooltipBeepsAndShowsForASecondButAnEmptyTextOnlyHides)
{
    Part panel(events, "panel", nullptr, 100, 100, 300, 200);
    // The beeper outlives a test, so one may exist already; the check for no beep is possible only
    // when there was none before.
    const bool hadBeeper = GetWarningBeeper() != nullptr;
    panel.ShowTooltip(QString(), 10, 10);
    EXPECT_FALSE(panel.GetTooltip().IsActive());
    if (!hadBeeper) {
        EXPECT_EQ(GetWarningBeeper(), nullptr); // no beep
    }
    panel.ShowTooltip(QStringLiteral("Refused: /"), 10, 10);
    EXPECT_NE(GetWarningBeeper(), nullptr);
    EXPECT_TRUE(panel.GetTooltip().IsActive());
    EXPECT_EQ(panel.GetTooltip().GetHideDelay(), 1000);
    // Text of nothing but spaces counts as empty and hides the tooltip that is still showing.
    panel.ShowTooltip(QStringLiteral("   "), 10, 10);
    EXPECT_FALSE(panel.GetTooltip().IsActive());
}

// Keeps the popup pointer as it came, so it may be compared only while the menu object exists.
class MenuRecorder final : public INotifySystemMenu {
public:
    void Notify(void* sender, CMenu* popup, LONG index, bool systemMenu) override
    {
        calls.push_back({sender, popup, index, systemMenu});
    }
    struct Call {
        void* sender;
        CMenu* popup;
        LONG index;
        bool systemMenu;
    };
    std::vector<Call> calls;
};

TEST_F(Components, MenuPopupsReachTheGlobalHandlers)
{
    Part panel(events, "panel", nullptr, 100, 100, 300, 200);
    MenuRecorder onInit, onUninit;
    SetMenuPopupHandlers(&onInit, &onUninit);
    CMenu menu;
    // No real menu is needed: attaching an invented handle lets the hook find this CMenu object
    // from the handle in the message.
    menu.Attach(reinterpret_cast<HMENU>(0x5150));
    // The low word of lParam is the index, 3, and a high word other than 0 marks the system menu.
    panel.SendMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu.m_hMenu), MAKELPARAM(3, 1));
    panel.SendMessage(WM_UNINITMENUPOPUP, 0x7777, MAKELPARAM(2, 0));
    // The handlers are reset before the first ASSERT, which would leave the test early with global
    // pointers to local recorders still set.
    SetMenuPopupHandlers(nullptr, nullptr);
    // Detached so that the CMenu destructor does not try to destroy the invented handle.
    menu.Detach();
    ASSERT_EQ(onInit.calls.size(), 1u);
    EXPECT_EQ(onInit.calls[0].popup, &menu);
    EXPECT_EQ(onInit.calls[0].index, 3);
    EXPECT_TRUE(onInit.calls[0].systemMenu);
    EXPECT_EQ(onInit.calls[0].sender, nullptr);
    ASSERT_EQ(onUninit.calls.size(), 1u);
    EXPECT_EQ(onUninit.calls[0].popup, nullptr); // no object for that handle
    EXPECT_FALSE(onUninit.calls[0].systemMenu);
}

} // namespace
