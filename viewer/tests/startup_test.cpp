// Start-up and shut-down of the application object: the outside libraries, the first file or
// the open dialog, the language module, the built-in user.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "apphost.h"
#include "model/system.h"
#include "model/user.h"
#include "model/usersetup.h"
#include "platform/base/locations.h"
#include "player/monitorwallplayer.h"
#include "player/sequencer.h"
#include "sdkaccess/facade.h"
#include "ui/toolkit/language.h"

using namespace viewertest;
using namespace Qt::Literals::StringLiterals;

namespace {

// Starts the whole application object again and again, each time with other arguments, and checks
// what its frame, exit code, dialogs and saved state show. A Started object spans one run, so
// tests that look at what remains afterwards close its scope first. App() outlives those runs:
// dialogFolders gathers the folder each open dialog began in and dialogAnswer is the file it
// returns, so tests reset them before they count. This helper makes the files to open; its ASSERT
// leaves only the helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
void WriteFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The QFile destructor flushes and closes, so the bytes are on disk when the helper returns.
    file.write(data);
}

TEST(StartUp, AMissingOutsideLibraryEndsItWithAMessageAndAFailingExitCode)
{
    App();
    CAppMain::Options options = Options({});
    // The first entry comes from the usual list and only the second names a missing file, so the
    // message must name the second path.
    options.outsideLibraries = {OutsideLibraries().front(), u"/nowhere/Kelta/walpa2.dll"_s};
    {
        Started app(options);
        EXPECT_FALSE(app.started);
        EXPECT_EQ(App().GetMainFrame(), nullptr);
        EXPECT_TRUE(App().GetFailure().contains(u"/nowhere/Kelta/walpa2.dll"_s)) << App().GetFailure().toStdString();
    }
    // Read once the run is over: the failure has to outlast the Started object.
    EXPECT_NE(App().GetExitCode(), 0);
}

TEST(StartUp, ACancelledOpenDialogLeavesTheFrameUpWithNothingOpen)
{
    App().dialogFolders.clear();
    // With no answer set the dialog counts as cancelled.
    App().dialogAnswer.clear();
    Started app(QStringList{});
    ASSERT_TRUE(app.started);
    ASSERT_EQ(App().dialogFolders.size(), 1);
    // Without a -d argument the dialog begins in the current folder, written with a closing slash.
    EXPECT_EQ(App().dialogFolders.front(), QDir::currentPath() + u'/');
    EXPECT_TRUE(app.Frame().IsWindowVisible());
    EXPECT_TRUE(app.Frame().GetMainWindow().GetPath().isEmpty());
    EXPECT_EQ(App().GetExitCode(), 0);
}

TEST(StartUp, TheDialogsChoiceOpensAndTheNextDialogStartsInItsFolder)
{
    QTemporaryDir start, chosen;
    ASSERT_TRUE(start.isValid() && chosen.isValid());
    // The percent sign must come through untouched, as the whole path is compared after opening.
    const QString file = chosen.filePath(u"cam_%T_1.qzt"_s);
    ASSERT_NO_FATAL_FAILURE(WriteFile(file, "not empty"));
    App().dialogFolders.clear();
    App().dialogAnswer = file;
    // The run makes the start folder the process's current one, so the old folder is kept here and
    // put back at the end, before the temporary folders are deleted.
    const QString before = QDir::currentPath();
    {
        Started app(QStringList{u"-d"_s + start.path()});
        ASSERT_TRUE(app.started);
        ASSERT_EQ(App().dialogFolders.size(), 1);
        EXPECT_EQ(App().dialogFolders.front(), start.path() + u'/');
        EXPECT_EQ(QDir::currentPath(), start.path());
        EXPECT_EQ(app.Frame().GetMainWindow().GetPath(), file);
        // Asks a second time in the same run: the folder of the file chosen first now wins over
        // the -d folder.
        App().OpenExportDialog();
        ASSERT_EQ(App().dialogFolders.size(), 2);
        EXPECT_EQ(App().dialogFolders.back(), chosen.path() + u'/');
    }
    QDir::setCurrent(before);
    App().dialogAnswer.clear();
}

