// The open dialog as a user meets it: it starts in the folder of the file given, lists the export
// files in any letter case, enables Open only for an existing file, returns the file chosen by
// a click on Open or a double click, returns nothing when cancelled, and sizes with its browser.
#include <gtest/gtest.h>

#include <QTimer>

#include <filesystem>
#include <functional>

#include "common/appfolders.h"
#include "platform/ui/nonclient.h"
#include "testsupport/files.h"
#include "testsupport/guidriver.h"
#include "viewer/dialogs/opendialog.h"
#include "viewer/dialogs/tests/skinframe.h"

namespace fs = std::filesystem;
using vt::testing::Q;

namespace {

// Each test builds the dialog itself, hands Run a lambda that acts as the user, and checks the
// result and the selected path once Run has returned.
class OpenDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        guitest::EnsureApplication();
        root = vt::testing::FreshFolder() / "exports";
        // Creates root as well as sub, so the files written below already have their folder.
        fs::create_directories(root / "sub");
        vt::testing::WriteAll(root / "case1.qzt", "x");
        // Lower-case qzt and upper-case MP4 test the filter in both letter cases, while notes.txt
        // is there to be left out.
        vt::testing::WriteAll(root / "CAM2.MP4", "x");
        vt::testing::WriteAll(root / "notes.txt", "x");
    }
    // Runs the dialog modally while drive acts on it as a user; a dialog that drive leaves open
    // ends with -1 a while later, so a failing test does not hang.
    INT_PTR Run(CDlgOpen& dialog, const std::function<void(CDlgOpen&)>& drive)
    {
        // Context object of both timers: it dies when Run returns, and Qt then drops a timer still
        // pending, so the fallback cannot fire on a dialog that is gone.
        QObject guard;
        // Queued before DoModal but fired by its event loop, so drive runs while the dialog is
        // modal.
        QTimer::singleShot(0, &guard, [&] {
            if (guitest::WaitFor([&] { return dialog.m_hWnd && ::IsWindowVisible(dialog.m_hWnd); })) {
                guitest::Drain();
                drive(dialog);
            }
            // Counts from the end of drive, so a long drive is not cut short. The -1 is neither
            // IDOK nor IDCANCEL, so a test comparing the result fails.
            QTimer::singleShot(2000, &guard, [&] { dialog.EndDialog(-1); });
        });
        return dialog.DoModal();
    }
    // Sorted because the display order is not under test. The sort is case-sensitive, so CAM2.MP4
    // comes before case1.qzt.
    static QStringList Listed(CDlgOpen& dialog)
    {
        QStringList out;
        CKivListBox& files = dialog.Browser().FileList();
        for (int i = 0; i < files.topLevelItemCount(); ++i)
            out << files.GetItemAt(i)->text(0);
        out.sort();
        return out;
    }
    // visualItemRect answers in viewport coordinates, and mapTo turns them into those of the list,
    // which receives the click. An unknown name records a failure and gives 0, 0, but does not
    // stop the test.
    static QPoint ItemCentre(CDlgOpen& dialog, const QString& name)
    {
        CKivListBox& files = dialog.Browser().FileList();
        for (int i = 0; i < files.topLevelItemCount(); ++i)
            if (files.GetItemAt(i)->text(0) == name)
                return files.viewport()->mapTo(&files, files.visualItemRect(files.GetItemAt(i)).center());
        ADD_FAILURE() << "no item " << name.toStdString();
        return {};
    }
    static QPoint Centre(CWnd& window)
    {
        CRect r;
        window.GetClientRect(&r);
        return QPoint(r.Width() / 2, r.Height() / 2);
    }
    fs::path root;
};

