#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>

class QFile;
class RateLimiter;
class RemoteSession;

// The local side of every download, whatever the protocol: the session only delivers a file's
// bytes from an offset and says how they ended; this decides where they go. A file is fetched
// into a temporary file and replaces the local copy only after a complete, confirmed and (when
// the size is known) size-checked transfer, stamped with the server's time, in one rename. A
// large file that fails part-way keeps what arrived, stamped (see PartialDownload); the next
// download of the same file, unchanged, asks for the rest only, from a little before the
// partial's end: the bytes sent again must match the partial's last ones, and where the server
// offers a checksum the whole resumed file must match it. Otherwise the partial is dropped and
// the whole file fetched.
//
// Threads: it belongs to its session's thread, and so do its signals; only the shared
// RateLimiter is touched from other threads.
class LocalDownload : public QObject
{
    Q_OBJECT
public:
    // Downloads through remote, which must outlive it.
    explicit LocalDownload(RemoteSession *remote, QObject *parent = nullptr);

    // Downloads draw their bytes from limiter, which may be shared with other downloads and
    // must outlive them; null, the default, reads as fast as the server sends.
    void setRateLimiter(RateLimiter *limiter);
    // The key that signs and proves the stamps of partial downloads (see PartialDownload).
    // Without one, the default, a failed download keeps nothing and none resumes.
    void setResumeKey(const QByteArray &key) { resumeKey = key; }

    // Fetches remotePath into localPath through partPath (localPath + ".part" when empty), as
    // above. False, with lastError(), when the local copy is left as it was.
    [[nodiscard]] bool fetch(const QString &remotePath, const QString &localPath,
                             qint64 expectedSize, const QDateTime &remoteTime,
                             const QString &partPath = QString());
    QString lastError() const { return error; }

Q_SIGNALS:
    // One line for the protocol log: a local failure, said where the session says its own.
    void logMessage(const QString &message);
    // Emitted per chunk; total is -1 when the size is unknown.
    void transferProgress(qint64 received, qint64 total);
    // A download goes on from the offset bytes a partial of it already holds.
    void resuming(const QString &remotePath, qint64 offset);
    // A partial of it turned out not to be part of the server's file, for the reason why; it is
    // gone, and the whole file is fetched.
    void resumeRefused(const QString &remotePath, const QString &why);

private:
    // How one transfer into the temporary file ended. Unconfirmed: what a resume brought did
    // not prove to belong to the partial, which is gone now.
    enum class Fetch
    {
        Done,
        Failed,
        Unconfirmed
    };
    // The partial's last bytes, which a resumed transfer sends again before anything new.
    struct Overlap
    {
        QByteArray expected; // what is still to come again
        bool broken = false; // the server sent something else
        // How many leading bytes of a chunk belong to the overlap; sets broken on a difference.
        qint64 take(const char *data, qint64 size);
    };

    // One transfer of remotePath into partPath, resuming a stamped partial when mayResume; part
    // is left closed unless Done.
    Fetch fetchOnce(const QString &remotePath, const QString &partPath, qint64 expectedSize,
                    const QDateTime &remoteTime, bool mayResume, QFile *part);
    // Opens the temporary file of a download: when mayResume, a stamped partial of the same
    // remote file for appending, with received set to what it holds, or else a new, empty file.
    // False, with the failure recorded, when neither can be opened.
    [[nodiscard]] bool openPart(const QString &partPath, const QString &remotePath,
                                qint64 expectedSize, const QDateTime &remoteTime, bool mayResume,
                                QFile *part, qint64 *received);
    // Where to ask the server to start so that it sends the partial's last bytes again, which
    // go to overlap->expected; 0, with the partial emptied, when they cannot be read back.
    // False, with the failure recorded, when the partial cannot be emptied.
    [[nodiscard]] bool restartPoint(QFile *part, qint64 *received, Overlap *overlap,
                                    qint64 *offset);
    // The server sends the whole file after all: the partial starts over.
    [[nodiscard]] bool startOver(QFile *part, qint64 *received, Overlap *overlap);
    // Appends the open download's data to file; the overlap's bytes are compared, not written
    // again.
    [[nodiscard]] bool receive(QFile *file, const QString &remotePath, qint64 expectedSize,
                               qint64 *received, Overlap *overlap);
    // How many of the wanted bytes may be read now: all without a limiter, otherwise what it
    // grants, waiting for it in short slices. Waiting for the limiter is no server time-out;
    // 0, with "Cancelled" recorded, on a stop.
    qint64 awaitAllowance(qint64 wanted);
    // Whether the server's checksum of remotePath matches the resumed file in part; false, with
    // why, when it does not or none could be had.
    [[nodiscard]] bool checksumConfirms(QFile *part, const QString &remotePath, QString *why);
    // After a failed download: keeps a large file's partial, stamped, or removes it.
    void leaveFailedPart(QFile *part, const QString &remotePath, qint64 expectedSize,
                         const QDateTime &remoteTime);
    [[nodiscard]] bool replaceWithPart(QFile *part, const QString &localPath);
    void fail(const QString &message);
    // Takes the session's failure as the download's; false.
    bool failedRemotely();

    RemoteSession *const remote;
    RateLimiter *rateLimiter = nullptr;
    QByteArray resumeKey;
    QString error;
};
