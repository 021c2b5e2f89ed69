// What a scan lists of real folders, and which paths lie on a medium.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

#include "export/exportlock.h"
#include "export/folderscan.h"
#include "platform/base/nativepath.h"
#include "testsupport/files.h"

namespace fs = std::filesystem;
using namespace exportwatch;
using vt::testing::Q;

namespace {

// Scans real temporary folders and compares the returned set of paths with what should be listed.
// Tests lay out files, call ScanFolders with a kind (1 for exports, 0 for pictures) and a flag
// preset to true, which the scan clears when a folder cannot be read. Locks decide much of the
// outcome: a live lock hides its export, while an abandoned one makes the scan delete it.
// LeftExport plays the writer by holding the lock's descriptor, and closing that descriptor stands
// for the writer's death. The medium cases at the end compare path strings only and touch no disk.
QString Block(const fs::path& p)
{
    return QStringLiteral("blockformat://") + Q(p);
}

class Scan : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = vt::testing::FreshFolder();
        // CAM1.MP4 and shot.PNG test the case of extensions, busy.lck hides busy.qzt, and
        // c.qzt.part must fail because only its last extension counts.
        for (const char* name : {"a.qzt", "b.mp4", "CAM1.MP4", "notes.txt", "shot.jpg", "shot.PNG", "busy.qzt",
                                 "busy.lck", "noext", "c.qzt.part"})
            vt::testing::WriteAll(root / name, "x");
        fs::create_directories(root / "block1");
        // Must not show up as a block-format folder, unlike block1.
        fs::create_directories(root / ".hidden");
    }
    fs::path root;
};

TEST_F(Scan, ExportsListTheirFilesWithoutLockedOnesAndTheirSubFoldersAsBlockFormat)
{
    bool complete = true;
    // The scanned folder itself is not in the result; its own blockformat entry comes from
    // AddFolderEntries.
    const std::set<QString> files = ScanFolders(1, {Q(root)}, complete);
    EXPECT_TRUE(complete);
    // Extensions in any case, as the program opens them; "busy" has its lock file beside it.
    EXPECT_EQ(files,
              (std::set<QString>{Q(root / "CAM1.MP4"), Q(root / "a.qzt"), Q(root / "b.mp4"), Block(root / "block1")}));
}

TEST_F(Scan, AnExportBeingWrittenIsNotListedInAnyOfItsFilesWhateverDotsItsNameHas)
{
    fs::create_directories(root / "sub");
    // gate.north_%T1.lck hides gate.north_%T1.mp4 and its continuation gate.north_%T1-2.mp4, but
    // not %T2. Likewise cam.lck hides cam-2.mp4, while cam-x.mp4 and cam-.mp4 stay listed, since a
    // continuation needs a number after the dash.
    for (const char* name : {"gate.north_%T1.mp4", "gate.north_%T1-2.mp4", "gate.north_%T1.lck", "gate.north_%T2.mp4",
                             "cam-2.mp4", "cam-x.mp4", "cam-.mp4", "cam.lck"})
        vt::testing::WriteAll(root / "sub" / name, "x");
    bool complete = true;
    const std::set<QString> files = ScanFolders(1, {Q(root / "sub")}, complete);
    EXPECT_EQ(files, (std::set<QString>{Q(root / "sub" / "cam-.mp4"), Q(root / "sub" / "cam-x.mp4"),
                                        Q(root / "sub" / "gate.north_%T2.mp4")}));
}

TEST_F(Scan, PicturesListOnlyPictureFilesAndNoFolders)
{
    bool complete = true;
    EXPECT_EQ(ScanFolders(0, {Q(root)}, complete), (std::set<QString>{Q(root / "shot.PNG"), Q(root / "shot.jpg")}));
}

TEST_F(Scan, AFolderThatCannotBeReadIsSkippedAndLeavesTheScanIncomplete)
{
    bool complete = true;
    const QString missing = Q(root / "gone");
    const QString url = QStringLiteral("blockformat:///media/disk/export");
    // The missing folder comes first, to show that the scan goes on past it. block1 is readable
    // but empty, so it adds nothing and does not affect the flag.
    const std::set<QString> files = ScanFolders(1, {missing, Q(root / "block1"), url}, complete);
    EXPECT_FALSE(complete);
    EXPECT_EQ(files, std::set<QString>{url}) << "a block-format folder is listed as it stands";
}

TEST_F(Scan, AFileOpenForWritingIsNotListedUntilItIsClosed)
{
    const fs::path growing = root / "growing.mp4";
    const int fd = ::open(growing.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "head", 4), 4);
    // The bytes already written make no difference; the open write descriptor, held here by the
    // test's own process, is what keeps the file out.
    EXPECT_TRUE(IsOpenForWriting(Q(growing)));
    bool complete = true;
    EXPECT_FALSE(ScanFolders(1, {Q(root)}, complete).contains(Q(growing)));
    ::close(fd);
    EXPECT_FALSE(IsOpenForWriting(Q(growing)));
    EXPECT_TRUE(ScanFolders(1, {Q(root)}, complete).contains(Q(growing)));
}

