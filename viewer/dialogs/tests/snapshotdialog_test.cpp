// The snapshot dialog as a user meets it: the proposed name, Save enabled only for a usable name
// in an existing folder, the image type chosen in the list, the file named and encoded as typed
// and chosen, the overwrite question, and the user's file kept when nothing can be written.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFontMetrics>
#include <QImageReader>
#include <QSignalBlocker>
#include <QTimer>

#include <filesystem>
#include <functional>

#include "testsupport/files.h"
#include "testsupport/guidriver.h"
#include "viewer/dialogs/tests/framefakes.h"
#include "viewer/dialogs/tests/skinframe.h"
#include "viewer/dialogs/tests/snapshotui.h"

namespace fs = std::filesystem;
using framefake::Facts;
using framefake::FakeCameo;
using framefake::FakeSources;
using vt::testing::Q;
using namespace snapshottest;

namespace {

const QString kExport = QStringLiteral("/exports/gate.qzt");

// Tests change facts first, then build a dialog on Source() and act on it inside Run. The folder
// is new for each test, so its entries can be counted.
class SnapshotDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        guitest::EnsureApplication();
        folder = vt::testing::FreshFolder() / "shots";
        fs::create_directories(folder);
        // Fixed so that the proposed name is known: 20240105T134501-Camera 1.
        facts.time = COleDateTime(2024, 1, 5, 13, 45, 1).m_dt;
        facts.cameraName = QStringLiteral("Camera 1");
    }
    // The returned function reads facts when it is called, not when it is made, and builds a new
    // control and composer on each call. It holds this, so it may not outlive the test.
    CDlgFrameShot::ComposerSource Source()
    {
        return [this]() -> std::unique_ptr<CSnapshotComposer> {
            CComPtr<FakeCameo> cameo;
            cameo.Attach(new FakeCameo);
            cameo->facts = facts;
            return std::make_unique<CSnapshotComposer>(cameo, CameraId(kExport, 1, CameraId::typeTrack, 0), sources);
        };
    }
    // Runs the dialog modally while drive acts on it; a dialog drive leaves open ends with -1.
    INT_PTR Run(CDlgFrameShot& dialog, const std::function<void(CDlgFrameShot&)>& drive)
    {
        // The timers belong to guard. When Run returns it is destroyed and a pending timer goes
        // with it, so no callback touches dialog or drive afterwards.
        QObject guard;
        // DoModal blocks until the dialog ends, so the work is queued beforehand and runs from the
        // dialog's own message loop.
        QTimer::singleShot(0, &guard, [&] {
            if (guitest::WaitFor([&] { return dialog.m_hWnd && ::IsWindowVisible(dialog.m_hWnd); })) {
                guitest::Drain();
                drive(dialog);
            }
            // Counts from the end of drive, which leaves Save time to finish. It also covers a
            // window that never showed and an ASSERT that left drive early; without it the test
            // would hang in the modal loop.
            QTimer::singleShot(1500, &guard, [&] {
                if (dialog.m_hWnd)
                    dialog.EndDialog(-1);
            });
        });
        return dialog.DoModal();
    }
    fs::path folder;
    Facts facts;
    FakeSources sources;
};

struct NameCase {
    const char* name;
    const char* camera;
    DATE time;
    const char* proposed;
};

// SnapshotDialog is already a Test, so only the parameter interface is added; TestWithParam would
// bring in a second Test base.
class SnapshotProposal : public SnapshotDialog, public ::testing::WithParamInterface<NameCase> {};

TEST_P(SnapshotProposal, ProposesTheFramesTimeAndCameraName)
{
    // Has to be set before the dialog runs, as the composer's control gets its copy of facts when
    // the source is called.
    facts.cameraName = QString::fromUtf8(GetParam().camera);
    facts.time = GetParam().time;
    // "given" is in none of the expected names, so the test also shows that the passed name does
    // not reach the box, even when there is no time and the box stays empty.
    CDlgFrameShot dialog(QStringLiteral("given"), Q(folder), Source());
    Run(dialog, [&](CDlgFrameShot& d) {
        EXPECT_EQ(d.NameBox().text(), QString::fromUtf8(GetParam().proposed));
        EXPECT_EQ(d.GetProposedName(), QString::fromUtf8(GetParam().proposed));
        EXPECT_FALSE(d.Preview().GetImage().isNull());
        d.EndDialog(IDCANCEL);
    });
}

