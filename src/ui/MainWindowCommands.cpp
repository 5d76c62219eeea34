#include "ui/MainWindow.h"

// Placeholder until the job commands land.
void MainWindow::onAddJob() {}
void MainWindow::onEditJob() {}
void MainWindow::onDuplicateJob() {}
void MainWindow::onRemoveJob() {}
void MainWindow::onTestConnection() {}
void MainWindow::onJobItemChanged(int, int) {}
void MainWindow::onTestFinished(bool, const QString &) {}
