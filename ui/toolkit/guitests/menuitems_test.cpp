// The owner-drawn menu's bookkeeping and the XP look's measures: separators, item data kept in
// step with the real menu, mnemonics, item sizes and colours.
#include <gtest/gtest.h>

#include "platform/ui/menu.h"
#include "ui/toolkit/menu.h"
#include "ui/toolkit/menutheme.h"

namespace {

// The id alone decides: with id 0 the text and the caller's flags are dropped, and the entry
// becomes a separator that the menu draws itself.
TEST(KivMenu, AppendingIdZeroMakesAnOwnerDrawnSeparatorWhateverTheFlags)
{
    CKivMenu menu;
    ASSERT_TRUE(menu.Attach(::CreatePopupMenu()));
    ASSERT_TRUE(menu.AppendMenu(QStringLiteral("ignored"), MF_CHECKED | MF_GRAYED | MF_POPUP | MF_BYPOSITION, 0));
    const UINT state = ::GetMenuState(menu.m_hMenu, 0, MF_BYPOSITION);
    // Masking and comparing with both bits demands that both are set; a bare test of the mask
    // would pass with only one of them.
    EXPECT_EQ(state & (MF_SEPARATOR | MF_OWNERDRAW), MF_SEPARATOR | MF_OWNERDRAW);
    EXPECT_EQ(state & (MF_CHECKED | MF_GRAYED | MF_POPUP), 0u);
    ASSERT_EQ(menu.Items().size(), 1u);
    // The real menu's item data holds the address of the entry in Items(). That is the link from a
    // native item back to its text and flags, so the two must stay equal after each change.
    EXPECT_EQ(vt::ui::GetMenuItemData(menu.m_hMenu, 0, MF_BYPOSITION), reinterpret_cast<ULONG_PTR>(menu.Items()[0]));
}

// Attach has to take over a menu built entirely through the API: two items on the bar, one in the
// popup, none of them owner-drawn at first.
TEST(KivMenu, AttachMakesEveryItemOwnerDrawnAndWrapsItsPopups)
{
    HMENU bar = ::CreateMenu();
    HMENU file = ::CreatePopupMenu();
    ::AppendMenuW(file, MF_STRING, 11, u"&New");
    ::AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), u"&File");
    ::AppendMenuW(bar, MF_STRING, 12, u"&Help");
    CKivMenu menu;
    ASSERT_TRUE(menu.Attach(bar));
    EXPECT_TRUE(menu.IsMenuBar());
    // The permanent lookup returns only wrappers that already exist and never makes a temporary
    // one, so a result here proves that Attach created a CKivMenu for the popup.
    auto* sub = dynamic_cast<CKivMenu*>(CMenu::FromHandlePermanent(file));
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->m_hParentMenu, bar);
    EXPECT_TRUE(sub->m_bPopup);
    for (HMENU m : {bar, file})
        for (int i = 0; i < ::GetMenuItemCount(m); ++i)
            EXPECT_TRUE(::GetMenuState(m, static_cast<UINT>(i), MF_BYPOSITION) & MF_OWNERDRAW);
    QString text;
    ASSERT_TRUE(menu.GetItemText(0, text));
    EXPECT_EQ(text, QStringLiteral("&File"));
    // The bar has positions 0 and 1, so 2 is the first position past the end and the call reports
    // failure.
    EXPECT_FALSE(menu.GetItemText(2, text));
    int pos = -1;
    // Id 11 lives in the popup, not on the bar. The search goes down into it and returns the menu
    // that holds the item, with the position counted inside that menu.
    EXPECT_EQ(menu.FindItem(11, &pos), sub);
    EXPECT_EQ(pos, 0);
    // A failed search also overwrites the position: it still held 0 from the search before and
    // must now be -1.
    EXPECT_EQ(menu.FindItem(99, &pos), nullptr);
    EXPECT_EQ(pos, -1);
    // Both setters look for an existing item with id 99 and return false when there is none.
    EXPECT_FALSE(menu.SetItemId(99, 100));
    EXPECT_FALSE(menu.SetItemTextId(50101, 99));
}

// The handle is an arbitrary number that names no menu, so Attach must check what it is given
// before it wraps it.
TEST(KivMenu, AttachRefusesAHandleThatIsNoMenu)
{
    CKivMenu menu;
    EXPECT_FALSE(menu.Attach(reinterpret_cast<HMENU>(0x7777)));
}

