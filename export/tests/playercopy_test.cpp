/*
 * Checks copying the player's program tree into an export folder: what is copied, what it
 * replaces, when it is taken away again, and what the user is told on failure. The fixture builds
 * a small program tree and an empty export folder, and hands the copier options whose callbacks
 * only record what they are asked or told. Each fixture test changes the tree, the folder or the
 * removable answer first, then calls the copier and compares files, result, questions and error
 * boxes. Two tests do without the fixture: one asks about real paths whether they are removable
 * roots, the other copies the staged program and inspects it with ldd.
 */
#include "export/playercopy.h"

#include <vector>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "testsupport/program.h"

namespace {

// Creates the parent folders first, since opening a file for writing does not make them. A failed
// ASSERT here ends only this helper, not the test that called it, so the test runs on with the
// failure recorded.
void Put(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

// A file that cannot be opened reads as a marker text, so that it differs from an empty file in a
// comparison.
QByteArray Read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The files below a folder, relative, sorted.
QStringList Tree(const QString& root)
{
    // Lists files, hidden ones too, but no folders: an empty folder left behind does not show in a
    // comparison made with this.
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    // The iterator gives no fixed order, so sorting is what lets the result be compared with
    // kCopied.
    files.sort();
    return files;
}

// A program tree as the build stages it, with a development tool and a lock file that a copy
// leaves out.
class PlayerCopy : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(program.isValid() && exports.isValid());
        Put(Program("bin/vantrel"), "#!/bin/sh\necho player\n");
        // A file newly created by QFile is not executable. The bit is added here so that a test
        // can see whether the copy keeps it.
        QFile::setPermissions(Program("bin/vantrel"), QFile::permissions(Program("bin/vantrel")) |
                                                          QFileDevice::ExeOwner | QFileDevice::ExeUser);
        Put(Program("bin/qztgen"), "tool");
        Put(Program("bin/lang/de.strings"), "1387=Vantrel\n");
        Put(Program("bin/Zolvo.Tarnix5.Core/libtarnix.so"), QByteArray(5000, 't'));
        Put(Program("bin/Zolvo.Tarnix5.Core/vca_plugins/libplugin1.so"), "p");
        Put(Program("bin/Zolvo.Tarnix5.TavikA/libquendar.so"), "q");
        Put(Program("lib/libvt_base.so"), QByteArray(3000, 'b'));
        Put(Program("etc/registry/HKEY_CLASSES_ROOT.reg"), "hive");
        Put(Program("etc/registry/HKEY_CLASSES_ROOT.reg.lock"), "");
        options.programTree = program.path();
        // Records each folder asked about, so that a test can check both that the question was put
        // and that it was not. The answer is read when asked, so a test may set removable after
        // SetUp.
        options.isRemovableRoot = [this](const QString& folder) {
            asked.push_back(folder);
            return removable;
        };
        // Collects the ids in place of opening message boxes; an empty list means the user was
        // told nothing.
        options.showError = [this](UINT id) { boxes.push_back(id); };
    }
    QString Program(const char* relative) const { return QDir(program.path()).filePath(QString::fromUtf8(relative)); }
    QString Export(const char* relative) const { return QDir(exports.path()).filePath(QString::fromUtf8(relative)); }

    // Must stay in the order of a case-sensitive sort, because it is compared with Tree's result
    // as a list: "bin/Zolvo" comes before "bin/lang" since capitals sort before small letters. A
    // file added to SetUp that the copy should take belongs here too.
    const QStringList kCopied = {
        QStringLiteral("bin/Zolvo.Tarnix5.Core/libtarnix.so"),
        QStringLiteral("bin/Zolvo.Tarnix5.Core/vca_plugins/libplugin1.so"),
        QStringLiteral("bin/Zolvo.Tarnix5.TavikA/libquendar.so"),
        QStringLiteral("bin/lang/de.strings"),
        QStringLiteral("bin/vantrel"),
        QStringLiteral("etc/registry/HKEY_CLASSES_ROOT.reg"),
        QStringLiteral("lib/libvt_base.so"),
    };

