#include "mirror/MirrorWorker.h"
#include "model/DisplayText.h"
#include "ui/JobDialog.h"
#include "ui/MainWindow.h"
#include "ui/VfdPanel.h"

#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>

namespace {
// What the window knows better than a dialog that opened before a run started or ended: the
// run-time state and the last result.
void keepRunState(SyncJob &edited, const SyncJob &current)
{
    edited.queued = current.queued;
    edited.running = current.running;
    edited.nextRun = current.nextRun;
    edited.lastRun = current.lastRun;
    edited.lastSummary = current.lastSummary;
    edited.lastOk = current.lastOk;
    edited.lastWarning = current.lastWarning;
}
} // namespace

// Runs the job dialog modally; false when it was not accepted.
bool MainWindow::runJobDialog(const SyncJob &job, SyncJob *edited)
{
    JobDialog dialog(job, this);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    *edited = dialog.job();
    return true;
}

void MainWindow::onAddJob()
{
    SyncJob job;
    job.name = appSettings.uniqueName(tr("New job"), -1);
    SyncJob added;
    if (!runJobDialog(job, &added))
        return;
    added.name = appSettings.uniqueName(added.name, -1);
    added.queued = false;
    added.running = false;
    added.nextRun = QDateTime();
    appSettings.jobs.append(added);
    saveSettings();
    const int row = int(appSettings.jobs.size()) - 1;
    if (autoCheck->isChecked())
        appSettings.jobs[row].nextRun = added.computeNextRun(QDateTime::currentDateTime());
    refreshTable();
    table->selectRow(row);
    appendLog(tr("Added job '%1'.").arg(added.name), LogLevel::Info);
    refreshPanel();
}

void MainWindow::onEditJob()
{
    const int row = selectedRow();
    if (row < 0 || row >= appSettings.jobs.size())
        return;
    SyncJob edited;
    if (!runJobDialog(appSettings.jobs.at(row), &edited))
        return;
    // The list cannot change while the modal dialog is open, but the job's run may have
    // started or ended meanwhile.
    keepRunState(edited, appSettings.jobs.at(row));
    // The dialog showed every field of a job that did not read cleanly; as accepted, it is
    // the job the user means.
    edited.damagedEntry.clear();
    edited.damage.clear();
    edited.name = appSettings.uniqueName(edited.name, row);
    if (autoCheck->isChecked() && edited.enabled)
        edited.nextRun = edited.computeNextRun(QDateTime::currentDateTime());
    appSettings.jobs[row] = edited;
    saveSettings();
    refreshRow(row);
    refreshPanel();
    appendLog(tr("Updated job '%1'.").arg(edited.name), LogLevel::Info);
}

void MainWindow::onDuplicateJob()
{
    const int row = selectedRow();
    if (row < 0 || row >= appSettings.jobs.size())
        return;
    SyncJob copy = appSettings.jobs.at(row);
    copy.name = appSettings.uniqueName(copy.name, -1);
    // A copy of a job held back is held back too, under a name of its own.
    if (!copy.damagedEntry.isEmpty())
        copy.damagedEntry.insert(QStringLiteral("name"), copy.name);
    copy.lastRun = QDateTime();
    copy.nextRun = QDateTime();
    copy.lastSummary.clear();
    copy.lastWarning.clear();
    copy.queued = false;
    copy.running = false;
    appSettings.jobs.append(copy);
    saveSettings();
    refreshTable();
    table->selectRow(int(appSettings.jobs.size()) - 1);
    appendLog(tr("Duplicated as '%1'.").arg(copy.name), LogLevel::Info);
}

void MainWindow::onRemoveJob()
{
    const int row = selectedRow();
    if (row < 0 || row >= appSettings.jobs.size())
        return;
    const QString name = appSettings.jobs.at(row).name;
    const auto answer = showBox(
        QMessageBox::Question,
        tr("Remove the job '%1'?\n\nLocal files already downloaded are left alone.").arg(name),
        QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes || row >= appSettings.jobs.size())
        return;

    appSettings.jobs.removeAt(row);
    runs->jobRemoved(row);
    saveSettings();
    refreshTable();
    refreshPanel();
    updateButtons();
    appendLog(tr("Removed job '%1'.").arg(name), LogLevel::Info);
}

void MainWindow::onJobItemChanged(int row, int column)
{
    if (column != 0 || row < 0 || row >= appSettings.jobs.size() || refreshingTable)
        return;
    QTableWidgetItem *item = table->item(row, column);
    if (!item)
        return;
    SyncJob &job = appSettings.jobs[row];
    job.enabled = item->checkState() == Qt::Checked;
    saveSettings();
    if (autoCheck->isChecked())
        job.nextRun = job.enabled ? job.computeNextRun(QDateTime::currentDateTime()) : QDateTime();
    appendLog((job.enabled ? tr("'%1' enabled.") : tr("'%1' disabled.")).arg(job.name),
              LogLevel::Info);
    refreshRow(row);
    refreshPanel();
}

void MainWindow::onTestConnection()
{
    const int row = selectedRow();
    if (row < 0 || row >= appSettings.jobs.size())
        return;
    const SyncJob &job = appSettings.jobs.at(row);
    QString why;
    if (!job.isRunnable(&why)) {
        showBox(QMessageBox::Warning, why);
        return;
    }
    testButton->setEnabled(false);
    showStatus(tr("Testing connection..."));
    appendLog(tr("[%1] Testing connection to %2...").arg(job.name, job.config.host),
              LogLevel::Info);
    panel->setJobName(job.name);
    runs->testStarted();
    worker->forgetStop();
    Q_EMIT testConnectionRequested(job.config);
}

void MainWindow::onTestFinished(bool ok, const QString &message)
{
    // A run that waited behind the test starts now, not once the box below is closed.
    runs->testFinished();
    updateButtons();
    if (!runs->isBusy())
        showStatus(tr("Idle"));
    // The server's reply keeps its lines in the box, but no control character.
    const QString reply = printableText(message, true);
    if (ok) {
        appendLog(message, LogLevel::Info);
        showBox(QMessageBox::Information, reply);
    } else {
        appendLog(message, LogLevel::Error);
        showBox(QMessageBox::Critical, tr("Connection failed:\n\n%1").arg(reply));
    }
}
