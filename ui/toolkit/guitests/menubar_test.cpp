// The skinned frame's menu bar as a user meets it: loaded from a menu resource, opened with the
// mouse and from the keyboard (Alt+letter, F10, arrows, Escape), the command it posts, and its
// pixels in the XP look (idle, hot, opened with its shadow and the pop-up's join).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <vector>

#include "platform/ui/menu.h"
#include "platform/ui/nonclient.h"
#include "platform/ui/resource.h"
#include "testsupport/guidriver.h"
#include "ui/toolkit/guitests/pictures.h"
#include "ui/toolkit/menu.h"
#include "ui/toolkit/menutheme.h"
#include "ui/toolkit/skinned.h"

namespace {

// Builds a small menu resource, opens windows that carry it as their bar, and checks them from
// outside: by the command ids that reach the frame, the rectangles reported for the items, and
// grabbed pixels. OpenFrame comes first in the frame tests, because it installs the resource,
// empties the shared command list and gives the frame the focus. A menu loop does not return until
// it has ended, so tests that open a pop-up go through Drive, which acts on the menu from a timer.
// Expected pictures are composed from the theme's colours, with the label's area left out of the
// comparison.
constexpr WORD kMenuId = 4801;
constexpr UINT ID_OPEN = 101;
constexpr UINT ID_EXIT = 103;
constexpr UINT ID_ZOOM = 201;

// "&File" (Open, a separator, Exit) and "&View" (a checked Zoom, a grayed Grid).
void InstallMenuResource()
{
    // Both statics are set up on the first call only, so the resource is written and its folder
    // registered once per process. The folder has to be static too: a local QTemporaryDir would
    // delete the file on return, while later tests still load the menu from it.
    static QTemporaryDir folder;
    static const bool written = [] {
        QDir(folder.path()).mkpath(QStringLiteral("menus"));
        QFile f(folder.path() + QStringLiteral("/menus/%1.menu").arg(kMenuId));
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write("POPUP \"&File\"\nBEGIN\n"
                "    MENUITEM \"&Open\\tCtrl+O\", 101\n    MENUITEM SEPARATOR\n    MENUITEM \"E&xit\", 103\nEND\n"
                "POPUP \"&View\"\nBEGIN\n"
                "    MENUITEM \"&Zoom\", 201, CHECKED\n    MENUITEM \"&Grid\", 202, GRAYED\nEND\n");
        f.close();
        vt::AddResourceFolder(folder.path());
        return true;
    }();
    // ASSERT returns from this function only; a caller carries on and then fails when it creates
    // its window.
    ASSERT_TRUE(written);
}

// Shared between BarFrame, which appends to it, and the tests, which read it. OpenFrame clears it
// so that each case sees only its own commands.
std::vector<UINT> g_commands;

class BarFrame : public CKivFrameWnd {
protected:
    // Records the id from the low word of wParam and stops WM_COMMAND there, so the base class
    // does not act on it; every other message goes on to the base.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_COMMAND) {
            g_commands.push_back(LOWORD(static_cast<DWORD>(wParam)));
            return 0;
        }
        return CKivFrameWnd::WindowProc(message, wParam, lParam);
    }
};

// Gives back a shown, focused frame at screen position (100, 100), 400 by 300 in size, or null
// when creating or showing it fails. Callers assert on the handle and destroy the window at their
// end.
HWND OpenFrame()
{
    InstallMenuResource();
    g_commands.clear();
    auto* frame = new BarFrame;
    if (!frame->Create(nullptr, u"Frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE, CRect(100, 100, 500, 400), nullptr,
                       MAKEINTRESOURCEW(kMenuId)))
        return nullptr;
    const HWND h = frame->m_hWnd;
    ::ReleaseCapture(); // a capture an earlier window kept would take the bar's mouse
    ::SetFocus(h);
    return guitest::Show(h) ? h : nullptr;
}