TEST_F(OpenDialog, StartsInTheFileFolderListsExportsInAnyCaseAndOpensTheClickedFile)
{
    CDlgOpen dialog(Q(root / "case1.qzt"));
    const INT_PTR result = Run(dialog, [&](CDlgOpen& d) {
        EXPECT_EQ(d.Browser().GetCurrentFolder(), Q(root));
        EXPECT_EQ(Listed(d), (QStringList{"CAM2.MP4", "case1.qzt"})) << "no text file, no folder";
        EXPECT_EQ(guitest::FindByText(d.m_hWnd, "DlgOpen.btnOpen"), d.OpenButton().m_hWnd);

        guitest::Click(d.Browser().FileList(), ItemCentre(d, "CAM2.MP4"));
        // A failed ASSERT leaves only this lambda. The dialog then stays open until the fallback
        // in Run ends it.
        ASSERT_TRUE(guitest::WaitFor([&] { return d.OpenButton().IsWindowEnabled(); }));
        guitest::Click(d.OpenButton(), Centre(d.OpenButton()));
    });
    EXPECT_EQ(result, IDOK);
    // The file clicked differs from the file given, so a dialog that merely returned its start
    // path would fail here.
    EXPECT_EQ(dialog.GetSelectedPath(), Q(root / "CAM2.MP4"));
}

TEST_F(OpenDialog, ADoubleClickOnAFileOpensIt)
{
    // The trailing slash marks the start path as a folder, so no file name is given in advance.
    CDlgOpen dialog(Q(root) + "/");
    const INT_PTR result =
        Run(dialog, [&](CDlgOpen& d) { guitest::DoubleClick(d.Browser().FileList(), ItemCentre(d, "case1.qzt")); });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(dialog.GetSelectedPath(), Q(root / "case1.qzt"));
}

