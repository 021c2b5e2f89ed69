// Owner-drawn menus as a user meets them: a pop-up opened with TrackPopupMenu, chosen with the
// mouse, the arrows, Enter, mnemonics and Escape; its pixels in the XP look; the skinned frame's
// system menu; and the hook that themes the pop-up windows.
#include <gtest/gtest.h>

#include <QTimer>

#include <functional>
#include <vector>

#include "platform/base/hresult.h"
#include "platform/ui/menu.h"
#include "platform/ui/nonclient.h"
#include "testsupport/guidriver.h"
#include "ui/toolkit/guitests/pictures.h"
#include "ui/toolkit/menu.h"
#include "ui/toolkit/menuhook.h"
#include "ui/toolkit/menutheme.h"
#include "ui/toolkit/skinned.h"

namespace {

// Opens real pop-up menus and feeds them input from inside their own modal loop, then checks the
// returned command, the messages the owner got, and the pixels. The call that shows a menu does
// not return until the menu ends, so timers started beforehand find the pop-up window and run the
// test's actions on it. Whatever a test wants to know about that window has to be read during
// those actions, because the window is gone afterwards. The current menu theme is shared by all
// tests, so a test that changes it must put it back.
constexpr UINT ID_OPEN = 101;
constexpr UINT ID_SAVE = 102;
constexpr UINT ID_EXIT = 103;

// A window that owns menus as the skinned windows do and notes the menu messages it gets.
class Owner : public CWnd {
public:
    // In order of arrival; the tests look at the first and the last entry to see that the menu
    // loop encloses the rest.
    std::vector<UINT> messages;
    std::vector<WPARAM> commands;
    bool Open()
    {
        return CreateEx(0, nullptr, u"MenuOwner", WS_POPUP | WS_VISIBLE, 20, 20, 300, 200, nullptr, nullptr) &&
               guitest::Show(m_hWnd);
    }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        switch (message) {
        case WM_ENTERMENULOOP:
        case WM_EXITMENULOOP:
        case WM_INITMENUPOPUP:
        case WM_UNINITMENUPOPUP:
        case WM_MENUCHAR:
            // Noted only; the message still goes on to the menu code below.
            messages.push_back(message);
            break;
        case WM_COMMAND:
            // Holds the whole wParam; the command's id is in its low word.
            commands.push_back(wParam);
            return 0;
        default:
            break;
        }
        LRESULT r = 0;
        // The menu code is asked first and supplies the result when it handles the message;
        // everything else falls to CWnd.
        if (RouteKivMenuMessage(this, message, wParam, lParam, &r))
            return r;
        return CWnd::WindowProc(message, wParam, lParam);
    }
};

// "&Open", "&Save<tab>Ctrl+S", a separator and a checked "E&xit".
void Fill(CKivMenu& menu)
{
    menu.Attach(::CreatePopupMenu());
    menu.AppendMenu(QStringLiteral("&Open"), MF_STRING, ID_OPEN);
    // The tab divides the text from the shortcut shown beside it.
    menu.AppendMenu(QStringLiteral("&Save\tCtrl+S"), MF_STRING, ID_SAVE);
    // An item with an empty text and id 0 serves as the separator, although it is added as a
    // string item.
    menu.AppendMenu(QString(), MF_STRING, 0);
    // Checked, so that the painting tests have a check cell to look at.
    menu.AppendMenu(QStringLiteral("E&xit"), MF_STRING | MF_CHECKED, ID_EXIT);
}

// Gives null when no pop-up exists, which the tests also use to see that the window has gone.
HWND PopupWindow()
{
    return guitest::FindByClass(nullptr, QString::fromUtf16(kPopupMenuClass));
}

