// The export dialog as an operator meets it: the cameras of the view ticked, a format chosen, a
// name typed, times edited and kept within the recording, OK handing the right job to the
// recorder, every refusal saying why, the question before earlier files of the name are deleted,
// and the size estimate with the room on the target's volume.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>

#include <filesystem>
#include <fstream>
#include <functional>

#include "common/timeutils.h"
#include "export/dialogs/tests/archivefakes.h"
#include "testsupport/files.h"
#include "ui/toolkit/calendar.h"
#include "ui/toolkit/language.h"

namespace fs = std::filesystem;
using namespace archivetest;
using vt::testing::Q;

namespace {

// A DATE counts days, so a second is 1/86400 of its unit. The minute and the hour are built on it:
// 10 * kMinute is 10/1440 of a day, about 0.00694.
constexpr double kSecond = 1.0 / 86400.0;
constexpr double kMinute = 60 * kSecond;
constexpr double kHour = 60 * kMinute;
// 2024-03-01 10:00 GMT.
const DATE kRangeBegin = COleDateTime(2024, 3, 1, 10, 0, 0).m_dt;

// Equal numbers give equal ids, so a test can compare a job's camera with one built afresh here.
// The number goes into both the path and the id.
CameraId Camera(int n)
{
    return CameraId(QStringLiteral("/exports/site%1.qzt").arg(n), static_cast<ULONG>(n), CameraId::typeTrack, 0);
}

// Shared ground of the dialog tests. SetUp installs the fake environment by pointer, a test then
// changes env or recorder as its case needs, and only after that makes the dialog with Make and
// acts on it in Run. What the dialog did is read back from recorder, env and copies.
class ArchiveDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        guitest::EnsureApplication();
        const fs::path root = vt::testing::FreshFolder();
        folder = root / "target";
        fs::create_directories(folder);
        // Names are kept under the device text of the camera. A test that wants a camera without a
        // name erases that key and leaves the camera in the list.
        for (int n = 1; n <= 3; ++n) {
            env.cameras.push_back({Camera(n), CameraId()});
            env.names[Camera(n).DeviceText()] = QStringLiteral("Camera %1").arg(n);
        }
        env.recorder = &recorder;
        // The recording lasts two hours, 10:00 to 12:00 GMT. The tests give their times as offsets
        // from its begin.
        env.first = kRangeBegin;
        env.last = kRangeBegin + 2 * kHour;
        SetArchiveEnvironment(&env);
        player = root / "program" / "vantrel";
        // An output stream creates the file but not its folder, so the folder has to come first.
        // The player starts with zero bytes and so takes no room in the tests that do not care
        // about it.
        fs::create_directories(player.parent_path());
        WriteFile(player, 0);
        ArchiveDialogParts parts;
        // The size is read at each call, so ArchiveRoom can rewrite the player after SetUp and
        // still have the new size counted.
        parts.playerBytes = [this] { return static_cast<int64_t>(fs::file_size(player)); };
        parts.existingPlayerBytes = [](const QString& where) {
            std::error_code error;
            // The overload with an error code does not throw when there is no copy yet. That case
            // is reported as 0 bytes, meaning no room to win back.
            const auto size = fs::file_size(fs::path(where.toStdString()) / "vantrel", error);
            return error ? int64_t(0) : static_cast<int64_t>(size);
        };
        // Only the folder is noted and nothing is copied, so a test can check when and where the
        // player would have gone.
        parts.copyPlayer = [this](const QString& where) { copies.push_back(where); };
        SetArchiveDialogParts(parts);
    }
    // The environment points at a member and the parts capture this. Both are taken back before
    // the fixture goes away, or the next user of them would reach into a destroyed object.
    void TearDown() override
    {
        SetArchiveEnvironment(nullptr);
        SetArchiveDialogParts({});
    }
    // Opening the stream truncates an older file, so writing the same path again sets its size
    // afresh, even to a smaller one. Zero bytes leave an empty file.
    static void WriteFile(const fs::path& path, std::size_t bytes)
    {
        std::ofstream out(path, std::ios::binary);
        const std::string block(bytes, 'x');
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    // The slash at the end matters: the tests build the expected job path as Folder() plus the
    // name.
    QString Folder() const { return Q(folder) + u'/'; }
    // A dialog over [begin, end] (GMT) starting in the target folder.
    std::unique_ptr<CDlgArchive> Make(DATE begin, DATE end)
    {
        return std::make_unique<CDlgArchive>(Folder(), COleDateTime(begin), COleDateTime(end));
    }
    // Runs the dialog modally while drive acts on it; a dialog the drive leaves open ends with -1.
    INT_PTR Run(CDlgArchive& dialog, const std::function<void(CDlgArchive&)>& drive)
    {
        // Both timers use guard as their context object. When Run returns, guard is destroyed and
        // a pending timer goes with it, so none of them can touch a dialog that its test has
        // already let go.
        QObject guard;
        // DoModal does not return until the dialog ends, so the work has to be queued before it.
        // The zero timer fires once the modal loop handles events.
        QTimer::singleShot(0, &guard, [&] {
            if (guitest::WaitFor([&] { return dialog.m_hWnd && ::IsWindowVisible(dialog.m_hWnd); })) {
                guitest::Drain();
                // Sections as the tests step them: day, month, year, hour, minute, second.
                for (CKivSpinDateTime* spin : {&dialog.FromSpin(), &dialog.ToSpin()})
                    spin->setDisplayFormat(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
                drive(dialog);
            }
            // Started only after drive has returned, so slow steps in drive do not use up the
            // time. A failed ASSERT inside drive leaves just the lambda, not the test, and this
            // timer then closes the dialog that would otherwise stay open for good. The -1 tells
            // such an end from IDOK and IDCANCEL.
            QTimer::singleShot(1500, &guard, [&] {
                if (dialog.m_hWnd)
                    dialog.EndDialog(-1);
            });
        });
        return dialog.DoModal();
    }
    // Pixels of the mark colour of the check and radio pictures in the window.
    static int MarkPixels(HWND window)
    {
        // Only pixels of exactly this colour count, and one blended with its surroundings does
        // not. The tests therefore ask for more than some small number when a mark is shown, and
        // for exactly zero when it is not.
        const QImage shot = guitest::Grab(window);
        int count = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                count += guitest::ColourAt(shot, x, y) == RGB(0xFF, 0xB4, 0x0A);
        return count;
    }
    static COleDateTime Display(DATE gmt) { return CTimeUtils::Gmt2DisplayTime(COleDateTime(gmt)); }
    // Times pass through double fractions of a day and a conversion to display time, so they are
    // not compared for equality. Half a second absorbs the rounding and still tells two
    // neighbouring seconds apart.
    static bool Same(const COleDateTime& a, const COleDateTime& b) { return std::abs(a.m_dt - b.m_dt) < kSecond / 2; }

    fs::path folder;
    fs::path player;
    FakeEnvironment env;
    FakeRecorder recorder;
    // The folders the dialog wanted the player copied to, in the order of the calls.
    std::vector<QString> copies;
};

TEST_F(ArchiveDialog, OffersTheFirstFourCamerasOfTheViewTickedAndNamed)
{
    // With the three from SetUp this makes five cameras. The fourth must still get a row, and it
    // is the one whose name is erased below.
    env.cameras.push_back({Camera(4), CameraId()});
    env.cameras.push_back({Camera(5), CameraId()});
    env.names.erase(Camera(4).DeviceText());
    auto dialog = Make(kRangeBegin + 10 * kMinute, kRangeBegin + 20 * kMinute);
    Run(*dialog, [&](CDlgArchive& d) {
        for (int row = 0; row < 4; ++row) {
            EXPECT_EQ(d.CameraBox(row).GetCheck(), 1) << row;
            EXPECT_TRUE(::IsWindowVisible(d.CameraName(row).m_hWnd)) << row;
        }
        EXPECT_EQ(d.CameraName(0).text(), QStringLiteral("Camera 1"));
        EXPECT_EQ(d.CameraName(3).text(), QStringLiteral("Unknown")) << "no name known";
        int boxes = 0;
        // The predicate answers false for every window, so no match ends the search and boxes
        // becomes a count. A window that is not a bitmap button gives a null cast and adds 0.
        guitest::Find(d.m_hWnd, [&](HWND h) {
            auto* b = dynamic_cast<CKivBitmapButton*>(CWnd::FromHandlePermanent(h));
            boxes += b && b->GetButtonStyle() == 3;
            return false;
        });
        EXPECT_EQ(boxes, 4) << "a fifth is not offered";
        EXPECT_EQ(d.FormatButton(EXPORT_FORMAT_NATIVE).GetCheck(), 1);
        d.EndDialog(IDCANCEL);
    });
}

TEST_F(ArchiveDialog, WithoutCamerasSaysSoAndRefusesOk)
{
    env.cameras.clear();
    auto dialog = Make(kRangeBegin + 10 * kMinute, kRangeBegin + 20 * kMinute);
    Run(*dialog, [&](CDlgArchive& d) {
        // The first row's label carries the message, and no check box exists at all, as the search
        // by id shows.
        EXPECT_EQ(d.CameraName(0).text(), QStringLiteral("No cameras available"));
        EXPECT_EQ(guitest::FindById(d.m_hWnd, CDlgArchive::kCameraBoxId), nullptr);
        EXPECT_FALSE(d.IsOkEnabled());
        EXPECT_EQ(d.GetRefusal(), QStringLiteral("Choose at least one camera."));
        d.EndDialog(IDCANCEL);
    });
}

TEST_F(ArchiveDialog, OkHandsTheChosenCamerasRangeFormatAndNameToTheRecorder)
{
    const DATE begin = kRangeBegin + 10 * kMinute, end = kRangeBegin + 25 * kMinute;
    auto dialog = Make(begin, end);
    const INT_PTR result = Run(*dialog, [&](CDlgArchive& d) {
        // Answers the search that began when the dialog opened. Unticking a camera afterwards
        // makes that result stale, which is why a second search is awaited and answered further
        // down before OK is clicked.
        env.Answer(40);
        ClickOn(d.CameraBox(1).m_hWnd);
        EXPECT_EQ(d.CameraBox(1).GetCheck(), 0);
        EXPECT_GT(MarkPixels(d.CameraBox(0).m_hWnd), 20) << "a ticked box shows its mark";
        EXPECT_EQ(MarkPixels(d.CameraBox(1).m_hWnd), 0) << "an unticked one none";
        ClickOn(d.FormatButton(EXPORT_FORMAT_MP4).m_hWnd);
        EXPECT_GT(MarkPixels(d.FormatButton(EXPORT_FORMAT_MP4).m_hWnd), 4);
        EXPECT_EQ(MarkPixels(d.FormatButton(EXPORT_FORMAT_NATIVE).m_hWnd), 0);
        EXPECT_EQ(d.FormatButton(EXPORT_FORMAT_MP4).GetCheck(), 1);
        EXPECT_EQ(d.FormatButton(EXPORT_FORMAT_NATIVE).GetCheck(), 0);
        TypeName(d, QStringLiteral("gate.north"));
        // The changed camera restarted the estimate; its result lets OK go ahead.
        ASSERT_TRUE(guitest::WaitFor([&] { return env.searches.size() >= 2; }));
        env.Answer(30);
        ASSERT_TRUE(d.IsOkEnabled()) << d.GetRefusal().toStdString();
        ClickOn(d.OkButton().m_hWnd);
    });
    // IDOK only says that the dialog was accepted. The job reaches the recorder through Archive,
    // which the tests call after the modal run is over.
    ASSERT_EQ(result, IDOK);
    ASSERT_TRUE(dialog->Archive());
    ASSERT_EQ(recorder.jobs.size(), 1u);
    const Job& job = recorder.jobs[0];
    ASSERT_EQ(job.cameras.size(), 2u);
    EXPECT_EQ(job.cameras[0].first, Camera(1));
    // The unticked second camera leaves no hole: the job lists the first and the third side by
    // side.
    EXPECT_EQ(job.cameras[1].first, Camera(3));
    // The times were turned into display time and back, so they are compared within half a second.
    EXPECT_NEAR(job.start, begin, kSecond / 2);
    EXPECT_NEAR(job.end, end, kSecond / 2);
    EXPECT_EQ(job.format, EXPORT_FORMAT_MP4);
    EXPECT_EQ(job.path, Folder() + QStringLiteral("gate.north")) << "a dotted name keeps its whole stem";
    ASSERT_NE(recorder.writer, nullptr);
    EXPECT_EQ(recorder.writer->starts, 1);
    EXPECT_EQ(recorder.writer->References(), 1) << "the dialog released its reference";
    // The recent list takes the folder with its slash at the end, the monitor takes it without
    // one.
    EXPECT_EQ(env.recent, std::vector<QString>{Folder()});
    EXPECT_EQ(env.monitor, std::vector<QString>{Q(folder)});
    EXPECT_TRUE(copies.empty()) << "only a native export gets the player";
}

// The location box as the operator uses it: its arrow opens on the dialog's folder (the tree,
// with one recent folder), or lists the recent folders, newest first; a folder chosen in either
// takes the export.
TEST_F(ArchiveDialog, AFolderChosenInTheLocationsTreeOrRecentListTakesTheExport)
{
    // Both folders are made next to the target, so all three hang under the same parent item and
    // the test can reach "yard" from the item that is selected.
    const fs::path site = folder.parent_path() / "site";
    const fs::path yard = folder.parent_path() / "yard";
    fs::create_directories(site);
    fs::create_directories(yard);
    const auto arrow = [](CDlgArchive& d) {
        CKivBrowserCombo& combo = d.Location().Combo();
        // Six pixels in from the right edge at half height lands on the combo's arrow and not on
        // its text.
        guitest::Click(combo, QPoint(combo.width() - 6, combo.height() / 2));
        guitest::Drain();
    };
    // Runs one whole export and returns the folder its job went to. A failed run gives an empty
    // string, so the comparison at the caller fails as well. The jobs are cleared first because
    // the test exports twice with the same recorder.
    const auto exportTo = [&](const std::function<void(CDlgArchive&)>& choose) {
        recorder.jobs.clear();
        // A refusal's box, when no folder could be chosen, must not hold the run.
        MessageBoxAnswer boxes(QStringLiteral("OK"));
        auto dialog = Make(kRangeBegin + 10 * kMinute, kRangeBegin + 20 * kMinute);
        const INT_PTR result = Run(*dialog, [&](CDlgArchive& d) {
            env.Answer(1);
            choose(d);
            guitest::Drain();
            ClickOn(d.OkButton().m_hWnd);
        });
        EXPECT_EQ(result, IDOK);
        if (result != IDOK || !dialog->Archive() || recorder.jobs.size() != 1)
            return QString();
        // path() gives the folder without a slash at the end, so the result is compared with
        // Q(yard) as it is.
        return QFileInfo(recorder.jobs[0].path).path();
    };

    // One recent folder: the arrow opens the tree, on the dialog's folder; its sibling "yard"
    // double-clicked there.
    env.recent = {Folder()};
    EXPECT_EQ(exportTo([&](CDlgArchive& d) {
                  arrow(d);
                  CKivTreeView& tree = d.Location().Tree();
                  ASSERT_TRUE(guitest::WaitFor([&] { return tree.isVisible(); }));
                  CKivListItem* current = tree.GetSelectedItem();
                  // A failed ASSERT returns from this lambda alone. The OK click in exportTo still
                  // follows, and the export then goes to a folder other than the expected one.
                  ASSERT_NE(current, nullptr);
                  EXPECT_EQ(d.Location().GetItemPath(current), Q(folder)) << "the tree opens on the dialog's folder";
                  CKivListItem* parent = tree.GetParentItem(current);
                  ASSERT_NE(parent, nullptr);
                  CKivListItem* pick = nullptr;
                  for (int i = 0; i < parent->childCount(); ++i)
                      if (parent->child(i)->text(0) == QStringLiteral("yard"))
                          pick = static_cast<CKivListItem*>(parent->child(i));
                  ASSERT_NE(pick, nullptr);
                  // An item outside the visible part has a rectangle outside the viewport, where a
                  // click would miss it. Scrolling comes first for that reason.
                  tree.scrollToItem(pick);
                  guitest::Drain();
                  // visualItemRect speaks in viewport coordinates, while the click is sent to the
                  // tree, so the point is mapped from one to the other.
                  const QPoint at = tree.viewport()->mapTo(&tree, tree.visualItemRect(pick).center());
                  guitest::Click(tree, at);
                  guitest::DoubleClick(tree, at);
                  EXPECT_TRUE(guitest::WaitFor([&] { return !tree.isVisible(); }));
              }),
              Q(yard));

    // Two: the arrow lists them, the newest first and selected, then "Browse..."; the second one
    // chosen.
    env.recent = {Q(site), Q(yard)};
    EXPECT_EQ(exportTo([&](CDlgArchive& d) {
                  arrow(d);
                  CKivListBox& list = d.Location().HistoryList();
                  ASSERT_TRUE(guitest::WaitFor([&] { return list.isVisible(); }));
                  // Three rows: the two recent folders and "Browse..." in the last place, index 2.
                  ASSERT_EQ(list.topLevelItemCount(), 3);
                  EXPECT_EQ(list.GetItemAt(2)->text(0), QStringLiteral("Browse..."));
                  CKivListItem* second = list.GetItemAt(1);
                  const QPoint at = list.viewport()->mapTo(&list, list.visualItemRect(second).center());
                  guitest::Click(list, at);
                  guitest::DoubleClick(list, at);
                  EXPECT_TRUE(guitest::WaitFor([&] { return !list.isVisible(); }));
              }),
              Q(yard));
}

TEST_F(ArchiveDialog, CameraBoxesAndFormatButtonsAreFoundByTheirDottedNames)
{
    auto dialog = Make(kRangeBegin + 10 * kMinute, kRangeBegin + 25 * kMinute);
    const INT_PTR result = Run(*dialog, [&](CDlgArchive& d) {
        // The names are looked up as window texts, so a rename of one of these controls breaks
        // whoever drives the dialog by name. The windows on the right come from the dialog's own
        // accessors and prove that the right control was found.
        const std::pair<const char*, HWND> names[] = {
            {"Archive.m_btnCam0", d.CameraBox(0).m_hWnd},
            {"Archive.m_btnCam1", d.CameraBox(1).m_hWnd},
            {"Archive.m_btnCam2", d.CameraBox(2).m_hWnd},
            {"Archive.ctlFormatAsf", d.FormatButton(EXPORT_FORMAT_ASF).m_hWnd},
            {"Archive.ctlFormatMpegx", d.FormatButton(EXPORT_FORMAT_NATIVE).m_hWnd},
            {"Archive.ctlFormatMp4", d.FormatButton(EXPORT_FORMAT_MP4).m_hWnd},
        };
        for (const auto& [name, window] : names) {
            ASSERT_NE(window, nullptr) << name;
            EXPECT_EQ(guitest::FindByText(d.m_hWnd, QString::fromLatin1(name)), window) << name;
        }
        EXPECT_EQ(guitest::FindByText(d.m_hWnd, QStringLiteral("Archive.m_btnCam3")), nullptr) << "three cameras";
        // Driven by name, as a user's script would: the second camera off, MPEG-4 on.
        env.Answer(20);
        ClickOn(guitest::FindByText(d.m_hWnd, QStringLiteral("Archive.m_btnCam1")));
        ClickOn(guitest::FindByText(d.m_hWnd, QStringLiteral("Archive.ctlFormatMp4")));
        // The opening search was answered with 20 above. The camera taken off starts a second one,
        // and its answer has to come in before OK is clicked.
        ASSERT_TRUE(guitest::WaitFor([&] { return env.searches.size() >= 2; }));
        env.Answer(20);
        ASSERT_TRUE(d.IsOkEnabled()) << d.GetRefusal().toStdString();
        ClickOn(d.OkButton().m_hWnd);
    });
    ASSERT_EQ(result, IDOK);
    ASSERT_TRUE(dialog->Archive());
    ASSERT_EQ(recorder.jobs.size(), 1u);
    ASSERT_EQ(recorder.jobs[0].cameras.size(), 2u);
    EXPECT_EQ(recorder.jobs[0].cameras[1].first, Camera(3));
    EXPECT_EQ(recorder.jobs[0].format, EXPORT_FORMAT_MP4);
}

TEST_F(ArchiveDialog, ANativeExportGetsThePlayerAndATypedContainerExtensionIsDropped)
{
    auto dialog = Make(kRangeBegin + 10 * kMinute, kRangeBegin + 25 * kMinute);
    const INT_PTR result = Run(*dialog, [&](CDlgArchive& d) {
        env.Answer(10);
        // The extension is matched in any letter case, so "clip.QZT" loses its last four
        // characters and the job is named "clip". No format is clicked, as the dialog opens with
        // the native one checked.
        TypeName(d, QStringLiteral("clip.QZT"));
        ASSERT_TRUE(d.IsOkEnabled()) << d.GetRefusal().toStdString();
        ClickOn(d.OkButton().m_hWnd);
    });
    ASSERT_EQ(result, IDOK);
    ASSERT_TRUE(dialog->Archive());
    ASSERT_EQ(recorder.jobs.size(), 1u);
    EXPECT_EQ(recorder.jobs[0].path, Folder() + QStringLiteral("clip"));
    EXPECT_EQ(recorder.jobs[0].format, EXPORT_FORMAT_NATIVE);
    // One entry means that the player was asked for once, into the folder of the export.
    EXPECT_EQ(copies, std::vector<QString>{Folder()});
}

TEST_F(ArchiveDialog, TheDefaultNameFollowsTheTimesUntilANameIsTyped)
{
    const DATE begin = kRangeBegin + 10 * kMinute, end = kRangeBegin + 25 * kMinute;
    auto dialog = Make(begin, end);
    Run(*dialog, [&](CDlgArchive& d) {
        // Rebuilds the proposed name independently of the dialog: both timestamps in display time,
        // joined by a hyphen.
        const auto expected = [](const COleDateTime& a, const COleDateTime& b) {
            return CTimeUtils::FormatTimestamp(a) + u'-' + CTimeUtils::FormatTimestamp(b);
        };
        EXPECT_EQ(d.GetName(), expected(Display(begin), Display(end)));
        // Section 4 is the minute in the format that Run sets, so the end goes from 10:25 to 10:26
        // GMT and the proposed name has to follow.
        StepSection(d.ToSpin(), 4, 1);
        ASSERT_TRUE(guitest::WaitFor([&] { return env.searches.size() >= 2; }));
        EXPECT_EQ(d.GetName(), expected(Display(begin), Display(end + kMinute)));
        TypeName(d, QStringLiteral("mine"));
        // The end moves once more, to 10:27. The new search proves that the dialog took the
        // change, so the unchanged name is no accident of timing.
        StepSection(d.ToSpin(), 4, 1);
        ASSERT_TRUE(guitest::WaitFor([&] { return env.searches.size() >= 3; }));
        EXPECT_EQ(d.GetName(), QStringLiteral("mine"));
        d.EndDialog(IDCANCEL);
    });
}

struct ClampCase {
    const char* name;
    bool start; // which spin the operator steps
    int steps; // hours up (positive) or down
    // Both expected values are minutes after 10:00, so 120 stands for the end of the recording.
    double expectedStart; // minutes after the range's begin
    double expectedEnd;
};

// Deriving from ArchiveDialog gives each case its own SetUp, with a fresh folder and a fresh
// environment.
class ArchiveClamp : public ArchiveDialog, public ::testing::WithParamInterface<ClampCase> {};

// The selection runs from 10:30 to 11:00 in a recording from 10:00 to 12:00.
TEST_P(ArchiveClamp, EditedTimesStayInTheRecordingAndInOrder)
{
    const ClampCase& c = GetParam();
    auto dialog = Make(kRangeBegin + 30 * kMinute, kRangeBegin + 60 * kMinute);
    Run(*dialog, [&](CDlgArchive& d) {
        // Section 3 is the hour, so a step moves the time by 60 minutes.
        StepSection(c.start ? d.FromSpin() : d.ToSpin(), 3, c.steps);
        EXPECT_TRUE(Same(Shown(d.FromSpin()), Display(kRangeBegin + c.expectedStart * kMinute)))
            << Shown(d.FromSpin()).Format().toStdString();
        EXPECT_TRUE(Same(Shown(d.ToSpin()), Display(kRangeBegin + c.expectedEnd * kMinute)))
            << Shown(d.ToSpin()).Format().toStdString();
        // The dialog's own times equal the spins' without any conversion: GetStart and GetEnd are
        // in display time, while a job's times are GMT.
        EXPECT_TRUE(Same(d.GetStart(), Shown(d.FromSpin())));
        EXPECT_TRUE(Same(d.GetEnd(), Shown(d.ToSpin())));
        d.EndDialog(IDCANCEL);
    });
}

// First case: 10:30 plus two hours is 12:30, which is cut to 12:00, and the end at 11:00 would lie
// before it, so both become 120. Last case: 11:00 minus one hour is 10:00, before the start at
// 10:30, so the start goes to 0 too. The names become part of the test names, so they must be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArchiveClamp,
    ::testing::Values(ClampCase{"StartPastTheRecordingStopsAtItsEndAndTakesTheEndAlong", true, 2, 120, 120},
                      ClampCase{"StartBeforeTheRecordingStopsAtItsBegin", true, -1, 0, 60},
                      ClampCase{"StartBeyondTheEndTakesTheEndAlong", true, 1, 90, 90},
                      ClampCase{"EndPastTheRecordingStopsAtItsEnd", false, 2, 30, 120},
                      ClampCase{"EndBeforeTheStartTakesTheStartAlong", false, -1, 0, 0}),
    [](const ::testing::TestParamInfo<ClampCase>& param) { return std::string(param.param.name); });

