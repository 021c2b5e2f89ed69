/*
 * Tests the language code check and the launcher from choosing a document to ending the viewer.
 * The fixture builds a program folder under a temporary directory and registers a shell script as
 * the viewer for ".chm". That script writes down its arguments and process id and then sleeps, so
 * a test can compare what arrived and see whether the child still lives. HTML pages take the other
 * route, through an xdg-open script put first in PATH.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <sys/types.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "common/helplauncher.h"
#include "platform/base/locations.h"
#include "platform/system/registry.h"
#include "platform/thread/thread.h"
#include "platform/win32/message.h"
#include "testsupport/pump.h"

namespace {

TEST(HelpLauncherTest, OnlyPlainLanguageCodesAreAccepted)
{
    struct Case {
        const char16_t* code;
        bool plain;
    };
    // Ten letters are the longest code accepted and eleven are refused. An underscore, a digit and
    // a letter outside ASCII fail as surely as path characters do.
    const Case cases[] = {{u"de", true},           {u"en-GB", true},   {u"ABCDEFGHIJ", true}, {u"", false},
                          {u"ABCDEFGHIJK", false}, {u"../x", false},   {u"de/..", false},     {u"a b", false},
                          {u"de_DE", false},       {u"\u00e9", false}, {u"1", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.code).toStdString());
        EXPECT_EQ(IsPlainLanguageCode(c.code), c.plain);
        EXPECT_EQ(HelpDocumentName(c.code).isEmpty(), !c.plain);
    }
    EXPECT_EQ(HelpDocumentName(u"de"), u"Vantrel_de");
}

// A program folder with blanks in its name, a "lang/" folder and a handler script that writes
// its arguments and process id, then waits to be ended.
class LauncherFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_temp.isValid());
        // The blank in "Program Files" would split the document path in two if it were ever pasted
        // into a command line.
        m_base = m_temp.path() + QStringLiteral("/Program Files/Vantrel");
        ASSERT_TRUE(QDir().mkpath(m_base + QStringLiteral("/lang")));
        m_handler = m_temp.path() + QStringLiteral("/viewer handler.sh");
        // The first argument names the output file and is shifted away; the others are written one
        // per line. The rename comes last, so once the output file exists both the arguments and
        // the ".pid" file are complete. exec replaces the shell by sleep under the same process
        // id, so the recorded id is that of the child to be ended.
        WriteFile(m_handler, "#!/bin/sh\n"
                             "out=\"$1\"; shift\n"
                             "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out.tmp\"\n"
                             "echo $$ > \"$out.pid\"\n"
                             "mv \"$out.tmp\" \"$out\"\n"
                             "exec sleep 120\n");
        QFile::setPermissions(m_handler, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // The registry outlives a test. Entries left behind would give a handler to the test that
    // expects none.
    void TearDown() override
    {
        ::RegDeleteTree(HKEY_CLASSES_ROOT, u".chm");
        ::RegDeleteTree(HKEY_CLASSES_ROOT, u"Vantrel.TestHelp");
    }

    // Returns void because ASSERT_TRUE leaves the function with a bare return.
    static void WriteFile(const QString& path, const QByteArray& content)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }
    // Writes the two values Launch reads in turn: the extension's default value names the ProgID,
    // and the ProgID's command names the program. A further call replaces the command.
    void Register(const QString& command)
    {
        ASSERT_EQ(
            vt::RegSetString(HKEY_CLASSES_ROOT, QStringLiteral(".chm"), QString(), QStringLiteral("Vantrel.TestHelp")),
            ERROR_SUCCESS);
        ASSERT_EQ(vt::RegSetString(HKEY_CLASSES_ROOT, QStringLiteral("Vantrel.TestHelp\\Shell\\Open\\Command"),
                                   QString(), command),
                  ERROR_SUCCESS);
    }
    QString Output(int n) const { return m_temp.path() + QStringLiteral("/out%1").arg(n); }
    // Returns the arguments the viewer received, without the output path, which the script has
    // shifted away.
    QStringList WaitForArguments(const QString& out)
    {
        EXPECT_TRUE(vt::testing::PumpUntil([&] { return QFileInfo::exists(out); }));
        QFile f(out);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n');
        // The script ends each line with a newline, so "a\nb\n" splits into "a", "b" and an empty
        // string, which is dropped.
        if (!lines.isEmpty() && lines.back().isEmpty())
            lines.removeLast();
        return lines;
    }
    // Call it after WaitForArguments for the same output; before that the ".pid" file may not be
    // there yet.
    pid_t PidOf(const QString& out)
    {
        QFile f(out + QStringLiteral(".pid"));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return static_cast<pid_t>(f.readAll().trimmed().toLong());
    }
    // Signal 0 sends nothing and only asks whether the process exists. An ended child that has not
    // been waited for still exists, so false also shows that it was reaped. Id 0 is ruled out
    // first, since kill would take it as the caller's own process group.
    static bool Alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

    QTemporaryDir m_temp{QString::fromStdString((vt::WritableLocation(vt::Writable::Data) / "helpXXXXXX").string())};
    QString m_base;
    QString m_handler;
};

TEST_F(LauncherFixture, MissingEmptyOrForeignDocumentsLeaveTheLauncherWithout)
{
    WriteFile(m_base + QStringLiteral("/lang/Vantrel_empty.chm"), "");
    // Lies beside "lang/", so "../outside" would lead to a real, non-empty file; only the check of
    // the name refuses it.
    WriteFile(m_base + QStringLiteral("/outside.chm"), "x");
    CTypedFile file(m_base);
    file.SetDocument(u"Vantrel_xx", nullptr);
    file.SetDocument(u"Vantrel_empty", nullptr);
    file.SetDocument(u"../outside", nullptr);
    // A null name is turned into an empty one and refused like it.
    file.SetDocument(nullptr, nullptr);
    EXPECT_FALSE(file.IsAvailable());
    EXPECT_EQ(file.DocumentPath(), u"");

    WriteFile(m_base + QStringLiteral("/lang/Vantrel_de.chm"), "help");
    file.SetDocument(u"Vantrel_de", nullptr);
    EXPECT_TRUE(file.IsAvailable());
    EXPECT_EQ(file.DocumentPath(), u"Vantrel_de.chm");
    // SetDocument stores a path only once it has found a usable file, so a miss leaves the
    // previous choice and its suffix alone.
    file.SetDocument(u"Vantrel_xx", nullptr); // a failed choice keeps the old one
    EXPECT_EQ(file.DocumentPath(), u"Vantrel_de.chm");
}

TEST_F(LauncherFixture, WithoutARegisteredProgramLaunchGivesTwo)
{
    // A ".chm" is needed here: an HTML page without a registration would go to xdg-open instead.
    WriteFile(m_base + QStringLiteral("/lang/Vantrel_de.chm"), "help");
    CTypedFile file(m_base);
    file.SetDocument(u"Vantrel_de", nullptr);
    EXPECT_EQ(file.Launch(), HELP_LAUNCH_NO_HANDLER);
    // Now the extension lookup succeeds and the command lookup fails, which is the second way to
    // the same result.
    ASSERT_EQ(
        vt::RegSetString(HKEY_CLASSES_ROOT, QStringLiteral(".chm"), QString(), QStringLiteral("Vantrel.TestHelp")),
        ERROR_SUCCESS);
    EXPECT_EQ(file.Launch(), HELP_LAUNCH_NO_HANDLER) << "a ProgID without a command";
}

TEST_F(LauncherFixture, ADocumentRemovedAfterItWasChosenGivesOneAndStartsNothing)
{
    WriteFile(m_base + QStringLiteral("/lang/Vantrel_de.chm"), "help");
    // A working viewer is registered, so the missing document alone can be the reason that nothing
    // starts.
    Register(QStringLiteral("\"") + m_handler + QStringLiteral("\" \"") + Output(1) + QStringLiteral("\" \"%1\""));
    CTypedFile file(m_base);
    file.SetDocument(u"Vantrel_de", nullptr);
    ASSERT_TRUE(QFile::remove(m_base + QStringLiteral("/lang/Vantrel_de.chm")));
    EXPECT_EQ(file.Launch(), HELP_LAUNCH_NO_DOCUMENT);
    EXPECT_EQ(file.ChildProcessId(), 0);
}

TEST_F(LauncherFixture, AProgramThatCannotStartGivesThree)
{
    WriteFile(m_base + QStringLiteral("/lang/Vantrel_de.chm"), "help");
    // Both registry lookups succeed and only the start of the program fails, which sets this
    // result apart from a missing handler.
    Register(QStringLiteral("\"") + m_temp.path() + QStringLiteral("/no such viewer\" \"%1\""));
    CTypedFile file(m_base);
    file.SetDocument(u"Vantrel_de", nullptr);
    EXPECT_EQ(file.Launch(), HELP_LAUNCH_START_FAILED);
}

TEST_F(LauncherFixture, TheDocumentIsOneArgumentInPlaceOfPercentOneOrAppended)
{
    WriteFile(m_base + QStringLiteral("/lang/Vantrel_de.chm"), "help");
    const QString document = m_base + QStringLiteral("/lang/Vantrel_de.chm");
    struct Case {
        QString command;
        QStringList expected;
    };
    // Covers "%1" as a word of its own, inside a word, and absent, where the document is appended.
    // The command is split into words before "%1" is replaced, so "--file=%1" becomes a single
    // argument despite the blank in "Program Files". The expected lists leave out the output path.
    const Case cases[] = {
        {QStringLiteral("\"") + m_handler + QStringLiteral("\" \"") + Output(1) +
             QStringLiteral("\" --open \"%1\" --tail"),
         {QStringLiteral("--open"), document, QStringLiteral("--tail")}},
        {QStringLiteral("\"") + m_handler + QStringLiteral("\" \"") + Output(2) + QStringLiteral("\" --file=%1"),
         {QStringLiteral("--file=") + document}},
        {QStringLiteral("\"") + m_handler + QStringLiteral("\" \"") + Output(3) + QStringLiteral("\" --view"),
         {QStringLiteral("--view"), document}},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Counts along with the Output numbers in the table, so each case waits for its own file
        // and not for that of the case before.
        ++n;
        SCOPED_TRACE(c.command.toStdString());
        Register(c.command);
        CTypedFile file(m_base);
        file.SetDocument(u"Vantrel_de", nullptr);
        ASSERT_EQ(file.Launch(), HELP_LAUNCH_OK);
        // The wait must end before the launcher goes out of scope, because its destructor ends the
        // viewer.
        EXPECT_EQ(WaitForArguments(Output(n)), c.expected);
    }
}

TEST_F(LauncherFixture, SuffixFollowsThePath)
{
    WriteFile(m_base + QStringLiteral("/lang/Vantrel_en.chm"), "help");
    Register(QStringLiteral("\"") + m_handler + QStringLiteral("\" \"") + Output(1) + QStringLiteral("\" \"%1\""));
    CTypedFile file(m_base);
    // The suffix names a topic inside the help file. Launch checks the file without it and puts
    // path and suffix together in place of "%1".
    file.SetDocument(u"Vantrel_en", u"::/topic.htm");
    ASSERT_EQ(file.Launch(), HELP_LAUNCH_OK);
    EXPECT_EQ(WaitForArguments(Output(1)), QStringList{m_base + QStringLiteral("/lang/Vantrel_en.chm::/topic.htm")});
}

TEST_F(LauncherFixture, LaunchingAgainOrReleasingEndsTheRunningViewer)
{
    WriteFile(m_base + QStringLiteral("/lang/Vantrel_de.chm"), "help");
    auto file = std::make_unique<CTypedFile>(m_base);
    file->SetDocument(u"Vantrel_de", nullptr);

    Register(QStringLiteral("\"") + m_handler + QStringLiteral("\" \"") + Output(1) + QStringLiteral("\" \"%1\""));
    ASSERT_EQ(file->Launch(), HELP_LAUNCH_OK);
    // Also makes sure that the ".pid" file read next is complete.
    WaitForArguments(Output(1));
    const pid_t first = PidOf(Output(1));
    EXPECT_TRUE(Alive(first));

    // Launch reads the registry each time, so the same object now starts a viewer that writes to
    // the second output and leaves the first process id readable.
    Register(QStringLiteral("\"") + m_handler + QStringLiteral("\" \"") + Output(2) + QStringLiteral("\" \"%1\""));
    ASSERT_EQ(file->Launch(), HELP_LAUNCH_OK);
    // Can be checked at once, without polling: Launch closes the old viewer, and waits for its
    // end, before it starts the new one.
    EXPECT_FALSE(Alive(first)) << "the first viewer is ended before the second starts";
    WaitForArguments(Output(2));
    const pid_t second = PidOf(Output(2));
    EXPECT_TRUE(Alive(second));
    // Equal only because the script keeps its process id through exec.
    EXPECT_EQ(file->ChildProcessId(), second);

    // The destructor closes the viewer as well, so no child outlasts its launcher.
    file.reset();
    EXPECT_FALSE(Alive(second));
}

// A web page goes to the desktop's opener; one that fails (no program for web pages is
// installed) is a viewer that could not be started, one that ends well or stays is a viewer.
TEST_F(LauncherFixture, AWebPageWhoseDesktopOpenerFailsGivesThree)
{
    WriteFile(m_base + QStringLiteral("/lang/Vantrel_de.html"), "<p>help</p>");
    const QString bin = m_temp.path() + QStringLiteral("/bin");
    ASSERT_TRUE(QDir().mkpath(bin));
    const QByteArray savedPath = qgetenv("PATH");
    // The test's folder comes first, so its xdg-open is found before an installed one; the system
    // folders stay for the programs the scripts call, such as sleep.
    qputenv("PATH", bin.toUtf8() + ":/usr/bin:/bin");
    struct Case {
        const char* name;
        QByteArray script;
        LONG result;
    };
    const QByteArray seen = (m_temp.path() + QStringLiteral("/seen")).toUtf8();
    // Exit status 4 within the 3000 ms that Launch waits counts as a failure. "sleep 5" outlasts
    // that wait and counts as a started viewer, so this case takes about three seconds.
    const Case cases[] = {
        {"no program for web pages", "echo 'xdg-open: no method available' >&2; exit 4\n", HELP_LAUNCH_START_FAILED},
        {"a browser opened", "printf '%s' \"$1\" > '" + seen + "'; exit 0\n", HELP_LAUNCH_OK},
        {"a browser still running", "exec sleep 5\n", HELP_LAUNCH_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the same script file, which is why the scripts run one after the
        // other.
        WriteFile(bin + QStringLiteral("/xdg-open"), "#!/bin/sh\n" + c.script);
        QFile::setPermissions(bin + QStringLiteral("/xdg-open"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        CTypedFile file(m_base);
        file.SetDocument(u"Vantrel_de", nullptr);
        ASSERT_TRUE(file.IsAvailable());
        EXPECT_EQ(file.Launch(), c.result);
    }
    qputenv("PATH", savedPath);
    QFile out(QString::fromUtf8(seen));
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    // Without a suffix the opener gets the plain path; only a page with a suffix is passed as a
    // file URL. The last case writes nothing, so the file still holds what the second one
    // received.
    EXPECT_EQ(QString::fromUtf8(out.readAll()), m_base + QStringLiteral("/lang/Vantrel_de.html"));
}

TEST(HelpLauncherTest, TheViewersLauncherLooksInTheProgramFolder)
{
    CHelpLauncher launcher;
    // No help file is expected under this name in the program's own "lang/" folder, so neither
    // ".html" nor ".chm" is found and nothing is chosen.
    launcher.SetDocument(u"Vantrel_zz-none", nullptr);
    EXPECT_FALSE(launcher.IsAvailable());
    launcher.Close(); // nothing running: nothing happens
}

} // namespace
