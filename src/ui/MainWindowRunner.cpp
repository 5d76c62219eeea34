#include "mirror/MirrorWorker.h"
#include "model/DisplayText.h"
#include "ui/HostKeyDialog.h"
#include "ui/JobTableModel.h"
#include "ui/MainWindow.h"
#include "ui/TransfersView.h"
#include "ui/VfdPanel.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QSystemTrayIcon>
#include <QTabWidget>

namespace {
VfdPanel::Link linkFor(RunStatus status)
{
    switch (status) {
    case RunStatus::Connecting:
        return VfdPanel::Connecting;
    case RunStatus::Connected:
        return VfdPanel::Connected;
    case RunStatus::Transferring:
        return VfdPanel::Transferring;
    case RunStatus::Error:
        return VfdPanel::Error;
    case RunStatus::Offline:
        // Leaves the switch for the return below, so a value without a case of its own shows as
        // offline too.
        break;
    }
    return VfdPanel::Offline;
}
} // namespace

bool MainWindow::enqueue(JobId id, bool manual)
{
    if (!runs->enqueue(id, manual))
        return false;
    updateButtons();
    return true;
}

void MainWindow::showJobOnPanel(const SyncJob &job)
{
    panel->setJobName(job.name);
    panel->setHost(job.config.host);
    panel->setSyncModeLabel(job.syncModeLabel());
    // A negative value means that no fraction is known, as in onWorkerProgress, so the last job's
    // progress does not linger on the panel.
    panel->setFileProgress(-1.0);
    panel->setRunning(true);
}

// The queue has marked the job running; the window shows it and hands it to the worker.
void MainWindow::startRun(JobId id)
{
    const SyncJob &job = *jobs->find(id);
    showJobOnPanel(job);
    showStatus(tr("Mirroring '%1'...").arg(job.name));
    logTabs->setTabVisible(logTabs->indexOf(transfersView), job.config.transfers > 1);
    appendLog(tr("[%1] Starting sync.").arg(job.name), LogLevel::Info);

    updateButtons();
    refreshPanel();
    // A stop from now on is this run's, also while the run still waits for the worker.
    worker->forgetStop();
    Q_EMIT startSyncRequested(runConfig(job, runs->isRunByHand()));
}

MirrorConfig MainWindow::runConfig(const SyncJob &job, bool byHand)
{
    MirrorConfig config = job.config;
    config.askHostKey = byHand;
    return config;
}

// Window-modal and not waited for here: the window goes on showing the run, and Stop, from the
// tray as well, ends the run and with it the question.
void MainWindow::onHostKeyQuestion(int question, const QString &host, const QString &keyType,
                                   const QString &fingerprint)
{
    // A run started from the tray may find the window hidden: the question needs it shown.
    if (!isVisible() || isMinimized())
        bringToFront();
    auto *prompt = new HostKeyDialog(host, keyType, fingerprint, this);
    prompt->setAttribute(Qt::WA_DeleteOnClose);
    hostKeyPrompt = prompt;
    connect(prompt, &QDialog::finished, this, [this, question, host, fingerprint](int result) {
        const bool trusted = result == QDialog::Accepted;
        if (trusted)
            appendLog(tr("Trusting the host key %1 of %2.").arg(fingerprint, host), LogLevel::Info);
        worker->answerHostKey(question, trusted);
    });
    prompt->open();
}

void MainWindow::onSyncSelected()
{
    enqueue(selectedJob(), true);
}

void MainWindow::onSyncAll()
{
    int added = 0;
    for (int row = 0; row < jobs->size(); ++row) {
        if (jobs->at(row).enabled && enqueue(jobs->idAt(row), true))
            ++added;
    }
    if (added > 0)
        appendLog(tr("Queued %1.").arg(pluralCount(added, tr("job"), tr("jobs"))), LogLevel::Info);
    else
        appendLog(tr("No enabled jobs to run."), LogLevel::Warning);
}

void MainWindow::onStop()
{
    const auto waiting = runs->waiting().size();
    const QDateTime now = QDateTime::currentDateTime();
    for (JobId id : runs->takeBackWaiting())
        jobs->runCalledOff(id, now);

    const QString previewed = runs->previewName();
    if (runs->takeBackPreview())
        appendLog(tr("Preview of '%1' called off.").arg(previewed), LogLevel::Warning);

    if (runs->isBusy()) {
        appendLog(tr("Stopping '%1'...").arg(runs->runningName()), LogLevel::Warning);
        worker->requestStop();
    } else if (runs->isPreviewing()) {
        appendLog(tr("Stopping the preview of '%1'...").arg(previewed), LogLevel::Warning);
        worker->requestStop();
    } else if (waiting > 0) {
        appendLog(tr("Queue cleared."), LogLevel::Warning);
    }
    updateButtons();
}

void MainWindow::onWorkerLog(const QString &message, LogLevel level)
{
    if (level == LogLevel::Detail && !appSettings.verbose)
        return;
    appendLog(message, level);
}

void MainWindow::onWorkerProgress(const QString &file, qint64 done, qint64 total)
{
    if (!file.isEmpty()) {
        panel->setCurrentFile(file);
        showRunStatus();
    }
    panel->setFileProgress(total > 0 ? double(done) / double(total) : -1.0);
}

