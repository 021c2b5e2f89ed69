// The finder lists folders with Windows' patterns, tells browsable folders from the rest and
// gives the special folders and their children the names the browser shows.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <filesystem>

#include "testsupport/files.h"
#include "ui/qthosted/filefind.h"

namespace fs = std::filesystem;
using vt::testing::Q;

namespace {

struct PatternCase {
    const char* name;
    const char* pattern;
    bool matches;
};

class PatternTest : public ::testing::TestWithParam<PatternCase> {};

TEST_P(PatternTest, MatchesAsWindowsListingsDo)
{
    const PatternCase& c = GetParam();
    EXPECT_EQ(KivMatchesPattern(QString::fromUtf8(c.name), QString::fromUtf8(c.pattern)), c.matches)
        << c.name << " ~ " << c.pattern;
}

// "*.*" also takes names without a dot, while "*." takes only those. Case is ignored, "?" needs
// exactly one character, "*" may stand for none (the end of "a*b*"), and a pattern must cover the
// whole name, so "cam1.mp4.part" fails "*.mp4".
INSTANTIATE_TEST_SUITE_P(Patterns, PatternTest,
                         ::testing::Values(PatternCase{"noext", "*.*", true}, PatternCase{"a.b.c", "*.*", true},
                                           PatternCase{"noext", "*.", true}, PatternCase{"with.ext", "*.", false},
                                           PatternCase{"CAM1.MP4", "*.mp4", true},
                                           PatternCase{"cam1.mp4.part", "*.mp4", false},
                                           PatternCase{"abc", "a?c", true}, PatternCase{"ac", "a?c", false},
                                           PatternCase{"x", "*", true}, PatternCase{"ab", "a*b*", true}));

// Holds one entry for each rule under test: folders whose order depends on case, a hidden one, one
// without permissions, a link to a folder, and files with and without an extension. Beta stays
// empty, which the last test needs.
void MakeTree(const fs::path& root)
{
    fs::create_directories(root / "Beta");
    fs::create_directories(root / "alpha" / "inner");
    fs::create_directories(root / ".hidden");
    fs::create_directories(root / "locked");
    fs::permissions(root / "locked", fs::perms::none);
    fs::create_directory_symlink(root / "alpha", root / "link");
    vt::testing::WriteAll(root / "clip.mp4", "x");
    vt::testing::WriteAll(root / "notes", "x");
}

struct Listed {
    QString name;
    bool dots;
    bool browsable;
};

// FindNextFile makes the next entry current and returns whether more follow. The entry is
// therefore read after each call, even one that returned false, or the last would be lost. When
// FindFile finds nothing, the list stays empty.
std::vector<Listed> ListAll(CKivFileFind& find, const QString& pattern)
{
    std::vector<Listed> out;
    bool more = find.FindFile(pattern);
    while (more) {
        more = find.FindNextFile();
        out.push_back({find.GetFileName(), find.IsDots(), find.IsBrowsableFolder()});
    }
    return out;
}

class FileFindTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = vt::testing::FreshFolder();
        MakeTree(root);
    }
    // Gives the owner access again, since a folder without permissions cannot be opened by
    // whatever later deletes the tree.
    void TearDown() override { fs::permissions(root / "locked", fs::perms::owner_all); }
    fs::path root;
};

TEST_F(FileFindTest, ListsEveryEntryInNameOrderAndTellsBrowsableFolders)
{
    CKivFileFind find;
    const auto listed = ListAll(find, Q(root) + "/*.*");
    std::vector<QString> names;
    std::vector<QString> browsable;
    for (const Listed& l : listed) {
        names.push_back(l.name);
        if (l.browsable)
            browsable.push_back(l.name);
        EXPECT_EQ(l.dots, l.name == "." || l.name == "..") << l.name.toStdString();
    }
    // The dots come first and case does not count: by character codes "Beta" would stand before
    // "alpha".
    const std::vector<QString> expected{".", "..", ".hidden", "alpha", "Beta", "clip.mp4", "link", "locked", "notes"};
    EXPECT_EQ(names, expected);
    // Hidden, linked and unreadable folders, the dots and files are not browsed; running as root
    // reads every folder, so the locked one only counts where permissions hold.
    std::vector<QString> expectBrowsable{"alpha", "Beta"};
    if (::geteuid() == 0)
        expectBrowsable.push_back("locked");
    EXPECT_EQ(browsable, expectBrowsable);
}

TEST_F(FileFindTest, PatternsFilterAndTheLastEntryStaysReadable)
{
    CKivFileFind find;
    ASSERT_TRUE(find.FindFile(Q(root) + "/*.mp4"));
    // With a single match the first call already returns false, yet the entry is current. A
    // further call past the end leaves it in place.
    EXPECT_FALSE(find.FindNextFile());
    EXPECT_EQ(find.GetFileName(), "clip.mp4");
    EXPECT_EQ(find.GetFilePath(), Q(root) + "/clip.mp4");
    // For an entry of a listing the parsing path is the bare name; the shell folders below give a
    // full path.
    EXPECT_EQ(find.GetParsingPath(), "clip.mp4");
    EXPECT_FALSE(find.FindNextFile());
    EXPECT_EQ(find.GetFileName(), "clip.mp4");

    // A folder without a match and a folder that does not exist both fail at once in FindFile.
    EXPECT_FALSE(find.FindFile(Q(root) + "/*.avi"));
    EXPECT_FALSE(find.FindFile(Q(root / "missing") + "/*.*"));
}