// Runs the menu loop; act gets the pop-up window once it shows. A loop that input did not end
// is ended after a while, as a cancel.
UINT_PTR Track(Owner& owner, CKivMenu& menu, UINT flags, const std::function<void(HWND)>& act)
{
    // Both timers and the lambdas' references stay valid because TrackPopupMenu keeps this
    // function on the stack until the menu ends.
    QTimer poll;
    QTimer stop;
    stop.setSingleShot(true);
    // Ends a menu that the actions left open; the tracking call then returns 0, as for a cancel.
    QObject::connect(&stop, &QTimer::timeout, [] { EndMenu(); });
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const HWND popup = PopupWindow();
        // The window can exist before it is visible, so the timer simply tries again on its next
        // tick.
        if (!popup || !::IsWindowVisible(popup))
            return;
        // Stopped before the actions run, so that a tick during them does not start them a second
        // time.
        poll.stop();
        EXPECT_TRUE(guitest::Show(popup));
        act(popup);
        // The 400 milliseconds count from the end of the actions, so slow actions are not cut
        // short.
        stop.start(400);
    });
    poll.start(10);
    // With TPM_RETURNCMD this is the chosen id, or 0 for none; without it, it only tells success.
    return static_cast<UINT_PTR>(::TrackPopupMenu(menu.m_hMenu, flags, 120, 80, 0, owner.m_hWnd, nullptr));
}

// The items' rows as the XP look lays them out: 23 pixels for text items, 3 for separators.
constexpr int kRows[] = {0, 23, 46, 49, 72};

// Row 0 gives y 11, row 1 gives 34, the separator in row 2 gives 47 and row 3 gives 60. Valid for
// rows 0 to 3, as the next boundary is read too; x 60 lies to the right of the picture column.
QPoint RowCentre(int row)
{
    return QPoint(60, (kRows[row] + kRows[row + 1]) / 2);
}

// The actions to run on the open pop-up and the id that must come back, where 0 means nothing was
// chosen.
struct InputCase {
    const char* name;
    std::function<void(HWND)> act;
    UINT_PTR expected;
};

class MenuInput : public ::testing::TestWithParam<InputCase> {};

TEST_P(MenuInput, ReturnsTheChosenCommand)
{
    Owner owner;
    ASSERT_TRUE(owner.Open());
    CKivMenu menu;
    Fill(menu);
    EXPECT_EQ(Track(owner, menu, TPM_RETURNCMD, GetParam().act), GetParam().expected);
    EXPECT_EQ(PopupWindow(), nullptr) << "the pop-up window is gone after the loop";
    // Fatal when empty, because front and back need at least one entry.
    ASSERT_FALSE(owner.messages.empty());
    EXPECT_EQ(owner.messages.front(), WM_ENTERMENULOOP);
    EXPECT_EQ(owner.messages.back(), WM_EXITMENULOOP);
    owner.DestroyWindow();
}

