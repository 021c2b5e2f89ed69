// System tests: player test hosts on a real X server (Xvfb), a camera dragged with the mouse by
// xdotool from outside the processes. Between two players of one process the drop assigns the
// camera; a player of another process refuses the drag. They skip when Xvfb or xdotool is
// missing or the server does not start.
#include <gtest/gtest.h>

#include <QMap>
#include <QPoint>
#include <QProcess>
#include <QThread>

#include "testsupport/xserver.h"

namespace {

using vt::testing::WaitLine;

class PlayerSystem : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const QString why = m_x.Start(1280, 800); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
    }
    void TearDown() override
    {
        vt::testing::XServer::Stop(m_one);
        vt::testing::XServer::Stop(m_other);
    }

    // Starts a host with its players from at; their tiles' screen positions go to m_tiles under
    // the prefix.
    void Start(QProcess& host, const QString& prefix, const QString& at, int players)
    {
        host.setProcessEnvironment(m_x.Environment());
        host.start(QStringLiteral(PLAYER_TESTHOST_PROGRAM),
                   {QStringLiteral("--title"), prefix, QStringLiteral("--at"), at, QStringLiteral("--players"),
                    QString::number(players)});
        QStringList lines;
        ASSERT_TRUE(WaitLine(host, QStringLiteral("ready"), &lines)) << host.readAllStandardError().toStdString();
        for (const QString& line : lines) {
            const QStringList f = line.split(u' ');
            if (f.size() == 5 && f[0] == u"tile")
                m_tiles[prefix + f[1] + u'.' + f[2]] = QPoint(f[3].toInt(), f[4].toInt());
        }
    }
    void Xdo(const QStringList& args) { m_x.Xdo(args); }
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
    // Declared first, ended last: the hosts go before their display.
    vt::testing::XServer m_x;
    QProcess m_one, m_other;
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
