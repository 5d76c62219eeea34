#include "model/DisplayText.h"
#include "ui/MainWindow.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QMessageBox>
#include <QTimer>

void MainWindow::onAutoToggled(bool enabled)
{
    if (enabled) {
        if (appSettings.jobs.isEmpty()) {
            QMessageBox::warning(this, QCoreApplication::applicationName(),
                                 tr("Add a job before switching on AUTO."));
            // Unticking raises the toggle again, which switches AUTO off and says so.
            autoCheck->setChecked(false);
            return;
        }
        rescheduleAll(true);
        tickTimer->start();
    } else {
        tickTimer->stop();
        for (SyncJob &job : appSettings.jobs)
            job.nextRun = QDateTime();
        appendLog(tr("AUTO off."), LogLevel::Info);
    }
    refreshTable();
    refreshPanel();
    updateButtons();
}

void MainWindow::rescheduleAll(bool announce)
{
    const QDateTime now = QDateTime::currentDateTime();
    int scheduled = 0;
    for (SyncJob &job : appSettings.jobs) {
        if (job.enabled && job.isRunnable()) {
            job.nextRun = job.computeNextRun(now);
            ++scheduled;
        } else {
            job.nextRun = QDateTime();
        }
    }
    if (announce)
        appendLog(tr("AUTO on: %1 scheduled.").arg(pluralCount(scheduled, tr("job"), tr("jobs"))),
                  LogLevel::Info);
}

void MainWindow::onTick()
{
    if (!autoCheck->isChecked())
        return;
    const QDateTime now = QDateTime::currentDateTime();
    for (int row = 0; row < appSettings.jobs.size(); ++row) {
        SyncJob &job = appSettings.jobs[row];
        if (!job.enabled || job.running || job.queued || !job.nextRun.isValid() ||
            job.nextRun > now)
            continue;
        job.nextRun = QDateTime();
        enqueue(row, false);
    }
    refreshPanel();
}

QDateTime MainWindow::dueAfterSkipped(const SyncJob &job, const QDateTime &now)
{
    // An overdue interval job would be due again at once; a stopped firing must not come back
    // on the next tick.
    const QList<QDateTime> runs = job.upcomingRuns(now, 2);
    if (runs.isEmpty())
        return QDateTime();
    return runs.first() > now || runs.size() < 2 ? runs.first() : runs.at(1);
}