// The slash and the colon of "Gate/North:2" each become an underscore here, whereas characters
// typed into the box are dropped. A time of 0.0 counts as no time and gives an empty proposal,
// camera name or not.
INSTANTIATE_TEST_SUITE_P(
    Names, SnapshotProposal,
    ::testing::Values(NameCase{"TimeAndCamera", "Camera 1", COleDateTime(2024, 1, 5, 13, 45, 1).m_dt,
                               "20240105T134501-Camera 1"},
                      NameCase{"RefusedCharactersBecomeUnderscores", "Gate/North:2",
                               COleDateTime(2024, 1, 5, 13, 45, 1).m_dt, "20240105T134501-Gate_North_2"},
                      NameCase{"NoTimeNoName", "Camera 1", 0.0, ""}),
    [](const ::testing::TestParamInfo<NameCase>& param) { return std::string(param.param.name); });

struct EnableCase {
    const char* name;
    const char* typed;
    bool enabled;
};

class SnapshotSaveEnabled : public SnapshotDialog, public ::testing::WithParamInterface<EnableCase> {};

TEST_P(SnapshotSaveEnabled, FollowsTheTypedName)
{
    CDlgFrameShot dialog(QString(), Q(folder), Source());
    Run(dialog, [&](CDlgFrameShot& d) {
        // Checked before typing, so a disabled button afterwards is the typed name's doing.
        EXPECT_TRUE(d.SaveButton().IsWindowEnabled()) << "the proposed name can be saved";
        TypeName(d, QString::fromUtf8(GetParam().typed));
        EXPECT_EQ(bool(d.SaveButton().IsWindowEnabled()), GetParam().enabled);
        d.EndDialog(IDCANCEL);
    });
}

// A name needs something besides blanks and a known extension: ".png" alone leaves nothing to name
// the file with.
INSTANTIATE_TEST_SUITE_P(
    Names, SnapshotSaveEnabled,
    ::testing::Values(EnableCase{"PlainName", "shot", true}, EnableCase{"NameWithExtension", "shot.jpg", true},
                      EnableCase{"OnlyBlanks", "   ", false}, EnableCase{"OnlyAnExtension", ".png", false},
                      EnableCase{"Empty", "", false}),
    [](const ::testing::TestParamInfo<EnableCase>& param) { return std::string(param.param.name); });

// The name box's change told as the browser's text change carries the name into the browser.
TEST_F(SnapshotDialog, TheNameBoxsTextChangeToldAsTheBrowsersReachesTheBrowser)
{
    CDlgFrameShot dialog(QString(), Q(folder), Source());
    Run(dialog, [&](CDlgFrameShot& d) {
        {
            // Keeps the box's own change signal from reaching the dialog. The block ends before
            // the message is sent, so signals work again by then.
            const QSignalBlocker quiet(&d.NameBox());
            d.NameBox().setText(QStringLiteral("gate"));
        }
        QString before;
        d.Browser().GetFullName(before);
        // Shows that the browser does not know the new text yet; otherwise the check after the
        // message would prove nothing. A failure here leaves only the lambda, and Run's timer then
        // ends the dialog.
        ASSERT_FALSE(before.endsWith(QStringLiteral("gate"))) << before.toStdString();
        ::SendMessage(d.m_hWnd, WM_BROWSE_CHANGEEDITBOX, CDlgFrameShot::kNameId, 0);
        // SendMessage returns after the dialog has handled the message, so the browser can be
        // asked at once.
        QString after;
        d.Browser().GetFullName(after);
        EXPECT_EQ(after, Q(folder / "gate")) << after.toStdString();
        EXPECT_TRUE(d.SaveButton().IsWindowEnabled());
        d.EndDialog(IDCANCEL);
    });
}

TEST_F(SnapshotDialog, SaveStaysDisabledInAFolderThatDoesNotExist)
{
    // Neither of the two folders is created. The name typed below is one that enables Save in an
    // existing folder, so the folder alone keeps it disabled.
    CDlgFrameShot dialog(QString(), Q(folder / "missing" / "deeper"), Source());
    Run(dialog, [&](CDlgFrameShot& d) {
        TypeName(d, QStringLiteral("shot"));
        EXPECT_FALSE(d.SaveButton().IsWindowEnabled());
        d.EndDialog(IDCANCEL);
    });
}

TEST_F(SnapshotDialog, RefusesCharactersAFileNameCannotHold)
{
    CDlgFrameShot dialog(QString(), Q(folder), Source());
    Run(dialog, [&](CDlgFrameShot& d) {
        TypeName(d, QStringLiteral("a/b:c*d"));
        // The three refused characters are left out and the rest closes up; nothing takes their
        // place.
        EXPECT_EQ(d.NameBox().text(), QStringLiteral("abcd"));
        d.EndDialog(IDCANCEL);
    });
}

struct SaveCase {
    const char* name;
    int type; // chosen in the list before the name is typed
    const char* typed;
    const char* written;
    const char* format; // of the file's first bytes
    // The type expected in the list once the name is typed, and still after the dialog has closed.
    int listAfter;
};

