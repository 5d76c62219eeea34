#include "mirror/MirrorSession.h"

#include "mirror/LocalDownload.h"
#include "mirror/SessionBoard.h"
#include "mirror/SessionFactory.h"
#include "mirror/TransferMeter.h"

#include <QDeadlineTimer>
#include <QThread>

namespace {

// The longest single sleep in pause(), and so roughly the longest a stop goes unnoticed there.
constexpr int pauseSliceMs = 20;

} // namespace

MirrorSession::MirrorSession(int index, const MirrorConfig &config, const SessionFactory *factory,
                             SessionBoard *board, TransferMeter *meter,
                             const std::atomic<bool> *cancel, Logger log)
    : index(index), config(config), factory(factory), board(board), meter(meter), cancel(cancel),
      log(std::move(log))
{}

MirrorSession::~MirrorSession()
{
    if (thread.joinable())
        thread.join();
}

void MirrorSession::start(bool askFolder)
{
    askWorkingDirectory = askFolder;
    thread = std::thread([this] { run(); });
}

bool MirrorSession::cancelled() const
{
    return cancel->load();
}

void MirrorSession::run()
{
    // The session lives and dies on this thread, which its sockets require.
    const std::unique_ptr<RemoteSession> session =
        factory->create(cancel, SessionFactory::Use::Transfers);
    RemoteSession &remote = *session;
    LocalDownload download(&remote);
    download.setRateLimiter(rateLimiter);
    download.setResumeKey(resumeKey);
    // With several connections, each protocol line says whose it is.
    const QString prefix =
        config.transfers > 1 ? QStringLiteral("[%1] ").arg(QString::number(index + 1)) : QString();
    const auto logDetail = [this, prefix](const QString &line) {
        log(prefix + line, LogLevel::Detail);
    };
    QObject::connect(&remote, &RemoteSession::logMessage, &remote, logDetail, Qt::DirectConnection);
    QObject::connect(&download, &LocalDownload::logMessage, &download, logDetail,
                     Qt::DirectConnection);
    QObject::connect(
        &download, &LocalDownload::transferProgress, &download,
        [this](qint64 received, qint64) { meter->advance(index, received); }, Qt::DirectConnection);
    QObject::connect(
        &download, &LocalDownload::resuming, &download,
        [this](const QString &remotePath, qint64 offset) {
            meter->resumeAt(index, offset);
            log(tr("Resuming %1 at %2").arg(remotePath, transferSizeText(offset)), LogLevel::Info);
        },
        Qt::DirectConnection);
    QObject::connect(
        &download, &LocalDownload::resumeRefused, &download,
        [this](const QString &remotePath, const QString &why) {
            meter->resumeAt(index, 0);
            log(tr("Not resuming %1: %2. The partial download is dropped and the whole file "
                   "fetched.")
                    .arg(remotePath, why),
                LogLevel::Warning);
        },
        Qt::DirectConnection);

    const SessionReport opened = open(remote);
    board->post(opened);
    if (opened.ok) {
        SessionTask task;
        // A connection the server no longer takes ends here; the walk gives what it was handed
        // and never began to another.
        bool connected = true;
        while (connected && board->take(index, &task)) {
            const SessionReport report = perform(remote, download, task);
            connected = report.connected;
            board->post(report);
        }
    }
    remote.close();
}

SessionReport MirrorSession::open(RemoteSession &remote)
{
    SessionReport report;
    report.kind = SessionReport::Kind::Opened;
    report.session = index;
    report.ok = remote.connectAndLogin(config.host, config.port, config.user, config.password) &&
                (!askWorkingDirectory || remote.workingDirectory(&report.workingDirectory));
    report.connected = remote.isConnected();
    report.dataProtected = remote.isDataProtected();
    if (!report.ok)
        report.error = remote.lastError();
    return report;
}

