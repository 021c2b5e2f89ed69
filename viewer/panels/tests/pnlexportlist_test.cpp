// The export list with the real tree control over file sets the test opens and closes: one
// file-set node per set with the tracks of all its files, nodes removed as files close, each track
// shown once, unnamed tracks labelled by number only when they come alone, the tree empty for a
// user without the export right, and "Properties" and "Authenticate" as the track menu offers them.
#include <gtest/gtest.h>

#include <QTimer>

#include <memory>

#include "../../tests/exportlistfakes.h"
#include "branwel/branwel.h"
#include "model/system.h"
#include "model/user.h"
#include "model/usersetup.h"
#include "platform/com/atlbase.h"
#include "platform/ui/menu.h"
#include "testsupport/guidriver.h"
#include "testsupport/plugins.h"
#include "ui/toolkit/msgbox.h"
#include "viewer/dialogs/progressdlg.h"
#include "viewer/panels/pnlexportlist.h"

using namespace branwel;
using namespace Qt::Literals::StringLiterals;
using viewertest::FakeDatabase;
using viewertest::FakeFileManager;

namespace {

// Row height and indent per level, in pixels, of the tree as drawn here; the tests click by
// position, so both must match the control or a click lands on another node.
constexpr int kRow = 20;
constexpr int kIndent = 19;

// A point on the node's text, half a row down and 8 pixels past the node's own indent: row 2 at
// depth 1 gives x = 2 * 19 + 8 = 46 and y = 2 * 20 + 10 = 50.
QPoint Label(int row, int depth = 0)
{
    return {(depth + 1) * kIndent + 8, row * kRow + kRow / 2};
}
// The middle of the expand column of a top-level node: x = 9 lies within the first 19-pixel
// indent, so this does not fit a nested node.
QPoint ExpandButton(int row)
{
    return {9, row * kRow + kRow / 2};
}

QString TextOf(ITreeNode* node)
{
    CComBSTR text;
    if (node)
        node->get_Text(&text);
    return text.ToQString();
}

// Walks the children in the order the control keeps them, so comparisons also check the sorting. A
// null node gives an empty list, which lets a test compare the children of a set that was not
// found without crashing.
QStringList ChildTexts(ITreeNode* node)
{
    QStringList out;
    if (!node)
        return out;
    CComPtr<ITreeNode> child;
    node->get_Child(&child.p);
    while (child) {
        out << TextOf(child);
        // Declared inside the loop so that it starts empty each time: get_Next writes to the raw
        // pointer, which would overwrite a held reference without releasing it.
        CComPtr<ITreeNode> next;
        child->get_Next(&next.p);
        child = next;
    }
    return out;
}

class Host : public CWnd {
public:
    bool Open() { return CreateEx(0, nullptr, u"Host", WS_POPUP | WS_VISIBLE, 40, 40, 173, 400, nullptr, nullptr); }
};

// Runs the panel over a fake file manager, with one user shared by the whole suite. A test calls
// Make, announces files and tracks through the fake manager, then reads the tree back or drives it
// with mouse and keys.
class ExportList : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        guitest::EnsureApplication();
        s_registered = vt::testing::RegisterServer(QStringLiteral(BRANWEL_LIBRARY));
        ISystem* system = GetSystemSetup();
        s_user = system->AddUser(77, QStringLiteral("operator"), QString(), -1);
        GetUserSetup()->SetCurrentUser(s_user, false);
    }
    void SetUp() override
    {
        ASSERT_EQ(s_registered, S_OK);
        // Sets every flag bit again before each test, because the user outlives the test that
        // takes the export right away.
        s_user->SetFlags(-1);
        ASSERT_TRUE(host.Open());
        ASSERT_TRUE(guitest::Show(host.m_hWnd));
    }
    void TearDown() override
    {
        // The panel goes first: it is a child of the host window and holds a pointer to the fake
        // manager.
        panel.reset();
        host.DestroyWindow();
        // The replacement dialogs are static and capture locals of the test that set them, so they
        // must not stay for the next test.
        CPnlExportList::SetPropertiesDialogs({});
    }
    // Kept apart from SetUp so that a test can add files to the manager before the panel exists
    // and see them picked up at creation.
    void Make()
    {
        panel = std::make_unique<CPnlExportList>(&files);
        ASSERT_TRUE(panel->Create(u"CPnlExportList", CRect(0, 0, 173, 400), &host, 1007));
        ASSERT_TRUE(panel->GetTree());
        panel->SetAuthenticationStallTimeout(2000);
        tree = guitest::FindByText(panel->GetTreeHost(), QStringLiteral("System Tree Control"));
        ASSERT_TRUE(tree);
    }
    // Finds a set by its path without the "_%T1" part and the extension: "/exports/case_%T1.qzt"
    // is found as "/exports/case". Attach takes over the returned reference without adding one;
    // the result is empty when there is no such set.
    CComPtr<ITreeNode> Set(const QString& name)
    {
        CComPtr<ITreeNode> node;
        node.Attach(panel->FindFileSetNode(name));
        return node;
    }
    // Right-clicks the point and acts on the pop-up once it shows; an unended menu is ended.
    void RightClickMenu(QPoint at, const std::function<void()>& act)
    {
        // Timers do the work while the menu is open, since the click that opens it may not return
        // before it closes.
        QTimer poll, stop;
        stop.setSingleShot(true);
        QObject::connect(&stop, &QTimer::timeout, [] { EndMenu(); });
        QObject::connect(&poll, &QTimer::timeout, [&] {
            const HWND popup = guitest::FindByClass(nullptr, QString::fromUtf16(kPopupMenuClass));
            if (!popup || !::IsWindowVisible(popup))
                return;
            // Stopped before acting, so that events handled during the key presses cannot run the
            // action a second time.
            poll.stop();
            act();
            stop.start(400);
        });
        poll.start(10);
        guitest::Click(tree, at, Qt::RightButton);
        // Done once the pop-up was seen and the 400 ms fallback has fired; without a pop-up the
        // poll stays active and the wait gives up after five seconds.
        guitest::WaitFor([&] { return !poll.isActive() && !stop.isActive(); }, std::chrono::seconds(5));
    }
    // Counts from a menu with nothing selected: one Down reaches the first entry, two the second,
    // and Return picks it.
    void MenuEntry(QPoint at, int downs)
    {
        RightClickMenu(at, [&] {
            for (int i = 0; i < downs; ++i)
                guitest::Key(Qt::Key_Down);
            guitest::Key(Qt::Key_Return);
        });
    }

    static inline HRESULT s_registered = E_FAIL;
    static inline IUser* s_user = nullptr;
    Host host;
    FakeFileManager files;
    std::unique_ptr<CPnlExportList> panel;
    HWND tree = nullptr;
};