TEST_F(ArchiveDialog, ARecordingNoDatabaseKnowsBoundsNothingAndEditingSettles)
{
    // The manager's answer when nothing is known: the first moment far after the last.
    env.first = COleDateTime(9999, 1, 1, 0, 0, 0).m_dt;
    // With the last moment so far before the first, no time could lie between them. Holding to
    // such bounds would make every edit impossible, so they must count as no bounds.
    env.last = 0;
    const DATE begin = kRangeBegin + 30 * kMinute, end = kRangeBegin + 60 * kMinute;
    auto dialog = Make(begin, end);
    Run(*dialog, [&](CDlgArchive& d) {
        // The start goes from 10:30 to 12:30, past the end at 11:00, which moves along. Stepping
        // the end by an hour then gives 13:30, three hours after the old start.
        StepSection(d.FromSpin(), 3, 2);
        EXPECT_TRUE(Same(Shown(d.FromSpin()), Display(begin + 2 * kHour)));
        EXPECT_TRUE(Same(Shown(d.ToSpin()), Display(begin + 2 * kHour))) << "the end follows the start";
        StepSection(d.ToSpin(), 3, 1);
        EXPECT_TRUE(Same(Shown(d.ToSpin()), Display(begin + 3 * kHour)));
        env.Answer(5);
        EXPECT_TRUE(d.IsOkEnabled()) << d.GetRefusal().toStdString();
        d.EndDialog(IDCANCEL);
    });
}

