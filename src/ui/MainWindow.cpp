#include "ui/MainWindow.h"

#include "mirror/MirrorWorker.h"
#include "model/DisplayText.h"
#include "model/RunQueue.h"
#include "sftp/HostKeyCheck.h"
#include "ui/VfdPanel.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QIcon>
#include <QShowEvent>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {
// How long shutdown waits for a run to notice the stop request, each time.
constexpr int workerStopWaitMs = 5000;
} // namespace

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    setWindowTitle(QCoreApplication::applicationName());
    setWindowIcon(QIcon(QStringLiteral(":/Quorvane.png")));
    appSettings.load();
    const QStringList loadProblems = checkLoadedSettings();
    wireJobs();
    buildUi();
    wireWorker();
    wireUpdates();

    tickTimer = new QTimer(this);
    tickTimer->setObjectName(QStringLiteral("tickTimer"));
    tickTimer->setInterval(1000);
    connect(tickTimer, &QTimer::timeout, this, &MainWindow::onTick);

    if (!appSettings.windowGeometry.isEmpty())
        restoreGeometry(appSettings.windowGeometry);
    fitToScreen();
    restoreViewState();

    selectJob(jobs->idAt(0));
    refreshPanel();
    updateButtons();
    appendLog(tr("Ready. %1 configured.").arg(pluralCount(jobs->size(), tr("job"), tr("jobs"))),
              LogLevel::Info);
    for (const QString &problem : loadProblems)
        appendLog(problem, LogLevel::Error);
    for (const SyncJob &job : jobs->jobs()) {
        for (const QString &warning : job.readAsDefault)
            appendLog(warning, LogLevel::Warning);
    }
    if (!loadProblems.isEmpty())
        showStatus(tr("The settings need attention; see the log."));

    if (appSettings.runOnStart && !jobs->isEmpty())
        QTimer::singleShot(1200, this, [this] { autoCheck->setChecked(true); });
    else if (loadProblems.isEmpty())
        tellAutoIsOff();
}

// Jobs with schedules that do nothing after a restart would fail the user silently.
void MainWindow::tellAutoIsOff()
{
    int scheduled = 0;
    for (const SyncJob &job : jobs->jobs()) {
        if (job.enabled && job.isRunnable())
            ++scheduled;
    }
    if (scheduled == 0)
        return;
    const QString text =
        tr("AUTO is off: %1 will not run.")
            .arg(pluralCount(scheduled, tr("scheduled job"), tr("scheduled jobs")));
    showStatus(text);
    trayAutoNotice = text;
    showTrayToolTip();
}

// What a user with the window hidden learns by pointing at the tray icon: a warning that still
// holds, and how the last run ended.
void MainWindow::showTrayToolTip()
{
    if (!trayIcon)
        return;
    QStringList lines{QCoreApplication::applicationName()};
    for (const QString &line : {trayAutoNotice, trayLastOutcome}) {
        if (!line.isEmpty())
            lines << line;
    }
    trayIcon->setToolTip(printableText(lines.join(QLatin1Char('\n')), true));
}

MainWindow::~MainWindow()
{
    stopWorkerThread();
}

void MainWindow::wireJobs()
{
    jobs = new JobList(this);
    jobs->load(std::exchange(appSettings.jobs, {}));
    runs = new RunQueue(*jobs, this);
    connect(runs, &RunQueue::runStarting, this, &MainWindow::startRun);
    connect(runs, &RunQueue::previewStarting, this, &MainWindow::startPreview);
    connect(runs, &RunQueue::refused, this,
            [this](JobId, const QString &why) { appendLog(why, LogLevel::Warning); });
}