// The item is counted by position from 0, and the rectangle is in screen coordinates; callers that
// need a place within the window's picture subtract the window's origin.
RECT BarItemOnScreen(HWND h, int item)
{
    RECT r{};
    ::GetMenuItemRect(h, ::GetMenu(h), static_cast<UINT>(item), &r);
    return r;
}

// Client coordinates of the item's middle, for the mouse helpers. The bar lies above the client
// area, so y comes out negative: an item 23 high that ends where the client area begins has its
// centre at 11 - 23 = -12.
QPoint BarItemCentre(HWND h, int item)
{
    const RECT r = BarItemOnScreen(h, item);
    POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ::ScreenToClient(h, &p);
    return QPoint(p.x, p.y);
}

// Finds a visible window that belongs to a menu, or gives null when no pop-up is open. The
// visibility check keeps a hidden pop-up window from counting as an open one.
HWND PopupWindow()
{
    return guitest::Find(nullptr, [](HWND w) { return vt::ui::MenuOfWindow(w) != nullptr && ::IsWindowVisible(w); });
}

// Rows of the XP look: 23 pixels for text items, 3 for separators.
QPoint Row(int top)
{
    return QPoint(60, top + 11);
}

// start begins the loop (it returns when the loop has ended); act runs once the loop runs. A loop
// that input did not end is ended after a while, as a cancel.
void Drive(HWND h, const std::function<void(HWND)>& start, const std::function<void(HWND)>& act)
{
    // start holds this function until the loop ends, so the timers are what lets act run in the
    // meantime. Both live on the stack and stop firing once Drive returns.
    QTimer poll;
    QTimer stop;
    stop.setSingleShot(true);
    QObject::connect(&stop, &QTimer::timeout, [] { EndMenu(); });
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Polls every 10 ms until this very window is the one tracking; act does not run before
        // that.
        if (vt::ui::TrackingWindow() != h)
            return;
        // Stopped before the pause and act, since events handled in there could otherwise fire the
        // poll again and run act a second time.
        poll.stop();
        // The predicate never holds, so this is a plain pause of 30 ms; the same idiom serves as a
        // delay in the tests below.
        guitest::WaitFor([] { return false; }, std::chrono::milliseconds(30));
        act(h);
        // The 400 ms count from the end of act, so a slow act is not cut short by the cancel.
        stop.start(400);
    });
    poll.start(10);
    start(h);
    EXPECT_TRUE(guitest::WaitFor([] { return vt::ui::TrackingWindow() == nullptr; }));
}

void ClickBar(HWND h, int item)
{
    guitest::Click(h, BarItemCentre(h, item));
}

// One row of the input table: start opens or activates the bar, act continues inside the loop, and
// name becomes the test's suffix. Both functions are given the frame's window.
struct BarCase {
    const char* name;
    std::function<void(HWND)> start;
    std::function<void(HWND)> act;
    UINT expected; // 0: nothing chosen
};

class MenuBarInput : public ::testing::TestWithParam<BarCase> {};

TEST_P(MenuBarInput, PostsTheChosenCommand)
{
    const HWND h = OpenFrame();
    ASSERT_NE(h, nullptr);
    Drive(h, GetParam().start, GetParam().act);
    if (GetParam().expected) {
        ASSERT_TRUE(guitest::WaitFor([] { return !g_commands.empty(); }));
        // Compares the whole list, so a command posted twice fails as well as a wrong one.
        EXPECT_EQ(g_commands, std::vector<UINT>{GetParam().expected});
    } else {
        // A posted command arrives only after the loop has ended, so an empty list means something
        // only after some time has passed.
        guitest::WaitFor([] { return false; }, std::chrono::milliseconds(100));
        EXPECT_TRUE(g_commands.empty());
    }
    EXPECT_EQ(PopupWindow(), nullptr) << "no pop-up stays after the loop";
    ::DestroyWindow(h);
}

