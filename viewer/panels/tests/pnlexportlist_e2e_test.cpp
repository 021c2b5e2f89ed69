// The program opened on a generated archive, as a user uses its export list: the file set and its
// four tracks show in the tree, a double-click on a track plays it in the active tile, its
// "Properties" show the archive's file, and
// "Authenticate" on a track says authentic for the untouched archive, not authentic for a copy
// with one changed byte in a video record, and stops without a verdict when cancelled while its
// progress shows (Enter does not end it, Escape does).
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <QTimer>

#include "../../tests/apphost.h"
#include "../../tests/exportlistfakes.h"
#include "archive/qzt_archive.h"
#include "archive/qzt_writer.h"
#include "branwel/branwel.h"
#include "connector/plugins.h"
#include "model/userprofile.h"
#include "model/usersetup.h"
#include "platform/com/atlbase.h"
#include "platform/ui/menu.h"
#include "player/playerwnd.h"
#include "qztgen.h"
#include "testsupport/archives.h"
#include "testsupport/generatedarchives.h"
#include "testsupport/plugins.h"
#include "ui/qthosted/editbox.h"
#include "ui/toolkit/msgbox.h"
#include "viewer/dialogs/progressdlg.h"
#include "viewer/dialogs/properties.h"
#include "viewer/panels/pnlexportlist.h"

using namespace branwel;
using namespace viewertest;

namespace {

constexpr int kRow = 20;
constexpr int kIndent = 19;
constexpr int kTracks = 4;

QPoint Label(int row, int depth = 0)
{
    return {(depth + 1) * kIndent + 8, row * kRow + kRow / 2};
}

QStringList ChildTexts(ITreeNode* node)
{
    QStringList out;
    CComPtr<ITreeNode> child;
    if (node)
        node->get_Child(&child.p);
    while (child) {
        CComBSTR text;
        child->get_Text(&text);
        out << text.ToQString();
        CComPtr<ITreeNode> next;
        child->get_Next(&next.p);
        child = next;
    }
    return out;
}

CDlgProgress* ShownProgress()
{
    return Shown<CDlgProgress>();
}

// A copy of the set, through the archive's reader and writer, with one byte in the middle of the
// first track's largest video record changed: the container stays consistent, only the records'
// digests can tell.
bool Forge(const QString& from, const QString& to)
{
    TNX::Qzt::Reader reader;
    if (reader.Open(from) != S_OK)
        return false;
    std::vector<std::uint32_t> ids;
    reader.TrackIds(&ids);
    std::size_t largest = 0;
    return vt::testing::LargestSample(from, ids.front(), &largest) &&
           vt::testing::ChangedCopy(from, to, ids.front(), largest);
}

class ExportListProgram : public vt::testing::ArchiveSuite<> {
protected:
    static void SetUpTestSuite()
    {
        App();
        s_quendar = vt::testing::RegisterServer(QStringLiteral(QUENDAR_LIBRARY));
        s_branwel = vt::testing::RegisterServer(QStringLiteral(BRANWEL_LIBRARY));
        ArchiveSuite::SetUpTestSuite();
        qztgen::Options o = Archives().Options(QStringLiteral("export.qzt"));
        o.tracks = kTracks;
        o.duration = 120;
        o.width = 320;
        o.height = 240;
        o.fps = 5;
        o.gop = 5;
        o.distinctGops = 4;
        o.baseFlags = 0x1;
        s_generated = Archives().Generate(o) && QDir(Archives().Folder()).mkpath(QStringLiteral("changed")) &&
                      Forge(Archives().Path(QStringLiteral("export.qzt")),
                            Archives().Path(QStringLiteral("changed/changed.qzt")));
    }
    static void TearDownTestSuite()
    {
        TNX::ShutdownPluginCores();
        ArchiveSuite::TearDownTestSuite();
    }
    void SetUp() override
    {
        ASSERT_EQ(s_quendar, S_OK);
        ASSERT_EQ(s_branwel, S_OK);
        ASSERT_TRUE(s_generated);
    }
    void TearDown() override { app.reset(); }

