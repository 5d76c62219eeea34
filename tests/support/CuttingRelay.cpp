/*
 * Runs the relay script as a child process and takes the port it listens on from its output. A
 * test first picks the data ports with freePorts(), which needs no relay object, then calls
 * start() and uses port() once that has succeeded. The destructor ends the child.
 */
#include "CuttingRelay.h"

#include "TestEnv.h"

#include <QRandomGenerator>
#include <QTcpServer>

#include <csignal>
#include <memory>
#include <sys/prctl.h>
#include <vector>

CuttingRelay::CuttingRelay()
{
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Set in the child before the script runs, so the kernel kills the relay even when the test
    // dies without reaching the destructor.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

CuttingRelay::~CuttingRelay()
{
    // Closing stdin is the script's signal to leave.
    process.closeWriteChannel();
    if (!process.waitForFinished(2000)) {
        process.kill();
        process.waitForFinished(2000);
    }
}

bool CuttingRelay::freePorts(int count, quint16 *first)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        // Bases run from 20000 to 29999, as bounded() excludes its limit; with count 4 the highest
        // port tried is 30002.
        const quint16 base = quint16(20000 + QRandomGenerator::global()->bounded(10000));
        // All servers keep listening until the attempt ends, which proves the whole run free at
        // the same moment; leaving the scope releases the ports.
        std::vector<std::unique_ptr<QTcpServer>> held;
        bool free = true;
        for (int i = 0; i < count && free; ++i) {
            held.push_back(std::make_unique<QTcpServer>());
            free = held.back()->listen(QHostAddress::LocalHost, quint16(base + i));
        }
        if (free) {
            *first = base;
            return true;
        }
    }
    return false;
}

bool CuttingRelay::start(const QString &targetHost, quint16 targetPort, quint16 firstDataPort,
                         quint16 lastDataPort, qint64 cutAfter)
{
    process.start(TestEnv::python(),
                  {TestEnv::fixturesDir() + QStringLiteral("/datarelay.py"),
                   QStringLiteral("--target-host"), targetHost, QStringLiteral("--target-port"),
                   QString::number(targetPort), QStringLiteral("--data-ports"),
                   QStringLiteral("%1-%2").arg(firstDataPort).arg(lastDataPort),
                   QStringLiteral("--cut-after"), QString::number(cutAfter)});
    if (!process.waitForStarted(10000)) {
        failure = QStringLiteral("Cannot start the relay: %1").arg(process.errorString());
        return false;
    }
    QByteArray output;
    listenPort = TestEnv::waitForPortLine(&process, &output, 15000, &failure);
    return listenPort != 0;
}