TEST_F(OpenDialog, CancelReturnsNothing)
{
    CDlgOpen dialog(Q(root));
    const INT_PTR result = Run(dialog, [&](CDlgOpen& d) {
        // A file is selected before Cancel, to show that a mere selection does not become the
        // returned path.
        guitest::Click(d.Browser().FileList(), ItemCentre(d, "case1.qzt"));
        guitest::Click(d.CancelButton(), Centre(d.CancelButton()));
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_TRUE(dialog.GetSelectedPath().isEmpty());
}

TEST_F(OpenDialog, WithoutAFileToOpenOpenStaysDisabled)
{
    // Gives sub a folder of its own but no file, so the empty list also shows that folders are not
    // listed.
    fs::create_directories(root / "sub" / "deeper");
    CDlgOpen dialog(Q(root / "sub"));
    const INT_PTR result = Run(dialog, [&](CDlgOpen& d) {
        EXPECT_TRUE(Listed(d).isEmpty());
        EXPECT_FALSE(d.OpenButton().IsWindowEnabled());
        // If this click acted, the dialog would close with IDOK, and both the visibility check and
        // the result below would fail.
        guitest::Click(d.OpenButton(), Centre(d.OpenButton()));
        guitest::Drain();
        EXPECT_TRUE(::IsWindowVisible(d.m_hWnd)) << "a disabled Open does nothing";
        guitest::Click(d.CancelButton(), Centre(d.CancelButton()));
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_TRUE(dialog.GetSelectedPath().isEmpty());
}

TEST_F(OpenDialog, WithoutAStartFolderItStartsInTheProgramFolder)
{
    CDlgOpen dialog(QString{});
    QString folder;
    Run(dialog, [&](CDlgOpen& d) {
        folder = d.Browser().GetCurrentFolder();
        d.EndDialog(IDCANCEL);
    });
    // The expected folder goes through StartFolderOf too, so both sides have the same form. The
    // check after it rules out two empty strings that happen to match.
    EXPECT_EQ(folder, CDlgOpen::StartFolderOf(GetProgramFolder()));
    EXPECT_FALSE(folder.isEmpty());
}

TEST_F(OpenDialog, DraggingTheLowerLeftCornerSizesTheBrowserAndStopsAtTheMinimum)
{
    CDlgOpen dialog(Q(root));
    CRect before;
    CRect grown;
    CRect shrunk;
    CRect browserBefore;
    CRect browserGrown;
    CRect openBefore;
    CRect openGrown;
    Run(dialog, [&](CDlgOpen& d) {
        const HWND hwnd = d.m_hWnd;
        d.GetWindowRect(&before);
        // The qualified name picks the CWnd version, whose screen coordinates can be compared with
        // those of the dialog.
        d.Browser().CWnd::GetWindowRect(&browserBefore);
        d.OpenButton().GetWindowRect(&openBefore);
        // The corner in client coordinates: the frame lies outside the client area.
        POINT origin{0, 0};
        ::ClientToScreen(hwnd, &origin);
        // The bottom of a window rectangle is exclusive, hence the - 1. With the window's left at
        // 100 and the client area starting at 104, x is 100 - 104 + 1 = -3, which lies on the
        // frame.
        const QPoint corner(before.left - origin.x + 1, before.bottom - 1 - origin.y);
        guitest::Drag(hwnd, corner, corner + QPoint(-40, 30));
        d.GetWindowRect(&grown);
        d.Browser().CWnd::GetWindowRect(&browserGrown);
        d.OpenButton().GetWindowRect(&openGrown);

        POINT origin2{0, 0};
        ::ClientToScreen(hwnd, &origin2);
        // The first drag moved the left and bottom edges, so the corner has to be worked out
        // again.
        const QPoint corner2(grown.left - origin2.x + 1, grown.bottom - 1 - origin2.y);
        // Aims at about 100 by 100: a window 500 wide is dragged 400 to the right. The checks
        // below expect the minimum size instead.
        guitest::Drag(hwnd, corner2, corner2 + QPoint(grown.Width() - 100, -(grown.Height() - 100)));
        d.GetWindowRect(&shrunk);
        d.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(grown.right, before.right);
    EXPECT_EQ(grown.top, before.top);
    EXPECT_EQ(grown.Width(), before.Width() + 40);
    EXPECT_EQ(grown.Height(), before.Height() + 30);
    EXPECT_EQ(browserGrown.Size(), CSize(browserBefore.Width() + 40, browserBefore.Height() + 30))
        << "the browser grows with the dialog";
    EXPECT_EQ(browserGrown.TopLeft(), CPoint(browserBefore.left - 40, browserBefore.top)) << "with the client area";
    EXPECT_EQ(openGrown.TopLeft(), CPoint(openBefore.left, openBefore.top + 30)) << "the buttons keep to the corner";

    EXPECT_EQ(shrunk.right, before.right) << "the right edge stays";
    EXPECT_EQ(shrunk.top, before.top) << "the top edge stays";
    EXPECT_EQ(shrunk.Width(), CDlgOpen::kMinWidth);
    EXPECT_EQ(shrunk.Height(), CDlgOpen::kMinHeight);
}

struct StartCase {
    const char* given; // below the test folder
    const char* expected;
};

TEST_F(OpenDialog, TheStartFolderIsTheFolderOfWhatIsGiven)
{
    // A file gives its folder, even when neither exists, and a folder gives itself without a
    // closing slash.
    const StartCase cases[] = {{"/case1.qzt", ""}, {"/sub", "/sub"}, {"/sub/", "/sub"}, {"/gone/x.qzt", "/gone"}};
    for (const StartCase& c : cases)
        EXPECT_EQ(CDlgOpen::StartFolderOf(Q(root) + c.given), Q(root) + c.expected) << c.given;
    EXPECT_EQ(CDlgOpen::StartFolderOf("/"), "/") << "the root keeps its slash";
}

TEST_F(OpenDialog, TheSkinsCaptionAndBordersShowWholeAndTheListFollowsThePathBox)
{
    CDlgOpen dialog(Q(root) + "/");
    int blackRows = -1;
    Run(dialog, [&](CDlgOpen& d) {
        skinframe::ExpectFrameWhole(d.m_hWnd);
        // Above the list, in its middle, only the browser's gap below the path box is unpainted.
        const QImage shot = guitest::GrabWindow(d.m_hWnd);
        CRect list, window;
        ::GetWindowRect(d.Browser().FileList().m_hWnd, &list);
        d.GetWindowRect(&window);
        // The picture starts at the window's top-left corner, so screen coordinates are reduced by
        // it.
        const int x = list.CenterPoint().x - window.left;
        int y = list.top - window.top - 1;
        // Walks up from the row above the list to the first painted pixel or the picture's top
        // edge. Four black rows pass, five fail.
        for (blackRows = 0; y >= 0 && guitest::ColourAt(shot, x, y) == RGB(0, 0, 0); --y)
            ++blackRows;
        d.EndDialog(IDCANCEL);
    });
    EXPECT_LE(blackRows, 4) << "no empty band at the top of the list";
}

} // namespace