INSTANTIATE_TEST_SUITE_P(
    Input, MenuInput,
    ::testing::Values(InputCase{"ClickSecond", [](HWND p) { guitest::Click(p, RowCentre(1)); }, ID_SAVE},
                      InputCase{"ClickSeparatorThenLast",
                                [](HWND p) {
                                    // A click on the separator neither chooses nor closes, so the
                                    // next click still finds the menu open.
                                    guitest::Click(p, RowCentre(2));
                                    guitest::Click(p, RowCentre(3));
                                },
                                ID_EXIT},
                      InputCase{"DownDownEnter",
                                [](HWND) {
                                    // Nothing is selected at first: the first Down selects Open,
                                    // the second Save.
                                    guitest::Key(Qt::Key_Down);
                                    guitest::Key(Qt::Key_Down);
                                    guitest::Key(Qt::Key_Return);
                                },
                                ID_SAVE},
                      InputCase{"UpWrapsToLast",
                                [](HWND) {
                                    // With nothing selected, Up goes to the last item.
                                    guitest::Key(Qt::Key_Up);
                                    guitest::Key(Qt::Key_Return);
                                },
                                ID_EXIT},
                      InputCase{"DownSkipsSeparator",
                                [](HWND) {
                                    // Three steps reach Exit, the fourth entry, because the
                                    // separator is passed over: Open, Save, Exit.
                                    for (int i = 0; i < 3; ++i)
                                        guitest::Key(Qt::Key_Down);
                                    guitest::Key(Qt::Key_Return);
                                },
                                ID_EXIT},
                      // Right opens sub-menus only: on a command it chooses nothing.
                      InputCase{"RightOnACommandChoosesNothing",
                                [](HWND) {
                                    guitest::Key(Qt::Key_Down);
                                    // Were the command chosen here, its id would come back instead
                                    // of 0.
                                    guitest::Key(Qt::Key_Right);
                                    guitest::Key(Qt::Key_Escape);
                                },
                                0},
                      InputCase{"MnemonicLower", [](HWND) { guitest::Type(QStringLiteral("x")); }, ID_EXIT},
                      InputCase{"MnemonicUpper", [](HWND) { guitest::Type(QStringLiteral("S")); }, ID_SAVE},
                      InputCase{"UnknownLetterThenEscape",
                                [](HWND) {
                                    // No item has this mnemonic, so the menu stays open and Escape
                                    // ends it.
                                    guitest::Type(QStringLiteral("q"));
                                    guitest::Key(Qt::Key_Escape);
                                },
                                0},
                      InputCase{"Escape", [](HWND) { guitest::Key(Qt::Key_Escape); }, 0},
                      InputCase{"ClickOutside",
                                [](HWND p) {
                                    RECT r{};
                                    ::GetClientRect(p, &r);
                                    // The client rectangle starts at (0, 0), so 30 pixels past its
                                    // right and bottom edges is outside the pop-up.
                                    guitest::Click(p, QPoint(r.right + 30, r.bottom + 30));
                                },
                                0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Menu, WithoutReturnCommandTheChoiceIsPostedAsACommand)
{
    Owner owner;
    ASSERT_TRUE(owner.Open());
    CKivMenu menu;
    Fill(menu);
    // The flags lack TPM_RETURNCMD, so the result is 1 for success and not the id.
    EXPECT_EQ(Track(owner, menu, 0, [](HWND p) { guitest::Click(p, RowCentre(0)); }), 1u);
    // The command is posted, so it may reach the owner only after the tracking call has returned.
    ASSERT_TRUE(guitest::WaitFor([&] { return !owner.commands.empty(); }));
    EXPECT_EQ(LOWORD(static_cast<DWORD>(owner.commands.front())), ID_OPEN);
    owner.DestroyWindow();
}

// A pop-up whose first item opens a sub-menu ("&Inner", "&Deep"), then "&Last".
struct CascadeCase {
    const char* name;
    std::function<void(HWND)> act;
    UINT_PTR expected;
};

// Each case runs on a newly built pair of menus, with ids 31 and 32 in the sub-menu and 33 in the
// outer one.
class MenuCascade : public ::testing::TestWithParam<CascadeCase> {};

TEST_P(MenuCascade, SubMenusOpenAndClose)
{
    Owner owner;
    ASSERT_TRUE(owner.Open());
    HMENU root = ::CreatePopupMenu();
    // Appended with MF_POPUP, so its handle takes the place where a command has its id.
    HMENU sub = ::CreatePopupMenu();
    ::AppendMenuW(sub, MF_STRING, 31, u"&Inner");
    ::AppendMenuW(sub, MF_STRING, 32, u"&Deep");
    ::AppendMenuW(root, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), u"&More");
    ::AppendMenuW(root, MF_STRING, 33, u"&Last");
    CKivMenu menu;
    ASSERT_TRUE(menu.Attach(root));
    EXPECT_EQ(Track(owner, menu, TPM_RETURNCMD, GetParam().act), GetParam().expected);
    owner.DestroyWindow();
}

INSTANTIATE_TEST_SUITE_P(Cascade, MenuCascade,
                         ::testing::Values(CascadeCase{"RightEnter",
                                                       [](HWND) {
                                                           guitest::Key(Qt::Key_Down);
                                                           // Right opens the sub-menu with its first item
                                                           // already selected, so Enter chooses 31 at once.
                                                           guitest::Key(Qt::Key_Right);
                                                           guitest::Key(Qt::Key_Return);
                                                       },
                                                       31},
                                           CascadeCase{"RightDownEnter",
                                                       [](HWND) {
                                                           guitest::Key(Qt::Key_Down);
                                                           guitest::Key(Qt::Key_Right);
                                                           // Moves on from the first item, which opening had
                                                           // selected, to the second.
                                                           guitest::Key(Qt::Key_Down);
                                                           guitest::Key(Qt::Key_Return);
                                                       },
                                                       32},
                                           CascadeCase{"LeftClosesTheSubMenu",
                                                       [](HWND) {
                                                           guitest::Key(Qt::Key_Down);
                                                           guitest::Key(Qt::Key_Right);
                                                           // Closes the sub-menu and leaves "More" selected, so
                                                           // the next Down reaches "Last".
                                                           guitest::Key(Qt::Key_Left);
                                                           guitest::Key(Qt::Key_Down);
                                                           guitest::Key(Qt::Key_Return);
                                                       },
                                                       33},
                                           CascadeCase{"EscapeClosesOneLevelAtATime",
                                                       [](HWND) {
                                                           guitest::Key(Qt::Key_Down);
                                                           guitest::Key(Qt::Key_Right);
                                                           // Closes the sub-menu alone; the outer menu goes on,
                                                           // and Up from its first item wraps round to "Last".
                                                           guitest::Key(Qt::Key_Escape);
                                                           guitest::Key(Qt::Key_Up);
                                                           guitest::Key(Qt::Key_Return);
                                                       },
                                                       33},
                                           CascadeCase{"MnemonicOpensThenChooses",
                                                       [](HWND) { guitest::Type(QStringLiteral("md")); }, 32},
                                           CascadeCase{"HoverOpensClickChooses",
                                                       [](HWND p) {
                                                           // Starts on the other row, so that the pointer
                                                           // really enters the first one.
                                                           guitest::Move(p, RowCentre(1));
                                                           guitest::Move(p, RowCentre(0));
                                                           // Two pop-ups are open now, so the class name is not
                                                           // enough: the child is the other window that has a
                                                           // menu.
                                                           const HWND child = guitest::Find(nullptr, [&](HWND h) {
                                                               return h != p && vt::ui::MenuOfWindow(h) != nullptr;
                                                           });
                                                           // Leaves only this lambda when it fails; the menu is
                                                           // then ended by the timer in Track.
                                                           ASSERT_NE(child, nullptr);
                                                           guitest::Click(child, RowCentre(0));
                                                       },
                                                       31}),
                         [](const auto& p) { return std::string(p.param.name); });

// The actions choose nothing, so the loop runs until Track's timer cancels it and the result is 0.
TEST(Menu, HoveringACommandDoesNotChooseIt)
{
    Owner owner;
    ASSERT_TRUE(owner.Open());
    CKivMenu menu;
    Fill(menu);
    EXPECT_EQ(Track(owner, menu, TPM_RETURNCMD,
                    [](HWND p) {
                        guitest::Move(p, RowCentre(3));
                        guitest::Move(p, RowCentre(1));
                    }),
              0u);
    owner.DestroyWindow();
}

TEST(Menu, TypedLetterIsAskedOfTheOwner)
{
    Owner owner;
    ASSERT_TRUE(owner.Open());
    CKivMenu menu;
    Fill(menu);
    EXPECT_EQ(Track(owner, menu, TPM_RETURNCMD, [](HWND) { guitest::Type(QStringLiteral("o")); }), ID_OPEN);
    // The letter is resolved by a question to the owner, which notes WM_MENUCHAR and lets the menu
    // code answer it.
    EXPECT_NE(std::find(owner.messages.begin(), owner.messages.end(), WM_MENUCHAR), owner.messages.end());
    owner.DestroyWindow();
}

TEST(Menu, PaintsTheXPLook)
{
    Owner owner;
    ASSERT_TRUE(owner.Open());
    CKivMenu menu;
    Fill(menu);
    // Filled inside the loop and compared after it, when the pop-up no longer exists.
    QImage shot;
    RECT window{};
    Track(owner, menu, TPM_RETURNCMD, [&](HWND p) {
        guitest::Move(p, RowCentre(1)); // the cursor may rest where an earlier test left it
        guitest::Move(p, RowCentre(0)); // the first item selected
        // A condition that is never true makes this a plain wait of 100 milliseconds in which
        // painting can finish.
        guitest::WaitFor([] { return false; }, std::chrono::milliseconds(100));
        shot = guitest::Grab(p);
        ::GetWindowRect(p, &window);
        guitest::Key(Qt::Key_Escape);
    });
    ASSERT_FALSE(shot.isNull());
    const int width = shot.width();
    ASSERT_EQ(shot.height(), kRows[4]);
    // The 2-pixel frame of the theme around the items.
    EXPECT_EQ(window.right - window.left, width + 4);
    EXPECT_EQ(window.bottom - window.top, kRows[4] + 4);

    // Expected: the picture column, the item backgrounds, the selection with its outline, the
    // separator line and the check cell; text and glyph pixels are checked apart.
    QImage expected = guitest::Canvas(width, kRows[4], kivmenu::kItemBack);
    // The picture column is 24 pixels wide and runs the full height, beside the separator too.
    tkpics::Fill(expected, 0, 0, 24, kRows[4], 0x56413A);
    // The selection begins after the picture column and fills the first row, 23 pixels high.
    tkpics::Fill(expected, 24, 0, width, 23, 0x7D6356);
    tkpics::Frame(expected, 24, 0, width, 23, 0x362925);
    // The separator's row covers y 46 to 48, so its one-pixel line lies in the middle at 47, drawn
    // in by 4 at both ends.
    tkpics::Fill(expected, 28, 47, width - 4, 48, 0xFFFFFF);
    const COLORREF darkened = RGB(50, 56, 111); // 0x685047 darkened
    tkpics::Fill(expected, 1, 50, 23, 71, darkened);
    tkpics::Frame(expected, 1, 50, 23, 71, 0x362925);

    // These rectangles include both corner points: the first covers y 1 to 21, so the selection's
    // outline in rows 0 and 22 is still compared. The last one holds the check glyph.
    const std::vector<QRect> masks = {
        QRect(QPoint(28, 1), QPoint(width - 5, 21)),
        QRect(QPoint(28, 24), QPoint(width - 5, 44)),
        QRect(QPoint(28, 50), QPoint(width - 5, 70)),
        QRect(QPoint(2, 51), QPoint(21, 69)),
    };
    const tkpics::Difference d = tkpics::DifferingOutside(shot, expected, masks);
    EXPECT_EQ(d.count, 0) << d;
    for (const QRect& m : masks)
        EXPECT_GT(tkpics::CountColour(shot, m, 0xFFFFFF), 3) << "text or glyph in " << m.x() << "," << m.y();
    owner.DestroyWindow();
}

// The classic look made current for one test.
class ClassicMenu : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Saved before anything can fail, because TearDown runs even when SetUp stops at an
        // assertion.
        m_before = CurrentMenuTheme();
        ASSERT_NE(FindMenuTheme(0), nullptr) << "the classic look is registered";
        SetCurrentMenuTheme(FindMenuTheme(0));
    }
    // Other tests expect the XP look to be current, so the change must not outlast this one.
    void TearDown() override { SetCurrentMenuTheme(m_before); }
    CKivMenuTheme* m_before = nullptr;
};