SessionReport MirrorSession::perform(RemoteSession &remote, LocalDownload &download,
                                     const SessionTask &task)
{
    SessionReport report;
    report.kind = SessionReport::Kind::Done;
    report.session = index;
    report.task = task;
    // A task handed over ahead of a stop is never begun.
    if (cancelled()) {
        report.error = tr("Cancelled");
        report.connected = true;
        return report;
    }
    if (task.kind == SessionTask::Kind::Download)
        log(tr("Downloading %1 (%2)").arg(task.remotePath, task.reason), LogLevel::Info);
    // A connection the server closed after the last task is lost like one that drops during this
    // one.
    if (remote.isConnected()) {
        report.ok = attempt(remote, download, task, &report);
    } else {
        report.error = tr("Control connection closed by the server");
        lastTryTimedOut = false;
    }
    // A server that stops answering holds the connection open for nothing, and its late reply
    // would answer the next command; a refused login may leave it open too. Such a connection is
    // made again like one that dropped.
    bool loggedIn = true;
    const auto lost = [&] { return !loggedIn || lastTryTimedOut || !remote.isConnected(); };
    for (int round = 1; !report.ok && lost() && !cancelled() && round <= maximumReconnections;
         ++round) {
        loggedIn = reconnect(remote, round, report.error);
        if (loggedIn)
            report.ok = attempt(remote, download, task, &report);
        else if (!cancelled())
            report.error = remote.lastError();
    }
    report.lost = !report.ok && lost();
    // A connection still stuck after the last try is of no use; the next task makes a new one.
    if (report.lost)
        remote.close();
    // Only a server that no longer takes this connection's logins ends it: one closed after a
    // task, or dropped on every try of one, is made again for the next.
    report.connected = loggedIn;
    return report;
}

bool MirrorSession::attempt(RemoteSession &remote, LocalDownload &download, const SessionTask &task,
                            SessionReport *report)
{
    const int timeOutsBefore = remote.timedOutWaits();
    bool ok = false;
    switch (task.kind) {
    case SessionTask::Kind::List:
        ok = remote.list(task.remotePath, &report->entries);
        report->unreadLines = remote.unreadListingLines();
        report->timesOwed = ok && remote.listingOwesTimes();
        break;
    case SessionTask::Kind::Times:
        ok = remote.modificationTimes(task.timedPaths, &report->times);
        break;
    case SessionTask::Kind::Download:
        meter->begin(index, task.name, task.size);
        ok = download.fetch(task.remotePath, task.localPath, task.size, task.modified,
                            task.partPath);
        meter->end(index, ok);
        break;
    case SessionTask::Kind::Confirm:
        ok = remote.findPresent(task.goneFiles, task.goneFolders, &report->stillThere);
        break;
    }
    if (!ok)
        report->error =
            task.kind == SessionTask::Kind::Download ? download.lastError() : remote.lastError();
    lastTryTimedOut = !ok && remote.timedOutWaits() > timeOutsBefore;
    return ok;
}

bool MirrorSession::reconnect(RemoteSession &remote, int round, const QString &why)
{
    const int seconds = 1 << (round - 1);
    // A connection that stopped answering is one lost as well.
    log(tr("Connection lost (%1); connecting again in %2 s, try %3 of %4.")
            .arg(why, QString::number(seconds), QString::number(round),
                 QString::number(maximumReconnections)),
        LogLevel::Warning);
    return pause(seconds * 1000) &&
           remote.connectAndLogin(config.host, config.port, config.user, config.password);
}

bool MirrorSession::pause(int milliseconds) const
{
    const QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired()) {
        if (cancelled())
            return false;
        // Never sleeps past the deadline by a whole slice: with 7 ms left it sleeps 7, not 20. The
        // floor of 1 ms keeps the last round from spinning.
        QThread::msleep(qMin<qint64>(pauseSliceMs, qMax<qint64>(deadline.remainingTime(), 1)));
    }
    // Asked once more, since a stop may have come during the last slice.
    return !cancelled();
}
