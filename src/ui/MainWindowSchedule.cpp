/*
 * Switches timed running on and off and moves due jobs into the queue. onAutoToggled() tells the
 * job list, starts or stops the timer and redraws the panel; onTick() then takes the due jobs from
 * that list and enqueues them.
 */
#include "model/DisplayText.h"
#include "ui/MainWindow.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTimer>

void MainWindow::onAutoToggled(bool enabled)
{
    const QDateTime now = QDateTime::currentDateTime();
    if (enabled) {
        if (jobs->isEmpty()) {
            QMessageBox::warning(this, QCoreApplication::applicationName(),
                                 tr("Add a job before switching on AUTO."));
            // Unticking raises the toggle again, which switches AUTO off and says so.
            autoCheck->setChecked(false);
            // The nested call raised by the untick has already refreshed the panel and the
            // buttons.
            return;
        }
        const int scheduled = jobs->setAuto(true, now);
        appendLog(tr("AUTO on: %1 scheduled.").arg(pluralCount(scheduled, tr("job"), tr("jobs"))),
                  LogLevel::Info);
        tickTimer->start();
        // What was said at start of AUTO being off no longer holds.
        trayAutoNotice.clear();
        showTrayToolTip();
        if (!runs->isBusy())
            showStatus(tr("Idle"));
    } else {
        tickTimer->stop();
        jobs->setAuto(false, now);
        appendLog(tr("AUTO off."), LogLevel::Info);
    }
    refreshPanel();
    updateButtons();
}

void MainWindow::onTick()
{
    // A tick that comes once AUTO is off takes nothing from the list and queues nothing.
    if (!jobs->isAuto())
        return;
    for (JobId id : jobs->takeDue(QDateTime::currentDateTime()))
        enqueue(id, false);
    refreshPanel();
}
