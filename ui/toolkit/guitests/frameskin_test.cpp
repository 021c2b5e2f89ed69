// Hooks chained on one window, and the skinned frame as the user handles it: its border and
// caption, moving and sizing by the mouse, and the caption buttons.
#include <gtest/gtest.h>

#include <QCursor>
#include <QPainter>
#include <QWidget>
#include <QWindow>

#include <string>
#include <vector>

#include <QDir>
#include <QTemporaryDir>

#include "common/appfolders.h"
#include "platform/ui/nonclient.h"
#include "platform/ui/resource.h"
#include "platform/ui/winuser.h"
#include "ui/toolkit/guitests/controlhost.h"
#include "ui/toolkit/skinned.h"

namespace {

// Checks message hooks stacked on one window, then drives a skinned frame with offscreen mouse
// input. The hook tests share one static list of names, cleared before the step under test, and
// read the order of calls from it. The frame tests share a fixture that makes and shows a fresh
// window; they act on it through the driver and then compare the window rectangle, grabbed pixels
// or the system commands the frame recorded. Any test that closes the frame may go on using the
// window handle but not the frame pointer.
std::vector<std::string>& Trail()
{
    // Lives for the whole run, so names left by one test are still here in the next.
    static std::vector<std::string> trail;
    return trail;
}

// Numbers from WM_USER up are left to window classes, so no system message is mistaken for the
// probe.
constexpr UINT kProbe = WM_USER + 77;

// Notes its name before passing the message on, so the list reads from the outermost hook inwards.
// Without the call to the base class the hooks below and the window would not see the message.
class Named : public CSubclassWnd {
public:
    explicit Named(std::string name) : m_name(std::move(name)) {}
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == kProbe || message == WM_NCDESTROY)
            Trail().push_back(m_name + (message == WM_NCDESTROY ? ":end" : ""));
        return CSubclassWnd::WindowProc(message, wParam, lParam);
    }

private:
    std::string m_name;
};

class Target : public CWnd {
public:
    // Borrowed, not owned; while it is null the end of the window is not examined.
    Named* watched = nullptr;
    // Starts as true so that the test fails if WM_NCDESTROY never arrives here to overwrite it.
    bool watchedHookedAtEnd = true;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == kProbe)
            Trail().push_back("window");
        // Read before the base class handles the message, so it holds the hook's state at the
        // moment the window's own procedure is reached.
        if (message == WM_NCDESTROY && watched)
            watchedHookedAtEnd = watched->IsHooked();
        return CWnd::WindowProc(message, wParam, lParam);
    }
};

