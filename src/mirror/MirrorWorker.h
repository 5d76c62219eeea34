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
#include "sftp/HostKeyCheck.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

// Performs one mirror run or one connection test at a time, on a thread of its own. Each run is
// a SyncRun made for it, which spreads its work over up to config.transfers connections, each on
// a thread of its own too; the worker keeps only what outlasts a run: the stop flags, the
// signals and the queue of log lines.
//
// Threads: the slots run on the worker's thread (the one it was moved to), and so do the runs.
// requestStop, forgetStop and answerHostKey may be called from any thread. A connection test runs
// its client on a thread of its own, which the worker's thread waits for.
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
    // The answer to hostKeyQuestion number question: trust the key or not. Callable from any
    // thread; an answer to a question no longer open is dropped.
    void answerHostKey(int question, bool trust);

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
    // Just before testFinished of an SFTP server: what the test learnt of its host key. When
    // the key is not known yet, testing again with its fingerprint as
    // MirrorConfig::acceptedHostKey trusts and records it.
    void hostKeyChecked(const HostKeyCheck &check);
    // A run or preview with MirrorConfig::askHostKey met an unknown SFTP host key and waits
    // for answerHostKey(question, …), or a stop. A run asks once about a key, however many
    // connections meet it.
    void hostKeyQuestion(int question, const QString &host, const QString &keyType,
                         const QString &fingerprint);

private:
    void start(const MirrorConfig &config, bool preview);
    // How a run's reports reach the signals.
    SyncRun::Reports runReports();
    // Asks hostKeyQuestion and waits for its answer, on a connection's thread; the answer holds
    // for the rest of the run. False on a stop.
    bool askHostKey(const QString &host, const SshHostKey &key);
    // The connection test itself, on a thread of its own; true when it succeeded, with the text
    // for the user in *message either way.
    [[nodiscard]] bool testOnThisThread(const MirrorConfig &testConfig, QString *message);
    // Sends hostKeyChecked for a test's SFTP session.
    void reportHostKey(RemoteSession &session);
    // Sends a log line, from any thread: a run's connections log from theirs, one line at a
    // time through logLines.
    void emitLog(const QString &message, LogLevel level);
    bool stopFlag() const;

    // For any thread: the runs' connections and whoever asks for a stop.
    std::atomic<bool> stopRequested{false};
    // Ends the connections' waits: on a stop, and for logins still under way when a run ends.
    std::atomic<bool> cancelSessions{false};
    SinkQueue logLines; // every thread's log lines, on their way to log()

    // The run's questions about host keys, for its connections' threads and whoever answers.
    struct HostKeyQuestions
    {
        std::mutex mutex;
        std::condition_variable changed;
        int open = 0; // the number of the question waiting for its answer; 0: none
        int last = 0;
        std::optional<bool> answer;
        QHash<QString, bool> answers; // by fingerprint, for the rest of the run
    };
    HostKeyQuestions questions;
};
