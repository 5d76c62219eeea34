#include "mirror/MirrorWorker.h"

#include "ftp/FtpClient.h"
#include "ftp/FtpEntry.h"
#include "ftp/PartialDownload.h"
#include "ftp/RateLimiter.h"
#include "mirror/DownloadRule.h"
#include "mirror/FolderLock.h"
#include "mirror/LocalPruner.h"
#include "mirror/MirrorSession.h"
#include "mirror/NameRules.h"
#include "mirror/ResumeKey.h"
#include "mirror/SessionBoard.h"
#include "mirror/TransferMeter.h"
#include "model/DisplayText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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

bool MirrorWorker::isExcluded(const QString &path) const
{
    for (const Exclusion &exclusion : exclusions) {
        if (exclusion.matches(path))
            return true;
    }
    return false;
}

void MirrorWorker::compileExcludes()
{
    exclusions.clear();
    for (const QString &pattern : std::as_const(config.excludes)) {
        if (!pattern.trimmed().isEmpty())
            exclusions << exclusionFor(pattern);
    }
}

void MirrorWorker::runSync(const MirrorConfig &runConfig)
{
    start(runConfig, false);
}

void MirrorWorker::previewSync(const MirrorConfig &runConfig)
{
    start(runConfig, true);
}

void MirrorWorker::start(const MirrorConfig &runConfig, bool preview)
{
    previewing = preview;
    // Cleared before the stop flag is looked at: a stop that this look misses reaches the
    // sessions as well.
    cancelSessions.store(false);
    mlsdRefused.store(false);
    config = runConfig;
    result = MirrorResult();
    result.preview = preview;
    acceptedSessions = 0;
    refusedSessions = 0;
    refusalsReported = false;
    namesNotUtf8Reported = false;
    // The folder's lock ends with performRun, before the result goes out: a run started on
    // that result must find the folder free. A stop asked for since the run was handed out ends
    // it before it touches anything.
    if (!stopFlag())
        performRun();
    // A stop is a stop wherever it lands: also before the run, or while the first connection
    // logs in, where it makes the login fail.
    if (!result.ok && stopFlag()) {
        result.stopped = true;
        result.message = tr("Stopped at your request.");
    }
    Q_EMIT finished(result);
}

bool MirrorWorker::claimLocalFolder(FolderLock *lock)
{
    // The lock creates a missing folder itself, once it knows that no other run holds a folder
    // above it.
    QString why;
    if (!lock->acquire(config.localDir, &why)) {
        refuseRun(why);
        return false;
    }
    return true;
}

void MirrorWorker::loadResumeKey()
{
    resumeKey.clear();
    // A preview makes no file, the key's included.
    if (previewing)
        return;
    QString why;
    resumeKey = ResumeKey::forFolder(config.localDir, &why);
    if (resumeKey.isEmpty())
        emitLog(tr("Interrupted downloads will not resume: %1.").arg(why), LogLevel::Warning);
}

void MirrorWorker::refuseRun(const QString &message)
{
    result.message = message;
    emitLog(message, LogLevel::Error);
}

void MirrorWorker::performRun()
{
    QElapsedTimer stopwatch;
    stopwatch.start();

    // Whoever handed the settings over, a run never starts on ones it cannot keep to.
    const QList<ConfigProblem> problems = config.problems();
    if (!problems.isEmpty()) {
        refuseRun(problems.constFirst().sentence);
        return;
    }
    compileExcludes();
    // A preview writes nothing, so it needs neither the folder nor its lock.
    FolderLock lock;
    if (!previewing && !claimLocalFolder(&lock))
        return;
    // A folder given without its leading "/" lies below the login folder, as the path of an
    // ftp:// address does.
    const QString urlPath = config.remoteDir.startsWith(QLatin1Char('/'))
                                ? config.remoteDir
                                : QLatin1Char('/') + config.remoteDir;
    const QString opening =
        previewing ? tr("Previewing ftp://%1%2 -> %3") : tr("Mirroring ftp://%1%2 -> %3");
    emitLog(opening.arg(config.host, urlPath, QDir::toNativeSeparators(config.localDir)),
            LogLevel::Info);
    loadResumeKey();

    QString remoteRoot;
    if (!openFirstSession(&remoteRoot)) {
        endSessions();
        return;
    }
    pruner = std::make_unique<LocalPruner>(
        config, [this](const QString &path) { return isNeverDeleted(path); },
        [this](const QString &message, LogLevel level) { emitLog(message, level); }, !previewing);
    const bool walked = walk(remoteRoot);
    endSessions();
    const bool pruned = prune();
    finishRun(walked && pruned && result.failed == 0, stopwatch.elapsed());
}

void MirrorWorker::finishRun(bool ok, qint64 elapsedMs)
{
    Q_EMIT throughput(0);
    Q_EMIT statusChanged(ok ? RunStatus::Offline : RunStatus::Error, result.message);
    result.stopped = stopFlag();
    result.ok = ok && !result.stopped;
    // A stop says so over any failure it caused; any other unfinished run explains itself.
    if (result.stopped)
        result.message = tr("Stopped at your request.");
    else if (!result.ok && result.message.isEmpty())
        result.message = tr("The mirror did not complete.");
    else if (result.incomplete())
        result.message = tr("Not everything could be mirrored: the run skipped %1 on the server "
                            "(unreadable listing lines, unsafe names, names a listing lacked or "
                            "folders too deep).")
                             .arg(pluralCount(result.skipped, tr("entry"), tr("entries")));

    const QString finished =
        previewing
            ? tr("Preview finished in %1 s - %2 to download, %3 up to date, %4 to delete, %5 "
                 "failed (%6 KB).")
            : tr("Finished in %1 s - %2 downloaded, %3 up to date, %4 deleted, %5 failed (%6 KB).");
    emitLog(finished.arg(QString::number(double(elapsedMs) / 1000.0, 'f', 1),
                         QString::number(result.downloaded), QString::number(result.upToDate),
                         QString::number(result.deleted), QString::number(result.failed),
                         QString::number(result.bytes / 1024)),
            LogLevel::Info);
}

