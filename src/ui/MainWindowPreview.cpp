#include "mirror/MirrorWorker.h"
#include "ui/MainWindow.h"
#include "ui/PreviewDialog.h"
#include "ui/VfdPanel.h"

#include <QCoreApplication>

void MainWindow::onPreview()
{
    const int row = selectedRow();
    if (row < 0 || row >= appSettings.jobs.size() || !runs->requestPreview(row))
        return;
    if (!runs->isPreviewing())
        appendLog(tr("[%1] The preview waits for the run or connection test under way.")
                      .arg(appSettings.jobs.at(row).name),
                  LogLevel::Info);
    updateButtons();
}

// The queue has marked the preview of the job in row under way; the worker walks it.
void MainWindow::startPreview(int row)
{
    const SyncJob &job = appSettings.jobs.at(row);
    showJobOnPanel(job);
    showStatus(tr("Previewing '%1'...").arg(job.name));
    appendLog(tr("[%1] Starting preview; nothing on disk will change.").arg(job.name),
              LogLevel::Info);

    refreshRow(row);
    updateButtons();
    refreshPanel();
    worker->forgetStop();
    Q_EMIT previewRequested(job.config);
}

void MainWindow::onPreviewFinished(const MirrorResult &result)
{
    const QString name = runs->previewName();
    const int row = runs->finishPreview();
    panel->setRunning(false);
    logPreview(name, result);
    refreshRow(row);
    // Runs held back by the preview start now, not once its dialog is closed.
    moveQueueOn();
    // A stopped preview was called off by the user; a removed job has nothing left to show.
    if (result.stopped || row < 0 || row >= appSettings.jobs.size())
        return;
    showPreviewDialog(name, result);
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

// Window-modal, so the job list cannot change under the dialog; the job is still found by its
// name, which is unique, when "Run now" is clicked.
void MainWindow::showPreviewDialog(const QString &name, const MirrorResult &result)
{
    auto *dialog = new PreviewDialog(name, result, this);
    dialog->setObjectName(QStringLiteral("previewDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &PreviewDialog::runRequested, this, [this, name] {
        for (int row = 0; row < appSettings.jobs.size(); ++row) {
            if (appSettings.jobs.at(row).name == name) {
                enqueue(row, true);
                return;
            }
        }
    });
    dialog->open();
}
