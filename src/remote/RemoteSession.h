#pragma once

// src/remote: what the mirror asks of a server, whatever protocol it speaks: one logged-in
// session (RemoteSession) that lists folders into plain entries (RemoteEntry) and delivers a
// file's bytes from an offset. A protocol lives in a folder of its own and implements this;
// what happens to the bytes on the local disk is the mirror's. A session belongs to the thread
// that uses it; only its cancel flag may be written by another.

#include "remote/ChecksumAlgorithm.h"
#include "remote/RemoteEntry.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

// One connection to a server, blocking: every call returns when its work is done or has failed,
// with lastError() saying why in a finished sentence.
class RemoteSession : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Closes any previous connection, connects, secures as configured and logs in. True means
    // logged in and ready.
    [[nodiscard]] virtual bool connectAndLogin(const QString &host, quint16 port,
                                               const QString &user, const QString &password) = 0;
    // Polite disconnect; safe when not connected and more than once.
    virtual void close() = 0;
    virtual bool isConnected() const = 0;
    virtual QString lastError() const = 0;
    // How many waits for the server have run out of time over the session's life: a failure that
    // came with one may have left the connection up but stuck.
    virtual int timedOutWaits() const = 0;
    // Whether file data travels encrypted.
    virtual bool isDataProtected() const = 0;
    // How folders are listed, in the protocol's own word, for a connection test's message.
    virtual QString listingMethod() const = 0;

    // The server's current folder as an absolute path; false, with lastError(), when it gives
    // none.
    [[nodiscard]] virtual bool workingDirectory(QString *path) = 0;
    // Lists the folder at path; entries is emptied first, also on failure.
    [[nodiscard]] virtual bool list(const QString &path, QList<RemoteEntry> *entries) = 0;
    // Lines of the last listing that read as no entry at all: an entry the session cannot see,
    // so that listing does not show all the folder holds.
    virtual int unreadListingLines() const = 0;
    // Whether the last listing left its files' times out, for modificationTimes to ask: the
    // times of a large folder are asked faster over several connections than over one. A
    // protocol whose listings carry their times never does.
    virtual bool listingOwesTimes() const { return false; }
    // The server's time of each of paths (absolute) in UTC, in order, invalid where it gives
    // none. False, with lastError(), when the connection was lost on the way.
    [[nodiscard]] virtual bool modificationTimes(const QStringList &paths, QList<QDateTime> *times)
    {
        *times = QList<QDateTime>(paths.size());
        return true;
    }
    // Which of files and folders (absolute paths) the server still has. False, with
    // lastError(), when a path got no clear answer: only a clear "not there" counts as gone.
    [[nodiscard]] virtual bool findPresent(const QStringList &files, const QStringList &folders,
                                           QStringList *present) = 0;

    // Whether a stop was asked for: every wait of the session ends then, with "Cancelled".
    virtual bool cancelled() const = 0;

    // A download, one at a time: open it, take its bytes as they come, then finish it, or
    // abandon it to stop early. What becomes of the bytes is the caller's.
    //
    // Opens remotePath to be read from *offset on, or from its start when *offset is 0; the
    // listed expectedSize (-1 when unknown) tells where its data ends. A server that cannot start
    // there sends the whole file, and *offset is set to 0, also when the open fails later.
    [[nodiscard]] virtual bool openDownload(const QString &remotePath, qint64 *offset,
                                            qint64 expectedSize) = 0;
    // Waits for more of the open download: how many bytes may be read now, 0 once its data has
    // ended cleanly, -1 on failure (a stop, a time-out, data cut short).
    virtual qint64 awaitDownloadData() = 0;
    // Reads up to maxSize of the bytes awaitDownloadData() said are there.
    virtual qint64 readDownload(char *buffer, qint64 maxSize) = 0;
    // Ends a download whose data has ended: true only when the server confirms it sent it all.
    [[nodiscard]] virtual bool finishDownload() = 0;
    // Ends the open download early, keeping the session usable for the next command where it
    // can; lastError() stays the failure that ended it.
    virtual void abandonDownload() = 0;
    // With a caller that reads at most readBytes at a time, at its own pace (a bandwidth
    // limit), the session holds no more than that, so that a fast server is held back by the
    // network instead of gathering in memory; 0, the default, reads as fast as data comes.
    virtual void setPacedDownloads(qint64 readBytes) = 0;

    // The strongest checksum of a whole file the server can give; None when it gives none.
    virtual ChecksumAlgorithm checksumAlgorithm() const = 0;
    // The server's checksum of remotePath, as lower-case hex; false, with why (a phrase that
    // goes on a sentence), when it gives none.
    [[nodiscard]] virtual bool fileChecksum(const QString &remotePath, QByteArray *hex,
                                            QString *why) = 0;

Q_SIGNALS:
    // One line for the protocol log; never carries the password.
    void logMessage(const QString &message);
};