void MainWindow::onWorkerStatus(RunStatus status, const QString &detail)
{
    // A transfer's detail names the file handed out last, which with several connections is
    // seldom the one the meters and the status bar show: the panel names that one itself.
    panel->setLink(linkFor(status), status == RunStatus::Transferring ? QString() : detail);
}

void MainWindow::onWorkerRunProgress(const RunProgress &progress)
{
    // A report on its way while the run ended belongs to no run any more.
    if (!runs->isBusy())
        return;
    panel->setRunProgress(progress);
    tableModel->setRunProgress(runs->runningJob(), progress.fraction());
    transfersView->showTransfers(progress.transfers);
    runTotalsText = runProgressText(progress);
    showRunStatus();
}

void MainWindow::showRunStatus()
{
    const QString file = panel->state().currentFile;
    if (file.isEmpty())
        showStatus(runTotalsText);
    else if (runTotalsText.isEmpty())
        showStatus(tr("Downloading %1").arg(file));
    else
        showStatus(tr("Downloading %1 · %2").arg(file, runTotalsText));
}

void MainWindow::clearRunProgress()
{
    tableModel->setRunProgress(noJob, -1.0);
    transfersView->showTransfers({});
    runTotalsText.clear();
}

void MainWindow::onWorkerFinished(const MirrorResult &result)
{
    // A question the run left open has lost its subject.
    if (hostKeyPrompt)
        hostKeyPrompt->close();
    // A preview is no run: the job's last run and its schedule stay as they were.
    if (result.preview) {
        onPreviewFinished(result);
        return;
    }
    const QString name = runs->runningName();
    const JobId id = runs->finishRun();
    panel->setRunning(false);
    clearRunProgress();
    // A stop is the user's own doing and no failure: it is stored and shown as neither.
    const QString summary = resultSummary(result);
    const bool failed = result.outcome() == RunOutcome::Failed;
    const QDateTime now = QDateTime::currentDateTime();
    if (result.stopped)
        panel->setLink(VfdPanel::Offline, outcomeWord(RunOutcome::Stopped).toUpper());

    // A job removed while it ran has its result on no job, but the user still learns how the run
    // ended.
    if (jobs->find(id)) {
        jobs->recordRun(id, now, summary, !failed,
                        failed || result.incomplete() ? result.message : QString());
        panel->setLastRun(now, summary);
        if (result.downloaded > 0 || result.deleted > 0)
            panel->addActivityMark(now);
    }
    logOutcome(id, name, result);
    trayLastOutcome =
        tr("%1: %2 at %3")
            .arg(name, outcomeWord(result.outcome()), now.toString(QStringLiteral("HH:mm")));
    showTrayToolTip();

    saveSettings();
    moveQueueOn();
}

void MainWindow::moveQueueOn()
{
    const auto waiting = runs->waiting().size();
    // Shown before startNext, so that it cannot overwrite the status text of a job that starts at
    // once.
    showStatus(waiting == 0 ? tr("Idle") : tr("Queued: %1").arg(waiting));
    updateButtons();
    runs->startNext();
    // When a run has started, startRun has already refreshed the panel.
    if (!runs->isBusy())
        refreshPanel();
}

// The desktop's notification reaches a user who is looking elsewhere, also while the window is
// shown; a click on it opens the window at the job.
void MainWindow::notify(JobId id, const QString &text, int icon)
{
    if (!trayIcon)
        return;
    notifiedJob = id;
    const QString shown = printableText(text);
    trayIcon->showMessage(QCoreApplication::applicationName(), shown,
                          QSystemTrayIcon::MessageIcon(icon), 8000);
    Q_EMIT notificationShown(shown);
}

void MainWindow::onNotificationClicked()
{
    bringToFront();
    if (jobs->find(notifiedJob))
        selectJob(notifiedJob);
}

// "[name] Failed: Login refused: ...", the words of every place that tells how a run ended.
QString MainWindow::outcomeLine(const QString &name, RunOutcome outcome, const QString &detail)
{
    const QString word = outcomeWord(outcome);
    return detail.isEmpty() ? tr("[%1] %2.").arg(name, word)
                            : tr("[%1] %2: %3").arg(name, word, detail);
}

void MainWindow::logOutcome(JobId id, const QString &name, const MirrorResult &result)
{
    const RunOutcome outcome = result.outcome();
    switch (outcome) {
    case RunOutcome::Finished:
        appendLog(outcomeLine(name, outcome, runCounts(result) + QLatin1Char('.')), LogLevel::Info);
        return;
    case RunOutcome::Stopped:
        appendLog(outcomeLine(name, outcome, QString()), LogLevel::Warning);
        return;
    case RunOutcome::Incomplete:
    case RunOutcome::Failed: {
        // Complete as far as it went or not at all, the user must learn it, also when looking
        // elsewhere.
        const bool failed = outcome == RunOutcome::Failed;
        const QString line = outcomeLine(name, outcome, result.message);
        appendLog(line, failed ? LogLevel::Error : LogLevel::Warning);
        notify(id, line, failed ? QSystemTrayIcon::Critical : QSystemTrayIcon::Warning);
        return;
    }
    }
}
