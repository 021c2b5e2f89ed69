// The test host: the control comes from the plug-in library by its ProgID, and the host reads
// the tree it filled back through the nodes.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include "branwel/branwel.h"

namespace {

// Copies the parent's environment and replaces one variable, so the child keeps its search paths.
// Call it before start(), since a QProcess passes its environment on at launch.
void Offscreen(QProcess& process)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
}

TEST(BranwelTestHost, EmbedsTheControlFromTheLibrary)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile fixture(dir.filePath(QStringLiteral("tree.txt")));
    ASSERT_TRUE(fixture.open(QIODevice::WriteOnly));
    // Writes one tab-separated record: depth, type, name, host, index. The %T1 in the names is no
    // place marker to arg(), so the later arg(index) leaves it alone.
    const auto line = [&](int depth, LONG type, const char* name, const char* host, int index) {
        fixture.write(QStringLiteral("%1\t%2\t%3\t%4\t%5\n").arg(depth).arg(type).arg(name, host).arg(index).toUtf8());
    };
    line(0, branwel::ExportFile, "Gate_%T1.qzt", "/e/Gate_%T1.qzt", 0);
    line(1, branwel::FileTrack, "Camera 1", "t1", 1);
    line(1, branwel::FileTrack, "Camera 2", "t2", 2);
    line(0, branwel::ExportFile, "Yard_%T1.qzt", "/e/Yard_%T1.qzt", 0);
    // Closing flushes the buffered records, so the other process reads a complete file.
    fixture.close();
    QProcess host;
    Offscreen(host);
    host.start(QStringLiteral(BRANWEL_TESTHOST_PROGRAM),
               {QStringLiteral("--fixture"), fixture.fileName(), QStringLiteral("--dump")});
    ASSERT_TRUE(host.waitForFinished(30000));
    EXPECT_EQ(host.exitCode(), 0) << host.readAllStandardError().toStdString();
    // One tab stands for each level of depth: the cameras, written with depth 1, come back below
    // their file.
    EXPECT_EQ(QString::fromUtf8(host.readAllStandardOutput()), "Gate_%T1.qzt\n\tCamera 1\n\tCamera 2\nYard_%T1.qzt\n");
}

TEST(BranwelTestHost, RefusesABadCommandLine)
{
    QProcess host;
    Offscreen(host);
    host.start(QStringLiteral(BRANWEL_TESTHOST_PROGRAM), {QStringLiteral("--what")});
    ASSERT_TRUE(host.waitForFinished(30000));
    // Exit code 2 tells a refusal from the 0 of a successful dump.
    EXPECT_EQ(host.exitCode(), 2);
}

} // namespace