TEST_F(ArchiveDialog, TheCalendarPicksADateAndKeepsTheTimeOfDay)
{
    // 240 hours are ten days, so the next day still lies inside the recording and is not cut back.
    env.last = kRangeBegin + 240 * kHour;
    const DATE end = kRangeBegin + 60 * kMinute;
    auto dialog = Make(kRangeBegin + 30 * kMinute, end);
    Run(*dialog, [&](CDlgArchive& d) {
        bool picked = false;
        // The timer is set up before the click, because the click may not return while the
        // calendar is open. Each tick looks for a calendar that is visible and ready, and one that
        // finds none leaves the work to the next.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            CKivCalendarDlg* calendar = nullptr;
            guitest::Find(nullptr, [&](HWND h) {
                auto* c = dynamic_cast<CKivCalendarDlg*>(CWnd::FromHandlePermanent(h));
                if (c && ::IsWindowVisible(h) && c->m_bReady)
                    calendar = c;
                return calendar != nullptr;
            });
            if (!calendar)
                return;
            // Stopped before the keys are sent. Handling them can run further events, and another
            // tick would then press the keys a second time.
            poll.stop();
            // Right moves the calendar one day on and Return accepts it.
            guitest::Key(Qt::Key_Right);
            guitest::Key(Qt::Key_Return);
            picked = true;
        });
        poll.start(20);
        // Taken before the click, so that the wait below sees a search the new date caused and not
        // an earlier one.
        const size_t before = env.searches.size();
        ClickOn(d.CalendarButton(false).m_hWnd);
        ASSERT_TRUE(guitest::WaitFor([&] { return picked; }));
        guitest::Drain();
        // Adding 1.0 to a DATE changes its whole days and leaves the fraction, the time of day, as
        // it was.
        const COleDateTime nextDay(Display(end).m_dt + 1.0);
        EXPECT_TRUE(Same(Shown(d.ToSpin()), nextDay)) << Shown(d.ToSpin()).Format().toStdString();
        EXPECT_TRUE(Same(d.GetEnd(), nextDay));
        EXPECT_TRUE(guitest::WaitFor([&] { return env.searches.size() > before; })) << "the estimate starts again";
        d.EndDialog(IDCANCEL);
    });
}

