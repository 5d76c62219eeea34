#include "mirror/MirrorWorker.h"
#include "model/DisplayText.h"
#include "ui/HostKeyDialog.h"
#include "ui/JobDialog.h"
#include "ui/MainWindow.h"
#include "ui/VfdPanel.h"

#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

// Runs the job dialog modally; false when it was not accepted.
bool MainWindow::runJobDialog(const SyncJob &job, bool adding, SyncJob *edited)
{
    JobDialog dialog(job, this);
    dialog.setWindowTitle(adding ? tr("Add Job") : tr("Edit Job"));
    connect(&dialog, &JobDialog::testRequested, this, &MainWindow::startTest);
    connect(worker, &MirrorWorker::hostKeyChecked, &dialog, &JobDialog::showHostKey);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    *edited = dialog.job();
    return true;
}

void MainWindow::onAddJob()
{
    SyncJob job;
    job.name = jobs->uniqueName(tr("New job"));
    SyncJob added;
    if (!runJobDialog(job, true, &added))
        return;
    added.name = jobs->uniqueName(added.name);
    const JobId id = jobs->add(added, QDateTime::currentDateTime());
    saveSettings();
    selectJob(id);
    appendLog(tr("Added job '%1'.").arg(added.name), LogLevel::Info);
    refreshPanel();
}

void MainWindow::onEditJob()
{
    const JobId id = selectedJob();
    const SyncJob *job = jobs->find(id);
    SyncJob edited;
    if (!job || !runJobDialog(*job, false, &edited))
        return;
    // The dialog showed every field of a job that did not read cleanly; as accepted, it is
    // the job the user means.
    edited.damagedEntry.clear();
    edited.damage.clear();
    edited.name = jobs->uniqueName(edited.name, id);
    if (!jobs->replace(id, edited, QDateTime::currentDateTime()))
        return;
    saveSettings();
    refreshPanel();
    appendLog(tr("Updated job '%1'.").arg(edited.name), LogLevel::Info);
}

void MainWindow::onDuplicateJob()
{
    const JobId id = selectedJob();
    const SyncJob *job = jobs->find(id);
    if (!job)
        return;
    const QString name = jobs->uniqueName(job->name);
    const JobId copy = jobs->duplicate(id, name);
    saveSettings();
    selectJob(copy);
    appendLog(tr("Duplicated as '%1'.").arg(name), LogLevel::Info);
}

void MainWindow::onRemoveJob()
{
    const JobId id = selectedJob();
    const SyncJob *job = jobs->find(id);
    if (!job)
        return;
    const QString name = job->name;
    const int row = jobs->rowOf(id);
    if (!confirmRemove(name) || !jobs->remove(id))
        return;

    saveSettings();
    // The job that takes the removed one's row is selected, or the first past the end.
    selectJob(jobs->idAt(row));
    refreshPanel();
    updateButtons();
    appendLog(tr("Removed job '%1'.").arg(name), LogLevel::Info);
}

// The button says what it does, and the default is the one that loses nothing.
bool MainWindow::confirmRemove(const QString &name)
{
    QMessageBox box(
        QMessageBox::Question, QCoreApplication::applicationName(),
        tr("Remove the job '%1'?\n\nLocal files already downloaded are left alone.").arg(name),
        QMessageBox::Yes | QMessageBox::Cancel, this);
    box.setTextFormat(Qt::PlainText);
    box.button(QMessageBox::Yes)->setText(tr("&Remove"));
    box.setDefaultButton(QMessageBox::Cancel);
    box.setEscapeButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Yes;
}

void MainWindow::onEnableRequested(JobId id, bool enabled)
{
    if (!jobs->setEnabled(id, enabled, QDateTime::currentDateTime()))
        return;
    saveSettings();
    const SyncJob &job = *jobs->find(id);
    appendLog((job.enabled ? tr("'%1' enabled.") : tr("'%1' disabled.")).arg(job.name),
              LogLevel::Info);
    refreshPanel();
}

void MainWindow::onTestConnection()
{
    if (const SyncJob *job = jobs->find(selectedJob()))
        startTest(*job);
}

// The job may be one still in its dialog, not yet in the list.
void MainWindow::startTest(const SyncJob &job)
{
    QString why;
    if (!job.isRunnable(&why)) {
        showBox(QMessageBox::Warning, why);
        return;
    }
    appendLog(tr("[%1] Testing connection to %2...").arg(job.name, job.config.host),
              LogLevel::Info);
    panel->setJobName(job.name);
    requestTest(job.config);
}

void MainWindow::requestTest(const MirrorConfig &config)
{
    testButton->setEnabled(false);
    showStatus(tr("Testing connection..."));
    testedConfig = config;
    unknownKeyType.clear();
    unknownKeyFingerprint.clear();
    runs->testStarted();
    worker->forgetStop();
    Q_EMIT testConnectionRequested(config);
}

void MainWindow::offerToTrustHostKey()
{
    HostKeyDialog dialog(testedConfig.host, unknownKeyType, unknownKeyFingerprint, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    MirrorConfig config = testedConfig;
    config.acceptedHostKey = unknownKeyFingerprint;
    appendLog(tr("Trusting the host key %1 of %2; testing again...")
                  .arg(config.acceptedHostKey, config.host),
              LogLevel::Info);
    requestTest(config);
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
    } else if (!unknownKeyFingerprint.isEmpty()) {
        appendLog(message, LogLevel::Error);
        offerToTrustHostKey();
    } else {
        appendLog(message, LogLevel::Error);
        showBox(QMessageBox::Critical, tr("Connection failed:\n\n%1").arg(reply));
    }
}
