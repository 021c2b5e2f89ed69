// The browser as the open and save dialogs meet it: a temporary folder tree browsed through the
// drop-down tree while folders are created, renamed and removed, files chosen and opened in the
// file list, names typed and confirmed in save mode, and the recent folders.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QTest>

#include <filesystem>

#include "platform/base/nativepath.h"
#include "testsupport/files.h"
#include "ui/qthosted/browser.h"
#include "ui/qthosted/guitests/host.h"
#include "ui/toolkit/ambient.h"

namespace fs = std::filesystem;
using qthost::Host;
using vt::testing::Q;

namespace {

class Browser : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterKivQtPlaceholderClasses();
        root = vt::testing::FreshFolder() / "media";
        fs::create_directories(root / "alpha" / "inner");
        fs::create_directories(root / "beta");
        fs::create_directories(root / ".cache");
        vt::testing::WriteAll(root / "alpha" / "one.mp4", "x");
        vt::testing::WriteAll(root / "alpha" / "two.mp4", "x");
        vt::testing::WriteAll(root / "alpha" / "notes.txt", "x");
        host.watched = {WM_BROWSE_FILESELECTED, WM_BROWSE_FILESAVE, WM_BROWSE_FILEOPEN, WM_BROWSE_CHANGEEDITBOX,
                        WM_BROWSE_NEWFOLDERSELECTED};
        host.texts = host.watched;
        ASSERT_TRUE(host.Open(320, 340));
    }
    void Make(int viewMode)
    {
        browser.SetViewMode(viewMode);
        browser.SetFilters({QStringLiteral("*.mp4")});
        ASSERT_TRUE(browser.Create(77, CRect(10, 10, 310, 290), &host));
        ASSERT_EQ(browser.CreateChildren(CKivBrowser::RootPath, Q(root) + "/", false), 1);
        guitest::Drain();
    }
    QStringList Texts(const std::vector<qthost::Sent>& sent)
    {
        QStringList out;
        for (const qthost::Sent& s : sent)
            out << s.text;
        return out;
    }
    // The tree item shown for a folder name below the root, or null.
    CKivListItem* TreeItem(const QString& name)
    {
        for (QTreeWidgetItemIterator it(&browser.Tree()); *it; ++it)
            if ((*it)->text(0) == name)
                return static_cast<CKivListItem*>(*it);
        return nullptr;
    }
    QStringList ChildrenOfRoot()
    {
        QStringList out;
        CKivListItem* top = browser.Tree().GetFirstItem();
        for (int i = 0; top && i < top->childCount(); ++i)
            out << top->child(i)->text(0);
        return out;
    }
    void OpenTreeByArrow()
    {
        // The combo's arrow: its right end.
        CKivBrowserCombo& combo = browser.Combo();
        guitest::Click(combo, QPoint(combo.width() - 6, combo.height() / 2));
        ASSERT_TRUE(guitest::WaitFor([&] { return browser.Tree().isVisible(); }));
    }
    QPoint CentreOf(CKivListItem* item)
    {
        CKivTreeView& tree = browser.Tree();
        return tree.viewport()->mapTo(&tree, tree.visualItemRect(item).center());
    }
    fs::path root;
    Host host;
    CKivBrowser browser;
};

// A redraw gives the browser's font to every child: its own, or the ambient one when asked.
TEST_F(Browser, ARedrawGivesTheFontToEveryChild)
{
    Make(0);
    const auto children = [&] {
        return std::vector<CKivQTControl*>{&browser.Combo(), &browser.Tree(), &browser.FileList(), &browser.NameEdit(),
                                           &browser.HistoryList()};
    };
    static_cast<CKivControl&>(browser).SetFont(14, 700);
    for (CKivQTControl* c : children()) {
        EXPECT_EQ(c->GetLogFont().lfHeight, 14);
        EXPECT_EQ(c->GetLogFont().lfWeight, 700);
    }
    browser.SetUseAmbientFont(true);
    const LOGFONTW& ambient = browser.Ambient().GetLogFont();
    for (CKivQTControl* c : children()) {
        EXPECT_EQ(c->GetLogFont().lfHeight, ambient.lfHeight);
        EXPECT_EQ(c->GetLogFont().lfWeight, ambient.lfWeight);
    }
}