    QTemporaryDir program;
    QTemporaryDir exports;
    PlayerCopyOptions options;
    bool removable = false;
    std::vector<QString> asked;
    std::vector<UINT> boxes;
};

} // namespace

TEST_F(PlayerCopy, TheProgramTreeItNeedsToRunIsCopiedAsTheFolderVantrel)
{
    EXPECT_EQ(CopyPlayer(exports.path(), options), PlayerCopyResult::Copied);
    EXPECT_EQ(Tree(Export("Vantrel")), kCopied);
    for (const QString& file : kCopied)
        EXPECT_EQ(Read(Export("Vantrel/") + file), Read(QDir(program.path()).filePath(file))) << file.toStdString();
    EXPECT_TRUE(QFileInfo(Export("Vantrel/bin/vantrel")).isExecutable());
    // Hidden entries are included so that a leftover staging folder would show even under a dotted
    // name.
    EXPECT_EQ(QDir(exports.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("Vantrel")})
        << "no staging folder and no autorun file beside it";
    EXPECT_TRUE(boxes.empty());
    // The question is put once, about the export folder itself with its path cleaned, not about
    // the copy below it.
    EXPECT_EQ(asked, std::vector<QString>{QDir::cleanPath(exports.path())});
    // 22 + 13 + 5000 + 1 + 1 + 3000 + 4 bytes: the player script, the strings, the two core files,
    // the archive device, the base library and the hive. The tool left out of the copy is left out
    // of the sum too.
    EXPECT_EQ(PlayerCopyBytes(options), 8041); // the seven files above
    EXPECT_EQ(ExistingPlayerCopyBytes(exports.path()), PlayerCopyBytes(options));
}

