/*
 * Plays a fixed FTP dialogue on loopback from a worker thread. start() launches run(), which
 * reports its port through a promise and then serves one control connection at a time; serve()
 * reads command lines, picks a step with match() and sends its reply and, for a transfer, its
 * data. The waits for input are cut into 20 ms slices so that the loops notice the stopping flag.
 * The used flags and the REST offset carry over between connections, while the command log is
 * shared with the test under the mutex.
 */
#include "ScriptedFtpServer.h"

#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <memory>

namespace {
constexpr int sliceMs = 20;
constexpr int pauseMs = 30;

bool writeAll(QTcpSocket *socket, const QByteArray &bytes)
{
    socket->write(bytes);
    const QDeadlineTimer deadline(5000);
    // A slice that merely times out is tried again until the 5 s deadline; a lost connection ends
    // the wait early.
    while (socket->bytesToWrite() > 0 && !deadline.hasExpired()) {
        if (!socket->waitForBytesWritten(sliceMs) &&
            socket->state() != QAbstractSocket::ConnectedState)
            return false;
    }
    return socket->bytesToWrite() == 0;
}
} // namespace

ScriptedFtpServer::ScriptedFtpServer(const QByteArray &greeting,
                                     const QList<ScriptedExchange> &exchanges)
    : greeting(greeting), exchanges(exchanges), used(exchanges.size(), false)
{}

ScriptedFtpServer::~ScriptedFtpServer()
{
    // Set before the join: the worker's loops end on this flag, and join() would wait forever
    // without it.
    stopping = true;
    if (worker.joinable())
        worker.join();
}

bool ScriptedFtpServer::start()
{
    std::promise<quint16> ready;
    std::future<quint16> port = ready.get_future();
    worker = std::thread([this, &ready] { run(&ready); });
    listenPort = port.get();
    return listenPort != 0;
}

QList<QByteArray> ScriptedFtpServer::commands() const
{
    QMutexLocker lock(&mutex);
    return received;
}

void ScriptedFtpServer::sleepMs(int ms) const
{
    const QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired() && !stopping)
        QThread::msleep(qMin<qint64>(sliceMs, qMax<qint64>(1, deadline.remainingTime())));
}

bool ScriptedFtpServer::sendScripted(QTcpSocket *socket, const QByteArray &bytes) const
{
    for (qsizetype from = 0;;) {
        const qsizetype pause = bytes.indexOf("%PAUSE%", from);
        // With "220 a%PAUSE%b", pause is 5, so "220 a" goes out and from becomes 12; the next
        // search gives -1 and sends the rest, "b".
        if (!writeAll(socket, bytes.mid(from, pause < 0 ? -1 : pause - from)))
            return false;
        if (pause < 0)
            return true;
        sleepMs(pauseMs);
        from = pause + 7;
    }
}

void ScriptedFtpServer::run(std::promise<quint16> *ready)
{
    // Qt sockets belong to the thread that makes them, so the listener is built here on the
    // worker, not in start().
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        ready->set_value(0);
        return;
    }
    ready->set_value(server.serverPort());
    while (!stopping) {
        if (!server.waitForNewConnection(sliceMs))
            continue;
        std::unique_ptr<QTcpSocket> control(server.nextPendingConnection());
        control->setParent(nullptr);
        serve(control.get());
        control->disconnectFromHost();
        if (control->state() != QAbstractSocket::UnconnectedState)
            control->waitForDisconnected(1000);
    }
}

const ScriptedExchange *ScriptedFtpServer::match(const QByteArray &line)
{
    int lastMatch = -1;
    for (int i = 0; i < exchanges.size(); ++i) {
        if (!line.startsWith(exchanges.at(i).command))
            continue;
        lastMatch = i;
        if (!used.at(i)) {
            used[i] = true;
            return &exchanges.at(i);
        }
    }
    return lastMatch < 0 ? nullptr : &exchanges.at(lastMatch);
}

void ScriptedFtpServer::serve(QTcpSocket *control)
{
    if (!sendScripted(control, QByteArray(greeting).replace("%CLOSE%", "")) ||
        greeting.endsWith("%CLOSE%"))
        return;
    std::unique_ptr<QTcpServer> passive;
    while (!stopping) {
        // Looked at before the connection state, so lines already buffered are still answered
        // after the client has hung up.
        if (!control->canReadLine()) {
            if (control->state() != QAbstractSocket::ConnectedState)
                return;
            control->waitForReadyRead(sliceMs);
            continue;
        }
        QByteArray line = control->readLine();
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        if (dropsPipelined)
            control->readAll();
        {
            QMutexLocker lock(&mutex);
            received.append(line);
        }
        const ScriptedExchange *step = match(line);
        if (line.startsWith("REST "))
            restOffset = line.mid(5).toLongLong();
        if (!step) {
            const bool quit = line.startsWith("QUIT");
            writeAll(control, quit ? "221 Bye.\r\n" : "502 Command not implemented.\r\n");
            if (quit)
                return;
            continue;
        }
        QByteArray reply = step->reply;
        const bool hangUp = reply.endsWith("%CLOSE%");
        const bool mute = reply.endsWith("%MUTE%");
        reply.replace("%CLOSE%", "").replace("%MUTE%", "");
        if (reply.contains("%EPSV%") || reply.contains("%PASV%")) {
            // Outlives this turn of the loop, because the listener may be used by a later transfer
            // command. Port 50000 becomes "195,80" for PASV, as 195 * 256 + 80 = 50000.
            passive = std::make_unique<QTcpServer>();
            passive->listen(QHostAddress::LocalHost, 0);
            const quint16 port = passive->serverPort();
            reply.replace("%EPSV%", QByteArray::number(port));
            reply.replace("%PASV%",
                          QByteArray::number(port / 256) + ',' + QByteArray::number(port % 256));
        }
        sendScripted(control, reply);
        if (hangUp)
            return;
        if (mute) {
            while (!stopping && control->state() == QAbstractSocket::ConnectedState) {
                control->waitForReadyRead(sliceMs);
                control->readAll();
            }
            return;
        }
        if (step->closing.isEmpty() || !passive)
            continue;

        const QDeadlineTimer deadline(5000);
        while (!stopping && !deadline.hasExpired() && !passive->hasPendingConnections())
            passive->waitForNewConnection(sliceMs);
        std::unique_ptr<QTcpSocket> data(passive->nextPendingConnection());
        if (data)
            data->setParent(nullptr); // the listener would take it along
        // One listener carries one transfer, so the client must ask for a new port before the
        // next. If nobody connected within 5 s, closing is not sent.
        passive.reset();
        if (!data)
            continue;
        ++acceptedData;
        // REST 100 with a restSkew of -10 sends from byte 90; a negative sum starts at 0. The
        // offset is used up even by a step that is not restartable.
        const qint64 from = step->restartable ? qMax<qint64>(0, restOffset + step->restSkew) : 0;
        restOffset = 0;
        writeAll(data.get(), step->data.mid(from));
        // During the hold the client has the bytes but not yet the end of the data.
        sleepMs(step->holdDataMs);
        data->disconnectFromHost();
        if (data->state() != QAbstractSocket::UnconnectedState)
            data->waitForDisconnected(1000);
        data.reset();
        writeAll(control, step->closing);
    }
}