void MirrorWorker::warnIfDataUnprotected(bool dataProtected, const MirrorConfig &job)
{
    // The user asked for FTPS; that files then travel unencrypted must not hide in the chatter.
    if (job.usesTls() && !dataProtected)
        emitLog(tr("The server would not encrypt data connections; files travel unencrypted."),
                LogLevel::Warning);
}

void MirrorWorker::skipUnsafeName(const FtpEntry &entry, QSet<QString> *remoteFiles,
                                  QSet<QString> *remoteDirs)
{
    // The entry is still on the server, so whatever the user keeps locally under that name, file
    // or folder, is no leftover to prune.
    const QString &name = entry.name;
    remoteFiles->insert(name);
    remoteDirs->insert(name);
    ++result.skipped;
    QString text = tr("Skipping unsafe name '%1'.").arg(printableText(entry.remoteName));
    // A name that is not UTF-8 shows as its bytes, and then with what they were read as.
    if (name != entry.remoteName)
        text = tr("Skipping unsafe name '%1' (read as '%2').")
                   .arg(printableText(entry.remoteName), printableText(name));
    if (config.deleteExtraneous && NameRules::canNameLocalEntry(name))
        text += QLatin1Char(' ') + tr("A local entry of that name is not deleted.");
    emitLog(text, LogLevel::Warning);
}

QString MirrorWorker::downloadReason(const FtpEntry &entry, const QString &localPath) const
{
    const QFileInfo local(localPath);
    DownloadFacts facts;
    facts.remoteSize = entry.size;
    facts.remoteModified = entry.modified;
    facts.localExists = local.exists();
    if (facts.localExists) {
        facts.localSize = local.size();
        facts.localModified = local.lastModified().toUTC();
    }
    return DownloadRule::reason(facts, config.syncMode, config.compareBy);
}

bool MirrorWorker::prune()
{
    const std::unique_ptr<LocalPruner> plan = std::move(pruner);
    // A stopped run has not decided every folder, so it deletes nothing.
    if (stopFlag())
        return true;
    const QStringList reasons = plan->holdBacks();
    if (reasons.isEmpty()) {
        result.deleted += previewing ? listDeletions(*plan) : plan->apply();
        return true;
    }
    const QString held =
        previewing ? tr("Nothing would be deleted: %1") : tr("Nothing was deleted: %1");
    for (const QString &reason : reasons)
        emitLog(held.arg(reason), LogLevel::Error);
    result.message = held.arg(reasons.constFirst());
    return false;
}

int MirrorWorker::listDeletions(const LocalPruner &plan)
{
    int files = 0;
    for (const LocalPruner::Deletion &deletion : plan.planned()) {
        PlannedChange change;
        change.action = PlannedChange::Action::Delete;
        change.path = deletion.path;
        change.files = deletion.files;
        change.folder = deletion.folder;
        result.plan << change;
        files += deletion.files;
    }
    return files;
}

bool MirrorWorker::isNeverDeleted(const QString &path) const
{
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    return name.endsWith(QLatin1String(".part")) || PartialDownload::isStampName(name) ||
           isExcluded(path);
}

void MirrorWorker::testConnection(const MirrorConfig &testConfig)
{
    bool ok = false;
    QString message;
    if (!stopFlag()) {
        // The TLS library keeps state for each thread that used it and frees it as that thread
        // ends. The worker's own thread is a QThread, which is waited for but never joined, so
        // that clean-up could overlap the program's end; the client gets a thread of its own,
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
    FtpClient client;
    client.setCancelFlag(&stopRequested);
    client.setTimeout(testConfig.timeout);
    client.setTlsMode(clientTlsMode(testConfig));
    client.setServerEncoding(testConfig.encoding);
    connect(
        &client, &FtpClient::logMessage, this,
        [this](const QString &line) { emitLog(line, LogLevel::Detail); }, Qt::DirectConnection);

    Q_EMIT statusChanged(RunStatus::Connecting, QString());
    if (!client.connectAndLogin(testConfig.host, testConfig.port, testConfig.user,
                                testConfig.password)) {
        *message = client.lastError();
        Q_EMIT statusChanged(RunStatus::Error, *message);
        return false;
    }
    Q_EMIT statusChanged(RunStatus::Connected, QString());
    warnIfDataUnprotected(client.isDataProtected(), testConfig);

    QList<FtpEntry> entries;
    const bool listed = client.list(testConfig.remoteDir, &entries);
    const bool usedMlsd = client.hasMlsd();
    if (!listed) {
        *message = client.lastError();
        client.close();
        Q_EMIT statusChanged(RunStatus::Error, *message);
        return false;
    }
    client.close();
    Q_EMIT statusChanged(RunStatus::Offline, QString());
    *message = tr("Connected. '%1' contains %2 item(s). Listing mode: %3.")
                   .arg(testConfig.remoteDir, QString::number(entries.size()),
                        usedMlsd ? QStringLiteral("MLSD") : QStringLiteral("LIST"));
    return true;
}
