/*
 * Supplies the tests' fixed paths and handles a script the caller has already started: polling its
 * output for the port, then stopping it with bounded waits.
 */
#include "TestEnv.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>

namespace TestEnv {
QString fixturesDir()
{
    return QStringLiteral(QUORVANE_TESTS_DIR "/fixtures");
}

QString artefactsDir()
{
    const QString dir = QStringLiteral(QUORVANE_TEST_OUTPUT_DIR);
    QDir().mkpath(dir);
    return dir;
}

QString python()
{
    return QStringLiteral("/usr/bin/python3");
}

quint16 waitForPortLine(QProcess *process, QByteArray *output, int timeoutMs, QString *why)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        *output += process->readAll();
        const qsizetype at = output->indexOf("PORT ");
        const qsizetype end = at < 0 ? -1 : output->indexOf('\n', at);
        // Without a newline after the marker end stays -1, so a half-read number is not parsed;
        // "PORT 8021\n" gives at 0, end 9 and the four digits between.
        if (end > at) {
            const quint16 port = output->mid(at + 5, end - at - 5).trimmed().toUShort();
            // toUShort yields 0 for text that is no number or is above 65535.
            if (port == 0)
                *why = QStringLiteral("The script reported no usable port: %1")
                           .arg(QString::fromUtf8(*output));
            return port;
        }
        // Tested after the read, so a port line printed just before the exit still counts.
        if (process->state() != QProcess::Running) {
            *why = QStringLiteral("The script exited: %1").arg(QString::fromUtf8(*output));
            return 0;
        }
        process->waitForReadyRead(100);
    }
    *why = QStringLiteral("The script did not report its port: %1").arg(QString::fromUtf8(*output));
    return 0;
}

void endProcess(QProcess *process)
{
    if (process->state() == QProcess::NotRunning)
        return;
    process->terminate();
    // At worst this blocks for about six seconds, three per attempt.
    if (!process->waitForFinished(3000)) {
        process->kill();
        process->waitForFinished(3000);
    }
}
} // namespace TestEnv
