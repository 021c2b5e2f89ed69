// The player copied beside a native export, run on a real X server (Xvfb) as the person who got
// the medium would run it: it opens the export it was copied beside and shows its picture, with
// its own libraries and plug-ins, not the build's. Skips when Xvfb, openbox, xdotool or ffmpeg is
// missing or the server does not start.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include "export/playercopy.h"
#include "qztgen.h"
#include "testsupport/plugins.h"
#include "testsupport/xsession.h"

using vt::testing::XSession;

TEST(CopiedPlayer, OpensTheExportItWasCopiedBesideWithItsOwnLibraries)
{
    const QString stage = QStringLiteral(VANTREL_STAGE_DIR);
    XSession session;
    if (const QString why = session.Start(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString clip = dir.filePath(QStringLiteral("clip.mp4"));
    const QString error = vt::testing::MakeMarkedClip(clip, dir.filePath(QStringLiteral("still.png")), 352, 288, 20);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    const QString exportFolder = dir.filePath(QStringLiteral("medium"));
    ASSERT_TRUE(QDir().mkpath(exportFolder));
    qztgen::Options o;
    o.input = clip.toStdString();
    o.output = (exportFolder + QStringLiteral("/Gate_%T1.qzt")).toStdString();
    o.baseFlags = 0x1;
    ASSERT_EQ(qztgen::Generate(o), 0);

    PlayerCopyOptions options;
    options.programTree = stage;
    options.isRemovableRoot = [](const QString&) { return false; };
    options.showError = [](UINT id) { ADD_FAILURE() << "error box " << id; };
    ASSERT_EQ(CopyPlayer(exportFolder, options), PlayerCopyResult::Copied);

    const QString copy = QDir(exportFolder).filePath(QStringLiteral("Vantrel"));
    // The program reads the registry of the tests' state folder, which it inherits: the archive
    // device is registered from the copy.
    ASSERT_TRUE(
        SUCCEEDED(vt::testing::RegisterServer(copy + QStringLiteral("/bin/Zolvo.Tarnix5.TavikA/libquendar.so"))));
    QProcess& viewer =
        session.Launch(copy + QStringLiteral("/bin/vantrel"), {exportFolder + QStringLiteral("/Gate_%T1.qzt")});

    QRect shown;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 60000 && viewer.state() != QProcess::NotRunning && shown.width() < 100) {
        shown = vt::testing::FindMarked(session.Grab());
        QThread::msleep(200);
    }
    ASSERT_GE(shown.width(), 100) << "no picture; the program said: " << viewer.readAll().toStdString();

    // What the running program has loaded of the program's own comes from the copy.
    QFile maps(QStringLiteral("/proc/%1/maps").arg(viewer.processId()));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QString loaded = QString::fromLocal8Bit(maps.readAll());
    const QString copied = QFileInfo(copy).canonicalFilePath();
    EXPECT_TRUE(loaded.contains(copied + QStringLiteral("/lib/libvantrel_export.so")));
    EXPECT_TRUE(loaded.contains(copied + QStringLiteral("/bin/Zolvo.Tarnix5.TavikA/libquendar.so")));
    EXPECT_FALSE(loaded.contains(QFileInfo(stage).canonicalFilePath() + u'/')) << loaded.toStdString();
}
