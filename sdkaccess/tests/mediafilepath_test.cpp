// Export-file names split into folder, title and known extension; extension replacement and
// file-name repair.
#include <gtest/gtest.h>

#include "sdkaccess/mediafilepath.h"

namespace {

// Table-driven and single tests of how a path string is taken apart and rebuilt. Each PathCase row
// feeds one run of the parameterised test, which builds a CMediaFilePath from the text and
// compares its public fields with the row. The later tests call FindMediaFileExtension,
// ReplaceExtension and ValidateFileName directly and share no state.
struct PathCase {
    const char16_t* text;
    const char16_t* folder;
    const char16_t* title;
    const char16_t* extension;
    bool block;
};

class MediaFilePathSplit : public ::testing::TestWithParam<PathCase> {};

TEST_P(MediaFilePathSplit, GivesFolderTitleAndKnownExtension)
{
    const PathCase& c = GetParam();
    const CMediaFilePath p(QString::fromUtf16(c.text));
    EXPECT_EQ(p.m_strPath, QString::fromUtf16(c.text));
    EXPECT_EQ(p.m_strFolder, QString::fromUtf16(c.folder));
    EXPECT_EQ(p.m_strTitle, QString::fromUtf16(c.title));
    EXPECT_EQ(p.m_strExtension, QString::fromUtf16(c.extension));
    EXPECT_EQ(p.m_bBlockFormat, c.block);
}

INSTANTIATE_TEST_SUITE_P(
    Names, MediaFilePathSplit,
    ::testing::Values(PathCase{u"C:\\exports\\cam.QZT", u"C:\\exports\\", u"cam", u".QZT", false},
                      PathCase{u"C:\\exports\\cam.qnt", u"C:\\exports\\", u"cam.qnt", u"", false},
                      PathCase{u"C:\\exports\\cam.dvr", u"C:\\exports\\", u"cam.dvr", u"", false},
                      PathCase{u"blockformat://C:\\exports\\block1", u"C:\\exports\\", u"block1", u"", true},
                      PathCase{u"/home/u/cam_%T1234.mp4", u"/home/u\\", u"cam_%T1234", u".mp4", false},
                      PathCase{u"name", u"name\\", u"", u"", false}, PathCase{u"", u"", u"", u"", false}));

TEST(MediaFileExtension, MatchesTheLastFourCharactersInAnyCase)
{
    // The result is an index into the known extensions, so 0 is a match and only -1 means none.
    EXPECT_EQ(FindMediaFileExtension(QStringLiteral(".bmp")), 0);
    EXPECT_EQ(FindMediaFileExtension(QStringLiteral("a.Ind")), 1);
    EXPECT_EQ(FindMediaFileExtension(QStringLiteral("picture.jpeg")), -1);
    // Three characters are too few to hold a dot and an extension, so a bare "qzt" does not match.
    EXPECT_EQ(FindMediaFileExtension(QStringLiteral("qzt")), -1);
}

TEST(MediaFileExtension, ReplacesOnlyAnExtensionOfTheSameLength)
{
    EXPECT_EQ(CMediaFilePath(QStringLiteral("/x/cam.qzt")).ReplaceExtension(QStringLiteral(".ind")),
              QStringLiteral("/x/cam.ind"));
    // The last four characters, "jpeg", do not start with a dot, so .ind is appended and the old
    // ending stays.
    EXPECT_EQ(CMediaFilePath(QStringLiteral("/x/pic.jpeg")).ReplaceExtension(QStringLiteral(".ind")),
              QStringLiteral("/x/pic.jpeg.ind"));
    EXPECT_EQ(CMediaFilePath(QStringLiteral("/x/cam")).ReplaceExtension(QStringLiteral(".ind")),
              QStringLiteral("/x/cam.ind"));
    // An empty path stays empty instead of turning into a bare ".ind".
    EXPECT_EQ(CMediaFilePath(QString()).ReplaceExtension(QStringLiteral(".ind")), QString());
}

TEST(FileNameValidation, ChecksWithoutChangingAndRepairsEveryBadCharacter)
{
    QString name = QStringLiteral("a:b?c");
    EXPECT_FALSE(ValidateFileName(name, false));
    EXPECT_EQ(name, QStringLiteral("a:b?c"));
    // The result tells whether the name was good on arrival, so a repairing call still returns
    // false; the next call, on "a_b_c", returns true.
    EXPECT_FALSE(ValidateFileName(name, true));
    EXPECT_EQ(name, QStringLiteral("a_b_c"));
    EXPECT_TRUE(ValidateFileName(name, true));

    // Control characters such as a tab are refused too, while the spaces and brackets below pass.
    QString tab = QStringLiteral("a\tb");
    EXPECT_FALSE(ValidateFileName(tab, false));
    QString fine = QStringLiteral("camera 1 (copy).qzt");
    EXPECT_TRUE(ValidateFileName(fine, false));
}

} // namespace