TEST(Hooks, TheLaterHookSeesMessagesFirstAndUnhookingRestores)
{
    Target target;
    ASSERT_TRUE(target.CreateEx(0, nullptr, u"target", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
    // Taken before any hook is set, to compare with the procedure left once both hooks are off.
    const LONG_PTR original = GetWindowLongPtr(target, GWLP_WNDPROC);
    Named first("first");
    Named second("second");
    ASSERT_TRUE(first.HookWindow(&target));
    ASSERT_TRUE(second.HookWindow(&target));
    Trail().clear();
    target.SendMessage(kProbe);
    EXPECT_EQ(Trail(), (std::vector<std::string>{"second", "first", "window"}));
    // Hooking a null window is how a hook is taken off.
    second.HookWindow(nullptr);
    Trail().clear();
    target.SendMessage(kProbe);
    EXPECT_EQ(Trail(), (std::vector<std::string>{"first", "window"}));
    first.HookWindow(nullptr);
    EXPECT_EQ(GetWindowLongPtr(target, GWLP_WNDPROC), original);
    Trail().clear();
    target.SendMessage(kProbe);
    EXPECT_EQ(Trail(), std::vector<std::string>{"window"});
}

// Takes a hook out of the middle of the chain. Simply putting back the procedure that the first
// hook had found would cut the second one off as well.
TEST(Hooks, UnhookingTheEarlierHookKeepsTheLaterOne)
{
    Target target;
    ASSERT_TRUE(target.CreateEx(0, nullptr, u"target", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
    Named first("first");
    Named second("second");
    first.HookWindow(&target);
    second.HookWindow(&target);
    first.HookWindow(nullptr);
    Trail().clear();
    target.SendMessage(kProbe);
    EXPECT_EQ(Trail(), (std::vector<std::string>{"second", "window"}));
}

TEST(Hooks, ADestroyedWindowIsUnhookedBeforeItsOwnProcedureSeesItsEnd)
{
    Target target;
    ASSERT_TRUE(target.CreateEx(0, nullptr, u"target", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
    Named hook("hook");
    hook.HookWindow(&target);
    target.watched = &hook;
    Trail().clear();
    target.DestroyWindow();
    EXPECT_FALSE(target.watchedHookedAtEnd);
    EXPECT_FALSE(hook.IsHooked());
    // The hook's own WindowProc is not handed WM_NCDESTROY either; it would have noted "hook:end".
    EXPECT_EQ(std::count(Trail().begin(), Trail().end(), "hook:end"), 0);
}

// A skinned frame 300 x 200 at (50, 50): border 4, caption 22 below the top border.
class Frame : public CKivFrameWnd {
public:
    std::vector<UINT> commands;
    // Fills the whole client area, so a grabbed pixel of this colour shows that the client area
    // reaches that point.
    COLORREF client = RGB(0x10, 0x80, 0x40);

protected:
    void OnPaint() override
    {
        CPaintDC dc(this);
        CRect rc;
        GetClientRect(&rc);
        dc.FillSolidRect(&rc, client);
    }
    void OnSysCommand(UINT id, LPARAM l) override
    {
        // The low four bits of a system command belong to the system, so they are masked: 0xF012,
        // a move begun on the caption, is noted as 0xF010, SC_MOVE. It is noted before the base
        // call because closing deletes the frame.
        commands.push_back(id & 0xFFF0);
        CKivFrameWnd::OnSysCommand(id, l);
    }
};

class SkinnedFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame = new Frame; // frames delete themselves when their window goes
        ASSERT_TRUE(frame->Create(nullptr, u"Vantrel", WS_OVERLAPPEDWINDOW, CRect(50, 50, 350, 250)));
        // Kept apart from the frame, which deletes itself with its window; the handle can still be
        // asked about afterwards.
        hwnd = frame->m_hWnd;
        frame->ShowWindow(SW_SHOW);
        ASSERT_TRUE(guitest::Show(hwnd));
    }
    void TearDown() override
    {
        // A test may already have closed the window. The window is destroyed rather than the frame
        // deleted, since the frame then deletes itself.
        if (IsWindow(hwnd))
            DestroyWindow(hwnd);
    }
    std::string Window() const
    {
        CRect r;
        GetWindowRect(hwnd, &r);
        return Text(r);
    }
    // Gives "50,50,350,250" for the starting rectangle, so a failed comparison prints readable
    // edges.
    static std::string Text(const RECT& r)
    {
        return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
               std::to_string(r.bottom);
    }
    // The full window width, borders included, read anew because maximising changes it.
    int Width() const
    {
        CRect r;
        GetWindowRect(hwnd, &r);
        return r.Width();
    }
    // A point of the window (window coordinates) as the driver's client point.
    QPoint At(int x, int y) const { return QPoint(x - 4, y - 26); }
    // Not owned, and dangling once the window is destroyed.
    Frame* frame = nullptr;
    HWND hwnd = nullptr;
};

TEST_F(SkinnedFrame, TheClientAreaLiesInsideBorderAndCaption)
{
    CRect client;
    frame->GetClientRect(&client);
    // 300 less two borders of 4 is 292; 200 less two borders of 4 and the caption of 22 is 170.
    EXPECT_EQ(client.Width(), 292);
    EXPECT_EQ(client.Height(), 170);
    POINT origin{0, 0};
    frame->ClientToScreen(&origin);
    // The client origin is the window's corner moved by the left border, 50 + 4, and by the top
    // border and caption, 50 + 4 + 22.
    EXPECT_EQ(CPoint(origin), CPoint(54, 76));
    EXPECT_EQ(Window(), Text(CRect(50, 50, 350, 250)));
}

// One sampled pixel, in window coordinates, and the colour it must have.
struct PixelCase {
    int x;
    int y;
    COLORREF colour;
};

TEST_F(SkinnedFrame, DrawsItsBorderCaptionAndButtons)
{
    const QImage shot = guitest::GrabWindow(hwnd);
    // Fatal on a mismatch, since the sample points below assume an image of exactly this size.
    ASSERT_EQ(shot.size(), QSize(300, 200));
    // The samples sit on part boundaries: x 2 and y 197 are inside the 4-pixel border, y 24 is low
    // in the caption, (4, 26) is the first client pixel, and y 15 is the last row of the buttons.
    const PixelCase cases[] = {
        {150, 0, kivframe::kOuterTop},     {0, 100, kivframe::kOuterLeft}, {150, 199, kivframe::kOuterBottom},
        {299, 100, kivframe::kOuterRight}, {2, 100, kivframe::kFace},      {150, 197, kivframe::kFace},
        {150, 24, kivframe::kFace},        {100, 100, frame->client},      {4, 26, frame->client},
        {240, 15, kivframe::kButtonEdge},  {239, 8, kivframe::kFace},      {188, 15, kivframe::kButtonEdge},
    };
    for (const PixelCase& c : cases)
        EXPECT_EQ(guitest::ColourAt(shot, c.x, c.y), c.colour) << c.x << ", " << c.y;
    // The buttons touch each other and hang from the window's top edge. Close ends 20 pixels
    // before the right edge, 300 - 20 = 280, and is 42 wide; the other two are 25 wide each.
    EXPECT_EQ(CRect(frame->FrameSkin().CloseRect()), CRect(238, 0, 280, 16));
    EXPECT_EQ(CRect(frame->FrameSkin().MaximizeRect()), CRect(213, 0, 238, 16));
    EXPECT_EQ(CRect(frame->FrameSkin().MinimizeRect()), CRect(188, 0, 213, 16));
}

TEST_F(SkinnedFrame, TheCaptionMovesTheWindow)
{
    // At turns (100, 12) into the client point (96, -14): a negative y lies above the client area,
    // here in the caption. The drag of (30, 20) moves the corner from (50, 50) to (80, 70).
    guitest::Drag(hwnd, At(100, 12), At(130, 32));
    EXPECT_EQ(Window(), Text(CRect(80, 70, 380, 270)));
    // A click in the client area afterwards moves nothing, so the drag ended with its release.
    guitest::Click(hwnd, QPoint(50, 50));
    EXPECT_EQ(Window(), Text(CRect(80, 70, 380, 270)));
}

// A grip point in window coordinates, the distance dragged, and the window rectangle that must
// result.
struct SizeCase {
    const char* name;
    int x;
    int y;
    int dx;
    int dy;
    CRect expected;
};

class SkinnedFrameSizing : public SkinnedFrame, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(SkinnedFrameSizing, BordersAndCornersSize)
{
    const SizeCase& c = GetParam();
    guitest::Drag(hwnd, At(c.x, c.y), At(c.x + c.dx, c.y + c.dy));
    EXPECT_EQ(Window(), Text(c.expected));
    CRect client;
    frame->GetClientRect(&client);
    // The client area follows the new size: for BottomRight the window is 340 x 230, so the client
    // is 332 x 200.
    EXPECT_EQ(client.Size(), CSize(c.expected.Width() - 8, c.expected.Height() - 30));
}

// An edge follows one axis only: Right is dragged 9 pixels down as well, yet the bottom stays at
// 250. The left and top cases move the window's origin while the opposite edges stay.
INSTANTIATE_TEST_SUITE_P(Edges, SkinnedFrameSizing,
                         ::testing::Values(SizeCase{"BottomRight", 298, 198, 40, 30, CRect(50, 50, 390, 280)},
                                           SizeCase{"Right", 298, 100, -50, 9, CRect(50, 50, 300, 250)},
                                           SizeCase{"Bottom", 150, 198, 0, 20, CRect(50, 50, 350, 270)},
                                           SizeCase{"Left", 1, 100, 20, 0, CRect(70, 50, 350, 250)},
                                           SizeCase{"TopLeft", 1, 1, -10, -10, CRect(40, 40, 350, 250)}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(SkinnedFrame, TheMinimumWidthKeepsTheRightEdgeWhenTheLeftBorderIsDragged)
{
    frame->m_nMinWidth = 250;
    // Dragging the left border by 100 would leave a width of 200. The minimum of 250 stops the
    // left edge at 350 - 250 = 100 instead of pushing the right edge out.
    guitest::Drag(hwnd, At(1, 100), At(101, 100));
    EXPECT_EQ(Window(), Text(CRect(100, 50, 350, 250)));
}

TEST_F(SkinnedFrame, WithoutAThickFrameTheBorderDoesNotSize)
{
    // Removes the sizing style; the grip point is the one that sizes in the BottomRight case.
    frame->ModifyStyle(WS_THICKFRAME, 0);
    guitest::Drag(hwnd, At(298, 198), At(330, 230));
    EXPECT_EQ(Window(), Text(CRect(50, 50, 350, 250)));
}

TEST_F(SkinnedFrame, CaptionButtonsMaximiseRestoreAndMinimise)
{
    guitest::Click(hwnd, At(225, 8));
    EXPECT_TRUE(IsZoomed(hwnd));
    // The buttons keep their distance from the right edge. In a window 300 wide this formula gives
    // x 214, inside the maximise button's 213 to 238.
    guitest::Click(hwnd, At(Width() - 16 - 58 - 12, 12)); // the same button, now further right
    EXPECT_FALSE(IsZoomed(hwnd));
    guitest::Click(hwnd, At(200, 8));
    // The same button sends SC_MAXIMIZE first and SC_RESTORE while the window is maximised.
    EXPECT_EQ(frame->commands, (std::vector<UINT>{SC_MAXIMIZE, SC_RESTORE, SC_MINIMIZE}));
}

TEST_F(SkinnedFrame, AFrameMinimisedFromMaximisedIsRestoredMaximised)
{
    guitest::Click(hwnd, At(225, 8));
    ASSERT_TRUE(IsZoomed(hwnd));
    const std::string maximised = Window();
    // In a window 300 wide this would be x 200, inside the minimise button's 188 to 213.
    guitest::Click(hwnd, At(Width() - 100, 10)); // minimise, left of maximise
    ASSERT_TRUE(IsIconic(hwnd));
    ::SendMessage(hwnd, WM_SYSCOMMAND, SC_RESTORE, 0); // as the task bar restores it
    guitest::Drain();
    EXPECT_FALSE(IsIconic(hwnd));
    EXPECT_TRUE(IsZoomed(hwnd));
    EXPECT_EQ(Window(), maximised);
    // Restored once more, it goes back to where it was before it was maximised.
    guitest::Click(hwnd, At(Width() - 75, 10));
    EXPECT_FALSE(IsZoomed(hwnd));
    EXPECT_EQ(Window(), Text(CRect(50, 50, 350, 250)));
    // Both restores are noted: the one sent from outside, which leads back to maximised, and the
    // one from the button, which leads back to normal.
    EXPECT_EQ(frame->commands, (std::vector<UINT>{SC_MAXIMIZE, SC_MINIMIZE, SC_RESTORE, SC_RESTORE}));
}

// A frame minimised with its own button and then restored by the window manager (no system
// command reaches it) shows the minimise button as before: its own glyph, not hot.
struct OutsideRestoreCase {
    const char* name;
    bool maximised;
};

class SkinnedFrameOutsideRestore : public SkinnedFrame, public ::testing::WithParamInterface<OutsideRestoreCase> {
protected:
    // Asks the skin for the rectangle on every call, because the button lies elsewhere once the
    // frame is maximised.
    QImage MinimiseButton() const
    {
        return guitest::GrabWindow(hwnd).copy(
            QRect(frame->FrameSkin().MinimizeRect().left, frame->FrameSkin().MinimizeRect().top, 25, 16));
    }
};

TEST_P(SkinnedFrameOutsideRestore, TheMinimiseButtonLooksAsBeforeTheMinimise)
{
    const OutsideRestoreCase& c = GetParam();
    if (c.maximised) {
        guitest::Click(hwnd, At(225, 8));
        ASSERT_TRUE(IsZoomed(hwnd));
    }
    guitest::Move(hwnd, At(60, 12)); // over the caption: no button is hot
    const QImage before = MinimiseButton();
    // Read after the optional maximise, so the pointer lands on the button in either state.
    const RECT button = frame->FrameSkin().MinimizeRect();
    guitest::Move(hwnd, At(button.left + 12, button.top + 8));
    // Proves that the comparison can tell a hot button from a plain one; without it the final
    // check could pass on images that never differ.
    ASSERT_FALSE(guitest::SameImage(MinimiseButton(), before)) << "the button under the pointer is hot";
    guitest::Click(hwnd, At(button.left + 12, button.top + 8));
    ASSERT_TRUE(IsIconic(hwnd));
    // The user restores it from the task bar, far from the frame.
    QCursor::setPos(QPoint(1500, 900));
    QWidget* widget = vt::ui::WidgetOf(hwnd);
    ASSERT_NE(widget, nullptr);
    // Sets the state on the native window directly, so no WM_SYSCOMMAND passes through the frame.
    widget->windowHandle()->setWindowStates(c.maximised ? Qt::WindowMaximized : Qt::WindowNoState);
    guitest::Drain();
    ASSERT_FALSE(IsIconic(hwnd));
    ASSERT_EQ(IsZoomed(hwnd) != FALSE, c.maximised);
    EXPECT_TRUE(guitest::SameImage(MinimiseButton(), before));
    // The restore came from outside: the frame was sent no system command for it.
    const std::vector<UINT> sent =
        c.maximised ? std::vector<UINT>{SC_MAXIMIZE, SC_MINIMIZE} : std::vector<UINT>{SC_MINIMIZE};
    EXPECT_EQ(frame->commands, sent);
}

INSTANTIATE_TEST_SUITE_P(States, SkinnedFrameOutsideRestore,
                         ::testing::Values(OutsideRestoreCase{"Maximised", true}, OutsideRestoreCase{"Normal", false}),
                         [](const auto& p) { return std::string(p.param.name); });

// A lit caption button goes out when the pointer leaves the frame, also straight into the
// client area or off the window, without passing over the rest of the caption.
TEST_F(SkinnedFrame, ALitButtonGoesOutWhenThePointerLeavesTheFrame)
{
    // The minimise button's rectangle in a frame of the starting size.
    const QImage unlit = guitest::GrabWindow(hwnd).copy(188, 0, 25, 16);
    // The first point lies in the client area, the second below the window, which is only 200
    // high.
    for (const QPoint away : {At(150, 120), At(150, 400)}) {
        guitest::Move(hwnd, At(200, 8));
        // Each round lights the button again first, so the second exit is not judged on a button
        // that was already dark.
        ASSERT_FALSE(guitest::SameImage(guitest::GrabWindow(hwnd).copy(188, 0, 25, 16), unlit)) << "lit";
        guitest::Move(hwnd, away);
        guitest::Drain();
        EXPECT_TRUE(guitest::SameImage(guitest::GrabWindow(hwnd).copy(188, 0, 25, 16), unlit))
            << away.x() << ", " << away.y();
    }
}

TEST_F(SkinnedFrame, PressedCloseLightsUpAndReleasedOutsideDoesNothing)
{
    guitest::Move(hwnd, At(242, 8));
    // Sampled beside the pointer but inside the close button, which starts at x 238.
    EXPECT_EQ(guitest::ColourAt(guitest::GrabWindow(hwnd), 241, 3), kivframe::kCloseHot);
    guitest::Press(hwnd, At(242, 8));
    EXPECT_EQ(guitest::ColourAt(guitest::GrabWindow(hwnd), 241, 3), kivframe::kClosePressed);
    guitest::Move(hwnd, At(120, 100));
    // The button comes up over the client area, so the press is dropped: no command is noted and
    // the window lives on.
    guitest::Release(hwnd, At(120, 100));
    EXPECT_TRUE(IsWindow(hwnd));
    EXPECT_TRUE(frame->commands.empty());
    guitest::Click(hwnd, At(242, 8));
    // The frame is deleted by now, so only the handle is asked.
    EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(SkinnedFrame, ADoubleClickOnTheCaptionMaximises)
{
    guitest::DoubleClick(hwnd, At(100, 12));
    EXPECT_TRUE(IsZoomed(hwnd));
}

TEST_F(SkinnedFrame, WithoutACaptionOnlyTheBorderRemains)
{
    frame->FrameSkin().ModifyFrameStyle(WS_CAPTION, WS_BORDER);
    CRect client;
    frame->GetClientRect(&client);
    // Without a caption its 22 rows go to the client area: 200 less two borders of 4 is 192.
    EXPECT_EQ(client.Size(), CSize(292, 192));
    // WS_CAPTION includes the WS_BORDER bit, so zero here means the window itself has no border
    // style either, while the skin keeps WS_BORDER as its own.
    EXPECT_EQ(frame->GetStyle() & WS_CAPTION, 0u); // the skin draws the border
    EXPECT_EQ(frame->FrameSkin().CaptionStyle(), static_cast<DWORD>(WS_BORDER));
    // Row 10 belonged to the caption before; now it shows the client's colour.
    EXPECT_EQ(guitest::ColourAt(guitest::GrabWindow(hwnd), 100, 10), frame->client);
}

// The caption icon as the skin shows it: the picture over the caption's colour at (6, 7).
QImage ShownIcon(HICON icon)
{
    // A format without alpha: transparent parts of the icon keep the caption colour filled in
    // first, as they do in the window.
    QImage shown(16, 16, QImage::Format_RGB32);
    shown.fill(guitest::Pixel(kivframe::kFace));
    QPainter painter(&shown);
    painter.drawImage(QRect(0, 0, 16, 16), vt::IconImage(icon));
    return shown;
}

// Columns of the caption band (y 8 to 23) that hold white text pixels.
std::vector<int> TextColumns(const QImage& shot, int from, int to)
{
    // Filled from left to right with each column at most once, so front and back are the text's
    // outer columns. Only an exact match of the text colour counts, not a blended edge pixel.
    std::vector<int> columns;
    for (int x = from; x < to; ++x)
        for (int y = 8; y < 24; ++y)
            if (guitest::ColourAt(shot, x, y) == kivframe::kText) {
                columns.push_back(x);
                break;
            }
    return columns;
}

TEST_F(SkinnedFrame, AFrameWithoutAnIconShowsTheWindowLogoAndTheTextAfterIt)
{
    const HICON logo = LoadAppIcon(32517, 16);
    ASSERT_NE(logo, nullptr);
    const QImage shot = guitest::GrabWindow(hwnd);
    EXPECT_EQ(reinterpret_cast<HICON>(::SendMessage(hwnd, WM_GETICON, ICON_SMALL, 0)), logo);
    EXPECT_EQ(reinterpret_cast<HICON>(::SendMessage(hwnd, WM_GETICON, ICON_BIG, 0)), LoadAppIcon(32517, 32));
    EXPECT_EQ(CRect(frame->FrameSkin().IconRect()), CRect(6, 7, 22, 23));
    EXPECT_TRUE(guitest::SameImage(shot.copy(6, 7, 16, 16), ShownIcon(logo)));
    // "Vantrel" starts past the icon: the text rectangle's left is 4 + 2 + the icon's right edge.
    EXPECT_TRUE(TextColumns(shot, 22, 28).empty());
    // Stops at 130, well before the buttons that begin at x 188.
    const std::vector<int> text = TextColumns(shot, 22, 130);
    ASSERT_FALSE(text.empty());
    // The text rectangle starts at 22 + 6 = 28; this leaves up to three empty columns before the
    // first glyph's ink.
    EXPECT_LT(text.front(), 32);
}

TEST_F(SkinnedFrame, TheWindowsOwnSmallIconIsDrawnInTheCaption)
{
    const HICON icon = LoadAppIcon(128, 16);
    ASSERT_NE(icon, nullptr);
    ::SendMessage(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    guitest::Drain();
    const QImage shot = guitest::GrabWindow(hwnd);
    EXPECT_TRUE(guitest::SameImage(shot.copy(6, 7, 16, 16), ShownIcon(icon)));
}

TEST_F(SkinnedFrame, TheCaptionBitmapFollowsTheCaptionText)
{
    // A bitmap 3900 of the program's resources: a green block in the key colour's frame.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("bitmaps")));
    // A block of 8 x 6 green pixels with a margin of 2 in the key colour on every side.
    QImage mark(12, 10, QImage::Format_RGB32);
    mark.fill(QColor(255, 0, 255));
    for (int y = 2; y < 8; ++y)
        for (int x = 2; x < 10; ++x)
            mark.setPixel(x, y, qRgb(0x10, 0xC0, 0x20));
    ASSERT_TRUE(mark.save(folder.filePath(QStringLiteral("bitmaps/3900.png"))));
    vt::AddResourceFolder(folder.path());
    const QImage before = guitest::GrabWindow(hwnd);
    ASSERT_TRUE(frame->FrameSkin().LoadCaptionBitmap());
    guitest::Drain();
    const QImage shot = guitest::GrabWindow(hwnd);
    const std::vector<int> text = TextColumns(shot, 22, 130);
    ASSERT_FALSE(text.empty());
    int green = 0;
    // Beyond the image's width, so the first green pixel found replaces it, and finding none fails
    // the upper limit below.
    int left = 1000;
    int magenta = 0;
    // The caption's rows: they start after the 4-pixel border and run for 22.
    for (int y = 4; y < 26; ++y)
        for (int x = 0; x < 300; ++x) {
            const COLORREF c = guitest::ColourAt(shot, x, y);
            if (c == RGB(0x10, 0xC0, 0x20)) {
                ++green;
                left = std::min(left, x);
            }
            magenta += c == RGB(255, 0, 255);
        }
    // 8 x 6 = 48, so the block is drawn once, unscaled and uncut.
    EXPECT_EQ(green, 48);
    EXPECT_EQ(magenta, 0); // the key colour lets the caption show through
    // Right after the text.
    EXPECT_GT(left, text.back());
    EXPECT_LE(left, text.back() + 10); // the text's advance, then 2 pixels into the bitmap
    // The top border's four rows are unchanged, so the bitmap does not spill over them.
    EXPECT_TRUE(guitest::SameImage(before.copy(0, 0, 300, 4), shot.copy(0, 0, 300, 4)));
}

} // namespace
