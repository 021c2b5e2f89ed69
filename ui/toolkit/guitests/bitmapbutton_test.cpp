// The picture button driven as a user drives it: clicks, check boxes, press-and-hold, the space
// bar, hover and capture, the picture of each state, the check messages, the disabled look and
// the text beside the picture; its skin keys come back through the property exchange.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <vector>

#include "platform/ui/resource.h"
#include "ui/toolkit/bitmapbutton.h"
#include "ui/toolkit/guitests/controlhost.h"
#include "ui/toolkit/guitests/pictures.h"
#include "ui/toolkit/propexchange.h"

namespace {

// Smaller than the 40 by 20 rectangle the fixture creates the button with, so a test can tell
// which of the two gave the button its size.
constexpr int kW = 24;
constexpr int kH = 16;
// One colour per picture, ids 9401 to 9408.
enum Picture : UINT {
    // The ids must stay consecutive and in the order of kColours, because ColourOf uses the
    // distance from kUp as the index.
    kUp = 9401,
    kDown,
    kSelected,
    kDownAndSelected,
    kIntermediate,
    kRollover,
    kDisabled,
    kDisabledAndSelected
};
// The colours all differ, so a single pixel is enough to tell which picture is showing.
const COLORREF kColours[] = {RGB(200, 0, 0),   RGB(0, 200, 0),     RGB(0, 0, 200),     RGB(200, 200, 0),
                             RGB(0, 200, 200), RGB(250, 250, 250), RGB(120, 120, 120), RGB(150, 0, 150)};

// For kSelected the index is 9403 - 9401 = 2, which gives RGB(0, 0, 200). There is no range check:
// only ids from 9401 to 9408 may be passed.
COLORREF ColourOf(UINT picture)
{
    return kColours[picture - kUp];
}

void AddPictures()
{
    // Static, because the resource folder is registered for the process and its files must outlast
    // the test that wrote them.
    static QTemporaryDir dir;
    static bool done = false;
    if (done)
        return;
    QDir(dir.path()).mkpath(QStringLiteral("bitmaps"));
    for (UINT id = kUp; id <= kDisabledAndSelected; ++id)
        ASSERT_TRUE(guitest::Canvas(kW, kH, ColourOf(id)).save(dir.path() + QStringLiteral("/bitmaps/%1.png").arg(id)));
    // Reached only when all eight pictures were saved. A failed save leaves the function early
    // with done still false, so the next test tries again.
    vt::AddResourceFolder(dir.path());
    done = true;
}

// Keeps the notices in order, so a test can compare the whole sequence and not just the last
// state.
struct Pushes final : INotifyBooleanEvent {
    std::vector<bool> seen;
    void Notify(void*, bool down) override { seen.push_back(down); }
};
struct Checks final : INotifyCheckedStateEvent {
    std::vector<LONG> seen;
    void Notify(void*, LONG state) override { seen.push_back(state); }
};
struct Count final : INotifyEvent {
    int n = 0;
    void Notify(void*) override { ++n; }
};

// Gives each test a fresh host window and a fresh button in it. The tests send input through
// guitest, drain the events, then look at the pixel in the middle of the button and at the
// messages the host recorded.
class Button : public ::testing::Test {
protected:
    void SetUp() override
    {
        AddPictures();
        host.watched = {WM_KIVBUTTON_CLICKED, WM_KIVBUTTON_PUSHED, WM_KIVBUTTON_CHECKED, WM_KIVBUTTON_CHECKLISTENER,
                        WM_COMMAND};
        ASSERT_TRUE(host.Open(240, 120));
        // The id 50 comes back as wParam of the click message. The rectangle is 40 by 20, larger
        // than the pictures.
        ASSERT_TRUE(button.Create(50, CRect(20, 20, 60, 40), &host));
        // With the frame look off, the button takes its size and its look from the pictures; the
        // frame test turns it on again.
        button.SetUseDrawFrame(FALSE);
        button.SetUseAllButtonRegions(TRUE);
        // No rollover picture is set here. It would change what shows under the cursor and make
        // the button hold the capture, so the tests that want this set it themselves.
        button.SetPictureUp(kUp);
        button.SetPictureDown(kDown);
        button.SetPictureSelected(kSelected);
        button.SetPictureDownAndSelected(kDownAndSelected);
        button.SetPictureIntermediate(kIntermediate);
        button.SetPictureDisabled(kDisabled);
        button.SetPictureDisabledAndSelected(kDisabledAndSelected);
        // The test before may have left the cursor on the spot where this one moves it first:
        // Qt drops a move that goes nowhere, so the button would never see the cursor come.
        guitest::Move(host.m_hWnd, QPoint(230, 110));
    }
    // One pixel in the middle stands for the whole picture, as each picture has a single colour.
    COLORREF Shown() { return guitest::ColourAt(guitest::Grab(button), kW / 2, kH / 2); }
    size_t Sent(UINT message) const { return host.Of(message).size(); }
    QPoint centre{kW / 2, kH / 2};
    // In button coordinates this is (54, 46), which is (74, 66) in the host: clear of the button,
    // even at its created size, but still over the host window.
    QPoint outside{kW + 30, kH + 30};
    // Declared before the button, so it is destroyed after it and the button's parent outlives the
    // button.
    tkhost::Host host;
    CKivBitmapButton button;
};

TEST_F(Button, TakesThePicturesSize)
{
    CRect rc;
    button.GetClientRect(&rc);
    // The client area has shrunk from the created 40 by 20 to the picture's 24 by 16.
    EXPECT_EQ(rc.Size(), CSize(kW, kH));
    EXPECT_EQ(Shown(), ColourOf(kUp));
}

TEST_F(Button, AClickIsToldOnceAfterTheRelease)
{
    guitest::Move(button, centre);
    guitest::Press(button, centre);
    guitest::Drain();
    EXPECT_EQ(Shown(), ColourOf(kDown));
    // While the button is down only the look has changed; the click is not told before the
    // release.
    EXPECT_EQ(Sent(WM_KIVBUTTON_CLICKED), 0u);
    guitest::Release(button, centre);
    guitest::Drain();
    ASSERT_EQ(Sent(WM_KIVBUTTON_CLICKED), 1u);
    EXPECT_EQ(host.Of(WM_KIVBUTTON_CLICKED)[0].wParam, 50u);
    EXPECT_EQ(host.Of(WM_KIVBUTTON_CLICKED)[0].lParam, 0);
    EXPECT_EQ(host.Of(WM_COMMAND).size(), 1u) << "the dialog's command too";
    EXPECT_EQ(Shown(), ColourOf(kUp));
}

TEST_F(Button, APressThatLeavesAndIsReleasedOutsideIsNoClick)
{
    Count clicks;
    button.m_pOnClick = &clicks;
    guitest::Move(button, centre);
    guitest::Press(button, centre);
    // The cursor leaves while the mouse button is still down, which has to cancel the press; the
    // release then comes with the cursor outside.
    guitest::Move(button, outside);
    guitest::Drain();
    EXPECT_EQ(Shown(), ColourOf(kUp)) << "off the button it no longer looks pressed";
    guitest::Release(button, outside);
    guitest::Drain();
    EXPECT_EQ(clicks.n, 0);
    EXPECT_EQ(Sent(WM_KIVBUTTON_CLICKED), 0u);
}

TEST_F(Button, ACheckBoxTogglesAndTellsTheNewState)
{
    // Style 1 is the check box: a click switches between 0 and 1, and state 2 is the intermediate
    // one.
    button.SetButtonStyle(1);
    Checks checks;
    button.m_pOnCheck = &checks;
    button.m_hCheckListener = host.m_hWnd;
    guitest::Click(button, centre);
    guitest::Drain();
    EXPECT_EQ(button.GetCheck(), 1);
    EXPECT_EQ(Shown(), ColourOf(kSelected));
    guitest::Click(button, centre);
    guitest::Drain();
    EXPECT_EQ(button.GetCheck(), 0);
    button.SetCheck(2);
    EXPECT_EQ(Shown(), ColourOf(kIntermediate));
    // A click on the intermediate state leads to 1, not to 0.
    guitest::Click(button, centre);
    guitest::Drain();
    EXPECT_EQ(button.GetCheck(), 1);
    // Three clicks give three notices. The SetCheck(2) between them adds none, neither to the
    // callback nor to the listener window.
    EXPECT_EQ(checks.seen, (std::vector<LONG>{1, 0, 1}));
    ASSERT_EQ(Sent(WM_KIVBUTTON_CHECKLISTENER), 3u);
    EXPECT_EQ(host.Of(WM_KIVBUTTON_CHECKLISTENER)[1].lParam, 0);
    EXPECT_EQ(Sent(WM_KIVBUTTON_CHECKED), 0u) << "the callback takes the place of the message";
}

TEST_F(Button, ACheckedBoxHeldDownShowsItsPressedCheckedPicture)
{
    button.SetButtonStyle(1);
    button.SetCheck(1);
    guitest::Move(button, centre);
    guitest::Press(button, centre);
    guitest::Drain();
    EXPECT_EQ(Shown(), ColourOf(kDownAndSelected));
    guitest::Release(button, centre);
    guitest::Drain();
    // The release unchecks the box, so it goes from the pressed checked picture straight to the
    // plain one.
    EXPECT_EQ(Shown(), ColourOf(kUp));
    // The first check message already carries 0, which shows that the SetCheck(1) above sent none.
    EXPECT_EQ(host.Of(WM_KIVBUTTON_CHECKED).at(0).lParam, 0);
}

TEST_F(Button, APressAndHoldButtonFollowsTheCursorInAndOut)
{
    // Style 2 is press-and-hold: it reports down and up as they happen and never a click.
    button.SetButtonStyle(2);
    Pushes pushes;
    button.m_pOnPush = &pushes;
    guitest::Move(button, centre);
    guitest::Press(button, centre);
    guitest::Drain();
    EXPECT_TRUE(button.IsPressed());
    guitest::Move(button, outside);
    guitest::Drain();
    EXPECT_FALSE(button.IsPressed());
    guitest::Move(button, centre);
    guitest::Drain();
    guitest::Release(button, centre);
    guitest::Drain();
    // Press, leave, come back and release give one notice each. Coming back counts as a new push
    // because the mouse button is still held.
    EXPECT_EQ(pushes.seen, (std::vector<bool>{true, false, true, false}));
    EXPECT_FALSE(button.IsPressed());
    EXPECT_EQ(Sent(WM_KIVBUTTON_CLICKED), 0u);
}

TEST_F(Button, TheSpaceBarClicksOnceAndLosingTheFocusWhileHeldClicksToo)
{
    // The key events go to the window with the focus, so the button needs it first.
    button.SetFocus();
    guitest::KeyPress(Qt::Key_Space);
    guitest::Drain();
    EXPECT_EQ(Shown(), ColourOf(kDown));
    // An auto-repeated key-down as the keyboard sends it while the key stays down.
    button.SendMessage(WM_KEYDOWN, VK_SPACE, 1 | (LPARAM(1) << 30));
    guitest::KeyRelease(Qt::Key_Space);
    guitest::Drain();
    // Two key-downs and one key-up still make one click, so the repeated key-down neither clicks
    // nor starts a second press.
    EXPECT_EQ(Sent(WM_KIVBUTTON_CLICKED), 1u);

    guitest::KeyPress(Qt::Key_Space);
    guitest::Drain();
    // The space bar is still down here and no release is sent; the loss of the focus alone ends
    // the press and brings the second click.
    host.SetFocus();
    guitest::Drain();
    EXPECT_EQ(Sent(WM_KIVBUTTON_CLICKED), 2u);
    EXPECT_FALSE(button.IsPressed());
}

TEST_F(Button, TheCheckMessagesAnswerOnlyForCheckStyles)
{
    // The fixture sets no style, and without a check style both messages answer -1 and nothing is
    // told.
    EXPECT_EQ(button.SendMessage(BM_GETCHECK), -1);
    EXPECT_EQ(button.SendMessage(BM_SETCHECK, 1), -1);
    EXPECT_EQ(Sent(WM_KIVBUTTON_CHECKED), 0u);
    button.SetButtonStyle(1);
    // Unlike the SetCheck method, which tells nobody, setting the state by message sends the check
    // notice.
    button.SendMessage(BM_SETCHECK, 1);
    EXPECT_EQ(button.SendMessage(BM_GETCHECK), 1);
    button.SendMessage(BM_SETCHECK, 5);
    EXPECT_EQ(button.GetCheck(), 1) << "5 is no check state";
    ASSERT_EQ(Sent(WM_KIVBUTTON_CHECKED), 2u) << "but both were told";
    // The second notice carries the state that was kept, 1, and not the 5 that was asked for.
    EXPECT_EQ(host.Of(WM_KIVBUTTON_CHECKED)[1].lParam, 1);
}

TEST_F(Button, TheRolloverPictureShowsWhileTheCursorIsOverItAndHoldsTheCapture)
{
    button.SetPictureRollover(kRollover);
    guitest::Move(button, centre);
    guitest::Drain();
    EXPECT_EQ(Shown(), ColourOf(kRollover));
    // The capture brings the button the mouse moves outside its window as well, which is how it
    // learns that the cursor has left.
    EXPECT_EQ(::GetCapture(), button.m_hWnd);
    guitest::Move(button, outside);
    guitest::Drain();
    EXPECT_EQ(Shown(), ColourOf(kUp));
    EXPECT_NE(::GetCapture(), button.m_hWnd);
}

TEST_F(Button, TheHoverComesOncePerEntryWhenTheCursorRests)
{
    button.SetPictureRollover(kRollover);
    Count hovers;
    button.m_pOnHover = &hovers;
    guitest::Move(button, centre);
    EXPECT_TRUE(guitest::WaitFor([&] { return hovers.n == 1; }, std::chrono::seconds(2)));
    // The condition is never true, so this simply lets 600 ms pass with events running, time
    // enough for an unwanted second hover to show up.
    guitest::WaitFor([] { return false; }, std::chrono::milliseconds(600));
    EXPECT_EQ(hovers.n, 1);
    guitest::Move(button, outside);
    guitest::Drain();
    // Leaving and entering again arms the hover once more, whatever point of the button the cursor
    // enters at.
    guitest::Move(button, QPoint(3, 3));
    EXPECT_TRUE(guitest::WaitFor([&] { return hovers.n == 2; }, std::chrono::seconds(2)));
}

// The tooltip shown on entry goes when the cursor leaves, wherever it goes to.
TEST_F(Button, TheTooltipGoesWhenTheCursorLeaves)
{
    // With a rollover picture the button holds the capture while the cursor is over it.
    button.SetPictureRollover(kRollover);
    button.SetToolTip(QStringLiteral("Tip"));
    guitest::Move(button, centre);
    ASSERT_TRUE(guitest::WaitFor([&] { return button.GetControlTooltip().IsWindowVisible(); }));
    guitest::Move(button, outside);
    EXPECT_TRUE(guitest::WaitFor([&] { return !button.GetControlTooltip().IsActive(); }, std::chrono::seconds(2)));
}

// A cursor that jumps from a button holding the capture straight onto another button is over
// that one at once, as on Windows (a move follows the release of a capture): its rollover picture
// and tooltip do not wait for the next move.
TEST_F(Button, TheButtonTheCursorJumpsToFromACapturingOneTakesItAtOnce)
{
    CKivBitmapButton other;
    // Placed at x 120, clear of the first button and inside the host, so that one move can go from
    // one to the other.
    ASSERT_TRUE(other.Create(51, CRect(120, 20, 160, 40), &host));
    other.SetUseDrawFrame(FALSE);
    other.SetUseAllButtonRegions(TRUE);
    other.SetPictureUp(kUp);
    other.SetPictureRollover(kRollover);
    other.SetToolTip(QStringLiteral("Other"));
    button.SetPictureRollover(kRollover);
    guitest::Move(button, centre);
    guitest::Drain();
    ASSERT_EQ(::GetCapture(), button.m_hWnd);
    guitest::Move(other, centre); // one move, which the capturing button takes
    guitest::Drain();
    EXPECT_EQ(Shown(), ColourOf(kUp));
    EXPECT_EQ(guitest::ColourAt(guitest::Grab(other), kW / 2, kH / 2), ColourOf(kRollover));
    // The capture has changed hands: the first button gave it up and the second took it without a
    // further move.
    EXPECT_EQ(::GetCapture(), other.m_hWnd);
    EXPECT_TRUE(guitest::WaitFor([&] { return other.GetControlTooltip().IsWindowVisible(); }));
}

TEST_F(Button, ADisabledCheckedBoxShowsItsPictureAndTellsNothing)
{
    button.SetButtonStyle(1);
    button.SetCheck(1);
    button.EnableWindow(FALSE);
    EXPECT_FALSE(button.IsEnabled());
    // Disabled and checked together have a picture of their own.
    EXPECT_EQ(Shown(), ColourOf(kDisabledAndSelected));
    guitest::Click(button, centre);
    guitest::Drain();
    EXPECT_EQ(button.GetCheck(), 1);
    EXPECT_EQ(Sent(WM_KIVBUTTON_CHECKED), 0u);
    // Being disabled stops the user's clicks but not the program: SetCheck still changes the state
    // and the picture.
    button.SetCheck(0);
    EXPECT_EQ(Shown(), ColourOf(kDisabled));
}

TEST_F(Button, BesideThePictureTheTextCountsAsTheButton)
{
    button.SetButtonStyle(3);
    button.MoveWindow(20, 20, 160, 24);
    // The layout keeps the rectangle of the creation for styles 3 and 4.
    button.SetText(u"Option"_qs);
    guitest::Drain();
    const RECT text = button.GetTextRect();
    ASSERT_GT(text.right, text.left);
    // The text begins 5 pixels right of the picture, at 24 + 5 = 29.
    EXPECT_EQ(text.left, kW + 5);
    guitest::Click(button, QPoint((text.left + text.right) / 2, (text.top + text.bottom) / 2));
    guitest::Drain();
    EXPECT_EQ(button.GetCheck(), 1);
    // A click that counted would switch the box back to 0, so the state staying 1 proves it was
    // ignored.
    guitest::Click(button, QPoint(text.right + 10, 5));
    guitest::Drain();
    EXPECT_EQ(button.GetCheck(), 1) << "beyond the text is not the button";
}

TEST_F(Button, TheFrameLookFillsTheRectangleAndShowsTheCueOnlyForKeyboardFocus)
{
    button.SetUseDrawFrame(TRUE);
    button.SetPictureFrame(0);
    CRect rc;
    button.GetClientRect(&rc);
    EXPECT_EQ(rc.Size(), CSize(40, 20)) << "the frame look keeps the created rectangle";
    QImage shot = guitest::Grab(button);
    // A COLORREF holds blue in its high byte, so 0x6C5349 is RGB(73, 83, 108), and the outline
    // 0x362925 is RGB(37, 41, 54).
    EXPECT_EQ(guitest::ColourAt(shot, 20, 10), 0x6C5349u) << "filled with the ambient background";
    EXPECT_EQ(guitest::ColourAt(shot, 0, 0), 0x362925u) << "outlined";
    guitest::Click(button, QPoint(20, 10));
    guitest::Drain();
    ASSERT_EQ(::GetFocus(), button.m_hWnd);
    shot = guitest::Grab(button);
    for (int x = 4; x < 36; ++x)
        EXPECT_NE(guitest::ColourAt(shot, x, 4), 0xFFFFFFu) << "no cue after a click, at " << x;
    // The focus has to leave the button first, so that RequestFocus(true) gives it anew, this time
    // as keyboard focus.
    host.SetFocus();
    button.RequestFocus(true);
    guitest::Drain();
    shot = guitest::Grab(button);
    int dots = 0;
    // The row has 32 pixels between the 4-pixel margins. A dotted line colours only some of them,
    // so more than 10 is asked for and not all.
    for (int x = 4; x < 36; ++x)
        dots += guitest::ColourAt(shot, x, 4) == 0xFFFFFFu;
    EXPECT_GT(dots, 10) << "the dotted cue, 4 pixels in";
}

TEST_F(Button, TheSkinKeysComeBackOnAnotherButton)
{
    button.SetButtonStyle(1);
    button.SetShiftText(9);
    button.SetPictureRollover(kRollover);
    QVariantMap bag;
    // The second argument is the direction: false writes the button's settings into the bag, and
    // true, further down, reads them from it.
    CPropExchange save(bag, false, true);
    button.DoPropExchange(&save);
    EXPECT_EQ(bag.value(u"PictureUp"_qs).toLongLong(), kUp);

    CKivBitmapButton other;
    // This button gets nothing but Create, so whatever matches afterwards came from the bag.
    ASSERT_TRUE(other.Create(51, CRect(100, 20, 140, 40), &host));
    CPropExchange load(bag, true);
    other.DoPropExchange(&load);
    EXPECT_EQ(other.GetButtonStyle(), 1);
    EXPECT_FALSE(other.GetUseDrawFrame());
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(other.GetPicture(i), button.GetPicture(i)) << i;
    CRect rc;
    other.GetClientRect(&rc);
    // Loading also lays the button out again: it drops its created 40 by 20 for the size of the
    // loaded picture.
    EXPECT_EQ(rc.Size(), CSize(kW, kH));
}

} // namespace