// The real menu goes from ids 1, 0, 2, 3 to 1, 0, 3 by the deletion and to 4, 1, 0, 3 by the
// insertion. After SyncItems the list must have that order, with the old entries moved along and
// not rebuilt.
TEST(KivMenu, SyncKeepsTheDataOfItemsThatStillExist)
{
    CKivMenu menu;
    ASSERT_TRUE(menu.Attach(::CreatePopupMenu()));
    menu.AppendMenu(QStringLiteral("&One"), MF_STRING, 1);
    menu.AppendMenu(QString(), MF_STRING, 0);
    menu.AppendMenu(QStringLiteral("&Two"), MF_STRING, 2);
    menu.AppendMenu(QStringLiteral("T&hree"), MF_STRING, 3);
    // The addresses are kept so that the later comparisons can tell a reused entry from a new one
    // with equal contents. The entry of id 2 is not kept, because its item is deleted.
    const CKivMenuItemData* one = menu.Items()[0];
    const CKivMenuItemData* separator = menu.Items()[1];
    const CKivMenuItemData* three = menu.Items()[3];
    // Command updating elsewhere: an item removed, one inserted, one re-texted as a plain item.
    ::DeleteMenu(menu.m_hMenu, 2, MF_BYCOMMAND);
    ::InsertMenuW(menu.m_hMenu, 0, MF_BYPOSITION | MF_STRING, 4, u"&Four");
    ::ModifyMenuW(menu.m_hMenu, 3, MF_BYCOMMAND | MF_STRING | MF_GRAYED, 3, u"Th&ree again");
    menu.SyncItems();
    ASSERT_EQ(menu.Items().size(), 4u);
    EXPECT_EQ(menu.Items()[0]->m_nID, 4u);
    EXPECT_EQ(menu.Items()[0]->m_strText, QStringLiteral("&Four"));
    EXPECT_EQ(menu.Items()[1], one);
    EXPECT_EQ(menu.Items()[2], separator);
    EXPECT_EQ(menu.Items()[3], three);
    // Read through the pointer taken before the sync: the entry is updated in place with the new
    // text and the grayed flag.
    EXPECT_EQ(three->m_strText, QStringLiteral("Th&ree again"));
    EXPECT_TRUE(three->m_nFlags & MF_GRAYED);
    // The insertion and the modification both left plain string items, so the sync must make them
    // owner-drawn again and store the entry's address in each one.
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(::GetMenuState(menu.m_hMenu, static_cast<UINT>(i), MF_BYPOSITION) & MF_OWNERDRAW);
        EXPECT_EQ(vt::ui::GetMenuItemData(menu.m_hMenu, static_cast<UINT>(i), MF_BYPOSITION),
                  reinterpret_cast<ULONG_PTR>(menu.Items()[static_cast<size_t>(i)]));
    }
}

struct CharCase {
    char16_t typed;
    // On a match the low word is the item's position and the high word is 2; without a match the
    // whole value is 0. The high word keeps a match at position 0 apart from no match.
    LRESULT expected;
};

class KivMenuChar : public ::testing::TestWithParam<CharCase> {};

