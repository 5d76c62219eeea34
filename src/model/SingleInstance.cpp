#include "model/SingleInstance.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace {
// What a later start sends, and what the first answers once it has taken the request.
const QByteArray activationRequest = QByteArrayLiteral("activate\n");
const QByteArray activationAnswer = QByteArrayLiteral("ok\n");
// The first instance may itself be starting (holding the lock, not yet listening) or busy for a
// moment, so a later start keeps asking for a while before it gives up.
constexpr int claimWaitMs = 5000;
constexpr int connectWaitMs = 1000;
constexpr int answerWaitMs = 2000;
constexpr int retryPauseMs = 100;
// A request is one short line; a peer that sends more without a line end is not one of ours.
constexpr qint64 longestRequest = 64;

QString userId()
{
#ifdef Q_OS_WIN
    // Named pipes share one name space for the whole machine.
    return qEnvironmentVariable("USERNAME");
#else
    return QString::number(::getuid());
#endif
}
} // namespace

SingleInstance::SingleInstance(const QString &settingsFile, QObject *parent)
    : QObject(parent), name(serverName(settingsFile)), lock(lockFileName(settingsFile))
{
    // A running instance holds its lock however long it runs; only one whose process is gone
    // has left a stale lock, and QLockFile tells that by the process, not by the lock's age.
    lock.setStaleLockTime(0);
}

// The server goes before the lock: closing it removes the socket file, which must not happen
// once a new instance could have taken the lock and made a socket of its own.
SingleInstance::~SingleInstance()
{
    delete server;
    server = nullptr;
    lock.unlock();
}

QString SingleInstance::serverName(const QString &settingsFile)
{
    const QString key =
        userId() + QLatin1Char('\n') + QDir::cleanPath(QFileInfo(settingsFile).absoluteFilePath());
    const QByteArray hash =
        QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return QStringLiteral("quorvane-%1-%2").arg(userId(), QString::fromLatin1(hash));
}

QString SingleInstance::lockFileName(const QString &settingsFile)
{
    const QFileInfo settings(settingsFile);
    return settings.absolutePath() + QLatin1Char('/') + settings.completeBaseName() +
           QStringLiteral(".instance.lock");
}

SingleInstance::Claim SingleInstance::claim(QString *why)
{
    const QString lockFolder = QFileInfo(lock.fileName()).absolutePath();
    const QDeadlineTimer deadline(claimWaitMs);
    do {
        dropDeadLock();
        if (QDir().mkpath(lockFolder) && lock.tryLock(0)) {
            listen(why);
            return Claim::First;
        }
        if (lock.error() != QLockFile::LockFailedError) {
            *why = tr("Cannot create the lock file %1, so a second start of the program would "
                      "open a second window.")
                       .arg(QDir::toNativeSeparators(lock.fileName()));
            return Claim::First;
        }
        if (askFirstToComeForward())
            return Claim::Forwarded;
        QThread::msleep(retryPauseMs);
    } while (!deadline.hasExpired());

    qint64 pid = 0;
    QString host;
    QString program;
    if (!lock.getLockInfo(&pid, &host, &program))
        pid = 0;
    *why = tr("%1 is already running (process %2) but does not answer. Wait a moment and start "
              "it again, or end that process.")
               .arg(QCoreApplication::applicationName())
               .arg(pid);
    return Claim::NoAnswer;
}

// QLockFile takes a lock for held while a process of the id it names runs, unless it can tell
// that process is another program. Process ids come round again: Windows records no boot in a
// lock, so after a crash and a restart the id can belong to the window the next login starts,
// or to a system process whose name a user's program may not read; Wine numbers its processes
// afresh whenever its server starts. The system itself knows better: a live holder keeps the
// file open without leave to delete it (Windows) or holds a lock on it (elsewhere), and
// QLockFile's removal goes through only when neither is so.
void SingleInstance::dropDeadLock()
{
    if (lock.isLocked() || !QFileInfo::exists(lock.fileName()))
        return;
#ifndef Q_OS_WIN
    // Here a lock file is made a moment before it is locked, so only one that names this very
    // process, which no live holder can have made, is tried.
    qint64 pid = 0;
    QString host;
    QString program;
    if (!lock.getLockInfo(&pid, &host, &program) || pid != QCoreApplication::applicationPid())
        return;
#endif
    lock.removeStaleLockFile();
}

bool SingleInstance::listen(QString *why)
{
    // This process holds the lock, so a socket file of this name is one that a crashed
    // instance left behind, and nobody answers on it.
    QLocalServer::removeServer(name);
    server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = server->nextPendingConnection())
            answer(socket);
    });
    if (server->listen(name))
        return true;
    *why = tr("Cannot listen on the local socket %1 (%2), so a second start of the program "
              "would not find this window.")
               .arg(name, server->errorString());
    return false;
}

// True when an instance took the request; false when none listens or it did not answer.
bool SingleInstance::askFirstToComeForward()
{
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(connectWaitMs))
        return false;
    socket.write(activationRequest);
    if (!socket.waitForBytesWritten(answerWaitMs))
        return false;
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(answerWaitMs))
            return false;
    }
    return socket.readLine() == activationAnswer;
}

// Takes one request line and answers it; a peer that only looks (or sends anything else) is
// let go without a word.
void SingleInstance::answer(QLocalSocket *socket)
{
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (!socket->canReadLine()) {
            if (socket->bytesAvailable() > longestRequest)
                socket->disconnectFromServer();
            return;
        }
        const bool request = socket->readLine() == activationRequest;
        if (request)
            socket->write(activationAnswer);
        // Sends what is still buffered before it closes.
        socket->disconnectFromServer();
        if (request)
            Q_EMIT activationRequested();
    });
}
