#include "ui/MainWindow.h"

#include "ui/AboutDialog.h"
#include "ui/UpdateDialog.h"
#include "update/UpdateChecker.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMessageBox>
#include <QTimer>

namespace {
constexpr int kAutomaticCheckDelayMs = 4000;
// An automatic check runs at most once in this many seconds; a failed check counts too.
constexpr qint64 kAutomaticCheckSpacingSecs = 20 * 60 * 60;
} // namespace

void MainWindow::wireUpdates()
{
    updater = new UpdateChecker(this);
    connect(updater, &UpdateChecker::finished, this, &MainWindow::onUpdateFound);
    connect(updater, &UpdateChecker::failed, this, &MainWindow::onUpdateFailed);

    if (!settings.checkForUpdates)
        return;
    // A last check in the future means the clock was wrong then; it must not hold off checks
    // until that date comes round.
    if (settings.lastUpdateCheck.isValid()) {
        const qint64 since = settings.lastUpdateCheck.secsTo(QDateTime::currentDateTime());
        if (since >= 0 && since < kAutomaticCheckSpacingSecs)
            return;
    }
    // The checker is the context, so the shot dies with it.
    QTimer::singleShot(kAutomaticCheckDelayMs, updater, [this] {
        if (!updater->isChecking())
            updater->check(updateEndpointUrl(), false);
    });
}

QUrl MainWindow::updateEndpointUrl() const
{
    const QString text = settings.updateEndpoint.trimmed();
    if (text.isEmpty())
        return QUrl(QStringLiteral(QUORVANE_UPDATE_ENDPOINT));
    return QUrl(text, QUrl::TolerantMode);
}

void MainWindow::onCheckForUpdates()
{
    if (updater->isChecking()) {
        appendLog(tr("An update check is already running."), Warning);
        return;
    }
    appendLog(tr("Checking for updates..."), Info);
    updater->check(updateEndpointUrl(), true);
}

void MainWindow::onUpdateFound(const UpdateInfo &info, bool manual)
{
    settings.lastUpdateCheck = QDateTime::currentDateTime();
    saveSettings();

    const QString current = QCoreApplication::applicationVersion();
    if (UpdateChecker::compareVersions(info.latestVersion, current) <= 0) {
        appendLog(tr("Up to date (running %1, latest %2).").arg(current, info.latestVersion), Info);
        if (manual)
            showBox(QMessageBox::Information,
                    tr("You are running the latest version (%1).").arg(current));
        return;
    }

    if (!settings.skippedVersion.isEmpty() && !manual && !info.critical &&
        UpdateChecker::compareVersions(info.latestVersion, settings.skippedVersion) <= 0) {
        appendLog(tr("Version %1 is available but was skipped.").arg(info.latestVersion), Detail);
        return;
    }

    appendLog(tr("Version %1 is available.").arg(info.latestVersion),
              info.critical ? Warning : Info);
    UpdateDialog dialog(info, current, this);
    dialog.exec();
    switch (dialog.choice()) {
    case UpdateDialog::Skip:
        settings.skippedVersion = info.latestVersion;
        saveSettings();
        appendLog(tr("Version %1 will be skipped.").arg(info.latestVersion), Info);
        break;
    case UpdateDialog::Download:
        appendLog(tr("Opened the download page for %1.").arg(info.latestVersion), Info);
        break;
    default: // remind later: the next check offers the version again
        break;
    }
}

void MainWindow::onUpdateFailed(const QString &reason, bool manual)
{
    settings.lastUpdateCheck = QDateTime::currentDateTime();
    saveSettings();

    appendLog(tr("Update check failed: %1").arg(reason), manual ? Error : Detail);
    if (manual)
        showBox(QMessageBox::Warning, tr("Could not check for updates.\n\n%1").arg(reason));
}

void MainWindow::onAbout()
{
    AboutDialog dialog(this);
    dialog.exec();
}