TEST_F(FileFindTest, LooksUpOnePathWithoutWildcards)
{
    CKivFileFind find;
    // Without a wildcard the folder itself is the single result, not its contents. FindNextFile is
    // still needed to make it current.
    ASSERT_TRUE(find.FindFile(Q(root / "alpha")));
    find.FindNextFile();
    EXPECT_EQ(find.GetFileName(), "alpha");
    EXPECT_TRUE(find.IsBrowsableFolder());
    ASSERT_TRUE(find.FindFile(Q(root / ".hidden")));
    find.FindNextFile();
    EXPECT_FALSE(find.IsBrowsableFolder());
    ASSERT_TRUE(find.FindFile("/"));
    find.FindNextFile();
    EXPECT_TRUE(find.IsBrowsableFolder());
    EXPECT_FALSE(find.FindFile(Q(root / "gone")));
}

TEST_F(FileFindTest, SpecialFoldersHaveTheirNamesWhateverTheLanguage)
{
    fs::create_directories(root / "Desk" / "OnDesk");
    fs::create_directories(root / "Docs" / "Exports");
    // The paths are held outside the finder, which is created only afterwards, so they would
    // outlast this test if the last line did not replace them.
    KivSetSpecialFolderPaths(Q(root / "Desk"), Q(root / "Docs"));

    CKivFileFind find;
    // With a kind given, the result is current at once, without FindNextFile. The desktop shows a
    // fixed name although its folder is "Desk", while the documents folder shows its own name,
    // "Docs".
    ASSERT_TRUE(find.FindFile({}, CKivFileFind::Desktop));
    EXPECT_EQ(find.GetDisplayName(), "Desktop");
    EXPECT_FALSE(find.FindNextFile()); // a lookup, not an enumeration
    ASSERT_NE(find.GetItemIDList(), nullptr);
    EXPECT_EQ(find.GetItemIDList()->kind, CKivItemId::Desktop);

    ASSERT_TRUE(find.FindFile({}, CKivFileFind::Documents));
    EXPECT_EQ(find.GetDisplayName(), "Docs");
    EXPECT_EQ(find.GetParsingPath(), Q(root / "Docs"));
    // The finder is restarted from its own current folder. "Exports" is the only child, so the
    // first step already returns false.
    ASSERT_TRUE(find.FindChildFolders(find.GetShellFolder()));
    EXPECT_FALSE(find.FindNextFile());
    EXPECT_EQ(find.GetDisplayName(), "Exports");
    EXPECT_EQ(find.GetParsingPath(), Q(root / "Docs" / "Exports"));

    // The computer has no path of its own; its first child is the root folder, which serves as
    // both name and path.
    ASSERT_TRUE(find.FindFile({}, 7)); // any other kind is the computer
    EXPECT_EQ(find.GetDisplayName(), "Computer");
    EXPECT_TRUE(find.GetParsingPath().isEmpty());
    ASSERT_TRUE(find.FindChildFolders(find.GetShellFolder()));
    find.FindNextFile();
    EXPECT_EQ(find.GetDisplayName(), "/");
    EXPECT_EQ(find.GetParsingPath(), "/");
    EXPECT_EQ(find.GetRemovableFlag(), 0);

    KivSetSpecialFolderPaths({}, {});
}

TEST_F(FileFindTest, ShellChildrenSkipHiddenFoldersAndEndWithTheLastOneReadable)
{
    auto folder = std::make_shared<CKivShellFolder>(CKivShellFolder{{CKivItemId::Folder, Q(root)}});
    CKivFileFind find;
    ASSERT_TRUE(find.FindChildFolders(folder));
    std::vector<QString> names;
    // FindChildFolders returned true, so there is at least one child and the first step needs no
    // check.
    bool more = true;
    while (more) {
        more = find.FindNextFile();
        names.push_back(find.GetDisplayName());
        EXPECT_TRUE(find.IsBrowsableFolder());
        ASSERT_NE(find.GetShellFolder(), nullptr);
    }
    // Files, dots, links and hidden folders are left out here altogether, whereas FindFile lists
    // them and marks them as not browsable.
    std::vector<QString> expected{"alpha", "Beta"};
    if (::geteuid() == 0)
        expected.push_back("locked");
    EXPECT_EQ(names, expected);
    EXPECT_EQ(find.GetDisplayName(), expected.back());

    // Beta has no folders below it, so the search fails at its start instead of yielding an empty
    // round.
    auto empty = std::make_shared<CKivShellFolder>(CKivShellFolder{{CKivItemId::Folder, Q(root / "Beta")}});
    EXPECT_FALSE(find.FindChildFolders(empty));
}

} // namespace