TEST_F(ArchiveDialog, OkMovesTimesIntoTheRecordingAndStillCloses)
{
    // The selection starts before the recording and ends after it.
    auto dialog = Make(kRangeBegin - kHour, kRangeBegin + 3 * kHour);
    const INT_PTR result = Run(*dialog, [&](CDlgArchive& d) {
        // No time is edited in this test, so it is not a change in a spin that brings 09:00 and
        // 13:00 to the bounds of 10:00 and 12:00.
        env.Answer(10);
        ASSERT_TRUE(d.IsOkEnabled()) << d.GetRefusal().toStdString();
        ClickOn(d.OkButton().m_hWnd);
    });
    ASSERT_EQ(result, IDOK);
    EXPECT_TRUE(Same(dialog->GetStart(), Display(kRangeBegin)));
    EXPECT_TRUE(Same(dialog->GetEnd(), Display(kRangeBegin + 2 * kHour)));
    ASSERT_TRUE(dialog->Archive());
    // at() throws when there is no job, which fails the test, where an index on an empty vector
    // would be undefined.
    EXPECT_NEAR(recorder.jobs.at(0).start, kRangeBegin, kSecond / 2);
    EXPECT_NEAR(recorder.jobs.at(0).end, kRangeBegin + 2 * kHour, kSecond / 2);
}