TEST_F(Browser, ChoosingAFolderInTheTreeListsItsFilesAndReportsIt)
{
    Make(0);
    OpenTreeByArrow();
    CKivListItem* top = browser.Tree().GetFirstItem();
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->text(0), "media");
    browser.Tree().SetItemOpen(top, TRUE); // opening by the user is the expand message's road
    guitest::Drain();
    EXPECT_EQ(ChildrenOfRoot(), (QStringList{"alpha", "beta"})); // the hidden folder is not shown

    guitest::Click(browser.Tree(), CentreOf(TreeItem("alpha")));
    EXPECT_EQ(browser.GetCurrentFolder(), Q(root / "alpha"));
    EXPECT_EQ(Texts(host.Of(WM_BROWSE_NEWFOLDERSELECTED)), QStringList{Q(root / "alpha")});
    guitest::DoubleClick(browser.Tree(), CentreOf(TreeItem("alpha")));
    ASSERT_TRUE(guitest::WaitFor([&] { return browser.FileList().isVisible(); }));
    EXPECT_FALSE(browser.Tree().isVisible());

    // Only the filter's files, the last one selected.
    CKivListBox& files = browser.FileList();
    ASSERT_EQ(files.topLevelItemCount(), 2);
    EXPECT_EQ(files.GetItemAt(0)->text(0), "one.mp4");
    EXPECT_EQ(files.GetSelectedItem(), files.GetItemAt(1));

    host.sent.clear();
    const QPoint first = files.viewport()->mapTo(&files, files.visualItemRect(files.GetItemAt(0)).center());
    guitest::Click(files, first);
    EXPECT_EQ(Texts(host.Of(WM_BROWSE_FILESELECTED)), QStringList{Q(root / "alpha" / "one.mp4")});
    guitest::DoubleClick(files, first);
    EXPECT_EQ(Texts(host.Of(WM_BROWSE_FILEOPEN)), QStringList{Q(root / "alpha" / "one.mp4")});
    QString full;
    EXPECT_EQ(browser.GetFullName(full), 3);
}

// Disks written by other systems hold names that are no UTF-8: the tree and the list show them
// with the bytes that are no text as escapes, and what is chosen is the file of the real bytes.
TEST_F(Browser, NamesThatAreNoTextAreShownAndChosenByTheirRealBytes)
{
    const fs::path odd = root / "d\xe9p\xf4t";
    fs::create_directories(odd);
    vt::testing::WriteAll(odd / "caf\xe9.mp4", "x");
    vt::testing::WriteAll(odd / "plain.mp4", "x");
    Make(0);
    OpenTreeByArrow();
    CKivListItem* top = browser.Tree().GetFirstItem();
    ASSERT_NE(top, nullptr);
    browser.Tree().SetItemOpen(top, TRUE);
    guitest::Drain();
    EXPECT_EQ(ChildrenOfRoot(), (QStringList{"alpha", "beta", "d\\xE9p\\xF4t"}));
    CKivListItem* folder = TreeItem(QStringLiteral("d\\xE9p\\xF4t"));
    ASSERT_NE(folder, nullptr);
    guitest::DoubleClick(browser.Tree(), CentreOf(folder));
    ASSERT_TRUE(guitest::WaitFor([&] { return browser.FileList().isVisible(); }));
    EXPECT_EQ(vt::NativePath(browser.GetCurrentFolder()), QByteArray(odd.c_str()));

    CKivListBox& files = browser.FileList();
    ASSERT_EQ(files.topLevelItemCount(), 2);
    EXPECT_EQ(files.GetItemAt(0)->text(0), "caf\\xE9.mp4");
    EXPECT_EQ(files.GetItemAt(1)->text(0), "plain.mp4");
    host.sent.clear();
    guitest::DoubleClick(files, files.viewport()->mapTo(&files, files.visualItemRect(files.GetItemAt(0)).center()));
    const QStringList opened = Texts(host.Of(WM_BROWSE_FILEOPEN));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(vt::NativePath(opened.front()), QByteArray((odd / "caf\xe9.mp4").c_str()));
}

