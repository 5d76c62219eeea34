/*
 * Runs the Python script as a child process and learns its port from the first line on standard
 * output. start() waits until that line arrives or the process ends, and the destructor goes
 * through stop().
 */
#include "MirrorTestServer.h"

#include "TestEnv.h"

MirrorTestServer::~MirrorTestServer()
{
    stop();
}

bool MirrorTestServer::start(const QString &root, const QStringList &switches)
{
    const QString script = QStringLiteral(QUORVANE_TESTS_DIR "/support/mirror_ftpd.py");
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // The server's own access log is noise in test output.
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(TestEnv::python(),
                  QStringList{script, QStringLiteral("--root"), root} + switches);
    if (!process.waitForStarted(10000)) {
        lastError = process.errorString();
        return false;
    }
    while (process.state() == QProcess::Running && !process.canReadLine())
        process.waitForReadyRead(10000);
    const QByteArray line = process.readLine().trimmed();
    if (!line.startsWith("PORT ")) {
        lastError =
            QStringLiteral("the test server did not start: %1").arg(QString::fromUtf8(line));
        stop();
        return false;
    }
    // "PORT 2121" gives 2121; text that is not a number gives 0, which counts as failure.
    listenPort = quint16(line.mid(5).toUInt());
    return listenPort != 0;
}

void MirrorTestServer::stop()
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    // The process gets five seconds to end by itself before it is killed.
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}