    // Starts the program on the file and waits until the export list shows its four tracks.
    void Start(const QString& file, const QString& setName)
    {
        path = Archives().Path(file);
        app = std::make_unique<Started>(QStringList{path});
        ASSERT_TRUE(app->started);
        list = dynamic_cast<CPnlExportList*>(&app->Frame().GetExportList());
        ASSERT_TRUE(list);
        ASSERT_TRUE(list->GetTree());
        tree = guitest::FindByText(list->GetTreeHost(), QStringLiteral("System Tree Control"));
        ASSERT_TRUE(tree);
        const QString set = Archives().Path(setName);
        ASSERT_TRUE(guitest::WaitFor([&] { return ChildTexts(Set(set)).size() == kTracks; }, std::chrono::seconds(60)))
            << ChildTexts(Set(set)).join(u',').toStdString();
        // The set's tracks come into view.
        CComPtr<ITreeNode> node = Set(set);
        node->put_Expanded(VARIANT_TRUE);
        guitest::Drain();
    }
    CComPtr<ITreeNode> Set(const QString& name)
    {
        CComPtr<ITreeNode> node;
        node.Attach(list->FindFileSetNode(name));
        return node;
    }
    CTNXPlayerWnd& Player() { return *app->Frame().GetMainWindow().GetPlayer(); }

    // "Authenticate" from the menu of the row's track; act runs once the progress dialog shows.
    // The texts of the message boxes that followed, each closed with OK.
    QStringList Authenticate(int row, const std::function<void(CDlgProgress&)>& act = {})
    {
        QStringList boxes;
        HWND last = nullptr;
        bool acted = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (const HWND popup = guitest::FindByClass(nullptr, QString::fromUtf16(kPopupMenuClass));
                popup && ::IsWindowVisible(popup)) {
                guitest::Key(Qt::Key_Down);
                guitest::Key(Qt::Key_Return);
                return;
            }
            // The keys go in once the check has reported progress, so that they land mid-check.
            if (CDlgProgress* dialog = ShownProgress();
                dialog && act && !acted && dialog->GetPercentText().endsWith(u" %")) {
                acted = true;
                act(*dialog);
            }
            if (const QString text = AnswerMessageBox(last); !text.isEmpty())
                boxes << text;
        });
        poll.start(20);
        guitest::Click(tree, Label(row, 1), Qt::RightButton);
        guitest::WaitFor([&] { return !boxes.isEmpty(); }, std::chrono::seconds(act ? 5 : 120));
        guitest::Drain();
        if (acted_)
            *acted_ = acted;
        return boxes;
    }

    bool* acted_ = nullptr; // set: whether the action reached the dialog mid-check
    static inline HRESULT s_quendar = E_FAIL;
    static inline HRESULT s_branwel = E_FAIL;
    static inline bool s_generated = false;
    std::unique_ptr<Started> app;
    CPnlExportList* list = nullptr;
    HWND tree = nullptr;
    QString path;
};

TEST_F(ExportListProgram, ADoubleClickOnATrackPlaysItInTheActiveTile)
{
    ASSERT_NO_FATAL_FAILURE(Start(QStringLiteral("export.qzt"), QStringLiteral("export")));
    guitest::DoubleClick(tree, Label(3, 1));
    ASSERT_TRUE(guitest::WaitFor([&] { return Player().GetCamID(1) == CameraId(path, 3, CameraId::typeTrack, 0); },
                                 std::chrono::seconds(10)))
        << Player().GetCamID(1).DeviceText().toStdString() << " " << Player().GetCamID(1).GetTrackNumber();
    CameraId active;
    Player().GetActiveCamera(&active);
    EXPECT_EQ(active, CameraId(path, 3, CameraId::typeTrack, 0));
}

