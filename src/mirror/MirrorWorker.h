#pragma once

// src/mirror: the mirror engine: the worker that owns a run on a thread of its own (MirrorWorker,
// its walk in MirrorWorkerWalk.cpp), the run's connections, each on a thread of its own
// (MirrorSession, handed tasks through a SessionBoard), the progress summed over them
// (TransferMeter), what a run deletes and the guards before it (LocalPruner), the resume key, the
// result and log levels (MirrorResult), the lock on a local folder (FolderLock), the pure rules of
// what is fetched (DownloadRule) and which names may be joined to a folder (NameRules), and the
// queue the threads report through (SinkQueue). Only the entry points marked so may be called
// from another thread than the worker's.

#include "mirror/MirrorResult.h"
#include "mirror/SessionTask.h"
#include "mirror/SinkQueue.h"
#include "model/SyncJob.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <atomic>
#include <deque>
#include <memory>
#include <vector>

class FolderLock;
class LocalPruner;
class MirrorSession;
class RateLimiter;
class SessionBoard;
class TransferMeter;

// Performs one mirror run or one connection test at a time, on a thread of its own. A run
// spreads its work over up to config.transfers connections, each on a thread of its own too.
//
// Threads: the slots run on the worker's thread (the one it was moved to), and every member is
// that thread's, except where a member says otherwise. requestStop and forgetStop may be called
// from any thread. The walk's state has one owner, the worker's thread: the connections only
// take tasks from the board and post reports to it, and share the meter, the limiter and the
// atomics below. A connection test runs its client on a thread of its own, which the worker's
// thread waits for.
class MirrorWorker : public QObject
{
    Q_OBJECT
public:
    explicit MirrorWorker(QObject *parent = nullptr);
    ~MirrorWorker() override;

    // Callable from any thread; the running operation notices it at its next check, and a run or
    // test handed out but not yet begun ends as soon as it begins.
    void requestStop();
    // Forgets the stop asked for earlier. Whoever hands out the runs and tests calls it just
    // before handing out the next one, once the previous one has answered: a stop from then on is
    // the new request's, even one that arrives while the request still waits for this thread.
    void forgetStop();

    // Whether an entry matches one of the run's exclusion wildcards, given its path below the
    // job's folder with "/" between names ("keep/notes.txt"; see Exclusion).
    bool isExcluded(const QString &path) const;

public Q_SLOTS:
    void runSync(const MirrorConfig &config);
    // Walks the job as a run would and reports, through finished() with preview set, what it
    // would download and delete; it changes nothing on disk and holds no lock.
    void previewSync(const MirrorConfig &config);
    void testConnection(const MirrorConfig &config);

Q_SIGNALS:
    // log, progress and throughput may come from the run's connection threads as well, and log
    // and statusChanged from the connection test's. Each of the three, taken alone, comes one call
    // at a time, in order, and never while a lock of the worker's is held: a receiver connected
    // directly need not guard itself against concurrent calls, and may take locks of its own.
    void log(const QString &message, LogLevel level);
    void progress(const QString &currentFile, qint64 done, qint64 total);
    void finished(const MirrorResult &result);
    void statusChanged(RunStatus status, const QString &detail);
    void throughput(double bytesPerSecond);
    void testFinished(bool ok, const QString &message);

private:
    // A remote folder the walk has reached.
    struct Folder
    {
        QString remoteDir;
        QString localDir;
        int depth = 0;
        int parent = -1; // index in folders; -1 for the job's folder
        int pending = 0; // its entries not yet dealt with: downloads and sub-folders
        bool listed = false;
        bool prunable = false; // listed in full, and no entry of it was lost with its connection
        // Below a local folder that is a link: files are still fetched into it, but nothing
        // there is deleted, since it lies outside the folder the user gave.
        bool belowLink = false;
        QSet<QString> remoteFiles;
        QSet<QString> remoteDirs;
        QSet<QString> remoteLinks; // listed, but skipped: a local namesake is pruned unasked
    };
    enum class SessionState
    {
        Opening,
        Idle,
        Busy,
        Gone // refused, or lost for good
    };

    void start(const MirrorConfig &config, bool preview);
    // The run itself, holding the local folder's lock throughout; leaves its outcome in result.
    void performRun();
    // Settles the run's outcome and status after its walk, and logs the closing line.
    void finishRun(bool ok, qint64 elapsedMs);
    // Makes the local folder and takes its lock; false, ending the run, when either fails.
    [[nodiscard]] bool claimLocalFolder(FolderLock *lock);
    // Prepares the run's exclusion patterns, each a valid wildcard by then.
    void compileExcludes();
    // Reads or makes the key of the run's partial-download stamps; without one, nothing resumes.
    void loadResumeKey();
    // Ends the run before it connects, with message as its reason.
    void refuseRun(const QString &message);
    // Logs in over the first connection and learns where the job's remote folder is; false,
    // with the reason in result, when the run cannot start.
    [[nodiscard]] bool openFirstSession(QString *remoteRoot);
    void openSession(bool askWorkingDirectory);
    void endSessions();
    // Makes the local folder match the remote one, spreading the listings and downloads over
    // the run's connections; true when all of it was dealt with.
    [[nodiscard]] bool walk(const QString &remoteRoot);
    // Counts the work still queued when no connection is left as failed.
    void failQueuedWork();
    // Hands queued work to idle connections and opens more while work waits.
    void dispatch();
    [[nodiscard]] bool giveNextTask(int session);
    void openSessionsForWaitingWork();
    int sessionsIn(SessionState state) const;
    void handle(const SessionReport &report);
    void onSessionOpened(const SessionReport &report);
    // Says once how many connections the server took, when it refused any.
    void reportRefusals();
    void onListed(const SessionReport &report);
    void onDownloaded(const SessionReport &report);
    // The server said whether a folder's planned deletions are gone; only then do they stand.
    void onConfirmed(const SessionReport &report);