TEST_F(ArchiveDialog, ReturnWithOkRefusedSaysWhy)
{
    auto dialog = Make(kRangeBegin + 10 * kMinute, kRangeBegin + 20 * kMinute);
    // Must exist before Return is pressed: the refusal comes up in a modal box, and without
    // someone to answer it the run would hang there.
    MessageBoxAnswer answer(QStringLiteral("OK"));
    const INT_PTR result = Run(*dialog, [&](CDlgArchive& d) {
        for (int row = 0; row < 3; ++row)
            ClickOn(d.CameraBox(row).m_hWnd);
        EXPECT_FALSE(d.IsOkEnabled());
        EXPECT_EQ(d.GetRefusal(), QStringLiteral("Choose at least one camera."));
        // The click on a label moves away from the check box clicked last, so that Return is meant
        // for the dialog.
        ClickOn(d.CameraName(0).m_hWnd);
        guitest::Key(Qt::Key_Return);
        ASSERT_TRUE(guitest::WaitFor([&] { return !answer.Texts().isEmpty(); }));
        EXPECT_TRUE(::IsWindowVisible(d.m_hWnd)) << "the dialog stays open";
        d.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(answer.Texts(), QStringList{QStringLiteral("Choose at least one camera.")});
}

struct RefusalCase {
    const char* name;
    // Runs before the dialog is made, so the case's devices, room and writers are in force when it
    // opens.
    std::function<void(FakeEnvironment&, FakeRecorder&)> prepare;
    // Null and empty differ: null leaves the proposed name alone, while "" is typed and clears the
    // field, which is what the NoName case needs.
    const char* typed; // the export's name, or null for the proposed one
    const char* refusal; // what OK's refusal says
};

class ArchiveRefusal : public ArchiveDialog, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ArchiveRefusal, OkStaysDisabledAndSaysWhy)
{
    const RefusalCase& c = GetParam();
    c.prepare(env, recorder);
    auto dialog = Make(kRangeBegin + 10 * kMinute, kRangeBegin + 20 * kMinute);
    Run(*dialog, [&](CDlgArchive& d) {
        if (c.typed)
            TypeName(d, QString::fromUtf8(c.typed));
        // Some cases never start a search, because the search cannot start or a camera's type
        // rules out an estimate. There is then no callback to answer.
        if (env.callback)
            env.Answer(10);
        EXPECT_FALSE(d.IsOkEnabled());
        EXPECT_EQ(d.GetRefusal(), QString::fromUtf8(c.refusal));
        d.EndDialog(IDCANCEL);
    });
}

// NoRoomOnTheVolume leaves 5 MB free against an estimate of 10 MB. A volume that gives no figure
// at all is refused with the same text, so an unknown amount of room never counts as enough.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArchiveRefusal,
    ::testing::Values(RefusalCase{"NoName", [](FakeEnvironment&, FakeRecorder&) {}, "",
                                  "Choose an existing folder and type a name for the export."},
                      RefusalCase{"NoRoomOnTheVolume",
                                  [](FakeEnvironment& e, FakeRecorder&) { e.freeBytes = int64_t(5) << 20; }, nullptr,
                                  "There is not enough free space in the target folder for this export."},
                      RefusalCase{"VolumeCannotBeAsked", [](FakeEnvironment& e, FakeRecorder&) { e.freeBytes.reset(); },
                                  nullptr, "There is not enough free space in the target folder for this export."},
                      RefusalCase{"RecorderFamilyBWithoutAnEstimate",
                                  [](FakeEnvironment& e, FakeRecorder&) {
                                      // For this type a known estimate is required. The same
                                      // failed search with ordinary cameras leaves OK enabled, as
                                      // ASearchThatCannotStartIsNotAvailable shows.
                                      e.types[Camera(1).DeviceText()] = 0x602;
                                      e.searchesStart = false;
                                  },
                                  nullptr,
                                  "The size of the export is still being estimated. Please wait until it is known."},
                      RefusalCase{"RecordingServerCameraWithoutAsf",
                                  [](FakeEnvironment& e, FakeRecorder&) {
                                      // A camera of this type leaves ASF as the only format. With
                                      // the ASF writer gone as well, there is nothing left to
                                      // choose.
                                      e.types[Camera(2).DeviceText()] = 0x300;
                                      e.asf = false;
                                  },
                                  nullptr, "None of the export formats can be written for the chosen cameras."}),
    [](const ::testing::TestParamInfo<RefusalCase>& param) { return std::string(param.param.name); });

TEST_F(ArchiveDialog, TheNameTakesNoWildcardsAndReturnInATimeOnlyCommitsIt)
{
    const DATE begin = kRangeBegin + 10 * kMinute, end = kRangeBegin + 25 * kMinute;
    auto dialog = Make(begin, end);
    const INT_PTR result = Run(*dialog, [&](CDlgArchive& d) {
        env.Answer(1);
        // The two wildcards are dropped and the letters around them stay, so the field ends up
        // with "export".
        TypeName(d, QStringLiteral("ex*po?rt"));
        EXPECT_EQ(d.GetName(), QStringLiteral("export"));
        ASSERT_TRUE(d.IsOkEnabled()) << d.GetRefusal().toStdString();
        // Goes to the minute, where Key_Up adds one: 10:25 becomes 10:26. Return has to commit
        // that and nothing more.
        GoToSection(d.ToSpin(), 4);
        guitest::Key(Qt::Key_Up);
        guitest::Key(Qt::Key_Return);
        guitest::Drain();
        EXPECT_TRUE(::IsWindowVisible(d.m_hWnd)) << "Return in a time does not start the export";
        EXPECT_TRUE(Same(d.GetEnd(), Display(end + kMinute)));
        // Takes the focus out of the time field. The same key now means OK and ends the dialog.
        ClickOn(d.CameraName(0).m_hWnd);
        guitest::Key(Qt::Key_Return);
    });
    EXPECT_EQ(result, IDOK) << "Return elsewhere does";
}

TEST_F(ArchiveDialog, WithoutAnAsfWriterAsfCannotBeChosen)
{
    env.asf = false;
    auto dialog = Make(kRangeBegin + 10 * kMinute, kRangeBegin + 20 * kMinute);
    Run(*dialog, [&](CDlgArchive& d) {
        EXPECT_FALSE(d.FormatButton(EXPORT_FORMAT_ASF).IsWindowEnabled());
        // Clicked although disabled: the click must neither check ASF nor take the check from the
        // native format.
        ClickOn(d.FormatButton(EXPORT_FORMAT_ASF).m_hWnd);
        EXPECT_EQ(d.FormatButton(EXPORT_FORMAT_ASF).GetCheck(), 0);
        EXPECT_EQ(d.FormatButton(EXPORT_FORMAT_NATIVE).GetCheck(), 1);
        d.EndDialog(IDCANCEL);
    });
}