// The export dialog's "Add location to directory list" as far as the list: the folder the user's
// profile gains is followed from then on, and an export written there later under the opened
// file's name shows as a set of its own with every track. One under another name stays out: the
// list holds the sets named as the opened file.
TEST_F(ExportListProgram, AnExportOfTheOpenedNameInAFolderAddedToTheDirectoryListShows)
{
    ASSERT_TRUE(
        Archives().Generate(vt::testing::SmallSet(Archives().Options(QStringLiteral("Gate_%T1.qzt")), kTracks, 6)));
    ASSERT_NO_FATAL_FAILURE(Start(QStringLiteral("Gate_%T1.qzt"), QStringLiteral("Gate")));
    const QString later = Archives().Path(QStringLiteral("later"));
    ASSERT_TRUE(QDir().mkpath(later));
    IUserProfile* profile = GetUserSetup()->GetCurrentProfile();
    ASSERT_TRUE(profile);
    profile->AddExportMonitorLocation(later);

    for (const char* name : {"later/Other_%T1.qzt", "later/Gate_%T1.qzt"})
        ASSERT_TRUE(
            Archives().Generate(vt::testing::SmallSet(Archives().Options(QString::fromUtf8(name)), kTracks, 6)));
    const QString exported = Archives().Path(QStringLiteral("later/Gate"));
    EXPECT_TRUE(guitest::WaitFor([&] { return ChildTexts(Set(exported)).size() == kTracks; }, std::chrono::seconds(60)))
        << ChildTexts(Set(exported)).join(u',').toStdString();
    EXPECT_EQ(ChildTexts(Set(Archives().Path(QStringLiteral("Gate")))).size(), kTracks) << "the opened set went";
    EXPECT_FALSE(Set(Archives().Path(QStringLiteral("later/Other")))) << "a set of another name is listed";
}

TEST_F(ExportListProgram, TheUntouchedArchiveIsAuthentic)
{
    ASSERT_NO_FATAL_FAILURE(Start(QStringLiteral("export.qzt"), QStringLiteral("export")));
    EXPECT_EQ(Authenticate(1), QStringList{"The video archive is authentic."});
}

TEST_F(ExportListProgram, AnArchiveWithOneChangedByteIsNotAuthentic)
{
    ASSERT_NO_FATAL_FAILURE(Start(QStringLiteral("changed/changed.qzt"), QStringLiteral("changed/changed")));
    EXPECT_EQ(Authenticate(1), QStringList{"The selected recording is not authentic."});
}

TEST_F(ExportListProgram, EscapeDuringTheCheckStopsItWithoutAVerdict)
{
    ASSERT_NO_FATAL_FAILURE(Start(QStringLiteral("export.qzt"), QStringLiteral("export")));
    QString shown;
    bool stayedAfterEnter = false;
    bool acted = false;
    acted_ = &acted;
    const QStringList boxes = Authenticate(1, [&](CDlgProgress& d) {
        shown = d.GetPercentText();
        d.SetFocus();
        guitest::Key(Qt::Key_Return);
        guitest::Drain();
        stayedAfterEnter = ::IsWindowVisible(d.m_hWnd);
        guitest::Key(Qt::Key_Escape);
    });
    if (!acted)
        GTEST_SKIP() << "the check ended before it reported progress: nothing to cancel";
    EXPECT_TRUE(shown.endsWith(u" %")) << shown.toStdString();
    EXPECT_TRUE(stayedAfterEnter) << "Enter does not end the check";
    EXPECT_EQ(ShownProgress(), nullptr);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(u'|').toStdString();
}

TEST_F(ExportListProgram, PropertiesOfATrackShowTheArchivesFacts)
{
    ASSERT_NO_FATAL_FAILURE(Start(QStringLiteral("export.qzt"), QStringLiteral("export")));
    QString fileName;
    bool shown = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (const HWND popup = guitest::FindByClass(nullptr, QString::fromUtf16(kPopupMenuClass));
            popup && ::IsWindowVisible(popup)) {
            // The track menu: Authenticate, Properties.
            guitest::Key(Qt::Key_Down);
            guitest::Key(Qt::Key_Down);
            guitest::Key(Qt::Key_Return);
            return;
        }
        auto* dialog = Shown<CDlgArchiveTrackInfo>();
        if (!dialog || shown)
            return;
        shown = true;
        if (CKivEditBox* box = dialog->GetTable() ? dialog->GetTable()->GetEditBox(0, 0) : nullptr)
            fileName = box->text();
        dialog->PostMessage(WM_COMMAND, IDOK, 0);
    });
    poll.start(20);
    guitest::Click(tree, Label(2, 1), Qt::RightButton);
    guitest::WaitFor([&] { return shown; }, std::chrono::seconds(10));
    guitest::Drain();
    EXPECT_TRUE(shown);
    EXPECT_EQ(fileName, "export.qzt");
}

} // namespace