void MainWindow::wireWorker()
{
    registerMirrorTypes();

    workerThread = new QThread(this);
    workerThread->setObjectName(QStringLiteral("workerThread"));
    worker = new MirrorWorker;
    worker->moveToThread(workerThread);

    connect(workerThread, &QThread::finished, worker, &QObject::deleteLater);
    connect(this, &MainWindow::startSyncRequested, worker, &MirrorWorker::runSync);
    connect(this, &MainWindow::testConnectionRequested, worker, &MirrorWorker::testConnection);
    connect(this, &MainWindow::previewRequested, worker, &MirrorWorker::previewSync);
    connect(worker, &MirrorWorker::log, this, &MainWindow::onWorkerLog);
    connect(worker, &MirrorWorker::progress, this, &MainWindow::onWorkerProgress);
    connect(worker, &MirrorWorker::statusChanged, this, &MainWindow::onWorkerStatus);
    connect(worker, &MirrorWorker::runProgress, this, &MainWindow::onWorkerRunProgress);
    connect(worker, &MirrorWorker::finished, this, &MainWindow::onWorkerFinished);
    connect(worker, &MirrorWorker::testFinished, this, &MainWindow::onTestFinished);
    connect(worker, &MirrorWorker::hostKeyChecked, this, [this](const HostKeyCheck &check) {
        // A fingerprint given to trust and not met is no question to ask again.
        if (check.verdict == KnownHosts::Verdict::Unknown && !check.key.isNull() &&
            testedConfig.acceptedHostKey.isEmpty()) {
            unknownKeyType = check.key.type();
            unknownKeyFingerprint = check.key.fingerprint();
        }
    });
    connect(worker, &MirrorWorker::hostKeyQuestion, this, &MainWindow::onHostKeyQuestion);
    connect(worker, &MirrorWorker::throughput, this, [this](double rate) { panel->setRate(rate); });

    workerThread->start(QThread::InheritPriority);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (!quitting && trayIcon && appSettings.minimiseToTray) {
        hide();
        trayIcon->showMessage(
            QCoreApplication::applicationName(),
            tr("Still running in the background. Right-click the tray icon to quit."),
            QSystemTrayIcon::Information, 4000);
        event->ignore();
        return;
    }

    appSettings.windowGeometry = saveGeometry();
    keepViewState();
    saveSettings();
    stopWorkerThread();
    if (trayIcon)
        trayIcon->hide();
    event->accept();
    QCoreApplication::quit();
}

// Only once shown does the window know its frame, and where the desktop put it.
void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
        fitToScreen();
}

// A palette changed by the desktop, light to dark, is followed by the colours fitted to it.
void MainWindow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::ApplicationPaletteChange && table)
        fitSelectionColours();
    QMainWindow::changeEvent(event);
}

// What the user must be told once about the settings just loaded. A file that did not read
// cleanly is copied first, before any save can write over it.
QStringList MainWindow::checkLoadedSettings() const
{
    QStringList problems;
    if (!appSettings.damage.isEmpty()) {
        QString copy;
        QString why;
        problems
            << (AppSettings::keepDamagedCopy(&copy, &why)
                    ? tr("%1 A copy of it as it was is kept as %2.").arg(appSettings.damage, copy)
                    : QStringLiteral("%1 %2").arg(appSettings.damage, why));
    }
    const QString unopened = appSettings.unopenedPasswords();
    if (!unopened.isEmpty())
        problems << unopened;
    return problems;
}

// Raises the stop flag and gives the running job a bounded time to notice it.
void MainWindow::stopWorkerThread()
{
    if (!workerThread || workerThread->isFinished())
        return;
    worker->requestStop();
    workerThread->quit();
    // The worker deletes itself when its thread finishes.
    if (workerThread->wait(workerStopWaitMs) || workerThread->wait(workerStopWaitMs)) {
        worker = nullptr;
        return;
    }
    // A run stuck in a system call past both waits: destroying a running thread aborts the
    // process, so end it here instead. A real quit saved the settings before the stop request.
    std::fputs("Quorvane: the worker did not stop in time; ending the process.\n", stderr);
    std::fflush(nullptr);
    std::_Exit(0);
}

// Every change is saved at once; a save that fails is told to the user, since the change would
// otherwise be lost silently at the next start.
void MainWindow::saveSettings()
{
    AppSettings stored = appSettings;
    stored.jobs = jobs->jobs();
    QString why;
    if (stored.save(&why))
        return;
    if (why.isEmpty())
        why = tr("The settings could not be saved to %1; the last change will be lost when "
                 "the program ends.")
                  .arg(AppSettings::fileName());
    appendLog(why, LogLevel::Error);
}
