#pragma once

#include "remote/RemoteSession.h"
#include "sftp/KnownHosts.h"
#include "sftp/SftpClient.h"

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QWaitCondition>
#include <deque>
#include <thread>

// SftpClient as the mirror asks a server: listings as RemoteEntry (a name that is no file,
// folder or link counts as a line it could not read, so that its folder is never pruned), a
// download as the chunks the client reads. Belongs to the thread that uses it, like the client;
// while a download is open, a thread of its own reads it ahead, so that decrypting the next
// chunks and writing the last ones to disk go on side by side.
class SftpSession : public RemoteSession
{
    Q_OBJECT
public:
    // knownHosts says which host keys to trust; encoding reads names that are not UTF-8 as
    // WireText::localName does.
    SftpSession(const KnownHosts &knownHosts, const QString &encoding);
    ~SftpSession() override;

    // The client, for its settings (time-out, cancel flag, key file, agent, accepted key).
    SftpClient &client() { return sftp; }

    bool connectAndLogin(const QString &host, quint16 port, const QString &user,
                         const QString &password) override;
    void close() override
    {
        stopPump();
        sftp.close();
    }
    bool isConnected() const override { return sftp.isConnected(); }
    QString lastError() const override { return sftp.lastError(); }
    int timedOutWaits() const override { return sftp.timedOutWaits(); }
    bool isDataProtected() const override { return sftp.isDataProtected(); }
    QString listingMethod() const override;

    bool workingDirectory(QString *path) override { return sftp.workingDirectory(path); }
    bool list(const QString &path, QList<RemoteEntry> *entries) override;
    int unreadListingLines() const override { return unreadNames; }
    bool findPresent(const QStringList &files, const QStringList &folders,
                     QStringList *present) override
    {
        return sftp.findPresent(files, folders, present);
    }
    bool cancelled() const override { return sftp.cancelled(); }

    // Every SFTP server starts a read where it is asked, so *offset stays as it is.
    bool openDownload(const QString &remotePath, qint64 *offset, qint64 expectedSize) override;
    qint64 awaitDownloadData() override;
    qint64 readDownload(char *buffer, qint64 maxSize) override;
    // True once the server said the file ended.
    bool finishDownload() override;
    void abandonDownload() override;
    void setPacedDownloads(qint64 readBytes) override
    {
        paced = readBytes > 0;
        sftp.setReadAhead(readBytes);
    }

    // SFTP has no checksum of a file that OpenSSH's server gives.
    ChecksumAlgorithm checksumAlgorithm() const override { return ChecksumAlgorithm::None; }
    bool fileChecksum(const QString &remotePath, QByteArray *hex, QString *why) override;

private:
    // The reading thread's loop: chunks into pumped until the file ends, a read fails or
    // stopPump() is called.
    void pumpChunks();
    // Ends the reading thread; the client is the caller's again.
    void stopPump();

    const KnownHosts hosts;
    const QString encoding;
    SftpClient sftp;
    int unreadNames = 0;
    QByteArray chunk;       // read from the open download, not yet taken
    qsizetype taken = 0;    // how much of chunk was taken
    bool dataEnded = false; // the server said the open download's file ended
    bool paced = false;     // a rate limit reads at its own pace: no reading ahead then

    std::thread pump;
    QMutex pumpLock; // guards what follows
    QWaitCondition pumpChanged;
    std::deque<QByteArray> pumped; // read ahead, not yet taken
    bool pumpEnded = false;        // the file ended, or a read failed (pumpFailed)
    bool pumpFailed = false;
    bool pumpStopping = false;
};
