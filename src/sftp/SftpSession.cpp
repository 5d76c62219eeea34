/*
 * Presents an SFTP client as a remote session: its listings become RemoteEntry values and its open
 * file a stream of chunks. openDownload() starts a thread that fills a bounded queue,
 * awaitDownloadData() moves one chunk at a time from the queue to the caller's side, and
 * readDownload() copies bytes out of it. The queue and its flags are shared under pumpLock, while
 * chunk, taken and dataEnded belong to the calling thread. Opening, ending or abandoning a
 * download stops the thread before touching the client.
 */
#include "sftp/SftpSession.h"

#include "ftp/WireText.h"

#include <QMutexLocker>

#include <cstring>

namespace {
// Chunks read ahead of the disk at most, each up to the client's read size: enough to ride
// out a slow write, little memory.
constexpr size_t maximumPumpedChunks = 4;
} // namespace

SftpSession::SftpSession(const KnownHosts &knownHosts, const QString &encoding)
    : hosts(knownHosts), encoding(encoding)
{
    sftp.setKnownHosts(&hosts);
    // Direct: the reading thread's lines go out from there, as the session's own do.
    connect(&sftp, &SftpClient::logMessage, this, &RemoteSession::logMessage, Qt::DirectConnection);
}

// The client says goodbye before the known hosts it was given go.
SftpSession::~SftpSession()
{
    // A std::thread destroyed while still joinable ends the program, so it is joined here first.
    stopPump();
    sftp.close();
}

bool SftpSession::connectAndLogin(const QString &host, quint16 port, const QString &user,
                                  const QString &password)
{
    stopPump();
    return sftp.connectAndLogin(host, port, user, password);
}

QString SftpSession::listingMethod() const
{
    return tr("SFTP directory attributes");
}

bool SftpSession::list(const QString &path, QList<RemoteEntry> *entries)
{
    entries->clear();
    // Reset before asking, so that a failed listing does not keep the last folder's count.
    unreadNames = 0;
    QList<SftpEntry> listed;
    if (!sftp.list(path, &listed))
        return false;
    for (const SftpEntry &entry : std::as_const(listed)) {
        if (entry.kind == SftpEntry::Kind::Other) {
            Q_EMIT logMessage(
                tr("Skipping '%1' in %2: not a file, folder or link").arg(entry.name, path));
            ++unreadNames;
            continue;
        }
        RemoteEntry remote;
        remote.remoteName = entry.name;
        remote.name = WireText::localName(entry.name, encoding);
        remote.isDir = entry.kind == SftpEntry::Kind::Folder;
        remote.isSymlink = entry.kind == SftpEntry::Kind::Link;
        remote.size = entry.size;
        remote.modified = entry.modified;
        entries->append(remote);
    }
    return true;
}

bool SftpSession::openDownload(const QString &remotePath, qint64 *offset, qint64)
{
    stopPump();
    chunk.clear();
    taken = 0;
    dataEnded = false;
    if (!sftp.openRead(remotePath, *offset))
        return false;
    if (!paced) {
        pumped.clear();
        // No lock is needed: the last thread was joined above and the new one does not exist yet.
        // A pumpStopping left true by that stop would end the new thread at once.
        pumpEnded = pumpFailed = pumpStopping = false;
        pump = std::thread([this] { pumpChunks(); });
    }
    return true;
}

void SftpSession::pumpChunks()
{
    for (;;) {
        {
            QMutexLocker lock(&pumpLock);
            while (pumped.size() >= maximumPumpedChunks && !pumpStopping)
                pumpChanged.wait(&pumpLock);
            if (pumpStopping)
                return;
        }
        QByteArray next;
        // Read without the lock, so that the caller can take queued chunks during a slow read.
        const bool read = sftp.readChunk(&next);
        const QMutexLocker lock(&pumpLock);
        // A successful read of no bytes means the file ended; a failed read sets both flags.
        pumpEnded = !read || next.isEmpty();
        pumpFailed = !read;
        if (!pumpEnded)
            pumped.push_back(std::move(next));
        pumpChanged.wakeAll();
        if (pumpEnded)
            return;
    }
}

void SftpSession::stopPump()
{
    if (!pump.joinable())
        return;
    {
        const QMutexLocker lock(&pumpLock);
        // Set under the lock, so that the thread cannot miss the wake between testing the flag and
        // starting to wait.
        pumpStopping = true;
        pumpChanged.wakeAll();
    }
    // The lock is released by now, because the thread takes it once more after a read under way.
    pump.join();
    pumped.clear();
}

qint64 SftpSession::awaitDownloadData()
{
    if (taken < chunk.size())
        return chunk.size() - taken;
    if (dataEnded)
        return 0;
    taken = 0;
    if (!pump.joinable()) {
        if (!sftp.readChunk(&chunk))
            return -1;
        dataEnded = chunk.isEmpty();
        return chunk.size();
    }
    // The reading thread's waits are bounded and see the stop, so this one ends too.
    QMutexLocker lock(&pumpLock);
    while (pumped.empty() && !pumpEnded)
        pumpChanged.wait(&pumpLock);
    // Queued chunks go out before the end or a failure is told: with two queued and then a failed
    // read, two calls return sizes and the third returns -1.
    if (!pumped.empty()) {
        chunk = std::move(pumped.front());
        pumped.pop_front();
        pumpChanged.wakeAll();
        return chunk.size();
    }
    chunk.clear();
    const bool failed = pumpFailed;
    // stopPump() takes this same lock, which is not recursive, so holding it here would deadlock.
    lock.unlock();
    stopPump();
    if (failed)
        return -1;
    dataEnded = true;
    return 0;
}

qint64 SftpSession::readDownload(char *buffer, qint64 maxSize)
{
    const qint64 count = qMin<qint64>(maxSize, chunk.size() - taken);
    if (count <= 0)
        return 0;
    std::memcpy(buffer, chunk.constData() + taken, size_t(count));
    taken += qsizetype(count);
    return count;
}

bool SftpSession::finishDownload()
{
    // dataEnded is set only when awaitDownloadData() meets the end, so a caller that took every
    // byte but never asked again gets false.
    const bool complete = dataEnded && taken >= chunk.size();
    stopPump();
    sftp.closeRead();
    return complete;
}

void SftpSession::abandonDownload()
{
    stopPump();
    chunk.clear();
    taken = 0;
    sftp.closeRead();
}

bool SftpSession::fileChecksum(const QString &, QByteArray *hex, QString *why)
{
    hex->clear();
    *why = tr("the SFTP server gives no checksums");
    return false;
}
