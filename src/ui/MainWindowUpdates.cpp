/*
 * Runs update checks, at start when one is due or on request, and opens the help and about
 * dialogs. wireUpdates() has to come first, since it creates the checker that the other update
 * methods use without a test. The answer comes back through a signal to onUpdateFound() or
 * onUpdateFailed(), with a flag telling a requested check from an automatic one. Both store the
 * time of the check, from which wireUpdates() decides whether the next one is due.
 */
#include "ui/MainWindow.h"

#include "ui/AboutDialog.h"
#include "ui/HelpDialog.h"
#include "ui/UpdateDialog.h"
#include "update/UpdateChecker.h"
#include "update/UpdateDecision.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMessageBox>
#include <QTimer>

namespace {
constexpr int automaticCheckDelayMs = 4000;
} // namespace

void MainWindow::wireUpdates()
{
    updater = new UpdateChecker(this);
    // Connected before the early return below, so that a check asked for by hand is answered even
    // when no automatic one is due.
    connect(updater, &UpdateChecker::finished, this, &MainWindow::onUpdateFound);
    connect(updater, &UpdateChecker::failed, this, &MainWindow::onUpdateFailed);

    if (!UpdateDecision::automaticCheckDue(appSettings.checkForUpdates, appSettings.lastUpdateCheck,
                                           QDateTime::currentDateTime()))
        return;
    // The checker is the context, so the shot dies with it.
    QTimer::singleShot(automaticCheckDelayMs, updater, [this] {
        // In the four seconds of delay the user may have started a check by hand, which then
        // stands in for this one.
        if (!updater->isChecking())
            updater->check(updateEndpointUrl(), false);
    });
}

QUrl MainWindow::updateEndpointUrl() const
{
    return UpdateDecision::endpointUrl(appSettings.updateEndpoint);
}

void MainWindow::onCheckForUpdates()
{
    if (updater->isChecking()) {
        appendLog(tr("An update check is already running."), LogLevel::Warning);
        return;
    }
    appendLog(tr("Checking for updates..."), LogLevel::Info);
    updater->check(updateEndpointUrl(), true);
}

void MainWindow::onUpdateFound(const UpdateInfo &info, bool manual)
{
    // Stamped before the verdict, so a version that is current or skipped counts as a check too.
    appSettings.lastUpdateCheck = QDateTime::currentDateTime();
    saveSettings();

    const QString current = QCoreApplication::applicationVersion();
    const auto verdict = UpdateDecision::judge(info, current, appSettings.skippedVersion, manual);
    if (verdict == UpdateDecision::UpToDate) {
        appendLog(tr("Up to date (running %1, latest %2).").arg(current, info.latestVersion),
                  LogLevel::Info);
        // An automatic check that finds nothing new leaves its line in the log and opens no box.
        if (manual)
            showBox(QMessageBox::Information,
                    tr("You are running the latest version (%1).").arg(current));
        return;
    }

    if (verdict == UpdateDecision::Skipped) {
        appendLog(tr("Version %1 is available but was skipped.").arg(info.latestVersion),
                  LogLevel::Detail);
        return;
    }

    appendLog(tr("Version %1 is available.").arg(info.latestVersion),
              info.critical ? LogLevel::Warning : LogLevel::Info);
    UpdateDialog dialog(info, current, this);
    dialog.exec();
    switch (dialog.choice()) {
    case UpdateDialog::Skip:
        // There is room for one skipped version, so skipping a newer one replaces the older.
        appSettings.skippedVersion = info.latestVersion;
        saveSettings();
        appendLog(tr("Version %1 will be skipped.").arg(info.latestVersion), LogLevel::Info);
        break;
    case UpdateDialog::Download:
        appendLog(tr("Opened the download page for %1.").arg(info.latestVersion), LogLevel::Info);
        break;
    default: // remind later: the next check offers the version again
        break;
    }
}

void MainWindow::onUpdateFailed(const QString &reason, bool manual)
{
    // A failure is stamped like a success, so the next automatic check is timed from it as well.
    appSettings.lastUpdateCheck = QDateTime::currentDateTime();
    saveSettings();

    appendLog(tr("Update check failed: %1").arg(reason),
              manual ? LogLevel::Error : LogLevel::Detail);
    if (manual)
        showBox(QMessageBox::Warning, tr("Could not check for updates.\n\n%1").arg(reason));
}

// The manual stays open beside the window while the user tries what it says.
void MainWindow::onHelp()
{
    // Made at the first call and reused; raising and activating bring forward a window that is
    // already open behind others.
    if (!helpDialog)
        helpDialog = new HelpDialog(this);
    helpDialog->show();
    helpDialog->raise();
    helpDialog->activateWindow();
}

void MainWindow::onAbout()
{
    AboutDialog dialog(this);
    dialog.exec();
}