TEST_F(ClassicMenu, PaintsLightItemsWithTheSystemsEdges)
{
    Owner owner;
    ASSERT_TRUE(owner.Open());
    CKivMenu menu;
    Fill(menu);
    QImage shot;
    Track(owner, menu, TPM_RETURNCMD, [&](HWND p) {
        // Rows are 19 pixels high here, so the points are written out: y 29 lies in the second
        // row, y 9 in the first.
        guitest::Move(p, QPoint(60, 29));
        guitest::Move(p, QPoint(60, 9)); // the first item selected
        guitest::WaitFor([] { return false; }, std::chrono::milliseconds(100));
        shot = guitest::Grab(p);
        guitest::Key(Qt::Key_Escape);
    });
    // Rows of the classic look: 19 pixels for text items, 3 for the separator.
    ASSERT_EQ(shot.height(), 19 + 19 + 3 + 19);
    const int width = shot.width();
    const COLORREF light = ::GetSysColor(COLOR_BTNHIGHLIGHT);
    const COLORREF shadow = ::GetSysColor(COLOR_BTNSHADOW);
    QImage expected = guitest::Canvas(width, shot.height(), kivmenu::kClassicBack);
    // The selection raised: light at top and left, shadow at bottom and right.
    tkpics::Fill(expected, 24, 0, width, 1, light);
    tkpics::Fill(expected, 24, 0, 25, 19, light);
    // Drawn after the light edges, so the two corners they share, at bottom left and top right,
    // come out in shadow.
    tkpics::Fill(expected, 24, 18, width, 19, shadow);
    tkpics::Fill(expected, width - 1, 0, width, 19, shadow);
    // The etched separator: a shadow line over a light one (the inner line one pixel shorter at
    // each end).
    tkpics::Fill(expected, 24, 38, width, 39, shadow);
    // The separator covers y 38 to 40: shadow in 38, light in 39, and plain background in 40.
    tkpics::Fill(expected, 25, 39, width - 1, 40, light);
    // The checked item's cell sunken: shadow at top and left, light at bottom and right.
    tkpics::Fill(expected, 1, 42, 23, 43, shadow);
    tkpics::Fill(expected, 1, 42, 2, 59, shadow);
    // Here the light edges are drawn last and take the shared corners, the reverse of the raised
    // selection.
    tkpics::Fill(expected, 1, 58, 23, 59, light);
    tkpics::Fill(expected, 22, 42, 23, 59, light);
    // The masks stay one pixel inside the edges, so all four sides of the selection and of the
    // check cell are compared.
    const std::vector<QRect> masks = {
        QRect(QPoint(28, 1), QPoint(width - 5, 17)), QRect(QPoint(28, 20), QPoint(width - 5, 36)),
        QRect(QPoint(28, 42), QPoint(width - 5, 58)), QRect(QPoint(2, 43), QPoint(21, 57))};
    const tkpics::Difference d = tkpics::DifferingOutside(shot, expected, masks);
    EXPECT_EQ(d.count, 0) << d;
    // Text and glyph take the system's menu text colour in this look, not white.
    for (const QRect& m : masks)
        EXPECT_GT(tkpics::CountColour(shot, m, ::GetSysColor(COLOR_MENUTEXT)), 3)
            << "text or glyph in " << m.x() << "," << m.y();
    owner.DestroyWindow();
}