// A start folder given relative to the folder the program starts in names that folder, though
// the dialog makes it the current one; so does one with "." and ".." parts.
TEST(StartUp, ARelativeStartFolderIsTheOneMeantWhereTheProgramStarted)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The current folder is reported with links resolved, so the base is resolved too; otherwise a
    // temporary folder reached through a link would never compare equal.
    const QString base = QFileInfo(dir.path()).canonicalFilePath();
    // The sub folder must exist for the spellings that step into it and back out.
    ASSERT_TRUE(QDir(base).mkpath(u"exports/sub"_s));
    const QString before = QDir::currentPath();
    for (const QString& given : {u"exports"_s, u"./exports/sub/.."_s, u"exports//sub/../"_s}) {
        // The round before left the current folder at exports, where a relative "exports" would
        // mean exports/exports; each round therefore starts from the base again.
        ASSERT_TRUE(QDir::setCurrent(base));
        App().dialogFolders.clear();
        App().dialogAnswer.clear();
        Started app(QStringList{u"-d"_s + given});
        ASSERT_TRUE(app.started);
        // For example, "./exports/sub/.." goes into sub and out again, giving base/exports,
        // without a closing slash here but with one in the dialog's folder.
        EXPECT_EQ(App().GetStartFolder(), base + u"/exports"_s) << given.toStdString();
        ASSERT_EQ(App().dialogFolders.size(), 1);
        EXPECT_EQ(App().dialogFolders.front(), base + u"/exports/"_s) << given.toStdString();
        EXPECT_EQ(QDir::currentPath(), base + u"/exports"_s) << given.toStdString();
    }
    QDir::setCurrent(before);
}

TEST(StartUp, AFileOnTheCommandLineOpensWithoutTheDialog)
{
    QTemporaryDir dir;
    // An extension the program doesn't know must not stop a file named on the command line from
    // opening.
    const QString file = dir.filePath(u"any.extension"_s);
    ASSERT_NO_FATAL_FAILURE(WriteFile(file, "not empty"));
    App().dialogFolders.clear();
    // The second path is never created; only the first file named is expected to open.
    Started app(QStringList{file, dir.filePath(u"second.qzt"_s)});
    ASSERT_TRUE(app.started);
    EXPECT_TRUE(App().dialogFolders.isEmpty());
    EXPECT_EQ(app.Frame().GetMainWindow().GetPath(), file);
}

// One start argument with the frame title and help document name it must lead to.
struct LanguageCase {
    QString argument;
    QString title;
    QString help;
};

class Language : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(Language, ModuleTextsWinAndTheHelpDocumentFollowsTheCode)
{
    QTemporaryDir program;
    ASSERT_TRUE(QDir(program.path()).mkpath(u"lang"_s));
    // Entry 1387 is the frame's title, so the title alone shows which module's texts were taken.
    ASSERT_NO_FATAL_FAILURE(WriteFile(program.filePath(u"lang/DE.strings"_s), "1387=Betrachter\n"));
    // This module exists, yet -lEN must keep the title "Vantrel": the English texts are the
    // program's own.
    ASSERT_NO_FATAL_FAILURE(WriteFile(program.filePath(u"lang/EN.strings"_s), "1387=Never loaded\n"));
    // Lies one level above lang, just where "../planted" would lead if the code were joined to the
    // folder unchecked; the title would then read "Planted".
    ASSERT_NO_FATAL_FAILURE(WriteFile(program.filePath(u"planted.strings"_s), "1387=Planted\n"));
    QTemporaryDir files;
    const QString file = files.filePath(u"a.qzt"_s);
    ASSERT_NO_FATAL_FAILURE(WriteFile(file, "not empty"));
    CAppMain::Options options = Options({GetParam().argument, file});
    options.programFolder = program.path();
    Started app(options);
    ASSERT_TRUE(app.started);
    EXPECT_EQ(app.Frame().GetWindowText(), GetParam().title);
    // The help name follows an accepted code even without a module, as FR gives Vantrel_FR, while
    // a refused or absent code gives Vantrel_EN.
    EXPECT_EQ(App().GetHelpDocumentName(), GetParam().help);
}

INSTANTIATE_TEST_SUITE_P(Codes, Language,
                         ::testing::Values(LanguageCase{u"-lDE"_s, u"Betrachter"_s, u"Vantrel_DE"_s},
                                           LanguageCase{u"-lEN"_s, u"Vantrel"_s, u"Vantrel_EN"_s},
                                           LanguageCase{u"-tx"_s, u"Vantrel"_s, u"Vantrel_EN"_s},
                                           // A module that is missing leaves the program's texts.
                                           LanguageCase{u"-lFR"_s, u"Vantrel"_s, u"Vantrel_FR"_s},
                                           // A code that would name a path is no language.
                                           LanguageCase{u"-l../planted"_s, u"Vantrel"_s, u"Vantrel_EN"_s},
                                           LanguageCase{u"-l/tmp/x"_s, u"Vantrel"_s, u"Vantrel_EN"_s}));