TEST_F(ArchiveDialog, DeviceFamiliesDecideTheFormats)
{
    env.types[Camera(1).DeviceText()] = 5; // an IP device: no restriction
    env.types[Camera(2).DeviceText()] = 0x602; // a recorder: native only
    auto dialog = Make(kRangeBegin + 10 * kMinute, kRangeBegin + 20 * kMinute);
    Run(*dialog, [&](CDlgArchive& d) {
        // The ticked cameras count together. The first one restricts nothing, but the second one's
        // type is enough to take MPEG-4 away.
        EXPECT_TRUE(d.FormatButton(EXPORT_FORMAT_NATIVE).IsWindowEnabled());
        EXPECT_FALSE(d.FormatButton(EXPORT_FORMAT_MP4).IsWindowEnabled());
        EXPECT_TRUE(d.FormatButton(EXPORT_FORMAT_ASF).IsWindowEnabled());
        // Without the recorder's camera MPEG-4 comes back.
        ClickOn(d.CameraBox(1).m_hWnd);
        EXPECT_TRUE(d.FormatButton(EXPORT_FORMAT_MP4).IsWindowEnabled());
        // A recording server's camera leaves ASF alone, checked.
        env.types[Camera(3).DeviceText()] = 0x301;
        // Two clicks leave the box ticked as before. They are needed because the type was changed
        // while the dialog was open, and it is a change of the choice that makes the dialog look
        // at the types again.
        ClickOn(d.CameraBox(2).m_hWnd);
        ClickOn(d.CameraBox(2).m_hWnd);
        // The native format was checked until now. As it becomes unavailable, the check has to
        // move to the one format that is left.
        EXPECT_EQ(d.FormatButton(EXPORT_FORMAT_ASF).GetCheck(), 1);
        EXPECT_FALSE(d.FormatButton(EXPORT_FORMAT_NATIVE).IsWindowEnabled());
        EXPECT_FALSE(d.FormatButton(EXPORT_FORMAT_MP4).IsWindowEnabled());
        d.EndDialog(IDCANCEL);
    });
}

struct ArchiveFailureCase {
    const char* name;
    // False puts a null recorder into the environment, and accept then plays no part.
    bool recorder;
    bool accept;
    const char* message;
};

class ArchiveFailure : public ArchiveDialog, public ::testing::WithParamInterface<ArchiveFailureCase> {};

TEST_P(ArchiveFailure, ARefusedJobIsToldAndReportedFalse)
{
    const ArchiveFailureCase& c = GetParam();
    env.recorder = c.recorder ? &recorder : nullptr;
    recorder.accept = c.accept;
    auto dialog = Make(kRangeBegin + 10 * kMinute, kRangeBegin + 20 * kMinute);
    // The dialog closes with IDOK in both cases. Neither a missing nor an unwilling recorder is
    // noticed before Archive is called.
    ASSERT_EQ(Run(*dialog,
                  [&](CDlgArchive& d) {
                      env.Answer(1);
                      ClickOn(d.OkButton().m_hWnd);
                  }),
              IDOK);
    // Made only after the run, so it gathers just the boxes that Archive itself puts up.
    MessageBoxAnswer answer(QStringLiteral("OK"));
    EXPECT_FALSE(dialog->Archive());
    EXPECT_EQ(answer.Texts(), QStringList{QString::fromUtf8(c.message)});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArchiveFailure,
    ::testing::Values(ArchiveFailureCase{"RecorderRefuses", true, false,
                                         "Error creating archive. Possible cause is insufficient disk space."},
                      ArchiveFailureCase{"NoRecorder", false, true, "No recorder is available to run the export."}),
    [](const ::testing::TestParamInfo<ArchiveFailureCase>& param) { return std::string(param.param.name); });

// ---- Files of an earlier export under the same name ----

class ArchiveExisting : public ArchiveDialog {
protected:
    // The content does not matter, only the name. The "%T" in the names is literal text that
    // belongs to the files of an export.
    void Touch(const char* name) { WriteFile(folder / name, 10); }
    bool Exists(const char* name) const { return fs::exists(folder / name); }
    // Runs the dialog to OK with the name typed and the question answered, then Archive when OK
    // closed the dialog; a dialog that stays open is ended by Run.
    bool ExportAs(const QString& name, const QString& reply, QStringList* texts, bool closes = true)
    {
        auto dialog = Make(kRangeBegin + 10 * kMinute, kRangeBegin + 20 * kMinute);
        // Lives through both the run and Archive, so texts also holds a box that Archive shows.
        MessageBoxAnswer answer(reply);
        const INT_PTR result = Run(*dialog, [&](CDlgArchive& d) {
            env.Answer(1);
            TypeName(d, name);
            ClickOn(d.OkButton().m_hWnd);
        });
        // A dialog that stays open is ended by the timer in Run, which is where the -1 comes from.
        EXPECT_EQ(result, closes ? IDOK : -1) << "OK closes the dialog only once the earlier files are settled";
        // Archive is called only when OK closed the dialog, so a refused export cannot leave a job
        // behind.
        const bool ok = result == IDOK && dialog->Archive();
        *texts = answer.Texts();
        return ok;
    }
};

TEST_F(ArchiveExisting, AskedOnceAndNoDeletesNothing)
{
    // Three files of the native format and one ASF file. Several matches must still lead to a
    // single question.
    for (const char* f : {"clip_%T1.qzt", "clip_%T1.ind", "clip_%T2.qzt", "clip_%T1.asf"})
        Touch(f);
    QStringList texts;
    EXPECT_FALSE(ExportAs(QStringLiteral("clip"), QStringLiteral("No"), &texts, false));
    EXPECT_EQ(texts, QStringList{QStringLiteral("A file set with the name %1 already exists. Delete these files?")
                                     .arg(Folder() + QStringLiteral("clip"))});
    for (const char* f : {"clip_%T1.qzt", "clip_%T1.ind", "clip_%T2.qzt", "clip_%T1.asf"})
        EXPECT_TRUE(Exists(f)) << f;
    EXPECT_TRUE(recorder.jobs.empty());
}

// "No" keeps the operator in the dialog with everything chosen so far: the name field takes the
// keys, and another name exports at the next OK without a second question.
TEST_F(ArchiveExisting, NoComesBackToTheDialogForAnotherName)
{
    // An MPEG-4 file, so the test has to switch the format first: with the native format it would
    // not belong to the export and nothing would be asked.
    Touch("clip_%T1.mp4");
    auto dialog = Make(kRangeBegin + 10 * kMinute, kRangeBegin + 20 * kMinute);
    MessageBoxAnswer answer(QStringLiteral("No"));
    bool stayed = false, nameHasFocus = false;
    const INT_PTR result = Run(*dialog, [&](CDlgArchive& d) {
        env.Answer(1);
        ClickOn(d.FormatButton(EXPORT_FORMAT_MP4).m_hWnd);
        TypeName(d, QStringLiteral("clip"));
        ClickOn(d.OkButton().m_hWnd);
        // The question must have been answered before the state of the dialog says anything.
        guitest::WaitFor([&] { return !answer.Texts().isEmpty(); });
        guitest::Drain();
        stayed = d.m_hWnd && ::IsWindowVisible(d.m_hWnd);
        const HWND focus = ::GetFocus();
        // The focus may sit on the field itself or on an edit control inside it, and both count.
        nameHasFocus = focus && (focus == NameField(d) || ::IsChild(NameField(d), focus));
        TypeName(d, QStringLiteral("gate"));
        ClickOn(d.OkButton().m_hWnd);
    });
    EXPECT_TRUE(stayed) << "the dialog is still open after No";
    EXPECT_TRUE(nameHasFocus);
    ASSERT_EQ(result, IDOK);
    // Still one text after the second OK, because no file in the folder starts with "gate_%T".
    EXPECT_EQ(answer.Texts().size(), 1);
    EXPECT_TRUE(dialog->Archive());
    EXPECT_TRUE(Exists("clip_%T1.mp4"));
    ASSERT_EQ(recorder.jobs.size(), 1u);
    EXPECT_EQ(recorder.jobs[0].path, Folder() + QStringLiteral("gate"));
    EXPECT_EQ(recorder.jobs[0].format, EXPORT_FORMAT_MP4) << "the format chosen before stays";
}