TEST(MenuThemes, AllThreeAreRegisteredAndTheXPLookIsCurrent)
{
    for (int id : {0, 4, 2})
        ASSERT_NE(FindMenuTheme(id), nullptr) << id;
    EXPECT_EQ(CurrentMenuTheme(), FindMenuTheme(2));
    // Looks at the object's real type, not just at its id.
    EXPECT_NE(dynamic_cast<CKivMenuThemeXP*>(FindMenuTheme(2)), nullptr);
    EXPECT_EQ(FindMenuTheme(0)->m_draw, &DrawMenuItemClassic);
    EXPECT_EQ(FindMenuTheme(4)->m_draw, &DrawMenuItemFlat);
    // The same theme is offered a second time and must be refused.
    EXPECT_FALSE(RegisterMenuTheme(FindMenuTheme(0))) << "a theme is registered once";
}

TEST(Menu, ThePopupWindowIsThemedWhileItShows)
{
    Owner owner;
    ASSERT_TRUE(owner.Open());
    CKivMenu menu;
    Fill(menu);
    bool subclassed = false;
    bool propertySet = false;
    bool stylesGone = false;
    Track(owner, menu, TPM_RETURNCMD, [&](HWND p) {
        // All three facts are read while the pop-up shows, as they hold only for a living window.
        subclassed = reinterpret_cast<WNDPROC>(::GetWindowLongPtr(p, GWLP_WNDPROC)) == MenuWindowProc;
        // The property keeps the procedure that was replaced, so that it can be put back later.
        propertySet = ::GetPropW(p, u"OldMenuProc") != nullptr;
        // The theme draws its own frame, so the border style and the raised edge styles have to be
        // off.
        stylesGone = !(::GetWindowLongPtr(p, GWL_STYLE) & WS_BORDER) &&
                     !(::GetWindowLongPtr(p, GWL_EXSTYLE) & (WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE));
        guitest::Key(Qt::Key_Escape);
    });
    EXPECT_TRUE(subclassed);
    EXPECT_TRUE(propertySet);
    EXPECT_TRUE(stylesGone);
    owner.DestroyWindow();
}