TEST_F(Browser, FoldersCreatedRenamedAndRemovedWhileShownAreThereAtTheNextOpening)
{
    Make(0);
    OpenTreeByArrow();
    browser.Tree().SetItemOpen(browser.Tree().GetFirstItem(), TRUE);
    guitest::Drain();
    ASSERT_EQ(ChildrenOfRoot(), (QStringList{"alpha", "beta"}));
    browser.ShowLowerChild();

    fs::create_directory(root / "gamma");
    ASSERT_TRUE(guitest::WaitFor([&] { return browser.IsTreeDirty(); })) << "created";
    OpenTreeByArrow();
    browser.Tree().SetItemOpen(browser.Tree().GetFirstItem(), TRUE);
    guitest::Drain();
    EXPECT_EQ(ChildrenOfRoot(), (QStringList{"alpha", "beta", "gamma"}));
    browser.ShowLowerChild();

    fs::rename(root / "beta", root / "delta");
    ASSERT_TRUE(guitest::WaitFor([&] { return browser.IsTreeDirty(); })) << "renamed";
    fs::remove(root / "gamma");
    OpenTreeByArrow();
    browser.Tree().SetItemOpen(browser.Tree().GetFirstItem(), TRUE);
    guitest::Drain();
    EXPECT_EQ(ChildrenOfRoot(), (QStringList{"alpha", "delta"}));

    // A folder removed under an item the tree still shows cannot be opened any more.
    CKivListItem* alpha = TreeItem("alpha");
    ASSERT_NE(alpha, nullptr);
    fs::remove_all(root / "alpha");
    browser.Tree().SetItemOpen(alpha, TRUE);
    guitest::Drain();
    EXPECT_TRUE(alpha->m_bNoOpen);
    EXPECT_FALSE(alpha->isExpanded());
}

TEST_F(Browser, AChangedNameConfirmedOnLeavingIsSavedOnce)
{
    Make(1);
    OpenTreeByArrow();
    browser.Tree().SetItemOpen(browser.Tree().GetFirstItem(), TRUE);
    guitest::Drain();
    // Choosing a folder in save mode asks the name edit's next loss of focus to confirm.
    guitest::Click(browser.Tree(), CentreOf(TreeItem("beta")));
    guitest::DoubleClick(browser.Tree(), CentreOf(TreeItem("beta")));
    ASSERT_TRUE(guitest::WaitFor([&] { return browser.NameEdit().isVisible(); }));

    CKivEditBox& edit = browser.NameEdit();
    guitest::Click(edit, QPoint(10, edit.height() / 2));
    EXPECT_EQ(::GetFocus(), edit.m_hWnd);
    guitest::Type(QStringLiteral("clip  "));
    EXPECT_EQ(edit.text(), "clip  ");
    ASSERT_FALSE(host.Of(WM_BROWSE_CHANGEEDITBOX).empty());
    EXPECT_EQ(Texts(host.Of(WM_BROWSE_CHANGEEDITBOX)).last(), Q(root / "beta" / "clip"));
    // The focus leaves for a control outside the browser.
    CKivEditBox other;
    ASSERT_TRUE(other.Create(5, CRect(10, 300, 110, 330), &host));
    guitest::Drain();
    host.sent.clear();
    guitest::Click(other, QPoint(10, 12));
    EXPECT_EQ(Texts(host.Of(WM_BROWSE_FILESAVE)), QStringList{Q(root / "beta" / "clip")});

    // A later change is saved again, once.
    guitest::Click(edit, QPoint(10, edit.height() / 2));
    guitest::Key(Qt::Key_End);
    guitest::Type(QStringLiteral("2"));
    EXPECT_EQ(edit.text(), "clip  2");
    host.sent.clear();
    guitest::Click(other, QPoint(10, 12));
    EXPECT_EQ(Texts(host.Of(WM_BROWSE_FILESAVE)), QStringList{Q(root / "beta" / "clip  2")});

    // Leaving without a change and without a chosen folder reports nothing.
    guitest::Click(edit, QPoint(10, edit.height() / 2));
    host.sent.clear();
    guitest::Click(other, QPoint(10, 12));
    EXPECT_TRUE(host.Of(WM_BROWSE_FILESAVE).empty());
}