// A camera's export as its writer leaves it: the lock it claimed and the files of its name,
// beside files of other names and a link of its name that it did not make.
struct LeftExport {
    // Claimed is held through lockFd like a running export's; Empty and OtherHost are plain files
    // that nobody holds open.
    enum Lock { Claimed, Empty, OtherHost };
    fs::path folder;
    // -1 means no descriptor is held, which both the destructor and Kill rely on.
    int lockFd = -1;
    LeftExport(const fs::path& f, Lock lock) : folder(f)
    {
        // The first six names belong to the export cam_%T1. cam_%T1.txt shares the name but not an
        // export's extension, and cam_%T10.mp4 merely begins with the same characters.
        for (const char* name : {"cam_%T1.mp4", "cam_%T1.m3u", "cam_%T1-2.mp4", "cam_%T1.qzt", "cam_%T1.001.qzd",
                                 "cam_%T1.ind", "cam_%T1.txt", "cam_%T10.mp4", "done.mp4"})
            vt::testing::WriteAll(folder / name, "x");
        fs::create_directories(folder / "sub");
        vt::testing::WriteAll(folder / "sub" / "outside.mp4", "kept");
        // A link with an export's name that leads out of the folder: cleaning up must remove
        // neither the link nor its target.
        fs::create_symlink(folder / "sub" / "outside.mp4", folder / "cam_%T1.asf");
        const fs::path lockFile = folder / "cam_%T1.lck";
        if (lock == Claimed) {
            int error = 0;
            lockFd = exportlock::Claim(Q(lockFile), &error);
            EXPECT_GE(lockFd, 0) << error;
        } else {
            // The second form has the heading of a real lock, but its host line names another
            // machine, so its pid tells nothing about processes here.
            vt::testing::WriteAll(lockFile, lock == Empty ? std::string()
                                                          : std::string(exportlock::kHeading) +
                                                                "\npid=1\nhost=elsewhere.example\nboot=x\n");
        }
    }
    ~LeftExport()
    {
        // Kill has already reset lockFd to -1, so the descriptor is not closed twice; a second
        // close could hit an unrelated file that had reused the number.
        if (lockFd >= 0)
            ::close(lockFd);
    }
    // The writer ends without letting go of its name, as a killed process does.
    void Kill() { ::close(std::exchange(lockFd, -1)); }
};

