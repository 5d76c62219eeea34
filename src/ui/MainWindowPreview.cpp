#include "mirror/MirrorWorker.h"
#include "ui/MainWindow.h"
#include "ui/PreviewDialog.h"
#include "ui/VfdPanel.h"

#include <QCoreApplication>

void MainWindow::onPreview()
{
    const JobId id = selectedJob();
    if (!runs->requestPreview(id))
        return;
    if (!runs->isPreviewing())
        appendLog(tr("[%1] The preview waits for the run or connection test under way.")
                      .arg(jobs->find(id)->name),
                  LogLevel::Info);
    updateButtons();
}

// The queue has marked the preview of the job under way; the worker walks it.
void MainWindow::startPreview(JobId id)
{
    const SyncJob &job = *jobs->find(id);
    showJobOnPanel(job);
    showStatus(tr("Previewing '%1'...").arg(job.name));
    appendLog(tr("[%1] Starting preview; nothing on disk will change.").arg(job.name),
              LogLevel::Info);

    updateButtons();
    refreshPanel();
    worker->forgetStop();
    // A preview is always the user's own request.
    Q_EMIT previewRequested(runConfig(job, true));
}

void MainWindow::onPreviewFinished(const MirrorResult &result)
{
    const QString name = runs->previewName();
    const JobId id = runs->finishPreview();
    panel->setRunning(false);
    logPreview(name, result);
    // Runs held back by the preview start now, not once its dialog is closed.
    moveQueueOn();
    // A stopped preview was called off by the user; a removed job has nothing left to show.
    if (result.stopped || !jobs->find(id))
        return;
    showPreviewDialog(id, name, result);
}

void MainWindow::logPreview(const QString &name, const MirrorResult &result)
{
    const QString summary = runSummary(result);
    if (result.ok)
        appendLog(tr("[%1] %2").arg(name, summary), LogLevel::Info);
    else if (result.stopped)
        appendLog(tr("[%1] Preview stopped: %2").arg(name, summary), LogLevel::Warning);
    else
        appendLog(tr("[%1] %2 - %3").arg(name, summary, result.message), LogLevel::Error);
}

// "Run Now" queues the job previewed, as long as it is in the list.
void MainWindow::showPreviewDialog(JobId id, const QString &name, const MirrorResult &result)
{
    auto *dialog = new PreviewDialog(name, result, this);
    dialog->setObjectName(QStringLiteral("previewDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &PreviewDialog::runRequested, this, [this, id] { enqueue(id, true); });
    dialog->open();
}
