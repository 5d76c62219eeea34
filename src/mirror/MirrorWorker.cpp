#include "mirror/MirrorWorker.h"

#include "mirror/SessionFactory.h"
#include "model/DisplayText.h"
#include "sftp/SftpSession.h"

#include <thread>

MirrorWorker::MirrorWorker(QObject *parent) : QObject(parent) {}

MirrorWorker::~MirrorWorker() = default;

void MirrorWorker::requestStop()
{
    stopRequested.store(true);
    cancelSessions.store(true);
}

void MirrorWorker::forgetStop()
{
    stopRequested.store(false);
}

bool MirrorWorker::stopFlag() const
{
    return stopRequested.load();
}

void MirrorWorker::emitLog(const QString &message, LogLevel level)
{
    logLines.send([this, message, level] { Q_EMIT log(message, level); });
}

void MirrorWorker::runSync(const MirrorConfig &runConfig)
{
    start(runConfig, false);
}

void MirrorWorker::previewSync(const MirrorConfig &runConfig)
{
    start(runConfig, true);
}

void MirrorWorker::start(const MirrorConfig &config, bool preview)
{
    // Cleared before the stop flag is looked at: a stop that this look misses reaches the
    // sessions as well.
    cancelSessions.store(false);
    MirrorResult result;
    result.preview = preview;
    // The folder's lock ends with the run, before the result goes out: a run started on that
    // result must find the folder free. A stop asked for since the run was handed out ends it
    // before it touches anything.
    if (!stopFlag())
        result = SyncRun(config, preview, &stopRequested, &cancelSessions, runReports()).perform();
    // A stop is a stop wherever it lands: also before the run, or while the first connection
    // logs in, where it makes the login fail.
    if (!result.ok && stopFlag()) {
        result.stopped = true;
        result.message = tr("Stopped at your request.");
    }
    Q_EMIT finished(result);
}

SyncRun::Reports MirrorWorker::runReports()
{
    SyncRun::Reports reports;
    reports.log = [this](const QString &message, LogLevel level) { emitLog(message, level); };
    reports.progress = [this](const QString &file, qint64 done, qint64 total) {
        Q_EMIT progress(file, done, total);
    };
    reports.throughput = [this](double rate) { Q_EMIT throughput(rate); };
    reports.totals = [this](const RunProgress &totals) { Q_EMIT runProgress(totals); };
    reports.status = [this](RunStatus status, const QString &detail) {
        Q_EMIT statusChanged(status, detail);
    };
    return reports;
}

void MirrorWorker::testConnection(const MirrorConfig &testConfig)
{
    bool ok = false;
    QString message;
    if (!stopFlag()) {
        // The TLS library keeps state for each thread that used it and frees it as that thread
        // ends. The worker's own thread is a QThread, which is waited for but never joined, so
        // that clean-up could overlap the program's end; the session gets a thread of its own,
        // which has ended completely when join() returns.
        std::thread tester([&] { ok = testOnThisThread(testConfig, &message); });
        tester.join();
    }
    if (!ok && stopFlag())
        message = tr("Stopped at your request.");
    Q_EMIT testFinished(ok, message);
}

bool MirrorWorker::testOnThisThread(const MirrorConfig &testConfig, QString *message)
{
    const SessionFactory factory(testConfig);
    const std::unique_ptr<RemoteSession> session =
        factory.create(&stopRequested, SessionFactory::Use::Test);
    RemoteSession &remote = *session;
    connect(
        &remote, &RemoteSession::logMessage, this,
        [this](const QString &line) { emitLog(line, LogLevel::Detail); }, Qt::DirectConnection);

    Q_EMIT statusChanged(RunStatus::Connecting, QString());
    if (!remote.connectAndLogin(testConfig.host, testConfig.port, testConfig.user,
                                testConfig.password)) {
        *message = remote.lastError();
        auto *sftp = qobject_cast<SftpSession *>(session.get());
        if (sftp && sftp->client().hostKeyVerdict() == KnownHosts::Verdict::Unknown &&
            !sftp->client().hostKey().isNull() && testConfig.acceptedHostKey.isEmpty()) {
            const SshHostKey key = sftp->client().hostKey();
            Q_EMIT hostKeyUnknown(key.type(), key.fingerprint());
        }
        Q_EMIT statusChanged(RunStatus::Error, *message);
        return false;
    }
    Q_EMIT statusChanged(RunStatus::Connected, QString());
    const QString warning = SyncRun::dataProtectionWarning(remote.isDataProtected(), testConfig);
    if (!warning.isEmpty())
        emitLog(warning, LogLevel::Warning);

    QList<RemoteEntry> entries;
    const bool listed = remote.list(testConfig.remoteDir, &entries);
    const QString listingMethod = remote.listingMethod();
    if (!listed) {
        *message = remote.lastError();
        remote.close();
        Q_EMIT statusChanged(RunStatus::Error, *message);
        return false;
    }
    remote.close();
    Q_EMIT statusChanged(RunStatus::Offline, QString());
    *message = tr("Connected. '%1' contains %2. Listing mode: %3.")
                   .arg(testConfig.remoteDir,
                        pluralCount(int(entries.size()), tr("item"), tr("items")), listingMethod);
    return true;
}