TEST_F(ExportList, OneSetNodeHoldsTheTracksOfAllItsFilesUntilTheLastCloses)
{
    Make();
    FakeDatabase first(QStringLiteral("/exports/case_%T1.qzt"), {"Front", "Back"});
    FakeDatabase second(QStringLiteral("/exports/case_%T2.qzt"), {"Yard"});
    files.TellTrack(&first, 1);
    files.TellTrack(&first, 2);
    files.TellTrack(&second, 1);
    // The %T1 and %T2 files differ only in the part that is left out of the set's name, so both
    // lead to this one node.
    CComPtr<ITreeNode> set = Set(QStringLiteral("/exports/case"));
    ASSERT_TRUE(set);
    EXPECT_EQ(TextOf(set), "case");
    EXPECT_EQ(ChildTexts(set), (QStringList{"Back", "Front", "Yard"})) << "sorted by the control";

    files.CloseMediaFile(first.url);
    EXPECT_EQ(ChildTexts(Set(QStringLiteral("/exports/case"))), QStringList{"Yard"});
    files.CloseMediaFile(second.url);
    EXPECT_FALSE(Set(QStringLiteral("/exports/case")));
}

// A set named in bytes that are no UTF-8 (a disk of another system) reads with escapes for them,
// and is still found, and its track played, by its real name.
TEST_F(ExportList, ASetNamedInBytesThatAreNoTextShowsThemAsEscapes)
{
    Make();
    // 0xDCE9 is 0xDC00 + 0xE9, a low surrogate without its partner, which valid text never
    // contains; it carries the byte E9 that the label shows as \xE9.
    const QString stem = QStringLiteral("/exports/caf") + QChar(char16_t(0xDCE9));
    FakeDatabase file(stem + QStringLiteral("_%T1.qzt"), {"Gate"});
    files.TellTrack(&file, 1);
    CComPtr<ITreeNode> set = Set(stem);
    ASSERT_TRUE(set);
    EXPECT_EQ(TextOf(set), "caf\\xE9");
    EXPECT_EQ(ChildTexts(set), QStringList{"Gate"});
}

