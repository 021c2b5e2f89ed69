// A bare X server (Xvfb) on a display of its own for tests that drive programs from outside:
// the programs' environment for it, xdotool on it, and reading a program's output lines.
#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>

namespace vt::testing {

class XServer {
public:
    ~XServer() { Stop(m_server); }

    // An empty text when the server runs; otherwise why not (a missing tool or a failed start).
    QString Start(int width, int height, const QStringList& tools = {})
    {
        for (const QString& tool : QStringList{QStringLiteral("Xvfb"), QStringLiteral("xdotool")} + tools)
            if (QStandardPaths::findExecutable(tool).isEmpty())
                return QStringLiteral("%1 is not installed").arg(tool);
        // The server picks a free display and names it on its standard output once it listens:
        // choosing one here by looking for its socket races with the tests started beside it,
        // and the loser's programs then end up on the winner's screen.
        m_server.start(QStringLiteral("Xvfb"),
                       {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                        QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(width).arg(height),
                        QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        QElapsedTimer t;
        t.start();
        QByteArray number;
        while (!number.contains('\n') && t.elapsed() < 10000 && m_server.state() != QProcess::NotRunning) {
            m_server.waitForReadyRead(100);
            number += m_server.readAllStandardOutput();
        }
        bool ok = false;
        const int n = number.trimmed().toInt(&ok);
        if (!number.contains('\n') || !ok)
            return QStringLiteral("Xvfb does not start: ") + QString::fromUtf8(m_server.readAllStandardError());
        m_display = QStringLiteral(":%1").arg(n);
        return {};
    }

    // The environment of a program on the display.
    QProcessEnvironment Environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        return env;
    }

    // xdotool with the arguments; its output.
    QString Xdo(const QStringList& arguments, int ms = 10000) const
    {
        QProcess xdo;
        xdo.setProcessEnvironment(Environment());
        xdo.start(QStringLiteral("xdotool"), arguments);
        xdo.waitForFinished(ms);
        return QString::fromUtf8(xdo.readAllStandardOutput());
    }

    const QString& Display() const { return m_display; }

    // Ends the server under its programs, as when a desktop session goes.
    void Stop() { Stop(m_server); }

    // Ends a program: asked first, killed when it does not go.
    static void Stop(QProcess& p)
    {
        if (p.state() == QProcess::NotRunning)
            return;
        p.terminate();
        if (!p.waitForFinished(3000))
            p.kill();
        p.waitForFinished(3000);
    }

private:
    QString m_display;
    QProcess m_server;
};

// Waits for the line `text` of a program, or a line that continues it after a blank; the lines
// read on the way go to `seen`. False when the program ends or the time runs out first.
inline bool WaitLine(QProcess& program, const QString& text, QStringList* seen, int ms = 10000)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        while (program.canReadLine()) {
            const QString line = QString::fromUtf8(program.readLine()).trimmed();
            seen->append(line);
            if (line == text || line.startsWith(text + u' '))
                return true;
        }
        if (program.state() == QProcess::NotRunning)
            return false;
        program.waitForReadyRead(100);
    }
    return false;
}

} // namespace vt::testing
