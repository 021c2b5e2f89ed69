// System tests: the test host on a real X server (Xvfb), driven from outside the process with
// xdotool, one test per family of interaction. The host prints the control's events on stdout.
// They skip when Xvfb or xdotool is missing or the server does not start.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

#include "branwel/branwel.h"
#include "testsupport/xserver.h"

namespace {

constexpr int kRow = 20, kLabelX = 27;

class BranwelSystem : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const QString why = x_.Start(1024, 768); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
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
        host.setProcessEnvironment(x_.Environment());
        host.start(
            QStringLiteral(BRANWEL_TESTHOST_PROGRAM),
            {QStringLiteral("--fixture"), fixture, QStringLiteral("--title"), title, QStringLiteral("--at"), at});
        ASSERT_TRUE(WaitLine(host, QStringLiteral("ready"))) << host.readAllStandardError().toStdString();
    }

    static void Stop(QProcess& host) { vt::testing::XServer::Stop(host); }

    void TearDown() override { Stop(host_); }

    QStringList Xdo(const QStringList& args) { return x_.Xdo(args).split(u'\n', Qt::SkipEmptyParts); }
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
        return vt::testing::WaitLine(host, text, &seen_, ms);
    }

    // Declared first, ended last: the hosts go before their display.
    vt::testing::XServer x_;
    QString title_, window_;
    QProcess host_;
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
