#pragma once

#include "mirror/MirrorResult.h"
#include "mirror/RunProgress.h"
#include "mirror/SessionFactory.h"
#include "mirror/SessionTask.h"
#include "model/SyncJob.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QSet>
#include <QString>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class FolderLock;
class LocalPruner;
class MirrorSession;
class RateLimiter;
class SessionBoard;
class TransferMeter;

// One mirror run, or one preview, of one job: everything the run knows lives here, from the
// settings it was handed to the folders its walk has reached, and goes with it. A run is made
// for one request, performed once and dropped, so nothing one run learnt reaches the next.
//
// Threads: it is made, performed and dropped on one thread, the worker's, and every member is
// that thread's, except where a member says otherwise. Its connections run on threads of their
// own: they only take tasks from the board and post reports to it, and share the meter, the
// limiter and the MLSD refusal. The reports' log, progress and throughput are called from the
// connections' threads too, and never while a lock of the run's is held.
class SyncRun
{
    Q_DECLARE_TR_FUNCTIONS(SyncRun)

public:
    // Where the run's reports go as it goes along; the outcome is perform()'s result.
    struct Reports
    {
        std::function<void(const QString &message, LogLevel level)> log;
        std::function<void(const QString &file, qint64 done, qint64 total)> progress;
        std::function<void(double bytesPerSecond)> throughput;
        std::function<void(RunStatus status, const QString &detail)> status;
        // The run's totals; a preview fetches nothing and reports none.
        std::function<void(const RunProgress &progress)> totals;
        // Whether to trust an unknown SFTP host key, asked from a connection's thread, which
        // waits for the answer; empty: nobody is asked, and the key is refused.
        SftpClient::HostKeyQuestion askHostKey;
    };

    // stop is the user's request to stop, which the run only reads; cancelSessions ends the
    // connections' waits, and the run sets it too as it ends them. Both outlive the run.
    SyncRun(const MirrorConfig &config, bool preview, const std::atomic<bool> *stop,
            std::atomic<bool> *cancelSessions, Reports reports);
    ~SyncRun(); // ends the connections still open and waits for their threads

    SyncRun(const SyncRun &) = delete;
    SyncRun &operator=(const SyncRun &) = delete;

    // Performs the run and returns its outcome, once the local folder's lock has gone. A preview
    // returns, in its plan, what the run would download and delete; it changes nothing on disk
    // and holds no lock.
    MirrorResult perform();

    // Whether an entry matches one of the run's exclusion wildcards, given its path below the
    // job's folder with "/" between names ("keep/notes.txt"; see Exclusion).
    bool isExcluded(const QString &path) const;

