#pragma once

// src/mirror: the mirror engine: the worker that owns the thread the runs and connection tests
// are performed on (MirrorWorker), one run with all it knows (SyncRun, its walk in
// SyncRunWalk.cpp), the run's connections, each on a thread of its own (MirrorSession, handed
// tasks through a SessionBoard), made for the job's protocol by SessionFactory, the local side of
// every download (LocalDownload: temporary file, resume stamp in PartialDownload, checks,
// replace, time stamp), the rate limit the downloads share (RateLimiter), the progress summed
// over them (TransferMeter, as the run's totals in RunProgress), what a run deletes and the guards
// before it (LocalPruner), the resume key, the result and log levels (MirrorResult), the lock on a
// local folder (FolderLock), the pure rules of what is fetched (DownloadRule) and which names may
// be joined to a folder (NameRules), and the queue the threads report through (SinkQueue). Only the
// entry points marked so may be called from another thread than the worker's.

#include "mirror/MirrorResult.h"
#include "mirror/SinkQueue.h"
#include "mirror/SyncRun.h"
#include "model/SyncJob.h"

#include <QObject>
#include <QString>
#include <atomic>

// Performs one mirror run or one connection test at a time, on a thread of its own. Each run is
// a SyncRun made for it, which spreads its work over up to config.transfers connections, each on
// a thread of its own too; the worker keeps only what outlasts a run: the stop flags, the
// signals and the queue of log lines.
//
// Threads: the slots run on the worker's thread (the one it was moved to), and so do the runs.
// requestStop and forgetStop may be called from any thread. A connection test runs its client
// on a thread of its own, which the worker's thread waits for.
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

public Q_SLOTS:
    void runSync(const MirrorConfig &config);
    // Walks the job as a run would and reports, through finished() with preview set, what it
    // would download and delete; it changes nothing on disk and holds no lock.
    void previewSync(const MirrorConfig &config);
    void testConnection(const MirrorConfig &config);

Q_SIGNALS:
    // log, progress, throughput and runProgress may come from the run's connection threads as
    // well, and log and statusChanged from the connection test's. progress, throughput and
    // runProgress come one call at a time, in order, all three through one queue; log comes one
    // call at a time too. None comes while a lock of the worker's is held: a receiver connected
    // directly need not guard itself against concurrent calls, and may take locks of its own.
    void log(const QString &message, LogLevel level);
    void progress(const QString &currentFile, qint64 done, qint64 total);
    // The run's totals and each connection's download; a preview sends none.
    void runProgress(const RunProgress &progress);
    void finished(const MirrorResult &result);
    void statusChanged(RunStatus status, const QString &detail);
    void throughput(double bytesPerSecond);
    void testFinished(bool ok, const QString &message);
    // Just before testFinished, when the test failed because the SFTP server's host key is not
    // known yet: its type and fingerprint, for a user who is there to be asked. Testing again
    // with the fingerprint as MirrorConfig::acceptedHostKey trusts and records the key.
    void hostKeyUnknown(const QString &keyType, const QString &fingerprint);

private:
    void start(const MirrorConfig &config, bool preview);
    // How a run's reports reach the signals.
    SyncRun::Reports runReports();
    // The connection test itself, on a thread of its own; true when it succeeded, with the text
    // for the user in *message either way.
    [[nodiscard]] bool testOnThisThread(const MirrorConfig &testConfig, QString *message);
    // Sends a log line, from any thread: a run's connections log from theirs, one line at a
    // time through logLines.
    void emitLog(const QString &message, LogLevel level);
    bool stopFlag() const;

    // For any thread: the runs' connections and whoever asks for a stop.
    std::atomic<bool> stopRequested{false};
    // Ends the connections' waits: on a stop, and for logins still under way when a run ends.
    std::atomic<bool> cancelSessions{false};
    SinkQueue logLines; // every thread's log lines, on their way to log()
};