TEST(MenuHook, HidingAMenuWindowGivesItsProcedureBack)
{
    ASSERT_NE(GetMenuHook(), nullptr) << "the application installs the hook";
    Owner owner;
    ASSERT_TRUE(owner.Open());
    CKivMenu menu;
    Fill(menu);
    WNDPROC before = nullptr;
    WNDPROC after = nullptr;
    HANDLE propertyAfter = nullptr;
    Track(owner, menu, TPM_RETURNCMD, [&](HWND p) {
        // Read before hiding, since hiding removes the property that holds the earlier procedure.
        before = reinterpret_cast<WNDPROC>(::GetPropW(p, u"OldMenuProc"));
        ::ShowWindow(p, SW_HIDE);
        after = reinterpret_cast<WNDPROC>(::GetWindowLongPtr(p, GWLP_WNDPROC));
        propertyAfter = ::GetPropW(p, u"OldMenuProc");
        // The window is hidden but the menu loop still runs, so it has to be ended.
        guitest::Key(Qt::Key_Escape);
    });
    ASSERT_NE(before, nullptr);
    // The procedure in place after hiding is the very one the property had kept.
    EXPECT_EQ(after, before);
    EXPECT_EQ(propertyAfter, nullptr);
    owner.DestroyWindow();
}

TEST(MenuHook, OtherWindowsAreLeftAlone)
{
    Owner other;
    ASSERT_TRUE(other.Open());
    EXPECT_EQ(::GetPropW(other.m_hWnd, u"OldMenuProc"), nullptr);
    // Asked directly to theme a window that is not a menu's, the function declines.
    EXPECT_FALSE(SubclassMenuWindow(other.m_hWnd, TRUE));
    other.DestroyWindow();
}

