#include "mirror/MirrorWorker.h"
#include "ui/MainWindow.h"
#include "ui/VfdPanel.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QSystemTrayIcon>

namespace {
VfdPanel::Link linkFor(int status)
{
    switch (status) {
    case 1:
        return VfdPanel::Connecting;
    case 2:
        return VfdPanel::Connected;
    case 3:
        return VfdPanel::Transferring;
    case 4:
        return VfdPanel::Error;
    default:
        return VfdPanel::Offline;
    }
}
} // namespace

void MainWindow::enqueue(int row, bool manual)
{
    if (row < 0 || row >= settings.jobs.size())
        return;
    SyncJob &job = settings.jobs[row];
    if (job.queued || job.running)
        return;
    QString why;
    if (!job.isRunnable(&why)) {
        appendLog(why, Warning);
        return;
    }
    job.queued = true;
    queue.append(row);
    if (manual)
        manualRun = true;
    refreshRow(row);
    updateButtons();
    startNextQueued();
}

void MainWindow::startNextQueued()
{
    int row = -1;
    while (!isWorkerBusy() && testsInFlight == 0 && !queue.isEmpty()) {
        const int front = queue.takeFirst();
        if (front >= 0 && front < settings.jobs.size()) {
            row = front;
            break;
        }
    }
    if (row < 0)
        return;

    SyncJob &job = settings.jobs[row];
    job.queued = false;
    job.running = true;
    runningIndex = row;
    runningName = job.name;

    panel->setJobName(job.name);
    panel->setHost(job.config.host);
    panel->setSyncModeLabel(job.syncModeLabel());
    panel->setFileProgress(-1.0);
    panel->setRunning(true);
    showStatus(tr("Mirroring '%1'...").arg(job.name));
    appendLog(tr("[%1] Starting sync.").arg(job.name), Info);

    refreshRow(row);
    updateButtons();
    refreshPanel();
    Q_EMIT startSyncRequested(job.config);
}

void MainWindow::onSyncSelected()
{
    const int row = selectedRow();
    if (row != -1)
        enqueue(row, true);
}

void MainWindow::onSyncAll()
{
    // A job counts as added when it grew the work waiting for the worker.
    const auto pending = [this] { return queue.size() + (isWorkerBusy() ? 1 : 0); };
    int added = 0;
    for (int row = 0; row < settings.jobs.size(); ++row) {
        if (!settings.jobs.at(row).enabled)
            continue;
        const auto before = pending();
        enqueue(row, true);
        if (pending() > before)
            ++added;
    }
    if (added > 0)
        appendLog(tr("Queued %1.").arg(pluralCount(added, tr("job"), tr("jobs"))), Info);
    else
        appendLog(tr("No enabled jobs to run."), Warning);
}

void MainWindow::onStop()
{
    const auto waiting = queue.size();
    const QDateTime now = QDateTime::currentDateTime();
    for (int row : std::as_const(queue)) {
        if (row < 0 || row >= settings.jobs.size())
            continue;
        SyncJob &job = settings.jobs[row];
        job.queued = false;
        // The tick took the due time when it queued the job; without one the job would drop out
        // of the schedule for good.
        if (autoCheck->isChecked() && job.enabled && !job.nextRun.isValid())
            job.nextRun = dueAfterSkipped(job, now);
        refreshRow(row);
    }
    queue.clear();

    if (isWorkerBusy()) {
        const bool known = runningIndex >= 0 && runningIndex < settings.jobs.size();
        const QString name = known ? settings.jobs.at(runningIndex).name : runningName;
        appendLog(tr("Stopping '%1'...").arg(name), Warning);
        worker->requestStop();
    } else if (waiting > 0) {
        appendLog(tr("Queue cleared."), Warning);
    }
    updateButtons();
}

void MainWindow::onWorkerLog(const QString &message, int level)
{
    if (level == Detail && !settings.verbose)
        return;
    appendLog(message, level);
}

void MainWindow::onWorkerProgress(const QString &file, qint64 done, qint64 total)
{
    if (!file.isEmpty()) {
        panel->setCurrentFile(file);
        showStatus(tr("Downloading %1").arg(file));
    }
    panel->setFileProgress(total > 0 ? double(done) / double(total) : -1.0);
}

void MainWindow::onWorkerStatus(int status, const QString &detail)
{
    panel->setLink(linkFor(status), detail);
}

void MainWindow::onWorkerFinished(const MirrorResult &result)
{
    const int row = runningIndex;
    runningIndex = -1;
    panel->setRunning(false);
    const QString summary = runSummary(result);
    const QDateTime now = QDateTime::currentDateTime();

    if (row < 0 || row >= settings.jobs.size()) {
        // The job was removed while it ran: its result belongs to no job, but the user
        // still learns how the run ended.
        logOutcome(runningName, result);
    } else {
        SyncJob &job = settings.jobs[row];
        job.running = false;
        job.lastRun = now;
        job.lastSummary = summary;
        job.lastOk = result.ok;
        if (autoCheck->isChecked() && job.enabled)
            job.nextRun = job.computeNextRun(now);
        panel->setLastRun(now, summary);
        if (result.downloaded > 0 || result.deleted > 0)
            panel->addActivityMark(now);
        logOutcome(job.name, result);
        refreshRow(row);
    }

    saveSettings();
    showStatus(queue.isEmpty() ? tr("Idle") : tr("Queued: %1").arg(queue.size()));
    manualRun = false;
    updateButtons();
    startNextQueued();
    if (!isWorkerBusy())
        refreshPanel();
}

void MainWindow::logOutcome(const QString &name, const MirrorResult &result)
{
    if (result.ok) {
        appendLog(tr("[%1] Complete - %2 downloaded, %3 unchanged, %4 deleted.")
                      .arg(name, QString::number(result.downloaded),
                           QString::number(result.upToDate), QString::number(result.deleted)),
                  Info);
        return;
    }
    if (result.stopped) {
        appendLog(tr("[%1] Stopped.").arg(name), Warning);
        return;
    }
    appendLog(tr("[%1] Finished with problems: %2").arg(name, result.message), Error);
    if (trayIcon && !isVisible())
        trayIcon->showMessage(QCoreApplication::applicationName(),
                              tr("'%1' reported errors.").arg(name), QSystemTrayIcon::Warning,
                              8000);
}