TEST_F(Browser, RecentFoldersKeepTheirOrderAndDropTheOldest)
{
    Make(0);
    browser.AddHistory(QStringLiteral("/a/"), 3);
    browser.AddHistory(QStringLiteral("/b"), 3);
    browser.AddHistory(QStringLiteral("/a"), 3);
    EXPECT_EQ(browser.GetHistory(), (QStringList{"/b", "/a"}));
    browser.AddHistory(QStringLiteral("/c"), 3);
    browser.AddHistory(QStringLiteral("/d"), 3);
    EXPECT_EQ(browser.GetHistory(), (QStringList{"/d", "/c", "/b"}));
    browser.AddHistory(QStringLiteral("/"), 3);
    EXPECT_EQ(browser.GetHistory().front(), "/");

    // Two or more entries: the arrow opens the recent folders ending in "Browse...".
    CKivBrowserCombo& combo = browser.Combo();
    guitest::Click(combo, QPoint(combo.width() - 6, combo.height() / 2));
    ASSERT_TRUE(guitest::WaitFor([&] { return browser.HistoryList().isVisible(); }));
    CKivListBox& recent = browser.HistoryList();
    ASSERT_EQ(recent.topLevelItemCount(), 4);
    EXPECT_EQ(recent.GetItemAt(3)->text(0), "Browse...");
    EXPECT_EQ(recent.GetItemAt(1)->GetStoredString(), "/d");
}

TEST_F(Browser, EscapeIsSwallowedAndTheWatchStopsWithTheBrowser)
{
    auto owned = std::make_unique<CKivBrowser>();
    ASSERT_TRUE(owned->Create(78, CRect(10, 10, 310, 290), &host));
    ASSERT_EQ(owned->CreateChildren(CKivBrowser::RootPath, Q(root), false), 1);
    EXPECT_TRUE(owned->IsWatching(Q(root)));
    EXPECT_EQ(owned->SendMessage(WM_CHAR, 0x1B, 0), 0);
    owned.reset();
    // Changes after the browser went reach nothing.
    fs::create_directory(root / "late");
    guitest::Drain();
    EXPECT_EQ(browser.CreateChildren(CKivBrowser::RootPath, Q(root / "missing"), false), 0);
}

struct SelectCase {
    const char* below; // below the root; "" for the root itself
    bool trailingSlash;
    int result;
    const char* selected;
};

class BrowserSelect : public Browser, public ::testing::WithParamInterface<SelectCase> {};

