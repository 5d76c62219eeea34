#include "ui/MainWindow.h"

// Placeholder until the run queue lands.
void MainWindow::enqueue(int, bool) {}
void MainWindow::startNextQueued() {}
void MainWindow::onSyncSelected() {}
void MainWindow::onSyncAll() {}
void MainWindow::onStop() {}
void MainWindow::onWorkerLog(const QString &, int) {}
void MainWindow::onWorkerProgress(const QString &, qint64, qint64) {}
void MainWindow::onWorkerStatus(int, const QString &) {}
void MainWindow::onWorkerFinished(const MirrorResult &) {}
