#pragma once

#include "mirror/MirrorResult.h"
#include "model/SyncJob.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <atomic>
#include <memory>

class FtpClient;
struct FtpEntry;

// Performs one mirror run or one connection test at a time, on a thread of its own.
class MirrorWorker : public QObject
{
    Q_OBJECT
public:
    explicit MirrorWorker(QObject *parent = nullptr);
    ~MirrorWorker() override;

    // Callable from any thread; the running operation notices it at its next check.
    void requestStop();

    // Whether a name matches one of the run's exclusion wildcards (trimmed, case ignored).
    bool isExcluded(const QString &name) const;

    // A name the server listed that cannot safely be joined to a local folder: empty, "." or
    // "..", or holding a path separator, a NUL or a line break. Such a name could write or
    // prune outside the job's folder, or smuggle a second command onto the control connection.
    static bool isUnsafeName(const QString &name);
    // What Windows adds to that: a drive or stream colon, a device name such as "CON" or
    // "com1.txt", which opens the device instead of a file, and a trailing dot or blank, which
    // Windows drops ("..." would name the folder itself). Checked on Windows only.
    static bool isUnsafeOnWindows(const QString &name);

public Q_SLOTS:
    void runSync(const MirrorConfig &config);
    void testConnection(const MirrorConfig &config);

Q_SIGNALS:
    void log(const QString &message, LogLevel level);
    void progress(const QString &currentFile, qint64 done, qint64 total);
    void finished(const MirrorResult &result);
    void statusChanged(RunStatus status, const QString &detail);
    void throughput(double bytesPerSecond);
    void testFinished(bool ok, const QString &message);

private:
    // The run itself, holding the local folder's lock throughout; leaves its outcome in result.
    void performRun();
    // Prepares the run's exclusion patterns; false, ending the run, when one is no wildcard.
    [[nodiscard]] bool compileExcludes();
    // Ends the run before it connects, with message as its reason.
    void refuseRun(const QString &message);
    // The job's remote folder as an absolute path, relative ones taken from where the login
    // landed; false when the server does not say where that is.
    [[nodiscard]] bool absoluteRemoteFolder(QString *path);
    // Makes localDir match remoteDir and, when recursive, everything below it. False when
    // anything failed or a stop was requested; rule-based skips count as success.
    [[nodiscard]] bool mirrorDirectory(const QString &remoteDir, const QString &localDir,
                                       int depth);
    // Deletes the direct entries of localDir that the remote listing no longer holds.
    void removeExtraneous(const QString &localDir, const QSet<QString> &remoteFiles,
                          const QSet<QString> &remoteDirs);

    // Warns of a name the walk does not follow and keeps its local namesake from pruning.
    void skipUnsafeName(const QString &name, QSet<QString> *remoteFiles, QSet<QString> *remoteDirs);
    // ".part" files and excluded names, which pruning leaves wherever they are.
    bool isNeverDeleted(const QString &name) const;
    // Prunes a local folder the server no longer has, keeping what is never deleted.
    void removeVanishedFolder(const QString &path);
    enum class FolderOutcome
    {
        Removed,
        Kept, // emptied of all but entries that are never deleted
        Failed
    };
    // Deletes everything in path but the entries that are never deleted, and path itself when
    // nothing is left, never descending through a link: links inside go as links. *removedAny
    // is set when anything went.
    FolderOutcome emptyFolder(const QString &path, bool *removedAny);
    // Why the remote file must be fetched, or an empty text when the local copy stays.
    QString downloadReason(const FtpEntry &entry, const QString &localPath) const;
    enum class DownloadOutcome
    {
        Done,
        FailedStillConnected,
        FailedDisconnected,
        Stopped
    };
    // Fetches the entry through partPath, a name the folder's listing does not hold.
    DownloadOutcome downloadFile(const FtpEntry &entry, const QString &remotePath,
                                 const QString &localPath, const QString &partPath,
                                 const QString &reason);
    void sampleRate(qint64 received, qint64 total);
    void warnIfDataUnprotected(const FtpClient &client, const MirrorConfig &job);
    bool stopFlag() const;
    void closeClient();

    std::unique_ptr<FtpClient> ftp;
    MirrorConfig config;
    QList<QRegularExpression> excludePatterns; // config.excludes, compiled once per run
    MirrorResult result;
    QElapsedTimer rateTimer;
    QElapsedTimer fileTimer;
    qint64 lastBytes = 0;
    std::atomic<bool> stopRequested{false};
    // Set while the walk is below a local folder that is a link: files are still fetched into
    // it, but nothing there is deleted, since it lies outside the folder the user gave.
    bool belowLocalLink = false;
};