TEST_F(Scan, AnExportWhoseWriterIsGoneIsRemovedWithItsLockAndEverythingElseStays)
{
    const struct {
        const char* what;
        LeftExport::Lock lock;
        bool killed;
    } cases[] = {
        {"a writer that was killed", LeftExport::Claimed, true},
        {"a writer that still writes", LeftExport::Claimed, false},
        {"an empty lock, whose writer cannot be told", LeftExport::Empty, false},
        {"a lock of a writer on another host", LeftExport::OtherHost, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs its own folder, because files kept by one would change the listing of
        // the next.
        const fs::path folder = vt::testing::FreshFolder();
        LeftExport left(folder, c.lock);
        if (c.killed)
            left.Kill();
        // Asked before the scan, which deletes an abandoned lock.
        EXPECT_EQ(exportlock::IsAbandoned(Q(folder / "cam_%T1.lck")), c.killed);
        bool complete = true;
        const std::set<QString> files = ScanFolders(1, {Q(folder)}, complete);
        // The listing is the same in all four cases for different reasons: the killed writer's
        // files are deleted, the others are only hidden by their lock. The checks on disk below
        // tell these apart.
        EXPECT_EQ(files,
                  (std::set<QString>{Q(folder / "cam_%T10.mp4"), Q(folder / "done.mp4"), Block(folder / "sub")}));
        for (const char* name : {"cam_%T1.lck", "cam_%T1.mp4", "cam_%T1.m3u", "cam_%T1-2.mp4", "cam_%T1.qzt",
                                 "cam_%T1.001.qzd", "cam_%T1.ind"})
            EXPECT_EQ(fs::exists(folder / name), !c.killed) << name;
        // What is not of the export's name, or not made by it, stays.
        for (const char* name : {"cam_%T1.txt", "cam_%T10.mp4", "done.mp4"})
            EXPECT_TRUE(fs::exists(folder / name)) << name;
        // Looks at the link itself, whereas fs::exists would follow it to its target.
        EXPECT_TRUE(fs::is_symlink(folder / "cam_%T1.asf"));
        EXPECT_EQ(vt::testing::ReadAll(folder / "sub" / "outside.mp4"), "kept");
    }
}

// Names of bytes that are no UTF-8, as disks written by other systems hold them, on every road
// of a scan: a neighbour of another kind, a listed file, a locked one, a sub-folder, an export
// whose writer is gone, and a watched folder whose own name is no text.
TEST(ScanOfNamesThatAreNoText, ListsTheirFilesByTheirRealBytes)
{
    const QString root = vt::PathFromNative(vt::testing::FreshFolder());
    // The bytes E9 and F4 stand alone here, which UTF-8 does not allow, so the path survives only
    // if PathFromNative and NativePath undo each other exactly.
    const QString folder = root + u'/' + vt::PathFromNative(QByteArray("d\xe9p\xf4t"));
    ASSERT_EQ(::mkdir(vt::NativePath(folder).constData(), 0755), 0);
    auto make = [&](const QByteArray& name) {
        // O_EXCL makes creation fail if two different byte names were ever turned into the same
        // path.
        const int fd = ::open(vt::NativePath(folder + u'/' + vt::PathFromNative(name)).constData(),
                              O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0) << name.toStdString();
        ::close(fd);
    };
    for (const QByteArray& name : {QByteArray("caf\xe9.txt"), QByteArray("caf\xe9.qzt"), QByteArray("\xff\xfe.MP4"),
                                   QByteArray("bu\xdfy.qzt"), QByteArray("bu\xdfy.lck"), QByteArray("shot\x80.png")})
        make(name);
    ASSERT_EQ(::mkdir(vt::NativePath(folder + u'/' + vt::PathFromNative(QByteArray("sub\xe9"))).constData(), 0755), 0);
    {
        int error = 0;
        // Claimed and closed before the scan, so the scan meets an abandoned lock and must delete
        // files under such a name.
        const int fd = exportlock::Claim(folder + u'/' + vt::PathFromNative(QByteArray("g\xe9ne_%T1.lck")), &error);
        ASSERT_GE(fd, 0) << error;
        make("g\xe9ne_%T1.mp4");
        ::close(fd); // the writer dies holding its name
    }

    auto in = [&](const char* name) { return folder + u'/' + vt::PathFromNative(QByteArray(name)); };
    bool complete = true;
    const std::set<QString> exports = ScanFolders(1, {folder}, complete);
    EXPECT_TRUE(complete);
    EXPECT_EQ(exports, (std::set<QString>{in("caf\xe9.qzt"), in("\xff\xfe.MP4"),
                                          QStringLiteral("blockformat://") + in("sub\xe9")}));
    for (const QString& path : exports) {
        if (!path.startsWith(u"blockformat://")) {
            // Opening the way back from the listed text to the disk proves that the path still
            // names the real file, not a lookalike with replaced characters.
            EXPECT_EQ(::access(vt::NativePath(path).constData(), R_OK), 0) << vt::DisplayPath(path).toStdString();
        }
    }
    EXPECT_NE(::access(vt::NativePath(in("g\xe9ne_%T1.mp4")).constData(), F_OK), 0)
        << "what a dead writer left goes, whatever its name";
    EXPECT_NE(::access(vt::NativePath(in("g\xe9ne_%T1.lck")).constData(), F_OK), 0);
    EXPECT_EQ(ScanFolders(0, {folder}, complete), std::set<QString>{in("shot\x80.png")});
}

TEST_F(Scan, EveryExportFolderIsListedAsABlockFormatFolder)
{
    std::set<QString> files;
    // A plain folder gains the blockformat prefix, while one that already has it is not prefixed
    // again.
    AddFolderEntries(1, {Q(root), QStringLiteral("blockformat:///x")}, files);
    EXPECT_EQ(files, (std::set<QString>{Block(root), QStringLiteral("blockformat:///x")}));
    // The set is added to, not replaced, so its size stays 2 when a picture folder contributes
    // nothing.
    AddFolderEntries(0, {Q(root / "pictures")}, files);
    EXPECT_EQ(files.size(), 2u) << "picture folders are not block-format exports";
}

struct MediumCase {
    const char* path;
    const char* root;
    bool on;
};

class Medium : public ::testing::TestWithParam<MediumCase> {};

TEST_P(Medium, PathsLieOnAMediumByWholeComponents)
{
    const MediumCase& c = GetParam();
    EXPECT_EQ(IsOnMedium(QString::fromUtf8(c.path), QString::fromUtf8(c.root)), c.on) << c.path << " on " << c.root;
}

// /media/u/STICK2/a.qzt starts with the text /media/u/STICK, but a 2 follows instead of a slash,
// so it is off the medium. A trailing slash on the root and a blockformat prefix on the path make
// no difference, the root must match from the start of the path, and an empty root holds nothing.
INSTANTIATE_TEST_SUITE_P(Cases, Medium,
                         ::testing::Values(MediumCase{"/media/u/STICK", "/media/u/STICK", true},
                                           MediumCase{"/media/u/STICK/exports/a.qzt", "/media/u/STICK", true},
                                           MediumCase{"/media/u/STICK/a.qzt", "/media/u/STICK/", true},
                                           MediumCase{"blockformat:///media/u/STICK/x", "/media/u/STICK", true},
                                           MediumCase{"/media/u/STICK2/a.qzt", "/media/u/STICK", false},
                                           MediumCase{"blockformat:///media/u/STICK2", "/media/u/STICK", false},
                                           MediumCase{"/backup/media/u/STICK/a.qzt", "/media/u/STICK", false},
                                           MediumCase{"/media/u/STIC", "/media/u/STICK", false},
                                           MediumCase{"/media/u/STICK/a", "", false}));

} // namespace
