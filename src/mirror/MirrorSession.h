#pragma once

#include "mirror/MirrorResult.h"
#include "mirror/SessionTask.h"
#include "model/SyncJob.h"

#include <QCoreApplication>
#include <QString>
#include <atomic>
#include <functional>
#include <thread>

class LocalDownload;
class RateLimiter;
class RemoteSession;
class SessionBoard;
class SessionFactory;
class TransferMeter;

// One of a run's connections to the server, on a thread of its own: it logs in, reports that,
// then does the tasks the board hands it one at a time until the board closes. A connection lost
// on the way, timed out or found closed before a task is made again, up to three times with
// growing pauses, and the task is tried again; the connection is given up only when the server
// takes its logins no more.
//
// Threads: the worker's thread makes it, sets it up and starts it, and its destructor waits for
// its thread; everything else runs on the session's own thread, which reads the setters' values
// only after start(). The logger and the meter are called from that thread, with no lock held.
class MirrorSession
{
    Q_DECLARE_TR_FUNCTIONS(MirrorSession)

public:
    // Called on the session's thread, so it must take lines from several sessions at once.
    using Logger = std::function<void(const QString &message, LogLevel level)>;

    MirrorSession(int index, const MirrorConfig &config, const SessionFactory *factory,
                  SessionBoard *board, TransferMeter *meter, const std::atomic<bool> *cancel,
                  Logger log);
    ~MirrorSession(); // waits for the thread to end, its clean-up included

    // The run's limiter, shared by all its connections; set before start(), null for none.
    void setRateLimiter(RateLimiter *limiter) { rateLimiter = limiter; }
    // The key of the run's partial-download stamps; set before start(), empty for no resuming.
    void setResumeKey(const QByteArray &key) { resumeKey = key; }
    // Starts the thread; askWorkingDirectory adds the login folder to the login's report.
    void start(bool askWorkingDirectory);

    static constexpr int maximumReconnections = 3;

private:
    void run();
    SessionReport open(RemoteSession &remote);
    SessionReport perform(RemoteSession &remote, LocalDownload &download, const SessionTask &task);
    // One try of task; false when it failed.
    bool attempt(RemoteSession &remote, LocalDownload &download, const SessionTask &task,
                 SessionReport *report);
    // Waits before reconnection number `round` (1, 2, then 4 seconds) and logs in again.
    bool reconnect(RemoteSession &remote, int round, const QString &why);
    // Sleeps, ending at once on a stop; false then.
    bool pause(int milliseconds) const;
    bool cancelled() const;

    const int index;
    const MirrorConfig config;
    const SessionFactory *const factory;
    SessionBoard *const board;
    TransferMeter *const meter;
    const std::atomic<bool> *const cancel;
    const Logger log;
    bool askWorkingDirectory = false;
    RateLimiter *rateLimiter = nullptr;
    bool lastTryTimedOut = false; // the last try of a task failed waiting for the server
    QByteArray resumeKey;
    // Joinable, unlike a QThread: the TLS library frees the state it keeps for the thread as the
    // thread ends, and that must be over before the run, and perhaps the program, ends.
    std::thread thread;
};
