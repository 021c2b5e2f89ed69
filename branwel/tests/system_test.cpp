// System tests: the test host on a real X server (Xvfb), driven from outside the process with
// xdotool, one test per family of interaction. The host prints the control's events on stdout.
// They skip when Xvfb or xdotool is missing or the server does not start.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

#include "branwel/branwel.h"

namespace {

constexpr int kRow = 20, kLabelX = 27;

class BranwelSystem : public ::testing::Test {
protected:
    void SetUp() override
    {
        xvfb_ = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        xdotool_ = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        if (xvfb_.isEmpty() || xdotool_.isEmpty())
            GTEST_SKIP() << "Xvfb or xdotool is not installed";
        // A display number of our own, free when its socket does not exist.
        for (int n = 100 + getpid() % 400; n < 1000 && display_.isEmpty(); n += 7) {
            if (!QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) &&
                !QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
                display_ = QStringLiteral(":%1").arg(n);
        }
        server_.start(xvfb_, {display_, QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1024x768x24"),
                              QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(display_.mid(1));
        QElapsedTimer t;
        t.start();
        while (!QFileInfo::exists(socket) && t.elapsed() < 10000 && server_.state() != QProcess::NotRunning)
            QThread::msleep(50);
        if (!QFileInfo::exists(socket))
            GTEST_SKIP() << "Xvfb does not start: " << server_.readAllStandardError().toStdString();
        ASSERT_TRUE(dir_.isValid());
        QFile fixture(dir_.filePath(QStringLiteral("tree.txt")));
        ASSERT_TRUE(fixture.open(QIODevice::WriteOnly));
        fixture.write("0\t131072\tGate.qzt\t/e/Gate.qzt\t0\n1\t262144\tCamera 1\tt1\t1\n"
                      "0\t131072\tYard.qzt\t/e/Yard.qzt\t0\n0\t16\tSiren\tdev\t2\n");
        fixture.close();
        title_ = QStringLiteral("BranwelTestHost%1").arg(getpid());
        ASSERT_NO_FATAL_FAILURE(StartHost(host_, fixture.fileName(), title_, QStringLiteral("40,40")));
        const QStringList found =
            Xdo({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--name"), title_});
        ASSERT_FALSE(found.isEmpty()) << "the host's window is not found";
        window_ = found.first();
    }

    void StartHost(QProcess& host, const QString& fixture, const QString& title, const QString& at)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display_);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        host.setProcessEnvironment(env);
        host.start(QStringLiteral(BRANWEL_TESTHOST), {QStringLiteral("--fixture"), fixture, QStringLiteral("--title"),
                                                      title, QStringLiteral("--at"), at});
        ASSERT_TRUE(WaitLine(host, QStringLiteral("ready"))) << host.readAllStandardError().toStdString();
    }

    static void Stop(QProcess& host)
    {
        if (host.state() != QProcess::NotRunning) {
            host.terminate();
            if (!host.waitForFinished(3000))
                host.kill();
            host.waitForFinished(3000);
        }
    }

    void TearDown() override
    {
        Stop(host_);
        if (server_.state() != QProcess::NotRunning) {
            server_.terminate();
            server_.waitForFinished(3000);
        }
    }

    QStringList Xdo(QStringList args)
    {
        QProcess xdo;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display_);
        xdo.setProcessEnvironment(env);
        xdo.start(xdotool_, args);
        xdo.waitForFinished(10000);
        return QString::fromUtf8(xdo.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    }
    void At(int x, int y, int settle = 200) { At(window_, x, y, settle); }
    void At(const QString& window, int x, int y, int settle = 200)
    {
        Xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(x), QString::number(y)});
        QThread::msleep(settle);
    }
    // Waits for the line text of the host, or a line that continues it after a blank; the
    // lines before it are dropped.
    bool WaitLine(const QString& text, int ms = 10000) { return WaitLine(host_, text, ms); }
    bool WaitLine(QProcess& host, const QString& text, int ms = 10000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            while (host.canReadLine()) {
                const QString line = QString::fromUtf8(host.readLine()).trimmed();
                seen_ << line;
                if (line == text || line.startsWith(text + u' '))
                    return true;
            }
            if (host.state() == QProcess::NotRunning)
                return false;
            host.waitForReadyRead(100);
        }
        return false;
    }