TEST_P(KivMenuChar, FindsTheFirstItemWithTheLetterAfterAnAmpersand)
{
    CKivMenu menu;
    ASSERT_TRUE(menu.Attach(::CreatePopupMenu()));
    menu.AppendMenu(QStringLiteral("&Open"), MF_STRING, 1);
    menu.AppendMenu(QStringLiteral("Save &as"), MF_STRING, 2);
    menu.AppendMenu(QStringLiteral("&Again"), MF_STRING, 3);
    // An item added behind the menu's back is found too.
    ::AppendMenuW(menu.m_hMenu, MF_STRING, 4, u"E&xit");
    // Case does not matter, and the first match wins: 'a' fits both "Save &as" at 1 and "&Again"
    // at 2 and gives 1. 's' gives 0, since the S of "Save" has no ampersand before it.
    EXPECT_EQ(CKivMenu::OnMenuChar(GetParam().typed, &menu), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Letters, KivMenuChar,
                         ::testing::Values(CharCase{u'o', MAKELONG(0, 2)}, CharCase{u'O', MAKELONG(0, 2)},
                                           CharCase{u'a', MAKELONG(1, 2)}, CharCase{u'X', MAKELONG(3, 2)},
                                           CharCase{u'q', 0}, CharCase{u's', 0}));

// The XP measure: a text item is its text's width plus 34 (plus 15 with an accelerator) and 23
// high; a separator 3 high; a system command 19 high.
struct MeasureCase {
    const char* name;
    QString text;
    UINT_PTR id;
    // Pixels expected on top of the measured text width. The separator's 0 is never used, because
    // the test returns before it compares widths.
    int extra;
    UINT height;
};

class XPMeasure : public ::testing::TestWithParam<MeasureCase> {};

TEST_P(XPMeasure, ItemSize)
{
    // Sets up the themes before anything is measured; the theme with id 2 is the current one
    // afterwards.
    CreateMenuThemes();
    const MeasureCase& c = GetParam();
    CKivMenu menu;
    ASSERT_TRUE(menu.Attach(::CreatePopupMenu()));
    menu.PreparePopup();
    menu.AppendMenu(c.text, MF_STRING, c.id);
    MEASUREITEMSTRUCT mis;
    mis.CtlType = ODT_MENU;
    mis.itemID = static_cast<UINT>(c.id);
    // The entry just appended is the last one, and its address is passed the way the real menu's
    // item data carries it.
    mis.itemData = reinterpret_cast<ULONG_PTR>(menu.Items().back());
    menu.MeasureItem(&mis);
    EXPECT_EQ(mis.itemHeight, c.height);
    if (c.id == 0)
        return;
    HDC screen = ::GetDC(nullptr);
    // The expected width comes from the menu's own font, so the test does not depend on which font
    // is installed. The old font goes back before the screen context is released.
    HGDIOBJ old = ::SelectObject(screen, kivmenu::MenuFont(FW_NORMAL));
    const int extent = CDC::FromHandle(screen)->GetTextExtent(c.text).cx;
    ::SelectObject(screen, old);
    ::ReleaseDC(nullptr, screen);
    // The text is measured whole, with its ampersand and tab. "&Save\tCtrl+S" must therefore come
    // out at its extent plus 49, which is 34 and 15.
    EXPECT_EQ(static_cast<int>(mis.itemWidth), extent + c.extra);
}

INSTANTIATE_TEST_SUITE_P(Items, XPMeasure,
                         ::testing::Values(MeasureCase{"Plain", QStringLiteral("&Open"), 1, 34, 23},
                                           MeasureCase{"Accelerator", QStringLiteral("&Save\tCtrl+S"), 2, 49, 23},
                                           MeasureCase{"Separator", QString(), 0, 0, 3},
                                           MeasureCase{"SystemCommand", QStringLiteral("Close"), 0xF060, 34, 19}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(XPColours, BlendsAndShades)
{
    // The two blends take the same colours in opposite order and give different results, so the
    // order of the arguments matters.
    EXPECT_EQ(kivmenu::Blend86(0x6C5349, 0x523E38), kivmenu::kItemBack);
    EXPECT_EQ(kivmenu::Blend86(0x523E38, 0x6C5349), kivmenu::kPictureColumn);
    EXPECT_EQ(kivmenu::Scale(0x523E38, 127), kivmenu::kOpenedOutline);
    // Blue plus 55 before the 7/10, and 8 bits kept.
    EXPECT_EQ(kivmenu::Darken(RGB(100, 200, 250)), RGB(70, 140, 214));
    // 255 + 55 is 310, and 7/10 of that is 217. Cutting the sum to 8 bits before scaling would
    // leave 54 and a much darker blue.
    EXPECT_EQ(kivmenu::Darken(RGB(0, 0, 255)), RGB(0, 0, 217));
    // Halves round away from zero on both sides: 2.5 becomes 3 and -2.5 becomes -3.
    EXPECT_EQ(kivmenu::MulDiv(5, 1, 2), 3);
    EXPECT_EQ(kivmenu::MulDiv(-5, 1, 2), -3);
}

TEST(MenuThemes, RegistryRefusesTwiceAndFindsById)
{
    CreateMenuThemes();
    CKivMenuTheme* xp = FindMenuTheme(2);
    ASSERT_NE(xp, nullptr);
    EXPECT_EQ(CurrentMenuTheme(), xp);
    // The theme is already registered under its id, so a second registration is refused.
    EXPECT_FALSE(RegisterMenuTheme(xp));
    EXPECT_EQ(FindMenuTheme(7), nullptr);
}

} // namespace