TEST(MenuHook, NoErrorShowsNoBox)
{
    ::SetLastError(0);
    // With a last error of 0 there is nothing to report: the result is 0 and no window titled
    // "Error" appears.
    EXPECT_EQ(ShowLastErrorBox(), 0);
    EXPECT_EQ(guitest::FindByText(nullptr, QStringLiteral("Error")), nullptr);
}

// The skinned frame's system menu: opened from the caption's icon, in the toolkit's texts,
// choosing Close closes the frame.
TEST(SystemMenu, OpensFromTheCaptionIconAndSendsTheCommand)
{
    // Not deleted here: the frame deletes itself when its window is destroyed.
    auto* frame = new CKivFrameWnd;
    ASSERT_TRUE(frame->Create(nullptr, u"Frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE, CRect(100, 100, 500, 400)));
    const HWND h = frame->m_hWnd;
    ASSERT_TRUE(guitest::Show(h));
    // The distances from the window's edges to its client area, used below to turn a window point
    // into a client point.
    const RECT margins = vt::ui::GetNonClientMargins(h);
    const int border = kivframe::BorderWidth();
    std::vector<QString> texts;
    QTimer poll;
    // Has to be running before the press, since the system menu's loop takes over from there. It
    // reads the item texts while the menu is open, then chooses.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const HWND popup = PopupWindow();
        if (!popup || !::IsWindowVisible(popup))
            return;
        poll.stop();
        // A separator contributes an empty text, which the expected list holds as an empty string.
        for (const CKivMenuItemData* item : frame->SystemMenu().Items())
            texts.push_back(item->m_strText);
        guitest::Key(Qt::Key_Up); // from nothing to the last item: Close
        guitest::Key(Qt::Key_Return);
    });
    poll.start(10);
    // The icon sits at the border, in the caption; the client point lies on the frame.
    guitest::Press(h, QPoint(border + 6 - margins.left, border + 6 - margins.top));
    ASSERT_TRUE(guitest::WaitFor([&] { return !::IsWindow(h); })) << "Close closed the frame";
    // The button was pressed but not released, and its window is gone, so the driver lets go of it
    // here.
    guitest::ReleaseHeld();
    const std::vector<QString> expected{QStringLiteral("Restore"),  QStringLiteral("Move"),     QStringLiteral("Size"),
                                        QStringLiteral("Minimize"), QStringLiteral("Maximize"), QString(),
                                        QStringLiteral("Close")};
    EXPECT_EQ(texts, expected);
}

} // namespace