TEST_F(ArchiveExisting, YesDeletesOnlyTheFormatsFilesOfThatName)
{
    // The first two are to go. Each of the others misses one condition: another format's
    // extension, a different letter case, a longer name before "_%T", and no "_%T" at all. Having
    // both ".qzt" and ".QZT" takes a file system that tells upper from lower case.
    for (const char* f :
         {"clip_%T1.qzt", "clip_%T1.ind", "clip_%T1.asf", "clip_%T1.QZT", "clipper_%T1.qzt", "clip.qzt"})
        Touch(f);
    QStringList texts;
    EXPECT_TRUE(ExportAs(QStringLiteral("clip"), QStringLiteral("Yes"), &texts));
    EXPECT_EQ(texts.size(), 1);
    EXPECT_FALSE(Exists("clip_%T1.qzt"));
    EXPECT_FALSE(Exists("clip_%T1.ind"));
    for (const char* f : {"clip_%T1.asf", "clip_%T1.QZT", "clipper_%T1.qzt", "clip.qzt"})
        EXPECT_TRUE(Exists(f)) << f << " is not of this export";
    // Two entries, one for each deleted file. A set still open on them has to be closed before
    // they are removed.
    EXPECT_EQ(env.closed.size(), 2u) << "the opened file sets let go of them first";
    EXPECT_EQ(recorder.jobs.size(), 1u);
}

TEST_F(ArchiveExisting, ANameIsNeverAPattern)
{
    // "[ab]" would match "a" as a file-system pattern.
    for (const char* f : {"a_%T1.qzt", "[ab]_%T1.qzt"})
        Touch(f);
    QStringList texts;
    // "Yes" allows the deletion, so the surviving "a" file shows that the brackets were compared
    // letter by letter.
    EXPECT_TRUE(ExportAs(QStringLiteral("[ab]"), QStringLiteral("Yes"), &texts));
    EXPECT_FALSE(Exists("[ab]_%T1.qzt"));
    EXPECT_TRUE(Exists("a_%T1.qzt"));
}

TEST_F(ArchiveExisting, FilesOfARunningExportAreNeverDeleted)
{
    for (const char* f : {"clip_%T1.qzt", "clip_%T2.qzt"})
        Touch(f);
    // One busy file out of two is enough to spare both. The operator gets only the refusal and not
    // the question about deleting, since there would be nothing to agree to.
    env.busy.insert(Q(folder / "clip_%T2.qzt"));
    QStringList texts;
    EXPECT_FALSE(ExportAs(QStringLiteral("clip"), QStringLiteral("Yes"), &texts, false));
    EXPECT_EQ(texts, QStringList{QStringLiteral("The export %1 is still being written. Choose another name.")
                                     .arg(Folder() + QStringLiteral("clip"))});
    EXPECT_TRUE(Exists("clip_%T1.qzt"));
    EXPECT_TRUE(Exists("clip_%T2.qzt"));
    EXPECT_TRUE(recorder.jobs.empty());
}

TEST(ExportFileInUse, ALockFileOrAnOpenHandleMarksAFileAsBeingWritten)
{
    const fs::path here = vt::testing::FreshFolder();
    // The name has an extra dot on purpose. The lock file shares everything up to the last dot, so
    // its name is "a.b_%T1.lck".
    const QString file = Q(here / "a.b_%T1.qzt");
    std::ofstream(here / "a.b_%T1.qzt") << "x";
    EXPECT_FALSE(IsExportFileBeingWritten(file));
    // The lock file is empty, as its presence alone counts.
    std::ofstream(here / "a.b_%T1.lck") << "";
    EXPECT_TRUE(IsExportFileBeingWritten(file)) << "a lock file beside it";
    // Removed so that the next check can be true only because of the open handle.
    fs::remove(here / "a.b_%T1.lck");
    {
        // Append opens the file for writing without cutting its content. The file closes at the
        // end of the block, and the check after it must be false again.
        QFile open(file);
        ASSERT_TRUE(open.open(QIODevice::Append));
        EXPECT_TRUE(IsExportFileBeingWritten(file)) << "this process writes it";
    }
    EXPECT_FALSE(IsExportFileBeingWritten(file));
}

// ---- The size estimate ----

struct SizeCase {
    const char* name;
    // What the fake search reports. -1 stands for a size it could not find out, and 0 for less
    // than a whole megabyte.
    LONG megabytes;
    const char* text;
    bool warning;
    bool ok;
};

class ArchiveEstimate : public ArchiveDialog, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(ArchiveEstimate, TheSearchsResultIsShown)
{
    const SizeCase& c = GetParam();
    auto dialog = Make(kRangeBegin + 10 * kMinute, kRangeBegin + 20 * kMinute);
    Run(*dialog, [&](CDlgArchive& d) {
        EXPECT_EQ(d.SizeValue().GetText(), QStringLiteral("Calculating..."));
        // The first search starts with the dialog itself, without the delay that later changes
        // get.
        ASSERT_EQ(env.searches.size(), 1u);
        // The search is given GMT, although the dialog shows and keeps display time.
        EXPECT_NEAR(env.searches[0].start, kRangeBegin + 10 * kMinute, kSecond / 2);
        EXPECT_NEAR(env.searches[0].end, kRangeBegin + 20 * kMinute, kSecond / 2);
        EXPECT_EQ(env.searches[0].cameras, (std::vector<CameraId>{Camera(1), Camera(2), Camera(3)}));
        env.Answer(c.megabytes);
        EXPECT_EQ(d.SizeValue().GetText(), QString::fromUtf8(c.text));

        EXPECT_EQ(bool(::IsWindowVisible(d.Warning().m_hWnd)), c.warning);
        EXPECT_TRUE(d.IsEstimateFinished());
        EXPECT_EQ(d.IsOkEnabled(), c.ok) << d.GetRefusal().toStdString();
        d.EndDialog(IDCANCEL);
    });
}

// The warning begins above 2048, so 2048 has none and 2049 does. It only informs: OK stays
// enabled. An unknown size shows no warning but does refuse OK.
INSTANTIATE_TEST_SUITE_P(Cases, ArchiveEstimate,
                         ::testing::Values(SizeCase{"Megabytes", 123, "123 MB", false, true},
                                           SizeCase{"LessThanOne", 0, "< 1 MB", false, true},
                                           SizeCase{"JustBelowTheWarning", 2048, "2048 MB", false, true},
                                           SizeCase{"AtTheWarning", 2049, "2049 MB", true, true},
                                           SizeCase{"Unknown", -1, "Unknown", false, false}),
                         [](const ::testing::TestParamInfo<SizeCase>& param) { return std::string(param.param.name); });

