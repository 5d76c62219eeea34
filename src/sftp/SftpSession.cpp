#include "sftp/SftpSession.h"

#include "ftp/WireText.h"

#include <cstring>

SftpSession::SftpSession(const KnownHosts &knownHosts, const QString &encoding)
    : hosts(knownHosts), encoding(encoding)
{
    sftp.setKnownHosts(&hosts);
    connect(&sftp, &SftpClient::logMessage, this, &RemoteSession::logMessage);
}

// The client says goodbye before the known hosts it was given go.
SftpSession::~SftpSession()
{
    sftp.close();
}

bool SftpSession::connectAndLogin(const QString &host, quint16 port, const QString &user,
                                  const QString &password)
{
    return sftp.connectAndLogin(host, port, user, password);
}

QString SftpSession::listingMethod() const
{
    return tr("SFTP directory attributes");
}

bool SftpSession::list(const QString &path, QList<RemoteEntry> *entries)
{
    entries->clear();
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
    chunk.clear();
    taken = 0;
    dataEnded = false;
    return sftp.openRead(remotePath, *offset);
}

qint64 SftpSession::awaitDownloadData()
{
    if (taken < chunk.size())
        return chunk.size() - taken;
    if (dataEnded)
        return 0;
    taken = 0;
    if (!sftp.readChunk(&chunk))
        return -1;
    dataEnded = chunk.isEmpty();
    return chunk.size();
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
    const bool complete = dataEnded && taken >= chunk.size();
    sftp.closeRead();
    return complete;
}

void SftpSession::abandonDownload()
{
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