TEST_P(BrowserSelect, SelectingAPathOpensTheFoldersOnTheWay)
{
    Make(0);
    const SelectCase& c = GetParam();
    QString path = QString::fromLatin1(c.below).startsWith(u'/') ? QString::fromLatin1(c.below) : Q(root / c.below);
    if (c.trailingSlash)
        path += u'/';
    EXPECT_EQ(browser.SelectPath(path, true), c.result) << c.below;
    CKivListItem* selected = browser.Tree().GetSelectedItem();
    if (c.selected) {
        ASSERT_NE(selected, nullptr);
        EXPECT_EQ(selected->text(0), QString::fromLatin1(c.selected));
        EXPECT_EQ(browser.GetItemPath(selected), Q(root / c.below));
    } else {
        EXPECT_EQ(selected, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, BrowserSelect,
    ::testing::Values(SelectCase{"alpha/inner", false, 1, "inner"}, SelectCase{"alpha/inner", true, 1, "inner"},
                      SelectCase{"beta", false, 1, "beta"}, SelectCase{"missing", false, 0, nullptr},
                      SelectCase{".cache", false, 0, nullptr}, SelectCase{"/", false, 0, nullptr}));

TEST_F(Browser, FoldersGrowAsTheyAreOpened)
{
    fs::create_directories(root / "onlyhidden" / ".x");
    Make(0);
    CKivTreeView& tree = browser.Tree();
    CKivListItem* top = tree.GetFirstItem();
    ASSERT_NE(top, nullptr);
    // Until opened, a folder holds its first subfolder only.
    ASSERT_EQ(top->childCount(), 1);
    EXPECT_EQ(top->child(0)->text(0), "alpha");
    tree.SetItemOpen(top, TRUE);
    guitest::Drain();
    EXPECT_EQ(ChildrenOfRoot(), (QStringList{"alpha", "beta", "onlyhidden"}));
    EXPECT_EQ(TreeItem("alpha")->childCount(), 1); // "inner", shown with an expand mark
    EXPECT_EQ(TreeItem("beta")->childCount(), 0);
    EXPECT_EQ(TreeItem("onlyhidden")->childCount(), 0);
    EXPECT_TRUE(browser.IsWatching(Q(root / "alpha")));

    // Folders share one cached picture.
    EXPECT_EQ(TreeItem("alpha")->GetClosedPicture().cacheKey(), TreeItem("beta")->GetClosedPicture().cacheKey());
    EXPECT_FALSE(TreeItem("alpha")->GetClosedPicture().isNull());
    EXPECT_LE(browser.IconCacheSize(), 4);
}

TEST_F(Browser, TheComputerShowsTheRootFolderAsAVolume)
{
    browser.SetViewMode(1); // no file list whose selection would name a file
    ASSERT_TRUE(browser.Create(77, CRect(10, 10, 310, 290), &host));
    ASSERT_EQ(browser.CreateChildren(CKivBrowser::RootComputer, QString(), false), 1);
    CKivTreeView& tree = browser.Tree();
    CKivListItem* top = tree.GetFirstItem();
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->text(0), "Computer");
    EXPECT_EQ(browser.GetCurrentFolder(), "Computer");
    ASSERT_GE(top->childCount(), 1);
    auto* slash = static_cast<CKivListItem*>(top->child(0));
    EXPECT_EQ(slash->text(0), "/");
    EXPECT_EQ(browser.GetItemPath(slash), "/");
    ASSERT_EQ(slash->childCount(), 1);
    EXPECT_EQ(slash->child(0)->text(0), CKivBrowser::kPlaceholder);

    EXPECT_EQ(browser.SelectPath(QStringLiteral("/"), true), 1);
    EXPECT_EQ(tree.GetSelectedItem(), slash);
    QString full;
    EXPECT_EQ(browser.GetFullName(full), 4);
    EXPECT_EQ(full, "/");
}

TEST_F(Browser, FullNamesTellFilesFoldersAndNewNames)
{
    Make(1);
    browser.SelectPath(Q(root / "alpha"), false);
    struct Case {
        QString name;
        int status;
    };
    const Case cases[] = {{"one.mp4", 3}, {"inner", 4}, {"new.mp4", 4}, {"", 2}};
    for (const Case& c : cases) {
        browser.SetFileName(c.name);
        QString full;
        EXPECT_EQ(browser.GetFullName(full), c.status) << c.name.toStdString();
        if (!c.name.isEmpty()) {
            EXPECT_EQ(full, Q(root / "alpha") + "/" + c.name);
        }
    }
    browser.SelectPath(Q(root / "gone"), false);
    browser.SetFileName(QStringLiteral("x.mp4"));
    QString full;
    EXPECT_EQ(browser.GetFullName(full), 2);
}

TEST_F(Browser, GivingThePathComboTheFocusClosesTheTree)
{
    Make(0);
    OpenTreeByArrow();
    EXPECT_EQ(browser.GetOpenDropDown(), 2);
    browser.Combo().SetFocus();
    guitest::Drain();
    EXPECT_FALSE(browser.Tree().isVisible());
    EXPECT_TRUE(browser.FileList().isVisible());
    EXPECT_EQ(browser.GetDropDownClosed(), 1);
}

struct CloseCase {
    const char* name;
    UINT message;
    bool moved; // the browser moved on the screen after the tree opened
};

class BrowserDropDown : public Browser, public ::testing::WithParamInterface<CloseCase> {};

// Focus leaving for another window, and an erased background once the browser has moved away
// from the tree, close an open tree.
TEST_P(BrowserDropDown, ClosesTheOpenTree)
{
    Make(0);
    OpenTreeByArrow();
    guitest::Drain();
    ASSERT_TRUE(browser.Tree().isVisible());
    ASSERT_EQ(browser.GetOpenDropDown(), 2);
    if (GetParam().moved)
        ::MoveWindow(host.m_hWnd, 140, 90, 320, 340, TRUE);
    ::SendMessage(browser.m_hWnd, GetParam().message, WPARAM(host.m_hWnd), 0);
    guitest::Drain();
    EXPECT_FALSE(browser.Tree().isVisible());
    EXPECT_TRUE(browser.FileList().isVisible());
    EXPECT_EQ(browser.GetOpenDropDown(), 0);
    EXPECT_EQ(browser.GetDropDownClosed(), 1);
}

INSTANTIATE_TEST_SUITE_P(Messages, BrowserDropDown,
                         ::testing::Values(CloseCase{"KillFocus", WM_KILLFOCUS, false},
                                           CloseCase{"EraseBackground", WM_ERASEBKGND, true}),
                         [](const auto& p) { return std::string(p.param.name); });

// The window layer erases the browser whenever Qt repaints it, as it does when a child changes
// what it shows: the tree opened below the path combo stays open through that, and through the
// path of a folder chosen in it.
TEST_F(Browser, TheOpenTreeStaysThroughRepaintsOfTheBrowserWhereItIs)
{
    Make(1);
    OpenTreeByArrow();
    guitest::Drain();
    ::SendMessage(browser.m_hWnd, WM_ERASEBKGND, WPARAM(host.m_hWnd), 0);
    browser.Combo().SetToolTip(QStringLiteral("elsewhere"));
    browser.Combo().update();
    guitest::Drain();
    EXPECT_TRUE(browser.Tree().isVisible());
    EXPECT_EQ(browser.GetOpenDropDown(), 2);

    browser.Tree().SetItemOpen(browser.Tree().GetFirstItem(), TRUE);
    guitest::Drain();
    guitest::Click(browser.Tree(), CentreOf(TreeItem("beta")));
    guitest::Drain();
    EXPECT_TRUE(browser.Tree().isVisible()) << "a chosen folder closes the tree only on a double-click";
    EXPECT_EQ(browser.GetCurrentFolder(), Q(root / "beta"));
}

// A folder created while the tree was closed makes it refill at the next opening; the folder the
// user was in stays the current one and is the one selected in the refilled tree.
TEST_F(Browser, ARefilledTreeKeepsTheCurrentFolder)
{
    Make(1);
    ASSERT_EQ(browser.SelectPath(Q(root / "alpha"), true), 1);
    ASSERT_EQ(browser.GetCurrentFolder(), Q(root / "alpha"));
    fs::create_directory(root / "gamma");
    ASSERT_TRUE(guitest::WaitFor([&] { return browser.IsTreeDirty(); }));
    OpenTreeByArrow();
    EXPECT_EQ(browser.GetCurrentFolder(), Q(root / "alpha"));
    CKivListItem* selected = browser.Tree().GetSelectedItem();
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(browser.GetItemPath(selected), Q(root / "alpha"));
    EXPECT_EQ(ChildrenOfRoot(), (QStringList{"alpha", "beta", "gamma"}));
}

TEST_F(Browser, DoubleClickingTheTopLevelItemKeepsTheTreeInViewButNoLongerOpen)
{
    Make(0);
    OpenTreeByArrow();
    CKivListItem* top = browser.Tree().GetFirstItem();
    ASSERT_NE(top, nullptr);
    browser.Tree().SetItemOpen(top, FALSE);
    guitest::Drain();
    guitest::DoubleClick(browser.Tree(), CentreOf(top));
    guitest::Drain();
    EXPECT_TRUE(top->isExpanded());
    EXPECT_TRUE(browser.Tree().isVisible());
    EXPECT_EQ(browser.GetOpenDropDown(), 0);
}

// Records the cursor that is shown while the tree looks for the current folder.
class CursorWatchingBrowser : public CKivBrowser {
public:
    std::vector<int> shapes;
    int SelectPath(const QString& path, bool selectInTree) override
    {
        const QCursor* cursor = QGuiApplication::overrideCursor();
        shapes.push_back(cursor ? int(cursor->shape()) : -1);
        return CKivBrowser::SelectPath(path, selectInTree);
    }
};

TEST_F(Browser, OpeningTheTreeShowsTheWaitCursor)
{
    CursorWatchingBrowser watching;
    watching.SetViewMode(0);
    ASSERT_TRUE(watching.Create(78, CRect(10, 10, 310, 290), &host));
    ASSERT_EQ(watching.CreateChildren(CKivBrowser::RootPath, Q(root) + "/", false), 1);
    watching.shapes.clear();
    watching.ShowTree();
    EXPECT_EQ(watching.shapes, std::vector<int>{int(Qt::WaitCursor)});
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(Browser, TheGapBelowThePathComboIsPaintedInTheBackgroundColour)
{
    browser.SetSpacing(4);
    browser.SetUseAmbientBackColor(false);
    browser.SetBackColor(RGB(0x30, 0xC0, 0x90));
    Make(0);
    guitest::Drain();
    CRect combo;
    ::GetWindowRect(browser.Combo().m_hWnd, &combo);
    POINT corner{combo.left, combo.bottom};
    ::ScreenToClient(browser.m_hWnd, &corner);
    combo = CRect(corner.x, 0, corner.x + combo.Width(), corner.y);
    const QImage shot = guitest::Grab(browser.m_hWnd);
    for (int x : {5, 150, 295})
        EXPECT_EQ(guitest::ColourAt(shot, x, combo.bottom + 2), RGB(0x30, 0xC0, 0x90)) << x;
}

TEST_F(Browser, AFolderIsSelectableBelowTheRootWrittenInAnyLetterCase)
{
    Make(0);
    const std::string lower = Q(root).toStdString();
    const fs::path upper = root.parent_path() / "MEDIA";
    fs::create_directories(upper / "gamma");
    fs::create_directories(root.parent_path() / "other");
    const struct {
        fs::path path;
        bool selectable;
    } cases[] = {{root / "alpha", true},
                 {upper / "gamma", true},
                 {root.parent_path() / "other", false},
                 {root / "missing", false}};
    for (const auto& c : cases)
        EXPECT_EQ(browser.IsSelectableFolder(Q(c.path)), c.selectable) << c.path.string() << " root " << lower;
}

} // namespace

// The roads that close an open tree as a user takes them, in the export dialog's layout: the
// name field outside the browser. Afterwards the hidden tree takes no keys; they go where the
// focus is.
class BrowserClosing : public Browser {
protected:
    void SetUp() override
    {
        Browser::SetUp();
        ASSERT_TRUE(other.Create(5, CRect(10, 300, 310, 330), &host));
        Make(1);
        browser.Tree().SetItemOpen(browser.Tree().GetFirstItem(), TRUE);
        guitest::Drain();
    }
    // Typed into whatever takes the keys now: neither the tree's selection nor the folder move.
    void ExpectTreeTakesNoKeys()
    {
        const QString folder = browser.GetCurrentFolder();
        CKivListItem* selected = browser.Tree().GetSelectedItem();
        EXPECT_NE(::GetFocus(), browser.Tree().m_hWnd) << "a hidden tree keeps the focus";
        guitest::Type(QStringLiteral("b"));
        guitest::Key(Qt::Key_Down);
        EXPECT_EQ(browser.GetCurrentFolder().toStdString(), folder.toStdString()) << "a key reached the hidden tree";
        EXPECT_EQ(browser.Tree().GetSelectedItem(), selected);
    }
    void ExpectClosed()
    {
        EXPECT_FALSE(browser.Tree().isVisible());
        EXPECT_EQ(browser.GetOpenDropDown(), 0);
        EXPECT_EQ(browser.GetDropDownClosed(), 1);
        EXPECT_TRUE(browser.NameEdit().isVisible());
    }
    CKivEditBox other;
};

// The tree opened by the arrow, a folder clicked in it, then the name field outside clicked.
TEST_F(BrowserClosing, ClickingAnotherControlClosesTheTreeAndItTakesTheKeys)
{
    OpenTreeByArrow();
    guitest::Click(browser.Tree(), CentreOf(TreeItem("alpha")));
    ASSERT_EQ(browser.GetCurrentFolder(), Q(root / "alpha"));
    ASSERT_TRUE(browser.Tree().isVisible());
    guitest::Click(other, QPoint(10, 12));
    guitest::Drain();
    ExpectClosed();
    EXPECT_EQ(::GetFocus(), other.m_hWnd);
    ExpectTreeTakesNoKeys();
    EXPECT_EQ(other.text(), "b");
    EXPECT_EQ(browser.GetCurrentFolder(), Q(root / "alpha")) << "the folder chosen stays";

    // It opens again, and closes again the same way.
    OpenTreeByArrow();
    guitest::Click(other, QPoint(10, 12));
    guitest::Drain();
    ExpectClosed();
    EXPECT_EQ(::GetFocus(), other.m_hWnd);
}

// Opened and left alone, without a click inside: a click on another control closes it too.
TEST_F(BrowserClosing, ClickingAnotherControlClosesATreeNeverClickedIn)
{
    OpenTreeByArrow();
    guitest::Click(other, QPoint(10, 12));
    guitest::Drain();
    ExpectClosed();
    EXPECT_EQ(::GetFocus(), other.m_hWnd);
    ExpectTreeTakesNoKeys();
    EXPECT_EQ(other.text(), "b");
}

// The window system may go on sending the keys to the pop-up's window after it was hidden: they
// reach the name field, which has the focus, and not the tree.
TEST_F(BrowserClosing, KeysSentToTheHiddenTreeReachTheFocusedField)
{
    OpenTreeByArrow();
    guitest::Click(browser.Tree(), CentreOf(TreeItem("alpha")));
    guitest::Click(other, QPoint(10, 12));
    guitest::Drain();
    ASSERT_FALSE(browser.Tree().isVisible());
    ASSERT_EQ(::GetFocus(), other.m_hWnd);
    CKivListItem* selected = browser.Tree().GetSelectedItem();
    QTest::keyClick(&browser.Tree(), Qt::Key_B, Qt::NoModifier);
    QTest::keyClick(&browser.Tree(), Qt::Key_Down, Qt::NoModifier);
    guitest::Drain();
    EXPECT_EQ(other.text().toStdString(), "b");
    EXPECT_EQ(browser.Tree().GetSelectedItem(), selected);
    EXPECT_EQ(browser.GetCurrentFolder().toStdString(), Q(root / "alpha").toStdString());
}

TEST_F(BrowserClosing, EscapeClosesTheTree)
{
    OpenTreeByArrow();
    guitest::Click(browser.Tree(), CentreOf(TreeItem("alpha")));
    ASSERT_TRUE(browser.Tree().isVisible());
    guitest::Key(Qt::Key_Escape);
    guitest::Drain();
    ExpectClosed();
    EXPECT_EQ(browser.GetCurrentFolder(), Q(root / "alpha"));
    ExpectTreeTakesNoKeys();
}

TEST_F(BrowserClosing, ChoosingAFolderClosesTheTreeAndTakesTheFolder)
{
    OpenTreeByArrow();
    guitest::DoubleClick(browser.Tree(), CentreOf(TreeItem("beta")));
    guitest::Drain();
    ExpectClosed();
    EXPECT_EQ(browser.GetCurrentFolder(), Q(root / "beta"));
    QString full;
    browser.GetFullName(full);
    EXPECT_TRUE(full.startsWith(Q(root / "beta"))) << full.toStdString();
    // The keys went to the name edit, which took the focus from the tree.
    ExpectTreeTakesNoKeys();
    EXPECT_EQ(browser.NameEdit().text().toStdString(), "b");
    // The name typed next belongs to the chosen folder.
    guitest::Click(browser.NameEdit(), QPoint(10, browser.NameEdit().height() / 2));
    guitest::Key(Qt::Key_End);
    guitest::Key(Qt::Key_Backspace);
    guitest::Type(QStringLiteral("clip"));
    EXPECT_EQ(browser.GetFullName(full), 4);
    EXPECT_EQ(full.toStdString(), Q(root / "beta" / "clip").toStdString());
}