TEST_F(ArchiveEstimate, QuickChangesStartOneSearchHalfASecondAfterTheLast)
{
    auto dialog = Make(kRangeBegin + 10 * kMinute, kRangeBegin + 20 * kMinute);
    Run(*dialog, [&](CDlgArchive& d) {
        ASSERT_EQ(env.searches.size(), 1u);
        // An odd number of clicks leaves the first camera unticked, so the search that follows
        // must name only the second and the third.
        for (int i = 0; i < 3; ++i)
            ClickOn(d.CameraBox(0).m_hWnd);
        QElapsedTimer sinceLast;
        sinceLast.start();
        EXPECT_EQ(d.SizeValue().GetText(), QStringLiteral("Calculating..."));
        ASSERT_TRUE(guitest::WaitFor([&] { return env.searches.size() >= 2; }));
        // The clock starts after the last click has been handled, a little later than the dialog's
        // own delay. The limit of 400 leaves slack under the half second.
        EXPECT_GE(sinceLast.elapsed(), 400);
        // The condition is never true, so this waits the full 700 ms, longer than the delay. A
        // search still pending for one of the earlier clicks would have started by then.
        guitest::WaitFor([] { return false; }, std::chrono::milliseconds(700));
        EXPECT_EQ(env.searches.size(), 2u);
        EXPECT_EQ(env.searches[1].cameras, (std::vector<CameraId>{Camera(2), Camera(3)}));
        d.EndDialog(IDCANCEL);
    });
}

TEST_F(ArchiveEstimate, NoCameraTickedFinishesAtZeroAndRefusesOk)
{
    auto dialog = Make(kRangeBegin + 10 * kMinute, kRangeBegin + 20 * kMinute);
    Run(*dialog, [&](CDlgArchive& d) {
        for (int row = 0; row < 3; ++row)
            ClickOn(d.CameraBox(row).m_hWnd);
        ASSERT_TRUE(guitest::WaitFor([&] { return d.IsEstimateFinished(); }));
        EXPECT_EQ(d.SizeValue().GetText(), QStringLiteral("0 MB"));
        // Still the one from the opening of the dialog. With no camera ticked the estimate ends at
        // zero without asking the search.
        EXPECT_EQ(env.searches.size(), 1u) << "nothing to search";
        EXPECT_FALSE(d.IsOkEnabled());
        d.EndDialog(IDCANCEL);
    });
}

TEST_F(ArchiveEstimate, ARecordingServersCameraCannotBeEstimated)
{
    env.types[Camera(2).DeviceText()] = 0x300;
    auto dialog = Make(kRangeBegin + 10 * kMinute, kRangeBegin + 20 * kMinute);
    Run(*dialog, [&](CDlgArchive& d) {
        EXPECT_EQ(d.SizeValue().GetText(), QStringLiteral("Unknown"));
        // One such camera among three is enough: a sum without its share would mislead, so no
        // search is started.
        EXPECT_TRUE(env.searches.empty());
        d.EndDialog(IDCANCEL);
    });
}

TEST_F(ArchiveEstimate, ASearchThatCannotStartIsNotAvailable)
{
    env.searchesStart = false;
    auto dialog = Make(kRangeBegin + 10 * kMinute, kRangeBegin + 20 * kMinute);
    Run(*dialog, [&](CDlgArchive& d) {
        EXPECT_EQ(d.SizeValue().GetText(), QStringLiteral("Not available"));
        // The estimate never finishes here, and OK is enabled all the same. Waiting for a result
        // would lock the operator out for good.
        EXPECT_FALSE(d.IsEstimateFinished());
        EXPECT_TRUE(d.IsOkEnabled()) << "no estimate is needed for these cameras";
        d.EndDialog(IDCANCEL);
    });
}

struct RoomCase {
    const char* name;
    int64_t freeBytes;
    LONG estimate;
    int playerMegabytes; // the program a native export copies
    int copyMegabytes; // a copy already in the target folder, -1 for none
    int existingTargetMegabytes; // a file of the target's own name, -1 for none
    bool sufficient;
};

class ArchiveRoom : public ArchiveDialog, public ::testing::WithParamInterface<RoomCase> {};

// The need is the estimate plus the player less a copy already there, and it has to stay below the
// free bytes plus the size of a file about to be overwritten. The size text turns red exactly when
// it does not.
TEST_P(ArchiveRoom, TheEstimateAndThePlayersCopyMustFitOnTheVolume)
{
    const RoomCase& c = GetParam();
    constexpr std::size_t kMb = 1 << 20;
    // Replaces the empty player from SetUp. Its size and that of the earlier copy are in place
    // before the dialog opens.
    WriteFile(player, static_cast<std::size_t>(c.playerMegabytes) * kMb);
    if (c.copyMegabytes >= 0)
        WriteFile(folder / "vantrel", static_cast<std::size_t>(c.copyMegabytes) * kMb);
    env.freeBytes = c.freeBytes;
    auto dialog = Make(kRangeBegin + 10 * kMinute, kRangeBegin + 20 * kMinute);
    Run(*dialog, [&](CDlgArchive& d) {
        // The file is written after the name was typed, so its size has to be looked up later than
        // that, when the room is worked out.
        if (c.existingTargetMegabytes >= 0) {
            TypeName(d, QStringLiteral("old"));
            WriteFile(folder / "old", static_cast<std::size_t>(c.existingTargetMegabytes) * kMb);
        }
        env.Answer(c.estimate);
        EXPECT_EQ(d.IsOkEnabled(), c.sufficient) << d.GetRefusal().toStdString();
        EXPECT_EQ(d.GetSizeColour(), c.sufficient ? CDlgArchive::kWhite : CDlgArchive::kRed);
        d.EndDialog(IDCANCEL);
    });
}

// The shift is done in 64 bits. The terabyte cases below would not fit into an int.
constexpr int64_t kMiB = int64_t(1) << 20;

// In megabytes: 95 + 3 = 98 fits into 100, but 98 + 3 = 101 does not. A copy of equal size gives
// 98 + 3 - 3 = 98, and a larger one 100 + 3 - 5 = 98. Exactly 100 into 100 is refused. An
// overwritten file of 2 lifts the room to 102, enough for 101. Five terabytes are 5242880 and hold
// 3000003, while one is 1048576 and does not.
INSTANTIATE_TEST_SUITE_P(Cases, ArchiveRoom,
                         ::testing::Values(RoomCase{"RoomForBoth", 100 * kMiB, 95, 3, -1, -1, true},
                                           RoomCase{"TheCopyTakesTheLastRoom", 100 * kMiB, 98, 3, -1, -1, false},
                                           RoomCase{"ACopyOfTheSameSizeNeedsNothing", 100 * kMiB, 98, 3, 3, -1, true},
                                           RoomCase{"ALargerCopyGivesRoomBack", 100 * kMiB, 100, 3, 5, -1, true},
                                           RoomCase{"TheEstimateMustBeBelowTheRoom", 100 * kMiB, 100, 0, -1, -1, false},
                                           RoomCase{"AnOverwrittenTargetCountsAsFree", 100 * kMiB, 101, 0, -1, 2, true},
                                           RoomCase{"TerabytesOfRoom", int64_t(5) << 40, 3000000, 3, -1, -1, true},
                                           RoomCase{"TerabytesTooFew", int64_t(1) << 40, 3000000, 3, -1, -1, false}),
                         [](const ::testing::TestParamInfo<RoomCase>& param) { return std::string(param.param.name); });

} // namespace