    int addFolder(const QString &remoteDir, const QString &localDir, int parent);
    // Whether the folder may be listed now: within the depth limit, present on disk. When not,
    // it is left for good.
    [[nodiscard]] bool prepareListing(int folder);
    // Decides what each entry of a listing needs and queues that work ahead of the rest, so a
    // folder is finished before its parent goes on.
    void decideEntries(int folder, const QList<FtpEntry> &entries);
    // A preview notes the download instead of queueing it.
    void planDownload(const QString &remotePath, qint64 size, const QString &reason);
    // One of the folder's entries has been dealt with.
    void finishEntry(int folder);
    // All of the folder's entries have been dealt with: it is pruned when that is safe, once the
    // server confirms what it would lose gone.
    void completeFolder(int folder);
    // The folder will not be listed; its parent goes on without it.
    void leaveFolder(int folder);

    // Says once a run that the server's names are not all UTF-8, and how they are read.
    void reportNamesNotUtf8(const FtpEntry &entry);
    // Warns of a name the walk does not follow and keeps its local namesake from pruning.
    void skipUnsafeName(const FtpEntry &entry, QSet<QString> *remoteFiles,
                        QSet<QString> *remoteDirs);
    // ".part" files, the stamps of partial downloads and excluded entries, which pruning leaves
    // wherever they are; path is below the job's folder, as isExcluded takes it.
    bool isNeverDeleted(const QString &path) const;
    // The path below the job's folder of the entry name in folder.
    QString pathInJob(const Folder &folder, const QString &name) const;
    // Removes the partial downloads of ours in a folder just listed whose remote file is gone,
    // and those that share a name, their own or their stamp's, with a listed entry, whose
    // download would take their place.
    void dropOrphanedPartials(const Folder &folder, const QList<FtpEntry> &entries);
    // Deletes what the walk planned to, unless the run was stopped; false when a guard held it
    // all back.
    [[nodiscard]] bool prune();
    // A preview's deletions go into its plan; returns how many files would go, as a run counts.
    int listDeletions(const LocalPruner &plan);
    // Why the remote file must be fetched, or an empty text when the local copy stays: what the
    // disk holds at localPath, put to DownloadRule.
    QString downloadReason(const FtpEntry &entry, const QString &localPath) const;
    // The connection test itself, on a thread of its own; true when it succeeded, with the text
    // for the user in *message either way.
    [[nodiscard]] bool testOnThisThread(const MirrorConfig &testConfig, QString *message);
    void warnIfDataUnprotected(bool dataProtected, const MirrorConfig &job);
    // Sends a log line, from any thread: the run's connections log from theirs, one line at a
    // time through logLines.
    void emitLog(const QString &message, LogLevel level);
    bool stopFlag() const;

    MirrorConfig config;
    bool previewing = false;     // the walk decides what it would do and does none of it
    QList<Exclusion> exclusions; // config.excludes, compiled once per run
    MirrorResult result;
    // From here to logLines, for any thread: the connections' and whoever asks for a stop.
    std::atomic<bool> stopRequested{false};
    // Ends the connections' waits: on a stop, and for logins still under way when the run ends.
    std::atomic<bool> cancelSessions{false};
    std::atomic<bool> mlsdRefused{false}; // the server refused MLSD on one of the connections
    SinkQueue logLines;                   // every thread's log lines, on their way to log()

    std::deque<Folder> folders; // a deque, so references stay valid as folders are added
    std::deque<SessionTask> queued;
    QSet<QString> partsInFlight; // case-folded temporary files of the downloads under way
    // Made and ended by the worker's thread. The connections use the board, the meter and the
    // limiter from theirs, and each of those guards itself.
    std::unique_ptr<SessionBoard> board;
    std::unique_ptr<TransferMeter> meter;
    std::unique_ptr<LocalPruner> pruner;
    std::unique_ptr<RateLimiter> limiter; // null without a limit; outlives the sessions
    QByteArray resumeKey; // signs the run's partial-download stamps; empty: none resume
    std::vector<std::unique_ptr<MirrorSession>> sessions;
    std::vector<SessionState> sessionStates;
    int sessionLimit = 1;
    int acceptedSessions = 0;
    int refusedSessions = 0;
    bool refusalsReported = false;
    bool namesNotUtf8Reported = false;
};