// Every file under the folder whose bytes hold the text.
QStringList FilesHolding(const QString& folder, const QByteArray& text)
{
    QStringList out;
    // Hidden files are asked for explicitly, since QDir::Files alone leaves them out.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        // A file that can't be opened is passed over and doesn't appear in the result.
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text))
            out.append(file.fileName());
    }
    return out;
}

TEST(BuiltInUser, IsCurrentInMemoryButNeverStoredNorALogOn)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(u"a.qzt"_s);
    ASSERT_NO_FATAL_FAILURE(WriteFile(file, "not empty"));
    {
        Started app(QStringList{file});
        ASSERT_TRUE(app.started);
        IUser* user = GetUserSetup()->GetCurrentUser();
        ASSERT_NE(user, nullptr);
        EXPECT_EQ(user->GetName(), u"administrator"_s);
        // The very name that is current in memory must be refused as a log-on.
        EXPECT_FALSE(GetSystemSetup()->LogOn(u"administrator"_s, QString()));
        // Forces a write while the built-in user is current, so the search below has something to
        // disprove; it runs after the scope closes and so covers what shutdown writes too.
        GetSystemSetup()->Save();
    }
    const QString root = QString::fromLocal8Bit(qgetenv(vt::kStateDirVariable));
    // Without this folder name the search would not be looking at the saved state, and finding
    // nothing would mean nothing.
    ASSERT_FALSE(root.isEmpty());
    EXPECT_EQ(FilesHolding(root, "administrator"), QStringList{});
}

// What the program's facade makes for a caller beside the viewer's own windows.
TEST(ProgramServices, TheFacadeMakesSequencersAMonitorWallPlayerAndARunningCommentator)
{
    App().dialogAnswer.clear();
    Started app(QStringList{});
    ASSERT_TRUE(app.started);
    ISDKFacade* facade = GetFacade();
    // The caller owns both sequencers, hence the unique_ptr; the casts check the concrete class
    // behind each interface.
    const std::unique_ptr<ISDKSequencer> sequencer(facade->CreateSequencer());
    EXPECT_NE(dynamic_cast<CTNXSequencer*>(sequencer.get()), nullptr);
    const std::unique_ptr<ISDKMonitorWallSequencer> wallSequencer(facade->CreateMonitorWallSequencer());
    EXPECT_NE(dynamic_cast<CTNXMonitorWallSequencer*>(wallSequencer.get()), nullptr);

    // Edges, not sizes: 10 to 170 and 10 to 130 give a window of 160 by 120 in the frame.
    WindowPlacement where;
    where.rect = RECT{10, 10, 170, 130};
    where.parent = app.Frame().GetSafeHwnd();
    where.controlId = 4001;
    ISDKPlayer* wall = facade->CreateMonitorWallPlayer(where, PlayerColours{}, 4, 1);
    auto* window = dynamic_cast<CTNXMonitorWallPlayerWnd*>(wall);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->IsMonitorMode());
    // Searching from the frame also proves that the player became a window beneath it.
    EXPECT_EQ(guitest::FindByText(app.Frame().GetSafeHwnd(), u"MonitorWallPlayer"_s), window->GetSafeHwnd());
    // The player is ended through its own Destroy, not a unique_ptr, and while its parent frame
    // still exists.
    wall->Destroy();

    // Lives on the stack, so it must be removed from the commentator before the test ends.
    struct Heard : ICommentListener {
        QStringList texts;
        void OnComment(const QString& text) override { texts.append(text); }
    } heard;
    ICommentator* commentator = facade->GetCommentator();
    ASSERT_NE(commentator, nullptr);
    commentator->SetListener(9, &heard);
    // Uses the same number, 9, as the listener was set with. The test pumps no messages before
    // removing the listener, so the text has to arrive within these calls.
    commentator->AddComment(9, u"Connecting devices"_s, false);
    commentator->RemoveListener(&heard);
    EXPECT_EQ(heard.texts, QStringList{u"Connecting devices"_s});
}

} // namespace
