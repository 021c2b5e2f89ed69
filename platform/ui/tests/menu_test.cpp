// Menu handles and their items, the system menu and window properties.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <string>

#include "platform/base/hresult.h"
#include "platform/ui/menu.h"
#include "platform/ui/resource.h"
#include "testsupport/files.h"
#include "testsupport/uitest.h"

namespace {

// A menu written out as one line per item: its depth in dots, the text, then the command, "popup"
// or "separator", and the options in the flags.
std::string Describe(HMENU menu, int depth = 0)
{
    std::string out;
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        const UINT state = GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
        out += std::string(static_cast<size_t>(depth), '.');
        if (state & MF_SEPARATOR) {
            out += "separator\n";
            continue;
        }
        out += vt::ui::GetMenuItemText(menu, static_cast<UINT>(i), MF_BYPOSITION).toStdString();
        if (GetSubMenu(menu, i))
            out += " popup";
        else
            out += " " + std::to_string(GetMenuItemID(menu, i));
        for (const auto& [flag, name] :
             {std::pair{MF_GRAYED, " grayed"}, std::pair{MF_DISABLED, " disabled"}, std::pair{MF_CHECKED, " checked"},
              std::pair{MF_MENUBARBREAK, " barbreak"}, std::pair{MF_MENUBREAK, " break"}})
            if (state & flag)
                out += name;
        out += "\n";
        if (HMENU sub = GetSubMenu(menu, i))
            out += Describe(sub, depth + 1);
    }
    return out;
}

struct ResourceCase {
    const char* name;
    const char* text;
    const char* expected; // the description, or the start of the error
    bool reads;
};

class MenuResource : public ::testing::TestWithParam<ResourceCase> {};

TEST_P(MenuResource, ReadsTheScriptOrNamesTheFault)
{
    QString error;
    HMENU menu = vt::ui::ParseMenuResource(QString::fromUtf8(GetParam().text), &error);
    if (GetParam().reads) {
        ASSERT_NE(menu, nullptr) << error.toStdString();
        EXPECT_EQ(Describe(menu), GetParam().expected);
        DestroyMenu(menu);
    } else {
        EXPECT_EQ(menu, nullptr);
        EXPECT_TRUE(error.startsWith(QString::fromUtf8(GetParam().expected))) << error.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Script, MenuResource,
    ::testing::Values(
        ResourceCase{"BarWithPopupsAndOptions",
                     "// the main frame's menu\n"
                     "POPUP \"&File\"\nBEGIN\n  MENUITEM \"&Open...\\tCtrl+O\", 101\n  MENUITEM SEPARATOR\n"
                     "  MENUITEM \"E&xit\", 0x66, GRAYED\nEND\n"
                     "POPUP \"&View\" { MENUITEM \"&Zoom\", 201, CHECKED, MENUBREAK\n"
                     "  POPUP \"&More\" BEGIN MENUITEM \"&Deep\", 202 INACTIVE END }\n"
                     "MENUITEM \"&Help\", 301, HELP MENUBARBREAK ; a command on the bar\n",
                     "&File popup\n.&Open...\tCtrl+O 101\n.separator\n.E&xit 102 grayed\n&View popup\n"
                     ".&Zoom 201 checked break\n.&More popup\n..&Deep 202 disabled\n&Help 301 barbreak\n",
                     true},
        ResourceCase{"QuotesAndLowerCaseKeywords", "menuitem \"Say \"\"hi\"\"\", 7\n", "Say \"hi\" 7\n", true},
        ResourceCase{"EmptyIsAnEmptyBar", "  ; nothing\n", "", true},
        ResourceCase{"UnterminatedText", "MENUITEM \"&Open, 1\n", "line 1: the text does not end", false},
        ResourceCase{"MissingEnd", "POPUP \"&File\"\nBEGIN\nMENUITEM \"&Open\", 1\n", "line 4: 'END' is missing",
                     false},
        ResourceCase{"EndWithoutBegin", "MENUITEM \"&Open\", 1\nEND\n", "line 2: 'END' without 'BEGIN'", false},
        ResourceCase{"CommandOutOfRange", "MENUITEM \"&Open\", 70000\n", "line 1: an item's command", false},
        ResourceCase{"CommandZero", "MENUITEM \"&Open\", 0\n", "line 1: an item's command", false},
        ResourceCase{"UnknownKeyword", "MENUITEM \"&Open\", 1\nBUTTON \"x\", 2\n", "line 2: 'BUTTON' starts no item",
                     false},
        ResourceCase{"StrayCharacter", "MENUITEM \"&Open\", 1 #\n", "line 1: unexpected '#'", false},
        ResourceCase{"TooDeep",
                     "POPUP \"a\" BEGIN POPUP \"b\" BEGIN POPUP \"c\" BEGIN POPUP \"d\" BEGIN POPUP \"e\" BEGIN "
                     "POPUP \"f\" BEGIN POPUP \"g\" BEGIN POPUP \"h\" BEGIN END END END END END END END END\n",
                     "line 1: pop-ups nest too deep", false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(MenuResources, LoadedByIdOrPlainNameFromTheResourceFolders)
{
    const auto folder = vt::testing::FreshFolder();
    QDir(QString::fromStdString(folder.string())).mkpath(QStringLiteral("menus"));
    const auto write = [&](const char* name, const char* text) {
        QFile f(QString::fromStdString((folder / "menus" / name).string()));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    };
    write("4711.menu", "POPUP \"&File\" BEGIN MENUITEM \"&Open\", 1 END\n");
    write("Main_bar-2.menu", "MENUITEM \"&Go\", 9\n");
    write("4712.menu", "POPUP \"&File\"\n");
    vt::AddResourceFolder(QString::fromStdString(folder.string()));

    HMENU byId = LoadMenuW(nullptr, MAKEINTRESOURCEW(4711));
    ASSERT_NE(byId, nullptr);
    EXPECT_EQ(Describe(byId), "&File popup\n.&Open 1\n");
    HMENU byName = LoadMenuW(nullptr, u"Main_bar-2");
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(Describe(byName), "&Go 9\n");

    struct Refused {
        LPCWSTR name;
        DWORD error;
    };
    const Refused refused[] = {
        {MAKEINTRESOURCEW(4713), ERROR_RESOURCE_NAME_NOT_FOUND}, // no such file
        {u"../menus/4711", ERROR_RESOURCE_NAME_NOT_FOUND}, // a name never leaves the folder
        {u"", ERROR_RESOURCE_NAME_NOT_FOUND},
        {MAKEINTRESOURCEW(4712), ERROR_RESOURCE_DATA_NOT_FOUND}, // cannot be read
    };
    for (const Refused& r : refused) {
        ::SetLastError(0);
        EXPECT_EQ(LoadMenuW(nullptr, r.name), nullptr);
        EXPECT_EQ(::GetLastError(), r.error);
    }
    DestroyMenu(byId);
    DestroyMenu(byName);
}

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