// An archive numbers its tracks by ids of its own (a re-export of cameras 3 and 7): the nodes
// carry those numbers, whichever road adds them, and closing the file removes them all.
TEST_F(ExportList, TracksNumberedByTheirOwnIdsAreListedAndRemovedByThem)
{
    // Added before Make, so its tracks come from the fill at creation, while the second file is
    // announced to the finished panel.
    FakeDatabase listed(QStringLiteral("/exports/listed_%T1.qzt"), {"Camera 3", "Camera 7"});
    listed.ids = {3, 7};
    files.Add(&listed);
    Make();
    FakeDatabase told(QStringLiteral("/exports/told_%T1.qzt"), {"Camera 7", "Camera 3"});
    // The ids run against the sorted names, so a node that took its number from its position would
    // fail the comparison with 3 and 7.
    told.ids = {7, 3};
    files.TellBlockFormat(&told);
    for (const char* name : {"/exports/listed", "/exports/told"}) {
        CComPtr<ITreeNode> set = Set(QString::fromLatin1(name));
        ASSERT_TRUE(set) << name;
        EXPECT_EQ(ChildTexts(set), (QStringList{"Camera 3", "Camera 7"})) << name;
        std::vector<LONG> numbers;
        CComPtr<ITreeNode> child;
        set->get_Child(&child.p);
        while (child) {
            CComPtr<ITrackNode> track;
            child->QueryInterface(&track.p);
            // Stays -1 for a child that is no track node, which then shows up in the comparison.
            LONG index = -1;
            if (track)
                track->get_Index(&index);
            numbers.push_back(index);
            CComPtr<ITreeNode> next;
            child->get_Next(&next.p);
            child = next;
        }
        EXPECT_EQ(numbers, (std::vector<LONG>{3, 7})) << name;
    }
    files.CloseMediaFile(listed.url);
    EXPECT_FALSE(Set(QStringLiteral("/exports/listed")));
    files.CloseMediaFile(told.url);
    EXPECT_FALSE(Set(QStringLiteral("/exports/told")));
}

TEST_F(ExportList, ATrackAddedTwiceIsShownOnce)
{
    Make();
    FakeDatabase db(QStringLiteral("/exports/a.qzt"), {"Gate"});
    // The same track arrives three times, alone, with its whole file and alone again, and must
    // still have one node.
    files.TellTrack(&db, 1);
    files.TellBlockFormat(&db);
    files.TellTrack(&db, 1);
    EXPECT_EQ(ChildTexts(Set(QStringLiteral("/exports/a"))), QStringList{"Gate"});
}

TEST_F(ExportList, AnUnnamedTrackIsLabelledByNumberOnlyWhenItComesAlone)
{
    Make();
    FakeDatabase db(QStringLiteral("/exports/b.qzt"), std::vector<QString>(7));
    files.TellTrack(&db, 7);
    EXPECT_EQ(ChildTexts(Set(QStringLiteral("/exports/b"))), QStringList{"0007"});
    files.TellBlockFormat(&db);
    // The whole file brings the other six tracks with empty labels; track 7 already has its node
    // and is not added again, so six of seven are blank.
    EXPECT_EQ(ChildTexts(Set(QStringLiteral("/exports/b"))).count(QString()), 6);
    // A number with a high word is labelled by that word, 0x00030001 as 3, and one without by
    // itself, 12 as 12; both are padded to four digits.
    EXPECT_EQ(CPnlExportList::TrackNumberLabel(0x00030001), "0003");
    EXPECT_EQ(CPnlExportList::TrackNumberLabel(12), "0012");
}

