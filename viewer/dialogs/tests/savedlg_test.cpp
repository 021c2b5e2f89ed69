// The save dialog as a user meets it: it starts in the folder it is given (the program's folder
// without one), a typed name gets the default extension, an existing file is replaced only after
// the user agrees (No keeps the dialog open with the name), and the full path comes back.
#include <gtest/gtest.h>

#include <QFile>
#include <QTimer>

#include <filesystem>
#include <functional>

#include "../../tests/exportlistfakes.h"
#include "common/appfolders.h"
#include "testsupport/files.h"
#include "testsupport/guidriver.h"
#include "ui/toolkit/msgbox.h"
#include "viewer/dialogs/savedlg.h"

namespace fs = std::filesystem;
using vt::testing::Q;

namespace {

struct NameCase {
    const char* typed;
    const char* extension;
    const char* saved;
};

class SaveDialogName : public ::testing::TestWithParam<NameCase> {};

TEST_P(SaveDialogName, GetsTheDefaultExtensionWhereItLacksIt)
{
    const NameCase& c = GetParam();
    EXPECT_EQ(CDlgSave::NameWithExtension(QString::fromUtf8(c.typed), QString::fromUtf8(c.extension)),
              QString::fromUtf8(c.saved));
}

INSTANTIATE_TEST_SUITE_P(Cases, SaveDialogName,
                         ::testing::Values(NameCase{"notes", ".txt", "notes.txt"},
                                           NameCase{"NOTES.TXT", ".txt", "NOTES.txt"},
                                           NameCase{"notes.log", ".txt", "notes.log.txt"},
                                           NameCase{"notes.log", "", "notes.log"}, NameCase{"notes", "", "notes"},
                                           NameCase{"notes", "txt", "notes.txt"}));

class SaveDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        guitest::EnsureApplication();
        root = vt::testing::FreshFolder() / "texts";
        fs::create_directories(root);
    }
    // Runs the dialog modally while drive acts on it as a user; a dialog left open ends with -1.
    INT_PTR Run(CDlgSave& dialog, const std::function<void(CDlgSave&)>& drive)
    {
        QObject guard;
        QTimer::singleShot(0, &guard, [&] {
            if (guitest::WaitFor([&] { return dialog.m_hWnd && ::IsWindowVisible(dialog.m_hWnd); })) {
                guitest::Drain();
                drive(dialog);
            }
            QTimer::singleShot(3000, &guard, [&] {
                if (dialog.m_hWnd)
                    dialog.EndDialog(-1);
            });
        });
        return dialog.DoModal();
    }
    static QPoint Centre(CWnd& window)
    {
        CRect r;
        window.GetClientRect(&r);
        return QPoint(r.Width() / 2, r.Height() / 2);
    }
    static void TypeName(CDlgSave& d, const QString& name)
    {
        CKivEditBox& box = d.Browser().NameEdit();
        guitest::Click(box, QPoint(10, box.height() / 2));
        guitest::Type(name);
        guitest::Drain();
    }
    // Presses Save and answers the overwrite question, if one comes, with the box's command (IDOK
    // is its first button, Yes); the question's text, empty when none came.
    static QString Save(CDlgSave& d, int answer)
    {
        QString question;
        HWND last = nullptr;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (question.isEmpty())
                question = viewertest::AnswerMessageBox(last, answer);
        });
        poll.start(20);
        guitest::Click(d.SaveButton(), Centre(d.SaveButton()));
        // The question comes from the dialog's own loop: wait until it is answered or the dialog
        // has ended.
        guitest::WaitFor([&] { return !question.isEmpty() || !d.GetResultPath().isEmpty(); }, std::chrono::seconds(2));
        guitest::Drain();
        return question;
    }
    fs::path root;
};

TEST_F(SaveDialog, ATypedNameIsSavedWithTheDefaultExtensionInTheStartFolder)
{
    const QString folder = Q(root) + "/";
    CDlgSave dialog(0, &folder);
    dialog.SetDialogTitle(QStringLiteral("Save text"));
    dialog.SetDefaultExtension(QStringLiteral(".txt"));
    QString start;
    const INT_PTR result = Run(dialog, [&](CDlgSave& d) {
        start = d.Browser().GetCurrentFolder();
        EXPECT_EQ(guitest::FindByText(d.m_hWnd, "DlgSave.btnSave"), d.SaveButton().m_hWnd);
        TypeName(d, QStringLiteral("notes"));
        EXPECT_TRUE(d.SaveButton().IsWindowEnabled());
        EXPECT_TRUE(Save(d, IDOK).isEmpty()) << "nothing to overwrite";
    });
    EXPECT_EQ(start, Q(root));
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(dialog.GetResultPath(), Q(root / "notes.txt"));
    EXPECT_FALSE(fs::exists(root / "notes.txt")) << "the dialog writes nothing";
}

TEST_F(SaveDialog, AnExistingFileIsReplacedOnlyAfterYes)
{
    vt::testing::WriteAll(root / "old.txt", "kept");
    const QString folder = Q(root) + "/";
    CDlgSave dialog(0, &folder);
    dialog.SetDefaultExtension(QStringLiteral(".txt"));
    QString question;
    bool stayedOpen = false;
    const INT_PTR result = Run(dialog, [&](CDlgSave& d) {
        TypeName(d, QStringLiteral("old"));
        question = Save(d, CKivMsgBox::kNoId);
        stayedOpen = ::IsWindowVisible(d.m_hWnd) && d.GetName() == "old.txt";
        Save(d, IDOK);
    });
    EXPECT_EQ(question, QStringLiteral("The file old.txt already exists. Do you want to overwrite it?"));
    EXPECT_TRUE(stayedOpen) << "No keeps the dialog open with the typed name";
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(dialog.GetResultPath(), Q(root / "old.txt"));
    EXPECT_EQ(vt::testing::ReadAll(root / "old.txt"), "kept");
}

TEST_F(SaveDialog, CancelReturnsNothing)
{
    const QString folder = Q(root) + "/";
    CDlgSave dialog(0, &folder);
    const INT_PTR result = Run(dialog, [&](CDlgSave& d) {
        TypeName(d, QStringLiteral("notes"));
        guitest::Click(d.CancelButton(), Centre(d.CancelButton()));
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_TRUE(dialog.GetResultPath().isEmpty());
}

TEST_F(SaveDialog, WithoutAFolderItStartsInTheProgramFolder)
{
    CDlgSave dialog(0, nullptr);
    QString start;
    Run(dialog, [&](CDlgSave& d) {
        start = d.Browser().GetCurrentFolder();
        d.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(start, CDlgSave::StartFolderOf(GetProgramFolder()));
    EXPECT_FALSE(start.isEmpty());
}

} // namespace
