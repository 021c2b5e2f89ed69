// Menu handles and their items, the system menu and window properties.
#include <gtest/gtest.h>

#include "platform/ui/menu.h"
#include "testsupport/uitest.h"

namespace {

TEST(Menus, ItemsByPositionAndByCommandIncludingSubMenus)
{
    HMENU root = CreatePopupMenu();
    HMENU sub = CreatePopupMenu();
    ASSERT_TRUE(AppendMenuW(sub, MF_STRING | MF_CHECKED, 21, u"&Inner"));
    ASSERT_TRUE(AppendMenuW(root, MF_STRING, 11, u"&First\tF1"));
    ASSERT_TRUE(AppendMenuW(root, MF_SEPARATOR, 0, nullptr));
    ASSERT_TRUE(AppendMenuW(root, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), u"&More"));
    EXPECT_EQ(GetMenuItemCount(root), 3);
    EXPECT_EQ(GetMenuItemID(root, 0), 11u);
    EXPECT_EQ(GetMenuItemID(root, 2), static_cast<UINT>(-1));
    EXPECT_EQ(GetSubMenu(root, 2), sub);
    EXPECT_EQ(GetMenuState(root, 2, MF_BYPOSITION), MF_POPUP | (1u << 8));
    EXPECT_EQ(GetMenuState(root, 1, MF_BYPOSITION) & MF_SEPARATOR, MF_SEPARATOR);
    // By command, the search goes into the sub-menu.
    EXPECT_EQ(GetMenuState(root, 21, MF_BYCOMMAND), MF_CHECKED);
    EXPECT_EQ(CheckMenuItem(root, 21, MF_BYCOMMAND | MF_UNCHECKED), MF_CHECKED);
    EXPECT_EQ(GetMenuState(root, 21, MF_BYCOMMAND), 0u);
    EXPECT_EQ(GetMenuState(root, 99, MF_BYCOMMAND), static_cast<UINT>(-1));
    WCHAR text[8];
    EXPECT_EQ(GetMenuStringW(root, 0, text, 8, MF_BYPOSITION), 7);
    EXPECT_EQ(QString::fromUtf16(text), QStringLiteral("&First\t"));
    // Owner-drawn items carry their data instead of a text.
    int data = 0;
    ASSERT_TRUE(ModifyMenuW(root, 11, MF_BYCOMMAND | MF_OWNERDRAW, 11, reinterpret_cast<LPCWSTR>(&data)));
    EXPECT_EQ(vt::ui::GetMenuItemData(root, 0, MF_BYPOSITION), reinterpret_cast<ULONG_PTR>(&data));
    EXPECT_EQ(vt::ui::GetMenuItemText(root, 0, MF_BYPOSITION), QString());
    // Removing keeps the sub-menu, deleting destroys it.
    ASSERT_TRUE(RemoveMenu(root, 2, MF_BYPOSITION));
    EXPECT_TRUE(IsMenu(sub));
    ASSERT_TRUE(InsertMenuW(root, 0, MF_BYPOSITION | MF_POPUP, reinterpret_cast<UINT_PTR>(sub), u"&More"));
    EXPECT_EQ(GetSubMenu(root, 0), sub);
    ASSERT_TRUE(DeleteMenu(root, 0, MF_BYPOSITION));
    EXPECT_FALSE(IsMenu(sub));
    ASSERT_TRUE(DestroyMenu(root));
    EXPECT_FALSE(IsMenu(root));
    EXPECT_FALSE(AppendMenuW(root, MF_STRING, 1, u"x"));
}

TEST(Menus, SystemMenuIsTheWindowsOwnCopy)
{
    HWND hwnd = uitest::MakeTop(10, 10, 100, 80, WS_POPUP, u"");
    HMENU menu = GetSystemMenu(hwnd, FALSE);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(GetSystemMenu(hwnd, FALSE), menu);
    const UINT ids[] = {SC_RESTORE, SC_MOVE, SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE, 0, SC_CLOSE};
    ASSERT_EQ(GetMenuItemCount(menu), 7);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(GetMenuItemID(menu, i), ids[i]) << i;
    EXPECT_EQ(GetSystemMenu(hwnd, TRUE), nullptr);
    EXPECT_FALSE(IsMenu(menu));
    DestroyWindow(hwnd);
}

TEST(WindowProperties, KeptByNameUntilRemoved)
{
    HWND hwnd = uitest::MakeTop(10, 10, 50, 50, WS_POPUP, u"");
    auto* value = reinterpret_cast<HANDLE>(std::uintptr_t{0x1234});
    ASSERT_TRUE(SetPropW(hwnd, u"OldMenuProc", value));
    EXPECT_EQ(GetPropW(hwnd, u"oldmenuproc"), value);
    EXPECT_EQ(GetPropW(hwnd, u"Other"), nullptr);
    EXPECT_EQ(RemovePropW(hwnd, u"OldMenuProc"), value);
    EXPECT_EQ(GetPropW(hwnd, u"OldMenuProc"), nullptr);
    EXPECT_FALSE(SetPropW(nullptr, u"OldMenuProc", value));
    DestroyWindow(hwnd);
}

} // namespace