TEST_F(ExportList, TheTreeIsFilledAtCreationForAUserWithTheExportRightOnly)
{
    FakeDatabase db(QStringLiteral("/exports/c.qzt"), {"One", "Two"});
    files.Add(&db);
    Make();
    EXPECT_EQ(ChildTexts(Set(QStringLiteral("/exports/c"))), (QStringList{"One", "Two"}));
    // Clears bit 0x20 alone and leaves all other flags set, so the empty tree after the refill
    // comes from this right.
    s_user->SetFlags(-1 & ~0x20);
    panel->RefillTree();
    EXPECT_FALSE(Set(QStringLiteral("/exports/c")));
}

TEST_F(ExportList, PropertiesOfATrackAndOfASetOpenTheirDialogs)
{
    std::vector<QString> opened;
    // The first function stands in for the dialog of a set, the second for that of a track; each
    // records what its node reports instead of opening a window.
    CPnlExportList::SetPropertiesDialogs({[&](CWnd*, IFileNode* node) {
                                              CComBSTR location;
                                              node->get_Location(&location);
                                              opened.push_back(u"set "_qs + location.ToQString());
                                          },
                                          [&](CWnd*, ITrackNode* node) {
                                              CComBSTR path;
                                              LONG track = 0;
                                              node->get_TrackIdentifier(&path);
                                              node->get_Index(&track);
                                              opened.push_back(u"track %1 %2"_qs.arg(path.ToQString()).arg(track));
                                          }});
    Make();
    FakeDatabase db(QStringLiteral("/exports/d.qzt"), {"Hall", "Lift"});
    files.TellTrack(&db, 1);
    files.TellTrack(&db, 2);
    // Expanding the set puts Hall in row 1 and Lift in row 2, the rows the clicks below count on.
    guitest::Click(tree, ExpandButton(0));
    guitest::Drain();
    // The track menu: Authenticate, Properties.
    MenuEntry(Label(2, 1), 2);
    // Waits for the first command before opening the next menu, so the order of the records is
    // fixed.
    guitest::WaitFor([&] { return !opened.empty(); });
    // The set's menu in playback without rename and delete: Properties.
    MenuEntry(Label(0), 1);
    guitest::WaitFor([&] { return opened.size() >= 2; });
    EXPECT_EQ(opened, (std::vector<QString>{u"track /exports/d.qzt 2"_qs, u"set /exports/d"_qs}));
}

TEST_F(ExportList, AuthenticateChecksTheTrackFileAndTellsTheVerdict)
{
    Make();
    FakeDatabase db(QStringLiteral("/exports/e.qzt"), {"Hall"});
    files.TellTrack(&db, 1);
    guitest::Click(tree, ExpandButton(0));
    guitest::Drain();
    QStringList boxes;
    bool progressShown = false;
    HWND lastBox = nullptr;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Reports only once the dialog is up, and only once, so the check cannot finish before its
        // progress was seen.
        if (viewertest::Shown<CDlgProgress>() && !progressShown) {
            progressShown = true;
            db.Report(60, 0);
            db.Report(100, 0);
        }
        if (const QString text = viewertest::AnswerMessageBox(lastBox); !text.isEmpty())
            boxes << text;
    });
    // Started before the menu is used, because the progress dialog and the message box may appear
    // while that call is still running; it keeps running for the second check below.
    poll.start(20);
    MenuEntry(Label(1, 1), 1);
    guitest::WaitFor([&] { return !boxes.isEmpty(); });
    EXPECT_TRUE(progressShown);
    EXPECT_EQ(db.starts, 1);
    DATE first = 0, last = 0;
    db.GetRecordingRange(first, last);
    EXPECT_EQ(db.checkedFirst, first) << "the file's whole recording range";
    EXPECT_EQ(db.checkedLast, last);
    EXPECT_EQ(boxes, QStringList{"The video archive is authentic."});

    // The file is gone from the manager: nothing can be checked, and no dialog shows.
    files.sets.clear();
    // Both results are reset because the same poll fills them again, and a leftover box would end
    // the wait at once.
    boxes.clear();
    progressShown = false;
    MenuEntry(Label(1, 1), 1);
    guitest::WaitFor([&] { return !boxes.isEmpty(); });
    EXPECT_FALSE(progressShown);
    EXPECT_EQ(boxes, QStringList{"The authenticity of the selected recording cannot be verified: it could not be "
                                 "checked."});
}

} // namespace