    QString xvfb_, xdotool_, display_, title_, window_;
    QProcess server_, host_;
    QTemporaryDir dir_;
    QStringList seen_;
};

TEST_F(BranwelSystem, ClickSelectsAnItem)
{
    At(kLabelX, kRow + kRow / 2);
    Xdo({QStringLiteral("click"), QStringLiteral("1")});
    EXPECT_TRUE(WaitLine(QStringLiteral("event 2"))) << seen_.join(u'|').toStdString();
    EXPECT_TRUE(WaitLine(QStringLiteral("event 19 Yard.qzt"))) << seen_.join(u'|').toStdString();
}

TEST_F(BranwelSystem, DoubleClickAsksForTheDefaultAction)
{
    At(kLabelX, kRow / 2);
    Xdo({QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("--delay"),
         QStringLiteral("80"), QStringLiteral("1")});
    EXPECT_TRUE(WaitLine(QStringLiteral("event 3 Gate.qzt"))) << seen_.join(u'|').toStdString();
}

TEST_F(BranwelSystem, RightClickOpensTheMenu)
{
    At(kLabelX, kRow / 2);
    Xdo({QStringLiteral("click"), QStringLiteral("3")});
    ASSERT_TRUE(WaitLine(QStringLiteral("event 23 Gate.qzt"))) << seen_.join(u'|').toStdString();
    // Properties is the last entry of a file's menu.
    QThread::msleep(300);
    Xdo({QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Down"),
         QStringLiteral("Return")});
    EXPECT_TRUE(WaitLine(QStringLiteral("event 12 Gate.qzt"))) << seen_.join(u'|').toStdString();
}

// A relay dragged from one host process onto a view of another: the block travels through XDND
// under the control's MIME type and the second host makes the reference. Each step is its own
// xdotool call with a pause: Qt starts the drag loop only once it has seen a motion past the
// start distance, and the drop needs the target's XdndStatus answer to a position first; one
// chained "mousedown mousemove mouseup" releases the button before the loop runs.
TEST_F(BranwelSystem, DragBetweenTwoHostsMakesAReference)
{
    QFile fixture(dir_.filePath(QStringLiteral("views.txt")));
    ASSERT_TRUE(fixture.open(QIODevice::WriteOnly));
    fixture.write("0\t1\thall\tv-hall\t0\n0\t1\tyard\tv-yard\t0\n");
    fixture.close();
    QProcess target;
    const QString title = title_ + QStringLiteral("Views");
    // Side by side, not overlapping: there is no window manager to place them.
    ASSERT_NO_FATAL_FAILURE(StartHost(target, fixture.fileName(), title, QStringLiteral("500,40")));
    const QStringList found =
        Xdo({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--name"), title});
    ASSERT_FALSE(found.isEmpty()) << "the second host's window is not found";
    const QString views = found.first();
    QThread::msleep(300);

    At(kLabelX, 2 * kRow + kRow / 2); // Siren
    Xdo({QStringLiteral("mousedown"), QStringLiteral("1")});
    QThread::msleep(100);
    for (int x = kLabelX + 4; x <= kLabelX + 40; x += 4)
        At(x, 2 * kRow + kRow / 2, 30);
    // Over hall in the second host, with a few motions for the position and status exchange.
    for (int y = 4; y <= kRow / 2; y += 2)
        At(views, kLabelX, y, 60);
    QThread::msleep(300);
    Xdo({QStringLiteral("mouseup"), QStringLiteral("1")});
    const bool dropped = WaitLine(target, QStringLiteral("event 5 hall"));
    Stop(target);
    EXPECT_TRUE(dropped) << seen_.join(u'|').toStdString() << target.readAllStandardError().toStdString();
}

} // namespace