// The format the file's first bytes announce, whatever its name says.
QByteArray MagicFormat(const fs::path& file)
{
    // Eight bytes hold the longest signature tested, PNG's. A shorter file gives a shorter string
    // and ends as "unknown" if nothing matches.
    const std::string head = vt::testing::ReadAll(file).substr(0, 8);
    // rfind with position 0 looks at the start of the string only, so this is a test for a prefix.
    if (head.rfind("BM", 0) == 0)
        return "bmp";
    if (head.rfind("\x89PNG\r\n\x1a\n", 0) == 0)
        return "png";
    if (head.rfind("\xFF\xD8\xFF", 0) == 0)
        return "jpeg";
    return "unknown";
}

class SnapshotSave : public SnapshotDialog, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(SnapshotSave, WritesTheFileInTheTypeItsExtensionNames)
{
    CDlgFrameShot dialog(QString(), Q(folder), Source());
    // Stays -1, which is no expected type, if drive never gets as far as typing.
    int listAfterTyping = -1;
    const INT_PTR result = Run(dialog, [&](CDlgFrameShot& d) {
        // The type comes before the name because a typed extension moves the list: with PNG
        // chosen, "shot.jpg" switches it to JPEG. The other order would test the list's choice
        // instead.
        ChooseType(d, GetParam().type);
        ASSERT_EQ(d.TypeList().GetSelectedData(), GetParam().type);
        TypeName(d, QString::fromUtf8(GetParam().typed));
        listAfterTyping = d.TypeList().GetSelectedData();
        ClickSave(d);
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(listAfterTyping, GetParam().listAfter) << "the list follows the typed extension";
    // The dialog object outlives its window, so the selection can still be read after DoModal.
    EXPECT_EQ(dialog.TypeList().GetSelectedData(), GetParam().listAfter);
    const fs::path file = folder / GetParam().written;
    ASSERT_TRUE(fs::exists(file)) << GetParam().written;
    // Goes by the bytes alone, so a PNG written under the name shot.jpg would fail.
    EXPECT_EQ(MagicFormat(file), QByteArray(GetParam().format));
    EXPECT_EQ(QImageReader(Q(file)).format(), QByteArray(GetParam().format));
    // The saved file is the single entry, so no temporary file stays behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    EXPECT_EQ(dialog.GetFolder(), Q(folder) + "/");
}

// A known extension wins over the list, whatever its case, and the name is kept as typed:
// SHOT.BMP. Any other extension counts as part of the name, so "shot.txt" under PNG becomes
// shot.txt.png.
INSTANTIATE_TEST_SUITE_P(
    Files, SnapshotSave,
    ::testing::Values(
        SaveCase{"PngByType", kSnapshotPng, "shot", "shot.png", "png", kSnapshotPng},
        SaveCase{"TypedPngOverBmp", kSnapshotBmp, "typed.png", "typed.png", "png", kSnapshotPng},
        SaveCase{"TypedJpgOverPng", kSnapshotPng, "shot.jpg", "shot.jpg", "jpeg", kSnapshotJpg},
        SaveCase{"TypedBmpInCapitals", kSnapshotJpg, "SHOT.BMP", "SHOT.BMP", "bmp", kSnapshotBmp},
        SaveCase{"UnknownExtensionGetsTheTypes", kSnapshotPng, "shot.txt", "shot.txt.png", "png", kSnapshotPng},
        SaveCase{"VideoExtensionGetsTheTypes", kSnapshotJpg, "clip.mp4", "clip.mp4.jpg", "jpeg", kSnapshotJpg},
        SaveCase{"Jpeg", kSnapshotJpg, "evidence", "evidence.jpg", "jpeg", kSnapshotJpg},
        SaveCase{"BmpByDefault", kSnapshotBmp, "evidence", "evidence.bmp", "bmp", kSnapshotBmp}),
    [](const ::testing::TestParamInfo<SaveCase>& param) { return std::string(param.param.name); });

TEST_F(SnapshotDialog, AsksBeforeOverwritingAndNoKeepsTheFileAndTheDialog)
{
    vt::testing::WriteAll(folder / "shot.png", "the user's picture");
    CDlgFrameShot dialog(QString(), Q(folder), Source());
    MessageBoxAnswer answer(QStringLiteral("No"));
    bool stillOpen = false;
    const INT_PTR result = Run(dialog, [&](CDlgFrameShot& d) {
        TypeName(d, QStringLiteral("shot"));
        // Without an extension in the name the list decides, so this choice makes the target
        // shot.png, the file that exists.
        ChooseType(d, kSnapshotPng);
        ClickSave(d);
        // Waits until the question has been answered, then lets the dialog handle the No before
        // its window is looked at.
        guitest::WaitFor([&] { return !answer.Texts().isEmpty(); });
        guitest::Drain();
        stillOpen = d.m_hWnd && ::IsWindowVisible(d.m_hWnd);
        EXPECT_EQ(vt::testing::ReadAll(folder / "shot.png"), "the user's picture");
        // The answer has to change before the second press, which asks the same question again.
        answer.Answer(QStringLiteral("Yes"));
        ClickSave(d);
    });
    EXPECT_TRUE(stillOpen) << "No leaves the dialog open";
    // One question for each press of Save; an error box would add a third text.
    ASSERT_EQ(answer.Texts().size(), 2);
    // The question shows the name as typed, without the extension the type adds.
    EXPECT_EQ(answer.Texts()[0], QStringLiteral("The file shot already exists. Do you want to overwrite it?"));
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(QImageReader(Q(folder / "shot.png")).format(), QByteArray("png")) << "Yes replaced it";
}

TEST_F(SnapshotDialog, WithoutAFrameNothingIsProposedAndTheUsersFileIsKept)
{
    // No type is chosen in this test, so the list's default, BMP, makes "shot" point at this file.
    vt::testing::WriteAll(folder / "shot.bmp", "the user's picture");
    // The source returns a null composer, which the dialog has to accept: it opens with an empty
    // name and no preview.
    CDlgFrameShot dialog(QString(), Q(folder), [] { return std::unique_ptr<CSnapshotComposer>(); });
    MessageBoxAnswer answer(QStringLiteral("Yes"));
    const INT_PTR result = Run(dialog, [&](CDlgFrameShot& d) {
        EXPECT_TRUE(d.NameBox().text().isEmpty());
        EXPECT_TRUE(d.Preview().GetImage().isNull());
        TypeName(d, QStringLiteral("shot"));
        ClickSave(d);
        // Yes to the overwrite question leads on to the error box, so both texts have to arrive
        // before drive returns.
        guitest::WaitFor([&] { return answer.Texts().size() == 2; });
    });
    // The dialog closes with IDOK although nothing was written, so this result alone does not tell
    // that a file exists.
    EXPECT_EQ(result, IDOK);
    ASSERT_EQ(answer.Texts().size(), 2) << "the question, then the error";
    EXPECT_EQ(answer.Texts()[1],
              QStringLiteral("File creation failed due to insufficient disk space or disk access error."));
    EXPECT_EQ(vt::testing::ReadAll(folder / "shot.bmp"), "the user's picture");
}

// A long location is shortened to fit its box in the font the box shows it in, never cut at the
// box's right edge.
TEST_F(SnapshotDialog, ALongLocationFitsItsBox)
{
    const fs::path deep = folder / "a rather long folder name for snapshots" / "and another long folder below it";
    fs::create_directories(deep);
    CDlgFrameShot dialog(QString(), Q(deep), Source());
    Run(dialog, [&](CDlgFrameShot& d) {
        QComboBox& box = d.Browser().Combo();
        const QString shown = box.currentText();
        EXPECT_NE(shown, Q(deep)) << "shortened";
        EXPECT_TRUE(shown.endsWith(QStringLiteral("and another long folder below it"))) << shown.toStdString();
        // Measured in the box's own font. The width less the height leaves out a square at the end
        // for the arrow: a box of 300 x 24 has 276 pixels for text.
        EXPECT_LE(QFontMetrics(box.font()).horizontalAdvance(shown), box.width() - box.height()) << shown.toStdString();
        d.EndDialog(IDCANCEL);
    });
}

TEST_F(SnapshotDialog, CancelKeepsTheStartingFolder)
{
    CDlgFrameShot dialog(QString(), Q(folder), Source());
    const INT_PTR result = Run(
        dialog, [&](CDlgFrameShot& d) { guitest::Click(d.CancelButton().m_hWnd, Centre(d.CancelButton().m_hWnd)); });
    EXPECT_EQ(result, IDCANCEL);
    // The folder comes back with a slash at its end, though it was passed without one.
    EXPECT_EQ(dialog.GetFolder(), Q(folder) + "/");
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(SnapshotDialog, TheSkinsCaptionAndBordersShowWhole)
{
    CDlgFrameShot dialog(QString(), Q(folder), Source());
    const INT_PTR result = Run(dialog, [&](CDlgFrameShot& d) {
        // A failed ASSERT in the helper returns from the helper only, so the dialog is still ended
        // by the next line.
        skinframe::ExpectFrameWhole(d.m_hWnd);
        d.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(result, IDCANCEL);
}

} // namespace
