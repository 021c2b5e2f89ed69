/*
 * Checks the folder functions against the shell folders and the running program's path, and the
 * icon class against a window that records the icons sent to it. The folder tests work on the real
 * folders of the account they run under and create them there. Two globals carry state: g_bNoWrite
 * switches folder creation off, and g_icons collects what the window procedure receives.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <vector>

#include "common/appfolders.h"
#include "platform/system/module.h"
#include "platform/system/shell.h"
#include "platform/win32/message.h"
#include "platform/win32/window.h"

namespace {

QString ShellFolder(int csidl)
{
    return QString::fromStdString(vt::ShellFolderPath(csidl).string());
}

TEST(AppFoldersTest, ProductFoldersLieBelowTheShellFoldersAndAreCreated)
{
    struct Case {
        QString (*get)();
        int csidl;
    };
    const Case cases[] = {{&GetUserDataFolder, CSIDL_APPDATA},
                          {&GetCommonDataFolder, CSIDL_COMMON_APPDATA},
                          {&GetDocumentsFolder, CSIDL_PERSONAL}};
    for (const Case& c : cases) {
        const QString folder = c.get();
        SCOPED_TRACE(folder.toStdString());
        EXPECT_EQ(folder, QDir(ShellFolder(c.csidl)).absolutePath() + QStringLiteral("/Zolvo/Orvane/"));
        EXPECT_TRUE(QFileInfo(folder).isDir());
        // A second call, now that the folder exists, has to give the same path as the one that
        // created it.
        EXPECT_EQ(c.get(), folder);
        EXPECT_EQ(GetProductFolder(c.csidl), folder);
    }
    EXPECT_EQ(GetMakerFolder(CSIDL_APPDATA),
              QDir(ShellFolder(CSIDL_APPDATA)).absolutePath() + QStringLiteral("/Zolvo/"));
    // A number without a shell folder gives an empty string, not a "/Zolvo/" path hanging from the
    // root.
    EXPECT_TRUE(GetMakerFolder(0x7777).isEmpty());
    EXPECT_TRUE(GetProductFolder(0x7777).isEmpty());
}

TEST(AppFoldersTest, ProgramAndSdkFoldersFollowTheRunningProgram)
{
    const QString program = QString::fromStdString(vt::ProgramPath().parent_path().string()) + u'/';
    EXPECT_EQ(GetProgramFolder(), program);
    EXPECT_EQ(GetSdkCoreFolder(), program + QStringLiteral("Zolvo.Tarnix5.Core/"));
}

TEST(AppFoldersTest, DataSubFoldersGetOneSlashAndAreCreatedUnlessWritingIsOff)
{
    const QString documents = GetDocumentsFolder();
    struct Case {
        const char* name;
        const char* expected;
    };
    // "Archives" is given with its slash and must not become "Archives//".
    const Case cases[] = {{"Screenshots", "Screenshots/"}, {"Archives/", "Archives/"}, {"Two words", "Two words/"}};
    for (const Case& c : cases) {
        const QString folder = GetDataSubFolder(QString::fromUtf8(c.name));
        EXPECT_EQ(folder, documents + QString::fromUtf8(c.expected));
        EXPECT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();
    }
    // Switched back right after the call, so that later tests create folders again. The last check
    // needs a documents folder in which no earlier run left "Recording".
    g_bNoWrite = true;
    const QString untouched = GetDataSubFolder(QStringLiteral("Recording"));
    g_bNoWrite = false;
    EXPECT_EQ(untouched, documents + QStringLiteral("Recording/"));
    EXPECT_FALSE(QFileInfo::exists(untouched));
}

// A window that records the icons it is given.
std::vector<std::pair<WPARAM, HICON>> g_icons;
LRESULT RecordIcons(HWND hwnd, UINT message, WPARAM w, LPARAM l)
{
    if (message == WM_SETICON)
        g_icons.emplace_back(w, reinterpret_cast<HICON>(l));
    return DefWindowProc(hwnd, message, w, l);
}

TEST(AppIconTest, SetsTheSmallAndTheLargeIconOfTheResource)
{
    WNDCLASS wc{};
    wc.lpfnWndProc = &RecordIcons;
    wc.lpszClassName = u"VantrelTestIconWindow";
    ASSERT_NE(RegisterClass(&wc), 0);
    // HWND_MESSAGE makes a message-only window, which receives WM_SETICON without ever being
    // shown.
    HWND window =
        CreateWindowEx(0, u"VantrelTestIconWindow", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);

    g_icons.clear();
    // Resource 0 stands for no icon: SetIcon then sends no message at all.
    CAppIcon none(0);
    none.SetIcon(window);
    EXPECT_TRUE(g_icons.empty());

    CAppIcon app(128);
    app.SetIcon(window);
    // Stops the test here on a wrong count, as the lines below index both entries.
    ASSERT_EQ(g_icons.size(), 2u);
    EXPECT_EQ(g_icons[0].first, ICON_SMALL);
    EXPECT_EQ(g_icons[1].first, ICON_BIG);
    EXPECT_EQ(vt::IconImage(g_icons[0].second).size(), QSize(16, 16));
    EXPECT_EQ(vt::IconImage(g_icons[1].second).size(), QSize(32, 32));
    // The same handle, not just an equal image, comes back for the same resource and size.
    EXPECT_EQ(LoadAppIcon(128, 16), g_icons[0].second) << "icons are shared";
    EXPECT_EQ(LoadAppIcon(4711, 16), nullptr);
    DestroyWindow(window);
}

} // namespace