    // The warning for a connection whose data the server would not encrypt although the job
    // asked for FTPS, or an empty text when there is none; a connection test gives it too.
    static QString dataProtectionWarning(bool dataProtected, const MirrorConfig &job);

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
        // A listing whose files' times are still being asked, and how many Times tasks are out.
        QList<RemoteEntry> untimed;
        QList<qsizetype> timedEntries; // the files among them, by index, in the order asked
        int timesOutstanding = 0;
        bool timesFailed = false;
    };
    enum class SessionState
    {
        Opening,
        Idle,
        Busy,
        Gone // refused, or lost for good
    };

    // The run itself, holding the local folder's lock throughout; leaves its outcome in result.
    void mirror();
    // Settles the run's outcome and status after its walk, and logs the closing line.
    void finishRun(bool ok, qint64 elapsedMs);
    // Makes the local folder and takes its lock; false, ending the run, when either fails.
    [[nodiscard]] bool claimLocalFolder(FolderLock *lock);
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
    // Gives session the first queued task it may take; behind: one to wait behind those it
    // holds, which only a small download may.
    [[nodiscard]] bool giveNextTask(int session, bool behind);
    // Queues again the tasks a lost connection was given and never began.
    void takeBackTasks(int session);
    void openSessionsForWaitingWork();
    int sessionsIn(SessionState state) const;
    void handle(const SessionReport &report);
    void onSessionOpened(const SessionReport &report);
    // Says once how many connections the server took, when it refused any.
    void reportRefusals();
    void onListed(const SessionReport &report);
    // Asks the times of a large listing's files in batches, one for each connection the run may
    // have, and decides the folder once they are all in.
    void askTimes(int folder, const QList<RemoteEntry> &entries);
    void onTimes(const SessionReport &report);
    // Deals with a folder's complete listing.
    void takeListing(int folder, const QList<RemoteEntry> &entries);
    void onDownloaded(const SessionReport &report);
    // The server said whether a folder's planned deletions are gone; only then do they stand.
    void onConfirmed(const SessionReport &report);

    int addFolder(const QString &remoteDir, const QString &localDir, int parent);
    // A folder added will not be listed after all, or its listing has come: once none is left
    // to list, the run's totals are final.
    void folderListedOrLeft();
    // Whether the folder may be listed now: within the depth limit, present on disk. When not,
    // it is left for good.
    [[nodiscard]] bool prepareListing(int folder);
    // Decides what each entry of a listing needs and queues that work ahead of the rest, so a
    // folder is finished before its parent goes on.
    void decideEntries(int folder, const QList<RemoteEntry> &entries);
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
    void reportNamesNotUtf8(const RemoteEntry &entry);
    // Warns of a name the walk does not follow and keeps its local namesake from pruning.
    void skipUnsafeName(const RemoteEntry &entry, QSet<QString> *remoteFiles,
                        QSet<QString> *remoteDirs);
    // ".part" files, the stamps of partial downloads and excluded entries, which pruning leaves
    // wherever they are; path is below the job's folder, as isExcluded takes it.
    bool isNeverDeleted(const QString &path) const;
    // The path below the job's folder of the entry name in folder.
    QString pathInJob(const Folder &folder, const QString &name) const;
    // Removes the partial downloads of ours in a folder just listed whose remote file is gone,
    // and those that share a name, their own or their stamp's, with a listed entry, whose
    // download would take their place.
    void dropOrphanedPartials(const Folder &folder, const QList<RemoteEntry> &entries);
    // Deletes what the walk planned to, unless the run was stopped; false when a guard held it
    // all back.
    [[nodiscard]] bool prune();
    // A preview's deletions go into its plan; returns how many files would go, as a run counts.
    int listDeletions(const LocalPruner &plan);
    // Why the remote file must be fetched, or an empty text when the local copy stays: what the
    // disk holds at localPath, put to DownloadRule.
    QString downloadReason(const RemoteEntry &entry, const QString &localPath) const;
    void warnIfDataUnprotected(bool dataProtected);
    // Sends a log line, from any thread: the run's connections log from theirs.
    void emitLog(const QString &message, LogLevel level);
    bool stopFlag() const;

    const MirrorConfig config;
    const bool previewing; // the walk decides what it would do and does none of it
    const Reports reports;
    QList<Exclusion> exclusions; // config.excludes, compiled once
    MirrorResult result;
    // From here to sessionFactory, for any thread: the connections' and whoever asks for a stop.
    const std::atomic<bool> *const stopRequested;
    std::atomic<bool> *const cancelSessions;
    const SessionFactory sessionFactory; // makes every connection of the run

    std::deque<Folder> folders; // a deque, so references stay valid as folders are added
    std::deque<SessionTask> queued;
    QSet<QString> partsInFlight; // case-folded temporary files of the downloads under way
    // Made and ended by the run's thread. The connections use the board, the meter and the
    // limiter from theirs, and each of those guards itself.
    std::unique_ptr<SessionBoard> board;
    std::unique_ptr<TransferMeter> meter;
    std::unique_ptr<LocalPruner> pruner;
    std::unique_ptr<RateLimiter> limiter; // null without a limit; outlives the sessions
    QByteArray resumeKey; // signs the run's partial-download stamps; empty: none resume
    std::vector<std::unique_ptr<MirrorSession>> sessions;
    std::vector<SessionState> sessionStates;
    // The tasks each connection was given and has not reported on, oldest first.
    std::vector<std::deque<SessionTask>> tasksOut;
    int unlistedFolders = 0; // added, and neither listed nor left yet
    int sessionLimit = 1;
    int acceptedSessions = 0;
    int refusedSessions = 0;
    bool refusalsReported = false;
    bool namesNotUtf8Reported = false;
};
