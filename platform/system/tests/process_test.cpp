/*
 * Starts child processes through vt::StartProcess and the Win32 CreateProcess and checks their
 * arguments, working folder, exit codes, waiting and termination. Most tests run a helper program
 * whose first argument chooses what it does; what it saw comes back through a file, read once the
 * child has ended or the file has appeared. The command-line splitter is tested on its own, and
 * CreateProcess then shows the same quoting end to end. The last test swaps PATH to put a
 * recording script in place of xdg-open.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/system/process.h"
#include "system_test_support.h"

namespace {
namespace fs = std::filesystem;
using vt::testing::FreshFolder;
using vt::testing::HelperPath;
using vt::testing::Q;
using vt::testing::ReadAll;

// Each null ends a word, so an empty argument survives as two nulls in a row: "a\0\0" gives "a"
// and "". Text after the last null is dropped.
std::vector<std::string> Words(const std::string& nulSeparated)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < nulSeparated.size(); ++i)
        if (nulSeparated[i] == '\0') {
            out.push_back(nulSeparated.substr(start, i - start));
            start = i + 1;
        }
    return out;
}

// A failed start is reported here but still returns null, so callers must assert the pointer
// before using it.
std::shared_ptr<vt::Process> Start(const QStringList& args, const QString& cwd = {})
{
    QString error;
    auto p = vt::StartProcess(Q(HelperPath()), args, cwd, &error);
    EXPECT_TRUE(p) << error.toStdString();
    return p;
}

TEST(Processes, ArgumentsArriveWhole)
{
    const fs::path out = FreshFolder() / "args";
    // Spaces, an empty string, quotes, a trailing backslash and non-ASCII text, along with
    // characters a shell would expand or split at. Passing these through a shell would change
    // several of them.
    const QStringList args = {QStringLiteral("two words"), QString(),
                              QStringLiteral("quo\"te"),   QStringLiteral("back\\slash\\"),
                              QStringLiteral("ünï €"),     QStringLiteral("--flag"),
                              QStringLiteral("$HOME"),     QStringLiteral("*"),
                              QStringLiteral("a;b|c&d")};
    auto p = Start(QStringList{QStringLiteral("args"), Q(out)} + args);
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->waitFor(60000));
    EXPECT_EQ(p->exitCode(), 0u);
    std::vector<std::string> expected;
    for (const QString& a : args)
        expected.push_back(a.toStdString());
    EXPECT_EQ(Words(ReadAll(out)), expected);
}

TEST(Processes, WorkingFolderAndStartErrors)
{
    const fs::path folder = FreshFolder();
    auto p = Start({QStringLiteral("cwd"), Q(folder / "cwd")}, Q(folder));
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->waitFor(60000));
    // The exact comparison also shows that the helper writes the folder without a line end.
    EXPECT_EQ(ReadAll(folder / "cwd"), folder.string());

    vt::testing::WriteAll(folder / "not-a-program", "plain text");
    ::chmod((folder / "not-a-program").c_str(), 0644);
    // The errors tell the causes apart: no such program, by path or by name; a file without the
    // execute bit, as mode 0644 leaves it; a good program with a missing working folder; and an
    // empty program name.
    const struct Case {
        QString program;
        QString cwd;
        DWORD code;
    } cases[] = {
        {Q(folder / "missing"), {}, ERROR_FILE_NOT_FOUND},
        {QStringLiteral("vt-no-such-program-anywhere"), {}, ERROR_FILE_NOT_FOUND},
        {Q(folder / "not-a-program"), {}, ERROR_ACCESS_DENIED},
        {Q(HelperPath()), Q(folder / "no-such-folder"), ERROR_PATH_NOT_FOUND},
        {QString(), {}, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        QString error;
        // Starts at 0, so the expected code has to be set by the failing call.
        DWORD code = 0;
        EXPECT_FALSE(vt::StartProcess(c.program, {}, c.cwd, &error, &code)) << c.program.toStdString();
        EXPECT_EQ(code, c.code) << c.program.toStdString();
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST(Processes, ExitCodes)
{
    // 255 is the largest status a child can hand to its parent through wait, which keeps eight
    // bits.
    for (int code : {0, 3, 255}) {
        auto p = Start({QStringLiteral("exit"), QString::number(code)});
        ASSERT_TRUE(p);
        ASSERT_TRUE(p->waitFor(60000));
        EXPECT_TRUE(p->hasEnded());
        EXPECT_EQ(p->exitCode(), static_cast<DWORD>(code));
        EXPECT_FALSE(p->terminate(1)) << "an ended process is not terminated";
    }
}

TEST(Processes, WaitTimesOutThenTerminateEndsIt)
{
    auto p = Start({QStringLiteral("sleep"), QStringLiteral("600000")});
    ASSERT_TRUE(p);
    // The child is still asleep, so the wait runs out and must leave it running, with no exit code
    // yet.
    EXPECT_FALSE(p->waitFor(50));
    EXPECT_FALSE(p->hasEnded());
    EXPECT_EQ(p->exitCode(), std::nullopt);
    EXPECT_TRUE(p->terminate(17));
    // Checked with no wait in between: terminate() must not return before the child has ended. The
    // exit code is then the 17 passed in, not one made from the signal.
    EXPECT_TRUE(p->hasEnded());
    EXPECT_TRUE(p->waitFor(0));
    EXPECT_EQ(p->exitCode(), 17u);
}

TEST(Processes, AChildIgnoringSigtermIsKilledAfterTheGracePeriod)
{
    const fs::path ready = FreshFolder() / "ready";
    auto p = Start({QStringLiteral("ignore-term"), Q(ready)});
    ASSERT_TRUE(p);
    // Waits for the helper's word that it is ready. A SIGTERM sent before it ignores the signal
    // would end it at once, and the forced kill would go untested.
    ASSERT_TRUE(vt::testing::WaitForFile(ready));
    EXPECT_TRUE(p->terminate(9, std::chrono::milliseconds(100)));
    EXPECT_TRUE(p->hasEnded());
    EXPECT_EQ(p->exitCode(), 9u);
}

TEST(Processes, ASignalledChildReportsTheSignal)
{
    const fs::path ready = FreshFolder() / "ready";
    auto p = Start({QStringLiteral("ignore-term"), Q(ready)});
    ASSERT_TRUE(p);
    ASSERT_TRUE(vt::testing::WaitForFile(ready));
    ASSERT_EQ(::kill(p->id(), SIGKILL), 0); // ended by someone else, not by terminate()
    ASSERT_TRUE(p->waitFor(60000));
    // The shell convention for death by signal: 128 plus the number, so SIGKILL, which is 9, gives
    // 137.
    EXPECT_EQ(p->exitCode(), 128u + SIGKILL);
}

TEST(Processes, SplitCommandLineFollowsTheWindowsRules)
{
    // Backslashes count only before a quote: three and a quote give one backslash and a literal
    // quote, four give two backslashes and a quote that opens or closes. Elsewhere they stay, as
    // in a\\\b. A doubled quote inside quotes gives one quote, and "" alone is an empty word. The
    // first word differs: in C:\dir\"x y" the backslash stays and the quote still groups. An
    // unclosed quote runs to the end, and blanks alone give no words.
    const struct Case {
        QString line;
        QStringList words;
    } cases[] = {
        {QStringLiteral("\"a b c\" d e"), {QStringLiteral("a b c"), QStringLiteral("d"), QStringLiteral("e")}},
        {QStringLiteral("p \"ab\\\"c\" \"\\\\\" d"),
         {QStringLiteral("p"), QStringLiteral("ab\"c"), QStringLiteral("\\"), QStringLiteral("d")}},
        {QStringLiteral("p a\\\\\\b d\"e f\"g h"),
         {QStringLiteral("p"), QStringLiteral("a\\\\\\b"), QStringLiteral("de fg"), QStringLiteral("h")}},
        {QStringLiteral("p a\\\\\\\"b c d"),
         {QStringLiteral("p"), QStringLiteral("a\\\"b"), QStringLiteral("c"), QStringLiteral("d")}},
        {QStringLiteral("p a\\\\\\\\\"b c\" d e"),
         {QStringLiteral("p"), QStringLiteral("a\\\\b c"), QStringLiteral("d"), QStringLiteral("e")}},
        {QStringLiteral("p \"a\"\"b\""), {QStringLiteral("p"), QStringLiteral("a\"b")}},
        {QStringLiteral("p \"\" x"), {QStringLiteral("p"), QString(), QStringLiteral("x")}},
        {QStringLiteral("\"C:\\Program Files\\x.exe\" /doc \"D:\\My Docs\\a.chm\""),
         {QStringLiteral("C:\\Program Files\\x.exe"), QStringLiteral("/doc"), QStringLiteral("D:\\My Docs\\a.chm")}},
        {QStringLiteral("C:\\dir\\\"x y\" z"), {QStringLiteral("C:\\dir\\x y"), QStringLiteral("z")}},
        {QStringLiteral("  \tp\t a  "), {QStringLiteral("p"), QStringLiteral("a")}},
        {QStringLiteral("p \"unclosed tail"), {QStringLiteral("p"), QStringLiteral("unclosed tail")}},
        {QStringLiteral("   "), {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vt::SplitCommandLine(c.line), c.words) << c.line.toStdString();
}

TEST(Processes, CreateProcessRunsACommandLineAndIsWaitable)
{
    const fs::path out = FreshFolder() / "args";
    // After the output path come "two words", c\"d and "", which must arrive as two words, c"d and
    // an empty argument.
    std::u16string line =
        u"\"" + HelperPath().u16string() + u"\" args \"" + out.u16string() + u"\" \"two words\" c\\\"d \"\"";
    STARTUPINFO si;
    GetStartupInfo(&si);
    EXPECT_EQ(si.cb, sizeof(STARTUPINFO));
    PROCESS_INFORMATION pi;
    // The command line goes in as a writable buffer, as Win32 asks, hence data() on a string that
    // is not const.
    ASSERT_TRUE(CreateProcess(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr,
                              vt::ProgramFolder().u16string().c_str(), &si, &pi));
    EXPECT_NE(pi.dwProcessId, 0u);
    EXPECT_EQ(GetProcessId(pi.hProcess), pi.dwProcessId);
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
    // A value the child does not return, so the 0 below must have been written by the call.
    DWORD code = 1234;
    ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(Words(ReadAll(out)), (std::vector<std::string>{"two words", "c\"d", ""}));
    // The process and thread handles are separate and each needs its own close. Once the process
    // handle is closed, asking it for the exit code fails.
    EXPECT_TRUE(CloseHandle(pi.hThread));
    EXPECT_TRUE(CloseHandle(pi.hProcess));
    EXPECT_FALSE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Processes, TerminateProcessOnAHandle)
{
    std::u16string line = u"vt_system_test_helper sleep 600000"; // found in the program's folder
    STARTUPINFO si;
    PROCESS_INFORMATION pi;
    ASSERT_TRUE(CreateProcess(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 20), WAIT_TIMEOUT);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    // While the process runs the call succeeds and gives STILL_ACTIVE in place of an exit code.
    EXPECT_EQ(code, STILL_ACTIVE);
    ASSERT_TRUE(TerminateProcess(pi.hProcess, 0));
    // The thread handle is signalled too when the process ends, so a caller may wait on either
    // one.
    EXPECT_EQ(WaitForSingleObject(pi.hThread, 60000), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, 0u);
    SetLastError(0);
    // The process has already ended but its handle is still open, so the error is access denied
    // and not an invalid handle.
    EXPECT_FALSE(TerminateProcess(pi.hProcess, 0));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);

    // Suspended starts and a caller's environment block are refused, not ignored. The address of
    // code serves merely as a non-null environment.
    const struct Case {
        std::u16string line;
        DWORD flags;
        LPVOID environment;
        DWORD error;
    } cases[] = {
        {u"vt-no-such-program-anywhere x", 0, nullptr, ERROR_FILE_NOT_FOUND},
        {u"vt_system_test_helper exit 0", CREATE_SUSPENDED, nullptr, ERROR_NOT_SUPPORTED},
        {u"vt_system_test_helper exit 0", 0, &code, ERROR_NOT_SUPPORTED},
        {u"   ", 0, nullptr, ERROR_INVALID_PARAMETER},
    };
    // Copied, not taken by reference, because CreateProcess needs a writable line and the table is
    // const.
    for (auto c : cases) {
        SetLastError(0);
        EXPECT_FALSE(
            CreateProcess(nullptr, c.line.data(), nullptr, nullptr, FALSE, c.flags, c.environment, nullptr, &si, &pi))
            << QString::fromStdU16String(c.line).toStdString();
        EXPECT_EQ(GetLastError(), c.error) << QString::fromStdU16String(c.line).toStdString();
    }
    EXPECT_FALSE(TerminateProcess(nullptr, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Processes, OpenWithDesktopPassesThePathAsOneArgument)
{
    const fs::path folder = FreshFolder();
    const fs::path bin = folder / "bin";
    fs::create_directories(bin);
    const fs::path doc = folder / "my help -doc.chm";
    vt::testing::WriteAll(doc, "x");
    // Copied into a string at once, because the pointer from getenv may not outlive the setenv
    // calls below.
    const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";

    // No xdg-open on the PATH: a clear error.
    ::setenv("PATH", bin.c_str(), 1);
    QString error;
    EXPECT_FALSE(vt::OpenWithDesktop(Q(doc), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("xdg-open"))) << error.toStdString();

    // A stand-in xdg-open that records its arguments.
    const fs::path seen = folder / "seen";
    // The script writes the argument count and the first argument to a ".part" file and then
    // renames it, so the wait below cannot see a half-written result. It needs mv, which is why
    // the PATH also gets the usual folders.
    vt::testing::WriteAll(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"" + seen.string() +
                                                ".part\" && mv \"" + seen.string() + ".part\" \"" + seen.string() +
                                                "\"\n");
    ::chmod((bin / "xdg-open").c_str(), 0755);
    ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
    EXPECT_TRUE(vt::OpenWithDesktop(Q(doc), &error)) << error.toStdString();
    ASSERT_TRUE(vt::testing::WaitForFile(seen));
    // A count of 1 shows that the spaces and the "-doc" part of the name did not split the path or
    // turn into an option.
    EXPECT_EQ(ReadAll(seen), "1\n" + doc.string() + "\n");

    EXPECT_FALSE(vt::OpenWithDesktop(Q(folder / "missing.chm"), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("no such file"))) << error.toStdString();
    ::setenv("PATH", saved.c_str(), 1);
}
} // namespace
