// Private-profile files: the Win32 results, what a write keeps of the file, encodings, refused
// input, and writes that crash, run out of space or race with another process.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/profile.h"
#include "platform/text/codepage.h"
#include "system_test_support.h"

namespace {
namespace fs = std::filesystem;
using vt::testing::FreshFolder;
using vt::testing::Q;
using vt::testing::ReadAll;
using vt::testing::WriteAll;

std::u16string U(const char* utf8)
{
    return QString::fromUtf8(utf8).toStdU16String();
}

// The file as UTF-16LE with its mark, from UTF-8 text.
std::string Utf16File(const std::string& utf8)
{
    const QByteArray body = vt::ToUtf16Le(QString::fromStdString(utf8));
    // The length is given because UTF-16 text is full of zero bytes, and a plain C string would
    // end at the first.
    return std::string("\xFF\xFE", 2) + std::string(body.constData(), static_cast<std::size_t>(body.size()));
}

// The file's text: it must carry the UTF-16LE mark.
std::string Text(const fs::path& file)
{
    const std::string bytes = ReadAll(file);
    EXPECT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(0, 2), std::string("\xFF\xFE", 2)) << "no UTF-16LE mark";
    return vt::FromUtf16Le(QByteArrayView(bytes.data() + 2, static_cast<qsizetype>(bytes.size() - 2))).toStdString();
}

// Gives each entry as "key=value", or as the bare key when the line had no "=". That keeps
// "Second=" with its empty value apart from a line such as "bare line".
std::vector<std::string> Section(const fs::path& file, const char* section)
{
    std::vector<vt::ProfileEntry> entries;
    EXPECT_EQ(vt::ReadProfileSection(Q(file), QString::fromUtf8(section), &entries), ERROR_SUCCESS);
    std::vector<std::string> out;
    for (const auto& e : entries)
        out.push_back((e.key + (e.hasValue ? u'=' + e.value : QString())).toStdString());
    return out;
}

// A null value deletes the key and a null key deletes the whole section, so both reach the Win32
// call as null pointers and not as empty strings.
BOOL WriteString(const fs::path& file, const char* section, const char* key, const char* value)
{
    // Named strings, since the pointers passed below must stay valid until the call returns.
    const std::u16string s = U(section), k = U(key ? key : ""), v = U(value ? value : ""), f = file.u16string();
    return WritePrivateProfileString(s.c_str(), key ? k.c_str() : nullptr, value ? v.c_str() : nullptr, f.c_str());
}

