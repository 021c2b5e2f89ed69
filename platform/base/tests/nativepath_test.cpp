// File names of any bytes: listed, shown and opened by the bytes the file system holds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include <QFileInfo>
#include <QTemporaryDir>

#include "platform/base/nativepath.h"

namespace {

// A name as the file system holds it, and the text DisplayPath must make of it.
struct NameCase {
    QByteArray bytes;
    QString shown;
};

class NativeNames : public ::testing::TestWithParam<NameCase> {};

// Each name goes to text once, and that one text must give back the same bytes through NativePath
// and FsPath, while DisplayPath may differ from the name because it is meant for reading.
TEST_P(NativeNames, RoundTripByteForByteAndShowWhatIsNoTextAsEscapes)
{
    const QString text = vt::PathFromNative(GetParam().bytes);
    EXPECT_EQ(vt::NativePath(text), GetParam().bytes);
    EXPECT_EQ(vt::FsPath(text).native(), GetParam().bytes.toStdString());
    EXPECT_EQ(vt::DisplayPath(text), GetParam().shown);
}

// Byte E9 alone travels as U+DCE9. The last case, ED B3 A9, is what that same surrogate would look
// like encoded as UTF-8; were it decoded as one character, two different names would share one
// text. It is therefore kept as three separate escaped bytes.
INSTANTIATE_TEST_SUITE_P(Bytes, NativeNames,
                         ::testing::Values(NameCase{"plain.qzt", QStringLiteral("plain.qzt")},
                                           NameCase{"caf\xc3\xa9.qzt", QStringLiteral("caf\u00e9.qzt")},
                                           NameCase{"\xf0\x9f\x8e\xa5 cam", QString::fromUtf8("\xf0\x9f\x8e\xa5 cam")},
                                           // Its second half lies where escapes do: it is a character all the same.
                                           NameCase{"\xf0\x9f\x92\xa9.mp4", QString::fromUtf8("\xf0\x9f\x92\xa9.mp4")},
                                           // Latin-1, as older systems write it.
                                           NameCase{"caf\xe9.txt", QStringLiteral("caf\\xE9.txt")},
                                           // A cut sequence, a stray continuation, an overlong slash, an encoded
                                           // surrogate and a code point beyond Unicode: none of them is text.
                                           NameCase{"a\xe2\x82", QStringLiteral("a\\xE2\\x82")},
                                           NameCase{"\x80x", QStringLiteral("\\x80x")},
                                           NameCase{"\xc0\xaf", QStringLiteral("\\xC0\\xAF")},
                                           NameCase{"\xed\xa0\x80", QStringLiteral("\\xED\\xA0\\x80")},
                                           NameCase{"\xf4\x90\x80\x80", QStringLiteral("\\xF4\\x90\\x80\\x80")},
                                           NameCase{"\xff\xfe", QStringLiteral("\\xFF\\xFE")},
                                           // Control characters are text, but a name shown must stay on its line.
                                           NameCase{"new\nline\t.qzt", QStringLiteral("new\\nline\\t.qzt")},
                                           NameCase{"a\rb\x01\x7f", QStringLiteral("a\\rb\\x01\\x7F")},
                                           // The bytes of an escape as a name of its own stay apart from it.
                                           NameCase{"\xed\xb3\xa9", QStringLiteral("\\xED\\xB3\\xA9")}));

TEST(NativeNames, TextThatIsNoEscapeEncodesAsUtf8)
{
    // The literal is split after \xbc because a hex escape swallows every hex digit that follows,
    // and the b and e of "ber" are such digits.
    EXPECT_EQ(vt::NativePath(QStringLiteral("Kamera \u00fcber")), QByteArray("Kamera \xc3\xbc"
                                                                             "ber"));
    // The lone byte E9 is Latin-1 for the letter that UTF-8 writes as C3 A9. Turning one into the
    // other would name a different file.
    EXPECT_NE(vt::NativePath(vt::PathFromNative(QByteArray("caf\xe9"))), QByteArray("caf\xc3\xa9"));
}

TEST(NativeNames, ListFolderGivesNamesThatOpenTheirFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray folder = dir.path().toUtf8();
    // Two of the names read alike to a person but differ in bytes, so both can exist in one folder
    // and both must be listed.
    const std::vector<QByteArray> made = {"caf\xe9.txt", "caf\xc3\xa9.qzt", "\xff.mp4"};
    for (const QByteArray& name : made) {
        const int fd = ::open((folder + '/' + name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        // Each file holds its own name as content, which makes the sizes 8, 9 and 5 bytes. The
        // size found by stat below then tells which file a name really opened.
        ASSERT_EQ(::write(fd, name.constData(), size_t(name.size())), name.size());
        ::close(fd);
    }
    std::vector<QString> names;
    ASSERT_TRUE(vt::ListFolder(dir.path(), names));
    ASSERT_EQ(names.size(), made.size());
    for (const QByteArray& name : made) {
        // The listing has no fixed order, so each expected name is searched for; with the equal
        // count checked above, no extra name can hide.
        const QString text = vt::PathFromNative(name);
        EXPECT_NE(std::find(names.begin(), names.end(), text), names.end()) << vt::DisplayPath(text).toStdString();
        struct stat st {};
        ASSERT_EQ(::stat(vt::NativePath(dir.path() + u'/' + text).constData(), &st), 0);
        EXPECT_EQ(st.st_size, name.size());
    }
}

TEST(NativeNames, ListFolderTellsFoldersAndLinksToThemFromFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray folder = dir.path().toUtf8();
    // The folder's name is not valid UTF-8, so following the link to it also has to work by raw
    // bytes.
    ASSERT_EQ(::mkdir((folder + "/sub\xe9").constData(), 0755), 0);
    ASSERT_EQ(::symlink((folder + "/sub\xe9").constData(), (folder + "/link").constData()), 0);
    // The target does not exist. The entry must still be listed, and as no folder, since following
    // it leads nowhere.
    ASSERT_EQ(::symlink((folder + "/gone").constData(), (folder + "/dangling").constData()), 0);
    const int fd = ::open((folder + "/file\xff").constData(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    std::vector<vt::FolderEntry> entries;
    ASSERT_TRUE(vt::ListFolder(dir.path(), entries));
    // Keyed by bytes, so the comparison does not depend on the order of the listing, and comparing
    // the whole map also catches a stray "." or "..".
    std::map<QByteArray, bool> folders;
    for (const vt::FolderEntry& e : entries)
        folders[vt::NativePath(e.name)] = e.isDir;
    EXPECT_EQ(folders, (std::map<QByteArray, bool>{
                           {"sub\xe9", true}, {"link", true}, {"dangling", false}, {"file\xff", false}}));
}

TEST(NativeNames, ListFolderTellsAFolderThatCannotBeListed)
{
    std::vector<QString> names;
    EXPECT_FALSE(vt::ListFolder(QStringLiteral("/nonexistent-folder-for-a-test"), names));
    EXPECT_TRUE(names.empty());
}

TEST(NativeNames, ARelativeNameBecomesAbsoluteWithItsBytes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The working folder belongs to the whole process, so it is noted here and restored before the
    // results are checked; a failed check then leaves later tests where they started.
    const QByteArray before = vt::NativePath(vt::AbsolutePath(QStringLiteral(".")));
    ASSERT_EQ(::chdir(dir.path().toUtf8().constData()), 0);
    const QString name = vt::PathFromNative(QByteArray("sub/../caf\xe9.qzt"));
    const QString absolute = vt::AbsolutePath(name);
    EXPECT_EQ(::chdir(before.constData()), 0);
    // No folder "sub" was made, so "sub/.." has to be removed by working on the text. The expected
    // side is canonical because the system reports the working folder with links resolved, while
    // the temporary path may contain some.
    EXPECT_EQ(vt::NativePath(absolute), QFileInfo(dir.path()).canonicalFilePath().toUtf8() + "/caf\xe9.qzt");
    // An absolute name ignores the working folder but is still cleaned: the "." and the doubled
    // slash go, the byte FF stays.
    EXPECT_EQ(vt::AbsolutePath(vt::PathFromNative(QByteArray("/a/./b\xff//c"))),
              vt::PathFromNative(QByteArray("/a/b\xff/c")));
}

} // namespace
