#include "ui/MainWindow.h"

// Placeholder until the update flow lands.
void MainWindow::wireUpdates() {}
QUrl MainWindow::updateEndpointUrl() const
{
    return QUrl();
}
void MainWindow::onAbout() {}
void MainWindow::onCheckForUpdates() {}
void MainWindow::onUpdateFound(const UpdateInfo &, bool) {}
void MainWindow::onUpdateFailed(const QString &, bool) {}