// Runs a body in a child process and hands its int result back as the exit status. Test failures
// noted in the child are lost to the parent, so that status is the only report.
struct Fork {
    template <class Body> static pid_t Start(Body body)
    {
        const pid_t pid = ::fork();
        // _exit ends the child without exit handlers or a flush of the output buffers copied from
        // the parent, so the child does not go on to run the rest of the tests.
        if (pid == 0)
            ::_exit(body());
        return pid;
    }
    // The child's exit status, -1 when it died by a signal.
    static int Wait(pid_t pid)
    {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // For one child at a time. Start and Wait are called separately when two children must
    // overlap.
    template <class Body> static int Run(Body body) { return Wait(Start(body)); }
};

TEST(PrivateProfile, SectionBufferFollowsTheWin32Rules)
{
    const fs::path file = FreshFolder() / "a.ini";
    WriteAll(file, Utf16File("[s]\r\nab=1\r\nc=22\r\n"));
    const std::u16string f = file.u16string();
    // "ab=1\0c=22\0" is 10 characters.
    struct Case {
        // Counted in characters, not bytes, and including the closing nulls.
        DWORD size;
        DWORD result;
        std::u16string buffer; // the first `size` characters
    };
    // The full list takes 11 characters: 10 of entries and one more null to close it. At size 10
    // it is cut to 8 characters and two nulls, so "c=22" becomes "c=2"; at size 4 only "ab" is
    // left. The result is then size - 2. The lengths are spelled out because the texts hold nulls.
    const Case cases[] = {
        {12, 10, std::u16string(u"ab=1\0c=22\0\0#", 12)}, // the rest stays untouched
        {11, 10, std::u16string(u"ab=1\0c=22\0\0", 11)},
        {10, 8, std::u16string(u"ab=1\0c=2\0\0", 10)},
        {4, 2, std::u16string(u"ab\0\0", 4)},
    };
    for (const Case& c : cases) {
        std::u16string buffer(c.size, u'#');
        EXPECT_EQ(GetPrivateProfileSection(u"s", buffer.data(), c.size, f.c_str()), c.result) << c.size;
        EXPECT_EQ(buffer, c.buffer) << c.size;
    }
    // A section that is not there gives 0 and an empty text, so the first '#' must be overwritten.
    char16_t buffer[8] = {u'#', u'#'};
    EXPECT_EQ(GetPrivateProfileSection(u"other", buffer, 8, f.c_str()), 0u);
    EXPECT_EQ(buffer[0], 0);
    const std::u16string missing = (file.parent_path() / "none.ini").u16string();
    EXPECT_EQ(GetPrivateProfileSection(u"s", buffer, 8, missing.c_str()), 0u);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // A relative name is refused as a bad parameter, not looked up in the working folder.
    EXPECT_EQ(GetPrivateProfileSection(u"s", buffer, 8, u"relative.ini"), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(PrivateProfile, ANewFileIsUtf16WithItsMarkAndCrLf)
{
    const fs::path file = FreshFolder() / "new.ini";
    // The last character lies outside the 16-bit range and takes a surrogate pair in the file.
    ASSERT_TRUE(WriteString(file, "One", "Name", "K\xc3\xa4mera \xf0\x9d\x84\x9e"));
    ASSERT_TRUE(WriteString(file, "Two", "x", "1"));
    ASSERT_TRUE(WriteString(file, "One", "Second", ""));
    // "Second" was written last but joins its own section, ahead of [Two], and its empty value
    // keeps the "=".
    EXPECT_EQ(Text(file), "[One]\r\nName=K\xc3\xa4mera \xf0\x9d\x84\x9e\r\nSecond=\r\n[Two]\r\nx=1\r\n");
    // Deleting from a file that is not there creates nothing.
    const fs::path none = file.parent_path() / "none.ini";
    // Deleting what does not exist counts as success.
    EXPECT_TRUE(WriteString(none, "One", "Name", nullptr));
    EXPECT_TRUE(WriteString(none, "One", nullptr, nullptr));
    EXPECT_FALSE(fs::exists(none));
}

TEST(PrivateProfile, AWriteChangesOnlyItsLinesAndKeepsEverythingElse)
{
    const fs::path file = FreshFolder() / "kept.ini";
    // Comments, blank lines, spacing, LF line ends, a repeated section and key.
    const std::string before = "; settings\n"
                               "[A]\n"
                               "  Key = spaced value  \n"
                               "bare line\n"
                               "Dup=1\n"
                               "Dup=2\n"
                               "\n"
                               "[B]\n"
                               "k=v\n"
                               "[A]\n"
                               "Late=x\n";
    WriteAll(file, Utf16File(before));
    // Only the first [A] is read, so "Late" is missing. Spaces around key and value are trimmed, a
    // line without "=" is an entry too, and the repeated key shows up twice.
    EXPECT_EQ(Section(file, "A"), (std::vector<std::string>{"Key=spaced value", "bare line", "Dup=1", "Dup=2"}));

    // The same value again changes nothing, not even the spacing.
    ASSERT_TRUE(WriteString(file, "A", "Key", "spaced value"));
    EXPECT_EQ(Text(file), before);

    ASSERT_TRUE(WriteString(file, "A", "Dup", "3")); // first line set, its repeat dropped
    ASSERT_TRUE(WriteString(file, "A", "New", "n")); // after the section's last entry
    ASSERT_TRUE(WriteString(file, "B", "key", "lower")); // names are case-sensitive
    // The new lines take the file's own LF ends, "New" goes before the blank line that closes the
    // section, and the second [A] is left alone.
    EXPECT_EQ(Text(file), "; settings\n"
                          "[A]\n"
                          "  Key = spaced value  \n"
                          "bare line\n"
                          "Dup=3\n"
                          "New=n\n"
                          "\n"
                          "[B]\n"
                          "k=v\n"
                          "key=lower\n"
                          "[A]\n"
                          "Late=x\n");

    // Deleting a section removes every copy of it.
    ASSERT_TRUE(WriteString(file, "A", nullptr, nullptr));
    // The blank line went with the section it stood in, while the comment ahead of the first
    // section stays.
    EXPECT_EQ(Text(file), "; settings\n[B]\nk=v\nkey=lower\n");
    ASSERT_TRUE(WriteString(file, "B", "k", nullptr));
    EXPECT_EQ(Section(file, "B"), std::vector<std::string>{"key=lower"});
}

TEST(PrivateProfile, ReadsEveryEncodingAndWritesUtf16Back)
{
    struct Case {
        const char* what;
        std::string bytes;
    };
    // The literal is split before the "e", which would otherwise be read as a further digit of the
    // hex escape.
    const std::string text = "[S]\r\nv=Gr\xc3\xbc\xc3\x9f"
                             "e\r\n";
    const QByteArray le = vt::ToUtf16Le(QString::fromUtf8(text.c_str()));
    // Swaps the bytes of each pair to turn the little-endian text into big-endian.
    std::string be(le.constData(), static_cast<std::size_t>(le.size()));
    for (std::size_t i = 0; i + 1 < be.size(); i += 2)
        std::swap(be[i], be[i + 1]);
    // The last two have no mark and must be told apart by content: the bytes FC DF are not valid
    // UTF-8, so that file has to be read in the ANSI code page, where they are the same two
    // letters.
    const Case cases[] = {
        {"UTF-16LE", Utf16File(text)},
        {"UTF-16BE", std::string("\xFE\xFF", 2) + be},
        {"UTF-8 with mark", "\xEF\xBB\xBF" + text},
        {"UTF-8", text},
        {"ANSI", "[S]\r\nv=Gr\xFC\xDF"
                 "e\r\n"},
    };
    const fs::path folder = FreshFolder();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = folder / (std::string(c.what) + ".ini");
        WriteAll(file, c.bytes);
        EXPECT_EQ(Section(file, "S"), std::vector<std::string>{"v=Gr\xc3\xbc\xc3\x9f"
                                                               "e"});
        // One added key rewrites the whole file as UTF-16LE with its mark, whatever it was before,
        // and the old value must come through unharmed.
        ASSERT_TRUE(WriteString(file, "S", "w", "1"));
        EXPECT_EQ(Text(file), "[S]\r\nv=Gr\xc3\xbc\xc3\x9f"
                              "e\r\nw=1\r\n");
    }
}

TEST(PrivateProfile, SectionNamesEndAtTheLastBracket)
{
    const fs::path file = FreshFolder() / "v6.ini";
    ASSERT_TRUE(WriteString(file, "1/http://[fe80::1]:80/3", "PreffStream", "2"));
    EXPECT_EQ(Text(file), "[1/http://[fe80::1]:80/3]\r\nPreffStream=2\r\n");
    EXPECT_EQ(Section(file, "1/http://[fe80::1]:80/3"), std::vector<std::string>{"PreffStream=2"});
}

TEST(PrivateProfile, TextThatWouldNotReadBackIsRefusedAndChangesNothing)
{
    const fs::path file = FreshFolder() / "bad.ini";
    ASSERT_TRUE(WriteString(file, "S", "k", "v"));
    const std::string before = ReadAll(file);
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    };
    // Each would come back as something else: a line break starts a new line, "a=b" would read as
    // key "a" with value "b=v", "[T]" as a section and ";c" as a comment, and a leading space
    // would be trimmed off. An empty key is refused as well.
    const Case cases[] = {
        {"S", "k", "two\r\n[S]\r\nk=lines"},
        {"S", "k", "lf\nonly"},
        {"S", "a=b", "v"},
        {"S", "[T]", "v"},
        {"S", ";c", "v"},
        {"S", " k", "v"},
        {"S", "", "v"},
        {"S\n[T]", "k", "v"},
        {" S", "k", "v"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "|" + c.key + "|" + c.value);
        EXPECT_FALSE(WriteString(file, c.section, c.key, c.value));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    // Compares raw bytes, so the refused writes may not even rewrite the file in another form.
    EXPECT_EQ(ReadAll(file), before);
}

TEST(PrivateProfile, ABatchIsStoredWholeOrNotAtAll)
{
    const fs::path file = FreshFolder() / "batch.ini";
    ASSERT_TRUE(WriteString(file, "S", "keep", "1"));
    const std::string before = ReadAll(file);
    // The first edit is good and the second is not, since its key holds "=". The good one must not
    // reach the file by itself.
    std::vector<vt::ProfileEdit> edits = {
        vt::ProfileEdit::Set(QStringLiteral("S"), QStringLiteral("a"), QStringLiteral("1")),
        vt::ProfileEdit::Set(QStringLiteral("S"), QStringLiteral("b="), QStringLiteral("2"))};
    EXPECT_EQ(vt::ApplyProfileEdits(Q(file), edits), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(ReadAll(file), before);

    // The list is now set a, delete keep and set c in a new section T, applied in one call.
    edits[1] = vt::ProfileEdit::Delete(QStringLiteral("S"), QStringLiteral("keep"));
    edits.push_back(vt::ProfileEdit::Set(QStringLiteral("T"), QStringLiteral("c"), QStringLiteral("3")));
    const auto perms = fs::status(file).permissions();
    // The file is replaced, not edited in place.
    struct stat st0, st1;
    ::stat(file.c_str(), &st0);
    EXPECT_EQ(vt::ApplyProfileEdits(Q(file), edits), ERROR_SUCCESS);
    ::stat(file.c_str(), &st1);
    // A new inode number shows that another file took over the name. A reader that had the old one
    // open keeps the old content whole.
    EXPECT_NE(st0.st_ino, st1.st_ino);
    // A replacement is a new file, so the old permissions have to be carried over to it.
    EXPECT_EQ(fs::status(file).permissions(), perms);
    EXPECT_EQ(Text(file), "[S]\r\na=1\r\n[T]\r\nc=3\r\n");

    const vt::ProfileEdit clear = vt::ProfileEdit::Clear();
    EXPECT_EQ(vt::ApplyProfileEdits(Q(file), std::span(&clear, 1)), ERROR_SUCCESS);
    // Clearing leaves the two bytes of the mark, not an empty file.
    EXPECT_EQ(ReadAll(file), std::string("\xFF\xFE", 2));
}

TEST(PrivateProfile, ReplacingASectionKeepsItsPlaceAndComments)
{
    const fs::path file = FreshFolder() / "replace.ini";
    WriteAll(file, Utf16File("[A]\r\n;note\r\nx=1\r\ny=2\r\n[B]\r\nz=3\r\n"));
    const std::u16string f = file.u16string();
    // Entries end with a null each and the list with one more, which the literal's own terminator
    // supplies. "q" has no "=" and is stored as a bare line.
    ASSERT_TRUE(WritePrivateProfileSection(u"A", u"p=7\0q\0", f.c_str()));
    EXPECT_EQ(Text(file), "[A]\r\n;note\r\np=7\r\nq\r\n[B]\r\nz=3\r\n");
    // A null list removes the section altogether, with its heading and the comment that the
    // replacement had kept.
    ASSERT_TRUE(WritePrivateProfileSection(u"A", nullptr, f.c_str()));
    EXPECT_EQ(Text(file), "[B]\r\nz=3\r\n");
}

TEST(PrivateProfile, ReadOnlyFilesAndLinks)
{
    const fs::path folder = FreshFolder();
    const fs::path file = folder / "ro.ini";
    ASSERT_TRUE(WriteString(file, "S", "k", "v"));
    const std::string before = ReadAll(file);
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read);
    // Putting a new file in place of the old needs write permission on the folder alone, so the
    // refusal must come from looking at the file's own permissions.
    EXPECT_FALSE(WriteString(file, "S", "k", "changed"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(ReadAll(file), before);
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);

    // A link stays a link; its target gets the new content.
    const fs::path link = folder / "link.ini";
    // The target is relative and resolves from the link's folder, not from the working folder.
    fs::create_symlink("ro.ini", link);
    ASSERT_TRUE(WriteString(link, "S", "k", "through link"));
    // Renaming a new file onto the link's own name would have replaced the link and left its
    // target unchanged.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Text(file), "[S]\r\nk=through link\r\n");
}

TEST(PrivateProfile, SeesChangesOtherProgramsMake)
{
    const fs::path file = FreshFolder() / "outside.ini";
    ASSERT_TRUE(WriteString(file, "S", "k", "aaaa"));
    EXPECT_EQ(Section(file, "S"), std::vector<std::string>{"k=aaaa"});
    // Same size, written in place by someone else.
    WriteAll(file, Utf16File("[S]\r\nk=bbbb\r\n"));
    // The size is the same as before, so a kept copy checked by size alone would still answer
    // "aaaa".
    EXPECT_EQ(Section(file, "S"), std::vector<std::string>{"k=bbbb"});
    // The write must start from what is in the file now, or it would bring the old value back.
    ASSERT_TRUE(WriteString(file, "S", "j", "1"));
    EXPECT_EQ(Text(file), "[S]\r\nk=bbbb\r\nj=1\r\n");
}

TEST(PrivateProfile, AFullDiskLeavesTheFileAsItWas)
{
    const fs::path file = FreshFolder() / "full.ini";
    ASSERT_TRUE(WriteString(file, "S", "k", "small"));
    const std::string before = ReadAll(file);
    // Done in a child because the size limit and the ignored signal apply to a whole process and
    // would hamper the tests that follow. With SIGXFSZ ignored, a write past the limit fails with
    // an error and does not kill the child.
    const int status = Fork::Run([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64, 64}; // the new file cannot grow past 64 bytes
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // The small file takes 30 bytes and fits under the limit; with 200 characters in the value
        // the new one would need 420.
        const std::string big(200, 'x');
        if (WriteString(file, "S", "k", big.c_str()))
            return 1;
        // Exit status 1 means the write went through, 2 that it failed with another error, and -1
        // from Wait that a signal ended the child.
        return GetLastError() == ERROR_DISK_FULL ? 0 : 2;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadAll(file), before);
    // The failed write must also remove its unfinished temporary file.
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
}

TEST(PrivateProfile, AWriterKilledMidWriteLeavesACompleteFile)
{
    const fs::path folder = FreshFolder();
    const fs::path file = folder / "crash.ini";
    // Each round sets a large Ballast to the round's letter, then Counter to the round.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // A new name for each attempt, so the file from the one before cannot end the wait early.
        const fs::path ready = folder / ("ready" + std::to_string(attempt));
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Has no end: the child goes on writing until the parent kills it, and so never gets
            // back into the test code.
            for (int round = 0;; ++round) {
                const std::string ballast(256 * 1024, static_cast<char>('a' + round % 26));
                WriteString(file, "S", "Ballast", ballast.c_str());
                WriteString(file, "S", "Counter", std::to_string(round).c_str());
                // By the end of round 2 both entries exist and hold this child's values, not those
                // of the attempt before, so the checks below have something to compare.
                if (round == 2)
                    WriteAll(ready, "ready");
            }
        }
        ASSERT_TRUE(vt::testing::WaitForFile(ready));
        // A write of half a megabyte takes most of a round: this lands in one or just after.
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + 7 * attempt));
        // SIGKILL cannot be caught, so the writer gets no chance to tidy up. The wait after it
        // makes sure the child is gone before the file is read.
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        ::waitpid(pid, nullptr, 0);
        const std::vector<std::string> s = Section(file, "S");
        ASSERT_EQ(s.size(), 2u);
        ASSERT_EQ(s[0].rfind("Ballast=", 0), 0u);
        // "Ballast=" is 8 characters, so the letters start at index 8, and a shorter entry would
        // mean a cut-off write.
        ASSERT_EQ(s[0].size(), 8u + 256 * 1024);
        const char letter = s[0][8];
        // One letter throughout: a mix would mean that parts of two rounds ended up in one file.
        EXPECT_EQ(s[0].find_first_not_of(letter, 8), std::string::npos);
        // "Counter=" is 8 characters as well, which leaves the number.
        const int counter = std::stoi(s[1].substr(8));
        // Ballast of the round is set before its Counter: they agree, or Ballast is one ahead.
        EXPECT_TRUE(letter == 'a' + counter % 26 || letter == 'a' + (counter + 1) % 26) << counter << letter;
    }
    // The next write clears what the crash left.
    ASSERT_TRUE(WriteString(file, "S", "after", "1"));
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
}

TEST(PrivateProfile, ConcurrentWritersLoseNothing)
{
    const fs::path file = FreshFolder() / "race.ini";
    constexpr int kEach = 60;
    // The prefix keeps the two writers' keys apart, a0 to a59 and b0 to b59, so neither may
    // overwrite the other's entries.
    auto writer = [&](const char* prefix) {
        return [=] {
            for (int i = 0; i < kEach; ++i)
                if (!WriteString(file, "S", (std::string(prefix) + std::to_string(i)).c_str(),
                                 std::to_string(i).c_str()))
                    return 1;
            return 0;
        };
    };
    // Both children are started before either is waited for, so that their writes overlap.
    const pid_t a = Fork::Start(writer("a"));
    const pid_t b = Fork::Start(writer("b"));
    EXPECT_EQ(Fork::Wait(a), 0);
    EXPECT_EQ(Fork::Wait(b), 0);
    // Both sets must be there, 120 entries in all. If one writer read the file, the other replaced
    // it and the first then stored its older copy, a key would be missing.
    EXPECT_EQ(Section(file, "S").size(), 2u * kEach);
}

} // namespace
