#include "mirror/SyncRun.h"

#include "mirror/DownloadRule.h"
#include "mirror/FolderLock.h"
#include "mirror/LocalPruner.h"
#include "mirror/MirrorSession.h"
#include "mirror/NameRules.h"
#include "mirror/PartialDownload.h"
#include "mirror/RateLimiter.h"
#include "mirror/ResumeKey.h"
#include "mirror/SessionBoard.h"
#include "mirror/TransferMeter.h"
#include "model/DisplayText.h"
#include "remote/RemoteEntry.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

SyncRun::SyncRun(const MirrorConfig &config, bool preview, const std::atomic<bool> *stop,
                 std::atomic<bool> *cancelSessions, Reports reports)
    : config(config), previewing(preview), reports(std::move(reports)), stopRequested(stop),
      cancelSessions(cancelSessions), sessionFactory(config, this->reports.askHostKey)
{
    result.preview = preview;
    for (const QString &pattern : std::as_const(config.excludes)) {
        if (!pattern.trimmed().isEmpty())
            exclusions << exclusionFor(pattern);
    }
}

SyncRun::~SyncRun()
{
    endSessions();
}

bool SyncRun::stopFlag() const
{
    return stopRequested->load();
}

void SyncRun::emitLog(const QString &message, LogLevel level)
{
    reports.log(message, level);
}

bool SyncRun::isExcluded(const QString &path) const
{
    for (const Exclusion &exclusion : exclusions) {
        if (exclusion.matches(path))
            return true;
    }
    return false;
}

namespace {
// The folders that making this one would create, deepest first.
QStringList missingFolders(const QString &folder)
{
    QStringList missing;
    for (QString path = QFileInfo(folder).absoluteFilePath();
         !QFileInfo::exists(path) && !QFileInfo(path).isRoot();
         path = QFileInfo(path).absolutePath())
        missing << path;
    return missing;
}

// Only while still empty: a folder something was put in meanwhile is no longer the run's alone.
void removeEmptyFolders(const QStringList &folders)
{
    for (const QString &folder : folders) {
        if (!QDir().rmdir(folder))
            return;
    }
}
} // namespace

MirrorResult SyncRun::perform()
{
    mirror();
    return result;
}

bool SyncRun::claimLocalFolder(FolderLock *lock)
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

void SyncRun::loadResumeKey()
{
    // A preview makes no file, the key's included.
    if (previewing)
        return;
    QString why;
    resumeKey = ResumeKey::forFolder(config.localDir, &why);
    if (resumeKey.isEmpty())
        emitLog(tr("Interrupted downloads will not resume: %1.").arg(why), LogLevel::Warning);
}

void SyncRun::refuseRun(const QString &message)
{
    result.message = message;
    emitLog(message, LogLevel::Error);
}

void SyncRun::mirror()
{
    QElapsedTimer stopwatch;
    stopwatch.start();

    // Whoever handed the settings over, a run never starts on ones it cannot keep to.
    const QList<ConfigProblem> problems = config.problems();
    if (!problems.isEmpty()) {
        refuseRun(problems.constFirst().sentence);
        return;
    }
    // A preview writes nothing, so it needs neither the folder nor its lock.
    FolderLock lock;
    const QStringList madeForRun = previewing ? QStringList() : missingFolders(config.localDir);
    if (!previewing && !claimLocalFolder(&lock))
        return;
    // A folder given without its leading "/" lies below the login folder, as the path of a
    // server address does.
    const QString urlPath = config.remoteDir.startsWith(QLatin1Char('/'))
                                ? config.remoteDir
                                : QLatin1Char('/') + config.remoteDir;
    const QString opening =
        previewing ? tr("Previewing %1://%2%3 -> %4") : tr("Mirroring %1://%2%3 -> %4");
    emitLog(opening.arg(SessionFactory::scheme(config), config.host, urlPath,
                        QDir::toNativeSeparators(config.localDir)),
            LogLevel::Info);
    loadResumeKey();

    QString remoteRoot;
    if (!openFirstSession(&remoteRoot)) {
        endSessions();
        // A run that never got in leaves no trace of itself on disk.
        removeEmptyFolders(madeForRun);
        return;
    }
    result.remoteFolder = remoteRoot;
    result.localFolder = config.localDir;
    pruner = std::make_unique<LocalPruner>(
        config, [this](const QString &path) { return isNeverDeleted(path); }, reports.log,
        !previewing);
    const bool walked = walk(remoteRoot);
    endSessions();
    const bool pruned = prune();
    finishRun(walked && pruned && result.failed == 0, stopwatch.elapsed());
}

void SyncRun::finishRun(bool ok, qint64 elapsedMs)
{
    reports.throughput(0);
    reports.status(ok ? RunStatus::Offline : RunStatus::Error, result.message);
    result.stopped = stopFlag();
    result.ok = ok && !result.stopped;
    // A stop says so over any failure it caused; any other unfinished run explains itself.
    if (result.stopped)
        result.message = tr("Stopped at your request.");
    else if (!result.ok && result.message.isEmpty())
        result.message = tr("The mirror did not complete.");
    else if (result.incomplete())
        result.message = tr("The run skipped %1 on the server "
                            "(unreadable listing lines, unsafe names, names a listing lacked or "
                            "folders too deep).")
                             .arg(pluralCount(result.skipped, tr("entry"), tr("entries")));

    const QString seconds = QString::number(double(elapsedMs) / 1000.0, 'f', 1);
    if (previewing) {
        emitLog(tr("Preview finished in %1 s - %2 to download, %3 up to date, %4 to delete, %5 "
                   "failed (%6).")
                    .arg(seconds, QString::number(result.downloaded),
                         QString::number(result.upToDate), QString::number(result.deleted),
                         QString::number(result.failed), transferSizeText(result.bytes)),
                LogLevel::Info);
        return;
    }
    // A run that ended early says so in its first word, not as finished; one that could not
    // take everything did finish, and the warning of what it skipped follows.
    const RunOutcome outcome = result.outcome();
    const QString ended = outcome == RunOutcome::Failed || outcome == RunOutcome::Stopped
                              ? tr("%1 after %2 s - %3 (%4).")
                              : tr("%1 in %2 s - %3 (%4).");
    emitLog(ended.arg(outcome == RunOutcome::Incomplete ? outcomeWord(RunOutcome::Finished)
                                                        : outcomeWord(outcome),
                      seconds, runCounts(result), transferSizeText(result.bytes)),
            LogLevel::Info);
}

QString SyncRun::dataProtectionWarning(bool dataProtected, const MirrorConfig &job)
{
    // The user asked for FTPS; that files then travel unencrypted must not hide in the chatter.
    if (job.usesTls() && !dataProtected)
        return tr("The server would not encrypt data connections; files travel unencrypted.");
    return QString();
}

void SyncRun::warnIfDataUnprotected(bool dataProtected)
{
    const QString warning = dataProtectionWarning(dataProtected, config);
    if (!warning.isEmpty())
        emitLog(warning, LogLevel::Warning);
}

void SyncRun::skipUnsafeName(const RemoteEntry &entry, QSet<QString> *remoteFiles,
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

QString SyncRun::downloadReason(const RemoteEntry &entry, const QString &localPath) const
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

bool SyncRun::prune()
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

int SyncRun::listDeletions(const LocalPruner &plan)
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

bool SyncRun::isNeverDeleted(const QString &path) const
{
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    return name.endsWith(QLatin1String(".part")) || PartialDownload::isStampName(name) ||
           isExcluded(path);
}