// A copy this process made for an export that then failed goes with it, unless the folder holds
// a native export it serves or a copy was there before.
TEST_F(PlayerCopy, OnlyAFreshCopyThatServesNoExportGoesWithAFailedExport)
{
    // The first two flags set the folder up before the copy; the last is what the removal should
    // answer. The copy goes only when both are false.
    struct Row {
        const char* label;
        bool earlierCopy;
        bool otherExport;
        bool removed;
    };
    const Row rows[] = {
        {"made for the export alone", false, false, true},
        {"beside another native export", false, true, false},
        {"in place of an earlier copy", true, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString copy = QDir(folder.path()).filePath(QStringLiteral("Vantrel"));
        if (r.earlierCopy)
            Put(copy + QStringLiteral("/bin/vantrel"), "an earlier player");
        // The capital extension is deliberate here: the archive has to be recognised whatever the
        // case of its ending.
        if (r.otherExport)
            Put(QDir(folder.path()).filePath(QStringLiteral("Gate_%T1.QZT")), "another export");
        ASSERT_EQ(CopyPlayer(folder.path(), options), PlayerCopyResult::Copied);
        EXPECT_EQ(RemoveUnusedPlayerCopy(folder.path()), r.removed);
        EXPECT_EQ(QFileInfo::exists(copy), !r.removed);
        // A second request is refused in each row, including the one where the first removed the
        // copy, so a copy is given up only once.
        EXPECT_FALSE(RemoveUnusedPlayerCopy(folder.path())) << "asked once more";
    }
    // A copy this process did not make is never taken.
    Put(Export("Vantrel/bin/vantrel"), "the user's");
    // No copy was made into this folder in this test, so the player in it counts as the user's
    // own.
    EXPECT_FALSE(RemoveUnusedPlayerCopy(exports.path()));
    EXPECT_EQ(Read(Export("Vantrel/bin/vantrel")), QByteArray("the user's"));
}

TEST_F(PlayerCopy, TheRootOfARemovableMediumAlsoGetsTheAutorunFile)
{
    removable = true;
    EXPECT_EQ(CopyPlayer(exports.path(), options), PlayerCopyResult::CopiedWithAutorun);
    const QByteArray autorun = Read(Export("autorun.inf"));
    // 29 characters of two bytes each: 9 for the section, 16 for the open line and two line ends
    // of 2.
    EXPECT_EQ(autorun.size(), 58);
    // The length is passed because the text holds zero bytes, at the first of which a plain C
    // string would end.
    EXPECT_EQ(autorun.left(6), QByteArray("[\0a\0u\0", 6)) << "UTF-16LE without a byte-order mark";
    EXPECT_EQ(QString::fromUtf16(reinterpret_cast<const char16_t*>(autorun.constData()), autorun.size() / 2),
              QStringLiteral("[autorun]\r\nopen=Vantrel.exe\r\n"));
    EXPECT_TRUE(QFileInfo::exists(Export("Vantrel/bin/vantrel")));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(PlayerCopy, ReadOnlyFilesOfAnEarlierExportAreReplaced)
{
    removable = true;
    Put(Export("Vantrel/bin/vantrel"), "old player");
    // The new program tree has no such library, so its absence afterwards proves that the old copy
    // was replaced and not merely written over.
    Put(Export("Vantrel/lib/libgone.so"), "old library");
    Put(Export("autorun.inf"), "old autorun");
    for (const char* f : {"Vantrel/bin/vantrel", "Vantrel/lib/libgone.so", "autorun.inf"})
        QFile::setPermissions(Export(f), QFileDevice::ReadOwner | QFileDevice::ReadGroup);
    // Removing an entry needs write permission on its folder, not on the file, so taking it from
    // the folders is what makes the old copy hard to clear away.
    for (const char* d : {"Vantrel/bin", "Vantrel/lib", "Vantrel"})
        QFile::setPermissions(Export(d), QFileDevice::ReadOwner | QFileDevice::ExeOwner);

    EXPECT_EQ(CopyPlayer(exports.path(), options), PlayerCopyResult::CopiedWithAutorun);
    EXPECT_EQ(Tree(Export("Vantrel")), kCopied) << "the earlier copy is gone as a whole";
    EXPECT_EQ(Read(Export("Vantrel/bin/vantrel")), Read(Program("bin/vantrel")));
    EXPECT_EQ(Read(Export("autorun.inf")), AutoRunContent());
    EXPECT_TRUE(boxes.empty());
}

// The new copy must be complete before the old one is given up. The link to a missing target makes
// one file of the tree unreadable, and the earlier player must survive that untouched.
TEST_F(PlayerCopy, AFailedCopyLeavesTheEarlierCopyAsItWasAndSaysSo)
{
    Put(Export("Vantrel/bin/vantrel"), "earlier player");
    // A library that cannot be read breaks the copy half-way.
    ASSERT_TRUE(QFile::link(Program("lib/missing-target.so"), Program("lib/libzz_broken.so")));

    EXPECT_EQ(CopyPlayer(exports.path(), options), PlayerCopyResult::CopyFailed);
    EXPECT_EQ(boxes, std::vector<UINT>{IDS_PLAYER_COPY_FAILED});
    EXPECT_EQ(Tree(Export("Vantrel")), QStringList{QStringLiteral("bin/vantrel")});
    EXPECT_EQ(Read(Export("Vantrel/bin/vantrel")), QByteArray("earlier player"));
    EXPECT_EQ(QDir(exports.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("Vantrel")})
        << "nothing half-written is left";
    // The removable question comes after a successful copy, so a failed one never reaches it.
    EXPECT_TRUE(asked.empty()) << "no autorun file without a copy";
}

// Only the player itself is taken out of the tree; its libraries stay. That one file decides
// whether there is a program to copy, and without it nothing is written and no box appears.
TEST_F(PlayerCopy, AMissingProgramIsOnlyTraced)
{
    ASSERT_TRUE(QFile::remove(Program("bin/vantrel")));
    EXPECT_EQ(CopyPlayer(exports.path(), options), PlayerCopyResult::ProgramMissing);
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(QDir(exports.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

TEST_F(PlayerCopy, AnAutorunFileThatCannotBeWrittenSaysSoAndKeepsWhatWasThere)
{
    removable = true;
    // A folder in the autorun file's place cannot be replaced by a file.
    Put(Export("autorun.inf/keep"), "kept");
    EXPECT_EQ(CopyPlayer(exports.path(), options), PlayerCopyResult::AutorunFailed);
    EXPECT_EQ(boxes, std::vector<UINT>{IDS_AUTORUN_FAILED});
    EXPECT_EQ(Read(Export("autorun.inf/keep")), QByteArray("kept"));
    EXPECT_TRUE(QFileInfo::exists(Export("Vantrel/bin/vantrel"))) << "the copy stays";

    // Emptied so that the next check counts only the box raised by the direct call, which reports
    // its own failure without a copy before it.
    boxes.clear();
    EXPECT_FALSE(CreateAutoRun(Export("no-such-folder"), options));
    EXPECT_EQ(boxes, std::vector<UINT>{IDS_AUTORUN_FAILED});
}

TEST(RemovableVolume, OnlyTheMountPointOfARemovableDeviceCounts)
{
    QTemporaryDir dir;
    EXPECT_FALSE(IsRemovableVolumeRoot(dir.path())) << "a folder that is no mount point";
    EXPECT_FALSE(IsRemovableVolumeRoot(dir.filePath(QStringLiteral("missing"))));
    EXPECT_FALSE(IsRemovableVolumeRoot(QStringLiteral("/proc"))) << "a mount point of no block device";
}

// The copy of the staged program runs from where it was copied: its libraries resolve inside
// the copy, not in the build's tree.
TEST(PlayerCopyOfTheStage, TheCopiedProgramFindsItsLibrariesInTheCopy)
{
    const QString stage = QStringLiteral(VANTREL_STAGE_DIR);
    if (!QFileInfo(stage + QStringLiteral("/bin/vantrel")).isExecutable())
        GTEST_SKIP() << "the program is not built in " << stage.toStdString();
    QTemporaryDir exports;
    PlayerCopyOptions options;
    options.programTree = stage;
    options.isRemovableRoot = [](const QString&) { return false; };
    ASSERT_EQ(CopyPlayer(exports.path(), options), PlayerCopyResult::Copied);
    const QString copied = exports.filePath(QStringLiteral("Vantrel/bin/vantrel"));
    // ldd lists where the loader would find each library, without needing a display or starting
    // the player.
    const vt::testing::ProgramRun ldd = vt::testing::RunProgram(QStringLiteral("ldd"), {copied});
    ASSERT_EQ(ldd.exitCode, 0);
    const QString out = QString::fromLocal8Bit(ldd.output);
    EXPECT_FALSE(out.contains(QStringLiteral("not found"))) << out.toStdString();
    // Every library of the program's own resolves inside the copy.
    const QString copiedLib = QFileInfo(exports.filePath(QStringLiteral("Vantrel/lib"))).canonicalFilePath();
    int own = 0;
    for (const QString& line : out.split(u'\n')) {
        // A resolved line reads "name => path (address)". Lines without an arrow, such as the
        // loader's own, are passed over, as are libraries the stage's lib folder does not hold,
        // which belong to the system.
        const qsizetype arrow = line.indexOf(QStringLiteral(" => "));
        if (arrow < 0 || !QFileInfo::exists(QDir(stage).filePath(QStringLiteral("lib/") + line.left(arrow).trimmed())))
            continue;
        // Skips the four characters of the arrow with its spaces and cuts the path at the next
        // space, before the address.
        const QString resolved = line.mid(arrow + 4).section(u' ', 0, 0);
        EXPECT_EQ(QFileInfo(resolved).canonicalPath(), copiedLib) << line.toStdString();
        ++own;
    }
    // Guards the loop above: had no line matched, its checks would have passed without testing
    // anything. At least six own libraries must have been seen.
    EXPECT_GT(own, 5) << out.toStdString();
}

// The target lies below a folder that is itself copied. The copy must leave out the export folder,
// or it would take in the archive and its own growing output; comparing with kCopied shows neither
// got in.
TEST_F(PlayerCopy, AnExportFolderInsideTheProgramTreeIsNotCopiedIntoItself)
{
    const QString inside = Program("lib/exports");
    ASSERT_TRUE(QDir().mkpath(inside));
    Put(inside + QStringLiteral("/Gate_%T1.qzt"), "archive");
    EXPECT_EQ(CopyPlayer(inside, options), PlayerCopyResult::Copied);
    EXPECT_EQ(Tree(inside + QStringLiteral("/Vantrel")), kCopied);
}
