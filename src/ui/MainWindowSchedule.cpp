#include "ui/MainWindow.h"

// Placeholder until AUTO scheduling lands.
void MainWindow::onAutoToggled(bool) {}
void MainWindow::onTick() {}
void MainWindow::rescheduleAll(bool) {}
int MainWindow::soonestPendingJob() const
{
    return -1;
}
