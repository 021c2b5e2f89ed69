// System tests: player test hosts on a real X server (Xvfb), a camera dragged with the mouse by
// xdotool from outside the processes. Between two players of one process the drop assigns the
// camera; a player of another process refuses the drag. They skip when Xvfb or xdotool is
// missing or the server does not start.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QMap>
#include <QPoint>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <unistd.h>

namespace {

class PlayerSystem : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        m_xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        if (m_xvfb.isEmpty() || m_xdotool.isEmpty())
            GTEST_SKIP() << "Xvfb or xdotool is not installed";
        for (int n = 101 + getpid() % 400; n < 1000 && m_display.isEmpty(); n += 7) {
            if (!QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) &&
                !QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
                m_display = QStringLiteral(":%1").arg(n);
        }
        m_server.start(m_xvfb, {m_display, QStringLiteral("-screen"), QStringLiteral("0"),
                                QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(m_display.mid(1));
        QElapsedTimer t;
        t.start();
        while (!QFileInfo::exists(socket) && t.elapsed() < 10000 && m_server.state() != QProcess::NotRunning)
            QThread::msleep(50);
        if (!QFileInfo::exists(socket))
            GTEST_SKIP() << "Xvfb does not start: " << m_server.readAllStandardError().toStdString();
    }
    void TearDown() override
    {
        for (QProcess* host : {&m_one, &m_other})
            if (host->state() != QProcess::NotRunning) {
                host->terminate();
                if (!host->waitForFinished(3000))
                    host->kill();
                host->waitForFinished(3000);
            }
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            m_server.waitForFinished(3000);
        }
    }

    // Starts a host with its players from at; their tiles' screen positions go to m_tiles under
    // the prefix.
    void Start(QProcess& host, const QString& prefix, const QString& at, int players)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        host.setProcessEnvironment(env);
        host.start(QStringLiteral(PLAYER_TESTHOST), {QStringLiteral("--title"), prefix, QStringLiteral("--at"), at,
                                                     QStringLiteral("--players"), QString::number(players)});
        QStringList lines;
        ASSERT_TRUE(WaitLine(host, QStringLiteral("ready"), &lines)) << host.readAllStandardError().toStdString();
        for (const QString& line : lines) {
            const QStringList f = line.split(u' ');
            if (f.size() == 5 && f[0] == u"tile")
                m_tiles[prefix + f[1] + u'.' + f[2]] = QPoint(f[3].toInt(), f[4].toInt());
        }
    }
    void Xdo(const QStringList& args)
    {
        QProcess xdo;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        xdo.setProcessEnvironment(env);
        xdo.start(m_xdotool, args);
        xdo.waitForFinished(10000);
    }
    void At(QPoint p, int settle)
    {
        Xdo({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())});
        QThread::msleep(settle);
    }
    // Presses on the drag point of a tile, moves past the start, over the target's middle with
    // a few motions for the position exchange, and releases: each step its own call.
    void DragCamera(QPoint fromTile, QPoint toTile)
    {
        const QPoint press = fromTile + QPoint(10, 8);
        At(press, 200);
        Xdo({QStringLiteral("mousedown"), QStringLiteral("1")});
        QThread::msleep(100);
        for (int d = 4; d <= 40; d += 4)
            At(press + QPoint(d, d), 30);
        for (int d = 0; d <= 20; d += 4)
            At(toTile + QPoint(60 + d, 60), 60);
        QThread::msleep(300);
        Xdo({QStringLiteral("mouseup"), QStringLiteral("1")});
    }
    static bool WaitLine(QProcess& host, const QString& text, QStringList* seen, int ms = 10000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            while (host.canReadLine()) {
                const QString line = QString::fromUtf8(host.readLine()).trimmed();
                seen->append(line);
                if (line == text || line.startsWith(text + u' '))
                    return true;
            }
            if (host.state() == QProcess::NotRunning)
                return false;
            host.waitForReadyRead(100);
        }
        return false;
    }

    QString m_xvfb, m_xdotool, m_display;
    QProcess m_server, m_one, m_other;
    QMap<QString, QPoint> m_tiles;
};

TEST_F(PlayerSystem, ACameraDraggedToAnotherPlayerOfTheProcessIsShownThere)
{
    ASSERT_NO_FATAL_FAILURE(Start(m_one, QStringLiteral("a"), QStringLiteral("20,20"), 2));
    QThread::msleep(300);
    DragCamera(m_tiles[QStringLiteral("a1.1")], m_tiles[QStringLiteral("a2.3")]);
    QStringList seen;
    const QString expected = QStringLiteral("assigned 2 3 /exports/host%1-1.qzt 1").arg(m_one.processId());
    EXPECT_TRUE(WaitLine(m_one, expected, &seen)) << seen.join(u'|').toStdString();
}

TEST_F(PlayerSystem, APlayerOfAnotherProcessRefusesTheDrag)
{
    ASSERT_NO_FATAL_FAILURE(Start(m_one, QStringLiteral("a"), QStringLiteral("20,20"), 1));
    ASSERT_NO_FATAL_FAILURE(Start(m_other, QStringLiteral("b"), QStringLiteral("20,400"), 1));
    QThread::msleep(300);
    DragCamera(m_tiles[QStringLiteral("a1.1")], m_tiles[QStringLiteral("b1.2")]);
    QStringList seen;
    EXPECT_TRUE(WaitLine(m_other, QStringLiteral("enter 1 refused"), &seen)) << seen.join(u'|').toStdString();
    // Nothing is assigned in the other process, however long it is given.
    EXPECT_FALSE(WaitLine(m_other, QStringLiteral("assigned"), &seen, 1500)) << seen.join(u'|').toStdString();
}

} // namespace