const auto kPressFile = [](HWND h) { ClickBar(h, 0); };
// The key helpers are given no window, so these starts rely on the focus that OpenFrame set.
const auto kAltF = [](HWND) { guitest::Key(Qt::Key_F, Qt::AltModifier); };
const auto kAltV = [](HWND) { guitest::Key(Qt::Key_V, Qt::AltModifier); };
const auto kF10 = [](HWND) { guitest::Key(Qt::Key_F10); };
void Keys(std::initializer_list<int> keys)
{
    for (int k : keys)
        guitest::Key(k);
}

INSTANTIATE_TEST_SUITE_P(
    Input, MenuBarInput,
    ::testing::Values(
        BarCase{"ClickOpensClickChooses", kPressFile, [](HWND) { guitest::Click(PopupWindow(), Row(0)); }, ID_OPEN},
        // The mouse on its way there has opened the other item, so the click closes it.
        BarCase{"ClickOnAnotherItemClosesWhatTheWayThereOpened", kPressFile, [](HWND h) { ClickBar(h, 1); }, 0},
        BarCase{"HoverOverAnotherItemSwitches", kPressFile,
                [](HWND h) {
                    // Moving onto View is enough to switch pop-ups. Opened by mouse, the pop-up
                    // has no row selected yet, so Down is needed to reach Zoom before Return.
                    guitest::Move(h, BarItemCentre(h, 1));
                    Keys({Qt::Key_Down, Qt::Key_Return});
                },
                ID_ZOOM},
        BarCase{"ClickOnTheOpenItemCloses", kPressFile, [](HWND h) { ClickBar(h, 0); }, 0},
        BarCase{"ClickOutsideCancels", kPressFile, [](HWND h) { guitest::Click(h, QPoint(200, 200)); }, 0},
        BarCase{"AltLetterOpensWithTheFirstItemSelected", kAltF, [](HWND) { Keys({Qt::Key_Return}); }, ID_OPEN},
        BarCase{"AltLetterThenTheItemsMnemonic", kAltF, [](HWND) { guitest::Type(QStringLiteral("x")); }, ID_EXIT},
        BarCase{"RightMovesToTheNextPopup", kAltF,
                [](HWND) {
                    // A pop-up reached by keyboard has its first row selected already, so Return
                    // alone chooses Zoom.
                    Keys({Qt::Key_Right, Qt::Key_Return});
                },
                ID_ZOOM},
        BarCase{"LeftWrapsToTheLastPopup", kAltF,
                [](HWND) {
                    // File is item 0, so Left wraps to the last item, which is View in this bar of
                    // two.
                    Keys({Qt::Key_Left, Qt::Key_Return});
                },
                ID_ZOOM},
        BarCase{"F10SelectsDownOpens", kF10,
                [](HWND) {
                    // F10 selects File without opening it; Right moves to View, Down opens it with
                    // Zoom selected, and Return chooses.
                    Keys({Qt::Key_Right, Qt::Key_Down, Qt::Key_Return});
                },
                ID_ZOOM},
        BarCase{"F10ThenTheBarsMnemonic", kF10,
                [](HWND) {
                    // With the bar active, the letter opens its pop-up without Alt.
                    guitest::Type(QStringLiteral("v"));
                    Keys({Qt::Key_Return});
                },
                ID_ZOOM},
        BarCase{"EscapeGoesBackToTheBarFirst", kAltF,
                [](HWND) {
                    // The first Escape closes File's pop-up but leaves the bar active, so the
                    // remaining keys work as they do after F10.
                    Keys({Qt::Key_Escape, Qt::Key_Right, Qt::Key_Down, Qt::Key_Return});
                },
                ID_ZOOM},
        BarCase{"SecondEscapeLeaves", kAltF,
                [](HWND) {
                    // The second Escape ends the loop, so Return finds no menu and must post
                    // nothing.
                    Keys({Qt::Key_Escape, Qt::Key_Escape, Qt::Key_Return});
                },
                0},
        BarCase{"GrayedItemIsNotChosen", kAltV,
                [](HWND) {
                    // Alt+V selects Zoom and Down moves on to the grayed Grid, where Return must
                    // post nothing. The menu stays open after that, hence two Escapes: one for the
                    // pop-up, one for the bar.
                    Keys({Qt::Key_Down, Qt::Key_Return, Qt::Key_Escape, Qt::Key_Escape});
                },
                0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(MenuBar, TheBandLiesBetweenCaptionAndClientArea)
{
    const HWND h = OpenFrame();
    ASSERT_NE(h, nullptr);
    const RECT margins = vt::ui::GetNonClientMargins(h);
    // The height above the bar: the top margin must be this plus one row of items, and the first
    // item must start exactly here.
    const int frameTop = kivframe::BorderWidth() + kivframe::CaptionHeight();
    EXPECT_EQ(margins.top, frameTop + 23) << "the XP look's items are 23 pixels high";
    RECT window{};
    ::GetWindowRect(h, &window);
    const RECT file = BarItemOnScreen(h, 0);
    const RECT view = BarItemOnScreen(h, 1);
    EXPECT_EQ(file.left - window.left, kivframe::BorderWidth());
    EXPECT_EQ(file.top - window.top, frameTop);
    EXPECT_EQ(view.left, file.right) << "items follow each other";
    EXPECT_EQ(file.bottom - file.top, 23);
    ::DestroyWindow(h);
}

TEST(MenuBar, AFrameWhoseMenuCannotBeLoadedIsRefused)
{
    auto* frame = new BarFrame;
    // InstallMenuResource writes no menu under 4899, so loading the bar fails, and Create must
    // report that instead of making a frame without one.
    EXPECT_FALSE(frame->Create(nullptr, u"Frame", WS_OVERLAPPEDWINDOW, CRect(100, 100, 500, 400), nullptr,
                               MAKEINTRESOURCEW(4899)));
}

// A dialog given a bar before its base initialises shows it owner-drawn, in the XP measure.
class BarDialog : public CKivDialog {
public:
    BarDialog() : CKivDialog(4801) { m_rcDialog = CRect(0, 0, 300, 200); }
    BOOL OnInitDialog() override
    {
        ::SetMenu(m_hWnd, ::LoadMenuW(nullptr, MAKEINTRESOURCEW(kMenuId)));
        const BOOL r = CKivDialog::OnInitDialog();
        // Deferred so that the measuring happens once the dialog's modal loop is running;
        // EndDialog then lets DoModal return IDOK to the test. Capturing this is sound because the
        // dialog outlives DoModal.
        QTimer::singleShot(20, [this] {
            // Non-zero item data on both bar items is taken as the sign that they are owner-drawn.
            const HMENU bar = ::GetMenu(m_hWnd);
            for (int i = 0; i < 2; ++i)
                drawn = drawn && vt::ui::GetMenuItemData(bar, static_cast<UINT>(i), MF_BYPOSITION) != 0;
            const RECT item = BarItemOnScreen(m_hWnd, 0);
            height = item.bottom - item.top;
            EndDialog(IDOK);
        });
        return r;
    }
    // Starts true because the loop above only ands into it; height starts at 0, so a bar that was
    // not measured fails the comparison with 23.
    bool drawn = true;
    int height = 0;
};

TEST(MenuBar, ADialogsBarIsOwnerDrawn)
{
    InstallMenuResource();
    BarDialog dialog;
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_TRUE(dialog.drawn);
    EXPECT_EQ(dialog.height, 23);
}

// The first menu-bar item's pixels in the window's picture, against the look built from the
// XP colours; its text area is checked for white ink apart.
struct LookCase {
    const char* name;
    int look; // 0 idle, 1 hot, 2 opened
};

class MenuBarLook : public ::testing::TestWithParam<LookCase> {};

// Paints in the order the layers cover each other: the bar's colour, the shadow, then the
// selection box. The box leaves two columns at the right and two rows at the bottom free, so the
// shadow shows only there, although it is computed four columns wide.
QImage ExpectedItem(int width, int height, int look)
{
    using namespace kivmenu;
    QImage expected = guitest::Canvas(width, height, kMenuBar);
    if (look == 2) // the shadow over the four rightmost columns, under the selection
        for (int k = 0; k < 4; ++k) {
            // k counts columns from the right edge. Rows 0 to 3 have no shadow, rows 4 to 7 step
            // down, and from row 8 the factor is constant. For k = 0 the factors are 252, 249,
            // 246, 243, then 240; for k = 1 they are 249, 243, 237, 231, then 225. The steps meet
            // the constant 240 - 15 * k exactly, so the three numbers must be changed together.
            int n = 252 - 3 * k;
            for (int y = 0; y < height; ++y) {
                COLORREF c = kMenuBar;
                if (y >= 4 && y < 8) {
                    c = Scale(kMenuBar, n);
                    n -= 3 + 3 * k;
                } else if (y >= 8) {
                    c = Scale(kMenuBar, 240 - 15 * k);
                }
                tkpics::Fill(expected, width - 1 - k, y, width - k, y + 1, c);
            }
        }
    if (look > 0) {
        const int sw = width - 2;
        const int sh = height - 2;
        tkpics::Fill(expected, 0, 0, sw, sh, look == 1 ? kHighlight : kPictureColumn);
        tkpics::Frame(expected, 0, 0, sw, sh, look == 1 ? kOutline : kOpenedOutline);
    }
    return expected;
}

TEST_P(MenuBarLook, PaintsTheItemInTheXPLook)
{
    const HWND h = OpenFrame();
    ASSERT_NE(h, nullptr);
    RECT window{};
    ::GetWindowRect(h, &window);
    const RECT item = BarItemOnScreen(h, 0);
    // The grabbed picture starts at the window's corner, so the item's screen rectangle is moved
    // by the window's origin.
    const QRect area(item.left - window.left, item.top - window.top, item.right - item.left, item.bottom - item.top);
    QImage shot;
    QImage popupShot;
    RECT popupRect{};
    const int look = GetParam().look;
    guitest::Move(h, QPoint(150, 150)); // the mouse away from the bar
    if (look == 1)
        guitest::Move(h, BarItemCentre(h, 0));
    if (look < 2) {
        guitest::WaitFor([] { return false; }, std::chrono::milliseconds(100));
        shot = guitest::GrabWindow(h).copy(area);
    } else {
        // The opened look lasts only while the loop runs, so both pictures are taken inside act. A
        // failed ASSERT in there leaves only the lambda; Drive's timer then cancels the menu, and
        // the size check on popupShot below stops the test.
        Drive(h, kPressFile, [&](HWND) {
            guitest::WaitFor([] { return false; }, std::chrono::milliseconds(100));
            shot = guitest::GrabWindow(h).copy(area);
            const HWND popup = PopupWindow();
            ASSERT_NE(popup, nullptr);
            popupShot = guitest::GrabWindow(popup);
            ::GetWindowRect(popup, &popupRect);
            // One Escape closes the pop-up, the second leaves the bar and so ends the loop.
            Keys({Qt::Key_Escape, Qt::Key_Escape});
        });
    }
    ASSERT_EQ(shot.size(), area.size());
    const QImage expected = ExpectedItem(area.width(), area.height(), look);
    // Glyph pixels are not predicted, so they are left out here and only counted as white below.
    // At a height of 23 this covers rows 3 to 17 and ends two columns short of the box's right
    // outline, so the whole outline is still compared.
    const QRect text(1, 3, area.width() - 5, area.height() - 8); // the label, centred
    const tkpics::Difference d = tkpics::DifferingOutside(shot, expected, {text});
    EXPECT_EQ(d.count, 0) << d;
    EXPECT_GT(tkpics::CountColour(shot, text, 0xFFFFFF), 3) << "the item's text";
    if (look == 2) {
        // The pop-up drops from the item's bottom row and opens its frame toward it.
        EXPECT_EQ(popupRect.left, item.left);
        EXPECT_EQ(popupRect.top, item.bottom - 1);
        // Guards the read at column area.width() + 1 below.
        ASSERT_GT(popupShot.width(), area.width() + 2);
        // Across the item's width the pop-up's top row has the bar's colour, which is the gap that
        // joins the two; just past the item the frame's line must be back.
        for (int x = 0; x < area.width(); ++x)
            EXPECT_EQ(guitest::ColourAt(popupShot, x, 0), kivmenu::kMenuBar) << x;
        EXPECT_NE(guitest::ColourAt(popupShot, area.width() + 1, 0), kivmenu::kMenuBar);
    }
    ::DestroyWindow(h);
}

INSTANTIATE_TEST_SUITE_P(Looks, MenuBarLook,
                         ::testing::Values(LookCase{"Idle", 0}, LookCase{"Hot", 1}, LookCase{"Opened", 2}),
                         [](const auto& p) { return std::string(p.param.name); });

// The flat menu bar: items on the bar's colour with dark text, light while hot.
struct FlatCase {
    const char* name;
    bool hot;
    COLORREF fill;
};

class FlatMenuBar : public ::testing::TestWithParam<FlatCase> {
protected:
    // The current theme is shared by the whole process. It is set before the test body opens its
    // frame, so the bar is measured and painted with it, and TearDown puts the old one back even
    // after a failed ASSERT, because the other tests expect the XP measure.
    void SetUp() override
    {
        m_before = CurrentMenuTheme();
        SetCurrentMenuTheme(FindMenuTheme(4));
    }
    void TearDown() override { SetCurrentMenuTheme(m_before); }
    CKivMenuTheme* m_before = nullptr;
};

TEST_P(FlatMenuBar, FillsTheItemAndDrawsItsText)
{
    const HWND h = OpenFrame();
    ASSERT_NE(h, nullptr);
    guitest::Move(h, QPoint(150, 150));
    if (GetParam().hot)
        guitest::Move(h, BarItemCentre(h, 0));
    guitest::WaitFor([] { return false; }, std::chrono::milliseconds(100));
    RECT window{};
    ::GetWindowRect(h, &window);
    const RECT item = BarItemOnScreen(h, 0);
    EXPECT_EQ(item.bottom - item.top, 19) << "the classic measure";
    const QImage shot = guitest::GrabWindow(h).copy(item.left - window.left, item.top - window.top,
                                                    item.right - item.left, item.bottom - item.top);
    // Leaves out all but a margin of one column at each side and three rows at top and bottom.
    // That margin must be the plain fill, so an outline or shadow along the item's edge would
    // fail.
    const QRect label(1, 3, shot.width() - 2, shot.height() - 6);
    const tkpics::Difference d =
        tkpics::DifferingOutside(shot, guitest::Canvas(shot.width(), shot.height(), GetParam().fill), {label});
    EXPECT_EQ(d.count, 0) << d;
    // The label is black on the hot fill and in the outline colour when idle; more than three such
    // pixels count as text.
    EXPECT_GT(tkpics::CountColour(shot, label, GetParam().hot ? RGB(0, 0, 0) : kivmenu::kOutline), 3);
    ::DestroyWindow(h);
}

INSTANTIATE_TEST_SUITE_P(Looks, FlatMenuBar,
                         ::testing::Values(FlatCase{"Idle", false, kivmenu::kMenuBar},
                                           FlatCase{"Hot", true, kivmenu::kClassicBack}),
                         [](const auto& p) { return std::string(p.param.name); });

} // namespace
